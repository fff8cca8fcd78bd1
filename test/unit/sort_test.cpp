// Sorted listing, asort and asorti: the predefined orders on every back-end,
// string comparison, the order-name checks, the built-ins' arguments, and
// the sort itself against the C library's qsort.  User comparison functions
// run programs, so test/e2e/sort.cases has them.
#include <dlfcn.h>
#include <gnu/lib-names.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "array_internal.h"
#include "awk.h"
#include "support.h"

using ::testing::ExitedWithCode;

namespace {

NODE *str(const char *s) { return make_string(s, strlen(s)); }

// A for-in listing in `order`, as index texts.
std::vector<std::string> for_in(NODE *a, const char *order)
{
    size_t n = assoc_length(a);
    return take_index_texts(assoc_list(a, order, SORT_FOR_IN), n);
}

// The asort-context listing: index/value pairs.
std::vector<std::pair<std::string, std::string>> pairs(NODE *a, const char *order)
{
    std::vector<std::pair<std::string, std::string>> out;
    size_t n = assoc_length(a);
    NODE **list = assoc_list(a, order, SORT_ASORT);
    for (size_t i = 0; i < 2 * n; i += 2) {
        out.emplace_back(text_of(force_string(list[i])), value_text(list[i + 1]));
        unref(list[i]);
    }
    free(list);
    return out;
}

std::map<std::string, std::string> contents(NODE *a)
{
    std::map<std::string, std::string> out;
    for (const auto &[k, v] : pairs(a, "@unsorted"))
        out[k] = v;
    return out;
}

class ScopedIgnorecase : public ScopedValue<int> {
public:
    explicit ScopedIgnorecase(int value) : ScopedValue(IGNORECASE, value) {}
};

class SortTest : public ::testing::Test {
protected:
    void SetUp() override { test_init_symbols(); }
};

// ---------------------------------------------------------------------------
// cmp_strings.

TEST_F(SortTest, CmpStrings)
{
    struct Case {
        const char *a;
        const char *b;
        int sign;
        int ignorecase_sign;
    };
    const Case cases[] = {
        {"", "", 0, 0},
        {"", "a", -1, -1},
        {"a", "", 1, 1},
        {"abc", "abd", -1, -1},
        {"ab", "abc", -1, -1},
        {"abc", "abc", 0, 0},
        {"Abc", "abc", -1, -1},   // equal when folded: the bytes decide, capitals first
        {"abc", "ABD", 1, -1},
        {"b", "A", 1, 1},
        {"Z", "a", -1, 1},
        {"\xe9", "a", 1, -1},     // folded bytes are signed: 0xe9 before ASCII
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        NODE *a = str(c.a);
        NODE *b = str(c.b);
        int plain = cmp_strings(a, b);
        EXPECT_EQ((plain > 0) - (plain < 0), c.sign);
        {
            ScopedIgnorecase ic(1);
            int folded = cmp_strings(a, b);
            EXPECT_EQ((folded > 0) - (folded < 0), c.ignorecase_sign);
        }
        unref(a);
        unref(b);
    }
    // In a multibyte locale the folding is by characters; the bytes still
    // break ties.
    {
        ScopedLocale utf8("C.UTF-8");
        if (utf8.ok() && vorn_mb_cur_max > 1) {
            ScopedIgnorecase ic(1);
            NODE *a = str("Abc");
            NODE *b = str("abc");
            NODE *c = str("ABD");
            EXPECT_LT(cmp_strings(a, b), 0);
            EXPECT_LT(cmp_strings(b, c), 0);
            EXPECT_EQ(cmp_strings(b, b), 0);
            for (NODE *n : {a, b, c})
                unref(n);
        }
    }
    // Embedded NUL bytes count as bytes.
    NODE *x = make_string("a\0b", 3);
    NODE *y = make_string("a\0c", 3);
    EXPECT_LT(cmp_strings(x, y), 0);
    unref(x);
    unref(y);
}

// ---------------------------------------------------------------------------
// The predefined orders, on each back-end.

// Fills an array whose first subscript chooses the back-end.
void fill_indices(NODE *a, const char *first)
{
    set_elem(a, first, make_number(1));
    for (const char *k : {"10", "9", "1", "b", "A", "-3"})
        set_elem(a, k, make_number(1));
}

TEST_F(SortTest, IndexOrdersOnEveryBackEnd)
{
    for (const char *first : {"b", "-3", "1"}) {
        SCOPED_TRACE(first);
        TestArray a;
        fill_indices(a, first);
        EXPECT_EQ(for_in(a, "@ind_str_asc"), (std::vector<std::string>{"-3", "1", "10", "9", "A", "b"}));
        EXPECT_EQ(for_in(a, "@ind_str_desc"), (std::vector<std::string>{"b", "A", "9", "10", "1", "-3"}));
        // Numbers first; texts that are no numbers count as 0, ties by text.
        EXPECT_EQ(for_in(a, "@ind_num_asc"), (std::vector<std::string>{"-3", "A", "b", "1", "9", "10"}));
        EXPECT_EQ(for_in(a, "@ind_num_desc"), (std::vector<std::string>{"10", "9", "1", "b", "A", "-3"}));
        std::vector<std::string> unsorted = for_in(a, "@unsorted");
        std::sort(unsorted.begin(), unsorted.end());
        EXPECT_EQ(unsorted, (std::vector<std::string>{"-3", "1", "10", "9", "A", "b"}));
        // asort context: pairs, index first.
        EXPECT_EQ(pairs(a, "@ind_str_asc").front(), std::make_pair(std::string("-3"), std::string("1")));
    }
}

TEST_F(SortTest, NumericIndexOrdersOfPlacedKeysAndTies)
{
    TestArray a;
    for (const char *k : {"3", "1", "2", "1000000", "0"})
        set_elem(a, k, make_number(1));
    EXPECT_EQ(for_in(a, "@ind_num_desc"), (std::vector<std::string>{"1000000", "3", "2", "1", "0"}));
    EXPECT_EQ(for_in(a, "@ind_num_asc"), (std::vector<std::string>{"0", "1", "2", "3", "1000000"}));
    EXPECT_EQ(for_in(a, "@ind_str_asc"), (std::vector<std::string>{"0", "1", "1000000", "2", "3"}));
    // A text key equal as a number to a placed key: the text breaks the tie,
    // and the order now comes from the sort.
    set_elem(a, "01", make_number(1));
    set_elem(a, "x", make_number(1));
    EXPECT_EQ(for_in(a, "@ind_num_desc"),
              (std::vector<std::string>{"1000000", "3", "2", "1", "01", "x", "0"}));
    EXPECT_EQ(for_in(a, "@ind_num_asc"),
              (std::vector<std::string>{"0", "x", "01", "1", "2", "3", "1000000"}));
}

// p 10, q 9, r "abc", s <sub-array>, t "11", u input "9.5"
void fill_values(NODE *a, const char *first)
{
    set_elem(a, first, make_number(10));
    set_elem(a, "q", make_number(9));
    set_elem(a, "r", str("abc"));
    set_elem(a, "s", sub_array_value(a, "s"));
    set_elem(a, "t", str("11"));
    NODE *u = str("9.5");
    u->flags |= MAYBE_NUM;
    set_elem(a, "u", u);
}

TEST_F(SortTest, ValueOrdersOnEveryBackEnd)
{
    struct Case {
        const char *order;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"@val_str_asc", {"p", "t", "q", "u", "r", "s"}},
        {"@val_str_desc", {"s", "r", "u", "q", "t", "p"}},
        {"@val_num_asc", {"r", "q", "u", "p", "t", "s"}},
        {"@val_num_desc", {"s", "t", "p", "u", "q", "r"}},
        // Numbers (input that looks numeric included) before strings.
        {"@val_type_asc", {"q", "u", "p", "t", "r", "s"}},
        {"@val_type_desc", {"s", "r", "t", "p", "u", "q"}},
    };
    // The first key (left out of the comparison) chooses the back-end.
    for (const char *first : {"f", "-1", "1"}) {
        SCOPED_TRACE(first);
        TestArray a;
        set_elem(a, first, make_number(0));
        fill_values(a, "p");
        for (const Case &c : cases) {
            SCOPED_TRACE(c.order);
            std::vector<std::string> got;
            for (const std::string &k : for_in(a, c.order)) {
                if (k != first)
                    got.push_back(k);
            }
            EXPECT_EQ(got, c.want);
        }
    }
}

TEST_F(SortTest, ListingsOfEmptyArraysAreNull)
{
    TestArray a;
    EXPECT_EQ(assoc_list(a, "@ind_str_asc", SORT_FOR_IN), nullptr);
    EXPECT_EQ(assoc_list(a, "@unsorted", SORT_ASORTI), nullptr);
}

TEST_F(SortTest, BadOrderNamesAreFatal)
{
    TestArray a;
    set_elem(a, "k", make_number(1));
    NODE *var = install_symbol(estrdup("sort_test_var", 13), Node_var);
    EXPECT_EXIT(assoc_list(a, "no such", SORT_FOR_IN), ExitedWithCode(2),
                "fatal: `no such' is invalid as a function name");
    EXPECT_EXIT(assoc_list(a, "tab\tbed", SORT_FOR_IN), ExitedWithCode(2),
                "fatal: `tab\tbed' is invalid as a function name");
    EXPECT_EXIT(assoc_list(a, "", SORT_FOR_IN), ExitedWithCode(2),
                "fatal: `' is invalid as a function name");
    EXPECT_EXIT(assoc_list(a, "@ind_str_up", SORT_FOR_IN), ExitedWithCode(2),
                "fatal: sort comparison function `@ind_str_up' is not defined");
    EXPECT_EXIT(assoc_list(a, "sort_test_var", SORT_ASORT), ExitedWithCode(2),
                "fatal: sort comparison function `sort_test_var' is not defined");
    // The names are checked even for an empty array.
    TestArray empty;
    EXPECT_EXIT(assoc_list(empty, "nosuchfunc", SORT_ASORT), ExitedWithCode(2),
                "fatal: sort comparison function `nosuchfunc' is not defined");
    destroy_symbol(var);
}

// ---------------------------------------------------------------------------
// asort and asorti.

class AsortTest : public SortTest {
protected:
    ScopedStack stack;

    // Calls the built-in with the arguments pushed in order.
    double call(NODE *(*builtin)(int), std::initializer_list<NODE *> args)
    {
        for (NODE *a : args)
            stack.push(a);
        NODE *r = builtin(static_cast<int>(args.size()));
        EXPECT_EQ(stack.depth(), 0);
        double n = force_number(r)->numval;
        unref(r);
        return n;
    }
};

TEST_F(AsortTest, AsortSortsValuesInPlace)
{
    TestArray a;
    set_elem(a, "x", make_number(10));
    set_elem(a, "y", make_number(9));
    set_elem(a, "z", str("abc"));
    EXPECT_EQ(call(do_asort, {a}), 3);
    EXPECT_EQ(contents(a), (std::map<std::string, std::string>{{"1", "9"}, {"2", "10"}, {"3", "abc"}}));
    EXPECT_EQ(a.get()->array_func, &cint_array_func);
    EXPECT_STREQ(a.get()->vname, "arr");
}

TEST_F(AsortTest, AsortiListsIndicesIntoTheDestination)
{
    TestArray src("src");
    TestArray dest("dest");
    for (const char *k : {"10", "9", "1"})
        set_elem(src, k, str("v"));
    set_elem(dest, "stale", make_number(1));
    EXPECT_EQ(call(do_asorti, {src, dest}), 3);
    EXPECT_EQ(contents(dest), (std::map<std::string, std::string>{{"1", "1"}, {"2", "10"}, {"3", "9"}}));
    EXPECT_EQ(contents(src), (std::map<std::string, std::string>{{"1", "v"}, {"10", "v"}, {"9", "v"}}));

    // With an order, and the source as its own destination.
    NODE *how = str("@ind_num_desc");
    EXPECT_EQ(call(do_asorti, {src, src, how}), 3);
    EXPECT_EQ(contents(src), (std::map<std::string, std::string>{{"1", "10"}, {"2", "9"}, {"3", "1"}}));
}

TEST_F(AsortTest, InPlaceSortCopiesSubArraysUnderTheirNewIndex)
{
    TestArray a("arr");
    NODE *sub = sub_array_value(a, "k");
    set_elem(a, "k", sub);
    set_elem(a, "j", make_number(5));
    EXPECT_EQ(call(do_asort, {a}), 2);
    EXPECT_EQ(value_text(get_elem(a, "1")), "5");
    NODE *copy = get_elem(a, "2");
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->type, Node_var_array);
    EXPECT_EQ(copy->parent, a.get());
    EXPECT_STREQ(array_vname(copy), "arr[\"2\"]");
    EXPECT_EQ(value_text(get_elem(copy, "inner")), "1");
}

TEST_F(AsortTest, DistinctDestinationLeavesTheSourceAlone)
{
    TestArray src("src");
    TestArray dest("dest");
    set_elem(src, "a", str("b"));
    set_elem(src, "b", str("a"));
    set_elem(src, "s", sub_array_value(src, "s"));
    NODE *how = str("@val_str_desc");
    EXPECT_EQ(call(do_asort, {src, dest, how}), 3);
    EXPECT_EQ(contents(dest), (std::map<std::string, std::string>{{"1", "<array>"}, {"2", "b"}, {"3", "a"}}));
    EXPECT_EQ(get_elem(dest, "1")->parent, dest.get());
    EXPECT_NE(get_elem(dest, "1"), get_elem(src, "s"));
    EXPECT_EQ(contents(src), (std::map<std::string, std::string>{{"a", "b"}, {"b", "a"}, {"s", "<array>"}}));

    // An empty source empties the destination.
    TestArray empty("empty");
    EXPECT_EQ(call(do_asort, {empty, dest}), 0);
    EXPECT_EQ(assoc_length(dest), 0u);
}

TEST_F(AsortTest, BadArgumentsAreFatal)
{
    TestArray a("a");
    NODE *sub = sub_array_value(a, "s");
    set_elem(a, "s", sub);
    NODE *scalar = make_number(1);

    struct Case {
        NODE *(*builtin)(int);
        std::vector<NODE *> args;
        const char *message;
    };
    const Case cases[] = {
        {do_asort, {a, scalar}, "fatal: asort: second argument not an array"},
        {do_asorti, {a, scalar}, "fatal: asorti: second argument not an array"},
        {do_asort, {scalar}, "fatal: asort: first argument not an array"},
        {do_asorti, {scalar, a}, "fatal: asorti: first argument not an array"},
        {do_asort, {a, sub}, "fatal: asort: cannot use a subarray of first arg for second arg"},
        {do_asorti, {a, sub}, "fatal: asorti: cannot use a subarray of first arg for second arg"},
        {do_asort, {sub, a}, "fatal: asort: cannot use a subarray of second arg for first arg"},
        {do_asort, {symbol_table}, "fatal: `asort' is not allowed with SYMTAB"},
        {do_asorti, {a, symbol_table}, "fatal: `asorti' is not allowed with SYMTAB"},
        {do_asort, {func_table, a}, "fatal: `asort' is not allowed with FUNCTAB"},
        {do_asorti, {func_table}, "fatal: `asorti' is not allowed with FUNCTAB"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EXIT(
            {
                for (NODE *n : c.args)
                    stack.push(n);
                (void) c.builtin(static_cast<int>(c.args.size()));
            },
            ExitedWithCode(2), c.message);
    }
    unref(scalar);
}

// ---------------------------------------------------------------------------
// The sort orders as the C library's qsort does: the same comparisons in the
// same order, and the same result, whatever the comparison answers.

// Entries are made-up pointers that are never followed: entry i of an
// element is element_id * 2 + i, so a pair that comes apart shows.
NODE *fake(uintptr_t id) { return reinterpret_cast<NODE *>(id); }
uintptr_t id_of(const NODE *n) { return reinterpret_cast<uintptr_t>(n); }

uint64_t mix(uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

enum class Answers {
    RandomEachCall,     // inconsistent: anything at any time
    RandomEachPair,     // inconsistent: fixed per ordered pair, not antisymmetric
    OnlyGreater,        // 1 when the first key is greater, else 0 (never "less")
    OnlyLess,           // -1 when the first key is less, else 0 (never "greater")
    TiesAbound,         // consistent, with few distinct keys
    AlwaysEqual,
    AlwaysGreater,
    AlwaysLess,
};

// The comparison both sorts are given.  Its answer depends on the call's
// number and the elements compared, so the two get the same answers only
// by asking the same questions in the same order; every call is recorded.
struct Script {
    Answers answers;
    uint64_t seed;
    std::vector<std::pair<uintptr_t, uintptr_t>> calls;
    long throw_at = -1;  // the call that throws, or -1

    int key(uintptr_t element) const { return static_cast<int>(mix(seed ^ element) % 5); }

    int answer(uintptr_t x, uintptr_t y) const
    {
        switch (answers) {
        case Answers::RandomEachCall:
            return static_cast<int>(mix(seed + calls.size()) % 3) - 1;
        case Answers::RandomEachPair:
            return static_cast<int>(mix(seed ^ (x * 1000003) ^ (y << 24)) % 3) - 1;
        case Answers::OnlyGreater:
            return key(y) < key(x);
        case Answers::OnlyLess:
            return -(key(x) < key(y));
        case Answers::TiesAbound:
            return key(x) - key(y);
        case Answers::AlwaysEqual:
            return 0;
        case Answers::AlwaysGreater:
            return 1;
        case Answers::AlwaysLess:
            return -1;
        }
        return 0;
    }
};
Script *script = nullptr;

int scripted(NODE *const *a, NODE *const *b)
{
    uintptr_t x = id_of(a[0]) / 2;
    uintptr_t y = id_of(b[0]) / 2;
    int r = script->answer(x, y);
    script->calls.emplace_back(x, y);
    if (script->throw_at >= 0 && static_cast<long>(script->calls.size()) > script->throw_at)
        throw std::runtime_error("comparison failed");
    return r;
}

int qsort_scripted(const void *a, const void *b)
{
    return scripted(static_cast<NODE *const *>(a), static_cast<NODE *const *>(b));
}

// The C library's own qsort.  The sanitizer build's qsort of the same name
// first compares every pair of neighbours, which would change the
// comparisons made.
using qsort_fn = void (*)(void *, size_t, size_t, int (*)(const void *, const void *));
qsort_fn libc_qsort()
{
    static const qsort_fn f = [] {
        void *libc = dlopen(LIBC_SO, RTLD_NOW | RTLD_NOLOAD);
        void *sym = libc != nullptr ? dlsym(libc, "qsort") : nullptr;
        return sym != nullptr ? reinterpret_cast<qsort_fn>(sym) : qsort_fn{qsort};
    }();
    return f;
}

std::vector<NODE *> entries(size_t count, size_t width)
{
    std::vector<NODE *> v;
    for (size_t e = 0; e < count; e++) {
        for (size_t i = 0; i < width; i++)
            v.push_back(fake((e + 1) * 2 + i));
    }
    return v;
}

struct SortRun {
    std::vector<NODE *> result;
    std::vector<std::pair<uintptr_t, uintptr_t>> calls;
};

SortRun run_sort(bool with_qsort, size_t count, size_t width, Answers answers, uint64_t seed)
{
    Script sc{answers, seed, {}};
    script = &sc;
    std::vector<NODE *> v = entries(count, width);
    if (with_qsort)
        libc_qsort()(v.data(), count, width * sizeof(NODE *), qsort_scripted);
    else
        sort_entries(v.data(), count, width, scripted);
    script = nullptr;
    return {v, sc.calls};
}

void expect_as_qsort(size_t count, size_t width, Answers answers, uint64_t seed)
{
    SCOPED_TRACE("count " + std::to_string(count) + ", width " + std::to_string(width)
                 + ", answers " + std::to_string(static_cast<int>(answers)) + ", seed "
                 + std::to_string(seed));
    SortRun ours = run_sort(false, count, width, answers, seed);
    SortRun theirs = run_sort(true, count, width, answers, seed);
    ASSERT_EQ(ours.calls, theirs.calls);
    ASSERT_EQ(ours.result, theirs.result);
}

const Answers all_answers[] = {
    Answers::RandomEachCall, Answers::RandomEachPair, Answers::OnlyGreater,
    Answers::OnlyLess,       Answers::TiesAbound,     Answers::AlwaysEqual,
    Answers::AlwaysGreater,  Answers::AlwaysLess,
};

TEST(EntrySort, OrdersAsQsortForEverySmallSize)
{
    for (Answers answers : all_answers) {
        for (uint64_t seed = 1; seed <= 3; seed++) {
            for (size_t count = 0; count <= 100; count++) {
                for (size_t width : {1, 2})
                    expect_as_qsort(count, width, answers, seed);
            }
        }
    }
}

TEST(EntrySort, OrdersAsQsortForLargeSizes)
{
    for (Answers answers : all_answers) {
        for (size_t count : {1000, 1024, 4099}) {
            for (size_t width : {1, 2})
                expect_as_qsort(count, width, answers, 7);
        }
    }
}

TEST(EntrySort, AFailedComparisonLeavesEveryEntryInTheVector)
{
    const size_t count = 37;
    const size_t width = 2;
    Script full{Answers::RandomEachPair, 5, {}};
    script = &full;
    std::vector<NODE *> v = entries(count, width);
    sort_entries(v.data(), count, width, scripted);
    const long total = static_cast<long>(full.calls.size());

    std::vector<NODE *> all = entries(count, width);
    for (long at = 0; at < total; at++) {
        Script sc{Answers::RandomEachPair, 5, {}, at};
        script = &sc;
        v = entries(count, width);
        EXPECT_THROW(sort_entries(v.data(), count, width, scripted), std::runtime_error);
        // Pairs stay together and none is lost or doubled.
        for (size_t e = 0; e < count; e++)
            EXPECT_EQ(id_of(v[e * 2]) + 1, id_of(v[e * 2 + 1]));
        std::sort(v.begin(), v.end());
        EXPECT_EQ(v, all) << "thrown at call " << at;
    }
    script = nullptr;
}

// A comparison that sorts a vector of its own each time it is asked, as a
// user comparison function running a sorted for-in does.
int nested_sorting(NODE *const *a, NODE *const *b)
{
    Script *outer = script;
    Script inner{Answers::TiesAbound, outer->calls.size(), {}};
    script = &inner;
    std::vector<NODE *> v = entries(9, 1);
    sort_entries(v.data(), v.size(), 1, scripted);
    script = outer;
    for (size_t i = 1; i < v.size(); i++)
        EXPECT_LE(inner.key(id_of(v[i - 1]) / 2), inner.key(id_of(v[i]) / 2));
    return scripted(a, b);
}

TEST(EntrySort, AComparisonMaySortMeanwhile)
{
    for (size_t count : {2, 17, 64}) {
        SortRun plain = run_sort(false, count, 2, Answers::RandomEachPair, 3);
        Script sc{Answers::RandomEachPair, 3, {}};
        script = &sc;
        std::vector<NODE *> v = entries(count, 2);
        sort_entries(v.data(), count, 2, nested_sorting);
        script = nullptr;
        EXPECT_EQ(sc.calls, plain.calls);
        EXPECT_EQ(v, plain.result);
    }
}

} // namespace
