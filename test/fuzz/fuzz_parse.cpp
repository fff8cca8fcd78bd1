// Fuzz target: program text through the lexer, the parser and the code
// generator.  Nothing is run.
//
// Input: one option byte, then the program text.  Option bits choose the
// modes the text is parsed in (traditional, POSIX, lint, lint-old,
// --re-interval, --non-decimal-data, --pretty-print) and whether it comes
// from the command line or from a program file (a file may hold NUL bytes
// and is read through the source buffer with its refills).
//
// With --pretty-print a program that parses is printed back with the
// program printer, which must not fail on it, and the printed text must
// parse again in the same modes.
//
// Between inputs the main parse context is emptied the way a new run would
// find it: its instructions, its sources, the functions and the global
// variables the program installed, and the lexer's and parser's state.
// Every value cell an input took must then be back on the free list: a lost
// cell is reported at the input that lost it, long before the lost cells
// add up to a whole block that the leak checker could see.
#include "fuzz_support.h"

#include "awkgram.h"

#include <set>
#include <string_view>
#include <tuple>

#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr int OPT_TRADITIONAL = 0x01;
constexpr int OPT_POSIX = 0x02;
constexpr int OPT_LINT = 0x04;
constexpr int OPT_LINT_OLD = 0x08;
constexpr int OPT_RE_INTERVAL = 0x10;
constexpr int OPT_NON_DECIMAL = 0x20;
constexpr int OPT_FROM_FILE = 0x40;
constexpr int OPT_PRETTY_PRINT = 0x80;

// The cell allocator takes this many cells from the system at a time.
constexpr long CELLS_PER_BLOCK = 100;

// The symbols start-up installed: everything else a parse left behind goes.
std::set<NODE *> builtin_symbols;
int program_fd = -1;     // the program file
int printed_fd = -1;     // where the printer writes

void remember_builtin_symbols()
{
    NODE **vars = variable_list();
    for (NODE **v = vars; *v != nullptr; v++)
        builtin_symbols.insert(*v);
    free(vars);
}

long free_cells(int kind)
{
    long n = 0;
    for (const NODE *cell = nextfree[kind].freep; cell != nullptr; cell = free_link(cell))
        n++;
    return n;
}

// The cells of each kind on the free list.
struct FreeCells {
    long nodes = free_cells(BLOCK_NODE);
    long buckets = free_cells(BLOCK_BUCKET);
};

// Blocks the input made the allocator take add whole blocks of free cells;
// anything else is a cell that was not given back.
void check_cells_returned(const FreeCells &before, const std::string &text)
{
    const FreeCells after;
    for (auto [was, is, kind] : { std::tuple(before.nodes, after.nodes, "value"),
                                  std::tuple(before.buckets, after.buckets, "array chain") }) {
        if (is < was || (is - was) % CELLS_PER_BLOCK != 0)
            fuzz_fail("cells lost by a parse",
                      std::string(kind) + " cells free before " + std::to_string(was) + ", after "
                          + std::to_string(is) + "; program: " + quoted(text));
    }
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

// Takes a variable the program installed out of the symbol table and frees
// it.  After a parse most variables are still untyped (Node_var_new: they
// take their kind when the program runs), and destroy_symbol releases only
// scalars, arrays and functions; an untyped cell is freed here.
void release_variable(NODE *v)
{
    if (v->type != Node_var_new) {
        destroy_symbol(v);
        return;
    }
    if (remove_symbol(v) == nullptr)
        return;
    free(v->vname);
    freeblock(v, BLOCK_NODE);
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
            release_variable(*v);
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

// The whole content of a memory file.
std::string read_all(int fd)
{
    std::string text;
    char buf[4096];
    off_t at = 0;
    ssize_t n;
    while ((n = pread(fd, buf, sizeof buf, at)) > 0) {
        text.append(buf, static_cast<size_t>(n));
        at += n;
    }
    return text;
}

// Prints the parsed program the way --pretty-print does at the end of a run
// and returns the text; false when there is nowhere to print to.  The
// printer failing on code that parsed is a finding.
bool pretty_print(INSTRUCTION *code, const std::string &program, std::string *printed)
{
    if (printed_fd == -1)
        printed_fd = memfd_create("fuzz-printed", 0);
    if (printed_fd == -1)
        return false;
    // Opened anew for each program, which empties it.
    const std::string path = "/proc/self/fd/" + std::to_string(printed_fd);
    set_prof_file(path.c_str());
    try {
        (void) dump_prog(code);
        dump_funcs();           // flushes the stream
    } catch (const FatalError &) {
        fuzz_fail("printing a program that parsed is fatal", quoted(program));
    }
    *printed = read_all(printed_fd);
    return true;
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
    const bool pretty = (options & OPT_PRETTY_PRINT) != 0;
    if (pretty)
        flags |= DO_PRETTY_PRINT;
    fuzz_set_flags(flags);

    if (!add_program(text, (options & OPT_FROM_FILE) != 0))
        return 0;
    INSTRUCTION *code = nullptr;
    const bool parsed = parse(&code);
    std::string printed;
    const bool was_printed = parsed && pretty && pretty_print(code, text, &printed);
    release_program();

    if (was_printed) {
        (void) add_srcfile(SOURCE_CMDLINE, printed.c_str(), srcfiles, nullptr, nullptr);
        const bool again = parse(&code);
        release_program();
        if (!again)
            fuzz_fail("the pretty-printed program does not parse",
                      "program: " + quoted(text) + "\nprinted: " + quoted(printed));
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
    const FreeCells before;
    parse_one(text, options);
    fuzz_set_flags(0);
    check_cells_returned(before, text);
    return 0;
}
