// Unit tests of the DFA matcher: the yes-or-no answer of the DFA alone over a
// table of patterns, texts and modes in the C and C.UTF-8 locales, checked
// against the expected answer and against the backtracking matcher's answer
// through regex.h; the token lists the parser emits; the diagnostics; and the
// search's own duties (sentinel, newline count, bounded state cache).
#include "dfa.h"

#include "awk.h"

#include "support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The front end's three syntax sets.
constexpr reg_syntax_t SYN_DEFAULT = 0x23b24d;
constexpr reg_syntax_t SYN_POSIX = 0x2bb2fd;
constexpr reg_syntax_t SYN_TRADITIONAL = 0xbe0cd;
constexpr reg_syntax_t SYN_TRAD_INTERVALS = SYN_TRADITIONAL | 0x201200;

// The answer of one search.
enum class Answer { no, yes, help };

const char *name_of(Answer a)
{
    return a == Answer::yes ? "yes" : a == Answer::no ? "no" : "needs backtracking";
}

// A compiled DFA, freed at the end of the scope.  The syntax is set as the
// front end sets it before each compile.
class Dfa {
public:
    Dfa(const std::string &pattern, reg_syntax_t syntax = SYN_DEFAULT, bool fold = false)
    {
        dfasyntax(fold ? (syntax | RE_ICASE) : syntax, fold, '\n');
        d_ = dfaalloc();
        dfacomp(pattern.data(), pattern.size(), d_, 1);
    }
    ~Dfa()
    {
        dfafree(d_);
        free(d_);
    }
    Dfa(const Dfa &) = delete;
    Dfa &operator=(const Dfa &) = delete;

    // Searches a copy of text whose following byte is a canary, which the
    // search must put back.
    Answer search(const std::string &text, bool ask_help = true, int allow_nl = 1, size_t *newlines = nullptr)
    {
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back('#');
        int backref = 0;
        char *end = dfaexec(d_, buf.data(), buf.data() + text.size(), allow_nl, newlines,
                            ask_help ? &backref : nullptr);
        EXPECT_EQ(buf.back(), '#') << "the byte after the text was not restored";
        if (backref != 0)
            return Answer::help;
        return end != nullptr ? Answer::yes : Answer::no;
    }

    DfaMatcher *get() { return d_; }

    // The token list without the end marker and its concatenation.
    std::vector<dfa_token> tokens() const
    {
        std::vector<dfa_token> t(d_->tokens, d_->tokens + d_->token_count);
        if (t.size() >= 2 && t[t.size() - 2] == DFA_END && t.back() == DFA_CAT)
            t.resize(t.size() - 2);
        return t;
    }

private:
    DfaMatcher *d_;
};

// The backtracking matcher, compiled as the front end does: case folding
// through the case table in a single-byte locale and through RE_ICASE in a
// multibyte one, ^ and $ anchored at the text's ends.
class Backtracking {
public:
    Backtracking(const std::string &pattern, reg_syntax_t syntax, bool fold) : pattern_(pattern)
    {
        re_.fastmap = static_cast<char *>(malloc(256));
        const bool multibyte = MB_CUR_MAX > 1;
        if (fold && !multibyte)
            re_.translate = casetable;
        re_set_syntax(fold && multibyte ? (syntax | RE_ICASE) : syntax);
        const char *message = re_compile_pattern(pattern.data(), pattern.size(), &re_);
        EXPECT_EQ(message, nullptr) << "pattern /" << pattern << "/: " << (message ? message : "");
        compiled_ = message == nullptr;
        re_.newline_anchor = 0;
    }
    ~Backtracking()
    {
        re_.translate = nullptr;     // the case table is shared, never freed
        regfree(&re_);
    }
    Backtracking(const Backtracking &) = delete;
    Backtracking &operator=(const Backtracking &) = delete;

    Answer search(const std::string &text)
    {
        if (!compiled_)
            return Answer::no;
        const auto len = static_cast<int32_t>(text.size());
        const int r = re_search(&re_, text.data(), len, 0, len, nullptr);
        EXPECT_NE(r, -2) << "pattern /" << pattern_ << "/";
        return r >= 0 ? Answer::yes : Answer::no;
    }

private:
    std::string pattern_;
    regex_t re_{};
    bool compiled_ = false;
};

Answer backtracking_answer(const std::string &pattern, const std::string &text, reg_syntax_t syntax, bool fold)
{
    Backtracking re(pattern, syntax, fold);
    return re.search(text);
}

// A small reproducible generator: next(n) is below n.
class Lcg {
public:
    explicit Lcg(unsigned seed) : seed_(seed) {}
    unsigned operator()(unsigned n)
    {
        seed_ = seed_ * 1103515245 + 12345;
        return (seed_ >> 8) % n;
    }

private:
    unsigned seed_;
};

// The answer for a text searched as lines apart: yes when the backtracking
// matcher matches one of its lines, each taken as a text of its own.
Answer lines_answer(const std::string &pattern, const std::string &text, reg_syntax_t syntax, bool fold)
{
    for (size_t from = 0;;) {
        const size_t newline = text.find('\n', from);
        const size_t len = newline == std::string::npos ? std::string::npos : newline - from;
        if (backtracking_answer(pattern, text.substr(from, len), syntax, fold) == Answer::yes)
            return Answer::yes;
        if (newline == std::string::npos)
            return Answer::no;
        from = newline + 1;
    }
}

// Whether the backtracking matcher takes the pattern (the front end
// compiles with it first: the DFA never sees what it rejects).
bool backtracking_compiles(const std::string &pattern, reg_syntax_t syntax)
{
    regex_t re{};
    re_set_syntax(syntax);
    const char *message = re_compile_pattern(pattern.data(), pattern.size(), &re);
    regfree(&re);
    return message == nullptr;
}

// Who must answer a case.
enum class Who {
    dfa,        // the DFA answers alone in both locales
    dfa_sb,     // the DFA answers alone in the C locale; it may ask for help in C.UTF-8
    any,        // the DFA may ask for help (back-references and the like)
};

enum class Where { both, c_only, utf8_only };

struct Case {
    const char *pattern;
    const char *text;
    bool expect;
    reg_syntax_t syntax = SYN_DEFAULT;
    bool fold = false;
    Who who = Who::dfa;
    Where where = Where::both;
    size_t pattern_len = 0;     // for patterns with NUL bytes (0: strlen)
    size_t text_len = 0;        // for texts with NUL bytes (0: strlen)
};

std::string pattern_of(const Case &c)
{
    return std::string(c.pattern, c.pattern_len != 0 ? c.pattern_len : strlen(c.pattern));
}

std::string text_of(const Case &c)
{
    return std::string(c.text, c.text_len != 0 ? c.text_len : strlen(c.text));
}

std::string shown(const std::string &s)
{
    std::string out;
    for (unsigned char ch : s) {
        if (ch >= 32 && ch < 127) {
            out += static_cast<char>(ch);
        } else {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02x", ch);
            out += buf;
        }
    }
    return out;
}

constexpr reg_syntax_t D = SYN_DEFAULT;
constexpr reg_syntax_t P = SYN_POSIX;
constexpr reg_syntax_t T = SYN_TRADITIONAL;
constexpr reg_syntax_t TI = SYN_TRAD_INTERVALS;

// Expected answers worked out from the POSIX rules and the syntax bits of
// each mode.
const Case cases[] = {
    // Literals, repetition, alternation.
    { "abc", "xxabcxx", true },
    { "abc", "abxc", false },
    { "", "", true },
    { "", "xyz", true },
    { "a*", "", true },
    { "a+b", "xaab", true },
    { "a+b", "xb", false },
    { "a|b|c", "zzc", true },
    { "a|b|c", "zz", false },
    { "(ab)*c", "ababc", true },
    { "a|", "b", true },
    { "(|a)b", "b", true },
    { "(ab){0}c", "c", true },
    { "a**", "aaa", true },
    { "x(a|b)*y", "xababy", true },
    { "x(a|b)*y", "xabcy", false },
    // The period.
    { "a.c", "abc", true },
    { "a.c", "a\nc", true },
    { "a.c", "a\nc", true, P },
    { "a.c", "a\0c", true, D, false, Who::dfa, Where::both, 0, 3 },
    { "a.c", "a\0c", false, P, false, Who::dfa, Where::both, 0, 3 },
    { "a.c", "a\0c", false, T, false, Who::dfa, Where::both, 0, 3 },
    // Bracket expressions.
    { "[abc]", "zzb", true },
    { "[^abc]", "abc", false, D, false, Who::dfa_sb },
    { "[^abc]", "abcd", true, D, false, Who::dfa_sb },
    { "[]a]", "]", true },
    { "[^]a]", "]a", false, D, false, Who::dfa_sb },
    { "[a-]", "-", true },
    { "[-a]", "-", true },
    { "[a\\-c]", "-", true },
    { "[a\\-c]", "b", false },
    { "[\\]]", "]", true },
    { "[[:digit:]]+", "ab12", true },
    { "[[:alpha:]]", "123", false, D, false, Who::dfa_sb },
    { "[[:upper:][:digit:]]", "a", false, D, false, Who::dfa_sb },
    { "[:alpha:]", "h", true },
    { "[[.a.]]", "xa", true, D, false, Who::dfa_sb },
    { "[[.a.]]", "[.]", false, D, false, Who::dfa_sb },
    { "[[=a=]b]", "b", true, D, false, Who::dfa_sb },
    { "[[.a.]-c]", "b", true },
    { "[a-[.c.]]", "b", true },
    { "[a-[.c.]]", "]", false },
    { "[a-z]", "\xc3\xa9", false },
    { "x[0-9]+y", "x12y", true },
    { "x[0-9]+y", "xy", false },
    // Intervals; malformed ones (also a count above 32767) are plain text.
    { "a{2,3}", "aa", true },
    { "a{2,3}", "a", false },
    { "xa{2}y", "xaay", true },
    { "xa{2}y", "xaaay", false },
    { "a{,2}b", "b", true },
    { "a{0}b", "b", true },
    { "ba{0}", "b", true },
    { "a{1,x}", "a{1,x}", true },
    { "a{1,x}", "a", false },
    { "a{32768}", "a{32768}", true },
    { "a{32768}", "aa", false },
    { "a{1,99999}", "a{1,99999}", true },
    { "x{32767}", "x", false },
    { "a{2}", "a{2}", true, T },
    { "a{2}", "aa", false, T },
    { "a{2}", "aa", true, TI },
    { "a{\\2}", "aa", true, TI },
    { "a{2}", "aa", true, P },
    // A repetition operator with nothing to repeat is a plain character.
    { "*a", "*a", true },
    { "*a", "a", false },
    { "a|*b", "*b", true },
    { "^*", "*", true },
    { "^*", "x*", false },
    { "x^*", "x*", false },
    { "x$*", "x", false },
    { "a)", "a)", true },
    { "\\(a\\)", "(a)", true },
    // Anchors hold at the ends of the text, and around a newline that the
    // pattern itself consumes.
    { "^abc", "abc", true },
    { "^abc", "xabc", false },
    { "abc$", "xabc", true },
    { "abc$", "abcx", false },
    { "^$", "", true },
    { "^$", "x", false },
    { "a$", "a\nb", false },
    { "^b", "a\nb", false },
    { "x|^b", "a\nb", false },
    { "b$", "a\nb", true },
    { "a\n^b", "a\nb", true },
    { "a$\nb", "a\nb", true },
    { "(a$)\nb", "a\nb", true },
    { "a.^b", "a\nb", true },
    // NUL has the ordinary context.
    { "a$", "a\0", false, D, false, Who::dfa, Where::both, 0, 2 },
    { "^b", "\0b", false, D, false, Who::dfa, Where::both, 0, 2 },
    { "a\\>", "a\0", true, D, false, Who::dfa_sb, Where::both, 0, 2 },
    // The buffer anchors: at the ends of the text only.
    { "\\`a", "a", true },
    { "\\`a", "ba", false },
    { "\\`b", "a\nb", false, D, false, Who::any },
    { "a\\'", "a", true },
    { "a\\'", "a\nb", false, D, false, Who::any },
    { "b\\'", "a\nb", true, D, false, Who::any },
    { "\\`a", "`a", true, T },
    { "\\`a", "`a", true, P },
    // Word anchors and classes.
    { "\\bx\\b", "a x b", true, D, false, Who::dfa_sb },
    { "\\bx\\b", "axb", false, D, false, Who::dfa_sb },
    { "\\<x", "x", true, D, false, Who::dfa_sb },
    { "a\\<x", "ax", false, D, false, Who::dfa_sb },
    { "x\\>", "x_", false, D, false, Who::dfa_sb },
    { "x\\>", "x.", true, D, false, Who::dfa_sb },
    { "\\Bx", "ax", true, D, false, Who::dfa_sb },
    { "\\Bx", " x", false, D, false, Who::dfa_sb },
    { "\\w+", "  ab", true, D, false, Who::dfa_sb },
    { "\\w", " .,", false, D, false, Who::dfa_sb },
    { "\\W", "abc", false, D, false, Who::dfa_sb },
    { "\\s", "a b", true, D, false, Who::dfa_sb },
    { "\\S", "  ", false, D, false, Who::dfa_sb },
    { "\\w", "w", true, T },
    { "\\y", "y", true, P },
    // Back-references are the backtracking matcher's.
    { "(a)\\1", "aa", true, D, false, Who::any },
    { "(a)\\1", "ab", false, D, false, Who::any },
    // Case folding.
    { "abc", "xABCx", true, D, true },
    { "ABC", "xabcx", true, D, true },
    { "[a-c]", "B", true, D, true, Who::dfa_sb },
    { "[^a]", "A", false, D, true, Who::dfa_sb },
    { "\\A", "a", true, D, true },
    { "[[:upper:]]", "a", true, D, true, Who::dfa_sb },
    { "[[:lower:]]", "Q", true, D, true, Who::dfa_sb },
    { "\xc0", "\xe0", true, D, true, Who::dfa, Where::c_only },
    { "s", "\xc5\xbf", true, D, true, Who::dfa, Where::utf8_only },
    { "k", "\xe2\x84\xaa", false, D, true, Who::dfa, Where::utf8_only },
    { "\xe2\x84\xaa", "k", false, D, true, Who::dfa, Where::utf8_only },
    { "\xc3\xa9", "\xc3\x89", true, D, true, Who::dfa, Where::utf8_only },
    { "i", "\xc4\xb1", true, D, true, Who::dfa, Where::utf8_only },
    // Upper-casing that shortens a character moves the text under the
    // pattern; a byte that is no character after it changes nothing.
    { "c", "\xc4\xb1" "c", true, D, true, Who::dfa, Where::utf8_only },
    { "c", "\xc4\xb1" "c\xe9", true, D, true, Who::dfa, Where::utf8_only },
    { "[\xc3\xa9]", "\xc3\x89", true, D, true, Who::any, Where::utf8_only },
    // UTF-8: the period is one whole character, as the platform decodes it,
    // or with surrogates when the pattern is matched byte by byte.
    { "^.$", "\xc3\xa9", true, D, false, Who::dfa, Where::utf8_only },
    { "^.$", "\xe2\x82\xac", true, D, false, Who::dfa, Where::utf8_only },
    { "^..$", "\xc3\xa9", false, D, false, Who::dfa, Where::utf8_only },
    { "^.$", "\xc3\xa9", false, D, false, Who::dfa, Where::c_only },
    { "^..$", "\xc3\xa9", true, D, false, Who::dfa, Where::c_only },
    { ".", "\xc0\x80", false, D, false, Who::dfa, Where::utf8_only },
    { ".", "\xe0\x80\x80", false, D, false, Who::dfa, Where::utf8_only },
    { ".", "\xe9", false, D, false, Who::dfa, Where::utf8_only },
    { "a.b", "a\xe9" "b", false, D, false, Who::dfa, Where::utf8_only },
    { ".", "\xf4\x90\x80\x80", true, D, false, Who::dfa, Where::utf8_only },
    { ".", "\xed\xa0\x80", true, D, false, Who::dfa, Where::utf8_only },
    { "[0-9]|.", "\xed\xa0\x80", false, D, false, Who::dfa, Where::utf8_only },
    // UTF-8 brackets.
    { "[\xc3\xa9]", "x\xc3\xa9", true, D, false, Who::any, Where::utf8_only },
    // Word anchors, \w and friends, and brackets of classes, ranges or
    // inversion answer alone over one-byte characters, folding case or not,
    // and ask for help at the others.
    { "\\<x", " x", true, D, false, Who::dfa, Where::utf8_only },
    { "\\<x", "\xc3\xa9x", false, D, false, Who::any, Where::utf8_only },
    // Past a character above 0x7f, a byte whose move does not depend on
    // that character's kind goes on without help.
    { "\\<x", "\xc3\xa9 x", true, D, false, Who::dfa, Where::utf8_only },
    { "\\<x", "\xe2\x82\xac\xc3\xa9" "a", false, D, false, Who::dfa, Where::utf8_only },
    { "ab\\>", "\xc3\xa9" "ab ", true, D, false, Who::dfa, Where::utf8_only },
    { "x\\>", "x\xc3\xa9", false, D, false, Who::any, Where::utf8_only },
    { "x\\>", "x\xe2\x82\xac", true, D, false, Who::any, Where::utf8_only },
    { "\\w\\W", "ab.", true, D, false, Who::dfa, Where::utf8_only },
    { "\\w\\W", "a\xe2\x82\xac", true, D, false, Who::any, Where::utf8_only },
    { "[[:alpha:]]x", "1x", false, D, false, Who::dfa, Where::utf8_only },
    { "[[:alpha:]]x", "\xc4\x89x", true, D, false, Who::any, Where::utf8_only },
    { "[^a]b", "ab", false, D, true, Who::dfa, Where::utf8_only },
    { "[a-c]x", "Bx", true, D, true, Who::dfa, Where::utf8_only },
    { "[[:lower:]]x", "Qx", true, D, true, Who::dfa, Where::utf8_only },
    // A lone byte that is no character matches a listed character of that
    // value, except where the fastmap of the first byte keeps it out.
    { "x[\xc3\xa9]", "x\xe9", true, D, false, Who::any, Where::utf8_only },
    { "[\xc3\xa9]", "\xe9", false, D, false, Who::any, Where::utf8_only },
    { "[\xe4\xb8\xad]", "\xe4\xb8\xad", true, D, false, Who::dfa, Where::utf8_only },
    { "[a\xe4\xb8\xad]", "b", false, D, false, Who::dfa, Where::utf8_only },
    { "[^a]", "\xc3\xa9", true, D, false, Who::dfa_sb },
    { "[^a]", "a", false, D, false, Who::dfa_sb },
    { "[[:alpha:]]", "\xc3\xa9", true, D, false, Who::any, Where::utf8_only },
    { "[[:alpha:]]", "\xc3\xa9", false, D, false, Who::dfa, Where::c_only },
    { "\xe9", "\xe9", true, D, false, Who::any, Where::utf8_only },
    { "\xe9", "\xe9", true, D, false, Who::dfa, Where::c_only },
    // A lone lead byte in the text is a character of its own: a match may
    // start right after it, while a pattern character that it began goes
    // on only through continuation bytes.
    { "\xc3\xa9\\w| ", "\xc3 ", true, D, false, Who::any, Where::utf8_only },
    { "\xc3\xa9\\w|b", "\xc3\xc3\xa9" "b", true, D, false, Who::any, Where::utf8_only },
    { ".\xc3\x89*.|b\\w", "(\xc3\xa9(", true, D, false, Who::any, Where::utf8_only },
    { ".\xc3\x89*.\\'|b\\w", "(\xc3", false, D, false, Who::any, Where::utf8_only },
    { "x\\'|b\\w", "x\xc3", false, D, false, Who::any, Where::utf8_only },
    { "\\'|b\\w", "x\xc3", true, D, false, Who::any, Where::utf8_only },
};

class DfaCases : public testing::TestWithParam<const char *> {};

TEST_P(DfaCases, AnswersAsExpectedAndAsTheBacktrackingMatcher)
{
    test_init_values();
    ScopedLocale locale(GetParam());
    ASSERT_TRUE(locale.ok()) << GetParam();
    const bool utf8 = MB_CUR_MAX > 1;
    for (const Case &c : cases) {
        if ((c.where == Where::c_only && utf8) || (c.where == Where::utf8_only && !utf8))
            continue;
        const std::string pattern = pattern_of(c);
        const std::string text = text_of(c);
        std::string trace = "/";
        trace += shown(pattern);
        trace += "/ on \"";
        trace += shown(text);
        trace += "\" syntax ";
        trace += std::to_string(c.syntax);
        trace += c.fold ? " folding case" : "";
        SCOPED_TRACE(trace);
        const Answer expected = c.expect ? Answer::yes : Answer::no;
        EXPECT_EQ(backtracking_answer(pattern, text, c.syntax, c.fold), expected);

        Dfa dfa(pattern, c.syntax, c.fold);
        const Answer answer = dfa.search(text);
        const bool may_ask = c.who == Who::any || (c.who == Who::dfa_sb && utf8);
        if (answer == Answer::help)
            EXPECT_TRUE(may_ask) << "the DFA asked for help";
        else
            EXPECT_EQ(answer, expected) << "the DFA answered " << name_of(answer);
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, DfaCases, testing::Values("C", "C.UTF-8"));

// ---------------------------------------------------------------------------
// Token lists.

class DfaTokens : public testing::Test {
protected:
    void SetUp() override { test_init_values(); }
};

dfa_token ch(char c)
{
    return static_cast<unsigned char>(c);
}

TEST_F(DfaTokens, IntervalsAreExpandedIntoCopies)
{
    EXPECT_EQ(Dfa("a{2,3}").tokens(),
              (std::vector<dfa_token>{ ch('a'), ch('a'), DFA_CAT, ch('a'), DFA_OPTIONAL, DFA_CAT }));
    EXPECT_EQ(Dfa("a{,2}").tokens(),
              (std::vector<dfa_token>{ ch('a'), DFA_OPTIONAL, ch('a'), DFA_OPTIONAL, DFA_CAT }));
    EXPECT_EQ(Dfa("a{2,}").tokens(), (std::vector<dfa_token>{ ch('a'), DFA_PLUS, ch('a'), DFA_CAT }));
    EXPECT_EQ(Dfa("a{0,}").tokens(), (std::vector<dfa_token>{ ch('a'), DFA_PLUS, DFA_OPTIONAL }));
    EXPECT_EQ(Dfa("a{1,}").tokens(), (std::vector<dfa_token>{ ch('a'), DFA_PLUS }));
    EXPECT_EQ(Dfa("a{0}b").tokens(), (std::vector<dfa_token>{ ch('b') }));
}

TEST_F(DfaTokens, MalformedIntervalsArePlainText)
{
    const std::vector<dfa_token> literal{ ch('a'), ch('{'), DFA_CAT, ch('3'), DFA_CAT, ch('2'), DFA_CAT,
                                          ch('7'), DFA_CAT, ch('6'), DFA_CAT, ch('8'), DFA_CAT,
                                          ch('}'), DFA_CAT };
    EXPECT_EQ(Dfa("a{32768}").tokens(), literal);
    EXPECT_EQ(Dfa("a{1,x}").tokens().size(), 11u);
}

TEST_F(DfaTokens, OperatorsWithNothingBeforeThemArePlain)
{
    EXPECT_EQ(Dfa("*a").tokens(), (std::vector<dfa_token>{ ch('*'), ch('a'), DFA_CAT }));
    EXPECT_EQ(Dfa("^*").tokens(), (std::vector<dfa_token>{ DFA_LINE_START, ch('*'), DFA_CAT }));
    EXPECT_EQ(Dfa("x^*").tokens(),
              (std::vector<dfa_token>{ ch('x'), DFA_LINE_START, DFA_CAT, ch('*'), DFA_CAT }));
}

TEST_F(DfaTokens, CaseFoldingMakesSets)
{
    Dfa a("a", SYN_DEFAULT, true);
    ASSERT_EQ(a.tokens().size(), 1u);
    const dfa_token t = a.tokens()[0];
    ASSERT_GE(t, DFA_SET);
    const charclass &set = a.get()->char_sets[t - DFA_SET];
    for (int b = 0; b < 256; b++)
        EXPECT_EQ((set.w[b / 32] >> (b % 32)) & 1, b == 'a' || b == 'A' ? 1u : 0u) << b;

    Dfa range("[a-c]", SYN_DEFAULT, true);
    const charclass &rs = range.get()->char_sets[range.tokens()[0] - DFA_SET];
    for (int b = 0; b < 256; b++) {
        const bool in = (b >= 'a' && b <= 'c') || (b >= 'A' && b <= 'C');
        EXPECT_EQ((rs.w[b / 32] >> (b % 32)) & 1, in ? 1u : 0u) << b;
    }
    // A byte without another case stays a byte.
    EXPECT_EQ(Dfa("1", SYN_DEFAULT, true).tokens(), (std::vector<dfa_token>{ ch('1') }));
}

TEST_F(DfaTokens, CollatingSymbolIsItsByte)
{
    Dfa d("[[.a.]]");
    const charclass &set = d.get()->char_sets[d.tokens()[0] - DFA_SET];
    for (int b = 0; b < 256; b++)
        EXPECT_EQ((set.w[b / 32] >> (b % 32)) & 1, b == 'a' ? 1u : 0u) << b;
}

TEST_F(DfaTokens, Utf8PatternsBecomeByteTokens)
{
    ScopedLocale locale("C.UTF-8");
    ASSERT_TRUE(locale.ok());
    auto has = [](Dfa &d, dfa_token t) {
        for (dfa_token x : d.tokens())
            if (x == t)
                return true;
        return false;
    };
    Dfa dot(".");
    EXPECT_FALSE(has(dot, DFA_ANY_CHAR));
    EXPECT_EQ(dot.get()->char_width, 1u);
    // A class is matched byte by byte in its one-byte characters, with
    // help asked at the others; one naming an equivalence class matches
    // whole characters.
    Dfa alpha("[[:alpha:]]");
    EXPECT_FALSE(has(alpha, DFA_MB_SET));
    EXPECT_EQ(alpha.get()->char_width, 1u);
    EXPECT_NE(alpha.get()->help_token, 0u);
    EXPECT_EQ(alpha.search("1a"), Answer::yes);
    EXPECT_EQ(alpha.search("1\xc3\xa9"), Answer::help);
    Dfa equiv("[[=a=][:digit:]]");
    EXPECT_TRUE(has(equiv, DFA_MB_SET));
    EXPECT_GT(equiv.get()->char_width, 1u);
    Dfa ab("[ab]");
    ASSERT_EQ(ab.tokens().size(), 1u);
    EXPECT_GE(ab.tokens()[0], DFA_SET);
    EXPECT_EQ(Dfa("[\xe4\xb8\xad]").tokens(),
              (std::vector<dfa_token>{ 0xe4, 0xb8, DFA_CAT, 0xad, DFA_CAT }));
}

// ---------------------------------------------------------------------------
// Diagnostics: patterns the backtracking compiler would have rejected first.

using DfaDeathTest = DfaTokens;

TEST_F(DfaDeathTest, SyntaxErrorsAreFatal)
{
    EXPECT_EXIT(Dfa("[ab"), testing::ExitedWithCode(2), "unbalanced \\[");
    EXPECT_EXIT(Dfa("[[:foo:]]"), testing::ExitedWithCode(2), "invalid character class");
    EXPECT_EXIT(Dfa("(ab"), testing::ExitedWithCode(2), "unbalanced \\(");
    EXPECT_EXIT(Dfa("ab)", SYN_DEFAULT & ~RE_UNMATCHED_RIGHT_PAREN_ORD), testing::ExitedWithCode(2),
                "unbalanced \\)");
    EXPECT_EXIT(Dfa("ab\\"), testing::ExitedWithCode(2), "unfinished \\\\ escape");
    EXPECT_EXIT(Dfa("a{1,x}", SYN_DEFAULT & ~RE_INVALID_INTERVAL_ORD), testing::ExitedWithCode(2),
                "Invalid content of \\\\\\{\\\\\\}");
    EXPECT_EXIT(Dfa("a{32768}", SYN_DEFAULT & ~RE_INVALID_INTERVAL_ORD), testing::ExitedWithCode(2),
                "Invalid content of \\\\\\{\\\\\\}");
}

// ---------------------------------------------------------------------------
// The search.

using DfaSearch = DfaTokens;

TEST_F(DfaSearch, CountsNewlinesPassed)
{
    Dfa d("zzz");
    size_t newlines = 0;
    EXPECT_EQ(d.search("a\nb\n\nc", true, 1, &newlines), Answer::no);
    EXPECT_EQ(newlines, 3u);
}

TEST_F(DfaSearch, WithoutNewlinesAllowedEachLineIsSearchedAlone)
{
    Dfa d("a.b");
    EXPECT_EQ(d.search("a\nb", true, 1), Answer::yes);
    EXPECT_EQ(d.search("a\nb", true, 0), Answer::no);
    EXPECT_EQ(d.search("x\naxb", true, 0), Answer::yes);
    // Each line's ends are as the text's ends to the anchors.
    const struct {
        const char *pattern;
        const char *text;
        Answer apart;
    } cases[] = {
        { "a$", "a\nb", Answer::yes },    { "a$", "ab\nb", Answer::no },
        { "^b", "a\nb", Answer::yes },    { "^b", "a\nab", Answer::no },
        { "^$", "a\n\nb", Answer::yes },  { "^$", "a\nb", Answer::no },
        { "a\\>", "xa\nb", Answer::yes }, { "\\<b", "a\nb", Answer::yes },
        { "a\\B", "xa\nb", Answer::no },  { "a\nb", "a\nb", Answer::no },
    };
    for (const auto &c : cases) {
        Dfa apart(c.pattern);
        EXPECT_EQ(apart.search(c.text, true, 0), c.apart) << c.pattern << " on " << shown(c.text);
    }
}

TEST_F(DfaSearch, MatchEndIsReturned)
{
    Dfa d("b+");
    std::string text = "aabbbc";
    int backref = 0;
    char *end = dfaexec(d.get(), text.data(), text.data() + text.size(), 1, nullptr, &backref);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end - text.data(), 3);    // the first match found: "b"
    Dfa empty("");
    end = dfaexec(empty.get(), text.data(), text.data() + text.size(), 1, nullptr, &backref);
    EXPECT_EQ(end, text.data());
}

TEST_F(DfaSearch, StateCacheStaysBounded)
{
    // Every position of the text leads to a new state: the cache is thrown
    // away and rebuilt, and the answer does not change.
    std::string text;
    unsigned seed = 12345;
    for (int i = 0; i < 40000; i++) {
        seed = seed * 1103515245 + 12345;
        text += (seed >> 16) & 1 ? 'a' : 'b';
    }
    Dfa d("(a|b)*a(a|b){12}c");
    EXPECT_EQ(d.search(text), Answer::no);
    EXPECT_LE(d.get()->state_count, 4096u + 3 * 256);
    EXPECT_LE(d.get()->tables_built, 1024);
    EXPECT_LE(d.get()->flat_capacity, 1024u);
    EXPECT_LE(d.get()->pair_maps, 16u);
    EXPECT_EQ(d.search(text + "aaaaaaaaaaaaac"), Answer::yes);
    EXPECT_EQ(d.search(text + "aaaaaaaaaaaac"), Answer::no);
}

// A long literal or interval makes a new large state at every byte of a
// text that follows it: the matcher gives up after a bounded amount of
// such work and asks for help from then on, at once.  A short pattern whose
// states stay small never gives up, however many states it makes.
TEST_F(DfaSearch, LargeStatesGiveUpForHelp)
{
    const std::string run(4000, 'a');
    for (const char *pattern : { "a{4000}", ".{3000}a" }) {
        SCOPED_TRACE(pattern);
        Dfa d(pattern);
        EXPECT_EQ(d.search(run), Answer::help);
        EXPECT_NE(d.get()->gave_up, 0);
        // Fewer positions than a complete walk through the pattern makes.
        EXPECT_LT(d.get()->large_positions, 3000u * 3000u / 2);
        EXPECT_EQ(d.search("b"), Answer::help);
    }
    Dfa literal(run);
    EXPECT_EQ(literal.search(run), Answer::help);

    std::string text;
    unsigned seed = 777;
    for (int i = 0; i < 40000; i++) {
        seed = seed * 1103515245 + 12345;
        text += (seed >> 16) & 1 ? 'a' : 'b';
    }
    Dfa small("(a|b)*a(a|b){12}c");
    EXPECT_EQ(small.search(text), Answer::no);
    EXPECT_EQ(small.get()->gave_up, 0);
}

// The first place where a match may begin: the places before it begin none.
// Each place is taken as a line start, so ^ may match anywhere; patterns
// whose word anchors read the byte before a place are not judged at all.
TEST_F(DfaSearch, FirstStartPassesPlacesWhereNoMatchBegins)
{
    struct Case {
        const char *pattern;
        std::string text;
        long expected;          // offset, -1 for none
    };
    const Case cases[] = {
        { "[a-z]+[0-9]+ [0-9]", "ab cd12 x9 34 5", 8 },
        { "(a|b)*\\(,", "abababba", -1 },
        { "b", "aaa", -1 },
        { "x*", "abc", 0 },
        { "c$", "abc\nc", 2 },
        { "^b", "ab", 1 },
        { "a\nb", "xa\nb", 1 },
        { "\\<b", "ab b", 0 },
        { "b\\B", "ab bb", 0 },
        { "", "", 0 },
        { "ab", "", -1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("/") + c.pattern + "/ on \"" + c.text + "\"");
        Dfa d(c.pattern);
        bool sure = false;
        const char *first = dfa_first_start(d.get(), c.text.data(), c.text.data() + c.text.size(), 1000, &sure);
        EXPECT_EQ(first == nullptr ? -1 : first - c.text.data(), c.expected);
        // Sure of a match where it stops, except where it does not judge.
        EXPECT_EQ(sure, first != nullptr && strchr(c.pattern, '<') == nullptr && strchr(c.pattern, 'B') == nullptr);
    }
    // Past its budget it stops where it is, undecided.
    const std::string run(100, 'a');
    Dfa d("a*b");
    bool sure = true;
    EXPECT_EQ(dfa_first_start(d.get(), run.data(), run.data() + run.size(), 10, &sure), run.data());
    EXPECT_FALSE(sure);
}

// The search passes over a state that most bytes keep many bytes at a time,
// stops only where a pair of bytes leads on, and gives the skip up where it
// does not pay.  One matcher searches many texts, sparse ones then dense
// ones or the other way round, so that both fates of a skip are met; every
// answer must be the backtracking matcher's.
TEST_F(DfaSearch, SkippingKeepsTheAnswers)
{
    struct Pattern {
        const char *pattern;
        const char *letters;    // bytes that take part in matches
        bool fold;
    };
    const Pattern patterns[] = {
        { "foo[0-9]+bar", "fobar09", false },
        { "alpha|bravo|charlie|delta|echo", "alphbrvocietd", false },
        { "error", "erEROo", true },
        { "ab", "ab", false },
        { "a", "a", false },
        { "x[ab]y", "xaby", false },
        { "qu+x|quiet", "quixet", false },
        { "\\<ab", "ab", false },
        // In UTF-8 these ask for help at characters above 0x7f, which the
        // skips must not pass: before the first the answers are exact.
        { "\\<ab", "ab\xc3\xa9", false },
        { "foo[[:digit:]]+bar", "fobar09\xc3\xa9", false },
        { "x\\w+y|[^[:alnum:]]z", "xyz\xc3\xa9\xe2\x82\xac", false },
        { "a[^\xc4\x89]*b", "ab\xc4\x89\xc3\xa8", false },
        { "ab$", "ab\n", false },
        { "a.c", "ac\n", false },
        // Many states that most bytes keep: more than the pair maps kept.
        { "a[^b]*b|c[^d]*d|e[^f]*f|g[^h]*h|i[^j]*j|k[^l]*l|m[^n]*n|o[^p]*p|q[^r]*r|A[^B]*B|C[^D]*D"
          "|E[^F]*F|G[^H]*H|I[^J]*J|K[^L]*L|M[^N]*N|O[^P]*P|Q[^R]*R|S[^T]*T|U[^V]*V",
          "abcdefghijklmnopqrABCDEFGHIJKLMNOPQRSTUV", false },
    };
    const std::string filler("lmnstuvw ,\0\xff", 12);
    for (const char *locale_name : { "C", "C.UTF-8" }) {
        ScopedLocale locale(locale_name);
        ASSERT_TRUE(locale.ok()) << locale_name;
        for (const Pattern &p : patterns) {
            for (bool sparse_first : { true, false }) {
                Dfa d(p.pattern, SYN_DEFAULT, p.fold);
                const std::string letters = p.letters;
                Lcg next(2024);
                std::string lines;      // the texts as lines, searched apart now and then
                for (int i = 0; i < 1200; i++) {
                    const bool sparse = (i < 600) == sparse_first;
                    std::string text;
                    const unsigned len = next(90);
                    for (unsigned k = 0; k < len; k++) {
                        const bool letter = next(100) < (sparse ? 4u : 60u);
                        text += letter ? letters[next(static_cast<unsigned>(letters.size()))]
                                       : filler[next(static_cast<unsigned>(filler.size()))];
                    }
                    SCOPED_TRACE(std::string(locale_name) + " /" + shown(p.pattern) + "/ on \"" + shown(text) + "\"");
                    const Answer answer = d.search(text);
                    if (answer != Answer::help) {   // word anchors in UTF-8
                        ASSERT_EQ(answer, backtracking_answer(p.pattern, text, SYN_DEFAULT, p.fold));
                    }
                    lines += text + "\n";
                    if (i % 40 == 39) {
                        SCOPED_TRACE("as lines: \"" + shown(lines) + "\"");
                        const Answer apart = d.search(lines, true, 0);
                        if (apart != Answer::help) {
                            ASSERT_EQ(apart, lines_answer(p.pattern, lines, SYN_DEFAULT, p.fold));
                        }
                        lines.clear();
                    }
                }
                EXPECT_LE(d.get()->pair_maps, 16u);
            }
        }
    }
}

// Where a skip looks for the bytes that leave a state together with the
// bytes after them, it still stops at every pair that may lead on and, in
// lines searched apart, at a newline that ends the state's line.  The lines
// are made of filler and pieces of a match.
TEST_F(DfaSearch, SkipsLookingForPairsKeepTheAnswers)
{
    const struct {
        const char *pattern;
        std::vector<std::string> pieces;
        bool fold;
    } patterns[] = {
        { "error", { "e", "er", "err", "erro", "error", "ERROR", "eRr", "rr", "Er", "ee" }, true },
        { "foo[0-9]+bar", { "f", "fo", "foo", "foo1", "foo12b", "bar", "ba", "o", "fof" }, false },
        { "x[^y]*yz|wv", { "x", "y", "yz", "w", "v", "wv", "xy" }, false },
    };
    const std::string filler("lmnstuv ,", 9);
    for (const auto &p : patterns) {
        SCOPED_TRACE(p.pattern);
        Dfa d(p.pattern, SYN_DEFAULT, p.fold);
        Lcg next(77);
        for (int round = 0; round < 400; round++) {
            std::string lines;
            const unsigned count = 1 + next(6);
            for (unsigned i = 0; i < count; i++) {
                const unsigned len = next(120);
                for (unsigned k = 0; k < len; k++) {
                    if (next(100) < 4)
                        lines += p.pieces[next(static_cast<unsigned>(p.pieces.size()))];
                    else
                        lines += filler[next(static_cast<unsigned>(filler.size()))];
                }
                lines += '\n';
            }
            SCOPED_TRACE(testing::Message() << "lines \"" << shown(lines) << "\"");
            ASSERT_EQ(d.search(lines, true, 0), lines_answer(p.pattern, lines, SYN_DEFAULT, p.fold));
            ASSERT_EQ(d.search(lines), backtracking_answer(p.pattern, lines, SYN_DEFAULT, p.fold));
        }
    }
}

// Texts answered one after another, as the fields of records are, get each
// the backtracking matcher's answer (or a request for it), and the byte
// after each is put back.  The texts lie side by side in one buffer, so a
// search that ran past a text's end would see the next one.
TEST_F(DfaSearch, TextsAnsweredInTurnAgreeWithTheBacktrackingMatcher)
{
    const char *patterns[] = { "^[0-9]+$", "^$", "b$", "^a", "x|yz", "(ab|b)+c", "\\<w", "a\nb", "\\`q", "(a)\\1$" };
    const std::vector<std::string> texts = { "123", "", "12a", "ab", "cab", "zzyz", "abbc", "a\nb", "q\nw", "w", "99", "aa" };
    for (const char *pattern : patterns) {
        SCOPED_TRACE(pattern);
        Dfa d(pattern);
        Backtracking re(pattern, SYN_DEFAULT, false);
        std::string buf;
        std::vector<size_t> starts;
        for (const std::string &t : texts) {
            starts.push_back(buf.size());
            buf += t;
            buf += 'x';     // overwritten by the sentinel meanwhile
        }
        for (int round = 0; round < 2; round++) {   // the second with the tables built
            for (size_t i = 0; i < texts.size(); i++) {
                SCOPED_TRACE(texts[i]);
                const int answer = dfa_answer(d.get(), &buf[starts[i]], &buf[starts[i] + texts[i].size()]);
                EXPECT_EQ(buf[starts[i] + texts[i].size()], 'x');
                if (answer != -1) {
                    EXPECT_EQ(answer, re.search(texts[i]) == Answer::yes ? 1 : 0);
                }
            }
        }
    }
}

// The records whose field the DFA may match, handed out a batch at a time
// as the record loop asks for them: each is where a record starts, with
// the newline that ends it; the records passed before it never match, and
// one given as sure does.  Records shorter and longer than the 64 bytes
// looked at in one piece, missing fields and runs of blanks and tabs; the
// back-reference asks for help on every record that may match.
TEST_F(DfaSearch, FieldCandidatesHoldEveryRecordWhoseFieldMatches)
{
    const char *patterns[] = { "^[0-9]+$", "^$", "b$", "x|yz", "(a)\\1$" };
    const std::vector<std::string> words = { "123", "12a", "ab", "aa", "zzyz", "b", "7", "q" + std::string(70, 'x') };
    const std::vector<std::string> separators = { " ", " ", "\t", " \t ", std::string(40, ' ') };
    Lcg next(29);
    for (const char *pattern : patterns) {
        Dfa d(pattern);
        Backtracking re(pattern, SYN_DEFAULT, false);
        for (const long field : { 1L, 2L, 3L, 7L }) {
            SCOPED_TRACE(std::string(pattern) + " in field " + std::to_string(field));
            std::string buf;
            std::vector<size_t> starts;
            std::vector<Answer> answers;
            for (int r = 0; r < 400; r++) {
                starts.push_back(buf.size());
                std::vector<std::string> fields(next(10));
                if (next(5) == 0)
                    buf += separators[next(static_cast<unsigned>(separators.size()))];
                for (size_t i = 0; i < fields.size(); i++) {
                    fields[i] = words[next(static_cast<unsigned>(words.size()))];
                    if (i > 0)
                        buf += separators[next(static_cast<unsigned>(separators.size()))];
                    buf += fields[i];
                }
                buf += '\n';
                answers.push_back(re.search(static_cast<size_t>(field) <= fields.size() ? fields[field - 1] : ""));
            }
            char *const end = &buf[buf.size() - 1];
            size_t record = 0;
            std::vector<FieldCandidate> found;
            for (char *p = buf.data(); p <= end;) {
                found.clear();
                blank_field_candidates(d.get(), field, p, end, found);
                ASSERT_FALSE(found.empty());
                for (const FieldCandidate &c : found) {
                    for (long k = 0; k < c.passed; k++, record++)
                        ASSERT_EQ(answers[record], Answer::no) << "record " << record << " passed over";
                    if (c.end == nullptr) {
                        ASSERT_EQ(c.start, end + 1);
                        ASSERT_EQ(record, starts.size());
                        p = end + 1;
                        break;
                    }
                    ASSERT_LT(record, starts.size());
                    ASSERT_EQ(c.start, &buf[starts[record]]);
                    ASSERT_EQ(c.end, &buf[(record + 1 < starts.size() ? starts[record + 1] : buf.size()) - 1]);
                    if (c.sure) {
                        ASSERT_EQ(answers[record], Answer::yes) << "record " << record;
                    }
                    record++;
                    p = c.end + 1;
                }
            }
            EXPECT_EQ(record, starts.size());
        }
    }
}

// Every line of a long text that matches is among the candidate lines, in
// order, and a line given as sure matches.  The texts are long enough for
// the search in lanes, sparse ones keeping it and dense ones giving it up;
// the many states of the last pattern drop the tables in mid-search.
TEST_F(DfaSearch, CandidateLinesHoldEveryLineThatMatches)
{
    const struct {
        const char *pattern;
        const char *letters;
        unsigned share;         // percent of letters in the sparse texts
    } patterns[] = {
        // Letters that leave the start state too often to skip them.
        { "alpha|bravo|charlie|delta|echo|foxtrot|golf|hotel|india|juliet", "abcdefghij", 60 },
        { "alpha|bravo|charlie|delta|echo|foxtrot|golf|hotel|india|juliet", "abcdefghijlnoprtuvxy", 10 },
        { "foo[0-9]+bar", "fobar09", 10 },
        { "^ab|c$|\\<d", "abcd", 10 },
        { "[a-e]x[a-e]|q", "abcdexq", 10 },
        { "(a|b)*a(a|b){12}c", "ab", 10 },
        // States that may accept only at a line's end.
        { "(alpha|bravo|charlie|delta)[a-j]*$", "abcdefghij", 60 },
        { "[a-j]+$|^x", "abcdefghijx", 60 },
        // In UTF-8, help at characters above 0x7f.
        { "[[:alpha:]]x[[:digit:]]|\\<q", "axq1\xc3\xa9", 60 },
        // Left by nearly every byte: never skipped.
        { "[^ ]x[^ ]y|z", "xyz", 10 },
        { "[^ ](a|b)*a(a|b){11}c", "ab", 95 },
    };
    const std::string filler("lmnstuvw ,\0\xff", 12);
    for (const char *locale_name : { "C", "C.UTF-8" }) {
        ScopedLocale locale(locale_name);
        ASSERT_TRUE(locale.ok()) << locale_name;
        for (const auto &p : patterns) {
            Dfa d(p.pattern);
            Backtracking re(p.pattern, SYN_DEFAULT, false);
            const std::string letters = p.letters;
            Lcg next(99);
            for (int round = 0; round < 12; round++) {
                const unsigned letter_share = round < 8 ? p.share : 70;
                std::string text;
                std::vector<size_t> starts;
                for (int line = 0; line < 700; line++) {
                    starts.push_back(text.size());
                    const unsigned len = next(60);
                    for (unsigned k = 0; k < len; k++)
                        text += next(100) < letter_share ? letters[next(static_cast<unsigned>(letters.size()))]
                                                         : filler[next(static_cast<unsigned>(filler.size()))];
                    if (line < 699)
                        text += '\n';
                }
                std::vector<char> buf(text.begin(), text.end());
                buf.push_back('#');
                char *const begin = buf.data();
                char *const end = begin + text.size();
                std::vector<DfaLine> found;
                for (char *from = begin;;) {
                    std::vector<DfaLine> some;
                    const bool complete = dfa_candidate_lines(d.get(), from, end, some);
                    found.insert(found.end(), some.begin(), some.end());
                    if (complete || some.empty())
                        break;
                    char *nl = static_cast<char *>(memchr(some.back().start, '\n', static_cast<size_t>(end - some.back().start)));
                    if (nl == nullptr)
                        break;
                    from = nl + 1;
                }
                ASSERT_EQ(buf.back(), '#');
                size_t k = 0;
                for (size_t line = 0; line < starts.size(); line++) {
                    const size_t len = (line + 1 < starts.size() ? starts[line + 1] - 1 : text.size()) - starts[line];
                    const bool matches = re.search(text.substr(starts[line], len)) == Answer::yes;
                    const bool listed = k < found.size() && found[k].start == begin + starts[line];
                    SCOPED_TRACE(std::string(locale_name) + " /" + p.pattern + "/ round " + std::to_string(round)
                                 + " line " + std::to_string(line) + ": \"" + shown(text.substr(starts[line], len)) + "\"");
                    ASSERT_TRUE(listed || !matches);
                    if (listed) {
                        ASSERT_TRUE(matches || !found[k].sure);
                        k++;
                    }
                }
                ASSERT_EQ(k, found.size()) << "a candidate that starts no line, or out of order";
            }
        }
    }
}

// Random patterns over a small alphabet, with the operators, anchors and
// classes of the front end's syntaxes, searched in random texts that hold
// newlines, NULs, UTF-8 characters and bytes that are none: the DFA must
// give the backtracking matcher's answer whenever it answers alone.
TEST_F(DfaSearch, RandomPatternsAgreeWithTheBacktrackingMatcher)
{
    Lcg next(77);
    const char *atoms[] = { "a", "b", "c", ".", "[ab]", "[^a]", "[a-c]", "\\w", "\\W", "\\s", "\\<",
                            "\\>", "\\y", "\\B", "^", "$", "\\`", "\\'", " ", "[[:alpha:]]", "[^[:space:]]",
                            "A", "\xc3\xa9", "[\xc3\xa9" "a]", "[^\xc3\xa9]", "[[:upper:]]", "\xc3\x89", "[^[:alpha:]]", "(a|)",
                            "[.]", "[a-]", "\\.", "\\(", "[[:digit:]]", "1", "\xa9", "\xc3", "[\xa9" "b]" };
    const char *repeats[] = { "", "", "", "*", "+", "?", "{2}", "{1,3}", "{0,2}" };
    std::function<std::string(int)> pattern = [&](int depth) -> std::string {
        std::string out;
        const unsigned pieces = 1 + next(3);
        for (unsigned i = 0; i < pieces; i++) {
            std::string piece;
            if (depth < 2 && next(4) == 0) {
                piece = "(";
                piece += pattern(depth + 1);
                piece += ')';
            } else
                piece = atoms[next(sizeof atoms / sizeof atoms[0])];
            out += piece + repeats[next(sizeof repeats / sizeof repeats[0])];
        }
        if (depth < 2 && next(4) == 0)
            out += "|" + pattern(depth + 1);
        return out;
    };
    const std::string text_bytes("abcA1 \n\xc3\xa9\xc3\x89\xff\0.(", 15);
    const struct {
        reg_syntax_t syntax;
        bool fold;
    } modes[] = { { SYN_DEFAULT, false }, { SYN_DEFAULT, true }, { SYN_POSIX, false }, { SYN_TRAD_INTERVALS, false } };
    for (const char *locale_name : { "C", "C.UTF-8" }) {
        ScopedLocale locale(locale_name);
        ASSERT_TRUE(locale.ok()) << locale_name;
        for (const auto &mode : modes) {
            for (int i = 0; i < 150; i++) {
                const std::string re = pattern(0);
                if (!backtracking_compiles(re, mode.syntax))
                    continue;
                Dfa d(re, mode.syntax, mode.fold);
                for (int k = 0; k < 25; k++) {
                    std::string text;
                    const unsigned len = next(16);
                    for (unsigned j = 0; j < len; j++)
                        text += text_bytes[next(static_cast<unsigned>(text_bytes.size()))];
                    const Answer apart = d.search(text, true, 0);
                    if (apart != Answer::help) {
                        ASSERT_EQ(apart, lines_answer(re, text, mode.syntax, mode.fold))
                            << locale_name << " /" << shown(re) << "/ on the lines \"" << shown(text)
                            << "\" syntax " << mode.syntax << (mode.fold ? " folding case" : "");
                    }
                    const Answer answer = d.search(text);
                    if (answer == Answer::help)
                        continue;
                    ASSERT_EQ(answer, backtracking_answer(re, text, mode.syntax, mode.fold))
                        << locale_name << " /" << shown(re) << "/ on \"" << shown(text) << "\" syntax "
                        << mode.syntax << (mode.fold ? " folding case" : "");
                }
            }
        }
    }
}

// A newline that a character step takes (in a multibyte search) is counted,
// and the next line is decoded before the search goes on.
TEST_F(DfaSearch, NewlinesTakenByCharacterStepsAreCounted)
{
    ScopedLocale locale("C.UTF-8");
    ASSERT_TRUE(locale.ok());
    Dfa alpha("[[:alpha:]]q");
    size_t newlines = 0;
    EXPECT_EQ(alpha.search("a\nb\n\xc3\xa9\nc", false, 1, &newlines), Answer::no);
    EXPECT_EQ(newlines, 3u);
    EXPECT_EQ(alpha.search("a\nb\n\xc3\xa9q", false), Answer::yes);
    // A state that may accept before the newline and goes on past it (the
    // search once looped for ever there).
    const std::string either = "\\'?[[:alpha:]]|a+\\'";
    Dfa d(either);
    for (const std::string text : { "a\n ", "a\n a", "\n \n" }) {
        const Answer expected = backtracking_answer(either, text, SYN_DEFAULT, false);
        EXPECT_EQ(d.search(text, false), expected) << shown(text);
        const Answer helped = d.search(text);
        EXPECT_TRUE(helped == expected || helped == Answer::help) << shown(text);
    }
}

// Without help, a bracket that matches whole characters is tried only where
// a character of the text begins, never on its continuation bytes.
TEST_F(DfaSearch, WholeCharactersBeginWhereTheTextsCharactersBegin)
{
    ScopedLocale locale("C.UTF-8");
    ASSERT_TRUE(locale.ok());
    const std::string pattern = "\xc3\x89|[^\xc3\xa9]b";
    Dfa d(pattern);
    for (const std::string text : { "\xc3\xa9" "b", "\xc3\x89", "xb", "\xc3\xa9\xc3\x80" "b" })
        EXPECT_EQ(d.search(text, false), backtracking_answer(pattern, text, SYN_DEFAULT, false)) << shown(text);
}

TEST_F(DfaSearch, BufferAnchorsAskForHelpPastANewline)
{
    Dfa d("\\`a");
    EXPECT_EQ(d.search("a\nb"), Answer::yes);
    EXPECT_EQ(d.search("b\na"), Answer::help);
}

TEST_F(DfaSearch, MultibyteBracketsWithoutHelp)
{
    // Asked for no help, the DFA matches whole characters itself.
    ScopedLocale locale("C.UTF-8");
    ASSERT_TRUE(locale.ok());
    Dfa alpha("x[[:alpha:]]y");
    EXPECT_EQ(alpha.search("x\xc3\xa9y", true), Answer::help);
    EXPECT_EQ(alpha.search("x\xc3\xa9y", false), Answer::yes);
    EXPECT_EQ(alpha.search("x1y", false), Answer::no);
    Dfa negated("[^a]");
    EXPECT_EQ(negated.search("a", false), Answer::no);
    EXPECT_EQ(negated.search("a\xe4\xb8\xad", false), Answer::yes);
    Dfa range("[\xc3\xa0-\xc3\xbf]z");
    EXPECT_EQ(range.search("\xc3\xa9z", false), Answer::yes);
    EXPECT_EQ(range.search("ez", false), Answer::no);
}

// The positions that follow positions, summed over the pattern.
uint64_t follow_members(const DfaMatcher *d)
{
    uint64_t sum = 0;
    for (uint64_t i = 0; i < d->token_count; i++)
        sum += d->follows[i].count;
    return sum;
}

TEST_F(DfaSearch, BytesThatAreNoCharacterRepeatLikeCharacters)
{
    // A byte that is no character hands the search to the backtracking
    // matcher; under a count it costs what a character does, not the square
    // of the count.
    ScopedLocale locale("C.UTF-8");
    ASSERT_TRUE(locale.ok());
    Dfa letters("xa{3000}");
    Dfa bytes("x\200{3000}");
    EXPECT_LE(follow_members(bytes.get()), 2 * follow_members(letters.get()));
    EXPECT_EQ(bytes.search("yz"), Answer::no);
    EXPECT_EQ(bytes.search("yx\200"), Answer::help);
    // Where the byte may be missing, the rest still follows.
    for (const std::string pattern : { "a\200{0,2}b", "(\200b?){2}c", "(a|\200){2}c" }) {
        Dfa d(pattern);
        for (const std::string text : { "ab", "ac", "aac", "a\200\200b", "bc", "xyz" }) {
            const Answer expected = backtracking_answer(pattern, text, SYN_DEFAULT, false);
            const Answer got = d.search(text);
            EXPECT_TRUE(got == expected || got == Answer::help) << pattern << " " << shown(text);
            if (expected == Answer::yes) {
                EXPECT_NE(got, Answer::no) << pattern << " " << shown(text);
            }
        }
    }
}

} // namespace
