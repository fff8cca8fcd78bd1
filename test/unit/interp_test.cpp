// The interpreter's run-time structures (the evaluation stack, frames, the
// call list, saved execution states, execution hooks) and the parts of the
// loop that output does not show: in-place updates of values, the element
// store hook, powers, and the hooked loop.
#include "support.h"

#include "awkgram.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using testing::ExitedWithCode;

// The interpreter's own stack, made once by init_interpret; other test files
// install stacks of their own, so each test puts this one back.
struct InterpStack {
    NODE **bottom;
    NODE **top;
    long size;
    NODE *frame;
    NODE **args;                // the scratch vector parse_program sizes
};

InterpStack &interp_stack()
{
    static InterpStack stack = [] {
        test_init_symbols();
        init_interpret();
        return InterpStack{ stack_bottom, stack_top, STACK_SIZE, frame_ptr, nullptr };
    }();
    return stack;
}

class InterpTest : public testing::Test {
protected:
    void SetUp() override
    {
        saved_ = { stack_bottom, stack_ptr, stack_top, STACK_SIZE, frame_ptr, args_array };
        InterpStack &s = interp_stack();
        args_array = s.args;
        stack_bottom = s.bottom;
        stack_ptr = s.bottom - 1;
        stack_top = s.top;
        STACK_SIZE = s.size;
        frame_ptr = s.frame;
        exit_val = 0;
        exiting = false;
        currule = 0;
    }

    void TearDown() override
    {
        // The stack may have grown and moved: remember where it is now.
        InterpStack &s = interp_stack();
        s.bottom = stack_bottom;
        s.top = stack_top;
        s.size = STACK_SIZE;
        s.args = args_array;
        args_array = saved_.args;
        stack_bottom = saved_.bottom;
        stack_ptr = saved_.ptr;
        stack_top = saved_.top;
        STACK_SIZE = saved_.size;
        frame_ptr = saved_.frame;
        exit_val = 0;
        exiting = false;
        currule = 0;
    }

    long depth() const { return stack_ptr - stack_bottom + 1; }

private:
    struct Saved {
        NODE **bottom;
        NODE **ptr;
        NODE **top;
        long size;
        NODE *frame;
        NODE **args;
    } saved_{};
};

// Compiles `program` as command-line text in the main context, as start-up
// does, without the functions of earlier programs.
INSTRUCTION *compile(const char *program)
{
    NODE **funcs = function_list(false);
    for (NODE **f = funcs; *f != nullptr; f++)
        destroy_symbol(*f);
    free(funcs);

    free_srcfiles(srcfiles);
    add_srcfile(SOURCE_CMDLINE, program, srcfiles, nullptr, nullptr);
    INSTRUCTION *code = nullptr;
    EXPECT_EQ(parse_program(&code), 0) << program;
    return code;
}

void run(const char *program)
{
    INSTRUCTION *code = compile(program);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(r_interpret(code), 0);
}

// The value cell of global variable `name`.
NODE *value_of(const char *name)
{
    NODE *v = lookup(name);
    EXPECT_NE(v, nullptr) << name;
    EXPECT_EQ(v->type, Node_var) << name;
    return v->var_value;
}

// ---------------------------------------------------------------------------
// The evaluation stack.

TEST_F(InterpTest, StackGrowsByDoublingAndKeepsItsEntries)
{
    const long size = STACK_SIZE;
    std::vector<NODE *> pushed;
    for (long i = 0; i < 3 * size; i++) {
        pushed.push_back(make_number(static_cast<AWKNUM>(i)));
        PUSH(pushed.back());
    }
    EXPECT_EQ(STACK_SIZE, 4 * size);
    EXPECT_EQ(stack_top, stack_bottom + STACK_SIZE - 1);
    EXPECT_EQ(depth(), 3 * size);
    for (long i = 3 * size - 1; i >= 0; i--) {
        NODE *n = POP();
        ASSERT_EQ(n, pushed[static_cast<size_t>(i)]);
        unref(n);
    }
    EXPECT_EQ(depth(), 0);
}

// Calls nested deeper than the stack's first size, with arguments still
// waiting on the stack at every level: the frames' saved depths survive the
// moves of the vector.
TEST_F(InterpTest, DeepRecursionOutgrowsTheStack)
{
    run("function sum(n) { return n == 0 ? 0 : n + sum(n - 1) }\n"
        "BEGIN { deep_total = 1 + (2 * sum(3000)) }");
    EXPECT_DOUBLE_EQ(value_of("deep_total")->numval, 1 + 2 * 4501500.0);
    EXPECT_GE(STACK_SIZE, 4096);
}

TEST(InterpStartup, StackSizeFromTheEnvironment)
{
    struct Case {
        const char *value;          // NULL: unset
        long size;
    };
    const Case cases[] = {
        { nullptr, 256 }, { "0", 256 }, { "-5", 256 }, { "abc", 256 }, { "1000", 1000 }, { "17", 17 },
    };
    for (const Case &c : cases) {
        EXPECT_EXIT(
            {
                if (c.value != nullptr)
                    setenv("VORN_STACKSIZE", c.value, 1);
                else
                    unsetenv("VORN_STACKSIZE");
                STACK_SIZE = 256;
                test_init_symbols();
                init_interpret();
                bool ok = STACK_SIZE == c.size && stack_ptr == stack_bottom - 1
                    && stack_top == stack_bottom + c.size - 1 && frame_ptr->type == Node_frame
                    && frame_ptr->frame_func == nullptr && node_Boolean[0]->numval == 0
                    && node_Boolean[1]->numval == 1 && (node_Boolean[1]->flags & NUMINT) != 0
                    && interpret == r_interpret;
                exit(ok ? 0 : 1);
            },
            ExitedWithCode(0), "")
            << (c.value != nullptr ? c.value : "(unset)");
    }
}

TEST(InterpStartup, AbsurdStackSizeIsReportedNotWrapped)
{
    EXPECT_EXIT(
        {
            setenv("VORN_STACKSIZE", "99999999999999999999", 1);
            test_init_symbols();
            init_interpret();
        },
        ExitedWithCode(2), "fatal: grow_stack: stack_bottom: can't allocate");
}

TEST_F(InterpTest, CodeMarkersCarryTheirInstruction)
{
    INSTRUCTION *ip = bcalloc(Op_no_op, 1, 0);
    EXPECT_EQ(PUSH_CODE(ip), ip);
    EXPECT_EQ(TOP()->type, Node_instruction);
    EXPECT_EQ(POP_CODE(), ip);
    EXPECT_EQ(depth(), 0);
    bcfree(ip);
}

// Unwinding releases values and iteration records, frees markers, drops
// slot addresses and the cells that call arguments borrow, and stops at the
// depth asked for.
TEST_F(InterpTest, UnwindingReleasesWhatEntriesOwn)
{
    NODE *kept = make_string("kept", 4);
    PUSH(kept);
    NODE *value = make_string("value", 5);
    NODE *shared = dupnode(value);      // another owner keeps it alive
    PUSH(value);
    NODE *var = lookup("SYMTAB");
    PUSH_ADDRESS(&var->var_value);      // any slot address
    PUSH(var);                          // an array pushed as an argument
    NODE *iter = getblock<NODE>(BLOCK_NODE);
    memset(iter, 0, sizeof(NODE));
    iter->type = Node_arrayfor;
    iter->iter_count = 1;
    iter->iter_list = static_cast<NODE **>(malloc(sizeof(NODE *)));
    NODE *subscript = make_string("k", 1);
    iter->iter_list[0] = dupnode(subscript);
    PUSH(iter);
    INSTRUCTION *ip = bcalloc(Op_no_op, 1, 0);
    PUSH_CODE(ip);

    EXPECT_EQ(unwind_stack(1), nullptr);
    EXPECT_EQ(depth(), 1);
    EXPECT_EQ(TOP(), kept);
    EXPECT_EQ(shared->refcnt, 1);
    EXPECT_EQ(subscript->refcnt, 1);
    unref(shared);
    unref(subscript);
    unref(POP());
    EXPECT_EQ(unwind_stack(0), nullptr);      // empty: nothing to do
    bcfree(ip);
}

TEST_F(InterpTest, UnwindingMeetsAnUnexpectedCell)
{
    EXPECT_EXIT(
        {
            NODE *f = getblock<NODE>(BLOCK_NODE);
            memset(f, 0, sizeof(NODE));
            f->type = Node_func;
            PUSH(f);
            (void) unwind_stack(0);
        },
        ExitedWithCode(2), "fatal: unwind_stack: unexpected type `Node_func'");
}

// ---------------------------------------------------------------------------
// Frames and the call list.

TEST_F(InterpTest, CallListKeepsTheMostRecentCallerFirst)
{
    ScopedFlags profiling(DO_PROFILE);
    std::vector<NODE> frames(25);
    for (NODE &f : frames)
        push_frame(&f);
    ASSERT_EQ(fcall_count, 25);
    for (long i = 1; i <= 25; i++)
        EXPECT_EQ(fcall_entry(i), &frames[static_cast<size_t>(25 - i)]) << i;
    pop_frame();
    EXPECT_EQ(fcall_count, 24);
    EXPECT_EQ(fcall_entry(1), &frames[23]);
    EXPECT_EQ(fcall_entry(24), &frames[0]);
    while (fcall_count > 0)
        pop_frame();
}

TEST_F(InterpTest, DumpOfTheCallStack)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    dump_fcall_stack(fp);       // nothing is active
    fflush(fp);
    EXPECT_EQ(len, 0u);

    // main calls outer, which calls inner (running now).
    NODE outer_f{}, inner_f{};
    char outer_name[] = "outer", inner_name[] = "inner";
    outer_f.vname = outer_name;
    inner_f.vname = inner_name;
    NODE main_frame{}, outer_frame{}, inner_frame{};
    outer_frame.frame_func = &outer_f;
    inner_frame.frame_func = &inner_f;
    {
        ScopedFlags profiling(DO_PROFILE);
        push_frame(&main_frame);
        push_frame(&outer_frame);
    }
    NODE *saved = frame_ptr;
    frame_ptr = &inner_frame;
    dump_fcall_stack(fp);
    frame_ptr = saved;
    fclose(fp);
    EXPECT_EQ(std::string(buf, len), "\n\t# Function Call Stack:\n\n"
                                     "\t#   0. inner\n"
                                     "\t#   1. outer\n"
                                     "\t#   2. -- main --\n");
    free(buf);
    ScopedFlags profiling(DO_PROFILE);
    pop_frame();
    pop_frame();
}

// Without profiling or debugging, calls leave the call list alone.
TEST_F(InterpTest, CallsAreListedOnlyWhileProfiling)
{
    run("function cl_f(x) { cl_seen = fcall_probe(); return x }\n"
        "function fcall_probe() { return 1 }\n"
        "BEGIN { cl_f(1) }");
    EXPECT_EQ(fcall_count, 0);
}

// ---------------------------------------------------------------------------
// Saved execution states.

TEST_F(InterpTest, ExecutionStatesComeBackNewestFirst)
{
    int rule = -1;
    const char *src = "unchanged";
    long d = -1;
    EXPECT_EQ(pop_exec_state(&rule, &src, &d), nullptr);
    EXPECT_EQ(rule, -1);

    INSTRUCTION *a = bcalloc(Op_no_op, 1, 0);
    INSTRUCTION *b = bcalloc(Op_no_op, 1, 0);
    PUSH(make_number(1));
    EXPECT_EQ(push_exec_state(a, RULE_MAIN, "first", stack_ptr), a);
    PUSH(make_number(2));
    (void) push_exec_state(b, RULE_BEGINFILE, nullptr, stack_ptr);

    EXPECT_EQ(pop_exec_state(&rule, &src, &d), b);
    EXPECT_EQ(rule, RULE_BEGINFILE);
    EXPECT_EQ(src, nullptr);
    EXPECT_EQ(d, 2);
    EXPECT_EQ(pop_exec_state(&rule, nullptr, &d), a);
    EXPECT_EQ(rule, RULE_MAIN);
    EXPECT_EQ(d, 1);       // unwinding to it keeps the entry it was given
    (void) unwind_stack(d);
    EXPECT_EQ(depth(), 1);
    (void) unwind_stack(0);
    bcfree(a);
    bcfree(b);
}

// ---------------------------------------------------------------------------
// Execution hooks.

class HookTest : public InterpTest {
protected:
    void SetUp() override
    {
        InterpTest::SetUp();
        std::copy(std::begin(pre_execute), std::end(pre_execute), saved_pre_);
        saved_num_ = num_exec_hook;
        saved_post_ = post_execute;
        num_exec_hook = 0;
        post_execute = nullptr;
    }
    void TearDown() override
    {
        std::copy(std::begin(saved_pre_), std::end(saved_pre_), pre_execute);
        num_exec_hook = saved_num_;
        post_execute = saved_post_;
        InterpTest::TearDown();
    }

private:
    pre_exec_hook saved_pre_[MAX_EXEC_HOOKS]{};
    int saved_num_ = 0;
    post_exec_hook saved_post_ = nullptr;
};

int hook_a(INSTRUCTION **) { return 1; }
int hook_b(INSTRUCTION **) { return 1; }
int hook_c(INSTRUCTION **) { return 1; }
void post_a(INSTRUCTION *) {}
void post_b(INSTRUCTION *) {}

TEST_F(HookTest, RegistrationRules)
{
    EXPECT_FALSE(register_exec_hook(nullptr, post_a));
    EXPECT_EQ(num_exec_hook, 0);
    EXPECT_EQ(post_execute, nullptr);

    EXPECT_TRUE(register_exec_hook(hook_a, post_a));
    EXPECT_TRUE(register_exec_hook(hook_b, nullptr));       // goes first
    EXPECT_EQ(pre_execute[0], hook_b);
    EXPECT_EQ(pre_execute[1], hook_a);
    EXPECT_FALSE(register_exec_hook(hook_c, post_b));       // a second post hook
    EXPECT_EQ(num_exec_hook, 2);
    EXPECT_EQ(post_execute, post_a);

    {
        // While debugging the debugger's hook (the first) stays first.
        ScopedFlags debugging(DO_DEBUG);
        EXPECT_TRUE(register_exec_hook(hook_c, nullptr));
    }
    EXPECT_EQ(pre_execute[0], hook_b);
    EXPECT_EQ(pre_execute[1], hook_c);
    EXPECT_EQ(pre_execute[2], hook_a);

    while (num_exec_hook < MAX_EXEC_HOOKS)
        ASSERT_TRUE(register_exec_hook(hook_a, nullptr));
    EXPECT_FALSE(register_exec_hook(hook_b, nullptr));
    EXPECT_EQ(num_exec_hook, MAX_EXEC_HOOKS);
}

std::vector<OPCODE> pre_seen;
std::vector<OPCODE> post_seen;
INSTRUCTION *skip_target = nullptr;

// Moves the instruction pointer past the first Op_store_var it meets and
// asks the loop to start over there.
int skipping_hook(INSTRUCTION **pcp)
{
    pre_seen.push_back((*pcp)->opcode);
    if ((*pcp)->opcode == Op_store_var && skip_target == nullptr) {
        skip_target = *pcp;
        *pcp = (*pcp)->next;
        return 0;
    }
    return 1;
}

void recording_post(INSTRUCTION *pc)
{
    post_seen.push_back(pc->opcode);
}

// The hooked loop calls the pre hooks before every instruction (again after
// a hook moved the pointer) and the post hook after every one but Op_stop.
TEST_F(HookTest, HookedLoopRunsTheHooks)
{
    ASSERT_TRUE(register_exec_hook(skipping_hook, recording_post));
    INSTRUCTION *code = compile("BEGIN { hk_x = 1; hk_y = 2 }");
    pre_seen.clear();
    post_seen.clear();
    skip_target = nullptr;
    EXPECT_EQ(h_interpret(code), 0);

    EXPECT_EQ(lookup("hk_x")->type, Node_var_new);     // its store was skipped
    EXPECT_DOUBLE_EQ(value_of("hk_y")->numval, 2);
    ASSERT_FALSE(post_seen.empty());
    EXPECT_EQ(std::count(post_seen.begin(), post_seen.end(), Op_store_var), 1);
    EXPECT_EQ(pre_seen.back(), Op_stop);
    EXPECT_NE(post_seen.back(), Op_stop);
    EXPECT_EQ(pre_seen.size(), post_seen.size() + 2);  // the skipped one and Op_stop
}

// ---------------------------------------------------------------------------
// Values updated in place.

TEST_F(InterpTest, IncrementsUpdateTheirOwnCellInPlace)
{
    run("BEGIN { ip_x = 5 + 0; ip_x++ }");
    NODE *cell = value_of("ip_x");
    run("BEGIN { ++ip_x; ip_x += 2; ip_x-- }");
    EXPECT_EQ(value_of("ip_x"), cell);
    EXPECT_DOUBLE_EQ(cell->numval, 8);

    // A shared cell is left to its other owner.
    run("BEGIN { ip_y = ip_x; ip_x++ }");
    EXPECT_DOUBLE_EQ(value_of("ip_y")->numval, 8);
    EXPECT_DOUBLE_EQ(value_of("ip_x")->numval, 9);
    EXPECT_NE(value_of("ip_x"), value_of("ip_y"));
}

TEST_F(InterpTest, AppendingGrowsASingleOwnersString)
{
    run("BEGIN { ap_s = \"a\" \"\"; ap_s = ap_s \"b\" }");
    NODE *cell = value_of("ap_s");
    run("BEGIN { for (i = 0; i < 100; i++) ap_s = ap_s \"c\" }");
    EXPECT_EQ(value_of("ap_s"), cell);
    EXPECT_EQ(text_of(cell), "ab" + std::string(100, 'c'));

    // A number that gets text appended becomes an ordinary string.
    run("BEGIN { ap_n = 0.5 + 0; ap_n = ap_n \"x\" }");
    NODE *n = value_of("ap_n");
    EXPECT_EQ(text_of(n), "0.5x");
    EXPECT_EQ(n->flags & (NUMCUR | NUMBER | NUMINT), 0u);
    EXPECT_EQ(n->stfmt, -1);

    // Shared text is copied, not changed under its other owner.
    run("BEGIN { ap_t = ap_s; ap_t = ap_t \"d\" }");
    EXPECT_EQ(text_of(value_of("ap_s")), "ab" + std::string(100, 'c'));
    EXPECT_EQ(text_of(value_of("ap_t")), "ab" + std::string(100, 'c') + "d");
}

// Input text that looks numeric stops being a possible number once text is
// appended to it: the result compares as a string.
TEST_F(InterpTest, AppendingToInputTextMakesAString)
{
    run("BEGIN { mn_v = 1 }");
    NODE *var = lookup("mn_v");
    unref(var->var_value);
    var->var_value = make_string("12", 2);
    var->var_value->flags |= MAYBE_NUM;
    run("BEGIN { mn_v = mn_v \"3\"; mn_less = (mn_v < 5) }");
    EXPECT_EQ(text_of(value_of("mn_v")), "123");
    EXPECT_EQ(value_of("mn_v")->flags & MAYBE_NUM, 0u);
    EXPECT_DOUBLE_EQ(value_of("mn_less")->numval, 1);      // "123" < "5"
}

// ---------------------------------------------------------------------------
// The element store hook of a back-end.

int store_calls = 0;
NODE **counting_store(NODE *, NODE *)
{
    store_calls++;
    return nullptr;
}

TEST_F(InterpTest, ElementAssignmentsCallTheStoreHook)
{
    static ARRAY_FUNCS counting = str_array_func;
    counting.op_store = counting_store;
    run("BEGIN { sh_a[\"seed\"] = 0 }");
    NODE *array = lookup("sh_a");
    ASSERT_EQ(array->type, Node_var_array);
    array->array_func = &counting;

    store_calls = 0;
    run("BEGIN { sh_a[\"x\"] = 1; sh_a[\"y\"]++; sh_a[\"y\"] += 5; sh_a[\"z\" \"\"] = 3; k = sh_a[\"x\"] }");
    EXPECT_EQ(store_calls, 4);
    NODE *key = make_string("y", 1);
    EXPECT_DOUBLE_EQ(in_array(array, key)->numval, 6);
    unref(key);
}

// A case change as the subscript is looked up from a scratch cell; the hook
// and the new elements get texts of their own.
std::vector<std::string> stored_subscripts;
NODE **recording_store(NODE *, NODE *subs)
{
    stored_subscripts.emplace_back(subs->stptr, subs->stlen);
    return nullptr;
}

TEST_F(InterpTest, CaseChangedSubscriptsReachTheStoreHookAsTheirOwnTexts)
{
    static ARRAY_FUNCS recording = str_array_func;
    recording.op_store = recording_store;
    run("BEGIN { cs_a[\"seed\"] = 0 }");
    NODE *array = lookup("cs_a");
    ASSERT_EQ(array->type, Node_var_array);
    array->array_func = &recording;

    stored_subscripts.clear();
    run("BEGIN { cs_a[tolower(\"ABC\")] += cs_b[toupper(\"xyz\")]++; cs_a[toupper(\"q\")]++; cs_a[tolower(\"ABC\")]++ }");
    EXPECT_EQ(stored_subscripts, (std::vector<std::string>{ "abc", "Q", "abc" }));
    NODE *key = make_string("abc", 3);
    EXPECT_DOUBLE_EQ(in_array(array, key)->numval, 1);
    unref(key);
}

// ---------------------------------------------------------------------------
// Powers.

TEST(CalcExp, PowersOfEveryKind)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x, y, expected;
    };
    const Case cases[] = {
        { 2, 10, 1024 }, { 2, -2, 0.25 }, { 2, 0, 1 }, { 0, 0, 1 }, { 3, 1, 3 },
        { 0, -1, inf }, { -2, 3, -8 }, { 2, 0.5, std::sqrt(2.0) }, { 10, 308, 1e308 },
        { 2, 1e300, inf }, { 0.5, 1e300, 0 }, { 1, inf, 1 }, { 2, -inf, 0 },
        { 2, -9223372036854775808.0, 0 }, { 1, -9223372036854775808.0, 1 },
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(calc_exp(c.x, c.y), c.expected) << c.x << " ^ " << c.y;
    EXPECT_TRUE(std::isnan(calc_exp(2, std::nan(""))));
}

// ---------------------------------------------------------------------------
// Instructions that cannot run.

TEST_F(InterpTest, InstructionsWithoutExecution)
{
    for (OPCODE op : { Op_illegal, Op_token, Op_symbol, Op_list, Op_breakpoint }) {
        EXPECT_EXIT(
            {
                INSTRUCTION *ip = bcalloc(op, 1, 0);
                (void) r_interpret(ip);
            },
            ExitedWithCode(2), std::string("fatal: Sorry, don't know how to interpret `") + opcode2str(op) + "'")
            << opcode2str(op);
    }
}

TEST_F(InterpTest, UnknownLintKindIsAnInternalError)
{
    EXPECT_EXIT(
        {
            ScopedFlags lint(DO_LINT_ALL);
            INSTRUCTION *ip = bcalloc(Op_lint, 1, 0);
            lint_type(ip) = 7;
            (void) r_interpret(ip);
        },
        ExitedWithCode(2), "fatal: internal error line [0-9]+, file: .*interpret.cpp");
}

// Only the unit's base name reaches the message, never the build's path.
TEST_F(InterpTest, InternalErrorNamesTheUnitByItsBaseName)
{
    EXPECT_EXIT(
        {
            sourceline = 0;
            FNR = 0;
            fatal_internal("/build/tree/src/some_unit.cpp", 42);
        },
        ExitedWithCode(2),
        testing::Matcher<const std::string &>(
            std::string("vorn: fatal: internal error line 42, file: some_unit.cpp\n")));
}

} // namespace
