// Labels and envelopes: the exact bytes on the printer stream, and giving
// up when a printer error is not retried.
#include "tests/app/app_fixture.h"
#include "winlib/winlib.h"
#include "maillist/record.h"

namespace {

const std::string B30(30, ' ');
const std::string B32(32, ' ');
const std::string B33(33, ' ');

struct Case {
    const char* what;
    RecText rec;
    std::string want;
};

class PrintTest : public ::testing::Test {
protected:
    void SetUp() override {
        PlatStartHeadless();
        KbdSetEndHandler(ThrowOutOfKeys);
        PrnSetDestination(prn.c_str());
        CritErrFlag = 0;
        ReturnAddress = {};
        std::snprintf(ReturnAddress[0].data(), ReturnAddress[0].size(), "%s", "ACME %s CLUB");
        std::snprintf(ReturnAddress[1].data(), ReturnAddress[1].size(), "%s", "P.O. BOX 7");
        std::snprintf(ReturnAddress[2].data(), ReturnAddress[2].size(), "%s", "DALLAS, TX 75201");
    }
    void TearDown() override { PrnClose(); }
    std::string Printed() {
        PrnClose();
        return ReadFileBytes(prn);
    }

    TempWorkDir dir;
    std::string prn = dir.file("out.prn");
};

TEST_F(PrintTest, LabelsAreNineLinesWhateverAddressLinesAreLeftOut) {
    const Case cases[] = {
        {"both address lines", {"42", "JOHN SMITH", "1 MAIN ST", "APT 2", "PARIS", "TX", "75460"},
         B30 + "00042\nJOHN SMITH\n1 MAIN ST\nAPT 2\nPARIS  TX  75460\n\n\n\n\n"},
        {"first left out", {"42", "JOHN SMITH", "", "APT 2", "PARIS", "TX", "75460"},
         B30 + "00042\nJOHN SMITH\nAPT 2\nPARIS  TX  75460\n\n\n\n\n\n"},
        {"second left out", {"42", "JOHN SMITH", "1 MAIN ST", "", "PARIS", "TX", "75460"},
         B30 + "00042\nJOHN SMITH\n1 MAIN ST\nPARIS  TX  75460\n\n\n\n\n\n"},
        {"both left out", {"42", "JOHN SMITH", "", "", "PARIS", "TX", "75460"},
         B30 + "00042\nJOHN SMITH\nPARIS  TX  75460\n\n\n\n\n\n\n"},
        {"six digits print whole", {"123456", "A", "B", "C", "D", "E", "F"},
         B30 + "123456\nA\nB\nC\nD  E  F\n\n\n\n\n"},
        {"a negative number prints whole", {"-5", "A", "", "", "D", "E", "F"},
         B30 + "-5\nA\nD  E  F\n\n\n\n\n\n\n"},
        {"the largest number prints whole", {"2147483647", "A", "", "", "D", "E", "F"},
         B30 + "2147483647\nA\nD  E  F\n\n\n\n\n\n\n"},
        {"0 and 99999 are five digits", {"99999", "A", "", "", "D", "E", "F"},
         B30 + "99999\nA\nD  E  F\n\n\n\n\n\n\n"},
        {"empty entry number and fields: five blanks", {"", "", "", "", "", "", ""},
         B30 + "     \n\n    \n\n\n\n\n\n\n"},
        {"full-width fields keep every character",
         {"7", "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNN", "", "", "CCCCCCCCCCCCCCCCCCCCCCCCC", "SS", "ZZZZZZZZZZ"},
         B30 + "00007\nNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN\nCCCCCCCCCCCCCCCCCCCCCCCCC  SS  ZZZZZZZZZZ\n\n\n\n\n\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(prn.c_str());
        EXPECT_EQ(PrintLabel(MakeRec(c.rec)), 0);
        const std::string got = Printed();
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 9);
        EXPECT_EQ(got.find('\f'), std::string::npos);
    }
}

// label_number = off: the number's line holds five blanks, the rest of the
// label is the same bytes.
TEST_F(PrintTest, LabelWithoutItsNumberKeepsItsLines) {
    PrintSetup.number = false;
    EXPECT_EQ(PrintLabel(MakeRec({"42", "JOHN SMITH", "1 MAIN ST", "", "PARIS", "TX", "75460"})), 0);
    PrintSetup.number = true;
    EXPECT_EQ(Printed(), B30 + "     \nJOHN SMITH\n1 MAIN ST\nPARIS  TX  75460\n\n\n\n\n\n");
}

TEST_F(PrintTest, EnvelopeHasReturnAddressBlankLinesIndentsAndFormFeed) {
    // The return address holds a "%s": it must come out as it stands.
    const std::string head = "ACME %s CLUB\nP.O. BOX 7\nDALLAS, TX 75201\n\n\n\n\n\n\n";
    const Case cases[] = {
        {"both address lines", {"42", "JOHN SMITH", "1 MAIN ST", "APT 2", "PARIS", "TX", "75460"},
         head + B32 + "JOHN SMITH\n\n" + B32 + "1 MAIN ST\n\n" + B33 + "APT 2\n\n" + B32 +
             "PARIS  TX  75460\n\f"},
        {"a first line of 2 characters is left out, a second of 2 is printed",
         {"1", "JO", "AB", "CD", "X", "Y", "Z"},
         head + B32 + "JO\n\n" + B33 + "CD\n\n" + B32 + "X  Y  Z\n\f"},
        {"a first line of 3 characters is printed, a second of 1 is not",
         {"1", "JO", "ABC", "D", "X", "Y", "Z"},
         head + B32 + "JO\n\n" + B32 + "ABC\n\n" + B32 + "X  Y  Z\n\f"},
        {"lines left out are not made up for", {"1", "JO", "", "", "X", "Y", "Z"},
         head + B32 + "JO\n\n" + B32 + "X  Y  Z\n\f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(prn.c_str());
        EXPECT_EQ(PrintEnvelope(MakeRec(c.rec)), 0);
        EXPECT_EQ(Printed(), c.want);
    }
}

TEST_F(PrintTest, FailAnswerStopsTheLabelAtOnceAndClearsTheFlag) {
    int base = -1;
    ASSERT_EQ(WinFunc(base, WF_INIT, 0x17, 0), 0);
    const NameAddrRec rec = MakeRec({"42", "JOHN SMITH", "1 MAIN ST", "APT 2", "PARIS", "TX", "75460"});
    const std::string label = B30 + "00042\nJOHN SMITH\n1 MAIN ST\nAPT 2\nPARIS  TX  75460\n\n\n\n\n";
    {
        // Room for one label and the start of the name line of the next.
        FileSizeLimit limit(label.size() + 40);
        EXPECT_EQ(PrintLabel(rec), 0);
        KbdPush(KbdCodeFor('F'));   // the one answer the pop-up gets
        EXPECT_EQ(PrintLabel(rec), -1);
        EXPECT_EQ(KbdPending(), 0u);
        EXPECT_EQ(CritErrFlag, 0);
    }
    EXPECT_EQ(Printed(), (label + label).substr(0, label.size() + 40));
    WinFunc(base, WF_TERM);
    WinFunc(base, WF_FREE);
}

TEST_F(PrintTest, FlagAlreadySetIsFirstTestedAfterTheFirstWrite) {
    // Flushing at the start tests nothing: the first write goes out, the
    // test after it gives the label or envelope up and clears the flag.
    const NameAddrRec rec = MakeRec({"42", "JOHN SMITH", "1 MAIN ST", "APT 2", "PARIS", "TX", "75460"});
    CritErrFlag = 1;
    EXPECT_EQ(PrintLabel(rec), -1);
    EXPECT_EQ(CritErrFlag, 0);
    EXPECT_EQ(Printed(), B30 + "00042\n");

    std::remove(prn.c_str());
    CritErrFlag = 1;
    EXPECT_EQ(PrintEnvelope(rec), -1);
    EXPECT_EQ(CritErrFlag, 0);
    const std::string got = Printed();
    EXPECT_EQ(got.substr(0, 12), "ACME %s CLUB");
    EXPECT_LE(got.size(), 13u);   // nothing past the first line
}

TEST_F(PrintTest, FailedWriteWithoutThePopUpIsAFailureToo) {
    // No critical-error handler: the platform answers Fail by itself and the
    // flag is never raised; the label must still be given up.
    PrnSetDestination("/dev/full");
    const NameAddrRec rec = MakeRec({"1", "A", "", "", "B", "C", "D"});
    EXPECT_EQ(PrintLabel(rec), -1);
    EXPECT_EQ(PrintEnvelope(rec), -1);
}

}  // namespace
