// export --where and --sort against the program's own search by example on
// the same pair: the same records for every kind of pattern (a star, a
// question mark, exact text with its blanks, case, an accented letter, an
// entry number of 0, several conditions at once), in the same order when the
// search walks the record-number index, and in the order of the field when a
// user index over it (made by "index add") leads the search.
#include <algorithm>

#include "tests/tools/program_search.h"
#include "maillist/record.h"
#include "maillist/encoding.h"
#include "maillist/match.h"
#include "maillist/csv.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// A list with repeated keys, near-misses for each pattern below, an empty
// state and ZIP, and an entry number of 0.  Record i is row i; every entry
// number is different so that rows can be told apart.
Rows SelectionList() {
    const char* names[] = {"Smith, John", "SMITH", "Smithers Al", "smith jo", "José Muñoz", "Jose Munoz",
                           "Ann Lee", "SMITHSON", "Sam Ode"};
    const char* cities[] = {"PARIS", "PARISH", "Paris", "Austin", "Dallas", "AUSTIN", "?ARIS"};
    const char* states[] = {"TX", "tx", "CA", "", "TX", "NY"};
    const char* zips[] = {"78701", "78701-1234", "7870", "", "10001", "78750", "75201", "78701"};
    Rows rows;
    for (int i = 0; i < 63; ++i) {
        rows.push_back({std::to_string(i * 5 % 63), names[i % 9], std::to_string(i) + " Oak St", "", cities[i % 7],
                        states[i % 6], zips[i % 8], "", "", i % 4 ? "A" : ""});
    }
    return rows;
}

// The rows of an export's CSV output after its header.
Rows ExportedRows(const std::string& csv) {
    Rows rows;
    tool::CsvReader r = tool::CsvOpen(csv);
    tool::CsvRow row;
    tool::CsvError e;
    bool header = true;
    int got;
    while ((got = tool::CsvNext(r, row, e)) == 1) {
        if (!header) rows.push_back(row.fields);
        header = false;
    }
    EXPECT_EQ(got, 0) << e.message;
    return rows;
}

// The rows export would write for the records the program found.
Rows RowsOf(const std::vector<int32_t>& found) {
    const std::map<int32_t, tool::Record> live = LiveRecords();
    Rows rows;
    for (int32_t n : found) rows.push_back(tool::RecordTextsIn(live.at(n).data(), tool::TextEncoding::Utf8));
    return rows;
}

std::vector<std::string> Column(const Rows& rows, int field) {
    std::vector<std::string> col;
    for (const auto& r : rows) col.push_back(r[static_cast<size_t>(field)]);
    return col;
}

Rows Sorted(Rows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<std::string> ExportArgs(const std::vector<std::string>& wheres, const std::string& sort = "") {
    std::vector<std::string> args = {"export"};
    for (const std::string& w : wheres) args.insert(args.end(), {"--where", w});
    if (!sort.empty()) args.insert(args.end(), {"--sort", sort});
    return args;
}

struct Case {
    std::vector<std::string> wheres;
    const char* field;   // the field a user index is made over
    size_t found;        // how many records match (so that no case is vacuous)
};

const Case kCases[] = {
    {{"state=TX"}, "state", 20},
    {{"name=Sm*"}, "name", 14},
    {{"name=sm*"}, "name", 7},
    {{"name=SMITH"}, "name", 7},                  // exactly SMITH: not SMITHSON
    {{"city=?ARIS"}, "city", 18},                 // PARIS, ?ARIS; not PARISH nor Paris
    {{"zip=787*"}, "zip", 37},
    {{"zip=78701"}, "zip", 14},                   // not 78701-1234
    {{"name=*"}, "name", 61},
    {{"name=José*"}, "name", 6},                  // not Jose
    {{"entry=0"}, "entry", 1},
    {{"state=TX", "city=Austin"}, "state", 3},
    {{"state=TX", "city=Austin"}, "city", 3},
    {{"state=ZZ"}, "state", 0},
};

TEST(ToolSelection, ExportWhereFindsWhatTheProgramsSearchFindsInItsOrder) {
    ScratchDir dir;
    MakePairOfTexts(SelectionList(), {5, 40});
    // An empty query: every live record, in the same order.
    EXPECT_EQ(ExportedRows(RunTool({"export"}).out), RowsOf(ProgramFinds({})));
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(c.wheres));
        int index = -1;
        const Rows program = RowsOf(ProgramFinds(c.wheres, &index));
        EXPECT_EQ(index, IDX_RECNO);
        EXPECT_EQ(program.size(), c.found);
        ToolRun r = RunTool(ExportArgs(c.wheres));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ExportedRows(r.out), program);
    }
}

// With a user index over the field the search walks that index: the run of
// keys that begin with the typed prefix, in key order.  export --sort by the
// same field gives the same records with the field in the same order
// (records that share the value may come in another order: the index lists
// the newest first, --sort keeps record-number order).
TEST(ToolSelection, ExportSortFollowsTheProgramsSearchThroughAUserIndex) {
    ScratchDir dir;
    MakePairOfTexts(SelectionList(), {5, 40});
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(c.wheres) + " over " + c.field);
        ToolRun add = RunTool({"index", "add", c.field});
        ASSERT_EQ(add.status, 0) << add.err;
        int index = -1;
        const Rows program = RowsOf(ProgramFinds(c.wheres, &index));
        EXPECT_GE(index, 4) << "the search did not take the user index";
        EXPECT_EQ(program.size(), c.found);
        ToolRun r = RunTool(ExportArgs(c.wheres, c.field));
        ASSERT_EQ(r.status, 0) << r.err;
        const Rows exported = ExportedRows(r.out);
        const int f = tool::FieldByName(c.field);
        EXPECT_EQ(Sorted(exported), Sorted(program));
        EXPECT_EQ(Column(exported, f), Column(program, f));
        ToolRun drop = RunTool({"index", "drop", c.field});
        ASSERT_EQ(drop.status, 0) << drop.err;
    }
}

TEST(ToolSelection, TexansInZipOrderAndTheZipIndexListed) {
    ScratchDir dir;
    MakePairOfTexts({{"1", "Ann Lee", "12 Oak St", "", "Austin", "TX", "78701"},
                     {"2", "Bo Day", "3 Elm St", "", "Dallas", "TX", "75201"},
                     {"3", "Cy Ray", "9 Fir St", "", "Boston", "MA", "02101"},
                     {"4", "Di Fox", "1 Ash St", "", "El Paso", "TX", "79901"},
                     {"5", "Ed Kim", "7 Bay St", "", "Houston", "TX", "77001"},
                     {"6", "Fay Orr", "2 Elm St", "", "Dallas", "TX", "75201"}});
    const std::string header = "entry,name,address1,address2,city,state,zip,phone,fax,type\r\n";
    ToolRun r = RunTool({"export", "--where", "state=TX", "--sort", "zip"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, header +
                         "2,Bo Day,3 Elm St,,Dallas,TX,75201,,,\r\n"
                         "6,Fay Orr,2 Elm St,,Dallas,TX,75201,,,\r\n"
                         "5,Ed Kim,7 Bay St,,Houston,TX,77001,,,\r\n"
                         "1,Ann Lee,12 Oak St,,Austin,TX,78701,,,\r\n"
                         "4,Di Fox,1 Ash St,,El Paso,TX,79901,,,\r\n");
    // Two keys, the second deciding among equals of the first; numbers
    // numerically (entry 10 after 9), and a descending entry sort is not a
    // thing: every field sorts up.
    ToolRun two = RunTool({"export", "--sort", "city,entry"});
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(Column(ExportedRows(two.out), 0), (std::vector<std::string>{"1", "3", "2", "6", "4", "5"}));
    ToolRun add = RunTool({"index", "add", "zip"});
    EXPECT_EQ(add.status, 0) << add.err;
    EXPECT_EQ(add.out, "added index 4 over zip\n");
    ToolRun list = RunTool({"index", "list"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out,
              "index  field     key length  unique  keys\n"
              "    4  zip               10  no      6\n");
}

TEST(ToolSelection, SortTakesEntryNumbersNumericallyAndEmptyFirst) {
    ScratchDir dir;
    MakePairOfTexts({{"10", "A"}, {"9", "B"}, {"", "C"}, {"-3", "D"}, {"100", "E"}, {"0", "F"}});
    ToolRun r = RunTool({"export", "--sort", "entry"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Column(ExportedRows(r.out), 1), (std::vector<std::string>{"C", "D", "F", "B", "A", "E"}));
}

// Every way the selection options can be wrong: usage errors (status 2)
// with the message and the pointer to --help, nothing written.
TEST(ToolSelection, BadWhereSortAndFormatAreRefusedByName) {
    ScratchDir dir;
    MakePair(3);
    struct Refusal {
        std::vector<std::string> args;
        const char* message;
    };
    const Refusal cases[] = {
        {{"--where", "state"}, "talloway-tool export: --where state: \"state\" is not FIELD=PATTERN"},
        {{"--where", "county=X"}, "talloway-tool export: --where county=X: no field is called \"county\""},
        {{"--where", "state=TEX"}, "talloway-tool export: --where state=TEX: state: "},
        {{"--where", "entry=twelve"}, "talloway-tool export: --where entry=twelve: entry: "},
        {{"--where", "name=Łukasz"}, "talloway-tool export: --where name=Łukasz: name: "},
        {{"--sort", "zip,county"}, "talloway-tool export: --sort: no field is called \"county\""},
        {{"--sort", ""}, "talloway-tool: --sort: no field is called \"\""},
        {{"--format", "xml"}, "talloway-tool export: --format must be csv or vcard, not xml"},
        {{"--encoding", "ebcdic"}, "talloway-tool export: --encoding must be utf-8, cp437, latin1 or windows-1252, not ebcdic"},
        {{"--format", "vcard", "--encoding", "latin1"}, "talloway-tool export: a vCard is always UTF-8"},
        {{"--bom", "--encoding", "cp437"}, "talloway-tool export: --bom goes with UTF-8 only"},
    };
    for (const Refusal& c : cases) {
        std::vector<std::string> args = {"export", "-o", "out.csv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(::testing::PrintToString(args));
        ToolRun r = RunTool(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("Try 'talloway-tool export --help'."), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists("out.csv"));
    }
}

}  // namespace
