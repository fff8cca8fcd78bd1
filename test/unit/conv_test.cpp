// Number and string conversions: r_force_number, r_format_val and their
// helpers, and the shared numeric conversions of the built-ins.
#include "support.h"

#include <cmath>
#include <limits>

namespace {

// Both constants serve as expected values, but they differ in use: infinity can go through
// EXPECT_EQ, while NaN is unequal even to itself and needs std::isnan.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr int DEFAULT = 0;
constexpr int NONDEC = DO_NON_DECIMAL_DATA;
// POSIX mode here sets the traditional flag as well, so rows using it run with both bits on.
constexpr int POSIX = DO_POSIX | DO_TRADITIONAL;

class ConvTest : public testing::Test {
protected:
    void SetUp() override { test_init_values(); }
};

// A string cell as input text arrives: counted, optionally MAYBE_NUM.
NODE *input_text(const std::string &text, bool maybe_num)
{
    // The length is passed explicitly, so text with an embedded NUL keeps its full size.
    NODE *n = make_str_node(text.data(), text.size(), 0);
    if (maybe_num)
        n->flags |= MAYBE_NUM;
    return n;
}

// ---------------------------------------------------------------------------
// String to number.

struct NumberCase {
    // Names the row in failure messages. The text itself would serve badly, since it can be empty,
    // blank or contain a NUL.
    const char *label;
    std::string text;
    int mode;                    // do_flags while converting
    double value;                // NaN: expect a NaN
    bool numcur;
    // Narrower than numcur: "5" has it, while " 5", "5 ", "011" and "-12.5e1" are current numbers
    // without it.
    bool numint;
    // Defaults to false so that just the four signed inf and nan rows have to spell it out.
    bool number = false;         // only the magic texts are NUMBER without MAYBE_NUM
};

// Runs one text under several modes to show what the mode changes. "0x1A" is 0 by default but 26
// with non-decimal data or POSIX, and "011" is 11 by default, 9 with non-decimal data, and 11
// again once the traditional flag is added. Text that is not wholly numeric still yields its
// leading value, as "3abc" gives 3, but without NUMCUR.
TEST_F(ConvTest, ForceNumberReadsTextByMode)
{
    const NumberCase cases[] = {
        { "empty", "", DEFAULT, 0, false, false },
        { "blanks", " \t ", DEFAULT, 0, false, false },
        { "+inf", "+inf", DEFAULT, inf, true, false, true },
        { "-INF", "-INF", DEFAULT, -inf, true, false, true },
        { "+nan", "+nan", DEFAULT, nan, true, false, true },
        { "-NaN", "-NaN", DEFAULT, nan, true, false, true },
        { "inf", "inf", DEFAULT, 0, false, false },
        { "nan", "nan", DEFAULT, 0, false, false },
        { "+infinity", "+infinity", DEFAULT, 0, false, false },
        { "-nanny", "-nanny", DEFAULT, 0, false, false },
        { "blank +inf", " +inf", DEFAULT, 0, false, false },
        { "blank letter", " x1", DEFAULT, 0, false, false },
        { "0x1A default", "0x1A", DEFAULT, 0, false, false },
        { "-0x1A default", "-0x1A", DEFAULT, 0, false, false },
        { "blank 0X1A default", " 0X1A", DEFAULT, 0, false, false },
        { "0x1A non-decimal", "0x1A", NONDEC, 26, true, false },
        { "0x1A POSIX", "0x1A", POSIX, 26, true, false },
        { "-0x1A POSIX", "-0x1A", POSIX, -26, true, false },
        { "+infinity POSIX", "+infinity", POSIX, inf, true, false },
        { "inf POSIX", "inf", POSIX, inf, true, false },
        { "5", "5", DEFAULT, 5, true, true },
        { "blank 5", " 5", DEFAULT, 5, true, false },
        { "5 blank", "5 ", DEFAULT, 5, true, false },
        { "blanks around 5", " 5 ", DEFAULT, 5, true, false },
        { "one non-digit", ".", DEFAULT, 0, false, false },
        { "decimal", "-12.5e1", DEFAULT, -125, true, false },
        { "numeric prefix", "3abc", DEFAULT, 3, false, false },
        { "overflow", "1e400", DEFAULT, inf, false, false },
        { "embedded NUL", std::string("1\0002", 3), DEFAULT, 1, false, false },
        { "011 default", "011", DEFAULT, 11, true, false },
        { "011 non-decimal", "011", NONDEC, 9, true, false },
        { "011.5 non-decimal", "011.5", NONDEC, 11.5, true, false },
        { "019 non-decimal", "019", NONDEC, 19, true, false },
        { "blank 017 non-decimal", " 017", NONDEC, 15, true, false },
        { "011 non-decimal traditional", "011", NONDEC | DO_TRADITIONAL, 11, true, false },
    };
    for (const NumberCase &c : cases) {
        SCOPED_TRACE(c.label);
        ScopedFlags flags(c.mode);
        NODE *n = input_text(c.text, false);
        // Cleared after the node is built, so that the check at the end of the loop sees just what
        // the conversion left behind. The overflow row "1e400" must not leave a range error
        // either.
        errno = 0;
        EXPECT_EQ(force_number(n), n);
        // A NaN result would fail EXPECT_EQ even when correct, so it takes its own branch.
        if (std::isnan(c.value))
            EXPECT_TRUE(std::isnan(n->numval));
        else
            EXPECT_EQ(n->numval, c.value);
        EXPECT_EQ((n->flags & NUMCUR) != 0, c.numcur);
        EXPECT_EQ((n->flags & NUMINT) != 0, c.numint);
        EXPECT_EQ((n->flags & NUMBER) != 0, c.number);
        EXPECT_EQ(text_of(n), c.text);        // the temporary NUL is gone
        EXPECT_EQ(errno, 0);
        unref(n);
    }
}

TEST_F(ConvTest, MagicValuesAreNumbersEvenWithoutMaybeNum)
{
    NODE *n = input_text("-inf", true);
    force_number(n);
    // Masking with all three flags and comparing once also proves that MAYBE_NUM was removed, not
    // merely that the other two were set.
    EXPECT_EQ(n->flags & (NUMCUR | NUMBER | MAYBE_NUM), NUMCUR | NUMBER);
    unref(n);
}

// Shows the three outcomes for input text. A wholly numeric text, blanks around it allowed, trades
// MAYBE_NUM for NUMBER. "10x" loses MAYBE_NUM and gains nothing, so it is settled as a string.
// Empty, blank and letter-first texts keep MAYBE_NUM.
TEST_F(ConvTest, InputTextBecomesNumberOnlyWhenWhollyNumeric)
{
    struct {
        const char *text;
        uint32_t flags;          // NUMCUR, NUMBER, MAYBE_NUM afterwards
    } const cases[] = {
        { "10", NUMCUR | NUMBER },
        { " 7 ", NUMCUR | NUMBER },
        { "3", NUMCUR | NUMBER },
        { "10x", 0 },
        { "x", MAYBE_NUM },      // the letter test returns before MAYBE_NUM is looked at
        { "", MAYBE_NUM },
        { "  ", MAYBE_NUM },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        NODE *n = input_text(c.text, true);
        force_number(n);
        EXPECT_EQ(n->flags & (NUMCUR | NUMBER | MAYBE_NUM), c.flags);
        unref(n);
    }
}

TEST_F(ConvTest, NonNumberIsReadAgainEveryTime)
{
    NODE *n = input_text("3abc", false);
    force_number(n);
    EXPECT_EQ(n->numval, 3);
    // The 99 is a probe: it contradicts the text, so getting 3 back proves the text was parsed
    // again. In the second half the same probe must survive, because NUMCUR is set there.
    n->numval = 99;
    force_number(n);
    EXPECT_EQ(n->numval, 3);

    // A current number is never read again.
    NODE *m = input_text("4", false);
    force_number(m);
    m->numval = 99;
    force_number(m);
    EXPECT_EQ(m->numval, 99);
    unref(n);
    unref(m);
}

TEST_F(ConvTest, FieldTextIsReadOnlyToItsOwnEnd)
{
    // In each row the bytes past len would change the value if they were read: "123" with length 2
    // must give 12, and "0x1F5" with length 4 must give 0x1F, which is 31, not 501.
    struct {
        const char *record;
        size_t len;
        int mode;
        double value;
    } const cases[] = {
        { "123", 2, DEFAULT, 12 },
        { "+infinity", 4, DEFAULT, inf },
        { "017e5", 3, NONDEC, 15 },
        { "0x1F5", 4, NONDEC, 31 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.record);
        ScopedFlags flags(c.mode);
        // A writable copy is needed because the conversion may alter the byte after the field for
        // a while, which a string literal would not allow.
        std::string record = c.record;
        // Built by hand on the stack, with stptr pointing into the record. The cell has no MALLOC
        // flag and owns no text, so it is not passed to unref.
        NODE field{};
        field.type = Node_val;
        field.stptr = record.data();
        field.stlen = c.len;
        field.stfmt = -1;
        field.flags = STRING | STRCUR | MAYBE_NUM | FIELD;
        force_number(&field);
        EXPECT_EQ(field.numval, c.value);
        EXPECT_EQ(field.flags & (NUMCUR | NUMBER), NUMCUR | NUMBER);
        EXPECT_EQ(record, c.record);    // the byte after the field is back
    }
}

TEST_F(ConvTest, HugeDigitTextOverflowsWithoutNumcur)
{
    // A value of 100000 nines is far above the largest double, about 1.8e308, so it becomes
    // infinity. The text is all digits, yet overflow keeps it from counting as a number.
    NODE *n = input_text(std::string(100000, '9'), true);
    force_number(n);
    EXPECT_EQ(n->numval, inf);
    EXPECT_EQ(n->flags & (NUMCUR | NUMBER), 0u);
    unref(n);
}

TEST(NumberBase, ClassifiesNumberText)
{
    // The base is a first classification, not the final reading. "019" is classed as 8 although 9
    // is no octal digit, while "08" is classed as 10. A decimal point or exponent after the
    // leading zero, as in "0.5" or "00E1", also gives 10, and so does a leading sign.
    struct {
        const char *text;
        int base;
    } const cases[] = {
        { "0", 10 }, { "08", 10 }, { "017", 8 }, { "0.5", 10 }, { "0e3", 10 }, { "00E1", 10 },
        { "019", 8 }, { "0x1A", 16 }, { "0X", 16 }, { "17", 10 }, { "", 10 }, { "0a", 10 },
        { "-017", 10 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(get_numbase(c.text, strlen(c.text), false), c.base);
    }
}

TEST(NumberBase, LocaleDecimalPointCountsOnlyWhenAsked)
{
    char comma[] = ",";
    // The locale data is shared by the whole program, so the old pointer is put back at the end.
    // Otherwise it would keep pointing at this test's local array.
    char *saved = loc.decimal_point;
    loc.decimal_point = comma;
    // With the comma as decimal point, "01,5" is decimal when the locale is consulted and octal
    // when it is not. The last check is the reverse: a period no longer counts as the point, so
    // "01.5" is octal.
    EXPECT_EQ(get_numbase("01,5", 4, true), 10);
    EXPECT_EQ(get_numbase("01,5", 4, false), 8);
    EXPECT_EQ(get_numbase("01.5", 4, true), 8);
    loc.decimal_point = saved;
}

TEST(IeeeMagic, RecognisesSignedInfAndNan)
{
    // The sign is required and the letters may be in either case. A text that is too short, such
    // as "+na", or wrong in its last letter, such as "+ina", is refused.
    struct {
        const char *text;
        bool magic;
    } const cases[] = {
        { "+inf", true }, { "-INF", true }, { "+InF", true }, { "-nan", true }, { "+NaN", true },
        { "inf", false }, { "*inf", false }, { "+ina", false }, { "+na", false }, { "-nab", false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_ieee_magic_val(c.text), c.magic);
    }
    char minus_inf[] = "-inf";
    char plus_nan[] = "+nan";
    EXPECT_EQ(get_ieee_magic_val(minus_inf), -inf);
    // Just NaN-ness is tested; the sign of the result is left open.
    EXPECT_TRUE(std::isnan(get_ieee_magic_val(plus_nan)));
}

// Plain comparison operators are all false for NaN, which would leave a sort without a consistent
// order. The rows pin down a total order instead: NaN comes after everything, infinity included,
// and two NaNs are equal.
TEST(CompareNumbers, NanSortsLastAndEqualsNan)
{
    struct {
        double a, b;
        int result;
    } const cases[] = {
        { 1, 2, -1 }, { 2, 1, 1 }, { 2, 2, 0 }, { -inf, 1, -1 },
        { nan, inf, 1 }, { inf, nan, -1 }, { nan, nan, 0 }, { nan, -inf, 1 },
    };
    EXPECT_EQ(cmp_numbers, &cmp_awknums);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
        NODE a{}, b{};
        a.numval = c.a;
        b.numval = c.b;
        EXPECT_EQ(cmp_numbers(&a, &b), c.result);
    }
}

// ---------------------------------------------------------------------------
// Number to string.

// A format cache of our own: entry 0 "%.6g", entry 1 "%.2f".
class FormatTest : public ConvTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first, before the format globals are saved and replaced.
        ConvTest::SetUp();
        saved_list_ = fmt_list;
        saved_convfmt_ = CONVFMT;
        saved_idx_ = CONVFMTidx;
        // The position in this array matters, because the index of the format used is what a
        // converted node records in stfmt.
        formats_[0] = make_str_node("%.6g", 4, 0);
        formats_[1] = make_str_node("%.2f", 4, 0);
        fmt_list = formats_;
        use_format(0);
    }
    void TearDown() override
    {
        // The globals are restored before the format nodes are released, so CONVFMT and fmt_list
        // are not left pointing at released memory.
        fmt_list = saved_list_;
        CONVFMT = saved_convfmt_;
        CONVFMTidx = saved_idx_;
        unref(formats_[0]);
        unref(formats_[1]);
    }
    // CONVFMT and CONVFMTidx must change together. If the index alone moved, text made with one
    // format would be recorded under another. The string pointer is borrowed from the format node,
    // which has to outlive its use.
    void use_format(int index)
    {
        CONVFMTidx = index;
        CONVFMT = fmt_list[index]->stptr;
    }

private:
    NODE *formats_[2] = {};
    NODE **saved_list_ = nullptr;
    const char *saved_convfmt_ = nullptr;
    int saved_idx_ = 0;
};

// An stfmt of -1 marks integer-style text that does not depend on CONVFMT; 0 is the index of
// "%.6g". So 100 gives "100" with -1, while 1/3 gives "0.333333" with 0. Negative zero prints as
// "0", and infinities count as integral.
TEST_F(FormatTest, NumbersGetIntegerOrFormattedText)
{
    struct {
        double value;
        const char *text;        // nullptr: only the stfmt is checked
        int stfmt;
    } const cases[] = {
        { 100, "100", -1 },
        { 0, "0", -1 },
        { 7, "7", -1 },
        { -7, "-7", -1 },
        { -0.0, "0", -1 },
        { 0.1, "0.1", 0 },
        { -2.5, "-2.5", 0 },
        { 1.0 / 3, "0.333333", 0 },
        { 9223372036854774784.0, "9223372036854774784", -1 },   // largest double below 2^63
        { 9223372036854775808.0, "9223372036854775808", -1 },   // 2^63 through %.0f
        { -9223372036854775808.0, "-9223372036854775808", -1 },
        { 1e30, "1000000000000000019884624838656", -1 },
        { inf, "inf", -1 },
        { -inf, "-inf", -1 },
        { nan, nullptr, 0 },     // NaN differs from its truncation: CONVFMT
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.value);
        NODE *n = make_number(c.value);
        EXPECT_EQ(force_string(n), n);
        EXPECT_NE(n->flags & STRCUR, 0u);
        EXPECT_EQ(n->flags & (NUMCUR | NUMBER), NUMCUR | NUMBER);
        EXPECT_EQ(n->stfmt, c.stfmt);
        // The spelling of NaN can vary, for instance with a sign in front, so the test looks for
        // "nan" anywhere in the text.
        if (c.text != nullptr)
            EXPECT_EQ(text_of(n), c.text);
        else
            EXPECT_NE(text_of(n).find("nan"), std::string::npos);
        // The text must be NUL-terminated just past its counted length.
        EXPECT_EQ(n->stptr[n->stlen], '\0');
        unref(n);
    }
}

TEST_F(FormatTest, ChangedConvfmtRemakesOnlyFormattedText)
{
    NODE *fraction = make_number(0.123456);
    NODE *integer = make_number(5);
    force_string(fraction);
    force_string(integer);
    EXPECT_EQ(text_of(fraction), "0.123456");
    // Keeping the pointer, not the text, lets the later check tell "left alone" from "remade with
    // the same characters".
    const char *integer_text = integer->stptr;

    // The fraction's stfmt of 0 no longer matches the current index 1, so its text is remade with
    // "%.2f" as "0.12". The integer's -1 is valid under either format.
    use_format(1);
    force_string(fraction);
    force_string(integer);
    EXPECT_EQ(text_of(fraction), "0.12");
    EXPECT_EQ(fraction->stfmt, 1);
    EXPECT_EQ(integer->stptr, integer_text);
    EXPECT_EQ(integer->stfmt, -1);
    unref(fraction);
    unref(integer);
}

TEST_F(FormatTest, OutputFormatIsPassedExplicitly)
{
    NODE *n = make_number(2.0 / 3);
    // The format and index are given as arguments while CONVFMTidx stays 0, so the node ends up
    // with stfmt 1, out of step with the current conversion format.
    format_val("%.2f", 1, n);
    EXPECT_EQ(text_of(n), "0.67");
    EXPECT_EQ(n->stfmt, 1);
    // force_string sees another format's text and remakes it.
    force_string(n);
    EXPECT_EQ(text_of(n), "0.666667");
    unref(n);
}

TEST_F(FormatTest, FormattingReplacesOldTextAndWideCopy)
{
    NODE *n = make_str_node("old", 3, 0);
    str2wstr(n, nullptr);
    // The number is planted by hand and marked current, so force_string must use 42 instead of
    // reading "old". The stale stfmt set below is what makes it discard the existing text.
    n->numval = 42;
    n->flags |= NUMCUR;
    n->stfmt = 1;                // made by a format no longer current
    force_string(n);
    EXPECT_EQ(text_of(n), "42");
    EXPECT_EQ(n->flags & WSTRCUR, 0u);
    // The wide copy described the old text, so both its flag and its pointer must be gone.
    EXPECT_EQ(n->wstptr, nullptr);
    unref(n);
}

TEST_F(FormatTest, IntegerIndexBecomesString)
{
    NODE *n = make_number(12);
    n->flags |= INTIND;
    force_string(n);
    EXPECT_EQ(text_of(n), "12");
    // Unlike an ordinary number, which keeps NUMBER after conversion, an INTIND value ends up as a
    // string: INTIND and NUMBER are cleared and STRING is set.
    EXPECT_EQ(n->flags & (INTIND | NUMBER | STRING), STRING);
    unref(n);
}

// ---------------------------------------------------------------------------
// Conversions shared with the built-ins.

TEST(DoubleToInt, TruncatesTowardZero)
{
    struct {
        double in, out;
    } const cases[] = {
        { 3.9, 3 }, { -3.9, -3 }, { 0.5, 0 }, { -0.5, -0.0 }, { 7, 7 },
        { 1e300, 1e300 }, { inf, inf }, { -inf, -inf },
        // Either side of 2^52, where halves stop being representable.
        { 4503599627370495.5, 4503599627370495.0 }, { -4503599627370495.5, -4503599627370495.0 },
        { 4503599627370496.0, 4503599627370496.0 }, { -4503599627370497.0, -4503599627370497.0 },
        { 9223372036854775808.0, 9223372036854775808.0 }, { -1e19, -1e19 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(double_to_int(c.in), c.out);
    }
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so the table cannot catch a lost sign. The sign bit
    // is checked separately for that reason.
    EXPECT_TRUE(std::signbit(double_to_int(-0.5)));
    EXPECT_TRUE(std::signbit(double_to_int(-0.0)));
    EXPECT_FALSE(std::signbit(double_to_int(0.25)));
    EXPECT_TRUE(std::isnan(double_to_int(nan)));
}

TEST(NonDecimal, ReadsHexOctalAndDecimalWithinLength)
{
    // The length bounds the read, so "017" gives 15 with length 3 but 1 with length 2. "019" falls
    // back to decimal 19, while "07a" stops at the letter and gives 7. "0x" without digits is 0.
    struct {
        const char *text;
        size_t len;
        double value;
    } const cases[] = {
        { "0x1A", 4, 26 }, { "0X1f", 4, 31 }, { "0x", 2, 0 }, { "0xZ", 3, 0 },
        { "0x1Ag", 5, 26 }, { "0x1F5", 4, 31 }, { "017", 3, 15 }, { "017", 2, 1 },
        { "019", 3, 19 }, { "08.5", 4, 8.5 }, { "0", 1, 0 }, { "07a", 3, 7 },
        { "12abc", 5, 12 }, { "1234", 2, 12 }, { "1e3", 3, 1000 }, { " 12 ", 4, 12 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The function gets a writable copy, and the comparison after the call proves that any
        // temporary change to it was undone.
        std::string text = c.text;
        EXPECT_EQ(nondec2awknum(text.data(), c.len), c.value);
        EXPECT_EQ(text, c.text);
    }
}

// Bits from 53 upwards are dropped rather than rounded: 2^53 and 2^60 both become 0, and all 64
// bits set becomes 2^53 - 1, or 9007199254740991. Every result is thus exactly representable as a
// double.
TEST(MakeInteger, KeepsTheLow53Bits)
{
    struct {
        uint64_t in;
        double out;
    } const cases[] = {
        { 5, 5 },
        { (uint64_t{1} << 53) - 1, 9007199254740991.0 },
        { uint64_t{1} << 53, 0 },
        { ~uint64_t{0}, 9007199254740991.0 },
        { uint64_t{1} << 60, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(adjust_uint(c.in), static_cast<uint64_t>(c.out));
        NODE *n = make_integer(c.in);
        EXPECT_EQ(n->numval, c.out);
        // The whole flag word is compared, so a new integer must carry no string flags and no
        // NUMINT.
        EXPECT_EQ(n->flags, MALLOC | NUMCUR | NUMBER);
        unref(n);
    }
}

} // namespace
