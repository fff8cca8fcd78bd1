// posix/vornmisc: the operating-system layer for POSIX systems.
//
// The rest of vorn asks the platform its questions through these routines;
// on POSIX most of them are trivial, but callers rely on their fixed
// contract (for example that os_setbinmode never fails here).
#include "awk.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t fallback_bufsize = 1024;

// What AWKBUFSIZE asks for; read once per run.
struct BufsizeRequest {
    bool exact = false;          // small and large regular files alike get their own size
    size_t fixed = 0;            // every input gets this size (0: none asked for)
};

BufsizeRequest read_awkbufsize()
{
    BufsizeRequest req;
    const char *val = getenv("AWKBUFSIZE");
    if (val == nullptr)
        return req;
    if (strcmp(val, "exact") == 0) {
        req.exact = true;
        return req;
    }
    // Only the leading digits count.  getenv_long saturates a huge run of
    // digits, so the size the input code adds its sentinel bytes to cannot
    // wrap around; such a size just fails to allocate.
    long digits = getenv_long("AWKBUFSIZE");
    if (digits > 0)
        req.fixed = static_cast<size_t>(digits);
    return req;
}

} // namespace

void os_arg_fixup(int * /*argcp*/, char *** /*argvp*/)
{
    // POSIX shells hand over the arguments ready to use.
}

int os_devopen(const char * /*name*/, int /*flag*/)
{
    // No device names of its own: devopen handles /dev/stdin and friends.
    return -1;
}

size_t optimal_bufsize(int fd, struct stat *stb)
{
    // The caller reads the record afterwards, so it is filled every time.
    memset(stb, 0, sizeof *stb);
    if (fstat(fd, stb) == -1)
        r_fatal("can't stat fd %d (%s)", fd, strerror(errno));

    static const BufsizeRequest request = read_awkbufsize();
    if (request.fixed > 0)
        return request.fixed;

    size_t size = stb->st_blksize > 0 ? static_cast<size_t>(stb->st_blksize) : fallback_bufsize;
    if (S_ISREG(stb->st_mode) && stb->st_size > 0) {
        auto file_size = static_cast<size_t>(stb->st_size);
        if (file_size < size || request.exact)
            return file_size;
    }
    return size;
}

bool ispath(const char *name)
{
    return strchr(name, '/') != nullptr;
}

bool isdirpunct(int c)
{
    return c == '/';
}

void os_close_on_exec(int fd, const char *name, const char *kind, const char *direction)
{
    // The standard descriptors must stay open for the commands we start.
    if (fd >= 0 && fd <= 2)
        return;
    int flags = fcntl(fd, F_GETFD);
    if (flags == -1) {
        warning(_("%s %s `%s': could not get fd flags: (fcntl F_GETFD: %s)"),
                kind, direction, name, strerror(errno));
        return;
    }
    if (fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == -1)
        warning(_("%s %s `%s': could not set close-on-exec: (fcntl F_SETFD: %s)"),
                kind, direction, name, strerror(errno));
}

bool os_isdir(int fd)
{
    struct stat sbuf;
    return fstat(fd, &sbuf) == 0 && S_ISDIR(sbuf.st_mode);
}

bool os_isreadable(const IOBUF *iop, bool *isdir)
{
    *isdir = false;
    if (iop->fd == -1)
        return false;
    switch (iop->stat_buf.st_mode & S_IFMT) {
    case S_IFREG:
    case S_IFCHR:
    case S_IFIFO:
    case S_IFSOCK:
        return true;
    case S_IFDIR:
        *isdir = true;
        return false;
    default:
        // Block devices, symbolic links and the like hold no records.
        return false;
    }
}

bool os_is_setuid()
{
    return geteuid() == 0 && getuid() != 0;
}

int os_setbinmode(int /*fd*/, int /*mode*/)
{
    // No text mode on POSIX: every stream is already binary.
    return 0;
}

void os_restore_mode(int /*fd*/)
{
    // Nothing was changed by os_setbinmode.
}

bool os_isatty(int fd)
{
    return isatty(fd) != 0;
}

bool files_are_same(const char *path, const SRCFILE *s)
{
    struct stat sbuf;
    return stat(path, &sbuf) == 0 && sbuf.st_dev == s->stat_buf.st_dev
           && sbuf.st_ino == s->stat_buf.st_ino;
}
