// The debugger's options file: what save_options writes, with which mode,
// and that it never writes through a link.  Reading the file back is
// covered by the debugger's end-to-end cases, which start from a file of
// this same form.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "debug.h"
#include "support.h"

namespace {

// Each test gets its own temporary directory and known values in the globals dvorn_prompt and
// out_fp, which TearDown puts back.
class OptionsFile : public testing::Test {
protected:
    void SetUp() override
    {
        test_init_values();
        std::string tmpl = testing::TempDir() + "/vornrc-XXXXXX";
        // mkdtemp fills in the X's in place, so tmpl holds the real name only after this call.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/.vornrc";
        saved_prompt_ = dvorn_prompt;
        dvorn_prompt = estrdup("vorn> ", 6);
        saved_out_ = out_fp;
        out_fp = stdout;
    }

    void TearDown() override
    {
        // Frees whatever string the test left here, so a test that changes the prompt must free
        // the old one and install a heap string.
        free(dvorn_prompt);
        dvorn_prompt = saved_prompt_;
        out_fp = saved_out_;
        // unlink removes a link itself, not its target. Both names go first because rmdir needs an
        // empty directory.
        unlink(path_.c_str());
        unlink((dir_ + "/target").c_str());
        rmdir(dir_.c_str());
    }

    static std::string read_file(const std::string &path)
    {
        // A file that cannot be opened reads as an empty string.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static mode_t mode_of(const std::string &path)
    {
        struct stat sb {};
        EXPECT_EQ(lstat(path.c_str(), &sb), 0);
        // Drops the file type bits: a regular file's 0100600 becomes 0600.
        return sb.st_mode & 07777;
    }

    std::string dir_;
    std::string path_;
    char *saved_prompt_ = nullptr;
    FILE *saved_out_ = nullptr;
};

TEST_F(OptionsFile, OneOptionLinePerOptionWithTextsEscaped)
{
    ScopedValue<int> listsize(list_size, 20);
    ScopedValue<int> trace(do_trace, 1);
    ScopedValue<int> history(do_save_history, 0);
    free(dvorn_prompt);
    // Seven characters once the C++ escapes are resolved; in the file the quote and the backslash
    // each gain a backslash.
    dvorn_prompt = estrdup("x\"y\\z> ", 7);

    save_options(path_.c_str());
    EXPECT_EQ(read_file(path_), "option history_size = 100\n"
                                "option listsize = 20\n"
                                "option outfile = \"/dev/stdout\"\n"
                                "option prompt = \"x\\\"y\\\\z> \"\n"
                                "option save_history = 0\n"
                                "option save_options = 1\n"
                                "option trace = 1\n");
    EXPECT_EQ(mode_of(path_), 0600u);
}

TEST_F(OptionsFile, OwnerOnlyFromTheStartWhateverTheUmask)
{
    // A zero umask clears no bits, so 0600 must come from save_options itself.
    const mode_t old_mask = umask(0);
    save_options(path_.c_str());
    umask(old_mask);
    EXPECT_EQ(mode_of(path_), 0600u);
}

TEST_F(OptionsFile, AnOldFileIsTruncatedAndMadeOwnerOnly)
{
    {
        std::ofstream out(path_);
        out << std::string(4096, '#') << "\n";
    }
    // Set explicitly, since the umask may have narrowed the mode at creation.
    ASSERT_EQ(chmod(path_.c_str(), 0666), 0);
    save_options(path_.c_str());
    EXPECT_EQ(mode_of(path_), 0600u);
    // rfind from position 0 can match only at the very start.
    EXPECT_EQ(read_file(path_).rfind("option history_size = 100\n", 0), 0u);
    EXPECT_EQ(read_file(path_).find('#'), std::string::npos);
}

TEST_F(OptionsFile, ALinkIsNotFollowed)
{
    const std::string target = dir_ + "/target";
    {
        std::ofstream out(target);
        out << "precious\n";
    }
    ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
    save_options(path_.c_str());
    EXPECT_EQ(read_file(target), "precious\n");
    struct stat sb {};
    ASSERT_EQ(lstat(path_.c_str(), &sb), 0);
    // The link must also survive, not be replaced by a regular file.
    EXPECT_TRUE(S_ISLNK(sb.st_mode));
}

} // namespace
