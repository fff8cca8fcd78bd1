// Unit tests of the backtracking matcher's compile side: node sets and
// states, the pattern parser with its error messages, the NFA analysis and
// the fastmap.
#include "regex_internal.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The front end's three syntax sets.
constexpr reg_syntax_t SYNTAX_DEFAULT = 0x23b24d;
constexpr reg_syntax_t SYNTAX_POSIX = 0x2bb2fd;
constexpr reg_syntax_t SYNTAX_TRADITIONAL = 0xbe0cd;

// Entries are copied in stored order with repeats kept, so comparing the result with a vector
// checks order and duplicates as well as membership.
std::vector<int32_t> members(const re_node_set &set)
{
    return std::vector<int32_t>(set.members, set.members + set.count);
}

// The items may come in any order, since each goes through the sorting insert. The caller owns the
// result and releases it with re_node_set_free.
re_node_set make_set(std::initializer_list<int32_t> items)
{
    // A zeroed set is a valid empty one: the first insert allocates the storage.
    re_node_set set{};
    for (int32_t n : items)
        EXPECT_EQ(re_node_set_insert(&set, n), 1);
    return set;
}

// A node copied by the closure computation to carry an anchor's constraint
// (copies of repeated subtrees carry none).
bool closure_copy(const re_token &node)
{
    // The duplicated flag alone is not enough: a{3} also has duplicated nodes, but with constraint
    // 0, and those must still be counted as real characters. The kind test keeps a duplicated
    // anchor from being taken for a closure copy.
    return node.duplicated && node.kind != TOKEN_ANCHOR && node.constraint != 0;
}

// A compiled pattern buffer, released at the end of the scope.
class Compiled {
public:
    // Compiles at once and keeps any failure as text for error(). The translation table is copied,
    // so the caller may pass a local array.
    Compiled(const std::string &pattern, reg_syntax_t syntax, const unsigned char *translate = nullptr)
    {
        // One entry for each byte value. It comes from malloc because regfree in the destructor is
        // the only release for everything preg_ holds.
        preg_.fastmap = static_cast<char *>(std::malloc(256));
        if (translate != nullptr) {
            preg_.translate = static_cast<unsigned char *>(std::malloc(256));
            std::memcpy(preg_.translate, translate, 256);
        }
        // The syntax is a global setting that re_compile_pattern reads, so it has to be set before
        // the call below.
        re_set_syntax(syntax);
        // The explicit length lets a pattern hold NUL bytes. A null result means success and is
        // stored as an empty error_.
        const char *msg = re_compile_pattern(pattern.data(), pattern.size(), &preg_);
        error_ = msg != nullptr ? msg : "";
    }
    ~Compiled() { regfree(&preg_); }
    // A copy would share the pointers in preg_, and both destructors would then free them.
    Compiled(const Compiled &) = delete;
    Compiled &operator=(const Compiled &) = delete;

    const std::string &error() const { return error_; }
    regex_t &preg() { return preg_; }
    // The buffer is null after a failed compile, so check error() before calling this.
    re_automaton &dfa() { return *preg_.buffer; }

    // Nodes of a kind, without the constrained copies the closures made.
    int count_kind(re_token_kind kind)
    {
        int n = 0;
        for (uint64_t i = 0; i < dfa().node_count; i++)
            n += dfa().nodes[i].kind == kind && !closure_copy(dfa().nodes[i]);
        return n;
    }
    std::string fastmap_bytes()
    {
        // The map is filled on request, not by the constructor. can_be_null and fastmap_accurate
        // belong to the same step, so tests read them after calling fastmap_bytes().
        re_compile_fastmap(&preg_);
        std::string bytes;
        // Bytes are collected in ascending order, which is the order expected strings must use:
        // "[]a-]" gives "-]a", that is 0x2d, 0x5d, 0x61.
        for (int b = 0; b < 256; b++)
            if (preg_.fastmap[b])
                bytes += static_cast<char>(b);
        return bytes;
    }

private:
    // Zeroed, so the compile starts with no buffer and allocates its own, and translate stays null
    // when no table is given.
    regex_t preg_{};
    std::string error_;
};

// Switches the locale for one test and back to C afterwards.
class ScopedLocale {
public:
    // A failed setlocale returns null and leaves the locale as it was, so a test must look at ok()
    // first. The object has to come before the patterns, because the locale decides how they are
    // compiled.
    explicit ScopedLocale(const char *name) { ok_ = std::setlocale(LC_ALL, name) != nullptr; }
    // Locals are destroyed in reverse order, so patterns declared after this object are released
    // while its locale is still in force.
    ~ScopedLocale() { std::setlocale(LC_ALL, "C"); }
    ScopedLocale(const ScopedLocale &) = delete;
    ScopedLocale &operator=(const ScopedLocale &) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};

// ---------------------------------------------------------------------------
// Node sets

TEST(RegexNodeSet, ContainsAndInit)
{
    re_node_set set = make_set({9, 3, 7});
    EXPECT_EQ(members(set), (std::vector<int32_t>{3, 7, 9}));
    // The result is the index plus one, which leaves 0 free to mean "absent": in {3, 7, 9} the
    // member 7 has index 1 and gives 2.
    EXPECT_EQ(re_node_set_contains(&set, 7), 2);
    EXPECT_EQ(re_node_set_contains(&set, 3), 1);
    EXPECT_EQ(re_node_set_contains(&set, 9), 3);
    EXPECT_EQ(re_node_set_contains(&set, 8), 0);
    // Node 0 is a legal member, so the lookup must go by the count and not find a 0 in an empty
    // set.
    re_node_set empty{};
    EXPECT_EQ(re_node_set_contains(&empty, 0), 0);
    re_node_set_free(&set);

    // Left uninitialised on purpose: the init functions set every field and do not look at the old
    // ones. For the same reason a set must be freed before it is initialised again.
    re_node_set pair;
    ASSERT_EQ(re_node_set_init_2(&pair, 5, 5), REG_OKAY);
    EXPECT_EQ(members(pair), (std::vector<int32_t>{5}));
    // Room for two is kept even when equal arguments are stored as one member.
    EXPECT_EQ(pair.capacity, 2);
    re_node_set_free(&pair);
    ASSERT_EQ(re_node_set_init_2(&pair, 9, 4), REG_OKAY);
    EXPECT_EQ(members(pair), (std::vector<int32_t>{4, 9}));
    re_node_set_free(&pair);
}

TEST(RegexNodeSet, MergeIntersectUnion)
{
    struct Case {
        std::initializer_list<int32_t> dest, src, want;
    };
    // The rows cover an empty set on either side, disjoint runs in both orders, and interleaved
    // members. A member of both sets is stored once: {2, 4, 6} with {1, 4} gives {1, 2, 4, 6}.
    const Case merges[] = {
        {{2, 4, 6}, {1, 4}, {1, 2, 4, 6}},
        {{}, {3, 5}, {3, 5}},
        {{3, 5}, {}, {3, 5}},
        {{1, 2, 3}, {4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {{4, 5, 6}, {1, 2, 3}, {1, 2, 3, 4, 5, 6}},
        {{1, 3, 5, 7}, {0, 2, 3, 8}, {0, 1, 2, 3, 5, 7, 8}},
    };
    for (const Case &c : merges) {
        re_node_set dest = make_set(c.dest), src = make_set(c.src);
        ASSERT_EQ(re_node_set_merge(&dest, &src), REG_OKAY);
        EXPECT_EQ(members(dest), std::vector<int32_t>(c.want));
        re_node_set_free(&dest);
        re_node_set_free(&src);
    }

    // The intersection of a and b is {3, 5}. Since dest already holds 5, only 3 is new and the
    // result is {2, 3, 5}.
    re_node_set a = make_set({1, 3, 5}), b = make_set({3, 4, 5}), dest = make_set({2, 5});
    ASSERT_EQ(re_node_set_add_intersect(&dest, &a, &b), REG_OKAY);
    EXPECT_EQ(members(dest), (std::vector<int32_t>{2, 3, 5}));
    re_node_set u;
    ASSERT_EQ(re_node_set_init_union(&u, &a, &b), REG_OKAY);
    EXPECT_EQ(members(u), (std::vector<int32_t>{1, 3, 4, 5}));
    re_node_set_free(&u);
    // A null operand counts as the empty set, so the union is a plain copy of b.
    ASSERT_EQ(re_node_set_init_union(&u, nullptr, &b), REG_OKAY);
    EXPECT_EQ(members(u), (std::vector<int32_t>{3, 4, 5}));
    // Unlike a three-way comparison, 1 means equal and 0 means different. A null set is accepted
    // and equals nothing here.
    EXPECT_EQ(re_node_set_compare(&u, &b), 1);
    EXPECT_EQ(re_node_set_compare(&u, &a), 0);
    EXPECT_EQ(re_node_set_compare(&u, nullptr), 0);
    // The argument is an index, not a member: index 1 of {3, 4, 5} removes the 4. Index 7 then
    // lies past the end and changes nothing.
    re_node_set_remove_at(&u, 1);
    re_node_set_remove_at(&u, 7);
    EXPECT_EQ(members(u), (std::vector<int32_t>{3, 5}));
    for (re_node_set *s : {&a, &b, &dest, &u})
        re_node_set_free(s);
}

TEST(RegexNodeSet, InsertKeepsOrderAndDuplicates)
{
    re_node_set set{};
    for (int32_t n : {5, 1, 9, 5, 0, 7})
        ASSERT_EQ(re_node_set_insert(&set, n), 1);
    // A member inserted twice is stored twice, next to the first.
    EXPECT_EQ(members(set), (std::vector<int32_t>{0, 1, 5, 5, 7, 9}));
    // The two copies of 5 are at positions 3 and 4, counted from one. Either is a valid answer, so
    // only "found" is checked.
    EXPECT_NE(re_node_set_contains(&set, 5), 0);
    re_node_set_free(&set);

    // The append does no sorting for the caller; the loop feeds it ascending numbers, so the set
    // stays ordered. A hundred appends to a zeroed set also make the storage grow several times.
    re_node_set last{};
    for (int32_t n = 0; n < 100; n++)
        ASSERT_EQ(re_node_set_insert_last(&last, n), 1);
    EXPECT_EQ(last.count, 100);
    // Member 64 sits at index 64, and the lookup reports the index plus one.
    EXPECT_EQ(re_node_set_contains(&last, 64), 65);
    re_node_set_free(&last);
}

// ---------------------------------------------------------------------------
// States

TEST(RegexStates, InterningAndContexts)
{
    Compiled re("^a|b", SYNTAX_DEFAULT);
    ASSERT_EQ(re.error(), "");
    re_automaton &dfa = re.dfa();

    reg_errcode_t err;
    re_node_set empty{};
    // A null state with REG_OKAY is the answer for an empty set, not a failure. Callers have to
    // read err to tell this from running out of memory.
    EXPECT_EQ(re_acquire_state(&err, &dfa, &empty), nullptr);
    EXPECT_EQ(err, REG_OKAY);

    // The start node set holds the ^ anchor: in a context without a line
    // start the anchor is removed, but the requested set stays the key.
    re_node_set init{};
    // The test works on its own copy of the start node's closure, the same set the compile used
    // for the start states.
    ASSERT_EQ(re_node_set_init_copy(&init, &dfa.eps_closure[dfa.start_node]), REG_OKAY);
    re_state *plain = re_acquire_state_context(&err, &dfa, &init, 0);
    re_state *line = re_acquire_state_context(&err, &dfa, &init, CTX_NEWLINE);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(line, nullptr);
    // The context is part of a state's identity, so one node set gives two states here.
    EXPECT_NE(plain, line);
    EXPECT_TRUE(plain->has_constraint);
    // nodes has lost what the context rules out, while entry_nodes still holds the set that was
    // asked for. Lookups compare entry_nodes, so the reduced state is found again for the full
    // set.
    EXPECT_LT(plain->nodes.count, plain->entry_nodes->count);
    EXPECT_EQ(re_node_set_compare(plain->entry_nodes, &init), 1);
    EXPECT_EQ(line->nodes.count, init.count);
    // States are interned: an equal request returns the same pointer. That is also why the start
    // states made by the compile can be compared by address below.
    EXPECT_EQ(re_acquire_state_context(&err, &dfa, &init, 0), plain);
    EXPECT_EQ(plain, dfa.start_state);
    EXPECT_EQ(line, dfa.start_state_newline);
    // The context enters the hash as a plain addend on top of the part that depends on the set.
    EXPECT_EQ(calc_state_hash(&init, 0) + CTX_NEWLINE, calc_state_hash(&init, CTX_NEWLINE));

    // This variant takes no context, but it is interned in the same way: the second call returns
    // the first state.
    re_state *ci = re_acquire_state(&err, &dfa, &init);
    ASSERT_NE(ci, nullptr);
    EXPECT_EQ(re_acquire_state(&err, &dfa, &init), ci);
    EXPECT_GT(dfa.state_bytes, 0u);
    re_node_set_free(&init);
}

TEST(RegexStates, TrimRebuildsStartStates)
{
    // The word-start anchor makes the start state after a word byte differ from the plain one, so
    // the rebuild has two different states to restore.
    Compiled re("\\<ab", SYNTAX_DEFAULT);
    ASSERT_EQ(re.error(), "");
    re_automaton &dfa = re.dfa();
    re_node_set start{};
    // Copied before the trim, because the set belongs to a state that the rebuild replaces.
    ASSERT_EQ(re_node_set_init_copy(&start, dfa.start_state->entry_nodes), REG_OKAY);
    // Below half the budget nothing changes.
    re_state *before = dfa.start_state;
    ASSERT_EQ(re_trim_state_table(&dfa), REG_OKAY);
    EXPECT_EQ(dfa.start_state, before);
    // Above it the table is rebuilt with equal start states.
    dfa.state_bytes = RE_STATE_TABLE_BUDGET;
    // Setting the counter by hand stands for a table filled by long use. The rebuild has to count
    // afresh, and the check against half the budget shows that a following trim would leave the
    // table alone.
    ASSERT_EQ(re_trim_state_table(&dfa), REG_OKAY);
    ASSERT_NE(dfa.start_state, nullptr);
    // Compared by content, not by address: the new state may or may not land where the old one
    // was.
    EXPECT_EQ(re_node_set_compare(dfa.start_state->entry_nodes, &start), 1);
    EXPECT_NE(dfa.start_state_word, dfa.start_state);
    EXPECT_LT(dfa.state_bytes, RE_STATE_TABLE_BUDGET / 2);
    // A full table refuses new states as an allocation failure would.
    dfa.state_bytes = RE_STATE_TABLE_BUDGET;
    reg_errcode_t err;
    // The set must be new to the table; one that is already interned would need no new state and
    // would not test the limit.
    re_node_set other = make_set({0});
    EXPECT_EQ(re_acquire_state(&err, &dfa, &other), nullptr);
    EXPECT_EQ(err, REG_ESPACE);
    re_node_set_free(&other);
    re_node_set_free(&start);
}

// ---------------------------------------------------------------------------
// Error codes and compile errors

TEST(RegexCompile, ErrorMessages)
{
    // The index of a string is the numeric error code, so 0 is success and 6 the invalid back
    // reference. The order must follow reg_errcode_t, and the loop bound of 17 must follow the
    // length of this list.
    const char *want[] = {
        "Success", "No match", "Invalid regular expression", "Invalid collation character",
        "Invalid character class name", "Trailing backslash", "Invalid back reference",
        "Unmatched [ or [^", "Unmatched ( or \\(", "Unmatched \\{", "Invalid content of \\{\\}",
        "Invalid range end", "Memory exhausted", "Invalid preceding regular expression",
        "Premature end of regular expression", "Regular expression too big", "Unmatched ) or \\)",
    };
    for (int code = 0; code < 17; code++)
        EXPECT_STREQ(re_error_message(static_cast<reg_errcode_t>(code)), want[code]) << code;
}

TEST(RegexCompile, SyntaxErrors)
{
    // Each of these differs from the default syntax in a single bit, so a pattern listed under
    // both shows what the bit does. "a{1" is literal text by default, and an unmatched brace once
    // the bit is cleared.
    constexpr reg_syntax_t NO_LITERAL_BRACES = SYNTAX_DEFAULT & ~RE_INVALID_INTERVAL_ORD;
    constexpr reg_syntax_t STRICT_PARENS = SYNTAX_DEFAULT & ~RE_UNMATCHED_RIGHT_PAREN_ORD;
    constexpr reg_syntax_t INVALID_DUP = SYNTAX_DEFAULT | RE_CONTEXT_INVALID_DUP;
    struct Case {
        const char *pattern;
        reg_syntax_t syntax;
        const char *message;  // "" compiles
    };
    // By default a malformed interval such as "a{x}", "a{1" or "a{1,99999}" falls back to literal
    // text. "a{4,2}" and "a{}" are errors all the same. A class name of 32 letters is reported as
    // an unmatched bracket, not as an unknown class.
    const Case cases[] = {
        {"*a", SYNTAX_DEFAULT, ""},
        {"a|*b", SYNTAX_DEFAULT, ""},
        {"^*", SYNTAX_DEFAULT, ""},
        {"*a", SYNTAX_POSIX, "Invalid preceding regular expression"},
        {"a|*b", SYNTAX_POSIX, "Invalid preceding regular expression"},
        {"a{2,4}", SYNTAX_DEFAULT, ""},
        {"a{,3}", SYNTAX_DEFAULT, ""},
        {"a{4,2}", SYNTAX_DEFAULT, "Invalid content of \\{\\}"},
        {"a{}", SYNTAX_DEFAULT, "Invalid content of \\{\\}"},
        {"a{1,99999}", SYNTAX_DEFAULT, ""},
        {"a{x}", SYNTAX_DEFAULT, ""},
        {"a{1", SYNTAX_DEFAULT, ""},
        {"a{1", NO_LITERAL_BRACES, "Unmatched \\{"},
        {"a{1,x}", NO_LITERAL_BRACES, "Invalid content of \\{\\}"},
        {"a{1,2", NO_LITERAL_BRACES, "Unmatched \\{"},
        {"a**", INVALID_DUP, "Invalid preceding regular expression"},
        {"a{2}{3}", INVALID_DUP, "Invalid preceding regular expression"},
        {"{1}a", INVALID_DUP, "Invalid preceding regular expression"},
        {"a**", SYNTAX_DEFAULT, ""},
        {"[]a]", SYNTAX_DEFAULT, ""},
        {"[^]a]", SYNTAX_DEFAULT, ""},
        {"[a-]", SYNTAX_DEFAULT, ""},
        {"[-a]", SYNTAX_DEFAULT, ""},
        {"[a-c-e]", SYNTAX_DEFAULT, "Invalid range end"},
        {"[z-a]", SYNTAX_DEFAULT, "Invalid range end"},
        {"[z-a]", SYNTAX_DEFAULT & ~RE_NO_EMPTY_RANGES, ""},
        {"[a-[:alpha:]]", SYNTAX_DEFAULT, "Invalid range end"},
        {"[[:alpha:]-z]", SYNTAX_DEFAULT, "Invalid range end"},
        {"[[.a.]]", SYNTAX_DEFAULT, ""},
        {"[[=a=]]", SYNTAX_DEFAULT, ""},
        {"[[.space.]]", SYNTAX_DEFAULT, "Invalid collation character"},
        {"[[=ab=]]", SYNTAX_DEFAULT, "Invalid collation character"},
        {"[[.ab.]-z]", SYNTAX_DEFAULT, "Invalid collation character"},
        {"[[:foo:]]", SYNTAX_DEFAULT, "Invalid character class name"},
        {"[[:alpha:]", SYNTAX_DEFAULT, "Unmatched [ or [^"},
        {"[[:alpha:", SYNTAX_DEFAULT, "Unmatched [ or [^"},
        {"[[:abcdefghijklmnopqrstuvwxyzabcdef:]]", SYNTAX_DEFAULT, "Unmatched [ or [^"},
        {"[abc", SYNTAX_DEFAULT, "Unmatched [ or [^"},
        {"[a-", SYNTAX_DEFAULT, "Unmatched [ or [^"},
        {"[", SYNTAX_DEFAULT, "Invalid regular expression"},
        {"[^", SYNTAX_DEFAULT, "Invalid regular expression"},
        {"\\(", SYNTAX_DEFAULT, ""},
        {"(a", SYNTAX_DEFAULT, "Unmatched ( or \\("},
        {"((a)", SYNTAX_DEFAULT, "Unmatched ( or \\("},
        {"a)", SYNTAX_DEFAULT, ""},
        {"a)", STRICT_PARENS, "Unmatched ) or \\)"},
        {"(a)\\1", SYNTAX_DEFAULT, ""},
        {"\\1(a)", SYNTAX_DEFAULT, "Invalid back reference"},
        {"(a\\1)", SYNTAX_DEFAULT, "Invalid back reference"},
        {"(a)\\2", SYNTAX_DEFAULT, "Invalid back reference"},
        {"(a)\\1", SYNTAX_TRADITIONAL, ""},
        {"a\\", SYNTAX_DEFAULT, "Trailing backslash"},
        {"[a\\", SYNTAX_DEFAULT, "Unmatched [ or [^"},
        {"", SYNTAX_DEFAULT, ""},
        {"()", SYNTAX_DEFAULT, ""},
        {"a||b", SYNTAX_DEFAULT, ""},
        {"(|a)", SYNTAX_DEFAULT, ""},
    };
    for (const Case &c : cases) {
        Compiled re(c.pattern, c.syntax);
        EXPECT_EQ(re.error(), c.message) << "pattern /" << c.pattern << "/";
        // A failed compile must release its record and clear both fields, because the destructor's
        // regfree and any later compile into the same buffer rely on them.
        if (*c.message != '\0') {
            EXPECT_EQ(re.preg().buffer, nullptr);
            EXPECT_EQ(re.preg().allocated, 0u);
        }
    }
}

TEST(RegexCompile, PatternWithNulByte)
{
    // The length is passed because a string built from the literal alone would end at the NUL. The
    // NUL then counts as an ordinary character, giving three nodes.
    Compiled re(std::string("a\0b", 3), SYNTAX_DEFAULT);
    ASSERT_EQ(re.error(), "");
    EXPECT_EQ(re.count_kind(TOKEN_CHAR), 3);
    EXPECT_EQ(re.fastmap_bytes(), "a");
}

TEST(RegexCompile, LimitsFailAsMemoryExhausted)
{
    // Nesting deeper than the parser can safely recurse.
    std::string deep = std::string(5000, '(') + "a" + std::string(5000, ')');
    // The reference that error() returns stays valid here, since the temporary lives to the end of
    // the full expression.
    EXPECT_EQ(Compiled(deep, SYNTAX_DEFAULT).error(), "Memory exhausted");
    std::string fine = std::string(200, '(') + "a" + std::string(200, ')');
    EXPECT_EQ(Compiled(fine, SYNTAX_DEFAULT).error(), "");
    // Repetitions that expand beyond what any pattern needs.
    EXPECT_EQ(Compiled("((a{100}){100}){200}", SYNTAX_DEFAULT).error(), "Memory exhausted");
    // The largest count is still fine.
    Compiled big("a{32767}", SYNTAX_DEFAULT);
    EXPECT_EQ(big.error(), "");
    // A count is written out as copies, one node for each. The nested counts above would ask for
    // 100 * 100 * 200 = 2,000,000 of them.
    EXPECT_EQ(big.count_kind(TOKEN_CHAR), 32767);
}

// Under a small address-space limit a large pattern fails to compile with
// "Memory exhausted" instead of crashing.  (AddressSanitizer reserves more
// address space than any such limit allows.)
#if !defined(__SANITIZE_ADDRESS__)
TEST(RegexCompileDeathTest, AllocationFailureIsMemoryExhausted)
{
    // Runs in the child process of EXPECT_EXIT, so the memory limit does not touch the other
    // tests. Exit codes: 0 for the expected message, 1 when every size compiled, 2 for another
    // error, 3 when the limit could not be set.
    auto run = [] {
        long pages = 0;
        if (FILE *f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(f);
        }
        // The first number in statm is the total program size in pages, taken here as 4096 bytes
        // each.
        rlim_t now = static_cast<rlim_t>(pages) * 4096;
        // The limit is 24 MiB above what is already mapped. A fixed figure could lie below the
        // present size and make unrelated allocations fail.
        struct rlimit limit = {now + (rlim_t(24) << 20), now + (rlim_t(24) << 20)};
        if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
            std::exit(3);
        // Doubling from 1000 to 32000 finds a size that exceeds the limit without knowing the cost
        // of one copy. The top stays below the largest repeat count, 32767, so the braces are
        // still read as a count.
        for (int copies = 1000; copies <= 32000; copies *= 2) {
            std::string pattern = "(ab|[cd]e*){" + std::to_string(copies) + "}";
            Compiled re(pattern, SYNTAX_DEFAULT);
            if (re.error() == "Memory exhausted")
                std::exit(0);
            if (!re.error().empty())
                std::exit(2);
        }
        // Reached when all six sizes compiled, which means the limit was never felt.
        std::exit(1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}
#endif

TEST(RegexCompile, BufferIsReusedAndRecompiled)
{
    regex_t preg{};
    re_set_syntax(SYNTAX_DEFAULT);
    // The failure comes first so that the next compile shows the same buffer is usable afterwards
    // without any clean-up by the caller.
    EXPECT_STREQ(re_compile_pattern("(a", 2, &preg), "Unmatched ( or \\(");
    EXPECT_EQ(preg.buffer, nullptr);
    EXPECT_EQ(preg.allocated, 0u);
    ASSERT_EQ(re_compile_pattern("(a)", 3, &preg), nullptr);
    EXPECT_EQ(preg.re_nsub, 1u);
    // The structure started zeroed, so the compile itself has set this.
    EXPECT_EQ(preg.newline_anchor, 1u);
    EXPECT_EQ(preg.syntax, SYNTAX_DEFAULT);
    regfree(&preg);

    // A record that is already large enough is used as it is.
    auto *record = static_cast<re_automaton *>(std::malloc(sizeof(re_automaton)));
    preg = regex_t{};
    preg.buffer = record;
    // The size tells the compile that no larger record is needed; the pointer therefore has to
    // come back unchanged.
    preg.allocated = sizeof(re_automaton);
    ASSERT_EQ(re_compile_pattern("abc", 3, &preg), nullptr);
    EXPECT_EQ(preg.buffer, record);
    EXPECT_EQ(preg.used, sizeof(re_automaton));
    regfree(&preg);
    // Pointer and size are cleared together, so the structure holds nothing stale if it is
    // compiled into again.
    EXPECT_EQ(preg.buffer, nullptr);
    EXPECT_EQ(preg.allocated, 0u);
}

// ---------------------------------------------------------------------------
// Parse trees and the NFA

TEST(RegexAnalysis, EmptyPatternIsTheEndNode)
{
    Compiled re("", SYNTAX_DEFAULT);
    ASSERT_EQ(re.error(), "");
    EXPECT_EQ(re.dfa().node_count, 1u);
    EXPECT_EQ(re.dfa().nodes[0].kind, TOKEN_END);
    // With only the end node, the start state already accepts. An empty match can begin before any
    // byte, so the fastmap below has all 256 entries set.
    EXPECT_TRUE(re.dfa().start_state->halt);
    EXPECT_EQ(re.fastmap_bytes().size(), 256u);
    EXPECT_TRUE(re.preg().can_be_null);
}

TEST(RegexAnalysis, RepetitionsExpand)
{
    struct Case {
        const char *pattern;
        int chars, alts, stars;
    };
    // An optional copy is an alternation with nothing, so a{m,n} has n characters and n - m
    // alternations: a{2,4} gives 4 and 2. With no upper bound there are m characters plus a
    // starred one. A count of zero drops the operand altogether.
    const Case cases[] = {
        {"a{2,4}", 4, 2, 0},   // a a (a? a)?
        {"a{0,3}", 3, 3, 0},   // ((a? a)? a)?
        {"a{3}", 3, 0, 0},
        {"a{2,}", 3, 0, 1},    // a a a*
        {"a+", 2, 0, 1},       // a a*
        {"a?", 1, 1, 0},
        {"a{0}", 0, 0, 0},
        {"a{0,0}b", 1, 0, 0},
        {"a{x}", 4, 0, 0},     // the brace is literal text
        {"^*", 1, 0, 0},       // an anchor and a literal star
        {"a|b", 2, 1, 0},
    };
    for (const Case &c : cases) {
        Compiled re(c.pattern, SYNTAX_DEFAULT);
        ASSERT_EQ(re.error(), "") << c.pattern;
        EXPECT_EQ(re.count_kind(TOKEN_CHAR), c.chars) << c.pattern;
        EXPECT_EQ(re.count_kind(TOKEN_ALT), c.alts) << c.pattern;
        EXPECT_EQ(re.count_kind(TOKEN_STAR), c.stars) << c.pattern;
    }
    // The table has no column for anchors, so the other half of "^*" is checked here.
    Compiled star("^*", SYNTAX_DEFAULT);
    EXPECT_EQ(star.count_kind(TOKEN_ANCHOR), 1);
}

TEST(RegexAnalysis, NestedGroupsAreMerged)
{
    Compiled re("((a))\\2", SYNTAX_DEFAULT);
    ASSERT_EQ(re.error(), "");
    re_automaton &dfa = re.dfa();
    // re_nsub still counts the groups as written, although only one pair of group nodes is left.
    EXPECT_EQ(re.preg().re_nsub, 2u);
    ASSERT_NE(dfa.group_map, nullptr);
    // Groups are numbered from 0 here. The inner one encloses exactly what the outer one does, so
    // both map to 0, and \2, which would be group 1, has to be redirected to 0 as well.
    EXPECT_EQ(dfa.group_map[0], 0);
    EXPECT_EQ(dfa.group_map[1], 0);
    EXPECT_EQ(re.count_kind(TOKEN_GROUP_OPEN), 1);
    // The back-reference names the outer group.
    for (uint64_t i = 0; i < dfa.node_count; i++)
        if (dfa.nodes[i].kind == TOKEN_BACKREF) {
            EXPECT_EQ(dfa.nodes[i].value.group, 0);
        }
    EXPECT_EQ(dfa.backref_groups_used, 1u);

    Compiled flat("(a)(b)", SYNTAX_DEFAULT);
    // The map is null when nothing was merged, so it must be tested before it is indexed.
    EXPECT_EQ(flat.dfa().group_map, nullptr);
}

TEST(RegexAnalysis, InverseClosuresOnlyWhenNeeded)
{
    struct Case {
        const char *pattern;
        bool inverse;
    };
    // Inverse closures appear with a back-reference, and where a group contains or is under a
    // choice or a loop. A choice without a group, or a group without a choice, does not need them.
    const Case cases[] = {{"(a)\\1", true}, {"(a|b)", true}, {"(a)*", true},
                          {"abc", false}, {"a|b", false}, {"(ab)", false}};
    for (const Case &c : cases) {
        Compiled re(c.pattern, SYNTAX_DEFAULT);
        ASSERT_EQ(re.error(), "") << c.pattern;
        EXPECT_EQ(re.dfa().inv_eps_closure != nullptr, c.inverse) << c.pattern;
    }
}

TEST(RegexAnalysis, ClosuresAndNext)
{
    Compiled re("ab*c", SYNTAX_DEFAULT);
    ASSERT_EQ(re.error(), "");
    re_automaton &dfa = re.dfa();
    // Postorder: a=0, b=1, *=2, c=3, end=4.
    ASSERT_EQ(dfa.node_count, 5u);
    // Both a and b lead to the star: a enters the loop, and b returns to it after each pass.
    EXPECT_EQ(dfa.next_of[0], 2);
    EXPECT_EQ(dfa.next_of[1], 2);
    // The star's two ways on are its body b and, past the loop, c. Its closure adds the star
    // itself, while a consuming node such as a is alone in its closure.
    EXPECT_EQ(members(dfa.eps_dests[2]), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(members(dfa.eps_closure[2]), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(members(dfa.eps_closure[0]), (std::vector<int32_t>{0}));
    EXPECT_EQ(dfa.next_of[3], 4);
    EXPECT_EQ(dfa.start_node, 0);
    // The pattern has no "|": a star is a choice too.
    EXPECT_TRUE(dfa.has_alternatives);
}

TEST(RegexAnalysis, AnchorsConstrainWhatTheyGuard)
{
    // ^a|b: only the a branch carries the line-start constraint.
    Compiled re("^a|b", SYNTAX_DEFAULT);
    ASSERT_EQ(re.error(), "");
    re_automaton &dfa = re.dfa();
    for (uint64_t i = 0; i < dfa.node_count; i++) {
        const re_token &node = dfa.nodes[i];
        // Holds for all b nodes, copied or not: the constraint must not leak across the
        // alternation.
        if (node.kind == TOKEN_CHAR && node.value.byte == 'b') {
            EXPECT_EQ(node.constraint, 0u);
        }
        if (node.kind == TOKEN_CHAR && node.value.byte == 'a' && node.duplicated) {
            EXPECT_EQ(node.constraint, CONSTRAINT_PREV_NEWLINE);
        }
    }
    // A leading ^ makes the start depend on whether a line begins there, so the two contexts
    // cannot share a state.
    EXPECT_NE(dfa.start_state, dfa.start_state_newline);

    // Loops under anchors end: copies are made once per source and constraint.
    for (const char *pattern : {"(^a)*", "\\<x*", "(\\<a|b\\>)*c", "(^|a)*$"}) {
        Compiled loop(pattern, SYNTAX_DEFAULT);
        EXPECT_EQ(loop.error(), "") << pattern;
        // Getting this far shows that the duplication ended; the bound also catches growth far
        // beyond what such short patterns need.
        EXPECT_LT(loop.dfa().node_count, 64u) << pattern;
    }
}

TEST(RegexAnalysis, AnchorsUnderACountAreCopiedOnce)
{
    // Every constrained node of a chain of empty groups reaches the rest of
    // the chain: its copies are made once, not once per anchor before them.
    for (const char *pattern : {"(^){256}", "((^)){256}", "(((^))){256}", "(^$){200}", "(()|^){100}"}) {
        Compiled re(pattern, SYNTAX_DEFAULT);
        ASSERT_EQ(re.error(), "") << pattern;
        // The copies the count makes, each once more under the constraint.
        EXPECT_LT(re.dfa().node_count, 4u * 256 * 3) << pattern;
    }
    Compiled many("(^){1000}", SYNTAX_DEFAULT);
    EXPECT_EQ(many.error(), "");
}

// $ before a newline that the pattern holds becomes a newline byte that must
// be followed by a line end, with or without a group around the anchor.
TEST(RegexAnalysis, DollarBeforePatternNewline)
{
    for (const char *pattern : {"a$\nb", "(a$)\nb", "a($)\nb"}) {
        Compiled re(pattern, SYNTAX_DEFAULT);
        ASSERT_EQ(re.error(), "") << pattern;
        re_automaton &dfa = re.dfa();
        bool guarded_newline = false;
        for (uint64_t i = 0; i < dfa.node_count; i++) {
            const re_token &node = dfa.nodes[i];
            if (node.kind == TOKEN_CHAR && node.value.byte == '\n' && node.duplicated)
                guarded_newline |= node.constraint == CONSTRAINT_NEXT_NEWLINE;
        }
        // One guarded copy is enough. The unconstrained original newline may remain among the
        // nodes, since the copy is what the anchor leads to.
        EXPECT_TRUE(guarded_newline) << pattern;
    }
}

// Runs the compiled NFA over the whole of a single-byte text, as the search's
// states do: the live nodes after each byte are the closures of the
// successors, less the constrained nodes that the context before the next
// position rules out; a consuming node's next-constraints bound the byte it
// consumes.  It checks the closures and the constrained copies directly.
bool nfa_accepts(re_automaton &dfa, const std::string &text)
{
    auto word = [&](unsigned char c) { return bitset_contain(dfa.word_bytes, c); };
    // What lies before position i. Position 0 counts as both the start of a line and the start of
    // the buffer; later ones depend on the byte before them.
    auto prev_context = [&](size_t i) -> unsigned {
        if (i == 0)
            return CTX_NEWLINE | CTX_BUF_START;
        unsigned char c = text[i - 1];
        return (word(c) ? CTX_WORD : 0) | (c == '\n' ? CTX_NEWLINE : 0);
    };
    // Drops nodes whose look-behind constraint fails. For "a^b" on "ab", the context after a is
    // CTX_WORD, so the b behind ^ goes and nothing is left to match.
    auto live = [&](const std::vector<int32_t> &nodes, unsigned context) {
        std::vector<int32_t> kept;
        for (int32_t n : nodes)
            if (!not_satisfy_prev_constraint(dfa.nodes[n].constraint, context))
                kept.push_back(n);
        return kept;
    };
    std::vector<int32_t> cur = live(members(dfa.eps_closure[dfa.start_node]), prev_context(0));
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = text[i];
        unsigned byte_context = (word(c) ? CTX_WORD : 0) | (c == '\n' ? CTX_NEWLINE : 0);
        // A node can be added more than once. That repeats work but cannot change the answer.
        std::vector<int32_t> next;
        for (int32_t n : cur) {
            const re_token &node = dfa.nodes[n];
            // Only kinds that consume a single byte are listed. Back-references and wide sets
            // never accept, so this cannot judge patterns that use them.
            bool accepts = (node.kind == TOKEN_CHAR && node.value.byte == c)
                        || (node.kind == TOKEN_BYTE_SET && bitset_contain(*node.value.byte_set, c))
                        || node.kind == TOKEN_ANY;
            // A node that wants the end of the buffer next cannot consume a byte, so it is refused
            // outright. The rest of its constraint is judged by the byte itself: in "a$\nb" the
            // guarded newline passes because c is a newline.
            if (!accepts || not_satisfy_next_constraint(node.constraint & ~CONSTRAINT_NEXT_BUF_END,
                                                        byte_context)
                || (node.constraint & CONSTRAINT_NEXT_BUF_END))
                continue;
            for (int32_t m : members(dfa.eps_closure[dfa.next_of[n]]))
                next.push_back(m);
        }
        // Position i + 1 looks back at the byte just consumed, so this filter must come after the
        // step.
        cur = live(next, prev_context(i + 1));
    }
    // Accepting needs an end node whose look-ahead allows the end of the text. An empty text skips
    // the loop, so the start closure is judged directly, as for "(^a)*".
    for (int32_t n : cur)
        if (dfa.nodes[n].kind == TOKEN_END
            && !not_satisfy_next_constraint(dfa.nodes[n].constraint, CTX_NEWLINE | CTX_BUF_END))
            return true;
    return false;
}

TEST(RegexAnalysis, NfaAcceptsWholeTexts)
{
    struct Case {
        const char *pattern;
        const char *text;
        bool match;
    };
    // A match must cover the whole text, so "ab*c" fails on "ab". "(a|ab)(c|bcd)" on "abcd" works
    // only as a then bcd, which needs both branches kept alive. In "(b|(^)){2}(^)a" the last ^
    // comes after the b of "ba" and fails.
    const Case cases[] = {
        {"ab*c", "ac", true},       {"ab*c", "abbc", true},     {"ab*c", "ab", false},
        {"^a|b", "a", true},        {"^a|b", "b", true},        {"a^b", "ab", false},
        {"a\n^b", "a\nb", true},    {"a$\nb", "a\nb", true},    {"(a$)\nb", "a\nb", true},
        {"a$b", "ab", false},       {"\\<a\\>", "a", true},     {"x\\<a", "xa", false},
        {"x \\<a", "x a", true},    {"\\bfoo\\b", "foo", true}, {"a\\Bb", "ab", true},
        {"a\\B ", "a ", false},     {"(^a)*", "", true},        {"(^a)*", "a", true},
        {"(^a)*", "aa", false},     {"(\\<a|b\\>)*c", "ac", true},
        {"(\\<a|b\\>)*c", "bc", false},                         {"a{2,4}", "a", false},
        {"a{2,4}", "aa", true},     {"a{2,4}", "aaaa", true},   {"a{2,4}", "aaaaa", false},
        {"a{0,3}", "", true},       {"a{0,3}", "aaa", true},    {"a{0,3}", "aaaa", false},
        {"(a|ab)(c|bcd)", "abcd", true},                        {"x*", "", true},
        {"\\`a\\'", "a", true},     {"(a$)*", "a", true},       {"(a$)*", "aa", false},
        {"\\(", "(", true},         {"a{x}", "a{x}", true},     {"[[:digit:]]+", "123", true},
        {"[[:digit:]]+", "12a", false},                         {"\\W", "!", true},
        {"\\W", "a", false},        {"^*", "*", true},          {"a|", "", true},
        {"(|a)b", "b", true},       {"(a*)*b", "aab", true},    {"(a*)+$", "aa", true},
        {"((a))", "a", true},       {"a{1,99999}", "a{1,99999}", true},
        {"((^)){3}a", "a", true},   {"a((^)){3}", "a", false},  {"(^$){3}", "", true},
        {"((^)|b){3}a", "ba", true},                            {"((^)|b){3}a", "bba", true},
        {"(b|(^)){2}(^)a", "ba", false},                        {"(b|(^)){2}(^)a", "a", true},
    };
    for (const Case &c : cases) {
        Compiled re(c.pattern, SYNTAX_DEFAULT);
        ASSERT_EQ(re.error(), "") << c.pattern;
        EXPECT_EQ(nfa_accepts(re.dfa(), c.text), c.match) << "/" << c.pattern << "/ on \"" << c.text << "\"";
    }
}

TEST(RegexAnalysis, BracketsAndClasses)
{
    Compiled alpha("[[:alpha:]]", SYNTAX_DEFAULT);
    ASSERT_EQ(alpha.error(), "");
    // In the C locale the class fits into one byte set; the multibyte test below gets a second,
    // wide set for the same pattern.
    EXPECT_EQ(alpha.count_kind(TOKEN_BYTE_SET), 1);
    EXPECT_EQ(alpha.count_kind(TOKEN_WIDE_SET), 0);

    Compiled not_x("[^x]", SYNTAX_DEFAULT);
    std::string bytes = not_x.fastmap_bytes();
    // Only x is missing, so under this syntax a complemented bracket also matches newline and NUL.
    EXPECT_EQ(bytes.size(), 255u);
    EXPECT_EQ(bytes.find('x'), std::string::npos);

    // A "]" directly after the opening bracket and a "-" directly before the closing one are
    // ordinary members.
    Compiled dash("[]a-]", SYNTAX_DEFAULT);
    EXPECT_EQ(dash.fastmap_bytes(), "-]a");
    Compiled sym("[[.a.][=b=]c]", SYNTAX_DEFAULT);
    EXPECT_EQ(sym.fastmap_bytes(), "abc");
    // The backslash escapes inside brackets here. Were it an ordinary member, the set would close
    // at the first "]" and the start byte would be the backslash.
    Compiled escaped("[\\]]", SYNTAX_DEFAULT);
    EXPECT_EQ(escaped.fastmap_bytes(), "]");
    Compiled range("[a-d]", SYNTAX_DEFAULT);
    EXPECT_EQ(range.fastmap_bytes(), "abcd");
    Compiled blank("[[:blank:]]", SYNTAX_DEFAULT);
    EXPECT_EQ(blank.fastmap_bytes(), "\t ");
    Compiled word("\\w", SYNTAX_DEFAULT);
    // Letters in both cases, ten digits and the underscore: 63 bytes.
    EXPECT_EQ(word.fastmap_bytes().size(), 26u * 2 + 10 + 1);
    Compiled space("\\S", SYNTAX_DEFAULT);
    // The six left out are space, tab, newline, vertical tab, form feed and carriage return.
    EXPECT_EQ(space.fastmap_bytes().size(), 256u - 6);
    // Without RE_NO_QEL_OPS the escapes are plain letters.
    Compiled plain("\\w", SYNTAX_POSIX);
    EXPECT_EQ(plain.fastmap_bytes(), "w");

    // Folding case, the upper and lower classes hold every letter.
    Compiled upper("[[:upper:]]", SYNTAX_DEFAULT | RE_ICASE);
    std::string letters = upper.fastmap_bytes();
    EXPECT_NE(letters.find('a'), std::string::npos);
    EXPECT_NE(letters.find('Z'), std::string::npos);
}

TEST(RegexFastmap, StartBytes)
{
    struct Case {
        const char *pattern;
        const char *bytes;
        bool null;
    };
    // Anchors consume nothing and add no byte, so "\\<a" starts with a only. An optional part adds
    // its own bytes and those of what follows: "(x)?y" gives x and y.
    const Case cases[] = {
        {"abc", "a", false},
        {"a|b|cd", "abc", false},
        {"(x)?y", "xy", false},
        {"\\<a", "a", false},
        {"\\bfoo|bar\\b", "bf", false},
    };
    for (const Case &c : cases) {
        Compiled re(c.pattern, SYNTAX_DEFAULT);
        ASSERT_EQ(re.error(), "") << c.pattern;
        EXPECT_EQ(re.fastmap_bytes(), c.bytes) << c.pattern;
        EXPECT_EQ(bool(re.preg().can_be_null), c.null) << c.pattern;
        EXPECT_TRUE(re.preg().fastmap_accurate);
    }
    for (const char *pattern : {"a*", "x?", ".b", "(a|)"}) {
        Compiled re(pattern, SYNTAX_DEFAULT);
        // A full map does not mean that the pattern can match nothing: ".b" cannot, but any byte
        // may start it.
        EXPECT_EQ(re.fastmap_bytes().size(), 256u) << pattern;
    }
    Compiled star("a*", SYNTAX_DEFAULT);
    // Called for its effect on can_be_null; the bytes are not needed.
    star.fastmap_bytes();
    EXPECT_TRUE(star.preg().can_be_null);
}

// A single-byte IGNORECASE pattern folds through the translation table: the
// pattern is read folded, so the fastmap holds the folded bytes only.
TEST(RegexFastmap, TranslateTable)
{
    unsigned char lower[256];
    // The argument runs from 0 to 255, the range for which tolower is defined besides EOF.
    for (int c = 0; c < 256; c++)
        lower[c] = static_cast<unsigned char>(std::tolower(c));
    Compiled re("ABC", SYNTAX_DEFAULT, lower);
    ASSERT_EQ(re.error(), "");
    EXPECT_EQ(re.fastmap_bytes(), "a");
    Compiled cls("[[:upper:]]x", SYNTAX_DEFAULT, lower);
    std::string bytes = cls.fastmap_bytes();
    EXPECT_NE(bytes.find('q'), std::string::npos);
    EXPECT_EQ(bytes.find('Q'), std::string::npos);
    // An escaped ordinary letter is folded like the text it is compared to.
    Compiled escaped("\\Q", SYNTAX_DEFAULT, lower);
    EXPECT_EQ(escaped.fastmap_bytes(), "q");
    // Escaped operators are recognised as written.
    Compiled word("\\W", SYNTAX_DEFAULT, lower);
    // Folding the letter first would turn \W into \w, and then a would be in the map.
    EXPECT_EQ(word.fastmap_bytes().find('a'), std::string::npos);
}

// ---------------------------------------------------------------------------
// Multibyte locales

TEST(RegexMultibyte, BracketsBecomeWideSets)
{
    // Must come before the patterns: they take the character width of the locale in force when
    // they are compiled.
    ScopedLocale utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok());
    Compiled alpha("[[:alpha:]]", SYNTAX_DEFAULT);
    ASSERT_EQ(alpha.error(), "");
    // Single bytes go into a byte set and other characters into a wide set, with one alternation
    // joining the two.
    EXPECT_EQ(alpha.count_kind(TOKEN_BYTE_SET), 1);
    EXPECT_EQ(alpha.count_kind(TOKEN_WIDE_SET), 1);
    EXPECT_EQ(alpha.count_kind(TOKEN_ALT), 1);
    EXPECT_EQ(alpha.dfa().max_char_bytes, static_cast<int32_t>(MB_CUR_MAX));

    Compiled e_acute("[\xc3\xa9]", SYNTAX_DEFAULT);
    ASSERT_EQ(e_acute.error(), "");
    EXPECT_EQ(e_acute.count_kind(TOKEN_WIDE_SET), 1);
    // The only member takes two bytes, so there is no byte set and no alternation. The map holds
    // just the lead byte 0xc3, as 0xa9 cannot start a character.
    EXPECT_EQ(e_acute.count_kind(TOKEN_BYTE_SET), 0);
    EXPECT_EQ(e_acute.fastmap_bytes(), "\xc3");

    Compiled range("[a-\xc3\xa9]", SYNTAX_DEFAULT);
    ASSERT_EQ(range.error(), "");
    EXPECT_EQ(range.count_kind(TOKEN_WIDE_SET), 1);
    // A range can hold any character: every lead byte may start a match.
    std::string bytes = range.fastmap_bytes();
    EXPECT_NE(bytes.find('a'), std::string::npos);
    EXPECT_NE(bytes.find('\xc3'), std::string::npos);
    EXPECT_NE(bytes.find('\xe2'), std::string::npos);
    // 0x80 is a continuation byte in UTF-8 and never begins a valid character.
    EXPECT_EQ(bytes.find('\x80'), std::string::npos);
    EXPECT_EQ(Compiled("[\xc3\xa9-a]", SYNTAX_DEFAULT).error(), "Invalid range end");
}

TEST(RegexMultibyte, Utf8Optimisation)
{
    ScopedLocale utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok());
    struct Case {
        const char *pattern;
        bool bytewise;
    };
    // Matching by bytes is possible for literals, ASCII sets, ^, $ and back-references. A range, a
    // non-ASCII bracket member, a word anchor or \w needs whole characters and keeps the wider
    // setting.
    const Case cases[] = {
        {".x", true}, {"[ab]\xc3\xa9", true}, {"^a$", true}, {"(a)\\1", true},
        {"[a-z]", false}, {"[\xc3\xa9]", false}, {"\\<a", false}, {"\\w", false},
    };
    for (const Case &c : cases) {
        Compiled re(c.pattern, SYNTAX_DEFAULT);
        ASSERT_EQ(re.error(), "") << c.pattern;
        EXPECT_EQ(re.dfa().max_char_bytes == 1, c.bytewise) << c.pattern;
    }
    Compiled dot(".x", SYNTAX_DEFAULT);
    EXPECT_EQ(dot.count_kind(TOKEN_ANY_UTF8), 1);
    EXPECT_EQ(dot.count_kind(TOKEN_ANY), 0);
    // The two fields are independent: max_char_bytes is 1 for this pattern, yet the dot still
    // consumes a whole character of several bytes.
    EXPECT_TRUE(dot.dfa().has_multibyte_node);
    Compiled literal("[ab]\xc3\xa9", SYNTAX_DEFAULT);
    // With bytes compared one by one the literal needs no multibyte handling, so the marks on its
    // later bytes are cleared too.
    EXPECT_FALSE(literal.dfa().has_multibyte_node);
    for (uint64_t i = 0; i < literal.dfa().node_count; i++)
        EXPECT_FALSE(literal.dfa().nodes[i].mid_multibyte);
    // Folding case keeps wide-character matching.
    Compiled folded(".x", SYNTAX_DEFAULT | RE_ICASE);
    EXPECT_GT(folded.dfa().max_char_bytes, 1);
}

TEST(RegexMultibyte, CharactersAndInvalidBytes)
{
    ScopedLocale utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok());
    // A literal character is its bytes, the later ones marked.
    Compiled re("\xc3\xa9*", SYNTAX_DEFAULT | RE_ICASE);
    ASSERT_EQ(re.error(), "");
    re_automaton &dfa = re.dfa();
    ASSERT_GE(dfa.node_count, 3u);
    EXPECT_FALSE(dfa.nodes[0].mid_multibyte);
    EXPECT_TRUE(dfa.nodes[1].mid_multibyte);
    // An invalid byte is a character of its own, also inside brackets.
    Compiled invalid("\xff[\xfe]", SYNTAX_DEFAULT);
    ASSERT_EQ(invalid.error(), "");
    EXPECT_EQ(invalid.fastmap_bytes(), "\xff");
}

// Folding case in a multibyte locale, the search compares the upper-cased
// text: the fastmap holds the first bytes of the upper-case forms, also
// where folding changes a character's length.
TEST(RegexMultibyte, FastmapFoldsLikeTheSearch)
{
    ScopedLocale utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok());
    // A probe for the mappings the cases depend on. A locale without them skips the test, as that
    // says nothing about the fastmap.
    if (towupper(L'\u017f') != L'S')
        GTEST_SKIP() << "locale without full case mappings";
    struct Case {
        const char *pattern;
        const char *must;      // bytes that must be in the fastmap
    };
    // These bytes are a minimum; others may be present. Lower-case e acute is 0xc3 0xa9 and
    // upper-case 0xc3 0x89, so the lead byte stays. Long s, 0xc5 0xbf, becomes the single byte S,
    // so a map built from the pattern's own bytes would miss it.
    const Case cases[] = {
        {"a", "A"},
        {"\xc3\xa9", "\xc3"},            // e acute: upper case has the same lead byte
        {"\xc5\xbf", "S"},               // long s: upper case is one byte
        {"s", "S"},
        {"[\xc3\xa9x]", "\xc3X"},
        {"\xc4\xb1", "I"},               // dotless i
    };
    for (const Case &c : cases) {
        Compiled re(c.pattern, SYNTAX_DEFAULT | RE_ICASE);
        ASSERT_EQ(re.error(), "") << c.pattern;
        std::string bytes = re.fastmap_bytes();
        for (const char *p = c.must; *p != '\0'; p++)
            EXPECT_NE(bytes.find(*p), std::string::npos) << c.pattern << " lacks " << *p;
    }
}

} // namespace
