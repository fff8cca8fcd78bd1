// builtin_sub: match, sub, gsub and gensub, the built-ins that need match
// positions and sub-expression registers from a regular expression.
//
// Positions handed to the program count characters in a multibyte locale and
// bytes otherwise; the registers of a search are byte offsets.
#include "awk.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// The bytes of the character at `text` (`left` bytes remain, at least one),
// read in the conversion state `*state`.  A sequence that is invalid or cut
// off, and a NUL, count as a character of one byte; the state starts over
// after an invalid one.
size_t char_bytes(const char *text, size_t left, mbstate_t *state)
{
    if (btowc_cache[static_cast<unsigned char>(*text)] != WEOF)
        return 1;
    size_t count = mbrlen(text, left, state);
    if (count == static_cast<size_t>(-1) || count == static_cast<size_t>(-2)) {
        *state = mbstate_t{};
        return 1;
    }
    return count == 0 ? 1 : count;
}

} // namespace

void index_multibyte_buffer(const char *src, char *dest, size_t len)
{
    mbstate_t state{};
    for (size_t i = 0; i < len;) {
        const size_t count = char_bytes(src + i, len - i, &state);
        for (size_t k = 0; k < count; k++)
            dest[i + k] = static_cast<char>(k + 1);
        i += count;
    }
}

namespace {

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};

// The bytes of the character at `text`: one in a single-byte locale.
size_t next_char_bytes(const char *text, size_t left)
{
    if (vorn_mb_cur_max == 1)
        return 1;
    mbstate_t state{};
    return char_bytes(text, left, &state);
}

// Byte offsets into a text of `len` bytes, up to `limit`, as character
// positions.  Each byte that is no valid character counts as one character,
// so that every offset a search reports has a position.
class CharPositions {
public:
    CharPositions(const char *text, size_t len, size_t limit)
    {
        // Where every byte up to the limit is a character, offsets are
        // positions already.
        if (vorn_mb_cur_max == 1 || (utf8_locale && is_ascii(text, limit)))
            return;
        positions_.resize(limit + 1);
        mbstate_t state{};
        size_t chars = 0;
        size_t i = 0;
        while (i < limit) {
            const size_t count = char_bytes(text + i, len - i, &state);
            for (size_t k = 0; k < count && i + k <= limit; k++)
                positions_[i + k] = chars;
            chars++;
            i += count;
        }
        if (i == limit)
            positions_[limit] = chars;
    }

    // The number of characters before byte offset `offset` (at most the
    // limit).
    size_t at(size_t offset) const { return positions_.empty() ? offset : positions_[offset]; }

private:
    std::vector<size_t> positions_;
};

// Stores `value` (a new cell, adopted) as element `subs` of `arr`; the
// subscript cell stays the caller's.
void store_element(NODE *arr, NODE *subs, NODE *value)
{
    NODE **lhs = assoc_lookup(arr, subs);
    unref(*lhs);
    *lhs = value;
    if (arr->array_func->op_store != nullptr)
        (void) arr->array_func->op_store(arr, subs);
}

// The decimal digits of k at the end of `buf` (room for 20); returns the
// first.
char *decimal_digits(uint64_t k, char *end)
{
    char *p = end;
    do {
        *--p = static_cast<char>('0' + k % 10);
        k /= 10;
    } while (k != 0);
    return p;
}

// arr[k SUBSEP name] = value: the subscript is built on the stack when it
// fits, and becomes the element's key.
void store_group_detail(NODE *arr, uint64_t k, const char *name, size_t namelen, AWKNUM value)
{
    char digits[20];
    const char *first = decimal_digits(k, digits + sizeof digits);
    const auto ndigits = static_cast<size_t>(digits + sizeof digits - first);
    const size_t len = ndigits + SUBSEPlen + namelen;
    char local[64];
    char *buf = len + 2 <= sizeof local ? local : static_cast<char *>(emalloc(len + 2, "do_match", "buf"));
    memcpy(buf, first, ndigits);
    memcpy(buf + ndigits, SUBSEP, SUBSEPlen);
    memcpy(buf + ndigits + SUBSEPlen, name, namelen);
    NODE *subs = buf == local ? make_string(buf, len) : make_str_node(buf, len, ALREADY_MALLOCED);
    store_element(arr, subs, make_number(value));
    unref(subs);
}

// Every group that took part in the last match of `rp` over `text`, with
// its start and length, into `arr`.
void store_groups(NODE *arr, const Regexp *rp, const char *text, const CharPositions &where)
{
    const match_registers &regs = rp->sub_regs;
    for (uint64_t k = 0; k <= rp->pat.re_nsub && k < regs.num_regs; k++) {
        int32_t start = regs.start[k];
        int32_t end = regs.end[k];
        if (start == -1)
            continue;
        auto b = static_cast<size_t>(start);
        auto e = static_cast<size_t>(end);
        NODE *group = make_string(text + b, e - b);
        group->flags |= MAYBE_NUM;
        NODE *subs = make_number(static_cast<AWKNUM>(k));
        store_element(arr, subs, group);
        unref(subs);
        store_group_detail(arr, k, "start", 5, static_cast<AWKNUM>(where.at(b) + 1));
        store_group_detail(arr, k, "length", 6, static_cast<AWKNUM>(where.at(e) - where.at(b)));
    }
}

void set_number_var(NODE *var, AWKNUM value)
{
    unref(var->var_value);
    var->var_value = make_number(value);
}

// ---------------------------------------------------------------------------
// Substitution.

// The new text of a substitution: a heap buffer grown by doubling, which
// the result cell adopts.
class TextBuffer {
public:
    explicit TextBuffer(size_t initial)
        : size_(initial + 2),
          buf_(static_cast<char *>(emalloc(size_, "do_sub", "buf")))
    {
    }

    void append(const char *text, size_t len)
    {
        if (len == 0)
            return;
        if (len_ + len + 2 > size_) {
            size_t want = size_;
            while (len_ + len + 2 > want)
                want *= 2;
            buf_.reset(static_cast<char *>(erealloc(buf_.release(), want, "sub_common", "buf")));
            size_ = want;
        }
        memcpy(buf_.get() + len_, text, len);
        len_ += len;
    }

    // The text as a new string cell; the buffer is handed over.
    NODE *release()
    {
        char *fitted = static_cast<char *>(erealloc(buf_.release(), len_ + 2, "do_sub", "buf"));
        return make_str_node(fitted, len_, ALREADY_MALLOCED);
    }

private:
    size_t size_;
    size_t len_ = 0;
    std::unique_ptr<char, FreeDeleter> buf_;
};

// The replacement text, read once into pieces: literal bytes, or the text
// of a register (0 is the whole match).
class Replacement {
public:
    Replacement(const NODE *repl, bool gensub)
    {
        const char *text = repl->stptr;
        const size_t len = repl->stlen;
        // '&' and backslash count only where they start a character.
        std::unique_ptr<char, FreeDeleter> mb_indices;
        if (vorn_mb_cur_max > 1 && len > 0) {
            mb_indices.reset(static_cast<char *>(emalloc(len, "do_sub", "mb_indices")));
            index_multibyte_buffer(text, mb_indices.get(), len);
        }
        for (size_t i = 0; i < len; i++) {
            const char c = text[i];
            if (mb_indices != nullptr && mb_indices.get()[i] != 1)
                literal(c);
            else if (c == '&')
                group(0);
            else if (c != '\\')
                literal(c);
            else if (gensub)
                i += gensub_escape(text + i, len - i);
            else if (do_posix())
                i += posix_escape(text + i, len - i);
            else
                i += default_escape(text + i, len - i);
        }
    }

    // Whether it takes in a group other than the whole match.
    bool uses_groups() const
    {
        return std::any_of(pieces_.begin(), pieces_.end(), [](const Piece &p) { return p.group > 0; });
    }

    // Appends the replacement of the match that `regs` hold over `text`.
    void expand(TextBuffer &out, const char *text, const match_registers &regs) const
    {
        for (const Piece &p : pieces_) {
            if (p.group < 0) {
                out.append(literals_.data() + p.offset, p.length);
                continue;
            }
            const auto n = static_cast<uint32_t>(p.group);
            if (n >= regs.num_regs || regs.start[n] == -1)
                continue;
            out.append(text + regs.start[n], static_cast<size_t>(regs.end[n] - regs.start[n]));
        }
    }

private:
    struct Piece {
        int group;               // register number, or -1 for literal bytes
        size_t offset;           // literal bytes in literals_
        size_t length;
    };

    void literal(char c)
    {
        if (pieces_.empty() || pieces_.back().group >= 0)
            pieces_.push_back(Piece{ -1, literals_.size(), 0 });
        literals_ += c;
        pieces_.back().length++;
    }

    void group(int n) { pieces_.push_back(Piece{ n, 0, 0 }); }

    // Each returns the bytes it consumed after the backslash at s[0].

    // Every backslash takes the next character: a digit names a register,
    // anything else stands for itself.  A backslash that ends the text has
    // nothing to take and stays itself.
    size_t gensub_escape(const char *s, size_t left)
    {
        if (left < 2) {
            literal('\\');
            return 0;
        }
        if (s[1] >= '0' && s[1] <= '9')
            group(s[1] - '0');
        else
            literal(s[1]);
        return 1;
    }

    // \& is an ampersand and \\ a backslash; any other backslash is kept.
    size_t posix_escape(const char *s, size_t left)
    {
        if (left >= 2 && (s[1] == '&' || s[1] == '\\')) {
            literal(s[1]);
            return 1;
        }
        literal('\\');
        return 0;
    }

    // Longest sequence first: \\\& is a backslash and an ampersand, \\& a
    // backslash and the match, \& an ampersand; any other backslash is kept.
    size_t default_escape(const char *s, size_t left)
    {
        if (left >= 4 && s[1] == '\\' && s[2] == '\\' && s[3] == '&') {
            literal('\\');
            literal('&');
            return 3;
        }
        if (left >= 3 && s[1] == '\\' && s[2] == '&') {
            literal('\\');
            group(0);
            return 2;
        }
        if (left >= 2 && s[1] == '&') {
            literal('&');
            return 1;
        }
        literal('\\');
        return 0;
    }

    std::vector<Piece> pieces_;
    std::string literals_;
};

// Which matches gensub's how argument asks for: 0 for every match, else
// the number of the one match to replace.
int64_t gensub_choice(NODE *how)
{
    if ((how->flags & (STRING | STRCUR)) != 0) {
        if (how->stlen > 0 && (how->stptr[0] == 'g' || how->stptr[0] == 'G'))
            return 0;
        force_number(how);
        if ((how->flags & NUMCUR) == 0)
            return 1;        // no number at all: the first match, quietly
    } else {
        force_number(how);
    }
    const AWKNUM d = how->numval;
    constexpr AWKNUM two63 = 9223372036854775808.0;
    if (d != d || d >= two63)
        return INT64_MAX;
    if (d < 1) {
        if (d == 0)
            warning(_("gensub: third argument of 0 treated as 1"));
        return 1;
    }
    return static_cast<int64_t>(double_to_int(d));
}

// The outcome of substituting in one text.
struct Substitution {
    long matches = 0;            // matches found (and counted)
    long replaced = 0;           // replacements made
    NODE *text = nullptr;        // the new text when a match was found
};

// Replaces the `choice`-th match of `rp` in `target` (every match when
// `choice` is 0); the matches before the chosen one are copied unchanged.
Substitution substitute(Regexp *rp, NODE *target, const Replacement &repl, int64_t choice)
{
    Substitution result;
    char *const text = target->stptr;
    const size_t textlen = target->stlen;
    const match_registers &regs = rp->sub_regs;
    // The groups are worked out only for a replacement that takes them in.
    const int flags = MATCH_NEED_START | (repl.uses_groups() ? 0 : MATCH_NO_GROUPS);

    int found = research(rp, text, 0, textlen, flags);
    if (found < 0 || static_cast<size_t>(found) > textlen)
        return result;

    TextBuffer out(textlen);
    size_t current = 0;
    bool last_nonempty = false;  // the last replaced match was not empty
    for (;;) {
        result.matches++;
        const auto mstart = static_cast<size_t>(regs.start[0]);
        const auto mend = static_cast<size_t>(regs.end[0]);
        const bool empty = mstart == mend;
        out.append(text + current, mstart - current);

        if (choice == 0 || result.matches == choice) {
            // An empty match right after a replaced non-empty one is the
            // same place: not replaced again and not counted.
            if (empty && last_nonempty && mstart == current) {
                last_nonempty = false;
                result.matches--;
            } else {
                repl.expand(out, text, regs);
                result.replaced++;
                last_nonempty = !empty;
            }
        } else {
            out.append(text + mstart, mend - mstart);
        }

        if (empty && mend < textlen) {
            // Step over one character so that the next search moves on.
            const size_t step = next_char_bytes(text + mend, textlen - mend);
            out.append(text + mend, step);
            current = mend + step;
        } else {
            current = mend;
        }

        if (choice != 0 && result.matches >= choice)
            break;
        if (current >= textlen && empty && mend == textlen)
            break;
        // The whole text is passed with the position as the start offset,
        // so that '^' cannot match there.
        found = research(rp, text, static_cast<int>(current), textlen - current, flags);
        if (found < 0)
            break;
    }
    out.append(text + current, textlen - current);
    result.text = out.release();
    return result;
}

} // namespace

NODE *do_match(int nargs)
{
    NODE *dest = nullptr;
    if (nargs == 3) {
        dest = POP_PARAM();
        if (dest->type != Node_var_array)
            r_fatal(_("match: third argument is not an array"));
        assoc_clear(dest);
    }
    Regexp *rp = re_update(POP());
    NODE *s = force_string(POP_SCALAR());

    AWKNUM rstart = 0;
    AWKNUM rlength = -1;
    // Without an array only the whole match is wanted.
    const int found = research(rp, s->stptr, 0, s->stlen, MATCH_NEED_START | (dest == nullptr ? MATCH_NO_GROUPS : 0));
    if (found >= 0) {
        const auto b = static_cast<size_t>(rp->sub_regs.start[0]);
        const auto e = static_cast<size_t>(rp->sub_regs.end[0]);
        // Every group lies inside the whole match.
        const CharPositions where(s->stptr, s->stlen, e);
        rstart = static_cast<AWKNUM>(where.at(b) + 1);
        rlength = static_cast<AWKNUM>(where.at(e) - where.at(b));
        if (dest != nullptr)
            store_groups(dest, rp, s->stptr, where);
    }
    DEREF(s);

    set_number_var(RSTART_node, rstart);
    set_number_var(RLENGTH_node, rlength);
    return make_number(rstart);
}

// The flags, not the count, tell the stack layout.
NODE *do_sub(int, unsigned int flags)
{
    const bool gensub = (flags & GENSUB) != 0;
    int64_t choice = 1;
    NODE *target;
    NODE **lhs = nullptr;
    Regexp *rp;

    if (gensub) {
        rp = re_update(stack_ptr[-3]);
        target = force_string(POP_SCALAR());
        NODE *how = POP_SCALAR();
        choice = gensub_choice(how);
        DEREF(how);
    } else {
        rp = re_update(stack_ptr[-2]);
        if ((flags & GSUB) != 0)
            choice = 0;
        if ((flags & LITERAL) != 0) {
            target = force_string(POP_SCALAR());
        } else {
            lhs = POP_ADDRESS();
            target = force_string(*lhs);    // the slot keeps its reference
        }
    }
    NODE *repl_value = force_string(POP_SCALAR());
    (void) POP();            // the regexp node, which the stack does not own

    Substitution done;
    {
        const Replacement repl(repl_value, gensub);
        done = substitute(rp, target, repl, choice);
    }

    if (gensub) {
        DEREF(repl_value);
        if (done.text == nullptr)
            return target;
        DEREF(target);
        return done.text;
    }

    if (lhs == nullptr) {
        DEREF(target);
        unref(done.text);
    } else if (done.replaced > 0) {
        unref(*lhs);
        *lhs = done.text;
    } else {
        unref(done.text);
    }
    DEREF(repl_value);
    return make_number(static_cast<AWKNUM>(done.replaced));
}
