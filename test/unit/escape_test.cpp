// Escape sequences of string constants and the wide-character copy of a
// value's string.
#include "support.h"

#include <optional>

#include <cwctype>
#include <unistd.h>
#include <vector>

namespace {

// Builds string nodes with make_str_node, then checks their text, flags, terminator and stderr
// output, and in a second part the wide-character copies that str2wstr and force_wstring attach to
// a node. decode and scan switch the mode flags on for a single call; decode also captures stderr,
// while scan leaves that to its caller. Warnings that appear once per run depend on untouched
// process state, so their checks are free functions that in_fresh_process runs in a child and that
// answer through the exit status. The wide tests use a derived fixture whose UTF-8 locale has to
// be set after the shared start-up.
class EscapeTest : public testing::Test {
protected:
    void SetUp() override { test_init_values(); }
};

// Holds copies of the text and the messages, so both outlive the node, which decode releases
// before it returns.
struct Decoded {
    std::string text;
    std::string err;
};

// Takes a std::string and passes its size, so a source with a NUL in the middle reaches the
// scanner whole. The node is released here; the caller gets copies.
Decoded decode(const std::string &src, int mode = 0)
{
    ScopedFlags flags(mode);
    NODE *n = nullptr;
    Decoded d;
    // The lambda captures by reference because the node made inside it is needed after the capture
    // of stderr has ended.
    d.err = stderr_of([&] { n = make_str_node(src.data(), src.size(), SCAN_ESCAPES); });
    d.text = text_of(n);
    // The terminator belongs at the decoded length, not the source length: the four source
    // characters a, backslash, t, b give stlen 3 and a NUL at index 3.
    EXPECT_EQ(n->stptr[n->stlen], '\0');
    // The flags are compared whole, not masked, so an additional flag left on the new node fails
    // the check too.
    EXPECT_EQ(n->flags, MALLOC | STRING | STRCUR);
    unref(n);
    return d;
}

// Decodes without capturing stderr, for code that captures it itself.
void scan(const char *src, int mode = 0)
{
    // The source length comes from strlen, so text with a NUL inside has to go through decode
    // instead.
    ScopedFlags flags(mode);
    unref(make_str_node(src, strlen(src), SCAN_ESCAPES));
}

// Counts matches that do not overlap, since the search resumes after the whole needle: "aa" is
// found once in "aaa". The needle must not be empty, because the search would then never move on.
size_t count_of(const std::string &haystack, const std::string &needle)
{
    size_t count = 0;
    for (size_t pos = haystack.find(needle); pos != std::string::npos;
         pos = haystack.find(needle, pos + needle.size()))
        count++;
    return count;
}

// Once-per-run state cannot be reset, so tests of it run in a freshly
// started copy of the test program (the "threadsafe" death-test style
// re-executes it) and report through the exit status.
class FreshProcessStyle {
public:
    // The old style is saved in the initializer, which runs before the body overwrites the flag.
    FreshProcessStyle() : saved_(GTEST_FLAG_GET(death_test_style))
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    ~FreshProcessStyle() { GTEST_FLAG_SET(death_test_style, saved_); }
    // A copy would restore the saved style a second time, possibly while another object still
    // relies on "threadsafe".
    FreshProcessStyle(const FreshProcessStyle &) = delete;
    FreshProcessStyle &operator=(const FreshProcessStyle &) = delete;

private:
    std::string saved_;
};

// The whole of stderr, compared exactly.
testing::Matcher<const std::string &> stderr_is(const std::string &text)
{
    // A plain string given to EXPECT_EXIT is taken as a regular expression to search for, and an
    // empty one would match whatever was printed. A matcher built from a string tests for
    // equality.
    return testing::Matcher<const std::string &>(text);
}

// The body has to end by calling exit itself; a body that returns makes the death test fail.
// Status 0 stands for success, and the child must leave its own stderr empty, so bodies capture
// the messages they provoke.
void in_fresh_process(void (*body)())
{
    FreshProcessStyle style;
    EXPECT_EXIT(body(), testing::ExitedWithCode(0), stderr_is(""));
}

// ---------------------------------------------------------------------------
// Escape decoding.

struct EscapeCase {
    const char *label;
    // A std::string rather than a pointer, so that a case can contain a NUL by giving its length
    // explicitly.
    std::string src;
    int mode;
    std::string expected;
    const char *message;         // a text expected on stderr; "" for silence;
                                 // nullptr when a once-per-run warning may appear
};

TEST_F(EscapeTest, DecodesEscapesOfStringConstants)
{
    using std::string;
    // Backslashes are doubled for the C++ compiler: "\\101" is four characters, and octal 101 is
    // 64 + 1 = 65, the letter A. Values above a byte keep their low eight bits: octal 400 is 256
    // and gives 0, hex 4142 gives 0x42, the letter B. In "\\18" the 8 is no octal digit, so the
    // result is byte 1 followed by the character 8.
    const EscapeCase cases[] = {
        { "tab", "a\\tb", 0, "a\tb", "" },
        { "named", "\\a\\b\\f\\n\\r\\t\\v\\\"\\\\", 0, "\a\b\f\n\r\t\v\"\\", "" },
        { "trailing backslash", "a\\", 0, "a\\", "" },
        { "trailing backslash, lint", "a\\", DO_LINT_ALL, "a\\", "warning: backslash at end of string\n" },
        { "backslash newline", "a\\\nb", 0, "a\\b", "" },
        { "backslash newline, lint", "a\\\nb", DO_LINT_INVALID, "a\\b", "warning: backslash at end of string\n" },
        { "backslash NUL", string("a\\\0b", 4), 0, string("a\\\0b", 4), "" },
        { "octal", "\\101", 0, "A", "" },
        { "octal stops at three digits", "\\1011", 0, "A1", "" },
        { "octal stops at a non-octal digit", "\\18", 0, "\0018", "" },
        { "octal zero", "\\0", 0, string(1, '\0'), "" },
        { "octal 377", "\\377", 0, "\xff", "" },
        { "octal 400 keeps the low byte", "\\400", 0, string(1, '\0'), "" },
        { "plain 8", "\\8", 0, "8", nullptr },
        { "plain slash", "\\/", 0, "/", nullptr },
        { "plain high byte", "\\\xC3", 0, "\xC3", nullptr },
        { "hex", "\\x41", 0, "A", "" },
        { "hex stops at a non-digit", "\\x41g", 0, "Ag", "" },
        { "hex of four digits", "\\x4142", 0, "B", "" },
        { "hex of four digits, lint", "\\x4142", DO_LINT_ALL, "B",
          "warning: hex escape \\x4142 of 4 characters probably not interpreted the way you expect\n" },
        { "hex leading zeros", "\\x0000000000000041", 0, "A", "" },
        { "hex wrapping", "\\xFFFFFFFFFFFFFFFF", 0, "\xff", "" },
        { "hex without digits", "\\xZZ", 0, "xZZ", "warning: no hex digits in `\\x' escape sequence\n" },
        { "hex at end", "\\x", 0, "x", "warning: no hex digits in `\\x' escape sequence\n" },
        { "hex in POSIX mode", "\\x41", DO_POSIX | DO_TRADITIONAL, "x41", "" },
        { "old awk", "\\a", DO_LINT_OLD, "\a", "warning: old awk does not support the `\\a' escape sequence\n" },
        { "old awk, n", "\\n", DO_LINT_OLD, "\n", "" },
    };
    for (const EscapeCase &c : cases) {
        SCOPED_TRACE(c.label);
        Decoded d = decode(c.src, c.mode);
        EXPECT_EQ(d.text, c.expected);
        // Whether such a warning shows up depends on what ran earlier in the same process, so only
        // the text is checked for these cases.
        if (c.message == nullptr)
            continue;
        // Silence needs its own comparison, because searching for an empty string succeeds in any
        // output. The other cases search for a part, as one source may cause several warnings.
        if (*c.message == '\0')
            EXPECT_EQ(d.err, "");
        else
            EXPECT_NE(d.err.find(c.message), std::string::npos) << d.err;
    }
}

TEST_F(EscapeTest, ParseEscapeReportsEndsAndAdvances)
{
    struct {
        const char *after_backslash;
        // The decoded byte, or a negative code: -1 when the text ends right after the backslash,
        // where the pointer stays put, and -2 for a newline, which is consumed.
        int result;
        size_t advance;
    } const cases[] = {
        { "", -1, 0 }, { "\nX", -2, 1 }, { "1011", 'A', 3 }, { "tX", '\t', 1 },
        { "x41Z", 'A', 3 }, { "\"", '"', 1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.after_backslash);
        // parse_escape moves this pointer past what it used. For "1011" it takes three octal
        // digits, returns 65 and leaves the last 1 unread, hence an advance of 3.
        const char *p = c.after_backslash;
        EXPECT_EQ(parse_escape(&p), c.result);
        EXPECT_EQ(static_cast<size_t>(p - c.after_backslash), c.advance);
    }
}

TEST_F(EscapeTest, AdoptedBufferIsDecodedInPlace)
{
    // ALREADY_MALLOCED hands the buffer over to the node, so it must come from malloc and is not
    // freed here. The copy takes five bytes, the four source characters and their NUL, while the
    // length passed on is 4.
    char *buf = static_cast<char *>(malloc(8));
    memcpy(buf, "x\\ty", 5);
    NODE *n = make_str_node(buf, 4, ALREADY_MALLOCED | SCAN_ESCAPES);
    EXPECT_EQ(text_of(n), "x\ty");
    unref(n);
}

TEST_F(EscapeTest, LongTextDecodes)
{
    // 200000 source bytes shrink to 100000 tabs, so a mistake in the moving read and write
    // positions would add up and show.
    std::string src;
    for (int i = 0; i < 100000; i++)
        src += "\\t";
    EXPECT_EQ(decode(src).text, std::string(100000, '\t'));
}

TEST_F(EscapeTest, MultibyteCharactersAreCopiedWhole)
{
    ScopedLocale utf8("C.UTF-8");
    // Without this stop, a system that lacks the locale would report confusing differences in the
    // text below.
    ASSERT_TRUE(utf8.ok());
    EXPECT_EQ(decode("\xC3\xA9\\t").text, "\xC3\xA9\t");
    // After a backslash the first byte is taken as a plain escape; the
    // character comes out whole.
    EXPECT_EQ(decode("\\\xC3\xA9").text, "\xC3\xA9");
    // An invalid byte is copied like any other.
    EXPECT_EQ(decode("\xFF\\n").text, "\xFF\n");
}

void plain_escape_warned_once_per_byte()
{
    std::string err = stderr_of([] {
        scan("\\q\\q");
        scan("\\q\\w");
        scan("\\xZ\\xZ");
    });
    // \q occurs three times over two scans and is reported once, and \w gets a report of its own,
    // so the memory is kept per byte. The message about missing hex digits is not limited and
    // comes twice.
    bool ok = count_of(err, "warning: escape sequence `\\q' treated as plain `q'\n") == 1
        && count_of(err, "warning: escape sequence `\\w' treated as plain `w'\n") == 1
        && count_of(err, "no hex digits") == 2;
    exit(ok ? 0 : 1);
}

TEST_F(EscapeTest, PlainEscapeWarningIsGivenOncePerByte)
{
    in_fresh_process(plain_escape_warned_once_per_byte);
}

void hex_escape_linted_once()
{
    std::string err = stderr_of([] {
        scan("\\x41", 0);       // without lint the once-only flag is not used up
        scan("\\x41\\x42", DO_LINT_ALL);
        scan("\\x43", DO_LINT_INVALID);
    });
    // Three escapes are scanned under a lint mode, x41 and x42 in one string and x43 in another,
    // yet a single warning is expected.
    exit(count_of(err, "warning: POSIX does not allow `\\x' escapes\n") == 1 ? 0 : 1);
}

TEST_F(EscapeTest, HexEscapeLintIsGivenOncePerRun)
{
    in_fresh_process(hex_escape_linted_once);
}

TEST_F(EscapeTest, FatalLintStopsTheProgram)
{
    FreshProcessStyle style;
    // The assignments to myname and lintfunc take place in the child process, so the fatal lint
    // handler does not leak into later tests.
    EXPECT_EXIT(
        {
            myname = "vorn";
            lintfunc = r_fatal;
            scan("a\\", DO_LINT_ALL);
        },
        testing::ExitedWithCode(2), stderr_is("vorn: fatal: backslash at end of string\n"));
}

// ---------------------------------------------------------------------------
// Wide-character copies.

class WideTest : public EscapeTest {
protected:
    // The locale is switched after the shared start-up, which sets "C".
    void SetUp() override
    {
        EscapeTest::SetUp();
        utf8_.emplace("C.UTF-8");
        ASSERT_TRUE(utf8_->ok());
    }
    void TearDown() override { utf8_.reset(); }
    // Optional because the scope must open in SetUp, after the base class has run, and not when
    // the fixture object is constructed. TearDown closes it.
    std::optional<ScopedLocale> utf8_;
};

TEST_F(WideTest, ConvertsTextAndMapsBytesToCharacters)
{
    struct {
        const char *label;
        std::string bytes;
        std::wstring wide;
        // One entry per byte, giving the index of the character that the byte belongs to. In the
        // first case the a maps to 0, the two bytes of the next character to 1, the three of the
        // euro sign to 2 and the last four to 3.
        std::vector<size_t> map;
    } const cases[] = {
        { "one to four bytes", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", L"a\u00E9\u20AC\U0001F600",
          { 0, 1, 1, 2, 2, 2, 3, 3, 3, 3 } },
        { "invalid byte skipped", "a\xFF" "b\xC3\xA9", L"ab\u00E9", { 0, 0, 2, 3, 3 } },
        { "incomplete at end", "a\xC3", L"a", { 0, 0 } },
        { "embedded NUL", std::string("a\0b", 3), std::wstring(L"a\0b", 3), { 0, 1, 2 } },
        { "empty", "", L"", {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        NODE *n = make_str_node(c.bytes.data(), c.bytes.size(), 0);
        size_t *map = nullptr;
        EXPECT_EQ(str2wstr(n, &map), n);
        // The lines below read wstptr, so the case stops here when no wide copy was made.
        ASSERT_NE(n->flags & WSTRCUR, 0u);
        // Built from pointer and length, because a NUL inside the text would otherwise cut the
        // comparison short.
        EXPECT_EQ(std::wstring(n->wstptr, n->wstlen), c.wide);
        EXPECT_EQ(n->wstptr[n->wstlen], L'\0');
        EXPECT_EQ(std::vector<size_t>(map, map + n->stlen), c.map);
        // The map was allocated for the caller and is not part of the node, so it is freed
        // separately.
        free(map);
        unref(n);
    }
}

TEST_F(WideTest, ExistingCopyIsReusedUnlessAMapIsWanted)
{
    NODE *n = make_str_node("\xC3\xA9t\xC3\xA9", 5, 0);
    force_wstring(n);
    const wchar_t *first = n->wstptr;
    force_wstring(n);
    EXPECT_EQ(n->wstptr, first);

    size_t *map = nullptr;
    // Asking for a map makes str2wstr convert again although a copy exists, so the pointer saved
    // above must not be used from here on.
    str2wstr(n, &map);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(std::vector<size_t>(map, map + 5), (std::vector<size_t>{ 0, 0, 1, 2, 2 }));
    EXPECT_EQ(n->wstlen, 3u);
    free(map);
    unref(n);
}

TEST_F(WideTest, SharedEmptyStringNeverGetsACopy)
{
    // This node is shared, so a copy attached to it would stay behind after the test and be seen
    // by other users of the empty string.
    str2wstr(Nnull_string, nullptr);
    EXPECT_EQ(Nnull_string->flags & WSTRCUR, 0u);
    EXPECT_EQ(Nnull_string->wstptr, nullptr);
}

TEST_F(WideTest, LongTextOfMultibyteCharacters)
{
    // 3000 bytes become 1000 wide characters, so the wide length differs clearly from the byte
    // length.
    std::string euros;
    for (int i = 0; i < 1000; i++)
        euros += "\xE2\x82\xAC";
    NODE *n = make_str_node(euros.data(), euros.size(), 0);
    force_wstring(n);
    EXPECT_EQ(std::wstring(n->wstptr, n->wstlen), std::wstring(1000, L'\u20AC'));
    EXPECT_EQ(n->wstptr[n->wstlen], L'\0');
    unref(n);
}

TEST_F(WideTest, WideCopyConvertsBackToBytes)
{
    NODE *n = make_str_node("a\xC3\xA9\xE2\x82\xAC", 6, 0);
    force_wstring(n);
    n->wstptr[0] = L'Z';
    // The bytes are rebuilt from the wide copy, which stays usable afterwards; the second half of
    // the test changes it again.
    wstr2str(n);
    EXPECT_EQ(text_of(n), "Z\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(n->stptr[n->stlen], '\0');

    // Conversion stops at the first character the locale cannot encode.
    n->wstptr[1] = static_cast<wchar_t>(0xD800);
    wstr2str(n);
    EXPECT_EQ(text_of(n), "Z");
    unref(n);
}

TEST_F(WideTest, FindsNeedlesExactlyAndIgnoringCase)
{
    // The rows aim at the search loop: "ab" in "aaab" needs two restarts before it matches at 2,
    // "abcd" is longer than its haystack, and "abca" has two a's that are not adjacent. The
    // non-ASCII row matches at 6 only when case is ignored.
    struct {
        const wchar_t *haystack;
        const wchar_t *needle;
        long exact;              // offset, or -1 for none
        long folded;
    } const cases[] = {
        { L"hello world", L"world", 6, 6 },
        { L"hello", L"lo", 3, 3 },
        { L"aaab", L"ab", 2, 2 },
        { L"abc", L"abcd", -1, -1 },
        { L"abc", L"c", 2, 2 },
        { L"abcabc", L"cab", 2, 2 },
        { L"Hello W\u00D6RLD", L"w\u00F6rld", -1, 6 },
        { L"abca", L"aa", -1, -1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.exact);
        size_t hl = wcslen(c.haystack), nl = wcslen(c.needle);
        const wchar_t *exact = wstrstr(c.haystack, hl, c.needle, nl);
        const wchar_t *folded = wcasestrstr(c.haystack, hl, c.needle, nl);
        EXPECT_EQ(exact == nullptr ? -1 : exact - c.haystack, c.exact);
        EXPECT_EQ(folded == nullptr ? -1 : folded - c.haystack, c.folded);
    }
    // A null haystack or needle gives no match even when its length is not zero.
    EXPECT_EQ(wstrstr(nullptr, 3, L"a", 1), nullptr);
    EXPECT_EQ(wcasestrstr(L"abc", 3, nullptr, 1), nullptr);
}

TEST_F(WideTest, ByteCacheFollowsTheLocale)
{
    EXPECT_EQ(btowc_cache['a'], static_cast<wint_t>(L'a'));
    // In UTF-8 the byte 0xC3 only begins a longer character, so on its own it has no wide
    // equivalent.
    EXPECT_EQ(btowc_cache[0xC3], WEOF);
}

TEST_F(EscapeTest, SingleByteLocaleConvertsWhatBtowcKnows)
{
    // C libraries may differ on bytes above 127 in this locale, so the expectation comes from
    // btowc itself and not from a table. Zero is left out of the loop.
    ScopedLocale c_locale("C");
    for (int b = 1; b < 256; b++) {
        SCOPED_TRACE(b);
        char byte = static_cast<char>(b);
        NODE *n = make_str_node(&byte, 1, 0);
        force_wstring(n);
        if (btowc(b) == WEOF) {
            EXPECT_EQ(n->wstlen, 0u);
        } else {
            ASSERT_EQ(n->wstlen, 1u);
            EXPECT_EQ(static_cast<wint_t>(n->wstptr[0]), btowc(b));
        }
        unref(n);
    }
}

void invalid_multibyte_linted_once()
{
    ScopedLocale utf8("C.UTF-8");
    std::string err = stderr_of([] {
        // The first pass runs without lint and must not use up the single warning; the second
        // gives it and the third stays quiet. The text has two invalid bytes, which also count as
        // one report.
        const int modes[] = { 0, DO_LINT_ALL, DO_LINT_ALL };
        for (int mode : modes) {
            ScopedFlags flags(mode);
            // A new node is needed in every pass, since a node that already has a wide copy would
            // not be converted again.
            NODE *n = make_str_node("a\xFF\xFE", 3, 0);
            force_wstring(n);
            unref(n);
        }
    });
    const char text[] = "warning: Invalid multibyte data detected. There may be a mismatch "
                        "between your data and your locale.\n";
    exit(count_of(err, text) == 1 ? 0 : 1);
}

TEST_F(WideTest, InvalidMultibyteLintIsGivenOncePerRun)
{
    in_fresh_process(invalid_multibyte_linted_once);
}

TEST_F(WideTest, DumpWritesWideCharacters)
{
    // mkstemp overwrites the six X's with a unique suffix, so the path must be a writable array.
    char path[] = "/tmp/vorn_dump_wstrXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE *fp = fdopen(fd, "w");
    ASSERT_NE(fp, nullptr);
    // A null pointer and a zero length both write nothing; the three bytes expected at the end
    // come from the third call.
    dump_wstr(fp, nullptr, 3);
    dump_wstr(fp, L"x", 0);
    dump_wstr(fp, L"a\u00E9", 2);
    // Closing flushes the buffered output, which has to happen before the file is opened for
    // reading.
    fclose(fp);

    fp = fopen(path, "r");
    ASSERT_NE(fp, nullptr);
    // Larger than the three bytes expected, so surplus output is read as well and fails the
    // comparison.
    char buf[16] = {};
    size_t got = fread(buf, 1, sizeof buf, fp);
    fclose(fp);
    unlink(path);
    EXPECT_EQ(std::string(buf, got), "a\xC3\xA9");
}

} // namespace
