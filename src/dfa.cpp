// dfa.cpp: the DFA matcher.
//
// Three stages, in this order:
//  - the pattern parser: process-wide syntax settings, a lexer, bracket
//    expressions and a recursive-descent parser that leaves the pattern in
//    the matcher as a postfix token list;
//  - positions and states: every leaf token is a position; dfaanalyze
//    computes which positions follow each other, anchors become context
//    constraints on the positions after them, and states (sets of positions
//    plus the context of the previous byte) are made lazily with all 256
//    transitions of a state at once;
//  - execution: dfaexec runs the transition tables over the text.  In the
//    single-byte case it follows a flat copy of them, one load per byte, and
//    passes over a state that most bytes keep (the restart state of a search,
//    typically) with a scan for the few bytes that leave it.
//
// The backtracking matcher is the reference: for every pattern, text and
// locale the DFA either gives the backtracking matcher's yes-or-no answer or
// says that it needs help (the caller's "backref" flag).  Where the two
// differ by nature the DFA follows the backtracking matcher:
//  - ^ and $ hold at the ends of the text, after a newline that the pattern
//    itself consumed and before a newline that the pattern consumes; a match
//    that starts after a newline of the text does not see a line start, and
//    a match that ends before one does not see a line end;
//  - \` and \' hold only at the ends of the text; the DFA reads them as ^ and
//    $ and asks for help once a search passes a newline inside the text;
//  - a NUL byte has the ordinary context;
//  - case folding follows the backtracking matcher's own folding (the case
//    table in single-byte locales, upper-casing in multibyte ones);
//  - in a UTF-8 locale the period accepts exactly the sequences the
//    backtracking matcher accepts for that pattern;
//  - intervals, bracket expressions and their ranges are read by the same
//    rules as the backtracking compiler;
//  - what needs wide-character context (word anchors, \w and friends and
//    most brackets in a multibyte locale, bytes that are no character) is
//    left to it; in UTF-8 only at characters above 0x7f, the one-byte
//    characters being judged byte by byte.
#include "dfa.h"

#include "awk.h"

#include <algorithm>
#include <functional>
#include <climits>
#include <clocale>
#include <langinfo.h>
#include <new>
#include <string>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// ===========================================================================
// Allocation.  Fresh blocks come from xmalloc, whose failure has the common
// out-of-memory message; a failed reallocation or a size overflow is fatal
// with the allocator's own message.

[[noreturn]] void xalloc_die()
{
    r_fatal(_("xalloc: malloc failed: %s"), strerror(errno));
}

void *xnmalloc(size_t n, size_t size)
{
    if (size != 0 && n > SIZE_MAX / size)
        xalloc_die();
    return xmalloc(n * size);
}

void *xcalloc(size_t n, size_t size)
{
    void *p = xnmalloc(n, size);
    memset(p, 0, n * size);
    return p;
}

[[maybe_unused]] void *xzalloc(size_t n)
{
    return xcalloc(n, 1);
}

void *xmemdup(const void *p, size_t n)
{
    return memcpy(xmalloc(n), p, n);
}

[[maybe_unused]] char *xcharalloc(size_t n)
{
    return static_cast<char *>(xmalloc(n));
}

void *xrealloc(void *p, size_t n)
{
    if (p == nullptr)
        return xmalloc(n);
    void *r = realloc(p, n != 0 ? n : 1);
    if (r == nullptr)
        xalloc_die();
    return r;
}

void *xnrealloc(void *p, size_t n, size_t size)
{
    if (size != 0 && n > SIZE_MAX / size)
        xalloc_die();
    return xrealloc(p, n * size);
}

// Grows *pn by half of (*pn + 1); with no block, allocates *pn elements, or
// 64 bytes' worth (at least one) when *pn is 0.
void *x2nrealloc(void *p, size_t *pn, size_t size)
{
    size_t n = *pn;
    if (p == nullptr) {
        if (n == 0) {
            n = 64 / size;
            n += n == 0;
        }
    } else {
        if (SIZE_MAX / 3 * 2 / size <= n)
            xalloc_die();
        n += (n + 1) / 2;
    }
    *pn = n;
    return xnrealloc(p, n, size);
}

// Makes room for at least `need` elements in `a`, whose capacity is `cap`.
template <class T> void grow_to(T *&a, uint64_t &cap, uint64_t need)
{
    while (cap < need || a == nullptr) {
        size_t n = a == nullptr ? 0 : cap;
        a = static_cast<T *>(x2nrealloc(a, &n, sizeof(T)));
        cap = n;
    }
}

// ===========================================================================
// Character sets.

bool tstbit(unsigned b, const charclass &c)
{
    return (c.w[b / 32] >> (b % 32)) & 1;
}

void setbit(unsigned b, charclass &c)
{
    c.w[b / 32] |= uint32_t(1) << (b % 32);
}

void clrbit(unsigned b, charclass &c)
{
    c.w[b / 32] &= ~(uint32_t(1) << (b % 32));
}

void copyset(const charclass &src, charclass &dst)
{
    dst = src;
}

void zeroset(charclass &c)
{
    c = charclass{};
}

void notset(charclass &c)
{
    for (auto &w : c.w)
        w = ~w;
}

bool equal(const charclass &a, const charclass &b)
{
    return memcmp(a.w, b.w, sizeof a.w) == 0;
}

bool emptyset(const charclass &c)
{
    for (auto w : c.w)
        if (w != 0)
            return false;
    return true;
}

void intersect(charclass &dst, const charclass &src)
{
    for (int i = 0; i < 8; i++)
        dst.w[i] &= src.w[i];
}

void unite(charclass &dst, const charclass &src)
{
    for (int i = 0; i < 8; i++)
        dst.w[i] |= src.w[i];
}

void subtract(charclass &dst, const charclass &src)
{
    for (int i = 0; i < 8; i++)
        dst.w[i] &= ~src.w[i];
}

void setrange(unsigned lo, unsigned hi, charclass &c)
{
    for (unsigned b = lo; b <= hi; b++)
        setbit(b, c);
}

// ===========================================================================
// Syntax settings, shared by every compile and search.

bool syntax_bits_set = false;
reg_syntax_t syntax_bits = 0;
bool case_fold = false;
unsigned char eolbyte = '\n';
int sbit[256];
// The context of the byte after a possible match end: a newline inside the
// text is an ordinary character there; only the end of the text is a line
// end (the search puts that in itself).
int next_sbit[256];
charclass letters;
charclass newline;
bool utf8_codeset = false;

bool syntax(reg_syntax_t bit)
{
    return (syntax_bits & bit) != 0;
}

bool using_utf8()
{
    return utf8_codeset;
}

// The locale's character width now.
int mb_width()
{
    return static_cast<int>(MB_CUR_MAX);
}

bool is_word_byte(int b)
{
    return btowc(b) != WEOF && (isalnum(b) || b == '_');
}

int char_context(int b)
{
    if (b == eolbyte)
        return DFA_CTX_NEWLINE;
    if (is_word_byte(b))
        return DFA_CTX_WORD;
    return DFA_CTX_OTHER;
}

int wchar_context(wint_t wc)
{
    if (wc == static_cast<wint_t>(eolbyte))
        return DFA_CTX_NEWLINE;
    if (wc == L'_' || iswalnum(wc))
        return DFA_CTX_WORD;
    return DFA_CTX_OTHER;
}

// ===========================================================================
// Case folding, as the backtracking matcher folds.  A single-byte locale
// folds pattern and text through the interpreter's case table; a multibyte
// locale upper-cases every lower-case character.  A text character t
// matches a folded pattern character k when fold(t) == k; `counterparts`
// lists every such t.

// The inverse of multibyte folding: (upper, lower) pairs of the lower-case
// characters whose upper case is another character, sorted.
struct FoldPair {
    wint_t upper;
    wint_t lower;
};
FoldPair *fold_pairs = nullptr;
size_t fold_pair_count = 0;
char fold_codeset[64] = "";

wint_t fold_wc(wint_t wc)
{
    return iswlower(wc) ? towupper(wc) : wc;
}

void load_fold_pairs()
{
    const char *codeset = nl_langinfo(CODESET);
    if (fold_pairs != nullptr && strcmp(codeset, fold_codeset) == 0)
        return;
    snprintf(fold_codeset, sizeof fold_codeset, "%s", codeset);
    free(fold_pairs);
    fold_pairs = nullptr;
    fold_pair_count = 0;
    size_t capacity = 0;
    // Cased letters lie in the first two planes, outside the blocks of CJK
    // ideographs, Hangul syllables, surrogates and private use: the scan
    // passes those by, as it would find nothing there.
    constexpr wint_t uncased[][2] = { { 0x3400, 0x4DBF }, { 0x4E00, 0x9FFF }, { 0xAC00, 0xD7A3 }, { 0xD800, 0xF8FF } };
    for (wint_t wc = 0; wc < 0x20000; wc++) {
        for (const auto &block : uncased)
            if (wc == block[0])
                wc = block[1] + 1;
        if (!iswlower(wc))
            continue;
        const wint_t up = towupper(wc);
        if (up == wc)
            continue;
        if (fold_pair_count == capacity)
            fold_pairs = static_cast<FoldPair *>(x2nrealloc(fold_pairs, &capacity, sizeof(FoldPair)));
        fold_pairs[fold_pair_count++] = FoldPair{ up, wc };
    }
    std::sort(fold_pairs, fold_pairs + fold_pair_count,
              [](const FoldPair &a, const FoldPair &b) { return a.upper < b.upper || (a.upper == b.upper && a.lower < b.lower); });
}

// Calls f(t) for every character t with fold_wc(t) == key.
template <class F> void for_each_counterpart(wint_t key, F f)
{
    load_fold_pairs();
    if (fold_wc(key) == key)
        f(key);
    const FoldPair *lo = std::lower_bound(fold_pairs, fold_pairs + fold_pair_count, key,
                                          [](const FoldPair &p, wint_t k) { return p.upper < k; });
    for (; lo != fold_pairs + fold_pair_count && lo->upper == key; ++lo)
        f(lo->lower);
}

// Single-byte folding: every byte t with casetable[t] in `keys`.
charclass fold_closure(const charclass &keys)
{
    charclass c{};
    for (unsigned t = 0; t < 256; t++)
        if (tstbit(casetable[t], keys))
            setbit(t, c);
    return c;
}

// ===========================================================================
// The class table.

int is_blank(int c)
{
    return c == ' ' || c == '\t';
}

struct dfa_ctype {
    const char *name;
    int (*func)(int);
    bool single_byte_only;
};

const dfa_ctype prednames[] = {
    { "alpha", isalpha, false }, { "upper", isupper, false }, { "lower", islower, false },
    { "digit", isdigit, true },  { "xdigit", isxdigit, true }, { "space", isspace, false },
    { "punct", ispunct, false }, { "alnum", isalnum, false },  { "print", isprint, false },
    { "graph", isgraph, false }, { "cntrl", iscntrl, false },  { "blank", is_blank, false },
    { nullptr, nullptr, false },
};

const dfa_ctype *find_pred(const char *name)
{
    for (const dfa_ctype *p = prednames; p->name != nullptr; p++)
        if (strcmp(p->name, name) == 0)
            return p;
    return nullptr;
}

// ===========================================================================
// Setting bits of a set.

// Sets the byte that wc converts to; false when it is no single byte.
bool setbit_wc(wint_t wc, charclass &c)
{
    const int b = wctob(wc);
    if (b == EOF)
        return false;
    setbit(static_cast<unsigned>(b), c);
    return true;
}

void setbit_c(int b, charclass &c)
{
    if (mb_width() == 1 || btowc(b) != WEOF)
        setbit(static_cast<unsigned>(b), c);
}

void setbit_case_fold_c(int b, charclass &c)
{
    if (mb_width() == 1) {
        setbit(static_cast<unsigned>(b), c);
        if (case_fold && isalpha(b))
            setbit_c(isupper(b) ? tolower(b) : toupper(b), c);
        return;
    }
    const wint_t wc = btowc(b);
    if (wc == WEOF)
        return;
    setbit(static_cast<unsigned>(b), c);
    if (case_fold && iswalpha(wc))
        setbit_wc(iswupper(wc) ? towlower(wc) : towupper(wc), c);
}

// ===========================================================================
// The parser's state (valid during one dfaparse).

DfaMatcher *dfa = nullptr;
const char *lexptr = nullptr;
size_t lexleft = 0;
dfa_token lasttok = DFA_END;
bool laststart = false;
size_t parens = 0;
int64_t minrep = 0;
int64_t maxrep = 0;
int cur_mb_len = 1;
mbstate_t mbs{};
wint_t wctok = 0;
dfa_token tok = 0;
uint64_t depth = 0;

// What the lexer learned about the last ordinary character.
bool wctok_invalid = false;     // a multibyte locale could not decode it

// Set when the backtracking compiler will match this pattern character by
// character in a UTF-8 locale rather than byte by byte, which changes what
// its period accepts (see add_utf8_anychar).
bool bt_wide = false;
// The token of the period's private byte class that follows ED.
int64_t ed_tail_set = -1;
// Set in a UTF-8 locale by what needs to know the kind of a character
// (word anchors, \w and friends, brackets of classes, ranges or inversion):
// the DFA answers that for the one-byte characters itself and asks for
// help at the others (see DfaMatcher::help_token).
bool high_bytes_help = false;
// Cleared while the matcher for searches without help is compiled: the
// parser then keeps to whole characters (see DfaWholeChars).
bool help_allowed = true;

bool multibyte()
{
    return dfa->char_width > 1;
}

// Reads one character into c (its byte value, or EOF for a character longer
// than one byte) and wc.  At the end of the pattern: fatal with eoferr when
// given, else false.
bool fetch_wc(int &c, wint_t &wc, const char *eoferr)
{
    if (lexleft == 0) {
        if (eoferr != nullptr)
            dfaerror(eoferr);
        return false;
    }
    wchar_t w;
    const size_t n = mbrtowc(&w, lexptr, lexleft, &mbs);
    if (n == 0 || n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
        wctok_invalid = n != 0;
        if (wctok_invalid)
            mbs = mbstate_t{};
        cur_mb_len = 1;
        c = static_cast<unsigned char>(*lexptr);
        wc = static_cast<wint_t>(c);
        lexptr++;
        lexleft--;
        return true;
    }
    wctok_invalid = false;
    cur_mb_len = static_cast<int>(n);
    lexptr += n;
    lexleft -= n;
    wc = static_cast<wint_t>(w);
    c = wctob(wc);
    return true;
}

// ===========================================================================
// Emitting tokens.

uint64_t charclass_index(const charclass &s)
{
    for (uint64_t i = 0; i < dfa->char_set_count; i++)
        if (equal(s, dfa->char_sets[i]))
            return i;
    grow_to(dfa->char_sets, dfa->char_set_capacity, dfa->char_set_count + 1);
    copyset(s, dfa->char_sets[dfa->char_set_count]);
    return dfa->char_set_count++;
}

// A set that no later charclass_index finds, so that it can be changed
// after parsing.
uint64_t private_charclass(const charclass &s)
{
    grow_to(dfa->char_sets, dfa->char_set_capacity, dfa->char_set_count + 1);
    copyset(s, dfa->char_sets[dfa->char_set_count]);
    return dfa->char_set_count++;
}

void addtok_mb(dfa_token t, int mbprop)
{
    if (multibyte()) {
        grow_to(dfa->mb_props, dfa->mb_prop_capacity, dfa->token_count + 1);
        dfa->mb_props[dfa->token_count] = mbprop;
    }
    grow_to(dfa->tokens, dfa->token_capacity, dfa->token_count + 1);
    dfa->tokens[dfa->token_count++] = t;

    switch (t) {
    case DFA_OPTIONAL:
    case DFA_STAR:
    case DFA_PLUS:
        break;
    case DFA_CAT:
    case DFA_OR:
        depth--;
        break;
    case DFA_EMPTY:
        depth++;
        break;
    default:
        dfa->leaf_count++;
        depth++;
        break;
    }
    if (depth > dfa->max_depth)
        dfa->max_depth = depth;
}

void addtok(dfa_token t);

// The bytes of a wide character, each a position.
void addtok_wc(wint_t wc)
{
    char buf[MB_LEN_MAX];
    mbstate_t s{};
    size_t n = wcrtomb(buf, static_cast<wchar_t>(wc), &s);
    if (n == static_cast<size_t>(-1) || n == 0) {
        n = 1;
        buf[0] = 0;
    }
    addtok_mb(static_cast<unsigned char>(buf[0]), n == 1 ? 3 : 1);
    for (size_t i = 1; i < n; i++) {
        addtok_mb(static_cast<unsigned char>(buf[i]), i == n - 1 ? 2 : 0);
        addtok(DFA_CAT);
    }
}

uint64_t empty_set_index()
{
    return charclass_index(charclass{});
}

// The token of set, the one-byte characters of a class or bracket whose
// other characters need help (see high_bytes_help).
dfa_token help_set(const charclass &set)
{
    const uint64_t index = charclass_index(set);
    if (dfa->help_set_capacity <= index) {
        const uint64_t old = dfa->help_set_capacity;
        dfa->help_set_capacity = std::max<uint64_t>(2 * old, index + 1);
        dfa->help_sets = static_cast<uint8_t *>(xnrealloc(dfa->help_sets, dfa->help_set_capacity, 1));
        std::fill(dfa->help_sets + old, dfa->help_sets + dfa->help_set_capacity, uint8_t{ 0 });
    }
    dfa->help_sets[index] = 1;
    high_bytes_help = true;
    return DFA_SET + static_cast<dfa_token>(index);
}

// Whether character wc is listed in bracket work (sets: the matcher's
// character sets) by its byte set, a class, a range or as a character;
// equivalence classes and collating elements are the caller's.
bool listed_in_bracket(const DfaBracket &work, const charclass *sets, wint_t wc)
{
    if (wc < 256 && work.byte_set != -1 && tstbit(wc, sets[work.byte_set]))
        return true;
    for (uint64_t i = 0; i < work.class_count; i++)
        if (iswctype(wc, work.classes[i]) != 0)
            return true;
    auto in_ranges = [&work](wint_t c) {
        for (uint64_t i = 0; i < work.range_count; i++)
            if (static_cast<wint_t>(work.range_starts[i]) <= c && c <= static_cast<wint_t>(work.range_ends[i]))
                return true;
        return false;
    };
    if (in_ranges(wc) || (work.fold_ranges && (in_ranges(towlower(wc)) || in_ranges(towupper(wc)))))
        return true;
    for (uint64_t i = 0; i < work.char_count; i++)
        if (static_cast<wint_t>(work.chars[i]) == wc)
            return true;
    return false;
}

// Whether a one-byte character c is in bracket work, which names no
// equivalence class or collating element.  As in a single-byte locale, the
// newline and NUL are members like any other character (an inverted list
// leaves the newline out through its byte set when it must).
bool in_bracket(const DfaBracket &work, wint_t c)
{
    return listed_in_bracket(work, dfa->char_sets, c) != (work.inverted != 0);
}

// In UTF-8, a bracket of classes or ranges, or an inverted one, becomes the
// set of the one-byte characters it holds (their case counterparts are in
// it already when folding), and the search asks for help at any other
// character (see high_bytes_help); so does a list of characters of which
// one is also a byte value, which a lone byte of the text may match.
// Brackets that name equivalence classes or collating elements stay
// whole-character ones.  True when the bracket was emitted so.
bool ascii_bracket(DfaBracket &work)
{
    if (!using_utf8() || !help_allowed || work.equiv_count != 0 || work.coll_count != 0
        || (!work.inverted && work.class_count == 0 && work.range_count == 0 && !work.raw_byte_chars))
        return false;
    charclass set{};
    for (wint_t c = 0; c < 0x80; c++)
        if (in_bracket(work, c))
            setbit(c, set);
    addtok_mb(help_set(set), 3);
    return true;
}

void addtok(dfa_token t)
{
    if (!multibyte() || t != DFA_MB_SET) {
        addtok_mb(t, 3);
        return;
    }
    // A bracket: characters that need no wide-character matching become
    // plain alternatives.
    const uint64_t bracket = dfa->bracket_count - 1;
    DfaBracket *work = &dfa->brackets[bracket];
    if (ascii_bracket(*work))
        return;
    bool need_or = false;
    if (!work->inverted) {
        for (uint64_t i = 0; i < work->char_count; i++) {
            addtok_wc(static_cast<wint_t>(work->chars[i]));
            if (need_or)
                addtok(DFA_OR);
            need_or = true;
        }
        work->char_count = 0;
        if (work->raw_byte_chars) {
            addtok(DFA_BACKREF);
            if (need_or)
                addtok(DFA_OR);
            need_or = true;
        }
    }
    if (work->inverted || (!using_utf8() && work->byte_set != -1) || work->char_count != 0
        || work->class_count != 0 || work->range_count != 0 || work->equiv_count != 0
        || work->coll_count != 0) {
        addtok_mb(DFA_MB_SET, static_cast<int>((bracket << 2) + 3));
        if (need_or)
            addtok(DFA_OR);
        return;
    }
    if (work->byte_set != -1) {
        addtok(DFA_SET + work->byte_set);
        if (need_or)
            addtok(DFA_OR);
    } else if (!need_or) {
        // Nothing at all in it: it matches nothing.
        addtok(DFA_SET + static_cast<dfa_token>(empty_set_index()));
    }
}

// The period in a UTF-8 locale: one whole character.  The byte classes are
// those of the platform's decoder, which rejects overlong forms and
// surrogates and accepts the long forms up to 0x7FFFFFFF.  The backtracking
// matcher, when it matches a pattern byte by byte, accepts surrogates too;
// the byte class after ED is private so that dfaparse can widen it then.
void add_utf8_anychar()
{
    enum { ONE, CONT, LEAD2, E0_TAIL, LEAD3, ED_TAIL, F0_TAIL, LEAD4, F8_TAIL, LEAD5, FC_TAIL };
    dfa_token *sets = dfa->utf8_any_sets;
    if (sets[CONT] == 0) {
        charclass c{};
        setrange(0x00, 0x7f, c);
        if (!syntax(RE_DOT_NEWLINE))
            clrbit(eolbyte, c);
        if (syntax(RE_DOT_NOT_NULL))
            clrbit(0, c);
        sets[ONE] = DFA_SET + static_cast<dfa_token>(charclass_index(c));
        struct Range {
            int which;
            unsigned lo, hi;
        };
        const Range ranges[] = {
            { CONT, 0x80, 0xbf }, { LEAD2, 0xc2, 0xdf }, { E0_TAIL, 0xa0, 0xbf },
            { F0_TAIL, 0x90, 0xbf }, { LEAD4, 0xf1, 0xf7 }, { F8_TAIL, 0x88, 0xbf },
            { LEAD5, 0xf9, 0xfb }, { FC_TAIL, 0x84, 0xbf },
        };
        for (const Range &r : ranges) {
            zeroset(c);
            setrange(r.lo, r.hi, c);
            sets[r.which] = DFA_SET + static_cast<dfa_token>(charclass_index(c));
        }
        zeroset(c);
        setrange(0xe1, 0xec, c);
        setrange(0xee, 0xef, c);
        sets[LEAD3] = DFA_SET + static_cast<dfa_token>(charclass_index(c));
        zeroset(c);
        setrange(0x80, 0x9f, c);
        ed_tail_set = static_cast<int64_t>(private_charclass(c));
        sets[ED_TAIL] = DFA_SET + ed_tail_set;
    }
    // Lead bytes begin a character, the rest go on with one.
    auto lead = [](dfa_token t) { addtok_mb(t, 1); };
    auto tail = [](dfa_token t) { addtok_mb(t, 0); };
    auto lead_tail = [&](dfa_token first, dfa_token rest) {
        lead(first);
        tail(rest);
        addtok(DFA_CAT);
        addtok(DFA_OR);
    };
    auto then_cont = [&]() {
        tail(sets[CONT]);
        addtok(DFA_CAT);
    };
    // ONE | (LEAD2 | E0 E0_TAIL | ED ED_TAIL | (LEAD3 | F0 F0_TAIL | (LEAD4 |
    // F8 F8_TAIL | (LEAD5 | FC FC_TAIL | FD CONT) CONT) CONT) CONT) CONT
    addtok(sets[ONE]);
    lead(sets[LEAD2]);
    lead_tail(0xe0, sets[E0_TAIL]);
    lead_tail(0xed, sets[ED_TAIL]);
    lead(sets[LEAD3]);
    lead_tail(0xf0, sets[F0_TAIL]);
    lead(sets[LEAD4]);
    lead_tail(0xf8, sets[F8_TAIL]);
    lead(sets[LEAD5]);
    lead_tail(0xfc, sets[FC_TAIL]);
    lead_tail(0xfd, sets[CONT]);
    then_cont();
    addtok(DFA_OR);
    then_cont();
    addtok(DFA_OR);
    then_cont();
    addtok(DFA_OR);
    then_cont();
    addtok(DFA_OR);
}

// ===========================================================================
// The lexer.

// A new bracket record (multibyte locales).
DfaBracket *new_bracket()
{
    grow_to(dfa->brackets, dfa->bracket_capacity, dfa->bracket_count + 1);
    DfaBracket *b = &dfa->brackets[dfa->bracket_count++];
    memset(b, 0, sizeof *b);
    b->byte_set = -1;
    return b;
}

template <class T> void append(T *&array, uint64_t &count, uint64_t &capacity, T value)
{
    grow_to(array, capacity, count + 1);
    array[count++] = value;
}

// Adds every text character that matches the folded key to a bracket being
// built (multibyte): single bytes to its byte set, the others to its chars.
void add_counterparts(wint_t key, charclass &ccl, DfaBracket *work)
{
    for_each_counterpart(key, [&](wint_t t) {
        if (!setbit_wc(t, ccl))
            append(work->chars, work->char_count, work->char_capacity, static_cast<wchar_t>(t));
    });
}

// --- Intervals, read token by token as the backtracking compiler reads them.

enum IntervalToken { IT_END, IT_DIGIT, IT_COMMA, IT_CLOSE, IT_OTHER };

IntervalToken interval_token(const char *&p, size_t &left, int &digit)
{
    if (left == 0)
        return IT_END;
    const unsigned char ch = static_cast<unsigned char>(*p);
    if (ch == '\\') {
        if (left < 2) {
            p++;
            left--;
            return IT_OTHER;
        }
        const unsigned char e = static_cast<unsigned char>(p[1]);
        p += 2;
        left -= 2;
        if (e == ',')
            return IT_COMMA;
        if (e == '}' && syntax(RE_INTERVALS) && !syntax(RE_NO_BK_BRACES))
            return IT_CLOSE;
        if (e == '0' || (e >= '1' && e <= '9' && syntax(RE_NO_BK_REFS))) {
            digit = e - '0';
            return IT_DIGIT;
        }
        return IT_OTHER;
    }
    p++;
    left--;
    if (ch == '}' && syntax(RE_INTERVALS) && syntax(RE_NO_BK_BRACES))
        return IT_CLOSE;
    if (ch == ',')
        return IT_COMMA;
    if (ch >= '0' && ch <= '9') {
        digit = ch - '0';
        return IT_DIGIT;
    }
    return IT_OTHER;
}

// The largest count of an interval; a larger one makes it malformed.
constexpr int64_t DUP_MAX = 32767;

// A count up to a comma or the closing brace: -1 none, -2 malformed.
int64_t fetch_number(const char *&p, size_t &left, IntervalToken &stop)
{
    int64_t num = -1;
    for (;;) {
        int digit = 0;
        stop = interval_token(p, left, digit);
        if (stop == IT_END)
            return -2;
        if (stop == IT_CLOSE || stop == IT_COMMA)
            return num;
        if (stop != IT_DIGIT || num == -2)
            num = -2;
        else {
            num = num == -1 ? digit : num * 10 + digit;
            if (num > DUP_MAX)
                num = -2;
        }
    }
}

// After the opening brace: true and the counts in minrep and maxrep when a
// well-formed interval follows (the lexer then moves past it).
bool parse_interval()
{
    const char *p = lexptr;
    size_t left = lexleft;
    IntervalToken stop;
    int64_t lo = fetch_number(p, left, stop);
    if (lo == -1) {
        if (stop != IT_COMMA)
            return false;
        lo = 0;
    }
    if (lo == -2)
        return false;
    int64_t hi = lo;
    if (stop == IT_COMMA) {
        hi = fetch_number(p, left, stop);
        if (hi == -2 || stop != IT_CLOSE)
            return false;
    }
    if (hi != -1 && lo > hi)
        return false;
    minrep = lo;
    maxrep = hi;
    lexptr = p;
    lexleft = left;
    return true;
}

// --- Bracket expressions, read element by element as the backtracking
// compiler reads them.

enum class ElemKind { byte, wide, char_class, equiv, coll, none };

struct BracketElem {
    ElemKind kind = ElemKind::none;
    int byte = 0;           // the byte (byte) or the name's length (names)
    wint_t wc = 0;          // the character (byte, wide)
    bool invalid = false;   // a byte that is no character of a multibyte locale
    char name[130] = "";
};

// The byte at the read position; -1 at the end.
int peek_byte()
{
    return lexleft == 0 ? -1 : static_cast<unsigned char>(*lexptr);
}

bool peek_is_escape()
{
    return lexleft > 1 && *lexptr == '\\' && syntax(RE_BACKSLASH_ESCAPE_IN_LISTS);
}

// Reads [: name :], [. name .] or [= name =] after its opening two bytes.
void read_bracket_name(BracketElem &e, char delim)
{
    size_t len = 0;
    for (;;) {
        if (lexleft < 2)
            dfaerror(_("unbalanced ["));
        if (lexptr[0] == delim && lexptr[1] == ']')
            break;
        if (len < sizeof e.name - 1)
            e.name[len] = *lexptr;
        len++;
        lexptr++;
        lexleft--;
    }
    lexptr += 2;
    lexleft -= 2;
    // A name longer than the buffer is no name the tables know.
    if (len >= sizeof e.name - 1)
        len = 0;
    e.name[len] = '\0';
    e.byte = static_cast<int>(len);
    e.kind = delim == ':' ? ElemKind::char_class : delim == '.' ? ElemKind::coll : ElemKind::equiv;
}

void read_bracket_elem(BracketElem &e)
{
    e = BracketElem{};
    if (lexleft > 1 && *lexptr == '[') {
        const char delim = lexptr[1];
        if (delim == '.' || delim == '=' || (delim == ':' && syntax(RE_CHAR_CLASSES))) {
            lexptr += 2;
            lexleft -= 2;
            read_bracket_name(e, delim);
            return;
        }
    }
    int c = 0;
    wint_t wc = 0;
    // An escaped member is the character after the backslash, multibyte or
    // not.
    if (peek_is_escape()) {
        lexptr++;
        lexleft--;
    }
    fetch_wc(c, wc, _("unbalanced ["));
    if (multibyte() && cur_mb_len > 1) {
        e.kind = ElemKind::wide;
        e.wc = wc;
        return;
    }
    e.kind = ElemKind::byte;
    e.byte = static_cast<unsigned char>(lexptr[-1]);
    e.wc = wc;
    e.invalid = multibyte() && (wctok_invalid || btowc(e.byte) == WEOF);
}

// Peeks at the next bracket token: -1 end, ']' closing, '-' range dash,
// 0 anything else.
int peek_bracket_token()
{
    const int b = peek_byte();
    if (b < 0)
        return -1;
    if (peek_is_escape())
        return 0;
    if (b == ']' || b == '-')
        return b;
    return 0;
}

// The state of one bracket expression being built.
struct BracketBuild {
    charclass keys{};       // single-byte: the (folded) bytes; multibyte: single-byte members
    DfaBracket *work = nullptr;
    bool inverted = false;
};

// The value of a range endpoint: a byte, a character or a one-byte
// collating symbol; -1 for an endpoint that makes no range.
int64_t range_value(const BracketElem &e)
{
    switch (e.kind) {
    case ElemKind::byte:
        return e.invalid || !multibyte() ? e.byte : static_cast<int64_t>(e.wc);
    case ElemKind::wide:
        return static_cast<int64_t>(e.wc);
    case ElemKind::coll:
        return e.byte == 1 ? static_cast<unsigned char>(e.name[0]) : -1;
    default:
        return -1;
    }
}

// A byte of the pattern as the backtracking compiler sees it in a
// single-byte locale (through the case table when folding).
unsigned folded_byte(int b)
{
    return case_fold ? casetable[static_cast<unsigned char>(b)] : static_cast<unsigned char>(b);
}

void add_single_char(BracketBuild &bb, const BracketElem &e)
{
    if (!multibyte()) {
        setbit(folded_byte(e.byte), bb.keys);
        return;
    }
    if (e.kind == ElemKind::byte && e.invalid)
        return;     // no character: the backtracking compiler drops it too
    if (e.kind == ElemKind::wide) {
        bt_wide = true;
        const wint_t listed = case_fold ? fold_wc(e.wc) : e.wc;
        if (listed >= 0x80 && listed <= 0xff)
            bb.work->raw_byte_chars = 1;
    }
    if (case_fold) {
        add_counterparts(fold_wc(e.wc), bb.keys, bb.work);
        return;
    }
    if (!setbit_wc(e.wc, bb.keys))
        append(bb.work->chars, bb.work->char_count, bb.work->char_capacity, static_cast<wchar_t>(e.wc));
}

void add_class(BracketBuild &bb, const char *name)
{
    const char *lookup = name;
    if (multibyte() && case_fold && (strcmp(name, "upper") == 0 || strcmp(name, "lower") == 0))
        lookup = "alpha";
    const dfa_ctype *pred = find_pred(lookup);
    if (pred == nullptr)
        dfaerror(_("invalid character class"));
    if (!multibyte()) {
        for (int b = 0; b < 256; b++)
            if (pred->func(b))
                setbit(folded_byte(b), bb.keys);
        return;
    }
    bt_wide = true;
    if (!pred->single_byte_only)
        append(bb.work->classes, bb.work->class_count, bb.work->class_capacity, wctype(lookup));
    for (int b = 0; b < 256; b++)
        if (pred->func(b))
            setbit_case_fold_c(b, bb.keys);
}

void add_name(BracketBuild &bb, const BracketElem &e)
{
    if (!multibyte() || e.byte != 1) {
        // One byte names that byte; longer names the backtracking compiler
        // rejects before the DFA sees them.
        if (e.byte == 1)
            setbit(folded_byte(e.name[0]), bb.keys);
        return;
    }
    char *copy = static_cast<char *>(xmemdup(e.name, 2));
    if (e.kind == ElemKind::equiv)
        append(bb.work->equivs, bb.work->equiv_count, bb.work->equiv_capacity, copy);
    else
        append(bb.work->coll_elems, bb.work->coll_count, bb.work->coll_capacity, copy);
}

void add_range(BracketBuild &bb, const BracketElem &start, const BracketElem &end)
{
    int64_t lo = range_value(start);
    int64_t hi = range_value(end);
    if (lo < 0 || hi < 0)
        return;     // the backtracking compiler rejects these ranges
    if (!multibyte()) {
        lo = folded_byte(static_cast<int>(lo));
        hi = folded_byte(static_cast<int>(hi));
        for (int64_t v = lo; v <= hi && v < 256; v++)
            setbit(static_cast<unsigned>(v), bb.keys);
        return;
    }
    bt_wide = true;
    // A range of ASCII characters holds no other character: a byte set.
    if (!case_fold && lo <= 0x7f && hi <= 0x7f) {
        for (int64_t v = lo; v <= hi; v++)
            setbit(static_cast<unsigned>(v), bb.keys);
        return;
    }
    DfaBracket *w = bb.work;
    auto add = [&](wint_t a, wint_t b) {
        if (w->range_count == w->range_capacity || w->range_starts == nullptr) {
            size_t n = w->range_starts == nullptr ? 0 : w->range_capacity;
            w->range_starts = static_cast<wchar_t *>(x2nrealloc(w->range_starts, &n, sizeof(wchar_t)));
            w->range_ends = static_cast<wchar_t *>(xnrealloc(w->range_ends, n, sizeof(wchar_t)));
            w->range_capacity = n;
        }
        w->range_starts[w->range_count] = static_cast<wchar_t>(a);
        w->range_ends[w->range_count] = static_cast<wchar_t>(b);
        w->range_count++;
    };
    wint_t a = static_cast<wint_t>(lo);
    wint_t b = static_cast<wint_t>(hi);
    if (case_fold) {
        w->fold_ranges = 1;
        add(towlower(a), towlower(b));
        if (iswalpha(a) || iswalpha(b))
            add(towupper(a), towupper(b));
    } else {
        add(a, b);
    }
}

// After the opening [.
dfa_token parse_bracket_exp()
{
    BracketBuild bb;
    if (multibyte())
        bb.work = new_bracket();

    if (peek_byte() < 0)
        dfaerror(_("unbalanced ["));
    if (peek_byte() == '^') {
        bb.inverted = true;
        lexptr++;
        lexleft--;
        if (peek_byte() < 0)
            dfaerror(_("unbalanced ["));
    }

    // The colon warning: 1 the first character is a colon, 2 the last one
    // is, 4 a plain character between, 8 anything else.
    int colon_warning_state = peek_byte() == ':' ? 1 : 0;
    for (;;) {
        colon_warning_state &= ~2;
        BracketElem start;
        read_bracket_elem(start);
        bool is_range = false;
        BracketElem end;
        if (start.kind != ElemKind::char_class && start.kind != ElemKind::equiv) {
            const int t = peek_bracket_token();
            if (t < 0)
                dfaerror(_("unbalanced ["));
            if (t == '-') {
                const char *save_ptr = lexptr;
                const size_t save_left = lexleft;
                lexptr++;
                lexleft--;
                const int t2 = peek_bracket_token();
                if (t2 < 0)
                    dfaerror(_("unbalanced ["));
                if (t2 == ']') {
                    lexptr = save_ptr;
                    lexleft = save_left;
                } else {
                    is_range = true;
                    read_bracket_elem(end);
                }
            }
        }
        if (is_range) {
            colon_warning_state |= 8;
            add_range(bb, start, end);
        } else {
            switch (start.kind) {
            case ElemKind::byte:
            case ElemKind::wide:
                colon_warning_state |= (start.kind == ElemKind::byte && start.byte == ':') ? 2 : 4;
                add_single_char(bb, start);
                break;
            case ElemKind::char_class:
                colon_warning_state |= 8;
                add_class(bb, start.name);
                break;
            case ElemKind::equiv:
            case ElemKind::coll:
                colon_warning_state |= 8;
                add_name(bb, start);
                break;
            case ElemKind::none:
                break;
            }
        }
        const int t = peek_bracket_token();
        if (t < 0)
            dfaerror(_("unbalanced ["));
        if (t == ']') {
            lexptr++;
            lexleft--;
            break;
        }
    }
    if (colon_warning_state == 7)
        dfawarn(_("character class syntax is [[:space:]], not [:space:]"));

    if (!multibyte()) {
        charclass set = case_fold ? fold_closure(bb.keys) : bb.keys;
        if (bb.inverted) {
            notset(set);
            if (syntax(RE_HAT_LISTS_NOT_NEWLINE))
                clrbit(eolbyte, set);
        }
        return DFA_SET + static_cast<dfa_token>(charclass_index(set));
    }
    if (bb.inverted) {
        bt_wide = true;
        if (syntax(RE_HAT_LISTS_NOT_NEWLINE))
            setbit(eolbyte, bb.keys);
    }
    DfaBracket *work = &dfa->brackets[dfa->bracket_count - 1];
    work->inverted = bb.inverted;
    work->byte_set = emptyset(bb.keys) ? -1 : static_cast<int64_t>(charclass_index(bb.keys));
    return DFA_MB_SET;
}

// \w \W \s \S.
dfa_token class_escape(int c)
{
    const bool word = c == 'w' || c == 'W';
    const bool negated = c == 'W' || c == 'S';
    charclass keys{};
    for (int b = 0; b < 256; b++) {
        if (word ? is_word_byte(b) : (isspace(b) && (mb_width() == 1 || btowc(b) != WEOF)))
            setbit(multibyte() ? static_cast<unsigned>(b) : folded_byte(b), keys);
    }
    if (!multibyte()) {
        charclass set = case_fold ? fold_closure(keys) : keys;
        if (negated)
            notset(set);
        return DFA_SET + static_cast<dfa_token>(charclass_index(set));
    }
    // The backtracking matcher tests the class on whole characters.
    bt_wide = true;
    if (using_utf8() && help_allowed) {
        // The one-byte characters in or out of the class are bytes; the
        // search asks for help at any other character.
        const wctype_t cls = wctype(word ? "alnum" : "space");
        charclass set{};
        for (int b = 0; b < 0x80; b++) {
            const bool member = tstbit(static_cast<unsigned>(b), keys) || iswctype(static_cast<wint_t>(b), cls) != 0;
            if (member != negated)
                setbit(static_cast<unsigned>(b), set);
        }
        return help_set(set);
    }
    DfaBracket *work = new_bracket();
    work->inverted = negated;
    append(work->classes, work->class_count, work->class_capacity, wctype(word ? "alnum" : "space"));
    work->byte_set = static_cast<int64_t>(charclass_index(keys));
    return DFA_MB_SET;
}

// The period.
dfa_token period()
{
    if (multibyte())
        return DFA_ANY_CHAR;
    charclass c{};
    notset(c);
    if (!syntax(RE_DOT_NEWLINE))
        clrbit(eolbyte, c);
    if (syntax(RE_DOT_NOT_NULL))
        clrbit(0, c);
    return DFA_SET + static_cast<dfa_token>(charclass_index(c));
}

// An ordinary character in a single-byte locale.
dfa_token ordinary_byte(int c)
{
    if (!case_fold)
        return c;
    // Escaped or not, the byte is compared folded, as the text is read.
    charclass keys{};
    setbit(folded_byte(c), keys);
    const charclass set = fold_closure(keys);
    charclass just_c{};
    setbit(static_cast<unsigned>(c), just_c);
    if (equal(set, just_c))
        return c;
    return DFA_SET + static_cast<dfa_token>(charclass_index(set));
}

bool next_is(const char *text)
{
    const size_t n = strlen(text);
    return lexleft >= n && memcmp(lexptr, text, n) == 0;
}

// A zero-width token: a repetition operator after it is a plain character,
// as in the backtracking compiler, where an anchor ends its expression.
dfa_token anchor(dfa_token t)
{
    laststart = true;
    return lasttok = t;
}

dfa_token lex()
{
    bool backslash = false;
    for (int i = 0; i < 2; i++) {
        int c = 0;
        wint_t wc = 0;
        if (!fetch_wc(c, wc, nullptr))
            return lasttok = DFA_END;

        if (c == '\\' && !backslash && cur_mb_len == 1) {
            if (lexleft == 0)
                dfaerror(_("unfinished \\ escape"));
            backslash = true;
            continue;
        }

        switch (c) {
        case '^':
            if (backslash)
                break;
            if (syntax(RE_CONTEXT_INDEP_ANCHORS) || lasttok == DFA_END || lasttok == DFA_LPAREN
                || lasttok == DFA_OR)
                return anchor(DFA_LINE_START);
            break;

        case '$':
            if (backslash)
                break;
            if (syntax(RE_CONTEXT_INDEP_ANCHORS) || lexleft == 0
                || (syntax(RE_NO_BK_PARENS) ? next_is(")") : next_is("\\)"))
                || (syntax(RE_NO_BK_VBAR) ? next_is("|") : next_is("\\|"))
                || (syntax(RE_NEWLINE_ALT) && next_is("\n")))
                return anchor(DFA_LINE_END);
            break;

        case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
            if (backslash && !syntax(RE_NO_BK_REFS)) {
                laststart = false;
                return lasttok = DFA_BACKREF;
            }
            break;

        case '`':
            if (backslash && !syntax(RE_NO_QEL_OPS)) {
                dfa->buf_anchors = 1;
                return anchor(DFA_LINE_START);
            }
            break;

        case '\'':
            if (backslash && !syntax(RE_NO_QEL_OPS)) {
                dfa->buf_anchors = 1;
                return anchor(DFA_LINE_END);
            }
            break;

        case '<':
        case '>':
        case 'b':
        case 'B':
            if (backslash && !syntax(RE_NO_QEL_OPS)) {
                if (multibyte())
                    bt_wide = true;
                return anchor(c == '<' ? DFA_WORD_START : c == '>' ? DFA_WORD_END
                              : c == 'b' ? DFA_WORD_EDGE : DFA_NOT_WORD_EDGE);
            }
            break;

        case '?':
        case '+':
            if (syntax(RE_LIMITED_OPS) || backslash != syntax(RE_BK_PLUS_QM))
                break;
            if (!syntax(RE_CONTEXT_INDEP_OPS) && laststart)
                break;
            return lasttok = c == '?' ? DFA_OPTIONAL : DFA_PLUS;

        case '*':
            if (backslash)
                break;
            if (!syntax(RE_CONTEXT_INDEP_OPS) && laststart)
                break;
            return lasttok = DFA_STAR;

        case '{':
            if (!syntax(RE_INTERVALS) || backslash != !syntax(RE_NO_BK_BRACES))
                break;
            if (!syntax(RE_CONTEXT_INDEP_OPS) && laststart)
                break;
            if (!parse_interval()) {
                if (syntax(RE_INVALID_INTERVAL_ORD))
                    break;
                dfaerror(_("Invalid content of \\{\\}"));
            }
            laststart = false;
            return lasttok = DFA_REPEAT;

        case '|':
            if (syntax(RE_LIMITED_OPS) || backslash != !syntax(RE_NO_BK_VBAR))
                break;
            laststart = true;
            return lasttok = DFA_OR;

        case '\n':
            if (syntax(RE_LIMITED_OPS) || backslash || !syntax(RE_NEWLINE_ALT))
                break;
            laststart = true;
            return lasttok = DFA_OR;

        case '(':
            if (backslash != !syntax(RE_NO_BK_PARENS))
                break;
            parens++;
            laststart = true;
            return lasttok = DFA_LPAREN;

        case ')':
            if (backslash != !syntax(RE_NO_BK_PARENS))
                break;
            if (parens == 0 && syntax(RE_UNMATCHED_RIGHT_PAREN_ORD))
                break;
            parens--;
            laststart = false;
            return lasttok = DFA_RPAREN;

        case '.':
            if (backslash)
                break;
            laststart = false;
            return lasttok = period();

        case 's':
        case 'S':
        case 'w':
        case 'W':
            if (!backslash || syntax(RE_NO_QEL_OPS))
                break;
            laststart = false;
            return lasttok = class_escape(c);

        case '[':
            if (backslash)
                break;
            laststart = false;
            return lasttok = parse_bracket_exp();

        default:
            break;
        }

        // An ordinary character.
        laststart = false;
        if (multibyte()) {
            wctok = wc;
            return lasttok = DFA_WIDE_CHAR;
        }
        return lasttok = ordinary_byte(static_cast<unsigned char>(lexptr[-1]));
    }
    return lasttok = DFA_END;   // not reached: the loop returns on its second pass
}

// ===========================================================================
// The grammar.

void regexp();

// A character of a multibyte locale.
void wide_char_atom()
{
    if (wctok_invalid) {
        // A byte that is no character: the backtracking matcher compares it
        // byte by byte in ways the DFA does not follow.
        addtok(DFA_BACKREF);
        return;
    }
    if (!case_fold) {
        addtok_wc(wctok);
        return;
    }
    // Escaped or not, the character is compared folded, as the text is read.
    const wint_t key = fold_wc(wctok);
    bt_wide = true;
    charclass bytes{};
    bool have_bytes = false;
    bool need_or = false;
    for_each_counterpart(key, [&](wint_t t) {
        if (setbit_wc(t, bytes)) {
            have_bytes = true;
            return;
        }
        addtok_wc(t);
        if (need_or)
            addtok(DFA_OR);
        need_or = true;
    });
    if (have_bytes) {
        addtok(DFA_SET + static_cast<dfa_token>(charclass_index(bytes)));
        if (need_or)
            addtok(DFA_OR);
    } else if (!need_or) {
        addtok(DFA_SET + static_cast<dfa_token>(empty_set_index()));
    }
}

bool is_word_anchor(dfa_token t)
{
    return t >= DFA_WORD_START && t <= DFA_NOT_WORD_EDGE;
}

void atom()
{
    if (tok == DFA_WIDE_CHAR) {
        wide_char_atom();
        tok = lex();
    } else if (tok == DFA_ANY_CHAR && using_utf8()) {
        add_utf8_anychar();
        tok = lex();
    } else if (is_word_anchor(tok) && multibyte()) {
        // Word context needs whole characters.  In UTF-8 the context of a
        // one-byte character is that of its byte, and the search asks for
        // help at any other; elsewhere the backtracking matcher decides
        // once a search gets here.
        if (using_utf8() && help_allowed) {
            high_bytes_help = true;
            dfa->help_words = 1;
            addtok(tok);
        } else {
            addtok(DFA_BACKREF);
        }
        tok = lex();
    } else if ((tok >= 0 && tok < 256) || tok >= DFA_SET || tok == DFA_BACKREF
               || (tok >= DFA_LINE_START && tok <= DFA_NOT_WORD_EDGE) || tok == DFA_ANY_CHAR
               || tok == DFA_MB_SET) {
        addtok(tok);
        tok = lex();
    } else if (tok == DFA_LPAREN) {
        tok = lex();
        regexp();
        if (tok != DFA_RPAREN)
            dfaerror(_("unbalanced ("));
        tok = lex();
    } else {
        addtok(DFA_EMPTY);
    }
}

// The number of tokens of the complete subexpression that ends before
// token `end`.
uint64_t nsubtoks(uint64_t end)
{
    uint64_t i = end;
    uint64_t needed = 1;
    while (needed > 0) {
        const dfa_token t = dfa->tokens[--i];
        needed--;
        if (t == DFA_OPTIONAL || t == DFA_STAR || t == DFA_PLUS)
            needed += 1;
        else if (t == DFA_CAT || t == DFA_OR)
            needed += 2;
    }
    return end - i;
}

void copytoks(uint64_t first, uint64_t n)
{
    for (uint64_t i = first; i < first + n; i++) {
        const dfa_token t = dfa->tokens[i];
        const int prop = multibyte() ? dfa->mb_props[i] : 3;
        addtok_mb(t, prop);
    }
}

void closure()
{
    atom();
    while (tok == DFA_OPTIONAL || tok == DFA_STAR || tok == DFA_PLUS || tok == DFA_REPEAT) {
        if (tok == DFA_REPEAT && (minrep != 0 || maxrep != 0)) {
            const uint64_t n = nsubtoks(dfa->token_count);
            const uint64_t first = dfa->token_count - n;
            if (maxrep < 0)
                addtok(DFA_PLUS);
            if (minrep == 0)
                addtok(DFA_OPTIONAL);
            int64_t i = 1;
            for (; i < minrep; i++) {
                copytoks(first, n);
                addtok(DFA_CAT);
            }
            for (; i < maxrep; i++) {
                copytoks(first, n);
                addtok(DFA_OPTIONAL);
                addtok(DFA_CAT);
            }
            tok = lex();
        } else if (tok == DFA_REPEAT) {
            // {0,0}: the operand disappears; what follows takes its place.
            dfa->token_count -= nsubtoks(dfa->token_count);
            tok = lex();
            closure();
        } else {
            addtok(tok);
            tok = lex();
        }
    }
}

void branch()
{
    closure();
    while (tok != DFA_RPAREN && tok != DFA_OR && tok >= 0) {
        closure();
        addtok(DFA_CAT);
    }
}

void regexp()
{
    branch();
    while (tok == DFA_OR) {
        tok = lex();
        branch();
        addtok(DFA_OR);
    }
}

void dfaparse(const char *s, size_t len, DfaMatcher *d)
{
    dfa = d;
    lexptr = s;
    lexleft = len;
    lasttok = DFA_END;
    laststart = true;
    parens = 0;
    wctok_invalid = false;
    bt_wide = case_fold && multibyte();
    ed_tail_set = -1;
    high_bytes_help = false;
    if (multibyte()) {
        cur_mb_len = 0;
        mbs = mbstate_t{};
    }
    if (!syntax_bits_set)
        dfaerror(_("no syntax specified"));

    tok = lex();
    depth = d->max_depth;
    regexp();
    if (tok != DFA_END)
        dfaerror(_("unbalanced )"));
    if (high_bytes_help) {
        // The state of help: a back-reference after a set of no bytes, a
        // position that no text reaches.  Bytes above 0x7f lead there.
        addtok(DFA_SET + static_cast<dfa_token>(charclass_index(charclass{})));
        addtok(DFA_BACKREF);
        d->help_token = d->token_count - 1;
        addtok(DFA_CAT);
        addtok(DFA_OR);
    }

    addtok(DFA_END - static_cast<dfa_token>(d->pattern_count));
    addtok(DFA_CAT);
    if (d->pattern_count != 0)
        addtok(DFA_OR);
    d->pattern_count++;

    // Matching byte by byte, the backtracking matcher's period also takes
    // the surrogate forms after ED.
    if (ed_tail_set >= 0 && !bt_wide)
        setrange(0x80, 0xbf, d->char_sets[ed_tail_set]);
}

// ===========================================================================
// Position sets.
//
// A position's constraint says in which contexts it may match: bits 8 to 11
// hold the set of previous-byte contexts allowed when the next byte is a
// newline, bits 4 to 7 when it is a word byte, bits 0 to 3 when it is any
// other byte.

constexpr uint32_t NO_CONSTRAINT = 0x777;
constexpr uint32_t BEGLINE_CONSTRAINT = 0x444;
constexpr uint32_t ENDLINE_CONSTRAINT = 0x700;
constexpr uint32_t BEGWORD_CONSTRAINT = 0x050;
constexpr uint32_t ENDWORD_CONSTRAINT = 0x202;
constexpr uint32_t LIMWORD_CONSTRAINT = 0x252;
constexpr uint32_t NOTLIMWORD_CONSTRAINT = 0x525;

// The constraint's group for a next context.
uint32_t constraint_group(uint32_t c, int next)
{
    const int shift = next == DFA_CTX_NEWLINE ? 8 : next == DFA_CTX_WORD ? 4 : 0;
    return (c >> shift) & 0xf;
}

bool succeeds_in_context(uint32_t c, int prev, int next)
{
    return (constraint_group(c, next) & static_cast<uint32_t>(prev)) != 0;
}

bool prev_newline_dependent(uint32_t c)
{
    return ((c >> 2) & 0x111) != (c & 0x111);
}

bool prev_letter_dependent(uint32_t c)
{
    return ((c >> 1) & 0x111) != (c & 0x111);
}

// The constraint as seen by a match that starts after a newline of the
// text: for it the previous character is an ordinary one.
uint32_t after_text_newline(uint32_t c)
{
    return (c & ~uint32_t(0x444)) | ((c & 0x111) << 2);
}

void alloc_position_set(DfaPositionSet &s, uint64_t n)
{
    s.elems = static_cast<DfaPosition *>(xnmalloc(n != 0 ? n : 1, sizeof(DfaPosition)));
    s.count = 0;
    s.capacity = n != 0 ? n : 1;
}

void copy(const DfaPositionSet &from, DfaPositionSet &to)
{
    grow_to(to.elems, to.capacity, from.count);
    if (from.count != 0)
        memcpy(to.elems, from.elems, from.count * sizeof(DfaPosition));
    to.count = from.count;
}

void insert(DfaPosition p, DfaPositionSet &s)
{
    uint64_t lo = 0;
    uint64_t hi = s.count;
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (s.elems[mid].index > p.index)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < s.count && s.elems[lo].index == p.index) {
        s.elems[lo].constraint |= p.constraint;
        return;
    }
    grow_to(s.elems, s.capacity, s.count + 1);
    memmove(s.elems + lo + 1, s.elems + lo, (s.count - lo) * sizeof(DfaPosition));
    s.elems[lo] = p;
    s.count++;
}

void merge(const DfaPositionSet &a, const DfaPositionSet &b, DfaPositionSet &m)
{
    grow_to(m.elems, m.capacity, a.count + b.count);
    uint64_t i = 0, j = 0;
    m.count = 0;
    while (i < a.count && j < b.count) {
        if (a.elems[i].index > b.elems[j].index)
            m.elems[m.count++] = a.elems[i++];
        else if (a.elems[i].index < b.elems[j].index)
            m.elems[m.count++] = b.elems[j++];
        else {
            m.elems[m.count] = a.elems[i++];
            m.elems[m.count++].constraint |= b.elems[j++].constraint;
        }
    }
    while (i < a.count)
        m.elems[m.count++] = a.elems[i++];
    while (j < b.count)
        m.elems[m.count++] = b.elems[j++];
}

// Merges b into a (through scratch).
void merge_into(DfaPositionSet &a, const DfaPositionSet &b, DfaPositionSet &scratch)
{
    merge(a, b, scratch);
    std::swap(a, scratch);
}

// RAII holder of a scratch position set.
struct ScratchSet {
    DfaPositionSet s{};
    ScratchSet() = default;
    ScratchSet(const ScratchSet &) = delete;
    ScratchSet &operator=(const ScratchSet &) = delete;
    ~ScratchSet() { free(s.elems); }
};

// ===========================================================================
// States.

// The state cache's bounds: past either, the states and tables are thrown
// away at the next table build and rebuilt on demand.
constexpr uint64_t MAX_STATES = 4096;
constexpr uint64_t MAX_STATE_POSITIONS = uint64_t(1) << 19;
constexpr int32_t MAX_TABLES = 1024;
// States of more positions than LARGE_STATE are costly to build (in time
// proportional to their size): a long pattern whose text walks through
// ever new large ones (a long literal, a long interval) would cost about
// the square of its length.  Once the large states made add up to
// MAX_LARGE_POSITIONS, the matcher gives up and the backtracking matcher,
// which follows one match at a time, answers instead.
constexpr uint64_t LARGE_STATE = 64;
constexpr uint64_t MAX_LARGE_POSITIONS = uint64_t(1) << 19;
// A state left by more bytes than this is not skipped over.
constexpr int MAX_SKIP_LEAVING = 64;
// Pair maps (8 KiB each) kept at most for one pattern.
constexpr uint32_t MAX_PAIR_MAPS = 16;
// After this many skips, a skip that passed fewer than SKIP_WORTH bytes a
// time on average is given up: the plain loop is then faster.
constexpr uint32_t SKIP_TRIAL = 256;
constexpr uint64_t SKIP_WORTH = 16;

uint64_t position_hash(const DfaPositionSet &s)
{
    uint64_t h = 0;
    for (uint64_t i = 0; i < s.count; i++)
        h ^= s.elems[i].index + s.elems[i].constraint;
    return h;
}

// The bucket of a position set: its hash (a plain exclusive-or, which
// clusters) mixed with its size and end elements.
uint64_t bucket_of(uint64_t h, const DfaPositionSet &s, uint64_t buckets)
{
    if (s.count != 0)
        h ^= (s.count << 40) ^ (s.elems[0].index << 20) ^ s.elems[s.count - 1].index;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h & (buckets - 1);
}

void rehash_states(DfaMatcher *d, uint64_t buckets)
{
    free(d->state_buckets);
    d->bucket_count = buckets;
    d->state_buckets = static_cast<int64_t *>(xnmalloc(buckets, sizeof(int64_t)));
    for (uint64_t i = 0; i < buckets; i++)
        d->state_buckets[i] = -1;
    for (uint64_t i = 0; i < d->state_count; i++) {
        const uint64_t b = bucket_of(d->states[i].hash, d->states[i].positions, buckets);
        d->state_chain[i] = d->state_buckets[b];
        d->state_buckets[b] = static_cast<int64_t>(i);
    }
}

bool same_positions(const DfaPositionSet &a, const DfaPositionSet &b)
{
    if (a.count != b.count)
        return false;
    for (uint64_t i = 0; i < a.count; i++)
        if (a.elems[i].index != b.elems[i].index || a.elems[i].constraint != b.elems[i].constraint)
            return false;
    return true;
}

dfa_state_num state_index(DfaMatcher *d, const DfaPositionSet &s, int context)
{
    const uint64_t hash = position_hash(s);
    if (d->bucket_count != 0) {
        for (int64_t i = d->state_buckets[bucket_of(hash, s, d->bucket_count)]; i >= 0; i = d->state_chain[i]) {
            const DfaState &st = d->states[i];
            if (st.hash == hash && st.context == context && same_positions(st.positions, s))
                return static_cast<dfa_state_num>(i);
        }
    }

    const uint64_t n = d->state_count;
    const uint64_t old_capacity = d->state_capacity;
    grow_to(d->states, d->state_capacity, n + 1);
    if (d->state_chain == nullptr || d->state_capacity != old_capacity)
        d->state_chain = static_cast<int64_t *>(xnrealloc(d->state_chain, d->state_capacity, sizeof(int64_t)));
    DfaState &st = d->states[n];
    st = DfaState{};
    st.hash = hash;
    alloc_position_set(st.positions, s.count);
    copy(s, st.positions);
    st.context = static_cast<uint8_t>(context);
    for (uint64_t j = 0; j < s.count; j++) {
        const dfa_token t = d->tokens[s.elems[j].index];
        const uint32_t c = s.elems[j].constraint;
        if (t < 0) {
            if (succeeds_in_context(c, context, DFA_CTX_NEWLINE)
                || succeeds_in_context(c, context, DFA_CTX_WORD)
                || succeeds_in_context(c, context, DFA_CTX_OTHER))
                st.constraint |= static_cast<uint16_t>(c);
            if (st.first_end == 0)
                st.first_end = static_cast<uint64_t>(t);
        } else if (t == DFA_BACKREF) {
            st.constraint = NO_CONSTRAINT;
            st.has_backref = 1;
        }
    }
    d->state_count++;
    d->state_positions += s.count;
    if (s.count > LARGE_STATE) {
        d->large_positions += s.count;
        if (d->large_positions > MAX_LARGE_POSITIONS)
            d->gave_up = 1;
    }

    if (d->state_count * 2 > d->bucket_count)
        rehash_states(d, d->bucket_count == 0 ? 64 : d->bucket_count * 2);
    else {
        const uint64_t b = bucket_of(hash, s, d->bucket_count);
        d->state_chain[n] = d->state_buckets[b];
        d->state_buckets[b] = static_cast<int64_t>(n);
    }
    return static_cast<dfa_state_num>(n);
}

bool is_zero_width(dfa_token t)
{
    return t == DFA_EMPTY || (t >= DFA_LINE_START && t <= DFA_RPAREN) || t == DFA_WIDE_CHAR;
}

uint32_t anchor_constraint(dfa_token t)
{
    switch (t) {
    case DFA_LINE_START:
        return BEGLINE_CONSTRAINT;
    case DFA_LINE_END:
        return ENDLINE_CONSTRAINT;
    case DFA_WORD_START:
        return BEGWORD_CONSTRAINT;
    case DFA_WORD_END:
        return ENDWORD_CONSTRAINT;
    case DFA_WORD_EDGE:
        return LIMWORD_CONSTRAINT;
    case DFA_NOT_WORD_EDGE:
        return NOTLIMWORD_CONSTRAINT;
    default:
        return NO_CONSTRAINT;
    }
}

// Scratch of the epsilon closures of one analysis: per token the
// constraint bits already passed on through it and the constraint gathered
// for it, and the lists of tokens touched.
struct ClosureScratch {
    uint32_t *passed = nullptr;
    uint32_t *gathered = nullptr;
    uint64_t *touched = nullptr;
    uint64_t touched_count = 0;
    uint64_t touched_capacity = 0;
    DfaPosition *work = nullptr;
    uint64_t work_count = 0;
    uint64_t work_capacity = 0;

    explicit ClosureScratch(uint64_t tokens)
    {
        passed = static_cast<uint32_t *>(xcalloc(tokens + 1, sizeof(uint32_t)));
        gathered = static_cast<uint32_t *>(xcalloc(tokens + 1, sizeof(uint32_t)));
    }
    ClosureScratch(const ClosureScratch &) = delete;
    ClosureScratch &operator=(const ClosureScratch &) = delete;
    ~ClosureScratch()
    {
        free(passed);
        free(gathered);
        free(touched);
        free(work);
    }
};

// Replaces the zero-width positions of s by the positions after them, with
// the anchors' constraints.  A zero-width position reached again passes on
// only the constraint bits it has not passed on yet, so every token is
// visited a bounded number of times and the result does not depend on the
// order in which positions are met.
void epsclosure(DfaPositionSet &s, const DfaMatcher *d, ClosureScratch &cs)
{
    bool any = false;
    for (uint64_t i = 0; i < s.count && !any; i++)
        any = is_zero_width(d->tokens[s.elems[i].index]);
    if (!any)
        return;

    cs.touched_count = 0;
    cs.work_count = 0;
    auto gather = [&](uint64_t index, uint32_t c) {
        if (cs.gathered[index] == 0 && cs.passed[index] == 0)
            append(cs.touched, cs.touched_count, cs.touched_capacity, index);
        if (is_zero_width(d->tokens[index])) {
            append(cs.work, cs.work_count, cs.work_capacity, DfaPosition{ index, c });
            return;
        }
        cs.gathered[index] |= c;
    };
    for (uint64_t i = 0; i < s.count; i++)
        gather(s.elems[i].index, s.elems[i].constraint);
    while (cs.work_count > 0) {
        const DfaPosition z = cs.work[--cs.work_count];
        const uint32_t fresh = z.constraint & ~cs.passed[z.index];
        if (fresh == 0)
            continue;
        cs.passed[z.index] |= fresh;
        const uint32_t c = fresh & anchor_constraint(d->tokens[z.index]);
        if (c == 0)
            continue;
        const DfaPositionSet &f = d->follows[z.index];
        for (uint64_t j = 0; j < f.count; j++)
            gather(f.elems[j].index, c);
    }

    // The consuming positions gathered, in decreasing index order.
    std::sort(cs.touched, cs.touched + cs.touched_count, std::greater<uint64_t>());
    s.count = 0;
    for (uint64_t i = 0; i < cs.touched_count; i++) {
        const uint64_t index = cs.touched[i];
        if (cs.gathered[index] != 0) {
            grow_to(s.elems, s.capacity, s.count + 1);
            s.elems[s.count++] = DfaPosition{ index, cs.gathered[index] };
        }
        cs.gathered[index] = 0;
        cs.passed[index] = 0;
    }
}

// The contexts the bytes of a set can have.
int charclass_context(const charclass &c)
{
    int context = 0;
    if (tstbit(eolbyte, c))
        context |= DFA_CTX_NEWLINE;
    for (int i = 0; i < 8; i++) {
        if (c.w[i] & letters.w[i])
            context |= DFA_CTX_WORD;
        if (c.w[i] & ~(letters.w[i] | newline.w[i]))
            context |= DFA_CTX_OTHER;
    }
    return context;
}

int state_separate_contexts(const DfaPositionSet &s)
{
    int separate = 0;
    for (uint64_t j = 0; j < s.count; j++) {
        if (prev_newline_dependent(s.elems[j].constraint))
            separate |= DFA_CTX_NEWLINE;
        if (prev_letter_dependent(s.elems[j].constraint))
            separate |= DFA_CTX_WORD;
    }
    return separate;
}

// The state of the positions p reached by a byte of context `byte_context`:
// the state stands for that context only when the positions care.
dfa_state_num successor(DfaMatcher *d, const DfaPositionSet &p, int byte_context)
{
    const int separate = state_separate_contexts(p);
    if ((separate & byte_context) != 0)
        return state_index(d, p, byte_context);
    return state_index(d, p, separate ^ DFA_CTX_ANY);
}

// A follow set while the analysis builds it: token indices in any order,
// possibly repeated; compacted now and then so that repeats cannot pile up.
struct RawFollows {
    uint64_t *items = nullptr;
    uint64_t count = 0;
    uint64_t capacity = 0;
    uint64_t compacted = 0;     // count after the last compaction
};

// Sorts the positions in increasing order and drops repeats.
void compact(RawFollows &f)
{
    // Positions mostly arrive in increasing order, without repeats.
    if (std::adjacent_find(f.items, f.items + f.count, std::greater_equal<uint64_t>()) != f.items + f.count) {
        std::sort(f.items, f.items + f.count);
        f.count = static_cast<uint64_t>(std::unique(f.items, f.items + f.count) - f.items);
    }
    f.compacted = f.count;
}

void dfaanalyze(DfaMatcher *d, int searching)
{
    d->searching = searching;
    const uint64_t depth_cap = d->max_depth + 1;
    bool *nullable = static_cast<bool *>(xnmalloc(depth_cap, sizeof(bool)));
    uint64_t *nfirst = static_cast<uint64_t *>(xnmalloc(depth_cap, sizeof(uint64_t)));
    uint64_t *nlast = static_cast<uint64_t *>(xnmalloc(depth_cap, sizeof(uint64_t)));
    const uint64_t leaf_cap = d->leaf_count + 1;
    uint64_t *firstpos = static_cast<uint64_t *>(xnmalloc(leaf_cap, sizeof(uint64_t)));
    uint64_t *lastpos = static_cast<uint64_t *>(xnmalloc(leaf_cap, sizeof(uint64_t)));
    RawFollows *raw = static_cast<RawFollows *>(xcalloc(d->token_count + 1, sizeof(RawFollows)));

    // Per subexpression on the stack: its first and last positions, kept
    // contiguously in firstpos and lastpos in stack order.
    uint64_t sp = 0;            // stack height
    uint64_t first_top = 0;     // used entries of firstpos
    uint64_t last_top = 0;      // used entries of lastpos

    // Every position of first[0..nf) may follow each of last[0..nl).
    auto add_follows = [&](const uint64_t *first, uint64_t nf, const uint64_t *last, uint64_t nl) {
        for (uint64_t k = 0; k < nl; k++) {
            RawFollows &f = raw[last[k]];
            grow_to(f.items, f.capacity, f.count + nf);
            memcpy(f.items + f.count, first, nf * sizeof(uint64_t));
            f.count += nf;
            if (f.count > 2 * f.compacted + 64)
                compact(f);
        }
    };

    for (uint64_t i = 0; i < d->token_count; i++) {
        const dfa_token t = d->tokens[i];
        switch (t) {
        case DFA_EMPTY:
            nullable[sp] = true;
            nfirst[sp] = nlast[sp] = 0;
            sp++;
            break;
        case DFA_STAR:
        case DFA_PLUS: {
            const uint64_t top = sp - 1;
            add_follows(firstpos + first_top - nfirst[top], nfirst[top], lastpos + last_top - nlast[top], nlast[top]);
            if (t == DFA_STAR)
                nullable[top] = true;
            break;
        }
        case DFA_OPTIONAL:
            nullable[sp - 1] = true;
            break;
        case DFA_CAT: {
            const uint64_t right = sp - 1;
            const uint64_t left = sp - 2;
            add_follows(firstpos + first_top - nfirst[right], nfirst[right],
                        lastpos + last_top - nlast[right] - nlast[left], nlast[left]);
            // First positions: the left's, and the right's when the left
            // can be empty.
            if (!nullable[left])
                first_top -= nfirst[right];
            else
                nfirst[left] += nfirst[right];
            // Last positions: the right's, and the left's when the right
            // can be empty.
            if (!nullable[right]) {
                memmove(lastpos + last_top - nlast[right] - nlast[left], lastpos + last_top - nlast[right],
                        nlast[right] * sizeof(uint64_t));
                last_top -= nlast[left];
                nlast[left] = nlast[right];
            } else {
                nlast[left] += nlast[right];
            }
            nullable[left] = nullable[left] && nullable[right];
            sp--;
            break;
        }
        case DFA_OR: {
            const uint64_t right = sp - 1;
            const uint64_t left = sp - 2;
            nullable[left] = nullable[left] || nullable[right];
            nfirst[left] += nfirst[right];
            nlast[left] += nlast[right];
            sp--;
            break;
        }
        default:
            // A position.  Anchors count as non-empty here; the epsilon
            // closure makes them nullable.  A back-reference (or a byte
            // that is no character) may match the empty string, but it is
            // not taken as nullable either: a state that holds it hands the
            // search to the backtracking matcher at once, so the positions
            // that its being empty would add to a state only ever join a
            // state that holds it already.  Taken as nullable, n of them in
            // a row would give each the next ones to follow, n * n in all.
            nullable[sp] = false;
            nfirst[sp] = nlast[sp] = 1;
            firstpos[first_top++] = i;
            lastpos[last_top++] = i;
            sp++;
            break;
        }
    }

    // The follow sets proper: sorted, without repeats, no constraint yet.
    d->follows = static_cast<DfaPositionSet *>(xcalloc(d->token_count + 1, sizeof(DfaPositionSet)));
    for (uint64_t i = 0; i < d->token_count; i++) {
        RawFollows &f = raw[i];
        compact(f);
        DfaPositionSet &set = d->follows[i];
        alloc_position_set(set, f.count);
        for (uint64_t k = 0; k < f.count; k++)
            set.elems[k] = DfaPosition{ f.items[f.count - 1 - k], NO_CONSTRAINT };
        set.count = f.count;
        free(f.items);
    }
    free(raw);

    // The follow sets of the positions that consume input, epsilon-closed.
    ClosureScratch cs(d->token_count);
    for (uint64_t i = 0; i < d->token_count; i++) {
        const dfa_token t = d->tokens[i];
        if (t < DFA_EMPTY || t == DFA_BACKREF || t == DFA_ANY_CHAR || t == DFA_MB_SET || t >= DFA_SET)
            epsclosure(d->follows[i], d, cs);
    }

    // The initial state.
    ScratchSet init;
    const uint64_t top = sp - 1;
    for (uint64_t k = 0; k < nfirst[top]; k++)
        insert(DfaPosition{ firstpos[first_top - nfirst[top] + k], NO_CONSTRAINT }, init.s);
    epsclosure(init.s, d, cs);

    d->state_capacity = 0;
    grow_to(d->states, d->state_capacity, 1);
    d->state_count = 0;
    const int separate = state_separate_contexts(init.s);
    state_index(d, init.s, (separate & DFA_CTX_NEWLINE) ? DFA_CTX_NEWLINE : separate ^ DFA_CTX_ANY);

    free(nullable);
    free(nfirst);
    free(nlast);
    free(firstpos);
    free(lastpos);
}

// ===========================================================================
// Transition tables.

struct ByteGroup {
    charclass label;
    DfaPositionSet positions;
};

// Work space of dfastate, kept between calls: building tables is frequent
// (a flush throws them all away), allocating anew each time is not needed.
struct StateScratch {
    ByteGroup groups[256];
    DfaPositionSet start;           // restart positions after an ordinary byte
    DfaPositionSet start_newline;   // ... after a newline of the text
    DfaPositionSet follows;
    DfaPositionSet with_start;
    // The union of follow sets: per token the constraint gathered for it
    // (with union_present set once the token is listed), and the tokens
    // listed.  Every entry is back to 0 between unions.
    std::vector<uint32_t> gathered;
    std::vector<uint64_t> listed;
};
StateScratch state_scratch;

constexpr uint32_t union_present = uint32_t(1) << 31;

// The union of the follow sets of the positions of gp into `out`, sorted
// by decreasing index with the constraints of equal indices united.  Each
// follow position is touched once: a state of n positions costs about n
// (times the follow sets' sizes), not n merges of growing sets.
void union_follows(const DfaMatcher *d, const DfaPositionSet &gp, DfaPositionSet &out, StateScratch &ss)
{
    std::vector<uint32_t> &gathered = ss.gathered;
    std::vector<uint64_t> &listed = ss.listed;
    if (gathered.size() < d->token_count + 1)
        gathered.resize(d->token_count + 1, 0);
    listed.clear();
    bool decreasing = true;
    for (uint64_t k = 0; k < gp.count; k++) {
        const DfaPositionSet &f = d->follows[gp.elems[k].index];
        for (uint64_t j = 0; j < f.count; j++) {
            const uint64_t index = f.elems[j].index;
            uint32_t &g = gathered[index];
            if (g == 0) {
                if (!listed.empty() && listed.back() <= index)
                    decreasing = false;
                listed.push_back(index);
                g = union_present;
            }
            g |= f.elems[j].constraint;
        }
    }
    const uint64_t n = listed.size();
    grow_to(out.elems, out.capacity, n);
    out.count = 0;
    auto take = [&](uint64_t index) {
        out.elems[out.count++] = DfaPosition{ index, gathered[index] & ~union_present };
        gathered[index] = 0;
    };
    if (decreasing) {
        for (const uint64_t index : listed)
            take(index);
    } else if (n * 16 > d->token_count) {
        // Many of the tokens: a pass over them all is cheaper than a sort.
        for (uint64_t index = d->token_count + 1; index-- > 0;)
            if (gathered[index] != 0)
                take(index);
    } else {
        std::sort(listed.begin(), listed.end(), std::greater<uint64_t>());
        for (const uint64_t index : listed)
            take(index);
    }
}

// Keeps a work set from holding on to a large block after a large state.
void trim(DfaPositionSet &s)
{
    if (s.capacity > 4096) {
        free(s.elems);
        s = DfaPositionSet{};
    }
}

// Computes all 256 transitions of state s.
// Whether a position of the set is inside a multibyte character of the
// pattern (not at its first byte).
bool mid_character(const DfaMatcher *d, const DfaPositionSet &set)
{
    for (uint64_t k = 0; k < set.count; k++)
        if ((d->mb_props[set.elems[k].index] & 1) == 0)
            return true;
    return false;
}

// The states a searching matcher restarts in after a byte that no position
// takes (start: a copy of state 0's positions): after an ordinary byte, and
// after a word byte.
void restart_states(DfaMatcher *d, const DfaPositionSet &start, dfa_state_num &plain, dfa_state_num &word)
{
    const int separate = state_separate_contexts(start);
    plain = state_index(d, start, separate ^ DFA_CTX_ANY);
    word = (separate & DFA_CTX_WORD) ? state_index(d, start, DFA_CTX_WORD) : plain;
}

void dfastate(dfa_state_num s, DfaMatcher *d, dfa_state_num *trans)
{
    StateScratch &ss = state_scratch;
    ByteGroup *groups = ss.groups;
    uint64_t ngroups = 0;

    d->states[s].mb_positions.count = 0;
    const int state_context = d->states[s].context;
    // Puts position pos into the groups of the bytes it matches (only those
    // in `only`, when given).
    // Per byte the group whose label holds it (-1: none yet), and per group
    // whether its label is that one byte alone: a byte position joins such
    // a group without set operations.
    int16_t group_of[256];
    bool single[256];
    std::fill(std::begin(group_of), std::end(group_of), int16_t(-1));
    auto relabel = [&](uint64_t gi) {
        int bytes = 0;
        for (int w = 0; w < 8; w++) {
            const uint32_t word = groups[gi].label.w[w];
            bytes += __builtin_popcount(word);
            for (uint32_t bits = word; bits != 0; bits &= bits - 1)
                group_of[w * 32 + __builtin_ctz(bits)] = static_cast<int16_t>(gi);
        }
        single[gi] = bytes == 1;
    };
    // The state's positions come in decreasing order, so they mostly go to
    // the end of a group's list.
    auto add_to = [](DfaPosition pos, DfaPositionSet &set) {
        if (set.count == 0 || set.elems[set.count - 1].index > pos.index) {
            grow_to(set.elems, set.capacity, set.count + 1);
            set.elems[set.count++] = pos;
        } else {
            insert(pos, set);
        }
    };
    auto add_position = [&](DfaPosition pos, const charclass *only) {
        const dfa_token t = d->tokens[pos.index];
        if (t >= 0 && t < 256 && only == nullptr && pos.constraint == NO_CONSTRAINT) {
            const int16_t g = group_of[t];
            if (g >= 0 && single[g]) {
                add_to(pos, groups[g].positions);
                return;
            }
        }
        charclass matches;
        if (t >= 0 && t < 256) {
            zeroset(matches);
            setbit(static_cast<unsigned>(t), matches);
        } else if (t >= DFA_SET) {
            copyset(d->char_sets[t - DFA_SET], matches);
        } else {
            if (d->char_width > 1 && (t == DFA_ANY_CHAR || t == DFA_MB_SET)) {
                DfaPositionSet &mb = d->states[s].mb_positions;
                if (mb.elems == nullptr)
                    alloc_position_set(mb, 1);
                insert(pos, mb);
            }
            return;
        }
        if (only != nullptr)
            intersect(matches, *only);

        if (pos.constraint != NO_CONSTRAINT) {
            if (!succeeds_in_context(pos.constraint, state_context, DFA_CTX_NEWLINE))
                subtract(matches, newline);
            if (!succeeds_in_context(pos.constraint, state_context, DFA_CTX_WORD))
                subtract(matches, letters);
            if (!succeeds_in_context(pos.constraint, state_context, DFA_CTX_OTHER)) {
                charclass keep = letters;
                unite(keep, newline);
                intersect(matches, keep);
            }
        }
        if (emptyset(matches))
            return;

        for (uint64_t g = 0; g < ngroups; g++) {
            if (t >= 0 && t < 256 && !tstbit(static_cast<unsigned>(t), groups[g].label))
                continue;
            charclass common = matches;
            intersect(common, groups[g].label);
            if (emptyset(common))
                continue;
            charclass rest = groups[g].label;
            subtract(rest, matches);
            if (!emptyset(rest)) {
                ByteGroup &split = groups[ngroups++];
                split.label = rest;
                copy(groups[g].positions, split.positions);
                groups[g].label = common;
                relabel(ngroups - 1);
                relabel(g);
            }
            add_to(pos, groups[g].positions);
            subtract(matches, common);
            if (emptyset(matches))
                return;
        }
        ByteGroup &g = groups[ngroups++];
        g.label = matches;
        g.positions.count = 0;
        add_to(pos, g.positions);
        relabel(ngroups - 1);
    };
    // In the middle of a UTF-8 character of the pattern, a continuation byte
    // belongs to the text's character: only the character's own positions
    // may take it, not those that begin one.
    const DfaPositionSet &own = d->states[s].positions;
    const bool inside_character = d->char_width > 1 && using_utf8() && mid_character(d, own);
    charclass character_starts;
    zeroset(character_starts);
    setrange(0x80, 0xbf, character_starts);
    notset(character_starts);
    for (uint64_t j = 0; j < own.count; j++) {
        const DfaPosition pos = own.elems[j];
        const bool begins_character = (d->mb_props != nullptr && (d->mb_props[pos.index] & 1) != 0);
        add_position(pos, inside_character && begins_character ? &character_starts : nullptr);
    }

    // The restart positions of a searching matcher, as seen after an
    // ordinary byte and after a newline of the text.
    DfaPositionSet &start = ss.start;
    DfaPositionSet &start_newline = ss.start_newline;
    dfa_state_num plain_default = -1;
    dfa_state_num word_default = -1;
    if (d->searching) {
        copy(d->states[0].positions, start);
        copy(start, start_newline);
        for (uint64_t k = 0; k < start_newline.count; k++)
            start_newline.elems[k].constraint = after_text_newline(start_newline.elems[k].constraint);
        restart_states(d, start, plain_default, word_default);
    }
    for (int b = 0; b < 256; b++)
        trans[b] = sbit[b] == DFA_CTX_WORD ? word_default : plain_default;

    DfaPositionSet &follows = ss.follows;
    DfaPositionSet &with_start = ss.with_start;
    for (uint64_t g = 0; g < ngroups; g++) {
        union_follows(d, groups[g].positions, follows, ss);

        // In the middle of a character of the pattern no new match can start,
        // except in UTF-8, where a byte that does not go on with the
        // character ends the text's character (it was not a valid one) and
        // may start a match: dfastate keeps continuation bytes out.
        const bool restart = d->searching != 0 && !(d->char_width > 1 && !using_utf8() && mid_character(d, follows));

        const int byte_contexts = charclass_context(groups[g].label);
        dfa_state_num on_other = -1;
        dfa_state_num on_word = -1;
        dfa_state_num on_newline = -1;
        if (byte_contexts & (DFA_CTX_OTHER | DFA_CTX_WORD)) {
            if (restart)
                merge(follows, start, with_start);
            else
                copy(follows, with_start);
            if (byte_contexts & DFA_CTX_OTHER)
                on_other = successor(d, with_start, DFA_CTX_OTHER);
            if (byte_contexts & DFA_CTX_WORD)
                on_word = successor(d, with_start, DFA_CTX_WORD);
        }
        if (byte_contexts & DFA_CTX_NEWLINE) {
            if (restart)
                merge(follows, start_newline, with_start);
            else
                copy(follows, with_start);
            on_newline = successor(d, with_start, DFA_CTX_NEWLINE);
        }
        for (int w = 0; w < 8; w++) {
            for (uint32_t bits = groups[g].label.w[w]; bits != 0; bits &= bits - 1) {
                const int b = w * 32 + __builtin_ctz(bits);
                trans[b] = b == eolbyte ? on_newline : sbit[b] == DFA_CTX_WORD ? on_word : on_other;
            }
        }
    }

    for (uint64_t g = 0; g < ngroups; g++)
        trim(groups[g].positions);
    for (DfaPositionSet *w : { &ss.start, &ss.start_newline, &ss.follows, &ss.with_start })
        trim(*w);
    if (ss.listed.capacity() > 4096)
        std::vector<uint64_t>().swap(ss.listed);
}

void realloc_trans_if_necessary(DfaMatcher *d, dfa_state_num s)
{
    if (s < 0 || static_cast<uint64_t>(s) < d->table_capacity)
        return;
    const uint64_t old = d->table_capacity;
    uint64_t cap = old != 0 ? old : 1;
    while (cap <= static_cast<uint64_t>(s))
        cap *= 2;
    d->trans_base = static_cast<dfa_state_num **>(xnrealloc(d->trans_base, cap + 1, sizeof(dfa_state_num *)));
    d->trans = d->trans_base + 1;
    d->accept_trans = static_cast<dfa_state_num **>(xnrealloc(d->accept_trans, cap, sizeof(dfa_state_num *)));
    d->accept_contexts = static_cast<int32_t *>(xnrealloc(d->accept_contexts, cap, sizeof(int32_t)));
    d->newline_trans = static_cast<dfa_state_num *>(xnrealloc(d->newline_trans, cap, sizeof(dfa_state_num)));
    d->state_row = static_cast<int32_t *>(xnrealloc(d->state_row, cap, sizeof(int32_t)));
    if (old == 0)
        d->trans_base[0] = nullptr;     // trans[-1]: the missing state has no table
    for (uint64_t i = old; i < cap; i++) {
        d->trans[i] = nullptr;
        d->accept_trans[i] = nullptr;
        d->accept_contexts[i] = 0;
        d->newline_trans[i] = -1;
        d->state_row[i] = -1;
    }
    d->table_capacity = cap;
}

void free_tables(DfaMatcher *d)
{
    for (uint64_t i = 0; i < d->table_capacity; i++) {
        free(d->trans[i]);
        d->trans[i] = nullptr;
        free(d->accept_trans[i]);
        d->accept_trans[i] = nullptr;
        d->state_row[i] = -1;
    }
    for (uint32_t r = 0; r < d->flat_rows; r++) {
        free(d->flat_skip[r].pairs);
        d->flat_skip[r] = DfaSkip{};
    }
    d->flat_rows = 0;
    d->pair_maps = 0;
    d->tables_built = 0;
    d->flushes++;
}

// Whether the byte loop goes on into state t: it has its row in the flat
// table, and no position that matches whole characters (the loop leaves
// those to the caller's helper).
bool byte_loop_enters(const DfaMatcher *d, dfa_state_num t)
{
    return t >= 0 && d->state_row[t] >= 0 && d->states[t].mb_positions.count == 0;
}

// The moves of state s, whose table is built: an accepting state keeps
// them apart from those of the others.
const dfa_state_num *moves_of(const DfaMatcher *d, dfa_state_num s)
{
    return d->trans[s] != nullptr ? d->trans[s] : d->accept_trans[s];
}

// The flat table's entry for a move to state t.
int32_t flat_entry(const DfaMatcher *d, dfa_state_num t)
{
    return byte_loop_enters(d, t) ? d->state_row[t] * 256 : -2 - t;
}

// The entries of row r of the flat table.
int32_t *flat_entries(DfaMatcher *d, int32_t r)
{
    return d->flat_trans + static_cast<size_t>(r) * 256;
}

// The row of the flat table for state s, given out on first use.  Rows are
// at most as many as the tables built since the last flush.
int32_t *flat_row(DfaMatcher *d, dfa_state_num s)
{
    if (d->state_row[s] < 0) {
        if (d->flat_rows == d->flat_capacity) {
            const uint32_t cap = std::max<uint32_t>(4, 2 * d->flat_capacity);
            d->flat_trans = static_cast<int32_t *>(xnrealloc(d->flat_trans, size_t(cap) * 256, sizeof(int32_t)));
            d->row_state = static_cast<dfa_state_num *>(xnrealloc(d->row_state, cap, sizeof(dfa_state_num)));
            d->flat_skip = static_cast<DfaSkip *>(xnrealloc(d->flat_skip, cap, sizeof(DfaSkip)));
            for (uint32_t r = d->flat_capacity; r < cap; r++)
                d->flat_skip[r] = DfaSkip{};
            d->flat_capacity = cap;
        }
        d->row_state[d->flat_rows] = s;
        d->state_row[s] = static_cast<int32_t>(d->flat_rows++);
    }
    return flat_entries(d, d->state_row[s]);
}

// Whether position token t belongs to a class or bracket whose characters
// above 0x7f need help.
bool is_help_set(const DfaMatcher *d, dfa_token t)
{
    return t >= DFA_SET && static_cast<uint64_t>(t - DFA_SET) < d->help_set_capacity && d->help_sets[t - DFA_SET] != 0;
}

// Whether a position of set may take a byte above 0x7f, or needs help
// there: a byte or a set that holds one, a whole-character position, or
// the one-byte part of a class or bracket.
bool takes_high_bytes(const DfaMatcher *d, const DfaPositionSet &set)
{
    for (uint64_t i = 0; i < set.count; i++) {
        const dfa_token t = d->tokens[set.elems[i].index];
        if ((t >= 0x80 && t < 256) || t == DFA_ANY_CHAR || t == DFA_MB_SET || is_help_set(d, t))
            return true;
        if (t >= DFA_SET) {
            const charclass &c = d->char_sets[t - DFA_SET];
            if ((c.w[4] | c.w[5] | c.w[6] | c.w[7]) != 0)
                return true;
        }
    }
    return false;
}

// The constraint that marks the one position of the pending state.
constexpr uint32_t PENDING_CONSTRAINT = 0x001;

// The states a searching matcher restarts in after a byte that no position
// takes, from state 0's positions.
void restart_states(DfaMatcher *d, dfa_state_num &plain, dfa_state_num &word)
{
    ScratchSet start;
    copy(d->states[0].positions, start.s);
    restart_states(d, start.s, plain, word);
}

// With word anchors, a character above 0x7f that no position takes leaves
// the search in one of the two restart states, as it is a word character
// or not; the pending state stands for both until the next byte: where
// that byte leads from both alike the search goes on there, and elsewhere
// it asks for help.  Its one position is the set of no bytes before the
// position of help.  -1 when it cannot serve: a position of state 0 takes
// such bytes, or a restart state accepts.
dfa_state_num pending_state(DfaMatcher *d)
{
    if (d->char_width != 1 || d->help_words == 0)
        return -1;
    if (d->pending_usable == 0) {
        dfa_state_num plain = -1;
        dfa_state_num word = -1;
        restart_states(d, plain, word);
        const bool usable = !takes_high_bytes(d, d->states[0].positions) && d->states[plain].constraint == 0
                            && d->states[word].constraint == 0;
        d->pending_usable = usable ? 2 : 1;
    }
    if (d->pending_usable != 2)
        return -1;
    DfaPosition pending{ d->help_token - 1, PENDING_CONSTRAINT };
    const DfaPositionSet only{ &pending, 1, 1 };
    return state_index(d, only, DFA_CTX_OTHER);
}

bool is_pending(const DfaMatcher *d, dfa_state_num s)
{
    const DfaPositionSet &set = d->states[s].positions;
    return d->help_words != 0 && set.count == 1 && set.elems[0].index == d->help_token - 1
           && set.elems[0].constraint == PENDING_CONSTRAINT;
}

// The state that accepts at once and asks for help (see help_token).
dfa_state_num help_state(DfaMatcher *d)
{
    DfaPosition help{ d->help_token, NO_CONSTRAINT };
    const DfaPositionSet only{ &help, 1, 1 };
    return state_index(d, only, DFA_CTX_OTHER);
}

// The moves of the pending state: those on which both restart states agree,
// help on the others, and itself on bytes above 0x7f.
void pending_moves(DfaMatcher *d, dfa_state_num s, dfa_state_num *table)
{
    dfa_state_num plain = -1;
    dfa_state_num word = -1;
    restart_states(d, plain, word);
    dfa_state_num after_other[256];
    dfa_state_num after_word[256];
    dfastate(plain, d, after_other);
    dfastate(word, d, after_word);
    const dfa_state_num help = help_state(d);
    for (int b = 0; b < 256; b++)
        table[b] = b >= 0x80 ? s : after_other[b] == after_word[b] ? after_other[b] : help;
}

// Where the bytes above 0x7f lead from state s, which accepts before the
// next contexts `accepts` (see help_token): -1 where its table says.  With
// word anchors, the pending state when s takes none of them and accepts
// before a character whatever its kind or not at all; otherwise help.
// Without them, help from the states where a class or bracket whose other
// characters need help may take one.
dfa_state_num high_byte_target(DfaMatcher *d, dfa_state_num s, int accepts)
{
    if (d->help_token == 0)
        return -1;
    if (d->help_words == 0) {
        const DfaPositionSet &set = d->states[s].positions;
        for (uint64_t i = 0; i < set.count; i++)
            if (is_help_set(d, d->tokens[set.elems[i].index]))
                return help_state(d);
        return -1;
    }
    const int either = DFA_CTX_WORD | DFA_CTX_OTHER;
    if (((accepts & either) == 0 || (accepts & either) == either) && !takes_high_bytes(d, d->states[s].positions))
        if (const dfa_state_num pending = pending_state(d); pending >= 0)
            return pending;
    return help_state(d);
}

// A state that every byte but a few keeps is passed over many bytes at a
// time: the self-loop entries of its row r become DFA_FLAT_SKIP.
void set_flat_skip(DfaMatcher *d, int32_t r, int32_t *row)
{
    DfaSkip &skip = d->flat_skip[r];
    if (skip.pairs != nullptr) {
        free(skip.pairs);
        d->pair_maps--;
    }
    skip = DfaSkip{};
    const int32_t self = r * 256;
    int leaving = 0;
    int high_leaving = 0;
    for (int b = 0; b < 256; b++) {
        leaving += row[b] != self;
        high_leaving += b >= 0x80 && row[b] != self;
    }
    // Bytes above 0x7f that all leave, to help or the pending state, are
    // looked for as one.
    const bool high = high_leaving == 0x80 && d->help_token != 0;
    if (high)
        leaving -= high_leaving;
    if (leaving > MAX_SKIP_LEAVING)
        return;
    const bool listed = leaving <= DfaSkip::max_bytes;
    skip.high = high && listed;
    for (int b = 0; b < 256; b++) {
        if (row[b] == self)
            row[b] = DFA_FLAT_SKIP;
        else if (listed && !(high && b >= 0x80))
            skip.bytes[skip.count++] = static_cast<unsigned char>(b);
    }
}

// The contexts of the next byte in which state st accepts.
int accepting_contexts(const DfaState &st)
{
    int accepts = 0;
    for (int next : { DFA_CTX_NEWLINE, DFA_CTX_WORD, DFA_CTX_OTHER })
        if (succeeds_in_context(st.constraint, st.context, next))
            accepts |= next;
    return accepts;
}

void build_state(dfa_state_num s, DfaMatcher *d)
{
    // Tables used often are rebuilt quickly; tables used once are dropped.
    if (d->tables_built >= MAX_TABLES)
        free_tables(d);
    d->tables_built++;

    auto *table = static_cast<dfa_state_num *>(xnmalloc(256, sizeof(dfa_state_num)));
    if (d->gave_up) {
        // A state of help: it accepts before any byte, and the search
        // that reaches it asks the backtracking matcher.
        DfaState &help = d->states[s];
        help.has_backref = 1;
        help.constraint = NO_CONSTRAINT;
    }
    const int accepts = accepting_contexts(d->states[s]);
    if (d->gave_up) {
        for (int b = 0; b < 256; b++)
            table[b] = s;
    } else if (is_pending(d, s)) {
        pending_moves(d, s, table);
    } else {
        dfastate(s, d, table);
        if (const dfa_state_num target = high_byte_target(d, s, accepts); target >= 0)
            for (int b = 0x80; b < 256; b++)
                table[b] = target;
    }
    dfa_state_num highest = s;
    for (int b = 0; b < 256; b++)
        highest = std::max(highest, table[b]);
    realloc_trans_if_necessary(d, highest);

    const DfaState &st = d->states[s];
    d->accept_contexts[s] = accepts;

    // Every newline leaves the fast loop, so that the search sees it.
    d->newline_trans[s] = table[eolbyte];
    table[eolbyte] = -1;

    free(d->trans[s]);
    free(d->accept_trans[s]);
    d->trans[s] = nullptr;
    d->accept_trans[s] = nullptr;
    if (st.constraint != 0) {
        d->accept_trans[s] = table;
        // A state that accepts only before a newline or the end cannot
        // accept before any other byte: the byte loop passes those.
        if (accepts != DFA_CTX_NEWLINE)
            return;
    } else {
        d->trans[s] = table;
    }
    int32_t *row = flat_row(d, s);
    for (int b = 0; b < 256; b++)
        row[b] = flat_entry(d, table[b]);
    if (st.constraint != 0) {
        row[eolbyte] = DFA_FLAT_ACCEPT_NEWLINE;
        return;
    }
    row[eolbyte] = DFA_FLAT_NEWLINE;
    set_flat_skip(d, d->state_row[s], row);
}

void build_state_zero(DfaMatcher *d)
{
    d->table_capacity = 0;
    d->tables_built = 0;
    realloc_trans_if_necessary(d, 0);
    build_state(0, d);
}

void free_states(DfaMatcher *d)
{
    for (uint64_t i = 0; i < d->state_count; i++) {
        free(d->states[i].positions.elems);
        free(d->states[i].mb_positions.elems);
    }
    d->state_count = 0;
    d->state_positions = 0;
    for (uint64_t i = 0; i < d->bucket_count; i++)
        d->state_buckets[i] = -1;
}

// Throws the whole state cache away, keeping state 0 and state `keep`;
// returns keep's new number.
dfa_state_num reset_state_cache(DfaMatcher *d, dfa_state_num keep)
{
    ScratchSet initial;
    ScratchSet kept;
    copy(d->states[0].positions, initial.s);
    copy(d->states[keep].positions, kept.s);
    const int initial_context = d->states[0].context;
    const int kept_context = d->states[keep].context;
    free_tables(d);
    free_states(d);
    state_index(d, initial.s, initial_context);
    return state_index(d, kept.s, kept_context);
}

bool state_cache_full(const DfaMatcher *d)
{
    return d->state_count > MAX_STATES || d->state_positions > MAX_STATE_POSITIONS;
}

// ===========================================================================
// Multibyte searching.  The text is decoded line by line into per-byte
// character lengths and wide characters.

const unsigned char *mb_base = nullptr;     // start of the searched text
const unsigned char *buf_begin = nullptr;   // start of the decoded region
const unsigned char *buf_end = nullptr;     // end of the decoded region
unsigned char *mblen_buf = nullptr;
wint_t *inputwcs = nullptr;
mbstate_t exec_mbs{};

void prepare_wc_buf(const unsigned char *from, const unsigned char *to)
{
    buf_begin = from;
    const unsigned char *p = from;
    while (p < to) {
        const size_t off = static_cast<size_t>(p - mb_base);
        wchar_t wc;
        const size_t n = mbrtowc(&wc, reinterpret_cast<const char *>(p), static_cast<size_t>(to - p), &exec_mbs);
        const bool failed = n == 0 || n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2);
        if (failed || (n == 1 && static_cast<wint_t>(wc) == *p)) {
            if (n != 0 && failed)
                exec_mbs = mbstate_t{};
            mblen_buf[off] = 0;
            inputwcs[off] = *p;
            p++;
        } else {
            inputwcs[off] = static_cast<wint_t>(wc);
            mblen_buf[off] = static_cast<unsigned char>(n);
            for (size_t k = 1; k < n; k++) {
                mblen_buf[off + k] = static_cast<unsigned char>(n - k);
                inputwcs[off + k] = 0;
            }
            p += n;
        }
        if (p[-1] == eolbyte)
            break;
    }
    buf_end = p;
    mblen_buf[p - mb_base] = 0;
    inputwcs[p - mb_base] = 0;
}

bool is_non_first_byte(const unsigned char *p)
{
    const size_t off = static_cast<size_t>(p - mb_base);
    return mblen_buf[off] > 0 && inputwcs[off] == 0;
}

size_t char_length_at(size_t off)
{
    return mblen_buf[off] != 0 ? mblen_buf[off] : 1;
}

// The bytes a DFA_ANY_CHAR position matches at text offset off.
// Whether the character at text offset off may be matched at all by a
// period or a bracket position: the newline and NUL rules of the syntax, and
// the position's context constraint.
bool wide_char_admitted(const DfaMatcher *d, dfa_state_num s, DfaPosition pos, size_t off)
{
    const wint_t wc = inputwcs[off];
    if (wc == static_cast<wint_t>(eolbyte) && !syntax(RE_DOT_NEWLINE))
        return false;
    if (wc == 0 && syntax(RE_DOT_NOT_NULL))
        return false;
    return succeeds_in_context(pos.constraint, d->states[s].context, wchar_context(wc));
}

int match_anychar(const DfaMatcher *d, dfa_state_num s, DfaPosition pos, size_t off)
{
    if (!wide_char_admitted(d, s, pos, off))
        return 0;
    return static_cast<int>(char_length_at(off));
}

// The bytes a DFA_MB_SET position matches at text offset off.
int match_mb_charset(const DfaMatcher *d, dfa_state_num s, DfaPosition pos, size_t off,
                     const unsigned char *end)
{
    if (!wide_char_admitted(d, s, pos, off))
        return 0;
    const wint_t wc = inputwcs[off];

    const DfaBracket &work = d->brackets[d->mb_props[pos.index] >> 2];
    size_t m = char_length_at(off);
    const unsigned char *text = mb_base + off;
    const size_t room = static_cast<size_t>(end - text);
    bool member = listed_in_bracket(work, d->char_sets, wc);
    auto same_text = [&](const char *name) {
        const size_t n = strlen(name);
        if (n == 0 || n > room)
            return false;
        char buf[132];
        if (n >= sizeof buf)
            return false;
        memcpy(buf, text, n);
        buf[n] = '\0';
        if (strcoll(name, buf) != 0)
            return false;
        m = n;
        return true;
    };
    for (uint64_t i = 0; !member && i < work.equiv_count; i++)
        member = same_text(work.equivs[i]);
    for (uint64_t i = 0; !member && i < work.coll_count; i++)
        member = same_text(work.coll_elems[i]);
    return member != (work.inverted != 0) ? static_cast<int>(m) : 0;
}

// The match lengths of each character-level position of state s at off.
void check_matching_with_multibyte_ops(const DfaMatcher *d, dfa_state_num s, size_t off,
                                       const unsigned char *end, int *lens)
{
    const DfaPositionSet &mb = d->states[s].mb_positions;
    // Whole characters begin only where the text's characters begin.
    const bool inside = is_non_first_byte(mb_base + off);
    for (uint64_t i = 0; i < mb.count; i++) {
        const DfaPosition pos = mb.elems[i];
        lens[i] = inside                                 ? 0
                  : d->tokens[pos.index] == DFA_ANY_CHAR ? match_anychar(d, s, pos, off)
                                                         : match_mb_charset(d, s, pos, off, end);
    }
}

dfa_state_num transit_state_singlebyte(DfaMatcher *d, dfa_state_num s, unsigned char c)
{
    if (s < 0)
        s = 0;
    for (;;) {
        if (d->trans[s] != nullptr) {
            const dfa_state_num r = c == eolbyte ? d->newline_trans[s] : d->trans[s][c];
            return r < 0 ? 0 : r;
        }
        if (d->accept_trans[s] != nullptr)
            return c == eolbyte ? d->newline_trans[s] : d->accept_trans[s][c];
        build_state(s, d);
    }
}

// Consumes the character at *pp from state s: its bytes through the tables,
// plus the follow sets of the character-level positions that match it as a
// whole.  The positions reached go to out.
void transit_state_consume_1char(DfaMatcher *d, dfa_state_num s, const unsigned char *&pp,
                                 const int *lens, const unsigned char *end, size_t &len,
                                 DfaPositionSet &out)
{
    const size_t off = static_cast<size_t>(pp - mb_base);
    const size_t n = char_length_at(off);
    const uint64_t nmb = d->states[s].mb_positions.count;
    int *own = nullptr;
    if (lens == nullptr && nmb != 0) {
        own = static_cast<int *>(xnmalloc(nmb, sizeof(int)));
        check_matching_with_multibyte_ops(d, s, off, end, own);
        lens = own;
    }
    ScratchSet mbpos;
    copy(d->states[s].mb_positions, mbpos.s);

    dfa_state_num r = s;
    for (size_t k = 0; k < n; k++)
        r = transit_state_singlebyte(d, r, *pp++);
    out.count = 0;
    if (r >= 0)
        copy(d->states[r].positions, out);
    ScratchSet scratch;
    for (uint64_t i = 0; i < mbpos.s.count; i++)
        if (lens != nullptr && lens[i] == static_cast<int>(n))
            merge_into(out, d->follows[mbpos.s.elems[i].index], scratch.s);
    len = n;
    free(own);
}

dfa_state_num transit_state(DfaMatcher *d, dfa_state_num s, const unsigned char *&pp, const unsigned char *end)
{
    const size_t off = static_cast<size_t>(pp - mb_base);
    const uint64_t nmb = d->states[s].mb_positions.count;
    int *lens = static_cast<int *>(xnmalloc(nmb + 1, sizeof(int)));
    check_matching_with_multibyte_ops(d, s, off, end, lens);
    int longest = 0;
    for (uint64_t i = 0; i < nmb; i++)
        longest = std::max(longest, lens[i]);

    if (nmb == 0 || longest == 0) {
        free(lens);
        const dfa_state_num r = transit_state_singlebyte(d, s, *pp);
        pp++;
        return r;
    }

    ScratchSet mbpos;
    copy(d->states[s].mb_positions, mbpos.s);
    ScratchSet set;
    size_t consumed = 0;
    const wint_t first_wc = inputwcs[off];
    transit_state_consume_1char(d, s, pp, lens, end, consumed, set.s);
    dfa_state_num r = state_index(d, set.s, wchar_context(first_wc));
    realloc_trans_if_necessary(d, r);

    ScratchSet scratch;
    while (consumed < static_cast<size_t>(longest) && pp < end) {
        const size_t off2 = static_cast<size_t>(pp - mb_base);
        size_t n = 0;
        transit_state_consume_1char(d, r, pp, nullptr, end, n, set.s);
        consumed += n;
        for (uint64_t i = 0; i < mbpos.s.count; i++)
            if (lens[i] == static_cast<int>(consumed))
                merge_into(set.s, d->follows[mbpos.s.elems[i].index], scratch.s);
        r = state_index(d, set.s, wchar_context(inputwcs[off2]));
        realloc_trans_if_necessary(d, r);
    }
    free(lens);
    return r;
}

// The multibyte buffers of one search, freed whatever way it ends.
struct MbBuffers {
    bool active = false;
    MbBuffers() = default;
    MbBuffers(const MbBuffers &) = delete;
    MbBuffers &operator=(const MbBuffers &) = delete;
    void open(const unsigned char *begin, const unsigned char *end)
    {
        const size_t n = static_cast<size_t>(end - begin) + 2;
        mblen_buf = static_cast<unsigned char *>(xmalloc(n));
        inputwcs = static_cast<wint_t *>(xnmalloc(n, sizeof(wint_t)));
        mb_base = begin;
        exec_mbs = mbstate_t{};
        active = true;
        prepare_wc_buf(begin, end);
    }
    ~MbBuffers()
    {
        if (!active)
            return;
        free(mblen_buf);
        free(inputwcs);
        mblen_buf = nullptr;
        inputwcs = nullptr;
    }
};

// Puts the byte after the text back whatever way the search ends.
struct SentinelGuard {
    unsigned char *at;
    unsigned char saved;
    SentinelGuard(unsigned char *end, unsigned char sentinel) : at(end), saved(*end) { *end = sentinel; }
    SentinelGuard(const SentinelGuard &) = delete;
    SentinelGuard &operator=(const SentinelGuard &) = delete;
    ~SentinelGuard() { *at = saved; }
};

// ===========================================================================
// Life cycle.

void dfainit(DfaMatcher *d)
{
    memset(d, 0, sizeof *d);
    d->char_set_capacity = 1;
    d->char_sets = static_cast<charclass *>(xnmalloc(1, sizeof(charclass)));
    d->token_capacity = 1;
    d->tokens = static_cast<dfa_token *>(xnmalloc(1, sizeof(dfa_token)));
    d->char_width = static_cast<uint32_t>(mb_width());
    if (d->char_width > 1) {
        d->mb_prop_capacity = 1;
        d->mb_props = static_cast<int32_t *>(xnmalloc(1, sizeof(int32_t)));
        d->bracket_capacity = 1;
        d->brackets = static_cast<DfaBracket *>(xnmalloc(1, sizeof(DfaBracket)));
    }
}

void free_mbdata(DfaMatcher *d)
{
    free(d->mb_props);
    d->mb_props = nullptr;
    d->mb_prop_capacity = 0;
    for (uint64_t i = 0; i < d->bracket_count; i++) {
        DfaBracket &b = d->brackets[i];
        free(b.chars);
        free(b.classes);
        free(b.range_starts);
        free(b.range_ends);
        for (uint64_t k = 0; k < b.equiv_count; k++)
            free(b.equivs[k]);
        free(b.equivs);
        for (uint64_t k = 0; k < b.coll_count; k++)
            free(b.coll_elems[k]);
        free(b.coll_elems);
    }
    free(d->brackets);
    d->brackets = nullptr;
    d->bracket_count = 0;
    d->bracket_capacity = 0;
}

// The UTF-8 simplification: without brackets that need wide-character
// matching, every character is matched by byte tokens.
void dfaoptimize(DfaMatcher *d)
{
    if (!using_utf8())
        return;
    for (uint64_t i = 0; i < d->token_count; i++)
        if (d->tokens[i] == DFA_MB_SET)
            return;
    free_mbdata(d);
    d->char_width = 1;
}

} // namespace

// ===========================================================================
// Entry points.

void dfasyntax(reg_syntax_t bits, int fold, unsigned char eol)
{
    syntax_bits_set = true;
    syntax_bits = bits;
    case_fold = fold != 0;
    eolbyte = eol;
    const char *codeset = nl_langinfo(CODESET);
    utf8_codeset = codeset != nullptr && strcmp(codeset, "UTF-8") == 0;
    zeroset(letters);
    zeroset(newline);
    for (int b = 0; b < 256; b++) {
        sbit[b] = char_context(b);
        next_sbit[b] = sbit[b] == DFA_CTX_NEWLINE ? DFA_CTX_OTHER : sbit[b];
        if (sbit[b] == DFA_CTX_WORD)
            setbit(static_cast<unsigned>(b), letters);
        else if (sbit[b] == DFA_CTX_NEWLINE)
            setbit(static_cast<unsigned>(b), newline);
    }
}

DfaMatcher *dfaalloc()
{
    return static_cast<DfaMatcher *>(xmalloc(sizeof(DfaMatcher)));
}

// A pattern with the settings it was compiled under, kept to compile a
// second matcher from it on first need.
struct DfaSource {
    std::string pattern;
    reg_syntax_t syntax;
    bool fold;
    unsigned char eol;
};

// A matcher that asks for help at characters above 0x7f cannot answer a
// search without help there; it keeps its pattern and syntax to compile,
// on first need, the matcher that matches whole characters itself.
struct DfaWholeChars {
    DfaSource source;
    int searching;
    DfaMatcher *matcher;
};

// What the anchored matcher of a searching one is compiled from.
struct DfaAnchored {
    DfaSource source;
    bool usable;            // the pattern has no anchor that reads before a place
    DfaMatcher *matcher;
};

void dfacomp(const char *pattern, size_t length, DfaMatcher *d, int searching)
{
    dfainit(d);
    dfaparse(pattern, length, d);
    if (searching) {
        bool usable = d->buf_anchors == 0 && d->help_words == 0;
        for (uint64_t i = 0; i < d->token_count && usable; i++)
            usable = !is_word_anchor(d->tokens[i]);
        d->anchored = new DfaAnchored{ { std::string(pattern, length), syntax_bits, case_fold, eolbyte },
                                       usable, nullptr };
    }
    if (d->help_token != 0)
        d->whole_chars = new DfaWholeChars{ { std::string(pattern, length), syntax_bits, case_fold, eolbyte },
                                            searching, nullptr };
    dfaoptimize(d);
    dfaanalyze(d, searching);
    d->backrefs = std::find(d->tokens, d->tokens + d->token_count, DFA_BACKREF) != d->tokens + d->token_count;
    d->utf8 = using_utf8() ? 1 : 0;
    d->eol = eolbyte;
}

namespace {

// A matcher compiled from `src` under its own settings (those in force
// are put back afterwards); `help` says whether it may ask for help.
DfaMatcher *compile_from(const DfaSource &src, int searching, bool help)
{
    const reg_syntax_t bits = syntax_bits;
    const bool fold = case_fold;
    const unsigned char eol = eolbyte;
    dfasyntax(src.syntax, src.fold ? 1 : 0, src.eol);
    help_allowed = help;
    DfaMatcher *m = dfaalloc();
    dfacomp(src.pattern.data(), src.pattern.size(), m, searching);
    help_allowed = true;
    dfasyntax(bits, fold ? 1 : 0, eol);
    return m;
}

DfaMatcher *whole_chars_matcher(DfaMatcher *d)
{
    DfaWholeChars &w = *d->whole_chars;
    if (w.matcher == nullptr)
        w.matcher = compile_from(w.source, w.searching, false);
    return w.matcher;
}

// Lists the bytes after a listed leaving byte of `skip` (other than the
// newline, whose pairs may all stop) where the search may stop, when there
// are few.  Only where every listed byte after a listed one stops: a pair
// that does not stop then never hides a stop at its second byte, and the
// leaving bytes need not be taken in turn.
void list_pair_seconds(DfaSkip &skip)
{
    skip.second_count = 0;
    if (skip.count == 0 || skip.high != 0 || skip.pairs == nullptr)
        return;
    uint64_t any[4] = {};
    for (int i = 0; i < skip.count; i++) {
        const uint64_t *bits = skip.pairs + 4 * skip.bytes[i];
        for (int j = 0; j < skip.count; j++)
            if ((bits[skip.bytes[j] / 64] >> (skip.bytes[j] % 64) & 1) == 0)
                return;
        if (skip.bytes[i] != eolbyte)
            for (int w = 0; w < 4; w++)
                any[w] |= bits[w];
    }
    int n = 0;
    for (const uint64_t w : any)
        n += __builtin_popcountll(w);
    if (n > DfaSkip::max_seconds)
        return;
    for (int b = 0; b < 256; b++)
        if ((any[b / 64] >> (b % 64) & 1) != 0)
            skip.seconds[skip.second_count++] = static_cast<unsigned char>(b);
}

// Fills the pair map of row r's state s, which has a skip: bit 256 * b1 + b2
// is set unless b1 keeps s, or b1 leads to a state that the byte loop
// enters and whose move on b2 comes back to s.  A set bit is always safe (the search stops and
// takes the plain loop); a leaving byte that leads to a state without its
// table yet stops the search for now, and its part of the map is made again
// once more tables exist.
void make_pair_map(DfaMatcher *d, int32_t r)
{
    DfaSkip &skip = d->flat_skip[r];
    const dfa_state_num s = d->row_state[r];
    const bool fresh = skip.pairs == nullptr;
    if (fresh) {
        skip.pairs = static_cast<uint64_t *>(xnmalloc(1024, sizeof(uint64_t)));
        d->pair_maps++;
    }
    skip.built_at = d->tables_built;
    const dfa_state_num *row = moves_of(d, s);
    for (int b1 = 0; b1 < 256; b1++) {
        uint64_t &waiting = skip.pending_rows[b1 / 64];
        const uint64_t bit = uint64_t(1) << (b1 % 64);
        if (!fresh && (waiting & bit) == 0)
            continue;
        waiting &= ~bit;
        uint64_t *bits = skip.pairs + 4 * b1;
        const dfa_state_num t = row[b1];
        if (t == s || !byte_loop_enters(d, t)) {
            std::fill(bits, bits + 4, t == s ? 0 : ~uint64_t(0));
            if (t >= 0 && t != s && d->trans[t] == nullptr && d->accept_trans[t] == nullptr)
                waiting |= bit;
            continue;
        }
        const dfa_state_num *next = moves_of(d, t);
        std::fill(bits, bits + 4, uint64_t(0));
        for (int b2 = 0; b2 < 256; b2++)
            if (next[b2] != s)
                bits[b2 / 64] |= uint64_t(1) << (b2 % 64);
    }
    list_pair_seconds(skip);
}

// Whether the search must stop at `at`, a byte that leaves the state, given
// the byte after it; at is before stop.
bool pair_stops(const DfaSkip &skip, const unsigned char *at)
{
    if (skip.pairs == nullptr)
        return true;
    const unsigned pair = at[0] * 256u + at[1];
    return (skip.pairs[pair / 64] >> (pair % 64) & 1) != 0;
}

#if defined(__SSE2__)
// The bytes of the 16 at `at` that are among the wanted ones, or above 0x7f
// when high, as a mask.
unsigned listed_hits(const __m128i *wanted, int count, bool high, const unsigned char *at)
{
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    __m128i hit = high ? chunk : _mm_setzero_si128();
    for (int i = 0; i < count; i++)
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(chunk, wanted[i]));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// The first of the candidates of scan_listed (a mask of the 16 bytes at
// base) where the search stops, or none.
[[gnu::always_inline]] inline const unsigned char *first_listed_stop(const DfaSkip &skip, const unsigned char *base,
                                                                     unsigned mask, const unsigned char *&resume,
                                                                     const unsigned char *stop, bool newline_loops)
{
    for (; mask != 0; mask &= mask - 1) {
        const unsigned char *at = base + __builtin_ctz(mask);
        if (at < resume)
            continue;
        if (at == stop)
            return at;
        if (newline_loops && *at == eolbyte) {
            resume = at + 1;
            continue;
        }
        if (pair_stops(skip, at))
            return at;
        resume = at + 2;
    }
    return nullptr;
}

#if defined(__SSE2__)
// The stops of scan_listed where the bytes after the leaving ones are
// listed: both are looked for together, and a newline looked for stops the
// search by itself.
class SecondsScan {
public:
    SecondsScan(const DfaSkip &skip, const unsigned char *bytes, int count)
        : second_count_(skip.second_count), eol_(_mm_set1_epi8(static_cast<char>(eolbyte)))
    {
        for (int i = 0; i < count; i++) {
            if (bytes[i] == eolbyte)
                newline_ = true;
            else
                firsts_[first_count_++] = _mm_set1_epi8(static_cast<char>(bytes[i]));
        }
        for (int i = 0; i < second_count_; i++)
            after_[i] = _mm_set1_epi8(static_cast<char>(skip.seconds[i]));
    }

    // The candidates among the 16 bytes at q, whose next byte is readable.
    unsigned hits(const unsigned char *q) const
    {
        unsigned mask = listed_hits(firsts_, first_count_, false, q) & listed_hits(after_, second_count_, false, q + 1);
        if (newline_)
            mask |= listed_hits(&eol_, 1, false, q);
        return mask;
    }

private:
    __m128i firsts_[DfaSkip::max_bytes];
    __m128i after_[DfaSkip::max_seconds];
    int first_count_ = 0;
    int second_count_;
    bool newline_ = false;
    __m128i eol_;
};

// The first stop in the 16-byte steps from q while 16 bytes are left
// before stop, each step's candidates (a mask) given by hits and the stop
// among them by first_stop; none, with q where the steps ended.
template <typename Hits, typename FirstStop>
[[gnu::always_inline]] inline const unsigned char *stop_in_steps(const unsigned char *&q, const unsigned char *stop,
                                                                 Hits hits, FirstStop first_stop)
{
    for (; stop - q >= 16; q += 16)
        if (const unsigned mask = hits(q); mask != 0)
            if (const unsigned char *at = first_stop(q, mask))
                return at;
    return nullptr;
}

// The 16-byte steps of scan_listed with SecondsScan.
[[gnu::noinline]] const unsigned char *scan_with_seconds(const DfaSkip &skip, const unsigned char *bytes, int count,
                                                         const unsigned char *&q, const unsigned char *&resume,
                                                         const unsigned char *stop, bool newline_loops)
{
    const SecondsScan seconds(skip, bytes, count);
    return stop_in_steps(
        q, stop, [&](const unsigned char *at) { return seconds.hits(at); },
        [&](const unsigned char *base, unsigned mask) {
            return first_listed_stop(skip, base, mask, resume, stop, newline_loops);
        });
}
#endif

// The skip over a state left by the few bytes it lists.  `resume`: bytes
// before it belong to a pair already passed.  With newline_loops a newline
// before stop keeps the state too (a search of lines that starts afresh in
// this state after each one).
const unsigned char *scan_listed(const DfaSkip &skip, const unsigned char *q, const unsigned char *text,
                                 const unsigned char *stop, bool newline_loops)
{
    const unsigned char *resume = q;
    auto first_stop = [&](const unsigned char *base, unsigned mask) {
        return first_listed_stop(skip, base, mask, resume, stop, newline_loops);
    };
#if defined(__SSE2__)
    if (stop - text >= 15) {
        // Looping newlines are not looked for: the scan is bounded by stop.
        unsigned char bytes[DfaSkip::max_bytes];
        int count = 0;
        for (int i = 0; i < skip.count; i++)
            if (!newline_loops || skip.bytes[i] != eolbyte)
                bytes[count++] = skip.bytes[i];
        const bool high = skip.high != 0;
        if (count == 0 && !high)
            return stop;
        if (count == 1 && !high) {
            // One byte to look for: the C library finds it fastest.
            while (q < stop) {
                const auto *at = static_cast<const unsigned char *>(memchr(q, bytes[0], static_cast<size_t>(stop - q)));
                if (at == nullptr)
                    return stop;
                if (const unsigned char *found = first_stop(at, 1))
                    return found;
                q = resume;
            }
            return stop;
        }
        if (skip.second_count != 0)
            if (const unsigned char *at = scan_with_seconds(skip, bytes, count, q, resume, stop, newline_loops))
                return at;
        __m128i wanted[DfaSkip::max_bytes];
        for (int i = 0; i < count; i++)
            wanted[i] = _mm_set1_epi8(static_cast<char>(bytes[i]));
        if (const unsigned char *at = stop_in_steps(
                q, stop, [&](const unsigned char *base) { return listed_hits(wanted, count, high, base); }, first_stop))
            return at;
        // The last 16 bytes up to the sentinel, without those before q.
        const unsigned char *last = stop - 15;
        const unsigned mask = listed_hits(wanted, count, high, last) >> (q - last) << (q - last);
        const unsigned char *at = first_stop(last, mask);
        return at != nullptr ? at : stop;
    }
#else
    (void) text;
#endif
    for (;; q++) {
        if (skip.high && *q >= 0x80) {
            if (const unsigned char *at = first_stop(q, 1))
                return at;
            continue;
        }
        for (int i = 0; i < skip.count; i++) {
            if (*q == skip.bytes[i]) {
                if (const unsigned char *at = first_stop(q, 1))
                    return at;
                break;
            }
        }
    }
}

// The skip over a state left by too many bytes to list: row is its flat row.
const unsigned char *scan_pairs(const DfaSkip &skip, const int32_t *row, const unsigned char *q,
                                const unsigned char *stop, bool newline_loops)
{
    while (q < stop) {
        if (row[*q] == DFA_FLAT_SKIP || (newline_loops && *q == eolbyte)) {
            q++;
            continue;
        }
        if (pair_stops(skip, q))
            return q;
        q += 2;
    }
    return q;
}

// Gives the skip of row r up: its self-loop entries become plain moves.
void drop_skip(DfaMatcher *d, int32_t r)
{
    int32_t *row = flat_entries(d, r);
    for (int b = 0; b < 256; b++)
        if (row[b] == DFA_FLAT_SKIP)
            row[b] = r * 256;
}

// Whether, in a search of lines (which goes on from state 0 after each
// newline), a newline keeps the state of row r: it does when that state
// moves as state 0 does on every other byte.
bool newline_keeps_state(DfaMatcher *d, int32_t r)
{
    DfaSkip &skip = d->flat_skip[r];
    if (skip.newline_keeps == 0) {
        const dfa_state_num s = d->row_state[r];
        const dfa_state_num *own = d->trans[s];
        const dfa_state_num *start = d->trans[0];
        bool same = s == 0;
        if (!same && own != nullptr && start != nullptr) {
            same = true;
            for (int b = 0; b < 256 && same; b++)
                same = b == eolbyte || own[b] == start[b];
        }
        skip.newline_keeps = same ? 2 : 1;
    }
    return skip.newline_keeps == 2;
}

// From q, just after a byte that kept the state of row r, the next place
// where the plain loop takes over in that state: the first byte that leaves
// it and is not followed by one that leads straight back, or the sentinel at
// stop.
const unsigned char *skip_run(DfaMatcher *d, int32_t r, const unsigned char *q, const unsigned char *text,
                              const unsigned char *stop, bool lines)
{
    DfaSkip &skip = d->flat_skip[r];
    const bool newline_loops = lines && (skip.newline_keeps != 0 ? skip.newline_keeps == 2 : newline_keeps_state(d, r));
    auto waiting = [&skip] {
        return (skip.pending_rows[0] | skip.pending_rows[1] | skip.pending_rows[2] | skip.pending_rows[3]) != 0;
    };
    if (skip.pairs == nullptr ? d->pair_maps < MAX_PAIR_MAPS : skip.built_at != d->tables_built && waiting())
        make_pair_map(d, r);
    const unsigned char *from = q;
    if (skip.count != 0 || skip.high)
        q = scan_listed(skip, q, text, stop, newline_loops);
    else
        q = scan_pairs(skip, flat_entries(d, r), q, stop, newline_loops);
    if (skip.judged == 0) {
        skip.passed += static_cast<uint64_t>(q - from);
        if (++skip.entries == SKIP_TRIAL) {
            if (skip.passed < SKIP_WORTH * SKIP_TRIAL)
                drop_skip(d, r);
            else
                skip.judged = 1;
        }
    }
    return q;
}

// The move of row on byte b to state t, whose table may have been built
// after the entry was written: when the byte loop enters t now, the entry
// is mended to t's row, which is returned; otherwise -1.
int32_t mended_entry(DfaMatcher *d, intptr_t row, unsigned char b, dfa_state_num t)
{
    if (!byte_loop_enters(d, t))
        return -1;
    const int32_t next_row = d->state_row[t] * 256;
    d->flat_trans[row + b] = next_row;
    return next_row;
}

// The single-byte fast loop: follows the flat table from state s (which has
// a row) until a move reaches a state without one, and returns that state
// (-1 for none); s1 becomes the state it was reached from.  A move to a state
// whose table was built after the entry was written is mended on the way.
// The sentinel newline at stop always leaves the loop.  In a search of lines
// restart_row is the row of state 0, where the search goes on after a
// newline before stop; otherwise it is negative and every newline leaves.
// A newline after a state that may accept there leaves with p at the newline
// and that state returned.
dfa_state_num flat_run(DfaMatcher *d, dfa_state_num s, const unsigned char *&p, const unsigned char *text,
                       const unsigned char *stop, int32_t restart_row, dfa_state_num &s1)
{
    int32_t *const flat = d->flat_trans;
    const int32_t *entries = flat + d->state_row[s] * 256;     // the current row's
    const unsigned char *q = p;
    for (;;) {
        const int32_t next = entries[*q++];
        if (next >= 0) {
            entries = flat + next;
            continue;
        }
        const auto row = static_cast<int32_t>(entries - flat);
        if (next == DFA_FLAT_SKIP) {
            q = skip_run(d, row / 256, q, text, stop, restart_row >= 0);
            continue;
        }
        if (next == DFA_FLAT_NEWLINE) {
            if (restart_row >= 0 && q <= stop) {
                entries = flat + restart_row;
                continue;
            }
            p = q;
            s1 = d->row_state[row / 256];
            return -1;
        }
        if (next == DFA_FLAT_ACCEPT_NEWLINE) {
            // The search sees the newline in the state before it.
            p = q - 1;
            s1 = d->row_state[row / 256];
            return s1;
        }
        const dfa_state_num t = -2 - next;
        if (const int32_t next_row = mended_entry(d, row, q[-1], t); next_row >= 0) {
            entries = flat + next_row;
            continue;
        }
        p = q;
        s1 = d->row_state[row / 256];
        return t;
    }
}

// Whether the accepting state s accepts before p (at or before stop).  In
// lines searched apart (without allow_nl), a newline ends a line as the end
// of the text does.
bool accepts_before(const DfaMatcher *d, dfa_state_num s, const unsigned char *p, const unsigned char *stop,
                    bool allow_nl)
{
    int next = p < stop && (allow_nl || *p != eolbyte) ? next_sbit[*p] : DFA_CTX_NEWLINE;
    if (p < stop && *p >= 0x80 && d->help_words != 0) {
        // The character there may be a word character or not: a state that
        // accepts either way accepts.
        const int either = DFA_CTX_WORD | DFA_CTX_OTHER;
        next = (d->accept_contexts[s] & either) == either ? DFA_CTX_OTHER : 0;
    }
    return (d->accept_contexts[s] & next) != 0;
}

// The answer to a search for a match anywhere in [text, stop) (newlines
// allowed inside it, help taken) where dfa_start_run left the byte loop, when
// that gives it: the end of the text with no match, or a state that accepts
// where the loop left it.  *result is dfaexec's value then, and *backref its
// flag.  False for all else (a newline inside the text, a skip, a state
// that must be built or asks for help, an accepting state that does not
// accept there): the whole search must answer.
[[gnu::always_inline]] inline bool answer_where_left(const DfaMatcher *d, const unsigned char *stop, int32_t next,
                                                     const int32_t *entries, const unsigned char *q, int *backref,
                                                     char **result)
{
    if (next == DFA_FLAT_SKIP)
        return false;       // the skip is the whole search's
    if (next == DFA_FLAT_NEWLINE) {
        if (q <= stop)
            return false;       // a newline inside the text
        *result = nullptr;
        return true;
    }
    // The state that may accept, and the byte after it.
    const bool wide = d->char_width > 1;
    dfa_state_num s;
    const unsigned char *p = q;
    if (next == DFA_FLAT_ACCEPT_NEWLINE) {
        p = q - 1;
        s = d->row_state[(entries - d->flat_trans) / 256];
    } else {
        s = -2 - next;
        if (s < 0 || byte_loop_enters(d, s))
            return false;       // no state, or an entry to mend
    }
    if (p > stop || d->accept_trans[s] == nullptr || (wide && d->trans[s] != nullptr)
        || !accepts_before(d, s, p, stop, true))
        return false;
    *backref = d->states[s].has_backref;
    *result = reinterpret_cast<char *>(const_cast<unsigned char *>(p));
    return true;
}

// Takes the skips where the byte loop from the start left at one (with
// entries and q as dfa_start_run leaves them at DFA_FLAT_SKIP): each
// passes the bytes that keep its state, and the loop goes on after it.
// Returns the entry that left the loop at last.  The text's end holds the
// sentinel meanwhile, as in the whole search.
[[gnu::noinline]] int32_t run_past_skips(DfaMatcher *d, const unsigned char *text, unsigned char *stop,
                                         const int32_t *&entries, const unsigned char *&q)
{
    SentinelGuard sentinel(stop, eolbyte);
    const int32_t *const flat = d->flat_trans;
    int32_t next = DFA_FLAT_SKIP;
    do {
        const auto row = static_cast<int32_t>((entries - flat) / 256);
        const unsigned char *at = skip_run(d, row, q, text, stop, false);
        next = dfa_start_run(d, DfaStart{ flat, entries }, at, stop, entries, q);
    } while (next == DFA_FLAT_SKIP);
    return next;
}

// answer_where_left from the start, past the skips on the way.
[[gnu::always_inline]] inline bool quick_answer(DfaMatcher *d, unsigned char *text, unsigned char *stop, int *backref, char **result)
{
    const DfaStart start = dfa_start(d);
    if (start.row == nullptr)
        return false;
    const int32_t *entries = nullptr;
    const unsigned char *q = nullptr;
    int32_t next = dfa_start_run(d, start, text, stop, entries, q);
    if (next == DFA_FLAT_SKIP)
        next = run_past_skips(d, text, stop, entries, q);
    return answer_where_left(d, stop, next, entries, q, backref, result);
}

// The whole search of dfaexec.
[[gnu::noinline]] char *full_search(DfaMatcher *d, char *begin, char *end, int allow_nl, size_t *count, int *backref)
{
    if (backref != nullptr)
        *backref = 0;
    if (d->trans == nullptr)
        build_state_zero(d);

    auto *const text = reinterpret_cast<unsigned char *>(begin);
    auto *const stop = reinterpret_cast<unsigned char *>(end);
    const bool wide = d->char_width > 1;
    // A start state that matches whole characters asks for help at the
    // first byte: the text need not be decoded for that.
    if (wide && backref != nullptr && text < stop && d->states[0].mb_positions.count != 0) {
        *backref = 1;
        return begin;
    }
    // The search decodes characters in a multibyte locale, except in UTF-8
    // for a caller that takes help: there every move is exact byte by byte
    // but those of states that match whole characters, which go to the
    // helper.
    const bool mb = wide && !(using_utf8() && backref != nullptr);
    // Lines searched apart go on from state 0 after each newline; the byte
    // loop takes that move itself when nothing else need be done there.
    const bool lines = !allow_nl && count == nullptr && !d->buf_anchors;
    SentinelGuard sentinel(stop, eolbyte);
    MbBuffers mbbuf;
    if (mb)
        mbbuf.open(text, stop);

    const unsigned char *p = text;
    const unsigned char *counted = nullptr;     // the newline last counted
    dfa_state_num s = 0;
    dfa_state_num s1 = 0;
    dfa_state_num **trans = d->trans;

    // A newline just passed: count it once and decode the next line.  True
    // when the search must stop there and ask for help instead.
    auto newline_passed = [&]() {
        if (p > stop || p == text || p[-1] != eolbyte || p == counted)
            return false;
        counted = p;
        // A buffer anchor reads as a line anchor up to the first newline of
        // the text; past it, only the backtracking matcher knows.
        if (d->buf_anchors && backref != nullptr) {
            *backref = 1;
            return true;
        }
        if (count != nullptr)
            ++*count;
        if (mb)
            prepare_wc_buf(p, stop);
        return false;
    };

    // Stops the search to ask for help (only asked for when wide and not mb).
    auto help_here = [&]() {
        *backref = 1;
        return reinterpret_cast<char *>(const_cast<unsigned char *>(p));
    };

    for (;;) {
        if (!mb) {
            if (s >= 0 && d->state_row[s] >= 0) {
                if (wide && d->states[s].mb_positions.count != 0)
                    return help_here();
                const int32_t restart_row = lines && byte_loop_enters(d, 0) ? d->state_row[0] * 256 : -1;
                s = flat_run(d, s, p, text, stop, restart_row, s1);
                if (s >= 0 && trans[s] != nullptr)
                    return help_here();     // a state that matches whole characters
            }
        } else {
            dfa_state_num *t;
            while ((t = trans[s]) != nullptr) {
                if (p > buf_end)
                    break;
                if (s == 0) {
                    while (p < buf_end && is_non_first_byte(p))
                        p++;
                    if (p >= stop)
                        return nullptr;
                }
                if (d->states[s].mb_positions.count != 0) {
                    if (backref != nullptr) {
                        *backref = 1;
                        return reinterpret_cast<char *>(const_cast<unsigned char *>(p));
                    }
                    s1 = s;
                    s = transit_state(d, s, p, stop);
                    trans = d->trans;
                    // The character taken may have been a newline.
                    if (newline_passed())
                        return reinterpret_cast<char *>(const_cast<unsigned char *>(p));
                    continue;
                }
                s1 = s;
                s = t[*p++];
            }
        }

        if (s >= 0 && p <= stop && d->accept_trans[s] != nullptr) {
            if (accepts_before(d, s, p, stop, allow_nl != 0)) {
                if (backref != nullptr)
                    *backref = d->states[s].has_backref;
                return reinterpret_cast<char *>(const_cast<unsigned char *>(p));
            }
            s1 = s;
            if (!mb) {
                if (wide && d->states[s].mb_positions.count != 0)
                    return help_here();
                s = d->accept_trans[s][*p++];
            } else {
                if (d->states[s].mb_positions.count != 0 && backref != nullptr) {
                    *backref = 1;
                    return reinterpret_cast<char *>(const_cast<unsigned char *>(p));
                }
                s = transit_state(d, s, p, stop);
                trans = d->trans;
                if (newline_passed())
                    return reinterpret_cast<char *>(const_cast<unsigned char *>(p));
            }
            continue;
        }

        if (newline_passed())
            return reinterpret_cast<char *>(const_cast<unsigned char *>(p));

        if (p > stop)
            return nullptr;     // the sentinel newline was consumed

        // Past the decoded line with a state that has its table: decode on.
        if (mb && s >= 0 && trans[s] != nullptr && p > buf_end) {
            while (buf_end < p && buf_end < stop)
                prepare_wc_buf(buf_end, stop);
            continue;
        }

        if (s >= 0) {
            if (state_cache_full(d))
                s = reset_state_cache(d, s);
            build_state(s, d);
            trans = d->trans;
            continue;
        }

        if (p > text && p[-1] == eolbyte && allow_nl && d->newline_trans[s1] >= 0) {
            s = d->newline_trans[s1];
            continue;
        }
        s = 0;
    }
}

} // namespace

int dfa_answer_rest(DfaMatcher *d, char *begin, char *end, int32_t next, const int32_t *entries,
                    const unsigned char *q)
{
    int help = 0;
    char *found = nullptr;
    if (entries != nullptr) {
        auto *stop = reinterpret_cast<unsigned char *>(end);
        if (next == DFA_FLAT_SKIP)
            next = run_past_skips(d, reinterpret_cast<unsigned char *>(begin), stop, entries, q);
        if (q > stop && next == DFA_FLAT_ACCEPT_NEWLINE) {
            const dfa_state_num s = d->row_state[(entries - d->flat_trans) / 256];
            return s >= 0 && d->states[s].has_backref != 0 ? -1 : 1;
        }
        if (!answer_where_left(d, stop, next, entries, q, &help, &found))
            found = full_search(d, begin, end, 1, nullptr, &help);
    } else {
        found = full_search(d, begin, end, 1, nullptr, &help);
    }
    return found == nullptr ? 0 : help != 0 ? -1 : 1;
}

char *dfaexec(DfaMatcher *d, char *begin, char *end, int allow_nl, size_t *count, int *backref)
{
    if (backref == nullptr && d->whole_chars != nullptr)
        return dfaexec(whole_chars_matcher(d), begin, end, allow_nl, count, nullptr);
    if (backref != nullptr && allow_nl != 0 && count == nullptr) {
        char *result = nullptr;
        *backref = 0;
        if (quick_answer(d, reinterpret_cast<unsigned char *>(begin), reinterpret_cast<unsigned char *>(end), backref,
                         &result))
            return result;
    }
    return full_search(d, begin, end, allow_nl, count, backref);
}

namespace {

// The start of the line of [from, ...) that holds `at`.
unsigned char *line_holding(unsigned char *from, const unsigned char *at)
{
    auto *nl = static_cast<unsigned char *>(memrchr(from, eolbyte, static_cast<size_t>(at - from)));
    return nl == nullptr ? from : nl + 1;
}

// The newline that ends the line at `line`, or end.
unsigned char *line_end(unsigned char *line, unsigned char *end)
{
    auto *nl = static_cast<unsigned char *>(memchr(line, eolbyte, static_cast<size_t>(end - line)));
    return nl == nullptr ? end : nl;
}

// The lines of [from, end) that may match, one search after another; only
// the first one unless `all`.  True when the text is searched to its end.
bool collect_lines(DfaMatcher *d, unsigned char *from, unsigned char *end, std::vector<DfaLine> &lines,
                   bool all = true)
{
    for (;;) {
        int help = 0;
        auto *hit = reinterpret_cast<unsigned char *>(
            dfaexec(d, reinterpret_cast<char *>(from), reinterpret_cast<char *>(end), 0, nullptr, &help));
        if (hit == nullptr)
            return true;
        // A match ends inside the line that holds its end (at the newline
        // when it ends the line); where help was wanted, the lines before
        // the one that holds the byte before are known to be passed.
        unsigned char *line = line_holding(from, help != 0 && hit > from ? hit - 1 : hit);
        lines.push_back(DfaLine{ reinterpret_cast<char *>(line), help == 0 });
        if (!all)
            return false;
        unsigned char *last = line_end(line, end);
        if (last == end)
            return true;
        from = last + 1;
    }
}

// Several parts of a search of lines run side by side, so that the loads of
// one part's moves wait while those of the others go on.
constexpr int MAX_LANES = 4;
constexpr ptrdiff_t MIN_LANE_BYTES = 1024;
// Lanes are judged after this many lines: they are kept when at most one
// line in LANE_SEARCHES_WORTH had to be searched alone.
constexpr uint64_t LANE_TRIAL = 4096;
constexpr uint64_t LANE_SEARCHES_WORTH = 8;

struct Lane {
    const unsigned char *q;      // the next byte
    unsigned char *line;         // the start of q's line
    unsigned char *end;          // the newline, or the sentinel, after the part
    const unsigned char *text;   // the start of the whole text
    intptr_t row;
    bool done;
    std::vector<DfaLine> found;
};

// Whether the lanes may run over the flat table from state 0: its row
// must be in the byte loop, without the marks of a skip over listed bytes
// (such a skip outruns the lanes).  Returns that row's place, or -1.
int32_t lanes_restart_row(DfaMatcher *d)
{
    if (!byte_loop_enters(d, 0))
        return -1;
    const int32_t r = d->state_row[0];
    const int32_t *row = flat_entries(d, r);
    for (int b = 0; b < 256; b++) {
        if (row[b] == DFA_FLAT_SKIP) {
            // A skip over bytes too many to list tests pairs of bytes, which
            // is slower than the lanes: it is dropped for them.
            const DfaSkip &skip = d->flat_skip[r];
            if (skip.count != 0 || skip.high)
                return -1;
            drop_skip(d, r);
            break;
        }
    }
    return r * 256;
}

// While the lanes make their plain moves, the newline entries of the flat
// table may be moves to state 0 (`restart`, the lanes' row of state 0)
// instead of DFA_FLAT_NEWLINE, so that the end of a line costs the lanes no
// branch.  The entries after states that may accept before a newline keep
// their mark.  Each newline entry is negative but while the moves are on,
// so the marks are put back exactly.  They are put back before anything
// else reads the table: a search of one line, a skip, the end of the lanes.
class NewlinesRestart {
public:
    NewlinesRestart(DfaMatcher *d, int32_t restart) : d_(d), restart_(restart) {}
    ~NewlinesRestart() { off(); }
    NewlinesRestart(const NewlinesRestart &) = delete;
    NewlinesRestart &operator=(const NewlinesRestart &) = delete;

    void on()
    {
        if (!on_)
            swap(DFA_FLAT_NEWLINE, restart_);
        on_ = true;
    }
    void off()
    {
        if (on_)
            swap(restart_, DFA_FLAT_NEWLINE);
        on_ = false;
    }

private:
    void swap(int32_t from, int32_t to)
    {
        int32_t *entry = d_->flat_trans + eolbyte;
        for (uint32_t r = 0; r < d_->flat_rows; r++, entry += 256)
            if (*entry == from)
                *entry = to;
    }
    DfaMatcher *d_;
    int32_t restart_;
    bool on_ = false;
};

// Once put back, the newline entries are changed again for a run of the
// lanes only when the moves of the last run, per lane, were at least this
// many times the rows.
constexpr ptrdiff_t RESTART_MOVES_PER_ROW = 4;

// What the lanes of one search share.
struct LaneSearch {
    DfaMatcher *d;
    int32_t restart_row;
    NewlinesRestart newlines;
    uint64_t flushes;           // d->flushes when the lanes began
    ptrdiff_t moves;            // in the last run, per lane
};

// Whether state s accepts before any byte and at the end.
bool accepts_anywhere(const DfaMatcher *d, dfa_state_num s)
{
    return accepting_contexts(d->states[s]) == (DFA_CTX_NEWLINE | DFA_CTX_WORD | DFA_CTX_OTHER);
}

// A move of lane that is no plain one (n is its flat entry).  False when the
// lane's part is done.  Otherwise the lane goes on from lane.q, where a line
// searched apart may have moved it.
bool lane_event(LaneSearch &search, Lane &lane, int32_t n)
{
    DfaMatcher *const d = search.d;
    const unsigned char *at = lane.q;
    if (n == DFA_FLAT_SKIP) {
        // The byte keeps a state with a skip: on to the next byte that may
        // leave it, the newline at the part's end at the latest.
        search.newlines.off();
        lane.q = skip_run(d, static_cast<int32_t>(lane.row / 256), at + 1, lane.text, lane.end, false);
        return true;
    }
    if (n == DFA_FLAT_ACCEPT_NEWLINE) {
        // The line ends in a state that accepts there.
        const dfa_state_num s = d->row_state[lane.row / 256];
        lane.found.push_back(DfaLine{ reinterpret_cast<char *>(lane.line), d->states[s].has_backref == 0 });
        n = DFA_FLAT_NEWLINE;
    }
    if (at == lane.end) {
        lane.done = true;
        return false;
    }
    if (n == DFA_FLAT_NEWLINE) {        // the end of a line
        lane.q = lane.line = const_cast<unsigned char *>(at) + 1;
        lane.row = search.restart_row;
        return true;
    }
    const auto t = static_cast<dfa_state_num>(-2 - n);
    if (const int32_t next_row = mended_entry(d, lane.row, *at, t); next_row >= 0) {
        lane.row = next_row;
        lane.q++;
        return true;
    }
    unsigned char *last = line_end(lane.line, lane.end);
    if (t >= 0 && accepts_anywhere(d, t)) {
        // The line matches, whatever follows: the search would say so at
        // the next byte.
        lane.found.push_back(DfaLine{ reinterpret_cast<char *>(lane.line), d->states[t].has_backref == 0 });
    } else {
        // A state the byte loop leaves: this line is searched alone.
        search.newlines.off();
        d->lane_searches++;
        int help = 0;
        if (dfaexec(d, reinterpret_cast<char *>(lane.line), reinterpret_cast<char *>(last), 0, nullptr, &help)
            != nullptr)
            lane.found.push_back(DfaLine{ reinterpret_cast<char *>(lane.line), help == 0 });
    }
    if (last == lane.end) {
        lane.done = true;
        return false;
    }
    lane.q = lane.line = last + 1;
    lane.row = search.restart_row;
    return true;
}

bool run_some_lanes(LaneSearch &search, Lane **active, int count);

// The plain moves of N lanes, byte k of each lane's text `from` in one
// step, for k below `limit` and while every move is a plain one or the end
// of a line (after which the lane goes on in state 0, at `restart`).
// Returns the first lane whose entry at its byte k is something else, or
// -1 when k reached the limit; lanes before that one have taken their byte
// k.  Each lane is tested on its own, so that no step waits for the others
// and the rows stay in registers (a test of all the entries together made
// g++ keep the rows in memory, which put a store and a load on every move;
// so did two steps a turn).
template <int N, size_t... I>
int plain_moves(const int32_t *flat, intptr_t restart, intptr_t *r, const unsigned char *const *from, ptrdiff_t &k_out,
                ptrdiff_t limit, std::index_sequence<I...>)
{
    intptr_t row[N] = { r[I]... };
    const unsigned char *const text[N] = { from[I]... };
    ptrdiff_t k = 0;
    int stopped = -1;
    auto step = [&](auto lane) {
        constexpr size_t L = decltype(lane)::value;
        // Widened as it is loaded, so that the next step waits for no sign
        // extension.
        const intptr_t next = flat[row[L] + text[L][k]];
        if (next >= 0) [[likely]] {
            row[L] = next;
            return true;
        }
        if (next == DFA_FLAT_NEWLINE) {
            row[L] = restart;
            return true;
        }
        stopped = static_cast<int>(L);
        return false;
    };
    for (; k < limit; k++)
        if (!(step(std::integral_constant<size_t, I>{}) && ...))
            break;
    ((r[I] = row[I]), ...);
    k_out = k;
    return stopped;
}

// Runs the N lanes at `active` side by side until all are done, or until
// the tables are dropped under them (false: each lane not done is then
// searched line by line from its line).
template <int N>
bool run_lanes(LaneSearch &search, Lane **active)
{
    DfaMatcher *const d = search.d;
    for (;;) {
        intptr_t r[N];
        const unsigned char *from[N];
        // No lane passes the newline at the end of its part in the plain
        // moves.
        ptrdiff_t limit = PTRDIFF_MAX;
        for (int i = 0; i < N; i++) {
            r[i] = active[i]->row;
            from[i] = active[i]->q;
            limit = std::min(limit, active[i]->end - active[i]->q);
        }
        if (RESTART_MOVES_PER_ROW * d->flat_rows <= search.moves)
            search.newlines.on();
        ptrdiff_t k = 0;
        const int stopped
            = plain_moves<N>(d->flat_trans, search.restart_row, r, from, k, limit, std::make_index_sequence<N>());
        search.moves = k;
        for (int i = 0; i < N; i++) {
            Lane &lane = *active[i];
            lane.row = r[i];
            lane.q = from[i] + k + (i < stopped ? 1 : 0);
            // The start of the line the lane is in.
            if (const void *nl = memrchr(lane.line, eolbyte, static_cast<size_t>(lane.q - lane.line)))
                lane.line = static_cast<unsigned char *>(const_cast<void *>(nl)) + 1;
        }
        // The lane that stopped, and any other whose next move is no plain
        // one (at the end of its part, or after the stop), go on by events.
        // The newline at a part's end is one even while newlines are moves.
        bool some_done = false;
        for (int i = 0; i < N; i++) {
            Lane &lane = *active[i];
            int32_t n = d->flat_trans[lane.row + *lane.q];
            if (n >= 0 && lane.q == lane.end)
                n = DFA_FLAT_NEWLINE;
            if (n < 0 && !lane_event(search, lane, n))
                some_done = true;
            if (d->flushes != search.flushes)
                return false;
        }
        if (some_done) {
            Lane *rest[N];
            int left = 0;
            for (int i = 0; i < N; i++)
                if (!active[i]->done)
                    rest[left++] = active[i];
            return run_some_lanes(search, rest, left);
        }
    }
}

bool run_some_lanes(LaneSearch &search, Lane **active, int count)
{
    switch (count) {
    case 4: return run_lanes<4>(search, active);
    case 3: return run_lanes<3>(search, active);
    case 2: return run_lanes<2>(search, active);
    case 1: return run_lanes<1>(search, active);
    default: return true;
    }
}

} // namespace

bool dfa_candidate_lines(DfaMatcher *d, char *begin, char *end, std::vector<DfaLine> &lines)
{
    if (d->trans == nullptr)
        build_state_zero(d);
    auto *const text = reinterpret_cast<unsigned char *>(begin);
    auto *const stop = reinterpret_cast<unsigned char *>(end);
    const bool wide = d->char_width > 1;
    if (d->lanes_judged == 0 && d->lane_lines >= LANE_TRIAL)
        d->lanes_judged = d->lane_searches * LANE_SEARCHES_WORTH <= d->lane_lines ? 1 : 2;
    const int lanes = static_cast<int>(std::min<ptrdiff_t>(MAX_LANES, (stop - text) / MIN_LANE_BYTES));
    const bool may = lanes >= 2 && d->lanes_judged != 2 && !d->buf_anchors && !(wide && !using_utf8());
    const int32_t restart_row = may ? lanes_restart_row(d) : -1;
    if (restart_row < 0)
        return collect_lines(d, text, stop, lines, false);

    // Parts of about equal size, each made of whole lines.
    SentinelGuard sentinel(stop, eolbyte);
    Lane lane[MAX_LANES];
    int count = 0;
    unsigned char *from = text;
    for (int i = 0; i < lanes && from < stop; i++) {
        unsigned char *until = i == lanes - 1 ? stop : line_end(std::min(stop, from + (stop - text) / lanes), stop);
        lane[count].q = lane[count].line = from;
        lane[count].end = until;
        lane[count].text = text;
        lane[count].row = restart_row;
        lane[count].done = false;
        count++;
        from = until + 1;
    }
    Lane *active[MAX_LANES];
    for (int i = 0; i < count; i++)
        active[i] = &lane[i];
    LaneSearch search{ d, restart_row, NewlinesRestart(d, restart_row), d->flushes, PTRDIFF_MAX };
    const bool finished = run_some_lanes(search, active, count);
    search.newlines.off();
    if (d->lanes_judged == 0)
        d->lane_lines += static_cast<uint64_t>(std::count(text, stop, eolbyte)) + 1;
    for (int i = 0; i < count; i++) {
        Lane &l = lane[i];
        if (!finished && !l.done)
            collect_lines(d, l.line, l.end, l.found);
        lines.insert(lines.end(), l.found.begin(), l.found.end());
    }
    return true;
}

namespace {

DfaMatcher *anchored_matcher(DfaMatcher *d)
{
    DfaAnchored &a = *d->anchored;
    if (a.matcher == nullptr)
        a.matcher = compile_from(a.source, 0, true);
    return a.matcher;
}

// Whether a match of the anchored matcher m begins at p: 0 no, 1 yes, -1
// only the backtracking matcher knows.  *read is raised by the bytes read.
int match_at(DfaMatcher *m, const unsigned char *p, const unsigned char *end, size_t &read)
{
    dfa_state_num s = 0;
    for (;; p++) {
        if (m->trans[s] == nullptr && m->accept_trans[s] == nullptr) {
            if (state_cache_full(m))
                s = reset_state_cache(m, s);
            build_state(s, m);
        }
        const DfaState &st = m->states[s];
        if (st.mb_positions.count != 0)
            return -1;
        if (m->accept_trans[s] != nullptr) {
            const int next = p < end ? sbit[*p] : DFA_CTX_NEWLINE;
            if ((m->accept_contexts[s] & next) != 0)
                return st.has_backref != 0 ? -1 : 1;
        }
        if (p == end)
            return 0;
        read++;
        const dfa_state_num *table = m->trans[s] != nullptr ? m->trans[s] : m->accept_trans[s];
        s = *p == m->eol ? m->newline_trans[s] : table[*p];
        if (s < 0)
            return 0;
    }
}

} // namespace

const char *dfa_first_start(DfaMatcher *d, const char *from, const char *end, size_t budget, bool *sure)
{
    *sure = false;
    if (d->anchored == nullptr || !d->anchored->usable)
        return from;
    DfaMatcher *m = anchored_matcher(d);
    // In a multibyte locale other than UTF-8 the bytes alone do not tell.
    if (m->char_width > 1 && m->utf8 == 0)
        return from;
    if (m->trans == nullptr)
        build_state_zero(m);
    size_t read = 0;
    const auto *const stop = reinterpret_cast<const unsigned char *>(end);
    for (auto *p = reinterpret_cast<const unsigned char *>(from); p <= stop; p++) {
        // A byte on which the start state (when it cannot accept) has no
        // move begins no match: such bytes are passed in a loop of their own.
        if (const dfa_state_num *row = m->trans[0]; row != nullptr) {
            const dfa_state_num on_newline = m->newline_trans[0];
            const unsigned char eol = m->eol;
            while (p < stop && (*p == eol ? on_newline : row[*p]) < 0)
                p++;
        }
        const int answer = match_at(m, p, stop, read);
        if (answer != 0 || read > budget) {
            *sure = answer > 0;
            return reinterpret_cast<const char *>(p);
        }
    }
    return nullptr;
}

void dfafree(DfaMatcher *d)
{
    free(d->help_sets);
    d->help_sets = nullptr;
    if (d->anchored != nullptr) {
        if (d->anchored->matcher != nullptr) {
            dfafree(d->anchored->matcher);
            free(d->anchored->matcher);
        }
        delete d->anchored;
        d->anchored = nullptr;
    }
    if (d->whole_chars != nullptr) {
        if (d->whole_chars->matcher != nullptr) {
            dfafree(d->whole_chars->matcher);
            free(d->whole_chars->matcher);
        }
        delete d->whole_chars;
        d->whole_chars = nullptr;
    }
    free(d->char_sets);
    free(d->tokens);
    if (d->char_width > 1 || d->mb_props != nullptr || d->brackets != nullptr)
        free_mbdata(d);
    for (uint64_t i = 0; i < d->state_count; i++) {
        free(d->states[i].positions.elems);
        free(d->states[i].mb_positions.elems);
    }
    free(d->states);
    if (d->follows != nullptr) {
        for (uint64_t i = 0; i < d->token_count; i++)
            free(d->follows[i].elems);
        free(d->follows);
    }
    if (d->trans != nullptr) {
        for (uint64_t i = 0; i < d->table_capacity; i++) {
            free(d->trans[i]);
            free(d->accept_trans[i]);
        }
    }
    free(d->trans_base);
    for (uint32_t r = 0; r < d->flat_rows; r++)
        free(d->flat_skip[r].pairs);
    free(d->flat_trans);
    free(d->flat_skip);
    free(d->row_state);
    free(d->state_row);
    free(d->accept_trans);
    free(d->accept_contexts);
    free(d->newline_trans);
    free(d->state_buckets);
    free(d->state_chain);
    memset(d, 0, sizeof *d);
}
