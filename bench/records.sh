#!/bin/sh
# The record loop against hand-written C, run by hand (not by CI):
#   bench/records.sh [path/to/vorn] [lines]
# Builds bench/records_ref.c, generates input of `lines` lines (a million by
# default), and times each program in vorn and in C on it (the best of three
# runs each, output to a file), in the C locale.
# vorn should stay within 3 times the C program on each.  The outputs must
# agree, so that a wrong answer is not taken for a fast one.  vorn's peak
# memory is shown for the input and for twice as many lines: it should not
# grow with the number of records.
VORN=${1:-build/vorn}
LINES=${2:-1000000}
if [ ! -x "$VORN" ]; then
    echo "usage: $0 path/to/vorn [lines]" >&2
    exit 2
fi
HERE=$(cd "$(dirname "$0")" && pwd)
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
LC_ALL=C
export LC_ALL

cc -O2 -o "$TMP/ref" "$HERE/records_ref.c" || exit 2
"$TMP/ref" gen "$LINES" > "$TMP/input"
"$TMP/ref" gen $((LINES * 2)) > "$TMP/input2"

python3 - "$VORN" "$TMP" <<'PY'
import filecmp
import os
import subprocess
import sys
import time

vorn, tmp = sys.argv[1:]
ref = os.path.join(tmp, "ref")

# name, the C program's mode, the vorn program
benchmarks = [
    ("field sum", "sum3", "{ s += $3 } END { print s }"),
    ("print $1, $2", "print12", "{ print $1, $2 }"),
    ("print", "print", "{ print }"),
    ("word count", "wc", "{ w += NF; c += length($0) + 1 } END { print NR, w, c }"),
]


def run(argv, input_name, output_name):
    """Wall-clock seconds of one run."""
    with open(os.path.join(tmp, input_name), "rb") as fin, \
            open(os.path.join(tmp, output_name), "wb") as fout:
        start = time.monotonic()
        status = subprocess.call(argv, stdin=fin, stdout=fout)
        elapsed = time.monotonic() - start
    if status != 0:
        sys.exit("%s exited with status %d" % (argv[0], status))
    return elapsed


def peak_kib(argv, input_name):
    """Peak resident KiB of one run, by GNU time (a child's own figure
    would include what it inherited from this process)."""
    if not os.access("/usr/bin/time", os.X_OK):
        return "?"
    with open(os.path.join(tmp, input_name), "rb") as fin:
        out = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdin=fin,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE).stderr
    return out.decode().strip().splitlines()[-1]


def best(argv, input_name, output_name, tries=3):
    """The fastest of a few runs: the machine may be busy."""
    return min(run(argv, input_name, output_name) for _ in range(tries))


failed = False
for name, mode, program in benchmarks:
    c_secs = best([ref, mode], "input", "ref.out")
    v_secs = best([vorn, program], "input", "vorn.out")
    if not filecmp.cmp(os.path.join(tmp, "ref.out"), os.path.join(tmp, "vorn.out"), shallow=False):
        print("%-14s FAILED: the outputs differ" % name)
        failed = True
        continue
    v_peak = peak_kib([vorn, program], "input")
    v_peak2 = peak_kib([vorn, program], "input2")
    ratio = v_secs / c_secs if c_secs > 0 else float("inf")
    verdict = "ok" if ratio <= 3 else "TOO SLOW"
    if ratio > 3:
        failed = True
    print("%-14s C %6.3f s  vorn %6.3f s  x%5.2f %-8s  vorn peak %s KiB, twice the lines %s KiB"
          % (name, c_secs, v_secs, ratio, verdict, v_peak, v_peak2))
sys.exit(1 if failed else 0)
PY
