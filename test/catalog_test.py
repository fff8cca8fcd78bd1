#!/usr/bin/env python3
"""The message-catalog built-ins against catalogs compiled for the run.

Usage: catalog_test.py VORN

Compiles small .po files with msgfmt into a scratch locale directory, runs
vorn programs that bind their domains there and compares standard output,
standard error and the exit status byte for byte.  The catalogs are looked
up under the language "xx" (LANGUAGE=xx) in the C.UTF-8 locale: the C
library ignores catalogs in the plain C locale.  Without msgfmt or the
C.UTF-8 locale the test is skipped (exit status 77).
"""

import locale
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77

PO_HEADER = '''msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\\n"
"Plural-Forms: nplurals=3; plural=(n == 1 ? 0 : n == 2 ? 1 : 2);\\n"

'''

# domain -> category directory -> catalog body
CATALOGS = {
    ("messages", "LC_MESSAGES"): '''msgid "hello"
msgstr "bonjour \u00e0 tous"

msgid "file"
msgid_plural "files"
msgstr[0] "messages: one"
msgstr[1] "messages: two"
msgstr[2] "messages: many"
''',
    ("greet", "LC_MESSAGES"): '''msgid "hello"
msgstr "hallo"

msgid "file"
msgid_plural "files"
msgstr[0] "eine Datei"
msgstr[1] "zwei Dateien"
msgstr[2] "viele Dateien"
''',
    ("greet", "LC_TIME"): '''msgid "hello"
msgstr "hallo (time)"

msgid "file"
msgid_plural "files"
msgstr[0] "time: one"
msgstr[1] "time: two"
msgstr[2] "time: many"
''',
}

# (name, program, expected stdout, expected stderr, expected status); "{loc}"
# in a program or an expected text stands for the scratch locale directory.
CASES = [
    ("TEXTDOMAIN is the default domain of every built-in",
     '''BEGIN {
    print bindtextdomain("{loc}")
    print dcgettext("hello"), "|", dcgettext("not in the catalog")
    print dcngettext("file", "files", 1), "|", dcngettext("file", "files", 5)
    TEXTDOMAIN = "greet"
    print dcgettext("hello"), "|", bindtextdomain("")
    bindtextdomain("{loc}")
    print dcgettext("hello"), "|", bindtextdomain(""), "|", bindtextdomain("", "greet")
}''',
     "{loc}\n"
     "bonjour \u00e0 tous | not in the catalog\n"
     "messages: one | messages: many\n"
     "hello | /usr/share/locale\n"
     "hallo | {loc} | {loc}\n",
     "", 0),
    ("the domain argument picks the catalog",
     '''BEGIN {
    print bindtextdomain("{loc}", "greet"), "|", bindtextdomain("", "greet"), "|", bindtextdomain("")
    print dcgettext("hello", "greet"), "|", dcgettext("hello"), "|", dcgettext("hello", "nosuch")
    bindtextdomain("{loc}")
    print dcgettext("hello", "messages"), "|", dcgettext("hello", "greet", "LC_MESSAGES")
}''',
     "{loc} | {loc} | /usr/share/locale\n"
     "hallo | hello | hello\n"
     "bonjour \u00e0 tous | hallo\n",
     "", 0),
    ("dcngettext chooses the form by the truncated count",
     '''BEGIN {
    bindtextdomain("{loc}", "greet")
    n = split("1 2 3 0 2.9 1.5 -1 4294967298", counts, " ")
    for (i = 1; i <= n; i++)
        print counts[i] ": " dcngettext("file", "files", counts[i], "greet")
    print dcngettext("dir", "dirs", 1, "greet"), dcngettext("dir", "dirs", 2, "greet")
}''',
     "1: eine Datei\n"
     "2: zwei Dateien\n"
     "3: viele Dateien\n"
     "0: viele Dateien\n"
     "2.9: zwei Dateien\n"
     "1.5: eine Datei\n"
     "-1: viele Dateien\n"
     "4294967298: viele Dateien\n"
     "dir dirs\n",
     "", 0),
    ("the category argument picks the catalog directory",
     '''BEGIN {
    bindtextdomain("{loc}", "greet")
    print dcgettext("hello", "greet", "LC_TIME"), "|", dcgettext("hello", "greet", "LC_MONETARY")
    print dcngettext("file", "files", 2, "greet", "LC_TIME"), "|", dcngettext("file", "files", 2, "greet", "LC_MESSAGES")
    print dcngettext("file", "files", 2, "greet", "LC_COLLATE")
    print dcgettext("hello", "greet", "LC_time")
}''',
     "hallo (time) | hello\n"
     "time: two | zwei Dateien\n"
     "files\n",
     "vorn: cmd. line:6: fatal: dcgettext: `LC_time' is not a valid locale category\n",
     2),
]


def have_utf8_locale():
    try:
        locale.setlocale(locale.LC_ALL, "C.UTF-8")
    except locale.Error:
        return False
    locale.setlocale(locale.LC_ALL, "C")
    return True


def build_catalogs(msgfmt, root):
    for (domain, category), body in CATALOGS.items():
        directory = os.path.join(root, "xx", category)
        os.makedirs(directory, exist_ok=True)
        po = os.path.join(directory, domain + ".po")
        with open(po, "w", encoding="utf-8") as f:
            f.write(PO_HEADER + body)
        subprocess.run([msgfmt, "-o", os.path.join(directory, domain + ".mo"), po], check=True)


def run_case(vorn, loc, case):
    name, program, stdout, stderr, status = case
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C.UTF-8", "LANGUAGE": "xx"}
    for keep in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        if keep in os.environ:
            env[keep] = os.environ[keep]
    proc = subprocess.run([vorn, program.replace("{loc}", loc)], env=env, capture_output=True, timeout=60,
                          stdin=subprocess.DEVNULL)
    want = (stdout.replace("{loc}", loc).encode(), stderr.replace("{loc}", loc).encode(), status)
    got = (proc.stdout, proc.stderr, proc.returncode)
    if got == want:
        return True
    print("FAIL: " + name)
    for label, w, g in zip(("stdout", "stderr", "status"), want, got):
        if w != g:
            print("  %s expected %r\n  %s got      %r" % (label, w, label, g))
    return False


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    vorn = sys.argv[1]
    msgfmt = shutil.which("msgfmt")
    if msgfmt is None:
        print("catalog_test: msgfmt not found (Debian package gettext): skipped")
        return SKIP
    if not have_utf8_locale():
        print("catalog_test: no C.UTF-8 locale: skipped")
        return SKIP
    with tempfile.TemporaryDirectory(prefix="vorn-catalog-") as root:
        build_catalogs(msgfmt, root)
        failed = sum(not run_case(vorn, root, case) for case in CASES)
    print("%d passed, %d failed" % (len(CASES) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
