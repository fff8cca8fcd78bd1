// Lexer, program sources and parse diagnostics: token tables run over
// command-line text, and the grammar's diagnostics for what the binary's
// case files cannot build (huge lines, deep nesting, lint of valid code).
#include "awkgram.h"
#include "support.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

// What the grammar would do around the lexer: ask for a regular expression
// after "/" (when the test says so), keep the print flag set, and make the
// tokens readable.
struct LexOptions {
    // Makes Lexed set want_regexp after a "/" token, so the next yylex call reads a regexp body.
    // That call also swallows the closing slash, which is why "/abc/" gives "/ RE:abc" and not a
    // second "/" that would ask again.
    bool regexp_after_slash = false;
    // Copied into the lexer's in_print once, before the first token. With it set, ">" comes back
    // as an IO redirection, except inside parentheses: "print (a > b) > \"f\"" gives a plain ">"
    // first and "IO:>" second.
    bool in_print = false;
};

// The position in `names` is the redirection kind itself, so the list has to follow the order of
// the REDIR_ values and end at REDIR_TWO_WAY. A kind outside that range gives "?" instead of
// reading past the array.
std::string redir_name(long kind)
{
    static const char *const names[] = { "none", ">", ">>", "|", "|in", "<", "|&" };
    return kind >= 0 && kind <= REDIR_TWO_WAY ? names[kind] : "?";
}

// "%.10g" drops trailing zeros and short exponents: 1e5 prints as "100000" and 25e-1 as "2.5". Ten
// significant digits are enough to show 2147483648 in full.
std::string number_text(AWKNUM d)
{
    char buf[64];
    snprintf(buf, sizeof(buf), "%.10g", d);
    return buf;
}

// Turns a token into the word that the expected strings use. `val` is dereferenced only for tokens
// that carry an instruction, so a new case that reads it needs a token for which the lexer sets
// yylval.
std::string describe(int token, INSTRUCTION *val)
{
    switch (token) {
    case TK_NAME:
        return "NAME:" + std::string(token_text(val));
    case TK_FUNC_CALL:
        return "CALL:" + std::string(token_text(val));
    case TK_NUMBER:
        return "NUM:" + number_text(memory(val)->numval);
    case TK_STRING:
        return "STR:" + text_of(memory(val));
    case TK_REGEXP:
        return "RE:" + std::string(token_text(val));
    case TK_FILENAME:
        return "FILE:" + std::string(token_text(val));
    case TK_IO:
        return "IO:" + redir_name(redir_type(val));
    case TK_PIPE_GETLINE:
        return "PIPE:" + redir_name(redir_type(val));
    case TK_RELOP:
    case TK_ASSIGNOP:
    case TK_MATCHOP:
        // Operators that share a token differ only in their opcode: "==" and "!=" are both
        // TK_RELOP and print as "RELOP:Op_equal" and "RELOP:Op_notequal".
        return std::string(token == TK_RELOP ? "RELOP:" : token == TK_ASSIGNOP ? "ASSIGNOP:" : "MATCH:")
               + opcode2str(val->opcode);
    case TK_ASSIGN:
        return "=";
    case TK_AND:
        return "&&";
    case TK_OR:
        return "||";
    case TK_INCREMENT:
        return "++";
    case TK_DECREMENT:
        return "--";
    case TK_NEWLINE:
        return "NL";
    case TK_EOF:
        return "EOF";
    case TK_SUBSCRIPT_END:
        return "SUBEND";
    // Stands for the slash alone. The "=" follows as a token of its own, so "x /= 2" reads "NAME:x
    // /= = NUM:2".
    case TK_SLASH_BEFORE_EQUAL:
        return "/=";
    case TK_BUILTIN:
        // The functions behind TK_BUILTIN share one token number, so the name has to come from the
        // table row recorded in the instruction.
        return "BUILTIN:" + std::string(tokentab[keyword_index(val)].name);
    case TK_LENGTH:
        return "LENGTH";
    case KW_INCLUDE:
        return "@include";
    case KW_LOAD:
        return "@load";
    case KW_EVAL:
        return "EVAL:" + std::string(token_text(val));
    default:
        break;
    }
    // Relies on the keyword tokens being numbered without foreign tokens between KW_BEGIN and
    // KW_IN. The first row with the token wins, so if two spellings shared a token both would
    // print under the earlier name.
    if (token >= KW_BEGIN && token <= KW_IN) {
        for (int i = 0; i < tokentab_size; i++) {
            if (tokentab[i].token == token)
                return "KW:" + std::string(tokentab[i].name);
        }
    }
    // Token numbers below 256 are the characters themselves, as is usual for a yacc grammar, so
    // the token converts straight to text.
    if (token > 0 && token < 256) {
        std::string s(1, static_cast<char>(token));
        // These three characters carry an opcode that the grammar depends on. In "a[1][2]" the
        // first "]" prints as "]:Op_sub_array" and the last as "]:Op_subscript".
        if (token == ']' || token == '^' || token == '*')
            s += std::string(":") + opcode2str(val->opcode);
        return s;
    }
    // An unexpected token shows up by number in the failed comparison instead of disappearing from
    // it.
    return "?" + std::to_string(token);
}

// Lexes `text` as command-line program text in a parse context of its own
// and returns the tokens joined by blanks; the final NL and EOF of every
// source are left out.
class Lexed {
public:
    // `text` is the program text, or with SOURCE_FILE the file's path.
    Lexed(const std::string &text, int flags = 0, LexOptions opts = {}, int kind = SOURCE_CMDLINE)
        : flags_(flags), text_(text)
    {
        test_init_symbols();
        // The context is pushed before the source is added, so that the source goes on this
        // context's list and is released with it.
        ctxt_ = push_context(new_context());
        add_srcfile(kind, text_.c_str(), srcfiles, nullptr, nullptr);
        // `srcfiles` is the head of the list and not a source itself; the source just added is the
        // entry after it.
        sourcefile = srcfiles->next;
        lexeof = false;
        lexptr = nullptr;
        // parse_program does not run here, so the state it would prepare is set by hand. Leftovers
        // would change the tokens: a text that stopped inside braces, for instance, would leave
        // in_braces above zero for the next one.
        lasttok = 0;
        want_regexp = want_source = false;
        in_print = opts.in_print;
        in_parens = in_braces = break_allowed = continue_allowed = 0;
        errcount = 0;

        std::vector<std::string> out;
        // The bound turns a lexer that never reports its end into a failed comparison instead of a
        // hanging test.
        for (int guard = 0; guard < 10000; guard++) {
            int token = yylex();
            // Zero ends the whole input, while TK_EOF ends one source. After TK_EOF the loop moves
            // to the next source itself, a step that is needed before yylex can report the end.
            if (token == 0)
                break;
            // The token is described at once because the next yylex call replaces yylval.
            out.push_back(describe(token, yylval));
            // One entry is added for a number token and none for other tokens, so the index counts
            // numbers, not tokens. In "1 -2" the 2 is entry 1.
            if (token == TK_NUMBER)
                numint_.push_back((memory(yylval)->flags & NUMINT) != 0);
            if (token == TK_STRING)
                intlstr_.push_back((memory(yylval)->flags & INTLSTR) != 0);
            // Set after the "/" has been described and before the next yylex call, the moment at
            // which the grammar would ask.
            if (token == '/' && opts.regexp_after_slash)
                want_regexp = true;
            if (token == TK_EOF)
                next_sourcefile();
        }
        lines_ = sourceline;
        // Every command-line text ends with a newline and the end of source.
        if (out.size() >= 2 && out[out.size() - 1] == "EOF" && out[out.size() - 2] == "NL")
            out.resize(out.size() - 2);
        // A source cut short by an error has no NL before its EOF, so the trimming above leaves
        // that EOF in place. Expected strings such as "NAME:x = EOF" use this to show that lexing
        // stopped there.
        for (const std::string &t : out)
            tokens_ += (tokens_.empty() ? "" : " ") + t;
    }
    // The context is popped while it still exists and freed afterwards. The members are destroyed
    // after this body, so the program text and the flags stay in place until the context is gone.
    ~Lexed()
    {
        pop_context();
        free_context(ctxt_, false);
    }
    // A copy would pop and free the same context a second time.
    Lexed(const Lexed &) = delete;
    Lexed &operator=(const Lexed &) = delete;

    const std::string &tokens() const { return tokens_; }
    const std::vector<bool> &numint() const { return numint_; }
    const std::vector<bool> &intlstr() const { return intlstr_; }

private:
    // Declared first, so the mode is in force before the constructor body lexes anything and is
    // restored last, after the context has been freed.
    ScopedFlags flags_;
    // Keeps the characters alive whose address is handed to add_srcfile; a caller's temporary
    // string would be gone once the constructor returned.
    std::string text_;
    PARSE_CONTEXT *ctxt_;
    std::string tokens_;
    std::vector<bool> numint_;
    std::vector<bool> intlstr_;
    int lines_ = 0;
};

// One row: the program text, the mode flags to lex it under, and the exact words that describe()
// should yield, joined by blanks.
struct TokenCase {
    const char *text;
    int flags;
    const char *tokens;
};

// Gives each row a new Lexed, so no lexer state passes from one row to the next. Its whole life
// lies inside stderr_of, so messages from construction and cleanup are both captured.
void check_table(const std::vector<TokenCase> &cases, LexOptions opts = {})
{
    for (const TokenCase &c : cases) {
        std::string err = stderr_of([&] {
            Lexed lx(c.text, c.flags, opts);
            EXPECT_EQ(lx.tokens(), c.tokens) << "program text: " << c.text;
        });
        // A row has to lex silently as well as correctly; texts that draw a message belong in a
        // test that compares the message.
        EXPECT_EQ(err, "") << "program text: " << c.text;
    }
}

} // namespace

// The count is pinned, so a new keyword has to be entered here too. The strict comparison rejects
// duplicate names as well as wrong order, and each name has to lead check_special back to its own
// row.
TEST(Lexer, KeywordTableIsSortedAndComplete)
{
    ASSERT_EQ(tokentab_size, 69);
    for (int i = 1; i < tokentab_size; i++)
        EXPECT_LT(strcmp(tokentab[i - 1].name, tokentab[i].name), 0) << tokentab[i].name;
    for (int i = 0; i < tokentab_size; i++) {
        // Modes hide some keywords from check_special, so the full table can be found only with
        // the flags cleared.
        ScopedFlags none(0);
        EXPECT_EQ(check_special(tokentab[i].name), i);
    }
    // Near misses give -1: a keyword with a letter added, the empty name and a keyword in the
    // wrong case.
    ScopedFlags none(0);
    EXPECT_EQ(check_special("lengthx"), -1);
    EXPECT_EQ(check_special(""), -1);
    EXPECT_EQ(check_special("Begin"), -1);
}

TEST(Lexer, KeywordsByMode)
{
    // Shows that "func" is a keyword to begin with, so the -1 below is the work of the mode.
    int row_func = check_special("func");
    ASSERT_GE(row_func, 0);
    {
        ScopedFlags posix(DO_POSIX | DO_TRADITIONAL);
        EXPECT_EQ(check_special("func"), -1);
        EXPECT_EQ(check_special("BEGINFILE"), -1);
        EXPECT_GE(check_special("function"), 0);
    }
    {
        // Traditional mode alone keeps "func" but drops "gensub"; the block above adds DO_POSIX,
        // and it is that flag which removes "func".
        ScopedFlags trad(DO_TRADITIONAL);
        EXPECT_EQ(check_special("gensub"), -1);
        EXPECT_GE(check_special("func"), 0);
        EXPECT_GE(check_special("substr"), 0);
    }
    // Words such as "include" are plain names unless "@" comes before them, and only the first
    // string after "@include" is a file name. A "(" that touches a name makes it a call: "f(x)"
    // gives CALL:f, "f (x)" gives NAME:f.
    check_table({
        { "func f", 0, "KW:func NAME:f" },
        { "func f", DO_POSIX | DO_TRADITIONAL, "NAME:func NAME:f" },
        { "BEGINFILE ENDFILE", DO_TRADITIONAL, "NAME:BEGINFILE NAME:ENDFILE" },
        { "switch case default", 0, "KW:switch KW:case KW:default" },
        { "include load eval", 0, "NAME:include NAME:load NAME:eval" },
        { "@include \"a.awk\" \"s\"", 0, "@ @include FILE:a.awk STR:s" },
        { "@load \"lib\"", 0, "@ @load FILE:lib" },
        { "@include \"a\\\"b\"", 0, "@ @include FILE:a\"b" },
        { "length substr(s) f(x) f (x)", 0,
          "LENGTH BUILTIN:substr ( NAME:s ) CALL:f ( NAME:x ) NAME:f ( NAME:x )" },
        { "getline x < \"f\"", 0, "KW:getline NAME:x < STR:f" },
        { "for (k in a) delete a[k]", 0,
          "KW:for ( NAME:k KW:in NAME:a ) KW:delete NAME:a [ NAME:k ]:Op_subscript SUBEND" },
    });
}

// The "@" comes back as its own token and is also part of the text kept for the keyword, hence "@
// EVAL:@eval".
TEST(Lexer, EvalIsAKeywordOnlyOutsideTheMainContext)
{
    // The test's own context is not the main one.
    check_table({ { "@eval x", 0, "@ EVAL:@eval NAME:x" } });
}

TEST(Lexer, OperatorsAndRedirections)
{
    // Outside print, "<" and ">" stay plain characters while the other comparisons share TK_RELOP.
    // Modes split operators they do not know: "**" becomes two "*" under the POSIX flags, and "|&"
    // becomes "|" and "&" in traditional mode.
    check_table({
        { "a == b != c <= d >= e < f > g", 0,
          "NAME:a RELOP:Op_equal NAME:b RELOP:Op_notequal NAME:c RELOP:Op_leq NAME:d "
          "RELOP:Op_geq NAME:e < NAME:f > NAME:g" },
        { "a += 1 -= *= %= ^= **= = ~ !~ !", 0,
          "NAME:a ASSIGNOP:Op_assign_plus NUM:1 ASSIGNOP:Op_assign_minus ASSIGNOP:Op_assign_times "
          "ASSIGNOP:Op_assign_mod ASSIGNOP:Op_assign_exp ASSIGNOP:Op_assign_exp = MATCH:Op_match "
          "MATCH:Op_nomatch !" },
        { "a ** 2 ^ 3", 0, "NAME:a ^:Op_exp NUM:2 ^:Op_exp NUM:3" },
        { "a ** 2", DO_POSIX | DO_TRADITIONAL, "NAME:a *:Op_times *:Op_times NUM:2" },
        { "x++ --y && z || w", 0, "NAME:x ++ -- NAME:y && NAME:z || NAME:w" },
        { "$1 $NF", 0, "$ NUM:1 $ NAME:NF" },
        { "\"cmd\" | getline", 0, "STR:cmd PIPE:|in KW:getline" },
        { "\"cmd\" |& getline", 0, "STR:cmd PIPE:|& KW:getline" },
        { "\"cmd\" |& getline", DO_TRADITIONAL, "STR:cmd PIPE:|in & KW:getline" },
        { "a > b >> c", 0, "NAME:a > NAME:b IO:>> NAME:c" },
    });
    check_table(
        {
            { "print > \"f\"", 0, "KW:print IO:> STR:f" },
            { "print >> \"f\"", 0, "KW:print IO:>> STR:f" },
            { "print | \"cmd\"", 0, "KW:print IO:| STR:cmd" },
            { "print |& \"cmd\"", 0, "KW:print IO:|& STR:cmd" },
            { "print (a > b) > \"f\"", 0, "KW:print ( NAME:a > NAME:b ) IO:> STR:f" },
        },
        { .regexp_after_slash = false, .in_print = true });
}

TEST(Lexer, SubscriptEndsAfterTheLastBracket)
{
    // The lexer has to look past a "]" to choose its opcode. Another "[" makes it Op_sub_array;
    // otherwise it is Op_subscript and an extra SUBEND token closes the whole reference.
    check_table({
        { "a[1]", 0, "NAME:a [ NUM:1 ]:Op_subscript SUBEND" },
        { "a[1][2] = 3", 0,
          "NAME:a [ NUM:1 ]:Op_sub_array [ NUM:2 ]:Op_subscript SUBEND = NUM:3" },
        { "a[i, j]", 0, "NAME:a [ NAME:i , NAME:j ]:Op_subscript SUBEND" },
    });
}

// The second table covers where a body ends. A slash inside brackets does not end it, nor does a
// "]" placed first close the brackets. An escaped slash keeps its backslash, while a backslash
// before a newline vanishes together with the newline.
TEST(Lexer, RegexpOrDivision)
{
    // Without the grammar's request a slash divides.
    check_table({
        { "x = y /2/ 3", 0, "NAME:x = NAME:y / NUM:2 / NUM:3" },
        { "x /= 2", 0, "NAME:x /= = NUM:2" },
    });
    // After a slash the grammar asks for the regexp body.
    check_table(
        {
            { "/abc/", 0, "/ RE:abc" },
            { "/[/]/", 0, "/ RE:[/]" },
            { "/[]a]/", 0, "/ RE:[]a]" },
            { "/[^]a]/", 0, "/ RE:[^]a]" },
            { "/[[:alpha:]/]/ x", 0, "/ RE:[[:alpha:]/] NAME:x" },
            { "/a\\/b/", 0, "/ RE:a\\/b" },
            { "/a\\\nb/", 0, "/ RE:ab" },
            { "//", 0, "/ RE:" },
        },
        { .regexp_after_slash = true, .in_print = false });
}

TEST(Lexer, UnterminatedRegexpStillReturnsItsText)
{
    // The newline is not part of the regexp: it comes back as NL and lexing goes on to the next
    // line, unlike an unterminated string, which ends the source. The marker stands under the
    // first character after the slash.
    std::string err = stderr_of([] {
        Lexed lx("/abc\nx", 0, { .regexp_after_slash = true, .in_print = false });
        EXPECT_EQ(lx.tokens(), "/ RE:abc NL NAME:x");
    });
    EXPECT_EQ(err, "vorn: cmd. line:1: /abc\n"
                   "vorn: cmd. line:1:  ^ unterminated regexp\n");
}

TEST(Lexer, NumbersByMode)
{
    // A number takes the longest valid prefix and hands back the rest: "1e+" gives 1, the name "e"
    // and "+", and "1.2.3" gives 1.2 and 0.3. "011" is octal 9, but the 8 in "018" makes it
    // decimal 18.
    check_table({
        { "0x1F 0X1f", 0, "NUM:31 NUM:31" },
        { "0x1F", DO_TRADITIONAL, "NUM:0 NAME:x1F" },
        { "011", 0, "NUM:9" },
        { "011", DO_TRADITIONAL, "NUM:11" },
        { "018 0.5 .5 5.", 0, "NUM:18 NUM:0.5 NUM:0.5 NUM:5" },
        { "1e", 0, "NUM:1 NAME:e" },
        { "1e+", 0, "NUM:1 NAME:e +" },
        { "1ex", 0, "NUM:1 NAME:ex" },
        { "1e5 1E+2 25e-1", 0, "NUM:100000 NUM:100 NUM:2.5" },
        { "1e5e2", 0, "NUM:100000 NAME:e2" },
        { "1.2.3", 0, "NUM:1.2 NUM:0.3" },
        { "1.5e3.5", 0, "NUM:1500 NUM:0.5" },
        { "1x5", 0, "NUM:1" },
        { "0x", 0, "NUM:0 NAME:x" },
        { "0xg", 0, "NUM:0 NAME:xg" },
    });
}

TEST(Lexer, IntegralConstantsAreFlagged)
{
    // NUMINT is set for whole values that fit a 32-bit int, so 2147483647 has it and 2147483648
    // does not. The minus sign is a separate token, so the last constant is also 2147483648 and
    // fails for the same reason.
    Lexed lx("1 1.5 2147483647 2147483648 -2147483648");
    EXPECT_EQ(lx.numint(), (std::vector<bool>{ true, false, true, false, false }));
}

TEST(Lexer, NonDecimalConstantsUnderLint)
{
    // "08" draws no octal warning because it is read as decimal 8, and "10" has no leading zero.
    std::string err = stderr_of([] {
        Lexed lx("011 0x1F 10 08", DO_LINT_ALL);
        EXPECT_EQ(lx.tokens(), "NUM:9 NUM:31 NUM:10 NUM:8");
    });
    EXPECT_EQ(err, "vorn: cmd. line:1: warning: numeric constant `011' treated as octal\n"
                   "vorn: cmd. line:1: warning: numeric constant `0x1F' treated as hexadecimal\n");
}

TEST(Lexer, Strings)
{
    // An underscore marks a string for translation only when it touches the quote, outside
    // traditional mode, and not after "$". In the other rows it is an ordinary name.
    check_table({
        { "\"a\\tb\"", 0, "STR:a\tb" },
        { "\"a\\\"b\"", 0, "STR:a\"b" },
        { "\"ab\\\ncd\" x", 0, "STR:abcd NAME:x" },
        { "\"\"", 0, "STR:" },
        { "_\"hello\"", 0, "STR:hello" },
        { "_\"hello\"", DO_TRADITIONAL, "NAME:_ STR:hello" },
        { "$_\"x\"", 0, "$ NAME:_ STR:x" },
        { "_ \"x\"", 0, "NAME:_ STR:x" },
    });
    // The mark is a flag on the string's value and does not show in the token text, so it is
    // compared separately.
    Lexed lx("_\"t\" \"u\"");
    EXPECT_EQ(lx.intlstr(), (std::vector<bool>{ true, false }));
}

TEST(Lexer, UnterminatedStringEndsTheSource)
{
    // The "y" on the second line is never lexed. The marker points at the opening quote, in column
    // 5, and not at the place where the line ran out.
    std::string err = stderr_of([] {
        Lexed lx("x = \"abc\ny");
        EXPECT_EQ(lx.tokens(), "NAME:x = EOF");
    });
    EXPECT_EQ(err, "vorn: cmd. line:1: x = \"abc\n"
                   "vorn: cmd. line:1:     ^ unterminated string\n");
}

TEST(Lexer, NewlineRules)
{
    // Newlines vanish after "&&" and "||", and after "?" and ":" except under the POSIX flags;
    // after a comma NL is still returned. A "}" brings an NL of its own, so "{ x\n}" has two.
    check_table({
        { "a &&\n\n b", 0, "NAME:a && NAME:b" },
        { "a ||  # c\n b", 0, "NAME:a || NAME:b" },
        { "a ?\n b :\n c", 0, "NAME:a ? NAME:b : NAME:c" },
        { "a ?\n b :\n c", DO_POSIX | DO_TRADITIONAL, "NAME:a ? NL NAME:b : NL NAME:c" },
        { "a \\\n b", 0, "NAME:a NAME:b" },
        { "a \\\r\n b", 0, "NAME:a NAME:b" },
        { "a # comment\nb", 0, "NAME:a NL NAME:b" },
        { "a ,\n b", 0, "NAME:a , NL NAME:b" },
        { "{ x }", 0, "{ NAME:x NL }" },
        { "{ x\n}", 0, "{ NAME:x NL NL }" },
        { "a\t\r b", 0, "NAME:a NAME:b" },
    });
}

TEST(Lexer, BracesMarkTheOutermostAction)
{
    Lexed lx("{\n{ x }\n}\n");
    EXPECT_EQ(firstline, 1);
    EXPECT_EQ(lastline, 3);
}

TEST(Lexer, StrayBackslashAndInvalidChar)
{
    // Both errors here end the source, so the tokens stop at EOF with no NL before it. The marker
    // is under the offending character, column 3 for the backslash.
    std::string err = stderr_of([] {
        Lexed lx("a \\ b");
        EXPECT_EQ(lx.tokens(), "NAME:a EOF");
    });
    EXPECT_EQ(err, "vorn: cmd. line:1: a \\ b\n"
                   "vorn: cmd. line:1:   ^ backslash not last character on line\n");

    err = stderr_of([] {
        Lexed lx("x = `y");
        EXPECT_EQ(lx.tokens(), "NAME:x = EOF");
    });
    EXPECT_EQ(err, "vorn: cmd. line:1: x = `y\n"
                   "vorn: cmd. line:1:     ^ invalid char '`' in expression\n");
}

TEST(Lexer, MultibyteTextInUtf8)
{
    ScopedLocale utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok());
    // Checks that the lexer's own character width followed the locale change; at width 1 the rows
    // below would not exercise multibyte text.
    ASSERT_GT(vorn_mb_cur_max, 1);
    check_table({ { "x = \"\xc3\xa9t\xc3\xa9\" # \xc3\xa9\ny", 0, "NAME:x = STR:\xc3\xa9t\xc3\xa9 NL NAME:y" } });
    check_table({ { "/\xe2\x82\xac[\xc3\xa9]/", 0, "/ RE:\xe2\x82\xac[\xc3\xa9]" } },
                { .regexp_after_slash = true, .in_print = false });

    // A character outside strings, regexps and comments ends the source.
    std::string err = stderr_of([] {
        // The character takes two bytes, but the message quotes only the first, \xc3. The source
        // line above it is echoed with both.
        Lexed lx("x = \xc3\xa9");
        EXPECT_EQ(lx.tokens(), "NAME:x = EOF");
    });
    EXPECT_EQ(err, "vorn: cmd. line:1: x = \xc3\xa9\n"
                   "vorn: cmd. line:1:     ^ invalid char '\xc3' in expression\n");
}

TEST(Lexer, OneTimeLintWarnings)
{
    // Constructs that occur twice, such as "**" in "a ** b ** c", are reported once. "**" and
    // "**=" are counted apart, so both get their warning.
    std::string err = stderr_of([] {
        Lexed lx("a ** b ** c; d **= 2; e **= 3; func f; func g; GoTo; goto; BEGINFILE",
                 DO_LINT_ALL);
    });
    EXPECT_EQ(err, "vorn: cmd. line:1: warning: POSIX does not allow operator `**'\n"
                   "vorn: cmd. line:1: warning: POSIX does not allow operator `**='\n"
                   "vorn: cmd. line:1: warning: POSIX does not allow `func'\n"
                   "vorn: cmd. line:1: warning: `goto' considered harmful!\n\n"
                   "vorn: cmd. line:1: warning: `BEGINFILE' is a vorn extension\n");

    // The old-awk warnings follow the same rule: "^" is used twice and "delete" twice, with one
    // line for each, and "^=" has a line of its own.
    err = stderr_of([] { Lexed lx("a ^ b ^= c; a ^ b; delete x; delete y", DO_LINT_OLD); });
    EXPECT_EQ(err, "vorn: cmd. line:1: warning: operator `^' is not supported in old awk\n"
                   "vorn: cmd. line:1: warning: operator `^=' is not supported in old awk\n"
                   "vorn: cmd. line:1: warning: `delete' is not supported in old awk\n");
}

TEST(Lexer, RegexpModifierLint)
{
    // The modifier is warned about but still returned as a name, so the grammar sees "/a/"
    // followed by "i".
    std::string err = stderr_of([] {
        Lexed lx("/a/i", DO_LINT_ALL, { .regexp_after_slash = true, .in_print = false });
        EXPECT_EQ(lx.tokens(), "/ RE:a NAME:i");
    });
    EXPECT_EQ(err, "vorn: cmd. line:1: warning: regexp modifier `/.../i' does not work here\n");
}

TEST(Lexer, BreakOutsideALoopIsReportedOnce)
{
    // The "break" after "while (x)" is accepted because that keyword opens a loop. No grammar runs
    // here to close the loop again, so the last "continue" does not count as a stray one.
    std::string err = stderr_of([] { Lexed lx("break; continue; while (x) break; continue"); });
    EXPECT_EQ(err, "vorn: cmd. line:1: error: `break' is not allowed outside a loop or switch\n"
                   "vorn: cmd. line:1: error: `continue' is not allowed outside a loop\n");
}

TEST(Lexer, LookaheadAtTheEndOfAFileIsNotLost)
{
    // A file without a final newline ends while a number still looks ahead
    // for its exponent; the bytes it read are lexed again.
    std::string path = testing::TempDir() + "/lookahead.awk";
    FILE *fp = fopen(path.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    // The missing newline is the point of the test: the input has to run out right after "1e+",
    // while the lexer is still deciding whether an exponent follows.
    fputs("x = 1e+", fp);
    fclose(fp);
    Lexed lx(path, 0, {}, SOURCE_FILE);
    EXPECT_EQ(lx.tokens(), "NAME:x = NUM:1 NAME:e +");
}

TEST(Lexer, LastLineWithoutNewlineIsCopied)
{
    // The error reporter's line is the private copy of the last line; the
    // marker still lands under the token.
    std::string err = stderr_of([] {
        Lexed lx("a\nb \"xyz");
        EXPECT_EQ(lx.tokens(), "NAME:a NL NAME:b EOF");
    });
    EXPECT_EQ(err, "vorn: cmd. line:2: b \"xyz\n"
                   "vorn: cmd. line:2:   ^ unterminated string\n");
}

// ---------------------------------------------------------------------------
// The grammar's checks, through a whole parse in a context of its own.

namespace {

// `failed` is what parse_program returned, 0 for an accepted program, and `err` is the full text
// written to stderr during the parse.
struct ParseResult {
    int failed;
    std::string err;
};

// Adds the sources in the order given, parses them as one program and removes the context again.
// The strings belong to the caller's vector, which outlives the context, so the pointers passed on
// stay valid throughout.
ParseResult parse_sources(const std::vector<std::pair<int, std::string>> &sources, int flags)
{
    test_init_symbols();
    ScopedFlags scoped(flags);
    PARSE_CONTEXT *ctxt = push_context(new_context());
    for (const auto &[kind, text] : sources)
        add_srcfile(kind, text.c_str(), srcfiles, nullptr, nullptr);
    ParseResult r{};
    r.err = stderr_of([&] {
        INSTRUCTION *code = nullptr;
        r.failed = parse_program(&code);
    });
    // An aborted parse leaves its current source open; free_context does
    // not release source buffers.
    while (sourcefile != nullptr && sourcefile != srcfiles)
        next_sourcefile();
    // Popped before it is freed, so that the freed context is never the current one.
    pop_context();
    free_context(ctxt, false);
    return r;
}

ParseResult parse_text(const std::string &text, int flags = 0)
{
    return parse_sources({ { SOURCE_CMDLINE, text } }, flags);
}

// A program file in the test's scratch directory.
std::string write_file(const std::string &name, const std::string &content)
{
    // The binary mode writes the bytes as given, and a missing final newline stays missing. The
    // check is an EXPECT because ASSERT macros cannot be used in a function that returns a value.
    std::string path = testing::TempDir() + "/" + name;
    FILE *fp = fopen(path.c_str(), "wb");
    EXPECT_NE(fp, nullptr);
    fwrite(content.data(), 1, content.size(), fp);
    fclose(fp);
    return path;
}

// `err` is the complete expected stderr text, so an extra or repeated warning fails the row just
// as a missing one does.
struct DiagCase {
    const char *text;
    int flags;
    int failed;
    const char *err;
};

} // namespace

TEST(Grammar, LintAndWarningsOfValidPrograms)
{
    const DiagCase cases[] = {
        { "BEGIN { print }", DO_LINT_ALL, 0,
          "vorn: cmd. line:1: warning: plain `print' in BEGIN or END rule should probably be "
          "`print \"\"'\n" },
        { "BEGIN { if (x ~ //) y = 1 }", DO_LINT_ALL, 0,
          "vorn: cmd. line:1: warning: regexp constant `//' looks like a C++ comment, but is not\n" },
        { "BEGIN { if (x ~ /*x*/) y = 1 }", DO_LINT_ALL, 0,
          "vorn: cmd. line:1: warning: regexp constant `/*x*/' looks like a C comment, but is not\n" },
        { "BEGIN { x = /a/ }", DO_LINT_ALL, 0,
          "vorn: cmd. line:1: warning: regular expression on right of assignment\n" },
        { "BEGIN { if (x < /a/) y = 1 }", DO_LINT_ALL, 0,
          "vorn: cmd. line:1: warning: regular expression on right of comparison\n" },
        { "BEGIN { if (/a/ ~ x) y = 1 }", 0, 0,
          "vorn: cmd. line:1: warning: regular expression on left of `~' or `!~' operator\n" },
        { "{ n = length; m = length }", DO_LINT_ALL, 0,
          "vorn: cmd. line:1: warning: call of `length' without parentheses is not portable\n" },
        { "END { getline; getline x < \"f\" }", DO_LINT_ALL, 0,
          "vorn: cmd. line:1: warning: non-redirected `getline' undefined inside END action\n" },
        { "BEGIN { delete (a); delete (b) }", DO_LINT_ALL, 0,
          "vorn: cmd. line:1: warning: `delete(array)' is a non-portable extension\n" },
        { "BEGIN { x = 1 }\nBEGIN { y = 1 }\nBEGIN { z = 1 }\nEND { }\nEND { }", DO_LINT_OLD, 0,
          "vorn: cmd. line:2: warning: old awk does not support multiple `BEGIN' or `END' rules\n"
          "vorn: cmd. line:5: warning: old awk does not support multiple `BEGIN' or `END' rules\n" },
        { "BEGIN { if (1 in a) y = 1 }", DO_LINT_OLD, 0,
          "vorn: cmd. line:1: warning: old awk does not support the keyword `in' except after `for'\n" },
        { "BEGIN { if ((1, 2) in a) y = 1 }", DO_LINT_OLD, 0,
          "vorn: cmd. line:1: warning: old awk does not support the keyword `in' except after `for'\n"
          "vorn: cmd. line:1: warning: old awk does not support multidimensional arrays\n" },
    };
    for (const DiagCase &c : cases) {
        ParseResult r = parse_text(c.text, c.flags);
        EXPECT_EQ(r.failed, c.failed) << c.text;
        EXPECT_EQ(r.err, c.err) << c.text;
    }
}

TEST(Grammar, FatalLintEndsTheRun)
{
    test_init_symbols();
    // EXPECT_EXIT runs the statement in a child process, so the flags, the lint function and the
    // pushed context need no restoring. With r_fatal as lint function the first lint message ends
    // the child with status 2.
    EXPECT_EXIT(
        {
            do_flags = DO_LINT_ALL;
            lintfunc = r_fatal;
            push_context(new_context());
            add_srcfile(SOURCE_CMDLINE, "BEGIN { x = /a/ }", srcfiles, nullptr, nullptr);
            INSTRUCTION *code;
            parse_program(&code);
        },
        testing::ExitedWithCode(2),
        "^vorn: cmd\\. line:1: fatal: regular expression on right of assignment\n$");
}

TEST(Grammar, PrecedenceAndAccepts)
{
    // These programs lie where the grammar is easily broken: precedence, redirections beside
    // comparisons, getline in expressions and newlines inside operators. The test shows that they
    // parse without a message; it does not check how the operands are grouped.
    const char *const accepted[] = {
        "BEGIN { x = (a < b) < c }",
        "BEGIN { x = -2^2; y = 2^-1; z = a b + c; w = -a b }",
        "BEGIN { x = ! a ~ b; y = a ~ b < c; z = a ~ b ~ c; w = a ~ b in c; v = a || b in c }",
        "BEGIN { a ? b : c = d; x += y = z; $i++; $-i }",
        "BEGIN { \"a\" \"b\" | getline; \"a\" + \"b\" | getline; x = a < \"cmd\" | getline }",
        "BEGIN { if ((\"cmd\" | getline) > 0) n++; getline x < a + b; getline < a b }",
        "BEGIN { print a > b c; print > \"out\" a; print (a > b) }",
        "BEGIN { x = y /= 2; x = a / 2 / b }",
        "BEGIN { while (x) { if (y) break; else continue }; do x++; while (x < 3) }",
        "BEGIN { switch (x) { case 1: case \"a\": case /re/: case -2: break; default: y = 1 } }",
        "function lexer_test_sum(a, b) { return a + b }\nBEGIN { lexer_test_sum(1, 2) }",
        "BEGIN { for (k in a) delete a[k]; for (i = 0; i < 3; i++) ; for (;;) break }",
        "BEGIN { a[1][2] = 3; delete a[1][2]; delete a; if ((1, 2) in a) x = 1 }",
        "BEGIN {\n\tx = 1 &&\n\t2 ||\n\t3 ? 4 :\n\t5\n}",
        "/x/, /y/ { print } ; NR == 1",
        "BEGIN { printf \"%d\\n\", 1 > \"/dev/stderr\"; print | \"cat\"; print |& \"cat\" }",
        "BEGIN { x = length() + length(y) + length }",
    };
    for (const char *text : accepted) {
        ParseResult r = parse_text(text);
        EXPECT_EQ(r.failed, 0) << text;
        EXPECT_EQ(r.err, "") << text;
    }
}

TEST(Grammar, DoWhileClosesBothLoopContexts)
{
    // The `while` of a do loop is a loop keyword for the lexer too; a
    // `break` after the loop is still outside any loop.
    ParseResult r = parse_text("BEGIN { do x++; while (x < 3); break }");
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(r.err, "vorn: cmd. line:1: error: `break' is not allowed outside a loop or switch\n");
}

TEST(Grammar, AnAbortedParseLeavesNothingBehind)
{
    // "length" is a builtin and cannot name a function, so the parse stops with a loop, two braces
    // and a function open. If that state survived, the harmless second program would fail.
    ParseResult r = parse_text("BEGIN { while (x) { function length");
    EXPECT_EQ(r.failed, 1);
    r = parse_text("BEGIN { x = 1 }");
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(r.err, "");
}

TEST(Grammar, ErrorReporterAtEndOfFile)
{
    test_init_symbols();
    char *saved_lexptr = lexptr;
    SRCFILE *saved_sourcefile = sourcefile;
    // Without a line to show, the reporter prints "(END OF FILE)", and without a source it leaves
    // out the file and line. Both globals are put back afterwards for the tests that follow.
    lexptr = nullptr;
    sourcefile = nullptr;  // the earlier tests' sources are gone
    std::string err = stderr_of([] { yyerror("syntax error"); });
    lexptr = saved_lexptr;
    sourcefile = saved_sourcefile;
    EXPECT_EQ(err, "vorn: (END OF FILE)\nvorn: syntax error\n");
}

TEST(Grammar, HugeLineInAProgramFile)
{
    // A line far longer than the source buffer: the buffer grows while the
    // line is kept, and the marker still lands under the token.
    std::string big(300000, 'a');
    std::string line = "BEGIN { x = \"" + big + "\" = 1 }";
    // The comment line in front makes the huge line the second one, so the line number is tested
    // along with the buffer.
    std::string path = write_file("huge.awk", "# first\n" + line + "\n");
    ParseResult r = parse_sources({ { SOURCE_FILE, path } }, 0);
    EXPECT_EQ(r.failed, 1);
    std::string where = "vorn: " + path + ":2: ";
    // The line ends in "\" = 1 }", seven characters, so size() - 5 is the offset of the "=". Here
    // that is 300015 blanks before the marker in a line of 300020 characters.
    EXPECT_EQ(r.err, where + line + "\n" + where + std::string(line.size() - 5, ' ')
                         + "^ syntax error\n");
}

TEST(Grammar, DeepNestingExhaustsTheStacks)
{
    // Nesting within the stack limit parses; beyond it the parse stops with
    // "memory exhausted".
    ParseResult ok = parse_text("BEGIN { x = " + std::string(3000, '(') + "1" + std::string(3000, ')') + " }");
    EXPECT_EQ(ok.failed, 0);
    EXPECT_EQ(ok.err, "");

    // The parentheses are never closed, but the stack runs out before that could matter, so the
    // message is about memory and not syntax.
    ParseResult r = parse_text("BEGIN { x = " + std::string(12000, '(') + "1 }");
    EXPECT_EQ(r.failed, 1);
    // Guards the subtraction below: on a shorter text size() - 19 would wrap around and substr
    // would throw. The tail is compared alone because the long source line is echoed before it; "^
    // memory exhausted\n" is 19 characters.
    ASSERT_GE(r.err.size(), 20u);
    EXPECT_EQ(r.err.substr(r.err.size() - 19), "^ memory exhausted\n");
}

TEST(Grammar, SourceWithoutFinalNewline)
{
    std::string path = write_file("nonl.awk", "BEGIN { x = 1 }");
    ParseResult r = parse_sources({ { SOURCE_FILE, path } }, DO_LINT_ALL);
    EXPECT_EQ(r.failed, 0);
    // Lint reports the missing newline against the file's path and line, but it does not make the
    // parse fail.
    EXPECT_EQ(r.err, "vorn: " + path + ":1: warning: source file does not end in newline\n");

    // The same text on the command line parses silently.
    r = parse_text("BEGIN { x = 1 }", DO_LINT_ALL);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(r.err, "");
}

TEST(Grammar, TwoCommandLineTextsAreTwoSources)
{
    // The second text cannot close the brace of the first, because the end of a text acts as a
    // newline and ends that source. The marker falls in column 14, just past the 13 characters of
    // the first text.
    ParseResult r = parse_sources({ { SOURCE_CMDLINE, "BEGIN { x = 1" }, { SOURCE_CMDLINE, "}" } }, 0);
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(r.err, "vorn: cmd. line:1: BEGIN { x = 1\n"
                     "vorn: cmd. line:1:              ^ unexpected newline or end of string\n");
}
