#!/bin/sh
# Redirections and getline, run by hand (not by CI):
#   bench/io.sh [path/to/vorn] [lines]
# Generates input of `lines` lines (a million by default) and compares, in
# the C locale, the CPU time (user and system) of the two programs of each
# pair, which take turns: the median of the ratios of their runs, so that a
# change in the machine's speed weighs on both alike:
#   - `getline line < file` in a loop against the record loop's `{ n++ }`
#     over the same file: at most 1.5 times as long;
#   - `print > ("out" i % 10)` (ten files in turns) against `print > "out"`:
#     at most 1.2 times as long, so that finding the redirection does not
#     grow with the number of open files.
# Two more lines show what the interpreter spends apart from the I/O: the
# getline loop's statement without any reading, and the ten files against
# one file whose name is computed by the same kind of expression.
# It also checks that `cmd | getline` in a loop starts the command once and
# that close makes the next getline start it again.
VORN=${1:-build/vorn}
LINES=${2:-1000000}
if [ ! -x "$VORN" ]; then
    echo "usage: $0 path/to/vorn [lines]" >&2
    exit 2
fi
VORN=$(cd "$(dirname "$VORN")" && pwd)/$(basename "$VORN")
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
LC_ALL=C
export LC_ALL

python3 - "$VORN" "$TMP" "$LINES" <<'PY'
import os
import resource
import statistics
import subprocess
import sys

vorn, tmp, lines = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = os.path.join(tmp, "input")
with open(data, "w") as f:
    for i in range(lines):
        f.write("%d alpha beta gamma %d delta\n" % (i, i * 7 % 1000))


def run(program, *args):
    """CPU seconds (user and system) of one run in the scratch directory, and
    its output.  On a loaded machine the time the run spends waiting for a
    processor varies far more than what it uses, so that is left out."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run([vorn, program, *args], cwd=tmp, stdout=subprocess.PIPE)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit("vorn exited with status %d on %s" % (done.returncode, program))
    used = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return used, done.stdout


TURNS = 11


def turns(first, second):
    """Runs the two calls in turns, TURNS times each: the median time of
    each, the median of the ratios of the second's time to the first's, run
    by run (a pair runs at about the same speed of the machine, which may
    change while the calls run), and each one's first output."""
    runs = ([], [])
    for _ in range(TURNS):
        runs[0].append(first())
        runs[1].append(second())
    ratios = [o[0] / b[0] if b[0] > 0 else float("inf") for b, o in zip(*runs)]
    medians = tuple(statistics.median(r[0] for r in rs) for rs in runs)
    return medians, statistics.median(ratios), (runs[0][0][1], runs[1][0][1])


failed = False


def compare(name, base_name, other_name, measured, limit):
    global failed
    (b_secs, o_secs), ratio, (b_out, o_out) = measured
    if b_out != o_out:
        print("%s: FAILED: the outputs differ (%r, %r)" % (name, b_out, o_out))
        failed = True
        return
    verdict = "ok" if ratio <= limit else "TOO SLOW"
    failed = failed or ratio > limit
    print("%-22s %s %6.3f s  %s %6.3f s  x%4.2f (at most x%.1f) %s"
          % (name, base_name, b_secs, other_name, o_secs, ratio, limit, verdict))


compare("getline < file", "{ n++ }", "getline loop",
        turns(lambda: run("{ n++ } END { print n }", "input"),
              lambda: run('BEGIN { while ((getline line < "input") > 0) n++; print n }')),
        1.5)
# What the loop statement costs by itself, without reading anything.
loop_secs = statistics.median(run('BEGIN { while (i++ < %d) n++; print n }' % lines)[0]
                              for _ in range(TURNS))
print("  the loop alone        %6.3f s" % loop_secs)



def written(*names):
    """The lines the runs left in the named output files, removing them."""
    count = 0
    for name in names:
        path = os.path.join(tmp, name)
        with open(path, "rb") as f:
            count += f.read().count(b"\n")
        os.remove(path)
    return count


def output_run(program, names):
    """As run, the output being the lines the run wrote to `names`."""
    secs, _ = run(program, "input")
    return secs, written(*names)


ONE = ('{ print > "out" }', ["out"])
TEN = ('{ print > ("out" NR % 10) }', ["out%d" % i for i in range(10)])
# The name computed as for the ten files but always the same: against the
# ten files, what is left is finding among ten open files instead of one.
SAME = ('{ print > ("out" NR % 1) }', ["out0"])
compare("print > ten files", "one file", "ten files",
        turns(lambda: output_run(*ONE), lambda: output_run(*TEN)), 1.2)
compare("  same name computed", "one name", "ten files",
        turns(lambda: output_run(*SAME), lambda: output_run(*TEN)), 1.2)

# The command appends a line to "runs" each time it starts.
_, out = run('BEGIN { c = "echo run >> runs; echo a; echo b"; '
             'for (i = 0; i < 5; i++) while ((c | getline l) > 0) n++; close(c); '
             'while ((c | getline l) > 0) n++; close(c); '
             'while ((getline r < "runs") > 0) runs++; print n, runs }')
verdict = "ok" if out == b"4 2\n" else "FAILED"
failed = failed or verdict != "ok"
print("cmd | getline loop     lines and starts: %s (want 4 2) %s" % (out.decode().strip(), verdict))
sys.exit(1 if failed else 0)
PY
