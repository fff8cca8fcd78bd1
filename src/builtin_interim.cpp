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

NODE *do_and(int) { not_available("and"); }
NODE *do_asort(int) { not_available("asort"); }
NODE *do_asorti(int) { not_available("asorti"); }
NODE *do_atan2(int) { not_available("atan2"); }
NODE *do_bindtextdomain(int) { not_available("bindtextdomain"); }
NODE *do_close(int) { not_available("close"); }
NODE *do_compl(int) { not_available("compl"); }
NODE *do_cos(int) { not_available("cos"); }
NODE *do_dcgettext(int) { not_available("dcgettext"); }
NODE *do_dcngettext(int) { not_available("dcngettext"); }
NODE *do_exp(int) { not_available("exp"); }
NODE *do_ext(int) { not_available("extension"); }
NODE *do_index(int) { not_available("index"); }
NODE *do_int(int) { not_available("int"); }
NODE *do_isarray(int) { not_available("isarray"); }
NODE *do_length(int) { not_available("length"); }
NODE *do_log(int) { not_available("log"); }
NODE *do_lshift(int) { not_available("lshift"); }
NODE *do_match(int) { not_available("match"); }
NODE *do_mktime(int) { not_available("mktime"); }
NODE *do_or(int) { not_available("or"); }
NODE *do_patsplit(int) { not_available("patsplit"); }
NODE *do_rand(int) { not_available("rand"); }
NODE *do_rshift(int) { not_available("rshift"); }
NODE *do_sin(int) { not_available("sin"); }
NODE *do_split(int) { not_available("split"); }
NODE *do_sqrt(int) { not_available("sqrt"); }
NODE *do_srand(int) { not_available("srand"); }
NODE *do_strftime(int) { not_available("strftime"); }
NODE *do_strtonum(int) { not_available("strtonum"); }
NODE *do_substr(int) { not_available("substr"); }
NODE *do_system(int) { not_available("system"); }
NODE *do_systime(int) { not_available("systime"); }
NODE *do_tolower(int) { not_available("tolower"); }
NODE *do_toupper(int) { not_available("toupper"); }
NODE *do_xor(int) { not_available("xor"); }
