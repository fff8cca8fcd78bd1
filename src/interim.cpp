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

// ---- start-up (main): calls into units that are not written yet ------------
// INTERIM: each body below stands in for its owner's real code and goes away
// when that unit lands.  Nothing here pretends to do the real work: what
// cannot be done yet either does nothing observable (set-up steps whose
// results nothing reads yet) or fails loudly.
#include <fcntl.h>


// debug, profile.
void init_debug() {}
int debug_prog(INSTRUCTION *)
{
    r_fatal(_("programs can not be run yet"));
}
void set_prof_file(const char *) {}
void init_profiling_signals() {}
INSTRUCTION *dump_prog(INSTRUCTION *code) { return code; }
void dump_funcs() {}



// ---- main, field, profile: what the code generator and its listing call (FRONT-B)
// INTERIM: the built-in-variable unit, the field unit and the program printer
// are not written yet.
#include "awkgram.h"

// Redirection texts as the program printer writes them.
const char *redir2str(int redirtype)
{
    static const char *const texts[] = { "", " > ", " >> ", " | ", " | ", " < ", " |& " };
    if (redirtype < 0 || redirtype > REDIR_TWO_WAY)
        r_fatal(_("redir2str: unknown redirection type %d"), redirtype);
    return texts[redirtype];
}

// ---- string built-ins, ext: what the built-in variables, print and the
// comparisons call (INTERP-B)
// INTERIM: each body stands in for its owner's unit and goes away when that
// unit lands.
#include <cwctype>


// ---- builtin, ext, debug: what the interpreter calls (INTERP-A)
// INTERIM: each body stands in for its owner's unit and goes away when that
// unit lands.

// debug: the debugger never runs a program yet, so no watch item exists.
void frame_popped() {}
