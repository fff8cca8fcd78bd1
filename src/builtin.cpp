// builtin: the built-in functions and the conversions they share with the
// rest of the interpreter.
#include "awk.h"

#include <cmath>
#include <ctime>
#include <cwctype>
#include <malloc.h>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

int64_t double_to_int64(AWKNUM d)
{
    constexpr AWKNUM two63 = 9223372036854775808.0;
    d = double_to_int(d);
    if (std::isnan(d))
        return 0;
    if (d >= two63)
        return INT64_MAX;
    if (d < -two63)
        return INT64_MIN;
    return static_cast<int64_t>(d);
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

// ===========================================================================
// Helpers shared by the built-ins below.
namespace {

constexpr AWKNUM two64 = 18446744073709551616.0;

bool has_fraction(AWKNUM d)
{
    return double_to_int(d) != d;
}

bool lacks_number(const NODE *n)
{
    return (n->flags & (NUMBER | NUMCUR)) == 0;
}

bool lacks_string(const NODE *n)
{
    return (n->flags & (STRING | STRCUR)) == 0;
}

// Which lint bits are set: full lint (--lint) and invalid-only lint
// (--lint=invalid) word some substr messages differently.
int lint_bits()
{
    return do_flags & (DO_LINT_INVALID | DO_LINT_ALL);
}

// A result string that is only a string: Nnull_string is also the number 0,
// which would make substr("abc", 9) == 0 true.
NODE *new_empty_string()
{
    return make_string("", 0);
}

// The number of a popped scalar, which is released.  `nonnumeric` is the
// lint text for an argument that has no number yet (NULL for none).
AWKNUM pop_number(const char *nonnumeric)
{
    NODE *t = POP_SCALAR();
    if (nonnumeric != nullptr && do_lint() && lacks_number(t))
        lintfunc("%s", nonnumeric);
    AWKNUM d = force_number(t)->numval;
    DEREF(t);
    return d;
}

// A multibyte text's wide copy, made when needed.  False when the text must
// be measured in bytes: an empty text (the shared empty values have no wide
// copy), or one that holds no valid character of the locale at all.
bool has_wide_copy(NODE *n)
{
    if (n->stlen == 0)
        return false;
    force_wstring(n);
    return n->wstlen > 0;
}

// True when `n` is measured and cut in characters that differ from its
// bytes: in a multibyte locale, unless its text is ASCII in UTF-8 or holds
// no valid character at all.  The wide copy is made when needed.
bool counts_in_wide_chars(NODE *n)
{
    if (vorn_mb_cur_max == 1 || chars_are_bytes(n))
        return false;
    return has_wide_copy(n);
}

// The argument of length and isarray, which may be an array: the array, or
// a value cell the caller owns.  An untyped variable or parameter stays
// untyped and counts as the empty string.
NODE *pop_value_or_array()
{
    NODE *t = POP();
    if (t->type == Node_val || t->type == Node_var_array)
        return t;
    NODE *m = t;
    if (m->type == Node_param_list)
        m = frame_ptr->stack[m->param_index];
    if (m->type == Node_array_ref)
        m = m->ref_target;
    if (m->type == Node_var_array)
        return m;
    if (m->type == Node_var)
        return dupnode(m->var_value);
    return dupnode(Nnull_string);
}

} // namespace

// ===========================================================================
// String built-ins.
namespace {

bool length_array_linted = false;

// Case changes of wide text: every character the test accepts is replaced
// by the change's result.
using wide_test = int (*)(wint_t);
using wide_change = wint_t (*)(wint_t);

int is_wupper(wint_t c) { return iswupper(c); }
int is_wlower(wint_t c) { return iswlower(c); }
wint_t to_wlower(wint_t c) { return towlower(c); }
wint_t to_wupper(wint_t c) { return towupper(c); }

void wide_change_case(wchar_t *wstr, size_t wlen, wide_test test, wide_change change)
{
    for (size_t i = 0; i < wlen; i++) {
        if (test(static_cast<wint_t>(wstr[i])))
            wstr[i] = static_cast<wchar_t>(change(static_cast<wint_t>(wstr[i])));
    }
}

void wide_tolower(wchar_t *wstr, size_t wlen)
{
    wide_change_case(wstr, wlen, is_wupper, to_wlower);
}

void wide_toupper(wchar_t *wstr, size_t wlen)
{
    wide_change_case(wstr, wlen, is_wlower, to_wupper);
}

// strncasecmp without its stop at a NUL byte: AWK strings may hold NULs,
// and "a\0b" must not match "a\0c".
bool same_ignoring_case(const unsigned char *a, const unsigned char *b, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        if (a[i] != b[i] && tolower(a[i]) != tolower(b[i]))
            return false;
    }
    return true;
}

// The 1-based byte position of t in s, ignoring case; 0 when absent.  The
// first byte is compared through casetable.
size_t byte_casesearch(const NODE *s, const NODE *t)
{
    const auto *hay = reinterpret_cast<const unsigned char *>(s->stptr);
    const auto *needle = reinterpret_cast<const unsigned char *>(t->stptr);
    for (size_t i = 0; i + t->stlen <= s->stlen; i++) {
        if (casetable[hay[i]] != casetable[needle[0]])
            continue;
        if (t->stlen == 1 || same_ignoring_case(hay + i, needle, t->stlen))
            return i + 1;
    }
    return 0;
}

// The first place of a short needle in hay: each place of its first byte
// is found with memchr and the rest compared, which costs at most the
// needle's few bytes per place.
const char *short_needle_search(const char *hay, size_t hay_len, const char *needle, size_t len)
{
    const char *const last = hay + (hay_len - len);     // the last place it fits
    for (const char *p = hay; p <= last; p++) {
        p = static_cast<const char *>(memchr(p, needle[0], static_cast<size_t>(last - p) + 1));
        if (p == nullptr)
            return nullptr;
        if (memcmp(p + 1, needle + 1, len - 1) == 0)
            return p;
    }
    return nullptr;
}

// The 1-based byte position of t in s; 0 when absent.
size_t byte_search(const NODE *s, const NODE *t)
{
    constexpr size_t short_needle = 8;
    const void *found;
    if (t->stlen > s->stlen)
        found = nullptr;
    else if (t->stlen <= short_needle)
        found = short_needle_search(s->stptr, s->stlen, t->stptr, t->stlen);
    else
        found = memmem(s->stptr, s->stlen, t->stptr, t->stlen);
    return found == nullptr ? 0 : static_cast<size_t>(static_cast<const char *>(found) - s->stptr) + 1;
}

size_t wide_position(const NODE *s, const wchar_t *found)
{
    return found == nullptr ? 0 : static_cast<size_t>(found - s->wstptr) + 1;
}

size_t index_of(NODE *s, NODE *t)
{
    if (t->stlen == 0)
        return 1;
    if (s->stlen == 0)
        return 0;

    // Text that is no valid character string of the locale is searched as
    // bytes, and so is ASCII text in UTF-8, whose bytes are its characters
    // (IGNORECASE aside, which folds through the wide case mapping).
    bool wide = vorn_mb_cur_max > 1;
    if (wide && IGNORECASE == 0 && chars_are_bytes(s) && chars_are_bytes(t))
        wide = false;
    if (wide) {
        bool s_wide = has_wide_copy(s);
        bool t_wide = has_wide_copy(t);
        wide = s_wide && t_wide;
    }

    if (IGNORECASE != 0) {
        if (wide)
            return wide_position(s, wcasestrstr(s->wstptr, s->wstlen, t->wstptr, t->wstlen));
        return byte_casesearch(s, t);
    }
    if (!wide)
        return byte_search(s, t);
    // A match at the very start needs no wide search.
    if (t->stlen <= s->stlen && memcmp(s->stptr, t->stptr, t->stlen) == 0)
        return 1;
    return wide_position(s, wstrstr(s->wstptr, s->wstlen, t->wstptr, t->wstlen));
}

// The bytes of wide characters [first, first + count) of `s`, converted
// back from an initial state, up to the first one that has no conversion.
NODE *wide_substring(const NODE *s, size_t first, size_t count)
{
    size_t room = count * static_cast<size_t>(vorn_mb_cur_max) + 2;
    char *buf = static_cast<char *>(emalloc(room, "do_substr", "substr"));
    char *cp = buf;
    mbstate_t state{};
    for (size_t i = 0; i < count; i++) {
        size_t n = wcrtomb(cp, s->wstptr[first + i], &state);
        if (n == static_cast<size_t>(-1))
            break;
        cp += n;
    }
    return make_str_node(buf, static_cast<size_t>(cp - buf), ALREADY_MALLOCED);
}

// A count or index from a number already known to be at least 0: truncated,
// the largest unsigned 64-bit value when it does not fit.
uint64_t to_count(AWKNUM d)
{
    return d < two64 ? static_cast<uint64_t>(d) : UINT64_MAX;
}

// The case change of `len` bytes from `src` into `dst` by the locale's
// byte table; false, with `dst` unfinished, when a byte needs the wide
// route (a multibyte locale's table maps such bytes to 0x80).
bool change_bytes(const unsigned char *table, const unsigned char *src, unsigned char *dst, size_t len)
{
    unsigned char seen = 0;
    for (size_t i = 0; i < len; i++) {
        const unsigned char c = table[src[i]];
        seen |= c;
        dst[i] = c;
    }
    return vorn_mb_cur_max == 1 || (seen & 0x80) == 0;
}

// Eight bytes with the case of every ASCII letter from `first` to
// first + 25 toggled; other bytes, those above 0x7F included, unchanged.
// The sums never carry into the next byte.
uint64_t toggle_ascii_letters(uint64_t w, unsigned char first)
{
    constexpr uint64_t ones = 0x0101010101010101ULL;
    constexpr uint64_t high = 0x8080808080808080ULL;
    const uint64_t low7 = w & ~high;
    const uint64_t from_first = low7 + ones * static_cast<uint64_t>(0x80 - first);
    const uint64_t past_last = low7 + ones * static_cast<uint64_t>(0x80 - (first + 26));
    const uint64_t letter = from_first & ~past_last & ~w & high;
    return w ^ (letter >> 2);
}

// The same where only the ASCII letters change: sixteen bytes at a time.
// `first` is the first letter that changes ('A' for tolower); `dst` does
// not overlap `src`.
bool change_ascii_letters(unsigned char first, const unsigned char *src, unsigned char *dst, size_t len)
{
    size_t i = 0;
    unsigned char seen = 0;
#if defined(__SSE2__)
    const __m128i base = _mm_set1_epi8(static_cast<char>(first));
    const __m128i last = _mm_set1_epi8(25);
    const __m128i bit = _mm_set1_epi8(0x20);
    __m128i any = _mm_setzero_si128();
    auto block = [&](size_t at) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + at));
        any = _mm_or_si128(any, c);
        const __m128i offset = _mm_sub_epi8(c, base);
        const __m128i letter = _mm_cmpeq_epi8(_mm_min_epu8(offset, last), offset);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + at), _mm_xor_si128(c, _mm_and_si128(letter, bit)));
    };
    for (; i + 16 <= len; i += 16)
        block(i);
    // The rest of a text of at least 16 bytes is the last 16 bytes again,
    // which may overlap bytes done: they are made from src once more.
    if (i < len && len >= 16) {
        block(len - 16);
        i = len;
    }
    seen = _mm_movemask_epi8(any) != 0 ? 0x80 : 0;
#endif
    // Shorter texts a word at a time: two words that may overlap (for 4 to
    // 7 bytes, two half words; the zero bytes above them are no letters).
    auto two_words = [&]<typename Word>(Word) {
        Word a;
        Word b;
        memcpy(&a, src, sizeof a);
        memcpy(&b, src + len - sizeof b, sizeof b);
        if (((a | b) & static_cast<Word>(0x8080808080808080ULL)) != 0)
            seen = 0x80;
        a = static_cast<Word>(toggle_ascii_letters(a, first));
        b = static_cast<Word>(toggle_ascii_letters(b, first));
        memcpy(dst, &a, sizeof a);
        memcpy(dst + len - sizeof b, &b, sizeof b);
        i = len;
    };
    if (i == 0 && len >= 8)
        two_words(uint64_t{});
    else if (i == 0 && len >= 4)
        two_words(uint32_t{});
    for (; i < len; i++) {
        const unsigned char c = src[i];
        seen |= c;
        dst[i] = static_cast<unsigned char>(c - first) < 26 ? c ^ 0x20 : c;
    }
    return vorn_mb_cur_max == 1 || (seen & 0x80) == 0;
}

} // namespace

bool change_case_bytes(const NODE *t, bool to_lower, char *buf)
{
    // Byte by byte in a single-byte locale, and for ASCII text in UTF-8
    // unless a byte changes to a character outside ASCII.
    if (vorn_mb_cur_max > 1 && !utf8_locale)
        return false;
    const ByteCaseMap &map = byte_case_map();
    const auto *src = reinterpret_cast<const unsigned char *>(t->stptr);
    auto *dst = reinterpret_cast<unsigned char *>(buf);
    return map.ascii_letters_only
        ? change_ascii_letters(to_lower ? 'A' : 'a', src, dst, t->stlen)
        : change_bytes(to_lower ? map.lower : map.upper, src, dst, t->stlen);
}

namespace {

// The case change of `t` byte by byte, where the locale allows it for this
// text: a new string, or NULL when the wide route must take it.
NODE *case_changed_bytes(const NODE *t, bool to_lower)
{
    char *buf = alloc_text(t->stlen + 2, "make_str_node", "r->stptr");
    if (!change_case_bytes(t, to_lower, buf)) {
        free_text(buf);
        return nullptr;
    }
    NODE *result = make_str_node(buf, t->stlen, ALREADY_MALLOCED);
    // In a multibyte locale only ASCII text changes byte by byte, into
    // ASCII text.
    if (vorn_mb_cur_max > 1)
        mark_ascii(result);
    return result;
}

// The case change of `t` rebuilt from its wide copy: bytes that form no
// character are dropped.
[[gnu::noinline]] NODE *case_changed_wide(const NODE *t, bool to_lower)
{
    NODE *result = make_string(t->stptr, t->stlen);
    force_wstring(result);
    if (to_lower)
        wide_tolower(result->wstptr, result->wstlen);
    else
        wide_toupper(result->wstptr, result->wstlen);
    return wstr2str(result);
}

NODE *change_case(bool to_lower)
{
    NODE *t = POP_SCALAR();
    if (do_lint() && lacks_string(t))
        lintfunc(to_lower ? _("tolower: received non-string argument")
                          : _("toupper: received non-string argument"));
    t = force_string(t);
    NODE *result = case_changed_bytes(t, to_lower);
    if (result == nullptr)
        result = case_changed_wide(t, to_lower);
    DEREF(t);
    return result;
}

} // namespace

NODE *do_index(int)
{
    NODE *t = POP_SCALAR();
    NODE *s = POP_SCALAR();
    if (do_lint()) {
        if (lacks_string(s))
            lintfunc(_("index: received non-string first argument"));
        if (lacks_string(t))
            lintfunc(_("index: received non-string second argument"));
    }
    s = force_string(s);
    t = force_string(t);
    size_t position = index_of(s, t);
    DEREF(s);
    DEREF(t);
    // The constructor's body, as the interpreter's operators use it: these
    // run for nearly every record of a program that measures text.
    return make_number_cell(static_cast<AWKNUM>(position));
}

NODE *do_length(int)
{
    NODE *x = pop_value_or_array();
    if (x->type == Node_var_array) {
        if (do_posix())
            r_fatal(_("length: received array argument"));
        if (do_lint() && !length_array_linted) {
            length_array_linted = true;
            lintfunc(_("`length(array)' is a vorn extension"));
        }
        // The stack held no reference to the array: nothing to release.
        return make_number(static_cast<AWKNUM>(assoc_length(x)));
    }

    if (do_lint() && lacks_string(x))
        lintfunc(_("length: received non-string argument"));
    x = force_string(x);
    const size_t len = counts_in_wide_chars(x) ? x->wstlen : x->stlen;
    DEREF(x);
    return make_number_cell(static_cast<AWKNUM>(len));
}

NODE *do_substr(int nargs)
{
    const bool has_length = nargs == 3;
    AWKNUM d_length = has_length ? pop_number(nullptr) : 0;
    AWKNUM d_index = pop_number(nullptr);
    NODE *t1 = force_string(POP_SCALAR());

    auto empty = [t1] {
        DEREF(t1);
        return new_empty_string();
    };

    uint64_t count = 0;
    if (has_length) {
        if (!(d_length >= 1)) {      // NaN too
            if (lint_bits() == DO_LINT_ALL)
                lintfunc(_("substr: length %g is not >= 1"), d_length);
            else if (lint_bits() == DO_LINT_INVALID && d_length < 0)
                lintfunc(_("substr: length %g is not >= 0"), d_length);
            return empty();
        }
        if (do_lint()) {
            if (has_fraction(d_length))
                lintfunc(_("substr: non-integer length %g will be truncated"), d_length);
            if (d_length > two64)
                lintfunc(_("substr: length %g too big for string indexing, truncating to %g"),
                         d_length, two64);
        }
        count = to_count(d_length);
    }

    if (!(d_index >= 1)) {           // NaN too
        // The start moves to 1 and the length stays: substr("hello", 0, 2)
        // is "he".
        if (do_lint())
            lintfunc(_("substr: start index %g is invalid, using 1"), d_index);
        d_index = 1;
    }
    if (do_lint() && has_fraction(d_index))
        lintfunc(_("substr: non-integer start index %g will be truncated"), d_index);
    const uint64_t indx = to_count(d_index - 1);

    // Characters in a multibyte locale, unless the text holds none.  Cut
    // from ASCII text, the result is ASCII.
    const bool ascii = vorn_mb_cur_max > 1 && chars_are_bytes(t1);
    const bool wide = !ascii && counts_in_wide_chars(t1);
    const size_t src_len = wide ? t1->wstlen : t1->stlen;
    AWKNUM d_count = has_length ? static_cast<AWKNUM>(count)
                                : static_cast<AWKNUM>(src_len) - static_cast<AWKNUM>(indx);

    if (t1->stlen == 0) {
        if (lint_bits() == DO_LINT_ALL || (do_lint() && (indx != 0 || d_count != 0)))
            lintfunc(_("substr: source string is zero length"));
        return empty();
    }
    if (indx >= src_len) {
        if (do_lint())
            lintfunc(_("substr: start index %g is past end of string"), d_index);
        return empty();
    }
    if (!has_length) {
        count = src_len - indx;
    } else if (count > src_len - indx) {
        if (do_lint())
            lintfunc(_("substr: length %g at start index %g exceeds length of first argument (%lu)"),
                     d_count, d_index, static_cast<unsigned long>(src_len));
        count = src_len - indx;
    }

    NODE *result;
    if (!wide || t1->wstlen == t1->stlen) {
        result = make_string(t1->stptr + indx, count);
        if (ascii)
            mark_ascii(result);
    } else {
        result = wide_substring(t1, indx, count);
    }
    DEREF(t1);
    return result;
}

NODE *do_tolower(int)
{
    return change_case(true);
}

NODE *do_toupper(int)
{
    return change_case(false);
}

NODE *do_isarray(int)
{
    NODE *x = pop_value_or_array();
    if (x->type == Node_var_array)
        return make_number(1);
    DEREF(x);
    return make_number(0);
}

int strncasecmpmbs(const char *s1, const char *s2, size_t n)
{
    // The next character of a text and its byte count.  A byte that starts
    // no valid character is one byte whose value is its cache entry (WEOF),
    // so two such bytes compare equal whatever they are.
    auto next = [n](const char *s, size_t &pos, mbstate_t &state) -> wint_t {
        wint_t c = btowc_cache[static_cast<unsigned char>(s[pos])];
        if (c != WEOF) {
            pos++;
            return c;
        }
        wchar_t wc;
        size_t len = mbrtowc(&wc, s + pos, n - pos, &state);
        if (len == 0 || len == static_cast<size_t>(-1) || len == static_cast<size_t>(-2)) {
            state = mbstate_t{};     // undefined after a failed conversion
            pos++;
            return c;
        }
        pos += len;
        return static_cast<wint_t>(wc);
    };

    mbstate_t state1{};
    mbstate_t state2{};
    size_t i1 = 0;
    size_t i2 = 0;
    while (i1 < n && i2 < n) {
        wint_t c1 = towlower(next(s1, i1, state1));
        wint_t c2 = towlower(next(s2, i2, state2));
        if (c1 != c2)
            return static_cast<int>(c1) - static_cast<int>(c2);
    }
    return 0;
}

// ===========================================================================
// Arithmetic built-ins.

NODE *do_int(int)
{
    return make_number(double_to_int(pop_number(_("int: received non-numeric argument"))));
}

NODE *do_sqrt(int)
{
    AWKNUM arg = pop_number(_("sqrt: received non-numeric argument"));
    if (arg < 0)
        warning(_("sqrt: called with negative argument %g"), arg);
    return make_number(std::sqrt(arg));
}

NODE *do_exp(int)
{
    AWKNUM arg = pop_number(_("exp: received non-numeric argument"));
    errno = 0;
    AWKNUM result = std::exp(arg);
    if (errno == ERANGE)
        warning(_("exp: argument %g is out of range"), arg);
    return make_number(result);
}

NODE *do_log(int)
{
    AWKNUM arg = pop_number(_("log: received non-numeric argument"));
    if (arg < 0)
        warning(_("log: received negative argument %g"), arg);
    return make_number(std::log(arg));
}

NODE *do_sin(int)
{
    return make_number(std::sin(pop_number(_("sin: received non-numeric argument"))));
}

NODE *do_cos(int)
{
    return make_number(std::cos(pop_number(_("cos: received non-numeric argument"))));
}

NODE *do_atan2(int)
{
    NODE *t2 = POP_SCALAR();
    NODE *t1 = POP_SCALAR();
    if (do_lint()) {
        if (lacks_number(t1))
            lintfunc(_("atan2: received non-numeric first argument"));
        if (lacks_number(t2))
            lintfunc(_("atan2: received non-numeric second argument"));
    }
    AWKNUM y = force_number(t1)->numval;
    AWKNUM x = force_number(t2)->numval;
    DEREF(t1);
    DEREF(t2);
    return make_number(std::atan2(y, x));
}

// ---------------------------------------------------------------------------
// rand and srand over the program's own generator.
namespace {

// 256 bytes: a header word and 63 state words.
uint32_t rand_state[64];
bool generator_ready = false;
// The seed of the last srand, returned by the next one.
int64_t saved_seed = 1;

// The first rand or srand of the run installs the program's state, seeded
// with 1, so that every run without srand gives the same sequence.
void prepare_generator()
{
    if (generator_ready)
        return;
    generator_ready = true;
    (void)vorn_initstate(1, rand_state, sizeof rand_state);
    (void)vorn_setstate(rand_state);
}

} // namespace

NODE *do_rand(int)
{
    prepare_generator();
    // The largest value, 2^31 - 1, maps to 0: every result lies in [0, 1).
    uint32_t r = vorn_random();
    return make_number(static_cast<AWKNUM>(r % 2147483647) / 2147483647.0);
}

NODE *do_srand(int nargs)
{
    prepare_generator();
    const int64_t previous = saved_seed;
    if (nargs == 0)
        saved_seed = static_cast<int64_t>(time(nullptr));
    else
        saved_seed = double_to_int64(pop_number(_("srand: received non-numeric argument")));
    vorn_srandom(static_cast<uint32_t>(static_cast<uint64_t>(saved_seed)));
    return make_number(static_cast<AWKNUM>(previous));
}

// ---------------------------------------------------------------------------
// Bit built-ins.  Operands are truncated to unsigned 64-bit integers and
// results kept to the 53 bits a number holds exactly (make_integer).
namespace {

// Truncated toward zero.  A negative value wraps around as in two's
// complement; values beyond the 64-bit range are clamped (their conversion
// would be undefined), NaN gives 0.
uint64_t to_uint64(AWKNUM d)
{
    d = double_to_int(d);
    if (std::isnan(d))
        return 0;
    if (d >= two64)
        return UINT64_MAX;
    if (d >= 0)
        return static_cast<uint64_t>(d);
    return static_cast<uint64_t>(double_to_int64(d));
}

enum class BitOp { And, Or, Xor };

struct BitOpTexts {
    const char *too_few;
    const char *nonnumeric;
    const char *negative;
};

BitOpTexts bitop_texts(BitOp op)
{
    switch (op) {
    case BitOp::And:
        return { _("and: called with less than two arguments"), _("and: argument %d is non-numeric"),
                 _("and: argument %d negative value %g will give strange results") };
    case BitOp::Or:
        return { _("or: called with less than two arguments"), _("or: argument %d is non-numeric"),
                 _("or: argument %d negative value %g will give strange results") };
    case BitOp::Xor:
        break;
    }
    return { _("xor: called with less than two arguments"), _("xor: argument %d is non-numeric"),
             _("xor: argument %d negative value %g will give strange results") };
}

NODE *do_bitop(int nargs, BitOp op)
{
    const BitOpTexts texts = bitop_texts(op);
    if (nargs < 2)
        r_fatal("%s", texts.too_few);

    // Popped last first; examined and combined in source order.
    std::vector<NODE *> args(static_cast<size_t>(nargs));
    for (int i = nargs - 1; i >= 0; i--)
        args[static_cast<size_t>(i)] = POP_SCALAR();

    uint64_t result = op == BitOp::And ? UINT64_MAX : 0;
    for (int i = 0; i < nargs; i++) {
        NODE *t = args[static_cast<size_t>(i)];
        if (do_lint() && lacks_number(t))
            lintfunc(texts.nonnumeric, i + 1);
        AWKNUM d = force_number(t)->numval;
        if (do_lint() && d < 0)
            lintfunc(texts.negative, i + 1, d);
        DEREF(t);

        uint64_t operand = to_uint64(d);
        if (op == BitOp::Xor && i == 0)
            result = operand;
        else if (op == BitOp::And)
            result &= operand;
        else if (op == BitOp::Or)
            result |= operand;
        else
            result ^= operand;
    }
    return make_integer(result);
}

// The value and count of lshift and rshift, checked and converted.
struct ShiftArgs {
    uint64_t value;
    unsigned count;
};

ShiftArgs pop_shift_args(bool left)
{
    NODE *t2 = POP_SCALAR();
    NODE *t1 = POP_SCALAR();
    if (do_lint()) {
        if (lacks_number(t1))
            lintfunc(left ? _("lshift: received non-numeric first argument")
                          : _("rshift: received non-numeric first argument"));
        if (lacks_number(t2))
            lintfunc(left ? _("lshift: received non-numeric second argument")
                          : _("rshift: received non-numeric second argument"));
    }
    AWKNUM val = force_number(t1)->numval;
    AWKNUM shift = force_number(t2)->numval;
    DEREF(t1);
    DEREF(t2);

    if (do_lint()) {
        if (val < 0 || shift < 0)
            lintfunc(left ? _("lshift(%f, %f): negative values will give strange results")
                          : _("rshift(%f, %f): negative values will give strange results"),
                     val, shift);
        if (has_fraction(val) || has_fraction(shift))
            lintfunc(left ? _("lshift(%f, %f): fractional values will be truncated")
                          : _("rshift(%f, %f): fractional values will be truncated"),
                     val, shift);
        if (shift >= 64)
            lintfunc(left ? _("lshift(%f, %f): too large shift value will give strange results")
                          : _("rshift(%f, %f): too large shift value will give strange results"),
                     val, shift);
    }
    // Only the low six bits of the count: a 64-bit shift by 64 or more would
    // be undefined.
    return { to_uint64(val), static_cast<unsigned>(to_uint64(shift) & 63) };
}

} // namespace

NODE *do_and(int nargs)
{
    return do_bitop(nargs, BitOp::And);
}

NODE *do_or(int nargs)
{
    return do_bitop(nargs, BitOp::Or);
}

NODE *do_xor(int nargs)
{
    return do_bitop(nargs, BitOp::Xor);
}

NODE *do_compl(int)
{
    AWKNUM d = pop_number(_("compl: received non-numeric argument"));
    if (do_lint()) {
        if (d < 0)
            lintfunc(_("compl(%f): negative value will give strange results"), d);
        if (has_fraction(d))
            lintfunc(_("compl(%f): fractional value will be truncated"), d);
    }
    return make_integer(~to_uint64(d));
}

NODE *do_lshift(int)
{
    ShiftArgs args = pop_shift_args(true);
    return make_integer(args.value << args.count);
}

NODE *do_rshift(int)
{
    ShiftArgs args = pop_shift_args(false);
    return make_integer(args.value >> args.count);
}

NODE *do_strtonum(int)
{
    NODE *t = POP_SCALAR();
    AWKNUM d;
    if ((t->flags & (NUMBER | NUMCUR)) != 0) {
        d = t->numval;
    } else {
        t = force_string(t);
        if (get_numbase(t->stptr, t->stlen, use_lc_numeric != 0) != 10)
            d = nondec2awknum(t->stptr, t->stlen);
        else
            d = force_number(t)->numval;
    }
    DEREF(t);
    return make_number(d);
}

// ===========================================================================
// split and patsplit: the string is cut by the field splitters that split
// records; the pieces become the elements 1..n of the target array and, with
// a fourth argument, the separators the elements of the separator array.
namespace {

bool split_fourth_linted = false;
bool split_fourth_old_warned = false;
bool split_null_linted = false;

// The texts of the array-argument errors of split and patsplit.
struct SplitTexts {
    const char *second_not_array;
    const char *fourth_not_array;
    const char *same_array;
    const char *sub_of_second;
    const char *sub_of_fourth;
};

const SplitTexts &split_texts()
{
    static const SplitTexts texts = {
        _("split: second argument is not an array"),
        _("split: fourth argument is not an array"),
        _("split: cannot use the same array for second and fourth args"),
        _("split: cannot use a subarray of second arg for fourth arg"),
        _("split: cannot use a subarray of fourth arg for second arg"),
    };
    return texts;
}

const SplitTexts &patsplit_texts()
{
    static const SplitTexts texts = {
        _("patsplit: second argument is not an array"),
        _("patsplit: fourth argument is not an array"),
        _("patsplit: cannot use the same array for second and fourth args"),
        _("patsplit: cannot use a subarray of second arg for fourth arg"),
        _("patsplit: cannot use a subarray of fourth arg for second arg"),
    };
    return texts;
}

// An array argument: an untyped variable becomes an array, anything else
// that is not one is fatal with `message`.
NODE *pop_array_argument(const char *message)
{
    NODE *a = POP_PARAM();
    if (a->type != Node_var_array)
        r_fatal("%s", message);
    return a;
}

// True when `inner` lies, at any depth, inside `outer`.
bool is_subarray_of(const NODE *inner, const NODE *outer)
{
    for (const NODE *p = inner->parent; p != nullptr; p = p->parent) {
        if (p == outer)
            return true;
    }
    return false;
}

// The target and separator arrays must be distinct and not nested in each
// other; the separator array is cleared.
void check_separator_array(NODE *arr, NODE *sep_arr, const SplitTexts &texts)
{
    if (sep_arr == arr)
        r_fatal("%s", texts.same_array);
    if (is_subarray_of(sep_arr, arr))
        r_fatal("%s", texts.sub_of_second);
    if (is_subarray_of(arr, sep_arr))
        r_fatal("%s", texts.sub_of_fourth);
    assoc_clear(sep_arr);
}

// The record splitter that FS selects (FS splitting outside paragraph mode),
// with its pattern: the choice the FS hook made.
FIELD_PARSER fs_splitter(const NODE *fs, Regexp **rp)
{
    *rp = FS_regexp;
    if (FS_regexp != nullptr)
        return re_parse_field;
    if (fs->stlen == 0 && !do_traditional())
        return null_parse_field;
    if (fs->stlen == 1 && fs->stptr[0] != ' ')
        return sc_parse_field;
    // A blank, or the traditional empty FS that keeps the whole text.
    return do_posix() ? posix_def_parse_field : def_parse_field;
}

// The splitter of a separator given in the call.
FIELD_PARSER separator_splitter(NODE *sep, Regexp **rp)
{
    NODE *text = sep->regex_exp;
    *rp = nullptr;
    if (text->stlen == 0) {
        if (do_lint() && !split_null_linted) {
            split_null_linted = true;
            lintfunc(_("split: null string for third arg is a vorn extension"));
        }
        return null_parse_field;
    }
    if (text->stlen == 1 && (sep->regex_flags & REGEX_CONSTANT_FLAG) == 0) {
        if (text->stptr[0] == ' ')
            return do_posix() ? posix_def_parse_field : def_parse_field;
        return sc_parse_field;
    }
    *rp = re_update(sep);
    return re_parse_field;
}

// The pieces a splitter cuts for split and patsplit, collected so that the
// target array can be refilled once their number is known.
// A piece lies in the split string, whose length is an int: offsets and
// lengths from its start fit 32 bits.
struct Piece {
    uint32_t offset;
    uint32_t len;
};
std::vector<Piece> split_pieces;
char *split_text = nullptr;      // the string being split

// A splitter's setter that collects; pieces come numbered from 1.
long collect_piece(long num, char *str, long len, NODE *)
{
    if (static_cast<size_t>(num) > split_pieces.size())
        split_pieces.resize(static_cast<size_t>(num));
    split_pieces[static_cast<size_t>(num) - 1] =
        Piece{ static_cast<uint32_t>(str - split_text), static_cast<uint32_t>(len) };
    return num;
}

// Piece k (from 1) as element k of `arr`, as the splitters' own setter
// stores it.
void store_piece(NODE *arr, size_t k)
{
    const Piece &p = split_pieces[k - 1];
    (void) set_element(static_cast<long>(k), split_text + p.offset, p.len, arr);
}

NODE *piece_value(size_t k)
{
    const Piece &p = split_pieces[k - 1];
    NODE *it = make_string(split_text + p.offset, p.len);
    it->flags |= MAYBE_NUM;
    return it;
}

// Element k of `arr`'s value slot, or NULL, in an array of the
// non-negative-integer back-end without an auxiliary array.  Its search
// for a whole number neither keeps nor converts the subscript, which can
// therefore be a cell of our own.
NODE **element_slot(NODE *arr, size_t k)
{
    NODE sub{};
    sub.type = Node_val;
    sub.numval = static_cast<AWKNUM>(k);
    sub.flags = NUMCUR | NUMBER;
    sub.refcnt = 1;
    return arr->array_func->op_exists(arr, &sub);
}

// Piece k as the new value of an element holding `old`.  A plain piece
// that nothing else holds, in a buffer with room, is rewritten in place;
// otherwise it is released and a new cell made.  (A source that is an
// element of the array is also on the stack, so never rewritten.)
NODE *refilled_piece(NODE *old, size_t k)
{
    constexpr uint32_t plain = MALLOC | STRING | STRCUR | MAYBE_NUM;
    const Piece &p = split_pieces[k - 1];
    if (old->type != Node_val || old->refcnt != 1 || (old->flags & ~(NUMCUR | ASCII_TEXT)) != plain
        || malloc_usable_size(old->stptr) < static_cast<size_t>(p.len) + 2) {
        release_element(old);
        return piece_value(k);
    }
    memcpy(old->stptr, split_text + p.offset, p.len);
    old->stptr[p.len] = '\0';
    old->stlen = p.len;
    old->flags = plain;
    old->numval = 0;
    old->stfmt = -1;
    return old;
}

// Refills `arr` with the collected pieces when it holds elements 1..m and
// nothing else, all in the non-negative-integer back-end's own trees (no
// auxiliary array): the state a split leaves, which depends on the set of
// keys alone.  The elements both splits have get their new values in
// place, new ones are added and the rest removed, which leaves the state a
// cleared and refilled array has.  False when the array turns out to be in
// another state; it is then left for the caller to clear, which wipes any
// change made here.
bool refill_split_state(NODE *arr)
{
    if (arr->array_func != &cint_array_func || arr->xarray != nullptr)
        return false;
    const size_t n = split_pieces.size();
    const size_t m = assoc_length(arr);
    for (size_t k = 1; k <= n && k <= m; k++) {
        NODE **slot = element_slot(arr, k);
        if (slot == nullptr)
            return false;
        *slot = refilled_piece(*slot, k);
    }
    for (size_t k = n + 1; k <= m; k++) {
        NODE **slot = element_slot(arr, k);
        if (slot == nullptr)
            return false;
        NODE *old = *slot;
        NODE *sub = make_number(static_cast<AWKNUM>(k));
        (void) assoc_remove(arr, sub);
        unref(sub);
        release_element(old);
    }
    for (size_t k = m + 1; k <= n; k++)
        store_piece(arr, k);
    return true;
}

// Makes the collected pieces elements 1..n of `arr`, as clearing it and
// storing each piece would.
void store_pieces(NODE *arr)
{
    if (split_pieces.empty() || !refill_split_state(arr)) {
        assoc_clear(arr);
        for (size_t k = 1; k <= split_pieces.size(); k++)
            store_piece(arr, k);
    }
    // Room for an ordinary record's pieces is kept; a huge split's is not.
    if (split_pieces.capacity() > 4096)
        std::vector<Piece>().swap(split_pieces);
}

} // namespace

NODE *do_split(int nargs)
{
    const SplitTexts &texts = split_texts();
    NODE *sep_arr = nullptr;
    if (nargs == 4) {
        if (do_traditional() || do_posix())
            r_fatal(_("split: fourth argument is a vorn extension"));
        sep_arr = pop_array_argument(texts.fourth_not_array);
        if (do_lint() && !split_fourth_linted) {
            split_fourth_linted = true;
            lintfunc(_("split: fourth argument is a vorn extension"));
        }
        if (do_lint_old() && !split_fourth_old_warned) {
            split_fourth_old_warned = true;
            warning(_("split: fourth argument is a vorn extension"));
        }
    }

    NODE *sep = POP();
    NODE *arr = pop_array_argument(texts.second_not_array);
    if (sep_arr != nullptr)
        check_separator_array(arr, sep_arr, texts);
    // The target is cleared, or refilled in place once the pieces are
    // known (store_pieces); a sort watching it learns of the change now.
    sort_guard_clear(arr);

    NODE *src = force_string(TOP_SCALAR());
    if (src->stlen == 0) {
        assoc_clear(arr);
        DEREF(POP());
        return make_number(0);
    }

    // Without a separator argument the record's own splitter is used, with
    // its own pattern (FPAT in field-pattern mode); with FIELDWIDTHS in use
    // or in paragraph mode FS's text is taken as a separator instead.
    NODE *fs = sep->regex_exp;
    FIELD_PARSER splitter;
    Regexp *rp;
    if ((sep->regex_flags & REGEX_FS_DEFAULT_FLAG) != 0 && current_field_sep() != USING_FIELDWIDTHS
        && RS_node->var_value->stlen != 0) {
        fs = force_string(FS_node->var_value);
        if (current_field_sep() == USING_FPAT) {
            splitter = fpat_parse_field;
            rp = FPAT_regexp;
        } else {
            splitter = fs_splitter(fs, &rp);
        }
    } else {
        splitter = separator_splitter(sep, &rp);
    }

    char *text = src->stptr;
    split_text = text;
    split_pieces.clear();
    long count = splitter(UNLIMITED, &text, static_cast<int>(src->stlen), fs, rp, collect_piece, nullptr,
                          sep_arr, false);
    store_pieces(arr);
    DEREF(POP());
    return make_number(static_cast<AWKNUM>(count));
}

NODE *do_patsplit(int nargs)
{
    const SplitTexts &texts = patsplit_texts();
    NODE *sep_arr = nullptr;
    if (nargs == 4)
        sep_arr = pop_array_argument(texts.fourth_not_array);

    NODE *sep = POP();
    NODE *arr = pop_array_argument(texts.second_not_array);
    NODE *src = force_string(TOP_SCALAR());

    if (sep->regex_exp->stlen == 0)
        r_fatal(_("patsplit: third argument must be non-null"));
    if (sep_arr != nullptr)
        check_separator_array(arr, sep_arr, texts);
    assoc_clear(arr);

    long count = 0;
    if (src->stlen > 0) {
        char *text = src->stptr;
        count = fpat_parse_field(UNLIMITED, &text, static_cast<int>(src->stlen), sep->regex_exp,
                                 re_update(sep), set_element, arr, sep_arr, false);
    }
    DEREF(POP());
    return make_number(static_cast<AWKNUM>(count));
}
