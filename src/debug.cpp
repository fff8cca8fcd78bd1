// debug.cpp: the debugger.
//
// For now it holds the instruction printer that the debugger's `dump` and
// `trace` share: one header per instruction (source line, address, opcode
// name) followed by its operands, labelled with their operand roles.
#include "awkgram.h"

namespace {

// Width of the header, measured on the first instruction printed, for
// lining up the second line of two-line operand lists.
int header_width = 0;
// The function whose parameters name Node_param_list operands.
NODE *param_func = nullptr;

// Flag operands arrive as long, so anything but zero counts as true: 0 prints "false" while 1, 4
// and -1 all print "true".
const char *truth(long v) { return v != 0 ? "true" : "false"; }

// The variable behind a special-variable hook, for the hook instructions.
const char *hook_name(Func_ptr hook)
{
    // The instruction stores only a function pointer, so the name is looked up from it. A hook
    // without a name yields "(null)", because handing a null pointer to %s is undefined.
    const char *name = get_spec_varname(hook);
    return name != nullptr ? name : "(null)";
}

// A null source name stands for program text given on the command line, and the substitute keeps
// null away from %s.
const char *file_name(const char *src) { return src != nullptr ? src : "cmd. line"; }

// The name of a variable operand; a parameter is named by `func`.
const char *operand_name(NODE *m, NODE *func)
{
    // A parameter operand carries an index into its function's parameters: index 1 in a function
    // of two prints params[1].vname. With no function known, or an index at or past param_cnt, the
    // node's own vname is used, which also keeps the array access in range.
    if (m->type == Node_param_list && func != nullptr && m->param_index < func->param_cnt)
        return func->params[m->param_index].vname;
    return m->vname;
}

// The row with a null name ends the table, so new flags go above it.
const flagtab sub_flag_names[] = {
    { GSUB, "GSUB" },
    { GENSUB, "GENSUB" },
    { LITERAL, "LITERAL" },
    { 0, nullptr },
};

const char *lint_name(long type)
{
    // Values other than these two share the default text, so a new lint type needs its own case
    // here to be told apart in a listing.
    switch (type) {
    case LINT_assign_in_cond: return "LINT_assign_in_cond";
    case LINT_no_effect: return "LINT_no_effect";
    default: return "LINT_illegal";
    }
}

void print_quoted(NODE *m, print_func_t print_func, FILE *fp)
{
    pp_string_fp(print_func, fp, m->stptr, m->stlen, '"', false);
}

} // namespace

// Prints one memory operand and leaves the line open, so the caller can add " = " or more
// bracketed fields and must write the newline itself. `func` matters for parameter operands alone.
void print_memory(NODE *m, NODE *func, print_func_t print_func, FILE *fp)
{
    // The tests under Node_val run in order of preference. Nnull_string is recognised by address,
    // before its flags can make it look like an ordinary value. Then NUMBER and STRING win over
    // NUMCUR and STRCUR: a node with STRING and NUMCUR set fails the first flag test, passes the
    // second and prints as quoted text, not as its number.
    switch (m->type) {
    case Node_val:
        if (m == Nnull_string)
            print_func(fp, "Nnull_string");
        else if ((m->flags & NUMBER) != 0)
            print_func(fp, "%g", m->numval);
        else if ((m->flags & STRING) != 0)
            print_quoted(m, print_func, fp);
        else if ((m->flags & NUMCUR) != 0)
            print_func(fp, "%g", m->numval);
        else if ((m->flags & STRCUR) != 0)
            print_quoted(m, print_func, fp);
        else
            print_func(fp, "-?-");
        // The flags follow whichever form was printed, even "-?-", so the reader can see why that
        // form was chosen.
        print_func(fp, " [%s]", flags2str(static_cast<int>(m->flags)));
        break;
    case Node_regex:
        pp_string_fp(print_func, fp, m->regex_exp->stptr, m->regex_exp->stlen, '/', false);
        break;
    // Nothing is printed for a dynamic regex, so a match instruction with such an operand shows
    // its header alone.
    case Node_dynregex:
        break;
    case Node_var:
    case Node_var_array:
    case Node_var_new:
        print_func(fp, "%s", m->vname);
        break;
    case Node_param_list:
        print_func(fp, "%s", operand_name(m, func));
        break;
    default:
        print_func(fp, "?");
        break;
    }
}

// Prints an optional banner, then the header, then the operands, and each path through the final
// switch ends the line. In a dump, param_func carries over from one call to the next: Op_func sets
// it and the instructions after it rely on it, so a function's body must be printed after its
// Op_func.
void print_instruction(INSTRUCTION *pc, print_func_t print_func, FILE *fp, bool in_dump)
{
    if (pc->opcode == Op_func) {
        param_func = func_node(pc);
        // The banner belongs to dumps, but param_func is set above in both modes, as a trace
        // without a current frame still falls back on it.
        if (in_dump) {
            print_func(fp, "\n\t# Function: %s (", param_func->vname);
            for (long i = 0; i < param_func->param_cnt; i++)
                print_func(fp, i == 0 ? "%s" : ", %s", param_func->params[i].vname);
            print_func(fp, ")\n\n");
        }
    } else if (pc->opcode == Op_rule && in_dump) {
        print_func(fp, "\n\t# %s\n\n", ruletab[in_rule(pc)]);
    } else if (pc->opcode == Op_newfile) {
        // Unlike the two banners, this blank line appears in traces as well.
        print_func(fp, "\n");
    }

    // Measured once and kept for later calls. %-20.20s both pads and cuts the opcode name to 20
    // characters, so the name cannot change the width. With a 14-character address the sum is 8 +
    // 14 + 2 + 20 + 2 = 46.
    if (header_width == 0) {
        char buf[128];
        header_width = snprintf(buf, sizeof buf, "[      :%p] %-20.20s: ", static_cast<void *>(pc),
                                opcode2str(pc->opcode));
    }
    // Instructions without a source line get six blanks in place of %6d, which keeps the addresses
    // in one column.
    if (pc->source_line > 0)
        print_func(fp, "[%6d:%p] %-20.20s: ", pc->source_line, static_cast<void *>(pc), opcode2str(pc->opcode));
    else
        print_func(fp, "[      :%p] %-20.20s: ", static_cast<void *>(pc), opcode2str(pc->opcode));

    // While a running program is traced, parameters belong to the function
    // of the current frame.
    if (!in_dump && frame_ptr != nullptr)
        param_func = frame_ptr->frame_func;
    // Taken only after param_func has settled, since both the Op_func branch and the trace check
    // above can change it.
    NODE *func = param_func;

    switch (pc->opcode) {
    case Op_var_update:
        print_func(fp, "[update_%s()]\n", hook_name(update_func(pc)));
        break;
    case Op_var_assign:
        print_func(fp, "[set_%s()]", hook_name(assign_func(pc)));
        // The context is an opcode kept as a plain number, and zero means there is none, so the
        // field is left out.
        if (assign_ctxt(pc) != 0)
            print_func(fp, " [assign_ctxt = %s]", opcode2str(static_cast<OPCODE>(assign_ctxt(pc))));
        print_func(fp, "\n");
        break;
    case Op_field_assign:
        // Just one hook is compared; whatever else is stored here prints as invalidate_field0(),
        // so a third hook would need its own test.
        print_func(fp, "[%s]\n", assign_func(pc) == reset_record ? "reset_record()" : "invalidate_field0()");
        break;
    case Op_field_spec_lhs:
        print_func(fp, "[target_assign = %p] [do_reference = %s]\n", static_cast<void *>(target_assign(pc)),
                   truth(do_reference(pc)));
        break;
    case Op_func:
        print_func(fp, "[param_cnt = %d] [source_file = %s]\n", static_cast<int>(func_node(pc)->param_cnt),
                   file_name(source_file(pc)));
        break;
    case Op_K_getline_redir:
        print_func(fp, "[into_var = %s] [redir_type = \"%s\"]\n", truth(into_var(pc)),
                   redir2str(static_cast<int>(redir_type(pc))));
        break;
    case Op_K_getline:
        print_func(fp, "[into_var = %s]\n", truth(into_var(pc)));
        // %*s with an empty string prints header_width blanks, which puts the second line's
        // operands under the first's, 46 columns in for the width worked out above.
        print_func(fp, "%*s[target_beginfile = %p] [target_endfile = %p]\n", header_width, "",
                   static_cast<void *>(target_beginfile(pc)), static_cast<void *>(target_endfile(pc)));
        break;
    case Op_K_print_rec:
        print_func(fp, "[redir_type = \"%s\"]\n", redir2str(static_cast<int>(redir_type(pc))));
        break;
    case Op_K_print:
    case Op_K_printf:
        print_func(fp, "[expr_count = %ld] [redir_type = \"%s\"]\n", expr_count(pc),
                   redir2str(static_cast<int>(redir_type(pc))));
        break;
    case Op_func_call:
    case Op_indirect_func_call:
        print_func(fp, "[func_name = %s] [arg_count = %ld]\n", func_name(pc), arg_count(pc));
        break;
    case Op_K_nextfile:
        print_func(fp, "[target_newfile = %p] [target_endfile = %p]\n", static_cast<void *>(target_newfile(pc)),
                   static_cast<void *>(target_endfile(pc)));
        break;
    case Op_newfile:
        print_func(fp, "[target_jmp = %p] [target_endfile = %p]\n", static_cast<void *>(target_jmp(pc)),
                   static_cast<void *>(target_endfile(pc)));
        print_func(fp, "%*s[target_get_record = %p]\n", header_width, "",
                   static_cast<void *>(target_get_record(pc)));
        break;
    case Op_get_record:
        print_func(fp, "[target_newfile = %p]\n", static_cast<void *>(target_newfile(pc)));
        break;
    // These opcodes have target_jmp as their one printed operand, so they can share a line format.
    case Op_and:
    case Op_or:
    case Op_K_break:
    case Op_K_continue:
    case Op_K_next:
    case Op_jmp:
    case Op_jmp_true:
    case Op_jmp_false:
    case Op_arrayfor_init:
        print_func(fp, "[target_jmp = %p]\n", static_cast<void *>(target_jmp(pc)));
        break;
    case Op_K_exit:
        print_func(fp, "[target_end = %p] [target_atexit = %p]\n", static_cast<void *>(target_end(pc)),
                   static_cast<void *>(target_atexit(pc)));
        break;
    case Op_K_case:
        print_func(fp, "[target_jmp = %p] [match_exp = %s]\n", static_cast<void *>(target_jmp(pc)),
                   truth(match_exp(pc)));
        break;
    case Op_arrayfor_incr:
        print_func(fp, "[array_var = %s] [target_jmp = %p]\n", operand_name(array_var(pc), func),
                   static_cast<void *>(target_jmp(pc)));
        break;
    case Op_line_range:
        print_func(fp, "[triggered = %ld] [target_jmp = %p]\n", triggered(pc), static_cast<void *>(target_jmp(pc)));
        break;
    case Op_cond_pair:
        print_func(fp, "[line_range = %p] [target_jmp = %p]\n", static_cast<void *>(line_range(pc)),
                   static_cast<void *>(target_jmp(pc)));
        break;
    case Op_sub_builtin: {
        long flags = sub_flags(pc);
        // GSUB is tested first, then GENSUB, and neither bit means plain sub: GSUB with LITERAL
        // gives "gsub", LITERAL alone gives "sub". The full set is still listed in sub_flags.
        const char *name = (flags & GSUB) != 0 ? "gsub" : (flags & GENSUB) != 0 ? "gensub" : "sub";
        print_func(fp, "%s [arg_count = %ld] [sub_flags = %s]\n", name, arg_count(pc),
                   genflags2str(static_cast<int>(flags), sub_flag_names));
        break;
    }
    case Op_builtin:
        // A builtin's name is found from its function pointer, whereas the extension case below
        // reads the name stored with the instruction.
        print_func(fp, "%s [arg_count = %ld]\n", getfname(builtin_func(pc)), arg_count(pc));
        break;
    case Op_ext_builtin:
        print_func(fp, "%s [arg_count = %ld]\n", func_name(pc), arg_count(pc));
        break;
    case Op_subscript:
    case Op_sub_array:
        print_func(fp, "[sub_count = %ld]\n", sub_count(pc));
        break;
    case Op_store_sub:
        print_memory(memory(pc), func, print_func, fp);
        print_func(fp, " [sub_count = %ld]\n", sub_count(pc));
        break;
    case Op_subscript_lhs:
        print_func(fp, "[sub_count = %ld] [do_reference = %s]\n", sub_count(pc), truth(do_reference(pc)));
        break;
    case Op_K_delete:
    case Op_in_array:
        print_func(fp, "[expr_count = %ld]\n", expr_count(pc));
        break;
    case Op_concat:
        // Just the CSUBSEP bit is looked at, so other bits in concat_flag would still print as
        // "0".
        print_func(fp, "[expr_count = %ld] [concat_flag = %s]\n", expr_count(pc),
                   (concat_flag(pc) & CSUBSEP) != 0 ? "CSUBSEP" : "0");
        break;
    case Op_rule:
        print_func(fp, "[in_rule = %s] [source_file = %s]\n", ruletab[in_rule(pc)], file_name(source_file(pc)));
        break;
    case Op_lint:
        print_func(fp, "[lint_type = %s]\n", lint_name(lint_type(pc)));
        break;
    case Op_exec_count:
        print_func(fp, "[exec_count = %ld]\n", exec_count(pc));
        break;
    case Op_store_var:
        print_memory(memory(pc), func, print_func, fp);
        // The stored value is optional. With one, the line reads "x = 5 [...]", where the brackets
        // hold the value's flags; without one it names the variable alone.
        if (store_value(pc) != nullptr) {
            print_func(fp, " = ");
            print_memory(store_value(pc), func, print_func, fp);
        }
        print_func(fp, "\n");
        break;
    case Op_push_lhs:
        print_memory(memory(pc), func, print_func, fp);
        print_func(fp, " [do_reference = %s]\n", truth(do_reference(pc)));
        break;
    case Op_times_i:
    case Op_quotient_i:
    case Op_mod_i:
    case Op_plus_i:
    case Op_minus_i:
    case Op_exp_i:
    case Op_assign_concat:
    case Op_match:
    case Op_match_rec:
    case Op_nomatch:
    case Op_push:
    case Op_push_arg:
    case Op_push_i:
    case Op_push_re:
    case Op_push_array:
    case Op_push_param:
        // The operand may be a constant, a variable, a regex or a parameter; print_memory sorts
        // that out by node type.
        print_memory(memory(pc), func, print_func, fp);
        print_func(fp, "\n");
        break;
    // Opcodes without a case still need this newline, or the next header would run on from this
    // one.
    default:
        print_func(fp, "\n");
        break;
    }
}

// Prints the list from `pc` to its null end. `data` must point to a pf_data, whose defn becomes
// in_dump and so decides between dump and trace layout. Starting in the middle of a function
// leaves param_func as an earlier call set it.
int print_code(INSTRUCTION *pc, void *data)
{
    auto *pd = static_cast<pf_data *>(data);
    for (; pc != nullptr; pc = pc->next)
        print_instruction(pc, pd->print_func, pd->fp, pd->defn);
    return 0;
}
