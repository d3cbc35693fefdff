// The tool's labels and envelopes: a 45-record list on A4 sheets in ZIP
// order read back with poppler, the text layouts byte for byte, --where,
// --skip, the refusal to write a PDF to a terminal, the return address and
// a custom sheet from the main program's settings file, and usage errors.
#include <fcntl.h>
#include <pty.h>

#include <algorithm>

#include "tests/support/pdf_read.h"
#include "tests/support/scoped_env.h"
#include "tests/tools/tool_fixture.h"
#include "maillist/record.h"

namespace {

// Points in one millimetre, at 72 points to the inch of 25.4 mm. The sheets are described in
// millimetres and the boxes read back from a PDF are in points: an A4 width of 210 mm becomes
// 595.28.
constexpr double kMm = 72.0 / 25.4;

// Record i: its own name and a ZIP out of order; every third one lives in
// Shelbyville and has a second address line.
tool::Record ListRecord(int i) {
    // Positions follow the order of tool::MailFields, which is why ZipOf reads index 6 and NameOf
    // index 1. The positions not set below stay empty strings.
    std::vector<std::string> t(tool::kFieldCount);
    t[0] = std::to_string(i + 1);
    t[1] = "Member" + std::to_string(i) + " Jones";
    t[2] = std::to_string(i + 1) + " Oak Avenue";
    t[3] = i % 3 ? "" : "Apt " + std::to_string(i);
    t[4] = i % 3 ? "Springfield" : "Shelbyville";
    t[5] = "IL";
    char zip[8];
    // The ZIP climbs by 7919 a record and wraps modulo 89989, so it stays between 10000 and 99988
    // and is five digits wide. Record 0 gets 10000, record 1 gets 17919 and record 3 gets 33757;
    // record 12 is the first to wrap, 12 * 7919 = 95028 giving 15039. A list of 12 or fewer is
    // therefore already in ZIP order and would prove nothing about sorting. The expected texts
    // below spell these values out.
    std::snprintf(zip, sizeof zip, "%05d", 10000 + (i * 7919) % 89989);
    t[6] = zip;
    tool::Record rec{};
    tool::FieldError e;
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and so cannot stand in
    // a function that returns a record. MakeList has the same limit.
    EXPECT_TRUE(tool::RecordFromTexts(t, rec, e)) << e.message;
    return rec;
}

// Expected texts are read back from the packed record, so they are what the list holds and not the
// strings ListRecord started from.
std::string ZipOf(const tool::Record& r) { return tool::FieldText(r.data(), tool::MailFields[6], tool::Unprintable::Escape); }
std::string NameOf(const tool::Record& r) { return tool::FieldText(r.data(), tool::MailFields[1], tool::Unprintable::Escape); }

// Creates the list the tool reads and returns the same records in list order, so a test can work
// out what it expects. The name is relative, so each test constructs its ScratchDir first. The
// handle is closed before the tool is run. Entry numbers are the index plus one: Member1 has entry
// 2.
std::vector<tool::Record> MakeList(int count) {
    std::vector<tool::Record> recs;
    int h = ISMCreate("maillst", tool::kRecLen);
    EXPECT_GE(h, 0);
    for (int i = 0; i < count; ++i) {
        recs.push_back(ListRecord(i));
        int32_t n = -1;
        EXPECT_EQ(ISMAddRec(h, recs.back().data(), &n), 0);
    }
    EXPECT_EQ(ISMClose(h), 0);
    return recs;
}

TEST(ToolLabels, FortyFiveLabelsOnA4SheetsInZipOrder) {
    ScratchDir dir;
    std::vector<tool::Record> recs = MakeList(45);
    ToolRun r = RunTool({"labels", "--layout", "a4-3x7", "--sort", "zip", "-o", "labels.pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "45 labels to labels.pdf\n");
    struct stat st{};
    ASSERT_EQ(stat("labels.pdf", &st), 0);
    // The mask drops the file type bits; what is left must give read and write to the owner and
    // nothing to group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const PdfRead pdf = ReadPdf(fs::absolute("labels.pdf").string());
    ASSERT_TRUE(pdf.ok);
    EXPECT_EQ(pdf.pages, 3);   // 21 labels a sheet
    EXPECT_NEAR(pdf.width, 595.28, 0.01);
    EXPECT_NEAR(pdf.height, 841.89, 0.01);

    // Puts the expected records in the order --sort zip should print them, so slot n on the sheets
    // is recs[n]. Comparing the ZIPs as strings gives numeric order because they all have five
    // digits.
    std::stable_sort(recs.begin(), recs.end(),
                     [](const tool::Record& a, const tool::Record& b) { return ZipOf(a) < ZipOf(b); });
    size_t seen = 0;
    std::string previous;
    // Walks all 63 places on the three sheets, not just the 45 in use, so that the 18 left over
    // are shown to be blank.
    for (int slot = 0; slot < 3 * 21; slot++) {
        const int cell = slot % 21;
        // Cells run across, then down, with x and y measured from the top left. Slot 22 is cell 1
        // of the second page: column 1, row 0, so its box starts at 7.2 + 66.04 = 73.24 mm across
        // and 15.15 mm down. Columns are 2.54 mm apart; rows touch, since the step down equals the
        // label height.
        const PdfRect rect = {(7.2 + (cell % 3) * 66.04) * kMm, (15.15 + (cell / 3) * 38.1) * kMm, 63.5 * kMm,
                              38.1 * kMm};
        const std::vector<PdfWord> words = WordsIn(pdf, slot / 21, rect);
        seen += words.size();
        for (const PdfWord& w : words) EXPECT_TRUE(rect.Holds(w, 2 * kMm)) << w.text;
        const std::string text = Joined(words);
        if (slot >= 45) {
            EXPECT_EQ(text, "") << "slot " << slot;
            continue;
        }
        const std::string zip = ZipOf(recs[slot]);
        EXPECT_NE(text.find(NameOf(recs[slot])), std::string::npos) << slot << ": " << text;
        EXPECT_EQ(text.substr(text.size() - zip.size()), zip) << slot << ": " << text;
        EXPECT_LE(previous, zip) << "ZIP order at slot " << slot;
        previous = zip;
    }
    // The words found box by box must add up to all the words in the PDF. The checks above look
    // only inside the boxes, so text in a margin or a gutter would show up just here.
    EXPECT_EQ(seen, pdf.words.size()) << "no text outside the labels";
}

// The text layouts are the main program's bytes, whatever selects them.
TEST(ToolLabels, TextLayoutsGiveTheProgramsBytes) {
    ScratchDir dir;
    MakeList(4);
    const std::string b30(30, ' '), b32(32, ' ');
    // A one-up label is nine lines: the number after 30 blanks, the name, the address lines, the
    // city line, then empty lines up to nine. Member0 has a second address line and ends with four
    // empty lines; a record without one gets five, so the next label starts at the same height.
    const std::string label0 = b30 + "00001\nMember0 Jones\n1 Oak Avenue\nApt 0\nShelbyville  IL  10000\n\n\n\n\n";
    const std::string label3 = b30 + "00004\nMember3 Jones\n4 Oak Avenue\nApt 3\nShelbyville  IL  33757\n\n\n\n\n";
    ToolRun one = RunTool({"labels", "--where", "city=Shel*"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, label0 + label3);
    // Two --where conditions must both hold: the city leaves Member0 and Member3, and the name
    // pattern, with ? for one character and * for the rest, leaves Member3. Naming one-up gives
    // the same label bytes as naming no layout.
    EXPECT_EQ(RunTool({"labels", "--layout", "one-up", "--where", "city=Shel*", "--where", "name=?ember3*"}).out,
              label3);

    setenv("TALLOWAY_RETURN1", "Chess Club", 1);
    ToolRun env = RunTool({"envelopes", "--where", "entry=2"});
    // Cleared before the first ASSERT after it, since a failing ASSERT returns at once and would
    // leave the variable set for the tests that follow.
    unsetenv("TALLOWAY_RETURN1");
    ASSERT_EQ(env.status, 0) << env.err;
    EXPECT_EQ(env.out, "Chess Club\nP.O. Box 100\nSpringfield, ST 00000\n\n\n\n\n\n\n" + b32 + "Member1 Jones\n\n" +
                           b32 + "2 Oak Avenue\n\n" + b32 + "Springfield  IL  17919\n\f");

    ToolRun none = RunTool({"labels", "--where", "city=Nowhere"});
    // A search that finds nothing exits with 1 and keeps standard output empty; 2 is for arguments
    // that are refused, as in UsageErrors.
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(none.out.empty());
    EXPECT_NE(none.err.find("no record"), std::string::npos) << none.err;
}

TEST(ToolLabels, PdfToAPipeOrFileButNotToATerminal) {
    ScratchDir dir;
    MakeList(3);
    ToolRun piped = RunTool({"envelopes", "--layout", "dl", "--sort", "name"});
    ASSERT_EQ(piped.status, 0) << piped.err;
    // rfind with position 0 can match only at the very start, so this is a "starts with" test. The
    // same idiom is used further down.
    EXPECT_EQ(piped.out.rfind("%PDF-", 0), 0u);
    WriteFile("env.pdf", piped.out);
    const PdfRead pdf = ReadPdf(fs::absolute("env.pdf").string());
    // An envelope is a page of its own, so three records make three pages, each 220 mm wide.
    EXPECT_EQ(pdf.pages, 3);
    EXPECT_NEAR(pdf.width, 220 * kMm, 0.01);

    ToolRun nowhere = RunTool({"labels", "--layout", "a4-3x7", "-o", "missing/labels.pdf"});
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_NE(nowhere.err.find("cannot write missing/labels.pdf: No such file or directory"), std::string::npos)
        << nowhere.err;
    EXPECT_TRUE(nowhere.out.empty());

    // A file under the name is replaced whole, never appended to.
    WriteFile("old.pdf", std::string(100000, 'x'));
    ASSERT_EQ(RunTool({"labels", "--layout", "a4-3x7", "-o", "old.pdf"}).status, 0);
    EXPECT_EQ(ReadFile("old.pdf").rfind("%PDF-", 0), 0u);
    EXPECT_EQ(ReadPdf(fs::absolute("old.pdf").string()).pages, 1);

    // RunLabels is called directly here with a pseudo-terminal as its output stream: the refusal
    // depends on the stream being a terminal, and RunTool's captured output does not count as one.
    // The sheet layout is what makes the output a PDF.
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::FILE* term = fdopen(slave, "w");
    std::FILE* err = tmpfile();
    tool::Io io{term, err, stdin};
    tool::Options opt;
    opt.layout = "letter-3x10";
    EXPECT_EQ(tool::RunLabels(opt, io), 2);
    // Flushed before the master side is read; bytes still held in the stdio buffer would otherwise
    // go unseen and the check would pass wrongly.
    std::fflush(term);
    char buf[16];
    // Reading a master with nothing waiting would block for ever. With O_NONBLOCK the read returns
    // -1 at once, which is the result wanted here and passes the "less than 1" check.
    ASSERT_EQ(fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK), 0);
    EXPECT_LT(read(master, buf, sizeof buf), 1) << "nothing reached the terminal";
    std::rewind(err);
    char msg[256] = {};
    EXPECT_GT(std::fread(msg, 1, sizeof msg - 1, err), 0u);
    EXPECT_NE(std::string(msg).find("not written to a terminal"), std::string::npos) << msg;
    std::fclose(err);
    std::fclose(term);
    close(master);
}

// A list of old can hold control bytes (ESC, BEL) in its records: labels
// and envelopes sent to a terminal show each as a mark, never as itself;
// to a file they go as stored.
TEST(ToolLabels, ControlBytesNeverReachATerminal) {
    ScratchDir dir;
    tool::Record rec = ListRecord(1);
    const std::string hostile = "Ann\x1b]0;owned\x07\x1b[2J";
    // Writes the bytes straight into the packed record, past RecordFromTexts, as a list that
    // already holds them would have them. The 17 bytes cover all 13 of "Member1 Jones", so nothing
    // of the old name shows after them.
    std::memcpy(rec.data() + tool::MailFields[1].offset, hostile.data(), hostile.size());
    int h = ISMCreate("maillst", tool::kRecLen);
    ASSERT_GE(h, 0);
    int32_t n = -1;
    ASSERT_EQ(ISMAddRec(h, rec.data(), &n), 0);
    ASSERT_EQ(ISMClose(h), 0);
    // Both commands run with default options, which select the text layouts, and each gets a new
    // terminal so that the output of one cannot satisfy the checks on the other.
    for (auto run : {tool::RunLabels, tool::RunEnvelopes}) {
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        std::FILE* term = fdopen(slave, "w");
        std::FILE* err = tmpfile();
        tool::Io io{term, err, stdin};
        tool::Options opt;
        EXPECT_EQ(run(opt, io), 0);
        std::fflush(term);
        ASSERT_EQ(fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK), 0);
        std::string shown;
        char buf[4096];
        // Collects everything the terminal received; the loop ends when the non-blocking read
        // finds nothing more and returns -1.
        for (ssize_t got; (got = read(master, buf, sizeof buf)) > 0;) shown.append(buf, static_cast<size_t>(got));
        // Each control byte becomes one question mark: the first ESC gives one, BEL and the second
        // ESC side by side give two. The printable rest of the sequences stays, so the text is
        // longer than the name but harmless to the screen.
        EXPECT_NE(shown.find("Ann?]0;owned??[2J"), std::string::npos) << shown;
        EXPECT_EQ(shown.find('\x1b'), std::string::npos);
        EXPECT_EQ(shown.find('\x07'), std::string::npos);
        std::fclose(err);
        std::fclose(term);
        close(master);
    }
    ToolRun file = RunTool({"labels", "-o", "labels.txt"});
    ASSERT_EQ(file.status, 0) << file.err;
    EXPECT_NE(ReadFile("labels.txt").find(hostile), std::string::npos) << "to a file, as stored";
    ToolRun piped = RunTool({"envelopes"});
    EXPECT_NE(piped.out.find(hostile), std::string::npos) << "to a pipe, as stored";
}

TEST(ToolLabels, SkipLeavesTheFirstLabelsOfTheSheetEmpty) {
    ScratchDir dir;
    MakeList(2);
    // The sheet has 20 labels, so skipping 19 leaves only the last one free. Member0 goes there
    // and Member1 must start the second sheet at its first label, which shows that the skip counts
    // for the first sheet alone. With --outline on, the skipped labels must still hold no text.
    ToolRun r = RunTool({"labels", "--layout", "letter-2x10", "--skip", "19", "--outline", "-o", "x.pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    const PdfRead pdf = ReadPdf(fs::absolute("x.pdf").string());
    ASSERT_EQ(pdf.pages, 2);
    auto cell = [&](int page, int n) {
        // Sizes are inches times 72. The division n / 2 is meant to be whole: label 19 is column
        // 1, row 9, so its box starts 4.34375 inches across and 9.5 inches down.
        return Joined(WordsIn(pdf, page, {(0.15625 + (n % 2) * 4.1875) * 72, (0.5 + n / 2) * 72.0, 4 * 72.0, 72}));
    };
    for (int n = 0; n < 19; n++) EXPECT_EQ(cell(0, n), "") << n;
    EXPECT_EQ(cell(0, 19).rfind("Member0 Jones", 0), 0u) << cell(0, 19);
    EXPECT_EQ(cell(1, 0).rfind("Member1 Jones", 0), 0u) << cell(1, 0);
}

// --number and --no-number: a one-up label has its number unless told
// not to (blanks hold its place), a sheet has none unless asked; a record
// without an entry number never shows "-2147".
TEST(ToolLabels, EntryNumbersOnAndOff) {
    ScratchDir dir;
    int h = ISMCreate("maillst", tool::kRecLen);
    ASSERT_GE(h, 0);
    // One record without an entry number and one whose number has six digits, more than the five
    // that smaller numbers are padded to with zeros.
    for (const char* entry : {"", "123456"}) {
        std::vector<std::string> t = {entry, std::string("Name") + entry, "1 Oak Avenue", "", "Reno", "NV", "89501"};
        // RecordFromTexts is given a text for every field; the seven above are followed by empty
        // ones.
        t.resize(tool::kFieldCount);
        tool::Record rec{};
        tool::FieldError e;
        ASSERT_TRUE(tool::RecordFromTexts(t, rec, e)) << e.message;
        int32_t n = -1;
        ASSERT_EQ(ISMAddRec(h, rec.data(), &n), 0);
    }
    ASSERT_EQ(ISMClose(h), 0);
    const std::string b30(30, ' '), b35(35, ' ');
    const std::string rest = "1 Oak Avenue\nReno  NV  89501\n\n\n\n\n\n";   // one address line left out
    // A missing number prints as 35 blanks, the 30 of the indent and five for the number itself,
    // so the line is still there and the label keeps its nine lines. --no-number prints those same
    // 35 blanks even where the number has six digits.
    EXPECT_EQ(RunTool({"labels"}).out, b35 + "\nName\n" + rest + b30 + "123456\nName123456\n" + rest);
    EXPECT_EQ(RunTool({"labels", "--no-number"}).out, b35 + "\nName\n" + rest + b35 + "\nName123456\n" + rest);
    EXPECT_EQ(RunTool({"labels", "--no-number", "--number"}).out, RunTool({"labels"}).out) << "the last one holds";

    const double cellX = 0.1875 * 72, cellW = 2.625 * 72;
    // Prints a sheet with the extra arguments and returns its first two labels joined by a bar.
    // The arguments are taken by value, since the common ones are inserted in front of them. Each
    // call writes s.pdf again.
    auto sheet = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"labels", "--layout", "letter-3x10", "-o", "s.pdf"});
        EXPECT_EQ(RunTool(args).status, 0);
        const PdfRead pdf = ReadPdf(fs::absolute("s.pdf").string());
        return Joined(WordsIn(pdf, 0, {cellX, 36, cellW, 72})) + " | " +
               Joined(WordsIn(pdf, 0, {cellX + 2.75 * 72, 36, cellW, 72}));
    };
    EXPECT_EQ(sheet({}), "Name 1 Oak Avenue Reno NV 89501 | Name123456 1 Oak Avenue Reno NV 89501");
    // Asking for numbers adds one to the second label only; the record without a number shows its
    // name first, with no blank or zero in its place.
    EXPECT_EQ(sheet({"--number"}), "Name 1 Oak Avenue Reno NV 89501 | 123456 Name123456 1 Oak Avenue Reno NV 89501");
}

// The envelope's return address as the main program has it: the settings
// file's lines (an empty one stays empty, a long one is cut to 80 bytes),
// the environment over them.
TEST(ToolLabels, ReturnAddressFromTheProgramsSettings) {
    ScratchDir dir;
    MakeList(2);
    const std::string longLine(90, 'x');
    WriteFile("office.cfg", "# the club\nreturn1 = Chess Club\nreturn2 =\nreturn3 = " + longLine + "\n");
    ScopedEnv config("TALLOWAY_CONFIG", "office.cfg");
    // A return address variable inherited from the shell that runs the tests would win over
    // office.cfg and change the expected bytes.
    ScopedEnv none1("TALLOWAY_RETURN1", nullptr), none2("TALLOWAY_RETURN2", nullptr), none3("TALLOWAY_RETURN3", nullptr);
    const std::string b32(32, ' ');
    const std::string recipient = b32 + "Member1 Jones\n\n" + b32 + "2 Oak Avenue\n\n" + b32 + "Springfield  IL  17919\n\f";

    ToolRun file = RunTool({"envelopes", "--where", "entry=2"});
    ASSERT_EQ(file.status, 0) << file.err;
    EXPECT_EQ(file.out, "Chess Club\n\n" + longLine.substr(0, 80) + "\n\n\n\n\n\n\n" + recipient);

    ScopedEnv over("TALLOWAY_RETURN2", "1 Rook Row");
    ToolRun env = RunTool({"envelopes", "--where", "entry=2"});
    ASSERT_EQ(env.status, 0) << env.err;
    // Only the second line changes: the environment is laid over the file line by line, not as a
    // whole address.
    EXPECT_EQ(env.out, "Chess Club\n1 Rook Row\n" + longLine.substr(0, 80) + "\n\n\n\n\n\n\n" + recipient);

    // A settings file that is no regular file is passed over, with a word.
    ASSERT_EQ(mkfifo("fifo.cfg", 0600), 0);
    ScopedEnv fifo("TALLOWAY_CONFIG", "fifo.cfg");
    ToolRun passed = RunTool({"envelopes", "--where", "entry=2"}, "", 10);
    ASSERT_EQ(passed.status, 0) << passed.err;
    EXPECT_EQ(passed.out.rfind("Talloway Mailing List\n1 Rook Row\nSpringfield, ST 00000\n", 0), 0u) << passed.out;
    EXPECT_NE(passed.err.find("warning: Settings file ignored: not a regular file (fifo.cfg)"), std::string::npos)
        << passed.err;
}

// --layout custom: the sheet the main program's label_* settings describe,
// refused with the program's own message when it does not fit its page.
TEST(ToolLabels, CustomSheetFromTheProgramsSettings) {
    ScratchDir dir;
    MakeList(4);
    // Labels of 70 by 37 mm without margins or gaps. Eight rows take 296 mm of the 297 mm page and
    // fit; nine take 333 mm and do not. Three columns fill the 210 mm width exactly.
    const std::string sheet = "label_page = a4\nlabel_size = 70x37mm\nlabel_margins = 0mm 0mm\nlabel_pitch = 70mm 37mm\n";
    WriteFile("good.cfg", sheet + "label_grid = 3x8\n");
    WriteFile("tall.cfg", sheet + "label_grid = 3x9\n");
    ScopedEnv config("TALLOWAY_CONFIG", "good.cfg");
    ToolRun r = RunTool({"labels", "--layout", "custom", "-o", "c.pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    const PdfRead pdf = ReadPdf(fs::absolute("c.pdf").string());
    ASSERT_TRUE(pdf.ok);
    EXPECT_EQ(pdf.pages, 1);
    EXPECT_NEAR(pdf.height, 297 * kMm, 0.01);
    size_t seen = 0;
    for (int n = 0; n < 4; n++) {
        const PdfRect cell = {(n % 3) * 70 * kMm, (n / 3) * 37 * kMm, 70 * kMm, 37 * kMm};
        const std::vector<PdfWord> words = WordsIn(pdf, 0, cell);
        seen += words.size();
        for (const PdfWord& w : words) EXPECT_TRUE(cell.Holds(w, 2 * kMm)) << n << ": " << w.text;
        EXPECT_NE(Joined(words).find("Member" + std::to_string(n) + " Jones"), std::string::npos) << Joined(words);
    }
    EXPECT_EQ(seen, pdf.words.size()) << "no text outside the four labels";

    ScopedEnv tall("TALLOWAY_CONFIG", "tall.cfg");
    ToolRun refused = RunTool({"labels", "--layout", "custom", "-o", "t.pdf"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--layout custom: label_grid: 9 labels down end at 333.00 mm, past the page's height "
                               "of 297.00 mm in tall.cfg"),
              std::string::npos)
        << refused.err;
    // The refusal must leave no output file behind, not even an empty one.
    EXPECT_FALSE(fs::exists("t.pdf"));
}

// --copies 3: each record's label three times in a row, on one-up text
// and on a sheet.
TEST(ToolLabels, CopiesOfEachLabelInARow) {
    ScratchDir dir;
    MakeList(2);
    const std::string b30(30, ' ');
    const std::string label0 = b30 + "00001\nMember0 Jones\n1 Oak Avenue\nApt 0\nShelbyville  IL  10000\n\n\n\n\n";
    // Member1 has no second address line, so one more empty line follows the city to keep the
    // label at nine lines; without it each repeated copy would creep up by a line.
    const std::string label1 = b30 + "00002\nMember1 Jones\n2 Oak Avenue\nSpringfield  IL  17919\n\n\n\n\n\n";
    EXPECT_EQ(RunTool({"labels", "--copies", "3"}).out, label0 + label0 + label0 + label1 + label1 + label1);

    ToolRun r = RunTool({"labels", "--layout", "letter-3x10", "--copies", "3", "--skip", "1", "-o", "c.pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The count is of labels printed: two records times three copies, without the skipped one.
    // They fill places 1 to 6, so the copies of a record run on across the end of a row.
    EXPECT_EQ(r.out, "6 labels to c.pdf\n");
    const PdfRead pdf = ReadPdf(fs::absolute("c.pdf").string());
    ASSERT_TRUE(pdf.ok);
    auto cell = [&](int n) {
        return Joined(WordsIn(pdf, 0, {(0.1875 + (n % 3) * 2.75) * 72, (0.5 + n / 3) * 72, 2.625 * 72, 72}));
    };
    EXPECT_EQ(cell(0), "");
    for (int n = 1; n <= 3; n++) EXPECT_EQ(cell(n), "Member0 Jones 1 Oak Avenue Apt 0 Shelbyville IL 10000") << n;
    for (int n = 4; n <= 6; n++) EXPECT_EQ(cell(n), "Member1 Jones 2 Oak Avenue Springfield IL 17919") << n;
    EXPECT_EQ(cell(7), "");
}

// --fill: every label of one sheet after the skipped ones holds the
// return address, or the record of the entry number given.
TEST(ToolLabels, FillASheetWithTheReturnAddressOrOneRecord) {
    ScratchDir dir;
    MakeList(3);
    // No none.cfg is written in this test, so the return address comes from the three variables
    // alone.
    ScopedEnv config("TALLOWAY_CONFIG", "none.cfg");
    ScopedEnv r1("TALLOWAY_RETURN1", "Chess Club"), r2("TALLOWAY_RETURN2", ""), r3("TALLOWAY_RETURN3", "Reno, NV 89501");
    ToolRun r = RunTool({"labels", "--layout", "a4-3x7", "--fill", "--return-address", "--skip", "4", "-o", "r.pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The sheet holds 21 labels and four are skipped, which leaves 17. The number of records in
    // the list plays no part.
    EXPECT_EQ(r.out, "17 labels to r.pdf\n");
    PdfRead pdf = ReadPdf(fs::absolute("r.pdf").string());
    ASSERT_TRUE(pdf.ok);
    EXPECT_EQ(pdf.pages, 1);
    // Holds pdf by reference, so the assignment of e.pdf to pdf further down makes the same lambda
    // read the new sheet.
    auto cell = [&](int n) {
        const PdfRect rect = {(7.2 + (n % 3) * 66.04) * kMm, (15.15 + (n / 3) * 38.1) * kMm, 63.5 * kMm, 38.1 * kMm};
        for (const PdfWord& w : WordsIn(pdf, 0, rect)) EXPECT_TRUE(rect.Holds(w, 2 * kMm)) << w.text;
        return Joined(WordsIn(pdf, 0, rect));
    };
    for (int n = 0; n < 4; n++) EXPECT_EQ(cell(n), "") << n;
    for (int n = 4; n < 21; n++) EXPECT_EQ(cell(n), "Chess Club Reno, NV 89501") << n;

    r = RunTool({"labels", "--layout", "a4-3x7", "--fill", "--entry", "2", "--number", "-o", "e.pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "21 labels to e.pdf\n");
    pdf = ReadPdf(fs::absolute("e.pdf").string());
    // Entry 2 is Member1: the record is found by its entry number, not by its place counted from
    // zero.
    for (int n = 0; n < 21; n++) EXPECT_EQ(cell(n), "00002 Member1 Jones 2 Oak Avenue Springfield IL 17919") << n;

    ToolRun none = RunTool({"labels", "--layout", "a4-3x7", "--fill", "--entry", "99", "-o", "n.pdf"});
    // The number is well formed but matches no record, so the status is 1; "--entry x" in
    // UsageErrors gets 2.
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("no record has the entry number 99"), std::string::npos) << none.err;
}

// The test sheet needs no pair; it says the calibration in force, which
// the program's settings give and --offset overrides; an offset moves
// every label's text by just that much.
TEST(ToolLabels, CalibrationSheetAndOffset) {
    ScratchDir dir;
    WriteFile("printer.cfg", "label_offset = 1mm,0.5mm\nlabel_scale = 99\n");
    ScopedEnv config("TALLOWAY_CONFIG", "printer.cfg");
    ScopedEnv noOffset("TALLOWAY_LABEL_OFFSET", nullptr), noScale("TALLOWAY_LABEL_SCALE", nullptr);
    ToolRun r = RunTool({"labels", "--layout", "letter-3x10", "--calibrate", "-o", "cal.pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "calibration sheet to cal.pdf\n");
    std::string text = Joined(ReadPdf(fs::absolute("cal.pdf").string()).words);
    // No list exists yet at this point; it is made further down, once the calibration sheets are
    // done.
    EXPECT_NE(text.find("label_offset = 1.00mm,0.50mm label_scale = 99"), std::string::npos) << text;
    r = RunTool({"labels", "--layout", "letter-3x10", "--calibrate", "--offset", "-2mm,1.5mm", "-o", "cal.pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    text = Joined(ReadPdf(fs::absolute("cal.pdf").string()).words);
    // --offset replaces only the offset; the scale of 99 still comes from the settings file.
    EXPECT_NE(text.find("label_offset = -2.00mm,1.50mm label_scale = 99"), std::string::npos) << text;

    MakeList(45);
    // Both runs give offset and scale outright, because printer.cfg would otherwise add its 1 mm,
    // 0.5 mm and 99 percent. That leaves the offset as the one difference between the two PDFs.
    r = RunTool({"labels", "--layout", "letter-3x10", "--offset", "0mm,0mm", "--scale", "100", "-o", "plain.pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = RunTool({"labels", "--layout", "letter-3x10", "--offset", "2mm,-1.5mm", "--scale", "100", "-o", "moved.pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    const PdfRead plain = ReadPdf(fs::absolute("plain.pdf").string());
    const PdfRead moved = ReadPdf(fs::absolute("moved.pdf").string());
    // Words are paired by index below, so the counts must agree first; the next check keeps an
    // empty PDF from passing with no comparison made.
    ASSERT_EQ(plain.words.size(), moved.words.size());
    ASSERT_FALSE(plain.words.empty());
    for (size_t i = 0; i < plain.words.size(); i++) {
        EXPECT_NEAR(moved.words[i].x0 - plain.words[i].x0, 2 * kMm, 0.2 * kMm) << plain.words[i].text;
        // y grows downwards, so an offset of -1.5 mm moves the text up. Both directions allow a
        // difference of 0.2 mm.
        EXPECT_NEAR(moved.words[i].y0 - plain.words[i].y0, -1.5 * kMm, 0.2 * kMm) << plain.words[i].text;
    }

    WriteFile("printer.cfg", "label_offset = 2 furlongs\n");
    r = RunTool({"labels", "--layout", "letter-3x10", "-o", "w.pdf"});
    // A bad offset in the settings file is only warned about and the labels are still printed,
    // while a bad --offset on the command line is refused with status 2.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: label_offset: "), std::string::npos) << r.err;
}

// --layout 5160 and --layout L7160 give the pages of letter-3x10 and a4-3x7.
TEST(ToolLabels, ProductCodesGiveTheSameSheets) {
    ScratchDir dir;
    MakeList(45);
    for (auto [code, layout] : {std::pair{"5160", "letter-3x10"}, {"L7160", "a4-3x7"}}) {
        SCOPED_TRACE(code);
        ASSERT_EQ(RunTool({"labels", "--layout", code, "-o", "code.pdf"}).status, 0);
        ASSERT_EQ(RunTool({"labels", "--layout", layout, "-o", "name.pdf"}).status, 0);
        // The pages: every word and its box (the head, with the time the
        // PDF was made, left aside).
        auto pages = [](const char* f) {
            // Error output is merged in, so a failure of pdftotext ends up in the text. Without a
            // <body>, substr throws and the test fails instead of comparing nothing.
            const std::string xml = RunForOutput(std::string("pdftotext -bbox ") + f + " - 2>&1");
            return xml.substr(xml.find("<body>"));
        };
        const std::string a = pages("code.pdf"), b = pages("name.pdf");
        // Two documents without any words would also compare equal, so at least one word is
        // required.
        EXPECT_NE(a.find("<word"), std::string::npos);
        EXPECT_EQ(a, b);
        auto size = [](const char* f) {
            const std::string info = RunForOutput(std::string("pdfinfo ") + f);
            // Keeps the part of pdfinfo's report from the page count up to the rotation, which
            // includes the page size; the dates before it and the file size after it may differ
            // between the two files.
            return info.substr(info.find("Pages:"), info.find("Page rot") - info.find("Pages:"));
        };
        EXPECT_EQ(size("code.pdf"), size("name.pdf"));
    }
}

TEST(ToolLabels, UsageErrors) {
    ScratchDir dir;
    MakeList(1);
    // Each case pairs arguments with a piece of the message they must produce. Limits are tried
    // just outside the range: --skip stops at 20 on a sheet of 21, since skipping 21 would leave
    // no label to print. Several options are valid in themselves and refused only for the layout
    // or the option beside them, such as --encoding on a sheet or --copies with --fill.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"labels", "--layout", "letter-9x9"}, "no layout named letter-9x9"},
        {{"envelopes", "--layout", "a4-3x7"}, "no layout named a4-3x7"},
        {{"labels", "--sort", "city"}, "--sort takes list, zip, name or entry"},
        {{"labels", "--layout", "a4-3x7", "--skip", "21"}, "--skip takes 0 to 20"},
        {{"labels", "--layout", "a4-3x7", "--skip", "two"}, "--skip takes 0 to 20"},
        {{"labels", "--skip", "1"}, "--skip is for a sheet layout"},
        {{"labels", "--outline"}, "--outline is for a sheet layout"},
        {{"labels", "--layout", "a4-3x7", "--encoding", "utf-8"}, "--encoding is for the text layout"},
        {{"labels", "--encoding", "ebcdic"}, "--encoding takes cp437, utf-8 or latin1"},
        {{"labels", "--where", "colour=red"}, "--where colour=red"},
        {{"envelopes", "--skip", "1"}, "not accepted"},
        {{"labels", "--copies", "0"}, "--copies takes 1 to 1000, not 0"},
        {{"labels", "--fill", "--entry", "1"}, "--fill is for a sheet layout"},
        {{"labels", "--layout", "a4-3x7", "--fill"}, "--fill takes --entry N or --return-address"},
        {{"labels", "--layout", "a4-3x7", "--fill", "--entry", "1", "--return-address"}, "one of them"},
        {{"labels", "--layout", "a4-3x7", "--entry", "1"}, "--entry is for --fill"},
        {{"labels", "--layout", "a4-3x7", "--fill", "--entry", "x"}, "--entry takes an entry number"},
        {{"labels", "--layout", "a4-3x7", "--fill", "--return-address", "--copies", "2"}, "no --copies"},
        {{"labels", "--calibrate"}, "--calibrate is for a sheet layout"},
        {{"labels", "--layout", "a4-3x7", "--offset", "2mm"}, "--offset: \"2mm\" needs 2 lengths"},
        {{"labels", "--layout", "a4-3x7", "--scale", "90"}, "--scale: \"90\" is not a percent from 95 to 105"},
        {{"labels", "--layout", "a4-3x7", "--font-size", "15"}, "--font-size takes 6 to 14"},
        {{"labels", "--layout", "a4-3x7", "--align", "right"}, "--align takes left or center"},
        {{"labels", "--name-bold"}, "--name-bold is for a sheet layout"},
        {{"envelopes", "--offset", "1mm,1mm"}, "--offset is for a PDF envelope"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        ToolRun r = RunTool(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // A refused command must write nothing to standard output, where a pipe or a file would
        // take it for labels.
        EXPECT_TRUE(r.out.empty());
    }
    EXPECT_NE(RunTool({"labels", "--help"}).out.find("--outline"), std::string::npos);
    EXPECT_NE(RunTool({"--help"}).out.find("envelopes"), std::string::npos);
}

}  // namespace
