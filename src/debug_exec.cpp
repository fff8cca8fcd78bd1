// debug_exec.cpp: the debugger's execution hooks and stepping.
//
// The pre-execute hook decides where the program may stop and tests the
// breakpoints, the watchpoints and the stop test of the step command in
// force; the post-execute hook follows returns and non-local jumps.  The
// step commands (continue, step, next, stepi, nexti, finish, return,
// until) set the stop test and resume the program.
#include "debug.h"

#include <vector>

// Carries a step command's request over to the hooks. A do_ function stores the command, a
// check_func and the position or depth to compare with, and returns 1. From then on
// debug_pre_execute calls check_func ahead of the instructions where a stop is allowed, and asks
// for the next command once it answers true. Some tests also move the stored position along as the
// program runs, so it is a moving baseline and not a record of where the command was given.
STOP_STATE stop;
// Counts outwards from the innermost frame, which is 0; the value fcall_count stands for main().
// debug_pre_execute sets it back to 0 on each instruction of the program.
long cur_frame = 0;
INSTRUCTION *cur_pc = nullptr;
int cur_rule = 0;
int do_trace = 0;

namespace {

// Set between the start of an assignment to a special variable or a field
// and its assign step: no stop may come in between.
bool pending_assignment = false;

// Moves *pi past the marker even when the breakpoint does not trigger, so the caller must compare
// *pi with the instruction it started from.
bool check_breakpoint(INSTRUCTION **pi)
{
    if (stop.command == D_return)
        return false;
    INSTRUCTION *pc = *pi;
    if (pc->opcode != Op_breakpoint)
        return false;
    *pi = pc->next;         // the marker itself is never executed
    auto *b = static_cast<BREAKPOINT *>(break_pt(pc));
    int num = breakpoint_triggered(b);
    if (num <= 0)
        return false;
    stop.break_point = num;
    stop.show_frame = true;
    return true;
}

void remember_position()
{
    stop.fcall_count = fcall_count;
    stop.source = source;
    stop.sourceline = sourceline;
}

// True on the call that brings the count to zero: with a count of 3, two calls answer false and
// the third true.
bool count_down() { return --stop.repeat_count == 0; }

bool line_changed() { return source != stop.source || sourceline != stop.sourceline; }

// A change of call depth in either direction counts as a step, even on the same source line. The
// position is stored again after each step, so with a repeat count the next change is measured
// from the new place.
bool check_step(INSTRUCTION **)
{
    if (fcall_count != stop.fcall_count) {
        remember_position();
        stop.show_frame = true;
        return count_down();
    }
    if (line_changed()) {
        remember_position();
        return count_down();
    }
    return false;
}

// Deeper calls are passed over. With a stored depth of 2, instructions at depth 3 are ignored, a
// new line at depth 2 counts, and a return to depth 1 counts whatever the line, with depth 1 as
// the new baseline.
bool check_next(INSTRUCTION **)
{
    if (fcall_count < stop.fcall_count) {
        remember_position();
        stop.show_frame = true;
        return count_down();
    }
    if (fcall_count == stop.fcall_count && line_changed()) {
        remember_position();
        return count_down();
    }
    return false;
}

bool check_stepi(INSTRUCTION **)
{
    return count_down();
}

bool check_nexti(INSTRUCTION **)
{
    // When the function returns, the stored depth drops to the caller's. Otherwise the equality
    // below would fail for the rest of the caller and the count would stand still there.
    if (fcall_count < stop.fcall_count) {
        stop.fcall_count = fcall_count;
        stop.show_frame = true;
    }
    return fcall_count == stop.fcall_count && count_down();
}

bool check_finish(INSTRUCTION **)
{
    if (fcall_count == stop.fcall_count) {
        stop.show_frame = true;
        return true;
    }
    return false;
}

// Unwinds one call at a time down to the depth set by do_return. With fcall_count 4 and frame 1
// selected the target is 2: the calls at depths 4 and 3 are sent to their final return, and the
// stop comes at depth 2.
bool check_return(INSTRUCTION **pi)
{
    if (fcall_count > stop.fcall_count) {
        // Return again from the inner call, with the value on the stack.
        *pi = action_end(frame_ptr->frame_func->code_ptr);
        return false;
    }
    if (fcall_count == stop.fcall_count) {
        stop.show_frame = true;
        return true;
    }
    return false;
}

bool check_until(INSTRUCTION **pi)
{
    // The frame was left before the location was reached, so stop in the caller rather than run
    // on.
    if (fcall_count < stop.fcall_count) {
        stop.show_frame = true;
        return true;
    }
    if (fcall_count != stop.fcall_count)
        return false;
    // Compares *pi and not cur_pc, because check_breakpoint may just have moved *pi from a marker
    // to the wanted instruction.
    if (stop.pc != nullptr)
        return *pi == stop.pc;
    return stop.sourceline > 0 && source == stop.source && sourceline > stop.sourceline;
}

// The common part of the step commands.
bool next_step(CMDARG *args, int type)
{
    if (!prog_running) {
        d_error(_("program not running."));
        return false;
    }
    stop.repeat_count = args != nullptr && args->type == ARG_INT ? static_cast<int>(args->a_int) : 1;
    stop.command = type;
    return true;
}

// The first instruction after `from` (up to `end`, when given) that is no
// breakpoint marker and has a line at or above `line`.
INSTRUCTION *first_at_line(INSTRUCTION *from, INSTRUCTION *end, long line)
{
    // The search begins after `from`, while `end` itself is still examined because its test comes
    // last. If no code has the exact line, the first instruction with a later one is taken.
    for (INSTRUCTION *ip = from->next; ip != nullptr; ip = ip->next) {
        if (ip->opcode != Op_breakpoint && ip->source_line >= line)
            return ip;
        if (ip == end)
            break;
    }
    return nullptr;
}

} // namespace

// Returns true when the instruction at *pi may be executed as it is, and false when *pi was
// changed and execution has to go on from the new place.
int debug_pre_execute(INSTRUCTION **pi)
{
    // Conditions and evals run with their own parse context pushed, which sends their instructions
    // to pre_execute_code, away from breakpoints, watchpoints and step tests.
    if (!in_main_context())
        return pre_execute_code(pi);

    cur_pc = *pi;
    stop.break_point = 0;
    stop.watch_point = 0;
    cur_frame = 0;

    if (do_trace != 0 && cur_pc->opcode != Op_breakpoint && stop.command != D_return)
        print_instruction(cur_pc, fprintf, out_fp, false);

    switch (cur_pc->opcode) {
    case Op_rule:
        cur_rule = static_cast<int>(in_rule(cur_pc));
        return true;
    case Op_func:
    case Op_var_update:
        return true;
    // The assign step ends the stretch without stops. It returns before any test, so the earliest
    // stop is at a later instruction, when the assignment is complete.
    case Op_var_assign:
    case Op_field_assign:
        pending_assignment = false;
        return true;
    case Op_field_spec_lhs:
        pending_assignment = true;
        break;
    case Op_push_lhs:
    case Op_arrayfor_incr: {
        NODE *m = cur_pc->opcode == Op_push_lhs ? memory(cur_pc) : array_var(cur_pc);
        // Variables without an assign hook need no later assign step, so they leave the flag
        // alone.
        if (m->type == Node_var && m->var_assign != nullptr)
            pending_assignment = true;
        break;
    }
    case Op_breakpoint:
        if (stop.command == D_return) {
            // A return in progress passes over the marker.
            *pi = cur_pc->next;
            return false;
        }
        break;
    default:
        // Instructions without a source line are no place to stop, and stepi and nexti do not
        // count them.
        if (cur_pc->source_line <= 0)
            return true;
        break;
    }
    // A marker met here is stepped over without calling breakpoint_triggered.
    if (pending_assignment) {
        if (cur_pc->opcode == Op_breakpoint) {
            *pi = cur_pc->next;
            return false;
        }
        return true;
    }

    // The order matters: a breakpoint or watchpoint that triggers cuts the evaluation short, so
    // the step test is not run and its repeat count is not used up by that stop.
    if (check_breakpoint(pi) || check_watchpoint() || (stop.check_func != nullptr && stop.check_func(pi))) {
        next_command();
        // The command just read may be a return; the program then goes on at the function's final
        // return instead of the instruction it stopped at.
        if (stop.command == D_return)
            *pi = stop.pc;
    }
    return *pi == cur_pc;
}

void debug_post_execute(INSTRUCTION *pc)
{
    if (!in_main_context())
        return;
    // A non-local jump abandons the place that finish or until was waiting for. The stop test is
    // dropped, and the program runs on until a breakpoint or watchpoint stops it.
    switch (pc->opcode) {
    case Op_K_next:
    case Op_K_exit:
    case Op_K_nextfile:
        if (stop.command == D_finish) {
            stop.print_ret = false;
            fprintf(out_fp, _("'finish' not meaningful with non-local jump '%s'\n"), op2str(pc->opcode));
        } else if (stop.command == D_until) {
            fprintf(out_fp, _("'until' not meaningful with non-local jump '%s'\n"), op2str(pc->opcode));
        } else {
            break;
        }
        stop.show_frame = false;
        stop.command = D_illegal;
        stop.check_func = nullptr;
        break;
    case Op_K_return:
        // By now the return has lowered fcall_count, so equality means that the selected frame
        // itself has returned and its value is on top of the stack. Clearing print_ret keeps later
        // returns to the same depth from printing.
        if (stop.command == D_finish && fcall_count == stop.fcall_count && stop.print_ret) {
            fprintf(out_fp, "Returned value = ");
            valinfo(TOP(), fprintf, out_fp);
            stop.print_ret = false;
        }
        break;
    default:
        break;
    }
}

int do_continue(CMDARG *args, int)
{
    if (!prog_running) {
        d_error(_("program not running."));
        return 0;
    }
    stop.command = D_continue;
    stop.check_func = nullptr;
    if (args == nullptr)
        return 1;
    // The argument is an ignore count for the breakpoint the program is stopped at; 0 means that
    // the stop had another cause.
    if (stop.break_point == 0) {
        fprintf(out_fp, "%s", _("Not stopped at any breakpoint; argument ignored.\n"));
        return 1;
    }
    BREAKPOINT *b = find_breakpoint(stop.break_point);
    if (b == nullptr) {
        d_error(_("invalid breakpoint number %d."), stop.break_point);
        return 0;
    }
    b->flags |= BP_IGNORING;
    b->ignore_count = args->a_int;
    fprintf(out_fp, _("Will ignore next %ld crossings of breakpoint %d.\n"), b->ignore_count, b->number);
    return 1;
}

int do_step(CMDARG *args, int type)
{
    if (!next_step(args, type))
        return 0;
    remember_position();
    stop.check_func = check_step;
    return 1;
}

int do_next(CMDARG *args, int type)
{
    if (!next_step(args, type))
        return 0;
    remember_position();
    stop.check_func = check_next;
    return 1;
}

// Stores no position, since check_stepi counts instructions without looking at line or depth.
int do_stepi(CMDARG *args, int type)
{
    if (!next_step(args, type))
        return 0;
    stop.check_func = check_stepi;
    return 1;
}

int do_nexti(CMDARG *args, int type)
{
    if (!next_step(args, type))
        return 0;
    stop.fcall_count = fcall_count;
    stop.check_func = check_nexti;
    return 1;
}

int do_finish(CMDARG *, int type)
{
    if (!prog_running) {
        d_error(_("program not running."));
        return 0;
    }
    if (cur_frame == fcall_count) {
        fprintf(out_fp, "%s", _("'finish' not meaningful in the outermost frame main()\n"));
        return 0;
    }
    fprintf(out_fp, "%s", _("Run till return from "));
    print_numbered_frame(cur_frame);
    (void) next_step(nullptr, type);
    // The depth of the selected frame's caller: with fcall_count 3, frame 0 gives 2 and frame 1
    // gives 1.
    stop.fcall_count = fcall_count - cur_frame - 1;
    stop.print_ret = true;
    stop.check_func = check_finish;
    return 1;
}

int do_return(CMDARG *args, int type)
{
    if (!prog_running) {
        d_error(_("program not running."));
        return 0;
    }
    if (cur_frame == fcall_count) {
        fprintf(out_fp, "%s", _("'return' not meaningful in the outermost frame main()\n"));
        return 0;
    }
    (void) next_step(nullptr, type);
    NODE *func = find_frame(cur_frame)->frame_func;
    stop.fcall_count = fcall_count - cur_frame - 1;
    stop.pc = action_end(func->code_ptr);
    // Takes the place of the value a return statement would have left on the stack; without an
    // argument the function returns the null string. It must be there before execution resumes at
    // stop.pc.
    PUSH(args != nullptr && args->type == ARG_VALUE ? dupnode(args->a_node) : dupnode(Nnull_string));
    stop.check_func = check_return;
    return 1;
}

int do_until(CMDARG *args, int type)
{
    if (!prog_running) {
        d_error(_("program not running."));
        return 0;
    }
    // Both are cleared because check_until chooses its mode by them: an instruction left from an
    // earlier until or return would win over the line test.
    stop.pc = nullptr;
    stop.sourceline = 0;

    if (args == nullptr) {
        stop.source = source;
        stop.sourceline = sourceline;
    } else {
        SRCFILE *s = cur_srcfile;
        CMDARG *arg = args;
        if (!take_file_argument(&arg, &s))
            return 0;
        if (arg->type == ARG_FUNCTION) {
            NODE *func = arg->a_node;
            INSTRUCTION *ip = first_at_line(func->code_ptr, nullptr, 1);
            if (ip == nullptr) {
                fprintf(out_fp, _("Can't find specified location in function `%s'\n"), func->vname);
                return 0;
            }
            stop.pc = ip;
        } else {
            const long line = arg->a_int;
            if (s == nullptr)
                return 0;
            if (line < 1 || line > source_lines(s)) {
                d_error(_("line number %d in file `%s' out of range"), static_cast<int>(line), s->src);
                return 0;
            }
            INSTRUCTION *rp = find_rule(s->src, line);
            if (rp == nullptr) {
                d_error(_("invalid source line %d in file `%s'"), static_cast<int>(line), s->src);
                return 0;
            }
            // Bounded by the end of the rule, so a line after its last code is reported instead of
            // matching code further on.
            INSTRUCTION *ip = first_at_line(rp, action_end(rp), line);
            if (ip == nullptr) {
                fprintf(out_fp, _("Can't find specified location %d in file `%s'\n"), static_cast<int>(line),
                        s->src);
                return 0;
            }
            stop.pc = ip;
        }
    }
    // The selected frame's own depth, one more than finish would use, because the location is
    // awaited inside that frame.
    stop.fcall_count = fcall_count - cur_frame;
    stop.check_func = check_until;
    stop.command = type;
    return 1;
}

// ---------------------------------------------------------------------------
// The debugger's own code: conditions.

namespace {

int invalid_symbol = 0;

// The install hook of a condition's context: every new name is unknown.
void check_symbol(NODE *r)
{
    // The name is still installed after the error, so the parser can go on; parse_condition
    // refuses the text afterwards if the counter is above 0.
    invalid_symbol++;
    d_error(_("No symbol `%s' in current context"), r->vname);
    append_symbol(r);
}

// Parses `text` as command-line program text in the context `ctxt` (already
// set up), with `func`'s parameters visible; true when it parsed.
bool parse_in_context(PARSE_CONTEXT *ctxt, NODE *func, const char *text, INSTRUCTION **code)
{
    (void) install_params(func);
    (void) push_context(ctxt);
    (void) add_srcfile(SOURCE_CMDLINE, text, srcfiles, nullptr, nullptr);
    // The program's option flags must not affect the parsing of debugger text. They are put back
    // after a fatal error too, since the handler falls through to the restore.
    const int saved_flags = do_flags;
    do_flags = 0;
    int ret = 1;
    try {
        FatalGuard guard;
        ret = parse_program(code);
    } catch (const FatalError &) {
        ret = 1;
    }
    do_flags = saved_flags;
    (void) remove_params(func);
    // Unlike parse_eval, this leaves the context popped; whoever runs or extends the code has to
    // push it again.
    pop_context();
    return ret == 0;
}

// The instruction lists of the debugger's own code now running; a
// `return` is refused only when it is one of theirs, not when it belongs
// to a program function that the code called.
std::vector<INSTRUCTION *> running_code;

bool in_running_code(const INSTRUCTION *ip)
{
    for (INSTRUCTION *code : running_code)
        for (const INSTRUCTION *p = code; p != nullptr; p = p->next) {
            if (p == ip)
                return true;
            if (p->opcode == Op_stop)
                break;
        }
    return false;
}

// Registers the lists for the length of one execute_code call. Calls may nest, so the destructor
// removes just its own one or two entries from the end, also when an exception passes.
class RunningCode {
public:
    RunningCode(INSTRUCTION *code, INSTRUCTION *body) : count_(body != nullptr ? 2 : 1)
    {
        running_code.push_back(code);
        if (body != nullptr)
            running_code.push_back(body);
    }
    ~RunningCode() { running_code.resize(running_code.size() - count_); }
    RunningCode(const RunningCode &) = delete;
    RunningCode &operator=(const RunningCode &) = delete;

private:
    size_t count_;
};

} // namespace

// Runs `code`, which must leave one scalar on the stack and reach an Op_stop. The caller gets the
// value and has to DEREF it; null means that the code failed. `body` names a second list in which
// `return` is to be refused, such as that of an @eval called as a function.
NODE *execute_code(INSTRUCTION *code, INSTRUCTION *body)
{
    const RunningCode running(code, body);
    // The program's exit status is its own: the debugger's code runs with
    // a clear one, and an error in it (which sets one) gives no value.
    const int saved_flags = do_flags;
    const int saved_exit_val = exit_val;
    // Taken before the code runs, so that after an error the stack is unwound to this point and
    // the program's own entries stay.
    const long depth = stack_ptr - stack_bottom + 1;
    do_flags = 0;
    exit_val = 0;
    NODE *r = nullptr;
    try {
        FatalGuard guard;
        (void) interpret(code);
        r = POP_SCALAR();
    } catch (const FatalError &) {
        (void) unwind_stack(depth);
        r = nullptr;
    }
    do_flags = saved_flags;
    // An error may set the exit status without throwing. The popped value is then released and the
    // caller gets null, just as after an exception.
    const bool failed = exit_val != 0;
    exit_val = saved_exit_val;
    if (failed && r != nullptr) {
        DEREF(r);
        r = nullptr;
    }
    return r;
}

// Refuses statements that would disturb the stopped program by moving *pi to the following
// instruction; the false result tells that *pi has changed.
int pre_execute_code(INSTRUCTION **pi)
{
    INSTRUCTION *ei = *pi;
    switch (ei->opcode) {
    case Op_K_exit:
    case Op_K_next:
    case Op_K_nextfile:
    case Op_K_getline:
        d_error(_("`%s' not allowed in current context; statement ignored"), op2str(ei->opcode));
        *pi = ei->next;
        break;
    case Op_breakpoint:
        // A function of the program called from the debugger's code does
        // not stop at its breakpoints.
        *pi = ei->next;
        break;
    case Op_K_return:
        // A function's own final return has nothing after it.
        if (ei->next != nullptr && in_running_code(ei)) {
            d_error(_("`return' not allowed in current context; statement ignored"));
            // The skipped return would have consumed its value, so it is popped here to keep the
            // stack level.
            DEREF(POP_SCALAR());
            *pi = ei->next;
        }
        break;
    default:
        break;
    }
    return *pi == ei;
}

// With `code` null the condition counts as absent, and condition_triggered answers true.
void free_condition(CONDITION *cndn)
{
    free_context(cndn->ctxt, false);
    free(cndn->expr);
    cndn->code = nullptr;
    cndn->ctxt = nullptr;
    cndn->expr = nullptr;
}

// Returns 0 when the condition was set or removed, and -1 on failure. On success with a text the
// condition keeps `expr`; on -1 it still belongs to the caller. A null `expr` removes the
// condition.
int parse_condition(int type, int num, char *expr)
{
    CONDITION *cndn = nullptr;
    NODE *func = nullptr;
    if (type == D_break) {
        BREAKPOINT *b = find_breakpoint(num);
        if (b == nullptr)
            return -1;
        cndn = &b->cndn;
        // A condition sees the parameters of the function that holds the breakpoint, whereas a
        // watchpoint's sees those of the frame selected now.
        INSTRUCTION *rp = find_rule(b->src, b->bpi->source_line);
        if (rp != nullptr && rp->opcode == Op_func)
            func = func_node(rp);
    } else if (type == D_watch) {
        ITEM *w = find_item(&watch_list, num);
        if (w == nullptr)
            return -1;
        cndn = &w->cndn;
        func = find_frame(cur_frame)->frame_func;
    } else {
        return -1;
    }

    if (expr == nullptr) {
        free_condition(cndn);
        return 0;
    }

    PARSE_CONTEXT *ctxt = new_context();
    ctxt->ctxt_install_func = check_symbol;
    invalid_symbol = 0;
    INSTRUCTION *code = nullptr;
    if (!parse_in_context(ctxt, func, expr, &code) || invalid_symbol > 0) {
        free_context(ctxt, false);
        return -1;
    }

    // The condition must be one pattern without an action: it is made to
    // leave 1 or 0 on the stack and stop.
    INSTRUCTION *first_rule = ctxt->ctxt_rule_list.next;
    // The list links the cell after the Op_rule instruction, hence the step back by one.
    INSTRUCTION *rp = first_rule != nullptr ? first_rule - 1 : nullptr;
    // Accepts a single main rule that has a pattern and the default print action. `x > 5` passes;
    // `BEGIN` fails as it is no main rule, and a bare action fails for want of a pattern.
    if (rp == nullptr || first_rule != last(&ctxt->ctxt_rule_list) || rp->opcode != Op_rule
        || in_rule(rp) != RULE_MAIN || rp->next == action_start(rp)
        || action_start(rp)->opcode != Op_K_print_rec) {
        free_context(ctxt, false);
        return -1;
    }
    (void) push_context(ctxt);
    INSTRUCTION *stop_ip = bcalloc(Op_stop, 1, 0);
    // The default print becomes "push 1" and the end of the action, where a false pattern lands,
    // becomes "push 0". For `x > 5`, x = 7 pushes 1 and jumps to the stop, while x = 3 goes to the
    // end, pushes 0 and stops.
    INSTRUCTION *yes = action_start(rp);
    INSTRUCTION *no = action_end(rp);
    // Pushes whose plan word (their second operand) is still to be made.
    yes->opcode = Op_push_i;
    memory(yes) = make_number(1);
    yes->operand2.ldl = 0;
    INSTRUCTION *jmp = bcalloc(Op_jmp, 1, 0);
    target_jmp(jmp) = stop_ip;
    yes->next = jmp;
    jmp->next = stop_ip;
    no->opcode = Op_push_i;
    memory(no) = make_number(0);
    no->operand2.ldl = 0;
    no->next = stop_ip;
    pop_context();

    // The old condition goes only now that the new one is complete, so a text that fails to parse
    // leaves it in force.
    free_condition(cndn);
    cndn->code = rp->next;
    cndn->ctxt = ctxt;
    cndn->expr = expr;
    (void) code;
    return 0;
}

bool condition_triggered(CONDITION *cndn)
{
    if (cndn->code == nullptr)
        return true;
    (void) push_context(cndn->ctxt);
    NODE *r = execute_code(cndn->code);
    pop_context();
    // A condition that fails while running counts as false, so the program is not stopped by it.
    if (r == nullptr)
        return false;
    const bool di = force_number(r)->numval != 0;
    DEREF(r);
    return di;
}

int do_condition(CMDARG *args, int)
{
    int num = static_cast<int>(args->a_int);
    int type = has_break_or_watch_point(&num, false);
    char *expr = nullptr;
    if (args->next != nullptr && args->next->type == ARG_STRING) {
        expr = args->next->a_string;
        // Takes the string out of the argument, as the condition may keep it. Without a string
        // `expr` stays null and the existing condition is removed.
        args->next->a_string = nullptr;
    }
    if (parse_condition(type, num, expr) != 0)
        free(expr);
    return 0;
}
