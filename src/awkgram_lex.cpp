// awkgram_lex.cpp: the lexer.
//
// yylex turns the bytes of the current program source into tokens for the
// grammar.  Each token's value (yylval) is a fresh instruction that already
// carries the opcode the code generator will use, so most operators and
// keywords become code without being rebuilt.  Bytes come from nextc, which
// reads through the source buffers of awkgram_src.cpp and, in multibyte
// locales, keeps a small ring telling which bytes start a character, so that
// the second byte of a character is never taken for a quote, a slash or a
// backslash.
#include "awkgram.h"

#include <cmath>

char *lexptr = nullptr;
char *lexend = nullptr;
char *lexptr_begin = nullptr;
char *lexeme = nullptr;
char *thisline = nullptr;
bool lexeof = false;
int lasttok = 0;

bool want_regexp = false;
bool want_source = false;
bool in_print = false;
int in_parens = 0;
int in_braces = 0;
int break_allowed = 0;
int continue_allowed = 0;
int firstline = 0;
int lastline = 0;

namespace {

// ---- the token buffer ------------------------------------------------------
// Grows by doubling whenever a byte lands in its last place; never freed.
constexpr size_t INITIAL_TOKEN_BUFFER = 60;
char *tokstart = nullptr;
char *tok = nullptr;
char *tokend = nullptr;
size_t token_buffer_size = INITIAL_TOKEN_BUFFER;

void tokexpand()
{
    size_t used = static_cast<size_t>(tok - tokstart);
    token_buffer_size *= 2;
    tokstart = static_cast<char *>(erealloc(tokstart, token_buffer_size, "tokexpand", "tokstart"));
    tok = tokstart + used;
    tokend = tokstart + token_buffer_size;
}

void tokadd(int c)
{
    *tok++ = static_cast<char>(c);
    if (tok == tokend)
        tokexpand();
}

size_t toklen() { return static_cast<size_t>(tok - tokstart); }

// ---- which bytes start a character -------------------------------------------
// One entry per byte read: 1 for a single-byte character or the first byte
// of a multibyte one, 2, 3 ... for its later bytes, 0 for not yet examined.
constexpr int RING_SIZE = 40;
char cur_char_ring[RING_SIZE];
int cur_ring_idx = 0;
mbstate_t cur_mbstate;

// Whether the pushback after a NEXTC_EOF must stay a no-op: the end of the
// source is not a byte and moves nothing back.
bool last_was_eof = false;

int ring_next(int idx) { return idx + 1 == RING_SIZE ? 0 : idx + 1; }
int ring_prev(int idx) { return idx == 0 ? RING_SIZE - 1 : idx - 1; }

// Examines the character starting at lexptr, filling the ring entries of
// its bytes, unless the entry of this byte is already known.
void mark_character()
{
    cur_ring_idx = ring_next(cur_ring_idx);
    if (cur_char_ring[cur_ring_idx] != 0)
        return;

    int idx = cur_ring_idx;
    int last_written = idx;
    mbstate_t tmp = cur_mbstate;
    for (size_t n = 1; lexptr + n - 1 < lexend; n++) {
        tmp = cur_mbstate;
        size_t r = mbrlen(lexptr, n, &tmp);
        last_written = idx;
        if (r == 0 || r == 1 || r == static_cast<size_t>(-1)) {
            cur_char_ring[idx] = 1;
            if (r == static_cast<size_t>(-1))
                memset(&tmp, 0, sizeof(tmp));  // the state is undefined after an invalid byte
            break;
        }
        if (r == static_cast<size_t>(-2)) {
            cur_char_ring[idx] = static_cast<char>(n);
            idx = ring_next(idx);
            continue;
        }
        cur_char_ring[idx] = static_cast<char>(r);
        break;
    }
    cur_mbstate = tmp;
    cur_char_ring[ring_next(last_written)] = 0;
}

// True when the byte nextc returned last starts a character.
bool is_char_start()
{
    return vorn_mb_cur_max == 1 || cur_char_ring[cur_ring_idx] == 1;
}

// ---- one-time warnings -------------------------------------------------------
bool eof_warned = false;         // missing final newline, once per source
bool warned_assign_exp = false;  // "**="
bool warned_exp = false;         // "**"
bool warned_old_assign_caret = false;  // "^=" under --lint-old
bool warned_old_caret = false;   // "^" under --lint-old
bool warned_goto = false;
bool did_newline = false;        // the synthetic newline before "}" was given

// Warning bits already given per keyword-table row.
int keyword_warned[128];

// ---- building token values ---------------------------------------------------
INSTRUCTION *instruction(OPCODE op, int cells = 1)
{
    return bcalloc(op, cells, sourceline);
}

// An Op_token carrying a malloc'ed copy of the token buffer.
INSTRUCTION *text_token(int cells)
{
    INSTRUCTION *ip = instruction(Op_token, cells);
    token_text(ip) = estrdup(tokstart, toklen());
    return ip;
}

INSTRUCTION *redirection(int kind)
{
    INSTRUCTION *ip = instruction(Op_symbol);
    redir_type(ip) = kind;
    return ip;
}

// Reads the next byte only when it is `want`; otherwise leaves it unread.
bool next_is(int want)
{
    int c = nextc();
    if (c == want)
        return true;
    pushback();
    return false;
}

int peek()
{
    int c = nextc();
    pushback();
    return c;
}

bool is_source_end(int c) { return c == NEXTC_EOF || c == NEXTC_NO_SOURCE; }

// Character classes of a nextc() result, which may also be one of the two
// end codes (never valid arguments of the <cctype> tests).
bool is_byte(int c) { return c >= 0 && c <= UCHAR_MAX; }
bool is_digit(int c) { return is_byte(c) && isdigit(c) != 0; }
bool is_xdigit(int c) { return is_byte(c) && isxdigit(c) != 0; }
bool is_alpha(int c) { return is_byte(c) && isalpha(c) != 0; }
bool is_alnum(int c) { return is_byte(c) && isalnum(c) != 0; }

// ---- regular expressions -----------------------------------------------------
// True while the buffer holds exactly "[" or "[^": a "]" there is literal.
bool right_after_open_bracket()
{
    size_t len = toklen();
    return (len == 1 && tokstart[0] == '[') || (len == 2 && tokstart[0] == '[' && tokstart[1] == '^');
}

int finish_regexp()
{
    yylval = text_token(1);
    if (do_lint()) {
        int c = peek();
        if (c == 'i' || c == 's') {
            if (source != nullptr)
                lintfunc(_("%s: %d: regexp modifier `/.../%c' does not work here"), source,
                         sourceline, c);
            else
                lintfunc(_("regexp modifier `/.../%c' does not work here"), c);
        }
    }
    return lasttok = TK_REGEXP;
}

// The body of a regular expression, up to its closing "/"; the opening one
// has already been read by the grammar.
int scan_regexp()
{
    int in_brack = 0;
    tok = tokstart;
    for (;;) {
        int c = nextc();
        if (c >= 0 && !is_char_start()) {
            tokadd(c);
            continue;
        }
        switch (c) {
        case '[':
            if (peek() == ':' || in_brack == 0)
                in_brack++;
            break;
        case ']':
            if (!right_after_open_bracket())
                in_brack--;
            break;
        case '\\':
            c = nextc();
            if (is_source_end(c)) {
                pushback();
                yyerror(_("unterminated regexp ends with `\\' at end of file"));
                return finish_regexp();
            }
            if (c == '\n') {
                sourceline++;
                continue;
            }
            tokadd('\\');
            tokadd(c);
            continue;
        case '/':
            if (in_brack > 0)
                break;
            return finish_regexp();
        case '\n':
            pushback();
            yyerror(_("unterminated regexp"));
            return finish_regexp();
        case NEXTC_EOF:
        case NEXTC_NO_SOURCE:
            pushback();
            yyerror(_("unterminated regexp at end of file"));
            return finish_regexp();
        default:
            break;
        }
        tokadd(c);
    }
}

// ---- strings -------------------------------------------------------------------
int unterminated_string()
{
    pushback();
    yyerror(_("unterminated string"));
    return lasttok = TK_EOF;
}

// A string constant after its opening quote; `intlstr` for _"...".
int scan_string(bool intlstr)
{
    bool esc_seen = false;
    for (;;) {
        int c = nextc();
        if (c == '"')
            break;
        if (c == '\n' || is_source_end(c))
            return unterminated_string();
        if (c == '\\' && is_char_start()) {
            c = nextc();
            if (is_source_end(c))
                return unterminated_string();
            if (c == '\n') {
                sourceline++;
                continue;
            }
            esc_seen = true;
            if (!want_source || c != '"')
                tokadd('\\');
        }
        tokadd(c);
    }

    if (want_source) {
        // The name is taken now: a string that follows (the start of an
        // included file, say) is an ordinary string again.
        want_source = false;
        yylval = text_token(1);
        return lasttok = TK_FILENAME;
    }

    yylval = instruction(Op_push_i);
    NODE *n = make_str_node(tokstart, toklen(), esc_seen ? SCAN_ESCAPES : 0);
    if (intlstr) {
        n->flags |= INTLSTR;
        if ((do_flags & DO_GEN_POT) != 0)
            dumpintlstr(n->stptr, n->stlen);
    }
    memory(yylval) = n;
    return lasttok = TK_STRING;
}

// ---- numbers ---------------------------------------------------------------------
// Takes the exponent of a decimal constant when a digit (after an optional
// sign) follows the exponent letter already read; otherwise un-reads it all.
bool take_exponent(int letter)
{
    int c = nextc();
    if (is_digit(c)) {
        tokadd(letter);
        tokadd(c);
        return true;
    }
    if (c == '+' || c == '-') {
        int d = nextc();
        if (is_digit(d)) {
            tokadd(letter);
            tokadd(c);
            tokadd(d);
            return true;
        }
        pushback();
    }
    pushback();
    return false;
}

// A numeric constant starting with the byte `first` (a digit or ".").
int scan_number(int first)
{
    bool seen_point = first == '.';
    bool seen_e = false;
    bool is_hex = false;
    tok = tokstart;
    tokadd(first);

    for (;;) {
        int c = nextc();
        if (is_digit(c)) {
            tokadd(c);
            continue;
        }
        if (c == '.' && !seen_point && !seen_e) {
            seen_point = true;
            tokadd(c);
            continue;
        }
        if ((c == 'x' || c == 'X') && !do_traditional() && toklen() == 1 && !is_hex
            && is_xdigit(peek())) {
            is_hex = true;
            tokadd(c);
            continue;
        }
        if (is_hex && is_xdigit(c)) {
            tokadd(c);
            continue;
        }
        if ((c == 'e' || c == 'E') && !seen_e) {
            if (take_exponent(c)) {
                seen_e = true;
                continue;
            }
        }
        pushback();
        break;
    }

    size_t len = toklen();
    tokadd('\0');
    int base = do_traditional() ? 10 : get_numbase(tokstart, len, false);
    if (do_lint()) {
        // These two texts are deliberately not translated.
        if (base == 8)
            lintfunc("numeric constant `%.*s' treated as octal", static_cast<int>(len), tokstart);
        else if (base == 16)
            lintfunc("numeric constant `%.*s' treated as hexadecimal", static_cast<int>(len),
                     tokstart);
    }
    AWKNUM d = base == 10 ? atof(tokstart) : nondec2awknum(tokstart, len);

    yylval = instruction(Op_push_i);
    NODE *n = make_number(d);
    if (d == std::trunc(d) && d >= INT32_MIN && d <= INT32_MAX)
        n->flags |= NUMINT;
    memory(yylval) = n;
    return lasttok = TK_NUMBER;
}

// ---- names and keywords ------------------------------------------------------
bool is_name_char(int c) { return c == '_' || is_alnum(c); }

void warn_keyword(int row)
{
    const KEYWORD &kw = tokentab[row];
    int &warned = keyword_warned[row];
    if (do_lint()) {
        if ((kw.flags & KEYWORD_EXTENSION) != 0 && (warned & KEYWORD_EXTENSION) == 0) {
            warned |= KEYWORD_EXTENSION;
            lintfunc(_("`%s' is a vorn extension"), kw.name);
        }
        if ((kw.flags & KEYWORD_NOT_POSIX) != 0 && (warned & KEYWORD_NOT_POSIX) == 0) {
            warned |= KEYWORD_NOT_POSIX;
            lintfunc(_("POSIX does not allow `%s'"), kw.name);
        }
    }
    if (do_lint_old() && (kw.flags & KEYWORD_NOT_OLD) != 0 && (warned & KEYWORD_NOT_OLD) == 0) {
        warned |= KEYWORD_NOT_OLD;
        warning(_("`%s' is not supported in old awk"), kw.name);
    }
}

// The token of the keyword or built-in in table row `row`.
int keyword_token(int row)
{
    const KEYWORD &kw = tokentab[row];
    warn_keyword(row);
    if ((kw.flags & KEYWORD_BREAK) != 0)
        break_allowed++;
    if ((kw.flags & KEYWORD_CONTINUE) != 0)
        continue_allowed++;

    switch (kw.token) {
    case KW_BREAK:
    case KW_CONTINUE: {
        yylval = instruction(kw.opcode);
        bool misplaced = kw.token == KW_BREAK ? break_allowed == 0 : continue_allowed == 0;
        if (misplaced) {
            if (kw.token == KW_BREAK)
                error_ln(sourceline, _("`break' is not allowed outside a loop or switch"));
            else
                error_ln(sourceline, _("`continue' is not allowed outside a loop"));
            reported_by_lexer(yylval) = 1;
        }
        return lasttok = kw.token;
    }
    case KW_INCLUDE:
    case KW_LOAD:
        want_source = true;
        return lasttok = kw.token;
    case KW_EVAL: {
        yylval = instruction(Op_token);
        size_t len = strlen(kw.name);
        char *text = static_cast<char *>(emalloc(len + 2, "yylex", "tokkey"));
        text[0] = '@';
        memcpy(text + 1, kw.name, len + 1);
        token_text(yylval) = text;
        return lasttok = kw.token;
    }
    case KW_FUNCTION:
    case KW_BEGIN:
    case KW_END:
    case KW_BEGINFILE:
    case KW_ENDFILE:
        yylval = instruction(kw.opcode, 3);
        return lasttok = kw.token;
    case KW_FOR:
    case KW_WHILE:
    case KW_DO:
    case KW_SWITCH:
        if ((do_flags & DO_PRETTY_PRINT) != 0)
            yylval = instruction(kw.opcode, 2);
        return lasttok = kw.token;
    case KW_CASE:
        yylval = instruction(kw.opcode, 2);
        return lasttok = kw.token;
    default:
        yylval = instruction(kw.opcode);
        if (kw.token == TK_BUILTIN || kw.token == TK_LENGTH)
            keyword_index(yylval) = row;
        return lasttok = kw.token;
    }
}

// `include`, `load` and `eval` are keywords only right after "@" (and
// `eval` only outside the main context); elsewhere they are plain names.
bool is_keyword_here(int row)
{
    switch (tokentab[row].token) {
    case KW_INCLUDE:
    case KW_LOAD:
        return lasttok == '@';
    case KW_EVAL:
        return lasttok == '@' && !in_main_context();
    default:
        return true;
    }
}

int scan_name(int first)
{
    if (first != '_' && !is_alpha(first)) {
        yyerror(_("invalid char '%c' in expression"), first);
        return lasttok = TK_EOF;
    }
    if (first == '_' && !do_traditional() && lasttok != '$') {
        if (next_is('"'))
            return scan_string(true);
    }

    tok = tokstart;
    int c = first;
    while (is_name_char(c)) {
        tokadd(c);
        c = nextc();
    }
    pushback();
    size_t len = toklen();
    tokadd('\0');

    int row = check_special(tokstart);
    if (row >= 0 && is_keyword_here(row))
        return keyword_token(row);

    if (do_lint() && !warned_goto && strcasecmp(tokstart, "goto") == 0) {
        warned_goto = true;
        lintfunc(_("`goto' considered harmful!\n"));
    }

    bool is_call = c == '(';
    yylval = instruction(Op_token, is_call ? 2 : 1);
    char *name = static_cast<char *>(emalloc(len + 1, "yylex", "tokkey"));
    memcpy(name, tokstart, len + 1);
    token_text(yylval) = name;
    return lasttok = is_call ? TK_FUNC_CALL : TK_NAME;
}

// ---- operators -------------------------------------------------------------------
int op_token(int token, OPCODE op)
{
    yylval = instruction(op);
    return lasttok = token;
}

int scan_star()
{
    if (next_is('='))
        return op_token(TK_ASSIGNOP, Op_assign_times);
    if (do_posix() || !next_is('*'))
        return op_token('*', Op_times);

    if (next_is('=')) {
        if ((do_lint() || do_lint_old()) && !warned_assign_exp) {
            warned_assign_exp = true;
            if (do_lint())
                lintfunc(_("POSIX does not allow operator `**='"));
            if (do_lint_old())
                warning(_("old awk does not support operator `**='"));
        }
        // The one token that leaves lasttok as it was.
        yylval = instruction(Op_assign_exp);
        return TK_ASSIGNOP;
    }
    if ((do_lint() || do_lint_old()) && !warned_exp) {
        warned_exp = true;
        if (do_lint())
            lintfunc(_("POSIX does not allow operator `**'"));
        if (do_lint_old())
            warning(_("old awk does not support operator `**'"));
    }
    return op_token('^', Op_exp);
}

int scan_caret()
{
    if (next_is('=')) {
        if (do_lint_old() && !warned_old_assign_caret) {
            warned_old_assign_caret = true;
            warning(_("operator `^=' is not supported in old awk"));
        }
        return op_token(TK_ASSIGNOP, Op_assign_exp);
    }
    if (do_lint_old() && !warned_old_caret) {
        warned_old_caret = true;
        warning(_("operator `^' is not supported in old awk"));
    }
    return op_token('^', Op_exp);
}

bool in_print_args() { return in_print && in_parens == 0; }

int scan_greater()
{
    if (next_is('='))
        return op_token(TK_RELOP, Op_geq);
    if (next_is('>')) {
        yylval = redirection(REDIR_APPEND);
        return lasttok = TK_IO;
    }
    if (in_print_args()) {
        yylval = redirection(REDIR_OUTPUT);
        return lasttok = TK_IO;
    }
    return op_token('>', Op_greater);
}

int scan_bar()
{
    if (next_is('|')) {
        yylval = instruction(Op_or);
        allow_newline();
        return lasttok = TK_OR;
    }
    int kind;
    if (!do_traditional() && next_is('&'))
        kind = REDIR_TWO_WAY;
    else
        kind = in_print_args() ? REDIR_PIPE_OUT : REDIR_PIPE_IN;
    yylval = redirection(kind);
    return lasttok = in_print_args() ? TK_IO : TK_PIPE_GETLINE;
}

int scan_right_bracket()
{
    // A "]" directly followed by "[" continues a subscript chain; the last
    // one is followed by TK_SUBSCRIPT_END on the next call.
    if (peek() == '[') {
        yylval = instruction(Op_sub_array);
        lasttok = ']';
    } else {
        yylval = instruction(Op_subscript);
        lasttok = TK_SUBSCRIPT_END;
    }
    return ']';
}

int scan_right_brace()
{
    // Every "}" is preceded by a newline token, so the last statement of a
    // block needs no terminator of its own.
    if (!did_newline) {
        did_newline = true;
        pushback();
        return lasttok = TK_NEWLINE;
    }
    did_newline = false;
    if (--in_braces == 0)
        lastline = sourceline;
    return lasttok = '}';
}

// Bytes that are their own token code and carry no value.
int plain(int c) { return lasttok = c; }

// One token from the byte `c` (not a regular expression).
int scan_token(int c)
{
    switch (c) {
    case '\n':
        sourceline++;
        return lasttok = TK_NEWLINE;
    case '$':
        return op_token('$', Op_field_spec);
    case '!':
        if (next_is('='))
            return op_token(TK_RELOP, Op_notequal);
        if (next_is('~'))
            return op_token(TK_MATCHOP, Op_nomatch);
        return op_token('!', Op_symbol);
    case '%':
        if (next_is('='))
            return op_token(TK_ASSIGNOP, Op_assign_mod);
        return op_token('%', Op_mod);
    case '&':
        if (next_is('&')) {
            yylval = instruction(Op_and);
            allow_newline();
            return lasttok = TK_AND;
        }
        return op_token('&', Op_symbol);
    case '(':
        in_parens++;
        return plain(c);
    case ')':
        in_parens--;
        return plain(c);
    case ',':
    case ';':
    case '[':
    case '@':
        return plain(c);
    case '*':
        return scan_star();
    case '+':
        if (next_is('='))
            return op_token(TK_ASSIGNOP, Op_assign_plus);
        if (next_is('+'))
            return op_token(TK_INCREMENT, Op_symbol);
        return op_token('+', Op_plus);
    case '-':
        if (next_is('='))
            return op_token(TK_ASSIGNOP, Op_assign_minus);
        if (next_is('-'))
            return op_token(TK_DECREMENT, Op_symbol);
        return op_token('-', Op_minus);
    case '.':
        if (is_digit(peek()))
            return scan_number(c);
        return plain(c);
    case '/':
        // "/=" is left for the grammar to decide: an assignment operator
        // or a regular expression starting with "=".
        if (peek() == '=')
            return lasttok = TK_SLASH_BEFORE_EQUAL;
        return op_token('/', Op_quotient);
    case ':':
    case '?':
        yylval = instruction(Op_cond_exp);
        if (!do_posix())
            allow_newline();
        return lasttok = c;
    case '<':
        if (next_is('='))
            return op_token(TK_RELOP, Op_leq);
        return op_token('<', Op_less);
    case '=':
        if (next_is('='))
            return op_token(TK_RELOP, Op_equal);
        return op_token(TK_ASSIGN, Op_assign);
    case '>':
        return scan_greater();
    case '^':
        return scan_caret();
    case ']':
        return scan_right_bracket();
    case '{':
        if (++in_braces == 1)
            firstline = sourceline;
        return plain(c);
    case '}':
        return scan_right_brace();
    case '|':
        return scan_bar();
    case '~':
        return op_token(TK_MATCHOP, Op_match);
    case '"':
        tok = tokstart;
        return scan_string(false);
    default:
        if (is_digit(c))
            return scan_number(c);
        return scan_name(c);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// The keyword table, sorted by name in byte order (check_special searches it).
namespace {
constexpr unsigned A0 = 1u << 0, A1 = 1u << 1, A2 = 1u << 2, A3 = 1u << 3, A4 = 1u << 4,
                   A5 = 1u << 5;
constexpr unsigned NOT_OLD = KEYWORD_NOT_OLD, NOT_POSIX = KEYWORD_NOT_POSIX,
                   EXT = KEYWORD_EXTENSION, BRK = KEYWORD_BREAK, CONT = KEYWORD_CONTINUE;
} // namespace

const KEYWORD tokentab[] = {
    { "BEGIN", Op_rule, KW_BEGIN, 0, nullptr, nullptr },
    { "BEGINFILE", Op_rule, KW_BEGINFILE, EXT, nullptr, nullptr },
    { "END", Op_rule, KW_END, 0, nullptr, nullptr },
    { "ENDFILE", Op_rule, KW_ENDFILE, EXT, nullptr, nullptr },
    { "and", Op_builtin, TK_BUILTIN, EXT, do_and, nullptr },
    { "asort", Op_builtin, TK_BUILTIN, A1 | A2 | A3 | EXT, do_asort, nullptr },
    { "asorti", Op_builtin, TK_BUILTIN, A1 | A2 | A3 | EXT, do_asorti, nullptr },
    { "atan2", Op_builtin, TK_BUILTIN, A2 | NOT_OLD, do_atan2, nullptr },
    { "bindtextdomain", Op_builtin, TK_BUILTIN, A1 | A2 | EXT, do_bindtextdomain, nullptr },
    { "break", Op_K_break, KW_BREAK, 0, nullptr, nullptr },
    { "case", Op_K_case, KW_CASE, EXT, nullptr, nullptr },
    { "close", Op_builtin, TK_BUILTIN, A1 | A2 | NOT_OLD, do_close, nullptr },
    { "compl", Op_builtin, TK_BUILTIN, A1 | EXT, do_compl, nullptr },
    { "continue", Op_K_continue, KW_CONTINUE, 0, nullptr, nullptr },
    { "cos", Op_builtin, TK_BUILTIN, A1 | NOT_OLD, do_cos, nullptr },
    { "dcgettext", Op_builtin, TK_BUILTIN, A1 | A2 | A3 | EXT, do_dcgettext, nullptr },
    { "dcngettext", Op_builtin, TK_BUILTIN, A3 | A4 | A5 | EXT, do_dcngettext, nullptr },
    { "default", Op_K_default, KW_DEFAULT, EXT, nullptr, nullptr },
    { "delete", Op_K_delete, KW_DELETE, NOT_OLD, nullptr, nullptr },
    { "do", Op_K_do, KW_DO, NOT_OLD | BRK | CONT, nullptr, nullptr },
    { "else", Op_K_else, KW_ELSE, 0, nullptr, nullptr },
    { "eval", Op_symbol, KW_EVAL, 0, nullptr, nullptr },
    { "exit", Op_K_exit, KW_EXIT, 0, nullptr, nullptr },
    { "exp", Op_builtin, TK_BUILTIN, A1, do_exp, nullptr },
    { "extension", Op_builtin, TK_BUILTIN, A1 | A2 | A3 | EXT, do_ext, nullptr },
    { "fflush", Op_builtin, TK_BUILTIN, A0 | A1, do_fflush, nullptr },
    { "for", Op_K_for, KW_FOR, BRK | CONT, nullptr, nullptr },
    { "func", Op_func, KW_FUNCTION, NOT_OLD | NOT_POSIX, nullptr, nullptr },
    { "function", Op_func, KW_FUNCTION, NOT_OLD, nullptr, nullptr },
    { "gensub", Op_sub_builtin, TK_BUILTIN, A3 | A4 | EXT, nullptr, nullptr },
    { "getline", Op_K_getline_redir, KW_GETLINE, NOT_OLD, nullptr, nullptr },
    { "gsub", Op_sub_builtin, TK_BUILTIN, A2 | A3 | NOT_OLD, nullptr, nullptr },
    { "if", Op_K_if, KW_IF, 0, nullptr, nullptr },
    { "in", Op_symbol, KW_IN, 0, nullptr, nullptr },
    { "include", Op_symbol, KW_INCLUDE, EXT, nullptr, nullptr },
    { "index", Op_builtin, TK_BUILTIN, A2, do_index, nullptr },
    { "int", Op_builtin, TK_BUILTIN, A1, do_int, nullptr },
    { "isarray", Op_builtin, TK_BUILTIN, A1 | EXT, do_isarray, nullptr },
    { "length", Op_builtin, TK_LENGTH, A0 | A1, do_length, nullptr },
    { "load", Op_symbol, KW_LOAD, EXT, nullptr, nullptr },
    { "log", Op_builtin, TK_BUILTIN, A1, do_log, nullptr },
    { "lshift", Op_builtin, TK_BUILTIN, A2 | EXT, do_lshift, nullptr },
    { "match", Op_builtin, TK_BUILTIN, A2 | A3 | NOT_OLD, do_match, nullptr },
    { "mktime", Op_builtin, TK_BUILTIN, A1 | EXT, do_mktime, nullptr },
    { "next", Op_K_next, KW_NEXT, 0, nullptr, nullptr },
    { "nextfile", Op_K_nextfile, KW_NEXTFILE, 0, nullptr, nullptr },
    { "or", Op_builtin, TK_BUILTIN, EXT, do_or, nullptr },
    { "patsplit", Op_builtin, TK_BUILTIN, A2 | A3 | A4 | EXT, do_patsplit, nullptr },
    { "print", Op_K_print, KW_PRINT, 0, nullptr, nullptr },
    { "printf", Op_K_printf, KW_PRINTF, 0, nullptr, nullptr },
    { "rand", Op_builtin, TK_BUILTIN, A0 | NOT_OLD, do_rand, nullptr },
    { "return", Op_K_return, KW_RETURN, NOT_OLD, nullptr, nullptr },
    { "rshift", Op_builtin, TK_BUILTIN, A2 | EXT, do_rshift, nullptr },
    { "sin", Op_builtin, TK_BUILTIN, A1 | NOT_OLD, do_sin, nullptr },
    { "split", Op_builtin, TK_BUILTIN, A2 | A3 | A4, do_split, nullptr },
    { "sprintf", Op_builtin, TK_BUILTIN, 0, do_sprintf, nullptr },
    { "sqrt", Op_builtin, TK_BUILTIN, A1, do_sqrt, nullptr },
    { "srand", Op_builtin, TK_BUILTIN, A0 | A1 | NOT_OLD, do_srand, nullptr },
    { "strftime", Op_builtin, TK_BUILTIN, A0 | A1 | A2 | A3 | EXT, do_strftime, nullptr },
    { "strtonum", Op_builtin, TK_BUILTIN, A1 | EXT, do_strtonum, nullptr },
    { "sub", Op_sub_builtin, TK_BUILTIN, A2 | A3 | NOT_OLD, nullptr, nullptr },
    { "substr", Op_builtin, TK_BUILTIN, A2 | A3, do_substr, nullptr },
    { "switch", Op_K_switch, KW_SWITCH, EXT | BRK, nullptr, nullptr },
    { "system", Op_builtin, TK_BUILTIN, A1 | NOT_OLD, do_system, nullptr },
    { "systime", Op_builtin, TK_BUILTIN, A0 | EXT, do_systime, nullptr },
    { "tolower", Op_builtin, TK_BUILTIN, A1 | NOT_OLD, do_tolower, nullptr },
    { "toupper", Op_builtin, TK_BUILTIN, A1 | NOT_OLD, do_toupper, nullptr },
    { "while", Op_K_while, KW_WHILE, BRK | CONT, nullptr, nullptr },
    { "xor", Op_builtin, TK_BUILTIN, EXT, do_xor, nullptr },
};

const int tokentab_size = static_cast<int>(sizeof(tokentab) / sizeof(tokentab[0]));
static_assert(sizeof(tokentab) / sizeof(tokentab[0]) == 69, "the keyword table has 69 rows");
static_assert(sizeof(tokentab) / sizeof(tokentab[0]) <= sizeof(keyword_warned) / sizeof(int),
              "one warning word per keyword row");

int check_special(const char *name)
{
    int low = 0;
    int high = tokentab_size - 1;
    while (low <= high) {
        int mid = (low + high) / 2;
        const char *row_name = tokentab[mid].name;
        int c = static_cast<unsigned char>(*name) - static_cast<unsigned char>(*row_name);
        if (c == 0)
            c = strcmp(name, row_name);
        if (c < 0) {
            high = mid - 1;
            continue;
        }
        if (c > 0) {
            low = mid + 1;
            continue;
        }
        unsigned flags = tokentab[mid].flags;
        if ((do_traditional() && (flags & KEYWORD_EXTENSION) != 0)
            || (do_posix() && (flags & KEYWORD_NOT_POSIX) != 0))
            return -1;
        return mid;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Reading bytes.

int nextc()
{
    for (;;) {
        if (lexeof && (lexptr == nullptr || lexptr >= lexend)) {
            last_was_eof = true;
            return NEXTC_EOF;
        }
        if (lexptr != nullptr && lexptr < lexend)
            break;
        if (get_src_buf() == nullptr) {
            last_was_eof = true;
            return NEXTC_NO_SOURCE;
        }
    }
    last_was_eof = false;
    if (vorn_mb_cur_max > 1)
        mark_character();
    return static_cast<unsigned char>(*lexptr++);
}

void pushback()
{
    // Un-reading the end of the source moves nothing; the bytes before it
    // can still be un-read (a number peeks up to three bytes ahead).
    if (last_was_eof) {
        last_was_eof = false;
        return;
    }
    if (lexptr == nullptr || lexptr <= lexptr_begin)
        return;
    if (vorn_mb_cur_max > 1)
        cur_ring_idx = ring_prev(cur_ring_idx);
    lexptr--;
}

void allow_newline()
{
    for (;;) {
        int c = nextc();
        if (is_source_end(c))
            break;
        if (c == '#') {
            while ((c = nextc()) != '\n' && !is_source_end(c))
                continue;
            if (is_source_end(c))
                break;
        }
        if (c == '\n')
            sourceline++;
        if (!isspace(c)) {
            pushback();
            break;
        }
    }
}

int newline_eof()
{
    if (lasttok == TK_NEWLINE) {
        sourceline--;
        eof_warned = false;
        return TK_EOF;
    }
    // The parser always sees a newline before the end of a source.
    pushback();
    if (do_lint() && !eof_warned) {
        eof_warned = true;
        lintfunc(_("source file does not end in newline"));
    }
    sourceline++;
    return TK_NEWLINE;
}

void reset_eof_warning()
{
    eof_warned = false;
}

void reset_lexer_state()
{
    want_regexp = want_source = in_print = false;
    in_parens = in_braces = 0;
    break_allowed = continue_allowed = 0;
    did_newline = false;
}

void init_token_buffer()
{
    if (tokstart != nullptr)
        return;
    tokstart = static_cast<char *>(emalloc(token_buffer_size, "tokexpand", "tokstart"));
    tok = tokstart;
    tokend = tokstart + token_buffer_size;
}

int yylex()
{
    yylval = nullptr;
    if (lasttok == TK_SUBSCRIPT_END) {
        lasttok = 0;
        return TK_SUBSCRIPT_END;
    }
    if (lasttok == TK_EOF)
        return 0;
    init_token_buffer();

    // The line start a diagnostic remembered belongs to the previous token,
    // and the read below may have moved or replaced the buffer it points into.
    thisline = nullptr;
    int c = nextc();
    if (c == NEXTC_NO_SOURCE)
        return 0;
    if (c == NEXTC_EOF)
        return lasttok = newline_eof();
    pushback();
    lexeme = lexptr;

    if (want_regexp) {
        want_regexp = false;
        return scan_regexp();
    }

    for (;;) {
        while ((c = nextc()) == ' ' || c == '\t' || c == '\r')
            continue;
        lexeme = lexptr != nullptr && c >= 0 ? lexptr - 1 : lexptr;
        thisline = nullptr;
        tok = tokstart;

        if (c == NEXTC_NO_SOURCE)
            return lasttok = 0;
        if (c == NEXTC_EOF)
            return lasttok = newline_eof();
        if (!is_char_start())
            return scan_name(c);

        if (c == '#') {
            while ((c = nextc()) != '\n') {
                if (is_source_end(c))
                    return lasttok = newline_eof();
            }
            sourceline++;
            return lasttok = TK_NEWLINE;
        }
        if (c == '\\') {
            c = nextc();
            if (c == '\r')
                c = nextc();
            if (c == '\n') {
                // A line continuation: scanning goes on on the next line.
                sourceline++;
                continue;
            }
            yyerror(_("backslash not last character on line"));
            return lasttok = TK_EOF;
        }
        return scan_token(c);
    }
}
