// export --format vcard: the card of each kind of record byte for byte
// (N split both ways, escapes, a folded line, a telephone number that is no
// tel: URI, no name at all), selection and order as for CSV, and the cards
// read back by import giving the same records.
#include "tests/tools/tool_fixture.h"
#include "maillist/record.h"
#include "maillist/encoding.h"

namespace {

// One record as field texts, paired with the exact export it must give. The first test exports
// each case alone; the round-trip test puts all the texts into one pair.
struct CardCase {
    const char* what;
    std::vector<std::string> texts;   // entry, name, address1, address2, city, state, zip, phone, fax, type
    // The whole of standard output, CRLF line ends included, since the pair holds just this one
    // record.
    std::string card;
};

// Position matters here: the round-trip test deletes record 2, which is the third case (entry 9),
// so inserting a case ahead of it changes which record is left out there.
const CardCase kCards[] = {
    {"every field",
     {"7", "Ann Lee", "12 Oak St", "Suite 4", "Austin", "TX", "78701", "512-555-0100", "512-555-0101", "VIP"},
     "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ann Lee\r\nN:Lee;Ann;;;\r\n"
     "ADR;TYPE=home:;Suite 4;12 Oak St;Austin;TX;78701;\r\n"
     "TEL;VALUE=uri;TYPE=voice:tel:512-555-0100\r\nTEL;VALUE=uri;TYPE=fax:tel:512-555-0101\r\n"
     "CATEGORIES:VIP\r\nX-TALLOWAY-ENTRY:7\r\nEND:VCARD\r\n"},
    {"family name first, accents, a comma in the street",
     {"8", "Muñoz, José María", "5 Main St, Rear", "", "San José", "CA", "95113", "", "", ""},
     "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Muñoz\\, José María\r\nN:Muñoz;José María;;;\r\n"
     "ADR;TYPE=home:;;5 Main St\\, Rear;San José;CA;95113;\r\nX-TALLOWAY-ENTRY:8\r\nEND:VCARD\r\n"},
    {"a number with letters is text; a semicolon is escaped",
     {"9", "Bo Day", "", "", "", "", "", "555-CALL", "", "A;B"},
     "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Bo Day\r\nN:Day;Bo;;;\r\n"
     "TEL;VALUE=text;TYPE=voice:555-CALL\r\nCATEGORIES:A\\;B\r\nX-TALLOWAY-ENTRY:9\r\nEND:VCARD\r\n"},
    {"no name: FN from the street, marked as no name, an empty N",
     {"10", "", "1 Elm St", "", "Dallas", "TX", "", "", "", ""},
     "BEGIN:VCARD\r\nVERSION:4.0\r\nFN;X-TALLOWAY-NAME=empty:1 Elm St\r\nN:;;;;\r\nADR;TYPE=home:;;1 Elm St;Dallas;TX;;\r\nX-TALLOWAY-ENTRY:10\r\nEND:VCARD\r\n"},
    {"a long address line is folded before 75 octets",
     {"11", "Cy Ray", "1234 Northwest Boulevard East", "Building Twelve, Suite 400", "Springfield Gardens",
      "IL", "62704-1234", "", "", ""},
     "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Cy Ray\r\nN:Ray;Cy;;;\r\n"
     "ADR;TYPE=home:;Building Twelve\\, Suite 400;1234 Northwest Boulevard East;Sp\r\n"
     " ringfield Gardens;IL;62704-1234;\r\nX-TALLOWAY-ENTRY:11\r\nEND:VCARD\r\n"},
    {"a fold never splits a letter: the line is cut before the é",
     {"12", "Di Fox", "Boulevard de la Grande Armée", "Appartement 12, Escalier B, 3e", "Paris", "", "75017", "", "",
      ""},
     "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Di Fox\r\nN:Fox;Di;;;\r\n"
     "ADR;TYPE=home:;Appartement 12\\, Escalier B\\, 3e;Boulevard de la Grande Arm\r\n"
     " ée;Paris;;75017;\r\nX-TALLOWAY-ENTRY:12\r\nEND:VCARD\r\n"},
};

TEST(ToolExportVcard, EachKindOfRecordAsItsCard) {
    for (const CardCase& c : kCards) {
        SCOPED_TRACE(c.what);
        // A fresh directory for each case keeps the output down to a single card, which can then
        // be compared whole.
        ScratchDir dir;
        MakePairOfTexts({c.texts});
        ToolRun r = RunTool({"export", "--format", "vcard"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.card);
        size_t longest = 0;
        // Walks the output from one CRLF to the next; the length leaves out the CRLF and counts
        // bytes, so an é counts as two. The Springfield line is cut at exactly 75. The Armée line
        // is cut at 74, because the two bytes of é would have made it 76.
        for (size_t at = 0, end; (end = r.out.find("\r\n", at)) != std::string::npos; at = end + 2)
            longest = std::max(longest, end - at);
        EXPECT_LE(longest, 75u);
    }
}

TEST(ToolExportVcard, SelectsAndSortsAsCsvDoes) {
    ScratchDir dir;
    MakePairOfTexts({{"1", "Ann Lee", "", "", "", "TX", "78701"},
                     {"2", "Bo Day", "", "", "", "CA", "95113"},
                     {"3", "Cy Ray", "", "", "", "TX", "75201"}});
    // The filter drops record 2, and sorting by ZIP puts 75201 (Cy Ray) before 78701 (Ann Lee).
    // That is the reverse of the record order, so an export that ignored --sort would fail below.
    ToolRun r = RunTool({"export", "--format", "vcard", "--where", "state=TX", "--sort", "zip", "-o", "tx.vcf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "exported 2 records to tx.vcf\n");
    const std::string cards = ReadFile("tx.vcf");
    EXPECT_EQ(cards.find("BEGIN:VCARD"), 0u);   // no CSV header, no byte-order mark
    EXPECT_LT(cards.find("FN:Cy Ray"), cards.find("FN:Ann Lee"));
    EXPECT_EQ(cards.find("Bo Day"), std::string::npos);
}

// Export then import gives the same records, in CSV and in vCard, entry
// number and type and an empty name included.
TEST(ToolExportVcard, ImportReadsTheExportBack) {
    for (const char* format : {"csv", "vcard"}) {
        SCOPED_TRACE(format);
        ScratchDir dir;
        std::vector<std::vector<std::string>> rows;
        for (const CardCase& c : kCards) rows.push_back(c.texts);
        // Deleting record 2 leaves a gap in the numbers, and shows that a deleted record does not
        // come back through the export.
        MakePairOfTexts(rows, {2});
        ToolRun out = RunTool({"export", "--format", format, "-o", "all.out"});
        ASSERT_EQ(out.status, 0) << out.err;
        // The import goes into a second pair, "again", in the same directory, so both can be read
        // and compared afterwards.
        ToolRun in = RunTool({"import", "--format", format, "--create", "-b", "again", "all.out"});
        ASSERT_EQ(in.status, 0) << in.err;
        std::vector<std::vector<std::string>> was, now;
        // Only the texts are compared, in ascending record number. The numbers themselves are left
        // out, as the source has a gap at 2 that the new pair need not repeat.
        for (const auto& [n, rec] : LiveRecords())
            was.push_back(tool::RecordTextsIn(rec.data(), tool::TextEncoding::Utf8));
        for (const auto& [n, rec] : LiveRecords("again"))
            now.push_back(tool::RecordTextsIn(rec.data(), tool::TextEncoding::Utf8));
        EXPECT_EQ(now, was);
        // Two empty lists would also be equal, so the count is checked too: six cases less the
        // deleted one gives five.
        EXPECT_EQ(was.size(), std::size(kCards) - 1);
    }
}

}  // namespace
