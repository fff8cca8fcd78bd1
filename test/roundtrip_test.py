#!/usr/bin/env python3
"""Round trip of the program printer over a corpus of programs.

Usage: roundtrip_test.py VORN CORPUS-DIR [NAME-SUBSTRING]

For each CORPUS-DIR/*.awk program:
  1. the program is run, and run again with --pretty-print: the printed text
     (without its header line, which holds the time) is kept;
  2. the printed program is run on the same input: its standard output and
     exit status must be those of the original;
  3. the printed program is printed in turn: the text must not change.

Lines at the top of a program beginning with "#@" are directives:
  #@ input FILE        standard input is CORPUS-DIR/FILE (default: empty)
  #@ args ARGS...      more command-line arguments for every run (shlex)
  #@ env NAME=VALUE    added to the environment (base: PATH and LC_ALL=C)
  #@ print-only WHY    step 2 is skipped: the program cannot run here yet;
                       steps 1 and 3 still hold

The exit status is 1 when any program failed.
"""

import difflib
import os
import shlex
import subprocess
import sys
import tempfile

TIMEOUT_SECONDS = 60


class Failure(Exception):
    pass


class Program:
    def __init__(self, path):
        self.path = path
        self.name = os.path.basename(path)
        self.input = b""
        self.args = []
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C"}
        self.print_only = None
        corpus = os.path.dirname(path)
        with open(path, encoding="utf-8") as f:
            for line in f:
                if not line.startswith("#@"):
                    break
                word, _, rest = line[2:].strip().partition(" ")
                rest = rest.strip()
                if word == "input":
                    with open(os.path.join(corpus, rest), "rb") as inp:
                        self.input = inp.read()
                elif word == "args":
                    self.args += shlex.split(rest)
                elif word == "env":
                    name, _, value = rest.partition("=")
                    self.env[name] = value
                elif word == "print-only":
                    self.print_only = rest or "unspecified"
                else:
                    raise SystemExit(f"{path}: unknown directive #@ {word}")


def run(vorn, prog, source, workdir, extra=()):
    if "ASAN_OPTIONS" in os.environ:
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            if name in os.environ:
                prog.env.setdefault(name, os.environ[name])
    return subprocess.run([vorn, *extra, "-f", source, *prog.args], input=prog.input,
                          capture_output=True, cwd=workdir, env=prog.env,
                          timeout=TIMEOUT_SECONDS)


def printed(vorn, prog, source, workdir):
    """The run's result and the printed text without its header line."""
    out = os.path.join(workdir, "printed.out")
    result = run(vorn, prog, source, workdir, ["--pretty-print=" + out])
    text = b""
    if os.path.exists(out):
        with open(out, "rb") as f:
            text = f.read()
        os.remove(out)
    header, _, rest = text.partition(b"\n")
    if not header.startswith(b"\t# vorn profile, created "):
        raise Failure(f"{os.path.basename(source)} was not printed (status {result.returncode}):\n"
                      + result.stderr.decode("utf-8", "replace"))
    return result, rest


def diff(label_a, a, label_b, b):
    lines = difflib.unified_diff(a.decode("utf-8", "replace").splitlines(True),
                                 b.decode("utf-8", "replace").splitlines(True),
                                 label_a, label_b)
    return "".join(lines)


def check(vorn, prog):
    """A list of failure descriptions (empty when the program passes)."""
    failures = []
    with tempfile.TemporaryDirectory() as workdir:
        source = os.path.abspath(prog.path)
        original, text1 = printed(vorn, prog, source, workdir)
        if prog.print_only is None and (original.returncode == 2 or original.returncode < 0):
            failures.append(f"the original failed with status {original.returncode}:\n"
                            + original.stderr.decode("utf-8", "replace"))
        first = os.path.join(workdir, "first.awk")
        with open(first, "wb") as f:
            f.write(text1)

        if prog.print_only is None:
            plain = run(vorn, prog, source, workdir)
            again = run(vorn, prog, first, workdir)
            if again.stdout != plain.stdout:
                failures.append("the printed program's output differs:\n"
                                + diff("original", plain.stdout, "printed", again.stdout))
            if again.returncode != plain.returncode:
                failures.append(f"status {plain.returncode} became {again.returncode}:\n"
                                + again.stderr.decode("utf-8", "replace"))

        _, text2 = printed(vorn, prog, first, workdir)
        if text2 != text1:
            failures.append("printing the printed program changed it:\n"
                            + diff("first", text1, "second", text2))
    return failures


def main():
    if len(sys.argv) not in (3, 4):
        raise SystemExit(__doc__)
    vorn, corpus = os.path.abspath(sys.argv[1]), sys.argv[2]
    pick = sys.argv[3] if len(sys.argv) == 4 else ""
    names = sorted(n for n in os.listdir(corpus) if n.endswith(".awk") and pick in n)
    if not names:
        raise SystemExit(f"no programs in {corpus}")
    failed = 0
    for name in names:
        prog = Program(os.path.join(corpus, name))
        try:
            failures = check(vorn, prog)
        except Failure as e:
            failures = [str(e)]
        note = f" (print only: {prog.print_only})" if prog.print_only else ""
        if failures:
            failed += 1
            print(f"FAIL {name}{note}")
            for failure in failures:
                print("  " + failure.replace("\n", "\n  "))
        else:
            print(f"ok   {name}{note}")
    print(f"{len(names) - failed} of {len(names)} programs passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
