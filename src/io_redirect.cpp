// io_redirect: the open redirections of a program and getline.
//
// Every `print > name`, `print >> name`, `print | cmd`, `cmd | getline`,
// `getline < name` and `|&` coprocess names one record of the list kept
// here, found by its name and kind and opened on first use.  The list runs
// from the most recently opened (or reopened) record to the least recently
// opened one, which is the first output file given up when descriptors run
// out; an index by name keeps the lookup of each print independent of how
// many redirections are open.  The opening of special files, sockets,
// command pipes and coprocesses lives in io_open.
#include "awk.h"

#include <bit>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/wait.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace {

// A record with the exact length of its name, which may hold NUL bytes, and
// its place in the index by name.  REDIRECT comes first, so that a REDIRECT
// pointer leads back to it.
struct Redirection {
    REDIRECT rp;
    size_t len;
    uint64_t hash;          // of the name's bytes
    Redirection *chain;     // the next record in the same index bucket
    uint64_t opened;        // when it last came to the head of the list
};
static_assert(std::is_standard_layout_v<Redirection>);

Redirection *record_of(REDIRECT *rp)
{
    return reinterpret_cast<Redirection *>(rp);
}

// Whether the `n` bytes at `a` and at `b` are the same.  Names are mostly
// short: they are compared a word at a time, the last word overlapping the
// one before, so that no load reaches past the `n` bytes.
inline bool same_bytes(const char *a, const char *b, size_t n)
{
    auto same = [a, b](auto word, size_t at) {
        decltype(word) x, y;
        memcpy(&x, a + at, sizeof x);
        memcpy(&y, b + at, sizeof y);
        return x == y;
    };
    if (n < 4)
        return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
    if (n < 8)
        return same(uint32_t{}, 0) && same(uint32_t{}, n - 4);
    for (size_t at = 0; at + 8 < n; at += 8) {
        if (!same(uint64_t{}, at))
            return false;
    }
    return same(uint64_t{}, n - 8);
}

template <typename Word>
Word load(const char *p)
{
    Word w;
    memcpy(&w, p, sizeof w);
    return w;
}

inline uint64_t byte(char c)
{
    return static_cast<unsigned char>(c);
}

// Names up to this long have a hash of their own: no other name of the same
// length has the same one.
constexpr size_t exact_hash_max = 8;

// The hash of a name's bytes.  Eight bytes at a time, each word mixed in by
// a multiply; a short name is read in two overlapping halves.  A name of at
// most exact_hash_max bytes is read into one word that holds all of its
// bytes, and the mix of that word (an xor, a multiply by an odd number and
// an xor with its own top half) loses nothing: two such names of one length
// have the same hash only when they are the same.
inline uint64_t name_hash(std::string_view name)
{
    constexpr uint64_t mul = 0xff51afd7ed558ccdULL;
    const char *p = name.data();
    size_t n = name.size();
    uint64_t h = 0x9e3779b97f4a7c15ULL ^ n;
    auto mix = [&h](uint64_t w) {
        h = (h ^ w) * mul;
        h ^= h >> 32;
    };
    if (n >= 8) {
        for (; n > 8; p += 8, n -= 8)
            mix(load<uint64_t>(p));
        mix(load<uint64_t>(p + n - 8));
    } else if (n >= 4) {
        mix(load<uint32_t>(p) | static_cast<uint64_t>(load<uint32_t>(p + n - 4)) << 32);
    } else if (n > 0) {
        mix(byte(p[0]) | byte(p[n / 2]) << 8 | byte(p[n - 1]) << 16);
    }
    return h;
}

// Whether record `rp` has the name `name`, whose hash is `hash`.
inline bool has_name(const Redirection *r, std::string_view name, uint64_t hash)
{
    return r->hash == hash && r->len == name.size()
           && (name.size() <= exact_hash_max || same_bytes(r->rp.value, name.data(), name.size()));
}

REDIRECT *red_head = nullptr;
REDIRECT *red_tail = nullptr;
// The record being opened; after a failed open it is kept and reused by
// the next new redirection.
REDIRECT *save_rp = nullptr;
// The record found last: a print in a loop usually names the same one.
REDIRECT *last_found = nullptr;
// Some output could not be flushed or closed: the exit status becomes 1.
bool output_error = false;

// What each kind of redirection asks for.
struct Kind {
    int flags;          // the RED_* bits of its record
    int outflags;       // RED_FILE | RED_WRITE for the file outputs, else 0
    const char *direction;
};

constexpr int file_out = RED_FILE | RED_WRITE;
constexpr int pipe_out = RED_PIPE | RED_WRITE;

constexpr Kind kinds[] = {
    { 0, 0, "" },
    { RED_FILE | RED_WRITE, file_out, ">" },                 // REDIR_OUTPUT
    { RED_FILE | RED_WRITE | RED_APPEND, file_out, ">>" },   // REDIR_APPEND
    { RED_PIPE | RED_WRITE, 0, "|" },                        // REDIR_PIPE_OUT
    { RED_PIPE | RED_READ, 0, "|" },                         // REDIR_PIPE_IN
    { RED_FILE | RED_READ, 0, "<" },                         // REDIR_INPUT
    { RED_TWOWAY | RED_READ | RED_WRITE, 0, "|&" },          // REDIR_TWO_WAY
};

bool is_std_stream(const FILE *fp)
{
    return fp == stdout || fp == stderr || fp == stdin;
}

bool has_flags(const REDIRECT *rp, int flags)
{
    return (rp->flag & flags) == flags;
}

// ---------------------------------------------------------------------------
// The default output functions: the stream's own, the opaque pointer unused.

size_t vorn_fwrite(const void *buf, size_t size, size_t count, FILE *fp, void *)
{
    // One thread only: the stream needs no lock around each write.
    return fwrite_unlocked(buf, size, count, fp);
}

int vorn_fflush(FILE *fp, void *)
{
    return fflush(fp);
}

int vorn_ferror(FILE *fp, void *)
{
    return ferror(fp);
}

int vorn_fclose(FILE *fp, void *)
{
    return fclose(fp);
}

// ---------------------------------------------------------------------------
// The list and its index.

// The records by the bytes of their names, chained per bucket.  One name
// can have several records (a file written with > and read with <).  The
// hash is cheap for the short names most programs use, and a lookup
// compares names only when the hashes agree, so it costs the same with one
// open file as with hundreds.
class NameIndex {
public:
    void insert(Redirection *r)
    {
        // At most one record for two buckets: chains stay short.
        if (2 * (count_ + 1) > buckets_.size())
            grow();
        Redirection *&head = bucket(r->hash);
        r->chain = head;
        head = r;
        count_++;
    }

    void erase(Redirection *r)
    {
        for (Redirection **link = &bucket(r->hash); *link != nullptr; link = &(*link)->chain) {
            if (*link == r) {
                *link = r->chain;
                r->chain = nullptr;
                count_--;
                return;
            }
        }
    }

    // Calls `visit` with each record named `name` until it returns true;
    // that record is the result.
    template <typename Visit>
    Redirection *find(std::string_view name, uint64_t hash, Visit visit) const
    {
        if (buckets_.empty())
            return nullptr;
        for (Redirection *r = buckets_[hash >> shift_]; r != nullptr; r = r->chain) {
            if (has_name(r, name, hash) && visit(r))
                return r;
        }
        return nullptr;
    }

private:
    Redirection *&bucket(uint64_t hash) { return buckets_[hash >> shift_]; }

    void grow()
    {
        std::vector<Redirection *> old(buckets_.empty() ? 16 : buckets_.size() * 2, nullptr);
        old.swap(buckets_);
        shift_ = 64 - std::countr_zero(buckets_.size());
        for (Redirection *r : old) {
            while (r != nullptr) {
                Redirection *next = r->chain;
                Redirection *&head = bucket(r->hash);
                r->chain = head;
                head = r;
                r = next;
            }
        }
    }

    std::vector<Redirection *> buckets_;    // a power of two of them
    // A bucket is chosen by the top bits of a hash, which the last
    // multiply of its mix made from all of the name's bytes.
    int shift_ = 64;
    size_t count_ = 0;
};

NameIndex by_name;
// Stamps the records as they come to the head of the list: among records of
// one name, the one with the highest stamp is the nearest to the head.
uint64_t head_stamp = 0;

void link_at_head(REDIRECT *rp)
{
    rp->prev = nullptr;
    rp->next = red_head;
    if (red_head != nullptr)
        red_head->prev = rp;
    else
        red_tail = rp;
    red_head = rp;
    record_of(rp)->opened = ++head_stamp;
}

void unlink_record(REDIRECT *rp)
{
    if (rp->prev != nullptr)
        rp->prev->next = rp->next;
    else
        red_head = rp->next;
    if (rp->next != nullptr)
        rp->next->prev = rp->prev;
    else
        red_tail = rp->prev;
    rp->prev = rp->next = nullptr;
}

void move_to_head(REDIRECT *rp)
{
    if (rp == red_head)
        return;
    unlink_record(rp);
    link_at_head(rp);
}

void add_record(REDIRECT *rp)
{
    link_at_head(rp);
    by_name.insert(record_of(rp));
}

void remove_record(REDIRECT *rp)
{
    unlink_record(rp);
    by_name.erase(record_of(rp));
    if (last_found == rp)
        last_found = nullptr;
}

// Whether open record `rp` serves a request with flags `tflag`: the same
// kind, or any output file for a request to write a file.
bool serves(const REDIRECT *rp, int tflag, int outflags)
{
    return (rp->flag & ~(RED_NOBUF | RED_EOF | RED_PTY)) == tflag
           || (outflags != 0 && has_flags(rp, outflags));
}

// The record serving a request for `name` among all open ones.
[[gnu::noinline]] REDIRECT *find_indexed(std::string_view name, int tflag, int outflags)
{
    // At most one record of a name serves a request.
    Redirection *r = by_name.find(name, name_hash(name), [&](const Redirection *c) {
        return serves(&c->rp, tflag, outflags);
    });
    if (r == nullptr)
        return nullptr;
    last_found = &r->rp;
    return last_found;
}

REDIRECT *find_open(std::string_view name, int tflag, int outflags)
{
    // A print in a loop mostly names the same record as the last time.
    if (last_found != nullptr && record_of(last_found)->len == name.size()
        && same_bytes(last_found->value, name.data(), name.size()) && serves(last_found, tflag, outflags))
        return last_found;
    return find_indexed(name, tflag, outflags);
}

// The flags a network name adds.
int inet_flags(std::string_view name)
{
    constexpr std::string_view prefix = "/inet";
    if (name.empty() || name[0] != '/' || name.substr(0, prefix.size()) != prefix)
        return 0;
    const std::string text(name);
    size_t len = 0;
    if (!inetfile(text.c_str(), &len, nullptr))
        return 0;
    return RED_SOCKET | (text.compare(len, 4, "tcp/") == 0 ? RED_TCP : 0);
}

// A record for `name`, not yet in the list: the one kept from a failed
// open when there is one.
REDIRECT *new_record(std::string_view name, int flag)
{
    Redirection *r = nullptr;
    if (save_rp != nullptr) {
        r = record_of(save_rp);
        free(save_rp->value);
        save_rp = nullptr;
    } else {
        r = static_cast<Redirection *>(emalloc(sizeof(Redirection), "redirect", "rp"));
    }
    REDIRECT *rp = &r->rp;
    rp->value = static_cast<char *>(emalloc(name.size() + 1, "redirect", "str"));
    memcpy(rp->value, name.data(), name.size());
    rp->value[name.size()] = '\0';
    r->len = name.size();
    r->hash = name_hash(name);
    r->chain = nullptr;
    r->opened = 0;
    rp->flag = flag;
    rp->iop = nullptr;
    rp->pid = -1;
    rp->status = 0;
    rp->prev = rp->next = nullptr;
    rp->mode = nullptr;
    init_output_wrapper(&rp->output);
    rp->output.name = rp->value;
    return rp;
}

void note_output_error()
{
    output_error = true;
}

// ---------------------------------------------------------------------------
// Opening each kind.

// Opens an output file with fopen-style `mode`; errno tells why not.
void open_output_file(REDIRECT *rp, const char *mode, bool is_new)
{
    rp->output.mode = mode;
    errno = 0;
    const int fd = devopen(rp->value, mode);
    int saved = errno;
    if (fd != -1) {
        FILE *fp = nullptr;
        if (fd == fileno(stdin))
            fp = stdin;
        else if (fd == fileno(stdout))
            fp = stdout;
        else if (fd == fileno(stderr))
            fp = stderr;
        else {
            os_close_on_exec(fd, rp->value, "file", "");
            // A descriptor opened for appending (a /dev/fd name, say)
            // keeps appending.
            const int fl = fcntl(fd, F_GETFL);
            fp = fdopen(fd, fl != -1 && (fl & O_APPEND) != 0 ? "a" : mode);
            saved = errno;
            if (fp == nullptr)
                (void) close(fd);
        }
        rp->mode = mode;
        rp->output.fp = fp;
        if (fp != nullptr) {
            if (isatty(fileno(fp)))
                rp->flag |= RED_NOBUF;
            if (!is_new)
                move_to_head(rp);
        }
    }
    (void) find_output_wrapper(&rp->output);
    errno = saved;
}

void open_output_pipe(REDIRECT *rp)
{
    // What was written before must come out before the command's output.
    (void) flush_io();
    os_restore_mode(fileno(stdin));
    errno = 0;
    FILE *fp = popen(rp->value, "w");
    if (fp == nullptr)
        r_fatal(_("can't open pipe `%s' for output (%s)"), rp->value, strerror(errno));
    os_close_on_exec(fileno(fp), rp->value, "pipe", "to");
    rp->flag |= RED_NOBUF;
    rp->output.fp = fp;
    rp->output.mode = "w";
}

void open_input_pipe(REDIRECT *rp)
{
    rp->iop = vorn_popen(rp->value, rp);
    if (rp->iop == nullptr)
        r_fatal(_("can't open pipe `%s' for input (%s)"), rp->value, strerror(errno));
}

// False when the caller must give up at once (a directory).
bool open_input_file(REDIRECT *rp, int *errflg)
{
    errno = 0;
    const int fd = devopen(rp->value, "r");
    const int saved = errno;
    if (fd == -1 && saved == EISDIR) {
        if (errflg != nullptr)
            *errflg = EISDIR;
        return false;
    }
    IOBUF *iop = iop_alloc(fd, rp->value, saved);
    find_input_parser(iop);
    (void) iop_finish(iop);
    if (!iop->valid) {
        if (!do_traditional())
            update_ERRNO_int(iop->errcode);
        // Closing clears errno: a file that failed for want of a
        // descriptor is not a reason to give up an output file.
        (void) iop_close(iop);
        iop = nullptr;
    }
    rp->iop = iop;
    return true;
}

// False when a network coprocess could not be opened.
bool open_two_way(REDIRECT *rp, int *errflg)
{
    if (two_way_open(rp->value, rp))
        return true;
    if (inetfile(rp->value, nullptr, nullptr)) {
        if (errflg != nullptr)
            *errflg = errno;
        return false;
    }
    r_fatal(_("can't open two way pipe `%s' for input/output (%s)"), rp->value, strerror(errno));
}

// The mode an output file is opened with now.
const char *output_mode(const REDIRECT *rp, int redirtype)
{
    if (redirtype == REDIR_APPEND)
        return "a";
    // A file closed to free its descriptor goes on where it stopped.
    if ((rp->flag & RED_MULTIPLEXED) != 0)
        return rp->mode != nullptr && rp->mode[0] != '\0' && rp->mode[1] == 'b' ? "ab" : "a";
    return "w";
}

// Opens record `rp` for `redirtype`; NULL when an input or a network
// coprocess could not be opened.
REDIRECT *open_record(REDIRECT *rp, int redirtype, bool is_new, int *errflg)
{
    // A new record is kept for reuse should it fail to open; an old one
    // stays in the list whatever happens.
    if (is_new)
        save_rp = rp;
    while (rp->output.fp == nullptr && rp->iop == nullptr) {
        // A finished input stays finished until it is closed.
        if (!is_new && (rp->flag & RED_EOF) != 0)
            return rp;
        errno = 0;
        const char *mode = nullptr;
        switch (redirtype) {
        case REDIR_OUTPUT:
        case REDIR_APPEND:
            mode = output_mode(rp, redirtype);
            open_output_file(rp, mode, is_new);
            break;
        case REDIR_PIPE_OUT:
            open_output_pipe(rp);
            break;
        case REDIR_PIPE_IN:
            open_input_pipe(rp);
            break;
        case REDIR_INPUT:
            if (!open_input_file(rp, errflg))
                return nullptr;
            break;
        case REDIR_TWO_WAY:
            if (!open_two_way(rp, errflg))
                return nullptr;
            break;
        default:
            fatal_internal(__FILE__, __LINE__);
        }
        if (rp->output.fp != nullptr || rp->iop != nullptr)
            break;
        if (errno == EMFILE || errno == ENFILE) {
            close_one();
            continue;
        }
        if (errflg != nullptr)
            *errflg = errno;
        if (mode != nullptr)
            r_fatal(_("can't redirect to `%s' (%s)"), rp->value, strerror(errno));
        return nullptr;
    }
    if (is_new) {
        add_record(rp);
        save_rp = nullptr;
    }
    return rp;
}

// ---------------------------------------------------------------------------
// Closing.

// Which sides `close` asks for.
enum Side : int { BOTH = 0, TO = 1, FROM = 2 };

void close_two_way(REDIRECT *rp, int how, int *status)
{
    FILE *fp = rp->output.fp;
    if (how != FROM && fp != nullptr) {
        if (has_flags(rp, RED_SOCKET | RED_TCP))
            (void) shutdown(fileno(fp), SHUT_WR);
        if ((rp->flag & RED_PTY) != 0) {
            // The terminal turns control-D at the start of a line into end
            // of file for the command.
            (void) rp->output.write_func("\004\n", 1, 2, fp, rp->output.opaque);
            (void) rp->output.flush_func(fp, rp->output.opaque);
        }
        *status = rp->output.close_func(fp, rp->output.opaque);
        rp->output.fp = nullptr;
    }
    if (how != TO) {
        if ((rp->flag & RED_SOCKET) != 0) {
            if (rp->iop != nullptr) {
                if ((rp->flag & RED_TCP) != 0)
                    (void) shutdown(rp->iop->fd, SHUT_RD);
                (void) iop_close(rp->iop);
            }
        } else {
            *status = vorn_pclose(rp);
        }
        rp->iop = nullptr;
    }
}

// Whether the side of `rp` that `how` leaves alone is still open.
bool other_side_open(const REDIRECT *rp, int how)
{
    if ((rp->flag & RED_TWOWAY) == 0 || how == BOTH)
        return false;
    return how == TO ? rp->iop != nullptr : rp->output.fp != nullptr;
}

void warn_not_closed(const REDIRECT *rp)
{
    if ((rp->flag & RED_SOCKET) != 0)
        warning(_("no explicit close of socket `%s' provided"), rp->value);
    else if ((rp->flag & RED_TWOWAY) != 0)
        warning(_("no explicit close of co-process `%s' provided"), rp->value);
    else if ((rp->flag & RED_PIPE) != 0)
        warning(_("no explicit close of pipe `%s' provided"), rp->value);
    else
        warning(_("no explicit close of file `%s' provided"), rp->value);
}

// The text of a failed close.
const char *close_failure_text(const REDIRECT *rp)
{
    return (rp->flag & RED_PIPE) != 0 ? _("failure status (%d) on pipe close of `%s' (%s)")
                                      : _("failure status (%d) on file close of `%s' (%s)");
}

bool is_output_file_or_pipe(const REDIRECT *rp)
{
    return rp->output.fp != nullptr && !is_std_stream(rp->output.fp)
           && (has_flags(rp, file_out) || has_flags(rp, pipe_out));
}

// A close that lost output: any failure of a file, a failure of the close
// itself (not the command's exit status) for a pipe.
bool close_lost_output(const REDIRECT *rp, int status)
{
    return (rp->flag & RED_PIPE) != 0 ? status == -1 : status != 0;
}

} // namespace

// ---------------------------------------------------------------------------
// The output buffer as extensions see it.

void init_output_wrapper(api_output_buf *outbuf)
{
    outbuf->name = nullptr;
    outbuf->mode = nullptr;
    outbuf->fp = nullptr;
    outbuf->redirected = 0;
    outbuf->opaque = nullptr;
    outbuf->write_func = vorn_fwrite;
    outbuf->flush_func = vorn_fflush;
    outbuf->error_func = vorn_ferror;
    outbuf->close_func = vorn_fclose;
}

// ---------------------------------------------------------------------------
// Finding and opening.

REDIRECT *redirect(NODE *redir_exp, int redirtype, int *errflg)
{
    if ((do_flags & DO_SANDBOX) != 0)
        r_fatal(_("redirection not allowed in sandbox mode"));
    if (redirtype < REDIR_OUTPUT || redirtype > REDIR_TWO_WAY)
        fatal_internal(__FILE__, __LINE__);
    const Kind &kind = kinds[redirtype];

    if (do_lint() && (redir_exp->flags & STRCUR) == 0)
        lintfunc(_("expression in `%s' redirection only has numeric value"), kind.direction);
    NODE *name = force_string(redir_exp);
    if (name->stlen == 0)
        r_fatal(_("expression for `%s' redirection has null string value"), kind.direction);
    const std::string_view str(name->stptr, name->stlen);
    if (do_lint() && (str == "0" || str == "1"))
        lintfunc(_("filename `%s' for `%s' redirection may be result of logical expression"),
                 std::string(str).c_str(), kind.direction);

    const int tflag = kind.flags | inet_flags(str);
    REDIRECT *rp = find_open(str, tflag, kind.outflags);
    const bool is_new = rp == nullptr;
    if (is_new) {
        // Commands that finished unread are reaped before another starts.
        if (redirtype == REDIR_PIPE_IN)
            (void) wait_any(0);
        rp = new_record(str, tflag);
    } else if (do_lint() && ((rp->flag ^ tflag) & RED_APPEND) != 0) {
        lintfunc(_("unnecessary mixing of `>' and `>>' for file `%.*s'"), static_cast<int>(str.size()),
                 str.data());
    }
    return open_record(rp, redirtype, is_new, errflg);
}

REDIRECT *getredirect(const char *str, size_t len)
{
    // The record of that name nearest to the head of the list.
    const std::string_view name(str, len);
    Redirection *nearest = nullptr;
    (void) by_name.find(name, name_hash(name), [&](Redirection *r) {
        if (nearest == nullptr || r->opened > nearest->opened)
            nearest = r;
        return false;
    });
    return nearest != nullptr ? &nearest->rp : nullptr;
}

void close_one()
{
    static bool warned = false;
    if (do_lint() && !warned) {
        warned = true;
        lintfunc(_("reached system limit for open files: starting to multiplex file descriptors"));
    }
    for (REDIRECT *rp = red_tail; rp != nullptr; rp = rp->prev) {
        FILE *fp = rp->output.fp;
        if (fp == nullptr || is_std_stream(fp) || !has_flags(rp, file_out))
            continue;
        rp->flag |= RED_MULTIPLEXED;
        errno = 0;
        if (rp->output.close_func(fp, rp->output.opaque) != 0) {
            warning(_("close of `%s' failed (%s)."), rp->value, strerror(errno));
            note_output_error();
        }
        rp->output.fp = nullptr;
        return;
    }
    r_fatal(_("too many pipes or input files open"));
}

// ---------------------------------------------------------------------------
// Closing.

void free_rp(REDIRECT *rp)
{
    free(rp->value);
    free(record_of(rp));
}

int close_rp(REDIRECT *rp, int how)
{
    errno = 0;
    int status = 0;
    if ((rp->flag & RED_TWOWAY) != 0) {
        close_two_way(rp, how, &status);
    } else if (has_flags(rp, pipe_out) && rp->output.fp != nullptr) {
        status = pclose(rp->output.fp);
        if ((BINMODE & 1) != 0)
            (void) os_setbinmode(fileno(stdin), OS_BINARY_MODE);
        rp->output.fp = nullptr;
    } else if (rp->output.fp != nullptr) {
        status = rp->output.close_func(rp->output.fp, rp->output.opaque);
        rp->output.fp = nullptr;
    } else if (rp->iop != nullptr) {
        if ((rp->flag & RED_PIPE) != 0) {
            status = vorn_pclose(rp);
        } else {
            status = iop_close(rp->iop);
        }
        rp->iop = nullptr;
    }
    return status;
}

// What an output file or pipe still holds is flushed first,
// so that output lost on the way is told as a failed flush; like a close
// that loses output, it is warned about and makes the exit status 1, and
// the close reports failure.
int close_redir(REDIRECT *rp, bool exitwarn, int how)
{
    if (rp == nullptr)
        return 0;
    int status = 0;
    // A standard stream is only let go of, never closed.
    if (!is_std_stream(rp->output.fp)) {
        if (do_lint() && how != BOTH && (rp->flag & RED_TWOWAY) == 0)
            lintfunc(_("close: redirection `%s' not opened with `|&', second argument ignored"),
                     rp->value);
        const bool writes = is_output_file_or_pipe(rp);
        const bool flush_failed = writes && flush_redirection(rp) != 0;
        const int flush_errno = errno;
        status = close_rp(rp, how);
        int e = errno;
        if (flush_failed && status == 0) {
            status = -1;
            e = flush_errno;
        }
        if (status != 0) {
            if (writes && !flush_failed && close_lost_output(rp, status)) {
                warning(close_failure_text(rp), status, rp->value, strerror(e));
                note_output_error();
            } else if (do_lint()) {
                lintfunc(close_failure_text(rp), status, rp->value, strerror(e));
            }
            if (!do_traditional())
                update_ERRNO_int(e);
        }
    }
    if (exitwarn)
        warn_not_closed(rp);
    if (other_side_open(rp, how))
        return status;
    remove_record(rp);
    free_rp(rp);
    return status;
}

NODE *do_close(int nargs)
{
    int how = BOTH;
    if (nargs == 2) {
        NODE *side = force_string(POP_SCALAR());
        const std::string_view text(side->stptr, side->stlen);
        if (text.size() == 2 && strncasecmp(text.data(), "to", 2) == 0)
            how = TO;
        else if (text.size() == 4 && strncasecmp(text.data(), "from", 4) == 0)
            how = FROM;
        DEREF(side);
        if (how == BOTH)
            r_fatal(_("close: second argument must be `to' or `from'"));
    }

    NODE *tmp = force_string(POP_SCALAR());
    const std::string_view name(tmp->stptr, tmp->stlen);
    REDIRECT *rp = getredirect(name.data(), name.size());
    if (rp == nullptr) {
        if (do_lint())
            lintfunc(_("close: `%.*s' is not an open file, pipe or co-process"),
                     static_cast<int>(name.size()), name.data());
        if (!do_traditional())
            update_ERRNO_string(_("close of redirection that was never opened"));
        DEREF(tmp);
        return make_number(-1);
    }
    DEREF(tmp);

    (void) flush_std_stream(stdout);
    const bool is_pipe = (rp->flag & (RED_PIPE | RED_TWOWAY)) != 0;
    const int status = close_redir(rp, false, how);
    if (do_posix()) {
        // POSIX knows success and failure only; the command's own exit
        // status does not make the close of its pipe fail.
        const bool failed = is_pipe ? status == -1 : status != 0;
        return make_number(failed ? -1 : 0);
    }
    return make_number(status);
}

// ---------------------------------------------------------------------------
// Flushing.

int flush_std_stream(FILE *fp)
{
    errno = 0;
    const int status = fflush(fp);
    if (status != 0) {
        if (fp == stderr)
            warning(_("error writing standard error (%s)"), strerror(errno));
        else
            warning(_("error writing standard output (%s)"), strerror(errno));
        note_output_error();
    }
    return status;
}

int flush_redirection(REDIRECT *rp)
{
    errno = 0;
    const int status = rp->output.flush_func(rp->output.fp, rp->output.opaque);
    if (status != 0) {
        const char *text = nullptr;
        if ((rp->flag & RED_PIPE) != 0)
            text = _("pipe flush of `%s' failed (%s).");
        else if ((rp->flag & RED_TWOWAY) != 0)
            text = _("co-process flush of pipe to `%s' failed (%s).");
        else
            text = _("file flush of `%s' failed (%s).");
        warning(text, rp->value, strerror(errno));
        note_output_error();
    }
    return status;
}

int flush_io()
{
    errno = 0;
    int status = 0;
    if (flush_std_stream(stdout) != 0)
        status = -1;
    if (flush_std_stream(stderr) != 0)
        status = -1;
    for (REDIRECT *rp = red_head; rp != nullptr; rp = rp->next) {
        if ((rp->flag & RED_WRITE) != 0 && rp->output.fp != nullptr && flush_redirection(rp) != 0)
            status = -1;
    }
    return status;
}

int close_io(bool *stdio_problem)
{
    errno = 0;
    int count = 0;
    for (REDIRECT *rp = red_head, *next = nullptr; rp != nullptr; rp = next) {
        next = rp->next;
        if (close_redir(rp, do_lint(), BOTH) != 0)
            count++;
    }
    if (flush_std_stream(stdout) != 0)
        count++;
    if (flush_std_stream(stderr) != 0)
        count++;
    // Output lost anywhere (a failed write at exit, a failed flush before)
    // makes the exit status 1.
    *stdio_problem = output_error;

    if (save_rp != nullptr) {
        free_rp(save_rp);
        save_rp = nullptr;
    }
    return count;
}

// ---------------------------------------------------------------------------
// Child processes.

int wait_any(int pid)
{
    if (pid == 0) {
        // Finished children only: one still running is not waited for.
        int status = 0;
        for (REDIRECT *rp = red_head; rp != nullptr; rp = rp->next) {
            if (rp->pid <= 0)
                continue;
            int st = 0;
            if (waitpid(rp->pid, &st, WNOHANG) == rp->pid) {
                rp->status = st;
                rp->pid = -1;
                status = st;
            }
        }
        return status;
    }

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction old_hup {}, old_int {}, old_quit {};
    (void) sigaction(SIGHUP, &ignore, &old_hup);
    (void) sigaction(SIGINT, &ignore, &old_int);
    (void) sigaction(SIGQUIT, &ignore, &old_quit);

    // Only this child is waited for: another pipe's status stays its own.
    int status = -1;
    for (;;) {
        int st = 0;
        const pid_t r = waitpid(pid, &st, 0);
        if (r == pid) {
            status = st;
            break;
        }
        if (r == -1 && errno != EINTR)
            break;
    }

    (void) sigaction(SIGHUP, &old_hup, nullptr);
    (void) sigaction(SIGINT, &old_int, nullptr);
    (void) sigaction(SIGQUIT, &old_quit, nullptr);
    return status;
}

// ---------------------------------------------------------------------------
// getline.

namespace {

// Whether the value in slot `lhs` may take the next record in place: a
// string that only this slot holds, with nothing else hanging off it.  The
// record's own slot is left out, as the fields point into its text.
bool text_reusable(NODE **lhs)
{
    const NODE *n = *lhs;
    return n->type == Node_val && n->refcnt == 1 && n != Nnull_string
           && (n->flags & (MALLOC | STRCUR)) == (MALLOC | STRCUR)
           && (n->flags & (FIELD | MPFN | MPZN | WSTRCUR)) == 0 && n->wstptr == nullptr
           && lhs != &fields_arr[0];
}

// Stores a record read by a getline form: into the variable's slot as a
// string that may be a number, or as $0.  A loop reading line after line
// into one variable reuses its cell and text buffer.
void store_record(NODE **lhs, const char *s, int cnt)
{
    if (lhs == nullptr) {
        set_record(s, cnt);
        return;
    }
    const auto len = static_cast<size_t>(cnt);
    if (text_reusable(lhs)) {
        NODE *n = *lhs;
        if (len > n->stlen)
            n->stptr = static_cast<char *>(erealloc(n->stptr, len + 2, "do_getline", "r->stptr"));
        if (len > 0)
            memcpy(n->stptr, s, len);
        n->stptr[len] = '\0';
        n->stlen = len;
        n->numval = 0;
        n->stfmt = -1;
        n->flags = MALLOC | STRING | STRCUR | MAYBE_NUM;
        return;
    }
    NODE *value = make_string(s != nullptr ? s : "", len);
    value->flags |= MAYBE_NUM;
    unref(*lhs);
    *lhs = value;
}

void errno_from_read(int errcode)
{
    if (!do_traditional() && errcode != -1)
        update_ERRNO_int(errcode);
}

} // namespace

NODE *do_getline(int into_variable, IOBUF *iop)
{
    if (iop == nullptr) {
        if (into_variable != 0)
            (void) POP_ADDRESS();
        return make_number(0);
    }
    char *s = nullptr;
    int errcode = 0;
    const int cnt = get_a_record(&s, iop, &errcode);
    if (errcode != 0) {
        errno_from_read(errcode);
        if (into_variable != 0)
            (void) POP_ADDRESS();
        return make_number(-1);
    }
    if (cnt == -1)
        return nullptr;     // the slot stays for the next file's try

    NR++;
    FNR++;
    store_record(into_variable != 0 ? POP_ADDRESS() : nullptr, s, cnt);
    return make_number(1);
}

NODE *do_getline_redir(int into_variable, REDIR_KIND redirtype)
{
    NODE **lhs = into_variable != 0 ? POP_ADDRESS() : nullptr;
    NODE *redir_exp = TOP();
    if (redir_exp->type == Node_var_array)
        r_fatal(_("attempt to use array `%s' in a scalar context"), array_vname(redir_exp));
    int errflg = 0;
    REDIRECT *rp = redirect(redir_exp, redirtype, &errflg);
    DEREF(POP());

    if (rp == nullptr) {
        if (errflg != 0 && !do_traditional())
            update_ERRNO_int(errflg);
        return make_number(-1);
    }
    if (rp->iop == nullptr)
        return make_number(0);     // finished earlier: 0 until closed

    char *s = nullptr;
    int errcode = 0;
    const int cnt = get_a_record(&s, rp->iop, &errcode);
    if (errcode != 0) {
        errno_from_read(errcode);
        return make_number(-1);
    }
    if (cnt == -1) {
        // A file gives its descriptor back at once; a command keeps its
        // pipe until close reaps it.
        if ((rp->flag & (RED_PIPE | RED_TWOWAY)) == 0) {
            (void) iop_close(rp->iop);
            rp->iop = nullptr;
        }
        rp->flag |= RED_EOF;
        return make_number(0);
    }
    store_record(lhs, s, cnt);
    return make_number(1);
}
