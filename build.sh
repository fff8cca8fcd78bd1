#!/bin/sh
# Builds vorn and its companion programs on a Debian machine.
#
# Usage: ./build.sh [BUILD-DIR [extra cmake arguments...]]
# Missing Debian packages are installed when run as root (after apt-get
# update); otherwise the script names them and stops.
set -eu

cd "$(dirname "$0")"
builddir=${1:-build}
[ $# -gt 0 ] && shift

# command-or-file:package pairs the build and its tests need (the time
# cases use the zone data, the catalog test compiles catalogs with msgfmt).
needs="cmake:cmake g++:g++ make:make python3:python3 bison:bison
/usr/include/gtest/gtest.h:libgtest-dev msgfmt:gettext
/usr/share/zoneinfo/Europe/Berlin:tzdata"

# A fuzz build (-DVORN_FUZZ=ON) needs clang and its libFuzzer runtime,
# which Debian ships apart from clang (libclang-rt-14-dev, only recommended).
case " $* " in
    *" -DVORN_FUZZ=ON "*) needs="$needs clang:clang clang++:clang
/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a:libclang-rt-14-dev" ;;
esac

missing=""
for pair in $needs; do
    what=${pair%%:*}
    pkg=${pair#*:}
    case $what in
        /*) [ -e "$what" ] || missing="$missing $pkg" ;;
        *) command -v "$what" >/dev/null 2>&1 || missing="$missing $pkg" ;;
    esac
done

if [ -n "$missing" ]; then
    if [ "$(id -u)" -eq 0 ]; then
        echo "build.sh: installing:$missing"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
    else
        echo "build.sh: please install these Debian packages first:$missing" >&2
        exit 1
    fi
fi

cmake -S . -B "$builddir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$builddir" -j "$(nproc)"
