#!/bin/sh
# Runs the fuzz targets of a fuzz build (configured with -DVORN_FUZZ=ON) for
# a bounded time each, all at once, and fails when any of them finds
# something: a crash, a sanitizer report, a disagreement, a leak, or one
# input that takes longer than 10 seconds.
#
# Usage: test/fuzz/run_fuzzers.sh BUILD-DIR [SECONDS [TARGET...]]
#
# Each target starts from its seed corpus and its regression inputs,
# copied to a scratch directory (the kept corpus is never changed); the
# inputs it finds are thrown away at the end unless VORN_FUZZ_KEEP names
# a directory to keep them in (one subdirectory per target).  A finding is
# replayed through the target with its diagnostics shown, and the input is
# left in the scratch directory named in the report: copy it into
# test/fuzz/regressions/TARGET/ with the fix.
#
# VORN_FUZZ_SEED fixes libFuzzer's random seed (CI uses one, so that its
# run walks the same inputs each time); unset or 0, every run differs.
set -u
here=$(cd "$(dirname "$0")" && pwd)
builddir=${1:?usage: run_fuzzers.sh BUILD-DIR [SECONDS [TARGET...]]}
seconds=${2:-60}
[ $# -ge 2 ] && shift 2 || shift $#
targets=${*:-parse regex printf records}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vorn-fuzz.XXXXXX")
pids=""
for t in $targets; do
    exe=$builddir/fuzz_$t
    if [ ! -x "$exe" ]; then
        echo "run_fuzzers: $exe is missing (configure with -DVORN_FUZZ=ON)" >&2
        exit 2
    fi
    mkdir -p "$scratch/$t/corpus" "$scratch/$t/findings"
    for dir in "$here/corpus/$t" "$here/regressions/$t"; do
        [ -d "$dir" ] && cp "$dir"/* "$scratch/$t/corpus/" 2>/dev/null
    done
    # close_fd_mask=3: the targets' own diagnostics go nowhere; libFuzzer
    # and the sanitizers still report on a stream of their own.
    ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=1 "$exe" -seed="${VORN_FUZZ_SEED:-0}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
        -close_fd_mask=3 -print_final_stats=1 -detect_leaks=1 \
        -artifact_prefix="$scratch/$t/findings/" "$scratch/$t/corpus" \
        >"$scratch/$t/log" 2>&1 &
    pids="$pids $!:$t"
done

failed=0
for entry in $pids; do
    pid=${entry%%:*}
    t=${entry#*:}
    if wait "$pid"; then
        runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$scratch/$t/log" | grep -o '[0-9]*$')
        echo "fuzz_$t: no finding in ${runs:-?} inputs"
    else
        failed=1
        echo "fuzz_$t: FINDING (log: $scratch/$t/log)"
        grep -E 'ERROR|SUMMARY|Test unit written|fuzz finding' "$scratch/$t/log" | head -20
        for input in "$scratch/$t/findings"/*; do
            [ -f "$input" ] || continue
            echo "--- replay of $input:"
            "$builddir/fuzz_$t" "$input" 2>&1 \
                | sed -n '/fuzz finding\|ERROR:\|runtime error/,$p' | head -30
        done
    fi
done

if [ -n "${VORN_FUZZ_KEEP:-}" ]; then
    for t in $targets; do
        mkdir -p "$VORN_FUZZ_KEEP/$t"
        cp "$scratch/$t/corpus"/* "$VORN_FUZZ_KEEP/$t/" 2>/dev/null
    done
fi
[ "$failed" -eq 0 ] && rm -rf "$scratch"
exit "$failed"
