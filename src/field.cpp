// field: the current record $0, its lazily split fields, the field splitters
// and the assign hooks of FS, FIELDWIDTHS, FPAT and NF.
//
// A record is copied once into `databuf` and installed as $0; its fields are
// cut only as far as the program asks, by the splitter in effect when the
// record was installed, and each field cell points into $0's text instead of
// holding a copy.  Assigning a field or NF makes $0 stale; it is joined
// again from the fields with OFS the next time it is read.
//
// Leans on: the value cells (node), the arrays (split's setter), the
// regular-expression front end (regexp FS and FPAT), the built-in variables'
// cells (vars) and RS_is_null (io).
#include "awk.h"
#include "dfa.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

NODE **fields_arr = nullptr;
long NF = -1;
bool field0_valid = true;
long parse_high_water = 0;      // highest field split or assigned so far
NODE *Null_field = nullptr;

bool default_FS = false;
Regexp *FS_re_yes_case = nullptr;
Regexp *FS_re_no_case = nullptr;
Regexp *FS_regexp = nullptr;
Regexp *FPAT_re_yes_case = nullptr;
Regexp *FPAT_re_no_case = nullptr;
Regexp *FPAT_regexp = nullptr;

namespace {

// ---------------------------------------------------------------------------
// The record's state.

char *parse_extent = nullptr;   // where splitting of the current record stopped
long nf_high_water = 0;         // highest slot initialised in fields_arr
size_t fields_capacity = 0;     // slots allocated in fields_arr

// The field-pattern splitter's state between the splits of one record: the
// pattern's own copy may be overwritten by split or patsplit in between.
bool record_fpat_nonempty = false;
// Set by the field-pattern splitter when it stopped at the request's limit
// with the search at the end of the text matching: one more, empty field
// ends the text there.
bool fpat_field_due_at_end = false;

NODE *save_FS = nullptr;        // the FS the current record is split with
bool resave_fs = false;         // FS changed: the next record takes the new one

char *databuf = nullptr;        // the bytes of the current record
size_t databuf_size = 0;
constexpr size_t initial_databuf_size = 512;

FIELD_PARSER parse_field = def_parse_field;

// The width list of FIELDWIDTHS: slot 0 holds 0, widths from slot 1, -1
// after the last.
int *field_widths = nullptr;
size_t field_widths_size = 0;

// The separator values last installed, to notice an unchanged assignment.
NODE *save_fs_value = nullptr;
NODE *save_rs_value = nullptr;
NODE *save_fpat_value = nullptr;

constexpr uint32_t split_field_flags = FIELD | MAYBE_NUM | STRING | STRCUR;

// ---------------------------------------------------------------------------
// Small helpers.

bool is_blank(int c)
{
    return c == ' ' || c == '\t';
}

// Most bytes are above the space: one comparison tells them apart.
constexpr bool is_default_separator(char c)
{
    const auto u = static_cast<unsigned char>(c);
    constexpr uint64_t separators = (uint64_t(1) << ' ') | (uint64_t(1) << '\t') | (uint64_t(1) << '\n');
    return u <= ' ' && ((separators >> u) & 1) != 0;
}

bool multibyte()
{
    return vorn_mb_cur_max > 1;
}

// The byte length of the character at `s` with `left` bytes left; a byte
// that starts no valid character counts as one (and resets the state).
size_t char_length(const char *s, size_t left, mbstate_t *mbs)
{
    if (!multibyte())
        return 1;
    // In UTF-8 an ASCII byte is a character of its own (the state is the
    // initial one: a sequence is never left half read).
    if (utf8_locale && static_cast<unsigned char>(*s) < 0x80)
        return 1;
    size_t n = mbrlen(s, left, mbs);
    if (n == 0 || n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
        *mbs = mbstate_t{};
        return 1;
    }
    return n;
}

NODE *fresh_null_field()
{
    NODE *n = getblock<NODE>(BLOCK_NODE);
    *n = *Null_field;
    n->refcnt = 1;
    return n;
}

// Releases the cells of slots first..last and refills them with empty
// fields.  A split field is no one else's (copies of uncounted cells are
// real copies), so its cell is emptied in place.
void clear_slots(long first, long last)
{
    NODE **const slots = fields_arr;
    char *const empty = Null_field->stptr;
    const uint32_t empty_flags = Null_field->flags;
    for (long i = first; i <= last; i++) {
        NODE *n = slots[i];
        if (n->flags == split_field_flags && n->refcnt == 1) {
            // Untouched since the split: only what set_field wrote differs.
            n->stptr = empty;
            n->stlen = 0;
            n->flags = empty_flags;
        } else if ((n->flags & MALLOC) == 0 && n->refcnt == 1) {
            if ((n->flags & WSTRCUR) != 0)
                r_free_wstr(n);
            *n = *Null_field;
        } else {
            unref(n);
            fields_arr[i] = fresh_null_field();
        }
    }
}

bool same_text(const NODE *a, const NODE *b)
{
    return a->stlen == b->stlen && memcmp(a->stptr, b->stptr, a->stlen) == 0;
}

// A long from a number, truncated, without converting a double that no
// long holds (NaN counts as 0).
long to_long(AWKNUM d)
{
    return double_to_int64(d);
}

// Where a splitter's numbering starts: after the fields of the record split
// so far, or at 1 for split and patsplit.
long first_count(long up_to)
{
    return up_to == UNLIMITED ? 0 : parse_high_water;
}

// Sets and restores the byte after a text, so that the scanning loops need
// only one test.
class Sentinel {
public:
    Sentinel(char *at, char value) : at_(at), saved_(*at) { *at = value; }
    ~Sentinel() { *at_ = saved_; }
    Sentinel(const Sentinel &) = delete;
    Sentinel &operator=(const Sentinel &) = delete;

private:
    char *at_;
    char saved_;
};

// Compiles a separator case-sensitive and case-folding; a syntax error is
// fatal.
void compile_pair(const char *text, size_t len, Regexp **yes_case, Regexp **no_case)
{
    Regexp *yes = make_regexp(text, len, false, true, true);
    try {
        *no_case = make_regexp(text, len, true, true, true);
    } catch (const FatalError &) {
        refree(yes);            // the debugger goes on: nothing may be left behind
        throw;
    }
    *yes_case = yes;
}

void free_pair(Regexp **yes_case, Regexp **no_case, Regexp **in_use)
{
    refree(*yes_case);
    refree(*no_case);
    *yes_case = *no_case = *in_use = nullptr;
}

Regexp *by_case(Regexp *yes_case, Regexp *no_case)
{
    return IGNORECASE ? no_case : yes_case;
}

// Replaces a kept copy of a separator value.
void keep_value(NODE **slot, NODE *value)
{
    unref(*slot);
    *slot = dupnode(value);
}

// The text of the record being split and where it ends.
char *record_end()
{
    return fields_arr[0]->stptr + fields_arr[0]->stlen;
}

int bytes_left(const char *from)
{
    return static_cast<int>(record_end() - from);
}

// Splits the record from where splitting stopped for fields up to `up_to`
// with the current splitter, and learns NF when the end was reached.
// Returns the request, with a whole-record request answered by the count.
long split_record(long up_to)
{
    char *start = fields_arr[0]->stptr;
    const bool resuming = parse_high_water > 0;
    if (!resuming)
        parse_extent = start;
    const bool by_pattern = parse_field == fpat_parse_field;
    if (by_pattern && resuming)
        FPAT_regexp->fpat_nonempty = record_fpat_nonempty ? 1 : 0;
    parse_high_water = parse_field(up_to, &parse_extent, bytes_left(parse_extent), save_FS,
                                   nullptr, set_field, nullptr, nullptr, resuming);
    if (by_pattern)
        record_fpat_nonempty = FPAT_regexp->fpat_nonempty != 0;

    char *end = record_end();
    if (parse_extent == end) {
        // No text is left to resume with, so an empty last field that the
        // search at the end found beyond the request is taken now: the
        // count must not depend on how far the first request went.
        if (by_pattern && fpat_field_due_at_end)
            (void) set_field(++parse_high_water, end, 0, nullptr);
        // Fixed widths give a field for every width, empty ones once the
        // text is used up (an empty record has none).
        if (parse_field == fw_parse_field && end != start) {
            while (field_widths[parse_high_water + 1] != -1)
                (void) set_field(++parse_high_water, end, 0, nullptr);
        }
        NF = parse_high_water;
    } else if (by_pattern) {
        // A field pattern may stop before unmatched trailing text.
        if (parse_extent > end || up_to == UNLIMITED - 1)
            NF = parse_high_water;
        if (parse_extent == start)
            NF = 0;
    }
    if (up_to == UNLIMITED - 1)
        up_to = parse_high_water;
    return up_to;
}

// Splits the rest of the current record with the splitter still in effect,
// before a hook changes it.
void finish_current_split()
{
    if (fields_arr != nullptr)
        (void) get_field(UNLIMITED - 1, nullptr);
}

// The fields joined by OFS, as a new buffer of `*len` bytes and two more.
char *join_fields(size_t *len)
{
    NODE *ofs = force_string(OFS_node->var_value);
    // A length past any size saturates, and no allocation grants that.
    size_t total = 0;
    bool overflow = false;
    for (long i = 1; i <= NF; i++) {
        fields_arr[i] = force_string(fields_arr[i]);
        overflow |= __builtin_add_overflow(total, fields_arr[i]->stlen, &total);
    }
    if (NF > 1) {
        size_t separators;
        overflow |= __builtin_mul_overflow(static_cast<size_t>(NF - 1), ofs->stlen, &separators);
        overflow |= __builtin_add_overflow(total, separators, &total);
    }
    overflow |= __builtin_add_overflow(total, size_t{ 2 }, &total);
    if (overflow)
        total = SIZE_MAX;

    auto *buf = static_cast<char *>(emalloc(total, "rebuild_record", "ops"));
    total -= 2;
    char *cops = buf;
    for (long i = 1; i <= NF; i++) {
        NODE *f = fields_arr[i];
        if ((f->flags & WSTRCUR) != 0)
            r_free_wstr(f);
        memcpy(cops, f->stptr, f->stlen);
        cops += f->stlen;
        if (i < NF) {
            memcpy(cops, ofs->stptr, ofs->stlen);
            cops += ofs->stlen;
        }
    }
    *cops = '\0';
    *len = total;
    return buf;
}

// The cell for field `f` re-pointed at `text` in the rebuilt record.
NODE *repointed_field(NODE *f, char *text)
{
    NODE *n = getblock<NODE>(BLOCK_NODE);
    if ((f->flags & FIELD) != 0) {
        *n = *f;
        n->flags &= ~(MALLOC | STRING);
    } else {
        *n = *Null_field;
        n->stlen = f->stlen;
        if ((f->flags & (NUMCUR | NUMBER)) != 0) {
            n->flags |= f->flags & (MPFN | MPZN | NUMCUR | NUMBER);
            n->numval = f->numval;
        }
    }
    n->refcnt = 1;
    n->stptr = text;
    return n;
}

// ---------------------------------------------------------------------------
// FIELDWIDTHS parsing.

void ensure_width_slots(size_t i)
{
    if (i + 2 < field_widths_size)
        return;
    field_widths_size = field_widths_size == 0 ? 4 : field_widths_size * 2;
    while (i + 2 >= field_widths_size)
        field_widths_size *= 2;
    field_widths = static_cast<int *>(erealloc(field_widths, field_widths_size * sizeof(int),
                                               "set_FIELDWIDTHS", "FIELDWIDTHS"));
}

const char *skip_blanks(const char *p, const char *end)
{
    while (p < end && is_blank(static_cast<unsigned char>(*p)))
        p++;
    return p;
}

// Fills field_widths from `text`; NULL on success, else where it failed.
const char *parse_widths(const char *text, const char *end)
{
    ensure_width_slots(0);
    field_widths[0] = 0;
    const char *scan = text;
    const char *bad = nullptr;
    size_t i = 1;
    for (;; i++) {
        ensure_width_slots(i);
        field_widths[i] = -1;
        scan = skip_blanks(scan, end);
        if (scan == end)
            break;
        if (*scan == '-') {
            bad = scan;
            break;
        }
        errno = 0;
        char *after;
        const unsigned long width = strtoul(scan, &after, 10);
        const bool ends_well = after == end || is_blank(static_cast<unsigned char>(*after));
        if (errno != 0 || after == scan || !ends_well || width < 1 || width > INT_MAX) {
            bad = scan;
            break;
        }
        field_widths[i] = static_cast<int>(width);
        scan = skip_blanks(after, end);
        if (scan == end)
            break;
    }
    field_widths[i + 1] = -1;
    return bad;
}

// ---------------------------------------------------------------------------
// FS.

// A pattern generated for a one-byte FS.
struct FsPattern {
    char text[8];
    size_t len = 0;

    void set(const char *s)
    {
        len = strlen(s);
        memcpy(text, s, len + 1);
    }
    // "[c\n]" for any byte c, NUL included.
    void set_bracket(char c)
    {
        const char bracket[] = { '[', c, '\n', ']', '\0' };
        len = 4;
        memcpy(text, bracket, sizeof bracket);
    }
};

// What FS asks for: the splitter, whether it is the default blank, and the
// pattern generated for a one-byte FS, if any.
struct FsChoice {
    FIELD_PARSER splitter = def_parse_field;
    bool default_fs = false;
    FsPattern pattern;
};

// Chooses the splitter for FS without installing anything.
FsChoice choose_fs_splitter(const NODE *fs)
{
    static bool null_fs_linted = false;
    FsChoice choice;
    if (fs->stlen == 0 && !do_traditional()) {
        choice.splitter = null_parse_field;
        if (do_lint() && !null_fs_linted) {
            null_fs_linted = true;
            lintfunc(_("null string for `FS' is a vorn extension"));
        }
        return choice;
    }
    if (fs->stlen > 1) {
        if (do_lint_old())
            warning(_("old awk does not support regexps as value of `FS'"));
        choice.splitter = re_parse_field;
        return choice;
    }
    if (RS_is_null) {
        // Paragraph mode: a newline always separates fields too.
        choice.splitter = sc_parse_field;
        if (fs->stlen == 0)
            return choice;
        const char c = fs->stptr[0];
        if (c == ' ') {
            choice.default_fs = true;
            choice.pattern.set("[ \t\n]+");
        } else if (c == '\\') {
            choice.pattern.set("[\\\\\n]");
        } else if (c == '^') {
            // Not first in the bracket, where it would negate it.
            choice.pattern.set("[\n^]");
        } else if (c != '\n') {
            choice.pattern.set_bracket(c);
        }
        return choice;
    }
    choice.splitter = do_posix() ? posix_def_parse_field : def_parse_field;
    if (fs->stlen == 0)
        return choice;
    const char c = fs->stptr[0];
    if (c == ' ')
        choice.default_fs = true;
    else if (c == '\\')
        choice.pattern.set("[\\\\]");
    else
        choice.splitter = sc_parse_field;
    return choice;
}

} // namespace

// ---------------------------------------------------------------------------
// The record.

void init_fields()
{
    fields_arr = static_cast<NODE **>(emalloc(sizeof(NODE *), "init_fields", "fields_arr"));
    fields_capacity = 1;
    fields_arr[0] = dupnode(Nnull_string);
    parse_extent = fields_arr[0]->stptr;
    save_FS = dupnode(FS_node->var_value);

    Null_field = getblock<NODE>(BLOCK_NODE);
    *Null_field = *Nnull_string;
    Null_field->refcnt = 1;
    Null_field->flags = FIELD | STRING | STRCUR;
    field0_valid = true;
}

namespace {

// The bytes of `count` slots; a count too large for any size gives
// SIZE_MAX, which no allocation grants.
size_t slot_bytes(size_t count)
{
    size_t bytes;
    return __builtin_mul_overflow(count, sizeof(NODE *), &bytes) ? SIZE_MAX : bytes;
}

} // namespace

void grow_fields_arr(long num)
{
    const auto wanted = static_cast<size_t>(num) + 1;
    if (wanted > fields_capacity) {
        // Doubling keeps a record with many fields from reallocating per
        // field; where the doubled array could not be had, only what is
        // needed is asked for.
        size_t capacity = std::max(wanted, fields_capacity * 2);
        if (slot_bytes(capacity) == SIZE_MAX)
            capacity = wanted;
        fields_arr = static_cast<NODE **>(
            erealloc(fields_arr, slot_bytes(capacity), "grow_fields_arr", "fields_arr"));
        fields_capacity = capacity;
    }
    for (long i = nf_high_water + 1; i <= num; i++)
        fields_arr[i] = fresh_null_field();
    nf_high_water = num;
}

namespace {

void store_field(long num, char *str, long len)
{
    if (num > nf_high_water)
        grow_fields_arr(num);
    NODE *n = fields_arr[num];
    n->stptr = str;
    n->stlen = static_cast<size_t>(len);
    n->flags = split_field_flags;
}

// A splitter's setter.  Splitting records is the hot path, so their setter
// is called directly rather than through the pointer.
struct Emit {
    FIELD_SETTER set;
    NODE *n;

    void operator()(long num, char *str, long len) const
    {
        if (set == set_field)
            store_field(num, str, len);
        else
            (void) set(num, str, len, n);
    }
};

} // namespace

long set_field(long num, char *str, long len, NODE *)
{
    store_field(num, str, len);
    return num;
}

long set_element(long num, char *str, long len, NODE *n)
{
    NODE *it = make_string(str, static_cast<size_t>(len));
    it->flags |= MAYBE_NUM;
    NODE *sub = make_number(static_cast<AWKNUM>(num));
    NODE **lhs = assoc_lookup(n, sub);
    unref(*lhs);
    *lhs = it;
    if (n->array_func->op_store != nullptr)
        (void) n->array_func->op_store(n, sub);
    unref(sub);
    return num;
}

void reset_record()
{
    fields_arr[0] = force_string(fields_arr[0]);
    NF = -1;
    clear_slots(1, parse_high_water);
    parse_high_water = 0;
    if (resave_fs) {
        resave_fs = false;
        // The text set_FS installed: FS may hold one that failed to compile.
        keep_value(&save_FS, save_fs_value != nullptr ? save_fs_value : FS_node->var_value);
        reading_settings_epoch++;
    }
    field0_valid = true;
}

void set_record(const char *buf, int len)
{
    reset_record();

    const auto cnt = static_cast<size_t>(len);
    if (databuf_size == 0 || cnt >= databuf_size) {
        // At least one spare byte follows the record, for the splitters'
        // sentinel.  The old buffer may hold the new text, so it is freed
        // only after the copy.
        size_t size = databuf_size == 0 ? initial_databuf_size : databuf_size;
        while (size <= cnt)
            size *= 2;
        auto *fresh = static_cast<char *>(malloc(size));
        if (fresh == nullptr)
            fatal_nomem("set_record", "databuf", size);
        memset(fresh, 0, size);
        if (cnt > 0)
            memcpy(fresh, buf, cnt);
        free(databuf);
        databuf = fresh;
        databuf_size = size;
    } else if (cnt > 0) {
        memmove(databuf, buf, cnt);     // an empty record may come as NULL
    }

    // The previous record's cell over databuf is no one else's: reuse it.
    NODE *n = fields_arr[0];
    if ((n->flags & MALLOC) != 0 || n->refcnt != 1 || (n->flags & WSTRCUR) != 0) {
        unref(n);
        n = getblock<NODE>(BLOCK_NODE);
    }
    n->type = Node_val;
    n->numval = 0;
    n->stptr = databuf;
    n->stlen = cnt;
    n->refcnt = 1;
    n->stfmt = -1;
    n->wstptr = nullptr;
    n->wstlen = 0;
    n->flags = split_field_flags;
    fields_arr[0] = n;
}

void invalidate_field0()
{
    field0_valid = false;
}

void rebuild_record()
{
    size_t len;
    char *buf = join_fields(&len);
    NODE *record = make_str_node(buf, len, ALREADY_MALLOCED);

    const size_t ofslen = OFS_node->var_value->stlen;
    char *cops = buf;
    for (long i = 1; i <= NF; i++) {
        NODE *f = fields_arr[i];
        const size_t flen = f->stlen;
        if (flen == 0) {
            // Empty fields keep their cells; a split one is pointed at the
            // new text so that it never refers to the old record.
            if ((f->flags & FIELD) != 0)
                f->stptr = cops;
        } else {
            fields_arr[i] = repointed_field(f, cops);
            unref(f);
        }
        cops += flen + ofslen;
    }

    unref(fields_arr[0]);
    fields_arr[0] = record;
    field0_valid = true;
}

NODE **get_field(long requested, Func_ptr *assign)
{
    if (requested == 0) {
        if (!field0_valid) {
            if (NF == -1)
                (void) split_record(UNLIMITED - 1);
            rebuild_record();
        }
        if (assign != nullptr)
            *assign = reset_record;
        return &fields_arr[0];
    }

    if (assign != nullptr)
        *assign = invalidate_field0;
    if (requested <= parse_high_water)
        return &fields_arr[requested];

    if (NF == -1)
        requested = split_record(requested);

    if (requested > parse_high_water) {
        if (assign == nullptr)
            return &Null_field;
        if (requested > nf_high_water)
            grow_fields_arr(requested);
        NF = parse_high_water = requested;
    }
    return &fields_arr[requested];
}

void set_NF()
{
    // The update hook runs before every assignment to NF; should it not have,
    // the record is split first so that its fields are not lost.
    if (NF == -1)
        finish_current_split();

    const AWKNUM d = double_to_int(force_number(NF_node->var_value)->numval);
    if (d < 0)
        r_fatal(_("NF set to negative value"));
    NF = to_long(d);

    if (NF > nf_high_water)
        grow_fields_arr(NF);
    if (parse_high_water < NF)
        clear_slots(parse_high_water + 1, NF);
    else if (parse_high_water > 0)
        clear_slots(NF + 1, parse_high_water);
    parse_high_water = NF;
    field0_valid = false;
}

// ---------------------------------------------------------------------------
// The splitters.

void incr_scan(char **scan, size_t len, mbstate_t *mbs)
{
    *scan += char_length(*scan, len, mbs);
}

namespace {
// The first byte at or after p that is a space or below it, or end, which
// holds a space (the splitters' sentinel).  Separators of the default
// field splitting are all such bytes; sixteen bytes are tested at a time
// where that many lie before end.
char *next_low_byte(char *p, const char *end)
{
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' ');
    for (; end - p >= 16; p += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const auto low = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(chunk, space), space)));
        if (low != 0)
            return p + __builtin_ctz(low);
    }
#endif
    while (static_cast<unsigned char>(*p) > ' ')
        p++;
    return p;
}

// Splitting on runs of separator bytes, leading and trailing runs ignored:
// the splitter behind the default FS and its POSIX form, which differ only in
// which bytes separate.  `sep_arr`, when given, receives the runs.
template <bool (*is_separator)(char)>
long split_on_runs(long up_to, char **buf, int len, NODE *fs, FIELD_SETTER set, NODE *n, NODE *sep_arr)
{
    long nf = first_count(up_to);
    const Emit emit{ set, n };
    if (len == 0)
        return nf;
    char *scan = *buf;
    char *const end = scan + len;
    if (fs->stlen == 0) {
        // Traditional mode's empty FS: the whole text is one field.
        emit(++nf, scan, len);
        *buf = end;
        return nf;
    }

    Sentinel sentinel(end, ' ');
    char *sep = scan;
    while (nf < up_to) {
        while (scan < end && is_separator(*scan))
            scan++;
        if (sep_arr != nullptr && scan > sep)
            set_element(nf, sep, scan - sep, sep_arr);
        if (scan == end)
            break;
        char *field = scan;
        for (;;) {
            scan = next_low_byte(scan, end);
            if (is_separator(*scan))
                break;
            scan++;     // a control byte that does not separate
        }
        emit(++nf, field, scan - field);
        if (scan == end)
            break;
        sep = scan++;
    }
    *buf = scan;
    return nf;
}

// In POSIX mode only blanks and tabs separate: a newline is field text.
bool is_posix_separator(char c)
{
    return is_blank(static_cast<unsigned char>(c));
}
} // namespace

bool splitting_on_blank_runs()
{
    return parse_field == def_parse_field && !resave_fs && save_FS->stlen == 1;
}

namespace {
// Bytes: 0 field text, 1 a blank or tab, 2 the newline.
constexpr auto blank_kinds = [] {
    std::array<unsigned char, 256> k{};
    for (int b = 0; b < 256; b++)
        k[b] = b == '\n' ? 2 : is_default_separator(static_cast<char>(b)) ? 1 : 0;
    return k;
}();

unsigned char blank_kind(const char *p)
{
    return blank_kinds[static_cast<unsigned char>(*p)];
}

#if defined(__SSE2__)
// The separators of the default field splitting among the 16 bytes at p, and
// the newlines among them, as masks.
void separator_masks16(const char *p, unsigned *separators, unsigned *newlines)
{
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i is_nl = _mm_cmpeq_epi8(c, _mm_set1_epi8('\n'));
    const __m128i is_blank = _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(c, _mm_set1_epi8('\t')));
    *separators = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(is_blank, is_nl)));
    *newlines = static_cast<unsigned>(_mm_movemask_epi8(is_nl));
}

// The same for the 32 or 64 bytes at p, as wide as the masks.
template <typename Mask>
void separator_masks(const char *p, Mask *separators, Mask *newlines)
{
    Mask sep = 0;
    Mask nl = 0;
    for (unsigned i = 0; i < sizeof(Mask) / 2; i++) {
        unsigned sep16 = 0;
        unsigned nl16 = 0;
        separator_masks16(p + 16 * i, &sep16, &nl16);
        sep |= Mask{ sep16 } << (16 * i);
        nl |= Mask{ nl16 } << (16 * i);
    }
    *separators = sep;
    *newlines = nl;
}
#endif

// The nth lowest bit set in bits (from 1), alone; 0 when fewer are set.
[[gnu::always_inline]] inline uint64_t nth_bit(uint64_t bits, long n)
{
    long k = n - 1;
    for (; k >= 4 && bits != 0; k -= 4) {
        bits &= bits - 1;
        bits &= bits - 1;
        bits &= bits - 1;
        bits &= bits - 1;
    }
    switch (k) {
    case 3:
        bits &= bits - 1;
        [[fallthrough]];
    case 2:
        bits &= bits - 1;
        [[fallthrough]];
    case 1:
        bits &= bits - 1;
        [[fallthrough]];
    default:
        break;
    }
    return bits & (0 - bits);
}

// The first newline from p on; there is one at or before limit.
[[gnu::always_inline]] inline char *newline_from(char *p, const char *limit)
{
#if defined(__SSE2__)
    // A record's rest is mostly short: a look at the next 32 bytes or so
    // costs less than the call.
    for (int i = 0; i < 2 && limit - p >= 31; i++, p += 32) {
        uint32_t sep = 0;
        uint32_t nl = 0;
        separator_masks(p, &sep, &nl);
        if (nl != 0)
            return p + __builtin_ctz(nl);
    }
#endif
    return static_cast<char *>(memchr(p, '\n', static_cast<size_t>(limit + 1 - p)));
}

// The text of field n (from 1) of the newline-terminated record at line as
// splitting_on_blank_runs splits it: its start, with its end in *end (an
// empty text at the record's newline when the record has fewer fields),
// and the newline that ends the record in *newline.  The bytes up to
// limit, which is at or after that newline, may be read.
[[gnu::always_inline]] inline char *blank_field_of_record(char *line, const char *limit, long n, char **end,
                                                          char **newline)
{
    char *p = line;
    bool in_field = false;      // p is inside a field already counted
#if defined(__SSE2__)
    // Sixty-four bytes at a time, which hold most records whole: the fields
    // start where a separator (or the line start) is followed by another
    // byte.
    for (uint64_t after_sep = 1; limit - p >= 63; p += 64) {
        uint64_t sep = 0;
        uint64_t nl = 0;
        separator_masks(p, &sep, &nl);
        const uint64_t before_newline = (nl & (0 - nl)) - 1;    // all bits when there is none
        const uint64_t starts = ~sep & ((sep << 1) | after_sep) & before_newline;
        // The nth start, by a count known before the masks are.
        if (const uint64_t nth = nth_bit(starts, n); nth != 0) {
            const int at = __builtin_ctzll(nth);
            char *text = p + at;
            if (const uint64_t seps_after = sep >> at; seps_after != 0) {
                *end = text + __builtin_ctzll(seps_after);
                // The first newline here is the record's: none comes before
                // the field.
                *newline = nl != 0 ? p + __builtin_ctzll(nl) : newline_from(*end, limit);
                return text;
            }
            p += 64;
            while (blank_kind(p) == 0)
                p++;
            *end = p;
            *newline = newline_from(p, limit);
            return text;
        }
        if (nl != 0) {
            *end = *newline = p + __builtin_ctzll(nl);
            return *end;
        }
        n -= __builtin_popcountll(starts);
        after_sep = sep >> 63;
        in_field = after_sep == 0;
    }
#endif
    if (in_field)
        while (blank_kind(p) == 0)
            p++;
    for (;;) {
        while (blank_kind(p) == 1)
            p++;
        char *text = p;
        while (blank_kind(p) == 0)
            p++;
        if (p == text || --n == 0) {
            *end = p;
            *newline = newline_from(p, limit);
            return text;
        }
    }
}

} // namespace

void blank_field_candidates(DfaMatcher *d, long n, char *begin, char *end, std::vector<FieldCandidate> &found)
{
    // Enough records that the calls handing them out share the cost of the
    // search; few enough that little is lost when the action changes how
    // the records are read.
    constexpr size_t batch = 64;
    const size_t full = found.size() + batch;
    long passed = 0;
    DfaStart start = dfa_start(d);
    for (char *line = begin; line <= end;) {
        char *field_end = nullptr;
        char *newline = nullptr;
        char *text = blank_field_of_record(line, end, n, &field_end, &newline);
        // A text beyond the matcher's limit is research's to refuse.
        const int answer = field_end - text > INT32_MAX ? -1 : dfa_answer_from(d, start, text, field_end);
        if (answer != 0) {
            found.push_back(FieldCandidate{ line, newline, passed, answer > 0 });
            passed = 0;
            // Where the matcher needs help, the backtracking one must read
            // the record before the search goes on with use.
            if (answer < 0 || found.size() == full)
                return;
        } else {
            passed++;
        }
        line = newline + 1;
    }
    if (passed > 0)
        found.push_back(FieldCandidate{ end + 1, nullptr, passed, false });
}

long def_parse_field(long up_to, char **buf, int len, NODE *fs, Regexp *, FIELD_SETTER set,
                     NODE *n, NODE *sep_arr, bool)
{
    return split_on_runs<is_default_separator>(up_to, buf, len, fs, set, n, sep_arr);
}

long posix_def_parse_field(long up_to, char **buf, int len, NODE *fs, Regexp *, FIELD_SETTER set,
                           NODE *n, NODE *, bool)
{
    return split_on_runs<is_posix_separator>(up_to, buf, len, fs, set, n, nullptr);
}

long sc_parse_field(long up_to, char **buf, int len, NODE *fs, Regexp *, FIELD_SETTER set,
                    NODE *n, NODE *sep_arr, bool)
{
    long nf = first_count(up_to);
    const Emit emit{ set, n };
    if (len == 0)
        return nf;
    const char fschar = RS_is_null && fs->stlen == 0 ? '\n' : fs->stptr[0];
    char *scan = *buf;
    char *const end = scan + len;

    Sentinel sentinel(end, fschar);
    mbstate_t mbs{};
    // In UTF-8 an ASCII separator never lies inside a character: the bytes
    // can be searched directly.
    const bool by_chars = multibyte() && !(utf8_locale && static_cast<unsigned char>(fschar) < 0x80);
    while (nf < up_to) {
        char *field = scan;
        if (by_chars) {
            // Only a byte that starts a character can be the separator.
            while (*scan != fschar)
                incr_scan(&scan, static_cast<size_t>(end - scan), &mbs);
        } else {
            scan = static_cast<char *>(memchr(scan, fschar, static_cast<size_t>(end - scan) + 1));
        }
        emit(++nf, field, scan - field);
        if (scan == end)
            break;
        if (sep_arr != nullptr)
            set_element(nf, scan, 1, sep_arr);
        scan++;
        if (scan == end) {
            // A separator at the very end leaves one more, empty field.
            emit(++nf, scan, 0);
            break;
        }
    }
    *buf = scan;
    return nf;
}

long null_parse_field(long up_to, char **buf, int len, NODE *, Regexp *, FIELD_SETTER set,
                      NODE *n, NODE *sep_arr, bool)
{
    long nf = first_count(up_to);
    if (len == 0)
        return nf;
    char *scan = *buf;
    char *const end = scan + len;
    mbstate_t mbs{};
    while (nf < up_to && scan < end) {
        const size_t clen = char_length(scan, static_cast<size_t>(end - scan), &mbs);
        if (sep_arr != nullptr && nf > 0)
            set_element(nf, scan, 0, sep_arr);
        set(++nf, scan, static_cast<long>(clen), n);
        scan += clen;
    }
    *buf = scan;
    return nf;
}

long re_parse_field(long up_to, char **buf, int len, NODE *, Regexp *rp, FIELD_SETTER set,
                    NODE *n, NODE *sep_arr, bool in_middle)
{
    long nf = first_count(up_to);
    if (len == 0)
        return nf;
    if (rp == nullptr)
        rp = FS_regexp;
    char *scan = *buf;
    char *const end = scan + len;
    int flags = MATCH_NEED_START | (in_middle ? MATCH_NOT_BOL : 0);

    if (RS_is_null && default_FS) {
        char *sep = scan;
        while (scan < end && is_default_separator(*scan))
            scan++;
        if (sep_arr != nullptr && scan > sep)
            set_element(nf, sep, scan - sep, sep_arr);
    }

    char *field = scan;
    mbstate_t mbs{};
    while (scan < end && nf < up_to
           && research(rp, scan, 0, static_cast<size_t>(end - scan), flags) >= 0) {
        flags |= MATCH_NOT_BOL;
        const int s = rp->sub_regs.start[0];
        const int e = rp->sub_regs.end[0];
        if (e == s) {
            // An empty match separates nothing.
            incr_scan(&scan, static_cast<size_t>(end - scan), &mbs);
            if (scan >= end) {
                set(++nf, field, end - field, n);
                scan = field = end;
                break;
            }
            continue;
        }
        set(++nf, field, scan + s - field, n);
        if (sep_arr != nullptr)
            set_element(nf, scan + s, e - s, sep_arr);
        scan += e;
        field = scan;
        if (scan == end)
            set(++nf, field, 0, n);
    }
    // The unfinished field runs from its start, also when empty matches
    // moved the scan beyond it.
    if (nf < up_to && field < end) {
        set(++nf, field, end - field, n);
        scan = end;
    }
    *buf = scan;
    return nf;
}

long fw_parse_field(long up_to, char **buf, int len, NODE *, Regexp *, FIELD_SETTER set,
                    NODE *n, NODE *, bool)
{
    long nf = first_count(up_to);
    if (len == 0)
        return nf;
    char *scan = *buf;
    char *const end = scan + len;
    mbstate_t mbs{};
    // The list is indexed by field number, so a resumed split takes the
    // right width.
    while (nf < up_to && field_widths[nf + 1] != -1) {
        const int width = field_widths[nf + 1];
        char *field = scan;
        if (multibyte()) {
            for (int i = 0; i < width && scan < end; i++)
                incr_scan(&scan, static_cast<size_t>(end - scan), &mbs);
            scan = std::min(scan, end);
        } else {
            scan += std::min(static_cast<long>(width), static_cast<long>(end - scan));
        }
        set(++nf, field, scan - field, n);
    }
    // Text beyond the last width belongs to no field.
    if (field_widths[nf + 1] == -1)
        scan = end;
    *buf = scan;
    return nf;
}

long fpat_parse_field(long up_to, char **buf, int len, NODE *, Regexp *rp, FIELD_SETTER set,
                      NODE *n, NODE *sep_arr, bool in_middle)
{
    long nf = first_count(up_to);
    fpat_field_due_at_end = false;
    if (len == 0)
        return nf;
    if (rp == nullptr)
        rp = FPAT_regexp;
    char *scan = *buf;
    char *const end = scan + len;
    int flags = MATCH_NEED_START | (in_middle ? MATCH_NOT_BOL : 0);
    bool nonempty_before = in_middle ? rp->fpat_nonempty != 0 : false;
    bool sep_due = true;
    bool end_searched = false;
    mbstate_t mbs{};

    for (;;) {
        char *sep_start = scan;
        const int found = research(rp, scan, 0, static_cast<size_t>(end - scan), flags);
        flags |= MATCH_NOT_BOL;
        if (found < 0 || nf >= up_to) {
            // A match at the very end, beyond the limit, is one more empty
            // field: with no text left, a later call could not find it.
            fpat_field_due_at_end = found >= 0 && scan == end;
            break;
        }
        const int s = rp->sub_regs.start[0];
        const int e = rp->sub_regs.end[0];
        if (e > s) {
            if (sep_due && sep_arr != nullptr)
                set_element(nf, sep_start, s, sep_arr);
            set(++nf, scan + s, e - s, n);
            scan += e;
            if (scan >= end)
                break;
            sep_due = true;
            nonempty_before = true;
        } else if (nonempty_before) {
            // The empty match right after a field ends that field only.
            nonempty_before = false;
            char *at = scan;
            incr_scan(&scan, static_cast<size_t>(end - scan), &mbs);
            if (sep_arr != nullptr) {
                set_element(nf, at, scan - at, sep_arr);
                sep_due = false;
            }
        } else {
            if (sep_due && sep_arr != nullptr)
                set_element(nf, sep_start, s, sep_arr);
            set(++nf, scan + s, 0, n);
            if (!end_searched && sep_arr != nullptr) {
                char *at = scan;
                char *next = scan;
                incr_scan(&next, static_cast<size_t>(end - scan), &mbs);
                set_element(nf, at, next - at, sep_arr);
                sep_due = false;
            }
            if (s > 0)
                scan += s;
            else if (scan < end)
                incr_scan(&scan, static_cast<size_t>(end - scan), &mbs);
            else
                scan++;         // past the end: the end has been searched
            nonempty_before = false;
        }
        if (scan < end)
            continue;
        // At the end search once more, so that an empty match there gives a
        // last empty field.
        if (end_searched)
            break;
        end_searched = true;
    }
    if (scan < end && sep_arr != nullptr)
        set_element(nf, scan, end - scan, sep_arr);
    rp->fpat_nonempty = nonempty_before ? 1 : 0;
    *buf = scan;
    return nf;
}

// ---------------------------------------------------------------------------
// The separator variables.

int current_field_sep()
{
    if (parse_field == fw_parse_field)
        return USING_FIELDWIDTHS;
    if (parse_field == fpat_parse_field)
        return USING_FPAT;
    return USING_FS;
}

void set_FS()
{
    reading_settings_epoch++;
    finish_current_split();

    NODE *fs = force_string(FS_node->var_value);
    NODE *rs = force_string(RS_node->var_value);
    bool changed = true;
    if (save_fs_value != nullptr && same_text(save_fs_value, fs) && save_rs_value != nullptr
        && same_text(save_rs_value, rs)) {
        if (FS_regexp != nullptr)
            FS_regexp = by_case(FS_re_yes_case, FS_re_no_case);
        if (current_field_sep() == USING_FS)
            return;
        changed = false;        // back from FIELDWIDTHS or FPAT: nothing to compile
    }

    FsChoice choice = choose_fs_splitter(fs);
    if (choice.pattern.len > 0)
        choice.splitter = re_parse_field;
    if (changed) {
        // Compiled before anything changes: a text that does not compile
        // (a fatal error, which the debugger survives) leaves the old
        // splitter, its patterns and the remembered texts as they were.
        Regexp *yes_case = nullptr;
        Regexp *no_case = nullptr;
        if (choice.pattern.len > 0)
            compile_pair(choice.pattern.text, choice.pattern.len, &yes_case, &no_case);
        else if (choice.splitter == re_parse_field)
            compile_pair(fs->stptr, fs->stlen, &yes_case, &no_case);
        free_pair(&FS_re_yes_case, &FS_re_no_case, &FS_regexp);
        FS_re_yes_case = yes_case;
        FS_re_no_case = no_case;
        keep_value(&save_fs_value, fs);
        keep_value(&save_rs_value, rs);
        resave_fs = true;
    }

    parse_field = choice.splitter;
    default_FS = choice.default_fs;
    FS_regexp = nullptr;
    if (parse_field == re_parse_field) {
        // A one-byte FS is taken literally, whatever IGNORECASE says.
        FS_regexp = fs->stlen == 1 ? FS_re_yes_case : by_case(FS_re_yes_case, FS_re_no_case);
    }

    update_PROCINFO_str("FS", "FS");
}

void set_FIELDWIDTHS()
{
    reading_settings_epoch++;
    static bool linted = false;
    if (do_lint() && !linted) {
        linted = true;
        lintfunc(_("`FIELDWIDTHS' is a vorn extension"));
    }
    if (do_traditional())
        return;

    finish_current_split();
    parse_field = fw_parse_field;

    NODE *value = force_string(FIELDWIDTHS_node->var_value);
    const std::string text(value->stptr, value->stlen);
    const char *bad = parse_widths(text.c_str(), text.c_str() + text.size());

    update_PROCINFO_str("FS", "FIELDWIDTHS");
    if (bad != nullptr)
        r_fatal(_("invalid FIELDWIDTHS value, near `%s'"), bad);
}

void set_FPAT()
{
    reading_settings_epoch++;
    static bool linted = false;
    if (do_lint() && !linted) {
        linted = true;
        lintfunc(_("`FPAT' is a vorn extension"));
    }
    if (do_traditional())
        return;

    finish_current_split();

    NODE *fpat = force_string(FPAT_node->var_value);
    if (save_fpat_value != nullptr && same_text(save_fpat_value, fpat)) {
        FPAT_regexp = by_case(FPAT_re_yes_case, FPAT_re_no_case);
        if (current_field_sep() == USING_FPAT)
            return;
    } else {
        // Compiled before anything changes: a text that does not compile
        // (a fatal error, which the debugger survives) leaves the old
        // splitter, its patterns and the remembered text as they were.
        Regexp *yes_case = nullptr;
        Regexp *no_case = nullptr;
        compile_pair(fpat->stptr, fpat->stlen, &yes_case, &no_case);
        free_pair(&FPAT_re_yes_case, &FPAT_re_no_case, &FPAT_regexp);
        FPAT_re_yes_case = yes_case;
        FPAT_re_no_case = no_case;
        FPAT_regexp = by_case(FPAT_re_yes_case, FPAT_re_no_case);
        keep_value(&save_fpat_value, fpat);
    }

    parse_field = fpat_parse_field;
    update_PROCINFO_str("FS", "FPAT");
}

void update_PROCINFO_str(const char *name, const char *str)
{
    if (PROCINFO_node == nullptr)
        return;
    NODE *sub = make_string(name, strlen(name));
    NODE **slot = assoc_lookup(PROCINFO_node, sub);
    unref(*slot);
    *slot = make_string(str, strlen(str));
    unref(sub);
}

void update_PROCINFO_num(const char *name, AWKNUM val)
{
    if (PROCINFO_node == nullptr)
        return;
    NODE *sub = make_string(name, strlen(name));
    NODE **slot = assoc_lookup(PROCINFO_node, sub);
    unref(*slot);
    *slot = make_number(val);
    unref(sub);
}
