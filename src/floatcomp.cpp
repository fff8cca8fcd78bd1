// floatcomp: the floating-point helpers the conversions lean on.
#include "awk.h"

#include <cmath>

AWKNUM Floor(AWKNUM x)
{
    return std::floor(x);
}

AWKNUM Ceil(AWKNUM x)
{
    return std::ceil(x);
}

// Every integer below 2^53 converts to a double exactly; the bit operations
// keep to those bits so that their results survive the trip through AWKNUM.
uint64_t adjust_uint(uint64_t n)
{
    constexpr uint64_t low53 = (uint64_t{1} << 53) - 1;
    return n & low53;
}
