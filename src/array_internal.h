// array_internal: what the keyed array back-ends (str_array, int_array,
// cint_array) and the sorted listing (array_sort) share and nothing else
// needs.  The functions are defined in array.cpp, the sort in
// array_sort.cpp; the chain walks are templates so that each back-end's own
// cell work stays inline.
#pragma once

#include "awk.h"

#include <vector>

// ---------------------------------------------------------------------------
// Hash chains (string and integer back-ends)

inline CHAIN_CELL **chain_heads(const NODE *symbol)
{
    return static_cast<CHAIN_CELL **>(symbol->chains);
}

// The chain-head count after `current` in the list both hash back-ends step
// through; 0 when `current` is already the largest.
size_t next_chain_size(size_t current);

// Calls `visit` on every cell of the `count` chains at `heads`, chain by
// chain, each from its head.  The next cell is read before the visit, so
// `visit` may relink or free the cell it is given.
template <typename Visit>
void for_each_chain_cell(CHAIN_CELL **heads, size_t count, Visit visit)
{
    for (size_t i = 0; heads != nullptr && i < count; i++) {
        CHAIN_CELL *next;
        for (CHAIN_CELL *cell = heads[i]; cell != nullptr; cell = next) {
            next = cell->next;
            visit(cell);
        }
    }
}

// A new head vector of the array's size whose chains copy the array's cell
// for cell in the same order; `copy_cell(from, to)` fills each new cell but
// its link.  `caller` names the allocation in an out-of-memory message.
template <typename CopyCell>
CHAIN_CELL **copy_chains(const NODE *symbol, const char *caller, CopyCell copy_cell)
{
    size_t cursize = symbol->array_size;
    auto fresh = static_cast<CHAIN_CELL **>(ezalloc(cursize * sizeof(CHAIN_CELL *), caller, "new"));
    CHAIN_CELL **old = chain_heads(symbol);
    for (size_t i = 0; i < cursize; i++) {
        CHAIN_CELL **tail = &fresh[i];
        for (const CHAIN_CELL *chain = old[i]; chain != nullptr; chain = chain->next) {
            auto copy = getblock<CHAIN_CELL>(BLOCK_BUCKET);
            copy_cell(*chain, *copy);
            copy->next = nullptr;
            *tail = copy;
            tail = &copy->next;
        }
    }
    return fresh;
}

// ---------------------------------------------------------------------------
// Listing (op_list)

// One op_list call: what its kind flags ask for and the list being filled.
struct ListWalk {
    NODE **list = nullptr;
    size_t k = 0;                // the next free entry
    size_t list_size = 0;        // entries in the whole list
    size_t elem_size = 1;        // entries per element: 2 for index and value
    size_t num_elems = 0;        // elements listed
    uint32_t kind = 0;
    bool with_index = false;
    bool with_value = false;
    bool descending = false;     // the non-negative-integer back-end's own order

    bool full() const { return k >= list_size; }
    // Appends element value `val`, a scalar first given the form the
    // listing asks for.
    void add_value(NODE *val);
};

// The walk for listing `symbol` by `kind`, with no list allocated yet.  A
// request for values alone gets values alone; any other lists indices, and
// LIST_FIRST with indices alone lists one.
ListWalk plan_list(const NODE *symbol, uint32_t kind);

// Allocates the walk's whole list; `caller` names it in an out-of-memory
// message.
void allocate_list(ListWalk &w, const char *caller);

// The integer back-ends list their auxiliary array's elements first: its
// own listing, grown to the walk's size with `k` past it.  True when that
// listing is already the whole answer.
bool list_xarray_first(NODE *xn, NODE *t, ListWalk &w, const char *caller);

// ---------------------------------------------------------------------------
// Elements and the auxiliary array of the integer back-ends

// A copy of element value `r` for array `newsymb`: values are shared, a
// sub-array is copied deeply (within a copy already under way, its
// contents follow once the element's array is done: see assoc_copy).
NODE *copy_element(NODE *r, NODE *newsymb);

// The auxiliary array for the subscripts that are not the back-end's own
// keys; it shares the array's name and has the empty back-end.
NODE *make_xarray(NODE *symbol);

// The auxiliary array's element slot of `subs`, or NULL; also NULL without
// an auxiliary array.
NODE **xarray_exists(const NODE *symbol, NODE *subs);

// op_copy's share: `newsymb` gets a copy of the auxiliary array of
// `symbol` (or none), whose sub-arrays name `newsymb` as their parent.
void copy_xarray(const NODE *symbol, NODE *newsymb);

// Removes `subs` from the auxiliary array, freeing the auxiliary array when
// that empties it; false when it held no such element.  The array's own
// count is the caller's.
bool remove_from_xarray(NODE *symbol, NODE *subs);

// Counts the removal of one of the back-end's own keys.  An array left with
// nothing returns to the empty back-end; one whose own keys are all gone
// while the auxiliary array holds elements continues as the auxiliary
// array.  The back-end's own storage (the chain heads or the group vector,
// which share one slot of the cell) must hold no element by then.
void count_own_removal(NODE *symbol);

// ---------------------------------------------------------------------------
// Clearing (op_clear)
//
// Arrays may nest as deep as a program likes, so clearing never recurses
// into sub-arrays.  Each keyed back-end clears in steps: a step releases
// elements in storage order until it meets a sub-array (or the auxiliary
// array), which it hands back with its own position kept in the frame; the
// walk (clear_array) clears that array with a frame of its own, frees it,
// and resumes the step.  Elements are thus released in exactly the order a
// recursive clear would release them.

// A position inside the tree of a non-negative-integer array: a tree node
// or leaf and the next of its slots to visit.
struct TreePos {
    NODE *node;
    size_t next;
};

// One array being cleared and where its step stands.
struct ClearFrame {
    NODE *array;
    int phase = 0;               // 0 before the first step
    size_t chain = 0;            // hash back-ends: chain index; cint: group
    CHAIN_CELL *cell = nullptr;  // hash back-ends: the next chain cell
    size_t slot = 0;             // the next value of that cell
    size_t path_base = 0;        // cint: where this frame's tree positions start

    explicit ClearFrame(NODE *a, size_t base = 0) : array(a), path_base(base) {}

    // The first step of every back-end: no sort guards the array any
    // more.  Returns `aux`, the auxiliary array of the integer back-ends,
    // which is cleared first when there is one.
    NODE *begin(NODE *aux = nullptr)
    {
        sort_guard_clear(array);
        phase = 1;
        return aux;
    }

    // Hash back-ends: starts the walk at the head of the first of the
    // `count` chains at `heads`.
    void start_chains(CHAIN_CELL **heads, size_t count)
    {
        chain = 0;
        cell = heads != nullptr && count > 0 ? heads[0] : nullptr;
        slot = 0;
    }

    // The cell to go on with: the current one, or the head of the next
    // chain that has one; NULL after the last chain.
    CHAIN_CELL *current_cell(CHAIN_CELL **heads, size_t count)
    {
        while (cell == nullptr) {
            if (heads == nullptr || ++chain >= count)
                return nullptr;
            cell = heads[chain];
        }
        return cell;
    }
};

// Clears every element of `symbol` below any depth and resets it to the
// empty back-end: the op_clear of every keyed back-end.
void clear_array(NODE *symbol);

// The steps: each returns the next sub-array or auxiliary array that must
// be cleared before it can go on, or NULL once the array is empty and
// reset.  `path` holds the tree positions of every cint frame, the
// innermost frame's on top.
NODE *str_clear_step(ClearFrame &f);
NODE *int_clear_step(ClearFrame &f);
NODE *cint_clear_step(ClearFrame &f, std::vector<TreePos> &path);

// ---------------------------------------------------------------------------
// Sorting (array_sort)

// A comparison of two listed entries (an index, or an index and its value):
// below 0, 0 or above 0.
using sort_cmp = int (*)(NODE *const *a, NODE *const *b);

// Sorts the `count` entries of `width` pointers at `list` with `cmp`,
// making the same comparisons in the same order, and leaving the same
// order, as the C library's qsort on this system.  Re-entrant; the vector
// holds every entry whenever `cmp` runs.
void sort_entries(NODE **list, size_t count, size_t width, sort_cmp cmp);
