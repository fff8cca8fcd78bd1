// The printer's quoting of literals (pp_string_fp): escapes, and where long
// literals are broken.  The break must never split an escape sequence or a
// multibyte character, and the pieces, joined, must be the unbroken literal.
#include "support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string quote(const std::string &text, int delim, bool breaklines)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    pp_string_fp(fprintf, fp, text.data(), text.size(), delim, breaklines);
    fclose(fp);
    std::string out(buf, len);
    free(buf);
    return out;
}

// The lines of a broken literal.
std::vector<std::string> lines_of(const std::string &out)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(out.substr(start, nl - start));
    lines.push_back(out.substr(start));
    return lines;
}

// Whether every escape of a piece is complete within it: a backslash and
// one of "abfnrtv\"\\", or a backslash and three octal digits.
bool whole_escapes(const std::string &piece)
{
    for (size_t i = 0; i < piece.size(); i++) {
        if (piece[i] != '\\')
            continue;
        if (i + 1 < piece.size() && std::string("abfnrtv\"\\").find(piece[i + 1]) != std::string::npos) {
            i++;
            continue;
        }
        if (i + 3 >= piece.size())
            return false;
        for (size_t j = 1; j <= 3; j++) {
            if (piece[i + j] < '0' || piece[i + j] > '7')
                return false;
        }
        i += 3;
    }
    return true;
}

// Joins the pieces "a"\n"b" back into "ab"; each line must be one whole
// literal of its own.
std::string join_pieces(const std::string &out)
{
    std::string joined = "\"";
    for (const std::string &line : lines_of(out)) {
        EXPECT_GE(line.size(), 2u) << out;
        EXPECT_EQ(line.front(), '"') << out;
        EXPECT_EQ(line.back(), '"') << out;
        std::string body = line.substr(1, line.size() - 2);
        EXPECT_TRUE(whole_escapes(body)) << "escape cut in: " << line;
        joined += body;
    }
    return joined + "\"";
}

class QuoteTest : public ::testing::Test {
protected:
    void SetUp() override { test_init_values(); }
};

TEST_F(QuoteTest, EscapesByDelimiter)
{
    const std::string text = "a\tb\n\"\\/\a\b\f\r\v\001\177\310 ~";
    EXPECT_EQ(quote(text, '"', false), "\"a\\tb\\n\\\"\\\\/\\a\\b\\f\\r\\v\\001\\177\\310 ~\"");
    EXPECT_EQ(quote(text, '/', false), "/a\\tb\\n\"\\/\\a\\b\\f\\r\\v\\001\\177\\310 ~/");
    EXPECT_EQ(quote(std::string("\0x", 2), '"', false), "\"\\000x\"");
    EXPECT_EQ(quote("", '"', true), "\"\"");
}

TEST_F(QuoteTest, WithoutBreakingStaysOnOneLine)
{
    std::string text(500, 'x');
    EXPECT_EQ(quote(text, '"', false), "\"" + text + "\"");
}

TEST_F(QuoteTest, PlainTextBreaksEverySeventyCharacters)
{
    // The opening delimiter counts: the first piece holds 68 characters of
    // text, the next ones 70.
    std::vector<std::string> lines = lines_of(quote(std::string(150, 'a'), '"', true));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "\"" + std::string(68, 'a') + "\"");
    EXPECT_EQ(lines[1], "\"" + std::string(70, 'a') + "\"");
    EXPECT_EQ(lines[2], "\"" + std::string(12, 'a') + "\"");
}

TEST_F(QuoteTest, EscapeAtTheBreakMovesWhole)
{
    for (const char *escape : { "\n", "\"", "\\", "\310" }) {
        std::string text = std::string(67, 'a') + escape + "bbb";
        std::string out = quote(text, '"', true);
        std::vector<std::string> lines = lines_of(out);
        ASSERT_EQ(lines.size(), 2u) << out;
        EXPECT_EQ(lines[0], "\"" + std::string(67, 'a') + "\"") << out;
        EXPECT_EQ(join_pieces(out), quote(text, '"', false));
    }
}

TEST_F(QuoteTest, NoBreakCutsAnEscapeAtAnyPosition)
{
    // Escapes of every length at every offset around the first two breaks.
    for (const std::string escape : { "\t", "\"", "\\", "\001", "\351" }) {
        for (size_t prefix = 50; prefix < 150; prefix++) {
            std::string text = std::string(prefix, 'a') + escape + escape + escape + "zz";
            std::string out = quote(text, '"', true);
            EXPECT_EQ(join_pieces(out), quote(text, '"', false)) << prefix;
            for (const std::string &line : lines_of(out))
                EXPECT_LE(line.size(), 72u) << line;
        }
    }
}

TEST_F(QuoteTest, MultibyteCharacterIsNotSplit)
{
    // 61 letters then e-acute: its two octal escapes would straddle the break.
    const std::string text = std::string(61, 'a') + "\303\251" + "b";
    {
        std::vector<std::string> lines = lines_of(quote(text, '"', true));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "\"" + std::string(61, 'a') + "\\303\"");
        EXPECT_EQ(lines[1], "\"\\251b\"");
    }
    ScopedLocale utf8("C.UTF-8");
    if (!utf8.ok())
        GTEST_SKIP() << "C.UTF-8 is not installed";
    std::vector<std::string> lines = lines_of(quote(text, '"', true));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "\"" + std::string(61, 'a') + "\"");
    EXPECT_EQ(lines[1], "\"\\303\\251b\"");
    // An invalid sequence is taken byte by byte and still loses nothing.
    const std::string bad = std::string(62, 'a') + "\303\303\251\251";
    EXPECT_EQ(join_pieces(quote(bad, '"', true)), quote(bad, '"', false));
}

} // namespace
