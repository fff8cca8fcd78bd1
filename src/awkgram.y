/* awkgram.y: the program grammar.
 *
 * An LALR(1) grammar of the AWK language as vorn accepts it.  The reduction
 * actions check what the grammar alone cannot (misplaced statements, mode
 * rules, lint) and hand the pieces to the code generator, whose builders
 * turn them into instruction lists.  Bison's C parser skeleton is used and
 * compiled as C++; its stacks start at 200 entries and double up to 10000.
 */

%code requires {
#include "awk.h"
}

/* A plain YYSTYPE macro would keep the C++ parser from relocating (and so
   from growing) its stacks; a declared value type is trivially copyable. */
%define api.value.type {INSTRUCTION *}

%code {
#include "awkgram.h"

namespace {

// One-time lint flags of the actions.
bool warned_plain_print = false;
bool warned_delete_paren = false;
bool warned_length = false;
bool warned_indirect = false;
int begin_rules = 0;
int end_rules = 0;

// The first instruction of a list, when the list holds exactly one.
INSTRUCTION *lone_instruction(INSTRUCTION *list)
{
    if (list == nullptr || list->next == nullptr || list->next != last(list))
        return nullptr;
    return list->next;
}

bool is_regexp_constant(INSTRUCTION *list)
{
    INSTRUCTION *ip = lone_instruction(list);
    return ip != nullptr && ip->opcode == Op_match_rec;
}

// A token the code keeps no use for.  Single-cell tokens go back to the
// pool; a name token's text goes with it.
void free_token(INSTRUCTION *tok)
{
    if (tok == nullptr)
        return;
    if (tok->opcode == Op_token) {
        free(token_text(tok));
        token_text(tok) = nullptr;
    }
    bcfree(tok);
}

bool in_special_rule()
{
    return rule == RULE_BEGIN || rule == RULE_END || rule == RULE_BEGINFILE
           || rule == RULE_ENDFILE;
}

// The keyword pattern of a BEGIN, END, BEGINFILE or ENDFILE rule.
INSTRUCTION *keyword_pattern(INSTRUCTION *kw, int kind)
{
    rule = kind;
    in_rule(kw) = kind;
    source_file(kw) = const_cast<char *>(source);
    return kw;
}

void count_special_rule(INSTRUCTION *kw, int *count)
{
    if (++*count == 2 && do_lint_old())
        warning_ln(kw->source_line, _("old awk does not support multiple `BEGIN' or `END' rules"));
}

void check_delete_target(INSTRUCTION *name)
{
    if (do_posix() || do_traditional())
        return;
    if (strcmp(token_text(name), "SYMTAB") == 0)
        r_fatal(_("`delete' is not allowed with SYMTAB"));
    if (strcmp(token_text(name), "FUNCTAB") == 0)
        r_fatal(_("`delete' is not allowed with FUNCTAB"));
}

// `break` and `continue` outside their statements; a statement the lexer
// already reported is not reported again.
void check_jump(INSTRUCTION *kw, int allowed, const char *mesg)
{
    if (allowed == 0 && reported_by_lexer(kw) == 0)
        error_ln(kw->source_line, "%s", mesg);
    reported_by_lexer(kw) = 0;
}

} // namespace

int rule = 0;
char *in_function = nullptr;
int sub_counter = 0;
const char *const ruletab[MAXRULE] = { "?", "BEGIN", "Rule", "END", "BEGINFILE", "ENDFILE" };
}

/* The token codes, in the order of the token table. */
%token TK_FUNC_CALL TK_NAME TK_REGEXP TK_FILENAME TK_NUMBER TK_STRING TK_RELOP TK_IO
%token TK_PIPE_GETLINE TK_ASSIGNOP TK_ASSIGN TK_MATCHOP TK_CONCAT_PREC TK_SUBSCRIPT_END
%token KW_BEGIN KW_END KW_IF KW_ELSE KW_RETURN KW_DELETE KW_SWITCH KW_CASE KW_DEFAULT
%token KW_WHILE KW_DO KW_FOR KW_BREAK KW_CONTINUE KW_PRINT KW_PRINTF KW_NEXT KW_EXIT
%token KW_FUNCTION KW_BEGINFILE KW_ENDFILE KW_GETLINE KW_NEXTFILE KW_IN
%token TK_AND TK_OR TK_INCREMENT TK_DECREMENT TK_BUILTIN TK_LENGTH TK_EOF
%token KW_INCLUDE KW_EVAL KW_LOAD TK_NEWLINE TK_SLASH_BEFORE_EQUAL TK_UNARY_PREC

/* Precedence, lowest first. */
%right TK_ASSIGN TK_ASSIGNOP TK_SLASH_BEFORE_EQUAL
%right '?' ':'
%left TK_OR
%left TK_AND
%left KW_IN
%left TK_MATCHOP
%nonassoc TK_RELOP '<' '>'
%left TK_PIPE_GETLINE
%left TK_CONCAT_PREC
%left '+' '-'
%left '*' '/' '%'
%left '!' TK_UNARY_PREC
%right '^'
%left TK_INCREMENT TK_DECREMENT
%left '$'

/* The conflicts this grammar accepts; a new one fails the build.  Each is
   resolved by shifting: newlines join the newline run or brace they follow,
   `else` binds to the nearest `if`, "+", "-" and "/" after an operand are
   binary operators, "++" / "--" after a variable or `$e` increment it,
   `getline` takes a following variable or "<", `length` takes a following
   "(", "(e)" is a grouping, `for (x in a)` is a for-in loop, "/=" after a
   variable assigns, and an error inside a case clause belongs to its
   statements. */
%expect 35

%start program

/* Every parse starts clean, also after an earlier one was aborted (the
   debugger parses again in the same run). */
%initial-action {
	reset_lexer_state();
	rule = 0;
	in_function = nullptr;
	sub_counter = 0;
	begin_rules = end_rules = 0;
}

/* A function head the parser gives up (error recovery pops it, or the parse
   ends inside its body) takes its parameters with it, so that the names no
   longer resolve to them in what is parsed after. */
%destructor {
	if ($$ != nullptr)
		(void) remove_params(func_node($$));
	in_function = nullptr;
} func_head

%%

program
	: %empty
		{ $$ = nullptr; }
	| program item
		{ rule = 0; yyerrok; }
	| program nls
	| program TK_EOF
		{
			next_sourcefile();
			if (sourcefile == srcfiles)
				process_deferred();
		}
	| program error
		{ rule = 0; }
	;

item
	: pattern action
		{ append_rule($1, $2); }
	| pattern stmt_term
		{
			if (in_special_rule()) {
				msg(_("%s blocks must have an action part"), ruletab[rule]);
				errcount++;
			} else if ($1 == nullptr) {
				msg(_("each rule must have a pattern or an action part"));
				errcount++;
			} else {
				append_rule($1, nullptr);
			}
		}
	| func_head action
		{
			in_function = nullptr;
			mk_function($1, $2);
			yyerrok;
		}
	| '@' KW_INCLUDE inc_file stmt_term
		{ want_source = false; yyerrok; }
	| '@' KW_LOAD load_file stmt_term
		{ want_source = false; yyerrok; }
	;

inc_file
	: TK_FILENAME
		{
			int ret = include_source($1);
			free_token($1);
			if (ret < 0)
				YYABORT;
			$$ = nullptr;
		}
	| TK_FILENAME error
		{ free_token($1); $$ = nullptr; }
	| error
		{ $$ = nullptr; }
	;

load_file
	: TK_FILENAME
		{
			int ret = load_library($1);
			free_token($1);
			if (ret < 0)
				YYABORT;
			$$ = nullptr;
		}
	| TK_FILENAME error
		{ free_token($1); $$ = nullptr; }
	| error
		{ $$ = nullptr; }
	;

pattern
	: %empty
		{ rule = RULE_MAIN; $$ = nullptr; }
	| expr
		{ rule = RULE_MAIN; $$ = $1; }
	| expr ',' nl_opt expr
		{ rule = RULE_MAIN; $$ = mk_range($1, $4); }
	| KW_BEGIN
		{
			count_special_rule($1, &begin_rules);
			$$ = keyword_pattern($1, RULE_BEGIN);
		}
	| KW_END
		{
			count_special_rule($1, &end_rules);
			$$ = keyword_pattern($1, RULE_END);
		}
	| KW_BEGINFILE
		{ $$ = keyword_pattern($1, RULE_BEGINFILE); }
	| KW_ENDFILE
		{ $$ = keyword_pattern($1, RULE_ENDFILE); }
	;

action
	: lbrace stmts rbrace semi_opt nl_opt
		{ $$ = mk_action($2); }
	;

function_name
	: TK_NAME
		{ $$ = $1; }
	| TK_FUNC_CALL
		{ $$ = $1; }
	| builtin_name
		{
			yyerror(_("`%s' is a built-in function, it cannot be redefined"),
				tokentab[keyword_index($1)].name);
			YYABORT;
		}
	| '@' KW_EVAL
		{ $$ = $2; }
	;

builtin_name
	: TK_BUILTIN
		{ $$ = $1; }
	| TK_LENGTH
		{ $$ = $1; }
	;

func_head
	: KW_FUNCTION function_name '(' param_list_opt rparen nl_opt
		{
			INSTRUCTION *fi = $1;
			source_file(fi) = const_cast<char *>(source);
			// The function's symbol adopts the name; the emptied token
			// (one or two cells) stays in the pool.
			char *fname = token_text($2);
			token_text($2) = nullptr;
			if (install_function(fname, fi, $4) < 0)
				YYABORT;
			in_function = fname;
			$$ = fi;
		}
	;

m_re
	: %empty
		{ want_regexp = true; }
	;

regexp
	: re_slash m_re TK_REGEXP
		{
			const char *re = token_text($3);
			size_t len = strlen(re);
			if (do_lint()) {
				if (len == 0)
					lintwarn_ln($3->source_line,
						_("regexp constant `//' looks like a C++ comment, but is not"));
				else if (re[0] == '*' && re[len - 1] == '*')
					lintwarn_ln($3->source_line,
						_("regexp constant `/%s/' looks like a C comment, but is not"), re);
			}
			$$ = mk_regexp($3);
			if ($$ == nullptr)
				YYABORT;
		}
	;

re_slash
	: '/'
		{ free_token($1); $$ = nullptr; }
	| TK_SLASH_BEFORE_EQUAL
		{ $$ = nullptr; }
	;

stmts
	: %empty
		{ $$ = nullptr; }
	| stmts stmt
		{ $$ = mk_statements($1, $2); yyerrok; }
	| stmts error
		{ $$ = $1; }
	;

stmt_term
	: nls
		{ $$ = nullptr; }
	| semi nl_opt
		{ $$ = nullptr; }
	;

stmt
	: semi nl_opt
		{ $$ = nullptr; }
	| lbrace stmts rbrace
		{ $$ = $2; }
	| if_stmt
		{ $$ = $1; }
	| KW_SWITCH '(' expr rparen nl_opt lbrace case_list nl_opt rbrace
		{
			$$ = mk_switch($1, $3, $7);
			break_allowed--;
		}
	| KW_WHILE '(' expr rparen nl_opt stmt
		{
			$$ = mk_while($1, $3, $6);
			break_allowed--;
			continue_allowed--;
		}
	| KW_DO nl_opt stmt KW_WHILE '(' expr rparen nl_opt
		{
			$$ = mk_do($1, $3, $4, $6);
			// Both keywords opened a loop context for the lexer.
			break_allowed -= 2;
			continue_allowed -= 2;
		}
	| KW_FOR '(' TK_NAME KW_IN slvalue rparen nl_opt stmt
		{
			$$ = mk_for_in($1, $3, $4, $5, $8);
			break_allowed--;
			continue_allowed--;
		}
	| KW_FOR '(' simple_opt semi nl_opt expr semi nl_opt simple_opt rparen nl_opt stmt
		{
			$$ = mk_for_loop($1, $3, $6, $9, $12);
			break_allowed--;
			continue_allowed--;
		}
	| KW_FOR '(' simple_opt semi nl_opt semi nl_opt simple_opt rparen nl_opt stmt
		{
			$$ = mk_for_loop($1, $3, nullptr, $8, $11);
			break_allowed--;
			continue_allowed--;
		}
	| simple_term
		{ $$ = mk_simple_statement($1); }
	;

simple_term
	: KW_BREAK stmt_term
		{
			check_jump($1, break_allowed, _("`break' is not allowed outside a loop or switch"));
			$$ = list_create($1);
		}
	| KW_CONTINUE stmt_term
		{
			check_jump($1, continue_allowed, _("`continue' is not allowed outside a loop"));
			$$ = list_create($1);
		}
	| KW_NEXT stmt_term
		{
			if (in_special_rule())
				error_ln($1->source_line, _("`next' used in %s action"), ruletab[rule]);
			$$ = mk_next($1);
		}
	| KW_NEXTFILE stmt_term
		{
			if (rule == RULE_BEGIN || rule == RULE_END || rule == RULE_ENDFILE)
				error_ln($1->source_line, _("`nextfile' used in %s action"), ruletab[rule]);
			$$ = mk_nextfile($1);
		}
	| KW_EXIT expr_opt stmt_term
		{ $$ = mk_exit($1, $2); }
	| KW_RETURN m_ret expr_opt stmt_term
		{ $$ = mk_return($1, $3); }
	| simple stmt_term
		{ $$ = $1; }
	;

m_ret
	: %empty
		{
			if (in_function == nullptr)
				yyerror(_("`return' used outside function context"));
		}
	;

m_print
	: %empty
		{ in_print = true; in_parens = 0; }
	;

simple
	: print_kw m_print print_list out_redir
		{
			if (do_lint() && !warned_plain_print && $3 == nullptr
			    && $1->opcode == Op_K_print
			    && (rule == RULE_BEGIN || rule == RULE_END)) {
				warned_plain_print = true;
				lintwarn_ln($1->source_line,
					_("plain `print' in BEGIN or END rule should probably be `print \"\"'"));
			}
			$$ = mk_print($1, $3, $4);
		}
	| KW_DELETE TK_NAME m_del dsubs_opt
		{
			check_delete_target($2);
			$$ = mk_delete($1, $2, $4, sub_counter);
		}
	| KW_DELETE '(' TK_NAME ')'
		{
			check_delete_target($3);
			if (do_traditional()) {
				error_ln($1->source_line, _("`delete(array)' is a non-portable extension"));
			} else if (do_lint() && !warned_delete_paren) {
				warned_delete_paren = true;
				lintwarn_ln($1->source_line, _("`delete(array)' is a non-portable extension"));
			}
			$$ = mk_delete($1, $3, nullptr, 0);
		}
	| expr
		{ $$ = optimize_assignment($1); }
	;

m_del
	: %empty
		{ sub_counter = 0; }
	;

simple_opt
	: %empty
		{ $$ = nullptr; }
	| simple
		{ $$ = $1; }
	;

case_list
	: %empty
		{ $$ = nullptr; }
	| case_list case_clause
		{ $$ = mk_case_list($1, $2); }
	| case_list error
		{ $$ = $1; }
	;

case_clause
	: KW_CASE case_value colon nl_opt stmts
		{ $$ = mk_case($1, $2, $5); }
	| KW_DEFAULT colon nl_opt stmts
		{ $$ = mk_default($1, $4); }
	;

case_value
	: TK_NUMBER
		{ $$ = mk_case_value(nullptr, $1); }
	| '-' TK_NUMBER
		{ $$ = mk_case_value($1, $2); }
	| '+' TK_NUMBER
		{ $$ = mk_case_value($1, $2); }
	| TK_STRING
		{ $$ = mk_case_value(nullptr, $1); }
	| regexp
		{ $$ = mk_case_value(nullptr, $1); }
	;

print_kw
	: KW_PRINT
		{ $$ = $1; }
	| KW_PRINTF
		{ $$ = $1; }
	;

print_list
	: exprs_opt
		{ $$ = $1; }
	| '(' exprs rparen
		{ $$ = $2; }
	;

out_redir
	: %empty
		{ in_print = false; in_parens = 0; $$ = nullptr; }
	| TK_IO m_redir concat
		{
			INSTRUCTION *tail = last($3);
			if (redir_type($1) == REDIR_TWO_WAY && tail->opcode == Op_K_getline_redir
			    && redir_type(tail) == REDIR_TWO_WAY)
				yyerror(_("multistage two-way pipelines don't work"));
			$$ = mk_redirection($1, $3);
		}
	;

m_redir
	: %empty
		{ in_print = false; in_parens = 0; }
	;

if_stmt
	: KW_IF '(' expr rparen nl_opt stmt
		{ $$ = mk_if($1, $3, $6, nullptr, nullptr); }
	| KW_IF '(' expr rparen nl_opt stmt KW_ELSE nl_opt stmt
		{ $$ = mk_if($1, $3, $6, $7, $9); }
	;

nls
	: TK_NEWLINE
		{ $$ = nullptr; }
	| nls TK_NEWLINE
		{ $$ = nullptr; }
	;

nl_opt
	: %empty
		{ $$ = nullptr; }
	| nls
		{ $$ = nullptr; }
	;

in_redir
	: %empty
		{ $$ = nullptr; }
	| '<' term
		{ free_token($1); $$ = $2; }
	;

param_list_opt
	: %empty
		{ $$ = nullptr; }
	| param_list
		{ $$ = $1; }
	;

param_list
	: TK_NAME
		{
			param_pos($1) = 0;
			$$ = list_create($1);
		}
	| param_list comma TK_NAME
		{
			// After an error at the start of the list there is no
			// list yet: this name begins it.
			if ($1 == nullptr) {
				param_pos($3) = 0;
				$$ = list_create($3);
			} else {
				param_pos($3) = param_pos(last($1)) + 1;
				$$ = list_append($1, $3);
			}
			yyerrok;
		}
	| error
		{ $$ = nullptr; }
	| param_list error
		{ $$ = $1; }
	| param_list comma error
		{ $$ = $1; }
	;

expr_opt
	: %empty
		{ $$ = nullptr; }
	| expr
		{ $$ = $1; }
	;

exprs_opt
	: %empty
		{ $$ = nullptr; }
	| exprs
		{ $$ = $1; }
	;

exprs
	: expr
		{ $$ = mk_expression_list(nullptr, $1); }
	| exprs comma expr
		{ $$ = mk_expression_list($1, $3); yyerrok; }
	| error
		{ $$ = nullptr; }
	| exprs error
		{ $$ = $1; }
	| exprs error expr
		{ $$ = mk_expression_list($1, $3); }
	| exprs comma error
		{ $$ = $1; }
	;

expr
	: lvalue assign_op expr %prec TK_ASSIGN
		{
			if (do_lint() && is_regexp_constant($3))
				lintwarn_ln($2->source_line, _("regular expression on right of assignment"));
			$$ = mk_assignment($1, $3, $2);
		}
	| expr TK_AND expr
		{ $$ = mk_boolean($1, $3, $2); }
	| expr TK_OR expr
		{ $$ = mk_boolean($1, $3, $2); }
	| expr TK_MATCHOP expr
		{
			if (is_regexp_constant($1))
				warning_ln($2->source_line,
					_("regular expression on left of `~' or `!~' operator"));
			$$ = mk_match($1, $2, $3);
		}
	| expr KW_IN slvalue
		{
			if (do_lint_old())
				warning_ln($2->source_line,
					_("old awk does not support the keyword `in' except after `for'"));
			$$ = mk_in_array($1, $2, $3);
		}
	| expr relop expr %prec TK_RELOP
		{
			if (do_lint() && is_regexp_constant($3))
				lintwarn_ln($2->source_line, _("regular expression on right of comparison"));
			$$ = mk_comparison($1, $3, $2);
		}
	| expr '?' expr ':' expr
		{ $$ = mk_condition($1, $2, $3, $4, $5); }
	| concat
		{ $$ = $1; }
	;

assign_op
	: TK_ASSIGN
		{ $$ = $1; }
	| TK_ASSIGNOP
		{ $$ = $1; }
	| TK_SLASH_BEFORE_EQUAL TK_ASSIGN
		{
			$2->opcode = Op_assign_quotient;
			$$ = $2;
		}
	;

relop_lt
	: TK_RELOP
		{ $$ = $1; }
	| '<'
		{ $$ = $1; }
	;

relop
	: relop_lt
		{ $$ = $1; }
	| '>'
		{ $$ = $1; }
	;

concat
	: term
		{ $$ = $1; }
	| pipe_term
		{ $$ = $1; }
	| concat term %prec TK_CONCAT_PREC
		{ $$ = mk_concat($1, $2); }
	;

term
	: primary
		{ $$ = $1; }
	| term '^' term
		{ $$ = mk_binary($1, $3, $2); }
	| term '*' term
		{ $$ = mk_binary($1, $3, $2); }
	| term '/' term
		{ $$ = mk_binary($1, $3, $2); }
	| term '%' term
		{ $$ = mk_binary($1, $3, $2); }
	| term '+' term
		{ $$ = mk_binary($1, $3, $2); }
	| term '-' term
		{ $$ = mk_binary($1, $3, $2); }
	| KW_GETLINE lvalue_opt in_redir
		{
			if (rule == RULE_BEGINFILE || rule == RULE_ENDFILE) {
				if ($2 == nullptr || $3 == nullptr) {
					if ($2 != nullptr)
						error_ln($1->source_line,
							_("`getline var' invalid inside `%s' rule"), ruletab[rule]);
					else
						error_ln($1->source_line,
							_("`getline' invalid inside `%s' rule"), ruletab[rule]);
				}
			}
			if (do_lint() && rule == RULE_END && $3 == nullptr)
				lintwarn_ln($1->source_line,
					_("non-redirected `getline' undefined inside END action"));
			$$ = mk_getline($1, $2, $3, $3 != nullptr ? REDIR_INPUT : 0);
		}
	| lvalue TK_INCREMENT
		{
			$2->opcode = Op_postincrement;
			$$ = mk_assignment($1, nullptr, $2);
		}
	| lvalue TK_DECREMENT
		{
			$2->opcode = Op_postdecrement;
			$$ = mk_assignment($1, nullptr, $2);
		}
	| '(' exprs rparen KW_IN slvalue
		{
			if (do_lint_old()) {
				warning_ln($4->source_line,
					_("old awk does not support the keyword `in' except after `for'"));
				warning_ln($4->source_line,
					_("old awk does not support multidimensional arrays"));
			}
			if ($2 == nullptr)
				errcount++;
			$$ = mk_in_array_list($2, $4, $5);
		}
	;

pipe_term
	: concat TK_PIPE_GETLINE KW_GETLINE lvalue_opt
		{
			int kind = static_cast<int>(redir_type($2));
			free_token($2);
			$$ = mk_getline($3, $4, $1, kind);
		}
	| pipe_term '^' term
		{ $$ = mk_binary($1, $3, $2); }
	| pipe_term '*' term
		{ $$ = mk_binary($1, $3, $2); }
	| pipe_term '/' term
		{ $$ = mk_binary($1, $3, $2); }
	| pipe_term '%' term
		{ $$ = mk_binary($1, $3, $2); }
	| pipe_term '+' term
		{ $$ = mk_binary($1, $3, $2); }
	| pipe_term '-' term
		{ $$ = mk_binary($1, $3, $2); }
	;

primary
	: regexp
		{ $$ = list_create($1); }
	| '!' term
		{ $$ = mk_not($2, $1); }
	| '(' expr rparen
		{ $$ = $2; }
	| TK_BUILTIN '(' exprs_opt rparen
		{
			$$ = snode($3, $1);
			if ($$ == nullptr)
				YYABORT;
		}
	| TK_LENGTH '(' exprs_opt rparen
		{
			$$ = snode($3, $1);
			if ($$ == nullptr)
				YYABORT;
		}
	| TK_LENGTH
		{
			if (do_lint() && !warned_length) {
				warned_length = true;
				lintwarn_ln($1->source_line,
					_("call of `length' without parentheses is not portable"));
			}
			$$ = snode(nullptr, $1);
			if ($$ == nullptr)
				YYABORT;
		}
	| func_call
		{ $$ = $1; }
	| lvalue
		{ $$ = $1; }
	| field_incdec
		{ $$ = $1; }
	| TK_INCREMENT lvalue
		{
			$1->opcode = Op_preincrement;
			$$ = mk_assignment($2, nullptr, $1);
		}
	| TK_DECREMENT lvalue
		{
			$1->opcode = Op_predecrement;
			$$ = mk_assignment($2, nullptr, $1);
		}
	| TK_NUMBER
		{ $$ = list_create($1); }
	| TK_STRING
		{ $$ = list_create($1); }
	| '-' term %prec TK_UNARY_PREC
		{ $$ = mk_unary_minus($2, $1); }
	| '+' term %prec TK_UNARY_PREC
		{ $$ = mk_unary_plus($2, $1); }
	;

func_call
	: dcall
		{
			func_use(func_name(last($1)), USE_CALLED);
			$$ = $1;
		}
	| '@' dcall
		{
			int line = last($2)->source_line;
			if (do_traditional() || do_posix())
				yyerror("%s", _("indirect function calls are a vorn extension"));
			else if (do_lint() && !warned_indirect) {
				warned_indirect = true;
				lintwarn_ln(line, _("indirect function calls are a vorn extension"));
			}
			const char *name = func_name(last($2));
			if (is_std_var(name))
				yyerror(_("can not use special variable `%s' for indirect function call"), name);
			$$ = mk_indirect_call($2);
		}
	;

dcall
	: TK_FUNC_CALL '(' exprs_opt rparen
		{
			param_sanity($3);
			$$ = mk_func_call($1, $3);
		}
	;

lvalue_opt
	: %empty
		{ $$ = nullptr; }
	| lvalue
		{ $$ = $1; }
	;

dsubs_opt
	: %empty
		{ $$ = nullptr; }
	| dsubs TK_SUBSCRIPT_END
		{ $$ = $1; }
	;

dsubs
	: dsub
		{ $$ = $1; }
	| dsubs dsub
		{ $$ = list_merge($1, $2); }
	;

dsub
	: bracket
		{
			sub_counter++;
			$$ = mk_delete_sub($1);
		}
	;

bracket
	: '[' exprs ']'
		{
			if ($2 == nullptr)
				error_ln($3->source_line, _("invalid subscript expression"));
			$$ = mk_bracket($2, $3);
		}
	;

subs
	: bracket
		{ $$ = $1; }
	| subs bracket
		{ $$ = list_merge($1, $2); }
	;

subs_end
	: subs TK_SUBSCRIPT_END
		{ $$ = $1; }
	;

slvalue
	: TK_NAME
		{ $$ = mk_variable($1); }
	| TK_NAME subs_end
		{ $$ = mk_subscripted($1, $2); }
	;

lvalue
	: slvalue
		{ $$ = mk_lvalue($1); }
	| '$' primary %prec TK_UNARY_PREC
		{ $$ = mk_field($1, $2, nullptr); }
	;

/* `$e++` increments the field, not `e`.  The result is a value, not a
   variable: it can be neither assigned nor incremented again, so it is
   not an lvalue, and the grammar refuses `$i++ = v` and `$i++ ++`. The
   rule for a plain `$e` ranks below "++" and "--" so that they bind to
   the field. */
field_incdec
	: '$' primary TK_INCREMENT
		{
			$3->opcode = Op_postincrement;
			$$ = mk_field($1, $2, $3);
		}
	| '$' primary TK_DECREMENT
		{
			$3->opcode = Op_postdecrement;
			$$ = mk_field($1, $2, $3);
		}
	;

lbrace
	: '{' nl_opt
		{ $$ = nullptr; }
	;

rbrace
	: '}' nl_opt
		{ $$ = nullptr; yyerrok; }
	;

rparen
	: ')'
		{ $$ = nullptr; yyerrok; }
	;

semi_opt
	: %empty
		{ $$ = nullptr; }
	| semi
		{ $$ = nullptr; }
	;

semi
	: ';'
		{ $$ = nullptr; yyerrok; }
	;

colon
	: ':'
		{ free_token($1); $$ = nullptr; yyerrok; }
	;

comma
	: ',' nl_opt
		{ $$ = nullptr; yyerrok; }
	;

%%
