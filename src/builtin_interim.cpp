// builtin_interim.cpp: interim bodies of the built-in functions.
//
// INTERIM: the keyword table names every built-in's function, but the units
// that implement them are not written yet.  Until each lands, its entry here
// stops the run with a fatal error naming the built-in; the owner deletes
// the line when the real function exists.
#include "awk.h"


NODE *do_bindtextdomain(int) { not_available_yet("bindtextdomain"); }
NODE *do_dcgettext(int) { not_available_yet("dcgettext"); }
NODE *do_dcngettext(int) { not_available_yet("dcngettext"); }
NODE *do_ext(int) { not_available_yet("extension"); }
NODE *do_mktime(int) { not_available_yet("mktime"); }
NODE *do_strftime(int) { not_available_yet("strftime"); }
NODE *do_system(int) { not_available_yet("system"); }
NODE *do_systime(int) { not_available_yet("systime"); }
