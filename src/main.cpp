// main: the entry of vorn.
//
// Start-up prepares the locale, the message catalog and the signal handlers,
// reads the options with the platform's getopt_long, applies the rules that
// make the options consistent, sets up the built-in variables, chooses the
// program text, parses and runs it, and leaves through final_exit with the
// program's exit status.
#include "awk.h"

#include <csignal>
#include <getopt.h>
#include <unistd.h>

// ---- Option state ----------------------------------------------------------
int do_flags = 0;
bool do_optimize = true;
int do_binary = 0;
int do_version = 0;
int do_nostalgia = 0;
int use_lc_numeric = 0;
bool disallow_var_assigns = false;
const char *varfile = "awkvars.out";
const char *command_file = nullptr;

// ---- Program-wide state set up here ----------------------------------------
const char *myname = "vorn";
FILE *output_fp = nullptr;
bool output_is_tty = false;
int vorn_mb_cur_max = 1;
NODE *Nnull_string = nullptr;
struct lconv loc;
char **d_argv = nullptr;
int *groupset = nullptr;
int ngroups = 0;
INSTRUCTION *code_block = nullptr;
int exit_val = 0;
const char *source = nullptr;
int sourceline = 0;

namespace {

constexpr const char *text_domain = "vorn";
constexpr const char *locale_dir = "/usr/local/share/locale";
constexpr const char *default_prof_file = "awkprof.out";
constexpr char quote = '\'';
constexpr int copyright_year = 2025;
constexpr int api_major_version = 1;
constexpr int api_minor_version = 0;

// "+" stops at the first operand, "::" marks an optional attached argument,
// and "W;" makes `-W name` mean `--name`.
constexpr const char optlist[] = "+F:f:v:W;bcCd::D::e:E:gh:i:l:L:nNo::Op::MPrStVY";

const struct option optab[] = {
    { "traditional", no_argument, nullptr, 'c' },
    { "lint", optional_argument, nullptr, 'L' },
    { "lint-old", no_argument, nullptr, 't' },
    { "optimize", no_argument, nullptr, 'O' },
    { "posix", no_argument, nullptr, 'P' },
    { "nostalgia", no_argument, &do_nostalgia, 1 },
    { "gen-pot", no_argument, nullptr, 'g' },
    { "non-decimal-data", no_argument, nullptr, 'n' },
    { "pretty-print", optional_argument, nullptr, 'o' },
    { "profile", optional_argument, nullptr, 'p' },
    { "debug", optional_argument, nullptr, 'D' },
    { "copyright", no_argument, nullptr, 'C' },
    { "field-separator", required_argument, nullptr, 'F' },
    { "file", required_argument, nullptr, 'f' },
    { "re-interval", no_argument, nullptr, 'r' },
    { "source", required_argument, nullptr, 'e' },
    { "load", required_argument, nullptr, 'l' },
    { "dump-variables", optional_argument, nullptr, 'd' },
    { "assign", required_argument, nullptr, 'v' },
    { "version", no_argument, &do_version, 1 },
    { "help", no_argument, nullptr, 'h' },
    { "exec", required_argument, nullptr, 'E' },
    { "use-lc-numeric", no_argument, &use_lc_numeric, 1 },
    { "characters-as-bytes", no_argument, &do_binary, 1 },
    { "sandbox", no_argument, nullptr, 'S' },
    { "bignum", no_argument, nullptr, 'M' },
    { nullptr, 0, nullptr, 0 },
};

// Flushes `fp` and, when writing failed, leaves with status 1 (after a
// warning when it is standard output); otherwise leaves with `status`.
[[noreturn]] void flush_and_exit(FILE *fp, int status)
{
    fflush(fp);
    if (ferror(fp)) {
        if (fp == stdout) {
            const char *reason = strerror(errno);
            warning(_("error writing standard output (%s)"), reason);
        }
        exit(1);
    }
    exit(status);
}

// Prints the copyright and licence notice and exits 0.
[[noreturn]] void copyleft()
{
    static const char notice_copyright[] = N_(
        "Copyright (C) 2024, %d the vorn developers.\n"
        "\n"
        "You may pass this program on and change it under the terms of the\n"
        "GNU General Public License as the Free Software Foundation publishes\n"
        "it: version 3 of that licence or, if you prefer, any later version.\n"
        "\n");
    static const char notice_warranty[] = N_(
        "vorn is offered in the hope that it will be of use to you, but it\n"
        "comes WITHOUT ANY WARRANTY, not even the implied warranty that it\n"
        "is MERCHANTABLE or FIT FOR A PARTICULAR PURPOSE.  The GNU General\n"
        "Public License gives the details.\n"
        "\n");
    static const char notice_licence[] = N_(
        "A copy of the GNU General Public License should have come with\n"
        "this program; if it did not, you can find it at\n"
        "https://www.gnu.org/licenses/.\n");

    printf(_(notice_copyright), copyright_year);
    fputs(_(notice_warranty), stdout);
    fputs(_(notice_licence), stdout);
    flush_and_exit(stdout, 0);
}

// Prints the banner, the extensions' versions and the notice; exits 0.
[[noreturn]] void version()
{
    fputs(version_string, stdout);
    printf(_(", API: %d.%d"), api_major_version, api_minor_version);
    fputs("\n", stdout);
    print_ext_versions();
    copyleft();
}

[[noreturn]] void nostalgia()
{
    fputs(_("awk: bailing out near line 1\n"), stderr);
    fflush(stderr);
    abort();
}

void catchsig(int sig)
{
    if (sig == SIGFPE) {
        set_loc(__FILE__, __LINE__);
        r_fatal(_("floating point exception"));
    }
    if (sig == SIGSEGV || sig == SIGBUS) {
        set_loc(__FILE__, __LINE__);
        msg(_("fatal error: internal error"));
        abort();
    }
    fatal_internal(__FILE__, __LINE__);
}

// The fatal signals run their handler on a stack of its own, so that a
// native stack overflow (SIGSEGV) is still reported.
void install_signal_handlers()
{
    static char handler_stack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = handler_stack;
    ss.ss_size = sizeof handler_stack;
    int flags = 0;
    if (sigaltstack(&ss, nullptr) == 0)
        flags = SA_ONSTACK;

    struct sigaction sa{};
    sa.sa_handler = catchsig;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    for (int sig : { SIGFPE, SIGBUS, SIGSEGV })
        sigaction(sig, &sa, nullptr);
}

// Fills any of descriptors 0 to 2 that is closed with the null device, so
// that files the program opens never become standard input or output.  The
// modes are the opposite of each descriptor's usual direction, so reading
// standard input or writing standard output then fails instead of silently
// doing nothing.
void init_fds()
{
    for (int fd = 0; fd <= 2; fd++) {
        struct stat sbuf;
        if (fstat(fd, &sbuf) == -1)
            (void) devopen("/dev/null", fd == 0 ? "w" : "r");
    }
}

void init_groupset()
{
    static_assert(sizeof(gid_t) == sizeof(int), "group ids are stored as int");
    ngroups = getgroups(0, nullptr);
    if (ngroups <= 0) {
        ngroups = 0;
        return;
    }
    size_t bytes = static_cast<size_t>(ngroups) * sizeof(int);
    groupset = static_cast<int *>(emalloc(bytes, "init_groupset", "groupset"));
    if (getgroups(ngroups, reinterpret_cast<gid_t *>(groupset)) == -1) {
        free(groupset);
        groupset = nullptr;
        ngroups = 0;
    }
}

char *copy_text(const char *s)
{
    return estrdup(s, strlen(s));
}

// A private copy of the locale's conventions: later setlocale calls may
// overwrite the platform's record and the texts it points to.
void init_locale(struct lconv *l)
{
    *l = *localeconv();
    l->decimal_point = copy_text(l->decimal_point);
    l->thousands_sep = copy_text(l->thousands_sep);
    l->grouping = copy_text(l->grouping);
    l->int_curr_symbol = copy_text(l->int_curr_symbol);
    l->currency_symbol = copy_text(l->currency_symbol);
    l->mon_decimal_point = copy_text(l->mon_decimal_point);
    l->mon_thousands_sep = copy_text(l->mon_thousands_sep);
    l->mon_grouping = copy_text(l->mon_grouping);
    l->positive_sign = copy_text(l->positive_sign);
    l->negative_sign = copy_text(l->negative_sign);
}

// The debugger restarts the program from this copy of the arguments.
void save_argv(int argc, char **argv)
{
    size_t slots = static_cast<size_t>(argc) + 1;
    d_argv = static_cast<char **>(emalloc(slots * sizeof(char *), "save_argv", "d_argv"));
    for (int i = 0; i < argc; i++) {
        size_t len = strlen(argv[i]);
        d_argv[i] = static_cast<char *>(emalloc(len + 1, "save_argv", "d_argv"));
        memcpy(d_argv[i], argv[i], len + 1);
    }
    d_argv[argc] = nullptr;
}

// ---- The option loop -------------------------------------------------------

// True when `c` is one of the option letters of `optlist` (not one of its
// punctuation marks).
bool is_option_letter(int c)
{
    if (c <= 0 || c == ':' || c == ';' || c == '+')
        return false;
    return strchr(optlist, c) != nullptr;
}

// -f and -E: an attached name may start with blanks, and an empty name
// means that the next argument is the name.
void add_program_file(int argc, char **argv)
{
    const char *name = optarg;
    bool attached = optarg != argv[optind - 1];
    if (attached)
        name += strspn(name, " \t");
    if (*name == '\0')
        name = optind < argc ? argv[optind++] : "";
    int kind = strcmp(name, "-") == 0 ? SOURCE_STDIN : SOURCE_FILE;
    (void) add_srcfile(kind, name, srcfiles, nullptr, nullptr);
}

void set_lint(const char *arg)
{
    do_flags |= DO_LINT_ALL;
    if (arg == nullptr)
        return;
    if (strcmp(arg, "fatal") == 0) {
        lintfunc = r_fatal;
    } else if (strcmp(arg, "invalid") == 0) {
        do_flags &= ~DO_LINT_ALL;
        do_flags |= DO_LINT_INVALID;
    }
}

void set_pretty_print(const char *arg)
{
    do_flags |= DO_PRETTY_PRINT;
    set_prof_file(arg != nullptr ? arg : default_prof_file);
}

enum class Scan { go_on, stop };

// The scanner could not match `-W name` to a long option.  The scanner
// reports that like an unknown long option (a '?' with `optopt` 0), so it is
// told apart by the option word, which for `-W` does not begin with "--".
// The name is the last word consumed, or the rest of the `-W` word itself.
const char *unknown_w_name(char **argv, int old_optind)
{
    const char *word = argv[old_optind];
    if (word == nullptr || word[0] != '-' || word[1] == '-')
        return nullptr;
    if (optind - 1 > old_optind)
        return argv[optind - 1];
    const char *w = strchr(word + 1, 'W');
    return w != nullptr ? w + 1 : nullptr;
}

// An unknown option or a missing argument.
Scan bad_option(int c, char **argv, int old_optind, bool &stopped_early)
{
    if (c == '?' && optopt == 0) {
        if (const char *name = unknown_w_name(argv, old_optind)) {
            fprintf(stderr, _("%s: option `-W %s' unrecognized, ignored\n"), argv[0], name);
            return Scan::go_on;
        }
    }
    if (!do_posix() && !is_option_letter(optopt)) {
        // The unknown option and everything after it stay operands.
        optind = old_optind;
        stopped_early = true;
        return Scan::stop;
    }
    if (is_option_letter(optopt)) {
        fprintf(stderr, _("%s: option requires an argument -- %c\n"), myname, optopt);
        usage(1, stderr);
    }
    if (optopt != 0)
        usage(1, stderr);
    return Scan::go_on;         // POSIX mode ignores unknown long options
}

Scan handle_option(int c, int argc, char **argv, int old_optind, bool &stopped_early)
{
    switch (c) {
    case 'f':
        add_program_file(argc, argv);
        break;
    case 'E':
        disallow_var_assigns = true;
        add_program_file(argc, argv);
        return Scan::stop;      // what follows -E belongs to the program
    case 'e':
        if (*optarg == '\0')
            warning(_("empty argument to `-e/--source' ignored"));
        else
            (void) add_srcfile(SOURCE_CMDLINE, optarg, srcfiles, nullptr, nullptr);
        break;
    case 'i':
        (void) add_srcfile(SOURCE_INCLUDE, optarg, srcfiles, nullptr, nullptr);
        break;
    case 'l':
        (void) add_srcfile(SOURCE_EXTLIB, optarg, srcfiles, nullptr, nullptr);
        break;
    case 'v':
        add_preassign(PRE_ASSIGN, optarg);
        break;
    case 'F':
        add_preassign(PRE_ASSIGN_FS, optarg);
        break;
    case 'b':
        do_binary = 1;
        break;
    case 'c':
        do_flags |= DO_TRADITIONAL;
        break;
    case 'C':
        copyleft();
    case 'd':
        do_flags |= DO_DUMP_VARIABLES;
        if (optarg != nullptr && *optarg != '\0')
            varfile = optarg;
        break;
    case 'D':
        do_flags |= DO_DEBUG;
        if (optarg != nullptr && *optarg != '\0')
            command_file = optarg;
        break;
    case 'g':
        do_flags |= DO_GEN_POT;
        break;
    case 'h':
        usage(0, stdout);       // the argument of the short form is ignored
    case 'L':
        set_lint(optarg);
        break;
    case 'M':
        break;                  // no multiple-precision arithmetic
    case 'n':
        do_flags |= DO_NON_DECIMAL_DATA;
        break;
    case 'N':
        use_lc_numeric = 1;
        break;
    case 'o':
        set_pretty_print(optarg);
        break;
    case 'O':
        do_optimize = true;
        break;
    case 'p':
        do_flags |= DO_PROFILE;
        set_pretty_print(optarg);
        break;
    case 'P':
        do_flags |= DO_POSIX;
        break;
    case 'r':
        do_flags |= DO_RE_INTERVAL;
        break;
    case 'S':
        do_flags |= DO_SANDBOX;
        break;
    case 't':
        do_flags |= DO_LINT_OLD;
        break;
    case 'V':
        do_version = 1;
        break;
    case 'W':
        // Older scanners hand an unknown `-W name` over as 'W'.
        fprintf(stderr, _("%s: option `-W %s' unrecognized, ignored\n"), argv[0], optarg);
        break;
    case 0:
        break;                  // a long option that sets its flag itself
    default:                    // '?', and -Y, which has no meaning
        return bad_option(c, argv, old_optind, stopped_early);
    }
    return Scan::go_on;
}

// Reads the options; returns true when an unknown option stopped scanning
// (it and what follows stay operands).
bool scan_options(int argc, char **argv)
{
    bool stopped_early = false;
    for (;;) {
        optopt = 0;
        int old_optind = optind;
        int c = getopt_long(argc, argv, optlist, optab, nullptr);
        if (c == -1)
            break;
        // In POSIX mode the scanner's own messages show, from the option
        // after the one that turned the mode on.
        if (do_posix())
            opterr = 1;
        if (handle_option(c, argc, argv, old_optind, stopped_early) == Scan::stop)
            break;
    }
    return stopped_early;
}

// ---- After the options -----------------------------------------------------

void check_option_consistency()
{
    if (!do_posix() && getenv("POSIXLY_CORRECT") != nullptr) {
        do_flags |= DO_POSIX;
        if (do_lint()) {
            set_loc(__FILE__, __LINE__);
            lintfunc(_("environment variable `POSIXLY_CORRECT' set: turning on `--posix'"));
        }
    }

    if (do_posix()) {
        use_lc_numeric = 1;
        if (do_traditional())
            warning(_("`--posix' overrides `--traditional'"));
        else
            do_flags |= DO_TRADITIONAL;
    }

    if (do_traditional() && do_non_decimal_data()) {
        do_flags &= ~DO_NON_DECIMAL_DATA;
        warning(_("`--posix'/`--traditional' overrides `--non-decimal-data'"));
    }

    if (do_lint() && os_is_setuid())
        warning(_("running %s setuid root may be a security problem"), myname);

    if (do_binary) {
        if (do_posix())
            warning(_("`--posix' overrides `--characters-as-bytes'"));
        else
            vorn_mb_cur_max = 1;
        setlocale(LC_ALL, "C");
    }
}

void apply_preassigns()
{
    for (long i = 0; i <= numassigns; i++) {
        if (preassigns[i].type == PRE_ASSIGN)
            (void) arg_assign(preassigns[i].val, true);
        else
            cmdline_fs(preassigns[i].val);
        free(preassigns[i].val);
    }
    free(preassigns);
    preassigns = nullptr;
    numassigns = -1;
}

void set_binary_modes()
{
    if ((BINMODE & 1) != 0 && os_setbinmode(fileno(stdin), OS_BINARY_MODE) == -1)
        r_fatal(_("can't set binary mode on stdin (%s)"), strerror(errno));
    if ((BINMODE & 2) != 0) {
        if (os_setbinmode(fileno(stdout), OS_BINARY_MODE) == -1)
            r_fatal(_("can't set binary mode on stdout (%s)"), strerror(errno));
        if (os_setbinmode(fileno(stderr), OS_BINARY_MODE) == -1)
            r_fatal(_("can't set binary mode on stderr (%s)"), strerror(errno));
    }
}

// Loads the -l libraries in command-line order; returns the number of
// program sources (includes do not count).
int load_libraries_and_count_sources()
{
    int count = 0;
    for (SRCFILE *s = srcfiles->next; s != srcfiles; s = s->next) {
        switch (s->stype) {
        case SOURCE_EXTLIB:
            load_ext(s->fullpath);
            break;
        case SOURCE_CMDLINE:
        case SOURCE_STDIN:
        case SOURCE_FILE:
            count++;
            break;
        default:
            break;
        }
    }
    return count;
}

void setup_locale()
{
    setlocale(LC_CTYPE, "");
    setlocale(LC_COLLATE, "");
    setlocale(LC_MESSAGES, "");
    setlocale(LC_NUMERIC, "");
    init_locale(&loc);
    // Programs are parsed and run in the "C" numeric locale; the user's is
    // installed for the run only when asked for.
    setlocale(LC_NUMERIC, "C");
    setlocale(LC_TIME, "");
    vorn_mb_cur_max = static_cast<int>(MB_CUR_MAX);
    init_btowc_cache();
}

} // namespace

[[noreturn]] void usage(int status, FILE *fp)
{
    fprintf(fp, _("Usage: %s [POSIX or Qel style options] -f progfile [--] file ...\n"), myname);
    fprintf(fp, _("Usage: %s [POSIX or Qel style options] [--] %cprogram%c file ...\n"),
            myname, quote, quote);

    static const char *const option_lines[] = {
        N_("POSIX options:\t\tQel long options: (standard)\n"),
        N_("\t-f progfile\t\t--file=progfile\n"),
        N_("\t-F fs\t\t\t--field-separator=fs\n"),
        N_("\t-v var=val\t\t--assign=var=val\n"),
        N_("Short options:\t\tQel long options: (extensions)\n"),
        N_("\t-b\t\t\t--characters-as-bytes\n"),
        N_("\t-c\t\t\t--traditional\n"),
        N_("\t-C\t\t\t--copyright\n"),
        N_("\t-d[file]\t\t--dump-variables[=file]\n"),
        N_("\t-D[file]\t\t--debug[=file]\n"),
        N_("\t-e 'program-text'\t--source='program-text'\n"),
        N_("\t-E file\t\t\t--exec=file\n"),
        N_("\t-g\t\t\t--gen-pot\n"),
        N_("\t-h\t\t\t--help\n"),
        N_("\t-i includefile\t\t--include=includefile\n"),
        N_("\t-l library\t\t--load=library\n"),
        N_("\t-L [fatal]\t\t--lint[=fatal]\n"),
        N_("\t-n\t\t\t--non-decimal-data\n"),
        N_("\t-M\t\t\t--bignum\n"),
        N_("\t-N\t\t\t--use-lc-numeric\n"),
        N_("\t-o[file]\t\t--pretty-print[=file]\n"),
        N_("\t-O\t\t\t--optimize\n"),
        N_("\t-p[file]\t\t--profile[=file]\n"),
        N_("\t-P\t\t\t--posix\n"),
        N_("\t-r\t\t\t--re-interval\n"),
        N_("\t-S\t\t\t--sandbox\n"),
        N_("\t-t\t\t\t--lint-old\n"),
        N_("\t-V\t\t\t--version\n"),
        N_("\nTo report bugs, see node `Bugs' in `vorn.info', which is\n"
           "section `Reporting Problems and Bugs' in the printed version.\n\n"),
        N_("vorn is a pattern scanning and processing language.\n"
           "By default it reads standard input and writes standard output.\n\n"),
        N_("Examples:\n\tvorn '{ sum += $1 }; END { print sum }' file\n"
           "\tvorn -F: '{ print $1 }' /etc/passwd\n"),
    };
    for (const char *line : option_lines)
        fputs(_(line), fp);
    flush_and_exit(fp, status);
}

int main(int argc, char **argv)
{
    if (getenv("TIDYMEM") != nullptr)
        do_flags |= DO_TIDYMEM;

    setup_locale();
    bindtextdomain(text_domain, locale_dir);
    textdomain(text_domain);

    install_signal_handlers();

    myname = vorn_name(argv[0]);
    os_arg_fixup(&argc, &argv);
    if (argc < 2)
        usage(1, stderr);

    Nnull_string = make_string("", 0);
    init_fds();
    array_init();
    init_symbol_table();
    output_fp = stdout;
    opterr = 0;                 // unknown options are ours to report
    save_argv(argc, argv);
    (void) push_context(new_context());

    bool stopped_early = scan_options(argc, argv);

    if (do_nostalgia)
        nostalgia();
    check_option_consistency();

    if ((do_flags & DO_DEBUG) != 0)
        init_debug();           // before init_interpret picks the hooked loop
    init_groupset();

    Nnull_string->numval = 0.0;
    Nnull_string->flags = MALLOC | STRING | STRCUR | NUMCUR | NUMBER;

    resetup();
    init_vars();
    init_fields();
    apply_preassigns();
    set_binary_modes();
    output_is_tty = os_isatty(fileno(stdout));

    init_ext_api();
    int num_sources = load_libraries_and_count_sources();

    if (do_version)
        version();

    if (num_sources == 0) {
        if (optind >= argc || stopped_early)
            usage(1, stderr);
        (void) add_srcfile(SOURCE_CMDLINE, argv[optind], srcfiles, nullptr, nullptr);
        optind++;
    }

    init_interpret();
    init_args(optind, argc, do_posix() ? argv[0] : myname, argv);
    setlocale(LC_NUMERIC, "C");

    if (parse_program(&code_block) != 0)
        exit(1);
    // The template was written during the parse; its status is 0 unless
    // writing it failed.
    if ((do_flags & DO_GEN_POT) != 0)
        exit(exit_val);

    if (do_lint()) {
        shadow_funcs();
        if (code_block->next->opcode == Op_atexit) {
            set_loc(__FILE__, __LINE__);
            lintfunc(_("no program text at all!"));
        }
    }

    load_symbols();
    if ((do_flags & DO_PROFILE) != 0)
        init_profiling_signals();
    if (use_lc_numeric)
        setlocale(LC_NUMERIC, "");
    init_io();

    output_fp = stdout;
    if ((do_flags & DO_DEBUG) != 0)
        (void) debug_prog(code_block);
    else
        (void) interpret(code_block);

    if ((do_flags & DO_PRETTY_PRINT) != 0) {
        (void) dump_prog(code_block);
        dump_funcs();
    }
    if ((do_flags & DO_DUMP_VARIABLES) != 0)
        dump_vars(varfile);
    if (do_tidymem())
        release_all_vars();

    final_exit(exit_val);
}
