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




// ext: no extension can be loaded yet, so none registers a version text or
// an exit handler, and there is nothing to close.
void init_ext_api() {}
void load_ext(const char *lib_name)
{
    r_fatal(_("can not load `%s': extensions are not built yet"), lib_name);
}
void print_ext_versions() {}
void run_ext_exit_handlers(int) {}
void close_extensions() {}

// ---- string built-ins, ext: what the built-in variables, print and the
// comparisons call (INTERP-B)
// INTERIM: each body stands in for its owner's unit and goes away when that
// unit lands.
#include <cwctype>


// ext: no extension is loaded, so none needs the lint setting.
void update_ext_api() {}

// ---- builtin, ext, debug: what the interpreter calls (INTERP-A)
// INTERIM: each body stands in for its owner's unit and goes away when that
// unit lands.

// ext: no extension function can exist before extensions load.
NODE *awk_value_to_node(const api_value *) { not_available_yet("extensions"); }

// ---- io: input parsers (record-loop helper) --------------------------------
// INTERIM: no extension can register an input parser before extensions
// load, so no parser ever takes an input.
void find_input_parser(IOBUF *) {}

// ---- io: output wrappers and two-way processors (coprocess opener) ---------
// INTERIM: no extension can register an output wrapper or a two-way
// processor before extensions load, so none ever takes an output or a
// coprocess.
bool find_output_wrapper(api_output_buf *) { return false; }
bool find_two_way_processor(const char *, REDIRECT *) { return false; }
