// builtin_interim.cpp: interim bodies of the built-in functions.
//
// INTERIM: the keyword table names every built-in's function, but the units
// that implement them are not written yet.  Until each lands, its entry here
// stops the run with a fatal error naming the built-in; the owner deletes
// the line when the real function exists.
#include "awk.h"

namespace {
[[noreturn]] void not_available(const char *name)
{
    r_fatal(_("%s: not available yet"), name);
}
} // namespace

NODE *do_bindtextdomain(int) { not_available("bindtextdomain"); }
NODE *do_close(int) { not_available("close"); }
NODE *do_dcgettext(int) { not_available("dcgettext"); }
NODE *do_dcngettext(int) { not_available("dcngettext"); }
NODE *do_ext(int) { not_available("extension"); }
NODE *do_mktime(int) { not_available("mktime"); }
NODE *do_strftime(int) { not_available("strftime"); }
NODE *do_system(int) { not_available("system"); }
NODE *do_systime(int) { not_available("systime"); }
