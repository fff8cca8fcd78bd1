// Record scanning and the record's fields.
//
// The scanners cut records out of whatever the reads deliver, so the same
// input must give the same records and terminators (RT) whether it arrives
// in one read or one byte per read; a reader injected into the IOBUF
// controls that, and also fails on purpose in the middle of a record.
#include "support.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace {

// The injected reader: serves `feed` in pieces of at most `chunk` bytes,
// then fails with `fail_errno` (when set) or reports end of input.
struct FakeInput {
    std::string feed;
    size_t pos = 0;
    size_t chunk = 1;
    int fail_errno = 0;
};
FakeInput fake;

ssize_t fake_read(int, void *buf, size_t count)
{
    if (fake.pos >= fake.feed.size()) {
        if (fake.fail_errno != 0) {
            errno = fake.fail_errno;
            return -1;
        }
        return 0;
    }
    const size_t n = std::min({ count, fake.chunk, fake.feed.size() - fake.pos });
    memcpy(buf, fake.feed.data() + fake.pos, n);
    fake.pos += n;
    return static_cast<ssize_t>(n);
}

struct Record {
    std::string text;
    std::string rt;
    bool operator==(const Record &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Record &r)
{
    return os << testing::PrintToString(r.text) << "/" << testing::PrintToString(r.rt);
}

void assign_var(NODE *var, const std::string &text)
{
    unref(var->var_value);
    var->var_value = make_string(text.data(), text.size());
}

void set_rs(const std::string &rs)
{
    assign_var(RS_node, rs);
    set_RS();
}

class RecordTest : public testing::Test {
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
        }
    }

    void TearDown() override
    {
        set_rs("\n");
        assign_var(FS_node, " ");
        set_FS();
        // $0 = "" as the program would assign it: the state start-up leaves.
        unref(fields_arr[0]);
        fields_arr[0] = dupnode(Nnull_string);
        reset_record();
    }

    // An input buffer over the null device whose reads come from `fake`.
    static IOBUF *open_fake(const std::string &feed, size_t chunk, int fail_errno = 0)
    {
        fake = FakeInput{ feed, 0, chunk, fail_errno };
        const int fd = open("/dev/null", O_RDONLY);
        IOBUF *iop = iop_finish(iop_alloc(fd, "fake", 0));
        iop->read_func = fake_read;
        return iop;
    }

    // Every record of the input with its RT; `errcode` gets the error the
    // read that ended the input reported.
    static std::vector<Record> read_all(const std::string &feed, size_t chunk, int *errcode = nullptr,
                                        int fail_errno = 0)
    {
        IOBUF *iop = open_fake(feed, chunk, fail_errno);
        std::vector<Record> records;
        for (;;) {
            int err = 0;
            char *start = nullptr;
            const int len = get_a_record(&start, iop, &err);
            if (len == -1) {
                if (errcode != nullptr)
                    *errcode = err;
                break;
            }
            EXPECT_EQ(err, 0) << "an error came with record " << records.size() + 1;
            records.push_back({ std::string(start != nullptr ? start : "", static_cast<size_t>(len)),
                                text_of(RT_node->var_value) });
        }
        (void) iop_close(iop);
        return records;
    }
};

TEST_F(RecordTest, SameRecordsWhetherTheInputComesInOneReadOrByteByByte)
{
    const std::string longline(10000, 'x');
    const struct {
        const char *name;
        std::string rs;
        std::string input;
        std::vector<Record> expected;
    } cases[] = {
        { "newline", "\n", "a\nb\nc", { { "a", "\n" }, { "b", "\n" }, { "c", "" } } },
        { "final newline", "\n", "a\nb\n", { { "a", "\n" }, { "b", "\n" } } },
        { "empty lines", "\n", "\n\nx\n", { { "", "\n" }, { "", "\n" }, { "x", "\n" } } },
        { "NUL bytes", "\n", std::string("a\0b\n\0", 5),
          { { std::string("a\0b", 3), "\n" }, { std::string("\0", 1), "" } } },
        { "a long line", "\n", longline + "\ny", { { longline, "\n" }, { "y", "" } } },
        { "one character", ";", "a;b;;c;\n", { { "a", ";" }, { "b", ";" }, { "", ";" }, { "c", ";" }, { "\n", "" } } },
        { "paragraphs", "", "a\n\n\nb\n", { { "a", "\n\n\n" }, { "b", "\n" } } },
        { "leading blank lines", "", "\n\n\na\nb\n\n\n\nc",
          { { "a\nb", "\n\n\n\n" }, { "c", "" } } },
        { "paragraph without newline", "", "a", { { "a", "" } } },
        { "paragraph going on after a newline", "", "a\nb", { { "a\nb", "" } } },
        { "only newlines", "", "\n\n\n", {} },
        { "a long paragraph", "", longline + "\n" + longline + "\n\nz\n",
          { { longline + "\n" + longline, "\n\n" }, { "z", "\n" } } },
        // ^ matches where the input starts, also when the first record's
        // terminator needed more reads, and nowhere else.
        { "anchored RS", "^b", "bab", { { "", "b" }, { "ab", "" } } },
        { "anchored RS growing over reads", "^b+", "bbab", { { "", "bb" }, { "ab", "" } } },
        { "anchored RS only later in the input", "^ba", "bbab", { { "bbab", "" } } },
    };
    for (const auto &c : cases) {
        set_rs(c.rs);
        EXPECT_EQ(read_all(c.input, 1), c.expected) << c.name << ", one byte per read";
        EXPECT_EQ(read_all(c.input, SIZE_MAX), c.expected) << c.name << ", one read";
        EXPECT_EQ(read_all(c.input, 7), c.expected) << c.name << ", seven bytes per read";
    }
}

TEST_F(RecordTest, AOneByteRsNeverSplitsAMultibyteCharacterCutByTheReads)
{
    ScopedLocale utf8("C.UTF-8");
    if (!utf8.ok())
        GTEST_SKIP() << "no C.UTF-8 locale";
    // 0xa9 is the last byte of e-acute (0xc3 0xa9) and, alone, a terminator.
    set_rs("\xa9");
    const std::vector<Record> expected = { { "a\xc3\xa9" "b", "\xa9" }, { "c", "" } };
    EXPECT_EQ(read_all("a\xc3\xa9" "b\xa9" "c", 1), expected) << "one byte per read";
    EXPECT_EQ(read_all("a\xc3\xa9" "b\xa9" "c", SIZE_MAX), expected) << "one read";
}

TEST_F(RecordTest, ReadErrorInTheMiddleOfARecordIsReportedByTheNextRead)
{
    const struct {
        std::string rs;
        std::string input;
        std::vector<Record> expected;
    } cases[] = {
        { "\n", "abc\nde", { { "abc", "\n" }, { "de", "" } } },
        { ";", "abc;de", { { "abc", ";" }, { "de", "" } } },
        { "", "abc\n\nde\n", { { "abc", "\n\n" }, { "de", "\n" } } },
        { "", "abc\n\n\n", { { "abc", "\n\n\n" } } },
    };
    for (const auto &c : cases) {
        for (size_t chunk : { size_t{ 1 }, SIZE_MAX }) {
            set_rs(c.rs);
            int errcode = 0;
            const std::vector<Record> records = read_all(c.input, chunk, &errcode, EIO);
            EXPECT_EQ(records, c.expected) << testing::PrintToString(c.input) << ", chunk " << chunk;
            EXPECT_EQ(errcode, EIO) << testing::PrintToString(c.input) << ", chunk " << chunk;
        }
    }
}

TEST_F(RecordTest, ReadErrorAfterACompleteRecordEndsTheInput)
{
    int errcode = 0;
    const std::vector<Record> expected = { { "abc", "\n" } };
    EXPECT_EQ(read_all("abc\n", 1, &errcode, EIO), expected);
    EXPECT_EQ(errcode, EIO);
    errcode = 0;
    EXPECT_EQ(read_all("", 1, &errcode, EIO), std::vector<Record>{});
    EXPECT_EQ(errcode, EIO);
}

TEST_F(RecordTest, RtHeldElsewhereIsNotChangedInPlace)
{
    for (const std::string rs : { "\n", "" }) {
        set_rs(rs);
        IOBUF *iop = open_fake("a\n\n\nb\nc\n\nd", SIZE_MAX);
        int err = 0;
        char *start = nullptr;
        ASSERT_GE(get_a_record(&start, iop, &err), 0);
        NODE *held = dupnode(RT_node->var_value);
        const std::string before = text_of(held);
        while (get_a_record(&start, iop, &err) >= 0)
            EXPECT_EQ(text_of(held), before) << "RS " << testing::PrintToString(rs);
        unref(held);
        (void) iop_close(iop);
    }
}

// PROCINFO[name, "READ_TIMEOUT"] = ms.
void set_read_timeout(const char *name, AWKNUM ms)
{
    const std::string text = std::string(name) + std::string(SUBSEP, SUBSEPlen) + "READ_TIMEOUT";
    NODE *sub = make_string(text.data(), text.size());
    NODE **slot = assoc_lookup(PROCINFO_node, sub);
    unref(*slot);
    *slot = make_number(ms);
    unref(sub);
}

// In a child process: the time-out switches are program-wide for the run.
TEST_F(RecordTest, ReadTimeOutsFailWithEtimedout)
{
    EXPECT_EXIT(
        {
            (void) variable(0, estrdup("PROCINFO", 8), Node_var_new);
            init_io();
            int fds[2];
            if (pipe(fds) != 0 || write(fds[1], "a\n", 2) != 2)
                exit(10);
            IOBUF *iop = iop_finish(iop_alloc(fds[0], "silent", 0));
            set_read_timeout("silent", 30);
            int err = 0;
            char *start = nullptr;
            if (get_a_record(&start, iop, &err) != 1 || err != 0)
                exit(11);
            // Switched to the timed reader, a time-out of 0 polls.
            set_read_timeout("silent", 0);
            if (get_a_record(&start, iop, &err) != -1 || err != ETIMEDOUT)
                exit(12);
            exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// A request the allocator refuses is fatal with its size and the system's
// reason.  Under AddressSanitizer the refusal must come back as NULL, as from
// the C library, instead of stopping the program; the sanitizer's own
// warning may come first.
class AllocationFailureTest : public RecordTest {
protected:
    void SetUp() override
    {
        RecordTest::SetUp();
        if (const char *old = getenv("ASAN_OPTIONS"))
            saved_asan_ = old;
        const std::string asan = saved_asan_.value_or("");
        setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "allocator_may_return_null=1").c_str(), 1);
        // The child starts afresh, so that the sanitizer reads its options
        // and AWKBUFSIZE is read for the first time.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }

    void TearDown() override
    {
        if (saved_asan_)
            setenv("ASAN_OPTIONS", saved_asan_->c_str(), 1);
        else
            unsetenv("ASAN_OPTIONS");
        RecordTest::TearDown();
    }

private:
    std::optional<std::string> saved_asan_;
};

TEST_F(AllocationFailureTest, TooManyFieldSlotsReportTheSizeAskedFor)
{
    // 2^59 + 1 slots of eight bytes: a size that exists but no memory holds.
    EXPECT_EXIT(grow_fields_arr(long{ 1 } << 59), testing::ExitedWithCode(2),
                "fatal: grow_fields_arr: fields_arr: can't allocate 4611686018427387912 bytes of memory "
                "\\(Cannot allocate memory\\)\n$");
}

TEST_F(AllocationFailureTest, AHugeInputBufferReportsTheSizeAskedFor)
{
    EXPECT_EXIT(
        {
            setenv("AWKBUFSIZE", "4611686018427387904", 1);
            (void) open_fake("x", 1);
        },
        testing::ExitedWithCode(2),
        "fatal: iop_finish: iop->buf: can't allocate 4611686018427387906 bytes of memory "
        "\\(Cannot allocate memory\\)\n$");
}

TEST_F(RecordTest, FieldsAreSplitOnlyAsFarAsTheyAreRead)
{
    const std::string line = "a b c d";
    set_record(line.data(), static_cast<int>(line.size()));
    EXPECT_EQ(text_of(*get_field(2, nullptr)), "b");
    EXPECT_EQ(NF, -1) << "the record was split to its end";
    EXPECT_EQ(text_of(*get_field(4, nullptr)), "d");
    EXPECT_EQ(NF, 4);
    EXPECT_EQ(*get_field(5, nullptr), Null_field);
    EXPECT_EQ(NF, 4);
}

TEST_F(RecordTest, AssigningAFieldRebuildsTheRecordWithOfs)
{
    const std::string line = "a b c";
    set_record(line.data(), static_cast<int>(line.size()));
    Func_ptr after = nullptr;
    NODE **slot = get_field(5, &after);
    unref(*slot);
    *slot = make_number(7);
    after();
    EXPECT_EQ(NF, 5);
    EXPECT_EQ(text_of(*get_field(0, nullptr)), "a b c  7");
    NODE *five = *get_field(5, nullptr);
    EXPECT_NE(five->flags & NUMBER, 0u) << "the assigned number keeps its number";
    EXPECT_EQ(five->numval, 7);
}

} // namespace
