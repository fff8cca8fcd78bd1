// regex_internal.h: the types the backtracking matcher is made of.
//
// The compiler (regcomp.cpp) turns a pattern into an `re_automaton`: an NFA of
// `re_token` nodes with epsilon closures, plus a table of interned `re_state`s
// (sets of nodes) that the search (regexec.cpp) extends lazily while it
// simulates the NFA as a DFA.  Node sets, byte sets and states are shared by
// both sides (regex_internal.cpp); the input string `re_string` wraps both the
// pattern while compiling and the text while searching (regex_string.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <cwctype>

#include "regex.h"

// ===========================================================================
// Compile side and shared types

// The smaller of two signed 32-bit values.
constexpr int32_t MIN(int32_t a, int32_t b) { return a < b ? a : b; }

// ---------------------------------------------------------------------------
// Byte sets: 256 bits, byte b at bit (b mod 64) of word (b div 64).

inline constexpr int BITSET_WORDS = 4;
inline constexpr int BITSET_WORD_BITS = 64;

struct bitset {
    uint64_t words[BITSET_WORDS];
};

inline void bitset_set(bitset &s, unsigned b) { s.words[b / 64] |= uint64_t(1) << (b % 64); }
inline void bitset_clear(bitset &s, unsigned b) { s.words[b / 64] &= ~(uint64_t(1) << (b % 64)); }
inline bool bitset_contain(const bitset &s, unsigned b) { return (s.words[b / 64] >> (b % 64)) & 1; }
inline void bitset_empty(bitset &s) { s = bitset{}; }
inline void bitset_set_all(bitset &s)
{
    for (auto &w : s.words)
        w = ~uint64_t(0);
}
inline bool bitset_is_empty(const bitset &s)
{
    for (auto w : s.words)
        if (w != 0)
            return false;
    return true;
}
// Inverts all 256 bits; returns s.
inline bitset &bitset_not(bitset &s)
{
    for (auto &w : s.words)
        w = ~w;
    return s;
}
// ORs src into dest; returns dest.
inline bitset &bitset_merge(bitset &dest, const bitset &src)
{
    for (int i = 0; i < BITSET_WORDS; i++)
        dest.words[i] |= src.words[i];
    return dest;
}
// ANDs src into dest; returns dest.
inline bitset &bitset_mask(bitset &dest, const bitset &src)
{
    for (int i = 0; i < BITSET_WORDS; i++)
        dest.words[i] &= src.words[i];
    return dest;
}

// ---------------------------------------------------------------------------
// Tokens, tree nodes and NFA nodes.

// Kinds 1 to 12 become NFA nodes; those with the bit 8 set (8 to 12) consume
// nothing.  Kinds from 16 up exist only in the parser and the tree.
enum re_token_kind : uint32_t {
    TOKEN_NONE = 0,
    TOKEN_CHAR = 1,
    TOKEN_END = 2,
    TOKEN_BYTE_SET = 3,
    TOKEN_BACKREF = 4,
    TOKEN_ANY = 5,
    TOKEN_WIDE_SET = 6,
    TOKEN_ANY_UTF8 = 7,
    TOKEN_GROUP_OPEN = 8,
    TOKEN_GROUP_CLOSE = 9,
    TOKEN_ALT = 10,
    TOKEN_STAR = 11,
    TOKEN_ANCHOR = 12,
    TREE_CONCAT = 16,
    TREE_GROUP = 17,
    TOKEN_PLUS = 18,
    TOKEN_QUESTION = 19,
    TOKEN_BRACKET_OPEN = 20,
    TOKEN_BRACKET_CLOSE = 21,
    TOKEN_RANGE_DASH = 22,
    TOKEN_INTERVAL_OPEN = 23,
    TOKEN_INTERVAL_CLOSE = 24,
    TOKEN_BRACKET_NEGATE = 25,
    TOKEN_COLL_OPEN = 26,
    TOKEN_COLL_CLOSE = 27,
    TOKEN_EQUIV_OPEN = 28,
    TOKEN_EQUIV_CLOSE = 29,
    TOKEN_CLASS_OPEN = 30,
    TOKEN_CLASS_CLOSE = 31,
    TOKEN_WORD = 32,
    TOKEN_NOT_WORD = 33,
    TOKEN_SPACE = 34,
    TOKEN_NOT_SPACE = 35,
    TOKEN_BACKSLASH = 36,
};

inline constexpr uint32_t EPSILON_BIT = 8;

// True for the NFA node kinds that consume no input.
constexpr bool is_epsilon_kind(re_token_kind kind) { return (kind & EPSILON_BIT) != 0; }

// Constraint bits an NFA node must satisfy.
inline constexpr unsigned CONSTRAINT_PREV_WORD = 0x1;
inline constexpr unsigned CONSTRAINT_PREV_NONWORD = 0x2;
inline constexpr unsigned CONSTRAINT_NEXT_WORD = 0x4;
inline constexpr unsigned CONSTRAINT_NEXT_NONWORD = 0x8;
inline constexpr unsigned CONSTRAINT_PREV_NEWLINE = 0x10;
inline constexpr unsigned CONSTRAINT_NEXT_NEWLINE = 0x20;
inline constexpr unsigned CONSTRAINT_PREV_BUF_START = 0x40;
inline constexpr unsigned CONSTRAINT_NEXT_BUF_END = 0x80;
inline constexpr unsigned CONSTRAINT_WORD_BOUNDARY = 0x100;
inline constexpr unsigned CONSTRAINT_NOT_WORD_BOUNDARY = 0x200;

// Anchor kinds: each is a set of constraint bits.
enum re_anchor_kind : uint32_t {
    ANCHOR_INSIDE_WORD = CONSTRAINT_PREV_WORD | CONSTRAINT_NEXT_WORD,                 // 5
    ANCHOR_WORD_START = CONSTRAINT_PREV_NONWORD | CONSTRAINT_NEXT_WORD,               // 6
    ANCHOR_WORD_END = CONSTRAINT_PREV_WORD | CONSTRAINT_NEXT_NONWORD,                 // 9
    ANCHOR_INSIDE_NONWORD = CONSTRAINT_PREV_NONWORD | CONSTRAINT_NEXT_NONWORD,        // 10
    ANCHOR_LINE_START = CONSTRAINT_PREV_NEWLINE,                                      // 0x10
    ANCHOR_LINE_END = CONSTRAINT_NEXT_NEWLINE,                                        // 0x20
    ANCHOR_BUF_START = CONSTRAINT_PREV_BUF_START,                                     // 0x40
    ANCHOR_BUF_END = CONSTRAINT_NEXT_BUF_END,                                         // 0x80
    ANCHOR_WORD_BOUNDARY = CONSTRAINT_WORD_BOUNDARY,                                  // 0x100
    ANCHOR_NOT_WORD_BOUNDARY = CONSTRAINT_NOT_WORD_BOUNDARY,                          // 0x200
};

// Contexts of a text position, as the constraint tests see them.
inline constexpr unsigned CTX_WORD = 1;
inline constexpr unsigned CTX_NEWLINE = 2;
inline constexpr unsigned CTX_BUF_START = 4;
inline constexpr unsigned CTX_BUF_END = 8;

// The previous-context test: true when the constraint fails in context.
constexpr bool not_satisfy_prev_constraint(unsigned constraint, unsigned context)
{
    return ((constraint & CONSTRAINT_PREV_WORD) && !(context & CTX_WORD))
        || ((constraint & CONSTRAINT_PREV_NONWORD) && (context & CTX_WORD))
        || ((constraint & CONSTRAINT_PREV_NEWLINE) && !(context & CTX_NEWLINE))
        || ((constraint & CONSTRAINT_PREV_BUF_START) && !(context & CTX_BUF_START));
}

// The next-context test: true when the constraint fails in context.
//
// A $ directly before a newline that the pattern itself holds (a$\nb, and
// (a$)\nb alike) ends up as a copy of that newline byte carrying
// CONSTRAINT_NEXT_NEWLINE: consuming the newline satisfies it, whatever the
// window's newline_anchor says.  The transition tables accept it that way,
// so every other acceptance test of such a node must agree, or the answer
// would change with the grouping.
constexpr bool not_satisfy_next_constraint(unsigned constraint, unsigned context)
{
    return ((constraint & CONSTRAINT_NEXT_WORD) && !(context & CTX_WORD))
        || ((constraint & CONSTRAINT_NEXT_NONWORD) && (context & CTX_WORD))
        || ((constraint & CONSTRAINT_NEXT_NEWLINE) && !(context & CTX_NEWLINE))
        || ((constraint & CONSTRAINT_NEXT_BUF_END) && !(context & CTX_BUF_END));
}

// A complex bracket set, matched as wide characters.  The collating-symbol
// and equivalence-class counts stay 0: such names are single bytes here.
struct re_charset {
    wchar_t *wide_chars;
    wchar_t *range_starts;
    wchar_t *range_ends;
    wctype_t *classes;
    unsigned negated : 1;
    // Folding case, a character is in a range when its lower- or upper-case
    // form is (the ranges hold the folded forms of the ends as written).
    unsigned fold_ranges : 1;
    int32_t wide_char_count;
    int32_t coll_symbol_count;
    int32_t equiv_class_count;
    int32_t range_count;
    int32_t class_count;
};

union re_token_value {
    unsigned char byte;     // TOKEN_CHAR
    bitset *byte_set;       // TOKEN_BYTE_SET
    re_charset *charset;    // TOKEN_WIDE_SET
    int32_t group;          // TOKEN_BACKREF, TOKEN_GROUP_OPEN, TOKEN_GROUP_CLOSE, TREE_GROUP
    uint32_t anchor;        // TOKEN_ANCHOR: an re_anchor_kind
};

// One token, one tree leaf, one NFA node.
struct re_token {
    re_token_value value;
    re_token_kind kind;
    unsigned constraint : 10;        // CONSTRAINT_* bits
    unsigned duplicated : 1;         // a copy sharing byte_set / charset: does not free them
    unsigned optional_group : 1;     // a group node in the optional part of a repetition
    unsigned accepts_multibyte : 1;  // can consume a multibyte character
    unsigned mid_multibyte : 1;      // a TOKEN_CHAR that is a non-first byte of a character
    unsigned word_byte : 1;          // the token's character is a word character
};

// A sorted set of node indices.  A zeroed set is a valid empty set.
struct re_node_set {
    int32_t capacity;   // slots allocated; 0 means no array
    int32_t count;      // members in use
    int32_t *members;
};

// Syntax-tree node; lives only while compiling.
struct re_tree {
    re_tree *parent;
    re_tree *left;
    re_tree *right;
    re_tree *first;     // leftmost leaf of the subtree
    re_tree *next;      // the node that follows the subtree
    re_token token;
    int32_t node_index; // NFA node index, -1 until assigned
};

inline constexpr int TREE_CHUNK_NODES = 15;

// Storage of tree nodes, chained newest first.
struct re_tree_chunk {
    re_tree_chunk *older;
    re_tree nodes[TREE_CHUNK_NODES];
};

// One interned state of the lazily built DFA: a set of NFA nodes.
struct re_state {
    uint32_t hash;
    re_node_set nodes;              // members that can be live in this state
    re_node_set consuming_nodes;    // members that are not epsilon nodes
    re_node_set back_closure;       // union of the members' inv_eps_closure, built on demand
    re_node_set *entry_nodes;       // the requested set: &nodes unless the context removed members
    re_state **trtable;             // 256 transitions, built on first use
    re_state **word_trtable;        // 512: after a non-word, then after a word context
    unsigned context : 4;
    unsigned halt : 1;
    unsigned accepts_multibyte : 1;
    unsigned has_backref : 1;
    unsigned has_constraint : 1;
};

// One bucket of the state table.
struct re_state_bucket {
    int32_t count;
    int32_t capacity;
    re_state **states;
};

// The compiled form of a pattern.
struct re_automaton {
    re_token *nodes;                // the NFA nodes
    uint64_t node_capacity;         // entries allocated in nodes and the per-node arrays
    uint64_t node_count;            // nodes in use
    int32_t *next_of;               // per node: the node reached after it consumes input
    int32_t *origin_of;             // per node: the node it was copied from (compile only)
    re_node_set *eps_dests;         // per node: nodes one epsilon step away
    re_node_set *eps_closure;       // per node: its epsilon closure
    re_node_set *inv_eps_closure;   // per node: nodes whose closure holds it, or none
    re_state_bucket *state_buckets; // hash table of the states built so far
    re_state *start_state;          // context 0
    re_state *start_state_word;     // CTX_WORD
    re_state *start_state_newline;  // CTX_NEWLINE
    re_state *start_state_bufstart; // CTX_NEWLINE | CTX_BUF_START
    re_tree *tree_root;             // the parsed pattern (compile only)
    re_tree_chunk *tree_chunks;     // storage of the tree (compile only)
    bitset *single_byte_set;        // bytes that are whole characters (multibyte locales)
    int32_t tree_chunk_used;        // nodes used in the newest chunk; 15 means full
    uint32_t bucket_mask;           // number of state buckets minus 1
    int32_t start_node;             // where matching starts
    int32_t backref_count;          // back-reference nodes in the pattern
    uint64_t backref_groups_used;   // groups named by some back-reference
    uint64_t groups_completed;      // groups whose closing parenthesis was passed
    unsigned has_alternatives : 1;  // an alternation or repetition exists
    unsigned has_multibyte_node : 1;// a node needs the multibyte search path
    unsigned utf8_locale : 1;
    unsigned ascii_remapped : 1;    // a byte below 128 converts to a different wide character
    unsigned word_table_ready : 1;
    int32_t max_char_bytes;         // MB_CUR_MAX at compile time (1 after the UTF-8 optimisation)
    bitset word_bytes;              // alphanumeric bytes and underscore
    reg_syntax_t syntax;            // syntax bits of the compile
    int32_t *group_map;             // group renumbering after merging nested groups, or none
    size_t state_bytes;             // what the state table holds, as counted against its budget
    size_t table_bytes;             // the part of state_bytes in transition tables
    re_state **tabled_states;       // the states that have a transition table now
    size_t tabled_count;
    size_t tabled_capacity;
};

// The compile proper: returns an error code.
reg_errcode_t re_compile_internal(regex_t *preg, const char *pattern, size_t length,
                                  reg_syntax_t syntax);

// Fills the automaton's word_bytes (the parser calls it at the first word anchor).
void init_word_char(re_automaton *dfa);

// ---------------------------------------------------------------------------
// Node sets (regex_internal.cpp).  Results are REG_OKAY or REG_ESPACE unless
// said otherwise.

reg_errcode_t re_node_set_alloc(re_node_set *set, int32_t size);
reg_errcode_t re_node_set_init_1(re_node_set *set, int32_t n);
reg_errcode_t re_node_set_init_2(re_node_set *set, int32_t a, int32_t b);
reg_errcode_t re_node_set_init_copy(re_node_set *dest, const re_node_set *src);
reg_errcode_t re_node_set_init_union(re_node_set *dest, const re_node_set *a, const re_node_set *b);
reg_errcode_t re_node_set_merge(re_node_set *dest, const re_node_set *src);
reg_errcode_t re_node_set_add_intersect(re_node_set *dest, const re_node_set *a, const re_node_set *b);
// Insert n in order: 1, or -1 for out of memory.
int re_node_set_insert(re_node_set *set, int32_t n);
// Append n (the caller appends in ascending order): 1, or -1.
int re_node_set_insert_last(re_node_set *set, int32_t n);
// 1 when both sets are present and hold the same members, else 0.
int re_node_set_compare(const re_node_set *a, const re_node_set *b);
// Position of n plus 1, or 0 when absent.
int32_t re_node_set_contains(const re_node_set *set, int32_t n);
void re_node_set_remove_at(re_node_set *set, int32_t i);

inline void re_node_set_init_empty(re_node_set *set) { *set = re_node_set{}; }
inline void re_node_set_free(re_node_set *set)
{
    std::free(set->members);
    set->members = nullptr;
}
inline void re_node_set_empty(re_node_set *set) { set->count = 0; }

// Appends token to the automaton's nodes: its index, or -1 for out of memory.
int32_t re_dfa_add_node(re_automaton *dfa, re_token token);

// ---------------------------------------------------------------------------
// States (regex_internal.cpp).

uint32_t calc_state_hash(const re_node_set *nodes, unsigned context);
// The context-independent state of nodes; none with *err 0 for an empty set,
// none with *err REG_ESPACE for out of memory.
re_state *re_acquire_state(reg_errcode_t *err, re_automaton *dfa, const re_node_set *nodes);
// The state of nodes in context, with the same results.
re_state *re_acquire_state_context(reg_errcode_t *err, re_automaton *dfa, const re_node_set *nodes,
                                   unsigned context);
// Frees the state and everything it owns.
void free_state(re_state *state);

// The state table's budget: a state counts its record and its node sets
// when it is made, its transition table when that is built.  When something
// new does not fit, every transition table is dropped first (the search
// rebuilds the tables it uses again; tables used once are gone); what still
// does not fit fails like an allocation (REG_ESPACE), so a pattern whose
// lazily built DFA would grow without end cannot take all memory.
inline constexpr size_t RE_STATE_TABLE_BUDGET = size_t(64) << 20;

// Counts bytes against the state table's budget, dropping the transition
// tables when that makes them fit: false when they do not fit.
bool re_charge_state_table(re_automaton *dfa, size_t bytes);

// Gives state a zeroed transition table of 256 entries, or of 512 when
// two_part (as word_trtable then), counted against the budget: the table,
// or none when it does not fit or memory is short.  The state must have no
// table.
re_state **re_new_trtable(re_automaton *dfa, re_state *state, bool two_part);

// Frees every state of the table and empties it; the start states are gone
// too (free_dfa_content and re_trim_state_table use it).
void re_free_state_table(re_automaton *dfa);

// Called by a search before it takes the start states: when the table holds
// more than half its budget (states left by earlier searches), it is thrown
// away and the start states are built again, so that a pattern searched
// over many texts keeps room for each new search.  Never call it while a
// search holds state pointers.  Returns REG_OKAY or REG_ESPACE.
reg_errcode_t re_trim_state_table(re_automaton *dfa);

// ===========================================================================
// Search side: the input string, the match context and the search-side
// declarations (regex_string.cpp, regexec.cpp).

// The larger of two signed 32-bit values.
constexpr int32_t MAX(int32_t a, int32_t b) { return a > b ? a : b; }

// A window over the text (or the pattern) with case folding, translation and
// wide characters applied.
struct re_string {
    const unsigned char *raw;   // the caller's text, not owned
    unsigned char *buf;         // working bytes; owned when buf_owned, else raw + raw_start
    wint_t *wide;               // per working byte: its wide character, or WEOF (multibyte only)
    int32_t *offsets;           // per working byte: its raw position, once upper-casing changed a length
    mbstate_t state;
    int32_t raw_start;
    int32_t valid_len;
    int32_t valid_raw_len;
    int32_t buf_len;
    int32_t cur_idx;
    int32_t raw_len;
    int32_t len;
    int32_t raw_stop;
    int32_t stop;
    unsigned tip_context;
    const unsigned char *translate;
    const bitset *word_char;
    unsigned icase : 1;
    unsigned utf8_locale : 1;
    unsigned ascii_remapped : 1;
    unsigned buf_owned : 1;
    unsigned offsets_needed : 1;
    unsigned newline_anchor : 1;
    unsigned word_table_ready : 1;
    int32_t max_char_bytes;
};

reg_errcode_t re_string_construct(re_string *str, const char *text, int32_t len,
                                  const unsigned char *translate, bool icase, const re_automaton *dfa);
void re_string_destruct(re_string *str);

inline unsigned char re_string_byte_at(const re_string *s, int32_t i) { return s->buf[i]; }
inline unsigned char re_string_peek_byte(const re_string *s, int32_t off) { return s->buf[s->cur_idx + off]; }
inline unsigned char re_string_fetch_byte(re_string *s) { return s->buf[s->cur_idx++]; }
inline bool re_string_eoi(const re_string *s) { return s->stop <= s->cur_idx; }
inline int32_t re_string_cur_idx(const re_string *s) { return s->cur_idx; }
inline void re_string_skip_bytes(re_string *s, int32_t n) { s->cur_idx += n; }
inline void re_string_set_index(re_string *s, int32_t i) { s->cur_idx = i; }
inline bool re_string_first_byte(const re_string *s, int32_t i)
{
    return i == s->valid_len || s->wide[i] != WEOF;
}
inline bool re_string_is_single_byte_char(const re_string *s, int32_t i)
{
    return s->wide[i] != WEOF && (s->valid_len == i + 1 || s->wide[i + 1] != WEOF);
}
int32_t re_string_char_size_at(const re_string *s, int32_t i);
wint_t re_string_wchar_at(const re_string *s, int32_t i);
inline int32_t re_string_elem_size_at(const re_string *, int32_t) { return 1; }
unsigned char re_string_peek_byte_case(const re_string *s, int32_t i);
unsigned char re_string_fetch_byte_case(re_string *s);

// Building the input string (regex_string.cpp).
reg_errcode_t re_string_allocate(re_string *str, const char *text, int32_t len, int32_t init_len,
                                 const unsigned char *translate, bool icase, const re_automaton *dfa);
reg_errcode_t re_string_realloc_buffers(re_string *str, int32_t new_len);
void build_wcs_buffer(re_string *str);
reg_errcode_t build_wcs_upper_buffer(re_string *str);
void build_upper_buffer(re_string *str);
void re_string_translate_buffer(re_string *str);
// Extends the window as far as the buffers reach, with the builder that the
// folding, translation and locale call for.
reg_errcode_t re_string_build_window(re_string *str);
// Makes raw position idx window position 0, keeping what can be kept.
reg_errcode_t re_string_reconstruct(re_string *str, int32_t idx, int eflags);
// The context (CTX_*) of window position idx.
unsigned re_string_context_at(const re_string *str, int32_t idx, int eflags);

// ---------------------------------------------------------------------------
// The match context of one search (regexec.cpp).

// A back-reference match found by the forward scan: node consumes at pos the
// to - from bytes that its group matched from `from` to `to`.
struct bkref_entry {
    int32_t node;
    int32_t pos;
    int32_t from;
    int32_t to;
    char has_next;          // the following entry has the same pos
    uint64_t reach_map;     // per group: an empty entry may still reach its boundaries
};

// A private state log of check_arrival runs, indexed by window position.
struct state_array {
    int32_t next_pos;       // where the last run stopped; 0 before the first
    int32_t capacity;
    re_state **states;
};

// Where a referenced group closes, for one opening.
struct sub_last {
    int32_t node;           // the TOKEN_GROUP_CLOSE node
    int32_t pos;
    state_array path;
};

// Where a referenced group opens, with the closings found for it.
struct sub_top {
    int32_t pos;
    int32_t node;           // the TOKEN_GROUP_OPEN node
    state_array *path;
    int32_t last_capacity;
    int32_t last_count;
    sub_last **lasts;
};

struct match_ctx {
    re_string input;
    re_automaton *dfa;
    int32_t eflags;
    int32_t match_end;          // window position where the chosen match ends; -1 none
    int32_t halt_node;          // the end node accepting at match_end
    re_state **state_log;       // entry i: the state after positions 0 .. i-1
    int32_t state_log_top;
    int32_t bkref_count;
    int32_t bkref_capacity;
    bkref_entry *bkref_cache;
    int32_t max_elem_len;
    int32_t subtop_count;
    int32_t subtop_capacity;
    sub_top **subtops;
    // Bytes held by the back-reference records of this search (cache, tops,
    // lasts, their paths): the search gives up with REG_ESPACE beyond a budget
    // instead of letting a pathological pattern take all memory.
    size_t bkref_bytes;
    bool hit_end;               // a try reached the end of the text still live
};

// A growable stack of trivially copyable items that reports allocation
// failure instead of throwing; the compiler and the search use it in place of
// recursion wherever the pattern or the text decides the depth.
template <typename T>
class WorkStack {
public:
    WorkStack() = default;
    WorkStack(const WorkStack &) = delete;
    WorkStack &operator=(const WorkStack &) = delete;
    ~WorkStack() { std::free(items_); }

    bool push(const T &item)
    {
        if (count_ == capacity_) {
            size_t capacity = capacity_ ? 2 * capacity_ : 16;
            if (capacity > SIZE_MAX / sizeof(T))
                return false;
            auto *items = static_cast<T *>(std::realloc(items_, capacity * sizeof(T)));
            if (items == nullptr)
                return false;
            items_ = items;
            capacity_ = capacity;
        }
        items_[count_++] = item;
        return true;
    }
    T &top() { return items_[count_ - 1]; }
    T pop() { return items_[--count_]; }
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    T &at(size_t i) { return items_[i]; }

private:
    T *items_ = nullptr;
    size_t count_ = 0;
    size_t capacity_ = 0;
};
