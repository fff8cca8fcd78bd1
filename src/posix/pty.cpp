// posix/pty: pseudo-terminals for coprocesses.
//
// A coprocess that asks for a terminal talks to vorn through the master side
// of a pseudo-terminal; the command gets the slave as its standard input and
// output.  Masters come from the system's multiplexer (posix_openpt); the
// slave's line settings keep canonical input, so that the end-of-file
// character vorn sends when it closes the coprocess's input still ends the
// command's input, and turn echo off, so that what vorn writes is not read
// back.
#include "awk.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The line-discipline characters a coprocess terminal uses.
constexpr cc_t ctrl_c = 3;           // interrupt
constexpr cc_t ctrl_backslash = 28;  // quit
constexpr cc_t del = 127;            // erase
constexpr cc_t ctrl_u = 21;          // kill the line
constexpr cc_t ctrl_d = 4;           // end of file

// Closes `fd` keeping the errno of the failure that made us give it up.
void close_keeping_errno(int fd)
{
    const int saved = errno;
    (void) close(fd);
    errno = saved;
}

} // namespace

int pty_open_master(char *slave_name, size_t size)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master == -1)
        return -1;
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, slave_name, size) != 0) {
        close_keeping_errno(master);
        return -1;
    }
    return master;
}

bool pty_set_line(int slave)
{
    struct termios st;
    if (tcgetattr(slave, &st) != 0)
        return false;

    // Input: bytes as they come, a carriage return read as a newline, no
    // flow control asked of the other side.
    st.c_iflag &= ~(ISTRIP | INLCR | IGNCR | IXOFF);
    st.c_iflag |= ICRNL | IXON | BRKINT | IGNPAR;
    // Output: written exactly as the command writes it.
    st.c_oflag &= ~OPOST;
    // Control: 8-bit characters, receiver on, no modem lines.
    st.c_cflag &= ~CSIZE;
    st.c_cflag |= CS8 | CREAD | CLOCAL;
    // Local: line editing and signals stay; nothing is echoed.
    st.c_lflag |= ISIG;
    st.c_lflag &= ~(ECHO | ECHOE | ECHOK | NOFLSH | TOSTOP);

    st.c_cc[VINTR] = ctrl_c;
    st.c_cc[VQUIT] = ctrl_backslash;
    st.c_cc[VERASE] = del;
    st.c_cc[VKILL] = ctrl_u;
    st.c_cc[VEOF] = ctrl_d;
    return tcsetattr(slave, TCSANOW, &st) == 0;
}

ssize_t pty_read(int fd, void *buf, size_t count)
{
    const ssize_t n = read(fd, buf, count);
    // Once every process has closed the slave, the master reports EIO:
    // that is the command's end of output.
    if (n == -1 && errno == EIO) {
        errno = 0;
        return 0;
    }
    return n;
}
