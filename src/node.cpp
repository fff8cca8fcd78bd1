// node: value cells and what is done to them.
//
// The cell allocator with its per-kind free lists, the two value
// constructors, sharing and release by reference count, the lazy conversions
// between number and string, the decoding of backslash escapes, and the
// wide-character copy of a value's string.  Everything not declared in the
// node section of awk.h stays in this file.
#include "awk.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cwctype>
#include <langinfo.h>
#include <malloc.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <strings.h>

BLOCK_HEADER nextfree[BLOCK_MAX] = {
    { 0, nullptr },                      // BLOCK_INVALID
    { sizeof(NODE), nullptr },           // BLOCK_NODE
    { sizeof(CHAIN_CELL), nullptr },     // BLOCK_BUCKET
};

// The conversion entry points; they never change, but callers go through
// the pointers so that every call site looks the same.
NODE *(*make_number)(AWKNUM x) = r_make_number;
NODE *(*str2number)(NODE *n) = r_force_number;
NODE *(*format_val)(const char *format, int index, NODE *n) = r_format_val;
int (*cmp_numbers)(const NODE *a, const NODE *b) = cmp_awknums;

// The string forms of 0 to 9, so that the commonest integers skip formatting.
const char *const values[10] = { "0", "1", "2", "3", "4", "5", "6", "7", "8", "9" };

wint_t btowc_cache[256];

namespace {

constexpr size_t BLOCKCHUNK = 100;      // cells taken from the system at a time

bool is_blank(char c)
{
    return isspace(static_cast<unsigned char>(c)) != 0;
}

bool is_letter(char c)
{
    unsigned char uc = static_cast<unsigned char>(c);
    return isupper(uc) != 0 || islower(uc) != 0;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_hex_digit(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c)
{
    if (is_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

// The string is the cell's own only when it is counted and current.
bool owns_string(const NODE *n)
{
    return (n->flags & (MALLOC | STRCUR)) == (MALLOC | STRCUR);
}

// Puts a NUL after a counted text for the C library's readers and puts the
// original byte back when it goes out of scope.  The byte at the end of a
// field belongs to the rest of the record.  A text that already ends in a
// NUL is left alone, so that read-only text is never written.
class TemporaryNul {
public:
    explicit TemporaryNul(char *end) : end_(end), saved_(*end)
    {
        if (saved_ != '\0')
            *end_ = '\0';
    }
    ~TemporaryNul()
    {
        if (saved_ != '\0')
            *end_ = saved_;
    }
    TemporaryNul(const TemporaryNul &) = delete;
    TemporaryNul &operator=(const TemporaryNul &) = delete;

private:
    char *end_;
    char saved_;
};

} // namespace

// ---------------------------------------------------------------------------
// The cell allocator.

NODE *more_blocks(int kind)
{
    size_t size = nextfree[kind].cell_size;
    char *block = static_cast<char *>(emalloc(BLOCKCHUNK * size, "more_blocks", "freep"));
    // Cells 2 .. 100 become the free list in address order; cell 1 is the
    // caller's.
    NODE *head = nullptr;
    for (size_t i = BLOCKCHUNK - 1; i >= 1; i--) {
        char *cell = block + i * size;
        set_free_link(cell, head);
        head = reinterpret_cast<NODE *>(cell);
    }
    nextfree[kind].freep = head;
    return reinterpret_cast<NODE *>(block);
}

// ---------------------------------------------------------------------------
// Constructors and release.

namespace {

// The escapes of a program string constant, decoded in the cell's own
// buffer; the decoded text is never longer than the original.
[[gnu::noinline]] void decode_escapes(NODE *r)
{
    const char *src = r->stptr;
    const char *end = r->stptr + r->stlen;
    char *dest = r->stptr;
    mbstate_t state{};

    while (src < end) {
        if (vorn_mb_cur_max > 1) {
            size_t len = mbrlen(src, end - src, &state);
            if (len == static_cast<size_t>(-1) || len == static_cast<size_t>(-2)) {
                state = mbstate_t{};
            } else if (len > 1) {
                // A multibyte character is never the start of an escape.
                memmove(dest, src, len);
                dest += len;
                src += len;
                continue;
            }
        }
        char c = *src++;
        if (c != '\\') {
            *dest++ = c;
            continue;
        }
        int value = parse_escape(&src);
        if (value < 0) {
            if (do_lint())
                lintfunc(_("backslash at end of string"));
            *dest++ = '\\';
        } else {
            *dest++ = static_cast<char>(value & 0xFF);
        }
    }

    r->stlen = static_cast<size_t>(dest - r->stptr);
    r->stptr = static_cast<char *>(erealloc(r->stptr, r->stlen + 1, "make_str_node", "r->stptr"));
    r->stptr[r->stlen] = '\0';
}

} // namespace

// ---------------------------------------------------------------------------
// Text buffers.

namespace {

// Bin k keeps buffers that hold at least 24 + 16k bytes: the steps of the
// C library's small blocks, so that a buffer it made for one text size
// comes back to the bin that size asks from.  A bounded number of buffers
// is kept in all: once that many wait, a buffer given back goes straight
// to the C library, so that releasing many texts at once costs a test
// each.
constexpr size_t smallest_text = 24;
constexpr size_t text_step = 16;
constexpr size_t text_bin_count = 16;
constexpr size_t most_kept_texts = 64;

char *text_bins[text_bin_count];        // chained through their first bytes
size_t kept_texts = 0;

// After a buffer too large for any bin, so many buffers given back are
// freed without asking for their size.
constexpr unsigned probes_skipped_after_miss = 15;
unsigned skipped_probes = 0;

constexpr size_t bin_capacity(size_t k)
{
    return smallest_text + text_step * k;
}

constexpr size_t largest_binned = bin_capacity(text_bin_count - 1);

inline size_t bin_for_request(size_t bytes)
{
    return bytes <= smallest_text ? 0 : (bytes - smallest_text + text_step - 1) / text_step;
}

// free_text for the text of a value `len` bytes long, which its buffer
// holds with at least the NUL after it: a text too long for any bin goes
// straight back without asking for its buffer's size.
inline void release_text(char *text, size_t len)
{
    if (len + 1 >= bin_capacity(text_bin_count) || kept_texts >= most_kept_texts) {
        free(text);
        return;
    }
    free_text(text);
}

// alloc_text, expanded in this unit's constructors.  While nothing is
// kept, or for a text too long for any bin, it is the C library's malloc.
inline char *take_text(size_t bytes, const char *routine, const char *object)
{
    if (kept_texts == 0 || bytes > largest_binned)
        return static_cast<char *>(emalloc(bytes, routine, object));
    const size_t k = bin_for_request(bytes);
    char *text = text_bins[k];
    if (text == nullptr)
        return static_cast<char *>(emalloc(bin_capacity(k), routine, object));
    memcpy(&text_bins[k], text, sizeof text);
    kept_texts--;
    return text;
}

} // namespace

char *alloc_text(size_t bytes, const char *routine, const char *object)
{
    return take_text(bytes, routine, object);
}

void free_text(char *text)
{
    if (kept_texts < most_kept_texts && skipped_probes == 0) {
        const size_t usable = malloc_usable_size(text);
        if (usable >= smallest_text && usable < bin_capacity(text_bin_count)) {
            char *&head = text_bins[(usable - smallest_text) / text_step];
            memcpy(text, &head, sizeof head);
            head = text;
            kept_texts++;
            return;
        }
        // A short text in a large buffer (one that its maker sized for
        // more): the next texts given back likely come from the same maker.
        skipped_probes = probes_skipped_after_miss;
    } else if (skipped_probes > 0) {
        skipped_probes--;
    }
    free(text);
}

NODE *make_str_node(const char *s, size_t len, int options)
{
    NODE *r = getblock<NODE>(BLOCK_NODE);
    r->type = Node_val;
    r->numval = 0;
    r->flags = MALLOC | STRING | STRCUR;
    r->refcnt = 1;
    r->stfmt = -1;
    r->wstptr = nullptr;
    r->wstlen = 0;

    if ((options & ALREADY_MALLOCED) != 0) {
        // The caller hands over an allocated buffer with room for the NUL.
        r->stptr = const_cast<char *>(s);
    } else {
        r->stptr = take_text(len + 2, "make_str_node", "r->stptr");
        if (len > 0)
            memcpy(r->stptr, s, len);
    }
    r->stptr[len] = '\0';
    r->stlen = len;

    if ((options & SCAN_ESCAPES) != 0)
        decode_escapes(r);
    return r;
}

NODE *r_make_number(AWKNUM x)
{
    return make_number_cell(x);
}

// A counted copy of a cell that is not counted itself (a field): its text
// must outlive the record it points into.
NODE *r_dupnode(NODE *n)
{
    NODE *r = getblock<NODE>(BLOCK_NODE);
    *r = *n;
    r->flags &= ~FIELD;
    r->flags |= MALLOC;
    r->refcnt = 1;
    r->wstptr = nullptr;
    r->wstlen = 0;
    r->flags &= ~WSTRCUR;

    if ((n->flags & STRCUR) != 0) {
        r->stptr = take_text(n->stlen + 2, "r_dupnode", "r->stptr");
        memcpy(r->stptr, n->stptr, n->stlen);
        r->stptr[n->stlen] = '\0';
        if ((n->flags & WSTRCUR) != 0) {
            size_t bytes = sizeof(wchar_t) * (n->wstlen + 2);
            r->wstptr = static_cast<wchar_t *>(emalloc(bytes, "r_dupnode", "r->wstptr"));
            wmemcpy(r->wstptr, n->wstptr, n->wstlen);
            r->wstptr[n->wstlen] = L'\0';
            r->wstlen = n->wstlen;
            r->flags |= WSTRCUR;
        }
    }
    return r;
}

void r_unref(NODE *n)
{
    if (owns_string(n))
        release_text(n->stptr, n->stlen);
    // Only a multiple-precision value has a part of that kind to release.
    if ((n->flags & (MPFN | MPZN)) != 0)
        mpfr_unset(n);
    // The cell is going: its wide copy is freed without clearing the fields
    // that the next constructor sets anyway.
    if ((n->flags & WSTRCUR) != 0)
        free(n->wstptr);
    freeblock(n, BLOCK_NODE);
}

// ---------------------------------------------------------------------------
// String to number.

namespace {

// The texts that cannot be numbers outside POSIX mode, found before strtod
// is asked: a letter (optionally after a sign) and, unless non-decimal data
// is wanted, a hexadecimal prefix (optionally after a sign).  The C
// library's strtod would read "+infinity" or "-0x1A".
bool never_a_number(const char *cp, const char *end)
{
    if (is_letter(*cp))
        return true;
    const char *digits = cp;
    if (*digits == '+' || *digits == '-')
        digits++;
    if (digits < end && is_letter(*digits))
        return true;
    return !do_non_decimal_data() && end - digits >= 2 && digits[0] == '0'
        && (digits[1] == 'x' || digits[1] == 'X');
}

} // namespace

NODE *r_force_number(NODE *n)
{
    if ((n->flags & NUMCUR) != 0)
        return n;
    n->numval = 0;
    if (n->stlen == 0)
        return n;

    char *cp = n->stptr;
    char *const cpend = n->stptr + n->stlen;

    if (!do_posix()) {
        if (is_letter(*cp))
            return n;
        if (n->stlen == 4 && is_ieee_magic_val(cp)) {
            TemporaryNul nul(cpend);
            n->flags &= ~MAYBE_NUM;
            n->flags |= NUMCUR | NUMBER;
            n->numval = get_ieee_magic_val(cp);
            return n;
        }
    }

    while (cp < cpend && is_blank(*cp))
        cp++;
    if (cp == cpend)
        return n;
    if (!do_posix() && never_a_number(cp, cpend))
        return n;

    uint32_t success = NUMCUR;
    if ((n->flags & MAYBE_NUM) != 0) {
        n->flags &= ~MAYBE_NUM;
        success |= NUMBER;
    }

    if (cpend - cp == 1) {
        if (is_digit(*cp)) {
            n->numval = *cp - '0';
            n->flags |= success;
            if (cp == n->stptr)
                n->flags |= NUMINT;
        }
        return n;
    }

    errno = 0;
    char *ptr;
    if (do_non_decimal_data() && !do_traditional()
        && get_numbase(cp, static_cast<size_t>(cpend - cp), true) != 10) {
        n->numval = nondec2awknum(cp, static_cast<size_t>(cpend - cp));
        n->flags |= NUMCUR;
        ptr = cpend;
    } else {
        TemporaryNul nul(cpend);
        n->numval = strtod(cp, &ptr);
        while (ptr < cpend && is_blank(*ptr))
            ptr++;
    }

    if (errno == 0 && ptr == cpend)
        n->flags |= success;
    else
        errno = 0;      // the value is the numeric prefix, read again next time
    return n;
}

// The base of number text: 16 for "0x...", 8 for "0" followed by an octal
// digit, else 10.  A decimal point or an exponent makes "0..." decimal.
int get_numbase(const char *s, size_t len, bool use_locale)
{
    char dec_point = '.';
    if (use_locale && loc.decimal_point != nullptr && loc.decimal_point[0] != '\0')
        dec_point = loc.decimal_point[0];

    if (len < 2 || s[0] != '0')
        return 10;
    if (s[1] == 'x' || s[1] == 'X')
        return 16;
    for (size_t i = 0; i < len && s[i] != '\0'; i++) {
        if (s[i] == 'e' || s[i] == 'E' || s[i] == dec_point)
            return 10;
        if (!is_digit(s[i]))
            break;
    }
    // 8 and 9 are left for the number reader to deal with.
    if (is_digit(s[1]) && s[1] != '8' && s[1] != '9')
        return 8;
    return 10;
}

// "+inf", "-nan" and their mixed-case spellings: exactly a sign and three
// letters.
bool is_ieee_magic_val(const char *val)
{
    if (val[0] != '+' && val[0] != '-')
        return false;
    auto lower = [](char c) { return tolower(static_cast<unsigned char>(c)); };
    const int a = lower(val[1]), b = lower(val[2]), c = lower(val[3]);
    return (a == 'i' && b == 'n' && c == 'f') || (a == 'n' && b == 'a' && c == 'n');
}

AWKNUM get_ieee_magic_val(char *val)
{
    static bool first = true;
    static AWKNUM inf;
    static AWKNUM nan;

    char *ptr;
    AWKNUM v = strtod(val, &ptr);
    if (ptr != val)
        return v;

    // A C library whose strtod knows no infinity or NaN.
    if (first) {
        first = false;
        nan = std::sqrt(-1.0);
        inf = -std::log(0.0);
    }
    if (val[1] != 'i' && val[1] != 'I')
        return nan;
    return val[0] == '-' ? -inf : inf;
}

int cmp_awknums(const NODE *a, const NODE *b)
{
    // NaN sorts after every number and equals NaN.
    if (std::isnan(a->numval))
        return std::isnan(b->numval) ? 0 : 1;
    if (std::isnan(b->numval))
        return -1;
    if (a->numval == b->numval)
        return 0;
    return a->numval < b->numval ? -1 : 1;
}

// ---------------------------------------------------------------------------
// Number to string.

char *format_integer(long num, char *end)
{
    // The magnitude as unsigned, so that the most negative number has one.
    unsigned long mag = num < 0 ? 0UL - static_cast<unsigned long>(num) : static_cast<unsigned long>(num);
    static constexpr char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char *p = end;
    while (mag >= 100) {
        const unsigned long pair = (mag % 100) * 2;
        mag /= 100;
        *--p = pairs[pair + 1];
        *--p = pairs[pair];
    }
    if (mag >= 10) {
        *--p = pairs[mag * 2 + 1];
        *--p = pairs[mag * 2];
    } else {
        *--p = static_cast<char>('0' + mag);
    }
    if (num < 0)
        *--p = '-';
    return p;
}

ValueText make_value_text(NODE *n, char (&buf)[INTEGER_TEXT_MAX])
{
    constexpr AWKNUM two63 = 9223372036854775808.0;
    if ((n->flags & (STRCUR | NUMCUR)) == NUMCUR) {
        const AWKNUM x = n->numval;
        if (x > -two63 && x < two63 && static_cast<AWKNUM>(static_cast<long>(x)) == x) {
            const long v = static_cast<long>(x);
            // One digit, as counters and remainders mostly are, from the table.
            if (v >= 0 && v <= 9)
                return { values[v], 1 };
            const char *p = format_integer(v, buf + sizeof buf);
            return { p, static_cast<size_t>(buf + sizeof buf - p) };
        }
    }
    n = force_string(n);
    return { n->stptr, n->stlen };
}

namespace {

// Replaces the cell's string by the given text, which is exact for every
// format.
void set_integer_text(NODE *s, long num)
{
    char buf[INTEGER_TEXT_MAX];
    const char *text;
    size_t len;
    if (num >= 0 && num <= 9) {
        text = values[num];
        len = 1;
    } else {
        text = format_integer(num, buf + sizeof buf);
        len = static_cast<size_t>(buf + sizeof buf - text);
    }

    s->stfmt = -1;
    if ((s->flags & INTIND) != 0) {
        // An index made while listing an integer array becomes a string.
        s->flags &= ~(INTIND | NUMBER);
        s->flags |= STRING;
    }
    if (owns_string(s))
        free_text(s->stptr);
    s->stptr = take_text(len + 2, "format_val", "s->stptr");
    memcpy(s->stptr, text, len);
    s->stptr[len] = '\0';
    s->stlen = len;
}

// Replaces the cell's string by the printf engine's rendering of its number.
void set_formatted_text(NODE *s, const char *format, size_t format_len, int stfmt)
{
    const uint32_t saved_flags = s->flags;
    NODE *args[2] = { nullptr, s };
    NODE *r = format_tree(format, format_len, args, 2);
    // The engine may have changed the cell's string meanwhile: a %s of the
    // number converts it with CONVFMT, giving it a string it had not, or
    // replaces the one it had.  Whatever the cell holds now gives way to
    // the result, before the old flags come back and forget it.
    if (owns_string(s))
        free(s->stptr);
    if ((s->flags & WSTRCUR) != 0)
        r_free_wstr(s);
    s->flags = saved_flags & ~WSTRCUR;
    s->stfmt = stfmt;

    s->stptr = r->stptr;
    s->stlen = r->stlen;
    // The string now belongs to `s`; the result cell alone goes back.
    freeblock(r, BLOCK_NODE);
}

} // namespace

NODE *r_format_val(const char *format, int index, NODE *s)
{
    // A text that is exact for every format stays: remaking it would give
    // the same bytes, and the cell may be shared by holders that keep
    // pointing at its text (an array's key, an entry of fmt_list).
    if ((s->flags & STRCUR) != 0 && s->stfmt == -1)
        return s;

    constexpr AWKNUM two63 = 9223372036854775808.0;
    const AWKNUM num = s->numval;
    // An integral number in the range of a 64-bit integer (where the
    // conversion to one is exact) gets its integer text.
    if (num > -two63 && num < two63 && static_cast<AWKNUM>(static_cast<long>(num)) == num)
        set_integer_text(s, static_cast<long>(num));
    else if (double_to_int(num) == num)
        set_formatted_text(s, "%.0f", 4, -1);    // an infinity or a huge integer
    else
        set_formatted_text(s, format, fmt_list[index]->stlen, index);

    s->flags |= STRCUR;
    s->flags &= ~ASCII_TEXT;
    if ((s->flags & WSTRCUR) != 0)
        r_free_wstr(s);
    return s;
}

// ---------------------------------------------------------------------------
// Escape sequences.

namespace {

// Once-per-run warning state.
bool plain_escape_warned[256];
bool hex_escape_linted = false;
bool invalid_mb_linted = false;

int parse_octal(const char **string_ptr, int first)
{
    int value = first - '0';
    for (int count = 1; count < 3; count++) {
        char c = **string_ptr;
        if (c < '0' || c > '7')
            break;
        value = value * 8 + (c - '0');
        (*string_ptr)++;
    }
    return value;
}

int parse_hex(const char **string_ptr)
{
    if (do_lint() && !hex_escape_linted) {
        hex_escape_linted = true;
        lintfunc(_("POSIX does not allow `\\x' escapes"));
    }
    if (do_posix())
        return 'x';
    if (!is_hex_digit(**string_ptr)) {
        warning(_("no hex digits in `\\x' escape sequence"));
        return 'x';
    }

    const char *start = *string_ptr;
    // Every digit counts; the value may wrap, but only its low byte is kept,
    // and it never turns negative (which would read as "end of text").
    unsigned int value = 0;
    while (is_hex_digit(**string_ptr)) {
        value = value * 16 + static_cast<unsigned int>(hex_value(**string_ptr));
        (*string_ptr)++;
    }
    int count = static_cast<int>(*string_ptr - start);
    if (do_lint() && count > 2)
        lintfunc(_("hex escape \\x%.*s of %d characters probably not interpreted the way you expect"),
                 count, start, count);
    return static_cast<int>(value & INT_MAX);
}

} // namespace

int parse_escape(const char **string_ptr)
{
    const int c = static_cast<unsigned char>(*(*string_ptr)++);

    if (do_lint_old() && (c == 'a' || c == 'b' || c == 'f' || c == 'r'))
        warning(_("old awk does not support the `\\%c' escape sequence"), c);

    switch (c) {
    case '\0':
        (*string_ptr)--;
        return -1;
    case '\n':
        return -2;
    case 'a':
        return '\a';
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    case 'v':
        return '\v';
    case 'x':
        return parse_hex(string_ptr);
    case '"':
    case '\\':
        return c;
    default:
        break;
    }
    if (c >= '0' && c <= '7')
        return parse_octal(string_ptr, c);

    if (!plain_escape_warned[c]) {
        plain_escape_warned[c] = true;
        warning(_("escape sequence `\\%c' treated as plain `%c'"), c, c);
    }
    return c;
}

// ---------------------------------------------------------------------------
// Wide-character copies.

bool utf8_locale = false;

namespace {

ByteCaseMap case_map;
bool case_map_ready = false;     // built for the locale of the last init

bool codeset_is_utf8()
{
    const char *codeset = nl_langinfo(CODESET);
    return codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0);
}

// The ASCII byte that the wide case change of ASCII byte `b` gives, or 0x80
// when it gives a character outside ASCII (as a Turkish locale does for I
// and i).
unsigned char ascii_case_change(int b, int (*test)(wint_t), wint_t (*change)(wint_t))
{
    const wint_t wc = btowc_cache[b];
    if (wc != static_cast<wint_t>(b))
        return 0x80;
    const wint_t changed = test(wc) ? change(wc) : wc;
    return changed < 0x80 ? static_cast<unsigned char>(changed) : 0x80;
}

// Built once per locale: kept out of line, so that byte_case_map stays a test.
[[gnu::noinline]] void build_case_map()
{
    if (vorn_mb_cur_max == 1) {
        for (int b = 0; b < 256; b++) {
            case_map.lower[b] = static_cast<unsigned char>(isupper(b) ? tolower(b) : b);
            case_map.upper[b] = static_cast<unsigned char>(islower(b) ? toupper(b) : b);
        }
    } else {
        for (int b = 0; b < 256; b++) {
            case_map.lower[b] = b < 0x80 ? ascii_case_change(b, iswupper, towlower) : 0x80;
            case_map.upper[b] = b < 0x80 ? ascii_case_change(b, iswlower, towupper) : 0x80;
        }
    }
    case_map.ascii_letters_only = true;
    for (int b = 0; b < 256; b++) {
        const bool other = vorn_mb_cur_max > 1 && b >= 0x80;
        const int lower = other ? 0x80 : (b >= 'A' && b <= 'Z') ? b + 32 : b;
        const int upper = other ? 0x80 : (b >= 'a' && b <= 'z') ? b - 32 : b;
        if (case_map.lower[b] != lower || case_map.upper[b] != upper)
            case_map.ascii_letters_only = false;
    }
    case_map_ready = true;
}

} // namespace

void init_btowc_cache()
{
    for (int i = 0; i < 256; i++)
        btowc_cache[i] = btowc(i);
    utf8_locale = MB_CUR_MAX > 1 && codeset_is_utf8();
    for (int i = 0; i < 0x80 && utf8_locale; i++)
        utf8_locale = btowc_cache[i] == static_cast<wint_t>(i);
    // Made on first use: the locale may still change (-b) before the
    // program runs.
    case_map_ready = false;
}

const ByteCaseMap &byte_case_map()
{
    if (!case_map_ready)
        build_case_map();
    return case_map;
}

bool is_ascii(const char *s, size_t len)
{
    // Short texts are read as two words that may overlap.
    constexpr uint64_t high_bits = 0x8080808080808080ULL;
    auto word = [s](size_t at) {
        uint64_t w;
        memcpy(&w, s + at, sizeof w);
        return w;
    };
    auto half = [s](size_t at) {
        uint32_t w;
        memcpy(&w, s + at, sizeof w);
        return w;
    };
    if (len < 8) {
        if (len >= 4)
            return ((half(0) | half(len - 4)) & 0x80808080U) == 0;
        unsigned char acc = 0;
        for (size_t i = 0; i < len; i++)
            acc |= static_cast<unsigned char>(s[i]);
        return (acc & 0x80) == 0;
    }
    if (len <= 16)
        return ((word(0) | word(len - 8)) & high_bits) == 0;
#if defined(__SSE2__)
    __m128i any = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= len; i += 16) {
        any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i)));
        if ((i & 127) == 112 && _mm_movemask_epi8(any) != 0)
            return false;
    }
    any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + len - 16)));
    return _mm_movemask_epi8(any) == 0;
#else
    uint64_t acc = 0;
    for (size_t i = 0; i + 8 <= len; i += 8)
        acc |= word(i);
    return ((acc | word(len - 8)) & high_bits) == 0;
#endif
}

NODE *str2wstr(NODE *n, size_t **ptr)
{
    // The shared empty values never get a copy of their own.
    if (n == Nnull_string || n == Null_field)
        return n;
    if ((n->flags & WSTRCUR) != 0) {
        if (ptr == nullptr)
            return n;
        r_free_wstr(n);     // rebuilt to deliver the map
    }

    n->wstptr = static_cast<wchar_t *>(
        emalloc(sizeof(wchar_t) * (n->stlen + 2), "str2wstr", "n->wstptr"));
    if (ptr != nullptr)
        *ptr = static_cast<size_t *>(ezalloc(sizeof(size_t) * n->stlen, "str2wstr", "*ptr"));

    const char *sp = n->stptr;
    size_t remaining = n->stlen;
    wchar_t *wsp = n->wstptr;
    mbstate_t state{};
    size_t position = 0;     // character position, counting skipped bytes as one

    while (remaining > 0) {
        wchar_t wc;
        size_t count;
        wint_t cached = btowc_cache[static_cast<unsigned char>(*sp)];
        if (cached != WEOF) {
            wc = static_cast<wchar_t>(cached);
            count = 1;
        } else {
            count = mbrtowc(&wc, sp, remaining, &state);
        }

        if (count == static_cast<size_t>(-1) || count == static_cast<size_t>(-2)) {
            if (do_lint() && !invalid_mb_linted) {
                invalid_mb_linted = true;
                lintfunc(_("Invalid multibyte data detected. There may be a mismatch between your data and your locale."));
            }
            sp++;
            remaining--;
            state = mbstate_t{};
            position++;
            continue;
        }
        if (count == 0)
            count = 1;      // an embedded NUL is a character of one byte

        *wsp++ = wc;
        if (ptr != nullptr) {
            size_t offset = static_cast<size_t>(sp - n->stptr);
            for (size_t k = 0; k < count; k++)
                (*ptr)[offset + k] = position;
        }
        sp += count;
        remaining -= count;
        position++;
    }

    *wsp = L'\0';
    n->wstlen = static_cast<size_t>(wsp - n->wstptr);
    n->flags |= WSTRCUR;

    // Allocated for one character per byte; give back room worth keeping.
    if (n->stlen - n->wstlen > 100)
        n->wstptr = static_cast<wchar_t *>(
            erealloc(n->wstptr, sizeof(wchar_t) * (n->wstlen + 2), "str2wstr", "n->wstptr"));
    return n;
}

NODE *wstr2str(NODE *n)
{
    size_t room = n->wstlen * static_cast<size_t>(vorn_mb_cur_max) + 2;
    char *newval = static_cast<char *>(emalloc(room, "wstr2str", "newval"));
    char *cp = newval;
    char *const limit = newval + room - 1;  // keep a byte for the NUL
    mbstate_t state{};

    for (size_t i = 0; i < n->wstlen; i++) {
        // Converted aside first, so that a character longer than the room
        // reckoned from vorn_mb_cur_max cannot overrun the buffer.
        char bytes[MB_LEN_MAX];
        size_t len = wcrtomb(bytes, n->wstptr[i], &state);
        if (len == static_cast<size_t>(-1) || len > static_cast<size_t>(limit - cp))
            break;
        memcpy(cp, bytes, len);
        cp += len;
    }
    *cp = '\0';

    free(n->stptr);
    n->stptr = newval;
    n->stlen = static_cast<size_t>(cp - newval);
    n->flags &= ~ASCII_TEXT;
    return n;
}

NODE *r_free_wstr(NODE *n)
{
    if ((n->flags & WSTRCUR) != 0)
        free(n->wstptr);
    n->wstptr = nullptr;
    n->wstlen = 0;
    // Whoever replaces a value's text drops its wide copy: what was known
    // of the old text goes with it.
    n->flags &= ~(WSTRCUR | ASCII_TEXT);
    return n;
}

namespace {

template <typename Same>
const wchar_t *find_wide(const wchar_t *haystack, size_t hs_len, const wchar_t *needle,
                         size_t needle_len, Same same)
{
    if (haystack == nullptr || needle == nullptr || needle_len > hs_len)
        return nullptr;
    if (needle_len == 0)
        return haystack;
    const size_t last = needle_len - 1;
    for (size_t i = 0; i + last < hs_len; i++) {
        if (!same(haystack[i], needle[0]) || !same(haystack[i + last], needle[last]))
            continue;
        size_t k = 1;
        while (k < last && same(haystack[i + k], needle[k]))
            k++;
        if (k >= last)
            return haystack + i;
    }
    return nullptr;
}

} // namespace

const wchar_t *wstrstr(const wchar_t *haystack, size_t hs_len, const wchar_t *needle, size_t needle_len)
{
    return find_wide(haystack, hs_len, needle, needle_len,
                     [](wchar_t a, wchar_t b) { return a == b; });
}

const wchar_t *wcasestrstr(const wchar_t *haystack, size_t hs_len, const wchar_t *needle,
                           size_t needle_len)
{
    return find_wide(haystack, hs_len, needle, needle_len,
                     [](wchar_t a, wchar_t b) { return towlower(a) == towlower(b); });
}

void dump_wstr(FILE *fp, const wchar_t *str, size_t len)
{
    if (str == nullptr || len == 0)
        return;
    for (size_t i = 0; i < len; i++)
        putwc(str[i], fp);
}
