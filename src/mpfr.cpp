// mpfr: the multiple-precision hooks.  vorn has no multiple-precision
// arithmetic: -M is accepted, and PREC and ROUNDMODE can be assigned, but
// every number stays an AWKNUM.  These entries exist so that the variable
// hooks and the cell release have something to call.
#include "awk.h"

void set_PREC()
{
}

void set_ROUNDMODE()
{
}

// A cell never carries a multiple-precision number, so there is nothing to
// release.
NODE *mpfr_unset(NODE *n)
{
    return n;
}
