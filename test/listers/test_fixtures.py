#!/usr/bin/env python3
"""crewlist and userlist on small fixture databases.

Usage: test_fixtures.py CREWLIST USERLIST

Each case runs inside a private user and mount namespace (unshare) with the
fixture files bound over /etc/group and /etc/passwd and an nsswitch.conf
naming only the files source.  Exits 77 (skipped) where that is not possible.
"""
import errno
import os
import subprocess
import sys
import tempfile

SKIP = 77
FAILURES = []

NSSWITCH = "passwd: files\ngroup: files\n"

# Runs "$4" (with the rest of the arguments) with the databases swapped in.
# A database named "EIO" is the shell's own /proc/PID/mem: it opens, but the
# first read fails with an I/O error.
SWAP = r'''
nss=$1 group=$2 passwd=$3; shift 3
[ "$group" = EIO ] && group=/proc/$$/mem
[ "$passwd" = EIO ] && passwd=/proc/$$/mem
mount --bind "$nss" /etc/nsswitch.conf &&
mount --bind "$group" /etc/group &&
mount --bind "$passwd" /etc/passwd || exit 99
"$@"
'''

HUGE_MEMBERS = ",".join(f"member{i}" for i in range(5000))

GROUP = (
    "nomembers:x:50:\n"
    "wheel:*:10:a,b\n"
    "garbage line without colons\n"
    "nul\0byte:x:11:\n"
    f"huge:x:65534:{HUGE_MEMBERS}\n"
    "single::12:c\n"
)
# A user with an empty comment and password, and enough users that the
# output overflows the output buffer.
PASSWD = (
    "root:x:0:0:root:/root:/bin/bash\n"
    "nocomment::65534:65534::/nonexistent:\n"
    + "".join(f"user{i}:x:{1000 + i}:100:User {i},,,:/home/user{i}:/bin/sh\n"
              for i in range(400))
)


def check(cond, what):
    if not cond:
        FAILURES.append(what)


def swapped(files, group, passwd, *argv, stdout=subprocess.PIPE):
    return subprocess.run(
        ["unshare", "--user", "--map-root-user", "--mount",
         "sh", "-c", SWAP, "sh", files["nss"], group, passwd, *argv],
        stdout=stdout, stderr=subprocess.PIPE)


def usable(files):
    try:
        got = swapped(files, files["empty"], files["empty"], "true")
    except OSError:
        return False
    return got.returncode == 0


def check_run(name, got, status, stdout, stderr):
    check(got.returncode == status, f"{name}: status {got.returncode}")
    check(got.stderr.decode() == stderr, f"{name}: stderr {got.stderr!r}")
    if stdout is not None:
        check(got.stdout == stdout, f"{name}: stdout {got.stdout[:300]!r}")


def main():
    crewlist, userlist = sys.argv[1:3]
    with tempfile.TemporaryDirectory() as tmp:
        files = {}
        for key, text in (("nss", NSSWITCH), ("empty", ""), ("group", GROUP),
                          ("passwd", PASSWD)):
            files[key] = os.path.join(tmp, key)
            with open(files[key], "w") as f:
                f.write(text)
        if not usable(files):
            print("no private mount namespace here: skipped")
            return SKIP
        run_cases(crewlist, userlist, files)
    for f in FAILURES:
        print("FAIL:", f)
    return 1 if FAILURES else 0


def run_cases(crewlist, userlist, files):
    group, passwd, empty = files["group"], files["passwd"], files["empty"]

    # The fixture entries, formatted.  Lines the library rejects are its own
    # business: the same run of getent says which entries exist.
    got = swapped(files, group, empty, crewlist)
    check_run("crewlist fixture", got, 0, None, "")
    lines = got.stdout.decode().split("\n")
    check(lines[-1] == "", "crewlist fixture: no final newline")
    for line in ("nomembers:x:50:", "wheel:*:10:a,b",
                 f"huge:x:65534:{HUGE_MEMBERS}", "single::12:c"):
        check(line in lines, f"crewlist fixture: no line {line[:60]!r}")
    want = swapped(files, group, empty, "getent", "group")
    check(got.stdout == want.stdout, "crewlist fixture: differs from getent")

    got = swapped(files, empty, passwd, userlist)
    check_run("userlist fixture", got, 0, PASSWD.encode(), "")

    # Empty databases: no output, success.
    check_run("crewlist empty", swapped(files, empty, empty, crewlist), 0, b"", "")
    check_run("userlist empty", swapped(files, empty, empty, userlist), 0, b"", "")

    # Output larger than the buffer to a full device: the failure shows in
    # the middle of the listing.
    full_msg = f"error writing standard output ({os.strerror(errno.ENOSPC)})\n"
    with open("/dev/full", "wb") as full:
        check_run("crewlist >/dev/full",
                  swapped(files, group, empty, crewlist, stdout=full),
                  1, None, "crewlist: " + full_msg)
        check_run("userlist >/dev/full",
                  swapped(files, empty, passwd, userlist, stdout=full),
                  1, None, "userlist: " + full_msg)

    # A database that cannot be read.
    eio = os.strerror(errno.EIO)
    check_run("crewlist unreadable", swapped(files, "EIO", empty, crewlist), 1,
              b"", f"crewlist: error reading the group database ({eio})\n")
    check_run("userlist unreadable", swapped(files, empty, "EIO", userlist), 1,
              b"", f"userlist: error reading the password database ({eio})\n")


if __name__ == "__main__":
    sys.exit(main())
