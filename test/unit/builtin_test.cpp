// The random-number generator's exact sequences and state handling, the
// case-blind multibyte comparison, and the stack discipline of the string,
// arithmetic and bit built-ins.  Results and messages as a program sees them
// are checked end to end in test/e2e/builtins.cases.
#include "support.h"

#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// The generator.  Expected values come from an independent transcription of
// the algorithm (additive feedback over 32-bit words, Park-Miller seeding,
// 10 * degree values discarded, 50 for type 0).

// Makes `array` current for the scope and puts the previous state back, so
// that rand() elsewhere keeps its own state.
class ScopedState {
public:
    ScopedState(uint32_t seed, uint32_t *array, long size)
        : previous_(vorn_initstate(seed, array, size))
    {
    }
    ~ScopedState()
    {
        if (previous_ != nullptr)
            vorn_setstate(previous_);
    }
    ScopedState(const ScopedState &) = delete;
    ScopedState &operator=(const ScopedState &) = delete;
    uint32_t *previous() const { return previous_; }

private:
    uint32_t *previous_;
};

std::vector<uint32_t> draw(int count)
{
    std::vector<uint32_t> values;
    for (int i = 0; i < count; i++)
        values.push_back(vorn_random());
    return values;
}

TEST(GoodRand, ParkMillerStep)
{
    EXPECT_EQ(good_rand(1), 16807);
    EXPECT_EQ(good_rand(127773), 2147480811);
    EXPECT_EQ(good_rand(0), good_rand(123459876));
    EXPECT_EQ(good_rand(0), 520932930);
    // Schrage's method stays in range for the largest and negative inputs.
    EXPECT_EQ(good_rand(2147483646), 2147466840);
    EXPECT_GT(good_rand(INT32_MIN), 0);
    EXPECT_GT(good_rand(-1), 0);
}

TEST(Random, EachStateSizeGivesItsTypesSequence)
{
    struct Case {
        long size;
        std::vector<uint32_t> first;
    };
    const Case cases[] = {
        { 8, { 1646035001, 1025921153, 510616708 } },       // type 0
        { 31, { 1646035001, 1025921153, 510616708 } },
        { 32, { 964237963, 406111040, 156505215 } },         // type 1
        { 64, { 1894937090, 1645272306, 2143216519 } },      // type 2
        { 128, { 1804289383, 846930886, 1681692777 } },      // type 3
        { 255, { 1804289383, 846930886, 1681692777 } },
        { 256, { 510644794, 625058908, 1816371419 } },       // type 4
        { 4096, { 510644794, 625058908, 1816371419 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<uint32_t> array(static_cast<size_t>(c.size) / 4, 0xdeadbeef);
        ScopedState scope(1, array.data(), c.size);
        ASSERT_NE(scope.previous(), nullptr);
        EXPECT_EQ(draw(3), c.first);
    }
}

TEST(Random, ReseedingRestartsTheSequence)
{
    static uint32_t array[64];
    ScopedState scope(1, array, sizeof array);
    std::vector<uint32_t> first = draw(5);
    vorn_srandom(1);
    EXPECT_EQ(draw(5), first);

    // 0 and 123459876 give the same words after the first, but the first
    // word differs and so does the sequence.
    vorn_srandom(0);
    EXPECT_EQ(draw(2), (std::vector<uint32_t>{ 1216130483, 1950449197 }));
    vorn_srandom(123459876);
    EXPECT_EQ(draw(2), (std::vector<uint32_t>{ 188264315, 1614037481 }));
}

TEST(Random, ValuesHaveThirtyOneBits)
{
    static uint32_t array[64];
    ScopedState scope(7, array, sizeof array);
    for (uint32_t r : draw(2000))
        ASSERT_LT(r, 0x80000000u);
}

TEST(Random, TooSmallAStateIsRefused)
{
    static uint32_t array[64];
    ScopedState scope(1, array, sizeof array);
    (void)draw(3);
    uint32_t tiny[2];
    uint32_t *previous = nullptr;
    std::string err = stderr_of([&] { previous = vorn_initstate(5, tiny, 7); });
    EXPECT_EQ(err, "random: not enough state (7 bytes); ignored.\n");
    EXPECT_EQ(previous, nullptr);
    // The current state goes on as if nothing happened.
    std::vector<uint32_t> next = draw(2);
    vorn_srandom(1);
    std::vector<uint32_t> expected = draw(5);
    EXPECT_EQ(next, std::vector<uint32_t>(expected.begin() + 3, expected.end()));
}

TEST(Random, SetstateResumesWhereAStateWasLeft)
{
    static uint32_t a[64];
    static uint32_t b[32];
    ScopedState scope(1, a, sizeof a);
    std::vector<uint32_t> straight = draw(10);

    vorn_srandom(1);
    std::vector<uint32_t> interleaved = draw(4);
    uint32_t *a_header = vorn_initstate(3, b, sizeof b);
    EXPECT_EQ(a_header, a);
    std::vector<uint32_t> from_b = draw(3);
    uint32_t *b_header = vorn_setstate(a);
    EXPECT_EQ(b_header, b);
    std::vector<uint32_t> rest = draw(6);
    interleaved.insert(interleaved.end(), rest.begin(), rest.end());
    EXPECT_EQ(interleaved, straight);

    // And b goes on with its own sequence.
    vorn_setstate(b);
    std::vector<uint32_t> more_b = draw(2);
    vorn_srandom(3);
    std::vector<uint32_t> b_straight = draw(5);
    from_b.insert(from_b.end(), more_b.begin(), more_b.end());
    EXPECT_EQ(from_b, b_straight);
    vorn_setstate(a);
}

TEST(Random, TypeZeroStateResumes)
{
    static uint32_t small[4];
    static uint32_t big[64];
    ScopedState scope(1, small, sizeof small);
    std::vector<uint32_t> straight = draw(4);
    vorn_srandom(1);
    std::vector<uint32_t> values = draw(2);
    vorn_initstate(9, big, sizeof big);
    vorn_setstate(small);
    std::vector<uint32_t> rest = draw(2);
    values.insert(values.end(), rest.begin(), rest.end());
    EXPECT_EQ(values, straight);
}

// ---------------------------------------------------------------------------
// strncasecmpmbs.

TEST(StrncasecmpMbs, ComparesLoweredCharacters)
{
    test_init_values();
    ScopedLocale utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok());
    EXPECT_EQ(strncasecmpmbs("\303\200B", "\303\240b", 3), 0);
    EXPECT_LT(strncasecmpmbs("a", "b", 1), 0);
    EXPECT_GT(strncasecmpmbs("\303\251", "ex", 2), 0);
    // Only n bytes count, whatever follows.
    EXPECT_EQ(strncasecmpmbs("abX", "ABy", 2), 0);
    // Bytes that start no character compare equal to each other.
    EXPECT_EQ(strncasecmpmbs("\377a", "\376A", 2), 0);
    // A character cut off by n is such a byte too.
    EXPECT_EQ(strncasecmpmbs("x\303\251", "x\303\250", 2), 0);
    EXPECT_EQ(strncasecmpmbs("", "", 0), 0);
}

// ---------------------------------------------------------------------------
// Stack discipline: each built-in pops exactly its arguments and returns a
// new cell.

class BuiltinStack : public testing::Test {
protected:
    void SetUp() override
    {
        test_init_symbols();
        saved_ = { stack_bottom, stack_ptr, stack_top };
        stack_bottom = stack_.data();
        stack_ptr = stack_bottom - 1;
        stack_top = stack_bottom + stack_.size() - 1;
    }

    void TearDown() override
    {
        stack_bottom = saved_.bottom;
        stack_ptr = saved_.ptr;
        stack_top = saved_.top;
    }

    // Calls `fn` with the arguments above a marker cell and checks that
    // exactly the arguments were popped; returns the result, which the
    // caller releases.
    NODE *call(NODE *(*fn)(int), std::vector<NODE *> args)
    {
        NODE *marker = make_number(-1);
        PUSH(marker);
        for (NODE *a : args)
            PUSH(a);
        NODE *result = fn(static_cast<int>(args.size()));
        EXPECT_EQ(stack_ptr, stack_bottom);
        EXPECT_EQ(TOP(), marker);
        unref(POP());
        EXPECT_EQ(result->type, Node_val);
        EXPECT_EQ(result->refcnt, 1);
        return result;
    }

    std::string text(NODE *(*fn)(int), std::vector<NODE *> args)
    {
        NODE *r = force_string(call(fn, std::move(args)));
        std::string s = text_of(r);
        unref(r);
        return s;
    }

    AWKNUM number(NODE *(*fn)(int), std::vector<NODE *> args)
    {
        NODE *r = call(fn, std::move(args));
        EXPECT_NE(r->flags & NUMBER, 0u);
        AWKNUM d = r->numval;
        unref(r);
        return d;
    }

    static NODE *str(const char *s) { return make_string(s, strlen(s)); }
    static NODE *num(AWKNUM d) { return make_number(d); }

private:
    std::vector<NODE *> stack_ = std::vector<NODE *>(32);
    struct {
        NODE **bottom;
        NODE **ptr;
        NODE **top;
    } saved_{};
};

TEST_F(BuiltinStack, StringBuiltinsPopTheirArguments)
{
    EXPECT_EQ(number(do_index, { str("hello"), str("llo") }), 3);
    EXPECT_EQ(number(do_length, { str("hello") }), 5);
    EXPECT_EQ(text(do_substr, { str("hello"), num(2) }), "ello");
    EXPECT_EQ(text(do_substr, { str("hello"), num(2), num(3) }), "ell");
    EXPECT_EQ(text(do_substr, { str("hello"), num(9), num(3) }), "");
    EXPECT_EQ(text(do_tolower, { str("HeLLo") }), "hello");
    EXPECT_EQ(text(do_toupper, { num(12) }), "12");
    EXPECT_EQ(number(do_isarray, { str("x") }), 0);
}

TEST_F(BuiltinStack, SubstrResultIsAStringEvenWhenEmpty)
{
    NODE *r = call(do_substr, { str("abc"), num(9) });
    EXPECT_EQ(r->flags & (NUMBER | NUMCUR), 0u);
    EXPECT_NE(r, Nnull_string);
    unref(r);
}

TEST_F(BuiltinStack, LengthAndIsarrayOfAnArrayLeaveItAlone)
{
    NODE *array = make_array();
    array->vname = estrdup("arr", 3);
    for (int i = 1; i <= 3; i++) {
        NODE *sub = make_number(i);
        NODE **slot = assoc_lookup(array, sub);
        unref(*slot);
        *slot = make_number(i * 10);
        unref(sub);
    }
    EXPECT_EQ(number(do_length, { array }), 3);
    EXPECT_EQ(number(do_isarray, { array }), 1);
    EXPECT_EQ(assoc_length(array), 3u);
    assoc_clear(array);
    free(array->vname);
    freeblock(array, BLOCK_NODE);
}

TEST_F(BuiltinStack, ArithmeticAndBitBuiltinsPopTheirArguments)
{
    EXPECT_EQ(number(do_int, { num(-3.9) }), -3);
    EXPECT_EQ(number(do_sqrt, { num(16) }), 4);
    EXPECT_EQ(number(do_exp, { num(0) }), 1);
    EXPECT_EQ(number(do_log, { num(1) }), 0);
    EXPECT_EQ(number(do_sin, { num(0) }), 0);
    EXPECT_EQ(number(do_cos, { num(0) }), 1);
    EXPECT_DOUBLE_EQ(number(do_atan2, { num(1), num(0) }), 1.5707963267948966);
    EXPECT_EQ(number(do_and, { num(12), num(10), num(8) }), 8);
    EXPECT_EQ(number(do_or, { num(1), num(2) }), 3);
    EXPECT_EQ(number(do_xor, { num(3), num(5), num(1) }), 7);
    EXPECT_EQ(number(do_compl, { num(0) }), 9007199254740991.0);
    EXPECT_EQ(number(do_lshift, { num(1), num(4) }), 16);
    EXPECT_EQ(number(do_rshift, { num(16), num(4) }), 1);
    EXPECT_EQ(number(do_strtonum, { str("0x10") }), 16);
}

TEST_F(BuiltinStack, RandAndSrand)
{
    const AWKNUM r = number(do_rand, {});
    EXPECT_GE(r, 0);
    EXPECT_LT(r, 1);
    number(do_srand, { num(5) });
    EXPECT_DOUBLE_EQ(number(do_rand, {}), 0.66404515582325174);
    EXPECT_EQ(number(do_srand, { num(4294967301.0) }), 5);
    EXPECT_DOUBLE_EQ(number(do_rand, {}), 0.66404515582325174);
    EXPECT_EQ(number(do_srand, { num(1) }), 4294967301.0);
}

TEST_F(BuiltinStack, MultibyteSubstrAndCaseChanges)
{
    ScopedLocale utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok());
    EXPECT_EQ(number(do_length, { str("\346\227\245\346\234\254\350\252\236") }), 3);
    EXPECT_EQ(text(do_substr, { str("\346\227\245\346\234\254\350\252\236"), num(2), num(1) }),
              "\346\234\254");
    EXPECT_EQ(text(do_substr, { str("a\303\251b"), num(2) }), "\303\251b");
    // Text with no valid character at all is measured and cut as bytes.
    EXPECT_EQ(number(do_length, { str("\377\376\375") }), 3);
    EXPECT_EQ(text(do_substr, { str("\377\376\375"), num(2), num(1) }), "\376");
    EXPECT_EQ(text(do_toupper, { str("\303\251t\303\251") }), "\303\211T\303\211");
    EXPECT_EQ(text(do_tolower, { str("A\377B") }), "ab");
}

// The case changes take bytes in runs of sixteen where they can: every
// length and every position of a byte outside ASCII, which sends the text
// the wide way (a character changed, an invalid byte dropped).
TEST_F(BuiltinStack, CaseChangesOfEveryLengthInUtf8)
{
    ScopedLocale utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok());
    auto mixed = [](size_t len) {
        std::string t;
        for (size_t i = 0; i < len; i++)
            t += static_cast<char>(i % 3 == 0 ? 'A' + i % 26 : i % 3 == 1 ? 'a' + i % 26 : '0' + i % 10);
        return t;
    };
    auto lowered = [](std::string t) {
        for (char &c : t)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        return t;
    };
    auto upped = [](std::string t) {
        for (char &c : t)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        return t;
    };
    for (size_t len = 0; len <= 40; len++) {
        const std::string ascii = mixed(len);
        EXPECT_EQ(text(do_tolower, { str(ascii.c_str()) }), lowered(ascii)) << len;
        EXPECT_EQ(text(do_toupper, { str(ascii.c_str()) }), upped(ascii)) << len;
        for (size_t at = 0; at <= len; at++) {
            const std::string head = ascii.substr(0, at);
            const std::string tail = ascii.substr(at);
            const std::string with_e = head + "\303\211" + tail;      // E acute
            EXPECT_EQ(text(do_tolower, { str(with_e.c_str()) }), lowered(head) + "\303\251" + lowered(tail));
            const std::string with_bad = head + "\377" + tail;
            EXPECT_EQ(text(do_toupper, { str(with_bad.c_str()) }), upped(head) + upped(tail));
        }
    }
}

// In the C locale only A to Z and a to z change; every other byte value,
// those whose low seven bits are a letter included, stays, at any place in
// texts short and long enough for each way through the change.
TEST_F(BuiltinStack, CaseChangesOfEveryByteInTheCLocale)
{
    ScopedLocale c_locale("C");
    ASSERT_TRUE(c_locale.ok());
    auto changed = [](std::string t, bool lower) {
        for (char &ch : t) {
            if (lower && ch >= 'A' && ch <= 'Z')
                ch = static_cast<char>(ch + 32);
            else if (!lower && ch >= 'a' && ch <= 'z')
                ch = static_cast<char>(ch - 32);
        }
        return t;
    };
    for (size_t len = 1; len <= 24; len++) {
        std::string t;
        for (size_t i = 0; i < len; i++)
            t += static_cast<char>(i % 2 == 0 ? 'Q' - i % 7 : 'q' + i % 7);
        for (size_t at = 0; at < len; at += len > 12 ? 5 : 1) {
            for (int b = 1; b < 256; b++) {
                std::string u = t;
                u[at] = static_cast<char>(b);
                NODE *arg = make_string(u.data(), u.size());
                EXPECT_EQ(text(do_tolower, { arg }), changed(u, true)) << len << " " << at << " " << b;
                arg = make_string(u.data(), u.size());
                EXPECT_EQ(text(do_toupper, { arg }), changed(u, false)) << len << " " << at << " " << b;
            }
        }
    }
}

TEST(IsAscii, EveryLengthAndPositionOfAHighByte)
{
    for (size_t len = 0; len <= 80; len++) {
        std::string t(len, 'x');
        EXPECT_TRUE(is_ascii(t.data(), len)) << len;
        for (size_t at = 0; at < len; at++) {
            for (const char high : { '\200', '\377' }) {
                t[at] = high;
                EXPECT_FALSE(is_ascii(t.data(), len)) << len << " " << at;
                // The byte just past the text is not read into the answer.
                EXPECT_TRUE(is_ascii(t.data(), at)) << len << " " << at;
                t[at] = 'x';
            }
        }
    }
}

using testing::ExitedWithCode;

TEST_F(BuiltinStack, BitBuiltinsNeedTwoArguments)
{
    EXPECT_EXIT(call(do_and, { num(1) }), ExitedWithCode(2),
                "fatal: and: called with less than two arguments");
    EXPECT_EXIT(call(do_xor, {}), ExitedWithCode(2),
                "fatal: xor: called with less than two arguments");
}

} // namespace
