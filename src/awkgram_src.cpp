// awkgram_src.cpp: program sources.
//
// Every piece of program text and every extension library the program names
// is an entry of the current parse context's circular source list.  This
// file adds entries (searching for files and refusing the combinations that
// make no sense), fills the lexer's buffer from the entry being read,
// suspends an including file while its @include is read, and moves the lexer
// from one source to the next.
#include "awkgram.h"

#include <vector>

#include <fcntl.h>
#include <unistd.h>

SRCFILE *sourcefile = nullptr;

namespace {

constexpr size_t MIN_SOURCE_BUFFER = 128;

using read_func_t = ssize_t (*)(int, void *, size_t);
using close_func_t = int (*)(int);
read_func_t readfunc = nullptr;
close_func_t closefunc = nullptr;

bool use_one_line_reader() { return getenv("AWKREADFUNC") != nullptr; }

bool warned_empty_cmdline = false;
bool warned_empty_file = false;

const char *reason_text(int errcode)
{
    return errcode != 0 ? strerror(errcode) : _("reason unknown");
}

bool is_file_kind(int stype)
{
    return stype == SOURCE_FILE || stype == SOURCE_INCLUDE || stype == SOURCE_EXTLIB;
}

// The entry of kind 3, 4 or 5 that is the same file as `path`, starting the
// search after `from`; NULL when there is none.
SRCFILE *same_file_after(SRCFILE *from, const char *path)
{
    for (SRCFILE *s = from->next; s != srcfiles; s = s->next) {
        if (is_file_kind(s->stype) && files_are_same(path, s))
            return s;
    }
    return nullptr;
}

// Points the lexer at the buffer starting at `begin`, reading from `next`,
// with `len_from_next` bytes of data there.  The buffer has one spare byte
// after the data, which holds a NUL so that a look at the end of the data
// never meets stale bytes.
void set_lexer_buffer(char *begin, char *next, size_t len_from_next)
{
    lexptr_begin = begin;
    lexptr = next;
    lexend = next + len_from_next;
    *lexend = '\0';
}

// ---- command-line text ---------------------------------------------------------
char *start_cmdline(SRCFILE *s)
{
    s->bufsize = strlen(s->src);
    set_lexer_buffer(s->src, s->src, s->bufsize);
    lexeme = lexptr;
    sourceline = 1;
    if (s->bufsize == 0) {
        if (do_lint() && !warned_empty_cmdline) {
            warned_empty_cmdline = true;
            lintfunc(_("empty program text on command line"));
        }
        lexeof = true;
    }
    return s->src;
}

// The text is used up.  A text without a final newline gets a copy of its
// last line with one appended, so every command-line text ends in a newline;
// the copy starts at the line of the token being read, which keeps its
// distance from the read position.
char *continue_cmdline(SRCFILE *s)
{
    if (s->buf != nullptr || (s->bufsize > 0 && s->src[s->bufsize - 1] == '\n')) {
        lexeof = true;
        return s->src;
    }
    if (lexeme == nullptr || lexeme < lexptr_begin || lexeme > lexptr)
        lexeme = lexptr;
    char *from = lexeme;
    while (from > lexptr_begin && from[-1] != '\n')
        from--;
    size_t len = static_cast<size_t>(lexptr - from);
    ptrdiff_t token_offset = lexeme - from;

    s->buf = static_cast<char *>(emalloc(len + 2, "get_src_buf", "buf"));
    memcpy(s->buf, from, len);
    s->buf[len] = '\n';
    set_lexer_buffer(s->buf, s->buf + len, 1);
    lexeme = s->buf + token_offset;
    thisline = s->buf;
    return s->buf;
}

// ---- files, standard input, includes ---------------------------------------------
char *end_of_source(SRCFILE *s)
{
    lexeof = true;
    return s->src;
}

char *read_more(SRCFILE *s, bool first_read)
{
    size_t room = s->bufsize - static_cast<size_t>(lexptr - s->buf);
    ssize_t n = readfunc(s->fd, lexptr, room);
    if (n < 0) {
        error(_("can't read sourcefile `%s' (%s)"), source, strerror(errno));
        errcount++;
        return end_of_source(s);
    }
    if (n == 0) {
        if (first_read && do_lint() && !warned_empty_file) {
            warned_empty_file = true;
            sourceline = 0;
            lintfunc(_("source file `%s' is empty"), source);
        }
        return end_of_source(s);
    }
    lexend = lexptr + n;
    *lexend = '\0';
    return s->buf;
}

char *start_file(SRCFILE *s)
{
    source = s->src;
    if (source == nullptr)
        return nullptr;
    int fd = srcopen(s);
    if (fd < 0) {
        error(_("can't open source file `%s' for reading (%s)"), source, strerror(errno));
        errcount++;
        return end_of_source(s);
    }
    s->fd = fd;
    struct stat st;
    s->bufsize = optimal_bufsize(fd, &st);
    if (s->bufsize < MIN_SOURCE_BUFFER)
        s->bufsize = MIN_SOURCE_BUFFER;
    s->buf = static_cast<char *>(emalloc(s->bufsize + 1, "get_src_buf", "buf"));
    set_lexer_buffer(s->buf, s->buf, 0);
    lexeme = lexptr;
    sourceline = 1;
    return read_more(s, true);
}

// Keeps the current line (from the start of the token's line up to the read
// position) at the start of the buffer, doubling the buffer when that line
// fills more than half of it, and reads after it.
char *continue_file(SRCFILE *s)
{
    // A token start outside the data read so far (none yet) is taken to be
    // the read position.
    if (lexeme == nullptr || lexeme < s->buf || lexeme > lexptr)
        lexeme = lexptr;
    char *from = lexeme;
    while (from > s->buf && from[-1] != '\n')
        from--;
    size_t keep = static_cast<size_t>(lexptr - from);
    auto token_offset = static_cast<size_t>(lexeme - from);
    // The kept line moves, and the buffer itself may move: a remembered line
    // start would point at stale bytes.
    thisline = nullptr;

    if (keep > s->bufsize / 2) {
        size_t from_offset = static_cast<size_t>(from - s->buf);
        s->bufsize *= 2;
        s->buf = static_cast<char *>(erealloc(s->buf, s->bufsize + 1, "get_src_buf", "buf"));
        from = s->buf + from_offset;
    }
    if (keep > 0)
        memmove(s->buf, from, keep);
    set_lexer_buffer(s->buf, s->buf + keep, 0);
    lexeme = s->buf + token_offset;
    return read_more(s, false);
}

// ---- the line-at-a-time reader -----------------------------------------------------
// One stream per open source descriptor: an included file is read while the
// file that included it is still open.
struct OneLineStream {
    int fd;
    FILE *fp;
};
std::vector<OneLineStream> one_line_streams;
constexpr size_t ONE_LINE_MAX = 1023;

OneLineStream *find_one_line_stream(int fd)
{
    for (OneLineStream &st : one_line_streams) {
        if (st.fd == fd)
            return &st;
    }
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------

SRCFILE *do_add_srcfile(int stype, const char *src, char *path, SRCFILE *before)
{
    auto *s = static_cast<SRCFILE *>(ezalloc(sizeof(SRCFILE), "do_add_srcfile", "s"));
    s->stype = stype;
    s->src = estrdup(src, strlen(src));
    s->fullpath = path;
    s->fd = -1;
    s->next = before;
    s->prev = before->prev;
    before->prev->next = s;
    before->prev = s;
    return s;
}

SRCFILE *add_srcfile(int stype, const char *src, SRCFILE *before, bool *already, int *errcode)
{
    if (already != nullptr)
        *already = false;
    if (errcode != nullptr)
        *errcode = 0;
    if (stype == SOURCE_CMDLINE || stype == SOURCE_STDIN)
        return do_add_srcfile(stype, src, nullptr, before);

    struct stat sbuf;
    int search_error = 0;
    char *path = find_source(src, &sbuf, &search_error, stype == SOURCE_EXTLIB);
    if (path == nullptr) {
        if (errcode != nullptr) {
            *errcode = search_error;
            return nullptr;
        }
        if (stype == SOURCE_EXTLIB)
            r_fatal(_("can't open shared library `%s' for reading (%s)"), src,
                    reason_text(search_error));
        r_fatal(_("can't open source file `%s' for reading (%s)"), src, reason_text(search_error));
    }

    for (SRCFILE *s = same_file_after(srcfiles, path); s != nullptr; s = same_file_after(s, path)) {
        if (stype == SOURCE_INCLUDE || stype == SOURCE_EXTLIB) {
            if (stype == SOURCE_INCLUDE && s->stype == SOURCE_FILE)
                r_fatal(_("can't include `%s' and use it as a program file"), src);
            if (do_lint()) {
                int line = sourceline;
                if (line > 1 && lasttok == TK_NEWLINE)
                    line--;
                lintwarn_ln(line,
                            stype == SOURCE_INCLUDE ? _("already included source file `%s'")
                                                    : _("already loaded shared library `%s'"),
                            src);
            }
            free(path);
            if (already != nullptr)
                *already = true;
            return nullptr;
        }
        if (s->stype == SOURCE_INCLUDE)
            r_fatal(_("can't include `%s' and use it as a program file"), src);
        // A program file named twice is read twice.
        break;
    }

    SRCFILE *s = do_add_srcfile(stype, src, path, before);
    s->stat_buf = sbuf;
    s->mtime = sbuf.st_mtime;
    return s;
}

char *get_src_buf()
{
    if (readfunc == nullptr)
        readfunc = use_one_line_reader() ? read_one_line : read;
    if (sourcefile == nullptr || sourcefile == srcfiles)
        return nullptr;

    SRCFILE *s = sourcefile;
    if (s->stype == SOURCE_CMDLINE)
        return lexptr == nullptr ? start_cmdline(s) : continue_cmdline(s);
    return lexptr == nullptr ? start_file(s) : continue_file(s);
}

int include_source(INSTRUCTION *file)
{
    const char *name = token_text(file);
    if (*name == '\0') {
        if (do_lint())
            lintwarn_ln(file->source_line, _("empty filename after @include"));
        return 0;
    }

    bool already = false;
    int errcode = 0;
    SRCFILE *s = add_srcfile(SOURCE_INCLUDE, name, sourcefile, &already, &errcode);
    if (s == nullptr) {
        if (already)
            return 0;
        error_ln(file->source_line, _("can't open source file `%s' for reading (%s)"), name,
                 reason_text(errcode));
        return -1;
    }

    // The including file resumes where it stopped when the include ends.
    sourcefile->srclines = sourceline;
    sourcefile->lexptr = lexptr;
    sourcefile->lexend = lexend;
    sourcefile->lexptr_begin = lexptr_begin;
    sourcefile->lexeme = lexeme;
    sourcefile->lasttok = lasttok;

    sourcefile = s;
    lexptr = nullptr;
    thisline = nullptr;
    sourceline = 0;
    source = nullptr;
    lasttok = 0;
    lexeof = false;
    reset_eof_warning();
    return 0;
}

int load_library(INSTRUCTION *file)
{
    const char *name = token_text(file);
    if (*name == '\0') {
        if (do_lint())
            lintwarn_ln(file->source_line, _("empty filename after @load"));
        return 0;
    }

    bool already = false;
    int errcode = 0;
    SRCFILE *s = add_srcfile(SOURCE_EXTLIB, name, sourcefile, &already, &errcode);
    if (s == nullptr) {
        if (already)
            return 0;
        error_ln(file->source_line, _("can't open shared library `%s' for reading (%s)"), name,
                 reason_text(errcode));
        return -1;
    }
    load_ext(s->fullpath);
    return 0;
}

void next_sourcefile()
{
    if (closefunc == nullptr)
        closefunc = use_one_line_reader() ? one_line_close : close;

    lexeof = false;
    reset_eof_warning();
    SRCFILE *s = sourcefile;
    s->srclines = sourceline;
    if (s->fd >= 0 && s->fd != fileno(stdin))
        closefunc(s->fd);
    s->fd = -1;
    free(s->buf);
    s->buf = nullptr;
    s->lexptr_begin = nullptr;
    // It may point into the buffer just freed.
    thisline = nullptr;

    do
        sourcefile = sourcefile->next;
    while (sourcefile != srcfiles && sourcefile->stype == SOURCE_EXTLIB);

    if (sourcefile == srcfiles) {
        // Nothing is left; nothing may point into the freed buffer.
        lexptr = lexend = lexptr_begin = lexeme = thisline = nullptr;
        return;
    }

    SRCFILE *n = sourcefile;
    if (n->lexptr_begin != nullptr) {
        lexptr = n->lexptr;
        lexend = n->lexend;
        lasttok = n->lasttok;
        lexptr_begin = n->lexptr_begin;
        lexeme = n->lexeme;
        sourceline = n->srclines;
        // Command-line text has no source name: its `src` is the text.
        source = n->stype == SOURCE_CMDLINE ? nullptr : n->src;
    } else {
        lexptr = nullptr;
        sourceline = 0;
        source = nullptr;
        lasttok = 0;
    }
}

ssize_t read_one_line(int fd, void *buf, size_t size)
{
    OneLineStream *st = find_one_line_stream(fd);
    if (st == nullptr) {
        FILE *fp = fdopen(fd, "r");
        if (fp == nullptr) {
            fprintf(stderr, "ugh. fdopen: %s\n", strerror(errno));
            final_exit(1);
        }
        one_line_streams.push_back({ fd, fp });
        st = &one_line_streams.back();
    }
    size_t limit = size < ONE_LINE_MAX ? size : ONE_LINE_MAX;
    auto *out = static_cast<char *>(buf);
    size_t n = 0;
    int c;
    while (n < limit && (c = getc(st->fp)) != EOF) {
        out[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    return static_cast<ssize_t>(n);
}

int one_line_close(int fd)
{
    OneLineStream *st = find_one_line_stream(fd);
    if (st == nullptr)
        r_fatal(_("debugging read/close screwed up!"));
    int ret = fclose(st->fp);
    one_line_streams.erase(one_line_streams.begin() + (st - one_line_streams.data()));
    return ret;
}
