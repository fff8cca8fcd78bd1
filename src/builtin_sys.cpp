// builtin_sys: the built-ins that reach the operating system's clock, its
// shell and the message catalogs: strftime, systime, mktime, system,
// dcgettext, dcngettext and bindtextdomain.
#include "awk.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/wait.h>

namespace {

// strftime's first try fits in this many bytes.
constexpr size_t strftime_initial_buffer = 1024;

// A result of system() for a command killed by a signal: this much plus the
// signal number, so that it is never mistaken for a successful exit.
constexpr int killed_by_signal_base = 256;

bool lacks_number(const NODE *n)
{
    return (n->flags & (NUMBER | NUMCUR)) == 0;
}

bool lacks_string(const NODE *n)
{
    return (n->flags & (STRING | STRCUR)) == 0;
}

// A value's text as a NUL-terminated copy: the text of a field lies inside
// its record and need not end where the field does.
std::string text_of(NODE *n)
{
    n = force_string(n);
    return std::string(n->stptr, n->stlen);
}

// Pops a scalar and returns its text, releasing the value.
std::string pop_text()
{
    NODE *t = POP_SCALAR();
    std::string text = text_of(t);
    DEREF(t);
    return text;
}

// ---- strftime ---------------------------------------------------------------

// The default format: PROCINFO["strftime"] when the program has it.
std::string default_time_format()
{
    if (PROCINFO_node == nullptr)
        return def_strftime_format;
    NODE *key = make_string("strftime", 8);
    NODE *value = in_array(PROCINFO_node, key);
    unref(key);
    if (value == nullptr || value->type == Node_var_array)
        return def_strftime_format;
    if (do_lint() && (value->flags & STRING) == 0)
        lintfunc(_("strftime: format value in PROCINFO[\"strftime\"] has numeric type"));
    return text_of(value);
}

// The utc flag: a number is true when not 0, any other value when its text
// is not empty (so the string "0" asks for UTC).
bool pop_utc_flag()
{
    NODE *t = POP_SCALAR();
    bool utc = (t->flags & (NUMBER | NUMCUR)) != 0 ? t->numval != 0 : force_string(t)->stlen != 0;
    DEREF(t);
    return utc;
}

[[noreturn]] void bad_timestamp()
{
    r_fatal(_("strftime: second argument less than 0 or too big for time_t"));
}

time_t pop_timestamp()
{
    NODE *t = POP_SCALAR();
    if (do_lint() && lacks_number(t))
        lintfunc(_("strftime: received non-numeric second argument"));
    int64_t clock = double_to_int64(force_number(t)->numval);
    DEREF(t);
    if (clock < 0)
        bad_timestamp();
    return static_cast<time_t>(clock);
}

// Formats `tm` by `format`.  A result of no bytes may be the right answer
// (a format of only "%p" where the locale has no AM/PM text), so the buffer
// grows only until it holds 1024 bytes for each byte of the format.
std::string format_time(const std::string &format, const struct tm &tm)
{
    std::string buf(strftime_initial_buffer, '\0');
    for (;;) {
        size_t n = strftime(buf.data(), buf.size(), format.c_str(), &tm);
        if (n > 0 || buf.size() >= strftime_initial_buffer * format.size()) {
            buf.resize(n);
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

// ---- mktime -----------------------------------------------------------------

// Fields that mktime's date text gives, in their order there.
struct DateFields {
    long year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int dst = -1; // unknown
};

bool date_out_of_range(const DateFields &d)
{
    return d.second < 0 || d.second > 60 || d.minute < 0 || d.minute > 60 || d.hour < 0 || d.hour > 23
        || d.day < 1 || d.day > 31 || d.month < 1 || d.month > 12;
}

// ---- message catalogs -------------------------------------------------------

struct LocaleCategory {
    const char *name;
    int category;
};

// Sorted by name: looked up by binary search.
constexpr LocaleCategory locale_categories[] = {
    { "LC_ALL", LC_ALL },
    { "LC_COLLATE", LC_COLLATE },
    { "LC_CTYPE", LC_CTYPE },
    { "LC_MESSAGES", LC_MESSAGES },
    { "LC_MONETARY", LC_MONETARY },
    { "LC_NUMERIC", LC_NUMERIC },
    { "LC_TIME", LC_TIME },
};

// The platform's locale category named by `cell`; LC_MESSAGES for none.
int localecategory_from_argument(NODE *cell)
{
    if (cell == nullptr)
        return LC_MESSAGES;
    std::string name = text_of(cell);
    const auto *end = std::end(locale_categories);
    const auto *it = std::lower_bound(std::begin(locale_categories), end, name,
                                      [](const LocaleCategory &c, const std::string &n) { return n.compare(c.name) > 0; });
    if (it == end || name != it->name)
        r_fatal(_("dcgettext: `%s' is not a valid locale category"), name.c_str());
    return it->category;
}

// Pops the category argument and maps it, releasing the value.
int pop_category()
{
    NODE *t = POP_SCALAR();
    int category = localecategory_from_argument(t);
    DEREF(t);
    return category;
}

} // namespace

// strftime([format [, timestamp [, utc]]])
NODE *do_strftime(int nargs)
{
    std::string format = default_time_format();
    time_t clock = time(nullptr);
    bool utc = false;

    if (nargs == 3)
        utc = pop_utc_flag();
    if (nargs >= 2)
        clock = pop_timestamp();
    if (nargs >= 1) {
        NODE *t = POP_SCALAR();
        if (do_lint() && lacks_string(t))
            lintfunc(_("strftime: received non-string first argument"));
        format = text_of(t);
        DEREF(t);
        if (format.empty()) {
            if (do_lint())
                lintfunc(_("strftime: received empty format string"));
            return make_string("", 0);
        }
    }

    struct tm tm {};
    // A time too far out for the broken-down year has no text.
    if ((utc ? gmtime_r(&clock, &tm) : localtime_r(&clock, &tm)) == nullptr)
        bad_timestamp();
    std::string text = format_time(format, tm);
    return make_string(text.data(), text.size());
}

// systime(): seconds since the epoch.
NODE *do_systime(int)
{
    return make_number(static_cast<AWKNUM>(time(nullptr)));
}

// mktime("YYYY MM DD HH MM SS [DST]"): seconds since the epoch, or -1.
NODE *do_mktime(int)
{
    NODE *t = POP_SCALAR();
    if (do_lint() && lacks_string(t))
        lintfunc(_("mktime: received non-string argument"));
    std::string date_text = text_of(t);
    DEREF(t);

    DateFields d;
    int count = sscanf(date_text.c_str(), "%ld %d %d %d %d %d %d", &d.year, &d.month, &d.day, &d.hour, &d.minute,
                       &d.second, &d.dst);
    if (do_lint() && count >= 6 && date_out_of_range(d))
        lintfunc(_("mktime: at least one of the values is out of the default range"));

    // The library normalises values outside their ranges; only what does
    // not fit the broken-down fields at all is refused here.
    if (count < 6 || d.month == INT_MIN || d.year < INT32_MIN + 1900L || d.year > INT32_MAX + 1900L)
        return make_number(-1);

    struct tm tm {};
    tm.tm_sec = d.second;
    tm.tm_min = d.minute;
    tm.tm_hour = d.hour;
    tm.tm_mday = d.day;
    tm.tm_mon = d.month - 1;
    tm.tm_year = static_cast<int>(d.year - 1900);
    tm.tm_isdst = d.dst;
    return make_number(static_cast<AWKNUM>(mktime(&tm)));
}

// system(command): the command's exit status; 256 plus the signal number
// when a signal killed it; -1 when the shell could not be run.
NODE *do_system(int)
{
    if ((do_flags & DO_SANDBOX) != 0)
        r_fatal(_("'system' function not allowed in sandbox mode"));

    // What the program printed so far comes out before the command's output.
    flush_io();

    NODE *t = POP_SCALAR();
    if (do_lint() && lacks_string(t))
        lintfunc(_("system: received non-string argument"));
    std::string command = text_of(t);
    DEREF(t);

    if (command.empty())
        return make_number(0);

    os_restore_mode(fileno(stdin));
    int status = system(command.c_str());
    if ((BINMODE & 1) != 0)
        os_setbinmode(fileno(stdin), OS_BINARY_MODE);

    if (status == -1)
        return make_number(-1);
    if (WIFSIGNALED(status))
        return make_number(killed_by_signal_base + WTERMSIG(status));
    return make_number(WEXITSTATUS(status));
}

// dcgettext(text [, domain [, category]])
NODE *do_dcgettext(int nargs)
{
    int category = nargs == 3 ? pop_category() : LC_MESSAGES;
    std::string domain = nargs >= 2 ? pop_text() : std::string(TEXTDOMAIN);
    std::string text = pop_text();

    const char *translation = dcgettext(domain.c_str(), text.c_str(), category);
    return make_string(translation, strlen(translation));
}

// dcngettext(singular, plural, count [, domain [, category]])
NODE *do_dcngettext(int nargs)
{
    int category = nargs == 5 ? pop_category() : LC_MESSAGES;
    std::string domain = nargs >= 4 ? pop_text() : std::string(TEXTDOMAIN);

    NODE *t = POP_SCALAR();
    // Truncated, and taken as an unsigned number as the library wants it.
    auto count = static_cast<unsigned long>(double_to_int64(force_number(t)->numval));
    DEREF(t);

    std::string plural = pop_text();
    std::string singular = pop_text();

    const char *translation = dcngettext(domain.c_str(), singular.c_str(), plural.c_str(), count, category);
    return make_string(translation, strlen(translation));
}

// bindtextdomain(directory [, domain]): the directory bound to the domain;
// an empty directory asks for the binding without changing it.
NODE *do_bindtextdomain(int nargs)
{
    std::string domain = nargs == 2 ? pop_text() : std::string(TEXTDOMAIN);
    std::string directory = pop_text();

    const char *bound = bindtextdomain(domain.c_str(), directory.empty() ? nullptr : directory.c_str());
    if (bound == nullptr)
        return make_string("", 0);
    return make_string(bound, strlen(bound));
}
