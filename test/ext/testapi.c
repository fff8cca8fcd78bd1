/* testapi: a test extension that calls every entry point of the interface
 * record.  Each AWK function reports what the calls answered as a string,
 * so that the test cases can show it. */
#include "vornapi.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Makes the calls of the interface record available to AWK programs, so that their answers can be
   compared as text. dl_load stores the record pointer in api, on which the AWK functions depend,
   registers the functions table and writes what some load-time calls answered into load_report. An
   AWK function then typically fetches its arguments, makes its calls and turns the outcome into a
   result through describe, string_result or number_result. Strings stored through the interface
   are malloc copies: an accepted one belongs to the interpreter, a refused one stays with the
   caller. */
static const api_record *api;
static char load_report[64];
static char load_flags[32];
/* Set by cookie("make") and handed out by ret("v"), so one AWK call can create a value that a
   later one returns; null until then. */
static api_value_cookie saved_cookie;

/* Copies exactly len bytes, zeros included, and adds a terminator so that the result also works
   with strlen and strcmp. */
static char *dup_text(const char *s, size_t len)
{
    char *p = malloc(len + 1);
    memcpy(p, s, len);
    p[len] = '\0';
    return p;
}

/* Callers pass local buffers and literals, so the result gets a malloc copy that outlives them. */
static api_value *string_result(api_value *r, const char *s)
{
    r->val_type = API_STRING;
    r->u.string_value.len = strlen(s);
    r->u.string_value.str = dup_text(s, r->u.string_value.len);
    return r;
}

static api_value *number_result(api_value *r, double d)
{
    r->val_type = API_NUMBER;
    r->u.number_value = d;
    return r;
}

/* s may be v's own string: the pointer arrives as a separate argument, and v's is replaced only
   after the copy is made. The length comes from strlen, so the copy ends at the first zero byte. */
static void set_string(api_value *v, const char *s)
{
    v->val_type = API_STRING;
    v->u.string_value.len = strlen(s);
    v->u.string_value.str = dup_text(s, v->u.string_value.len);
}

/* The text of string argument i (the caller frees it), "" when absent. */
static char *text_arg(size_t i)
{
    api_value v;
    /* A failed call gives a fresh empty string, not a literal, because callers free the result
       without looking. */
    if (!api->api_get_argument(NULL, i, API_STRING, &v))
        return dup_text("", 0);
    return dup_text(v.u.string_value.str, v.u.string_value.len);
}

/* Only the first letter counts. An absent argument arrives as "", whose terminator falls to the
   default. */
static API_VALUE_TYPE wanted_type(const char *w)
{
    switch (w[0]) {
    case 'n': return API_NUMBER;
    case 's': return API_STRING;
    case 'a': return API_ARRAY;
    case 'c': return API_SCALAR;
    default: return API_UNDEFINED;
    }
}

/* "ok type [value]" for one converted value. */
static void describe(char *buf, size_t size, int ok, const api_value *v)
{
    /* The type is printed even for a failure, which lets a caller preset v and see whether the
       call changed it. A number 3 fetched with success ends as "1 T 3", T being the number of its
       type. */
    int n = snprintf(buf, size, "%d %d", ok, (int) v->val_type);
    if (!ok)
        return;
    if (v->val_type == API_NUMBER) {
        snprintf(buf + n, size - n, " %g", v->u.number_value);
    } else if (v->val_type == API_STRING) {
        snprintf(buf + n, size - n, " <%.*s>", (int) v->u.string_value.len,
                 v->u.string_value.str);
    } else if (v->val_type == API_ARRAY) {
        size_t count = 0;
        api->api_get_element_count(NULL, v->u.array_cookie, &count);
        snprintf(buf + n, size - n, " count=%zu", count);
    }
}

static api_value *do_flags(int nargs, api_value *result)
{
    char buf[16];
    const int *f = api->option_flags;
    (void) nargs;
    /* Six digits in the order listed: with sandbox alone set to 1 the text is "000100". */
    snprintf(buf, sizeof buf, "%d%d%d%d%d%d", f[API_DO_LINT], f[API_DO_TRADITIONAL],
             f[API_DO_PROFILE], f[API_DO_SANDBOX], f[API_DO_DEBUG], f[API_DO_MPFR]);
    return string_result(result, buf);
}

static api_value *do_loadreport(int nargs, api_value *result)
{
    (void) nargs;
    return string_result(result, load_report);
}

/* arg(x, wanted): argument 0 asked as the wanted type. */
static api_value *do_arg(int nargs, api_value *result)
{
    char buf[256];
    char *w = text_arg(1);
    api_value v;
    int ok = api->api_get_argument(NULL, 0, wanted_type(w), &v);
    (void) nargs;
    free(w);
    describe(buf, sizeof buf, ok, &v);
    return string_result(result, buf);
}

/* nargs(...): the actual count and which of the first five arguments
 * exist (three are expected). */
static api_value *do_nargs(int nargs, api_value *result)
{
    char buf[64];
    int n = snprintf(buf, sizeof buf, "n=%d", nargs);
    size_t i;
    /* Asks for two positions past the three expected. With two arguments, if the calls for 0 and 1
       answer 1 and the others 0, the text is "n=2 1 1 0 0 0". */
    for (i = 0; i < 5; i++) {
        api_value v;
        n += snprintf(buf + n, sizeof buf - n, " %d", api->api_get_argument(NULL, i, API_UNDEFINED, &v));
    }
    return string_result(result, buf);
}

/* ret(kind [, name]): results of every type. */
static api_value *do_ret(int nargs, api_value *result)
{
    char *kind = text_arg(0);
    char k = kind[0];
    (void) nargs;
    free(kind);
    switch (k) {
    case 'n':
        return number_result(result, 42.5);
    case 's':
        return string_result(result, "text");
    case 'u':
        result->val_type = API_UNDEFINED;
        return result;
    case 'c': {
        char *name = text_arg(1);
        api->api_sym_lookup(NULL, name, API_SCALAR, result);
        free(name);
        return result;
    }
    case 'v':
        result->val_type = API_VALUE_COOKIE;
        result->u.value_cookie = saved_cookie;
        return result;
    case 'a':
        result->val_type = API_ARRAY;
        result->u.array_cookie = api->api_create_array(NULL);
        return result;
    case 'x':
        return NULL;
    default:
        result->val_type = (API_VALUE_TYPE) 9;
        return result;
    }
}

/* ---- arrays ---- */

static int array_arg(size_t i, api_value *v)
{
    return api->api_get_argument(NULL, i, API_ARRAY, v);
}

static api_value *do_acount(int nargs, api_value *result)
{
    api_value a;
    size_t count = 0;
    (void) nargs;
    /* The || keeps the cookie from being used when the argument is no array; -1 sets a refusal
       apart from an empty array's 0. */
    if (!array_arg(0, &a) || !api->api_get_element_count(NULL, a.u.array_cookie, &count))
        return number_result(result, -1);
    return number_result(result, (double) count);
}

static api_value *do_aget(int nargs, api_value *result)
{
    char buf[256];
    api_value a, idx, v;
    char *w = text_arg(2);
    (void) nargs;
    v.val_type = (API_VALUE_TYPE) 9;     /* shows a type left alone */
    array_arg(0, &a);
    api->api_get_argument(NULL, 1, API_STRING, &idx);
    /* The fetched text is replaced by a malloc copy before it goes to the array call; nothing here
       frees that copy afterwards. */
    set_string(&idx, idx.u.string_value.str);
    describe(buf, sizeof buf,
             api->api_get_array_element(NULL, a.u.array_cookie, &idx, wanted_type(w), &v), &v);
    free(w);
    return string_result(result, buf);
}

static api_value *do_aset(int nargs, api_value *result)
{
    api_value a, idx, val;
    (void) nargs;
    array_arg(0, &a);
    api->api_get_argument(NULL, 1, API_STRING, &idx);
    set_string(&idx, idx.u.string_value.str);
    /* Asked without a fixed type, so val_type tells what came back; a string then gets a copy of
       its own, other kinds pass as they are. */
    api->api_get_argument(NULL, 2, API_UNDEFINED, &val);
    if (val.val_type == API_STRING)
        set_string(&val, val.u.string_value.str);
    return number_result(result, api->api_set_array_element(NULL, a.u.array_cookie, &idx, &val));
}

static api_value *do_adel(int nargs, api_value *result)
{
    api_value a, idx;
    (void) nargs;
    array_arg(0, &a);
    api->api_get_argument(NULL, 1, API_STRING, &idx);
    set_string(&idx, idx.u.string_value.str);
    return number_result(result, api->api_del_array_element(NULL, a.u.array_cookie, &idx));
}

/* A new array {"x": "1", "y": "2"}. */
static api_array_cookie new_xy(void)
{
    api_array_cookie sub = api->api_create_array(NULL);
    api_value idx, val;
    set_string(&idx, "x");
    set_string(&val, "1");
    /* Storing hands both strings to the array, so idx and val are filled anew, not freed. "x" gets
       a string and "y" a number, which puts both kinds into one array. */
    api->api_set_array_element(NULL, sub, &idx, &val);
    set_string(&idx, "y");
    val.val_type = API_NUMBER;
    val.u.number_value = 2;
    api->api_set_array_element(NULL, sub, &idx, &val);
    return sub;
}

/* asub(a, idx): a[idx] becomes a new sub-array; the same array cannot be
 * stored twice. */
static api_value *do_asub(int nargs, api_value *result)
{
    char buf[32];
    api_value a, idx, val;
    int first, again;
    (void) nargs;
    array_arg(0, &a);
    api->api_get_argument(NULL, 1, API_STRING, &idx);
    set_string(&idx, idx.u.string_value.str);
    val.val_type = API_ARRAY;
    val.u.array_cookie = new_xy();
    /* The same cookie is offered under two indexes: the first store gives the sub-array its place,
       so the second has to fail and the text is "1 0". */
    first = api->api_set_array_element(NULL, a.u.array_cookie, &idx, &val);
    set_string(&idx, "again");
    again = api->api_set_array_element(NULL, a.u.array_cookie, &idx, &val);
    free(idx.u.string_value.str);   /* refused: the index stayed ours */
    snprintf(buf, sizeof buf, "%d %d", first, again);
    return string_result(result, buf);
}

/* Compares the index text, so the report does not depend on the order in which the array yields
   its elements. */
static int compare_elements(const void *a, const void *b)
{
    const api_element *x = a, *y = b;
    return strcmp(x->index.u.string_value.str, y->index.u.string_value.str);
}

/* aflat(a, del): "index=value ..." in index order; elements whose value
 * text equals del are marked for deletion. */
static api_value *do_aflat(int nargs, api_value *result)
{
    char buf[512];
    api_value a;
    api_flat_array *flat;
    char *del = text_arg(1);
    size_t i, n = 0;
    api_element *sorted;
    (void) nargs;
    array_arg(0, &a);
    if (!api->api_flatten_array(NULL, a.u.array_cookie, &flat)) {
        free(del);
        return string_result(result, "refused");
    }
    sorted = malloc(flat->count * sizeof *sorted);
    /* Sorting works on a shallow copy that shares its strings with flat, so flat keeps its order
       and the copy needs just one free. */
    memcpy(sorted, flat->elements, flat->count * sizeof *sorted);
    qsort(sorted, flat->count, sizeof *sorted, compare_elements);
    buf[0] = '\0';
    for (i = 0; i < flat->count; i++) {
        const api_value *v = &sorted[i].value;
        /* A string 1 under "x" and a number 2 under "y" give "x=s:1 y=n:2"; the letter separates
           values that would otherwise print alike. */
        n += snprintf(buf + n, sizeof buf - n, "%s%s=", i > 0 ? " " : "",
                      sorted[i].index.u.string_value.str);
        if (v->val_type == API_STRING)
            n += snprintf(buf + n, sizeof buf - n, "s:%s", v->u.string_value.str);
        else if (v->val_type == API_NUMBER)
            n += snprintf(buf + n, sizeof buf - n, "n:%g", v->u.number_value);
        else if (v->val_type == API_ARRAY)
            n += snprintf(buf + n, sizeof buf - n, "array");
    }
    free(sorted);
    for (i = 0; i < flat->count; i++) {
        /* Flags go on flat itself, since that is what the release call receives; marks on sorted
           would be lost. The comparison covers string values only, so a number is marked only
           through "ALL", and an absent del, which is "", matches empty strings. */
        const api_value *v = &flat->elements[i].value;
        if (v->val_type == API_STRING && strcmp(v->u.string_value.str, del) == 0)
            flat->elements[i].element_flags |= API_ELEMENT_DELETE;
        if (strcmp(del, "ALL") == 0)
            flat->elements[i].element_flags |= API_ELEMENT_DELETE;
    }
    free(del);
    if (!api->api_release_flattened_array(NULL, a.u.array_cookie, flat))
        return string_result(result, "release refused");
    return string_result(result, buf);
}

/* astale(a): releasing after the array changed size is refused; once the
 * size is back the release goes through. */
static api_value *do_astale(int nargs, api_value *result)
{
    char buf[32];
    api_value a, idx, val;
    api_flat_array *flat;
    int refused, released;
    (void) nargs;
    array_arg(0, &a);
    if (!api->api_flatten_array(NULL, a.u.array_cookie, &flat))
        return string_result(result, "refused");
    /* The index must not be in the array yet: storing over an existing "extra" would leave the
       size as it was. With 3 elements the size goes to 4 and the release is refused; deletion
       brings it back to 3 and the second release succeeds, giving "0 1". */
    set_string(&idx, "extra");
    set_string(&val, "e");
    api->api_set_array_element(NULL, a.u.array_cookie, &idx, &val);
    refused = api->api_release_flattened_array(NULL, a.u.array_cookie, flat);
    /* The first copy went to the array with the store, so the deletion gets a new one. */
    set_string(&idx, "extra");
    api->api_del_array_element(NULL, a.u.array_cookie, &idx);
    released = api->api_release_flattened_array(NULL, a.u.array_cookie, flat);
    snprintf(buf, sizeof buf, "%d %d", refused, released);
    return string_result(result, buf);
}

static api_value *do_aclear(int nargs, api_value *result)
{
    api_value a;
    (void) nargs;
    array_arg(0, &a);
    return number_result(result, api->api_clear_array(NULL, a.u.array_cookie));
}

/* anew(name): a new global array {"x": "1", "y": 2}. */
static api_value *do_anew(int nargs, api_value *result)
{
    char *name = text_arg(0);
    api_value v;
    int ok;
    (void) nargs;
    v.val_type = API_ARRAY;
    v.u.array_cookie = new_xy();
    ok = api->api_sym_update(NULL, name, &v);
    free(name);
    if (!ok)
        api->api_release_value(NULL, v.u.array_cookie);  /* no value: refused */
    return number_result(result, ok);
}

/* fillarg(x): an untyped argument becomes the array {"x": "1", "y": 2}. */
static api_value *do_fillarg(int nargs, api_value *result)
{
    api_array_cookie sub = new_xy();
    int ok = api->api_set_argument(NULL, 0, sub);
    (void) nargs;
    if (!ok) {
        api_value ign;
        /* The refused array was attached to nothing, so its two elements are removed here. */
        api->api_clear_array(NULL, sub);
        (void) ign;
    }
    return number_result(result, ok);
}

/* ---- symbols ---- */

static api_value *do_sym(int nargs, api_value *result)
{
    char buf[256];
    char *name = text_arg(0);
    char *w = text_arg(1);
    api_value v;
    int ok;
    v.val_type = (API_VALUE_TYPE) 9;     /* shows a type left alone */
    ok = api->api_sym_lookup(NULL, name, wanted_type(w), &v);
    (void) nargs;
    describe(buf, sizeof buf, ok, &v);
    free(name);
    free(w);
    return string_result(result, buf);
}

/* The value of kind "n" (number), "s" (string), "u" (undefined), "a" (a
 * new array) made from text. */
static void make_value(api_value *v, const char *kind, const char *text)
{
    /* "a" ignores text. "x" and the default leave the union unset, so only the type may be read
       afterwards. */
    switch (kind[0]) {
    case 'n':
        v->val_type = API_NUMBER;
        v->u.number_value = atof(text);
        break;
    case 's':
        set_string(v, text);
        break;
    case 'a':
        v->val_type = API_ARRAY;
        v->u.array_cookie = new_xy();
        break;
    case 'x':
        v->val_type = (API_VALUE_TYPE) 7;
        break;
    default:
        v->val_type = API_UNDEFINED;
        break;
    }
}

/* A value the interface refused is still the extension's. */
static void drop_value(api_value *v)
{
    if (v->val_type == API_STRING)
        free(v->u.string_value.str);
    else if (v->val_type == API_ARRAY) {
        api_value ign;
        (void) ign;
        api->api_clear_array(NULL, v->u.array_cookie);
    }
}

static api_value *do_symset(int nargs, api_value *result)
{
    char *name = text_arg(0), *kind = text_arg(1), *text = text_arg(2);
    api_value v;
    int ok;
    (void) nargs;
    /* v holds its own copy of text, so the three arguments can be freed whatever the update
       answers. v itself is dropped only on refusal, since an accepted value belongs to the
       interpreter. */
    make_value(&v, kind, text);
    ok = api->api_sym_update(NULL, name, &v);
    if (!ok)
        drop_value(&v);
    free(name);
    free(kind);
    free(text);
    return number_result(result, ok);
}

/* scalarset(name, kind, text): through a scalar cookie. */
static api_value *do_scalarset(int nargs, api_value *result)
{
    char buf[32];
    char *name = text_arg(0), *kind = text_arg(1), *text = text_arg(2);
    api_value cookie, v, back;
    int found, ok = 0;
    (void) nargs;
    /* The cookie stands for the symbol found by name, so the update and the read-back do not need
       the name again. An unknown name gives "0 0" and builds no value. */
    found = api->api_sym_lookup(NULL, name, API_SCALAR, &cookie);
    if (found) {
        make_value(&v, kind, text);
        ok = api->api_sym_update_scalar(NULL, cookie.u.scalar_cookie, &v);
        if (!ok)
            drop_value(&v);
        api->api_sym_lookup_scalar(NULL, cookie.u.scalar_cookie, API_UNDEFINED, &back);
    }
    snprintf(buf, sizeof buf, "%d %d", found, ok);
    free(name);
    free(kind);
    free(text);
    return string_result(result, buf);
}

/* cookie(op [, text]): value cookies. */
static api_value *do_cookie(int nargs, api_value *result)
{
    char *op = text_arg(0);
    int ok = 0;
    (void) nargs;
    /* An op that matches none of the tests answers 0. */
    if (strcmp(op, "make") == 0) {
        api_value v;
        char *text = text_arg(1);
        set_string(&v, text);
        free(text);
        ok = api->api_create_value(NULL, &v, &saved_cookie);
    } else if (strcmp(op, "drop") == 0) {
        ok = api->api_release_value(NULL, saved_cookie);
    } else if (strcmp(op, "dropnull") == 0) {
        ok = api->api_release_value(NULL, NULL);
    } else if (strcmp(op, "array") == 0) {
        api_value v;
        api_value_cookie c;
        v.val_type = API_ARRAY;
        v.u.array_cookie = NULL;
        ok = api->api_create_value(NULL, &v, &c);
    }
    free(op);
    return number_result(result, ok);
}

/* ---- ERRNO and diagnostics ---- */

static api_value *do_errno(int nargs, api_value *result)
{
    char *kind = text_arg(0);
    (void) nargs;
    if (strcmp(kind, "int") == 0)
        api->api_update_ERRNO_int(NULL, ENOENT);
    else if (strcmp(kind, "str") == 0)
        api->api_update_ERRNO_string(NULL, "custom error");
    else if (strcmp(kind, "null") == 0)
        api->api_update_ERRNO_string(NULL, NULL);
    else
        api->api_unset_ERRNO(NULL);
    free(kind);
    return number_result(result, 1);
}

static api_value *do_diag(int nargs, api_value *result)
{
    char *kind = text_arg(0), *text = text_arg(1);
    (void) nargs;
    /* text goes in as an argument for "%s", so a percent sign in it is printed, not interpreted.
       Any kind but "warn" and "lint" takes the fatal branch. */
    if (strcmp(kind, "warn") == 0)
        api->api_warning(NULL, "%s (%d)", text, 7);
    else if (strcmp(kind, "lint") == 0)
        api->api_lintwarn(NULL, "%s", text);
    else
        api->api_fatal(NULL, "%s", text);
    free(kind);
    free(text);
    return number_result(result, 1);
}

static api_value *do_nothing(int nargs, api_value *result)
{
    (void) nargs;
    return number_result(result, 0);
}

/* define(name, count): api_add_ext_func at run time. */
static api_value *do_define(int nargs, api_value *result)
{
    api_ext_func f;
    api_value count;
    char *name = text_arg(0);
    int ok;
    (void) nargs;
    api->api_get_argument(NULL, 1, API_NUMBER, &count);
    /* Both f and name are gone soon after the call, so this relies on api_add_ext_func keeping
       neither pointer. */
    f.name = name;
    f.function = do_nothing;
    /* Going through long makes a negative count well defined: -1 becomes the largest size_t,
       whereas converting -1.0 straight to an unsigned type is undefined. */
    f.num_expected_args = (size_t) (long) count.u.number_value;
    ok = api->api_add_ext_func(NULL, "", &f);
    free(name);
    return number_result(result, ok);
}

/* arg is the string given at registration, "A" or "B", so the output shows the order in which the
   handlers run. */
static void exit_handler(void *arg, int status)
{
    printf("exit handler %s: status %d\n", (const char *) arg, status);
}

static const api_ext_func functions[] = {
    { "flags", do_flags, 0 },
    { "loadreport", do_loadreport, 0 },
    { "arg", do_arg, 2 },
    { "nargs", do_nargs, 3 },
    { "ret", do_ret, 2 },
    { "acount", do_acount, 1 },
    { "aget", do_aget, 3 },
    { "aset", do_aset, 3 },
    { "adel", do_adel, 2 },
    { "asub", do_asub, 2 },
    { "aflat", do_aflat, 2 },
    { "astale", do_astale, 1 },
    { "aclear", do_aclear, 1 },
    { "anew", do_anew, 1 },
    { "fillarg", do_fillarg, 1 },
    { "sym", do_sym, 2 },
    { "symset", do_symset, 3 },
    { "scalarset", do_scalarset, 3 },
    { "cookie", do_cookie, 2 },
    { "errno_set", do_errno, 1 },
    { "diag", do_diag, 2 },
    { "define", do_define, 2 },
};

int dl_load(const api_record *api_p, api_ext_id id)
{
    static const char *const bad_names[] = { "1abc", "a-b", "_ok2", "flags" };
    size_t i;
    int n = 0;
    (void) id;
    /* Must come first: the loops below, and later the AWK functions, reach the interface through
       api. */
    api = api_p;
    for (i = 0; i < sizeof functions / sizeof functions[0]; i++)
        api->api_add_ext_func(NULL, "", &functions[i]);
    /* Runs after the table is registered, so that "flags" is a second definition of a known name.
       Answers of 0, 0, 1 and 0 would start the report with "0 0 1 0"; n carries the write position
       on to the later parts. */
    for (i = 0; i < sizeof bad_names / sizeof bad_names[0]; i++) {
        api_ext_func f = { bad_names[i], do_nothing, 0 };
        n += snprintf(load_report + n, sizeof load_report - n, "%s%d", i > 0 ? " " : "",
                      api->api_add_ext_func(NULL, "", &f));
    }
    n += snprintf(load_report + n, sizeof load_report - n, " null=%d",
                  api->api_add_ext_func(NULL, "", NULL));
    snprintf(load_report + n, sizeof load_report - n, " v%d.%d", api->major_version,
             api->minor_version);
    api->api_awk_atexit(NULL, exit_handler, "A");
    api->api_awk_atexit(NULL, exit_handler, "B");
    api->api_awk_atexit(NULL, NULL, "ignored");
    api->api_register_ext_version(NULL, "testapi extension 1.0");
    {
        const int *f = api->option_flags;
        /* load_flags has static storage because its address goes to the interface and has to stay
           valid after dl_load returns. With one digit per flag, 22 characters of text, six digits
           and the terminator take 29 of the 32 bytes. */
        snprintf(load_flags, sizeof load_flags, "testapi flags at load %d%d%d%d%d%d",
                 f[API_DO_LINT], f[API_DO_TRADITIONAL], f[API_DO_PROFILE], f[API_DO_SANDBOX],
                 f[API_DO_DEBUG], f[API_DO_MPFR]);
    }
    api->api_register_ext_version(NULL, load_flags);
    /* The answers to these null arguments are not recorded; getting as far as the return is the
       only sign that the calls came back. */
    api->api_register_ext_version(NULL, NULL);
    api->api_register_input_parser(NULL, NULL);
    api->api_register_output_wrapper(NULL, NULL);
    api->api_register_two_way_processor(NULL, NULL);
    return 1;
}
