#!/usr/bin/env python3
"""vorn against perl doing the same work, run by hand (not by CI).

Usage: bench/vs_perl.py [--vorn PATH] [--rounds N] [--lines N] [NAME-SUBSTRING...]

Generates ASCII input, then runs each program in vorn and its perl
equivalent in turn (vorn, perl, vorn, perl, ...), N rounds, and prints the
median of the per-round ratios of CPU time (user + system of the child):
"vorn/perl" in C.UTF-8, and "UTF-8/C", vorn's own time in C.UTF-8 over its
time under LC_ALL=C.  Both programs' outputs must agree, so that a wrong
answer is not taken for a fast one.  The targets are listed beside each row.
"""

import argparse
import os
import random
import resource
import statistics
import subprocess
import sys
import tempfile

# name, target vorn/perl ratio, vorn program, perl program, input kind.
# Input kinds: "words" (space-separated lower-case words and numbers),
# "csv" (comma-separated fields), "none" (BEGIN only).
PROGRAMS = [
    ("string built-ins", 1.0,
     ["{ n += length(tolower($0)) + length(toupper($0)) + index($0, \"zz\") + length(substr($0, 3, 10)) } END { print n }"],
     ["-ne", "chomp; $n += length(lc $_) + length(uc $_) + (index($_, 'zz') + 1) + length(substr($_, 2, 10)); END { print \"$n\\n\" }"],
     "words"),
    ("match with captures", 1.0,
     ["{ if (match($0, /([a-z]+)([0-9]+) ([0-9]+)/, m)) n += m[2] + m[3] } END { print n + 0 }"],
     ["-ne", "if (/([a-z]+)([0-9]+) ([0-9]+)/) { $n += $2 + $3 } END { print $n + 0, \"\\n\" }"],
     "words"),
    ("word frequency", 1.0,
     ["{ for (i = 1; i <= NF; i++) c[tolower($i)]++ } END { for (w in c) n++; print n }"],
     ["-ne", "for (split) { $c{lc $_}++ } END { print scalar(keys %c), \"\\n\" }"],
     "words"),
    ("concatenate numbers", 1.0,
     ["BEGIN { for (i = 0; i < 1000000; i++) s = s i; print length(s) }"],
     ["-e", "my $s = ''; for (my $i = 0; $i < 1000000; $i++) { $s .= $i } print length($s), \"\\n\""],
     "none"),
    ("split on a comma", 1.0,
     ["{ n += split($0, f, \",\") } END { print n }"],
     ["-ne", "chomp; my @f = split(/,/, $_, -1); $n += @f; END { print \"$n\\n\" }"],
     "csv"),
    ("sum of field lengths", 1.0,
     ["{ for (i = 1; i <= NF; i++) s += length($i) } END { print s }"],
     ["-lane", "$s += length($_) for @F; END { print $s }"],
     "words"),
    ("fib(25) repeated", 0.6,
     ["function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2) } BEGIN { for (k = 0; k < 5; k++) s += fib(25); print s }"],
     ["-e", "sub fib { my $n = shift; return $n < 2 ? $n : fib($n - 1) + fib($n - 2) } my $s = 0; $s += fib(25) for 1..5; print \"$s\\n\""],
     "none"),
    ("empty loop to 1e7", 0.6,
     ["BEGIN { for (i = 0; i < 1e7; i++) ; print i }"],
     ["-e", "my $i; for ($i = 0; $i < 1e7; $i++) {} print \"$i\\n\""],
     "none"),
    ("-F, record loop", 0.5,
     ["-F,", "{ n += NF } END { print n }"],
     ["-F,", "-lane", "$n += @F; END { print $n }"],
     "csv"),
]

WORDS = ["alpha", "beta", "Gamma", "delta", "epsilon", "zeta", "ETA", "theta",
         "iota", "kappa", "lambda", "mu", "nu", "xi", "omicron", "pi", "rho"]


def make_input(kind, lines, path):
    rnd = random.Random(7)
    with open(path, "w") as f:
        for _ in range(lines):
            if kind == "csv":
                f.write(",".join(str(rnd.randrange(1000)) if rnd.random() < 0.5
                                 else rnd.choice(WORDS) for _ in range(8)) + "\n")
            else:
                parts = []
                for _ in range(8):
                    w = rnd.choice(WORDS)
                    parts.append(w + str(rnd.randrange(100)) if rnd.random() < 0.3 else w)
                parts.append(str(rnd.randrange(1000)))
                f.write(" ".join(parts) + "\n")


def cpu_of(cmd, stdin_path, env):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    with open(stdin_path, "rb") if stdin_path else open(os.devnull, "rb") as inp:
        out = subprocess.run(cmd, stdin=inp, stdout=subprocess.PIPE, env=env, check=True).stdout
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vorn", default="build/vorn")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--lines", type=int, default=200000)
    ap.add_argument("only", nargs="*")
    args = ap.parse_args()
    vorn = os.path.abspath(args.vorn)

    with tempfile.TemporaryDirectory() as tmp:
        inputs = {}
        for kind in ("words", "csv"):
            inputs[kind] = os.path.join(tmp, kind)
            make_input(kind, args.lines, inputs[kind])
        inputs["none"] = None

        base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        utf8 = dict(base, LC_ALL="C.UTF-8")
        c_env = dict(base, LC_ALL="C")
        print(f"{'program':24} {'vorn/perl':>10} {'target':>7} {'UTF-8/C':>8} {'vorn s':>7} {'perl s':>7}")
        failed = False
        for name, target, vprog, pprog, kind in PROGRAMS:
            if args.only and not any(o in name for o in args.only):
                continue
            ratios, local, vt, pt = [], [], [], []
            for _ in range(args.rounds):
                v, vout = cpu_of([vorn] + vprog, inputs[kind], utf8)
                p, pout = cpu_of(["perl"] + pprog, inputs[kind], utf8)
                c, cout = cpu_of([vorn] + vprog, inputs[kind], c_env)
                if vout.split() != pout.split() or vout != cout:
                    print(f"{name:24} OUTPUTS DIFFER: vorn {vout[:60]!r} perl {pout[:60]!r} C {cout[:60]!r}")
                    failed = True
                    break
                ratios.append(v / max(p, 1e-6))
                local.append(v / max(c, 1e-6))
                vt.append(v)
                pt.append(p)
            else:
                print(f"{name:24} {statistics.median(ratios):10.2f} {target:7.1f} "
                      f"{statistics.median(local):8.2f} {statistics.median(vt):7.3f} {statistics.median(pt):7.3f}")
        return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
