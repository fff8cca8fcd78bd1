// The regular-expression front end: the rewrite of awk pattern text in each
// mode, the syntax bits, case folding, compile errors, the bracket lint,
// recompiling regexp nodes, and searching through research.
#include "support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A pattern text with the writable byte after it that make_regexp needs;
// the byte is a hexadecimal digit so that an escape decoder reading past the
// text would be caught.
class Text {
public:
    explicit Text(const std::string &s, char after = '7') : bytes_(s.begin(), s.end())
    {
        bytes_.push_back(after);
    }
    char *data() { return bytes_.data(); }
    size_t size() const { return bytes_.size() - 1; }
    char after() const { return bytes_.back(); }

private:
    std::vector<char> bytes_;
};

// Frees a compiled pattern also when an assertion ends a test early (the
// child-process tests would otherwise report the leak).
struct RegexpFree {
    void operator()(Regexp *rp) const { refree(rp); }
};
using RegexpPtr = std::unique_ptr<Regexp, RegexpFree>;

std::string rewritten_of(const RegexpPtr &rp)
{
    return std::string(rp->rewritten, rp->rewritten_len);
}

// What a run of `action` in a child process wrote to standard error, and how
// it ended: its exit status, or -1 when it did not exit normally.
struct ChildRun {
    int status;
    std::string err;
};

template <typename Action>
ChildRun run_in_child(Action action)
{
    fflush(stdout);
    fflush(stderr);
    int fds[2];
    if (pipe(fds) != 0)
        return { -1, "pipe failed" };
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 2);
        close(fds[1]);
        action();
        fflush(stderr);
        _exit(0);
    }
    close(fds[1]);
    std::string err;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        err.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    return { WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, err };
}

class ReTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_init_symbols();
        saved_flags_ = do_flags;
        saved_source_ = source;
        saved_line_ = sourceline;
        saved_ignorecase_ = IGNORECASE;
        source = nullptr;
        sourceline = 0;
        set_mode(0);
    }

    void TearDown() override
    {
        do_flags = saved_flags_;
        source = saved_source_;
        sourceline = saved_line_;
        IGNORECASE = saved_ignorecase_;
        resetup();
    }

    static void set_mode(int flags)
    {
        do_flags = flags;
        resetup();
    }

    static RegexpPtr compile(const std::string &s, bool ignorecase = false, bool canfatal = false)
    {
        Text text(s);
        RegexpPtr rp(make_regexp(text.data(), text.size(), ignorecase, true, canfatal));
        EXPECT_EQ(text.after(), '7') << "the byte after the text is put back";
        return rp;
    }

    // Search of the whole of `subject` with the given flags.
    // These tests look at match positions, which only a search that asks
    // for the start reports (a yes-or-no search may answer 1 from the DFA).
    static int search(const RegexpPtr &rp, const std::string &subject, int flags = MATCH_NEED_START,
                      int start = 0)
    {
        return search(rp.get(), subject, flags, start);
    }
    static int search(Regexp *rp, const std::string &subject, int flags = MATCH_NEED_START, int start = 0)
    {
        std::vector<char> buf(subject.begin(), subject.end());
        buf.push_back('\0');
        return research(rp, buf.data(), start, subject.size() - static_cast<size_t>(start), flags);
    }

private:
    int saved_flags_ = 0;
    const char *saved_source_ = nullptr;
    int saved_line_ = 0;
    int saved_ignorecase_ = 0;
};

constexpr int TRAD = DO_TRADITIONAL;
constexpr int POSIX = DO_POSIX | DO_TRADITIONAL;

// ---------------------------------------------------------------------------
// Syntax bits.

TEST_F(ReTest, SyntaxBitsOfEachMode)
{
    const struct {
        int flags;
        reg_syntax_t bits;
    } cases[] = {
        { 0, 0x23b24d },
        { TRAD, 0xbe0cd },
        { POSIX, 0x2bb2fd },
        { DO_POSIX, 0x2bb2fd },
        { DO_RE_INTERVAL, 0x23b24d },
        { TRAD | DO_RE_INTERVAL, 0xbe0cd | 0x201200 },
        { POSIX | DO_RE_INTERVAL, 0x2bb2fd },
    };
    for (const auto &c : cases) {
        set_mode(c.flags);
        EXPECT_EQ(re_syntax_options, c.bits) << "flags " << c.flags;
        RegexpPtr rp = compile("a");
        ASSERT_NE(rp, nullptr);
        EXPECT_EQ(rp->pat.syntax, c.bits) << "flags " << c.flags;
    }
}

TEST_F(ReTest, SyntaxBitNames)
{
    EXPECT_STREQ(reflags2str(0x23b24d),
                 "RE_BACKSLASH_ESCAPE_IN_LISTS|RE_CHAR_CLASSES|RE_CONTEXT_INDEP_ANCHORS|"
                 "RE_DOT_NEWLINE|RE_INTERVALS|RE_NO_BK_BRACES|RE_NO_BK_PARENS|RE_NO_BK_VBAR|"
                 "RE_NO_EMPTY_RANGES|RE_UNMATCHED_RIGHT_PAREN_ORD|RE_INVALID_INTERVAL_ORD");
    EXPECT_STREQ(regexflags2str(static_cast<int>(RE_ICASE | RE_NO_SUB)), "RE_ICASE|RE_NO_SUB");
    EXPECT_STREQ(reflags2str(0), "");
}

// ---------------------------------------------------------------------------
// The rewrite.

TEST_F(ReTest, RewriteOfEscapesInEachMode)
{
    const struct {
        int mode;
        std::string in;
        std::string out;
        bool anchor;
    } cases[] = {
        // An octal or hexadecimal escape becomes the character itself, an
        // operator if it is one -- except in traditional mode.
        { 0, "a\\52b", "a*b", false },
        { TRAD, "a\\52b", "a\\*b", false },
        { POSIX, "a\\52b", "a*b", false },
        { 0, "\\x2e", ".", false },
        { TRAD, "\\x2e", "\\.", false },
        { TRAD, "\\x5c", "\\\\", false },
        { TRAD, "\\x28\\x29\\x7c\\x2b\\x3f\\x5b\\x5d", "\\(\\)\\|\\+\\?\\[\\]", false },
        { TRAD, "\\173", "{", false },          // no intervals there: not special
        { TRAD, "\\n\\t", "\n\t", false },      // letter escapes are never operators
        { POSIX, "\\x41", "x41", false },       // POSIX has no hexadecimal escapes
        { 0, "\\x41\\101", "AA", false },
        { 0, "\\777", "\xff", false },          // the low 8 bits of 511
        { 0, "\\x1234", "4", false },           // every hex digit counts
        { 0, "a\\0b", std::string("a\0b", 3), false },
        { 0, "\\a\\b\\f\\n\\r\\t\\v", "\a\b\f\n\r\t\v", false },
        // \y is the word boundary outside traditional and POSIX modes.
        { 0, "\\yab\\y", "\\bab\\b", false },
        { TRAD, "\\yab", "\\yab", false },
        { POSIX, "\\yab", "\\yab", false },
        // \8 and \9 are the digits; other escapes go to the matchers as they are.
        { 0, "\\8\\9", "89", false },
        { 0, "\\q\\/\\.\\\\\\\"", "\\q\\/\\.\\\\\\\"", false },
        { 0, "\\B\\<\\>\\w", "\\B\\<\\>\\w", false },
        // A trailing backslash is passed on for the compiler to judge.
        // Anchors: unescaped ^ and $ anywhere, also in brackets and in
        // traditional mode; the escape-made ones too.
        { 0, "^a", "^a", true },
        { 0, "a$", "a$", true },
        { 0, "[^a]", "[^a]", true },
        { TRAD, "x^", "x^", true },
        { 0, "\\^\\$", "\\^\\$", false },
        { 0, "\\136a", "^a", true },
        { 0, "a\\x24", "a$", true },
        { TRAD, "\\136a", "\\^a", true },
        { 0, "\\`a", "\\`a", true },
        { 0, "a\\'", "a\\'", true },
        { 0, "abc", "abc", false },
        { 0, "", "", false },
    };
    for (const auto &c : cases) {
        set_mode(c.mode);
        RegexpPtr rp = compile(c.in);
        ASSERT_NE(rp, nullptr) << c.in;
        EXPECT_EQ(rewritten_of(rp), c.out) << "mode " << c.mode << " " << c.in;
        EXPECT_EQ(rp->anchor_seen != 0, c.anchor) << "mode " << c.mode << " " << c.in;
        EXPECT_EQ(std::string(rp->source, rp->source_len), c.in);
    }
}

TEST_F(ReTest, EscapeAtTheEndOfTheTextReadsNoFurther)
{
    // The bytes after the text are hexadecimal and octal digits.
    Text hex("a\\x4", '1');
    RegexpPtr rp(make_regexp(hex.data(), hex.size(), false, true, false));
    ASSERT_NE(rp, nullptr);
    EXPECT_EQ(rewritten_of(rp), "a\x04");
    EXPECT_EQ(hex.after(), '1');

    Text oct("\\1", '7');
    rp.reset(make_regexp(oct.data(), oct.size(), false, true, false));
    ASSERT_NE(rp, nullptr);
    EXPECT_EQ(rewritten_of(rp), "\x01");
}

TEST_F(ReTest, MultibyteCharactersAreCopiedWhole)
{
    ScopedLocale utf8("C.UTF-8");
    if (!utf8.ok())
        GTEST_SKIP() << "C.UTF-8 is not installed";
    const struct {
        std::string in;
        std::string out;
        bool anchor;
    } cases[] = {
        { "\xc3\xa9^", "\xc3\xa9^", true },
        { "\\\xc3\xa9", "\\\xc3\xa9", false },            // the escaped character stays whole
        { "\xff\\y\xe2\x82", "\xff\\b\xe2\x82", false },  // invalid and cut-off bytes
        { "\\x41\xe2\x82\xac", "A\xe2\x82\xac", false },
    };
    for (const auto &c : cases) {
        RegexpPtr rp = compile(c.in);
        ASSERT_NE(rp, nullptr) << c.in;
        EXPECT_EQ(rewritten_of(rp), c.out) << c.in;
        EXPECT_EQ(rp->anchor_seen != 0, c.anchor) << c.in;
    }
}

TEST_F(ReTest, MetacharactersAndGrowingMatches)
{
    const struct {
        std::string in;
        bool meta;
        bool grows;
    } cases[] = {
        { "abc", false, false },
        { "\\t\\x41", false, false },   // decoded before the scan
        { "a.c", true, false },
        { "a^", true, false },
        { "(a)[b]", true, false },
        { "a\\.b", true, false },
        { "a*", true, true },
        { "a+", true, true },
        { "a?", true, true },
        { "a|b", true, true },
        { "a{2}", true, true },
        { "a\\52", true, true },        // an escape-made star
    };
    for (const auto &c : cases) {
        RegexpPtr rp = compile(c.in);
        ASSERT_NE(rp, nullptr) << c.in;
        EXPECT_EQ(rp->meta_seen != 0, c.meta) << c.in;
        EXPECT_EQ(rp->may_match_long != 0, c.grows) << c.in;
    }
}

// ---------------------------------------------------------------------------
// Case folding.

TEST_F(ReTest, CaseFoldingBySingleByteTableOrByTheMatcher)
{
    RegexpPtr rp = compile("abc", true);
    ASSERT_NE(rp, nullptr);
    EXPECT_EQ(rp->pat.translate, casetable);
    EXPECT_EQ(rp->pat.syntax & RE_ICASE, 0u);
    EXPECT_EQ(search(rp, "xABC"), 1);
    rp.reset();     // must not free the shared table

    rp = compile("abc", false);
    ASSERT_NE(rp, nullptr);
    EXPECT_EQ(rp->pat.translate, nullptr);
    EXPECT_EQ(search(rp, "xABC"), -1);

    ScopedLocale utf8("C.UTF-8");
    if (!utf8.ok())
        GTEST_SKIP() << "C.UTF-8 is not installed";
    rp = compile("\xc3\xa9t\xc3\xa9", true);
    ASSERT_NE(rp, nullptr);
    EXPECT_EQ(rp->pat.translate, nullptr);
    EXPECT_NE(rp->pat.syntax & RE_ICASE, 0u);
    EXPECT_EQ(search(rp, "l'\xc3\x89T\xc3\x89"), 2);

    rp = compile("abc", false);
    ASSERT_NE(rp, nullptr);
    EXPECT_EQ(rp->pat.syntax & RE_ICASE, 0u) << "folding is chosen afresh for each compile";
}

// ---------------------------------------------------------------------------
// Compile errors.

TEST_F(ReTest, CompileErrorIsAnErrorOrFatal)
{
    std::string err = stderr_of([] { EXPECT_EQ(compile("a[b"), nullptr); });
    EXPECT_EQ(err, "vorn: error: Unmatched [ or [^: /a[b/\n");

    // The message names the rewritten text.
    err = stderr_of([] { EXPECT_EQ(compile("\\x41("), nullptr); });
    EXPECT_EQ(err, "vorn: error: Unmatched ( or \\(: /A(/\n");

    // The trailing backslash reaches the compiler.
    err = stderr_of([] { EXPECT_EQ(compile("ab\\"), nullptr); });
    EXPECT_EQ(err, "vorn: error: Trailing backslash: /ab\\/\n");

    const ChildRun literal = run_in_child([] { compile("x{1", false, true); });
    EXPECT_EQ(literal.status, 0) << "an unfinished interval is literal by default";
    EXPECT_EQ(literal.err, "");
    const ChildRun fatal = run_in_child([] { compile("\\x41(", false, true); });
    EXPECT_EQ(fatal.status, 2);
    EXPECT_EQ(fatal.err, "vorn: fatal: Unmatched ( or \\(: /A(/\n");
}

TEST_F(ReTest, DfaErrorHookIsFatal)
{
    const ChildRun run = run_in_child([] { dfaerror("unbalanced ["); });
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "vorn: fatal: unbalanced [\n");
    dfawarn("character class syntax is [[:space:]], not [:space:]");  // ignored
}

// ---------------------------------------------------------------------------
// The bracket lint.  Its warnings are given once per run, so each scenario
// runs in a process of its own.

TEST_F(ReTest, BracketLintWarnsOncePerRun)
{
    const ChildRun lint = run_in_child([] {
        do_flags = DO_LINT_ALL;
        for (const char *s : { "[0-9]", "[^-a]", "[a-]", "[-a]", "[[:alpha:]]", "[]a-]", "a-z",
                               "[a-z]", "[b-y]", "[:alpha:]", "x[:alpha:]y", "[:digit:]",
                               "[:xdigit:]" })
            compile(s);
    });
    EXPECT_EQ(lint.status, 0);
    EXPECT_EQ(lint.err,
              "vorn: warning: range of the form `[a-z]' is locale dependent\n"
              "vorn: warning: regexp component `[:alpha:]' should probably be `[[:alpha:]]'\n"
              "vorn: warning: regexp component `[:digit:]' should probably be `[[:digit:]]'\n"
              "vorn: warning: regexp component `[:xdigit:]' should probably be `[[:xdigit:]]'\n");

    // The component warning needs no lint option; the range warning does.
    const ChildRun plain = run_in_child([] {
        for (const char *s : { "[a-z]", "[:space:][:space:]" })
            compile(s);
    });
    EXPECT_EQ(plain.err, "vorn: warning: regexp component `[:space:]' should probably be `[[:space:]]'\n");

    // Brackets that hold a literal ] and an escaped ]; a range after them in
    // the next component.
    const ChildRun later = run_in_child([] {
        do_flags = DO_LINT_ALL;
        for (const char *s : { "[]x-]", "[^]x]", "[\\]]", "[]][c-d]" })
            compile(s);
    });
    EXPECT_EQ(later.err, "vorn: warning: range of the form `[c-d]' is locale dependent\n");
}

// ---------------------------------------------------------------------------
// Searching.

TEST_F(ReTest, SearchResultsArePositionsFromTheText)
{
    RegexpPtr rp = compile("b+");
    ASSERT_NE(rp, nullptr);
    EXPECT_EQ(search(rp, "abbc", MATCH_NEED_START), 1);
    ASSERT_NE(rp->sub_regs.start, nullptr);
    EXPECT_EQ(rp->sub_regs.start[0], 1);
    EXPECT_EQ(rp->sub_regs.end[0], 3);
    // From an offset: the result still counts from the text's start.
    EXPECT_EQ(search(rp, "abcabbc", MATCH_NEED_START, 2), 4);
    EXPECT_EQ(rp->sub_regs.end[0], 6);
    EXPECT_EQ(search(rp, "xyz"), -1);
    EXPECT_EQ(search(rp, ""), -1);

    rp = compile("(a)|(b)");
    ASSERT_NE(rp, nullptr);
    EXPECT_EQ(search(rp, "xb", MATCH_NEED_START), 1);
    EXPECT_EQ(rp->sub_regs.start[1], -1);
    EXPECT_EQ(rp->sub_regs.start[2], 1);
    EXPECT_EQ(rp->sub_regs.end[2], 2);
}

TEST_F(ReTest, AnchorsHoldOnlyAtTheEndsOfTheText)
{
    RegexpPtr rp = compile("^b");
    ASSERT_NE(rp, nullptr);
    EXPECT_EQ(rp->pat.newline_anchor, 0u);
    EXPECT_EQ(search(rp, "a\nb"), -1);
    EXPECT_EQ(search(rp, "bc"), 0);
    EXPECT_EQ(search(rp, "bc", MATCH_NOT_BOL), -1);
    EXPECT_EQ(rp->pat.not_bol, 0u) << "not_bol lasts one search";
    EXPECT_EQ(search(rp, "bc"), 0);

    rp = compile("a$");
    ASSERT_NE(rp, nullptr);
    EXPECT_EQ(search(rp, "a\nb"), -1);
    EXPECT_EQ(search(rp, "b\na"), 2);
}

TEST_F(ReTest, RewrittenOperatorsMatchAsTheirModeSays)
{
    const struct {
        int mode;
        const char *pattern;
        const char *subject;
        int result;
    } cases[] = {
        { 0, "a\\52b", "xaaab", 1 },
        { 0, "a\\52b", "a*b", 2 },
        { TRAD, "a\\52b", "aaab", -1 },
        { TRAD, "a\\52b", "xa*b", 1 },
        { POSIX, "a\\52b", "xaaab", 1 },
        { 0, "\\yfoo\\y", "a foo b", 2 },
        { 0, "\\yfoo\\y", "afoob", -1 },
        { TRAD, "\\yfoo", "a yfoo", 2 },
        { POSIX, "\\yfoo", "a yfoo", 2 },
        { 0, "\\8", "x8", 1 },
        { 0, "\\q", "xq", 1 },
        { 0, "a{2}", "xaa", 1 },
        { TRAD, "a{2}", "aa a{2}", 3 },
        { TRAD | DO_RE_INTERVAL, "a{2}", "xaa", 1 },
        { 0, "\\136b", "ab", -1 },          // an escape-made ^ anchors by default
        { 0, "\\136b", "ba", 0 },
    };
    for (const auto &c : cases) {
        set_mode(c.mode);
        RegexpPtr rp = compile(c.pattern);
        ASSERT_NE(rp, nullptr) << c.pattern;
        EXPECT_EQ(search(rp, c.subject), c.result) << "mode " << c.mode << " /" << c.pattern << "/ on " << c.subject;
    }
}

TEST_F(ReTest, AvoidDfaForAnchoredPatternsOverNewlines)
{
    NODE node{};
    node.type = Node_regex;
    char text[] = "a\nb";
    char plain[] = "ab";
    node.regex_compiled = compile("^b").release();
    EXPECT_TRUE(avoid_dfa(&node, text, 3));
    EXPECT_FALSE(avoid_dfa(&node, plain, 2));
    refree(node.regex_compiled);
    node.regex_compiled = compile("\\x24").release();
    EXPECT_TRUE(avoid_dfa(&node, text, 3));
    refree(node.regex_compiled);
    node.regex_compiled = compile("b").release();
    EXPECT_FALSE(avoid_dfa(&node, text, 3));
    refree(node.regex_compiled);
}

TEST_F(ReTest, ReIsStringOnlyForPlainPatterns)
{
    char buf[] = "xxabcx";
    RegexpPtr rp = compile("abc");
    ASSERT_NE(rp, nullptr);
    ASSERT_EQ(research(rp.get(), buf, 0, 6, MATCH_NEED_START), 2);
    EXPECT_TRUE(reisstring("abc", 3, rp.get(), buf));

    rp = compile("a.c");
    ASSERT_NE(rp, nullptr);
    ASSERT_EQ(research(rp.get(), buf, 0, 6, MATCH_NEED_START), 2);
    EXPECT_FALSE(reisstring("a.c", 3, rp.get(), buf));

    // Case folding can match other bytes than the pattern's.
    char upper[] = "xABC";
    rp = compile("abc", true);
    ASSERT_NE(rp, nullptr);
    ASSERT_EQ(research(rp.get(), upper, 0, 4, MATCH_NEED_START), 1);
    EXPECT_FALSE(reisstring("abc", 3, rp.get(), upper));
}

TEST_F(ReTest, SearchBeyondTheMatchersLimitIsFatal)
{
    const ChildRun run = run_in_child([] {
        RegexpPtr rp = compile("a\\x2a");
        char text[] = "a";
        research(rp.get(), text, 1, static_cast<size_t>(INT32_MAX), 0);
    });
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "vorn: fatal: Memory exhausted: /a*/\n");
}

// ---------------------------------------------------------------------------
// Regexp nodes.

class RegexpNode {
public:
    explicit RegexpNode(NODETYPE type) : node_{}
    {
        node_.type = type;
        node_.regex_count = 1;
    }
    ~RegexpNode()
    {
        refree(node_.regex_compiled);
        if (node_.regex_exp != nullptr)
            unref(node_.regex_exp);
        if (node_.regex_text != nullptr)
            unref(node_.regex_text);
    }
    RegexpNode(const RegexpNode &) = delete;
    RegexpNode &operator=(const RegexpNode &) = delete;

    // What the interpreter does before a match with a dynamic regexp.
    void store(NODE *value)
    {
        if (node_.regex_exp != nullptr)
            unref(node_.regex_exp);
        node_.regex_exp = value;
    }
    void store(const std::string &s) { store(make_string(s.data(), s.size())); }

    NODE *get() { return &node_; }
    std::string compiled_from() const
    {
        return std::string(node_.regex_compiled->source, node_.regex_compiled->source_len);
    }

private:
    NODE node_;
};

TEST_F(ReTest, DynamicRegexpIsRecompiledOnlyWhenItsBytesChange)
{
    RegexpNode re(Node_dynregex);
    re.store("ab+");
    Regexp *first = re_update(re.get());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(re.get()->regex_count, 2u);
    EXPECT_EQ(re.compiled_from(), "ab+");

    re.store("ab+");                    // another cell, the same bytes
    EXPECT_EQ(re_update(re.get()), first);
    EXPECT_EQ(re.get()->regex_count, 2u);

    // Bytes that compare equal with case folded or as numbers are still new
    // text.
    IGNORECASE = 1;
    Regexp *folded = re_update(re.get());
    EXPECT_NE(folded->pat.translate, nullptr);
    re.store("AB+");
    re_update(re.get());
    EXPECT_EQ(re.compiled_from(), "AB+");
    IGNORECASE = 0;

    re.store(make_number(10));
    re_update(re.get());
    EXPECT_EQ(re.compiled_from(), "10");
    NODE *strnum = make_string("1e1", 3);
    strnum->flags |= MAYBE_NUM;
    re.store(strnum);
    re_update(re.get());
    EXPECT_EQ(re.compiled_from(), "1e1");
    EXPECT_EQ(search(re.get()->regex_compiled, "x1e1"), 1);
}

TEST_F(ReTest, DfaIsAskedForOnlyInTheFirstNineCompilations)
{
    RegexpNode re(Node_dynregex);
    const uint32_t expected[] = { 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 0 };
    int i = 0;
    for (uint32_t count : expected) {
        re.store("x" + std::to_string(i++));
        ASSERT_NE(re_update(re.get()), nullptr);
        EXPECT_EQ(re.get()->regex_count, count) << "compilation " << i;
    }
}

TEST_F(ReTest, ConstantIsRecompiledOnlyWhenIgnorecaseChanges)
{
    RegexpNode re(Node_regex);
    re.get()->regex_flags = REGEX_CONSTANT_FLAG;
    re.store("abc");
    re.get()->regex_compiled = compile("abc").release();
    Regexp *plain = re.get()->regex_compiled;
    EXPECT_EQ(re_update(re.get()), plain);
    EXPECT_EQ(re.get()->regex_text, nullptr);

    IGNORECASE = 1;
    Regexp *folded = re_update(re.get());
    EXPECT_EQ(folded->pat.translate, casetable);
    EXPECT_EQ(re.get()->regex_flags, REGEX_CONSTANT_FLAG | REGEX_CASE_FLAG);
    EXPECT_EQ(re_update(re.get()), folded);
    EXPECT_EQ(search(folded, "ABC"), 0);

    IGNORECASE = 0;
    Regexp *again = re_update(re.get());
    EXPECT_EQ(again->pat.translate, nullptr);
    EXPECT_EQ(re.get()->regex_flags, REGEX_CONSTANT_FLAG);
    EXPECT_EQ(search(again, "ABC"), -1);
}

TEST_F(ReTest, DynamicRegexpSyntaxErrorIsFatal)
{
    const ChildRun run = run_in_child([] {
        RegexpNode re(Node_dynregex);
        re.store("(x");
        re_update(re.get());
    });
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "vorn: fatal: Unmatched ( or \\(: /(x/\n");
}

TEST_F(ReTest, RefreeAcceptsNone)
{
    refree(nullptr);
}

} // namespace
