// Labels and envelopes of a wide pair: the Polish record on an a4-3x7 sheet
// in Polish order with the country line for a sender abroad and without it
// at home, the sender's country from the option, the environment, the
// settings file or the return address, a record marked do not mail left
// out and counted, UTF-8 text (or the encoding asked for), --where and
// --sort on the wide fields, the PDF envelope, and every sheet layout.
#include "tests/support/pdf_read.h"
#include "tests/support/scoped_env.h"
#include "tests/tools/tool_fixture.h"
#include "maillist/labels.h"

namespace {

constexpr double kMm = 72.0 / 25.4;

// Four records; Bo Nyberg is marked do not mail.
const std::string kList =
    "entry,name,organization,address1,city,region,postal_code,country,do_not_mail\n"
    "1,\xC5\x81ukasz \xC5\xBB\xC3\xB3\xC5\x82\xC4\x87,\xC5\xBB" "abka Polska sp. z o.o.,"
    "ul. Stanis\xC5\x82" "awa \xC5\xBB\xC3\xB3\xC5\x82kiewskiego 12,Pozna\xC5\x84,,61-001,PL,\n"
    "2,Sven Svensson,,Storgatan 1,G\xC3\xB6teborg,,411 01,SE,\n"
    "3,Ann Lee,,1 Elm St,Springfield,IL,62701,US,\n"
    "4,Bo Nyberg,,Kungsgatan 2,Stockholm,,111 43,SE,Y\n";

const std::string kPolishBlock =
    "\xC5\x81ukasz \xC5\xBB\xC3\xB3\xC5\x82\xC4\x87 \xC5\xBB" "abka Polska sp. z o.o. ul. Stanis\xC5\x82" "awa "
    "\xC5\xBB\xC3\xB3\xC5\x82kiewskiego 12 61-001 POZNA\xC5\x83 POLAND";

// The name lines of one-up labels, in the order printed.
std::vector<std::string> NamesPrinted(const std::string& out) {
    std::vector<std::string> names;
    for (size_t at = 0; at < out.size(); at = out.find('\n', at) + 1) {
        const std::string line = out.substr(at, out.find('\n', at) - at);
        for (const char* name : {"Svensson", "ukasz", "Ann Lee", "Nyberg"})
            if (line.find(name) != std::string::npos) names.push_back(line);
    }
    return names;
}

const std::string kLukasz = "\xC5\x81ukasz \xC5\xBB\xC3\xB3\xC5\x82\xC4\x87";

void MakeWidePair() {
    ScopedEnv wide("TALLOWAY_RECORD", "wide");
    ToolRun r = RunTool({"import", "--create"}, kList);
    ASSERT_EQ(r.status, 0) << r.err;
}

// The words of each label of the first page of an a4-3x7 sheet, in reading
// order.
std::vector<std::string> A4Labels(const std::string& path) {
    const PdfRead pdf = ReadPdf(path);
    EXPECT_TRUE(pdf.ok) << path;
    std::vector<std::string> cells;
    for (int cell = 0; cell < 21; cell++) {
        const PdfRect r = {7.2 * kMm + (cell % 3) * 66.04 * kMm, 15.15 * kMm + (cell / 3) * 38.1 * kMm, 63.5 * kMm,
                           38.1 * kMm};
        cells.push_back(Joined(WordsIn(pdf, 0, r)));
    }
    return cells;
}

TEST(ToolWideLabels, ThePolishRecordOnAnA4SheetInPolishOrder) {
    ScratchDir dir;
    MakeWidePair();
    ToolRun r = RunTool({"labels", "--layout", "a4-3x7", "--sender-country", "de", "-o", "labels.pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "3 labels to labels.pdf\n");
    EXPECT_EQ(r.err, "talloway-tool labels: 1 record left out: do not mail\n");
    std::vector<std::string> cells = A4Labels("labels.pdf");
    EXPECT_EQ(cells[0], kPolishBlock);
    EXPECT_EQ(cells[1], "Sven Svensson Storgatan 1 411 01 G\xC3\x96TEBORG SWEDEN");
    EXPECT_EQ(cells[2], "Ann Lee 1 Elm St SPRINGFIELD IL 62701 UNITED STATES");
    EXPECT_EQ(cells[3], "");

    // POLAND is the last line, alone on it, below the town line.
    const PdfRead pdf = ReadPdf("labels.pdf");
    const PdfRect first = {7.2 * kMm, 15.15 * kMm, 63.5 * kMm, 38.1 * kMm};
    const std::vector<PdfWord> words = WordsIn(pdf, 0, first);
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words.back().text, "POLAND");
    const PdfWord& town = words[words.size() - 2];
    EXPECT_EQ(town.text, "POZNA\xC5\x83");
    EXPECT_GT(words.back().y0, town.y1 - 0.5);

    // The sender at home in Poland: no country line for the Polish record.
    ScopedEnv sender("TALLOWAY_SENDER_COUNTRY", "PL");
    ASSERT_EQ(RunTool({"labels", "--layout", "a4-3x7", "-o", "home.pdf"}).status, 0);
    cells = A4Labels("home.pdf");
    EXPECT_EQ(cells[0], kPolishBlock.substr(0, kPolishBlock.size() - std::string(" POLAND").size()));
    EXPECT_EQ(cells[1], "Sven Svensson Storgatan 1 411 01 G\xC3\x96TEBORG SWEDEN");
}

TEST(ToolWideLabels, TheSendersCountryFromTheSettingsOrTheReturnAddress) {
    ScratchDir dir;
    MakeWidePair();
    // The return address's last line names the country.
    WriteFile("talloway.cfg", "return1 = Nordic Office AB\nreturn2 = Box 1\nreturn3 = 111 43 Stockholm, Sweden\n");
    ASSERT_EQ(RunTool({"labels", "--layout", "a4-3x7", "-o", "a.pdf"}).status, 0);
    std::vector<std::string> cells = A4Labels("a.pdf");
    EXPECT_EQ(cells[0], kPolishBlock);
    EXPECT_EQ(cells[1], "Sven Svensson Storgatan 1 411 01 G\xC3\x96TEBORG");

    // sender_country over the return address; none: every country line.
    WriteFile("talloway.cfg", "return3 = 111 43 Stockholm, Sweden\nsender_country = us\n");
    ASSERT_EQ(RunTool({"labels", "--layout", "a4-3x7", "-o", "b.pdf"}).status, 0);
    cells = A4Labels("b.pdf");
    EXPECT_EQ(cells[1], "Sven Svensson Storgatan 1 411 01 G\xC3\x96TEBORG SWEDEN");
    EXPECT_EQ(cells[2], "Ann Lee 1 Elm St SPRINGFIELD IL 62701");
    WriteFile("talloway.cfg", "return3 = 111 43 Stockholm, Sweden\nsender_country = none\n");
    ASSERT_EQ(RunTool({"labels", "--layout", "a4-3x7", "-o", "c.pdf"}).status, 0);
    EXPECT_EQ(A4Labels("c.pdf")[1], "Sven Svensson Storgatan 1 411 01 G\xC3\x96TEBORG SWEDEN");

    // A setting that is no country is a warning, the return address then
    // holds; an option that is none is a usage error.
    WriteFile("talloway.cfg", "return3 = 111 43 Stockholm, Sweden\nsender_country = Sverige\n");
    ToolRun r = RunTool({"labels", "--layout", "a4-3x7", "-o", "d.pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: sender_country: \"Sverige\" is not a country code"), std::string::npos) << r.err;
    EXPECT_EQ(A4Labels("d.pdf")[1], "Sven Svensson Storgatan 1 411 01 G\xC3\x96TEBORG");
    r = RunTool({"labels", "--sender-country", "QQ"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--sender-country: \"QQ\" is not a country code"), std::string::npos) << r.err;
}

TEST(ToolWideLabels, TextIsUtf8OrTheEncodingAsked) {
    ScratchDir dir;
    MakeWidePair();
    ToolRun r = RunTool({"labels", "--sender-country", "DE", "--where", "name=\xC5\x81uk*"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string label = std::string(30, ' ') + "00001\n" +
                              "\xC5\x81ukasz \xC5\xBB\xC3\xB3\xC5\x82\xC4\x87\n"
                              "\xC5\xBB" "abka Polska sp. z o.o.\n"
                              "ul. Stanis\xC5\x82" "awa \xC5\xBB\xC3\xB3\xC5\x82kiewskiego 12\n"
                              "61-001 POZNA\xC5\x83\n"
                              "POLAND\n\n\n\n";
    EXPECT_EQ(r.out, label);
    EXPECT_EQ(r.err, "");

    // Latin-1 and code page 437: what they lack transliterated, ó kept.
    r = RunTool({"labels", "--sender-country", "DE", "--where", "entry=1", "--encoding", "latin1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(36, 13), "Lukasz Z\xF3lc\n" "Z");
    r = RunTool({"labels", "--sender-country", "DE", "--where", "entry=1", "--encoding", "cp437"});
    EXPECT_EQ(r.out.substr(36, 12), "Lukasz Z\xA2lc\n");

    // In postal-code order, the one marked do not mail left out.
    r = RunTool({"labels", "--sort", "zip", "--no-number", "--sender-country", "SE"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(NamesPrinted(r.out), (std::vector<std::string>{"Sven Svensson", kLukasz, "Ann Lee"}));
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3 * maillist::kOneUpLines);
    EXPECT_EQ(r.err, "talloway-tool labels: 1 record left out: do not mail\n");
    // Names in the collator's order (Ł among the L's, not after S as its
    // bytes are), and fields as export sorts them.
    r = RunTool({"labels", "--sort", "name"});
    EXPECT_EQ(NamesPrinted(r.out), (std::vector<std::string>{"Ann Lee", kLukasz, "Sven Svensson"}));
    r = RunTool({"labels", "--sort", "country,name"});
    EXPECT_EQ(NamesPrinted(r.out), (std::vector<std::string>{kLukasz, "Sven Svensson", "Ann Lee"}));
    r = RunTool({"labels", "--sort", "shoe_size"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--sort takes list, zip, name or entry, not shoe_size (on a wide pair also its fields"),
              std::string::npos)
        << r.err;

    // The text envelope: the block single spaced after 32 blanks.
    r = RunTool({"envelopes", "--where", "entry=2", "--sender-country", "PL"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string b32(32, ' ');
    EXPECT_NE(r.out.find("\n\n\n\n\n\n" + b32 + "Sven Svensson\n" + b32 + "Storgatan 1\n" + b32 +
                         "411 01 G\xC3\x96TEBORG\n" + b32 + "SWEDEN\n\f"),
              std::string::npos)
        << r.out;
}

TEST(ToolWideLabels, PdfEnvelopesAndEverySheet) {
    ScratchDir dir;
    MakeWidePair();
    ToolRun r = RunTool({"envelopes", "--layout", "dl", "--sender-country", "GB", "-o", "env.pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "3 envelopes to env.pdf\n");
    EXPECT_EQ(r.err, "talloway-tool envelopes: 1 record left out: do not mail\n");
    const PdfRead env = ReadPdf("env.pdf");
    ASSERT_EQ(env.pages, 3);
    EXPECT_EQ(Joined(WordsIn(env, 0, {env.width / 2, env.height / 2, env.width / 2, env.height / 2})), kPolishBlock);

    // A whole sheet of one record, by its entry number.
    r = RunTool({"labels", "--layout", "a4-3x7", "--fill", "--entry", "2", "--sender-country", "SE", "-o", "fill.pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "21 labels to fill.pdf\n");
    const std::vector<std::string> cells = A4Labels("fill.pdf");
    EXPECT_EQ(std::count(cells.begin(), cells.end(), "Sven Svensson Storgatan 1 411 01 G\xC3\x96TEBORG"), 21);

    // Every sheet holds the Polish label inside its first cell, the town
    // line and the country line always, last: whole wherever a label has
    // room for its five lines at the smallest size (DejaVu Sans lines are
    // 1.164 em), else cut to what it holds and said so (the return-address
    // labels of letter-4x20 hold three).  With the entry number asked for
    // too, the number is what goes first.
    for (const bool number : {false, true}) {
        for (const maillist::SheetLayout& s : maillist::BuiltInSheets()) {
            SCOPED_TRACE(s.name + (number ? " numbered" : ""));
            std::vector<std::string> args = {"labels", "--layout", s.name, "--where", "entry=1", "--sender-country",
                                             "DE", "-o", "s.pdf"};
            if (number) args.push_back("--number");
            ToolRun run = RunTool(args);
            ASSERT_EQ(run.status, 0) << run.err;
            const PdfRead pdf = ReadPdf("s.pdf");
            const PdfRect cell = {s.left, s.top, s.labelWidth, s.labelHeight};
            const std::vector<PdfWord> inside = WordsIn(pdf, 0, cell);
            EXPECT_EQ(inside.size(), pdf.words.size()) << "a word outside the first label";
            for (const PdfWord& w : inside) EXPECT_TRUE(cell.Holds(w, 0)) << w.text;
            const double room = s.labelHeight - 2 * maillist::kLabelPaddingMm * kMm;
            const int lines = static_cast<int>(room / (1.164 * maillist::kLabelFloorPt));
            EXPECT_EQ(maillist::SheetLabelLines(s), lines);
            const std::string text = Joined(inside);
            if (lines >= 5 + number) {
                EXPECT_EQ(text, (number ? "00001 " : "") + kPolishBlock);
                EXPECT_EQ(run.err, "");
            } else {
                ASSERT_EQ(lines, 3) << "a sheet this test does not know";
                EXPECT_EQ(text, kLukasz + ", ul. Stanis\xC5\x82" "awa \xC5\xBB\xC3\xB3\xC5\x82kiewskiego 12 61-001 "
                                          "POZNA\xC5\x83 POLAND");
                EXPECT_EQ(run.err, "talloway-tool labels: warning: 1 label shortened to the 3 lines a label holds: "
                                   "the entry number or the lines the post needs least left out\n");
            }
            ASSERT_FALSE(inside.empty());
            EXPECT_EQ(inside.back().text, "POLAND");
        }
    }
}

}  // namespace
