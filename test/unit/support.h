// Test start-up helpers shared by the unit tests.
//
// The interpreter's units lean on state that start-up builds before anything
// runs (Nnull_string, the byte-to-wide-character cache, the option set).
// These helpers build the same state for a test and put changed globals back
// when a test's scope ends.
#pragma once

#include "awk.h"

#include <string>

// Does what start-up does for the value cells, once per test program: the
// shared empty string Nnull_string (also the number 0), the C locale's byte
// cache and vorn_mb_cur_max.  Safe to call from every fixture.
void test_init_values();

// Continues start-up for the array and symbol units, once per test program:
// test_init_values(), the array back-ends, the symbol tables and the main
// parse context.  Safe to call from every fixture.
void test_init_symbols();

// Sets do_flags for the lifetime of the object and restores the old set.
class ScopedFlags {
public:
    explicit ScopedFlags(int flags) : saved_(do_flags) { do_flags = flags; }
    ~ScopedFlags() { do_flags = saved_; }
    ScopedFlags(const ScopedFlags &) = delete;
    ScopedFlags &operator=(const ScopedFlags &) = delete;

private:
    int saved_;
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
