// dump: the variable dump (--dump-variables), the one-line rendering of a
// scalar that the dump and the debugger share, and the translatable-string
// template (--gen-pot) written while the program is parsed.
//
// Both outputs are checked: a write that fails is reported once as a
// warning and makes the exit status 1 unless the program's `exit` chose
// one, so that a lost dump or template never passes for a good one.
#include "awk.h"
#include "awkgram.h"

namespace {

// The error of a failed write, for a stream whose errno was lost.
int write_errno()
{
    return errno != 0 ? errno : EIO;
}

// A failed dump or template makes the run fail, unless `exit` set the
// status.
void fail_exit_status()
{
    if (!exiting && exit_val == 0)
        exit_val = 1;
}

// Flushes and closes the dump file; false with a warning when any write to
// it or the close failed.
bool close_dump_file(FILE *fp, const char *fname)
{
    bool ok = fflush(fp) == 0 && ferror(fp) == 0;
    int error = write_errno();
    if (fclose(fp) != 0 && ok) {
        ok = false;
        error = write_errno();
    }
    if (!ok)
        warning(_("%s: close failed (%s)"), fname, strerror(error));
    return ok;
}

bool flush_dump_stderr()
{
    if (fflush(stderr) == 0 && ferror(stderr) == 0)
        return true;
    warning(_("error writing standard error (%s)"), strerror(write_errno()));
    return false;
}

} // namespace

// ---- the variable dump -----------------------------------------------------

void valinfo(NODE *n, int (*print_func)(FILE *, const char *, ...), FILE *fp)
{
    auto quoted = [&] {
        pp_string_fp(print_func, fp, n->stptr, n->stlen, '"', false);
        print_func(fp, "\n");
    };
    if (n == Nnull_string)
        print_func(fp, "uninitialized scalar\n");
    else if ((n->flags & STRING) != 0)
        quoted();
    else if ((n->flags & NUMBER) != 0)
        print_func(fp, "%.17g\n", n->numval);
    else if ((n->flags & STRCUR) != 0)
        quoted();
    else if ((n->flags & NUMCUR) != 0)
        print_func(fp, "%.17g\n", n->numval);
    else
        print_func(fp, "?? flags %s\n", flags2str(static_cast<int>(n->flags)));
}

void dump_vars(const char *fname)
{
    FILE *fp = stderr;
    if (fname != nullptr) {
        fp = fopen(fname, "w");
        if (fp == nullptr) {
            warning(_("could not open `%s' for writing (%s)"), fname, strerror(errno));
            warning(_("sending variable list to standard error"));
            fp = stderr;
        }
    }
    // Only this dump's own writes are judged: standard error may have failed
    // before, and that was reported when it happened.
    if (fp == stderr)
        clearerr(stderr);

    errno = 0;
    NODE **vars = variable_list();
    print_vars(vars, fprintf, fp);
    free(vars);

    bool ok = fp == stderr ? flush_dump_stderr() : close_dump_file(fp, fname);
    if (!ok)
        fail_exit_status();
}

// ---- the translatable-string template --------------------------------------

namespace {

// Whether a template entry could not be written; only the first failure
// is reported.
bool pot_write_failed = false;

// The "#: file:line" comment of an entry whose string comes from a program
// file, named as given without its leading "./"s.
void pot_location()
{
    if (source == nullptr)
        return;
    const char *name = source;
    while (name[0] == '.' && name[1] == '/')
        name += 2;
    fprintf(stdout, "#: %s:%d\n", name, sourceline);
}

void pot_msgid(const char *keyword, const char *str, size_t len)
{
    fprintf(stdout, "%s ", keyword);
    pp_string_fp(fprintf, stdout, str, len, '"', true);
    fprintf(stdout, "\n");
}

// Every entry is flushed as it is written.  Nothing runs after a --gen-pot
// parse, so the exit status is the template's own.
void pot_end_entry()
{
    errno = 0;
    if (fflush(stdout) == 0 && ferror(stdout) == 0)
        return;
    if (!pot_write_failed)
        warning(_("error writing standard output (%s)"), strerror(write_errno()));
    pot_write_failed = true;
    fail_exit_status();
}

} // namespace

void dumpintlstr(const char *str, size_t len)
{
    pot_location();
    pot_msgid("msgid", str, len);
    fprintf(stdout, "msgstr \"\"\n\n");
    pot_end_entry();
}

void dumpintlstr2(const char *str1, size_t len1, const char *str2, size_t len2)
{
    pot_location();
    pot_msgid("msgid", str1, len1);
    pot_msgid("msgid_plural", str2, len2);
    fprintf(stdout, "msgstr[0] \"\"\nmsgstr[1] \"\"\n\n");
    pot_end_entry();
}
