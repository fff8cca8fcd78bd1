// builtin_printf: the printf engine.
//
// format_tree turns a format text and a vector of value cells into a new
// string cell, following C's printf as AWK adapts it: every argument is
// converted to a number or a string on demand, the integer conversions take
// any double, arguments may be numbered ("%2$s"), and the output grows
// without limit.  printf, sprintf, the debugger's printf and the string form
// of non-integral numbers all come through here.  A malformed format is
// reported and ends the program with status 2: the engine never returns
// without a result.
#include "awk.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

constexpr size_t OBUF_START = 512;
// Bytes kept beyond the free count, so that the adopting cell can store its
// terminating NUL.
constexpr size_t OBUF_RESERVE = 2;
constexpr size_t SCRATCH_INLINE = 30;
constexpr int64_t DEFAULT_PRECISION = 6;
// Room beyond width + precision for a sign, a point, an exponent and the NUL.
constexpr int64_t FLOAT_SLACK = 11;
constexpr double TWO_TO_63 = 9223372036854775808.0;
constexpr double TWO_TO_64 = 18446744073709551616.0;

constexpr char lower_digits[] = "0123456789abcdef";
constexpr char upper_digits[] = "0123456789ABCDEF";
constexpr char zero_fill = '0';
constexpr char space_fill = ' ';

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// One more digit of a width, precision or argument number.  A value beyond
// the 64-bit range sticks at the largest one: the sum must never overflow.
int64_t add_digit(int64_t value, char digit)
{
    const int d = digit - '0';
    if (value > (INT64_MAX - d) / 10)
        return INT64_MAX;
    return value * 10 + d;
}

int64_t saturating_add(int64_t a, int64_t b)
{
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

// A '*' width or precision: the number truncated toward zero.  Values outside
// the 64-bit range stick at its limits (kept symmetric, so that a width can
// be negated) and NaN reads as 0; no double is ever cast out of range.
int64_t star_value(AWKNUM d)
{
    d = double_to_int(d);
    if (std::isnan(d))
        return 0;
    if (d >= TWO_TO_63)
        return INT64_MAX;
    if (d <= -TWO_TO_63)
        return -INT64_MAX;
    return static_cast<int64_t>(d);
}

// Width and precision as the C library takes them.
int to_c_int(int64_t v)
{
    return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

// %c's number as an unsigned integer.  A negative value gives the unsigned
// pattern of its 64-bit integer, as the usual hardware conversion does; NaN
// and values outside every 64-bit range give 0.
uint64_t char_code(AWKNUM d)
{
    d = double_to_int(d);
    if (d >= 0 && d < TWO_TO_64)
        return static_cast<uint64_t>(d);
    if (d < 0 && d >= -TWO_TO_63)
        return static_cast<uint64_t>(static_cast<int64_t>(d));
    return 0;
}

// The 64-bit pattern of an unsigned conversion: a negative value is taken as
// a signed integer (so -1 is all ones).  False when the number has no such
// integer (NaN, infinities, values beyond 64 bits).
bool unsigned_value(AWKNUM value, uint64_t &pattern)
{
    const AWKNUM whole = double_to_int(value);
    if (value < 0) {
        if (!(whole >= -TWO_TO_63))
            return false;
        const int64_t sv = static_cast<int64_t>(whole);
        pattern = static_cast<uint64_t>(sv);
        return static_cast<AWKNUM>(sv) == whole;
    }
    if (!(whole < TWO_TO_64))
        return false;
    pattern = static_cast<uint64_t>(whole);
    return static_cast<AWKNUM>(pattern) == whole;
}

// Pad bytes needed to bring `length` up to `width` (a negative width needs none).
size_t padding(int64_t width, size_t length)
{
    if (width <= 0 || static_cast<uint64_t>(width) <= length)
        return 0;
    return static_cast<size_t>(width) - length;
}

// ---------------------------------------------------------------------------
// The output: one heap buffer, grown by doubling and adopted by the result
// cell without a copy.  The used bytes, the free count and the reserve always
// add up to the size.
class OutputBuffer {
public:
    OutputBuffer()
        : buf_(static_cast<char *>(emalloc(OBUF_START, "format_tree", "obuf"))),
          size_(OBUF_START), free_(OBUF_START - OBUF_RESERVE)
    {
    }
    ~OutputBuffer() { free(buf_); }
    OutputBuffer(const OutputBuffer &) = delete;
    OutputBuffer &operator=(const OutputBuffer &) = delete;

    void append(const char *text, size_t n)
    {
        while (n > free_)
            double_size();
        if (n > 0)
            memcpy(end(), text, n);
        free_ -= n;
    }

    void append(char c)
    {
        if (free_ < 1)
            double_size();
        *end() = c;
        free_--;
    }

    // n copies of one byte, with the growth rule of appending n bytes.
    void fill(char c, size_t n)
    {
        while (n > free_)
            double_size();
        memset(end(), c, n);
        free_ -= n;
    }

    // Room for a text of `needed` bytes and its NUL in the free part (before
    // and during a floating-point conversion).
    void make_room(size_t needed)
    {
        if (needed < free_)
            return;
        const size_t delta = size_ + (needed - free_);
        if (delta > SIZE_MAX / 2 - size_) {
            errno = ENOMEM;
            fatal_nomem("format_tree", "obuf", SIZE_MAX / 2);
        }
        resize(size_ + delta);
        size_ += delta;
        free_ += delta;
    }

    char *end() { return buf_ + used(); }
    size_t free_count() const { return free_; }
    // Counts `n` bytes written at end() by the caller.
    void commit(size_t n) { free_ -= n; }

    NODE *adopt()
    {
        const size_t len = used();
        char *text = buf_;
        buf_ = nullptr;
        return make_str_node(text, len, ALREADY_MALLOCED);
    }

    void release()
    {
        free(buf_);
        buf_ = nullptr;
    }

private:
    size_t used() const { return size_ - free_ - OBUF_RESERVE; }

    void double_size()
    {
        resize(size_ * 2);
        free_ += size_;
        size_ *= 2;
    }

    void resize(size_t bytes)
    {
        buf_ = static_cast<char *>(erealloc(buf_, bytes, "format_tree", "obuf"));
    }

    char *buf_;
    size_t size_;
    size_t free_;
};

// Scratch text built from its end towards its start (the digits of an
// integer conversion, the bytes of a %c character).  It lives in an inline
// area until it outgrows it.
class BackwardText {
public:
    BackwardText() = default;
    ~BackwardText() { release(); }
    BackwardText(const BackwardText &) = delete;
    BackwardText &operator=(const BackwardText &) = delete;

    void clear() { start_ = buf_ + size_; }

    void prepend(char c)
    {
        if (start_ == buf_)
            grow();
        *--start_ = c;
    }

    // Replaces the contents by `n` bytes of `text`.
    void assign(const char *text, size_t n)
    {
        clear();
        while (n > 0)
            prepend(text[--n]);
    }

    const char *text() const { return start_; }
    size_t length() const { return static_cast<size_t>(buf_ + size_ - start_); }

    void release()
    {
        if (buf_ != inline_)
            free(buf_);
        buf_ = inline_;
        size_ = sizeof inline_;
        start_ = buf_ + size_;
    }

private:
    // Twice the size, the old contents in the upper half.
    void grow()
    {
        char *bigger = static_cast<char *>(emalloc(size_ * 2, "format_tree", "cpbufs[0].buf"));
        memcpy(bigger + size_, buf_, size_);
        if (buf_ != inline_)
            free(buf_);
        buf_ = bigger;
        start_ = bigger + size_;
        size_ *= 2;
    }

    char inline_[SCRATCH_INLINE];
    char *buf_ = inline_;
    size_t size_ = SCRATCH_INLINE;
    char *start_ = inline_ + SCRATCH_INLINE;
};

// The C library's "%.0f" text of an integral value: one rendering gives the
// exact digits of any magnitude a double holds.
class WholeNumberText {
public:
    WholeNumberText() = default;
    ~WholeNumberText() { release(); }
    WholeNumberText(const WholeNumberText &) = delete;
    WholeNumberText &operator=(const WholeNumberText &) = delete;

    // The text's length, or a negative value when the library failed.
    int render(AWKNUM magnitude)
    {
        for (;;) {
            const int n = snprintf(buf_, size_, "%.0f", magnitude);
            if (n < 0 || static_cast<size_t>(n) < size_)
                return n;
            const size_t bigger = size_ + std::max(static_cast<size_t>(n), size_);
            char *fresh = static_cast<char *>(emalloc(bigger, "format_tree", "cpbufs[1].buf"));
            if (buf_ != inline_)
                free(buf_);
            buf_ = fresh;
            size_ = bigger;
        }
    }

    const char *text() const { return buf_; }

    void release()
    {
        if (buf_ != inline_)
            free(buf_);
        buf_ = inline_;
        size_ = sizeof inline_;
    }

private:
    char inline_[SCRATCH_INLINE];
    char *buf_ = inline_;
    size_t size_ = SCRATCH_INLINE;
};

// Thousands grouping of integer digits, placed from the last digit on as the
// locale copy's grouping bytes describe: each byte is a group size, a 0 byte
// repeats the size before it, CHAR_MAX ends grouping.
class Grouping {
public:
    explicit Grouping(bool on)
        : on_(on && loc.grouping != nullptr && loc.grouping[0] != 0)
    {
    }

    // Counts one digit; true when a separator belongs before it (should more
    // digits follow).
    bool separator_due()
    {
        if (!on_ || ++count_ != loc.grouping[index_])
            return false;
        count_ = 0;
        const char next = loc.grouping[index_ + 1];
        if (next == CHAR_MAX)
            on_ = false;
        else if (next != 0)
            index_++;
        return true;
    }

private:
    bool on_;
    size_t index_ = 0;
    int count_ = 0;
};

// Sets LC_NUMERIC to the user's locale for one grouped floating-point
// conversion.
class UserNumericLocale {
public:
    explicit UserNumericLocale(bool wanted) : active_(wanted)
    {
        if (active_)
            setlocale(LC_NUMERIC, "");
    }
    ~UserNumericLocale()
    {
        if (active_)
            setlocale(LC_NUMERIC, "C");
    }
    UserNumericLocale(const UserNumericLocale &) = delete;
    UserNumericLocale &operator=(const UserNumericLocale &) = delete;

private:
    bool active_;
};

// The value whose string form a %s or %c is having made right now, and
// whether that conversion came back to the engine for the same value.  A
// CONVFMT that itself holds %s would otherwise make the conversion call
// itself without end.
NODE *string_in_progress = nullptr;
bool string_recursed = false;

class StringProbe {
public:
    explicit StringProbe(NODE *n) : saved_node_(string_in_progress), saved_recursed_(string_recursed)
    {
        string_in_progress = n;
        string_recursed = false;
    }
    ~StringProbe()
    {
        string_in_progress = saved_node_;
        string_recursed = saved_recursed_;
    }
    StringProbe(const StringProbe &) = delete;
    StringProbe &operator=(const StringProbe &) = delete;
    bool recursed() const { return string_recursed; }

private:
    NODE *saved_node_;
    bool saved_recursed_;
};

// The length modifiers, meaningless in AWK.
struct LengthModifier {
    char letter;
    const char *meaningless;
    const char *not_posix;
};

constexpr LengthModifier length_modifiers[] = {
    { 'l', N_("`l' is meaningless in awk formats; ignored"),
      N_("fatal: `l' is not permitted in POSIX awk formats") },
    { 'L', N_("`L' is meaningless in awk formats; ignored"),
      N_("fatal: `L' is not permitted in POSIX awk formats") },
    { 'h', N_("`h' is meaningless in awk formats; ignored"),
      N_("fatal: `h' is not permitted in POSIX awk formats") },
};
constexpr size_t LENGTH_MODIFIERS = sizeof length_modifiers / sizeof length_modifiers[0];

// Each length-modifier lint is given once per run.
bool length_modifier_warned[LENGTH_MODIFIERS];

// Which number the digits of a directive go to.
enum class Target { Width, Precision, None };

// One conversion directive, from its '%' to its conversion letter.
struct Directive {
    int64_t fw = 0;              // width
    int64_t prec = 0;            // precision; negative: none applies
    bool have_prec = false;
    bool lj = false;             // left-justify
    bool alt = false;            // alternate form
    char signchar = '\0';        // none, ' ' or '+'
    bool zero = false;           // zero-fill flag
    bool quote = false;          // thousands grouping
    bool modifier_seen[LENGTH_MODIFIERS] = {};
    int64_t argnum = 0;          // positional argument, 0 for none
    char fill = space_fill;
    Target target = Target::Width;
};

enum class DirectiveEnd {
    Converted,                   // the directive produced its text
    Unconverted,                 // its text stays pending, copied literally
    FormatEnded,                 // the format ended inside it
};

struct Text {
    const char *ptr;
    size_t len;
};

class Formatter {
public:
    Formatter(const char *fmt, size_t len, NODE **args, long nargs)
        : fmt_(fmt), len_(len), args_(args), nargs_(std::max(nargs, 1L))
    {
    }

    NODE *run();

private:
    DirectiveEnd read_directive();
    bool read_digits(char first);
    bool star();
    void dollar();
    bool length_modifier(char c);
    void percent();
    void unknown(char c);
    void convert(char letter);

    NODE *next_arg(size_t caret);
    Text string_of(NODE *arg);
    void convert_char(NODE *arg);
    void convert_string(NODE *arg);
    void convert_signed(NODE *arg, char letter);
    void convert_unsigned(NODE *arg, char letter);
    void convert_float(AWKNUM value, char letter);
    void out_of_range(AWKNUM value, char letter);
    void precision_zeros();
    bool zero_fill_wanted() const;
    void pad_and_copy(const char *text, size_t length, size_t bytes);

    [[noreturn]] void fatal(const char *text);
    [[noreturn]] void ran_out(size_t caret);
    [[noreturn]] void quit();

    const char *fmt_;
    size_t len_;
    NODE **args_;
    long nargs_;                 // slot count: the arguments plus one
    size_t pos_ = 0;             // next format byte to read
    long cur_arg_ = 1;           // next sequential argument
    bool used_dollar_ = false;   // a positional argument number appeared
    bool need_format_ = false;   // a '%' still waits for its conversion letter
    Directive dir_;
    OutputBuffer out_;
    BackwardText digits_;        // cpbufs[0]
    WholeNumberText whole_;      // cpbufs[1]
    std::string spare_;          // a string made here instead of in the value
};

NODE *Formatter::run()
{
    size_t pending = 0;          // start of the text not yet copied
    while (pos_ < len_) {
        if (fmt_[pos_] != '%') {
            pos_++;
            continue;
        }
        out_.append(fmt_ + pending, pos_ - pending);
        pending = pos_;
        need_format_ = true;
        pos_++;
        const DirectiveEnd end = read_directive();
        if (end == DirectiveEnd::Converted)
            pending = pos_;
        else if (end == DirectiveEnd::FormatEnded)
            break;
    }

    if (do_lint()) {
        if (need_format_)
            lintfunc(_("[s]printf: format specifier does not have control letter"));
        // With numbered arguments the sequential count says nothing.
        if (!used_dollar_ && cur_arg_ < nargs_)
            lintfunc(_("too many arguments supplied for format string"));
    }
    out_.append(fmt_ + pending, len_ - pending);
    return out_.adopt();
}

DirectiveEnd Formatter::read_directive()
{
    dir_ = Directive{};
    for (;;) {
        if (pos_ >= len_)
            return DirectiveEnd::FormatEnded;
        const char c = fmt_[pos_++];
        switch (c) {
        case '-':
            if (dir_.prec < 0)
                return DirectiveEnd::Unconverted;
            if (dir_.target == Target::Precision) {
                // "%.-5d": the digits that follow are dropped.
                dir_.prec = -1;
                continue;
            }
            if (dir_.target != Target::Width)
                return DirectiveEnd::Unconverted;
            dir_.lj = true;
            dir_.fill = space_fill;
            continue;
        case '+':
            if (dir_.target != Target::Width)
                return DirectiveEnd::Unconverted;
            dir_.signchar = '+';
            continue;
        case ' ':
            if (dir_.target != Target::Width)
                return DirectiveEnd::Unconverted;
            if (dir_.signchar == '\0')
                dir_.signchar = ' ';
            continue;
        case '#':
            if (dir_.target != Target::Width)
                return DirectiveEnd::Unconverted;
            dir_.alt = true;
            continue;
        case '\'':
            if (dir_.target != Target::Width)
                return DirectiveEnd::Unconverted;
            dir_.quote = loc.thousands_sep != nullptr && loc.thousands_sep[0] != '\0';
            continue;
        case '0':
            if (dir_.target == Target::Width)
                dir_.zero = true;
            if (dir_.lj)
                continue;
            [[fallthrough]];
        case '1': case '2': case '3': case '4': case '5':
        case '6': case '7': case '8': case '9':
            if (!read_digits(c))
                return DirectiveEnd::Unconverted;
            continue;
        case '.':
            if (dir_.target != Target::Width)
                return DirectiveEnd::Unconverted;
            dir_.target = Target::Precision;
            dir_.have_prec = true;
            continue;
        case '*':
            if (!star())
                return DirectiveEnd::Unconverted;
            continue;
        case '$':
            dollar();
            continue;
        case 'l':
        case 'L':
        case 'h':
            if (!length_modifier(c))
                return DirectiveEnd::Unconverted;
            continue;
        case '%':
            percent();
            return DirectiveEnd::Converted;
        case 'c': case 's': case 'd': case 'i': case 'o': case 'u': case 'x':
        case 'X': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
            convert(c);
            return DirectiveEnd::Converted;
        default:
            unknown(c);
            return DirectiveEnd::Unconverted;
        }
    }
}

// The digit `first` and all digits directly after it give the width or the
// precision; false when no number is expected here.
bool Formatter::read_digits(char first)
{
    if (dir_.target == Target::None)
        return false;
    int64_t value = first - '0';
    while (pos_ < len_ && is_digit(fmt_[pos_]))
        value = add_digit(value, fmt_[pos_++]);

    if (dir_.target == Target::Width) {
        dir_.fw = value;
        return true;
    }
    if (dir_.prec < 0)
        dir_.have_prec = false;    // a negative precision is discarded
    else
        dir_.prec = value;
    dir_.target = Target::None;
    return true;
}

// A width or precision taken from an argument: the next one, or the one
// numbered by "*N$".
bool Formatter::star()
{
    if (dir_.target == Target::None)
        return false;

    NODE *arg;
    if (!do_traditional() && pos_ < len_ && is_digit(fmt_[pos_])) {
        int64_t n = 0;
        while (pos_ < len_ && is_digit(fmt_[pos_]))
            n = add_digit(n, fmt_[pos_++]);
        if (pos_ >= len_ || fmt_[pos_] != '$')
            fatal(_("fatal: no `$' supplied for positional field width or precision"));
        pos_++;
        if (n < 1)
            fatal(_("fatal: arg count with `$' must be > 0"));
        if (n >= nargs_)
            ran_out(pos_);
        arg = args_[n];
    } else {
        arg = next_arg(pos_);
    }

    const int64_t value = star_value(force_number(arg)->numval);
    if (dir_.target == Target::Width) {
        if (value < 0) {
            dir_.fw = -value;
            dir_.lj = true;
        } else {
            dir_.fw = value;
        }
    } else {
        dir_.prec = value;
        dir_.have_prec = value >= 0;
        dir_.target = Target::None;
    }
    return true;
}

// "N$": the width read so far numbers the argument of this conversion.
void Formatter::dollar()
{
    if (do_traditional())
        fatal(_("fatal: `$' is not permitted in awk formats"));
    if (dir_.target != Target::Width)
        fatal(_("fatal: `$' not permitted after period in format"));
    dir_.argnum = dir_.fw;
    dir_.fw = 0;
    used_dollar_ = true;
    if (dir_.argnum < 1)
        fatal(_("fatal: arg count with `$' must be > 0"));
    if (dir_.argnum >= nargs_) {
        msg(_("fatal: arg count %ld greater than total number of supplied arguments"),
            static_cast<long>(dir_.argnum));
        quit();
    }
}

// 'l', 'L' and 'h' are ignored (refused in POSIX mode); a second one of the
// same letter leaves the directive unconverted.
bool Formatter::length_modifier(char c)
{
    size_t i = 0;
    while (length_modifiers[i].letter != c)
        i++;
    if (dir_.modifier_seen[i])
        return false;
    dir_.modifier_seen[i] = true;

    if (do_lint() && !length_modifier_warned[i]) {
        length_modifier_warned[i] = true;
        lintfunc(_(length_modifiers[i].meaningless));
    }
    if (do_posix())
        fatal(_(length_modifiers[i].not_posix));
    return true;
}

void Formatter::percent()
{
    need_format_ = false;
    if (do_lint()) {
        const bool width = dir_.fw != 0;
        if (width && dir_.have_prec)
            lintfunc(_("field width and precision are ignored for `%%' specifier"));
        else if (width)
            lintfunc(_("field width is ignored for `%%' specifier"));
        else if (dir_.have_prec)
            lintfunc(_("precision is ignored for `%%' specifier"));
    }
    out_.append('%');
}

void Formatter::unknown(char c)
{
    if (do_lint() && isalpha(static_cast<unsigned char>(c)))
        lintfunc(_("ignoring unknown format specifier character `%c': no argument converted"), c);
}

void Formatter::convert(char letter)
{
    need_format_ = false;
    NODE *arg = next_arg(pos_);
    switch (letter) {
    case 'c':
        convert_char(arg);
        break;
    case 's':
        convert_string(arg);
        break;
    case 'd':
    case 'i':
        convert_signed(arg, letter);
        break;
    case 'o':
    case 'u':
    case 'x':
    case 'X':
        convert_unsigned(arg, letter);
        break;
    case 'F':
        convert_float(force_number(arg)->numval, 'f');
        break;
    default:
        convert_float(force_number(arg)->numval, letter);
        break;
    }
}

// The argument of a conversion, '*' width or '*' precision.  `caret` is the
// offset shown under the format when the arguments ran out.
NODE *Formatter::next_arg(size_t caret)
{
    if (dir_.argnum > 0) {
        if (cur_arg_ > 1)
            fatal(_("fatal: must use `count$' on all formats or none"));
        return args_[dir_.argnum];
    }
    if (used_dollar_)
        fatal(_("fatal: must use `count$' on all formats or none"));
    if (cur_arg_ >= nargs_)
        ran_out(caret);
    return args_[cur_arg_++];
}

// The argument's string.  Making it may come back to the engine (CONVFMT);
// should that conversion meet the same value again, the number is written
// with the default "%.6g" instead of recursing.
Text Formatter::string_of(NODE *arg)
{
    if (arg == string_in_progress) {
        string_recursed = true;
        char buf[32];
        const int n = snprintf(buf, sizeof buf, "%.6g", arg->numval);
        spare_.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
        return { spare_.data(), spare_.size() };
    }

    bool recursed;
    {
        StringProbe probe(arg);
        force_string(arg);
        recursed = probe.recursed();
    }
    if (!recursed)
        return { arg->stptr, arg->stlen };

    // The value may be inside a string conversion of its own that is still
    // running and will store its result over this one: keep a copy, and
    // leave the value without a string so that nothing is lost.
    spare_.assign(arg->stptr, arg->stlen);
    if ((arg->flags & (MALLOC | STRCUR)) == (MALLOC | STRCUR))
        free(arg->stptr);
    arg->stptr = nullptr;
    arg->flags &= ~STRCUR;
    return { spare_.data(), spare_.size() };
}

void Formatter::convert_char(NODE *arg)
{
    // Input text that looks numeric counts as a number.
    if ((arg->flags & (MAYBE_NUM | NUMBER)) == MAYBE_NUM)
        force_number(arg);

    if ((arg->flags & NUMBER) != 0) {
        const AWKNUM value = force_number(arg)->numval;
        const uint64_t code = char_code(value);
        if (vorn_mb_cur_max > 1) {
            char bytes[MB_LEN_MAX];
            mbstate_t state{};
            const wchar_t wc = static_cast<wchar_t>(static_cast<uint32_t>(code));
            const size_t count = wcrtomb(bytes, wc, &state);
            if (count != 0 && count != static_cast<size_t>(-1)) {
                digits_.assign(bytes, count);
                pad_and_copy(digits_.text(), count, count);
                return;
            }
        }
        if (do_lint() && code > 255)
            lintfunc(_("[s]printf: value %g is too big for %%c format"), value);
        const char byte = static_cast<char>(code & 0xff);
        digits_.assign(&byte, 1);
        pad_and_copy(digits_.text(), 1, 1);
        return;
    }

    const Text s = string_of(arg);
    // The first character; an empty string gives its terminating NUL.
    size_t count = 1;
    if (vorn_mb_cur_max > 1) {
        mbstate_t state{};
        const size_t n = mbrlen(s.ptr, s.len, &state);
        if (n != 0 && n != static_cast<size_t>(-1) && n != static_cast<size_t>(-2))
            count = n;
    }
    pad_and_copy(s.ptr, count, count);
}

void Formatter::convert_string(NODE *arg)
{
    const Text s = string_of(arg);
    if (dir_.fw == 0 && !dir_.have_prec) {
        pad_and_copy(s.ptr, s.len, s.len);
        return;
    }
    // Precision and padding count characters.
    const size_t chars = mbc_char_count(s.ptr, s.len);
    size_t prec = chars;
    if (dir_.have_prec && dir_.prec >= 0 && static_cast<uint64_t>(dir_.prec) < chars)
        prec = static_cast<size_t>(dir_.prec);
    const size_t bytes = vorn_mb_cur_max > 1 ? mbc_byte_count(s.ptr, prec) : prec;
    pad_and_copy(s.ptr, prec, bytes);
}

void Formatter::precision_zeros()
{
    if (!dir_.have_prec)
        return;
    while (static_cast<int64_t>(digits_.length()) < dir_.prec)
        digits_.prepend('0');
}

bool Formatter::zero_fill_wanted() const
{
    return !dir_.lj && ((dir_.zero && !dir_.have_prec) || (dir_.fw == 0 && dir_.have_prec));
}

void Formatter::convert_signed(NODE *arg, char letter)
{
    const AWKNUM value = force_number(arg)->numval;
    if (std::isnan(value) || std::isinf(value)) {
        out_of_range(value, letter);
        return;
    }
    AWKNUM magnitude = double_to_int(value);
    if (dir_.have_prec && dir_.prec == 0 && magnitude == 0) {
        pad_and_copy("", 0, 0);
        return;
    }
    bool negative = false;
    if (magnitude < 0) {
        magnitude = -magnitude;
        negative = true;
    } else if (magnitude == 0) {
        magnitude = 0;          // a negative zero prints as 0
    }

    const int n = whole_.render(magnitude);
    if (n < 1) {
        out_of_range(value, letter);
        return;
    }

    digits_.clear();
    Grouping grouping(dir_.quote);
    const char *whole = whole_.text();
    for (int i = n - 1; i >= 0; i--) {
        digits_.prepend(whole[i]);
        if (grouping.separator_due() && i > 0)
            digits_.prepend(loc.thousands_sep[0]);
    }
    precision_zeros();
    if (negative)
        digits_.prepend('-');
    else if (dir_.signchar != '\0')
        digits_.prepend(dir_.signchar);

    if (zero_fill_wanted())
        dir_.fill = zero_fill;
    if (dir_.prec > dir_.fw)
        dir_.fw = dir_.prec;

    const char *text = digits_.text();
    size_t len = digits_.length();
    // The sign stands before the zeros.
    if (padding(dir_.fw, len) > 0 && !dir_.lj && dir_.fill == zero_fill
        && (text[0] == '-' || dir_.signchar != '\0')) {
        out_.append(text[0]);
        text++;
        len--;
        dir_.fw--;
    }
    pad_and_copy(text, len, len);
}

void Formatter::convert_unsigned(NODE *arg, char letter)
{
    const AWKNUM value = force_number(arg)->numval;
    const unsigned base = letter == 'o' ? 8 : letter == 'u' ? 10 : 16;
    const char *digit_set = letter == 'X' ? upper_digits : lower_digits;

    if (!dir_.alt && dir_.have_prec && dir_.prec == 0 && value == 0) {
        pad_and_copy("", 0, 0);
        return;
    }
    uint64_t uval;
    if (!unsigned_value(value, uval)) {
        out_of_range(value, letter);
        return;
    }
    if (zero_fill_wanted())
        dir_.fill = zero_fill;

    digits_.clear();
    Grouping grouping(dir_.quote && base == 10);
    do {
        digits_.prepend(digit_set[uval % base]);
        uval /= base;
        if (grouping.separator_due() && uval > 0)
            digits_.prepend(loc.thousands_sep[0]);
    } while (uval > 0);
    precision_zeros();

    const char *text;
    size_t len;
    if (dir_.alt && value != 0 && base == 16) {
        digits_.prepend(letter);
        digits_.prepend('0');
        text = digits_.text();
        len = digits_.length();
        // The prefix stands before the zeros.
        if (dir_.fill == zero_fill) {
            out_.append(text, 2);
            text += 2;
            len -= 2;
            dir_.fw -= 2;
        }
    } else {
        if (dir_.alt && value != 0 && base == 8)
            digits_.prepend('0');
        text = digits_.text();
        len = digits_.length();
    }

    if (dir_.prec > dir_.fw)
        dir_.fw = dir_.prec;
    pad_and_copy(text, len, len);
}

// A number that an integer conversion cannot show goes out as %g with the
// directive's flags, width and precision.
void Formatter::out_of_range(AWKNUM value, char letter)
{
    if (do_lint())
        lintfunc(_("[s]printf: value %g is out of range for `%%%c' format"), value, letter);
    convert_float(value, 'g');
}

void Formatter::convert_float(AWKNUM value, char letter)
{
    if (!dir_.have_prec)
        dir_.prec = DEFAULT_PRECISION;
    const int64_t needed = saturating_add(saturating_add(dir_.fw, dir_.prec), FLOAT_SLACK);
    out_.make_room(static_cast<size_t>(std::max<int64_t>(needed, 0)));

    char cfmt[16];
    size_t i = 0;
    cfmt[i++] = '%';
    if (dir_.lj)
        cfmt[i++] = '-';
    if (dir_.signchar != '\0')
        cfmt[i++] = dir_.signchar;
    if (dir_.alt)
        cfmt[i++] = '#';
    if (dir_.zero)
        cfmt[i++] = '0';
    if (dir_.quote)
        cfmt[i++] = '\'';
    cfmt[i++] = '*';
    cfmt[i++] = '.';
    cfmt[i++] = '*';
    cfmt[i++] = letter;
    cfmt[i] = '\0';

    const int width = to_c_int(dir_.fw);
    const int prec = to_c_int(dir_.prec);
    {
        // Grouping needs the user's separator, and brings its decimal point.
        UserNumericLocale user_locale(dir_.quote && !use_lc_numeric);
        for (;;) {
            const int n = snprintf(out_.end(), out_.free_count(), cfmt, width, prec, value);
            if (n < 0)          // a text beyond the library's int lengths
                fatal_nomem("format_tree", "obuf", static_cast<size_t>(std::max<int64_t>(needed, 0)));
            if (static_cast<size_t>(n) < out_.free_count())
                break;
            out_.make_room(static_cast<size_t>(n));
        }
    }
    out_.commit(strlen(out_.end()));
}

// The padding of every conversion but the floating-point ones: `length` is
// what the width is measured against (characters for %s), `bytes` what is
// copied.
void Formatter::pad_and_copy(const char *text, size_t length, size_t bytes)
{
    const size_t pad = padding(dir_.fw, length);
    if (!dir_.lj)
        out_.fill(dir_.fill, pad);
    out_.append(text, bytes);
    if (dir_.lj)
        out_.fill(dir_.fill, pad);
}

void Formatter::fatal(const char *text)
{
    msg("%s", text);
    quit();
}

// The arguments ran out: the format is shown with a caret under the
// character that wanted one more.
void Formatter::ran_out(size_t caret)
{
    msg("%s\n\t`%.*s'\n\t%*s%s", _("fatal: not enough arguments to satisfy format string"),
        to_c_int(static_cast<int64_t>(strnlen(fmt_, len_))), fmt_,
        to_c_int(static_cast<int64_t>(std::min<size_t>(caret, INT_MAX))), "",
        _("^ ran out for this one"));
    quit();
}

void Formatter::quit()
{
    out_.release();
    digits_.release();
    whole_.release();
    vorn_exit(2);
}

} // namespace

NODE *format_tree(const char *fmt_string, size_t n0, NODE **fmt_args, long num_args)
{
    Formatter formatter(fmt_string, n0, fmt_args, num_args);
    return formatter.run();
}

// The number of characters in `numbytes` bytes of text; counting stops at a
// NUL or at an invalid or incomplete sequence.  A text that does not begin
// with a complete character counts its bytes.
size_t mbc_char_count(const char *ptr, size_t numbytes)
{
    if (vorn_mb_cur_max <= 1)
        return numbytes;

    mbstate_t state{};
    const size_t first = mbrlen(ptr, numbytes, &state);
    if (first == 0 || first == static_cast<size_t>(-1) || first == static_cast<size_t>(-2))
        return numbytes;

    state = mbstate_t{};
    size_t count = 0;
    while (numbytes > 0) {
        const size_t len = mbrlen(ptr, numbytes, &state);
        if (len == 0 || len == static_cast<size_t>(-1) || len == static_cast<size_t>(-2))
            break;
        count++;
        ptr += len;
        numbytes -= len;
    }
    return count;
}

// The number of bytes of the first `numchars` characters of a NUL-terminated
// text; summing stops at a NUL or at an invalid or incomplete sequence.  A
// text that does not begin with a complete character counts one byte per
// character.
size_t mbc_byte_count(const char *ptr, size_t numchars)
{
    if (vorn_mb_cur_max <= 1)
        return numchars;

    const size_t per_char = static_cast<size_t>(vorn_mb_cur_max);
    const size_t limit = numchars > SIZE_MAX / per_char ? SIZE_MAX : numchars * per_char;
    mbstate_t state{};
    const size_t first = mbrlen(ptr, limit, &state);
    if (first == 0 || first == static_cast<size_t>(-1) || first == static_cast<size_t>(-2))
        return numchars;

    state = mbstate_t{};
    size_t bytes = 0;
    for (size_t i = 0; i < numchars; i++) {
        const size_t len = mbrlen(ptr + bytes, per_char, &state);
        if (len == 0 || len == static_cast<size_t>(-1) || len == static_cast<size_t>(-2))
            break;
        bytes += len;
    }
    return bytes;
}
