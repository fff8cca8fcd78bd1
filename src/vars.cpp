// vars: the built-in variables, command-line assignments and the hooks of
// the special variables.
//
// Every built-in variable comes from one row of `varinit`; its update hook
// refreshes it from an interpreter counter before it is read, its assign
// hook passes a new value on to the interpreter.  ENVIRON and PROCINFO are
// deferred: they are built only when the program names them (or SYMTAB).
// `-v`, `-F` and `var=value` operands are applied here too.
#include "awk.h"
#include "awkgram.h"

#include <string>

#include <unistd.h>         // environ, the process and group ids

// ---- The variables' cells --------------------------------------------------
NODE *ARGC_node = nullptr;
NODE *ARGIND_node = nullptr;
NODE *ARGV_node = nullptr;
NODE *BINMODE_node = nullptr;
NODE *CONVFMT_node = nullptr;
NODE *ENVIRON_node = nullptr;
NODE *ERRNO_node = nullptr;
NODE *FIELDWIDTHS_node = nullptr;
NODE *FILENAME_node = nullptr;
NODE *FNR_node = nullptr;
NODE *FS_node = nullptr;
NODE *FPAT_node = nullptr;
NODE *IGNORECASE_node = nullptr;
NODE *LINT_node = nullptr;
NODE *PREC_node = nullptr;
NODE *NF_node = nullptr;
NODE *NR_node = nullptr;
NODE *OFMT_node = nullptr;
NODE *OFS_node = nullptr;
NODE *ORS_node = nullptr;
NODE *PROCINFO_node = nullptr;
NODE *RLENGTH_node = nullptr;
NODE *ROUNDMODE_node = nullptr;
NODE *RS_node = nullptr;
NODE *RSTART_node = nullptr;
NODE *RT_node = nullptr;
NODE *TEXTDOMAIN_node = nullptr;

// ---- What the hooks set -----------------------------------------------------
int IGNORECASE = 0;
int BINMODE = 0;
const char *OFS = " ";
int OFSlen = 1;
const char *ORS = "\n";
int ORSlen = 1;
const char *TEXTDOMAIN = "messages";

// The format cache.  Until the built-in variables exist, conversions use
// the default format as entry 0; installing CONVFMT (the first row with a
// format) then caches that same text as entry 0, so no string made before
// goes stale.
namespace {
char default_fmt_text[] = "%.6g";
NODE default_fmt_node = [] {
    NODE n{};
    n.type = Node_val;
    n.stptr = default_fmt_text;
    n.stlen = sizeof(default_fmt_text) - 1;
    n.stfmt = -1;
    n.refcnt = 1;
    n.flags = STRING | STRCUR;
    return n;
}();
NODE *default_fmt_table[] = { &default_fmt_node };
size_t fmt_capacity = 4;
size_t fmt_count = 0;
} // namespace

NODE **fmt_list = default_fmt_table;
int CONVFMTidx = 0;
int OFMTidx = 0;
const char *CONVFMT = default_fmt_text;
const char *OFMT = default_fmt_text;

// ---- Pre-assignments ---------------------------------------------------------
PREASSIGN *preassigns = nullptr;
long numassigns = -1;

namespace {

long preassign_capacity = 0;

// ---- The table of built-in variables -----------------------------------------
enum : int {
    NO_INSTALL = 1,         // made elsewhere (ARGC, ARGV, ENVIRON, PROCINFO)
    NON_STANDARD = 2,       // an extension: not special in traditional or POSIX mode
    NOT_OFF_LIMITS = 4,     // extensions may change it
};

struct varinit_row {
    NODE **cell;            // the global that receives the variable's cell
    const char *name;
    const char *strval;     // default text; NULL: the number is the default
    AWKNUM numval;
    Func_ptr update;
    Func_ptr assign;
    bool do_assign;         // run the assign hook at start-up
    int flags;
};

const varinit_row varinit[] = {
    { &ARGC_node, "ARGC", nullptr, 0, nullptr, nullptr, false, NO_INSTALL },
    { &ARGIND_node, "ARGIND", nullptr, 0, nullptr, nullptr, false, NON_STANDARD },
    { &ARGV_node, "ARGV", nullptr, 0, nullptr, nullptr, false, NO_INSTALL },
    { &BINMODE_node, "BINMODE", nullptr, 0, nullptr, set_BINMODE, false, NON_STANDARD },
    { &CONVFMT_node, "CONVFMT", "%.6g", 0, nullptr, set_CONVFMT, true, 0 },
    { &ENVIRON_node, "ENVIRON", nullptr, 0, nullptr, nullptr, false, NO_INSTALL },
    { &ERRNO_node, "ERRNO", "", 0, nullptr, nullptr, false, NON_STANDARD },
    { &FIELDWIDTHS_node, "FIELDWIDTHS", "", 0, nullptr, set_FIELDWIDTHS, false, NON_STANDARD },
    { &FILENAME_node, "FILENAME", "", 0, nullptr, nullptr, false, 0 },
    { &FNR_node, "FNR", nullptr, 0, update_FNR, set_FNR, true, 0 },
    { &FS_node, "FS", " ", 0, nullptr, set_FS, false, 0 },
    { &FPAT_node, "FPAT", "[^[:space:]]+", 0, nullptr, set_FPAT, false, NON_STANDARD },
    { &IGNORECASE_node, "IGNORECASE", nullptr, 0, nullptr, set_IGNORECASE, false, NON_STANDARD },
    { &LINT_node, "LINT", nullptr, 0, nullptr, set_LINT, false, NON_STANDARD },
    { &PREC_node, "PREC", nullptr, 53, nullptr, set_PREC, false, NON_STANDARD },
    { &NF_node, "NF", nullptr, -1, update_NF, set_NF, false, 0 },
    { &NR_node, "NR", nullptr, 0, update_NR, set_NR, true, 0 },
    { &OFMT_node, "OFMT", "%.6g", 0, nullptr, set_OFMT, true, 0 },
    { &OFS_node, "OFS", " ", 0, nullptr, set_OFS, true, 0 },
    { &ORS_node, "ORS", "\n", 0, nullptr, set_ORS, true, 0 },
    { &PROCINFO_node, "PROCINFO", nullptr, 0, nullptr, nullptr, false,
      NO_INSTALL | NON_STANDARD | NOT_OFF_LIMITS },
    { &RLENGTH_node, "RLENGTH", nullptr, 0, nullptr, nullptr, false, 0 },
    { &ROUNDMODE_node, "ROUNDMODE", "N", 0, nullptr, set_ROUNDMODE, false, NON_STANDARD },
    { &RS_node, "RS", "\n", 0, nullptr, set_RS, true, 0 },
    { &RSTART_node, "RSTART", nullptr, 0, nullptr, nullptr, false, 0 },
    { &RT_node, "RT", "", 0, nullptr, nullptr, false, NON_STANDARD },
    { &SUBSEP_node, "SUBSEP", "\034", 0, nullptr, set_SUBSEP, true, 0 },
    { &TEXTDOMAIN_node, "TEXTDOMAIN", "messages", 0, nullptr, set_TEXTDOMAIN, true, NON_STANDARD },
};

static_assert(sizeof(varinit) / sizeof(varinit[0]) == 28, "one row per built-in variable");

const varinit_row *find_row(const char *name)
{
    for (const varinit_row &row : varinit) {
        if (strcmp(row.name, name) == 0)
            return &row;
    }
    return nullptr;
}

// ---- Deferred variables --------------------------------------------------------
struct deferred_variable {
    NODE *(*load_func)();
    deferred_variable *next;
    const char *name;
};

deferred_variable *deferred_variables = nullptr;
bool symtab_used = false;

// The search path defaults that ENVIRON shows when the environment has
// none; they are the program-file search's own defaults.
constexpr const char *default_awkpath = ".:/usr/local/share/awk";
constexpr const char *default_awklibpath = "/usr/local/lib/vorn";

constexpr AWKNUM api_major = 1;
constexpr AWKNUM api_minor = 0;

NODE *text_node(const char *s)
{
    return make_string(s, strlen(s));
}

// array[subscript] = value, releasing the element's old value; `value`'s
// reference passes to the array.
void set_element(NODE *array, NODE *subscript, NODE *value)
{
    NODE **slot = assoc_lookup(array, subscript);
    unref(*slot);
    *slot = value;
    unref(subscript);
}

NODE *user_input(const char *s, size_t len)
{
    NODE *n = make_string(s, len);
    n->flags |= MAYBE_NUM;
    return n;
}

NODE *load_environ()
{
    static bool been_here = false;
    if (been_here)
        return ENVIRON_node;
    been_here = true;

    ENVIRON_node = install_symbol(estrdup("ENVIRON", 7), Node_var_array);
    for (char **ep = environ; *ep != nullptr; ep++) {
        const char *entry = *ep;
        const char *eq = strchr(entry, '=');
        size_t namelen = eq != nullptr ? static_cast<size_t>(eq - entry) : strlen(entry);
        const char *val = eq != nullptr ? eq + 1 : "";
        set_element(ENVIRON_node, make_string(entry, namelen), user_input(val, strlen(val)));
    }

    // The program sees the search paths it will actually use.
    const struct {
        const char *name;
        const char *value;
    } defaults[] = { { "AWKPATH", default_awkpath }, { "AWKLIBPATH", default_awklibpath } };
    for (const auto &d : defaults) {
        NODE *sub = text_node(d.name);
        if (in_array(ENVIRON_node, sub) == nullptr) {
            set_element(ENVIRON_node, sub, text_node(d.value));
        } else {
            unref(sub);
        }
    }
    return ENVIRON_node;
}

const char *field_spec_name()
{
    int mode = current_field_sep();
    switch (mode) {
    case USING_FS:
        return "FS";
    case USING_FIELDWIDTHS:
        return "FIELDWIDTHS";
    case USING_FPAT:
        return "FPAT";
    default:
        r_fatal(_("unknown value for field spec: %d\n"), mode);
    }
}

NODE *load_procinfo()
{
    static bool been_here = false;
    if (been_here)
        return PROCINFO_node;
    been_here = true;

    PROCINFO_node = install_symbol(estrdup("PROCINFO", 8), Node_var_array);
    update_PROCINFO_str("version", VORN_VERSION);
    update_PROCINFO_str("strftime", def_strftime_format);
    update_PROCINFO_num("api_major", api_major);
    update_PROCINFO_num("api_minor", api_minor);
    update_PROCINFO_num("pgrpid", getpgrp());
    update_PROCINFO_num("pid", getpid());
    update_PROCINFO_num("ppid", getppid());
    update_PROCINFO_num("uid", getuid());
    update_PROCINFO_num("euid", geteuid());
    update_PROCINFO_num("gid", getgid());
    update_PROCINFO_num("egid", getegid());
    update_PROCINFO_str("FS", field_spec_name());

    for (int i = 0; i < ngroups; i++) {
        char name[32];
        snprintf(name, sizeof(name), "group%d", i + 1);
        update_PROCINFO_num(name, groupset[i]);
    }
    free(groupset);
    groupset = nullptr;
    ngroups = 0;
    return PROCINFO_node;
}

// A variable name as the platform's byte classification sees it.
bool is_legal_name(const char *name)
{
    auto c = static_cast<unsigned char>(*name);
    if (!isalpha(c) && c != '_')
        return false;
    for (const char *p = name + 1; *p != '\0'; p++) {
        c = static_cast<unsigned char>(*p);
        if (!isalnum(c) && c != '_')
            return false;
    }
    return true;
}

// The value of `var=value`: escapes processed, a strnum with its number
// made at once.  POSIX mode reads the number in the "C" locale and then
// installs the environment's.
NODE *assignment_value(const char *text)
{
    NODE *it = make_str_node(text, strlen(text), SCAN_ESCAPES);
    it->flags |= MAYBE_NUM;
    if (do_posix())
        setlocale(LC_NUMERIC, "C");
    (void) force_number(it);
    if (do_posix())
        setlocale(LC_NUMERIC, "");
    return it;
}

// Stores `value` as the variable's value, passing through its hooks.
void assign_variable(NODE *var, NODE *value)
{
    if (var->type == Node_var && var->var_update != nullptr)
        var->var_update();
    NODE **lhs = var->type == Node_var && var->var_value != Nnull_string
                     ? &var->var_value
                     : r_get_lhs(var, false);
    unref(*lhs);
    *lhs = value;
    if (var->type == Node_var && var->var_assign != nullptr)
        var->var_assign();
}

// ---- Hook helpers -------------------------------------------------------------

// The truth of a hook's value: a number when it is one, input text when it
// reads as one, else non-empty text is true.  A number whose string form
// was made (or input converted at once, as -v does) still counts as the
// number: its text "0" must not count as true.
bool hook_truth(NODE *v)
{
    if ((v->flags & NUMBER) != 0)
        return v->numval != 0.0;
    if ((v->flags & (STRING | STRCUR)) != 0) {
        if ((v->flags & MAYBE_NUM) != 0)
            return force_number(v)->numval != 0.0;
        return v->stlen != 0;
    }
    if ((v->flags & NUMCUR) != 0)
        return v->numval != 0.0;
    return false;
}

// Makes a variable's value a string with a NUL after its text; the value
// cell is the variable's own (assignment copies uncounted cells).
NODE *terminated_string(NODE *var)
{
    var->var_value = force_string(var->var_value);
    NODE *v = var->var_value;
    v->stptr[v->stlen] = '\0';
    return v;
}

void once_lint(bool &warned, const char *text)
{
    if (warned || !(do_lint() || do_traditional()))
        return;
    warned = true;
    lintfunc("%s", text);
}

int binmode_of_text(const NODE *v)
{
    const char *p = v->stptr;
    if (v->stlen == 1) {
        if (p[0] >= '0' && p[0] <= '3')
            return p[0] - '0';
        if (p[0] == 'r')
            return 1;
        if (p[0] == 'w')
            return 2;
    } else if (v->stlen == 2 && (memcmp(p, "rw", 2) == 0 || memcmp(p, "wr", 2) == 0)) {
        return 3;
    }
    lintfunc(_("BINMODE value `%s' is invalid, treated as 3"), std::string(p, v->stlen).c_str());
    return 3;
}

int binmode_of_number(NODE *v)
{
    AWKNUM d = double_to_int(force_number(v)->numval);
    if (d > 3)
        return 3;
    if (d > 0)
        return static_cast<int>(d);
    return 0;   // negative numbers and NaN
}

// fmt_ok's shape: "%", flags, width, a point, precision, one of "efgEG".
bool fmt_ok(const NODE *n)
{
    const char *p = n->stptr;
    const char *end = p + n->stlen;
    auto at = [&](const char *set) { return p < end && *p != '\0' && strchr(set, *p) != nullptr; };
    auto digits = [&] {
        while (p < end && isdigit(static_cast<unsigned char>(*p)))
            p++;
    };

    if (!at("%"))
        return false;
    p++;
    while (at(" +-#'"))
        p++;
    digits();
    if (!at("."))
        return false;
    p++;
    digits();
    if (!at("efgEG"))
        return false;
    p++;
    return p == end;
}

const char *fmt_kind(const NODE *n)
{
    if (CONVFMT_node != nullptr && n == CONVFMT_node->var_value)
        return "CONV";
    if (OFMT_node != nullptr && n == OFMT_node->var_value)
        return "O";
    return "";
}

bool same_text(const NODE *a, const NODE *b)
{
    return a->stlen == b->stlen && memcmp(a->stptr, b->stptr, a->stlen) == 0;
}

} // namespace

// Refreshes a variable from a record counter when they differ, the
// variable's value being anything but its own plain number.
void replace_counter(NODE *var, AWKNUM value)
{
    NODE *v = var->var_value;
    if (force_number(v)->numval == value)
        return;
    unref(v);
    var->var_value = make_number(value);
}

namespace {

void set_ERRNO_text(const char *text)
{
    NODE *old = ERRNO_node->var_value;
    ERRNO_node->var_value = make_string(text, strlen(text));
    unref(old);
}

} // namespace

// ---- Start-up ---------------------------------------------------------------------

void init_vars()
{
    for (const varinit_row &row : varinit) {
        if ((row.flags & NO_INSTALL) != 0)
            continue;
        NODE *n = install_symbol(estrdup(row.name, strlen(row.name)), Node_var);
        unref(n->var_value);
        n->var_value = row.strval != nullptr ? text_node(row.strval) : make_number(row.numval);
        n->var_update = row.update;
        n->var_assign = row.assign;
        *row.cell = n;
        if (row.do_assign)
            row.assign();
    }

    // The list is newest first, so ENVIRON is loaded before PROCINFO.
    if (!do_traditional())
        register_deferred_variable("PROCINFO", load_procinfo);
    register_deferred_variable("ENVIRON", load_environ);
}

void init_args(int argc0, int argc, const char *argv0, char **argv)
{
    ARGV_node = install_symbol(estrdup("ARGV", 4), Node_var_array);
    set_element(ARGV_node, make_number(0), user_input(argv0, strlen(argv0)));
    long j = 1;
    for (int i = argc0; i < argc; i++, j++)
        set_element(ARGV_node, make_number(static_cast<AWKNUM>(j)), user_input(argv[i], strlen(argv[i])));

    ARGC_node = install_symbol(estrdup("ARGC", 4), Node_var);
    unref(ARGC_node->var_value);
    ARGC_node->var_value = make_number(static_cast<AWKNUM>(j));
}

void add_preassign(PREASSIGN_KIND type, const char *val)
{
    if (numassigns + 1 >= preassign_capacity) {
        preassign_capacity = preassign_capacity == 0 ? 4 : preassign_capacity * 2;
        preassigns = static_cast<PREASSIGN *>(erealloc(preassigns,
            static_cast<size_t>(preassign_capacity) * sizeof(PREASSIGN), "add_preassign", "preassigns"));
    }
    ++numassigns;
    preassigns[numassigns].type = type;
    preassigns[numassigns].val = estrdup(val, strlen(val));
}

void cmdline_fs(char *str)
{
    unref(FS_node->var_value);
    if (strcmp(str, "t") == 0) {
        if (do_lint())
            lintfunc(_("-Ft does not set FS to tab in POSIX awk"));
        if (do_traditional() && !do_posix())
            str[0] = '\t';
    }
    FS_node->var_value = make_str_node(str, strlen(str), SCAN_ESCAPES);
    set_FS();
}

bool arg_assign(char *arg, bool initing)
{
    if (!initing && disallow_var_assigns)
        return false;

    char *cp = strchr(arg, '=');
    if (cp == nullptr) {
        if (!initing)
            return false;       // a file name
        fprintf(stderr, _("%s: `%s' argument to `-v' not in `var=value' form\n\n"), myname, arg);
        usage(1, stderr);
    }

    *cp++ = '\0';
    source = nullptr;
    sourceline = 0;
    // Diagnostics about the assignment show no input position.
    const long save_FNR = FNR;
    FNR = 0;

    const bool badvar = !is_legal_name(arg);
    if (badvar) {
        if (initing)
            r_fatal(_("`%s' is not a legal variable name"), arg);
        if (do_lint())
            lintfunc(_("`%s' is not a variable name, looking for file `%s=%s'"), arg, arg, cp);
    } else {
        if (check_special(arg) >= 0)
            r_fatal(_("cannot use vorn builtin `%s' as variable name"), arg);
        if (!initing) {
            NODE *f = lookup(arg);
            if (f != nullptr && f->type == Node_func)
                r_fatal(_("cannot use function `%s' as variable name"), arg);
        }

        NODE *value = assignment_value(cp);
        NODE *var = variable(0, estrdup(arg, strlen(arg)), Node_var);
        if (var == nullptr)
            final_exit(2);
        assign_variable(var, value);
    }

    // An operand stays the text of its ARGV element, and a bad one is
    // opened as a file by that whole name.
    if (!initing)
        *--cp = '=';
    FNR = save_FNR;
    return !badvar;
}

// ---- The parser's lookup -------------------------------------------------------------

NODE *variable(int location, char *name, NODETYPE type)
{
    if (NODE *r = lookup(name); r != nullptr) {
        if (r->type == Node_func || r->type == Node_ext_func)
            error_ln(location, _("function `%s' called with space between name and `(',\n"
                                 "or used as a variable or an array"), r->vname);
        if (r == symbol_table)
            symtab_used = true;
        free(name);
        return r;
    }

    for (deferred_variable *dv = deferred_variables; dv != nullptr; dv = dv->next) {
        if (strcmp(name, dv->name) == 0) {
            free(name);
            return dv->load_func();
        }
    }

    return install_symbol(name, type);
}

void register_deferred_variable(const char *name, NODE *(*load_func)())
{
    auto *dv = static_cast<deferred_variable *>(
        emalloc(sizeof(deferred_variable), "register_deferred_variable", "dv"));
    dv->name = name;
    dv->load_func = load_func;
    dv->next = deferred_variables;
    deferred_variables = dv;
}

bool is_deferred_variable(const char *name)
{
    for (deferred_variable *dv = deferred_variables; dv != nullptr; dv = dv->next) {
        if (strcmp(name, dv->name) == 0)
            return true;
    }
    return false;
}

void process_deferred()
{
    if (!symtab_used)
        return;
    for (deferred_variable *dv = deferred_variables; dv != nullptr; dv = dv->next)
        (void) dv->load_func();
}

// ---- Questions about built-in variables ----------------------------------------------

bool is_std_var(const char *name)
{
    const varinit_row *row = find_row(name);
    if (row == nullptr)
        return false;
    return !((do_traditional() || do_posix()) && (row->flags & NON_STANDARD) != 0);
}

bool is_off_limits_var(const char *name)
{
    const varinit_row *row = find_row(name);
    return row != nullptr && (row->flags & NOT_OFF_LIMITS) == 0;
}

const char *get_spec_varname(Func_ptr fptr)
{
    if (fptr == nullptr)
        return nullptr;
    for (const varinit_row &row : varinit) {
        if (row.update == fptr || row.assign == fptr)
            return row.name;
    }
    return nullptr;
}

void update_global_values()
{
    for (const varinit_row &row : varinit) {
        // Before start-up has installed the variables there is nothing to
        // refresh.
        if (row.update != nullptr && *row.cell != nullptr)
            row.update();
    }
}

// ---- Assign hooks ---------------------------------------------------------------------

void set_IGNORECASE()
{
    static bool warned = false;
    once_lint(warned, _("`IGNORECASE' is a vorn extension"));
    load_casetable();
    IGNORECASE = do_traditional() ? 0 : hook_truth(IGNORECASE_node->var_value);
    set_RS();
}

void set_BINMODE()
{
    static bool warned = false;
    once_lint(warned, _("`BINMODE' is a vorn extension"));
    if (do_traditional()) {
        BINMODE = 0;
        return;
    }
    NODE *v = BINMODE_node->var_value;
    if ((v->flags & NUMBER) != 0)
        BINMODE = binmode_of_number(v);
    else if ((v->flags & STRING) != 0)
        BINMODE = binmode_of_text(v);
    else
        BINMODE = 3;
}

void set_OFS()
{
    NODE *v = terminated_string(OFS_node);
    OFS = v->stptr;
    OFSlen = static_cast<int>(v->stlen);
}

void set_ORS()
{
    NODE *v = terminated_string(ORS_node);
    ORS = v->stptr;
    ORSlen = static_cast<int>(v->stlen);
}

void set_TEXTDOMAIN()
{
    TEXTDOMAIN = terminated_string(TEXTDOMAIN_node)->stptr;
}

void set_OFMT()
{
    OFMTidx = fmt_index(OFMT_node->var_value);
    OFMT = fmt_list[OFMTidx]->stptr;
}

void set_CONVFMT()
{
    CONVFMTidx = fmt_index(CONVFMT_node->var_value);
    CONVFMT = fmt_list[CONVFMTidx]->stptr;
}

int fmt_index(NODE *n)
{
    if (fmt_count == 0 && fmt_list == default_fmt_table)
        fmt_list = static_cast<NODE **>(emalloc(fmt_capacity * sizeof(NODE *), "fmt_index", "fmt_list"));

    n = force_string(n);
    // Formats are told apart by their exact bytes: two texts that only
    // compare equal (case-blind under IGNORECASE, or collating equal in
    // POSIX mode) still format differently.
    for (size_t i = 0; i < fmt_count; i++) {
        if (same_text(fmt_list[i], n))
            return static_cast<int>(i);
    }

    n->stptr[n->stlen] = '\0';
    if (do_lint() && !fmt_ok(n))
        lintfunc(_("bad `%sFMT' specification `%s'"), fmt_kind(n), n->stptr);

    if (fmt_count == fmt_capacity) {
        fmt_capacity *= 2;
        fmt_list = static_cast<NODE **>(
            erealloc(fmt_list, fmt_capacity * sizeof(NODE *), "fmt_index", "fmt_list"));
    }
    // A copy of its own: the value's text may be remade (a number printed
    // with OFMT, or converted after CONVFMT changed) while the format lives.
    fmt_list[fmt_count] = make_string(n->stptr, n->stlen);
    return static_cast<int>(fmt_count++);
}

void set_LINT()
{
    reading_settings_epoch++;
    const int lint_bits = DO_LINT_INVALID | DO_LINT_ALL;
    const bool old_lint = (do_flags & lint_bits) != 0;
    NODE *v = LINT_node->var_value;

    // As for hook_truth, a value flagged NUMBER is a number even when its
    // string form was made.
    const bool has_string = (v->flags & (STRING | STRCUR)) != 0;
    const bool has_number = (v->flags & (NUMCUR | NUMBER)) != 0;
    if ((v->flags & NUMBER) != 0 || (has_string && (v->flags & MAYBE_NUM) != 0)
        || (!has_string && has_number)) {
        if (force_number(v)->numval != 0.0)
            do_flags |= DO_LINT_ALL;
        else
            do_flags &= ~lint_bits;
        lintfunc = warning;
    } else if (has_string) {
        if (v->stlen == 0) {
            do_flags &= ~lint_bits;
            lintfunc = warning;
        } else {
            do_flags |= DO_LINT_ALL;
            const std::string text(v->stptr, v->stlen);
            if (text == "fatal") {
                lintfunc = r_fatal;
            } else if (text == "invalid") {
                do_flags &= ~DO_LINT_ALL;
                do_flags |= DO_LINT_INVALID;
            } else {
                lintfunc = warning;
            }
        }
    } else {
        do_flags &= ~lint_bits;
    }

    if ((do_flags & lint_bits) == 0)
        lintfunc = warning;
    if (old_lint && (do_flags & lint_bits) == 0)
        warning(_("turning off `--lint' due to assignment to `LINT'"));
    update_ext_api();
}

// ---- Update hooks ---------------------------------------------------------------------

void update_NF()
{
    const long old_nf = NF;
    if (NF == -1)
        (void) get_field(UNLIMITED - 1, nullptr);   // splits the whole record
    NODE *v = NF_node->var_value;
    if (old_nf == -1 || double_to_int(force_number(v)->numval) != static_cast<AWKNUM>(NF)) {
        unref(v);
        NF_node->var_value = make_number(static_cast<AWKNUM>(NF));
    }
}

// ---- ERRNO ---------------------------------------------------------------------------

void update_ERRNO_int(int errcode)
{
    set_ERRNO_text(errcode != 0 ? gettext(strerror(errcode)) : "");
}

void update_ERRNO_string(const char *text)
{
    set_ERRNO_text(text);
}

void unset_ERRNO()
{
    NODE *old = ERRNO_node->var_value;
    ERRNO_node->var_value = dupnode(Nnull_string);
    unref(old);
}
