// Fuzz target: the two matchers against each other.
//
// Input: a length-prefixed pattern (at most 255 bytes), then the text to
// search.  The pattern is compiled in every syntax mode (default,
// traditional, POSIX, default with --re-interval, traditional with
// --re-interval), in the C and C.UTF-8 locales, with and without case
// folding, each time twice: once with a DFA and once without.  The DFA's
// yes-or-no answer (research without flags, which hands the search to the
// backtracking matcher itself where the DFA asks for help, as it does for
// back-references) must equal the backtracking matcher's.  The positions
// the backtracking matcher reports must lie within the text.
//
// The one place where the two are not meant to agree is an anchored
// pattern over a text holding a newline: the DFA takes a newline for a
// line end, and callers send such searches to the backtracking matcher
// (avoid_dfa).  Those texts are searched without the comparison.
#include "fuzz_support.h"

#include <vector>

namespace {

struct Mode {
    const char *name;
    int flags;
};

constexpr Mode modes[] = {
    { "default", 0 },
    { "traditional", DO_TRADITIONAL },
    { "posix", DO_POSIX | DO_TRADITIONAL },
    { "re-interval", DO_RE_INTERVAL },
    { "traditional re-interval", DO_TRADITIONAL | DO_RE_INTERVAL },
};

constexpr const char *locales[] = { "C", "C.UTF-8" };

// A compiled pattern that is freed when it goes out of scope; none when
// the pattern does not compile.
class Compiled {
public:
    Compiled(const std::string &pattern, bool ignorecase, bool dfa)
    {
        // make_regexp needs one writable byte after the text.
        std::vector<char> text(pattern.begin(), pattern.end());
        text.push_back('\0');
        try {
            rp_ = make_regexp(text.data(), pattern.size(), ignorecase, dfa, true);
        } catch (const FatalError &) {
            rp_ = nullptr;
        }
    }
    ~Compiled() { refree(rp_); }
    Compiled(const Compiled &) = delete;
    Compiled &operator=(const Compiled &) = delete;
    Regexp *get() const { return rp_; }

private:
    Regexp *rp_ = nullptr;
};

std::string describe(const Mode &mode, const char *locale, bool ignorecase,
                     const std::string &pattern, const std::string &text)
{
    return std::string("mode ") + mode.name + ", locale " + locale
           + (ignorecase ? ", IGNORECASE" : "") + "\npattern " + quoted(pattern) + "\ntext    "
           + quoted(text);
}

// research over a private copy of the text: the search may write the byte
// after it.
int search(Regexp *rp, const std::string &text, int flags)
{
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    return research(rp, buf.data(), 0, text.size(), flags);
}

void check_one(const Mode &mode, const char *locale, bool ignorecase, const std::string &pattern,
               const std::string &text)
{
    Compiled with_dfa(pattern, ignorecase, true);
    Compiled without_dfa(pattern, ignorecase, false);
    if ((with_dfa.get() == nullptr) != (without_dfa.get() == nullptr)) {
        // The DFA compiler rejects some patterns that the backtracking
        // compiler takes (a fatal error then): no search to compare.
        return;
    }
    if (with_dfa.get() == nullptr)
        return;
    Regexp *dfa = with_dfa.get();
    Regexp *bt = without_dfa.get();
    if (bt->dfa_enabled != 0)
        fuzz_fail("a pattern compiled without a DFA has one", describe(mode, locale, ignorecase, pattern, text));

    const bool dfa_skipped = dfa->anchor_seen != 0 && text.find('\n') != std::string::npos;
    const int quick = dfa_skipped ? 0 : search(dfa, text, 0);
    const int plain = search(bt, text, 0);
    const int positioned = search(bt, text, MATCH_NEED_START);
    if ((plain >= 0) != (positioned >= 0))
        fuzz_fail("the backtracking matcher answers differently when positions are wanted",
                  describe(mode, locale, ignorecase, pattern, text));
    if (!dfa_skipped && (quick >= 0) != (plain >= 0))
        fuzz_fail(quick >= 0 ? "the DFA matches where the backtracking matcher does not"
                             : "the backtracking matcher matches where the DFA does not",
                  describe(mode, locale, ignorecase, pattern, text));
    if (positioned >= 0) {
        const match_registers &regs = bt->sub_regs;
        const auto len = static_cast<int32_t>(text.size());
        if (regs.num_regs < 1 || regs.start[0] != positioned || regs.end[0] < regs.start[0]
            || regs.end[0] > len)
            fuzz_fail("the match lies outside the text", describe(mode, locale, ignorecase, pattern, text));
        for (uint32_t i = 1; i < regs.num_regs; i++) {
            if (regs.start[i] == -1 && regs.end[i] == -1)
                continue;
            if (regs.start[i] < 0 || regs.end[i] < regs.start[i] || regs.end[i] > len)
                fuzz_fail("a sub-match lies outside the text",
                          describe(mode, locale, ignorecase, pattern, text));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_init();
    FuzzReader in(data, size);
    const std::string pattern = in.piece(255);
    const std::string text = in.rest();
    if (text.size() > 4096)
        return 0;
    for (const char *locale : locales) {
        if (!fuzz_set_locale(locale))
            continue;
        for (const Mode &mode : modes) {
            fuzz_set_flags(mode.flags);
            for (bool ignorecase : { false, true }) {
                check_one(mode, locale, ignorecase, pattern, text);
            }
        }
    }
    fuzz_set_locale("C");
    fuzz_set_flags(0);
    return 0;
}
