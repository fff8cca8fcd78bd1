// Code generation: the instruction lists that program text compiles into,
// checked through the instruction printer, and the diagnostics of the code
// generator.
#include "support.h"

#include "awkgram.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One printed instruction: its opcode name and its operand text, with every
// instruction address replaced by "@n", the position of that instruction in
// the listing ("@?" for one outside it).
std::string normalize(const std::string &raw)
{
    // One instruction taken from the raw listing. `address` keeps the text between the colon and
    // the closing bracket, 0x included, because the second pass compares it as a string with the
    // addresses found in operands.
    struct Entry {
        std::string address;
        std::string text;
    };
    // Two passes are needed: a jump may point forward, so the position of its target is known only
    // once all lines have been read. An entry's index in this vector is the n of its "@n".
    std::vector<Entry> entries;
    size_t pos = 0;
    while (pos < raw.size()) {
        size_t end = raw.find('\n', pos);
        // A last line without a newline runs to the end of the text; pos then becomes raw.size() +
        // 1, which ends the loop.
        if (end == std::string::npos)
            end = raw.size();
        std::string line = raw.substr(pos, end - pos);
        pos = end + 1;
        // An instruction line looks like "[  line:address] name : operands". The line number may
        // be blank, so the test asks just for the opening bracket, a colon and "] ".
        size_t colon = line.find(':');
        size_t close = line.find("] ");
        if (!line.empty() && line[0] == '[' && colon != std::string::npos && close != std::string::npos) {
            // The name sits in a column of 20 characters after "] ", padded with blanks that are
            // stripped here. Op_indirect_func_cal in the expected listings fills the column
            // exactly; anything longer is cut to 20.
            std::string name = line.substr(close + 2, 20);
            while (!name.empty() && name.back() == ' ')
                name.pop_back();
            // Operands begin 24 characters from the closing bracket: 2 for "] ", 20 for the name
            // and 2 for ": ". An instruction without operands ends there, and the size test gives
            // it an empty rest.
            std::string rest = line.size() > close + 24 ? line.substr(close + 24) : "";
            entries.push_back({ line.substr(colon + 1, close - colon - 1), name + " " + rest });
        } else if (!entries.empty()) {
            // Other lines continue the operands of the instruction before them: their indentation
            // is dropped and they are joined with one space. Blank lines add nothing, and text
            // ahead of the first instruction is ignored because there is no entry to attach it to.
            size_t first = line.find_first_not_of(" \t");
            if (first != std::string::npos)
                entries.back().text += " " + line.substr(first);
        }
    }
    std::string out;
    for (const Entry &e : entries) {
        std::string text;
        for (size_t i = 0; i < e.text.size();) {
            // Every "0x" in an entry's text is taken for an address, even inside a quoted
            // constant, so a table program with 0x in a string would see it rewritten as a label.
            if (e.text.compare(i, 2, "0x") != 0) {
                text += e.text[i++];
                continue;
            }
            size_t j = i + 2;
            while (j < e.text.size() && isxdigit(static_cast<unsigned char>(e.text[j])))
                j++;
            std::string addr = e.text.substr(i, j - i);
            std::string label = "@?";
            // The whole string must match, so an operand has to show an address in the same form
            // as the bracket does. An address that belongs to no entry keeps "@?".
            for (size_t k = 0; k < entries.size(); k++)
                if (entries[k].address == addr)
                    label = "@" + std::to_string(k);
            text += label;
            i = j;
        }
        // The name was joined to its operands with a space, so an instruction without operands
        // would end in one. Stripping it lets the tables write plain "Op_pop".
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        out += text + "\n";
    }
    return out;
}

// Prints an instruction list into memory with print_code and returns it normalized. Labels count
// from the first instruction printed, so a function's listing starts at @0 just as the main
// program's does.
std::string listing(INSTRUCTION *code)
{
    char *buf = nullptr;
    size_t len = 0;
    // The stream allocates buf, and buf and len can be relied on only after a flush or close.
    // Hence fclose comes before the copy into raw, and free after it.
    FILE *fp = open_memstream(&buf, &len);
    pf_data pd{ fprintf, fp, false };
    print_code(code, &pd);
    fclose(fp);
    std::string raw(buf, len);
    free(buf);
    return normalize(raw);
}

// What compile() hands to a test. The listing is made right after the parse so that most tests can
// compare text; `code` serves those that inspect single instructions.
struct Compiled {
    // Result of parse_program, 0 on success. Otherwise `text` is empty, so the tests check the
    // status before they compare listings.
    int status;
    INSTRUCTION *code;
    std::string text;            // the normalized listing of the program
    std::string errors;          // what the parse wrote on standard error
};

// Parses `program` as command-line text in the main context, the way
// start-up does.  Functions defined by earlier tests are removed first, so
// that each program starts with no functions.
Compiled compile(const char *program, int flags = 0, bool capture = true)
{
    test_init_symbols();
    // The list ends with a null pointer and its array belongs to this function: destroy_symbol
    // removes each function, and the free below releases the array itself.
    NODE **funcs = function_list(false);
    for (NODE **f = funcs; *f != nullptr; f++)
        destroy_symbol(*f);
    free(funcs);

    // Lives until compile() returns, so the flags cover both the parse and the listing made in the
    // return statement.
    ScopedFlags scoped(flags);
    // Drops the sources of the previous compile; without this the new text would join a list that
    // still holds them.
    free_srcfiles(srcfiles);
    add_srcfile(SOURCE_CMDLINE, program, srcfiles, nullptr, nullptr);
    if (capture)
        testing::internal::CaptureStderr();
    INSTRUCTION *code = nullptr;
    int status = parse_program(&code);
    // Capture stops here, ahead of the cleanup below, so `errors` holds just what the parse wrote.
    // With capture off it stays empty and messages go to the real standard error, which a death
    // test needs.
    std::string errors = capture ? testing::internal::GetCapturedStderr() : "";
    if (status != 0) {
        // A failed parse leaves its function uses counted; start the next
        // parse without them, as a new run would.
        ScopedFlags quiet(0);
        // Without this, a call in a program that failed would still be counted when a later lint
        // row is checked, and could add a warning to the output that row expects.
        check_funcs();
    }
    return { status, code, status == 0 ? listing(code) : "", errors };
}

// The listing of a user function's code, from its Op_func.
std::string function_listing(const char *name)
{
    // A missing function gives a marker text instead of a null dereference, so the comparison in
    // the test fails with a readable message.
    NODE *f = lookup(name);
    if (f == nullptr || f->type != Node_func)
        return "(no function)";
    // The body hangs off the function's symbol and is not in the list that parse_program returns,
    // so it has to be printed separately.
    return listing(f->code_ptr);
}

// The program's instructions after its first rule's Op_rule, up to (not
// including) the instruction `stop` opcode; the shape of one BEGIN action.
std::string begin_action(const Compiled &c)
{
    // Skips the first line, the Op_rule. If the text has no newline, find gives npos and adding 1
    // wraps to 0, so an empty listing needs no special case.
    size_t start = c.text.find('\n') + 1;
    // The Op_no_op in front of Op_atexit closes the program, not the action. For "if (x) y = 1;
    // else y = 2" the listing has two in a row; the match falls on the second, so the action's own
    // Op_no_op stays in the result. With no match the whole listing is returned, which shows up in
    // the comparison.
    size_t end = c.text.find("Op_no_op\nOp_atexit\n");
    if (end == std::string::npos)
        return c.text;
    // The text is cut but the labels are not renumbered: Op_rule is @0, so the action's first
    // instruction is @1. In "y = a && b && c" both Op_and jump to @6, the sixth line of that
    // shape.
    return c.text.substr(start, end - start);
}

// Flags printed for a whole number written in the program. The 0 that the code generator supplies
// for $0 or for unary plus lacks NUMINT, so those rows spell their flags out.
const char *const N = "[MALLOC|NUMCUR|NUMBER|NUMINT]";
// Flags printed for an ordinary string constant. One written with a leading underscore, as in
// _"t", also carries INTLSTR and is spelled out in its row.
const char *const S = "[MALLOC|STRING|STRCUR]";

// Expands the placeholders in its own copy of the text: "Op_push_i 1 $N" becomes "Op_push_i 1
// [MALLOC|NUMCUR|NUMBER|NUMINT]". Each search starts again at the beginning, and the loops end
// because neither replacement contains a placeholder.
std::string fill(std::string text)
{
    for (size_t p; (p = text.find("$N")) != std::string::npos;)
        text.replace(p, 2, N);
    for (size_t p; (p = text.find("$S")) != std::string::npos;)
        text.replace(p, 2, S);
    return text;
}

// One row of a shape table. The tests run the program through compile(), cut out the action with
// begin_action() and compare it with the expected text after fill().
struct Shape {
    // Each program is a single BEGIN rule. Code of a further rule would land between the action
    // and the closing Op_no_op, and so in the compared text.
    const char *program;
    const char *code;            // the BEGIN action; $N and $S stand for the flag names
};

// Store forms, concatenation chains, constant operands and the other
// expression shapes, each as the body of a BEGIN rule.
const Shape expression_shapes[] = {
    { "BEGIN { x = 1 }", "Op_store_var x = 1 $N\n" },
    { "BEGIN { x = y }", "Op_push y\nOp_store_var x\n" },
    { "BEGIN { x = _\"t\" }", "Op_push_i \"t\" [MALLOC|STRING|STRCUR|INTLSTR]\nOp_store_var x\n" },
    { "BEGIN { x = y = 1 }",
      "Op_push_i 1 $N\nOp_push_lhs y [do_reference = false]\nOp_assign\nOp_store_var x\n" },
    { "BEGIN { s = s \"a\" \"b\" }",
      "Op_push_i \"a\" $S\nOp_no_op\nOp_push_i \"b\" $S\nOp_concat [expr_count = 2] [concat_flag = 0]\n"
      "Op_assign_concat s\n" },
    { "BEGIN { s = s \"a\" }", "Op_push_i \"a\" $S\nOp_no_op\nOp_assign_concat s\n" },
    { "BEGIN { s = s f(x) }",
      "Op_push s\nOp_push_param x\nOp_func_call [func_name = f] [arg_count = 1]\n"
      "Op_concat [expr_count = 2] [concat_flag = 0]\nOp_push_lhs s [do_reference = false]\nOp_assign\nOp_pop\n" },
    { "BEGIN { t = s \"a\" }",
      "Op_push s\nOp_push_i \"a\" $S\nOp_concat [expr_count = 2] [concat_flag = 0]\nOp_store_var t\n" },
    { "BEGIN { print a b c d }",
      "Op_push a\nOp_push b\nOp_no_op\nOp_push c\nOp_no_op\nOp_push d\n"
      "Op_concat [expr_count = 4] [concat_flag = 0]\nOp_K_print [expr_count = 1] [redir_type = \"\"]\n" },
    { "BEGIN { a[i] = 1 }", "Op_push_i 1 $N\nOp_no_op\nOp_push i\nOp_store_sub a [sub_count = 1]\n" },
    { "BEGIN { a[i+1] = 1 }",
      "Op_push_i 1 $N\nOp_push_array a\nOp_push i\nOp_plus_i 1 $N\n"
      "Op_subscript_lhs [sub_count = 1] [do_reference = false]\nOp_assign\nOp_subscript_assign\nOp_pop\n" },
    { "BEGIN { a[i,j] = 1 }",
      "Op_push_i 1 $N\nOp_push_array a\nOp_push i\nOp_push j\n"
      "Op_subscript_lhs [sub_count = 2] [do_reference = false]\nOp_assign\nOp_subscript_assign\nOp_pop\n" },
    { "BEGIN { $1 = \"x\" }", "Op_push_i \"x\" $S\nOp_push_i 1 $N\nOp_store_field\n" },
    { "BEGIN { $1++ }",
      "Op_push_i 1 $N\nOp_field_spec_lhs [target_assign = @4] [do_reference = true]\nOp_postincrement\n"
      "Op_field_assign [invalidate_field0()]\nOp_pop\n" },
    { "BEGIN { x += 2 }", "Op_push_i 2 $N\nOp_push_lhs x [do_reference = true]\nOp_assign_plus\nOp_pop\n" },
    { "BEGIN { y = x + 1 }", "Op_push x\nOp_plus_i 1 $N\nOp_store_var y\n" },
    { "BEGIN { y = 1 + x }", "Op_push_i 1 $N\nOp_push x\nOp_plus\nOp_store_var y\n" },
    { "BEGIN { y = x * 2 / 3 % 4 - 5 ^ 6 }",
      "Op_push x\nOp_times_i 2 $N\nOp_quotient_i 3 $N\nOp_mod_i 4 $N\nOp_push_i 5 $N\nOp_exp_i 6 $N\n"
      "Op_minus\nOp_store_var y\n" },
    { "BEGIN { y = -3 }", "Op_store_var y = -3 $N\n" },
    { "BEGIN { y = - -3 }", "Op_store_var y = 3 $N\n" },
    { "BEGIN { y = -\"3\" }", "Op_push_i \"3\" $S\nOp_unary_minus\nOp_store_var y\n" },
    { "BEGIN { y = +x }", "Op_push x\nOp_plus_i 0 [MALLOC|NUMCUR|NUMBER]\nOp_store_var y\n" },
    { "BEGIN { y = !x }", "Op_push x\nOp_not\nOp_store_var y\n" },
    { "BEGIN { y = a && b && c }",
      "Op_push a\nOp_and [target_jmp = @6]\nOp_push b\nOp_and [target_jmp = @6]\nOp_push c\nOp_and_final\n"
      "Op_store_var y\n" },
    { "BEGIN { y = a || b }", "Op_push a\nOp_or [target_jmp = @4]\nOp_push b\nOp_or_final\nOp_store_var y\n" },
    { "BEGIN { y = a < b }", "Op_push a\nOp_push b\nOp_less\nOp_store_var y\n" },
    { "BEGIN { y = a ~ /x/ }", "Op_push a\nOp_match /x/\nOp_store_var y\n" },
    { "BEGIN { y = a !~ b }", "Op_push a\nOp_push b\nOp_nomatch\nOp_store_var y\n" },
    { "BEGIN { y = k in a }", "Op_push k\nOp_push_array a\nOp_in_array [expr_count = 1]\nOp_store_var y\n" },
    { "BEGIN { y = (i, j) in a }",
      "Op_push i\nOp_push j\nOp_push_array a\nOp_in_array [expr_count = 2]\nOp_store_var y\n" },
    { "BEGIN { y = a[1][2] }",
      "Op_push_array a\nOp_push_i 1 $N\nOp_sub_array [sub_count = 1]\nOp_push_i 2 $N\n"
      "Op_subscript [sub_count = 1]\nOp_store_var y\n" },
    { "BEGIN { y = c ? 1 : 2 }",
      "Op_push c\nOp_jmp_false [target_jmp = @5]\nOp_push_i 1 $N\nOp_jmp [target_jmp = @6]\nOp_push_i 2 $N\n"
      "Op_no_op\nOp_store_var y\n" },
    { "BEGIN { x }", "Op_push x\nOp_pop\nOp_lint [lint_type = LINT_no_effect]\n" },
    { "BEGIN { getline x < \"f\" }",
      "Op_push_i \"f\" $S\nOp_push_lhs x [do_reference = false]\n"
      "Op_K_getline_redir [into_var = true] [redir_type = \" < \"]\nOp_pop\n" },
    { "BEGIN { \"cmd\" | getline $2 }",
      "Op_push_i \"cmd\" $S\nOp_push_i 2 $N\nOp_field_spec_lhs [target_assign = @5] [do_reference = false]\n"
      "Op_K_getline_redir [into_var = true] [redir_type = \" | \"]\n"
      "Op_field_assign [invalidate_field0()]\nOp_pop\n" },
    { "BEGIN { f(a, b[1], 2) }",
      "Op_push_param a\nOp_push_array b\nOp_push_i 1 $N\nOp_subscript [sub_count = 1]\nOp_push_i 2 $N\n"
      "Op_func_call [func_name = f] [arg_count = 3]\nOp_pop\n" },
    { "BEGIN { @g(1) }", "Op_push g\nOp_push_i 1 $N\nOp_indirect_func_cal [func_name = g] [arg_count = 1]\nOp_pop\n" },
};

// Statement shapes: loops with their jumps, switch dispatch, print forms,
// delete, exit and return.
const Shape statement_shapes[] = {
    { "BEGIN { if (x) y = 1; else y = 2 }",
      "Op_push x\nOp_jmp_false [target_jmp = @5]\nOp_store_var y = 1 $N\nOp_jmp [target_jmp = @6]\n"
      "Op_store_var y = 2 $N\nOp_no_op\n" },
    { "BEGIN { if (x = 1) y }",
      "Op_push_i 1 $N\nOp_push_lhs x [do_reference = false]\nOp_assign\nOp_lint [lint_type = LINT_assign_in_cond]\n"
      "Op_jmp_false [target_jmp = @9]\nOp_push y\nOp_pop\nOp_jmp [target_jmp = @9]\nOp_no_op\n" },
    { "BEGIN { while (x) { if (y) break; continue } }",
      "Op_push x\nOp_jmp_false [target_jmp = @10]\nOp_push y\nOp_jmp_false [target_jmp = @7]\n"
      "Op_K_break [target_jmp = @10]\nOp_jmp [target_jmp = @7]\nOp_no_op\nOp_K_continue [target_jmp = @1]\n"
      "Op_jmp [target_jmp = @1]\nOp_no_op\n" },
    { "BEGIN { do x++; while (x < 3) }",
      "Op_push_lhs x [do_reference = true]\nOp_postincrement\nOp_pop\nOp_push x\nOp_push_i 3 $N\nOp_less\n"
      "Op_jmp_true [target_jmp = @1]\nOp_no_op\n" },
    { "BEGIN { for (i = 0; i < 3; i++) continue }",
      "Op_store_var i = 0 $N\nOp_push i\nOp_push_i 3 $N\nOp_less\nOp_jmp_false [target_jmp = @11]\n"
      "Op_K_continue [target_jmp = @7]\nOp_push_lhs i [do_reference = true]\nOp_postincrement\nOp_pop\n"
      "Op_jmp [target_jmp = @2]\nOp_no_op\n" },
    { "BEGIN { for (;;) break }",
      "Op_no_op\nOp_K_break [target_jmp = @4]\nOp_jmp [target_jmp = @1]\nOp_no_op\n" },
    { "BEGIN { for (k in a) print k }",
      "Op_push_array a\nOp_arrayfor_init [target_jmp = @7]\nOp_arrayfor_incr [array_var = k] [target_jmp = @7]\n"
      "Op_push k\nOp_K_print [expr_count = 1] [redir_type = \"\"]\nOp_jmp [target_jmp = @3]\nOp_arrayfor_final\n" },
    { "BEGIN { for (k in a) delete a[k] }",
      "Op_push_lhs k [do_reference = false]\nOp_no_op\nOp_push_array a\nOp_K_delete_loop\n" },
    { "BEGIN { for (k in a) delete a[k+0] }",
      "Op_push_array a\nOp_arrayfor_init [target_jmp = @10]\nOp_arrayfor_incr [array_var = k] [target_jmp = @10]\n"
      "Op_push k\nOp_plus_i 0 $N\nOp_no_op\nOp_push_array a\nOp_K_delete [expr_count = 1]\nOp_jmp [target_jmp = @3]\n"
      "Op_arrayfor_final\n" },
    { "BEGIN { for (k in a) delete b[k] }",
      "Op_push_array a\nOp_arrayfor_init [target_jmp = @9]\nOp_arrayfor_incr [array_var = k] [target_jmp = @9]\n"
      "Op_push k\nOp_no_op\nOp_push_array b\nOp_K_delete [expr_count = 1]\nOp_jmp [target_jmp = @3]\n"
      "Op_arrayfor_final\n" },
    { "BEGIN { delete a[1, 2][3]; delete a; delete (a) }",
      "Op_push_i 1 $N\nOp_push_i 2 $N\nOp_concat [expr_count = 2] [concat_flag = CSUBSEP]\nOp_push_i 3 $N\n"
      "Op_no_op\nOp_push_array a\nOp_K_delete [expr_count = 2]\nOp_push_array a\nOp_K_delete [expr_count = 0]\n"
      "Op_push_array a\nOp_K_delete [expr_count = 0]\n" },
    { "BEGIN { switch (x) { case 1: a; case /re/: b; break; default: c; case \"s\": d } }",
      "Op_push x\nOp_push_i 1 $N\nOp_K_case [target_jmp = @10] [match_exp = false]\nOp_push_re /re/\n"
      "Op_K_case [target_jmp = @13] [match_exp = true]\nOp_push_i \"s\" $S\nOp_K_case [target_jmp = @20] [match_exp = false]\n"
      "Op_pop\nOp_jmp [target_jmp = @17]\nOp_push a\nOp_pop\nOp_lint [lint_type = LINT_no_effect]\n"
      "Op_push b\nOp_pop\nOp_lint [lint_type = LINT_no_effect]\nOp_K_break [target_jmp = @23]\n"
      "Op_push c\nOp_pop\nOp_lint [lint_type = LINT_no_effect]\nOp_push d\nOp_pop\nOp_lint [lint_type = LINT_no_effect]\n"
      "Op_no_op\n" },
    { "BEGIN { print; print $0; print $1; printf \"%d\", 1 > \"out\" }",
      "Op_K_print_rec [redir_type = \"\"]\nOp_K_print_rec [redir_type = \"\"]\nOp_push_i 1 $N\nOp_field_spec\n"
      "Op_K_print [expr_count = 1] [redir_type = \"\"]\nOp_push_i \"out\" $S\nOp_push_i \"%d\" $S\nOp_push_i 1 $N\n"
      "Op_K_printf [expr_count = 2] [redir_type = \" > \"]\n" },
    { "BEGIN { print > \"out\" }", "Op_push_i \"out\" $S\nOp_K_print_rec [redir_type = \" > \"]\n" },
    { "BEGIN { exit }", "Op_push_i Nnull_string [MALLOC|STRING|STRCUR|NUMCUR|NUMBER]\n"
                        "Op_K_exit [target_end = @3] [target_atexit = @4]\n" },
    { "BEGIN { exit 3 }", "Op_push_i 3 $N\nOp_K_exit [target_end = @3] [target_atexit = @4]\n" },
    { "BEGIN { getline }",
      "Op_K_getline [into_var = false] [target_beginfile = @6] [target_endfile = @8]\nOp_pop\n" },
};

// Symbols are set up before each test body because some tests use the symbol table or the function
// use counts before calling compile(), or without calling it.
class CodegenTest : public ::testing::Test {
protected:
    void SetUp() override { test_init_symbols(); }
};

// Rows set short forms against cases that must stay general. "x = 1" is one Op_store_var carrying
// the constant, while "x = y = 1" must leave the inner value on the stack and so keeps Op_push_lhs
// and Op_assign for y. Appending constants to s gives Op_assign_concat, but "s = s f(x)" keeps the
// full concatenation and assignment.
TEST_F(CodegenTest, ExpressionShapes)
{
    for (const Shape &s : expression_shapes) {
        Compiled c = compile(s.program);
        // A failed parse ends the test, since there is no listing to compare; a wrong listing is
        // reported and the loop goes on to the next row.
        ASSERT_EQ(c.status, 0) << s.program << "\n" << c.errors;
        EXPECT_EQ(begin_action(c), fill(s.code)) << s.program;
    }
}

// Jump targets matter most here. In the while row break goes to @10, past the loop, and continue
// to @1, where the condition is evaluated again; in the counting for loop continue goes to the
// increment at @7, not to the condition at @2. A loop that deletes a[k] from the array it walks
// becomes Op_K_delete_loop, while a[k+0] and b[k] keep the ordinary loop.
TEST_F(CodegenTest, StatementShapes)
{
    for (const Shape &s : statement_shapes) {
        Compiled c = compile(s.program);
        ASSERT_EQ(c.status, 0) << s.program << "\n" << c.errors;
        EXPECT_EQ(begin_action(c), fill(s.code)) << s.program;
    }
}

// The hooks are empty because the code is printed and not run; it is enough that the pointers are
// set, so that Op_var_update and Op_var_assign are generated. The expected listings show "(null)"
// where a hook's name would stand.
void fake_update() {}
void fake_assign() {}

// A special variable: its hooks run around every read and assignment.
TEST_F(CodegenTest, SpecialVariableHooks)
{
    // SPV is installed only if it is not there yet, so a symbol left from an earlier run in the
    // same process is used again. The hooks must be in place before the first compile below.
    if (lookup("SPV") == nullptr) {
        NODE *v = install_symbol(estrdup("SPV", 3), Node_var);
        v->var_update = fake_update;
        v->var_assign = fake_assign;
    }
    // Where "x = 1" is one Op_store_var, "SPV = 1" needs the long form so that the hooks fit
    // around the assignment. In the for loop the back jump goes to @4, Op_arrayfor_incr: the
    // update hook at @3 runs once before the loop, the assign hook at @5 after each new index.
    const Shape shapes[] = {
        { "BEGIN { SPV = 1 }",
          "Op_push_i 1 $N\nOp_var_update [update_(null)()]\nOp_push_lhs SPV [do_reference = false]\nOp_assign\n"
          "Op_var_assign [set_(null)()]\nOp_pop\n" },
        { "BEGIN { SPV += 1 }",
          "Op_push_i 1 $N\nOp_var_update [update_(null)()]\nOp_push_lhs SPV [do_reference = false]\nOp_assign_plus\n"
          "Op_var_assign [set_(null)()]\nOp_pop\n" },
        { "BEGIN { x = SPV }", "Op_var_update [update_(null)()]\nOp_push SPV\nOp_store_var x\n" },
        { "BEGIN { for (SPV in a) ; }",
          "Op_push_array a\nOp_arrayfor_init [target_jmp = @7]\nOp_var_update [update_(null)()]\n"
          "Op_arrayfor_incr [array_var = SPV] [target_jmp = @7]\nOp_var_assign [set_(null)()]\n"
          "Op_jmp [target_jmp = @4]\nOp_arrayfor_final\n" },
        { "BEGIN { sub(/x/, \"y\", SPV) }",
          "Op_push_re /x/\nOp_push_i \"y\" $S\nOp_var_update [update_(null)()]\nOp_push_lhs SPV [do_reference = true]\n"
          "Op_sub_builtin sub [arg_count = 3] [sub_flags = ]\nOp_var_assign [set_(null)()] [assign_ctxt = Op_sub_builtin]\n"
          "Op_pop\n" },
        { "BEGIN { getline SPV }",
          "Op_var_update [update_(null)()]\nOp_push_lhs SPV [do_reference = false]\n"
          "Op_K_getline [into_var = true] [target_beginfile = @9] [target_endfile = @11]\n"
          "Op_var_assign [set_(null)()] [assign_ctxt = Op_K_getline]\nOp_pop\n" },
    };
    for (const Shape &s : shapes) {
        Compiled c = compile(s.program);
        ASSERT_EQ(c.status, 0) << s.program << "\n" << c.errors;
        EXPECT_EQ(begin_action(c), fill(s.code)) << s.program;
    }
}

// An exit without an expression still has a value pushed for it, Nnull_string, so the instruction
// itself carries a mark that nothing was written. An empty string or an unset variable counts as
// an expression and leaves the mark at 0.
TEST_F(CodegenTest, BareExitIsMarked)
{
    struct {
        const char *program;
        long bare;
    } cases[] = { { "BEGIN { exit }", 1 }, { "BEGIN { exit \"\" }", 0 }, { "BEGIN { exit x }", 0 } };
    for (const auto &t : cases) {
        Compiled c = compile(t.program);
        ASSERT_EQ(c.status, 0) << c.errors;
        INSTRUCTION *ip = c.code;
        // The null test comes first, so a list without Op_K_exit ends the walk, and the ASSERT
        // below reports it before exit_bare reads the instruction.
        while (ip != nullptr && ip->opcode != Op_K_exit)
            ip = ip->next;
        ASSERT_NE(ip, nullptr) << t.program;
        EXPECT_EQ(exit_bare(ip), t.bare) << t.program;
    }
}

// With BEGIN alone there is no record loop and the code runs straight into Op_stop. The four
// instructions after it are not reached by falling through: they are the empty BEGINFILE and
// ENDFILE blocks at @6 and @8, the two targets that the plain getline row of the statement shapes
// shows.
TEST_F(CodegenTest, BeginOnlyLayout)
{
    Compiled c = compile("BEGIN { print 1 }");
    ASSERT_EQ(c.status, 0) << c.errors;
    EXPECT_EQ(c.text, fill("Op_rule [in_rule = BEGIN] [source_file = cmd. line]\n"
                           "Op_push_i 1 $N\n"
                           "Op_K_print [expr_count = 1] [redir_type = \"\"]\n"
                           "Op_no_op\n"
                           "Op_atexit\n"
                           "Op_stop\n"
                           "Op_no_op\n"
                           "Op_after_beginfile\n"
                           "Op_no_op\n"
                           "Op_after_endfile\n"));
}

// Layout with all five kinds of rule. BEGIN falls into Op_newfile at @2, BEGINFILE follows, and
// Op_get_record at @7 starts the loop that Op_jmp at @13 closes. Op_newfile also holds the way to
// ENDFILE at @14 and to END at @18. The pattern /x/ has no action, so Op_K_print_rec is supplied
// at @11, and a failed match skips it by jumping to @12.
TEST_F(CodegenTest, RecordLoopLayout)
{
    Compiled c = compile("BEGIN { x = 1 }\nBEGINFILE { }\n/x/\nENDFILE { }\nEND { }");
    ASSERT_EQ(c.status, 0) << c.errors;
    EXPECT_EQ(c.text, fill("Op_rule [in_rule = BEGIN] [source_file = cmd. line]\n"
                           "Op_store_var x = 1 $N\n"
                           "Op_newfile [target_jmp = @18] [target_endfile = @14] [target_get_record = @7]\n"
                           "Op_no_op\n"
                           "Op_rule [in_rule = BEGINFILE] [source_file = cmd. line]\n"
                           "Op_no_op\n"
                           "Op_after_beginfile\n"
                           "Op_get_record [target_newfile = @2]\n"
                           "Op_rule [in_rule = Rule] [source_file = cmd. line]\n"
                           "Op_match_rec /x/\n"
                           "Op_jmp_false [target_jmp = @12]\n"
                           "Op_K_print_rec [redir_type = \"\"]\n"
                           "Op_no_op\n"
                           "Op_jmp [target_jmp = @7]\n"
                           "Op_no_op\n"
                           "Op_rule [in_rule = ENDFILE] [source_file = cmd. line]\n"
                           "Op_no_op\n"
                           "Op_after_endfile\n"
                           "Op_no_op\n"
                           "Op_rule [in_rule = END] [source_file = cmd. line]\n"
                           "Op_no_op\n"
                           "Op_atexit\n"
                           "Op_stop\n"));
}

// Without a BEGIN rule the loop starts at @0. next jumps to Op_get_record at @3, the same place as
// the Op_jmp that ends the main block, while nextfile needs two targets: the ENDFILE block at @9
// and Op_newfile at @0.
TEST_F(CodegenTest, NextAndNextfileJumpIntoTheRecordLoop)
{
    Compiled c = compile("{ next; nextfile }");
    ASSERT_EQ(c.status, 0) << c.errors;
    EXPECT_EQ(c.text, "Op_newfile [target_jmp = @11] [target_endfile = @9] [target_get_record = @3]\n"
                      "Op_no_op\n"
                      "Op_after_beginfile\n"
                      "Op_get_record [target_newfile = @0]\n"
                      "Op_rule [in_rule = Rule] [source_file = cmd. line]\n"
                      "Op_K_next [target_jmp = @3]\n"
                      "Op_K_nextfile [target_newfile = @0] [target_endfile = @9]\n"
                      "Op_no_op\n"
                      "Op_jmp [target_jmp = @3]\n"
                      "Op_no_op\n"
                      "Op_after_endfile\n"
                      "Op_no_op\n"
                      "Op_atexit\n"
                      "Op_stop\n");
}

// The lines a rule records: its pattern's lowest and highest lines, or the
// braces of its action.
TEST_F(CodegenTest, RuleLines)
{
    struct {
        const char *program;
        int line, first, last;
    } cases[] = {
        { "BEGIN { }\n\n/x/ &&\n y", 3, 3, 4 },
        { "BEGIN { }\n\n/x/ {\n\n}", 3, 3, 5 },
        { "BEGIN { }\n{\n x = 1\n}", 2, 2, 4 },
    };
    for (const auto &t : cases) {
        Compiled c = compile(t.program);
        ASSERT_EQ(c.status, 0) << c.errors;
        INSTRUCTION *rp = c.code;
        // Each program opens with a BEGIN rule, so the walk must pass over rules of another kind.
        // The opcode is tested first, so that in_rule is read just for Op_rule instructions.
        while (rp != nullptr && !(rp->opcode == Op_rule && in_rule(rp) == RULE_MAIN))
            rp = rp->next;
        ASSERT_NE(rp, nullptr) << t.program;
        EXPECT_EQ(rp->source_line, t.line) << t.program;
        EXPECT_EQ(first_line(rp), t.first) << t.program;
        EXPECT_EQ(last_line(rp), t.last) << t.program;
        // The end of the action is the Op_no_op that closes the rule's block, and this holds for
        // the pattern without an action as well.
        EXPECT_EQ(action_end(rp)->opcode, Op_no_op) << t.program;
    }
}

// The dump's headings: each rule by its kind, each function with its
// parameters; an instruction without a line has a blank line field.
TEST_F(CodegenTest, DumpModeHeadings)
{
    Compiled c = compile("function fl(pa, pb) { }\nBEGIN { }");
    ASSERT_EQ(c.status, 0) << c.errors;
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    // The last member, false in listing(), asks for the headings. The raw text is checked because
    // normalize() discards line numbers and whatever precedes the first instruction.
    pf_data pd{ fprintf, fp, true };
    print_code(c.code, &pd);
    print_code(lookup("fl")->code_ptr, &pd);
    fclose(fp);
    std::string raw(buf, len);
    free(buf);
    EXPECT_EQ(raw.find("\n\t# BEGIN\n\n[     2:0x"), 0u) << raw;
    EXPECT_NE(raw.find("\n\t# Function: fl (pa, pb)\n\n[     1:0x"), std::string::npos) << raw;
    EXPECT_NE(raw.find("] Op_atexit           : \n"), std::string::npos) << raw;
    EXPECT_NE(raw.find("\n[      :0x"), std::string::npos) << raw;
}

// Code compiled in a context of its own (the debugger's eval) has no
// record loop and no Op_atexit.
TEST_F(CodegenTest, OtherContextHasNoRecordLoop)
{
    // The source is added and parsed after push_context, so both happen in the new context and not
    // in the main one that compile() works in.
    PARSE_CONTEXT *ctxt = push_context(new_context());
    add_srcfile(SOURCE_CMDLINE, "BEGIN { x = 1 }\n{ y = 2 }", srcfiles, nullptr, nullptr);
    INSTRUCTION *code = nullptr;
    int status = parse_program(&code);
    // The listing is taken while the context is still there, so that nothing after free_context
    // has to read the instructions.
    std::string text = status == 0 ? listing(code) : "";
    EXPECT_EQ(ip_newfile, nullptr);
    EXPECT_EQ(ip_atexit, nullptr);
    pop_context();
    free_context(ctxt, true);
    // The ASSERT waits until the old context is back. It leaves the test on failure, and placed
    // earlier it would leave the new context pushed for the tests that follow.
    ASSERT_EQ(status, 0);
    // With no Op_get_record and no jump back, the code of the second rule simply follows the BEGIN
    // action and runs on into Op_stop.
    EXPECT_EQ(text, fill("Op_rule [in_rule = BEGIN] [source_file = cmd. line]\n"
                         "Op_store_var x = 1 $N\n"
                         "Op_rule [in_rule = Rule] [source_file = cmd. line]\n"
                         "Op_store_var y = 2 $N\n"
                         "Op_no_op\n"
                         "Op_no_op\n"
                         "Op_stop\n"));
}

// A BEGINFILE rule alone is enough to generate the loop: Op_get_record at @5 is followed by a main
// block of one Op_no_op and a jump straight back to @5.
TEST_F(CodegenTest, OnlyBeginfileHasLoopWithEmptyMainBlock)
{
    Compiled c = compile("BEGINFILE { }");
    ASSERT_EQ(c.status, 0) << c.errors;
    EXPECT_NE(c.text.find("Op_get_record [target_newfile = @0]\nOp_no_op\nOp_jmp [target_jmp = @5]\n"),
              std::string::npos) << c.text;
}

// Op_line_range at @5 has the second condition, at @10, as its target, so a range that is already
// open skips the test of NR == 1. Both Op_cond_pair instructions refer back to @5 and jump to @14,
// after which Op_jmp_false decides whether the record is printed.
TEST_F(CodegenTest, RangePattern)
{
    Compiled c = compile("NR == 1, NR == 3");
    ASSERT_EQ(c.status, 0) << c.errors;
    size_t start = c.text.find("Op_rule [in_rule = Rule]");
    ASSERT_NE(start, std::string::npos) << c.text;
    // The cut ends at the jump that closes the record loop. The blank and bracket in "Op_jmp
    // [target_jmp" keep the search from stopping at the Op_jmp_false inside the rule.
    EXPECT_EQ(c.text.substr(start, c.text.find("Op_jmp [target_jmp") - start),
              fill("Op_rule [in_rule = Rule] [source_file = cmd. line]\n"
                   "Op_line_range [triggered = 0] [target_jmp = @10]\n"
                   "Op_push NR\nOp_push_i 1 $N\nOp_equal\n"
                   "Op_cond_pair [line_range = @5] [target_jmp = @14]\n"
                   "Op_push NR\nOp_push_i 3 $N\nOp_equal\n"
                   "Op_cond_pair [line_range = @5] [target_jmp = @14]\n"
                   "Op_no_op\nOp_jmp_false [target_jmp = @17]\nOp_K_print_rec [redir_type = \"\"]\nOp_no_op\n"));
}

// Under the pretty-printer the markers stay and the delete loop is not made.
TEST_F(CodegenTest, PrettyPrintKeepsMarkersAndNoDeleteLoop)
{
    // Without the flag the same for loop compiles to Op_K_delete_loop, as the statement shapes
    // show. Substrings are enough here, since the test asks which opcodes occur and not in what
    // order.
    Compiled c = compile("BEGIN { for (k in a) delete a[k]; if (x) y = 1 }", DO_PRETTY_PRINT);
    ASSERT_EQ(c.status, 0) << c.errors;
    EXPECT_EQ(c.text.find("Op_K_delete_loop"), std::string::npos) << c.text;
    EXPECT_NE(c.text.find("Op_K_arrayfor"), std::string::npos) << c.text;
    EXPECT_NE(c.text.find("Op_K_if"), std::string::npos) << c.text;
    EXPECT_NE(c.text.find("Op_exec_count"), std::string::npos) << c.text;
}

// Built-in calls: default arguments, array and regexp arguments, targets.
const Shape builtin_shapes[] = {
    { "BEGIN { n = length }", "Op_push_i 0 [MALLOC|NUMCUR|NUMBER]\nOp_field_spec\nOp_builtin length [arg_count = 1]\n"
                              "Op_store_var n\n" },
    { "BEGIN { n = length() }", "Op_push_i 0 [MALLOC|NUMCUR|NUMBER]\nOp_field_spec\nOp_builtin length [arg_count = 1]\n"
                                "Op_store_var n\n" },
    { "BEGIN { n = length(a) }", "Op_push_arg a\nOp_builtin length [arg_count = 1]\nOp_store_var n\n" },
    { "BEGIN { n = length(a b) }",
      "Op_push a\nOp_push b\nOp_concat [expr_count = 2] [concat_flag = 0]\nOp_builtin length [arg_count = 1]\n"
      "Op_store_var n\n" },
    { "BEGIN { n = isarray(a) }", "Op_push_arg a\nOp_builtin isarray [arg_count = 1]\nOp_store_var n\n" },
    { "BEGIN { n = split(s, a) }",
      "Op_push s\nOp_push_array a\nOp_push FS\nOp_push_re\nOp_builtin split [arg_count = 3]\nOp_store_var n\n" },
    { "BEGIN { n = split(s, a, /,/, seps) }",
      "Op_push s\nOp_push_array a\nOp_push_re /,/\nOp_push_array seps\nOp_builtin split [arg_count = 4]\n"
      "Op_store_var n\n" },
    { "BEGIN { n = patsplit(s, a) }",
      "Op_push s\nOp_push_array a\nOp_push FPAT\nOp_push_re\nOp_builtin patsplit [arg_count = 3]\nOp_store_var n\n" },
    { "BEGIN { n = match(s, \"x\", m) }",
      "Op_push s\nOp_push_i \"x\" $S\nOp_push_re\nOp_push_array m\nOp_builtin match [arg_count = 3]\nOp_store_var n\n" },
    { "BEGIN { n = asort(a, b) }", "Op_push_array a\nOp_push_array b\nOp_builtin asort [arg_count = 2]\nOp_store_var n\n" },
    { "BEGIN { n = rand() }", "Op_builtin rand [arg_count = 0]\nOp_store_var n\n" },
    { "BEGIN { sub(/x/, \"y\") }",
      "Op_push_re /x/\nOp_push_i \"y\" $S\nOp_push_i 0 [MALLOC|NUMCUR|NUMBER]\n"
      "Op_field_spec_lhs [target_assign = @6] [do_reference = true]\nOp_sub_builtin sub [arg_count = 3] [sub_flags = ]\n"
      "Op_field_assign [invalidate_field0()]\nOp_pop\n" },
    { "BEGIN { gsub(/x/, \"y\", s) }",
      "Op_push_re /x/\nOp_push_i \"y\" $S\nOp_push_lhs s [do_reference = true]\n"
      "Op_sub_builtin gsub [arg_count = 3] [sub_flags = GSUB]\nOp_pop\n" },
    { "BEGIN { gsub(\"x\", \"y\", a[1]) }",
      "Op_push_i \"x\" $S\nOp_push_re\nOp_push_i \"y\" $S\nOp_push_array a\nOp_push_i 1 $N\n"
      "Op_subscript_lhs [sub_count = 1] [do_reference = true]\nOp_sub_builtin gsub [arg_count = 3] [sub_flags = GSUB]\n"
      "Op_subscript_assign\nOp_pop\n" },
    { "BEGIN { sub(/x/, \"y\", \"lit\") }",
      "Op_push_re /x/\nOp_push_i \"y\" $S\nOp_push_i \"lit\" $S\nOp_sub_builtin sub [arg_count = 3] [sub_flags = LITERAL]\n"
      "Op_pop\n" },
    { "BEGIN { s = gensub(/a/, \"b\", \"g\") }",
      "Op_push_re /a/\nOp_push_i \"b\" $S\nOp_push_i \"g\" $S\nOp_push_i 0 [MALLOC|NUMCUR|NUMBER]\nOp_field_spec\n"
      "Op_sub_builtin gensub [arg_count = 4] [sub_flags = GENSUB]\nOp_store_var s\n" },
};

// Shows what is added to a call. A bare length gets $0 pushed for it; split gets FS and patsplit
// FPAT, followed by Op_push_re. sub without a target works on $0 and stores it back through
// Op_field_assign, while a string literal as target sets the LITERAL flag and has no assignment
// after the call.
TEST_F(CodegenTest, BuiltinCallShapes)
{
    for (const Shape &s : builtin_shapes) {
        Compiled c = compile(s.program);
        ASSERT_EQ(c.status, 0) << s.program << "\n" << c.errors;
        EXPECT_EQ(begin_action(c), fill(s.code)) << s.program;
    }
}

// Failed parses and their messages (the caret line of a yyerror is checked
// end to end).
struct Failure {
    const char *program;
    // DO_TRADITIONAL makes the extra arguments of match and close errors; under lint the same
    // calls merely warn, as the table of warnings shows.
    int flags;
    // Searched for within the captured text, so the source name, the line number and the caret
    // line need not be given.
    const char *message;
};

// In the first switch row the number 1 and the string "1" clash, so duplicate case values are
// found across the two types.
const Failure failures[] = {
    { "BEGIN { substr(s) }", 0, "1 is invalid as number of arguments for substr" },
    { "BEGIN { x = rand(1) }", 0, "1 is invalid as number of arguments for rand" },
    { "BEGIN { sub(/x/, \"y\", f()) }", 0, "sub third parameter is not a changeable object" },
    { "BEGIN { match(s, /x/, m) }", DO_TRADITIONAL, "match: third argument is a vorn extension" },
    { "BEGIN { close(\"x\", \"to\") }", DO_TRADITIONAL, "close: second argument is a vorn extension" },
    { "function fa(p, q, p) { }", 0, "error: function `fa': parameter #3, `p', duplicates parameter #1" },
    { "function fb(fb) { }", 0, "error: function `fb': can't use function name as parameter name" },
    { "function fc() { }\nfunction fc() { }", 0, "error: function name `fc' previously defined" },
    { "BEGIN { gv = 1 }\nfunction gv() { }", 0, "error: function name `gv' previously defined" },
    { "BEGIN { switch (x) { case 1: case \"1\": } }", 0, "error: duplicate case values in switch body: 1" },
    { "BEGIN { switch (x) { default: default: } }", 0, "error: duplicate `default' detected in switch body" },
};

// Both checks are EXPECT, so one wrong row does not hide the rest. compile() clears the function
// uses after each failure, which keeps a call such as f() in one row from affecting the next.
TEST_F(CodegenTest, CompileErrors)
{
    for (const Failure &f : failures) {
        Compiled c = compile(f.program, f.flags);
        EXPECT_NE(c.status, 0) << f.program;
        EXPECT_NE(c.errors.find(f.message), std::string::npos) << f.program << "\n" << c.errors;
    }
}

TEST_F(CodegenTest, RegexpAsIndexSecondArgumentIsFatal)
{
    // Capture is off because the parse ends the child process: the matcher reads the child's
    // standard error, and a capture started inside it would hold the message back.
    EXPECT_EXIT(compile("BEGIN { index(s, /x/) }", 0, false), ::testing::ExitedWithCode(2),
                "fatal: index: regexp constant as second argument is not allowed");
}

// The body closes with a push of Nnull_string and a second Op_K_return, present even after a
// written return, so control cannot run past the end of the function.
TEST_F(CodegenTest, UserFunction)
{
    Compiled c = compile("function fd(pa, pb) { return pa }\nBEGIN { fd(1) }");
    ASSERT_EQ(c.status, 0) << c.errors;
    EXPECT_EQ(function_listing("fd"),
              "Op_func [param_cnt = 2] [source_file = cmd. line]\n"
              "Op_push pa\n"
              "Op_K_return\n"
              "Op_push_i Nnull_string [MALLOC|STRING|STRCUR|NUMCUR|NUMBER]\n"
              "Op_K_return\n");
    // The parameter names stop resolving after the body.
    EXPECT_EQ(lookup("pa"), nullptr);
    NODE *f = lookup("fd");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->param_cnt, 2);
    INSTRUCTION *fi = f->code_ptr;
    EXPECT_EQ(first_line(fi), 1);
    EXPECT_EQ(action_end(fi)->opcode, Op_K_return);
    EXPECT_EQ(action_end(fi)->source_line, 0);
}

// Lint checks that only warn: the parse still succeeds.
struct Warning {
    const char *program;
    int flags;
    const char *expected;        // the whole standard error
};

// The match and close rows use the extension twice and expect one message, so the warning is not
// repeated. /a/ "" draws no regexp warning because the argument is then a concatenation. A call
// ahead of its definition, as with fi, is accepted, since uses are judged once the whole program
// is known.
const Warning warnings[] = {
    { "BEGIN { x == 1 }", DO_LINT_ALL, "vorn: cmd. line:1: warning: statement may have no effect\n" },
    { "BEGIN {\n x y\n}", DO_LINT_ALL, "vorn: cmd. line:2: warning: statement may have no effect\n" },
    { "BEGIN { a && b }", DO_LINT_ALL, "vorn: cmd. line:1: warning: statement may have no effect\n" },
    { "function fe(p) { }\nBEGIN { fe(/a/) }", 0,
      "vorn: cmd. line:2: warning: regexp constant for parameter #1 yields boolean value\n" },
    { "function ff(p) { }\nBEGIN { ff(/a/ \"\") }", 0, "" },
    { "BEGIN { fg() }", DO_LINT_ALL, "vorn: warning: function `fg' called but never defined\n" },
    { "function fh() { }\nBEGIN { }", DO_LINT_ALL,
      "vorn: warning: function `fh' defined but never called directly\n" },
    { "BEGIN { fi() }\nfunction fi() { }", DO_LINT_ALL, "" },
    { "BEGIN { sub(/x/, \"y\", \"lit\") }", DO_LINT_ALL,
      "vorn: cmd. line:1: warning: sub: string literal as last arg of substitute has no effect\n" },
    { "BEGIN { match(s, /x/, m); match(s, /y/, m) }", DO_LINT_ALL,
      "vorn: cmd. line:1: warning: match: third argument is a vorn extension\n" },
    { "BEGIN { close(\"x\", \"to\")\nclose(\"y\", \"to\") }", DO_LINT_ALL,
      "vorn: cmd. line:1: warning: close: second argument is a vorn extension\n" },
};

// Standard error is compared as a whole, so an extra message fails a row too, and the rows with an
// empty text check that nothing is reported.
TEST_F(CodegenTest, LintWarnings)
{
    for (const Warning &w : warnings) {
        Compiled c = compile(w.program, w.flags);
        EXPECT_EQ(c.status, 0) << w.program << "\n" << c.errors;
        EXPECT_EQ(c.errors, w.expected) << w.program;
    }
}

TEST_F(CodegenTest, CallCountsSurviveManyUses)
{
    // A name used more often than a 16-bit counter holds is still called.
    for (int i = 0; i < 70000; i++)
        func_use("fj", USE_CALLED);
    // With a call and a definition both on record, check_funcs has neither of its two lint reports
    // to make. No program is parsed here; the counts are fed directly.
    func_use("fj", USE_DEFINED);
    ScopedFlags lint(DO_LINT_ALL);
    testing::internal::CaptureStderr();
    check_funcs();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(CodegenTest, ShadowedParameters)
{
    Compiled c = compile("BEGIN { sx = 1 }\nfunction fk(sx) { }");
    ASSERT_EQ(c.status, 0) << c.errors;
    testing::internal::CaptureStderr();
    shadow_funcs();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vorn: cmd. line:2: warning: function `fk': parameter `sx' shadows global variable\n");
    // The statement runs in a child process, where it is the second call and therefore fatal,
    // while this process goes on. The parentheses are escaped because the expected text is a
    // regular expression.
    EXPECT_EXIT(shadow_funcs(), ::testing::ExitedWithCode(2), "shadow_funcs\\(\\) called twice!");
}

// The seven names form one concatenation, so a single instruction takes seven operands.
TEST_F(CodegenTest, ArgsArraySizedForWidestList)
{
    Compiled c = compile("BEGIN { print a b c d e f g }");
    ASSERT_EQ(c.status, 0) << c.errors;
    // At least 7 and not exactly 7, since a program compiled earlier in the same process may have
    // needed more.
    EXPECT_GE(max_args, 7);
    ASSERT_NE(args_array, nullptr);
}

} // namespace
