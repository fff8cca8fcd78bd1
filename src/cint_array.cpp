// cint_array: the non-negative-integer array back-end.
//
// Keys are placed by value instead of hashed.  The key range is cut into
// power-of-two groups: keys below 2^NHAT form the first group, and group
// j > NHAT holds the keys from 2^(j-1) to 2^j - 1.  Each group is a tree of
// slot vectors whose leaves hold the element values directly at the key's
// offset, so a dense range 1..n costs one slot and one value cell per
// element.  A key that would leave too many leaf slots unused, and every
// other subscript, goes to an auxiliary array (`xarray`).  This is the only
// back-end that can list its keys in numeric order without a sort.
#include "awk.h"

#include "array_internal.h"

#include <array>
#include <bit>

int NHAT = 10;
long THRESHOLD = 2048;

namespace {

constexpr int DEFAULT_NHAT = 10;
constexpr int MIN_NHAT = 2;
constexpr int MAX_NHAT = 31;
constexpr int NUM_GROUPS = 32;

// 2^0 .. 2^30: slot counts and the key ranges of slots.
constexpr auto power_two_table = [] {
    std::array<long, 31> table{};
    for (size_t i = 0; i < table.size(); i++)
        table[i] = 1L << i;
    return table;
}();

// Every power the trees need fits the table: a slot covers at most
// 2^ceil(31/2) keys.  Group bases and THRESHOLD may need 2^31 and 2^32.
long power_two(int n) { return 1L << n; }

NODE *true_slot = nullptr;

NODE *make_node(NODETYPE type)
{
    NODE *n = getblock<NODE>(BLOCK_NODE);
    memset(n, 0, sizeof(NODE));
    n->type = type;
    return n;
}

// The slots of a tree node's vector: half of the per-slot range with
// HALFHAT, else equal to it.
size_t tree_slots(const NODE *tree)
{
    return (tree->flags & HALFHAT) != 0 ? tree->array_size / 2 : tree->array_size;
}

int cint_hash(long k)
{
    if (k < power_two(NHAT))
        return NHAT;
    return std::bit_width(static_cast<unsigned long>(k));
}

// A subscript that is a non-negative integer key; its number is current.
bool cint_key(NODE *symbol, NODE *subs)
{
    if ((subs->flags & NUMINT) == 0 && is_integer(symbol, subs) == nullptr)
        return false;
    return subs->numval >= 0;
}

// The group tree's shape: the exponent of its key range and its first key.
void group_shape(int g, int *m, long *base)
{
    if (g == NHAT) {
        *m = NHAT;
        *base = 0;
    } else {
        *m = g - 1;
        *base = power_two(g - 1);
    }
}

NODE **leaf_find(NODE *leaf, long k)
{
    NODE **lhs = &leaf->nodes[k - leaf->first_key];
    return *lhs != nullptr ? lhs : nullptr;
}

NODE **tree_find(NODE *tree, long k)
{
    while (tree->type == Node_array_tree) {
        if (tree->nodes == nullptr)
            return nullptr;
        NODE *child = tree->nodes[(k - tree->first_key) / static_cast<long>(tree->array_size)];
        if (child == nullptr)
            return nullptr;
        tree = child;
    }
    return leaf_find(tree, k);
}

NODE **cint_find(NODE *symbol, long k, int g)
{
    if (symbol->nodes == nullptr || symbol->nodes[g] == nullptr)
        return nullptr;
    return tree_find(symbol->nodes[g], k);
}

// Whether a new key of group g may go into the trees: the estimated new
// leaf must not push the unused leaf slots above THRESHOLD.
bool fits_in_tree(const NODE *symbol, int g)
{
    int m = g - 1;
    int l = m > NHAT ? m : NHAT;
    while (l >= NHAT)
        l = (l + 1) / 2;
    long xsize = symbol->xarray != nullptr ? static_cast<long>(symbol->xarray->table_size) : 0;
    long used = static_cast<long>(symbol->table_size) - xsize;
    return symbol->array_capacity + power_two_table[l] - used <= THRESHOLD;
}

NODE **leaf_lookup(NODE *symbol, NODE *leaf, long k, long size, long base)
{
    if (leaf->nodes == nullptr) {
        leaf->array_size = static_cast<size_t>(size);
        leaf->first_key = base;
        leaf->table_size = 0;
        leaf->nodes = static_cast<NODE **>(
            ezalloc(static_cast<size_t>(size) * sizeof(NODE *), "leaf_lookup", "leaf->nodes"));
        symbol->array_capacity += size;
    }
    NODE **lhs = &leaf->nodes[k - leaf->first_key];
    if (*lhs == nullptr) {
        *lhs = dupnode(Nnull_string);
        leaf->table_size++;
    }
    return lhs;
}

// Places new key k below `tree`, which covers 2^m keys from `base`.
NODE **tree_lookup(NODE *symbol, NODE *tree, long k, int m, long base)
{
    for (;;) {
        int n = (m + 1) / 2;
        long range = power_two_table[n];
        if (tree->table_size == 0) {
            tree->first_key = base;
            tree->array_size = static_cast<size_t>(range);
            tree->flags = m / 2 < n ? uint32_t{HALFHAT} : 0u;
            tree->nodes = static_cast<NODE **>(
                ezalloc(tree_slots(tree) * sizeof(NODE *), "tree_lookup", "tree->nodes"));
        }
        long i = (k - tree->first_key) / range;
        tree->table_size++;
        NODE **slot = &tree->nodes[i];
        long child_base = tree->first_key + range * i;
        if (n <= NHAT) {
            if (*slot == nullptr)
                *slot = make_node(Node_array_leaf);
            return leaf_lookup(symbol, *slot, k, range, child_base);
        }
        if (*slot == nullptr)
            *slot = make_node(Node_array_tree);
        tree = *slot;
        m = n;
        base = child_base;
    }
}

// The auxiliary array, made for its first subscript `subs`.
NODE *make_cint_xarray(NODE *symbol, NODE *subs)
{
    NODE *xn = make_xarray(symbol);
    // Integer subscripts kept here (negative, or refused by the placement
    // test) are integer keys there too.
    xn->array_func = is_integer(xn, subs) != nullptr ? &int_array_func : &str_array_func;
    return xn;
}

NODE **cint_array_init(NODE *symbol, NODE *)
{
    if (symbol != nullptr) {
        null_array(symbol);
        return &true_slot;
    }
    NHAT = DEFAULT_NHAT;
    long newval = getenv_long("NHAT");
    if (newval >= MIN_NHAT && newval <= MAX_NHAT)
        NHAT = static_cast<int>(newval);
    THRESHOLD = power_two(NHAT + 1);
    return &true_slot;
}

NODE **cint_lookup(NODE *symbol, NODE *subs)
{
    long k = -1;
    int g = 0;
    if (cint_key(symbol, subs)) {
        k = static_cast<long>(subs->numval);
        g = cint_hash(k);
        if (NODE **lhs = cint_find(symbol, k, g); lhs != nullptr)
            return lhs;
    }

    NODE *xn = symbol->xarray;
    if (xn != nullptr) {
        if (NODE **lhs = xn->array_func->op_exists(xn, subs); lhs != nullptr)
            return lhs;
    }

    if (k >= 0 && fits_in_tree(symbol, g)) {
        if (symbol->nodes == nullptr) {
            symbol->nodes = static_cast<NODE **>(
                ezalloc(NUM_GROUPS * sizeof(NODE *), "cint_lookup", "symbol->nodes"));
            symbol->array_capacity = 0;
        }
        symbol->table_size++;
        NODE *&tree = symbol->nodes[g];
        if (tree == nullptr)
            tree = make_node(Node_array_tree);
        int m;
        long base;
        group_shape(g, &m, &base);
        return tree_lookup(symbol, tree, k, m, base);
    }

    symbol->table_size++;
    if (xn == nullptr)
        xn = symbol->xarray = make_cint_xarray(symbol, subs);
    return xn->array_func->op_lookup(xn, subs);
}

NODE **cint_exists(NODE *symbol, NODE *subs)
{
    if (cint_key(symbol, subs)) {
        auto k = static_cast<long>(subs->numval);
        if (NODE **lhs = cint_find(symbol, k, cint_hash(k)); lhs != nullptr)
            return lhs;
    }
    return xarray_exists(symbol, subs);
}

// Frees the slot vector of `tree` and leaves it an empty tree node.
void empty_tree(NODE *tree)
{
    free(tree->nodes);
    memset(tree, 0, sizeof(NODE));
    tree->type = Node_array_tree;
}

NODE **cint_clear(NODE *symbol, NODE *)
{
    clear_array(symbol);
    return nullptr;
}

bool leaf_remove(NODE *symbol, NODE *leaf, long k)
{
    NODE **lhs = &leaf->nodes[k - leaf->first_key];
    if (*lhs == nullptr)
        return false;
    *lhs = nullptr;
    if (--leaf->table_size == 0) {
        free(leaf->nodes);
        leaf->nodes = nullptr;
        symbol->array_capacity -= static_cast<long>(leaf->array_size);
    }
    return true;
}

// Removes key k below `tree`; emptied children are freed on the way back.
bool tree_remove(NODE *symbol, NODE *tree, long k)
{
    if (tree->nodes == nullptr)
        return false;
    long i = (k - tree->first_key) / static_cast<long>(tree->array_size);
    NODE *child = tree->nodes[i];
    if (child == nullptr)
        return false;
    bool removed = child->type == Node_array_tree ? tree_remove(symbol, child, k)
                                                  : leaf_remove(symbol, child, k);
    if (!removed)
        return false;
    if (child->table_size == 0) {
        freeblock(child, BLOCK_NODE);
        tree->nodes[i] = nullptr;
    }
    if (--tree->table_size == 0)
        empty_tree(tree);
    return true;
}

NODE **cint_remove(NODE *symbol, NODE *subs)
{
    if (symbol->table_size == 0)
        return nullptr;

    if (cint_key(symbol, subs) && symbol->nodes != nullptr) {
        auto k = static_cast<long>(subs->numval);
        int g = cint_hash(k);
        NODE *tree = symbol->nodes[g];
        if (tree != nullptr && tree_remove(symbol, tree, k)) {
            if (tree->table_size == 0) {
                freeblock(tree, BLOCK_NODE);
                symbol->nodes[g] = nullptr;
            }
            count_own_removal(symbol);
            return &true_slot;
        }
    }

    if (!remove_from_xarray(symbol, subs))
        return nullptr;
    // An array left with nothing returns to the empty back-end.
    if (--symbol->table_size == 0) {
        free(symbol->nodes);
        null_array(symbol);
    }
    return &true_slot;
}

void leaf_list(NODE *leaf, ListWalk &w)
{
    size_t size = leaf->array_size;
    for (size_t n = 0; n < size && !w.full(); n++) {
        size_t i = w.descending ? size - 1 - n : n;
        NODE *r = leaf->nodes[i];
        if (r == nullptr)
            continue;
        if (w.with_index)
            w.list[w.k++] = make_int_index(leaf->first_key + static_cast<long>(i), w.kind);
        if (w.with_value)
            w.add_value(r);
    }
}

void tree_list(NODE *tree, ListWalk &w)
{
    size_t slots = tree_slots(tree);
    for (size_t n = 0; n < slots && !w.full(); n++) {
        NODE *child = tree->nodes[w.descending ? slots - 1 - n : n];
        if (child == nullptr)
            continue;
        if (child->type == Node_array_tree)
            tree_list(child, w);
        else
            leaf_list(child, w);
    }
}

NODE **cint_list(NODE *symbol, NODE *t)
{
    if (symbol->table_size == 0)
        return nullptr;

    ListWalk w = plan_list(symbol, t->flags);
    if (NODE *xn = symbol->xarray; xn != nullptr) {
        bool complete = list_xarray_first(xn, t, w, "cint_list");
        // The auxiliary elements come first: the whole is in no order.
        t->flags &= ~(LIST_ASC | LIST_DESC);
        if (complete)
            return w.list;
    } else {
        allocate_list(w, "cint_list");
    }
    // Only the numeric orders of the keys come for free.
    if ((w.kind & LIST_INDEX_NUM) == 0)
        t->flags &= ~(LIST_ASC | LIST_DESC);
    w.descending = (t->flags & LIST_DESC) != 0;

    for (int n = NHAT; n < NUM_GROUPS && !w.full() && symbol->nodes != nullptr; n++) {
        int g = w.descending ? NUM_GROUPS - 1 - (n - NHAT) : n;
        if (NODE *tree = symbol->nodes[g]; tree != nullptr)
            tree_list(tree, w);
    }
    return w.list;
}

NODE *leaf_copy(const NODE *leaf, NODE *newsymb)
{
    NODE *copy = make_node(Node_array_leaf);
    copy->first_key = leaf->first_key;
    copy->array_size = leaf->array_size;
    copy->table_size = leaf->table_size;
    copy->nodes = static_cast<NODE **>(
        ezalloc(leaf->array_size * sizeof(NODE *), "leaf_copy", "newleaf"));
    for (size_t i = 0; i < leaf->array_size; i++) {
        if (NODE *r = leaf->nodes[i]; r != nullptr)
            copy->nodes[i] = copy_element(r, newsymb);
    }
    return copy;
}

NODE *tree_copy(const NODE *tree, NODE *newsymb)
{
    NODE *copy = make_node(Node_array_tree);
    copy->first_key = tree->first_key;
    copy->array_size = tree->array_size;
    copy->table_size = tree->table_size;
    copy->flags = tree->flags;
    if (tree->nodes == nullptr)
        return copy;
    size_t slots = tree_slots(tree);
    copy->nodes = static_cast<NODE **>(ezalloc(slots * sizeof(NODE *), "tree_copy", "newtree"));
    for (size_t i = 0; i < slots; i++) {
        const NODE *child = tree->nodes[i];
        if (child == nullptr)
            continue;
        copy->nodes[i] = child->type == Node_array_tree ? tree_copy(child, newsymb)
                                                        : leaf_copy(child, newsymb);
    }
    return copy;
}

NODE **cint_copy(NODE *symbol, NODE *newsymb)
{
    newsymb->nodes = nullptr;
    if (symbol->nodes != nullptr) {
        newsymb->nodes = static_cast<NODE **>(
            ezalloc(NUM_GROUPS * sizeof(NODE *), "cint_copy", "new"));
        for (int g = NHAT; g < NUM_GROUPS; g++) {
            if (const NODE *tree = symbol->nodes[g]; tree != nullptr)
                newsymb->nodes[g] = tree_copy(tree, newsymb);
        }
    }

    copy_xarray(symbol, newsymb);

    newsymb->table_size = symbol->table_size;
    newsymb->array_capacity = symbol->array_capacity;
    newsymb->flags = symbol->flags;
    return nullptr;
}

} // namespace

// The auxiliary array first, then group by group each tree depth first: a
// leaf's values in slot order, then its vector and its cell; a tree node
// after all its children.  The walk's positions are on `path` (a tree is
// only a few levels deep), so a step can stop at a sub-array and resume.
NODE *cint_clear_step(ClearFrame &f, std::vector<TreePos> &path)
{
    NODE *symbol = f.array;
    if (f.phase == 0) {
        if (NODE *aux = f.begin(symbol->xarray))
            return aux;
    }
    if (f.phase == 1) {
        f.phase = 2;
        f.chain = static_cast<size_t>(NHAT);
    }
    for (;;) {
        if (path.size() == f.path_base) {
            // Between group trees.
            if (symbol->nodes == nullptr || f.chain >= static_cast<size_t>(NUM_GROUPS))
                break;
            if (NODE *tree = symbol->nodes[f.chain]; tree != nullptr)
                path.push_back({tree, 0});
            else
                f.chain++;
            continue;
        }
        TreePos &top = path.back();
        NODE *node = top.node;
        if (node->type == Node_array_leaf) {
            if (top.next < node->array_size) {
                NODE *r = node->nodes[top.next++];
                if (r == nullptr)
                    continue;
                if (r->type == Node_var_array)
                    return r;
                release_element(r);
                continue;
            }
            free(node->nodes);
        } else {
            size_t slots = node->nodes != nullptr ? tree_slots(node) : 0;
            if (top.next < slots) {
                if (NODE *child = node->nodes[top.next++]; child != nullptr)
                    path.push_back({child, 0});
                continue;
            }
            empty_tree(node);
        }
        path.pop_back();
        freeblock(node, BLOCK_NODE);
        if (path.size() == f.path_base)
            f.chain++;
    }
    free(symbol->nodes);
    null_array(symbol);
    return nullptr;
}

NODE **is_uinteger(NODE *symbol, NODE *subs)
{
    if (is_integer(symbol, subs) != nullptr && subs->numval >= 0)
        return &true_slot;
    return nullptr;
}

// The diagnostic dump has no caller in this system; its slot holds the
// harmless null operation.
const ARRAY_FUNCS cint_array_func = {
    cint_array_init, is_uinteger, null_length, cint_lookup, cint_exists, cint_clear,
    cint_remove, cint_list, cint_copy, null_afunc, nullptr,
};
