// Test start-up helpers shared by the unit tests.
#include "support.h"

void test_init_values()
{
    static bool done = false;
    if (done)
        return;
    done = true;

    // MB_CUR_MAX reads the current locale, so the locale has to be set before the next line takes
    // its value.
    setlocale(LC_ALL, "C");
    vorn_mb_cur_max = static_cast<int>(MB_CUR_MAX);
    init_btowc_cache();

    // As start-up: made empty before anything else, given the number 0 once
    // the options are read.
    Nnull_string = make_str_node("", 0, 0);
    Nnull_string->numval = 0;
    Nnull_string->flags = MALLOC | STRING | STRCUR | NUMCUR | NUMBER;
}

// ok_ is declared first, so setlocale() runs before the old maximum is saved. That does no harm,
// since setlocale() leaves vorn_mb_cur_max alone. When the locale is missing, LC_ALL stays as it
// was and the body just recomputes the same state.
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

TestArray::TestArray(const char *name) : a_(make_array())
{
    a_->vname = estrdup(name, strlen(name));
}

TestArray::~TestArray()
{
    assoc_clear(a_);
    free(a_->vname);
    freeblock(a_, BLOCK_NODE);
}

NODE *get_elem(NODE *a, const char *key)
{
    NODE *subs = make_string(key, strlen(key));
    NODE *r = in_array(a, subs);
    // Only the subscript is released. The result still belongs to the array, so callers must not
    // unref it.
    unref(subs);
    return r;
}

void set_elem(NODE *a, const char *key, NODE *value)
{
    NODE *subs = make_string(key, strlen(key));
    NODE **lhs = assoc_lookup(a, subs);
    unref(subs);
    // assoc_lookup() makes the element if it is missing, so lhs always has an old value to
    // release. The store takes no new reference: the caller's reference passes to the array.
    release_element(*lhs);
    *lhs = value;
}

NODE *sub_array_value(NODE *parent, const std::string &name)
{
    NODE *sub = make_array();
    sub->vname = estrdup(name.data(), name.size());
    sub->parent = parent;
    set_elem(sub, "inner", make_number(1));
    return sub;
}

NODE **list_of(NODE *a, uint32_t flags)
{
    NODE kind{};
    kind.flags = flags;
    return a->array_func->op_list(a, &kind);
}

std::string value_text(NODE *v)
{
    // A sub-array has no text, so it must be caught before force_string().
    if (v->type == Node_var_array)
        return "<array>";
    return text_of(force_string(v));
}

std::vector<std::string> take_index_texts(NODE **list, size_t n)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < n; i++) {
        out.push_back(text_of(force_string(list[i])));
        unref(list[i]);
    }
    free(list);
    return out;
}

ScopedStack::ScopedStack()
    : bottom_(stack_bottom), ptr_(stack_ptr), top_(stack_top), args_(args_array),
      frame_(frame_ptr)
{
    stack_bottom = slots_.data();
    // One below the first slot means empty: depth() gives -1 + 1 = 0, and the first push()
    // increments before it stores, filling slots_[0].
    stack_ptr = stack_bottom - 1;
    stack_top = stack_bottom + slots_.size() - 1;
    args_array = scratch_.data();
}

ScopedStack::~ScopedStack()
{
    stack_bottom = bottom_;
    stack_ptr = ptr_;
    stack_top = top_;
    args_array = args_;
    frame_ptr = frame_;
}
