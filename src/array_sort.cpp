// array_sort: sorted listing of arrays, asort and asorti.
//
// assoc_list turns an array into a vector of its indices, or of index/value
// pairs, in one of the predefined orders named by text or in the order a
// user-defined AWK function gives.  It serves ordered for-in loops, asort
// and asorti, and everything else that walks an array (the symbol listings).
//
// A user comparison function runs in a nested interpreter, on the same
// evaluation stack, once per comparison.  The listing is the sort's own: the
// scalars in it are held, and the arrays it points at must stay alive, so
// whatever the function does to the array cannot make the sort read freed
// cells (see sort_guard_*).  The sort is a merge sort of our own that
// orders exactly as the C library's qsort does on this system, so that an
// inconsistent comparison can only give that same strange order, never an
// access outside the vector, and a fatal error can leave it at any point.
#include "awk.h"

#include "array_internal.h"

#include <string>
#include <vector>

namespace {

int sign_of(int x) { return (x > 0) - (x < 0); }

// ---------------------------------------------------------------------------
// The predefined comparisons.  Each takes two vector entries: an index, or
// an index followed by its value.

// The scalar that stands for an entry's value, NULL for a sub-array.  The
// symbol tables hold symbol cells, not values: a variable stands for its
// value, a function for its name (the index), anything else for "".
NODE *value_scalar(NODE *const *entry)
{
    NODE *v = entry[1];
    switch (v->type) {
    case Node_val:
        return v;
    case Node_var_array:
        return nullptr;
    case Node_var:
        return v->var_value;
    case Node_func:
    case Node_ext_func:
    case Node_old_ext_func:
        return entry[0];
    default:
        return Nnull_string;
    }
}

// Sub-arrays sort after every scalar and equal to each other.  True when at
// least one side is a sub-array, with the result in `*ret`.
bool order_subarrays(const NODE *v1, const NODE *v2, int *ret)
{
    if (v1 != nullptr && v2 != nullptr)
        return false;
    *ret = v1 == nullptr ? (v2 == nullptr ? 0 : 1) : -1;
    return true;
}

// The scalar comparisons behind the orders.  The number order breaks ties
// between equal numbers by their texts.
int cmp_as_strings(NODE *v1, NODE *v2)
{
    return cmp_strings(force_string(v1), force_string(v2));
}

int cmp_as_numbers(NODE *v1, NODE *v2)
{
    int ret = cmp_numbers(force_number(v1), force_number(v2));
    if (ret != 0)
        return ret;
    return cmp_as_strings(v1, v2);
}

// Input that may be a number gets its number; an integer index listed by
// an integer back-end gets back its string form.
void settle_type(NODE *v)
{
    if ((v->flags & MAYBE_NUM) != 0)
        (void) force_number(v);
    if ((v->flags & INTIND) != 0)
        (void) force_string(v);
}

// Numbers before strings, each kind in its own order.
int cmp_by_type(NODE *v1, NODE *v2)
{
    settle_type(v1);
    settle_type(v2);
    bool num1 = (v1->flags & NUMBER) != 0;
    bool num2 = (v2->flags & NUMBER) != 0;
    if (num1 && num2)
        return cmp_numbers(v1, v2);
    if (num1 && (v2->flags & STRING) != 0)
        return -1;
    if ((v1->flags & STRING) != 0 && num2)
        return 1;
    return cmp_as_strings(v1, v2);
}

using scalar_cmp = int (*)(NODE *v1, NODE *v2);

template <scalar_cmp Cmp>
int sort_up_index(NODE *const *a, NODE *const *b)
{
    return Cmp(a[0], b[0]);
}

template <scalar_cmp Cmp>
int sort_up_value(NODE *const *a, NODE *const *b)
{
    NODE *v1 = value_scalar(a);
    NODE *v2 = value_scalar(b);
    int ret;
    if (order_subarrays(v1, v2, &ret))
        return ret;
    return Cmp(v1, v2);
}

constexpr sort_cmp sort_up_index_string = sort_up_index<cmp_as_strings>;
constexpr sort_cmp sort_up_index_number = sort_up_index<cmp_as_numbers>;
constexpr sort_cmp sort_up_value_string = sort_up_value<cmp_as_strings>;
constexpr sort_cmp sort_up_value_number = sort_up_value<cmp_as_numbers>;
constexpr sort_cmp sort_up_value_type = sort_up_value<cmp_by_type>;

template <sort_cmp Up>
int sort_down(NODE *const *a, NODE *const *b)
{
    return -sign_of(Up(a, b));
}

constexpr sort_cmp sort_down_index_string = sort_down<sort_up_index_string>;
constexpr sort_cmp sort_down_index_number = sort_down<sort_up_index_number>;
constexpr sort_cmp sort_down_value_string = sort_down<sort_up_value_string>;
constexpr sort_cmp sort_down_value_number = sort_down<sort_up_value_number>;
constexpr sort_cmp sort_down_value_type = sort_down<sort_up_value_type>;

struct SortOrder {
    const char *name;
    sort_cmp cmp;                // NULL: the back-end's own order
    uint32_t flags;              // list-kind flags
};

const SortOrder sort_orders[] = {
    {"@ind_str_asc", sort_up_index_string, LIST_INDEX | LIST_INDEX_STR | LIST_ASC},
    {"@ind_num_asc", sort_up_index_number, LIST_INDEX | LIST_INDEX_NUM | LIST_ASC},
    {"@val_str_asc", sort_up_value_string, LIST_VALUE | LIST_VALUE_STR | LIST_ASC},
    {"@val_num_asc", sort_up_value_number, LIST_VALUE | LIST_VALUE_NUM | LIST_ASC},
    {"@ind_str_desc", sort_down_index_string, LIST_INDEX | LIST_INDEX_STR | LIST_DESC},
    {"@ind_num_desc", sort_down_index_number, LIST_INDEX | LIST_INDEX_NUM | LIST_DESC},
    {"@val_str_desc", sort_down_value_string, LIST_VALUE | LIST_VALUE_STR | LIST_DESC},
    {"@val_num_desc", sort_down_value_number, LIST_VALUE | LIST_VALUE_NUM | LIST_DESC},
    {"@val_type_asc", sort_up_value_type, LIST_VALUE | LIST_ASC},
    {"@val_type_desc", sort_down_value_type, LIST_VALUE | LIST_DESC},
    {"@unsorted", nullptr, LIST_INDEX},
};

const SortOrder *find_order(const char *name)
{
    for (const SortOrder &order : sort_orders) {
        if (strcmp(order.name, name) == 0)
            return &order;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// The merge sort over entries of `width` pointers.
//
// Programs lean on the order the C library's qsort gives here for the same
// answers of the comparison: the order of elements that compare equal, and
// what comes of a comparison that is not consistent (one that answers only
// "greater" or "not greater", say).  So the sort makes the same comparisons
// in the same order and merges the same way: the first half is the lower
// count/2 entries, each half is sorted before the two are merged, and the
// merge takes the entry of the first half unless the comparison says it is
// greater.  It is stable.
//
// Merging writes into the scratch vector, and the entries go back only when
// a merge is complete, so the vector holds every entry whenever the
// comparison (which may run a program, and may end in a fatal error) is
// called; every index lies inside the vector whatever the comparison
// answers; and each sort has its own scratch vector, so a comparison may
// sort something else meanwhile.

struct EntrySort {
    size_t width;
    sort_cmp cmp;

    size_t bytes(size_t entries) const { return entries * width * sizeof(NODE *); }

    // Sorts `count` entries at `a`; `scratch` has room for all of them.
    void run(NODE **a, NODE **scratch, size_t count) const
    {
        if (count <= 1)
            return;
        size_t n1 = count / 2;
        size_t n2 = count - n1;
        NODE **b1 = a;
        NODE **b2 = a + n1 * width;
        run(b1, scratch, n1);
        run(b2, scratch, n2);

        NODE **out = scratch;
        while (n1 > 0 && n2 > 0) {
            if (cmp(b1, b2) <= 0) {
                memcpy(out, b1, bytes(1));
                b1 += width;
                n1--;
            } else {
                memcpy(out, b2, bytes(1));
                b2 += width;
                n2--;
            }
            out += width;
        }
        // What is left of the second half is in place already.
        memcpy(out, b1, bytes(n1));
        memcpy(a, scratch, bytes(count - n2));
    }
};

} // namespace

void sort_entries(NODE **list, size_t count, size_t width, sort_cmp cmp)
{
    if (count < 2)
        return;
    std::vector<NODE *> scratch(count * width);
    EntrySort{width, cmp}.run(list, scratch.data(), count);
}

namespace {

// ---------------------------------------------------------------------------
// User comparison functions.

struct ActiveSort {
    const NODE *sorted;          // the array whose listing is being sorted
    const NODE *dest;            // asort's destination, or NULL
    const char *func;            // the comparison function's name
};
std::vector<ActiveSort> active_sorts;

// Whether `a` is `of` or one of its ancestors.
bool self_or_ancestor(const NODE *a, const NODE *of)
{
    for (const NODE *p = of; p != nullptr; p = p->parent) {
        if (p == a)
            return true;
    }
    return false;
}

[[noreturn]] void sort_changed(const char *func)
{
    set_loc(__FILE__, __LINE__);
    r_fatal(_("sort comparison function `%s' changed the array being sorted"), func);
}

void push_user_argument(NODE *const *entry)
{
    PUSH(dupnode(entry[0]));
    if (entry[1]->type == Node_var_array)
        PUSH(entry[1]);
    else
        PUSH(dupnode(value_scalar(entry)));
}

// Runs the user's function on two index/value pairs.  The call instruction
// is the code marker on top of the stack.
int sort_user_func(NODE *const *a, NODE *const *b)
{
    INSTRUCTION *code = TOP()->code_ptr;
    push_user_argument(a);
    push_user_argument(b);
    (void) interpret(code);
    NODE *r = POP_SCALAR();
    AWKNUM d = force_number(r)->numval;
    DEREF(r);
    if (d < 0)
        return -1;
    return d > 0 ? 1 : 0;
}

NODE *user_sort_function(const char *name)
{
    bool valid = *name != '\0';
    for (const char *p = name; valid && *p != '\0'; p++)
        valid = !isspace(static_cast<unsigned char>(*p));
    set_loc(__FILE__, __LINE__);
    if (!valid)
        r_fatal(_("`%s' is invalid as a function name"), name);
    NODE *f = lookup(name);
    if (f == nullptr || f->type != Node_func)
        r_fatal(_("sort comparison function `%s' is not defined"), name);
    return f;
}

// Call instructions (each followed by its Op_stop) made in the main
// context, kept for the next sort: an instruction of two cells has a pool
// block of its own, which freeing the cells would not give back, so a loop
// of sorts would otherwise grow the pool by a block each time.  Calls made
// in another context (the debugger's) are freed with the usual bcfree.
std::vector<INSTRUCTION *> spare_calls;

INSTRUCTION *get_call(NODE *func)
{
    INSTRUCTION *call;
    if (in_main_context() && !spare_calls.empty()) {
        call = spare_calls.back();
        spare_calls.pop_back();
    } else {
        call = bcalloc(Op_func_call, 2, 0);
        call->next = bcalloc(Op_stop, 1, 0);
    }
    func_node(call) = func;
    func_name(call) = nullptr;
    arg_count(call) = 4;
    tail_call(call) = 0;
    return call;
}

void put_call(INSTRUCTION *call, bool main_context)
{
    if (main_context) {
        spare_calls.push_back(call);
        return;
    }
    bcfree(call->next);
    bcfree(call);
}

// The set-up around the comparisons of one sort: the call (made once),
// the code marker, currule 0 (so that `exit`, `next` and main-input getline
// refuse to run) and the guard entry.
class UserSortRun {
public:
    UserSortRun(NODE *func, const NODE *sorted, const NODE *dest)
        : main_context_(in_main_context()), saved_rule_(currule)
    {
        call_ = get_call(func);
        active_sorts.push_back({sorted, dest, func->vname});
        currule = 0;
        (void) PUSH_CODE(call_);
    }
    // On the normal path only: a fatal error unwinds the stack itself.
    void finish() { (void) POP_CODE(); }
    ~UserSortRun()
    {
        active_sorts.pop_back();
        currule = saved_rule_;
        put_call(call_, main_context_);
    }
    UserSortRun(const UserSortRun &) = delete;
    UserSortRun &operator=(const UserSortRun &) = delete;

private:
    INSTRUCTION *call_;
    bool main_context_;
    int saved_rule_;
};

// ---------------------------------------------------------------------------
// Listing.

struct SortedList {
    NODE **list = nullptr;
    size_t count = 0;            // entries
    size_t width = 1;            // pointers per entry
    bool held = false;           // the scalar values carry a reference of their own
};

// Scalar values of the listing get a reference of the listing's own.  A
// cell that cannot be shared is replaced by its copy.
void hold_values(SortedList &s)
{
    for (size_t i = 0; i < s.count; i++) {
        NODE **v = &s.list[i * 2 + 1];
        if ((*v)->type == Node_val)
            *v = dupnode(*v);
    }
    s.held = true;
}

void release_values(SortedList &s)
{
    for (size_t i = 0; i < s.count; i++) {
        NODE *v = s.list[i * 2 + 1];
        if (v->type == Node_val)
            unref(v);
    }
    s.held = false;
}

SortedList list_sorted(NODE *symbol, const char *sort_str, int sort_ctxt, const NODE *dest)
{
    const SortOrder *order = find_order(sort_str);
    NODE *func = nullptr;
    sort_cmp cmp;
    uint32_t flags;
    if (order != nullptr) {
        cmp = order->cmp;
        flags = order->flags;
        // Only the non-negative-integer back-end can deliver an order.
        if (symbol->array_func != &cint_array_func)
            flags &= ~(LIST_ASC | LIST_DESC);
        if (sort_ctxt != SORT_FOR_IN || (flags & LIST_VALUE) != 0)
            flags |= LIST_INDEX | LIST_VALUE;
    } else {
        func = user_sort_function(sort_str);
        cmp = sort_user_func;
        flags = LIST_INDEX | LIST_VALUE;
    }

    SortedList s;
    s.count = assoc_length(symbol);
    NODE akind{};
    akind.flags = flags;
    s.list = symbol->array_func->op_list(symbol, &akind);
    if (s.list == nullptr) {
        s.count = 0;
        return s;
    }
    bool pairs = (flags & (LIST_INDEX | LIST_VALUE)) == (LIST_INDEX | LIST_VALUE);
    s.width = pairs ? 2 : 1;
    if (cmp == nullptr || (akind.flags & (LIST_ASC | LIST_DESC)) != 0)
        return s;

    if (func != nullptr) {
        UserSortRun run(func, symbol, dest);
        hold_values(s);
        sort_entries(s.list, s.count, s.width, cmp);
        run.finish();
    } else {
        sort_entries(s.list, s.count, s.width, cmp);
    }

    if (sort_ctxt == SORT_FOR_IN && pairs) {
        if (s.held)
            release_values(s);
        for (size_t j = 0; j < s.count; j++)
            s.list[j] = s.list[2 * j];
        s.list = static_cast<NODE **>(
            erealloc(s.list, s.count * sizeof(NODE *), "assoc_list", "list"));
        s.width = 1;
    }
    return s;
}

// ---------------------------------------------------------------------------
// asort and asorti.

[[noreturn]] void asort_fatal(const char *text)
{
    set_loc(__FILE__, __LINE__);
    r_fatal("%s", text);
}

void refuse_symbol_tables(const NODE *array, bool indices)
{
    if (array == symbol_table)
        asort_fatal(indices ? _("`asorti' is not allowed with SYMTAB")
                            : _("`asort' is not allowed with SYMTAB"));
    if (array == func_table)
        asort_fatal(indices ? _("`asorti' is not allowed with FUNCTAB")
                            : _("`asort' is not allowed with FUNCTAB"));
}

// Clears an array whose contents asort replaces, detaching first every
// parameter that refers to one of its sub-arrays.
void clear_for_asort(NODE *array)
{
    adjust_fcall_stack(array, 0);
    assoc_clear(array);
}

// The element stored under the next subscript: an index for asorti; for
// asort a value (its reference taken over when the listing holds one) or a
// deep copy of a sub-array, named by its new subscript and owned by
// `holder`.
NODE *result_element(NODE *const *entry, bool indices, bool held, NODE *subs, NODE *holder)
{
    if (indices) {
        if (held && entry[1]->type == Node_val)
            unref(entry[1]);
        return entry[0];
    }
    unref(entry[0]);
    NODE *v = entry[1];
    if (v->type != Node_var_array)
        return held ? v : dupnode(v);
    subs = force_string(subs);
    NODE *sub = make_array();
    sub->vname = estrdup(subs->stptr, subs->stlen);
    sub->parent = holder;
    return assoc_copy(v, sub);
}

} // namespace

int cmp_strings(const NODE *t1, const NODE *t2)
{
    size_t len1 = t1->stlen;
    size_t len2 = t2->stlen;
    if (len1 == 0)
        return len2 == 0 ? 0 : -1;
    if (len2 == 0)
        return 1;

    size_t n = len1 < len2 ? len1 : len2;
    if (IGNORECASE != 0) {
        int ret = 0;
        if (vorn_mb_cur_max > 1) {
            ret = strncasecmpmbs(t1->stptr, t2->stptr, n);
        } else {
            for (size_t i = 0; i < n && ret == 0; i++) {
                int c1 = static_cast<int8_t>(casetable[static_cast<unsigned char>(t1->stptr[i])]);
                int c2 = static_cast<int8_t>(casetable[static_cast<unsigned char>(t2->stptr[i])]);
                ret = c1 - c2;
            }
        }
        if (ret != 0)
            return ret;
    }
    int ret = memcmp(t1->stptr, t2->stptr, n);
    if (ret != 0 || len1 == len2)
        return ret;
    return len1 < len2 ? -1 : 1;
}

NODE **assoc_list(NODE *symbol, const char *sort_str, int sort_ctxt)
{
    SortedList s = list_sorted(symbol, sort_str, sort_ctxt, nullptr);
    if (s.held)
        release_values(s);
    return s.list;
}

void sort_guard_clear(const NODE *symbol)
{
    for (const ActiveSort &s : active_sorts) {
        if (self_or_ancestor(symbol, s.sorted))
            sort_changed(s.func);
    }
}

void sort_guard_release(const NODE *array)
{
    for (const ActiveSort &s : active_sorts) {
        if (array->parent == s.sorted || self_or_ancestor(array, s.sorted)
            || (s.dest != nullptr && self_or_ancestor(array, s.dest)))
            sort_changed(s.func);
    }
}

NODE *asort_actual(int nargs, int ctxt)
{
    const bool indices = ctxt == SORT_ASORTI;

    std::string order;
    if (nargs == 3) {
        NODE *how = force_string(POP_SCALAR());
        order.assign(how->stptr, how->stlen);
        DEREF(how);
    }
    if (order.empty())
        order = indices ? "@ind_str_asc" : "@val_type_asc";

    NODE *dest = nullptr;
    if (nargs >= 2) {
        dest = POP_PARAM();
        if (dest->type != Node_var_array)
            asort_fatal(indices ? _("asorti: second argument not an array")
                                : _("asort: second argument not an array"));
    }
    NODE *src = POP_PARAM();
    if (src->type != Node_var_array)
        asort_fatal(indices ? _("asorti: first argument not an array")
                            : _("asort: first argument not an array"));
    refuse_symbol_tables(src, indices);
    if (dest != nullptr) {
        refuse_symbol_tables(dest, indices);
        if (dest != src && self_or_ancestor(src, dest))
            asort_fatal(indices ? _("asorti: cannot use a subarray of first arg for second arg")
                                : _("asort: cannot use a subarray of first arg for second arg"));
        if (dest != src && self_or_ancestor(dest, src))
            asort_fatal(indices ? _("asorti: cannot use a subarray of second arg for first arg")
                                : _("asort: cannot use a subarray of second arg for first arg"));
    }

    const bool in_place = dest == nullptr || dest == src;
    SortedList s = list_sorted(src, order.c_str(), ctxt, in_place ? nullptr : dest);
    if (s.list == nullptr) {
        if (!in_place)
            clear_for_asort(dest);
        return make_number(0);
    }

    NODE *result;
    if (in_place) {
        result = make_array();
        result->vname = src->vname;
        result->parent = src->parent;
    } else {
        clear_for_asort(dest);
        result = dest;
    }
    NODE *holder = in_place ? src : dest;

    for (size_t i = 0; i < s.count; i++) {
        NODE *subs = make_number(static_cast<AWKNUM>(i + 1));
        NODE *value = result_element(s.list + i * s.width, indices, s.held, subs, holder);
        NODE **lhs = assoc_lookup(result, subs);
        unref(*lhs);
        *lhs = value;
        if (result->array_func->op_store != nullptr)
            (void) result->array_func->op_store(result, subs);
        unref(subs);
    }
    free(s.list);

    if (in_place) {
        clear_for_asort(src);
        memcpy(static_cast<void *>(src), result, sizeof(NODE));
        freeblock(result, BLOCK_NODE);
    }
    return make_number(static_cast<AWKNUM>(s.count));
}

NODE *do_asort(int nargs)
{
    return asort_actual(nargs, SORT_ASORT);
}

NODE *do_asorti(int nargs)
{
    return asort_actual(nargs, SORT_ASORTI);
}
