/*
 * vornapi.h: the interface between vorn and its extension libraries.
 *
 * An extension library is a shared object compiled against this header
 * alone (plain C, C99 or later, or C++).  vorn opens it with the dynamic
 * loader (`vorn -l name`, `@load "name"`) and calls its entry
 *
 *     int dl_load(const api_record *api, api_ext_id id);
 *
 * with the interface record below; a zero result tells vorn that the
 * initialisation failed.  Through the record the library defines functions
 * callable from AWK, reads and writes AWK variables and arrays, takes over
 * how inputs are read and outputs written, registers exit handlers and
 * version texts, and reports diagnostics.
 *
 * Ownership: a string vorn hands to the library points into vorn's own
 * value (NUL-terminated, valid while the value lives).  A string the
 * library hands to vorn must come from malloc with room for one more byte
 * after its length; vorn writes a NUL there and frees it later.
 *
 * The records are a binary interface: their field order and layout must
 * not change.
 */
#ifndef VORNAPI_H
#define VORNAPI_H

#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>
#include <sys/stat.h>

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

/* The interface version this header describes. */
enum {
    API_MAJOR_VERSION = 1,
    API_MINOR_VERSION = 0
};

/* The identifier every entry point takes first; vorn passes and ignores
 * a null one. */
typedef void *api_ext_id;

/* Cookies: vorn's own cells, opaque to the library. */
typedef void *api_array_cookie;   /* an array */
typedef void *api_scalar_cookie;  /* a global scalar variable */
typedef void *api_value_cookie;   /* a value made by api_create_value */

/* The type of a value; as the wanted type of a lookup API_UNDEFINED asks
 * for the value in its own type. */
typedef enum API_VALUE_TYPE {
    API_UNDEFINED = 0,
    API_NUMBER = 1,
    API_STRING = 2,
    API_ARRAY = 3,
    API_SCALAR = 4,
    API_VALUE_COOKIE = 5
} API_VALUE_TYPE;

/* A value crossing the interface. */
typedef struct api_value {
    API_VALUE_TYPE val_type;
    union {
        struct {
            char *str;
            size_t len;
        } string_value;
        double number_value;
        api_array_cookie array_cookie;
        api_scalar_cookie scalar_cookie;
        api_value_cookie value_cookie;
    } u;
} api_value;

/* A function the library defines: called with the number of actual
 * arguments and a result to fill; returns the filled result. */
typedef api_value *(*api_function)(int num_actual_args, api_value *result);

typedef struct api_ext_func {
    const char *name;
    api_function function;
    size_t num_expected_args;   /* the most arguments the function reads */
} api_ext_func;

/* One element of a flattened array. */
enum { API_ELEMENT_DELETE = 1 };   /* element_flags: delete it on release */

typedef struct api_element {
    struct api_element *next;   /* the library's own; vorn never touches it */
    int element_flags;
    api_value index;
    api_value value;
} api_element;

/* An array flattened into one allocation: the header, then `count`
 * elements. */
typedef struct api_flat_array {
    api_array_cookie array_cookie;   /* the array it was made from */
    void *pair_list;                 /* vorn's own list; do not touch */
    size_t count;
    api_element elements[1];         /* `count` of them */
} api_flat_array;

/* An input as an input parser sees it: the leading part of vorn's input
 * buffer.  A parser that takes an input may set `get_record`, `read_func`,
 * `close_func`, `opaque` and `fd`.
 *
 * get_record returns the next record's length with *out at its first byte
 * and *rt_start, *rt_len describing its terminator (RT), or -1 at the end
 * of the input (a read error's number goes to *errcode). */
typedef struct api_input_buf {
    const char *name;
    int fd;
    void *opaque;
    int (*get_record)(char **out, struct api_input_buf *iobuf, int *errcode,
                      char **rt_start, size_t *rt_len);
    ssize_t (*read_func)(int fd, void *buf, size_t count);
    void (*close_func)(struct api_input_buf *iobuf);
    struct stat stat_buf;
} api_input_buf;

/* An output as an output wrapper sees it.  The four functions get `opaque`
 * as their last argument; by default they call fwrite, fflush, ferror and
 * fclose on `fp`. */
typedef struct api_output_buf {
    const char *name;
    const char *mode;
    FILE *fp;
    int redirected;
    void *opaque;
    size_t (*write_func)(const void *buf, size_t size, size_t count, FILE *fp, void *opaque);
    int (*flush_func)(FILE *fp, void *opaque);
    int (*error_func)(FILE *fp, void *opaque);
    int (*close_func)(FILE *fp, void *opaque);
} api_output_buf;

/* Registration records; they stay the library's, vorn only links them
 * through `next`.  A can_take function answers non-zero for an input,
 * output or coprocess name it wants; take_control_of then sets it up and
 * answers non-zero on success. */
typedef struct api_input_parser {
    const char *name;
    int (*can_take_file)(const api_input_buf *iobuf);
    int (*take_control_of)(api_input_buf *iobuf);
    struct api_input_parser *next;
} api_input_parser;

typedef struct api_output_wrapper {
    const char *name;
    int (*can_take_file)(const api_output_buf *outbuf);
    int (*take_control_of)(api_output_buf *outbuf);
    struct api_output_wrapper *next;
} api_output_wrapper;

typedef struct api_two_way_processor {
    const char *name;
    int (*can_take_two_way)(const char *name);
    int (*take_control_of)(const char *name, api_input_buf *inbuf, api_output_buf *outbuf);
    struct api_two_way_processor *next;
} api_two_way_processor;

/* Indices of api_record.option_flags; each is 0 or 1. */
enum {
    API_DO_LINT = 0,
    API_DO_TRADITIONAL = 1,
    API_DO_PROFILE = 2,
    API_DO_SANDBOX = 3,
    API_DO_DEBUG = 4,
    API_DO_MPFR = 5
};

/* The interface record.  The bool results are ints: non-zero for success;
 * a refused call returns 0 and changes nothing. */
typedef struct api_record {
    int major_version;
    int minor_version;
    int option_flags[6];

    int (*api_add_ext_func)(api_ext_id id, const char *name_space, const api_ext_func *func);
    void (*api_register_input_parser)(api_ext_id id, api_input_parser *input_parser);
    void (*api_register_output_wrapper)(api_ext_id id, api_output_wrapper *output_wrapper);
    void (*api_register_two_way_processor)(api_ext_id id,
                                           api_two_way_processor *two_way_processor);
    void (*api_awk_atexit)(api_ext_id id, void (*handler)(void *arg, int exit_status),
                           void *arg);
    void (*api_register_ext_version)(api_ext_id id, const char *version);

    void (*api_fatal)(api_ext_id id, const char *format, ...);
    void (*api_warning)(api_ext_id id, const char *format, ...);
    void (*api_lintwarn)(api_ext_id id, const char *format, ...);

    void (*api_update_ERRNO_int)(api_ext_id id, int errno_val);
    void (*api_update_ERRNO_string)(api_ext_id id, const char *string);
    void (*api_unset_ERRNO)(api_ext_id id);

    int (*api_get_argument)(api_ext_id id, size_t count, API_VALUE_TYPE wanted,
                            api_value *result);
    int (*api_set_argument)(api_ext_id id, size_t count, api_array_cookie array);

    int (*api_sym_lookup)(api_ext_id id, const char *name, API_VALUE_TYPE wanted,
                          api_value *result);
    int (*api_sym_update)(api_ext_id id, const char *name, api_value *value);
    int (*api_sym_lookup_scalar)(api_ext_id id, api_scalar_cookie cookie, API_VALUE_TYPE wanted,
                                 api_value *result);
    int (*api_sym_update_scalar)(api_ext_id id, api_scalar_cookie cookie, api_value *value);

    int (*api_create_value)(api_ext_id id, api_value *value, api_value_cookie *result);
    int (*api_release_value)(api_ext_id id, api_value_cookie value);

    int (*api_get_element_count)(api_ext_id id, api_array_cookie array, size_t *count);
    int (*api_get_array_element)(api_ext_id id, api_array_cookie array, const api_value *index,
                                 API_VALUE_TYPE wanted, api_value *result);
    int (*api_set_array_element)(api_ext_id id, api_array_cookie array, const api_value *index,
                                 const api_value *value);
    int (*api_del_array_element)(api_ext_id id, api_array_cookie array, const api_value *index);
    api_array_cookie (*api_create_array)(api_ext_id id);
    int (*api_clear_array)(api_ext_id id, api_array_cookie array);
    int (*api_flatten_array)(api_ext_id id, api_array_cookie array, api_flat_array **data);
    int (*api_release_flattened_array)(api_ext_id id, api_array_cookie array,
                                       api_flat_array *data);
} api_record;

/* The entry a library defines. */
int dl_load(const api_record *api, api_ext_id id);

/*
 * Old-style libraries, loaded at run time with extension("lib", "init",
 * "unload"), work with vorn's value cells directly through these functions
 * of the vorn executable.  The initialisation entry (default "dlload") is
 * called as init(library-name value, loader handle) and returns a value or
 * NULL; the unload entry (default "dlunload") takes no arguments.
 */
struct NODE;

/* Defines AWK function `name` taking at most `count` arguments; `func` gets
 * the number of actual arguments and returns a new value. */
void make_old_builtin(const char *name, struct NODE *(*func)(int nargs), int count);
/* The index-th (from 0) actual argument of the call in progress, or NULL. */
struct NODE *get_argument(int index);
/* get_argument that checks the argument's presence and kind: an array when
 * `want_array`, a scalar otherwise. */
struct NODE *get_actual_argument(int index, bool optional, bool want_array);
/* New values for an old-style function's result; the string is copied. */
struct NODE *old_ext_make_number(double number);
struct NODE *old_ext_make_string(const char *text, size_t len);
/* A scalar argument's number, or its text with *len set. */
double old_ext_number(struct NODE *value);
const char *old_ext_string(struct NODE *value, size_t *len);

#ifdef __cplusplus
}
#endif

#endif /* VORNAPI_H */
