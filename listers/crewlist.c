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

#include <grp.h>
#include <stdio.h>

#include "lister_common.h"

static const void *next_group(void)
{
    return getgrent();
}

/* Prints one group line; returns 0, or -1 with errno set if a write failed. */
static int print_group(const void *entry)
{
    const struct group *gr = entry;
    if (printf("%s:%s:%ld:", lister_field(gr->gr_name),
               lister_field(gr->gr_passwd), (long) gr->gr_gid) < 0)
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

int main(void)
{
    static const struct lister groups = {
        .program_name = "crewlist",
        .database = "group",
        .next_entry = next_group,
        .print_entry = print_group,
        .end_entries = endgrent,
    };
    return run_lister(&groups);
}
