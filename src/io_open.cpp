// io_open: turning a redirection's name into descriptors and processes.
//
// - devopen: "-", the /dev/ special files (standard streams, /dev/fd/N),
//   /inet network names (a connected or accepted socket, tried a number of
//   times) and plain files.
// - socketopen: TCP and UDP clients and servers.
// - Command pipes read with `command | getline` (vorn_popen, vorn_pclose).
// - Coprocesses (`|&`): on a socket, through a two-way processor, on a
//   pseudo-terminal or on two pipes (two_way_open).
//
// Every command runs as /bin/sh -c; the child's descriptor plumbing is
// fatal in the child when it fails, and a shell that cannot be executed
// ends the child with 127 (not found) or 126.
#include "awk.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// ---------------------------------------------------------------------------
// Special files.

constexpr size_t dev_prefix_len = 5;      // "/dev/"

// "/dev/stdin", "/dev/stdout", "/dev/stderr" with a fitting mode and
// "/dev/fd/N" for an open N; -1 otherwise.
int special_device(const char *name, int flag)
{
    const char *cp = name + dev_prefix_len;
    const int access = flag & O_ACCMODE;
    if (strcmp(cp, "stdin") == 0)
        return access == O_RDONLY ? fileno(stdin) : -1;
    if (strcmp(cp, "stdout") == 0)
        return access == O_WRONLY ? fileno(stdout) : -1;
    if (strcmp(cp, "stderr") == 0)
        return access == O_WRONLY ? fileno(stderr) : -1;
    if (strncmp(cp, "fd/", 3) != 0 || !isdigit(static_cast<unsigned char>(cp[3])))
        return -1;
    errno = 0;
    char *after;
    const long fd = strtol(cp + 3, &after, 10);
    struct stat sbuf;
    if (errno != 0 || fd < 0 || fd > INT_MAX || fstat(static_cast<int>(fd), &sbuf) != 0)
        return -1;
    return static_cast<int>(fd);
}

// ---------------------------------------------------------------------------
// Network names: /inet/PROTOCOL/LOCALPORT/REMOTEHOST/REMOTEPORT.

struct InetName {
    int socktype;
    std::string localport;
    std::string remotehost;
    std::string remoteport;
};

// The parts of network name `name` whose prefix is `prefix_len` bytes long;
// a malformed name is fatal.
InetName parse_inet_name(const char *name, size_t prefix_len)
{
    InetName in{};
    const char *cp = name + prefix_len;
    if (strncmp(cp, "tcp/", 4) == 0)
        in.socktype = SOCK_STREAM;
    else if (strncmp(cp, "udp/", 4) == 0)
        in.socktype = SOCK_DGRAM;
    else
        r_fatal(_("no (known) protocol supplied in special filename `%s'"), name);
    cp += 4;

    const char *slash = strchr(cp, '/');
    if (slash == nullptr || slash == cp)
        r_fatal(_("special file name `%s' is incomplete"), name);
    in.localport.assign(cp, slash);
    cp = slash + 1;

    slash = strchr(cp, '/');
    if (slash == nullptr || slash == cp)
        r_fatal(_("must supply a remote hostname to `/inet'"));
    in.remotehost.assign(cp, slash);
    cp = slash + 1;

    if (*cp == '\0')
        r_fatal(_("must supply a remote port to `/inet'"));
    in.remoteport = cp;
    return in;
}

// How often and how patiently a connection is tried.
struct RetrySettings {
    unsigned long attempts = 20;
    long pause_ms = 1;
};

// The longest pause usleep can be asked for.
constexpr long max_pause_ms = std::numeric_limits<useconds_t>::max() / 1000;

// Read once, at the first network name opened.
RetrySettings read_retry_settings()
{
    RetrySettings rs;
    const long attempts = getenv_long("VORN_SOCK_RETRIES");
    if (attempts > 0)
        rs.attempts = static_cast<unsigned long>(attempts);
    // A pause is a number of milliseconds; a negative one is not used.
    const long pause = getenv_long("VORN_MSEC_SLEEP");
    if (pause >= 0)
        rs.pause_ms = std::min(pause, max_pause_ms);
    return rs;
}

// The socket for network name `name`, tried as often as the settings allow,
// or -1.
int network_open(const char *name, size_t prefix_len, int family)
{
    const InetName in = parse_inet_name(name, prefix_len);
    static const RetrySettings settings = read_retry_settings();

    for (unsigned long attempt = 1;; attempt++) {
        const int fd = socketopen(family, in.socktype, in.localport.c_str(),
                                  in.remoteport.c_str(), in.remotehost.c_str());
        if (fd != -1 || attempt >= settings.attempts)
            return fd;
        if (usleep(static_cast<useconds_t>(settings.pause_ms * 1000)) != 0)
            return -1;
    }
}

// ---------------------------------------------------------------------------
// Sockets.

struct AddrinfoFree {
    void operator()(addrinfo *ai) const
    {
        if (ai != nullptr)
            freeaddrinfo(ai);
    }
};
using AddrList = std::unique_ptr<addrinfo, AddrinfoFree>;

constexpr int linger_seconds = 30;

// Makes a socket for the address pair and connects it: to `remote`, or, for
// a `server`, to its first client or sender.  -1 on failure.
int try_address_pair(const addrinfo *local, const addrinfo *remote, bool server)
{
    const int sock = socket(remote->ai_family, remote->ai_socktype, remote->ai_protocol);
    if (sock == -1)
        return -1;
    auto give_up = [sock] {
        (void) close(sock);
        return -1;
    };

    if (remote->ai_socktype == SOCK_STREAM) {
        const int on = 1;
        const struct linger linger = { 1, linger_seconds };
        if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
            || setsockopt(sock, SOL_SOCKET, SO_LINGER, &linger, sizeof linger) != 0)
            return give_up();
    }
    if (local != nullptr && bind(sock, local->ai_addr, local->ai_addrlen) != 0)
        return give_up();

    if (!server)
        return connect(sock, remote->ai_addr, remote->ai_addrlen) == 0 ? sock : give_up();

    if (remote->ai_socktype == SOCK_STREAM) {
        if (listen(sock, 1) != 0)
            return give_up();
        const int client = accept(sock, nullptr, nullptr);
        if (client == -1)
            return give_up();
        (void) close(sock);
        return client;
    }
    // A datagram server answers whoever sent the first datagram.
    char byte;
    struct sockaddr_storage from = {};
    socklen_t fromlen = sizeof from;
    if (recvfrom(sock, &byte, 1, MSG_PEEK, reinterpret_cast<sockaddr *>(&from), &fromlen) < 0
        || connect(sock, reinterpret_cast<sockaddr *>(&from), fromlen) != 0)
        return give_up();
    return sock;
}

// ---------------------------------------------------------------------------
// Children.

// A diagnostic that ends a child before it could run its command.  The
// parent's unwritten output, copied by fork, must not be written twice, so
// the standard output buffer is dropped and nothing else is flushed.
[[noreturn]] void child_fatal(const char *fmt, ...)
{
    __fpurge(stdout);
    if (output_fp != nullptr)
        __fpurge(output_fp);
    va_list args;
    va_start(args, fmt);
    err(false, _("fatal: "), fmt, args);
    va_end(args);
    _exit(2);
}

// In a child: runs `cmd` through the shell.
[[noreturn]] void exec_shell(const char *cmd)
{
    signal(SIGPIPE, SIG_DFL);
    execl("/bin/sh", "sh", "-c", cmd, static_cast<char *>(nullptr));
    _exit(errno == ENOENT ? 127 : 126);
}

// In a child: descriptor `from` becomes standard descriptor `to`.
void child_move(int from, int to, const char *close_failed, const char *dup_failed)
{
    if (close(to) == -1)
        child_fatal(close_failed, strerror(errno));
    if (dup2(from, to) == -1)
        child_fatal(dup_failed, strerror(errno));
}

void child_close(int fd, const char *failed)
{
    if (close(fd) == -1)
        child_fatal(failed, strerror(errno));
}

// Ends a child the parent could not connect to, and reaps it.
void kill_child(REDIRECT *rp)
{
    if (rp->pid <= 0)
        return;
    (void) kill(rp->pid, SIGKILL);
    int status;
    while (waitpid(rp->pid, &status, 0) == -1 && errno == EINTR)
        ;
    rp->pid = -1;
}

void close_keeping_errno(int fd)
{
    const int saved = errno;
    (void) close(fd);
    errno = saved;
}

// The read side of a command or coprocess, offered to the input parsers and
// made ready; NULL, with ERRNO set, when it cannot be read.
IOBUF *command_input(int fd, const char *name, ssize_t (*reader)(int, void *, size_t) = nullptr)
{
    IOBUF *iop = iop_alloc(fd, name, 0);
    find_input_parser(iop);
    if (reader != nullptr && iop->get_record == nullptr && iop->read_func == read)
        iop->read_func = reader;
    iop_finish(iop);
    if (iop->valid)
        return iop;
    if (!do_traditional())
        update_ERRNO_int(iop->errcode);
    (void) iop_close(iop);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Pseudo-terminals.

// The inputs read from a pseudo-terminal's master, by descriptor, for the
// read time-out their reader applies itself.
std::unordered_map<int, IOBUF *> pty_inputs;

void forget_pty_input(api_input_buf *iop)
{
    pty_inputs.erase(iop->fd);
}

// The master's reader: the input's read time-out, then a read whose EIO
// after the command ended is the end of the output.
ssize_t pty_timed_read(int fd, void *buf, size_t count)
{
    const auto it = pty_inputs.find(fd);
    const long tmout = it != pty_inputs.end() ? get_read_timeout(it->second) : 0;
    if (tmout > 0) {
        struct pollfd pfd = {};
        pfd.fd = fd;
        pfd.events = POLLIN;
        errno = 0;
        const int ready = poll(&pfd, 1, static_cast<int>(std::min(tmout, static_cast<long>(INT_MAX))));
        if (ready < 0)
            return -1;
        if (ready == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
    }
    return pty_read(fd, buf, count);
}

// Set when the system offers no pseudo-terminals: coprocesses use pipes.
bool no_ptys = false;

// A master whose slave is named in `slave_name`, or -1: then this and
// every later coprocess uses pipes.
int open_master(char *slave_name, size_t size)
{
    static const bool have_ptmx = [] {
        struct stat sbuf;
        return stat("/dev/ptmx", &sbuf) == 0;
    }();
    const int master = have_ptmx ? pty_open_master(slave_name, size) : -1;
    if (master == -1)
        no_ptys = true;
    return master;
}

// The coprocess `name` on a pseudo-terminal.  False with errno set when it
// could not be started; *use_pipes when there is no pseudo-terminal to run
// it on.
bool pty_open(const char *name, REDIRECT *rp, bool *use_pipes)
{
    char slave_name[256];
    const int master = open_master(slave_name, sizeof slave_name);
    if (master == -1) {
        *use_pipes = true;
        return false;
    }
    const int slave = open(slave_name, O_RDWR | O_NOCTTY);
    if (slave == -1) {
        close_keeping_errno(master);
        r_fatal(_("could not open `%s', mode `%s'"), slave_name, "r+");
    }
    (void) pty_set_line(slave);

    const pid_t pid = fork();
    if (pid == -1) {
        close_keeping_errno(master);
        close_keeping_errno(slave);
        return false;
    }
    if (pid == 0) {
        (void) setsid();
        child_close(master, _("close of master pty failed (%s)"));
        child_move(slave, 1, _("close of stdout in child failed (%s)"),
                   _("moving slave pty to stdout in child failed (dup: %s)"));
        child_move(slave, 0, _("close of stdin in child failed (%s)"),
                   _("moving slave pty to stdin in child failed (dup: %s)"));
        child_close(slave, _("close of slave pty failed (%s)"));
        exec_shell(name);
    }

    rp->pid = pid;
    if (close(slave) == -1) {
        const int saved = errno;
        (void) close(master);
        kill_child(rp);
        r_fatal(_("close of slave pty failed (%s)"), strerror(saved));
    }
    rp->iop = command_input(master, name, pty_timed_read);
    if (rp->iop == nullptr) {
        kill_child(rp);
        return false;
    }
    if (rp->iop->read_func == pty_timed_read) {
        pty_inputs[master] = rp->iop;
        rp->iop->close_func = forget_pty_input;
    }
    rp->output.name = name;
    rp->output.mode = "w";
    const int dupfd = dup(master);
    FILE *fp = dupfd != -1 ? fdopen(dupfd, "w") : nullptr;
    if (fp == nullptr) {
        const int saved = errno;
        (void) iop_close(rp->iop);
        rp->iop = nullptr;
        if (dupfd != -1)
            (void) close(dupfd);
        kill_child(rp);
        errno = saved;
        return false;
    }
    rp->output.fp = fp;
    (void) find_output_wrapper(&rp->output);
    rp->flag |= RED_PTY;
    os_close_on_exec(master, name, "pipe", "from");
    os_close_on_exec(dupfd, name, "pipe", "to");
    return true;
}

// ---------------------------------------------------------------------------
// Two pipes.

bool pipes_open(const char *name, REDIRECT *rp)
{
    int ptoc[2];                 // parent to child
    int ctop[2];                 // child to parent
    if (pipe(ptoc) == -1)
        return false;
    if (pipe(ctop) == -1) {
        close_keeping_errno(ptoc[0]);
        close_keeping_errno(ptoc[1]);
        return false;
    }
    auto close_all_but = [&](int kept) {
        for (int fd : { ptoc[0], ptoc[1], ctop[0], ctop[1] }) {
            if (fd != kept)
                close_keeping_errno(fd);
        }
    };

    const pid_t pid = fork();
    if (pid == -1) {
        close_all_but(-1);
        return false;
    }
    if (pid == 0) {
        child_move(ctop[1], 1, _("close of stdout in child failed (%s)"),
                   _("moving pipe to stdout in child failed (dup: %s)"));
        child_move(ptoc[0], 0, _("close of stdin in child failed (%s)"),
                   _("moving pipe to stdin in child failed (dup: %s)"));
        for (int fd : { ptoc[0], ptoc[1], ctop[0], ctop[1] })
            child_close(fd, _("close of pipe failed (%s)"));
        exec_shell(name);
    }

    rp->pid = pid;
    rp->iop = command_input(ctop[0], name);
    if (rp->iop == nullptr) {
        close_all_but(ctop[0]);
        kill_child(rp);
        return false;
    }
    FILE *fp = fdopen(ptoc[1], "w");
    rp->output.mode = "w";
    rp->output.name = name;
    if (fp == nullptr) {
        const int saved = errno;
        (void) iop_close(rp->iop);
        rp->iop = nullptr;
        close_all_but(ctop[0]);
        kill_child(rp);
        errno = saved;
        return false;
    }
    rp->output.fp = fp;
    (void) find_output_wrapper(&rp->output);
    os_close_on_exec(ctop[0], name, "pipe", "from");
    os_close_on_exec(ptoc[1], name, "pipe", "to");
    (void) close(ptoc[0]);
    (void) close(ctop[1]);
    return true;
}

// ---------------------------------------------------------------------------
// Sockets as coprocesses.

bool socket_open(const char *name, REDIRECT *rp)
{
    const int fd = devopen(name, "rw");
    if (fd == -1)
        return false;
    FILE *fp = fdopen(fd, "w");
    if (fp == nullptr) {
        close_keeping_errno(fd);
        return false;
    }
    const int readfd = dup(fd);
    if (readfd == -1) {
        const int saved = errno;
        (void) rp->output.close_func(fp, rp->output.opaque);
        errno = saved;
        return false;
    }
    os_close_on_exec(fd, name, "socket", "to/from");
    os_close_on_exec(readfd, name, "socket", "to/from");
    rp->output.fp = fp;
    rp->output.name = name;
    rp->iop = command_input(readfd, name);
    if (rp->iop != nullptr) {
        rp->flag |= RED_SOCKET;
        return true;
    }
    const int saved = errno;
    (void) rp->output.close_func(fp, rp->output.opaque);
    rp->output.fp = nullptr;
    errno = saved;
    return false;
}

} // namespace

// ===========================================================================

int str2mode(const char *mode)
{
    const char *second = mode + 1;
    if (*second == 'b')
        second++;
    switch (mode[0]) {
    case 'r':
        return *second == '+' || *second == 'w' ? O_RDWR : O_RDONLY;
    case 'w':
        return (*second == '+' || *second == 'r' ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a':
        return (*second == '+' ? O_RDWR : O_WRONLY) | O_APPEND | O_CREAT;
    default:
        fatal_internal(__FILE__, __LINE__);
    }
}

bool inetfile(const char *name, size_t *len, int *family)
{
    struct Prefix {
        const char *text;
        size_t len;
        int family;
    };
    static const Prefix prefixes[] = {
        { "/inet/", 6, AF_UNSPEC },
        { "/inet4/", 7, AF_INET },
        { "/inet6/", 7, AF_INET6 },
    };
    for (const Prefix &p : prefixes) {
        if (strncmp(name, p.text, p.len) == 0) {
            if (len != nullptr)
                *len = p.len;
            if (family != nullptr)
                *family = p.family;
            return true;
        }
    }
    return false;
}

int devopen(const char *name, const char *mode)
{
    if (strcmp(name, "-") == 0)
        return fileno(stdin);

    const int flag = str2mode(mode);
    if (!do_traditional()) {
        int fd = os_devopen(name, flag);
        if (fd != -1) {
            os_close_on_exec(fd, name, "file", "");
            return fd;
        }
        size_t prefix_len = 0;
        int family = AF_UNSPEC;
        if (strncmp(name, "/dev/", dev_prefix_len) == 0) {
            fd = special_device(name, flag);
            if (fd != -1)
                return fd;
        } else if (inetfile(name, &prefix_len, &family)) {
            fd = network_open(name, prefix_len, family);
            if (fd != -1) {
                os_close_on_exec(fd, name, "file", "");
                return fd;
            }
        }
    }

    const int fd = open(name, flag, 0666);
    if (fd > fileno(stderr))
        os_close_on_exec(fd, name, "file", "");
    return fd;
}

int socketopen(int family, int type, const char *localport, const char *remoteport,
               const char *remotehost)
{
    addrinfo hints = {};
    hints.ai_flags = AI_PASSIVE | AI_ADDRCONFIG;
    hints.ai_family = family;
    hints.ai_socktype = type;

    addrinfo *found = nullptr;
    if (getaddrinfo(nullptr, localport, &hints, &found) != 0) {
        if (strcmp(localport, "0") != 0)
            r_fatal(_("local port %s invalid in `/inet'"), localport);
        found = nullptr;
    }
    const AddrList locals(found);
    const bool server = strcmp(remotehost, "0") == 0;

    // Without a local address (port "0" that did not resolve) one pass is
    // made with nothing to bind to.
    const addrinfo *local = locals.get();
    do {
        addrinfo rhints = hints;
        if (local != nullptr)
            rhints.ai_protocol = local->ai_protocol;
        addrinfo *rfound = nullptr;
        if (getaddrinfo(server ? nullptr : remotehost, remoteport, &rhints, &rfound) != 0)
            r_fatal(_("remote host and port information (%s, %s) invalid"), remotehost, remoteport);
        const AddrList remotes(rfound);
        for (const addrinfo *remote = remotes.get(); remote != nullptr; remote = remote->ai_next) {
            const int sock = try_address_pair(local, remote, server);
            if (sock != -1)
                return sock;
        }
        local = local != nullptr ? local->ai_next : nullptr;
    } while (local != nullptr);
    return -1;
}

IOBUF *vorn_popen(const char *cmd, REDIRECT *rp)
{
    // What was printed before the command starts comes out first, and is
    // not lost should the program later be ended by a signal.
    (void) flush_io();
    int p[2];
    if (pipe(p) == -1)
        r_fatal(_("cannot open pipe `%s' (%s)"), cmd, strerror(errno));

    const pid_t pid = fork();
    if (pid == 0) {
        child_move(p[1], 1, _("close of stdout in child failed (%s)"),
                   _("moving pipe to stdout in child failed (dup: %s)"));
        child_close(p[0], _("close of pipe failed (%s)"));
        child_close(p[1], _("close of pipe failed (%s)"));
        exec_shell(cmd);
    }
    if (pid == -1) {
        const int saved = errno;
        (void) close(p[0]);
        (void) close(p[1]);
        r_fatal(_("cannot create child process for `%s' (fork: %s)"), cmd, strerror(saved));
    }

    rp->pid = pid;
    if (close(p[1]) == -1) {
        const int saved = errno;
        (void) close(p[0]);
        r_fatal(_("close of pipe failed (%s)"), strerror(saved));
    }
    os_close_on_exec(p[0], cmd, "pipe", "from");
    rp->iop = command_input(p[0], cmd);
    return rp->iop;
}

int vorn_pclose(REDIRECT *rp)
{
    if (rp->iop != nullptr) {
        (void) iop_close(rp->iop);
        rp->iop = nullptr;
    }
    if (rp->pid != -1) {
        rp->status = wait_any(rp->pid);
        rp->pid = -1;
    }
    return rp->status;
}

bool pty_vs_pipe(const char *cmd)
{
    if (PROCINFO_node == nullptr)
        return false;
    NODE *val = in_PROCINFO(cmd, "pty", nullptr);
    return val != nullptr && val->type == Node_val && eval_condition(val);
}

bool two_way_open(const char *name, REDIRECT *rp)
{
    if (inetfile(name, nullptr, nullptr))
        return socket_open(name, rp);
    if (find_two_way_processor(name, rp))
        return true;
    // As before an output pipe: a coprocess that dies at once ends the
    // program by SIGPIPE at its next print, which must not take the
    // output written so far with it.
    (void) flush_io();
    if (!no_ptys && pty_vs_pipe(name)) {
        bool use_pipes = false;
        if (pty_open(name, rp, &use_pipes))
            return true;
        if (!use_pipes)
            return false;
    }
    return pipes_open(name, rp);
}
