/* lister_common: the enumeration loop and error reporting of the listers. */
#define _XOPEN_SOURCE 700

#include "lister_common.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

const char *lister_field(const char *text)
{
    return text != NULL ? text : "";
}

/*
 * A null return with errno still 0 is the normal end of the database.  ENOENT
 * is glibc's NSS code for "no (more) entries", and also what comes back when
 * a source is not there at all (an empty database); current glibc restores
 * errno at the end of the files source, but older versions and other NSS
 * modules leave ENOENT behind.  ESRCH is the other "no such entry" code that
 * account sources use.  Anything else (EIO, ENOMEM, EAGAIN, ...) means the
 * enumeration broke off and the output is incomplete.
 */
static int is_enumeration_error(int err)
{
    return err != 0 && err != ENOENT && err != ESRCH;
}

/* Flushes and closes standard output; returns 0 or the errno of the failure. */
static int close_output(void)
{
    if (fflush(stdout) != 0) {
        int err = errno;
        fclose(stdout);
        return err;
    }
    return fclose(stdout) != 0 ? errno : 0;
}

int run_lister(const struct lister *lister)
{
    int read_error = 0;
    int write_error = 0;

    for (;;) {
        errno = 0;
        const void *entry = lister->next_entry();
        if (entry == NULL) {
            if (is_enumeration_error(errno))
                read_error = errno;
            break;
        }
        if (lister->print_entry(entry) != 0) {
            /* Nobody will see the rest; stop at the first failed write. */
            write_error = errno;
            break;
        }
    }
    lister->end_entries();

    int close_error = close_output();
    if (write_error == 0)
        write_error = close_error;

    if (read_error != 0)
        fprintf(stderr, "%s: error reading the %s database (%s)\n",
                lister->program_name, lister->database, strerror(read_error));
    if (write_error != 0)
        fprintf(stderr, "%s: error writing standard output (%s)\n",
                lister->program_name, strerror(write_error));
    return read_error != 0 || write_error != 0 ? EXIT_FAILURE : EXIT_SUCCESS;
}
