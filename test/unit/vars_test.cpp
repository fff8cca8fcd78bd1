// The built-in variables and their hooks, command-line assignments, the
// comparison of values and their truth, and the print / printf statements
// with their checked write.
#include "support.h"

#include "awkgram.h"

#include <cmath>
#include <limits>
#include <vector>

#include <stdio_ext.h>
#include <unistd.h>

namespace {

using testing::ExitedWithCode;

// Slot 0 is never filled by push, which steps the pointer before it stores. An empty stack is
// therefore stack_ptr == stack_area, and slots 1 to 64 are left for values.
NODE *stack_area[65];
NODE *args_area[16];

// Start-up as main does it, once per test program, with an evaluation
// stack and a scratch vector of our own.
void init_once()
{
    // SetUp calls this before each test, but the symbol table and the variables are built only
    // once and then shared. What one test leaves changed is what the next one sees.
    static bool done = false;
    if (done)
        return;
    done = true;
    test_init_symbols();
    init_vars();
    if (fields_arr == nullptr)
        init_fields();
    // The bottom is the first slot that can hold a value, while the pointer starts one below it,
    // to match the increment in push.
    stack_bottom = stack_area + 1;
    stack_ptr = stack_area;
    stack_top = stack_area + 64;
    args_array = args_area;
    output_fp = stdout;
}

// The length goes along with the bytes, so a NUL inside the text survives, provided the caller
// builds the std::string with an explicit length.
NODE *str(const std::string &s)
{
    return make_str_node(s.data(), s.size(), 0);
}

// Text read from input: a string that counts as a number when it reads as
// one.
NODE *field(const std::string &s)
{
    NODE *n = str(s);
    // The flag only marks the text as a candidate. Whether it really is a number is settled later,
    // when some operation needs to know.
    n->flags |= MAYBE_NUM;
    return n;
}

NODE *num(double d)
{
    return make_number(d);
}

// The stack takes over the caller's reference. A test that wants to look at the value after the
// call that pops it must raise refcnt first.
void push(NODE *n)
{
    *++stack_ptr = n;
}

// An assignment as the interpreter makes it: the new value, then the hook.
void assign(NODE *var, NODE *value)
{
    // The variable takes over the reference to the new value, so callers do not release what they
    // pass. The value is stored before the hook runs because the hook takes no argument and has to
    // read it from the variable.
    unref(var->var_value);
    var->var_value = value;
    if (var->var_assign != nullptr)
        var->var_assign();
}

// Runs `action`, which must end in a fatal error; returns what it wrote on
// standard error.  The error comes back as the debugger's exception instead
// of ending the test program.
template <typename Action>
std::string fatal_text(Action action)
{
    // The flag makes a fatal error throw instead of exiting. It is cleared again below, together
    // with exit_val, so that neither the mode nor a leftover exit status reaches the next test.
    fatal_tag_valid = true;
    bool thrown = false;
    std::string text = stderr_of([&] {
        try {
            action();
        } catch (const FatalError &e) {
            // Only status 2 counts as a fatal error. An exception with another status is caught as
            // well but leaves `thrown` false, and the expectation below then fails.
            thrown = e.status == 2;
        }
    });
    fatal_tag_valid = false;
    exit_val = 0;
    EXPECT_TRUE(thrown) << "no fatal error";
    return text;
}

template <typename Action>
std::string stdout_of(Action action)
{
    testing::internal::CaptureStdout();
    action();
    // Text still in the stdio buffer has to reach the capture before the real standard output is
    // put back.
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

class VarsTest : public testing::Test {
protected:
    void SetUp() override { init_once(); }

    // Puts every variable a test may change back to its default.
    void TearDown() override
    {
        // The flags go first because the hooks run by the assignments below consult them: in
        // traditional mode IGNORECASE would be ignored, and under lint the formats would be
        // checked. Tests that change BINMODE, FS or NR put those back themselves.
        do_flags = 0;
        lintfunc = warning;
        assign(IGNORECASE_node, num(0));
        assign(CONVFMT_node, str("%.6g"));
        assign(OFMT_node, str("%.6g"));
        assign(OFS_node, str(" "));
        assign(ORS_node, str("\n"));
        disallow_var_assigns = false;
        // Values that a fatal error left on the stack are dropped here without being released.
        stack_ptr = stack_area;
    }
};

// ---- Comparisons -------------------------------------------------------------

struct CmpCase {
    const char *what;
    // The operands come from functions, so each pair of cells is made fresh inside the loop and
    // carries no conversion from an earlier case.
    NODE *(*left)();
    NODE *(*right)();
    int sign;
};

// Reduces a result to -1, 0 or 1, so that the tests depend on the sign of a comparison and not on
// its size: 7 gives 1 - 0 = 1, and -3 gives 0 - 1 = -1.
int sign_of(int v)
{
    return (v > 0) - (v < 0);
}

TEST_F(VarsTest, ComparesNumbersStringsAndInputByTheirKinds)
{
    // The same digits give opposite answers by kind: as numbers 10 is above 9, as text "10" sorts
    // before "9" because '1' is below '9'. One operand that is plain text is enough to make the
    // comparison textual. Byte 0xc8 is 200 and must count as unsigned to land above 'a', which is
    // 97.
    const CmpCase cases[] = {
        { "input 10 and 9 compare as numbers", [] { return field("10"); }, [] { return field("9"); }, 1 },
        { "string constants 10 and 9 compare as strings", [] { return str("10"); }, [] { return str("9"); }, -1 },
        { "numbers", [] { return num(2); }, [] { return num(10); }, -1 },
        { "input that is no number compares as text", [] { return field("10x"); }, [] { return field("9"); }, -1 },
        { "a number and a string compare as strings", [] { return num(10); }, [] { return str("9"); }, -1 },
        { "the empty string sorts first", [] { return str(""); }, [] { return str("\x01"); }, -1 },
        { "a proper prefix sorts first", [] { return str("ab"); }, [] { return str("abc"); }, -1 },
        { "equal texts", [] { return str("abc"); }, [] { return str("abc"); }, 0 },
        { "bytes above 127 sort after ASCII", [] { return str("\xc8"); }, [] { return str("a"); }, 1 },
        { "NaN sorts after every number", [] { return num(std::nan("")); },
          [] { return num(std::numeric_limits<double>::infinity()); }, 1 },
        { "NaN equals NaN", [] { return num(std::nan("")); }, [] { return num(-std::nan("")); }, 0 },
    };
    for (const CmpCase &c : cases) {
        NODE *a = c.left();
        NODE *b = c.right();
        EXPECT_EQ(sign_of(cmp_nodes(a, b)), c.sign) << c.what;
        // The swapped call must give the opposite sign. It runs on the same cells, which by now
        // may carry conversions made by the first call, so those must not alter the answer.
        EXPECT_EQ(sign_of(cmp_nodes(b, a)), -c.sign) << c.what;
        unref(a);
        unref(b);
    }
}

TEST_F(VarsTest, ComparingAValueWithItselfConvertsNothing)
{
    NODE *f = field("10");
    EXPECT_EQ(cmp_nodes(f, f), 0);
    // Input that looks like a number would be converted by an ordinary comparison. With the same
    // cell on both sides the answer is known beforehand, so the question of its kind stays open.
    EXPECT_EQ(f->flags & (NUMCUR | NUMBER), 0u);
    unref(f);
}

// Lengths that differ by a multiple of 2^32 must not compare equal.  The
// cells are faked: only the lengths are ever read past the common prefix.
TEST_F(VarsTest, LengthsCompareAsSixtyFourBitValues)
{
    char text[] = "x";
    NODE big{};
    big.type = Node_val;
    big.stptr = text;
    // Cut to 32 bits this length would be 1, the length of "x", and the two would look equal. The
    // text really holds one byte, so nothing may read past the common prefix. The cell lives in
    // the test's own frame and is not passed to unref.
    big.stlen = (size_t{1} << 32) + 1;
    big.stfmt = -1;
    big.refcnt = 1;
    big.flags = STRING | STRCUR;

    NODE *one = str("x");
    NODE *empty = str("");
    EXPECT_LT(cmp_nodes(one, &big), 0);
    EXPECT_GT(cmp_nodes(&big, one), 0);
    // Now the low 32 bits are 0, the length of the empty string, so a cut length would again
    // report equality.
    big.stlen = size_t{1} << 32;
    EXPECT_LT(cmp_nodes(empty, &big), 0);
    unref(one);
    unref(empty);
}

TEST_F(VarsTest, IgnorecaseFoldsThroughTheCaseTable)
{
    assign(IGNORECASE_node, num(1));
    ASSERT_EQ(IGNORECASE, 1);
    NODE *upper = str("ABC");
    NODE *lower = str("abc");
    NODE *high = str("\xc8");   // 200: folds to 232, a negative signed byte
    NODE *a = str("a");
    EXPECT_EQ(cmp_nodes(upper, lower), 0);
    // With folding on, the folded byte 232 counts as signed, 232 - 256 = -24, and sorts below 'a'
    // at 97. With folding off, further down, the plain byte 200 counts as unsigned and sorts above
    // it.
    EXPECT_LT(cmp_nodes(high, a), 0);
    assign(IGNORECASE_node, num(0));
    EXPECT_LT(cmp_nodes(upper, lower), 0);
    EXPECT_GT(cmp_nodes(high, a), 0);
    for (NODE *n : { upper, lower, high, a })
        unref(n);
}

TEST_F(VarsTest, PosixModeComparesByCollationAlone)
{
    ScopedFlags posix(DO_POSIX | DO_TRADITIONAL);
    NODE *ab = str("ab");
    NODE *abc = str("abc");
    // The lengths are given because a plain literal would end at the NUL. The three texts are 3, 2
    // and 3 bytes long, and the first two differ only past the shorter length.
    NODE *nul1 = str(std::string("a\0x", 3));
    NODE *nul2 = str(std::string("a\0", 2));
    NODE *nul3 = str(std::string("a\0y", 3));
    EXPECT_LT(cmp_nodes(ab, abc), 0);
    // With NUL bytes, position by position up to the shorter length.
    EXPECT_EQ(cmp_nodes(nul1, nul2), 0);
    // The byte after the NUL still decides, 'x' against 'y' at index 2. A comparison that stopped
    // at the NUL would call these equal.
    EXPECT_LT(cmp_nodes(nul1, nul3), 0);
    // The texts are put back as they were.
    EXPECT_EQ(text_of(nul1), std::string("a\0x", 3));
    for (NODE *n : { ab, abc, nul1, nul2, nul3 })
        unref(n);
}

TEST_F(VarsTest, MultibyteLocalesCompareCharacters)
{
    ScopedLocale utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok());
    // In UTF-8 the capital and the small letter share the first byte 0xc3 and differ in the
    // second, 0x89 against 0xa9. Equality under IGNORECASE therefore needs whole characters to be
    // folded, not single bytes.
    NODE *upper = str("\xc3\x89T\xc3\x89");   // "ÉTÉ"
    NODE *lower = str("\xc3\xa9t\xc3\xa9");   // "été"
    NODE *f = str("f");
    NODE *e_acute = str("\xc3\xa9");
    assign(IGNORECASE_node, num(1));
    EXPECT_EQ(cmp_nodes(upper, lower), 0);
    assign(IGNORECASE_node, num(0));
    EXPECT_NE(cmp_nodes(upper, lower), 0);
    {
        // Collation of the wide texts: U+00E9 sorts after "f" here.
        ScopedFlags posix(DO_POSIX | DO_TRADITIONAL);
        // By code point U+00E9 is 233 and "f" is 102.
        EXPECT_GT(cmp_nodes(e_acute, f), 0);
        EXPECT_LT(cmp_nodes(f, e_acute), 0);
    }
    for (NODE *n : { upper, lower, f, e_acute })
        unref(n);
}

TEST_F(VarsTest, CmpScalarsPopsTheRightOperandAndReleasesBoth)
{
    NODE *left = field("10");
    NODE *right = field("9");
    left->refcnt++;                 // keep it alive to look at afterwards
    push(left);
    push(right);
    // Remembers the slot of the right operand. One value is popped, so the pointer must end one
    // lower, on the slot of the left operand.
    NODE **before = stack_ptr;
    EXPECT_GT(cmp_scalars(), 0);
    EXPECT_EQ(stack_ptr, before - 1);
    EXPECT_EQ(*stack_ptr, left);    // left on top, for the caller to replace
    // The count went from 2 to 1, so the reference held by the stack is gone although the pointer
    // still sits in the slot. Without the extra reference taken above, that slot would point to a
    // freed cell.
    EXPECT_EQ(left->refcnt, 1);
    unref(left);
}

TEST_F(VarsTest, TruthOfValues)
{
    // A number is true when it is not zero, and a string when it is not empty. Input follows the
    // number rule if it reads as a number, so "0.0" is false as input but true as a string
    // constant.
    const struct {
        const char *what;
        NODE *value;
        bool truth;
    } cases[] = {
        { "number 0", num(0), false },
        { "number 1", num(1), true },
        { "NaN", num(std::nan("")), true },
        { "input 0", field("0"), false },
        { "input 0.0", field("0.0"), false },
        { "input text", field("x"), true },
        { "string constant 0", str("0"), true },
        { "string constant 0.0", str("0.0"), true },
        { "one blank", str(" "), true },
        { "empty string", str(""), false },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(eval_condition(c.value), c.truth) << c.what;
        unref(c.value);
    }
}

TEST_F(VarsTest, CaseTableStartsWithAsciiAndLatin1Capitals)
{
    // Assigning IGNORECASE in the C locale leaves the initial table.
    assign(IGNORECASE_node, num(1));
    EXPECT_EQ(casetable['A'], 'a');
    EXPECT_EQ(casetable['z'], 'z');
    // In Latin-1 a capital and its small letter lie 32 apart: 192 + 32 = 224 and 222 + 32 = 254.
    // The entries 215 and 223 fall in or beside that range but are not capitals with such a
    // partner, so they map to themselves, as does 191 just below it.
    EXPECT_EQ(casetable[192], 224);
    EXPECT_EQ(casetable[222], 254);
    EXPECT_EQ(casetable[215], 215);
    EXPECT_EQ(casetable[223], 223);
    EXPECT_EQ(casetable[191], 191);
}

// ---- Defaults ----------------------------------------------------------------

TEST_F(VarsTest, BuiltInVariablesHaveTheirDefaults)
{
    // The loop reads the live, shared variables and not a fresh set, so a default left altered by
    // an earlier test shows up here.
    const struct {
        NODE *var;
        const char *text;       // NULL: a number
        double number;
    } cases[] = {
        { ARGIND_node, nullptr, 0 },      { BINMODE_node, nullptr, 0 },
        { CONVFMT_node, "%.6g", 0 },      { ERRNO_node, "", 0 },
        { FIELDWIDTHS_node, "", 0 },      { FILENAME_node, "", 0 },
        { FNR_node, nullptr, 0 },         { FS_node, " ", 0 },
        { FPAT_node, "[^[:space:]]+", 0 }, { IGNORECASE_node, nullptr, 0 },
        { LINT_node, nullptr, 0 },        { PREC_node, nullptr, 53 },
        { NR_node, nullptr, 0 },          { OFMT_node, "%.6g", 0 },
        { OFS_node, " ", 0 },             { ORS_node, "\n", 0 },
        { RLENGTH_node, nullptr, 0 },     { ROUNDMODE_node, "N", 0 },
        { RS_node, "\n", 0 },             { RSTART_node, nullptr, 0 },
        { RT_node, "", 0 },               { SUBSEP_node, "\034", 0 },
        { TEXTDOMAIN_node, "messages", 0 },
    };
    for (const auto &c : cases) {
        ASSERT_NE(c.var, nullptr);
        NODE *v = c.var->var_value;
        if (c.text != nullptr) {
            EXPECT_EQ(text_of(v), c.text) << c.var->vname;
        } else {
            EXPECT_NE(v->flags & NUMBER, 0u) << c.var->vname;
            EXPECT_EQ(v->numval, c.number) << c.var->vname;
        }
    }
    // NF starts at -1 and not at 0, unlike the other counters, and is checked apart from the
    // table.
    EXPECT_EQ(NF_node->var_value->numval, -1);
    EXPECT_STREQ(OFS, " ");
    EXPECT_STREQ(ORS, "\n");
    EXPECT_STREQ(TEXTDOMAIN, "messages");
    EXPECT_EQ(SUBSEPlen, 1u);
    EXPECT_STREQ(CONVFMT, "%.6g");
    EXPECT_STREQ(OFMT, "%.6g");
    // Both defaults are the same text, so they share one entry in the format cache.
    EXPECT_EQ(CONVFMTidx, OFMTidx);
}

TEST_F(VarsTest, ArgvHoldsTheOperandsAsStrnums)
{
    char *argv[] = { const_cast<char *>("/bin/vorn"), const_cast<char *>("prog"),
                     const_cast<char *>("a"), const_cast<char *>("3"), nullptr };
    // Operands start at index 2 of 4, so "prog" is skipped. The given name becomes element 0 and
    // "a" and "3" follow, which makes ARGC 1 + (4 - 2) = 3.
    init_args(2, 4, "vorn", argv);
    EXPECT_EQ(ARGC_node->var_value->numval, 3);
    const char *expected[] = { "vorn", "a", "3" };
    for (int i = 0; i < 3; i++) {
        NODE *sub = num(i);
        NODE *elem = in_array(ARGV_node, sub);
        unref(sub);
        ASSERT_NE(elem, nullptr);
        EXPECT_EQ(text_of(elem), expected[i]);
        EXPECT_NE(elem->flags & MAYBE_NUM, 0u);
    }
    // The last element is ARGC - 1, so subscript 3 must be absent.
    NODE *three = num(3);
    EXPECT_EQ(in_array(ARGV_node, three), nullptr);
    unref(three);
}

TEST_F(VarsTest, AnswersQuestionsAboutBuiltInVariables)
{
    EXPECT_TRUE(is_std_var("NR"));
    EXPECT_TRUE(is_std_var("IGNORECASE"));
    EXPECT_FALSE(is_std_var("nosuch"));
    {
        ScopedFlags traditional(DO_TRADITIONAL);
        EXPECT_FALSE(is_std_var("IGNORECASE"));
        EXPECT_TRUE(is_std_var("NR"));
    }
    // These answers go by name alone. Being built in is not enough to be off limits, as PROCINFO
    // shows.
    EXPECT_TRUE(is_off_limits_var("NR"));
    EXPECT_TRUE(is_off_limits_var("ENVIRON"));
    EXPECT_FALSE(is_off_limits_var("PROCINFO"));
    EXPECT_FALSE(is_off_limits_var("nosuch"));

    // The lookup runs from a hook back to the variable's name and accepts both kinds of hook, the
    // update and the assign functions. A null pointer or a function that is no hook gives no name.
    EXPECT_STREQ(get_spec_varname(update_NR), "NR");
    EXPECT_STREQ(get_spec_varname(set_FS), "FS");
    EXPECT_STREQ(get_spec_varname(set_SUBSEP), "SUBSEP");
    EXPECT_EQ(get_spec_varname(nullptr), nullptr);
    EXPECT_EQ(get_spec_varname(init_vars), nullptr);
}

// ---- Deferred variables -----------------------------------------------------------

TEST_F(VarsTest, EnvironIsBuiltOnFirstMentionWithSearchPathDefaults)
{
    // The environment is arranged before the first mention of ENVIRON, because that is when the
    // array is filled. One search path is removed to bring out its default, the other is set to
    // show that a given value wins.
    setenv("VORN_TEST_VALUE", "12", 1);
    unsetenv("AWKPATH");
    setenv("AWKLIBPATH", "/mine", 1);
    EXPECT_TRUE(is_deferred_variable("ENVIRON"));

    NODE *env = variable(1, estrdup("ENVIRON", 7), Node_var_new);
    ASSERT_EQ(env, ENVIRON_node);
    EXPECT_EQ(env->type, Node_var_array);
    EXPECT_EQ(variable(1, estrdup("ENVIRON", 7), Node_var_new), env);

    // The subscript is temporary and released at once. The element returned still belongs to the
    // array, so callers must not release it; a missing name gives NULL.
    auto element = [&](const char *name) {
        NODE *sub = str(name);
        NODE *v = in_array(env, sub);
        unref(sub);
        return v;
    };
    ASSERT_NE(element("VORN_TEST_VALUE"), nullptr);
    EXPECT_EQ(text_of(element("VORN_TEST_VALUE")), "12");
    EXPECT_NE(element("VORN_TEST_VALUE")->flags & MAYBE_NUM, 0u);
    ASSERT_NE(element("AWKPATH"), nullptr);
    EXPECT_EQ(text_of(element("AWKPATH")), ".:/usr/local/share/awk");
    // The default path is put in as a plain string, while values taken from the environment are
    // marked as possible numbers.
    EXPECT_EQ(element("AWKPATH")->flags & MAYBE_NUM, 0u);
    EXPECT_EQ(text_of(element("AWKLIBPATH")), "/mine");
}

TEST_F(VarsTest, ProcinfoHoldsTheProcessAndInterpreterFacts)
{
    NODE *pi = variable(1, estrdup("PROCINFO", 8), Node_var_new);
    ASSERT_EQ(pi, PROCINFO_node);
    auto element = [&](const char *name) {
        NODE *sub = str(name);
        NODE *v = in_array(pi, sub);
        unref(sub);
        EXPECT_NE(v, nullptr) << name;
        return v;
    };
    EXPECT_EQ(text_of(element("version")), VORN_VERSION);
    EXPECT_EQ(text_of(element("strftime")), "%a %b %e %H:%M:%S %Z %Y");
    // The element holds the name FS, not the separator itself, which is a blank by default.
    EXPECT_EQ(text_of(element("FS")), "FS");
    EXPECT_EQ(element("api_major")->numval, 1);
    EXPECT_EQ(element("api_minor")->numval, 0);
    EXPECT_EQ(element("pid")->numval, getpid());
    EXPECT_EQ(element("ppid")->numval, getppid());
    EXPECT_EQ(element("pgrpid")->numval, getpgrp());
    EXPECT_EQ(element("uid")->numval, getuid());
    EXPECT_EQ(element("euid")->numval, geteuid());
    EXPECT_EQ(element("gid")->numval, getgid());
    EXPECT_EQ(element("egid")->numval, getegid());
}

TEST_F(VarsTest, AFunctionUsedAsAVariableIsAnError)
{
    NODE *f = install_symbol(estrdup("vars_test_f", 11), Node_func);
    // The error is reported without being fatal, and the call still returns the function's own
    // node.
    std::string err = stderr_of([&] { EXPECT_EQ(variable(3, estrdup("vars_test_f", 11), Node_var_new), f); });
    EXPECT_NE(err.find("function `vars_test_f' called with space between name and `(',\n"
                       "or used as a variable or an array"), std::string::npos) << err;
}

// ---- Command-line assignments ------------------------------------------------------

NODE *value_of(const char *name)
{
    // Gives NULL for an unknown name as well as for a symbol that is no scalar, so one check in a
    // test covers both. The value stays owned by the variable.
    NODE *r = lookup(name);
    return r != nullptr && r->type == Node_var ? r->var_value : nullptr;
}

TEST_F(VarsTest, DashVProcessesEscapes)
{
    // The literal holds a backslash and a "t" as two characters; turning them into a tab is the
    // work of arg_assign.
    char arg[] = "vt_tab=a\\tb";
    EXPECT_TRUE(arg_assign(arg, true));
    ASSERT_NE(value_of("vt_tab"), nullptr);
    EXPECT_EQ(text_of(value_of("vt_tab")), "a\tb");
}

TEST_F(VarsTest, AnOperandAssignmentMakesAStrnumAndKeepsItsText)
{
    char arg[] = "vt_num=3";
    EXPECT_TRUE(arg_assign(arg, false));
    EXPECT_STREQ(arg, "vt_num=3");
    NODE *v = value_of("vt_num");
    ASSERT_NE(v, nullptr);
    // The question of kind is settled during the assignment: the "maybe" mark is gone and the
    // number is in place, while the text "3" remains for printing.
    EXPECT_EQ(v->flags & (MAYBE_NUM | NUMBER | NUMCUR), NUMBER | NUMCUR);
    EXPECT_EQ(v->numval, 3);
    EXPECT_EQ(text_of(v), "3");
}

TEST_F(VarsTest, AnOperandThatIsNoAssignmentIsAFileName)
{
    char plain[] = "file.txt";
    EXPECT_FALSE(arg_assign(plain, false));
    char bad[] = "1x=3";
    std::string err = stderr_of([&] { EXPECT_FALSE(arg_assign(bad, false)); });
    EXPECT_EQ(err, "");
    // The argument must come back whole, with its equals sign, because the caller goes on to use
    // it as a file name.
    EXPECT_STREQ(bad, "1x=3");

    ScopedFlags lint(DO_LINT_ALL);
    err = stderr_of([&] { EXPECT_FALSE(arg_assign(bad, false)); });
    EXPECT_EQ(err, "vorn: warning: `1x' is not a variable name, looking for file `1x=3'\n");
    EXPECT_STREQ(bad, "1x=3");
}

TEST_F(VarsTest, DisallowedOperandAssignmentsAreFileNames)
{
    disallow_var_assigns = true;
    char arg[] = "vt_never=1";
    // The refusal must come before the name is entered in the symbol table, so the lookup below
    // finds nothing.
    EXPECT_FALSE(arg_assign(arg, false));
    EXPECT_EQ(lookup("vt_never"), nullptr);
    char v[] = "vt_dashv=1";
    EXPECT_TRUE(arg_assign(v, true));     // -v still assigns
}

TEST_F(VarsTest, BadAssignmentsAreFatal)
{
    // As an operand this same text is only a file name; given with -v there is no such reading
    // left, so the bad name is fatal.
    char bad_name[] = "1x=3";
    EXPECT_EQ(fatal_text([&] { arg_assign(bad_name, true); }),
              "vorn: fatal: `1x' is not a legal variable name\n");
    char builtin[] = "length=1";
    EXPECT_EQ(fatal_text([&] { arg_assign(builtin, true); }),
              "vorn: fatal: cannot use vorn builtin `length' as variable name\n");
    char keyword[] = "while=1";
    EXPECT_EQ(fatal_text([&] { arg_assign(keyword, false); }),
              "vorn: fatal: cannot use vorn builtin `while' as variable name\n");
    install_symbol(estrdup("vt_func", 7), Node_func);
    char func[] = "vt_func=1";
    EXPECT_EQ(fatal_text([&] { arg_assign(func, false); }),
              "vorn: fatal: cannot use function `vt_func' as variable name\n");
    install_symbol(estrdup("vt_arr", 6), Node_var_array);
    char array[] = "vt_arr=1";
    EXPECT_EQ(fatal_text([&] { arg_assign(array, true); }),
              "vorn: fatal: attempt to use array `vt_arr' in a scalar context\n");
    // The fatal errors cut arg_assign short, so FNR is set to 0 again for the tests that follow.
    FNR = 0;
}

TEST_F(VarsTest, DashVWithoutEqualsPrintsTheUsage)
{
    char arg[] = "novalue";
    // This path leaves the process with status 1 instead of raising a fatal error with status 2,
    // so fatal_text does not fit and a child process takes the exit.
    EXPECT_EXIT(arg_assign(arg, true), ExitedWithCode(1),
                "^vorn: `novalue' argument to `-v' not in `var=value' form\n\nUsage: vorn ");
}

TEST_F(VarsTest, AssignmentsRunTheVariablesHooks)
{
    char nr[] = "NR=10";
    EXPECT_TRUE(arg_assign(nr, true));
    EXPECT_EQ(NR, 10);
    char ofs[] = "OFS=-";
    EXPECT_TRUE(arg_assign(ofs, true));
    EXPECT_STREQ(OFS, "-");
    // TearDown resets OFS but not NR, so both the counter and the cell of the variable go back to
    // 0 here.
    NR = 0;
    assign(NR_node, num(0));
}

TEST_F(VarsTest, DashFt)
{
    struct {
        int flags;
        const char *arg;
        std::string fs;
        std::string err;
    } cases[] = {
        { 0, "t", "t", "" },
        { DO_TRADITIONAL, "t", "\t", "" },
        { DO_TRADITIONAL | DO_POSIX, "t", "t", "" },
        { DO_LINT_ALL, "t", "t", "vorn: warning: -Ft does not set FS to tab in POSIX awk\n" },
        { 0, "\\t", "\t", "" },
        { 0, ":", ":", "" },
    };
    for (const auto &c : cases) {
        ScopedFlags flags(c.flags);
        // cmdline_fs wants a buffer it can write to, so it gets a copy and not the literal.
        std::string text = c.arg;
        std::string err = stderr_of([&] { cmdline_fs(text.data()); });
        EXPECT_EQ(text_of(FS_node->var_value), c.fs) << c.arg;
        EXPECT_EQ(err, c.err) << c.arg;
    }
    assign(FS_node, str(" "));
}

// ---- Hooks -------------------------------------------------------------------------

TEST_F(VarsTest, IgnorecaseTakesTheTruthOfItsValue)
{
    // Input that is no number, such as "x", gives 0 here although it is true as a condition. The
    // result is 0 or 1 and not the value itself, so 2 gives 1.
    const struct {
        NODE *value;
        int expected;
    } cases[] = {
        { str("0"), 1 }, { field("0"), 0 }, { field("x"), 0 }, { str(""), 0 },
        { num(2), 1 },   { num(0), 0 },     { field("1"), 1 },
        // A number whose string form was made, and input converted at once
        // (-v IGNORECASE=0), are still numbers.
        { force_string(num(0)), 0 }, { force_number(field("0")), 0 },
    };
    for (const auto &c : cases) {
        // Asking for the text first also gives the numbers in the table a string form, so the hook
        // cannot tell a number from a string by whether text is present.
        std::string text = text_of(force_string(c.value));
        assign(IGNORECASE_node, c.value);
        EXPECT_EQ(IGNORECASE, c.expected) << text;
    }
}

TEST_F(VarsTest, TraditionalModeIgnoresIgnorecaseAndBinmodeAndSaysSoOnce)
{
    // In this style the child runs the test program from its start, so warnings that are given
    // once have not been used up by earlier tests.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Each variable is assigned twice, and the pattern is anchored at both ends, so a repeated
    // warning would fail the match. The exit status tells whether both settings stayed 0.
    EXPECT_EXIT(
        {
            do_flags = DO_TRADITIONAL;
            assign(IGNORECASE_node, num(1));
            assign(IGNORECASE_node, num(1));
            assign(BINMODE_node, num(3));
            assign(BINMODE_node, num(3));
            exit(IGNORECASE == 0 && BINMODE == 0 ? 0 : 1);
        },
        ExitedWithCode(0),
        "^vorn: warning: `IGNORECASE' is a vorn extension\n"
        "vorn: warning: `BINMODE' is a vorn extension\n$");
}

TEST_F(VarsTest, BinmodeFromNumbersAndTexts)
{
    // Numbers are cut to whole ones and held within 0 to 3: -5 gives 0, 2.9 gives 2 and 7 gives 3.
    // Of the letters, "r" is 1, "w" is 2 and both together, in either order, are 3. Other text,
    // the empty string included, counts as 3 with a warning.
    const struct {
        NODE *value;
        int expected;
        bool warns;
    } cases[] = {
        { num(-5), 0, false }, { num(7), 3, false },    { num(2.9), 2, false },
        { str("w"), 2, false }, { str("r"), 1, false }, { str("rw"), 3, false },
        { str("wr"), 3, false }, { str("2"), 2, false }, { str("x"), 3, true },
        { str("rr"), 3, true },  { str("abc"), 3, true }, { str(""), 3, true },
    };
    for (const auto &c : cases) {
        std::string text = c.value->flags & STRING ? text_of(c.value) : "(number)";
        std::string err = stderr_of([&] { assign(BINMODE_node, c.value); });
        EXPECT_EQ(BINMODE, c.expected) << text;
        EXPECT_EQ(err, c.warns ? "vorn: warning: BINMODE value `" + text + "' is invalid, treated as 3\n" : "")
            << text;
    }
    assign(BINMODE_node, num(0));
}

TEST_F(VarsTest, OfsAndOrsTakeTheirValuesText)
{
    assign(CONVFMT_node, str("%.2f"));
    // A number used as a separator becomes text through CONVFMT: 3.14159 with "%.2f" is "3.14",
    // four bytes.
    assign(OFS_node, num(3.14159));
    EXPECT_STREQ(OFS, "3.14");
    EXPECT_EQ(OFSlen, 4);
    assign(ORS_node, str(std::string("a\0b", 3)));
    EXPECT_EQ(ORSlen, 3);
    // A plain C string comparison would stop at the NUL after one byte, so the length decides how
    // much is compared.
    EXPECT_EQ(std::string(ORS, 3), std::string("a\0b", 3));
}

TEST_F(VarsTest, FormatsAreCachedOncePerText)
{
    assign(CONVFMT_node, str("%.3f"));
    // The index stands for a cached format. Going to another text and back must find the same
    // entry, and OFMT must find it too, since both variables share the cache.
    const int first = CONVFMTidx;
    assign(CONVFMT_node, str("%.6g"));
    assign(CONVFMT_node, str("%.3f"));
    EXPECT_EQ(CONVFMTidx, first);
    assign(OFMT_node, str("%.3f"));
    EXPECT_EQ(OFMTidx, first);
    EXPECT_EQ(OFMT, CONVFMT);       // the cached entry's text

    // Case-blind comparison must not merge formats that differ in case.
    assign(IGNORECASE_node, num(1));
    assign(CONVFMT_node, str("%.3e"));
    const int lower = CONVFMTidx;
    assign(CONVFMT_node, str("%.3E"));
    EXPECT_NE(CONVFMTidx, lower);
    NODE *n = num(12345.678);
    // The capital E in the result shows that the format just assigned is the one in use; the entry
    // for "%.3e" would give a small e.
    EXPECT_EQ(text_of(force_string(n)), "1.235E+04");
    unref(n);
}

TEST_F(VarsTest, LintChecksTheFormatsShape)
{
    ScopedFlags lint(DO_LINT_ALL);
    // The accepted form is a percent sign, optional flags and width, a required dot with optional
    // digits, and one floating-point conversion, with nothing before or after. So "%.f" passes,
    // while "%5g" fails for lack of a dot.
    const struct {
        const char *fmt;
        bool ok;
    } cases[] = {
        { "%.6g", true },  { "%-10.3e", true }, { "% +#'5.2E", true }, { "%.f", true },
        { "%g", false },   { "%d", false },     { "%.3gx", false },    { "x%.2f", false },
        { "%5g", false },  { "%.2s", false },
    };
    for (const auto &c : cases) {
        std::string err = stderr_of([&] { assign(CONVFMT_node, str(c.fmt)); });
        EXPECT_EQ(err, c.ok ? "" : std::string("vorn: warning: bad `CONVFMT' specification `") + c.fmt + "'\n")
            << c.fmt;
        EXPECT_STREQ(CONVFMT, c.fmt);   // used all the same
    }
    std::string err = stderr_of([&] { assign(OFMT_node, str("%i")); });
    EXPECT_EQ(err, "vorn: warning: bad `OFMT' specification `%i'\n");
}

TEST_F(VarsTest, LintFollowsItsValue)
{
    const lint_reporter fatal = r_fatal;
    const lint_reporter warn = warning;
    // The steps run in order and build on each other. After "fatal", the text "invalid" replaces
    // the lint bits but keeps the fatal reporter; "yes" then adds the full set to the bit still
    // there and returns to warnings. Reordering the rows changes the expected values.
    const struct {
        const char *what;
        NODE *value;
        int bits;
        lint_reporter reporter;
    } steps[] = {
        { "1", num(1), DO_LINT_ALL, warn },
        { "fatal", str("fatal"), DO_LINT_ALL, fatal },
        { "invalid keeps fatal", str("invalid"), DO_LINT_INVALID, fatal },
        { "other text keeps invalid", str("yes"), DO_LINT_ALL | DO_LINT_INVALID, warn },
        { "input 0", field("0"), 0, warn },
        { "input 1", field("1"), DO_LINT_ALL, warn },
        { "empty", str(""), 0, warn },
        { "string 0", str("0"), DO_LINT_ALL, warn },
        { "number 0", num(0), 0, warn },
        { "number 0 with its string made", force_string(num(0)), 0, warn },
        { "strnum 0 from -v", force_number(field("0")), 0, warn },
    };
    for (const auto &s : steps) {
        (void) stderr_of([&] { assign(LINT_node, s.value); });
        EXPECT_EQ(do_flags & (DO_LINT_ALL | DO_LINT_INVALID), s.bits) << s.what;
        EXPECT_EQ(lintfunc, s.reporter) << s.what;
    }
}

TEST_F(VarsTest, TurningLintOffWarns)
{
    // The flag is set directly while the variable LINT is left alone. The warning depends on lint
    // being on when the hook runs, so the second assignment, with the flag already cleared, stays
    // silent.
    do_flags = DO_LINT_ALL;
    std::string err = stderr_of([&] { assign(LINT_node, num(0)); });
    EXPECT_EQ(err, "vorn: warning: turning off `--lint' due to assignment to `LINT'\n");
    err = stderr_of([&] { assign(LINT_node, num(0)); });
    EXPECT_EQ(err, "");
}

TEST_F(VarsTest, UpdateHooksCopyTheCounters)
{
    // The counters are set directly, so the cells of the variables lag behind until the update
    // call copies them over.
    NR = 42;
    FNR = 7;
    NF = 3;
    update_global_values();
    EXPECT_EQ(NR_node->var_value->numval, 42);
    EXPECT_EQ(FNR_node->var_value->numval, 7);
    EXPECT_EQ(NF_node->var_value->numval, 3);
    NODE *same = NR_node->var_value;
    update_NR();
    EXPECT_EQ(NR_node->var_value, same);    // unchanged counters keep the cell
    assign(NR_node, num(0));
    assign(FNR_node, num(0));
    EXPECT_EQ(NR, 0);
    EXPECT_EQ(FNR, 0);
    // NF goes back to its starting value, which the test of the defaults expects.
    NF = -1;
}

TEST_F(VarsTest, ErrnoSetters)
{
    update_ERRNO_int(ENOENT);
    EXPECT_EQ(text_of(ERRNO_node->var_value), strerror(ENOENT));
    // Zero means no error and must give an empty text, not the system's message for error 0.
    update_ERRNO_int(0);
    EXPECT_EQ(text_of(ERRNO_node->var_value), "");
    std::string text = "my error";
    update_ERRNO_string(text.c_str());
    // Changing the caller's buffer afterwards shows that the setter made its own copy.
    text = "changed";
    EXPECT_EQ(text_of(ERRNO_node->var_value), "my error");
    unset_ERRNO();
    // Compares the cell itself: the shared empty string must be in place, not merely some value
    // with empty text.
    EXPECT_EQ(ERRNO_node->var_value, Nnull_string);
}

// ---- print and printf -------------------------------------------------------------

void push_all(std::initializer_list<NODE *> values)
{
    // Pushes from left to right, so the last value ends up on top, and hands over a reference to
    // each.
    for (NODE *n : values)
        push(n);
}

TEST_F(VarsTest, PrintJoinsWithOfsAndEndsWithOrs)
{
    const struct {
        const char *ofs;
        const char *ors;
        std::string out;
    } cases[] = {
        { " ", "\n", "1 2 three\n" },
        { "-", "\n", "1-2-three\n" },
        { "", "\n", "12three\n" },
        { ", ", "", "1, 2, three" },
    };
    for (const auto &c : cases) {
        assign(OFS_node, str(c.ofs));
        assign(ORS_node, str(c.ors));
        push_all({ num(1), num(2), str("three") });
        EXPECT_EQ(stdout_of([] { do_print(3, 0); }), c.out) << c.ofs;
        // do_print must take off the stack the values it was given, here three.
        EXPECT_EQ(stack_ptr, stack_area);
    }
}

TEST_F(VarsTest, PrintWritesNumbersWithOfmt)
{
    assign(OFMT_node, str("%.2g"));
    NODE *pi = num(3.14159265);
    pi->refcnt++;
    // OFMT applies to numbers only: the constant string and the input text keep their digits.
    // Whole numbers bypass it too, so 1e6 prints as 1000000 where "%.2g" would give 1e+06.
    push_all({ pi, str("3.14159265"), field("3.14159265"), num(1e6), num(-7) });
    EXPECT_EQ(stdout_of([] { do_print(5, 0); }), "3.1 3.14159265 3.14159265 1000000 -7\n");
    EXPECT_EQ(pi->stfmt, OFMTidx);      // the string form records OFMT
    // The stored string was made with OFMT's format, whose index differs from CONVFMT's. It
    // therefore counts as stale, and "%.6g" makes it anew as 3.14159.
    EXPECT_EQ(text_of(force_string(pi)), "3.14159");    // remade for CONVFMT
    unref(pi);

    assign(CONVFMT_node, str("%.2g"));
    // Both formats are "%.2g" now and share an index, so one string form serves for either.
    push(num(2.71828));
    EXPECT_EQ(stdout_of([] { do_print(1, 0); }), "2.7\n");
}

TEST_F(VarsTest, PrintOfTheRecordInBegin)
{
    EXPECT_EQ(stdout_of([] { do_print_rec(0, 0); }), "\n");
    ScopedFlags lint(DO_LINT_ALL);
    std::string err;
    // The captures are nested, the error stream inside, to keep the warning apart from the newline
    // that is still printed.
    std::string out = stdout_of([&] { err = stderr_of([] { do_print_rec(0, 0); }); });
    EXPECT_EQ(out, "\n");
    EXPECT_EQ(err, "vorn: warning: reference to uninitialized field `$0'\n");
}

TEST_F(VarsTest, PrintOfAnArrayIsFatal)
{
    NODE *arr = make_array();
    arr->vname = estrdup("arr", 3);
    NODE *kept = num(1);
    kept->refcnt++;
    // Values are popped from the top: the 2 goes first, then the array stops the call, and the 1
    // at the bottom is not reached.
    push_all({ kept, arr, num(2) });
    EXPECT_EQ(fatal_text([] { do_print(3, 0); }),
              "vorn: fatal: attempt to use array `arr' in a scalar context\n");
    EXPECT_EQ(kept->refcnt, 2);     // popped values before it, not the ones below
    stack_ptr = stack_area;

    // With a redirection the target lies below the values to print, so here the array stands in
    // the place of the file name.
    push_all({ arr, num(1) });
    EXPECT_EQ(fatal_text([] { do_print(1, REDIR_OUTPUT); }),
              "vorn: fatal: attempt to use array `arr' in a scalar context\n");
}

// A terminal gets every record at once; without ORS nothing is flushed.
TEST_F(VarsTest, PrintToATerminalFlushesEachRecord)
{
    testing::internal::CaptureStdout();
    output_is_tty = true;
    push(str("a"));
    do_print(1, 0);
    // Counts the bytes waiting in the stdio buffer. The numbers are checked only after the capture
    // has ended, so a failure report is not swallowed by it.
    const size_t after_record = __fpending(stdout);
    assign(ORS_node, str(""));
    push(str("b"));
    do_print(1, 0);
    const size_t after_bare = __fpending(stdout);
    output_is_tty = false;
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "a\nb");
    EXPECT_EQ(after_record, 0u);
    EXPECT_EQ(after_bare, 1u);
}

// Output functions that count what they are asked to do.
struct Counts {
    int writes = 0;
    int flushes = 0;
    size_t fail_after = SIZE_MAX;   // writes that succeed before one fails
};
// Shared by the output functions below. A test resets it before use, since counts from an earlier
// test would shift the point of failure.
Counts counts;

size_t counting_write(const void *, size_t size, size_t count, FILE *, void *)
{
    // Compares the number of earlier calls, before this one is added: with fail_after 0 the first
    // write fails, and with the default none does. Failed calls are counted too.
    if (static_cast<size_t>(counts.writes++) >= counts.fail_after)
        return 0;
    // Answers as fwrite does, with the number of items written, or 0 when the items have no size.
    return size == 0 ? 0 : count;
}
int counting_flush(FILE *, void *)
{
    counts.flushes++;
    return 0;
}
int no_error(FILE *, void *) { return 0; }
int has_error(FILE *, void *) { return 1; }

REDIRECT counting_redirect(int flag)
{
    // Fields not set here start out as zero. The stream is only a placeholder for the stubs, which
    // do not touch it, and the value is the name that error messages show.
    REDIRECT rp{};
    rp.flag = flag;
    rp.value = const_cast<char *>("out.txt");
    rp.output.fp = stdout;
    rp.output.write_func = counting_write;
    rp.output.flush_func = counting_flush;
    rp.output.error_func = no_error;
    return rp;
}

TEST_F(VarsTest, EfwriteFlushesOnlyUnbufferedOutput)
{
    // A flush takes both the redirection's no-buffering flag and the caller's request; either one
    // alone leaves the data buffered.
    const struct {
        int flag;
        bool want;
        int flushes;
    } cases[] = {
        { RED_FILE | RED_WRITE, true, 0 },
        { RED_PIPE | RED_WRITE | RED_NOBUF, true, 1 },
        { RED_PIPE | RED_WRITE | RED_NOBUF, false, 0 },
    };
    for (const auto &c : cases) {
        counts = {};
        REDIRECT rp = counting_redirect(c.flag);
        efwrite("abc", 1, 3, stdout, "print", &rp, c.want);
        EXPECT_EQ(counts.writes, 1);
        EXPECT_EQ(counts.flushes, c.flushes);
    }
}

TEST_F(VarsTest, FailedWritesNameTheirTarget)
{
    counts = {};
    // The first write already falls short. The stub sets no errno, which is why the message can
    // give no reason.
    counts.fail_after = 0;
    REDIRECT rp = counting_redirect(RED_FILE | RED_WRITE);
    EXPECT_EQ(fatal_text([&] { efwrite("abc", 1, 3, stdout, "printf", &rp, false); }),
              "vorn: fatal: printf to \"out.txt\" failed (reason unknown)\n");

    rp = counting_redirect(RED_PIPE | RED_WRITE | RED_NOBUF);
    rp.output.error_func = has_error;
    EXPECT_EQ(fatal_text([&] { efwrite("abc", 1, 3, stdout, "print", &rp, true); }),
              "vorn: fatal: print to \"out.txt\" failed (reason unknown)\n");

    FILE *full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    // Without a buffer the device's "no space" error comes back from the write itself; with one it
    // would show only at a later flush. As no redirection is passed, the message names standard
    // output whatever the stream is.
    setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(fatal_text([&] { efwrite("abc", 1, 3, full, "print", nullptr, false); }),
              std::string("vorn: fatal: print to \"standard output\" failed (") + strerror(ENOSPC) + ")\n");
    fclose(full);
}

TEST_F(VarsTest, Fflush)
{
    std::string err;
    // A name that matches nothing open gives -1 and a warning. The entry "/dev/stdoutx" makes sure
    // that a matching prefix is not enough.
    const struct {
        int nargs;
        const char *arg;
        double result;
        std::string err;
    } cases[] = {
        { 0, nullptr, 0, "" },
        { 1, "", 0, "" },
        { 1, "/dev/stdout", 0, "" },
        { 1, "/dev/stderr", 0, "" },
        { 1, "nosuch", -1, "vorn: warning: fflush: `nosuch' is not an open file, pipe or co-process\n" },
        { 1, "/dev/stdoutx", -1,
          "vorn: warning: fflush: `/dev/stdoutx' is not an open file, pipe or co-process\n" },
    };
    for (const auto &c : cases) {
        if (c.nargs == 1)
            push(str(c.arg));
        NODE *r = nullptr;
        err = stderr_of([&] { r = do_fflush(c.nargs); });
        EXPECT_EQ(r->numval, c.result) << (c.arg ? c.arg : "(none)");
        EXPECT_EQ(err, c.err);
        unref(r);
        EXPECT_EQ(stack_ptr, stack_area);
    }
}

TEST_F(VarsTest, StdfileKnowsOnlyTheStandardStreams)
{
    EXPECT_EQ(stdfile("/dev/stdout", 11), stdout);
    EXPECT_EQ(stdfile("/dev/stderr", 11), stderr);
    EXPECT_EQ(stdfile("/dev/stdout", 10), nullptr);
    EXPECT_EQ(stdfile("/dev/stdin", 10), nullptr);
}

TEST_F(VarsTest, SprintfAndPrintf)
{
    // The format goes in first, below its arguments, and is included in the count of 4. "%d" cuts
    // 3.9 to 3. The value 2.25 is exactly halfway in binary and rounds to the even digit, 2.2,
    // padded with two blanks to width 5.
    push_all({ str("%d-%s|%5.1f"), num(3.9), str("x"), field("2.25") });
    NODE *r = do_sprintf(4);
    EXPECT_EQ(text_of(r), "3-x|  2.2");
    EXPECT_EQ(stack_ptr, stack_area);
    unref(r);

    push_all({ str("%s=%d\n"), str("n"), num(5) });
    EXPECT_EQ(stdout_of([] { do_printf(3, 0); }), "n=5\n");
    EXPECT_EQ(stack_ptr, stack_area);
}

TEST_F(VarsTest, PrintfWithoutArguments)
{
    EXPECT_EQ(fatal_text([] { do_sprintf(0); }), "vorn: fatal: sprintf: no arguments\n");
    EXPECT_EQ(fatal_text([] { do_printf(0, 0); }), "vorn: fatal: printf: no arguments\n");
    // In traditional mode a printf without arguments is no error: it writes nothing, and the
    // warning comes from lint.
    ScopedFlags traditional(DO_TRADITIONAL | DO_LINT_ALL);
    std::string err;
    EXPECT_EQ(stdout_of([&] { err = stderr_of([] { do_printf(0, 0); }); }), "");
    EXPECT_EQ(err, "vorn: warning: printf: no arguments\n");
}

TEST_F(VarsTest, PrintfOfAnArrayIsFatal)
{
    NODE *arr = make_array();
    arr->vname = estrdup("parr", 4);
    // The array is on top and the format below it. The fatal error may leave values on the stack,
    // which TearDown then resets.
    push_all({ str("%s"), arr });
    EXPECT_EQ(fatal_text([] { do_printf(2, 0); }),
              "vorn: fatal: attempt to use array `parr' in a scalar context\n");
}

} // namespace
