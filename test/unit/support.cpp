// Test start-up helpers shared by the unit tests.
#include "support.h"

void test_init_values()
{
    static bool done = false;
    if (done)
        return;
    done = true;

    setlocale(LC_ALL, "C");
    vorn_mb_cur_max = static_cast<int>(MB_CUR_MAX);
    init_btowc_cache();

    // As start-up: made empty before anything else, given the number 0 once
    // the options are read.
    Nnull_string = make_str_node("", 0, 0);
    Nnull_string->numval = 0;
    Nnull_string->flags = MALLOC | STRING | STRCUR | NUMCUR | NUMBER;
}

ScopedLocale::ScopedLocale(const char *name)
    : ok_(setlocale(LC_ALL, name) != nullptr), saved_mb_cur_max_(vorn_mb_cur_max)
{
    vorn_mb_cur_max = static_cast<int>(MB_CUR_MAX);
    init_btowc_cache();
}

ScopedLocale::~ScopedLocale()
{
    setlocale(LC_ALL, "C");
    vorn_mb_cur_max = saved_mb_cur_max_;
    init_btowc_cache();
}

void test_init_symbols()
{
    static bool done = false;
    if (done)
        return;
    done = true;

    test_init_values();
    array_init();
    init_symbol_table();
    if (curr_ctxt == nullptr)
        push_context(new_context());
}
