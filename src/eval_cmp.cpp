// eval_cmp: how two scalars compare and when a value counts as true.
//
// cmp_nodes is the one comparison behind the relational operators, switch
// cases, the format cache and the regexp recompilation test; casetable is
// the byte folding that IGNORECASE comparisons, sorting, index and the
// regexp compiler share.
#include "awk.h"

#include <algorithm>

// ASCII capitals and the Latin-1 capitals (192 to 222 but the multiplication
// sign 215) fold to their small letters; every other byte to itself.
unsigned char casetable[256] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x2b, 0x2c, 0x2d, 0x2e, 0x2f,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x3b, 0x3c, 0x3d, 0x3e, 0x3f,
    0x40, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x6b, 0x6c, 0x6d, 0x6e, 0x6f,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x5b, 0x5c, 0x5d, 0x5e, 0x5f,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x6b, 0x6c, 0x6d, 0x6e, 0x6f,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x7b, 0x7c, 0x7d, 0x7e, 0x7f,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x8b, 0x8c, 0x8d, 0x8e, 0x8f,
    0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0x9b, 0x9c, 0x9d, 0x9e, 0x9f,
    0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf,
    0xb0, 0xb1, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xbb, 0xbc, 0xbd, 0xbe, 0xbf,
    0xe0, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xeb, 0xec, 0xed, 0xee, 0xef,
    0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xd7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xdf,
    0xe0, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xeb, 0xec, 0xed, 0xee, 0xef,
    0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff,
};

namespace {

// Input that may be a number gets its number now; an integer subscript
// gets back its string form.
void fix_type(NODE *n)
{
    if ((n->flags & MAYBE_NUM) != 0)
        (void) force_number(n);
    else if ((n->flags & INTIND) != 0)
        (void) force_string(n);
}

// The sign of the length difference, computed without narrowing: a 32-bit
// difference of two long strings could have the wrong sign.
int length_order(size_t len1, size_t len2)
{
    return (len1 > len2) - (len1 < len2);
}

// The first difference of `n` bytes through casetable, the folded bytes read
// as signed numbers (so bytes above 127 order before ASCII).
int casetable_compare(const char *s1, const char *s2, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        int c1 = static_cast<int8_t>(casetable[static_cast<unsigned char>(s1[i])]);
        int c2 = static_cast<int8_t>(casetable[static_cast<unsigned char>(s2[i])]);
        if (c1 != c2)
            return c1 - c2;
    }
    return 0;
}

// Puts a NUL after a text for the collation routines and puts the old byte
// back when it goes out of scope.
template <typename Char>
class Terminated {
public:
    Terminated(Char *text, size_t len) : end_(text + len), saved_(*end_) { *end_ = 0; }
    ~Terminated() { *end_ = saved_; }
    Terminated(const Terminated &) = delete;
    Terminated &operator=(const Terminated &) = delete;

private:
    Char *end_;
    Char saved_;
};

// Collation of two texts that may hold NUL bytes: position by position as
// one-character strings, up to the shorter length.
template <typename Char, typename Collate>
int collate_by_position(const Char *s1, size_t len1, const Char *s2, size_t len2, Collate collate)
{
    const size_t n = std::min(len1, len2);
    for (size_t i = 0; i < n; i++) {
        const Char a[2] = { s1[i], 0 };
        const Char b[2] = { s2[i], 0 };
        if (int ret = collate(a, b); ret != 0)
            return ret;
    }
    return 0;
}

template <typename Char>
bool has_nul(const Char *s, size_t len)
{
    return std::find(s, s + len, Char{0}) != s + len;
}

int posix_compare_bytes(NODE *s, NODE *t)
{
    if (!has_nul(s->stptr, s->stlen) && !has_nul(t->stptr, t->stlen))
        return strcoll(s->stptr, t->stptr);
    return collate_by_position(s->stptr, s->stlen, t->stptr, t->stlen,
                               [](const char *a, const char *b) { return strcoll(a, b); });
}

int posix_compare_wide(NODE *s, NODE *t)
{
    (void) force_wstring(s);
    (void) force_wstring(t);
    Terminated<wchar_t> ws(s->wstptr, s->wstlen);
    Terminated<wchar_t> wt(t->wstptr, t->wstlen);
    if (!has_nul(s->wstptr, s->wstlen) && !has_nul(t->wstptr, t->wstlen))
        return wcscoll(s->wstptr, t->wstptr);
    return collate_by_position(s->wstptr, s->wstlen, t->wstptr, t->wstlen,
                               [](const wchar_t *a, const wchar_t *b) { return wcscoll(a, b); });
}

bool casetable_loaded = false;

} // namespace

int cmp_nodes(NODE *t1, NODE *t2)
{
    if (t1 == t2)
        return 0;

    fix_type(t1);
    fix_type(t2);
    if ((t1->flags & NUMBER) != 0 && (t2->flags & NUMBER) != 0)
        return cmp_numbers(t1, t2);

    (void) force_string(t1);
    (void) force_string(t2);
    const size_t len1 = t1->stlen;
    const size_t len2 = t2->stlen;
    if (len1 == 0 || len2 == 0)
        return length_order(len1, len2);

    if (do_posix())
        return posix_compare(t1, t2);

    const size_t l = std::min(len1, len2);
    int ret;
    if (IGNORECASE != 0) {
        ret = vorn_mb_cur_max > 1 ? strncasecmpmbs(t1->stptr, t2->stptr, l)
                                  : casetable_compare(t1->stptr, t2->stptr, l);
    } else {
        ret = memcmp(t1->stptr, t2->stptr, l);
    }
    return ret != 0 ? ret : length_order(len1, len2);
}

int posix_compare(NODE *s, NODE *t)
{
    Terminated<char> ts(s->stptr, s->stlen);
    Terminated<char> tt(t->stptr, t->stlen);
    return vorn_mb_cur_max == 1 ? posix_compare_bytes(s, t) : posix_compare_wide(s, t);
}

int cmp_scalars()
{
    NODE *t2 = POP_SCALAR();
    NODE *t1 = TOP();
    if (t1->type == Node_var_array) {
        DEREF(t2);
        r_fatal(_("attempt to use array `%s' in a scalar context"), array_vname(t1));
    }
    int di = cmp_nodes(t1, t2);
    DEREF(t1);
    DEREF(t2);
    return di;
}

bool eval_condition(NODE *t)
{
    if (t == node_Boolean[0])
        return false;
    if (t == node_Boolean[1])
        return true;

    fix_type(t);
    if ((t->flags & NUMBER) != 0)
        return t->numval != 0.0;    // NaN is true
    return t->stlen != 0;
}

void load_casetable()
{
    if (casetable_loaded || do_traditional())
        return;
    casetable_loaded = true;

    const char *cp = setlocale(LC_CTYPE, nullptr);
    if (cp == nullptr || strcmp(cp, "C") == 0 || strcmp(cp, "POSIX") == 0)
        return;

    for (int i = 128; i < 256; i++) {
        if (isupper(i) && tolower(i) != i)
            casetable[i] = static_cast<unsigned char>(tolower(i));
    }
}
