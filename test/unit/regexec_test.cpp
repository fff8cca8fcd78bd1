// Unit tests of the backtracking matcher's search: a table of patterns,
// syntax modes and subjects with the whole-match and group spans expected
// (leftmost-longest, and the group choices the register walk makes), in the
// C and C.UTF-8 locales; then the entry points' edges, case folding, and
// patterns whose state would grow without bound.
#include "regex_internal.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The front end's three syntax sets.
constexpr reg_syntax_t SYNTAX_DEFAULT = RE_BACKSLASH_ESCAPE_IN_LISTS | RE_CHAR_CLASSES
    | RE_CONTEXT_INDEP_ANCHORS | RE_DOT_NEWLINE | RE_INTERVALS | RE_NO_BK_BRACES | RE_NO_BK_PARENS
    | RE_NO_BK_VBAR | RE_NO_EMPTY_RANGES | RE_UNMATCHED_RIGHT_PAREN_ORD | RE_INVALID_INTERVAL_ORD;
constexpr reg_syntax_t SYNTAX_POSIX = SYNTAX_DEFAULT | RE_CONTEXT_INDEP_OPS | RE_CONTEXT_INVALID_OPS
    | RE_DOT_NOT_NULL | RE_NO_QEL_OPS;
constexpr reg_syntax_t SYNTAX_TRADITIONAL = RE_BACKSLASH_ESCAPE_IN_LISTS | RE_CHAR_CLASSES
    | RE_CONTEXT_INDEP_ANCHORS | RE_DOT_NEWLINE | RE_DOT_NOT_NULL | RE_NO_BK_PARENS | RE_NO_BK_REFS
    | RE_NO_BK_VBAR | RE_NO_EMPTY_RANGES | RE_UNMATCHED_RIGHT_PAREN_ORD | RE_NO_QEL_OPS;
static_assert(SYNTAX_DEFAULT == 0x23b24d && SYNTAX_POSIX == 0x2bb2fd && SYNTAX_TRADITIONAL == 0xbe0cd);

struct Span {
    int32_t so;
    int32_t eo;
    bool operator==(const Span &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Span &s) { return os << '[' << s.so << ',' << s.eo << ')'; }

// Switches the locale for one test and back to C afterwards.
class LocaleScope {
public:
    explicit LocaleScope(const char *name) : ok_(std::setlocale(LC_ALL, name) != nullptr) {}
    ~LocaleScope() { std::setlocale(LC_ALL, "C"); }
    LocaleScope(const LocaleScope &) = delete;
    LocaleScope &operator=(const LocaleScope &) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};

// A pattern compiled as the front end compiles it, searched as it searches.
class Pattern {
public:
    // fold: ignore case the way the front end does: RE_ICASE in a multibyte
    // locale, a lower-casing translation table in a single-byte one.
    Pattern(const std::string &text, reg_syntax_t syntax, bool fold = false)
    {
        buf_.fastmap = static_cast<char *>(std::malloc(256));
        if (fold && MB_CUR_MAX > 1) {
            syntax |= RE_ICASE;
        } else if (fold) {
            buf_.translate = static_cast<unsigned char *>(std::malloc(256));
            for (int b = 0; b < 256; b++)
                buf_.translate[b] = static_cast<unsigned char>(std::tolower(b));
        }
        re_set_syntax(syntax);
        const char *msg = re_compile_pattern(text.data(), text.size(), &buf_);
        error_ = msg != nullptr ? msg : "";
        buf_.newline_anchor = 0;
    }
    ~Pattern()
    {
        regfree(&buf_);
        std::free(regs_.start);
        std::free(regs_.end);
    }
    Pattern(const Pattern &) = delete;
    Pattern &operator=(const Pattern &) = delete;

    const std::string &error() const { return error_; }
    regex_t &buffer() { return buf_; }
    match_registers &regs() { return regs_; }

    // Searches subject from start to its end, with registers or without.
    int search(const std::string &subject, int32_t start = 0, bool with_regs = true)
    {
        int32_t length = static_cast<int32_t>(subject.size());
        return re_search(&buf_, subject.data(), length, start, length - start,
                         with_regs ? &regs_ : nullptr);
    }
    // The whole match and the groups after a search with registers.
    std::vector<Span> spans() const
    {
        std::vector<Span> out;
        for (uint64_t i = 0; i <= buf_.re_nsub && i < regs_.num_regs; i++)
            out.push_back({regs_.start[i], regs_.end[i]});
        return out;
    }

private:
    regex_t buf_{};
    match_registers regs_{};
    std::string error_;
};

// One row of the table: the spans expected (none: no match).
struct Case {
    std::string pattern;
    reg_syntax_t syntax;
    std::string subject;
    std::vector<Span> expected;
    bool fold = false;
};

constexpr reg_syntax_t D = SYNTAX_DEFAULT;
constexpr reg_syntax_t P = SYNTAX_POSIX;
constexpr reg_syntax_t T = SYNTAX_TRADITIONAL;
const std::vector<Span> NONE;

void run_table(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE("pattern /" + c.pattern + "/ subject \"" + c.subject + "\"");
        Pattern pat(c.pattern, c.syntax, c.fold);
        ASSERT_EQ(pat.error(), "");
        int expected_start = c.expected.empty() ? -1 : c.expected[0].so;
        EXPECT_EQ(pat.search(c.subject), expected_start);
        if (!c.expected.empty()) {
            EXPECT_EQ(pat.spans(), c.expected);
            // One pair more than computed, kept unset.
            uint64_t extra = pat.buffer().re_nsub + 1;
            EXPECT_EQ(pat.regs().num_regs, extra + 1);
            if (pat.regs().num_regs == extra + 1) {
                EXPECT_EQ(pat.regs().start[extra], -1);
                EXPECT_EQ(pat.regs().end[extra], -1);
            }
        }
        // Without registers the search still finds the same start.
        EXPECT_EQ(pat.search(c.subject, 0, false), expected_start);
        // For the whole match only: the same pair 0, every group unset.
        const int32_t length = static_cast<int32_t>(c.subject.size());
        EXPECT_EQ(re_search_whole(&pat.buffer(), c.subject.data(), length, 0, length, &pat.regs()), expected_start);
        if (!c.expected.empty()) {
            std::vector<Span> whole(c.expected.size(), Span{ -1, -1 });
            whole[0] = c.expected[0];
            EXPECT_EQ(pat.spans(), whole);
        }
    }
}

std::string bytes(const char *text, size_t n) { return std::string(text, n); }

// Cases whose subjects are ASCII: the same answers in every locale.
const std::vector<Case> &ascii_cases()
{
    static const std::vector<Case> cases = {
        // Leftmost wins over longer further right; longest at the leftmost start.
        {"abc", D, "xabcy", {{1, 4}}},
        {"a|ab", D, "abc", {{0, 2}}},
        {"a*", D, "baaa", {{0, 0}}},
        {"a+", D, "baaa", {{1, 4}}},
        {"", D, "abc", {{0, 0}}},
        {"x*", D, "", {{0, 0}}},
        {"b", D, "", NONE},
        {"ab|cd", D, "xcd", {{1, 3}}},
        {bytes("a\0b", 3), D, bytes("xa\0b", 4), {{1, 4}}},
        // Groups: the earlier alternative wins when both reach the end; only
        // the alternatives that reach the chosen end are considered.
        {"(a|ab)(c|bcd)", D, "abcd", {{0, 4}, {0, 1}, {1, 4}}},
        {"(ab|a)(bc|c)?", D, "abc", {{0, 3}, {0, 2}, {2, 3}}},
        {"(a*)(b*)", D, "aabbb", {{0, 5}, {0, 2}, {2, 5}}},
        {"(a)|b", D, "b", {{0, 1}, {-1, -1}}},
        {"((a))", D, "a", {{0, 1}, {0, 1}, {0, 1}}},
        // A repeated group reports its last pass that consumed text.
        {"(a|b)*c", D, "abac", {{0, 4}, {2, 3}}},
        {"(a*)+", D, "aab", {{0, 2}, {0, 2}}},
        {"(a*)*", D, "b", {{0, 0}, {0, 0}}},
        {"(ab){2}", D, "abababx", {{0, 4}, {2, 4}}},
        {"(a|b){2,3}c", D, "ababc", {{1, 5}, {3, 4}}},
        // Anchors hold only at the ends of the text.
        {"^b", D, "ab", NONE},
        {"b$", D, "ab", {{1, 2}}},
        {"a$", D, "ab", NONE},
        {"$", D, "abc", {{3, 3}}},
        {"^", D, "abc", {{0, 0}}},
        {"^$", D, "", {{0, 0}}},
        {"a$", D, "a\nb", NONE},
        {"^b", D, "a\nb", NONE},
        // ... but a newline of the pattern is a line end and start for the
        // anchors next to it, with or without a group around them.
        {"a$\nb", D, "a\nb", {{0, 3}}},
        {"(a$)\nb", D, "a\nb", {{0, 3}, {0, 1}}},
        {"(a|x)$\nb", D, "a\nb", {{0, 3}, {0, 1}}},
        {"a\n^b", D, "a\nb", {{0, 3}}},
        {"(a\n)^b", D, "a\nb", {{0, 3}, {0, 2}}},
        // Intervals.
        {"a{2,4}", D, "aaaaa", {{0, 4}}},
        {"a{3}", D, "aa", NONE},
        {"a{,3}", D, "aaaa", {{0, 3}}},
        {"xa{0}b", D, "xab", NONE},
        {"xa{0}b", D, "zxb", {{1, 3}}},
        {"a{1,99999}", D, "aa{1,99999}", {{1, 11}}},
        {"a{x}", D, "a{x}", {{0, 4}}},
        {"a{2}", T, "aa{2}", {{1, 5}}},
        // Bracket expressions and classes.
        {"[[:digit:]]+", D, "ab123c", {{2, 5}}},
        {"[^[:alpha:]]", D, "ab1", {{2, 3}}},
        {"[[:upper:][:space:]]+", D, "ab C D", {{2, 6}}},
        {"[]a]+", D, "x]a]", {{1, 4}}},
        {"[^]a]", D, "]ab", {{2, 3}}},
        {"[a-]", D, "-", {{0, 1}}},
        // Word and buffer operators; in POSIX and traditional modes they are
        // plain characters.
        {"\\w+", D, "  foo_1 ", {{2, 7}}},
        {"\\W", D, "ab c", {{2, 3}}},
        {"\\s+", D, "a \t b", {{1, 4}}},
        {"\\S+", D, "  ab ", {{2, 4}}},
        {"\\<foo\\>", D, "afoo foo", {{5, 8}}},
        {"\\bx", D, "ax x", {{3, 4}}},
        {"\\Bx", D, "ax x", {{1, 2}}},
        {"\\`a", D, "ba", NONE},
        {"a\\'", D, "ab a", {{3, 4}}},
        {"\\<a", T, "x<a", {{1, 3}}},
        {"\\<a", P, "x<a", {{1, 3}}},
        // The period takes newline always and NUL except in POSIX and
        // traditional modes.
        {"a.b", D, "a\nb", {{0, 3}}},
        {"a.b", D, bytes("a\0b", 3), {{0, 3}}},
        {"a.b", P, bytes("a\0b", 3), NONE},
        {"a.b", T, bytes("a\0b", 3), NONE},
        {"a.b", P, "a\nb", {{0, 3}}},
        // Back-references.
        {"(a*)b\\1", D, "aabaa", {{0, 5}, {0, 2}}},
        {"(a|b)\\1", D, "ab", NONE},
        {"(a|b)\\1", D, "abb", {{1, 3}, {1, 2}}},
        {"(a*)\\1", D, "aaa", {{0, 2}, {0, 1}}},
        {"(a*)\\1b", D, "aaab", {{1, 4}, {1, 2}}},
        {"()\\1", D, "x", {{0, 0}, {0, 0}}},
        {"(a*)\\1", D, "b", {{0, 0}, {0, 0}}},
        {"(.)(.)\\2\\1", D, "xabbay", {{1, 5}, {1, 2}, {2, 3}}},
        {"(a)\\1*", D, "aaaab", {{0, 4}, {0, 1}}},
        {"(a|ab)\\1c", D, "ababc", {{0, 5}, {0, 2}}},
        {"(.+)\\1", D, "abcabcx", {{0, 6}, {0, 3}}},
        {"(x+)\\1+y", D, "xxxxy", {{0, 5}, {0, 2}}},
        {"((a)|b)\\2", D, "aa", {{0, 2}, {0, 1}, {0, 1}}},
        {"(a)\\1", P, "aa", {{0, 2}, {0, 1}}},
        {"(a)\\1", T, "a1", {{0, 2}, {0, 1}}},
    };
    return cases;
}

TEST(RegexSearch, TableInTheCLocale)
{
    run_table(ascii_cases());
}

TEST(RegexSearch, TableInUtf8)
{
    LocaleScope locale("C.UTF-8");
    if (!locale.ok())
        GTEST_SKIP() << "C.UTF-8 is not installed";
    run_table(ascii_cases());
}

TEST(RegexSearch, SingleByteLocale)
{
    run_table({
        // Every byte is a character.
        {".", D, "\xe9", {{0, 1}}},
        {"[^a]", D, "\xe9", {{0, 1}}},
        {"\xe9+", D, "a\xe9\xe9" "b", {{1, 3}}},
        {"x.y", D, "x\xc3\xa9y", NONE},
        {"x..y", D, "x\xc3\xa9y", {{0, 4}, }},
        // Folding through the translation table, also for back-references.
        {"ABC", D, "xAbCx", {{1, 4}}, true},
        {"[A-C]+", D, "xaBcD", {{1, 4}}, true},
        {"(A)\\1", D, "aA", {{0, 2}, {0, 1}}, true},
        {"ABC", D, "xAbCx", NONE},
    });
}

TEST(RegexSearch, MultibyteCharacters)
{
    LocaleScope locale("C.UTF-8");
    if (!locale.ok())
        GTEST_SKIP() << "C.UTF-8 is not installed";
    run_table({
        // Positions are byte offsets; characters are consumed whole.
        {"x.y", D, "x\xc3\xa9y", {{0, 4}}},
        {"a.b", D, "a\xe2\x82\xac" "b", {{0, 5}}},
        {"(.)\\1", D, "a\xc3\xa9\xc3\xa9", {{1, 5}, {1, 3}}},
        {"(\xc3\xa9+)(x)", D, "a\xc3\xa9\xc3\xa9x", {{1, 6}, {1, 5}, {5, 6}}},
        {"(\xc3\xa9|e)x", D, "\xc3\xa9x", {{0, 3}, {0, 2}}},
        {"[[:alpha:]]+", D, "12h\xc3\xa9llo3", {{2, 8}}},
        {"\\<\xc3\xa9", D, "a\xc3\xa9 \xc3\xa9", {{4, 6}}},
        // A negated set consumes a whole character it does not hold, and no
        // match starts inside a character.
        {"[^\xc3\xa9]", D, "\xc3\xa9", NONE},
        {"[^\xc3\xa9]+", D, "a\xc3\xa9" "b", {{0, 1}}},
        {"[^x]", D, "\xc3\xa9", {{0, 2}}},
        // Invalid and truncated sequences are single bytes whose wide value
        // is the byte: a bracket may take them, the period never does, and
        // overlong forms are no characters.
        {"[^a]", D, "\xe9", {{0, 1}}},
        {"[\xc3\xa0-\xc3\xbf]", D, "x\xe9", {{1, 2}}},
        {".", D, "\xe9", NONE},
        {"a.b", D, "a\xe0\x80\x80" "b", NONE},
        {"a.b", D, "a\xc0\x80" "b", NONE},
        {"a..", D, "a\xe2\x82", NONE},
        {"\xc3\xa9", D, "\xc3", NONE},
        {"\xe9", D, "a\xe9", {{1, 2}}},
        // A truncated character at the end is single bytes: its last byte
        // is not read as the end of some other character.
        {"[^a][\xe2\x82\x80-\xe2\x82\x89]", D, "x\xe2\x82", NONE},
        {"[^a][\xe2\x82\x80-\xe2\x82\x89]", D, "x\xe2\x82\x82", {{0, 4}}},
    });
}

TEST(RegexSearch, CaseFoldingInUtf8)
{
    LocaleScope locale("C.UTF-8");
    if (!locale.ok())
        GTEST_SKIP() << "C.UTF-8 is not installed";
    if (towupper(L'\u0131') != L'I' || towupper(L'\u0250') != L'\u2c6f')
        GTEST_SKIP() << "locale without full case mappings";
    run_table({
        {"abc", D, "xABC", {{1, 4}}, true},
        {"\xc3\xa9", D, "\xc3\x89", {{0, 2}}, true},
        {"(a)\\1", D, "aA", {{0, 2}, {0, 1}}, true},
        // Upper-casing changes the byte length of dotless i (shorter) and of
        // turned a (longer): the positions reported are still raw offsets.
        {"x", D, "\xc4\xb1x", {{2, 3}}, true},
        {"i", D, "a\xc4\xb1", {{1, 3}}, true},
        {"b", D, "\xc4\xb1" "a\xc4\xb1" "ab", {{6, 7}}, true},
        {"(\xc9\x90+)(b)", D, "x\xc9\x90\xc9\x90" "B", {{1, 6}, {1, 5}, {5, 6}}, true},
        {"b", D, "\xc9\x90\xc9\x90\xc9\x90x" "b", {{7, 8}}, true},
        {"[^a][\xe2\x82\x80-\xe2\x82\x89]", D, "x\xe2\x82", NONE, true},
        {"[^a][\xe2\x82\x80-\xe2\x82\x89]", D, "x\xe2\x82\x82", {{0, 4}}, true},
    });
}

// ---------------------------------------------------------------------------
// Random patterns against an exhaustive matcher: on short texts the matcher
// must find the leftmost start and, there, the longest end.

// A pattern tree over the characters a, b, space (and é in UTF-8).
struct Rx {
    enum Kind { Letter, Any, NotA, Alpha, Cat, Alt, Star, Plus, Opt, Twice, Group, Backref,
                LineStart, LineEnd, WordStart, WordEnd, Boundary, NotBoundary };
    Rx(Kind k, std::string l = {}) : kind(k), letter(std::move(l)) {}
    Kind kind;
    std::string letter;
    std::vector<Rx> kids;
    int group = 0;   // Group: its number; Backref: the group it names
};

class RxBuilder {
public:
    RxBuilder(unsigned seed, bool wide) : seed_(seed), wide_(wide) {}
    unsigned next(unsigned n)
    {
        seed_ = seed_ * 1103515245u + 12345u;
        return (seed_ >> 16) % n;
    }
    std::string letter()
    {
        if (wide_ && next(4) == 0)
            return "\xc3\xa9";
        return next(6) == 0 ? " " : next(2) ? "a" : "b";
    }

    Rx atom(int depth)
    {
        static const Rx::Kind anchors[] = {Rx::LineStart, Rx::LineEnd, Rx::WordStart,
                                           Rx::WordEnd, Rx::Boundary, Rx::NotBoundary};
        switch (next(depth < 2 ? 8 : 6)) {
        case 0: return {Rx::Any};
        case 1: return {Rx::NotA};
        case 2: return {Rx::Alpha};
        case 3:
        case 4: return {Rx::Letter, letter()};
        case 5: return next(3) == 0 && copies_ == 0 ? Rx(anchors[next(6)]) : Rx(Rx::Letter, letter());
        default: return group(depth + 1);
        }
    }
    Rx group(int depth)
    {
        Rx g{Rx::Group};
        g.group = ++groups_;
        g.kids.push_back(regex(depth));
        return g;
    }
    Rx piece(int depth)
    {
        static const Rx::Kind ops[] = {Rx::Star, Rx::Plus, Rx::Opt, Rx::Twice};
        unsigned op = next(8);
        // The body of + and of an interval is copied by the compiler; no
        // anchor goes there (see AnchorsInCopiedRepetitions).
        bool copied = op == 1 || op == 3;
        copies_ += copied;
        Rx a = atom(depth);
        copies_ -= copied;
        // After an anchor a repetition operator is a plain character.
        if (op >= 4 || a.kind >= Rx::LineStart)
            return a;
        Rx r{ops[op]};
        r.kids.push_back(a);
        return r;
    }
    Rx branch(int depth)
    {
        Rx cat{Rx::Cat};
        for (unsigned i = 0, n = 1 + next(3); i < n; i++)
            cat.kids.push_back(piece(depth));
        return cat;
    }
    Rx pattern()
    {
        groups_ = 0;
        return regex(0);
    }
    Rx regex(int depth)
    {
        Rx alt{Rx::Alt};
        for (unsigned i = 0, n = next(3) == 0 ? 2 : 1; i < n; i++)
            alt.kids.push_back(branch(depth));
        return alt;
    }
    // ( G ) Y \1 Z, with no group in Y and Z: \1 names G.
    Rx with_backref()
    {
        groups_ = 0;
        Rx cat{Rx::Cat};
        cat.kids.push_back(group(1));
        for (unsigned i = 0, n = next(2); i < n; i++)
            cat.kids.push_back(plain_piece());
        Rx ref{Rx::Backref};
        ref.group = 1;
        if (next(3) == 0) {
            Rx star{Rx::Star};
            star.kids.push_back(ref);
            cat.kids.push_back(star);
        } else {
            cat.kids.push_back(ref);
        }
        for (unsigned i = 0, n = next(2); i < n; i++)
            cat.kids.push_back(plain_piece());
        return cat;
    }
    std::string text(unsigned max_chars, std::vector<size_t> *starts)
    {
        std::string t;
        for (unsigned i = 0, n = next(max_chars + 1); i < n; i++) {
            starts->push_back(t.size());
            t += letter();
        }
        starts->push_back(t.size());
        return t;
    }

private:
    Rx plain_piece()
    {
        Rx a = next(3) == 0 ? Rx(Rx::Any) : Rx(Rx::Letter, letter());
        if (next(2))
            return a;
        Rx r{Rx::Star};
        r.kids.push_back(a);
        return r;
    }
    unsigned seed_;
    bool wide_;
    int groups_ = 0;
    int copies_ = 0;   // inside the body of a repetition that is copied
};

std::string print(const Rx &r)
{
    std::string out;
    switch (r.kind) {
    case Rx::Letter: return r.letter;
    case Rx::Any: return ".";
    case Rx::NotA: return "[^a]";
    case Rx::Alpha: return "[[:alpha:]]";
    case Rx::Cat:
        for (const Rx &k : r.kids)
            out += print(k);
        return out;
    case Rx::Alt:
        for (size_t i = 0; i < r.kids.size(); i++)
            out += (i ? "|" : "") + print(r.kids[i]);
        return out;
    case Rx::Star: return print(r.kids[0]) + "*";
    case Rx::Plus: return print(r.kids[0]) + "+";
    case Rx::Opt: return print(r.kids[0]) + "?";
    case Rx::Twice: return print(r.kids[0]) + "{1,2}";
    case Rx::Group: return "(" + print(r.kids[0]) + ")";
    case Rx::Backref: return "\\" + std::to_string(r.group);
    case Rx::LineStart: return "^";
    case Rx::LineEnd: return "$";
    case Rx::WordStart: return "\\<";
    case Rx::WordEnd: return "\\>";
    case Rx::Boundary: return "\\b";
    case Rx::NotBoundary: return "\\B";
    }
    return out;
}

// Exhaustive matching over the characters of a text: the set of positions
// where a match of a subpattern from a given position can end.
class Exhaustive {
public:
    explicit Exhaustive(const std::vector<std::string> &chars) : chars_(chars) {}

    // Whether r matches chars [from, to) exactly.  A pattern with a
    // back-reference is ( G ) Y \1 Z: every end of G fixes the group's text;
    // when want_group is given, only that span of it counts.
    bool matches(const Rx &r, size_t from, size_t to, const Span *want_group = nullptr)
    {
        if (!(r.kind == Rx::Cat && r.kids[0].kind == Rx::Group && r.kids[0].group == 1))
            return (ends(r, from) >> to) & 1;
        Ends group_ends = ends(r.kids[0], from);
        for (size_t b = from; b <= chars_.size(); b++) {
            if (!((group_ends >> b) & 1))
                continue;
            group_ = {int32_t(from), int32_t(b)};
            if (want_group != nullptr && !(offsets(group_) == *want_group))
                continue;
            Ends reach = Ends(1) << b;
            for (size_t k = 1; k < r.kids.size(); k++)
                reach = step(r.kids[k], reach);
            if ((reach >> to) & 1)
                return true;
        }
        return false;
    }

    // Character positions as byte offsets.
    std::vector<size_t> starts;
    Span offsets(Span chars) const
    {
        return {int32_t(starts[size_t(chars.so)]), int32_t(starts[size_t(chars.eo)])};
    }

private:
    using Ends = uint32_t;

    // The ends reached by r from every position in from.
    Ends step(const Rx &r, Ends from)
    {
        Ends out = 0;
        for (size_t i = 0; i <= chars_.size(); i++)
            if ((from >> i) & 1)
                out |= ends(r, i);
        return out;
    }
    Ends one_char_if(size_t i, bool ok) const { return i < chars_.size() && ok ? Ends(1) << (i + 1) : 0; }
    bool word_at(size_t i) const { return i < chars_.size() && chars_[i] != " "; }
    Ends here_if(size_t i, bool ok) const { return ok ? Ends(1) << i : 0; }

    Ends ends(const Rx &r, size_t i)
    {
        switch (r.kind) {
        case Rx::Letter: return one_char_if(i, i < chars_.size() && chars_[i] == r.letter);
        case Rx::Any: return one_char_if(i, true);
        case Rx::Alpha: return one_char_if(i, i < chars_.size() && chars_[i] != " ");
        case Rx::NotA: return one_char_if(i, i < chars_.size() && chars_[i] != "a");
        case Rx::LineStart: return here_if(i, i == 0);
        case Rx::LineEnd: return here_if(i, i == chars_.size());
        case Rx::WordStart: return here_if(i, !(i > 0 && word_at(i - 1)) && word_at(i));
        case Rx::WordEnd: return here_if(i, i > 0 && word_at(i - 1) && !word_at(i));
        case Rx::Boundary: return here_if(i, (i > 0 && word_at(i - 1)) != word_at(i));
        case Rx::NotBoundary: return here_if(i, (i > 0 && word_at(i - 1)) == word_at(i));
        case Rx::Cat: {
            Ends reach = Ends(1) << i;
            for (const Rx &k : r.kids)
                reach = step(k, reach);
            return reach;
        }
        case Rx::Alt: {
            Ends out = 0;
            for (const Rx &k : r.kids)
                out |= ends(k, i);
            return out;
        }
        case Rx::Group: return ends(r.kids[0], i);
        case Rx::Opt: return (Ends(1) << i) | ends(r.kids[0], i);
        case Rx::Twice: {
            Ends once = ends(r.kids[0], i);
            return once | step(r.kids[0], once);
        }
        case Rx::Plus:
        case Rx::Star: {
            Ends reach = r.kind == Rx::Star ? Ends(1) << i : ends(r.kids[0], i);
            for (;;) {
                Ends more = reach | step(r.kids[0], reach);
                if (more == reach)
                    return reach;
                reach = more;
            }
        }
        case Rx::Backref: {
            size_t len = size_t(group_.eo - group_.so);
            if (i + len > chars_.size())
                return 0;
            for (size_t k = 0; k < len; k++)
                if (chars_[i + k] != chars_[size_t(group_.so) + k])
                    return 0;
            return Ends(1) << (i + len);
        }
        }
        return 0;
    }

    const std::vector<std::string> &chars_;
    Span group_{-1, -1};
};

void compare_with_exhaustive(bool wide, bool backrefs, unsigned seed, int patterns)
{
    RxBuilder build(seed, wide);
    for (int p = 0; p < patterns; p++) {
        Rx rx = backrefs ? build.with_backref() : build.pattern();
        std::string text_of_pattern = print(rx);
        Pattern pat(text_of_pattern, D);
        ASSERT_EQ(pat.error(), "") << text_of_pattern;
        for (int t = 0; t < 6; t++) {
            std::vector<size_t> starts;
            std::string subject = build.text(8, &starts);
            std::vector<std::string> chars;
            for (size_t i = 0; i + 1 < starts.size(); i++)
                chars.push_back(subject.substr(starts[i], starts[i + 1] - starts[i]));
            Exhaustive oracle(chars);
            oracle.starts = starts;
            Span expected{-1, -1};
            for (size_t from = 0; from <= chars.size() && expected.so < 0; from++)
                for (size_t to = chars.size() + 1; to-- > from;)
                    if (oracle.matches(rx, from, to)) {
                        expected = oracle.offsets({int32_t(from), int32_t(to)});
                        break;
                    }
            SCOPED_TRACE("pattern /" + text_of_pattern + "/ subject \"" + subject + "\"");
            int found = pat.search(subject);
            ASSERT_EQ(found, expected.so);
            if (found < 0)
                continue;
            ASSERT_EQ(pat.spans()[0], expected);
            if (!backrefs)
                continue;
            // Group 1 is a span that some match of the whole can give it.
            Span group = pat.spans()[1];
            auto char_at = [&](int32_t byte) {
                return int32_t(std::find(starts.begin(), starts.end(), size_t(byte)) - starts.begin());
            };
            EXPECT_TRUE(oracle.matches(rx, size_t(char_at(expected.so)), size_t(char_at(expected.eo)), &group))
                << "group 1 reported as " << group;
        }
    }
}

TEST(RegexSearch, AgreesWithExhaustiveMatching)
{
    compare_with_exhaustive(false, false, 1, 500);
    compare_with_exhaustive(false, true, 2, 500);
}

TEST(RegexSearch, AgreesWithExhaustiveMatchingInUtf8)
{
    LocaleScope locale("C.UTF-8");
    if (!locale.ok())
        GTEST_SKIP() << "C.UTF-8 is not installed";
    compare_with_exhaustive(true, false, 3, 500);
    compare_with_exhaustive(true, true, 4, 500);
}

// A group repeated by + keeps its optional mark in the copies the compiler
// makes, so its last pass is the one reported, not an empty one.
TEST(RegexSearch, OptionalGroupsInCopiedRepetitions)
{
    run_table({
        {"((b?|a)*)+", D, "aa", {{0, 2}, {0, 2}, {1, 2}}},
    });
}

// The compiler copies the body of + and of an interval; a ^ inside the copy
// must still constrain what follows it there.
// DISABLED until the analysis gives those copies constrained nodes: the
// copies are marked duplicated like the closure's own copies, so none are
// made for them, and the ^ holds everywhere in the copy.
TEST(RegexSearch, AnchorsInCopiedRepetitions)
{
    run_table({
        {"(^a|b){2}", D, "aa", NONE},
        {"(^a)+", D, "aa", {{0, 1}, {0, 1}}},
        {"(^.?|b)+", D, "aa", {{0, 1}, {0, 1}}},
        {"(^a|b){1,2}", D, "aa", {{0, 1}, {0, 1}}},
    });
}

// ---------------------------------------------------------------------------
// Entry points and registers.

TEST(RegexSearch, StartAndRange)
{
    Pattern empty("x*", D);
    EXPECT_EQ(empty.search("abc", 3), 3);   // the end is a valid start
    EXPECT_EQ(empty.search("abc", 4), -1);  // beyond it is not
    EXPECT_EQ(empty.search("abc", -1), -1);

    // A range past the end is clamped.
    Pattern e("e", D);
    const char *text = "abcde";
    EXPECT_EQ(re_search(&e.buffer(), text, 5, 3, 100, nullptr), 4);
    EXPECT_EQ(re_search(&e.buffer(), text, 5, 0, 2, nullptr), -1);
    // A backward search tries the start first, then the positions below.
    Pattern a("a", D);
    EXPECT_EQ(re_search(&a.buffer(), "aXa", 3, 2, -2, nullptr), 2);
    EXPECT_EQ(re_search(&a.buffer(), "aXX", 3, 2, -2, nullptr), 0);

    // The bytes before the start are context: ^ never matches above 0, and
    // a word start looks at the byte before.
    Pattern caret("^b", D);
    EXPECT_EQ(caret.search("ab", 1), -1);
    Pattern word("\\<b", D);
    EXPECT_EQ(word.search("ab b", 1), 3);

    // Without a fastmap every position is tried.
    Pattern plain("c", D);
    std::free(plain.buffer().fastmap);
    plain.buffer().fastmap = nullptr;
    EXPECT_EQ(plain.search("abc"), 2);
}

TEST(RegexSearch, NotBolHidesTheLineStart)
{
    Pattern caret("^a", D);
    caret.buffer().not_bol = 1;
    EXPECT_EQ(caret.search("a"), -1);
    caret.buffer().not_bol = 0;
    EXPECT_EQ(caret.search("a"), 0);
}

TEST(RegexSearch, RegistersAreAllocatedOnceAndReused)
{
    Pattern pat("(a)(b)?", D);
    EXPECT_EQ(pat.buffer().regs_allocated, REGS_NONE);
    EXPECT_EQ(pat.search("xab"), 1);
    EXPECT_EQ(pat.buffer().regs_allocated, REGS_OWNED);
    ASSERT_EQ(pat.regs().num_regs, 4u);
    EXPECT_EQ(pat.spans(), (std::vector<Span>{{1, 3}, {1, 2}, {2, 3}}));
    int32_t *start = pat.regs().start;
    EXPECT_EQ(pat.search("a"), 0);
    EXPECT_EQ(pat.regs().start, start);
    EXPECT_EQ(pat.spans(), (std::vector<Span>{{0, 1}, {0, 1}, {-1, -1}}));
    EXPECT_EQ(pat.regs().start[3], -1);
    // A failed search leaves the registers as they were.
    EXPECT_EQ(pat.search("xyz"), -1);
    EXPECT_EQ(pat.spans(), (std::vector<Span>{{0, 1}, {0, 1}, {-1, -1}}));
    // The fastmap is built by the first search over a range.
    EXPECT_EQ(pat.buffer().fastmap_accurate, 1u);
    EXPECT_TRUE(pat.buffer().fastmap['a']);
    EXPECT_FALSE(pat.buffer().fastmap['b']);
}

TEST(RegexSearch, UncompiledBufferMatchesNothing)
{
    regex_t buf{};
    EXPECT_EQ(re_search(&buf, "abc", 3, 0, 3, nullptr), -1);
}

// ---------------------------------------------------------------------------
// Long texts and pathological patterns: each search finishes; where the
// matcher's records would outgrow their budgets the search fails with -2
// (reported as "Memory exhausted") instead of taking all memory.

TEST(RegexSearch, LongTextsScanInLinearSpace)
{
    std::string text(200000, 'a');
    text += 'c';
    Pattern pat("(a|b)*c", D);
    EXPECT_EQ(pat.search(text), 0);
    EXPECT_EQ(pat.spans(), (std::vector<Span>{{0, 200001}, {199999, 200000}}));

    Pattern none("(x+x+)+y", D);
    EXPECT_EQ(none.search(std::string(3000, 'x')), -1);
    EXPECT_EQ(none.search(std::string(3000, 'x') + "y"), 0);
}

TEST(RegexSearch, LongBackReferenceChains)
{
    // Each position of the match is a back-reference to the group: the sift
    // nests once per position.
    std::string text(2000, 'a');
    text += 'b';
    Pattern pat("(a)\\1*", D);
    EXPECT_EQ(pat.search(text), 0);
    EXPECT_EQ(pat.spans(), (std::vector<Span>{{0, 2000}, {0, 1}}));

    // Empty back-references one after another at one position.
    std::string chain = "(a*)";
    for (int i = 0; i < 400; i++)
        chain += "\\1";
    Pattern empties(chain + "b", D);
    ASSERT_EQ(empties.error(), "");
    EXPECT_EQ(empties.search("xb"), 1);
    EXPECT_EQ(empties.spans(), (std::vector<Span>{{1, 2}, {1, 1}}));
}

// Text of count letters a and b in a fixed random order.
std::string random_ab(int count)
{
    std::string text;
    unsigned seed = 12345;
    for (int i = 0; i < count; i++) {
        seed = seed * 1103515245 + 12345;
        text += (seed >> 16) & 1 ? 'a' : 'b';
    }
    return text;
}

TEST(RegexSearch, StateExplosionIsBounded)
{
    // Telling the last 201 letters apart needs up to 2^201 states, each of
    // hundreds of nodes; random text makes a new one at nearly every byte,
    // more than the state table may hold.
    const std::string text = random_ab(60000);
    Pattern pat("(a|b)*a(a|b){200}", D);
    ASSERT_EQ(pat.error(), "");
    EXPECT_EQ(pat.search(text, 0, false), -2);
    EXPECT_LE(pat.buffer().buffer->state_bytes, RE_STATE_TABLE_BUDGET);
    // A shorter text of the same kind is fine.
    EXPECT_EQ(pat.search(text.substr(0, 2000), 0, false), 0);
    // The next search starts with room again.
    EXPECT_EQ(pat.search("ba" + std::string(200, 'b'), 0, false), 0);
}

// The states in a pattern's state table.
size_t state_count(const re_automaton *dfa)
{
    size_t count = 0;
    for (uint64_t i = 0; i <= dfa->bucket_mask; i++)
        count += static_cast<size_t>(dfa->state_buckets[i].count);
    return count;
}

TEST(RegexSearch, TransitionTablesMakeRoomForStates)
{
    // The last 17 letters give up to 2^17 states: the states that random
    // text makes fit in the state table, a transition table for each of them
    // does not.  The tables are dropped and rebuilt as needed; the search
    // does not fail.
    const std::string text = random_ab(40000);
    Pattern pat("(a|b)*a(a|b){16}", D);
    ASSERT_EQ(pat.error(), "");
    EXPECT_EQ(pat.search(text, 0, false), 0);
    const re_automaton *dfa = pat.buffer().buffer;
    EXPECT_LE(dfa->state_bytes, RE_STATE_TABLE_BUDGET);
    EXPECT_GT(dfa->tabled_count, 0u);
    EXPECT_LT(dfa->tabled_count, state_count(dfa) / 2);
    EXPECT_EQ(pat.search(text + "c", 0, false), 0);
    EXPECT_EQ(pat.search("c" + text.substr(0, 16), 0, false), -1);
}

TEST(RegexSearch, BackReferenceRecordsAreBounded)
{
    // Every closing of the group is tried for every back-reference position:
    // the records grow with the square of the text.
    Pattern pat("(.*)\\1x", D);
    EXPECT_EQ(pat.search(std::string(6000, 'a'), 0, false), -2);
    EXPECT_EQ(pat.search(std::string(50, 'a'), 0, false), -1);
    EXPECT_EQ(pat.search("abcabcx"), 0);
    EXPECT_EQ(pat.spans(), (std::vector<Span>{{0, 7}, {0, 3}}));
}

} // namespace
