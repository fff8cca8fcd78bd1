// msg: every message to the user, and the single way out of the process.
//
// All diagnostics go through `err`, which prefixes the program name, the
// program-source position and the input position.  A fatal error leaves
// through `vorn_exit`: back to the debugger when it runs program code, else
// `final_exit`, which runs the extensions' exit handlers.
#include "awk.h"

lint_reporter lintfunc = warning;
bool fatal_tag_valid = false;

namespace {
// Where the diagnostic about to be issued was raised inside vorn itself.
// Only a debugging aid: it never reaches any output.
const char *srcfile = nullptr;
int srcline = 0;

void print_input_position()
{
    if (FNR <= 0)
        return;
    fputc('(', stderr);
    if (FILENAME_node != nullptr && FILENAME_node->var_value != nullptr
        && FILENAME_node->var_value->stptr != nullptr
        && (FILENAME_node->var_value->flags & STRCUR) != 0)
        fprintf(stderr, "FILENAME=%s ", FILENAME_node->var_value->stptr);
    fprintf(stderr, "FNR=%ld) ", FNR);
}
} // namespace

void err(bool isfatal, const char *prefix, const char *fmt, va_list args)
{
    if (output_fp != nullptr)
        fflush(output_fp);
    fprintf(stderr, "%s: ", myname != nullptr ? myname : "vorn");
    if (sourceline > 0) {
        if (source != nullptr)
            fprintf(stderr, "%s:", source);
        else
            fputs(_("cmd. line:"), stderr);
        fprintf(stderr, "%d: ", sourceline);
    }
    print_input_position();
    fputs(prefix, stderr);
    vfprintf(stderr, fmt, args);
    fputc('\n', stderr);
    fflush(stderr);
    if (isfatal)
        vorn_exit(2);
}

void msg(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    err(false, "", fmt, args);
    va_end(args);
}

void warning(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    err(false, _("warning: "), fmt, args);
    va_end(args);
}

void error(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    err(false, _("error: "), fmt, args);
    va_end(args);
}

void r_fatal(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    err(true, _("fatal: "), fmt, args);
    va_end(args);
    // err() never returns for a fatal message.
    abort();
}

void fatal_internal(const char *file, int line)
{
    set_loc(file, line);
    r_fatal(_("internal error line %d, file: %s"), line, vorn_name(file));
}

void set_loc(const char *file, int line)
{
    srcfile = file;
    srcline = line;
}

void vorn_exit(int status)
{
    if (fatal_tag_valid) {
        exit_val = status;
        throw FatalError{status};
    }
    final_exit(status);
}

void final_exit(int status)
{
    run_ext_exit_handlers(status);
    close_extensions();
    exit(status);
}

void fatal_nomem(const char *routine, const char *object, size_t bytes)
{
    // A failed allocation leaves its reason in errno; a caller that found
    // the size impossible before asking may have left none.
    const int why = errno != 0 ? errno : ENOMEM;
    // A request beyond what a long shows is reported as the largest one,
    // never as a negative count.
    const long shown = bytes > static_cast<size_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(bytes);
    r_fatal(_("%s: %s: can't allocate %ld bytes of memory (%s)"), routine, object, shown,
            strerror(why));
}

namespace {

// No object can be larger than the distance two pointers may have, so the
// allocator refuses such a size anyway: it is refused here without asking,
// the way the allocator would (ENOMEM).  Sizes that saturated on overflow
// land here too.
bool too_large(size_t bytes)
{
    if (bytes <= static_cast<size_t>(PTRDIFF_MAX))
        return false;
    errno = ENOMEM;
    return true;
}

} // namespace

void *emalloc(size_t bytes, const char *routine, const char *object)
{
    void *p = too_large(bytes) ? nullptr : malloc(bytes != 0 ? bytes : 1);
    if (p == nullptr)
        fatal_nomem(routine, object, bytes);
    return p;
}

void *erealloc(void *ptr, size_t bytes, const char *routine, const char *object)
{
    void *p = too_large(bytes) ? nullptr : realloc(ptr, bytes != 0 ? bytes : 1);
    if (p == nullptr)
        fatal_nomem(routine, object, bytes);
    return p;
}

void *ezalloc(size_t bytes, const char *routine, const char *object)
{
    void *p = too_large(bytes) ? nullptr : calloc(1, bytes != 0 ? bytes : 1);
    if (p == nullptr)
        fatal_nomem(routine, object, bytes);
    return p;
}

char *estrdup(const char *s, size_t len)
{
    char *copy = static_cast<char *>(emalloc(len + 1, "estrdup", "s"));
    memcpy(copy, s, len);
    copy[len] = '\0';
    return copy;
}

long getenv_long(const char *name)
{
    const char *val = getenv(name);
    if (val == nullptr || !isdigit(static_cast<unsigned char>(*val)))
        return -1;
    // Saturate instead of overflowing on absurdly long digit runs.
    long value = 0;
    for (; isdigit(static_cast<unsigned char>(*val)); val++) {
        int digit = *val - '0';
        if (value > (LONG_MAX - digit) / 10)
            return LONG_MAX;
        value = value * 10 + digit;
    }
    return value;
}
