// The critical-error vector and the rules by which an answer is honoured.
#include "tests/platform/platform_fixture.h"

namespace {

using CritErrorTest = HeadlessTest;

// The vector holds a plain function pointer, which cannot carry state, so the handler takes its
// answer from globals and leaves there what it was called with.
int g_answer;
int g_calls;
int g_code, g_drive, g_allowed;

int Answer(int code, int drive, int allowed) {
    ++g_calls;
    g_code = code;
    g_drive = drive;
    g_allowed = allowed;
    return g_answer;
}

TEST_F(CritErrorTest, NoHandlerAnswersFail) {
    EXPECT_EQ(PlatGetCritErrVector(), nullptr);
    EXPECT_EQ(PlatRaiseCritErr(CE_WRITE_FAULT, 0, CE_ALLOW_RETRY | CE_ALLOW_FAIL | CE_ALLOW_IGNORE), CE_FAIL);
}

TEST_F(CritErrorTest, AnswersAreHonouredOnlyWhenAllowed) {
    // Globals outlive a test, so the count starts afresh here for the total checked at the end.
    g_calls = 0;
    PlatSetCritErrVector(Answer);
    EXPECT_EQ(PlatGetCritErrVector(), Answer);
    constexpr int all = CE_ALLOW_IGNORE | CE_ALLOW_RETRY | CE_ALLOW_FAIL;
    // Ignore and retry count only when their own flag is allowed; anything else turns into fail,
    // which needs no flag.
    const struct {
        int answer, allowed, honoured;
    } cases[] = {
        {CE_IGNORE, all, CE_IGNORE},
        {CE_IGNORE, CE_ALLOW_IGNORE, CE_IGNORE},
        {CE_IGNORE, CE_ALLOW_RETRY | CE_ALLOW_FAIL, CE_FAIL},
        {CE_RETRY, all, CE_RETRY},
        {CE_RETRY, CE_ALLOW_RETRY, CE_RETRY},
        {CE_RETRY, CE_ALLOW_IGNORE | CE_ALLOW_FAIL, CE_FAIL},
        {CE_FAIL, all, CE_FAIL},
        {CE_FAIL, 0, CE_FAIL},
        {7, all, CE_FAIL},    // not one of the four answers
        {-1, all, CE_FAIL},
    };
    for (const auto& c : cases) {
        g_answer = c.answer;
        EXPECT_EQ(PlatRaiseCritErr(CE_PRINTER_OUT_OF_PAPER, 1, c.allowed), c.honoured)
            << "answer " << c.answer << " allowed " << c.allowed;
        EXPECT_EQ(g_code, CE_PRINTER_OUT_OF_PAPER);
        EXPECT_EQ(g_drive, 1);
        EXPECT_EQ(g_allowed, c.allowed);
    }
    // One call for each case: an answer that is not allowed is replaced without asking the handler
    // again.
    EXPECT_EQ(g_calls, static_cast<int>(std::size(cases)));
}

TEST(CritErrorAbortTest, AbortEndsTheProgram) {
    PlatStartHeadless();
    PlatSetCritErrVector([](int, int, int) { return CE_ABORT; });
    // The call runs in a child process, so the exit does not end the test run. Only retry is
    // allowed here, which shows that abort needs no flag.
    EXPECT_EXIT(PlatRaiseCritErr(CE_WRITE_FAULT, 0, CE_ALLOW_RETRY), ::testing::ExitedWithCode(CE_ABORT_STATUS), "");
    PlatStartHeadless();
}

}  // namespace
