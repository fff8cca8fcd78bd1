// int_array: the integer-keyed array back-end.
//
// Arrays whose first subscript is a negative integer (a non-negative one
// goes to the cint back-end) keep their integer keys in a chained hash table
// keyed by the integer itself, two elements to a chain cell, so that no key
// text is stored.  Every other subscript goes to an auxiliary string array
// (`xarray`), whose elements `table_size` counts as well.
#include "awk.h"

size_t INT_CHAIN_MAX = 2;

namespace {

constexpr size_t DEFAULT_INT_CHAIN_MAX = 2;

// Chain-head counts, smallest first, as for the string back-end.
constexpr size_t chain_sizes[] = {
    13, 127, 1021, 8191, 16381, 32749, 65497, 131101, 262147, 524309, 1048583,
    2097169, 4194319, 8388617, 16777259, 33554467, 67108879, 134217757,
    268435459, 536870923, 1073741827,
};

// op_init, op_remove and op_type_of answer "true" with any non-NULL slot.
NODE *true_slot = nullptr;

CHAIN_CELL **heads(const NODE *symbol) { return static_cast<CHAIN_CELL **>(symbol->chains); }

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
    for (CHAIN_CELL *b = heads(symbol)[index]; b != nullptr; b = b->next) {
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
    CHAIN_CELL *b = heads(symbol)[index];
    size_t j = 0;
    if (b != nullptr && b->i.used == 1) {
        j = 1;
    } else {
        b = getblock<CHAIN_CELL>(BLOCK_BUCKET);
        b->next = heads(symbol)[index];
        b->i.used = 0;
        heads(symbol)[index] = b;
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
    size_t newsize = 0;
    for (size_t size : chain_sizes) {
        if (size > symbol->array_size) {
            newsize = size;
            break;
        }
    }
    if (newsize == 0) {
        symbol->flags |= ARRAYMAXED;
        return;
    }

    CHAIN_CELL **old = heads(symbol);
    size_t oldsize = symbol->array_size;
    symbol->chains = ezalloc(newsize * sizeof(CHAIN_CELL *), "grow_int_table", "new");
    symbol->array_size = newsize;
    if (old == nullptr)
        return;
    for (size_t i = 0; i < oldsize; i++) {
        CHAIN_CELL *next;
        for (CHAIN_CELL *chain = old[i]; chain != nullptr; chain = next) {
            next = chain->next;
            for (size_t j = 0; j < chain->i.used; j++) {
                long k = chain->i.key[j];
                (void) int_insert_value(symbol, k, int_hash(k, newsize), chain->i.value[j]);
            }
            freeblock(chain, BLOCK_BUCKET);
        }
    }
    free(old);
}

// The auxiliary array for the subscripts that are not integer keys; it
// shares the array's name.
NODE *make_xarray(NODE *symbol)
{
    NODE *xn = make_array();
    xn->vname = symbol->vname;
    xn->flags |= XARRAY;
    return xn;
}

// The array has lost its last integer element while the auxiliary array
// still holds some: the array cell becomes the auxiliary array.
void take_over_xarray(NODE *symbol)
{
    NODE *xn = symbol->xarray;
    uint32_t own_xarray_bit = symbol->flags & XARRAY;
    xn->flags &= ~XARRAY;
    xn->parent = symbol->parent;
    free(symbol->chains);
    memcpy(static_cast<void *>(symbol), xn, sizeof(NODE));
    symbol->flags |= own_xarray_bit;
    freeblock(xn, BLOCK_NODE);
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
    NODE *xn = symbol->xarray;
    return xn != nullptr ? xn->array_func->op_exists(xn, subs) : nullptr;
}

NODE **int_clear(NODE *symbol, NODE *)
{
    sort_guard_clear(symbol);
    if (NODE *xn = symbol->xarray; xn != nullptr) {
        assoc_clear(xn);
        freeblock(xn, BLOCK_NODE);
        symbol->xarray = nullptr;
    }
    CHAIN_CELL **old = heads(symbol);
    for (size_t i = 0; old != nullptr && i < symbol->array_size; i++) {
        CHAIN_CELL *next;
        for (CHAIN_CELL *b = old[i]; b != nullptr; b = next) {
            next = b->next;
            for (size_t j = 0; j < b->i.used; j++)
                release_element(b->i.value[j]);
            freeblock(b, BLOCK_BUCKET);
        }
    }
    free(old);
    null_array(symbol);
    return nullptr;
}

// Unlinks key k from chain `index`, keeping every cell but the head full.
bool int_unlink(NODE *symbol, long k, size_t index)
{
    CHAIN_CELL **chain = &heads(symbol)[index];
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
        symbol->table_size--;
        if (symbol->xarray == nullptr) {
            if (symbol->table_size == 0) {
                free(symbol->chains);
                null_array(symbol);
            }
        } else if (symbol->table_size == symbol->xarray->table_size) {
            take_over_xarray(symbol);
        }
        return &true_slot;
    }

    NODE *xn = symbol->xarray;
    if (xn == nullptr || xn->array_func->op_remove(xn, subs) == nullptr)
        return nullptr;
    if (xn->table_size == 0) {
        freeblock(xn, BLOCK_NODE);
        symbol->xarray = nullptr;
    }
    symbol->table_size--;
    return &true_slot;
}

// A scalar listed as a value gets the form the listing asks for.
void prepare_value(NODE *val, uint32_t kind)
{
    if (val->type != Node_val)
        return;
    if ((kind & LIST_VALUE_NUM) != 0)
        (void) force_number(val);
    else if ((kind & LIST_VALUE_STR) != 0)
        (void) force_string(val);
}

NODE **int_list(NODE *symbol, NODE *t)
{
    if (symbol->table_size == 0)
        return nullptr;

    uint32_t kind = t->flags;
    bool with_value = (kind & LIST_VALUE) != 0;
    bool with_index = (kind & LIST_INDEX) != 0 || !with_value;
    size_t elem_size = (with_index && with_value) ? 2 : 1;
    size_t num_elems = symbol->table_size;
    if ((kind & (LIST_INDEX | LIST_VALUE | LIST_FIRST)) == (LIST_INDEX | LIST_FIRST))
        num_elems = 1;
    size_t list_size = elem_size * num_elems;

    NODE **list;
    size_t k = 0;
    if (NODE *xn = symbol->xarray; xn != nullptr) {
        list = xn->array_func->op_list(xn, t);
        if (num_elems == 1 || num_elems == xn->table_size)
            return list;
        list = static_cast<NODE **>(erealloc(list, list_size * sizeof(NODE *), "int_list", "list"));
        k = elem_size * xn->table_size;
    } else {
        list = static_cast<NODE **>(emalloc(list_size * sizeof(NODE *), "int_list", "list"));
    }

    for (size_t i = 0; i < symbol->array_size && k < list_size; i++) {
        for (CHAIN_CELL *b = heads(symbol)[i]; b != nullptr && k < list_size; b = b->next) {
            for (size_t j = 0; j < b->i.used && k < list_size; j++) {
                if (with_index)
                    list[k++] = make_int_index(b->i.key[j], kind);
                if (with_value) {
                    prepare_value(b->i.value[j], kind);
                    list[k++] = b->i.value[j];
                }
            }
        }
    }
    return list;
}

// A copy of element value `r` for array `newsymb`: values are shared, a
// sub-array is copied deeply.
NODE *copy_element(NODE *r, NODE *newsymb)
{
    if (r->type != Node_var_array)
        return dupnode(r);
    NODE *sub = make_array();
    sub->vname = estrdup(r->vname, strlen(r->vname));
    sub->parent = newsymb;
    return assoc_copy(r, sub);
}

NODE **int_copy(NODE *symbol, NODE *newsymb)
{
    size_t cursize = symbol->array_size;
    auto fresh = static_cast<CHAIN_CELL **>(
        ezalloc(cursize * sizeof(CHAIN_CELL *), "int_copy", "new"));
    CHAIN_CELL **old = heads(symbol);
    for (size_t i = 0; i < cursize; i++) {
        CHAIN_CELL **tail = &fresh[i];
        for (CHAIN_CELL *chain = old[i]; chain != nullptr; chain = chain->next) {
            auto copy = getblock<CHAIN_CELL>(BLOCK_BUCKET);
            copy->i.used = chain->i.used;
            for (size_t j = 0; j < chain->i.used; j++) {
                copy->i.key[j] = chain->i.key[j];
                copy->i.value[j] = copy_element(chain->i.value[j], newsymb);
            }
            copy->next = nullptr;
            *tail = copy;
            tail = &copy->next;
        }
    }

    if (NODE *xn = symbol->xarray; xn != nullptr) {
        NODE *newxn = make_array();
        newxn->vname = newsymb->vname;
        (void) xn->array_func->op_copy(xn, newxn);
        newxn->array_func = xn->array_func;
        newxn->flags = xn->flags;
        adopt_subarrays(newxn, newsymb);
        newsymb->xarray = newxn;
    } else {
        newsymb->xarray = nullptr;
    }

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
