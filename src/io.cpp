// io: the search for program files along AWKPATH and for extension
// libraries along AWKLIBPATH, and opening a program source for the lexer.
#include "awk.h"

#include <algorithm>

#include <unistd.h>

namespace {

const char *const defpath = ".:/usr/local/share/awk";
const char *const deflibpath = "/usr/local/lib/vorn";
constexpr char envsep = ':';
constexpr const char *awk_suffix = ".awk";
constexpr const char *extlib_suffix = ".so";

// A program file is also looked for in the current directory first; a
// library only where the path says.
SEARCH_PATH pi_awkpath = { "AWKPATH", &defpath, true, nullptr, 0 };
SEARCH_PATH pi_awklibpath = { "AWKLIBPATH", &deflibpath, false, nullptr, 0 };

// The list starts with room for five entries and its terminator, and grows
// by five slots whenever the terminator's slot would be taken.
constexpr size_t initial_slots = 6;
constexpr size_t slot_increment = 5;

void append_entry(SEARCH_PATH *pi, size_t *count, size_t *slots, const char *dir, size_t len)
{
    bool has_slash = isdirpunct(static_cast<unsigned char>(dir[len - 1]));
    size_t entry_len = has_slash ? len : len + 1;
    auto *entry = static_cast<char *>(emalloc(entry_len + 1, "init_awkpath", "p"));
    memcpy(entry, dir, len);
    entry[entry_len - 1] = '/';
    entry[entry_len] = '\0';

    if (*count + 1 == *slots) {
        size_t new_slots = *slots + slot_increment;
        pi->awkpath = static_cast<char **>(erealloc(pi->awkpath, new_slots * sizeof(char *),
                                                    "init_awkpath", "pi->awkpath"));
        std::fill(pi->awkpath + *slots, pi->awkpath + new_slots, nullptr);
        *slots = new_slots;
    }
    pi->awkpath[(*count)++] = entry;
    pi->max_len = std::max(pi->max_len, static_cast<int>(entry_len));
}

// `dir` (ending in '/') followed by `name`, into `buf`.  The entry for the
// current directory gives the bare name.
void make_candidate(char *buf, const char *dir, const char *name)
{
    if (strcmp(dir, "./") == 0 || strcmp(dir, ".") == 0) {
        strcpy(buf, name);
        return;
    }
    strcpy(buf, dir);
    strcat(buf, name);
}

// `name` with `suffix` appended, searched for along `pi`.
char *find_with_suffix(const char *name, const char *suffix, const char *object,
                       struct stat *stb, int *errcode, SEARCH_PATH *pi)
{
    size_t len = strlen(name) + strlen(suffix) + 1;
    auto *file = static_cast<char *>(emalloc(len, "find_source", object));
    snprintf(file, len, "%s%s", name, suffix);
    char *path = do_find_source(file, stb, errcode, pi);
    free(file);
    return path;
}

bool ends_with(const char *name, const char *suffix)
{
    size_t len = strlen(name);
    size_t suffix_len = strlen(suffix);
    return len >= suffix_len && strcmp(name + len - suffix_len, suffix) == 0;
}

} // namespace

void init_awkpath(SEARCH_PATH *pi)
{
    pi->max_len = 0;
    const char *path = getenv(pi->envname);
    if (path == nullptr || *path == '\0')
        path = *pi->default_path;

    size_t slots = initial_slots;
    pi->awkpath = static_cast<char **>(ezalloc(slots * sizeof(char *), "init_awkpath", "pi->awkpath"));
    size_t count = 0;
    // Empty stretches ("::", a leading or trailing ':') add nothing.
    for (const char *p = path; *p != '\0';) {
        const char *sep = strchr(p, envsep);
        size_t len = sep != nullptr ? static_cast<size_t>(sep - p) : strlen(p);
        if (len > 0)
            append_entry(pi, &count, &slots, p, len);
        p += len;
        if (*p == envsep)
            p++;
    }
    pi->awkpath[count] = nullptr;
}

char *get_cwd()
{
    size_t bsize = 100;
    auto *buf = static_cast<char *>(emalloc(bsize, "get_cwd", "buf"));
    while (getcwd(buf, bsize) == nullptr) {
        if (errno != ERANGE) {
            int saved = errno;
            free(buf);
            errno = saved;
            return nullptr;
        }
        bsize *= 2;
        buf = static_cast<char *>(erealloc(buf, bsize, "get_cwd", "buf"));
    }
    return buf;
}

char *do_find_source(const char *name, struct stat *stb, int *errcode, SEARCH_PATH *pi)
{
    // A name with a directory in it is taken as it stands.
    if (ispath(name)) {
        if (stat(name, stb) == 0)
            return estrdup(name, strlen(name));
        *errcode = errno;
        return nullptr;
    }

    if (pi->try_cwd && stat(name, stb) == 0) {
        char *cwd = get_cwd();
        if (cwd == nullptr) {
            *errcode = errno;
            return nullptr;
        }
        size_t len = strlen(cwd) + 1 + strlen(name) + 1;
        auto *path = static_cast<char *>(emalloc(len, "do_find_source", "path"));
        snprintf(path, len, "%s/%s", cwd, name);
        free(cwd);
        return path;
    }

    if (pi->awkpath == nullptr)
        init_awkpath(pi);

    // An empty list tries nothing; without this the error would be
    // whatever errno an unrelated call left behind.
    errno = ENOENT;
    size_t len = static_cast<size_t>(pi->max_len) + strlen(name) + 1;
    auto *path = static_cast<char *>(emalloc(len, "do_find_source", "path"));
    for (char **dir = pi->awkpath; *dir != nullptr; dir++) {
        make_candidate(path, *dir, name);
        if (stat(path, stb) == 0)
            return path;
    }
    int saved = errno;
    free(path);
    errno = saved;
    *errcode = saved;
    return nullptr;
}

char *find_source(const char *name, struct stat *stb, int *errcode, bool is_extlib)
{
    *errcode = 0;
    if (name == nullptr || *name == '\0')
        return nullptr;

    SEARCH_PATH *pi = is_extlib ? &pi_awklibpath : &pi_awkpath;
    char *path = do_find_source(name, stb, errcode, pi);
    if (path != nullptr)
        return path;

    // The error of the name as given is the one worth reporting.
    int first_errno = errno;
    if (is_extlib) {
        if (ends_with(name, extlib_suffix))
            return nullptr;
        path = find_with_suffix(name, extlib_suffix, "file_ext", stb, errcode, pi);
    } else if (!do_traditional()) {
        path = find_with_suffix(name, awk_suffix, "file_awk", stb, errcode, pi);
    }
    if (path == nullptr)
        errno = first_errno;
    return path;
}

int srcopen(SRCFILE *s)
{
    switch (s->stype) {
    case SOURCE_STDIN:
        return fileno(stdin);
    case SOURCE_FILE:
    case SOURCE_INCLUDE:
        return devopen(s->fullpath, "r");
    default:
        return -1;
    }
}
