// awkgram_diag.cpp: diagnostics about the program text.
//
// A message about program text may concern a line other than the one the
// lexer has reached, must say through which files an included file was
// reached, and, for a syntax error, shows the offending source line with a
// marker under the place where the current token began.  Everything goes
// through err and msg, so each line still carries the program name and the
// source position.
#include "awkgram.h"

int errcount = 0;

namespace {

constexpr const char END_OF_FILE_TEXT[] = "(END OF FILE)";

// Sets `sourceline` for the lifetime of the object and puts it back after.
class LineOverride {
public:
    explicit LineOverride(int line) : saved_(sourceline) { sourceline = line; }
    ~LineOverride() { sourceline = saved_; }
    LineOverride(const LineOverride &) = delete;
    LineOverride &operator=(const LineOverride &) = delete;

private:
    int saved_;
};

void report(int line, bool count, bool fatal, const char *prefix, const char *fmt, va_list args)
{
    LineOverride at(line);
    print_included_from();
    if (count)
        errcount++;
    err(fatal, prefix, fmt, args);
}

// The start of the line holding the current token, remembered in
// `thisline`; a syntax error at a newline token names the newline instead
// of the token and shows the line it ends.
char *find_line_start(const char **mesg)
{
    if (thisline != nullptr)
        return thisline;
    char *cp = lexeme;
    if (*cp == '\n') {
        *mesg = _("unexpected newline or end of string");
        if (cp == lexptr_begin)
            return thisline = cp;
        cp--;
    }
    while (cp != lexptr_begin && *cp != '\n')
        cp--;
    if (*cp == '\n')
        cp++;
    return thisline = cp;
}

// The end of the shown line: the first newline or NUL from the token on, or
// the end of the data.
const char *find_line_end()
{
    const char *bp = lexeme;
    while (bp < lexend && *bp != '\n' && *bp != '\0')
        bp++;
    return bp;
}

} // namespace

void print_included_from()
{
    LineOverride no_position(0);
    if (sourcefile == nullptr || sourcefile->stype != SOURCE_INCLUDE)
        return;

    SRCFILE *s = sourcefile;
    do {
        s = s->next;
        // An include named with -i is at the end of the list: after it comes
        // the list head, which is not a source.
        if (s == nullptr || s == srcfiles)
            break;
        if (s->fd < 0)
            continue;
        bool first = s->prev == sourcefile;
        int line = s->srclines;
        if (s->lasttok == TK_NEWLINE)
            line--;
        bool named = s->stype == SOURCE_FILE || s->stype == SOURCE_INCLUDE;
        msg("%s %s:%d%c", first ? "In file included from" : "                 from",
            named ? s->src : "cmd. line", line, s->stype == SOURCE_INCLUDE ? ',' : ':');
    } while (s->stype == SOURCE_INCLUDE);
}

void warning_ln(int line, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    report(line, false, false, _("warning: "), fmt, args);
    va_end(args);
}

void lintwarn_ln(int line, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    if (lintfunc == r_fatal)
        report(line, false, true, _("fatal: "), fmt, args);
    else
        report(line, false, false, _("warning: "), fmt, args);
    va_end(args);
}

void error_ln(int line, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    // This prefix is deliberately not translated.
    report(line, true, false, "error: ", fmt, args);
    va_end(args);
}

void yyerror(const char *fmt, ...)
{
    print_included_from();
    errcount++;

    const char *mesg = fmt;
    const char *start = nullptr;
    int len = 0;
    if (lexptr != nullptr && lexeme != nullptr) {
        start = find_line_start(&mesg);
        const char *end = find_line_end();
        len = end > start ? static_cast<int>(end - start) : 0;
        msg("%.*s", len, start);
    } else {
        msg("%s", END_OF_FILE_TEXT);
    }

    // The marker line: blanks (tabs where the source has tabs, so that the
    // marker lines up however tabs are shown) up to the token, "^ ", then
    // the message, used as the format of the caller's arguments.
    size_t prefix = start != nullptr && lexeme > start ? static_cast<size_t>(lexeme - start) : 0;
    size_t size = static_cast<size_t>(len) + strlen(mesg) + 3;
    if (size < prefix + strlen(mesg) + 3)
        size = prefix + strlen(mesg) + 3;
    char *buf = static_cast<char *>(emalloc(size, "yyerror", "buf"));
    char *bp = buf;
    if (start != nullptr) {
        for (const char *cp = start; cp < lexeme; cp++)
            *bp++ = *cp == '\t' ? '\t' : ' ';
        *bp++ = '^';
        *bp++ = ' ';
    }
    strcpy(bp, mesg);

    va_list args;
    va_start(args, fmt);
    err(false, "", buf, args);
    va_end(args);
    free(buf);
}
