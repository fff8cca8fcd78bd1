// Arrays: the empty and string back-ends and the shared operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <pthread.h>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "awk.h"
#include "support.h"

using ::testing::ExitedWithCode;

namespace {

NODE *str(const char *s) { return make_string(s, strlen(s)); }

// The element slot of a string subscript, created when absent.
NODE **slot(NODE *a, const char *key)
{
    NODE *subs = str(key);
    NODE **lhs = assoc_lookup(a, subs);
    unref(subs);
    return lhs;
}

// Makes a[key] a new empty sub-array and returns it.
NODE *sub_array(NODE *a, const char *key)
{
    NODE *sub = make_array();
    sub->vname = estrdup(key, strlen(key));
    sub->parent = a;
    set_elem(a, key, sub);
    return sub;
}

// The array as index text -> value text (or "<array>"), in listing order.
std::vector<std::pair<std::string, std::string>> contents(NODE *a)
{
    std::vector<std::pair<std::string, std::string>> out;
    size_t n = assoc_length(a);
    NODE **list = list_of(a, LIST_INDEX | LIST_VALUE);
    for (size_t i = 0; i < 2 * n; i += 2) {
        out.emplace_back(text_of(list[i]), value_text(list[i + 1]));
        unref(list[i]);
    }
    free(list);
    return out;
}

// Re-reads the back-end's environment settings for one test and puts the
// defaults back afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : name_(name)
    {
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
        (void) str_array_func.op_init(nullptr, nullptr);
    }
    ~ScopedEnv()
    {
        unsetenv(name_);
        (void) str_array_func.op_init(nullptr, nullptr);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *name_;
};

class ArrayTest : public ::testing::Test {
protected:
    void SetUp() override { test_init_symbols(); }
};

// ---------------------------------------------------------------------------
// The hash functions.

TEST(StrHash, CodesAndChainIndices)
{
    struct Case {
        std::string text;
        size_t awk_code;
        uint64_t dulm_code;
    };
    // Worked out independently from the algorithms' definitions.
    const Case cases[] = {
        {"", 0u, 0x01ce68b0938cf7edull},
        {"a", 97u, 0x1108b64bb4d5b91bull},
        {"abc", 807794786u, 0xcb0770ca6b11b003ull},
        {"SYMTAB", 4122705614u, 0x145057dd237e41c4ull},
        {"\xe9t\xe9", 4112562142u, 0x55c007b82f7c6553ull},  // bytes above 127 count as negative
        {"hello world", 430867652u, 0xa5dd06be9ece5dacull},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        size_t code = 1;
        EXPECT_EQ(awk_hash(c.text.data(), c.text.size(), 13, &code), c.awk_code % 13);
        EXPECT_EQ(code, c.awk_code);
        EXPECT_EQ(dulm_hash_string(c.text.data(), c.text.size(), 127, &code), c.dulm_code % 127);
        EXPECT_EQ(code, c.dulm_code);
        // Without a code address only the index comes back.
        EXPECT_EQ(awk_hash(c.text.data(), c.text.size(), 1021, nullptr), c.awk_code % 1021);
    }
}

TEST_F(ArrayTest, AwkHashEnvironmentSelectsTheHashButNoLookupResult)
{
    {
        ScopedEnv env("AWK_HASH", "dulm");
        EXPECT_EQ(hash, dulm_hash_string);
        TestArray a;
        for (int i = 0; i < 50; i++)
            set_elem(a, std::to_string(i).c_str(), make_number(i));
        for (int i = 0; i < 50; i++)
            EXPECT_EQ(force_number(get_elem(a, std::to_string(i).c_str()))->numval, i);
    }
    for (const char *other : {"DULM", "dulm ", ""}) {
        ScopedEnv env("AWK_HASH", other);
        EXPECT_EQ(hash, awk_hash) << other;
    }
}

// ---------------------------------------------------------------------------
// The string back-end.

TEST_F(ArrayTest, StoreFindRemoveAndShrinkToEmpty)
{
    TestArray a;
    EXPECT_EQ(a.get()->array_func, &null_array_func);
    EXPECT_EQ(get_elem(a, "x"), nullptr);

    // The first element creates 13 chain heads; a new element holds the
    // shared empty string.
    NODE **lhs = slot(a, "x");
    EXPECT_EQ(a.get()->array_func, &str_array_func);
    EXPECT_EQ(a.get()->array_size, 13u);
    EXPECT_EQ(*lhs, Nnull_string);
    set_elem(a, "x", make_number(1));
    set_elem(a, "y", make_number(2));
    EXPECT_EQ(slot(a, "x"), lhs);
    EXPECT_EQ(assoc_length(a), 2u);

    NODE *absent = str("nope");
    EXPECT_FALSE(assoc_remove(a, absent));
    unref(absent);

    for (const char *key : {"x", "y"}) {
        NODE *subs = str(key);
        unref(in_array(a, subs));  // the caller releases the value before removing
        EXPECT_TRUE(assoc_remove(a, subs)) << key;
        EXPECT_EQ(in_array(a, subs), nullptr) << key;
        unref(subs);
    }
    // Empty again: back to the empty back-end, which the next first
    // subscript leaves again.
    EXPECT_EQ(a.get()->array_func, &null_array_func);
    EXPECT_EQ(a.get()->chains, nullptr);
    EXPECT_EQ(assoc_length(a), 0u);
    set_elem(a, "z", make_number(3));
    EXPECT_EQ(a.get()->array_func, &str_array_func);
}

TEST_F(ArrayTest, ChainTableGrowsWhenChainsExceedTheLimit)
{
    struct Case {
        const char *env;
        size_t grows_at;  // the element whose insertion moves 13 -> 127 heads
    };
    const Case cases[] = {
        {nullptr, 39}, {"1", 26}, {"0", 39}, {"-3", 39}, {"abc", 39},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.env != nullptr ? c.env : "(unset)");
        ScopedEnv env("STR_CHAIN_MAX", c.env);
        TestArray a;
        for (size_t i = 1; i < c.grows_at; i++)
            (void) slot(a, ("k" + std::to_string(i)).c_str());
        EXPECT_EQ(a.get()->array_size, 13u);
        (void) slot(a, "last");
        EXPECT_EQ(a.get()->array_size, 127u);
        EXPECT_EQ(assoc_length(a), c.grows_at);
        // Every element is still found after the cells moved.
        for (size_t i = 1; i < c.grows_at; i++)
            EXPECT_NE(get_elem(a, ("k" + std::to_string(i)).c_str()), nullptr) << i;
    }
}

TEST_F(ArrayTest, SubscriptTextIsTheKey)
{
    TestArray a;
    // The string back-end from the start: a first subscript 1 would choose
    // an integer back-end (intarray_test.cpp runs these keys there).
    a.get()->array_func = &str_array_func;
    NODE *one_str = str("1");
    NODE *one_num = make_number(1);
    NODE *zero_one = str("01");
    NODE *empty = str("");
    NODE *zero = str("0");

    NODE **s_one = assoc_lookup(a, one_str);
    EXPECT_EQ(assoc_lookup(a, one_num), s_one);      // 1 and "1" are one element
    EXPECT_NE(assoc_lookup(a, zero_one), s_one);     // "01" is another
    NODE **s_empty = assoc_lookup(a, empty);
    EXPECT_EQ(assoc_lookup(a, Nnull_string), s_empty);  // the empty string
    EXPECT_NE(assoc_lookup(a, zero), s_empty);          // "0" is not the empty key
    EXPECT_EQ(assoc_length(a), 4u);

    // An exact text is shared with the subscript instead of copied.
    EXPECT_EQ(one_str->refcnt, 2);
    for (NODE *n : {one_str, one_num, zero_one, empty, zero})
        unref(n);
}

TEST_F(ArrayTest, NonIntegralSubscriptKeepsItsConvfmtText)
{
    TestArray a;
    NODE *tenth = make_number(0.1);
    NODE **first = assoc_lookup(a, tenth);
    EXPECT_EQ(tenth->refcnt, 1);  // a CONVFMT-made text is copied, not shared

    // Another CONVFMT afterwards does not change the stored key.
    char fmt2_text[] = "%.2f";
    NODE fmt2{};
    fmt2.type = Node_val;
    fmt2.stptr = fmt2_text;
    fmt2.stlen = 4;
    fmt2.flags = STRING | STRCUR;
    NODE *table[] = {fmt_list[0], &fmt2};
    NODE **saved_list = fmt_list;
    const char *saved_fmt = CONVFMT;
    int saved_idx = CONVFMTidx;
    fmt_list = table;
    CONVFMT = fmt2_text;
    CONVFMTidx = 1;

    NODE *again = make_number(0.1);
    EXPECT_NE(assoc_lookup(a, again), first);  // now "0.10"
    NODE *old_text = str("0.1");
    EXPECT_EQ(in_array(a, old_text), *first);

    std::vector<std::string> keys;
    size_t n = assoc_length(a);
    NODE **list = list_of(a, LIST_INDEX);
    for (size_t i = 0; i < n; i++) {
        keys.push_back(text_of(force_string(list[i])));
        unref(list[i]);
    }
    free(list);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"0.1", "0.10"}));

    fmt_list = saved_list;
    CONVFMT = saved_fmt;
    CONVFMTidx = saved_idx;
    for (NODE *x : {tenth, again, old_text})
        unref(x);
}

// A number's exact text shared as a key (integer text, or "%.0f" of a huge
// or infinite number) stays put when the number is printed with another
// output format: the array keeps reading the text it stored.
TEST_F(ArrayTest, SharedSubscriptTextSurvivesAnotherOutputFormat)
{
    char ofmt_text[] = "%.2g";
    NODE ofmt{};
    ofmt.type = Node_val;
    ofmt.stptr = ofmt_text;
    ofmt.stlen = 4;
    ofmt.flags = STRING | STRCUR;
    NODE *table[] = {fmt_list[0], &ofmt};
    NODE **saved_list = fmt_list;
    fmt_list = table;

    const double values[] = {18446744073709551616.0, 1e30, HUGE_VAL, -HUGE_VAL, 5};
    for (double v : values) {
        SCOPED_TRACE(v);
        TestArray a;
        a.get()->array_func = &str_array_func;
        NODE *x = make_number(v);
        NODE **lhs = assoc_lookup(a, x);
        const char *text = x->stptr;
        const std::string expected = text_of(x);

        (void) format_val(ofmt_text, 1, x);  // what print does with OFMT
        EXPECT_EQ(x->stptr, text);
        EXPECT_EQ(text_of(x), expected);

        NODE *same_text = str(expected.c_str());
        EXPECT_NE(in_array(a, x), nullptr);
        EXPECT_EQ(assoc_lookup(a, same_text), lhs);
        unref(*lhs);
        EXPECT_TRUE(assoc_remove(a, x));
        EXPECT_EQ(assoc_length(a), 0u);
        unref(same_text);
        unref(x);
    }
    fmt_list = saved_list;
}

TEST_F(ArrayTest, ListKinds)
{
    TestArray a;
    set_elem(a, "a", str("1"));
    set_elem(a, "b", str("2"));
    set_elem(a, "c", make_number(3));

    std::map<std::string, std::string> pairs;
    for (const auto &[k, v] : contents(a))
        pairs[k] = v;
    EXPECT_EQ(pairs, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}, {"c", "3"}}));

    // Index alone with LIST_FIRST: one element.
    NODE **first = list_of(a, LIST_INDEX | LIST_FIRST);
    EXPECT_TRUE(get_elem(a, text_of(first[0]).c_str()) != nullptr);
    unref(first[0]);
    free(first);

    // Values as numbers: the string values get their numbers made.
    NODE **values = list_of(a, LIST_INDEX | LIST_VALUE | LIST_VALUE_NUM);
    for (size_t i = 0; i < 6; i += 2) {
        EXPECT_NE(values[i + 1]->flags & NUMCUR, 0u);
        unref(values[i]);
    }
    free(values);

    // Values alone fill the vector with values only.
    NODE **only = list_of(a, LIST_VALUE | LIST_VALUE_STR);
    std::vector<std::string> texts;
    for (size_t i = 0; i < 3; i++)
        texts.push_back(text_of(only[i]));
    free(only);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"1", "2", "3"}));

    // The order bits are never claimed.
    NODE kind{};
    kind.flags = LIST_INDEX | LIST_ASC;
    NODE **asc = a.get()->array_func->op_list(a, &kind);
    EXPECT_EQ(kind.flags, LIST_INDEX | LIST_ASC);
    for (size_t i = 0; i < 3; i++)
        unref(asc[i]);
    free(asc);

    TestArray empty("empty");
    EXPECT_EQ(list_of(empty, LIST_INDEX), nullptr);
}

TEST_F(ArrayTest, CopyIsDeepAndKeepsTheOrder)
{
    TestArray src("src");
    for (int i = 0; i < 30; i++)
        set_elem(src, ("k" + std::to_string(i)).c_str(), make_number(i));
    NODE *sub = sub_array(src, "sub");
    NODE *leaf = str("leaf");
    set_elem(sub, "y", leaf);

    TestArray dest("dest");
    set_elem(dest, "stale", make_number(0));
    EXPECT_EQ(assoc_copy(src, dest), dest.get());

    EXPECT_EQ(contents(dest), contents(src));
    EXPECT_EQ(dest.get()->array_size, src.get()->array_size);
    NODE *copy = get_elem(dest, "sub");
    ASSERT_EQ(copy->type, Node_var_array);
    EXPECT_NE(copy, sub);
    EXPECT_EQ(copy->parent, dest.get());
    EXPECT_STREQ(copy->vname, "sub");
    EXPECT_NE(copy->vname, sub->vname);
    EXPECT_EQ(get_elem(copy, "y"), leaf);  // scalar values are shared
    EXPECT_EQ(leaf->refcnt, 2);

    // Changing the copy leaves the source alone.
    set_elem(copy, "z", make_number(1));
    EXPECT_EQ(get_elem(sub, "z"), nullptr);
    EXPECT_EQ(get_elem(dest, "stale"), nullptr);
}

// ---------------------------------------------------------------------------
// Nested arrays: every back-end and place that can hold a sub-array, level
// after level (the end-to-end cases go deeper than any call stack).

// Cells on a free list of the cell allocator.
size_t free_cells(int kind)
{
    size_t n = 0;
    for (NODE *cell = nextfree[kind].freep; cell != nullptr; cell = free_link(cell))
        n++;
    return n;
}

// How each level of a deep array holds the next: which back-end the level
// has and where in it the sub-array lies.
struct Holding {
    const char *first;  // the first subscript, which picks the back-end
    const char *key;    // the sub-array's subscript
};
constexpr Holding holdings[] = {
    {"s", "t"},    // string keys
    {"-3", "-4"},  // integer keys in chains
    {"-3", "x"},   // the integer back-end's auxiliary array
    {"1", "2"},    // a leaf of the non-negative-integer back-end
    {"1", "y"},    // its auxiliary array
};
constexpr size_t deep_levels = 5000;

// Runs `work` on a thread whose stack is far too small for one call per
// level.
void on_small_stack(const std::function<void()> &work)
{
    constexpr size_t stack_bytes = 256 * 1024;
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, stack_bytes), 0);
    pthread_t thread;
    auto run = [](void *arg) -> void * {
        (*static_cast<const std::function<void()> *>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()> *>(&work)), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
}

const Holding &holding(size_t level) { return holdings[level % std::size(holdings)]; }

// Each level: one scalar under its first subscript and the next level.
void build_deep(NODE *top)
{
    NODE *a = top;
    for (size_t level = 0; level < deep_levels; level++) {
        set_elem(a, holding(level).first, make_number(static_cast<AWKNUM>(level)));
        a = sub_array(a, holding(level).key);
    }
}

TEST_F(ArrayTest, NestedArraysOfEveryBackEndAreCopiedAndClearedWhole)
{
    // The same work twice: when the first round gave back every cell it
    // took, the second finds the free lists just as the first left them.
    std::array<size_t, 2> nodes{};
    std::array<size_t, 2> buckets{};
    for (size_t round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        {
            TestArray src("src");
            TestArray dest("dest");
            build_deep(src);
            on_small_stack([&] { EXPECT_EQ(assoc_copy(src, dest), dest.get()); });

            NODE *from = src;
            NODE *to = dest;
            size_t level = 0;
            for (; level < deep_levels; level++) {
                const Holding &h = holding(level);
                ASSERT_EQ(to->array_func, from->array_func) << level;
                ASSERT_EQ(assoc_length(to), 2u) << level;
                NODE *value = get_elem(to, h.first);
                ASSERT_NE(value, nullptr) << level;
                ASSERT_EQ(value, get_elem(from, h.first));  // scalars are shared
                NODE *next = get_elem(to, h.key);
                ASSERT_NE(next, nullptr) << level;
                ASSERT_EQ(next->type, Node_var_array);
                ASSERT_NE(next, get_elem(from, h.key));
                // In an auxiliary array or not, a sub-array names the level
                // that holds it.
                ASSERT_EQ(next->parent, to) << level;
                ASSERT_STREQ(next->vname, h.key);
                from = get_elem(from, h.key);
                to = next;
            }
            EXPECT_TRUE(assoc_empty(to));

            on_small_stack([&] {
                // Deleting one element of the source takes every level below
                // it and leaves the rest.
                NODE *subs = str(holding(0).key);
                release_element(get_elem(src, holding(0).key));
                EXPECT_TRUE(assoc_remove(src, subs));
                unref(subs);
                EXPECT_EQ(assoc_length(src), 1u);
                assoc_clear(dest);
            });
        }
        nodes[round] = free_cells(BLOCK_NODE);
        buckets[round] = free_cells(BLOCK_BUCKET);
    }
    EXPECT_EQ(nodes[1], nodes[0]);
    EXPECT_EQ(buckets[1], buckets[0]);
}

// ---------------------------------------------------------------------------
// The registry and the choice of back-end.

NODE **accept_a(NODE *, NODE *subs)
{
    static NODE *yes;
    return force_string(subs)->stptr[0] == 'a' ? &yes : nullptr;
}
NODE **accept_ab(NODE *, NODE *subs)
{
    static NODE *yes;
    char c = force_string(subs)->stptr[0];
    return c == 'a' || c == 'b' ? &yes : nullptr;
}
NODE **fake_lookup(NODE *, NODE *)
{
    static NODE *slot_value;
    return &slot_value;
}
// Back-ends that only show which one was chosen.
const ARRAY_FUNCS fake_a = {nullptr, accept_a, null_length, fake_lookup, null_afunc, null_afunc,
                            null_afunc, null_afunc, null_afunc, null_afunc, nullptr};
const ARRAY_FUNCS fake_ab = {nullptr, accept_ab, null_length, fake_lookup, null_afunc,
                             null_afunc, null_afunc, null_afunc, null_afunc, null_afunc, nullptr};
const ARRAY_FUNCS fake_untyped = {nullptr, nullptr, null_length, fake_lookup, null_afunc,
                                  null_afunc, null_afunc, null_afunc, null_afunc, null_afunc,
                                  nullptr};

// Fills the process-wide registry, so it runs in a child; true when every
// registration and choice went as expected.
bool registry_behaves()
{
    bool ok = !register_array_func(nullptr) && !register_array_func(&fake_untyped)
        && register_array_func(&fake_a) && register_array_func(&fake_ab);

    // The latest registered asks first; the string back-end takes what
    // nobody accepts.
    const char *keys[] = {"apple", "banana", "cherry"};
    const ARRAY_FUNCS *want[] = {&fake_ab, &fake_ab, &str_array_func};
    for (int i = 0; i < 3; i++) {
        NODE *arr = make_array();
        NODE *subs = str(keys[i]);
        (void) assoc_lookup(arr, subs);
        ok = ok && arr->array_func == want[i];
    }
    // Up to ten back-ends; the eleventh is refused.  Start-up registered
    // three (string, integer, non-negative integer), the test two more.
    for (int i = 5; i < 10; i++)
        ok = ok && register_array_func(&fake_a);
    return ok && !register_array_func(&fake_a);
}

TEST_F(ArrayTest, RegistryRefusalsAndBackEndChoice)
{
    EXPECT_EXIT(exit(registry_behaves() ? 0 : 1), ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// Names, variables turned into arrays, SUBSEP joining.

TEST_F(ArrayTest, ArrayNamesForMessages)
{
    TestArray arr("arr");
    NODE *x = sub_array(arr, "x");
    NODE *y = sub_array(x, "y");
    EXPECT_STREQ(array_vname(arr), "arr");
    EXPECT_STREQ(array_vname(y), "arr[\"x\"][\"y\"]");
    EXPECT_STREQ(make_aname(x), "arr[\"x\"]");

    char qname[] = "q", pname[] = "p";
    NODE q{}, p{};
    q.type = Node_array_ref;
    q.ref_target = q.ref_prev = arr;
    q.vname = qname;
    p.type = Node_array_ref;
    p.ref_target = arr;
    p.ref_prev = &q;
    p.vname = pname;
    EXPECT_STREQ(array_vname(&p), "p (from q, from arr)");
    EXPECT_STREQ(array_vname(&q), "q (from arr)");

    // A reference to an untyped variable is named plainly.
    char uname[] = "u";
    NODE untyped{};
    untyped.type = Node_var_new;
    untyped.vname = uname;
    p.ref_target = p.ref_prev = &untyped;
    EXPECT_STREQ(array_vname(&p), "p");
}

class FrameTest : public ArrayTest {
protected:
    ScopedStack stack;
    NODE outer{};   // the outermost frame: no function
    NODE func{};
    NODE frame{};
    std::array<NODE, 2> locals{};
    std::array<NODE *, 2> local_ptrs{};
    char name0[2] = "p", name1[2] = "s";

    void SetUp() override
    {
        ArrayTest::SetUp();
        outer.type = Node_frame;
        func.type = Node_func;
        func.param_cnt = 2;
        stack.push(&outer);
        frame.type = Node_frame;
        frame.frame_func = &func;
        frame.stack_depth = 0;
        frame.stack = local_ptrs.data();
        for (size_t i = 0; i < locals.size(); i++) {
            local_ptrs[i] = &locals[i];
            locals[i].type = Node_var_new;
        }
        locals[0].vname = name0;
        locals[1].vname = name1;
        frame_ptr = &frame;
    }
};

TEST_F(FrameTest, ForceArray)
{
    char gname[] = "g";
    NODE global{};
    global.type = Node_var_new;
    global.vname = gname;
    NODE param{};
    param.type = Node_param_list;
    param.param_index = 0;

    // A parameter bound to an untyped global turns the global into an array.
    locals[0].type = Node_array_ref;
    locals[0].ref_target = locals[0].ref_prev = &global;
    EXPECT_EQ(force_array(&param, true), &global);
    EXPECT_EQ(global.type, Node_var_array);
    EXPECT_EQ(global.array_func, &null_array_func);
    EXPECT_STREQ(global.vname, "g");
    EXPECT_EQ(force_array(&global, true), &global);

    // An untyped local becomes a local array.
    param.param_index = 1;
    EXPECT_EQ(force_array(&param, true), &locals[1]);
    EXPECT_EQ(locals[1].type, Node_var_array);

    // A scalar comes back unchanged when errors are off.
    char vname[] = "v";
    NODE var{};
    var.type = Node_var;
    var.vname = vname;
    var.var_value = Nnull_string;
    EXPECT_EQ(force_array(&var, false), &var);
    EXPECT_EQ(var.type, Node_var);
}

TEST_F(FrameTest, ForceArrayOnScalarsIsFatal)
{
    char vname[] = "v";
    NODE var{};
    var.type = Node_var;
    var.vname = vname;
    NODE param{};
    param.type = Node_param_list;
    locals[0].type = Node_var;
    locals[0].var_value = Nnull_string;

    EXPECT_EXIT(force_array(&var, true), ExitedWithCode(2),
                "fatal: attempt to use scalar `v' as an array");
    EXPECT_EXIT(force_array(&param, true), ExitedWithCode(2),
                "fatal: attempt to use scalar parameter `p' as an array");
    EXPECT_EXIT(force_array(Nnull_string, true), ExitedWithCode(2),
                "fatal: attempt to use a scalar value as array");
    TestArray arr;
    stack.push(arr);
    EXPECT_EXIT(POP_SCALAR(), ExitedWithCode(2),
                "fatal: attempt to use array `arr' in a scalar context");
}

TEST_F(ArrayTest, ConcatExpJoinsWithSubsep)
{
    ScopedStack stack;
    char sep_text[] = "sep";
    NODE subsep_var{};
    subsep_var.type = Node_var;
    subsep_var.vname = sep_text;
    subsep_var.var_value = str("::");
    NODE *saved_node = SUBSEP_node;
    char *saved_sep = SUBSEP;
    size_t saved_len = SUBSEPlen;
    SUBSEP_node = &subsep_var;
    set_SUBSEP();
    EXPECT_EQ(std::string(SUBSEP, SUBSEPlen), "::");

    stack.push(make_number(1));
    stack.push(make_number(2));
    NODE *joined = concat_exp(2, true);
    EXPECT_EQ(text_of(joined), "1::2");
    EXPECT_EQ(stack.depth(), 0);
    unref(joined);

    stack.push(str("a"));
    stack.push(str(""));
    stack.push(str("c"));
    NODE *plain = concat_exp(3, false);
    EXPECT_EQ(text_of(plain), "ac");
    unref(plain);

    // One value comes back itself, made a string.
    NODE *n = make_number(7);
    stack.push(n);
    NODE *single = concat_exp(1, true);
    EXPECT_EQ(single, n);
    EXPECT_EQ(text_of(single), "7");
    unref(single);

    TestArray arr("arr");
    stack.push(str("x"));
    stack.push(arr);
    EXPECT_EXIT(concat_exp(2, true), ExitedWithCode(2),
                "fatal: attempt to use array `arr' in a scalar context");
    (void) POP();
    unref(POP());

    SUBSEP_node = saved_node;
    SUBSEP = saved_sep;
    SUBSEPlen = saved_len;
    unref(subsep_var.var_value);
}

TEST_F(ArrayTest, ConcatTextJoinsTheTopValueWithText)
{
    ScopedStack stack;
    stack.push(str("out"));
    concat_text("7", 1);
    EXPECT_EQ(stack.depth(), 1);
    NODE *first = POP();
    EXPECT_EQ(text_of(first), "out7");

    // A result still held keeps its text while the next ones are made: a
    // number without a text of its own, a value too long for the short way.
    stack.push(make_number(12));
    concat_text("345", 3);
    NODE *second = POP();
    const std::string longer(40, 'x');
    stack.push(str(longer.c_str()));
    concat_text("-9", 2);
    NODE *third = POP();
    EXPECT_EQ(text_of(first), "out7");
    EXPECT_EQ(text_of(second), "12345");
    EXPECT_EQ(text_of(third), longer + "-9");
    EXPECT_EQ(stack.depth(), 0);
    unref(first);
    unref(second);
    unref(third);

    TestArray arr("arr");
    stack.push(arr);
    EXPECT_EXIT(concat_text("1", 1), ExitedWithCode(2), "fatal: attempt to use array `arr' in a scalar context");
    (void) POP();
}

// ---------------------------------------------------------------------------
// delete.

class DeleteTest : public ArrayTest {
protected:
    ScopedStack stack;
    std::vector<NODE *> held;

    // Pushes subscripts as the interpreter would, keeping one extra
    // reference to each so the test can count releases.
    void push_subs(std::initializer_list<const char *> keys)
    {
        for (const char *k : keys) {
            NODE *s = str(k);
            held.push_back(dupnode(s));
            stack.push(s);
        }
    }
    // Each subscript was released exactly once; the caller lowers the stack.
    void expect_released()
    {
        for (NODE *s : held) {
            EXPECT_EQ(s->refcnt, 1) << text_of(s);
            unref(s);
        }
        stack_ptr -= held.size();
        held.clear();
    }
};

TEST_F(DeleteTest, DeletesElementsAndWholeArrays)
{
    TestArray arr("arr");
    set_elem(arr, "k", make_number(1));
    set_elem(arr, "other", make_number(2));
    NODE *inner = sub_array(sub_array(arr, "x"), "y");
    set_elem(inner, "z", make_number(3));

    push_subs({"k"});
    do_delete(arr, 1);
    expect_released();
    EXPECT_EQ(get_elem(arr, "k"), nullptr);

    push_subs({"x", "y"});  // the sub-array two levels down, with its elements
    do_delete(arr, 2);
    expect_released();
    NODE *x = get_elem(arr, "x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(assoc_length(x), 0u);

    push_subs({"x", "absent"});  // nothing there: nothing removed
    do_delete(arr, 2);
    expect_released();
    EXPECT_EQ(assoc_length(arr), 2u);

    do_delete(arr, 0);
    EXPECT_EQ(assoc_length(arr), 0u);
    EXPECT_EQ(arr.get()->array_func, &null_array_func);
}

TEST_F(DeleteTest, AbsentIndexLints)
{
    TestArray arr("arr");
    NODE *sub = sub_array(arr, "s");
    set_elem(sub, "t", make_number(1));
    ScopedFlags lint(DO_LINT_ALL);
    push_subs({"s", "zz"});
    std::string err = stderr_of([&] { do_delete(arr, 2); });
    EXPECT_NE(err.find("warning: delete: index `zz' not in array `arr[\"s\"]'"), std::string::npos)
        << err;
    expect_released();
    EXPECT_EQ(assoc_length(sub), 1u);
}

TEST_F(DeleteTest, ScalarUsedAsArrayIsFatal)
{
    TestArray arr("arr");
    set_elem(arr, "k", make_number(1));
    push_subs({"k", "j"});
    EXPECT_EXIT(do_delete(arr, 2), ExitedWithCode(2),
                "fatal: attempt to use scalar `arr\\[\"k\"\\]' as an array");
    EXPECT_EXIT(
        {
            // The message is made from the subscript's own text even when
            // the stack held the only reference.
            unref(held[0]);
            do_delete(arr, 2);
        },
        ExitedWithCode(2), "fatal: attempt to use scalar `arr\\[\"k\"\\]' as an array");
    for (NODE *s : held)
        unref(s);
    held.clear();
    unref(POP());
    unref(POP());
}

TEST_F(DeleteTest, ArraySubscriptIsFatal)
{
    TestArray arr("arr");
    TestArray other("other");
    set_elem(arr, "k", make_number(1));
    stack.push(other);
    EXPECT_EXIT(do_delete(arr, 1), ExitedWithCode(2),
                "fatal: attempt to use array `other' in a scalar context");
    (void) POP();
}

TEST_F(DeleteTest, DeleteLoopTakesOneIndexAndClears)
{
    TestArray arr("arr");
    for (const char *k : {"a", "b", "c"})
        set_elem(arr, k, make_number(1));
    NODE *var = dupnode(Nnull_string);
    do_delete_loop(arr, &var);
    EXPECT_EQ(assoc_length(arr), 0u);
    std::string k = text_of(var);
    EXPECT_TRUE(k == "a" || k == "b" || k == "c") << k;
    unref(var);

    NODE *unchanged = make_number(5);
    do_delete_loop(arr, &unchanged);  // empty: the variable keeps its value
    EXPECT_EQ(force_number(unchanged)->numval, 5);
    unref(unchanged);
}

// Two active calls: f(c, d) was called as f(a, a[0]) and called g(e) as g(c).
class NestedCallsTest : public DeleteTest {
protected:
    NODE outer{}, f{}, g{}, f_frame{}, g_frame{};
    std::array<NODE, 2> f_locals{};
    std::array<NODE *, 2> f_ptrs{};
    NODE g_local{};
    NODE *g_ptr = &g_local;
    char c_name[2] = "c", d_name[2] = "d", e_name[2] = "e";

    void bind(NODE *local, char *name, NODE *target, NODE *prev)
    {
        local->type = Node_array_ref;
        local->vname = name;
        local->ref_target = target;
        local->ref_prev = prev;
    }

    void enter(NODE *a, NODE *a0)
    {
        outer.type = Node_frame;
        stack.push(&outer);
        f.type = g.type = Node_func;
        f.param_cnt = 2;
        g.param_cnt = 1;
        f_frame.type = g_frame.type = Node_frame;
        f_frame.frame_func = &f;
        f_frame.stack_depth = 0;
        f_ptrs = {&f_locals[0], &f_locals[1]};
        f_frame.stack = f_ptrs.data();
        bind(&f_locals[0], c_name, a, a);
        bind(&f_locals[1], d_name, a0, a0);
        stack.push(&f_frame);
        g_frame.frame_func = &g;
        g_frame.stack_depth = 1;
        g_frame.stack = &g_ptr;
        bind(&g_local, e_name, a, &f_locals[0]);
        frame_ptr = &g_frame;
        // f's call binds d to a sub-array; g's may, as some tests bind it.
        mark_subarray_params(&f_frame);
        mark_subarray_params(&g_frame);
    }

    ~NestedCallsTest() override
    {
        unmark_subarray_params(&g_frame);
        unmark_subarray_params(&f_frame);
    }
};

TEST_F(NestedCallsTest, DeletingTheWholeArrayDetachesTheOuterSubArrayReference)
{
    TestArray a("a");
    NODE *a0 = sub_array(a, "0");
    set_elem(a0, "0", make_number(1));
    enter(a, a0);

    do_delete(a, 0);  // `delete e` inside g

    // d referred to a[0], which is gone: it is an empty local array now.
    EXPECT_EQ(f_locals[1].type, Node_var_array);
    EXPECT_EQ(f_locals[1].array_func, &null_array_func);
    EXPECT_EQ(f_locals[1].parent, nullptr);
    EXPECT_STREQ(f_locals[1].vname, "d");
    // References to the top-level array itself keep referring to it.
    EXPECT_EQ(f_locals[0].type, Node_array_ref);
    EXPECT_EQ(g_local.type, Node_array_ref);
    EXPECT_EQ(g_local.ref_target, a.get());
}

TEST_F(NestedCallsTest, DeletingTheSubArrayElementDetachesItsReference)
{
    TestArray a("a");
    NODE *a0 = sub_array(a, "0");
    set_elem(a0, "0", make_number(1));
    enter(a, a0);
    // f(c, d) called as f(a, a[0]) also passes d on: g(e) bound to a[0].
    bind(&g_local, e_name, a0, &f_locals[1]);

    push_subs({"0"});
    do_delete(a, 1);  // `delete c[0]`
    expect_released();

    EXPECT_EQ(f_locals[1].type, Node_var_array);
    EXPECT_EQ(g_local.type, Node_var_array);
    EXPECT_EQ(f_locals[0].type, Node_array_ref);
    EXPECT_EQ(get_elem(a, "0"), nullptr);

    // Clearing a sub-array in place (delete d, nsubs 0) keeps its referrers.
    NODE *a1 = sub_array(a, "1");
    bind(&f_locals[1], d_name, a1, a1);
    do_delete(a1, 0);
    EXPECT_EQ(f_locals[1].type, Node_array_ref);
}

} // namespace
