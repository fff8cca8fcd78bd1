// Instruction pools and parse contexts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "awk.h"

using ::testing::ExitedWithCode;

namespace {

// Start-up pushes the main context before anything else runs.
void ensure_main_context()
{
    if (curr_ctxt == nullptr)
        push_context(new_context());
}

int count_blocks(const INSTRUCTION_POOL *pool)
{
    int n = 0;
    for (const INSTRUCTION *b = pool->pool_blocks; b != nullptr; b = b->next)
        n++;
    return n;
}

// A shared value cell that the test owns; instructions hold extra references.
NODE shared_value(long refcnt)
{
    NODE n{};
    n.type = Node_val;
    n.flags = MALLOC | STRING | STRCUR;
    n.refcnt = refcnt;
    return n;
}

// Each test runs in a scratch context pushed on the main one.
class ContextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensure_main_context();
        outer = curr_ctxt;
        ctxt = push_context(new_context());
    }
    void TearDown() override
    {
        if (ctxt == nullptr)
            return;
        pop_context();
        free_context(ctxt, false);
    }
    // Pops and frees the scratch context inside the test.
    void release()
    {
        pop_context();
        free_context(ctxt, false);
        ctxt = nullptr;
    }

    PARSE_CONTEXT *outer = nullptr;
    PARSE_CONTEXT *ctxt = nullptr;
};

TEST_F(ContextTest, SingleCellsComeFromBlocksOf127)
{
    INSTRUCTION *first = bcalloc(Op_no_op, 1, 0);
    ASSERT_EQ(count_blocks(pool_list), 1);
    INSTRUCTION *block = pool_list->pool_blocks;
    EXPECT_EQ(first, block + 1);
    EXPECT_EQ(block->operand1.ldl, 127);
    for (int i = 1; i < 127; i++) {
        INSTRUCTION *cp = bcalloc(Op_pop, 1, i);
        EXPECT_EQ(cp, block + 1 + i);
    }
    EXPECT_EQ(count_blocks(pool_list), 1);
    EXPECT_EQ(pool_list->pool_free, nullptr);

    INSTRUCTION *cp = bcalloc(Op_pop, 1, 0);
    EXPECT_EQ(count_blocks(pool_list), 2);
    EXPECT_EQ(cp, pool_list->pool_blocks + 1);
    EXPECT_EQ(pool_list->pool_blocks->next, block);
}

TEST_F(ContextTest, RunsGetABlockOfTheirOwn)
{
    INSTRUCTION *rule = bcalloc(Op_rule, 3, 70000);
    ASSERT_EQ(count_blocks(pool_list), 1);
    INSTRUCTION *block = pool_list->pool_blocks;
    EXPECT_EQ(rule, block + 1);
    EXPECT_EQ(block->operand1.ldl, 3);
    EXPECT_EQ(rule->opcode, Op_rule);
    EXPECT_EQ(rule->source_line, 70000);
    for (int i = 1; i < 3; i++) {
        EXPECT_EQ(rule[i].opcode, Op_illegal);
        EXPECT_EQ(rule[i].next, nullptr);
        EXPECT_EQ(rule[i].operand1.ptr, nullptr);
    }
    EXPECT_EQ(pool_list->pool_free, nullptr);   // runs never touch the free list
}

TEST_F(ContextTest, FreedCellComesBackZeroed)
{
    INSTRUCTION *cp = bcalloc(Op_push_i, 1, 4);
    INSTRUCTION other{};
    cp->next = &other;
    cp->operand1.ldl = -1;
    cp->operand2.ldl = 77;
    bcfree(cp);
    EXPECT_EQ(cp->opcode, Op_illegal);
    EXPECT_EQ(pool_list->pool_free, cp);

    INSTRUCTION *again = bcalloc(Op_jmp, 1, 9);
    ASSERT_EQ(again, cp);
    EXPECT_EQ(again->opcode, Op_jmp);
    EXPECT_EQ(again->source_line, 9);
    EXPECT_EQ(again->next, nullptr);
    EXPECT_EQ(again->operand1.ldl, 0);
    EXPECT_EQ(again->operand2.ldl, 0);
}

// What each instruction owns goes with the context; cells on the free list
// are skipped even though their operands were left in place.
TEST_F(ContextTest, FreeingReleasesWhatInstructionsOwn)
{
    NODE value = shared_value(4);
    INSTRUCTION *push = bcalloc(Op_push_i, 1, 1);
    memory(push) = &value;
    INSTRUCTION *dropped = bcalloc(Op_push_i, 1, 1);
    memory(dropped) = &value;
    bcfree(dropped);
    INSTRUCTION *store = bcalloc(Op_store_var, 1, 1);
    store_value(store) = &value;
    INSTRUCTION *store_from_stack = bcalloc(Op_store_var, 1, 1);
    store_value(store_from_stack) = nullptr;

    INSTRUCTION *call = bcalloc(Op_func_call, 2, 1);
    func_name(call) = strdup("f");
    arg_count(call) = 7;
    INSTRUCTION *token = bcalloc(Op_token, 1, 1);
    token_text(token) = strdup("name");
    // A plain push borrows its variable: nothing to release.
    NODE var = shared_value(1);
    memory(bcalloc(Op_push, 1, 1)) = &var;

    NODE text = shared_value(2);
    NODE exp = shared_value(2);
    NODE *re = getblock<NODE>(BLOCK_NODE);
    *re = NODE{};
    re->type = Node_regex;
    re->regex_text = &text;
    re->regex_exp = &exp;
    memory(bcalloc(Op_match_rec, 1, 1)) = re;

    release();
    EXPECT_EQ(value.refcnt, 2);      // the pushed and the stored constant
    EXPECT_EQ(var.refcnt, 1);
    EXPECT_EQ(text.refcnt, 1);
    EXPECT_EQ(exp.refcnt, 1);
    EXPECT_EQ(nextfree[BLOCK_NODE].freep, re);   // the node went back to the free list
    // The names are freed: a leak checker sees any that are not.
}

// An arithmetic instruction with a constant right operand owns the constant
// it took over from the push it replaced (`x + 1`, `-x * 2`, unary plus).
TEST_F(ContextTest, FreeingReleasesTheConstantOfArithmeticForms)
{
    NODE value = shared_value(7);
    for (OPCODE op : { Op_times_i, Op_quotient_i, Op_mod_i, Op_plus_i, Op_minus_i, Op_exp_i })
        memory(bcalloc(op, 1, 1)) = &value;
    release();
    EXPECT_EQ(value.refcnt, 1);
}

TEST_F(ContextTest, FreeingReleasesProgramSources)
{
    static char not_allocated[] = "never freed";
    auto add = [&](int kind, const char *name, char *path) {
        auto *s = static_cast<SRCFILE *>(calloc(1, sizeof(SRCFILE)));
        s->stype = kind;
        s->src = strdup(name);
        s->fullpath = path;
        s->prev = srcfiles->prev;
        s->next = srcfiles;
        srcfiles->prev->next = s;
        srcfiles->prev = s;
    };
    add(SOURCE_CMDLINE, "BEGIN { }", not_allocated);
    add(SOURCE_STDIN, "-", not_allocated);
    add(SOURCE_FILE, "prog.awk", strdup("./prog.awk"));
    add(SOURCE_INCLUDE, "inc.awk", strdup("/lib/inc.awk"));
    release();   // a wrong free of a path that was never allocated would abort here
}

TEST_F(ContextTest, NewContextIsEmptyAndCurrent)
{
    EXPECT_EQ(curr_ctxt, ctxt);
    EXPECT_EQ(ctxt->ctxt_prev, outer);
    EXPECT_EQ(pool_list, &ctxt->ctxt_pool);
    EXPECT_EQ(symbol_list, &ctxt->ctxt_symbols);
    EXPECT_EQ(symbol_list->list_next, nullptr);
    EXPECT_EQ(rule_list, &ctxt->ctxt_rule_list);
    EXPECT_EQ(rule_list->opcode, Op_list);
    EXPECT_EQ(rule_list->next, nullptr);
    EXPECT_EQ(last(rule_list), rule_list);
    EXPECT_EQ(srcfiles, &ctxt->ctxt_srcfiles);
    EXPECT_EQ(srcfiles->next, srcfiles);
    EXPECT_EQ(srcfiles->prev, srcfiles);
    EXPECT_EQ(install_func, nullptr);
    EXPECT_FALSE(in_main_context());
}

TEST(Context, PushAndPopRestoreThePosition)
{
    ensure_main_context();
    const int level = ctxt_level;
    PARSE_CONTEXT *outer = curr_ctxt;
    sourceline = 12;
    source = "main.awk";

    PARSE_CONTEXT *inner = new_context();
    inner->ctxt_install_func = append_symbol;
    EXPECT_EQ(push_context(inner), inner);
    EXPECT_EQ(ctxt_level, level + 1);
    EXPECT_EQ(sourceline, 0);
    EXPECT_EQ(source, nullptr);
    EXPECT_EQ(install_func, append_symbol);
    sourceline = 3;
    source = "eval";

    pop_context();
    EXPECT_EQ(ctxt_level, level);
    EXPECT_EQ(curr_ctxt, outer);
    EXPECT_EQ(sourceline, 12);
    EXPECT_STREQ(source, "main.awk");
    EXPECT_EQ(pool_list, &outer->ctxt_pool);
    EXPECT_EQ(rule_list, &outer->ctxt_rule_list);
    EXPECT_EQ(install_func, outer->ctxt_install_func);
    free_context(inner, false);
    sourceline = 0;
    source = nullptr;
}

TEST(Context, FreeingNothingDoesNothing)
{
    ensure_main_context();
    PARSE_CONTEXT *before = curr_ctxt;
    free_context(nullptr, false);
    free_context(nullptr, true);
    EXPECT_EQ(curr_ctxt, before);
}

TEST(ContextDeathTest, MainContextCannotBePopped)
{
    ensure_main_context();
    EXPECT_EXIT(
        {
            while (curr_ctxt->ctxt_prev != nullptr)
                pop_context();
            EXPECT_TRUE(in_main_context());
            pop_context();
        },
        ExitedWithCode(2), "fatal: can not pop main context");
}

} // namespace
