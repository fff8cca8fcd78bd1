// awkgram.h: the inside of the awkgram unit (program sources, lexer, grammar,
// code generation and parse diagnostics).
//
// Only the awkgram files, the debugger and the few units that compile or
// check program text include this header; everything the rest of vorn calls
// is declared in awk.h.  Token codes and `yylval` (an INSTRUCTION *) come from
// the header that bison generates from awkgram.y.
#pragma once

#include "awk.h"
#include "awkgram.hpp"

// ===========================================================================
// awkgram code generation: builders of expressions, statements, rules and
// functions, and the built-in call checker
//
// Every builder consumes the lists and tokens it is given (headers of merged
// lists and replaced tokens go back to the pool at once) and returns an
// INSTRUCTION_LIST: an Op_list header whose `next` is the first instruction
// and whose `last` is the last one.  An EXPRESSION_LIST (arguments, print and
// subscript lists) is a header whose `next` is the first expression's own
// list header; inside it each expression's last instruction links to the
// next expression's header.  Rule numbers are those of the grammar.

// The largest number of values one print, printf, concatenation, subscript
// or `in` list pops at once; parse_program sizes `args_array` from it.
extern int max_args;

// The record-loop instructions of the current parse (NULL outside the main
// context, except `ip_end`, which every parse has).
extern INSTRUCTION *ip_newfile;
extern INSTRUCTION *ip_beginfile;
extern INSTRUCTION *ip_rec;
extern INSTRUCTION *ip_endfile;
extern INSTRUCTION *ip_atexit;
extern INSTRUCTION *ip_end;

// ---- lists -------------------------------------------------------------------
INSTRUCTION *list_create(INSTRUCTION *x);
INSTRUCTION *list_append(INSTRUCTION *l, INSTRUCTION *x);
INSTRUCTION *list_prepend(INSTRUCTION *l, INSTRUCTION *x);
INSTRUCTION *list_merge(INSTRUCTION *l1, INSTRUCTION *l2);
// Adds the expression `expr` (an INSTRUCTION_LIST) to the EXPRESSION_LIST
// `list`, creating it when `list` is NULL (rules 104-109).
INSTRUCTION *mk_expression_list(INSTRUCTION *list, INSTRUCTION *expr);
// Joins an EXPRESSION_LIST into one INSTRUCTION_LIST (in *list) and returns
// the number of expressions (0 for NULL).  With `isarg` (call arguments) a
// lone Op_push becomes Op_push_param; otherwise max_args is raised.
int count_expressions(INSTRUCTION **list, bool isarg);

// ---- expressions (rules 110-180) ------------------------------------------------
// Rule 174: a variable name token (TK_NAME) as an Op_push of its variable.
INSTRUCTION *mk_variable(INSTRUCTION *name);
// Rule 170: the bracket's expressions (an EXPRESSION_LIST; NULL after a
// syntax error stands for one empty string, the grammar reports the error)
// followed by the bracket's "]" instruction with its sub_count.
INSTRUCTION *mk_bracket(INSTRUCTION *exprs, INSTRUCTION *rbracket);
// Rule 175: `name[...]...`; `subs` is the merged bracket lists (rules 171-173).
INSTRUCTION *mk_subscripted(INSTRUCTION *name, INSTRUCTION *subs);
// Rule 176: an lvalue; a built-in variable with an update hook gets an
// Op_var_update in front.
INSTRUCTION *mk_lvalue(INSTRUCTION *slvalue);
// Rule 177: `$ primary`; `incdec` is NULL or the "++"/"--" token whose opcode
// the grammar set to Op_postincrement / Op_postdecrement (rules 178, 179).
INSTRUCTION *mk_field(INSTRUCTION *dollar, INSTRUCTION *primary, INSTRUCTION *incdec);
// Rule 34: the TK_REGEXP token becomes a single Op_match_rec instruction with
// the compiled regexp node; NULL when the pattern does not compile (the
// grammar then aborts the parse).  The lint checks of rule 34 are the
// grammar's.
INSTRUCTION *mk_regexp(INSTRUCTION *re);
// Rules 129-134, 140-145: arithmetic; `op` is the operator token.
INSTRUCTION *mk_binary(INSTRUCTION *left, INSTRUCTION *right, INSTRUCTION *op);
// Rules 111, 112: && and ||.
INSTRUCTION *mk_boolean(INSTRUCTION *left, INSTRUCTION *right, INSTRUCTION *op);
// Rule 116 (`c ? a : b`, with the "?" and ":" tokens) and `if` statements.
// `elsep` / `false_branch` may be NULL; `true_branch` may be NULL (empty).
INSTRUCTION *mk_condition(INSTRUCTION *cond, INSTRUCTION *ifp, INSTRUCTION *true_branch,
                          INSTRUCTION *elsep, INSTRUCTION *false_branch);
// Rules 110, 136, 137, 154, 155: `rhs` is NULL for the increments; `op` is
// the assignment token (Op_assign, a compound Op_assign_*, Op_assign_quotient
// for rule 120) or the increment token with its opcode set by the grammar to
// Op_preincrement, Op_predecrement, Op_postincrement or Op_postdecrement.
INSTRUCTION *mk_assignment(INSTRUCTION *lhs, INSTRUCTION *rhs, INSTRUCTION *op);
// Rule 115: left, right, the relational operator token.
INSTRUCTION *mk_comparison(INSTRUCTION *left, INSTRUCTION *right, INSTRUCTION *op);
// Rule 113: `left ~ right`, `left !~ right`.
INSTRUCTION *mk_match(INSTRUCTION *left, INSTRUCTION *op, INSTRUCTION *right);
// Rule 114: `expr in array` (array: an slvalue list; the in token is freed).
INSTRUCTION *mk_in_array(INSTRUCTION *expr, INSTRUCTION *in, INSTRUCTION *array);
// Rule 138: `(e1, e2, ...) in array`; `exprs` is an EXPRESSION_LIST (NULL
// after a syntax error: one empty string).
INSTRUCTION *mk_in_array_list(INSTRUCTION *exprs, INSTRUCTION *in, INSTRUCTION *array);
// Rule 127: concatenation.
INSTRUCTION *mk_concat(INSTRUCTION *left, INSTRUCTION *right);
// Rules 147, 158, 159: `! term`, `- term`, `+ term` (op: the operator token).
INSTRUCTION *mk_not(INSTRUCTION *term, INSTRUCTION *op);
INSTRUCTION *mk_unary_minus(INSTRUCTION *term, INSTRUCTION *op);
INSTRUCTION *mk_unary_plus(INSTRUCTION *term, INSTRUCTION *op);
// Rules 135, 139: `op` is the getline token, `var` NULL or an lvalue list,
// `redir` NULL or the redirection's expression, `redirtype` a REDIR_KIND.
INSTRUCTION *mk_getline(INSTRUCTION *op, INSTRUCTION *var, INSTRUCTION *redir, int redirtype);
// Rule 162: `name(args)` with the TK_FUNC_CALL token; args an EXPRESSION_LIST
// or NULL.  The grammar runs param_sanity on args first.
INSTRUCTION *mk_func_call(INSTRUCTION *name, INSTRUCTION *args);
// Rule 161: `@name(args)`: turns the call list of rule 162 into an indirect
// call (the grammar's mode and special-variable checks come first).
INSTRUCTION *mk_indirect_call(INSTRUCTION *call);

// Finishes an expression statement (rule 65): a store form, or Op_pop.
INSTRUCTION *optimize_assignment(INSTRUCTION *exp);
// Parse-time lint checks of a list (LINT_assign_in_cond, LINT_no_effect).
INSTRUCTION *add_lint(INSTRUCTION *list, int linttype);
// A regexp node: for Node_regex compiles `exp` (NULL on failure, the node
// is then released); a Node_dynregex is returned empty.
NODE *make_regnode(NODETYPE type, NODE *exp);
// Makes the argument `list` a regular-expression argument; returns its node.
NODE *mk_rexp(INSTRUCTION *list);
// Turns the last instruction of an lvalue into its assignable form; returns
// the instruction, or NULL when it has none.
INSTRUCTION *make_assignable(INSTRUCTION *ip);
bool isnoeffect(OPCODE type);
NODE *negate_num(NODE *n);

// ---- statements, rules and the program (rules 7-86) --------------------------------
// Rule 38: adds one statement (may be NULL) to a statement list (may be
// NULL), checking it with LINT_no_effect.
INSTRUCTION *mk_statements(INSTRUCTION *stmts, INSTRUCTION *stmt);
// Rule 25: an action; an empty one is a single Op_no_op.
INSTRUCTION *mk_action(INSTRUCTION *stmts);
// Rule 51: a simple statement (gets its Op_exec_count when pretty-printing).
INSTRUCTION *mk_simple_statement(INSTRUCTION *stmt);
// Rules 44, 85, 86 (else_tok and else_part NULL for rule 85).
INSTRUCTION *mk_if(INSTRUCTION *if_tok, INSTRUCTION *cond, INSTRUCTION *then_part,
                   INSTRUCTION *else_tok, INSTRUCTION *else_part);
// Rule 46; `while_tok` is NULL unless pretty-printing.
INSTRUCTION *mk_while(INSTRUCTION *while_tok, INSTRUCTION *cond, INSTRUCTION *body);
// Rule 47; `do_tok` is NULL unless pretty-printing.
INSTRUCTION *mk_do(INSTRUCTION *do_tok, INSTRUCTION *body, INSTRUCTION *while_tok, INSTRUCTION *cond);
// Rules 49, 50 (cond NULL for 50; init, incr NULL when absent).
INSTRUCTION *mk_for_loop(INSTRUCTION *for_tok, INSTRUCTION *init, INSTRUCTION *cond,
                         INSTRUCTION *incr, INSTRUCTION *body);
// Rule 48: `for (var in array) body`; var is the TK_NAME token, in the in
// token, array the slvalue list.  Becomes the delete loop when it can.
INSTRUCTION *mk_for_in(INSTRUCTION *for_tok, INSTRUCTION *var, INSTRUCTION *in,
                       INSTRUCTION *array, INSTRUCTION *body);
// Rules 71-77: a case clause is its keyword instruction holding its value
// and statements until mk_switch resolves them.  `sign` is NULL or the "-" /
// "+" token of rules 74, 75; `value` is the constant's Op_push_i or the
// regexp's Op_match_rec instruction.
INSTRUCTION *mk_case_value(INSTRUCTION *sign, INSTRUCTION *value);
INSTRUCTION *mk_case(INSTRUCTION *case_tok, INSTRUCTION *value, INSTRUCTION *stmts);
INSTRUCTION *mk_default(INSTRUCTION *default_tok, INSTRUCTION *stmts);
// Rule 69: adds a clause to the case list (NULL when empty).
INSTRUCTION *mk_case_list(INSTRUCTION *list, INSTRUCTION *clause);
// Rule 45; reports duplicate case values and duplicate defaults.
INSTRUCTION *mk_switch(INSTRUCTION *switch_tok, INSTRUCTION *expr, INSTRUCTION *cases);
// Resolves the Op_K_break / Op_K_continue of a loop or switch body that have
// no target yet; ends the list.
void fix_break_continue(INSTRUCTION *list, INSTRUCTION *break_target, INSTRUCTION *continue_target);
// Rules 52-58 (break and continue are list_create of their keyword).
INSTRUCTION *mk_next(INSTRUCTION *next_tok);
INSTRUCTION *mk_nextfile(INSTRUCTION *nextfile_tok);
INSTRUCTION *mk_exit(INSTRUCTION *exit_tok, INSTRUCTION *expr);
INSTRUCTION *mk_return(INSTRUCTION *return_tok, INSTRUCTION *expr);
// Rule 84: attaches the target expression to the TK_IO token.
INSTRUCTION *mk_redirection(INSTRUCTION *io_tok, INSTRUCTION *target);
// Rule 61: print_tok is the print/printf keyword, args an EXPRESSION_LIST or
// NULL, redir NULL or the result of mk_redirection.
INSTRUCTION *mk_print(INSTRUCTION *print_tok, INSTRUCTION *args, INSTRUCTION *redir);
// Rule 169: one bracket of a delete statement (the grammar counts it in
// sub_counter).
INSTRUCTION *mk_delete_sub(INSTRUCTION *bracket);
// Rules 63, 64: `delete name[...]` with `count` = sub_counter brackets, or
// the whole array (subs NULL, count 0).
INSTRUCTION *mk_delete(INSTRUCTION *delete_tok, INSTRUCTION *name, INSTRUCTION *subs, int count);
// Rule 20: a range pattern.
INSTRUCTION *mk_range(INSTRUCTION *first, INSTRUCTION *second);
// Rules 7, 8: adds a rule of kind `rule`; `pattern` is NULL, an expression
// list, a range, or a BEGIN/END/BEGINFILE/ENDFILE keyword's Op_rule; `action`
// is NULL for a pattern without action.
INSTRUCTION *append_rule(INSTRUCTION *pattern, INSTRUCTION *action);
// Joins the rule blocks into the program; returns its first instruction.
INSTRUCTION *mk_program();
// The lowest positive (first) or the highest (last) line in a list.
enum { FIRST_LINE = 1, LAST_LINE = 2 };
int find_line(INSTRUCTION *list, int which);

// A bare `exit` is a two-cell Op_K_exit whose second cell says so, so that
// the interpreter keeps the earlier exit status for it; `exit expr` (also
// `exit ""`) leaves the flag 0.
inline long &exit_bare(INSTRUCTION *p) { return (p + 1)->operand1.ldl; }
// A case clause's value and statements, held in its keyword instruction
// until mk_switch gives it its real operands.
inline INSTRUCTION *&case_exp(INSTRUCTION *p) { return p->operand1.di; }
inline INSTRUCTION *&case_stmt(INSTRUCTION *p) { return p->operand2.di; }
// A TK_IO token's target expression, held until the print is built.
inline INSTRUCTION *&redir_exp(INSTRUCTION *p) { return p->operand2.di; }

// ---- built-in calls --------------------------------------------------------------
// Rules 149-151: the built-in call `call` (the lexer's token with its
// keyword_index) with `args` (EXPRESSION_LIST or NULL); NULL after an error,
// when the grammar aborts the parse.
INSTRUCTION *snode(INSTRUCTION *args, INSTRUCTION *call);
// The name of the built-in whose function this is, or NULL.
const char *getfname(builtin_t fptr);

// ---- user-defined functions --------------------------------------------------------
// Kinds of function use.
enum FUNC_USE_KIND { USE_DEFINED = 0, USE_CALLED = 1, USE_EXTENSION = 2 };
// Rule 32: installs `fname` (adopted) with the parameter tokens `params`
// (an INSTRUCTION_LIST or NULL; each token's operand2 holds its index from
// 0, set by the grammar); 0, or -1 when the name is taken.
int install_function(char *fname, INSTRUCTION *fi, INSTRUCTION *params);
char **check_params(char *fname, int pcount, INSTRUCTION *list);
// Rule 9: finishes the definition with its body (never NULL).
INSTRUCTION *mk_function(INSTRUCTION *fi, INSTRUCTION *def);
void func_use(const char *name, FUNC_USE_KIND how);
void track_ext_func(const char *name);
void check_funcs();
// Rule 162: warns about bare regexp constants among the arguments.
void param_sanity(INSTRUCTION *arglist);
// The parameter index a param_list token carries (rules 95, 96).
inline long &param_pos(INSTRUCTION *p) { return p->operand2.ldl; }

// ---- instruction listing (debug) ----------------------------------------------------
// The printer record: a printf-like function, its stream, and a flag (dump
// mode for the listing).
using print_func_t = int (*)(FILE *, const char *, ...);
struct pf_data {
    print_func_t print_func;
    FILE *fp;
    bool defn;
};
void print_instruction(INSTRUCTION *pc, print_func_t print_func, FILE *fp, bool in_dump);
void print_memory(NODE *m, NODE *func, print_func_t print_func, FILE *fp);
int print_code(INSTRUCTION *pc, void *data);

// ===========================================================================
// awkgram front: program sources, lexer, grammar and parse diagnostics

// ---- rule kinds ------------------------------------------------------------
// The kind of the item being parsed (0 between items and in function bodies);
// `ruletab` names them for messages.
enum RULE_KIND : int {
    RULE_NONE = 0,
    RULE_BEGIN,
    RULE_MAIN,
    RULE_END,
    RULE_BEGINFILE,
    RULE_ENDFILE,
    MAXRULE
};
extern const char *const ruletab[MAXRULE];

// ---- grammar state -----------------------------------------------------------
extern int rule;                 // RULE_KIND of the item being parsed
extern char *in_function;        // name of the function whose body is parsed
extern int sub_counter;          // subscript groups of the delete being parsed
int yyparse();

// ---- program sources ---------------------------------------------------------
extern SRCFILE *sourcefile;      // the source the lexer is reading

SRCFILE *do_add_srcfile(int stype, const char *src, char *path, SRCFILE *before);
// @include "file" and @load "library" (the token holds the name); 0, or -1
// when the parse must be aborted.
int include_source(INSTRUCTION *file);
int load_library(INSTRUCTION *file);
// Fills the lexer's buffer; NULL when no source is left.
char *get_src_buf();
// Ends the current source and moves the lexer to the next one.
void next_sourcefile();
// The line-at-a-time reader used instead of read/close under AWKREADFUNC.
ssize_t read_one_line(int fd, void *buf, size_t size);
int one_line_close(int fd);

// ---- lexer ---------------------------------------------------------------------
// nextc() results besides the bytes 0-255.
inline constexpr int NEXTC_EOF = -1000;         // the current source is used up
inline constexpr int NEXTC_NO_SOURCE = -2000;   // no source is left

// The buffer being read: next byte, end of the data, start of the buffer,
// start of the current token, and the private copy of the last command-line
// line (NULL otherwise).
extern char *lexptr;
extern char *lexend;
extern char *lexptr_begin;
extern char *lexeme;
extern char *thisline;
extern bool lexeof;              // the current source is exhausted
extern int lasttok;              // previous token, 0 at the start of a source

// Set and cleared by the grammar's actions.
extern bool want_regexp;         // the next token is a regular expression
extern bool want_source;         // a file name follows @include / @load
extern bool in_print;            // inside the arguments of print / printf
extern int in_parens;
extern int in_braces;
extern int break_allowed;        // raised by the lexer, lowered by the grammar
extern int continue_allowed;
// Lines of the braces of the latest outermost action.
extern int firstline;
extern int lastline;

int yylex();
int nextc();
void pushback();
void allow_newline();
int newline_eof();
// Makes sure the token buffer exists (the lexer also makes it on first use).
void init_token_buffer();
// Clears the per-source warning flag of a missing final newline.
void reset_eof_warning();
// Forgets what an earlier parse, perhaps aborted, left half done: open
// parentheses and braces, loop contexts, pending flags and the synthetic
// newline before a "}".
void reset_lexer_state();

// The keyword table: keywords and built-in functions, sorted by name.
enum : unsigned {
    KEYWORD_ARGCOUNTS = 0xFF,    // bit n: n arguments are allowed; none set: any
    KEYWORD_NOT_OLD = 0x100,
    KEYWORD_NOT_POSIX = 0x200,
    KEYWORD_EXTENSION = 0x400,
    KEYWORD_BREAK = 0x800,       // opens a context where `break` is allowed
    KEYWORD_CONTINUE = 0x1000,   // opens one where `continue` is allowed
};

struct KEYWORD {
    const char *name;
    OPCODE opcode;
    int token;
    unsigned flags;
    builtin_t builtin;
    builtin_t builtin2;          // unused, always NULL
};
extern const KEYWORD tokentab[];
extern const int tokentab_size;

// The row of `name` in the keyword table, or -1; extension rows are absent
// in traditional mode, rows not in POSIX absent in POSIX mode.
int check_special(const char *name);

// Until snode runs, a built-in call's first operand holds its keyword row.
inline long &keyword_index(INSTRUCTION *p) { return p->operand1.ldl; }
// Set on a `break` / `continue` keyword that the lexer already reported as
// misplaced, so that the grammar does not report the statement again; the
// grammar clears it.
inline long &reported_by_lexer(INSTRUCTION *p) { return p->operand2.ldl; }

// The translatable-string template (--gen-pot): one entry for a singular
// message, one for a message with a plural form.
void dumpintlstr(const char *str, size_t len);
void dumpintlstr2(const char *str1, size_t len1, const char *str2, size_t len2);

// ---- parse diagnostics ---------------------------------------------------------
extern int errcount;             // errors counted during the current parse

void print_included_from();
void warning_ln(int line, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void lintwarn_ln(int line, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void error_ln(int line, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void yyerror(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
