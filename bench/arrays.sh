#!/bin/sh
# Array programs, run by hand (not by CI):
#   bench/arrays.sh [path/to/vorn]
# Prints the wall-clock time and the peak resident memory of each program.
# Every program runs in BEGIN, so no input is read; each result is checked
# so that a wrong answer is not taken for a fast one.
VORN=${1:-build/vorn}
if [ ! -x "$VORN" ]; then
    echo "usage: $0 path/to/vorn" >&2
    exit 2
fi

fail=0

# run NAME EXPECTED PROGRAM: the program's output must be EXPECTED.
run() {
    python3 - "$VORN" "$1" "$2" "$3" <<'EOF' || fail=1
import resource, subprocess, sys, time
vorn, name, expected, program = sys.argv[1:]
start = time.monotonic()
got = subprocess.run([vorn, program], capture_output=True, text=True).stdout.strip()
secs = time.monotonic() - start
peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
if got != expected:
    print("%-40s FAILED (got %r)" % (name, got))
    sys.exit(1)
print("%-40s %7.3f s %8.1f MB" % (name, secs, peak_mb))
EOF
}

N=1000000

run "empty program (baseline memory)" "" 'BEGIN { }'

run "fill and read a[1..n]" 500000500000 \
    "BEGIN { for (i = 1; i <= $N; i++) a[i] = i; for (i = 1; i <= $N; i++) s += a[i]; print s }"

run "fill and read a[-1..-n]" 500000500000 \
    "BEGIN { for (i = 1; i <= $N; i++) a[-i] = i; for (i = 1; i <= $N; i++) s += a[-i]; print s }"

run "fill and read a[\"k\" i] (strings)" 500000500000 \
    "BEGIN { for (i = 1; i <= $N; i++) a[\"k\" i] = i; for (i = 1; i <= $N; i++) s += a[\"k\" i]; print s }"

run "sparse a[i * 7919]" 500000500000 \
    "BEGIN { for (i = 1; i <= $N; i++) a[i * 7919] = i; for (k in a) s += a[k]; print s }"

run "split of a line of 1e6 fields, 5 times" 5000000 \
    "BEGIN { for (i = 0; i < $N; i++) line = line i \" \"; for (r = 0; r < 5; r++) n += split(line, f); print n }"

for order in @unsorted @ind_str_asc @ind_str_desc @ind_num_asc @ind_num_desc \
    @val_str_asc @val_str_desc @val_num_asc @val_num_desc @val_type_asc @val_type_desc; do
    run "for-in 200000, $order" 200000 \
        "BEGIN { for (i = 1; i <= 200000; i++) a[i] = (i * 7919) % 1000; PROCINFO[\"sorted_in\"] = \"$order\"; for (k in a) n++; print n }"
done

run "for-in 200000, user function" 200000 \
    "function cmp(i1, v1, i2, v2) { return v1 - v2 } BEGIN { for (i = 1; i <= 200000; i++) a[i] = (i * 7) % 1000; PROCINFO[\"sorted_in\"] = \"cmp\"; for (k in a) n++; print n }"

run "asort 200000 values" 200000 \
    "BEGIN { for (i = 1; i <= 200000; i++) a[i] = (i * 7919) % 200003; print asort(a) }"

# A delete looks at the parameters of the running calls only when one of
# them is bound to a sub-array: deleting in every call of a deep recursion
# stays linear.
run "delete in each of 40000 nested calls" 40000 \
    "function r(k,   loc) { if (k == 0) return 0; t[k][1] = 1; delete t[k]; loc[1] = 1; delete loc; return r(k - 1) + 1 } BEGIN { print r(40000) }"
# Each call is given a sub-array one level deeper and deletes the next one:
# every delete looks at each running call once.
run "delete in each of 5000 calls on nested sub-arrays" "5000 0" \
    "function mk(a, d) { if (d == 0) return; a[1][\"x\"] = 1; mk(a[1], d - 1) } function f(a, d) { if (d == 0) return 0; f(a[1], d - 1); delete a[1]; return d } BEGIN { mk(t, 5000); print f(t, 5000), length(t) }"

exit $fail
