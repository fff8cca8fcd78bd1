// dfa.h: the DFA matcher.
//
// The DFA answers one question fast: does a text contain a match of a
// pattern?  It never reports positions.  The regular-expression front end
// (re.cpp) is its only caller: it sets the syntax with dfasyntax before each
// compile, builds one DfaMatcher per pattern with dfaalloc and dfacomp, and
// asks dfaexec before it asks the backtracking matcher.  Whenever the DFA
// cannot answer exactly (back-references, characters that need
// wide-character matching, and the few constructs listed in dfa.cpp) it says
// so, and the backtracking matcher answers instead.
//
// Compiling is not re-entrant: the syntax settings and the lexer state are
// process-wide.  A compiled matcher builds its states and transition tables
// lazily while it searches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <vector>

#include "regex.h"

// ---------------------------------------------------------------------------
// Tokens of the postfix token list.

using dfa_token = int64_t;

inline constexpr dfa_token DFA_END = -1;           // end marker of pattern n is -1 - n
inline constexpr dfa_token DFA_EMPTY = 256;        // the empty string
inline constexpr dfa_token DFA_BACKREF = 257;      // the DFA cannot match it: ask for help
inline constexpr dfa_token DFA_LINE_START = 258;
inline constexpr dfa_token DFA_LINE_END = 259;
inline constexpr dfa_token DFA_WORD_START = 260;
inline constexpr dfa_token DFA_WORD_END = 261;
inline constexpr dfa_token DFA_WORD_EDGE = 262;
inline constexpr dfa_token DFA_NOT_WORD_EDGE = 263;
inline constexpr dfa_token DFA_OPTIONAL = 264;
inline constexpr dfa_token DFA_STAR = 265;
inline constexpr dfa_token DFA_PLUS = 266;
inline constexpr dfa_token DFA_REPEAT = 267;
inline constexpr dfa_token DFA_CAT = 268;
inline constexpr dfa_token DFA_OR = 269;
inline constexpr dfa_token DFA_LPAREN = 270;
inline constexpr dfa_token DFA_RPAREN = 271;
inline constexpr dfa_token DFA_ANY_CHAR = 272;     // the period in a multibyte locale
inline constexpr dfa_token DFA_MB_SET = 273;       // a bracket needing wide-character matching
inline constexpr dfa_token DFA_WIDE_CHAR = 274;    // a character in a multibyte locale
inline constexpr dfa_token DFA_SET = 275;          // DFA_SET + n: the n-th character set

// Contexts of a byte (and sets of them).
inline constexpr int DFA_CTX_OTHER = 1;
inline constexpr int DFA_CTX_WORD = 2;
inline constexpr int DFA_CTX_NEWLINE = 4;
inline constexpr int DFA_CTX_ANY = 7;

// ---------------------------------------------------------------------------
// The data of one compiled pattern.

// 256 bits: byte b is bit (b mod 32) of word (b div 32).
struct charclass {
    uint32_t w[8];
};

struct DfaPosition {
    uint64_t index;        // token index
    uint32_t constraint;   // previous contexts allowed, per next context (see dfa.cpp)
};

// Sorted by index in decreasing order; an index occurs at most once.
struct DfaPositionSet {
    DfaPosition *elems;
    uint64_t count;
    uint64_t capacity;
};

struct DfaState {
    uint64_t hash;                  // xor of index + constraint over the positions
    DfaPositionSet positions;
    uint8_t context;                // the previous contexts this state stands for
    uint8_t has_backref;
    uint16_t constraint;            // union of the accepting constraints; 0: never accepts
    uint64_t first_end;             // first end-marker token among the positions, 0 when none
    DfaPositionSet mb_positions;    // its DFA_ANY_CHAR and DFA_MB_SET positions
};

// A bracket expression in a multibyte locale.
struct DfaBracket {
    int64_t byte_set;               // index in char_sets of its single-byte members, -1: none
    int32_t inverted;
    wchar_t *chars;
    uint64_t char_count;
    wctype_t *classes;
    uint64_t class_count;
    wchar_t *range_starts;
    wchar_t *range_ends;
    uint64_t range_count;
    char **equivs;
    uint64_t equiv_count;
    char **coll_elems;
    uint64_t coll_count;
    // A listed character below 256 that needs more than one byte: the
    // backtracking matcher also matches it against a lone byte of that value
    // that is no character, which the DFA leaves to it.
    uint8_t raw_byte_chars;
    // Folding case: a character is in a range when its lower- or upper-case
    // form is.
    uint8_t fold_ranges;
    // Allocated lengths of the arrays above.
    uint64_t char_capacity;
    uint64_t class_capacity;
    uint64_t range_capacity;
    uint64_t equiv_capacity;
    uint64_t coll_capacity;
};

// A state number in the transition tables; -1: no state.
using dfa_state_num = int32_t;

// How the single-byte search passes over a state that most bytes keep (its
// self-loop): the text is scanned for the bytes that leave it, and a pair
// map tells which of those really lead on, given the byte after them.
struct DfaSkip {
    static constexpr int max_bytes = 4;
    static constexpr int max_seconds = 8;
    uint8_t count;                  // the leaving bytes listed in `bytes`; 0: too many to list
    unsigned char bytes[max_bytes];
    uint8_t high;                   // and every byte above 0x7f (not listed)
    uint8_t judged;                 // the skip has proved worth its cost
    // In a search of lines, whether a newline keeps the state too (its
    // moves are those of state 0): 0 not known yet, 1 no, 2 yes.
    uint8_t newline_keeps;
    int32_t built_at;               // tables_built when the pair map was last made
    uint64_t pending_rows[4];       // the leaving bytes whose part of the map waits
    uint32_t entries;               // skips taken, and the bytes they passed
    uint64_t passed;
    // Bit 256 * b1 + b2: the search must stop at a leaving byte b1 followed
    // by b2; none until the first skip.
    uint64_t *pairs;
    // The bytes after a listed leaving byte where the search may stop, when
    // few enough to be looked for together with it (0: not so).
    uint8_t second_count;
    unsigned char seconds[max_seconds];
};

// The flat table's mark of a self-loop of a state with a skip (DfaSkip).
inline constexpr int32_t DFA_FLAT_SKIP = INT32_MIN;
// The flat table's entry for the newline, which always leaves the loop (to
// no state): told apart from other moves to no state without the byte.
inline constexpr int32_t DFA_FLAT_NEWLINE = INT32_MIN + 1;
// The flat table's entry for the newline after a state that accepts only
// before a newline or the end of the text (as after `$`): the loop leaves
// at the newline, where the search decides whether it matched.
inline constexpr int32_t DFA_FLAT_ACCEPT_NEWLINE = INT32_MIN + 2;

struct DfaMatcher {
    charclass *char_sets;
    uint64_t char_set_count;
    uint64_t char_set_capacity;

    dfa_token *tokens;
    uint64_t token_count;
    uint64_t token_capacity;
    uint64_t max_depth;
    uint64_t leaf_count;
    uint64_t pattern_count;

    uint32_t char_width;            // MB_CUR_MAX at compile time; 1 after the UTF-8 simplification
    // The DFA_SET tokens of the UTF-8 byte classes of the period (0 until
    // first needed); see add_utf8_anychar in dfa.cpp.
    dfa_token utf8_any_sets[11];

    uint64_t mb_prop_capacity;
    int32_t *mb_props;

    DfaBracket *brackets;
    uint64_t bracket_count;
    uint64_t bracket_capacity;

    DfaState *states;
    uint64_t state_count;
    uint64_t state_capacity;

    DfaPositionSet *follows;
    int32_t searching;

    uint64_t table_capacity;
    int32_t tables_built;
    uint64_t flushes;               // times the tables were all dropped
    // Searches of lines in lanes: the lines passed, and those a lane had to
    // search alone; once judged, lanes are used only when few need that.
    uint64_t lane_lines;
    uint64_t lane_searches;
    uint8_t lanes_judged;           // 0 on trial, 1 kept, 2 given up
    dfa_state_num **trans;          // one entry past trans_base, so that trans[-1] exists
    dfa_state_num **trans_base;
    dfa_state_num **accept_trans;
    int32_t *accept_contexts;
    dfa_state_num *newline_trans;
    // The single-byte search's flat copy of the `trans` tables: a row of 256
    // entries for each state that has one (rows are given out as tables
    // are built, so there are never more than the table limit).  Entry b
    // of a row holds 256 * r when the state reached on byte b has row r,
    // DFA_FLAT_SKIP on a self-loop of a state with a skip, DFA_FLAT_NEWLINE
    // for the newline, and -2 - t otherwise (t the state reached, -1 for
    // none): the loop leaves there.
    int32_t *flat_trans;
    uint32_t flat_rows;             // rows in use
    uint32_t flat_capacity;         // rows allocated
    dfa_state_num *row_state;       // per row: its state
    int32_t *state_row;             // per state: its row, -1 for none
    // Per row: the bytes that leave a state which every other byte keeps.
    DfaSkip *flat_skip;
    uint32_t pair_maps;             // pair maps allocated in flat_skip

    // What the backtracking matcher does differently, learned while parsing.
    uint8_t buf_anchors;            // \` or \' : they differ from ^ and $ across an inner newline
    uint8_t backrefs;               // some token is a back-reference (or stands for help)
    uint8_t utf8;                   // compiled for UTF-8
    unsigned char eol;              // the end-of-line byte it was compiled with
    // In UTF-8, when word or space characters matter: the token of the
    // position of help, where bytes above 0x7f lead (0 for none).  With
    // word anchors they lead there, or to the pending state that waits for
    // the next byte, from every state; without, from the states with a
    // position of one of help_sets (per character set: the one-byte part
    // of a class or bracket).
    uint64_t help_token;
    uint8_t help_words;             // the pattern has word anchors
    uint8_t pending_usable;         // with help_words: 0 not known yet, 1 no, 2 yes
    uint8_t *help_sets;
    uint64_t help_set_capacity;
    struct DfaWholeChars *whole_chars;  // then: to search without help
    // The same pattern compiled to match only where a search begins (see
    // dfa_first_start); made on first use.
    struct DfaAnchored *anchored;
    // The state cache: a hash index over the states and the positions they hold.
    int64_t *state_buckets;
    int64_t *state_chain;
    uint64_t bucket_count;
    uint64_t state_positions;
    // The positions of the large states made over the matcher's life; past
    // a bound the matcher gives up: every state built from then on hands
    // the search to the backtracking matcher.
    uint64_t large_positions;
    uint8_t gave_up;
};

// ---------------------------------------------------------------------------
// Entry points.

// Sets the syntax of every following compile: the syntax bits, case folding
// (fold non-zero) and the end-of-line byte.
void dfasyntax(reg_syntax_t bits, int fold, unsigned char eol);

// A new, uninitialised matcher; dfacomp initialises it.
DfaMatcher *dfaalloc();

// Compiles length bytes of pattern (NULs allowed) into d; searching makes it
// find a match anywhere in the text.
void dfacomp(const char *pattern, size_t length, DfaMatcher *d, int searching);

// Searches [begin, end): the address just past the end of the first match
// found, or none.  *end must be writable (it holds the end sentinel during the
// call).  allow_nl lets a match span newlines; without it the text is lines
// searched apart: no match takes in a newline, and the end of each line is
// as the end of the text to the anchors.  *count, when given, is raised
// for each newline passed.  *backref, when given, is set to 1 when the DFA
// cannot answer exactly: the returned address is then only a hint and the
// caller must ask the backtracking matcher; it is set to 0 otherwise.
char *dfaexec(DfaMatcher *d, char *begin, char *end, int allow_nl, size_t *count, int *backref);

// A line that a search of lines may match: where it starts, and whether
// the DFA found the match alone (else only the backtracking matcher knows).
struct DfaLine {
    char *start;
    bool sure;
};

// Searches the lines of [begin, end) apart, as dfaexec without allow_nl
// does, and appends the lines that may match to `lines`, in order; a line
// left out never matches.  True when every such line of the text is
// there; false when the search stopped after the last line appended (the
// first one found, when the text is searched in one piece), and the rest of
// the text is still to be searched.  *end must be writable (it holds the
// sentinel during the call).
bool dfa_candidate_lines(DfaMatcher *d, char *begin, char *end, std::vector<DfaLine> &lines);

// Where the byte loop from the start state begins: the flat table and the
// start state's row in it, both null when a search may not begin with the
// byte loop alone, which then takes every byte.  Good until the matcher
// builds a state.
struct DfaStart {
    const int32_t *flat = nullptr;
    const int32_t *row = nullptr;
};

inline DfaStart dfa_start(const DfaMatcher *d)
{
    if (d->trans == nullptr || d->state_row[0] < 0
        || (d->char_width > 1 && (d->utf8 == 0 || d->states[0].mb_positions.count != 0)))
        return DfaStart{};
    return DfaStart{ d->flat_trans, d->flat_trans + d->state_row[0] * 256 };
}

// The plain moves of the byte loop from start's row (the start state's, or
// that of a state whose skip ended at text) over [text, stop): the entry
// that left the loop (that of the newline after the last state when every
// byte was a plain move), with entries at the row it was read from and q
// past its byte.  The loop is bounded by the text's length, not
// by a sentinel, so it can end without waiting for the moves it looks up.
[[gnu::always_inline]] inline int32_t dfa_start_run(const DfaMatcher *d, DfaStart start, const unsigned char *text,
                                                    const unsigned char *stop, const int32_t *&entries,
                                                    const unsigned char *&q)
{
    const int32_t *const flat = start.flat;
    entries = start.row;
    // Two bytes a turn while two are left.
    for (q = text; stop - q >= 2; q += 2) {
        const int32_t first = entries[q[0]];
        if (first < 0) {
            q += 1;
            return first;
        }
        entries = flat + first;
        const int32_t second = entries[q[1]];
        if (second < 0) {
            q += 2;
            return second;
        }
        entries = flat + second;
    }
    if (q < stop) {
        const int32_t last = entries[*q];
        if (last < 0) {
            q += 1;
            return last;
        }
        entries = flat + last;
    }
    q = stop + 1;
    return entries[d->eol];
}

// dfa_answer where the byte loop from the start left it (entries null when
// it could not start) without settling the answer.
int dfa_answer_rest(DfaMatcher *d, char *begin, char *end, int32_t next, const int32_t *entries,
                    const unsigned char *q);

// dfa_answer from `start`, which is made anew when the matcher had to
// search further (and may have built states).
[[gnu::always_inline]] inline int dfa_answer_from(DfaMatcher *d, DfaStart &start, char *begin, char *end)
{
    int answer = 0;
    if (start.row == nullptr) {
        answer = dfa_answer_rest(d, begin, end, 0, nullptr, nullptr);
    } else {
        const int32_t *entries = nullptr;
        const unsigned char *q = nullptr;
        const auto *stop = reinterpret_cast<const unsigned char *>(end);
        const int32_t next = dfa_start_run(d, start, reinterpret_cast<const unsigned char *>(begin), stop, entries, q);
        if (q > stop) {
            // The end of the text reached by plain moves.  A row whose
            // newline accepts there is a state that accepts only before a
            // newline or the end (see build_state): it accepts, unless its
            // match needs a back-reference.
            if (next == DFA_FLAT_NEWLINE)
                return 0;
            if (next == DFA_FLAT_ACCEPT_NEWLINE && d->backrefs == 0)
                return 1;
        }
        answer = dfa_answer_rest(d, begin, end, next, entries, q);
    }
    start = dfa_start(d);
    return answer;
}

// Whether [begin, end) matches, as dfaexec with allow_nl and backref
// answers: 1 for a match, 0 for none, -1 when only the backtracking matcher
// can tell.  *end must be writable.  The byte loop is here, so that a
// caller asking of many short texts in turn has it in its own loop (with
// dfa_answer_from).
[[gnu::always_inline]] inline int dfa_answer(DfaMatcher *d, char *begin, char *end)
{
    DfaStart start = dfa_start(d);
    return dfa_answer_from(d, start, begin, end);
}

// The first place in [from, end] where a match of d's pattern may begin,
// as far as the DFA can tell: every place before it is sure to begin none
// (to the anchors each place is as the start of a line, and the bytes
// before it are not read).  Null when no place does.  *sure is set when a
// match does begin at the place returned (as the DFA sees it); else the
// search stopped there undecided: where only the backtracking matcher can
// tell, after reading about `budget` bytes, and at once (at from) for a
// pattern whose word or buffer anchors need the bytes before a place.
// *end must be readable.
const char *dfa_first_start(DfaMatcher *d, const char *from, const char *end, size_t budget, bool *sure);

// Frees everything d owns, not the record itself.
void dfafree(DfaMatcher *d);
