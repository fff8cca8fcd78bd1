// debug.h: the inside of the debugger (debug_*.cpp and command.cpp).
//
// The session and its command sources, the command language's argument
// records and command table, the stop state of the execution hooks,
// breakpoints with their command lists and conditions, watch and display
// items, and the printers shared by the commands.  Nothing outside the
// debugger includes this header; what the rest of vorn calls is in awk.h.
#pragma once

#include <cstdarg>

#include "awkgram.h"

// ---------------------------------------------------------------------------
// Command types: the rows of the command table (save, 29, has no row).
enum CMD_TYPE : int {
    D_illegal = 0,
    D_backtrace,
    D_break,
    D_clear,
    D_commands,
    D_condition,
    D_continue,
    D_delete,
    D_disable,
    D_display,
    D_down,          // 10
    D_dump,
    D_enable,
    D_end,
    D_eval,
    D_finish,
    D_frame,
    D_help,
    D_ignore,
    D_info,
    D_list,          // 20
    D_next,
    D_nexti,
    D_option,
    D_print,
    D_printf,
    D_quit,
    D_return,
    D_run,
    D_save,
    D_set,           // 30
    D_silent,
    D_source,
    D_step,
    D_stepi,
    D_tbreak,
    D_trace,
    D_undisplay,
    D_until,
    D_unwatch,
    D_up,            // 40
    D_watch,
};

// Values of the argument keywords.
enum ARG_KEYWORD_VALUE : int {
    A_ARGS = 1,
    A_BREAK,
    A_DEL,
    A_DISPLAY,
    A_FRAME,
    A_FUNCTIONS,
    A_LOCALS,
    A_ONCE,
    A_SOURCE,
    A_SOURCES,
    A_TRACE_ON,
    A_TRACE_OFF,
    A_VARIABLES,
    A_WATCH,
};

// Types of argument records.
enum ARG_TYPE : int {
    ARG_KEYWORD = 42,
    ARG_INT,
    ARG_STRING,
    ARG_NAME,
    ARG_VALUE,
    ARG_FIELD,
    ARG_ARRAY,
    ARG_ELEMENT,
    ARG_FUNCTION,
    ARG_RANGE,
};

// One argument of a command, in the order typed.
struct CMDARG {
    CMDARG *next;
    int type;
    union {
        long a_int;
        char *a_string;
        NODE *a_node;
    };
    int a_count;
};

using cmd_handler = int (*)(CMDARG *args, int type);

struct COMMAND_ENTRY {
    const char *name;
    const char *abbrev;
    int type;
    cmd_handler handler;
    const char *help;
};

struct ARGUMENT_ENTRY {
    const char *name;
    int cmd_type;
    int value;
};

extern const COMMAND_ENTRY zz_debug_cmdtab[];
extern const ARGUMENT_ENTRY zz_debug_argtab[];

// command.cpp
int zzparse();
void zzerror(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int find_command(const char *token, size_t toklen);
cmd_handler get_command(int type);
const char *get_command_name(int type);
CMDARG *mk_cmdarg(int type);
void free_cmdarg(CMDARG *list);
int do_help(CMDARG *args, int type);
// True while the lines come from a saved command string.
bool reading_commands_string();

// ---------------------------------------------------------------------------
// Command sources (debug_session.cpp).
enum { EOF_POP = 0, EOF_QUIT = 1, EOF_EXIT = 2 };

using line_reader = char *(*)(const char *prompt);

struct CMD_SOURCE {
    int fd;
    bool is_tty;
    line_reader read_func;
    int (*close_func)(int);
    int eof_status;
    int cmd;
    char *name;
    CMD_SOURCE *next;
};

extern CMD_SOURCE *cmd_src;
extern int input_fd;
extern bool input_from_tty;
extern line_reader read_a_line;
extern FILE *out_fp;
extern char *dvorn_prompt;
extern const char *commands_prompt;
extern const char *eval_prompt;
extern const char *dbg_prompt;
extern bool prog_running;
extern bool need_restart;
extern SRCFILE *cur_srcfile;
// The main context's program sources and rules, kept when the debugger's
// own code pushes contexts of its own.
extern SRCFILE *main_srcfiles;
extern INSTRUCTION *main_rule_list;

int push_cmd_src(int fd, bool istty, line_reader readfunc, int (*closefunc)(int), int cmd, int eofstatus);
int pop_cmd_src();
bool in_cmd_src(const char *name);
int get_eof_status();
char *g_readline(const char *prompt);
int open_readfd(const char *path);
bool prompt_yes_no(const char *question, char yes_choice, bool default_choice, FILE *fp);
void d_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void d_verror(const char *fmt, va_list args);
void next_command();
void close_all();
// Whether the last g_readline failed with a system error (its errno).
extern int read_errno;

int do_run(CMDARG *args, int type);
int do_quit(CMDARG *args, int type);
int do_source(CMDARG *args, int type);

// A protected run of program or debugger code: a fatal error inside it
// comes back as FatalError; the enclosing jump point is restored after.
class FatalGuard {
public:
    FatalGuard() : saved_(fatal_tag_valid) { fatal_tag_valid = true; }
    ~FatalGuard() { fatal_tag_valid = saved_; }
    FatalGuard(const FatalGuard &) = delete;
    FatalGuard &operator=(const FatalGuard &) = delete;

private:
    bool saved_;
};

// ---------------------------------------------------------------------------
// Stop state and stepping (debug_exec.cpp).
using stop_test = bool (*)(INSTRUCTION **pi);

struct STOP_STATE {
    long fcall_count;
    int sourceline;
    const char *source;
    INSTRUCTION *pc;
    int repeat_count;
    bool show_frame;
    bool print_ret;
    int break_point;
    int watch_point;
    stop_test check_func;
    int command;
};

extern STOP_STATE stop;
extern long cur_frame;
extern INSTRUCTION *cur_pc;
extern int cur_rule;
extern int do_trace;

int debug_pre_execute(INSTRUCTION **pi);
void debug_post_execute(INSTRUCTION *pc);

int do_continue(CMDARG *args, int type);
int do_step(CMDARG *args, int type);
int do_next(CMDARG *args, int type);
int do_stepi(CMDARG *args, int type);
int do_nexti(CMDARG *args, int type);
int do_finish(CMDARG *args, int type);
int do_return(CMDARG *args, int type);
int do_until(CMDARG *args, int type);

// ---------------------------------------------------------------------------
// Breakpoints, command lists and conditions (debug_break.cpp).
struct COMMANDS_ITEM {
    COMMANDS_ITEM *next;
    COMMANDS_ITEM *prev;
    int type;
    char *cmd;
    CMDARG *args;
};

struct CONDITION {
    INSTRUCTION *code;
    PARSE_CONTEXT *ctxt;
    char *expr;
};

enum : int {
    BP_ENABLED = 1,
    BP_DISABLE_AFTER_HIT = 2,
    BP_DELETE_AFTER_HIT = 4,
    BP_IGNORING = 8,
};

struct BREAKPOINT {
    BREAKPOINT *next;
    BREAKPOINT *prev;
    int number;
    long ignore_count;
    long hit_count;
    const char *src;
    INSTRUCTION *bpi;
    COMMANDS_ITEM commands;
    bool silent;
    CONDITION cndn;
    int flags;
};

extern BREAKPOINT breakpoints;

// Watch and display items; the watch list's head numbers breakpoints and
// watchpoints alike.
enum : int {
    ITEM_PARAM = 1,
    ITEM_ELEMENT = 2,
    ITEM_FIELD = 4,
    ITEM_OLD_ARRAY = 8,
    ITEM_CUR_ARRAY = 16,
};

struct ITEM {
    ITEM *next;
    ITEM *prev;
    int number;
    NODE *symbol;
    NODE **subs;
    int num_subs;
    const char *sname;
    long fcall_count;
    COMMANDS_ITEM commands;
    bool silent;
    CONDITION cndn;
    NODE *cur_value;
    NODE *old_value;
    long cur_size;
    long old_size;
    int flags;
};

extern ITEM display_list;
extern ITEM watch_list;

BREAKPOINT *find_breakpoint(long num);
ITEM *find_item(ITEM *list, long num);
INSTRUCTION *find_rule(const char *src, long lineno);
BREAKPOINT *set_breakpoint_at(INSTRUCTION *rp, int lineno, bool silent);
void delete_breakpoint(BREAKPOINT *b);
int breakpoint_triggered(BREAKPOINT *b);
int has_break_or_watch_point(int *pnum, bool any);
bool execute_commands(COMMANDS_ITEM *commands);
void delete_commands_item(COMMANDS_ITEM *c);
void init_commands_list(COMMANDS_ITEM *head);
// Deletions of a record whose command list is running wait until it ends.
void flush_deferred_deletions();

// Runs the debugger's own code; `body`, when given, is the code that code
// calls (an eval's function), whose `return` statements are refused too.
NODE *execute_code(INSTRUCTION *code, INSTRUCTION *body = nullptr);
int pre_execute_code(INSTRUCTION **pi);
int parse_condition(int type, int num, char *expr);
bool condition_triggered(CONDITION *cndn);
void free_condition(CONDITION *cndn);

int do_breakpoint(CMDARG *args, int type);
int do_tmp_breakpoint(CMDARG *args, int type);
int do_clear(CMDARG *args, int type);
int do_enable_breakpoint(CMDARG *args, int type);
int do_disable_breakpoint(CMDARG *args, int type);
int do_delete_breakpoint(CMDARG *args, int type);
int do_ignore_breakpoint(CMDARG *args, int type);
int do_commands(CMDARG *args, int type);
int do_condition(CMDARG *args, int type);

// ---------------------------------------------------------------------------
// Frames, listing, values and info (debug_show.cpp).
extern int last_printed_line;
extern int last_print_count;
extern int list_size;

SRCFILE *source_find(const char *name);
// A location's leading "file:" argument: when *arg is one, its source file
// goes to *s and *arg moves past it.  False when that file is not found
// (source_find has reported it).
bool take_file_argument(CMDARG **arg, SRCFILE **s);
// The line count of a program file, from its line index (built when
// missing).
int source_lines(SRCFILE *s);
int print_lines(const char *src, int start_line, int nlines);
NODE *find_frame(long num);
void print_frame(NODE *func, const char *src, int srcline);
void print_numbered_frame(long num);
void print_cur_frame_and_sourceline();
int print_function(INSTRUCTION *pc, void *data);
NODE *find_symbol(const char *name, char **pname);
NODE *find_array(const char *name);
void print_symbol(NODE *r, bool isparam);
void print_field(long field_num);
// The pager: formatted output of long listings.
int gprintf(FILE *fp, const char *format, ...) __attribute__((format(printf, 2, 3)));

int do_list(CMDARG *args, int type);
int do_backtrace(CMDARG *args, int type);
int do_frame(CMDARG *args, int type);
int do_up(CMDARG *args, int type);
int do_down(CMDARG *args, int type);
int do_print_var(CMDARG *args, int type);
int do_print_f(CMDARG *args, int type);
int do_set_var(CMDARG *args, int type);
int do_info(CMDARG *args, int type);
int do_dump_instructions(CMDARG *args, int type);
int do_trace_instruction(CMDARG *args, int type);

// Watch and display items (debug_watch.cpp).
ITEM *add_item(ITEM *list, int type, NODE *symbol, const char *pname);
void delete_item(ITEM *d);
int initialize_watch_item(ITEM *w);
int watchpoint_triggered(ITEM *w);
void print_watch_item(ITEM *w);
bool check_watchpoint();
void display_all();
// Deletes, with their messages, the items bound to parameters of frames
// deeper than `depth`.
void drop_param_items(long depth);
// A deletion of the item whose command list runs waits until it ends:
// true when this one was put off.
bool defer_item_deletion(ITEM *w);
// The command list being typed loses its owner.
void forget_commands_owner(const ITEM *w);

int do_display(CMDARG *args, int type);
int do_undisplay(CMDARG *args, int type);
int do_watch(CMDARG *args, int type);
int do_unwatch(CMDARG *args, int type);

// eval (debug_eval.cpp).
int do_eval(CMDARG *args, int type);

// Options, output, the pager and the restart state (debug_option.cpp).
struct OPTION_ENTRY {
    const char *name;
    int *int_value;
    char **text_value;
    void (*assign)(const char *value);
    const char *help;
};

extern const OPTION_ENTRY option_list[];
extern int do_save_options;
extern int do_save_history;
extern int history_size;
extern char *output_file;

int find_option(const char *name);
void option_help();
int do_option(CMDARG *args, int type);
int do_save(CMDARG *args, int type);
// Writes every option as an `option` command into the file at `path`.
void save_options(const char *path);
// Sends the program's output to the file `name`; NULL or "" back to
// standard output.
void set_vorn_output(const char *name);
// Saves breakpoints, watch and display items and options in the
// environment for the re-executed debugger, and restores them there.
enum STATE_KIND : int { STATE_BREAK = 1, STATE_WATCH, STATE_DISPLAY, STATE_HISTORY, STATE_OPTION };
void serialize(int kind);
void unserialize(int kind);
// The line reader of a saved command string.
char *read_commands_string(const char *prompt);
// Thrown by the pager when the user quits a listing.
struct PagerQuit {};
