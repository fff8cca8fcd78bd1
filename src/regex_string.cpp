// regex_string.cpp: the backtracking matcher's input string.
//
// The matcher never reads the caller's bytes directly: it reads a window that
// starts at the current candidate match start, with byte translation and case
// folding applied, wide characters decoded (one entry per working byte) in
// multibyte locales, and a map back to raw positions once upper-casing has
// changed the byte length of some character.  The window is built lazily, as
// far as the search reads, and a forward move keeps what was built.  The
// compiler uses the same record once over the whole pattern text.
#include "regex_internal.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <cwctype>

namespace {

// Translated bytes are decoded from a scratch copy; it holds more than the
// longest character of any locale.
constexpr int32_t SCRATCH_BYTES = 64;

// The UTF-8 back-scan in re_string_reconstruct translates at most this many.
constexpr int32_t UTF8_SCAN_BYTES = 6;

constexpr size_t MB_INCOMPLETE = static_cast<size_t>(-2);
constexpr size_t MB_INVALID = static_cast<size_t>(-1);

bool is_complete(size_t n) { return n != 0 && n < MB_INCOMPLETE; }

void re_string_construct_common(const char *text, int32_t len, re_string *str,
                                const unsigned char *translate, bool icase, const re_automaton *dfa)
{
    str->raw = reinterpret_cast<const unsigned char *>(text);
    str->len = str->raw_len = str->stop = str->raw_stop = len;
    str->translate = translate;
    str->icase = icase;
    str->buf_owned = translate != nullptr || icase;
    str->max_char_bytes = dfa->max_char_bytes;
    str->utf8_locale = dfa->utf8_locale;
    str->ascii_remapped = dfa->ascii_remapped;
}

// The raw byte at window-relative raw position r, translated when the window
// translates.
unsigned char translated_raw(const re_string *str, int32_t r)
{
    unsigned char ch = str->raw[str->raw_start + r];
    return str->translate ? str->translate[ch] : ch;
}

// Copies up to n raw bytes from window-relative raw position r through the
// translation table into scratch; returns how many.
int32_t translate_into(const re_string *str, int32_t r, int32_t n, unsigned char *scratch)
{
    n = MIN(n, MIN(str->max_char_bytes, SCRATCH_BYTES));
    for (int32_t i = 0; i < n; i++)
        scratch[i] = translated_raw(str, r + i);
    return n;
}

void mark_character(re_string *str, int32_t p, wint_t wc, int32_t length)
{
    str->wide[p] = wc;
    for (int32_t i = 1; i < length; i++)
        str->wide[p + i] = WEOF;
}

// A character that could not be decoded is one byte whose wide value is the
// byte itself.  Only an incomplete character at the very end of a window that
// does not yet cover the text is left for a later extension.
bool read_as_single_byte(const re_string *str, size_t n)
{
    return n == 0 || n == MB_INVALID || (n == MB_INCOMPLETE && str->buf_len >= str->len);
}

unsigned context_of_wide(const re_string *str, wint_t wc)
{
    if (str->word_table_ready && (iswalnum(wc) || wc == L'_'))
        return CTX_WORD;
    return wc == L'\n' && str->newline_anchor ? CTX_NEWLINE : 0;
}

unsigned context_of_byte(const re_string *str, unsigned char c)
{
    if (bitset_contain(*str->word_char, c))
        return CTX_WORD;
    return c == '\n' && str->newline_anchor ? CTX_NEWLINE : 0;
}

// Upper-cases from working position p (raw position r) on, keeping the map
// from working to raw positions, which a character whose upper case has a
// different byte length makes necessary.
reg_errcode_t build_upper_with_offsets(re_string *str, int32_t p, int32_t r)
{
    unsigned char scratch[SCRATCH_BYTES];
    int32_t end = MIN(str->len, str->buf_len);
    while (p < end) {
        int32_t remain = end - p;
        // A lengthened character makes the working length outrun the raw
        // text: never decode beyond the raw bytes that are left.
        remain = MIN(remain, str->raw_len - str->raw_start - r);
        mbstate_t saved = str->state;
        const unsigned char *src = str->raw + str->raw_start + r;
        if (str->translate) {
            remain = translate_into(str, r, remain, scratch);
            src = scratch;
        }
        wchar_t wc;
        size_t m = mbrtowc(&wc, reinterpret_cast<const char *>(src), remain, &str->state);
        if (is_complete(m)) {
            wint_t out = wc;
            bool copied = false;
            if (iswlower(wc)) {
                char upper[MB_LEN_MAX];
                mbstate_t enc = saved;
                wint_t wcu = towupper(wc);
                size_t u = wcrtomb(upper, static_cast<wchar_t>(wcu), &enc);
                if (u == m) {
                    std::memcpy(str->buf + p, upper, m);
                    out = wcu;
                    copied = true;
                } else if (u != MB_INVALID) {
                    int32_t ulen = static_cast<int32_t>(u);
                    int32_t mlen = static_cast<int32_t>(m);
                    if (p + ulen > str->buf_len) {
                        str->state = saved;
                        break;
                    }
                    if (!str->offsets) {
                        str->offsets = static_cast<int32_t *>(std::malloc(sizeof(int32_t) * str->buf_len));
                        if (!str->offsets)
                            return REG_ESPACE;
                    }
                    if (!str->offsets_needed) {
                        for (int32_t i = 0; i < p; i++)
                            str->offsets[i] = i;
                        str->offsets_needed = 1;
                    }
                    std::memcpy(str->buf + p, upper, ulen);
                    str->wide[p] = wcu;
                    str->offsets[p] = r;
                    for (int32_t i = 1; i < ulen; i++) {
                        str->offsets[p + i] = r + MIN(i, mlen - 1);
                        str->wide[p + i] = WEOF;
                    }
                    str->len += ulen - mlen;
                    if (str->raw_stop > str->raw_start + r)
                        str->stop += ulen - mlen;
                    end = MIN(str->len, str->buf_len);
                    p += ulen;
                    r += mlen;
                    continue;
                }
            }
            int32_t mlen = static_cast<int32_t>(m);
            if (!copied)
                std::memcpy(str->buf + p, src, mlen);
            if (str->offsets_needed)
                for (int32_t i = 0; i < mlen; i++)
                    str->offsets[p + i] = r + i;
            r += mlen;
            mark_character(str, p, out, mlen);
            p += mlen;
        } else if (read_as_single_byte(str, m)) {
            unsigned char ch = translated_raw(str, r);
            str->buf[p] = ch;
            str->wide[p] = ch;
            if (str->offsets_needed)
                str->offsets[p] = r;
            r++;
            p++;
            // The byte stands alone: decoding goes on from the state before
            // it, also after an incomplete character at the end of the text.
            if (m != 0)
                str->state = saved;
        } else {
            str->state = saved;
            break;
        }
    }
    str->valid_len = p;
    str->valid_raw_len = r;
    return REG_OKAY;
}

// Decodes forward from the end of the built raw part until reaching or
// passing new_raw_idx; the last character decoded goes to *last_wc (WEOF when
// none).  Returns the raw index reached.
int32_t re_string_skip_chars(re_string *str, int32_t new_raw_idx, wint_t *last_wc)
{
    wint_t wc = WEOF;
    int32_t raw_idx = str->raw_start + str->valid_raw_len;
    while (raw_idx < new_raw_idx) {
        mbstate_t saved = str->state;
        wchar_t decoded;
        size_t n = mbrtowc(&decoded, reinterpret_cast<const char *>(str->raw + raw_idx),
                           str->raw_len - raw_idx, &str->state);
        if (!is_complete(n)) {
            str->state = saved;
            wc = raw_idx < str->raw_len ? str->raw[raw_idx] : 0;
            n = 1;
        } else {
            wc = decoded;
        }
        raw_idx += static_cast<int32_t>(n);
    }
    *last_wc = wc;
    return raw_idx;
}

// The window keeps its part from working position mid on: with the offsets
// map, either the map stays (no length change before the new start) or it is
// given up and the window restarts at the character that covers the start.
void keep_tail_with_offsets(re_string *str, int32_t idx, int32_t offset, int eflags)
{
    // The first position whose raw offset is not below offset.
    int32_t mid = 0;
    int32_t high = str->valid_len;
    while (mid < high) {
        int32_t m = mid + (high - mid) / 2;
        if (str->offsets[m] < offset)
            mid = m + 1;
        else
            high = m;
    }
    str->tip_context = re_string_context_at(str, mid - 1, eflags);
    if (offset < str->valid_len && mid == offset && str->offsets[mid] == offset) {
        int32_t keep = str->valid_len - offset;
        std::memmove(str->wide, str->wide + offset, sizeof(wint_t) * keep);
        std::memmove(str->buf, str->buf + offset, keep);
        str->valid_len -= offset;
        str->valid_raw_len -= offset;
        for (int32_t i = 0; i < str->valid_len; i++)
            str->offsets[i] = str->offsets[i + offset] - offset;
        return;
    }
    str->len = str->raw_len - idx + offset;
    str->stop = str->raw_stop - idx + offset;
    str->offsets_needed = 0;
    while (mid > 0 && str->offsets[mid - 1] == offset)
        mid--;
    while (mid < str->valid_len && str->wide[mid] == WEOF)
        mid++;
    if (mid == str->valid_len) {
        str->valid_len = 0;
    } else {
        str->valid_len = str->offsets[mid] - offset;
        for (int32_t i = 0; i < str->valid_len; i++)
            str->wide[i] = WEOF;
        std::memset(str->buf, 255, str->valid_len);
    }
    str->valid_raw_len = str->valid_len;
}

// In UTF-8, the character that covers raw index idx starts at most
// max_char_bytes before it: find it by its lead byte.  Returns true and sets
// *wc and the window's valid_len (the bytes of it at and after idx) when found.
bool find_utf8_char_before(re_string *str, int32_t idx, wint_t *wc)
{
    const unsigned char *text = str->raw;
    int32_t lowest = MAX(0, idx - str->max_char_bytes);
    for (int32_t p = idx - 1; p >= lowest; p--) {
        if ((text[p] & 0xc0) == 0x80)
            continue;
        mbstate_t fresh{};
        int32_t avail = str->raw_len - p;
        const unsigned char *src = text + p;
        unsigned char scratch[UTF8_SCAN_BYTES];
        if (str->translate) {
            avail = MIN(avail, UTF8_SCAN_BYTES);
            for (int32_t i = 0; i < avail; i++)
                scratch[i] = str->translate[text[p + i]];
            src = scratch;
        }
        wchar_t decoded;
        size_t n = mbrtowc(&decoded, reinterpret_cast<const char *>(src), avail, &fresh);
        if (n < MB_INCOMPLETE && static_cast<size_t>(idx - p) <= n) {
            std::memset(&str->state, 0, sizeof str->state);
            str->valid_len = static_cast<int32_t>(n) - (idx - p);
            *wc = decoded;
            return true;
        }
        return false;
    }
    return false;
}

// Nothing of the window can be kept: start it afresh at raw index idx and
// work out the context before it.
void restart_window(re_string *str, int32_t idx, int32_t offset, int eflags)
{
    int32_t old_valid_len = str->valid_len;
    if (str->offsets_needed) {
        str->len = str->raw_len - idx + offset;
        str->stop = str->raw_stop - idx + offset;
        str->offsets_needed = 0;
    }
    str->valid_len = 0;
    if (str->max_char_bytes == 1) {
        unsigned char c = str->raw[idx - 1];
        if (str->translate)
            c = str->translate[c];
        str->tip_context = context_of_byte(str, c);
        str->valid_raw_len = 0;
        return;
    }
    wint_t wc = WEOF;
    bool found = str->utf8_locale && find_utf8_char_before(str, idx, &wc);
    if (!found && str->utf8_locale && idx > 0) {
        // No character of the last bytes covers the byte before idx: in
        // UTF-8 a byte that begins no sequence is always where a decoding
        // from the start of the text stands, so that byte is one that is
        // no character, read as itself, and idx begins a character.  No
        // need to decode the text from its start.
        std::memset(&str->state, 0, sizeof str->state);
        wc = str->raw[idx - 1];
        found = true;
    }
    if (!found)
        str->valid_len = re_string_skip_chars(str, idx, &wc) - idx;
    if (wc == WEOF)
        str->tip_context = re_string_context_at(str, old_valid_len - 1, eflags);
    else
        str->tip_context = context_of_wide(str, wc);
    // The tail of a character that began before idx: no match may start or
    // read a character there.
    for (int32_t i = 0; i < str->valid_len; i++)
        str->wide[i] = WEOF;
    if (str->buf_owned)
        std::memset(str->buf, 255, str->valid_len);
    str->valid_raw_len = str->valid_len;
}

} // namespace

// ---------------------------------------------------------------------------
// Construction and teardown.

reg_errcode_t re_string_construct(re_string *str, const char *text, int32_t len,
                                  const unsigned char *translate, bool icase, const re_automaton *dfa)
{
    *str = re_string{};
    re_string_construct_common(text, len, str, translate, icase, dfa);
    if (len > 0) {
        reg_errcode_t err = re_string_realloc_buffers(str, len + 1);
        if (err != REG_OKAY)
            return err;
    }
    if (!str->buf_owned)
        str->buf = const_cast<unsigned char *>(str->raw);

    if (icase && str->max_char_bytes > 1) {
        // The builder stops where an upper-cased character no longer fits;
        // grow and go on until the whole pattern is built.
        for (;;) {
            reg_errcode_t err = build_wcs_upper_buffer(str);
            if (err != REG_OKAY)
                return err;
            if (str->valid_raw_len >= len || str->buf_len > str->valid_len + str->max_char_bytes)
                break;
            err = re_string_realloc_buffers(str, str->buf_len * 2);
            if (err != REG_OKAY)
                return err;
        }
        return REG_OKAY;
    }
    if (icase)
        build_upper_buffer(str);
    else if (str->max_char_bytes > 1)
        build_wcs_buffer(str);
    else if (translate)
        re_string_translate_buffer(str);
    else
        str->valid_len = str->valid_raw_len = str->buf_len;
    return REG_OKAY;
}

reg_errcode_t re_string_allocate(re_string *str, const char *text, int32_t len, int32_t init_len,
                                 const unsigned char *translate, bool icase, const re_automaton *dfa)
{
    *str = re_string{};
    re_string_construct_common(text, len, str, translate, icase, dfa);
    int64_t wanted = MAX(init_len, str->max_char_bytes);
    int64_t buffer_len = int64_t(len) + 1 < wanted ? int64_t(len) + 1 : wanted;
    reg_errcode_t err = re_string_realloc_buffers(str, static_cast<int32_t>(buffer_len));
    if (err != REG_OKAY)
        return err;
    str->word_char = &dfa->word_bytes;
    str->word_table_ready = dfa->word_table_ready;
    if (!str->buf_owned)
        str->buf = const_cast<unsigned char *>(str->raw);
    bool nothing_to_build = !str->buf_owned && str->max_char_bytes == 1;
    str->valid_len = str->valid_raw_len = nothing_to_build ? len : 0;
    return REG_OKAY;
}

reg_errcode_t re_string_realloc_buffers(re_string *str, int32_t new_len)
{
    if (str->max_char_bytes > 1) {
        if (static_cast<uint64_t>(new_len) > SIZE_MAX / sizeof(wint_t))
            return REG_ESPACE;
        auto *wide = static_cast<wint_t *>(std::realloc(str->wide, sizeof(wint_t) * new_len));
        if (!wide)
            return REG_ESPACE;
        str->wide = wide;
        if (str->offsets) {
            auto *offsets = static_cast<int32_t *>(std::realloc(str->offsets, sizeof(int32_t) * new_len));
            if (!offsets)
                return REG_ESPACE;
            str->offsets = offsets;
        }
    }
    if (str->buf_owned) {
        auto *buf = static_cast<unsigned char *>(std::realloc(str->buf, new_len));
        if (!buf)
            return REG_ESPACE;
        str->buf = buf;
    }
    str->buf_len = new_len;
    return REG_OKAY;
}

void re_string_destruct(re_string *str)
{
    std::free(str->wide);
    std::free(str->offsets);
    if (str->buf_owned)
        std::free(str->buf);
    str->wide = nullptr;
    str->offsets = nullptr;
    str->buf = nullptr;
}

// ---------------------------------------------------------------------------
// Building: each extends the window from valid_len as far as the buffers and
// the text reach.

void build_wcs_buffer(re_string *str)
{
    unsigned char scratch[SCRATCH_BYTES];
    int32_t end = MIN(str->len, str->buf_len);
    int32_t p = str->valid_len;
    // ASCII bytes in the initial shift state are characters of their own,
    // taken without the conversion functions where the locale keeps them.
    const bool ascii_as_is = !str->translate && !str->ascii_remapped;
    const unsigned char *raw = str->raw + str->raw_start;
    while (p < end) {
        if (ascii_as_is && raw[p] < 0x80 && mbsinit(&str->state)) {
            do {
                str->wide[p] = raw[p];
                p++;
            } while (p < end && raw[p] < 0x80);
            continue;
        }
        int32_t remain = end - p;
        mbstate_t saved = str->state;
        const unsigned char *src = raw + p;
        if (str->translate) {
            remain = translate_into(str, p, remain, scratch);
            std::memcpy(str->buf + p, scratch, remain);
            src = scratch;
        }
        wchar_t wc;
        size_t n = mbrtowc(&wc, reinterpret_cast<const char *>(src), remain, &str->state);
        wint_t value = wc;
        if (read_as_single_byte(str, n)) {
            value = translated_raw(str, p);
            n = 1;
            str->state = saved;
        } else if (n == MB_INCOMPLETE) {
            str->state = saved;
            break;
        }
        mark_character(str, p, value, static_cast<int32_t>(n));
        p += static_cast<int32_t>(n);
    }
    str->valid_len = str->valid_raw_len = p;
}

reg_errcode_t build_wcs_upper_buffer(re_string *str)
{
    if (str->ascii_remapped || str->translate || str->offsets_needed)
        return build_upper_with_offsets(str, str->valid_len, str->valid_raw_len);

    // Fast path: ASCII bytes in the initial shift state are upper-cased
    // without the conversion functions.
    int32_t end = MIN(str->len, str->buf_len);
    int32_t p = str->valid_len;
    while (p < end) {
        const unsigned char *src = str->raw + str->raw_start + p;
        if (*src < 0x80 && mbsinit(&str->state)) {
            str->buf[p] = static_cast<unsigned char>(toupper(*src));
            str->wide[p] = str->buf[p];
            p++;
            continue;
        }
        mbstate_t saved = str->state;
        wchar_t wc;
        size_t m = mbrtowc(&wc, reinterpret_cast<const char *>(src), end - p, &str->state);
        if (is_complete(m)) {
            wint_t out = wc;
            if (iswlower(wc)) {
                char upper[MB_LEN_MAX];
                mbstate_t enc = saved;
                wint_t wcu = towupper(wc);
                size_t u = wcrtomb(upper, static_cast<wchar_t>(wcu), &enc);
                if (u != m) {
                    // The upper case has another length: from here on the
                    // window needs the map back to raw positions.
                    str->state = saved;
                    return build_upper_with_offsets(str, p, p);
                }
                std::memcpy(str->buf + p, upper, m);
                out = wcu;
            } else {
                std::memcpy(str->buf + p, src, m);
            }
            mark_character(str, p, out, static_cast<int32_t>(m));
            p += static_cast<int32_t>(m);
        } else if (read_as_single_byte(str, m)) {
            str->buf[p] = *src;
            str->wide[p] = *src;
            p++;
            if (m != 0)
                str->state = saved;
        } else {
            str->state = saved;
            break;
        }
    }
    str->valid_len = str->valid_raw_len = p;
    return REG_OKAY;
}

void build_upper_buffer(re_string *str)
{
    int32_t end = MIN(str->len, str->buf_len);
    for (int32_t p = str->valid_len; p < end; p++) {
        unsigned char ch = translated_raw(str, p);
        str->buf[p] = islower(ch) ? static_cast<unsigned char>(toupper(ch)) : ch;
    }
    str->valid_len = str->valid_raw_len = end;
}

void re_string_translate_buffer(re_string *str)
{
    int32_t end = MIN(str->len, str->buf_len);
    for (int32_t p = str->valid_len; p < end; p++)
        str->buf[p] = translated_raw(str, p);
    str->valid_len = str->valid_raw_len = end;
}

reg_errcode_t re_string_build_window(re_string *str)
{
    if (str->max_char_bytes > 1) {
        if (str->icase)
            return build_wcs_upper_buffer(str);
        build_wcs_buffer(str);
    } else if (str->buf_owned) {
        if (str->icase)
            build_upper_buffer(str);
        else
            re_string_translate_buffer(str);
    } else {
        str->valid_len = str->valid_raw_len = str->len;
    }
    return REG_OKAY;
}

// ---------------------------------------------------------------------------
// Moving the window.

reg_errcode_t re_string_reconstruct(re_string *str, int32_t idx, int eflags)
{
    int32_t offset = idx - str->raw_start;
    if (offset < 0) {
        // Moving back: start over from the beginning of the text.
        if (str->max_char_bytes > 1)
            std::memset(&str->state, 0, sizeof str->state);
        str->len = str->raw_len;
        str->stop = str->raw_stop;
        str->valid_len = str->raw_start = str->valid_raw_len = 0;
        str->offsets_needed = 0;
        str->tip_context = (eflags & REG_NOTBOL) ? CTX_BUF_START : CTX_NEWLINE | CTX_BUF_START;
        if (!str->buf_owned)
            str->buf = const_cast<unsigned char *>(str->raw);
        offset = idx;
    }

    if (offset != 0) {
        if (offset < str->valid_raw_len) {
            if (str->offsets_needed) {
                keep_tail_with_offsets(str, idx, offset, eflags);
            } else {
                str->tip_context = re_string_context_at(str, offset - 1, eflags);
                int32_t keep = str->valid_len - offset;
                if (str->max_char_bytes > 1)
                    std::memmove(str->wide, str->wide + offset, sizeof(wint_t) * keep);
                if (str->buf_owned)
                    std::memmove(str->buf, str->buf + offset, keep);
                str->valid_len -= offset;
                str->valid_raw_len -= offset;
            }
        } else {
            restart_window(str, idx, offset, eflags);
        }
        if (!str->buf_owned)
            str->buf += offset;
    }

    str->raw_start = idx;
    str->len -= offset;
    str->stop -= offset;
    reg_errcode_t err = re_string_build_window(str);
    str->cur_idx = 0;
    return err;
}

// ---------------------------------------------------------------------------
// Reading.

int32_t re_string_char_size_at(const re_string *s, int32_t i)
{
    if (s->max_char_bytes == 1)
        return 1;
    int32_t c = i + 1;
    while (c < s->valid_len && s->wide[c] == WEOF)
        c++;
    return c - i;
}

wint_t re_string_wchar_at(const re_string *s, int32_t i)
{
    return s->max_char_bytes == 1 ? s->buf[i] : s->wide[i];
}

unsigned char re_string_peek_byte_case(const re_string *s, int32_t i)
{
    int32_t pos = s->cur_idx + i;
    if (!s->buf_owned)
        return s->buf[pos];
    if (s->max_char_bytes > 1 && !re_string_is_single_byte_char(s, pos))
        return s->buf[pos];
    int32_t raw_pos = s->offsets_needed ? s->offsets[pos] : pos;
    unsigned char ch = s->raw[s->raw_start + raw_pos];
    if (s->offsets_needed && !isascii(ch))
        return s->buf[pos];
    return ch;
}

unsigned char re_string_fetch_byte_case(re_string *s)
{
    if (!s->buf_owned)
        return s->buf[s->cur_idx++];
    if (s->offsets_needed) {
        if (!re_string_first_byte(s, s->cur_idx))
            return s->buf[s->cur_idx++];
        unsigned char ch = s->raw[s->raw_start + s->offsets[s->cur_idx]];
        if (!isascii(ch))
            return s->buf[s->cur_idx++];
        s->cur_idx += re_string_char_size_at(s, s->cur_idx);
        return ch;
    }
    return s->raw[s->raw_start + s->cur_idx++];
}

unsigned re_string_context_at(const re_string *str, int32_t idx, int eflags)
{
    if (idx < 0)
        return str->tip_context;
    if (idx == str->len)
        return (eflags & REG_NOTEOL) ? CTX_BUF_END : CTX_NEWLINE | CTX_BUF_END;
    if (str->max_char_bytes > 1) {
        int32_t i = idx;
        while (str->wide[i] == WEOF) {
            if (--i < 0)
                return str->tip_context;
        }
        return context_of_wide(str, str->wide[i]);
    }
    return context_of_byte(str, str->buf[idx]);
}
