#!/bin/sh
# CPU-bound programs for the interpreter, run by hand (not by CI):
#   bench/interp.sh [path/to/vorn]
# Prints the wall-clock time of each program.  Every program runs in BEGIN,
# so no input is read; each result is checked so that a wrong answer is not
# taken for a fast one.
VORN=${1:-build/src/vorn}
if [ ! -x "$VORN" ]; then
    echo "usage: $0 path/to/vorn" >&2
    exit 2
fi

fail=0

# run NAME EXPECTED PROGRAM: the program's output (reduced to its byte count
# when EXPECTED starts with "bytes:") must be EXPECTED.
run() {
    name=$1
    expected=$2
    program=$3
    start=$(date +%s.%N)
    case $expected in
    bytes:*)
        got="bytes:$("$VORN" "$program" | wc -c | tr -d ' ')"
        ;;
    *)
        got=$("$VORN" "$program")
        ;;
    esac
    end=$(date +%s.%N)
    secs=$(python3 -c "print('%.3f' % ($end - $start))")
    if [ "$got" != "$expected" ]; then
        printf '%-26s FAILED (got %s)\n' "$name" "$got"
        fail=1
    else
        printf '%-26s %8s s\n' "$name" "$secs"
    fi
}

run "arithmetic loop" 49999995000000 \
    'BEGIN { for (i = 0; i < 10000000; i++) s += i; print s }'

run "string concatenation" bytes:2000001 \
    'BEGIN { for (i = 0; i < 1000000; i++) s = s "ab"; print s }'

run "string building (a b c)" bytes:3000001 \
    'BEGIN { for (i = 0; i < 1000000; i++) s = s "a" "b" "c"; print s }'

run "associative counting" "1000 2000" \
    'BEGIN { for (i = 0; i < 2000000; i++) count["k" (i % 1000)]++; n = 0; for (k in count) n++; print n, count["k7"] }'

run "recursive function calls" 832040 \
    'function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2) } BEGIN { print fib(30) }'

run "printf" "499999:166666.33:x" \
    'BEGIN { for (i = 0; i < 500000; i++) s = sprintf("%d:%5.2f:%s", i, i / 3, "x"); print s }'

exit $fail
