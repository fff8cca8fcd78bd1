// regex.h: the public face of the backtracking POSIX matcher.
//
// The matcher finds where a pattern matches and where its parenthesised
// groups matched (leftmost-longest, with back-references and multibyte
// characters).  The regular-expression front end is its only caller: it sets
// the syntax bits, compiles a pattern into a `regex_t` and searches it with
// `re_search`.  Everything the compiled form is made of lives in
// regex_internal.h; callers only hold the pattern buffer.
#pragma once

#include <cstddef>
#include <cstdint>

struct re_automaton;

// ---------------------------------------------------------------------------
// Syntax bits: one word steering both matchers.  The process-wide current set
// is `re_syntax_options`; each compile copies it into the pattern buffer.

using reg_syntax_t = uint64_t;

inline constexpr reg_syntax_t RE_BACKSLASH_ESCAPE_IN_LISTS = 0x1;
inline constexpr reg_syntax_t RE_BK_PLUS_QM = 0x2;
inline constexpr reg_syntax_t RE_CHAR_CLASSES = 0x4;
inline constexpr reg_syntax_t RE_CONTEXT_INDEP_ANCHORS = 0x8;
inline constexpr reg_syntax_t RE_CONTEXT_INDEP_OPS = 0x10;
inline constexpr reg_syntax_t RE_CONTEXT_INVALID_OPS = 0x20;
inline constexpr reg_syntax_t RE_DOT_NEWLINE = 0x40;
inline constexpr reg_syntax_t RE_DOT_NOT_NULL = 0x80;
inline constexpr reg_syntax_t RE_HAT_LISTS_NOT_NEWLINE = 0x100;
inline constexpr reg_syntax_t RE_INTERVALS = 0x200;
inline constexpr reg_syntax_t RE_LIMITED_OPS = 0x400;
inline constexpr reg_syntax_t RE_NEWLINE_ALT = 0x800;
inline constexpr reg_syntax_t RE_NO_BK_BRACES = 0x1000;
inline constexpr reg_syntax_t RE_NO_BK_PARENS = 0x2000;
inline constexpr reg_syntax_t RE_NO_BK_REFS = 0x4000;
inline constexpr reg_syntax_t RE_NO_BK_VBAR = 0x8000;
inline constexpr reg_syntax_t RE_NO_EMPTY_RANGES = 0x10000;
inline constexpr reg_syntax_t RE_UNMATCHED_RIGHT_PAREN_ORD = 0x20000;
inline constexpr reg_syntax_t RE_NO_POSIX_BACKTRACKING = 0x40000;
inline constexpr reg_syntax_t RE_NO_QEL_OPS = 0x80000;
inline constexpr reg_syntax_t RE_DEBUG = 0x100000;
inline constexpr reg_syntax_t RE_INVALID_INTERVAL_ORD = 0x200000;
inline constexpr reg_syntax_t RE_ICASE = 0x400000;
// Never in a caller's set: the parser adds it while reading the first token
// of the pattern, of a group or of an alternative, where ^ is an anchor.
inline constexpr reg_syntax_t RE_CARET_ANCHORS_HERE = 0x800000;
inline constexpr reg_syntax_t RE_CONTEXT_INVALID_DUP = 0x1000000;
inline constexpr reg_syntax_t RE_NO_SUB = 0x2000000;

extern reg_syntax_t re_syntax_options;

// ---------------------------------------------------------------------------
// Error codes of the compile and search functions.

enum reg_errcode_t : int {
    REG_OKAY = 0,
    REG_NOMATCH = 1,
    REG_BADPAT = 2,
    REG_ECOLLATE = 3,
    REG_ECTYPE = 4,
    REG_EESCAPE = 5,
    REG_ESUBREG = 6,
    REG_EBRACK = 7,
    REG_EPAREN = 8,
    REG_EBRACE = 9,
    REG_BADBR = 10,
    REG_ERANGE = 11,
    REG_ESPACE = 12,
    REG_BADRPT = 13,
    REG_PREMATURE_END = 14,
    REG_TOO_BIG = 15,
    REG_UNMATCHED_RPAREN = 16,
};

// Search flags handed down to the search driver.
inline constexpr int REG_NOTBOL = 1;   // the text does not start a line
inline constexpr int REG_NOTEOL = 2;   // the text does not end a line

// Who owns a `match_registers`' arrays (the pattern buffer's regs_allocated).
inline constexpr unsigned REGS_NONE = 0;     // not allocated yet
inline constexpr unsigned REGS_OWNED = 1;    // allocated and grown by the matcher
inline constexpr unsigned REGS_CALLER = 2;   // supplied by the caller, never resized

// ---------------------------------------------------------------------------
// The pattern buffer that callers hold.

struct regex_t {
    re_automaton *buffer;       // the compiled form; none when not compiled
    uint64_t allocated;         // bytes allocated for buffer (0: the compile allocates)
    uint64_t used;              // bytes of buffer in use
    reg_syntax_t syntax;        // the syntax bits it was compiled with
    char *fastmap;              // 256 bytes that can start a match; allocated by the caller
    unsigned char *translate;   // byte translation of pattern and text, or none; freed by regfree
    uint64_t re_nsub;           // number of parenthesised groups
    unsigned can_be_null : 1;       // the empty string can match (set by the fastmap builder)
    unsigned regs_allocated : 2;    // REGS_NONE, REGS_OWNED or REGS_CALLER
    unsigned fastmap_accurate : 1;  // fastmap is up to date
    unsigned no_sub : 1;            // sub-match positions are not wanted
    unsigned not_bol : 1;           // the text does not begin a line
    unsigned not_eol : 1;           // the text does not end a line
    unsigned newline_anchor : 1;    // ^ and $ also match at newlines
    // Set by each search: some try of a match ran up to the end of the text
    // and could still have gone on, so more text could change the answer.
    unsigned hit_end : 1;
};

// One sub-match: byte offsets of its start and end, -1 when unset.
struct regmatch_t {
    int32_t rm_so;
    int32_t rm_eo;
};

// Sub-match registers of a search: pair 0 is the whole match, pair n the n-th
// group; -1 for a group that did not take part.
struct match_registers {
    uint32_t num_regs;
    int32_t *start;
    int32_t *end;
};

// ---------------------------------------------------------------------------
// Compiling.

// Replaces re_syntax_options; returns the previous bits.
reg_syntax_t re_set_syntax(reg_syntax_t syntax);

// Compiles length bytes of pattern into buffer with re_syntax_options.  The
// caller has set buffer's allocated, fastmap and translate.  Returns none on
// success, else the (translated) message of the error.
const char *re_compile_pattern(const char *pattern, size_t length, regex_t *buffer);

// Releases the compiled form, the fastmap and the translate table.
void regfree(regex_t *buffer);

// Fills buffer's fastmap from the start states and marks it accurate; 0.
int re_compile_fastmap(regex_t *buffer);

// The (translated) message of an error code, as re_compile_pattern hands it
// out; callers use it to report a failed search ("Memory exhausted").
const char *re_error_message(reg_errcode_t code);

// ---------------------------------------------------------------------------
// Searching.

// Searches text (length bytes) for the leftmost-longest match starting at a
// position from start to start + range (clamped to [0, length]).  Fills regs
// when given.  Returns the start of the match; -1 when there is none; -2 when
// the search itself fails (memory exhausted, the buffer-size limit, or the
// register arrays cannot be allocated), which callers report as
// re_error_message(REG_ESPACE).
int re_search(regex_t *buffer, const char *text, int32_t length, int32_t start, int32_t range,
              match_registers *regs);
// re_search for the whole match only: regs gets its pair 0, and every group
// is left unset (-1), which spares working out where the groups lie.
int re_search_whole(regex_t *buffer, const char *text, int32_t length, int32_t start, int32_t range,
                    match_registers *regs);
