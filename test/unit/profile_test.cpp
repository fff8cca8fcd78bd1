// The printer's quoting of string and regexp constants.
#include <gtest/gtest.h>

#include <string>

#include "awk.h"

namespace {

std::string as_literal(const std::string &text, int delim)
{
    char *s = pp_string(text.data(), text.size(), delim);
    std::string result(s);
    free(s);
    return result;
}

TEST(PpString, EscapesForEachDelimiter)
{
    const std::string text("a\"b\\c/d\a\b\f\n\r\t\v", 14);
    EXPECT_EQ(as_literal(text, '"'), "\"a\\\"b\\\\c/d\\a\\b\\f\\n\\r\\t\\v\"");
    // In a regexp the backslash already escapes; the text is kept as written.
    EXPECT_EQ(as_literal(text, '/'), "/a\"b\\c/d\\a\\b\\f\\n\\r\\t\\v/");
}

TEST(PpString, OtherBytesBecomeThreeOctalDigits)
{
    const std::string text("\0\001\037\177\200\310\377 ~", 9);
    EXPECT_EQ(as_literal(text, '"'), "\"\\000\\001\\037\\177\\200\\310\\377 ~\"");
    EXPECT_EQ(as_literal("", '"'), "\"\"");
}

TEST(PpString, GrowsForTextsMadeOfEscapes)
{
    // Each byte takes four: the buffer must double several times.
    const std::string text(300, '\351');
    std::string expected = "\"";
    for (int i = 0; i < 300; i++)
        expected += "\\351";
    expected += "\"";
    EXPECT_EQ(as_literal(text, '"'), expected);
    EXPECT_EQ(as_literal(std::string(200, '\n'), '/').size(), 402u);
}

TEST(Redir2str, TextsAndUnknownKinds)
{
    EXPECT_STREQ(redir2str(0), "");
    EXPECT_STREQ(redir2str(REDIR_OUTPUT), " > ");
    EXPECT_STREQ(redir2str(REDIR_APPEND), " >> ");
    EXPECT_STREQ(redir2str(REDIR_PIPE_OUT), " | ");
    EXPECT_STREQ(redir2str(REDIR_PIPE_IN), " | ");
    EXPECT_STREQ(redir2str(REDIR_INPUT), " < ");
    EXPECT_STREQ(redir2str(REDIR_TWO_WAY), " |& ");
    EXPECT_EXIT(redir2str(7), ::testing::ExitedWithCode(2), "redir2str: unknown redirection type 7");
}

} // namespace
