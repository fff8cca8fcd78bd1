// Shared start-up and helpers of the fuzz targets.
//
// Each target is a libFuzzer entry point (LLVMFuzzerTestOneInput) over one
// part of the interpreter, linked against the same library the program
// runs.  A fatal diagnostic must not end the process: the targets run with
// fatal_tag_valid set, so that r_fatal throws FatalError (as it does under
// the debugger) and the target goes on with the next input.  A finding is
// a crash, a sanitizer report, a hang, or a call of fuzz_fail (an answer
// that two ways of computing the same thing disagree on).
#pragma once

#include "awk.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The state start-up builds before a program is parsed: the value cells,
// the array back-ends, the symbol tables, the main parse context, the
// syntax bits, the built-in variables (ENVIRON and PROCINFO loaded) and the
// field code; LC_ALL "C".  Safe to call from every input.
void fuzz_init();

// Switches LC_ALL to `name` the way start-up does (vorn_mb_cur_max, the
// byte cache); false when the locale is not installed.
bool fuzz_set_locale(const char *name);

// Sets the option bits and chooses the syntax bits for them, as start-up
// does after reading the options.
void fuzz_set_flags(int flags);

// Reports a disagreement and aborts, so that libFuzzer keeps the input.
[[noreturn]] void fuzz_fail(const char *what, const std::string &detail);

// Reads a fuzz input from the front: single bytes and length-prefixed
// pieces; past the end every read gives zeros and empty pieces.
class FuzzReader {
public:
    FuzzReader(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    // A piece of at most `max` bytes, its length taken from the next byte.
    std::string piece(size_t max);
    // Everything not yet read.
    std::string rest();
    bool empty() const { return p_ >= end_; }

private:
    const uint8_t *p_;
    const uint8_t *end_;
};

// The text of a string cell (embedded NULs kept).
inline std::string text_of(const NODE *n)
{
    return std::string(n->stptr, n->stlen);
}

// A printable form of bytes for messages: C escapes for the unprintable.
std::string quoted(const std::string &bytes);
