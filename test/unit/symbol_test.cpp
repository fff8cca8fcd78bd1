// Symbol tables: installing, finding, parameters, removal and listings.
//
// The tables are process-wide, so every test uses names of its own and
// destroys what it installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "awk.h"
#include "support.h"

using ::testing::ExitedWithCode;

namespace {

// Symbol names end up in free(), as the clean-up code below does with vname, so a string literal
// needs a heap copy first.
char *dup(const char *s) { return estrdup(s, strlen(s)); }

NODE *install_named(const char *name, NODETYPE type)
{
    NODE *r = install_symbol(dup(name), type);
    // An extension function gets a single Op_ext_builtin instruction, so that code_ptr is set
    // before anything else handles the symbol.
    if (type == Node_ext_func)
        r->code_ptr = bcalloc(Op_ext_builtin, 1, 0);
    return r;
}

// A function symbol with parameters, as the parser makes one.
NODE *install_function(const char *name, std::vector<const char *> pnames)
{
    NODE *f = install_named(name, Node_func);
    std::vector<char *> names;
    for (const char *p : pnames)
        names.push_back(dup(p));
    // param_cnt and params have to agree, since both come from the same vector. The vector's
    // pointer array dies on return; only the strings it points to are heap copies.
    f->param_cnt = static_cast<long>(names.size());
    f->params = make_params(names.data(), static_cast<int>(names.size()));
    return f;
}

// The list ends at a null pointer. Names are copied, so the result outlives the list, which the
// caller still has to free.
std::vector<std::string> names_of(NODE **list)
{
    std::vector<std::string> out;
    for (NODE **p = list; *p != nullptr; p++)
        out.emplace_back((*p)->vname);
    return out;
}

// The names of `list` that end in `suffix`, in list order.
std::vector<std::string> ours(NODE **list, const std::string &suffix)
{
    std::vector<std::string> out;
    for (const std::string &n : names_of(list)) {
        // The length test must come first: for a name shorter than the suffix, the unsigned
        // subtraction would wrap and compare() would throw.
        if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(n);
    }
    return out;
}

// Looks without creating, so a missing key gives nullptr and the table under test is unchanged.
// The result is still owned by the array.
NODE *elem(NODE *a, const char *key)
{
    NODE *subs = make_string(key, strlen(key));
    NODE *r = in_array(a, subs);
    unref(subs);
    return r;
}

class SymbolTest : public ::testing::Test {
protected:
    // Runs before each test but builds the tables only once, so symbols left behind by one test
    // are visible to the next.
    void SetUp() override { test_init_symbols(); }
};

TEST_F(SymbolTest, InstallPutsEachKindInItsTable)
{
    struct Case {
        const char *name;
        NODETYPE type;
        bool in_functab;
    };
    const Case cases[] = {
        {"in_var", Node_var, false},       {"in_arr", Node_var_array, false},
        {"in_new", Node_var_new, false},   {"in_old", Node_old_ext_func, false},
        {"in_func", Node_func, true},      {"in_ext", Node_ext_func, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NODE *r = install_named(c.name, c.type);
        EXPECT_EQ(r->type, c.type);
        EXPECT_STREQ(r->vname, c.name);
        EXPECT_EQ(lookup(c.name), r);
        // Both tables are checked for each name, so a symbol that landed in the wrong table, or in
        // both, fails.
        EXPECT_EQ(elem(func_table, c.name), c.in_functab ? r : nullptr);
        EXPECT_EQ(elem(symbol_table, c.name), c.in_functab ? nullptr : r);
        if (c.type == Node_var) {
            // Compares pointers: a fresh variable shares the one Nnull_string cell instead of
            // getting an empty string of its own.
            EXPECT_EQ(r->var_value, Nnull_string);
        }
        if (c.type == Node_var_array) {
            EXPECT_EQ(r->array_func, &null_array_func);
            EXPECT_EQ(assoc_length(r), 0u);
        }
    }
    for (const Case &c : cases) {
        if (c.type != Node_old_ext_func)
            destroy_symbol(lookup(c.name));
        // By now only the old-style extension function may still be found; each other kind must
        // have left its table.
        EXPECT_EQ(c.type == Node_old_ext_func, lookup(c.name) != nullptr) << c.name;
    }
    // An old-style extension function is not destroyed: its cell stays.
    NODE *old = lookup("in_old");
    NODE *subs = make_string("in_old", 6);
    // Takes the element out of the table but leaves the cell allocated, which is why its name and
    // block are released by hand afterwards, the name first because it is reached through the
    // cell.
    EXPECT_TRUE(assoc_remove(symbol_table, subs));
    unref(subs);
    free(old->vname);
    freeblock(old, BLOCK_NODE);

    EXPECT_EQ(lookup("no_such_name"), nullptr);
}

TEST_F(SymbolTest, ParameterHidesGlobalWhileTheBodyIsCompiled)
{
    NODE *global = install_named("sh_g", Node_var);
    NODE *f = install_function("sh_f", {"sh_g", "sh_h"});

    EXPECT_EQ(install_params(f), f);
    // The table refers to the cells inside f->params themselves, not to copies. They must
    // therefore be taken out with remove_params() before f is destroyed.
    EXPECT_EQ(lookup("sh_g"), &f->params[0]);
    EXPECT_EQ(lookup("sh_h"), &f->params[1]);
    EXPECT_EQ(f->params[1].type, Node_param_list);
    // Indices count from 0, so the second parameter has 1.
    EXPECT_EQ(f->params[1].param_index, 1);

    EXPECT_EQ(remove_params(f), f);
    // Removal has to bring the hidden global back, not just delete the name. sh_h hid nothing and
    // so disappears.
    EXPECT_EQ(lookup("sh_g"), global);
    EXPECT_EQ(lookup("sh_h"), nullptr);

    destroy_symbol(f);
    destroy_symbol(global);
    EXPECT_EQ(lookup("sh_f"), nullptr);
}

TEST_F(SymbolTest, DuplicateParametersAreChained)
{
    NODE *f = install_function("dp_f", {"dp_x", "dp_x", "dp_x", "dp_y"});
    install_params(f);
    NODE *p = f->params;
    // Each repeat goes right behind the first cell, which the table keeps.
    EXPECT_EQ(lookup("dp_x"), &p[0]);
    // Traced: p[0] goes into the table, p[1] is linked behind it (0, 1), then p[2] is put between
    // them (0, 2, 1). p[3] has another name and joins no chain.
    EXPECT_EQ(p[0].dup_next, &p[2]);
    EXPECT_EQ(p[2].dup_next, &p[1]);
    EXPECT_EQ(p[1].dup_next, nullptr);

    remove_params(f);
    EXPECT_EQ(lookup("dp_x"), nullptr);
    EXPECT_EQ(lookup("dp_y"), nullptr);
    // The link must be cleared on removal, or a second install would build on the stale chain.
    EXPECT_EQ(p[0].dup_next, nullptr);
    // Installing again after the removal gives the same chain.
    install_params(f);
    EXPECT_EQ(p[0].dup_next, &p[2]);
    remove_params(f);
    destroy_symbol(f);
}

TEST_F(SymbolTest, MakeParamsRefusesNothingToMake)
{
    // The counts 0 and -1 must be refused before the array is read, as its one entry is null. The
    // last call has a usable count but no array.
    char *names[] = {nullptr};
    EXPECT_EQ(make_params(names, 0), nullptr);
    EXPECT_EQ(make_params(names, -1), nullptr);
    EXPECT_EQ(make_params(nullptr, 2), nullptr);
    // A function without parameters installs and removes none.
    NODE *f = install_named("mp_f", Node_func);
    EXPECT_EQ(install_params(f), f);
    EXPECT_EQ(remove_params(f), f);
    EXPECT_EQ(install_params(nullptr), nullptr);
    destroy_symbol(f);
}

TEST_F(SymbolTest, ListingsAreSortedByByteOrder)
{
    const char *vars[] = {"beta_vl", "Zeta_vl", "alpha_vl", "_vl", "Alpha_vl"};
    for (const char *v : vars)
        install_named(v, Node_var);
    NODE *arr = install_named("arr_vl", Node_var_array);
    // A plain value stored in SYMTAB is not a variable.
    NODE *plain_key = make_string("plain_vl", 8);
    NODE **plain = assoc_lookup(symbol_table, plain_key);
    // The lookup created the element with a value of its own, which is released before it is
    // overwritten.
    unref(*plain);
    *plain = make_number(1);

    NODE **list = variable_list();
    // In ASCII, capitals come before the underscore and the underscore before small letters, hence
    // Alpha, Zeta, _vl, alpha. plain_vl carries the suffix too, so it would show up here if it
    // were listed.
    EXPECT_EQ(ours(list, "_vl"), (std::vector<std::string>{"Alpha_vl", "Zeta_vl", "_vl",
                                                           "alpha_vl", "arr_vl", "beta_vl"}));
    std::vector<std::string> all = names_of(list);
    // Checks the whole listing, including symbols this test did not install; std::string compares
    // by byte as well.
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    free(list);

    for (const char *f : {"zz_fl", "aa_fl", "Mm_fl"})
        install_named(f, Node_func);
    install_named("ext_fl", Node_ext_func);
    NODE **sorted = function_list(true);
    // ext_fl is installed and has the suffix, so its absence shows that extension functions are
    // left out of the sorted list too.
    EXPECT_EQ(ours(sorted, "_fl"), (std::vector<std::string>{"Mm_fl", "aa_fl", "zz_fl"}));
    free(sorted);

    // Unsorted: the table's own order, extension functions left out.
    NODE **unsorted = function_list(false);
    std::vector<std::string> table_order;
    NODE kind{};
    kind.flags = LIST_INDEX | LIST_VALUE;
    size_t n = assoc_length(func_table);
    NODE **pairs = func_table->array_func->op_list(func_table, &kind);
    // With both flags the listing alternates index and value: n = 3 gives six entries, indices at
    // 0, 2, 4 and values at 1, 3, 5. Only the indices are released; the values are the table's own
    // symbols.
    for (size_t i = 0; i < 2 * n; i += 2) {
        if (pairs[i + 1]->type != Node_ext_func)
            table_order.emplace_back(pairs[i + 1]->vname);
        unref(pairs[i]);
    }
    free(pairs);
    EXPECT_EQ(names_of(unsorted), table_order);
    free(unsorted);

    for (const char *v : vars)
        destroy_symbol(lookup(v));
    destroy_symbol(arr);
    for (const char *f : {"zz_fl", "aa_fl", "Mm_fl", "ext_fl"})
        destroy_symbol(lookup(f));
    // The value is released through the element's slot, so this has to happen before the element
    // is removed and plain stops being valid.
    unref(*plain);
    EXPECT_TRUE(assoc_remove(symbol_table, plain_key));
    unref(plain_key);
}

TEST_F(SymbolTest, RemoveAndDestroyTouchOnlyTheirOwnSymbol)
{
    // A symbol whose name is not in its table is left alone.
    char ghost_name[] = "rd_ghost";
    NODE *value = make_number(1);
    NODE ghost{};
    ghost.type = Node_var;
    ghost.vname = ghost_name;
    ghost.var_value = value;
    EXPECT_EQ(remove_symbol(&ghost), nullptr);
    destroy_symbol(&ghost);
    EXPECT_EQ(value->refcnt, 1);
    unref(value);

    // A displaced symbol does not take its successor's element with it.
    NODE *first = install_named("rd_same", Node_var);
    NODE *second = install_named("rd_same", Node_var);
    EXPECT_EQ(lookup("rd_same"), second);
    // Both cells have the same name, so destroying the first must compare the cell in the table
    // and not only the name.
    destroy_symbol(first);
    EXPECT_EQ(lookup("rd_same"), second);
    EXPECT_EQ(remove_symbol(second), second);
    EXPECT_EQ(lookup("rd_same"), nullptr);
    // Both are released by hand: first because destroy_symbol() left a displaced cell alone,
    // second because remove_symbol() only unlinks a symbol and hands it back.
    for (NODE *r : {first, second}) {
        unref(r->var_value);
        free(r->vname);
        freeblock(r, BLOCK_NODE);
    }

    // An array symbol is destroyed with its elements.
    NODE *arr = install_named("rd_arr", Node_var_array);
    NODE *subs = make_string("k", 1);
    NODE **lhs = assoc_lookup(arr, subs);
    *lhs = make_number(2);
    unref(subs);
    destroy_symbol(arr);
    EXPECT_EQ(lookup("rd_arr"), nullptr);
}

TEST_F(SymbolTest, FreedContextDestroysItsSymbolsUnlessKept)
{
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        PARSE_CONTEXT *ctxt = new_context();
        // The hook records each symbol installed while this context is current, which is how
        // free_context() knows what to destroy. It must be set before the installs below.
        ctxt->ctxt_install_func = append_symbol;
        push_context(ctxt);
        NODE *var = install_named("cx_var", Node_var);
        NODE *arr = install_named("cx_arr", Node_var_array);
        NODE *subs = make_string("k", 1);
        *assoc_lookup(arr, subs) = make_number(1);
        unref(subs);
        // Newest first.
        ASSERT_NE(symbol_list->list_next, nullptr);
        // The entries start at list_next, since symbol_list itself is only the head. arr was
        // installed last and so comes first.
        EXPECT_EQ(symbol_list->list_next->list_item, arr);
        EXPECT_EQ(symbol_list->list_next->list_next->list_item, var);
        pop_context();
        free_context(ctxt, keep);

        // Without keep the cells are gone, so the lookup is compared with nullptr and not with the
        // stale pointers. The names are then free for the second round.
        EXPECT_EQ(lookup("cx_var"), keep ? var : nullptr);
        EXPECT_EQ(lookup("cx_arr"), keep ? arr : nullptr);
        if (keep) {
            destroy_symbol(var);
            destroy_symbol(arr);
        }
    }
}

TEST_F(SymbolTest, DestroyedUntypedNameGivesBackItsCell)
{
    // What a failed debugger eval leaves: a name it made and never typed.
    PARSE_CONTEXT *ctxt = new_context();
    ctxt->ctxt_install_func = append_symbol;
    push_context(ctxt);
    NODE *untyped = install_named("dn_untyped", Node_var_new);
    pop_context();
    free_context(ctxt, false);
    EXPECT_EQ(lookup("dn_untyped"), nullptr);
    // The symbol's cell went back to the free list just before the list
    // entry that recorded it.
    NODE *entry = getblock<NODE>(BLOCK_NODE);
    NODE *cell = getblock<NODE>(BLOCK_NODE);
    EXPECT_EQ(cell, untyped);
    freeblock(cell, BLOCK_NODE);
    freeblock(entry, BLOCK_NODE);
}

TEST_F(SymbolTest, SpecialArraysAreOrdinaryNamesInPosixAndTraditionalMode)
{
    struct Case {
        int flags;
        bool special;
    };
    const Case cases[] = {
        {0, true}, {DO_POSIX, false}, {DO_TRADITIONAL, false}, {DO_POSIX | DO_TRADITIONAL, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        ScopedFlags flags(c.flags);
        EXPECT_EQ(lookup("SYMTAB"), c.special ? symbol_table : nullptr);
        EXPECT_EQ(lookup("FUNCTAB"), c.special ? func_table : nullptr);
    }

    ScopedFlags posix(DO_POSIX);
    NODE *var = install_named("SYMTAB", Node_var);
    // In POSIX mode the name finds the user's variable. With flags 0 the same lookup must give the
    // special array, even though the variable is still installed.
    EXPECT_EQ(lookup("SYMTAB"), var);
    {
        // Ends with the inner block, so destroy_symbol() runs in the same mode in which var was
        // installed.
        ScopedFlags normal(0);
        EXPECT_EQ(lookup("SYMTAB"), symbol_table);
    }
    destroy_symbol(var);
}

TEST_F(SymbolTest, LoadSymbolsFillsProcinfoIdentifiers)
{
    // load_symbols() acts on this global, so the test needs it unset at the start and resets it at
    // the end.
    ASSERT_EQ(PROCINFO_node, nullptr);
    load_symbols();  // no PROCINFO: nothing to do

    struct Case {
        const char *name;
        NODETYPE type;
        const char *kind;  // nullptr: left out
    };
    const Case cases[] = {
        {"ls_user", Node_func, "user"},       {"ls_ext", Node_ext_func, "extension"},
        {"ls_scalar", Node_var, "scalar"},    {"ls_arr", Node_var_array, "array"},
        {"ls_untyped", Node_var_new, "untyped"}, {"ls_old", Node_old_ext_func, nullptr},
    };
    for (const Case &c : cases)
        install_named(c.name, c.type);

    // This array is never installed as a symbol, so destroy_symbol() cannot release it; its
    // elements, name and cell are freed by hand below.
    NODE *procinfo = make_array();
    procinfo->vname = dup("PROCINFO");
    PROCINFO_node = procinfo;
    load_symbols();
    load_symbols();  // a second fill replaces the first

    NODE *ids = elem(procinfo, "identifiers");
    ASSERT_NE(ids, nullptr);
    ASSERT_EQ(ids->type, Node_var_array);
    EXPECT_EQ(ids->parent, procinfo);
    EXPECT_STREQ(ids->vname, "identifiers");
    // Still one element after two fills: the second replaced the sub-array under the same key.
    EXPECT_EQ(assoc_length(procinfo), 1u);
    for (const Case &c : cases) {
        NODE *v = elem(ids, c.name);
        // A missing entry and a null kind both become "(absent)", so ls_old passes only if it was
        // left out, and text_of() never gets a null pointer.
        EXPECT_EQ(v != nullptr ? text_of(v) : "(absent)", c.kind != nullptr ? c.kind : "(absent)")
            << c.name;
    }
    EXPECT_EQ(text_of(elem(ids, "SYMTAB")), "array");
    EXPECT_EQ(text_of(elem(ids, "FUNCTAB")), "array");

    // Reset before the array is freed, so the global never points to a released cell.
    PROCINFO_node = nullptr;
    assoc_clear(procinfo);
    free(procinfo->vname);
    freeblock(procinfo, BLOCK_NODE);
    for (const Case &c : cases) {
        NODE *r = lookup(c.name);
        if (c.type != Node_old_ext_func) {
            destroy_symbol(r);
            continue;
        }
        NODE *subs = make_string(c.name, strlen(c.name));
        (void) assoc_remove(symbol_table, subs);
        unref(subs);
        free(r->vname);
        freeblock(r, BLOCK_NODE);
    }
}

TEST_F(SymbolTest, PrintVarsWritesOneLinePerVariable)
{
    NODE *arr = install_named("pv_arr", Node_var_array);
    for (const char *k : {"a", "b"}) {
        NODE *subs = make_string(k, 1);
        *assoc_lookup(arr, subs) = make_number(1);
        unref(subs);
    }
    NODE *untyped = install_named("pv_new", Node_var_new);
    NODE *num = install_named("pv_num", Node_var);
    // Gives up the initial Nnull_string before the number takes its place; the text variable below
    // does the same.
    unref(num->var_value);
    num->var_value = make_number(3);
    NODE *text = install_named("pv_str", Node_var);
    unref(text->var_value);
    // Three bytes, a quote between two letters, to show that the printed form escapes the quote.
    text->var_value = make_string("a\"b", 3);
    // Keeps its initial Nnull_string, which is what makes it print as uninitialized and not as an
    // empty string or 0.
    NODE *unset = install_named("pv_unset", Node_var);
    NODE *func = install_named("pv_func", Node_func);
    // print_vars() follows the order of this list. func is in it to show that a function yields no
    // line.
    NODE *list[] = {arr, func, untyped, num, text, unset, nullptr};

    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    print_vars(list, fprintf, fp);
    // buf and len are only dependable after a flush or close, so the stream is closed before they
    // are read. The buffer then belongs to the test.
    fclose(fp);
    EXPECT_EQ(std::string(buf, len),
              "pv_arr: array, 2 elements\n"
              "pv_new: untyped variable\n"
              "pv_num: 3\n"
              "pv_str: \"a\\\"b\"\n"
              "pv_unset: uninitialized scalar\n");
    free(buf);

    for (NODE *r : {arr, untyped, num, text, unset, func})
        destroy_symbol(r);
}

TEST_F(SymbolTest, ForeachFuncStopsAtTheFirstNonZeroResult)
{
    INSTRUCTION code[3]{};
    // Only code_ptr is filled in, as that is what foreach_func() passes to the callback.
    NODE funcs[3]{};
    for (int i = 0; i < 3; i++)
        funcs[i].code_ptr = &code[i];
    NODE *list[] = {&funcs[0], &funcs[1], &funcs[2], nullptr};

    struct Seen {
        std::vector<INSTRUCTION *> calls;
        INSTRUCTION *stop_at;
    };
    // Captures nothing, so it converts to a plain function pointer; its state travels through the
    // data argument.
    auto visit = [](INSTRUCTION *pc, void *data) {
        auto *seen = static_cast<Seen *>(data);
        seen->calls.push_back(pc);
        return pc == seen->stop_at ? 7 : 0;
    };

    // Stops at the second function: two calls are recorded, the third function is never visited,
    // and the callback's 7 comes back unchanged.
    Seen seen{{}, &code[1]};
    EXPECT_EQ(foreach_func(list, visit, &seen), 7);
    EXPECT_EQ(seen.calls, (std::vector<INSTRUCTION *>{&code[0], &code[1]}));

    // No entry has a null code pointer, so nothing stops the walk.
    Seen all{{}, nullptr};
    EXPECT_EQ(foreach_func(list, visit, &all), 0);
    EXPECT_EQ(all.calls.size(), 3u);
    NODE *empty[] = {nullptr};
    EXPECT_EQ(foreach_func(empty, visit, &all), 0);
}

// Emptying the tables is final, so this runs in a child: true when the
// scalar and function symbols survive with their names.
bool release_all_vars_keeps_symbols()
{
    NODE *var = install_named("ra_var", Node_var);
    unref(var->var_value);
    var->var_value = make_string("v", 1);
    NODE *func = install_named("ra_func", Node_func);
    NODE *arr = install_named("ra_arr", Node_var_array);
    NODE *subs = make_string("k", 1);
    *assoc_lookup(arr, subs) = make_number(1);
    unref(subs);
    // The cells are read after this call, so they must still be allocated, with names and values
    // intact. arr is not looked at again, since the claim covers only scalars and functions.
    release_all_vars();
    return strcmp(var->vname, "ra_var") == 0 && var->type == Node_var
        && text_of(var->var_value) == "v" && strcmp(func->vname, "ra_func") == 0
        && func->type == Node_func;
}

TEST_F(SymbolTest, ReleaseAllVarsLeavesScalarSymbolsIntact)
{
    // The statement runs in a child process, so the installs and the emptied tables never reach
    // the other tests. The helper's result comes back as the exit status, 0 for true.
    EXPECT_EXIT(exit(release_all_vars_keeps_symbols() ? 0 : 1), ExitedWithCode(0), "");
}

} // namespace
