// builtin: the built-in functions and the conversions they share with the
// rest of the interpreter.
#include "awk.h"

#include <string>

// Truncation toward zero: the integer part wherever one is needed (positions,
// lengths, %d, and whether a number prints as an integer).  NaN stays NaN.
AWKNUM double_to_int(AWKNUM d)
{
    return d >= 0 ? Floor(d) : Ceil(d);
}

namespace {

int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_decimal_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The caller's text need not end at `len` (a field lies inside its record),
// so the byte there is replaced by a NUL for strtod and put back afterwards.
AWKNUM decimal_prefix(char *str, size_t len)
{
    const char save = str[len];
    if (save == '\0')
        return strtod(str, nullptr);
    str[len] = '\0';
    AWKNUM value = strtod(str, nullptr);
    str[len] = save;
    return value;
}

AWKNUM hex_value(const char *str, size_t len)
{
    AWKNUM value = 0;
    for (size_t i = 0; i < len; i++) {
        int digit = hex_digit_value(str[i]);
        if (digit < 0)
            break;
        value = value * 16 + digit;
    }
    return value;
}

} // namespace

// The value of hexadecimal ("0x...") or octal ("0...") number text, reading no
// further than `len` bytes; any other text is read as a decimal number.
AWKNUM nondec2awknum(char *str, size_t len)
{
    if (len >= 2 && str[0] == '0' && (str[1] == 'x' || str[1] == 'X'))
        return len <= 2 ? 0 : hex_value(str + 2, len - 2);

    if (len >= 1 && str[0] == '0') {
        AWKNUM value = 0;
        for (size_t i = 0; i < len && is_decimal_digit(str[i]); i++) {
            // 8 and 9 are no octal digits: the text was decimal after all.
            if (str[i] == '8' || str[i] == '9')
                return decimal_prefix(str, len);
            value = value * 8 + (str[i] - '0');
        }
        return value;
    }

    return decimal_prefix(str, len);
}

// A number cell from the result of a bit operation, kept to the 53 bits that
// a double holds exactly.
NODE *make_integer(uint64_t n)
{
    return make_number(static_cast<AWKNUM>(adjust_uint(n)));
}
