// profile.cpp: the program printer and the profiler.
//
// The printer turns compiled code back into AWK text.  It walks the
// instruction lists in order, rebuilding each expression on a stack of texts
// (operands first, the operator last, as the code itself computes them) and
// writing statements to the profile stream, one tab per nesting level and,
// when profiling, each statement's execution count in the left margin.  It
// reads the marker instructions that the code generator keeps while
// pretty-printing (Op_exec_count before each statement, Op_K_if, Op_K_while
// and the other keyword markers around compound statements), which tell it
// where the parts of a statement begin and end.
//
// The profiler owns the profile stream: the header, the extension list and
// the function section around the printed program, and the two signals that
// write a profile while the program runs.  A signal handler only records the
// request; the interpreter writes the profile between two instructions
// (dump_on_signal), where the code, the counts and the call list are steady
// and buffered output and allocation are safe to use.
#include "awkgram.h"

#include <cmath>
#include <csignal>
#include <ctime>
#include <string>

volatile sig_atomic_t profile_signal_pending = 0;

namespace {

// ---------------------------------------------------------------------------
// State

FILE *prof_fp = nullptr;            // the profile or pretty-printed program
std::string prof_name;              // its name, for messages

// Text-stack entry flags (NODE::flags of an entry).
enum : uint32_t {
    PP_TEXT_BORROWED = 1,           // the text belongs to someone else
    PP_TEXT_OWNED = 2,              // the text is freed with the entry
    // The text holds a `>` comparison or a getline pipe that no parentheses
    // enclose: inside an unredirected print it would read as a redirection.
    PP_TEXT_IO_SYMBOL = 4,
};

NODE *pp_stack = nullptr;           // top of the text stack, linked through list_next
int64_t indent_level = 0;           // nesting level, in tabs
long rule_count[MAXRULE];           // rules printed of each kind in this dump
bool func_heading_due = true;       // no function printed yet in this run
NODE *func_params = nullptr;        // parameter cells of the function being printed
NODE **pp_args = nullptr;           // scratch vector of pp_list, entries 1..n
long npp_args = 0;
bool lib_heading_written = false;   // the extension list's heading, once per run

// Bits of profile_signal_pending.
enum : int { DUMP_REQUESTED = 1, DUMP_AND_EXIT_REQUESTED = 2 };

// ---------------------------------------------------------------------------
// Text entries

OPCODE entry_type(const NODE *e) { return static_cast<OPCODE>(e->type); }

// An entry not yet on the stack.
NODE *new_entry(OPCODE type, char *text, uint32_t flags)
{
    NODE *e = getblock<NODE>(BLOCK_NODE);
    e->pp_text = text;
    e->pp_textlen = strlen(text);
    e->type = static_cast<NODETYPE>(type);
    e->flags = flags;
    e->list_next = nullptr;
    return e;
}

NODE *pp_push(OPCODE type, char *text, uint32_t flags)
{
    NODE *e = new_entry(type, text, flags);
    e->list_next = pp_stack;
    pp_stack = e;
    return e;
}

// A new entry owning a copy of `text`.
NODE *pp_push(OPCODE type, const std::string &text, uint32_t io_flag = 0)
{
    return pp_push(type, estrdup(text.data(), text.size()), PP_TEXT_OWNED | io_flag);
}

NODE *pp_pop()
{
    NODE *e = pp_stack;
    if (e == nullptr)
        fatal_internal(__FILE__, __LINE__);
    pp_stack = e->list_next;
    return e;
}

void pp_free(NODE *e)
{
    if ((e->flags & PP_TEXT_OWNED) != 0)
        free(e->pp_text);
    freeblock(e, BLOCK_NODE);
}

std::string text_of(const NODE *e) { return std::string(e->pp_text, e->pp_textlen); }

// The entry's text, releasing the entry.
std::string take(NODE *e)
{
    std::string s = text_of(e);
    pp_free(e);
    return s;
}

uint32_t io_flag_of(const NODE *e) { return e->flags & PP_TEXT_IO_SYMBOL; }

void pp_parenthesize(NODE *e)
{
    size_t len = e->pp_textlen;
    auto s = static_cast<char *>(emalloc(len + 3, "pp_parenthesize", "str"));
    s[0] = '(';
    memcpy(s + 1, e->pp_text, len);
    s[len + 1] = ')';
    s[len + 2] = '\0';
    if ((e->flags & PP_TEXT_OWNED) != 0)
        free(e->pp_text);
    e->pp_text = s;
    e->pp_textlen = len + 2;
    e->flags = PP_TEXT_OWNED;       // parentheses also protect a `>` inside
}

// ---------------------------------------------------------------------------
// Precedence

int prec_level(OPCODE type)
{
    switch (type) {
    case Op_subscript:
    case Op_match_rec:
    case Op_K_delete_loop:
    case Op_builtin:
    case Op_func_call:
    case Op_push:
    case Op_push_arg:
    case Op_push_i:
    case Op_push_re:
    case Op_push_array:
    case Op_push_param:
    case Op_push_lhs:
    case Op_subscript_lhs:
        return 15;
    case Op_field_spec:
    case Op_field_spec_lhs:
        return 14;
    case Op_exp:
    case Op_exp_i:
        return 13;
    case Op_preincrement:
    case Op_predecrement:
    case Op_postincrement:
    case Op_postdecrement:
        return 12;
    case Op_unary_minus:
    case Op_not:
        return 11;
    case Op_times:
    case Op_times_i:
    case Op_quotient:
    case Op_quotient_i:
    case Op_mod:
    case Op_mod_i:
        return 10;
    case Op_plus:
    case Op_plus_i:
    case Op_minus:
    case Op_minus_i:
        return 9;
    case Op_concat:
    case Op_assign_concat:
        return 8;
    case Op_equal:
    case Op_notequal:
    case Op_greater:
    case Op_leq:
    case Op_geq:
    case Op_match:
    case Op_nomatch:
        return 7;
    case Op_K_getline_redir:
    case Op_K_getline:
        return 6;
    case Op_less:
    case Op_in_array:
        return 5;
    case Op_and:
        return 4;
    case Op_or:
        return 3;
    case Op_cond_exp:
        return 2;
    case Op_assign:
    case Op_assign_times:
    case Op_assign_quotient:
    case Op_assign_mod:
    case Op_assign_plus:
    case Op_assign_minus:
    case Op_assign_exp:
        return 1;
    default:
        return 0;
    }
}

bool is_binary(OPCODE type)
{
    switch (type) {
    case Op_or:
    case Op_nomatch:
    case Op_K_getline_redir:
    case Op_K_getline:
    case Op_in_array:
    case Op_cond_exp:
        return true;
    default:
        return (type >= Op_times && type <= Op_concat) || type == Op_assign
            || (type >= Op_assign_times && type <= Op_and) || (type >= Op_equal && type <= Op_match);
    }
}

bool is_unary(OPCODE type) { return type == Op_unary_minus || type == Op_not; }

bool is_comparison(OPCODE type) { return type >= Op_equal && type <= Op_geq; }

constexpr int comparison_level = 7;

bool begins_with_sign(const NODE *e)
{
    return e->pp_textlen > 0 && (e->pp_text[0] == '-' || e->pp_text[0] == '+');
}

bool left_needs_parens(OPCODE op, const NODE *left)
{
    const OPCODE lt = entry_type(left);
    const int level = prec_level(op);
    const int llevel = prec_level(lt);
    if (llevel < level && (is_binary(lt) || is_unary(lt)))
        return true;
    if (is_comparison(op))          // comparisons do not chain
        return is_binary(lt) && llevel <= comparison_level;
    if (op == Op_exp || op == Op_exp_i)
        // `^` groups to the right, and `-2 ^ 2` is -(2 ^ 2).
        return (is_binary(lt) && llevel <= level) || begins_with_sign(left);
    return false;
}

bool right_needs_parens(OPCODE op, const NODE *right)
{
    const OPCODE rt = entry_type(right);
    if (!is_binary(rt))
        return false;
    if (prec_level(op) >= prec_level(rt))
        return true;
    return is_comparison(op) && prec_level(rt) <= comparison_level;
}

void parenthesize(OPCODE op, NODE *left, NODE *right)
{
    if (left_needs_parens(op, left))
        pp_parenthesize(left);
    if (right_needs_parens(op, right))
        pp_parenthesize(right);
}

// Unary operators, `$`, exit, return and redirection targets put a binary
// operand in parentheses.
void parenthesize_operand(NODE *e)
{
    if (is_binary(entry_type(e)))
        pp_parenthesize(e);
}

// One element of a concatenation: below concatenation it would take the
// neighbours in, and after another element a leading sign would read as
// subtraction or addition and a leading slash as division.
void parenthesize_concat_element(NODE *e, bool first)
{
    const OPCODE t = entry_type(e);
    bool leading = e->pp_textlen > 0 && (begins_with_sign(e) || e->pp_text[0] == '/');
    if ((is_binary(t) && prec_level(t) < prec_level(Op_concat)) || (!first && leading))
        pp_parenthesize(e);
}

// ---------------------------------------------------------------------------
// Output

void out(const char *text) { fputs(text, prof_fp); }
void out(const std::string &text) { fwrite(text.data(), 1, text.size(), prof_fp); }

void indent(long count)
{
    if (count != 0)
        fprintf(prof_fp, "%6ld  ", count);
    else
        out("\t");
    for (int64_t i = 0; i < indent_level; i++)
        out("\t");
}

void indent_in() { indent_level++; }
void indent_out() { indent_level--; }

void statement_end(bool in_header)
{
    if (!in_header)
        out("\n");
}

} // namespace

// ---------------------------------------------------------------------------
// Quoting and numbers

char *pp_string(const char *in_str, size_t len, int delim)
{
    static const char escapes[] = "\aa\bb\ff\nn\rr\tt\vv";
    size_t ofre = len + 5;
    size_t osiz = ofre;
    auto obuf = static_cast<char *>(emalloc(osiz, "pp_string", "obuf"));
    char *obufout = obuf;
    auto room = [&](size_t need) {
        while (osiz - static_cast<size_t>(obufout - obuf) < need) {
            size_t used = static_cast<size_t>(obufout - obuf);
            osiz *= 2;
            obuf = static_cast<char *>(erealloc(obuf, osiz, "pp_string", "obuf"));
            obufout = obuf + used;
        }
    };
    *obufout++ = static_cast<char>(delim);
    for (size_t i = 0; i < len; i++) {
        const auto c = static_cast<unsigned char>(in_str[i]);
        const char *e = c != 0 ? strchr(escapes, c) : nullptr;
        if (e != nullptr && (e - escapes) % 2 == 0) {
            room(2);
            *obufout++ = '\\';
            *obufout++ = e[1];
        } else if (delim == '"' && (c == '"' || c == '\\')) {
            room(2);
            *obufout++ = '\\';
            *obufout++ = static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            room(2);
            *obufout++ = static_cast<char>(c);
        } else {
            room(8);
            snprintf(obufout, 5, "\\%03o", c);
            obufout += 4;
        }
    }
    room(2);
    *obufout++ = static_cast<char>(delim);
    *obufout = '\0';
    return obuf;
}

namespace {

// Numbers are formatted in the C locale whatever LC_NUMERIC the program
// runs with: the text must read back as a number.
class CNumericLocale {
public:
    CNumericLocale()
    {
        const char *current = setlocale(LC_NUMERIC, nullptr);
        if (current != nullptr && strcmp(current, "C") != 0) {
            saved_ = current;
            setlocale(LC_NUMERIC, "C");
        }
    }
    ~CNumericLocale()
    {
        if (!saved_.empty())
            setlocale(LC_NUMERIC, saved_.c_str());
    }
    CNumericLocale(const CNumericLocale &) = delete;
    CNumericLocale &operator=(const CNumericLocale &) = delete;

private:
    std::string saved_;
};

// The shortest "%g" form, from 6 significant digits up, that reads back as
// the same number.  An infinity (a constant too large for a double) is
// written as such a constant.
char *pp_number(const NODE *n)
{
    const AWKNUM v = n->numval;
    char buf[64];
    if (std::isinf(v)) {
        snprintf(buf, sizeof buf, "%s1e+999", v < 0 ? "-" : "");
    } else {
        const CNumericLocale c_locale;
        for (int prec = 6; prec <= 17; prec++) {
            snprintf(buf, sizeof buf, "%0.*g", prec, v);
            if (std::isnan(v) || strtod(buf, nullptr) == v)
                break;
        }
    }
    return estrdup(buf, strlen(buf));
}

char *pp_node(const NODE *n)
{
    if ((n->flags & NUMBER) != 0)
        return pp_number(n);
    return pp_string(n->stptr, n->stlen, '"');
}

std::string quoted(const NODE *n)
{
    char *s = pp_node(n);
    std::string text(s);
    free(s);
    return text;
}

std::string regexp_text(const NODE *re)
{
    char *s = pp_string(re->regex_exp->stptr, re->regex_exp->stlen, '/');
    std::string text(s);
    free(s);
    return text;
}

// The name of a variable or parameter operand.
const char *var_name(const NODE *m)
{
    const char *name;
    switch (m->type) {
    case Node_param_list:
        name = func_params != nullptr ? func_params[m->param_index].vname : m->vname;
        break;
    case Node_var:
    case Node_var_new:
    case Node_var_array:
        name = m->vname;
        break;
    default:
        fatal_internal(__FILE__, __LINE__);
    }
    if (name == nullptr)
        r_fatal(_("internal error: %s with null vname"), nodetype2str(m->type));
    return name;
}

// ---------------------------------------------------------------------------
// Lists

enum class ListKind {
    plain,
    concat,                         // elements of a concatenation
    print_args,                     // arguments of an unredirected print
};

// Pops n entries and joins them in source order between the two characters
// of `delims` (none when NULL).  The result keeps the elements' `>` flag
// unless parentheses enclose it.
std::string pp_list(long n, const char *delims, const char *sep, ListKind kind, uint32_t *io_flag)
{
    if (n + 2 > npp_args) {
        npp_args = n + 2;
        pp_args = static_cast<NODE **>(erealloc(pp_args, static_cast<size_t>(npp_args) * sizeof(NODE *),
                                                "pp_list", "pp_args"));
    }
    for (long i = n; i >= 1; i--)
        pp_args[i] = pp_pop();

    std::string s;
    uint32_t flags = 0;
    if (delims != nullptr)
        s += delims[0];
    for (long i = 1; i <= n; i++) {
        NODE *e = pp_args[i];
        if (kind == ListKind::concat)
            parenthesize_concat_element(e, i == 1);
        else if (kind == ListKind::print_args && io_flag_of(e) != 0)
            pp_parenthesize(e);
        flags |= io_flag_of(e);
        if (i > 1)
            s += sep;
        s += take(e);
    }
    if (delims != nullptr)
        s += delims[1];
    if (io_flag != nullptr)
        *io_flag = delims != nullptr && delims[0] == '(' ? 0 : flags;
    return s;
}

std::string pp_list(long n, const char *delims, const char *sep, uint32_t *io_flag = nullptr)
{
    return pp_list(n, delims, sep, ListKind::plain, io_flag);
}

std::string call_args(long n)
{
    return n < 1 ? std::string("()") : pp_list(n, "()", ", ");
}

// ---------------------------------------------------------------------------
// The walk

void pprint(INSTRUCTION *startp, INSTRUCTION *endp, bool in_header);

// Prints from `start` through `last`.
void pprint_through(INSTRUCTION *start, INSTRUCTION *last, bool in_header)
{
    pprint(start, last->next, in_header);
}

void print_binary(INSTRUCTION *pc)
{
    NODE *right = pp_pop();
    NODE *left = pp_pop();
    parenthesize(pc->opcode, left, right);
    uint32_t io = io_flag_of(left) | io_flag_of(right);
    if (pc->opcode == Op_greater)
        io |= PP_TEXT_IO_SYMBOL;
    std::string l = take(left);
    std::string r = take(right);
    pp_push(pc->opcode, l + op2str(pc->opcode) + r, io);
}

// The arithmetic forms whose right operand is a constant.
void print_binary_constant(INSTRUCTION *pc)
{
    NODE *left = pp_pop();
    if (left_needs_parens(pc->opcode, left))
        pp_parenthesize(left);
    uint32_t io = io_flag_of(left);
    std::string l = take(left);
    pp_push(pc->opcode, l + op2str(pc->opcode) + quoted(memory(pc)), io);
}

void print_unary(INSTRUCTION *pc)
{
    NODE *operand = pp_pop();
    OPCODE t = entry_type(operand);
    bool parens = is_binary(t);
    if (pc->opcode == Op_unary_minus)
        parens = parens || begins_with_sign(operand);         // not `--x`
    else if (pc->opcode == Op_field_spec || pc->opcode == Op_field_spec_lhs)
        parens = parens || t == Op_postincrement || t == Op_postdecrement;  // not `$x++`
    if (parens)
        pp_parenthesize(operand);
    uint32_t io = io_flag_of(operand);
    pp_push(pc->opcode, op2str(pc->opcode) + take(operand), io);
}

void print_increment(INSTRUCTION *pc)
{
    NODE *operand = pp_pop();
    uint32_t io = io_flag_of(operand);
    std::string v = take(operand);
    const char *op = op2str(pc->opcode);
    bool pre = pc->opcode == Op_preincrement || pc->opcode == Op_predecrement;
    pp_push(pc->opcode, pre ? op + v : v + op, io);
}

void print_assignment(INSTRUCTION *pc)
{
    NODE *lhs = pp_pop();
    NODE *value = pp_pop();
    uint32_t io = io_flag_of(lhs) | io_flag_of(value);
    std::string l = take(lhs);
    pp_push(pc->opcode, l + op2str(pc->opcode) + take(value), io);
}

void print_match(INSTRUCTION *pc)
{
    NODE *re = memory(pc);
    NODE *right;
    NODE *left;
    if (re->type == Node_dynregex) {
        right = pp_pop();
        left = pp_pop();
    } else {
        left = pp_pop();
        std::string text = regexp_text(re);
        right = new_entry(Op_push_re, estrdup(text.data(), text.size()), PP_TEXT_OWNED);
    }
    parenthesize_operand(left);
    parenthesize_operand(right);
    uint32_t io = io_flag_of(left) | io_flag_of(right);
    std::string l = take(left);
    pp_push(pc->opcode, l + op2str(pc->opcode) + take(right), io);
}

void print_subscript(INSTRUCTION *pc)
{
    uint32_t io = 0;
    std::string subs = pp_list(sub_count(pc), "[]", ", ", &io);
    NODE *array = pp_pop();
    io |= io_flag_of(array);
    pp_push(pc->opcode, take(array) + subs, io);
}

void print_in_array(INSTRUCTION *pc)
{
    NODE *array = pp_pop();
    std::string subs;
    uint32_t io = io_flag_of(array);
    if (expr_count(pc) < 2) {
        NODE *sub = pp_pop();
        // `in` binds more loosely than everything but &&, || and below.
        if (is_binary(entry_type(sub)) && prec_level(entry_type(sub)) < prec_level(Op_in_array))
            pp_parenthesize(sub);
        io |= io_flag_of(sub);
        subs = take(sub);
    } else {
        subs = pp_list(expr_count(pc), "()", ", ");
    }
    pp_push(Op_in_array, subs + op2str(Op_in_array) + take(array), io);
}

void print_concat(INSTRUCTION *pc)
{
    uint32_t io = 0;
    std::string s;
    if ((concat_flag(pc) & CSUBSEP) != 0)
        s = pp_list(expr_count(pc), nullptr, ", ", &io);
    else
        s = pp_list(expr_count(pc), nullptr, op2str(Op_concat), ListKind::concat, &io);
    pp_push(Op_concat, s, io);
}

void print_builtin(INSTRUCTION *pc)
{
    const char *name = pc->opcode == Op_builtin ? getfname(builtin_func(pc)) : func_name(pc);
    if (name == nullptr)
        r_fatal(_("internal error: builtin with null fname"));
    pp_push(Op_builtin, name + call_args(arg_count(pc)));
}

void print_sub_builtin(INSTRUCTION *pc)
{
    const char *name = (sub_flags(pc) & GSUB) != 0 ? "gsub" : (sub_flags(pc) & GENSUB) != 0 ? "gensub" : "sub";
    pp_push(Op_sub_builtin, name + pp_list(arg_count(pc), "()", ", "));
}

void print_func_call(INSTRUCTION *pc)
{
    const bool indirect = pc->opcode == Op_indirect_func_call;
    std::string s = indirect ? "@" : "";
    s += func_name(pc);
    s += call_args(arg_count(pc));
    if (indirect)
        pp_free(pp_pop());          // the variable holding the name
    pp_push(pc->opcode, s);
}

void print_getline(INSTRUCTION *pc)
{
    std::string s = op2str(pc->opcode);
    uint32_t io = 0;
    if (into_var(pc) != 0) {
        NODE *var = pp_pop();
        io |= io_flag_of(var);
        s += " " + take(var);
    }
    if (pc->opcode == Op_K_getline_redir) {
        const int kind = static_cast<int>(redir_type(pc));
        NODE *target = pp_pop();
        parenthesize_operand(target);
        io |= io_flag_of(target);
        if (kind == REDIR_PIPE_IN || kind == REDIR_TWO_WAY) {
            s = take(target) + redir2str(kind) + s;
            io |= PP_TEXT_IO_SYMBOL;
        } else {
            s += redir2str(kind) + take(target);
        }
    }
    pp_push(pc->opcode, s, io);
}

INSTRUCTION *print_boolean(INSTRUCTION *pc, bool in_header)
{
    pprint(pc->next, target_jmp(pc), in_header);
    NODE *right = pp_pop();
    NODE *left = pp_pop();
    parenthesize(pc->opcode, left, right);
    uint32_t io = io_flag_of(left) | io_flag_of(right);
    std::string l = take(left);
    pp_push(pc->opcode, l + op2str(pc->opcode) + take(right), io);
    return target_jmp(pc);
}

INSTRUCTION *print_line_range(INSTRUCTION *pc, bool in_header)
{
    pprint(pc->next, first_cond_pair(pc), in_header);
    pprint(first_cond_pair(pc)->next, second_cond_pair(pc), in_header);
    NODE *second = pp_pop();
    NODE *first = pp_pop();
    std::string f = take(first);
    pp_push(Op_line_range, f + ", " + take(second));
    return second_cond_pair(pc);
}

INSTRUCTION *print_cond_exp(INSTRUCTION *pc, bool in_header)
{
    INSTRUCTION *else_marker = then_end(pc)->next->next;
    pprint(pc->next, body_start(pc), in_header);
    pprint(body_start(pc)->next, then_end(pc), in_header);
    pprint_through(else_marker->next, else_end(else_marker), in_header);
    std::string f = take(pp_pop());
    std::string t = take(pp_pop());
    NODE *cond = pp_pop();
    if (is_binary(entry_type(cond)) && prec_level(entry_type(cond)) < prec_level(Op_cond_exp))
        pp_parenthesize(cond);          // an assignment would take the `?` in
    pp_push(Op_cond_exp, "(" + take(cond) + " ? " + t + " : " + f + ")");
    return else_end(else_marker);
}

void print_push_constant(INSTRUCTION *pc)
{
    NODE *m = memory(pc);
    if (m == Nnull_string) {
        pp_push(Op_push_i, const_cast<char *>(""), PP_TEXT_BORROWED);
        return;
    }
    std::string s = quoted(m);
    if ((m->flags & NUMBER) == 0 && (m->flags & INTLSTR) != 0)
        s = "_" + s;
    pp_push(Op_push_i, s);
}

// ---- statements --------------------------------------------------------------

void print_store(INSTRUCTION *pc, bool in_header)
{
    std::string lhs;
    switch (pc->opcode) {
    case Op_store_var:
        if (store_value(pc) != nullptr)
            pp_push(Op_push_i, pp_node(store_value(pc)), PP_TEXT_OWNED);
        lhs = var_name(memory(pc));
        break;
    case Op_store_sub:
        lhs = var_name(memory(pc)) + pp_list(sub_count(pc), "[]", ", ");
        break;
    default: {  // Op_store_field
        NODE *field = pp_pop();
        OPCODE t = entry_type(field);
        if (is_binary(t) || t == Op_postincrement || t == Op_postdecrement)
            pp_parenthesize(field);
        lhs = "$" + take(field);
        break;
    }
    }
    out(lhs + op2str(pc->opcode) + take(pp_pop()));
    statement_end(in_header);
}

void print_assign_concat(INSTRUCTION *pc, bool in_header)
{
    NODE *value = pp_pop();
    parenthesize_concat_element(value, false);
    const char *name = var_name(memory(pc));
    out(std::string(name) + " = " + name + " " + take(value));
    statement_end(in_header);
}

void print_output(INSTRUCTION *pc, bool in_header)
{
    const int kind = static_cast<int>(redir_type(pc));
    std::string s = op2str(pc->opcode);
    if (pc->opcode == Op_K_print_rec)
        s += " $0";
    else if (kind == 0)
        s += " " + pp_list(expr_count(pc), nullptr, ", ", ListKind::print_args, nullptr);
    else if (expr_count(pc) > 0)    // a redirected printf of nothing has no "()": it would not parse
        s += pp_list(expr_count(pc), "()", ", ");
    if (kind != 0) {
        NODE *target = pp_pop();
        parenthesize_operand(target);
        s += redir2str(kind) + take(target);
    }
    out(s);
    statement_end(in_header);
}

void print_delete(INSTRUCTION *pc, bool in_header)
{
    std::string s = op2str(Op_K_delete);
    s += " " + take(pp_pop());
    // Each bracket of `delete a[i][j]` is one subscript list.
    if (expr_count(pc) >= 1)
        s += "[" + pp_list(expr_count(pc), nullptr, "][") + "]";
    out(s);
    statement_end(in_header);
}

void print_exit_return(INSTRUCTION *pc)
{
    NODE *value = pp_pop();
    parenthesize_operand(value);
    std::string v = take(value);
    // The return that ends every function body has no line and is not shown.
    if (pc->source_line > 0)
        out(std::string(op2str(pc->opcode)) + " " + v + "\n");
}

// A nested part, one level deeper.
void print_block(INSTRUCTION *start, INSTRUCTION *end, bool in_header)
{
    indent_in();
    pprint(start, end, in_header);
    indent_out();
}

void close_block()
{
    indent(0);
    out("}\n");
}

std::string condition(INSTRUCTION *start, INSTRUCTION *end, bool in_header)
{
    pprint(start, end, in_header);
    return take(pp_pop());
}

INSTRUCTION *print_if(INSTRUCTION *pc, bool in_header)
{
    out("if (" + condition(pc->next, body_start(pc), in_header) + ") {");
    if (long count = exec_count(body_start(pc)); count > 0)
        fprintf(prof_fp, " # %ld", count);
    out("\n");
    print_block(body_start(pc)->next, then_end(pc), in_header);
    INSTRUCTION *end = then_end(pc);
    if (end->next->opcode == Op_no_op)
        close_block();
    return end;
}

INSTRUCTION *print_else(INSTRUCTION *pc, bool in_header)
{
    out("} else {\n");
    indent_in();
    pprint_through(pc->next, else_end(pc), in_header);
    indent_out();
    close_block();
    return else_end(pc);
}

INSTRUCTION *print_while(INSTRUCTION *pc, bool in_header)
{
    indent(exec_count(body_start(pc)));
    out("while (" + condition(pc->next, body_start(pc), in_header) + ") {\n");
    print_block(body_start(pc)->next, target_break(pc), in_header);
    close_block();
    return target_break(pc);
}

INSTRUCTION *print_do(INSTRUCTION *pc, bool in_header)
{
    INSTRUCTION *count = pc->next;
    indent(exec_count(count));
    out("do {\n");
    print_block(count->next, cond_start(pc), in_header);
    std::string cond = condition(cond_start(pc), target_break(pc), in_header);
    indent(0);
    fprintf(prof_fp, "} %s (%s)\n", op2str(Op_K_while), cond.c_str());
    return target_break(pc);
}

INSTRUCTION *print_for(INSTRUCTION *pc, bool in_header)
{
    indent(exec_count(body_start(pc)));
    out("for (");
    pprint(pc->next, cond_start(pc), true);
    out("; ");
    if (cond_start(pc)->opcode == Op_no_op && cond_start(pc)->next == body_start(pc))
        out("; ");
    else
        out(condition(cond_start(pc), body_start(pc), true) + "; ");
    pprint(target_continue(pc), target_break(pc), true);
    out(") {\n");
    print_block(body_start(pc)->next, target_continue(pc), in_header);
    close_block();
    return target_break(pc);
}

INSTRUCTION *print_arrayfor(INSTRUCTION *pc, bool in_header)
{
    std::string array = take(pp_pop());
    const char *var = var_name(array_var(cond_start(pc)));
    indent(exec_count(body_start(pc)));
    out("for (" + std::string(var) + op2str(Op_in_array) + array + ") {\n");
    print_block(body_start(pc)->next, target_break(pc), in_header);
    close_block();
    return target_break(pc);
}

INSTRUCTION *print_switch(INSTRUCTION *pc, bool in_header)
{
    out("switch (" + condition(pc->next, cases_start(pc), in_header) + ") {\n");
    pprint(cases_start(pc), cases_end(pc), in_header);
    close_block();
    return target_break(pc);
}

void print_case(INSTRUCTION *pc, bool in_header)
{
    INSTRUCTION *body = target_jmp(pc);
    indent(exec_count(body));
    if (pc->opcode == Op_K_case)
        out("case " + take(pp_pop()) + ":\n");
    else
        out("default:\n");
    indent_in();
    pprint_through(body->next, case_end(pc), in_header);
    indent_out();
}

INSTRUCTION *print_rule(INSTRUCTION *pc, bool in_header)
{
    source = source_file(pc);
    const auto kind = static_cast<int>(in_rule(pc));
    if (kind <= RULE_NONE || kind >= MAXRULE)
        fatal_internal(__FILE__, __LINE__);
    if (kind == RULE_MAIN) {
        if (rule_count[kind]++ == 0)
            out(_("\t# Rule(s)\n\n"));
        INSTRUCTION *first = pc->next;
        indent(exec_count(first));
        if (first == action_start(pc)) {
            out("{\n");
        } else {
            out(condition(first->next, action_start(pc), in_header) + " {");
            long count = exec_count(action_start(pc));
            if ((do_flags & DO_PROFILE) != 0 && count > 0)
                fprintf(prof_fp, " # %ld", count);
            out("\n");
        }
        print_block(action_start(pc)->next, action_end(pc), in_header);
    } else {
        if (rule_count[kind]++ == 0)
            fprintf(prof_fp, _("\t# %s block(s)\n\n"), ruletab[kind]);
        fprintf(prof_fp, "\t%s {\n", ruletab[kind]);
        print_block(action_start(pc), action_end(pc), in_header);
    }
    out("\t}\n\n");
    return action_end(pc);
}

// Handles one instruction; returns the instruction the walk has reached
// (a compound statement moves it past its parts).
INSTRUCTION *print_one(INSTRUCTION *pc, bool in_header)
{
    switch (pc->opcode) {
    // Leaves.
    case Op_push_i:
        print_push_constant(pc);
        break;
    case Op_push:
    case Op_push_arg:
    case Op_push_array:
    case Op_push_param:
    case Op_push_lhs:
        pp_push(pc->opcode, const_cast<char *>(var_name(memory(pc))), PP_TEXT_BORROWED);
        break;
    case Op_push_re:
        if (memory(pc)->type == Node_regex)
            pp_push(Op_push_re, regexp_text(memory(pc)));
        break;
    case Op_match_rec:
        pp_push(Op_match_rec, regexp_text(memory(pc)));
        break;

    // Operators.
    case Op_match:
    case Op_nomatch:
        print_match(pc);
        break;
    case Op_times:
    case Op_quotient:
    case Op_mod:
    case Op_plus:
    case Op_minus:
    case Op_exp:
    case Op_equal:
    case Op_notequal:
    case Op_less:
    case Op_greater:
    case Op_leq:
    case Op_geq:
        print_binary(pc);
        break;
    case Op_times_i:
    case Op_quotient_i:
    case Op_mod_i:
    case Op_plus_i:
    case Op_minus_i:
    case Op_exp_i:
        print_binary_constant(pc);
        break;
    case Op_concat:
        print_concat(pc);
        break;
    case Op_subscript:
    case Op_sub_array:
    case Op_subscript_lhs:
        print_subscript(pc);
        break;
    case Op_preincrement:
    case Op_predecrement:
    case Op_postincrement:
    case Op_postdecrement:
        print_increment(pc);
        break;
    case Op_unary_minus:
    case Op_field_spec:
    case Op_not:
    case Op_field_spec_lhs:
        print_unary(pc);
        break;
    case Op_assign:
    case Op_assign_times:
    case Op_assign_quotient:
    case Op_assign_mod:
    case Op_assign_plus:
    case Op_assign_minus:
    case Op_assign_exp:
        print_assignment(pc);
        break;
    case Op_and:
    case Op_or:
        return print_boolean(pc, in_header);
    case Op_in_array:
        print_in_array(pc);
        break;
    case Op_builtin:
    case Op_ext_builtin:
        print_builtin(pc);
        break;
    case Op_sub_builtin:
        print_sub_builtin(pc);
        break;
    case Op_func_call:
    case Op_indirect_func_call:
        print_func_call(pc);
        break;
    case Op_K_getline_redir:
    case Op_K_getline:
        print_getline(pc);
        break;
    case Op_line_range:
        return print_line_range(pc, in_header);
    case Op_cond_exp:
        return print_cond_exp(pc, in_header);

    // Statements.
    case Op_exec_count:
        if (!in_header)
            indent(exec_count(pc));
        break;
    case Op_pop:
        out(take(pp_pop()));
        statement_end(in_header);
        break;
    case Op_store_var:
    case Op_store_sub:
    case Op_store_field:
        print_store(pc, in_header);
        break;
    case Op_assign_concat:
        print_assign_concat(pc, in_header);
        break;
    case Op_K_print:
    case Op_K_printf:
    case Op_K_print_rec:
        print_output(pc, in_header);
        break;
    case Op_K_delete:
        print_delete(pc, in_header);
        break;
    case Op_K_break:
    case Op_K_continue:
    case Op_K_next:
    case Op_K_nextfile:
        out(std::string(op2str(pc->opcode)) + "\n");
        break;
    case Op_K_exit:
    case Op_K_return:
        print_exit_return(pc);
        break;

    // Compound statements.
    case Op_K_if:
        return print_if(pc, in_header);
    case Op_K_else:
        return print_else(pc, in_header);
    case Op_K_while:
        return print_while(pc, in_header);
    case Op_K_do:
        return print_do(pc, in_header);
    case Op_K_for:
        return print_for(pc, in_header);
    case Op_K_arrayfor:
        return print_arrayfor(pc, in_header);
    case Op_K_switch:
        return print_switch(pc, in_header);
    case Op_K_case:
    case Op_K_default:
        print_case(pc, in_header);
        break;

    // Rules.
    case Op_rule:
        return print_rule(pc, in_header);
    case Op_stop:
        for (long &count : rule_count)
            count = 0;
        break;

    // What printable code never holds.
    case Op_old_ext_builtin:
    case Op_func:
    case Op_breakpoint:
    case Op_token:
    case Op_symbol:
    case Op_list:
    case Op_K_function:
    case Op_K_delete_loop:
        fatal_internal(__FILE__, __LINE__);

    default:                        // jumps, the record loop, hooks: nothing to show
        break;
    }
    return pc;
}

void pprint(INSTRUCTION *startp, INSTRUCTION *endp, bool in_header)
{
    for (INSTRUCTION *pc = startp; pc != endp && pc != nullptr; pc = pc->next) {
        if (pc->source_line > 0)
            sourceline = pc->source_line;
        if (pc->opcode <= Op_illegal || pc->opcode >= Op_final)
            fatal_internal(__FILE__, __LINE__);
        pc = print_one(pc, in_header);
        if (pc == endp)
            break;
    }
}

int pp_func(INSTRUCTION *pc, void *)
{
    if (pc == nullptr || pc->opcode != Op_func)
        return 0;                   // an extension function has no code to show
    if (func_heading_due) {
        out(_("\n\t# Functions, listed alphabetically\n"));
        func_heading_due = false;
    }
    NODE *f = func_node(pc);
    func_params = f->params;
    out("\n");
    indent(exec_count(pc->next));
    out(std::string("function ") + f->vname + "(");
    for (long i = 0; i < f->param_cnt; i++) {
        if (i > 0)
            out(", ");
        out(f->params[i].vname);
    }
    out(")\n\t{\n");
    print_block(pc->next->next, nullptr, false);
    out("\t}\n");
    func_params = nullptr;
    return 0;
}

// ---------------------------------------------------------------------------
// The profile

void print_lib_list(FILE *fp)
{
    for (SRCFILE *s = srcfiles->next; s != srcfiles; s = s->next) {
        if (s->stype != SOURCE_EXTLIB)
            continue;
        if (!lib_heading_written) {
            fputs(_("\t# Loaded extensions (-l and/or @load)\n\n"), fp);
            lib_heading_written = true;
        }
        fprintf(fp, "\t@load \"%s\"\n", s->src);
    }
    if (lib_heading_written)
        fputs("\n", fp);
}

// The printer moves the current source position while it walks; a dump in
// the middle of the run must leave the position as it found it.
class SavedPosition {
public:
    SavedPosition() : source_(source), sourceline_(sourceline) {}
    ~SavedPosition()
    {
        source = source_;
        sourceline = sourceline_;
    }
    SavedPosition(const SavedPosition &) = delete;
    SavedPosition &operator=(const SavedPosition &) = delete;

private:
    const char *source_;
    int sourceline_;
};

// After a dump: a write error is reported, and fails the run unless an
// `exit` statement chose the status.
void check_prof_output()
{
    errno = 0;
    if (fflush(prof_fp) == 0 && ferror(prof_fp) == 0)
        return;
    const int e = errno != 0 ? errno : EIO;
    warning(_("error writing profile to `%s': %s"), prof_name.c_str(), strerror(e));
    clearerr(prof_fp);
    if (!exiting && exit_val == 0)
        exit_val = 1;
}

void just_dump()
{
    (void) dump_prog(code_block);
    dump_funcs();
    dump_fcall_stack(prof_fp);
    check_prof_output();
}

extern "C" void record_profile_signal(int sig)
{
    profile_signal_pending = profile_signal_pending | (sig == SIGHUP ? DUMP_AND_EXIT_REQUESTED : DUMP_REQUESTED);
}

} // namespace

// ---------------------------------------------------------------------------
// Interfaces

const char *redir2str(int redirtype)
{
    static const char *const texts[] = { "", " > ", " >> ", " | ", " | ", " < ", " |& " };
    if (redirtype < 0 || redirtype > REDIR_TWO_WAY)
        r_fatal(_("redir2str: unknown redirection type %d"), redirtype);
    return texts[redirtype];
}

void set_prof_file(const char *filename)
{
    if (prof_fp != nullptr && prof_fp != stderr && prof_fp != stdout)
        fclose(prof_fp);
    prof_name = filename;
    // The standard streams by name are taken as they are: opening
    // "/dev/stdout" anew would truncate a file that standard output is
    // redirected to, and overwrite what the program printed.
    prof_fp = stdfile(filename, strlen(filename));
    if (prof_fp != nullptr)
        return;
    prof_fp = fopen(filename, "w");
    if (prof_fp == nullptr) {
        warning(_("could not open `%s' for writing: %s"), filename, strerror(errno));
        warning(_("sending profile to standard error"));
        prof_fp = stderr;
    }
}

void init_profiling_signals()
{
    struct sigaction sa {};
    sa.sa_handler = record_profile_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;       // reads and waits go on; the dump comes after
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGUSR1, &sa, nullptr);
}

void dump_on_signal()
{
    // Every request that arrived is answered by one dump; a hang-up then ends
    // the run.
    if (profile_signal_pending == 0)
        return;
    sigset_t block;
    sigset_t saved;
    sigemptyset(&block);
    sigaddset(&block, SIGHUP);
    sigaddset(&block, SIGUSR1);
    sigprocmask(SIG_BLOCK, &block, &saved);
    const int pending = profile_signal_pending;
    profile_signal_pending = 0;
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    just_dump();
    if ((pending & DUMP_AND_EXIT_REQUESTED) != 0)
        final_exit(1);
}

INSTRUCTION *dump_prog(INSTRUCTION *code)
{
    const SavedPosition position;
    time_t now = time(nullptr);
    fprintf(prof_fp, _("\t# vorn profile, created %s\n"), ctime(&now));
    print_lib_list(prof_fp);
    pprint(code, nullptr, false);
    return code;
}

void dump_funcs()
{
    const SavedPosition position;
    NODE **funcs = function_list(true);
    (void) foreach_func(funcs, pp_func, nullptr);
    free(funcs);
    check_prof_output();
}
