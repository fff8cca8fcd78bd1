// regcomp.cpp: compiling a pattern for the backtracking matcher.
#include "regex_internal.h"

reg_syntax_t re_syntax_options = 0;

reg_syntax_t re_set_syntax(reg_syntax_t syntax)
{
    reg_syntax_t old = re_syntax_options;
    re_syntax_options = syntax;
    return old;
}

const char *re_error_message(reg_errcode_t) { return "Memory exhausted"; }

const char *re_compile_pattern(const char *, size_t, regex_t *) { return re_error_message(REG_ESPACE); }

reg_errcode_t re_compile_internal(regex_t *, const char *, size_t, reg_syntax_t) { return REG_ESPACE; }

void regfree(regex_t *) {}

int re_compile_fastmap(regex_t *) { return 0; }

void init_word_char(re_automaton *) {}
