// The printer stream: destinations, and failures raised as critical errors.
#include "tests/platform/platform_fixture.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
        {"cannot be opened", "file:" + Path("no-such-dir/out.prn"), CE_PRINTER_NOT_READY},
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

// A command's failure is kept for the end of the job: its exit status or
// signal and the first line of what it wrote to its error output.
TEST_F(PrinterTest, EndOfJobReportsACommandThatFailedOrWasKilled) {
    const struct {
        const char* command;
        int result;
        std::string what, status;
    } cases[] = {
        {"cat >/dev/null", 0, "", ""},
        {"cat >/dev/null; echo 'lp: Error - no default destination available.' >&2; echo second >&2; exit 1", -1,
         "lp: Error - no default destination available.", "exit status 1"},
        {"cat >/dev/null; exit 3", -1, "", "exit status 3"},
        {"cat >/dev/null; kill -9 $$", -1, "", "killed by signal 9 (Killed)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        PrnSetDestination((std::string("pipe:") + c.command).c_str());
        EXPECT_EQ(Print("label\n"), 6);
        EXPECT_EQ(PrnEndJob(), c.result);
        PrnFailure f = PrnTakeFailure();
        EXPECT_EQ(f.what, c.what);
        EXPECT_EQ(f.status, c.status);
        f = PrnTakeFailure();
        EXPECT_EQ(f.what + f.status, "") << "taken once";
    }
    EXPECT_TRUE(g_raised.empty());
}

// A FIFO without a reader cannot be opened; one whose reader takes nothing
// fills up.  Either is a printer that is not ready, raised at once or after
// the timeout, never a program that hangs.
TEST_F(PrinterTest, AFifoThatTakesNothingIsAPrinterNotReady) {
    std::string fifo = Path("printer.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    PrnSetTimeout(200);
    PrnSetDestination(fifo.c_str());
    g_answers = {CE_RETRY, CE_FAIL};
    EXPECT_EQ(Print("label"), -1);
    ASSERT_EQ(g_raised.size(), 2u);
    EXPECT_EQ(g_raised[0].code, CE_PRINTER_NOT_READY);

    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);   // never reads
    ASSERT_GE(reader, 0);
    g_raised.clear();
    std::string big(1 << 20, 'x');   // far more than the FIFO holds
    EXPECT_EQ(Print(big), -1);
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_EQ(g_raised[0].code, CE_PRINTER_NOT_READY);
    PrnClose();
    close(reader);
}

// A command that does not end after its input is closed is asked about
// after the timeout; Fail stops it and the job reports it.
TEST_F(PrinterTest, ACommandThatDoesNotEndIsAskedAboutThenStopped) {
    PrnSetTimeout(200);
    PrnSetDestination("pipe:cat >/dev/null; sleep 30");
    EXPECT_EQ(Print("x"), 1);
    g_answers = {CE_RETRY, CE_FAIL};
    EXPECT_EQ(PrnEndJob(), -1);
    ASSERT_EQ(g_raised.size(), 2u);
    EXPECT_EQ(g_raised[0].code, CE_PRINTER_NOT_READY);
    EXPECT_EQ(PrnTakeFailure().status, "killed by signal 15 (Terminated)");
}

// talloway.prn is private to its user and never reached through a link; a
// path the user names is followed wherever it leads.
class DefaultPrinterFileTest : public PrinterTest {
protected:
    void SetUp() override {
        PrinterTest::SetUp();
        here = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        PrnSetDestination(nullptr);
    }
    void TearDown() override {
        PrnClose();
        std::filesystem::current_path(here);
        PrinterTest::TearDown();
    }
    static mode_t Mode(const char* path) {
        struct stat st{};
        stat(path, &st);
        return st.st_mode & 0777;
    }
    std::filesystem::path here;
};

TEST_F(DefaultPrinterFileTest, CreatedPrivateAndAnOldOpenOneMadePrivate) {
    umask(022);
    EXPECT_EQ(Print("x"), 1);
    PrnClose();
    EXPECT_EQ(Mode("talloway.prn"), 0600u);
    chmod("talloway.prn", 0644);
    EXPECT_EQ(Print("y"), 1);
    PrnClose();
    EXPECT_EQ(Mode("talloway.prn"), 0600u);
    EXPECT_EQ(Contents("talloway.prn"), "xy");
}

TEST_F(DefaultPrinterFileTest, APlantedLinkIsRefusedWithAMessage) {
    WriteFile("victim", "precious\n");
    ASSERT_EQ(symlink("victim", "talloway.prn"), 0);
    EXPECT_EQ(Print("label"), -1);
    EXPECT_EQ(PrnEndJob(), -1);
    EXPECT_NE(PrnTakeFailure().what.find("talloway.prn is a symbolic link"), std::string::npos);
    std::string pdf = "%PDF-1.5 document";
    EXPECT_EQ(PrnWriteDocument(pdf.data(), pdf.size()), -1);
    EXPECT_EQ(PrnEndJob(), -1);
    EXPECT_NE(PrnTakeFailure().what.find("symbolic link"), std::string::npos);
    EXPECT_EQ(Contents("victim"), "precious\n");
    EXPECT_TRUE(std::filesystem::is_symlink("talloway.prn"));
    EXPECT_TRUE(g_raised.empty()) << "a refusal is no pop-up: Retry would not mend it";

    // Named by the user, the same link is the user's choice.
    PrnSetDestination("file:talloway.prn");
    EXPECT_EQ(Print("label\n"), 6);
    EXPECT_EQ(PrnEndJob(), 0);
    EXPECT_EQ(Contents("victim"), "precious\nlabel\n");
}

// With no printer set, a document named for its own file goes there: the
// text already in talloway.prn stays, a sheet and an envelope do not
// replace each other, and the file is held to the default file's rules.
TEST_F(DefaultPrinterFileTest, ADocumentGoesToTheFileNamedForItWithTheDefaultDestination) {
    PrnSetDestination("");
    EXPECT_EQ(Print("label text\n"), 11);
    EXPECT_EQ(PrnEndJob(), 0);
    const std::string sheet = "%PDF-1.5 sheet", envelope = "%PDF-1.5 envelope";
    EXPECT_EQ(PrnWriteDocument(sheet.data(), sheet.size(), "talloway-labels.pdf"), 0);
    EXPECT_EQ(PrnEndJob(), 0);
    EXPECT_EQ(PrnWriteDocument(envelope.data(), envelope.size(), "talloway-envelope.pdf"), 0);
    EXPECT_EQ(PrnEndJob(), 0);
    EXPECT_EQ(Print("more\n"), 5);
    EXPECT_EQ(PrnEndJob(), 0);
    EXPECT_EQ(Contents("talloway.prn"), "label text\nmore\n");
    EXPECT_EQ(Contents("talloway-labels.pdf"), sheet);
    EXPECT_EQ(Contents("talloway-envelope.pdf"), envelope);
    EXPECT_EQ(Mode("talloway-labels.pdf"), 0600u);
    EXPECT_EQ(Mode("talloway-envelope.pdf"), 0600u);
    EXPECT_EQ(PrnDestinationName("talloway-labels.pdf"), "talloway-labels.pdf");
    EXPECT_EQ(PrnDestinationName(), "talloway.prn");
    // Printed again, the sheet is replaced whole.
    EXPECT_EQ(PrnWriteDocument(envelope.data(), envelope.size(), "talloway-labels.pdf"), 0);
    EXPECT_EQ(Contents("talloway-labels.pdf"), envelope);

    WriteFile("victim", "precious\n");
    ASSERT_EQ(unlink("talloway-labels.pdf"), 0);
    ASSERT_EQ(symlink("victim", "talloway-labels.pdf"), 0);
    EXPECT_EQ(PrnWriteDocument(sheet.data(), sheet.size(), "talloway-labels.pdf"), -1);
    EXPECT_EQ(PrnEndJob(), -1);
    EXPECT_NE(PrnTakeFailure().what.find("talloway-labels.pdf is a symbolic link"), std::string::npos);
    EXPECT_EQ(Contents("victim"), "precious\n");

    // A printer that is set keeps its own rules: the name given is not used.
    PrnSetDestination("file:chosen.pdf");
    EXPECT_EQ(PrnWriteDocument(sheet.data(), sheet.size(), "talloway-labels.pdf"), 0);
    EXPECT_EQ(Contents("chosen.pdf"), sheet);
    EXPECT_EQ(PrnDestinationName("talloway-labels.pdf"), "chosen.pdf");
    PrnSetDestination("pipe:/usr/bin/lp -d Office -o media=A4");
    EXPECT_EQ(PrnDestinationName("talloway-labels.pdf"), "lp");
}

TEST_F(DefaultPrinterFileTest, ADocumentReplacesAFileInsteadOfBeingAppended) {
    WriteFile("talloway.prn", "old labels\n");
    WriteFile("target.pdf", "old pdf");
    ASSERT_EQ(symlink("target.pdf", "named-link.pdf"), 0);
    const std::string pdf = "%PDF-1.5 new";
    for (const char* dest : {"", "file:named-link.pdf"}) {
        SCOPED_TRACE(dest);
        PrnSetDestination(dest);
        EXPECT_EQ(PrnWriteDocument(pdf.data(), pdf.size()), 0);
        EXPECT_EQ(PrnEndJob(), 0);
    }
    EXPECT_EQ(Contents("talloway.prn"), pdf);
    EXPECT_EQ(Mode("talloway.prn"), 0600u);
    EXPECT_EQ(Contents("target.pdf"), pdf) << "a named link has its file replaced";
    EXPECT_TRUE(std::filesystem::is_symlink("named-link.pdf"));
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(".")) files += e.exists() ? 1 : 0;
    EXPECT_EQ(files, 3u) << "no temporary file left behind";
}

}  // namespace
