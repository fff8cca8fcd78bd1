// regcomp.cpp: compiling a pattern for the backtracking matcher.
//
// A compile runs in one direction: the pattern text is read through an input
// string (case folding, translation and wide characters applied), parsed by
// recursive descent into a binary syntax tree whose nodes carry `re_token`s,
// and the tree is turned into the NFA the search walks: groups become open
// and close nodes, every leaf and operator an NFA node, each consuming node
// learns its successor and each node its epsilon closure.  Anchors become
// constraints copied onto the nodes they guard.  The start states and, on
// first use, the fastmap are built from that NFA.  The tree lives only while
// compiling; the NFA and the states hang from the pattern buffer.
#include "regex_internal.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <langinfo.h>
#include <libintl.h>

reg_syntax_t re_syntax_options = 0;

namespace {

// ---------------------------------------------------------------------------
// Error messages: one block of texts and the offset of each in it.

constexpr char error_texts[] =
    "Success\0"                                 // REG_OKAY
    "No match\0"                                // REG_NOMATCH
    "Invalid regular expression\0"              // REG_BADPAT
    "Invalid collation character\0"             // REG_ECOLLATE
    "Invalid character class name\0"            // REG_ECTYPE
    "Trailing backslash\0"                      // REG_EESCAPE
    "Invalid back reference\0"                  // REG_ESUBREG
    "Unmatched [ or [^\0"                       // REG_EBRACK
    "Unmatched ( or \\(\0"                      // REG_EPAREN
    "Unmatched \\{\0"                           // REG_EBRACE
    "Invalid content of \\{\\}\0"               // REG_BADBR
    "Invalid range end\0"                       // REG_ERANGE
    "Memory exhausted\0"                        // REG_ESPACE
    "Invalid preceding regular expression\0"    // REG_BADRPT
    "Premature end of regular expression\0"     // REG_PREMATURE_END
    "Regular expression too big\0"              // REG_TOO_BIG
    "Unmatched ) or \\)";                       // REG_UNMATCHED_RPAREN

constexpr size_t ERROR_COUNT = 17;

constexpr std::array<size_t, ERROR_COUNT> error_offsets = [] {
    std::array<size_t, ERROR_COUNT> offsets{};
    size_t at = 0;
    for (size_t i = 0; i < ERROR_COUNT; i++) {
        offsets[i] = at;
        while (error_texts[at] != '\0')
            at++;
        at++;
    }
    return offsets;
}();

// ---------------------------------------------------------------------------
// Limits that keep a compile from exhausting the machine.  Beyond them the
// compile fails as an allocation would, with REG_ESPACE: a pattern nested
// deeper than the parser's recursion can safely go, a repetition that expands
// into millions of tree nodes, or closures that would take gigabytes.

constexpr int MAX_NESTING = 1000;
constexpr size_t MAX_TREE_NODES = size_t(1) << 20;
constexpr size_t MAX_CLOSURE_MEMBERS = size_t(1) << 25;

// Per-compile counters against those limits (compiling is not re-entrant).
struct CompileBudget {
    size_t tree_nodes = 0;
    size_t closure_members = 0;
};
CompileBudget budget;

// The bytes 0 to 127: the whole characters of every UTF-8 locale, shared by
// all patterns compiled in one.
bitset utf8_single_byte_set = {{~uint64_t(0), ~uint64_t(0), 0, 0}};

bool is_word_byte(unsigned char c) { return std::isalnum(c) || c == '_'; }
bool is_word_wide(wint_t wc) { return std::iswalnum(wc) || wc == L'_'; }
bool is_blank(int c) { return c == ' ' || c == '\t'; }


// ---------------------------------------------------------------------------
// Token data

void free_charset(re_charset *cset)
{
    std::free(cset->wide_chars);
    std::free(cset->range_starts);
    std::free(cset->range_ends);
    std::free(cset->classes);
    std::free(cset);
}

void free_token(re_token *token)
{
    if (token->duplicated)
        return;
    if (token->kind == TOKEN_WIDE_SET)
        free_charset(token->value.charset);
    else if (token->kind == TOKEN_BYTE_SET)
        std::free(token->value.byte_set);
}

// Appends value to a charset array holding count entries in room for
// *capacity; a full array grows to 2n+1 entries.
template <typename T>
bool append_entry(T **array, int32_t count, int32_t *capacity, T value)
{
    if (count >= *capacity) {
        int64_t grown = 2 * int64_t(count) + 1;
        if (grown > INT32_MAX)
            return false;
        auto *p = static_cast<T *>(std::realloc(*array, static_cast<size_t>(grown) * sizeof(T)));
        if (p == nullptr)
            return false;
        *array = p;
        *capacity = static_cast<int32_t>(grown);
    }
    (*array)[count] = value;
    return true;
}

// ---------------------------------------------------------------------------
// Tree nodes

re_tree *create_token_tree(re_automaton *dfa, re_tree *left, re_tree *right, const re_token *token)
{
    if (budget.tree_nodes >= MAX_TREE_NODES)
        return nullptr;
    if (dfa->tree_chunk_used == TREE_CHUNK_NODES) {
        auto *chunk = static_cast<re_tree_chunk *>(std::malloc(sizeof(re_tree_chunk)));
        if (chunk == nullptr)
            return nullptr;
        chunk->older = dfa->tree_chunks;
        dfa->tree_chunks = chunk;
        dfa->tree_chunk_used = 0;
    }
    re_tree *tree = &dfa->tree_chunks->nodes[dfa->tree_chunk_used++];
    budget.tree_nodes++;
    tree->parent = nullptr;
    tree->left = left;
    tree->right = right;
    if (left != nullptr)
        left->parent = tree;
    if (right != nullptr)
        right->parent = tree;
    tree->token = *token;
    tree->token.duplicated = 0;
    tree->token.optional_group = 0;
    tree->first = nullptr;
    tree->next = nullptr;
    tree->node_index = -1;
    return tree;
}

re_tree *create_tree(re_automaton *dfa, re_tree *left, re_tree *right, re_token_kind kind)
{
    re_token token{};
    token.kind = kind;
    return create_token_tree(dfa, left, right, &token);
}

using TreeStep = reg_errcode_t (*)(void *extra, re_tree *node);

// Visits the subtree at root, children before their parent, left before
// right.  The walk never leaves the subtree, even when root has a parent.
reg_errcode_t postorder(re_tree *root, TreeStep fn, void *extra)
{
    re_tree *node = root;
    for (;;) {
        while (node->left != nullptr || node->right != nullptr)
            node = node->left != nullptr ? node->left : node->right;
        re_tree *prev;
        do {
            reg_errcode_t err = fn(extra, node);
            if (err != REG_OKAY)
                return err;
            if (node == root)
                return REG_OKAY;
            prev = node;
            node = node->parent;
        } while (node->right == prev || node->right == nullptr);
        node = node->right;
    }
}

// Visits the subtree at root, each node before its children, left before
// right.  A step may replace the children of the node it is given.
reg_errcode_t preorder(re_tree *root, TreeStep fn, void *extra)
{
    re_tree *node = root;
    for (;;) {
        reg_errcode_t err = fn(extra, node);
        if (err != REG_OKAY)
            return err;
        if (node->left != nullptr) {
            node = node->left;
            continue;
        }
        re_tree *prev = nullptr;
        while (node->right == nullptr || node->right == prev) {
            if (node == root)
                return REG_OKAY;
            prev = node;
            node = node->parent;
        }
        node = node->right;
    }
}

reg_errcode_t free_tree(void *, re_tree *node)
{
    free_token(&node->token);
    return REG_OKAY;
}

// Releases what the tokens of a discarded subtree own.
void discard_tree(re_tree *tree)
{
    if (tree != nullptr)
        postorder(tree, free_tree, nullptr);
}

// Copies a subtree node by node, each before its children; the copies share
// the byte sets and charsets of the originals (duplicated).
re_tree *duplicate_tree(const re_tree *root, re_automaton *dfa)
{
    re_tree *copy_root = create_token_tree(dfa, nullptr, nullptr, &root->token);
    if (copy_root == nullptr)
        return nullptr;
    // A copy carries the whole token of its original, the optional-group
    // mark included (creating a node clears it).
    copy_root->token.duplicated = 1;
    copy_root->token.optional_group = root->token.optional_group;
    const re_tree *node = root;
    re_tree *copy = copy_root;
    for (;;) {
        const re_tree *child = nullptr;
        re_tree **slot = nullptr;
        if (node->left != nullptr && copy->left == nullptr) {
            child = node->left;
            slot = &copy->left;
        } else if (node->right != nullptr && copy->right == nullptr) {
            child = node->right;
            slot = &copy->right;
        }
        if (child == nullptr) {
            if (node == root)
                return copy_root;
            node = node->parent;
            copy = copy->parent;
            continue;
        }
        re_tree *child_copy = create_token_tree(dfa, nullptr, nullptr, &child->token);
        if (child_copy == nullptr)
            return nullptr;
        child_copy->token.duplicated = 1;
        child_copy->token.optional_group = child->token.optional_group;
        child_copy->parent = copy;
        *slot = child_copy;
        node = child;
        copy = child_copy;
    }
}

reg_errcode_t mark_opt_subexp(void *extra, re_tree *node)
{
    int32_t group = static_cast<int32_t>(reinterpret_cast<intptr_t>(extra));
    if (node->token.kind == TREE_GROUP && node->token.value.group == group)
        node->token.optional_group = 1;
    return REG_OKAY;
}

// ---------------------------------------------------------------------------
// Tokens

bool multibyte(const re_string *input) { return input->max_char_bytes > 1; }

// Classifies the escaped byte c of a backslash sequence.
void classify_escape(re_token *token, unsigned char c, reg_syntax_t syntax)
{
    bool qel = !(syntax & RE_NO_QEL_OPS);
    switch (c) {
    case '|':
        if (!(syntax & RE_LIMITED_OPS) && !(syntax & RE_NO_BK_VBAR))
            token->kind = TOKEN_ALT;
        break;
    case '1': case '2': case '3': case '4': case '5':
    case '6': case '7': case '8': case '9':
        if (!(syntax & RE_NO_BK_REFS)) {
            token->kind = TOKEN_BACKREF;
            token->value.group = c - '1';
        }
        break;
    case '<':
    case '>':
    case 'b':
    case 'B':
    case '`':
    case '\'':
        if (qel) {
            token->kind = TOKEN_ANCHOR;
            token->value.anchor = c == '<'    ? ANCHOR_WORD_START
                                : c == '>'    ? ANCHOR_WORD_END
                                : c == 'b'    ? ANCHOR_WORD_BOUNDARY
                                : c == 'B'    ? ANCHOR_NOT_WORD_BOUNDARY
                                : c == '`'    ? ANCHOR_BUF_START
                                              : ANCHOR_BUF_END;
        }
        break;
    case 'w':
        if (qel)
            token->kind = TOKEN_WORD;
        break;
    case 'W':
        if (qel)
            token->kind = TOKEN_NOT_WORD;
        break;
    case 's':
        if (qel)
            token->kind = TOKEN_SPACE;
        break;
    case 'S':
        if (qel)
            token->kind = TOKEN_NOT_SPACE;
        break;
    case '(':
        if (!(syntax & RE_NO_BK_PARENS))
            token->kind = TOKEN_GROUP_OPEN;
        break;
    case ')':
        if (!(syntax & RE_NO_BK_PARENS))
            token->kind = TOKEN_GROUP_CLOSE;
        break;
    case '+':
        if (!(syntax & RE_LIMITED_OPS) && (syntax & RE_BK_PLUS_QM))
            token->kind = TOKEN_PLUS;
        break;
    case '?':
        if (!(syntax & RE_LIMITED_OPS) && (syntax & RE_BK_PLUS_QM))
            token->kind = TOKEN_QUESTION;
        break;
    case '{':
        if ((syntax & RE_INTERVALS) && !(syntax & RE_NO_BK_BRACES))
            token->kind = TOKEN_INTERVAL_OPEN;
        break;
    case '}':
        if ((syntax & RE_INTERVALS) && !(syntax & RE_NO_BK_BRACES))
            token->kind = TOKEN_INTERVAL_CLOSE;
        break;
    default:
        break;
    }
}

int peek_token(re_token *token, re_string *input, reg_syntax_t syntax);

// The kind of an unescaped byte outside brackets.
void classify_plain(re_token *token, re_string *input, unsigned char c, reg_syntax_t syntax)
{
    switch (c) {
    case '\n':
        if (syntax & RE_NEWLINE_ALT)
            token->kind = TOKEN_ALT;
        break;
    case '|':
        if (!(syntax & RE_LIMITED_OPS) && (syntax & RE_NO_BK_VBAR))
            token->kind = TOKEN_ALT;
        break;
    case '*':
        token->kind = TOKEN_STAR;
        break;
    case '+':
        if (!(syntax & RE_LIMITED_OPS) && !(syntax & RE_BK_PLUS_QM))
            token->kind = TOKEN_PLUS;
        break;
    case '?':
        if (!(syntax & RE_LIMITED_OPS) && !(syntax & RE_BK_PLUS_QM))
            token->kind = TOKEN_QUESTION;
        break;
    case '{':
        if ((syntax & RE_INTERVALS) && (syntax & RE_NO_BK_BRACES))
            token->kind = TOKEN_INTERVAL_OPEN;
        break;
    case '}':
        if ((syntax & RE_INTERVALS) && (syntax & RE_NO_BK_BRACES))
            token->kind = TOKEN_INTERVAL_CLOSE;
        break;
    case '(':
        if (syntax & RE_NO_BK_PARENS)
            token->kind = TOKEN_GROUP_OPEN;
        break;
    case ')':
        if (syntax & RE_NO_BK_PARENS)
            token->kind = TOKEN_GROUP_CLOSE;
        break;
    case '[':
        token->kind = TOKEN_BRACKET_OPEN;
        break;
    case '.':
        token->kind = TOKEN_ANY;
        break;
    case '^':
        if (!(syntax & (RE_CONTEXT_INDEP_ANCHORS | RE_CARET_ANCHORS_HERE)) && input->cur_idx != 0) {
            if (!(syntax & RE_NEWLINE_ALT) || re_string_peek_byte(input, -1) != '\n')
                break;
        }
        token->kind = TOKEN_ANCHOR;
        token->value.anchor = ANCHOR_LINE_START;
        break;
    case '$':
        if (!(syntax & RE_CONTEXT_INDEP_ANCHORS) && input->cur_idx + 1 != input->len) {
            re_token next;
            re_string_skip_bytes(input, 1);
            peek_token(&next, input, syntax);
            re_string_skip_bytes(input, -1);
            if (next.kind != TOKEN_ALT && next.kind != TOKEN_GROUP_CLOSE)
                break;
        }
        token->kind = TOKEN_ANCHOR;
        token->value.anchor = ANCHOR_LINE_END;
        break;
    default:
        break;
    }
}

// The token at the read position outside brackets; returns the bytes it
// spans (0 at the end) without moving.
int peek_token(re_token *token, re_string *input, reg_syntax_t syntax)
{
    *token = re_token{};
    if (re_string_eoi(input)) {
        token->kind = TOKEN_END;
        return 0;
    }
    int32_t idx = input->cur_idx;
    unsigned char c = re_string_peek_byte(input, 0);
    token->value.byte = c;
    token->kind = TOKEN_CHAR;
    if (multibyte(input) && !re_string_first_byte(input, idx)) {
        token->mid_multibyte = 1;
        return 1;
    }

    if (c == '\\') {
        if (idx + 1 >= input->len) {
            token->kind = TOKEN_BACKSLASH;
            return 1;
        }
        // Operators are recognised on the byte as written, so that folding
        // case cannot turn \w into \W.
        unsigned char c2 = re_string_peek_byte_case(input, 1);
        token->value.byte = c2;
        if (multibyte(input))
            token->word_byte = is_word_wide(re_string_wchar_at(input, idx + 1));
        else
            token->word_byte = is_word_byte(c2);
        classify_escape(token, c2, syntax);
        // An escaped ordinary character is matched like any other: through
        // the folded working byte, as the text is read.
        if (token->kind == TOKEN_CHAR)
            token->value.byte = re_string_peek_byte(input, 1);
        return 2;
    }

    if (multibyte(input))
        token->word_byte = is_word_wide(re_string_wchar_at(input, idx));
    else
        token->word_byte = is_word_byte(c);
    classify_plain(token, input, c, syntax);
    return 1;
}

void fetch_token(re_token *token, re_string *input, reg_syntax_t syntax)
{
    re_string_skip_bytes(input, peek_token(token, input, syntax));
}

// The token at the read position inside brackets.
int peek_token_bracket(re_token *token, re_string *input, reg_syntax_t syntax)
{
    *token = re_token{};
    if (re_string_eoi(input)) {
        token->kind = TOKEN_END;
        return 0;
    }
    unsigned char c = re_string_peek_byte(input, 0);
    token->value.byte = c;
    token->kind = TOKEN_CHAR;
    if (multibyte(input) && !re_string_first_byte(input, input->cur_idx))
        return 1;

    if (c == '\\' && (syntax & RE_BACKSLASH_ESCAPE_IN_LISTS) && input->cur_idx + 1 < input->len) {
        re_string_skip_bytes(input, 1);
        token->value.byte = re_string_peek_byte(input, 0);
        return 1;
    }
    if (c == '[') {
        unsigned char c2 = input->cur_idx + 1 < input->len ? re_string_peek_byte(input, 1) : 0;
        re_token_kind kind = c2 == '.'                                ? TOKEN_COLL_OPEN
                           : c2 == '='                                ? TOKEN_EQUIV_OPEN
                           : c2 == ':' && (syntax & RE_CHAR_CLASSES) ? TOKEN_CLASS_OPEN
                                                                      : TOKEN_CHAR;
        if (kind == TOKEN_CHAR)
            return 1;
        token->kind = kind;
        token->value.byte = c2;
        return 2;
    }
    switch (c) {
    case '-':
        token->kind = TOKEN_RANGE_DASH;
        break;
    case ']':
        token->kind = TOKEN_BRACKET_CLOSE;
        break;
    case '^':
        token->kind = TOKEN_BRACKET_NEGATE;
        break;
    default:
        break;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Bracket expressions

enum re_bracket_elem_kind { ELEM_BYTE = 0, ELEM_WIDE_CHAR = 1, ELEM_EQUIV_CLASS = 2,
                            ELEM_COLL_SYMBOL = 3, ELEM_CHAR_CLASS = 4 };

constexpr int BRACKET_NAME_BUF_SIZE = 32;

struct re_bracket_elem {
    re_bracket_elem_kind elem_kind;
    unsigned char byte;
    wchar_t wide;
    char *name;     // a BRACKET_NAME_BUF_SIZE buffer of the caller
    wint_t written; // a byte or character as written, before case folding; WEOF if unknown
};

// Room of the charset's arrays while a bracket expression is parsed.
struct CharsetRoom {
    int32_t wide_chars = 0;
    int32_t ranges = 0;
    int32_t classes = 0;
};

reg_errcode_t parse_bracket_symbol(re_bracket_elem *elem, re_string *input, const re_token *token)
{
    unsigned char delim = token->value.byte;
    if (re_string_eoi(input))
        return REG_EBRACK;
    int i = 0;
    for (;; i++) {
        if (i >= BRACKET_NAME_BUF_SIZE)
            return REG_EBRACK;
        // Class names are read as written: folding must not change "lower".
        unsigned char ch = token->kind == TOKEN_CLASS_OPEN ? re_string_fetch_byte_case(input)
                                                           : re_string_fetch_byte(input);
        if (re_string_eoi(input))
            return REG_EBRACK;
        if (ch == delim && re_string_peek_byte(input, 0) == ']')
            break;
        elem->name[i] = static_cast<char>(ch);
    }
    re_string_skip_bytes(input, 1);
    elem->name[i] = '\0';
    elem->elem_kind = token->kind == TOKEN_COLL_OPEN    ? ELEM_COLL_SYMBOL
                    : token->kind == TOKEN_EQUIV_OPEN   ? ELEM_EQUIV_CLASS
                                                        : ELEM_CHAR_CLASS;
    return REG_OKAY;
}

// The character at working position idx as the pattern spells it: the
// working text of a case-folding pattern is upper-cased.  fallback when it
// does not decode.
wint_t written_char_at(const re_string *input, int32_t idx, wint_t fallback)
{
    if (!input->buf_owned || idx < 0 || idx >= input->len)
        return fallback;
    int32_t r = input->offsets_needed ? input->offsets[idx] : idx;
    int32_t left = input->raw_len - input->raw_start - r;
    if (left <= 0)
        return fallback;
    mbstate_t state{};
    wchar_t wc;
    size_t m = mbrtowc(&wc, reinterpret_cast<const char *>(input->raw + input->raw_start + r),
                       static_cast<size_t>(left), &state);
    if (m == static_cast<size_t>(-1) || m == static_cast<size_t>(-2))
        return fallback;
    return m == 0 ? 0 : static_cast<wint_t>(wc);
}

reg_errcode_t parse_bracket_element(re_bracket_elem *elem, re_string *input, re_token *token,
                                    int token_len, reg_syntax_t syntax, bool accept_hyphen)
{
    int32_t char_size = re_string_char_size_at(input, input->cur_idx);
    if (char_size > 1) {
        elem->elem_kind = ELEM_WIDE_CHAR;
        elem->wide = static_cast<wchar_t>(re_string_wchar_at(input, input->cur_idx));
        elem->written = written_char_at(input, input->cur_idx, static_cast<wint_t>(elem->wide));
        re_string_skip_bytes(input, char_size);
        return REG_OKAY;
    }
    re_string_skip_bytes(input, token_len);
    if (token->kind == TOKEN_COLL_OPEN || token->kind == TOKEN_EQUIV_OPEN
        || token->kind == TOKEN_CLASS_OPEN)
        return parse_bracket_symbol(elem, input, token);
    if (token->kind == TOKEN_RANGE_DASH && !accept_hyphen) {
        // A dash that cannot start a range is only allowed last.
        re_token next;
        peek_token_bracket(&next, input, syntax);
        if (next.kind != TOKEN_BRACKET_CLOSE)
            return REG_ERANGE;
    }
    elem->elem_kind = ELEM_BYTE;
    elem->byte = token->value.byte;
    elem->written = multibyte(input) ? written_char_at(input, input->cur_idx - 1, elem->byte) : elem->byte;
    return REG_OKAY;
}

// The value a range endpoint compares by; WEOF for a name.
wint_t range_endpoint(const re_bracket_elem *elem)
{
    switch (elem->elem_kind) {
    case ELEM_BYTE:
        return elem->byte;
    case ELEM_COLL_SYMBOL:
        return static_cast<unsigned char>(elem->name[0]);
    case ELEM_WIDE_CHAR:
        return static_cast<wint_t>(elem->wide);
    default:
        return WEOF;
    }
}

bool append_range(re_charset *mbcset, CharsetRoom *room, wint_t start_wc, wint_t end_wc)
{
    int32_t starts_room = room->ranges;
    if (!append_entry(&mbcset->range_starts, mbcset->range_count, &starts_room,
                      static_cast<wchar_t>(start_wc))
        || !append_entry(&mbcset->range_ends, mbcset->range_count, &room->ranges,
                         static_cast<wchar_t>(end_wc)))
        return false;
    mbcset->range_count++;
    return true;
}

wint_t written_end(const re_bracket_elem *elem, wint_t working)
{
    return elem->written != WEOF ? elem->written : working;
}

// A range of a case-folding pattern in a multibyte locale, from its ends as
// written: the range of both ends lower-cased and, when an end is a letter,
// that of both upper-cased.  A character is in it when it or its other case
// falls in one of them.  Only a range empty in every form is an error.
reg_errcode_t build_folded_range(reg_syntax_t syntax, bitset *sbcset, re_charset *mbcset,
                                 CharsetRoom *room, wint_t start_wc, wint_t end_wc)
{
    const wint_t lower_start = towlower(start_wc);
    const wint_t lower_end = towlower(end_wc);
    const bool upper_too = iswalpha(start_wc) || iswalpha(end_wc);
    const wint_t upper_start = towupper(start_wc);
    const wint_t upper_end = towupper(end_wc);
    const bool lower_empty = lower_start > lower_end;
    const bool upper_empty = !upper_too || upper_start > upper_end;
    if ((syntax & RE_NO_EMPTY_RANGES) && start_wc > end_wc && lower_empty && upper_empty)
        return REG_ERANGE;
    if (!lower_empty && !append_range(mbcset, room, lower_start, lower_end))
        return REG_ESPACE;
    if (!upper_empty && !append_range(mbcset, room, upper_start, upper_end))
        return REG_ESPACE;
    mbcset->fold_ranges = 1;
    auto in_range = [&](wint_t wc) {
        return (!lower_empty && lower_start <= wc && wc <= lower_end)
            || (!upper_empty && upper_start <= wc && wc <= upper_end);
    };
    for (wint_t wc = 0; wc < 256; wc++)
        if (in_range(wc) || in_range(towlower(wc)) || in_range(towupper(wc)))
            bitset_set(*sbcset, wc);
    return REG_OKAY;
}

reg_errcode_t build_range_exp(reg_syntax_t syntax, bitset *sbcset, re_charset *mbcset,
                              CharsetRoom *room, const re_bracket_elem *start,
                              const re_bracket_elem *end)
{
    auto is_class = [](const re_bracket_elem *e) {
        return e->elem_kind == ELEM_EQUIV_CLASS || e->elem_kind == ELEM_CHAR_CLASS;
    };
    auto long_symbol = [](const re_bracket_elem *e) {
        return e->elem_kind == ELEM_COLL_SYMBOL && std::strlen(e->name) > 1;
    };
    if (is_class(start) || is_class(end))
        return REG_ERANGE;
    if (long_symbol(start) || long_symbol(end))
        return REG_ECOLLATE;
    wint_t start_wc = range_endpoint(start);
    wint_t end_wc = range_endpoint(end);
    if (start_wc == WEOF || end_wc == WEOF)
        return REG_ECOLLATE;
    if (mbcset != nullptr && (syntax & RE_ICASE))
        return build_folded_range(syntax, sbcset, mbcset, room, written_end(start, start_wc),
                                  written_end(end, end_wc));
    if ((syntax & RE_NO_EMPTY_RANGES) && start_wc > end_wc)
        return REG_ERANGE;
    if (mbcset != nullptr) {
        int32_t starts_room = room->ranges;
        if (!append_entry(&mbcset->range_starts, mbcset->range_count, &starts_room,
                          static_cast<wchar_t>(start_wc))
            || !append_entry(&mbcset->range_ends, mbcset->range_count, &room->ranges,
                             static_cast<wchar_t>(end_wc)))
            return REG_ESPACE;
        mbcset->range_count++;
    }
    for (wint_t wc = 0; wc < 256; wc++)
        if (start_wc <= wc && wc <= end_wc)
            bitset_set(*sbcset, wc);
    return REG_OKAY;
}

// An equivalence class or collating symbol: a single byte names itself.
reg_errcode_t build_single_byte_name(bitset *sbcset, const char *name)
{
    if (std::strlen(name) != 1)
        return REG_ECOLLATE;
    bitset_set(*sbcset, static_cast<unsigned char>(name[0]));
    return REG_OKAY;
}

reg_errcode_t build_equiv_class(bitset *sbcset, const char *name)
{
    return build_single_byte_name(sbcset, name);
}

reg_errcode_t build_collating_symbol(bitset *sbcset, const char *name)
{
    return build_single_byte_name(sbcset, name);
}

using ByteClass = int (*)(int);

int blank_class(int c) { return is_blank(c); }

struct NamedClass {
    const char *name;
    ByteClass test;
};

constexpr NamedClass byte_classes[] = {
    {"alnum", isalnum}, {"cntrl", iscntrl}, {"lower", islower}, {"space", isspace},
    {"alpha", isalpha}, {"digit", isdigit}, {"print", isprint}, {"upper", isupper},
    {"blank", blank_class}, {"graph", isgraph}, {"punct", ispunct}, {"xdigit", isxdigit},
};

reg_errcode_t build_charclass(const unsigned char *trans, bitset *sbcset, re_charset *mbcset,
                              CharsetRoom *room, const char *class_name, reg_syntax_t syntax)
{
    const char *name = class_name;
    // Folding case, either case class means every letter.
    if ((syntax & RE_ICASE) && (std::strcmp(name, "upper") == 0 || std::strcmp(name, "lower") == 0))
        name = "alpha";
    if (!append_entry(&mbcset->classes, mbcset->class_count, &room->classes, wctype(name)))
        return REG_ESPACE;
    mbcset->class_count++;
    for (const NamedClass &cls : byte_classes) {
        if (std::strcmp(name, cls.name) != 0)
            continue;
        for (int c = 0; c < 256; c++)
            if (cls.test(c))
                bitset_set(*sbcset, trans != nullptr ? trans[c] : c);
        return REG_OKAY;
    }
    return REG_ECTYPE;
}

// Makes the leaves of a bracket: a byte-set leaf, a wide-set leaf, or their
// alternation.  Takes ownership of both sets.
re_tree *bracket_leaves(re_automaton *dfa, bitset *sbcset, re_charset *mbcset, bool wide,
                        reg_errcode_t *err)
{
    re_token token{};
    if (!wide) {
        free_charset(mbcset);
        token.kind = TOKEN_BYTE_SET;
        token.value.byte_set = sbcset;
        re_tree *tree = create_token_tree(dfa, nullptr, nullptr, &token);
        if (tree == nullptr) {
            std::free(sbcset);
            *err = REG_ESPACE;
        }
        return tree;
    }
    dfa->has_multibyte_node = 1;
    token.kind = TOKEN_WIDE_SET;
    token.value.charset = mbcset;
    re_tree *wide_tree = create_token_tree(dfa, nullptr, nullptr, &token);
    if (wide_tree == nullptr) {
        std::free(sbcset);
        free_charset(mbcset);
        *err = REG_ESPACE;
        return nullptr;
    }
    if (bitset_is_empty(*sbcset)) {
        std::free(sbcset);
        return wide_tree;
    }
    token.kind = TOKEN_BYTE_SET;
    token.value.byte_set = sbcset;
    re_tree *byte_tree = create_token_tree(dfa, nullptr, nullptr, &token);
    re_tree *alt = byte_tree != nullptr ? create_tree(dfa, byte_tree, wide_tree, TOKEN_ALT) : nullptr;
    if (alt == nullptr) {
        if (byte_tree == nullptr)
            std::free(sbcset);
        discard_tree(byte_tree);
        discard_tree(wide_tree);
        *err = REG_ESPACE;
    }
    return alt;
}

// The elements of a bracket expression up to and without its closing ].
reg_errcode_t parse_bracket_body(re_string *input, re_token *token,
                                 int token_len, reg_syntax_t syntax, bitset *sbcset,
                                 re_charset *mbcset, CharsetRoom *room)
{
    bool first_round = true;
    for (;;) {
        char start_name[BRACKET_NAME_BUF_SIZE];
        char end_name[BRACKET_NAME_BUF_SIZE];
        re_bracket_elem start_elem{ELEM_BYTE, 0, 0, start_name, WEOF};
        re_bracket_elem end_elem{ELEM_BYTE, 0, 0, end_name, WEOF};
        re_token token2{};
        int token_len2 = 0;
        bool is_range = false;

        reg_errcode_t err = parse_bracket_element(&start_elem, input, token, token_len, syntax,
                                                  first_round);
        if (err != REG_OKAY)
            return err;
        first_round = false;

        token_len = peek_token_bracket(token, input, syntax);
        if (start_elem.elem_kind != ELEM_CHAR_CLASS && start_elem.elem_kind != ELEM_EQUIV_CLASS) {
            if (token->kind == TOKEN_END)
                return REG_EBRACK;
            if (token->kind == TOKEN_RANGE_DASH) {
                re_string_skip_bytes(input, token_len);
                token_len2 = peek_token_bracket(&token2, input, syntax);
                if (token2.kind == TOKEN_END)
                    return REG_EBRACK;
                if (token2.kind == TOKEN_BRACKET_CLOSE) {
                    // A dash before the closing bracket is itself an element.
                    re_string_skip_bytes(input, -token_len);
                    token->kind = TOKEN_CHAR;
                } else {
                    is_range = true;
                }
            }
        }

        if (is_range) {
            err = parse_bracket_element(&end_elem, input, &token2, token_len2, syntax, true);
            if (err != REG_OKAY)
                return err;
            token_len = peek_token_bracket(token, input, syntax);
            err = build_range_exp(syntax, sbcset, multibyte(input) ? mbcset : nullptr, room,
                                  &start_elem, &end_elem);
        } else {
            switch (start_elem.elem_kind) {
            case ELEM_BYTE:
                bitset_set(*sbcset, start_elem.byte);
                break;
            case ELEM_WIDE_CHAR:
                if (!append_entry(&mbcset->wide_chars, mbcset->wide_char_count, &room->wide_chars,
                                  start_elem.wide))
                    return REG_ESPACE;
                mbcset->wide_char_count++;
                break;
            case ELEM_EQUIV_CLASS:
                err = build_equiv_class(sbcset, start_elem.name);
                break;
            case ELEM_COLL_SYMBOL:
                err = build_collating_symbol(sbcset, start_elem.name);
                break;
            case ELEM_CHAR_CLASS:
                err = build_charclass(input->translate, sbcset, mbcset, room, start_elem.name,
                                      syntax);
                break;
            }
        }
        if (err != REG_OKAY)
            return err;
        if (token->kind == TOKEN_END)
            return REG_EBRACK;
        if (token->kind == TOKEN_BRACKET_CLOSE) {
            re_string_skip_bytes(input, token_len);
            return REG_OKAY;
        }
    }
}

re_tree *parse_bracket_exp(re_string *input, re_automaton *dfa, re_token *token,
                           reg_syntax_t syntax, reg_errcode_t *err)
{
    auto *sbcset = static_cast<bitset *>(std::calloc(1, sizeof(bitset)));
    auto *mbcset = static_cast<re_charset *>(std::calloc(1, sizeof(re_charset)));
    if (sbcset == nullptr || mbcset == nullptr) {
        std::free(sbcset);
        std::free(mbcset);
        *err = REG_ESPACE;
        return nullptr;
    }
    auto fail = [&](reg_errcode_t code) -> re_tree * {
        std::free(sbcset);
        free_charset(mbcset);
        *err = code;
        return nullptr;
    };

    int token_len = peek_token_bracket(token, input, syntax);
    if (token->kind == TOKEN_END)
        return fail(REG_BADPAT);
    if (token->kind == TOKEN_BRACKET_NEGATE) {
        mbcset->negated = 1;
        if (syntax & RE_HAT_LISTS_NOT_NEWLINE)
            bitset_set(*sbcset, '\n');
        re_string_skip_bytes(input, token_len);
        token_len = peek_token_bracket(token, input, syntax);
        if (token->kind == TOKEN_END)
            return fail(REG_BADPAT);
    }
    // A ] first in the list is an ordinary character.
    if (token->kind == TOKEN_BRACKET_CLOSE)
        token->kind = TOKEN_CHAR;

    CharsetRoom room;
    reg_errcode_t code = parse_bracket_body(input, token, token_len, syntax, sbcset, mbcset, &room);
    if (code != REG_OKAY)
        return fail(code);

    if (mbcset->negated)
        bitset_not(*sbcset);
    if (multibyte(input))
        bitset_mask(*sbcset, *dfa->single_byte_set);

    bool wide = mbcset->wide_char_count || mbcset->coll_symbol_count || mbcset->equiv_class_count
             || mbcset->range_count
             || (multibyte(input) && (mbcset->class_count || mbcset->negated));
    return bracket_leaves(dfa, sbcset, mbcset, wide, err);
}

// \w, \W, \s and \S: a class with optional extra bytes, maybe negated.
re_tree *build_charclass_op(re_automaton *dfa, const re_string *input, const char *class_name,
                            const char *extra, bool negated, reg_errcode_t *err)
{
    auto *sbcset = static_cast<bitset *>(std::calloc(1, sizeof(bitset)));
    auto *mbcset = static_cast<re_charset *>(std::calloc(1, sizeof(re_charset)));
    if (sbcset == nullptr || mbcset == nullptr) {
        std::free(sbcset);
        std::free(mbcset);
        *err = REG_ESPACE;
        return nullptr;
    }
    mbcset->negated = negated;
    CharsetRoom room;
    reg_errcode_t code = build_charclass(input->translate, sbcset, mbcset, &room, class_name, 0);
    if (code != REG_OKAY) {
        std::free(sbcset);
        free_charset(mbcset);
        *err = code;
        return nullptr;
    }
    for (const char *p = extra; *p != '\0'; p++)
        bitset_set(*sbcset, static_cast<unsigned char>(*p));
    if (negated)
        bitset_not(*sbcset);
    if (multibyte(input))
        bitset_mask(*sbcset, *dfa->single_byte_set);

    re_token token{};
    token.kind = TOKEN_BYTE_SET;
    token.value.byte_set = sbcset;
    re_tree *byte_tree = create_token_tree(dfa, nullptr, nullptr, &token);
    if (byte_tree == nullptr) {
        std::free(sbcset);
        free_charset(mbcset);
        *err = REG_ESPACE;
        return nullptr;
    }
    if (!multibyte(input)) {
        free_charset(mbcset);
        return byte_tree;
    }
    dfa->has_multibyte_node = 1;
    token.kind = TOKEN_WIDE_SET;
    token.value.charset = mbcset;
    re_tree *wide_tree = create_token_tree(dfa, nullptr, nullptr, &token);
    re_tree *alt = wide_tree != nullptr ? create_tree(dfa, byte_tree, wide_tree, TOKEN_ALT) : nullptr;
    if (alt == nullptr) {
        if (wide_tree == nullptr)
            free_charset(mbcset);
        discard_tree(byte_tree);
        discard_tree(wide_tree);
        *err = REG_ESPACE;
    }
    return alt;
}

// ---------------------------------------------------------------------------
// Grammar

re_tree *parse_reg_exp(re_string *input, regex_t *preg, re_token *token, reg_syntax_t syntax,
                       int nest, reg_errcode_t *err);

// Reads an interval count: the number, -1 when missing, -2 when malformed
// (a non-digit, a count above 32767) or cut off by the end of the pattern.
int fetch_number(re_string *input, re_token *token, reg_syntax_t syntax)
{
    constexpr int DUP_MAX = 0x7fff;
    int num = -1;
    for (;;) {
        fetch_token(token, input, syntax);
        unsigned char c = token->value.byte;
        if (token->kind == TOKEN_END)
            return -2;
        if (token->kind == TOKEN_INTERVAL_CLOSE || (token->kind == TOKEN_CHAR && c == ','))
            return num;
        if (token->kind != TOKEN_CHAR || c < '0' || c > '9' || num == -2)
            num = -2;
        else
            num = num == -1 ? c - '0' : num * 10 + (c - '0');
        if (num > DUP_MAX)
            num = -2;
    }
}

// The one operator that a repetition `op` applied after the repetition
// `before` (TOKEN_END for none) amounts to: an operator twice is that
// operator, and two different ones allow any count (X+?, X*? and X?* are X*).
re_token_kind token_kind_after(re_token_kind op, re_token_kind before)
{
    if (before == TOKEN_END)
        return op;
    if (op == before)
        return op;
    return TOKEN_STAR;   // any mix of two of *, + and ? allows any count
}

// Wraps elem in the repetition operator at token.
re_tree *parse_dup_op(re_tree *elem, re_string *input, re_automaton *dfa, re_token *token,
                      reg_syntax_t syntax, reg_errcode_t *err)
{
    int32_t start_idx = input->cur_idx;
    re_token start_token = *token;
    int start, end;

    if (token->kind == TOKEN_INTERVAL_OPEN) {
        end = 0;
        start = fetch_number(input, token, syntax);
        if (start == -1) {
            if (token->kind == TOKEN_CHAR && token->value.byte == ',') {
                start = 0;  // {,m} is {0,m}
            } else {
                *err = REG_BADBR;  // {} has no count at all
                return nullptr;
            }
        }
        if (start != -2) {
            if (token->kind == TOKEN_INTERVAL_CLOSE)
                end = start;
            else if (token->kind == TOKEN_CHAR && token->value.byte == ',')
                end = fetch_number(input, token, syntax);
            else
                end = -2;
        }
        if (start == -2 || end == -2) {
            if (!(syntax & RE_INVALID_INTERVAL_ORD)) {
                *err = token->kind == TOKEN_END ? REG_EBRACE : REG_BADBR;
                return nullptr;
            }
            // Not an interval: the brace and what follows are ordinary text.
            re_string_set_index(input, start_idx);
            *token = start_token;
            token->kind = TOKEN_CHAR;
            return elem;
        }
        if ((end != -1 && start > end) || token->kind != TOKEN_INTERVAL_CLOSE) {
            *err = REG_BADBR;
            return nullptr;
        }
    } else {
        start = token->kind == TOKEN_PLUS ? 1 : 0;
        end = token->kind == TOKEN_QUESTION ? 1 : -1;
    }

    fetch_token(token, input, syntax);
    if (elem == nullptr)
        return nullptr;
    if (start == 0 && end == 0) {
        discard_tree(elem);
        return nullptr;
    }

    // <re>{n,m} becomes <re> ... <re> (n copies) followed by the optional rest.
    re_tree *prefix = nullptr;
    re_tree *tree;
    if (start > 0) {
        tree = elem;
        for (int i = 2; i <= start; i++) {
            elem = duplicate_tree(elem, dfa);
            tree = elem != nullptr ? create_tree(dfa, tree, elem, TREE_CONCAT) : nullptr;
            if (tree == nullptr) {
                *err = REG_ESPACE;
                return nullptr;
            }
        }
        if (start == end)
            return tree;
        // The repeated copy is made before the group is marked optional.
        elem = duplicate_tree(elem, dfa);
        if (elem == nullptr) {
            *err = REG_ESPACE;
            return nullptr;
        }
        prefix = tree;
    }

    if (elem->token.kind == TREE_GROUP)
        postorder(elem, mark_opt_subexp,
                  reinterpret_cast<void *>(static_cast<intptr_t>(elem->token.value.group)));

    tree = create_tree(dfa, elem, nullptr, end == -1 ? TOKEN_STAR : TOKEN_ALT);
    if (tree == nullptr) {
        *err = REG_ESPACE;
        return nullptr;
    }
    // <re>{0,n} becomes (<re> (<re> ... <re>?)?)?, nested from the inside.
    for (int i = start + 2; i <= end; i++) {
        elem = duplicate_tree(elem, dfa);
        tree = elem != nullptr ? create_tree(dfa, tree, elem, TREE_CONCAT) : nullptr;
        tree = tree != nullptr ? create_tree(dfa, tree, nullptr, TOKEN_ALT) : nullptr;
        if (tree == nullptr) {
            *err = REG_ESPACE;
            return nullptr;
        }
    }
    if (prefix != nullptr) {
        tree = create_tree(dfa, prefix, tree, TREE_CONCAT);
        if (tree == nullptr) {
            *err = REG_ESPACE;
            return nullptr;
        }
    }
    return tree;
}

re_tree *parse_sub_exp(re_string *input, regex_t *preg, re_token *token, reg_syntax_t syntax,
                       int nest, reg_errcode_t *err)
{
    re_automaton *dfa = preg->buffer;
    if (nest > MAX_NESTING) {
        *err = REG_ESPACE;
        return nullptr;
    }
    int32_t group = static_cast<int32_t>(preg->re_nsub++);
    fetch_token(token, input, syntax | RE_CARET_ANCHORS_HERE);

    re_tree *body = nullptr;
    if (token->kind != TOKEN_GROUP_CLOSE) {
        body = parse_reg_exp(input, preg, token, syntax, nest, err);
        if (*err == REG_OKAY && token->kind != TOKEN_GROUP_CLOSE) {
            discard_tree(body);
            *err = REG_EPAREN;
        }
        if (*err != REG_OKAY)
            return nullptr;
    }
    if (group <= 8)
        dfa->groups_completed |= uint64_t(1) << group;

    re_tree *tree = create_tree(dfa, body, nullptr, TREE_GROUP);
    if (tree == nullptr) {
        discard_tree(body);
        *err = REG_ESPACE;
        return nullptr;
    }
    tree->token.value.group = group;
    return tree;
}

// A word-boundary anchor expands to an alternation of two anchors.
re_tree *parse_anchor(re_automaton *dfa, const re_token *token, reg_errcode_t *err)
{
    uint32_t anchor = token->value.anchor;
    if ((anchor == ANCHOR_WORD_START || anchor == ANCHOR_WORD_END || anchor == ANCHOR_WORD_BOUNDARY
         || anchor == ANCHOR_NOT_WORD_BOUNDARY)
        && !dfa->word_table_ready)
        init_word_char(dfa);
    if (anchor != ANCHOR_WORD_BOUNDARY && anchor != ANCHOR_NOT_WORD_BOUNDARY) {
        re_tree *tree = create_token_tree(dfa, nullptr, nullptr, token);
        if (tree == nullptr)
            *err = REG_ESPACE;
        return tree;
    }
    re_token first = *token, second = *token;
    first.value.anchor = anchor == ANCHOR_WORD_BOUNDARY ? ANCHOR_WORD_START : ANCHOR_INSIDE_WORD;
    second.value.anchor = anchor == ANCHOR_WORD_BOUNDARY ? ANCHOR_WORD_END : ANCHOR_INSIDE_NONWORD;
    re_tree *left = create_token_tree(dfa, nullptr, nullptr, &first);
    re_tree *right = create_token_tree(dfa, nullptr, nullptr, &second);
    re_tree *tree = left && right ? create_tree(dfa, left, right, TOKEN_ALT) : nullptr;
    if (tree == nullptr)
        *err = REG_ESPACE;
    return tree;
}

// One atom: returns it, or none with an error.  *finished is set when no
// repetition can follow: for an empty expression (the token stays) and for
// an anchor (the token after it is fetched).
re_tree *parse_atom(re_string *input, regex_t *preg, re_token *token, reg_syntax_t syntax,
                    int nest, reg_errcode_t *err, bool *finished)
{
    re_automaton *dfa = preg->buffer;
    re_tree *tree = nullptr;
    for (;;) {
        switch (token->kind) {
        case TOKEN_CHAR:
            tree = create_token_tree(dfa, nullptr, nullptr, token);
            if (tree == nullptr) {
                *err = REG_ESPACE;
                return nullptr;
            }
            // The other bytes of a multibyte character belong to this atom.
            if (multibyte(input)) {
                while (!re_string_eoi(input) && !re_string_first_byte(input, input->cur_idx)) {
                    fetch_token(token, input, syntax);
                    re_tree *rest = create_token_tree(dfa, nullptr, nullptr, token);
                    tree = rest != nullptr ? create_tree(dfa, tree, rest, TREE_CONCAT) : nullptr;
                    if (tree == nullptr) {
                        *err = REG_ESPACE;
                        return nullptr;
                    }
                }
            }
            return tree;
        case TOKEN_GROUP_OPEN:
            return parse_sub_exp(input, preg, token, syntax, nest + 1, err);
        case TOKEN_BRACKET_OPEN:
            return parse_bracket_exp(input, dfa, token, syntax, err);
        case TOKEN_BACKREF:
            if (!(dfa->groups_completed & (uint64_t(1) << token->value.group))) {
                *err = REG_ESUBREG;
                return nullptr;
            }
            dfa->backref_groups_used |= uint64_t(1) << token->value.group;
            tree = create_token_tree(dfa, nullptr, nullptr, token);
            if (tree == nullptr) {
                *err = REG_ESPACE;
                return nullptr;
            }
            dfa->backref_count++;
            dfa->has_multibyte_node = 1;
            return tree;
        case TOKEN_INTERVAL_OPEN:
        case TOKEN_STAR:
        case TOKEN_PLUS:
        case TOKEN_QUESTION:
            // A repetition with nothing before it.
            if (token->kind == TOKEN_INTERVAL_OPEN && (syntax & RE_CONTEXT_INVALID_DUP)) {
                *err = REG_BADRPT;
                return nullptr;
            }
            if (syntax & RE_CONTEXT_INVALID_OPS) {
                *err = REG_BADRPT;
                return nullptr;
            }
            if (syntax & RE_CONTEXT_INDEP_OPS) {
                fetch_token(token, input, syntax);
                continue;
            }
            token->kind = TOKEN_CHAR;
            continue;
        case TOKEN_GROUP_CLOSE:
            if (!(syntax & RE_UNMATCHED_RIGHT_PAREN_ORD)) {
                *err = REG_UNMATCHED_RPAREN;
                return nullptr;
            }
            token->kind = TOKEN_CHAR;
            continue;
        case TOKEN_INTERVAL_CLOSE:
            token->kind = TOKEN_CHAR;
            continue;
        case TOKEN_ANCHOR:
            // A repetition after an anchor starts a new expression.
            tree = parse_anchor(dfa, token, err);
            if (tree != nullptr)
                fetch_token(token, input, syntax);
            *finished = true;
            return tree;
        case TOKEN_ANY:
            tree = create_token_tree(dfa, nullptr, nullptr, token);
            if (tree == nullptr) {
                *err = REG_ESPACE;
                return nullptr;
            }
            if (multibyte(input))
                dfa->has_multibyte_node = 1;
            return tree;
        case TOKEN_WORD:
        case TOKEN_NOT_WORD:
            return build_charclass_op(dfa, input, "alnum", "_", token->kind == TOKEN_NOT_WORD, err);
        case TOKEN_SPACE:
        case TOKEN_NOT_SPACE:
            return build_charclass_op(dfa, input, "space", "", token->kind == TOKEN_NOT_SPACE, err);
        case TOKEN_ALT:
        case TOKEN_END:
            *finished = true;
            return nullptr;
        case TOKEN_BACKSLASH:
            *err = REG_EESCAPE;
            return nullptr;
        default:
            // No other token reaches an expression.
            *err = REG_BADPAT;
            return nullptr;
        }
    }
}

re_tree *parse_expression(re_string *input, regex_t *preg, re_token *token, reg_syntax_t syntax,
                          int nest, reg_errcode_t *err)
{
    re_automaton *dfa = preg->buffer;
    bool finished = false;
    re_tree *tree = parse_atom(input, preg, token, syntax, nest, err, &finished);
    if (*err != REG_OKAY)
        return nullptr;
    if (finished)
        return tree;
    fetch_token(token, input, syntax);

    // The operator that made `tree` a repetition, when it is one.
    re_token_kind repeated_by = TOKEN_END;
    while (token->kind == TOKEN_STAR || token->kind == TOKEN_PLUS || token->kind == TOKEN_QUESTION
           || token->kind == TOKEN_INTERVAL_OPEN) {
        const re_token_kind op = token->kind;
        if (op == TOKEN_PLUS && (repeated_by == TOKEN_PLUS || repeated_by == TOKEN_STAR)) {
            // X++ is X+ and X*+ is X*: copying the tree for the '+' again
            // would only double it, once for every '+' of a run.
            fetch_token(token, input, syntax);
        } else {
            if (op == TOKEN_PLUS && repeated_by == TOKEN_QUESTION)
                token->kind = TOKEN_STAR;   // X?+ is X*, with no copy
            re_tree *dup = parse_dup_op(tree, input, dfa, token, syntax, err);
            if (*err != REG_OKAY && dup == nullptr) {
                discard_tree(tree);
                return nullptr;
            }
            tree = dup;
            repeated_by = op == TOKEN_INTERVAL_OPEN ? TOKEN_END : token_kind_after(op, repeated_by);
        }
        if ((syntax & RE_CONTEXT_INVALID_DUP)
            && (token->kind == TOKEN_STAR || token->kind == TOKEN_INTERVAL_OPEN)) {
            discard_tree(tree);
            *err = REG_BADRPT;
            return nullptr;
        }
    }
    return tree;
}

bool ends_branch(const re_token *token, int nest)
{
    return token->kind == TOKEN_ALT || token->kind == TOKEN_END
        || (nest != 0 && token->kind == TOKEN_GROUP_CLOSE);
}

re_tree *parse_branch(re_string *input, regex_t *preg, re_token *token, reg_syntax_t syntax,
                      int nest, reg_errcode_t *err)
{
    re_automaton *dfa = preg->buffer;
    re_tree *tree = parse_expression(input, preg, token, syntax, nest, err);
    if (*err != REG_OKAY && tree == nullptr)
        return nullptr;
    while (!ends_branch(token, nest)) {
        re_tree *expr = parse_expression(input, preg, token, syntax, nest, err);
        if (*err != REG_OKAY && expr == nullptr) {
            discard_tree(tree);
            return nullptr;
        }
        if (tree != nullptr && expr != nullptr) {
            re_tree *joined = create_tree(dfa, tree, expr, TREE_CONCAT);
            if (joined == nullptr) {
                discard_tree(expr);
                discard_tree(tree);
                *err = REG_ESPACE;
                return nullptr;
            }
            tree = joined;
        } else if (tree == nullptr) {
            tree = expr;
        }
    }
    return tree;
}

re_tree *parse_reg_exp(re_string *input, regex_t *preg, re_token *token, reg_syntax_t syntax,
                       int nest, reg_errcode_t *err)
{
    re_automaton *dfa = preg->buffer;
    re_tree *tree = parse_branch(input, preg, token, syntax, nest, err);
    if (*err != REG_OKAY && tree == nullptr)
        return nullptr;
    while (token->kind == TOKEN_ALT) {
        fetch_token(token, input, syntax | RE_CARET_ANCHORS_HERE);
        re_tree *branch = nullptr;
        if (!ends_branch(token, nest)) {
            branch = parse_branch(input, preg, token, syntax, nest, err);
            if (*err != REG_OKAY && branch == nullptr) {
                discard_tree(tree);
                return nullptr;
            }
        }
        re_tree *alt = create_tree(dfa, tree, branch, TOKEN_ALT);
        if (alt == nullptr) {
            discard_tree(tree);
            discard_tree(branch);
            *err = REG_ESPACE;
            return nullptr;
        }
        tree = alt;
    }
    return tree;
}

re_tree *parse(re_string *input, regex_t *preg, reg_syntax_t syntax, reg_errcode_t *err)
{
    re_automaton *dfa = preg->buffer;
    dfa->syntax = syntax;
    re_token token;
    fetch_token(&token, input, syntax | RE_CARET_ANCHORS_HERE);
    re_tree *tree = parse_reg_exp(input, preg, &token, syntax, 0, err);
    if (*err != REG_OKAY && tree == nullptr)
        return nullptr;
    re_tree *eor = create_tree(dfa, nullptr, nullptr, TOKEN_END);
    re_tree *root = eor;
    if (eor != nullptr && tree != nullptr)
        root = create_tree(dfa, tree, eor, TREE_CONCAT);
    if (root == nullptr) {
        discard_tree(tree);
        *err = REG_ESPACE;
    }
    return root;
}

// ---------------------------------------------------------------------------
// NFA analysis

reg_errcode_t optimize_subexps(void *extra, re_tree *node)
{
    auto *dfa = static_cast<re_automaton *>(extra);
    if (node->token.kind == TOKEN_BACKREF && dfa->group_map != nullptr) {
        int32_t group = dfa->group_map[node->token.value.group];
        node->token.value.group = group;
        dfa->backref_groups_used |= uint64_t(1) << group;
    } else if (node->token.kind == TREE_GROUP && node->left != nullptr
               && node->left->token.kind == TREE_GROUP) {
        // A group directly around another: only the outer one is tracked.
        re_tree *inner = node->left;
        int32_t inner_group = inner->token.value.group;
        node->left = inner->left;
        if (node->left != nullptr)
            node->left->parent = node;
        dfa->group_map[inner_group] = dfa->group_map[node->token.value.group];
        if (inner_group < 64)
            dfa->backref_groups_used &= ~(uint64_t(1) << inner_group);
    }
    return REG_OKAY;
}

// A group becomes its open and close nodes around its body, or just its
// body when its positions are never needed.
re_tree *lower_subexp(reg_errcode_t *err, regex_t *preg, re_tree *node)
{
    re_automaton *dfa = preg->buffer;
    re_tree *body = node->left;
    int32_t group = node->token.value.group;
    if (preg->no_sub && body != nullptr
        && (group >= 64 || !(dfa->backref_groups_used & (uint64_t(1) << group))))
        return body;
    re_tree *open = create_tree(dfa, nullptr, nullptr, TOKEN_GROUP_OPEN);
    re_tree *close = create_tree(dfa, nullptr, nullptr, TOKEN_GROUP_CLOSE);
    re_tree *inner = body != nullptr && close != nullptr ? create_tree(dfa, body, close, TREE_CONCAT)
                                                         : close;
    re_tree *tree = open != nullptr && inner != nullptr ? create_tree(dfa, open, inner, TREE_CONCAT)
                                                        : nullptr;
    if (tree == nullptr) {
        // Keep the body reachable from the group so that it is released.
        if (body != nullptr)
            body->parent = node;
        *err = REG_ESPACE;
        return nullptr;
    }
    open->token.value.group = close->token.value.group = group;
    open->token.optional_group = close->token.optional_group = node->token.optional_group;
    return tree;
}

reg_errcode_t lower_subexps(void *extra, re_tree *node)
{
    auto *preg = static_cast<regex_t *>(extra);
    reg_errcode_t err = REG_OKAY;
    for (re_tree **child : {&node->left, &node->right}) {
        if (*child == nullptr || (*child)->token.kind != TREE_GROUP)
            continue;
        re_tree *lowered = lower_subexp(&err, preg, *child);
        if (lowered == nullptr)
            return err;
        *child = lowered;
        lowered->parent = node;
    }
    return REG_OKAY;
}

reg_errcode_t calc_first(void *extra, re_tree *node)
{
    auto *dfa = static_cast<re_automaton *>(extra);
    if (node->token.kind == TREE_CONCAT) {
        node->first = node->left->first;
        node->node_index = node->left->node_index;
        return REG_OKAY;
    }
    node->first = node;
    int32_t idx = re_dfa_add_node(dfa, node->token);
    if (idx == -1)
        return REG_ESPACE;
    node->node_index = idx;
    // Nodes made from the tree are no closure copies, even those from a
    // repetition's copied body (which are duplicated only to share sets).
    dfa->origin_of[idx] = -1;
    if (node->token.kind == TOKEN_ANCHOR)
        dfa->nodes[idx].constraint = node->token.value.anchor;
    return REG_OKAY;
}

reg_errcode_t calc_next(void *, re_tree *node)
{
    switch (node->token.kind) {
    case TOKEN_STAR:
        node->left->next = node;
        break;
    case TREE_CONCAT:
        node->left->next = node->right->first;
        node->right->next = node->next;
        break;
    default:
        if (node->left != nullptr)
            node->left->next = node->next;
        if (node->right != nullptr)
            node->right->next = node->next;
        break;
    }
    return REG_OKAY;
}

reg_errcode_t link_nfa_nodes(void *extra, re_tree *node)
{
    auto *dfa = static_cast<re_automaton *>(extra);
    int32_t idx = node->node_index;
    reg_errcode_t err = REG_OKAY;
    switch (node->token.kind) {
    case TREE_CONCAT:
    case TOKEN_END:
        break;
    case TOKEN_STAR:
    case TOKEN_ALT: {
        dfa->has_alternatives = 1;
        int32_t left = node->left != nullptr ? node->left->first->node_index : node->next->node_index;
        int32_t right = node->right != nullptr ? node->right->first->node_index
                                               : node->next->node_index;
        err = re_node_set_init_2(&dfa->eps_dests[idx], left, right);
        break;
    }
    case TOKEN_ANCHOR:
    case TOKEN_GROUP_OPEN:
    case TOKEN_GROUP_CLOSE:
        err = re_node_set_init_1(&dfa->eps_dests[idx], node->next->node_index);
        break;
    case TOKEN_BACKREF:
        dfa->next_of[idx] = node->next->node_index;
        err = re_node_set_init_1(&dfa->eps_dests[idx], node->next->node_index);
        break;
    default:
        dfa->next_of[idx] = node->next->node_index;
        break;
    }
    return err;
}

int32_t duplicate_node(re_automaton *dfa, int32_t source, unsigned constraint)
{
    re_token token = dfa->nodes[source];
    int32_t idx = re_dfa_add_node(dfa, token);
    if (idx == -1)
        return -1;
    dfa->nodes[idx].constraint = constraint | token.constraint;
    dfa->nodes[idx].duplicated = 1;
    dfa->origin_of[idx] = source;
    return idx;
}

// A node made by duplicate_node for a constrained closure, as opposed to one
// made from the tree (a repetition's copied body is duplicated too).
bool is_closure_copy(const re_automaton *dfa, int32_t idx)
{
    return dfa->nodes[idx].duplicated && dfa->origin_of[idx] != -1;
}

int32_t search_duplicated_node(const re_automaton *dfa, int32_t source, unsigned constraint)
{
    for (int32_t idx = static_cast<int32_t>(dfa->node_count) - 1;
         idx > 0 && is_closure_copy(dfa, idx); idx--)
        if (dfa->origin_of[idx] == source && dfa->nodes[idx].constraint == constraint)
            return idx;
    return -1;
}

// A two-way node whose first destination's chain is being copied; its
// second destination is copied when that chain ends.
struct PendingCopy {
    int32_t source;
    int32_t copy;
    unsigned constraint;
};

// Adds dest as the only (or next) epsilon destination of node.
bool add_dest(re_automaton *dfa, int32_t node, int32_t dest)
{
    return dest != -1 && re_node_set_insert(&dfa->eps_dests[node], dest) >= 0;
}

// How link_copy pointed a copy at its destination's copy.
enum class CopyLink { joined, made, failed };

// Whether node is a copy that carries constraint already: copying it again
// under constraint would make its twin.  (A node whose destinations were
// pointed at copies leads into them.)
bool copy_carries(const re_automaton *dfa, int32_t node, unsigned constraint)
{
    return is_closure_copy(dfa, node) && (constraint & ~dfa->nodes[node].constraint) == 0;
}

// The copy of dest under constraint that exists already, or -1: dest itself
// when it carries the constraint, else a copy made from dest before.
int32_t existing_copy(const re_automaton *dfa, int32_t dest, unsigned constraint)
{
    if (copy_carries(dfa, dest, constraint))
        return dest;
    return search_duplicated_node(dfa, dest, constraint | dfa->nodes[dest].constraint);
}

// Adds to copy's epsilon destinations the copy of dest under constraint.
// A copy made before heads the same chain as a new one would: copy is joined
// to it (the walk has nothing more to copy there).  Otherwise a new copy is
// made, in *made, for the walk to go on from.  Copying again would copy the
// rest of the chain once per constrained node before it, as under (^){n}.
CopyLink link_copy(re_automaton *dfa, int32_t copy, int32_t dest, unsigned constraint, int32_t *made)
{
    const int32_t existing = existing_copy(dfa, dest, constraint);
    if (existing != -1)
        return add_dest(dfa, copy, existing) ? CopyLink::joined : CopyLink::failed;
    *made = duplicate_node(dfa, dest, constraint);
    return add_dest(dfa, copy, *made) ? CopyLink::made : CopyLink::failed;
}

// Walks from source along epsilon edges, building a parallel chain of copies
// that carry the accumulated constraint, starting at copy.  Chains that fork
// (two destinations) are followed first-destination first, as a recursive
// walk would, with the forks kept on an explicit stack.
reg_errcode_t duplicate_node_closure(re_automaton *dfa, int32_t source, int32_t copy,
                                     int32_t root, unsigned constraint)
{
    WorkStack<PendingCopy> pending;
    for (;;) {
        int32_t source_dest = -1, copy_dest = -1;
        bool chain_ends = false;
        if (dfa->nodes[source].kind == TOKEN_BACKREF) {
            source_dest = dfa->next_of[source];
            re_node_set_empty(&dfa->eps_dests[copy]);
            copy_dest = duplicate_node(dfa, source_dest, constraint);
            if (copy_dest == -1)
                return REG_ESPACE;
            dfa->next_of[copy] = dfa->next_of[source];
            if (!add_dest(dfa, copy, copy_dest))
                return REG_ESPACE;
        } else if (dfa->eps_dests[source].count == 0) {
            dfa->next_of[copy] = dfa->next_of[source];
            chain_ends = true;
        } else if (dfa->eps_dests[source].count == 1) {
            source_dest = dfa->eps_dests[source].members[0];
            re_node_set_empty(&dfa->eps_dests[copy]);
            if (source == root && copy != source) {
                // Back at the root around a loop: tie into the root's chain.
                if (!add_dest(dfa, copy, source_dest))
                    return REG_ESPACE;
                chain_ends = true;
            } else {
                constraint |= dfa->nodes[source].constraint;
                const CopyLink link = link_copy(dfa, copy, source_dest, constraint, &copy_dest);
                if (link == CopyLink::failed)
                    return REG_ESPACE;
                chain_ends = link == CopyLink::joined;
            }
        } else {
            source_dest = dfa->eps_dests[source].members[0];
            re_node_set_empty(&dfa->eps_dests[copy]);
            copy_dest = copy_carries(dfa, source_dest, constraint)
                ? source_dest : search_duplicated_node(dfa, source_dest, constraint);
            if (copy_dest == -1) {
                copy_dest = duplicate_node(dfa, source_dest, constraint);
                if (!add_dest(dfa, copy, copy_dest))
                    return REG_ESPACE;
                if (!pending.push({source, copy, constraint}))
                    return REG_ESPACE;
                source = source_dest;
                copy = copy_dest;
                continue;
            }
            if (!add_dest(dfa, copy, copy_dest))
                return REG_ESPACE;
            source_dest = dfa->eps_dests[source].members[1];
            const CopyLink link = link_copy(dfa, copy, source_dest, constraint, &copy_dest);
            if (link == CopyLink::failed)
                return REG_ESPACE;
            chain_ends = link == CopyLink::joined;
        }

        while (chain_ends) {
            if (pending.empty())
                return REG_OKAY;
            // Resume the latest fork with its second destination.
            PendingCopy fork = pending.pop();
            constraint = fork.constraint;
            source_dest = dfa->eps_dests[fork.source].members[1];
            const CopyLink link = link_copy(dfa, fork.copy, source_dest, constraint, &copy_dest);
            if (link == CopyLink::failed)
                return REG_ESPACE;
            chain_ends = link == CopyLink::joined;
        }
        source = source_dest;
        copy = copy_dest;
    }
}

// Epsilon closures are computed by strongly connected components (Tarjan's
// algorithm with explicit stacks): the nodes of an epsilon cycle reach the
// same nodes, so they share one closure, and every closure is made once.
// Nodes are opened in the order of a depth-first walk from each node in
// turn, which is when a constrained node has its destinations pointed at
// constrained copies.

// Per node, the walk's bookkeeping.
struct ClosureMark {
    int32_t order;      // when the walk opened it; -1: not yet
    int32_t low;        // the lowest order it reaches among open nodes
    bool open;          // on the component stack
};

// The marks of every node, growing with the automaton (copies are added
// during the walk).
class ClosureMarks {
public:
    ClosureMarks() = default;
    ClosureMarks(const ClosureMarks &) = delete;
    ClosureMarks &operator=(const ClosureMarks &) = delete;
    ~ClosureMarks() { std::free(marks_); }

    // Room for count nodes; false when memory is short.
    bool cover(uint64_t count)
    {
        if (count <= size_)
            return true;
        const uint64_t capacity = std::max(count, 2 * size_);
        if (capacity > SIZE_MAX / sizeof(ClosureMark))
            return false;
        auto *marks = static_cast<ClosureMark *>(std::realloc(marks_, capacity * sizeof(ClosureMark)));
        if (marks == nullptr)
            return false;
        for (uint64_t i = size_; i < capacity; i++)
            marks[i] = ClosureMark{ -1, 0, false };
        marks_ = marks;
        size_ = capacity;
        return true;
    }
    ClosureMark &operator[](int32_t node) { return marks_[node]; }

private:
    ClosureMark *marks_ = nullptr;
    uint64_t size_ = 0;
};

// A node of the walk and the next of its epsilon destinations to follow.
struct ClosureFrame {
    int32_t node;
    int32_t next_dest;
};

struct ClosureWalk {
    ClosureMarks marks;
    WorkStack<ClosureFrame> frames;
    WorkStack<int32_t> component;   // the open nodes, in opening order
    int32_t opened = 0;
};

// Opens node: gives it its order and, when it carries a constraint, points
// its epsilon destinations at constrained copies.
reg_errcode_t open_closure(re_automaton *dfa, ClosureWalk &walk, int32_t node)
{
    if (!walk.marks.cover(dfa->node_count) || !walk.component.push(node) || !walk.frames.push({ node, 0 }))
        return REG_ESPACE;
    walk.marks[node] = ClosureMark{ walk.opened, walk.opened, true };
    walk.opened++;
    unsigned constraint = dfa->nodes[node].constraint;
    if (constraint && dfa->eps_dests[node].count
        && !is_closure_copy(dfa, dfa->eps_dests[node].members[0]))
        return duplicate_node_closure(dfa, node, node, node, constraint);
    return REG_OKAY;
}

// Closes the component that root opened: its nodes, with the closures of
// the destinations they have outside it (all made already), make one
// closure, which each of its nodes gets.
reg_errcode_t close_component(re_automaton *dfa, ClosureWalk &walk, int32_t root)
{
    size_t first = walk.component.size();
    do
        first--;
    while (walk.component.at(first) != root);
    const size_t members = walk.component.size() - first;

    re_node_set closure;
    if (re_node_set_alloc(&closure, static_cast<int32_t>(members)) != REG_OKAY)
        return REG_ESPACE;
    reg_errcode_t err = REG_OKAY;
    for (size_t k = first; k < walk.component.size() && err == REG_OKAY; k++)
        if (re_node_set_insert(&closure, walk.component.at(k)) < 0)
            err = REG_ESPACE;
    for (size_t k = first; k < walk.component.size() && err == REG_OKAY; k++) {
        const int32_t node = walk.component.at(k);
        if (!is_epsilon_kind(dfa->nodes[node].kind))
            continue;
        const re_node_set &dests = dfa->eps_dests[node];
        for (int32_t j = 0; j < dests.count && err == REG_OKAY; j++)
            if (!walk.marks[dests.members[j]].open)
                err = re_node_set_merge(&closure, &dfa->eps_closure[dests.members[j]]);
    }
    budget.closure_members += static_cast<size_t>(closure.count) * members;
    if (err == REG_OKAY && budget.closure_members > MAX_CLOSURE_MEMBERS)
        err = REG_ESPACE;
    for (size_t k = walk.component.size(); err == REG_OKAY && k-- > first + 1;)
        err = re_node_set_init_copy(&dfa->eps_closure[walk.component.at(k)], &closure);
    if (err != REG_OKAY) {
        re_node_set_free(&closure);
        return err;
    }
    dfa->eps_closure[root] = closure;
    while (walk.component.size() > first)
        walk.marks[walk.component.pop()].open = false;
    return REG_OKAY;
}

reg_errcode_t calc_eclosure(re_automaton *dfa)
{
    ClosureWalk walk;
    for (uint64_t idx = 0; idx < dfa->node_count; idx++) {
        if (!walk.marks.cover(dfa->node_count))
            return REG_ESPACE;
        const auto start = static_cast<int32_t>(idx);
        if (walk.marks[start].order != -1 || dfa->eps_closure[start].count != 0)
            continue;
        reg_errcode_t err = open_closure(dfa, walk, start);
        while (err == REG_OKAY && !walk.frames.empty()) {
            ClosureFrame &top = walk.frames.top();
            const int32_t node = top.node;
            if (is_epsilon_kind(dfa->nodes[node].kind) && top.next_dest < dfa->eps_dests[node].count) {
                const int32_t dest = dfa->eps_dests[node].members[top.next_dest];
                if (!walk.marks.cover(dfa->node_count))
                    return REG_ESPACE;
                if (walk.marks[dest].order == -1 && dfa->eps_closure[dest].count == 0) {
                    err = open_closure(dfa, walk, dest);    // top is not used past here
                    continue;
                }
                if (walk.marks[dest].open)
                    walk.marks[node].low = std::min(walk.marks[node].low, walk.marks[dest].order);
                top.next_dest++;
                continue;
            }
            walk.frames.pop();
            if (walk.marks[node].low == walk.marks[node].order)
                err = close_component(dfa, walk, node);
            if (err == REG_OKAY && !walk.frames.empty()) {
                ClosureFrame &parent = walk.frames.top();
                walk.marks[parent.node].low = std::min(walk.marks[parent.node].low, walk.marks[node].low);
                parent.next_dest++;
            }
        }
        if (err != REG_OKAY)
            return err;
    }
    return REG_OKAY;
}

reg_errcode_t calc_inveclosure(re_automaton *dfa)
{
    for (uint64_t idx = 0; idx < dfa->node_count; idx++)
        re_node_set_init_empty(&dfa->inv_eps_closure[idx]);
    for (uint64_t src = 0; src < dfa->node_count; src++) {
        const re_node_set &closure = dfa->eps_closure[src];
        for (int32_t j = 0; j < closure.count; j++)
            if (re_node_set_insert_last(&dfa->inv_eps_closure[closure.members[j]],
                                        static_cast<int32_t>(src)) < 0)
                return REG_ESPACE;
    }
    return REG_OKAY;
}

reg_errcode_t analyze(regex_t *preg)
{
    re_automaton *dfa = preg->buffer;
    size_t capacity = dfa->node_capacity;
    dfa->next_of = static_cast<int32_t *>(std::malloc(capacity * sizeof(int32_t)));
    dfa->origin_of = static_cast<int32_t *>(std::malloc(capacity * sizeof(int32_t)));
    dfa->eps_dests = static_cast<re_node_set *>(std::malloc(capacity * sizeof(re_node_set)));
    dfa->eps_closure = static_cast<re_node_set *>(std::malloc(capacity * sizeof(re_node_set)));
    if (!dfa->next_of || !dfa->origin_of || !dfa->eps_dests || !dfa->eps_closure)
        return REG_ESPACE;

    if (preg->re_nsub > 0) {
        dfa->group_map = static_cast<int32_t *>(std::malloc(preg->re_nsub * sizeof(int32_t)));
        if (dfa->group_map != nullptr) {
            for (uint64_t i = 0; i < preg->re_nsub; i++)
                dfa->group_map[i] = static_cast<int32_t>(i);
            preorder(dfa->tree_root, optimize_subexps, dfa);
            uint64_t i = 0;
            while (i < preg->re_nsub && dfa->group_map[i] == static_cast<int32_t>(i))
                i++;
            if (i == preg->re_nsub) {
                std::free(dfa->group_map);
                dfa->group_map = nullptr;
            }
        }
    }

    reg_errcode_t err = postorder(dfa->tree_root, lower_subexps, preg);
    if (err == REG_OKAY)
        err = postorder(dfa->tree_root, calc_first, dfa);
    if (err == REG_OKAY)
        err = preorder(dfa->tree_root, calc_next, dfa);
    if (err == REG_OKAY)
        err = preorder(dfa->tree_root, link_nfa_nodes, dfa);
    if (err == REG_OKAY)
        err = calc_eclosure(dfa);
    if (err != REG_OKAY)
        return err;

    if ((!preg->no_sub && preg->re_nsub > 0 && dfa->has_alternatives) || dfa->backref_count > 0) {
        dfa->inv_eps_closure =
            static_cast<re_node_set *>(std::malloc(dfa->node_count * sizeof(re_node_set)));
        if (dfa->inv_eps_closure == nullptr)
            return REG_ESPACE;
        err = calc_inveclosure(dfa);
    }
    return err;
}

// In a UTF-8 locale a pattern that needs no wide-character matching is
// matched byte by byte: its bytes are whole characters or parts of literal
// ones, and its periods match one whole UTF-8 character.
void optimize_utf8(re_automaton *dfa)
{
    bool has_period = false;
    bool high_bytes = false;
    for (uint64_t i = 0; i < dfa->node_count; i++) {
        const re_token &node = dfa->nodes[i];
        switch (node.kind) {
        case TOKEN_CHAR:
            if (node.value.byte >= 0x80)
                high_bytes = true;
            break;
        case TOKEN_ANCHOR:
            switch (node.value.anchor) {
            case ANCHOR_LINE_START:
            case ANCHOR_LINE_END:
            case ANCHOR_BUF_START:
            case ANCHOR_BUF_END:
                break;
            default:
                return;  // word anchors need character context
            }
            break;
        case TOKEN_ANY:
            has_period = true;
            break;
        case TOKEN_BACKREF:
        case TOKEN_ALT:
        case TOKEN_END:
        case TOKEN_STAR:
        case TOKEN_GROUP_OPEN:
        case TOKEN_GROUP_CLOSE:
            break;
        case TOKEN_BYTE_SET:
            if (node.value.byte_set->words[2] != 0 || node.value.byte_set->words[3] != 0)
                return;
            break;
        default:
            return;
        }
    }
    if (high_bytes || has_period) {
        for (uint64_t i = 0; i < dfa->node_count; i++) {
            re_token &node = dfa->nodes[i];
            if (node.kind == TOKEN_CHAR && node.value.byte >= 0x80)
                node.mid_multibyte = 0;
            else if (node.kind == TOKEN_ANY)
                node.kind = TOKEN_ANY_UTF8;
        }
    }
    dfa->max_char_bytes = 1;
    dfa->utf8_locale = 0;
    dfa->has_multibyte_node = dfa->backref_count > 0 || has_period;
}

// ---------------------------------------------------------------------------
// The compiled form

bool is_utf8_codeset(const char *name)
{
    if (name == nullptr || std::strlen(name) < 4)
        return false;
    if (std::tolower(static_cast<unsigned char>(name[0])) != 'u'
        || std::tolower(static_cast<unsigned char>(name[1])) != 't'
        || std::tolower(static_cast<unsigned char>(name[2])) != 'f')
        return false;
    const char *rest = name + 3;
    if (*rest == '-')
        rest++;
    return std::strcmp(rest, "8") == 0;
}

reg_errcode_t init_dfa(re_automaton *dfa, size_t pat_len)
{
    std::memset(dfa, 0, sizeof(*dfa));
    dfa->tree_chunk_used = TREE_CHUNK_NODES;
    // Node indices and text positions are signed 32-bit.
    if (pat_len == SIZE_MAX || pat_len >= size_t(INT32_MAX))
        return REG_ESPACE;

    dfa->node_capacity = pat_len + 1;
    dfa->nodes = static_cast<re_token *>(std::malloc(dfa->node_capacity * sizeof(re_token)));

    size_t table_size = 1;
    while (table_size <= pat_len)
        table_size <<= 1;
    dfa->state_buckets = static_cast<re_state_bucket *>(std::calloc(table_size, sizeof(re_state_bucket)));
    dfa->bucket_mask = static_cast<uint32_t>(table_size - 1);

    dfa->max_char_bytes = static_cast<int32_t>(MB_CUR_MAX);
    dfa->utf8_locale = is_utf8_codeset(nl_langinfo(CODESET));
    if (dfa->max_char_bytes > 1) {
        if (dfa->utf8_locale) {
            dfa->single_byte_set = &utf8_single_byte_set;
        } else {
            dfa->single_byte_set = static_cast<bitset *>(std::calloc(1, sizeof(bitset)));
            if (dfa->single_byte_set == nullptr)
                return REG_ESPACE;
            for (int ch = 0; ch < 256; ch++) {
                wint_t wc = btowc(ch);
                if (wc != WEOF)
                    bitset_set(*dfa->single_byte_set, ch);
                if (ch < 128 && wc != static_cast<wint_t>(ch))
                    dfa->ascii_remapped = 1;
            }
        }
    }
    if (dfa->nodes == nullptr || dfa->state_buckets == nullptr)
        return REG_ESPACE;
    return REG_OKAY;
}

void free_dfa_content(re_automaton *dfa)
{
    if (dfa->nodes != nullptr)
        for (uint64_t i = 0; i < dfa->node_count; i++)
            free_token(&dfa->nodes[i]);
    std::free(dfa->nodes);
    std::free(dfa->next_of);
    std::free(dfa->origin_of);
    for (uint64_t i = 0; i < dfa->node_count; i++) {
        if (dfa->eps_dests != nullptr)
            re_node_set_free(&dfa->eps_dests[i]);
        if (dfa->eps_closure != nullptr)
            re_node_set_free(&dfa->eps_closure[i]);
        if (dfa->inv_eps_closure != nullptr)
            re_node_set_free(&dfa->inv_eps_closure[i]);
    }
    std::free(dfa->eps_dests);
    std::free(dfa->eps_closure);
    std::free(dfa->inv_eps_closure);
    re_free_state_table(dfa);
    std::free(dfa->state_buckets);
    if (dfa->single_byte_set != &utf8_single_byte_set)
        std::free(dfa->single_byte_set);
    std::free(dfa->group_map);
    std::free(dfa);
}

reg_errcode_t free_tree_unlinked(void *, re_tree *node)
{
    // Tokens that became NFA nodes are released with the automaton.
    if (node->node_index < 0 && node->token.kind != TREE_CONCAT)
        free_token(&node->token);
    return REG_OKAY;
}

void free_workarea_compile(re_automaton *dfa, bool failed)
{
    if (failed && dfa->tree_root != nullptr)
        postorder(dfa->tree_root, free_tree_unlinked, nullptr);
    for (re_tree_chunk *chunk = dfa->tree_chunks; chunk != nullptr;) {
        re_tree_chunk *older = chunk->older;
        std::free(chunk);
        chunk = older;
    }
    dfa->tree_chunks = nullptr;
    dfa->tree_chunk_used = TREE_CHUNK_NODES;
    dfa->tree_root = nullptr;
    std::free(dfa->origin_of);
    dfa->origin_of = nullptr;
}

// The start states for the start node's closure, in the four contexts.
reg_errcode_t build_start_states(re_automaton *dfa)
{
    re_node_set init_nodes;
    if (re_node_set_init_copy(&init_nodes, &dfa->eps_closure[dfa->start_node]) != REG_OKAY)
        return REG_ESPACE;

    // A back-reference to a group that is already closed at the start can be
    // passed at once (the group matched empty): its successor starts too.
    if (dfa->backref_count > 0) {
        for (int32_t i = 0; i < init_nodes.count; i++) {
            int32_t node = init_nodes.members[i];
            if (dfa->nodes[node].kind != TOKEN_BACKREF)
                continue;
            bool closed = false;
            for (int32_t j = 0; j < init_nodes.count && !closed; j++) {
                const re_token &other = dfa->nodes[init_nodes.members[j]];
                closed = other.kind == TOKEN_GROUP_CLOSE
                      && other.value.group == dfa->nodes[node].value.group;
            }
            if (!closed)
                continue;
            int32_t dest = dfa->eps_dests[node].members[0];
            if (!re_node_set_contains(&init_nodes, dest)) {
                if (re_node_set_merge(&init_nodes, &dfa->eps_closure[dest]) != REG_OKAY) {
                    re_node_set_free(&init_nodes);
                    return REG_ESPACE;
                }
                i = 0;
            }
        }
    }

    reg_errcode_t err;
    dfa->start_state = re_acquire_state_context(&err, dfa, &init_nodes, 0);
    if (dfa->start_state == nullptr) {
        re_node_set_free(&init_nodes);
        return err;
    }
    if (dfa->start_state->has_constraint) {
        dfa->start_state_word = re_acquire_state_context(&err, dfa, &init_nodes, CTX_WORD);
        if (dfa->start_state_word != nullptr)
            dfa->start_state_newline = re_acquire_state_context(&err, dfa, &init_nodes, CTX_NEWLINE);
        if (dfa->start_state_newline != nullptr)
            dfa->start_state_bufstart =
                re_acquire_state_context(&err, dfa, &init_nodes, CTX_NEWLINE | CTX_BUF_START);
        if (dfa->start_state_bufstart == nullptr) {
            re_node_set_free(&init_nodes);
            return err;
        }
    } else {
        dfa->start_state_word = dfa->start_state_newline = dfa->start_state_bufstart =
            dfa->start_state;
    }
    re_node_set_free(&init_nodes);
    return REG_OKAY;
}

reg_errcode_t create_initial_state(re_automaton *dfa)
{
    dfa->start_node = dfa->tree_root->first->node_index;
    return build_start_states(dfa);
}

// Forgets the compiled form after a failure: the buffer can be compiled again.
void drop_compiled_form(regex_t *preg)
{
    free_dfa_content(preg->buffer);
    preg->buffer = nullptr;
    preg->allocated = 0;
}

// ---------------------------------------------------------------------------
// Fastmap

void re_set_fastmap(char *fastmap, bool fold, int byte)
{
    fastmap[byte] = 1;
    if (fold)
        fastmap[std::tolower(byte)] = 1;
}

// Marks the first byte of wc's multibyte form.
void mark_wide_first_byte(char *fastmap, bool fold, wint_t wc)
{
    char buf[MB_LEN_MAX];
    mbstate_t state{};
    if (wcrtomb(buf, static_cast<wchar_t>(wc), &state) != static_cast<size_t>(-1))
        re_set_fastmap(fastmap, fold, static_cast<unsigned char>(buf[0]));
}

// The first bytes of a character's case variants: the search folds the text
// to upper case (and the pattern with it), so the upper-case form is the one
// it compares, also where folding changes the character's length.
void mark_case_variants(char *fastmap, wint_t wc)
{
    mark_wide_first_byte(fastmap, false, towlower(wc));
    mark_wide_first_byte(fastmap, false, towupper(wc));
}

void re_compile_fastmap_iter(regex_t *bufp, const re_state *init_state, char *fastmap)
{
    re_automaton *dfa = bufp->buffer;
    bool icase = (bufp->syntax & RE_ICASE) != 0;
    bool fold = dfa->max_char_bytes == 1 && icase;
    for (int32_t n = 0; n < init_state->nodes.count; n++) {
        int32_t node = init_state->nodes.members[n];
        const re_token &token = dfa->nodes[node];
        switch (token.kind) {
        case TOKEN_CHAR:
            re_set_fastmap(fastmap, fold, token.value.byte);
            if (icase && dfa->max_char_bytes > 1) {
                // Gather the bytes of the whole character.
                unsigned char buf[MB_LEN_MAX];
                int len = 0;
                buf[len++] = token.value.byte;
                for (uint64_t next = static_cast<uint64_t>(node) + 1;
                     next < dfa->node_count && len < dfa->max_char_bytes && len < MB_LEN_MAX
                     && dfa->nodes[next].kind == TOKEN_CHAR && dfa->nodes[next].mid_multibyte;
                     next++)
                    buf[len++] = dfa->nodes[next].value.byte;
                wchar_t wc;
                mbstate_t state{};
                if (mbrtowc(&wc, reinterpret_cast<const char *>(buf), static_cast<size_t>(len), &state)
                    == static_cast<size_t>(len))
                    mark_case_variants(fastmap, static_cast<wint_t>(wc));
            }
            break;
        case TOKEN_BYTE_SET:
            for (int b = 0; b < 256; b++)
                if (bitset_contain(*token.value.byte_set, b))
                    re_set_fastmap(fastmap, fold, b);
            break;
        case TOKEN_WIDE_SET: {
            const re_charset *cset = token.value.charset;
            if (dfa->max_char_bytes > 1 && (cset->class_count || cset->range_count || cset->negated)) {
                // Any character can be in such a set: mark every byte that
                // begins a multibyte character.
                for (int b = 0; b < 256; b++) {
                    char c = static_cast<char>(b);
                    mbstate_t state{};
                    if (mbrtowc(nullptr, &c, 1, &state) == static_cast<size_t>(-2))
                        fastmap[b] = 1;
                }
            } else {
                for (int32_t i = 0; i < cset->wide_char_count; i++) {
                    mark_wide_first_byte(fastmap, fold, static_cast<wint_t>(cset->wide_chars[i]));
                    if (icase && dfa->max_char_bytes > 1)
                        mark_case_variants(fastmap, static_cast<wint_t>(cset->wide_chars[i]));
                }
            }
            break;
        }
        case TOKEN_ANY:
        case TOKEN_ANY_UTF8:
        case TOKEN_END:
            std::memset(fastmap, 1, 256);
            if (token.kind == TOKEN_END)
                bufp->can_be_null = 1;
            return;
        default:
            break;
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Entry points

reg_syntax_t re_set_syntax(reg_syntax_t syntax)
{
    reg_syntax_t old = re_syntax_options;
    re_syntax_options = syntax;
    return old;
}

const char *re_error_message(reg_errcode_t code)
{
    size_t idx = static_cast<size_t>(code);
    if (idx >= ERROR_COUNT)
        idx = REG_BADPAT;
    return gettext(error_texts + error_offsets[idx]);
}

void init_word_char(re_automaton *dfa)
{
    dfa->word_table_ready = 1;
    for (int c = 0; c < 256; c++)
        if (std::isupper(c) || std::islower(c) || std::isdigit(c) || c == '_')
            bitset_set(dfa->word_bytes, c);
}

reg_errcode_t re_compile_internal(regex_t *preg, const char *pattern, size_t length,
                                  reg_syntax_t syntax)
{
    preg->fastmap_accurate = 0;
    preg->syntax = syntax;
    preg->not_bol = preg->not_eol = 0;
    preg->used = 0;
    preg->re_nsub = 0;
    preg->can_be_null = 0;
    preg->regs_allocated = REGS_NONE;

    re_automaton *dfa = preg->buffer;
    if (preg->allocated < sizeof(re_automaton)) {
        // The old compiled form is reallocated; on failure it stays as it was.
        dfa = static_cast<re_automaton *>(std::realloc(preg->buffer, sizeof(re_automaton)));
        if (dfa == nullptr)
            return REG_ESPACE;
        preg->allocated = sizeof(re_automaton);
        preg->buffer = dfa;
    }
    preg->used = sizeof(re_automaton);

    reg_errcode_t err = init_dfa(dfa, length);
    if (err != REG_OKAY) {
        drop_compiled_form(preg);
        return err;
    }
    budget = CompileBudget{};

    re_string input{};
    err = re_string_construct(&input, pattern, static_cast<int32_t>(length), preg->translate,
                              (syntax & RE_ICASE) != 0, dfa);
    if (err == REG_OKAY) {
        dfa->tree_root = parse(&input, preg, syntax, &err);
        if (dfa->tree_root != nullptr)
            err = analyze(preg);
    }
    if (err == REG_OKAY && dfa->utf8_locale && !(syntax & RE_ICASE) && preg->translate == nullptr)
        optimize_utf8(dfa);
    if (err == REG_OKAY)
        err = create_initial_state(dfa);

    free_workarea_compile(dfa, err != REG_OKAY);
    re_string_destruct(&input);
    if (err != REG_OKAY)
        drop_compiled_form(preg);
    return err;
}

const char *re_compile_pattern(const char *pattern, size_t length, regex_t *buffer)
{
    buffer->no_sub = (re_syntax_options & RE_NO_SUB) != 0;
    buffer->newline_anchor = 1;
    reg_errcode_t err = re_compile_internal(buffer, pattern, length, re_syntax_options);
    if (err == REG_OKAY)
        return nullptr;
    return re_error_message(err);
}

void regfree(regex_t *buffer)
{
    if (buffer->buffer != nullptr)
        free_dfa_content(buffer->buffer);
    buffer->buffer = nullptr;
    buffer->allocated = 0;
    std::free(buffer->fastmap);
    buffer->fastmap = nullptr;
    std::free(buffer->translate);
    buffer->translate = nullptr;
}

int re_compile_fastmap(regex_t *bufp)
{
    re_automaton *dfa = bufp->buffer;
    char *fastmap = bufp->fastmap;
    if (dfa == nullptr || fastmap == nullptr || dfa->start_state == nullptr)
        return 0;
    std::memset(fastmap, 0, 256);
    re_compile_fastmap_iter(bufp, dfa->start_state, fastmap);
    for (const re_state *state : {dfa->start_state_word, dfa->start_state_newline,
                                  dfa->start_state_bufstart})
        if (state != dfa->start_state)
            re_compile_fastmap_iter(bufp, state, fastmap);
    bufp->fastmap_accurate = 1;
    return 0;
}

reg_errcode_t re_trim_state_table(re_automaton *dfa)
{
    if (dfa->state_bytes <= RE_STATE_TABLE_BUDGET / 2)
        return REG_OKAY;
    re_free_state_table(dfa);
    return build_start_states(dfa);
}
