// builtin_print: the print and printf statements, sprintf, fflush, and the
// checked write that all output of print and printf goes through.
//
// A statement with a redirection finds the redirection's value below its
// arguments on the evaluation stack; each statement pops its arguments and
// that value itself.  A failed write is fatal: output is never silently
// lost.
#include "awk.h"

#include <string>

namespace {

constexpr char stdout_name[] = "/dev/stdout";
constexpr char stderr_name[] = "/dev/stderr";

[[noreturn]] void array_in_scalar_context(const NODE *array)
{
    r_fatal(_("attempt to use array `%s' in a scalar context"), array_vname(array));
}

// The value `depth` entries below the top, which must be a scalar.
NODE *peek_scalar(int depth)
{
    NODE *t = stack_ptr[-depth];
    if (t->type == Node_var_array)
        array_in_scalar_context(t);
    return t;
}

[[noreturn]] void write_failed(const char *from, const REDIRECT *rp)
{
    const int e = errno;
    r_fatal(_("%s to \"%s\" failed (%s)"), from, rp != nullptr ? rp->value : _("standard output"),
            e != 0 ? strerror(e) : _("reason unknown"));
}

// Whether a print to `fp` is flushed at once: interactive standard output,
// or a redirection that asks for unbuffered output.
bool wants_flush(const FILE *fp, const REDIRECT *rp)
{
    return (fp == stdout && output_is_tty) || (rp != nullptr && (rp->flag & RED_NOBUF) != 0);
}

// A coprocess sees every print at once.
void flush_two_way(REDIRECT *rp)
{
    if (rp != nullptr && (rp->flag & RED_TWOWAY) != 0)
        (void) rp->output.flush_func(rp->output.fp, rp->output.opaque);
}

// The redirection named by `redir_exp` and its output stream.  Output is
// never dropped unseen: a network coprocess that could not be opened, or a
// coprocess whose input side was closed, stops the run.
FILE *redirection_stream(NODE *redir_exp, int redirtype, REDIRECT **rpp, const char *from)
{
    int errflg = 0;
    *rpp = redirect(redir_exp, redirtype, &errflg);
    if (*rpp == nullptr) {
        const std::string name(redir_exp->stptr, redir_exp->stlen);
        r_fatal(_("can't open two way pipe `%s' for input/output (%s)"), name.c_str(),
                strerror(errflg));
    }
    if ((*rpp)->output.fp == nullptr) {
        errno = EPIPE;
        write_failed(from, *rpp);
    }
    return (*rpp)->output.fp;
}

// The stream of a statement without redirection: the debugger may have
// moved the program's output.
FILE *plain_stream()
{
    return (do_flags & DO_DEBUG) != 0 ? output_fp : stdout;
}

// The stream of a print or printf statement with `nargs` arguments: its
// redirection's, whose expression lies below the arguments, or the plain
// stream.
FILE *statement_stream(int nargs, int redirtype, REDIRECT **rpp, const char *from)
{
    if (redirtype != 0)
        return redirection_stream(peek_scalar(nargs), redirtype, rpp, from);
    return plain_stream();
}

// Pops `nargs` values into args_array slots 1 to nargs (the last argument in
// slot 1).  An array is fatal once the values popped before it are released.
void pop_print_args(int nargs)
{
    for (int i = 1; i <= nargs; i++) {
        NODE *t = POP();
        if (t->type == Node_var_array) {
            for (int j = 1; j < i; j++)
                DEREF(args_array[j]);
            array_in_scalar_context(t);
        }
        args_array[i] = t;
    }
}

// A number prints with OFMT; its string form then records that format.
// Strings and numeric text from input print as their text.
void make_output_text(NODE *t)
{
    if ((t->flags & (NUMBER | STRING)) != NUMBER)
        return;
    if (OFMTidx == CONVFMTidx)
        (void) force_string(t);
    else
        (void) format_val(OFMT, OFMTidx, t);
}

void write_ors(FILE *fp, REDIRECT *rp)
{
    // With an empty ORS nothing is flushed, not even on a terminal.
    if (ORSlen > 0)
        efwrite(ORS, 1, static_cast<size_t>(ORSlen), fp, "print", rp, true);
}

} // namespace

void efwrite(const void *ptr, size_t size, size_t count, FILE *fp, const char *from,
             REDIRECT *rp, bool flush)
{
    errno = 0;
    // One thread only: the stream needs no lock around each write.
    const size_t written = rp != nullptr ? rp->output.write_func(ptr, size, count, fp, rp->output.opaque)
                                         : fwrite_unlocked(ptr, size, count, fp);
    if (written != count)
        write_failed(from, rp);

    if (!flush || !wants_flush(fp, rp))
        return;
    if (rp != nullptr) {
        (void) rp->output.flush_func(fp, rp->output.opaque);
        if (rp->output.error_func(fp, rp->output.opaque) != 0)
            write_failed(from, rp);
    } else {
        (void) fflush(fp);
        if (ferror(fp) != 0)
            write_failed(from, rp);
    }
}

void do_print(int nargs, int redirtype)
{
    REDIRECT *rp = nullptr;
    FILE *fp = statement_stream(nargs, redirtype, &rp, "print");

    pop_print_args(nargs);
    for (int i = 1; i <= nargs; i++)
        make_output_text(args_array[i]);
    if (redirtype != 0)
        DEREF(POP());

    if (fp == nullptr) {
        for (int i = 1; i <= nargs; i++)
            DEREF(args_array[i]);
        return;
    }

    // Slot nargs holds the first argument.
    for (int i = nargs; i >= 1; i--) {
        NODE *t = args_array[i];
        efwrite(t->stptr, 1, t->stlen, fp, "print", rp, false);
        DEREF(t);
        if (i > 1 && OFSlen > 0)
            efwrite(OFS, 1, static_cast<size_t>(OFSlen), fp, "print", rp, false);
    }
    write_ors(fp, rp);
    flush_two_way(rp);
}

void do_print_rec(int, int redirtype)
{
    FILE *fp = nullptr;
    REDIRECT *rp = nullptr;
    if (redirtype != 0) {
        fp = redirection_stream(peek_scalar(0), redirtype, &rp, "print");
        DEREF(POP());
    } else {
        fp = output_fp;
    }
    if (fp == nullptr)
        return;

    if (!field0_valid)
        (void) get_field(0, nullptr);   // rebuilds $0 from the fields
    NODE *f0 = fields_arr[0];
    if (do_lint() && f0 == Nnull_string)
        lintfunc(_("reference to uninitialized field `$%d'"), 0);

    efwrite(f0->stptr, 1, f0->stlen, fp, "print", rp, false);
    write_ors(fp, rp);
    flush_two_way(rp);
}

FILE *stdfile(const char *name, size_t len)
{
    if (len != sizeof(stdout_name) - 1)
        return nullptr;
    if (memcmp(name, stderr_name, len) == 0)
        return stderr;
    if (memcmp(name, stdout_name, len) == 0)
        return stdout;
    return nullptr;
}

NODE *do_fflush(int nargs)
{
    if (nargs == 0)
        return make_number(flush_io());

    NODE *tmp = force_string(POP_SCALAR());
    if (tmp->stlen == 0) {
        DEREF(tmp);
        return make_number(flush_io());
    }

    const std::string name(tmp->stptr, tmp->stlen);
    int status = -1;
    if (REDIRECT *rp = getredirect(tmp->stptr, tmp->stlen); rp != nullptr) {
        if ((rp->flag & (RED_WRITE | RED_APPEND)) == 0) {
            if ((rp->flag & RED_PIPE) != 0)
                warning(_("fflush: cannot flush: pipe `%s' opened for reading, not writing"), name.c_str());
            else
                warning(_("fflush: cannot flush: file `%s' opened for reading, not writing"), name.c_str());
        } else if (rp->output.fp != nullptr) {
            status = flush_redirection(rp);
        }
    } else if (FILE *fp = stdfile(tmp->stptr, tmp->stlen); fp != nullptr) {
        status = flush_std_stream(fp);
    } else {
        warning(_("fflush: `%s' is not an open file, pipe or co-process"), name.c_str());
    }
    DEREF(tmp);
    return make_number(status);
}

NODE *printf_common(int nargs)
{
    // The format is deepest, so it lands in slot 0.
    for (int i = nargs - 1; i >= 0; i--) {
        NODE *t = POP();
        if (t->type == Node_var_array) {
            for (int j = i + 1; j < nargs; j++)
                DEREF(args_array[j]);
            array_in_scalar_context(t);
        }
        args_array[i] = t;
    }

    args_array[0] = force_string(args_array[0]);
    NODE *r = format_tree(args_array[0]->stptr, args_array[0]->stlen, args_array, nargs);
    for (int i = 0; i < nargs; i++)
        DEREF(args_array[i]);
    return r;
}

NODE *do_sprintf(int nargs)
{
    if (nargs == 0)
        r_fatal(_("sprintf: no arguments"));
    NODE *r = printf_common(nargs);
    if (r == nullptr)
        vorn_exit(2);
    return r;
}

void do_printf(int nargs, int redirtype)
{
    if (nargs == 0) {
        if (!do_traditional())
            r_fatal(_("printf: no arguments"));
        if (do_lint())
            lintfunc(_("printf: no arguments"));
        if (redirtype != 0) {
            REDIRECT *rp = nullptr;
            (void) redirection_stream(peek_scalar(0), redirtype, &rp, "printf");
            DEREF(POP());
        }
        return;
    }

    REDIRECT *rp = nullptr;
    FILE *fp = statement_stream(nargs, redirtype, &rp, "printf");

    NODE *tmp = printf_common(nargs);
    if (redirtype != 0)
        DEREF(POP());
    if (tmp == nullptr)
        vorn_exit(2);

    if (fp != nullptr) {
        efwrite(tmp->stptr, 1, tmp->stlen, fp, "printf", rp, true);
        flush_two_way(rp);
    }
    DEREF(tmp);
}
