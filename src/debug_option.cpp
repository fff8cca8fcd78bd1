// debug_option.cpp: the debugger's options, output and restart state.
//
// Seven named options, shown and set by `option` and saved in "./.vornrc"
// when the debugger quits; the `outfile` option moves the program's own
// output; the pager writes long listings line by line.  A restart
// re-executes the whole process, so breakpoints, watch and display items
// and options travel in environment variables: records ended by 0x1E,
// each a run of fields ended by 0x1F, with a breakpoint's or watchpoint's
// command lines joined by 0x1D.
#include "debug.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The integer options live in plain ints that the table below points to, so a setter changes the
// value in place and the code that reads it sees the change at once.
int history_size = 100;
int do_save_history = 1;
int do_save_options = 1;
// Starts as a string literal, as it is again whenever output returns to standard output. It must
// not be freed in that state; owns_output_name() makes the distinction.
char *output_file = const_cast<char *>("/dev/stdout");

namespace {

// Declared ahead of the table because each row holds the address of its setter.
void set_history_size(const char *value);
void set_listsize(const char *value);
void set_prompt(const char *value);
void set_save_history(const char *value);
void set_save_options(const char *value);
void set_trace(const char *value);

} // namespace

// Each row has exactly one of the int and text pointers set, and show_option(), save_options() and
// serialize() choose the format by testing the text one. Changes go through the setter, whether
// they come from the command or from a restart. The row with a null name ends every walk of the
// table, so it must stay last.
const OPTION_ENTRY option_list[] = {
    { "history_size", &history_size, nullptr, set_history_size,
      N_("set or show the number of lines to keep in history file.") },
    { "listsize", &list_size, nullptr, set_listsize, N_("set or show the list command window size.") },
    { "outfile", nullptr, &output_file, set_vorn_output, N_("set or show vorn output file.") },
    { "prompt", nullptr, &dvorn_prompt, set_prompt, N_("set or show debugger prompt.") },
    { "save_history", &do_save_history, nullptr, set_save_history,
      N_("(un)set or show saving of command history (value=on|off).") },
    { "save_options", &do_save_options, nullptr, set_save_options,
      N_("(un)set or show saving of options (value=on|off).") },
    { "trace", &do_trace, nullptr, set_trace, N_("(un)set or show instruction tracing (value=on|off).") },
    { nullptr, nullptr, nullptr, nullptr, nullptr },
};

namespace {

// An integer written in decimal, octal (leading 0) or hexadecimal (0x);
// false when the text is not wholly such a number.
bool read_integer(const char *text, long *value)
{
    // strtol reports overflow only through errno and never clears it, so an old value would make a
    // good number look bad.
    errno = 0;
    char *end = nullptr;
    // Base 0 lets the prefix decide: "0x1F" gives 31, "010" gives 8 and "10" gives 10.
    const long n = strtol(text, &end, 0);
    // An empty text leaves end at its start, and "12a" leaves it at the "a"; both are refused, as
    // is an overflow.
    if (errno != 0 || end == text || *end != '\0')
        return false;
    *value = n;
    return true;
}

// Turns "on", "off" or a number into 1 or 0. Text that is none of these counts as off, without a
// message.
int set_option_flag(const char *value)
{
    if (strcmp(value, "on") == 0)
        return 1;
    if (strcmp(value, "off") == 0)
        return 0;
    long n = 0;
    // Numbers must be accepted here because flags are saved as "0" or "1", both in the options
    // file and in the restart records, and come back through this same function.
    return read_integer(value, &n) && n != 0 ? 1 : 0;
}

// Takes 1 to INT_MAX. On anything else it reports the error and leaves the old value in the slot.
void set_option_num(int *slot, const char *value)
{
    long n = 0;
    if (!read_integer(value, &n) || n < 1 || n > INT_MAX) {
        d_error(_("invalid number"));
        return;
    }
    *slot = static_cast<int>(n);
}

void set_history_size(const char *value) { set_option_num(&history_size, value); }
void set_listsize(const char *value) { set_option_num(&list_size, value); }
void set_save_history(const char *value) { do_save_history = set_option_flag(value); }
void set_save_options(const char *value) { do_save_options = set_option_flag(value); }
void set_trace(const char *value) { do_trace = set_option_flag(value); }

// The old prompt is freed before the new one is copied, so dvorn_prompt must be on the heap
// (debug_prog() sees to that) and value must not point into it.
void set_prompt(const char *value)
{
    free(dvorn_prompt);
    dvorn_prompt = estrdup(value, strlen(value));
    // dbg_prompt is an alias of the same string and would point at freed memory if it were not
    // moved along.
    dbg_prompt = dvorn_prompt;
}

void show_option(const OPTION_ENTRY &o)
{
    if (o.text_value != nullptr)
        fprintf(out_fp, "%s = \"%s\"\n", o.name, *o.text_value);
    else
        fprintf(out_fp, "%s = %d\n", o.name, *o.int_value);
}

// ---- the program's output ------------------------------------------------------

bool owns_output_name()
{
    return strcmp(output_file, "/dev/stdout") != 0 && strcmp(output_file, "/dev/stderr") != 0;
}

// Undoes an earlier redirection and does nothing when output already goes to stdout. Afterwards
// output_fp, output_file and output_is_tty agree with each other again.
void output_to_stdout()
{
    if (output_fp != stdout) {
        // stderr is shared with the rest of the process, so it is let go without being closed.
        if (output_fp != stderr)
            fclose(output_fp);
        // The name has to be tested and freed before output_file is overwritten below, or the copy
        // would be lost.
        if (owns_output_name())
            free(output_file);
        output_fp = stdout;
        output_file = const_cast<char *>("/dev/stdout");
        output_is_tty = os_isatty(fileno(stdout));
    }
}

// The stream for `name`, or NULL with errno set; `*is_stdout` for the
// program's own standard output.
FILE *open_output(const char *name, bool *is_stdout)
{
    *is_stdout = false;
    // Cleared so that the caller can tell a failure with a known reason from one that set no
    // errno, for which it prints "reason unknown".
    errno = 0;
    FILE *fp = nullptr;
    // os_devopen() gets the first try at the name; only when it gives no descriptor do the cases
    // below apply. Where fdopen fails, the descriptor has no stream to own it and is closed by
    // hand.
    if (int fd = os_devopen(name, O_WRONLY); fd >= 0) {
        fp = fdopen(fd, "w");
        if (fp == nullptr)
            close(fd);
    } else if (strncmp(name, "/dev/", 5) != 0) {
        // An ordinary path is created if it is missing and emptied if it exists.
        fp = fopen(name, "w");
    } else if (strcmp(name, "/dev/stdout") == 0) {
        *is_stdout = true;
    } else if (strcmp(name, "/dev/stderr") == 0) {
        fp = stderr;
    } else if (strncmp(name, "/dev/fd/", 8) == 0) {
        // A descriptor the process already has is written through a
        // duplicate, so that going back to standard output later closes
        // only the duplicate.
        long n = -1;
        if (!read_integer(name + 8, &n) || n < 0 || n > INT_MAX) {
            // read_integer() can refuse a text such as "3x" without setting errno, so a reason is
            // supplied for the caller's message.
            errno = EBADF;
            return nullptr;
        }
        // Asks for the lowest free descriptor from 3 up, so the duplicate cannot land on standard
        // input, output or error. Close-on-exec keeps it from leaking into the re-executed
        // debugger.
        int fd = fcntl(static_cast<int>(n), F_DUPFD_CLOEXEC, 3);
        if (fd >= 0) {
            fp = fdopen(fd, "w");
            if (fp == nullptr)
                close(fd);
        }
    } else if (int fd = open(name, O_WRONLY); fd >= 0) {
        fp = fdopen(fd, "w");
        if (fp == nullptr)
            close(fd);
    }
    // stderr is left out because it has to stay open across the restart.
    if (fp != nullptr && fp != stderr)
        os_close_on_exec(fileno(fp), name, "file", "to");
    return fp;
}

// ---- the pager -------------------------------------------------------------------

std::string pager_buf;
// Counts lines across gprintf() calls as well, so several short listings add up to one page.
int pager_lines_printed = 0;
constexpr int screen_width = INT_MAX;
// With these maxima a line is written in one piece unless it is longer than INT_MAX bytes, and the
// pause comes only when the count reaches 2147483645.
constexpr int screen_height = INT_MAX;

// Asks only when the listing goes to a terminal and commands come from standard input; otherwise
// the count just starts again. Choosing to quit throws PagerQuit, which unwinds out of the
// gprintf() call that was printing.
void prompt_continue(FILE *fp)
{
    if (os_isatty(fileno(fp)) && input_fd == fileno(stdin)) {
        if (prompt_yes_no(_("\t------[Enter] to continue or q [Enter] to quit------"), _("q")[0], false, fp)) {
            // The pager's state outlives the throw, so it is reset first; otherwise the next
            // listing would begin with leftovers of this one.
            pager_buf.clear();
            pager_lines_printed = 0;
            throw PagerQuit{};
        }
    }
    pager_lines_printed = 0;
}

void count_screen_line(FILE *fp)
{
    if (++pager_lines_printed >= screen_height - 2)
        prompt_continue(fp);
}

// ---- restart state -----------------------------------------------------------------

const char *const env_variable[] = { "", "DVORN_BREAK", "DVORN_WATCH", "DVORN_DISPLAY", "DVORN_HISTORY",
                                     "DVORN_OPTION" };

constexpr char FSEP = '\x1f';           // ends a field
constexpr char RSEP = '\x1e';           // ends a record
constexpr char CSEP = '\x1d';           // separates command lines

// Where the saved-command reader stands.
const char *commands_string = nullptr;
size_t commands_string_len = 0;
char line_sep = CSEP;

// Takes an explicit length so that text holding any byte can be stored; the other two overloads
// end up here.
void add_field(std::string &buf, const char *text, size_t len)
{
    buf.append(text, len);
    buf += FSEP;
}

void add_field(std::string &buf, const char *text)
{
    add_field(buf, text, strlen(text));
}

void add_field(std::string &buf, long n)
{
    add_field(buf, std::to_string(n).c_str());
}

// "commands N", each command line, then "end"; empty without commands.
void add_commands(std::string &buf, COMMANDS_ITEM *commands, int number)
{
    std::string text;
    // The list is circular with its head as sentinel, so a head that points to itself means there
    // are no commands. The field is then written empty instead of being left out, which keeps a
    // condition after it in its place.
    if (commands->next != commands) {
        // The text is what a user would type. For item 2 with the single command "next" it reads
        // "commands 2", "next", "end", with 0x1D between the lines.
        text = "commands " + std::to_string(number);
        for (COMMANDS_ITEM *c = commands->next; c != commands; c = c->next) {
            text += CSEP;
            // An eval command carries a program text of its own, which is written out with its own
            // closing "end" ahead of the one that closes the whole list.
            if (c->type == D_eval && c->args != nullptr) {
                text += "eval";
                text += CSEP;
                text += c->args->a_string;
                text += CSEP;
                text += "end";
            } else {
                text += c->cmd;
            }
        }
        text += CSEP;
        text += "end";
    }
    add_field(buf, text.data(), text.size());
}

// Writes the item's number, its kind and then fields that depend on the kind;
// unserialize_list_item() reads them in the same order, so the two must change together.
void add_item_fields(std::string &buf, ITEM *d)
{
    add_field(buf, d->number);
    if ((d->flags & ITEM_FIELD) != 0) {
        add_field(buf, ARG_FIELD);
        NODE *n = d->symbol;
        // A field item whose symbol is not a number is stored with index -1.
        add_field(buf, (n->flags & NUMBER) != 0 ? static_cast<long>(double_to_int(n->numval)) : -1L);
    } else if ((d->flags & ITEM_ELEMENT) != 0) {
        add_field(buf, ARG_ELEMENT);
        add_field(buf, d->sname);
        add_field(buf, d->num_subs);
        for (int i = 0; i < d->num_subs; i++) {
            // The subscript's string form is needed for stptr and stlen to be usable. Its length
            // goes first: for a["xy"] the fields after the kind are "a", "1", "2" and "xy".
            NODE *s = force_string(d->subs[i]);
            add_field(buf, static_cast<long>(s->stlen));
            add_field(buf, s->stptr, s->stlen);
        }
    } else {
        add_field(buf, ARG_NAME);
        add_field(buf, d->sname);
    }
}

// Reads the records of a restart variable, field by field; an element's
// subscripts are taken by their lengths, whatever bytes they hold.
class RecordReader {
public:
    RecordReader(const char *text, size_t len) : p_(text), end_(text + len) {}

    bool more() const { return p_ < end_; }
    bool at_record_end() const { return p_ < end_ && *p_ == RSEP; }

    // Returns false, without moving, at the end of the record or when no field terminator follows,
    // so a truncated last field is not taken for a whole one.
    bool field(std::string *out)
    {
        if (p_ >= end_ || *p_ == RSEP)
            return false;
        const char *q = static_cast<const char *>(memchr(p_, FSEP, static_cast<size_t>(end_ - p_)));
        if (q == nullptr)
            return false;
        out->assign(p_, q);
        p_ = q + 1;
        return true;
    }

    // Checks that len bytes and the terminator after them are really there before taking them.
    // With len 2 it needs three bytes left, the third being 0x1F.
    bool counted_field(size_t len, std::string *out)
    {
        if (static_cast<size_t>(end_ - p_) < len + 1 || p_[len] != FSEP)
            return false;
        out->assign(p_, len);
        p_ += len + 1;
        return true;
    }

    // The field is consumed even when it turns out not to be a number.
    bool number(long *n)
    {
        std::string text;
        return field(&text) && read_integer(text.c_str(), n);
    }

    // The fields left in this record.
    void rest(std::vector<std::string> *fields)
    {
        std::string f;
        while (field(&f))
            fields->push_back(f);
    }

    // Moves past the end of this record (past anything left unread).
    void next_record()
    {
        const char *q = static_cast<const char *>(memchr(p_, RSEP, static_cast<size_t>(end_ - p_)));
        p_ = q != nullptr ? q + 1 : end_;
    }

private:
    const char *p_;
    const char *end_;
};

// Replays a saved command list through the command loop.
void unserialize_commands(const std::string &text)
{
    if (text.empty())
        return;
    commands_string = text.data();
    commands_string_len = text.size();
    line_sep = CSEP;
    (void) push_cmd_src(-1, false, read_commands_string, nullptr, 0, EOF_EXIT);
    (void) zzparse();
    (void) pop_cmd_src();
    commands_string = nullptr;
    commands_string_len = 0;
}

// Compiles a saved condition; one that no longer compiles is dropped.
void restore_condition(int kind, int number, const std::string &text)
{
    char *expr = estrdup(text.data(), text.size());
    if (parse_condition(kind, number, expr) != 0)
        free(expr);
}

void unserialize_breakpoint(const std::vector<std::string> &f)
{
    // The first six fields are always written. The commands follow as field 6, possibly empty, and
    // field 7 exists only if there was a condition.
    if (f.size() < 6)
        return;
    long line = 0, flags = 0, ignore = 0, hits = 0, number = 0;
    if (!read_integer(f[1].c_str(), &line) || !read_integer(f[2].c_str(), &flags)
        || !read_integer(f[3].c_str(), &ignore) || !read_integer(f[4].c_str(), &hits)
        || !read_integer(f[5].c_str(), &number) || number < 1 || number > INT_MAX)
        return;
    SRCFILE *s = source_find(f[0].c_str());
    // The source may have been edited since the record was written, so a file that is gone, a line
    // beyond its end or a line without an instruction drops the breakpoint quietly.
    if (s == nullptr || line < 1 || line > source_lines(s))
        return;
    INSTRUCTION *rp = find_rule(s->src, line);
    if (rp == nullptr)
        return;
    // Breakpoints and watchpoints share this counter, and making one may advance it, so the old
    // value is kept to be put back or compared.
    const int counter = watch_list.number;
    BREAKPOINT *b = set_breakpoint_at(rp, static_cast<int>(line), true);
    if (b == nullptr) {
        watch_list.number = counter;
        return;
    }
    b->flags = static_cast<int>(flags);
    b->ignore_count = ignore;
    b->hit_count = hits;
    b->number = static_cast<int>(number);
    // The counter must not fall below a number in use. After restoring 4 and then 2 it stays at 4,
    // and the next new item cannot reuse an existing number.
    watch_list.number = std::max(counter, b->number);
    // The saved text says "commands N", so it can be replayed only once the breakpoint carries its
    // old number; the condition is looked up by that number too.
    if (f.size() > 6)
        unserialize_commands(f[6]);
    if (f.size() > 7)
        restore_condition(D_break, b->number, f[7]);
}

// One watch or display record.
void unserialize_list_item(ITEM *list, RecordReader &in)
{
    long number = 0, kind = 0;
    if (!in.number(&number) || !in.number(&kind) || number < 1 || number > INT_MAX)
        return;
    NODE *symbol = nullptr;
    std::vector<NODE *> subs;
    // Until the item takes them over, the subscript values belong to this function, and each early
    // return after the first one is made must release them.
    auto drop_subs = [&subs] {
        for (NODE *s : subs)
            unref(s);
    };
    if (kind == ARG_FIELD) {
        long field = 0;
        if (!in.number(&field))
            return;
        symbol = make_number(static_cast<AWKNUM>(field));
    } else if (kind == ARG_NAME || kind == ARG_ELEMENT) {
        std::string name;
        if (!in.field(&name))
            return;
        if (kind == ARG_ELEMENT) {
            long count = 0;
            if (!in.number(&count) || count < 1 || count > INT_MAX)
                return;
            for (long i = 0; i < count; i++) {
                long len = 0;
                std::string sub;
                if (!in.number(&len) || len < 0 || !in.counted_field(static_cast<size_t>(len), &sub)) {
                    drop_subs();
                    return;
                }
                subs.push_back(make_string(sub.data(), sub.size()));
            }
        }
        symbol = find_symbol(name.c_str(), nullptr);
        // The program may have changed since: a name that is now a
        // function is no item.
        if (symbol == nullptr || symbol->type == Node_func || symbol->type == Node_ext_func
            || symbol->type == Node_old_ext_func) {
            drop_subs();
            return;
        }
    } else {
        return;
    }
    // What remains is the command list and perhaps a condition, which serialize() writes for watch
    // items only.
    std::vector<std::string> rest;
    in.rest(&rest);

    const int counter = list->number;
    ITEM *d = add_item(list, static_cast<int>(kind), symbol, nullptr);
    if (!subs.empty()) {
        // The item gets a heap array of its own; the values move into it, so they are not released
        // here.
        d->subs = static_cast<NODE **>(emalloc(subs.size() * sizeof(NODE *), "unserialize_list_item", "subs"));
        for (size_t i = 0; i < subs.size(); i++)
            d->subs[i] = subs[i];
        d->num_subs = static_cast<int>(subs.size());
    }
    d->number = static_cast<int>(number);
    // The display list has its own numbering and no commands or conditions, so its items are
    // finished at this point.
    if (list == &display_list) {
        list->number = d->number;
        return;
    }
    list->number = std::max(counter, d->number);
    (void) initialize_watch_item(d);
    if (!rest.empty())
        unserialize_commands(rest[0]);
    if (rest.size() > 1)
        restore_condition(D_watch, d->number, rest[1]);
}

// Uses the same setter as the option command, so a restored value passes the same checks as a
// typed one.
void unserialize_option(const std::vector<std::string> &f)
{
    if (f.size() < 2)
        return;
    for (const OPTION_ENTRY *o = option_list; o->name != nullptr; o++) {
        if (strncmp(o->name, f[0].c_str(), f[0].size()) == 0) {
            std::string value = f[1];
            o->assign(value.c_str());
            return;
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------
// The option command.

int find_option(const char *name)
{
    for (int i = 0; option_list[i].name != nullptr; i++)
        if (strcmp(option_list[i].name, name) == 0)
            return i;
    return -1;
}

void option_help()
{
    for (const OPTION_ENTRY *o = option_list; o->name != nullptr; o++)
        fprintf(out_fp, "\t%-15.15s - %s\n", o->name, _(o->help));
}

// Without arguments it lists every option, with a name it shows that one, and with a value it
// calls the setter.
int do_option(CMDARG *args, int)
{
    if (args == nullptr) {
        for (const OPTION_ENTRY *o = option_list; o->name != nullptr; o++)
            show_option(*o);
        return 0;
    }
    const int row = find_option(args->a_string);
    if (row < 0)
        return 0;
    if (args->next == nullptr)
        show_option(option_list[row]);
    else
        option_list[row].assign(args->next->a_string);
    return 0;
}

// `save` has no row in the command table.
int do_save(CMDARG *, int)
{
    return 0;
}

void save_options(const char *path)
{
    // Made for the owner alone from the start, never through a link.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return;
    // The mode given to open() counts only for a file it creates, so the mode is set again below
    // for one that was already there.
    FILE *fp = fdopen(fd, "w");
    if (fp == nullptr) {
        close(fd);
        return;
    }
    for (const OPTION_ENTRY *o = option_list; o->name != nullptr; o++) {
        if (o->text_value != nullptr) {
            // Quotes and backslashes are escaped, so that the line reads
            // back as the text it was.
            std::string text;
            for (const char *p = *o->text_value; *p != '\0'; p++) {
                if (*p == '"' || *p == '\\')
                    text += '\\';
                text += *p;
            }
            fprintf(fp, "option %s = \"%s\"\n", o->name, text.c_str());
        } else {
            fprintf(fp, "option %s = %d\n", o->name, *o->int_value);
        }
    }
    (void) fchmod(fileno(fp), S_IRUSR | S_IWUSR);
    fclose(fp);
}

// Standard output is restored before the new name is tried, so a failed open leaves the program
// with a working stream. A null or empty name asks for that first step alone, as close_all() does.
void set_vorn_output(const char *name)
{
    output_to_stdout();
    if (name == nullptr || *name == '\0')
        return;
    bool is_stdout = false;
    FILE *fp = open_output(name, &is_stdout);
    if (is_stdout)
        return;
    if (fp == nullptr) {
        // Kept at once, because the calls that build the message could change errno.
        const int e = errno;
        d_error(_("could not open `%s' for writing (%s)"), name, e != 0 ? strerror(e) : _("reason unknown"));
        fprintf(out_fp, "%s", _("sending output to stdout\n"));
        return;
    }
    output_fp = fp;
    setbuf(fp, nullptr);
    // The literal is used for stderr so that owns_output_name() and output_to_stdout() treat it as
    // not owned.
    output_file = fp == stderr ? const_cast<char *>("/dev/stderr") : estrdup(name, strlen(name));
    output_is_tty = os_isatty(fileno(fp));
}

// ---------------------------------------------------------------------------
// The pager.

int gprintf(FILE *fp, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // The first vsnprintf only measures and uses up args, so the real formatting needs its own
    // copy.
    va_list again;
    va_copy(again, args);
    const int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return -1;
    }
    // One byte more for the terminator that vsnprintf writes; the resize below removes it again.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    (void) vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.resize(static_cast<size_t>(n));
    if (text.empty())
        return 0;
    pager_buf += text;
    if (pager_buf.back() != '\n')
        return static_cast<int>(pager_buf.size());

    std::string lines;
    // The shared buffer is emptied before anything is written, so an error return or a PagerQuit
    // thrown while counting cannot make these lines appear again later.
    lines.swap(pager_buf);
    size_t pos = 0;
    // With "ab\ncd\n" the first pass writes "ab" and moves pos to 3, the second writes "cd" and
    // moves it to 6, the size, which ends the loop. An empty line passes through the inner loop
    // once with a chunk of zero bytes.
    while (pos < lines.size()) {
        size_t nl = lines.find('\n', pos);
        const size_t line_end = nl == std::string::npos ? lines.size() : nl;
        size_t p = pos;
        do {
            const size_t chunk = std::min(line_end - p, static_cast<size_t>(screen_width));
            if (fwrite(lines.data() + p, 1, chunk, fp) != chunk)
                return -1;
            p += chunk;
            if (p < line_end)
                count_screen_line(fp);
        } while (p < line_end);
        if (nl != std::string::npos) {
            if (fputc('\n', fp) == EOF)
                return -1;
            count_screen_line(fp);
        }
        pos = line_end + 1;
    }
    return static_cast<int>(lines.size());
}

// ---------------------------------------------------------------------------
// Restart state.

char *read_commands_string(const char *)
{
    if (commands_string == nullptr)
        return nullptr;
    const char *sep = static_cast<const char *>(memchr(commands_string, line_sep, commands_string_len));
    char *line;
    if (sep == nullptr) {
        line = estrdup(commands_string, commands_string_len);
        commands_string = nullptr;
        commands_string_len = 0;
    } else {
        const size_t len = static_cast<size_t>(sep - commands_string);
        line = estrdup(commands_string, len);
        commands_string = sep + 1;
        commands_string_len -= len + 1;
    }
    return line;
}

void serialize(int kind)
{
    // History is not carried over; the callers loop over all kinds and rely on this return.
    if (kind == STATE_HISTORY)
        return;
    std::string buf;
    buf.reserve(512);
    switch (kind) {
    case STATE_BREAK:
        for (BREAKPOINT *b = breakpoints.prev; b != &breakpoints; b = b->prev) {
            add_field(buf, b->src);
            add_field(buf, static_cast<long>(b->bpi->source_line));
            add_field(buf, static_cast<long>(b->flags));
            add_field(buf, b->ignore_count);
            add_field(buf, b->hit_count);
            add_field(buf, static_cast<long>(b->number));
            add_commands(buf, &b->commands, b->number);
            if (b->cndn.expr != nullptr)
                add_field(buf, b->cndn.expr);
            buf += RSEP;
        }
        break;
    case STATE_WATCH:
    case STATE_DISPLAY: {
        ITEM *list = kind == STATE_WATCH ? &watch_list : &display_list;
        for (ITEM *d = list->prev; d != list; d = d->prev) {
            // Such an item is tied to a function's frame, and a new process starts without any
            // frames.
            if ((d->flags & ITEM_PARAM) != 0)
                continue;
            add_item_fields(buf, d);
            if (kind == STATE_WATCH) {
                add_commands(buf, &d->commands, d->number);
                if (d->cndn.expr != nullptr)
                    add_field(buf, d->cndn.expr);
            }
            buf += RSEP;
        }
        break;
    }
    case STATE_OPTION:
        for (const OPTION_ENTRY *o = option_list; o->name != nullptr; o++) {
            add_field(buf, o->name);
            if (o->text_value != nullptr)
                add_field(buf, *o->text_value);
            else
                add_field(buf, static_cast<long>(*o->int_value));
            buf += RSEP;
        }
        break;
    default:
        return;
    }
    // With nothing to save the variable is left unset, which unserialize() takes as an empty list.
    if (!buf.empty())
        setenv(env_variable[kind], buf.c_str(), 1);
}

void unserialize(int kind)
{
    // The kind is used as an index into env_variable, so it is checked first.
    if (kind < STATE_BREAK || kind > STATE_OPTION)
        return;
    const char *value = getenv(env_variable[kind]);
    if (value == nullptr)
        return;
    // The restoring may change the environment: work on a copy.
    const std::string text(value);
    RecordReader in(text.data(), text.size());
    // Whatever a record's handler leaves unread, next_record() skips, so one bad record does not
    // stop the ones after it.
    while (in.more()) {
        switch (kind) {
        case STATE_BREAK: {
            std::vector<std::string> fields;
            in.rest(&fields);
            unserialize_breakpoint(fields);
            break;
        }
        case STATE_WATCH:
            unserialize_list_item(&watch_list, in);
            break;
        case STATE_DISPLAY:
            unserialize_list_item(&display_list, in);
            break;
        case STATE_OPTION: {
            std::vector<std::string> fields;
            in.rest(&fields);
            unserialize_option(fields);
            break;
        }
        default:
            break;
        }
        in.next_record();
    }
    // Removed once used. serialize() writes nothing for an empty list, so otherwise deleting every
    // breakpoint and restarting would bring the old ones back; the debugged program's children
    // would inherit the variable as well.
    unsetenv(env_variable[kind]);
}
