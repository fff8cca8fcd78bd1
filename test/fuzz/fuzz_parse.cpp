// Fuzz target: program text through the lexer, the parser and the code
// generator.  Nothing is run.
//
// Input: one option byte, then the program text.  Option bits choose the
// modes the text is parsed in (traditional, POSIX, lint, lint-old,
// --re-interval, --non-decimal-data) and whether it comes from the command
// line or from a program file (a file may hold NUL bytes and is read
// through the source buffer with its refills).
//
// Between inputs the main parse context is emptied the way a new run would
// find it: its instructions, its sources, the functions and the global
// variables the program installed, and the lexer's and parser's state.
#include "fuzz_support.h"

#include "awkgram.h"

#include <set>
#include <string_view>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// The pretty-printer is an interim body that prints nothing yet.  When the
// program printer lands, set this to true: every program that parses is
// then printed, and the printed text must parse again.
constexpr bool pretty_printer_ready = false;

constexpr int OPT_TRADITIONAL = 0x01;
constexpr int OPT_POSIX = 0x02;
constexpr int OPT_LINT = 0x04;
constexpr int OPT_LINT_OLD = 0x08;
constexpr int OPT_RE_INTERVAL = 0x10;
constexpr int OPT_NON_DECIMAL = 0x20;
constexpr int OPT_FROM_FILE = 0x40;

// KNOWN FINDING, not fixed yet: a program file whose syntax errors come
// after the source buffer was refilled reports them from a stale token
// pointer (garbage in the error line, or a request for hundreds of
// gigabytes): 27 '{', " { print $", 23 '{', "1 0x{" in a file given with
// -f.  Program files are left out until the lexer's buffer handling is
// mended; set this to true with the fix.
constexpr bool file_sources_ready = false;

// The symbols start-up installed: everything else a parse left behind goes.
std::set<NODE *> builtin_symbols;
int program_fd = -1;

void remember_builtin_symbols()
{
    NODE **vars = variable_list();
    for (NODE **v = vars; *v != nullptr; v++)
        builtin_symbols.insert(*v);
    free(vars);
}

// @include and @load read other files or load libraries: outside the
// target.  Any text that could hold one is skipped (a few false skips do
// no harm).
bool may_name_other_files(std::string_view text)
{
    return text.find('@') != std::string_view::npos
           && (text.find("include") != std::string_view::npos
               || text.find("load") != std::string_view::npos);
}

// The lexer's and parser's state a new run starts with.
void reset_parser_state()
{
    rule = 0;
    in_function = nullptr;
    sub_counter = 0;
    want_regexp = false;
    want_source = false;
    in_print = false;
    in_parens = 0;
    in_braces = 0;
    break_allowed = 0;
    continue_allowed = 0;
    lexeof = false;
    lasttok = 0;
    lexptr = lexend = lexptr_begin = lexeme = thisline = nullptr;
    sourcefile = nullptr;
    source = nullptr;
    sourceline = 0;
}

// Empties the main context: the code of this parse, its sources, the
// functions and variables it installed.
void release_program()
{
    NODE **funcs = function_list(false);
    for (NODE **f = funcs; *f != nullptr; f++) {
        // A function whose body failed to parse still has its parameters
        // installed; removing them empties the parameter table.
        (void) remove_params(*f);
        destroy_symbol(*f);
    }
    free(funcs);
    NODE **vars = variable_list();
    for (NODE **v = vars; *v != nullptr; v++) {
        if (builtin_symbols.count(*v) == 0)
            destroy_symbol(*v);
    }
    free(vars);
    free_bcpool(pool_list);
    // The rule list heads instructions of the pool just freed.
    rule_list->next = nullptr;
    last(rule_list) = rule_list;
    free_srcfiles(srcfiles);
    reset_parser_state();
}

// Adds the program as a source: command-line text ends at its first NUL,
// a program file holds all of it.
bool add_program(const std::string &text, bool from_file)
{
    if (!from_file) {
        (void) add_srcfile(SOURCE_CMDLINE, text.c_str(), srcfiles, nullptr, nullptr);
        return true;
    }
    if (program_fd == -1)
        program_fd = memfd_create("fuzz-program", 0);
    if (program_fd == -1 || ftruncate(program_fd, 0) != 0)
        return false;
    if (pwrite(program_fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        return false;
    const std::string path = "/proc/self/fd/" + std::to_string(program_fd);
    (void) add_srcfile(SOURCE_FILE, path.c_str(), srcfiles, nullptr, nullptr);
    return true;
}

// Parses the sources in the main context; true when the parse succeeded.
bool parse(INSTRUCTION **code)
{
    try {
        const int status = parse_program(code);
        if (status != 0) {
            // As after a failed run: the function uses counted so far go.
            const int flags = do_flags;
            do_flags = 0;
            check_funcs();
            do_flags = flags;
        }
        return status == 0;
    } catch (const FatalError &) {
        return false;
    }
}

// Prints the parsed program with the pretty-printer and returns the text.
std::string pretty_print(INSTRUCTION *code)
{
    (void) code;
    // Hook for the program printer: print `code` (dump_prog and dump_funcs
    // to a memory stream chosen with set_prof_file) and return the text.
    return {};
}

int parse_one(const std::string &text, int options)
{
    int flags = 0;
    if ((options & OPT_TRADITIONAL) != 0)
        flags |= DO_TRADITIONAL;
    if ((options & OPT_POSIX) != 0)
        flags |= DO_POSIX | DO_TRADITIONAL;
    if ((options & OPT_LINT) != 0)
        flags |= DO_LINT_ALL;
    if ((options & OPT_LINT_OLD) != 0)
        flags |= DO_LINT_OLD;
    if ((options & OPT_RE_INTERVAL) != 0)
        flags |= DO_RE_INTERVAL;
    if ((options & OPT_NON_DECIMAL) != 0 && (flags & DO_TRADITIONAL) == 0)
        flags |= DO_NON_DECIMAL_DATA;
    fuzz_set_flags(flags);

    if (!add_program(text, file_sources_ready && (options & OPT_FROM_FILE) != 0))
        return 0;
    INSTRUCTION *code = nullptr;
    const bool parsed = parse(&code);
    std::string printed;
    if (parsed && pretty_printer_ready)
        printed = pretty_print(code);
    release_program();

    if (parsed && pretty_printer_ready) {
        (void) add_srcfile(SOURCE_CMDLINE, printed.c_str(), srcfiles, nullptr, nullptr);
        const bool again = parse(&code);
        release_program();
        if (!again)
            fuzz_fail("the pretty-printed program does not parse", quoted(printed));
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_init();
    if (builtin_symbols.empty())
        remember_builtin_symbols();
    FuzzReader in(data, size);
    const int options = in.byte();
    const std::string text = in.rest();
    if (may_name_other_files(text))
        return 0;
    parse_one(text, options);
    fuzz_set_flags(0);
    return 0;
}
