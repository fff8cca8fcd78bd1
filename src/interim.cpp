// Interim bodies for calls into units that are not written yet.
//
// Each block names what it stands in for.  A block is deleted when the unit
// that owns the real code lands; nothing here is the final behaviour.
#include "awk.h"

// ---- io: record counters ---------------------------------------------------
long NR = 0;
long FNR = 0;

// ---- re: compiling and freeing a regular expression ------------------------
// INTERIM (REGEX-C): the front end (re.cpp) waits for the backtracking
// matcher's compiler.  Until then a pattern is not compiled: its record only
// keeps a copy of the text, so that the parser accepts every regexp
// constant, and refree releases that record.  Searching stops the run.
Regexp *make_regexp(const char *s, size_t len, bool, bool, bool)
{
    auto *rp = static_cast<Regexp *>(ezalloc(sizeof(Regexp), "make_regexp", "rp"));
    rp->source = estrdup(s, len);
    rp->source_len = len;
    return rp;
}

void refree(Regexp *rp)
{
    if (rp == nullptr)
        return;
    free(rp->source);
    free(rp);
}

void resetup() {}
Regexp *re_update(NODE *) { r_fatal(_("%s: not available yet"), "regular expressions"); }
int research(Regexp *, char *, int, size_t, int) { r_fatal(_("%s: not available yet"), "regular expressions"); }
bool avoid_dfa(NODE *, char *, size_t) { r_fatal(_("%s: not available yet"), "regular expressions"); }

// ---- field: the shared empty field -----------------------------------------
// The field unit makes Null_field at start-up; until it exists nothing makes
// it, and the wide-copy code compares against this null pointer harmlessly.
NODE *Null_field = nullptr;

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

// field, io.
void init_fields() {}
void init_io() {}
// Only what start-up needs: "-" and plain files, no special names.
int devopen(const char *name, const char *mode)
{
    if (strcmp(name, "-") == 0)
        return fileno(stdin);
    bool both = strchr(mode, '+') != nullptr
        || (mode[0] == 'r' && strchr(mode, 'w') != nullptr)
        || (mode[0] == 'w' && strchr(mode, 'r') != nullptr);
    int flags = both ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY;
    if (mode[0] == 'w')
        flags |= O_CREAT | O_TRUNC;
    else if (mode[0] == 'a')
        flags |= O_CREAT | O_APPEND;
    return open(name, flags, 0666);
}

// ext: no extension can be loaded yet, so none registers a version text or
// an exit handler, and there is nothing to close.
void init_ext_api() {}
void load_ext(const char *lib_name)
{
    r_fatal(_("can not load `%s': extensions are not built yet"), lib_name);
}
void print_ext_versions() {}
void run_ext_exit_handlers(int) {}
void close_extensions() {}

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

// Nothing can assign to $0 before the field unit exists; only its address
// is used (the instruction listing names it).
void reset_record() {}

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

// ---- field, io, string built-ins, ext: what the built-in variables, print
// and the comparisons call (INTERP-B)
// INTERIM: each body stands in for its owner's unit and goes away when that
// unit lands.  No record is ever read before the field and input units
// exist, so the record is the empty string: reading it or any field gives
// the empty string, and a full split gives NF 0.  Changing fields, and
// redirections other than /dev/stdout and /dev/stderr, stop the run.
#include <cwctype>

// field: the record.
long NF = -1;
namespace {
NODE *interim_fields[1] = { nullptr };
NODE *interim_null_field = nullptr;

[[noreturn]] void interim_not_available(const char *what)
{
    r_fatal(_("%s: not available yet"), what);
}
}
NODE **fields_arr = interim_fields;
bool field0_valid = false;      // so that readers of $0 come through get_field

NODE **get_field(long requested, Func_ptr *assign)
{
    if (assign != nullptr)
        interim_not_available("assignment to fields");
    if (NF == -1)
        NF = 0;
    if (requested == 0) {
        if (fields_arr[0] == nullptr)
            fields_arr[0] = dupnode(Nnull_string);
        return &fields_arr[0];
    }
    if (interim_null_field == nullptr)
        interim_null_field = dupnode(Nnull_string);
    return &interim_null_field;
}

int current_field_sep() { return USING_FS; }

// field, io: the separators are kept in their variables; nothing splits or
// scans records yet.
void set_FS() {}
void set_RS() {}
void set_FIELDWIDTHS() {}
void set_FPAT() {}
void set_NF() { interim_not_available("NF"); }

namespace {
// A record count from a number, without converting a double that no 64-bit
// integer holds.
long interim_count(NODE *var)
{
    AWKNUM d = double_to_int(force_number(var->var_value)->numval);
    if (d != d)
        return 0;
    if (d >= 9223372036854775807.0)
        return LONG_MAX;
    if (d <= -9223372036854775807.0)
        return LONG_MIN;
    return static_cast<long>(d);
}
}
void set_NR() { NR = interim_count(NR_node); }
void set_FNR() { FNR = interim_count(FNR_node); }

void update_PROCINFO_str(const char *name, const char *str)
{
    if (PROCINFO_node == nullptr)
        return;
    NODE *sub = make_string(name, strlen(name));
    NODE **slot = assoc_lookup(PROCINFO_node, sub);
    unref(*slot);
    *slot = make_string(str, strlen(str));
    unref(sub);
}

void update_PROCINFO_num(const char *name, AWKNUM val)
{
    if (PROCINFO_node == nullptr)
        return;
    NODE *sub = make_string(name, strlen(name));
    NODE **slot = assoc_lookup(PROCINFO_node, sub);
    unref(*slot);
    *slot = make_number(val);
    unref(sub);
}

// ext: no extension is loaded, so none needs the lint setting.
void update_ext_api() {}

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
        interim_not_available("redirections");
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

// ---- io, array, builtin, ext, debug: what the interpreter calls (INTERP-A)
// INTERIM: each body stands in for its owner's unit and goes away when that
// unit lands.  No input is ever opened before the input unit exists, so
// closing the current input has nothing to do; reading input, getline,
// sorted for-in traversal and sub/gsub/gensub stop the run.
namespace {
[[noreturn]] void interp_not_available(const char *what)
{
    r_fatal(_("%s: not available yet"), what);
}
} // namespace

// io: the main input and getline.
IOBUF *curfile = nullptr;

int nextfile(IOBUF **file, bool skipping)
{
    if (!skipping)
        interp_not_available("reading input files");
    *file = nullptr;
    return 1;
}

void after_beginfile(IOBUF **) { interp_not_available("reading input files"); }
int inrec(IOBUF *, int *) { interp_not_available("reading input files"); }
NODE *do_getline(int, IOBUF *) { interp_not_available("getline"); }
NODE *do_getline_redir(int, REDIR_KIND) { interp_not_available("getline"); }

// array: only the back-end's own order ("@unsorted") can be listed.
NODE **assoc_list(NODE *symbol, const char *sort_str, int sort_ctxt)
{
    if (strcmp(sort_str, "@unsorted") != 0 || sort_ctxt != SORT_FOR_IN)
        interp_not_available("sorted array traversal");
    NODE akind{};
    akind.flags = LIST_INDEX;
    return symbol->array_func->op_list(symbol, &akind);
}

// builtin: sub, gsub and gensub.
NODE *do_sub(int, unsigned int flags)
{
    interp_not_available((flags & GENSUB) != 0 ? "gensub" : (flags & GSUB) != 0 ? "gsub" : "sub");
}

// ext: no extension function can exist before extensions load.
NODE *awk_value_to_node(const api_value *) { interp_not_available("extensions"); }

// debug: the debugger never runs a program yet, so no watch item exists.
void frame_popped() {}
