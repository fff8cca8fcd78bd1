/*
 * userlist: print every entry of the system password database, one line per
 * user, in the layout of the classic password file:
 *
 *     name:password:uid:gid:gecos:home:shell
 *
 * The entries come from the platform's enumeration calls, so every account
 * source the system is configured for is included.  Arguments are ignored.
 */
#define _XOPEN_SOURCE 700

#include <pwd.h>
#include <stdio.h>
#include <sys/types.h>

#include "lister_common.h"

static const void *next_user(void)
{
    return getpwent();
}

/* Prints one user line; returns 0, or -1 with errno set if a write failed. */
static int print_user(const void *entry)
{
    const struct passwd *pw = entry;
    int written = printf("%s:%s:%ld:%ld:%s:%s:%s\n", lister_field(pw->pw_name),
                         lister_field(pw->pw_passwd), (long) pw->pw_uid,
                         (long) pw->pw_gid, lister_field(pw->pw_gecos),
                         lister_field(pw->pw_dir), lister_field(pw->pw_shell));
    return written < 0 ? -1 : 0;
}

int main(void)
{
    static const struct lister users = {
        .program_name = "userlist",
        .database = "password",
        .next_entry = next_user,
        .print_entry = print_user,
        .end_entries = endpwent,
    };
    return run_lister(&users);
}
