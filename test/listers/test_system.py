#!/usr/bin/env python3
"""crewlist and userlist against the live system databases.

Usage: test_system.py CREWLIST USERLIST

getent enumerates the same databases through the same calls and prints the
same colon layout, so its output is the expected output entry for entry.
"""
import errno
import os
import shutil
import subprocess
import sys

FAILURES = []


def check(cond, what):
    if not cond:
        FAILURES.append(what)


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, **kwargs)


def check_against_getent(prog, database, fields, ids):
    """FIELDS colon-separated fields, numeric identifiers in [2, IDS)."""
    name = os.path.basename(prog)
    got = run([prog])
    check(got.returncode == 0, f"{name}: status {got.returncode}")
    check(got.stderr == b"", f"{name}: stderr {got.stderr!r}")
    lines = got.stdout.decode("utf-8", "surrogateescape").split("\n")
    check(lines[-1] == "", f"{name}: output does not end in a newline")
    lines = lines[:-1]
    check(lines, f"{name}: empty output (the {database} database has no root?)")

    want = run(["getent", database])
    check(want.returncode == 0, f"getent {database}: status {want.returncode}")
    want_lines = want.stdout.decode("utf-8", "surrogateescape").splitlines()
    check(len(lines) == len(want_lines),
          f"{name}: {len(lines)} lines, getent has {len(want_lines)}")
    for i, (line, want_line) in enumerate(zip(lines, want_lines)):
        got_fields = line.split(":")
        check(len(got_fields) == fields,
              f"{name}: line {i + 1} has {len(got_fields)} fields: {line!r}")
        check(got_fields == want_line.split(":"),
              f"{name}: line {i + 1} is {line!r}, getent says {want_line!r}")
        # Identifiers print as plain decimal numbers.
        for f in got_fields[2:ids]:
            check(f.lstrip("-").isdigit(),
                  f"{name}: line {i + 1} identifier {f!r}")

    # Arguments are ignored, options included.
    for args in (["--help"], ["-x", "extra", ""], ["--"]):
        again = run([prog, *args])
        check((again.returncode, again.stdout, again.stderr) ==
              (0, got.stdout, b""), f"{name} {args}: output differs")


def check_write_failures(prog):
    name = os.path.basename(prog)
    # A full device: the lines fit the buffer, so the failure shows at the
    # final flush.
    with open("/dev/full", "wb") as full:
        got = subprocess.run([prog], stdout=full, stderr=subprocess.PIPE)
    msg = f"{name}: error writing standard output ({os.strerror(errno.ENOSPC)})\n"
    check((got.returncode, got.stderr.decode()) == (1, msg),
          f"{name} >/dev/full: status {got.returncode}, stderr {got.stderr!r}")

    # Standard output closed altogether.
    got = subprocess.run([prog], stderr=subprocess.PIPE,
                         preexec_fn=lambda: os.close(1))
    msg = f"{name}: error writing standard output ({os.strerror(errno.EBADF)})\n"
    check((got.returncode, got.stderr.decode()) == (1, msg),
          f"{name} >&-: status {got.returncode}, stderr {got.stderr!r}")


def main():
    crewlist, userlist = sys.argv[1:3]
    if shutil.which("getent") is None:
        print("getent not found")
        return 1
    check_against_getent(crewlist, "group", 4, 3)
    check_against_getent(userlist, "passwd", 7, 4)
    check_write_failures(crewlist)
    check_write_failures(userlist)
    for f in FAILURES:
        print("FAIL:", f)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
