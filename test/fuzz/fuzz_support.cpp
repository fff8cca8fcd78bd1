// Shared start-up and helpers of the fuzz targets.
#include "fuzz_support.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>

// Builds the interpreter's global state once per process and gives the fuzz targets their mode
// switches, input slicing and failure reports. The first call of fuzz_init does the work; later
// inputs reuse the same symbol tables and context. Locale and option flags are global too and
// outlast an input, so targets set them back to "C" and 0 when done.
void fuzz_init()
{
    static bool done = false;
    if (done)
        return;
    done = true;

    // Every search must be able to ask the DFA.
    unsetenv("VORN_NO_DFA");
    setlocale(LC_ALL, "C");
    vorn_mb_cur_max = static_cast<int>(MB_CUR_MAX);
    init_btowc_cache();

    myname = "vorn";
    Nnull_string = make_string("", 0);
    array_init();
    init_symbol_table();
    output_fp = stdout;
    (void) push_context(new_context());
    Nnull_string->numval = 0.0;
    Nnull_string->flags = MALLOC | STRING | STRCUR | NUMCUR | NUMBER;
    resetup();
    init_vars();
    init_fields();
    // The variables built on first mention are built now, so that they
    // outlive every input.
    for (const char *name : { "ENVIRON", "PROCINFO" }) {
        char *copy = estrdup(name, strlen(name));
        (void) variable(0, copy, Node_var_new);
    }
    // A fatal diagnostic throws FatalError instead of leaving the process.
    fatal_tag_valid = true;
}

bool fuzz_set_locale(const char *name)
{
    if (setlocale(LC_ALL, name) == nullptr) {
        setlocale(LC_ALL, "C");
        name = "C";
    }
    // Both cached values depend on the current locale, so they are recomputed after setlocale.
    vorn_mb_cur_max = static_cast<int>(MB_CUR_MAX);
    init_btowc_cache();
    return strcmp(name, "C") == 0 || vorn_mb_cur_max > 1;
}

void fuzz_set_flags(int flags)
{
    do_flags = flags;
    resetup();
}

void fuzz_fail(const char *what, const std::string &detail)
{
    // abort need not flush stdio buffers, so pending output is written out first.
    fflush(stdout);
    fprintf(stderr, "\n==== fuzz finding: %s\n%s\n", what, detail.c_str());
    fflush(stderr);
    abort();
}

std::string FuzzReader::piece(size_t max)
{
    size_t len = byte();
    if (len > max)
        len = max;
    // The length is cut twice: with max 8, a length byte of 200 and 5 bytes left, it becomes 8,
    // then 5. Bytes beyond max stay for the next read.
    const auto left = static_cast<size_t>(end_ - p_);
    if (len > left)
        len = left;
    std::string s(reinterpret_cast<const char *>(p_), len);
    p_ += len;
    return s;
}

std::string FuzzReader::rest()
{
    std::string s(reinterpret_cast<const char *>(p_), static_cast<size_t>(end_ - p_));
    p_ = end_;
    return s;
}

std::string quoted(const std::string &bytes)
{
    std::string out = "\"";
    // Unsigned, so that byte 0x80 prints as \x80 and is not sign-extended.
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char esc[8];
            snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        }
    }
    return out + "\"";
}
