// int_array: the integer-keyed array back-end.
//
// Arrays whose first subscript is a negative integer (a non-negative one
// goes to the cint back-end) keep their integer keys in a chained hash table
// keyed by the integer itself, two elements to a chain cell, so that no key
// text is stored.  Every other subscript goes to an auxiliary string array
// (`xarray`), whose elements `table_size` counts as well.
#include "awk.h"

#include "array_internal.h"

size_t INT_CHAIN_MAX = 2;

namespace {

constexpr size_t DEFAULT_INT_CHAIN_MAX = 2;

// op_init, op_remove and op_type_of answer "true" with any non-NULL slot.
NODE *true_slot = nullptr;

size_t int_hash(long key, size_t hsize)
{
    auto k = static_cast<uint32_t>(static_cast<uint64_t>(key));
    k ^= k << 3;
    k += k >> 5;
    k ^= k << 4;
    k += k >> 17;
    k ^= k << 25;
    k += k >> 6;
    return k < hsize ? k : k % hsize;
}

// Reads `len` bytes as an optionally negative run of decimal digits into a
// long; false for anything else or a value out of the long range.
bool parse_decimal(const char *cp, size_t len, long *result)
{
    bool negative = cp[0] == '-';
    size_t i = negative ? 1 : 0;
    if (i == len)
        return false;
    const uint64_t limit = negative ? uint64_t{LONG_MAX} + 1 : uint64_t{LONG_MAX};
    uint64_t value = 0;
    for (; i < len; i++) {
        if (!isdigit(static_cast<unsigned char>(cp[i])))
            return false;
        auto digit = static_cast<uint64_t>(cp[i] - '0');
        if (value > (limit - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    *result = negative ? static_cast<long>(0 - value) : static_cast<long>(value);
    return true;
}

bool in_int32_range(long v) { return v >= INT32_MIN && v <= INT32_MAX; }

// A subscript read from its text gets that number as its own.
void take_number(NODE *subs, long value)
{
    subs->numval = static_cast<AWKNUM>(value);
    if ((subs->flags & MAYBE_NUM) != 0) {
        subs->flags &= ~MAYBE_NUM;
        subs->flags |= NUMBER;
    }
    subs->flags |= NUMCUR;
}

// Key k's value slot in chain `index`, or NULL.
NODE **int_find(NODE *symbol, long k, size_t index)
{
    for (CHAIN_CELL *b = chain_heads(symbol)[index]; b != nullptr; b = b->next) {
        for (size_t j = 0; j < b->i.used; j++) {
            if (b->i.key[j] == k)
                return &b->i.value[j];
        }
    }
    return nullptr;
}

// Adds key k with `value` to chain `index`: into the head cell when it has
// a free slot, else into a new head.  Only the head is ever part full.
NODE **int_insert_value(NODE *symbol, long k, size_t index, NODE *value)
{
    CHAIN_CELL *b = chain_heads(symbol)[index];
    size_t j = 0;
    if (b != nullptr && b->i.used == 1) {
        j = 1;
    } else {
        b = getblock<CHAIN_CELL>(BLOCK_BUCKET);
        b->next = chain_heads(symbol)[index];
        b->i.used = 0;
        chain_heads(symbol)[index] = b;
    }
    b->i.key[j] = k;
    b->i.value[j] = value;
    b->i.used++;
    return &b->i.value[j];
}

NODE **int_insert(NODE *symbol, long k, size_t index)
{
    return int_insert_value(symbol, k, index, dupnode(Nnull_string));
}

// Moves to the next listed size, re-inserting every element in old chain
// order; at the largest size the array is marked ARRAYMAXED instead.
void grow_int_table(NODE *symbol)
{
    size_t newsize = next_chain_size(symbol->array_size);
    if (newsize == 0) {
        symbol->flags |= ARRAYMAXED;
        return;
    }

    CHAIN_CELL **old = chain_heads(symbol);
    size_t oldsize = symbol->array_size;
    symbol->chains = ezalloc(newsize * sizeof(CHAIN_CELL *), "grow_int_table", "new");
    symbol->array_size = newsize;
    for_each_chain_cell(old, oldsize, [symbol, newsize](CHAIN_CELL *chain) {
        for (size_t j = 0; j < chain->i.used; j++) {
            long k = chain->i.key[j];
            (void) int_insert_value(symbol, k, int_hash(k, newsize), chain->i.value[j]);
        }
        freeblock(chain, BLOCK_BUCKET);
    });
    free(old);
}

NODE **int_array_init(NODE *symbol, NODE *)
{
    if (symbol != nullptr) {
        null_array(symbol);
        return &true_slot;
    }
    // Each call starts from the default, so the setting depends on the
    // environment alone.
    INT_CHAIN_MAX = DEFAULT_INT_CHAIN_MAX;
    long newval = getenv_long("INT_CHAIN_MAX");
    if (newval > 0)
        INT_CHAIN_MAX = static_cast<size_t>(newval);
    return &true_slot;
}

bool integer_key(NODE *symbol, NODE *subs)
{
    return (subs->flags & NUMINT) != 0 || is_integer(symbol, subs) != nullptr;
}

NODE **int_lookup(NODE *symbol, NODE *subs)
{
    if (integer_key(symbol, subs)) {
        auto k = static_cast<long>(subs->numval);
        if (symbol->chains == nullptr)
            grow_int_table(symbol);
        size_t index = int_hash(k, symbol->array_size);
        if (NODE **lhs = int_find(symbol, k, index); lhs != nullptr)
            return lhs;

        symbol->table_size++;
        size_t xsize = symbol->xarray != nullptr ? symbol->xarray->table_size : 0;
        if ((symbol->flags & ARRAYMAXED) == 0
            && (symbol->table_size - xsize) / symbol->array_size > INT_CHAIN_MAX) {
            grow_int_table(symbol);
            index = int_hash(k, symbol->array_size);
        }
        return int_insert(symbol, k, index);
    }

    NODE *xn = symbol->xarray;
    if (xn != nullptr) {
        if (NODE **lhs = xn->array_func->op_exists(xn, subs); lhs != nullptr)
            return lhs;
    } else {
        xn = symbol->xarray = make_xarray(symbol);
    }
    symbol->table_size++;
    return xn->array_func->op_lookup(xn, subs);
}

NODE **int_exists(NODE *symbol, NODE *subs)
{
    if (integer_key(symbol, subs)) {
        if (symbol->chains == nullptr)
            return nullptr;
        auto k = static_cast<long>(subs->numval);
        return int_find(symbol, k, int_hash(k, symbol->array_size));
    }
    return xarray_exists(symbol, subs);
}

NODE **int_clear(NODE *symbol, NODE *)
{
    clear_array(symbol);
    return nullptr;
}

// Unlinks key k from chain `index`, keeping every cell but the head full.
bool int_unlink(NODE *symbol, long k, size_t index)
{
    CHAIN_CELL **chain = &chain_heads(symbol)[index];
    CHAIN_CELL *head = *chain;
    CHAIN_CELL **link = chain;
    for (CHAIN_CELL *b = head; b != nullptr; link = &b->next, b = b->next) {
        size_t j = 0;
        while (j < b->i.used && b->i.key[j] != k)
            j++;
        if (j == b->i.used)
            continue;

        if (j == 0 && b->i.used == 2) {
            b->i.key[0] = b->i.key[1];
            b->i.value[0] = b->i.value[1];
        }
        b->i.used--;
        if (b->i.used == 1 && b != head) {
            // Refill from the head's last element.
            size_t last = head->i.used - 1;
            b->i.key[1] = head->i.key[last];
            b->i.value[1] = head->i.value[last];
            b->i.used = 2;
            if (--head->i.used == 0) {
                *chain = head->next;
                freeblock(head, BLOCK_BUCKET);
            }
        } else if (b->i.used == 0) {
            *link = b->next;
            freeblock(b, BLOCK_BUCKET);
        }
        return true;
    }
    return false;
}

NODE **int_remove(NODE *symbol, NODE *subs)
{
    if (symbol->table_size == 0 || symbol->chains == nullptr)
        return nullptr;

    if (integer_key(symbol, subs)) {
        auto k = static_cast<long>(subs->numval);
        if (!int_unlink(symbol, k, int_hash(k, symbol->array_size)))
            return nullptr;
        count_own_removal(symbol);
        return &true_slot;
    }

    if (!remove_from_xarray(symbol, subs))
        return nullptr;
    symbol->table_size--;
    return &true_slot;
}

NODE **int_list(NODE *symbol, NODE *t)
{
    if (symbol->table_size == 0)
        return nullptr;

    ListWalk w = plan_list(symbol, t->flags);
    if (NODE *xn = symbol->xarray; xn != nullptr) {
        if (list_xarray_first(xn, t, w, "int_list"))
            return w.list;
    } else {
        allocate_list(w, "int_list");
    }

    for (size_t i = 0; i < symbol->array_size && !w.full(); i++) {
        for (CHAIN_CELL *b = chain_heads(symbol)[i]; b != nullptr && !w.full(); b = b->next) {
            for (size_t j = 0; j < b->i.used && !w.full(); j++) {
                if (w.with_index)
                    w.list[w.k++] = make_int_index(b->i.key[j], w.kind);
                if (w.with_value)
                    w.add_value(b->i.value[j]);
            }
        }
    }
    return w.list;
}

NODE **int_copy(NODE *symbol, NODE *newsymb)
{
    auto copy_cell = [newsymb](const CHAIN_CELL &from, CHAIN_CELL &to) {
        to.i.used = from.i.used;
        for (size_t j = 0; j < from.i.used; j++) {
            to.i.key[j] = from.i.key[j];
            to.i.value[j] = copy_element(from.i.value[j], newsymb);
        }
    };
    CHAIN_CELL **fresh = copy_chains(symbol, "int_copy", copy_cell);
    copy_xarray(symbol, newsymb);

    newsymb->chains = fresh;
    newsymb->table_size = symbol->table_size;
    newsymb->array_size = symbol->array_size;
    newsymb->flags = symbol->flags;
    return nullptr;
}

} // namespace

NODE **is_integer(NODE *, NODE *subs)
{
    if (subs == Nnull_string)
        return nullptr;
    if ((subs->flags & NUMINT) != 0)
        return &true_slot;

    // A number of its own: integral and in range.  A number read from input
    // text (STRING set) is keyed by that text instead, so " 1", "+1" and
    // "1.0" stay distinct subscripts whether or not they were used as
    // numbers before.
    if ((subs->flags & NUMBER) != 0 && (subs->flags & STRING) == 0) {
        AWKNUM d = subs->numval;
        if (d >= INT32_MIN && d <= INT32_MAX && static_cast<AWKNUM>(static_cast<int32_t>(d)) == d) {
            subs->flags |= NUMINT;
            return &true_slot;
        }
        return nullptr;
    }

    if ((subs->flags & (STRING | STRCUR)) == 0)
        return nullptr;
    const char *cp = subs->stptr;
    size_t len = subs->stlen;
    if (len == 0)
        return nullptr;
    if (!isdigit(static_cast<unsigned char>(cp[0])) && cp[0] != '-')
        return nullptr;
    // No leading zeros, no negative zero.
    if (len > 1 && (cp[0] == '0' || (cp[0] == '-' && cp[1] == '0')))
        return nullptr;

    if (len == 1 && cp[0] != '-') {
        take_number(subs, cp[0] - '0');
        subs->flags |= NUMINT;
        return &true_slot;
    }

    long value;
    if (!parse_decimal(cp, len, &value))
        return nullptr;
    take_number(subs, value);
    if (!in_int32_range(value))
        return nullptr;
    subs->flags |= NUMINT;
    return &true_slot;
}

NODE *make_int_index(long k, uint32_t kind)
{
    if ((kind & LIST_INDEX_STR) != 0) {
        char buf[32];
        int len = snprintf(buf, sizeof buf, "%ld", k);
        NODE *r = make_string(buf, static_cast<size_t>(len));
        r->numval = static_cast<AWKNUM>(k);
        r->flags |= NUMCUR | NUMINT;
        return r;
    }
    NODE *r = make_number(static_cast<AWKNUM>(k));
    r->flags |= NUMINT | INTIND;
    return r;
}

// The auxiliary array first, then chain by chain, each from its head: the
// cell's values in slot order, then the cell.
NODE *int_clear_step(ClearFrame &f)
{
    NODE *symbol = f.array;
    if (f.phase == 0) {
        if (NODE *aux = f.begin(symbol->xarray))
            return aux;
    }
    CHAIN_CELL **heads = chain_heads(symbol);
    if (f.phase == 1) {
        f.phase = 2;
        f.start_chains(heads, symbol->array_size);
    }
    while (CHAIN_CELL *b = f.current_cell(heads, symbol->array_size)) {
        if (f.slot < b->i.used) {
            NODE *value = b->i.value[f.slot++];
            if (value->type == Node_var_array)
                return value;
            release_element(value);
            continue;
        }
        f.cell = b->next;
        f.slot = 0;
        freeblock(b, BLOCK_BUCKET);
    }
    free(heads);
    null_array(symbol);
    return nullptr;
}

void adopt_subarrays(NODE *xarray, NODE *owner)
{
    size_t n = assoc_length(xarray);
    NODE kind{};
    kind.flags = LIST_VALUE;
    NODE **values = xarray->array_func->op_list(xarray, &kind);
    if (values == nullptr)
        return;
    for (size_t i = 0; i < n; i++) {
        if (values[i]->type == Node_var_array)
            values[i]->parent = owner;
    }
    free(values);
}

// The diagnostic dump has no caller in this system; its slot holds the
// harmless null operation.
const ARRAY_FUNCS int_array_func = {
    int_array_init, is_integer, null_length, int_lookup, int_exists, int_clear,
    int_remove, int_list, int_copy, null_afunc, nullptr,
};
