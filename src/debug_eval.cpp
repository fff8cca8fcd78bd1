// debug_eval.cpp: the eval command.
//
// The statements of an `eval` arrive as one function definition named
// "@eval", parsed in a parse context of its own with the parameters of the
// current frame's function visible by name.  Stopped in a function, the
// body runs in that function's frame, the names given after `eval` being
// extra locals of the frame for the while; elsewhere @eval is called like
// any function.  Nothing of it outlives the command but the global
// variables its code made.
#include "debug.h"

#include <vector>

namespace {

// Extra locals of a frame for the time an eval's body runs in it.
class ExtraLocals {
public:
    ExtraLocals(NODE *frame, NODE *func, NODE *eval_func) : frame_(frame)
    {
        const long own = func->param_cnt;
        const long extra = eval_func->param_cnt;
        if (extra <= 0)
            return;
        saved_stack_ = frame->stack;
        auto **sp = static_cast<NODE **>(
            ezalloc(static_cast<size_t>(own + extra) * sizeof(NODE *), "do_eval", "sp"));
        for (long i = 0; i < own; i++)
            sp[i] = saved_stack_[i];
        for (long i = 0; i < extra; i++) {
            NODE *r = getblock<NODE>(BLOCK_NODE);
            memset(r, 0, sizeof(NODE));
            r->type = Node_var_new;
            r->vname = eval_func->params[i].vname;
            sp[own + i] = r;
            locals_.push_back(r);
            // @eval's parameters come after the function's own locals.
            eval_func->params[i].param_index += own;
        }
        frame->stack = sp;
    }

    ~ExtraLocals()
    {
        if (locals_.empty())
            return;
        for (NODE *r : locals_) {
            if (r->type == Node_var)
                unref(r->var_value);
            else if (r->type == Node_var_array)
                assoc_clear(r);
            freeblock(r, BLOCK_NODE);
        }
        free(frame_->stack);
        frame_->stack = saved_stack_;
    }

    ExtraLocals(const ExtraLocals &) = delete;
    ExtraLocals &operator=(const ExtraLocals &) = delete;

private:
    NODE *frame_;
    NODE **saved_stack_ = nullptr;
    std::vector<NODE *> locals_;
};

// Parses the eval text in `ctxt`, which is pushed and stays so; true when
// it parsed.
bool parse_eval(PARSE_CONTEXT *ctxt, NODE *func, const char *text)
{
    (void) install_params(func);
    (void) push_context(ctxt);
    (void) add_srcfile(SOURCE_CMDLINE, text, srcfiles, nullptr, nullptr);
    const int saved_flags = do_flags;
    do_flags = 0;
    INSTRUCTION *code = nullptr;
    int ret = 1;
    try {
        FatalGuard guard;
        ret = parse_program(&code);
    } catch (const FatalError &) {
        ret = 1;
    }
    do_flags = saved_flags;
    (void) remove_params(func);
    return ret == 0;
}

} // namespace

int do_eval(CMDARG *args, int)
{
    NODE *frame = nullptr;
    NODE *func = nullptr;
    if (prog_running) {
        frame = find_frame(0);
        func = frame->frame_func;
    }

    PARSE_CONTEXT *ctxt = new_context();
    ctxt->ctxt_install_func = append_symbol;
    if (!parse_eval(ctxt, func, args->a_string)) {
        pop_context();
        free_context(ctxt, false);
        return 0;
    }
    NODE *f = lookup("@eval");
    if (f == nullptr || f->type != Node_func) {
        pop_context();
        free_context(ctxt, false);
        return 0;
    }

    INSTRUCTION *fi = f->code_ptr;
    NODE *r = nullptr;
    if (func != nullptr) {
        // Straight into the stopped function's frame: the body ends in a
        // stop instead of a return.
        if (cur_srcfile != nullptr)
            source_file(fi) = cur_srcfile->src;
        action_end(fi)->opcode = Op_stop;
        const ExtraLocals locals(frame, func, f);
        r = execute_code(action_start(fi));
    } else {
        INSTRUCTION *call = bcalloc(Op_func_call, 2, 0);
        func_name(call) = estrdup(f->vname, strlen(f->vname));  // the pool frees it
        func_node(call) = f;
        arg_count(call) = 0;
        call->next = bcalloc(Op_stop, 1, 0);
        r = execute_code(call, action_start(fi));
    }
    const bool ok = r != nullptr;
    if (r != nullptr)
        DEREF(r);

    pop_context();
    if (ok) {
        // The global variables the code made stay; @eval goes.
        free_context(ctxt, true);
        destroy_symbol(f);
    } else {
        free_context(ctxt, false);
    }
    return 0;
}
