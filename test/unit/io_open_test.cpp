// Command pipes and coprocesses, opened straight into a REDIRECT record the
// way the redirection code does: what the command writes comes back record
// by record, the end of its output is an end of input (on a pseudo-terminal
// too), and closing reaps the child with its exit status.
#include "support.h"

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

size_t std_write(const void *buf, size_t size, size_t count, FILE *fp, void *)
{
    return fwrite(buf, size, count, fp);
}
int std_flush(FILE *fp, void *) { return fflush(fp); }
int std_error(FILE *fp, void *) { return ferror(fp); }
int std_close(FILE *fp, void *) { return fclose(fp); }

// A record as `redirect` hands it to the openers.
struct Record {
    std::string name;
    REDIRECT rp{};

    explicit Record(const std::string &cmd, int flags) : name(cmd)
    {
        rp.flag = flags;
        rp.value = name.data();
        rp.pid = -1;
        rp.output = api_output_buf{ nullptr, nullptr, nullptr, 0, nullptr,
                                    std_write, std_flush, std_error, std_close };
    }
};

void set_procinfo(const std::string &sub, NODE *value)
{
    NODE *idx = make_string(sub.data(), sub.size());
    NODE **slot = assoc_lookup(PROCINFO_node, idx);
    unref(*slot);
    *slot = value;
    unref(idx);
}

void ask_for_pty(const std::string &cmd)
{
    set_procinfo(cmd + std::string(SUBSEP, SUBSEPlen) + "pty", make_number(1));
}

// Every record left on the read side; `end_error` gets the error number of
// the read that ended it.
std::vector<std::string> read_all(IOBUF *iop, int *end_error = nullptr)
{
    std::vector<std::string> records;
    for (;;) {
        int err = 0;
        char *start = nullptr;
        const int len = get_a_record(&start, iop, &err);
        if (len == -1) {
            if (end_error != nullptr)
                *end_error = err;
            return records;
        }
        records.emplace_back(start != nullptr ? start : "", static_cast<size_t>(len));
    }
}

// Writes `text` to the coprocess's input.
void send(REDIRECT *rp, const std::string &text)
{
    ASSERT_EQ(fwrite(text.data(), 1, text.size(), rp->output.fp), text.size());
    ASSERT_EQ(fflush(rp->output.fp), 0);
}

// Ends the coprocess's input as closing its "to" side does.
void close_to(REDIRECT *rp)
{
    if ((rp->flag & RED_PTY) != 0)
        send(rp, "\004\n");
    EXPECT_EQ(fclose(rp->output.fp), 0);
    rp->output.fp = nullptr;
}

class IoOpenTest : public testing::Test {
protected:
    void SetUp() override
    {
        static bool done = false;
        if (!done) {
            done = true;
            test_init_symbols();
            if (RS_node == nullptr)
                init_vars();
            if (fields_arr == nullptr)
                init_fields();
            if (PROCINFO_node == nullptr)
                (void) variable(0, estrdup("PROCINFO", 8), Node_var_new);
            init_io();
        }
    }
};

TEST_F(IoOpenTest, CommandOutputIsReadAndCloseGivesTheRawStatus)
{
    Record r("echo a; echo b; exit 3", RED_PIPE | RED_READ);
    ASSERT_NE(vorn_popen(r.rp.value, &r.rp), nullptr);
    EXPECT_EQ(read_all(r.rp.iop), (std::vector<std::string>{ "a", "b" }));
    EXPECT_EQ(vorn_pclose(&r.rp), 3 << 8);
    EXPECT_EQ(r.rp.iop, nullptr);
    EXPECT_EQ(r.rp.pid, -1);
}

TEST_F(IoOpenTest, ChildrenStartWithTheDefaultSigpipe)
{
    signal(SIGPIPE, SIG_IGN);
    Record r("exec grep '^SigIgn:' /proc/self/status", RED_PIPE | RED_READ);
    ASSERT_NE(vorn_popen(r.rp.value, &r.rp), nullptr);
    const std::vector<std::string> lines = read_all(r.rp.iop);
    EXPECT_EQ(vorn_pclose(&r.rp), 0);
    signal(SIGPIPE, SIG_DFL);
    ASSERT_EQ(lines.size(), 1U);
    const unsigned long long ignored = strtoull(lines[0].c_str() + strlen("SigIgn:"), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0U) << lines[0];
}

TEST_F(IoOpenTest, PipeAndPtyCoprocessesRunSideBySide)
{
    Record piped("sort", RED_TWOWAY | RED_READ | RED_WRITE);
    ASSERT_TRUE(two_way_open(piped.rp.value, &piped.rp));
    EXPECT_EQ(piped.rp.flag & RED_PTY, 0);

    ask_for_pty("cat");
    Record pty("cat", RED_TWOWAY | RED_READ | RED_WRITE);
    ASSERT_TRUE(two_way_open(pty.rp.value, &pty.rp));
    EXPECT_NE(pty.rp.flag & RED_PTY, 0);
    // Nothing written is echoed: each line comes back once, from cat.
    send(&pty.rp, "one\n");
    send(&piped.rp, "b\na\n");
    int err = 0;
    char *start = nullptr;
    ASSERT_EQ(get_a_record(&start, pty.rp.iop, &err), 3);
    EXPECT_EQ(std::string(start, 3), "one");
    send(&pty.rp, "two\n");

    close_to(&piped.rp);
    EXPECT_EQ(read_all(piped.rp.iop), (std::vector<std::string>{ "a", "b" }));
    EXPECT_EQ(vorn_pclose(&piped.rp), 0);

    // The end-of-file character ends cat's input; the master's EIO once cat
    // has gone is the end of its output, not an error.
    close_to(&pty.rp);
    EXPECT_EQ(read_all(pty.rp.iop, &err), (std::vector<std::string>{ "two" }));
    EXPECT_EQ(err, 0);
    EXPECT_EQ(vorn_pclose(&pty.rp), 0);
}

TEST_F(IoOpenTest, APtyCoprocessHonoursItsReadTimeOut)
{
    const std::string cmd = "exec sleep 5";
    ask_for_pty(cmd);
    set_procinfo(cmd + std::string(SUBSEP, SUBSEPlen) + "READ_TIMEOUT", make_number(50));
    Record r(cmd, RED_TWOWAY | RED_READ | RED_WRITE);
    ASSERT_TRUE(two_way_open(r.rp.value, &r.rp));
    ASSERT_NE(r.rp.flag & RED_PTY, 0);
    int err = 0;
    EXPECT_EQ(read_all(r.rp.iop, &err), std::vector<std::string>{});
    EXPECT_EQ(err, ETIMEDOUT);
    EXPECT_EQ(fclose(r.rp.output.fp), 0);
    r.rp.output.fp = nullptr;
    (void) kill(r.rp.pid, SIGTERM);
    EXPECT_EQ(vorn_pclose(&r.rp), SIGTERM);
}

TEST_F(IoOpenTest, ACommandThatDoesNotExistEndsWith127)
{
    Record r("exec ./no-such-command-here 2>/dev/null", RED_TWOWAY | RED_READ | RED_WRITE);
    ASSERT_TRUE(two_way_open(r.rp.value, &r.rp));
    close_to(&r.rp);
    EXPECT_EQ(read_all(r.rp.iop), std::vector<std::string>{});
    EXPECT_EQ(vorn_pclose(&r.rp), 127 << 8);
}

} // namespace
