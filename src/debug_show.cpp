// debug_show.cpp: what the debugger shows and changes.
//
// Frames (backtrace, frame, up, down), the source listing with its line
// index per program file, the name lookup of every command (the selected
// frame's parameters before the globals), print, printf and set, the info
// reports, the instruction dump and trace switch, and the small printers
// the stop report shares.
#include "debug.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Line where the last listing stopped. A plain list continues at the line after it, so whatever
// changes this value also moves the next listing.
int last_printed_line = 0;
// Number of lines the last listing printed. Together with last_printed_line it gives the line that
// listing started at, which paging backwards needs.
int last_print_count = 0;
int list_size = 15;

namespace {

// Writes straight to out_fp instead of through the pager. The false flag keeps print_function from
// adding the file and line, which print_frame appends in its own form.
pf_data plain_printer() { return pf_data{ fprintf, out_fp, false }; }

// Builds the line index of a program file open on s->fd.
int find_lines(SRCFILE *s)
{
    // The descriptor is shared with print_lines, which leaves it wherever its last read ended, so
    // the scan has to start by rewinding.
    if (lseek(s->fd, 0, SEEK_SET) < 0) {
        d_error(_("can't read source file `%s' (%s)"), s->src, strerror(errno));
        return -1;
    }
    const size_t bufsize = s->bufsize > 0 ? s->bufsize : 8192;
    std::vector<char> buf(bufsize);
    // Entry i is the byte offset where line i + 1 starts, and each newline adds the start of the
    // following line. The text "a\nbb\n" gives 0, 2, 5: two lines of 2 and 3 bytes, with the last
    // entry marking the end.
    std::vector<int> offsets{ 0 };
    long pos = 0;
    long line_start = 0;
    int maxlen = 0;
    bool last_newline = true;
    for (;;) {
        ssize_t n = read(s->fd, buf.data(), bufsize);
        if (n < 0) {
            d_error(_("can't read source file `%s' (%s)"), s->src, strerror(errno));
            return -1;
        }
        if (n == 0)
            break;
        for (ssize_t i = 0; i < n; i++) {
            pos++;
            if (buf[static_cast<size_t>(i)] == '\n') {
                maxlen = std::max(maxlen, static_cast<int>(pos - line_start));
                offsets.push_back(static_cast<int>(pos));
                line_start = pos;
            }
        }
        last_newline = buf[static_cast<size_t>(n - 1)] == '\n';
    }
    // An empty file counts as a failure: no index is stored, and callers get -1 just as they do
    // after a read error.
    if (pos == 0) {
        fprintf(out_fp, _("source file `%s' is empty.\n"), s->src);
        return -1;
    }
    // A last line without a newline gets an end offset one byte past the file, as if the newline
    // were there. "a\nbb" therefore gives 0, 2, 5 as well. The read in print_lines then comes back
    // one byte short, and it adds the newline itself.
    if (!last_newline) {
        maxlen = std::max(maxlen, static_cast<int>(pos - line_start + 1));
        offsets.push_back(static_cast<int>(pos + 1));
    }
    // The end offset is not the start of a line, hence the minus one. It is then stored a second
    // time, so the table holds srclines + 2 entries.
    s->srclines = static_cast<int>(offsets.size()) - 1;
    offsets.push_back(offsets.back());
    // The old index is released only here, after the whole file has been read, so an earlier
    // failure leaves it in place.
    free(s->line_offset);
    s->line_offset = static_cast<int *>(emalloc(offsets.size() * sizeof(int), "find_lines", "line_offset"));
    memcpy(s->line_offset, offsets.data(), offsets.size() * sizeof(int));
    s->maxlen = maxlen;
    return 0;
}

// Opens the file when needed and makes sure its line index is current.
bool open_and_index(SRCFILE *s)
{
    // A negative descriptor means the file is closed, which is how make_current leaves the file it
    // replaces.
    if (s->fd < 0) {
        s->fd = srcopen(s);
        if (s->fd < 0) {
            d_error(_("can't open source file `%s' for reading (%s)"), s->src, strerror(errno));
            return false;
        }
    }
    struct stat sb;
    // Offsets taken from the earlier contents would cut lines in the wrong places, so a newer
    // modification time discards the index and reopens the file. Storing the new time keeps the
    // warning from repeating until the file changes again.
    if (fstat(s->fd, &sb) == 0 && sb.st_mtime > s->mtime) {
        fprintf(out_fp, _("WARNING: source file `%s' modified since program compilation.\n"), s->src);
        free(s->line_offset);
        s->line_offset = nullptr;
        s->mtime = sb.st_mtime;
        close(s->fd);
        s->fd = srcopen(s);
        if (s->fd < 0) {
            d_error(_("can't open source file `%s' for reading (%s)"), s->src, strerror(errno));
            return false;
        }
    }
    // The index is built on first use and kept afterwards, even while the file is closed.
    return s->line_offset != nullptr || find_lines(s) == 0;
}

// Switches the current file and closes the one it replaces. The old file's line index stays, so
// returning to it needs a reopen but normally no new scan.
void make_current(SRCFILE *s)
{
    if (s == cur_srcfile)
        return;
    if (cur_srcfile != nullptr && cur_srcfile->fd >= 0) {
        close(cur_srcfile->fd);
        cur_srcfile->fd = -1;
    }
    cur_srcfile = s;
}

// The breakpoint list is circular with `breakpoints` itself as its head, so the walk ends on
// coming back to it. Files are matched by the text of their names, not by pointer.
bool has_breakpoint_at(const SRCFILE *s, int line)
{
    for (BREAKPOINT *b = breakpoints.next; b != &breakpoints; b = b->next)
        if (b->src != nullptr && strcmp(b->src, s->src) == 0 && b->bpi->source_line == line)
            return true;
    return false;
}

// The file and line of frame `num`.
void frame_position(long num, const char **src, int *line)
{
    // The innermost frame is still executing, so its position is the live source and sourceline.
    // An outer frame stands at the call it made, and that call is recorded in the next inner
    // frame: the line of frame 2 comes from the call_pc of frame 1.
    if (num == 0) {
        *src = source;
        *line = sourceline;
    } else {
        *src = find_frame(num)->saved_source;
        *line = find_frame(num - 1)->call_pc->source_line;
    }
}

// Reports the error itself, so a command only has to return when this is false.
bool need_running()
{
    if (!prog_running)
        d_error(_("program not running."));
    return prog_running;
}

// ---- values ------------------------------------------------------------------

// Whether `arr` is empty, said so through the pager when it is.
bool report_empty(NODE *arr, const char *arr_name)
{
    if (!assoc_empty(arr))
        return false;
    gprintf(out_fp, _("array `%s' is empty\n"), arr_name);
    return true;
}

// The subscript text of a value.
std::string subscript_text(NODE *sub)
{
    // The copy is made from pointer and length, so it does not depend on a terminator and stays
    // valid whatever later happens to the node.
    NODE *s = force_string(sub);
    return std::string(s->stptr, s->stlen);
}

// Follows the subscripts one array at a time, with `count` holding how many are left. A scalar or
// a missing element ends the walk at once. For x[1][2] the count is 2 at the first subscript, so a
// sub-array there is entered; at the second it is 1, so a sub-array there gets just its one-line
// summary.
void print_subscript(NODE *arr, const char *arr_name, CMDARG *a, int count)
{
    for (;; a = a->next, count--) {
        NODE *r = in_array(arr, a->a_node);
        std::string sub = subscript_text(a->a_node);
        if (r == nullptr) {
            fprintf(out_fp, _("[\"%s\"] not in array `%s'\n"), sub.c_str(), arr_name);
        } else if (r->type != Node_var_array) {
            fprintf(out_fp, "%s[\"%s\"] = ", arr_name, sub.c_str());
            valinfo(r, fprintf, out_fp);
        } else if (count < 2) {
            fprintf(out_fp, "%s = ", r->vname);
            print_symbol(r, false);
        } else {
            arr = r;
            arr_name = r->vname;
            continue;
        }
        return;
    }
}

// One array being printed: its subscripts in order and the next one.
struct PrintLevel {
    NODE *arr;
    const char *name;
    // Owned by the level: close_level drops the reference on each subscript and then frees the
    // list itself. The array and its name are borrowed.
    NODE **list;
    size_t count;
    size_t next;
};

// Takes the subscripts as a list sorted by their text in ascending order. That is string order, so
// "10" comes before "2".
void open_level(std::vector<PrintLevel> &levels, NODE *arr, const char *name)
{
    const size_t count = assoc_length(arr);
    levels.push_back({arr, name, assoc_list(arr, "@ind_str_asc", SORT_FOR_IN), count, 0});
}

// Must run once for every open_level, including when printing is cut short, or the subscript list
// and its references are leaked.
void close_level(std::vector<PrintLevel> &levels)
{
    PrintLevel &l = levels.back();
    for (size_t i = 0; i < l.count; i++)
        unref(l.list[i]);
    free(l.list);
    levels.pop_back();
}

// Every element, sub-arrays in place under their own names.  The arrays
// being printed are kept on a list, not on the call stack: arrays may nest
// as deep as the program made them.
int print_array(NODE *arr, const char *arr_name)
{
    // This message can raise PagerQuit outside the try block below. Nothing has been allocated
    // yet, so the exception may simply pass on to the caller.
    if (report_empty(arr, arr_name))
        return 0;
    std::vector<PrintLevel> levels;
    open_level(levels, arr, arr_name);
    int quit = 0;
    try {
        while (!levels.empty()) {
            PrintLevel &l = levels.back();
            // A finished level is closed, and the loop goes on with its parent, whose `next`
            // already points past the sub-array.
            if (l.next == l.count) {
                close_level(levels);
                continue;
            }
            NODE *sub = l.list[l.next++];
            NODE *r = in_array(l.arr, sub);
            if (r == nullptr)
                continue;
            if (r->type != Node_var_array) {
                gprintf(out_fp, "%s[\"%s\"] = ", l.name, subscript_text(sub).c_str());
                valinfo(r, gprintf, out_fp);
            } else if (!report_empty(r, r->vname)) {
                // Adding a level may move the vector's storage, which leaves `l` dangling. It must
                // not be used after this call; the next round fetches back() again.
                open_level(levels, r, r->vname);
            }
        }
    } catch (const PagerQuit &) {
        // The quit is caught here so that the levels still open can be released below. The caller
        // learns of it from the result 1.
        quit = 1;
    }
    while (!levels.empty())
        close_level(levels);
    return quit;
}

// The element slot for `set`, walking the subscripts and making missing
// sub-arrays; NULL after an error was reported.
NODE **element_for_set(NODE *arr, const char **name, CMDARG **pa, int count, std::string *last_sub)
{
    CMDARG *a = *pa;
    // Besides the slot, the caller gets back three things: the name of the innermost array, the
    // text of the last subscript, and in *pa the argument after the last subscript, which is the
    // value to assign.
    for (int i = 0; i < count; i++, a = a->next) {
        NODE *sub = a->a_node;
        std::string text = subscript_text(sub);
        NODE *r = in_array(arr, sub);
        if (i == count - 1) {
            // Assigning a scalar over a sub-array would lose the whole sub-array, so it is refused
            // before anything is changed.
            if (r != nullptr && r->type == Node_var_array) {
                d_error(_("attempt to use array `%s[\"%s\"]' in a scalar context"), *name, text.c_str());
                return nullptr;
            }
            *last_sub = text;
            *pa = a->next;
            // The lookup creates the element when it is missing, so the slot exists even for a new
            // subscript.
            NODE **lhs = assoc_lookup(arr, sub);
            return lhs;
        }
        if (r == nullptr) {
            // A missing level is created as an empty array that knows its name and parent. The
            // lookup gives the new slot an initial value, which has to be released before the
            // array takes its place.
            r = make_array();
            r->vname = estrdup(text.data(), text.size());
            r->parent = arr;
            NODE **lhs = assoc_lookup(arr, sub);
            unref(*lhs);
            *lhs = r;
            // Array kinds with a store hook are told about the element after the slot holds the
            // sub-array, so the hook sees the final contents.
            if (arr->array_func->op_store != nullptr)
                (void) arr->array_func->op_store(arr, sub);
        } else if (r->type != Node_var_array) {
            d_error(_("attempt to use scalar `%s[\"%s\"]' as array"), *name, text.c_str());
            return nullptr;
        }
        arr = r;
        *name = r->vname;
    }
    return nullptr;
}

// The element's value for printf (a new reference), or NULL after an
// error.
NODE *element_value(NODE *arr, const char *name, CMDARG *a, int count)
{
    // Unlike element_for_set, this walk creates nothing. A missing element at the last subscript
    // counts as the empty string, but a missing sub-array on the way there is an error.
    for (int i = 0; i < count; i++, a = a->next) {
        std::string text = subscript_text(a->a_node);
        NODE *r = in_array(arr, a->a_node);
        if (i == count - 1) {
            if (r == nullptr)
                return dupnode(Nnull_string);
            if (r->type == Node_var_array) {
                d_error(_("attempt to use array `%s[\"%s\"]' in a scalar context"), name, text.c_str());
                return nullptr;
            }
            return dupnode(r);
        }
        if (r == nullptr) {
            d_error(_("[\"%s\"] not in array `%s'"), text.c_str(), name);
            return nullptr;
        }
        if (r->type != Node_var_array) {
            d_error(_("attempt to use scalar `%s[\"%s\"]' as array"), name, text.c_str());
            return nullptr;
        }
        arr = r;
        name = r->vname;
    }
    return nullptr;
}

// The subscript of a field may be any value. It is converted to a number and its fraction dropped,
// so "3.7" means field 3.
long field_number(NODE *n)
{
    return static_cast<long>(double_to_int(force_number(n)->numval));
}

// Returns the last subscript, not the argument after it, because the calling loops still step to
// a->next. For x[1][2], with a count of 2, the result is the argument holding 2.
CMDARG *skip_subscripts(CMDARG *a)
{
    for (int i = a->a_count; i > 0 && a->next != nullptr; i--)
        a = a->next;
    return a;
}

} // namespace

// ---------------------------------------------------------------------------
// Source listing.

bool take_file_argument(CMDARG **arg, SRCFILE **s)
{
    // Without a leading string the call succeeds and leaves *s alone, so the caller's default file
    // stays in effect.
    if (*arg == nullptr || (*arg)->type != ARG_STRING)
        return true;
    *s = source_find((*arg)->a_string);
    *arg = (*arg)->next;
    // False means that source_find has already reported the error. The argument has been consumed
    // in either case.
    return *s != nullptr;
}

// Finds the program file for a name, trying the cheap matches first: the current file, then the
// exact name, then any file that is the same one on disk. Reports the error itself before
// returning NULL.
SRCFILE *source_find(const char *name)
{
    if (name == nullptr || *name == '\0') {
        d_error(_("no current source file."));
        return nullptr;
    }
    // Comparing pointers is enough for this shortcut, which serves callers that pass the current
    // file's own name. Equal text in another buffer is found by the loop below.
    if (cur_srcfile != nullptr && cur_srcfile->src == name)
        return cur_srcfile;
    for (SRCFILE *s = main_srcfiles->next; s != main_srcfiles; s = s->next)
        if ((s->stype == SOURCE_FILE || s->stype == SOURCE_INCLUDE) && strcmp(s->src, name) == 0)
            return s;
    struct stat sb;
    int errcode = 0;
    // The name may be another spelling of a program file, such as a relative path, so it is
    // resolved and compared by file identity. The returned path is owned here and freed on both
    // ways out.
    char *path = find_source(name, &sb, &errcode, false);
    if (path != nullptr) {
        for (SRCFILE *s = main_srcfiles->next; s != main_srcfiles; s = s->next) {
            if ((s->stype == SOURCE_FILE || s->stype == SOURCE_INCLUDE) && files_are_same(path, s)) {
                free(path);
                return s;
            }
        }
        free(path);
        // The file exists but is not part of the program. The search left no error code for that
        // case, so one is set for the message.
        errcode = ENOENT;
    }
    d_error(_("cannot find source file named `%s' (%s)"), name, strerror(errcode));
    return nullptr;
}

int source_lines(SRCFILE *s)
{
    // The count is known only once the file has been indexed. If that fails, the error has been
    // reported and the stored srclines is returned unchanged.
    if (s->line_offset == nullptr)
        (void) open_and_index(s);
    return s->srclines;
}

// Returns the number of the last line printed, or -1 on failure. The callers' listing state is
// left to them.
int print_lines(const char *src, int start_line, int nlines)
{
    SRCFILE *s = source_find(src);
    if (s == nullptr || !open_and_index(s))
        return -1;
    if (start_line < 1 || start_line > s->srclines) {
        d_error(_("line number %d out of range; `%s' has %d lines"), start_line, s->src, s->srclines);
        return -1;
    }
    // A request running past the end is shortened. In a file of 100 lines, 15 lines from 95 become
    // 6, and the result is 100.
    if (start_line + nlines - 1 > s->srclines)
        nlines = s->srclines - start_line + 1;
    // One seek is enough: the lines lie one after another, so each read below starts where the
    // previous one ended.
    if (lseek(s->fd, s->line_offset[start_line - 1], SEEK_SET) < 0) {
        d_error("%s: %s", s->src, strerror(errno));
        return -1;
    }
    int line = start_line;
    for (; line < start_line + nlines; line++) {
        char prefix[32];
        // Markers are shown only in listings of several lines. A single line, as printed under a
        // frame, stays plain.
        const bool is_bp = nlines > 1 && has_breakpoint_at(s, line);
        const bool is_cur = nlines > 1 && prog_running && source != nullptr && strcmp(source, s->src) == 0
                            && sourceline == line;
        // All four forms are eight columns wide for line numbers up to 9999, so the source text
        // lines up with or without markers.
        if (is_bp && is_cur)
            snprintf(prefix, sizeof prefix, "%-4d:b=>", line);
        else if (is_cur)
            snprintf(prefix, sizeof prefix, "%-4d  =>", line);
        else if (is_bp)
            snprintf(prefix, sizeof prefix, "%-4d:b  ", line);
        else
            snprintf(prefix, sizeof prefix, "%-8d", line);
        size_t len = static_cast<size_t>(s->line_offset[line] - s->line_offset[line - 1]);
        std::string text(len, '\0');
        ssize_t n = read(s->fd, text.data(), len);
        if (n < 0) {
            d_error(_("can't read source file `%s' (%s)"), s->src, strerror(errno));
            return -1;
        }
        // The index promised more text than the file has, so the file must have shrunk after it
        // was indexed.
        if (n == 0) {
            d_error(_("unexpected eof while reading file `%s', line %d"), s->src, line);
            return -1;
        }
        text.resize(static_cast<size_t>(n));
        // Covers a last line without a newline, where the read returned one byte less than the
        // index asked for.
        if (text.back() != '\n')
            text += '\n';
        if (fprintf(out_fp, "%s", prefix) < 0 || fwrite(text.data(), 1, text.size(), out_fp) != text.size())
            return -1;
    }
    // Reached only when every line was printed, so a failed request does not change the current
    // file.
    make_current(s);
    return line - 1;
}

int do_list(CMDARG *args, int)
{
    const int half = list_size / 2;
    SRCFILE *s = cur_srcfile;
    // With no arguments the listing carries on in the current file, right after the last printed
    // line.
    int first = last_printed_line + 1;
    int count = list_size;
    CMDARG *a = args;
    if (a != nullptr && a->type == ARG_STRING) {
        if (!take_file_argument(&a, &s))
            return 0;
        // A file name alone lists from the top. A line, range or function after it overrides this
        // start.
        first = 1;
    }
    if (a != nullptr) {
        switch (a->type) {
        case ARG_INT:
            if (a->a_int == -1 && a == args) {
                first = last_printed_line - last_print_count - list_size + 1;
                if (first < 1) {
                    if (last_printed_line - last_print_count + 1 <= 1)
                        return 0;
                    first = 1;
                }
            } else {
                first = std::max(1, static_cast<int>(a->a_int) - half);
            }
            break;
        case ARG_RANGE:
            first = static_cast<int>(a->a_int);
            // The end of the range is carried by the following argument and is included, so 10-20
            // is 11 lines.
            count = static_cast<int>(a->next->a_int) - first + 1;
            break;
        case ARG_FUNCTION: {
            INSTRUCTION *fp = a->a_node->code_ptr;
            // The function's own file replaces the current or named one, since it may be defined
            // elsewhere.
            s = source_find(source_file(fp));
            if (s == nullptr)
                return 0;
            first = std::max(1, fp->source_line - half);
            break;
        }
        default:
            break;
        }
    }
    if (s == nullptr) {
        d_error(_("no current source file."));
        return 0;
    }
    int last = print_lines(s->src, first, count);
    // After a failure the old position is kept, so another plain list tries the same lines again.
    if (last != -1) {
        last_printed_line = last;
        last_print_count = last - first + 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Frames.

NODE *find_frame(long num)
{
    // Frame 0 is the running one and higher numbers lead outwards. The number is not checked here,
    // so callers must keep it between 0 and fcall_count.
    return num == 0 ? frame_ptr : fcall_entry(num);
}

// Has the callback form foreach_func expects, so the same code prints one frame's function or the
// whole function table. The printer, the stream and whether to add the location all come in
// through `data`.
int print_function(INSTRUCTION *pc, void *data)
{
    auto *pd = static_cast<pf_data *>(data);
    NODE *func = func_node(pc);
    pd->print_func(pd->fp, "%s(", func->vname);
    for (long i = 0; i < func->param_cnt; i++) {
        if (i > 0)
            pd->print_func(pd->fp, ", ");
        pd->print_func(pd->fp, "%s", func->params[i].vname);
    }
    pd->print_func(pd->fp, ")");
    if (pd->defn)
        pd->print_func(pd->fp, _(" in file `%s', line %d\n"), source_file(pc), pc->source_line);
    return 0;
}

void print_frame(NODE *func, const char *src, int srcline)
{
    // A frame without a function node is the main program. Likewise, a missing source name stands
    // for program text from the command line.
    if (func == nullptr) {
        fprintf(out_fp, "main()");
    } else {
        pf_data pd = plain_printer();
        (void) print_function(func->code_ptr, &pd);
    }
    fprintf(out_fp, _(" at `%s':%d"), src != nullptr ? src : "cmd. line", srcline);
}

void print_numbered_frame(long num)
{
    const char *src;
    int line;
    frame_position(num, &src, &line);
    fprintf(out_fp, num > 0 ? _("#%ld\tin ") : "#%ld\t ", num);
    print_frame(find_frame(num)->frame_func, src, line);
    fprintf(out_fp, "\n");
}

void print_cur_frame_and_sourceline()
{
    const char *src;
    int line;
    frame_position(cur_frame, &src, &line);
    print_numbered_frame(cur_frame);
    (void) print_lines(src, line, 1);
    last_printed_line = std::max(0, line - list_size / 2);
}

int do_backtrace(CMDARG *args, int)
{
    if (!need_running())
        return 0;
    long first = 0;
    // Frames run from 0, the innermost, to fcall_count, the main program, so there is one more
    // frame than there are calls.
    long last = fcall_count;
    if (args != nullptr) {
        const long n = args->a_int;
        if (n > 0) {
            // A positive count takes the innermost frames. With fcall_count 5, a count of 2 prints
            // frames 0 and 1.
            last = std::min(n - 1, fcall_count);
        } else if (n < 0) {
            // A negative count takes the outermost frames. With fcall_count 5, -2 gives 5 - 2 + 1
            // = 4 and prints frames 4 and 5.
            first = std::max(0L, fcall_count + n + 1);
        } else {
            return 0;
        }
    }
    for (long i = first; i <= last; i++)
        print_numbered_frame(i);
    if (last < fcall_count)
        fprintf(out_fp, "%s", _("More stack frames follow ...\n"));
    return 0;
}

int do_frame(CMDARG *args, int)
{
    if (!need_running())
        return 0;
    if (args != nullptr) {
        // An explicit number out of range is refused, whereas up and down stop at the nearest end.
        if (args->a_int < 0 || args->a_int > fcall_count) {
            d_error(_("invalid frame number"));
            return 0;
        }
        cur_frame = args->a_int;
    }
    print_cur_frame_and_sourceline();
    return 0;
}

int do_up(CMDARG *args, int)
{
    if (!need_running())
        return 0;
    cur_frame += args != nullptr ? args->a_int : 1;
    // Moving too far stops at the outermost frame: from frame 2 with fcall_count 3, going up 5
    // selects 3. A negative count moves the other way, which is why both ends are limited.
    cur_frame = std::clamp(cur_frame, 0L, fcall_count);
    print_cur_frame_and_sourceline();
    return 0;
}

int do_down(CMDARG *args, int)
{
    if (!need_running())
        return 0;
    cur_frame -= args != nullptr ? args->a_int : 1;
    // The subtraction can pass frame 0, and find_frame must not be given a negative number.
    cur_frame = std::clamp(cur_frame, 0L, fcall_count);
    print_cur_frame_and_sourceline();
    return 0;
}

// ---------------------------------------------------------------------------
// Names and values.

namespace {

// Looks only among the parameters of frame `num`. On success *pname points at the function's own
// copy of the name, which callers use as the sign that the symbol is a parameter and not a global.
// The node is borrowed.
NODE *find_param(const char *name, long num, char **pname)
{
    if (pname != nullptr)
        *pname = nullptr;
    if (num < 0 || num > fcall_count || name == nullptr)
        return nullptr;
    NODE *f = find_frame(num);
    NODE *func = f->frame_func;
    if (func == nullptr)
        return nullptr;
    for (long i = 0; i < func->param_cnt; i++) {
        if (strcmp(func->params[i].vname, name) == 0) {
            NODE *r = f->stack[i];
            // An array passed to a function is held as a reference, so it is followed to the array
            // that has the elements.
            if (r->type == Node_array_ref)
                r = r->ref_target;
            if (pname != nullptr)
                *pname = func->params[i].vname;
            return r;
        }
    }
    return nullptr;
}

} // namespace

// A parameter hides a global of the same name, but only while the program runs, since there are no
// frames otherwise. *pname stays NULL for a global, which tells callers that the variable's hooks
// apply. A failed search has already been reported.
NODE *find_symbol(const char *name, char **pname)
{
    NODE *r = nullptr;
    if (pname != nullptr)
        *pname = nullptr;
    if (prog_running)
        r = find_param(name, cur_frame, pname);
    if (r == nullptr)
        r = lookup(name);
    if (r == nullptr)
        fprintf(out_fp, _("no symbol `%s' in current context\n"), name);
    return r;
}

NODE *find_array(const char *name)
{
    NODE *r = find_symbol(name, nullptr);
    if (r != nullptr && r->type != Node_var_array) {
        fprintf(out_fp, _("`%s' is not an array\n"), name);
        return nullptr;
    }
    return r;
}

void print_symbol(NODE *r, bool isparam)
{
    switch (r->type) {
    case Node_var:
        // Some built-in variables bring their value up to date only on demand, so a global's
        // update hook must run before var_value is read.
        if (!isparam && r->var_update != nullptr)
            r->var_update();
        valinfo(r->var_value, fprintf, out_fp);
        break;
    case Node_var_array:
        fprintf(out_fp, "array, %ld elements\n", static_cast<long>(assoc_length(r)));
        break;
    case Node_var_new:
        fprintf(out_fp, "untyped variable\n");
        break;
    case Node_func:
    case Node_ext_func:
    case Node_old_ext_func:
        fprintf(out_fp, "`function'\n");
        break;
    default:
        break;
    }
}

void print_field(long field_num)
{
    NODE **lhs = get_field(field_num, nullptr);
    // Unset fields are recognised by being one of the shared null nodes, not by having empty text.
    if (*lhs == Null_field || *lhs == Nnull_string) {
        fprintf(out_fp, _("$%ld = uninitialized field\n"), field_num);
    } else {
        fprintf(out_fp, "$%ld = ", field_num);
        valinfo(*lhs, fprintf, out_fp);
    }
}

int do_print_var(CMDARG *args, int)
{
    for (CMDARG *a = args; a != nullptr; a = a->next) {
        switch (a->type) {
        case ARG_NAME: {
            char *pname = nullptr;
            // A name that is not found has been reported by find_symbol, and the loop goes on with
            // the next argument.
            if (NODE *r = find_symbol(a->a_string, &pname); r != nullptr) {
                fprintf(out_fp, "%s = ", a->a_string);
                print_symbol(r, pname != nullptr);
            }
            break;
        }
        case ARG_FIELD:
            print_field(field_number(a->a_node));
            break;
        case ARG_ELEMENT: {
            if (NODE *r = find_array(a->a_string); r != nullptr)
                print_subscript(r, a->a_string, a->next, a->a_count);
            // The subscripts follow the element in the same argument list. They are skipped even
            // if the array was not found, or the loop would take them for arguments of their own.
            a = skip_subscripts(a);
            break;
        }
        case ARG_ARRAY: {
            NODE *r = find_array(a->a_string);
            const char *name = a->a_string;
            CMDARG *sub = a->next;
            // Each subscript must lead to a sub-array. Clearing `r` after a message both ends the
            // loop and suppresses the printing below. With no subscripts the named array itself is
            // printed.
            for (int i = 0; r != nullptr && i < a->a_count; i++, sub = sub->next) {
                std::string text = subscript_text(sub->a_node);
                NODE *e = in_array(r, sub->a_node);
                if (e == nullptr) {
                    fprintf(out_fp, _("[\"%s\"] not in array `%s'\n"), text.c_str(), name);
                    r = nullptr;
                } else if (e->type != Node_var_array) {
                    fprintf(out_fp, _("`%s[\"%s\"]' is not an array\n"), name, text.c_str());
                    r = nullptr;
                } else {
                    r = e;
                    name = e->vname;
                }
            }
            // Quitting the pager ends just this array, and later arguments are still printed.
            if (r != nullptr)
                (void) print_array(r, name);
            a = skip_subscripts(a);
            break;
        }
        default:
            break;
        }
    }
    return 0;
}

int do_set_var(CMDARG *args, int)
{
    switch (args->type) {
    case ARG_NAME: {
        char *pname = nullptr;
        NODE *r = find_symbol(args->a_string, &pname);
        if (r == nullptr)
            return 0;
        NODE *val = args->next->a_node;
        // An untyped variable becomes a scalar holding the null string first, so the release of
        // the old value below has something valid to work on.
        if (r->type == Node_var_new) {
            r->type = Node_var;
            r->var_value = dupnode(Nnull_string);
        }
        if (r->type != Node_var) {
            d_error(_("`%s' is not a scalar variable"), args->a_string);
            return 0;
        }
        unref(r->var_value);
        r->var_value = dupnode(val);
        // The hook lets the interpreter act on a changed built-in variable, so it runs after the
        // new value is stored. Parameters do not use it.
        if (pname == nullptr && r->var_assign != nullptr)
            r->var_assign();
        fprintf(out_fp, "%s = ", args->a_string);
        print_symbol(r, pname != nullptr);
        break;
    }
    case ARG_FIELD: {
        const long n = field_number(args->a_node);
        Func_ptr assign = nullptr;
        // Returns the field's slot and, through `assign`, the action that follows a change to it.
        // The action must wait until the new value is in the slot.
        NODE **lhs = r_get_field(args->a_node, &assign, false);
        unref(*lhs);
        *lhs = dupnode(args->next->a_node);
        if (assign != nullptr)
            assign();
        print_field(n);
        break;
    }
    case ARG_ELEMENT: {
        NODE *arr = find_array(args->a_string);
        if (arr == nullptr)
            return 0;
        const char *name = args->a_string;
        CMDARG *a = args->next;
        std::string sub;
        // On success `a` has moved on to the value to assign, and `name` and `sub` describe the
        // innermost element for the report below.
        NODE **lhs = element_for_set(arr, &name, &a, args->a_count, &sub);
        if (lhs == nullptr)
            return 0;
        unref(*lhs);
        *lhs = dupnode(a->a_node);
        fprintf(out_fp, "%s[\"%s\"] = ", name, sub.c_str());
        valinfo(*lhs, fprintf, out_fp);
        break;
    }
    default:
        break;
    }
    return 0;
}

int do_print_f(CMDARG *args, int)
{
    // Each entry is a reference held by this function, so every return after the first one is
    // added has to go through release().
    std::vector<NODE *> values;
    auto release = [&values] {
        for (NODE *v : values)
            unref(v);
    };
    for (CMDARG *a = args; a != nullptr; a = a->next) {
        NODE *v = nullptr;
        switch (a->type) {
        case ARG_VALUE:
            v = dupnode(a->a_node);
            break;
        case ARG_NAME: {
            NODE *r = find_symbol(a->a_string, nullptr);
            if (r == nullptr) {
                release();
                return 0;
            }
            if (r->type == Node_var_new) {
                v = dupnode(Nnull_string);
            } else if (r->type == Node_var) {
                v = dupnode(r->var_value);
            } else {
                d_error(_("`%s' is not a scalar variable"), a->a_string);
                release();
                return 0;
            }
            break;
        }
        case ARG_FIELD:
            v = dupnode(*get_field(field_number(a->a_node), nullptr));
            break;
        case ARG_ELEMENT: {
            NODE *arr = find_array(a->a_string);
            v = arr != nullptr ? element_value(arr, a->a_string, a->next, a->a_count) : nullptr;
            if (v == nullptr) {
                release();
                return 0;
            }
            a = skip_subscripts(a);
            break;
        }
        default:
            // Leaves the switch and goes to the next argument, so an unhandled type adds no value.
            continue;
        }
        values.push_back(v);
    }
    if (values.empty())
        return 0;
    // The first value is the format. It stays in the vector because format_tree is given the whole
    // list, format included.
    NODE *fmt = force_string(values[0]);
    // A failed format may change exit_val. Restoring it afterwards keeps a debugger command from
    // altering the exit status of the program being debugged.
    const int saved_exit_val = exit_val;
    NODE *r = nullptr;
    try {
        FatalGuard guard;
        r = format_tree(fmt->stptr, fmt->stlen, values.data(), static_cast<long>(values.size()));
    } catch (const FatalError &) {
        // A fatal error while formatting ends just this command; the values are still released
        // below.
        r = nullptr;
    }
    exit_val = saved_exit_val;
    if (r != nullptr) {
        fwrite(r->stptr, 1, r->stlen, out_fp);
        unref(r);
    }
    release();
    return 0;
}

// ---------------------------------------------------------------------------
// info.

namespace {

void print_commands(COMMANDS_ITEM *commands)
{
    // The list is circular, so a head that points to itself has no commands and the heading is
    // left out.
    if (commands->next == commands)
        return;
    gprintf(out_fp, "%s", _("\tcommands:\n"));
    for (COMMANDS_ITEM *c = commands->next; c != commands; c = c->next) {
        gprintf(out_fp, "\t%s\n", c->cmd);
        if (c->type == D_eval && c->args != nullptr) {
            std::string text = c->args->a_string;
            const size_t open = text.find('{');
            const size_t close = text.rfind('}');
            // An eval command is stored with its code inside braces. The text between the first
            // opening and the last closing brace is shown, so inner braces survive: "f() { if (x)
            // { y } }" prints " if (x) { y } ".
            if (open != std::string::npos && close != std::string::npos && close > open)
                gprintf(out_fp, "%s", text.substr(open + 1, close - open - 1).c_str());
        }
    }
}

void info_break()
{
    gprintf(out_fp, "%s", _("Number  Disp  Enabled  Location\n\n"));
    for (BREAKPOINT *b = breakpoints.prev; b != &breakpoints; b = b->prev) {
        // Disabling is tested first, so a breakpoint with both flags is shown as "dis".
        const char *disp = (b->flags & BP_DISABLE_AFTER_HIT) != 0  ? "dis"
                           : (b->flags & BP_DELETE_AFTER_HIT) != 0 ? "del"
                                                                     : "keep";
        gprintf(out_fp, "%-6d  %-4.4s  %-7.7s  file %s, line #%d\n", b->number, disp,
                (b->flags & BP_ENABLED) != 0 ? "yes" : "no", b->src, b->bpi->source_line);
        if (b->hit_count > 0)
            gprintf(out_fp, _("\tno of hits = %ld\n"), b->hit_count);
        if ((b->flags & BP_IGNORING) != 0)
            gprintf(out_fp, _("\tignore next %ld hit(s)\n"), b->ignore_count);
        if (b->cndn.code != nullptr)
            gprintf(out_fp, _("\tstop condition: %s\n"), b->cndn.expr);
        print_commands(&b->commands);
    }
}

// Serves both the display and the watch list, which share the item layout. An element is shown
// with all its subscripts, a field by the number in its symbol node, and anything else by name.
void info_items(ITEM *list, const char *header)
{
    gprintf(out_fp, "%s", header);
    for (ITEM *d = list->prev; d != list; d = d->prev) {
        if ((d->flags & ITEM_ELEMENT) != 0) {
            gprintf(out_fp, "%d:\t%s", d->number, d->sname);
            for (int i = 0; i < d->num_subs; i++)
                gprintf(out_fp, "[\"%s\"]", subscript_text(d->subs[i]).c_str());
            gprintf(out_fp, "\n");
        } else if ((d->flags & ITEM_FIELD) != 0) {
            gprintf(out_fp, "%d:\t$%ld\n", d->number, field_number(d->symbol));
        } else {
            gprintf(out_fp, "%d:\t%s\n", d->number, d->sname);
        }
        if (d->cndn.code != nullptr)
            gprintf(out_fp, _("\tstop condition: %s\n"), d->cndn.expr);
        print_commands(&d->commands);
    }
}

void info_args_or_locals(bool args)
{
    if (!need_running())
        return;
    NODE *f = find_frame(cur_frame);
    NODE *func = f->frame_func;
    if (func == nullptr) {
        fprintf(out_fp, "%s", _("None in main().\n"));
        return;
    }
    // Locals are declared as extra parameters, so the call decides where arguments end. For f(a,
    // b, tmp) called with two values, a and b are arguments and tmp is a local. The minimum keeps
    // the index within the declared parameters.
    const long nargs = std::min(func->param_cnt, arg_count(f->call_pc));
    const long from = args ? 0 : nargs;
    const long to = args ? nargs : func->param_cnt;
    if (from >= to) {
        fprintf(out_fp, "%s", args ? _("No arguments.\n") : _("No locals.\n"));
        return;
    }
    for (long i = from; i < to; i++) {
        NODE *r = f->stack[i];
        if (r->type == Node_array_ref)
            r = r->ref_target;
        fprintf(out_fp, "%s = ", func->params[i].vname);
        print_symbol(r, true);
    }
}

} // namespace

int do_info(CMDARG *args, int)
{
    switch (args->a_int) {
    case A_ARGS:
        info_args_or_locals(true);
        break;
    case A_LOCALS:
        info_args_or_locals(false);
        break;
    case A_BREAK:
        info_break();
        break;
    case A_DISPLAY:
        info_items(&display_list, _("Auto-display variables:\n\n"));
        break;
    case A_WATCH:
        info_items(&watch_list, _("Watch variables:\n\n"));
        break;
    case A_FRAME:
        if (!need_running())
            break;
        fprintf(out_fp, "%s", _("Current frame: "));
        print_numbered_frame(cur_frame);
        // Higher numbers are outer frames, so the caller is cur_frame + 1 and the frame it called
        // is cur_frame - 1. The outermost and innermost frames lack one of the two.
        if (cur_frame < fcall_count) {
            fprintf(out_fp, "%s", _("Called by frame: "));
            print_numbered_frame(cur_frame + 1);
        }
        if (cur_frame > 0) {
            fprintf(out_fp, "%s", _("Caller of frame: "));
            print_numbered_frame(cur_frame - 1);
        }
        break;
    case A_FUNCTIONS: {
        gprintf(out_fp, "%s", _("All defined functions:\n\n"));
        NODE **table = function_list(true);
        // The true flag makes print_function add the file, line and newline that separate the
        // entries.
        pf_data pd{ gprintf, out_fp, true };
        (void) foreach_func(table, print_function, &pd);
        free(table);
        break;
    }
    case A_SOURCE:
        fprintf(out_fp, _("Current source file: %s\n"), cur_srcfile->src);
        fprintf(out_fp, _("Number of lines: %d\n"), source_lines(cur_srcfile));
        break;
    case A_SOURCES:
        for (SRCFILE *s = main_srcfiles->next; s != main_srcfiles; s = s->next) {
            // Program text that is not a file has nothing to open or index, so its stored line
            // count is used directly.
            const bool file = s->stype == SOURCE_FILE || s->stype == SOURCE_INCLUDE;
            fprintf(out_fp, _("Source file (lines): %s (%d)\n"), file ? s->src : "cmd. line",
                    file ? source_lines(s) : s->srclines);
        }
        break;
    case A_VARIABLES: {
        gprintf(out_fp, "%s", _("All defined variables:\n\n"));
        // Has to come before the listing, so that built-in variables are shown with their present
        // values.
        update_global_values();
        NODE **table = variable_list();
        print_vars(table, gprintf, out_fp);
        free(table);
        break;
    }
    default:
        break;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The instruction dump and trace.

int do_dump_instructions(CMDARG *args, int)
{
    FILE *fp = out_fp;
    // Output to the debugger goes through the pager; a dump to a named file switches to plain
    // fprintf.
    print_func_t printer = gprintf;
    if (args != nullptr) {
        fp = fopen(args->a_string, "w");
        if (fp == nullptr) {
            d_error(_("could not open `%s' for writing (%s)"), args->a_string, strerror(errno));
            return 0;
        }
        printer = fprintf;
    }
    // The main program's code comes first, then each function's, all through the same printer
    // settings.
    pf_data pd{ printer, fp, true };
    (void) print_code(code_block, &pd);
    NODE **table = function_list(true);
    (void) foreach_func(table, print_code, &pd);
    free(table);
    // Only a file opened here is closed; out_fp is shared by every other command.
    if (fp != out_fp)
        fclose(fp);
    return 0;
}

int do_trace_instruction(CMDARG *args, int)
{
    // Nothing but the "on" keyword enables tracing. Any other argument, or none at all, turns it
    // off.
    do_trace = args != nullptr && args->type == ARG_KEYWORD && args->a_int == A_TRACE_ON;
    return 0;
}
