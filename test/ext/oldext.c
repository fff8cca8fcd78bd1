/* oldext: an old-style library for extension(): entries dlload/dlunload
 * and myinit/myfini. */
#include "vornapi.h"

#include <stdio.h>

/* oldadd(a [, b]): a + b, b defaulting to 100. */
static struct NODE *do_oldadd(int nargs)
{
    struct NODE *a = get_actual_argument(0, false, false);
    struct NODE *b = get_actual_argument(1, true, false);
    (void) nargs;
    return old_ext_make_number(old_ext_number(a) + (b != NULL ? old_ext_number(b) : 100));
}

/* oldarr(a): "array" when a is (or becomes) an array. */
static struct NODE *do_oldarr(int nargs)
{
    (void) nargs;
    get_actual_argument(0, false, true);
    return old_ext_make_string("array", 5);
}

/* oldbeyond(): reads past the two arguments it takes. */
static struct NODE *do_oldbeyond(int nargs)
{
    (void) nargs;
    get_actual_argument(2, false, false);
    return old_ext_make_number(0);
}

/* oldnull(): returns no value at all. */
static struct NODE *do_oldnull(int nargs)
{
    (void) nargs;
    return NULL;
}

static struct NODE *do_oldbadname(int nargs)
{
    (void) nargs;
    make_old_builtin("a-b", do_oldnull, 0);
    return NULL;
}

struct NODE *dlload(struct NODE *libname, void *handle);
void dlunload(void);
struct NODE *myinit(struct NODE *libname, void *handle);
void myfini(void);

struct NODE *dlload(struct NODE *libname, void *handle)
{
    size_t len;
    const char *name = old_ext_string(libname, &len);
    (void) handle;
    make_old_builtin("oldadd", do_oldadd, 2);
    make_old_builtin("oldarr", do_oldarr, 1);
    make_old_builtin("oldbeyond", do_oldbeyond, 2);
    make_old_builtin("oldnull", do_oldnull, 0);
    make_old_builtin("oldbadname", do_oldbadname, 0);
    return old_ext_make_string(name, len);
}

void dlunload(void)
{
    printf("dlunload ran\n");
}

struct NODE *myinit(struct NODE *libname, void *handle)
{
    (void) libname;
    (void) handle;
    return NULL;
}

void myfini(void)
{
    printf("myfini ran\n");
}
