// interpret: the interpreter loop.
//
// One loop body executes instruction lists on the evaluation stack (eval.cpp
// owns the stack, the frames and the saved execution states).  It comes in
// two copies: the plain loop `r_interpret`, and `h_interpret`, which calls
// the debugger's execution hooks around every instruction.  Each copy keeps
// its own once-per-run state.
//
// Values, variables, fields, array elements and every operator are computed
// here; so are jumps, rules, for-in loops, switch cases, next and exit, the
// record-loop instructions (whose input work is the io unit's), calls of
// built-in, extension and user functions, and the output statements.
#include "awk.h"
#include "awkgram.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <malloc.h>

int currule = 0;
bool exiting = false;

namespace {

// ---------------------------------------------------------------------------
// Small helpers.

[[noreturn]] void internal_error(int line)
{
    fatal_internal(__FILE__, line);
}

[[noreturn]] void array_in_scalar_context(const NODE *array)
{
    r_fatal(_("attempt to use array `%s' in a scalar context"), array_vname(array));
}

bool stack_is_empty()
{
    return stack_ptr < stack_bottom;
}

// POP_SCALAR and TOP_SCALAR, expanded in the loop: every operator pops
// scalars, and the test is one comparison.
inline NODE *pop_scalar()
{
    NODE *t = POP();
    if (t->type == Node_var_array) [[unlikely]]
        array_in_scalar_context(t);
    return t;
}

inline NODE *top_scalar()
{
    NODE *t = TOP();
    if (t->type == Node_var_array) [[unlikely]]
        array_in_scalar_context(t);
    return t;
}

// Puts `n` in the top slot (whose old entry the caller released).
void replace_top(NODE *n)
{
    *stack_ptr = n;
}

NODE *boolean(bool truth)
{
    return dupnode(node_Boolean[truth ? 1 : 0]);
}

AWKNUM pop_number()
{
    NODE *t = pop_scalar();
    AWKNUM x = force_number(t)->numval;
    DEREF(t);
    return x;
}

// A value that comparisons and truth tests take as the number it holds,
// with nothing to convert first: a number that is neither input that may
// be a number nor an integer index.
inline bool plain_number(const NODE *n)
{
    return n->type == Node_val && (n->flags & (NUMBER | MAYBE_NUM | INTIND)) == NUMBER;
}

// A value whose number arithmetic can read as it is.
inline bool current_number(const NODE *n)
{
    return n->type == Node_val && (n->flags & NUMCUR) != 0;
}

// eval_condition with its commonest cases first: the shared Booleans and
// plain numbers.
inline bool truth_of(NODE *t)
{
    if (t == node_Boolean[1])
        return true;
    if (t == node_Boolean[0])
        return false;
    if (plain_number(t))
        return t->numval != 0.0;    // NaN is true
    return eval_condition(t);
}

inline bool pop_truth()
{
    NODE *t = pop_scalar();
    bool truth = truth_of(t);
    DEREF(t);
    return truth;
}

// The truth of the top entry, which is released; the caller replaces it.
bool top_truth()
{
    NODE *t = top_scalar();
    bool truth = truth_of(t);
    DEREF(t);
    return truth;
}

// A variable's value slot without r_get_lhs when it already holds its own
// value.
inline NODE **var_slot(NODE *m, bool reference)
{
    NODE *v = m->type == Node_param_list ? frame_ptr->stack[m->param_index] : m;
    if (v->type == Node_var && v->var_value != Nnull_string)
        return &v->var_value;
    return r_get_lhs(m, reference);
}

// A value cell in place: exactly one owner and a plain number.
bool updatable_in_place(const NODE *n)
{
    return n->refcnt == 1 && n->flags == (MALLOC | NUMCUR | NUMBER);
}

// Replaces the top entry `left`, a value, by the number x: in the cell itself
// when the stack holds its only reference and it is a plain number.
inline void replace_top_number(NODE *left, AWKNUM x)
{
    if (updatable_in_place(left)) {
        left->numval = x;
        return;
    }
    DEREF(left);
    *stack_ptr = make_number_cell(x);
}

// Whole numbers below this size are exact in a double.
constexpr AWKNUM two53 = 9007199254740992.0;

// x as a whole number in `v`, when it is one within the exact range of a
// double.
inline bool small_whole(AWKNUM x, long &v)
{
    if (!(std::fabs(x) < two53))
        return false;
    v = static_cast<long>(x);
    return static_cast<AWKNUM>(v) == x;
}

// The remainder of whole numbers within the exact range of a double, taken
// in integers, in `r`; false for other operands.
inline bool whole_remainder(AWKNUM x, AWKNUM y, long &r)
{
    long a;
    long b;
    if (!small_whole(x, a) || !small_whole(y, b))
        return false;
    r = a % b;
    return true;
}

// The remainder as fmod gives it.  Whole numbers that a 64-bit integer holds
// exactly take the integer remainder, which is the same number; a zero
// result keeps the sign of the dividend, as fmod's does.
inline AWKNUM remainder_of(AWKNUM x, AWKNUM y)
{
    long r;
    if (whole_remainder(x, y, r))
        return r != 0 ? static_cast<AWKNUM>(r) : std::copysign(0.0, x);
    return std::fmod(x, y);
}

[[noreturn]] void remainder_by_zero()
{
    r_fatal(_("division by zero attempted in `%%'"));
}

// Stores number `x` in the slot, in place when the cell allows it; returns
// the slot's new value.
inline NODE *store_number(NODE **lhs, AWKNUM x)
{
    NODE *t = *lhs;
    if (updatable_in_place(t)) {
        t->numval = x;
        return t;
    }
    unref(t);
    *lhs = make_number_cell(x);
    return *lhs;
}

void lint_uninitialized(const NODE *s, bool isparam)
{
    if (isparam)
        lintfunc(_("reference to uninitialized argument `%s'"), s->vname);
    else
        lintfunc(_("reference to uninitialized variable `%s'"), s->vname);
}

// An assignment made by sub, gsub or getline changed nothing when the
// call's result says so: no substitution, or nothing read.
bool assignment_skipped(long ctxt)
{
    if (ctxt != Op_sub_builtin && ctxt != Op_K_getline && ctxt != Op_K_getline_redir)
        return false;
    if (stack_is_empty())
        return false;
    AWKNUM result = double_to_int(force_number(TOP())->numval);
    return ctxt == Op_sub_builtin ? result == 0 : result <= 0;
}

// ---------------------------------------------------------------------------
// State of the loop.

// Once-per-run state of one loop copy.
struct LoopOnce {
    bool functab_linted = false;
    bool symtab_linted = false;
    NODE *sorted_in = nullptr;   // the subscript "sorted_in", made on first use
};

// State private to one run of the loop: the element assignment waiting for
// its array's store operation.
struct RunState {
    NODE *pend_array = nullptr;
    NODE *pend_subs = nullptr;
};

// Runs of the loop nest when a sort comparison function (or the debugger)
// re-enters the interpreter, and each nesting takes native stack.  The bound
// ends a runaway nesting with a diagnostic well before the stack is gone.
constexpr int max_nested_runs = 1000;
int nested_runs = 0;

class NestedRun {
public:
    NestedRun()
    {
        if (nested_runs >= max_nested_runs)
            r_fatal(_("too many nested runs of the interpreter (more than %d)"), max_nested_runs);
        ++nested_runs;
    }
    ~NestedRun() { --nested_runs; }
    NestedRun(const NestedRun &) = delete;
    NestedRun &operator=(const NestedRun &) = delete;
};

// ---------------------------------------------------------------------------
// Pushes.

// A translatable string constant outside traditional mode: its text is
// looked up in the message catalog with a NUL after it, which is put back
// afterwards.
[[gnu::noinline]] void push_translated(NODE *m)
{
    char save = m->stptr[m->stlen];
    m->stptr[m->stlen] = '\0';
    const char *translated = dgettext(TEXTDOMAIN, m->stptr);
    NODE *r = make_string(translated, strlen(translated));
    m->stptr[m->stlen] = save;
    PUSH(r);
}

// The common case, a constant that is no translatable string, costs a
// test, a count and the push.
inline void push_constant(INSTRUCTION *pc)
{
    NODE *m = memory(pc);
    if ((m->flags & INTLSTR) != 0 && !do_traditional()) [[unlikely]] {
        push_translated(m);
        return;
    }
    PUSH(dupnode(m));
}

// Op_push and Op_push_arg.
void push_variable(INSTRUCTION *pc)
{
    NODE *s = memory(pc);
    NODE *m = s;
    const bool isparam = s->type == Node_param_list;
    if (isparam) {
        m = frame_ptr->stack[s->param_index];
        if (m->type == Node_array_ref && m->ref_target->type == Node_var) {
            // What it referred to became a scalar: the local is untyped.
            m->type = Node_var_new;
            m->ref_prev = nullptr;
        } else if (m->type == Node_array_ref) {
            m = m->ref_target;
        }
    }

    switch (m->type) {
    case Node_var:
        if (do_lint() && m->var_value == Nnull_string)
            lint_uninitialized(s, isparam);
        PUSH(dupnode(m->var_value));
        break;
    case Node_var_new:
        m->type = Node_var;
        m->var_value = dupnode(Nnull_string);
        if (do_lint())
            lint_uninitialized(s, isparam);
        PUSH(dupnode(Nnull_string));
        break;
    case Node_var_array:
        if (pc->opcode == Op_push_arg) {
            PUSH(m);
            break;
        }
        array_in_scalar_context(isparam ? frame_ptr->stack[s->param_index] : s);
    default:
        internal_error(__LINE__);
    }
}

void push_param(INSTRUCTION *pc)
{
    NODE *m = memory(pc);
    NODE *local = m->type == Node_param_list ? frame_ptr->stack[m->param_index] : m;
    if (local->type == Node_var)
        PUSH(dupnode(local->var_value));
    else
        PUSH(m);        // POP_ARRAY or POP_PARAM resolves it later
}

void push_regexp(INSTRUCTION *pc)
{
    NODE *m = memory(pc);
    if (m->type == Node_dynregex) {
        NODE *t = force_string(pop_scalar());
        unref(m->regex_exp);
        m->regex_exp = t;
    }
    PUSH(m);
}

// ---------------------------------------------------------------------------
// Fields.

// r_get_field(n, NULL, true) with its commonest case expanded where the
// field is read: lint off, a field number that a cast truncates as the
// general conversion does, naming a field at hand.
inline NODE **field_to_read(NODE *n)
{
    if ((n->flags & NUMCUR) != 0 && n->numval >= 0 && n->numval < 2147483648.0 && !do_lint()) {
        const auto field_num = static_cast<long>(n->numval);
        if (field_num >= 1 && field_num <= parse_high_water)
            return &fields_arr[field_num];
        if (field_num == 0 && field0_valid)
            return &fields_arr[0];
        return get_field(field_num, nullptr);
    }
    return r_get_field(n, nullptr, true);
}

void push_field(INSTRUCTION *)
{
    NODE *t = top_scalar();
    NODE **lhs = field_to_read(t);
    NODE *value = dupnode(*lhs);
    DEREF(t);
    replace_top(value);     // the field number's place
}

void push_field_slot(INSTRUCTION *pc)
{
    NODE *t = top_scalar();
    NODE **lhs = r_get_field(t, &assign_func(target_assign(pc)), do_reference(pc) != 0);
    stack_ptr--;
    DEREF(t);
    PUSH_ADDRESS(lhs);
}

void store_field()
{
    Func_ptr assign = nullptr;
    NODE *t = top_scalar();
    NODE **lhs = r_get_field(t, &assign, false);
    stack_ptr--;
    DEREF(t);
    NODE *value = pop_scalar();
    unref(*lhs);
    *lhs = value;
    if (assign != nullptr)
        assign();
}

// ---------------------------------------------------------------------------
// Array elements.

// One bracket's subscript: its single value, or its values joined by SUBSEP.
NODE *pop_subscript(long count)
{
    if (count == 1)
        return pop_scalar();
    return concat_exp(static_cast<int>(count), true);
}

[[noreturn]] void element_is_array(const NODE *array, NODE *subs)
{
    subs = force_string(subs);
    r_fatal(_("attempt to use array `%s[\"%.*s\"]' in a scalar context"), array_vname(array),
            static_cast<int>(subs->stlen), subs->stptr);
}

void lint_absent_element(NODE *array, NODE *subs)
{
    if (in_array(array, subs) != nullptr)
        return;
    subs = force_string(subs);
    lintfunc(_("reference to uninitialized element `%s[\"%.*s\"]'"), array_vname(array),
             static_cast<int>(subs->stlen), subs->stptr);
    if (subs->stlen == 0)
        lintfunc(_("subscript of array `%s' is null string"), array_vname(array));
}

void lint_symtab(LoopOnce &once)
{
    if (do_lint() && !once.symtab_linted) {
        once.symtab_linted = true;
        lintfunc(_("SYMTAB is a vorn extension"));
    }
}

// A value is pushed with a new reference, a sub-array without one.
void push_element(NODE *r)
{
    if (r->type == Node_val)
        PUSH(dupnode(r));
    else if (r->type == Node_var_array)
        PUSH(r);
    else
        PUSH(dupnode(Nnull_string));    // an untyped SYMTAB entry reads as empty
}

void push_subscript(INSTRUCTION *pc, LoopOnce &once)
{
    NODE *subs = pop_subscript(sub_count(pc));
    NODE *array = POP_ARRAY();
    if (do_lint())
        lint_absent_element(array, subs);

    if (array == func_table) {
        // FUNCTAB[x] is x: the subscript's reference passes to the result.
        if (do_lint() && !once.functab_linted) {
            once.functab_linted = true;
            lintfunc(_("FUNCTAB is a vorn extension"));
        }
        PUSH(subs);
        return;
    }

    if (array == symbol_table)
        update_global_values();
    NODE *r = *assoc_lookup(array, subs);
    if (array == symbol_table) {
        lint_symtab(once);
        if (r->type == Node_var)
            r = r->var_value;
    }
    DEREF(subs);
    push_element(r);
}

void push_sub_array(INSTRUCTION *pc)
{
    NODE *subs = pop_subscript(sub_count(pc));
    NODE *array = POP_ARRAY();
    NODE *r = in_array(array, subs);
    if (r == nullptr) {
        r = make_array();
        r->parent = array;
        NODE **lhs = assoc_lookup(array, subs);
        subs = force_string(subs);
        r->vname = estrdup(subs->stptr, subs->stlen);
        unref(*lhs);
        *lhs = r;
        if (array->array_func->op_store != nullptr)
            (void) array->array_func->op_store(array, subs);
    } else if (r->type != Node_var_array) {
        subs = force_string(subs);
        r_fatal(_("attempt to use scalar `%s[\"%.*s\"]' as an array"), array_vname(array),
                static_cast<int>(subs->stlen), subs->stptr);
    }
    DEREF(subs);
    PUSH(r);
}

// The slot of a SYMTAB entry that names a variable: the variable's own.
NODE **symtab_slot(NODE **lhs)
{
    NODE *v = *lhs;
    if (v->type == Node_var_new) {
        v->type = Node_var;
        v->var_value = dupnode(Nnull_string);
    }
    return &v->var_value;
}

bool names_variable(const NODE *n)
{
    return n->type == Node_var || n->type == Node_var_new;
}

void push_subscript_slot(INSTRUCTION *pc, LoopOnce &once, RunState &run)
{
    NODE *subs = pop_subscript(sub_count(pc));
    NODE *array = POP_ARRAY();
    if (do_lint() && do_reference(pc) != 0)
        lint_absent_element(array, subs);
    // Checked before the lookup, so that no element is ever made in FUNCTAB.
    if (array == func_table)
        r_fatal(_("cannot assign to elements of FUNCTAB"));

    NODE **lhs = assoc_lookup(array, subs);
    if ((*lhs)->type == Node_var_array)
        element_is_array(array, subs);
    if (array == symbol_table) {
        lint_symtab(once);
        if (names_variable(*lhs)) {
            update_global_values();
            lhs = symtab_slot(lhs);
        }
    }

    if (array->array_func->op_store != nullptr) {
        if (run.pend_subs != nullptr)
            DEREF(run.pend_subs);
        if ((subs->flags & MALLOC) == 0) {
            // The scratch subscript: what is kept is a copy.
            NODE *kept = r_dupnode(subs);
            DEREF(subs);
            subs = kept;
        }
        run.pend_array = array;
        run.pend_subs = subs;
    } else {
        DEREF(subs);
    }
    PUSH_ADDRESS(lhs);
}

void store_subscript(INSTRUCTION *pc)
{
    NODE *array = force_array(memory(pc), true);
    NODE *subs = pop_subscript(sub_count(pc));
    if (array == func_table)
        r_fatal(_("cannot assign to elements of FUNCTAB"));

    NODE **lhs = assoc_lookup(array, subs);
    if ((*lhs)->type == Node_var_array)
        element_is_array(array, subs);
    if (array == symbol_table && names_variable(*lhs))
        lhs = symtab_slot(lhs);

    NODE *value = pop_scalar();
    unref(*lhs);
    *lhs = value;
    if (array->array_func->op_store != nullptr)
        (void) array->array_func->op_store(array, subs);
    DEREF(subs);
}

void finish_element_assignment(INSTRUCTION *pc, RunState &run)
{
    if (run.pend_subs == nullptr)
        return;
    if (!assignment_skipped(assign_ctxt(pc)))
        (void) run.pend_array->array_func->op_store(run.pend_array, run.pend_subs);
    DEREF(run.pend_subs);
    run.pend_array = nullptr;
    run.pend_subs = nullptr;
}

void test_membership(INSTRUCTION *pc)
{
    NODE *array = POP_ARRAY();
    NODE *subs = pop_subscript(expr_count(pc));
    bool found = in_array(array, subs) != nullptr;
    DEREF(subs);
    PUSH(boolean(found));
}

void delete_elements(INSTRUCTION *pc)
{
    NODE *array = POP_ARRAY();
    const long count = expr_count(pc);
    do_delete(array, static_cast<int>(count));
    stack_ptr -= count;
}

void delete_loop()
{
    NODE *array = POP_ARRAY();
    NODE **lhs = POP_ADDRESS();
    do_delete_loop(array, lhs);
}

// ---------------------------------------------------------------------------
// Assignment.

void assign()
{
    NODE **lhs = POP_ADDRESS();
    NODE *value = top_scalar();
    unref(*lhs);
    *lhs = dupnode(value);
}

void store_variable(INSTRUCTION *pc)
{
    NODE **lhs = var_slot(memory(pc), false);
    NODE *constant = store_value(pc);
    NODE *value = constant != nullptr ? dupnode(constant) : pop_scalar();
    unref(*lhs);
    *lhs = value;
}

// The compound assignments `*=` to `^=`.
// The instruction after a statement: unconditional jumps (to a loop's test,
// past an else part) are taken at once, without a round of the loop of
// their own, unless an execution hook must see them.
template <bool Hooked>
inline INSTRUCTION *after_statement(INSTRUCTION *next)
{
    if constexpr (!Hooked) {
        while (next->opcode == Op_jmp) {
            if (next->source_line > 0)
                sourceline = next->source_line;
            next = target_jmp(next);
        }
    }
    return next;
}

// x op= y.  When the right operand is on the stack (already released), it
// is taken off before a division by zero is reported.
AWKNUM compound_result(OPCODE op, AWKNUM x, AWKNUM y, bool right_on_stack)
{
    switch (op) {
    case Op_assign_times:
        return x * y;
    case Op_assign_quotient:
        if (y == 0) {
            if (right_on_stack)
                stack_ptr--;
            r_fatal(_("division by zero attempted in `/='"));
        }
        return x / y;
    case Op_assign_mod:
        if (y == 0) {
            if (right_on_stack)
                stack_ptr--;
            r_fatal(_("division by zero attempted in `%%='"));
        }
        return remainder_of(x, y);
    case Op_assign_plus:
        return x + y;
    case Op_assign_minus:
        return x - y;
    case Op_assign_exp:
        return calc_exp(x, y);
    default:
        internal_error(__LINE__);
    }
}

void op_assign(OPCODE op)
{
    NODE **lhs = POP_ADDRESS();
    AWKNUM x = force_number(*lhs)->numval;
    NODE *right = top_scalar();
    AWKNUM y = force_number(right)->numval;
    DEREF(right);
    replace_top(dupnode(store_number(lhs, compound_result(op, x, y, true))));
}

bool is_compound_assignment(OPCODE op)
{
    return op >= Op_assign_times && op <= Op_assign_exp;
}

// Op_field_spec followed by a variable's slot and a compound assignment
// (s += $3): the field's number is read where the field lies, without the
// copy of its text that a push makes.  Reading the number may give it to
// the field, as it would give it to the copy.  The result is pushed as the
// assignment pushes it, unless the statement's Op_pop follows to drop it.
[[gnu::always_inline]] inline INSTRUCTION *assign_from_field(INSTRUCTION *pc)
{
    NODE *t = top_scalar();
    NODE **field = field_to_read(t);
    stack_ptr--;
    DEREF(t);

    INSTRUCTION *push = pc->next;
    INSTRUCTION *op = push->next;
    if (push->source_line > 0)
        sourceline = push->source_line;
    NODE **lhs = var_slot(memory(push), do_reference(push) != 0);
    if (op->source_line > 0)
        sourceline = op->source_line;
    const AWKNUM x = force_number(*lhs)->numval;
    const AWKNUM y = force_number(*field)->numval;
    NODE *r = store_number(lhs, compound_result(op->opcode, x, y, false));

    INSTRUCTION *after = op->next;
    if (after->opcode == Op_pop) {
        if (after->source_line > 0)
            sourceline = after->source_line;
        return after_statement<false>(after->next);
    }
    PUSH(dupnode(r));
    return after;
}

// Appends the wide copy of t2 to t1's, both current.
void append_wide(NODE *t1, const NODE *t2)
{
    size_t wlen = t1->wstlen + t2->wstlen;
    t1->wstptr = static_cast<wchar_t *>(erealloc(t1->wstptr, sizeof(wchar_t) * (wlen + 2),
                                                 "r_interpret", "t1->wstptr"));
    wmemcpy(t1->wstptr + t1->wstlen, t2->wstptr, t2->wstlen);
    t1->wstlen = wlen;
    t1->wstptr[wlen] = L'\0';
}

// Room for `need` bytes in a string buffer that grows by appending: the
// buffer is kept when the allocator gave it enough room already, else it
// grows by half again as much, so that repeated appends copy the text a
// bounded number of times.
char *reserve_text(char *p, size_t need)
{
    if (malloc_usable_size(p) >= need)
        return p;
    const size_t grown = need + need / 2;
    return static_cast<char *>(erealloc(p, grown > need ? grown : need, "r_interpret", "t1->stptr"));
}

// `v = v expr` as a statement.  A value with a single owner grows in place,
// which keeps repeated appending linear.
void assign_concat(INSTRUCTION *pc)
{
    NODE **lhs = var_slot(memory(pc), false);
    NODE *t1 = force_string(*lhs);
    NODE *t2 = pop_scalar();
    char buf[INTEGER_TEXT_MAX];
    const ValueText text2 = value_text(t2, buf);
    const size_t nlen = t1->stlen + text2.len;

    if (t1 != t2 && t1->refcnt == 1 && (t1->flags & MALLOC) != 0) {
        t1->stptr = reserve_text(t1->stptr, nlen + 2);
        memcpy(t1->stptr + t1->stlen, text2.text, text2.len);
        t1->stlen = nlen;
        t1->stptr[nlen] = '\0';
        // Now an ordinary string: neither a number nor a possible number
        // (input text that looked numeric no longer does once appended to).
        t1->flags &= ~(NUMCUR | NUMBER | NUMINT | MAYBE_NUM);
        t1->flags |= STRING | STRCUR;
        t1->stfmt = -1;
        // A text written into buf has no wide copy.
        if ((t1->flags & WSTRCUR) != 0 && (t2->flags & WSTRCUR) != 0 && text2.text == t2->stptr)
            append_wide(t1, t2);
        else if ((t1->flags & WSTRCUR) != 0)
            r_free_wstr(t1);
    } else {
        auto *p = static_cast<char *>(emalloc(nlen + 2, "r_interpret", "p"));
        memcpy(p, t1->stptr, t1->stlen);
        memcpy(p + t1->stlen, text2.text, text2.len);
        unref(*lhs);
        *lhs = make_str_node(p, nlen, ALREADY_MALLOCED);
    }
    DEREF(t2);
}

void increment(OPCODE op)
{
    NODE **lhs = TOP_ADDRESS();
    AWKNUM x = force_number(*lhs)->numval;
    const bool up = op == Op_preincrement || op == Op_postincrement;
    const AWKNUM y = up ? x + 1 : x - 1;
    if (op == Op_preincrement || op == Op_predecrement) {
        replace_top(dupnode(store_number(lhs, y)));
        return;
    }
    NODE *result = make_number(x);
    (void) store_number(lhs, y);
    replace_top(result);
}

// An increment or decrement whose value is popped unseen: a statement
// such as n++ or --n.
bool is_step_statement(const INSTRUCTION *ip)
{
    switch (ip->opcode) {
    case Op_preincrement:
    case Op_predecrement:
    case Op_postincrement:
    case Op_postdecrement:
        return ip->next != nullptr && ip->next->opcode == Op_pop;
    default:
        return false;
    }
}

// Runs such a statement, ip, on the variable at lhs: no value is made for
// the pop after it, which is done here.  Returns the instruction after
// the pop.
inline INSTRUCTION *step_statement(INSTRUCTION *ip, NODE **lhs)
{
    if (ip->source_line > 0)
        sourceline = ip->source_line;
    const bool up = ip->opcode == Op_preincrement || ip->opcode == Op_postincrement;
    const AWKNUM x = force_number(*lhs)->numval;
    (void) store_number(lhs, up ? x + 1 : x - 1);
    INSTRUCTION *pop = ip->next;
    if (pop->source_line > 0)
        sourceline = pop->source_line;
    return pop->next;
}

template <bool Hooked>
inline INSTRUCTION *step_statement_then(INSTRUCTION *ip, NODE **lhs)
{
    return after_statement<Hooked>(step_statement(ip, lhs));
}

// Whether `ip` does nothing in the plain loop but lead on: a marker or a
// jump.
inline bool leads_on(const INSTRUCTION *ip)
{
    switch (ip->opcode) {
    case Op_no_op:
    case Op_K_default:
    case Op_K_do:
    case Op_K_for:
    case Op_K_arrayfor:
    case Op_K_while:
    case Op_K_switch:
    case Op_K_if:
    case Op_K_else:
    case Op_cond_exp:
    case Op_jmp:
    case Op_K_break:
    case Op_K_continue:
        return true;
    default:
        return false;
    }
}

// The first instruction from `ip` on that does something, past markers and
// jumps.  Their lines are noted in `line`, or, when it is null, only those
// that name no line are passed.  A few dozen at most are passed, so that a
// jump to itself is left to run as it would.
INSTRUCTION *first_effective(INSTRUCTION *ip, long *line)
{
    constexpr int most_passed = 64;
    for (int passed = 0; passed < most_passed && leads_on(ip); passed++) {
        if (ip->source_line > 0) {
            if (line == nullptr)
                break;
            *line = ip->source_line;
        }
        const bool jumps = ip->opcode == Op_jmp || ip->opcode == Op_K_break || ip->opcode == Op_K_continue;
        ip = jumps ? target_jmp(ip) : ip->next;
    }
    return ip;
}

// The plan of an increment, a decrement, a compound assignment or a pop,
// worked out on its first run in the plain loop and kept, as a
// comparison's is, in its operand words, which these have no other use
// for.  The second holds the mark of a plan made, whether the instruction
// ends a statement (it is an Op_pop or one drops its value), whether it
// counts down (a decrement), and in its upper half the last line that it,
// its pop and the markers and jumps after them name (0 for none); the
// first holds, for a statement, the instruction after those.
constexpr int plan_line_shift = 32;
constexpr long step_made = 1;
constexpr long step_alone = 2;
constexpr long step_down = 4;

inline bool is_increment(OPCODE op)
{
    return op >= Op_preincrement && op <= Op_postdecrement;
}

long make_statement_plan(INSTRUCTION *ip)
{
    long plan = step_made;
    if (ip->opcode == Op_predecrement || ip->opcode == Op_postdecrement)
        plan |= step_down;
    // The pop that ends the statement: the instruction's own, or itself.
    INSTRUCTION *pop = ip->opcode == Op_pop ? ip : ip->next;
    if (pop != nullptr && pop->opcode == Op_pop) {
        plan |= step_alone;
        long line = ip->source_line > 0 ? ip->source_line : 0;
        if (pop->source_line > 0)
            line = pop->source_line;
        ip->operand1.di = first_effective(pop->next, &line);
        plan |= line << plan_line_shift;
    }
    ip->operand2.ldl = plan;
    return plan;
}

inline long statement_plan(INSTRUCTION *ip)
{
    const long plan = ip->operand2.ldl;
    return plan != 0 ? plan : make_statement_plan(ip);
}

// The end of the statement `ip` run by its plan: the pop after it is done
// and the jumps after that are taken.
inline INSTRUCTION *planned_statement_end(INSTRUCTION *ip, long plan)
{
    if (const long line = plan >> plan_line_shift; line != 0)
        sourceline = static_cast<int>(line);
    return ip->operand1.di;
}

// Runs the step statement `ip` in the plain loop by its plan, on the
// variable at lhs; returns the instruction to run next.
inline INSTRUCTION *planned_step(INSTRUCTION *ip, long plan, NODE **lhs)
{
    const AWKNUM delta = (plan & step_down) != 0 ? -1.0 : 1.0;
    NODE *t = *lhs;
    if (updatable_in_place(t)) [[likely]] {
        t->numval += delta;
    } else {
        if (ip->source_line > 0)
            sourceline = ip->source_line;
        (void) store_number(lhs, force_number(t)->numval + delta);
    }
    return planned_statement_end(ip, plan);
}

// The compound assignment `ip` in the plain loop, to the slot lhs, its
// right operand on top of the stack: as op_assign, but when it is a
// statement of its own no value is made for the pop after it, which is
// done here.  Returns the instruction to run next.
[[gnu::noinline]] INSTRUCTION *planned_compound_general(INSTRUCTION *ip, long plan, NODE **lhs)
{
    if (ip->source_line > 0)
        sourceline = ip->source_line;
    const AWKNUM x = force_number(*lhs)->numval;
    NODE *right = top_scalar();
    const AWKNUM y = force_number(right)->numval;
    DEREF(right);
    NODE *stored = store_number(lhs, compound_result(ip->opcode, x, y, true));
    if ((plan & step_alone) != 0) {
        stack_ptr--;
        return planned_statement_end(ip, plan);
    }
    replace_top(dupnode(stored));
    return ip->next;
}

// The same, its commonest case first: a statement adding to, taking from
// or multiplying a number that the variable alone holds by a number.
inline INSTRUCTION *planned_compound(INSTRUCTION *ip, NODE **lhs)
{
    const long plan = statement_plan(ip);
    NODE *t = *lhs;
    NODE *right = *stack_ptr;
    if ((plan & step_alone) != 0 && updatable_in_place(t) && current_number(right)) [[likely]] {
        switch (ip->opcode) {
        case Op_assign_plus:
            t->numval += right->numval;
            break;
        case Op_assign_minus:
            t->numval -= right->numval;
            break;
        case Op_assign_times:
            t->numval *= right->numval;
            break;
        default:
            return planned_compound_general(ip, plan, lhs);
        }
        stack_ptr--;
        DEREF(right);
        return planned_statement_end(ip, plan);
    }
    return planned_compound_general(ip, plan, lhs);
}

// The rule whose code starts at Op_rule `rule` is the one running.
void enter_rule(INSTRUCTION *rule)
{
    currule = static_cast<int>(in_rule(rule));
    source = source_file(rule);
}

// ---------------------------------------------------------------------------
// Arithmetic.

inline AWKNUM arithmetic(OPCODE op, AWKNUM x, AWKNUM y)
{
    switch (op) {
    case Op_times:
    case Op_times_i:
        return x * y;
    case Op_quotient:
    case Op_quotient_i:
        if (y == 0)
            r_fatal(_("division by zero attempted"));
        return x / y;
    case Op_mod:
    case Op_mod_i:
        if (y == 0)
            remainder_by_zero();
        return remainder_of(x, y);
    case Op_plus:
    case Op_plus_i:
        return x + y;
    case Op_minus:
    case Op_minus_i:
        return x - y;
    case Op_exp:
    case Op_exp_i:
        return calc_exp(x, y);
    default:
        internal_error(__LINE__);
    }
}

// The right operand is popped, or the instruction's constant for the `_i`
// forms; the result replaces the left operand on top.
[[gnu::always_inline]] inline void binary_arithmetic(INSTRUCTION *pc, bool constant)
{
    NODE *right = constant ? memory(pc) : TOP();
    NODE *left = constant ? TOP() : stack_ptr[-1];
    if (current_number(left) && current_number(right)) [[likely]] {
        // Both numbers are there already: no conversion can fail or warn.
        const AWKNUM y = right->numval;
        if (!constant) {
            stack_ptr--;
            DEREF(right);
        }
        replace_top_number(left, arithmetic(pc->opcode, left->numval, y));
        return;
    }
    AWKNUM y = constant ? force_number(memory(pc))->numval : pop_number();
    left = top_scalar();
    AWKNUM x = force_number(left)->numval;
    AWKNUM r = arithmetic(pc->opcode, x, y);
    replace_top_number(left, r);
}

// An arithmetic instruction whose value an Op_store_var stores at once in a
// variable or local that alone holds a plain number (x = n - 1), both
// operands being numbers already: the result goes into that cell, and the
// store's work is done here.  Returns the instruction after the store, or
// null when nothing was done and both run as usual.
inline INSTRUCTION *arithmetic_into_store(INSTRUCTION *pc, bool constant)
{
    INSTRUCTION *store = pc->next;
    if (store->opcode != Op_store_var || store_value(store) != nullptr)
        return nullptr;
    NODE *right = constant ? memory(pc) : TOP();
    NODE *left = constant ? TOP() : stack_ptr[-1];
    if (!current_number(left) || !current_number(right))
        return nullptr;
    NODE *m = memory(store);
    if (m->type == Node_param_list)
        m = frame_ptr->stack[m->param_index];
    if (m->type != Node_var || !updatable_in_place(m->var_value))
        return nullptr;
    m->var_value->numval = arithmetic(pc->opcode, left->numval, right->numval);
    if (!constant) {
        stack_ptr--;
        DEREF(right);
    }
    stack_ptr--;
    DEREF(left);
    if (store->source_line > 0)
        sourceline = store->source_line;
    return after_statement<false>(store->next);
}

void unary_minus()
{
    NODE *t = top_scalar();
    AWKNUM x = force_number(t)->numval;
    replace_top_number(t, -x);
}

// x % y for a constant y, without the general operator switch.
inline AWKNUM constant_remainder(AWKNUM x, AWKNUM y)
{
    if (y == 0)
        remainder_by_zero();
    return remainder_of(x, y);
}

// An operator with a constant right operand (the `_i` forms): with a number
// on top and a number constant, as they mostly are, the remainder (a record
// counter taken modulo a constant) goes without the general switch.
[[gnu::always_inline]] inline void constant_arithmetic(INSTRUCTION *pc)
{
    NODE *left = TOP();
    const NODE *right = memory(pc);
    if (current_number(left) && (right->flags & NUMCUR) != 0) [[likely]] {
        const AWKNUM r = pc->opcode == Op_mod_i ? constant_remainder(left->numval, right->numval)
                                                : arithmetic(pc->opcode, left->numval, right->numval);
        replace_top_number(left, r);
        return;
    }
    binary_arithmetic(pc, true);
}

// A number that a 64-bit integer holds exactly, in `v`; false for others.
inline bool whole_value(AWKNUM r, long &v)
{
    constexpr AWKNUM two63 = 9223372036854775808.0;
    if (!(r > -two63 && r < two63))
        return false;
    v = static_cast<long>(r);
    return static_cast<AWKNUM>(v) == r;
}

// The text of a value holding the whole number v: its digits, exact under
// every format.
inline ValueText whole_text(long v, char (&buf)[INTEGER_TEXT_MAX])
{
    if (v >= 0 && v <= 9)
        return { values[v], 1 };
    const char *p = format_integer(v, buf + sizeof buf);
    return { p, static_cast<size_t>(buf + sizeof buf - p) };
}

// constant_arithmetic, kept out of the way of the joined case.
[[gnu::noinline]] void arithmetic_apart(INSTRUCTION *pc)
{
    constant_arithmetic(pc);
}

// The result of the `_i` operator `op` on x and y: true with the result in
// `whole` when it is a whole number that a 64-bit integer holds, else false
// with the result in `r`.
inline bool whole_result(OPCODE op, AWKNUM x, AWKNUM y, long &whole, AWKNUM &r)
{
    if (op == Op_mod_i) {
        if (y == 0)
            remainder_by_zero();
        if (whole_remainder(x, y, whole))
            return true;
        r = std::fmod(x, y);
        return false;
    }
    r = arithmetic(op, x, y);
    return whole_value(r, whole);
}

// Whether Op_concat `concat` joins exactly two values with nothing between.
inline bool joins_two(INSTRUCTION *concat)
{
    return concat->opcode == Op_concat && expr_count(concat) == 2 && (concat_flag(concat) & CSUBSEP) == 0;
}

// An operator with a constant right operand whose result is the second of
// two values that an Op_concat joins at once (a name or a key made of a
// word and a computed number: "f" i + 1, "out" NR % 10).  A whole result
// goes into the joined text as its digits, without a number cell or a step
// of the concatenation of its own.  Returns the instruction to run next.
[[gnu::noinline]] INSTRUCTION *arithmetic_then_concat(INSTRUCTION *pc)
{
    INSTRUCTION *concat = pc->next;
    NODE *left = TOP();
    const NODE *right = memory(pc);
    if (!joins_two(concat) || !current_number(left) || (right->flags & NUMCUR) == 0) {
        arithmetic_apart(pc);
        return concat;
    }
    long whole = 0;
    AWKNUM r = 0;
    if (!whole_result(pc->opcode, left->numval, right->numval, whole, r)) {
        replace_top_number(left, r);
        return concat;
    }
    char digits[INTEGER_TEXT_MAX];
    const ValueText text = whole_text(whole, digits);
    stack_ptr--;
    DEREF(left);
    if (concat->source_line > 0)
        sourceline = concat->source_line;
    concat_text(text.text, text.len);
    return concat->next;
}

bool is_comparison(OPCODE op)
{
    return op >= Op_equal && op <= Op_geq;
}

bool is_arithmetic_constant(OPCODE op)
{
    switch (op) {
    case Op_times_i:
    case Op_quotient_i:
    case Op_mod_i:
    case Op_plus_i:
    case Op_minus_i:
    case Op_exp_i:
        return true;
    default:
        return false;
    }
}

// A constant's plan, worked out on the first run of its push in the plain
// loop and kept in the push's second operand word, which it has no other
// use for (zero until then): whether a comparison after it takes the
// constant where it lies, or whether the constant is a word that the
// instructions after it join at once with a number computed from a
// variable or a local and a constant, the variable's update first when it
// has one ("out" NR % 10, "k" i + 1).  For a join, the upper half holds
// the last line that those instructions name (0 for none), and for a
// remainder by a whole constant of a few digits, as a file or key number
// mostly is, the bits from `push_divisor_shift` hold its size.
constexpr long push_plan_made = 1;
constexpr long push_compared = 2;
constexpr long push_joins = 4;
constexpr long push_updates = 8;
constexpr long push_updates_NR = 16;
constexpr int push_divisor_shift = 8;
constexpr long push_divisor_max = (1L << 24) - 1;

// The size of the whole divisor of the remainder `arith` when it is at
// most push_divisor_max, for its plan; 0 for others.
long small_divisor(INSTRUCTION *arith)
{
    const AWKNUM y = std::fabs(memory(arith)->numval);
    if (arith->opcode != Op_mod_i || !(y >= 1 && y <= push_divisor_max))
        return 0;
    const auto b = static_cast<long>(y);
    return static_cast<AWKNUM>(b) == y ? b : 0;
}

// Whether the arithmetic `arith` with a constant right operand can fail:
// a division by a constant zero.
bool may_fail(INSTRUCTION *arith)
{
    return (arith->opcode == Op_mod_i || arith->opcode == Op_quotient_i) && memory(arith)->numval == 0;
}

long make_push_plan(INSTRUCTION *push)
{
    const NODE *word = memory(push);
    long plan = push_plan_made;
    INSTRUCTION *ip = push->next;
    if ((word->flags & INTLSTR) != 0) {
        // A translatable text is translated when pushed.
    } else if (is_comparison(ip->opcode)) {
        plan |= push_compared;
    } else {
        long line = 0;
        const auto note_line = [&line](const INSTRUCTION *i) {
            if (i->source_line > 0)
                line = i->source_line;
        };
        if (ip->opcode == Op_var_update) {
            plan |= push_updates | (update_func(ip) == update_NR ? push_updates_NR : 0);
            note_line(ip);
            ip = ip->next;
        }
        INSTRUCTION *arith = ip->next;
        if (ip->opcode == Op_push && is_arithmetic_constant(arith->opcode) && joins_two(arith->next)
            && (word->flags & (STRING | STRCUR)) == (STRING | STRCUR) && word->stfmt == -1
            && (memory(arith)->flags & NUMCUR) != 0 && !may_fail(arith)) {
            note_line(ip);
            note_line(arith);
            note_line(arith->next);
            plan |= push_joins | small_divisor(arith) << push_divisor_shift | line << plan_line_shift;
        } else {
            plan = push_plan_made;
        }
    }
    push->operand2.ldl = plan;
    return plan;
}

inline long push_plan(INSTRUCTION *push)
{
    const long plan = push->operand2.ldl;
    return plan != 0 ? plan : make_push_plan(push);
}

// The join that a constant's plan found after its push (see above): a
// whole result goes into the text as its digits, and neither the word nor
// the variable's value is pushed.  Returns the instruction to run next;
// null, with nothing done, when lint is on (it may have something to say
// of the variable), and the caller pushes the word.
[[gnu::noinline]] INSTRUCTION *word_joined_with_number(INSTRUCTION *push, long plan)
{
    if (do_lint())
        return nullptr;
    const NODE *word = memory(push);
    INSTRUCTION *var = push->next;
    if ((plan & push_updates) != 0) {
        INSTRUCTION *update = var;
        var = update->next;
        if ((plan & push_updates_NR) != 0)
            update_NR();
        else
            update_func(update)();
    }
    // Nothing below can fail: the last line of all is the one to name.
    if (const long line = plan >> plan_line_shift; line != 0)
        sourceline = static_cast<int>(line);
    INSTRUCTION *arith = var->next;
    INSTRUCTION *concat = arith->next;
    NODE *m = memory(var);
    if (m->type == Node_param_list)
        m = frame_ptr->stack[m->param_index];
    if (m->type != Node_var || !current_number(m->var_value)) {
        push_constant(push);
        return var;
    }
    const AWKNUM x = m->var_value->numval;
    long whole = 0;
    AWKNUM r = 0;
    // The integer remainder's sign is the dividend's whatever the
    // divisor's, as fmod's is.
    if (const long divisor = (plan >> push_divisor_shift) & push_divisor_max;
        divisor != 0 && small_whole(x, whole)) {
        whole %= divisor;
    } else if (!whole_result(arith->opcode, x, memory(arith)->numval, whole, r)) {
        push_constant(push);
        PUSH(make_number(r));
        return concat;
    }
    char digits[INTEGER_TEXT_MAX];
    PUSH(join_texts({ word->stptr, word->stlen }, whole_text(whole, digits)));
    return concat->next;
}

// x to the power n > 0 by repeated squaring.
AWKNUM power_by_squaring(AWKNUM x, long n)
{
    AWKNUM r = 1;
    while (n > 1) {
        if ((n & 1) != 0)
            r *= x;
        x *= x;
        n /= 2;
    }
    return r * x;
}

// ---------------------------------------------------------------------------
// Comparisons and matches.

// The order cmp_awknums gives two numbers: a NaN after every other number
// and equal to a NaN.
inline int compare_numbers(AWKNUM a, AWKNUM b)
{
    if (a < b)
        return -1;
    if (a > b)
        return 1;
    if (a == b)
        return 0;
    if (std::isnan(a))
        return std::isnan(b) ? 0 : 1;
    return -1;
}

// What comparison `op` makes of cmp_nodes' result.
inline bool comparison_truth(OPCODE op, int di)
{
    switch (op) {
    case Op_equal:
        return di == 0;
    case Op_notequal:
        return di != 0;
    case Op_less:
        return di < 0;
    case Op_greater:
        return di > 0;
    case Op_leq:
        return di <= 0;
    case Op_geq:
        return di >= 0;
    default:
        internal_error(__LINE__);
    }
}

// cmp_nodes' order as -1, 0 or 1.
inline int order_sign(int di)
{
    return (di > 0) - (di < 0);
}

// Pops both operands of a comparison and returns their order, -1, 0 or 1.
inline int compare_order()
{
    NODE *t2 = TOP();
    NODE *t1 = stack_ptr[-1];
    int di;
    if (plain_number(t1) && plain_number(t2)) {
        di = compare_numbers(t1->numval, t2->numval);
        stack_ptr -= 2;
        DEREF(t1);
        DEREF(t2);
    } else {
        di = order_sign(cmp_scalars());
        stack_ptr--;        // the left operand, released
    }
    return di;
}

// The order of the top entry and a constant that was never pushed: pops
// the top.
inline int order_with_constant(NODE *constant)
{
    NODE *t1 = top_scalar();
    const int di = plain_number(t1) && plain_number(constant) ? compare_numbers(t1->numval, constant->numval)
                                                              : order_sign(cmp_nodes(t1, constant));
    stack_ptr--;
    DEREF(t1);
    return di;
}

int search(NODE *re, NODE *text)
{
    Regexp *rp = re_update(re);
    return research(rp, text->stptr, 0, text->stlen, avoid_dfa(re, text->stptr, text->stlen) ? 1 : 0);
}

inline bool is_conditional_jump(const INSTRUCTION *ip)
{
    return ip != nullptr && (ip->opcode == Op_jmp_false || ip->opcode == Op_jmp_true);
}

// The conditional jump `jump` run on a truth that was never pushed.
inline INSTRUCTION *take_jump(INSTRUCTION *jump, bool truth)
{
    if (jump->source_line > 0)
        sourceline = jump->source_line;
    return truth == (jump->opcode == Op_jmp_true) ? target_jmp(jump) : jump->next;
}

// The end of a test whose truth is known: the truth is pushed and the
// instruction after the test is next, or, when that is a conditional jump
// and no execution hook needs to see it, taken by it at once.
template <bool Hooked>
inline INSTRUCTION *test_result(INSTRUCTION *test, bool truth)
{
    INSTRUCTION *after = test->next;
    if constexpr (!Hooked) {
        if (is_conditional_jump(after))
            return take_jump(after, truth);
    }
    PUSH(boolean(truth));
    return after;
}

// A comparison's plan, worked out on its first run in the plain loop and
// kept in its operand words, which a comparison has no other use for (they
// are zero until then); the code after an instruction does not change
// while the plain loop runs.  The first word holds, from its lowest bit,
// the outcome for each order -1, 0 and 1 of the operands (the truth, or,
// when a conditional jump follows, whether that jump is taken), the mark
// of a plan made, whether a jump follows, and in its upper half the last
// line that the comparison and its jump name (0 for none).  With a jump,
// the second word holds the instruction the jump leads to and the jump's
// own second word (unused otherwise) the one after it, each past the
// markers and jumps without a line that come first.
constexpr long plan_made = 1L << 3;
constexpr long plan_jumps = 1L << 4;

long make_test_plan(INSTRUCTION *test)
{
    long line = test->source_line > 0 ? test->source_line : 0;
    INSTRUCTION *jump = test->next;
    const bool jumps = is_conditional_jump(jump);
    long plan = plan_made;
    for (int di = -1; di <= 1; di++) {
        bool outcome = comparison_truth(test->opcode, di);
        if (jumps)
            outcome = outcome == (jump->opcode == Op_jmp_true);
        if (outcome)
            plan |= 1L << (di + 1);
    }
    if (jumps) {
        plan |= plan_jumps;
        if (jump->source_line > 0)
            line = jump->source_line;
        test->operand2.di = first_effective(target_jmp(jump), nullptr);
        jump->operand2.di = first_effective(jump->next, nullptr);
    }
    plan |= line << plan_line_shift;
    test->operand1.ldl = plan;
    return plan;
}

// The end of a test that no conditional jump follows: its truth is pushed.
[[gnu::noinline]] INSTRUCTION *pushed_outcome(INSTRUCTION *test, bool truth)
{
    PUSH(boolean(truth));
    return test->next;
}

// The end of the comparison `test` in the plain loop, its operands' order
// being `di`: the truth is pushed and the instruction after the test is
// next, or the conditional jump after it is taken at once.
[[gnu::always_inline]] inline INSTRUCTION *planned_outcome(INSTRUCTION *test, int di)
{
    long plan = test->operand1.ldl;
    if (plan == 0) [[unlikely]]
        plan = make_test_plan(test);
    if (const long line = plan >> plan_line_shift; line != 0)
        sourceline = static_cast<int>(line);
    const bool outcome = ((plan >> (di + 1)) & 1) != 0;
    if ((plan & plan_jumps) != 0)
        return outcome ? test->operand2.di : test->next->operand2.di;
    return pushed_outcome(test, outcome);
}

// The instruction `second` and the comparison after it, run on the value
// `left`, which was never pushed, and on `right`, the value that `second`
// would push: returns the instruction to run next.
[[gnu::always_inline]] inline INSTRUCTION *compare_in_place(NODE *left, INSTRUCTION *second, NODE *right)
{
    INSTRUCTION *test = second->next;
    if (second->source_line > 0)
        sourceline = second->source_line;
    if (plain_number(left) && plain_number(right)) [[likely]]
        return planned_outcome(test, compare_numbers(left->numval, right->numval));
    if (test->source_line > 0)
        sourceline = test->source_line;
    return planned_outcome(test, order_sign(cmp_nodes(left, right)));
}

// Whether `push` pushes a constant for the comparison after it to take as
// its right operand.  A translatable text is translated when pushed, so it
// is never compared where it lies.
inline bool compares_with_constant(INSTRUCTION *push)
{
    return push->opcode == Op_push_i && is_comparison(push->next->opcode) && (memory(push)->flags & INTLSTR) == 0;
}

// The value that `second`, after the push of a variable, would push for the
// comparison after it to take as its right operand, when both can be
// compared where they lie: a constant, or a variable or local holding a
// value.  Null otherwise.  The caller has seen that lint is off, which has
// nothing to say then.
inline NODE *right_operand_in_place(INSTRUCTION *second)
{
    NODE *m = memory(second);
    switch (second->opcode) {
    case Op_push_i:
        return is_comparison(second->next->opcode) && (m->flags & INTLSTR) == 0 ? m : nullptr;
    case Op_push:
        if (!is_comparison(second->next->opcode))
            return nullptr;
        if (m->type == Node_param_list)
            m = frame_ptr->stack[m->param_index];
        return m->type == Node_var ? m->var_value : nullptr;
    default:
        return nullptr;
    }
}

// Op_field_spec followed by a constant and a comparison ($3 > 100,
// $1 == "x"): the field is compared where it lies, without the copy of its
// text that a push makes.  The comparison may give the field its number,
// as it would give it to the copy.
INSTRUCTION *compare_field(INSTRUCTION *pc)
{
    NODE *t = top_scalar();
    NODE **lhs = field_to_read(t);
    stack_ptr--;
    DEREF(t);
    return compare_in_place(*lhs, pc->next, memory(pc->next));
}

// The end of a match of a field against a regexp constant.
INSTRUCTION *match_result(INSTRUCTION *test, bool matched)
{
    if (test->opcode == Op_nomatch)
        matched = !matched;
    return test_result<false>(test, matched);
}

// Op_field_spec followed by a match against a regexp constant ($3 ~ /re/):
// the field is searched where it lies, without the copy a push makes.
// A value assigned to the field is its own cell, which a push would share
// anyway; a split field without a current text is pushed as a copy as usual.
INSTRUCTION *match_field(INSTRUCTION *pc)
{
    INSTRUCTION *test = pc->next;
    NODE *t = top_scalar();
    NODE **lhs = field_to_read(t);
    NODE *field = *lhs;
    stack_ptr--;
    DEREF(t);
    if ((field->flags & (MALLOC | STRCUR)) == 0) {
        PUSH(dupnode(field));
        return test;
    }
    if (test->source_line > 0)
        sourceline = test->source_line;
    return match_result(test, search(memory(test), force_string(field)) != -1);
}

// Whether the built-in only reads its string arguments while it runs and
// keeps none of them: its result and whatever it stores are copies.
bool reads_arguments_only(builtin_t fn)
{
    return fn == do_length || fn == do_tolower || fn == do_toupper || fn == do_index
        || fn == do_substr || fn == do_split;
}

// Whether the constant pushed by pc names a field from 1 on: reading it
// may split more of the record, which leaves the fields split before as
// they are.
bool names_later_field(INSTRUCTION *pc)
{
    const NODE *m = memory(pc);
    return (m->flags & (NUMCUR | INTLSTR)) == NUMCUR && m->numval >= 1;
}

// Whether the field pushed before pc goes straight to a built-in that only
// reads it (length($i), index($0, "x"), split($0, a, ",")) or to a print
// to standard output (print $1, $2): only constants, variables, arrays and
// fields named by constants from 1 on are pushed between, which cannot
// change the record.  A dynamic regexp keeps the value it pops, so it must
// pop one of those pushes, never the field.
bool feeds_reading_builtin(INSTRUCTION *pc)
{
    constexpr int most_between = 6;
    for (int between = 0; between <= most_between; between++, pc = pc->next) {
        switch (pc->opcode) {
        case Op_builtin:
            return reads_arguments_only(builtin_func(pc));
        case Op_K_print:
            return redir_type(pc) == 0;
        case Op_push_i:
            if (pc->next->opcode == Op_field_spec) {
                if (!names_later_field(pc))
                    return false;
                pc = pc->next;
            }
            break;
        case Op_push:
        case Op_push_array:
            break;
        case Op_push_re:
            if (between == 0 && memory(pc)->type == Node_dynregex)
                return false;
            break;
        default:
            return false;
        }
    }
    return false;
}

// feeds_reading_builtin for the instructions after an Op_field_spec, worked
// out on its first run and kept in its operand words, which that
// instruction has no other use for: the first holds the instruction that
// followed then, the second the answer.  The code after an instruction
// does not change while the plain loop runs; should the instruction after
// it change, the answer is worked out again.  (A constant that names a
// field may gain its number later, so a "no" found early only costs a
// copy.)
inline bool field_feeds_reading_builtin(INSTRUCTION *pc)
{
    if (pc->operand1.di != pc->next) [[unlikely]] {
        pc->operand2.ldl = feeds_reading_builtin(pc->next) ? 1 : 0;
        pc->operand1.di = pc->next;
    }
    return pc->operand2.ldl != 0;
}

// Op_field_spec before such a built-in: the field's own cell is pushed,
// counted once more, instead of a copy of its text.  The built-in releases
// it before anything can change the record.  A split field without a
// current text is copied as usual.
void push_field_shared()
{
    NODE *t = top_scalar();
    NODE *field = *field_to_read(t);
    DEREF(t);
    if ((field->flags & (MALLOC | STRCUR)) == STRCUR) {
        field->refcnt++;
        replace_top(field);
    } else {
        replace_top(dupnode(field));
    }
}

// The case change that is the whole subscript of an element slot
// (c[tolower($i)]++) is written to a scratch cell, which the lookup reads:
// no string is allocated when the element exists.  The cell lacks MALLOC,
// so a key or anything else kept from it is a copy; its count is one more
// than its one stack reference, so releasing that never frees it.
struct ScratchSubscript {
    NODE cell{};
    std::vector<char> text;
};

ScratchSubscript scratch_subscript;

bool is_case_change(builtin_t fn)
{
    return fn == do_tolower || fn == do_toupper;
}

// pc is an Op_builtin with its one argument on top.  False (the argument
// left in place) when the text must take the wide route.
bool case_change_to_scratch(INSTRUCTION *pc)
{
    NODE *t = force_string(top_scalar());
    std::vector<char> &text = scratch_subscript.text;
    if (text.size() < t->stlen + 1)
        text.resize(t->stlen + 1);
    if (!change_case_bytes(t, builtin_func(pc) == do_tolower, text.data()))
        return false;
    NODE *n = &scratch_subscript.cell;
    if ((n->flags & WSTRCUR) != 0)
        r_free_wstr(n);
    n->type = Node_val;
    n->numval = 0;
    n->flags = STRING | STRCUR;
    n->refcnt = 2;
    n->stfmt = -1;
    n->wstptr = nullptr;
    n->wstlen = 0;
    n->stptr = text.data();
    n->stlen = t->stlen;
    n->stptr[n->stlen] = '\0';
    replace_top(n);
    DEREF(t);
    return true;
}

// Whether pc (after an Op_field_spec) matches the field against a regexp
// constant.
bool matches_constant(const INSTRUCTION *pc)
{
    return (pc->opcode == Op_match || pc->opcode == Op_nomatch) && pc->operand1.dn->type == Node_regex
        && (do_flags & DO_DEBUG) == 0;
}

void match(INSTRUCTION *pc)
{
    NODE *m = memory(pc);
    NODE *text;
    if (pc->opcode == Op_match_rec) {
        text = force_string(*get_field(0, nullptr));
    } else {
        text = force_string(top_scalar());
        if (m->type == Node_dynregex) {
            // The pattern is on top, the text below it.
            unref(m->regex_exp);
            m->regex_exp = text;
            stack_ptr--;
            text = force_string(top_scalar());
        }
    }
    bool matched = search(m, text) != -1;
    if (pc->opcode == Op_nomatch)
        matched = !matched;
    if (pc->opcode != Op_match_rec) {
        stack_ptr--;
        DEREF(text);
    }
    PUSH(boolean(matched));
}

// ---------------------------------------------------------------------------
// Control flow.

// Op_cond_pair: the state machine of a range pattern.
INSTRUCTION *range_pair(INSTRUCTION *pc)
{
    INSTRUCTION *range = line_range(pc);
    const bool t = top_truth();
    if (triggered(range) == 0 && t) {
        // The start pattern matched: try the end pattern on the same record.
        stack_ptr--;
        triggered(range) = 1;
        return target_jmp(range);
    }
    const bool result = triggered(range) != 0 || t;
    triggered(range) ^= t ? 1 : 0;
    replace_top(boolean(result));
    return target_jmp(pc);
}

INSTRUCTION *switch_case(INSTRUCTION *pc)
{
    bool matched;
    if (match_exp(pc) != 0) {
        NODE *re = POP();
        matched = search(re, force_string(top_scalar())) >= 0;
    } else {
        NODE *value = pop_scalar();
        matched = cmp_nodes(top_scalar(), value) == 0;
        DEREF(value);
    }
    if (!matched)
        return pc->next;
    DEREF(pop_scalar());        // the switch value
    return target_jmp(pc);
}

const char *sort_order(LoopOnce &once)
{
    const char *order = "@unsorted";
    if (do_posix() || PROCINFO_node == nullptr)
        return order;
    if (once.sorted_in == nullptr)
        once.sorted_in = make_string("sorted_in", 9);
    NODE *how = in_array(PROCINFO_node, once.sorted_in);
    if (how == nullptr || how->type != Node_val)
        return order;
    how = force_string(how);
    return how->stlen > 0 ? how->stptr : order;
}

INSTRUCTION *arrayfor_init(INSTRUCTION *pc, LoopOnce &once)
{
    NODE *array = POP_ARRAY();
    const size_t num_elems = assoc_length(array);
    // The target is the loop's Op_arrayfor_final, which pops the iteration
    // record: with no record pushed, execution goes on after it.
    if (num_elems == 0)
        return target_jmp(pc)->next;

    NODE **list = assoc_list(array, sort_order(once), SORT_FOR_IN);
    NODE *r = getblock<NODE>(BLOCK_NODE);
    memset(r, 0, sizeof(NODE));
    r->type = Node_arrayfor;
    r->iter_list = list;
    r->iter_count = static_cast<long>(num_elems);
    r->iter_pos = -1;
    r->iter_array = array;
    PUSH(r);
    return pc->next;
}

INSTRUCTION *arrayfor_incr(INSTRUCTION *pc)
{
    NODE *r = TOP();
    if (++r->iter_pos == r->iter_count) {
        if (do_lint()) {
            const long now = static_cast<long>(assoc_length(r->iter_array));
            if (now != r->iter_count)
                lintfunc(_("for loop: array `%s' changed size from %ld to %ld during loop execution"),
                         array_vname(r->iter_array), r->iter_count, now);
        }
        return target_jmp(pc);
    }
    NODE **lhs = var_slot(array_var(pc), false);
    NODE *subscript = dupnode(r->iter_list[r->iter_pos]);
    unref(*lhs);
    *lhs = subscript;
    return pc->next;
}

INSTRUCTION *next_record(INSTRUCTION *pc)
{
    if (currule != RULE_MAIN)
        r_fatal(_("`next' cannot be called from a `%s' rule"), ruletab[currule]);
    (void) unwind_stack(0);
    return target_jmp(pc);
}

INSTRUCTION *exit_program(INSTRUCTION *pc)
{
    if (currule == 0)
        r_fatal(_("`exit' cannot be called in the current context"));
    exiting = true;
    NODE *status = pop_scalar();
    // A bare `exit` keeps the status an earlier `exit` set.
    if (exit_bare(pc) == 0)
        exit_val = static_cast<int>(double_to_int64(force_number(status)->numval));
    DEREF(status);
    if (currule == RULE_BEGINFILE || currule == RULE_ENDFILE)
        (void) pop_exec_state(&currule, &source, nullptr);
    (void) unwind_stack(0);
    return currule == RULE_END ? target_atexit(pc) : target_end(pc);
}

// ---------------------------------------------------------------------------
// The record loop.

INSTRUCTION *new_file(INSTRUCTION *pc)
{
    const int ret = nextfile(&curfile, false);
    if (ret < 0)
        return target_jmp(pc);
    if (ret == 0)
        return target_get_record(pc);
    (void) push_exec_state(pc, currule, source, stack_ptr);
    return curfile == nullptr ? target_endfile(pc) : pc->next;
}

INSTRUCTION *after_beginfile_code(INSTRUCTION *pc)
{
    after_beginfile(&curfile);
    INSTRUCTION *ni = pop_exec_state(&currule, &source, nullptr);
    if (ni == nullptr)
        internal_error(__LINE__);
    if (ni->opcode == Op_K_getline || curfile == nullptr)
        return ni;
    return pc->next;
}

// A record loop made of one rule whose pattern is a regexp constant alone
// (`/re/ { ... }` or `/re/`) or a field matched against one (`$3 ~ /re/`,
// the field a positive whole number).  Only such a loop may pass over the
// records its pattern cannot match without reading them one by one: no
// other rule could see them.  A record known to match goes straight to the
// action, with what the pattern's instructions would have left.
struct SoleRule {
    NODE *pattern = nullptr;    // none when the loop is not of that kind
    long field = 0;             // 0 for the record
    INSTRUCTION *rule = nullptr;
    INSTRUCTION *action = nullptr;
    int line = 0;               // the source line of the pattern's last instruction that has one
};

constexpr AWKNUM max_sole_field = 1 << 20;

[[gnu::noinline]] SoleRule sole_rule(INSTRUCTION *rec)
{
    SoleRule none;
    if ((do_flags & (DO_DEBUG | DO_PROFILE | DO_PRETTY_PRINT)) != 0)
        return none;
    INSTRUCTION *rule = rec->next;
    if (rule->opcode != Op_rule || in_rule(rule) != RULE_MAIN)
        return none;
    INSTRUCTION *test = rule->next;
    long field = 0;
    if (test->opcode == Op_push_i && test->next->opcode == Op_field_spec && test->next->next->opcode == Op_match) {
        // Without lint: a reference to a field warns about nothing then.
        const NODE *num = memory(test);
        if (do_lint() || (num->flags & NUMBER) == 0 || num->numval < 1 || num->numval > max_sole_field
            || num->numval != double_to_int(num->numval))
            return none;
        field = static_cast<long>(num->numval);
        test = test->next->next;
    } else if (test->opcode != Op_match_rec) {
        return none;
    }
    INSTRUCTION *jump = test->next;
    if (jump->opcode != Op_jmp_false)
        return none;
    INSTRUCTION *after = target_jmp(jump)->next;
    if (after == nullptr || after->opcode != Op_jmp || target_jmp(after) != rec)
        return none;
    NODE *re = memory(test);
    if (re->type != Node_regex || (re->regex_flags & REGEX_CONSTANT_FLAG) == 0)
        return none;
    SoleRule sole{ re, field, rule, jump->next, 0 };
    for (const INSTRUCTION *ip = rule; ip != jump->next; ip = ip->next)
        if (ip->source_line > 0)
            sole.line = ip->source_line;
    return sole;
}

// The record loop last entered, and its sole rule.
const INSTRUCTION *sole_rule_of = nullptr;
SoleRule sole;

INSTRUCTION *get_record(INSTRUCTION *pc)
{
    if (curfile == nullptr)
        return target_jmp(target_newfile(pc));
    if (sole_rule_of != pc) {
        sole_rule_of = pc;
        sole = sole_rule(pc);
    }
    char *record_end = nullptr;
    const bool matches = sole.pattern != nullptr && skip_unmatched_records(curfile, sole.pattern, sole.field, &record_end);
    int errcode = 0;
    if (inrec(curfile, &errcode, record_end) == 0) {
        if (!matches)
            return pc->next;
        enter_rule(sole.rule);
        if (sole.line > 0)
            sourceline = sole.line;
        return sole.action;
    }
    if (errcode > 0 && (has_endfile(pc) == 0 || do_traditional()))
        r_fatal(_("error reading input file `%s': %s"), curfile->name, strerror(errcode));
    return target_newfile(pc);
}

INSTRUCTION *after_endfile_code()
{
    INSTRUCTION *ni = pop_exec_state(&currule, &source, nullptr);
    if (ni == nullptr)
        internal_error(__LINE__);
    return ni;
}

INSTRUCTION *skip_file(INSTRUCTION *pc)
{
    if (currule != RULE_MAIN && currule != RULE_BEGINFILE)
        r_fatal(_("`nextfile' cannot be called from a `%s' rule"), ruletab[currule]);
    const int ret = nextfile(&curfile, true);
    if (currule == RULE_BEGINFILE) {
        long depth = 0;
        INSTRUCTION *ni = pop_exec_state(&currule, &source, &depth);
        if (ni == nullptr)
            internal_error(__LINE__);
        (void) unwind_stack(depth);
        if (ret == 0)
            return ni;      // no ENDFILE for a file that failed
        (void) push_exec_state(ni, currule, source, stack_ptr);
        return target_endfile(pc);
    }
    (void) unwind_stack(0);
    (void) push_exec_state(target_newfile(pc), currule, source, stack_ptr);
    return target_endfile(pc);
}

void at_exit()
{
    source = nullptr;
    sourceline = 0;
    (void) nextfile(&curfile, true);
    bool stdio_problem = false;
    (void) close_io(&stdio_problem);
    if (stdio_problem && !exiting && exit_val == 0)
        exit_val = 1;
    close_extensions();
}

INSTRUCTION *getline_main(INSTRUCTION *pc)
{
    if (currule == 0 || currule == RULE_BEGINFILE || currule == RULE_ENDFILE)
        r_fatal(_("non-redirected `getline' invalid inside `%s' rule"), ruletab[currule]);
    for (;;) {
        if (nextfile(&curfile, false) > 0) {
            // BEGINFILE or ENDFILE code runs first, then this again.
            (void) push_exec_state(pc, currule, source, stack_ptr);
            return curfile == nullptr ? target_endfile(pc) : target_beginfile(pc);
        }
        if (NODE *r = do_getline(static_cast<int>(into_var(pc)), curfile); r != nullptr) {
            PUSH(r);
            return pc->next;
        }
    }
}

void getline_redirected(INSTRUCTION *pc)
{
    if ((currule == RULE_BEGINFILE || currule == RULE_ENDFILE) && into_var(pc) == 0
        && redir_type(pc) == REDIR_INPUT)
        r_fatal(_("`getline' invalid inside `%s' rule"), ruletab[currule]);
    PUSH(do_getline_redir(static_cast<int>(into_var(pc)), static_cast<REDIR_KIND>(redir_type(pc))));
}

// ---------------------------------------------------------------------------
// Calls.

bool is_function(const NODE *f)
{
    return f->type == Node_func || f->type == Node_ext_func || f->type == Node_old_ext_func;
}

// The first call of an extension function rewrites the call in place into
// a direct extension call.
void make_extension_call(INSTRUCTION *pc, NODE *f)
{
    INSTRUCTION *symbol = f->code_ptr;
    const long nargs = arg_count(pc);
    char *name = func_name(pc);
    pc->opcode = f->type == Node_ext_func ? Op_ext_builtin : Op_old_ext_builtin;
    builtin_func(pc) = builtin_func(symbol);
    arg_count(pc) = nargs;
    func_name(pc) = name;
    arg_limit(pc) = arg_limit(symbol);
}

INSTRUCTION *call_function(INSTRUCTION *pc)
{
    NODE *f = func_node(pc);
    if (f == nullptr) {
        f = lookup(func_name(pc));
        if (f == nullptr || !is_function(f))
            r_fatal(_("function `%s' not defined"), func_name(pc));
        func_node(pc) = f;
    }
    if (f->type != Node_func) {
        make_extension_call(pc, f);
        return pc;          // executed again as the extension call
    }
    return setup_frame(pc);
}

INSTRUCTION *call_indirect(INSTRUCTION *pc)
{
    NODE *v = stack_ptr[-arg_count(pc)];
    if (is_slot_entry(v) || v->type != Node_val)
        r_fatal(_("indirect function call requires a simple scalar value"));
    v = force_string(v);

    // A name with a NUL byte in it is no function's name.
    NODE *f = nullptr;
    if (v->stlen > 0 && memchr(v->stptr, '\0', v->stlen) == nullptr) {
        NODE *cached = func_node(pc);
        if (cached != nullptr && strlen(cached->vname) == v->stlen
            && memcmp(cached->vname, v->stptr, v->stlen) == 0)
            f = cached;
        else
            f = lookup(v->stptr);
    }
    if (f == nullptr || f->type != Node_func) {
        if (f != nullptr && (f->type == Node_ext_func || f->type == Node_old_ext_func))
            r_fatal(_("cannot (yet) call extension functions indirectly"));
        r_fatal(_("function called indirectly through `%s' does not exist"), func_name(pc));
    }
    func_node(pc) = f;
    return setup_frame(pc);
}

void call_extension(INSTRUCTION *pc)
{
    const long nargs = arg_count(pc);
    PUSH_CODE(pc);
    NODE *r;
    if (pc->opcode == Op_ext_builtin) {
        api_value result{};
        // The operand word holds every native function under one type; the
        // detour through the generic function type keeps the cast checked.
        auto fn = reinterpret_cast<ext_func_t>(reinterpret_cast<Func_ptr>(builtin_func(pc)));
        r = awk_value_to_node(fn(static_cast<int>(nargs), &result));
    } else {
        r = builtin_func(pc)(static_cast<int>(nargs));
    }
    r = extension_result(r, func_name(pc));
    (void) POP_CODE();
    // Arrays passed to the extension stay the caller's.
    for (long i = 0; i < nargs; i++) {
        NODE *t = POP();
        if (!is_slot_entry(t) && t->type == Node_val)
            DEREF(t);
    }
    PUSH(r);
}

INSTRUCTION *return_from_function()
{
    NODE *value = pop_scalar();
    INSTRUCTION *ni;
    if (stack_ptr - stack_bottom == frame_ptr->stack_depth) {
        // Nothing above the caller's frame: leave the function at once.
        ni = restore_frame(POP());
        PUSH(value);
        return ni;
    }
    ni = unwind_stack(frame_ptr->stack_depth);
    if (ni == nullptr)
        internal_error(__LINE__);
    PUSH(value);
    return ni;
}

void run_lint(INSTRUCTION *pc)
{
    if (!do_lint())
        return;
    switch (lint_type(pc)) {
    case LINT_assign_in_cond:
        lintfunc(_("assignment used in conditional context"));
        break;
    case LINT_no_effect:
        lintfunc(_("statement has no effect"));
        break;
    default:
        internal_error(__LINE__);
    }
}

void run_assign_hook(INSTRUCTION *pc)
{
    if (!assignment_skipped(assign_ctxt(pc)))
        assign_func(pc)();
}

[[noreturn]] void cannot_interpret(INSTRUCTION *pc)
{
    r_fatal(_("Sorry, don't know how to interpret `%s'"), opcode2str(pc->opcode));
}

// ---------------------------------------------------------------------------
// The loop.  Every instruction has a handler, a label in `run_loop`; each
// handler ends by jumping straight to the handler of the instruction to run
// next, so that each has its own indirect jump (which the processor predicts
// per handler) and no round of a shared loop is run between instructions.

// Each copy's handler addresses, indexed by the low byte of the opcode, so
// that a handler's jump to the next is a load and a jump that the compiler
// repeats at the end of every handler; the entries past the enumeration lead
// to the diagnostic of an unknown instruction.
constexpr std::size_t handler_count = 256;
static_assert(Op_final < handler_count);

template <bool Hooked>
struct Handlers {
    static inline void *at[handler_count];
};

// Makes `pc` current: notes its line and returns its handler.  In the
// hooked copy the execution hooks see `pc` first; a hook that declines to go
// on may have moved it, and the new one is made current in its turn.
template <bool Hooked>
[[gnu::always_inline]] inline void *handler_of(INSTRUCTION *&pc)
{
    for (;;) {
        if (pc->source_line > 0)
            sourceline = pc->source_line;
        if constexpr (Hooked) {
            bool proceed = true;
            for (int i = 0; i < num_exec_hook && proceed; i++)
                proceed = pre_execute[i](&pc) != 0;
            if (!proceed)
                continue;
        }
        return Handlers<Hooked>::at[static_cast<unsigned char>(pc->opcode)];
    }
}

// The end of the instruction `pc`: `next` becomes current.
template <bool Hooked>
[[gnu::always_inline]] inline void *dispatch(INSTRUCTION *&pc, INSTRUCTION *next)
{
    if constexpr (Hooked) {
        if (post_execute != nullptr)
            post_execute(pc);
    }
    pc = next;
    return handler_of<Hooked>(pc);
}

// Each instantiation is one copy with its own once-per-run state.  Returns
// after Op_stop.
template <bool Hooked>
int run_loop(INSTRUCTION *code)
{
    static LoopOnce once;
    const NestedRun nesting;
    RunState run;
    auto &at = Handlers<Hooked>::at;
    if (at[Op_illegal] == nullptr) {        // filled on the first run
        std::fill(std::begin(at), std::end(at), &&on_unknown);
        const auto set = [&at](std::initializer_list<OPCODE> ops, void *handler) {
            for (const OPCODE op : ops)
                at[op] = handler;
        };
        set({Op_rule}, &&on_rule);
        set({Op_func}, &&on_func);
        set({Op_no_op, Op_K_default, Op_K_do, Op_K_for, Op_K_arrayfor, Op_K_while, Op_K_switch, Op_K_if, Op_K_else,
             Op_cond_exp},
            &&on_marker);
        set({Op_exec_count}, &&on_exec_count);
        set({Op_stop}, &&on_stop);
        set({Op_push_i}, &&on_push_i);
        set({Op_push, Op_push_arg}, &&on_push_variable);
        set({Op_push_param}, &&on_push_param);
        set({Op_push_array}, &&on_push_array);
        set({Op_push_lhs}, &&on_push_lhs);
        set({Op_push_re}, &&on_push_re);
        set({Op_pop}, &&on_pop);
        set({Op_field_spec}, &&on_field_spec);
        set({Op_field_spec_lhs}, &&on_field_spec_lhs);
        set({Op_store_field}, &&on_store_field);
        set({Op_subscript}, &&on_subscript);
        set({Op_sub_array}, &&on_sub_array);
        set({Op_subscript_lhs}, &&on_subscript_lhs);
        set({Op_store_sub}, &&on_store_sub);
        set({Op_subscript_assign}, &&on_subscript_assign);
        set({Op_in_array}, &&on_in_array);
        set({Op_K_delete}, &&on_k_delete);
        set({Op_K_delete_loop}, &&on_k_delete_loop);
        set({Op_assign}, &&on_assign);
        set({Op_store_var}, &&on_store_var);
        set({Op_assign_times, Op_assign_quotient, Op_assign_mod, Op_assign_plus, Op_assign_minus, Op_assign_exp},
            &&on_compound_assign);
        set({Op_assign_concat}, &&on_assign_concat);
        set({Op_preincrement, Op_predecrement, Op_postincrement, Op_postdecrement}, &&on_increment);
        set({Op_var_update}, &&on_var_update);
        set({Op_var_assign, Op_field_assign}, &&on_assign_hook);
        set({Op_lint}, &&on_lint);
        set({Op_times, Op_quotient, Op_mod, Op_plus, Op_minus, Op_exp}, &&on_arithmetic);
        set({Op_times_i, Op_quotient_i, Op_mod_i, Op_plus_i, Op_minus_i, Op_exp_i}, &&on_arithmetic_constant);
        set({Op_unary_minus}, &&on_unary_minus);
        set({Op_concat}, &&on_concat);
        set({Op_and, Op_or}, &&on_and_or);
        set({Op_and_final, Op_or_final}, &&on_truth_value);
        set({Op_not}, &&on_not);
        set({Op_equal, Op_notequal, Op_less, Op_greater, Op_leq, Op_geq}, &&on_comparison);
        set({Op_match, Op_nomatch, Op_match_rec}, &&on_match);
        set({Op_jmp, Op_K_break, Op_K_continue}, &&on_jmp);
        set({Op_jmp_true}, &&on_jmp_true);
        set({Op_jmp_false}, &&on_jmp_false);
        set({Op_line_range}, &&on_line_range);
        set({Op_cond_pair}, &&on_cond_pair);
        set({Op_K_case}, &&on_k_case);
        set({Op_arrayfor_init}, &&on_arrayfor_init);
        set({Op_arrayfor_incr}, &&on_arrayfor_incr);
        set({Op_arrayfor_final}, &&on_arrayfor_final);
        set({Op_K_next}, &&on_k_next);
        set({Op_K_exit}, &&on_k_exit);
        set({Op_newfile}, &&on_newfile);
        set({Op_after_beginfile}, &&on_after_beginfile);
        set({Op_get_record}, &&on_get_record);
        set({Op_after_endfile}, &&on_after_endfile);
        set({Op_K_nextfile}, &&on_k_nextfile);
        set({Op_atexit}, &&on_atexit);
        set({Op_K_getline}, &&on_k_getline);
        set({Op_K_getline_redir}, &&on_k_getline_redir);
        set({Op_builtin}, &&on_builtin);
        set({Op_sub_builtin}, &&on_sub_builtin);
        set({Op_ext_builtin, Op_old_ext_builtin}, &&on_extension);
        set({Op_func_call}, &&on_func_call);
        set({Op_indirect_func_call}, &&on_indirect_func_call);
        set({Op_K_return}, &&on_k_return);
        set({Op_K_print}, &&on_k_print);
        set({Op_K_printf}, &&on_k_printf);
        set({Op_K_print_rec}, &&on_k_print_rec);
    }
    INSTRUCTION *pc = code;
    goto *handler_of<Hooked>(pc);

    // Rules, functions and markers.
on_rule:
    enter_rule(pc);
    goto *dispatch<Hooked>(pc, pc->next);
on_func:
    source = source_file(pc);
    goto *dispatch<Hooked>(pc, pc->next);
on_marker:
    goto *dispatch<Hooked>(pc, pc->next);
on_exec_count:
    if ((do_flags & DO_PROFILE) != 0) {
        // A profile asked for by a signal is written here, before the
        // statement counts, so that it shows what has run so far.
        if (profile_signal_pending != 0)
            dump_on_signal();
        exec_count(pc)++;
    }
    goto *dispatch<Hooked>(pc, pc->next);
on_stop:
    return 0;

    // Pushes.
on_push_i:
    if constexpr (!Hooked) {
        // A constant right operand of a comparison is compared where it
        // is; a translatable text must be translated first.
        if (const long plan = push_plan(pc); (plan & push_compared) != 0) {
            INSTRUCTION *test = pc->next;
            if (test->source_line > 0)
                sourceline = test->source_line;
            goto *dispatch<Hooked>(pc, planned_outcome(test, order_with_constant(memory(pc))));
        } else if ((plan & push_joins) != 0) {
            if (INSTRUCTION *after = word_joined_with_number(pc, plan))
                goto *dispatch<Hooked>(pc, after);
        }
    }
    push_constant(pc);
    goto *dispatch<Hooked>(pc, pc->next);
on_push_variable: {
    // A variable or a local holding a value, pushed at once unless
    // lint may have something to say.
    NODE *m = memory(pc);
    if (m->type == Node_param_list)
        m = frame_ptr->stack[m->param_index];
    if (m->type == Node_var && !do_lint()) {
        if constexpr (!Hooked) {
            // Compared with a constant or another variable at once: neither
            // is pushed.
            if (NODE *right = right_operand_in_place(pc->next); right != nullptr)
                goto *dispatch<Hooked>(pc, compare_in_place(m->var_value, pc->next, right));
        }
        PUSH(dupnode(m->var_value));
        goto *dispatch<Hooked>(pc, pc->next);
    }
    push_variable(pc);
    goto *dispatch<Hooked>(pc, pc->next);
    }
on_push_param:
    push_param(pc);
    goto *dispatch<Hooked>(pc, pc->next);
on_push_array:
    PUSH(memory(pc));
    goto *dispatch<Hooked>(pc, pc->next);
on_push_lhs:
    if constexpr (!Hooked) {
        INSTRUCTION *ip = pc->next;
        if (is_increment(ip->opcode)) {
            if (const long plan = statement_plan(ip); (plan & step_alone) != 0)
                goto *dispatch<Hooked>(pc, planned_step(ip, plan, var_slot(memory(pc), do_reference(pc) != 0)));
        } else if (is_compound_assignment(ip->opcode)) {
            goto *dispatch<Hooked>(pc, planned_compound(ip, var_slot(memory(pc), do_reference(pc) != 0)));
        }
    } else if (is_step_statement(pc->next)) {
        goto *dispatch<Hooked>(pc, step_statement_then<Hooked>(pc->next, var_slot(memory(pc), do_reference(pc) != 0)));
    }
    PUSH_ADDRESS(var_slot(memory(pc), do_reference(pc) != 0));
    goto *dispatch<Hooked>(pc, pc->next);
on_push_re:
    push_regexp(pc);
    goto *dispatch<Hooked>(pc, pc->next);
on_pop:
    DEREF(pop_scalar());
    if constexpr (!Hooked)
        goto *dispatch<Hooked>(pc, planned_statement_end(pc, statement_plan(pc)));
    goto *dispatch<Hooked>(pc, after_statement<Hooked>(pc->next));

    // Fields.
on_field_spec:
    // A field that the next instructions only read is read where it
    // lies.
    switch (pc->next->opcode) {
    case Op_match:
    case Op_nomatch:
        if (matches_constant(pc->next))
            goto *dispatch<Hooked>(pc, match_field(pc));
        break;
    case Op_push_i:
        if (!Hooked && compares_with_constant(pc->next))
            goto *dispatch<Hooked>(pc, compare_field(pc));
        break;
    case Op_push_lhs:
        if (!Hooked && is_compound_assignment(pc->next->next->opcode))
            goto *dispatch<Hooked>(pc, assign_from_field(pc));
        break;
    default:
        break;
    }
    if (!Hooked && field_feeds_reading_builtin(pc)) {
        push_field_shared();
        goto *dispatch<Hooked>(pc, pc->next);
    }
    push_field(pc);
    goto *dispatch<Hooked>(pc, pc->next);
on_field_spec_lhs:
    push_field_slot(pc);
    goto *dispatch<Hooked>(pc, pc->next);
on_store_field:
    store_field();
    goto *dispatch<Hooked>(pc, pc->next);

    // Array elements.
on_subscript:
    push_subscript(pc, once);
    goto *dispatch<Hooked>(pc, pc->next);
on_sub_array:
    push_sub_array(pc);
    goto *dispatch<Hooked>(pc, pc->next);
on_subscript_lhs:
    push_subscript_slot(pc, once, run);
    goto *dispatch<Hooked>(pc, pc->next);
on_store_sub:
    store_subscript(pc);
    goto *dispatch<Hooked>(pc, after_statement<Hooked>(pc->next));
on_subscript_assign:
    finish_element_assignment(pc, run);
    goto *dispatch<Hooked>(pc, pc->next);
on_in_array:
    test_membership(pc);
    goto *dispatch<Hooked>(pc, pc->next);
on_k_delete:
    delete_elements(pc);
    goto *dispatch<Hooked>(pc, pc->next);
on_k_delete_loop:
    delete_loop();
    goto *dispatch<Hooked>(pc, pc->next);

    // Assignment and its hooks.
on_assign:
    assign();
    goto *dispatch<Hooked>(pc, pc->next);
on_store_var:
    store_variable(pc);
    goto *dispatch<Hooked>(pc, after_statement<Hooked>(pc->next));
on_compound_assign:
    if constexpr (!Hooked)
        goto *dispatch<Hooked>(pc, planned_compound(pc, POP_ADDRESS()));
    op_assign(pc->opcode);
    goto *dispatch<Hooked>(pc, pc->next);
on_assign_concat:
    assign_concat(pc);
    goto *dispatch<Hooked>(pc, after_statement<Hooked>(pc->next));
on_increment:
    if constexpr (!Hooked) {
        if (const long plan = statement_plan(pc); (plan & step_alone) != 0)
            goto *dispatch<Hooked>(pc, planned_step(pc, plan, POP_ADDRESS()));
    } else if (is_step_statement(pc)) {
        goto *dispatch<Hooked>(pc, step_statement_then<Hooked>(pc, POP_ADDRESS()));
    }
    increment(pc->opcode);
    goto *dispatch<Hooked>(pc, pc->next);
on_var_update:
    // The record counters are refreshed here, mostly in place; NF read
    // again and again (i <= NF) while the record stays split and its cell
    // holds the count needs nothing.
    if (update_func(pc) == update_NR) {
        update_NR();
        goto *dispatch<Hooked>(pc, pc->next);
    }
    if (update_func(pc) == update_NF && NF >= 0 && (NF_node->var_value->flags & NUMCUR) != 0
        && NF_node->var_value->numval == static_cast<AWKNUM>(NF))
        goto *dispatch<Hooked>(pc, pc->next);
    update_func(pc)();
    goto *dispatch<Hooked>(pc, pc->next);
on_assign_hook:
    run_assign_hook(pc);
    goto *dispatch<Hooked>(pc, pc->next);
on_lint:
    run_lint(pc);
    goto *dispatch<Hooked>(pc, pc->next);

    // Expressions.
on_arithmetic:
    if constexpr (!Hooked) {
        if (INSTRUCTION *after = arithmetic_into_store(pc, false))
            goto *dispatch<Hooked>(pc, after);
    }
    binary_arithmetic(pc, false);
    goto *dispatch<Hooked>(pc, pc->next);
on_arithmetic_constant:
    if constexpr (!Hooked) {
        if (pc->next->opcode == Op_concat)
            goto *dispatch<Hooked>(pc, arithmetic_then_concat(pc));
        if (INSTRUCTION *after = arithmetic_into_store(pc, true))
            goto *dispatch<Hooked>(pc, after);
    }
    constant_arithmetic(pc);
    goto *dispatch<Hooked>(pc, pc->next);
on_unary_minus:
    unary_minus();
    goto *dispatch<Hooked>(pc, pc->next);
on_concat: {
    // The values it pops leave room for the result.
    NODE *joined = concat_exp(static_cast<int>(expr_count(pc)), (concat_flag(pc) & CSUBSEP) != 0);
    *++stack_ptr = joined;
    }
    goto *dispatch<Hooked>(pc, pc->next);
on_and_or: {
    const bool truth = pop_truth();
    if (truth == (pc->opcode == Op_and))
        goto *dispatch<Hooked>(pc, pc->next);          // the right operand decides
    PUSH(boolean(truth));
    goto *dispatch<Hooked>(pc, target_jmp(pc)->next);
    }
on_truth_value:
    replace_top(boolean(top_truth()));
    goto *dispatch<Hooked>(pc, pc->next);
on_not:
    replace_top(boolean(!top_truth()));
    goto *dispatch<Hooked>(pc, pc->next);
on_comparison:
    if constexpr (!Hooked)
        goto *dispatch<Hooked>(pc, planned_outcome(pc, compare_order()));
    goto *dispatch<Hooked>(pc, test_result<Hooked>(pc, comparison_truth(pc->opcode, compare_order())));
on_match:
    match(pc);
    goto *dispatch<Hooked>(pc, pc->next);

    // Jumps.
on_jmp:
    goto *dispatch<Hooked>(pc, target_jmp(pc));
on_jmp_true:
    goto *dispatch<Hooked>(pc, pop_truth() ? target_jmp(pc) : pc->next);
on_jmp_false:
    goto *dispatch<Hooked>(pc, pop_truth() ? pc->next : target_jmp(pc));
on_line_range:
    goto *dispatch<Hooked>(pc, triggered(pc) != 0 ? target_jmp(pc) : pc->next);
on_cond_pair:
    goto *dispatch<Hooked>(pc, range_pair(pc));
on_k_case:
    goto *dispatch<Hooked>(pc, switch_case(pc));
on_arrayfor_init:
    goto *dispatch<Hooked>(pc, arrayfor_init(pc, once));
on_arrayfor_incr:
    goto *dispatch<Hooked>(pc, arrayfor_incr(pc));
on_arrayfor_final:
    free_arrayfor(POP());
    goto *dispatch<Hooked>(pc, pc->next);
on_k_next:
    goto *dispatch<Hooked>(pc, next_record(pc));
on_k_exit:
    goto *dispatch<Hooked>(pc, exit_program(pc));

    // The record loop and getline.
on_newfile:
    goto *dispatch<Hooked>(pc, new_file(pc));
on_after_beginfile:
    goto *dispatch<Hooked>(pc, after_beginfile_code(pc));
on_get_record:
    // Also between records, for a loop that runs no statement.
    if (profile_signal_pending != 0)
        dump_on_signal();
    goto *dispatch<Hooked>(pc, get_record(pc));
on_after_endfile:
    goto *dispatch<Hooked>(pc, after_endfile_code());
on_k_nextfile:
    goto *dispatch<Hooked>(pc, skip_file(pc));
on_atexit:
    at_exit();
    goto *dispatch<Hooked>(pc, pc->next);
on_k_getline:
    goto *dispatch<Hooked>(pc, getline_main(pc));
on_k_getline_redir:
    getline_redirected(pc);
    goto *dispatch<Hooked>(pc, pc->next);

    // Calls.
on_builtin:
    if constexpr (!Hooked) {
        INSTRUCTION *next = pc->next;
        if (next->opcode == Op_subscript_lhs && sub_count(next) == 1 && is_case_change(builtin_func(pc))
            && !do_lint() && case_change_to_scratch(pc))
            goto *dispatch<Hooked>(pc, pc->next);
    }
    PUSH(builtin_func(pc)(static_cast<int>(arg_count(pc))));
    goto *dispatch<Hooked>(pc, pc->next);
on_sub_builtin:
    PUSH(do_sub(static_cast<int>(arg_count(pc)), static_cast<unsigned int>(sub_flags(pc))));
    goto *dispatch<Hooked>(pc, pc->next);
on_extension:
    call_extension(pc);
    goto *dispatch<Hooked>(pc, pc->next);
on_func_call:
    goto *dispatch<Hooked>(pc, call_function(pc));
on_indirect_func_call:
    goto *dispatch<Hooked>(pc, call_indirect(pc));
on_k_return:
    goto *dispatch<Hooked>(pc, return_from_function());

    // Output.
on_k_print:
    do_print(static_cast<int>(expr_count(pc)), static_cast<int>(redir_type(pc)));
    goto *dispatch<Hooked>(pc, pc->next);
on_k_printf:
    do_printf(static_cast<int>(expr_count(pc)), static_cast<int>(redir_type(pc)));
    goto *dispatch<Hooked>(pc, pc->next);
on_k_print_rec:
    do_print_rec(static_cast<int>(expr_count(pc)), static_cast<int>(redir_type(pc)));
    goto *dispatch<Hooked>(pc, pc->next);

on_unknown:
    cannot_interpret(pc);
}

} // namespace

// ---------------------------------------------------------------------------
// Interfaces.

int r_interpret(INSTRUCTION *code)
{
    return run_loop<false>(code);
}

int h_interpret(INSTRUCTION *code)
{
    return run_loop<true>(code);
}

NODE **r_get_lhs(NODE *n, bool reference)
{
    const bool isparam = n->type == Node_param_list;
    if (isparam)
        n = frame_ptr->stack[n->param_index];

    switch (n->type) {
    case Node_var:
        break;
    case Node_var_array:
        array_in_scalar_context(n);
    case Node_array_ref:
        if (n->ref_target->type == Node_var_array)
            array_in_scalar_context(n);
        if (n->ref_target->type != Node_var) {
            n->ref_target->type = Node_var;
            n->ref_target->var_value = dupnode(Nnull_string);
        }
        // The local itself is then treated as untyped.
        n->type = Node_var;
        n->ref_prev = nullptr;
        n->var_value = dupnode(Nnull_string);
        break;
    case Node_var_new:
        n->type = Node_var;
        n->var_value = dupnode(Nnull_string);
        break;
    default:
        internal_error(__LINE__);
    }
    if (do_lint() && reference && n->var_value == Nnull_string)
        lint_uninitialized(n, isparam);
    return &n->var_value;
}

NODE **r_get_field(NODE *n, Func_ptr *assign, bool reference)
{
    // The common read, lint off, of a field number that a cast truncates
    // as the general conversion does: a field already split or assigned
    // and a current $0 are at hand, the rest is get_field's.
    if (assign == nullptr && !do_lint() && (n->flags & NUMCUR) != 0 && n->numval >= 0
        && n->numval < 2147483648.0) {
        const auto field_num = static_cast<long>(n->numval);
        if (field_num >= 1 && field_num <= parse_high_water)
            return &fields_arr[field_num];
        if (field_num == 0 && field0_valid)
            return &fields_arr[0];
        return get_field(field_num, nullptr);
    }

    if (assign != nullptr)
        *assign = nullptr;
    if (do_lint() && (n->flags & NUMBER) == 0) {
        lintfunc(_("attempt to field reference from non-numeric value"));
        if (force_string(n)->stlen == 0)
            lintfunc(_("attempt to field reference from null string"));
    }

    // Field numbers are nearly always small whole numbers, which a cast
    // truncates as the general conversion does.
    const AWKNUM value = force_number(n)->numval;
    const long field_num = value >= 0 && value < 2147483648.0 ? static_cast<long>(value)
                                                               : static_cast<long>(double_to_int64(value));
    if (field_num < 0)
        r_fatal(_("attempt to access field %ld"), field_num);

    NODE **lhs;
    if (field_num == 0 && field0_valid) {
        lhs = &fields_arr[0];
        if (assign != nullptr)
            *assign = reset_record;
    } else {
        lhs = get_field(field_num, assign);
    }
    if (do_lint() && reference && (*lhs == Null_field || *lhs == Nnull_string))
        lintfunc(_("reference to uninitialized field `$%ld'"), field_num);
    return lhs;
}

AWKNUM calc_exp(AWKNUM x1, AWKNUM x2)
{
    // An exponent outside the range of a 64-bit integer (NaN and the
    // infinities included) is never converted to one.
    constexpr AWKNUM two63 = 9223372036854775808.0;
    if (!(x2 > -two63 && x2 < two63))
        return std::pow(x1, x2);
    const long n = static_cast<long>(x2);
    if (static_cast<AWKNUM>(n) != x2)
        return std::pow(x1, x2);
    if (n == 0)
        return 1;
    if (n > 0)
        return power_by_squaring(x1, n);
    return 1 / power_by_squaring(x1, -n);
}
