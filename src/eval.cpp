// eval: the interpreter's run-time structures and the printable names of
// the instruction set, node types and flag words.
//
// The evaluation stack, the frames of user-function calls with their local
// cells, the saved execution states of the record loop, the call list of
// the profiler and the debugger, code markers and execution hooks.  The loop
// that runs on them is interpret.cpp.
#include "awk.h"

#include <algorithm>
#include <vector>

#include <cstdint>

// ---------------------------------------------------------------------------
// Evaluation stack and frames.  The stack itself is allocated by
// init_interpret; until then everything is empty.
NODE **stack_bottom = nullptr;
// Points at the topmost entry in use rather than at the next free slot, so an empty stack has it
// one position below stack_bottom.
NODE **stack_ptr = nullptr;
// The last usable slot, not the one past it. It has to be recomputed together with stack_bottom
// and stack_ptr whenever the allocation moves.
NODE **stack_top = nullptr;
// Counted in slots, not bytes. It is the starting size unless the environment gives another, and
// it doubles with each growth.
long STACK_SIZE = 256;
NODE *frame_ptr = nullptr;
NODE **args_array = nullptr;
// Shared truth values, indexed by 0 for false and 1 for true. eval_condition recognises them by
// address before it looks at any flags.
NODE *node_Boolean[2] = { nullptr, nullptr };

// Entries start at index 1, because push_frame raises the count before it stores; slot 0 stays
// unused.
NODE **fcall_list = nullptr;
long fcall_count = 0;

// The first num_exec_hook entries are in use, without gaps.
pre_exec_hook pre_execute[MAX_EXEC_HOOKS];
int num_exec_hook = 0;
post_exec_hook post_execute = nullptr;

int (*interpret)(INSTRUCTION *code) = r_interpret;

namespace {

long fcall_list_size = 0;       // capacity of fcall_list (it has one slot more)
// Head of a linked list, newest state first; null when nothing is saved.
EXEC_STATE *exec_state_stack = nullptr;

// setup_frame and restore_frame both ask this, one to push and one to pop. The two flags must
// therefore not change while a call is running, or fcall_count would no longer match the calls.
bool tracking_calls()
{
    return (do_flags & (DO_PROFILE | DO_DEBUG)) != 0;
}

// The stack's byte size for `slots` slots, fatal when it cannot be
// represented (an absurd VORN_STACKSIZE, or doubling without end).
size_t stack_bytes(long slots)
{
    // The bound is tested by division because the product itself could overflow. With 8-byte
    // pointers the limit is PTRDIFF_MAX / 8 slots.
    if (slots <= 0 || static_cast<unsigned long>(slots) > PTRDIFF_MAX / sizeof(NODE *)) {
        // No allocation has been tried at this point, so errno is set by hand before the
        // out-of-memory report.
        errno = ENOMEM;
        fatal_nomem("grow_stack", "stack_bottom", LONG_MAX);
    }
    return static_cast<size_t>(slots) * sizeof(NODE *);
}

// The block is cleared before use, and callers rely on it: a new frame starts with no function, no
// saved source, no flags and no tail calls, and a new local starts without a value.
NODE *new_cell(NODETYPE type)
{
    NODE *r = getblock<NODE>(BLOCK_NODE);
    memset(r, 0, sizeof(NODE));
    r->type = type;
    return r;
}

// The value is marked as an integer besides being a number.
NODE *make_boolean(AWKNUM value)
{
    NODE *r = make_number(value);
    r->flags |= NUMINT;
    return r;
}

[[noreturn]] void internal_error(int line)
{
    fatal_internal(__FILE__, line);
}

// Binds local `r` to the argument `arg` of a call; true when it now refers
// to a sub-array.
bool bind_argument(NODE *r, NODE *arg)
{
    // A parameter of the calling function stands for one of that function's local cells. The
    // lookup works because frame_ptr still names the caller here; setup_frame switches it only
    // after all arguments are bound.
    if (arg->type == Node_param_list)
        arg = frame_ptr->stack[arg->param_index];
    switch (arg->type) {
    case Node_val:
        // The stack's reference passes to the local.
        r->type = Node_var;
        r->var_value = arg;
        return false;
    case Node_var:
        // The local starts out as the null string and holds its own reference to it; the value of
        // the variable passed is not read.
        r->type = Node_var;
        r->var_value = dupnode(Nnull_string);
        return false;
    // The array or untyped variable is passed by reference, so the local records the cell itself
    // as both its target and its previous link. No reference count is taken, which is why
    // restore_frame releases nothing for such a local.
    case Node_var_array:
    case Node_var_new:
        r->type = Node_array_ref;
        r->ref_target = arg;
        r->ref_prev = arg;
        return refers_to_subarray(r);
    case Node_array_ref:
        // A reference to a reference is flattened: the target is the original cell, while ref_prev
        // keeps the nearest step. If f(a) passes its parameter p on to g, the local in g has a as
        // ref_target and p's cell in f as ref_prev.
        r->type = Node_array_ref;
        r->ref_target = arg->ref_target;
        r->ref_prev = arg;
        return refers_to_subarray(r);
    default:
        internal_error(__LINE__);
    }
}

// The vectors of local cells of returned calls, kept for the next call of
// a function with as many parameters (linked through their first slot):
// calls come and go in pairs, and most functions have few parameters.
constexpr long pooled_locals_max = 8;
// One free list for each parameter count, indexed by that count. Index 0 stays empty because a
// function without parameters gets no vector.
NODE **pooled_locals[pooled_locals_max + 1];

// Takes a vector from the free list of that size or allocates one. A reused vector still holds its
// old contents, with the list link in slot 0, so the caller must fill every slot. The count must
// be at least 1.
NODE **alloc_locals(long count)
{
    if (count <= pooled_locals_max && pooled_locals[count] != nullptr) {
        NODE **sp = pooled_locals[count];
        pooled_locals[count] = reinterpret_cast<NODE **>(sp[0]);
        return sp;
    }
    return static_cast<NODE **>(ezalloc(static_cast<size_t>(count) * sizeof(NODE *), "setup_frame", "sp"));
}

void free_locals(NODE **sp, long count)
{
    if (count > pooled_locals_max) {
        free(sp);
        return;
    }
    // Slot 0 is overwritten with the link to the next free vector, so the cells must have been
    // released before this. It also means that the vector needs at least one slot.
    sp[0] = reinterpret_cast<NODE *>(pooled_locals[count]);
    pooled_locals[count] = sp;
}

// Pops and forgets the arguments beyond the declared parameters.
void drop_extra_arguments(long count)
{
    // The surplus arguments are the last ones pushed, so they are on top of the stack and can go
    // before the declared ones are bound. Scalars carry a reference that is dropped here; other
    // entries are just forgotten.
    for (; count > 0; count--) {
        NODE *r = POP();
        if (!is_slot_entry(r) && r->type == Node_val)
            DEREF(r);
    }
}

// The cells a stack entry may borrow without holding a reference: arrays,
// parameters, untyped variables and regular-expression nodes pushed as call
// arguments.  Unwinding through a call whose arguments are being evaluated
// (`exit` or `next` inside an argument) meets them.
bool is_borrowed_cell(NODETYPE type)
{
    switch (type) {
    case Node_var_array:
    case Node_var_new:
    case Node_param_list:
    case Node_regex:
    case Node_dynregex:
        return true;
    default:
        return false;
    }
}

} // namespace

// Must run before anything is pushed, since it allocates the stack and creates the outermost frame
// that setup_frame saves at the first call.
void init_interpret()
{
    long newval = getenv_long("VORN_STACKSIZE");
    // A missing, zero or negative setting leaves the default of 256 slots.
    if (newval > 0)
        STACK_SIZE = newval;
    stack_bottom = static_cast<NODE **>(emalloc(stack_bytes(STACK_SIZE), "grow_stack", "stack_bottom"));
    stack_ptr = stack_bottom - 1;
    stack_top = stack_bottom + STACK_SIZE - 1;

    // The outermost frame runs no function.
    frame_ptr = new_cell(Node_frame);

    node_Boolean[0] = make_boolean(0.0);
    node_Boolean[1] = make_boolean(1.0);

    // The choice rests on the hooks registered by now; register_exec_hook does not change this
    // pointer itself.
    interpret = num_exec_hook > 0 ? h_interpret : r_interpret;
}

// Doubles the stack and returns the first new slot as the top, ready for the caller to store into.
// Growing from 256 slots gives 512, with stack_ptr at index 256. Pointers into the old stack are
// invalid afterwards, because the reallocation may move it.
NODE **grow_stack()
{
    const long old_size = STACK_SIZE;
    // A size above LONG_MAX / 2 cannot be doubled without signed overflow, so LONG_MAX is passed
    // instead and stack_bytes ends the run. This has to happen before the multiplication below.
    const size_t bytes = stack_bytes(old_size > LONG_MAX / 2 ? LONG_MAX : old_size * 2);
    stack_bottom = static_cast<NODE **>(erealloc(stack_bottom, bytes, "grow_stack", "stack_bottom"));
    STACK_SIZE = old_size * 2;
    stack_top = stack_bottom + STACK_SIZE - 1;
    stack_ptr = stack_bottom + old_size;
    return stack_ptr;
}

// Wraps the address in a cell with a type, so that unwind_stack can tell a code marker from a
// value. The instruction is returned unchanged for use within an expression.
INSTRUCTION *PUSH_CODE(INSTRUCTION *code)
{
    NODE *r = new_cell(Node_instruction);
    r->code_ptr = code;
    PUSH(r);
    return code;
}

// The top entry must be a marker made by PUSH_CODE, as its type is not checked. Only the wrapping
// cell is freed, not the instruction.
INSTRUCTION *POP_CODE()
{
    NODE *r = POP();
    INSTRUCTION *code = r->code_ptr;
    freeblock(r, BLOCK_NODE);
    return code;
}

// Pops and releases entries until n remain: with three entries and n of 1, indexes 2 and 1 go and
// index 0 stays. Returns where execution resumes after the outermost call that was unwound, or
// null when no call was.
INSTRUCTION *unwind_stack(long n)
{
    INSTRUCTION *cp = nullptr;
    if (stack_ptr < stack_bottom)
        return nullptr;
    // The index of the top entry is one less than the number of entries, so the loop ends with
    // exactly n left; n of 0 empties the stack.
    while (stack_ptr - stack_bottom >= n) {
        NODE *r = POP();
        if (r == nullptr)
            break;
        // A value slot address holds nothing.
        if (is_slot_entry(r))
            continue;
        switch (r->type) {
        case Node_val:
            DEREF(r);
            break;
        case Node_arrayfor:
            free_arrayfor(r);
            break;
        case Node_frame:
            // A saved frame marks the end of a call. Later passes reach older calls and overwrite
            // the result, so the resume point of the oldest one remains.
            cp = restore_frame(r);
            break;
        case Node_instruction:
            freeblock(r, BLOCK_NODE);
            break;
        default:
            // Outside the main context an unexpected type is passed over without an error.
            if (!is_borrowed_cell(r->type) && in_main_context())
                r_fatal(_("unwind_stack: unexpected type `%s'"), nodetype2str(r->type));
            break;
        }
    }
    return cp;
}

namespace {

// The frames of the running calls that bound a parameter to a sub-array,
// the newest last, each marked in its flags: only such a parameter can
// refer to an array that a delete frees (a reference to a whole array or
// to an untyped variable never does).  Calls end in the reverse order of
// their start, so a frame leaves from the end.
std::vector<NODE *> subarray_param_frames;
// Kept in the flags word of the frame cell, so a return can tell without a search whether the
// frame is in the list.
constexpr uint32_t FRAME_SUBARRAY_PARAM = 1;

} // namespace

bool refers_to_subarray(const NODE *r)
{
    // A parent marks the target as an element of another array; a top-level array has none and
    // does not count.
    return r->type == Node_array_ref && r->ref_target->type == Node_var_array && r->ref_target->parent != nullptr;
}

// Visits from the oldest call to the newest. The visitor must not mark or unmark frames, since
// changing the vector would invalidate the running iteration.
void for_each_subarray_param_frame(void (*visit)(NODE *frame, void *data), void *data)
{
    for (NODE *frame : subarray_param_frames)
        visit(frame, data);
}

void mark_subarray_params(NODE *frame)
{
    frame->flags |= FRAME_SUBARRAY_PARAM;
    subarray_param_frames.push_back(frame);
}

void unmark_subarray_params(NODE *frame)
{
    if ((frame->flags & FRAME_SUBARRAY_PARAM) == 0)
        return;
    frame->flags &= ~FRAME_SUBARRAY_PARAM;
    // Searching from the end finds the frame at once in the usual case, where the newest call
    // returns first.
    const auto at = std::find(subarray_param_frames.rbegin(), subarray_param_frames.rend(), frame);
    // A reverse iterator's base lies one element after the one it names, hence the step before the
    // conversion. For the last of three frames, base() is the end, and after the step it is index
    // 2, the element to erase.
    if (at != subarray_param_frames.rend())
        subarray_param_frames.erase(std::next(at).base());
}

// Turns the arguments on the stack into local cells, saves the caller's frame in their place and
// returns the first instruction of the function. Parameters without an argument stay untyped.
// restore_frame undoes the work.
INSTRUCTION *setup_frame(INSTRUCTION *pc)
{
    NODE *f = func_node(pc);
    const long pcount = static_cast<int32_t>(f->param_cnt);
    long argc = static_cast<int32_t>(arg_count(pc));

    // Every slot is filled below.
    NODE **sp = pcount > 0 ? alloc_locals(pcount) : nullptr;

    if (argc > pcount) {
        warning(_("function `%s' called with more arguments than declared"), f->vname);
        drop_extra_arguments(argc - pcount);
        argc = pcount;
    }

    // The first argument is the deepest.
    bool subarray_param = false;
    // With three parameters and two arguments, j of 0 reads stack_ptr[-1] and j of 1 reads
    // stack_ptr[0]; the third local remains Node_var_new. The arguments stay on the stack until
    // all are bound.
    for (long j = 0; j < pcount; j++) {
        NODE *r = new_cell(Node_var_new);
        r->vname = f->params[j].vname;
        sp[j] = r;
        if (j < argc && bind_argument(r, stack_ptr[j - argc + 1]))
            subarray_param = true;
    }
    // The entries are dropped without releasing them, because the references of scalar values now
    // belong to the locals.
    stack_ptr -= argc;

    // An indirect call has the name below its arguments, so it can be popped only once they are
    // gone.
    if (pc->opcode == Op_indirect_func_call)
        DEREF(POP());       // the function's name

    // Kept in the caller's frame, from where restore_frame puts it back.
    frame_ptr->saved_source = source;
    if (tracking_calls())
        push_frame(frame_ptr);
    // The caller's frame lies between the caller's operands and those of the function, so
    // unwinding that far ends the call.
    PUSH(frame_ptr);

    NODE *frame = new_cell(Node_frame);
    frame->stack = sp;
    // Taken after the push, so it is the index of the saved caller's frame.
    frame->stack_depth = stack_ptr - stack_bottom;
    frame->frame_func = f;
    frame->call_pc = pc;
    if (subarray_param)
        mark_subarray_params(frame);
    frame_ptr = frame;
    return f->code_ptr;
}

// Ends the running call. The argument is the caller's frame, already popped from the stack, while
// frame_ptr still names the call that ends. Returns the instruction after the call.
INSTRUCTION *restore_frame(NODE *fp)
{
    NODE **sp = frame_ptr->stack;
    const long pcount = static_cast<int32_t>(frame_ptr->frame_func->param_cnt);
    for (long i = 0; i < pcount; i++) {
        NODE *r = sp[i];
        // What a local owns depends on its final type: a scalar holds a reference to its value,
        // and an untyped local that became an array owns the elements.
        if (r->type == Node_var)
            DEREF(r->var_value);
        else if (r->type == Node_var_array)
            assoc_clear(r);
        // An array reference releases nothing it refers to.
        freeblock(r, BLOCK_NODE);
    }
    if (sp != nullptr)
        free_locals(sp, pcount);

    // Read now, because the frame is freed before the return.
    INSTRUCTION *ri = frame_ptr->call_pc;
    // The list holds bare pointers, so the frame must leave it before its block is freed and
    // possibly reused.
    if ((frame_ptr->flags & FRAME_SUBARRAY_PARAM) != 0)
        unmark_subarray_params(frame_ptr);
    freeblock(frame_ptr, BLOCK_NODE);
    if (tracking_calls())
        pop_frame();
    frame_ptr = fp;
    source = fp->saved_source;
    fp->saved_source = nullptr;
    return ri->next;
}

// Drops the loop's reference to each listed item, then the list, then the cell. A loop without a
// list is accepted.
void free_arrayfor(NODE *r)
{
    if (r->iter_list != nullptr) {
        for (long i = 0; i < r->iter_count; i++)
            unref(r->iter_list[i]);
        free(r->iter_list);
    }
    freeblock(r, BLOCK_NODE);
}

// ---------------------------------------------------------------------------
// The call list.

void push_frame(NODE *f)
{
    fcall_count++;
    if (fcall_list == nullptr) {
        fcall_list_size = 10;
        fcall_list = static_cast<NODE **>(emalloc((fcall_list_size + 1) * sizeof(NODE *), "push_frame", "fcall_list"));
    } else if (fcall_count == fcall_list_size) {
        // Growth comes when the count reaches the capacity: the tenth push raises it from 10 to
        // 20, with 21 slots allocated.
        fcall_list_size *= 2;
        fcall_list = static_cast<NODE **>(erealloc(fcall_list, (fcall_list_size + 1) * sizeof(NODE *),
                                                   "push_frame", "fcall_list"));
    }
    fcall_list[fcall_count] = f;
}

// The list keeps its size for later calls.
void pop_frame()
{
    fcall_count--;
    if ((do_flags & DO_DEBUG) != 0)
        frame_popped();
}

void dump_fcall_stack(FILE *fp)
{
    // Without recorded calls nothing is printed, not even the heading.
    if (fcall_count == 0)
        return;
    fprintf(fp, "%s", _("\n\t# Function Call Stack:\n\n"));

    long k = 0;
    auto dump_frame = [&](const NODE *f) {
        if (f->frame_func == nullptr)
            return;
        // One line for the call itself and one for each tail call that reused the frame: with
        // tail_calls of 2 the name appears three times, under consecutive numbers.
        for (long i = 0; i <= f->tail_calls; i++)
            fprintf(fp, "\t# %3ld. %s\n", k++, f->frame_func->vname);
    };
    dump_frame(frame_ptr);
    for (long i = 1; i < fcall_count; i++)
        dump_frame(fcall_entry(i));
    fprintf(fp, "\t# %3ld. -- main --\n", k);
}

// ---------------------------------------------------------------------------
// Saved execution states.

// The out-of-memory message names the state's size.
static_assert(sizeof(EXEC_STATE) == 40, "an execution state is five words");

// The source pointer is stored as it is, without copying the text, so it must stay valid until the
// state is popped.
INSTRUCTION *push_exec_state(INSTRUCTION *cp, int rule, const char *src, NODE **sp)
{
    auto *es = static_cast<EXEC_STATE *>(emalloc(sizeof(EXEC_STATE), "push_exec_state", "es"));
    es->es_pc = cp;
    es->es_rule = rule;
    es->es_source = src;
    // The depth counts the entries up to and including sp, and is 0 for an empty stack. Unlike a
    // pointer it survives a move by grow_stack, and it is the measure unwind_stack takes.
    es->es_depth = (sp - stack_bottom) + 1;
    es->es_next = exec_state_stack;
    exec_state_stack = es;
    return cp;
}

// Returns the newest state and frees it. Null outputs are skipped, and with nothing saved the
// result is null and the outputs are left untouched.
INSTRUCTION *pop_exec_state(int *rule, const char **src, long *depth)
{
    EXEC_STATE *es = exec_state_stack;
    if (es == nullptr)
        return nullptr;
    INSTRUCTION *cp = es->es_pc;
    if (rule != nullptr)
        *rule = es->es_rule;
    if (src != nullptr)
        *src = es->es_source;
    if (depth != nullptr)
        *depth = es->es_depth;
    exec_state_stack = es->es_next;
    free(es);
    return cp;
}

// ---------------------------------------------------------------------------
// Execution hooks.

bool register_exec_hook(pre_exec_hook preh, post_exec_hook posth)
{
    // A hook to run before instructions is required, the one to run after is optional, and there
    // is room for just one of the latter. A refusal changes nothing.
    if (preh == nullptr || (post_execute != nullptr && posth != nullptr)
        || num_exec_hook == MAX_EXEC_HOOKS)
        return false;

    // While debugging, the debugger's own hook stays first.
    const int pos = (num_exec_hook > 0 && (do_flags & DO_DEBUG) != 0) ? 1 : 0;
    // Shifts from the end so that no entry is overwritten before it is copied. Adding C to A, B
    // gives C, A, B; while debugging it gives A, C, B.
    for (int i = num_exec_hook; i > pos; i--)
        pre_execute[i] = pre_execute[i - 1];
    pre_execute[pos] = preh;
    num_exec_hook++;
    if (posth != nullptr)
        post_execute = posth;
    return true;
}

// ---------------------------------------------------------------------------
// The opcode table.
const OPCODE_INFO optypes[Op_final + 2] = {
    { "Op_illegal", nullptr, 1, "" },
    { "Op_times", " * ", 1, "" },
    { "Op_times_i", " * ", 1, "memory" },
    { "Op_quotient", " / ", 1, "" },
    { "Op_quotient_i", " / ", 1, "memory" },
    { "Op_mod", " % ", 1, "" },
    { "Op_mod_i", " % ", 1, "memory" },
    { "Op_plus", " + ", 1, "" },
    { "Op_plus_i", " + ", 1, "memory" },
    { "Op_minus", " - ", 1, "" },
    { "Op_minus_i", " - ", 1, "memory" },
    { "Op_exp", " ^ ", 1, "" },
    { "Op_exp_i", " ^ ", 1, "memory" },
    { "Op_concat", " ", 1, "concat_flag, expr_count" },
    { "Op_line_range", nullptr, 1, "target_jmp, triggered, first_cond_pair, second_cond_pair" },
    { "Op_cond_pair", ", ", 1, "target_jmp, line_range" },
    { "Op_subscript", "[]", 1, "sub_count" },
    { "Op_sub_array", "[]", 1, "sub_count" },
    { "Op_preincrement", "++", 1, "" },
    { "Op_predecrement", "--", 1, "" },
    { "Op_postincrement", "++", 1, "" },
    { "Op_postdecrement", "--", 1, "" },
    { "Op_unary_minus", "-", 1, "" },
    { "Op_field_spec", "$", 1, "" },
    { "Op_not", "! ", 1, "" },
    { "Op_assign", " = ", 1, "" },
    { "Op_store_var", " = ", 1, "memory, store_value" },
    { "Op_store_sub", " = ", 1, "memory, sub_count" },
    { "Op_store_field", " = ", 1, "" },
    { "Op_assign_times", " *= ", 1, "" },
    { "Op_assign_quotient", " /= ", 1, "" },
    { "Op_assign_mod", " %= ", 1, "" },
    { "Op_assign_plus", " += ", 1, "" },
    { "Op_assign_minus", " -= ", 1, "" },
    { "Op_assign_exp", " ^= ", 1, "" },
    { "Op_assign_concat", " ", 1, "memory" },
    { "Op_and", " && ", 1, "target_jmp" },
    { "Op_and_final", nullptr, 1, "" },
    { "Op_or", " || ", 1, "target_jmp" },
    { "Op_or_final", nullptr, 1, "" },
    { "Op_equal", " == ", 1, "" },
    { "Op_notequal", " != ", 1, "" },
    { "Op_less", " < ", 1, "" },
    { "Op_greater", " > ", 1, "" },
    { "Op_leq", " <= ", 1, "" },
    { "Op_geq", " >= ", 1, "" },
    { "Op_match", " ~ ", 1, "memory" },
    { "Op_match_rec", nullptr, 1, "memory" },
    { "Op_nomatch", " !~ ", 1, "memory" },
    { "Op_rule", nullptr, 3,
      "source_file, in_rule, next_rule, action_end, action_start, first_line, last_line" },
    { "Op_K_case", "case", 2, "target_jmp, case_end, match_exp" },
    { "Op_K_default", "default", 1, "target_jmp, case_end" },
    { "Op_K_break", "break", 1, "target_jmp" },
    { "Op_K_continue", "continue", 1, "target_jmp" },
    { "Op_K_print", "print", 1, "redir_type, expr_count" },
    { "Op_K_print_rec", "print", 1, "redir_type, expr_count" },
    { "Op_K_printf", "printf", 1, "redir_type, expr_count" },
    { "Op_K_next", "next", 1, "target_jmp" },
    { "Op_K_exit", "exit", 1, "target_end, target_atexit" },
    { "Op_K_return", "return", 1, "" },
    { "Op_K_delete", "delete", 1, "expr_count" },
    { "Op_K_delete_loop", nullptr, 1, "" },
    { "Op_K_getline_redir", "getline", 1, "redir_type, into_var" },
    { "Op_K_getline", "getline", 2, "into_var, target_beginfile, target_endfile" },
    { "Op_K_nextfile", "nextfile", 1, "target_newfile, target_endfile" },
    { "Op_builtin", nullptr, 1, "builtin_func, arg_count" },
    { "Op_sub_builtin", nullptr, 1, "sub_flags, arg_count" },
    { "Op_ext_builtin", nullptr, 2, "builtin_func, arg_count, func_name, arg_limit" },
    { "Op_old_ext_builtin", nullptr, 2, "builtin_func, arg_count, func_name, arg_limit" },
    { "Op_in_array", " in ", 1, "expr_count" },
    { "Op_func_call", nullptr, 2, "func_name, func_node, tail_call, arg_count" },
    { "Op_indirect_func_call", nullptr, 2, "func_name, func_node, arg_count" },
    { "Op_push", nullptr, 1, "memory" },
    { "Op_push_arg", nullptr, 1, "memory" },
    { "Op_push_i", nullptr, 1, "memory" },
    { "Op_push_re", nullptr, 1, "memory" },
    { "Op_push_array", nullptr, 1, "memory" },
    { "Op_push_param", nullptr, 1, "memory" },
    { "Op_push_lhs", nullptr, 1, "memory, do_reference" },
    { "Op_subscript_lhs", "[]", 1, "sub_count, do_reference" },
    { "Op_field_spec_lhs", "$", 1, "target_assign, do_reference" },
    { "Op_no_op", nullptr, 1, "" },
    { "Op_pop", nullptr, 1, "" },
    { "Op_jmp", nullptr, 1, "target_jmp" },
    { "Op_jmp_true", nullptr, 1, "target_jmp" },
    { "Op_jmp_false", nullptr, 1, "target_jmp" },
    { "Op_get_record", nullptr, 1, "target_newfile, has_endfile" },
    { "Op_newfile", nullptr, 2, "target_jmp, target_endfile, target_get_record" },
    { "Op_arrayfor_init", nullptr, 1, "target_jmp" },
    { "Op_arrayfor_incr", nullptr, 1, "target_jmp, array_var" },
    { "Op_arrayfor_final", nullptr, 1, "" },
    { "Op_var_update", nullptr, 1, "update_func" },
    { "Op_var_assign", nullptr, 1, "assign_ctxt, assign_func" },
    { "Op_field_assign", nullptr, 1, "assign_ctxt, assign_func" },
    { "Op_subscript_assign", nullptr, 1, "assign_ctxt" },
    { "Op_after_beginfile", nullptr, 1, "" },
    { "Op_after_endfile", nullptr, 1, "" },
    { "Op_func", nullptr, 3,
      "source_file, func_node, next_rule, action_end, action_start, first_line, last_line" },
    { "Op_exec_count", nullptr, 1, "exec_count" },
    { "Op_breakpoint", nullptr, 1, "break_pt" },
    { "Op_lint", nullptr, 1, "lint_type" },
    { "Op_atexit", nullptr, 1, "" },
    { "Op_stop", nullptr, 1, "" },
    { "Op_token", nullptr, 1, "token_text" },
    { "Op_symbol", nullptr, 1, "redir_type; or builtin_func, arg_limit" },
    { "Op_list", nullptr, 1, "last" },
    { "Op_K_do", "do", 2, "target_continue, target_break, cond_start" },
    { "Op_K_for", "for", 2, "target_continue, target_break, cond_start, body_start" },
    { "Op_K_arrayfor", "for", 2, "target_continue, target_break, cond_start, body_start" },
    { "Op_K_while", "while", 2, "target_continue, target_break, body_start" },
    { "Op_K_switch", "switch", 2, "target_break, cases_start, cases_end" },
    { "Op_K_if", "if", 1, "body_start, then_end" },
    { "Op_K_else", "else", 1, "else_end" },
    { "Op_K_function", "function", 0, "" },
    { "Op_cond_exp", nullptr, 1, "body_start, then_end; or else_end" },
    { "Op_final --- this should never appear", nullptr, 0, "" },
    { nullptr, nullptr, 0, nullptr },
};

namespace {
// The name table knows 0 to 114; Op_final and anything beyond is no opcode.
bool is_known_opcode(OPCODE op)
{
    return op >= Op_illegal && op < Op_final;
}
} // namespace

// The opcode is the index into optypes, so the rows must stay in the order of the enumeration.
const char *opcode2str(OPCODE op)
{
    if (!is_known_opcode(op))
        r_fatal(_("unknown opcode %d"), static_cast<int>(op));
    return optypes[op].name;
}

const char *op2str(OPCODE op)
{
    if (!is_known_opcode(op))
        r_fatal(_("unknown opcode %d"), static_cast<int>(op));
    // Most control opcodes have no source text: Op_plus gives \" + \" with its spaces, while
    // Op_jmp ends in this error.
    if (optypes[op].operator_text == nullptr)
        r_fatal(_("opcode %s not an operator or keyword"), optypes[op].name);
    return optypes[op].operator_text;
}

// ---------------------------------------------------------------------------
// Node types.
const char *const nodetypes[Node_final + 2] = {
    "Node_illegal",
    "Node_val",
    "Node_regex",
    "Node_dynregex",
    "Node_var",
    "Node_var_array",
    "Node_var_new",
    "Node_param_list",
    "Node_func",
    "Node_ext_func",
    "Node_old_ext_func",
    "Node_array_ref",
    "Node_array_tree",
    "Node_array_leaf",
    "Node_dump_array",
    "Node_arrayfor",
    "Node_frame",
    "Node_instruction",
    "Node_final --- this should never appear",
    nullptr,
};

// A known type yields a constant string; an unknown one yields a static buffer that the next
// unknown type overwrites.
const char *nodetype2str(NODETYPE type)
{
    static char buf[40];

    if (type >= Node_illegal && type <= Node_final)
        return nodetypes[type];
    snprintf(buf, sizeof(buf), _("unknown nodetype %d"), static_cast<int>(type));
    return buf;
}

// ---------------------------------------------------------------------------
// Flag words.

namespace {
// EXT_LOCKED has no row on purpose: that bit is never named.
const flagtab node_flags[] = {
    { MALLOC, "MALLOC" },
    { STRING, "STRING" },
    { STRCUR, "STRCUR" },
    { NUMCUR, "NUMCUR" },
    { NUMBER, "NUMBER" },
    { MAYBE_NUM, "MAYBE_NUM" },
    { FIELD, "FIELD" },
    { INTLSTR, "INTLSTR" },
    { NUMINT, "NUMINT" },
    { INTIND, "INTIND" },
    { WSTRCUR, "WSTRCUR" },
    { MPFN, "MPFN" },
    { MPZN, "MPZN" },
    { ARRAYMAXED, "ARRAYMAXED" },
    { HALFHAT, "HALFHAT" },
    { XARRAY, "XARRAY" },
    { 0, nullptr },
};
} // namespace

const char *flags2str(int flags)
{
    return genflags2str(flags, node_flags);
}

// One buffer for every caller: the result lives until the next call.
const char *genflags2str(int flags, const flagtab *tab)
{
    static char buffer[1024];
    char *sp = buffer;
    size_t space_left = sizeof(buffer);

    // Names appear in table order, whatever the bit values: MALLOC and NUMBER together give
    // MALLOC|NUMBER. Bits without a row are left out, and no match gives an empty string. The
    // table must end with a null name.
    for (; tab->name != nullptr; tab++) {
        if ((flags & tab->val) == 0)
            continue;
        const size_t namelen = strlen(tab->name);
        const bool separate = sp != buffer;
        const size_t space_needed = namelen + (separate ? 1 : 0);
        // Equality is refused too, which keeps one byte for the closing NUL.
        if (space_left <= space_needed)
            r_fatal(_("buffer overflow in genflags2str"));
        if (separate) {
            *sp++ = '|';
            space_left--;
        }
        memcpy(sp, tab->name, namelen);
        sp += namelen;
        space_left -= namelen;
    }
    *sp = '\0';
    return buffer;
}
