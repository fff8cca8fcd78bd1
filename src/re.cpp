// re.cpp: the regular-expression front end.
//
// The only door to the matchers.  Pattern text from the program, from
// dynamic regexps and from the separator variables is rewritten into the
// matchers' common syntax (escapes decoded, \y turned into the word-boundary
// operator), compiled with the syntax bits of the current mode, cached in
// regexp nodes and searched here.
//
// A search that wants no position asks the DFA matcher first; the
// backtracking matcher answers when positions are wanted, when the DFA asks
// for help, and always when VORN_NO_DFA is set.  A search for positions
// asks the DFA too, whether there is a match at all: when there is none,
// the backtracking matcher is not run.
#include "awk.h"

#include "dfa.h"

namespace {

// ---------------------------------------------------------------------------
// Syntax bits of each mode.

constexpr reg_syntax_t shared_bits = RE_BACKSLASH_ESCAPE_IN_LISTS | RE_CHAR_CLASSES
    | RE_CONTEXT_INDEP_ANCHORS | RE_DOT_NEWLINE | RE_NO_BK_PARENS | RE_NO_BK_VBAR
    | RE_NO_EMPTY_RANGES | RE_UNMATCHED_RIGHT_PAREN_ORD;
constexpr reg_syntax_t interval_bits = RE_INTERVALS | RE_NO_BK_BRACES | RE_INVALID_INTERVAL_ORD;

constexpr reg_syntax_t default_bits = shared_bits | interval_bits;
constexpr reg_syntax_t posix_bits = shared_bits | interval_bits | RE_CONTEXT_INDEP_OPS
    | RE_CONTEXT_INVALID_OPS | RE_DOT_NOT_NULL | RE_NO_QEL_OPS;
constexpr reg_syntax_t traditional_bits = shared_bits | RE_DOT_NOT_NULL | RE_NO_BK_REFS
    | RE_NO_QEL_OPS;

static_assert(default_bits == 0x23b24d);
static_assert(posix_bits == 0x2bb2fd);
static_assert(traditional_bits == 0xbe0cd);
static_assert(interval_bits == 0x201200);

// ---------------------------------------------------------------------------
// Process-wide state.  Compiling is not re-entrant: the syntax bits are set
// immediately before each compile, and the rewrite buffer is shared.

reg_syntax_t syn = 0;

bool first_compile = true;
bool no_dfa = false;

char *rewrite_buf = nullptr;
size_t rewrite_buf_size = 0;

// The lines of one buffer that a regexp may match, searched for all at once
// and handed out in order, while the buffer holds the same data.
struct CandidateCache {
    const Regexp *rp = nullptr;
    uint64_t generation = 0;
    const char *begin = nullptr;        // the region searched
    const char *end = nullptr;
    std::vector<DfaLine> lines;
    size_t next = 0;
    bool complete = false;              // lines holds all of the region's, not only the first
};

CandidateCache candidates;

// ---------------------------------------------------------------------------
// The DFA matcher.

// Hands the syntax bits to the DFA compiler; newline ends a line.
void dfa_set_syntax(reg_syntax_t bits, bool fold_case)
{
    dfasyntax(bits, fold_case ? 1 : 0, '\n');
}

// Builds the DFA of the rewritten text (in searching mode).
bool dfa_build(Regexp *rp, const char *text, size_t len, bool /*fold_case*/)
{
    rp->dfa_matcher = dfaalloc();
    dfacomp(text, len, rp->dfa_matcher, 1);
    return true;
}

// Releases a DFA built by dfa_build: its contents, then the record.
void dfa_release(Regexp *rp)
{
    dfafree(rp->dfa_matcher);
    free(rp->dfa_matcher);
    rp->dfa_matcher = nullptr;
}

enum class DfaAnswer { no_match, match, needs_backtracking };

// The DFA's answer over the len bytes at begin; the byte after them holds
// the search's sentinel meanwhile.  Newlines may be inside a match.
DfaAnswer dfa_search(Regexp *rp, char *begin, size_t len)
{
    int needs_backtracking = 0;
    if (dfaexec(rp->dfa_matcher, begin, begin + len, 1, nullptr, &needs_backtracking) == nullptr)
        return DfaAnswer::no_match;
    return needs_backtracking != 0 ? DfaAnswer::needs_backtracking : DfaAnswer::match;
}

// Whether the backtracking matcher may find a match in the len bytes at
// str + start, as the DFA sees it.  Every match that matcher finds is one
// the DFA finds too: the DFA also takes a newline for a line end, and ^ at
// the start where not_bol forbids it.  The DFA begins a byte early, so that
// word anchors at start see the byte before it as the backtracking matcher
// does (a match that begins there is one more the DFA may report, never one
// less).
bool dfa_may_match(Regexp *rp, char *str, int start, size_t len)
{
    char *from = start > 0 ? str + start - 1 : str;
    return dfa_search(rp, from, len + static_cast<size_t>(str + start - from)) != DfaAnswer::no_match;
}

// Before a search for positions: false when the DFA shows that the len
// bytes at str + start hold no match; else start and len are moved past
// the places where the DFA shows that no match begins.  The backtracking
// matcher tries every place in turn; the DFA passes over those much
// faster, and its reading is bounded, so that it adds little where it
// cannot tell.  Kept out of research, whose other searches it would slow.
[[gnu::noinline]] bool narrow_by_dfa(Regexp *rp, char *str, int &start, size_t &len)
{
    bool sure = false;
    const char *first = dfa_first_start(rp->dfa_matcher, str + start, str + start + len, 4 * len + 256, &sure);
    if (first == nullptr)
        return false;
    const int skipped = static_cast<int>(first - (str + start));
    start += skipped;
    len -= static_cast<size_t>(skipped);
    // Undecided: one pass of the searching DFA tells whether any match is
    // left, where trying every place could take the square of the text's
    // length.
    return sure || dfa_may_match(rp, str, start, len);
}

// ---------------------------------------------------------------------------
// The byte after a text is overwritten with NUL while the text is scanned
// (so that escape decoding and the bracket lint stop at the text's end) and
// put back afterwards, also when a diagnostic unwinds.

class EndByteGuard {
public:
    explicit EndByteGuard(char *end) : end_(end), saved_(*end) { *end_ = '\0'; }
    ~EndByteGuard() { *end_ = saved_; }
    EndByteGuard(const EndByteGuard &) = delete;
    EndByteGuard &operator=(const EndByteGuard &) = delete;

private:
    char *end_;
    char saved_;
};

// ---------------------------------------------------------------------------
// The bracket-expression lint.

struct ClassComponent {
    const char *text;
    size_t len;
    bool warned;
};

ClassComponent class_components[] = {
    { "[:alpha:]", 9, false }, { "[:digit:]", 9, false }, { "[:alnum:]", 9, false },
    { "[:upper:]", 9, false }, { "[:lower:]", 9, false }, { "[:space:]", 9, false },
    { "[:xdigit:]", 10, false }, { "[:punct:]", 9, false }, { "[:print:]", 9, false },
    { "[:graph:]", 9, false }, { "[:cntrl:]", 9, false }, { "[:blank:]", 9, false },
};

bool range_warned = false;

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

// A `-` at depth 1 of the bracket expression that starts at `open`.
void lint_range(const char *open, const char *dash)
{
    if (!do_lint() || range_warned)
        return;
    const char c1 = dash[-1];
    const char c2 = dash[1];
    // A dash that ends the text is no range at all (the compilers report
    // the unclosed bracket); naming the NUL after it would help nobody.
    if (c1 == '[' || c2 == ']' || c2 == '\0' || is_decimal_digit(c1) || is_decimal_digit(c2))
        return;
    if (c1 == '^' && dash - 1 == open + 1)
        return;
    range_warned = true;
    warning(_("range of the form `[%c-%c]' is locale dependent"), c1, c2);
}

// A complete bracket component that is a class name without its own
// brackets ("[:alpha:]" for "[[:alpha:]]").
void lint_class_component(const char *open, size_t len)
{
    for (ClassComponent &cc : class_components) {
        if (cc.warned || cc.len != len || memcmp(cc.text, open, len) != 0)
            continue;
        cc.warned = true;
        const int n = static_cast<int>(len);
        warning(_("regexp component `%.*s' should probably be `[%.*s]'"), n, open, n, open);
        return;
    }
}

// Warns about suspicious bracket expressions; never changes the text.  The
// byte at s[len] is NUL during the scan.
void check_bracket_exp(const char *s, size_t len)
{
    if (len == 0)
        return;
    const char *const end = s + len;
    const char *scan = s;
    for (;;) {
        const char *open = static_cast<const char *>(memchr(scan, '[', static_cast<size_t>(end - scan)));
        if (open == nullptr)
            return;
        int depth = 1;
        const char *p = open + 1;
        for (; *p != '\0'; p++) {
            if (*p == '[') {
                depth++;
            } else if (*p == ']') {
                // [] and [^] open with a literal ], and \] is one too.
                const bool literal = p[-1] == '[' || p[-1] == '\\' || (p[-1] == '^' && p[-2] == '[');
                if (!literal && --depth == 0)
                    break;
            } else if (*p == '-' && depth == 1) {
                lint_range(open, p);
            }
        }
        if (*p == '\0')
            return;         // unclosed: the compilers judge it
        lint_class_component(open, static_cast<size_t>(p - open) + 1);
        scan = p + 1;
    }
}

// ---------------------------------------------------------------------------
// Rewriting awk pattern text into the matchers' syntax.

// The characters that an octal or hexadecimal escape must not turn into an
// operator in traditional mode.
constexpr char traditional_specials[] = { '(', ')', '|', '*', '+', '?', '.', '^', '$', '\\', '[', ']' };

bool is_traditional_special(unsigned char c)
{
    return memchr(traditional_specials, c, sizeof traditional_specials) != nullptr;
}

class Rewriter {
public:
    Rewriter(const char *s, size_t len, char *dest) : src_(s), end_(s + len), dest_(dest), dp_(dest) {}

    // Rewrites the whole text; returns the new length (never longer).
    size_t run()
    {
        while (src_ < end_) {
            if (mb_left_ == 0)
                mb_left_ = char_bytes();
            if (mb_left_ == 0 && *src_ == '\\') {
                escape();
                continue;
            }
            if (mb_left_ == 0 && (*src_ == '^' || *src_ == '$'))
                anchor_seen_ = true;
            *dp_++ = *src_++;
            if (mb_left_ > 0)
                mb_left_--;
        }
        *dp_ = '\0';
        return static_cast<size_t>(dp_ - dest_);
    }

    bool anchor_seen() const { return anchor_seen_; }

private:
    // The length of the multibyte character at src_ when it is longer than
    // one byte, else 0.  Always 0 in a single-byte locale.
    size_t char_bytes()
    {
        if (vorn_mb_cur_max <= 1)
            return 0;
        const size_t n = mbrlen(src_, static_cast<size_t>(end_ - src_), &mbs_);
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
            mbs_ = mbstate_t{};
            return 0;
        }
        return n > 1 ? n : 0;
    }

    // src_ is at a backslash outside a multibyte character.
    void escape()
    {
        const char *after = src_ + 1;
        if (after == end_) {
            // Passed on: the backtracking compiler reports the trailing
            // backslash.
            *dp_++ = *src_++;
            return;
        }
        const char c = *after;
        switch (c) {
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7':
        case 'a': case 'b': case 'f': case 'n': case 'r': case 't': case 'v': case 'x':
            decoded_escape(after);
            return;
        case '8':
        case '9':
            *dp_++ = c;
            src_ = after + 1;
            return;
        case 'y':
            // \y is awk's word boundary, \b the matchers'; in traditional and
            // POSIX modes it stays for the matchers to read as a plain y.
            *dp_++ = '\\';
            *dp_++ = do_traditional() ? 'y' : 'b';
            src_ = after + 1;
            return;
        default:
            // The buffer anchors \` and \' count as anchors.
            if (c == '`' || c == '\'')
                anchor_seen_ = true;
            *dp_++ = '\\';
            src_ = after;
            copy_escaped_char();
            return;
        }
    }

    // An escape that parse_escape decodes; `after` is the byte after the
    // backslash.
    void decoded_escape(const char *after)
    {
        const char *p = after;
        const int value = parse_escape(&p);
        if (value < 0)
            fatal_internal(__FILE__, __LINE__);
        const auto byte = static_cast<unsigned char>(value & 0xff);
        const bool numeric = is_decimal_digit(*after) || *after == 'x';
        if (numeric) {
            // An escape that makes an anchor counts as one wherever anchors
            // matter; a false alarm only sends a search to the slower matcher.
            if (byte == '^' || byte == '$')
                anchor_seen_ = true;
            if (do_traditional() && !do_posix() && is_traditional_special(byte))
                *dp_++ = '\\';
        }
        *dp_++ = static_cast<char>(byte);
        src_ = p;
    }

    // The character after a backslash that the matchers interpret: copied
    // whole, so that a multibyte character is never split.
    void copy_escaped_char()
    {
        size_t n = char_bytes();
        if (n == 0)
            n = 1;
        memcpy(dp_, src_, n);
        dp_ += n;
        src_ += n;
    }

    const char *src_;
    const char *const end_;
    char *const dest_;
    char *dp_;
    size_t mb_left_ = 0;        // bytes of the current multibyte character still to copy
    mbstate_t mbs_{};
    bool anchor_seen_ = false;
};

// The rewrite buffer, grown to at least `len` + 2 bytes.
char *rewrite_buffer(size_t len)
{
    if (rewrite_buf == nullptr || len + 2 > rewrite_buf_size) {
        rewrite_buf = static_cast<char *>(erealloc(rewrite_buf, len + 2, "make_regexp", "buf"));
        rewrite_buf_size = len + 2;
    }
    return rewrite_buf;
}

bool has_any_of(const char *s, size_t len, const char *set)
{
    for (size_t i = 0; i < len; i++) {
        if (s[i] != '\0' && strchr(set, s[i]) != nullptr)
            return true;
    }
    return false;
}

// Keeps both texts of a compiled pattern in one block: the source as given
// and the rewritten text.
void keep_texts(Regexp *rp, const char *source, size_t source_len, const char *rewritten,
                size_t rewritten_len)
{
    auto *block = static_cast<char *>(
        emalloc(source_len + rewritten_len + 2, "make_regexp", "rp->source"));
    memcpy(block, source, source_len);
    block[source_len] = '\0';
    memcpy(block + source_len + 1, rewritten, rewritten_len);
    block[source_len + 1 + rewritten_len] = '\0';
    rp->source = block;
    rp->source_len = source_len;
    rp->rewritten = block + source_len + 1;
    rp->rewritten_len = rewritten_len;
}

// Case folding: in a multibyte locale the matcher folds case itself; in a
// single-byte one the shared case table translates pattern and text.
void set_case_folding(Regexp *rp, bool ignorecase)
{
    if (ignorecase && vorn_mb_cur_max > 1) {
        syn |= RE_ICASE;
        return;
    }
    syn &= ~RE_ICASE;
    if (ignorecase)
        rp->pat.translate = casetable;
}

// A search that failed inside the matcher is never taken for "no match".
[[noreturn]] void search_failed(const Regexp *rp)
{
    r_fatal(_("%s: /%s/"), re_error_message(REG_ESPACE), rp->rewritten);
}

// Sets the pattern buffer's not_bol for one search and clears it whatever
// way the search ends.
class NotBolScope {
public:
    NotBolScope(regex_t *pat, bool not_bol) : pat_(pat)
    {
        if (not_bol)
            pat_->not_bol = 1;
    }
    ~NotBolScope() { pat_->not_bol = 0; }
    NotBolScope(const NotBolScope &) = delete;
    NotBolScope &operator=(const NotBolScope &) = delete;

private:
    regex_t *pat_;
};


const flagtab syntax_bit_names[] = {
    { static_cast<int32_t>(RE_BACKSLASH_ESCAPE_IN_LISTS), "RE_BACKSLASH_ESCAPE_IN_LISTS" },
    { static_cast<int32_t>(RE_BK_PLUS_QM), "RE_BK_PLUS_QM" },
    { static_cast<int32_t>(RE_CHAR_CLASSES), "RE_CHAR_CLASSES" },
    { static_cast<int32_t>(RE_CONTEXT_INDEP_ANCHORS), "RE_CONTEXT_INDEP_ANCHORS" },
    { static_cast<int32_t>(RE_CONTEXT_INDEP_OPS), "RE_CONTEXT_INDEP_OPS" },
    { static_cast<int32_t>(RE_CONTEXT_INVALID_OPS), "RE_CONTEXT_INVALID_OPS" },
    { static_cast<int32_t>(RE_DOT_NEWLINE), "RE_DOT_NEWLINE" },
    { static_cast<int32_t>(RE_DOT_NOT_NULL), "RE_DOT_NOT_NULL" },
    { static_cast<int32_t>(RE_HAT_LISTS_NOT_NEWLINE), "RE_HAT_LISTS_NOT_NEWLINE" },
    { static_cast<int32_t>(RE_INTERVALS), "RE_INTERVALS" },
    { static_cast<int32_t>(RE_LIMITED_OPS), "RE_LIMITED_OPS" },
    { static_cast<int32_t>(RE_NEWLINE_ALT), "RE_NEWLINE_ALT" },
    { static_cast<int32_t>(RE_NO_BK_BRACES), "RE_NO_BK_BRACES" },
    { static_cast<int32_t>(RE_NO_BK_PARENS), "RE_NO_BK_PARENS" },
    { static_cast<int32_t>(RE_NO_BK_REFS), "RE_NO_BK_REFS" },
    { static_cast<int32_t>(RE_NO_BK_VBAR), "RE_NO_BK_VBAR" },
    { static_cast<int32_t>(RE_NO_EMPTY_RANGES), "RE_NO_EMPTY_RANGES" },
    { static_cast<int32_t>(RE_UNMATCHED_RIGHT_PAREN_ORD), "RE_UNMATCHED_RIGHT_PAREN_ORD" },
    { static_cast<int32_t>(RE_NO_POSIX_BACKTRACKING), "RE_NO_POSIX_BACKTRACKING" },
    { static_cast<int32_t>(RE_NO_QEL_OPS), "RE_NO_QEL_OPS" },
    { static_cast<int32_t>(RE_DEBUG), "RE_DEBUG" },
    { static_cast<int32_t>(RE_INVALID_INTERVAL_ORD), "RE_INVALID_INTERVAL_ORD" },
    { static_cast<int32_t>(RE_ICASE), "RE_ICASE" },
    { static_cast<int32_t>(RE_CARET_ANCHORS_HERE), "RE_CARET_ANCHORS_HERE" },
    { static_cast<int32_t>(RE_CONTEXT_INVALID_DUP), "RE_CONTEXT_INVALID_DUP" },
    { static_cast<int32_t>(RE_NO_SUB), "RE_NO_SUB" },
    { 0, nullptr },
};

} // namespace

// ---------------------------------------------------------------------------
// Compiling and freeing.

void resetup()
{
    if (do_posix())
        syn = posix_bits;       // POSIX mode sets the traditional bit too
    else if (do_traditional())
        syn = traditional_bits;
    else
        syn = default_bits;
    if ((do_flags & DO_RE_INTERVAL) != 0)
        syn |= interval_bits;
    re_set_syntax(syn);
    dfa_set_syntax(syn, false);
}

Regexp *make_regexp(const char *s, size_t len, bool ignorecase, bool dfa, bool canfatal)
{
    if (first_compile) {
        first_compile = false;
        no_dfa = getenv("VORN_NO_DFA") != nullptr;
    }

    char *buf;
    size_t buflen;
    bool anchor_seen;
    {
        EndByteGuard guard(const_cast<char *>(s) + len);
        check_bracket_exp(s, len);
        buf = rewrite_buffer(len);
        Rewriter rewriter(s, len, buf);
        buflen = rewriter.run();
        anchor_seen = rewriter.anchor_seen();
    }

    auto *rp = static_cast<Regexp *>(ezalloc(sizeof(Regexp), "make_regexp", "rp"));
    rp->dfa_matcher = nullptr;
    rp->pat.allocated = 0;
    rp->pat.fastmap = static_cast<char *>(emalloc(256, "make_regexp", "rp->pat.fastmap"));
    set_case_folding(rp, ignorecase);

    dfa_set_syntax(ignorecase ? (syn | RE_ICASE) : syn, ignorecase);
    re_set_syntax(syn);

    if (const char *message = re_compile_pattern(buf, buflen, &rp->pat); message != nullptr) {
        refree(rp);
        if (canfatal)
            r_fatal(_("%s: /%s/"), message, buf);
        error(_("%s: /%s/"), message, buf);
        return nullptr;
    }
    // ^ and $ anchor only at the ends of the searched text.
    rp->pat.newline_anchor = 0;

    if (dfa && !no_dfa)
        rp->dfa_enabled = dfa_build(rp, buf, buflen, ignorecase) ? 1 : 0;

    rp->anchor_seen = anchor_seen ? 1 : 0;
    rp->meta_seen = has_any_of(buf, buflen, ".*+(){}[]|?^$\\") ? 1 : 0;
    // An interval grows a match as much as a star does.
    rp->may_match_long = has_any_of(buf, buflen, "*+|?{") ? 1 : 0;
    keep_texts(rp, s, len, buf, buflen);
    return rp;
}

void refree(Regexp *rp)
{
    if (candidates.rp == rp)
        candidates.rp = nullptr;      // a new pattern may come at the same address
    if (rp == nullptr)
        return;
    // The translate table may be the shared case table; regfree would free it.
    rp->pat.translate = nullptr;
    regfree(&rp->pat);
    free(rp->sub_regs.start);
    free(rp->sub_regs.end);
    if (rp->dfa_enabled != 0)
        dfa_release(rp);
    free(rp->source);
    free(rp);
}

// ---------------------------------------------------------------------------
// Regexp nodes.

Regexp *recompile_regexp(NODE *t)
{
    const bool ignorecase = IGNORECASE != 0;
    const bool compiled_folding = (t->regex_flags & REGEX_CASE_FLAG) != 0;

    if (compiled_folding == ignorecase) {
        if ((t->regex_flags & REGEX_CONSTANT_FLAG) != 0)
            return t->regex_compiled;
        // Reused only for the very bytes it was compiled from: no case
        // folding, no numeric comparison.
        const NODE *exp = force_string(t->regex_exp);
        const Regexp *rp = t->regex_compiled;
        if (t->regex_text != nullptr && rp != nullptr && rp->source_len == exp->stlen
            && memcmp(rp->source, exp->stptr, exp->stlen) == 0)
            return t->regex_compiled;
        if (t->regex_text != nullptr)
            unref(t->regex_text);
        t->regex_text = dupnode(t->regex_exp);
    }

    refree(t->regex_compiled);
    t->regex_compiled = nullptr;

    // A regexp that keeps changing stops paying for a DFA after nine
    // compilations.
    if (t->regex_count != 0 && ++t->regex_count > 10)
        t->regex_count = 0;

    if (t->regex_text == nullptr || compiled_folding != ignorecase) {
        if (t->regex_text != nullptr)
            unref(t->regex_text);
        t->regex_text = dupnode(t->regex_exp);
    }

    NODE *text = force_string(t->regex_text);
    t->regex_compiled = make_regexp(text->stptr, text->stlen, ignorecase, t->regex_count != 0, true);
    if (ignorecase)
        t->regex_flags |= REGEX_CASE_FLAG;
    else
        t->regex_flags &= ~REGEX_CASE_FLAG;
    return t->regex_compiled;
}

bool avoid_dfa(NODE *re, char *str, size_t len)
{
    const Regexp *rp = re->regex_compiled;
    return rp != nullptr && rp->anchor_seen != 0 && memchr(str, '\n', len) != nullptr;
}

// ---------------------------------------------------------------------------
// Searching.

int research(Regexp *rp, char *str, int start, size_t len, int flags)
{
    NotBolScope not_bol(&rp->pat, (flags & MATCH_NOT_BOL) != 0);

    if (start < 0)
        return -1;
    // The matcher measures texts in 32-bit offsets; a longer one is beyond
    // its buffer limit.  Checked before the DFA is asked, so that a search
    // gives the same answer with and without it.
    if (len > static_cast<size_t>(INT32_MAX - start))
        search_failed(rp);

    // The DFA answers yes or no when no position is wanted.
    if (rp->dfa_enabled != 0 && (flags & (MATCH_NEED_START | MATCH_NOT_BOL)) == 0) {
        switch (dfa_search(rp, str + start, len)) {
        case DfaAnswer::no_match:
            return -1;
        case DfaAnswer::match:
            return 1;
        case DfaAnswer::needs_backtracking:
            break;
        }
    } else if (rp->dfa_enabled != 0 && (flags & MATCH_EVERY_START) == 0
               && !narrow_by_dfa(rp, str, start, len)) {
        return -1;
    }

    match_registers *regs = (flags & MATCH_NEED_START) != 0 ? &rp->sub_regs : nullptr;
    const int32_t length = start + static_cast<int32_t>(len);
    const int result = (flags & MATCH_NO_GROUPS) != 0
                           ? re_search_whole(&rp->pat, str, length, start, static_cast<int32_t>(len), regs)
                           : re_search(&rp->pat, str, length, start, static_cast<int32_t>(len), regs);
    if (result == -2)
        search_failed(rp);
    return result;
}

char *first_candidate_line(Regexp *rp, char *begin, char *end, uint64_t generation, bool *sure)
{
    *sure = false;
    if (rp->dfa_enabled == 0)
        return begin;
    CandidateCache &c = candidates;
    // The lines found before serve while the region is the same and the
    // search goes on from a line start after where they were found.
    const bool same = c.rp == rp && c.generation == generation && c.end == end && begin >= c.begin
        && (begin == c.begin || begin[-1] == '\n');
    if (same) {
        while (c.next < c.lines.size() && c.lines[c.next].start < begin)
            c.next++;
    }
    if (!same || (c.next == c.lines.size() && !c.complete)) {
        c.rp = rp;
        c.generation = generation;
        c.begin = begin;
        c.end = end;
        c.lines.clear();
        c.next = 0;
        c.complete = dfa_candidate_lines(rp->dfa_matcher, begin, end, c.lines);
    }
    if (c.next == c.lines.size())
        return nullptr;
    const DfaLine &line = c.lines[c.next++];
    *sure = line.sure;
    return line.start;
}

bool reisstring(const char *s, size_t len, Regexp *rp, const char *buf)
{
    if (rp->meta_seen != 0 || rp->sub_regs.start == nullptr)
        return false;
    return memcmp(s, buf + rp->sub_regs.start[0], len) == 0;
}

// ---------------------------------------------------------------------------
// Hooks of the DFA compiler and flag names.

void dfaerror(const char *mesg)
{
    r_fatal("%s", mesg);
}

void dfawarn(const char *)
{
    // The bracket lint gives these warnings itself.
}

const char *reflags2str(int flagval)
{
    return genflags2str(flagval, syntax_bit_names);
}

const char *regexflags2str(int flagval)
{
    return reflags2str(flagval);
}
