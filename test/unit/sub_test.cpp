// The character-start map that the substitution built-ins use on their
// replacement text, so that '&' and backslash count only where a character
// begins.  In UTF-8 neither byte can be the tail of a character, so this is
// not visible end to end; match, sub, gsub and gensub themselves are checked
// in test/e2e/substitute.cases.
#include "support.h"

#include <string>
#include <vector>

namespace {

std::vector<int> places(const std::string &text)
{
    std::vector<char> out(text.size(), 0);
    index_multibyte_buffer(text.data(), out.data(), text.size());
    return std::vector<int>(out.begin(), out.end());
}

TEST(IndexMultibyteBuffer, NumbersTheBytesOfEachCharacter)
{
    test_init_values();
    ScopedLocale utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok());
    // a, é (2 bytes), 日 (3 bytes), &
    EXPECT_EQ(places("a\303\251\346\227\245&"), (std::vector<int>{ 1, 1, 2, 1, 2, 3, 1 }));
    // An invalid byte and a NUL are characters of one byte, and the bytes
    // after an invalid one are read afresh.
    EXPECT_EQ(places(std::string("\377\\\0\303\251", 5)), (std::vector<int>{ 1, 1, 1, 1, 2 }));
    // A character cut off by the end of the text is single bytes.
    EXPECT_EQ(places("x\346\227"), (std::vector<int>{ 1, 1, 1 }));
    EXPECT_TRUE(places("").empty());
}

TEST(IndexMultibyteBuffer, EveryByteStartsACharacterInTheCLocale)
{
    test_init_values();
    EXPECT_EQ(places("\303\251\\&"), (std::vector<int>{ 1, 1, 1, 1 }));
}

} // namespace
