#!/usr/bin/env python3
"""Install vorn into a scratch prefix, build the ord/chr extension from its
single C file against the installed header, and use it through @load.

Usage: install_test.py CMAKE BUILD-DIR C-COMPILER ORDCHR-SOURCE
"""

import os
import subprocess
import sys
import tempfile


def main():
    cmake, builddir, cc, source = sys.argv[1:5]
    with tempfile.TemporaryDirectory(prefix="vorn-install-") as prefix:
        subprocess.run([cmake, "--install", builddir, "--prefix", prefix],
                       check=True, stdout=subprocess.DEVNULL)
        for path in ("bin/vorn", "bin/crewlist", "bin/userlist", "include/vornapi.h"):
            if not os.path.isfile(os.path.join(prefix, path)):
                print(f"not installed: {path}")
                return 1
        libdir = os.path.join(prefix, "lib", "vorn")
        if not os.path.isdir(libdir):
            print("not installed: lib/vorn")
            return 1
        subprocess.run([cc, "-shared", "-fPIC", "-Wall", "-Wextra", "-Werror",
                        "-I", os.path.join(prefix, "include"), source,
                        "-o", os.path.join(libdir, "ordchr.so")], check=True)
        program = '@load "ordchr"\nBEGIN { print ord("A"), ord("abc"), chr(66) chr(99) }\n'
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C",
               "AWKLIBPATH": libdir}
        proc = subprocess.run([os.path.join(prefix, "bin", "vorn"), program],
                              capture_output=True, env=env)
        want = b"65 97 Bc\n"
        if proc.stdout != want or proc.stderr or proc.returncode != 0:
            print(f"expected {want!r}, got {proc.stdout!r}, stderr {proc.stderr!r}, "
                  f"status {proc.returncode}")
            return 1
    print("installed, built and loaded ordchr")
    return 0


if __name__ == "__main__":
    sys.exit(main())
