// import: the files people really have.  A table of inputs as spreadsheets,
// address books, web forms and phones write them, each imported into a new
// pair, with the records that must come out field by field (as UTF-8), the
// notes and refusals that must be said, and for a refusal an empty pair.
#include "tests/tools/tool_fixture.h"
#include "maillist/record.h"
#include "maillist/encoding.h"

namespace {

using Fields = std::vector<std::string>;   // entry, name, ... type

// True also for an empty part, which find reports at position 0, so an expected text must not be
// empty if the check is to mean something.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One row of the tables that Check runs. The rows are brace lists filled in member order, so a new
// member belongs at the end with a default, as unsaid has; put elsewhere, it would shift the
// values of the rows already written.
struct Case {
    const char* what;
    std::string input;
    std::vector<std::string> args;   // options as on the command line
    int status;
    std::vector<Fields> records;     // in number order; for a refusal none
    std::vector<std::string> said;   // texts that stderr must hold
    // Texts that stderr must not hold. Rows that have none may leave the member out, which is why
    // it has a default.
    std::vector<std::string> unsaid = {};
};

// The fields of a stored record as UTF-8, trailing blanks dropped.
Fields TextsOf(const tool::Record& rec) {
    // The result has one text per entry of MailFields, in that order, so an index into it is also
    // an index into MailFields. Check and the last test of the file rely on this when they pick a
    // field by number.
    Fields out;
    for (const auto& f : tool::MailFields) {
        std::string t = tool::FieldText(rec.data(), f, tool::Unprintable::Escape);
        if (f.kind == tool::FieldKind::Text) {
            // The bytes are taken by offset and width, since a text field is padded with blanks
            // and has no terminator to stop at. FieldText's escaped form is replaced here because
            // the expected texts are written in plain UTF-8.
            std::string raw(reinterpret_cast<const char*>(rec.data()) + f.offset, static_cast<size_t>(f.width));
            while (!raw.empty() && raw.back() == ' ') raw.pop_back();
            // The padding goes first, while one byte is still one letter; then the rest is
            // converted from code page 437, so the stored bytes 4B 94 6C 6E followed by blanks
            // come out as "Köln".
            t = tool::StoredToUtf8(raw);
        }
        out.push_back(t);
    }
    return out;
}

// Builds an expected record in the order of MailFields. The last three may be left out and then
// stand for empty fields, and an entry of "" is what a record imported without an entry number
// must show.
Fields F(std::string entry, std::string name, std::string a1, std::string a2, std::string city, std::string state,
         std::string zip, std::string phone = "", std::string fax = "", std::string type = "") {
    return {entry, name, a1, a2, city, state, zip, phone, fax, type};
}

// Runs import with --create in the current directory, so a caller that wants a new pair makes a
// ScratchDir first. The arguments follow --create and may hold an input file's name, as the row
// with no-such.csv does; otherwise the command gets its data from input.
ToolRun Import(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv = {"import", "--create"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunArgsHere(argv, input);
}

// What a successful import into a new pair says on its standard output.
std::string SummaryOf(const std::vector<std::string>& args, const std::string& input) {
    // A directory of its own, so the summary counts this import alone and does not depend on a
    // pair left by an earlier one.
    ScratchDir dir;
    ToolRun r = Import(args, input);
    // EXPECT rather than ASSERT, because an ASSERT returns without a value and so cannot stand in
    // a function that returns a string.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// Runs one row in a fresh directory: first the status, then the texts wanted and unwanted on
// stderr, then the stored records. A refusal goes through the same comparison with an empty list,
// which is how the tables show that no row was added, not even the good ones before the bad one.
void Check(const Case& c) {
    // The rows share the assertions below, so without this a failure would not tell which row it
    // belongs to.
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ToolRun r = Import(c.args, c.input);
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string& s : c.said) EXPECT_NE(r.err.find(s), std::string::npos) << "missing: " << s << "\n" << r.err;
    for (const std::string& s : c.unsaid) EXPECT_EQ(r.err.find(s), std::string::npos) << "said: " << s << "\n" << r.err;
    std::vector<Fields> got;
    // LiveRecords is ordered by record number, so got is in the order in which the rows were
    // added, and that is the order in which records must be written in a Case.
    if (fs::exists("maillst_.DAT"))   // a usage error stops before the pair is made
        for (const auto& [n, rec] : LiveRecords()) got.push_back(TextsOf(rec));
    // An ASSERT, because the loops below index c.records by got's size; with a different count
    // they would read past its end.
    ASSERT_EQ(got.size(), c.records.size()) << r.err;
    for (size_t i = 0; i < got.size(); ++i)
        for (size_t f = 0; f < got[i].size(); ++f)
            EXPECT_EQ(got[i][f], c.records[i][f]) << "record " << i << ", " << tool::MailFields[f].name;
}

// Where no --delimiter is given the separator has to be worked out from the input, and the rows
// cover commas, semicolons and tabs; the pipe is given as an option.
TEST(Import, SpreadsheetAndAddressBookExports) {
    // In the semicolon row, name, ADDRESS, Telephone and "zip code" are matched whatever their
    // case, while PLZ and Ort are not known names: the zip is 50667, not x, and the city stays
    // empty though Köln was there. In the first Google row the label "Work Fax" sends 512-555-0101
    // to the fax, and the phone takes the next number, 512-555-0100. In the first Outlook row Ann
    // has both addresses; the home street is taken, and its two lines become address1 and
    // address2.
    const Case cases[] = {
        {"a spreadsheet's export: BOM, CRLF, its own header, an Email column",
         "\xEF\xBB\xBFName,Street,City,State,Zip,Email\r\n"
         "Ann Lee,12 Oak St,Austin,TX,78701,ann@example.com\r\n"
         "\"Smith, Bob\",\"1 Main St, Suite 4\",Dallas,TX,75201-1234,\r\n",
         {}, 0,
         {F("", "Ann Lee", "12 Oak St", "", "Austin", "TX", "78701"),
          F("", "Smith, Bob", "1 Main St, Suite 4", "", "Dallas", "TX", "75201-1234")},
         {"note: one column is left out, matching no field: Email"}},
        {"a European spreadsheet: semicolons, names in any case and order, accents",
         "PLZ;Ort;name;ADDRESS;Telephone;zip code\r\n"
         "x;Köln;Müller, Jürgen;Domstraße 1;0221 12345;50667\r\n",
         {}, 0, {F("", "Müller, Jürgen", "Domstraße 1", "", "", "", "50667", "0221 12345")},
         {"these columns are left out, matching no field: PLZ, Ort"}},
        {"a tab-separated file with numbered rows",
         "No.\tFull Name\tAddress 1\tAddress 2\tTown\tProvince\tPostcode\tTel\tFax\tCategory\n"
         "7\tAnn Lee\t12 Oak St\tApt 3\tToronto\tON\tM5V 2T6\t416-555-0100\t416-555-0101\tVIP\n",
         {}, 0, {F("7", "Ann Lee", "12 Oak St", "Apt 3", "Toronto", "ON", "M5V 2T6", "416-555-0100", "416-555-0101",
                   "VIP")},
         {}, {"note:"}},
        {"Google Contacts: name parts, the formatted address left out, a fax among the phones",
         "First Name,Middle Name,Last Name,E-mail 1 - Value,Phone 1 - Label,Phone 1 - Value,Phone 2 - Label,"
         "Phone 2 - Value,Address 1 - Label,Address 1 - Formatted,Address 1 - Street,Address 1 - City,"
         "Address 1 - PO Box,Address 1 - Region,Address 1 - Postal Code,Address 1 - Country,"
         "Address 1 - Extended Address\r\n"
         "Ann,,Lee,ann@example.com,Work Fax,512-555-0101,Mobile,512-555-0100,Home,\"12 Oak St\nAustin TX\","
         "12 Oak St,Austin,,TX,78701,US,Apt 3\r\n"
         "Bob,J,Smith,,,,,,,,,,,,,,\r\n",
         {}, 0,
         {F("", "Ann Lee", "12 Oak St", "Apt 3", "Austin", "TX", "78701", "512-555-0100", "512-555-0101"),
          F("", "Bob J Smith", "", "", "", "", "")},
         {"E-mail 1 - Value, Address 1 - Formatted, Address 1 - PO Box, Address 1 - Country"},
         {"Phone 1 - Label", "Address 1 - Label"}},
        {"Google Contacts' older export: Name beside the parts",
         "Name,Given Name,Family Name,Address 1 - Street,Address 1 - City,Address 1 - Region,"
         "Address 1 - Postal Code,Phone 1 - Type,Phone 1 - Value\n"
         "Dr. Ann Lee,Ann,Lee,12 Oak St,Austin,TX,78701,Home,512-555-0100\n"
         ",Bob,Smith,,,,,,\n",
         {}, 0,
         {F("", "Dr. Ann Lee", "12 Oak St", "", "Austin", "TX", "78701", "512-555-0100"),
          F("", "Bob Smith", "", "", "", "", "")},
         {}},
        {"Outlook: the first of Home, Business, Other with a street; a street of two lines",
         "Title,First Name,Middle Name,Last Name,Business Street,Business City,Business State,"
         "Business Postal Code,Home Street,Home Street 2,Home City,Home State,Home Postal Code,Other Street,"
         "Other City,Business Fax,Business Phone,Home Phone,E-mail Address\r\n"
         "Mr.,Bob,,Smith,1 Main St,Dallas,TX,75201,,,,,,,,214-555-0101,214-555-0100,,bob@example.com\r\n"
         ",Ann,Marie,Lee,1 Main St,Dallas,TX,75201,\"12 Oak St\r\nApt 4\",,Austin,TX,78701,,,,,512-555-0100,\r\n"
         ",Cy,,Young,,,,,,,,,,9 Elm Rd,Waco,,,,\r\n",
         {}, 0,
         {F("", "Bob Smith", "1 Main St", "", "Dallas", "TX", "75201", "214-555-0100", "214-555-0101"),
          F("", "Ann Marie Lee", "12 Oak St", "Apt 4", "Austin", "TX", "78701", "512-555-0100"),
          F("", "Cy Young", "9 Elm Rd", "", "Waco", "", "")},
         {"Title", "E-mail Address"}},
        {"Outlook's phone columns in its own order: the home phone, the business fax taken first",
         "First Name,Last Name,Business Fax,Business Phone,Home Fax,Home Phone\r\n"
         "Ann,Lee,512-555-0101,512-555-0102,512-555-0103,512-555-0104\r\n"
         "Bob,Smith,,214-555-0100,214-555-0101,\r\n",
         {}, 0,
         {F("", "Ann Lee", "", "", "", "", "", "512-555-0104", "512-555-0101"),
          F("", "Bob Smith", "", "", "", "", "", "214-555-0100", "214-555-0101")},
         {}, {"note:"}},
        {"columns left out are named in the file's order, whatever the reason",
         "Phone 1 - Label,Name,Street,Email,Address,City\n"
         "Home,Ann Lee,12 Oak St,ann@example.com,9 Elm Rd,Austin\n",
         {"--map", "Address=address1"}, 0, {F("", "Ann Lee", "9 Elm Rd", "", "Austin", "", "")},
         {"these columns are left out, matching no field: Phone 1 - Label, Street, Email"}},
        {"a web form's dump with extra columns, one of them multi-line",
         "Timestamp,Full Name,Email Address,Address Line 1,Address Line 2,City,State/Province,ZIP/Postal Code,"
         "Phone Number,How did you hear about us?\n"
         "2026-12-01 10:00,Ann Lee,ann@example.com,12 Oak St,,Austin,TX,78701,512-555-0100,\"A friend\n"
         "and the radio\"\n",
         {}, 0, {F("", "Ann Lee", "12 Oak St", "", "Austin", "TX", "78701", "512-555-0100")},
         {"left out, matching no field: Timestamp, Email Address, How did you hear about us?"}},
        {"--map for columns of its own, \"Column=\" to leave one out quietly",
         "Contact,Mobile,Notes,Zip\n"
         "Ann Lee,512-555-0100,likes cats,78701\n",
         {"--map", "Contact=name", "--map", "mobile=phone", "--map", "Notes="}, 0,
         {F("", "Ann Lee", "", "", "", "", "78701", "512-555-0100")}, {}, {"note:"}},
        {"--no-header: the standard order",
         "1,Ann Lee,12 Oak St,,Austin,TX,78701,,,A\n", {"--no-header"}, 0,
         {F("1", "Ann Lee", "12 Oak St", "", "Austin", "TX", "78701", "", "", "A")}, {}},
        {"--delimiter given: a pipe",
         "name|city\nAnn Lee|Austin\n", {"--delimiter", "|"}, 0,
         {F("", "Ann Lee", "", "", "Austin", "", "")}, {}},
        {"CR-only line ends, as old Macintosh files have them",
         "name,city\rAnn Lee,Austin\rBob Ray,Reno\r", {}, 0,
         {F("", "Ann Lee", "", "", "Austin", "", ""), F("", "Bob Ray", "", "", "Reno", "", "")}, {}},
    };
    // A failed ASSERT inside Check returns from Check alone, so the remaining rows still run.
    for (const Case& c : cases) Check(c);
}

// Status 1 is for input that cannot be taken, including a --map that does not suit the header;
// status 2 is for options that are wrong whatever the input holds, such as an unknown encoding or
// --no-header with vCards.
TEST(Import, RefusalsNameTheLineAndFieldAndAddNothing) {
    const std::string good = "ID,Name,Street\r\n1,Ann Lee,12 Oak St\r\n";
    // Positions in the messages count from 1 within the value: in "Bob" followed by ESC the bad
    // byte is at position 4, and in "1 Elm" followed by DEL at position 6. Inputs with NUL bytes
    // are built with a length, since a string made from a bare literal would end at the first NUL.
    const Case cases[] = {
        {"a value too long for its field", good + "2," + std::string(31, 'n') + ",x\r\n", {}, 1, {},
         {"line 3, field 2 (Name): 31 characters, longer than its 30", "nothing was added"}},
        {"an entry number that is not a number", good + "x12,Bob,1 Elm\r\n", {}, 1, {},
         {"line 3, field 1 (ID): \"x12\" is not a 32-bit integer", "nothing was added"}},
        {"a line break in a field that holds one line", good + "2,\"Bob\nSmith\",1 Elm\r\n", {}, 1, {},
         {"line 3, field 2 (Name): a line break inside the value"}},
        {"a street of three lines", good + "2,Bob,\"1 Elm\nFlat 2\nRear\"\r\n", {}, 1, {},
         {"line 3, field 3 (Street): a line break"}},
        {"a row with fewer fields than the header", good + "2,Bob\r\n", {}, 1, {}, {"line 3: 2 fields, not 3"}},
        {"a header that names nothing", "Email,Notes\r\nann@example.com,x\r\n", {}, 1, {},
         {"line 1: no column of the header names a field"}},
        {"--map naming a column the header lacks", good, {"--map", "Mobile=phone"}, 1, {},
         {"--map Mobile=phone: the header has no column \"Mobile\""}},
        {"--map naming no field", good, {"--map", "Street=road"}, 1, {}, {"no field is called \"road\""}},
        {"a quoted field left open", good + "2,\"Bob,1 Elm\r\n", {}, 1, {}, {"line 3, field 2: quoted field not closed"}},
        {"a NUL byte in a field", good + std::string("2,Bo\0b,1 Elm\r\n", 15), {}, 1, {},
         {"line 3, field 2 (Name): byte 0x00 at position 3 is a control character", "nothing was added"}},
        {"a row of NUL bytes only", good + std::string("\0\0,\0\0\0,\0\r\n", 10), {}, 1, {},
         {"line 3, field 1 (ID): byte 0x00 at position 1 is a control character", "nothing was added"}},
        {"ESC and BEL from code page 437", good + "2,Bob\x1b[2J\x07,1 Elm\r\n", {"--encoding", "cp437"}, 1, {},
         {"line 3, field 2 (Name): byte 0x1B at position 4 is a control character", "nothing was added"}},
        {"a DEL from code page 437", good + "2,Bob,1 Elm\x7f\r\n", {"--encoding", "cp437"}, 1, {},
         {"line 3, field 3 (Street): byte 0x7F at position 6 is a control character"}},
        {"an unknown encoding", good, {"--encoding", "ebcdic"}, 2, {}, {"--encoding must be utf-8, cp437"}},
        {"CSV options with vCard", good, {"--format", "vcard", "--no-header"}, 2, {}, {"for CSV input"}},
    };
    for (const Case& c : cases) Check(c);
}

// Widths are counted in letters. The first name is 28 n's and three umlauts, 31 letters in 34
// bytes of UTF-8: cut to 30 it keeps Ä and Ö and loses Ü, where a count of bytes would lose two of
// them. The city of 26 letters is cut to 25. Both cuts must be reported, with the line and field
// of the input.
TEST(Import, TruncateCutsAndReportsEachCut) {
    Check({"--truncate", "Name,City\r\n" + std::string(28, 'n') + "ÄÖÜ,Austin\r\nBob," + std::string(26, 'c') + "\r\n",
           {"--truncate"}, 0,
           {F("", std::string(28, 'n') + "ÄÖ", "", "", "Austin", "", ""),
            F("", "Bob", "", "", std::string(25, 'c'), "", "")},
           {"line 2, field 1 (Name): cut to 30 characters for name", "(\"Ü\" left out)",
            "line 3, field 2 (City): cut to 25 characters for city"}});
}

// A phone or fax that does not fit as written: a North American number as
// 217-555-0131, any other without its blanks and punctuation when that
// fits; only then refused (or cut), the message saying what would fit.
TEST(Import, PhoneNumbersWrittenToFit) {
    // The name is field 2's neighbour here: Business Phone is field 2 and Business Fax field 3,
    // the numbers that the messages below must give.
    const std::string header = "Name,Business Phone,Business Fax\r\n";
    // Phone and fax hold 12 characters. "(217) 555-0131" has 14 and becomes 217-555-0131;
    // "217.555.0131" has 12 and stays as it is, dots and all. "+46 70 123 45 67" has 16 and loses
    // its blanks, giving +46701234567, just 12. "+44 20 7946 0958 x12" is still 16 characters as
    // +442079460958x12, so it is refused, or with --truncate stored as +44207946095 with 8x12 left
    // out.
    const Case cases[] = {
        {"an Outlook export's formatted numbers, Google's +1, a 1 in front, a number that fits stays",
         header + "Ann Lee,(217) 555-0131,+1 217 555 0132\r\nBob Day,+1 512-555-0111,1-800-555-0199\r\n"
                  "Cy Ray,217.555.0131,\r\n",
         {}, 0,
         {F("", "Ann Lee", "", "", "", "", "", "217-555-0131", "217-555-0132"),
          F("", "Bob Day", "", "", "", "", "", "512-555-0111", "800-555-0199"),
          F("", "Cy Ray", "", "", "", "", "", "217.555.0131")},
         {}, {"line"}},
        {"numbers of other countries without their blanks and punctuation",
         header + "Eva Berg,+46 70 123 45 67,(0221) 1234-5678\r\n", {}, 0,
         {F("", "Eva Berg", "", "", "", "", "", "+46701234567", "022112345678")}, {}},
        {"not North American: an area code starting with 1, +44 with ten digits",
         header + "Al Roe,(117) 555-01311,+44 20 794 609\r\n", {}, 0,
         {F("", "Al Roe", "", "", "", "", "", "11755501311", "+4420794609")}, {}, {}},
        {"a number that does not fit even so is refused, saying what would",
         header + "Di Fox,+44 20 7946 0958 x12,\r\n", {}, 1, {},
         {"line 2, field 2 (Business Phone): \"+44 20 7946 0958 x12\" does not fit the 12 characters of phone, "
          "not even as \"+442079460958x12\" (--truncate stores \"+44207946095\")",
          "nothing was added"}},
        {"--truncate cuts the number without its punctuation",
         header + "Di Fox,+44 20 7946 0958 x12,\r\n", {"--truncate"}, 0,
         {F("", "Di Fox", "", "", "", "", "", "+44207946095")},
         {"line 2, field 2 (Business Phone): cut to 12 characters for phone: \"+44207946095\" (\"8x12\" left out)"}},
        {"--keep-phones: stored as written, or refused as any value too long",
         header + "Ann Lee,(217) 555-0131,\r\n", {"--keep-phones"}, 1, {},
         {"line 2, field 2 (Business Phone): 14 characters, longer than its 12 (phone; --truncate cuts it)"}},
        {"the numbers of vCards too",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nTEL;TYPE=WORK,VOICE:(217) 555-0131\r\n"
         "TEL;TYPE=WORK,FAX:+46 70 123 45 67\r\nEND:VCARD\r\n",
         {"--format", "vcard"}, 0, {F("", "Ann Lee", "", "", "", "", "", "217-555-0131", "+46701234567")}, {}},
    };
    for (const Case& c : cases) Check(c);
    // Ann's phone and fax are both rewritten and counted; 512-555-0100 fits as written and is not,
    // hence 2 for three numbers.
    EXPECT_EQ(SummaryOf({}, header + "Ann Lee,(217) 555-0131,(217) 555-0132\r\nBob Day,512-555-0100,\r\n"),
              "imported 2 records, 2 phone numbers normalised\n");
}

// Every record gets an addressee: a contact that is only a company takes
// the company as its name; a record with no name, organisation or address
// is refused naming its line, or passed over with --skip-empty and counted.
TEST(Import, AnAddresseeForEveryRecord) {
    const std::string outlook =
        "\"Title\",\"First Name\",\"Middle Name\",\"Last Name\",\"Suffix\",\"Company\",\"Department\","
        "\"Job Title\",\"Business Street\",\"Business Street 2\",\"Business City\",\"Business State\","
        "\"Business Postal Code\",\"Business Country/Region\",\"Home Street\",\"Home City\",\"Home State\","
        "\"Home Postal Code\",\"Business Fax\",\"Business Phone\",\"Home Phone\",\"Mobile Phone\","
        "\"E-mail Address\",\"Categories\"\r\n"
        "\"\",\"Ann\",\"\",\"Lee\",\"\",\"Prairie Seeds\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"12 Oak St\","
        "\"Springfield\",\"IL\",\"62704\",\"(217) 555-0132\",\"(217) 555-0131\",\"\",\"\",\"ann@example.com\","
        "\"Friends\"\r\n"
        "\"\",\"\",\"\",\"\",\"\",\"Acme Feed & Supply\",\"Sales\",\"\",\"400 Main St\",\"Suite 2\","
        "\"Springfield\",\"IL\",\"62701\",\"United States of America\",\"\",\"\",\"\",\"\",\"\","
        "\"+1 (217) 555-0100\",\"\",\"\",\"\",\"\"\r\n";
    // A row for the header above with a mobile number and an e-mail address and nothing else.
    // Neither of them can address a label, so it counts as an empty record although it holds data.
    const std::string emailOnly =
        "\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\","
        "\"(217) 555-0199\",\"cy@example.com\",\"\"\r\n";
    // The name Ann Lee is kept and the company Prairie Seeds is not stored, since the company
    // stands in only for a missing name.
    const Fields ann = F("", "Ann Lee", "12 Oak St", "", "Springfield", "IL", "62704", "217-555-0131", "217-555-0132");
    const Fields acme =
        F("", "Acme Feed & Supply", "400 Main St", "Suite 2", "Springfield", "IL", "62701", "217-555-0100");
    // In the vCard row the first card has an empty N and FN, so the first part of ORG is taken and
    // its second part, Sales, is dropped. The second card has both FN and ORG and keeps FN. The
    // third has only a TEL and is passed over, which leaves two records from three cards.
    const Case cases[] = {
        {"an Outlook export: formatted phones, a contact that is only a company", outlook, {}, 0, {ann, acme},
         {"left out, matching no field: Title, Suffix, Department, Job Title, Business Country/Region, "
          "E-mail Address, Categories"}},
        {"a contact with only a mobile number and an e-mail address", outlook + emailOnly, {}, 1, {},
         {"line 4: no name, organisation or address, so no label could be addressed (--skip-empty passes over "
          "such records); nothing was added"}},
        {"--skip-empty", outlook + emailOnly, {"--skip-empty"}, 0, {ann, acme}, {}},
        {"a vCard of a company: ORG when there is no name",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;;\r\nFN:\r\nORG:Lone Star Printing;Sales\r\n"
         "ADR;TYPE=WORK:;;1 Main St;Austin;TX;78701;\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nORG:Prairie Seeds\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:\r\nTEL:512-555-0100\r\nEND:VCARD\r\n",
         {"--format", "vcard", "--skip-empty"}, 0,
         {F("", "Lone Star Printing", "1 Main St", "", "Austin", "TX", "78701"), F("", "Ann Lee", "", "", "", "", "")},
         {}},
    };
    for (const Case& c : cases) Check(c);
    // Three numbers are counted: Ann's phone and fax and the company's phone. The skipped row has
    // a number in the same long form, (217) 555-0199, but it is not stored and so must not be
    // counted.
    EXPECT_EQ(SummaryOf({"--skip-empty"}, outlook + emailOnly),
              "imported 2 records, 3 phone numbers normalised, 1 empty record skipped\n");
}

// Google's export packs several values of one kind into a cell with " ::: ";
// the field takes the first, or with --prefer the one whose label says so,
// and the summary names the rest.
TEST(Import, SeveralValuesInOneCell) {
    // In the first row the label cell "Mobile ::: Work" goes with the value cell beside it part by
    // part, and "Home ::: Work" does the same for the four address cells. A value is therefore
    // chosen by the place of its label, and the parts of one address must come from the same place
    // in each cell. The second row has single values and a company only.
    const std::string google =
        "First Name,Middle Name,Last Name,Organization Name,E-mail 1 - Label,E-mail 1 - Value,Phone 1 - Label,"
        "Phone 1 - Value,Phone 2 - Label,Phone 2 - Value,Address 1 - Label,Address 1 - Street,Address 1 - City,"
        "Address 1 - Region,Address 1 - Postal Code\r\n"
        "Bob,,Day,,* Home ::: Work,bob@example.com ::: bob@day.example,Mobile ::: Work,"
        "+1 512-555-0111 ::: +1 512-555-0122,Work Fax,512-555-0133,Home ::: Work,12 Oak St ::: 1 Main St,"
        "Austin ::: Dallas,TX ::: TX,78701 ::: 75201\r\n"
        ",,,Lone Star Printing,,,Work,+1 512-555-0199,,,,,,,\r\n";
    // Here the kinds are told apart by the columns' own names instead of by label cells, with one
    // home and one business value for address, phone and fax, so that each choice can be seen in
    // the result.
    const std::string outlook =
        "First Name,Last Name,Home Street,Home City,Home State,Home Postal Code,Business Street,Business City,"
        "Business State,Business Postal Code,Home Phone,Business Phone,Home Fax,Business Fax\r\n"
        "Ann,Lee,12 Oak St,Austin,TX,78701,1 Main St,Dallas,TX,75201,512-555-0100,214-555-0100,512-555-0101,"
        "214-555-0101\r\n";
    // With --prefer work the second place is taken throughout: 512-555-0122 with 1 Main St,
    // Dallas, 75201. The fax stays 512-555-0133, the one value of its kind. In Outlook's columns,
    // without the option, the phone is the home one but the fax the business one; --prefer home
    // changes just the fax, and --prefer work changes address and phone.
    const Case cases[] = {
        {"the first value", google, {}, 0,
         {F("", "Bob Day", "12 Oak St", "", "Austin", "TX", "78701", "512-555-0111", "512-555-0133"),
          F("", "Lone Star Printing", "", "", "", "", "", "512-555-0199")},
         {"left out, matching no field: E-mail 1 - Label, E-mail 1 - Value"}},
        {"--prefer work", google, {"--prefer", "work"}, 0,
         {F("", "Bob Day", "1 Main St", "", "Dallas", "TX", "75201", "512-555-0122", "512-555-0133"),
          F("", "Lone Star Printing", "", "", "", "", "", "512-555-0199")},
         {}},
        {"--prefer must name a label", google, {"--prefer", "mobile"}, 2, {},
         {"--prefer must be home or work, not mobile"}},
        {"Outlook's columns and address groups by their own names", outlook, {}, 0,
         {F("", "Ann Lee", "12 Oak St", "", "Austin", "TX", "78701", "512-555-0100", "214-555-0101")}, {}},
        {"Outlook's, --prefer home", outlook, {"--prefer", "home"}, 0,
         {F("", "Ann Lee", "12 Oak St", "", "Austin", "TX", "78701", "512-555-0100", "512-555-0101")}, {}},
        {"Outlook's, --prefer work", outlook, {"--prefer", "work"}, 0,
         {F("", "Ann Lee", "1 Main St", "", "Dallas", "TX", "75201", "214-555-0100", "214-555-0101")}, {}},
    };
    for (const Case& c : cases) Check(c);
    // The two normalised numbers are the value taken for Bob and the company's phone; the value
    // passed over is not counted, and the fax fits as written. A field with several values is
    // listed even where they are equal, as with TX and TX, while e-mail cells are not, since they
    // go into no field.
    EXPECT_EQ(SummaryOf({"--prefer", "work"}, google),
              "imported 2 records, 2 phone numbers normalised\n"
              "several values: line 2, field 8 (Phone 1 - Value): \"+1 512-555-0122\" taken; left out "
              "\"+1 512-555-0111\"\n"
              "several values: line 2, field 12 (Address 1 - Street): \"1 Main St\" taken; left out \"12 Oak St\"\n"
              "several values: line 2, field 13 (Address 1 - City): \"Dallas\" taken; left out \"Austin\"\n"
              "several values: line 2, field 14 (Address 1 - Region): \"TX\" taken; left out \"TX\"\n"
              "several values: line 2, field 15 (Address 1 - Postal Code): \"75201\" taken; left out \"78701\"\n");
}

// --map joins columns with '+', refuses two mappings of one field, and
// names columns as the file writes them in its own encoding.
TEST(Import, MappedAndJoinedColumns) {
    // A German sheet saved by a spreadsheet in Windows-1252.
    const std::string sheet =
        "Vorname;Nachname;Stra\xDF" "e;PLZ;Ort;Telefon\r\n"
        "J\xFCrgen;Wei\xDF;K\xF6nigstra\xDF" "e 12;70173;Stuttgart;0711 1234567\r\n"
        ";M\xFCller;Am Markt 1;70173;Stuttgart;\r\n";
    // The columns are named here in UTF-8, as on a command line, while the sheet holds ß as the
    // single byte DF. They can match only if the header is decoded with --encoding before the
    // names are compared.
    const std::vector<std::string> maps = {"--encoding", "windows-1252", "--map", "Vorname+Nachname=name",
                                           "--map", "Straße=address1", "--map", "PLZ=zip", "--map", "Ort=city",
                                           "--map", "Telefon=phone"};
    // The second contact has no Vorname, and the joined name must be "Müller" with no blank in
    // front. A header column really called Phone+Fax is taken whole, so that a + splits the name
    // only when the header has no such column. In the last row "straße" finds "Straße", the case
    // of the letters not mattering.
    const Case cases[] = {
        {"a Windows-1252 sheet, its names joined", sheet, maps, 0,
         {F("", "Jürgen Weiß", "Königstraße 12", "", "Stuttgart", "", "70173", "0711 1234567"),
          F("", "Müller", "Am Markt 1", "", "Stuttgart", "", "70173")},
         {}, {"note:"}},
        {"two plain mappings of one field", sheet,
         {"--encoding", "windows-1252", "--map", "Vorname=name", "--map", "Nachname=name"}, 1, {},
         {"--map Nachname=name: name is taken from \"Vorname\" already; one mapping names a field "
          "(--map 'Vorname+Nachname=name' joins the columns)"}},
        {"a joined column the header lacks", sheet, {"--encoding", "windows-1252", "--map", "Vorname+Zuname=name"},
         1, {}, {"--map Vorname+Zuname=name: the header has no column \"Zuname\""}},
        {"a column whose own name holds a +", "Name,Phone+Fax\r\nAnn Lee,512-555-0100\r\n",
         {"--map", "Phone+Fax=phone"}, 0, {F("", "Ann Lee", "", "", "", "", "", "512-555-0100")}, {}},
        {"the header in UTF-8 names its columns the same way",
         "Vorname,Nachname,Straße\r\nJürgen,Weiß,Königstraße 12\r\n",
         {"--map", "Vorname+Nachname=name", "--map", "straße=address1"}, 0,
         {F("", "Jürgen Weiß", "Königstraße 12", "", "", "", "")}, {}},
    };
    for (const Case& c : cases) Check(c);

    // Stored in code page 437: one byte a letter.
    ScratchDir dir;
    // Imported once more outside the table, because Check compares texts already converted to
    // UTF-8 and would not show which bytes are in the file.
    ToolRun r = Import(maps, sheet);
    ASSERT_EQ(r.status, 0) << r.err;
    // A copy of the first record, so rec does not depend on the map that LiveRecords returned. The
    // ASSERT on the status above has to come first, since begin() of an empty map may not be read.
    const tool::Record rec = LiveRecords().begin()->second;
    // The name begins at byte 4 of the record. "Jürgen Weiß" has 11 letters and takes 11 bytes in
    // code page 437, with ü as 81 and ß as E1; in UTF-8 it would take 13. The two numbers have to
    // follow the record's layout and the text.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.data()) + 4, 11), "J\x81rgen Wei\xE1");
}

// A bad byte of UTF-8 is named by its line and column, and a text that
// reads as Windows-1252 says which option reads it.
TEST(Import, InvalidUtf8SaysWhereAndWhatReadsIt) {
    const Case cases[] = {
        {"a Windows-1252 sheet read as UTF-8", "ID,Name,City\r\n1,Ann,Austin\r\n2,M\xFCller,K\xF6ln\r\n", {}, 1, {},
         {"line 3, field 2 (Name): invalid UTF-8 (byte 0xFC) at line 3, column 4; it reads as Windows-1252 "
          "(\"Müller\"): try --encoding windows-1252; nothing was added"}},
        {"after a quoted line break and letters of two bytes",
         "Name,Street\r\n\"Zoë Ångström\",\"12 Oak St\r\nRear\"\r\n\"Ann \"\"Q\"\" \x81\",x\r\n", {}, 1, {},
         {"line 4, field 1 (Name): invalid UTF-8 (byte 0x81) at line 4, column 12; nothing was added"},
         {"Windows-1252"}},
    };
    for (const Case& c : cases) Check(c);
}

// Stored text is code page 437: what it holds goes in as one byte a letter,
// what it lacks is refused (or transliterated), whatever the input encoding.
TEST(Import, EncodingsAndTransliteration) {
    const std::string polish = "Name,Street\r\nZoë Ångström,Straße 5\r\nŁukasz Zieliński,ul. Długa 3\r\n";
    // What matters is the letter, not the input's encoding: bytes 93 and 94 of Windows-1252 are
    // curly quotes, which code page 437 lacks, so they are refused even though the input itself is
    // valid. The last row's name is 15 times "Åé", 30 letters in 60 bytes of UTF-8, and just fits
    // the 30 characters of name.
    const Case cases[] = {
        {"UTF-8 letters code page 437 holds", "Name,Street\r\nZoë Ångström,Straße 5\r\n", {}, 0,
         {F("", "Zoë Ångström", "Straße 5", "", "", "", "")}, {}},
        {"a letter code page 437 lacks", polish, {}, 1, {},
         {"line 3, field 1 (Name): Ł cannot be stored", "--transliterate", "nothing was added"}},
        {"--transliterate", polish, {"--transliterate"}, 0,
         {F("", "Zoë Ångström", "Straße 5", "", "", "", ""), F("", "Lukasz Zielinski", "ul. Dluga 3", "", "", "", "")},
         {}},
        {"invalid UTF-8", "Name\r\nAnn\r\nM\xFCller\r\n", {}, 1, {}, {"line 3, field 1 (Name): invalid UTF-8"}},
        {"Latin-1", "Name,City\r\nM\xFCller,K\xF6ln\r\n", {"--encoding", "latin1"}, 0,
         {F("", "Müller", "", "", "Köln", "", "")}, {}},
        {"Windows-1252", "Name\r\n\x93Nu\xF1" "ez\x94\r\n", {"--encoding", "windows-1252"}, 1, {},
         {"line 2, field 1 (Name): \u201C cannot be stored"}},
        {"code page 437 bytes as they are", "Name\r\nM\x81ller \xC9\xCD\xBB\r\n", {"--encoding", "cp437"}, 0,
         {F("", "Müller ╔═╗", "", "", "", "", "")}, {}},
        {"a width counts letters, not UTF-8 bytes",
         "Name\r\n" + [] { std::string s; for (int i = 0; i < 15; ++i) s += "Åé"; return s; }() + "\r\n", {}, 0,
         {F("", [] { std::string s; for (int i = 0; i < 15; ++i) s += "Åé"; return s; }(), "", "", "", "", "")}, {}},
    };
    for (const Case& c : cases) Check(c);

    // The stored bytes themselves: one code page 437 byte a letter, and
    // --transliterate touches only the words that hold a letter code page
    // 437 lacks (the whole word, so that no name is left half in each
    // spelling).
    struct Stored {
        // Options for Import; an empty list means that the text must be storable without
        // transliteration.
        std::vector<std::string> args;
        std::string name, street;   // UTF-8 in
        // What the record must hold byte for byte, without the padding blanks.
        std::string nameBytes, streetBytes;
    };
    // In "Náměstí Míru 1" only ě is lacking, yet the whole first word becomes Namesti, losing the
    // á and í that could be stored, while Míru keeps its í as byte A1. Likewise José keeps é as 82
    // beside Dvorak. Some literals are split in two because a hexadecimal escape runs on over
    // letters such as e, which would otherwise be read as part of the byte.
    const Stored stored[] = {
        {{}, "José Müller", "", "\x4A\x6F\x73\x82\x20\x4D\x81\x6C\x6C\x65\x72", ""},
        {{}, "Zoë Ångström", "Straße 5", "Zo\x89 \x8Fngstr\x94m", "Stra\xE1" "e 5"},
        {{"--transliterate"}, "José Dvořák", "Náměstí Míru 1", "Jos\x82 Dvorak", "Namesti M\xA1ru 1"},
        {{"--transliterate"}, "Łukasz Zieliński", "Dvořák", "Lukasz Zielinski", "Dvorak"},
    };
    for (const Stored& c : stored) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // Name and street are put into the row unquoted, so a value added to the table must hold
        // no comma, quote or line break.
        ToolRun r = Import(c.args, "Name,Street\r\n" + c.name + "," + c.street + "\r\n");
        ASSERT_EQ(r.status, 0) << r.err;
        tool::Record rec = LiveRecords().begin()->second;
        // Reads a field of rec by its index in MailFields and drops the padding, with no
        // conversion, so that the comparison below is one of stored bytes. Index 1 is the name and
        // 2 the first address line.
        auto text = [&](int f) {
            const tool::RecordField& fld = tool::MailFields[static_cast<size_t>(f)];
            std::string t(reinterpret_cast<const char*>(rec.data()) + fld.offset, static_cast<size_t>(fld.width));
            while (!t.empty() && t.back() == ' ') t.pop_back();
            return t;
        };
        EXPECT_EQ(text(1), c.nameBytes);
        EXPECT_EQ(text(2), c.streetBytes);
    }
}

// Covers what differs between vCard versions and programs: which property supplies the name, which
// address and number are taken, how folded and encoded lines are joined, and the charset a
// property names. The messages give the physical line where the property begins, and its name in
// place of a field number.
TEST(Import, VcardsFromPhonesAndMailPrograms) {
    // The folded TEL loses its line break and one blank and reads 512-555-0100. The second card's
    // FN wins over its N, the first ADR is taken though a home one follows, and ";ext=12" is
    // dropped. In the 2.1 card the soft break falls between the two bytes of ü, so the lines must
    // be joined before the bytes are read as UTF-8; with no FN, the name is made from N as given
    // name, then family name. A street of more lines than the record has is joined with commas:
    // "Floor 2, Room 9", the empty line dropped.
    const Case cases[] = {
        {"vCard 3.0 and 4.0 cards in one file: folded lines, escapes, typed TELs, groups",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann;;;\r\nFN:Ann Lee\r\n"
         "item1.ADR;TYPE=HOME:;Apt 3;12 Oak St;Austin;TX;78701;USA\r\n"
         "TEL;TYPE=WORK,FAX:512-555-0101\r\nTEL;TYPE=CELL:512-555-\r\n 0100\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\nVERSION:4.0\nFN:O'Hara\\, Red\nN:O'Hara;Red;;;\n"
         "ADR;TYPE=work:;;1 Main St\\nSuite 4;Dallas;TX;75201;\nADR;TYPE=home:;;9 Elm;Waco;TX;76701;\n"
         "TEL;VALUE=uri;TYPE=\"voice,work\":tel:214-555-0100;ext=12\nEND:VCARD\n",
         {"--format", "vcard"}, 0,
         {F("", "Ann Lee", "12 Oak St", "Apt 3", "Austin", "TX", "78701", "512-555-0100", "512-555-0101"),
          F("", "O'Hara, Red", "1 Main St", "Suite 4", "Dallas", "TX", "75201", "214-555-0100")},
         {}},
        {"vCard 2.1 from an old phone: quoted-printable UTF-8 with a soft break, N without FN",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=\r\n=BCrgen;;;\r\n"
         "TEL;HOME;VOICE:0221 12345\r\nTEL;PAGER:0221 999\r\nTEL;WORK;FAX:0221 12346\r\n"
         "ADR;HOME;CHARSET=ISO-8859-1:;;Stra\xDF" "e 5;K\xF6ln;;50667;\r\nEND:VCARD\r\n",
         {"--format", "vcard"}, 0,
         {F("", "Jürgen Müller", "Straße 5", "", "Köln", "", "50667", "0221 12345", "0221 12346")}, {}},
        {"a street of two lines beside an extended address, and one of three lines",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Acme\r\nADR:;Unit 5;Riverside Park\\nWharf Rd;London;;SE1 7PB;UK\r\n"
         "END:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bo\r\nADR:;;1 Elm\\n\\nFloor 2\\nRoom 9;Leeds;;LS1 1AA;\r\n"
         "END:VCARD\r\n",
         {"--format", "vcard"}, 0,
         {F("", "Acme", "Riverside Park", "Wharf Rd, Unit 5", "London", "", "SE1 7PB"),
          F("", "Bo", "1 Elm", "Floor 2, Room 9", "Leeds", "", "LS1 1AA")}, {}},
        {"TELs that are not voice numbers are passed over for the phone",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nTEL;TYPE=PAGER:111\r\nTEL;TYPE=TEXTPHONE:222\r\n"
         "TEL;TYPE=MODEM:333\r\nTEL;TYPE=BBS:444\r\nTEL;TYPE=HOME:555-0100\r\nEND:VCARD\r\n",
         {"--format", "vcard"}, 0, {F("", "Ann Lee", "", "", "", "", "", "555-0100")}, {}},
        // A byte at 0x80 is read in the charset the card names: the euro
        // sign in Windows-1252, a control character in Latin-1.
        {"an 8-bit Windows-1252 byte at 0x80",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=WINDOWS-1252:Ann \x80 Lee\r\nEND:VCARD\r\n",
         {"--format", "vcard"}, 1, {}, {"line 3 (FN): \xE2\x82\xAC cannot be stored"}},
        {"a quoted-printable Windows-1252 byte at 0x80",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=WINDOWS-1252:Caf\xE9 Lee\r\n"
         "ADR;CHARSET=WINDOWS-1252;ENCODING=QUOTED-PRINTABLE:;;5 =80 Road;;;;\r\nEND:VCARD\r\n",
         {"--format", "vcard"}, 1, {}, {"line 4 (ADR): \xE2\x82\xAC cannot be stored"}},
        {"a Latin-1 byte at 0x80 is a control character, refused",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:Lee;Ann=80;;;\r\n"
         "END:VCARD\r\n",
         {"--format", "vcard"}, 1, {}, {"line 3 (N): U+0080 cannot be stored"}},
        {"a card whose name is too long, and --truncate",
         "BEGIN:VCARD\nVERSION:3.0\nFN:Ann\nEND:VCARD\nBEGIN:VCARD\nVERSION:3.0\n"
         "FN:Maximiliane Annabella Fortunata Rose\nEND:VCARD\n",
         {"--format", "vcard"}, 1, {}, {"line 7 (FN): 36 characters, longer than its 30", "nothing was added"}},
        {"an empty input is refused, as CSV and as vCard", "", {}, 1, {},
         {"the input is empty: it has no header row; nothing was added"}},
        {"an empty vCard input", "", {"--format", "vcard"}, 1, {},
         {"the input holds no vCard (BEGIN:VCARD); nothing was added"}},
        {"an input file that is not there", "", {"no-such.csv"}, 2, {}, {"cannot open no-such.csv"}},
        {"a card without its end", "BEGIN:VCARD\nVERSION:3.0\nFN:Ann\n", {"--format", "vcard"}, 1, {},
         {"line 1: the card that begins here has no END:VCARD"}},
        {"a file that holds no card", "Name,City\nAnn,Austin\n", {"--format", "vcard"}, 1, {},
         {"line 1: not a vCard line"}},
    };
    for (const Case& c : cases) Check(c);
}

// Every file of the current directory, by name, with its bytes.
std::map<std::string, std::string> DirectoryBytes() {
    // Kept in a map so that two snapshots compare equal whatever order the directory is listed in;
    // a file that came, went or changed makes them differ.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator("."))
        out[e.path().filename().string()] = e.is_regular_file() ? ReadFile(e.path()) : "(not a file)";
    // A directory is recorded by name with a fixed text, and what lies inside it is not looked at.
    return out;
}

// The refusal of a real import without its frame: "line 3 ...".
std::string RefusalOf(const ToolRun& r) {
    // Gives the bare reason, so that it can be searched for in a dry run's list, or an empty
    // string when stderr does not end in the expected frame.
    std::string t = r.err;
    const std::string head = "talloway-tool import: ", tail = "; nothing was added\n";
    // The last occurrence is taken, so that notes printed before the refusal are left out of the
    // reason.
    size_t at = t.rfind(head);
    // The length is tested before the subtraction: the sizes are unsigned, and for a text shorter
    // than tail the difference would wrap round to a huge position.
    if (at == std::string::npos || t.size() < tail.size() || t.compare(t.size() - tail.size(), tail.size(), tail) != 0)
        return "";
    return t.substr(at + head.size(), t.size() - tail.size() - at - head.size());
}

// A dry run writes nothing: no file of the directory changes, none comes or
// goes (no working copy, no lock or journal file, no pair for --create).  It
// lists each refusal a real import would make (a real import stops at the
// first, with the same words), each value it would change, and says by its
// status whether the import would succeed.
TEST(Import, DryRunWritesNothingAndSaysWhatTheImportWould) {
    ScratchDir dir;
    MakePair(3);
    // The unique index gives a refusal that depends on the records already in the pair and not on
    // the input alone; a dry run has to look into the pair to find it.
    ASSERT_EQ(RunTool({"index", "add", "--unique", "name"}).status, 0);
    // One value for each kind of change: a phone number to be normalised and a name to be
    // transliterated. Köln is there to stay as it is, since code page 437 holds ö, and so must not
    // appear in the list.
    const std::string good = "Name,Business Phone,City\r\n"
                             "Ann Lee,(217) 555-0131,K\xC3\xB6ln\r\n"
                             "Dvo\xC5\x99\xC3\xA1k,,Brno\r\n";
    const std::string bad = good + "Person 00001,,\r\n" + std::string(31, 'n') + ",,\r\nBo Day,1\r\n";
    WriteFile("bad.csv", bad);
    WriteFile("good.csv", good);
    // Taken after the pair, its index and both input files are made, so that whatever differs
    // later was done by a run of import.
    const auto before = DirectoryBytes();

    ToolRun dry = RunTool({"import", "--dry-run", "--transliterate", "bad.csv"});
    EXPECT_EQ(dry.status, 1) << dry.err;
    EXPECT_EQ(DirectoryBytes(), before);
    // The two good rows are counted as addable although a real import of this file would add none,
    // because the dry run goes on past each refusal. The entries come in the order of the lines,
    // with changes and refusals mixed.
    EXPECT_EQ(dry.out,
              "dry run: nothing was written\n"
              "would add 2, normalised 1, transliterated 1, cut 0, skipped 0, refused 3\n"
              "normalised: line 2, field 2 (Business Phone): \"(217) 555-0131\" -> \"217-555-0131\"\n"
              "transliterated: line 3, field 1 (Name): \"Dvořák\" -> \"Dvorak\"\n"
              "refused: line 4 cannot be added: its name \"Person 00001\" is another record's, and the index over "
              "name is unique\n"
              "refused: line 5, field 1 (Name): 31 characters, longer than its 30 (name; --truncate cuts it)\n"
              "refused: line 6: 2 fields, not 3\n");

    // The real import refuses the first of them in the same words; the
    // others, one at a time, as each is taken out (an empty line keeps the
    // lines' numbers).
    std::string rows = bad;
    // The order must be that of the lines: a real import stops at its first refusal, so the row
    // removed after each round has to be the one just refused.
    for (const char* cut : {"Person 00001,,\r\n", "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn,,\r\n", "Bo Day,1\r\n"}) {
        ToolRun real = RunTool({"import", "--transliterate", "-"}, rows);
        EXPECT_EQ(real.status, 1);
        std::string refusal = RefusalOf(real);
        // Stops here with the whole of stderr when the message has another frame; the search below
        // would then say only that an empty reason was not found.
        ASSERT_FALSE(refusal.empty()) << real.err;
        EXPECT_NE(dry.out.find("refused: " + refusal + "\n"), std::string::npos) << refusal;
        // Puts a bare line end in the row's place, so the next refusal still carries the line
        // number that the dry run gave. Each cut must occur in rows as written, since replace
        // throws when find has found nothing.
        rows.replace(rows.find(cut), std::strlen(cut), "\r\n");
    }
    // The three refused imports were real ones, so this also shows that a refusal leaves the
    // directory byte for byte as it was.
    EXPECT_EQ(DirectoryBytes(), before);

    dry = RunTool({"import", "--dry-run", "--transliterate", "good.csv"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(DirectoryBytes(), before);
    EXPECT_NE(dry.out.find("would add 2, normalised 1, transliterated 1, cut 0, skipped 0, refused 0\n"),
              std::string::npos)
        << dry.out;
    // The same command without --dry-run must bear out the forecast: status 0, and two records
    // added to the three there were.
    ToolRun real = RunTool({"import", "--transliterate", "good.csv"});
    EXPECT_EQ(real.status, 0) << real.err;
    EXPECT_EQ(LiveRecords().size(), 5u);

    // --create with no pair: the records would go into a new one, which is
    // not made.
    ScratchDir empty;
    // Written again because the new ScratchDir is an empty directory.
    WriteFile("good.csv", good);
    dry = RunTool({"import", "--dry-run", "--create", "--transliterate", "good.csv"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    // The one file is good.csv itself; a pair, a lock or a working copy left behind would raise
    // the count.
    EXPECT_EQ(DirectoryBytes().size(), 1u);
}

// A phone's vCard export: what is not stored (a photo, a logo, a sound,
// an X- property) is read past whatever its length, in memory well under
// its size; CATEGORIES gives the type.
TEST(Import, APhonesVcardWithAPhoto) {
    // Base64 as a phone writes it, folded at 75 octets.
    auto folded = [](const std::string& head, size_t bytes) {
        // Makes one property line of head followed by the given number of base64 characters, then
        // folds it. The content is a plain pattern, not a picture, which does as long as the
        // property is read past.
        std::string line = head, out;
        const std::string_view digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // Steps of 7 through 64 digits visit each digit before repeating, as 7 and 64 have no
        // common factor, so the text is varied and the same on each run.
        for (size_t i = 0; i < bytes; ++i) line += digits[i * 7 % 64];
        // The first line holds 75 characters; the following ones hold 74 behind the blank that
        // marks them as continued, again 75. In the step, at must move by the old room before room
        // changes, so the pieces start at 0, 75, 149 and so on.
        for (size_t at = 0, room = 75; at < line.size(); at += room, room = 74)
            out += (at ? " " : "") + line.substr(at, room) + "\r\n";
        return out;
    };
    // Three cards around data that is not stored: a folded photo of the given size, an X- property
    // of half that on one line, and a folded logo of a quarter. The photo's head is 97 characters
    // long and so is itself folded before its colon, which means the property must be recognised
    // across a line break. Properties that are stored follow the long ones, to show that reading
    // goes on in the right place.
    auto cards = [&](size_t photo) {
        return "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann;;;\r\nFN:Ann Lee\r\nCATEGORIES:Family,Friends\r\n"
               "TEL;TYPE=CELL:(217) 555-0131\r\nEND:VCARD\r\n"
               "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Day;Bo;;;\r\nFN:Bo Day\r\n" +
               folded("PHOTO;ENCODING=b;TYPE=JPEG;X-SOURCE=" + std::string(60, 's') + ":", photo) +   // a folded head
               "item1.ADR;TYPE=HOME:;;12 Oak St;Springfield;IL;62704;\r\n"
               "X-ANDROID-CUSTOM:" + std::string(photo / 2, 'x') + "\r\n"   // one line, not folded
               "CATEGORIES:Work\r\nEND:VCARD\r\n"
               "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:\r\nORG:Acme Feed\r\n" +
               folded("LOGO;ENCODING=b;TYPE=PNG:", photo / 4) + "END:VCARD\r\n";
    };
    // The type holds three characters and is made from the first category, so "Family,Friends"
    // gives Fam.
    const Fields ann = F("", "Ann Lee", "", "", "", "", "", "217-555-0131", "", "Fam");
    const Fields bo = F("", "Bo Day", "12 Oak St", "", "Springfield", "IL", "62704", "", "", "Wor");
    const Fields acme = F("", "Acme Feed", "", "", "", "", "");
    // 1.5 MiB, chosen against the line limit: the unfolded photo is longer than the 1 MiB allowed
    // to a stored property, so importing it shows that the limit does not apply to what is read
    // past.
    const size_t kPhoto = 1536 * 1024;
    // In the --map-type row "family" matches the card's Family although the case differs, and the
    // mapped values fit, so no cut may be reported. The last row gives FN ten characters more than
    // 1 MiB after its head; being stored, it is refused, at the line where it begins.
    const Case cases[] = {
        {"every contact, the categories cut to the type's 3 characters", cards(kPhoto), {"--format", "vcard"}, 0,
         {ann, bo, acme},
         {"line 5 (CATEGORIES): cut to 3 characters for type: \"Fam\" (\"ily\" left out)"}},
        {"--map-type", cards(100), {"--format", "vcard", "--map-type", "family=FAM", "--map-type", "Work=W"}, 0,
         {F("", "Ann Lee", "", "", "", "", "", "217-555-0131", "", "FAM"),
          F("", "Bo Day", "12 Oak St", "", "Springfield", "IL", "62704", "", "", "W"), acme},
         {}, {"cut"}},
        {"--map-type to a type too long", cards(100), {"--format", "vcard", "--map-type", "Family=FAMILY"}, 2, {},
         {"--map-type Family=FAMILY: \"FAMILY\" is longer than the 3 characters of type"}},
        {"a stored property is still held to the line limit",
         "BEGIN:VCARD\r\nVERSION:3.0\r\n" + folded("FN:", (size_t{1} << 20) + 10) + "END:VCARD\r\n",
         {"--format", "vcard"}, 1, {}, {"line 3: a line longer than 1 MiB"}},
    };
    for (const Case& c : cases) Check(c);

    // The photo is not held: the import of the cards with it peaks within
    // a third of its size of the import of the same cards with a small one.
    ScratchDir dir;
    WriteFile("big.vcf", cards(kPhoto));
    WriteFile("small.vcf", cards(1000));
    // Each run makes a pair of its own, named by -b, so both start from nothing and differ only in
    // the size of the data read past.
    ToolRun small = RunTool({"import", "--format", "vcard", "-c", "-b", "small", "small.vcf"});
    ToolRun big = RunTool({"import", "--format", "vcard", "-c", "-b", "big", "big.vcf"});
    ASSERT_EQ(small.status, 0) << small.err;
    ASSERT_EQ(big.status, 0) << big.err;
    // A peak of 0 would mean that memory was not measured, and the comparison below would then
    // prove nothing.
    ASSERT_GT(small.maxRssKb, 0);
    // The small run stands for what the program needs anyway, so the difference is what the long
    // properties cost: it must stay under 1536 / 3 = 512 KiB.
    EXPECT_LT(big.maxRssKb - small.maxRssKb, static_cast<long>(kPhoto / 1024 / 3))
        << "small " << small.maxRssKb << " KiB, big " << big.maxRssKb << " KiB";
    EXPECT_EQ(LiveRecords("big").size(), 3u);

    // A dry run of the cards reads them all the same, and writes nothing.
    const std::string text = cards(kPhoto);
    const auto workAt = text.begin() + static_cast<long>(text.find("CATEGORIES:Work"));
    // The line number depends on how many lines the photo folds into, so it is counted from the
    // text: the line ends before the property, plus one.
    const long work = 1 + std::count(text.begin(), workAt, '\n');
    const size_t files = DirectoryBytes().size();
    // Run against the pair big, which holds these three contacts already. It has no unique index
    // in the way, so the cards are counted as addable a second time.
    ToolRun dry = RunTool({"import", "--format", "vcard", "--dry-run", "-b", "big", "big.vcf"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.out,
              "dry run: nothing was written\n"
              "would add 3, normalised 1, transliterated 0, cut 2, skipped 0, refused 0\n"
              "cut: line 5 (CATEGORIES): \"Family\" -> \"Fam\"\n"
              "normalised: line 6 (TEL): \"(217) 555-0131\" -> \"217-555-0131\"\n"
              "cut: line " + std::to_string(work) + " (CATEGORIES): \"Work\" -> \"Wor\"\n");
    EXPECT_EQ(DirectoryBytes().size(), files);
}

// The copy's files named apart from the pair's: "copy/maillst_.DAT".
struct ImportTrail : Trail {
    // Tells the copy from the pair by ".import." in the path. Base gives the same name for both,
    // so without the prefix a write to the copy would look like a write to the pair, and the test
    // below could not tell them apart.
    static std::string Name(const char* p) {
        return (std::string(p).find(".import.") != std::string::npos ? "copy/" : "") + Base(p);
    }
    // The name is stored under the descriptor, so that events known only by descriptor, such as
    // writes and syncs, can carry the copy/ prefix too.
    void Opened(const char* path, int fd, bool) override { names[fd] = Name(path); }
    // Both ends go into one event, so a search for it fixes which file was put in whose place.
    void Renamed(const char* from, const char* to) override {
        events.push_back("rename " + Name(from) + " " + Name(to));
    }
};

// The pair is never written: the rows go into the copy, whose files are
// written out and synced before either is renamed over the pair, the data
// file first; the directory is synced after both renames.
TEST(Import, TheCopyReplacesThePairOnlyOnceOnTheDisk) {
    ScratchDir dir;
    auto before = MakePair(12, {2, 5, 9});
    WriteFile("rows.csv", CsvOf(100, 10));
    tool::Options opt;
    opt.input = "rows.csv";
    ImportTrail trail;
    // The observer sees file calls made in this process, which is why the import is called as a
    // function through RunHere.
    FileSetObserver(&trail);
    ToolRun r = RunHere(tool::RunImport, opt);
    // Taken off before the first ASSERT, since that may return from the test: trail is a local
    // object and must not be left registered after it is gone.
    FileSetObserver(nullptr);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string>& ev = trail.events;
    const size_t renameDat = Find(ev, "rename copy/maillst_.DAT maillst_.DAT");
    const size_t renameIdx = Find(ev, "rename copy/maillst_.IDX maillst_.IDX");
    // Find gives ev.size() when there is no such event. Checking the index file's rename is enough
    // here, as the next line requires the data file's to come before it and thus to exist as well.
    ASSERT_LT(renameIdx, ev.size()) << ::testing::PrintToString(ev);
    EXPECT_LT(renameDat, renameIdx);
    // Both files are held to the first rename, the data file's. The index copy has to be on the
    // disk by then too, since a stop between the two renames leaves the new data file in place and
    // the copy of the index still needed.
    for (const char* f : {"maillst_.DAT", "maillst_.IDX"}) {
        SCOPED_TRACE(f);
        const std::string copy = std::string("copy/") + f;
        // ev.size() stands for "not seen": a missing write fails the ASSERT below, and a missing
        // sync fails the comparison with renameDat.
        size_t lastWrite = ev.size(), sync = ev.size();
        for (size_t i = 0; i < renameDat; ++i) {
            if (ev[i] == "write " + copy) lastWrite = i;
            if (ev[i] == "sync " + copy) sync = i;
        }
        ASSERT_LT(lastWrite, ev.size()) << "the copy was never written";
        // The last write against the last sync: a write after the final sync would not be sure to
        // be on the disk when the file is renamed.
        EXPECT_LT(lastWrite, sync);
        EXPECT_LT(sync, renameDat);
        // Up to the second rename the pair's own names must not appear as written or truncated.
        for (size_t i = 0; i < renameIdx; ++i) {
            EXPECT_NE(ev[i], std::string("write ") + f) << i;
            EXPECT_NE(ev[i], std::string("truncate ") + f) << i;
        }
    }
    // Searched from the index file's rename on, so a sync of the directory made earlier, or
    // between the renames, does not count.
    EXPECT_NE(std::find(ev.begin() + static_cast<long>(renameIdx), ev.end(), "dirsync"), ev.end());
    EXPECT_EQ(LiveRecords().size(), before.size() + 10);
    ToolRun chk = RunTool({"check"});
    EXPECT_EQ(chk.status, 0) << chk.out << chk.err;
}

// Each sync failing in turn (an I/O error): before the renames the pair is
// as it was and the import says nothing was added; a failing sync of the
// directory, after them, is reported with the new pair in place.
TEST(Import, AFailingSyncLeavesThePairAsItWas) {
    // The import's own syncs: with sync on the first would be the slot
    // journal's, whose failure only leaves the writer without one.
    const SyncSetting noJournal(false);
    ScratchDir dir;
    auto before = MakePair(12, {2, 5, 9});
    // The pair's bytes as they were, both to compare with after a failed import and to put back
    // after one that had already placed the new pair.
    const std::string dat = ReadFile("maillst_.DAT"), idx = ReadFile("maillst_.IDX");
    WriteFile("rows.csv", CsvOf(100, 10));
    tool::Options opt;
    opt.input = "rows.csv";
    long untouched = 0, placed = 0;
    // Round nth lets the nth sync fail. The number of syncs is not written down here: the loop
    // ends with the first round in which the import makes fewer than nth of them, so a sync added
    // to the import is tested without a change here.
    for (long nth = 1;; ++nth) {
        SCOPED_TRACE("sync " + std::to_string(nth));
        // Starts the count of syncs anew, so that nth refers to this round's import and not to
        // syncs made by the checks of the round before.
        FaultClear();
        FaultInject(FaultOp::Sync, nth, EIO);
        ToolRun r = RunHere(tool::RunImport, opt);
        // Read before FaultClear, which does away with the count it depends on.
        bool fired = FaultCount(FaultOp::Sync) >= nth;
        FaultClear();
        // This round had no failure, so the import must succeed; it leaves the ten rows added in
        // the pair that is checked at the end.
        if (!fired) {
            ASSERT_EQ(r.status, 0) << r.err;
            break;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        // The renames are done by then, so the status is 1 though the records are there; the
        // message has to say so, because a user told that nothing was added would import the rows
        // twice.
        if (Has(r.err, "the new pair is in place but its directory cannot be synced")) {
            ++placed;
            EXPECT_EQ(LiveRecords().size(), before.size() + 10);
            WriteFile("maillst_.DAT", dat);   // back to the old pair for the next round
            WriteFile("maillst_.IDX", idx);
            continue;
        }
        ++untouched;
        EXPECT_TRUE(Has(r.err, "nothing was added")) << r.err;
        // ASSERT, because the next round starts from this pair; once it is changed, the later
        // comparisons would say nothing about their own sync.
        ASSERT_EQ(ReadFile("maillst_.DAT"), dat);
        ASSERT_EQ(ReadFile("maillst_.IDX"), idx);
    }
    EXPECT_GE(untouched, 2);   // the data file's sync and the index file's
    // Just one failure may come after the renames, the directory's. More than one would mean that
    // another sync had moved behind the point where the pair is replaced.
    EXPECT_EQ(placed, 1);
    ToolRun chk = RunTool({"check"});
    EXPECT_EQ(chk.status, 0) << chk.out << chk.err;
}

}  // namespace

namespace {

// Into a new pair the rows are appended and the index over the record
// numbers made once at the end: the pair checks whole and its index is the
// one rebuild makes from the data file; a second import into the pair that
// now has records adds them one by one after the first.
TEST(Import, IntoANewPairTheIndexIsTheOneRebuildMakes) {
    // Compares the two ways of making an index, in bulk after a new pair's rows are appended and
    // by rebuild, and then goes the third way, adding record by record to a pair that has some.
    ScratchDir dir;
    std::string csv = "entry,name,address1,city,state,zip\n";
    for (int i = 0; i < 4000; ++i)
        csv += std::to_string(i) + ",NAME " + std::to_string(i) + ",1 MAIN ST,SPRINGFIELD,IL,62701\n";
    WriteFile("rows.csv", csv);
    ToolRun r = RunArgsHere({"import", "--create", "rows.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(RunArgsHere({"check"}).status, 0);
    // Kept before rebuild writes the file anew; comparing bytes is stricter than check, which
    // passes any index that is sound.
    const std::string imported = ReadFile("maillst_.IDX");
    ToolRun rebuilt = RunArgsHere({"rebuild"});
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
    EXPECT_EQ(ReadFile("maillst_.IDX"), imported);

    // Without --create this time, as the pair exists. The same rows go in again, entry numbers
    // included, so nothing here may require them to be unique.
    r = RunArgsHere({"import", "rows.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(RunArgsHere({"check"}).status, 0);
    auto live = LiveRecords();   // by record number
    ASSERT_EQ(live.size(), 8000u);
    // Looks at both ends of each import: records 0 and 3999 come from the first, 4000 and 7999
    // from the second, whose names start over, so record 4000 must be NAME 0 and 7999 NAME 3999.
    for (int i : {0, 3999, 4000, 7999}) EXPECT_EQ(TextsOf(live.at(i))[1], "NAME " + std::to_string(i % 4000)) << i;
}

}  // namespace
