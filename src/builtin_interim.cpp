// builtin_interim.cpp: interim bodies of the built-in functions.
//
// INTERIM: the keyword table names every built-in's function, but the units
// that implement them are not written yet.  Until each lands, its entry here
// stops the run with a fatal error naming the built-in; the owner deletes
// the line when the real function exists.
#include "awk.h"


