// awkgram_code.cpp: the code generator.
//
// The grammar's reduction actions call the builders here to turn program
// text into instruction lists: expressions in evaluation order (operands
// first, the operator last, each instruction leaving its result on the
// evaluation stack), statements with their jumps resolved, rules collected
// by kind, and the whole program joined with its record loop.  Built-in
// calls are checked and rewritten by `snode`; user-defined functions are
// installed and finished here, and their uses counted for the lint checks.
//
// Builders consume what they are given: merged list headers and replaced
// tokens go back to the pool at once.  Tokens of two or three cells (loop
// keywords while pretty-printing, the record-loop's Op_newfile) are never
// returned one by one; they stay in the pool until the context is freed.
#include "awkgram.h"

#include <string>
#include <unordered_map>

// High-water mark of the operand counts given to instructions. count_expressions, mk_concat and
// in_array_code only raise it, and parse_program sizes args_array from it after the parse, so a
// new builder that emits an instruction with its own operand count has to raise it as well.
int max_args = 0;

// The fixed landing points of the record loop. parse_program allocates them before yyparse so that
// next, nextfile, exit and plain getline can be aimed at them long before mk_program puts them in
// place. Outside the main context only ip_end exists and the others are NULL.
INSTRUCTION *ip_newfile;
INSTRUCTION *ip_beginfile;
INSTRUCTION *ip_rec;
INSTRUCTION *ip_endfile;
INSTRUCTION *ip_atexit;
INSTRUCTION *ip_end;

namespace {

// The code of all rules of each kind, in source order; only the kinds
// RULE_BEGIN to RULE_ENDFILE are used.
constexpr int RULE_BLOCKS = 48;
// Filled by append_rule, consumed by mk_program, which sets the slots back to NULL so that no slot
// keeps a header that a merge has freed.
INSTRUCTION *rule_block[RULE_BLOCKS];

bool pretty_printing() { return (do_flags & DO_PRETTY_PRINT) != 0; }

// A fresh single instruction made by the code generator itself.  It has no
// line of its own: the lexer's line has often moved past the construct (to
// the look-ahead token), and a line of 0 neither moves the run-time position
// nor widens the line span of a rule.
INSTRUCTION *instruction(OPCODE op) { return bcalloc(op, 1, 0); }

// Stands in for a value the program left out, such as an empty subscript, a bare exit or return,
// or the end of a function body, so that the following instruction still finds its operand on the
// stack.
INSTRUCTION *null_string_push(int line)
{
    INSTRUCTION *ip = bcalloc(Op_push_i, 1, line);
    // Takes another reference to the shared null string, so the instruction can give up its
    // operand like one that owns a constant.
    memory(ip) = dupnode(Nnull_string);
    return ip;
}

// `$0` as an argument: the constant 0 and the field reference.
INSTRUCTION *field0_list()
{
    INSTRUCTION *zero = instruction(Op_push_i);
    memory(zero) = make_number(0.0);
    // The header made here can serve as one expression of an EXPRESSION_LIST, which is how
    // substitution_call uses it, or as a complete argument list, as snode does for a bare length.
    INSTRUCTION *list = list_create(zero);
    return list_append(list, instruction(Op_field_spec));
}

// Lists hold at least one instruction, so a first instruction that is also the last one means
// exactly one. `list` must not be NULL.
bool is_single(INSTRUCTION *list) { return list->next == last(list); }

// The instruction before `ip` in `list` (ip is not the first).
INSTRUCTION *predecessor(INSTRUCTION *list, INSTRUCTION *ip)
{
    // Instructions are linked forwards only, so this costs a walk over the list; `ip` has to be in
    // it, because the loop has no other stop.
    INSTRUCTION *p = list->next;
    while (p->next != ip)
        p = p->next;
    return p;
}

// A variable named by a TK_NAME / TK_FUNC_CALL token; the token's text goes
// to the symbol table (or is freed).
NODE *token_variable(INSTRUCTION *tok, NODETYPE type)
{
    // The name is taken out and the token's pointer cleared first, because callers reuse the token
    // at once and write a new operand into it; the text then has one owner.
    char *name = token_text(tok);
    token_text(tok) = nullptr;
    return variable(tok->source_line, name, type);
}

// The special-variable hook that must run after assigning the lvalue whose
// assignable instruction is `tp`: Op_var_assign, Op_field_assign or
// Op_subscript_assign, or NULL for a plain variable.
INSTRUCTION *assignment_hook(INSTRUCTION *tp, OPCODE ctxt)
{
    INSTRUCTION *hook = nullptr;
    switch (tp->opcode) {
    case Op_push_lhs:
        if (memory(tp)->type == Node_var && memory(tp)->var_assign != nullptr) {
            hook = instruction(Op_var_assign);
            assign_func(hook) = memory(tp)->var_assign;
        }
        break;
    case Op_field_spec_lhs:
        hook = instruction(Op_field_assign);
        assign_func(hook) = nullptr;     // stored by the field code when run
        // The field instruction holds a plain pointer to its hook. Code that frees the hook must
        // clear this operand too, as optimize_assignment does when it builds Op_store_field.
        target_assign(tp) = hook;
        break;
    case Op_subscript_lhs:
        hook = instruction(Op_subscript_assign);
        break;
    default:
        break;
    }
    // The context records which instruction the hook follows: the getline opcode, Op_sub_builtin,
    // or Op_illegal for an ordinary assignment.
    if (hook != nullptr)
        assign_ctxt(hook) = ctxt;
    return hook;
}

// The n-th (from 1) expression header of an EXPRESSION_LIST, or NULL.
INSTRUCTION *nth_expression(INSTRUCTION *exprs, int n)
{
    // Expression headers are chained through the code itself: the last instruction of one
    // expression points to the header of the next. With two arguments and n = 2, e starts at the
    // first header, whose last instruction is not the list's last, and moves to the second. With n
    // = 3 the second ends where the list ends, so the result is NULL.
    if (exprs == nullptr)
        return nullptr;
    INSTRUCTION *e = exprs->next;
    for (int i = 1; i < n; i++) {
        if (last(e) == last(exprs))
            return nullptr;
        e = last(e)->next;
    }
    return e;
}

// Counts by walking the headers and changes nothing, so it can be used while the arguments still
// have to be picked out one by one. count_expressions also counts, but it dissolves the headers.
int expression_count(INSTRUCTION *exprs)
{
    if (exprs == nullptr)
        return 0;
    int n = 1;
    for (INSTRUCTION *e = exprs->next; last(e) != last(exprs); e = last(e)->next)
        n++;
    return n;
}

} // namespace

// ---------------------------------------------------------------------------
// Lists

INSTRUCTION *list_create(INSTRUCTION *x)
{
    // The header's next is the first instruction and last() the final one. The link of `x` itself
    // is left as it was.
    INSTRUCTION *l = bcalloc(Op_list, 1, 0);
    l->next = x;
    last(l) = x;
    return l;
}

// Appends one instruction; anything that was linked behind it is no longer part of the list. Its
// next is not cleared, so a tail may carry an old link, and a walk has to stop at last(l) or clear
// that link first.
INSTRUCTION *list_append(INSTRUCTION *l, INSTRUCTION *x)
{
    last(l)->next = x;
    last(l) = x;
    return l;
}

// Puts one instruction in front and leaves last(l) alone, which is right because a list is not
// empty. Pointers to the old first instruction stay valid, so loops can keep jumping past a
// prepended token.
INSTRUCTION *list_prepend(INSTRUCTION *l, INSTRUCTION *x)
{
    x->next = l->next;
    l->next = x;
    return l;
}

// Moves the instructions of l2 behind l1 and frees the header of l2. Whoever needs the first
// instruction of l2 as a jump target has to read l2->next before calling.
INSTRUCTION *list_merge(INSTRUCTION *l1, INSTRUCTION *l2)
{
    last(l1)->next = l2->next;
    last(l1) = last(l2);
    bcfree(l2);
    return l1;
}

// Builds an EXPRESSION_LIST. In contrast to list_merge, the header of `expr` stays as a link in
// the chain, so that the single arguments can be found again by nth_expression. For two
// expressions the chain runs: outer header, header 1, code 1, header 2, code 2.
INSTRUCTION *mk_expression_list(INSTRUCTION *list, INSTRUCTION *expr)
{
    if (list == nullptr) {
        list = bcalloc(Op_list, 1, 0);
        list->next = expr;
    } else {
        last(list)->next = expr;
    }
    last(list) = last(expr);
    return list;
}

// Flattens an EXPRESSION_LIST into one plain instruction list, stores it through `list` and
// returns the number of expressions. For three expressions the second and third headers are freed
// by the merges, the first becomes the header of the result, and the outer one is freed. A NULL
// list counts as 0 and stays NULL.
int count_expressions(INSTRUCTION **list, bool isarg)
{
    if (*list == nullptr)
        return 0;
    INSTRUCTION *outer = *list;
    INSTRUCTION *joined = nullptr;
    int count = 0;
    for (INSTRUCTION *expr = outer->next;;) {
        bool final = last(expr) == last(outer);
        // Must be read before the merge below, which is about to join the expressions and frees
        // the header of `expr`.
        INSTRUCTION *following = last(expr)->next;
        // A bare variable passed to a user-defined function gets its own opcode, because at this
        // point it is not known whether the name is an array or a scalar.
        if (isarg && is_single(expr) && expr->next->opcode == Op_push)
            expr->next->opcode = Op_push_param;
        joined = joined == nullptr ? expr : list_merge(joined, expr);
        count++;
        if (final)
            break;
        expr = following;
    }
    // Cuts whatever link the final instruction still carried, so the result ends in NULL.
    last(joined)->next = nullptr;
    bcfree(outer);
    *list = joined;
    // Arguments of user-defined calls do not count towards max_args.
    if (!isarg && count > max_args)
        max_args = count;
    return count;
}

// ---------------------------------------------------------------------------
// Leaves

INSTRUCTION *mk_variable(INSTRUCTION *name)
{
    // The NAME token itself becomes the push instruction, which keeps its source line for
    // messages.
    NODE *v = token_variable(name, Node_var_new);
    name->opcode = Op_push;
    memory(name) = v;
    return list_create(name);
}

INSTRUCTION *mk_bracket(INSTRUCTION *exprs, INSTRUCTION *rbracket)
{
    INSTRUCTION *list;
    int n;
    // An empty subscript is compiled as one null string, so the count is 1 and the bracket
    // instruction has a value to take.
    if (exprs == nullptr) {
        list = list_create(null_string_push(rbracket->source_line));
        n = 1;
    } else {
        n = count_expressions(&exprs, false);
        list = exprs;
    }
    // The count tells the bracket instruction how many values make up the subscript: a[i, j] gives
    // 2. mk_delete_sub and optimize_assignment read it again later.
    sub_count(rbracket) = n;
    return list_append(list, rbracket);
}

// The array has to be pushed below its subscripts, so it goes in front of the finished bracket
// list: for a[i] the order is Op_push_array a, Op_push i, bracket.
INSTRUCTION *mk_subscripted(INSTRUCTION *name, INSTRUCTION *subs)
{
    NODE *v = token_variable(name, Node_var_new);
    name->opcode = Op_push_array;
    memory(name) = v;
    return list_prepend(subs, name);
}

INSTRUCTION *mk_lvalue(INSTRUCTION *slvalue)
{
    INSTRUCTION *ip = slvalue->next;
    // Variables with an update function get their value refreshed before the push reads it. The
    // Op_var_update goes in front, so last(slvalue) is still the push that make_assignable will
    // rewrite, but the list is no longer single, which also keeps it out of the one-push
    // shortcuts.
    if (ip->opcode == Op_push && memory(ip)->type == Node_var && memory(ip)->var_update != nullptr) {
        INSTRUCTION *upd = bcalloc(Op_var_update, 1, ip->source_line);
        update_func(upd) = memory(ip)->var_update;
        list_prepend(slvalue, upd);
    }
    return slvalue;
}

INSTRUCTION *mk_field(INSTRUCTION *dollar, INSTRUCTION *primary, INSTRUCTION *incdec)
{
    dollar->opcode = Op_field_spec;
    INSTRUCTION *list = list_append(primary, dollar);
    // An increment or decrement written with the field is handled as an assignment without a
    // right-hand side.
    if (incdec != nullptr)
        list = mk_assignment(list, nullptr, incdec);
    return list;
}

// For Node_regex the text in `exp` is compiled now, and NULL comes back when that fails; the node
// then has taken nothing, so `exp` still belongs to the caller. For other types `exp` is not
// looked at.
NODE *make_regnode(NODETYPE type, NODE *exp)
{
    NODE *n = getblock<NODE>(BLOCK_NODE);
    memset(n, 0, sizeof(NODE));
    n->type = type;
    n->regex_count = 1;
    if (type == Node_regex) {
        n->regex_compiled = make_regexp(exp->stptr, exp->stlen, false, true, false);
        if (n->regex_compiled == nullptr) {
            freeblock(n, BLOCK_NODE);
            return nullptr;
        }
        n->regex_exp = exp;
        n->regex_flags = REGEX_CONSTANT_FLAG;
    }
    return n;
}

// Turns a regexp token into a match against the record. Places where the regexp itself is wanted
// rewrite this opcode afterwards: mk_match, mk_rexp and mk_case_value. Returns NULL after a failed
// compilation, with the token already freed.
INSTRUCTION *mk_regexp(INSTRUCTION *re)
{
    char *text = token_text(re);
    token_text(re) = nullptr;
    // The string node takes over the malloced text, so unref(exp) on the error path is enough to
    // release it.
    NODE *exp = make_str_node(text, strlen(text), ALREADY_MALLOCED);
    NODE *n = make_regnode(Node_regex, exp);
    if (n == nullptr) {
        unref(exp);
        bcfree(re);
        return nullptr;
    }
    re->opcode = Op_match_rec;
    memory(re) = n;
    return re;
}

// ---------------------------------------------------------------------------
// Operators

namespace {

// The variant of an arithmetic operator that takes its right operand as a
// constant operand, or Op_illegal.
OPCODE constant_variant(OPCODE op)
{
    switch (op) {
    case Op_times: return Op_times_i;
    case Op_quotient: return Op_quotient_i;
    case Op_mod: return Op_mod_i;
    case Op_plus: return Op_plus_i;
    case Op_minus: return Op_minus_i;
    case Op_exp: return Op_exp_i;
    default: return Op_illegal;
    }
}

} // namespace

// For x + 1 the left list is Op_push x and the right one a single Op_push_i 1. The result is
// Op_push x, Op_plus_i 1, which saves one push. Operators without a constant variant, or a right
// side of more than one instruction, keep both operands on the stack.
INSTRUCTION *mk_binary(INSTRUCTION *left, INSTRUCTION *right, INSTRUCTION *op)
{
    OPCODE with_constant = constant_variant(op->opcode);
    if (with_constant != Op_illegal && is_single(right) && right->next->opcode == Op_push_i) {
        INSTRUCTION *constant = right->next;
        op->opcode = with_constant;
        // The value moves from the push to the operator; bcfree then releases only the emptied
        // instruction.
        memory(op) = memory(constant);
        bcfree(constant);
        bcfree(right);
        return list_append(left, op);
    }
    return list_append(list_merge(left, right), op);
}

// Changes the node in place and returns the same node, so it may only be used on a constant that
// its instruction holds alone.
NODE *negate_num(NODE *n)
{
    force_number(n);
    n->numval = -n->numval;
    return n;
}

INSTRUCTION *mk_unary_minus(INSTRUCTION *term, INSTRUCTION *op)
{
    INSTRUCTION *ip = last(term);
    // -5 becomes the constant -5 here, without an operator. Constants with a string form are left
    // for run time, because negate_num changes numval only and the string would no longer agree
    // with the number.
    if (ip->opcode == Op_push_i && (memory(ip)->flags & (STRING | STRCUR)) == 0) {
        negate_num(memory(ip));
        bcfree(op);
        return term;
    }
    op->opcode = Op_unary_minus;
    return list_append(term, op);
}

// Compiled as "add the constant 0", which leaves the value as it is but makes the result a number:
// +"3x" gives 3.
INSTRUCTION *mk_unary_plus(INSTRUCTION *term, INSTRUCTION *op)
{
    op->opcode = Op_plus_i;
    memory(op) = make_number(0.0);
    return list_append(term, op);
}

INSTRUCTION *mk_not(INSTRUCTION *term, INSTRUCTION *op)
{
    // The lint check looks at the end of the list, so it must run before Op_not is appended and
    // hides the assignment.
    add_lint(term, LINT_assign_in_cond);
    op->opcode = Op_not;
    return list_append(term, op);
}

// For a b c the first call gives a, b, Op_concat 2. The second finds that Op_concat at the end of
// `left`, blanks it to Op_no_op and appends c and Op_concat 3, so the strings are joined once
// instead of twice.
INSTRUCTION *mk_concat(INSTRUCTION *left, INSTRUCTION *right)
{
    long count = 2;
    long flag = 0;
    INSTRUCTION *prev = last(left);
    if (prev->opcode == Op_concat) {
        // Extend the chain: one Op_concat counts every operand.
        count = expr_count(prev) + 1;
        // CVAR says that the first operand of the chain is a plain variable. It is decided when
        // the chain starts and handed on as the chain grows; optimize_assignment uses it to find v
        // = v e.
        flag = concat_flag(prev);
        prev->opcode = Op_no_op;
        // The count and flag must go, since the instruction stays in the list as an Op_no_op with
        // nothing to describe.
        prev->operand1.ldl = 0;
        prev->operand2.ldl = 0;
    } else if (is_single(left) && left->next->opcode == Op_push) {
        flag = CVAR;
    }
    // The line of the left operand, so that a statement made only of a
    // concatenation can be reported at its line.
    INSTRUCTION *op = bcalloc(Op_concat, 1, prev->source_line);
    concat_flag(op) = flag;
    expr_count(op) = count;
    if (count > max_args)
        max_args = static_cast<int>(count);
    return list_append(list_merge(left, right), op);
}

INSTRUCTION *mk_comparison(INSTRUCTION *left, INSTRUCTION *right, INSTRUCTION *op)
{
    return list_append(list_merge(left, right), op);
}

// A constant regexp on the right moves into the match operator, and its push and header are freed.
// Any other right side is compiled in front of the operator, so that its value is on the stack as
// the pattern.
INSTRUCTION *mk_match(INSTRUCTION *left, INSTRUCTION *op, INSTRUCTION *right)
{
    if (is_single(right) && right->next->opcode == Op_match_rec) {
        INSTRUCTION *re = right->next;
        memory(op) = memory(re);
        bcfree(re);
        bcfree(right);
        return list_append(left, op);
    }
    // An empty dynamic node; the pattern is not known until the right operand has been evaluated.
    memory(op) = make_regnode(Node_dynregex, nullptr);
    return list_append(list_merge(left, right), op);
}

namespace {

// Subscripts first, then the array, then the test with the number of subscript values: (i, j) in a
// gives Op_push i, Op_push j, Op_push_array a, Op_in_array 2.
INSTRUCTION *in_array_code(INSTRUCTION *subs, long count, INSTRUCTION *in, INSTRUCTION *array)
{
    if (array->next->opcode == Op_push)
        array->next->opcode = Op_push_array;
    in->opcode = Op_in_array;
    in->operand1.ldl = 0;
    expr_count(in) = count;
    if (count > max_args)
        max_args = static_cast<int>(count);
    return list_append(list_merge(subs, array), in);
}

} // namespace

INSTRUCTION *mk_in_array(INSTRUCTION *expr, INSTRUCTION *in, INSTRUCTION *array)
{
    return in_array_code(expr, 1, in, array);
}

INSTRUCTION *mk_in_array_list(INSTRUCTION *exprs, INSTRUCTION *in, INSTRUCTION *array)
{
    // An empty list in parentheses tests for the null string as subscript, as an empty bracket
    // does in mk_bracket.
    if (exprs == nullptr)
        return in_array_code(list_create(null_string_push(in->source_line)), 1, in, array);
    int n = count_expressions(&exprs, false);
    return in_array_code(exprs, n, in, array);
}

INSTRUCTION *mk_boolean(INSTRUCTION *left, INSTRUCTION *right, INSTRUCTION *op)
{
    // Every test of a chain such as a && b && c jumps to the chain's one
    // final instruction, which stays last.  The final keeps, in its second
    // operand, the instruction before it, so that a test and its right
    // operand can be put in front of it when the chain grows: no earlier
    // test has to be retargeted, and a long chain compiles in linear time.
    OPCODE final_op = op->opcode == Op_and ? Op_and_final : Op_or_final;
    add_lint(right, LINT_assign_in_cond);
    INSTRUCTION *fin = last(left);
    // `left` is not yet a chain of this operator, so the final instruction is made here. && and ||
    // have different finals, which keeps a && b || c from being joined into one chain.
    if (fin->opcode != final_op) {
        add_lint(left, LINT_assign_in_cond);
        fin = bcalloc(final_op, 1, op->source_line);
        // The test jumps to the final instruction, past the right operand, when the left value
        // already decides the result.
        target_jmp(op) = fin;
        list_append(left, op);
        list_merge(left, right);
        fin->operand2.di = last(left);
        return list_append(left, fin);
    }
    // For a && b && c, `left` is a, test, b, final, and `before` is b. The new test and c are
    // spliced in between b and the final: a, test, b, test, c, final. last(left) needs no update,
    // since the final is still the end.
    INSTRUCTION *before = fin->operand2.di;
    target_jmp(op) = fin;
    before->next = op;
    op->next = right->next;
    last(right)->next = fin;
    fin->operand2.di = last(right);
    bcfree(right);
    return left;
}

// Lays out: condition, Op_jmp_false, then-part, Op_jmp, else-part, end marker. The false jump
// lands on the else-part and the Op_jmp skips it. mk_if builds on this too.
INSTRUCTION *mk_condition(INSTRUCTION *cond, INSTRUCTION *ifp, INSTRUCTION *true_branch,
                          INSTRUCTION *elsep, INSTRUCTION *false_branch)
{
    add_lint(cond, LINT_assign_in_cond);
    bool markers = pretty_printing();

    // The else part, ending in the end marker.
    INSTRUCTION *else_list;
    INSTRUCTION *else_last = nullptr;
    INSTRUCTION *end_marker;
    if (false_branch == nullptr) {
        end_marker = instruction(Op_no_op);
        else_list = list_create(end_marker);
    } else {
        else_last = last(false_branch);
        // An else-part that already ends in Op_no_op lends it as the common end, so a chain of
        // else-ifs shares one end marker instead of stacking one per level.
        if (else_last->opcode == Op_no_op) {
            end_marker = else_last;
        } else {
            end_marker = instruction(Op_no_op);
            list_append(false_branch, end_marker);
        }
        else_list = false_branch;
    }
    // Taken before the final merge, which frees this header. Without an else-part it is the end
    // marker itself.
    INSTRUCTION *else_start = else_list->next;

    INSTRUCTION *jmp = instruction(Op_jmp);
    target_jmp(jmp) = end_marker;
    INSTRUCTION *jmp_false = instruction(Op_jmp_false);
    INSTRUCTION *list = list_append(cond, jmp_false);

    if (markers && ifp != nullptr) {
        list_prepend(list, ifp);
        INSTRUCTION *count = instruction(Op_exec_count);
        list_append(list, count);
        // The if token remembers where the then-part begins and which jump ends it, so that the
        // printer can find both in the flat code.
        body_start(ifp) = count;
        then_end(ifp) = jmp;
    } else if (ifp != nullptr) {
        bcfree(ifp);
    }
    if (true_branch != nullptr)
        list_merge(list, true_branch);
    list_append(list, jmp);

    if (markers && elsep != nullptr) {
        INSTRUCTION *count = instruction(Op_exec_count);
        list_append(list, count);
        list_append(list, elsep);
        else_end(elsep) = else_last != nullptr ? else_last : end_marker;
        // When printing, the false jump lands on the counter in front of the else token, so that
        // entries into the else-part are counted.
        target_jmp(jmp_false) = count;
    } else {
        if (elsep != nullptr)
            bcfree(elsep);
        target_jmp(jmp_false) = else_start;
    }
    return list_merge(list, else_list);
}

// Rewrites the instruction that reads a variable, field or element into the one that gives its
// address. NULL means the expression cannot be assigned to; `ip` is then unchanged, and the caller
// decides whether that is a user error or an internal one.
INSTRUCTION *make_assignable(INSTRUCTION *ip)
{
    switch (ip->opcode) {
    case Op_push:
    case Op_push_array:
        ip->opcode = Op_push_lhs;
        return ip;
    case Op_field_spec:
        ip->opcode = Op_field_spec_lhs;
        return ip;
    case Op_subscript:
        ip->opcode = Op_subscript_lhs;
        return ip;
    default:
        return nullptr;
    }
}

// Code order is value, lvalue, operator, hook. The lvalue's last instruction is the one that names
// the place, so it is the one rewritten. Increments come here with rhs NULL and then have just the
// lvalue in front of the operator.
INSTRUCTION *mk_assignment(INSTRUCTION *lhs, INSTRUCTION *rhs, INSTRUCTION *op)
{
    INSTRUCTION *tp = make_assignable(last(lhs));
    if (tp == nullptr)
        fatal_internal(__FILE__, __LINE__);
    // Compound assignments and increments read the old value as well; a plain = does not.
    do_reference(tp) = op->opcode != Op_assign;

    INSTRUCTION *list = rhs != nullptr ? list_merge(rhs, lhs) : lhs;
    list_append(list, op);
    INSTRUCTION *hook = assignment_hook(tp, Op_illegal);
    if (hook != nullptr) {
        if (hook->opcode == Op_var_assign)
            do_reference(tp) = 0;
        list_append(list, hook);
    }
    return list;
}

INSTRUCTION *mk_getline(INSTRUCTION *op, INSTRUCTION *var, INSTRUCTION *redir, int redirtype)
{
    INSTRUCTION *gl;
    if (redir == nullptr) {
        // The plain form may have to open the next file while it reads, so it carries the
        // BEGINFILE and ENDFILE targets. They need a second cell, hence a new instruction instead
        // of the one-cell token.
        gl = bcalloc(Op_K_getline, 2, op->source_line);
        bcfree(op);
        target_beginfile(gl) = ip_beginfile;
        target_endfile(gl) = ip_endfile;
    } else {
        gl = op;
        gl->opcode = Op_K_getline_redir;
        redir_type(gl) = redirtype;
    }

    INSTRUCTION *hook = nullptr;
    if (var != nullptr) {
        INSTRUCTION *tp = make_assignable(last(var));
        if (tp == nullptr)
            fatal_internal(__FILE__, __LINE__);
        // The hook is made now but appended after the getline, since it may only run once the
        // variable has been stored.
        hook = assignment_hook(tp, gl->opcode);
        into_var(gl) = 1;
    } else {
        into_var(gl) = 0;
    }

    // Order: the command or file expression, the variable's address, the getline, the hook. With
    // neither of the first two the list starts at the getline itself.
    INSTRUCTION *list = redir;
    if (var != nullptr)
        list = list != nullptr ? list_merge(list, var) : var;
    list = list != nullptr ? list_append(list, gl) : list_create(gl);
    if (hook != nullptr)
        list_append(list, hook);
    return list;
}

// The function is left unresolved here: the node is NULL and only the name is kept, so calls may
// come before the definition. Plain variable arguments become Op_push_param on the way through
// count_expressions.
INSTRUCTION *mk_func_call(INSTRUCTION *name, INSTRUCTION *args)
{
    int n = count_expressions(&args, true);
    name->opcode = Op_func_call;    // func_name keeps the token's text
    func_node(name) = nullptr;
    tail_call(name) = 0;
    arg_count(name) = n;
    return args != nullptr ? list_append(args, name) : list_create(name);
}

// Starts from the list of mk_func_call, whose last instruction is the call. The variable holding
// the function's name is pushed first and so lies below the arguments. It gets its own copy of the
// name, as the call instruction keeps the original.
INSTRUCTION *mk_indirect_call(INSTRUCTION *call)
{
    INSTRUCTION *fc = last(call);
    fc->opcode = Op_indirect_func_call;
    const char *name = func_name(fc);
    INSTRUCTION *push = bcalloc(Op_push, 1, fc->source_line);
    memory(push) = variable(fc->source_line, estrdup(name, strlen(name)), Node_var_new);
    return list_prepend(call, push);
}

// ---------------------------------------------------------------------------
// Statement finishing and parse-time lint

namespace {

bool final_is(INSTRUCTION *ip, INSTRUCTION *final) { return ip != nullptr && ip == final; }

} // namespace

// Ends an expression statement. Normally that is an Op_pop for the unused value; the common
// assignments are turned into store instructions that leave no value, and then no pop is added.
// The list is changed in place and returned.
INSTRUCTION *optimize_assignment(INSTRUCTION *exp)
{
    INSTRUCTION *tail = last(exp);
    // An element assignment ends in its store hook; the store forms call
    // the store operation themselves, so the Op_assign before it is final.
    INSTRUCTION *final = tail;
    if (tail->opcode == Op_subscript_assign && !is_single(exp))
        final = predecessor(exp, tail);
    // Anything but a plain = at the end, such as x += 1 or a bare call, just gets its pop.
    if (!do_optimize || (final->opcode != Op_assign && tail->opcode != Op_field_assign))
        return list_append(exp, instruction(Op_pop));

    INSTRUCTION *first = exp->next;
    // The patterns below compare with the end of the list, so inner assignments such as y = 1 in x
    // = y = 1 keep their value for the outer one.
    for (INSTRUCTION *ip = first; ip != nullptr && ip != tail; ip = ip->next) {
        INSTRUCTION *n1 = ip->next;
        INSTRUCTION *n2 = n1 != nullptr ? n1->next : nullptr;
        switch (ip->opcode) {
        case Op_concat:
            // v = v e ...: append to v in place.
            if (tail == final && tail->opcode == Op_assign && (concat_flag(ip) & CVAR) != 0
                && n1 != nullptr && n1->opcode == Op_push_lhs && final_is(n2, tail)
                && first->opcode == Op_push && memory(n1) == memory(first)) {
                // The append reads v at the end instead of at the start, so v must not change in
                // between. In v = v (v = "x") the inner Op_push_lhs of v is found here and the
                // statement keeps its ordinary form.
                for (INSTRUCTION *p = first->next; p != ip; p = p->next) {
                    bool lhs_of_v = p->opcode == Op_push_lhs && memory(p) == memory(first);
                    // A call may change v before the append reads it.
                    if (lhs_of_v || p->opcode == Op_func_call || p->opcode == Op_indirect_func_call)
                        return list_append(exp, instruction(Op_pop));
                }
                exp->next = first->next;
                bcfree(first);
                // The first operand is gone. v = v a had a count of 2 and now has 1, so nothing is
                // left to join and the concat becomes a no-op; v = v a b goes from 3 to 2 and
                // still joins a and b before the append.
                if (--expr_count(ip) == 1) {
                    ip->opcode = Op_no_op;
                    ip->operand1.ldl = 0;
                    ip->operand2.ldl = 0;
                }
                // The address push takes over the whole job of appending and becomes the new end
                // of the list, so last(exp) has to follow it.
                n1->opcode = Op_assign_concat;
                n1->operand2.ldl = 0;
                n1->next = nullptr;
                bcfree(tail);
                last(exp) = n1;
                return exp;
            }
            break;
        case Op_field_spec_lhs:
            // $n = e
            if (tail->opcode == Op_field_assign && n1 != nullptr && n1->opcode == Op_assign
                && final_is(n2, tail)) {
                ip->opcode = Op_store_field;
                // Clears the pointer to the Op_field_assign that is freed just below.
                ip->operand1.ldl = 0;
                ip->operand2.ldl = 0;
                ip->next = nullptr;
                bcfree(n1);
                bcfree(tail);
                last(exp) = ip;
                return exp;
            }
            break;
        case Op_push_array:
            // a[s] = e with a one-instruction subscript.
            if (n1 != nullptr && n2 != nullptr && n2->opcode == Op_subscript_lhs && sub_count(n2) == 1
                && final->opcode == Op_assign && final_is(n2->next, final)) {
                NODE *array = memory(ip);
                n2->opcode = Op_store_sub;
                memory(n2) = array;
                sub_count(n2) = 1;
                n2->next = nullptr;
                ip->opcode = Op_no_op;
                memory(ip) = nullptr;
                if (tail != final)
                    bcfree(tail);
                bcfree(final);
                last(exp) = n2;
                return exp;
            }
            break;
        case Op_push_lhs:
            // v = e
            if (tail == final && tail->opcode == Op_assign && final_is(n1, tail)) {
                // The address push becomes the store itself. With no constant folded in,
                // store_value stays NULL and the value comes from the stack.
                ip->opcode = Op_store_var;
                store_value(ip) = nullptr;
                ip->next = nullptr;
                bcfree(tail);
                last(exp) = ip;
                // x = 5 shrinks from push, address, assign to one instruction holding both
                // variable and value. Strings marked INTLSTR keep their Op_push_i, since their
                // text is to be translated when pushed.
                if (first->opcode == Op_push_i && first->next == ip
                    && (memory(first)->flags & INTLSTR) == 0) {
                    store_value(ip) = memory(first);
                    exp->next = ip;
                    bcfree(first);
                }
                return exp;
            }
            break;
        default:
            break;
        }
    }
    return list_append(exp, instruction(Op_pop));
}

// Tells which operators only compute a value, so that a statement ending in one of them does
// nothing visible. Op_push is not in the list; add_lint deals with it separately.
bool isnoeffect(OPCODE type)
{
    switch (type) {
    case Op_times:
    case Op_times_i:
    case Op_quotient:
    case Op_quotient_i:
    case Op_mod:
    case Op_mod_i:
    case Op_plus:
    case Op_plus_i:
    case Op_minus:
    case Op_minus_i:
    case Op_exp:
    case Op_exp_i:
    case Op_concat:
    case Op_subscript:
    case Op_unary_minus:
    case Op_field_spec:
    case Op_not:
    case Op_and_final:
    case Op_or_final:
    case Op_equal:
    case Op_notequal:
    case Op_less:
    case Op_greater:
    case Op_leq:
    case Op_geq:
    case Op_match:
    case Op_match_rec:
    case Op_nomatch:
    case Op_in_array:
        return true;
    default:
        return false;
    }
}

// Either warns now or appends an Op_lint for run time. A second call on the same list adds
// nothing, because the list then ends in Op_lint and no longer matches. A NULL list is passed
// back.
INSTRUCTION *add_lint(INSTRUCTION *list, int linttype)
{
    if (list == nullptr)
        return list;
    INSTRUCTION *tail = last(list);
    if (linttype == LINT_assign_in_cond) {
        INSTRUCTION *ip = tail;
        bool hook = ip->opcode == Op_var_assign || ip->opcode == Op_field_assign
            || ip->opcode == Op_subscript_assign;
        // The assignment sits one step before its hook when the target is a field, an element or a
        // special variable.
        if (hook && !is_single(list))
            ip = predecessor(list, ip);
        if (ip->opcode == Op_assign || ip->opcode == Op_assign_concat) {
            INSTRUCTION *lint = instruction(Op_lint);
            lint_type(lint) = LINT_assign_in_cond;
            list_append(list, lint);
        }
    } else if (linttype == LINT_no_effect) {
        // Only statements ending in a pop are looked at; the store forms of optimize_assignment
        // have none. A lone Op_pop has no instruction before it to judge.
        if (tail->opcode != Op_pop || is_single(list))
            return list;
        INSTRUCTION *ip = predecessor(list, tail);
        if (do_lint() && isnoeffect(ip->opcode))
            lintwarn_ln(ip->source_line, "%s", "statement may have no effect");
        // A statement that is only a variable is marked in the code instead of being reported at
        // once.
        if (ip->opcode == Op_push) {
            INSTRUCTION *lint = instruction(Op_lint);
            lint_type(lint) = LINT_no_effect;
            list_append(list, lint);
        }
    }
    return list;
}

// Returns the regexp node so that the caller can set flags on it. A lone constant regexp changes
// from "match the record" to "push the regexp"; any other expression gets an Op_push_re behind it
// that takes the computed text. In that case the end of `list` moves, and the enclosing argument
// list must be corrected, which regexp_argument does.
NODE *mk_rexp(INSTRUCTION *list)
{
    if (is_single(list) && list->next->opcode == Op_match_rec) {
        list->next->opcode = Op_push_re;
        return memory(list->next);
    }
    NODE *n = make_regnode(Node_dynregex, nullptr);
    INSTRUCTION *ip = instruction(Op_push_re);
    memory(ip) = n;
    // Keep the link to the next argument of an expression list.
    ip->next = last(list)->next;
    last(list)->next = ip;
    last(list) = ip;
    return n;
}

// ---------------------------------------------------------------------------
// Statements

INSTRUCTION *mk_statements(INSTRUCTION *stmts, INSTRUCTION *stmt)
{
    // An empty statement gives NULL and adds nothing, so the result is NULL as long as no
    // statement had code.
    if (stmt == nullptr)
        return stmts;
    // Must look at the statement alone, before the merge makes its pop part of a longer list.
    add_lint(stmt, LINT_no_effect);
    return stmts == nullptr ? stmt : list_merge(stmts, stmt);
}

// Gives an empty body a real instruction, so that append_rule can tell `{ }` from a missing
// action, which means print.
INSTRUCTION *mk_action(INSTRUCTION *stmts)
{
    return stmts != nullptr ? stmts : list_create(instruction(Op_no_op));
}

INSTRUCTION *mk_simple_statement(INSTRUCTION *stmt)
{
    if (stmt != nullptr && pretty_printing())
        list_prepend(stmt, instruction(Op_exec_count));
    return stmt;
}

INSTRUCTION *mk_if(INSTRUCTION *if_tok, INSTRUCTION *cond, INSTRUCTION *then_part,
                   INSTRUCTION *else_tok, INSTRUCTION *else_part)
{
    INSTRUCTION *list = mk_condition(cond, if_tok, then_part, else_tok, else_part);
    if (pretty_printing())
        list_prepend(list, instruction(Op_exec_count));
    return list;
}

// Fills in the open jumps of a loop or switch body. Inner loops are finished first, so their jumps
// already have targets and are skipped. A NULL continue_target leaves continue open for the
// enclosing loop, which mk_switch relies on.
void fix_break_continue(INSTRUCTION *list, INSTRUCTION *break_target, INSTRUCTION *continue_target)
{
    // The walk below runs until NULL, and the tail may still carry an old link.
    last(list)->next = nullptr;
    for (INSTRUCTION *ip = list->next; ip != nullptr; ip = ip->next) {
        if (ip->opcode == Op_K_break && target_jmp(ip) == nullptr)
            target_jmp(ip) = break_target;
        else if (ip->opcode == Op_K_continue && target_jmp(ip) == nullptr)
            target_jmp(ip) = continue_target;
    }
}

// Layout: condition, Op_jmp_false to the end, body, Op_jmp back to the condition, end marker.
// break goes to the marker and continue to the condition.
INSTRUCTION *mk_while(INSTRUCTION *while_tok, INSTRUCTION *cond, INSTRUCTION *body)
{
    add_lint(cond, LINT_assign_in_cond);
    // Kept before the list grows. The while token is prepended later, so the back jump enters at
    // the condition and not at the token.
    INSTRUCTION *cond_begin = cond->next;
    INSTRUCTION *brk = instruction(Op_no_op);
    INSTRUCTION *jmp_false = instruction(Op_jmp_false);
    target_jmp(jmp_false) = brk;
    INSTRUCTION *list = list_append(cond, jmp_false);

    INSTRUCTION *count = nullptr;
    if (pretty_printing()) {
        count = instruction(Op_exec_count);
        list_append(list, count);
    }
    if (body != nullptr) {
        // Must happen while the body is still a list of its own; afterwards its header is gone and
        // the walk would also cover the condition.
        fix_break_continue(body, brk, cond_begin);
        list_merge(list, body);
    }
    INSTRUCTION *jmp = instruction(Op_jmp);
    target_jmp(jmp) = cond_begin;
    list_append(list, jmp);
    list_append(list, brk);

    if (pretty_printing() && while_tok != nullptr) {
        target_break(while_tok) = brk;
        target_continue(while_tok) = cond_begin;
        body_start(while_tok) = count;
        list_prepend(list, while_tok);
    }
    return list;
}

INSTRUCTION *mk_do(INSTRUCTION *do_tok, INSTRUCTION *body, INSTRUCTION *, INSTRUCTION *cond)
{
    // The keyword `while` of the statement carries nothing the code needs.
    add_lint(cond, LINT_assign_in_cond);
    INSTRUCTION *cond_begin = cond->next;
    INSTRUCTION *brk = instruction(Op_no_op);
    // An empty body still needs an instruction, for it is the place that the jump back at the end
    // goes to.
    if (body == nullptr)
        body = list_create(instruction(Op_no_op));
    fix_break_continue(body, brk, cond_begin);

    INSTRUCTION *list = body;
    if (pretty_printing())
        list_prepend(list, instruction(Op_exec_count));
    // Read after the counter has been put in front, so each round is counted, and before the do
    // token is prepended, so the token is passed once only.
    INSTRUCTION *top = list->next;
    list_merge(list, cond);
    INSTRUCTION *jmp_true = instruction(Op_jmp_true);
    target_jmp(jmp_true) = top;
    list_append(list, jmp_true);
    list_append(list, brk);

    if (pretty_printing() && do_tok != nullptr) {
        target_break(do_tok) = brk;
        target_continue(do_tok) = cond_begin;
        cond_start(do_tok) = cond_begin;
        list_prepend(list, do_tok);
    }
    return list;
}

INSTRUCTION *mk_for_loop(INSTRUCTION *for_tok, INSTRUCTION *init, INSTRUCTION *cond,
                         INSTRUCTION *incr, INSTRUCTION *body)
{
    INSTRUCTION *brk = instruction(Op_no_op);
    // Without a condition an Op_no_op takes its place: the back jump needs a target, and the loop
    // is then left by other means such as break.
    INSTRUCTION *cond_part;
    if (cond != nullptr) {
        add_lint(cond, LINT_assign_in_cond);
        INSTRUCTION *jmp_false = instruction(Op_jmp_false);
        target_jmp(jmp_false) = brk;
        cond_part = list_append(cond, jmp_false);
    } else {
        cond_part = list_create(instruction(Op_no_op));
    }
    INSTRUCTION *cond_begin = cond_part->next;

    INSTRUCTION *list = init != nullptr ? list_merge(init, cond_part) : cond_part;
    INSTRUCTION *count = nullptr;
    if (pretty_printing()) {
        count = instruction(Op_exec_count);
        list_append(list, count);
    }
    INSTRUCTION *jmp = instruction(Op_jmp);
    target_jmp(jmp) = cond_begin;
    // continue must still run the increment; without one it goes straight to the back jump. The
    // address is read before the merge frees the increment's header.
    INSTRUCTION *cont = incr != nullptr ? incr->next : jmp;
    if (body != nullptr) {
        fix_break_continue(body, brk, cont);
        list_merge(list, body);
    }
    if (incr != nullptr)
        list_merge(list, incr);
    list_append(list, jmp);
    list_append(list, brk);

    if (pretty_printing() && for_tok != nullptr) {
        target_break(for_tok) = brk;
        target_continue(for_tok) = cont;
        cond_start(for_tok) = cond_begin;
        body_start(for_tok) = count;
        list_prepend(list, for_tok);
    }
    return list;
}

namespace {

// `for (k in a) delete a[k]` as one Op_K_delete_loop, or NULL when the loop
// is not exactly that.  `body` is then reused; the other parts are dropped.
INSTRUCTION *delete_loop(NODE *var, INSTRUCTION *array, INSTRUCTION *body)
{
    // The short form has no place for counters and loop markers, so it is not used when printing.
    if (pretty_printing() || body == nullptr || !is_single(array) || array->next->opcode != Op_push)
        return nullptr;
    // A variable with an update function is refreshed by the ordinary loop, so it stays with that.
    if (var->type == Node_var && var->var_update != nullptr)
        return nullptr;
    // The body must be exactly these four instructions: Op_push k, Op_no_op, Op_push_array a,
    // Op_K_delete 1. The Op_no_op is the closing bracket as mk_delete_sub leaves it for one
    // subscript. Each step checks against last(body) first, so the match never reads past the end.
    INSTRUCTION *k = body->next;
    INSTRUCTION *sep = k != last(body) ? k->next : nullptr;
    INSTRUCTION *arr = sep != nullptr && sep != last(body) ? sep->next : nullptr;
    INSTRUCTION *del = arr != nullptr && arr != last(body) ? arr->next : nullptr;
    if (k->opcode != Op_push || memory(k) != var || sep == nullptr || sep->opcode != Op_no_op || arr == nullptr
        || arr->opcode != Op_push_array || memory(arr) != memory(array->next) || del == nullptr
        || del != last(body) || del->opcode != Op_K_delete || expr_count(del) != 1)
        return nullptr;
    // The push of k now gives its address, as the loop has to store into it, and the jump fields
    // of the delete are cleared for the new opcode.
    k->opcode = Op_push_lhs;
    do_reference(k) = 0;
    del->opcode = Op_K_delete_loop;
    del->operand1.ldl = 0;
    del->operand2.ldl = 0;
    return body;
}

} // namespace

// Layout: array, init, increment, body, Op_jmp to the increment, final. The init, the increment
// and break all aim at the final instruction, so the loop is left through it on every one of these
// ways.
INSTRUCTION *mk_for_in(INSTRUCTION *for_tok, INSTRUCTION *var_tok, INSTRUCTION *in,
                       INSTRUCTION *array, INSTRUCTION *body)
{
    NODE *var = token_variable(var_tok, Node_var);
    // Saved because the token is freed in the next step while the loop instructions still need its
    // line.
    int line = var_tok->source_line;
    bcfree(var_tok);

    if (INSTRUCTION *loop = delete_loop(var, array, body); loop != nullptr) {
        bcfree(array->next);
        bcfree(array);
        bcfree(in);
        return loop;
    }

    if (array->next->opcode == Op_push)
        array->next->opcode = Op_push_array;
    INSTRUCTION *list = array;
    INSTRUCTION *final = bcalloc(Op_arrayfor_final, 1, line);
    INSTRUCTION *init = bcalloc(Op_arrayfor_init, 1, line);
    target_jmp(init) = final;
    list_append(list, init);

    bool markers = pretty_printing() && for_tok != nullptr;
    if (markers) {
        for_tok->opcode = Op_K_arrayfor;
        list_append(list, for_tok);
    }
    // Placed before the increment, so it runs once on entry; the back jump does not pass it again.
    if (var->type == Node_var && var->var_update != nullptr) {
        INSTRUCTION *upd = bcalloc(Op_var_update, 1, line);
        update_func(upd) = var->var_update;
        list_append(list, upd);
    }
    INSTRUCTION *incr = in;
    incr->opcode = Op_arrayfor_incr;
    target_jmp(incr) = final;
    array_var(incr) = var;
    list_append(list, incr);
    // Placed after the increment, so the hook runs for each new value given to the variable and
    // before the body sees it.
    if (var->type == Node_var && var->var_assign != nullptr) {
        INSTRUCTION *set = bcalloc(Op_var_assign, 1, line);
        assign_func(set) = var->var_assign;
        list_append(list, set);
    }
    if (markers) {
        INSTRUCTION *count = instruction(Op_exec_count);
        list_append(list, count);
        target_continue(for_tok) = incr;
        target_break(for_tok) = final;
        cond_start(for_tok) = incr;
        body_start(for_tok) = count;
    }
    if (body != nullptr) {
        fix_break_continue(body, final, incr);
        list_merge(list, body);
    }
    INSTRUCTION *jmp = instruction(Op_jmp);
    target_jmp(jmp) = incr;
    list_append(list, jmp);
    return list_append(list, final);
}

// Case labels are constants, so the sign is applied here at once; a plus sign is just dropped.
INSTRUCTION *mk_case_value(INSTRUCTION *sign, INSTRUCTION *value)
{
    if (sign != nullptr) {
        if (sign->opcode == Op_minus || sign->opcode == Op_unary_minus)
            negate_num(memory(value));
        bcfree(sign);
    }
    // Without this change the label would match the record instead of the switch value.
    if (value->opcode == Op_match_rec)
        value->opcode = Op_push_re;
    return value;
}

INSTRUCTION *mk_case(INSTRUCTION *case_tok, INSTRUCTION *value, INSTRUCTION *stmts)
{
    // The clause is kept whole in the operands of its token until mk_switch knows the full list
    // and can separate tests from statements.
    case_exp(case_tok) = value;
    case_stmt(case_tok) = stmts;
    return case_tok;
}

INSTRUCTION *mk_default(INSTRUCTION *default_tok, INSTRUCTION *stmts)
{
    case_exp(default_tok) = nullptr;
    case_stmt(default_tok) = stmts;
    return default_tok;
}

INSTRUCTION *mk_case_list(INSTRUCTION *list, INSTRUCTION *clause)
{
    // The clause's next becomes the link between clauses, so an old value must not remain in it.
    clause->next = nullptr;
    return list == nullptr ? list_create(clause) : list_append(list, clause);
}

namespace {

// The string form of a case constant, for finding duplicates; numbers are
// formatted through CONVFMT without touching the constant itself.
std::string case_text(NODE *value)
{
    if ((value->flags & NUMBER) != 0) {
        // force_string on the original would leave a CONVFMT string on the constant; the copy
        // takes that instead. As the text alone is compared, case 1 and case "1" both give "1" and
        // count as duplicates.
        NODE *copy = make_number(value->numval);
        force_string(copy);
        std::string text(copy->stptr, copy->stlen);
        unref(copy);
        return text;
    }
    force_string(value);
    return std::string(value->stptr, value->stlen);
}

} // namespace

// Splits the clauses into two parts. First comes the dispatch: the switch value, then each label
// followed by its test, then a pop and the jump for no match. The statements follow in source
// order, so that a clause without break falls through into the next.
INSTRUCTION *mk_switch(INSTRUCTION *switch_tok, INSTRUCTION *expr, INSTRUCTION *cases)
{
    bool markers = pretty_printing();
    INSTRUCTION *brk = instruction(Op_no_op);
    INSTRUCTION *dispatch = nullptr;
    INSTRUCTION *stmts = nullptr;
    // Goes to the end of the switch unless a default clause redirects it below.
    INSTRUCTION *default_jmp = instruction(Op_jmp);
    target_jmp(default_jmp) = brk;
    bool have_default = false;
    std::unordered_map<std::string, int> seen;

    INSTRUCTION *clause = cases != nullptr ? cases->next : nullptr;
    INSTRUCTION *final_clause = cases != nullptr ? last(cases) : nullptr;
    if (cases != nullptr)
        bcfree(cases);
    while (clause != nullptr) {
        // Read before the clause is appended to the dispatch list, which reuses the same link.
        INSTRUCTION *following = clause == final_clause ? nullptr : clause->next;
        clause->next = nullptr;
        INSTRUCTION *body = case_stmt(clause);
        if (body == nullptr)
            body = list_create(instruction(Op_no_op));
        if (markers)
            list_prepend(body, instruction(Op_exec_count));

        if (clause->opcode == Op_K_case) {
            INSTRUCTION *value = case_exp(clause);
            if (value->opcode == Op_push_re) {
                match_exp(clause) = 1;
            } else {
                match_exp(clause) = 0;
                // One error for each earlier case with the same value.
                std::string text = case_text(memory(value));
                int &earlier = seen[text];
                // The map counts earlier uses, so the third case "a" finds 2 and reports two
                // errors. Regexp labels are not compared.
                for (int i = 0; i < earlier; i++)
                    error_ln(clause->source_line, _("duplicate case values in switch body: %s"),
                             text.c_str());
                earlier++;
            }
            // Taken after the counter was prepended, so a matching case also passes the counter,
            // and before the merge frees the body's header.
            target_jmp(clause) = body->next;
            case_end(clause) = last(body);
            value->next = nullptr;
            dispatch = dispatch == nullptr ? list_create(value) : list_append(dispatch, value);
            list_append(dispatch, clause);
        } else {
            if (have_default) {
                error_ln(clause->source_line, _("duplicate `default' detected in switch body"));
            } else {
                have_default = true;
                // The default is tried last wherever it stands, but its statements keep their
                // place for falling through. Only the first default counts.
                target_jmp(default_jmp) = body->next;
            }
            // The default token does nothing in the dispatch; it is kept there for the printer and
            // freed otherwise.
            if (markers) {
                target_jmp(clause) = body->next;
                case_end(clause) = last(body);
                dispatch = dispatch == nullptr ? list_create(clause) : list_append(dispatch, clause);
            } else {
                bcfree(clause);
            }
        }
        stmts = stmts == nullptr ? body : list_merge(stmts, body);
        clause = following;
    }

    // Reached when no case has jumped away: the switch value is dropped before going to the
    // default or the end.
    INSTRUCTION *pop = instruction(Op_pop);
    dispatch = dispatch == nullptr ? list_create(pop) : list_append(dispatch, pop);
    list_append(dispatch, default_jmp);
    INSTRUCTION *first_dispatch = dispatch->next;

    INSTRUCTION *list = list_merge(expr, dispatch);
    if (stmts != nullptr) {
        // break leaves the switch, while continue belongs to a loop around it and is left open
        // here.
        fix_break_continue(stmts, brk, nullptr);
        list_merge(list, stmts);
    }
    list_append(list, brk);

    if (markers && switch_tok != nullptr) {
        target_break(switch_tok) = brk;
        cases_start(switch_tok) = first_dispatch;
        cases_end(switch_tok) = pop;
        list_prepend(list, switch_tok);
        list_prepend(list, instruction(Op_exec_count));
    }
    return list;
}

// The jump goes to the instruction that reads the next record, which exists before parsing starts.
INSTRUCTION *mk_next(INSTRUCTION *next_tok)
{
    target_jmp(next_tok) = ip_rec;
    return list_create(next_tok);
}

INSTRUCTION *mk_nextfile(INSTRUCTION *nextfile_tok)
{
    target_newfile(nextfile_tok) = ip_newfile;
    target_endfile(nextfile_tok) = ip_endfile;
    return list_create(nextfile_tok);
}

INSTRUCTION *mk_exit(INSTRUCTION *exit_tok, INSTRUCTION *expr)
{
    // Two cells, so that a bare `exit` can say so (see exit_bare).
    INSTRUCTION *ex = bcalloc(Op_K_exit, 2, exit_tok->source_line);
    bcfree(exit_tok);
    target_end(ex) = ip_end;
    target_atexit(ex) = ip_atexit;
    exit_bare(ex) = expr == nullptr;
    // Op_K_exit takes a value from the stack in either form, so the bare one gets the null string,
    // and exit_bare above keeps the difference.
    if (expr == nullptr)
        expr = list_create(null_string_push(ex->source_line));
    return list_append(expr, ex);
}

INSTRUCTION *mk_return(INSTRUCTION *return_tok, INSTRUCTION *expr)
{
    if (expr == nullptr)
        expr = list_create(null_string_push(return_tok->source_line));
    // The return token is the instruction itself; it needs its value in front of it, even if the
    // program gave none.
    return list_append(expr, return_tok);
}

// The target expression travels inside the token until mk_print takes it out.
INSTRUCTION *mk_redirection(INSTRUCTION *io_tok, INSTRUCTION *target)
{
    redir_exp(io_tok) = target;
    return io_tok;
}

namespace {

// `print $c` with a lone constant c whose numeric value is 0 (print $0).
bool prints_record(INSTRUCTION *args)
{
    // For print $0 there is one expression header with just Op_push_i 0 and Op_field_spec behind
    // it. More than one argument fails the first test, and something like $(0 + i) the second.
    INSTRUCTION *expr = args->next;
    if (last(expr) != last(args))
        return false;
    INSTRUCTION *c = expr->next;
    if (c->opcode != Op_push_i || c->next != last(expr) || last(expr)->opcode != Op_field_spec)
        return false;
    return force_number(memory(c))->numval == 0;
}

void free_args(INSTRUCTION *args)
{
    // Relies on the exact shape that prints_record has accepted. The links are read out first,
    // since freed instructions cannot be followed.
    INSTRUCTION *expr = args->next;
    INSTRUCTION *c = expr->next;
    INSTRUCTION *field = c->next;
    unref(memory(c));
    bcfree(c);
    bcfree(field);
    bcfree(expr);
    bcfree(args);
}

} // namespace

INSTRUCTION *mk_print(INSTRUCTION *print_tok, INSTRUCTION *args, INSTRUCTION *redir)
{
    INSTRUCTION *list = nullptr;
    long kind = 0;
    if (redir != nullptr) {
        // The target and the type are copied out before the token is freed. A kind of 0 means no
        // redirection.
        list = redir_exp(redir);
        kind = redir_type(redir);
        bcfree(redir);
    }
    redir_type(print_tok) = kind;

    // print and print $0 become one instruction that writes the record without a field lookup.
    // printf is not included, as the opcode test shows.
    if (print_tok->opcode == Op_K_print && (args == nullptr || prints_record(args))) {
        if (args != nullptr)
            free_args(args);
        print_tok->opcode = Op_K_print_rec;
        expr_count(print_tok) = 0;
    } else {
        // The redirection target is evaluated before the arguments and so lies below them on the
        // stack; it is not part of the count.
        expr_count(print_tok) = count_expressions(&args, false);
        if (args != nullptr)
            list = list != nullptr ? list_merge(list, args) : args;
    }
    return list != nullptr ? list_append(list, print_tok) : list_create(print_tok);
}

// Turns the bracket at the end of a subscript list into plain code for one key. For delete a[i, j]
// it becomes an Op_concat of 2 values joined with the subscript separator; for a[i] the value is
// already the key and the bracket becomes Op_no_op. The count is read before the operand is
// cleared.
INSTRUCTION *mk_delete_sub(INSTRUCTION *bracket)
{
    INSTRUCTION *rb = last(bracket);
    long n = sub_count(rb);
    rb->operand1.ldl = 0;
    if (n > 1) {
        rb->opcode = Op_concat;
        concat_flag(rb) = CSUBSEP;
        expr_count(rb) = n;
    } else {
        rb->opcode = Op_no_op;
    }
    return bracket;
}

INSTRUCTION *mk_delete(INSTRUCTION *delete_tok, INSTRUCTION *name, INSTRUCTION *subs, int count)
{
    NODE *array = token_variable(name, Node_var_new);
    name->opcode = Op_push_array;
    memory(name) = array;
    delete_tok->opcode = Op_K_delete;
    // `count` is the number of subscript levels, and 0 stands for deleting the whole array. The
    // subscripts are pushed first and the array last, the reverse of mk_subscripted.
    expr_count(delete_tok) = subs != nullptr ? count : 0;
    INSTRUCTION *list = subs != nullptr ? list_append(subs, name) : list_create(name);
    return list_append(list, delete_tok);
}

// Layout: Op_line_range, first condition, pair, second condition, pair, end marker. Both pairs
// point back to the range instruction, which holds the state `triggered` between records, starting
// at 0.
INSTRUCTION *mk_range(INSTRUCTION *first, INSTRUCTION *second)
{
    add_lint(first, LINT_assign_in_cond);
    add_lint(second, LINT_assign_in_cond);
    bool markers = pretty_printing();
    INSTRUCTION *range = bcalloc(Op_line_range, markers ? 2 : 1, 0);
    INSTRUCTION *end_marker = instruction(Op_no_op);
    // Lets a range that is already open skip its first condition. The address must be read before
    // the merge below frees the header of `second`.
    target_jmp(range) = second->next;
    triggered(range) = 0;

    INSTRUCTION *pair1 = instruction(Op_cond_pair);
    // When the first condition fails, the second is skipped and control goes to the end marker.
    target_jmp(pair1) = end_marker;
    line_range(pair1) = range;
    INSTRUCTION *pair2 = instruction(Op_cond_pair);
    target_jmp(pair2) = end_marker;
    line_range(pair2) = range;
    if (markers) {
        first_cond_pair(range) = pair1;
        second_cond_pair(range) = pair2;
    }
    INSTRUCTION *list = list_prepend(first, range);
    list_append(list, pair1);
    list_merge(list, second);
    list_append(list, pair2);
    return list_append(list, end_marker);
}

int find_line(INSTRUCTION *list, int which)
{
    int found = 0;
    for (INSTRUCTION *ip = list->next; ip != nullptr; ip = ip->next) {
        int line = ip->source_line;
        if (which == FIRST_LINE) {
            if (line > 0 && (found == 0 || line < found))
                found = line;
        } else if (line > found) {
            found = line;
        }
        if (ip == last(list))
            break;
    }
    return found;
}

// Finishes one rule and files it under the kind in `rule`. For a pattern rule the code is: rule
// header, condition, Op_jmp_false to the end marker, action, end marker. BEGIN, END and the like
// come in with their Op_rule token as `pattern` and have no condition.
INSTRUCTION *append_rule(INSTRUCTION *pattern, INSTRUCTION *action)
{
    bool markers = pretty_printing();
    INSTRUCTION *rp;
    INSTRUCTION *code;

    if (pattern != nullptr && pattern->opcode == Op_rule) {
        rp = pattern;
        if (action == nullptr)
            action = list_create(instruction(Op_no_op));
        if (markers)
            list_append(action, instruction(Op_no_op));
        // Recorded before the rule header is put in front, so the range covers the action only.
        action_start(rp) = action->next;
        action_end(rp) = last(action);
        first_line(rp) = rp->source_line;
        last_line(rp) = lastline;
        code = list_prepend(action, rp);
    } else {
        rp = bcalloc(Op_rule, 3, 0);
        in_rule(rp) = RULE_MAIN;
        source_file(rp) = const_cast<char *>(source);
        INSTRUCTION *end_marker = instruction(Op_no_op);
        if (pattern != nullptr) {
            INSTRUCTION *jmp_false = instruction(Op_jmp_false);
            target_jmp(jmp_false) = end_marker;
            // The range of lines is taken from the pattern's own instructions, because the lexer
            // has moved on by now.
            rp->source_line = find_line(pattern, FIRST_LINE);
            first_line(rp) = rp->source_line;
            if (action != nullptr) {
                last_line(rp) = lastline;
            } else {
                last_line(rp) = find_line(pattern, LAST_LINE);
                // A pattern without an action prints the record: kind 0 and no arguments, as
                // mk_print makes it for a bare print.
                INSTRUCTION *pr = instruction(Op_K_print_rec);
                redir_type(pr) = 0;
                expr_count(pr) = 0;
                action = list_create(pr);
                if (markers)
                    list_prepend(action, instruction(Op_exec_count));
            }
            list_append(pattern, jmp_false);
            if (markers) {
                list_prepend(pattern, instruction(Op_exec_count));
                list_prepend(action, instruction(Op_exec_count));
            }
            action_start(rp) = action->next;    // the merge frees the action's header
            code = list_merge(pattern, action);
        } else {
            if (action == nullptr)
                action = list_create(instruction(Op_no_op));
            if (markers)
                list_prepend(action, instruction(Op_exec_count));
            rp->source_line = firstline;
            first_line(rp) = firstline;
            last_line(rp) = lastline;
            action_start(rp) = action->next;
            code = action;
        }
        action_end(rp) = end_marker;
        list_append(code, end_marker);
        list_prepend(code, rp);
    }

    // The second cell of the rule is what gets linked, so the list of rules does not disturb the
    // next pointer of the first cell, which belongs to the running code.
    list_append(rule_list, rp + 1);
    // A value of `rule` outside the table is filed as a main rule, so the index stays in range.
    int kind = rule > 0 && rule < RULE_BLOCKS ? rule : RULE_MAIN;
    rule_block[kind] = rule_block[kind] == nullptr ? code : list_merge(rule_block[kind], code);
    return code;
}

// ---------------------------------------------------------------------------
// The program

namespace {

// The rule block of `kind`, made from `marker` alone when empty, or with
// `marker` put in front.
INSTRUCTION *block_with_marker(int kind, INSTRUCTION *marker)
{
    // A reference, so the stored slot is updated too. The marker comes first in the block, and
    // jumps to it run the whole block.
    INSTRUCTION *&block = rule_block[kind];
    block = block == nullptr ? list_create(marker) : list_prepend(block, marker);
    return block;
}

INSTRUCTION *merge_nonempty(INSTRUCTION *program, INSTRUCTION *block)
{
    if (block == nullptr)
        return program;
    return program == nullptr ? block : list_merge(program, block);
}

} // namespace

// Joins the rule blocks and the fixed landing points into one chain and returns its first
// instruction, with the header freed. It also empties rule_block for a later parse.
INSTRUCTION *mk_program()
{
    INSTRUCTION *end_block = block_with_marker(RULE_END, ip_end);
    INSTRUCTION *program;

    // Code outside the main context runs straight through once: no files, no record loop, no exit
    // handling.
    if (!in_main_context()) {
        program = merge_nonempty(rule_block[RULE_BEGIN], rule_block[RULE_MAIN]);
        program = merge_nonempty(program, end_block);
        list_append(program, instruction(Op_stop));
    } else {
        // Has to be asked before the marker is added, since afterwards the block is not NULL in
        // either case.
        bool had_endfile = rule_block[RULE_ENDFILE] != nullptr;
        INSTRUCTION *endfile_block = block_with_marker(RULE_ENDFILE, ip_endfile);
        INSTRUCTION *beginfile_block = block_with_marker(RULE_BEGINFILE, ip_beginfile);
        if (had_endfile)
            has_endfile(ip_rec) = 1;
        INSTRUCTION *main_block = rule_block[RULE_MAIN];

        if (main_block == nullptr && is_single(end_block) && is_single(beginfile_block)
            && is_single(endfile_block)) {
            // Only BEGIN rules: no record loop, no input is read.
            bcfree(ip_rec);
            ip_rec = nullptr;
            ip_newfile = nullptr;        // two cells: left to the pool
            // The two blocks are kept even without a record loop and put behind Op_stop: a plain
            // getline in BEGIN has them as targets, but normal flow does not run into them.
            list_append(beginfile_block, instruction(Op_after_beginfile));
            list_append(endfile_block, instruction(Op_after_endfile));
            program = merge_nonempty(rule_block[RULE_BEGIN], end_block);
            list_append(program, ip_atexit);
            list_append(program, instruction(Op_stop));
            list_merge(program, beginfile_block);
            list_merge(program, endfile_block);
        } else {
            // With an END or file rule but no main rule, the input is still read to its end, so
            // the loop needs something between reading and jumping back.
            if (main_block == nullptr)
                main_block = list_create(instruction(Op_no_op));
            list_append(endfile_block, instruction(Op_after_endfile));
            list_prepend(main_block, ip_rec);
            INSTRUCTION *jmp = instruction(Op_jmp);
            target_jmp(jmp) = ip_rec;
            list_append(main_block, jmp);
            list_append(beginfile_block, instruction(Op_after_beginfile));

            program = rule_block[RULE_BEGIN];
            // Final order: BEGIN, Op_newfile, BEGINFILE, record loop, ENDFILE, END, Op_atexit,
            // Op_stop. The loop never falls out of its Op_jmp; it is left through the targets that
            // the fixed instructions hold.
            program = program == nullptr ? list_create(ip_newfile) : list_append(program, ip_newfile);
            list_merge(program, beginfile_block);
            list_merge(program, main_block);
            list_merge(program, endfile_block);
            list_merge(program, end_block);
            list_append(program, ip_atexit);
            list_append(program, instruction(Op_stop));
        }
    }
    for (INSTRUCTION *&block : rule_block)
        block = nullptr;
    INSTRUCTION *first = program->next;
    bcfree(program);
    return first;
}

// Compiles the whole program into *pcode and returns nonzero if parsing failed or errors were
// counted. *pcode is set in both cases, so the caller has to check the result before using the
// code.
int parse_program(INSTRUCTION **pcode)
{
    ip_end = bcalloc(Op_no_op, 1, 0);
    if (in_main_context()) {
        ip_endfile = bcalloc(Op_no_op, 1, 0);
        ip_beginfile = bcalloc(Op_no_op, 1, 0);
        ip_rec = bcalloc(Op_get_record, 1, 0);
        ip_newfile = bcalloc(Op_newfile, 2, 0);
        // These links tie the loop together: no more files leads to END, the end of a file to
        // ENDFILE, and the record reader back to Op_newfile.
        target_jmp(ip_newfile) = ip_end;
        target_endfile(ip_newfile) = ip_endfile;
        target_get_record(ip_newfile) = ip_rec;
        target_newfile(ip_rec) = ip_newfile;
        ip_atexit = bcalloc(Op_atexit, 1, 0);
    } else {
        ip_endfile = ip_beginfile = ip_rec = ip_newfile = ip_atexit = nullptr;
    }

    // The source list is circular with srcfiles as its head. Extension libraries hold no program
    // text and are passed over to find the first real source.
    sourcefile = srcfiles->next;
    while (sourcefile != srcfiles && sourcefile->stype == SOURCE_EXTLIB)
        sourcefile = sourcefile->next;
    lexeof = false;
    lexptr = nullptr;
    lasttok = 0;
    for (INSTRUCTION *&block : rule_block)
        block = nullptr;
    errcount = 0;
    init_token_buffer();

    int ret = yyparse();
    *pcode = mk_program();
    source = nullptr;
    sourceline = 0;
    if (ret == 0)
        check_funcs();

    // Done after the parse, when max_args is final; the array is made two slots larger than the
    // largest count.
    args_array = static_cast<NODE **>(erealloc(args_array,
        static_cast<size_t>(max_args + 2) * sizeof(NODE *), "parse_program", "args_array"));
    return ret != 0 || errcount != 0;
}

// ---------------------------------------------------------------------------
// Built-in calls

namespace {

bool ends_in(INSTRUCTION *expr, OPCODE op) { return expr != nullptr && last(expr)->opcode == op; }

// Makes the n-th argument a regular-expression argument; the argument list
// follows when the argument was its last.
NODE *regexp_argument(INSTRUCTION *args, int n)
{
    // The argument must exist, as a NULL from nth_expression is not handled here; snode checks the
    // argument count beforehand.
    INSTRUCTION *expr = nth_expression(args, n);
    bool was_last = last(expr) == last(args);
    NODE *re = mk_rexp(expr);
    // mk_rexp may have added an instruction behind the argument. If it was the final one, the
    // outer list would still end one instruction too early, and joining the arguments would go
    // wrong.
    if (was_last)
        last(args) = last(expr);
    return re;
}

// An argument ending in a plain variable push passes the array itself.
void array_argument(INSTRUCTION *expr)
{
    // Only the opcode changes; a NULL argument is ignored, so callers can ask for optional ones
    // without a test.
    if (ends_in(expr, Op_push))
        last(expr)->opcode = Op_push_array;
}

// An argument that is exactly one plain variable push may be an array.
void maybe_array_argument(INSTRUCTION *expr)
{
    if (expr != nullptr && is_single(expr) && expr->next->opcode == Op_push)
        expr->next->opcode = Op_push_arg;
}

// The last step for a built-in call: it dissolves the expression headers, so arguments can no
// longer be picked out by number afterwards.
INSTRUCTION *finish_call(INSTRUCTION *args, INSTRUCTION *call)
{
    if (args == nullptr) {
        arg_count(call) = 0;
        return list_create(call);
    }
    arg_count(call) = count_expressions(&args, false);
    return list_append(args, call);
}

// The string constant an argument ends in, or NULL.
NODE *string_constant(INSTRUCTION *expr)
{
    if (!ends_in(expr, Op_push_i))
        return nullptr;
    NODE *n = memory(last(expr));
    return (n->flags & STRING) != 0 ? n : nullptr;
}

// The warnings of --gen-pot for misused message-catalog calls, or the
// catalog entries of their messages.
void gen_pot_entries(const char *name, INSTRUCTION *args, int line)
{
    if (strcmp(name, "dcgettext") == 0) {
        NODE *text = string_constant(nth_expression(args, 1));
        if (text == nullptr)
            return;
        // A string already marked with a leading underscore has INTLSTR set; it gets the warning
        // instead of a catalog entry.
        if ((text->flags & INTLSTR) != 0)
            warning_ln(line, _("use of dcgettext(_\"...\") is incorrect: remove leading underscore"));
        else
            dumpintlstr(text->stptr, text->stlen);
    } else if (strcmp(name, "dcngettext") == 0) {
        NODE *text1 = string_constant(nth_expression(args, 1));
        NODE *text2 = string_constant(nth_expression(args, 2));
        if (text1 == nullptr || text2 == nullptr)
            return;
        if (((text1->flags | text2->flags) & INTLSTR) != 0)
            warning_ln(line, _("use of dcngettext(_\"...\") is incorrect: remove leading underscore"));
        else
            dumpintlstr2(text1->stptr, text1->stlen, text2->stptr, text2->stlen);
    }
}

// Handles sub, gsub and gensub. The first argument becomes a regexp, a missing target becomes $0,
// and the flags tell the common instruction which of the three it is.
INSTRUCTION *substitution_call(const KEYWORD &row, INSTRUCTION *args, INSTRUCTION *call, int nexp)
{
    sub_flags(call) = 0;
    regexp_argument(args, 1);
    if (strcmp(row.name, "gensub") == 0) {
        sub_flags(call) |= GENSUB;
        // gensub returns its result and changes nothing, so its target is an ordinary value and
        // needs no address or hook.
        if (nexp == 3)
            args = mk_expression_list(args, field0_list());
        return finish_call(args, call);
    }
    if (strcmp(row.name, "gsub") == 0)
        sub_flags(call) |= GSUB;
    if (nexp == 2)
        args = mk_expression_list(args, field0_list());

    // Found before finish_call, which dissolves the headers. The instruction pointers themselves
    // stay valid, since only headers are freed there.
    INSTRUCTION *target = last(nth_expression(args, 3));
    INSTRUCTION *tp = nullptr;
    if (target->opcode == Op_push_i) {
        if (do_lint())
            lintwarn_ln(call->source_line, _("%s: string literal as last arg of substitute has no effect"),
                        row.name);
        sub_flags(call) |= LITERAL;
    } else if ((tp = make_assignable(target)) == nullptr) {
        // The error is recorded and building goes on, with `tp` left NULL so that no hook is
        // added.
        yyerror(_("%s third parameter is not a changeable object"), row.name);
    } else {
        do_reference(tp) = 1;
    }
    INSTRUCTION *list = finish_call(args, call);
    // Follows the call, because the target is changed by the call itself.
    if (tp != nullptr)
        if (INSTRUCTION *hook = assignment_hook(tp, Op_sub_builtin); hook != nullptr)
            list_append(list, hook);
    return list;
}

// split and patsplit: the array argument, the separator (the variable FS or
// FPAT when not given) as a regexp argument, and the separators' array.
void split_arguments(INSTRUCTION *&args, INSTRUCTION *call, int nexp, const char *default_sep,
                     bool flag_default)
{
    array_argument(nth_expression(args, 2));
    bool supplied_here = nexp == 2;
    if (supplied_here) {
        INSTRUCTION *push = instruction(Op_push);
        // variable() receives a malloced name, hence the copy of the literal.
        memory(push) = variable(call->source_line, estrdup(default_sep, strlen(default_sep)),
                                Node_var_new);
        args = mk_expression_list(args, list_create(push));
    }
    NODE *sep = regexp_argument(args, 3);
    // Marks a split without a separator as using FS by default, in contrast to one where the
    // program wrote FS itself.
    if (supplied_here && flag_default)
        sep->regex_flags |= REGEX_FS_DEFAULT_FLAG;
    if (nexp == 4)
        array_argument(nth_expression(args, 4));
}

// An extension argument warned about once under lint and refused in
// traditional mode; false when refused.
bool extension_argument(const char *text, bool &warned, int line)
{
    // `warned` belongs to the caller's feature, so each extension is reported once and not at
    // every use.
    if (do_lint() && !warned) {
        warned = true;
        lintwarn_ln(line, "%s", text);
    }
    if (do_traditional()) {
        yyerror("%s", text);
        return false;
    }
    return true;
}

bool match_third_warned = false;
bool close_second_warned = false;

} // namespace

// Checks a built-in call against its table row and rewrites the arguments that are not plain
// values: regexps, arrays, defaults. Returns the finished instruction list, or NULL when an error
// was reported. The work on single arguments must come before finish_call, which removes their
// headers.
INSTRUCTION *snode(INSTRUCTION *args, INSTRUCTION *call)
{
    const KEYWORD &row = tokentab[keyword_index(call)];
    int nexp = expression_count(args);
    unsigned counts = row.flags & KEYWORD_ARGCOUNTS;
    // Bit n of the mask allows n arguments: with bits 2 and 3 set, nexp = 3 tests 8 and passes,
    // nexp = 1 tests 2 and fails. A mask of 0 means no check, and counts above 7 are refused
    // before the shift.
    if (counts != 0 && (nexp > 7 || (counts & (1u << nexp)) == 0)) {
        yyerror(_("%d is invalid as number of arguments for %s"), nexp, row.name);
        return nullptr;
    }

    if (row.opcode == Op_sub_builtin)
        return substitution_call(row, args, call, nexp);

    builtin_func(call) = row.builtin;
    const char *name = row.name;
    if (strcmp(name, "length") == 0) {
        // length alone means length($0). The count is set to 1 by hand, because this list does not
        // go through finish_call.
        if (nexp == 0) {
            INSTRUCTION *list = field0_list();
            arg_count(call) = 1;
            return list_append(list, call);
        }
        maybe_array_argument(nth_expression(args, 1));
    } else if (strcmp(name, "isarray") == 0) {
        maybe_array_argument(nth_expression(args, 1));
    } else if (strcmp(name, "match") == 0) {
        regexp_argument(args, 2);
        if (nexp == 3) {
            if (!extension_argument(_("match: third argument is a vorn extension"), match_third_warned, call->source_line))
                return nullptr;
            array_argument(nth_expression(args, 3));
        }
    } else if (strcmp(name, "split") == 0) {
        split_arguments(args, call, nexp, "FS", true);
    } else if (strcmp(name, "patsplit") == 0) {
        split_arguments(args, call, nexp, "FPAT", false);
    } else if (strcmp(name, "close") == 0) {
        if (nexp == 2
            && !extension_argument(_("close: second argument is a vorn extension"), close_second_warned, call->source_line))
            return nullptr;
    } else if (strcmp(name, "dcgettext") == 0 || strcmp(name, "dcngettext") == 0) {
        if ((do_flags & DO_GEN_POT) != 0)
            gen_pot_entries(name, args, call->source_line);
    } else if (strcmp(name, "asort") == 0 || strcmp(name, "asorti") == 0) {
        // Both arguments are arrays; a missing second one is NULL and is ignored.
        array_argument(nth_expression(args, 1));
        array_argument(nth_expression(args, 2));
    } else if (strcmp(name, "index") == 0) {
        if (ends_in(nth_expression(args, 2), Op_match_rec))
            r_fatal(_("index: regexp constant as second argument is not allowed"));
    }
    return finish_call(args, call);
}

// Searches the keyword table backwards from function to name. If several keywords share one
// function, the first in the table wins. NULL when there is none.
const char *getfname(builtin_t fptr)
{
    if (fptr == nullptr)
        return nullptr;
    for (int i = 0; i < tokentab_size; i++)
        if (tokentab[i].builtin == fptr)
            return tokentab[i].name;
    return nullptr;
}

// ---------------------------------------------------------------------------
// User-defined functions

namespace {

// One function name's uses, for the lint checks of undefined and unused
// functions.  Counters stop at their largest value instead of wrapping, so
// that many calls never read as none.
struct FUNC_USE_ENTRY {
    char *name;
    int16_t call_count;
    int16_t def_count;
    int16_t ext_count;
    FUNC_USE_ENTRY *next;
};

constexpr unsigned long FTABLE_SIZE = 1021;
// Hash chains filled by func_use during the parse and emptied again by check_funcs.
FUNC_USE_ENTRY *ftable[FTABLE_SIZE];

void count_up(int16_t &counter)
{
    if (counter < INT16_MAX)
        counter++;
}

} // namespace

// Counts one use of a function name, making its entry at the first use. The entry keeps a copy of
// the name, so the caller's text may be freed.
void func_use(const char *name, FUNC_USE_KIND how)
{
    size_t len = strlen(name);
    size_t ind = hash(name, len, FTABLE_SIZE, nullptr);
    FUNC_USE_ENTRY *fp = ftable[ind];
    while (fp != nullptr && strcmp(fp->name, name) != 0)
        fp = fp->next;
    if (fp == nullptr) {
        // Allocated zeroed, so the counters start at 0.
        fp = static_cast<FUNC_USE_ENTRY *>(ezalloc(sizeof(FUNC_USE_ENTRY), "func_use", "fp"));
        fp->name = static_cast<char *>(emalloc(len + 1, "func_use", "fp->name"));
        memcpy(fp->name, name, len + 1);
        fp->next = ftable[ind];
        ftable[ind] = fp;
    }
    switch (how) {
    case USE_DEFINED:
        count_up(fp->def_count);
        break;
    case USE_CALLED:
        count_up(fp->call_count);
        break;
    case USE_EXTENSION:
        // An extension function counts as defined too, and ext_count then keeps it out of both
        // reports.
        count_up(fp->def_count);
        count_up(fp->ext_count);
        break;
    }
}

void track_ext_func(const char *name)
{
    func_use(name, USE_EXTENSION);
}

// Reports the mismatches under lint, then frees the table. The freeing happens without lint as
// well, so a second call finds an empty table.
void check_funcs()
{
    bool report = in_main_context() && do_lint();
    for (FUNC_USE_ENTRY *&bucket : ftable) {
        for (FUNC_USE_ENTRY *fp = bucket; fp != nullptr;) {
            // An entry exists only because of some use, so without a definition it must have been
            // called.
            if (report && fp->def_count == 0 && fp->ext_count == 0)
                lintfunc(_("function `%s' called but never defined"), fp->name);
            if (report && fp->call_count == 0 && fp->ext_count == 0)
                lintfunc(_("function `%s' defined but never called directly"), fp->name);
            FUNC_USE_ENTRY *next = fp->next;
            free(fp->name);
            free(fp);
            fp = next;
        }
        bucket = nullptr;
    }
}

// Turns the parameter tokens into an array of `pcount` names and frees the tokens and their
// header. The caller owns the array and the names. Errors are reported, but the name is stored
// regardless, so the array is complete in any case.
char **check_params(char *fname, int pcount, INSTRUCTION *list)
{
    auto **pnames = static_cast<char **>(emalloc(static_cast<size_t>(pcount) * sizeof(char *),
                                                 "check_params", "pnames"));
    int i = 0;
    INSTRUCTION *p = list->next;
    while (p != nullptr && i < pcount) {
        // Read before the token is freed at the end of the round.
        INSTRUCTION *next = p == last(list) ? nullptr : p->next;
        char *name = token_text(p);
        token_text(p) = nullptr;
        if (strcmp(name, fname) == 0)
            error_ln(p->source_line, _("function `%s': can't use function name as parameter name"), fname);
        else if (is_std_var(name))
            error_ln(p->source_line, _("function `%s': can't use special variable `%s' as a function parameter"),
                     fname, name);
        // Compares with the names already stored. For (a, b, a) the third has i = 2 and matches j
        // = 0, so the message says that parameter #3 duplicates #1.
        for (int j = 0; j < i; j++)
            if (strcmp(name, pnames[j]) == 0)
                error_ln(p->source_line, _("function `%s': parameter #%d, `%s', duplicates parameter #%d"),
                         fname, i + 1, name, j + 1);
        pnames[i++] = name;
        bcfree(p);
        p = next;
    }
    // After a syntax error in the list some positions may have no token.
    for (; i < pcount; i++)
        pnames[i] = estrdup("", 0);
    bcfree(list);
    return pnames;
}

// Enters the function before its body is parsed, so that the body can see its parameters and call
// the function itself. Returns 0, or -1 if the name is taken; `fname` is freed in that case and
// goes to the symbol table otherwise.
int install_function(char *fname, INSTRUCTION *fi, INSTRUCTION *params)
{
    if (lookup(fname) != nullptr || is_deferred_variable(fname)) {
        error_ln(fi->source_line, _("function name `%s' previously defined"), fname);
        free(fname);
        return -1;
    }
    // Positions count from 0, so with three parameters the last has position 2 and the count is 3.
    int pcount = params != nullptr ? static_cast<int>(param_pos(last(params))) + 1 : 0;
    NODE *f = install_symbol(fname, Node_func);
    func_node(fi) = f;
    f->param_cnt = pcount;
    f->code_ptr = fi;
    f->params = nullptr;
    if (pcount > 0) {
        char **pnames = check_params(fname, pcount, params);
        f->params = make_params(pnames, pcount);
        // Frees the array only; the names in it have been handed to make_params.
        free(pnames);
        // Makes the parameters visible as names while the body is parsed. mk_function undoes this
        // with remove_params, so the two calls belong together.
        install_params(f);
    } else if (params != nullptr) {
        bcfree(params);
    }
    return 0;
}

// Completes what install_function began; func_node(fi) must be set. The result is the function's
// header instruction with the body linked behind it, not a list.
INSTRUCTION *mk_function(INSTRUCTION *fi, INSTRUCTION *def)
{
    // Falling off the end returns the empty value; line 0 keeps the printer
    // from showing this return.
    list_append(def, null_string_push(0));
    list_append(def, bcalloc(Op_K_return, 1, 0));
    if (pretty_printing())
        list_prepend(def, instruction(Op_exec_count));

    action_start(fi) = def->next;
    // The implicit return added above is included in the range.
    action_end(fi) = last(def);
    first_line(fi) = fi->source_line;
    last_line(fi) = lastline;
    fi->next = def->next;
    bcfree(def);
    // Links the second cell, as append_rule does for rules, since the first cell's next now leads
    // into the body.
    list_append(rule_list, fi + 1);

    NODE *f = func_node(fi);
    func_use(f->vname, USE_DEFINED);
    remove_params(f);
    return fi;
}

// Warns about arguments ending in a regexp constant, which is a match against the record and so
// passes its result. It needs the separate expression headers and must run before
// count_expressions joins them.
void param_sanity(INSTRUCTION *arglist)
{
    if (arglist == nullptr)
        return;
    int i = 1;
    for (INSTRUCTION *expr = arglist->next;; expr = last(expr)->next, i++) {
        INSTRUCTION *ip = last(expr);
        if (ip->opcode == Op_match_rec)
            warning_ln(ip->source_line, _("regexp constant for parameter #%d yields boolean value"), i);
        if (ip == last(arglist))
            break;
    }
}

namespace {

int parms_shadow(INSTRUCTION *pc, void *data)
{
    NODE *func = func_node(pc);
    if (func->param_cnt == 0)
        return 0;
    // warning() reports at the current source position, so it is set to the function's header
    // first.
    source = source_file(pc);
    sourceline = pc->source_line;
    for (long i = 0; i < func->param_cnt; i++) {
        const char *pname = func->params[i].vname;
        // Parameters are no longer installed after mk_function, so a name found here is a
        // different, global symbol.
        if (lookup(pname) != nullptr) {
            warning(_("function `%s': parameter `%s' shadows global variable"), func->vname, pname);
            *static_cast<bool *>(data) = true;
        }
    }
    return 0;
}

} // namespace

void shadow_funcs()
{
    // The check sets the source position and prints as it goes, so it is meant to run once; a
    // second call ends the program.
    static int calls = 0;
    if (calls++ != 0)
        r_fatal(_("shadow_funcs() called twice!"));
    NODE **list = function_list(true);
    bool shadow = false;
    foreach_func(list, parms_shadow, &shadow);
    free(list);
    // The single findings go out through warning. Only if lint messages go elsewhere, for instance
    // to a function that ends the run, does a closing message follow, after the whole list has
    // been shown.
    if (shadow && lintfunc != warning)
        lintfunc(_("there were shadowed variables."));
}
