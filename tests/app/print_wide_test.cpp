// The program's printing of a wide pair's records with its settings: the
// Polish record on an a4-3x7 sheet in Polish order, the sender's country
// from sender_country or the return address, one-up labels in UTF-8 or in
// printer_encoding, a record marked do not mail left out and named on the
// status line, and its envelope refused.
#include "tests/app/app_session.h"
#include "maillist/pair_kind.h"
#include "winlib/winlib.h"
#include "tests/support/pdf_read.h"
#include "tests/support/scoped_env.h"
#include "maillist/utf8_field.h"

#include <memory>

namespace {

constexpr double kMm = 72.0 / 25.4;

std::vector<uint8_t> Wide(std::initializer_list<std::pair<maillist::Field, const char*>> fields) {
    std::vector<uint8_t> r(maillist::kWideRecLen);
    maillist::BlankRecord(maillist::kWideKind, r.data());
    for (const auto& [field, text] : fields) {
        std::string why;
        EXPECT_TRUE(maillist::StoreFieldText(r.data(), *maillist::FindField(maillist::kWideKind, field), text, why)) << why;
    }
    return r;
}

using F = maillist::Field;

// Łukasz Żółć of Żabka Polska, then Bo Nyberg, marked do not mail.
std::vector<uint8_t> TwoRecords() {
    std::vector<uint8_t> recs = Wide({{F::Name, "\xC5\x81ukasz \xC5\xBB\xC3\xB3\xC5\x82\xC4\x87"},
                                      {F::Organization, "\xC5\xBB" "abka Polska sp. z o.o."},
                                      {F::Address1, "ul. Stanis\xC5\x82" "awa \xC5\xBB\xC3\xB3\xC5\x82kiewskiego 12"},
                                      {F::City, "Pozna\xC5\x84"}, {F::PostalCode, "61-001"}, {F::Country, "PL"}});
    const std::vector<uint8_t> bo = Wide({{F::Name, "Bo Nyberg"}, {F::Address1, "Kungsgatan 2"}, {F::City, "Stockholm"},
                                          {F::PostalCode, "111 43"}, {F::Country, "SE"}, {F::DoNotMail, "Y"}});
    recs.insert(recs.end(), bo.begin(), bo.end());
    return recs;
}

const std::string kPolish = "\xC5\x81ukasz \xC5\xBB\xC3\xB3\xC5\x82\xC4\x87 \xC5\xBB" "abka Polska sp. z o.o. ul. Stanis\xC5\x82"
                            "awa \xC5\xBB\xC3\xB3\xC5\x82kiewskiego 12 61-001 POZNA\xC5\x83";

class PrintWideTest : public ::testing::Test {
protected:
    void SetUp() override {
        PlatStartHeadless();
        CritErrFlag = 0;
    }
    void TearDown() override {
        PrnClose();
        PrintSetup = PrintSettings{};
        LoadSettings();
    }
    // The settings as the program reads them, from the environment, the
    // printer a file of the test's.
    void Settings(std::initializer_list<std::pair<const char*, const char*>> vars, const char* printer) {
        std::vector<std::unique_ptr<ScopedEnv>> env;
        const std::string dest = "file:" + dir.file(printer);
        env.push_back(std::make_unique<ScopedEnv>("TALLOWAY_PRINTER", dest.c_str()));
        for (const auto& [name, value] : vars) env.push_back(std::make_unique<ScopedEnv>(name, value));
        LoadSettings();
        notice = TakeSettingsNotice();
    }
    std::string FirstLabel(const char* pdfName) {
        const PdfRead pdf = ReadPdf(dir.file(pdfName));
        EXPECT_TRUE(pdf.ok);
        return Joined(WordsIn(pdf, 0, {7.2 * kMm, 15.15 * kMm, 63.5 * kMm, 38.1 * kMm}));
    }

    TempWorkDir dir;
    std::string notice;
    ScopedEnv config{"TALLOWAY_CONFIG", "/nonexistent/talloway.cfg"};
};

TEST_F(PrintWideTest, ThePolishRecordOnAnA4SheetWithTheSenderAbroadAndAtHome) {
    Settings({{"TALLOWAY_LABEL_LAYOUT", "a4-3x7"}, {"TALLOWAY_SENDER_COUNTRY", "de"}}, "abroad.pdf");
    ASSERT_EQ(notice, "");
    EXPECT_EQ(PrintSetup.senderCountry, "DE");
    std::string err;
    PrintReport report;
    ASSERT_EQ(PrintLabelsOfKind(TwoRecords(), maillist::kWideKind, err, &report), 0) << err;
    EXPECT_EQ(PrnEndJob(), 0);
    EXPECT_EQ(report.labels, 1);
    EXPECT_EQ(report.doNotMail, 1);
    EXPECT_EQ(FirstLabel("abroad.pdf"), kPolish + " POLAND");
    const std::string status = PrintedText(report, PrintedKind::Sheet);
    EXPECT_NE(status.find("1 record left out: do not mail"), std::string::npos) << status;

    // No setting: the return address's last line says the sender is in
    // Poland, so no country line.
    Settings({{"TALLOWAY_LABEL_LAYOUT", "a4-3x7"}, {"TALLOWAY_RETURN3", "61-001 Pozna\xC5\x84, Poland"}}, "home.pdf");
    EXPECT_EQ(PrintSetup.senderCountry, "PL");
    ASSERT_EQ(PrintLabelsOfKind(TwoRecords(), maillist::kWideKind, err, &report), 0) << err;
    EXPECT_EQ(PrnEndJob(), 0);
    EXPECT_EQ(FirstLabel("home.pdf"), kPolish);

    // A setting that names no country is named, and the return address holds.
    Settings({{"TALLOWAY_SENDER_COUNTRY", "Poland"}, {"TALLOWAY_RETURN3", "Poland"}}, "x.prn");
    EXPECT_EQ(notice, "sender_country: \"Poland\" is not a country code (such as US, GB, PL) or none");
    EXPECT_EQ(PrintSetup.senderCountry, "PL");
}

// On return-address labels (three lines) the block is cut to fit, the town
// and country lines kept, and the status line says how many were cut.
TEST_F(PrintWideTest, ASmallLabelKeepsTheTownAndCountryLinesAndSaysItWasShortened) {
    Settings({{"TALLOWAY_LABEL_LAYOUT", "letter-4x20"}, {"TALLOWAY_SENDER_COUNTRY", "de"}}, "small.pdf");
    std::string err;
    PrintReport report;
    ASSERT_EQ(PrintLabelsOfKind(TwoRecords(), maillist::kWideKind, err, &report), 0) << err;
    EXPECT_EQ(PrnEndJob(), 0);
    EXPECT_EQ(report.labels, 1);
    EXPECT_EQ(report.shortened, 1);
    const PdfRead pdf = ReadPdf(dir.file("small.pdf"));
    ASSERT_TRUE(pdf.ok);
    const std::vector<PdfWord> words = WordsIn(pdf, 0, {0.3 * 72, 0.5 * 72, 1.75 * 72, 0.5 * 72});
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words.back().text, "POLAND");
    EXPECT_NE(Joined(words).find("61-001 POZNA\xC5\x83 POLAND"), std::string::npos) << Joined(words);
    EXPECT_EQ(PrintedText(report, PrintedKind::Sheet), "1 left out: do not mail; 1 printed; 1 shortened");
}

TEST_F(PrintWideTest, OneUpLabelsInUtf8OrThePrintersEncoding) {
    const std::string label = std::string(30, ' ') + "     \n" + "\xC5\x81ukasz \xC5\xBB\xC3\xB3\xC5\x82\xC4\x87\n";
    for (const char* enc : {"", "latin1"}) {
        SCOPED_TRACE(*enc ? enc : "printer_encoding not set");
        Settings({{"TALLOWAY_SENDER_COUNTRY", "SE"}, {"TALLOWAY_PRINTER_ENCODING", *enc ? enc : nullptr}}, "out.prn");
        std::string err;
        PrintReport report;
        ASSERT_EQ(PrintLabelsOfKind(TwoRecords(), maillist::kWideKind, err, &report), 0) << err;
        EXPECT_EQ(PrnEndJob(), 0);
        PrnClose();
        const std::string out = ReadFileBytes(dir.file("out.prn"));
        std::remove(dir.file("out.prn").c_str());
        EXPECT_EQ(report.labels, 1);
        EXPECT_EQ(report.doNotMail, 1);
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), maillist::kOneUpLines);
        if (*enc) EXPECT_EQ(out.substr(0, 49), std::string(30, ' ') + "     \nLukasz Z\xF3lc\n" "Z");
        else EXPECT_EQ(out.substr(0, label.size()), label);
        EXPECT_NE(out.find("61-001 POZNA" + std::string(*enc ? "N" : "\xC5\x83") + "\nPOLAND\n"), std::string::npos);
    }
}

TEST_F(PrintWideTest, TheEnvelopeOfARecordMarkedDoNotMailIsNotPrinted) {
    Settings({{"TALLOWAY_ENVELOPE_LAYOUT", "dl"}, {"TALLOWAY_SENDER_COUNTRY", "GB"}}, "env.pdf");
    const std::vector<uint8_t> recs = TwoRecords();
    std::string err;
    PrintReport report;
    EXPECT_EQ(PrintEnvelopeOfKind(recs.data() + maillist::kWideRecLen, maillist::kWideKind, err, &report), 0);
    EXPECT_EQ(PrintedText(report, PrintedKind::EnvelopePdf), "Envelope not printed: marked do not mail");
    EXPECT_EQ(ReadFileBytes(dir.file("env.pdf")), "");

    ASSERT_EQ(PrintEnvelopeOfKind(recs.data(), maillist::kWideKind, err, &report), 0) << err;
    EXPECT_EQ(PrnEndJob(), 0);
    const PdfRead pdf = ReadPdf(dir.file("env.pdf"));
    ASSERT_EQ(pdf.pages, 1);
    EXPECT_EQ(Joined(WordsIn(pdf, 0, {pdf.width / 2, pdf.height / 2, pdf.width / 2, pdf.height / 2})), kPolish + " POLAND");
}

// The whole Print command as the wide screen calls it: the menu, then the
// current list's labels (O) or the current record's envelope (E), and the
// status line after it; the list's current node is the last record read.
TEST_F(PrintWideTest, ThePrintCommandOverAnOpenWidePair) {
    const std::vector<uint8_t> two = TwoRecords();
    int h = ISMCreate("maillst", maillist::kWideRecLen, maillist::KindTag(maillist::kWideKind));
    ASSERT_GE(h, 0);
    ListClear();
    for (size_t at = 0; at < two.size(); at += maillist::kWideRecLen) {
        int32_t n = -1;
        ASSERT_EQ(ISMAddRec(h, two.data() + at, &n), 0);
        ListAppend(n);
    }
    KbdSetEndHandler(ThrowOutOfKeys);
    ASSERT_NE(WinFunc(BaseWin, WF_INIT, 0x17, 0), -1);
    WinFunc(BaseWin, WF_SHOW, 0);
    WinFunc(StatusWin, WF_CREATE, 18, 10, 60, 1, 0x70, -1);
    WinFunc(StatusWin, WF_SHOW, 0);

    Settings({{"TALLOWAY_SENDER_COUNTRY", "SE"}}, "out.prn");
    ListFirst();
    KbdPush('o');
    PrintOfKind(h, maillist::kWideKind);
    // "1 label to out.prn; 1 record left out: do not mail" is longer than
    // the status line's 47 columns.
    EXPECT_TRUE(StatusShows("1 record left out: do not mail; 1 label printed")) << ScreenRow(STATUS_ROW);
    EXPECT_EQ(ListCurrent(), ListLast()) << "the last record read is the current one";
    PrnClose();
    const std::string out = ReadFileBytes(dir.file("out.prn"));
    EXPECT_NE(out.find("61-001 POZNA\xC5\x83\nPOLAND\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Nyberg"), std::string::npos);

    // The envelope of the current record, Bo Nyberg's: not printed.
    KbdPush('e');
    PrintOfKind(h, maillist::kWideKind);
    EXPECT_TRUE(StatusShows("Envelope not printed: marked do not mail")) << ScreenRow(STATUS_ROW);
    PrnClose();
    EXPECT_EQ(ReadFileBytes(dir.file("out.prn")), out);
    // Another key prints nothing.
    KbdPush('x');
    PrintOfKind(h, maillist::kWideKind);
    PrnClose();
    EXPECT_EQ(ReadFileBytes(dir.file("out.prn")), out);
    EXPECT_EQ(ISMClose(h), 0);
    ResetProgramState();
}

}  // namespace
