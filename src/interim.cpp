// Interim bodies for calls into units that are not written yet.
//
// Each block names what it stands in for.  A block is deleted when the unit
// that owns the real code lands; nothing here is the final behaviour.
#include "awk.h"

// What no interim body can do stops the run, naming what is missing.
void not_available_yet(const char *what)
{
    r_fatal(_("%s: not available yet"), what);
}
