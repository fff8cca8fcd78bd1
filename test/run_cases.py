#!/usr/bin/env python3
"""Run a file of end-to-end cases against the built vorn binary.

Usage: run_cases.py [--env NAME=VALUE | --subst NAME=VALUE]... VORN CASES-FILE
                    [CASE-NAME-SUBSTRING]

Each --env adds NAME=VALUE to the base environment of every case (a case's
own env section still overrides it); the same cases can thus run once more
in another configuration, such as VORN_NO_DFA=1.  Each --subst makes
"{NAME}" stand for VALUE in args, env and files, as "{dir}" does, and shows
VALUE in the output as "{NAME}" (a directory of the build tree, say).

A cases file is a sequence of cases.  Lines before the first case are
comments.  A case starts with a line "=== name" and holds sections, each
starting with a line "--- section [modifiers]"; a section's content is every
following line up to the next "---" or "===" line, taken byte for byte with
its newlines.  A content line that must itself begin with "---", "===" or a
backslash is written with one extra leading backslash.

Sections:
  --- args         the command-line arguments, split like a POSIX shell
                   (shlex); several lines are joined.  "{dir}" stands for the
                   case's scratch directory, the working directory of the run.
  --- env          lines NAME=VALUE added to the environment.  The base
                   environment holds only PATH and LC_ALL=C; "-NAME" removes.
  --- file NAME    a file written into the scratch directory before the run.
  --- stdin        standard input (default: empty).
  --- stdout       expected standard output (default: empty).
  --- stderr       expected standard error (default: empty).
  --- status       expected exit status (default: 0); a signal is -N.
  --- skip         the case is skipped; the content says why.
  --- mask         lines REGEX or REGEX=>TEXT (Python re, multi-line mode):
                   every match in the actual stdout and stderr is replaced
                   by TEXT (default "?") before the comparison, for output
                   that varies from run to run such as addresses.  Applied
                   in the order given.
  --- limits       lines NAME=VALUE setting resource limits of the run
                   (soft and hard), NAME being a resource.RLIMIT_* name
                   without its prefix: NOFILE=16, AS=1000000000.  AS is
                   left unset when ASAN_OPTIONS is in the environment: a
                   sanitizer build reserves more address space than any
                   such limit allows.
  --- stdout-file PATH
                   standard output is opened on PATH ("{dir}" as in args;
                   /dev/full to make every write fail) instead of being
                   captured, and stdout is not compared; the section has no
                   content.

Modifiers of the content sections (file, stdin, stdout, stderr):
  -n   the content's last newline is dropped;
  -e   the content is decoded with Python string escapes (\\x00, \\t, \\n...)
       after the newline rule, for bytes that a text file cannot show.

In the output, the binary's own path (messages that name argv[0] as given)
reads "{vorn}" and the scratch directory "{dir}".

Each case is compared byte for byte on stdout, stderr and status; a failure
prints a readable diff.  The exit status is 1 when any case failed.
"""

import difflib
import resource
import os
import re
import shlex
import subprocess
import sys
import tempfile

CONTENT_SECTIONS = {"file", "stdin", "stdout", "stderr"}
TIMEOUT_SECONDS = 60


class Case:
    def __init__(self, name, line):
        self.name = name
        self.line = line
        self.args = []
        self.env = {}
        self.unset = []
        self.files = {}
        self.stdin = b""
        self.stdout = b""
        self.stderr = b""
        self.status = 0
        self.skip = None
        self.stdout_file = None
        self.limits = {}
        self.masks = []


def decode_content(lines, modifiers):
    text = "".join(lines)
    if "-n" in modifiers and text.endswith("\n"):
        text = text[:-1]
    data = text.encode("utf-8", "surrogateescape")
    if "-e" in modifiers:
        data = data.decode("latin-1").encode("latin-1").decode("unicode_escape").encode("latin-1")
    return data


def unescape_line(line):
    if line.startswith("\\"):
        return line[1:]
    return line


def finish_section(case, header, lines):
    if header is None:
        return
    words = header.split()
    kind, rest = words[0], words[1:]
    if kind == "args":
        text = "".join(lines)
        case.args = shlex.split(text)
    elif kind == "env":
        for line in lines:
            line = line.rstrip("\n")
            if not line:
                continue
            if line.startswith("-"):
                case.unset.append(line[1:])
            else:
                name, _, value = line.partition("=")
                case.env[name] = value
    elif kind == "file":
        if not rest:
            raise ValueError(f"case {case.name}: '--- file' needs a name")
        case.files[rest[0]] = decode_content(lines, rest[1:])
    elif kind in ("stdin", "stdout", "stderr"):
        setattr(case, kind, decode_content(lines, rest))
    elif kind == "status":
        case.status = int("".join(lines).strip() or "0")
    elif kind == "stdout-file":
        if not rest:
            raise ValueError(f"case {case.name}: '--- stdout-file' needs a path")
        case.stdout_file = rest[0]
    elif kind == "limits":
        for line in lines:
            line = line.strip()
            if not line:
                continue
            name, _, value = line.partition("=")
            case.limits[getattr(resource, "RLIMIT_" + name)] = int(value)
    elif kind == "mask":
        for line in lines:
            line = line.rstrip("\n")
            if not line:
                continue
            pattern, sep, text = line.partition("=>")
            case.masks.append((re.compile(pattern.encode("utf-8", "surrogateescape"), re.M),
                               text.encode("utf-8", "surrogateescape") if sep else b"?"))
    elif kind == "skip":
        case.skip = "".join(lines).strip() or "skipped"
    else:
        raise ValueError(f"case {case.name}: unknown section '{kind}'")


def parse_cases(path):
    cases = []
    case = None
    header = None
    lines = []
    with open(path, encoding="utf-8", errors="surrogateescape", newline="") as f:
        for number, line in enumerate(f, 1):
            if line.startswith("=== "):
                if case is not None:
                    finish_section(case, header, lines)
                case = Case(line[4:].strip(), number)
                cases.append(case)
                header, lines = None, []
            elif line.startswith("--- ") or line.rstrip("\n") == "---":
                if case is None:
                    raise ValueError(f"{path}:{number}: section outside a case")
                finish_section(case, header, lines)
                header, lines = line[4:].strip(), []
            elif case is not None and header is not None:
                lines.append(unescape_line(line))
    if case is not None:
        finish_section(case, header, lines)
    return cases


def show(data):
    text = data.decode("utf-8", "backslashreplace")
    out = []
    for line in text.splitlines(keepends=True):
        visible = line.replace("\t", "\\t").replace("\r", "\\r").replace("\x00", "\\0")
        if visible.endswith("\n"):
            visible = visible[:-1]
        else:
            visible += "\\ (no newline)"
        out.append(visible + "\n")
    return out


def substitute(text, substs):
    for name, value in substs.items():
        text = text.replace("{" + name + "}", value)
    return text


def run_case(vorn, case, base_env, substs):
    with tempfile.TemporaryDirectory(prefix="vorn-case-") as scratch:
        for name, data in case.files.items():
            path = os.path.join(scratch, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            for sname, value in substs.items():
                data = data.replace(("{" + sname + "}").encode(), value.encode())
            with open(path, "wb") as f:
                f.write(data)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C"}
        env.update(base_env)
        for name in case.unset:
            env.pop(name, None)
        env.update({k: substitute(v, substs).replace("{dir}", scratch)
                    for k, v in case.env.items()})
        args = [substitute(a, substs).replace("{dir}", scratch) for a in case.args]
        out_file = None
        if case.stdout_file is not None:
            out_file = open(case.stdout_file.replace("{dir}", scratch), "wb")
        limits = {k: v for k, v in case.limits.items()
                  if not (k == resource.RLIMIT_AS and "ASAN_OPTIONS" in os.environ)}

        def set_limits():
            for what, value in limits.items():
                resource.setrlimit(what, (value, value))

        try:
            proc = subprocess.run([vorn] + args, input=case.stdin,
                                  preexec_fn=set_limits if limits else None,
                                  stdout=out_file if out_file else subprocess.PIPE,
                                  stderr=subprocess.PIPE,
                                  cwd=scratch, env=env, timeout=TIMEOUT_SECONDS)
        except subprocess.TimeoutExpired:
            return [f"timed out after {TIMEOUT_SECONDS}s\n"]
        finally:
            if out_file:
                out_file.close()
        if out_file:
            proc.stdout = case.stdout
        stdout = proc.stdout.replace(vorn.encode(), b"{vorn}").replace(scratch.encode(), b"{dir}")
        stderr = proc.stderr.replace(vorn.encode(), b"{vorn}").replace(scratch.encode(), b"{dir}")
        for name, value in substs.items():
            stdout = stdout.replace(value.encode(), ("{" + name + "}").encode())
            stderr = stderr.replace(value.encode(), ("{" + name + "}").encode())
        for pattern, text in case.masks:
            stdout = pattern.sub(lambda _m, t=text: t, stdout)
            stderr = pattern.sub(lambda _m, t=text: t, stderr)
        problems = []
        for what, want, got in (("stdout", case.stdout, stdout), ("stderr", case.stderr, stderr)):
            if want != got:
                problems.append(f"{what} differs:\n")
                problems.extend(difflib.unified_diff(show(want), show(got), "expected", "actual"))
        if proc.returncode != case.status:
            problems.append(f"status: expected {case.status}, got {proc.returncode}\n")
        return problems


def main():
    argv = sys.argv[1:]
    base_env = {}
    substs = {}
    while len(argv) >= 2 and argv[0] in ("--env", "--subst"):
        name, sep, value = argv[1].partition("=")
        if not sep:
            print(f"{argv[0]} needs NAME=VALUE, not {argv[1]!r}", file=sys.stderr)
            return 2
        (base_env if argv[0] == "--env" else substs)[name] = value
        argv = argv[2:]
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    vorn, path = os.path.abspath(argv[0]), argv[1]
    only = argv[2] if len(argv) > 2 else None
    failed = passed = skipped = 0
    for case in parse_cases(path):
        if only and only not in case.name:
            continue
        if case.skip:
            skipped += 1
            print(f"SKIP {case.name}: {case.skip}")
            continue
        problems = run_case(vorn, case, base_env, substs)
        if problems:
            failed += 1
            print(f"FAIL {os.path.basename(path)}:{case.line}: {case.name}")
            sys.stdout.writelines("    " + p for p in problems)
        else:
            passed += 1
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
