/*
 * lister_common: what crewlist and userlist share.  Both walk one account
 * database with the platform's enumeration calls, print each entry as a
 * line of standard output, and report a broken enumeration or a failed
 * write the same way; only the entry type and its line layout differ.
 */
#ifndef LISTER_COMMON_H
#define LISTER_COMMON_H

/* One account database and how its entries print. */
struct lister {
    const char *program_name;    /* prefix of every message */
    const char *database;        /* named in the read error: "group", "password" */
    /* The next entry, or NULL at the end or on an error (errno tells which). */
    const void *(*next_entry)(void);
    /* Prints one entry; returns 0, or -1 with errno set if a write failed. */
    int (*print_entry)(const void *entry);
    /* Closes the enumeration. */
    void (*end_entries)(void);
};

/*
 * The library should never hand out a null string field, but nothing in the
 * interface rules it out; such a field prints as an empty one rather than
 * being passed to printf as a null pointer.
 */
const char *lister_field(const char *text);

/*
 * Lists every entry, closes standard output, reports what went wrong on
 * standard error and returns the exit status: EXIT_FAILURE when the
 * enumeration broke off or a write failed, else EXIT_SUCCESS.
 */
int run_lister(const struct lister *lister);

#endif
