// debug_session.cpp: the debugger's session.
//
// Start-up, the stack of command sources with their end-of-input policies,
// the line reader, yes/no questions, `run` (and the restart by
// re-execution), `quit`, `source`, and the command loop of a stop.  There is
// no line editing or history: commands are read a byte at a time, so that a
// re-executed debugger goes on reading the same input where this one left.
#include "debug.h"

#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Top of the stack of command sources, linked through next. input_fd, input_from_tty and
// read_a_line repeat the top's fields and are refreshed at every push and pop.
CMD_SOURCE *cmd_src = nullptr;
int input_fd = 0;
bool input_from_tty = false;
line_reader read_a_line = g_readline;
FILE *out_fp = nullptr;
char *dvorn_prompt = nullptr;
const char *commands_prompt = "> ";
const char *eval_prompt = "@> ";
const char *dbg_prompt = nullptr;
bool prog_running = false;
bool need_restart = false;
SRCFILE *cur_srcfile = nullptr;
SRCFILE *main_srcfiles = nullptr;
INSTRUCTION *main_rule_list = nullptr;
// Tells a read error from the end of input after g_readline() returns null; it is 0 at the end.
int read_errno = 0;

namespace {

const char options_file[] = "./.vornrc";

// The rule kind of the last stop report.
int last_reported_rule = 0;

// Needs a source on the stack, which holds because pop_cmd_src() never removes the bottom one.
void mirror_top()
{
    input_fd = cmd_src->fd;
    input_from_tty = cmd_src->is_tty;
    read_a_line = cmd_src->read_func;
}

// The options file is taken only when it is a regular file of ours that
// nobody else may write; anything else is passed over.
int open_options_file()
{
    int fd = open(options_file, O_RDONLY | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    struct stat sb;
    // The checks are made on the open descriptor, so the file examined is the very one that will
    // be read.
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_uid != geteuid()
        || (sb.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The options file holds `option` commands only: its other lines are
// reported and skipped.
char *read_options_line(const char *prompt)
{
    for (;;) {
        char *line = g_readline(prompt);
        if (line == nullptr)
            return nullptr;
        const char *p = line;
        while (*p == ' ' || *p == '\t')
            p++;
        const char *word = p;
        while (*p != '\0' && *p != ' ' && *p != '\t')
            p++;
        // Blank lines and comments go on to the parser too. The word must be exactly six letters
        // long, so "options" is refused even though it begins with "option".
        if (*word == '\0' || *word == '#' || (p - word == 6 && strncmp(word, "option", 6) == 0))
            return line;
        d_error(_("`%s': only `option' commands are allowed in `%s'; line skipped"), line, options_file);
        free(line);
    }
}

// Does not return: either the process is replaced or it exits with status 1.
void restart(bool run)
{
    // The state is saved before close_all(), which sends output back to stdout and would lose the
    // outfile setting.
    for (int kind = STATE_BREAK; kind <= STATE_OPTION; kind++)
        serialize(kind);
    setenv("DVORN_RESTART", run ? "true" : "false", 1);
    close_all();
    execvp(d_argv[0], d_argv);
    fprintf(out_fp, "%s", _("Failed to restart debugger"));
    exit(1);
}

// The breakpoint or watch item that stopped the program.
struct StopReason {
    BREAKPOINT *b = nullptr;
    ITEM *w = nullptr;
};

} // namespace

// Makes a new source the current one, to be read until it ends. An fd of -1 stands for a source
// without a descriptor, such as a saved command list. The name is left null for the caller to fill
// in with a heap copy, which pop_cmd_src() frees.
int push_cmd_src(int fd, bool istty, line_reader readfunc, int (*closefunc)(int), int cmd, int eofstatus)
{
    auto *cs = static_cast<CMD_SOURCE *>(ezalloc(sizeof(CMD_SOURCE), "push_cmd_src", "cs"));
    cs->fd = fd;
    cs->is_tty = istty;
    cs->read_func = readfunc;
    cs->close_func = closefunc;
    cs->cmd = cmd;
    cs->eof_status = eofstatus;
    cs->name = nullptr;
    cs->next = cmd_src;
    cmd_src = cs;
    mirror_top();
    return fd;
}

int pop_cmd_src()
{
    // The bottom source stays for the whole session; trying to pop it gives -1 and changes
    // nothing.
    if (cmd_src == nullptr || cmd_src->next == nullptr)
        return -1;
    CMD_SOURCE *cs = cmd_src;
    cmd_src = cs->next;
    if (cs->close_func != nullptr && cs->fd != -1)
        cs->close_func(cs->fd);
    free(cs->name);
    free(cs);
    mirror_top();
    return 0;
}

bool in_cmd_src(const char *name)
{
    for (CMD_SOURCE *cs = cmd_src; cs != nullptr; cs = cs->next)
        if (cs->name != nullptr && strcmp(cs->name, name) == 0)
            return true;
    return false;
}

int get_eof_status()
{
    return cmd_src == nullptr ? EOF_EXIT : cmd_src->eof_status;
}

// Returns a heap line without its newline, for the caller to free. Null means the end of input or,
// if read_errno is set, an error.
char *g_readline(const char *prompt)
{
    read_errno = 0;
    if (input_from_tty && prompt != nullptr && *prompt != '\0')
        fprintf(out_fp, "%s", prompt);
    size_t size = 100;
    size_t len = 0;
    char *line = static_cast<char *>(emalloc(size + 1, "g_readline", "line"));
    for (;;) {
        char c;
        // Reading single bytes leaves the rest of the input in the descriptor, where a re-executed
        // debugger or another reader can find it.
        ssize_t n = read(input_fd, &c, 1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            read_errno = errno;
            free(line);
            return nullptr;
        }
        if (n == 0) {
            // Text before the end of input without a newline still counts as a line; the next call
            // then returns null.
            if (len == 0) {
                free(line);
                return nullptr;
            }
            break;
        }
        if (c == '\n') {
            // Drops the carriage return of a CRLF line ending.
            if (len > 0 && line[len - 1] == '\r')
                len--;
            break;
        }
        if (len == size) {
            // The buffer is always one byte larger than size, which leaves room for the
            // terminator: 100 characters fit, and the next one doubles size to 200.
            size *= 2;
            line = static_cast<char *>(erealloc(line, size + 1, "g_readline", "line"));
        }
        line[len++] = c;
    }
    line[len] = '\0';
    return line;
}

int open_readfd(const char *path)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return -1;
    // A directory can be opened for reading, so it is refused here. errno is set after close(),
    // which could change it.
    if (os_isdir(fd)) {
        close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

// The default answers only when input is not a terminal. At a terminal just the first character
// counts, so a bare Enter means no whatever the default is, and the end of input ends the
// debugger.
bool prompt_yes_no(const char *question, char yes_choice, bool default_choice, FILE *fp)
{
    if (!input_from_tty)
        return default_choice;
    fprintf(fp, "%s", question);
    char *line = read_a_line(nullptr);
    if (line == nullptr)
        exit(1);
    bool yes = *line == yes_choice;
    free(line);
    return yes;
}

void d_verror(const char *fmt, va_list args)
{
    fprintf(out_fp, "%s", _("error: "));
    vfprintf(out_fp, fmt, args);
    fprintf(out_fp, "\n");
}

void d_error(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    d_verror(fmt, args);
    va_end(args);
}

void init_debug()
{
    (void) register_exec_hook(debug_pre_execute, debug_post_execute);
}

// Sets up the input stack, output and prompt, then takes one of three starts: restored state after
// a restart, a command file, or the options file. All of them end in the command loop. The
// terminal goes on the stack first, so that it remains when the other sources are used up.
int debug_prog(INSTRUCTION *)
{
    input_fd = fileno(stdin);
    out_fp = stdout;
    input_from_tty = os_isatty(input_fd);
    read_a_line = g_readline;
    (void) push_cmd_src(input_fd, input_from_tty, g_readline, nullptr, 0, EOF_EXIT);
    setbuf(out_fp, nullptr);

    main_srcfiles = srcfiles;
    main_rule_list = rule_list;
    // Picks the first program or include file met going backwards through the list as the one
    // shown at the start.
    for (SRCFILE *s = srcfiles->prev; s != srcfiles; s = s->prev) {
        if (s->stype == SOURCE_FILE || s->stype == SOURCE_INCLUDE) {
            cur_srcfile = s;
            break;
        }
    }
    if (cur_srcfile == nullptr) {
        fprintf(out_fp, "%s", _("Can only debug programs provided with the `-f' option.\n"));
        exit(1);
    }

    // A heap copy, because set_prompt() frees the old prompt.
    dvorn_prompt = estrdup("vorn> ", 6);
    dbg_prompt = dvorn_prompt;
    memset(&stop, 0, sizeof stop);

    // After a restart the options come from the environment, so the options file is not read again
    // and cannot override them.
    if (const char *run = getenv("DVORN_RESTART"); run != nullptr) {
        const bool run_now = strcmp(run, "true") == 0;
        for (int kind = STATE_BREAK; kind <= STATE_OPTION; kind++)
            unserialize(kind);
        unsetenv("DVORN_RESTART");
        fprintf(out_fp, "%s", _("Restarting ...\n"));
        if (run_now)
            (void) do_run(nullptr, D_run);
    } else if (command_file != nullptr) {
        int fd = open_readfd(command_file);
        if (fd < 0) {
            fprintf(stderr, _("can't open source file `%s' for reading (%s)"), command_file, strerror(errno));
            exit(1);
        }
        (void) push_cmd_src(fd, false, g_readline, close, 0, EOF_QUIT);
        cmd_src->name = estrdup(command_file, strlen(command_file));
    } else if (int fd = open_options_file(); fd >= 0) {
        (void) push_cmd_src(fd, false, read_options_line, close, 0, EOF_POP);
    }

    (void) zzparse();
    return 0;
}

// The first run starts the program in this process. Once it has run or is running, another run
// re-executes the debugger, since need_restart stays set.
int do_run(CMDARG *, int)
{
    if (prog_running) {
        if (input_from_tty) {
            if (!prompt_yes_no(_("Program already running. Restart from beginning (y/n)? "), _("y")[0], false,
                               out_fp)) {
                fprintf(out_fp, "%s", _("Program not restarted\n"));
                return 0;
            }
        }
        need_restart = true;
    }
    if (need_restart) {
        if (command_file != nullptr) {
            fprintf(stderr, "%s", _("error: cannot restart, operation not allowed\n"));
            exit(1);
        }
        // The stack of sources is not part of the saved state, so a run inside a sourced file
        // cannot carry on with its remaining lines. The source is dropped instead of restarting.
        if (cmd_src->cmd == D_source) {
            fprintf(out_fp, _("error (%s): cannot restart, ignoring rest of the commands\n"), cmd_src->name);
            (void) pop_cmd_src();
            return 0;
        }
        restart(true);
    }

    fprintf(out_fp, "%s", _("Starting program: \n"));
    prog_running = true;
    // A fatal error in the program ends the run but not the debugger, which can still be used to
    // look around afterwards.
    try {
        FatalGuard guard;
        (void) interpret(code_block);
    } catch (const FatalError &) {
        // exit_val holds the status of the fatal error.
    }
    prog_running = false;
    // No frame of the run is left: neither are the items of parameters.
    drop_param_items(0);
    fprintf(out_fp, _("Program exited %s with exit value: %d\n"),
            (exiting || exit_val == 0) ? _("normally") : _("abnormally"), exit_val);
    need_restart = true;
    return 0;
}

// Shared by quit and restart. Closed descriptors are set to -1, so that a later pop or close does
// not touch a number that may have been reused.
void close_all()
{
    (void) nextfile(&curfile, true);
    bool stdio_problem = false;
    (void) close_io(&stdio_problem);
    if (cur_srcfile != nullptr && cur_srcfile->fd >= 0) {
        close(cur_srcfile->fd);
        cur_srcfile->fd = -1;
    }
    for (CMD_SOURCE *cs = cmd_src; cs != nullptr; cs = cs->next) {
        if (cs->close_func != nullptr && cs->fd >= 0) {
            cs->close_func(cs->fd);
            cs->fd = -1;
        }
    }
    close_extensions();
    set_vorn_output(nullptr);
}

int do_quit(CMDARG *, int)
{
    // When input is not a terminal the question answers itself with yes, so a script's quit always
    // goes through.
    if (prog_running
        && !prompt_yes_no(_("The program is running. Exit anyway (y/n)? "), _("y")[0], true, out_fp))
        return 0;
    close_all();
    do_trace = 0;
    // Options are saved only when quit was read from a terminal, not from a file of commands.
    if (do_save_options != 0 && input_from_tty)
        save_options(options_file);
    exit(exit_val);
}

// Only puts the file on the stack; the command loop then reads from it and returns to the previous
// source at its end. D_source marks it for the check in do_run().
int do_source(CMDARG *args, int)
{
    const char *file = args->a_string;
    int fd = open_readfd(file);
    if (fd < 0) {
        d_error(_("can't open source file `%s' for reading (%s)"), file, strerror(errno));
        return 0;
    }
    (void) push_cmd_src(fd, false, g_readline, close, D_source, EOF_POP);
    cmd_src->name = estrdup(file, strlen(file));
    return 0;
}

// Runs at each stop: reports where the program is, carries out the commands attached to the
// breakpoint or watchpoint, and reads further commands unless those already resumed the program.
void next_command()
{
    if (source == nullptr) {
        stop.command = D_illegal;
        stop.check_func = nullptr;
        return;
    }

    StopReason why;
    // Either lookup may find nothing, so both pointers can be null and every use below tests them.
    if (stop.break_point > 0)
        why.b = find_breakpoint(stop.break_point);
    else if (stop.watch_point > 0)
        why.w = find_item(&watch_list, stop.watch_point);
    const bool silent = (why.b != nullptr && why.b->silent) || (why.w != nullptr && why.w->silent);

    if (!silent) {
        if (cur_rule != last_reported_rule) {
            fprintf(out_fp, _("Stopping in %s ...\n"), ruletab[cur_rule]);
            last_reported_rule = cur_rule;
        }
        if (why.b != nullptr)
            fprintf(out_fp, "Breakpoint %d, ", why.b->number);
        else if (why.w != nullptr) {
            fprintf(out_fp, "Watchpoint %d: ", why.w->number);
            print_watch_item(why.w);
        }
        if (stop.show_frame) {
            print_frame(frame_ptr->frame_func, source, sourceline);
            fprintf(out_fp, "\n");
            stop.show_frame = false;
        }
        (void) print_lines(source, sourceline, 1);
        display_all();
    }

    last_printed_line = sourceline - list_size / 2;
    if (last_printed_line < 0)
        last_printed_line = 0;
    if (SRCFILE *s = source_find(source); s != nullptr && s != cur_srcfile) {
        // Only the current source file keeps a descriptor open, so the old one is closed on the
        // change.
        if (cur_srcfile != nullptr && cur_srcfile->fd >= 0) {
            close(cur_srcfile->fd);
            cur_srcfile->fd = -1;
        }
        cur_srcfile = s;
    }

    // Cleared before the attached commands run, so that nothing from the previous resumption is
    // taken for theirs.
    stop.command = D_illegal;
    stop.check_func = nullptr;

    bool resumed = false;
    if (why.b != nullptr) {
        resumed = execute_commands(&why.b->commands);
        // The breakpoint owns the command list just executed, so it can be deleted only now.
        if ((why.b->flags & BP_DELETE_AFTER_HIT) != 0)
            delete_breakpoint(why.b);
    } else if (why.w != nullptr) {
        resumed = execute_commands(&why.w->commands);
    }
    flush_deferred_deletions();
    if (!resumed)
        (void) zzparse();
}
