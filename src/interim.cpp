// Interim bodies for calls into units that are not written yet.
//
// Each block names what it stands in for.  A block is deleted when the unit
// that owns the real code lands; nothing here is the final behaviour.
#include "awk.h"

// What no interim body can do stops the run, naming what is missing.
void not_available_yet(const char *what)
{
    r_fatal(_("%s: not available yet"), what);
}

// ---- start-up (main): calls into units that are not written yet ------------
// INTERIM: each body below stands in for its owner's real code and goes away
// when that unit lands.  Nothing here pretends to do the real work: what
// cannot be done yet either does nothing observable (set-up steps whose
// results nothing reads yet) or fails loudly.
#include <fcntl.h>


// main (variable dump).
void dump_vars(const char *) {}

// debug, profile.
void init_debug() {}
int debug_prog(INSTRUCTION *)
{
    r_fatal(_("programs can not be run yet"));
}
void set_prof_file(const char *) {}
void init_profiling_signals() {}
INSTRUCTION *dump_prog(INSTRUCTION *code) { return code; }
void dump_funcs() {}


// ---- symbol, array: built-in variables and the variable dump ---------------
// The one-line rendering of a scalar, as the variable dump gives it.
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

// ---- the translatable-string template (FRONT-A) ---------------------------
// INTERIM: --gen-pot output is not written yet; a translatable string met
// under --gen-pot stops the run instead of producing a wrong template.
void dumpintlstr(const char *, size_t)
{
    r_fatal(_("%s: not available yet"), "--gen-pot");
}

void dumpintlstr2(const char *, size_t, const char *, size_t)
{
    r_fatal(_("%s: not available yet"), "--gen-pot");
}

// ---- main, field, profile: what the code generator and its listing call (FRONT-B)
// INTERIM: the built-in-variable unit, the field unit and the program printer
// are not written yet.
#include "awkgram.h"

// Redirection texts as the program printer writes them.
const char *redir2str(int redirtype)
{
    static const char *const texts[] = { "", " > ", " >> ", " | ", " | ", " < ", " |& " };
    if (redirtype < 0 || redirtype > REDIR_TWO_WAY)
        r_fatal(_("redir2str: unknown redirection type %d"), redirtype);
    return texts[redirtype];
}

// The printer's quoting of a string or regexp text between `delim`s: control
// characters as backslash escapes, other unprintable bytes as octal escapes.
// Long literals are not broken (nothing asks for it before the printer).
void pp_string_fp(int (*print_func)(FILE *, const char *, ...), FILE *fp, const char *in_str,
                  size_t len, int delim, bool)
{
    static const char escapes[] = "\aa\bb\ff\nn\rr\tt\vv";
    print_func(fp, "%c", delim);
    for (size_t i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(in_str[i]);
        const char *e = c != 0 ? strchr(escapes, c) : nullptr;
        if (e != nullptr && (e - escapes) % 2 == 0)
            print_func(fp, "\\%c", e[1]);
        else if (delim == '"' && (c == '"' || c == '\\'))
            print_func(fp, "\\%c", c);
        else if (c >= 0x20 && c < 0x7f)
            print_func(fp, "%c", c);
        else
            print_func(fp, "\\%03o", c);
    }
    print_func(fp, "%c", delim);
}

// ---- io, string built-ins, ext: what the built-in variables, print and the
// comparisons call (INTERP-B)
// INTERIM: each body stands in for its owner's unit and goes away when that
// unit lands.  Redirections other than /dev/stdout and /dev/stderr stop the
// run.
#include <cwctype>


// io: redirections.  Only the standard streams can be named, as
// "/dev/stdout" and "/dev/stderr" with > or >> outside traditional mode.
namespace {
size_t interim_write(const void *buf, size_t size, size_t count, FILE *fp, void *)
{
    return fwrite(buf, size, count, fp);
}
int interim_flush(FILE *fp, void *) { return fflush(fp); }
int interim_error(FILE *fp, void *) { return ferror(fp); }
int interim_close(FILE *fp, void *) { return fclose(fp); }

struct InterimRedirect {
    REDIRECT rp;
    bool open;
};
char interim_stdout_name[] = "/dev/stdout";
char interim_stderr_name[] = "/dev/stderr";
InterimRedirect interim_redirects[2] = {};

InterimRedirect *interim_std_redirect(const NODE *name)
{
    if (name->stlen != strlen(interim_stdout_name))
        return nullptr;
    if (memcmp(name->stptr, interim_stdout_name, name->stlen) == 0)
        return &interim_redirects[0];
    if (memcmp(name->stptr, interim_stderr_name, name->stlen) == 0)
        return &interim_redirects[1];
    return nullptr;
}

void interim_open(InterimRedirect *ir, char *name, FILE *fp, int flag)
{
    REDIRECT &rp = ir->rp;
    rp.flag = flag;
    rp.value = name;
    rp.iop = nullptr;
    rp.pid = -1;
    rp.status = 0;
    rp.mode = (flag & RED_APPEND) != 0 ? "a" : "w";
    rp.output = api_output_buf{ name, rp.mode, fp, 0, nullptr,
                                interim_write, interim_flush, interim_error, interim_close };
    ir->open = true;
}

bool interim_flush_std(FILE *fp, const char *text)
{
    errno = 0;
    if (fflush(fp) == 0)
        return true;
    warning(text, strerror(errno));
    return false;
}
}

REDIRECT *redirect(NODE *redir_exp, int redirtype, int *)
{
    if ((do_flags & DO_SANDBOX) != 0)
        r_fatal(_("redirection not allowed in sandbox mode"));
    NODE *name = force_string(redir_exp);
    InterimRedirect *ir = nullptr;
    if (!do_traditional() && (redirtype == REDIR_OUTPUT || redirtype == REDIR_APPEND))
        ir = interim_std_redirect(name);
    if (ir == nullptr)
        not_available_yet("redirections");
    if (!ir->open) {
        int flag = RED_FILE | RED_WRITE | (redirtype == REDIR_APPEND ? RED_APPEND : 0);
        if (ir == &interim_redirects[0])
            interim_open(ir, interim_stdout_name, stdout, flag);
        else
            interim_open(ir, interim_stderr_name, stderr, flag);
    }
    return &ir->rp;
}

REDIRECT *getredirect(const char *str, size_t len)
{
    for (InterimRedirect &ir : interim_redirects) {
        if (ir.open && strlen(ir.rp.value) == len && memcmp(ir.rp.value, str, len) == 0)
            return &ir.rp;
    }
    return nullptr;
}

int flush_io()
{
    bool ok = interim_flush_std(stdout, _("error writing standard output (%s)"));
    ok = interim_flush_std(stderr, _("error writing standard error (%s)")) && ok;
    return ok ? 0 : -1;
}

int close_io(bool *stdio_problem)
{
    // The only redirections are the standard streams, which closing leaves
    // open.
    int count = 0;
    *stdio_problem = false;
    if (!interim_flush_std(stdout, _("error writing standard output (%s)"))) {
        *stdio_problem = true;
        count++;
    }
    if (!interim_flush_std(stderr, _("error writing standard error (%s)"))) {
        *stdio_problem = true;
        count++;
    }
    return count;
}

// ---- io, builtin, ext, debug: what the interpreter calls (INTERP-A)
// INTERIM: each body stands in for its owner's unit and goes away when that
// unit lands.  getline stops the run.

// io: getline.
NODE *do_getline(int, IOBUF *) { not_available_yet("getline"); }
NODE *do_getline_redir(int, REDIR_KIND) { not_available_yet("getline"); }

// debug: the debugger never runs a program yet, so no watch item exists.
void frame_popped() {}
