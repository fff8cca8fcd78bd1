/*
 * crewlist: print every entry of the system group database, one line per
 * group, in the layout of the classic group file:
 *
 *     name:password:gid:member,member,...
 *
 * The entries come from the platform's enumeration calls, so every account
 * source the system is configured for is included.  Arguments are ignored.
 */
#define _XOPEN_SOURCE 700

#include <errno.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char program_name[] = "crewlist";

/*
 * The library should never hand out a null string field, but nothing in the
 * interface rules it out; such a field prints as an empty one rather than
 * being passed to printf as a null pointer.
 */
static const char *field(const char *text)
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

/* Prints one group line; returns 0, or -1 with errno set if a write failed. */
static int print_group(const struct group *gr)
{
    if (printf("%s:%s:%ld:", field(gr->gr_name), field(gr->gr_passwd),
               (long) gr->gr_gid) < 0)
        return -1;
    if (gr->gr_mem != NULL) {
        for (char *const *member = gr->gr_mem; *member != NULL; member++) {
            if (member != gr->gr_mem && putchar(',') == EOF)
                return -1;
            if (printf("%s", *member) < 0)
                return -1;
        }
    }
    return putchar('\n') == EOF ? -1 : 0;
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

int main(void)
{
    int read_error = 0;
    int write_error = 0;

    for (;;) {
        errno = 0;
        const struct group *gr = getgrent();
        if (gr == NULL) {
            if (is_enumeration_error(errno))
                read_error = errno;
            break;
        }
        if (print_group(gr) != 0) {
            /* Nobody will see the rest; stop at the first failed write. */
            write_error = errno;
            break;
        }
    }
    endgrent();

    int close_error = close_output();
    if (write_error == 0)
        write_error = close_error;

    if (read_error != 0)
        fprintf(stderr, "%s: error reading the group database (%s)\n",
                program_name, strerror(read_error));
    if (write_error != 0)
        fprintf(stderr, "%s: error writing standard output (%s)\n",
                program_name, strerror(write_error));
    return read_error != 0 || write_error != 0 ? EXIT_FAILURE : EXIT_SUCCESS;
}
