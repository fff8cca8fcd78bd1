// The operating-system layer and the search for program files and
// libraries.
//
// AWKBUFSIZE and the two search paths are read once per run, so the tests of
// find_source and optimal_bufsize run each case in a freshly started copy
// of the test program (a "threadsafe" death test), where nothing has been
// latched yet.  Everything else runs in-process on records the test builds.
#include "support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A scratch directory, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the six X characters in place, so the template must end in them and its
        // buffer must be writable.
        std::string tmpl = (fs::temp_directory_path() / "vorn-ospath-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        // The physical name, as getcwd reports it.
        root_ = fs::canonical(tmpl).string();
    }
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the test program.
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // A copy would delete the directory while the other object still uses it.
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return root_; }
    // Joins names without touching the disk, so it also serves for paths that must not exist.
    std::string operator/(const std::string &rel) const { return root_ + "/" + rel; }

    // Creates the file `rel` (and its directories) holding `content`.
    std::string file(const std::string &rel, const std::string &content = "x\n") const
    {
        std::string full = *this / rel;
        fs::create_directories(fs::path(full).parent_path());
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out.
        std::ofstream(full, std::ios::binary) << content;
        return full;
    }
    std::string dir(const std::string &rel) const
    {
        std::string full = *this / rel;
        fs::create_directories(full);
        return full;
    }

private:
    // Tests compare found names with paths built from this as plain strings. If it went through a
    // symbolic link, names that begin with the current directory would not match.
    std::string root_;
};

// Sets or unsets an environment variable for a scope.
class ScopedEnv {
public:
    // A null value unsets the variable, while "" sets it to an empty text; the tests need both
    // states.
    ScopedEnv(const char *name, const char *value) : name_(name)
    {
        // The old value is copied now because the pointer from getenv need not stay valid once
        // setenv or unsetenv has run.
        if (const char *old = getenv(name))
            old_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    // Empty when the variable was not set at all, so that the destructor can tell this from a
    // variable holding "".
    std::optional<std::string> old_;
};

// Changes the current directory for a scope.
class ScopedCwd {
public:
    // The old directory is opened before chdir runs. Going back through a descriptor does not
    // depend on the length of its path or on the path still being valid. The tests declare this
    // object after their TempDir, so the directory is left before it is deleted.
    explicit ScopedCwd(const std::string &dir) : saved_(open(".", O_RDONLY | O_DIRECTORY))
    {
        if (chdir(dir.c_str()) != 0)
            throw std::runtime_error("chdir failed");
    }
    ~ScopedCwd()
    {
        // A failure is only printed, since a destructor has no result to return and should not
        // throw.
        if (fchdir(saved_) != 0)
            perror("fchdir");
        close(saved_);
    }
    ScopedCwd(const ScopedCwd &) = delete;
    ScopedCwd &operator=(const ScopedCwd &) = delete;

private:
    int saved_;
};

// Runs `check` in a newly started copy of this program.  `check` returns
// what went wrong, empty when all is well; the parent shows it on failure.
void expect_fresh(const std::function<std::string()> &check)
{
    // In this style the child starts the program again and reruns the current test up to this same
    // death test. The code in front of it, including the loops over cases, must therefore behave
    // the same on both runs.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The parent cannot see the child's variables, so the outcome travels as exit status and
    // standard error. The "<done>" marker shows that check returned. Its scratch directories and
    // environment settings are locals, already undone by then; _exit runs no destructors and
    // flushes no streams, hence the explicit fflush.
    EXPECT_EXIT(
        {
            std::string problems = check();
            fprintf(stderr, "%s<done>", problems.c_str());
            fflush(stderr);
            _exit(problems.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "<done>$");
}

// Keeps a null pointer and an empty string apart in messages: NULL against "".
std::string show(const char *s)
{
    return s != nullptr ? "\"" + std::string(s) + "\"" : "NULL";
}

// `pattern` with each ':'-separated element that is "T" or starts with
// "T/" rooted at `root` instead.
std::string with_root(const std::string &pattern, const std::string &root)
{
    // With root "/r", "T/a:T/b" becomes "/r/a:/r/b": substr(1) drops the T and keeps the slash.
    // Empty elements and names such as "tool" pass through unchanged, and a text without ':' is
    // handled as one element, so names and expected results can use the same function.
    std::string out;
    size_t start = 0;
    for (;;) {
        size_t sep = pattern.find(':', start);
        std::string elem = pattern.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
        if (elem == "T" || elem.rfind("T/", 0) == 0)
            elem = root + elem.substr(1);
        out += elem;
        if (sep == std::string::npos)
            return out;
        out += ':';
        start = sep + 1;
    }
}

// What find_source gives for one name.
struct Lookup {
    // No value when find_source returned a null pointer.
    std::optional<std::string> path;
    int errcode;
    int errno_after;
    struct stat sbuf;
};

Lookup lookup(const char *name, bool is_extlib)
{
    Lookup r{};
    // Starts at -1, a value no test expects, so a find_source that leaves errcode unset is
    // noticed.
    r.errcode = -1;
    errno = 0;
    char *p = find_source(name, &r.sbuf, &r.errcode, is_extlib);
    // Saved at once, before the string copy and free below can change errno.
    r.errno_after = errno;
    if (p != nullptr)
        r.path = p;
    // The name belongs to the caller and must be freed; r.path holds its own copy, and free
    // accepts null.
    free(p);
    return r;
}

std::string expect_found(const char *name, bool is_extlib, const std::string &want)
{
    Lookup r = lookup(name, is_extlib);
    // An empty optional compares unequal to any string, so this one test covers both a missing
    // result and a wrong one. An empty return means success, which lets callers join several
    // checks with +.
    if (r.path != want)
        return std::string("find_source(") + name + ") gave " + (r.path ? *r.path : "NULL")
               + ", want " + want + "\n";
    return "";
}

std::string expect_missing(const char *name, bool is_extlib, int want_errcode = ENOENT)
{
    // A failed search must give its reason twice, through errcode and through errno, and both are
    // compared with the same value. Problems are collected so that one run shows them all.
    Lookup r = lookup(name, is_extlib);
    std::string problems;
    if (r.path)
        problems += std::string("find_source(") + name + ") found " + *r.path + "\n";
    if (r.errcode != want_errcode)
        problems += std::string("find_source(") + name + ") errcode " + std::to_string(r.errcode) + "\n";
    if (r.errno_after != want_errcode)
        problems += std::string("find_source(") + name + ") errno " + std::to_string(r.errno_after) + "\n";
    return problems;
}

// A search-path record of the test's own, so that init_awkpath and
// do_find_source can be driven without touching AWKPATH's latched list.
const char *const test_default = ".:/usr/local/share/awk";
// A variable of the tests' own, so the value of AWKPATH in the surrounding environment has no
// influence on them.
constexpr const char *test_envname = "VORN_TEST_SEARCH_PATH";

// Each object starts with a null directory list, so the first search that needs one builds it from
// the environment of that moment. Set the variable before that search; later changes do not reach
// a list already built.
struct TestPath {
    SEARCH_PATH pi;
    explicit TestPath(bool try_cwd) : pi{ test_envname, &test_default, try_cwd, nullptr, 0 } {}
    // The list is a null-terminated array of separately allocated strings, so the entries are
    // freed before the array. It is still null when no search needed it.
    ~TestPath()
    {
        if (pi.awkpath == nullptr)
            return;
        for (char **p = pi.awkpath; *p != nullptr; p++)
            free(*p);
        free(pi.awkpath);
    }
    TestPath(const TestPath &) = delete;
    TestPath &operator=(const TestPath &) = delete;

    // Call this after init_awkpath: the loop reads through the array and cannot work on a list
    // that is still null.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> v;
        for (char **p = pi.awkpath; *p != nullptr; p++)
            v.emplace_back(*p);
        return v;
    }
    // Drops the stat record; a test that wants it calls do_find_source directly. errcode is
    // cleared first, so what the test reads afterwards comes from this call.
    std::optional<std::string> find(const char *name, int *errcode)
    {
        struct stat sbuf;
        *errcode = 0;
        char *p = do_find_source(name, &sbuf, errcode, &pi);
        std::optional<std::string> r;
        if (p != nullptr)
            r = p;
        free(p);
        return r;
    }
};

} // namespace

// --- operating-system layer -------------------------------------------------

TEST(OsLayer, NamesAndSeparators)
{
    // The base name is whatever follows the last slash, so "dir/" gives an empty one. A backslash
    // is an ordinary character here.
    struct {
        const char *path;
        const char *base;
        bool is_path;
    } cases[] = {
        { "/usr/bin/x", "x", true },
        { "x", "x", false },
        { "dir/", "", true },
        { "", "", false },
        { "a\\b", "a\\b", false },
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(vorn_name(c.path), c.base) << c.path;
        EXPECT_EQ(ispath(c.path), c.is_path) << c.path;
    }
    // The base name points into the argument.
    const char *p = "/usr/bin/x";
    // "/usr/bin/" is nine characters long, so the base name starts at index 9. No new string is
    // made that a caller would have to free.
    EXPECT_EQ(vorn_name(p), p + 9);

    EXPECT_TRUE(isdirpunct('/'));
    for (int c : { '\\', ':', '.', '\0' })
        EXPECT_FALSE(isdirpunct(c)) << c;
}

TEST(OsLayer, FixedHooks)
{
    // The result is -1 even for a device that exists: this layer opens no special names itself.
    EXPECT_EQ(os_devopen("/dev/null", O_RDWR), -1);
    EXPECT_EQ(os_setbinmode(0, OS_BINARY_MODE), 0);
    os_restore_mode(0);
}

TEST(OsLayer, CloseOnExecAboveStandardDescriptors)
{
    TempDir t;
    int fd = open(t.file("f").c_str(), O_RDONLY);
    ASSERT_GT(fd, 2);
    // The flag is cleared first, so finding it set below proves that the call set it. The
    // descriptor must lie above 2, because the lower ones are left alone.
    ASSERT_EQ(fcntl(fd, F_SETFD, 0), 0);
    EXPECT_EQ(stderr_of([&] { os_close_on_exec(fd, "f", "file", ""); }), "");
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

    // The standard descriptors stay inheritable.
    int saved2 = fcntl(2, F_GETFD);
    // Also cleared beforehand, because otherwise a flag inherited by the test program would fail
    // the check. The saved flags are put back afterwards.
    ASSERT_EQ(fcntl(2, F_SETFD, saved2 & ~FD_CLOEXEC), 0);
    os_close_on_exec(2, "/dev/stderr", "file", "");
    EXPECT_EQ(fcntl(2, F_GETFD) & FD_CLOEXEC, 0);
    fcntl(2, F_SETFD, saved2);

    // A bad descriptor only gives a warning.  (Not one just closed: the
    // capture of standard error may reuse its number.)
    close(fd);
    const int bad = 4321;
    // Confirms that the number really is closed; if it were open, the call below would succeed
    // silently.
    ASSERT_EQ(fcntl(bad, F_GETFD), -1);
    EXPECT_EQ(stderr_of([&] { os_close_on_exec(bad, "cat", "pipe", "from"); }),
              "vorn: warning: pipe from `cat': could not get fd flags: "
              "(fcntl F_GETFD: Bad file descriptor)\n");
}

TEST(OsLayer, IsDir)
{
    TempDir t;
    int dfd = open(t.path().c_str(), O_RDONLY | O_DIRECTORY);
    int ffd = open(t.file("f").c_str(), O_RDONLY);
    EXPECT_TRUE(os_isdir(dfd));
    EXPECT_FALSE(os_isdir(ffd));
    close(dfd);
    close(ffd);
    // A closed descriptor counts as "not a directory" and is not an error the caller has to
    // handle.
    EXPECT_FALSE(os_isdir(ffd));
}

TEST(OsLayer, IsReadableByFileType)
{
    // The function answers two questions: a directory is unreadable and reported through isdir,
    // while block devices and symbolic links are unreadable without being directories.
    struct {
        mode_t type;
        bool readable;
        bool isdir;
    } cases[] = {
        { S_IFREG, true, false },  { S_IFCHR, true, false },  { S_IFIFO, true, false },
        { S_IFSOCK, true, false }, { S_IFDIR, false, true },  { S_IFBLK, false, false },
        { S_IFLNK, false, false },
    };
    for (const auto &c : cases) {
        IOBUF iop{};
        // Any non-negative number will do, because the answer comes from the record's mode bits
        // and not from the descriptor.
        iop.fd = 5;
        iop.stat_buf.st_mode = c.type | 0644;
        // Starts with the wrong answer, so the check passes only if the function writes isdir in
        // each case.
        bool isdir = !c.isdir;
        EXPECT_EQ(os_isreadable(&iop, &isdir), c.readable) << std::oct << c.type;
        EXPECT_EQ(isdir, c.isdir) << std::oct << c.type;
    }

    // No descriptor: not readable, whatever the record says.
    IOBUF closed{};
    closed.fd = -1;
    closed.stat_buf.st_mode = S_IFDIR | 0755;
    // The record says directory and the variable starts true, yet the result must be false: isdir
    // is cleared even when there is no descriptor.
    bool isdir = true;
    EXPECT_FALSE(os_isreadable(&closed, &isdir));
    EXPECT_FALSE(isdir);
}

TEST(OsLayer, FilesAreSame)
{
    TempDir t;
    std::string a = t.file("a");
    std::string b = t.file("b");
    // A hard link has the same device and inode as the original, and stat follows the symbolic
    // link to it, so both names count as the same file. File b has equal content but its own inode
    // and does not. A name that cannot be examined is simply not the same.
    ASSERT_EQ(link(a.c_str(), (t / "hard").c_str()), 0);
    ASSERT_EQ(symlink(a.c_str(), (t / "soft").c_str()), 0);
    SRCFILE s{};
    ASSERT_EQ(stat(a.c_str(), &s.stat_buf), 0);

    EXPECT_TRUE(files_are_same(a.c_str(), &s));
    EXPECT_TRUE(files_are_same((t / "hard").c_str(), &s));
    EXPECT_TRUE(files_are_same((t / "soft").c_str(), &s));
    EXPECT_FALSE(files_are_same(b.c_str(), &s));
    EXPECT_FALSE(files_are_same((t / "missing").c_str(), &s));
}

TEST(OsLayer, XmallocNeverReturnsNull)
{
    // Size 0 matters because malloc may return null for it without having failed, which a caller
    // could mistake for lack of memory.
    for (size_t n : { size_t{ 0 }, size_t{ 1 }, size_t{ 4096 } }) {
        void *p = xmalloc(n);
        EXPECT_NE(p, nullptr) << n;
        free(p);
    }
}

TEST(OsLayer, XmallocFailureIsFatal)
{
    // Under AddressSanitizer an impossible request must come back as NULL
    // (as from the C library) instead of stopping the program; the
    // sanitizer's own warning may come first.
    std::string asan = getenv("ASAN_OPTIONS") != nullptr ? getenv("ASAN_OPTIONS") : "";
    // The option is added to those already set, with ':' between them, so the settings of the
    // surrounding run stay in force.
    ScopedEnv env("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "allocator_may_return_null=1").c_str());
    // The sanitizer reads its options at program start, so the child has to be a newly started
    // process and not a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(xmalloc(static_cast<size_t>(LONG_MAX)), testing::ExitedWithCode(2),
                "vorn: fatal: xmalloc: p: can't allocate 9223372036854775807 bytes of memory "
                "\\(Cannot allocate memory\\)\n$");
}

// --- optimal_bufsize ----------------------------------------------------------

namespace {

enum class Input { small_file, large_file, empty_file, huge_file, pipe };
// Names the rule and not a number, because the block size depends on the file system. wanted()
// turns it into bytes once the input exists.
enum class Want { block_size, file_size, fixed_4096 };

// Opens one kind of input in `t`; the descriptor and the size of the file.
int open_input(const TempDir &t, Input kind, off_t *file_size)
{
    struct stat sbuf;
    stat(t.path().c_str(), &sbuf);
    // The directory's block size stands for that of the files created in it, which is what makes
    // the large file larger than one block.
    off_t blksize = sbuf.st_blksize;
    std::string name = t / "input";
    int fd = -1;
    switch (kind) {
    case Input::small_file:
        t.file("input", "0123456789");
        break;
    case Input::large_file:
        // With a block size of 4096 this writes 4101 bytes, just too many for one block.
        t.file("input", std::string(static_cast<size_t>(blksize) + 5, 'x'));
        break;
    case Input::empty_file:
        t.file("input", "");
        break;
    case Input::huge_file:
        // Sparse: ten megabytes without writing them.
        fd = open(name.c_str(), O_RDWR | O_CREAT, 0644);
        if (ftruncate(fd, 10 * 1024 * 1024) != 0)
            return -1;
        close(fd);
        break;
    // A pipe has no name to open, so it returns its read end here and skips the common open below.
    // Its size counts as 0.
    case Input::pipe: {
        int fds[2];
        if (::pipe(fds) != 0)
            return -1;
        *file_size = 0;
        return fds[0];
    }
    }
    fd = open(name.c_str(), O_RDONLY);
    fstat(fd, &sbuf);
    *file_size = sbuf.st_size;
    return fd;
}

size_t wanted(Want w, const struct stat &sbuf, off_t file_size)
{
    switch (w) {
    case Want::file_size:
        return static_cast<size_t>(file_size);
    case Want::fixed_4096:
        return 4096;
    case Want::block_size:
        break;
    }
    // Falls back to 1024 when the system reports no usable block size.
    return sbuf.st_blksize > 0 ? static_cast<size_t>(sbuf.st_blksize) : 1024;
}

// One call of optimal_bufsize on a fresh input; the record is filled
// every time, whatever decides the size.
std::string check_bufsize(Input kind, Want want, const char *label)
{
    TempDir t;
    off_t file_size = 0;
    int fd = open_input(t, kind, &file_size);
    if (fd < 0)
        return "cannot open the input\n";
    struct stat sbuf;
    // Filled with a pattern so that a record left untouched shows up as a wrong st_size; zeros
    // would look right for the empty file and the pipe.
    memset(&sbuf, 0xa5, sizeof sbuf);
    size_t got = optimal_bufsize(fd, &sbuf);
    close(fd);
    std::string problems;
    if (sbuf.st_size != file_size)
        problems += std::string(label) + ": stat record not filled\n";
    // Uses the record that optimal_bufsize has just filled, so the block size is that of the input
    // itself.
    size_t expected = wanted(want, sbuf, file_size);
    if (got != expected)
        problems += std::string(label) + ": size " + std::to_string(got) + ", want "
                    + std::to_string(expected) + "\n";
    return problems;
}

} // namespace

TEST(OptimalBufsize, ByEnvironmentAndInput)
{
    // Unset, the size is that of a non-empty file no larger than a block (10 bytes for the small
    // one), otherwise the block size. A number wins for any input, and "4096kb" counts as 4096.
    // "exact" takes the file size however large, 10485760 for the huge file, but an input of size
    // 0 still gets a block. "0", "abc", "" and the upper-case "EXACT" act as if unset.
    struct {
        const char *awkbufsize;
        Input input;
        Want want;
    } cases[] = {
        { nullptr, Input::small_file, Want::file_size },
        { nullptr, Input::large_file, Want::block_size },
        { nullptr, Input::empty_file, Want::block_size },
        { nullptr, Input::huge_file, Want::block_size },
        { nullptr, Input::pipe, Want::block_size },
        { "4096", Input::small_file, Want::fixed_4096 },
        { "4096", Input::huge_file, Want::fixed_4096 },
        { "4096", Input::pipe, Want::fixed_4096 },
        { "4096kb", Input::small_file, Want::fixed_4096 },
        { "exact", Input::huge_file, Want::file_size },
        { "exact", Input::small_file, Want::file_size },
        { "exact", Input::empty_file, Want::block_size },
        { "exact", Input::pipe, Want::block_size },
        { "0", Input::small_file, Want::file_size },
        { "0", Input::large_file, Want::block_size },
        { "abc", Input::large_file, Want::block_size },
        { "abc", Input::small_file, Want::file_size },
        { "", Input::large_file, Want::block_size },
        { "EXACT", Input::huge_file, Want::block_size },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.awkbufsize != nullptr ? c.awkbufsize : "(unset)");
        // One new process per case, because the first call fixes the setting for the rest of the
        // run. The variable is set inside the child before that call.
        expect_fresh([&] {
            ScopedEnv env("AWKBUFSIZE", c.awkbufsize);
            return check_bufsize(c.input, c.want, "first call");
        });
    }
}

TEST(OptimalBufsize, EnvironmentReadOnce)
{
    // Both calls run in the same child. The first fixes the setting, and the second must follow it
    // although the variable has changed: "4096" and then "100" still gives 4096.
    struct {
        const char *first;
        const char *later;
        Input input;
        Want want;
    } cases[] = {
        { "4096", "100", Input::small_file, Want::fixed_4096 },
        { "exact", nullptr, Input::huge_file, Want::file_size },
        { "0", "4096", Input::large_file, Want::block_size },
        { nullptr, "4096", Input::small_file, Want::file_size },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.first != nullptr ? c.first : "(unset)") + " then "
                     + (c.later != nullptr ? c.later : "(unset)"));
        expect_fresh([&] {
            std::string problems;
            {
                // The inner block ends this setting before the next one begins, so the two do not
                // overlap.
                ScopedEnv env("AWKBUFSIZE", c.first);
                // The first input is a pipe, whose size is 0, so "exact" cannot show a file size
                // yet and gives the block size. Among these values only "4096" changes the first
                // answer.
                problems += check_bufsize(Input::pipe, c.first != nullptr && strcmp(c.first, "4096") == 0
                                                           ? Want::fixed_4096 : Want::block_size,
                                          "first call");
            }
            ScopedEnv env("AWKBUFSIZE", c.later);
            return problems + check_bufsize(c.input, c.want, "later call");
        });
    }
}

TEST(OptimalBufsize, UnstatableDescriptorIsFatal)
{
    // Opening and closing at once yields a number that was valid a moment ago and now refers to
    // nothing, so fstat must fail with "Bad file descriptor".
    int fd = open("/dev/null", O_RDONLY);
    close(fd);
    struct stat sbuf;
    std::string want = "^vorn: fatal: can't stat fd " + std::to_string(fd) + " \\(Bad file descriptor\\)\n$";
    EXPECT_EXIT(optimal_bufsize(fd, &sbuf), testing::ExitedWithCode(2), want);
}

// --- the search path ----------------------------------------------------------

TEST(SearchPath, DirectoryListFromEnvironment)
{
    // Unset and empty both select the default path. Empty elements are dropped, and a slash is
    // added only where none ends the entry, so "/x//" stays as it is. "::" is not empty and gives
    // an empty list, not the default. max_len is the longest entry with its slash:
    // "/usr/local/share/awk/" has 21 characters.
    struct {
        const char *value;
        std::vector<std::string> entries;
        int max_len;
    } cases[] = {
        { nullptr, { "./", "/usr/local/share/awk/" }, 21 },
        { "", { "./", "/usr/local/share/awk/" }, 21 },
        { ":a::b/:", { "a/", "b/" }, 2 },
        { "::", {}, 0 },
        { "/x//:.", { "/x//", "./" }, 4 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(show(c.value));
        ScopedEnv env(test_envname, c.value);
        TestPath tp(true);
        // Preset to a wrong value to show that init_awkpath sets the maximum itself, even to 0 for
        // an empty list.
        tp.pi.max_len = 99;
        init_awkpath(&tp.pi);
        EXPECT_EQ(tp.entries(), c.entries);
        EXPECT_EQ(tp.pi.max_len, c.max_len);
    }
}

TEST(SearchPath, LongDirectoryLists)
{
    // Around the points where the list grows.
    for (int count : { 5, 6, 10, 11, 12, 40 }) {
        std::string value;
        std::vector<std::string> entries;
        for (int i = 1; i <= count; i++) {
            value += (i > 1 ? ":d" : "d") + std::to_string(i);
            entries.push_back("d" + std::to_string(i) + "/");
        }
        ScopedEnv env(test_envname, value.c_str());
        TestPath tp(false);
        init_awkpath(&tp.pi);
        EXPECT_EQ(tp.entries(), entries) << count;
        // "d9/" has three characters and "d10/" has four, so the maximum changes at ten entries.
        EXPECT_EQ(tp.pi.max_len, count >= 10 ? 4 : 3) << count;
    }
}

TEST(SearchPath, SearchOrder)
{
    TempDir t;
    t.file("a/prog", "from a");
    t.file("b/prog", "from b");
    t.file("b/only");
    t.file("cwd/here");
    // '/' binds tighter than '+', so this reads as the path of "a:" followed by the path of "b":
    // two full directories in one value.
    ScopedEnv env(test_envname, (t / "a:" + t / "b").c_str());
    ScopedCwd cwd(t / "cwd");
    int errcode;

    TestPath plain(false);
    // "prog" exists in both directories and the earlier one wins; "only" is missing from the
    // first, so the search must go on to the second.
    EXPECT_EQ(plain.find("prog", &errcode), t / "a/prog");
    EXPECT_EQ(plain.find("only", &errcode), t / "b/only");
    // Without try_cwd the current directory is searched only when the path
    // names it.
    EXPECT_EQ(plain.find("here", &errcode), std::nullopt);
    EXPECT_EQ(errcode, ENOENT);

    TestPath cwd_first(true);
    // A file found through try_cwd is returned with its full path, unlike one found through a "."
    // entry, which gives the bare name (next test).
    EXPECT_EQ(cwd_first.find("here", &errcode), t / "cwd/here");

    // The stat record belongs to the file found.
    struct stat sbuf;
    errcode = 0;
    // Called directly because TestPath::find drops the stat record. The content "from a" is six
    // bytes long.
    char *p = do_find_source("prog", &sbuf, &errcode, &plain.pi);
    free(p);
    EXPECT_EQ(sbuf.st_size, 6);
}

TEST(SearchPath, CurrentDirectoryEntryGivesBareName)
{
    TempDir t;
    t.file("d/prog");
    ScopedCwd cwd(t / "d");
    // The entry is stored as "./" for both "." and "./", but the result is "prog" and not
    // "./prog". The last value shows that a failed directory in front makes no difference.
    for (const char *value : { ".", "./", "/nonexistent:." }) {
        ScopedEnv env(test_envname, value);
        TestPath tp(false);
        int errcode;
        EXPECT_EQ(tp.find("prog", &errcode), "prog") << value;
    }
}

TEST(SearchPath, NamesWithSlashAreNotSearched)
{
    TempDir t;
    t.file("lib/sub/prog");
    t.file("cwd/sub/local");
    ScopedEnv env(test_envname, (t / "lib").c_str());
    ScopedCwd cwd(t / "cwd");
    // try_cwd is on, yet the first result below stays "sub/local" and is not made absolute: a name
    // with a slash is tested as given.
    TestPath tp(true);
    int errcode;

    EXPECT_EQ(tp.find("sub/local", &errcode), "sub/local");
    EXPECT_EQ(tp.find((t / "lib/sub/prog").c_str(), &errcode), t / "lib/sub/prog");
    // The file exists under lib, which is on the path, so finding it would mean the path had been
    // searched.
    EXPECT_EQ(tp.find("sub/prog", &errcode), std::nullopt);
    EXPECT_EQ(errcode, ENOENT);
    EXPECT_EQ(tp.find("/nonexistent/x", &errcode), std::nullopt);
    EXPECT_EQ(errcode, ENOENT);
    // The directory list was never needed.
    EXPECT_EQ(tp.pi.awkpath, nullptr);
}

TEST(SearchPath, CurrentDirectoryLongerThanFirstBuffer)
{
    TempDir t;
    // 120 characters keep each component within the usual limit for one name, while three of them
    // make a path of more than 360.
    std::string long_name(120, 'L');
    std::string deep = t.dir(long_name + "/" + long_name + "/" + long_name);
    ASSERT_GT(deep.size(), 200u);  // the buffer doubles twice
    ScopedCwd cwd(deep);
    char *got = get_cwd();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), deep);
    free(got);

    t.file(long_name + "/" + long_name + "/" + long_name + "/prog");
    TestPath tp(true);
    int errcode;
    // The found name must have room for the long directory as well as "/prog".
    EXPECT_EQ(tp.find("prog", &errcode), deep + "/prog");
}

TEST(FindSource, ProgramFiles)
{
    // Each case: the AWKPATH value (with T standing for the scratch
    // directory), the name, and what is found (T-relative, or nothing).
    struct Case {
        // Null leaves the variable unset; in `found` below, null means that the search must fail
        // with ENOENT.
        const char *awkpath;
        const char *name;
        const char *found;
    };
    const Case cases[] = {
        // Along the path, first directory first.
        { "T/a:T/b", "prog", "T/b/prog" },
        { "T/a:T/b", "both", "T/a/both" },
        // The current directory comes first, giving an absolute name.
        { "T/a:T/b", "here", "T/here" },
        { nullptr, "here", "T/here" },
        { "", "here", "T/here" },
        // ".awk" is tried only after the whole path failed for the name
        // as given.
        { "T/a:T/b", "tool", "T/b/tool" },
        { "T/a", "tool", "T/a/tool.awk" },
        { "T/a", "tool.awk", "T/a/tool.awk" },
        // A name with '/' is taken relative to the current directory, and
        // gets the suffix too.
        { "T/a", "sub/x", "sub/x.awk" },
        { "T/a", "sub2/y", nullptr },
        { "T/a", "T/b/prog", "T/b/prog" },
        // A directory is found like a file: the caller decides.
        { "T/a", "incdir", "T/a/incdir" },
        { "T/a", "nosuch", nullptr },
        // Libraries are not program files.
        { "T/a", "ext", nullptr },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(show(c.awkpath)) + " " + c.name);
        expect_fresh([&] {
            TempDir t;
            // The files overlap on purpose: "both" is in a and b to show the order, "tool" is bare
            // in b but has its suffix in a, and a/sub2/y can be reached only by wrongly searching
            // the path for a name with a slash.
            t.file("a/both");
            t.file("a/tool.awk");
            t.file("a/ext.so");
            t.dir("a/incdir");
            t.file("b/prog");
            t.file("b/both");
            t.file("b/tool");
            t.file("here");
            t.file("sub/x.awk");
            t.file("a/sub2/y");
            auto expand = [&](const char *pattern) { return with_root(pattern, t.path()); };
            // The expanded text is a temporary that lives to the end of this statement, long
            // enough because setenv copies it.
            ScopedEnv env("AWKPATH", c.awkpath != nullptr ? expand(c.awkpath).c_str() : nullptr);
            ScopedCwd cwd(t.path());
            std::string name = expand(c.name);
            if (c.found == nullptr)
                return expect_missing(name.c_str(), false);
            // A second lookup of the same name, because expect_found does not pass the stat record
            // on. The record is needed to see that "incdir" was reported as a directory.
            Lookup r = lookup(name.c_str(), false);
            std::string problems = expect_found(name.c_str(), false, expand(c.found));
            if (strcmp(c.name, "incdir") == 0 && !S_ISDIR(r.sbuf.st_mode))
                problems += "stat record is not the directory's\n";
            return problems;
        });
    }
}

TEST(FindSource, TraditionalModeAddsNoSuffix)
{
    expect_fresh([] {
        TempDir t;
        t.file("a/tool.awk");
        ScopedEnv env("AWKPATH", (t / "a").c_str());
        ScopedCwd cwd(t.path());
        ScopedFlags flags(DO_TRADITIONAL);
        // The second half shows that the directory really is searched, so the first fails for lack
        // of the suffix and not because of a wrong path.
        return expect_missing("tool", false) + expect_found("tool.awk", false, t / "a/tool.awk");
    });
}

TEST(FindSource, Libraries)
{
    struct Case {
        const char *awklibpath;
        const char *name;
        const char *found;
    };
    // ".so" is added to "ext" but not to a name that already ends in it, so twice.so.so is not
    // found as "twice.so". "plain" shows that a name without any suffix is accepted too.
    const Case cases[] = {
        { "T/lib", "ext", "T/lib/ext.so" },
        { "T/lib", "ext.so", "T/lib/ext.so" },
        { "T/x:T/lib", "plain", "T/lib/plain" },
        // The current directory only when the path names it.
        { "T/lib", "cwdlib", nullptr },
        { "T/lib:.", "cwdlib", "cwdlib.so" },
        { nullptr, "cwdlib", nullptr },
        // No ".awk" for libraries, and no second ".so".
        { "T/lib", "prog", nullptr },
        { "T/lib", "twice.so", nullptr },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(show(c.awklibpath)) + " " + c.name);
        expect_fresh([&] {
            TempDir t;
            t.file("lib/ext.so");
            t.file("lib/plain");
            t.file("lib/prog.awk");
            t.file("lib/twice.so.so");
            t.file("cwdlib.so");
            std::string value = c.awklibpath != nullptr ? with_root(c.awklibpath, t.path()) : "";
            ScopedEnv env("AWKLIBPATH", c.awklibpath != nullptr ? value.c_str() : nullptr);
            // AWKPATH names the directory that holds cwdlib.so. A library search that used the
            // program path by mistake would find it and fail the cases that expect nothing.
            ScopedEnv awkpath("AWKPATH", t.path().c_str());
            ScopedCwd cwd(t.path());
            if (c.found == nullptr)
                return expect_missing(c.name, true);
            return expect_found(c.name, true, with_root(c.found, t.path()));
        });
    }
}

TEST(FindSource, EmptyNameAndKeptErrno)
{
    expect_fresh([] {
        std::string problems;
        // A missing name is no search error: the result is null and errcode becomes 0, replacing
        // the -1 that lookup put there.
        for (const char *name : { static_cast<const char *>(nullptr), "" }) {
            Lookup r = lookup(name, false);
            if (r.path || r.errcode != 0)
                problems += "null or empty name: " + show(name) + " errcode "
                            + std::to_string(r.errcode) + "\n";
        }
        // The name as given fits a directory entry, the one with ".awk"
        // does not: errno is the first search's.
        TempDir t;
        ScopedEnv env("AWKPATH", t.path().c_str());
        ScopedCwd cwd(t.path());
        // With a NAME_MAX of 255, the name alone is legal and merely absent (ENOENT), but ".awk"
        // makes it 259 characters, which fails for its length. errno must still describe the name
        // the user gave.
        std::string name(NAME_MAX, 'n');
        Lookup r = lookup(name.c_str(), false);
        if (r.path || r.errcode == 0 || r.errno_after != ENOENT)
            problems += "long name: errcode " + std::to_string(r.errcode) + " errno "
                        + std::to_string(r.errno_after) + "\n";
        return problems;
    });
}

TEST(SourceOpen, ByKind)
{
    TempDir t;
    std::string path = t.file("prog", "BEGIN {}\n");
    SRCFILE s{};
    // fullpath points into the string's own buffer, so `path` must stay alive and unchanged while
    // the record is used.
    s.fullpath = path.data();

    for (int kind : { SOURCE_FILE, SOURCE_INCLUDE }) {
        s.stype = kind;
        int fd = srcopen(&s);
        ASSERT_GE(fd, 0) << kind;
        // Zero-filled and larger than the nine bytes of the program, so the text read is
        // terminated for the comparison.
        char buf[16] = {};
        EXPECT_EQ(read(fd, buf, sizeof buf), 9);
        EXPECT_STREQ(buf, "BEGIN {}\n");
        close(fd);
    }
    // Standard input is already open, so its existing descriptor comes back even though fullpath
    // still names a file.
    s.stype = SOURCE_STDIN;
    EXPECT_EQ(srcopen(&s), fileno(stdin));
    // These kinds are not read through a descriptor, so srcopen gives -1 although fullpath names a
    // file that could be opened.
    for (int kind : { SOURCE_CMDLINE, SOURCE_EXTLIB }) {
        s.stype = kind;
        EXPECT_EQ(srcopen(&s), -1) << kind;
    }

    std::string missing = t / "missing";
    s.fullpath = missing.data();
    s.stype = SOURCE_FILE;
    // Cleared so that ENOENT can only come from this call; the caller needs errno to tell why the
    // open failed.
    errno = 0;
    EXPECT_EQ(srcopen(&s), -1);
    EXPECT_EQ(errno, ENOENT);
}
