// regex_internal.cpp: node sets, automaton nodes and interned states.
//
// Everything the matcher computes is written in three small types: the sorted
// node set, the 256-bit byte set (inline in the header) and the state, a node
// set interned in the automaton's hash table so that equal sets are one state
// and transition tables can point at them.  Nothing here is fatal: allocation
// failures go back to the caller, which unwinds the compile or the search.
#include "regex_internal.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Resizes an array of n elements of T; none on failure (the old array stays).
template <typename T>
T *resize_array(T *array, size_t n)
{
    // Without this test a wrapped product would ask realloc for a small block, and the caller
    // would then write past its end.
    if (n > SIZE_MAX / sizeof(T))
        return nullptr;
    // With array null, realloc allocates afresh, which is how re_node_set_alloc uses it. Elements
    // are moved as raw bytes, so T must be trivially copyable.
    return static_cast<T *>(std::realloc(array, n * sizeof(T)));
}

// Grows set's array to capacity slots.
bool grow_members(re_node_set *set, int32_t capacity)
{
    // capacity must be positive. The merging callers compute it in 64 bits and compare it with
    // INT32_MAX before narrowing.
    int32_t *members = resize_array(set->members, static_cast<size_t>(capacity));
    if (members == nullptr)
        return false;
    set->members = members;
    set->capacity = capacity;
    return true;
}

// dest holds its count old members at the start of its array and `added` new
// members at [top - added, top), both ascending and disjoint: merge them from
// the back into [0, count + added).  Writing from the back never overtakes
// the unread new members, which lie above every final position.
void merge_from_top(re_node_set *dest, int32_t top, int32_t added)
{
    // The caller guarantees that top - added is at least count + added. With old members {2,5,9},
    // new members {4,7} in slots 7 and 8 and top 9, out starts at 4. The steps write 9, 7, 5 and 4
    // into slots 4 down to 1, the 2 never moves, and the set ends as {2,4,5,7,9}.
    int32_t *m = dest->members;
    int32_t low = top - added;
    int32_t is = top - 1;             // next new member to place
    int32_t id = dest->count - 1;     // next old member to place
    int32_t out = dest->count + added - 1;
    while (is >= low && id >= 0) {
        if (m[is] > m[id])
            m[out--] = m[is--];
        else
            m[out--] = m[id--];
    }
    // Old members left over are already in place; move the new ones down.
    while (is >= low)
        m[out--] = m[is--];
    // With added 0 neither loop moves a new member and the set stays as it was.
    dest->count += added;
}

// A state's record and node sets: what the state table's budget counts for
// a new state (its transition table is counted when it is built).
size_t state_cost(const re_state *state)
{
    // Capacities are counted, not member counts, because the allocated slots are what occupies
    // memory. The consuming set must therefore be allocated before the cost is taken.
    size_t words = static_cast<size_t>(state->nodes.capacity) + state->consuming_nodes.capacity;
    size_t bytes = sizeof(re_state);
    if (state->entry_nodes != &state->nodes)
        bytes += sizeof(re_node_set) + state->entry_nodes->capacity * sizeof(int32_t);
    return bytes + words * sizeof(int32_t);
}

// Fills in the state's consuming nodes, charges the budget and puts the state in its bucket, in
// that order. On failure the state is in no bucket and the charge has been given back, so the
// caller still owns the state and must free it.
reg_errcode_t register_state(re_automaton *dfa, re_state *state, uint32_t hash)
{
    state->hash = hash;
    if (re_node_set_alloc(&state->consuming_nodes, state->nodes.count) != REG_OKAY)
        return REG_ESPACE;
    // nodes is ascending, so appending in this order keeps consuming_nodes ascending too. The
    // array was sized for all members, so the loop needs no growth check.
    for (int32_t i = 0; i < state->nodes.count; i++) {
        int32_t node = state->nodes.members[i];
        if (!is_epsilon_kind(dfa->nodes[node].kind))
            state->consuming_nodes.members[state->consuming_nodes.count++] = node;
    }
    re_state_bucket *bucket = &dfa->state_buckets[hash & dfa->bucket_mask];
    const bool grow = bucket->count >= bucket->capacity;
    // A full bucket grows from 0 to 2, then to 6, then to 14 slots.
    const int32_t capacity = grow ? 2 * bucket->count + 2 : bucket->capacity;
    // Only the slots added are charged, since the earlier ones were paid for when the bucket last
    // grew.
    const size_t cost = state_cost(state) + size_t(capacity - bucket->capacity) * sizeof(re_state *);
    // The charge may free every transition table in the automaton. Code that holds a trtable
    // pointer while a state is being made must read it again from its state afterwards.
    if (!re_charge_state_table(dfa, cost))
        return REG_ESPACE;
    if (grow) {
        re_state **states = resize_array(bucket->states, static_cast<size_t>(capacity));
        if (states == nullptr) {
            // The whole cost goes back, the state's own share included, because the caller is
            // about to free the state.
            dfa->state_bytes -= cost;
            return REG_ESPACE;
        }
        bucket->states = states;
        bucket->capacity = capacity;
    }
    bucket->states[bucket->count++] = state;
    return REG_OKAY;
}

// Frees every transition table and takes them off the budget; the states
// stay, and get a table again when a search leaves them.
void drop_trtables(re_automaton *dfa)
{
    // re_new_trtable lists each state it gives a table, so this walk need not visit the buckets.
    for (size_t i = 0; i < dfa->tabled_count; i++) {
        re_state *state = dfa->tabled_states[i];
        std::free(state->trtable);
        std::free(state->word_trtable);
        state->trtable = state->word_trtable = nullptr;
    }
    dfa->tabled_count = 0;
    // Only the table part comes off. States, bucket slots and the list of tabled states itself
    // remain allocated and stay counted.
    dfa->state_bytes -= dfa->table_bytes;
    dfa->table_bytes = 0;
}

// A zeroed state holding a copy of nodes, or none.
re_state *new_state(const re_node_set *nodes)
{
    // Zeroing leaves null tables, clear flags and valid empty sets, so free_state can run on the
    // state however far its construction got.
    auto *state = static_cast<re_state *>(std::calloc(1, sizeof(re_state)));
    if (state == nullptr)
        return nullptr;
    if (re_node_set_init_copy(&state->nodes, nodes) != REG_OKAY) {
        std::free(state);
        return nullptr;
    }
    // This points into the state's own record, so a state must never be copied or moved bytewise.
    // free_state uses the same address comparison to tell whether a separate set exists.
    state->entry_nodes = &state->nodes;
    return state;
}

// Notes what a member adds to the state's flags; false for a byte without
// constraint, which adds nothing.
bool note_member(re_state *state, const re_token &node)
{
    if (node.kind == TOKEN_CHAR && !node.constraint)
        return false;
    if (node.accepts_multibyte)
        state->accepts_multibyte = 1;
    // The flag follows the requested set. In create_cd_newstate an end node sets it even when the
    // context then removes that node, so halt alone does not prove that an end node is among
    // nodes.
    if (node.kind == TOKEN_END)
        state->halt = 1;
    else if (node.kind == TOKEN_BACKREF)
        state->has_backref = 1;
    return true;
}

// Builds a state for a set regardless of context: no member is removed, context stays 0, and
// has_constraint records that the members include something context-dependent.
re_state *create_ci_newstate(re_automaton *dfa, const re_node_set *nodes, uint32_t hash)
{
    re_state *state = new_state(nodes);
    if (state == nullptr)
        return nullptr;
    for (int32_t i = 0; i < nodes->count; i++) {
        const re_token &node = dfa->nodes[nodes->members[i]];
        if (!note_member(state, node))
            continue;
        // A constraint on an end node or a back-reference does not raise the flag here, whereas
        // create_cd_newstate raises it for any constrained member.
        if (node.kind != TOKEN_END && node.kind != TOKEN_BACKREF
            && (node.kind == TOKEN_ANCHOR || node.constraint))
            state->has_constraint = 1;
    }
    if (register_state(dfa, state, hash) != REG_OKAY) {
        free_state(state);
        return nullptr;
    }
    return state;
}

// Builds the state of a set in one context by dropping members whose previous-context constraint
// fails. If node 7 needs a word before it, the request {3,7,9} in context 0 yields nodes {3,9} and
// entry_nodes {3,7,9}; the latter is what a repeated request is compared with.
re_state *create_cd_newstate(re_automaton *dfa, const re_node_set *nodes, unsigned context,
                             uint32_t hash)
{
    re_state *state = new_state(nodes);
    if (state == nullptr)
        return nullptr;
    state->context = context;
    int32_t removed = 0;
    for (int32_t i = 0; i < nodes->count; i++) {
        const re_token &node = dfa->nodes[nodes->members[i]];
        // note_member has to run first for each member, since the flags depend on unconstrained
        // members as well.
        if (!note_member(state, node) || !node.constraint)
            continue;
        // The copy is made once, at the first constrained member, whether or not the context goes
        // on to remove that member.
        if (state->entry_nodes == &state->nodes) {
            // The context may remove members: the requested set stays the key.
            auto *entry = static_cast<re_node_set *>(std::malloc(sizeof(re_node_set)));
            if (entry == nullptr || re_node_set_init_copy(entry, nodes) != REG_OKAY) {
                // entry is not yet attached to the state, so free_state would not release it. A
                // null entry is harmless to free.
                std::free(entry);
                free_state(state);
                return nullptr;
            }
            state->entry_nodes = entry;
            state->has_constraint = 1;
            removed = 0;
        }
        // Only the previous context is known here; constraints on what follows stay on their
        // nodes.
        if (not_satisfy_prev_constraint(node.constraint, context)) {
            // i counts in the caller's set, while nodes has already shrunk by removed. If members
            // 0 and 1 both go, the calls remove index 0 and then index 1 - 1 = 0.
            re_node_set_remove_at(&state->nodes, i - removed);
            removed++;
        }
    }
    // A set that lost every member is still registered. The result is then a state with empty
    // nodes, distinct from the null that an empty request gives.
    if (register_state(dfa, state, hash) != REG_OKAY) {
        free_state(state);
        return nullptr;
    }
    return state;
}

} // namespace

// ---------------------------------------------------------------------------
// Node sets

reg_errcode_t re_node_set_alloc(re_node_set *set, int32_t size)
{
    *set = re_node_set{};
    // A size of zero or less is no error: the set is valid, empty and without an array.
    if (size <= 0)
        return REG_OKAY;
    set->members = resize_array<int32_t>(nullptr, static_cast<size_t>(size));
    if (set->members == nullptr)
        return REG_ESPACE;
    set->capacity = size;
    return REG_OKAY;
}

// Like the other initialisers, this overwrites the record without freeing it, so set must not own
// an array on entry.
reg_errcode_t re_node_set_init_1(re_node_set *set, int32_t n)
{
    *set = re_node_set{};
    set->members = static_cast<int32_t *>(std::malloc(sizeof(int32_t)));
    if (set->members == nullptr)
        return REG_ESPACE;
    set->capacity = set->count = 1;
    set->members[0] = n;
    return REG_OKAY;
}

reg_errcode_t re_node_set_init_2(re_node_set *set, int32_t a, int32_t b)
{
    *set = re_node_set{};
    set->members = static_cast<int32_t *>(std::malloc(2 * sizeof(int32_t)));
    if (set->members == nullptr)
        return REG_ESPACE;
    set->capacity = 2;
    // Equal arguments collapse to one member, keeping members unique: 3 and 3 give {3}, while 8
    // and 3 give {3,8}.
    if (a == b) {
        set->count = 1;
        set->members[0] = a;
    } else {
        set->count = 2;
        set->members[0] = a < b ? a : b;
        set->members[1] = a < b ? b : a;
    }
    return REG_OKAY;
}

reg_errcode_t re_node_set_init_copy(re_node_set *dest, const re_node_set *src)
{
    *dest = re_node_set{};
    if (src == nullptr || src->count <= 0)
        return REG_OKAY;
    // The copy is sized to src's members, not to its capacity, so spare slots are not inherited.
    if (re_node_set_alloc(dest, src->count) != REG_OKAY)
        return REG_ESPACE;
    std::memcpy(dest->members, src->members, static_cast<size_t>(src->count) * sizeof(int32_t));
    dest->count = src->count;
    return REG_OKAY;
}

reg_errcode_t re_node_set_init_union(re_node_set *dest, const re_node_set *a, const re_node_set *b)
{
    bool a_full = a != nullptr && a->count > 0;
    bool b_full = b != nullptr && b->count > 0;
    // A null or empty operand leaves just the other one to copy. dest must be neither a nor b,
    // because it is reset before they are read.
    if (!a_full || !b_full) {
        *dest = re_node_set{};
        if (a_full)
            return re_node_set_init_copy(dest, a);
        if (b_full)
            return re_node_set_init_copy(dest, b);
        return REG_OKAY;
    }
    // The sum is enough even for disjoint sets; shared members just leave slots unused.
    if (re_node_set_alloc(dest, a->count + b->count) != REG_OKAY)
        return REG_ESPACE;
    int32_t i = 0, j = 0, k = 0;
    while (i < a->count && j < b->count) {
        int32_t x = a->members[i], y = b->members[j];
        dest->members[k++] = x <= y ? x : y;
        // On a tie both indices advance, so a shared member is written once: {1,4} and {4,6} give
        // {1,4,6}.
        i += x <= y;
        j += y <= x;
    }
    while (i < a->count)
        dest->members[k++] = a->members[i++];
    while (j < b->count)
        dest->members[k++] = b->members[j++];
    dest->count = k;
    return REG_OKAY;
}

reg_errcode_t re_node_set_merge(re_node_set *dest, const re_node_set *src)
{
    if (src == nullptr || src->count <= 0)
        return REG_OKAY;
    // Room is needed for the final set, up to count + src->count, and above it for up to
    // src->count staged members. Doing the sums in 64 bits keeps them from overflowing.
    if (int64_t(dest->capacity) < int64_t(dest->count) + 2 * int64_t(src->count)) {
        int64_t capacity = 2 * (int64_t(src->count) + dest->capacity);
        if (capacity > INT32_MAX || !grow_members(dest, static_cast<int32_t>(capacity)))
            return REG_ESPACE;
    }
    // With nothing to interleave, a straight copy is enough; the check above has already made the
    // room.
    if (dest->count == 0) {
        std::memcpy(dest->members, src->members, static_cast<size_t>(src->count) * sizeof(int32_t));
        dest->count = src->count;
        return REG_OKAY;
    }
    // src's members that dest lacks go, from the ends down, into the top of
    // dest's array; then they are merged into place.
    int32_t top = dest->count + 2 * src->count;
    // For dest {2,5,9} and src {4,5,7}, top is 3 + 6 = 9. The 7 is staged in slot 8, the shared 5
    // is skipped and the 4 goes in slot 7, which leaves w at 7 and two members to merge.
    int32_t w = top;
    int32_t is = src->count - 1, id = dest->count - 1;
    while (is >= 0 && id >= 0) {
        int32_t s = src->members[is], d = dest->members[id];
        if (s == d) {
            is--;
            id--;
        } else if (s > d) {
            dest->members[--w] = s;
            is--;
        } else {
            id--;
        }
    }
    // Whatever src has left is smaller than every member of dest, so it is all new.
    while (is >= 0)
        dest->members[--w] = src->members[is--];
    merge_from_top(dest, top, top - w);
    return REG_OKAY;
}

// Adds to dest the members that a and b share, keeping those it already has. A null or empty
// operand means nothing is shared and dest is unchanged.
reg_errcode_t re_node_set_add_intersect(re_node_set *dest, const re_node_set *a, const re_node_set *b)
{
    if (a == nullptr || b == nullptr || a->count <= 0 || b->count <= 0)
        return REG_OKAY;
    int64_t need = int64_t(a->count) + b->count + dest->count;
    // Once this has passed, need is no larger than an int32_t capacity, so narrowing it for top
    // loses nothing.
    if (dest->capacity < need) {
        int64_t capacity = int64_t(dest->capacity) + a->count + b->count;
        if (capacity > INT32_MAX || !grow_members(dest, static_cast<int32_t>(capacity)))
            return REG_ESPACE;
    }
    // The common members of a and b that dest lacks go, from the ends down,
    // into the top of dest's array.
    int32_t top = static_cast<int32_t>(need);
    int32_t w = top;
    int32_t ia = a->count - 1, ib = b->count - 1, id = dest->count - 1;
    while (ia >= 0 && ib >= 0) {
        int32_t x = a->members[ia], y = b->members[ib];
        if (x != y) {
            if (x > y)
                ia--;
            else
                ib--;
            continue;
        }
        // Common members arrive in descending order, so id never has to go back up and one pass
        // over dest is enough. With a {1,4,8}, b {4,8,9} and dest {2,8}, the 8 is found present
        // and only the 4 is staged.
        while (id >= 0 && dest->members[id] > x)
            id--;
        if (id < 0 || dest->members[id] != x)
            dest->members[--w] = x;
        ia--;
        ib--;
    }
    merge_from_top(dest, top, top - w);
    return REG_OKAY;
}

// n must not be in the set already: a duplicate would be stored a second time, and the comparisons
// and merges rely on unique members.
int re_node_set_insert(re_node_set *set, int32_t n)
{
    if (set->capacity == 0)
        return re_node_set_init_1(set, n) == REG_OKAY ? 1 : -1;
    if (set->count == 0) {
        set->members[0] = n;
        set->count = 1;
        return 1;
    }
    if (set->count == set->capacity) {
        if (set->capacity > INT32_MAX / 2 || !grow_members(set, 2 * set->capacity))
            return -1;
    }
    int32_t *m = set->members;
    // Handling a new smallest member separately lets the loop below run without a bounds test,
    // since m[0] <= n is sure to stop it. Inserting 7 into {3,6,8} shifts the 8 and gives
    // {3,6,7,8}.
    if (n < m[0]) {
        std::memmove(m + 1, m, static_cast<size_t>(set->count) * sizeof(int32_t));
        m[0] = n;
    } else {
        int32_t i = set->count;
        for (; m[i - 1] > n; i--)
            m[i] = m[i - 1];
        m[i] = n;
    }
    set->count++;
    return 1;
}

int re_node_set_insert_last(re_node_set *set, int32_t n)
{
    // The extra 2 lets a set without an array grow from 0 to 2 slots, so no separate first
    // allocation is needed. The order of n is not checked.
    if (set->count == set->capacity) {
        if (set->capacity > (INT32_MAX - 2) / 2 || !grow_members(set, 2 * set->capacity + 2))
            return -1;
    }
    set->members[set->count++] = n;
    return 1;
}

int re_node_set_compare(const re_node_set *a, const re_node_set *b)
{
    // Two null sets do not count as equal.
    if (a == nullptr || b == nullptr || a->count != b->count)
        return 0;
    // Members are sorted and unique, so equal sets agree slot by slot.
    for (int32_t i = 0; i < a->count; i++)
        if (a->members[i] != b->members[i])
            return 0;
    return 1;
}

int32_t re_node_set_contains(const re_node_set *set, int32_t n)
{
    if (set == nullptr || set->count <= 0)
        return 0;
    int32_t lo = 0, hi = set->count - 1;
    // Narrows to the first member not below n, or to the last member if all are below, hence the
    // final equality test. In {2,5,9}, 9 ends at index 2 and returns 3; 4 ends at index 1, where 5
    // differs, and returns 0.
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (set->members[mid] < n)
            lo = mid + 1;
        else
            hi = mid;
    }
    return set->members[lo] == n ? lo + 1 : 0;
}

void re_node_set_remove_at(re_node_set *set, int32_t i)
{
    // An index outside the set is ignored, including the -1 that comes from subtracting 1 from a
    // failed re_node_set_contains.
    if (i < 0 || i >= set->count)
        return;
    // Lowering the count first makes count - i the number of members behind the removed one.
    // Removing index 1 of {3,7,9} moves one member.
    set->count--;
    std::memmove(set->members + i, set->members + i + 1,
                 static_cast<size_t>(set->count - i) * sizeof(int32_t));
}

// ---------------------------------------------------------------------------
// Automaton nodes

int32_t re_dfa_add_node(re_automaton *dfa, re_token token)
{
    if (dfa->node_count >= dfa->node_capacity) {
        constexpr size_t largest = sizeof(re_token) > sizeof(re_node_set) ? sizeof(re_token)
                                                                           : sizeof(re_node_set);
        // Doubling relies on node_capacity being nonzero before the first node is added.
        size_t capacity = 2 * dfa->node_capacity;
        // One test with the larger element size covers all five arrays. The INT32_MAX limit is
        // there because nodes are named by int32_t indices.
        if (capacity > SIZE_MAX / largest || capacity > size_t(INT32_MAX))
            return -1;
        // Every array that was reallocated is stored back, even when a later
        // one fails, so that none is lost; the capacity grows only when all
        // of them did.
        bool ok = true;
        // The arrays may move, so references to nodes and pointers to their closure sets do not
        // survive this call. inv_eps_closure is not resized here.
        if (auto *p = resize_array(dfa->nodes, capacity))
            dfa->nodes = p;
        else
            ok = false;
        if (auto *p = resize_array(dfa->next_of, capacity))
            dfa->next_of = p;
        else
            ok = false;
        if (auto *p = resize_array(dfa->origin_of, capacity))
            dfa->origin_of = p;
        else
            ok = false;
        if (auto *p = resize_array(dfa->eps_dests, capacity))
            dfa->eps_dests = p;
        else
            ok = false;
        if (auto *p = resize_array(dfa->eps_closure, capacity))
            dfa->eps_closure = p;
        else
            ok = false;
        // The old capacity still describes every array correctly, as each has at least that many
        // entries.
        if (!ok)
            return -1;
        dfa->node_capacity = capacity;
    }
    size_t idx = dfa->node_count;
    re_token &node = dfa->nodes[idx];
    // token was passed by value, so a caller may hand in one of the automaton's own nodes even
    // though the array has just moved.
    node = token;
    // A constraint on the incoming token is dropped; a caller that wants one sets it on the new
    // node afterwards.
    node.constraint = 0;
    node.accepts_multibyte = (token.kind == TOKEN_ANY && dfa->max_char_bytes > 1)
                          || token.kind == TOKEN_WIDE_SET;
    // origin_of is not written here, so its entry has no defined value until a caller stores one.
    dfa->next_of[idx] = -1;
    re_node_set_init_empty(&dfa->eps_dests[idx]);
    re_node_set_init_empty(&dfa->eps_closure[idx]);
    dfa->node_count++;
    return static_cast<int32_t>(idx);
}

// ---------------------------------------------------------------------------
// States

uint32_t calc_state_hash(const re_node_set *nodes, unsigned context)
{
    // A plain sum collides easily: {1,4} and {2,3} in context 0 both give 2 + 5 = 7, as does {5}
    // in context 1. A matching hash therefore only shortlists a state, and the lookups still
    // compare members.
    uint32_t hash = static_cast<uint32_t>(nodes->count) + context;
    for (int32_t i = 0; i < nodes->count; i++)
        hash += static_cast<uint32_t>(nodes->members[i]);
    return hash;
}

re_state *re_acquire_state(reg_errcode_t *err, re_automaton *dfa, const re_node_set *nodes)
{
    *err = REG_OKAY;
    if (nodes->count == 0)
        return nullptr;
    uint32_t hash = calc_state_hash(nodes, 0);
    const re_state_bucket &bucket = dfa->state_buckets[hash & dfa->bucket_mask];
    for (int32_t i = 0; i < bucket.count; i++) {
        re_state *state = bucket.states[i];
        if (state->hash == hash && re_node_set_compare(&state->nodes, nodes))
            return state;
    }
    // A null result can mean the budget is exhausted as well as a failed allocation; both are
    // reported as REG_ESPACE.
    re_state *state = create_ci_newstate(dfa, nodes, hash);
    if (state == nullptr)
        *err = REG_ESPACE;
    return state;
}

re_state *re_acquire_state_context(reg_errcode_t *err, re_automaton *dfa, const re_node_set *nodes,
                                   unsigned context)
{
    *err = REG_OKAY;
    if (nodes->count == 0)
        return nullptr;
    uint32_t hash = calc_state_hash(nodes, context);
    const re_state_bucket &bucket = dfa->state_buckets[hash & dfa->bucket_mask];
    for (int32_t i = 0; i < bucket.count; i++) {
        re_state *state = bucket.states[i];
        // The comparison uses the set as requested. nodes may have lost members to the context,
        // and comparing it would miss the state and build another for each such request.
        if (state->hash == hash && state->context == context
            && re_node_set_compare(state->entry_nodes, nodes))
            return state;
    }
    re_state *state = create_cd_newstate(dfa, nodes, context, hash);
    if (state == nullptr)
        *err = REG_ESPACE;
    return state;
}

// Neither takes the state out of its bucket or the tabled list nor returns its bytes to the
// budget. It suits a state that was never registered, or the teardown of the whole table.
void free_state(re_state *state)
{
    re_node_set_free(&state->consuming_nodes);
    re_node_set_free(&state->back_closure);
    // When no separate set was made, entry_nodes is the address of a field inside the state and
    // must not be passed to free.
    if (state->entry_nodes != &state->nodes) {
        re_node_set_free(state->entry_nodes);
        std::free(state->entry_nodes);
    }
    re_node_set_free(&state->nodes);
    std::free(state->trtable);
    std::free(state->word_trtable);
    std::free(state);
}

bool re_charge_state_table(re_automaton *dfa, size_t bytes)
{
    // Subtracting from the budget avoids the overflow that adding bytes could cause. It relies on
    // state_bytes never exceeding the budget, which holds because only charges that fit are added.
    if (bytes > RE_STATE_TABLE_BUDGET - dfa->state_bytes && dfa->table_bytes != 0)
        drop_trtables(dfa);
    // Tested again with the lowered total. With 60 MiB held, 50 of them in tables, a 6 MiB request
    // exceeds the 4 left; after the drop 10 MiB are held and it fits.
    if (bytes > RE_STATE_TABLE_BUDGET - dfa->state_bytes)
        return false;
    // This is bookkeeping only: a caller whose allocation then fails must subtract the same
    // amount.
    dfa->state_bytes += bytes;
    return true;
}

re_state **re_new_trtable(re_automaton *dfa, re_state *state, bool two_part)
{
    // Room in the list is secured before the table is made, so recording the new table cannot
    // fail. The capacity goes 0, 16, 48, 112.
    if (dfa->tabled_count == dfa->tabled_capacity) {
        // The list of tabled states stays until the state table is freed.
        size_t capacity = 2 * dfa->tabled_capacity + 16;
        if (!re_charge_state_table(dfa, (capacity - dfa->tabled_capacity) * sizeof(re_state *)))
            return nullptr;
        re_state **grown = resize_array(dfa->tabled_states, capacity);
        if (grown == nullptr) {
            dfa->state_bytes -= (capacity - dfa->tabled_capacity) * sizeof(re_state *);
            return nullptr;
        }
        dfa->tabled_states = grown;
        dfa->tabled_capacity = capacity;
    }
    const size_t entries = two_part ? 512 : 256;
    const size_t bytes = entries * sizeof(re_state *);
    // This charge may drop all tables and reset tabled_count to 0, so the list index must be read
    // after it, as is done below.
    if (!re_charge_state_table(dfa, bytes))
        return nullptr;
    auto *table = static_cast<re_state **>(std::calloc(entries, sizeof(re_state *)));
    if (table == nullptr) {
        dfa->state_bytes -= bytes;
        return nullptr;
    }
    // The charge already raised state_bytes; table_bytes must follow by the same amount, because
    // drop_trtables subtracts one from the other.
    dfa->table_bytes += bytes;
    dfa->tabled_states[dfa->tabled_count++] = state;
    if (two_part)
        state->word_trtable = table;
    else
        state->trtable = table;
    return table;
}

void re_free_state_table(re_automaton *dfa)
{
    if (dfa->state_buckets != nullptr) {
        // The mask is the bucket count minus 1, hence <=. The 64-bit index lets the loop end even
        // for the largest 32-bit mask.
        for (uint64_t i = 0; i <= dfa->bucket_mask; i++) {
            re_state_bucket &bucket = dfa->state_buckets[i];
            for (int32_t j = 0; j < bucket.count; j++)
                free_state(bucket.states[j]);
            std::free(bucket.states);
            // The bucket array itself is kept with empty buckets, so the table can be filled again
            // and a second call finds nothing to free.
            bucket = re_state_bucket{};
        }
    }
    // The tables were freed with their states; only the list of pointers is left.
    std::free(dfa->tabled_states);
    dfa->tabled_states = nullptr;
    dfa->tabled_count = dfa->tabled_capacity = 0;
    dfa->state_bytes = dfa->table_bytes = 0;
    // These pointed at states just freed.
    dfa->start_state = dfa->start_state_word = nullptr;
    dfa->start_state_newline = dfa->start_state_bufstart = nullptr;
}
