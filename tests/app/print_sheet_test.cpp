// Printing from the data-entry screen with the printing settings: label
// sheets and envelopes as PDF (read back with poppler), the printer's
// encoding for the text output, and settings that cannot be used.
#include "tests/app/app_session.h"
#include "tests/app/mail_file.h"
#include "tests/support/pdf_read.h"
#include "maillist/record.h"
#include "maillist/encoding.h"

#include <memory>

namespace {

// Checks printing end to end: scripted keys drive the data-entry screen, and the words of the PDF
// it leaves are compared, by place, with the records that went in. A typical test loads settings
// from the environment, writes a mail file, gives a session its keys, runs it, and then reads the
// PDF back. Loaded settings and the program's state are global, so the fixture resets them after a
// test, and a test that runs a second session resets the state and removes the data files in
// between. Two tests skip the screen, calling the status text and the text printer directly.
// Places are in PDF points from the top left corner, which this constant converts from
// millimetres.
constexpr double kMm = 72.0 / 25.4;

// Record i of a 45-record list: its own name and ZIP (not in ZIP order).
RecText Person(int i, std::vector<std::string>& keep) {
    // Entry numbers start at 1, so record 0 is number 1 and record 44 is number 45.
    keep.push_back(std::to_string(i + 1));
    keep.push_back("Person" + std::to_string(i) + " Adams");
    keep.push_back(std::to_string(10 + i) + " Elm Street");
    char zip[8];
    // The remainder keeps the ZIP between 10000 and 99999, so it has five digits. Record 1 gets
    // 17919 and record 11 gets 97109, but record 12 wraps round to 15028, which breaks the ZIP
    // order.
    std::snprintf(zip, sizeof zip, "%05d", 10000 + (i * 7919) % 90000);
    keep.push_back(zip);
    // The pointers are taken after the four texts are in, counted back from the end of the vector:
    // entry number, name, street, ZIP. They stay good for as long as keep neither grows past its
    // capacity nor is cleared.
    const size_t n = keep.size();
    return {keep[n - 4].c_str(), keep[n - 3].c_str(), keep[n - 2].c_str(), "", "Boston", "MA", keep[n - 1].c_str()};
}

class PrintSheetTest : public ::testing::Test {
protected:
    // The RecTexts hold bare pointers, and a short string may keep its text inside the string
    // object, so a reallocation would leave them dangling. A list of 45 people needs 180 texts,
    // well within the 1000 reserved.
    void SetUp() override { keep.reserve(1000); }
    // The print settings are a global that outlives the test, so they go back to their defaults
    // here; otherwise one test's layout or encoding would carry over into the next.
    void TearDown() override {
        ResetProgramState();
        PrintSetup = PrintSettings{};
        PrnSetTimeout(0);
    }
    // Settings as the program reads them, from the environment.
    void Settings(std::initializer_list<std::pair<const char*, const char*>> vars) {
        // The ScopedEnv objects live until this method returns, so the variables are in place
        // while LoadSettings reads them. The session that follows works from the loaded settings.
        std::vector<std::unique_ptr<ScopedEnv>> env;
        for (const auto& [name, value] : vars) env.push_back(std::make_unique<ScopedEnv>(name, value));
        LoadSettings();
        // Kept so that a test can assert it is empty, and so know its settings were accepted,
        // before it judges the printing.
        notice = TakeSettingsNotice();
    }
    // Writes the records, then prepares a session with its destination and the key that leads to
    // the data-entry screen. Callers add their own keys and may name another destination before
    // they call Run.
    Session AtScreen(const std::vector<RecText>& records) {
        MakeMailFile(records);
        Session s(dir);
        s.PrintTo("file:" + dir.file("out.pdf"));
        s.Type("2");
        return s;
    }

    // Also the current directory during a test: a file opened by its bare name and the one
    // dir.file() names are the same.
    TempWorkDir dir;
    std::vector<std::string> keep;   // the texts the RecTexts point into
    std::string notice;
    // Points at a settings file that is not there, so one on the machine running the tests cannot
    // change the results. The custom sheet test puts its own file over this.
    ScopedEnv config{"TALLOWAY_CONFIG", "/nonexistent/talloway.cfg"};
};

// 45 records, ten of them without an entry number (as an import leaves
// them): by default no label has a number; with label_number = on those
// that have one show it whole and the others nothing, never "-2147".
TEST_F(PrintSheetTest, FortyFiveLabelsOnLetterSheetsFromTheProgram) {
    std::vector<RecText> people;
    for (int i = 0; i < 45; i++) {
        people.push_back(Person(i, keep));
        // True for i = 0, 4, ... 36, which is ten records; 40 and 44 keep their numbers.
        if (i % 4 == 0 && i < 40) people.back().entry = "";
    }
    for (const char* number : {"", "on"}) {
        SCOPED_TRACE(*number ? "label_number = on" : "label_number not set");
        // Null stands for a variable that is not set, as opposed to one set to empty text. It is
        // made outside Settings because its value differs from pass to pass.
        ScopedEnv env("TALLOWAY_LABEL_NUMBER", *number ? number : nullptr);
        Settings({{"TALLOWAY_LABEL_LAYOUT", "letter-3x10"}});
        ASSERT_EQ(notice, "");
        Session s = AtScreen(people);
        // P and then O asks for the labels; the envelope tests use P and then E.
        s.Type("S").Key(KEY_ENTER).Type("P").Type("O");
        EXPECT_FALSE(s.Run());
        EXPECT_TRUE(CommandLineShown());
        // Counted from 0, so 44 is the last of the 45 records.
        EXPECT_EQ(ListCurrent(), 44) << "the last label printed is the current one";

        const PdfRead pdf = ReadPdf(dir.file("out.pdf"));
        ASSERT_TRUE(pdf.ok);
        // A sheet holds 3 x 10 = 30 labels, so 45 fill one page and half of a second.
        EXPECT_EQ(pdf.pages, 2);
        EXPECT_NEAR(pdf.width, 612, 0.01);
        EXPECT_NEAR(pdf.height, 792, 0.01);
        for (int i = 0; i < 45; i++) {
            const int cell = i % 30;
            // Labels run across and then down, 198 points apart and 189 wide, with rows of 72.
            // Record 34 is cell 4 of the second page: column 1, row 1, so its corner is at 13.5 +
            // 198 = 211.5 and 36 + 72 = 108.
            const PdfRect r = {13.5 + (cell % 3) * 198.0, 36 + (cell / 3) * 72.0, 189, 72};
            const std::vector<PdfWord> words = WordsIn(pdf, i / 30, r);
            const std::string text = Joined(words);
            char entry[16];
            std::snprintf(entry, sizeof entry, "%05d ", i + 1);
            // A number is expected when the setting is on and the record has one, as in "00006 "
            // for record 5. Otherwise the label has to begin with the name itself.
            const std::string first = *number && *people[i].entry ? entry : "";
            // rfind with position 0 can match at the very start alone, so this tests how the text
            // begins.
            EXPECT_EQ(text.rfind(first + people[i].name + " ", 0), 0u) << i << ": " << text;
            EXPECT_NE(text.find(people[i].zip), std::string::npos) << i << ": " << text;
            for (const PdfWord& w : words) EXPECT_TRUE(r.Holds(w, 2 * kMm)) << w.text;
        }
        // Adds up the words found in the 60 cells of both pages. A word in a margin or in the
        // 9-point gap between columns belongs to no cell and would make the sum fall short of the
        // total.
        size_t inCells = 0;
        for (int page = 0; page < 2; page++)
            for (int cell = 0; cell < 30; cell++)
                inCells += WordsIn(pdf, page, {13.5 + (cell % 3) * 198.0, 36 + (cell / 3) * 72.0, 189, 72}).size();
        EXPECT_EQ(inCells, pdf.words.size()) << "no text outside the labels";
        for (const PdfWord& w : pdf.words) EXPECT_EQ(w.text.find("2147"), std::string::npos) << w.text;
        // The next pass writes its mail file anew and must not start from this one's state or data
        // files.
        ResetProgramState();
        std::remove("maillst_.DAT");
        std::remove("maillst_.IDX");
    }
}

// label_offset = 2mm,-1.5mm moves every label's text on a letter-3x10
// sheet of 45 records (ten without an entry number) by just that much.
TEST_F(PrintSheetTest, TheOffsetMovesEveryLabelFromTheProgram) {
    std::vector<RecText> people;
    for (int i = 0; i < 45; i++) {
        people.push_back(Person(i, keep));
        if (i % 4 == 0 && i < 40) people.back().entry = "";
    }
    std::vector<PdfRead> pdfs;
    // The first pass, with no offset, is the baseline the second is measured against.
    for (const char* offset : {"0mm,0mm", "2mm,-1.5mm"}) {
        Settings({{"TALLOWAY_LABEL_LAYOUT", "letter-3x10"}, {"TALLOWAY_LABEL_OFFSET", offset}});
        ASSERT_EQ(notice, "");
        Session s = AtScreen(people);
        s.Type("S").Key(KEY_ENTER).Type("P").Type("O");
        EXPECT_FALSE(s.Run());
        pdfs.push_back(ReadPdf(dir.file("out.pdf")));
        ASSERT_TRUE(pdfs.back().ok);
        ResetProgramState();
        std::remove("maillst_.DAT");
        std::remove("maillst_.IDX");
    }
    const PdfRead &plain = pdfs[0], &moved = pdfs[1];
    ASSERT_EQ(plain.words.size(), moved.words.size());
    // A label here has eight words, such as "Person0 Adams 10 Elm Street Boston MA 10000", so
    // about 360 are expected. The lower bound of 270 stops the loop below from passing on a nearly
    // empty PDF.
    ASSERT_GT(plain.words.size(), 45u * 6);
    for (size_t i = 0; i < plain.words.size(); i++) {
        // Words are paired by index, so a differing text ends the test: the distances after it
        // would compare unrelated words.
        ASSERT_EQ(plain.words[i].text, moved.words[i].text);
        EXPECT_EQ(plain.words[i].page, moved.words[i].page);
        // 2 mm is about 5.67 points, with a tolerance of about 0.57. Both edges of a word are
        // checked, so it must move without changing size. The vertical offset is negative, which
        // is up the page.
        EXPECT_NEAR(moved.words[i].x0 - plain.words[i].x0, 2 * kMm, 0.2 * kMm) << plain.words[i].text;
        EXPECT_NEAR(moved.words[i].y0 - plain.words[i].y0, -1.5 * kMm, 0.2 * kMm) << plain.words[i].text;
        EXPECT_NEAR(moved.words[i].x1 - plain.words[i].x1, 2 * kMm, 0.2 * kMm) << plain.words[i].text;
        EXPECT_NEAR(moved.words[i].y1 - plain.words[i].y1, -1.5 * kMm, 0.2 * kMm) << plain.words[i].text;
        EXPECT_NE(plain.words[i].text, "-2147");
    }
}

// label_copies and the records a sheet leaves out, and the status line
// that says so.
TEST_F(PrintSheetTest, CopiesAndRecordsLeftOutAreSaid) {
    Settings({{"TALLOWAY_LABEL_LAYOUT", "letter-3x10"}, {"TALLOWAY_LABEL_COPIES", "2"}});
    ASSERT_EQ(notice, "");
    // The second record has no address at all and the third no name, so both are left out. The
    // fourth lacks just the street and is still printed from its city line.
    Session s = AtScreen({{"1", "ANN ARBOR", "1 OAK ST", "", "AUSTIN", "TX", "78701"},
                          {"2", "NO ADDRESS", "", "", "", "", ""},
                          {"3", "", "3 ELM ST", "", "BOSTON", "MA", "02108"},
                          {"4", "BOB BAKER", "", "", "BOSTON", "MA", "02109"}});
    s.PrintTo("file:out.pdf");
    s.Type("S").Key(KEY_ENTER).Type("P").Type("O");
    EXPECT_FALSE(s.Run());
    const PdfRead pdf = ReadPdf(dir.file("out.pdf"));
    ASSERT_TRUE(pdf.ok);
    auto cell = [&](int n) { return Joined(WordsIn(pdf, 0, {13.5 + (n % 3) * 198.0, 36 + (n / 3) * 72.0, 189, 72})); };
    // Copies of a record lie side by side, and a record left out leaves no gap: cells 0 and 1 are
    // the first record, 2 and 3 the fourth.
    EXPECT_EQ(cell(0), "ANN ARBOR 1 OAK ST AUSTIN TX 78701");
    EXPECT_EQ(cell(1), "ANN ARBOR 1 OAK ST AUSTIN TX 78701");
    EXPECT_EQ(cell(2), "BOB BAKER BOSTON MA 02109");
    EXPECT_EQ(cell(3), "BOB BAKER BOSTON MA 02109");
    EXPECT_EQ(cell(4), "");
    // The 4 counts labels, copies included, while the 2 counts records. The two reasons are joined
    // because one record lacks a name and the other an address.
    EXPECT_TRUE(StatusShows("2 left out: no name or address; 4 printed"))
        << ScreenRow(STATUS_ROW);

    // Only records a sheet leaves out: nothing is sent, and the line says why.
    ResetProgramState();
    std::remove("maillst_.DAT");
    std::remove("maillst_.IDX");
    // The PDF of the first half has to go, or the check that no file was made would find it.
    std::remove("out.pdf");
    Session none = AtScreen({{"1", "NO ADDRESS", "", "", "", "", ""}});
    none.PrintTo("file:out.pdf");
    none.Type("S").Key(KEY_ENTER).Type("P").Type("O");
    EXPECT_FALSE(none.Run());
    EXPECT_FALSE(FileExists(dir.file("out.pdf")));
    EXPECT_TRUE(StatusShows("Nothing printed: 1 record left out: no address")) << ScreenRow(STATUS_ROW);
}

// What the status line says after a run, for each kind of run.
TEST_F(PrintSheetTest, TheStatusLineAfterAPrintRun) {
    // With no destination set, each kind of output has a default file name of its own, as the next
    // three texts show. The report is then changed step by step, so a case depends on the fields
    // left by those before it.
    PrnSetDestination(nullptr);
    PrintReport r;
    r.labels = 45;
    r.sheets = 2;
    EXPECT_EQ(PrintedText(r, PrintedKind::Sheet), "45 labels on 2 sheets to talloway-labels.pdf");
    EXPECT_EQ(PrintedText(r, PrintedKind::OneUp), "45 labels to talloway.prn");
    EXPECT_EQ(PrintedText(r, PrintedKind::EnvelopePdf), "Envelope to talloway-envelope.pdf");
    r.noAddress = 2;
    // Spelled out, this would be "2 records left out: no address; 45 labels printed", 49
    // characters, so the shorter wording is taken. The last case of this test, at 47, is still
    // shown in full.
    EXPECT_EQ(PrintedText(r, PrintedKind::Sheet), "2 left out: no address; 45 printed") << "the short form fits";
    r.labels = 1, r.sheets = 1, r.noAddress = 0, r.noName = 1;
    PrnSetDestination("pipe:lp");
    EXPECT_EQ(PrintedText(r, PrintedKind::Sheet), "1 record left out: no name; 1 label printed");
    PrnSetDestination(nullptr);
    r = {};
    r.noName = 3;
    EXPECT_EQ(PrintedText(r, PrintedKind::Sheet), "Nothing printed: 3 records left out: no name");
    r = {};
    r.labels = 12;
    r.stopped = true;
    EXPECT_EQ(PrintedText(r, PrintedKind::OneUp), "Printing stopped after 12 labels");
    PrnSetDestination("pipe:lp -d Office -o media=Letter");
    r = {};
    // An envelope's text needs no counts, so an empty report will do. Of a piped command, the
    // program's name is shown without its options.
    EXPECT_EQ(PrintedText(r, PrintedKind::EnvelopePdf), "Envelope sent to lp");
    r.labels = 30, r.sheets = 1;
    EXPECT_EQ(PrintedText(r, PrintedKind::Sheet), "30 labels on 1 sheet sent to lp");
    PrnSetDestination(("file:" + dir.file(std::string(60, 'd') + ".pdf")).c_str());
    EXPECT_EQ(PrintedText(r, PrintedKind::Sheet), "30 labels on 1 sheet to " + std::string(60, 'd') + ".pdf")
        << "cut by the status line, the path shortened to its name";
    PrnSetDestination("pipe:lp");
    r.noName = 1;
    EXPECT_EQ(PrintedText(r, PrintedKind::Sheet), "1 record left out: no name; 30 labels printed");
    // Labels cut to fit are counted, after what was left out.
    r.shortened = 4;
    EXPECT_EQ(PrintedText(r, PrintedKind::Sheet), "1 left out: no name; 30 printed; 4 shortened");
    r.noName = 0;
    // With " sent to lp" the text would be 51 characters. Dropping the destination brings it to 40
    // and keeps both counts.
    EXPECT_EQ(PrintedText(r, PrintedKind::Sheet), "30 labels on 1 sheet; 4 labels shortened") << "the destination gives way";
    r.labels = 3, r.shortened = 1;
    PrnSetDestination("file:a.pdf");
    EXPECT_EQ(PrintedText(r, PrintedKind::Sheet), "3 labels on 1 sheet to a.pdf; 1 label shortened");
}

TEST_F(PrintSheetTest, SortAndSkipSettingsApplyToTheSheet) {
    // The record with the higher ZIP comes first in the list, so the order on the sheet can come
    // from the sort alone.
    Settings({{"TALLOWAY_LABEL_LAYOUT", "a4-2x7"}, {"TALLOWAY_LABEL_SORT", "zip"}, {"TALLOWAY_LABEL_SKIP", "3"}});
    ASSERT_EQ(notice, "");
    const RecText a = {"1", "ZED HIGH", "", "", "X", "ST", "90000"};
    const RecText b = {"2", "AMY LOW", "", "", "X", "ST", "10000"};
    Session s = AtScreen({a, b});
    s.Type("S").Key(KEY_ENTER).Type("P").Type("O");
    EXPECT_FALSE(s.Run());
    const PdfRead pdf = ReadPdf(dir.file("out.pdf"));
    ASSERT_TRUE(pdf.ok);
    EXPECT_EQ(pdf.pages, 1);
    auto cell = [&](int n) {
        // The a4-2x7 cells in millimetres, converted to points. Cell 3, the first after the three
        // skipped, is column 1 of row 1, so its corner is at 4.65 + 101.6 = 106.25 mm and 15.15 +
        // 38.1 = 53.25 mm.
        return Joined(WordsIn(pdf, 0, {(4.65 + (n % 2) * 101.6) * kMm, (15.15 + (n / 2) * 38.1) * kMm, 99.1 * kMm,
                                       38.1 * kMm}));
    };
    EXPECT_EQ(cell(0) + cell(1) + cell(2), "") << "three labels skipped";
    EXPECT_EQ(cell(3), "AMY LOW X ST 10000");
    EXPECT_EQ(cell(4), "ZED HIGH X ST 90000");
}

TEST_F(PrintSheetTest, EnvelopeAsAPdfPage) {
    Settings({{"TALLOWAY_ENVELOPE_LAYOUT", "us10"}});
    // Clears all the lines before filling the first, so the top left quarter of the envelope must
    // hold this text and nothing else.
    ReturnAddress = {};
    std::snprintf(ReturnAddress[0].data(), ReturnAddress[0].size(), "%s", "CHESS CLUB");
    Session s = AtScreen({{"1", "ANN ARBOR", "1 OAK ST", "", "AUSTIN", "TX", "78701"}});
    s.Type("S").Key(KEY_ENTER).Type("P").Type("E");
    EXPECT_FALSE(s.Run());
    const PdfRead pdf = ReadPdf(dir.file("out.pdf"));
    ASSERT_TRUE(pdf.ok);
    EXPECT_EQ(pdf.pages, 1);
    // 9.5 by 4.125 inches, or 684 by 297 points: the page is the envelope itself, lying on its
    // long side.
    EXPECT_NEAR(pdf.width, 9.5 * 72, 0.01);
    EXPECT_NEAR(pdf.height, 4.125 * 72, 0.01);
    EXPECT_EQ(Joined(WordsIn(pdf, 0, {0, 0, pdf.width / 2, pdf.height / 2})), "CHESS CLUB");
    EXPECT_EQ(Joined(WordsIn(pdf, 0, {pdf.width / 2, pdf.height / 2, pdf.width / 2, pdf.height / 2})),
              "ANN ARBOR 1 OAK ST AUSTIN TX 78701");
}

// With no printer set, a sheet and then an envelope leave both PDFs, each
// in its own file, and the text output talloway.prn already held.
TEST_F(PrintSheetTest, ASheetAndAnEnvelopeDoNotReplaceEachOtherOrTheTextOutput) {
    Settings({{"TALLOWAY_LABEL_LAYOUT", "letter-3x10"}, {"TALLOWAY_ENVELOPE_LAYOUT", "dl"}});
    ASSERT_EQ(notice, "");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // session starts.
    std::ofstream("talloway.prn") << "earlier labels\n";
    Session s = AtScreen({{"1", "ANN ARBOR", "1 OAK ST", "", "AUSTIN", "TX", "78701"}});
    s.PrintTo("talloway.prn");   // the default destination
    // Both jobs run in one session, so the second would overwrite the first if they shared a file
    // name.
    s.Type("S").Key(KEY_ENTER).Type("P").Type("O").Type("P").Type("E");
    EXPECT_FALSE(s.Run());
    EXPECT_EQ(ReadFileBytes(dir.file("talloway.prn")), "earlier labels\n");
    const PdfRead sheet = ReadPdf(dir.file("talloway-labels.pdf"));
    ASSERT_TRUE(sheet.ok);
    EXPECT_NEAR(sheet.width, 612, 0.01);
    EXPECT_EQ(Joined(sheet.words), "ANN ARBOR 1 OAK ST AUSTIN TX 78701");
    const PdfRead envelope = ReadPdf(dir.file("talloway-envelope.pdf"));
    ASSERT_TRUE(envelope.ok);
    EXPECT_NEAR(envelope.width, 220 * kMm, 0.01);
    // Searches for the address instead of comparing the whole text, since this test does not clear
    // the return address.
    EXPECT_NE(Joined(envelope.words).find("ANN ARBOR 1 OAK ST AUSTIN TX 78701"), std::string::npos);
    for (const char* name : {"talloway-labels.pdf", "talloway-envelope.pdf"}) {
        struct stat st {};
        ASSERT_EQ(stat(dir.file(name).c_str(), &st), 0);
        // The PDFs hold names and addresses, so their permission bits must let the owner read and
        // write and give nobody else access.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
}

// A sheet that the settings cannot make is said when the labels are asked
// for, and nothing is printed.
TEST_F(PrintSheetTest, AnUnusableSheetIsReportedInsteadOfPrinted) {
    const struct {
        std::vector<std::pair<const char*, const char*>> vars;
        const char* message;
    } cases[] = {
        {{{"TALLOWAY_LABEL_LAYOUT", "letter-9x99"}}, "label_layout: no layout letter-9x99"},
        {{{"TALLOWAY_LABEL_LAYOUT", "letter-3x10"}, {"TALLOWAY_LABEL_SKIP", "30"}}, "label_skip: 30 is a whole sheet"},
        {{{"TALLOWAY_LABEL_LAYOUT", "custom"}}, "label_page: not set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Does by hand what Settings does, since that takes an initializer list and the cases hold
        // vectors. Here the variables also stay set through the session, until the end of the
        // pass.
        std::vector<std::unique_ptr<ScopedEnv>> env;
        for (const auto& [name, value] : c.vars) env.push_back(std::make_unique<ScopedEnv>(name, value));
        LoadSettings();
        EXPECT_EQ(TakeSettingsNotice().rfind(c.message, 0), 0u) << "said at start too";
        Session s = AtScreen({{"1", "ANN ARBOR", "", "", "AUSTIN", "TX", "78701"}});
        s.Type("S").Key(KEY_ENTER).Type("P").Type("O");
        EXPECT_FALSE(s.Run());
        // The screen row where the refusal appears. It may hold more than the message, so the text
        // is searched for within it.
        const std::string row = ScreenRow(10);
        EXPECT_NE(row.find(c.message), std::string::npos) << row;
        EXPECT_FALSE(FileExists(dir.file("out.pdf")));
        ResetProgramState();
        std::remove("maillst_.DAT");
        std::remove("maillst_.IDX");
    }
}

TEST_F(PrintSheetTest, ACustomSheetFromTheSettingsFile) {
    std::ofstream("sheet.cfg") << "label_layout = custom\n"
                                  "label_page = a4\n"
                                  "label_size = 70 x 37 mm\n"
                                  "label_grid = 3x8\n"
                                  "label_margins = 0mm 0mm\n"
                                  "label_pitch = 70mm 37mm\n";
    // Covers the fixture's own TALLOWAY_CONFIG for the rest of this test. It is set before
    // LoadSettings, which looks for the file then.
    ScopedEnv file("TALLOWAY_CONFIG", dir.file("sheet.cfg").c_str());
    LoadSettings();
    EXPECT_EQ(TakeSettingsNotice(), "");
    Session s = AtScreen({{"1", "ANN ARBOR", "", "", "AUSTIN", "TX", "78701"},
                          {"2", "BOB BAKER", "", "", "BOSTON", "MA", "02108"}});
    s.Type("S").Key(KEY_ENTER).Type("P").Type("O");
    EXPECT_FALSE(s.Run());
    const PdfRead pdf = ReadPdf(dir.file("out.pdf"));
    ASSERT_TRUE(pdf.ok);
    // With no margins and a pitch equal to the label size, the second label starts exactly where
    // the first ends, from 70 to 140 mm across and 0 to 37 mm down.
    EXPECT_EQ(Joined(WordsIn(pdf, 0, {70 * kMm, 0, 70 * kMm, 37 * kMm})), "BOB BAKER BOSTON MA 02108");
}

// The text labels in each printer encoding: code page 437 is the stored
// bytes; UTF-8 and Latin-1 are translated, Latin-1 spelling out what it
// lacks; the return address is the settings' own text, sent as it is.
TEST_F(PrintSheetTest, PrinterEncodingOfTheTextOutput) {
    // "José Müller" and a city with a Greek alpha (0xE0), which Latin-1 lacks.
    const NameAddrRec rec = MakeRec({"5", "Jos\x82 M\x81ller", "", "", "\xE0" "thens", "GA", "30601"});
    const std::string b30(30, ' ');
    const struct {
        const char* setting;
        // A label is nine lines whatever the encoding: here the number, the name and the city
        // line, then six empty ones.
        std::string label;
    } cases[] = {
        {"cp437", b30 + "00005\nJos\x82 M\x81ller\n\xE0thens  GA  30601\n\n\n\n\n\n\n"},
        {"utf-8", b30 + "00005\nJos\xC3\xA9 M\xC3\xBCller\n\xCE\xB1thens  GA  30601\n\n\n\n\n\n\n"},
        {"latin1", b30 + "00005\nJos\xE9 M\xFCller\nathens  GA  30601\n\n\n\n\n\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        Settings({{"TALLOWAY_PRINTER_ENCODING", c.setting}});
        EXPECT_EQ(notice, "");
        const std::string out = dir.file(std::string(c.setting) + ".prn");
        PrnSetDestination(out.c_str());
        std::snprintf(ReturnAddress[0].data(), ReturnAddress[0].size(), "%s", "Caf\xC3\xA9");
        EXPECT_EQ(PrintLabel(rec), 0);
        EXPECT_EQ(PrintEnvelope(rec), 0);
        // Closing the printer comes before the read, so that what was printed is in the file.
        // Label and envelope went to the same stream, so the envelope begins at the byte where the
        // label ends.
        PrnClose();
        const std::string got = ReadFileBytes(out);
        EXPECT_EQ(got.substr(0, c.label.size()), c.label);
        // Six bytes: three letters, the two bytes of the accented e in UTF-8, and the line end.
        // They are the same for each setting, even where the label above was translated.
        EXPECT_EQ(got.substr(c.label.size(), 6), "Caf\xC3\xA9\n");
    }
    Settings({{"TALLOWAY_PRINTER_ENCODING", "ebcdic"}});
    EXPECT_EQ(notice.rfind("printer_encoding", 0), 0u) << notice;
    // The loop's last pass left Latin-1 loaded, so finding code page 437 shows that an unknown
    // name falls back to it and does not keep the earlier choice.
    EXPECT_EQ(PrintSetup.encoding, maillist::TextEncoding::Cp437);
}

}  // namespace
