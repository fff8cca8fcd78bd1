// str_array: the string-keyed array back-end.
//
// Any subscript, taken as its string form, is a key.  The table is a vector
// of chain heads whose size steps through a fixed list of primes; each chain
// cell keeps the key's full hash code, so that a search compares texts only
// on equal codes and a growing table moves cells without hashing again.
// This back-end also holds the symbol tables and the auxiliary arrays of the
// integer back-ends, and its `hash` serves the parser's table of function
// uses.
#include "awk.h"

#include "array_internal.h"

size_t STR_CHAIN_MAX = 2;
size_t (*hash)(const char *s, size_t len, unsigned long hsize, size_t *code) = awk_hash;

namespace {

constexpr size_t DEFAULT_STR_CHAIN_MAX = 2;

// op_init, op_remove and op_exists answer "true" with any non-NULL slot.
NODE *true_slot = nullptr;

bool same_text(const CHAIN_CELL *b, const char *text, size_t len)
{
    return b->s.key_len == len && (len == 0 || memcmp(b->s.key_text, text, len) == 0);
}

NODE **str_find(NODE *symbol, NODE *subs, size_t code, size_t index)
{
    for (CHAIN_CELL *b = chain_heads(symbol)[index]; b != nullptr; b = b->next) {
        if (b->s.key_code == code && same_text(b, subs->stptr, subs->stlen))
            return &b->s.value;
    }
    return nullptr;
}

// Moves the array to the next listed size, re-linking every cell by its
// stored code; at the largest size the array is marked ARRAYMAXED instead.
void grow_table(NODE *symbol)
{
    size_t newsize = next_chain_size(symbol->array_size);
    if (newsize == 0) {
        symbol->flags |= ARRAYMAXED;
        return;
    }

    auto fresh = static_cast<CHAIN_CELL **>(
        ezalloc(newsize * sizeof(CHAIN_CELL *), "grow_table", "new"));
    CHAIN_CELL **old = chain_heads(symbol);
    if (old != nullptr) {
        for_each_chain_cell(old, symbol->array_size, [fresh, newsize](CHAIN_CELL *chain) {
            size_t index = chain->s.key_code % newsize;
            chain->next = fresh[index];
            fresh[index] = chain;
        });
        free(old);
    } else {
        symbol->table_size = 0;
    }
    symbol->chains = fresh;
    symbol->array_size = newsize;
}

// The cell that holds the key.  A text that is exact for every CONVFMT is
// shared with the subscript; a number's CONVFMT-made text is copied, so the
// key keeps the text it had when the element was made.
NODE *make_key(NODE *subs)
{
    if (subs->stfmt == -1)
        return dupnode(subs);
    NODE *key = make_string(subs->stptr, subs->stlen);
    if ((subs->flags & NUMCUR) != 0) {
        key->numval = subs->numval;
        key->flags |= NUMCUR;
    }
    return key;
}

NODE **str_array_init(NODE *symbol, NODE *)
{
    if (symbol != nullptr) {
        null_array(symbol);
        return &true_slot;
    }
    // The settings come from the environment; each call starts from the
    // defaults so that the result depends on the environment alone.
    STR_CHAIN_MAX = DEFAULT_STR_CHAIN_MAX;
    long newval = getenv_long("STR_CHAIN_MAX");
    if (newval > 0)
        STR_CHAIN_MAX = static_cast<size_t>(newval);
    const char *val = getenv("AWK_HASH");
    hash = (val != nullptr && strcmp(val, "dulm") == 0) ? dulm_hash_string : awk_hash;
    return &true_slot;
}

NODE **str_lookup(NODE *symbol, NODE *subs)
{
    subs = force_string(subs);
    if (symbol->chains == nullptr)
        grow_table(symbol);

    size_t code;
    size_t index = hash(subs->stptr, subs->stlen, symbol->array_size, &code);
    if (NODE **lhs = str_find(symbol, subs, code, index); lhs != nullptr)
        return lhs;

    symbol->table_size++;
    if ((symbol->flags & ARRAYMAXED) == 0
        && symbol->table_size / symbol->array_size > STR_CHAIN_MAX) {
        grow_table(symbol);
        index = code % symbol->array_size;
    }

    NODE *key = make_key(subs);
    auto b = getblock<CHAIN_CELL>(BLOCK_BUCKET);
    b->next = chain_heads(symbol)[index];
    chain_heads(symbol)[index] = b;
    b->s.key_node = key;
    b->s.key_text = key->stptr;
    b->s.key_len = key->stlen;
    b->s.key_code = code;
    b->s.value = dupnode(Nnull_string);
    return &b->s.value;
}

NODE **str_exists(NODE *symbol, NODE *subs)
{
    if (symbol->table_size == 0)
        return nullptr;
    subs = force_string(subs);
    size_t code;
    size_t index = hash(subs->stptr, subs->stlen, symbol->array_size, &code);
    return str_find(symbol, subs, code, index);
}

NODE **str_clear(NODE *symbol, NODE *)
{
    clear_array(symbol);
    return nullptr;
}

NODE **str_remove(NODE *symbol, NODE *subs)
{
    if (symbol->table_size == 0)
        return nullptr;
    subs = force_string(subs);
    size_t index = hash(subs->stptr, subs->stlen, symbol->array_size, nullptr);

    CHAIN_CELL **link = &chain_heads(symbol)[index];
    for (CHAIN_CELL *b = *link; b != nullptr; link = &b->next, b = b->next) {
        if (!same_text(b, subs->stptr, subs->stlen))
            continue;
        unref(b->s.key_node);
        *link = b->next;
        freeblock(b, BLOCK_BUCKET);
        if (--symbol->table_size == 0) {
            free(symbol->chains);
            symbol->array_func->op_init(symbol, nullptr);
        }
        return &true_slot;
    }
    return nullptr;
}

NODE **str_list(NODE *symbol, NODE *t)
{
    if (symbol->table_size == 0)
        return nullptr;

    ListWalk w = plan_list(symbol, t->flags);
    allocate_list(w, "str_list");
    for (size_t i = 0; i < symbol->array_size; i++) {
        for (CHAIN_CELL *b = chain_heads(symbol)[i]; b != nullptr; b = b->next) {
            if (w.with_index) {
                NODE *subs = b->s.key_node;
                if ((w.kind & LIST_INDEX_NUM) != 0)
                    (void) force_number(subs);
                w.list[w.k++] = dupnode(subs);
            }
            if (w.with_value)
                w.add_value(b->s.value);
            if (w.full())
                return w.list;
        }
    }
    return w.list;
}

NODE **str_copy(NODE *symbol, NODE *newsymb)
{
    auto copy_cell = [newsymb](const CHAIN_CELL &from, CHAIN_CELL &to) {
        NODE *key = dupnode(from.s.key_node);
        to.s.key_node = key;
        to.s.key_text = key->stptr;
        to.s.key_len = key->stlen;
        to.s.key_code = from.s.key_code;
        to.s.value = copy_element(from.s.value, newsymb);
    };
    CHAIN_CELL **fresh = copy_chains(symbol, "str_copy", copy_cell);

    newsymb->table_size = symbol->table_size;
    newsymb->array_size = symbol->array_size;
    newsymb->chains = fresh;
    newsymb->flags = symbol->flags;
    return nullptr;
}

} // namespace

// Chain by chain, each from its head: the element's value, then its key and
// its cell.  A sub-array value is handed back with the frame at `slot` 1,
// so that the next step finishes its cell.
NODE *str_clear_step(ClearFrame &f)
{
    NODE *symbol = f.array;
    CHAIN_CELL **heads = chain_heads(symbol);
    if (f.phase == 0) {
        (void) f.begin();
        f.start_chains(heads, symbol->array_size);
    }
    while (CHAIN_CELL *b = f.current_cell(heads, symbol->array_size)) {
        if (f.slot == 0) {
            f.slot = 1;
            if (b->s.value->type == Node_var_array)
                return b->s.value;
            release_element(b->s.value);
        }
        f.cell = b->next;
        f.slot = 0;
        unref(b->s.key_node);
        freeblock(b, BLOCK_BUCKET);
    }
    free(heads);
    symbol->array_func->op_init(symbol, nullptr);
    return nullptr;
}

// The default hash: h = c + h * 65599 over the bytes taken as signed, kept
// to 32 bits.
size_t awk_hash(const char *s, size_t len, unsigned long hsize, size_t *code)
{
    uint32_t h = 0;
    for (size_t i = 0; i < len; i++) {
        auto c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(s[i])));
        h = c + (h << 6) + (h << 16) - h;
    }
    if (code != nullptr)
        *code = h;
    return h < hsize ? h : h % hsize;
}

namespace {
uint64_t scramble(uint64_t h)
{
    h ^= (~h) >> 31;
    h += (h << 21) | (h >> 11);
    h += (h << 5) | (h >> 27);
    h += (h << 27) | (h >> 5);
    h += h << 31;
    return h;
}
} // namespace

// The alternative hash chosen by AWK_HASH=dulm.
size_t dulm_hash_string(const char *s, size_t len, unsigned long hsize, size_t *code)
{
    uint64_t h = 0x593ae6e1;
    for (size_t i = 0; i < len; i++) {
        h += static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(s[i])));
        h += h << 10;
        h ^= h >> 6;
    }
    h = scramble(h);
    if (code != nullptr)
        *code = h;
    return h < hsize ? h : h % hsize;
}

// The diagnostic dump has no caller in this system; its slot holds the
// harmless null operation.
const ARRAY_FUNCS str_array_func = {
    str_array_init, nullptr, null_length, str_lookup, str_exists, str_clear,
    str_remove, str_list, str_copy, null_afunc, nullptr,
};
