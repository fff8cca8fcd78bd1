// Faults the fuzz targets found in internals that the program itself
// cannot reach (a fatal error ends it), but the debugger can: it survives
// a fatal error and goes on with the same state.
#include "support.h"

namespace {

class SurvivedFatalTest : public testing::Test {
protected:
    void SetUp() override
    {
        static bool done = false;
        if (!done) {
            done = true;
            test_init_symbols();
            resetup();          // the syntax bits start-up chooses
            if (RS_node == nullptr)
                init_vars();
            if (fields_arr == nullptr)
                init_fields();
        }
    }

    void TearDown() override
    {
        assign(FS_node, " ");
        set_FS();
        set_record("", 0);
    }

    static void assign(NODE *var, const char *text)
    {
        unref(var->var_value);
        var->var_value = make_string(text, strlen(text));
    }

    // Assigns FPAT and runs its hook; true when that was a fatal error.
    static bool assign_fpat(const char *text)
    {
        assign(FPAT_node, text);
        ScopedValue<bool> survive(fatal_tag_valid, true);
        testing::internal::CaptureStderr();
        bool fatal = false;
        try {
            set_FPAT();
        } catch (const FatalError &) {
            fatal = true;
        }
        (void) testing::internal::GetCapturedStderr();
        exit_val = 0;
        return fatal;
    }

    static std::vector<std::string> fields_of(const std::string &record)
    {
        set_record(record.data(), static_cast<int>(record.size()));
        (void) get_field(UNLIMITED - 1, nullptr);
        std::vector<std::string> fields;
        for (long i = 1; i <= NF; i++)
            fields.push_back(text_of(*get_field(i, nullptr)));
        return fields;
    }
};

TEST_F(SurvivedFatalTest, AnFpatThatDoesNotCompileLeavesTheOldSplitter)
{
    const std::vector<std::string> by_digits = { "12", "3" };
    ASSERT_FALSE(assign_fpat("[0-9]+"));
    EXPECT_EQ(fields_of("a12b3"), by_digits);

    EXPECT_TRUE(assign_fpat("("));
    EXPECT_EQ(fields_of("a12b3"), by_digits) << "the old pattern still splits";
    // The same bad text again is compiled again, not taken as done.
    EXPECT_TRUE(assign_fpat("("));
    EXPECT_EQ(fields_of("a12b3"), by_digits);

    const std::vector<std::string> by_letters = { "a", "b" };
    EXPECT_FALSE(assign_fpat("[a-z]"));
    EXPECT_EQ(fields_of("a12b3"), by_letters);
}

TEST_F(SurvivedFatalTest, AFirstFpatThatDoesNotCompileLeavesFsSplitting)
{
    assign(FS_node, ",");
    set_FS();
    EXPECT_TRUE(assign_fpat("[x"));
    const std::vector<std::string> by_comma = { "a", "b" };
    EXPECT_EQ(fields_of("a,b"), by_comma);
    EXPECT_TRUE(assign_fpat("[x"));
    EXPECT_EQ(fields_of("a,b"), by_comma);
}

} // namespace
