// io: input.
//
// - The search for program files along AWKPATH and for extension libraries
//   along AWKLIBPATH, and opening a program source for the lexer.
// - Input buffers (IOBUF) and record scanning: one growable buffer per
//   input, cut into records in place by the scanner RS chooses (one
//   character, paragraph mode or a regular expression), with RT and read
//   time-outs.
// - The main input the record loop walks: ARGV's files and assignments or
//   standard input, the NR and FNR counters, and opening names (devopen).
//
// Leans on: the fields (set_record), the built-in variables (vars), the
// regular-expression front end (a regexp RS) and the operating-system layer.
#include "awk.h"
#include "dfa.h"

#include <algorithm>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

const char *const defpath = ".:/usr/local/share/awk";
const char *const deflibpath = "/usr/local/lib/vorn";
constexpr char envsep = ':';
constexpr const char *awk_suffix = ".awk";
constexpr const char *extlib_suffix = ".so";

// A program file is also looked for in the current directory first; a
// library only where the path says.
SEARCH_PATH pi_awkpath = { "AWKPATH", &defpath, true, nullptr, 0 };
SEARCH_PATH pi_awklibpath = { "AWKLIBPATH", &deflibpath, false, nullptr, 0 };

// The list starts with room for five entries and its terminator, and grows
// by five slots whenever the terminator's slot would be taken.
constexpr size_t initial_slots = 6;
constexpr size_t slot_increment = 5;

void append_entry(SEARCH_PATH *pi, size_t *count, size_t *slots, const char *dir, size_t len)
{
    bool has_slash = isdirpunct(static_cast<unsigned char>(dir[len - 1]));
    size_t entry_len = has_slash ? len : len + 1;
    auto *entry = static_cast<char *>(emalloc(entry_len + 1, "init_awkpath", "p"));
    memcpy(entry, dir, len);
    entry[entry_len - 1] = '/';
    entry[entry_len] = '\0';

    if (*count + 1 == *slots) {
        size_t new_slots = *slots + slot_increment;
        pi->awkpath = static_cast<char **>(erealloc(pi->awkpath, new_slots * sizeof(char *),
                                                    "init_awkpath", "pi->awkpath"));
        std::fill(pi->awkpath + *slots, pi->awkpath + new_slots, nullptr);
        *slots = new_slots;
    }
    pi->awkpath[(*count)++] = entry;
    pi->max_len = std::max(pi->max_len, static_cast<int>(entry_len));
}

// `dir` (ending in '/') followed by `name`, into `buf`.  The entry for the
// current directory gives the bare name.
void make_candidate(char *buf, const char *dir, const char *name)
{
    if (strcmp(dir, "./") == 0 || strcmp(dir, ".") == 0) {
        strcpy(buf, name);
        return;
    }
    strcpy(buf, dir);
    strcat(buf, name);
}

// `name` with `suffix` appended, searched for along `pi`.
char *find_with_suffix(const char *name, const char *suffix, const char *object,
                       struct stat *stb, int *errcode, SEARCH_PATH *pi)
{
    size_t len = strlen(name) + strlen(suffix) + 1;
    auto *file = static_cast<char *>(emalloc(len, "find_source", object));
    snprintf(file, len, "%s%s", name, suffix);
    char *path = do_find_source(file, stb, errcode, pi);
    free(file);
    return path;
}

bool ends_with(const char *name, const char *suffix)
{
    size_t len = strlen(name);
    size_t suffix_len = strlen(suffix);
    return len >= suffix_len && strcmp(name + len - suffix_len, suffix) == 0;
}

} // namespace

void init_awkpath(SEARCH_PATH *pi)
{
    pi->max_len = 0;
    const char *path = getenv(pi->envname);
    if (path == nullptr || *path == '\0')
        path = *pi->default_path;

    size_t slots = initial_slots;
    pi->awkpath = static_cast<char **>(ezalloc(slots * sizeof(char *), "init_awkpath", "pi->awkpath"));
    size_t count = 0;
    // Empty stretches ("::", a leading or trailing ':') add nothing.
    for (const char *p = path; *p != '\0';) {
        const char *sep = strchr(p, envsep);
        size_t len = sep != nullptr ? static_cast<size_t>(sep - p) : strlen(p);
        if (len > 0)
            append_entry(pi, &count, &slots, p, len);
        p += len;
        if (*p == envsep)
            p++;
    }
    pi->awkpath[count] = nullptr;
}

char *get_cwd()
{
    size_t bsize = 100;
    auto *buf = static_cast<char *>(emalloc(bsize, "get_cwd", "buf"));
    while (getcwd(buf, bsize) == nullptr) {
        if (errno != ERANGE) {
            int saved = errno;
            free(buf);
            errno = saved;
            return nullptr;
        }
        bsize *= 2;
        buf = static_cast<char *>(erealloc(buf, bsize, "get_cwd", "buf"));
    }
    return buf;
}

char *do_find_source(const char *name, struct stat *stb, int *errcode, SEARCH_PATH *pi)
{
    // A name with a directory in it is taken as it stands.
    if (ispath(name)) {
        if (stat(name, stb) == 0)
            return estrdup(name, strlen(name));
        *errcode = errno;
        return nullptr;
    }

    if (pi->try_cwd && stat(name, stb) == 0) {
        char *cwd = get_cwd();
        if (cwd == nullptr) {
            *errcode = errno;
            return nullptr;
        }
        size_t len = strlen(cwd) + 1 + strlen(name) + 1;
        auto *path = static_cast<char *>(emalloc(len, "do_find_source", "path"));
        snprintf(path, len, "%s/%s", cwd, name);
        free(cwd);
        return path;
    }

    if (pi->awkpath == nullptr)
        init_awkpath(pi);

    // An empty list tries nothing; without this the error would be
    // whatever errno an unrelated call left behind.
    errno = ENOENT;
    size_t len = static_cast<size_t>(pi->max_len) + strlen(name) + 1;
    auto *path = static_cast<char *>(emalloc(len, "do_find_source", "path"));
    for (char **dir = pi->awkpath; *dir != nullptr; dir++) {
        make_candidate(path, *dir, name);
        if (stat(path, stb) == 0)
            return path;
    }
    int saved = errno;
    free(path);
    errno = saved;
    *errcode = saved;
    return nullptr;
}

char *find_source(const char *name, struct stat *stb, int *errcode, bool is_extlib)
{
    *errcode = 0;
    if (name == nullptr || *name == '\0')
        return nullptr;

    SEARCH_PATH *pi = is_extlib ? &pi_awklibpath : &pi_awkpath;
    char *path = do_find_source(name, stb, errcode, pi);
    if (path != nullptr)
        return path;

    // The error of the name as given is the one worth reporting.
    int first_errno = errno;
    if (is_extlib) {
        if (ends_with(name, extlib_suffix))
            return nullptr;
        path = find_with_suffix(name, extlib_suffix, "file_ext", stb, errcode, pi);
    } else if (!do_traditional()) {
        path = find_with_suffix(name, awk_suffix, "file_awk", stb, errcode, pi);
    }
    if (path == nullptr)
        errno = first_errno;
    return path;
}

int srcopen(SRCFILE *s)
{
    switch (s->stype) {
    case SOURCE_STDIN:
        return fileno(stdin);
    case SOURCE_FILE:
    case SOURCE_INCLUDE:
        return devopen(s->fullpath, "r");
    default:
        return -1;
    }
}

// ===========================================================================
// Input buffers and record scanning.

IOBUF *curfile = nullptr;
long NR = 0;
long FNR = 0;
bool RS_is_null = false;

namespace {

// What a scanner reports for one record.
struct RECORD_SPAN {
    char *start;                 // the record's first byte
    size_t len;                  // the record's length
    char *rt_start;              // the terminator; NULL when there is none
    size_t rt_len;               // the terminator's length
};

enum SCAN_RESULT {
    SCAN_FOUND,                  // record and terminator complete
    SCAN_NEED_MORE,              // no terminator in the data
    SCAN_TERM_AT_END,            // the terminator touches the end of the data
    SCAN_TERM_NEAR_END,          // a longer regexp terminator is possible
};

// Kept across the refills of one record.
enum SCAN_STATE {
    SCAN_START,
    SCAN_NEW_RECORD,             // paragraph mode: still skipping leading newlines
    SCAN_IN_DATA,                // inside a record: resume at off + scanoff
    SCAN_IN_TERM,                // paragraph mode: inside the newlines ending a record
};

using Scanner = SCAN_RESULT (*)(IOBUF *iop, RECORD_SPAN *span, SCAN_STATE *state);

SCAN_RESULT rs1scan(IOBUF *iop, RECORD_SPAN *span, SCAN_STATE *state);
SCAN_RESULT rsnullscan(IOBUF *iop, RECORD_SPAN *span, SCAN_STATE *state);
SCAN_RESULT rsrescan(IOBUF *iop, RECORD_SPAN *span, SCAN_STATE *state);

// The default RS of one newline needs no hook call.
Scanner matchrec = rs1scan;
NODE *RS = nullptr;              // the RS in use, kept alive by save_rs
NODE *save_rs = nullptr;         // the RS value last installed
Regexp *RS_re_yes_case = nullptr;
Regexp *RS_re_no_case = nullptr;
Regexp *RS_regexp = nullptr;
Scanner rt_scanner = nullptr;    // the scanner that made RT for the previous record

long read_default_timeout = 0;   // milliseconds, from VORN_READ_TIMEOUT
bool read_can_timeout = false;   // without it no time-out is ever looked up
long read_timeout = 0;           // milliseconds, for the read in progress

constexpr ssize_t largest_read = SSIZE_MAX;

char rs_char()
{
    return RS != nullptr && RS->stlen > 0 ? RS->stptr[0] : '\n';
}

bool at_eof(const IOBUF *iop)
{
    return (iop->flag & IOP_AT_EOF) != 0;
}

bool has_unconsumed_data(const IOBUF *iop)
{
    return iop->dataend != nullptr && iop->off < iop->dataend;
}

// Closes a descriptor; a standard one is put on the null device instead, so
// that later opens never reuse descriptors 0 to 2.  -1 on failure.
int close_descriptor(int fd)
{
    if (fd == fileno(stdin) || fd == fileno(stdout) || fd == fileno(stderr))
        return remap_std_file(fd);
    return close(fd);
}

// Changed by every read into an input buffer, which may move its data.
uint64_t input_generation = 0;

// The first read of an input, into the empty buffer.
bool read_first_block(IOBUF *iop, int *errcode)
{
    input_generation++;
    iop->count = iop->read_func(iop->fd, iop->buf, iop->readsize);
    if (iop->count <= 0) {
        if (iop->count < 0)
            *errcode = errno;
        iop->flag |= IOP_AT_EOF;
        return false;
    }
    iop->off = iop->buf;
    iop->dataend = iop->buf + iop->count;
    return true;
}

// Moves the unconsumed data to the start of the buffer, where the record
// being scanned continues after the refill.
void move_data_to_start(IOBUF *iop)
{
    const size_t datalen = static_cast<size_t>(iop->dataend - iop->off);
    if (iop->off != iop->buf)
        memmove(iop->buf, iop->off, datalen);
    iop->off = iop->buf;
    iop->dataend = iop->buf + datalen;
}

// How much the next refill reads: whole multiples of readsize that fit,
// one byte always kept free for the scanners' sentinel.
size_t refill_amount(IOBUF *iop)
{
    size_t room = static_cast<size_t>(iop->end - iop->dataend) - 1;
    size_t amount = std::min(iop->readsize, room);
    if (amount < iop->readsize) {
        grow_iop_buffer(iop);
        room = static_cast<size_t>(iop->end - iop->dataend) - 1;
        amount = std::min(iop->readsize, room);
    }
    while (amount + iop->readsize < room)
        amount += iop->readsize;
    return std::min(amount, static_cast<size_t>(largest_read));
}

// Reads more data after the unconsumed part; false at end of input, where
// a read error is kept to be reported by the next read.
bool refill(IOBUF *iop, RECORD_SPAN *span)
{
    input_generation++;
    move_data_to_start(iop);
    const size_t amount = refill_amount(iop);     // may move the buffer
    span->start = iop->off;
    if (span->rt_start != nullptr)
        span->rt_start = iop->off + span->len;
    iop->count = iop->read_func(iop->fd, iop->dataend, amount);
    if (iop->count <= 0) {
        if (iop->count < 0)
            iop->read_error = errno;
        iop->flag |= IOP_AT_EOF;
        return false;
    }
    iop->dataend += iop->count;
    return true;
}

// A cell RT may be changed in place: nobody else holds it and it is a
// plain string.
bool rt_reusable(const NODE *rt)
{
    return rt->refcnt == 1 && (rt->flags & ~WSTRCUR) == (MALLOC | STRING | STRCUR);
}

bool all_newlines(const NODE *n)
{
    for (size_t i = 0; i < n->stlen; i++) {
        if (n->stptr[i] != '\n')
            return false;
    }
    return true;
}

// RT becomes the terminator of the record just scanned.  A one-character or
// paragraph terminator usually equals the previous one, whose cell is kept.
void set_RT(const RECORD_SPAN &span)
{
    if (do_traditional())
        return;
    NODE *rt = RT_node->var_value;
    if (span.rt_len == 0) {
        rt_scanner = nullptr;
        if (rt == Nnull_string)
            return;
        unref(rt);
        RT_node->var_value = dupnode(Nnull_string);
        return;
    }
    if (rt_scanner == matchrec && rt_reusable(rt)) {
        // In a multibyte locale the terminator may be a longer character.
        if (matchrec == rs1scan && span.rt_len == 1 && rt->stlen == 1 && rt->stptr[0] == span.rt_start[0])
            return;
        if (matchrec == rsnullscan && rt->stlen >= span.rt_len && all_newlines(rt)) {
            rt->stlen = span.rt_len;
            rt->stptr[rt->stlen] = '\0';
            r_free_wstr(rt);
            return;
        }
    }
    unref(rt);
    RT_node->var_value = make_string(span.rt_start, span.rt_len);
    rt_scanner = matchrec;
}

// ---------------------------------------------------------------------------
// The scanners.

SCAN_RESULT rs1scan(IOBUF *iop, RECORD_SPAN *span, SCAN_STATE *state)
{
    *span = RECORD_SPAN{};
    const char rs = rs_char();
    *iop->dataend = rs;
    span->start = iop->off;
    char *bp = *state == SCAN_IN_DATA ? iop->off + iop->scanoff : iop->off;

    if (rs == '\n' || vorn_mb_cur_max == 1) {
        // The sentinel ends the search.
        bp = static_cast<char *>(memchr(bp, rs, static_cast<size_t>(iop->dataend - bp) + 1));
        if (bp < iop->dataend) {
            span->len = static_cast<size_t>(bp - iop->off);
            span->rt_start = bp;
            span->rt_len = 1;
            *state = SCAN_START;
            return SCAN_FOUND;
        }
        span->len = static_cast<size_t>(iop->dataend - iop->off);
        iop->scanoff = span->len;
        *state = SCAN_IN_DATA;
        return SCAN_NEED_MORE;
    }

    // Multibyte: only the first byte of a character can be the separator,
    // and the terminator is that whole character.
    mbstate_t mbs{};
    while (bp < iop->dataend) {
        const auto c = static_cast<unsigned char>(*bp);
        size_t clen = 1;
        if (btowc_cache[c] == WEOF) {
            clen = mbrlen(bp, static_cast<size_t>(iop->dataend - bp), &mbs);
            if (clen == static_cast<size_t>(-2))
                break;          // the character goes on in the next read
            if (clen == 0 || clen == static_cast<size_t>(-1)) {
                clen = 1;
                mbs = mbstate_t{};
            }
        }
        if (*bp == rs) {
            span->len = static_cast<size_t>(bp - iop->off);
            span->rt_start = bp;
            span->rt_len = clen;
            *state = SCAN_START;
            return SCAN_FOUND;
        }
        bp += clen;
    }
    span->len = static_cast<size_t>(iop->dataend - iop->off);
    iop->scanoff = static_cast<size_t>(bp - iop->off);
    *state = SCAN_IN_DATA;
    return SCAN_NEED_MORE;
}

// The run of newlines at bp ends the record whose terminator starts at
// span->rt_start.
SCAN_RESULT finish_paragraph_terminator(IOBUF *iop, RECORD_SPAN *span, char *bp)
{
    while (bp < iop->dataend && *bp == '\n')
        bp++;
    span->rt_len = static_cast<size_t>(bp - span->rt_start);
    iop->scanoff = static_cast<size_t>(bp - iop->off);
    return bp < iop->dataend ? SCAN_FOUND : SCAN_TERM_AT_END;
}

// Records are separated by runs of two or more newlines; leading newlines
// are dropped.
SCAN_RESULT rsnullscan(IOBUF *iop, RECORD_SPAN *span, SCAN_STATE *state)
{
    if (*state == SCAN_START || *state == SCAN_NEW_RECORD)
        *span = RECORD_SPAN{};
    span->start = iop->off;
    char *bp = *state == SCAN_START ? iop->off : iop->off + iop->scanoff;
    *iop->dataend = '\n';

    if (*state == SCAN_IN_TERM)
        return finish_paragraph_terminator(iop, span, bp);

    if (*state != SCAN_IN_DATA) {
        while (bp < iop->dataend && *bp == '\n')
            bp++;
        if (bp >= iop->dataend) {
            *state = SCAN_NEW_RECORD;
            iop->scanoff = static_cast<size_t>(bp - iop->off);
            return SCAN_NEED_MORE;
        }
        iop->off = bp;          // the leading newlines are consumed
        span->start = bp;
    }

    for (;;) {
        bp = static_cast<char *>(memchr(bp, '\n', static_cast<size_t>(iop->dataend - bp) + 1));
        if (bp + 1 >= iop->dataend) {
            // The newline is examined again after the refill.  Should the
            // input end right after it, it is the record's terminator.
            span->len = static_cast<size_t>(bp - iop->off);
            iop->scanoff = span->len;
            if (bp < iop->dataend) {
                span->rt_start = bp;
                span->rt_len = 1;
            } else {
                span->rt_start = nullptr;
                span->rt_len = 0;
            }
            *state = SCAN_IN_DATA;
            return SCAN_NEED_MORE;
        }
        if (bp[1] == '\n') {
            span->len = static_cast<size_t>(bp - iop->off);
            span->rt_start = bp;
            *state = SCAN_IN_TERM;
            return finish_paragraph_terminator(iop, span, bp);
        }
        bp++;
    }
}

// In a multibyte locale: the bytes at the end of [begin, end) that start a
// character the data cuts short, else 0.
size_t cut_character_bytes(const char *begin, const char *end)
{
    if (vorn_mb_cur_max <= 1)
        return 0;
    const size_t most = std::min(static_cast<size_t>(vorn_mb_cur_max) - 1, static_cast<size_t>(end - begin));
    for (size_t k = 1; k <= most; k++) {
        mbstate_t mbs{};
        if (mbrlen(end - k, k, &mbs) == static_cast<size_t>(-2))
            return k;
    }
    return 0;
}

// The records an RS pattern cuts must not depend on how much of the input
// is in the buffer.  So until the input ends, an answer that more data
// could change is not taken: an empty match is passed over only when no
// try of a match up to it ran into the end of the data, a terminator is
// final only when no try could have grown past the data, and a character
// cut short at the end of the data waits for its other bytes.  At the end
// of the input every answer is final.
SCAN_RESULT rsrescan(IOBUF *iop, RECORD_SPAN *span, SCAN_STATE *state)
{
    *span = RECORD_SPAN{};
    span->start = iop->off;
    char *bp = *state == SCAN_IN_DATA ? iop->off + iop->scanoff : iop->off;
    const bool final = at_eof(iop);
    char *const limit = final ? iop->dataend : iop->dataend - cut_character_bytes(bp, iop->dataend);
    const auto all_data = static_cast<size_t>(iop->dataend - iop->off);

    for (;;) {
        // `^` can match only where an input starts.  Every place is tried,
        // so that hit_end tells whether more data could change the answer.
        int flags = MATCH_NEED_START | MATCH_EVERY_START;
        if ((iop->flag & IOP_AT_START) == 0 || bp != iop->off)
            flags |= MATCH_NOT_BOL;
        const auto left = static_cast<size_t>(limit - bp);
        if (research(RS_regexp, bp, 0, left, flags) < 0) {
            span->len = all_data;
            return SCAN_NEED_MORE;
        }
        const size_t s = static_cast<size_t>(RS_regexp->sub_regs.start[0]);
        const size_t e = static_cast<size_t>(RS_regexp->sub_regs.end[0]);
        const bool may_change = !final && RS_regexp->pat.hit_end != 0;

        if (e == s) {
            // An empty match is never a terminator; but a longer match may
            // start at or before it once more data arrives: look again from
            // here then.
            *state = SCAN_IN_DATA;
            if (may_change) {
                iop->scanoff = static_cast<size_t>(bp - iop->off);
                span->len = all_data;
                return SCAN_NEED_MORE;
            }
            bp = std::min(bp + e + 1, limit);
            iop->scanoff = static_cast<size_t>(bp - iop->off);
            if (bp == limit) {
                span->len = all_data;
                return SCAN_NEED_MORE;
            }
            continue;
        }

        span->len = static_cast<size_t>(bp - iop->off) + s;
        span->rt_start = bp + s;
        span->rt_len = e - s;
        *state = SCAN_START;
        if (final)
            return SCAN_FOUND;
        // A plain string that ends where the data does is all of it; any
        // other match there may go on.
        if (bp + e >= limit)
            return reisstring(RS->stptr, RS->stlen, RS_regexp, bp) ? SCAN_FOUND : SCAN_TERM_AT_END;
        return may_change ? SCAN_TERM_NEAR_END : SCAN_FOUND;
    }
}

// ---------------------------------------------------------------------------
// Read time-outs.

// A PROCINFO element's number as a long, truncated.
long element_long(NODE *val)
{
    return double_to_int64(force_number(val)->numval);
}

} // namespace

IOBUF *iop_alloc(int fd, const char *name, int errno_val)
{
    reading_settings_epoch++;
    auto *iop = static_cast<IOBUF *>(ezalloc(sizeof(IOBUF), "iop_alloc", "iop"));
    iop->fd = fd;
    iop->name = name;
    iop->read_func = read;
    iop->errcode = errno_val;
    if (fd != -1)
        (void) fstat(fd, &iop->stat_buf);
    return iop;
}

IOBUF *iop_finish(IOBUF *iop)
{
    if (iop->fd != -1) {
        bool isdir = false;
        if (os_isreadable(iop, &isdir)) {
            iop->valid = true;
        } else if (isdir) {
            iop->errcode = EISDIR;
        } else {
            iop->errcode = EIO;
            (void) close_descriptor(iop->fd);
            iop->fd = -1;
        }
    }
    if (!iop->valid || iop->fd == -1)
        return iop;

    if (os_isatty(iop->fd))
        iop->flag |= IOP_IS_TTY;
    iop->readsize = iop->size = optimal_bufsize(iop->fd, &iop->stat_buf);
    if (do_lint() && S_ISREG(iop->stat_buf.st_mode) && iop->stat_buf.st_size == 0)
        lintfunc(_("data file `%s' is empty"), iop->name);

    errno = 0;
    iop->errcode = 0;
    iop->scanoff = 0;
    iop->count = 0;
    // Room for the sentinel after a full read; a size that cannot hold it
    // saturates, and no allocation grants that.
    if (__builtin_add_overflow(iop->size, size_t{ 2 }, &iop->size))
        iop->size = SIZE_MAX;
    iop->buf = static_cast<char *>(emalloc(iop->size, "iop_finish", "iop->buf"));
    iop->off = iop->buf;
    iop->dataend = nullptr;
    iop->end = iop->buf + iop->size;
    iop->flag |= IOP_AT_START;
    return iop;
}

void grow_iop_buffer(IOBUF *iop)
{
    const auto valid = static_cast<size_t>(iop->dataend - iop->off);
    const auto off = static_cast<size_t>(iop->off - iop->buf);
    const auto dataend = static_cast<size_t>(iop->dataend - iop->buf);

    size_t newsize = iop->size;
    const size_t doubled_part = iop->size - 2;
    if (doubled_part <= (SIZE_MAX - 2) / 2) {
        newsize = doubled_part * 2 + 2;
        if (newsize - valid < iop->readsize) {
            newsize = iop->readsize + 2 <= SIZE_MAX - newsize ? newsize + iop->readsize + 2
                                                                : iop->size;
        }
    }
    if (newsize <= iop->size)
        r_fatal(_("could not allocate more input memory"));

    auto *newbuf = static_cast<char *>(erealloc(iop->buf, newsize, "grow_iop_buffer", "iop->buf"));
    iop->buf = newbuf;
    iop->off = newbuf + off;
    iop->dataend = newbuf + dataend;
    iop->size = newsize;
    iop->end = newbuf + newsize;
}

int get_a_record(char **out, IOBUF *iop, int *errcode, char *known_end)
{
    // A read error met in the middle of the last record is the answer now.
    auto report_end = [iop, errcode] {
        if (iop->read_error != 0) {
            *errcode = iop->read_error;
            iop->read_error = 0;
        }
        return -1;
    };

    if (at_eof(iop) && !has_unconsumed_data(iop))
        return report_end();
    if (read_can_timeout)
        read_timeout = get_read_timeout(iop);

    if (iop->get_record != nullptr) {
        char *rt_start = nullptr;
        size_t rt_len = 0;
        const int rc = iop->get_record(out, as_api_input(iop), errcode, &rt_start, &rt_len);
        if (rc == -1) {
            iop->flag |= IOP_AT_EOF;
            return rc;
        }
        if (!do_traditional()) {
            unref(RT_node->var_value);
            RT_node->var_value = rt_len > 0 ? make_string(rt_start, rt_len) : dupnode(Nnull_string);
            rt_scanner = nullptr;
        }
        return rc;
    }

    if (!has_unconsumed_data(iop) && !read_first_block(iop, errcode))
        return -1;

    RECORD_SPAN span{};
    if (known_end != nullptr) {
        span.start = iop->off;
        span.len = static_cast<size_t>(known_end - iop->off);
        span.rt_start = known_end;
        span.rt_len = 1;
        iop->flag &= ~IOP_AT_START;
    } else {
        SCAN_STATE state = SCAN_START;
        for (;;) {
            const SCAN_RESULT found = matchrec(iop, &span, &state);
            if (found == SCAN_FOUND)
                break;
            if (!refill(iop, &span)) {
                // An RS pattern takes its final answer now that the input
                // has ended.
                if (matchrec == rsrescan)
                    (void) rsrescan(iop, &span, &state);
                break;
            }
        }
        // The input's start stays a line start through the refills of the
        // first record, whatever the size of the reads.
        iop->flag &= ~IOP_AT_START;
    }

    set_RT(span);
    *out = span.len > 0 ? span.start : nullptr;
    iop->off += span.len + span.rt_len;
    if (span.len == 0 && span.rt_len == 0 && at_eof(iop)) {
        // Only newlines were left in paragraph mode: nothing more to read.
        iop->off = iop->dataend;
        return report_end();
    }
    return static_cast<int>(span.len);
}

void set_RS()
{
    reading_settings_epoch++;
    static bool linted = false;
    NODE *rs = force_string(RS_node->var_value);
    if (save_rs != nullptr && save_rs->stlen == rs->stlen
        && memcmp(save_rs->stptr, rs->stptr, rs->stlen) == 0) {
        if (RS_regexp != nullptr)
            RS_regexp = IGNORECASE ? RS_re_no_case : RS_re_yes_case;
    } else {
        unref(save_rs);
        save_rs = dupnode(rs);
        RS = save_rs;
        RS_is_null = false;
        refree(RS_re_yes_case);
        refree(RS_re_no_case);
        RS_re_yes_case = RS_re_no_case = RS_regexp = nullptr;

        if (RS->stlen == 0) {
            RS_is_null = true;
            matchrec = rsnullscan;
        } else if (RS->stlen > 1) {
            RS_re_yes_case = make_regexp(RS->stptr, RS->stlen, false, true, true);
            RS_re_no_case = make_regexp(RS->stptr, RS->stlen, true, true, true);
            RS_regexp = IGNORECASE ? RS_re_no_case : RS_re_yes_case;
            matchrec = rsrescan;
            if (do_lint() && !linted) {
                linted = true;
                lintfunc(_("multicharacter value of `RS' is a vorn extension"));
            }
        } else {
            matchrec = rs1scan;
        }
    }
    // The field splitter follows paragraph mode.
    if (current_field_sep() == USING_FS)
        set_FS();
}

NODE *in_PROCINFO(const char *first, const char *second, NODE **full_idx)
{
    if (PROCINFO_node == nullptr)
        return nullptr;
    const size_t len1 = strlen(first);
    const size_t len2 = strlen(second);
    const size_t len = len1 + SUBSEPlen + len2;

    NODE *sub = full_idx != nullptr ? *full_idx : nullptr;
    if (sub == nullptr) {
        auto *str = static_cast<char *>(emalloc(len + 2, "in_PROCINFO", "str"));
        sub = make_str_node(str, len, ALREADY_MALLOCED);
        if (full_idx != nullptr)
            *full_idx = sub;
    } else if (sub->stlen != len) {
        sub->stptr = static_cast<char *>(erealloc(sub->stptr, len + 2, "in_PROCINFO", "sub->stptr"));
        sub->stlen = len;
    }
    // The kept cell is rebuilt in place: it must look like a fresh string.
    sub->flags = MALLOC | STRING | STRCUR;
    r_free_wstr(sub);
    memcpy(sub->stptr, first, len1);
    memcpy(sub->stptr + len1, SUBSEP, SUBSEPlen);
    memcpy(sub->stptr + len1 + SUBSEPlen, second, len2);
    sub->stptr[len] = '\0';

    NODE *r = in_array(PROCINFO_node, sub);
    if (full_idx == nullptr)
        unref(sub);
    return r;
}

long get_read_timeout(IOBUF *iop)
{
    static NODE *full_idx = nullptr;
    static char *last_name = nullptr;

    long tmout = 0;
    if (PROCINFO_node != nullptr) {
        const char *name = iop->name != nullptr ? iop->name : "";
        NODE *val;
        if (full_idx == nullptr || strcmp(name, last_name) != 0) {
            val = in_PROCINFO(name, "READ_TIMEOUT", &full_idx);
            free(last_name);
            last_name = estrdup(name, strlen(name));
        } else {
            val = in_array(PROCINFO_node, full_idx);
        }
        if (val != nullptr && val->type == Node_val)
            tmout = element_long(val);
    } else {
        tmout = read_default_timeout;
    }
    // A reader an extension installed is left alone.
    if (tmout > 0 && iop->read_func == read)
        iop->read_func = read_with_timeout;
    return tmout;
}

ssize_t read_with_timeout(int fd, void *buf, size_t size)
{
    struct pollfd pfd = {};
    pfd.fd = fd;
    pfd.events = POLLIN;
    const int wait_ms = static_cast<int>(std::clamp(read_timeout, 0L, static_cast<long>(INT_MAX)));
    errno = 0;
    const int ready = poll(&pfd, 1, wait_ms);
    if (ready < 0)
        return -1;
    if (ready > 0)
        return read(fd, buf, size);
    errno = ETIMEDOUT;
    return -1;
}

// ===========================================================================
// The main input.

namespace {

// The name of the file operand being read: the IOBUF borrows it, and a
// private copy outlives whatever the program does to ARGV and FILENAME.
char *main_input_name = nullptr;

long truncated(NODE *var)
{
    return element_long(var->var_value);
}

// The number ARGC holds; a string assigned to it is not converted.
long argc_value()
{
    return double_to_int64(ARGC_node->var_value->numval);
}

NODE *argv_element(long i)
{
    char text[32];
    const int len = snprintf(text, sizeof text, "%ld", i);
    NODE *sub = make_string(text, static_cast<size_t>(len));
    NODE *arg = in_array(ARGV_node, sub);
    unref(sub);
    return arg;
}

void set_FILENAME(NODE *value)
{
    unref(FILENAME_node->var_value);
    FILENAME_node->var_value = value;
}

// Opens file operand `arg` as the new current input.
IOBUF *open_operand(NODE *arg)
{
    set_FILENAME(dupnode(arg));
    FNR = 0;
    free(main_input_name);
    main_input_name = estrdup(arg->stptr, arg->stlen);

    errno = 0;
    const int fd = devopen(main_input_name, "r");
    const int open_errno = errno;
    if (!do_traditional())
        update_ERRNO_int(fd == -1 ? open_errno : 0);

    IOBUF *iop = iop_finish(iop_alloc(fd, main_input_name, fd == -1 ? open_errno : 0));
    if (iop->fd == -1 && fd == -1)
        iop->errcode = open_errno;
    else if (iop->valid)
        iop->errcode = 0;
    if (!do_traditional() && iop->errcode != 0)
        update_ERRNO_int(iop->errcode);
    return iop;
}

// Standard input as the only input, when no operand named a file.
IOBUF *open_standard_input()
{
    errno = 0;
    if (!do_traditional())
        update_ERRNO_string("");
    NODE *dash = make_string("-", 1);
    dash->flags |= MAYBE_NUM;
    set_FILENAME(dash);

    IOBUF *iop = iop_finish(iop_alloc(fileno(stdin), "-", 0));
    if (iop->fd == -1) {
        const int errcode = iop->errcode;
        if (!do_traditional())
            update_ERRNO_string("");
        (void) iop_close(iop);
        r_fatal(_("cannot open file `%s' for reading (%s)"), "-", strerror(errcode));
    }
    return iop;
}

} // namespace

int nextfile(IOBUF **file, bool skipping)
{
    static long argv_pos = 1;
    static bool opened_any = false;

    IOBUF *iop = *file;
    if (skipping) {
        const int errcode = iop != nullptr ? iop->errcode : 0;
        (void) iop_close(iop);
        *file = nullptr;
        return errcode == 0 ? 1 : 0;
    }

    if (iop != nullptr) {
        if (!at_eof(iop))
            return 0;
        (void) iop_close(iop);
        *file = nullptr;
        return 1;
    }

    for (long argc = argc_value(); argv_pos < argc; argv_pos++) {
        NODE *arg = argv_element(argv_pos);
        if (arg == nullptr || arg->type != Node_val)
            continue;
        arg = force_string(arg);
        if (arg->stlen == 0)
            continue;
        arg->stptr[arg->stlen] = '\0';
        if (!do_traditional()) {
            unref(ARGIND_node->var_value);
            ARGIND_node->var_value = make_number(static_cast<AWKNUM>(argv_pos));
        }
        if (arg_assign(arg->stptr, false))
            continue;

        opened_any = true;
        *file = open_operand(arg);
        return static_cast<int>(std::min(++argv_pos, static_cast<long>(INT_MAX)));
    }

    if (opened_any)
        return -1;
    opened_any = true;
    *file = open_standard_input();
    return static_cast<int>(std::min(++argv_pos, static_cast<long>(INT_MAX)));
}

void after_beginfile(IOBUF **file)
{
    IOBUF *iop = *file;
    find_input_parser(iop);
    if (iop->valid)
        return;

    const char *fname = iop->name;
    const int errcode = iop->errcode;
    errno = 0;
    update_ERRNO_int(errcode);
    (void) iop_close(iop);
    *file = nullptr;
    if (errcode == EISDIR && !do_traditional()) {
        warning(_("command line argument `%s' is a directory: skipped"), fname);
        return;
    }
    r_fatal(_("cannot open file `%s' for reading (%s)"), fname, strerror(errcode));
}

namespace {

// The newlines in [p, end).
long count_newlines(const char *p, const char *end)
{
    long n = 0;
#if defined(__SSE2__)
    // Each byte lane counts up to 255 newlines; the lanes are then summed.
    // Sixty-four bytes are taken a time, into two sets of lanes, and the
    // rest sixteen a time.
    const __m128i newline = _mm_set1_epi8('\n');
    auto count16 = [&](__m128i lanes, const char *at) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        return _mm_sub_epi8(lanes, _mm_cmpeq_epi8(chunk, newline));
    };
    auto sum = [&](__m128i lanes) {
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        return static_cast<long>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    };
    while (end - p >= 64) {
        __m128i a = _mm_setzero_si128();
        __m128i b = _mm_setzero_si128();
        for (int i = 0; i < 127 && end - p >= 64; i++, p += 64) {
            a = count16(count16(a, p), p + 16);
            b = count16(count16(b, p + 32), p + 48);
        }
        n += sum(a) + sum(b);
    }
    while (end - p >= 16) {
        __m128i lanes = _mm_setzero_si128();
        for (int i = 0; i < 255 && end - p >= 16; i++, p += 16)
            lanes = count16(lanes, p);
        n += sum(lanes);
    }
#endif
    for (; p < end; p++)
        n += *p == '\n' ? 1 : 0;
    return n;
}

// A pattern that matches most records gains nothing from the search ahead:
// after a search that passes no record, the next few records are read
// without one, more of them each time in a row, up to this many.
constexpr unsigned max_skip_pause = 64;
unsigned skip_pause = 0;         // records still to read without a search
unsigned skip_misses = 0;        // the pause after the next search that passes none

} // namespace

namespace {
// The newline that ends the record before the last complete one in iop's
// buffer, from begin on, or NULL.  Records up to it may be passed over; the
// last complete one is read as usual, so that $0, NF and RT are always those
// of a record read.  Kept while the buffer holds the same bytes.
char *passable_end(IOBUF *iop, char *begin)
{
    static const char *dataend = nullptr;
    static uint64_t generation = 0;
    static char *rest_end = nullptr;
    if (dataend != iop->dataend || generation != input_generation || rest_end == nullptr || rest_end < begin) {
        dataend = iop->dataend;
        generation = input_generation;
        const auto *last_end = static_cast<char *>(memrchr(begin, '\n', static_cast<size_t>(iop->dataend - begin)));
        rest_end = last_end == nullptr ? nullptr
                                       : static_cast<char *>(memrchr(begin, '\n', static_cast<size_t>(last_end - begin)));
    }
    return rest_end;
}

// Whether the records of iop may be passed over for the pattern (see
// skip_unmatched_records), with its compiled form when they may: looked
// at again only when the input or the reading settings change.
struct SkipChoice {
    const IOBUF *iop = nullptr;
    uint64_t epoch = 0;
    const NODE *pattern = nullptr;
    long field = 0;
    Regexp *rp = nullptr;
};
SkipChoice skip_choice;

Regexp *skip_regexp(IOBUF *iop, NODE *pattern, long field)
{
    SkipChoice &c = skip_choice;
    if (c.iop != iop || c.epoch != reading_settings_epoch || c.pattern != pattern || c.field != field) {
        // A field is split as the next record will be, and referring to one
        // would lint nothing.
        const bool allowed = iop->get_record == nullptr && matchrec == rs1scan && rs_char() == '\n'
            && (field == 0 || (splitting_on_blank_runs() && !do_lint()));
        c = SkipChoice{ iop, reading_settings_epoch, pattern, field, allowed ? re_update(pattern) : nullptr };
    }
    return c.rp;
}
} // namespace

uint64_t reading_settings_epoch = 1;

namespace {
// A search that passes no record and answers nothing: the next few records
// are read without one.
void search_wasted()
{
    skip_pause = skip_misses;
    skip_misses = std::min(2 * skip_misses + 1, max_skip_pause);
}

// After a search that passed `passed` records: whether the record read next
// surely matches.  A sure answer is kept for the record's own test (it goes
// straight to the action), so it is not wasted even when no record is
// passed.
bool searched(long passed, bool sure)
{
    if (passed == 0 && !sure)
        search_wasted();
    else
        skip_misses = 0;
    return sure;
}

// The records ahead whose field may match, found a batch at a time and
// handed out in turn while the input, its bytes and the reading settings
// stay as they were.
struct FieldAhead {
    const IOBUF *iop = nullptr;
    const NODE *pattern = nullptr;
    long field = 0;
    uint64_t epoch = 0;
    uint64_t generation = 0;
    const char *at = nullptr;       // where the records before found[next] start
    std::vector<FieldCandidate> found;
    size_t next = 0;

    // The next record found; the one after it is where the rest start.
    const FieldCandidate *take()
    {
        const FieldCandidate *c = &found[next++];
        at = c->end != nullptr ? c->end + 1 : nullptr;
        return c;
    }
};
FieldAhead field_ahead;

// The next record of the last batch, with the records before it, while
// that batch serves: the same input, bytes and reading settings, and the
// record loop where the last one handed out left it.
bool next_of_batch(const IOBUF *iop, const NODE *pattern, long field, FieldCandidate *next)
{
    FieldAhead &a = field_ahead;
    if (a.next == a.found.size() || a.at != iop->off || a.generation != input_generation
        || a.epoch != reading_settings_epoch || a.iop != iop || a.pattern != pattern || a.field != field)
        return false;
    *next = *a.take();
    return true;
}

// The first record of a new batch searched from iop->off through the
// record that rest_end ends.
FieldCandidate first_of_batch(IOBUF *iop, const NODE *pattern, long field, Regexp *rp, char *rest_end)
{
    FieldAhead &a = field_ahead;
    a.found.clear();
    a = FieldAhead{ iop, pattern, field, reading_settings_epoch, input_generation, nullptr, std::move(a.found), 0 };
    blank_field_candidates(rp->dfa_matcher, field, iop->off, rest_end, a.found);
    return *a.take();
}

} // namespace

bool skip_unmatched_records(IOBUF *iop, NODE *pattern, long field, char **record_end)
{
    *record_end = nullptr;
    if (skip_pause > 0) {
        skip_pause--;
        return false;
    }
    FieldCandidate next{};
    if (field == 0 || !next_of_batch(iop, pattern, field, &next)) {
        Regexp *rp = skip_regexp(iop, pattern, field);
        if (rp == nullptr || !has_unconsumed_data(iop))
            return false;
        char *const begin = iop->off;
        char *const rest_end = passable_end(iop, begin);
        if (rest_end == nullptr)
            return false;
        if (field > 0 && rp->dfa_enabled != 0) {
            next = first_of_batch(iop, pattern, field, rp, rest_end);
        } else {
            // Without a DFA this is begin, not sure: a wasted search.
            bool sure = false;
            char *first = first_candidate_line(rp, begin, rest_end, input_generation, &sure);
            if (first == nullptr)
                first = rest_end + 1;
            next = FieldCandidate{ first, nullptr, count_newlines(begin, first), sure };
        }
    }
    NR += next.passed;
    FNR += next.passed;
    iop->off = next.start;
    *record_end = next.end;
    return searched(next.passed, next.sure);
}

int inrec(IOBUF *iop, int *errcode, char *known_end)
{
    char *begin = nullptr;
    const int cnt = (iop->flag & IOP_CLOSED) != 0 ? -1 : get_a_record(&begin, iop, errcode, known_end);
    if (cnt == -1) {
        if (*errcode > 0)
            update_ERRNO_int(*errcode);
        return 1;
    }
    NR++;
    FNR++;
    set_record(begin, cnt);
    return 0;
}

void set_NR()
{
    NR = truncated(NR_node);
}

void set_FNR()
{
    FNR = truncated(FNR_node);
}

int iop_close(IOBUF *iop)
{
    if (iop == nullptr)
        return 0;
    errno = 0;
    iop->flag &= ~IOP_AT_EOF;
    iop->flag |= IOP_CLOSED;
    iop->dataend = nullptr;
    if (iop->close_func != nullptr)
        iop->close_func(as_api_input(iop));

    int ret = 0;
    if (iop->fd != -1) {
        ret = close_descriptor(iop->fd);
        if (ret == -1)
            warning(_("close of fd %d (`%s') failed (%s)"), iop->fd, iop->name, strerror(errno));
    }

    // $0 must not point into memory about to be freed.
    if (fields_arr != nullptr && iop->buf != nullptr) {
        NODE *f0 = fields_arr[0];
        if (f0->stptr >= iop->buf && f0->stptr < iop->end) {
            fields_arr[0] = make_string(f0->stptr, f0->stlen);
            unref(f0);
            reset_record();
        }
    }
    free(iop->buf);
    free(iop);
    return ret == -1 ? 1 : 0;
}

int remap_std_file(int fd)
{
    int newfd = os_devopen("/dev/null", O_RDWR);
    if (newfd == -1)
        newfd = open("/dev/null", O_RDWR);
    if (newfd < 0)
        return 0;
    const int ret = dup2(newfd, fd);
    if (ret != -1)
        close(newfd);
    return ret;
}

void init_io()
{
    const long tmout = getenv_long("VORN_READ_TIMEOUT");
    if (tmout > 0) {
        read_default_timeout = tmout;
        read_can_timeout = true;
    }
    if (PROCINFO_node != nullptr)
        read_can_timeout = true;
}
