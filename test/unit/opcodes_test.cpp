// The instruction set's names, operator texts, cell counts and operand
// slots, and the node-type and flag-word renderers.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "awk.h"

using ::testing::ExitedWithCode;

namespace {

TEST(Opcodes, EveryOpcodeHasItsOwnName)
{
    // insert().second is false when a name was already present, so two opcodes sharing one table
    // name fail here even though each lookup succeeds on its own.
    std::set<std::string> seen;
    for (int op = Op_illegal; op < Op_final; op++) {
        const std::string name = opcode2str(static_cast<OPCODE>(op));
        // rfind with start position 0 can match at the very beginning only, which makes this a
        // prefix test.
        EXPECT_EQ(name.rfind("Op_", 0), 0u) << op;
        EXPECT_TRUE(seen.insert(name).second) << "duplicate name " << name;
    }
    // Op_illegal is 0 and Op_final is 115, so the loop covers codes 0 to 114. A new opcode moves
    // this count and the number in the death tests below.
    EXPECT_EQ(seen.size(), 115u);
    EXPECT_STREQ(optypes[Op_final].name, "Op_final --- this should never appear");
    // The table has two rows past the last real opcode: the Op_final row and then a terminator
    // whose name and text are both null.
    EXPECT_EQ(optypes[Op_final + 1].name, nullptr);
    EXPECT_EQ(optypes[Op_final + 1].operator_text, nullptr);
}

// The enumerators and the table rows must stay in step.
TEST(Opcodes, NamesMatchTheirNumbers)
{
    const struct {
        OPCODE op;
        int code;
        const char *name;
        // Consecutive INSTRUCTION cells the opcode takes. It has to agree with the slots checked
        // in OperandRoles: Op_rule reaches its third cell there and so needs 3, while Op_K_if
        // keeps its body in its own cell and needs 1.
        int cells;
    } cases[] = {
        { Op_illegal, 0, "Op_illegal", 1 },
        { Op_concat, 13, "Op_concat", 1 },
        { Op_store_var, 26, "Op_store_var", 1 },
        { Op_or, 38, "Op_or", 1 },
        { Op_rule, 49, "Op_rule", 3 },
        { Op_K_case, 50, "Op_K_case", 2 },
        { Op_K_getline, 63, "Op_K_getline", 2 },
        { Op_ext_builtin, 67, "Op_ext_builtin", 2 },
        { Op_old_ext_builtin, 68, "Op_old_ext_builtin", 2 },
        { Op_func_call, 70, "Op_func_call", 2 },
        { Op_indirect_func_call, 71, "Op_indirect_func_call", 2 },
        { Op_push, 72, "Op_push", 1 },
        { Op_field_spec_lhs, 80, "Op_field_spec_lhs", 1 },
        { Op_newfile, 87, "Op_newfile", 2 },
        { Op_subscript_assign, 94, "Op_subscript_assign", 1 },
        { Op_func, 97, "Op_func", 3 },
        { Op_list, 105, "Op_list", 1 },
        { Op_K_do, 106, "Op_K_do", 2 },
        { Op_K_switch, 110, "Op_K_switch", 2 },
        { Op_K_if, 111, "Op_K_if", 1 },
        { Op_K_function, 113, "Op_K_function", 0 },
        { Op_cond_exp, 114, "Op_cond_exp", 1 },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(static_cast<int>(c.op), c.code) << c.name;
        EXPECT_STREQ(opcode2str(c.op), c.name);
        EXPECT_EQ(optypes[c.op].cells, c.cells) << c.name;
    }
}

TEST(Opcodes, OperatorAndKeywordTexts)
{
    // Binary operators carry their surrounding spaces, so a printer can join operands without
    // adding any. Prefix "! " has a trailing space only, and keywords and "[]" have none.
    const struct {
        OPCODE op;
        const char *text;
    } cases[] = {
        { Op_times, " * " },   { Op_exp_i, " ^ " },     { Op_concat, " " },
        { Op_cond_pair, ", " }, { Op_subscript, "[]" }, { Op_not, "! " },
        { Op_assign_exp, " ^= " }, { Op_and, " && " },  { Op_or, " || " },
        { Op_nomatch, " !~ " }, { Op_K_getline, "getline" },
        { Op_in_array, " in " }, { Op_K_function, "function" },
        { Op_K_arrayfor, "for" },
    };
    for (const auto &c : cases)
        EXPECT_STREQ(op2str(c.op), c.text) << opcode2str(c.op);
}

TEST(OpcodesDeathTest, UnknownOpcodes)
{
    // Op_final has a table row, but opcode2str treats it as out of range and exits with status 2
    // instead of returning that row's name.
    EXPECT_EXIT(opcode2str(Op_final), ExitedWithCode(2), "fatal: unknown opcode 115");
    // A negative code needs its own bound check, because it would index in front of the table.
    EXPECT_EXIT(opcode2str(static_cast<OPCODE>(-1)), ExitedWithCode(2), "unknown opcode -1");
    EXPECT_EXIT(op2str(Op_final), ExitedWithCode(2), "unknown opcode 115");
    // Here the code is in range but its row has no operator text. op2str then reports the opcode
    // by name, not by number.
    EXPECT_EXIT(op2str(Op_push), ExitedWithCode(2), "fatal: opcode Op_push not an operator or keyword");
    EXPECT_EXIT(op2str(Op_illegal), ExitedWithCode(2), "opcode Op_illegal not an operator or keyword");
}

// Roles that move between slots by opcode.
TEST(OperandRoles, SlotsDependOnTheOpcode)
{
    // Three cells are the most that an opcode in this test uses (Op_rule), so the accessors that
    // reach past the first cell stay inside the array.
    INSTRUCTION cells[3]{};
    INSTRUCTION *p = cells;
    // All three cells are cleared before each case. Otherwise a value left by the previous opcode
    // could satisfy a check, or spoil one that expects a null slot.
    auto reset = [&](OPCODE op) {
        cells[0] = cells[1] = cells[2] = INSTRUCTION{};
        p->opcode = op;
    };
    INSTRUCTION target{};

    // Both opcodes here take two cells, yet Op_K_getline keeps the target in the second cell and
    // Op_newfile in its own operand2. The opcode must therefore be set before the accessor is
    // used.
    reset(Op_K_getline);
    target_endfile(p) = &target;
    EXPECT_EQ(cells[1].operand2.di, &target);
    EXPECT_EQ(p->operand2.di, nullptr);
    reset(Op_newfile);
    target_endfile(p) = &target;
    EXPECT_EQ(p->operand2.di, &target);

    // A function call counts its arguments in the second cell. An extension builtin counts them in
    // the first, which leaves the second cell free for the limit and the name. With Op_symbol the
    // limit falls back to the instruction's own operand2.
    reset(Op_func_call);
    arg_count(p) = 3;
    EXPECT_EQ(cells[1].operand2.ldl, 3);
    reset(Op_ext_builtin);
    arg_count(p) = 4;
    arg_limit(p) = 5;
    char name[] = "f";
    func_name(p) = name;
    EXPECT_EQ(p->operand2.ldl, 4);
    EXPECT_EQ(cells[1].operand2.ldl, 5);
    EXPECT_EQ(cells[1].operand1.name, name);
    reset(Op_symbol);
    arg_limit(p) = 6;
    EXPECT_EQ(p->operand2.ldl, 6);

    // The same accessor picks operand2 for Op_store_sub and operand1 for Op_subscript, so changing
    // an instruction's opcode after setting the count would make it read the wrong slot.
    reset(Op_store_sub);
    sub_count(p) = 2;
    EXPECT_EQ(p->operand2.ldl, 2);
    reset(Op_subscript);
    sub_count(p) = 2;
    EXPECT_EQ(p->operand1.ldl, 2);

    // The loop body sits in the second cell, in operand1 for while and in operand2 for for. An if
    // has no second cell and uses its own operand1.
    reset(Op_K_while);
    body_start(p) = &target;
    EXPECT_EQ(cells[1].operand1.di, &target);
    reset(Op_K_for);
    body_start(p) = &target;
    EXPECT_EQ(cells[1].operand2.di, &target);
    EXPECT_EQ(cells[1].operand1.di, nullptr);
    reset(Op_K_if);
    body_start(p) = &target;
    EXPECT_EQ(p->operand1.di, &target);

    // Rule lines live in the third cell; they hold lines past 32767.
    reset(Op_rule);
    first_line(p) = 70000;
    last_line(p) = 70001;
    next_rule(p) = &target;
    EXPECT_EQ(cells[2].source_line, 70000);
    EXPECT_EQ(cells[2].operand2.ldl, 70001);
    EXPECT_EQ(cells[1].next, &target);
}

TEST(NodeTypes, Names)
{
    EXPECT_STREQ(nodetype2str(Node_illegal), "Node_illegal");
    EXPECT_STREQ(nodetype2str(Node_var_new), "Node_var_new");
    EXPECT_STREQ(nodetype2str(Node_instruction), "Node_instruction");
    // Unlike opcode2str, this lookup returns the Op_final-like row for 18, and for values outside
    // the table it returns a text with the number instead of exiting.
    EXPECT_STREQ(nodetype2str(static_cast<NODETYPE>(18)), "Node_final --- this should never appear");
    EXPECT_STREQ(nodetype2str(static_cast<NODETYPE>(19)), "unknown nodetype 19");
    EXPECT_STREQ(nodetype2str(static_cast<NODETYPE>(-3)), "unknown nodetype -3");
    EXPECT_EQ(nodetypes[Node_final + 1], nullptr);
}

TEST(FlagWords, NodeFlags)
{
    // Names come out in table order, not in the order written: XARRAY | NUMINT gives
    // "NUMINT|XARRAY". EXT_LOCKED has no name and adds neither text nor separator, so the 17 bits
    // of 0x1ffff give 16 names.
    const struct {
        int flags;
        const char *text;
    } cases[] = {
        { 0, "" },
        { MALLOC | EXT_LOCKED, "MALLOC" },
        { EXT_LOCKED, "" },
        { 7, "MALLOC|STRING|STRCUR" },
        { XARRAY | NUMINT, "NUMINT|XARRAY" },
        { 0x1ffff,
          "MALLOC|STRING|STRCUR|NUMCUR|NUMBER|MAYBE_NUM|FIELD|INTLSTR|NUMINT|INTIND|"
          "WSTRCUR|MPFN|MPZN|ARRAYMAXED|HALFHAT|XARRAY" },
    };
    for (const auto &c : cases)
        EXPECT_STREQ(flags2str(c.flags), c.text) << c.flags;
}

// 1023 characters of names fill the 1024-byte buffer exactly; one more is
// fatal, whether it comes from a name or a separator.
TEST(FlagWordsDeathTest, BufferLimit)
{
    const std::string fits(1023, 'a');
    const std::string too_long(1024, 'b');
    // With the separator, 600 + 1 + 422 = 1023 characters still leave room for the terminating
    // NUL; 600 + 1 + 423 = 1024 do not.
    const std::string left(600, 'c'), right(422, 'd'), right_plus(423, 'e');
    // The tables hold bare pointers into the strings above, so those must outlive them. A null
    // name ends each table.
    const flagtab one_fits[] = { { 1, fits.c_str() }, { 0, nullptr } };
    const flagtab one_over[] = { { 1, too_long.c_str() }, { 0, nullptr } };
    const flagtab two_fit[] = { { 1, left.c_str() }, { 2, right.c_str() }, { 0, nullptr } };
    const flagtab two_over[] = { { 1, left.c_str() }, { 2, right_plus.c_str() }, { 0, nullptr } };

    EXPECT_EQ(genflags2str(1, one_fits), fits);
    EXPECT_EQ(genflags2str(3, two_fit), left + "|" + right);
    // Only names whose bit is set count towards the limit: the same table that overflows with
    // flags 3 is fine with flags 2, which yields 423 characters and no separator.
    EXPECT_EQ(genflags2str(2, two_over), right_plus);
    EXPECT_EXIT(genflags2str(1, one_over), ExitedWithCode(2), "fatal: buffer overflow in genflags2str");
    EXPECT_EXIT(genflags2str(3, two_over), ExitedWithCode(2), "buffer overflow in genflags2str");
}

} // namespace
