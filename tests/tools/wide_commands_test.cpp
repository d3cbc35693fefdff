// The tool's commands on a pair of wide records: export's --where and
// --sort over the wide fields.
#include "isam/change_log.h"
#include "tests/tools/tool_fixture.h"
#include "maillist/pair_kind.h"
#include "maillist/utf8_field.h"

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The setting for new pairs, for the length of a test.
struct WideSetting {
    WideSetting() { setenv("TALLOWAY_RECORD", "wide", 1); }
    ~WideSetting() { unsetenv("TALLOWAY_RECORD"); }
};

// Contacts whose byte order is not their order in a directory: accented
// capitals, a family name in small letters, letters outside ASCII first.
const std::string kContacts =
    "entry,given_name,family_name,name,city,country,email\n"
    "1,\xC3\x89mile,Zola,\xC3\x89mile Zola,Paris,FR,emile@example.fr\n"
    "2,Ann,\xC5\xBB\xC3\xB3\xC5\x82\xC4\x87,Ann \xC5\xBB\xC3\xB3\xC5\x82\xC4\x87,Krak\xC3\xB3w,PL,ann@example.pl\n"
    "3,Bob,Zola,Bob Zola,Lyon,FR,bob@example.fr\n"
    "4,\xC5\x81ukasz,\xC5\xBB\xC3\xB3\xC5\x82\xC4\x87,\xC5\x81ukasz \xC5\xBB\xC3\xB3\xC5\x82\xC4\x87,Pozna\xC5\x84,PL,"
    "lukasz@example.pl\n"
    "5,Jan,\xC3\x85ngstr\xC3\xB6m,Jan \xC3\x85ngstr\xC3\xB6m,Uppsala,SE,jan@example.se\n"
    "6,Anna,de Vries,Anna de Vries,Utrecht,NL,anna@example.nl\n"
    "7,Anton\xC3\xADn,Dvo\xC5\x99\xC3\xA1k,Anton\xC3\xADn Dvo\xC5\x99\xC3\xA1k,Praha,CZ,antonin@example.cz\n"
    "8,Carl,Adams,Carl Adams,Boston,US,carl@example.com\n"
    "9,Bob,Zola,Bob Zola,Nice,FR,bob2@example.fr\n";

void MakeContacts() {
    WideSetting wide;
    ToolRun r = RunTool({"import", "--create"}, kContacts);
    ASSERT_EQ(r.status, 0) << r.err;
}

// The entry numbers of an export's rows, in order.
std::vector<int> Entries(const std::string& csv) {
    std::vector<int> out;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);   // the header
    while (std::getline(in, line))
        if (!line.empty()) out.push_back(std::stoi(line.substr(0, line.find(','))));
    return out;
}

TEST(WideCommands, ExportWhereAndSortOnWideFields) {
    ScratchDir dir;
    MakeContacts();
    struct Case {
        std::vector<std::string> args;
        std::vector<int> entries;
    } cases[] = {
        {{}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        // By the root collator: accented letters among their base letters,
        // "de Vries" among the D's; equal keys keep record order (3, 9).
        {{"--sort", "family_name,given_name"}, {8, 5, 6, 7, 3, 9, 1, 2, 4}},
        {{"--sort", "given_name"}, {2, 6, 7, 3, 9, 8, 1, 5, 4}},
        {{"--sort", "country,entry"}, {7, 1, 3, 9, 6, 2, 4, 5, 8}},
        {{"--where", "country=PL"}, {2, 4}},
        {{"--where", "name=\xC5\x81uk*"}, {4}},
        {{"--where", "name=~lukasz*"}, {4}},
        {{"--where", "family_name=~zolc"}, {2, 4}},
        {{"--where", "city=Krak?w"}, {2}},
        {{"--where", "email=~*@example.fr", "--sort", "given_name,entry"}, {3, 9, 1}},
        {{"--where", "email=~*.fr", "--where", "city=L*"}, {3}},
        {{"--where", "family_name=Zola", "--sort", "city"}, {3, 9, 1}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"export"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ToolRun r = RunTool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Entries(r.out), c.entries) << (c.args.empty() ? "" : c.args[0] + " " + c.args[1]);
    }
    // A row goes out whole, as without --sort.
    ToolRun r = RunTool({"export", "--where", "entry=4", "--sort", "name"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "\r\n4,\xC5\x81ukasz \xC5\xBB\xC3\xB3\xC5\x82\xC4\x87,\xC5\x81ukasz,")) << r.out;
}

// A field the pair's kind lacks is refused, naming the option; on a
// classic pair the wide fields are unknown, as before.
TEST(WideCommands, FieldsOfTheOtherKindAreRefused) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } wideCases[] = {
        {{"--where", "state=TX"}, "--where state=TX: no field is called \"state\""},
        {{"--sort", "zip"}, "--sort: no field is called \"zip\""},
        {{"--sort", "name,,city"}, "--sort: no field is called \"\""},
        {{"--where", "country=POL"}, "country: 3 bytes in UTF-8, more than its 2"},
    };
    {
        ScratchDir dir;
        MakeContacts();
        for (const Case& c : wideCases) {
            std::vector<std::string> args{"export"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            ToolRun r = RunTool(args);
            EXPECT_EQ(r.status, tool::kExitCannot) << c.message;
            EXPECT_TRUE(Has(r.err, c.message)) << r.err;
            EXPECT_EQ(r.out, "") << c.message;
        }
    }
    ScratchDir dir;
    ASSERT_EQ(RunTool({"import", "--create"}, CsvOf(1, 3)).status, 0);
    for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"export", "--sort", "family_name"}, "--sort: no field is called \"family_name\""},
             {{"export", "--where", "email=*"}, "--where email=*: no field is called \"email\""},
             {{"export", "--where", "nosuch=1"}, "--where nosuch=1: no field is called \"nosuch\""}}) {
        ToolRun r = RunTool(args);
        EXPECT_EQ(r.status, tool::kExitCannot) << message;
        EXPECT_TRUE(Has(r.err, message)) << r.err;
        EXPECT_EQ(r.out, "") << message;
    }
}

// Record numbers are the row numbers, from 0; the comment says what a row
// tests.
const std::string kDuplicates =
    "name,given_name,family_name,organization,address1,postal_code,email\n"
    /* 0 */ "Ann Lee,,,,12 Main St,78701,ann@example.com\n"
    /* 1 */ "ANN LEE,,,,,,Ann@Example.COM\n"                    // the same e-mail, no address
    /* 2 */ "\"Lee, Ann\",,,,12 Main Street,78701-1234,\n"      // by address, as for classic records
    /* 3 */ "Bob Lee,,,,,,ann@example.com\n"                    // another name at the e-mail: apart
    /* 4 */ "\xC5\x81ukasz \xC5\xBB\xC3\xB3\xC5\x82\xC4\x87,,,,ul. \xC5\xBB\xC3\xB3\xC5\x82kiewskiego 12,61-001,\n"
    /* 5 */ "Lukasz Zolc,,,,ul. Zolkiewskiego 12,61001,\n"      // folded letters, the code's dash
    /* 6 */ ",Jan,Nowak,,,,jan@example.pl\n"                    // a name from given and family name
    /* 7 */ "Jan Nowak,,,,Rynek 1,,JAN@example.pl\n"
    /* 8 */ ",,,\xC5\xBB" "abka Polska,,,biuro@zabka.pl\n"      // only an organisation
    /* 9 */ ",,,Zabka Polska,,,biuro@zabka.pl\n"
    /* 10 */ "Eve Ode,,,,,,eve@example.com\n"
    /* 11 */ "Eve Ode,,,,,,eve@example.org\n"                   // another e-mail, no address: apart
    /* 12 */ "Ann Lee,,,,99 Other Rd,10001,\n";                 // another address, no e-mail: apart

TEST(WideCommands, DuplicatesCompareEmailToo) {
    ScratchDir dir;
    {
        WideSetting wide;
        ToolRun r = RunTool({"import", "--create"}, kDuplicates);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    ToolRun r = RunTool({"duplicates"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(GroupsShown(r.out), (GroupsOfRecords{{0, 1, 2}, {4, 5}, {6, 7}, {8, 9}})) << r.out;
    // Each record's fields as stored, by the wide kind's names.
    EXPECT_TRUE(Has(r.out, "  record 6, entry (none)\n    given_name   Jan\n    family_name  Nowak\n"
                           "    email        jan@example.pl\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "4 groups, 5 records that repeat an earlier one")) << r.out;

    // --delete-later keeps the first of each group.
    r = RunTool({"duplicates", "--delete-later", "--yes"});
    EXPECT_TRUE(Has(r.out, "deleted 5 records")) << r.out << r.err;
    ToolRun e = RunTool({"export", "--sort", "name"});
    ASSERT_EQ(e.status, 0) << e.err;
    for (const char* gone : {"ANN LEE", "Lee, Ann", "Lukasz Zolc", "JAN@example.pl", ",Zabka Polska"})
        EXPECT_FALSE(Has(e.out, gone)) << gone;
    for (const char* kept : {"Bob Lee", "\xC5\xBB" "abka Polska", "eve@example.org", "99 Other Rd"})
        EXPECT_TRUE(Has(e.out, kept)) << kept;
    EXPECT_EQ(RunTool({"duplicates"}).status, 0);
    EXPECT_EQ(RunTool({"check"}).status, 0);
}

// The record numbers in the order of index `index` of the pair.
std::vector<int32_t> InIndexOrder(int index) {
    std::vector<int32_t> out;
    int h = ISMOpenRead("maillst");
    EXPECT_GE(h, 0);
    std::vector<uint8_t> rec(maillist::kWideRecLen);
    ISMClearPos(h, index);
    for (int32_t n; (n = ISMReadNext(h, index, rec.data())) >= 0;) out.push_back(n);
    ISMClose(h);
    return out;
}

TEST(WideCommands, IndexesOnWideFields) {
    ScratchDir dir;
    MakeContacts();   // records 0..8 hold entries 1..9
    const std::string heading = "index  field        key length  unique  keys\n";
    struct Step {
        std::vector<std::string> args;
        std::string out;
        std::string list;   // index list afterwards
    };
    const Step steps[] = {
        {{"index", "add", "email"}, "added index 4 over email\n", "    4  email               160  no      9\n"},
        {{"index", "add", "family_name"},
         "added index 5 over family_name\n",
         "    4  email               160  no      9\n"
         "    5  family_name          80  no      9\n"},
        {{"index", "drop", "email"}, "dropped index 4 over email\n", "    5  family_name          80  no      9\n"},
        {{"index", "add", "--unique", "organization"}, "", "    5  family_name          80  no      9\n"},
        {{"index", "add", "--unique", "email"},
         "added index 4 over email (unique)\n",
         "    4  email               160  yes     9\n"
         "    5  family_name          80  no      9\n"},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(::testing::PrintToString(st.args));
        ToolRun r = RunTool(st.args);
        EXPECT_EQ(r.status, st.out.empty() ? 1 : 0) << r.err;
        EXPECT_EQ(r.out, st.out);
        ToolRun list = RunTool({"index", "list"});
        EXPECT_EQ(list.status, 0) << list.err;
        EXPECT_EQ(list.out, heading + st.list);
        ToolRun chk = RunTool({"check"});
        EXPECT_EQ(chk.status, 0) << chk.out << chk.err;
    }
    // Two empty organisations are one value: the unique index was refused,
    // naming them.
    ToolRun r = RunTool({"index", "add", "--unique", "organization"});
    EXPECT_TRUE(Has(r.err, "a unique index over organization cannot be made: records 0 and 1 both hold an empty "
                           "organization")) << r.err;
    // The keys are the stored bytes, blank-padded: "ann@" before "anna",
    // "bob2@" before "bob@".
    EXPECT_EQ(InIndexOrder(4), (std::vector<int32_t>{1, 5, 6, 8, 2, 7, 0, 4, 3}));
    // Records added later are kept in the indexes; the unique one refuses a
    // repeated e-mail address and the import adds nothing.
    {
        WideSetting wide;
        ToolRun more = RunTool({"import"}, "name,email\nZoe Ng,zoe@example.org\n");
        EXPECT_EQ(more.status, 0) << more.err;
        ToolRun again = RunTool({"import"}, "name,email\nAnn Bis,ann@example.pl\n");
        EXPECT_NE(again.status, 0);
    }
    EXPECT_TRUE(Has(RunTool({"index", "list"}).out, "    4  email               160  yes     10\n"));
    EXPECT_EQ(RunTool({"check"}).status, 0);
    // A field the kind lacks is refused with the kind's own fields.
    r = RunTool({"index", "add", "zip"});
    EXPECT_EQ(r.status, tool::kExitCannot);
    EXPECT_TRUE(Has(r.err, "no field is called \"zip\" (the fields: entry, name, given_name, family_name,")) << r.err;
    r = RunTool({"index", "add", "nosuch"});
    EXPECT_EQ(r.status, tool::kExitCannot);
}

// An index over the wide name keys its first 30 bytes (a unique one the
// whole name): names that share those bytes are equal keys, the newest
// first.  An index a pair holds over the whole name, as made before, is
// an index over the name all the same (listed, dropped, checked), and
// convert carries the name's index over to either kind with its kind's key.
TEST(WideCommands, AnIndexOverTheNameKeysItsFirst30Bytes) {
    ScratchDir dir;
    MakeContacts();
    {
        WideSetting wide;
        // Records 9 and 10: the same first 31 bytes ("Przedsi\xC4\x99" is 9).
        ToolRun more = RunTool({"import"}, "name,city\n"
                                           "Przedsi\xC4\x99" "biorstwo Handlowe Nowak Zach\xC3\xB3" "d,Opole\n"
                                           "Przedsi\xC4\x99" "biorstwo Handlowe Nowak Wsch\xC3\xB3" "d,Opole\n");
        ASSERT_EQ(more.status, 0) << more.err;
    }
    const std::string heading = "index  field        key length  unique  keys\n";
    auto listed = [](const char* keyLen, const char* unique, const char* keys = "11") {
        return std::string("    4  name         ") + keyLen + "  " + unique + "  " + keys + "\n";
    };
    ToolRun r = RunTool({"index", "add", "name"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "added index 4 over name\n");
    EXPECT_EQ(RunTool({"index", "list"}).out, heading + listed("        30", "no    "));
    EXPECT_EQ(RunTool({"check"}).status, 0);
    // By bytes ("Ann " before "Anna", the capitals with accents last); the
    // two that agree in their key as equal keys are (the newest first, as
    // the two "Bob Zola"), not by "Wsch" < "Zach".
    EXPECT_EQ(InIndexOrder(4), (std::vector<int32_t>{1, 5, 6, 8, 2, 7, 4, 10, 9, 0, 3}));
    // Found by a key of the whole 30 bytes, both.
    {
        int h = ISMOpenRead("maillst");
        ASSERT_GE(h, 0);
        std::vector<uint8_t> rec(maillist::kWideRecLen, ' ');
        const std::string key = "Przedsi\xC4\x99" "biorstwo Handlowe Now";
        ASSERT_EQ(key.size(), 30u);
        std::memcpy(rec.data() + 4, key.data(), key.size());
        ISMClearPos(h, 4);
        EXPECT_EQ(ISMReadKey(h, 4, 30, rec.data()), 10);
        EXPECT_EQ(ISMReadNext(h, 4, rec.data()), 9);
        ISMClose(h);
    }
    // A unique index keys the whole name: the two names that share their
    // first 30 bytes are two keys (once the second "Bob Zola" is gone).
    ASSERT_EQ(RunTool({"index", "drop", "name"}).out, "dropped index 4 over name\n");
    {
        int h = ISMOpen("maillst");
        ASSERT_GE(h, 0);
        ASSERT_EQ(ISMDelRec(h, 8), 0);
        ASSERT_EQ(ISMClose(h), 0);
    }
    ASSERT_EQ(RunTool({"index", "add", "--unique", "name"}).out, "added index 4 over name (unique)\n");
    EXPECT_EQ(RunTool({"index", "list"}).out, heading + listed("       120", "yes   ", "10"));
    EXPECT_EQ(RunTool({"check"}).status, 0);
    ASSERT_EQ(RunTool({"index", "drop", "name"}).status, 0);
    // An index over the whole name that a pair made before holds.
    {
        int h = ISMOpen("maillst");
        ASSERT_GE(h, 0);
        ASSERT_EQ(ISMAddIndex(h, 4, 120, 0), 4);
        ASSERT_EQ(ISMClose(h), 0);
    }
    EXPECT_EQ(RunTool({"index", "list"}).out, heading + listed("       120", "no    ", "10"));
    EXPECT_EQ(RunTool({"check"}).status, 0);
    EXPECT_EQ(RunTool({"index", "add", "name"}).err,
              "talloway-tool index: the pair already has index 4 over name\n");
    // convert makes it again with the key of the kind it makes.
    ToolRun c = RunTool({"convert", "--to", "classic", "--transliterate", "--truncate"});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(RunTool({"index", "list"}).out,
              "index  field     key length  unique  keys\n    4  name              30  no      10\n");
    c = RunTool({"convert", "--to", "wide"});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(RunTool({"index", "list"}).out, heading + listed("        30", "no    ", "10"));
    EXPECT_EQ(RunTool({"check"}).status, 0);
}

maillist::WideRecord Contact(const std::string& entry, const std::string& given, const std::string& family,
                             const std::string& city, const std::string& email) {
    using maillist::Field;
    maillist::WideRecord r{};
    maillist::BlankRecord(maillist::kWideKind, r.data());
    std::string why;
    EXPECT_TRUE(maillist::EntryFromText(entry, r.data(), why)) << why;
    for (const auto& [id, text] : std::vector<std::pair<Field, std::string>>{
             {Field::Name, given + " " + family}, {Field::GivenName, given}, {Field::FamilyName, family},
             {Field::City, city}, {Field::Country, "PL"}, {Field::Email, email}})
        EXPECT_TRUE(maillist::StoreFieldText(r.data(), *maillist::FindField(maillist::kWideKind, id), text, why))
            << why;
    return r;
}

maillist::WideRecord ReadWide(int32_t n) {
    maillist::WideRecord r{};
    int h = ISMOpenRead("maillst");
    EXPECT_GE(h, 0);
    EXPECT_EQ(ISMReadRec(h, r.data(), n), 0) << n;
    ISMClose(h);
    return r;
}

// The bytes of the files beside the pair (not of the directories in it).
std::string PairFilesBytes() {
    std::string all;
    for (const auto& e : fs::directory_iterator("."))
        if (e.is_regular_file()) all += ReadFile(e.path());
    return all;
}

const std::string kLukasz = "\xC5\x81ukasz", kZolc = "\xC5\xBB\xC3\xB3\xC5\x82\xC4\x87";

// The change log of a wide pair: history shows the wide fields by name,
// undelete and restore write wide records back, person and forget find
// them by the wide fields, backup and restore-backup carry the pair.
TEST(WideCommands, HistoryUndeleteRestorePersonForgetAndBackups) {
    ScratchDir dir;
    LogOn log;
    const maillist::WideRecord lukasz = Contact("1", kLukasz, kZolc, "Pozna\xC5\x84", "lukasz@zabka.pl");
    const maillist::WideRecord jan = Contact("2", "Jan", "Nowak", "Gda\xC5\x84sk", "jan@example.pl");
    const maillist::WideRecord ewa = Contact("3", "Ewa", "Lis", "Krak\xC3\xB3w", "ewa@example.pl");
    {
        int h = ISMCreate("maillst", maillist::kWideRecLen, maillist::KindTag(maillist::kWideKind));
        ASSERT_GE(h, 0);
        int32_t n = -1;
        for (const maillist::WideRecord* r : {&lukasz, &jan, &ewa}) ASSERT_EQ(ISMAddRec(h, r->data(), &n), 0);
        ASSERT_EQ(ISMUpdRec(h, Contact("1", kLukasz, kZolc, "Krak\xC3\xB3w", "lukasz@zabka.pl").data(), 0), 0);
        ASSERT_EQ(ISMDelRec(h, 1), 0);
        ASSERT_EQ(ISMClose(h), 0);
    }
    ToolRun text = RunTool({"history"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(Has(text.out, "add record 0\n    entry: \"1\"\n    name: \"" + kLukasz + " " + kZolc +
                                  "\"\n    given_name: \"" + kLukasz + "\"\n    family_name: \"" + kZolc + "\"\n"))
        << text.out;
    EXPECT_TRUE(Has(text.out, "update record 0\n    city: \"Pozna\xC5\x84\" \u2192 \"Krak\xC3\xB3w\"\n")) << text.out;
    EXPECT_TRUE(Has(text.out, "delete record 1\n    entry: \"2\" (deleted)")) << text.out;
    EXPECT_TRUE(Has(text.out, "    email: \"jan@example.pl\" (deleted)")) << text.out;
    ToolRun json = RunTool({"history", "--where", "family_name=~zolc", "--format", "json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(Has(json.out, "\"operation\": \"update\", \"record\": 0")) << json.out;
    EXPECT_TRUE(Has(json.out, "\"email\": \"lukasz@zabka.pl\"")) << json.out;
    EXPECT_FALSE(Has(json.out, "\"record\": 1")) << json.out;
    ToolRun csv = RunTool({"history", "--record", "0", "--format", "csv"});
    EXPECT_TRUE(Has(csv.out, ",update,0,city,Pozna\xC5\x84,Krak\xC3\xB3w\n")) << csv.out;
    EXPECT_EQ(RunTool({"history", "--where", "zip=1*"}).status, tool::kExitCannot);   // no such wide field

    ToolRun undelete = RunTool({"undelete", "--where", "email=jan@*"});
    ASSERT_EQ(undelete.status, 0) << undelete.err;
    EXPECT_TRUE(Has(undelete.out, "record 1, deleted on ")) << undelete.out;
    EXPECT_EQ(ReadWide(1), jan);

    // The adds an hour earlier: the version of half an hour ago is the one
    // added, in Poznań.
    std::string err;
    ASSERT_TRUE(ISMLogRewrite(ISMLogName("maillst"), -1, [](LogEntry& e) {
        if (e.op == 'A' && e.seq <= 3) e.time -= 3600;
        return true;
    }, err)) << err;
    ToolRun restore = RunTool({"restore", "0", "--at", std::to_string(std::time(nullptr) - 1800)});
    ASSERT_EQ(restore.status, 0) << restore.err;
    EXPECT_EQ(ReadWide(0), lukasz);

    ToolRun person = RunTool({"person", "--where", "given_name=" + kLukasz});
    ASSERT_EQ(person.status, 0) << person.err;
    EXPECT_TRUE(Has(person.out, "{\"record\": 0, \"fields\": {\"entry\": \"1\", \"name\": \"" + kLukasz)) << person.out;
    EXPECT_TRUE(Has(person.out, "\"country\": \"PL\"")) << person.out;

    // A backup holds him; forget leaves no byte of his beside the pair and
    // names the backup.
    fs::create_directory("bk");
    ToolRun backup = RunTool({"backup", "bk"});
    ASSERT_EQ(backup.status, 0) << backup.err;
    const std::string made = backup.out.substr(std::string("backup made: ").size(), backup.out.find('\n') - 13);
    EXPECT_EQ(RunTool({"-d", made, "check"}).status, 0);
    ToolRun forget = RunTool({"forget", "--where", "email=~LUKASZ@*"});
    ASSERT_EQ(forget.status, 0) << forget.err;
    EXPECT_TRUE(Has(forget.out, "1 record deleted")) << forget.out;
    EXPECT_TRUE(Has(forget.out, "these backups still hold them")) << forget.out;
    EXPECT_TRUE(Has(forget.out, "/bk/maillst-")) << forget.out;
    EXPECT_FALSE(Has(PairFilesBytes(), "lukasz@zabka.pl"));
    EXPECT_EQ(RunTool({"check"}).status, 0);

    // restore-backup puts the wide pair back whole, and notes it in the log.
    ToolRun put = RunTool({"restore-backup", made});
    ASSERT_EQ(put.status, 0) << put.err;
    EXPECT_EQ(put.err, "");
    EXPECT_EQ(ReadWide(0), lukasz);
    EXPECT_EQ(RunTool({"check"}).status, 0);
    EXPECT_TRUE(Has(RunTool({"history"}).out, "the pair restored from the backup")) << "the log goes on";
}

}  // namespace
