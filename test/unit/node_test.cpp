// Value cells: layout, the block allocator, constructors and reference counts.
#include "support.h"

#include <climits>
#include <malloc.h>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

class NodeTest : public testing::Test {
protected:
    void SetUp() override { test_init_values(); }
};

// A field cell as the field code makes it: not counted, its text inside a
// record buffer that the next record overwrites.
NODE make_field_cell(char *text, size_t len)
{
    NODE n{};
    n.type = Node_val;
    n.stptr = text;
    n.stlen = len;
    n.stfmt = -1;
    n.flags = STRING | STRCUR | MAYBE_NUM | FIELD;
    return n;
}

TEST(NodeLayout, SlotsTypeAndFlagsSitWhereEveryRoleExpectsThem)
{
    // Eight 64-bit slots, then the 32-bit type and flags.
    EXPECT_EQ(sizeof(NODE), 72u);
    EXPECT_EQ(offsetof(NODE, numval), 0u);
    EXPECT_EQ(offsetof(NODE, stptr), 8u);
    EXPECT_EQ(offsetof(NODE, list_next), offsetof(NODE, stptr));
    EXPECT_EQ(offsetof(NODE, stlen), 16u);
    EXPECT_EQ(offsetof(NODE, refcnt), 24u);
    EXPECT_EQ(offsetof(NODE, vname), offsetof(NODE, refcnt));
    EXPECT_EQ(offsetof(NODE, stfmt), 32u);
    EXPECT_EQ(offsetof(NODE, wstptr), 40u);
    EXPECT_EQ(offsetof(NODE, wstlen), 48u);
    EXPECT_EQ(offsetof(NODE, table_size), 56u);
    EXPECT_EQ(offsetof(NODE, type), 64u);
    EXPECT_EQ(offsetof(NODE, flags), 68u);
    EXPECT_EQ(offsetof(NODE, regex_count), offsetof(NODE, flags));
    EXPECT_EQ(Node_instruction, 17);
    EXPECT_EQ(Node_final, 18);
    EXPECT_EQ(XARRAY, 0x10000u);
}

TEST_F(NodeTest, EmptyStringHasAllocatedTerminatedText)
{
    NODE *n = make_str_node("", 0, 0);
    ASSERT_NE(n->stptr, nullptr);
    EXPECT_EQ(n->stptr[0], '\0');
    EXPECT_EQ(n->stlen, 0u);
    EXPECT_EQ(n->type, Node_val);
    EXPECT_EQ(n->flags, MALLOC | STRING | STRCUR);
    EXPECT_EQ(n->refcnt, 1);
    EXPECT_EQ(n->stfmt, -1);
    EXPECT_EQ(n->numval, 0);
    EXPECT_EQ(n->wstptr, nullptr);
    unref(n);
}

TEST_F(NodeTest, StringCopiesTextWithEmbeddedNul)
{
    const char text[] = "a\0b";
    NODE *n = make_str_node(text, 3, 0);
    EXPECT_NE(n->stptr, text);
    EXPECT_EQ(text_of(n), std::string("a\0b", 3));
    EXPECT_EQ(n->stptr[3], '\0');
    unref(n);
}

TEST_F(NodeTest, AlreadyMallocedBufferIsAdoptedAndTerminated)
{
    char *buf = static_cast<char *>(malloc(4));
    memcpy(buf, "xyzQ", 4);
    NODE *n = make_str_node(buf, 3, ALREADY_MALLOCED);
    EXPECT_EQ(n->stptr, buf);
    EXPECT_STREQ(n->stptr, "xyz");
    unref(n);
}

TEST_F(NodeTest, NumberCell)
{
    NODE *n = make_number(2.5);
    EXPECT_EQ(n->type, Node_val);
    EXPECT_EQ(n->numval, 2.5);
    EXPECT_EQ(n->flags, MALLOC | NUMCUR | NUMBER);
    EXPECT_EQ(n->refcnt, 1);
    EXPECT_EQ(n->stptr, nullptr);
    EXPECT_EQ(n->stlen, 0u);
    EXPECT_EQ(n->wstptr, nullptr);
    EXPECT_EQ(n->wstlen, 0u);
    unref(n);
}

TEST_F(NodeTest, DupnodeOfFieldMakesIndependentCountedCopy)
{
    char record[] = "abc def";
    NODE field = make_field_cell(record, 3);
    str2wstr(&field, nullptr);

    NODE *copy = dupnode(&field);
    ASSERT_NE(copy, &field);
    EXPECT_EQ(copy->flags & (MALLOC | FIELD), MALLOC);
    EXPECT_NE(copy->flags & MAYBE_NUM, 0u);
    EXPECT_EQ(copy->refcnt, 1);
    EXPECT_NE(copy->stptr, record);
    EXPECT_NE(copy->wstptr, field.wstptr);
    ASSERT_NE(copy->flags & WSTRCUR, 0u);
    EXPECT_EQ(std::wstring(copy->wstptr, copy->wstlen), L"abc");
    EXPECT_EQ(copy->wstptr[copy->wstlen], L'\0');

    memcpy(record, "XYZ", 3);     // the next record
    EXPECT_STREQ(copy->stptr, "abc");
    unref(copy);
    r_free_wstr(&field);
}

TEST_F(NodeTest, DupnodeOfCountedCellShares)
{
    NODE *n = make_str_node("v", 1, 0);
    EXPECT_EQ(dupnode(n), n);
    EXPECT_EQ(n->refcnt, 2);
    unref(n);
    unref(n);
}

TEST_F(NodeTest, UnrefReleasesOnlyTheLastReference)
{
    unref(nullptr);
    DEREF(nullptr);

    NODE *n = make_str_node("shared", 6, 0);
    dupnode(n);
    dupnode(n);
    unref(n);
    unref(n);
    EXPECT_EQ(n->refcnt, 1);
    EXPECT_NE(nextfree[BLOCK_NODE].freep, n);
    unref(n);
    EXPECT_EQ(nextfree[BLOCK_NODE].freep, n);
}

TEST_F(NodeTest, DerefReleasesOnlyOnTheStepFromOneToZero)
{
    NODE *n = make_number(1);
    dupnode(n);
    DEREF(n);
    EXPECT_EQ(n->refcnt, 1);
    EXPECT_NE(nextfree[BLOCK_NODE].freep, n);

    // A count already at 0 goes below it: unref releases, DEREF does not.
    n->refcnt = 0;
    DEREF(n);
    EXPECT_EQ(n->refcnt, -1);
    EXPECT_NE(nextfree[BLOCK_NODE].freep, n);
    n->refcnt = 0;
    unref(n);
    EXPECT_EQ(nextfree[BLOCK_NODE].freep, n);
}

TEST_F(NodeTest, ReleasedCellIsReusedFirst)
{
    NODE *n = make_number(3);
    unref(n);
    NODE *s = make_str_node("again", 5, 0);
    EXPECT_EQ(s, n);
    EXPECT_EQ(text_of(s), "again");
    unref(s);
    NODE *m = make_number(4);
    EXPECT_EQ(m, n);
    unref(m);
}

TEST_F(NodeTest, CellsComeInBlocksOfHundredInAddressOrder)
{
    EXPECT_EQ(nextfree[BLOCK_INVALID].cell_size, 0u);
    EXPECT_EQ(nextfree[BLOCK_NODE].cell_size, sizeof(NODE));
    EXPECT_EQ(nextfree[BLOCK_BUCKET].cell_size, sizeof(CHAIN_CELL));

    for (int kind : { BLOCK_NODE, BLOCK_BUCKET }) {
        SCOPED_TRACE(kind);
        const size_t size = nextfree[kind].cell_size;
        std::vector<char *> taken;
        while (nextfree[kind].freep != nullptr)
            taken.push_back(getblock<char>(kind));

        char *first = getblock<char>(kind);
        taken.push_back(first);
        for (size_t i = 1; i < 100; i++) {
            char *cell = getblock<char>(kind);
            EXPECT_EQ(cell, first + i * size);
            taken.push_back(cell);
        }
        EXPECT_EQ(nextfree[kind].freep, nullptr);

        char *next = getblock<char>(kind);
        EXPECT_TRUE(next < first || next >= first + 100 * size);
        EXPECT_NE(nextfree[kind].freep, nullptr);
        taken.push_back(next);

        for (char *cell : taken)
            freeblock(cell, kind);
        EXPECT_EQ(reinterpret_cast<char *>(nextfree[kind].freep), next);
    }
}

TEST(IntegerText, WritesEveryDigitCountAndBothExtremes)
{
    struct {
        long value;
        const char *text;
    } const cases[] = {
        { 0, "0" },
        { 7, "7" },
        { 10, "10" },
        { 99, "99" },
        { 100, "100" },
        { 101, "101" },
        { 1000, "1000" },
        { 123456789, "123456789" },
        { -1, "-1" },
        { -10, "-10" },
        { -905, "-905" },
        { 9007199254740993L, "9007199254740993" },
        { LONG_MAX, "9223372036854775807" },
        { LONG_MIN, "-9223372036854775808" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Guard bytes on both sides: nothing is written outside the text.
        char buf[INTEGER_TEXT_MAX + 2];
        memset(buf, '#', sizeof buf);
        char *end = buf + 1 + INTEGER_TEXT_MAX;
        char *start = format_integer(c.value, end);
        EXPECT_EQ(std::string(start, end), c.text);
        EXPECT_EQ(buf[0], '#');
        EXPECT_EQ(*end, '#');
    }
}

TEST_F(NodeTest, ReleaseDropsStringAndWideCopy)
{
    NODE *n = make_str_node("wide", 4, 0);
    str2wstr(n, nullptr);
    ASSERT_NE(n->flags & WSTRCUR, 0u);
    unref(n);      // the sanitizer build reports a leak or double free here
    EXPECT_EQ(nextfree[BLOCK_NODE].freep, n);
}

TEST_F(NodeTest, TextBuffersOfEverySizeHoldWhatWasAskedAfterReuse)
{
    // Each size is asked for, filled, given back and asked for again: a
    // kept buffer handed to a larger request would be overrun (the
    // sanitizer build reports it), and the usable size must cover it.
    constexpr size_t largest = 300;
    std::vector<char *> held;
    for (int round = 0; round < 2; round++) {
        for (size_t n = 2; n <= largest; n++) {
            char *p = alloc_text(n, "test", "text");
            ASSERT_GE(malloc_usable_size(p), n);
            memset(p, 'x', n);
            held.push_back(p);
        }
        for (char *p : held)
            free_text(p);
        held.clear();
    }
}

TEST_F(NodeTest, GivenBackTextBufferIsHandedOutAgainForItsSize)
{
    // 56 bytes is a size the C library's blocks hold exactly, so the buffer
    // comes back to the bin that every request from 41 to 56 bytes asks.
    char *p = alloc_text(56, "test", "text");
    free_text(p);
    char *q = alloc_text(41, "test", "text");
    EXPECT_EQ(q, p);
    free_text(q);
}

TEST_F(NodeTest, AsciiMarkHoldsOnlyWhileTheTextKeepsItsLength)
{
    NODE *n = make_str_node("plain", 5, 0);
    EXPECT_FALSE(known_ascii(n));
    EXPECT_TRUE(text_is_ascii(n));
    EXPECT_TRUE(known_ascii(n));
    // Grown in place: the mark no longer matches.
    n->stptr = static_cast<char *>(realloc(n->stptr, 10));
    memcpy(n->stptr + 5, "\303\251", 3);
    n->stlen = 7;
    EXPECT_FALSE(known_ascii(n));
    EXPECT_FALSE(text_is_ascii(n));
    EXPECT_FALSE(known_ascii(n));
    unref(n);

    // Dropping the wide copy, as whoever replaces a text does, forgets it.
    NODE *w = make_str_node("abc", 3, 0);
    EXPECT_TRUE(text_is_ascii(w));
    r_free_wstr(w);
    EXPECT_FALSE(known_ascii(w));
    unref(w);

    // A new cell in a released marked one starts unmarked.
    NODE *a = make_str_node("abc", 3, 0);
    EXPECT_TRUE(text_is_ascii(a));
    unref(a);
    NODE *b = make_str_node("\303\251x", 3, 0);
    EXPECT_EQ(b, a);
    EXPECT_FALSE(known_ascii(b));
    EXPECT_FALSE(text_is_ascii(b));
    unref(b);
}

TEST_F(NodeTest, FieldCellsAreNeverMarkedAsciiCountedCellsAre)
{
    char text[] = "field";
    NODE f = make_field_cell(text, 5);
    EXPECT_TRUE(text_is_ascii(&f));
    EXPECT_FALSE(known_ascii(&f));    // the next record overwrites its text

    NODE *x = make_number(12);
    EXPECT_FALSE(known_ascii(force_string(x)));
    EXPECT_TRUE(text_is_ascii(x));
    EXPECT_TRUE(known_ascii(x));
    unref(x);
}

} // namespace
