// The printf engine: format_tree with every conversion, flag, width,
// precision and argument form, its fatal and lint texts, and the multibyte
// measures of %s.
#include "support.h"

#include <cmath>
#include <limits>
#include <vector>

namespace {

using testing::ExitedWithCode;

constexpr double inf = std::numeric_limits<double>::infinity();
// The two NaNs differ only in their sign bit, which the engine must print: the tests expect "nan"
// for this one and "-nan" for the negated one.
const double pos_nan = std::nan("");
const double neg_nan = -std::nan("");

// One argument as the interpreter hands it over.
struct Arg {
    // The kind decides which member make_arg reads: num for Number, text for String and Field. The
    // other member is only filler.
    enum Kind { Number, String, Field } kind;
    double num;
    std::string text;
};

Arg N(double d) { return { Arg::Number, d, "" }; }
// Stays a string even when it looks numeric, unlike F: with %c, S("65") prints its first character
// "6", while F("65") counts as the number 65 and prints "A".
Arg S(std::string s) { return { Arg::String, 0, std::move(s) }; }
// Input text: a string that counts as a number when it reads as one.
Arg F(std::string s) { return { Arg::Field, 0, std::move(s) }; }

// Builds the node for one argument. The caller owns the reference and must unref it, as format()
// does after the call.
NODE *make_arg(const Arg &a)
{
    if (a.kind == Arg::Number)
        return make_number(a.num);
    NODE *n = make_str_node(a.text.data(), a.text.size(), 0);
    // The flag only marks the text as a possible number; whether it is one gets decided later.
    // That is why F("65") acts as a number under %c and F("hello") still acts as a string.
    if (a.kind == Arg::Field)
        n->flags |= MAYBE_NUM;
    return n;
}

// format_tree over the arguments; slot 0 is left NULL because the engine
// must never read it.
std::string format(const std::string &fmt, const std::vector<Arg> &args = {})
{
    // Arguments are numbered from 1, so the count given to format_tree includes the unused slot:
    // two arguments make a count of 3.
    std::vector<NODE *> slots{ nullptr };
    for (const Arg &a : args)
        slots.push_back(make_arg(a));
    // The format goes in with its length, not as a C string, so a format with an embedded NUL,
    // such as the four bytes of "a\0%d", is processed to its end.
    NODE *r = format_tree(fmt.data(), fmt.size(), slots.data(), static_cast<long>(slots.size()));
    // The text has to be taken out before the unref below, which gives up this function's
    // reference to the node.
    std::string text = text_of(r);
    unref(r);
    for (size_t i = 1; i < slots.size(); i++)
        unref(slots[i]);
    return text;
}

struct Case {
    std::string fmt;
    std::vector<Arg> args;
    std::string expected;
};

// The checks do not stop at a mismatch, so one bad row does not hide later ones. The format is
// added to the message because a row has no other label.
void expect_cases(const std::vector<Case> &cases)
{
    for (const Case &c : cases)
        EXPECT_EQ(format(c.fmt, c.args), c.expected) << "format \"" << c.fmt << "\"";
}

// The whole of stderr, compared exactly (no regular expressions).
testing::Matcher<const std::string &> stderr_is(const std::string &text)
{
    // A plain string given to EXPECT_EXIT would be taken as a regular expression, and the messages
    // are full of characters such as $, *, ( and [ that have a meaning there. An explicit matcher
    // built from a string tests for equality instead.
    return testing::Matcher<const std::string &>(text);
}

std::string warning_text(const std::string &text)
{
    return "vorn: warning: " + text + "\n";
}

// Gives the locale copy a thousands separator and grouping for one scope.
class ScopedGrouping {
public:
    // Only the pointers are stored, so both strings must outlive the object; the string literals
    // used here do. The casts are needed because the members of loc are not const, and nothing may
    // write through them.
    ScopedGrouping(const char *sep, const char *grouping)
        : saved_sep_(loc.thousands_sep), saved_grouping_(loc.grouping)
    {
        loc.thousands_sep = const_cast<char *>(sep);
        loc.grouping = const_cast<char *>(grouping);
    }
    // Restoring in the destructor means the old pointers come back however the scope is left, so
    // one grouping never leaks into the next block or test.
    ~ScopedGrouping()
    {
        loc.thousands_sep = saved_sep_;
        loc.grouping = saved_grouping_;
    }
    ScopedGrouping(const ScopedGrouping &) = delete;
    ScopedGrouping &operator=(const ScopedGrouping &) = delete;

private:
    // Borrowed pointers, kept only to be put back; this class never frees them.
    char *saved_sep_;
    char *saved_grouping_;
};

// Once-per-run state cannot be reset: such tests run in a freshly started
// copy of the test program.
class FreshProcessStyle {
public:
    // With the "threadsafe" style gtest starts the test program again for the child instead of
    // only forking it, so static "already warned" state begins unset there. The object must exist
    // before the EXPECT_EXIT that depends on it.
    FreshProcessStyle() : saved_(GTEST_FLAG_GET(death_test_style))
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    ~FreshProcessStyle() { GTEST_FLAG_SET(death_test_style, saved_); }
    FreshProcessStyle(const FreshProcessStyle &) = delete;
    FreshProcessStyle &operator=(const FreshProcessStyle &) = delete;

private:
    std::string saved_;
};

class PrintfTest : public testing::Test {
protected:
    // Runs before each test body, and also in the restarted child of a "threadsafe" death test,
    // which goes through the test again from its beginning.
    void SetUp() override { test_init_values(); }
};

// ---------------------------------------------------------------------------
// Integer conversions.

TEST_F(PrintfTest, SignedIntegersTruncateAndTakeFlags)
{
    // Values are cut toward zero before the sign is chosen, so -0.5 under %+05d gives "+0000". A
    // zero with precision 0 has no digits, and even the + flag then adds nothing. A precision
    // switches off zero fill: %06.3d of 7 is "007" behind three blanks. The - flag beats 0 in
    // either order and may even follow the width, as in "%5-d". Single length modifiers are
    // skipped, including the mixed pair in %lhd.
    expect_cases({
        { "%d", { N(3.9) }, "3" },
        { "%d", { N(-3.9) }, "-3" },
        { "%d", { N(-0.0) }, "0" },
        { "%i", { N(42) }, "42" },
        { "%d", { S("12abc") }, "12" },
        { "%d", { S(" 3.7 ") }, "3" },
        { "%5d|%-5d|", { N(-42), N(42) }, "  -42|42   |" },
        { "%5.0d|", { N(0) }, "     |" },
        { "%05.0d|", { N(0) }, "     |" },
        { "%+.0d|", { N(0) }, "|" },
        { "%.0d", { N(5) }, "5" },
        { "%+05d", { N(3) }, "+0003" },
        { "% 05d", { N(-3) }, "-0003" },
        { "%-05d|", { N(3) }, "3    |" },
        { "%0-5d|", { N(3) }, "3    |" },
        { "%05d", { N(-42) }, "-0042" },
        { "%+05d", { N(-0.5) }, "+0000" },
        { "% d|%+ d|% +d", { N(3), N(3), N(3) }, " 3|+3|+3" },
        { "% d", { N(-0.0) }, " 0" },
        { "%.3d|%6.3d|%06.3d", { N(7), N(-7), N(7) }, "007|  -007|   007" },
        { "%+.3d|%+6.3d", { N(5), N(5) }, "+005|  +005" },
        { "%5-d|", { N(3) }, "3    |" },
        { "%ld|%hd|%lhd|%Lf", { N(3), N(4), N(5), N(1.5) }, "3|4|5|1.500000" },
    });
}

// A double of this size is an exact integer, and the output must show that integer rather than a
// rounded or clamped one: the double nearest 1e30 is 1000000000000000019884624838656. The values
// at 2^63 straddle the signed 64-bit limit: -2^63 still fits and +2^63 is the first that does not.
TEST_F(PrintfTest, HugeIntegersKeepEveryDigitOfTheDouble)
{
    expect_cases({
        { "%d", { N(1e30) }, "1000000000000000019884624838656" },
        { "%d", { N(-1e30) }, "-1000000000000000019884624838656" },
        { "%d", { N(-9223372036854775808.0) }, "-9223372036854775808" },
        { "%i", { N(9223372036854775808.0) }, "9223372036854775808" },
        { "%40d|", { N(1e30) }, "         1000000000000000019884624838656|" },
    });
    // Far past both scratch areas: the digits are the platform's "%.0f".
    char expected[400];
    // 1e300 has 301 digits before the decimal point, so 400 bytes hold them and the closing NUL.
    snprintf(expected, sizeof expected, "%.0f", 1e300);
    EXPECT_EQ(format("%d", { N(1e300) }), expected);
    // Precision counts digits in total, so 100 gives 99 zeros and the 5.
    EXPECT_EQ(format("%.100d", { N(5) }), std::string(99, '0') + "5");
}

TEST_F(PrintfTest, UnsignedIntegersInEveryBase)
{
    // Negative values are shown as 64-bit two's complement, so -1 under %u is 2^64 - 1.
    // 18446744073709549568 is the largest double below 2^64. A zero value gets no 0x prefix. The
    // octal prefix comes on top of the zeros from the precision: %#.3o of 8 is "010" with another
    // 0 in front, "0010", where C's printf would stop at "010". The prefix counts toward the
    // width, as in "0x0000ff" for %#08x. The + and blank flags have no effect on unsigned
    // conversions.
    expect_cases({
        { "%o|%x|%X|%u", { N(8), N(255), N(255), N(255) }, "10|ff|FF|255" },
        { "%x", { N(3.9) }, "3" },
        { "%#08x", { N(255) }, "0x0000ff" },
        { "%#X", { N(255) }, "0XFF" },
        { "%#x|%#o", { N(0), N(0) }, "0|0" },
        { "%#o", { N(8) }, "010" },
        { "%#.3o", { N(8) }, "0010" },
        { "%#05o", { N(8) }, "00010" },
        { "%8.3x|%-#6x|", { N(255), N(255) }, "     0ff|0xff  |" },
        { "%.0x|%.0o|%#.0o", { N(0), N(0), N(0) }, "||0" },
        { "%u", { N(-1) }, "18446744073709551615" },
        { "%x", { N(-1) }, "ffffffffffffffff" },
        { "%o", { N(-1) }, "1777777777777777777777" },
        { "%x", { N(-9223372036854775808.0) }, "8000000000000000" },
        { "%u", { N(18446744073709549568.0) }, "18446744073709549568" },
        { "%+u|% x", { N(5), N(5) }, "5|5" },
    });
}

TEST_F(PrintfTest, IntegersWithoutA64BitValueFallBackToG)
{
    // The limits are 2^64 upward, itself already out of range, and -2^63 downward, which is why
    // -1e19 falls back. The width still applies to the replacement text: "1e+20" has five
    // characters, so %8x puts three blanks in front.
    expect_cases({
        { "%x", { N(1e20) }, "1e+20" },
        { "%8x|", { N(1e20) }, "   1e+20|" },
        { "%u", { N(18446744073709551616.0) }, "1.84467e+19" },
        { "%o", { N(-1e19) }, "-1e+19" },
    });
    // NaN and the infinities, in every integer conversion.
    for (const char *fmt : { "%d", "%i", "%o", "%u", "%x", "%X" }) {
        // The spelling is lower case for every letter in the list, including %X.
        EXPECT_EQ(format(fmt, { N(inf) }), "inf") << fmt;
        EXPECT_EQ(format(fmt, { N(-inf) }), "-inf") << fmt;
        EXPECT_EQ(format(fmt, { N(pos_nan) }), "nan") << fmt;
        EXPECT_EQ(format(fmt, { N(neg_nan) }), "-nan") << fmt;
    }
    EXPECT_EQ(format("%5d|%-5x|", { N(inf), N(inf) }), "  inf|inf  |");
}

TEST_F(PrintfTest, GroupingFollowsTheLocaleCopy)
{
    // The C locale has no separator: the flag changes nothing.
    EXPECT_EQ(format("%'d", { N(1234567) }), "1234567");
    {
        // Grouping is for decimal conversions; %'x ignores it. The precision counts the separators
        // as well: "1,234,567" has nine characters, so %'.10d adds one zero. Zeros that fill the
        // width are added after grouping and get no separators: 1234 under %'08d becomes "1,234"
        // and then "0001,234".
        ScopedGrouping grouping(",", "\3");
        expect_cases({
            { "%'d", { N(1234567) }, "1,234,567" },
            { "%'d", { N(-1234567) }, "-1,234,567" },
            { "%'d|%'d|%'d", { N(0), N(123), N(1234) }, "0|123|1,234" },
            { "%'u", { N(1234567) }, "1,234,567" },
            { "%'x", { N(1234567) }, "12d687" },
            { "%'.10d", { N(1234567) }, "01,234,567" },
            { "%'08d", { N(1234) }, "0001,234" },
            { "%'d", { N(1e30) }, "1,000,000,000,000,000,019,884,624,838,656" },
        });
    }
    {
        // Each byte is a group size, read from the right end of the number, and the last size
        // repeats. Here the first group has three digits and the following ones two: 567, then 34,
        // then 12.
        ScopedGrouping grouping(",", "\3\2");
        EXPECT_EQ(format("%'d", { N(1234567) }), "12,34,567");
    }
    {
        // Octal 177 is 127, CHAR_MAX where char is signed, and in a grouping string that value
        // ends the grouping. After 567 is split off, 1234 stays in one piece.
        ScopedGrouping grouping(",", "\3\177");
        EXPECT_EQ(format("%'d", { N(1234567) }), "1234,567");
    }
    {
        ScopedGrouping grouping(",", "");
        EXPECT_EQ(format("%'d", { N(1234567) }), "1234567");
    }
    {
        ScopedGrouping grouping("", "\3");
        EXPECT_EQ(format("%'d", { N(1234567) }), "1234567");
    }
}

// ---------------------------------------------------------------------------
// Floating-point conversions.

TEST_F(PrintfTest, FloatingPointUsesThePlatformConversion)
{
    // Infinity and NaN follow the case of the letter for %E and %G, but %F prints lower case just
    // like %f. The zero flag fills between the sign and the digits: %010.2f of -3.14159 is the
    // minus sign, five zeros and "3.14". The # flag keeps the point in "3." and the trailing zeros
    // of %g.
    expect_cases({
        { "%e|%E", { N(1234.5), N(1234.5) }, "1.234500e+03|1.234500E+03" },
        { "%f|%.2f|%F", { N(3.14159), N(3.14159), N(2.5) }, "3.141590|3.14|2.500000" },
        { "%g|%g|%G", { N(0.0001), N(1e6), N(1e-10) }, "0.0001|1e+06|1E-10" },
        { "%10.3f|%-10.3f|", { N(3.14159), N(3.14159) }, "     3.142|3.142     |" },
        { "%+.1f|% .3e", { N(2), N(1) }, "+2.0| 1.000e+00" },
        { "%010.2f|%-07.2f|", { N(-3.14159), N(3.14159) }, "-000003.14|3.14   |" },
        { "%#.0f|%#g", { N(3), N(1) }, "3.|1.00000" },
        { "%.3e", { N(0) }, "0.000e+00" },
        { "%e|%E|%f|%F|%g|%G", { N(inf), N(inf), N(-inf), N(inf), N(-inf), N(inf) },
          "inf|INF|-inf|inf|-inf|INF" },
        { "%e|%f|%g|%G", { N(pos_nan), N(neg_nan), N(pos_nan), N(neg_nan) }, "nan|-nan|nan|-NAN" },
        { "%7.2f|", { N(inf) }, "    inf|" },
    });
    // Longer than the first output buffer, from the width and the precision.
    EXPECT_EQ(format("%1000.2f", { N(1.5) }), std::string(996, ' ') + "1.50");
    // Here the precision alone makes the result long: 602 characters with no width given.
    EXPECT_EQ(format("%.600f", { N(1) }), "1." + std::string(600, '0'));
}

TEST_F(PrintfTest, GroupedFloatsSwitchTheNumericLocaleForOneConversion)
{
    ScopedGrouping grouping(",", "\3");
    // Only C locales exist here, so the library groups nothing; what counts
    // is that the numeric locale is "C" again afterwards.
    EXPECT_EQ(format("%'.2f", { N(1234.5) }), "1234.50");
    // A null locale name makes setlocale report the current setting without changing it.
    EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
}

// ---------------------------------------------------------------------------
// %c and %s.

TEST_F(PrintfTest, CharacterFromNumberOrString)
{
    // A number selects the character by its low byte: 256 gives a NUL byte and -1 gives \xff. NaN
    // and infinity give a NUL byte too. A string supplies its first character, and a precision
    // does not ask for more. The expected NUL is built as std::string(1, '\0') because a
    // std::string made from the literal "\0" would have length 0.
    expect_cases({
        { "%c", { N(65) }, "A" },
        { "%c", { S("65") }, "6" },
        { "%c", { F("65") }, "A" },
        { "%c", { F("hello") }, "h" },
        { "%c", { S("") }, std::string(1, '\0') },
        { "%c", { N(256) }, std::string(1, '\0') },
        { "%c", { N(-1) }, "\xff" },
        { "%c", { N(pos_nan) }, std::string(1, '\0') },
        { "%c", { N(inf) }, std::string(1, '\0') },
        { "%.3c", { S("hello") }, "h" },
        { "%5c|%-3c|", { N(65), S("x") }, "    A|x  |" },
    });
}

TEST_F(PrintfTest, StringsCutToThePrecision)
{
    // Strings are padded with blanks even under the 0 flag. Lengths are counted, so a NUL inside
    // the text is copied like other bytes; the explicit 3 and 2 keep std::string from stopping at
    // it. In "%.-s" the minus after the period cancels the precision, so nothing is cut.
    expect_cases({
        { "%s", { S("hello") }, "hello" },
        { "%.2s", { S("hello") }, "he" },
        { "%5s|%-5s|", { S("ab"), S("ab") }, "   ab|ab   |" },
        { "%05s", { S("ab") }, "   ab" },
        { "%.10s|%.0s|", { S("ab"), S("abc") }, "ab||" },
        { "%5.1s|%-8.3s|", { S("abc"), S("abcdef") }, "    a|abc     |" },
        { "%s|%s|%s", { N(0.1), N(100), N(1e30) }, "0.1|100|1000000000000000019884624838656" },
        { "%s|%s|%s", { N(inf), N(-inf), N(pos_nan) }, "inf|-inf|nan" },
        { "%s", { S(std::string("a\0b", 3)) }, std::string("a\0b", 3) },
        { "%.2s", { S(std::string("a\0b", 3)) }, std::string("a\0", 2) },
        { "%.-s", { S("abc") }, "abc" },
    });
    EXPECT_EQ(format("%600s", { S("x") }), std::string(599, ' ') + "x");
}

TEST_F(PrintfTest, MultibyteCharactersAndStrings)
{
    ScopedLocale utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok());
    // Lint is on for the whole block so that the final check also proves that the other rows warn
    // about nothing.
    ScopedFlags lint(DO_LINT_ALL);
    // Width and precision count characters here: %.2s of "héllo" keeps three bytes, and %-6s adds
    // one blank to its five characters. Cutting stops before a byte that forms no character, so
    // %.3s keeps only "a". A string that begins with such a byte is measured in bytes instead.
    // Some literals are split because a hex escape would swallow a following a or b.
    std::string err = stderr_of([] {
        expect_cases({
            { "%c", { N(0x263A) }, "\xe2\x98\xba" },
            { "%c", { N(65) }, "A" },
            { "%c", { N(0) }, std::string(1, '\0') },
            { "%c", { S("\xc3\xa9"
                        "a") }, "\xc3\xa9" },
            { "%3c|", { S("\xc3\xa9") }, " \xc3\xa9|" },
            { "%c", { S("\xff") }, "\xff" },
            { "%c", { S("") }, std::string(1, '\0') },
            { "%.2s", { S("h\xc3\xa9llo") }, "h\xc3\xa9" },
            { "%-6s|%6s", { S("h\xc3\xa9llo"), S("h\xc3\xa9llo") }, "h\xc3\xa9llo | h\xc3\xa9llo" },
            { "%.3s", { S("a\xff"
                          "bc") }, "a" },
            { "%5s", { S("\xff"
                         "ab") }, "  \xff"
                                  "ab" },
        });
        // The low 32 bits make the character.
        EXPECT_EQ(format("%c", { N(0x100000041) }), "A");
        // No character (a surrogate): the low byte, with the lint.
        EXPECT_EQ(format("%c", { N(0xD841) }), "A");
    });
    // 55361 is 0xD841, whose low byte 0x41 prints as "A". It is the sole source of a warning;
    // 0x100000041, also beyond the character range, passes silently.
    EXPECT_EQ(err, warning_text("[s]printf: value 55361 is too big for %c format"));
}

TEST_F(PrintfTest, MultibyteMeasures)
{
    // Before the UTF-8 locale is set each byte counts as one character, so the two-byte é makes
    // six out of "héllo". The same calls are repeated below to show the difference.
    EXPECT_EQ(mbc_char_count("h\xc3\xa9llo", 6), 6u);
    EXPECT_EQ(mbc_byte_count("h\xc3\xa9llo", 2), 2u);

    ScopedLocale utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok());
    EXPECT_EQ(mbc_char_count("h\xc3\xa9llo", 6), 5u);
    EXPECT_EQ(mbc_char_count("h\xc3\xa9llo", 3), 2u);
    // Counting ends at a NUL even though the given length goes beyond it.
    EXPECT_EQ(mbc_char_count("a\0b", 3), 1u);
    EXPECT_EQ(mbc_char_count("h\xc3", 2), 1u);     // incomplete at the end
    EXPECT_EQ(mbc_char_count("\xff"
                             "ab", 3), 3u);       // no character at the start: bytes
    EXPECT_EQ(mbc_char_count("", 0), 0u);
    // The opposite measure: how many bytes the first n characters take. Two characters, h and é,
    // take 1 + 2 = 3 bytes.
    EXPECT_EQ(mbc_byte_count("h\xc3\xa9llo", 2), 3u);
    // Asking for more characters than there are gives the length of the whole string, not an
    // overrun.
    EXPECT_EQ(mbc_byte_count("h\xc3\xa9llo", 10), 6u);
    EXPECT_EQ(mbc_byte_count("\xff"
                             "ab", 2), 2u);
    // The count stops before the bad byte, because a character came first. In the case above, the
    // bad byte is at the start, so the requested number is returned as bytes.
    EXPECT_EQ(mbc_byte_count("a\xff", 2), 1u);
    EXPECT_EQ(mbc_byte_count("", 0), 0u);
}

// ---------------------------------------------------------------------------
// Width and precision from arguments, positional arguments.

TEST_F(PrintfTest, StarTakesWidthAndPrecisionFromArguments)
{
    // A negative width means left-justify with its absolute value, and a negative precision means
    // none at all. Fractions are cut, so 2.9 is a width of 2, and a NaN width pads nothing. A
    // minus after the period has the same effect as a negative precision: "%.-5d" prints 3, not
    // 00003.
    expect_cases({
        { "%*d|", { N(5), N(3) }, "    3|" },
        { "%*d|", { N(-5), N(3) }, "3    |" },
        { "%-*d|", { N(4), N(7) }, "7   |" },
        { "%*d|", { N(2.9), N(3) }, " 3|" },
        { "%*d|", { N(pos_nan), N(3) }, "3|" },
        { "%.*d|%.*d", { N(-1), N(3), N(3), N(7) }, "3|007" },
        { "%*.*f|", { N(8), N(2), N(3.14159) }, "    3.14|" },
        { "%*.*e|", { N(12), N(2), N(12345.678) }, "    1.23e+04|" },
        { "%.*s|%.*s", { N(2), S("hello"), N(-1), S("hello") }, "he|hello" },
        { "%.-5d|%-.-5d|", { N(3), N(3) }, "3|3|" },
    });
}

TEST_F(PrintfTest, PositionalArguments)
{
    // Numbers start at 1 and an argument may be used repeatedly. In "%2$*1$d" the value is
    // argument 2 and the width argument 1, hence 3 in a field of 5. Both "%*1$d" and "%1$*d" use
    // argument 1 for width and value alike.
    expect_cases({
        { "%1$s %1$s", { S("x") }, "x x" },
        { "%2$s %1$s", { S("a"), S("b") }, "b a" },
        { "%1$-4d|", { N(3) }, "3   |" },
        { "%*1$d", { N(5) }, "    5" },
        { "%1$*d", { N(5) }, "    5" },
        { "%2$*1$d", { N(5), N(3) }, "    3" },
        { "%1$*2$d", { N(3), N(5) }, "    3" },
        { "%1$.*2$f", { N(3.14159), N(2) }, "3.14" },
    });
}

// ---------------------------------------------------------------------------
// Text that is no complete conversion.

TEST_F(PrintfTest, UnfinishedDirectivesAreCopiedLiterally)
{
    // A rejected directive takes no argument, so in "%z%d" the 3 is still there for %d. After the
    // period, flags, a second period and a star following digits all make the directive literal,
    // and so does a repeated length modifier. For a percent sign, width and precision are dropped.
    // The last expected text is split because "\07" would be read as one octal escape.
    expect_cases({
        { "%%|100%%", {}, "%|100%" },
        { "%5%|%-5.2%", {}, "%|%" },
        { "%z", {}, "%z" },
        { "%z%d", { N(3) }, "%z3" },
        { "abc%", {}, "abc%" },
        { "%", {}, "%" },
        { "%5|", {}, "%5|" },
        { "%5", {}, "%5" },
        { "%-", {}, "%-" },
        { "%.3", {}, "%.3" },
        { "%l", {}, "%l" },
        { "%.3-d", { N(3) }, "%.3-d" },
        { "%.3+d|%.3 d|%.3#x|%.3'd", { N(3) }, "%.3+d|%.3 d|%.3#x|%.3'd" },
        { "%5.3.2d", { N(3) }, "%5.3.2d" },
        { "%.3*d", { N(3) }, "%.3*d" },
        { "%.--d", { N(3) }, "%.--d" },
        { "%lld|%hhd|%LLf", { N(3) }, "%lld|%hhd|%LLf" },
        { "plain text", {}, "plain text" },
        { "", {}, "" },
        { std::string("a\0%d", 4), { N(7) }, std::string("a\0" "7", 3) },
    });
    // Longer than the first output buffer, one literal at a time.
    std::string many(2000, 'x');
    EXPECT_EQ(format(many), many);
}

TEST_F(PrintfTest, ResultIsAFreshCountedString)
{
    // Calls format_tree directly, since format() returns only the text and the fields of the
    // result node are what matter here.
    NODE *arg = make_number(42);
    NODE *slots[2] = { nullptr, arg };
    NODE *r = format_tree("[%d]", 4, slots, 2);
    EXPECT_EQ(text_of(r), "[42]");
    EXPECT_EQ(r->flags, MALLOC | STRING | STRCUR);
    // The caller holds the only reference, so the one unref below is enough to release the result.
    EXPECT_EQ(r->refcnt, 1);
    EXPECT_EQ(r->stfmt, -1);
    EXPECT_EQ(r->stptr[r->stlen], '\0');
    unref(r);
    unref(arg);

    // The format need not end with a NUL at its length.
    const char fmt[] = "%dXYZ";
    arg = make_number(7);
    slots[1] = arg;
    r = format_tree(fmt, 2, slots, 2);
    EXPECT_EQ(text_of(r), "7");
    unref(r);
    unref(arg);
}

// A CONVFMT holding %s must not make a number's string conversion call
// itself without end.
TEST_F(PrintfTest, StringConversionThroughItselfEnds)
{
    char fmt_text[] = "%s";
    // A hand-built format entry on the stack. It is only lent to the globals below and must never
    // be released with unref.
    NODE fmt_node{};
    fmt_node.type = Node_val;
    fmt_node.stptr = fmt_text;
    fmt_node.stlen = 2;
    fmt_node.stfmt = -1;
    fmt_node.refcnt = 1;
    fmt_node.flags = STRING | STRCUR;
    NODE *table[] = { &fmt_node };

    NODE **saved_list = fmt_list;
    const char *saved_convfmt = CONVFMT;
    const int saved_idx = CONVFMTidx;
    fmt_list = table;
    CONVFMT = fmt_text;
    CONVFMTidx = 0;

    // The value must not be integral: awk converts integers to strings without consulting CONVFMT,
    // so they would not reach the recursion.
    EXPECT_EQ(format("%s", { N(0.1) }), "0.1");
    NODE *x = make_number(2.5);
    force_string(x);
    EXPECT_EQ(text_of(x), "2.5");
    unref(x);

    // The globals still point at local variables and have to be put back before the function
    // returns.
    fmt_list = saved_list;
    CONVFMT = saved_convfmt;
    CONVFMTidx = saved_idx;
}

// ---------------------------------------------------------------------------
// Fatal format errors.

TEST_F(PrintfTest, FatalFormatErrors)
{
    const std::string all_or_none = "vorn: fatal: must use `count$' on all formats or none\n";
    const std::string above_zero = "vorn: fatal: arg count with `$' must be > 0\n";
    struct FatalCase {
        std::string fmt;
        std::vector<Arg> args;
        std::string stderr_text;
    };
    // In the "ran out" messages the caret stands under the character at which the argument was
    // missed. The opening quote takes one column, so the second d of "%d %d", at offset 4, gets
    // five blanks. A numbered value beyond the count has its own message, while a numbered width
    // beyond it, as in "%*2$d", is reported as having run out.
    const std::vector<FatalCase> cases = {
        { "%1$s %s", { S("a") }, all_or_none },
        { "%s %1$s", { S("a") }, all_or_none },
        { "%1$s %*d", { N(1) }, all_or_none },
        { "%0$d", { N(1) }, above_zero },
        { "%$d", { N(1) }, above_zero },
        { "%*0$d", { N(1) }, above_zero },
        { "%3$d", { N(1) },
          "vorn: fatal: arg count 3 greater than total number of supplied arguments\n" },
        { "%.2$d", { N(1) }, "vorn: fatal: `$' not permitted after period in format\n" },
        { "%*1d", { N(5), N(3) },
          "vorn: fatal: no `$' supplied for positional field width or precision\n" },
        { "%*1", { N(5) }, "vorn: fatal: no `$' supplied for positional field width or precision\n" },
        { "%d %d", { N(1) },
          "vorn: fatal: not enough arguments to satisfy format string\n"
          "\t`%d %d'\n"
          "\t     ^ ran out for this one\n" },
        { "%s", {},
          "vorn: fatal: not enough arguments to satisfy format string\n"
          "\t`%s'\n"
          "\t  ^ ran out for this one\n" },
        { "ab%*d", {},
          "vorn: fatal: not enough arguments to satisfy format string\n"
          "\t`ab%*d'\n"
          "\t    ^ ran out for this one\n" },
        { "%*2$d", { N(5) },
          "vorn: fatal: not enough arguments to satisfy format string\n"
          "\t`%*2$d'\n"
          "\t    ^ ran out for this one\n" },
    };
    for (const FatalCase &c : cases) {
        // The statement runs in a child process, so the fatal exit ends the child and the loop
        // goes on with the next row.
        EXPECT_EXIT(format(c.fmt, c.args), ExitedWithCode(2), stderr_is(c.stderr_text))
            << "format \"" << c.fmt << "\"";
    }
}

TEST_F(PrintfTest, ModeDependentFatalErrors)
{
    {
        ScopedFlags traditional(DO_TRADITIONAL);
        EXPECT_EXIT(format("%1$d", { N(1) }), ExitedWithCode(2),
                    stderr_is("vorn: fatal: `$' is not permitted in awk formats\n"));
        // Without numbered widths, "*1" is a '*' and a width digit.
        EXPECT_EXIT(format("%*1$d", { N(1) }), ExitedWithCode(2),
                    stderr_is("vorn: fatal: `$' is not permitted in awk formats\n"));
    }
    ScopedFlags posix(DO_POSIX | DO_TRADITIONAL);
    // These modifiers are merely skipped in the other modes, with at most a lint warning.
    for (const char *letter : { "l", "L", "h" }) {
        const std::string fmt = std::string("%") + letter + "d";
        EXPECT_EXIT(format(fmt, { N(1) }), ExitedWithCode(2),
                    stderr_is(std::string("vorn: fatal: `") + letter
                              + "' is not permitted in POSIX awk formats\n"));
    }
}

// Under the debugger a fatal error returns to its command loop: every
// buffer of the call is freed on the way (the sanitizer build checks).
TEST_F(PrintfTest, FatalErrorUnderTheDebuggerFreesAndReturns)
{
    const int saved_exit_val = exit_val;
    // With this set, a fatal error throws FatalError instead of ending the process, so the error
    // can be caught in this same process.
    fatal_tag_valid = true;
    // The first directive completes and enlarges the buffers; the second then fails because it
    // mixes a numbered argument with an unnumbered one.
    std::string err = stderr_of([] {
        // Both scratch areas on the heap before the error.
        EXPECT_THROW(format("%.100d%1$d", { N(1e30) }), FatalError);
    });
    // Must be cleared again, or later tests that expect a fatal exit would get an exception.
    fatal_tag_valid = false;
    exit_val = saved_exit_val;
    EXPECT_EQ(err, "vorn: fatal: must use `count$' on all formats or none\n");
}

// ---------------------------------------------------------------------------
// Lint.

TEST_F(PrintfTest, LintTexts)
{
    struct LintCase {
        std::string fmt;
        std::vector<Arg> args;
        std::string output;
        std::string warnings;
    };
    // Warnings are compared as one text, so their order counts: "%z" first reports the unknown
    // letter and then the missing control letter, while "%!" gives only the second. Surplus
    // arguments are reported only for formats without count$, so "%1$d" with two arguments stays
    // silent.
    const std::vector<LintCase> cases = {
        { "%c", { N(256) }, std::string(1, '\0'),
          warning_text("[s]printf: value 256 is too big for %c format") },
        { "%x", { N(1e20) }, "1e+20",
          warning_text("[s]printf: value 1e+20 is out of range for `%x' format") },
        { "%d", { N(-inf) }, "-inf",
          warning_text("[s]printf: value -inf is out of range for `%d' format") },
        { "%z", {}, "%z",
          warning_text("ignoring unknown format specifier character `z': no argument converted")
              + warning_text("[s]printf: format specifier does not have control letter") },
        { "%!", {}, "%!", warning_text("[s]printf: format specifier does not have control letter") },
        { "abc%", {}, "abc%", warning_text("[s]printf: format specifier does not have control letter") },
        { "%5%", {}, "%", warning_text("field width is ignored for `%' specifier") },
        { "%.2%", {}, "%", warning_text("precision is ignored for `%' specifier") },
        { "%5.2%", {}, "%", warning_text("field width and precision are ignored for `%' specifier") },
        { "%d", { N(1), N(2) }, "1", warning_text("too many arguments supplied for format string") },
        { "%1$d", { N(1), N(2) }, "1", "" },
        { "%d%%", { N(1) }, "1%", "" },
    };
    ScopedFlags lint(DO_LINT_ALL);
    for (const LintCase &c : cases) {
        std::string output;
        // stderr_of returns only what was written to stderr, so the formatted text leaves the
        // lambda through the captured variable.
        const std::string err = stderr_of([&] { output = format(c.fmt, c.args); });
        EXPECT_EQ(output, c.output) << "format \"" << c.fmt << "\"";
        EXPECT_EQ(err, c.warnings) << "format \"" << c.fmt << "\"";
    }
    // Nothing without lint.
    ScopedFlags quiet(0);
    EXPECT_EQ(stderr_of([] { format("%c %x %z %5%", { N(256), N(1e20) }); }), "");
}

TEST_F(PrintfTest, LintIsFatalAfterLintFatal)
{
    ScopedFlags lint(DO_LINT_ALL);
    // lintfunc is replaced inside the statement and therefore only in the child process; the
    // parent's handler stays as it was.
    EXPECT_EXIT(
        {
            lintfunc = r_fatal;
            format("%x", { N(1e20) });
        },
        ExitedWithCode(2), stderr_is("vorn: fatal: [s]printf: value 1e+20 is out of range for `%x' format\n"));
}

// Formats the same modifiers twice; only the first call may warn.
void length_modifiers_warn_once()
{
    ScopedFlags lint(DO_LINT_ALL);
    format("%ld%hd%Lf", { N(1), N(2), N(3) });
    format("%ld%hd%Lf", { N(1), N(2), N(3) });
    // EXPECT_EXIT needs the statement to end the process; merely returning would count as a
    // failure.
    exit(0);
}

TEST_F(PrintfTest, LengthModifierLintsOncePerRun)
{
    // A plainly forked child would inherit whatever warnings earlier tests had already used up,
    // and the result would depend on the order of the tests.
    FreshProcessStyle style;
    EXPECT_EXIT(length_modifiers_warn_once(), ExitedWithCode(0),
                stderr_is(warning_text("`l' is meaningless in awk formats; ignored")
                          + warning_text("`h' is meaningless in awk formats; ignored")
                          + warning_text("`L' is meaningless in awk formats; ignored")));
}

} // namespace
