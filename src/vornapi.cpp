// vornapi: the interface record handed to extension libraries.
//
// Every entry point takes the extension identifier first and ignores it.
// Cookies are vorn's own cells; a refused call returns false and changes
// nothing.  A string an extension hands over was malloc'ed with one spare
// byte and becomes vorn's; a string handed to an extension points into
// vorn's cell.
#include "awk.h"

#include <cstddef>

// The records are a binary interface: these layouts must never change.
static_assert(sizeof(api_value) == 24 && offsetof(api_value, u) == 8);
// The union starts right after the type tag and its padding, so each member checked here begins at
// byte 8. The string member is the widest: a pointer at 8 and a length at 16 give the total of 24.
static_assert(offsetof(api_value, u.string_value.str) == 8
              && offsetof(api_value, u.string_value.len) == 16
              && offsetof(api_value, u.number_value) == 8
              && offsetof(api_value, u.array_cookie) == 8);
static_assert(sizeof(api_ext_func) == 24 && offsetof(api_ext_func, function) == 8
              && offsetof(api_ext_func, num_expected_args) == 16);
static_assert(sizeof(api_element) == 64 && offsetof(api_element, element_flags) == 8
              && offsetof(api_element, index) == 16 && offsetof(api_element, value) == 40);
// The elements follow the header in the same block, so `api_flatten_array` sizes its allocation
// from the offset 24 plus 64 bytes per element.
static_assert(offsetof(api_flat_array, pair_list) == 8 && offsetof(api_flat_array, count) == 16
              && offsetof(api_flat_array, elements) == 24);
// The buffer ends with the platform's own `struct stat`, which is why the total is given relative
// to its size and not as a fixed number.
static_assert(offsetof(api_input_buf, fd) == 8 && offsetof(api_input_buf, opaque) == 16
              && offsetof(api_input_buf, get_record) == 24
              && offsetof(api_input_buf, read_func) == 32
              && offsetof(api_input_buf, close_func) == 40
              && offsetof(api_input_buf, stat_buf) == 48
              && sizeof(api_input_buf) == 48 + sizeof(struct stat));
static_assert(sizeof(api_output_buf) == 72 && offsetof(api_output_buf, mode) == 8
              && offsetof(api_output_buf, fp) == 16 && offsetof(api_output_buf, redirected) == 24
              && offsetof(api_output_buf, opaque) == 32
              && offsetof(api_output_buf, write_func) == 40
              && offsetof(api_output_buf, flush_func) == 48
              && offsetof(api_output_buf, error_func) == 56
              && offsetof(api_output_buf, close_func) == 64);
static_assert(sizeof(api_input_parser) == 32 && offsetof(api_input_parser, can_take_file) == 8
              && offsetof(api_input_parser, take_control_of) == 16
              && offsetof(api_input_parser, next) == 24);
static_assert(sizeof(api_output_wrapper) == 32
              && offsetof(api_output_wrapper, take_control_of) == 16
              && offsetof(api_output_wrapper, next) == 24);
static_assert(sizeof(api_two_way_processor) == 32
              && offsetof(api_two_way_processor, can_take_two_way) == 8
              && offsetof(api_two_way_processor, take_control_of) == 16
              && offsetof(api_two_way_processor, next) == 24);
// Two version ints and six option flags fill the first 32 bytes. The 28 entry points follow at 8
// bytes each, and 32 + 28 * 8 = 256. A new entry point between existing ones would shift those
// after it and trip these checks.
static_assert(sizeof(api_record) == 256 && offsetof(api_record, option_flags) == 8
              && offsetof(api_record, api_add_ext_func) == 32
              && offsetof(api_record, api_fatal) == 32 + 6 * 8
              && offsetof(api_record, api_get_argument) == 32 + 12 * 8
              && offsetof(api_record, api_create_value) == 32 + 18 * 8
              && offsetof(api_record, api_release_flattened_array) == 32 + 27 * 8);
// An input parser receives the input buffer itself.
static_assert(offsetof(IOBUF, name) == offsetof(api_input_buf, name)
              && offsetof(IOBUF, fd) == offsetof(api_input_buf, fd)
              && offsetof(IOBUF, opaque) == offsetof(api_input_buf, opaque)
              && offsetof(IOBUF, get_record) == offsetof(api_input_buf, get_record)
              && offsetof(IOBUF, read_func) == offsetof(api_input_buf, read_func)
              && offsetof(IOBUF, close_func) == offsetof(api_input_buf, close_func)
              && offsetof(IOBUF, stat_buf) == offsetof(api_input_buf, stat_buf));

namespace {

// Exit handlers and version texts, newest first.
struct api_exit_handler {
    api_exit_handler *next;
    void (*handler)(void *arg, int exit_status);
    // Handed back to the handler unchanged; it is neither read nor freed here.
    void *arg;
};
struct api_version_info {
    // The extension's own pointer, not a copy, so the text must stay valid until
    // `print_ext_versions` has run.
    const char *version_text;
    api_version_info *next;
};
static_assert(sizeof(api_exit_handler) == 24 && sizeof(api_version_info) == 16);

// `api_awk_atexit` pushes at the head and `run_ext_exit_handlers` pops from it, so the handler
// registered last runs first.
api_exit_handler *list_head = nullptr;
api_version_info *vi_head = nullptr;

// ---------------------------------------------------------------------------
// Conversions.

// A value cell as the wanted type; val_type is set even when it fails.
bool value_to_awk_value(NODE *node, api_value *val, API_VALUE_TYPE wanted)
{
    switch (wanted) {
    case API_NUMBER:
        val->val_type = API_NUMBER;
        node = force_number(node);
        // The flag, not the numeric value, tells whether the conversion produced a number; a plain
        // 0 is a valid result.
        if ((node->flags & NUMCUR) == 0)
            return false;
        val->u.number_value = node->numval;
        return true;
    case API_STRING:
        // The text is lent, not copied. It stays usable only as long as the cell keeps this string
        // form, and the extension must not free it.
        node = force_string(node);
        val->val_type = API_STRING;
        val->u.string_value.str = node->stptr;
        val->u.string_value.len = node->stlen;
        return true;
    case API_UNDEFINED:
    case API_SCALAR:
        // NUMBER is tested before STRING, so a number whose string form was also made is still
        // reported as a number.
        if ((node->flags & NUMBER) != 0) {
            val->val_type = API_NUMBER;
            val->u.number_value = node->numval;
        } else if ((node->flags & STRING) != 0) {
            val->val_type = API_STRING;
            val->u.string_value.str = node->stptr;
            val->u.string_value.len = node->stlen;
        } else {
            val->val_type = API_UNDEFINED;
            return false;
        }
        // A value is no scalar cookie.
        return wanted == API_UNDEFINED;
    default:
        return false;
    }
}

// Fills `val` from a cell according to the cell's own type, looking through a variable to its
// value. False means that the wanted type cannot be had; null pointers end the run instead, so
// entry points test theirs before calling.
bool node_to_awk_value(NODE *node, api_value *val, API_VALUE_TYPE wanted)
{
    if (node == nullptr)
        r_fatal(_("node_to_awk_value: received null node"));
    if (val == nullptr)
        r_fatal(_("node_to_awk_value: received null val"));

    switch (node->type) {
    case Node_var_new:
        val->val_type = API_UNDEFINED;
        return wanted == API_UNDEFINED;
    case Node_var:
        // The cookie is the variable's cell itself, not its value. That lets
        // `api_sym_lookup_scalar` and `api_sym_update_scalar` reach the variable later without
        // looking up its name, and see whatever value it holds by then.
        if (wanted == API_SCALAR) {
            val->val_type = API_SCALAR;
            val->u.scalar_cookie = node;
            return true;
        }
        return value_to_awk_value(node->var_value, val, wanted);
    case Node_val:
        return value_to_awk_value(node, val, wanted);
    case Node_var_array:
        // The type is stored before the test, so a caller that wanted a scalar is refused but can
        // still read that it met an array.
        val->val_type = API_ARRAY;
        if (wanted != API_ARRAY && wanted != API_UNDEFINED)
            return false;
        val->u.array_cookie = node;
        return true;
    default:
        val->val_type = API_UNDEFINED;
        return false;
    }
}

// A string from an extension: the malloc'ed text becomes the cell's.
NODE *adopt_string(char *text, size_t len)
{
    // A null text gives an empty string, whatever `len` says.
    if (text == nullptr)
        return make_string("", 0);
    return make_str_node(text, len, ALREADY_MALLOCED);
}

// Turns a cookie into an array cell, or null when it is null or the cell is of another type. The
// array entry points treat that null as a refusal.
NODE *array_of(void *cookie)
{
    auto *a = static_cast<NODE *>(cookie);
    return a != nullptr && a->type == Node_var_array ? a : nullptr;
}

// An extension may store any int as a value's type: it is read as an int,
// never as the enumeration, until it is known to be one of its values.
int type_code(const api_value *v)
{
    int code;
    memcpy(&code, &v->val_type, sizeof code);
    return code;
}

// Relies on the enumeration running without gaps from API_UNDEFINED to API_VALUE_COOKIE; a new
// type must lie between those two to be accepted. Entry points call this before they compare or
// switch on `val_type`.
bool valid_value_type(const api_value *v)
{
    const int code = type_code(v);
    return code >= API_UNDEFINED && code <= API_VALUE_COOKIE;
}

// An array is refused as a subscript because `awk_value_to_node` would return the array's own
// cell, which the callers would then use and unref as if it were a string or number.
bool valid_subscript_type(const api_value *v)
{
    return valid_value_type(v) && type_code(v) != API_ARRAY;
}

// An array made by api_create_array and not yet part of the program.
bool is_free_array(const NODE *a)
{
    // Joining the program sets at least one of the two: a global array has a name, and an element
    // array gets both from `api_set_array_element`. The test thus keeps one array from being put
    // in two places.
    return a->vname == nullptr && a->parent == nullptr;
}

// A cell handed back to the free list; marked so that a stale cookie that
// still points at it is refused instead of read as an array.
void retire_cell(NODE *cell)
{
    cell->type = Node_illegal;
    freeblock(cell, BLOCK_NODE);
}

// The array made by an extension (`from`) takes the place of `to`, which
// keeps its name and parent; `from` goes back to the free list.
void move_array(NODE *from, NODE *to)
{
    // Saved first, because the copy below overwrites the whole target cell, these two fields
    // included.
    char *name = to->vname;
    NODE *parent = to->parent;
    // After this both cells refer to the same table. Only `to` may go on using it, so `from` is
    // retired at the end without clearing its contents.
    memcpy(static_cast<void *>(to), from, sizeof(NODE));
    to->vname = name;
    to->parent = parent;
    // The inner array was copied along as a pointer and still carries the old name and holder, so
    // both are redirected to `to`.
    if (to->xarray != nullptr) {
        to->xarray->vname = name;
        adopt_subarrays(to->xarray, to);
    }
    // Sub-arrays name their holder as parent.
    if (NODE **list = assoc_list(to, "@unsorted", SORT_ASORT); list != nullptr) {
        // The list holds subscript and value in turn: for 3 elements it has 6 entries, with the
        // subscripts at 0, 2 and 4 and the values at 1, 3 and 5.
        const size_t count = assoc_length(to);
        for (size_t i = 0; i < count; i++) {
            NODE *value = list[2 * i + 1];
            if (value->type == Node_var_array && value->parent == from)
                value->parent = to;
            // The list holds a reference to each subscript, which is dropped here. The values are
            // only borrowed from the array and must not be released.
            unref(list[2 * i]);
        }
        free(list);
    }
    retire_cell(from);
}

// Deletes one element and releases its value; a subscript that is not present changes nothing. The
// caller keeps its reference to `subs`.
void remove_element(NODE *array, NODE *subs)
{
    if (array == nullptr)
        r_fatal(_("remove_element: received null array"));
    if (subs == nullptr)
        r_fatal(_("remove_element: received null subscript"));
    NODE *val = in_array(array, subs);
    if (val == nullptr)
        return;
    // A sub-array is taken apart by hand: its elements first, then its name, then the cell. The
    // entry itself leaves the table last, through `assoc_remove`.
    if (val->type == Node_var_array) {
        assoc_clear(val);
        free(val->vname);
        retire_cell(val);
    } else {
        unref(val);
    }
    (void) assoc_remove(array, subs);
}

// ---------------------------------------------------------------------------
// Entry points.

int api_add_ext_func(api_ext_id, const char *, const api_ext_func *func)
{
    return func != nullptr && make_builtin(func);
}

void api_register_input_parser(api_ext_id, api_input_parser *input_parser)
{
    if (input_parser != nullptr)
        register_input_parser(input_parser);
}

void api_register_output_wrapper(api_ext_id, api_output_wrapper *output_wrapper)
{
    if (output_wrapper != nullptr)
        register_output_wrapper(output_wrapper);
}

void api_register_two_way_processor(api_ext_id, api_two_way_processor *two_way_processor)
{
    if (two_way_processor != nullptr)
        register_two_way_processor(two_way_processor);
}

// Pushes the handler on the list. If A is registered and then B, B runs first. A null handler is
// ignored, as the call has no result with which to refuse it.
void api_awk_atexit(api_ext_id, void (*handler)(void *arg, int exit_status), void *arg)
{
    if (handler == nullptr)
        return;
    auto *p = static_cast<api_exit_handler *>(emalloc(sizeof(api_exit_handler), "api_awk_atexit", "p"));
    p->handler = handler;
    p->arg = arg;
    p->next = list_head;
    list_head = p;
}

void api_register_ext_version(api_ext_id, const char *version)
{
    if (version == nullptr)
        return;
    auto *info = static_cast<api_version_info *>(
        emalloc(sizeof(api_version_info), "register_ext_version", "info"));
    info->version_text = version;
    info->next = vi_head;
    vi_head = info;
}

void api_fatal(api_ext_id, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    err(true, _("fatal: "), format, args);
    va_end(args);
    abort();        // err() does not return for a fatal message
}

void api_warning(api_ext_id, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    err(false, _("warning: "), format, args);
    va_end(args);
}

void api_lintwarn(api_ext_id, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // `set_LINT` stores `r_fatal` in `lintfunc` when LINT is "fatal". The choice is repeated here
    // because `lintfunc` takes its arguments one by one and cannot be given a `va_list`; in fatal
    // mode the lint message ends the run.
    if (lintfunc == r_fatal)
        err(true, _("fatal: "), format, args);
    else
        err(false, _("warning: "), format, args);
    va_end(args);
}

void api_update_ERRNO_int(api_ext_id, int errno_val)
{
    // An error number of 0 sets ERRNO to empty text.
    update_ERRNO_int(errno_val);
}

void api_update_ERRNO_string(api_ext_id, const char *string)
{
    // A null text leaves ERRNO as it was; clearing it is the job of `api_unset_ERRNO`.
    if (string != nullptr)
        update_ERRNO_string(string);
}

void api_unset_ERRNO(api_ext_id)
{
    // ERRNO gets the shared null value here, not the empty string that `update_ERRNO_int(0)`
    // stores.
    unset_ERRNO();
}

// The argument number as get_argument takes it; larger numbers name no
// argument.
int argument_index(size_t count)
{
    // A plain cast could turn a huge count into some other argument's number. With a 32-bit int,
    // 3000000000 is above INT_MAX (2147483647) and becomes -1.
    return count <= static_cast<size_t>(INT_MAX) ? static_cast<int>(count) : -1;
}

int api_get_argument(api_ext_id, size_t count, API_VALUE_TYPE wanted, api_value *result)
{
    if (result == nullptr)
        return false;
    // Zeroing also supplies the answer for an untyped argument when API_UNDEFINED is wanted, since
    // that path returns without filling anything in.
    memset(result, 0, sizeof *result);
    const int i = argument_index(count);
    NODE *arg = get_argument(i);
    if (arg == nullptr)
        return false;

    bool want_array = false;
    if (arg->type == Node_var_new) {
        // Answered before `get_actual_argument` is reached, so merely asking about an untyped
        // argument does not settle whether it is a scalar or an array.
        if (wanted == API_UNDEFINED)
            return true;
        want_array = wanted == API_ARRAY;
    } else if (arg->type == Node_var_array) {
        if (wanted != API_ARRAY && wanted != API_UNDEFINED)
            return false;
        want_array = true;
    }
    // `want_array` is true for an argument that is an array already and for an untyped one wanted
    // as an array; in the other cases the argument is fetched as a scalar.
    arg = get_actual_argument(i, false, want_array);
    return node_to_awk_value(arg, result, wanted);
}

int api_set_argument(api_ext_id, size_t count, api_array_cookie new_array)
{
    NODE *array = array_of(new_array);
    if (array == nullptr || !is_free_array(array))
        return false;
    const int i = argument_index(count);
    NODE *arg = get_argument(i);
    // Only an argument that is still untyped can receive the array; one that already holds a
    // scalar or an array is refused.
    if (arg == nullptr || arg->type != Node_var_new)
        return false;
    arg = get_actual_argument(i, false, true);
    // The contents move into the argument's cell and the cell behind `new_array` is retired. The
    // extension's cookie is not rewritten, so it must not be used after a successful call.
    move_array(array, arg);
    return true;
}

int api_sym_lookup(api_ext_id, const char *name, API_VALUE_TYPE wanted, api_value *result)
{
    // Runs the update hooks first, so that a lookup of NF, NR or FNR sees the current counter and
    // not the value left by the last refresh.
    update_global_values();
    if (name == nullptr || *name == '\0' || result == nullptr)
        return false;
    NODE *node = lookup(name);
    if (node == nullptr)
        return false;
    // The flag travels with the cell, so a cookie obtained here is refused later by the entry
    // points that would change it. Looking up NR locks it against `api_sym_update_scalar`;
    // PROCINFO is marked NOT_OFF_LIMITS in `varinit` and stays open.
    if (is_off_limits_var(name))
        node->flags |= EXT_LOCKED;
    return node_to_awk_value(node, result, wanted);
}

int api_sym_update(api_ext_id, const char *name, api_value *value)
{
    if (name == nullptr || *name == '\0' || value == nullptr || !valid_value_type(value))
        return false;

    NODE *node = lookup(name);
    if (node == nullptr) {
        // A new global may be an array, but only a free one. Its contents move into the new symbol
        // and the old cell is retired, so the caller's cookie is rewritten to name the symbol.
        if (value->val_type == API_ARRAY) {
            NODE *array = array_of(value->u.array_cookie);
            if (array == nullptr || !is_free_array(array))
                return false;
            NODE *symbol = install_symbol(estrdup(name, strlen(name)), Node_var_array);
            move_array(array, symbol);
            value->u.array_cookie = symbol;
            return true;
        }
        // The value is made before the symbol is installed, so a refused value, such as a scalar
        // cookie that names no variable, leaves no empty variable behind.
        NODE *v = awk_value_to_node(value);
        if (v == nullptr)
            return false;
        NODE *symbol = install_symbol(estrdup(name, strlen(name)), Node_var);
        unref(symbol->var_value);
        symbol->var_value = v;
        return true;
    }

    // The name test catches a built-in variable that has not been looked up yet. Setting the flag
    // then makes updates through a cookie refuse it as well.
    if ((node->flags & EXT_LOCKED) != 0 || is_off_limits_var(name)) {
        node->flags |= EXT_LOCKED;
        return false;
    }
    // An existing variable is never replaced by an array.
    if (value->val_type == API_ARRAY)
        return false;
    if (node->type != Node_var && node->type != Node_var_new)
        return false;

    // Made before the old value is released: with a scalar cookie for this same variable the new
    // value is the old cell, and the extra reference keeps it alive through the `unref` below.
    NODE *v = awk_value_to_node(value);
    if (v == nullptr)
        return false;
    // An untyped variable has no earlier value to release; it becomes an ordinary variable only
    // when it is given something other than API_UNDEFINED.
    if (node->type == Node_var_new) {
        if (value->val_type == API_UNDEFINED) {
            unref(v);           // it stays untyped
            return true;
        }
        node->type = Node_var;
    } else {
        unref(node->var_value);
    }
    node->var_value = v;
    return true;
}

int api_sym_lookup_scalar(api_ext_id, api_scalar_cookie cookie, API_VALUE_TYPE wanted,
                          api_value *result)
{
    auto *node = static_cast<NODE *>(cookie);
    if (node == nullptr || result == nullptr || node->type != Node_var)
        return false;
    // A hook may replace the variable's value cell, so the refresh has to come before the value is
    // read.
    update_global_values();
    return node_to_awk_value(node, result, wanted);
}

// Drops what a value cell owns besides itself before it is reused.
void clear_value(NODE *r)
{
    // The text belongs to the cell only when both flags are set. This covers a number's cached
    // string form too, not just string values.
    if ((r->flags & (MALLOC | STRCUR)) == (MALLOC | STRCUR))
        free(r->stptr);
    (void) r_free_wstr(r);
}

int api_sym_update_scalar(api_ext_id, api_scalar_cookie cookie, api_value *value)
{
    auto *node = static_cast<NODE *>(cookie);
    if (value == nullptr || node == nullptr || node->type != Node_var
        || (node->flags & EXT_LOCKED) != 0)
        return false;
    if (!valid_value_type(value) || value->val_type == API_ARRAY)
        return false;

    NODE *r = node->var_value;
    // The cell may be rewritten in place only when this variable is its sole holder. With a
    // `refcnt` of 2, a second holder would change along with it, and the shared null value must
    // never be altered.
    const bool sole = r != Nnull_string && r->refcnt == 1 && (r->flags & MALLOC) != 0;
    if (value->val_type == API_NUMBER && sole) {
        clear_value(r);
        r->numval = value->u.number_value;
        // The flags are replaced as a whole, so nothing of the old value, such as STRCUR or
        // MAYBE_NUM, survives to describe the new number.
        r->flags = MALLOC | NUMBER | NUMCUR;
        r->stptr = nullptr;
        r->stlen = 0;
        return true;
    }
    if (value->val_type == API_STRING && sole) {
        clear_value(r);
        r->numval = 0;
        r->flags = MALLOC | STRING | STRCUR;
        // Entries of `fmt_list` count from 0, so -1 names none of them and the text is not tied to
        // any number format.
        r->stfmt = -1;
        NODE *s = adopt_string(value->u.string_value.str, value->u.string_value.len);
        // The new text moves into the variable's own cell.
        r->stptr = s->stptr;
        r->stlen = s->stlen;
        // Only the empty cell goes back to the free list. An `unref` would also release the text
        // that the variable's cell has just taken over.
        freeblock(s, BLOCK_NODE);
        return true;
    }

    // The general path, for shared cells and for undefined, scalar-cookie and value-cookie values.
    // As in `api_sym_update`, the new value is obtained before the old one is released.
    NODE *v = awk_value_to_node(value);
    if (v == nullptr)
        return false;
    unref(node->var_value);
    node->var_value = v;
    return true;
}

int api_create_value(api_ext_id, api_value *value, api_value_cookie *result)
{
    if (value == nullptr || result == nullptr)
        return false;
    // Only numbers and strings can be turned into a value cookie. The reference made here belongs
    // to the extension until it calls `api_release_value`.
    if (!valid_value_type(value) || (value->val_type != API_NUMBER && value->val_type != API_STRING))
        return false;
    *result = awk_value_to_node(value);
    return true;
}

int api_release_value(api_ext_id, api_value_cookie value)
{
    auto *val = static_cast<NODE *>(value);
    if (val == nullptr || val->type != Node_val)
        return false;
    // Drops the extension's own reference only. A variable or element that was set from this
    // cookie holds a further one, taken by `awk_value_to_node`, and keeps the value.
    unref(val);
    return true;
}

int api_get_element_count(api_ext_id, api_array_cookie a_cookie, size_t *count)
{
    NODE *array = array_of(a_cookie);
    if (array == nullptr || count == nullptr)
        return false;
    *count = assoc_length(array);
    return true;
}

int api_get_array_element(api_ext_id, api_array_cookie a_cookie, const api_value *index,
                          API_VALUE_TYPE wanted, api_value *result)
{
    NODE *array = array_of(a_cookie);
    if (array == nullptr || index == nullptr || result == nullptr
        || !valid_subscript_type(index))
        return false;
    NODE *subs = awk_value_to_node(index);
    if (subs == nullptr)
        return false;
    bool found = false;
    // Tested first because `assoc_lookup` creates a missing element; a read must not add one to
    // the array.
    if (in_array(array, subs) != nullptr) {
        NODE **aptr = assoc_lookup(array, subs);
        found = node_to_awk_value(*aptr, result, wanted);
    }
    // Releases the subscript on both paths. A string index was adopted by this cell, so its text
    // is gone after the call, while a returned string belongs to the element and remains.
    unref(subs);
    return found;
}

int api_set_array_element(api_ext_id, api_array_cookie a_cookie, const api_value *index,
                          const api_value *value)
{
    NODE *array = array_of(a_cookie);
    if (array == nullptr || index == nullptr || value == nullptr
        || !valid_subscript_type(index) || !valid_value_type(value))
        return false;
    if ((array->flags & EXT_LOCKED) != 0)
        return false;
    if (value->val_type == API_ARRAY) {
        // Only an array that is not yet part of the program can become an
        // element, and never the array itself.
        NODE *sub = array_of(value->u.array_cookie);
        if (sub == nullptr || sub == array || !is_free_array(sub))
            return false;
    }

    // For an array this is the extension's own cell; for other types it is a reference that this
    // function must either store or release.
    NODE *elem = awk_value_to_node(value);
    if (elem == nullptr)
        return false;
    NODE *subs = awk_value_to_node(index);
    if (subs == nullptr) {
        // Only a value reference is dropped on failure. An array still belongs to the extension,
        // which can use its cookie again.
        if (elem->type == Node_val)
            unref(elem);
        return false;
    }
    NODE **aptr = assoc_lookup(array, subs);
    release_element(*aptr);
    *aptr = elem;
    // Unlike `move_array`, this makes the extension's cell itself the element, so its cookie stays
    // valid. With parent and name set it no longer counts as free and cannot be inserted a second
    // time.
    if (elem->type == Node_var_array) {
        // The name is taken from the subscript's text, so a numeric subscript such as 7 has to be
        // given its string form "7" first.
        subs = force_string(subs);
        elem->parent = array;
        elem->vname = estrdup(subs->stptr, subs->stlen);
        (void) make_aname(elem);
    }
    // An optional hook of the array's implementation, run once the new value is in its slot.
    if (array->array_func->op_store != nullptr)
        (void) array->array_func->op_store(array, subs);
    unref(subs);
    return true;
}

int api_del_array_element(api_ext_id, api_array_cookie a_cookie, const api_value *index)
{
    NODE *array = array_of(a_cookie);
    if (array == nullptr || index == nullptr || !valid_subscript_type(index))
        return false;
    if ((array->flags & EXT_LOCKED) != 0)
        return false;
    NODE *subs = awk_value_to_node(index);
    if (subs == nullptr)
        return false;
    // A missing element is not an error: the call still returns true.
    remove_element(array, subs);
    unref(subs);
    return true;
}

api_array_cookie api_create_array(api_ext_id)
{
    // The new array belongs to the extension until it is put to use. `api_set_argument` and
    // `api_sym_update` move its contents and retire this cell, whereas `api_set_array_element`
    // keeps the cell.
    return make_array();
}

int api_clear_array(api_ext_id, api_array_cookie a_cookie)
{
    NODE *array = array_of(a_cookie);
    if (array == nullptr || (array->flags & EXT_LOCKED) != 0)
        return false;
    assoc_clear(array);
    return true;
}

int api_flatten_array(api_ext_id, api_array_cookie a_cookie, api_flat_array **data)
{
    NODE *array = array_of(a_cookie);
    // An empty array is refused, so in that case there is nothing to hand to
    // `api_release_flattened_array`.
    if (array == nullptr || data == nullptr || assoc_empty(array))
        return false;

    const size_t count = assoc_length(array);
    // For 3 elements this is 24 + 3 * 64 = 216 bytes.
    const size_t alloc_size = offsetof(api_flat_array, elements) + count * sizeof(api_element);
    auto *flat = static_cast<api_flat_array *>(emalloc(alloc_size, "api_flatten_array", "*data"));
    // Leaves every `element_flags` at zero, so no element is marked for deletion until the
    // extension marks it.
    memset(static_cast<void *>(flat), 0, alloc_size);

    NODE **list = assoc_list(array, "@unsorted", SORT_ASORT);
    flat->array_cookie = array;
    // Kept for the release call, which needs the subscript cells to delete marked elements and to
    // drop their references. The index strings given out below point into these cells.
    flat->pair_list = list;
    flat->count = count;
    api_element *elements = flat->elements;
    for (size_t i = 0, k = 0; i < count; i++, k += 2) {
        if (!node_to_awk_value(force_string(list[k]), &elements[i].index, API_STRING))
            r_fatal(_("api_flatten_array: could not convert index %d\n"), static_cast<int>(k));
        // API_UNDEFINED accepts whatever the element holds, so a sub-array arrives as an array
        // cookie.
        if (!node_to_awk_value(list[k + 1], &elements[i].value, API_UNDEFINED))
            r_fatal(_("api_flatten_array: could not convert value %d\n"), static_cast<int>(k));
    }
    *data = flat;
    return true;
}

int api_release_flattened_array(api_ext_id, api_array_cookie a_cookie, api_flat_array *data)
{
    // The element count must be the same as when the array was flattened. With 5 elements
    // flattened and one deleted directly, 4 no longer matches 5 and the call returns false without
    // freeing anything. Deletions are therefore requested through API_ELEMENT_DELETE. Other edits
    // to the flat copy are not written back.
    NODE *array = array_of(a_cookie);
    if (array == nullptr || data == nullptr || data->array_cookie != array
        || data->count != assoc_length(array) || data->pair_list == nullptr)
        return false;

    auto **list = static_cast<NODE **>(data->pair_list);
    const api_element *elements = data->elements;
    for (size_t i = 0, k = 0; i < data->count; i++, k += 2) {
        // For a locked array the deletion marks are skipped, yet the data is still released and
        // the call succeeds.
        if ((elements[i].element_flags & API_ELEMENT_DELETE) != 0
            && (array->flags & EXT_LOCKED) == 0)
            remove_element(array, list[k]);
        // Comes after the removal, which still needs the subscript.
        unref(list[k]);
    }
    free(list);
    free(data);
    return true;
}

// The initializers are positional and must follow the order of the record's fields. The six flags
// stay 0 until `init_ext_api` runs; because they change later, the record itself is not const,
// though extensions get a const pointer.
api_record api_impl = {
    API_MAJOR_VERSION,
    API_MINOR_VERSION,
    { 0, 0, 0, 0, 0, 0 },
    api_add_ext_func,
    api_register_input_parser,
    api_register_output_wrapper,
    api_register_two_way_processor,
    api_awk_atexit,
    api_register_ext_version,
    api_fatal,
    api_warning,
    api_lintwarn,
    api_update_ERRNO_int,
    api_update_ERRNO_string,
    api_unset_ERRNO,
    api_get_argument,
    api_set_argument,
    api_sym_lookup,
    api_sym_update,
    api_sym_lookup_scalar,
    api_sym_update_scalar,
    api_create_value,
    api_release_value,
    api_get_element_count,
    api_get_array_element,
    api_set_array_element,
    api_del_array_element,
    api_create_array,
    api_clear_array,
    api_flatten_array,
    api_release_flattened_array,
};

} // namespace

const api_record *ext_api_record()
{
    // The same record every time, so an extension that kept the pointer sees later changes to the
    // lint flag.
    return &api_impl;
}

void init_ext_api()
{
    // Copies the run's options into the record, so it has to run after `do_flags` is settled; a
    // later change of lint comes in through `update_ext_api`.
    int *flags = api_impl.option_flags;
    flags[API_DO_LINT] = do_lint() ? 1 : 0;
    flags[API_DO_TRADITIONAL] = do_traditional() ? 1 : 0;
    flags[API_DO_PROFILE] = (do_flags & DO_PROFILE) != 0 ? 1 : 0;
    flags[API_DO_SANDBOX] = (do_flags & DO_SANDBOX) != 0 ? 1 : 0;
    flags[API_DO_DEBUG] = (do_flags & DO_DEBUG) != 0 ? 1 : 0;
    flags[API_DO_MPFR] = 0;
}

void update_ext_api()
{
    // `set_LINT` calls this last, once `do_flags` has its new lint bits.
    api_impl.option_flags[API_DO_LINT] = do_lint() ? 1 : 0;
}

// Turns an extension's value into a cell. Scalars come back as a reference that the caller must
// store or release; an array comes back as its own cell with no new reference. Null means an
// unknown type or a cookie of the wrong kind, and a string's text now belongs to vorn.
NODE *awk_value_to_node(const api_value *retval)
{
    if (retval == nullptr)
        r_fatal(_("awk_value_to_node: received null retval"));

    if (!valid_value_type(retval))
        return nullptr;
    switch (retval->val_type) {
    case API_UNDEFINED:
        return dupnode(Nnull_string);
    case API_NUMBER:
        return make_number(retval->u.number_value);
    case API_STRING:
        return adopt_string(retval->u.string_value.str, retval->u.string_value.len);
    case API_ARRAY:
        return static_cast<NODE *>(retval->u.array_cookie);
    case API_SCALAR: {
        auto *var = static_cast<NODE *>(retval->u.scalar_cookie);
        // Shares the value that the variable holds at this moment; a later assignment to that
        // variable does not affect the holder of this reference.
        return var != nullptr && var->type == Node_var ? dupnode(var->var_value) : nullptr;
    }
    case API_VALUE_COOKIE: {
        auto *val = static_cast<NODE *>(retval->u.value_cookie);
        return val != nullptr && val->type == Node_val ? dupnode(val) : nullptr;
    }
    default:
        return nullptr;
    }
}

// Checks what an extension function returned: no result counts as the null value, and an array
// ends the run with a message naming the function.
NODE *extension_result(NODE *r, const char *fname)
{
    if (r == nullptr)
        return dupnode(Nnull_string);
    if (r->type != Node_val)
        r_fatal(_("function `%s': extension returned an array, not a scalar value"), fname);
    return r;
}

void run_ext_exit_handlers(int exitval)
{
    // The head is read afresh on each round, so a handler that registers another one while running
    // has it called next.
    while (list_head != nullptr) {
        // Unlinked first: a handler that ends the run is not called again.
        api_exit_handler *p = list_head;
        list_head = p->next;
        // Copied out because the list entry is freed before the call.
        void (*handler)(void *, int) = p->handler;
        void *arg = p->arg;
        free(p);
        handler(arg, exitval);
    }
}

void print_ext_versions()
{
    // Prints one line for each registered text, the latest registration first.
    for (const api_version_info *p = vi_head; p != nullptr; p = p->next)
        printf("%s\n", p->version_text);
}
