// Arrays: the integer and non-negative-integer back-ends, and how arrays
// choose and hand over between back-ends.
//
// The same store, find, remove, list and copy checks run against a plain
// std::map model under every tuning variable; the layout tests pin what the
// back-ends promise about chain growth, leaf sizes and the placement limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "awk.h"
#include "support.h"

using ::testing::ExitedWithCode;

namespace {

// Runs awk arrays through their string, integer and non-negative-integer back-ends, first against
// a std::map that receives the same operations and then against exact figures for table, tree and
// leaf sizes. Subscripts are built by subscript in one of four forms; the element helpers make
// one, use it and release it, so tests deal in plain texts. contents and index_texts turn an
// array's listing into containers that can be compared. Back-end settings are process-wide and
// read from the environment, so a ScopedTuning has to be created before the arrays it should
// affect and must outlive them.
NODE *str(const char *s) { return make_string(s, strlen(s)); }
// Takes the length from the string, so a NUL inside the text is kept, whereas the pointer version
// stops there.
NODE *str(const std::string &s) { return make_string(s.data(), s.size()); }

// Sets the environment variables for the back-ends' start-up settings,
// re-reads them, and puts the defaults back afterwards.
using EnvVars = std::vector<std::pair<std::string, std::string>>;

// Declare it ahead of the arrays in a scope: locals are destroyed in reverse order, so the arrays
// are then gone before the settings change back.
class ScopedTuning {
public:
    explicit ScopedTuning(EnvVars vars) : vars_(std::move(vars))
    {
        // Loops over vars_, since the parameter has already been moved from. All variables are set
        // before the single re-read that follows.
        for (const auto &[name, value] : vars_)
            setenv(name.c_str(), value.c_str(), 1);
        reinit();
    }
    ~ScopedTuning()
    {
        for (const auto &[name, value] : vars_)
            unsetenv(name.c_str());
        reinit();
    }
    // Two owners of one setting would clash, as the first to be destroyed would unset the
    // variables under the other.
    ScopedTuning(const ScopedTuning &) = delete;
    ScopedTuning &operator=(const ScopedTuning &) = delete;

private:
    static void reinit()
    {
        // Calling op_init with null arguments makes a back-end read its variables again. All three
        // are called because the variables are spread over them.
        for (const ARRAY_FUNCS *f : {&str_array_func, &int_array_func, &cint_array_func})
            (void) f->op_init(nullptr, nullptr);
    }
    EnvVars vars_;
};

// How a test hands a subscript over: as a number, as a string constant, or
// as input text that may be a number (before or after it was used as one).
enum class Form { Number, String, Input, InputUsed };

// The caller owns the returned node and must unref it. Numbers go through strtod, so the text
// "1.0" in Number form becomes the value 1 and is then keyed as "1".
NODE *subscript(const std::string &text, Form form)
{
    switch (form) {
    case Form::Number:
        return make_number(strtod(text.c_str(), nullptr));
    case Form::String:
        return str(text);
    case Form::Input:
    case Form::InputUsed: {
        NODE *n = str(text);
        // MAYBE_NUM marks text from input that may turn out to be a number. For InputUsed the
        // conversion is forced beforehand, so tests can show that the key remains the original
        // text.
        n->flags |= MAYBE_NUM;
        if (form == Form::InputUsed)
            (void) force_number(n);
        return n;
    }
    }
    return nullptr;
}

// The element helpers below take the subscript in any form; a plain string
// literal key picks support.h's string-subscript versions, which do the same.
NODE **lookup_slot(NODE *a, const std::string &key, Form form = Form::String)
{
    NODE *subs = subscript(key, form);
    // Adds the element if it is not there yet. The slot stays the array's property, and the local
    // reference to the subscript can be dropped before the slot is used.
    NODE **lhs = assoc_lookup(a, subs);
    unref(subs);
    return lhs;
}

// The array takes over the caller's reference to the value, so a value that is still needed
// elsewhere has to be passed through dupnode first.
void set_elem(NODE *a, const std::string &key, NODE *value, Form form = Form::String)
{
    NODE **lhs = lookup_slot(a, key, form);
    // The previous occupant is released before the slot is overwritten, as nothing would refer to
    // it afterwards.
    release_element(*lhs);
    *lhs = value;
}

NODE *get_elem(NODE *a, const std::string &key, Form form = Form::String)
{
    NODE *subs = subscript(key, form);
    // Looks up without creating, giving null for an absent key. The result is borrowed from the
    // array and must not be released by the caller.
    NODE *r = in_array(a, subs);
    unref(subs);
    return r;
}

bool remove_elem(NODE *a, const std::string &key, Form form = Form::String)
{
    NODE *subs = subscript(key, form);
    NODE *r = in_array(a, subs);
    bool removed = false;
    if (r != nullptr) {
        // The value is released first, while the element still exists; assoc_remove then drops the
        // index. An absent key skips both steps and returns false.
        release_element(r);
        removed = assoc_remove(a, subs);
    }
    unref(subs);
    return removed;
}

// The array as index text -> value text; also checks that every sub-array
// names the array as its parent and that no index is listed twice.
std::map<std::string, std::string> contents(NODE *a)
{
    std::map<std::string, std::string> out;
    size_t n = assoc_length(a);
    // The list alternates index and value, so n elements fill 2n entries and i moves in steps of
    // two.
    NODE **list = list_of(a, LIST_INDEX | LIST_VALUE);
    for (size_t i = 0; i < 2 * n; i += 2) {
        NODE *v = list[i + 1];
        if (v->type == Node_var_array) {
            EXPECT_EQ(v->parent, a) << text_of(force_string(list[i]));
        }
        // emplace reports false when the text is already present, which is how an index listed
        // twice is noticed.
        bool fresh = out.emplace(text_of(force_string(list[i])), value_text(v)).second;
        EXPECT_TRUE(fresh) << "listed twice: " << text_of(list[i]);
        // Index nodes in the list are the caller's to release; the values are still owned by the
        // array and are left alone.
        unref(list[i]);
    }
    free(list);
    return out;
}

std::vector<std::string> index_texts(NODE *a, uint32_t flags, uint32_t *flags_after = nullptr)
{
    size_t n = assoc_length(a);
    // Calls the back-end's list function directly. The node carries the request flags in, and the
    // back-end may change them, which is how it tells the caller about the order of the list.
    NODE kind{};
    kind.flags = flags;
    std::vector<std::string> out = take_index_texts(a->array_func->op_list(a, &kind), n);
    if (flags_after != nullptr)
        *flags_after = kind.flags;
    return out;
}

class IntArrayTest : public ::testing::Test {
protected:
    void SetUp() override { test_init_symbols(); }
};

// ---------------------------------------------------------------------------
// The integer test and the choice of back-end.

TEST_F(IntArrayTest, IsIntegerReadsNumbersAndCanonicalTexts)
{
    // An integer here fits 32 signed bits, -2147483648 to 2147483647, and a text qualifies only if
    // it is spelled as that integer prints. Thus "007", "+5" and "1e3" are string keys although
    // they have integral values.
    struct Case {
        const char *text;
        Form form;
        bool integer;
        bool unsigned_integer;
    };
    const Case cases[] = {
        {"5", Form::Number, true, true},
        {"-5", Form::Number, true, false},
        {"-5", Form::String, true, false},
        {"0", Form::String, true, true},
        {"2147483647", Form::Number, true, true},
        {"2147483647", Form::String, true, true},
        {"-2147483648", Form::String, true, false},
        {"2147483648", Form::Number, false, false},
        {"2147483648", Form::String, false, false},
        {"-2147483649", Form::String, false, false},
        {"99999999999999999999999", Form::String, false, false},  // beyond 64 bits
        {"1.5", Form::Number, false, false},
        {"1e3", Form::String, false, false},
        {"nan", Form::Number, false, false},
        {"007", Form::String, false, false},   // no leading zeros
        {"-0", Form::String, false, false},    // no negative zero
        {"-05", Form::String, false, false},
        {"+5", Form::String, false, false},
        {"-", Form::String, false, false},
        {" 7", Form::String, false, false},
        {"7 ", Form::String, false, false},
        {"x", Form::String, false, false},
        {"12", Form::Input, true, true},
        // Input text is keyed by its text even after it was used as a number.
        {" 12", Form::InputUsed, false, false},
        {"+12", Form::InputUsed, false, false},
        {"12.0", Form::InputUsed, false, false},
        {"12", Form::InputUsed, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " form " + std::to_string(static_cast<int>(c.form)));
        NODE *s = subscript(c.text, c.form);
        // This call can change the node's flags, so is_uinteger is tested on a subscript that has
        // already been examined once.
        EXPECT_EQ(is_integer(nullptr, s) != nullptr, c.integer);
        EXPECT_EQ(is_uinteger(nullptr, s) != nullptr, c.unsigned_integer);
        if (c.integer) {
            // A positive answer leaves the value behind in numval, with NUMINT set.
            EXPECT_NE(s->flags & NUMINT, 0u);
            EXPECT_EQ(s->numval, strtod(c.text, nullptr));
        }
        unref(s);
    }
    // The shared empty string is not taken for zero.
    EXPECT_EQ(is_integer(nullptr, Nnull_string), nullptr);

    // A field holding 12 becomes a number.
    NODE *field = subscript("12", Form::Input);
    (void) is_integer(nullptr, field);
    EXPECT_EQ(field->flags & MAYBE_NUM, 0u);
    EXPECT_NE(field->flags & NUMBER, 0u);
    EXPECT_NE(field->flags & NUMCUR, 0u);
    unref(field);

    // A text out of the 32-bit range keeps the number it was read as.
    NODE *big = str("2147483648");
    (void) is_integer(nullptr, big);
    EXPECT_NE(big->flags & NUMCUR, 0u);
    EXPECT_EQ(big->numval, 2147483648.0);
    unref(big);
}

TEST_F(IntArrayTest, FirstSubscriptChoosesTheBackEnd)
{
    // Looking a key up is enough to choose the back-end, as it creates the element. Non-negative
    // integers select cint, negative ones int, and whatever fails the integer test selects str.
    struct Case {
        const char *key;
        Form form;
        const ARRAY_FUNCS *want;
    };
    const Case cases[] = {
        {"1", Form::Number, &cint_array_func},
        {"1", Form::String, &cint_array_func},
        {"0", Form::Number, &cint_array_func},
        {"-1", Form::Number, &int_array_func},
        {"-2147483648", Form::String, &int_array_func},
        {"x", Form::String, &str_array_func},
        {"1.5", Form::Number, &str_array_func},
        {"2147483648", Form::Number, &str_array_func},
        {"007", Form::String, &str_array_func},
        {"", Form::String, &str_array_func},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        TestArray a;
        (void) lookup_slot(a, c.key, c.form);
        EXPECT_EQ(a.get()->array_func, c.want);
    }

    // Emptied, an array chooses again.
    TestArray a;
    set_elem(a, "-1", make_number(1), Form::Number);
    EXPECT_EQ(a.get()->array_func, &int_array_func);
    EXPECT_TRUE(remove_elem(a, "-1"));
    EXPECT_EQ(a.get()->array_func, &null_array_func);
    set_elem(a, "3", make_number(1), Form::Number);
    EXPECT_EQ(a.get()->array_func, &cint_array_func);
    // Clearing in one go must have the same effect as removing the last element: the next
    // subscript chooses afresh.
    assoc_clear(a);
    EXPECT_EQ(a.get()->array_func, &null_array_func);
    set_elem(a, "y", make_number(1));
    EXPECT_EQ(a.get()->array_func, &str_array_func);
}

TEST_F(IntArrayTest, SubscriptTextIsTheKeyInEveryBackEnd)
{
    // The three first keys start the array in the int, cint and str back-end in turn; the
    // expectations after that are the same for all of them.
    for (const char *first : {"-5", "5", "x"}) {
        SCOPED_TRACE(first);
        TestArray a;
        (void) lookup_slot(a, first);
        // Slots are compared by address: equal pointers mean that two subscripts reached the same
        // element. As a number 1.0 reaches "1", while the input text "1.0" makes an element of its
        // own.
        NODE **one = lookup_slot(a, "1", Form::String);
        EXPECT_EQ(lookup_slot(a, "1", Form::Number), one);
        EXPECT_EQ(lookup_slot(a, "1", Form::Input), one);
        EXPECT_EQ(lookup_slot(a, "1.0", Form::Number), one);
        EXPECT_NE(lookup_slot(a, "01", Form::String), one);
        EXPECT_NE(lookup_slot(a, "1.0", Form::InputUsed), one);
        NODE **minus = lookup_slot(a, "-5", Form::String);
        EXPECT_EQ(lookup_slot(a, "-5", Form::Number), minus);
        EXPECT_EQ(lookup_slot(a, "-5.0", Form::Number), minus);
        EXPECT_NE(lookup_slot(a, "-05", Form::String), minus);
        EXPECT_NE(lookup_slot(a, "+5", Form::String), minus);
        NODE **empty = lookup_slot(a, "", Form::String);
        EXPECT_EQ(assoc_lookup(a, Nnull_string), empty);
        EXPECT_NE(lookup_slot(a, "0", Form::String), empty);
        // first, 1, 01, 1.0 (input), -5, -05, +5, "", 0; -5 may be `first`.
        size_t expected = strcmp(first, "-5") == 0 ? 8 : 9;
        EXPECT_EQ(assoc_length(a), expected);
        EXPECT_EQ(contents(a).size(), expected);
    }
}

// ---------------------------------------------------------------------------
// Every back-end against a model, under every tuning variable.

struct Tuning {
    const char *name;
    EnvVars vars;
};

// A test's parameter is an index into this table, and the suite takes its range from the table's
// size, so a new row is picked up without further changes.
const Tuning tunings[] = {
    {"defaults", {}},
    {"INT_CHAIN_MAX=1", {{"INT_CHAIN_MAX", "1"}}},
    {"INT_CHAIN_MAX huge", {{"INT_CHAIN_MAX", "99999999999999999999999999"}}},
    {"NHAT=2", {{"NHAT", "2"}}},
    {"NHAT=31", {{"NHAT", "31"}}},
    {"NHAT=1 (ignored)", {{"NHAT", "1"}}},
    {"NHAT=32 (ignored)", {{"NHAT", "32"}}},
    {"NHAT huge (ignored)", {{"NHAT", "99999999999999999999999"}}},
    {"AWK_HASH=dulm", {{"AWK_HASH", "dulm"}}},
    {"STR_CHAIN_MAX=1", {{"STR_CHAIN_MAX", "1"}}},
};

struct KeyPool {
    const char *name;
    // The first key is stored first and so picks the starting back-end. Keys may be repeated,
    // which just makes them more likely to be drawn.
    std::vector<std::string> keys;
};

std::vector<KeyPool> key_pools()
{
    std::vector<KeyPool> pools;
    KeyPool dense{"dense", {}};
    for (int i = 0; i <= 600; i++)
        dense.keys.push_back(std::to_string(i));
    pools.push_back(dense);

    // Starting with -1 selects the integer back-end. Both ends of the 32-bit range are added to
    // catch overflow in handling the extremes.
    KeyPool negative{"negative first", {"-1"}};
    for (int i = -300; i <= 300; i++)
        negative.keys.push_back(std::to_string(i));
    negative.keys.push_back("-2147483648");
    negative.keys.push_back("2147483647");
    pools.push_back(negative);

    // Few enough that NHAT=31's leaves of 2^16 slots stay affordable.
    KeyPool sparse{"sparse", {"5000000", "1"}};
    // Roughly triples each time, 7, 22, 67, 202 and so on, which puts the keys into many different
    // power-of-two groups.
    for (long k = 7; k < 2147483647L && sparse.keys.size() < 40; k = k * 3 + 1)
        sparse.keys.push_back(std::to_string(k));
    // Keys 64 apart fall into separate leaves under the default settings, which pushes the array
    // towards its placement limit.
    for (long j = 0; j < 40; j++)
        sparse.keys.push_back(std::to_string(5000000 + 64 * j));
    sparse.keys.push_back("2147483647");
    // 2^30 and 2^30 - 1 lie on the two sides of a power of two, so they belong to different
    // groups.
    sparse.keys.push_back("1073741824");
    sparse.keys.push_back("1073741823");
    pools.push_back(sparse);

    // Begins in the non-negative back-end, then adds negative numbers and texts that merely
    // resemble integers, so the auxiliary arrays are used as well.
    KeyPool mixed{"mixed", {"7"}};
    for (int i = -40; i <= 40; i++)
        mixed.keys.push_back(std::to_string(i));
    for (const char *s : {"x", "01", "-0", "+5", "1.5", "", "2147483648", "-2147483649", " 7",
                          "abc", "SUBSEP\034x", "1e3", "-"})
        mixed.keys.emplace_back(s);
    pools.push_back(mixed);

    KeyPool strings_first{"string first", {"first"}};
    for (int i = -20; i <= 60; i++)
        strings_first.keys.push_back(std::to_string(i));
    strings_first.keys.emplace_back("second");
    pools.push_back(strings_first);
    return pools;
}

// True when the text survives a round trip through a number: "-5" does, while "007" comes back as
// "7" and "-0" as "0". There is no 32-bit limit, so "2147483648" counts as well, although the
// back-ends store it as a text.
bool looks_integral(const std::string &key)
{
    char *end;
    double d = strtod(key.c_str(), &end);
    return !key.empty() && *end == '\0' && d == static_cast<double>(static_cast<long>(d))
        && std::to_string(static_cast<long>(d)) == key;
}

// A random form that names the same key as `key`'s text.
Form form_for(const std::string &key, std::mt19937 &rng)
{
    // A key such as "01" or "1e3" would change its text if it were passed as a number, so just the
    // two text forms are open to it.
    if (!looks_integral(key))
        return rng() % 2 == 0 ? Form::String : Form::Input;
    switch (rng() % 4) {
    case 0: return Form::Number;
    case 1: return Form::String;
    case 2: return Form::Input;
    default: return Form::InputUsed;
    }
}

void expect_same(NODE *a, const std::map<std::string, std::string> &model, const std::vector<std::string> &keys)
{
    EXPECT_EQ(assoc_length(a), model.size());
    EXPECT_EQ(contents(a), model);
    // Goes through the whole pool, not just the stored keys, so an element that should have been
    // removed is noticed too.
    for (const std::string &k : keys) {
        NODE *v = get_elem(a, k);
        auto it = model.find(k);
        if (it == model.end()) {
            EXPECT_EQ(v, nullptr) << "[" << k << "]";
        } else {
            ASSERT_NE(v, nullptr) << "[" << k << "]";
            EXPECT_EQ(value_text(v), it->second) << "[" << k << "]";
        }
    }
    // Index-only and value-only listings have the element count; LIST_FIRST one.
    if (model.empty()) {
        // An empty array lists as a null pointer, which must not be indexed; the checks below need
        // at least one element.
        EXPECT_EQ(list_of(a, LIST_INDEX), nullptr);
        return;
    }
    EXPECT_EQ(index_texts(a, LIST_INDEX).size(), model.size());
    // With LIST_FIRST the list has a single entry. Which element it is depends on the back-end, so
    // the check is merely that the model knows it.
    NODE **first = list_of(a, LIST_INDEX | LIST_FIRST);
    EXPECT_EQ(model.count(text_of(force_string(first[0]))), 1u);
    unref(first[0]);
    free(first);
    // Checks that a listing of values alone can be made. The values remain with the array, so just
    // the list is freed.
    NODE **values = list_of(a, LIST_VALUE | LIST_VALUE_STR);
    free(values);
}

class ModelTest : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override { test_init_symbols(); }
};

TEST_P(ModelTest, StoreFindRemoveListCopyAgreeWithAModel)
{
    const Tuning &tuning = tunings[GetParam()];
    ScopedTuning env(tuning.vars);
    for (const KeyPool &pool : key_pools()) {
        SCOPED_TRACE(std::string(tuning.name) + " / " + pool.name);
        // The same seed for every pool makes a failure repeatable.
        std::mt19937 rng(12345);
        TestArray a;
        std::map<std::string, std::string> model;
        // Each stored number is new, so an old value that survives an overwrite cannot pass for
        // the current one.
        int tag = 0;

        auto store = [&](const std::string &k) {
            // About one store in ten puts in a sub-array, recorded under the marker that
            // value_text yields for arrays. This mixes both kinds of value in one array and lets
            // either replace the other.
            if (rng() % 10 == 0) {
                set_elem(a, k, sub_array_value(a, k), form_for(k, rng));
                model[k] = "<array>";
            } else {
                set_elem(a, k, make_number(++tag), form_for(k, rng));
                model[k] = std::to_string(tag);
            }
        };
        // The pool's first key decides the back-end.
        store(pool.keys[0]);
        for (int op = 0; op < 3000; op++) {
            const std::string &k = pool.keys[rng() % pool.keys.size()];
            if (rng() % 3 == 0) {
                // erase returns how many keys it dropped, 0 or 1, so the array must report a
                // removal exactly when the model had the key.
                EXPECT_EQ(remove_elem(a, k, form_for(k, rng)), model.erase(k) == 1) << k;
            } else {
                store(k);
            }
        }
        expect_same(a, model, pool.keys);

        // A deep copy has the same contents and back-end and is independent.
        {
            TestArray copy("copy");
            // The target starts out with an element the source lacks; the comparison below fails
            // if copying does not clear it.
            set_elem(copy, "stale", make_number(0));
            (void) assoc_copy(a, copy);
            EXPECT_EQ(copy.get()->array_func, a.get()->array_func);
            expect_same(copy, model, pool.keys);
            for (const auto &[k, v] : model) {
                if (v == "<array>") {
                    // Sub-arrays look alike in the model, so their addresses are compared to show
                    // that the copy has nodes of its own.
                    EXPECT_NE(get_elem(copy, k), get_elem(a, k));
                }
            }
            set_elem(copy, "only in copy", make_number(1));
            EXPECT_EQ(get_elem(a, "only in copy"), nullptr);
        }

        // Removing the integer keys hands over to what remains.
        for (const std::string &k : pool.keys) {
            // erase runs only for integral keys, and a key that occurs twice in the pool is passed
            // over the second time, since it is no longer in the model.
            if (looks_integral(k) && model.erase(k) == 1) {
                EXPECT_TRUE(remove_elem(a, k)) << k;
            }
        }
        expect_same(a, model, pool.keys);
        // With the integers gone, the string array that served as auxiliary takes the main array's
        // place, or the array is empty and has no back-end chosen.
        EXPECT_EQ(a.get()->array_func, model.empty() ? &null_array_func : &str_array_func);
        EXPECT_EQ(a.get()->xarray, nullptr);

        // Absent keys are not removed; everything else empties the array.
        EXPECT_FALSE(remove_elem(a, "never stored"));
        // The body still reads the key through the iterator; erasing afterwards yields the next
        // position.
        for (auto it = model.begin(); it != model.end(); it = model.erase(it))
            EXPECT_TRUE(remove_elem(a, it->first)) << it->first;
        EXPECT_EQ(a.get()->array_func, &null_array_func);
        EXPECT_EQ(assoc_length(a), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Tunings, ModelTest, ::testing::Range<size_t>(0, std::size(tunings)),
                         [](const auto &info) {
                             // Test names may hold letters, digits and underscores, so other
                             // characters are replaced. The table's names must still differ from
                             // one another after that.
                             std::string name = tunings[info.param].name;
                             for (char &c : name) {
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             }
                             return name;
                         });

// ---------------------------------------------------------------------------
// The integer back-end's table.

TEST_F(IntArrayTest, IntTableGrowsWithIntegerElementsOnly)
{
    struct Case {
        const char *env;
        // The number of integer elements at which the table of 13 grows: 26 is 13 x 2 with the
        // setting 1, and 39 is 13 x 3 by default. The settings 0 and -3 leave the default in
        // force.
        size_t grows_at;
    };
    for (const Case &c : {Case{nullptr, 39}, Case{"1", 26}, Case{"0", 39}, Case{"-3", 39}}) {
        SCOPED_TRACE(c.env != nullptr ? c.env : "(unset)");
        ScopedTuning env(c.env != nullptr ? EnvVars{{"INT_CHAIN_MAX", c.env}} : EnvVars{});
        TestArray a;
        // Stores one element fewer than the limit, 38 or 25, so that the table is full but still
        // has its first size.
        for (size_t i = 1; i < c.grows_at; i++)
            (void) lookup_slot(a, std::to_string(-static_cast<long>(i)));
        EXPECT_EQ(a.get()->array_func, &int_array_func);
        EXPECT_EQ(a.get()->array_size, 13u);
        // String keys live in the auxiliary array and do not count.
        for (int i = 0; i < 100; i++)
            (void) lookup_slot(a, std::string("s").append(std::to_string(i)));
        EXPECT_EQ(a.get()->array_size, 13u);
        EXPECT_EQ(a.get()->xarray->table_size, 100u);
        (void) lookup_slot(a, "-1000");
        // The key -1000 is the integer element that reaches the limit, and the table goes from 13
        // to 127. The total then includes the 100 string keys.
        EXPECT_EQ(a.get()->array_size, 127u);
        EXPECT_EQ(assoc_length(a), c.grows_at + 100);
        // Growing moves the elements to new places, so the earlier keys are all looked up again.
        for (size_t i = 1; i < c.grows_at; i++)
            EXPECT_NE(get_elem(a, std::to_string(-static_cast<long>(i))), nullptr) << i;
    }
}

TEST_F(IntArrayTest, IntListsIndicesAsNumbersOrTexts)
{
    TestArray a;
    set_elem(a, "-3", make_number(1));
    set_elem(a, "4", str("v"));
    NODE **nums = list_of(a, LIST_INDEX);
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(nums[i]->flags & (NUMBER | NUMINT | INTIND), NUMBER | NUMINT | INTIND);
        unref(nums[i]);
    }
    free(nums);
    NODE **texts = list_of(a, LIST_INDEX | LIST_INDEX_STR);
    for (size_t i = 0; i < 2; i++) {
        EXPECT_NE(texts[i]->flags & STRING, 0u);
        // Even when texts are requested, the index nodes carry their number as well, so a numeric
        // use needs no new conversion.
        EXPECT_EQ(texts[i]->flags & (NUMCUR | NUMINT), NUMCUR | NUMINT);
        // The order of a hash table's listing is not fixed, so each text is checked against the
        // number in its own node.
        EXPECT_EQ(text_of(texts[i]), texts[i]->numval == -3 ? "-3" : "4");
        unref(texts[i]);
    }
    free(texts);
    // The order bits are never claimed.
    uint32_t after;
    (void) index_texts(a, LIST_INDEX | LIST_INDEX_NUM | LIST_ASC, &after);
    EXPECT_EQ(after, LIST_INDEX | LIST_INDEX_NUM | LIST_ASC);
}

// ---------------------------------------------------------------------------
// The non-negative-integer back-end's trees.

TEST_F(IntArrayTest, DenseKeysFillLeavesOfTheFirstGroup)
{
    TestArray a;
    for (int i = 1; i <= 1000; i++)
        set_elem(a, std::to_string(i), make_number(i), Form::Number);
    NODE *symbol = a.get();
    EXPECT_EQ(symbol->array_func, &cint_array_func);
    EXPECT_EQ(symbol->xarray, nullptr);
    // Keys below 2^NHAT, 1024 by default, share this first group.
    NODE *group = symbol->nodes[NHAT];
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->type, Node_array_tree);
    EXPECT_EQ(group->array_size, 32u);  // 32 slots of 32 keys
    EXPECT_EQ(group->flags & HALFHAT, 0u);
    EXPECT_EQ(group->table_size, 1000u);
    NODE *leaf = group->nodes[0];
    EXPECT_EQ(leaf->type, Node_array_leaf);
    EXPECT_EQ(leaf->array_size, 32u);
    EXPECT_EQ(leaf->table_size, 31u);  // keys 1..31; 0 is unused
    // Counts the slots of allocated leaves, not elements: keys 1 to 1000 touch leaves 0 to 31, and
    // 32 x 32 = 1024.
    EXPECT_EQ(symbol->array_capacity, 1024);

    // Key 1024 starts group 11: 32 slots, each a leaf of 32.
    set_elem(a, "1024", make_number(0));
    NODE *group11 = symbol->nodes[11];
    ASSERT_NE(group11, nullptr);
    EXPECT_EQ(group11->first_key, 1024);
    EXPECT_EQ(group11->array_size, 32u);
    EXPECT_EQ(group11->nodes[0]->type, Node_array_leaf);
    // The new group covers keys 1024 to 2047, but just the leaf that holds the key is allocated,
    // which adds 32 slots.
    EXPECT_EQ(symbol->array_capacity, 1024 + 32);
}

TEST_F(IntArrayTest, DenseKeysCostOneSlotPerElement)
{
    for (const char *nhat : {"10", "2", "31"}) {
        SCOPED_TRACE(nhat);
        ScopedTuning env(EnvVars{{"NHAT", nhat}});
        TestArray a;
        const long n = 200000;
        for (long i = 1; i <= n; i++)
            set_elem(a, std::to_string(i), make_number(static_cast<AWKNUM>(i)), Form::Number);
        EXPECT_EQ(a.get()->xarray, nullptr);
        // Slots allocated beyond the elements: key 0 and the unused tail of
        // the last leaf, which has at most 2^NHAT slots (2^16 for NHAT=31).
        long leaf = 1L << std::min(NHAT, 16);
        EXPECT_LE(a.get()->array_capacity, n + leaf) << a.get()->array_capacity;
        // No element went to the auxiliary array, so each needs a slot here and the capacity
        // cannot be below n.
        EXPECT_GE(a.get()->array_capacity, n);
    }
}

TEST_F(IntArrayTest, SparseKeysGoToTheAuxiliaryArrayPastThreshold)
{
    EXPECT_EQ(THRESHOLD, 2048);
    {
        // Five million and 1: a leaf of 64 slots and one of 32.
        TestArray a;
        set_elem(a, "5000000", make_number(1));
        set_elem(a, "1", make_number(2));
        EXPECT_EQ(a.get()->xarray, nullptr);
        EXPECT_EQ(a.get()->array_capacity, 64 + 32);
        // 5000000 lies between 2^22 = 4194304 and 2^23, which places it in group 23, whose first
        // key is 2^22.
        NODE *group = a.get()->nodes[23];
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->first_key, 1L << 22);
        EXPECT_EQ(group->array_size, 2048u);                 // each slot a tree of 2048 keys
        // 5000000 - 4194304 = 805696, and divided by 2048 keys per slot that gives slot 393.
        NODE *sub = group->nodes[(5000000 - (1L << 22)) / 2048];
        ASSERT_EQ(sub->type, Node_array_tree);
        EXPECT_NE(sub->flags & HALFHAT, 0u);                 // 2^11 keys: 32 slots of 64
        EXPECT_EQ(sub->array_size, 64u);
    }
    // Keys that each need a leaf of their own: 32 fit (2048 slots, 32 used),
    // the 33rd goes to the auxiliary array with the integer back-end.
    TestArray a;
    // Each key allocates a 64-slot leaf, so 32 of them bring the capacity to 32 x 64 = 2048, equal
    // to THRESHOLD.
    for (long j = 0; j < 32; j++)
        set_elem(a, std::to_string(5000000 + 64 * j), make_number(static_cast<AWKNUM>(j)));
    EXPECT_EQ(a.get()->array_capacity, 2048);
    EXPECT_EQ(a.get()->xarray, nullptr);
    set_elem(a, std::to_string(5000000 + 64 * 32), make_number(32));
    ASSERT_NE(a.get()->xarray, nullptr);
    EXPECT_EQ(a.get()->xarray->array_func, &int_array_func);
    EXPECT_EQ(a.get()->xarray->table_size, 1u);
    // A key that is turned away must not leave a leaf behind, so the capacity is the same as
    // before.
    EXPECT_EQ(a.get()->array_capacity, 2048);
    EXPECT_EQ(assoc_length(a), 33u);
    EXPECT_EQ(force_number(get_elem(a, std::to_string(5000000 + 64 * 32)))->numval, 32);

    // -1 and 2.5 live in the auxiliary array too; 2147483648 as a text.
    TestArray b;
    set_elem(b, "0", make_number(0));
    set_elem(b, "-1", make_number(1));
    EXPECT_EQ(b.get()->xarray->array_func, &int_array_func);
    set_elem(b, "2.5", make_number(2));
    set_elem(b, "2147483648", make_number(3));
    EXPECT_EQ(assoc_length(b), 4u);
    // The auxiliary array's count includes the two texts 2.5 and 2147483648, which are no integers
    // to it either, besides -1. Key 0 remains in the first group.
    EXPECT_EQ(b.get()->xarray->table_size, 3u);
    EXPECT_EQ(b.get()->nodes[NHAT]->table_size, 1u);
}

TEST_F(IntArrayTest, NhatSetsLeafSizeAndThreshold)
{
    struct Case {
        const char *env;
        int nhat;
        long threshold;
    };
    // The threshold is 2 to the power NHAT + 1: 8 for 2, 2048 for 10 and 2^32 for 31. Values
    // outside 2 to 31, and text that is no number, leave the default of 10.
    for (const Case &c : {Case{"2", 2, 8}, Case{"31", 31, 1L << 32}, Case{"1", 10, 2048},
                          Case{"32", 10, 2048}, Case{"-4", 10, 2048}, Case{"x", 10, 2048}}) {
        SCOPED_TRACE(c.env);
        ScopedTuning env(EnvVars{{"NHAT", c.env}});
        EXPECT_EQ(NHAT, c.nhat);
        EXPECT_EQ(THRESHOLD, c.threshold);
    }
    // With NHAT 2 a leaf may have at most 2^2 = 4 slots, and the multiples of 7 spread over many
    // leaves.
    ScopedTuning env(EnvVars{{"NHAT", "2"}});
    TestArray a;
    for (int i = 0; i < 100; i++)
        set_elem(a, std::to_string(i * 7), make_number(i));
    // Walk every tree: no leaf has more than 4 slots.
    std::vector<NODE *> todo;
    // Groups start at index NHAT because the first one takes in all the smaller keys; the lower
    // entries are not used for trees.
    for (int g = NHAT; g < 32; g++) {
        if (a.get()->nodes[g] != nullptr)
            todo.push_back(a.get()->nodes[g]);
    }
    size_t leaves = 0;
    while (!todo.empty()) {
        NODE *t = todo.back();
        todo.pop_back();
        if (t->type == Node_array_leaf) {
            EXPECT_LE(t->array_size, 4u);
            leaves++;
            continue;
        }
        // A HALFHAT tree keeps its subtrees in the first half of its slots, so one with array_size
        // 64 has 32 to visit.
        size_t slots = (t->flags & HALFHAT) != 0 ? t->array_size / 2 : t->array_size;
        for (size_t i = 0; i < slots; i++) {
            if (t->nodes[i] != nullptr)
                todo.push_back(t->nodes[i]);
        }
    }
    // Without this the walk would also pass if it had found no leaf at all.
    EXPECT_GT(leaves, 0u);
    EXPECT_EQ(contents(a).size(), 100u);
}

TEST_F(IntArrayTest, CintListsNumericOrdersWithoutASort)
{
    TestArray a;
    for (const char *k : {"3", "1", "2", "40000", "0"})
        set_elem(a, k, make_number(1));
    uint32_t after;
    EXPECT_EQ(index_texts(a, LIST_INDEX | LIST_INDEX_NUM | LIST_DESC, &after),
              (std::vector<std::string>{"40000", "3", "2", "1", "0"}));
    // The direction bit is still set after the call, which tells the caller that the list is
    // already in that order.
    EXPECT_EQ(after & LIST_DESC, LIST_DESC);
    EXPECT_EQ(index_texts(a, LIST_INDEX | LIST_INDEX_NUM | LIST_ASC, &after),
              (std::vector<std::string>{"0", "1", "2", "3", "40000"}));
    EXPECT_EQ(after & LIST_ASC, LIST_ASC);
    // Only numeric index orders are claimed.
    (void) index_texts(a, LIST_INDEX | LIST_INDEX_STR | LIST_ASC, &after);
    // For an order by index text both direction bits come back cleared, so the caller has to sort
    // the list itself.
    EXPECT_EQ(after & (LIST_ASC | LIST_DESC), 0u);
    // LIST_FIRST with the descending walk gives the largest key.
    NODE **first = list_of(a, LIST_INDEX | LIST_INDEX_NUM | LIST_DESC | LIST_FIRST);
    EXPECT_EQ(text_of(force_string(first[0])), "40000");
    unref(first[0]);
    free(first);

    // With an auxiliary array the listing starts with its elements and
    // claims no order.
    set_elem(a, "x", make_number(1));
    EXPECT_EQ(index_texts(a, LIST_INDEX | LIST_INDEX_NUM | LIST_ASC, &after),
              (std::vector<std::string>{"x", "0", "1", "2", "3", "40000"}));
    EXPECT_EQ(after & (LIST_ASC | LIST_DESC), 0u);
}

TEST_F(IntArrayTest, HandOverKeepsTheArrayCellAndItsSubArrays)
{
    for (const char *first : {"1", "-1"}) {
        SCOPED_TRACE(first);
        TestArray a("a");
        set_elem(a, first, make_number(1));
        // The sub-array is created with the parent and index it will have, and must then be stored
        // under that same index.
        NODE *sub = sub_array_value(a, "s");
        set_elem(a, "s", sub);
        set_elem(a, "t", str("text"));
        NODE *cell = a.get();
        ASSERT_NE(cell->xarray, nullptr);
        EXPECT_TRUE(remove_elem(a, first));
        // The contents change hands while the array's own node stays, so pointers to the array,
        // such as the sub-array's parent, remain valid.
        EXPECT_EQ(a.get(), cell);
        EXPECT_EQ(cell->array_func, &str_array_func);
        EXPECT_EQ(cell->xarray, nullptr);
        EXPECT_EQ(get_elem(a, "s"), sub);
        EXPECT_EQ(sub->parent, cell);
        EXPECT_STREQ(array_vname(sub), "a[\"s\"]");
        EXPECT_EQ(contents(a), (std::map<std::string, std::string>{{"s", "<array>"}, {"t", "text"}}));
    }
    // A non-negative-integer array whose auxiliary array holds negative keys
    // continues with the integer back-end.
    TestArray b;
    set_elem(b, "5", make_number(1));
    set_elem(b, "-5", make_number(2));
    set_elem(b, "z", make_number(3));
    EXPECT_TRUE(remove_elem(b, "5"));
    // The auxiliary array was already an integer one with z in an auxiliary array of its own; it
    // takes over as a whole.
    EXPECT_EQ(b.get()->array_func, &int_array_func);
    EXPECT_EQ(contents(b), (std::map<std::string, std::string>{{"-5", "2"}, {"z", "3"}}));
}

TEST_F(IntArrayTest, CopiedSubArraysInTheAuxiliaryArrayNameTheirNewArray)
{
    for (const char *first : {"1", "-1"}) {
        SCOPED_TRACE(first);
        TestArray a("a");
        set_elem(a, first, make_number(1));
        set_elem(a, "s", sub_array_value(a, "s"));
        TestArray copy("copy");
        (void) assoc_copy(a, copy);
        NODE *s = get_elem(copy, "s");
        ASSERT_NE(s, nullptr);
        // The sub-array is stored in the copy's auxiliary array, but its parent has to be the copy
        // itself, since its printed name is built from the parent.
        EXPECT_EQ(s->parent, copy.get());
        EXPECT_STREQ(array_vname(s), "copy[\"s\"]");
        // After the hand-over the sub-array still names a live parent.
        EXPECT_TRUE(remove_elem(copy, first));
        EXPECT_EQ(get_elem(copy, "s")->parent, copy.get());
    }
}

TEST_F(IntArrayTest, ClearingReleasesEveryElement)
{
    for (const char *first : {"1", "-1"}) {
        SCOPED_TRACE(first);
        NODE *shared = str("shared value");
        {
            TestArray a;
            set_elem(a, first, dupnode(shared));
            // These keys run from -1005 to 1985 in steps of 10 and all end in 5, so none of them
            // replaces the first key, 1 or -1.
            for (int i = 0; i < 300; i++)
                set_elem(a, std::to_string(i * 10 - 1005), dupnode(shared));
            set_elem(a, "x", dupnode(shared));
            set_elem(a, "sub", sub_array_value(a, "sub"));
            // One reference held by the test, one for the first key, 300 from the loop and one for
            // x make 303.
            EXPECT_EQ(shared->refcnt, 303);
            assoc_clear(a);
            // Just the test's own reference is left, so clearing has released the values in the
            // main and in the auxiliary arrays once each.
            EXPECT_EQ(shared->refcnt, 1);
            EXPECT_EQ(a.get()->array_func, &null_array_func);
            EXPECT_EQ(a.get()->xarray, nullptr);
        }
        unref(shared);
    }
}

} // namespace
