#!/bin/sh
# Regular-expression filters against grep, run by hand (not by CI):
#   bench/regex.sh [path/to/vorn] [lines] [locale]
# Generates `lines` lines (a million by default) and times each filter in
# vorn (with the DFA, and with VORN_NO_DFA set) and in grep on the same input,
# the best of five runs each (nine for vorn with the DFA), in the given
# locale (C by default).  The time vorn needs only to read the records
# ('END { print NR }') is shown first; each run of a filter comes between
# two runs of that reading.
# The counts of vorn and grep must agree, so that a wrong answer is not taken
# for a fast one; the last rows search for positions (match, gsub, a regexp
# FS), which grep cannot do: their counts are checked against VORN_NO_DFA.  "added" is what a filter adds to the cost of reading the
# records, as a multiple of that cost: its best time over the best of the
# readings beside its runs, less one.  "median" is the same from each run
# and the faster reading beside it, the median of those: a spell of a
# shared machine then weighs on both times alike, while the best times
# leave out what other work added.  "/grep" is vorn's time over grep's.
VORN=${1:-build/vorn}
LINES=${2:-1000000}
LOCALE=${3:-C}
if [ ! -x "$VORN" ]; then
    echo "usage: $0 path/to/vorn [lines] [locale]" >&2
    exit 2
fi
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
LC_ALL=$LOCALE
export LC_ALL

python3 - "$VORN" "$TMP" "$LINES" <<'PY'
import os
import random
import statistics
import subprocess
import sys
import time

vorn, tmp, lines = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = os.path.join(tmp, "input")

# Lines of five to nine space-separated fields; the third is a number in
# four lines out of five.  A few hold foo<digits>bar, the ten words or
# "error" in some mix of cases.
rng = random.Random(4711)
vocabulary = ["lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing",
              "elit", "sed", "eiusmod", "tempor", "incididunt", "labore", "magna",
              "foobar", "foo1x", "barfoo", "fo0bar", "erro", "rorre"]
words = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel",
         "india", "juliet"]
with open(data, "w") as out:
    for _ in range(lines):
        n = rng.randint(5, 9)
        fields = [rng.choice(vocabulary) for _ in range(n)]
        if rng.random() < 0.8:
            fields[2] = str(rng.randint(0, 99999))
        r = rng.random()
        if r < 0.02:
            fields[rng.randrange(n)] = "x%sfoo%dbar" % (rng.choice("ab"), rng.randint(0, 999))
        elif r < 0.05:
            fields[rng.randrange(n)] = rng.choice(words)
        elif r < 0.07:
            fields[rng.randrange(n)] = "".join(c.upper() if rng.random() < 0.5 else c for c in "error")
        out.write(" ".join(fields) + "\n")

ten = "|".join(words)
# name, vorn program, grep arguments
benchmarks = [
    ("read only (END { print NR })", "END { print NR }", None),
    ("/foo[0-9]+bar/", "/foo[0-9]+bar/ { n++ } END { print n + 0 }", ["-E", "-c", "foo[0-9]+bar"]),
    ("ten-word alternation", "/%s/ { n++ } END { print n + 0 }" % ten, ["-E", "-c", ten]),
    ("IGNORECASE /error/", "BEGIN { IGNORECASE = 1 } /error/ { n++ } END { print n + 0 }",
     ["-c", "-i", "error"]),
    ("$3 ~ /^[0-9]+$/", "$3 ~ /^[0-9]+$/ { n++ } END { print n + 0 }",
     ["-E", "-c", "^[^ ]+ [^ ]+ [0-9]+( |$)"]),
    # Word anchors and classes, which need whole characters in UTF-8.
    ("/\\<error/", "/\\<error/ { n++ } END { print n + 0 }", ["-E", "-c", "\\<error"]),
    ("/[[:alpha:]]+[0-9]x/", "/[[:alpha:]]+[0-9]x/ { n++ } END { print n + 0 }",
     ["-E", "-c", "[[:alpha:]]+[0-9]x"]),
    ("IGNORECASE /[a-z]+ error/", "BEGIN { IGNORECASE = 1 } /[a-z]+ error/ { n++ } END { print n + 0 }",
     ["-E", "-c", "-i", "[a-z]+ error"]),
    # Tests that are not a program's one rule: each record is read and
    # searched on its own.
    ("if (/Q/) in an action", "{ if (/Q/) n++ } END { print n + 0 }", ["-c", "Q"]),
    ("two rules, /e/ and /Q/", "/e/ { n++ } /Q/ { m++ } END { print n + 0 }", ["-c", "e"]),
    # Searches for positions (no grep equivalent; checked against VORN_NO_DFA).
    ("match() with RSTART", "{ if (match($0, /x[ab]foo[0-9]+/)) n += RSTART } END { print n + 0 }", None),
    ("match() with an array", "{ if (match($0, /([a-z]+) ([0-9]+)/, m)) n += m[2] } END { print n + 0 }", None),
    ("gsub(/[0-9]+/, \"#\")", "{ n += gsub(/[0-9]+/, \"#\") } END { print n + 0 }", None),
    ("FS = \" +[0-9]\"", "BEGIN { FS = \" +[0-9]\" } { n += NF } END { print n + 0 }", None),
]


def run_once(argv, env):
    """The output and the wall-clock time of one run."""
    with open(data, "rb") as fin:
        start = time.monotonic()
        proc = subprocess.run(argv, stdin=fin, stdout=subprocess.PIPE, env=env)
        elapsed = time.monotonic() - start
    if proc.returncode not in (0, 1):
        sys.exit("%s exited with status %d" % (argv[0], proc.returncode))
    return proc.stdout.decode().strip(), elapsed


def best_of(runs, argv, env, beside=None):
    """The output and the best wall-clock time of some runs (the machine may
    be shared).  With `beside`, each run comes between two runs of that
    command, whose best time is returned too, and so is the median of each
    run's time over the faster of the two beside it: ratios taken within one
    spell of the machine."""
    best = beside_best = None
    ratios = []
    output = None
    for _ in range(runs):
        before = run_once(beside, env)[1] if beside is not None else None
        output, elapsed = run_once(argv, env)
        best = elapsed if best is None else min(best, elapsed)
        if beside is not None:
            after = run_once(beside, env)[1]
            beside_best = min(before, after) if beside_best is None else min(beside_best, before, after)
            ratios.append(elapsed / min(before, after))
    return output, best, beside_best, statistics.median(ratios) if ratios else None


with_dfa = dict(os.environ)
with_dfa.pop("VORN_NO_DFA", None)
without_dfa = dict(with_dfa, VORN_NO_DFA="1")

print("%d lines, LC_ALL=%s" % (lines, os.environ.get("LC_ALL", "")))
print("%-30s %10s %10s %10s %7s %7s %7s %10s" % ("", "vorn", "no DFA", "grep", "added", "median", "/grep", "count"))
failed = False
read_program = [vorn, benchmarks[0][1]]
for name, program, grep_args in benchmarks:
    # What a filter adds is measured against the reading measured beside it.
    count, dfa_time, read_time, to_read = best_of(9, [vorn, program], with_dfa, read_program)
    no_dfa_count, no_dfa_time, _, _ = best_of(5, [vorn, program], without_dfa)
    grep_cell = ratio_cell = added_cell = median_cell = "-"
    ok = count == no_dfa_count
    if grep_args is not None:
        added_cell = "%6.2fx" % ((dfa_time - read_time) / read_time)
        median_cell = "%6.2fx" % (to_read - 1)
        grep_count, grep_time, _, _ = best_of(5, ["grep"] + grep_args, with_dfa)
        grep_cell = "%9.3fs" % grep_time
        ratio_cell = "%6.2fx" % (dfa_time / grep_time)
        ok = ok and count == grep_count
    print("%-30s %9.3fs %9.3fs %10s %7s %7s %7s %10s%s" % (name, dfa_time, no_dfa_time, grep_cell, added_cell,
                                                           median_cell, ratio_cell, count,
                                                           "" if ok else "  COUNTS DIFFER"))
    failed = failed or not ok
sys.exit(1 if failed else 0)
PY
