// profile_quote: the program printer's quoting of string and regexp texts,
// written through a printf-like function (the dump, the template and the
// debugger use it as well as the printer).
//
// A literal is built one unit at a time: a plain character, an escape
// sequence, or the escapes of all the bytes of one multibyte character.  Long
// literals are broken only between units, so a break never splits "\n",
// "\"" or a character, and the pieces, joined, are the whole text.
#include "awk.h"

#include <climits>
#include <cwchar>

namespace {

// Output characters after which a long literal is closed and reopened on
// the next line.
constexpr int BREAK_WIDTH = 70;

// One unit of a quoted literal: at most one multibyte character, each of
// its bytes taking up to four output characters ("\\ooo").
struct QuotedUnit {
    char text[4 * MB_LEN_MAX + 1];
    size_t len = 0;

    void put(char c) { text[len++] = c; }
};

// The quoted form of one byte between `delim`s, appended to `unit`.
void quote_byte(QuotedUnit &unit, unsigned char c, int delim)
{
    static const char controls[] = "\aa\bb\ff\nn\rr\tt\vv";
    for (size_t i = 0; controls[i] != '\0'; i += 2) {
        if (c == static_cast<unsigned char>(controls[i])) {
            unit.put('\\');
            unit.put(controls[i + 1]);
            return;
        }
    }
    if (delim == '"' && (c == '"' || c == '\\')) {
        unit.put('\\');
        unit.put(static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7f) {
        unit.put(static_cast<char>(c));
    } else {
        unit.put('\\');
        unit.put(static_cast<char>('0' + ((c >> 6) & 7)));
        unit.put(static_cast<char>('0' + ((c >> 3) & 7)));
        unit.put(static_cast<char>('0' + (c & 7)));
    }
}

// Bytes of the character that starts at `text` (`len` bytes left): 1 in a
// single-byte locale and for a byte that starts no valid character.
size_t char_bytes(const char *text, size_t len, mbstate_t &state)
{
    if (vorn_mb_cur_max <= 1)
        return 1;
    size_t n = mbrlen(text, len, &state);
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0) {
        state = mbstate_t();
        return 1;
    }
    return n;
}

// Writes the units of one literal, breaking it when asked.  The counter
// follows the output characters of the current line; a unit that would
// bring it to the break width starts the next line instead, and, as the
// first unit there, its first character does not count.
class LiteralWriter {
public:
    LiteralWriter(int (*print_func)(FILE *, const char *, ...), FILE *fp, int delim, bool breaklines)
        : print_func_(print_func), fp_(fp), delim_(delim), breaklines_(breaklines)
    {
    }

    void write(const QuotedUnit &unit)
    {
        if (breaklines_) {
            count_ += static_cast<int>(unit.len);
            if (count_ >= BREAK_WIDTH) {
                print_func_(fp_, "%c\n%c", delim_, delim_);
                count_ = static_cast<int>(unit.len) - 1;
            }
        }
        for (size_t i = 0; i < unit.len; i++)
            print_func_(fp_, "%c", unit.text[i]);
    }

    void write_delimiter()
    {
        QuotedUnit unit;
        unit.put(static_cast<char>(delim_));
        write(unit);
    }

private:
    int (*print_func_)(FILE *, const char *, ...);
    FILE *fp_;
    int delim_;
    bool breaklines_;
    int count_ = 0;
};

} // namespace

void pp_string_fp(int (*print_func)(FILE *, const char *, ...), FILE *fp, const char *in_str,
                  size_t len, int delim, bool breaklines)
{
    LiteralWriter writer(print_func, fp, delim, breaklines);
    writer.write_delimiter();
    mbstate_t state = mbstate_t();
    for (size_t i = 0; i < len;) {
        size_t n = char_bytes(in_str + i, len - i, state);
        QuotedUnit unit;
        for (size_t j = 0; j < n; j++)
            quote_byte(unit, static_cast<unsigned char>(in_str[i + j]), delim);
        writer.write(unit);
        i += n;
    }
    writer.write_delimiter();
}
