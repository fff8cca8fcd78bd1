// Fuzz target: the printf engine, format_tree, with any format against an
// argument list of every kind of value.
//
// Input: an option byte (locale C or C.UTF-8; traditional, POSIX and lint
// modes), an argument count, the arguments (a kind byte each, then its
// data), and the rest as the format.  Argument kinds: a number from eight
// bytes (any double: huge, negative, NaN, infinities, subnormals), a small
// integer, a string, a string that looks like a number (input text, a
// strnum), a number that also has its string form, and the uninitialized
// value.
//
// Widths and precisions are capped at five digits, and a format with `*`
// gets no number beyond that range, so that an input cannot ask for a
// gigabyte of padding: that is a resource limit, not a fault.
#include "fuzz_support.h"

#include <cmath>
#include <vector>

namespace {

constexpr int OPT_UTF8 = 0x01;
constexpr int OPT_TRADITIONAL = 0x02;
constexpr int OPT_POSIX = 0x04;
constexpr int OPT_LINT = 0x08;
constexpr size_t MAX_ARGS = 12;
constexpr size_t MAX_DIGIT_RUN = 5;
constexpr double MAX_STAR_VALUE = 99999;

bool has_long_digit_run(const std::string &fmt)
{
    size_t run = 0;
    for (char c : fmt) {
        run = (c >= '0' && c <= '9') ? run + 1 : 0;
        if (run > MAX_DIGIT_RUN)
            return true;
    }
    return false;
}

double number_from(FuzzReader &in)
{
    uint64_t bits = 0;
    for (int i = 0; i < 8; i++)
        bits = (bits << 8) | in.byte();
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

NODE *make_argument(FuzzReader &in, bool limit_numbers)
{
    auto limited = [limit_numbers](double d) {
        if (limit_numbers && !(std::fabs(d) <= MAX_STAR_VALUE))
            return std::fmod(std::isfinite(d) ? d : 7.0, MAX_STAR_VALUE);
        return d;
    };
    const uint8_t kind = in.byte();
    switch (kind % 6) {
    case 0:
        return make_number(limited(number_from(in)));
    case 1:
        return make_number(static_cast<int8_t>(in.byte()));
    case 2:
    case 3: {
        const std::string s = in.piece(64);
        if (limit_numbers) {
            // A string is a width too: its number must be in range.
            NODE *probe = make_string(s.data(), s.size());
            const double d = force_number(probe)->numval;
            unref(probe);
            if (!(std::fabs(d) <= MAX_STAR_VALUE))
                return make_string("7", 1);
        }
        NODE *n = make_string(s.data(), s.size());
        if (kind % 6 == 3)
            n->flags |= MAYBE_NUM;
        return n;
    }
    case 4: {
        NODE *n = make_number(limited(number_from(in)));
        return force_string(n);
    }
    default:
        return dupnode(Nnull_string);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_init();
    FuzzReader in(data, size);
    const int options = in.byte();
    const size_t nargs = in.byte() % (MAX_ARGS + 1);

    // The format comes last, but whether it has a `*` decides how the
    // numbers are made: look at it first.
    std::vector<uint8_t> copy(data, data + size);
    FuzzReader scan(copy.data(), copy.size());
    (void) scan.byte();
    (void) scan.byte();
    std::vector<NODE *> slots{ nullptr };
    for (size_t i = 0; i < nargs; i++)
        unref(make_argument(scan, false));
    const std::string fmt = scan.rest();
    if (has_long_digit_run(fmt))
        return 0;
    const bool star = fmt.find('*') != std::string::npos;

    int flags = 0;
    if ((options & OPT_TRADITIONAL) != 0)
        flags |= DO_TRADITIONAL;
    if ((options & OPT_POSIX) != 0)
        flags |= DO_POSIX | DO_TRADITIONAL;
    if ((options & OPT_LINT) != 0)
        flags |= DO_LINT_ALL;
    fuzz_set_flags(flags);
    fuzz_set_locale((options & OPT_UTF8) != 0 ? "C.UTF-8" : "C");

    for (size_t i = 0; i < nargs; i++)
        slots.push_back(make_argument(in, star));
    try {
        NODE *r = format_tree(fmt.data(), fmt.size(), slots.data(), static_cast<long>(slots.size()));
        if (r->stptr == nullptr && r->stlen != 0)
            fuzz_fail("format_tree gave a length without text", quoted(fmt));
        unref(r);
    } catch (const FatalError &) {
        // A fatal format error: reported, nothing to check.
    }
    for (size_t i = 1; i < slots.size(); i++)
        unref(slots[i]);

    fuzz_set_locale("C");
    fuzz_set_flags(0);
    return 0;
}
