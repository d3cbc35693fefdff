// The printer stream: destinations, and failures raised as critical errors.
#include "tests/platform/platform_fixture.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

struct Raised {
    int code, drive, allowed;
};
std::vector<Raised> g_raised;
std::vector<int> g_answers;   // given in turn; Fail once they run out

int Handler(int code, int drive, int allowed) {
    g_raised.push_back({code, drive, allowed});
    if (g_answers.empty()) return CE_FAIL;
    int a = g_answers.front();
    g_answers.erase(g_answers.begin());
    return a;
}

class PrinterTest : public ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        g_raised.clear();
        g_answers.clear();
        PlatSetCritErrVector(Handler);
    }
};

int Print(const std::string& text) { return PrnWrite(text.data(), static_cast<int>(text.size())); }

TEST_F(PrinterTest, FileDestinationsAreAppendedTo) {
    for (std::string prefix : {"file:", ""}) {
        std::string p = Path(prefix.empty() ? "plain.prn" : "prefixed.prn");
        WriteFile(p, "old\n");
        PrnSetDestination((prefix + p).c_str());
        EXPECT_EQ(Print("label 1\n"), 8);
        PrnClose();
        EXPECT_EQ(Print("\f"), 1) << "a write after close opens the stream again";
        PrnClose();
        EXPECT_EQ(Contents(p), "old\nlabel 1\n\f");
    }
    EXPECT_TRUE(g_raised.empty());
}

TEST_F(PrinterTest, DefaultIsTallowayPrnInTheCurrentDirectory) {
    std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    PrnSetDestination(nullptr);
    EXPECT_EQ(Print("x"), 1);
    PrnClose();
    std::filesystem::current_path(here);
    EXPECT_EQ(Contents(Path("talloway.prn")), "x");
}

TEST_F(PrinterTest, PipeDestinationFeedsTheCommand) {
    std::string out = Path("piped.txt");
    PrnSetDestination(("pipe:cat > '" + out + "'").c_str());
    EXPECT_EQ(Print("first "), 6);
    EXPECT_EQ(Print("second\n"), 7);
    PrnClose();   // waits for the command
    EXPECT_EQ(Contents(out), "first second\n");
}

TEST_F(PrinterTest, FailuresRaiseTheCriticalErrorWithItsCode) {
    const struct {
        const char* name;
        std::string destination;
        int code;
    } cases[] = {
        {"cannot be opened", "file:" + Path("no-such-dir/out.prn"), CE_WRITE_FAULT},
        {"device full", "file:/dev/full", CE_PRINTER_OUT_OF_PAPER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_raised.clear();
        g_answers = {CE_RETRY, CE_FAIL};
        PrnSetDestination(c.destination.c_str());
        EXPECT_EQ(Print("text"), -1);
        ASSERT_EQ(g_raised.size(), 2u) << "Retry tried again, Fail gave up";
        for (const auto& r : g_raised) {
            EXPECT_EQ(r.code, c.code);
            EXPECT_EQ(r.allowed, CE_ALLOW_RETRY | CE_ALLOW_FAIL);
        }
        // Ignore is not offered, so it counts as Fail too.
        g_raised.clear();
        g_answers = {CE_IGNORE};
        EXPECT_EQ(Print("text"), -1);
        EXPECT_EQ(g_raised.size(), 1u);
    }
}

TEST_F(PrinterTest, WithoutAHandlerAFailureFails) {
    PlatSetCritErrVector(nullptr);
    PrnSetDestination("file:/dev/full");
    EXPECT_EQ(Print("text"), -1);
}

// A write that gets part of the way (the file size limit stands in for
// the paper running out) and is retried after the operator has seen to
// it: the rest follows, and nothing is printed twice.  Run in a child of
// its own, which exits 0 when PrnWrite reported all bytes written.
[[noreturn]] void PrintPastTheSizeLimit(const std::string& path, const std::string& text) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {100, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
    PlatSetCritErrVector([](int code, int, int) -> int {
        struct rlimit more = {RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &more);
        return code == CE_WRITE_FAULT ? CE_RETRY : CE_FAIL;
    });
    PrnSetDestination(path.c_str());
    int n = PrnWrite(text.data(), static_cast<int>(text.size()));
    PrnClose();
    _exit(n == static_cast<int>(text.size()) ? 0 : 1);
}

TEST_F(PrinterTest, RetryWritesOnlyWhatWasNotWritten) {
    std::string p = Path("limited.prn");
    std::string text(300, 'x');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    EXPECT_EXIT(PrintPastTheSizeLimit(p, text), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(Contents(p), text);
}

// SIGPIPE is ignored: a command that has gone makes the write fail and the
// critical error is raised, instead of the program being killed.
TEST_F(PrinterTest, ACommandThatHasGoneIsAWriteFault) {
    PrnSetDestination("pipe:exit 0");
    std::string block(65536, 'p');
    int result = 0;
    for (int i = 0; i < 64 && result != -1; ++i) result = Print(block);
    EXPECT_EQ(result, -1);
    ASSERT_FALSE(g_raised.empty());
    EXPECT_EQ(g_raised.front().code, CE_WRITE_FAULT);
    PrnClose();
}

}  // namespace
