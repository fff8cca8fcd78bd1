// command.cpp: the debugger's command language.
//
// The command table and the argument keywords, the lexer that turns one
// command line into tokens (command word, word, value and statement modes),
// a hand-written parser for the command grammar that checks the arguments
// and builds the argument list, and the dispatch that hands the list to the
// command's handler.  `zzparse` is the command loop.
#include "debug.h"

#include <cerrno>
#include <cstdarg>
#include <string>

// Rows must stay sorted by name, because find_command() stops early on the first letter and looks
// only at neighbouring rows to tell whether a prefix is unique. A command without a short form
// needs "" and not a null pointer, since strlen() is applied to that column. The commands, end and
// silent rows share do_commands, which tells them apart by the type it is passed.
const COMMAND_ENTRY zz_debug_cmdtab[] = {
    { "backtrace", "bt", D_backtrace, do_backtrace,
      N_("backtrace [N] - print trace of all or N innermost (outermost if N < 0) frames.") },
    { "break", "b", D_break, do_breakpoint,
      N_("break [[filename:]N|function] - set breakpoint at the specified location.") },
    { "clear", "", D_clear, do_clear, N_("clear [[filename:]N|function] - delete breakpoints previously set.") },
    { "commands", "", D_commands, do_commands,
      N_("commands [num] - starts a list of commands to be executed at a breakpoint(watchpoint) hit.") },
    { "condition", "", D_condition, do_condition,
      N_("condition num [expr] - set or clear breakpoint or watchpoint condition.") },
    { "continue", "c", D_continue, do_continue, N_("continue [COUNT] - continue program being debugged.") },
    { "delete", "d", D_delete, do_delete_breakpoint,
      N_("delete [breakpoints] [range] - delete specified breakpoints.") },
    { "disable", "", D_disable, do_disable_breakpoint,
      N_("disable [breakpoints] [range] - disable specified breakpoints.") },
    { "display", "", D_display, do_display,
      N_("display [var] - print value of variable each time the program stops.") },
    { "down", "", D_down, do_down, N_("down [N] - move N frames down the stack.") },
    { "dump", "", D_dump, do_dump_instructions, N_("dump [filename] - dump instructions to file or stdout.") },
    { "enable", "e", D_enable, do_enable_breakpoint,
      N_("enable [once|del] [breakpoints] [range] - enable specified breakpoints.") },
    { "end", "", D_end, do_commands, N_("end - end a list of commands or awk statements.") },
    { "eval", "", D_eval, do_eval, N_("eval stmt|[p1, p2, ...] - evaluate awk statement(s).") },
    { "finish", "", D_finish, do_finish, N_("finish - execute until selected stack frame returns.") },
    { "frame", "f", D_frame, do_frame, N_("frame [N] - select and print stack frame number N.") },
    { "help", "h", D_help, do_help,
      N_("help [command] - print list of commands or explanation of command.") },
    { "ignore", "", D_ignore, do_ignore_breakpoint,
      N_("ignore N COUNT - set ignore-count of breakpoint number N to COUNT.") },
    { "info", "i", D_info, do_info,
      N_("info topic - source|sources|variables|functions|break|frame|args|locals|display|watch.") },
    { "list", "l", D_list, do_list,
      N_("list [-|+|[filename:]lineno|function|range] - list specified line(s).") },
    { "next", "n", D_next, do_next, N_("next [COUNT] - step program, proceeding through subroutine calls.") },
    { "nexti", "ni", D_nexti, do_nexti,
      N_("nexti [COUNT] - step one instruction, but proceed through subroutine calls.") },
    { "option", "o", D_option, do_option, N_("option [name[=value]] - set or display debugger option(s).") },
    { "print", "p", D_print, do_print_var, N_("print var [var] - print value of a variable or array.") },
    { "printf", "", D_printf, do_print_f, N_("printf format, [arg], ... - formatted output.") },
    { "quit", "q", D_quit, do_quit, N_("quit - exit debugger.") },
    { "return", "", D_return, do_return, N_("return [value] - make selected stack frame return to its caller.") },
    { "run", "r", D_run, do_run, N_("run - start or restart executing program.") },
    { "set", "", D_set, do_set_var, N_("set var = value - assign value to a scalar variable.") },
    { "silent", "", D_silent, do_commands,
      N_("silent - suspends usual message when stopped at a breakpoint/watchpoint.") },
    { "source", "", D_source, do_source, N_("source file - execute commands from file.") },
    { "step", "s", D_step, do_step, N_("step [COUNT] - step program until it reaches a different source line.") },
    { "stepi", "si", D_stepi, do_stepi, N_("stepi [COUNT] - step one instruction exactly.") },
    { "tbreak", "t", D_tbreak, do_tmp_breakpoint,
      N_("tbreak [[filename:]N|function] - set a temporary breakpoint.") },
    { "trace", "", D_trace, do_trace_instruction, N_("trace on|off - print instruction before executing.") },
    { "undisplay", "", D_undisplay, do_undisplay,
      N_("undisplay [N] - remove variable(s) from automatic display list.") },
    { "until", "u", D_until, do_until,
      N_("until [[filename:]N|function] - execute until program reaches a different line or line N within current frame.") },
    { "unwatch", "", D_unwatch, do_unwatch, N_("unwatch [N] - remove variable(s) from watch list.") },
    { "up", "", D_up, do_up, N_("up [N] - move N frames up the stack.") },
    { "watch", "w", D_watch, do_watch, N_("watch var - set a watchpoint for a variable.") },
    { nullptr, nullptr, D_illegal, nullptr, nullptr },
};

// Each keyword is valid only for the command type in its row, so "source" is accepted after info
// but not after enable. Parser::keyword() compares whole words, without abbreviations, and stores
// the last column in a_int. The null name ends the search.
const ARGUMENT_ENTRY zz_debug_argtab[] = {
    { "args", D_info, A_ARGS },
    { "break", D_info, A_BREAK },
    { "del", D_enable, A_DEL },
    { "display", D_info, A_DISPLAY },
    { "frame", D_info, A_FRAME },
    { "functions", D_info, A_FUNCTIONS },
    { "locals", D_info, A_LOCALS },
    { "off", D_trace, A_TRACE_OFF },
    { "on", D_trace, A_TRACE_ON },
    { "once", D_enable, A_ONCE },
    { "source", D_info, A_SOURCE },
    { "sources", D_info, A_SOURCES },
    { "variables", D_info, A_VARIABLES },
    { "watch", D_info, A_WATCH },
    { nullptr, 0, 0 },
};

namespace {

// The closing null row is not counted, so loops bounded by this value can use name and abbrev
// without a null check.
constexpr int num_commands = static_cast<int>(sizeof zz_debug_cmdtab / sizeof zz_debug_cmdtab[0]) - 1;

// ---- parser state ------------------------------------------------------------
int cmd_idx = -1;                // row of the command being parsed
// Owned here until take_args() passes it on or drop_args() frees it. Tokens point into this list,
// so a record must not be freed while a rule still holds it.
CMDARG *arg_list = nullptr;      // the pending argument list, in token order
// Meaningful only while arg_list is not null. Rules also use it to reach the number they have just
// consumed, which works as long as no later token has been read.
CMDARG *arg_tail = nullptr;
// The lexer consults this for each token it reads, and run_line() and dispatch() switch it off
// again, so a rule has to ask for value mode on every line that needs it.
bool want_nodeval = false;       // value mode
// Set by commands_action() and cleared when `end` is parsed. In between, dispatch() sends commands
// to do_commands instead of their own handlers.
bool in_commands = false;        // a command list is being typed
// While this is set, run_line() passes the line to eval_line() before any command parsing, so
// statement text is never looked up as a command.
bool in_eval = false;            // eval statements are being typed
// Zeroed at the start of each line and raised by zzerror(). A line can parse to its end and still
// not run, because run_line() also requires this to be zero.
int line_errors = 0;             // errors reported on this line
// A row of zz_debug_cmdtab, or -1 for none. dispatch() sets it anew for each command, and any
// zzerror() cancels it.
int repeat_idx = -1;             // the command an empty line repeats
std::string eval_text;           // the eval text being built
bool eval_in_commands = false;   // the eval being typed belongs to a command list

// The test is on arg_list, so a stale tail does no harm once the list is empty. The new record's
// next must be null, which mk_cmdarg() provides, because free_cmdarg() follows the chain to its
// end.
void append_cmdarg(CMDARG *arg)
{
    if (arg_list == nullptr)
        arg_list = arg;
    else
        arg_tail->next = arg;
    arg_tail = arg;
}

void drop_args()
{
    free_cmdarg(arg_list);
    arg_list = arg_tail = nullptr;
}

// The list is detached before the handler runs, so ownership moves to the caller and records
// appended later start a fresh list.
CMDARG *take_args()
{
    CMDARG *list = arg_list;
    arg_list = arg_tail = nullptr;
    return list;
}

// Removes and frees the records after `before` (all of them when NULL).
void truncate_args(CMDARG *before)
{
    // The rest of the chain is freed first and the link cut afterwards. Both are needed, as the
    // next append writes through arg_tail.
    CMDARG *rest = before == nullptr ? arg_list : before->next;
    free_cmdarg(rest);
    if (before == nullptr)
        arg_list = arg_tail = nullptr;
    else {
        before->next = nullptr;
        arg_tail = before;
    }
}

// The text is a private copy of len bytes, so s may point into the input line or a temporary
// string. free_cmdarg() releases it for the string-like types.
CMDARG *mk_string_arg(int type, const char *s, size_t len)
{
    CMDARG *a = mk_cmdarg(type);
    a->a_string = estrdup(s, len);
    return a;
}

// ---- tokens ------------------------------------------------------------------
enum TokenKind { TK_NL, TK_CHAR, TK_INTEGER, TK_STRING, TK_VALUE, TK_NAME };

// The token does not own arg. The record is already in the argument list when the parser sees the
// token, so a rule changes the record in place and never appends it again.
struct Token {
    TokenKind kind = TK_NL;
    int ch = 0;
    CMDARG *arg = nullptr;      // the record appended for the token
};

// Turns the text after the command word into tokens and appends a record for each number, string,
// value or name on the way. Punctuation leaves no record, so a rule must keep what it means, such
// as a minus sign, in the neighbouring record.
class Lexer {
public:
    Lexer(const char *p, const char *end, int cmd) : p_(p), end_(end), cmd_(cmd) {}

    Token next();
    const char *pos() const { return p_; }

private:
    // Also the way out after a lexical error. Moving to the end discards the rest of the line, so
    // every later read gives a newline again. The parser may then accept the line, but the counted
    // error keeps it from running.
    Token newline()
    {
        p_ = end_;
        return Token{};
    }
    Token string_token();
    Token word_token();
    Token value_token();

    const char *p_;
    const char *end_;
    int cmd_;
};

Token Lexer::next()
{
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t'))
        p_++;
    // A # starts a comment only in input that is not typed at the terminal.
    if (p_ >= end_ || (!input_from_tty && *p_ == '#'))
        return newline();
    const char c = *p_;
    // For option only '=' is punctuation, so signs and colons can reach word_token(). For other
    // commands these four characters are tokens in both word and value mode.
    if (cmd_ == D_option ? c == '=' : strchr("-+:|", c) != nullptr) {
        p_++;
        return Token{ TK_CHAR, c, nullptr };
    }
    if (c == '"')
        return string_token();
    return want_nodeval ? value_token() : word_token();
}

// Reads a quoted string in either mode. Value mode makes a value node, word mode a plain text
// record. A missing closing quote reports an error and drops the rest of the line.
Token Lexer::string_token()
{
    std::string text;
    bool saw_backslash = false;
    const char *p = p_ + 1;
    while (p < end_ && *p != '"') {
        // A backslash and the character after it are taken as a pair, so an escaped quote does not
        // end the string. A backslash that is the last character of the line is taken as an
        // ordinary character.
        if (*p == '\\' && p + 1 < end_) {
            saw_backslash = true;
            if ((p[1] == '"' || p[1] == '\\') && !want_nodeval) {
                // An escaped quote or backslash stands for itself, so
                // that a saved option text reads back as it was.
                text += p[1];
            } else {
                // Both characters are kept here. In value mode make_str_node() interprets the
                // escapes later, and it is asked to do so only if a backslash was seen.
                text += p[0];
                text += p[1];
            }
            p += 2;
        } else {
            text += *p++;
        }
    }
    if (p >= end_) {
        zzerror(_("unterminated string"));
        return newline();
    }
    p_ = p + 1;
    Token t;
    if (want_nodeval) {
        t.kind = TK_VALUE;
        t.arg = mk_cmdarg(ARG_VALUE);
        t.arg->a_node = make_str_node(text.data(), text.size(), saw_backslash ? SCAN_ESCAPES : 0);
    } else {
        t.kind = TK_STRING;
        t.arg = mk_string_arg(ARG_STRING, text.data(), text.size());
    }
    append_cmdarg(t.arg);
    return t;
}

Token Lexer::word_token()
{
    const char *start = p_;
    const char *p = p_;
    // Stopping at '-' and ':' is what splits "10-20" into 10, '-' and 20, and "file:12" into a
    // name and a number. A file name that contains one of these delimiters has to be quoted.
    while (p < end_ && strchr(" \t:-=", *p) == nullptr)
        p++;
    // Reached with '=' in most commands and with ':' or '-' in option. Without this step the token
    // would be empty and the lexer would never move on.
    if (p == start)
        p++;            // a lone delimiter that is no token here
    p_ = p;
    Token t;
    // Option values stay text, so "name=25" yields the two strings "name" and "25".
    if (isdigit(static_cast<unsigned char>(*start)) && cmd_ != D_option) {
        std::string word(start, p);
        errno = 0;
        char *stop = nullptr;
        // Base 0 follows the C prefixes: "010" is 8 and "0x1f" is 31. A number out of range sets
        // errno and is reported below.
        long n = strtol(word.c_str(), &stop, 0);
        if (errno != 0) {
            zzerror("%s", strerror(errno));
            return newline();
        }
        // Only a word that is a number to its last character counts as an integer. "12ab" stops at
        // 'a' and becomes a string below.
        if (*stop == '\0') {
            t.kind = TK_INTEGER;
            t.arg = mk_cmdarg(ARG_INT);
            t.arg->a_int = n;
            append_cmdarg(t.arg);
            return t;
        }
    }
    t.kind = TK_STRING;
    t.arg = mk_string_arg(ARG_STRING, start, static_cast<size_t>(p - start));
    append_cmdarg(t.arg);
    return t;
}

Token Lexer::value_token()
{
    const unsigned char c = static_cast<unsigned char>(*p_);
    Token t;
    // These come on top of the signs, ':' and '|' that next() has already handled, so in value
    // mode "a[1]" gives a name, '[', a value and ']'.
    if (strchr("$@[],=", c) != nullptr) {
        p_++;
        t.kind = TK_CHAR;
        t.ch = c;
        return t;
    }
    if (isalpha(c) || c == '_') {
        const char *start = p_;
        while (p_ < end_ && (isalnum(static_cast<unsigned char>(*p_)) || *p_ == '_'))
            p_++;
        t.kind = TK_NAME;
        t.arg = mk_string_arg(ARG_NAME, start, static_cast<size_t>(p_ - start));
        append_cmdarg(t.arg);
        return t;
    }
    if (isdigit(c)) {
        // strtod() needs a terminated string, and the copy also ends at end_. The pointer then
        // moves by the number of characters converted, so "3]" leaves the bracket for the next
        // token.
        std::string rest(p_, end_);
        errno = 0;
        char *stop = nullptr;
        double d = strtod(rest.c_str(), &stop);
        if (errno != 0) {
            zzerror("%s", strerror(errno));
            return newline();
        }
        p_ += stop - rest.c_str();
        t.kind = TK_VALUE;
        t.arg = mk_cmdarg(ARG_VALUE);
        t.arg->a_node = make_number(d);
        append_cmdarg(t.arg);
        return t;
    }
    zzerror(_("invalid character"));
    return newline();
}

// ---- the grammar ---------------------------------------------------------------
// One parser per command line.  Each rule returns false after a syntax
// error (reported once); semantic errors are reported through zzerror and
// only counted, as the grammar's actions do.
class Parser {
public:
    Parser(const char *p, const char *end, int type) : lex_(p, end, type), type_(type) {}

    bool command();

private:
    // Tokens are read only when looked at, so that value mode set by a rule
    // applies to the very next token.
    Token &tok()
    {
        if (!have_tok_) {
            tok_ = lex_.next();
            have_tok_ = true;
        }
        return tok_;
    }
    // Forgets the current token without reading another. Rules rely on this: after advance() they
    // can still switch to value mode, and arg_tail is still the record of the token just consumed.
    void advance() { have_tok_ = false; }
    bool is_char(int c) { return tok().kind == TK_CHAR && tok().ch == c; }
    bool syntax_error()
    {
        zzerror(_("syntax error"));
        return false;
    }
    // Each complete command ends at TK_NL, so left-over words are refused rather than ignored.
    bool expect_newline() { return tok().kind == TK_NL ? true : syntax_error(); }
    void value_mode() { want_nodeval = true; }

    bool pos_int(bool optional, bool *present = nullptr);
    bool signed_int();
    bool int_list();
    bool number_or_range();
    bool range_tail(CMDARG *first);
    bool value();
    bool subscripts(int *count);
    bool variable();
    bool print_item();
    bool keyword(const char *errfmt);
    bool func_name(CMDARG *a);
    bool location(bool for_break);
    bool condition_arg();
    bool list_args();
    bool eval_cmd();
    void commands_action(bool has_num);

    Lexer lex_;
    int type_;
    Token tok_;
    bool have_tok_ = false;
};

// pos_int: INTEGER | '+' INTEGER, not zero.
bool Parser::pos_int(bool optional, bool *present)
{
    // present lets the caller tell a missing number from a given one, since both return true when
    // optional is set. A missing number is not an error then, and the token is left for the next
    // rule.
    if (present != nullptr)
        *present = false;
    if (is_char('+')) {
        advance();
        if (tok().kind != TK_INTEGER)
            return syntax_error();
    } else if (tok().kind != TK_INTEGER) {
        return optional ? true : syntax_error();
    }
    // Zero is reported but still consumed, so the parser goes on through the line and the error
    // count prevents the command from running.
    if (tok().arg->a_int == 0)
        zzerror(_("non-zero integer value"));
    if (present != nullptr)
        *present = true;
    advance();
    return true;
}

// [int]: INTEGER | '+' INTEGER | '-' INTEGER.
bool Parser::signed_int()
{
    // The sign has no record of its own, so it is folded into the number's record: "-3" leaves a
    // single ARG_INT with -3. With no number at all nothing is appended and the handler sees an
    // empty list.
    bool negate = false;
    if (is_char('+') || is_char('-')) {
        negate = tok().ch == '-';
        advance();
        if (tok().kind != TK_INTEGER)
            return syntax_error();
    } else if (tok().kind != TK_INTEGER) {
        return true;
    }
    if (negate)
        tok().arg->a_int = -tok().arg->a_int;
    // Negative numbers are allowed for the other commands that use this rule, such as backtrace,
    // but not for frame.
    if (type_ == D_frame && tok().arg->a_int < 0)
        zzerror(_("invalid frame number: %d"), static_cast<int>(tok().arg->a_int));
    advance();
    return true;
}

// int_list: a run of numbers and ranges N-M.
bool Parser::int_list()
{
    // "1 3-5 +7" leaves four records: ARG_INT 1, ARG_RANGE 3, ARG_INT 5 and ARG_INT 7. A handler
    // must therefore take the record after an ARG_RANGE as that range's end.
    while (tok().kind == TK_INTEGER || is_char('+')) {
        if (!number_or_range())
            return false;
    }
    return true;
}

// A number, or a range N-M: the range's first argument becomes ARG_RANGE.
bool Parser::number_or_range()
{
    // The record is noted before pos_int() consumes it. After a '+' the current token is the sign
    // and has no record, so the number is then found through arg_tail.
    CMDARG *first = tok().kind == TK_INTEGER ? tok().arg : nullptr;
    if (!pos_int(false))
        return false;
    return range_tail(first != nullptr ? first : arg_tail);
}

// After the number `first`: "-M" makes it a range ending at M.
bool Parser::range_tail(CMDARG *first)
{
    // Looking for '-' may read the next number and append it, which moves arg_tail. That is why
    // the caller passes in the first record.
    if (!is_char('-'))
        return true;
    advance();
    CMDARG *last = tok().kind == TK_INTEGER ? tok().arg : nullptr;
    if (!pos_int(false))
        return false;
    if (last == nullptr)
        last = arg_tail;
    // "5-3" is an error and keeps its type, while "4-4" is a valid range of one. The end of the
    // range stays a separate ARG_INT record.
    if (first->a_int > last->a_int)
        zzerror(_("invalid range specification: %d - %d"), static_cast<int>(first->a_int),
                static_cast<int>(last->a_int));
    else
        first->type = ARG_RANGE;
    return true;
}

// value: VALUE | '+' VALUE | '-' VALUE.
bool Parser::value()
{
    // A sign is accepted only before a number. For '-' a new negated node takes the old one's
    // place in the record and the old reference is dropped, so the record still owns exactly one
    // node.
    if (is_char('+') || is_char('-')) {
        const bool negate = tok().ch == '-';
        advance();
        if (tok().kind != TK_VALUE)
            return syntax_error();
        NODE *n = tok().arg->a_node;
        if ((n->flags & NUMBER) == 0) {
            zzerror(_("non-numeric value found, numeric expected"));
        } else if (negate) {
            tok().arg->a_node = make_number(-n->numval);
            unref(n);
        }
        advance();
        return true;
    }
    if (tok().kind != TK_VALUE)
        return syntax_error();
    advance();
    return true;
}

// The subscript of `count` expressions: one expression's string form, or
// the string forms joined by SUBSEP.
NODE *concat_args(CMDARG *arg, int count)
{
    // A single subscript needs no separator. For count 3 the loop below puts SUBSEP before the
    // second and third strings, using the value SUBSEP has when the line is parsed.
    if (count == 1) {
        NODE *s = force_string(arg->a_node);
        return make_string(s->stptr, s->stlen);
    }
    std::string text;
    NODE *subsep = force_string(SUBSEP_node->var_value);
    for (int i = 0; i < count; i++, arg = arg->next) {
        if (i > 0)
            text.append(subsep->stptr, subsep->stlen);
        NODE *s = force_string(arg->a_node);
        text.append(s->stptr, s->stlen);
    }
    return make_string(text.data(), text.size());
}

// subscripts: one or more [exp_list], each joined into one ARG_VALUE.
bool Parser::subscripts(int *count)
{
    *count = 0;
    // Each bracket pair ends up as one record. "x[1,2][3]" leaves the name, then "1" SUBSEP "2",
    // then "3", with count 2.
    while (is_char('[')) {
        // Marks the last record ahead of this bracket's values. Everything appended after it is
        // replaced by the joined subscript.
        CMDARG *before = arg_tail;
        advance();
        int n = 0;
        for (;;) {
            if (!value())
                return false;
            n++;
            if (!is_char(','))
                break;
            advance();
        }
        if (!is_char(']'))
            return syntax_error();
        CMDARG *first = before == nullptr ? arg_list : before->next;
        // The order matters: the strings are joined while their records exist, then the records
        // are freed, then the result is appended. The current token is still ']', so no later
        // token has put a record on the list that truncate_args() would free with the others.
        NODE *joined = concat_args(first, n);
        truncate_args(before);
        CMDARG *a = mk_cmdarg(ARG_VALUE);
        a->a_node = joined;
        append_cmdarg(a);
        ++*count;
        advance();
    }
    return true;
}

// variable: NAME | '$' VALUE | NAME subscripts.
bool Parser::variable()
{
    // Only a literal value may follow '$', so "$1" is a field while "$" before a name is a syntax
    // error. Changing the type to ARG_FIELD keeps the node in place, and free_cmdarg() releases it
    // in the same way.
    if (is_char('$')) {
        advance();
        if (tok().kind != TK_VALUE)
            return syntax_error();
        if ((tok().arg->a_node->flags & NUMBER) == 0)
            zzerror(_("non-numeric value for field number"));
        else
            tok().arg->type = ARG_FIELD;
        advance();
        return true;
    }
    if (tok().kind != TK_NAME)
        return syntax_error();
    // The record is kept because subscripts() appends behind it. A plain name stays ARG_NAME,
    // while "x[1][2]" turns it into ARG_ELEMENT with a_count 2, followed by two ARG_VALUE records.
    CMDARG *name = tok().arg;
    advance();
    int count = 0;
    if (!subscripts(&count))
        return false;
    if (count > 0) {
        name->type = ARG_ELEMENT;
        name->a_count = count;
    }
    return true;
}

// print_item: variable | '@' NAME [subscripts].
bool Parser::print_item()
{
    // Unlike a variable, an array after '@' may have no subscripts, and a_count is then 0.
    if (!is_char('@'))
        return variable();
    advance();
    if (tok().kind != TK_NAME)
        return syntax_error();
    CMDARG *name = tok().arg;
    advance();
    int count = 0;
    if (!subscripts(&count))
        return false;
    name->type = ARG_ARRAY;
    name->a_count = count;
    return true;
}

// A STRING that must be one of the command's keywords.
bool Parser::keyword(const char *errfmt)
{
    if (tok().kind != TK_STRING)
        return syntax_error();
    CMDARG *a = tok().arg;
    int row = -1;
    // The command type is part of the match, so a word known to another command is still reported
    // as invalid here.
    for (int i = 0; zz_debug_argtab[i].name != nullptr; i++) {
        if (zz_debug_argtab[i].cmd_type == type_ && strcmp(zz_debug_argtab[i].name, a->a_string) == 0) {
            row = i;
            break;
        }
    }
    if (row < 0) {
        zzerror(errfmt, a->a_string);
    } else {
        // The text is freed before the type changes, since free_cmdarg() releases nothing for
        // ARG_KEYWORD. If no keyword matched, the record stays ARG_STRING and is freed with the
        // rest of the line.
        free(a->a_string);
        a->type = ARG_KEYWORD;
        a->a_int = zz_debug_argtab[row].value;
    }
    advance();
    return true;
}

// func_name: a STRING naming a user function.
bool Parser::func_name(CMDARG *a)
{
    // Works on a record whose token the caller has already consumed. An unknown name counts as a
    // semantic error, so true is returned and parsing continues. The function node is borrowed:
    // free_cmdarg() leaves ARG_FUNCTION records alone.
    NODE *f = lookup(a->a_string);
    if (f == nullptr || f->type != Node_func) {
        zzerror(_("no such function - \"%s\""), a->a_string);
        return true;
    }
    free(a->a_string);
    a->type = ARG_FUNCTION;
    a->a_node = f;
    return true;
}

// condition: [value_str], kept as the text.
bool Parser::condition_arg()
{
    // The condition is optional, and the caller must have set value mode before this token is
    // read, because a quoted string is a TK_VALUE only then. Any other token is left for
    // expect_newline() to refuse.
    if (tok().kind != TK_VALUE)
        return true;
    CMDARG *a = tok().arg;
    NODE *n = a->a_node;
    if ((n->flags & STRING) == 0) {
        zzerror(_("argument not a string"));
    } else {
        // The text is copied out before the node is released, as the bytes belong to the node. A
        // number such as 5 is reported as not a string.
        a->type = ARG_STRING;
        a->a_string = estrdup(n->stptr, n->stlen);
        unref(n);
    }
    advance();
    return true;
}

// location (until, clear) and break_args (break, tbreak).
bool Parser::location(bool for_break)
{
    // Accepts nothing, a line number, a function, or either of these after "file:". "file:12"
    // leaves ARG_STRING and ARG_INT. For break and tbreak a condition may follow a line number but
    // not a function name.
    if (tok().kind == TK_NL)
        return true;
    if (tok().kind == TK_INTEGER || is_char('+')) {
        if (!pos_int(false))
            return false;
        if (for_break) {
            // This has to come after the number is consumed and before the next token is read,
            // otherwise the condition would be read as a plain word.
            value_mode();
            return condition_arg();
        }
        return true;
    }
    if (tok().kind != TK_STRING)
        return syntax_error();
    // Whether this is a file or a function depends on the next token, so the record is held until
    // the colon has been looked for. As a file name it stays ARG_STRING.
    CMDARG *s = tok().arg;
    advance();
    if (!is_char(':'))
        return func_name(s);
    advance();
    if (tok().kind == TK_STRING) {
        CMDARG *f = tok().arg;
        advance();
        return func_name(f);
    }
    if (!pos_int(false))
        return false;
    if (for_break) {
        value_mode();
        return condition_arg();
    }
    return true;
}

// list_args.
bool Parser::list_args()
{
    // Forms with an empty list are a bare `list` and "+", so the handler cannot tell them apart.
    // "file:10-20" leaves the file name, ARG_RANGE 10 and ARG_INT 20.
    if (tok().kind == TK_NL)
        return true;
    if (is_char('+')) {
        // "+" alone lists on; "+N" is a number.
        advance();
        if (tok().kind == TK_NL)
            return true;
        if (tok().kind != TK_INTEGER)
            return syntax_error();
        if (tok().arg->a_int == 0)
            zzerror(_("non-zero integer value"));
        CMDARG *first = tok().arg;
        advance();
        return range_tail(first);
    }
    if (is_char('-')) {
        advance();
        // A lone '-' is passed on as ARG_INT -1, a value that no typed number gives here because
        // numbers have no minus sign in this rule. "list -5" is a syntax error, as 5 is found
        // where the line should end.
        CMDARG *a = mk_cmdarg(ARG_INT);
        a->a_int = -1;
        append_cmdarg(a);
        return true;
    }
    // pos_int, range, func_name, and each after "file:".
    if (tok().kind == TK_INTEGER)
        return number_or_range();
    if (tok().kind != TK_STRING)
        return syntax_error();
    CMDARG *s = tok().arg;
    advance();
    if (!is_char(':'))
        return func_name(s);
    advance();
    if (tok().kind == TK_STRING) {
        CMDARG *f = tok().arg;
        advance();
        return func_name(f);
    }
    return number_or_range();
}

// commands [N].
void Parser::commands_action(bool has_num)
{
    // A line such as "commands 0" has already been reported, and must not switch to list mode on
    // top of that.
    if (line_errors > 0)
        return;
    if (in_commands) {
        zzerror(_("Can't use command `commands' for breakpoint/watchpoint commands"));
        return;
    }
    int num = 0;
    int kind;
    if (!has_num) {
        kind = has_break_or_watch_point(&num, true);
        if (kind == 0) {
            zzerror(_("no breakpoint/watchpoint has been set yet"));
            return;
        }
    } else {
        // The number is the last record, as expect_newline() has read no further argument.
        num = static_cast<int>(arg_tail->a_int);
        kind = has_break_or_watch_point(&num, false);
        if (kind == 0) {
            zzerror(_("invalid breakpoint/watchpoint number"));
            return;
        }
    }
    // Set during parsing, so the `commands` line itself is dispatched with the flag already on.
    // dispatch() makes an exception for D_commands when it frees the arguments.
    in_commands = true;
    if (input_from_tty) {
        dbg_prompt = commands_prompt;
        fprintf(out_fp, _("Type commands for when %s %d is hit, one per line.\n"),
                kind == D_break ? "breakpoint" : "watchpoint", num);
        fprintf(out_fp, _("End with the command \"end\"\n"));
    }
}

// eval: a one-line string, or parameter names and statements to come.
bool Parser::eval_cmd()
{
    value_mode();
    // The one-line form is wrapped into a whole function: eval "print x" becomes "function
    // @eval(){print x", a newline and the closing brace. The newline keeps a # comment in the
    // statement from swallowing the brace.
    if (tok().kind == TK_VALUE) {
        CMDARG *a = tok().arg;
        advance();
        if (!expect_newline())
            return false;
        NODE *n = a->a_node;
        if ((n->flags & STRING) == 0) {
            zzerror(_("argument not a string"));
            return true;
        }
        std::string text = "function @eval(){";
        text.append(n->stptr, n->stlen);
        text += "\n}\n";
        truncate_args(nullptr);
        // run_line() adds no raw text for eval, so in a command list the word "eval" takes the
        // first place that other commands fill with their line.
        if (in_commands)
            append_cmdarg(mk_string_arg(ARG_STRING, "eval", 4));
        CMDARG *t = mk_string_arg(ARG_STRING, text.data(), text.size());
        t->a_count = static_cast<int>(text.size());
        append_cmdarg(t);
        return true;
    }
    std::string names;
    // Commas between names are optional, so "eval a, b" and "eval a b" both give "a,b". A comma
    // must be followed by another name.
    while (tok().kind == TK_NAME) {
        if (!names.empty())
            names += ',';
        names += tok().arg->a_string;
        advance();
        if (is_char(',')) {
            advance();
            if (tok().kind != TK_NAME)
                return syntax_error();
        }
    }
    if (!expect_newline())
        return false;
    if (line_errors > 0)
        return true;
    // The names now live in the local string and go into the function header. Their records are
    // not needed by the statements that follow.
    truncate_args(nullptr);
    if (input_from_tty) {
        dbg_prompt = eval_prompt;
        fprintf(out_fp, _("Type (v)orn statement(s). End with the command \"end\"\n"));
    }
    // A saved command list holds the complete text already.
    eval_text = reading_commands_string() ? std::string() : "function @eval(" + names + "){";
    // Remembered so that eval_line() can go back to the right prompt after `end`.
    eval_in_commands = in_commands;
    // Tells run_line() not to dispatch yet. The eval handler runs when eval_line() meets the
    // closing `end`.
    in_eval = true;
    return true;
}

// Checks the arguments for the command's type and leaves them in the pending list. False means a
// syntax error, true means the grammar was satisfied, and the caller must still look at
// line_errors.
bool Parser::command()
{
    switch (type_) {
    case D_help:
        if (tok().kind == TK_STRING)
            advance();
        return expect_newline();
    case D_quit:
    case D_run:
    case D_finish:
        return expect_newline();
    case D_end:
        if (!expect_newline())
            return false;
        // The flag is cleared during parsing, so dispatch() treats `end` as an ordinary command:
        // its table handler, do_commands, runs, and its arguments are freed afterwards.
        if (!in_commands) {
            zzerror(_("`end' valid only in command `commands' or `eval'"));
        } else {
            if (input_from_tty)
                dbg_prompt = dvorn_prompt;
            in_commands = false;
        }
        return true;
    case D_silent:
        if (!expect_newline())
            return false;
        if (!in_commands)
            zzerror(_("`silent' valid only in command `commands'"));
        return true;
    case D_continue:
    case D_next:
    case D_nexti:
    case D_step:
    case D_stepi:
        return pos_int(true) && expect_newline();
    case D_up:
    case D_down:
    case D_backtrace:
    case D_frame:
        return signed_int() && expect_newline();
    case D_info:
        return keyword(_("info: invalid option - \"%s\"")) && expect_newline();
    case D_trace:
        return keyword(_("trace: invalid option - \"%s\"")) && expect_newline();
    case D_ignore:
        if (!pos_int(false))
            return false;
        // The count is checked without pos_int(), so unlike the breakpoint number it may be 0, and
        // it may not carry a '+'.
        if (tok().kind != TK_INTEGER)
            return syntax_error();
        advance();
        return expect_newline();
    case D_enable:
        // A word here must be one of enable's keywords; without one the list of numbers starts at
        // once.
        if (tok().kind == TK_STRING && !keyword(_("enable: invalid option - \"%s\"")))
            return false;
        return int_list() && expect_newline();
    case D_undisplay:
    case D_unwatch:
    case D_disable:
    case D_delete:
        return int_list() && expect_newline();
    case D_print:
        value_mode();
        if (!print_item())
            return false;
        // Items may be separated by a comma or just by blanks. A comma at the end of the line
        // fails, because print_item() then meets the newline. The loop ends at TK_NL, so no
        // further check is needed.
        while (tok().kind != TK_NL) {
            if (is_char(','))
                advance();
            if (!print_item())
                return false;
        }
        return true;
    case D_printf:
        value_mode();
        // Unlike print, printf requires a comma between arguments, and it takes literal values as
        // well as variables but no '@' arrays.
        for (;;) {
            if (tok().kind == TK_VALUE)
                advance();
            else if (!variable())
                return false;
            if (tok().kind == TK_NL)
                return true;
            if (!is_char(','))
                return syntax_error();
            advance();
        }
    case D_list:
        return list_args() && expect_newline();
    case D_until:
    case D_clear:
        return location(false) && expect_newline();
    case D_break:
    case D_tbreak:
        return location(true) && expect_newline();
    case D_set:
        value_mode();
        if (!variable())
            return false;
        if (!is_char('='))
            return syntax_error();
        advance();
        return value() && expect_newline();
    case D_option:
        // The value is accepted only after '=', and "option name value" is a syntax error. An
        // unknown name is reported, but the rest is still checked.
        if (tok().kind == TK_STRING) {
            if (find_option(tok().arg->a_string) < 0)
                zzerror(_("option: invalid parameter - \"%s\""), tok().arg->a_string);
            advance();
            if (is_char('=')) {
                advance();
                if (tok().kind != TK_STRING)
                    return syntax_error();
                advance();
            }
        }
        return expect_newline();
    case D_return:
        value_mode();
        if (tok().kind == TK_NL)
            return true;
        return value() && expect_newline();
    case D_display:
        value_mode();
        if (tok().kind == TK_NL)
            return true;
        return variable() && expect_newline();
    case D_watch:
        value_mode();
        return variable() && condition_arg() && expect_newline();
    case D_dump:
        if (tok().kind == TK_STRING)
            advance();
        return expect_newline();
    case D_source:
        if (tok().kind != TK_STRING)
            return syntax_error();
        advance();
        if (!expect_newline())
            return false;
        // The file name is read from arg_tail and not from arg_list, since inside a command list
        // the first record is the raw line.
        if (in_cmd_src(arg_tail->a_string))
            zzerror(_("source \"%s\": already sourced."), arg_tail->a_string);
        return true;
    case D_commands: {
        bool has_num = false;
        if (!pos_int(true, &has_num) || !expect_newline())
            return false;
        commands_action(has_num);
        return true;
    }
    case D_condition: {
        if (!pos_int(false))
            return false;
        // has_break_or_watch_point() takes a pointer, so the number is copied into a local and the
        // record stays as it was typed.
        int num = static_cast<int>(arg_tail->a_int);
        if (has_break_or_watch_point(&num, false) == 0)
            zzerror(_("condition: invalid breakpoint/watchpoint number"));
        value_mode();
        return condition_arg() && expect_newline();
    }
    case D_eval:
        return eval_cmd();
    default:
        return syntax_error();
    }
}

// Runs a command with its arguments; true when the program resumes.
bool dispatch(int row, CMDARG *args)
{
    const COMMAND_ENTRY &entry = zz_debug_cmdtab[row];
    const int type = entry.type;
    const bool repeatable = type == D_list || type == D_next || type == D_step || type == D_nexti
                            || type == D_stepi || type == D_continue;
    // Only a command typed at the terminal without arguments can be repeated. After "next 5" an
    // empty line does nothing, after "next" it steps again.
    repeat_idx = repeatable && args == nullptr && !in_commands && input_from_tty ? row : -1;
    // While a list is being typed, commands are stored by do_commands and not carried out.
    cmd_handler handler = in_commands ? do_commands : entry.handler;
    cmd_idx = -1;
    want_nodeval = false;

    // A fatal error in the debugger's own work on a command comes back
    // here; the program's exit status stays what it was.
    const int saved_exit_val = exit_val;
    int ret = 0;
    try {
        FatalGuard guard;
        ret = handler(args, type);
    } catch (const FatalError &) {
        exit_val = saved_exit_val;
        ret = 0;
    } catch (const PagerQuit &) {
        // The user ended a long listing.
        ret = 0;
    }
    // Arguments given to do_commands for a list being typed are not freed here. The `commands`
    // command is the exception: it turned the flag on itself, and its own arguments are finished
    // with.
    if (!(in_commands && type != D_commands))
        free_cmdarg(args);
    flush_deferred_deletions();
    return ret != 0;
}

// End of input from the top source: by its policy, a line to go on with
// (owned), or NULL to read again from the source now on top.
char *end_of_input()
{
    // Counts over the whole session. The first end of input gives an empty line, the second gives
    // "quit", and any later one an empty line again.
    static int quit_count = 0;
    switch (get_eof_status()) {
    case EOF_QUIT:
        quit_count++;
        if (quit_count == 1) {
            if (read_errno != 0) {
                fprintf(stderr, _("can't read command (%s)\n"), strerror(read_errno));
                exit_val = 1;
            }
            return estrdup("", 0);
        }
        return quit_count == 2 ? estrdup("quit", 4) : estrdup("", 0);
    case EOF_POP:
        if (read_errno != 0)
            d_error(_("can't read command (%s)"), strerror(read_errno));
        // After the finished source is removed, null tells zzparse() to read again from the one
        // below it.
        if (pop_cmd_src() != 0)
            exit(2);
        return nullptr;
    default:
        exit(2);
    }
}

// Eval mode: "end" alone finishes the text; any other line is a statement.
// Empty lines and comment lines are passed over.
bool eval_line(const char *line, size_t len)
{
    const char *p = line;
    const char *end = line + len;
    while (p < end && (*p == ' ' || *p == '\t'))
        p++;
    if (p == end || (!input_from_tty && *p == '#'))
        return false;
    // Leading blanks are allowed, but the rest must be exactly three characters. "ending" or "end"
    // with a trailing blank is added to the text as a statement.
    if (static_cast<size_t>(end - p) != 3 || memcmp(p, "end", 3) != 0) {
        eval_text.append(line, len);
        if (len == 0 || line[len - 1] != '\n')
            eval_text += '\n';
        return false;
    }
    // A replayed command already contains the whole function, so neither the header nor this brace
    // is added in that case.
    if (!reading_commands_string())
        eval_text += "}\n";
    in_eval = false;
    if (input_from_tty)
        dbg_prompt = eval_in_commands ? commands_prompt : dvorn_prompt;
    // As in eval_cmd(), a command list gets the word "eval" first and the full text second.
    // a_count carries the length of the text.
    if (in_commands)
        append_cmdarg(mk_string_arg(ARG_STRING, "eval", 4));
    CMDARG *t = mk_string_arg(ARG_STRING, eval_text.data(), eval_text.size());
    t->a_count = static_cast<int>(eval_text.size());
    append_cmdarg(t);
    eval_text.clear();
    return dispatch(find_command("eval", 4), take_args());
}

// One command line; true when the program resumes.
bool run_line(const char *line, size_t len)
{
    line_errors = 0;
    cmd_idx = -1;
    want_nodeval = false;
    if (in_eval)
        return eval_line(line, len);

    const char *end = line + len;
    // Only a truly empty line repeats the last command. A line of blanks goes on, clears
    // repeat_idx and is then ignored.
    if (len == 0) {
        if (repeat_idx >= 0 && input_from_tty)
            return dispatch(repeat_idx, nullptr);
        return false;
    }
    repeat_idx = -1;
    const char *p = line;
    while (p < end && (*p == ' ' || *p == '\t'))
        p++;
    if (p == end || (!input_from_tty && *p == '#'))
        return false;

    const char *word = p;
    while (p < end && *p != ' ' && *p != '\t')
        p++;
    int row;
    // "?" stands for help and has to be recognised before the letter check below would refuse it.
    if (p - word == 1 && *word == '?') {
        row = find_command("help", 4);
    } else {
        // The word runs to the next blank, so arguments cannot be glued to the command: "b10" is
        // refused, "b 10" is not.
        for (const char *q = word; q < p; q++) {
            if (!isalpha(static_cast<unsigned char>(*q))) {
                zzerror(_("invalid character in command"));
                return false;
            }
        }
        row = find_command(word, static_cast<size_t>(p - word));
        if (row < 0) {
            zzerror(_("unknown command - \"%.*s\", try help"), static_cast<int>(p - word), word);
            return false;
        }
    }
    const int type = zz_debug_cmdtab[row].type;
    // In a command list the full line becomes the first record, ahead of the parsed arguments.
    // Eval is left out because it builds its own text.
    if (in_commands && type != D_eval)
        append_cmdarg(mk_string_arg(ARG_STRING, line, len));
    cmd_idx = row;

    Parser parser(p, end, type);
    const bool ok = parser.command();
    // Three cases end here without a dispatch: a syntax error, a reported semantic error, and an
    // eval whose statements are still to come. In the last case in_eval must stay set for the next
    // line.
    if (!ok || line_errors > 0 || in_eval) {
        if (!ok || line_errors > 0)
            in_eval = false;
        drop_args();
        cmd_idx = -1;
        want_nodeval = false;
        return false;
    }
    return dispatch(row, take_args());
}

} // namespace

// A source with descriptor -1 is read from a saved string and not from a file or terminal.
bool reading_commands_string()
{
    return cmd_src != nullptr && cmd_src->fd == -1;
}

// Prints the message and marks the line as failed. It does not stop the parser: a rule must return
// false itself if it cannot go on. Clearing repeat_idx keeps an empty line from repeating a
// command after an error.
void zzerror(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    d_verror(fmt, args);
    va_end(args);
    line_errors++;
    repeat_idx = -1;
}

// Reads and runs lines until a command resumes the program or a replayed command list reaches its
// end. The value is 0 in both cases.
int zzparse()
{
    for (;;) {
        char *line = read_a_line(dbg_prompt);
        if (line == nullptr) {
            line = end_of_input();
            if (line == nullptr)
                continue;
        }
        std::string text(line);
        free(line);
        // Taken before the line runs, since running it may change which source is on top.
        const bool from_string = reading_commands_string();
        const bool resume = run_line(text.data(), text.size());
        if (resume)
            return 0;
        // The saved-command replay ends at its "end".
        if (from_string && !in_commands && text == "end")
            return 0;
    }
}

// Returns a row or -1. An exact name wins over a short form, and a short form over a unique
// prefix. "next" is found although nexti shares its letters, "s" is step, "ba" is backtrace, and
// "co" gives -1 because commands, condition and continue all fit.
int find_command(const char *token, size_t toklen)
{
    if (toklen == 0)
        return -1;
    int abbrev_match = -1;
    int partial = -1;
    for (int i = 0; i < num_commands; i++) {
        const char *name = zz_debug_cmdtab[i].name;
        const size_t len = strlen(name);
        if (*name == *token && len == toklen && memcmp(name, token, toklen) == 0)
            return i;
        const char *abbrev = zz_debug_cmdtab[i].abbrev;
        if (abbrev_match < 0 && (toklen == 1 || toklen == 2) && strlen(abbrev) == toklen
            && memcmp(abbrev, token, toklen) == 0)
            abbrev_match = i;
        // The short form is held back until the first letter has passed the token's, so that an
        // exact name further down can still win. For "n" the match on next is returned at the
        // option row. The last row has no successor and needs its own test.
        if (abbrev_match >= 0 && (*name > *token || i == num_commands - 1))
            return abbrev_match;
        if (partial < 0 && len > toklen && strncmp(name, token, toklen) == 0) {
            // In sorted order all names with a common prefix are adjacent, so two comparisons
            // settle whether it is ambiguous. For "di", disable sees display after it and display
            // sees disable before it, so neither is taken.
            const bool before = i > 0 && strncmp(zz_debug_cmdtab[i - 1].name, token, toklen) == 0;
            const bool after = i + 1 < num_commands && strncmp(zz_debug_cmdtab[i + 1].name, token, toklen) == 0;
            if (!before && !after)
                partial = i;
        }
    }
    return partial;
}

// Gives the table handler even while a command list is being typed, as that switch is made in
// dispatch(). An unknown type gives null, and so does D_illegal, whose row is not counted.
cmd_handler get_command(int type)
{
    for (int i = 0; i < num_commands; i++)
        if (zz_debug_cmdtab[i].type == type)
            return zz_debug_cmdtab[i].handler;
    return nullptr;
}

const char *get_command_name(int type)
{
    for (int i = 0; i < num_commands; i++)
        if (zz_debug_cmdtab[i].type == type)
            return zz_debug_cmdtab[i].name;
    return nullptr;
}

// The record comes zeroed, so next is null and a_count is 0 until a rule fills them in.
CMDARG *mk_cmdarg(int type)
{
    auto *arg = static_cast<CMDARG *>(ezalloc(sizeof(CMDARG), "mk_cmdarg", "arg"));
    arg->type = type;
    return arg;
}

void free_cmdarg(CMDARG *list)
{
    while (list != nullptr) {
        CMDARG *next = list->next;
        // The type decides which member is released, so code that changes a record's type must
        // also have dealt with the old member. Numbers, ranges, keywords and functions own nothing
        // beyond the record.
        switch (list->type) {
        case ARG_VALUE:
        case ARG_FIELD:
            unref(list->a_node);
            break;
        case ARG_STRING:
        case ARG_NAME:
        case ARG_ARRAY:
        case ARG_ELEMENT:
            free(list->a_string);
            break;
        default:
            break;
        }
        free(list);
        list = next;
    }
}

int do_help(CMDARG *args, int)
{
    if (args == nullptr) {
        for (int i = 0; i < num_commands; i++) {
            gprintf(out_fp, "%s:\n", zz_debug_cmdtab[i].name);
            gprintf(out_fp, "\t%s\n", _(zz_debug_cmdtab[i].help));
        }
        return 0;
    }
    const char *word = args->a_string;
    // The same lookup as for typed commands, so short forms and unique prefixes work here too:
    // "help b" explains break.
    int row = find_command(word, strlen(word));
    if (row < 0) {
        fprintf(out_fp, _("undefined command: %s\n"), word);
        return 0;
    }
    fprintf(out_fp, "%s\n", zz_debug_cmdtab[row].help);
    if (zz_debug_cmdtab[row].type == D_option)
        option_help();
    return 0;
}
