// awk.h: the chief header of vorn.
//
// It holds what every unit shares: the value cell NODE, the instruction cell
// INSTRUCTION, the option set, the array operation table and the small helpers
// used everywhere.  Each unit owns one section below (marked by its name) and
// lists there what other units may call; everything else in a unit stays
// file-local.
#pragma once

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <clocale>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <libintl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "vornapi.h"

// Message catalog: every user-visible text passes through gettext.  `_` is
// the conventional marker that the catalog tools look for.
#define _(msgid) gettext(msgid)
#define N_(msgid) msgid

using AWKNUM = double;

struct NODE;
struct INSTRUCTION;
struct ARRAY_FUNCS;
struct SRCFILE;
struct Regexp;
struct PARSE_CONTEXT;

// ---------------------------------------------------------------------------
// Node types, in the order of the name table `nodetypes`.
enum NODETYPE : int32_t {
    Node_illegal,
    Node_val,
    Node_regex,
    Node_dynregex,
    Node_var,
    Node_var_array,
    Node_var_new,
    Node_param_list,
    Node_func,
    Node_ext_func,
    Node_old_ext_func,
    Node_array_ref,
    Node_array_tree,
    Node_array_leaf,
    Node_dump_array,
    Node_arrayfor,
    Node_frame,
    Node_instruction,
    Node_final
};

// Flag bits of NODE::flags.
enum : uint32_t {
    MALLOC = 0x1,
    STRING = 0x2,
    STRCUR = 0x4,
    NUMCUR = 0x8,
    NUMBER = 0x10,
    MAYBE_NUM = 0x20,
    FIELD = 0x40,
    INTLSTR = 0x80,
    NUMINT = 0x100,
    INTIND = 0x200,
    WSTRCUR = 0x400,
    MPFN = 0x800,
    MPZN = 0x1000,
    EXT_LOCKED = 0x2000,
    ARRAYMAXED = 0x4000,
    HALFHAT = 0x8000,
    XARRAY = 0x10000,
    // The value's text was found to hold no byte above 0x7F while it had
    // the length kept in `ascii_len` (see known_ascii below).
    ASCII_TEXT = 0x20000,
};

using Func_ptr = void (*)();
using afunc_t = NODE **(*)(NODE *array, NODE *subscript);

// The universal cell.  Eight role-dependent 64-bit slots, then the type and
// the flags.  Each slot is an anonymous union whose members are the field
// names of every role that uses that slot; `vname` sits in the same slot for
// every named role, and the free-list link `list_next` shares the slot of
// `stptr`.
struct NODE {
    union {                      // slot 1
        AWKNUM numval;           // value
        NODE *var_value;         // variable
        long param_index;        // parameter
        NODE *ref_target;        // array reference
        const ARRAY_FUNCS *array_func;  // array
        long first_key;          // array tree and leaf
        long param_cnt;          // function
        NODE *regex_text;        // regular expression
        INSTRUCTION *call_pc;    // frame
        long iter_pos;           // for-in iteration record
        NODE *list_item;         // symbol-list entry
        void *slot1_;
    };
    union {                      // slot 2
        char *stptr;             // value
        Func_ptr var_update;     // variable
        NODE *dup_next;          // parameter
        NODE *ref_prev;          // array reference
        void *chains;            // array (hash back-ends' chain heads)
        NODE **nodes;            // array (non-negative-integer back-end), tree, leaf
        INSTRUCTION *code_ptr;   // function, code marker
        Regexp *regex_compiled;  // regular expression
        NODE **stack;            // frame
        NODE **iter_list;        // for-in iteration record
        NODE *list_next;         // symbol-list entry, free cell, pretty-printer text
        void *slot2_;
    };
    union {                      // slot 3
        size_t stlen;            // value
        Func_ptr var_assign;     // variable
        NODE *parent;            // array
        NODE *regex_exp;         // regular expression
        NODE *frame_func;        // frame
        void *slot3_;
    };
    union {                      // slot 4
        long refcnt;             // value
        char *vname;             // every named role
        const char *saved_source;// frame
        char *pp_text;           // pretty-printer text entry
        void *slot4_;
    };
    union {                      // slot 5
        int32_t stfmt;           // value
        long array_capacity;     // array
        size_t pp_textlen;       // pretty-printer text entry
        void *slot5_;
    };
    union {                      // slot 6
        wchar_t *wstptr;         // value
        NODE *xarray;            // array
        NODE *params;            // function: vector of parameter cells
        NODE *iter_array;        // for-in iteration record
        void *slot6_;
    };
    union {                      // slot 7
        size_t wstlen;           // value
        size_t array_size;       // array, tree, leaf
        long tail_calls;         // frame
        void *slot7_;
    };
    union {                      // slot 8
        size_t ascii_len;        // value: the length of its text when ASCII_TEXT was set
        size_t table_size;       // array, tree, leaf
        int regex_flags;         // regular expression
        long stack_depth;        // frame
        long iter_count;         // for-in iteration record
        void *slot8_;
    };
    NODETYPE type;
    union {
        uint32_t flags;
        uint32_t regex_count;    // regular-expression nodes keep their recompile count here
    };
};

static_assert(sizeof(wchar_t) == 4, "wide characters are 32 bits");

// ---------------------------------------------------------------------------
// Instruction cells.  The opcode enumeration and its tables live in
// opcodes.h; an instruction may span two or three consecutive cells.
enum OPCODE : int32_t;

// One 64-bit operand word: a pointer, a function pointer or an integer
// according to the opcode.
union OperandWord {
    NODE *dn;
    INSTRUCTION *di;
    char *name;
    long ldl;
    void *ptr;
    Func_ptr fptr;
    NODE *(*builtin)(int nargs);
};

struct INSTRUCTION {
    INSTRUCTION *next;
    OperandWord operand1;
    OperandWord operand2;
    int32_t source_line;         // 32 bits, so locations survive past line 32767
    OPCODE opcode;
};

static_assert(sizeof(INSTRUCTION) == 32, "an instruction cell is four words");

// ---------------------------------------------------------------------------
// The option set (main).
enum : int {
    DO_LINT_INVALID = 0x1,
    DO_LINT_ALL = 0x2,
    DO_LINT_OLD = 0x4,
    DO_TRADITIONAL = 0x8,
    DO_POSIX = 0x10,
    DO_GEN_POT = 0x20,
    DO_NON_DECIMAL_DATA = 0x40,
    DO_RE_INTERVAL = 0x80,
    DO_PRETTY_PRINT = 0x100,
    DO_DUMP_VARIABLES = 0x200,
    DO_TIDYMEM = 0x400,
    DO_SANDBOX = 0x800,
    DO_PROFILE = 0x1000,
    DO_DEBUG = 0x2000,
};

extern int do_flags;
inline bool do_lint() { return (do_flags & (DO_LINT_INVALID | DO_LINT_ALL)) != 0; }
inline bool do_lint_old() { return (do_flags & DO_LINT_OLD) != 0; }
inline bool do_traditional() { return (do_flags & DO_TRADITIONAL) != 0; }
inline bool do_posix() { return (do_flags & DO_POSIX) != 0; }
inline bool do_non_decimal_data() { return (do_flags & DO_NON_DECIMAL_DATA) != 0; }
inline bool do_tidymem() { return (do_flags & DO_TIDYMEM) != 0; }

// ===========================================================================
// main: start-up and command line
extern const char *myname;
extern FILE *output_fp;
extern bool output_is_tty;
extern int vorn_mb_cur_max;
extern NODE *Nnull_string;
extern struct lconv loc;
extern int exit_val;
extern bool do_optimize;
extern int do_binary, do_version, do_nostalgia, use_lc_numeric;
extern bool disallow_var_assigns;
extern const char *varfile;
extern const char *command_file;
extern char **d_argv;
extern int *groupset;
extern int ngroups;
extern INSTRUCTION *code_block;
extern const char *source;       // program-source name of the current position, NULL for command-line text
extern int sourceline;           // program-source line of the current position, 0 when none

// Prints the usage text on `fp` and exits with `status` (1 instead when
// writing failed).
[[noreturn]] void usage(int status, FILE *fp);

// ===========================================================================
// version
extern const char *version_string;
#define VORN_VERSION "1.0.0"

// ===========================================================================
// vornmisc / posix: program-wide helpers and the operating-system layer

// The part of `path` after its last '/'; a pointer into `path`, not a copy.
const char *vorn_name(const char *path);
void os_arg_fixup(int *argcp, char ***argvp);
// True when running set-user-id root (effective uid 0, real uid not).
bool os_is_setuid();
// The mode argument of os_setbinmode that asks for binary mode; this
// platform has no text mode, so the switch does nothing.
inline constexpr int OS_BINARY_MODE = 0;
// Sets `fd`'s binary/text mode; returns the previous mode, -1 on failure.
int os_setbinmode(int fd, int mode);
// Puts back the mode os_setbinmode changed (nothing to do here).
void os_restore_mode(int fd);
bool os_isatty(int fd);
// Opens one of the platform's special device names; -1 when `name` is not
// one (always, on POSIX).
int os_devopen(const char *name, int flag);
// True when `name` contains a directory separator, so it is not searched
// for along a path.
bool ispath(const char *name);
// True when `c` separates directories in a path.
bool isdirpunct(int c);
// Marks descriptors above standard error close-on-exec.  `name`, `kind` and
// `direction` only word the warning given when that fails ("pipe", "to",
// the command); a failure is never fatal.
void os_close_on_exec(int fd, const char *name, const char *kind, const char *direction);
// True when `fd` can be fstat'ed and is a directory.
bool os_isdir(int fd);
// Whether the input's file type (from the stat record taken when it was
// opened) can be read records from; `*isdir` tells a directory apart.
struct IOBUF;
bool os_isreadable(const IOBUF *iop, bool *isdir);
// The preferred input buffer size of descriptor `fd` (AWKBUFSIZE, the file
// size of a small regular file, else the block size); always fills `*stb`.
// Fatal when `fd` cannot be fstat'ed.
size_t optimal_bufsize(int fd, struct stat *stb);
// True when `path` names the same file (device and inode) as the one whose
// stat record program source `s` keeps.
bool files_are_same(const char *path, const SRCFILE *s);
// malloc that never returns NULL: failure is fatal with the common
// out-of-memory message.  For the DFA matcher's allocations.
void *xmalloc(size_t bytes);

// ===========================================================================
// msg: diagnostics and exit
void err(bool isfatal, const char *prefix, const char *fmt, va_list args)
    __attribute__((format(printf, 3, 0)));
void msg(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void warning(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void r_fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// An impossible internal state: fatal "internal error line %d, file: %s"
// naming the unit by its base name; callers pass __FILE__ and __LINE__.
[[noreturn]] void fatal_internal(const char *file, int line);
void set_loc(const char *file, int line);
[[noreturn]] void vorn_exit(int status);
[[noreturn]] void final_exit(int status);
char *estrdup(const char *s, size_t len);
long getenv_long(const char *name);

// The lint reporter: `warning` by default, `r_fatal` after --lint=fatal or
// LINT = "fatal".
using lint_reporter = void (*)(const char *fmt, ...);
extern lint_reporter lintfunc;

// Set while the debugger runs program code: a fatal error then throws
// FatalError back to the debugger's command loop instead of exiting.
extern bool fatal_tag_valid;
struct FatalError {
    int status;
};

// The common out-of-memory report: "%s: %s: can't allocate %ld bytes of
// memory (%s)" naming the routine and the object.

[[noreturn]] void fatal_nomem(const char *routine, const char *object, size_t bytes);
// malloc/realloc that are fatal on failure with the common message.
void *emalloc(size_t bytes, const char *routine, const char *object);
void *erealloc(void *ptr, size_t bytes, const char *routine, const char *object);
void *ezalloc(size_t bytes, const char *routine, const char *object);

// ===========================================================================
// node: value cells, reference counts, conversions, escapes, wide strings

// Block kinds of the cell allocator.
enum BLOCK_KIND { BLOCK_INVALID = 0, BLOCK_NODE, BLOCK_BUCKET, BLOCK_MAX };

struct BLOCK_HEADER {
    size_t cell_size;
    NODE *freep;                 // first free cell, chained through list_next
};
extern BLOCK_HEADER nextfree[BLOCK_MAX];

NODE *more_blocks(int kind);

// Free cells of every kind are chained through their second slot, where a
// NODE keeps `list_next`.  The link is copied bytewise because a free cell
// may be a CHAIN_CELL: reading it through a NODE lvalue would break the
// aliasing rules the optimizer relies on.
inline NODE *free_link(const void *cell)
{
    NODE *next;
    memcpy(&next, static_cast<const char *>(cell) + offsetof(NODE, list_next), sizeof next);
    return next;
}

inline void set_free_link(void *cell, NODE *next)
{
    memcpy(static_cast<char *>(cell) + offsetof(NODE, list_next), &next, sizeof next);
}

// getblock/freeblock are expanded inline wherever a cell is made or freed.
// A cell comes back uncleared: each constructor sets what its role uses.
template <typename T>
inline T *getblock(int kind)
{
    NODE *cell = nextfree[kind].freep;
    if (cell != nullptr)
        nextfree[kind].freep = free_link(cell);
    else
        cell = more_blocks(kind);
    return reinterpret_cast<T *>(cell);
}

template <typename T>
inline void freeblock(T *cell, int kind)
{
    set_free_link(cell, nextfree[kind].freep);
    nextfree[kind].freep = reinterpret_cast<NODE *>(cell);
}

// make_str_node options
enum : int { SCAN_ESCAPES = 1, ALREADY_MALLOCED = 2 };

// Buffers for the text of values.  Short buffers given back through
// free_text are kept, a bounded number in all, sorted by size, and handed
// out again by alloc_text, which spares the C library's allocator the
// churn of short result strings.  Every buffer is an ordinary malloc block: code that
// frees or reallocates a value's text with the C library stays right.
// alloc_text's failure is fatal with the common message naming `routine`
// and `object`.
char *alloc_text(size_t bytes, const char *routine, const char *object);
void free_text(char *text);

NODE *make_str_node(const char *s, size_t len, int options);
inline NODE *make_string(const char *s, size_t len) { return make_str_node(s, len, 0); }
NODE *r_make_number(AWKNUM x);
extern NODE *(*make_number)(AWKNUM x);

// The body of r_make_number, for the interpreter's operators, which make a
// number cell for nearly every result.
inline NODE *make_number_cell(AWKNUM x)
{
    NODE *r = getblock<NODE>(BLOCK_NODE);
    r->type = Node_val;
    r->numval = x;
    r->flags = MALLOC | NUMCUR | NUMBER;
    r->refcnt = 1;
    r->stptr = nullptr;
    r->stlen = 0;
    r->wstptr = nullptr;
    r->wstlen = 0;
    return r;
}
NODE *r_dupnode(NODE *n);
void r_unref(NODE *n);

inline NODE *dupnode(NODE *n)
{
    if ((n->flags & MALLOC) != 0) {
        n->refcnt++;
        return n;
    }
    return r_dupnode(n);
}

inline void unref(NODE *n)
{
    if (n != nullptr && --n->refcnt <= 0)
        r_unref(n);
}

inline void DEREF(NODE *n)
{
    if (n != nullptr && --n->refcnt == 0)
        r_unref(n);
}

// Conversions (reached through pointers that never change).
NODE *r_force_number(NODE *n);
NODE *r_format_val(const char *format, int index, NODE *n);
int cmp_awknums(const NODE *a, const NODE *b);
extern NODE *(*str2number)(NODE *n);
extern NODE *(*format_val)(const char *format, int index, NODE *n);
extern int (*cmp_numbers)(const NODE *a, const NODE *b);
int get_numbase(const char *s, size_t len, bool use_locale);
bool is_ieee_magic_val(const char *val);
AWKNUM get_ieee_magic_val(char *val);
extern const char *const values[10];
// Writes the decimal text of `num` to end just before `end` and returns where
// it starts; INTEGER_TEXT_MAX bytes hold any such text.
constexpr size_t INTEGER_TEXT_MAX = 24;
char *format_integer(long num, char *end);
// The text of a value as force_string gives it.  An integral number without
// a current text gets it in `buf` (a single digit from `values`) instead of
// in the cell: that text is exact for every format, so caching it would
// change nothing but would cost an allocation (the operand is often a
// temporary about to be released) and keep the cell from later in-place
// updates.
struct ValueText {
    const char *text;
    size_t len;
};
// value_text for a value without a current text (inline below).
ValueText make_value_text(NODE *n, char (&buf)[INTEGER_TEXT_MAX]);

// The shared empty field (defined by the field unit): like Nnull_string, it
// never gets a wide copy.
extern NODE *Null_field;

// The format cache behind CONVFMT and OFMT (eval).  A value's `stfmt`
// indexes it.
extern NODE **fmt_list;
extern int CONVFMTidx;
extern int OFMTidx;
extern const char *CONVFMT;
extern const char *OFMT;

// True when the value's text is current: made under the CONVFMT in force,
// or exact for every format.
inline bool has_current_text(const NODE *n)
{
    return (n->flags & STRCUR) != 0 && (n->stfmt == -1 || n->stfmt == CONVFMTidx);
}

inline NODE *force_string(NODE *n)
{
    if (has_current_text(n))
        return n;
    return format_val(CONVFMT, CONVFMTidx, n);
}

inline ValueText value_text(NODE *n, char (&buf)[INTEGER_TEXT_MAX])
{
    if (has_current_text(n))
        return { n->stptr, n->stlen };
    return make_value_text(n, buf);
}

inline NODE *force_number(NODE *n)
{
    return (n->flags & NUMCUR) != 0 ? n : str2number(n);
}

// Escapes and wide-character copies.
int parse_escape(const char **string_ptr);
NODE *str2wstr(NODE *n, size_t **ptr);
NODE *wstr2str(NODE *n);
NODE *r_free_wstr(NODE *n);
inline NODE *force_wstring(NODE *n) { return str2wstr(n, nullptr); }
const wchar_t *wstrstr(const wchar_t *haystack, size_t hs_len, const wchar_t *needle, size_t needle_len);
const wchar_t *wcasestrstr(const wchar_t *haystack, size_t hs_len, const wchar_t *needle, size_t needle_len);
void init_btowc_cache();
void dump_wstr(FILE *fp, const wchar_t *str, size_t len);
extern wint_t btowc_cache[256];

// Set by init_btowc_cache in a UTF-8 locale, where a byte below 0x80 is
// always a character by itself and never part of a longer one.  Only
// meaningful while vorn_mb_cur_max is above 1.
extern bool utf8_locale;
// True when no byte of the text is above 0x7F.
bool is_ascii(const char *s, size_t len);

// What is known of a value's text, so that it is scanned for bytes above
// 0x7F once, not by every built-in that measures or cuts it.  Only counted
// cells that are no fields are marked.  A mark holds while the text keeps
// the length it had: whatever rebuilds a cell's flags (every constructor,
// and the code that refills a cell with new text) forgets it, dropping the
// wide copy (r_free_wstr) forgets it, and a text grown or cut in place no
// longer matches it.
inline bool known_ascii(const NODE *n)
{
    return (n->flags & ASCII_TEXT) != 0 && n->ascii_len == n->stlen;
}

// Marks `n`'s current text as ASCII, where a mark may be kept.  For callers
// that know it: the text was scanned, or made from ASCII text by a change
// that keeps it ASCII.
inline void mark_ascii(NODE *n)
{
    if ((n->flags & (MALLOC | FIELD)) == MALLOC) {
        n->flags |= ASCII_TEXT;
        n->ascii_len = n->stlen;
    }
}

// True when `n`'s text has no byte above 0x7F; a counted cell remembers it.
inline bool text_is_ascii(NODE *n)
{
    if (known_ascii(n))
        return true;
    if (!is_ascii(n->stptr, n->stlen))
        return false;
    mark_ascii(n);
    return true;
}

// True in a multibyte locale when every byte of `n`'s text is a character of
// its own whose wide character is the byte's value: its wide copy would be
// its bytes, its character positions are its byte positions.
inline bool chars_are_bytes(NODE *n)
{
    return utf8_locale && text_is_ascii(n);
}

// What tolower and toupper make of single bytes, built on first use after
// init_btowc_cache.  In a single-byte locale every byte's result.  In a
// multibyte locale the result for an ASCII byte when the wide case change
// gives an ASCII character again; every other byte maps to 0x80, which
// tells the caller to take the wide route.
struct ByteCaseMap {
    unsigned char lower[256];
    unsigned char upper[256];
    // Only A to Z and a to z change, by the ASCII rule.
    bool ascii_letters_only;
};
const ByteCaseMap &byte_case_map();

// ===========================================================================
// floatcomp, mpfr: small numeric helpers and the multiple-precision stubs
AWKNUM Floor(AWKNUM x);
AWKNUM Ceil(AWKNUM x);
uint64_t adjust_uint(uint64_t n);
void set_PREC();
void set_ROUNDMODE();
NODE *mpfr_unset(NODE *n);

// ===========================================================================
// builtin: shared conversions and the printf engine
// Truncation toward zero: the integer part wherever one is needed (positions,
// lengths, %d, and whether a number prints as an integer).  NaN stays NaN,
// and the sign of a zero result is the argument's.  Below 2^52 in magnitude
// a double goes through a 64-bit integer exactly.
inline AWKNUM double_to_int(AWKNUM d)
{
    constexpr AWKNUM exact_below = 4503599627370496.0;   // 2^52
    if (d > -exact_below && d < exact_below)
        return std::copysign(static_cast<AWKNUM>(static_cast<int64_t>(d)), d);
    return d >= 0 ? Floor(d) : Ceil(d);
}
// double_to_int as a 64-bit integer: a value beyond the range is clamped to
// it (converting such a double is undefined), NaN gives 0.
int64_t double_to_int64(AWKNUM d);
AWKNUM nondec2awknum(char *str, size_t len);
// tolower (to_lower) or toupper of t's text written to buf (t->stlen bytes)
// byte by byte, where the locale allows that for this text; false when the
// change must go through wide characters (buf is then garbage).
bool change_case_bytes(const NODE *t, bool to_lower, char *buf);
NODE *make_integer(uint64_t n);
// Case-blind comparison of the first n bytes of two multibyte texts: 0 when
// equal, else the difference of the first unequal lowered characters.
int strncasecmpmbs(const char *s1, const char *s2, size_t n);
// random: the program's own generator behind rand and srand (BSD random(3)
// with Park-Miller seeding), so that a seed gives the same sequence on every
// platform.  A state array is a header word followed by the state words;
// `size` is the array's size in bytes.
int32_t good_rand(int32_t x);
uint32_t vorn_random();
void vorn_srandom(uint32_t seed);
uint32_t *vorn_initstate(uint32_t seed, uint32_t *array, long size);
uint32_t *vorn_setstate(uint32_t *array);
// Formats the values fmt_args[1 .. num_args-1] by the format text; slot 0
// stands for the format and is never read.  Returns a new string cell.
NODE *format_tree(const char *fmt_string, size_t n0, NODE **fmt_args, long num_args);
// Multibyte measures of %s (plain byte counts in a single-byte locale): the
// characters in `numbytes` bytes, and the bytes of the first `numchars`
// characters of a NUL-terminated text.
size_t mbc_char_count(const char *ptr, size_t numbytes);
size_t mbc_byte_count(const char *ptr, size_t numchars);

// ===========================================================================
// builtin: the built-in functions named by the keyword table.
// Each pops its own `nargs` arguments and returns a new value.
NODE *do_and(int nargs);
NODE *do_asort(int nargs);
NODE *do_asorti(int nargs);
NODE *do_atan2(int nargs);
NODE *do_bindtextdomain(int nargs);
NODE *do_close(int nargs);
NODE *do_compl(int nargs);
NODE *do_cos(int nargs);
NODE *do_dcgettext(int nargs);
NODE *do_dcngettext(int nargs);
NODE *do_exp(int nargs);
NODE *do_ext(int nargs);
NODE *do_fflush(int nargs);
NODE *do_index(int nargs);
NODE *do_int(int nargs);
NODE *do_isarray(int nargs);
NODE *do_length(int nargs);
NODE *do_log(int nargs);
NODE *do_lshift(int nargs);
NODE *do_match(int nargs);
NODE *do_mktime(int nargs);
NODE *do_or(int nargs);
NODE *do_patsplit(int nargs);
NODE *do_rand(int nargs);
NODE *do_rshift(int nargs);
NODE *do_sin(int nargs);
NODE *do_split(int nargs);
NODE *do_sprintf(int nargs);
NODE *do_sqrt(int nargs);
NODE *do_srand(int nargs);
// The time format strftime uses when neither the call nor PROCINFO gives one.
inline constexpr const char def_strftime_format[] = "%a %b %e %H:%M:%S %Z %Y";
NODE *do_strftime(int nargs);
NODE *do_strtonum(int nargs);
NODE *do_substr(int nargs);
NODE *do_system(int nargs);
NODE *do_systime(int nargs);
NODE *do_tolower(int nargs);
NODE *do_toupper(int nargs);
NODE *do_xor(int nargs);
// sub, gsub and gensub (flags GSUB, GENSUB, LITERAL of Op_sub_builtin).
NODE *do_sub(int nargs, unsigned int flags);
// For each of the `len` bytes of `src`, its 1-based place inside its
// character (1 for a single-byte character and the first byte of a longer
// one; an invalid byte and a NUL count as single-byte characters).
void index_multibyte_buffer(const char *src, char *dest, size_t len);

// ===========================================================================
// io: search path for program files (AWKPATH) and extension libraries
// (AWKLIBPATH)

// One kind of search path.  The directory list is built from the
// environment on first use and kept for the rest of the run.
struct SEARCH_PATH {
    const char *envname;             // the environment variable consulted
    const char *const *default_path; // used when the variable is unset or empty
    bool try_cwd;                    // look in the current directory first
    char **awkpath;                  // directories, each ending in '/', NULL-terminated
    int max_len;                     // longest entry, its '/' included
};

// The full path of program file or library `name` (the caller frees it),
// with `*stb` filled; NULL with `*errcode` set when it is not found (0 for
// a NULL or empty name).  Tries the ".awk" (not in traditional mode) or
// ".so" suffix when the name as given is not found.
char *find_source(const char *name, struct stat *stb, int *errcode, bool is_extlib);
// One search of `name` along `pi` (no suffix added).
char *do_find_source(const char *name, struct stat *stb, int *errcode, SEARCH_PATH *pi);
// Builds pi->awkpath and pi->max_len from the environment or the default.
void init_awkpath(SEARCH_PATH *pi);
// The current directory in a new malloc'ed buffer, or NULL (errno set).
char *get_cwd();
// The descriptor to read program source `s` from: standard input's, the
// opened full path of a file or include, -1 for other kinds.  The caller
// closes it.
int srcopen(SRCFILE *s);

// ===========================================================================
// io: input buffers.  The first seven fields, in this order, are the input
// buffer an extension's input parser receives and may fill.
struct IOBUF {
    const char *name;            // as the caller passed it; borrowed
    int fd;                      // -1 when there is none
    void *opaque;                // the input parser's own data
    int (*get_record)(char **out, api_input_buf *iop, int *errcode, char **rt_start, size_t *rt_len);
    ssize_t (*read_func)(int fd, void *buf, size_t count);
    void (*close_func)(api_input_buf *iop);
    struct stat stat_buf;        // fstat of the descriptor, taken at allocation
    char *buf;
    char *off;                   // start of the unconsumed data
    char *dataend;               // end of the valid data
    char *end;                   // buf + size
    size_t readsize;
    size_t size;
    ssize_t count;
    size_t scanoff;
    bool valid;
    int errcode;
    int flag;                    // IOP_* bits
    // A read error met in the middle of a record: the partial record is
    // returned first and the error by the next read.
    int read_error;
};

// IOBUF::flag bits.
enum : int {
    IOP_IS_TTY = 1,              // the descriptor is a terminal
    IOP_AT_EOF = 2,              // end of input seen; records may remain in the buffer
    IOP_CLOSED = 4,              // set by iop_close
    IOP_AT_START = 8,            // nothing scanned yet: a regexp RS may match ^ here
};

// A new zeroed buffer for descriptor `fd` (-1 for none); `name` is borrowed,
// `errno_val` becomes its errcode.
IOBUF *iop_alloc(int fd, const char *name, int errno_val);
// Makes the buffer ready to read: checks the file type (a directory gets
// EISDIR, another unreadable type EIO and its descriptor closed) and
// allocates the read buffer.  Returns `iop`.
IOBUF *iop_finish(IOBUF *iop);
// The next record: its length with `*out` at its first byte (NULL for an
// empty record), or -1 at end of input, with a read error's number stored
// through `errcode`.  The bytes stay valid until the next call.  Sets RT.
// `known_end`, when given, is the newline in the buffer that ends the next
// record, found by a caller that looked ahead while RS is the newline.
int get_a_record(char **out, IOBUF *iop, int *errcode, char *known_end = nullptr);
// Enlarges the buffer, keeping the unconsumed data.
void grow_iop_buffer(IOBUF *iop);
// Closes and frees an input (NULL is accepted): 1 when closing the
// descriptor failed, else 0.  A standard descriptor is put on /dev/null
// instead of being closed.
int iop_close(IOBUF *iop);
// Opens /dev/null onto standard descriptor `fd`: fd, -1, or 0 when the null
// device could not be opened.
int remap_std_file(int fd);
// The read time-out in milliseconds that applies to `iop` now; a positive
// one switches its reader to read_with_timeout.
long get_read_timeout(IOBUF *iop);
// read() that fails with ETIMEDOUT when no data came within the time-out.
ssize_t read_with_timeout(int fd, void *buf, size_t size);
// PROCINFO[first SUBSEP second] (borrowed) or NULL.  With `full_idx`, the
// subscript cell is kept there and reused by later calls.
NODE *in_PROCINFO(const char *first, const char *second, NODE **full_idx);
// True while RS is the empty string (paragraph mode).
extern bool RS_is_null;
// Assign hook of RS; also run when IGNORECASE changes.
void set_RS();
// Start-up, after the program is parsed: read time-outs.
void init_io();
// The descriptor for input or output name `name` with fopen-style `mode`
// ("-", /dev/stdin and the like, plain files), or -1 with errno set.
int devopen(const char *name, const char *mode);
// open() flags for an fopen-style mode.
int str2mode(const char *mode);
// True for the network names "/inet/", "/inet4/" and "/inet6/"; the prefix
// length and address family are stored when the pointers are not NULL.
bool inetfile(const char *name, size_t *len, int *family);
// A connected (or, with remote host "0", accepted) socket of `family` and
// `type` (SOCK_STREAM, SOCK_DGRAM) for the given ports and host, or -1.
int socketopen(int family, int type, const char *localport, const char *remoteport,
               const char *remotehost);

// io (io_open): command pipes and coprocesses.
struct REDIRECT;
// Starts `cmd` with its output on a pipe: the record's new iop, or NULL
// when it cannot be read (ERRNO set).  Pipe and fork failures are fatal.
IOBUF *vorn_popen(const char *cmd, REDIRECT *rp);
// Closes the read side of a command pipe and reaps its child: the raw wait
// status.
int vorn_pclose(REDIRECT *rp);
// Opens both sides of coprocess or socket `name` into `rp`: false, with
// errno set, when it could not be started.
bool two_way_open(const char *name, REDIRECT *rp);
// True when PROCINFO[cmd, "pty"] asks for a pseudo-terminal.
bool pty_vs_pipe(const char *cmd);
// The pseudo-terminal layer (posix/pty.cpp): a new master opened
// read-write, with the name of its slave in `slave_name` (`size` bytes),
// or -1 with errno set.
int pty_open_master(char *slave_name, size_t size);
// Gives the open slave the line settings a coprocess runs with; false with
// errno set on failure.
bool pty_set_line(int slave);
// read() for a pseudo-terminal's master: the EIO that follows the slave's
// last close reads as end of file.
ssize_t pty_read(int fd, void *buf, size_t count);
// Input parsers, output wrappers and two-way processors (io_ext.cpp).
// The extension's view of an input buffer is the buffer's leading part.
inline api_input_buf *as_api_input(IOBUF *iop) { return reinterpret_cast<api_input_buf *>(iop); }
void register_input_parser(api_input_parser *input_parser);
void register_output_wrapper(api_output_wrapper *output_wrapper);
void register_two_way_processor(api_two_way_processor *two_way_processor);
// Hands the input to the registered input parser that takes it.
void find_input_parser(IOBUF *iop);
// True when an output wrapper took the output.
bool find_output_wrapper(api_output_buf *outbuf);
// True when a two-way processor took coprocess `name`.
bool find_two_way_processor(const char *name, REDIRECT *rp);

// ===========================================================================
// io: redirection kinds, shared by the parser, the interpreter and the I/O
// code (0 stands for no redirection)
enum REDIR_KIND : int {
    REDIR_OUTPUT = 1,            // ">"
    REDIR_APPEND,                // ">>"
    REDIR_PIPE_OUT,              // "|" after print
    REDIR_PIPE_IN,               // "|" before getline
    REDIR_INPUT,                 // "<"
    REDIR_TWO_WAY                // "|&"
};

// ===========================================================================
// io: record counters and the current input position
extern long NR;
extern long FNR;
extern NODE *FILENAME_node;
// Assign hooks of NR and FNR.
void set_NR();
void set_FNR();

// The main input as the record loop drives it (the record-loop calls; the
// io unit's).  `curfile` is the current input, NULL between files.
extern IOBUF *curfile;
// Without skipping: -1 when no input is left, 0 while the current file has
// data, positive when a new input was opened or the current one ended
// (`*curfile` NULL).  With skipping: closes the current input and returns 1,
// or 0 when it had an error.
int nextfile(IOBUF **curfile, bool skipping);
// After the BEGINFILE rules of a newly opened input.
void after_beginfile(IOBUF **curfile);
// Reads the next record into $0: 0, or 1 at end of input (a read error in
// `*errcode`).  `known_end` as for get_a_record.
int inrec(IOBUF *iop, int *errcode, char *known_end = nullptr);
// Raised whenever something changes that decides how the records ahead are
// read or split, or how a pattern is searched for in them: RS, FS,
// FIELDWIDTHS, FPAT, IGNORECASE, LINT, the FS taken for the next record, a
// new input.
extern uint64_t reading_settings_epoch;
// For a record loop whose one rule is the regexp constant `pattern` alone
// (field 0) or field `field` matched against it: passes over the
// newline-terminated records ahead in iop's buffer that the pattern cannot
// match, counting them in NR and FNR, so that they are never split or run.
// The last record of the buffer is left to be read as usual.  True when the
// record read next is known to match.  *record_end is the newline that ends
// that record when the search found it, else NULL.
bool skip_unmatched_records(IOBUF *iop, NODE *pattern, long field, char **record_end);
// getline from the main input and from a redirection: the value of the
// getline expression as a new number cell; do_getline gives NULL when the
// current file has just ended.
NODE *do_getline(int into_variable, IOBUF *iop);
NODE *do_getline_redir(int into_variable, REDIR_KIND redirtype);

// ===========================================================================
// symbol: instruction pools, parse contexts and symbol tables

struct INSTRUCTION_POOL {
    INSTRUCTION *pool_blocks;    // allocated blocks, newest first
    INSTRUCTION *pool_free;      // free single cells, linked through `next`
};

// Program-source kinds.
enum SOURCE_KIND {
    SOURCE_CMDLINE = 1,
    SOURCE_STDIN,
    SOURCE_FILE,
    SOURCE_INCLUDE,
    SOURCE_EXTLIB
};

// One program source: command-line text, standard input, a program file, an
// include file or an extension library, in a context's circular list.
struct SRCFILE {
    SRCFILE *next;
    SRCFILE *prev;
    int stype;
    char *src;
    char *fullpath;
    time_t mtime;
    struct stat stat_buf;
    int srclines;
    size_t bufsize;
    char *buf;
    int *line_offset;
    int fd;
    int maxlen;
    void (*unload_func)();
    char *lexptr;
    char *lexend;
    char *lexeme;
    char *lexptr_begin;
    int lasttok;
};

struct PARSE_CONTEXT {
    INSTRUCTION_POOL ctxt_pool;
    NODE ctxt_symbols;
    INSTRUCTION ctxt_rule_list;
    SRCFILE ctxt_srcfiles;
    int ctxt_sourceline;
    const char *ctxt_source;
    void (*ctxt_install_func)(NODE *);
    PARSE_CONTEXT *ctxt_prev;
};

extern PARSE_CONTEXT *curr_ctxt;
extern INSTRUCTION_POOL *pool_list;
extern NODE *symbol_list;
extern SRCFILE *srcfiles;
extern INSTRUCTION *rule_list;
extern void (*install_func)(NODE *);
extern int ctxt_level;

INSTRUCTION *bcalloc(OPCODE op, int size, int srcline);
void bcfree(INSTRUCTION *cp);
PARSE_CONTEXT *new_context();
void set_context(PARSE_CONTEXT *ctxt);
PARSE_CONTEXT *push_context(PARSE_CONTEXT *ctxt);
void pop_context();
bool in_main_context();
void free_context(PARSE_CONTEXT *ctxt, bool keep_globals);
void free_bcpool(INSTRUCTION_POOL *pool);
void free_srcfiles(SRCFILE *head);  // frees every source after the list head
void free_bc_internal(INSTRUCTION *cp);

extern NODE *func_table;
extern NODE *symbol_table;
enum { FUNCTION = 1, VARIABLE = 2 };

void init_symbol_table();
NODE *install_symbol(char *name, NODETYPE type);
NODE *install(char *name, NODE *symbol, NODETYPE type);
NODE *lookup(const char *name);
NODE *make_params(char **pnames, int pcount);
NODE *install_params(NODE *func);
NODE *remove_params(NODE *func);
NODE *remove_symbol(NODE *r);
void destroy_symbol(NODE *r);
void release_symbols(NODE *symlist, bool keep_globals);
void append_symbol(NODE *r);
NODE **variable_list();
NODE **function_list(bool sort);
void print_vars(NODE **table, int (*print_func)(FILE *, const char *, ...), FILE *fp);
int foreach_func(NODE **table, int (*pfunc)(INSTRUCTION *, void *), void *data);
void release_all_vars();
void load_symbols();

// ===========================================================================
// array: the operation table, the empty back-end and shared operations

// The eleven operations of an array back-end, in slot order.
struct ARRAY_FUNCS {
    afunc_t op_init;
    afunc_t op_type_of;
    afunc_t op_length;
    afunc_t op_lookup;
    afunc_t op_exists;
    afunc_t op_clear;
    afunc_t op_remove;
    afunc_t op_list;
    afunc_t op_copy;
    afunc_t op_dump;
    afunc_t op_store;
};

// List-kind flags for op_list.
enum : uint32_t {
    LIST_INDEX = 0x1,
    LIST_VALUE = 0x2,
    LIST_INDEX_NUM = 0x4,
    LIST_INDEX_STR = 0x8,
    LIST_VALUE_NUM = 0x10,
    LIST_VALUE_STR = 0x20,
    LIST_ASC = 0x40,
    LIST_DESC = 0x80,
    LIST_FIRST = 0x100,
};

// Chain cell of the string and integer hash back-ends (BLOCK_BUCKET).
struct CHAIN_CELL {
    CHAIN_CELL *next;
    union {
        struct {                 // string back-end
            char *key_text;
            size_t key_len;
            size_t key_code;
            NODE *key_node;
            NODE *value;
        } s;
        struct {                 // integer back-end
            long key[2];
            NODE *value[2];
            size_t used;
        } i;
    };
};

extern const ARRAY_FUNCS null_array_func;
extern const ARRAY_FUNCS str_array_func;
extern char *SUBSEP;
extern size_t SUBSEPlen;
extern NODE *SUBSEP_node;

bool register_array_func(const ARRAY_FUNCS *afunc);
void array_init();
NODE *make_array();
void null_array(NODE *symbol);
NODE **null_length(NODE *symbol, NODE *subs);
NODE **null_afunc(NODE *symbol, NODE *subs);
NODE *assoc_copy(NODE *symbol, NODE *newsymb);
const char *make_aname(const NODE *symbol);
const char *array_vname(const NODE *symbol);
NODE *force_array(NODE *symbol, bool canfatal);
void set_SUBSEP();
NODE *concat_exp(int nargs, bool do_subsep);
// Replaces the top value by its join with the `len` bytes of `text` after
// it, as concat_exp of two values would make it (the text of a second value
// that was never made into a cell).
void concat_text(const char *text, size_t len);
// The texts l and r joined, as concat_exp would make the join of two values
// with those texts: a result with a reference for the caller.  Neither may
// be the text of a result that no one else holds (an operand on the stack
// holds its own reference).
NODE *join_texts(ValueText l, ValueText r);
void do_delete(NODE *symbol, int nsubs);
void do_delete_loop(NODE *symbol, NODE **lhs);
void adjust_fcall_stack(NODE *symbol, int nsubs);
// The array's subscripts (or index/value pairs) in the order named by
// `sort_str`, for the traversal context; NULL for an empty array.
enum { SORT_FOR_IN = 1, SORT_ASORT = 2, SORT_ASORTI = 3 };
NODE **assoc_list(NODE *symbol, const char *sort_str, int sort_ctxt);
// Releases what an element holds: a sub-array is cleared and freed with its
// name, a counted value loses one reference; a symbol cell (the element of a
// symbol table) is owned by its table and left alone.
void release_element(NODE *value);

inline size_t assoc_length(NODE *a) { return (*a->array_func->op_length(a, nullptr))->table_size; }
inline bool assoc_empty(NODE *a) { return assoc_length(a) == 0; }
inline NODE **assoc_lookup(NODE *a, NODE *s) { return a->array_func->op_lookup(a, s); }
inline void assoc_clear(NODE *a) { a->array_func->op_clear(a, nullptr); }
inline bool assoc_remove(NODE *a, NODE *s) { return a->array_func->op_remove(a, s) != nullptr; }

// The membership test: the element's value cell (or sub-array), or NULL.
// Nothing is created; the result is borrowed.
inline NODE *in_array(NODE *a, NODE *s)
{
    NODE **ret = a->array_func->op_exists(a, s);
    return ret != nullptr ? *ret : nullptr;
}

// str_array
extern size_t (*hash)(const char *s, size_t len, unsigned long hsize, size_t *code);
size_t awk_hash(const char *s, size_t len, unsigned long hsize, size_t *code);
size_t dulm_hash_string(const char *s, size_t len, unsigned long hsize, size_t *code);
extern size_t STR_CHAIN_MAX;

// --- int_array, cint_array, array_sort: the integer back-ends and sorting
extern const ARRAY_FUNCS int_array_func;
extern const ARRAY_FUNCS cint_array_func;
extern size_t INT_CHAIN_MAX;     // integer elements per chain head before the table grows
extern int NHAT;                 // keys below 2^NHAT form the first group; the largest leaf
extern long THRESHOLD;           // unused leaf slots allowed: 2^(NHAT + 1)
// The type tests (op_type_of): non-NULL when the subscript is an integer in
// the signed 32-bit range, or such an integer not below 0.  Either may give
// the subscript its number (NUMCUR, NUMINT).
NODE **is_integer(NODE *symbol, NODE *subs);
NODE **is_uinteger(NODE *symbol, NODE *subs);
// The index cell of integer key k in a listing: its decimal text carrying
// the number with LIST_INDEX_STR in `kind`, else a number flagged INTIND.
NODE *make_int_index(long k, uint32_t kind);
// After an auxiliary array was filled by copying: its sub-arrays name
// `owner` (the array the auxiliary array serves) as their parent.
void adopt_subarrays(NODE *xarray, NODE *owner);
// Three-way comparison of the current strings of two cells, IGNORECASE
// folding first; the byte order breaks ties between folded-equal texts.
int cmp_strings(const NODE *t1, const NODE *t2);
// asort (SORT_ASORT) and asorti (SORT_ASORTI): pops the arguments and
// returns the element count as a new number.
NODE *asort_actual(int nargs, int ctxt);
// While a user comparison function runs, what the sort holds must not be
// freed: fatal when clearing `symbol` (from every back-end's op_clear) or
// freeing sub-array `array` (release_element) would.
void sort_guard_clear(const NODE *symbol);
void sort_guard_release(const NODE *array);

// ===========================================================================
// dump: the variable dump (the template's writers are in awkgram.h)
//
// valinfo writes one scalar's rendering, ending in a newline, through a
// printf-like function (the dump's and the debugger's).  dump_vars writes
// every global variable to `fname` (standard error when it is NULL or
// cannot be opened); a failed write warns and makes the exit status 1
// unless `exit` set one.
void valinfo(NODE *n, int (*print_func)(FILE *, const char *, ...), FILE *fp);
void dump_vars(const char *fname);

// ===========================================================================
// eval: the evaluation stack and frames (the parts other units lean on)
extern NODE **stack_bottom;
extern NODE **stack_ptr;
extern NODE **stack_top;
extern NODE *frame_ptr;          // the current function-call frame
extern NODE **args_array;        // scratch vector for built-ins and concatenation

// Calls `visit` with the frame of each running call that has a parameter
// bound to a sub-array, as mark_subarray_params notes of its frame when the
// call starts; unmark_subarray_params takes the note back when it ends.
void for_each_subarray_param_frame(void (*visit)(NODE *frame, void *data), void *data);
// Whether local `r` is a reference to a sub-array.
bool refers_to_subarray(const NODE *r);
void mark_subarray_params(NODE *frame);
void unmark_subarray_params(NODE *frame);

// The stack vector: STACK_SIZE slots (256, or VORN_STACKSIZE), doubled each
// time it fills and never shrunk.  Because the vector moves when it grows,
// every saved position is a depth (entries counted from stack_bottom).
extern long STACK_SIZE;

// The shared false (number 0) and true (number 1); pushed with a new
// reference by comparisons and logical operators.
extern NODE *node_Boolean[2];

// The active calls for the profiler and the debugger, kept only while
// profiling or debugging: fcall_count frames, read through fcall_entry.
// The vector holds them from index 1 in the order they were pushed (the
// outermost frame first), so that a call and a return cost the same at
// any depth.
extern NODE **fcall_list;
extern long fcall_count;
// Entry i (1 to fcall_count) of the call list: 1 is the most recent caller,
// fcall_count the outermost frame.
inline NODE *fcall_entry(long i) { return fcall_list[fcall_count - i + 1]; }

// Sets up the stack, the outermost frame and node_Boolean, and chooses the
// loop (the hooked one only when an execution hook is registered).
void init_interpret();
// Runs an instruction list until Op_stop; returns 0.  Re-entrant: a nested
// run shares the stack and the frames.
extern int (*interpret)(INSTRUCTION *code);
int r_interpret(INSTRUCTION *code);
int h_interpret(INSTRUCTION *code);

// Doubles the stack and returns the first new slot, which becomes the top.
// Addresses into the old vector are invalid afterwards.
NODE **grow_stack();

// A code marker on the stack lets nested code (an extension call, a user
// sort function) find the instruction that started it.
INSTRUCTION *PUSH_CODE(INSTRUCTION *code);
INSTRUCTION *POP_CODE();

// Pops entries (releasing what they own, leaving function frames on the
// way) until `n` entries are left; returns the instruction after the last
// call left, or NULL when no frame was met.
INSTRUCTION *unwind_stack(long n);
// Enters the user function of call instruction `pc` (its func_node set);
// returns the function's first instruction.
INSTRUCTION *setup_frame(INSTRUCTION *pc);
// Leaves the current function for the caller's frame `fp`; returns the
// instruction after the call.
INSTRUCTION *restore_frame(NODE *fp);
// Releases a for-in iteration record with its subscripts.
void free_arrayfor(NODE *r);
void push_frame(NODE *f);
void pop_frame();
// The active calls, for the profiler's dump signals.
void dump_fcall_stack(FILE *fp);

// One saved execution state of the record loop (BEGINFILE, ENDFILE,
// nextfile and getline carry the loop through them).
struct EXEC_STATE {
    EXEC_STATE *es_next;         // the next older state
    INSTRUCTION *es_pc;          // the instruction to resume
    int32_t es_rule;             // currule at the time
    long es_depth;               // stack entries to keep
    const char *es_source;       // source at the time
};
// Saves a state that keeps the stack up to and including `sp`; returns `cp`.
INSTRUCTION *push_exec_state(INSTRUCTION *cp, int rule, const char *src, NODE **sp);
// NULL when no state is saved; else stores the saved rule, source and depth
// through the pointers that are not NULL and returns the saved instruction.
INSTRUCTION *pop_exec_state(int *rule, const char **src, long *depth);

// Execution hooks (the debugger's).  A pre hook gets the address of the
// instruction pointer, may move it, and returns false to have the loop
// start over at the (new) instruction.
using pre_exec_hook = int (*)(INSTRUCTION **pcp);
using post_exec_hook = void (*)(INSTRUCTION *pc);
inline constexpr int MAX_EXEC_HOOKS = 10;
extern pre_exec_hook pre_execute[MAX_EXEC_HOOKS];
extern int num_exec_hook;
extern post_exec_hook post_execute;
bool register_exec_hook(pre_exec_hook preh, post_exec_hook posth);

// The kind of rule being run (RULE_BEGIN ... RULE_ENDFILE, 0 for none).
extern int currule;
// Set once an `exit` statement ran.
extern bool exiting;

// The value slot of a variable or parameter for assignment (an untyped one
// becomes a scalar); `reference` asks for the uninitialized-value lint.
NODE **r_get_lhs(NODE *n, bool reference);
// The slot of field number `n`; with `assign` non-NULL the caller stores
// into it and then calls the routine handed back.
NODE **r_get_field(NODE *n, Func_ptr *assign, bool reference);
// x1 to the power x2: repeated squaring for integral exponents, pow()
// otherwise.
AWKNUM calc_exp(AWKNUM x1, AWKNUM x2);

// Printable names of opcodes, node types and flag words.  Results are
// borrowed: the table's text, or a static buffer the next call overwrites.
const char *opcode2str(OPCODE op);
const char *op2str(OPCODE op);
const char *nodetype2str(NODETYPE type);

// One row of a flag-name table; a table ends with a row whose name is NULL.
struct flagtab {
    int32_t val;
    const char *name;
};
const char *flags2str(int flags);
const char *genflags2str(int flags, const flagtab *tab);

// Pops the top of the evaluation stack.
inline NODE *POP() { return *stack_ptr--; }
inline NODE *TOP() { return *stack_ptr; }
NODE *POP_ARRAY();
NODE *POP_PARAM();
NODE *POP_SCALAR();
NODE *TOP_SCALAR();

// Pushes a cell, growing the stack when it is full.
inline void PUSH(NODE *n)
{
    if (stack_ptr < stack_top)
        *++stack_ptr = n;
    else
        *grow_stack() = n;
}

// The address of a value slot (a variable's var_value, an element's slot, a
// field slot) shares the stack with cells.  It is stored with its lowest bit
// set, which no cell address has, so that unwinding can tell the two apart.
inline bool is_slot_entry(const NODE *entry)
{
    return (reinterpret_cast<uintptr_t>(entry) & 1) != 0;
}
inline void PUSH_ADDRESS(NODE **slot)
{
    PUSH(reinterpret_cast<NODE *>(reinterpret_cast<uintptr_t>(slot) | 1));
}
inline NODE **TOP_ADDRESS()
{
    return reinterpret_cast<NODE **>(reinterpret_cast<uintptr_t>(TOP()) & ~uintptr_t{1});
}
inline NODE **POP_ADDRESS()
{
    NODE **slot = TOP_ADDRESS();
    stack_ptr--;
    return slot;
}

// ===========================================================================
// ext: extension loading (ext.cpp) and the extension interface (vornapi.cpp)

// Start-up, after the options: fills the interface record's option flags.
void init_ext_api();
// The LINT assign hook: refreshes the interface's lint flag.
void update_ext_api();
// Loads new-style library `lib_name` (a found path) and calls its dl_load.
void load_ext(const char *lib_name);
// Defines a new-style extension function; false for a bad or repeated name.
bool make_builtin(const api_ext_func *func);
// At exit: the exit handlers, newest first, then the unload entries (each
// runs once per run).
void run_ext_exit_handlers(int exitval);
void close_extensions();
// `--version`: the registered version texts, newest first.
void print_ext_versions();
// A function's result or a stored value from an extension as a value cell.
NODE *awk_value_to_node(const api_value *retval);
// An extension function's result as the value the call pushes: the null
// string for none; an array is fatal.
NODE *extension_result(NODE *r, const char *fname);
// The record handed to every library's dl_load.
const api_record *ext_api_record();
using ext_func_t = api_function;

// ===========================================================================
// start-up: what main calls in the debugger, the parser and the printer.
void init_debug();                       // debug
int debug_prog(INSTRUCTION *pc);         // debug
void frame_popped();                     // debug: after a function returned
int parse_program(INSTRUCTION **pcode);  // awkgram: non-zero when the parse failed
void shadow_funcs();                     // awkgram
SRCFILE *add_srcfile(int stype, const char *src, SRCFILE *curr, bool *already, int *errcode);  // awkgram
// profile: quoting of string and regexp texts, redirection texts.
void pp_string_fp(int (*print_func)(FILE *, const char *, ...), FILE *fp, const char *in_str,
                  size_t len, int delim, bool breaklines);

// ===========================================================================
// profile: the program printer and the profiler

// Opens the profile or pretty-printed program's file; standard error, with
// two warnings, when it cannot be opened.
void set_prof_file(const char *filename);
// While profiling: SIGUSR1 writes a profile and the run goes on, SIGHUP
// writes one and ends the run with status 1.  The handlers only record the
// request in profile_signal_pending; dump_on_signal, called between two
// instructions, writes the profile.
void init_profiling_signals();
extern volatile sig_atomic_t profile_signal_pending;
void dump_on_signal();
// The header, the extension list and the program text; returns `code`.
INSTRUCTION *dump_prog(INSTRUCTION *code);
// The user functions, in name order.
void dump_funcs();
// `len` bytes of text as a literal between `delim`s ('"' or '/'): control
// characters as backslash escapes, other bytes outside printable ASCII as
// three-digit octal escapes.  A new NUL-terminated text the caller frees.
char *pp_string(const char *in_str, size_t len, int delim);
// The redirection's operator text with its blanks (" > ", " | "...), "" for 0.
const char *redir2str(int redirtype);

// ===========================================================================
// re: regular expressions (the front end to the two matchers)
//
// The rest of the system hands pattern text to make_regexp or keeps it in a
// regexp node (re_update) and searches with research; only this unit calls
// the matchers.
#include "regex.h"

struct DfaMatcher;

// One compiled pattern: the backtracking matcher's pattern buffer and
// registers, the DFA of the same pattern, and what the front end learned
// from the text.  Built by make_regexp, freed by refree.
struct Regexp {
    regex_t pat;                 // the backtracking matcher's pattern buffer
    match_registers sub_regs;    // filled by searches with MATCH_NEED_START
    DfaMatcher *dfa_matcher;     // owned; meaningful only when dfa_enabled
    int16_t dfa_enabled;         // a DFA was built; research may ask it first
    int16_t anchor_seen;         // the text has an anchor (^, $, or one made by an escape)
    int16_t fpat_nonempty;       // kept here by the FPAT splitter between calls
    int16_t meta_seen;           // the rewritten text has a metacharacter
    int16_t may_match_long;      // a match could grow when more text arrives
    // The text exactly as make_regexp got it (a dynamic regexp is reused only
    // while its new text is the same bytes) and the rewritten text the
    // matchers compiled (named when a search fails).  Both NUL-terminated.
    char *source;
    size_t source_len;
    char *rewritten;
    size_t rewritten_len;
};

// Chooses the syntax bits from the option set; start-up calls it once,
// before the first compile.
void resetup();
// Compiles len bytes of s (NULs allowed; s[len] must be writable and is
// restored).  ignorecase folds case, dfa also builds the DFA, canfatal makes
// a syntax error fatal rather than an error that returns none.
Regexp *make_regexp(const char *s, size_t len, bool ignorecase, bool dfa, bool canfatal);
// Frees a Regexp; accepts none.
void refree(Regexp *rp);
// The node's compiled pattern, recompiled when needed; owned by the node
// (the next re_update of the same node may free it).
inline Regexp *re_update(NODE *t);
// re_update for a node whose pattern may need compiling.
Regexp *recompile_regexp(NODE *t);
// research flags.  MATCH_NO_GROUPS: with MATCH_NEED_START, only the whole
// match is wanted; the groups' registers are left unset.  MATCH_EVERY_START:
// with MATCH_NEED_START, the matcher tries every place itself, without the
// DFA passing over places where no match begins, so that whether some try
// reached the text's end (the pattern's hit_end) covers every place.
enum : int { MATCH_NEED_START = 1, MATCH_NOT_BOL = 2, MATCH_NO_GROUPS = 4, MATCH_EVERY_START = 8 };
// Searches len bytes from str+start: the match start as an offset from str
// (or 1 when the DFA answered), -1 for no match.  A failure inside the
// search is fatal.  The byte at str+start+len must be writable.
int research(Regexp *rp, char *str, int start, size_t len, int flags);
// The start of the first of the newline-separated lines in [begin, end) that
// rp may match, each line taken as a text of its own, or NULL when the DFA
// shows that none does.  A line before the one returned never matches; the
// one returned does when *sure is set.  *end must be writable.  The lines
// are searched once for the whole region and handed out by the calls that
// follow, each beginning after the line the previous one returned, while
// `generation` (changed whenever the bytes of the region may have) is the same.
char *first_candidate_line(Regexp *rp, char *begin, char *end, uint64_t generation, bool *sure);
// True when the node's pattern has an anchor and the text holds a newline,
// so the search must not be left to the DFA.
bool avoid_dfa(NODE *re, char *str, size_t len);
// True when rp has no metacharacter and the last match (from buf at
// sub_regs.start[0]) is exactly the len bytes of s.
bool reisstring(const char *s, size_t len, Regexp *rp, const char *buf);
// The DFA compiler's error hook (fatal) and warning hook (ignored).
[[noreturn]] void dfaerror(const char *mesg);
void dfawarn(const char *mesg);
// The names of the set syntax bits joined by "|" (static text).
const char *reflags2str(int flagval);
const char *regexflags2str(int flagval);
// regex_flags of a regexp node.
enum : int {
    REGEX_CASE_FLAG = 1,         // the current Regexp folds case
    REGEX_CONSTANT_FLAG = 2,     // a constant of the program text
    REGEX_FS_DEFAULT_FLAG = 4,   // the implicit FS of a two-argument split
};

// ===========================================================================
// eval (eval_cmp): comparisons and truth

// Case folding for IGNORECASE: each byte's folded form.  Starts as ASCII
// plus the Latin-1 capitals; load_casetable completes it for the locale.
extern unsigned char casetable[256];

// Three-way comparison of two scalars: negative, 0 or positive.  May add
// number or string forms to both cells; changes no reference.
int cmp_nodes(NODE *a, NODE *b);
// Collation order of two strings in the current locale (POSIX mode).
int posix_compare(NODE *a, NODE *b);
// Pops the right operand, compares the left one (left on top for the
// caller to replace), releases both.
int cmp_scalars();
bool eval_condition(NODE *v);
void load_casetable();

// ===========================================================================
// main, eval (vars): built-in variables, command-line assignments and the
// special-variable hooks

// The cells of the built-in variables (SUBSEP_node is the array unit's,
// FILENAME_node is declared with the record counters).
extern NODE *PROCINFO_node;
extern NODE *ARGC_node, *ARGIND_node, *ARGV_node, *BINMODE_node, *CONVFMT_node,
    *ENVIRON_node, *ERRNO_node, *FIELDWIDTHS_node, *FNR_node, *FS_node, *FPAT_node,
    *IGNORECASE_node, *LINT_node, *PREC_node, *NF_node, *NR_node, *OFMT_node, *OFS_node,
    *ORS_node, *RLENGTH_node, *ROUNDMODE_node, *RS_node, *RSTART_node, *RT_node,
    *TEXTDOMAIN_node;

// Start-up: installs the variables (before any -v), builds ARGV and ARGC
// from argv[argc0 ..], applies one -F or -v / var=value text (`initing` is
// true for -v; false when the text is no assignment and names a file).
void init_vars();
void init_args(int argc0, int argc, const char *argv0, char **argv);
bool arg_assign(char *arg, bool initing);
void cmdline_fs(char *str);
// The -v and -F arguments, kept in command-line order until the built-in
// variables exist.
enum PREASSIGN_KIND { PRE_ASSIGN = 1, PRE_ASSIGN_FS = 2 };
struct PREASSIGN {
    PREASSIGN_KIND type;
    char *val;
};
extern PREASSIGN *preassigns;
extern long numassigns;                  // index of the last entry, -1 when empty
void add_preassign(PREASSIGN_KIND type, const char *val);

// The parser's variable lookup (adopts `name`; loads a deferred variable
// on first mention); run the deferred loaders after the last source when
// SYMTAB was named.
NODE *variable(int location, char *name, NODETYPE type);
bool is_deferred_variable(const char *name);
void process_deferred();
// A built-in variable that is special in the current mode.
bool is_std_var(const char *name);
// The name of the variable whose hook `fptr` is, or NULL.
const char *get_spec_varname(Func_ptr fptr);
// Runs every update hook (FNR, NF, NR), so the variables hold the counters.
void update_global_values();

// What the hooks set.  The texts point into the variables' own values and
// are NUL-terminated there.
extern int IGNORECASE;
extern int BINMODE;              // binary-mode request: 1 input, 2 output, 3 both
extern const char *OFS;
extern int OFSlen;
extern const char *ORS;
extern int ORSlen;
extern const char *TEXTDOMAIN;

inline Regexp *re_update(NODE *t)
{
    // A constant compiled for the current case folding is ready as it is.
    const bool folding = (t->regex_flags & REGEX_CASE_FLAG) != 0;
    if ((t->regex_flags & REGEX_CONSTANT_FLAG) != 0 && folding == (IGNORECASE != 0))
        return t->regex_compiled;
    return recompile_regexp(t);
}

// Assign hooks (run after every assignment) and update hooks (run before
// every read) of the special variables.
void set_IGNORECASE();
void set_BINMODE();
void set_OFS();
void set_ORS();
void set_OFMT();
void set_CONVFMT();
void set_LINT();
void set_TEXTDOMAIN();
void update_NF();

void replace_counter(NODE *var, AWKNUM value);

// Refreshes a variable from a record counter when they differ.  Expanded in
// the update hooks and the interpreter: a counter is mostly read once for
// each record, its variable holding its own plain number (no text made from
// it, nobody else holding it), which takes the new count in place.
[[gnu::always_inline]] inline void update_counter(NODE *var, long counter)
{
    NODE *v = var->var_value;
    const AWKNUM value = static_cast<AWKNUM>(counter);
    constexpr auto plain = MALLOC | NUMBER | NUMCUR;
    if (v->refcnt == 1 && (v->flags & ~static_cast<decltype(v->flags)>(NUMINT)) == plain) [[likely]] {
        v->numval = value;
        return;
    }
    replace_counter(var, value);
}

inline void update_NR() { update_counter(NR_node, NR); }
inline void update_FNR() { update_counter(FNR_node, FNR); }

// The index of `n`'s text in fmt_list, adding it when it is new.
int fmt_index(NODE *n);

// ERRNO setters for the I/O code and the extension interface.
void update_ERRNO_int(int errcode);
void update_ERRNO_string(const char *text);
void unset_ERRNO();

// ENVIRON and PROCINFO are built on first mention; a loader builds its
// array once and returns the array's symbol.
void register_deferred_variable(const char *name, NODE *(*load_func)());
// True for a built-in variable that extensions may not change.
bool is_off_limits_var(const char *name);

// ===========================================================================
// builtin (builtin_print): print, printf and their checked write

// Writes `count` elements of `size` bytes to `fp` (through the redirection's
// output functions when `rp` is given) and flushes when asked and the output
// is interactive or unbuffered.  A failure is fatal, naming `from`.
struct REDIRECT;
void efwrite(const void *ptr, size_t size, size_t count, FILE *fp, const char *from,
             REDIRECT *rp, bool flush);
void do_print(int nargs, int redirtype);
void do_print_rec(int nargs, int redirtype);
void do_printf(int nargs, int redirtype);
// Pops `nargs` values (the format deepest) and formats them.
NODE *printf_common(int nargs);
// Standard error for "/dev/stderr", standard output for "/dev/stdout",
// NULL for anything else.
FILE *stdfile(const char *name, size_t len);

// ===========================================================================
// io (io_redirect): redirections

// The write side of a redirection as extensions see it (api_output_buf of
// vornapi.h); the default functions call stdio and ignore `opaque`.

enum : int {
    RED_FILE = 0x1,
    RED_PIPE = 0x2,
    RED_READ = 0x4,
    RED_WRITE = 0x8,
    RED_APPEND = 0x10,
    RED_NOBUF = 0x20,
    RED_MULTIPLEXED = 0x40,
    RED_EOF = 0x80,
    RED_TWOWAY = 0x100,
    RED_PTY = 0x200,
    RED_SOCKET = 0x400,
    RED_TCP = 0x800,
};

struct REDIRECT {
    int flag;
    char *value;
    IOBUF *iop;
    int pid;
    int status;
    REDIRECT *prev;
    REDIRECT *next;
    const char *mode;
    api_output_buf output;
};

// Finds or opens the redirection named by `redir_exp` (which stays the
// caller's); NULL when an input or a network coprocess could not be opened
// (`*errflg` set).  Output that cannot be opened is fatal.
REDIRECT *redirect(NODE *redir_exp, int redirtype, int *errflg);
// The open redirection whose name is exactly `len` bytes of `str`, or NULL.
REDIRECT *getredirect(const char *str, size_t len);
// Flushes all output; 0, or -1 when anything failed.
int flush_io();
// At exit: closes every redirection and flushes the standard streams;
// `*stdio_problem` tells whether any output was lost (a failed write, flush
// or close of standard output or error, of an output file or pipe, then or
// earlier).  Returns the number of failures.
int close_io(bool *stdio_problem);
// Flushes standard output or error (`fp`), or the write side of `rp`: the
// flush's result; a failure is warned about and makes the exit status 1.
int flush_std_stream(FILE *fp);
int flush_redirection(REDIRECT *rp);
// Closes `rp` (`how`: 0 both sides, 1 "to", 2 "from"), removing it from the
// list once nothing of it is open; with `exitwarn`, warns that the program
// did not close it.  The close's status: a pipe's raw wait status.
int close_redir(REDIRECT *rp, bool exitwarn, int how);
// Closes the streams of `rp` only.
int close_rp(REDIRECT *rp, int how);
// Out of descriptors: closes the least recently opened output file, to be
// reopened for appending on its next use.
void close_one();
void free_rp(REDIRECT *rp);
// Reaps child `pid` (only that one) and gives its raw wait status; with 0,
// stores the status of every redirection's child that has finished, never
// waiting for one still running.
int wait_any(int pid);
// Clears an output buffer and gives it the stdio write, flush, error and
// close functions.
void init_output_wrapper(api_output_buf *outbuf);

// ===========================================================================
// field: the record and its fields, the field splitters and the hooks of
// the separator variables
extern NODE **fields_arr;        // slot 0 is $0, slots 1.. the fields
extern long NF;                  // -1 while the record is not split to its end
extern bool field0_valid;        // $0's text agrees with the fields
extern long parse_high_water;    // highest field split or assigned so far
inline constexpr long UNLIMITED = LONG_MAX;

// Start-up, once the built-in variables exist.
void init_fields();
// Installs a copy of `len` bytes at `buf` as $0; fields are split lazily.
void set_record(const char *buf, int len);
// After $0 got a new value by assignment: discards the split.
void reset_record();
// After an assignment to a field: $0 is rebuilt when it is next read.
void invalidate_field0();
// Makes $0 from the fields joined by OFS.
void rebuild_record();
// The slot of field `requested`, splitting the record as far as needed;
// with `assign` non-NULL the caller stores into it and then calls the
// routine handed back.  A read past the last field gives &Null_field,
// which must not be stored through.  Slot addresses die when the array
// grows.
NODE **get_field(long requested, Func_ptr *assign);
// Assign hook of NF.
void set_NF();
// Enlarges fields_arr to slots 0..num.
void grow_fields_arr(long num);

// A splitter cuts `len` bytes at `*buf` into fields numbered after the
// fields split so far (from 1 when `up_to` is UNLIMITED), hands each to
// `set`, stops after `up_to` fields and leaves `*buf` where it stopped.
// `sep_arr`, when given, collects the separators (element 0 before the first
// field, element i after field i).  `in_middle`: the text continues a record.
using FIELD_SETTER = long (*)(long num, char *str, long len, NODE *arr);
using FIELD_PARSER = long (*)(long up_to, char **buf, int len, NODE *fs, Regexp *rp,
                              FIELD_SETTER set, NODE *n, NODE *sep_arr, bool in_middle);
// True when the next record read will be split by def_parse_field on
// runs of blanks, tabs and newlines (FS is the single blank).
bool splitting_on_blank_runs();
// A record that a search ahead may match (in a field, or whole): where it
// starts, the newline that ends it (NULL when not known), the records
// passed over before it, and whether it surely matches.
struct FieldCandidate {
    char *start;
    char *end;
    long passed;
    bool sure;
};
// The records of [begin, end) (end at a newline) that d may match in field
// n (from 1, split as splitting_on_blank_runs splits it), appended to
// `found` in order: a record left out never matches.  The search stops
// after a batch of them, or after one that only the backtracking matcher
// can answer; it then goes on from the record after the last one appended.
// When it reaches end, the records passed after the last one come as one
// more that starts at end + 1, with no newline of its own and not sure.
void blank_field_candidates(DfaMatcher *d, long n, char *begin, char *end, std::vector<FieldCandidate> &found);
long def_parse_field(long up_to, char **buf, int len, NODE *fs, Regexp *rp, FIELD_SETTER set,
                     NODE *n, NODE *sep_arr, bool in_middle);
long posix_def_parse_field(long up_to, char **buf, int len, NODE *fs, Regexp *rp,
                           FIELD_SETTER set, NODE *n, NODE *sep_arr, bool in_middle);
long sc_parse_field(long up_to, char **buf, int len, NODE *fs, Regexp *rp, FIELD_SETTER set,
                    NODE *n, NODE *sep_arr, bool in_middle);
long null_parse_field(long up_to, char **buf, int len, NODE *fs, Regexp *rp, FIELD_SETTER set,
                      NODE *n, NODE *sep_arr, bool in_middle);
long re_parse_field(long up_to, char **buf, int len, NODE *fs, Regexp *rp, FIELD_SETTER set,
                    NODE *n, NODE *sep_arr, bool in_middle);
long fw_parse_field(long up_to, char **buf, int len, NODE *fs, Regexp *rp, FIELD_SETTER set,
                    NODE *n, NODE *sep_arr, bool in_middle);
long fpat_parse_field(long up_to, char **buf, int len, NODE *fs, Regexp *rp, FIELD_SETTER set,
                      NODE *n, NODE *sep_arr, bool in_middle);
// The setter of record fields (the array is unused) and the one of split
// and patsplit, which stores a MAYBE_NUM copy of the text as n[num].
long set_field(long num, char *str, long len, NODE *dummy);
long set_element(long num, char *str, long len, NODE *n);

extern bool default_FS;          // FS is the single blank
// FS and FPAT compiled case-sensitive and case-folding, and the one in use
// (NULL when the splitter needs none).
extern Regexp *FS_re_yes_case, *FS_re_no_case, *FS_regexp;
extern Regexp *FPAT_re_yes_case, *FPAT_re_no_case, *FPAT_regexp;
enum FIELD_SEP_MODE { USING_FS = 0, USING_FIELDWIDTHS = 1, USING_FPAT = 2 };
int current_field_sep();
// Assign hooks of FS (also for -F and from set_RS), FIELDWIDTHS and FPAT.
void set_FS();
void set_FIELDWIDTHS();
void set_FPAT();
// PROCINFO[name] = a copy of the text or the number, when PROCINFO exists.
void update_PROCINFO_str(const char *name, const char *str);
void update_PROCINFO_num(const char *name, AWKNUM val);
// Advances `*scan` by one character of the `len` bytes left (one byte in a
// single-byte locale; a byte that is no valid character counts as one).
void incr_scan(char **scan, size_t len, mbstate_t *mbs);

// The full opcode enumeration and the operand roles need INSTRUCTION complete.
#include "opcodes.h"
