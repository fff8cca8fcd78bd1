// array: the array operation table, the empty back-end and what every
// back-end shares.
//
// An array reaches its elements only through its back-end's ARRAY_FUNCS.  A
// new array has the empty back-end; its first subscript chooses a keyed
// back-end from the registry, and emptying it returns it to the empty one.
// Besides the registry this unit owns the message names of arrays, turning
// variables into arrays, SUBSEP joining, and `delete` with the detaching of
// function parameters that refer to arrays about to be freed.
#include "awk.h"

#include "array_internal.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {
// Until the SUBSEP variable is installed its default text stands in, so the
// cache never holds a null pointer.
char default_subsep[] = "\034";
} // namespace

char *SUBSEP = default_subsep;
size_t SUBSEPlen = 1;
NODE *SUBSEP_node = nullptr;

namespace {

constexpr int MAX_ATYPE = 10;

const ARRAY_FUNCS *array_types[MAX_ATYPE];
int num_array_types = 0;

[[noreturn]] void array_in_scalar_context(const NODE *array)
{
    set_loc(__FILE__, __LINE__);
    r_fatal(_("attempt to use array `%s' in a scalar context"), array_vname(array));
}

// The empty back-end's lookup: the first subscript picks the back-end, the
// latest registered asking first and the string back-end taking the rest.
NODE **null_lookup(NODE *symbol, NODE *subs)
{
    const ARRAY_FUNCS *afunc = array_types[0];
    for (int i = num_array_types - 1; i >= 1; i--) {
        if (array_types[i]->op_type_of(symbol, subs) != nullptr) {
            afunc = array_types[i];
            break;
        }
    }
    symbol->array_func = afunc;
    return afunc->op_lookup(symbol, subs);
}

} // namespace

NODE **null_length(NODE *symbol, NODE *)
{
    static NODE *tmp;
    tmp = symbol;
    return &tmp;
}

NODE **null_afunc(NODE *, NODE *)
{
    return nullptr;
}

const ARRAY_FUNCS null_array_func = {
    nullptr, nullptr, null_length, null_lookup, null_afunc, null_afunc,
    null_afunc, null_afunc, null_afunc, null_afunc, nullptr,
};

bool register_array_func(const ARRAY_FUNCS *afunc)
{
    if (afunc == nullptr || num_array_types >= MAX_ATYPE)
        return false;
    if (afunc != &str_array_func && afunc->op_type_of == nullptr)
        return false;
    array_types[num_array_types++] = afunc;
    if (afunc->op_init != nullptr)
        (void) afunc->op_init(nullptr, nullptr);
    return true;
}

void array_init()
{
    // Start-up fills the registry once; a second call (test harnesses
    // starting up again) must not register the back-ends twice.
    if (num_array_types > 0)
        return;
    (void) register_array_func(&str_array_func);
    // Asked from the last registered down: non-negative integers first.
    (void) register_array_func(&int_array_func);
    (void) register_array_func(&cint_array_func);
}

NODE *make_array()
{
    NODE *array = getblock<NODE>(BLOCK_NODE);
    memset(array, 0, sizeof(NODE));
    array->type = Node_var_array;
    array->array_func = &null_array_func;
    return array;
}

void null_array(NODE *symbol)
{
    symbol->type = Node_var_array;
    symbol->array_func = &null_array_func;
    symbol->chains = nullptr;
    symbol->xarray = nullptr;
    symbol->array_size = 0;
    symbol->table_size = 0;
    symbol->array_capacity = 0;
    symbol->flags = 0;
}

void release_element(NODE *value)
{
    if (value->type == Node_var_array) {
        sort_guard_release(value);
        assoc_clear(value);
        free(value->vname);
        freeblock(value, BLOCK_NODE);
    } else if (value->type == Node_val) {
        unref(value);
    }
}

namespace {

// Arrays may nest as deep as a program likes, so a deep copy never
// recurses: while one runs, each sub-array met is made empty under its new
// name at once and its contents are copied afterwards, first met first
// (depth first), from this list.
struct PendingCopy {
    NODE *from;
    NODE *to;
};
std::vector<PendingCopy> *pending_copies = nullptr;

void copy_contents(NODE *symbol, NODE *newsymb)
{
    assoc_clear(newsymb);
    (void) symbol->array_func->op_copy(symbol, newsymb);
    newsymb->array_func = symbol->array_func;
    newsymb->flags = symbol->flags;
}

// The pending copies found since `from`, in the order they are taken from
// the back of the list: the first found on top.
void take_first_found_first(std::vector<PendingCopy> &pending, size_t from)
{
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(from), pending.end());
}

} // namespace

NODE *assoc_copy(NODE *symbol, NODE *newsymb)
{
    if (pending_copies != nullptr) {
        copy_contents(symbol, newsymb);
        return newsymb;
    }
    std::vector<PendingCopy> pending;
    struct Active {
        explicit Active(std::vector<PendingCopy> *list) { pending_copies = list; }
        ~Active() { pending_copies = nullptr; }
        Active(const Active &) = delete;
        Active &operator=(const Active &) = delete;
    } active(&pending);

    copy_contents(symbol, newsymb);
    take_first_found_first(pending, 0);
    while (!pending.empty()) {
        PendingCopy next = pending.back();
        pending.pop_back();
        size_t found = pending.size();
        copy_contents(next.from, next.to);
        take_first_found_first(pending, found);
    }
    return newsymb;
}

// ---------------------------------------------------------------------------
// What the keyed back-ends share (array_internal.h).

namespace {
// Chain-head counts of the hash back-ends, smallest first; a table never
// grows past the last.
constexpr size_t chain_sizes[] = {
    13, 127, 1021, 8191, 16381, 32749, 65497, 131101, 262147, 524309, 1048583,
    2097169, 4194319, 8388617, 16777259, 33554467, 67108879, 134217757,
    268435459, 536870923, 1073741827,
};
} // namespace

size_t next_chain_size(size_t current)
{
    for (size_t size : chain_sizes) {
        if (size > current)
            return size;
    }
    return 0;
}

void ListWalk::add_value(NODE *val)
{
    if (val->type == Node_val) {
        if ((kind & LIST_VALUE_NUM) != 0)
            (void) force_number(val);
        else if ((kind & LIST_VALUE_STR) != 0)
            (void) force_string(val);
    }
    list[k++] = val;
}

ListWalk plan_list(const NODE *symbol, uint32_t kind)
{
    ListWalk w;
    w.kind = kind;
    w.with_value = (kind & LIST_VALUE) != 0;
    w.with_index = (kind & LIST_INDEX) != 0 || !w.with_value;
    w.elem_size = (w.with_index && w.with_value) ? 2 : 1;
    w.num_elems = symbol->table_size;
    if ((kind & (LIST_INDEX | LIST_VALUE | LIST_FIRST)) == (LIST_INDEX | LIST_FIRST))
        w.num_elems = 1;
    w.list_size = w.elem_size * w.num_elems;
    return w;
}

void allocate_list(ListWalk &w, const char *caller)
{
    w.list = static_cast<NODE **>(emalloc(w.list_size * sizeof(NODE *), caller, "list"));
}

bool list_xarray_first(NODE *xn, NODE *t, ListWalk &w, const char *caller)
{
    w.list = xn->array_func->op_list(xn, t);
    if (w.num_elems == 1 || w.num_elems == xn->table_size)
        return true;
    w.list = static_cast<NODE **>(erealloc(w.list, w.list_size * sizeof(NODE *), caller, "list"));
    w.k = w.elem_size * xn->table_size;
    return false;
}

NODE *copy_element(NODE *r, NODE *newsymb)
{
    if (r->type != Node_var_array)
        return dupnode(r);
    NODE *sub = make_array();
    sub->vname = estrdup(r->vname, strlen(r->vname));
    sub->parent = newsymb;
    if (pending_copies == nullptr)
        return assoc_copy(r, sub);
    pending_copies->push_back({r, sub});
    return sub;
}

NODE *make_xarray(NODE *symbol)
{
    NODE *xn = make_array();
    xn->vname = symbol->vname;
    xn->flags |= XARRAY;
    return xn;
}

NODE **xarray_exists(const NODE *symbol, NODE *subs)
{
    NODE *xn = symbol->xarray;
    return xn != nullptr ? xn->array_func->op_exists(xn, subs) : nullptr;
}

namespace {

// One step of clearing the array of frame `f` with its own back-end.  An
// array with no elements (the empty back-end) has nothing to release.
NODE *clear_step(ClearFrame &f, std::vector<TreePos> &path)
{
    const ARRAY_FUNCS *afunc = f.array->array_func;
    if (afunc == &str_array_func)
        return str_clear_step(f);
    if (afunc == &int_array_func)
        return int_clear_step(f);
    if (afunc == &cint_array_func)
        return cint_clear_step(f, path);
    (void) afunc->op_clear(f.array, nullptr);
    return nullptr;
}

// What is left of a cleared inner array once it is empty: the auxiliary
// array's cell, or a sub-array's name and cell.
void free_cleared(NODE *array, NODE *holder)
{
    if (holder->xarray == array) {
        freeblock(array, BLOCK_NODE);
        holder->xarray = nullptr;
        return;
    }
    free(array->vname);
    freeblock(array, BLOCK_NODE);
}

} // namespace

void clear_array(NODE *symbol)
{
    ClearFrame top(symbol);
    std::vector<ClearFrame> inner;   // the arrays inside `symbol` being cleared
    std::vector<TreePos> path;
    for (;;) {
        ClearFrame &f = inner.empty() ? top : inner.back();
        if (NODE *next = clear_step(f, path); next != nullptr) {
            if (next != f.array->xarray)
                sort_guard_release(next);
            inner.emplace_back(next, path.size());
            continue;
        }
        if (inner.empty())
            return;
        NODE *done = f.array;
        inner.pop_back();
        free_cleared(done, inner.empty() ? top.array : inner.back().array);
    }
}

void copy_xarray(const NODE *symbol, NODE *newsymb)
{
    NODE *xn = symbol->xarray;
    if (xn == nullptr) {
        newsymb->xarray = nullptr;
        return;
    }
    NODE *newxn = make_array();
    newxn->vname = newsymb->vname;
    (void) xn->array_func->op_copy(xn, newxn);
    newxn->array_func = xn->array_func;
    newxn->flags = xn->flags;
    adopt_subarrays(newxn, newsymb);
    newsymb->xarray = newxn;
}

bool remove_from_xarray(NODE *symbol, NODE *subs)
{
    NODE *xn = symbol->xarray;
    if (xn == nullptr || xn->array_func->op_remove(xn, subs) == nullptr)
        return false;
    if (xn->table_size == 0) {
        freeblock(xn, BLOCK_NODE);
        symbol->xarray = nullptr;
    }
    return true;
}

namespace {
// The array's own keys are all gone while the auxiliary array still holds
// elements: the array cell becomes the auxiliary array, keeping its own
// place (its parent, its XARRAY bit) so that references to it stay valid.
void take_over_xarray(NODE *symbol)
{
    NODE *xn = symbol->xarray;
    uint32_t own_xarray_bit = symbol->flags & XARRAY;
    xn->flags &= ~XARRAY;
    xn->parent = symbol->parent;
    free(symbol->chains);        // also `nodes`: the two share one slot
    memcpy(static_cast<void *>(symbol), xn, sizeof(NODE));
    symbol->flags |= own_xarray_bit;
    freeblock(xn, BLOCK_NODE);
}
} // namespace

void count_own_removal(NODE *symbol)
{
    symbol->table_size--;
    if (symbol->xarray != nullptr) {
        if (symbol->table_size == symbol->xarray->table_size)
            take_over_xarray(symbol);
        return;
    }
    if (symbol->table_size == 0) {
        // `chains` and `nodes` are one slot: this frees either back-end's
        // vector.
        free(symbol->chains);
        null_array(symbol);
    }
}

namespace {
// The message-name buffer of make_aname, grown as needed.
struct NameBuffer {
    char *text = nullptr;
    size_t len = 0;
    size_t capacity = 0;

    void reserve(size_t needed)
    {
        if (needed <= capacity)
            return;
        capacity = needed + 64;
        text = static_cast<char *>(erealloc(text, capacity, "make_aname", "aname"));
    }
};
NameBuffer aname;

} // namespace

// Built from the innermost level outwards, so that no depth of nesting
// costs more than the text itself.
const char *make_aname(const NODE *symbol)
{
    size_t len = 0;
    const NODE *s = symbol;
    for (; s->parent != nullptr; s = s->parent)
        len += strlen(s->vname) + 4;  // ["..."]
    const size_t top_len = strlen(s->vname);
    len += top_len;

    aname.reserve(len + 1);
    aname.len = len;
    char *end = aname.text + len;
    *end = '\0';
    for (s = symbol; s->parent != nullptr; s = s->parent) {
        size_t slen = strlen(s->vname);
        end -= slen + 4;
        end[0] = '[';
        end[1] = '"';
        memcpy(end + 2, s->vname, slen);
        end[slen + 2] = '"';
        end[slen + 3] = ']';
    }
    memcpy(aname.text, s->vname, top_len);
    return aname.text;
}

const char *array_vname(const NODE *symbol)
{
    if (symbol->type != Node_array_ref || symbol->ref_target->type != Node_var_array) {
        if (symbol->type != Node_var_array || symbol->parent == nullptr)
            return symbol->vname;
        return make_aname(symbol);
    }

    // A parameter bound by reference: "p (from q, from arr)".
    static char *message = nullptr;
    const char *from = _("from %s");
    size_t len = 2;
    size_t nrefs = 0;
    const NODE *s = symbol;
    for (; s->type == Node_array_ref; s = s->ref_prev) {
        len += strlen(s->vname);
        nrefs++;
    }
    len += strlen(s->vname) + nrefs * strlen(from);

    free(message);
    message = static_cast<char *>(emalloc(len, "array_vname", "message"));
    char *p = message;
    s = symbol;
    p += sprintf(p, "%s (", s->vname);
    for (size_t i = 1; i < nrefs; i++) {
        s = s->ref_prev;
        p += sprintf(p, from, s->vname);
        p += sprintf(p, ", ");
    }
    s = s->ref_prev;
    p += sprintf(p, from, s->vname);
    sprintf(p, ")");
    return message;
}

NODE *force_array(NODE *symbol, bool canfatal)
{
    NODE *save_symbol = symbol;
    bool isparam = false;

    if (symbol->type == Node_param_list) {
        save_symbol = symbol = frame_ptr->stack[symbol->param_index];
        isparam = true;
        if (symbol->type == Node_array_ref)
            symbol = symbol->ref_target;
    }

    switch (symbol->type) {
    case Node_var_new:
        null_array(symbol);
        symbol->parent = nullptr;
        return symbol;
    case Node_var_array:
        return symbol;
    default:
        break;
    }
    if (!canfatal)
        return symbol;
    set_loc(__FILE__, __LINE__);
    if (symbol->type == Node_val)
        r_fatal(_("attempt to use a scalar value as array"));
    if (isparam)
        r_fatal(_("attempt to use scalar parameter `%s' as an array"), save_symbol->vname);
    r_fatal(_("attempt to use scalar `%s' as an array"), save_symbol->vname);
}

NODE *POP_ARRAY()
{
    NODE *t = POP();
    return t->type == Node_var_array ? t : force_array(t, true);
}

NODE *POP_PARAM()
{
    NODE *t = POP();
    return t->type == Node_var_array ? t : force_array(t, false);
}

NODE *POP_SCALAR()
{
    NODE *t = POP();
    if (t->type == Node_var_array)
        array_in_scalar_context(t);
    return t;
}

NODE *TOP_SCALAR()
{
    NODE *t = TOP();
    if (t->type == Node_var_array)
        array_in_scalar_context(t);
    return t;
}

namespace {
// The cached SUBSEP text, kept from one assignment to the next.
char *subsep_copy = nullptr;
size_t subsep_room = 0;
} // namespace

void set_SUBSEP()
{
    NODE *value = force_string(SUBSEP_node->var_value);
    SUBSEP_node->var_value = value;
    // The cache is a copy: the value may be a number shared with other
    // variables, whose text is made again (under another CONVFMT, or by
    // print with OFMT) while SUBSEP still holds it.
    if (value->stlen + 1 > subsep_room) {
        subsep_room = value->stlen + 1;
        subsep_copy = static_cast<char *>(erealloc(subsep_copy, subsep_room, "set_SUBSEP", "SUBSEP"));
    }
    memcpy(subsep_copy, value->stptr, value->stlen);
    subsep_copy[value->stlen] = '\0';
    SUBSEP = subsep_copy;
    SUBSEPlen = value->stlen;
}

namespace {

// Operands up to this many get their integer texts without a cached copy.
constexpr int concat_pieces_max = 8;

// Copies `len` bytes; the operands of most concatenations are a few bytes
// long, which is copied here without calling memcpy.  Every load and store
// stays within the `len` bytes.
inline void copy_text(char *dest, const char *src, size_t len)
{
    if (len < 4) {
        // One byte (a digit, a separator) is the commonest of all.
        if (len > 0) {
            dest[0] = src[0];
            if (len > 1) {
                dest[1] = src[1];
                dest[len - 1] = src[len - 1];
            }
        }
    } else if (len < 8) {
        uint32_t head, tail;
        memcpy(&head, src, 4);
        memcpy(&tail, src + len - 4, 4);
        memcpy(dest, &head, 4);
        memcpy(dest + len - 4, &tail, 4);
    } else if (len <= 16) {
        uint64_t head, tail;
        memcpy(&head, src, 8);
        memcpy(&tail, src + len - 8, 8);
        memcpy(dest, &head, 8);
        memcpy(dest + len - 8, &tail, 8);
    } else {
        memcpy(dest, src, len);
    }
}

// The last result, kept with a reference of its own.  A result is mostly
// used once and let go at once (a file name, an argument, a subscript); when
// the kept reference is the only one left, no one can see the cell any
// more, and the next result takes over its cell and buffer instead of
// allocating and later freeing both.  A result someone still holds (a
// variable, an element, the stack) is never touched.
struct KeptResult {
    NODE *cell = nullptr;
    char *text = nullptr;       // the buffer it was made with
    size_t room = 0;            // that buffer's size
};
KeptResult kept;

// Only small buffers are kept: a big result costs its copying far more than
// its allocation, and its memory should go back when it is let go.
constexpr size_t kept_room_max = 1024;

// The room allocated for a result that needs `need` bytes: what the C
// library's allocator gives anyway for that request (its blocks grow by 16
// bytes from 24 usable ones), so that the next results of a slightly
// different length fit at no cost in memory.
size_t result_room(size_t need)
{
    constexpr size_t smallest = 24;
    constexpr size_t step = 16;
    if (need <= smallest)
        return smallest;
    if (need > kept_room_max)
        return need;
    return smallest + ((need - smallest + step - 1) & ~(step - 1));
}

// The kept cell, made an empty string again, when no one else holds it and
// its buffer has `need` bytes; a new reference for the caller.
inline NODE *reuse_kept(size_t need)
{
    NODE *r = kept.cell;
    if (r == nullptr || r->refcnt != 1 || need > kept.room || r->stptr != kept.text)
        return nullptr;
    if ((r->flags & (MALLOC | STRCUR | WSTRCUR)) != (MALLOC | STRCUR)) {
        if ((r->flags & (MALLOC | STRCUR)) != (MALLOC | STRCUR))
            return nullptr;
        // A holder used it in characters.
        (void) r_free_wstr(r);
    }
    // Its holders may have used it as a number.
    r->flags = MALLOC | STRING | STRCUR;
    r->numval = 0;
    r->stfmt = -1;
    r->refcnt = 2;
    return r;
}

// A new result of `len` bytes in a buffer of its own, of `room` bytes, which
// becomes the kept result when it is small.
[[gnu::noinline]] NODE *new_result(char *text, size_t len, size_t room)
{
    NODE *r = make_str_node(text, len, ALREADY_MALLOCED);
    if (room <= kept_room_max) {
        unref(kept.cell);
        r->refcnt++;
        kept = { r, text, room };
    }
    return r;
}

// Where a result of `len` bytes is written: the kept cell when it is free,
// else a new buffer.  Made while the operands still hold their references,
// so the kept cell is never one of them.
class ResultText {
public:
    explicit ResultText(size_t len) : cell_(reuse_kept(len + 2))
    {
        if (cell_ != nullptr) [[likely]] {
            text_ = cell_->stptr;
        } else {
            room_ = result_room(len + 2);
            text_ = static_cast<char *>(emalloc(room_, "concat_exp", "str"));
        }
    }

    char *text() const { return text_; }

    // The result cell, once its `len` bytes are written.
    NODE *finish(size_t len)
    {
        text_[len] = '\0';
        if (cell_ != nullptr) [[likely]] {
            cell_->stlen = len;
            return cell_;
        }
        return new_result(text_, len, room_);
    }

private:
    NODE *cell_;
    char *text_ = nullptr;
    size_t room_ = 0;
};

// The text of an operand as value_text gives it; a one-digit integer, as
// counters and remainders mostly are, comes without a call.
inline ValueText operand_text(NODE *n, char (&buf)[INTEGER_TEXT_MAX])
{
    if (has_current_text(n))
        return { n->stptr, n->stlen };
    if ((n->flags & (STRCUR | NUMCUR)) == NUMCUR) {
        const AWKNUM x = n->numval;
        if (x >= 0 && x < 10) {
            const auto v = static_cast<unsigned>(x);
            if (static_cast<AWKNUM>(v) == x)
                return { values[v], 1 };
        }
    }
    return make_value_text(n, buf);
}

// DEREF of an operand; the cell of a plain number, which owns no text, is
// freed here.
inline void release_operand(NODE *n)
{
    if (--n->refcnt != 0)
        return;
    if (n->flags == (MALLOC | NUMCUR | NUMBER))
        freeblock(n, BLOCK_NODE);
    else
        r_unref(n);
}

// Pops the top of the stack, which must be a scalar; `pending` (when not
// null) is released before an array is reported.
inline NODE *pop_operand(NODE *pending)
{
    NODE *r = TOP();
    if (r->type == Node_var_array) [[unlikely]] {
        DEREF(pending);
        array_in_scalar_context(r);
    }
    return POP();
}

// The commonest concatenation, of two values, without the general loop;
// `sep` (`seplen` bytes) goes between them when `Joined`.
template <bool Joined>
NODE *concat_two(const char *sep, size_t seplen)
{
    NODE *right = pop_operand(nullptr);
    NODE *left = pop_operand(right);
    char left_digits[INTEGER_TEXT_MAX];
    char right_digits[INTEGER_TEXT_MAX];
    const ValueText l = operand_text(left, left_digits);
    const ValueText r = operand_text(right, right_digits);
    if constexpr (!Joined)
        seplen = 0;
    const size_t len = l.len + seplen + r.len;

    ResultText result(len);
    char *s = result.text();
    copy_text(s, l.text, l.len);
    s += l.len;
    if constexpr (Joined) {
        copy_text(s, sep, seplen);
        s += seplen;
    }
    copy_text(s, r.text, r.len);
    release_operand(left);
    release_operand(right);
    return result.finish(len);
}

// Three values or more.
NODE *concat_many(int nargs, const char *subsep, size_t subseplen)
{
    // The last expression lands in slot 1, the first in slot nargs.
    ValueText pieces[concat_pieces_max + 1];
    char integer_texts[concat_pieces_max + 1][INTEGER_TEXT_MAX];
    size_t len = 0;
    for (int i = 1; i <= nargs; i++) {
        NODE *r = TOP();
        if (r->type == Node_var_array) {
            while (--i > 0)
                DEREF(args_array[i]);
            array_in_scalar_context(r);
        }
        r = POP();
        args_array[i] = r;
        if (i <= concat_pieces_max) {
            pieces[i] = operand_text(r, integer_texts[i]);
            len += pieces[i].len;
        } else {
            args_array[i] = r = force_string(r);
            len += r->stlen;
        }
    }
    len += (nargs - 1) * subseplen;

    ResultText result(len);
    char *s = result.text();
    for (int i = nargs; i > 0; i--) {
        if (i < nargs) {
            copy_text(s, subsep, subseplen);
            s += subseplen;
        }
        NODE *r = args_array[i];
        const ValueText piece = i <= concat_pieces_max ? pieces[i] : ValueText{ r->stptr, r->stlen };
        copy_text(s, piece.text, piece.len);
        s += piece.len;
        release_operand(r);
    }
    return result.finish(len);
}

// The text of a value when it is at hand without a conversion: its current
// text, or the one character of a one-digit whole number.
inline bool ready_text(const NODE *n, ValueText &t)
{
    if (n->type != Node_val)
        return false;
    if (has_current_text(n)) {
        t = { n->stptr, n->stlen };
        return true;
    }
    if ((n->flags & (STRCUR | NUMCUR)) != NUMCUR)
        return false;
    const AWKNUM x = n->numval;
    if (!(x >= 0 && x < 10))
        return false;
    const auto v = static_cast<unsigned>(x);
    if (static_cast<AWKNUM>(v) != x)
        return false;
    t = { values[v], 1 };
    return true;
}

// Operands up to this long are copied by the quick concatenation.
constexpr size_t quick_operand_max = 16;

// The kept cell when it is free and has room for `len` bytes and the NUL;
// null, with nothing changed, otherwise.
inline NODE *free_kept_cell(size_t len)
{
    NODE *cell = kept.cell;
    if (cell == nullptr || cell->refcnt != 1 || len + 2 > kept.room || cell->stptr != kept.text
        || (cell->flags & (MALLOC | STRCUR | WSTRCUR)) != (MALLOC | STRCUR))
        return nullptr;
    return cell;
}

// The free kept cell `cell` holding the texts `l` and `r` one after the
// other: the result, with a reference for the caller.
inline NODE *join_in_kept(NODE *cell, ValueText l, ValueText r)
{
    cell->flags = MALLOC | STRING | STRCUR;
    cell->numval = 0;
    cell->stfmt = -1;
    cell->refcnt = 2;
    char *s = cell->stptr;
    copy_text(s, l.text, l.len);
    copy_text(s + l.len, r.text, r.len);
    s[l.len + r.len] = '\0';
    cell->stlen = l.len + r.len;
    return cell;
}

// The commonest concatenation of all: two values whose texts are at hand,
// short, with nothing between them, written to the kept cell when it is
// free (a name made of a word and a number, a key, a line built a piece at
// a time).  Null, with nothing changed, for anything else.
inline NODE *quick_concat()
{
    NODE *right = stack_ptr[0];
    NODE *left = stack_ptr[-1];
    ValueText l;
    ValueText r;
    if (!ready_text(left, l) || !ready_text(right, r) || l.len > quick_operand_max || r.len > quick_operand_max)
        return nullptr;
    NODE *cell = free_kept_cell(l.len + r.len);
    if (cell == nullptr)
        return nullptr;
    stack_ptr -= 2;
    (void) join_in_kept(cell, l, r);
    release_operand(left);
    release_operand(right);
    return cell;
}

// join_texts when the texts are long or the kept cell is taken.
[[gnu::noinline]] NODE *join_texts_slowly(ValueText l, ValueText r)
{
    const size_t total = l.len + r.len;
    ResultText result(total);
    char *s = result.text();
    copy_text(s, l.text, l.len);
    copy_text(s + l.len, r.text, r.len);
    return result.finish(total);
}

[[gnu::noinline]] NODE *concat_values(int nargs, bool do_subsep)
{
    if (nargs == 2) {
        if (!do_subsep)
            return concat_two<false>(nullptr, 0);
        return concat_two<true>(SUBSEP, SUBSEPlen);
    }
    if (nargs == 1)
        return force_string(POP_SCALAR());
    if (!do_subsep)
        return concat_many(nargs, "", 0);
    return concat_many(nargs, SUBSEP, SUBSEPlen);
}

} // namespace

NODE *join_texts(ValueText l, ValueText r)
{
    if (l.len <= quick_operand_max && r.len <= quick_operand_max) [[likely]] {
        if (NODE *cell = free_kept_cell(l.len + r.len))
            return join_in_kept(cell, l, r);
    }
    return join_texts_slowly(l, r);
}

void concat_text(const char *text, size_t len)
{
    NODE *left = TOP();
    if (left->type == Node_var_array)
        array_in_scalar_context(left);
    char digits[INTEGER_TEXT_MAX];
    NODE *joined = join_texts(operand_text(left, digits), ValueText{ text, len });
    release_operand(left);
    *stack_ptr = joined;
}

NODE *concat_exp(int nargs, bool do_subsep)
{
    if (nargs == 2 && !do_subsep) [[likely]] {
        if (NODE *r = quick_concat())
            return r;
    }
    return concat_values(nargs, do_subsep);
}

namespace {

// The subscripts of `delete` lie on the stack, the first one deepest;
// subscript i (from 1) is this many entries below the top.
NODE *delete_subscript(int nsubs, int i)
{
    return stack_ptr[-(nsubs - i)];
}

// Releases subscripts i .. nsubs once each, as `delete` does on every path.
void release_subscripts(int nsubs, int i)
{
    for (; i <= nsubs; i++) {
        NODE *s = delete_subscript(nsubs, i);
        if (s->type == Node_val) {
            (void) force_string(s);
            DEREF(s);
        }
    }
}

} // namespace

void do_delete(NODE *symbol, int nsubs)
{
    if (nsubs == 0) {
        adjust_fcall_stack(symbol, 0);
        assoc_clear(symbol);
        return;
    }

    NODE *subs = nullptr;
    NODE *val = nullptr;
    for (int i = 1; i <= nsubs; i++) {
        subs = delete_subscript(nsubs, i);
        if (subs->type != Node_val) {
            release_subscripts(nsubs, i);
            array_in_scalar_context(subs);
        }
        val = in_array(symbol, subs);
        if (val == nullptr) {
            if (do_lint()) {
                subs = force_string(subs);
                lintfunc(_("delete: index `%s' not in array `%s'"), subs->stptr,
                         array_vname(symbol));
            }
            release_subscripts(nsubs, i);
            return;
        }
        if (i == nsubs)
            break;
        if (val->type != Node_var_array) {
            // The message needs the subscript's text after it is released.
            subs = force_string(subs);
            std::string text(subs->stptr, subs->stlen);
            release_subscripts(nsubs, i);
            set_loc(__FILE__, __LINE__);
            r_fatal(_("attempt to use scalar `%s[\"%.*s\"]' as an array"), symbol->vname,
                    static_cast<int>(text.size()), text.data());
        }
        symbol = val;
        DEREF(subs);
    }

    if (val->type == Node_var_array)
        adjust_fcall_stack(val, nsubs);
    release_element(val);
    (void) assoc_remove(symbol, subs);
    DEREF(subs);
}

void do_delete_loop(NODE *symbol, NODE **lhs)
{
    if (assoc_empty(symbol))
        return;
    NODE akind{};
    akind.flags = LIST_INDEX | LIST_FIRST;
    NODE **list = symbol->array_func->op_list(symbol, &akind);
    unref(*lhs);
    *lhs = list[0];
    free(list);

    adjust_fcall_stack(symbol, 0);
    assoc_clear(symbol);
}

namespace {

// An array about to be cleared (`nsubs` 0) or deleted as the element named
// by the last of `nsubs` subscripts, and which arrays that frees.
class DoomedArray {
public:
    DoomedArray(const NODE *symbol, int nsubs) : symbol_(symbol), nsubs_(nsubs) {}

    // Whether array `target` goes: the doomed array itself when it is a
    // sub-array deleted as an element, or any array below it.
    bool frees(const NODE *target)
    {
        if (target == symbol_)
            return symbol_->parent != nullptr && nsubs_ > 0;
        return lies_below(target);
    }

private:
    // Whether the doomed array is among the ancestors of `n`.  The
    // parameters of nested calls mostly refer to arrays nested in one
    // another, and the frames come oldest first: the array met last is then
    // the parent of the next one.  The answers for longer climbs are kept,
    // so that a deep chain is climbed once, not once for each parameter.
    bool lies_below(const NODE *n)
    {
        path_.clear();
        bool below = false;
        for (const NODE *p = n; p != nullptr; p = p->parent) {
            if (p == symbol_) {
                below = true;
                break;
            }
            if (p == last_) {
                below = last_below_;
                break;
            }
            if (const auto known = known_.find(p); known != known_.end()) {
                below = known->second;
                break;
            }
            path_.push_back(p);
        }
        if (path_.size() > 1) {
            for (const NODE *p : path_)
                known_.emplace(p, below);
        }
        last_ = n;
        last_below_ = below;
        return below;
    }

    const NODE *symbol_;
    int nsubs_;
    const NODE *last_ = nullptr;
    bool last_below_ = false;
    std::unordered_map<const NODE *, bool> known_;
    std::vector<const NODE *> path_;
};

void detach_frame_params(NODE *frame, void *data)
{
    const NODE *func = frame->frame_func;
    if (func == nullptr)
        return;
    auto &doomed = *static_cast<DoomedArray *>(data);
    for (long i = 0; i < func->param_cnt; i++) {
        NODE *r = frame->stack[i];
        if (refers_to_subarray(r) && doomed.frees(r->ref_target)) {
            null_array(r);
            r->parent = nullptr;
        }
    }
}

} // namespace

// A parameter must never refer to a sub-array that is about to be freed.
// Every running call that bound one is visited, not only the innermost: an
// outer caller may hold a reference to the same sub-array.  Only those
// calls are: no other parameter can refer to a sub-array.
void adjust_fcall_stack(NODE *symbol, int nsubs)
{
    DoomedArray doomed{symbol, nsubs};
    for_each_subarray_param_frame(detach_frame_params, &doomed);
}
