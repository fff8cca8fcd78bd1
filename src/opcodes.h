// opcodes.h: the instruction set.
//
// The opcode enumeration, the values that operand words carry, and one
// accessor per operand role.  A role names the slot of an instruction that
// holds one kind of operand; the code generator, the interpreter, the
// instruction dump and the program printer all reach operands through these
// accessors, so the layout lives in this one place.
//
// An instruction occupies one, two or three consecutive cells.  The later
// cells carry more operands in their `next`, `operand1` and `operand2` words
// (the third cell also in its line field).  Integers stored in an operand
// word fill the whole word; readers use the low 32 bits.
//
// Included at the end of awk.h, after INSTRUCTION is complete.
#pragma once

// Opcodes, in the order of the name table `optypes`.  The underlying type
// must stay that of the opaque declaration in awk.h.
enum OPCODE : int32_t {
    Op_illegal,              // 0: marks a free cell
    Op_times,
    Op_times_i,
    Op_quotient,
    Op_quotient_i,
    Op_mod,
    Op_mod_i,
    Op_plus,
    Op_plus_i,
    Op_minus,
    Op_minus_i,              // 10
    Op_exp,
    Op_exp_i,
    Op_concat,
    Op_line_range,
    Op_cond_pair,
    Op_subscript,
    Op_sub_array,
    Op_preincrement,
    Op_predecrement,
    Op_postincrement,        // 20
    Op_postdecrement,
    Op_unary_minus,
    Op_field_spec,
    Op_not,
    Op_assign,
    Op_store_var,
    Op_store_sub,
    Op_store_field,
    Op_assign_times,
    Op_assign_quotient,      // 30
    Op_assign_mod,
    Op_assign_plus,
    Op_assign_minus,
    Op_assign_exp,
    Op_assign_concat,
    Op_and,
    Op_and_final,
    Op_or,
    Op_or_final,
    Op_equal,                // 40
    Op_notequal,
    Op_less,
    Op_greater,
    Op_leq,
    Op_geq,
    Op_match,
    Op_match_rec,
    Op_nomatch,
    Op_rule,
    Op_K_case,               // 50
    Op_K_default,
    Op_K_break,
    Op_K_continue,
    Op_K_print,
    Op_K_print_rec,
    Op_K_printf,
    Op_K_next,
    Op_K_exit,
    Op_K_return,
    Op_K_delete,             // 60
    Op_K_delete_loop,
    Op_K_getline_redir,
    Op_K_getline,
    Op_K_nextfile,
    Op_builtin,
    Op_sub_builtin,
    Op_ext_builtin,
    Op_old_ext_builtin,
    Op_in_array,
    Op_func_call,            // 70
    Op_indirect_func_call,
    Op_push,
    Op_push_arg,
    Op_push_i,
    Op_push_re,
    Op_push_array,
    Op_push_param,
    Op_push_lhs,
    Op_subscript_lhs,
    Op_field_spec_lhs,       // 80
    Op_no_op,
    Op_pop,
    Op_jmp,
    Op_jmp_true,
    Op_jmp_false,
    Op_get_record,
    Op_newfile,
    Op_arrayfor_init,
    Op_arrayfor_incr,
    Op_arrayfor_final,       // 90
    Op_var_update,
    Op_var_assign,
    Op_field_assign,
    Op_subscript_assign,
    Op_after_beginfile,
    Op_after_endfile,
    Op_func,
    Op_exec_count,
    Op_breakpoint,
    Op_lint,                 // 100
    Op_atexit,
    Op_stop,
    Op_token,
    Op_symbol,
    Op_list,
    // Markers kept only for the pretty-printer and the profiler; the
    // interpreter treats them as no-ops.
    Op_K_do,
    Op_K_for,
    Op_K_arrayfor,
    Op_K_while,
    Op_K_switch,             // 110
    Op_K_if,
    Op_K_else,
    Op_K_function,           // only its keyword text is used
    Op_cond_exp,
    Op_final                 // 115: end of the enumeration
};

static_assert(Op_list == 105 && Op_cond_exp == 114 && Op_final == 115,
              "opcode numbers are fixed");

// ---------------------------------------------------------------------------
// Values carried in operand words.

// sub_flags of Op_sub_builtin.
enum : long { GSUB = 1, GENSUB = 2, LITERAL = 4 };

// concat_flag of Op_concat.
enum : long { CSUBSEP = 1, CVAR = 2 };

// lint_type of Op_lint.
enum : long { LINT_assign_in_cond = 1, LINT_no_effect = 2 };

// ---------------------------------------------------------------------------
// The opcode table: one row per opcode, in enumeration order, then an end row
// of nulls.  `cells` is the number of cells the instruction occupies (0 for
// the two that are never allocated); Op_line_range takes a second cell while
// pretty-printing or profiling and Op_token a second one for some tokens.
// `roles` lists the operand roles, for the instruction dump and the printer.
struct OPCODE_INFO {
    const char *name;
    const char *operator_text;   // operator or keyword text, NULL for none
    int cells;
    const char *roles;
};
extern const OPCODE_INFO optypes[Op_final + 2];

// Node-type names indexed by NODETYPE, then an end row.
extern const char *const nodetypes[Node_final + 2];

// The native function behind a built-in call.
using builtin_t = NODE *(*)(int nargs);

// ---------------------------------------------------------------------------
// Operand roles.  Each accessor returns a reference to its slot, so it serves
// for reading and writing alike.  Where a role sits in different slots for
// different opcodes, the accessor picks the slot by the instruction's opcode.

// The NODE operand of push, store and match instructions: constant,
// variable, array, parameter or regular-expression node.
inline NODE *&memory(INSTRUCTION *p) { return p->operand1.dn; }
// Op_store_var: the constant to assign, NULL when it comes from the stack.
inline NODE *&store_value(INSTRUCTION *p) { return p->operand2.dn; }

// Jump targets.
inline INSTRUCTION *&target_jmp(INSTRUCTION *p) { return p->operand1.di; }
inline INSTRUCTION *&target_newfile(INSTRUCTION *p) { return p->operand1.di; }
// Op_newfile, Op_K_nextfile: operand2; Op_K_getline: its second cell.
inline INSTRUCTION *&target_endfile(INSTRUCTION *p)
{
    return p->opcode == Op_K_getline ? (p + 1)->operand2.di : p->operand2.di;
}
inline INSTRUCTION *&target_beginfile(INSTRUCTION *p) { return (p + 1)->operand1.di; }
inline INSTRUCTION *&target_get_record(INSTRUCTION *p) { return (p + 1)->operand2.di; }
inline INSTRUCTION *&target_end(INSTRUCTION *p) { return p->operand1.di; }
inline INSTRUCTION *&target_atexit(INSTRUCTION *p) { return p->operand2.di; }
inline INSTRUCTION *&target_assign(INSTRUCTION *p) { return p->operand1.di; }

// Range patterns.
inline INSTRUCTION *&line_range(INSTRUCTION *p) { return p->operand2.di; }
inline long &triggered(INSTRUCTION *p) { return p->operand2.ldl; }
inline INSTRUCTION *&first_cond_pair(INSTRUCTION *p) { return (p + 1)->operand1.di; }
inline INSTRUCTION *&second_cond_pair(INSTRUCTION *p) { return (p + 1)->operand2.di; }

// Op_K_case: 1 when the case value is a regular expression.
inline long &match_exp(INSTRUCTION *p) { return (p + 1)->operand2.ldl; }
// Op_arrayfor_incr: the loop variable.
inline NODE *&array_var(INSTRUCTION *p) { return p->operand2.dn; }

// Calls.
// User calls: operand1; extension calls: their second cell.
inline char *&func_name(INSTRUCTION *p)
{
    if (p->opcode == Op_ext_builtin || p->opcode == Op_old_ext_builtin)
        return (p + 1)->operand1.name;
    return p->operand1.name;
}
inline NODE *&func_node(INSTRUCTION *p) { return p->operand2.dn; }
// Built-in and extension calls: operand2; user calls: their second cell.
inline long &arg_count(INSTRUCTION *p)
{
    if (p->opcode == Op_func_call || p->opcode == Op_indirect_func_call)
        return (p + 1)->operand2.ldl;
    return p->operand2.ldl;
}
// An extension function's Op_symbol: operand2; extension calls: their second
// cell.
inline long &arg_limit(INSTRUCTION *p)
{
    return p->opcode == Op_symbol ? p->operand2.ldl : (p + 1)->operand2.ldl;
}
inline long &tail_call(INSTRUCTION *p) { return (p + 1)->operand1.ldl; }
inline builtin_t &builtin_func(INSTRUCTION *p) { return p->operand1.builtin; }
inline long &sub_flags(INSTRUCTION *p) { return p->operand1.ldl; }

// Counts and kinds.
inline long &expr_count(INSTRUCTION *p) { return p->operand2.ldl; }
inline long &concat_flag(INSTRUCTION *p) { return p->operand1.ldl; }
// Subscript counts: operand1, except Op_store_sub, whose operand1 is the array.
inline long &sub_count(INSTRUCTION *p)
{
    return p->opcode == Op_store_sub ? p->operand2.ldl : p->operand1.ldl;
}
inline long &redir_type(INSTRUCTION *p) { return p->operand1.ldl; }
inline long &into_var(INSTRUCTION *p) { return p->operand2.ldl; }
inline long &do_reference(INSTRUCTION *p) { return p->operand2.ldl; }

// Assignment hooks.
inline long &assign_ctxt(INSTRUCTION *p) { return p->operand1.ldl; }
inline Func_ptr &update_func(INSTRUCTION *p) { return p->operand2.fptr; }
inline Func_ptr &assign_func(INSTRUCTION *p) { return p->operand2.fptr; }

// Rules and functions (three cells).
inline char *&source_file(INSTRUCTION *p) { return p->operand1.name; }
inline long &in_rule(INSTRUCTION *p) { return p->operand2.ldl; }
inline INSTRUCTION *&next_rule(INSTRUCTION *p) { return (p + 1)->next; }
inline INSTRUCTION *&action_end(INSTRUCTION *p) { return (p + 1)->operand1.di; }
inline INSTRUCTION *&action_start(INSTRUCTION *p) { return (p + 1)->operand2.di; }
inline int32_t &first_line(INSTRUCTION *p) { return (p + 2)->source_line; }
inline long &last_line(INSTRUCTION *p) { return (p + 2)->operand2.ldl; }

// Profiling, debugging, lint and parser tokens.
inline long &exec_count(INSTRUCTION *p) { return p->operand1.ldl; }
inline long &lint_type(INSTRUCTION *p) { return p->operand1.ldl; }
inline long &has_endfile(INSTRUCTION *p) { return p->operand2.ldl; }
// The debugger's breakpoint record; its type belongs to the debugger.
inline void *&break_pt(INSTRUCTION *p) { return p->operand2.ptr; }
inline char *&token_text(INSTRUCTION *p) { return p->operand1.name; }
// Op_list: the last instruction of the list.
inline INSTRUCTION *&last(INSTRUCTION *p) { return p->operand1.di; }

// Statement markers of the pretty-printer and profiler.
inline INSTRUCTION *&target_continue(INSTRUCTION *p) { return p->operand1.di; }
inline INSTRUCTION *&target_break(INSTRUCTION *p) { return p->operand2.di; }
inline INSTRUCTION *&cond_start(INSTRUCTION *p) { return (p + 1)->operand1.di; }
// Op_K_while: second cell's operand1; Op_K_for, Op_K_arrayfor: second cell's
// operand2; Op_K_if and the first Op_cond_exp marker: operand1.
inline INSTRUCTION *&body_start(INSTRUCTION *p)
{
    switch (p->opcode) {
    case Op_K_while:
        return (p + 1)->operand1.di;
    case Op_K_for:
    case Op_K_arrayfor:
        return (p + 1)->operand2.di;
    default:
        return p->operand1.di;
    }
}
inline INSTRUCTION *&then_end(INSTRUCTION *p) { return p->operand2.di; }
inline INSTRUCTION *&else_end(INSTRUCTION *p) { return p->operand2.di; }
inline INSTRUCTION *&case_end(INSTRUCTION *p) { return p->operand2.di; }
inline INSTRUCTION *&cases_start(INSTRUCTION *p) { return (p + 1)->operand1.di; }
inline INSTRUCTION *&cases_end(INSTRUCTION *p) { return (p + 1)->operand2.di; }
