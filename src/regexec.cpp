// regexec.cpp: the backtracking matcher's search.
//
// A search finds the leftmost start at which the pattern matches and, there,
// the end of the longest match (POSIX leftmost-longest).  It simulates the
// compiled NFA as a DFA whose states and transition tables are built lazily
// and kept in the compiled pattern.  Where a DFA cannot decide alone
// (multibyte characters, back-references, sub-matches) the scan keeps a state
// log, one state per text position; the multibyte and back-reference
// transitions write future entries of it, a backward sift then keeps only the
// nodes that lead to the chosen end, and a last walk over the sifted log
// reads off where each group opened and closed.
#include "regex_internal.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <iterator>
#include <memory>
#include <tuple>
#include <utility>

namespace {

// ---------------------------------------------------------------------------
// Limits.

// The window and the state log are not extended beyond this many positions.
constexpr int32_t MAX_BUFFER_LEN = 134217726;

// The back-reference records of one search (the cache, the group openings
// and closings with their private logs) may hold this many bytes; beyond
// that the search fails as an allocation would.  They can grow with the
// square of the text length for a pathological pattern.
constexpr size_t BKREF_MEMORY_BUDGET = size_t(64) << 20;

// The same for the fail stack of the register recovery.
constexpr size_t FAIL_STACK_BUDGET = size_t(64) << 20;

// ---------------------------------------------------------------------------
// Small helpers.

// Resizes an array of n elements of T; none on failure (the old array stays).
template <typename T>
T *resize_array(T *array, size_t n)
{
    if (n > SIZE_MAX / sizeof(T))
        return nullptr;
    return static_cast<T *>(std::realloc(array, n * sizeof(T)));
}

// Owns a node set for the length of a scope.
class ScopedSet {
public:
    ScopedSet() { re_node_set_init_empty(&set_); }
    ScopedSet(const ScopedSet &) = delete;
    ScopedSet &operator=(const ScopedSet &) = delete;
    ~ScopedSet() { re_node_set_free(&set_); }
    re_node_set *get() { return &set_; }

private:
    re_node_set set_;
};

bool state_contains(const re_state *state, int32_t node)
{
    return state != nullptr && re_node_set_contains(&state->nodes, node) != 0;
}

// Inserts n unless it is there already.
bool insert_once(re_node_set *set, int32_t n)
{
    return re_node_set_contains(set, n) != 0 || re_node_set_insert(set, n) >= 0;
}

const re_token &node_at(const re_automaton *dfa, int32_t node) { return dfa->nodes[node]; }

bool is_group_node(const re_token &t, re_token_kind kind, int32_t group)
{
    return t.kind == kind && t.value.group == group;
}

// The raw offset (from the window start) of window position pos.
int32_t window_to_raw(const re_string *input, int32_t pos)
{
    if (!input->offsets_needed)
        return pos;
    return pos == input->valid_len ? input->valid_raw_len : input->offsets[pos];
}

unsigned context_at(const match_ctx *mctx, int32_t idx)
{
    return re_string_context_at(&mctx->input, idx, mctx->eflags);
}

// ---------------------------------------------------------------------------
// The forward scan calls into the back-reference code defined after it.

reg_errcode_t check_subexp_matching_top(match_ctx *mctx, const re_node_set *nodes, int32_t pos);
reg_errcode_t transit_state_bkref(match_ctx *mctx, const re_node_set *nodes);

// ---------------------------------------------------------------------------
// The match context.

// Counts bytes of back-reference records against their budget.
bool charge_bkref(match_ctx *mctx, size_t bytes)
{
    if (bytes > BKREF_MEMORY_BUDGET - mctx->bkref_bytes)
        return false;
    mctx->bkref_bytes += bytes;
    return true;
}

reg_errcode_t match_ctx_init(match_ctx *mctx, int eflags, int32_t n)
{
    mctx->eflags = eflags;
    mctx->match_end = -1;
    if (n > 0) {
        mctx->bkref_cache = static_cast<bkref_entry *>(std::calloc(n, sizeof(bkref_entry)));
        mctx->subtops = static_cast<sub_top **>(std::calloc(n, sizeof(sub_top *)));
        if (mctx->bkref_cache == nullptr || mctx->subtops == nullptr)
            return REG_ESPACE;
        mctx->bkref_bytes = size_t(n) * (sizeof(bkref_entry) + sizeof(sub_top *));
    }
    mctx->bkref_capacity = n;
    mctx->subtop_capacity = n;
    mctx->max_elem_len = 1;
    return REG_OKAY;
}

// Frees the records of one candidate start.
void match_ctx_clean(match_ctx *mctx)
{
    for (int32_t i = 0; i < mctx->subtop_count; i++) {
        sub_top *top = mctx->subtops[i];
        for (int32_t j = 0; j < top->last_count; j++) {
            std::free(top->lasts[j]->path.states);
            std::free(top->lasts[j]);
        }
        std::free(top->lasts);
        if (top->path != nullptr) {
            std::free(top->path->states);
            std::free(top->path);
        }
        std::free(top);
    }
    mctx->subtop_count = 0;
    mctx->bkref_count = 0;
    mctx->bkref_bytes = size_t(mctx->bkref_capacity) * sizeof(bkref_entry)
                      + size_t(mctx->subtop_capacity) * sizeof(sub_top *);
}

void match_ctx_free(match_ctx *mctx)
{
    match_ctx_clean(mctx);
    std::free(mctx->subtops);
    std::free(mctx->bkref_cache);
    mctx->subtops = nullptr;
    mctx->bkref_cache = nullptr;
}

// ---------------------------------------------------------------------------
// Growing the window and the state log.

reg_errcode_t extend_buffers(match_ctx *mctx, int32_t min_len)
{
    re_string *input = &mctx->input;
    if (input->buf_len > MAX_BUFFER_LEN)
        return REG_ESPACE;
    int32_t new_len = MAX(min_len, MIN(input->len, input->buf_len * 2));
    reg_errcode_t err = re_string_realloc_buffers(input, new_len);
    if (err != REG_OKAY)
        return err;
    if (mctx->state_log != nullptr) {
        // The log follows the window: one entry per position plus the end.
        re_state **log = resize_array(mctx->state_log, size_t(input->buf_len) + 1);
        if (log == nullptr)
            return REG_ESPACE;
        mctx->state_log = log;
    }
    return re_string_build_window(input);
}

reg_errcode_t clean_state_log_if_needed(match_ctx *mctx, int32_t idx)
{
    const re_string *input = &mctx->input;
    if ((idx >= input->buf_len && input->buf_len < input->len)
        || (idx >= input->valid_len && input->valid_len < input->len)) {
        reg_errcode_t err = extend_buffers(mctx, idx + 1);
        if (err != REG_OKAY)
            return err;
    }
    // The log has buf_len + 1 entries; nothing may write beyond them.
    if (idx > mctx->input.buf_len)
        return REG_ESPACE;
    if (mctx->state_log_top < idx) {
        std::memset(mctx->state_log + mctx->state_log_top + 1, 0,
                    sizeof(re_state *) * size_t(idx - mctx->state_log_top));
        mctx->state_log_top = idx;
    }
    return REG_OKAY;
}

// ---------------------------------------------------------------------------
// Transition tables.

bool bitset_any(const bitset &s) { return !bitset_is_empty(s); }

// The bytes node can consume as a single byte, narrowed by the constraints
// on what follows it; false when it consumes none.
bool node_accepts(const re_automaton *dfa, const re_token &node, bitset *accepts)
{
    bitset_empty(*accepts);
    switch (node.kind) {
    case TOKEN_CHAR:
        bitset_set(*accepts, node.value.byte);
        break;
    case TOKEN_BYTE_SET:
        *accepts = *node.value.byte_set;
        break;
    case TOKEN_ANY_UTF8:
    case TOKEN_ANY:
        if (node.kind == TOKEN_ANY_UTF8) {
            accepts->words[0] = accepts->words[1] = ~uint64_t(0);
        } else if (dfa->max_char_bytes > 1) {
            *accepts = *dfa->single_byte_set;
        } else {
            bitset_set_all(*accepts);
        }
        if (!(dfa->syntax & RE_DOT_NEWLINE))
            bitset_clear(*accepts, '\n');
        if (dfa->syntax & RE_DOT_NOT_NULL)
            bitset_clear(*accepts, '\0');
        break;
    default:
        // Wide-character sets and back-references are not tabled.
        return false;
    }

    unsigned constraint = node.constraint;
    if (constraint == 0)
        return true;
    if (constraint & CONSTRAINT_NEXT_NEWLINE) {
        bool newline = bitset_contain(*accepts, '\n');
        bitset_empty(*accepts);
        if (!newline)
            return false;
        bitset_set(*accepts, '\n');
    }
    if (constraint & CONSTRAINT_NEXT_BUF_END)
        return false;
    bool multibyte = dfa->max_char_bytes > 1;
    if (constraint & CONSTRAINT_NEXT_WORD) {
        if (node.kind == TOKEN_CHAR && !node.word_byte)
            return false;
        for (int i = 0; i < BITSET_WORDS; i++) {
            uint64_t word = dfa->word_bytes.words[i];
            // A byte that only begins a multibyte character may begin a word.
            if (multibyte)
                word |= ~dfa->single_byte_set->words[i];
            accepts->words[i] &= word;
        }
        if (!bitset_any(*accepts))
            return false;
    }
    if (constraint & CONSTRAINT_NEXT_NONWORD) {
        if (node.kind == TOKEN_CHAR && node.word_byte)
            return false;
        for (int i = 0; i < BITSET_WORDS; i++) {
            uint64_t word = dfa->word_bytes.words[i];
            if (multibyte)
                word &= dfa->single_byte_set->words[i];
            accepts->words[i] &= ~word;
        }
        if (!bitset_any(*accepts))
            return false;
    }
    return true;
}

// Partitions the bytes the state's nodes consume into groups that lead to
// the same nodes: the number of groups, or -1 for out of memory.
int32_t group_nodes_into_DFAstates(const re_automaton *dfa, const re_state *state,
                                   re_node_set *group_nodes, bitset *group_bytes)
{
    int32_t n = 0;
    for (int32_t i = 0; i < state->nodes.count; i++) {
        int32_t node = state->nodes.members[i];
        const re_token &t = node_at(dfa, node);
        bitset accepts;
        if (!node_accepts(dfa, t, &accepts))
            continue;

        int32_t j = 0;
        for (; j < n; j++) {
            if (t.kind == TOKEN_CHAR && !bitset_contain(group_bytes[j], t.value.byte))
                continue;
            bitset common = accepts;
            bitset_mask(common, group_bytes[j]);
            if (!bitset_any(common))
                continue;
            bitset rest = accepts;
            bitset_not(rest);
            bitset_mask(rest, group_bytes[j]);
            bitset outside = group_bytes[j];
            bitset_not(outside);
            bitset_mask(accepts, outside);
            if (bitset_any(rest)) {
                // The node takes only part of the group: split it.
                group_bytes[n] = rest;
                group_bytes[j] = common;
                if (re_node_set_init_copy(&group_nodes[n], &group_nodes[j]) != REG_OKAY)
                    goto failed;
                n++;
            }
            if (re_node_set_insert(&group_nodes[j], node) < 0)
                goto failed;
            if (!bitset_any(accepts))
                break;
        }
        if (j == n) {
            group_bytes[n] = accepts;
            if (re_node_set_init_1(&group_nodes[n], node) != REG_OKAY)
                goto failed;
            n++;
        }
    }
    return n;

failed:
    for (int32_t j = 0; j < n; j++)
        re_node_set_free(&group_nodes[j]);
    return -1;
}

// The scratch of one table build.
struct TableScratch {
    re_node_set group_nodes[256];
    bitset group_bytes[256];
    re_state *plain[256];
    re_state *word[256];
    re_state *newline[256];
};

// Builds the state's transition table: true on success, false for out of
// memory (no table is left behind then).
bool build_trtable(re_automaton *dfa, re_state *state)
{
    state->trtable = nullptr;
    state->word_trtable = nullptr;
    auto *scratch = static_cast<TableScratch *>(std::malloc(sizeof(TableScratch)));
    if (scratch == nullptr)
        return false;
    int32_t n = group_nodes_into_DFAstates(dfa, state, scratch->group_nodes, scratch->group_bytes);
    if (n <= 0) {
        std::free(scratch);
        if (n < 0)
            return false;
        // The state consumes no byte: every byte leads to the dead state.
        return re_new_trtable(dfa, state, false) != nullptr;
    }

    bool ok = true;
    bool two_part = false;
    bitset acceptable{};
    for (int32_t i = 0; i < n && ok; i++) {
        ScopedSet follows;
        const re_node_set &group = scratch->group_nodes[i];
        for (int32_t k = 0; k < group.count && ok; k++) {
            int32_t next = dfa->next_of[group.members[k]];
            if (next != -1)
                ok = re_node_set_merge(follows.get(), &dfa->eps_closure[next]) == REG_OKAY;
        }
        if (!ok)
            break;
        reg_errcode_t err;
        re_state *plain = re_acquire_state_context(&err, dfa, follows.get(), 0);
        if (plain == nullptr && err != REG_OKAY) {
            ok = false;
            break;
        }
        scratch->plain[i] = scratch->word[i] = scratch->newline[i] = plain;
        if (plain != nullptr && plain->has_constraint) {
            scratch->word[i] = re_acquire_state_context(&err, dfa, follows.get(), CTX_WORD);
            if (scratch->word[i] == nullptr && err != REG_OKAY) {
                ok = false;
                break;
            }
            scratch->newline[i] = re_acquire_state_context(&err, dfa, follows.get(), CTX_NEWLINE);
            if (scratch->newline[i] == nullptr && err != REG_OKAY) {
                ok = false;
                break;
            }
            // In a multibyte locale a byte cannot tell whether it ends a
            // word character: the scan looks the context up instead.
            if (scratch->word[i] != plain && dfa->max_char_bytes > 1)
                two_part = true;
        }
        bitset_merge(acceptable, scratch->group_bytes[i]);
    }

    if (ok) {
        // Made last: making the states above may drop the tables built so far.
        re_state **table = re_new_trtable(dfa, state, two_part);
        if (table == nullptr) {
            ok = false;
        } else {
            for (int32_t j = 0; j < n; j++)
                for (int b = 0; b < 256; b++) {
                    if (!bitset_contain(scratch->group_bytes[j], b))
                        continue;
                    if (two_part) {
                        table[b] = scratch->plain[j];
                        table[b + 256] = scratch->word[j];
                    } else {
                        table[b] = bitset_contain(dfa->word_bytes, b) ? scratch->word[j] : scratch->plain[j];
                    }
                }
            // A newline consumed by a transition always leads into the
            // newline context, whatever the window's newline_anchor says.
            if (bitset_contain(acceptable, '\n'))
                for (int32_t j = 0; j < n; j++)
                    if (bitset_contain(scratch->group_bytes[j], '\n')) {
                        table[static_cast<unsigned char>('\n')] = scratch->newline[j];
                        if (two_part)
                            table['\n' + 256] = scratch->newline[j];
                        break;
                    }
        }
    }
    for (int32_t j = 0; j < n; j++)
        re_node_set_free(&scratch->group_nodes[j]);
    std::free(scratch);
    return ok;
}

// ---------------------------------------------------------------------------
// Node acceptance and multibyte transitions.

// Whether node consumes the single byte at window position idx.
bool check_node_accept(const match_ctx *mctx, const re_token &node, int32_t idx)
{
    // Nothing is consumed beyond what the window has built.
    if (idx >= mctx->input.valid_len)
        return false;
    unsigned char ch = re_string_byte_at(&mctx->input, idx);
    reg_syntax_t syntax = mctx->dfa->syntax;
    switch (node.kind) {
    case TOKEN_CHAR:
        if (node.value.byte != ch)
            return false;
        break;
    case TOKEN_BYTE_SET:
        if (!bitset_contain(*node.value.byte_set, ch))
            return false;
        break;
    case TOKEN_ANY_UTF8:
        if (ch >= 0x80)
            return false;
        [[fallthrough]];
    case TOKEN_ANY:
        if ((ch == '\n' && !(syntax & RE_DOT_NEWLINE)) || (ch == '\0' && (syntax & RE_DOT_NOT_NULL)))
            return false;
        break;
    default:
        return false;
    }
    // A constraint on a consuming node describes the character it consumes.
    if (node.constraint == 0)
        return true;
    unsigned context = context_at(mctx, idx);
    // A newline that a node consumes ends a line for it, as in the
    // transition tables: $ before a newline of the pattern holds there.
    if (ch == '\n')
        context |= CTX_NEWLINE;
    return !not_satisfy_next_constraint(node.constraint, context);
}

// The length of the UTF-8 character at idx that the byte-wise period of a
// UTF-8 pattern consumes as one unit, 0 for none (ASCII goes through the
// tables; overlong forms, stray continuation bytes and truncated characters
// are rejected).
int32_t utf8_period_length(const re_string *input, int32_t idx)
{
    unsigned char c = re_string_byte_at(input, idx);
    if (c < 0xc2 || idx + 2 > input->len)
        return 0;
    unsigned char d = re_string_byte_at(input, idx + 1);
    int32_t length;
    if (c <= 0xdf)
        return (d < 0x80 || d > 0xbf) ? 0 : 2;
    if (c <= 0xef) {
        length = 3;
        if (c == 0xe0 && d < 0xa0)
            return 0;
    } else if (c <= 0xf7) {
        length = 4;
        if (c == 0xf0 && d < 0x90)
            return 0;
    } else if (c <= 0xfb) {
        length = 5;
        if (c == 0xf8 && d < 0x88)
            return 0;
    } else if (c <= 0xfd) {
        length = 6;
        if (c == 0xfc && d < 0x84)
            return 0;
    } else {
        return 0;
    }
    if (idx + length > input->len)
        return 0;
    for (int32_t i = 1; i < length; i++) {
        d = re_string_byte_at(input, idx + i);
        if (d < 0x80 || d > 0xbf)
            return 0;
    }
    return length;
}

bool in_charset_ranges(const re_charset &cset, wint_t wc)
{
    for (int32_t i = 0; i < cset.range_count; i++)
        if (static_cast<wint_t>(cset.range_starts[i]) <= wc && wc <= static_cast<wint_t>(cset.range_ends[i]))
            return true;
    return false;
}

bool charset_holds(const re_charset &cset, wint_t wc)
{
    for (int32_t i = 0; i < cset.wide_char_count; i++)
        if (wc == static_cast<wint_t>(cset.wide_chars[i]))
            return true;
    for (int32_t i = 0; i < cset.class_count; i++)
        if (iswctype(wc, cset.classes[i]))
            return true;
    if (in_charset_ranges(cset, wc))
        return true;
    return cset.fold_ranges && (in_charset_ranges(cset, towlower(wc)) || in_charset_ranges(cset, towupper(wc)));
}

// The number of bytes node consumes at idx as one multibyte unit, ignoring
// its constraint; 0 for none.
int32_t accept_bytes(const re_automaton *dfa, const re_token &node, const re_string *input, int32_t idx)
{
    if (node.kind == TOKEN_ANY_UTF8)
        return utf8_period_length(input, idx);

    int32_t char_len = re_string_char_size_at(input, idx);
    unsigned char ch = re_string_byte_at(input, idx);
    if (node.kind == TOKEN_ANY) {
        if (char_len <= 1)
            return 0;
        if ((!(dfa->syntax & RE_DOT_NEWLINE) && ch == '\n') || ((dfa->syntax & RE_DOT_NOT_NULL) && ch == '\0'))
            return 0;
        return char_len;
    }

    int32_t elem_len = re_string_elem_size_at(input, idx);
    // A byte that is a character of its own is handled by the tables; an
    // ASCII byte is one wherever the locale keeps ASCII as it is.
    if (elem_len <= 1 && char_len <= 1 && ch < 0x80 && !dfa->ascii_remapped)
        return 0;
    wint_t w = btowc(ch);
    if (elem_len <= 1 && char_len <= 1 && w != WEOF && w < 256)
        return 0;
    if (node.kind != TOKEN_WIDE_SET)
        return 0;
    const re_charset &cset = *node.value.charset;
    wint_t wc = (cset.wide_char_count || cset.class_count || cset.range_count) ? re_string_wchar_at(input, idx) : 0;
    bool matched = charset_holds(cset, wc);
    if (!cset.negated)
        return matched ? char_len : 0;
    // A negated set consumes the whole character it does not hold.
    return matched ? 0 : MAX(elem_len, char_len);
}

// The number of bytes node consumes at idx as one multibyte unit, 0 for none.
int32_t check_node_accept_bytes(const re_automaton *dfa, int32_t node_idx, const re_string *input,
                                int32_t idx)
{
    const re_token &node = node_at(dfa, node_idx);
    if (idx >= input->valid_len)
        return 0;
    int32_t n = accept_bytes(dfa, node, input, idx);
    // As for a single byte, a constraint on the node describes the
    // character it consumes (idx is inside the text: the flags do not
    // matter for its context).
    if (n > 0 && node.constraint
        && not_satisfy_next_constraint(node.constraint, re_string_context_at(input, idx, 0)))
        return 0;
    return n;
}

// Writes into the log the states that the state's multibyte nodes reach by
// consuming the character at the current position.
reg_errcode_t transit_state_mb(match_ctx *mctx, const re_state *state)
{
    re_automaton *dfa = mctx->dfa;
    int32_t p = re_string_cur_idx(&mctx->input);
    for (int32_t i = 0; i < state->nodes.count; i++) {
        int32_t node = state->nodes.members[i];
        const re_token &t = node_at(dfa, node);
        if (!t.accepts_multibyte)
            continue;
        if (t.constraint && not_satisfy_next_constraint(t.constraint, context_at(mctx, p)))
            continue;
        int32_t n = check_node_accept_bytes(dfa, node, &mctx->input, p);
        if (n == 0)
            continue;
        int32_t dest = p + n;
        mctx->max_elem_len = MAX(mctx->max_elem_len, n);
        reg_errcode_t err = clean_state_log_if_needed(mctx, dest);
        if (err != REG_OKAY)
            return err;
        const re_node_set *closure = &dfa->eps_closure[dfa->next_of[node]];
        unsigned context = context_at(mctx, dest - 1);
        re_state *logged = mctx->state_log[dest];
        if (logged == nullptr) {
            mctx->state_log[dest] = re_acquire_state_context(&err, dfa, closure, context);
        } else {
            ScopedSet united;
            if (re_node_set_init_union(united.get(), logged->entry_nodes, closure) != REG_OKAY)
                return REG_ESPACE;
            mctx->state_log[dest] = re_acquire_state_context(&err, dfa, united.get(), context);
        }
        if (mctx->state_log[dest] == nullptr && err != REG_OKAY)
            return err;
    }
    return REG_OKAY;
}

// ---------------------------------------------------------------------------
// The forward scan.

bool check_halt_node_context(const re_automaton *dfa, int32_t node, unsigned context)
{
    const re_token &t = node_at(dfa, node);
    if (t.kind != TOKEN_END)
        return false;
    return t.constraint == 0 || !not_satisfy_next_constraint(t.constraint, context);
}

// The first member of state that accepts in the context at idx, or 0.
int32_t check_halt_state_context(const match_ctx *mctx, const re_state *state, int32_t idx)
{
    unsigned context = context_at(mctx, idx);
    for (int32_t i = 0; i < state->nodes.count; i++)
        if (check_halt_node_context(mctx->dfa, state->nodes.members[i], context))
            return state->nodes.members[i];
    return 0;
}

// Whether state accepts at idx.
bool state_accepts_at(const match_ctx *mctx, const re_state *state, int32_t idx)
{
    return state->halt && (!state->has_constraint || check_halt_state_context(mctx, state, idx) != 0);
}

re_state *acquire_init_state_context(reg_errcode_t *err, const match_ctx *mctx, int32_t idx)
{
    re_automaton *dfa = mctx->dfa;
    *err = REG_OKAY;
    if (!dfa->start_state->has_constraint)
        return dfa->start_state;
    unsigned context = context_at(mctx, idx - 1);
    if (context & CTX_WORD)
        return dfa->start_state_word;
    if (context == 0)
        return dfa->start_state;
    if ((context & CTX_BUF_START) && (context & CTX_NEWLINE))
        return dfa->start_state_bufstart;
    if (context & CTX_NEWLINE)
        return dfa->start_state_newline;
    if (context & CTX_BUF_START)
        return re_acquire_state_context(err, dfa, dfa->start_state->entry_nodes, context);
    return dfa->start_state;
}

// The state after the byte at cur_idx; none for the dead state (or an error).
re_state *transit_state(reg_errcode_t *err, match_ctx *mctx, re_state *state)
{
    *err = REG_OKAY;
    if (state->accepts_multibyte) {
        *err = transit_state_mb(mctx, state);
        if (*err != REG_OKAY)
            return nullptr;
    }
    unsigned char ch = re_string_fetch_byte(&mctx->input);
    for (;;) {
        if (state->trtable != nullptr)
            return state->trtable[ch];
        if (state->word_trtable != nullptr) {
            unsigned context = context_at(mctx, re_string_cur_idx(&mctx->input) - 1);
            return (context & CTX_WORD) ? state->word_trtable[ch + 256] : state->word_trtable[ch];
        }
        if (!build_trtable(mctx->dfa, state)) {
            *err = REG_ESPACE;
            return nullptr;
        }
    }
}

// Records group openings and runs the back-references of the state now
// logged at the current position; returns that (possibly grown) state.
re_state *note_backrefs(reg_errcode_t *err, match_ctx *mctx, re_state *state)
{
    int32_t idx = re_string_cur_idx(&mctx->input);
    *err = check_subexp_matching_top(mctx, &state->nodes, idx);
    if (*err != REG_OKAY)
        return nullptr;
    if (!state->has_backref)
        return state;
    *err = transit_state_bkref(mctx, &state->nodes);
    if (*err != REG_OKAY)
        return nullptr;
    return mctx->state_log[idx];
}

re_state *merge_state_with_log(reg_errcode_t *err, match_ctx *mctx, re_state *next)
{
    re_automaton *dfa = mctx->dfa;
    int32_t idx = re_string_cur_idx(&mctx->input);
    *err = REG_OKAY;
    if (idx > mctx->state_log_top) {
        mctx->state_log[idx] = next;
        mctx->state_log_top = idx;
    } else if (mctx->state_log[idx] == nullptr) {
        mctx->state_log[idx] = next;
    } else {
        // Entry idx was written ahead by a multibyte or back-reference
        // transition: the scan continues with both.
        const re_node_set *logged = mctx->state_log[idx]->entry_nodes;
        unsigned context = context_at(mctx, idx - 1);
        if (next == nullptr) {
            next = re_acquire_state_context(err, dfa, logged, context);
        } else {
            ScopedSet united;
            *err = re_node_set_init_union(united.get(), next->entry_nodes, logged);
            if (*err != REG_OKAY)
                return nullptr;
            next = re_acquire_state_context(err, dfa, united.get(), context);
        }
        mctx->state_log[idx] = next;
        if (next == nullptr)
            return nullptr;
    }
    if (dfa->backref_count > 0 && next != nullptr)
        next = note_backrefs(err, mctx, next);
    return next;
}

// Moves on to the next logged state after a dead end.
re_state *find_recover_state(reg_errcode_t *err, match_ctx *mctx)
{
    *err = REG_OKAY;
    for (;;) {
        int32_t idx = re_string_cur_idx(&mctx->input);
        do {
            if (++idx > mctx->state_log_top)
                return nullptr;
            re_string_skip_bytes(&mctx->input, 1);
        } while (mctx->state_log[idx] == nullptr);
        re_state *state = merge_state_with_log(err, mctx, nullptr);
        if (state != nullptr || *err != REG_OKAY)
            return state;
    }
}

// Runs the automaton from the window start: the end of the match (the
// longest one when longest), -1 for none, -2 for an error.  When p_first is
// given and no match was found, the number of leading positions from which
// the automaton never left its initial state is added to *p_first.
int32_t check_matching(match_ctx *mctx, bool longest, int32_t *p_first)
{
    re_automaton *dfa = mctx->dfa;
    re_string *input = &mctx->input;
    reg_errcode_t err;
    int32_t cur = re_string_cur_idx(input);
    bool at_init = p_first != nullptr;
    int32_t next_start = cur;
    bool match = false;
    int32_t end = -1;

    re_state *state = acquire_init_state_context(&err, mctx, cur);
    if (state == nullptr)
        return -2;
    if (mctx->state_log != nullptr) {
        mctx->state_log[cur] = state;
        if (dfa->backref_count > 0) {
            at_init = false;
            state = note_backrefs(&err, mctx, state);
            if (state == nullptr)
                return -2;
        }
    }
    if (state_accepts_at(mctx, state, cur)) {
        if (!longest)
            return cur;
        end = cur;
        match = true;
    }

    while (!re_string_eoi(input)) {
        re_state *old = state;
        int32_t next = re_string_cur_idx(input) + 1;
        if ((next >= input->buf_len && input->buf_len < input->len)
            || (next >= input->valid_len && input->valid_len < input->len)) {
            if (extend_buffers(mctx, next + 1) != REG_OKAY)
                return -2;
        }
        state = transit_state(&err, mctx, state);
        if (state == nullptr && err != REG_OKAY)
            return -2;
        if (mctx->state_log != nullptr)
            state = merge_state_with_log(&err, mctx, state);
        if (state == nullptr) {
            if (err != REG_OKAY)
                return -2;
            if (mctx->state_log == nullptr || (match && !longest))
                break;
            state = find_recover_state(&err, mctx);
            if (state == nullptr) {
                if (err != REG_OKAY)
                    return -2;
                break;
            }
        }
        if (at_init) {
            if (state == old)
                next_start = next;
            else
                at_init = false;
        }
        int32_t idx = re_string_cur_idx(input);
        if (state_accepts_at(mctx, state, idx)) {
            end = idx;
            match = true;
            p_first = nullptr;
            if (!longest)
                break;
        }
    }
    if (state != nullptr && re_string_eoi(input))
        mctx->hit_end = true;
    // A match found at the very start must not move the start either.  The
    // skip is counted in raw bytes, which differ from window positions once
    // upper-casing changed a character's length.
    if (p_first != nullptr && !match)
        *p_first += window_to_raw(input, next_start);
    return end;
}

// ---------------------------------------------------------------------------
// Back-references in the forward scan.

reg_errcode_t match_ctx_add_entry(match_ctx *mctx, int32_t node, int32_t pos, int32_t from, int32_t to)
{
    if (mctx->bkref_count >= mctx->bkref_capacity) {
        int32_t capacity = mctx->bkref_capacity > 0 ? 2 * mctx->bkref_capacity : 1;
        size_t added = size_t(capacity - mctx->bkref_capacity) * sizeof(bkref_entry);
        if (!charge_bkref(mctx, added))
            return REG_ESPACE;
        bkref_entry *cache = resize_array(mctx->bkref_cache, size_t(capacity));
        if (cache == nullptr) {
            mctx->bkref_bytes -= added;
            return REG_ESPACE;
        }
        std::memset(cache + mctx->bkref_capacity, 0, added);
        mctx->bkref_cache = cache;
        mctx->bkref_capacity = capacity;
    }
    if (mctx->bkref_count > 0 && mctx->bkref_cache[mctx->bkref_count - 1].pos == pos)
        mctx->bkref_cache[mctx->bkref_count - 1].has_next = 1;
    bkref_entry &e = mctx->bkref_cache[mctx->bkref_count++];
    e.node = node;
    e.pos = pos;
    e.from = from;
    e.to = to;
    e.has_next = 0;
    // An empty entry may still reach every group's boundaries by epsilon moves.
    e.reach_map = from == to ? ~uint64_t(0) : 0;
    mctx->max_elem_len = MAX(mctx->max_elem_len, to - from);
    return REG_OKAY;
}

// The first cache entry at pos, or -1 (the entries are in pos order).
int32_t search_cur_bkref_entry(const match_ctx *mctx, int32_t pos)
{
    int32_t left = 0, right = mctx->bkref_count;
    while (left < right) {
        int32_t mid = left + (right - left) / 2;
        if (mctx->bkref_cache[mid].pos < pos)
            left = mid + 1;
        else
            right = mid;
    }
    return left < mctx->bkref_count && mctx->bkref_cache[left].pos == pos ? left : -1;
}

reg_errcode_t match_ctx_add_subtop(match_ctx *mctx, int32_t node, int32_t pos)
{
    if (mctx->subtop_count == mctx->subtop_capacity) {
        int32_t capacity = mctx->subtop_capacity > 0 ? 2 * mctx->subtop_capacity : 1;
        if (!charge_bkref(mctx, size_t(capacity - mctx->subtop_capacity) * sizeof(sub_top *)))
            return REG_ESPACE;
        sub_top **tops = resize_array(mctx->subtops, size_t(capacity));
        if (tops == nullptr)
            return REG_ESPACE;
        mctx->subtops = tops;
        mctx->subtop_capacity = capacity;
    }
    if (!charge_bkref(mctx, sizeof(sub_top)))
        return REG_ESPACE;
    auto *top = static_cast<sub_top *>(std::calloc(1, sizeof(sub_top)));
    if (top == nullptr)
        return REG_ESPACE;
    top->node = node;
    top->pos = pos;
    mctx->subtops[mctx->subtop_count++] = top;
    return REG_OKAY;
}

sub_last *match_ctx_add_sublast(match_ctx *mctx, sub_top *top, int32_t node, int32_t pos)
{
    if (top->last_count == top->last_capacity) {
        int32_t capacity = 2 * top->last_capacity + 1;
        if (!charge_bkref(mctx, size_t(capacity - top->last_capacity) * sizeof(sub_last *)))
            return nullptr;
        sub_last **lasts = resize_array(top->lasts, size_t(capacity));
        if (lasts == nullptr)
            return nullptr;
        top->lasts = lasts;
        top->last_capacity = capacity;
    }
    if (!charge_bkref(mctx, sizeof(sub_last)))
        return nullptr;
    auto *last = static_cast<sub_last *>(std::calloc(1, sizeof(sub_last)));
    if (last == nullptr)
        return nullptr;
    last->node = node;
    last->pos = pos;
    top->lasts[top->last_count++] = last;
    return last;
}

reg_errcode_t check_subexp_matching_top(match_ctx *mctx, const re_node_set *nodes, int32_t pos)
{
    const re_automaton *dfa = mctx->dfa;
    for (int32_t i = 0; i < nodes->count; i++) {
        int32_t node = nodes->members[i];
        const re_token &t = node_at(dfa, node);
        if (t.kind != TOKEN_GROUP_OPEN || t.value.group >= 64
            || !(dfa->backref_groups_used & (uint64_t(1) << t.value.group)))
            continue;
        reg_errcode_t err = match_ctx_add_subtop(mctx, node, pos);
        if (err != REG_OKAY)
            return err;
    }
    return REG_OKAY;
}

// The first member of nodes of that kind and group, or -1.
int32_t find_subexp_node(const re_automaton *dfa, const re_node_set *nodes, int32_t group, re_token_kind kind)
{
    for (int32_t i = 0; i < nodes->count; i++)
        if (is_group_node(node_at(dfa, nodes->members[i]), kind, group))
            return nodes->members[i];
    return -1;
}

// Makes sure the private log has at least needed entries (new ones empty);
// while it stands in for the state log, the match context follows it.
reg_errcode_t reserve_path(match_ctx *mctx, state_array *path, int64_t needed)
{
    if (path->capacity >= needed)
        return REG_OKAY;
    int64_t capacity = int64_t(path->capacity) + needed;
    if (capacity > INT32_MAX)
        return REG_ESPACE;
    size_t added = size_t(capacity - path->capacity) * sizeof(re_state *);
    if (!charge_bkref(mctx, added))
        return REG_ESPACE;
    bool current = mctx->state_log == path->states && path->states != nullptr;
    re_state **states = resize_array(path->states, size_t(capacity));
    if (states == nullptr) {
        mctx->bkref_bytes -= added;
        return REG_ESPACE;
    }
    std::memset(states + path->capacity, 0, added);
    path->states = states;
    path->capacity = static_cast<int32_t>(capacity);
    if (current)
        mctx->state_log = states;
    return REG_OKAY;
}

// Adds to dest what is reached from start by epsilon moves without passing
// the group-g node of kind (which is added itself for a closing).
reg_errcode_t check_arrival_expand_ecl_sub(const re_automaton *dfa, re_node_set *dest, int32_t start,
                                           int32_t group, re_token_kind kind)
{
    WorkStack<int32_t> pending;
    if (!pending.push(start))
        return REG_ESPACE;
    while (!pending.empty()) {
        int32_t node = pending.top();
        pending.pop();
        while (!re_node_set_contains(dest, node)) {
            if (is_group_node(node_at(dfa, node), kind, group)) {
                if (kind == TOKEN_GROUP_CLOSE && re_node_set_insert(dest, node) < 0)
                    return REG_ESPACE;
                break;
            }
            if (re_node_set_insert(dest, node) < 0)
                return REG_ESPACE;
            const re_node_set &dests = dfa->eps_dests[node];
            if (dests.count == 0)
                break;
            if (dests.count == 2 && !pending.push(dests.members[1]))
                return REG_ESPACE;
            node = dests.members[0];
        }
    }
    return REG_OKAY;
}

// Replaces nodes by their epsilon closures, where a run made for a closing
// stops at the group's close and one made for an opening does not enter
// the group again.
reg_errcode_t check_arrival_expand_ecl(const re_automaton *dfa, re_node_set *nodes, int32_t group,
                                       re_token_kind kind)
{
    re_node_set expanded;
    if (re_node_set_alloc(&expanded, nodes->count) != REG_OKAY)
        return REG_ESPACE;
    for (int32_t i = 0; i < nodes->count; i++) {
        int32_t node = nodes->members[i];
        const re_node_set *closure = &dfa->eps_closure[node];
        reg_errcode_t err = find_subexp_node(dfa, closure, group, kind) == -1
                              ? re_node_set_merge(&expanded, closure)
                              : check_arrival_expand_ecl_sub(dfa, &expanded, node, group, kind);
        if (err != REG_OKAY) {
            re_node_set_free(&expanded);
            return err;
        }
    }
    re_node_set_free(nodes);
    *nodes = expanded;
    return REG_OKAY;
}

// Adds to nodes at pos the jumps of the back-reference matches cached there.
reg_errcode_t expand_bkref_cache(match_ctx *mctx, re_node_set *nodes, int32_t pos, int32_t group,
                                 re_token_kind kind)
{
    re_automaton *dfa = mctx->dfa;
    int32_t first = search_cur_bkref_entry(mctx, pos);
    if (first == -1)
        return REG_OKAY;
    // New nodes may enable earlier entries of the run: go over it again
    // until nothing is added (every step only adds, so the order does not
    // change the outcome).
    for (bool added_nodes = true; added_nodes;) {
        added_nodes = false;
        for (int32_t k = first; k >= 0; k = mctx->bkref_cache[k].has_next ? k + 1 : -1) {
            const bkref_entry &e = mctx->bkref_cache[k];
            if (!re_node_set_contains(nodes, e.node))
                continue;
            int32_t d = pos + (e.to - e.from);
            if (d == pos) {
                int32_t dest = dfa->eps_dests[e.node].members[0];
                if (re_node_set_contains(nodes, dest))
                    continue;
                ScopedSet added;
                if (re_node_set_insert(added.get(), dest) < 0
                    || check_arrival_expand_ecl(dfa, added.get(), group, kind) != REG_OKAY
                    || re_node_set_merge(nodes, added.get()) != REG_OKAY)
                    return REG_ESPACE;
                added_nodes = true;
                continue;
            }
            int32_t next = dfa->next_of[e.node];
            re_state *logged = mctx->state_log[d];
            if (state_contains(logged, next))
                continue;
            ScopedSet united;
            if ((logged != nullptr && re_node_set_init_copy(united.get(), &logged->nodes) != REG_OKAY)
                || !insert_once(united.get(), next))
                return REG_ESPACE;
            reg_errcode_t err;
            mctx->state_log[d] = re_acquire_state(&err, dfa, united.get());
            if (mctx->state_log[d] == nullptr && err != REG_OKAY)
                return err;
        }
    }
    return REG_OKAY;
}

reg_errcode_t check_arrival_add_next_nodes(match_ctx *mctx, state_array *path, int32_t pos,
                                           const re_node_set *consuming, re_node_set *next)
{
    re_automaton *dfa = mctx->dfa;
    for (int32_t i = 0; i < consuming->count; i++) {
        int32_t node = consuming->members[i];
        const re_token &t = node_at(dfa, node);
        int32_t n = 0;
        if (t.accepts_multibyte) {
            n = check_node_accept_bytes(dfa, node, &mctx->input, pos);
            if (n > 1) {
                int32_t d = pos + n;
                reg_errcode_t err = reserve_path(mctx, path, int64_t(d) + 1);
                if (err != REG_OKAY)
                    return err;
                ScopedSet united;
                const re_state *logged = mctx->state_log[d];
                if ((logged != nullptr && re_node_set_init_copy(united.get(), &logged->nodes) != REG_OKAY)
                    || !insert_once(united.get(), dfa->next_of[node]))
                    return REG_ESPACE;
                mctx->state_log[d] = re_acquire_state(&err, dfa, united.get());
                if (mctx->state_log[d] == nullptr && err != REG_OKAY)
                    return err;
            }
        }
        if ((n > 0 || check_node_accept(mctx, t, pos)) && !insert_once(next, dfa->next_of[node]))
            return REG_ESPACE;
    }
    return REG_OKAY;
}

// Runs the automaton over the path from *s (see check_arrival); *s ends
// where the run stopped.
reg_errcode_t run_arrival(match_ctx *mctx, state_array *path, int32_t top_node, int32_t top_pos,
                          int32_t last_pos, int32_t group, re_token_kind kind, int32_t *s)
{
    re_automaton *dfa = mctx->dfa;
    int32_t pos = *s;
    ScopedSet next;
    reg_errcode_t err = REG_OKAY;
    bool expand = pos == top_pos;
    if (expand) {
        if (re_node_set_insert(next.get(), top_node) < 0)
            return REG_ESPACE;
        err = check_arrival_expand_ecl(dfa, next.get(), group, kind);
    } else if (const re_state *logged = mctx->state_log[pos]; logged != nullptr && logged->has_backref) {
        // New cache entries may have come since the last run stopped here.
        expand = true;
        err = re_node_set_init_copy(next.get(), &logged->nodes);
    }
    if (err != REG_OKAY)
        return err;
    if (expand) {
        if (next.get()->count > 0)
            err = expand_bkref_cache(mctx, next.get(), pos, group, kind);
        if (err != REG_OKAY)
            return err;
        mctx->state_log[pos] = re_acquire_state_context(&err, dfa, next.get(), context_at(mctx, pos - 1));
        if (mctx->state_log[pos] == nullptr && err != REG_OKAY)
            return err;
    }

    for (int32_t empty_run = 0; pos < last_pos && empty_run <= mctx->max_elem_len;) {
        re_node_set_empty(next.get());
        if (const re_state *ahead = mctx->state_log[pos + 1]; ahead != nullptr)
            if (re_node_set_merge(next.get(), &ahead->nodes) != REG_OKAY)
                return REG_ESPACE;
        if (const re_state *here = mctx->state_log[pos]; here != nullptr) {
            err = check_arrival_add_next_nodes(mctx, path, pos, &here->consuming_nodes, next.get());
            if (err != REG_OKAY)
                return err;
        }
        pos++;
        *s = pos;
        if (next.get()->count > 0) {
            err = check_arrival_expand_ecl(dfa, next.get(), group, kind);
            if (err == REG_OKAY)
                err = expand_bkref_cache(mctx, next.get(), pos, group, kind);
            if (err != REG_OKAY)
                return err;
        }
        re_state *state = re_acquire_state_context(&err, dfa, next.get(), context_at(mctx, pos - 1));
        if (state == nullptr && err != REG_OKAY)
            return err;
        mctx->state_log[pos] = state;
        empty_run = state == nullptr ? empty_run + 1 : 0;
    }
    *s = pos;
    return REG_OKAY;
}

// Whether a run of the automaton that starts in top_node at top_pos has
// last_node live at last_pos: REG_OKAY, REG_NOMATCH, or an error.  The run
// goes through the path's private log and resumes where the previous run on
// the same path stopped.
reg_errcode_t check_arrival(match_ctx *mctx, state_array *path, int32_t top_node, int32_t top_pos,
                            int32_t last_node, int32_t last_pos, re_token_kind kind)
{
    int32_t group = node_at(mctx->dfa, top_node).value.group;
    reg_errcode_t err = reserve_path(mctx, path, int64_t(last_pos) + mctx->max_elem_len + 1);
    if (err != REG_OKAY)
        return err;
    int32_t s = path->next_pos != 0 ? path->next_pos : top_pos;
    re_state **saved_log = mctx->state_log;
    int32_t saved_idx = re_string_cur_idx(&mctx->input);
    mctx->state_log = path->states;
    re_string_set_index(&mctx->input, s);
    err = run_arrival(mctx, path, top_node, top_pos, last_pos, group, kind, &s);
    path->next_pos = s;
    mctx->state_log = saved_log;
    re_string_set_index(&mctx->input, saved_idx);
    if (err != REG_OKAY)
        return err;
    return state_contains(path->states[last_pos], last_node) ? REG_OKAY : REG_NOMATCH;
}

// Can the group's closing at last reach the back-reference node at p
// without entering the group again?  Then the group text from top to last
// is a match of the back-reference at p.
reg_errcode_t get_subexp_sub(match_ctx *mctx, const sub_top *top, sub_last *last, int32_t node, int32_t p)
{
    reg_errcode_t err = check_arrival(mctx, &last->path, last->node, last->pos, node, p, TOKEN_GROUP_OPEN);
    if (err != REG_OKAY)
        return err;
    err = match_ctx_add_entry(mctx, node, p, top->pos, last->pos);
    if (err != REG_OKAY)
        return err;
    return clean_state_log_if_needed(mctx, p + (last->pos - top->pos));
}

// A closing of top's group by close at s, if the group can get there: it is
// recorded, and the back-reference node at p tried with it.
reg_errcode_t add_closing(match_ctx *mctx, sub_top *top, int32_t close, int32_t s, int32_t node, int32_t p)
{
    if (top->path == nullptr) {
        if (!charge_bkref(mctx, sizeof(state_array)))
            return REG_ESPACE;
        top->path = static_cast<state_array *>(std::calloc(1, sizeof(state_array)));
        if (top->path == nullptr)
            return REG_ESPACE;
    }
    reg_errcode_t err = check_arrival(mctx, top->path, top->node, top->pos, close, s, TOKEN_GROUP_CLOSE);
    if (err != REG_OKAY)
        return err == REG_NOMATCH ? REG_OKAY : err;
    sub_last *last = match_ctx_add_sublast(mctx, top, close, s);
    if (last == nullptr)
        return REG_ESPACE;
    err = get_subexp_sub(mctx, top, last, node, p);
    return err == REG_NOMATCH ? REG_OKAY : err;
}

// Finds every span of the back-reference's group that the text repeats at
// p, and caches them.
reg_errcode_t get_subexp(match_ctx *mctx, int32_t node, int32_t p)
{
    const re_automaton *dfa = mctx->dfa;
    int32_t cached = search_cur_bkref_entry(mctx, p);
    if (cached != -1)
        for (int32_t k = cached;; k++) {
            if (mctx->bkref_cache[k].node == node)
                return REG_OKAY;
            if (!mctx->bkref_cache[k].has_next)
                break;
        }

    int32_t group = node_at(dfa, node).value.group;
    re_string *input = &mctx->input;
    for (int32_t t = 0; t < mctx->subtop_count; t++) {
        sub_top *top = mctx->subtops[t];
        if (node_at(dfa, top->node).value.group != group)
            continue;
        int32_t s = top->pos;
        int32_t q = p;
        bool stopped = false;

        // Closings known already: the group text up to each must be
        // repeated at p.
        int32_t l = 0;
        for (; l < top->last_count; l++) {
            sub_last *last = top->lasts[l];
            int32_t diff = last->pos - s;
            if (diff > 0) {
                if (q + diff > input->valid_len) {
                    if (q + diff > input->len) {
                        stopped = true;
                        break;
                    }
                    reg_errcode_t err = clean_state_log_if_needed(mctx, q + diff);
                    if (err != REG_OKAY)
                        return err;
                }
                if (std::memcmp(input->buf + q, input->buf + s, size_t(diff)) != 0) {
                    stopped = true;
                    break;
                }
            }
            q += diff;
            s += diff;
            reg_errcode_t err = get_subexp_sub(mctx, top, last, node, p);
            if (err == REG_NOMATCH)
                continue;
            if (err != REG_OKAY)
                return err;
        }
        if (stopped)
            continue;

        // New closings: the group text grows one byte at a time and must be
        // repeated at p; a mismatch ends this opening.
        if (l > 0)
            s++;
        for (; s <= p; s++) {
            if (s > top->pos) {
                if (q >= input->valid_len) {
                    if (q >= input->len)
                        break;
                    reg_errcode_t err = extend_buffers(mctx, q + 1);
                    if (err != REG_OKAY)
                        return err;
                }
                if (input->buf[q++] != input->buf[s - 1])
                    break;
            }
            const re_state *logged = mctx->state_log[s];
            if (logged == nullptr)
                continue;
            // Anchors at the end of the group give its close node one
            // constrained copy each: every one of them may close it here.
            for (int32_t i = 0; i < logged->nodes.count; i++) {
                int32_t close = logged->nodes.members[i];
                if (!is_group_node(node_at(dfa, close), TOKEN_GROUP_CLOSE, group))
                    continue;
                reg_errcode_t err = add_closing(mctx, top, close, s, node, p);
                if (err != REG_OKAY)
                    return err;
            }
        }
    }
    return REG_OKAY;
}

// Processes the back-reference nodes among nodes at the current position:
// each group span the text repeats here makes the log jump ahead by its
// length.  An empty match adds nodes at this very position, which are
// processed in turn (a frame per node set, instead of recursion).
struct BkrefFrame {
    const re_node_set *nodes;
    int32_t member;     // the member being processed
    int32_t ent;        // next cache entry to look at for it; -1 before get_subexp ran
};

reg_errcode_t transit_state_bkref(match_ctx *mctx, const re_node_set *nodes)
{
    re_automaton *dfa = mctx->dfa;
    int32_t p = re_string_cur_idx(&mctx->input);
    WorkStack<BkrefFrame> frames;
    if (!frames.push({nodes, 0, -1}))
        return REG_ESPACE;
    while (!frames.empty()) {
        BkrefFrame *f = &frames.top();
        if (f->member >= f->nodes->count) {
            frames.pop();
            continue;
        }
        int32_t node = f->nodes->members[f->member];
        const re_token &t = node_at(dfa, node);
        if (f->ent == -1) {
            if (t.kind != TOKEN_BACKREF
                || (t.constraint && not_satisfy_next_constraint(t.constraint, context_at(mctx, p)))) {
                f->member++;
                continue;
            }
            f->ent = mctx->bkref_count;
            reg_errcode_t err = get_subexp(mctx, node, p);
            if (err != REG_OKAY)
                return err;
            continue;
        }
        if (f->ent >= mctx->bkref_count) {
            f->member++;
            f->ent = -1;
            continue;
        }
        const bkref_entry e = mctx->bkref_cache[f->ent++];
        if (e.node != node || e.pos != p)
            continue;
        int32_t len = e.to - e.from;
        const re_node_set *dest_nodes = len == 0 ? &dfa->eps_closure[dfa->eps_dests[node].members[0]]
                                                 : &dfa->eps_closure[dfa->next_of[node]];
        int32_t d = p + len;
        unsigned context = context_at(mctx, d - 1);
        int32_t before = mctx->state_log[p] != nullptr ? mctx->state_log[p]->nodes.count : 0;
        reg_errcode_t err;
        re_state *logged = mctx->state_log[d];
        if (logged == nullptr) {
            mctx->state_log[d] = re_acquire_state_context(&err, dfa, dest_nodes, context);
        } else {
            ScopedSet united;
            if (re_node_set_init_union(united.get(), logged->entry_nodes, dest_nodes) != REG_OKAY)
                return REG_ESPACE;
            mctx->state_log[d] = re_acquire_state_context(&err, dfa, united.get(), context);
        }
        if (mctx->state_log[d] == nullptr && err != REG_OKAY)
            return err;
        if (len == 0 && mctx->state_log[p] != nullptr && mctx->state_log[p]->nodes.count > before) {
            err = check_subexp_matching_top(mctx, dest_nodes, p);
            if (err != REG_OKAY)
                return err;
            if (!frames.push({dest_nodes, 0, -1}))
                return REG_ESPACE;
        }
    }
    return REG_OKAY;
}

// ---------------------------------------------------------------------------
// Pruning the state log.

// The cache entries ordered by position, node and index.  The cache does not
// change while the log is sifted, and the sift looks up the entries of one
// node at one position again and again.
class EntryIndex {
public:
    EntryIndex() = default;
    EntryIndex(const EntryIndex &) = delete;
    EntryIndex &operator=(const EntryIndex &) = delete;
    ~EntryIndex() { std::free(order_); }

    bool build(const match_ctx *mctx)
    {
        cache_ = mctx->bkref_cache;
        count_ = mctx->bkref_count;
        if (count_ == 0)
            return true;
        order_ = static_cast<int32_t *>(std::malloc(sizeof(int32_t) * size_t(count_)));
        if (order_ == nullptr)
            return false;
        for (int32_t i = 0; i < count_; i++)
            order_[i] = i;
        std::sort(order_, order_ + count_, [this](int32_t a, int32_t b) { return key(a) < key(b); });
        return true;
    }
    // The positions in order() of the entries at pos for node, in cache order.
    std::pair<int32_t, int32_t> entries_of(int32_t pos, int32_t node) const
    {
        auto wanted = std::make_pair(pos, node);
        auto less = [this](int32_t k, const std::pair<int32_t, int32_t> &w) { return key(k).first < w; };
        auto greater = [this](const std::pair<int32_t, int32_t> &w, int32_t k) { return w < key(k).first; };
        int32_t *begin = std::lower_bound(order_, order_ + count_, wanted, less);
        int32_t *end = std::upper_bound(begin, order_ + count_, wanted, greater);
        return {int32_t(begin - order_), int32_t(end - order_)};
    }
    int32_t at(int32_t i) const { return order_[i]; }

private:
    std::pair<std::pair<int32_t, int32_t>, int32_t> key(int32_t k) const
    {
        return {{cache_[k].pos, cache_[k].node}, k};
    }
    const bkref_entry *cache_ = nullptr;
    int32_t *order_ = nullptr;
    int32_t count_ = 0;
};

struct sift_ctx {
    re_state **sifted_states;   // the pruned log being built, last_pos + 1 entries
    re_state **limited_states;  // states reachable only under assumed back-reference matches, or none
    int32_t last_node;          // the node to reach at last_pos
    int32_t last_pos;
    re_node_set limits;         // bkref_cache indices assumed on the current path
    const EntryIndex *index;    // the cache by position and node
};

void sift_ctx_init(sift_ctx *sctx, re_state **sifted, re_state **limited, int32_t last_node, int32_t last_pos,
                   const EntryIndex *index)
{
    sctx->sifted_states = sifted;
    sctx->limited_states = limited;
    sctx->last_node = last_node;
    sctx->last_pos = last_pos;
    re_node_set_init_empty(&sctx->limits);
    sctx->index = index;
}

// dest gains the candidates from which a dest node is reached by epsilon
// moves (through the dest state's back closure, built once and kept).
reg_errcode_t add_epsilon_src_nodes(re_automaton *dfa, re_node_set *dest, const re_node_set *candidates)
{
    reg_errcode_t err;
    re_state *state = re_acquire_state(&err, dfa, dest);
    if (state == nullptr)
        return err;
    if (state->back_closure.members == nullptr) {
        re_node_set closure;
        if (re_node_set_alloc(&closure, dest->count) != REG_OKAY)
            return REG_ESPACE;
        for (int32_t i = 0; i < state->nodes.count; i++)
            if (re_node_set_merge(&closure, &dfa->inv_eps_closure[state->nodes.members[i]]) != REG_OKAY) {
                re_node_set_free(&closure);
                return REG_ESPACE;
            }
        // The back closure lives with the state: it counts against the
        // state table's budget.
        if (!re_charge_state_table(dfa, size_t(closure.capacity) * sizeof(int32_t))) {
            re_node_set_free(&closure);
            return REG_ESPACE;
        }
        state->back_closure = closure;
    }
    return re_node_set_add_intersect(dest, candidates, &state->back_closure);
}

// Removes from dest the nodes whose only epsilon route into dest passes
// through node.
reg_errcode_t sub_epsilon_src_nodes(const re_automaton *dfa, int32_t node, re_node_set *dest,
                                    const re_node_set *candidates)
{
    const re_node_set &inv = dfa->inv_eps_closure[node];
    ScopedSet keep;
    for (int32_t i = 0; i < inv.count; i++) {
        int32_t c = inv.members[i];
        if (c == node || !is_epsilon_kind(node_at(dfa, c).kind))
            continue;
        const re_node_set &dests = dfa->eps_dests[c];
        bool other_route = false;
        for (int32_t j = 0; j < dests.count && !other_route; j++)
            other_route = !re_node_set_contains(&inv, dests.members[j])
                       && re_node_set_contains(dest, dests.members[j]);
        if (other_route
            && re_node_set_add_intersect(keep.get(), candidates, &dfa->inv_eps_closure[c]) != REG_OKAY)
            return REG_ESPACE;
    }
    for (int32_t i = 0; i < inv.count; i++) {
        int32_t c = inv.members[i];
        if (!re_node_set_contains(keep.get(), c))
            re_node_set_remove_at(dest, re_node_set_contains(dest, c) - 1);
    }
    return REG_OKAY;
}

// Removes node's epsilon sources from dest; rescans from the same position
// (*i steps back) only when node itself went.
reg_errcode_t remove_epsilon_sources(const re_automaton *dfa, int32_t *i, re_node_set *dest,
                                     const re_node_set *candidates)
{
    int32_t node = dest->members[*i];
    reg_errcode_t err = sub_epsilon_src_nodes(dfa, node, dest, candidates);
    if (err != REG_OKAY)
        return err;
    if (*i >= dest->count || dest->members[*i] != node)
        --*i;
    return REG_OKAY;
}

// Removes from dest what contradicts the assumed back-reference matches at
// position s: a group that must close exactly here, or must neither open nor
// close here.
reg_errcode_t check_subexp_limits(const re_automaton *dfa, re_node_set *dest, const re_node_set *candidates,
                                  const re_node_set *limits, const bkref_entry *cache, int32_t s)
{
    for (int32_t l = 0; l < limits->count; l++) {
        const bkref_entry &ent = cache[limits->members[l]];
        if (s <= ent.from || ent.pos < s)
            continue;
        int32_t group = node_at(dfa, ent.node).value.group;
        reg_errcode_t err;
        if (ent.to == s) {
            // The group cannot open again here.  (Anchors next to the
            // group's ends give its open and close nodes constrained copies;
            // each counts.)
            ScopedSet closes;
            for (int32_t i = 0; i < dest->count; i++) {
                int32_t node = dest->members[i];
                const re_token &t = node_at(dfa, node);
                if (is_group_node(t, TOKEN_GROUP_OPEN, group)) {
                    err = remove_epsilon_sources(dfa, &i, dest, candidates);
                    if (err != REG_OKAY)
                        return err;
                } else if (is_group_node(t, TOKEN_GROUP_CLOSE, group) && !insert_once(closes.get(), node)) {
                    return REG_ESPACE;
                }
            }
            // Everything here must lead to or come from its close.
            if (closes.get()->count > 0)
                for (int32_t i = 0; i < dest->count; i++) {
                    int32_t node = dest->members[i];
                    bool related = false;
                    for (int32_t c = 0; c < closes.get()->count && !related; c++) {
                        int32_t close = closes.get()->members[c];
                        related = re_node_set_contains(&dfa->inv_eps_closure[node], close)
                               || re_node_set_contains(&dfa->eps_closure[node], close);
                    }
                    if (related)
                        continue;
                    err = remove_epsilon_sources(dfa, &i, dest, candidates);
                    if (err != REG_OKAY)
                        return err;
                }
        } else {
            for (int32_t i = 0; i < dest->count; i++) {
                const re_token &t = node_at(dfa, dest->members[i]);
                if (!is_group_node(t, TOKEN_GROUP_OPEN, group) && !is_group_node(t, TOKEN_GROUP_CLOSE, group))
                    continue;
                err = remove_epsilon_sources(dfa, &i, dest, candidates);
                if (err != REG_OKAY)
                    return err;
            }
        }
    }
    return REG_OKAY;
}

// Where node at a boundary of the assumed group span lies: the walk over
// its closure, continued through empty back-references.  A frame per
// closure being scanned replaces recursion; an entry being followed has its
// reach_map bit cleared while it is followed, so a cycle of empty
// back-references is not followed again.
struct ReachFrame {
    int32_t from_node;  // whose closure is scanned
    int32_t member;     // position in that closure
    int32_t ent;        // next of the member's cache entries (a position in the index); -1 not started
    int32_t ent_end;
};

int check_dst_limits_calc_pos_1(match_ctx *mctx, const EntryIndex *index, int boundaries, int32_t group,
                                int32_t from_node, int32_t first_entry, reg_errcode_t *err)
{
    const re_automaton *dfa = mctx->dfa;
    const uint64_t bit = group < 64 ? uint64_t(1) << group : 0;
    const int32_t pos = first_entry == -1 ? -1 : mctx->bkref_cache[first_entry].pos;
    WorkStack<ReachFrame> frames;
    if (!frames.push({from_node, 0, -1, -1})) {
        *err = REG_ESPACE;
        return 0;
    }
    bool returning = false;
    int result = 0;
    for (;;) {
        ReachFrame *f = &frames.top();
        if (returning) {
            returning = false;
            bkref_entry &e = mctx->bkref_cache[index->at(f->ent - 1)];
            if (result == -1 || (result == 0 && (boundaries & 2))) {
                e.reach_map |= bit;
                goto frame_done;
            }
        }
        {
            const re_node_set &closure = dfa->eps_closure[f->from_node];
            bool descended = false;
            for (; f->member < closure.count; f->member++, f->ent = -1) {
                int32_t node = closure.members[f->member];
                const re_token &t = node_at(dfa, node);
                if ((boundaries & 1) && is_group_node(t, TOKEN_GROUP_OPEN, group)) {
                    result = -1;
                    goto frame_done;
                }
                if ((boundaries & 2) && is_group_node(t, TOKEN_GROUP_CLOSE, group)) {
                    result = 0;
                    goto frame_done;
                }
                if (t.kind != TOKEN_BACKREF || first_entry == -1)
                    continue;
                if (f->ent == -1)
                    std::tie(f->ent, f->ent_end) = index->entries_of(pos, node);
                while (f->ent < f->ent_end) {
                    bkref_entry &e = mctx->bkref_cache[index->at(f->ent++)];
                    if (bit != 0 && !(e.reach_map & bit))
                        continue;
                    int32_t dst = dfa->eps_dests[node].members[0];
                    if (dst == f->from_node) {
                        result = (boundaries & 1) ? -1 : 0;
                        goto frame_done;
                    }
                    e.reach_map &= ~bit;
                    if (!frames.push({dst, 0, -1, -1})) {
                        *err = REG_ESPACE;
                        return 0;
                    }
                    descended = true;
                    break;
                }
                if (descended)
                    break;
            }
            if (descended)
                continue;
            result = (boundaries & 2) ? 1 : 0;
        }
    frame_done:
        frames.pop();
        if (frames.empty())
            return result;
        returning = true;
    }
}

// Where (node, pos) lies relative to the group span of assumed entry limit:
// -1 before it, 0 inside, 1 after.
int check_dst_limits_calc_pos(match_ctx *mctx, const EntryIndex *index, int32_t limit, int32_t group,
                              int32_t node, int32_t pos, int32_t first_entry, reg_errcode_t *err)
{
    const bkref_entry &lim = mctx->bkref_cache[limit];
    if (pos < lim.from)
        return -1;
    if (lim.to < pos)
        return 1;
    int boundaries = (pos == lim.from ? 1 : 0) | (pos == lim.to ? 2 : 0);
    if (boundaries == 0)
        return 0;
    return check_dst_limits_calc_pos_1(mctx, index, boundaries, group, node, first_entry, err);
}

// Whether the step from (src_node, src_pos) to (dst_node, dst_pos) crosses a
// boundary of some assumed group span.
bool check_dst_limits(match_ctx *mctx, const EntryIndex *index, const re_node_set *limits, int32_t dst_node,
                      int32_t dst_pos, int32_t src_node, int32_t src_pos, reg_errcode_t *err)
{
    *err = REG_OKAY;
    int32_t dst_first = search_cur_bkref_entry(mctx, dst_pos);
    int32_t src_first = search_cur_bkref_entry(mctx, src_pos);
    for (int32_t l = 0; l < limits->count; l++) {
        int32_t limit = limits->members[l];
        int32_t group = node_at(mctx->dfa, mctx->bkref_cache[limit].node).value.group;
        int dst = check_dst_limits_calc_pos(mctx, index, limit, group, dst_node, dst_pos, dst_first, err);
        int src = check_dst_limits_calc_pos(mctx, index, limit, group, src_node, src_pos, src_first, err);
        if (*err != REG_OKAY)
            return false;
        if (dst != src)
            return true;
    }
    return false;
}

int32_t sift_states_iter_mb(const match_ctx *mctx, const sift_ctx *sctx, int32_t node, int32_t s, int32_t max)
{
    const re_automaton *dfa = mctx->dfa;
    int32_t n = check_node_accept_bytes(dfa, node, &mctx->input, s);
    if (n > 0 && s + n <= max && !state_contains(sctx->sifted_states[s + n], dfa->next_of[node]))
        n = 0;
    return n;
}

// dest = the consuming nodes at s whose step over the text lands on a node
// of the sifted log.
reg_errcode_t build_sifted_states(match_ctx *mctx, sift_ctx *sctx, int32_t s, re_node_set *dest)
{
    const re_automaton *dfa = mctx->dfa;
    const re_node_set &consuming = mctx->state_log[s]->consuming_nodes;
    for (int32_t i = 0; i < consuming.count; i++) {
        int32_t node = consuming.members[i];
        const re_token &t = node_at(dfa, node);
        int32_t n = 0;
        if (t.accepts_multibyte)
            n = sift_states_iter_mb(mctx, sctx, node, s, sctx->last_pos);
        if (n == 0 && check_node_accept(mctx, t, s)
            && state_contains(sctx->sifted_states[s + 1], dfa->next_of[node]))
            n = 1;
        if (n == 0)
            continue;
        if (sctx->limits.count > 0) {
            reg_errcode_t err;
            bool violates = check_dst_limits(mctx, sctx->index, &sctx->limits, dfa->next_of[node], s + n, node,
                                             s, &err);
            if (err != REG_OKAY)
                return err;
            if (violates)
                continue;
        }
        if (!insert_once(dest, node))
            return REG_ESPACE;
    }
    return REG_OKAY;
}

// Sets the sifted entry at s from dest (back-references are handled apart).
reg_errcode_t update_cur_sifted_state(match_ctx *mctx, sift_ctx *sctx, int32_t s, re_node_set *dest)
{
    re_automaton *dfa = mctx->dfa;
    const re_state *logged = mctx->state_log[s];
    if (dest->count == 0) {
        sctx->sifted_states[s] = nullptr;
        return REG_OKAY;
    }
    if (logged != nullptr) {
        reg_errcode_t err = add_epsilon_src_nodes(dfa, dest, &logged->nodes);
        if (err == REG_OKAY && sctx->limits.count > 0)
            err = check_subexp_limits(dfa, dest, &logged->nodes, &sctx->limits, mctx->bkref_cache, s);
        if (err != REG_OKAY)
            return err;
    }
    reg_errcode_t err;
    sctx->sifted_states[s] = re_acquire_state(&err, dfa, dest);
    return sctx->sifted_states[s] == nullptr ? err : REG_OKAY;
}

reg_errcode_t merge_state_array(re_automaton *dfa, re_state **dst, re_state *const *src, int32_t n)
{
    for (int32_t i = 0; i < n; i++) {
        if (dst[i] == nullptr) {
            dst[i] = src[i];
        } else if (src[i] != nullptr && src[i] != dst[i]) {
            ScopedSet united;
            if (re_node_set_init_union(united.get(), &dst[i]->nodes, &src[i]->nodes) != REG_OKAY)
                return REG_ESPACE;
            reg_errcode_t err;
            dst[i] = re_acquire_state(&err, dfa, united.get());
            if (dst[i] == nullptr && err != REG_OKAY)
                return err;
        }
    }
    return REG_OKAY;
}

// One backward walk of the sift: toward last_node at last_pos.  A walk that
// meets a back-reference at s sifts again from there under the assumption of
// each cache entry that can justify it (a nested level), then goes on.
struct SiftLevel {
    int32_t last_node;
    int32_t last_pos;
    int32_t s;              // the position being sifted
    int32_t empty_run;
    int32_t first;          // first cache entry at s; -1 when no back-reference scan is pending
    int32_t cand;           // candidate being scanned at s
    int32_t ent;            // its next cache entry (a position in the index); -1 not looked up
    int32_t ent_end;
    int32_t nested;         // the entry assumed by the level above this one; -1 none
    re_state *saved;        // the sifted entry s from before that level
};

void start_bkref_scan(const match_ctx *mctx, SiftLevel *level)
{
    const re_state *logged = mctx->state_log[level->s];
    level->first = (logged != nullptr && logged->has_backref) ? search_cur_bkref_entry(mctx, level->s) : -1;
    level->cand = 0;
    level->ent = -1;
}

// Finds the next cache entry at level->s under which to sift again: its
// index, -1 when the scan is done.
int32_t next_bkref_to_sift(match_ctx *mctx, sift_ctx *sctx, SiftLevel *level, reg_errcode_t *err)
{
    const re_automaton *dfa = mctx->dfa;
    *err = REG_OKAY;
    if (level->first < 0)
        return -1;
    int32_t s = level->s;
    const re_node_set &candidates = mctx->state_log[s]->nodes;
    for (; level->cand < candidates.count; level->cand++, level->ent = -1) {
        int32_t node = candidates.members[level->cand];
        // A back-reference is not expanded again at its own node and position.
        if (node_at(dfa, node).kind != TOKEN_BACKREF || (node == level->last_node && s == level->last_pos))
            continue;
        if (level->ent == -1)
            std::tie(level->ent, level->ent_end) = sctx->index->entries_of(s, node);
        while (level->ent < level->ent_end) {
            int32_t k = sctx->index->at(level->ent++);
            const bkref_entry &e = mctx->bkref_cache[k];
            // An assumption already in progress is not nested again.
            if (re_node_set_contains(&sctx->limits, k))
                continue;
            int32_t len = e.to - e.from;
            int32_t d = s + len;
            int32_t dst = len > 0 ? dfa->next_of[node] : dfa->eps_dests[node].members[0];
            if (d > level->last_pos || !state_contains(sctx->sifted_states[d], dst))
                continue;
            bool violates = check_dst_limits(mctx, sctx->index, &sctx->limits, node, s, dst, d, err);
            if (*err != REG_OKAY)
                return -1;
            if (!violates)
                return k;
        }
    }
    return -1;
}

reg_errcode_t sift_states_backward(match_ctx *mctx, sift_ctx *sctx)
{
    re_automaton *dfa = mctx->dfa;
    ScopedSet dest;
    WorkStack<SiftLevel> levels;
    reg_errcode_t err = REG_OKAY;

    // Starts a level: its last node at its last position.
    auto begin_level = [&](int32_t last_node, int32_t last_pos) -> reg_errcode_t {
        if (!levels.push({last_node, last_pos, last_pos, 0, -1, 0, -1, -1, -1, nullptr}))
            return REG_ESPACE;
        re_node_set_empty(dest.get());
        if (re_node_set_insert(dest.get(), last_node) < 0)
            return REG_ESPACE;
        reg_errcode_t e = update_cur_sifted_state(mctx, sctx, last_pos, dest.get());
        if (e == REG_OKAY)
            start_bkref_scan(mctx, &levels.top());
        return e;
    };

    err = begin_level(sctx->last_node, sctx->last_pos);
    while (err == REG_OKAY) {
        SiftLevel *level = &levels.top();
        int32_t k = next_bkref_to_sift(mctx, sctx, level, &err);
        if (err != REG_OKAY)
            break;
        if (k >= 0) {
            // Sift again from here under the assumption k; the nested level
            // shares the sifted array and rewrites the entries below s.
            if (re_node_set_insert(&sctx->limits, k) < 0) {
                err = REG_ESPACE;
                break;
            }
            level->nested = k;
            level->saved = sctx->sifted_states[level->s];
            err = begin_level(mctx->bkref_cache[k].node, level->s);
            continue;
        }
        level->first = -1;

        bool finished = level->s <= 0;
        if (!finished) {
            level->empty_run = sctx->sifted_states[level->s] == nullptr ? level->empty_run + 1 : 0;
            if (level->empty_run > mctx->max_elem_len) {
                // Nothing seen so far is long enough to bridge the gap.
                std::memset(sctx->sifted_states, 0, sizeof(re_state *) * size_t(level->s));
                finished = true;
            }
        }
        if (!finished) {
            re_node_set_empty(dest.get());
            int32_t s = --level->s;
            if (mctx->state_log[s] != nullptr)
                err = build_sifted_states(mctx, sctx, s, dest.get());
            if (err == REG_OKAY)
                err = update_cur_sifted_state(mctx, sctx, s, dest.get());
            if (err == REG_OKAY)
                start_bkref_scan(mctx, level);
            continue;
        }

        levels.pop();
        if (levels.empty())
            break;
        // Back in the level that nested: what the nested walk found under
        // its assumption is kept in the limited states.
        SiftLevel *outer = &levels.top();
        if (sctx->limited_states != nullptr)
            err = merge_state_array(dfa, sctx->limited_states, sctx->sifted_states, outer->s + 1);
        sctx->sifted_states[outer->s] = outer->saved;
        re_node_set_remove_at(&sctx->limits, re_node_set_contains(&sctx->limits, outer->nested) - 1);
        outer->nested = -1;
    }
    // An error leaves the assumptions of unfinished levels behind.
    re_node_set_empty(&sctx->limits);
    return err;
}

// Whether node accepts at idx.
bool is_accepting_node(const match_ctx *mctx, int32_t node, int32_t idx)
{
    return check_halt_node_context(mctx->dfa, node, context_at(mctx, idx));
}

reg_errcode_t prune_impossible_nodes(match_ctx *mctx)
{
    re_automaton *dfa = mctx->dfa;
    if (dfa->inv_eps_closure == nullptr)
        return REG_ESPACE;
    int32_t e = mctx->match_end;
    int32_t h = mctx->halt_node;
    auto *sifted = static_cast<re_state **>(std::calloc(size_t(e) + 1, sizeof(re_state *)));
    if (sifted == nullptr)
        return REG_ESPACE;
    re_state **limited = nullptr;
    sift_ctx sctx;
    reg_errcode_t err = REG_OKAY;
    EntryIndex index;
    if (!index.build(mctx)) {
        std::free(sifted);
        return REG_ESPACE;
    }

    if (dfa->backref_count == 0) {
        sift_ctx_init(&sctx, sifted, nullptr, h, e, &index);
        err = sift_states_backward(mctx, &sctx);
        re_node_set_free(&sctx.limits);
        if (err == REG_OKAY && !state_contains(sifted[0], dfa->start_node))
            err = REG_NOMATCH;
    } else {
        limited = static_cast<re_state **>(std::calloc(size_t(e) + 1, sizeof(re_state *)));
        if (limited == nullptr)
            err = REG_ESPACE;
        while (err == REG_OKAY) {
            std::memset(limited, 0, sizeof(re_state *) * (size_t(e) + 1));
            sift_ctx_init(&sctx, sifted, limited, h, e, &index);
            err = sift_states_backward(mctx, &sctx);
            re_node_set_free(&sctx.limits);
            // A path from the start node at 0 justifies this end.
            if (err != REG_OKAY || state_contains(sifted[0], dfa->start_node)
                || state_contains(limited[0], dfa->start_node))
                break;
            // No consistent path from this end: try the previous one that
            // accepts.
            for (;;) {
                if (--e < 0) {
                    err = REG_NOMATCH;
                    break;
                }
                const re_state *state = mctx->state_log[e];
                if (state == nullptr || !state->halt)
                    continue;
                h = check_halt_state_context(mctx, state, e);
                if (is_accepting_node(mctx, h, e))
                    break;
            }
        }
        if (err == REG_OKAY)
            err = merge_state_array(dfa, sifted, limited, e + 1);
    }

    if (err == REG_OKAY) {
        std::free(mctx->state_log);
        mctx->state_log = sifted;
        mctx->match_end = e;
        mctx->halt_node = h;
        sifted = nullptr;
    }
    std::free(sifted);
    std::free(limited);
    return err;
}

// ---------------------------------------------------------------------------
// Register recovery.

// A branch the walk may come back to.
struct fail_entry {
    int32_t pos;
    int32_t node;
    regmatch_t *regs;       // owned copy of the registers
    re_node_set eps_via;    // owned copy of the epsilon path
};

struct fail_stack {
    int32_t count;
    int32_t capacity;
    fail_entry *entries;
    size_t bytes;           // held by the entries, against FAIL_STACK_BUDGET
};

reg_errcode_t push_fail_stack(fail_stack *fs, int32_t pos, int32_t node, int32_t nmatch,
                              const regmatch_t *regs, const re_node_set *eps_via)
{
    if (fs->count == fs->capacity) {
        fail_entry *entries = resize_array(fs->entries, size_t(fs->capacity) * 2);
        if (entries == nullptr)
            return REG_ESPACE;
        fs->entries = entries;
        fs->capacity *= 2;
    }
    size_t bytes = sizeof(fail_entry) + sizeof(regmatch_t) * size_t(nmatch)
                 + sizeof(int32_t) * size_t(eps_via->count);
    if (bytes > FAIL_STACK_BUDGET - fs->bytes)
        return REG_ESPACE;
    fail_entry &entry = fs->entries[fs->count];
    entry.pos = pos;
    entry.node = node;
    entry.regs = static_cast<regmatch_t *>(std::malloc(sizeof(regmatch_t) * size_t(nmatch)));
    if (entry.regs == nullptr)
        return REG_ESPACE;
    std::memcpy(entry.regs, regs, sizeof(regmatch_t) * size_t(nmatch));
    if (re_node_set_init_copy(&entry.eps_via, eps_via) != REG_OKAY) {
        std::free(entry.regs);
        return REG_ESPACE;
    }
    fs->bytes += bytes;
    fs->count++;
    return REG_OKAY;
}

// Resumes the newest saved branch: its node, or -1 when none is left.
int32_t pop_fail_stack(fail_stack *fs, int32_t *pos, int32_t nmatch, regmatch_t *regs, re_node_set *eps_via)
{
    if (fs->count == 0)
        return -1;
    fail_entry &entry = fs->entries[--fs->count];
    *pos = entry.pos;
    std::memcpy(regs, entry.regs, sizeof(regmatch_t) * size_t(nmatch));
    std::free(entry.regs);
    re_node_set_free(eps_via);
    *eps_via = entry.eps_via;
    fs->bytes -= sizeof(fail_entry) + sizeof(regmatch_t) * size_t(nmatch)
               + sizeof(int32_t) * size_t(entry.eps_via.count);
    return entry.node;
}

void free_fail_stack(fail_stack *fs)
{
    if (fs == nullptr)
        return;
    for (int32_t i = 0; i < fs->count; i++) {
        std::free(fs->entries[i].regs);
        re_node_set_free(&fs->entries[i].eps_via);
    }
    std::free(fs->entries);
    fs->entries = nullptr;
    fs->count = 0;
}

void update_regs(const re_automaton *dfa, regmatch_t *regs, regmatch_t *prev_regs, int32_t node,
                 int32_t pos, int32_t nmatch)
{
    const re_token &t = node_at(dfa, node);
    if (t.kind != TOKEN_GROUP_OPEN && t.kind != TOKEN_GROUP_CLOSE)
        return;
    int32_t reg = t.value.group + 1;
    if (reg >= nmatch)
        return;
    if (t.kind == TOKEN_GROUP_OPEN) {
        regs[reg].rm_so = pos;
        regs[reg].rm_eo = -1;
        return;
    }
    if (regs[reg].rm_so < pos) {
        // The group consumed text: this pass is the one to report.
        regs[reg].rm_eo = pos;
        std::memcpy(prev_regs, regs, sizeof(regmatch_t) * size_t(nmatch));
    } else if (t.optional_group && prev_regs[reg].rm_so != -1) {
        // An empty pass through an optional group after a pass that
        // consumed text: undo it, with the groups inside it.
        std::memcpy(regs, prev_regs, sizeof(regmatch_t) * size_t(nmatch));
    } else {
        regs[reg].rm_eo = pos;
    }
}

const re_node_set *log_nodes_at(const match_ctx *mctx, int32_t pos)
{
    const re_state *state = mctx->state_log[pos];
    return state == nullptr ? nullptr : &state->nodes;
}

// One step of the walk from node at *pos: the next node, -1 for a dead end,
// -2 for out of memory.  Moves *pos over the text that node consumes.
int32_t proceed_next_node(const match_ctx *mctx, int32_t nmatch, regmatch_t *regs, int32_t *pos,
                          int32_t node, re_node_set *eps_via, fail_stack *fs)
{
    const re_automaton *dfa = mctx->dfa;
    const re_token &t = node_at(dfa, node);
    const re_node_set *here = log_nodes_at(mctx, *pos);
    if (here == nullptr)
        return -1;

    if (is_epsilon_kind(t.kind)) {
        if (re_node_set_insert(eps_via, node) < 0)
            return -2;
        int32_t answer = -1;
        const re_node_set &dests = dfa->eps_dests[node];
        for (int32_t i = 0; i < dests.count; i++) {
            int32_t candidate = dests.members[i];
            if (!re_node_set_contains(here, candidate))
                continue;
            if (answer == -1) {
                answer = candidate;
                continue;
            }
            // Coming back to a branch already taken without consuming
            // anything: take the other one, which breaks the cycle.
            if (re_node_set_contains(eps_via, answer))
                return candidate;
            // A branch back onto the path since the last consumed text would
            // only repeat it: it is not kept for later, or the walk would
            // come back to it without end.
            if (fs != nullptr && !re_node_set_contains(eps_via, candidate)
                && push_fail_stack(fs, *pos, candidate, nmatch, regs, eps_via) != REG_OKAY)
                return -2;
            break;
        }
        return answer;
    }

    int32_t length = 0;
    if (t.accepts_multibyte) {
        length = check_node_accept_bytes(dfa, node, &mctx->input, *pos);
    } else if (t.kind == TOKEN_BACKREF) {
        int32_t reg = t.value.group + 1;
        if (reg >= nmatch)
            return -1;
        const regmatch_t &group = regs[reg];
        bool unset = group.rm_so == -1 || group.rm_eo == -1;
        if (fs != nullptr && unset)
            return -1;
        length = unset ? 0 : group.rm_eo - group.rm_so;
        if (length < 0)
            length = 0;
        if (fs != nullptr && length > 0) {
            const re_string *input = &mctx->input;
            if (input->valid_len - *pos < length
                || std::memcmp(input->buf + group.rm_so, input->buf + *pos, size_t(length)) != 0)
                return -1;
        }
        if (length == 0) {
            // An empty back-reference is passed like an epsilon node.
            if (re_node_set_insert(eps_via, node) < 0)
                return -2;
            int32_t dest = dfa->eps_dests[node].members[0];
            if (re_node_set_contains(here, dest))
                return dest;
        }
    }

    if (length != 0 || check_node_accept(mctx, t, *pos)) {
        int32_t next = dfa->next_of[node];
        *pos += length != 0 ? length : 1;
        if (fs != nullptr
            && (*pos > mctx->match_end || mctx->state_log[*pos] == nullptr
                || !re_node_set_contains(&mctx->state_log[*pos]->nodes, next)))
            return -1;
        re_node_set_empty(eps_via);
        return next;
    }
    return -1;
}

// Walks the automaton from its first node through the (pruned) state log to
// the accepting node at the match end, filling the groups' registers; with
// backtrack, other branches are saved on a fail stack and tried when the
// walk dead-ends or leaves a group open.
reg_errcode_t walk_registers(match_ctx *mctx, int32_t nmatch, regmatch_t *pmatch, bool backtrack)
{
    const re_automaton *dfa = mctx->dfa;
    fail_stack stack{};
    fail_stack *fs = nullptr;
    if (backtrack) {
        stack.capacity = 2;
        stack.entries = static_cast<fail_entry *>(std::malloc(sizeof(fail_entry) * 2));
        if (stack.entries == nullptr)
            return REG_ESPACE;
        fs = &stack;
    }
    auto *prev_regs = static_cast<regmatch_t *>(std::malloc(sizeof(regmatch_t) * size_t(nmatch)));
    if (prev_regs == nullptr) {
        free_fail_stack(fs);
        return REG_ESPACE;
    }
    std::memcpy(prev_regs, pmatch, sizeof(regmatch_t) * size_t(nmatch));
    ScopedSet eps_via;

    // A walk that keeps passing epsilon nodes without consuming anything is
    // going round in circles: more steps than there are nodes (each may be
    // passed twice) cannot lead anywhere new.
    const int64_t max_eps_steps = 2 * int64_t(dfa->node_count) + 2;
    int64_t eps_steps = 0;

    reg_errcode_t result = REG_OKAY;
    int32_t node = dfa->start_node;
    int32_t pos = pmatch[0].rm_so;
    while (pos <= pmatch[0].rm_eo) {
        update_regs(dfa, pmatch, prev_regs, node, pos, nmatch);

        bool resume = false;
        if (pos == pmatch[0].rm_eo && node == mctx->halt_node) {
            if (fs == nullptr)
                break;
            bool open_group = false;
            for (int32_t i = 0; i < nmatch && !open_group; i++)
                open_group = pmatch[i].rm_so >= 0 && pmatch[i].rm_eo == -1;
            if (!open_group)
                break;
            resume = true;
        } else {
            int32_t from = pos;
            node = proceed_next_node(mctx, nmatch, pmatch, &pos, node, eps_via.get(), fs);
            eps_steps = pos == from ? eps_steps + 1 : 0;
            if (node >= 0 && eps_steps > max_eps_steps)
                node = -1;
            if (node == -2) {
                result = REG_ESPACE;
                break;
            }
            resume = node < 0;
        }
        if (resume) {
            if (fs == nullptr) {
                result = REG_NOMATCH;
                break;
            }
            node = pop_fail_stack(fs, &pos, nmatch, pmatch, eps_via.get());
            eps_steps = 0;
            if (node < 0) {
                result = REG_NOMATCH;
                break;
            }
        }
    }
    std::free(prev_regs);
    free_fail_stack(fs);
    return result;
}

reg_errcode_t set_regs(const regex_t *, match_ctx *mctx, int32_t nmatch, regmatch_t *pmatch,
                       bool backtrack)
{
    if (backtrack)
        return walk_registers(mctx, nmatch, pmatch, true);
    // Without a fail stack the walk takes the first branch everywhere; where
    // groups that can match empty repeat inside each other, that can lead it
    // round an empty cycle while the way on needs another branch.  Such a
    // walk is done again with the fail stack, which tries the others.
    auto *initial = static_cast<regmatch_t *>(std::malloc(sizeof(regmatch_t) * size_t(nmatch)));
    if (initial == nullptr)
        return REG_ESPACE;
    std::memcpy(initial, pmatch, sizeof(regmatch_t) * size_t(nmatch));
    reg_errcode_t err = walk_registers(mctx, nmatch, pmatch, false);
    if (err == REG_NOMATCH) {
        std::memcpy(pmatch, initial, sizeof(regmatch_t) * size_t(nmatch));
        err = walk_registers(mctx, nmatch, pmatch, true);
    }
    std::free(initial);
    return err;
}

// ---------------------------------------------------------------------------
// The search.

// How candidate starts are skipped: without the fastmap every position is
// tried; with it raw bytes decide where a raw byte can (single-byte locales,
// or no folding or translation), otherwise the built window does.
enum ScanKind { scan_window = 0, scan_bytes = 4, scan_forward = 2, scan_translated = 1, scan_all = 8 };

// Moves match_first to the next candidate the fastmap allows; false when
// none is left in [left, right].
bool skip_by_fastmap(match_ctx *mctx, reg_errcode_t *err, int kind, const char *fastmap,
                     const unsigned char *translate, const char *text, int32_t length, int32_t left,
                     int32_t right, int32_t incr, int eflags, int32_t *match_first)
{
    auto byte_at = [&](int32_t i) -> unsigned char {
        unsigned char ch = i >= length ? 0 : static_cast<unsigned char>(text[i]);
        return (kind & scan_translated) ? translate[ch] : ch;
    };
    int32_t first = *match_first;
    *err = REG_OKAY;
    if (kind == scan_all)
        return true;
    if ((kind & scan_bytes) && (kind & scan_forward)) {
        while (first < right && !fastmap[byte_at(first)])
            first++;
        *match_first = first;
        return first < right || fastmap[byte_at(first)];
    }
    if (kind & scan_bytes) {
        while (first >= left && !fastmap[byte_at(first)])
            first--;
        *match_first = first;
        return first >= left;
    }
    // Multibyte text under folding or translation: only the built window
    // tells what the byte at a position becomes.
    re_string *input = &mctx->input;
    for (;;) {
        int32_t offset = first - input->raw_start;
        // Once upper-casing has changed a character's length, window
        // positions are no raw offsets: the window moves to the candidate.
        if (offset < 0 || offset >= input->valid_raw_len || offset >= input->valid_len
            || (input->offsets_needed && offset != 0)) {
            *err = re_string_reconstruct(input, first, eflags);
            if (*err != REG_OKAY)
                return false;
            offset = 0;
        }
        unsigned char ch = first >= length ? 0 : re_string_byte_at(input, offset);
        if (fastmap[ch])
            break;
        first += incr;
        if (first < left || first > right) {
            *match_first = first;
            return false;
        }
    }
    *match_first = first;
    return true;
}

// Turns the window positions of the registers into text offsets.
void registers_to_offsets(const match_ctx *mctx, int32_t nmatch, regmatch_t *pmatch, int32_t match_first)
{
    for (int32_t i = 0; i < nmatch; i++) {
        if (pmatch[i].rm_so == -1)
            continue;
        pmatch[i].rm_so = window_to_raw(&mctx->input, pmatch[i].rm_so) + match_first;
        pmatch[i].rm_eo = window_to_raw(&mctx->input, pmatch[i].rm_eo) + match_first;
    }
}

// Runs one candidate start after another: REG_OKAY with the match end and
// its start in *match_first, REG_NOMATCH, or an error.
reg_errcode_t search_candidates(const regex_t *preg, match_ctx *mctx, const char *text, int32_t length,
                                int32_t start, int32_t range, int32_t nmatch, const char *fastmap,
                                int eflags, int32_t *match_first)
{
    re_automaton *dfa = mctx->dfa;
    const unsigned char *translate = preg->translate;
    bool longest = nmatch != 0 || dfa->backref_count > 0;
    int32_t incr = range < 0 ? -1 : 1;
    int32_t left = range < 0 ? start + range : start;
    int32_t right = range < 0 ? start : start + range;
    bool single_byte = dfa->max_char_bytes == 1;
    bool want_subs = !preg->no_sub && nmatch > 1;

    int kind = scan_all;
    if (fastmap != nullptr) {
        bool folds = (preg->syntax & RE_ICASE) != 0 || translate != nullptr;
        kind = (single_byte || !folds ? scan_bytes : scan_window) | (range >= 0 ? scan_forward : 0)
             | (translate != nullptr ? scan_translated : 0);
    }

    for (int32_t first = start;; first += incr) {
        if (first < left || first > right)
            return REG_NOMATCH;
        reg_errcode_t err;
        if (!skip_by_fastmap(mctx, &err, kind, fastmap, translate, text, length, left, right, incr,
                             eflags, &first))
            return err != REG_OKAY ? err : REG_NOMATCH;
        err = re_string_reconstruct(&mctx->input, first, eflags);
        if (err != REG_OKAY)
            return err;
        // No match starts inside a multibyte character.
        if (!single_byte && !re_string_first_byte(&mctx->input, 0)) {
            match_ctx_clean(mctx);
            continue;
        }
        mctx->state_log_top = 0;
        mctx->bkref_count = 0;
        mctx->max_elem_len = 0;
        int32_t end = check_matching(mctx, longest, range >= 0 ? &first : nullptr);
        if (end == -2)
            return REG_ESPACE;
        if (end >= 0) {
            mctx->match_end = end;
            if (want_subs || dfa->backref_count > 0)
                mctx->halt_node = check_halt_state_context(mctx, mctx->state_log[end], end);
            if (!((want_subs && dfa->has_alternatives) || dfa->backref_count > 0)) {
                *match_first = first;
                return REG_OKAY;
            }
            err = prune_impossible_nodes(mctx);
            if (err == REG_OKAY) {
                *match_first = first;
                return REG_OKAY;
            }
            if (err != REG_NOMATCH)
                return err;
            mctx->match_end = -1;
        }
        match_ctx_clean(mctx);
    }
}

// The search proper: REG_OKAY with pmatch filled (nmatch pairs, text
// offsets), REG_NOMATCH, or an error (REG_ESPACE).
reg_errcode_t re_search_internal(regex_t *preg, const char *text, int32_t length, int32_t start,
                                 int32_t range, int32_t stop, int32_t nmatch, regmatch_t *pmatch,
                                 int eflags)
{
    re_automaton *dfa = preg->buffer;
    preg->hit_end = 0;
    const char *fastmap = (preg->fastmap != nullptr && preg->fastmap_accurate && range != 0
                           && !preg->can_be_null)
                            ? preg->fastmap
                            : nullptr;
    int32_t nsub = static_cast<int32_t>(preg->re_nsub);
    int32_t extra = nmatch > nsub ? nmatch - (nsub + 1) : 0;
    nmatch -= extra;

    if (preg->used == 0 || dfa == nullptr)
        return REG_NOMATCH;
    // States left by earlier searches may crowd the state table's budget.
    if (re_trim_state_table(dfa) != REG_OKAY)
        return REG_ESPACE;
    if (dfa->start_state == nullptr || dfa->start_state_word == nullptr
        || dfa->start_state_newline == nullptr || dfa->start_state_bufstart == nullptr)
        return REG_NOMATCH;

    // A pattern that can only match at the start of the text tries one start.
    if (dfa->start_state->nodes.count == 0 && dfa->start_state_word->nodes.count == 0
        && (dfa->start_state_newline->nodes.count == 0 || !preg->newline_anchor)) {
        if (start != 0 && start + range != 0)
            return REG_NOMATCH;
        start = range = 0;
    }

    match_ctx mctx{};
    mctx.dfa = dfa;
    int32_t init_len = dfa->node_count >= uint64_t(INT32_MAX) ? INT32_MAX - 1
                                                             : static_cast<int32_t>(dfa->node_count) + 1;
    reg_errcode_t err = re_string_allocate(&mctx.input, text, length, init_len, preg->translate,
                                           (preg->syntax & RE_ICASE) != 0, dfa);
    int32_t match_first = start;
    if (err == REG_OKAY) {
        mctx.input.stop = stop;
        mctx.input.raw_stop = stop;
        mctx.input.newline_anchor = preg->newline_anchor;
        err = match_ctx_init(&mctx, eflags, 2 * dfa->backref_count);
    }
    if (err == REG_OKAY && (nmatch > 1 || dfa->has_multibyte_node)) {
        mctx.state_log = static_cast<re_state **>(
            std::calloc(size_t(mctx.input.buf_len) + 1, sizeof(re_state *)));
        if (mctx.state_log == nullptr)
            err = REG_ESPACE;
    }
    if (err == REG_OKAY) {
        mctx.input.tip_context = (eflags & REG_NOTBOL) ? CTX_BUF_START : CTX_NEWLINE | CTX_BUF_START;
        err = search_candidates(preg, &mctx, text, length, start, range, nmatch, fastmap, eflags,
                                &match_first);
        preg->hit_end = mctx.hit_end ? 1 : 0;
    }
    if (err == REG_OKAY && nmatch > 0) {
        for (int32_t i = 1; i < nmatch; i++)
            pmatch[i].rm_so = pmatch[i].rm_eo = -1;
        pmatch[0].rm_so = 0;
        pmatch[0].rm_eo = mctx.match_end;
        if (!preg->no_sub && nmatch > 1)
            err = set_regs(preg, &mctx, nmatch, pmatch,
                           dfa->has_alternatives && dfa->backref_count > 0);
        if (err == REG_OKAY) {
            registers_to_offsets(&mctx, nmatch, pmatch, match_first);
            for (int32_t i = nmatch; i < nmatch + extra; i++)
                pmatch[i].rm_so = pmatch[i].rm_eo = -1;
            // Groups merged into an enclosing one report its span.
            if (dfa->group_map != nullptr)
                for (int32_t g = 1; g < nmatch; g++) {
                    int32_t m = dfa->group_map[g - 1];
                    if (m != g - 1)
                        pmatch[g] = pmatch[m + 1];
                }
        }
    }

    std::free(mctx.state_log);
    match_ctx_free(&mctx);
    re_string_destruct(&mctx.input);
    return err;
}

// ---------------------------------------------------------------------------
// Registers.

// Copies nregs pairs into regs, allocating or growing its arrays by mode;
// returns the new mode, REGS_NONE when an allocation failed.  regs always
// keeps arrays it can use or free.
unsigned re_copy_regs(match_registers *regs, const regmatch_t *pmatch, int32_t nregs, unsigned mode)
{
    // One pair more than computed, kept unset.
    uint32_t need = static_cast<uint32_t>(nregs) + 1;
    if (mode == REGS_NONE || (mode == REGS_OWNED && need > regs->num_regs)) {
        int32_t *start = resize_array(regs->start, need);
        if (start == nullptr)
            return REGS_NONE;
        regs->start = start;
        int32_t *end = resize_array(regs->end, need);
        if (end == nullptr) {
            // The start array is valid at its new size; the end array at its
            // old one, so only the smaller count can be trusted.
            if (mode == REGS_NONE)
                regs->num_regs = 0;
            return REGS_NONE;
        }
        regs->end = end;
        regs->num_regs = need;
        mode = REGS_OWNED;
    }
    uint32_t i = 0;
    for (; i < static_cast<uint32_t>(nregs) && i < regs->num_regs; i++) {
        regs->start[i] = pmatch[i].rm_so;
        regs->end[i] = pmatch[i].rm_eo;
    }
    for (; i < regs->num_regs; i++)
        regs->start[i] = regs->end[i] = -1;
    return mode;
}

[[gnu::always_inline]] inline int re_search_stub(regex_t *bufp, const char *text, int32_t length, int32_t start, int32_t range,
                   int32_t stop, match_registers *regs, bool whole_only)
{
    if (start < 0 || start > length)
        return -1;
    int64_t last = int64_t(start) + range;
    if (last > length)
        range = length - start;
    else if (last < 0)
        range = -start;

    if (range > 0 && bufp->fastmap != nullptr && !bufp->fastmap_accurate)
        re_compile_fastmap(bufp);
    if (bufp->no_sub)
        regs = nullptr;

    int32_t nregs;
    if (regs == nullptr || whole_only) {
        nregs = 1;
    } else if (bufp->regs_allocated == REGS_CALLER && regs->num_regs < bufp->re_nsub + 1) {
        nregs = static_cast<int32_t>(regs->num_regs);
        if (nregs < 1) {
            regs = nullptr;
            nregs = 1;
        }
    } else {
        nregs = static_cast<int32_t>(bufp->re_nsub) + 1;
    }

    // Most patterns have few groups: their registers live on the stack.
    regmatch_t local[8];
    std::unique_ptr<regmatch_t, decltype(&std::free)> owned(nullptr, &std::free);
    regmatch_t *pmatch = local;
    if (nregs > static_cast<int32_t>(std::size(local))) {
        pmatch = static_cast<regmatch_t *>(std::malloc(sizeof(regmatch_t) * size_t(nregs)));
        if (pmatch == nullptr)
            return -2;
        owned.reset(pmatch);
    }
    int eflags = (bufp->not_bol ? REG_NOTBOL : 0) | (bufp->not_eol ? REG_NOTEOL : 0);
    reg_errcode_t err = re_search_internal(bufp, text, length, start, range, stop, nregs, pmatch, eflags);
    int result;
    if (err == REG_NOMATCH) {
        result = -1;
    } else if (err != REG_OKAY) {
        // A failed search is not "no match": the caller reports it.
        result = -2;
    } else {
        result = pmatch[0].rm_so;
        if (regs != nullptr) {
            bufp->regs_allocated = re_copy_regs(regs, pmatch, nregs, bufp->regs_allocated);
            if (bufp->regs_allocated == REGS_NONE)
                result = -2;
        }
    }
    return result;
}


} // namespace

int re_search(regex_t *buffer, const char *text, int32_t length, int32_t start, int32_t range,
              match_registers *regs)
{
    return re_search_stub(buffer, text, length, start, range, length, regs, false);
}

int re_search_whole(regex_t *buffer, const char *text, int32_t length, int32_t start, int32_t range,
                    match_registers *regs)
{
    return re_search_stub(buffer, text, length, start, range, length, regs, true);
}
