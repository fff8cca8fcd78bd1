// Test start-up helpers shared by the unit tests.
//
// The interpreter's units lean on state that start-up builds before anything
// runs (Nnull_string, the byte-to-wide-character cache, the option set).
// These helpers build the same state for a test and put changed globals back
// when a test's scope ends; the array tests also share their element and
// listing helpers here.
#pragma once

#include "awk.h"

#include <array>
#include <string>
#include <vector>

// Does what start-up does for the value cells, once per test program: the
// shared empty string Nnull_string (also the number 0), the C locale's byte
// cache and vorn_mb_cur_max.  Safe to call from every fixture.
void test_init_values();

// Continues start-up for the array and symbol units, once per test program:
// test_init_values(), the array back-ends, the symbol tables and the main
// parse context.  Safe to call from every fixture.
void test_init_symbols();

// Sets a global to `value` for the lifetime of the object and puts the old
// value back.
template <typename T>
class ScopedValue {
public:
    ScopedValue(T &var, T value) : var_(var), saved_(var) { var_ = value; }
    ~ScopedValue() { var_ = saved_; }
    ScopedValue(const ScopedValue &) = delete;
    ScopedValue &operator=(const ScopedValue &) = delete;

private:
    T &var_;
    T saved_;
};

// Sets do_flags for the lifetime of the object and restores the old set.
class ScopedFlags : public ScopedValue<int> {
public:
    explicit ScopedFlags(int flags) : ScopedValue(do_flags, flags) {}
};

// Switches LC_ALL to the named locale the way start-up does (vorn_mb_cur_max
// from MB_CUR_MAX, the byte cache refilled) and back to "C" afterwards.
// `ok()` is false when the locale is not installed.
class ScopedLocale {
public:
    explicit ScopedLocale(const char *name);
    ~ScopedLocale();
    ScopedLocale(const ScopedLocale &) = delete;
    ScopedLocale &operator=(const ScopedLocale &) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
    int saved_mb_cur_max_;
};

// ---------------------------------------------------------------------------
// Arrays and the evaluation stack (array, sort and integer-array tests)

// An array variable owned by the test, released with its elements.
class TestArray {
public:
    explicit TestArray(const char *name = "arr");
    ~TestArray();
    TestArray(const TestArray &) = delete;
    TestArray &operator=(const TestArray &) = delete;
    NODE *get() const { return a_; }
    operator NODE *() const { return a_; }

private:
    NODE *a_;
};

// a[key] for a string subscript, or NULL; nothing is created.
NODE *get_elem(NODE *a, const char *key);
// Stores `value` as a[key] (a string subscript), releasing the old value.
void set_elem(NODE *a, const char *key, NODE *value);
// A new sub-array named `name` with parent `parent`, holding
// inner = 1; the caller stores it.
NODE *sub_array_value(NODE *parent, const std::string &name);
// The array's op_list result for list-kind `flags`.
NODE **list_of(NODE *a, uint32_t flags);
// A listed value as text: "<array>" for a sub-array.
std::string value_text(NODE *v);
// The texts of the `n` indices of listing `list`; the indices and the
// listing are released.
std::vector<std::string> take_index_texts(NODE **list, size_t n);

// A small evaluation stack and scratch vector (args_array) for one test;
// the old stack, scratch vector and frame come back afterwards.
class ScopedStack {
public:
    ScopedStack();
    ~ScopedStack();
    ScopedStack(const ScopedStack &) = delete;
    ScopedStack &operator=(const ScopedStack &) = delete;
    void push(NODE *n) { *++stack_ptr = n; }
    long depth() const { return stack_ptr - stack_bottom + 1; }

private:
    std::array<NODE *, 32> slots_{};
    std::array<NODE *, 16> scratch_{};
    NODE **bottom_, **ptr_, **top_, **args_;
    NODE *frame_;
};

// Runs `action` and returns what it wrote to standard error.
template <typename Action>
std::string stderr_of(Action action);

// The text of a string cell as a std::string (embedded NULs kept).
inline std::string text_of(const NODE *n)
{
    return std::string(n->stptr, n->stlen);
}

#include <gtest/gtest.h>

template <typename Action>
std::string stderr_of(Action action)
{
    testing::internal::CaptureStderr();
    action();
    return testing::internal::GetCapturedStderr();
}
