// Query by example: the search through the screen on a small fixture file,
// the choice of index, and the field tests on their own.
#include "tests/app/app_session.h"
#include "tests/app/mail_file.h"
#include "maillist/record.h"
#include "maillist/match.h"
#include "app/app.h"

namespace {

// Record numbers 0 to 6; number 4 is deleted before the searches.
const std::vector<RecText> PEOPLE = {
    {"10", "SMITH", "", "", "PARIS", "TX", "75460"},
    {"11", "SMITHSON", "", "", "PARISH", "LA", "70001"},
    {"12", "smith", "", "", "DALLAS", "TX", "75201"},
    {"0", "SMYTHE", "", "", "PARIS", "FR", "75001"},
    {"14", "DELETED", "", "", "PARIS", "TX", "75999"},
    {"15", "JONES", "", "", "NICE", "FR", "06000"},
    {"", "NO NUMBER", "", "", "ROME", "IT", "00100"},
};

class SearchTest : public ::testing::Test {
protected:
    void TearDown() override { ResetProgramState(); }
    TempWorkDir dir;
};

// A query: (field number, text) in ascending field order.
using Query = std::vector<std::pair<int, const char*>>;

Session& TypeQuery(Session& s, const Query& q) {
    int at = 0;
    for (const auto& [field, text] : q) {
        for (; at < field; at++) s.Key(KEY_TAB);
        s.Type(text);
    }
    return s.Key(KEY_ENTER);
}

TEST_F(SearchTest, QueriesThroughTheScreen) {
    MakeMailFile(PEOPLE, {4});
    struct Case {
        const char* what;
        Query query;
        std::vector<int32_t> found;
    };
    const Case cases[] = {
        {"empty query: every live record in record-number order", {}, {0, 1, 2, 3, 5, 6}},
        {"SM* finds names starting with SM", {{1, "SM*"}}, {0, 1, 3}},
        {"sm* does not find SMITH", {{1, "sm*"}}, {2}},
        {"SMITH without a star is exactly SMITH", {{1, "SMITH"}}, {0}},
        {"?ARIS finds PARIS, not PARISH", {{4, "?ARIS"}}, {0, 3}},
        {"entry number 0 is a condition", {{0, "0"}}, {3}},
        {"a lone * matches everything", {{1, "*"}}, {0, 1, 2, 3, 5, 6}},
        {"every condition must hold", {{1, "SM*"}, {5, "TX"}}, {0}},
        {"a star mid-field ends the comparison", {{6, "7*0"}}, {0, 1, 2, 3}},
        {"~smith ignores case, the whole name", {{1, "~smith"}}, {0, 2}},
        {"~*TH* finds TH anywhere", {{1, "~*TH*"}}, {0, 1, 2, 3}},
        {"~*son ends in son", {{1, "~*son"}}, {1}},
        {"~ in two fields, both must hold", {{1, "~sm*"}, {4, "~paris"}}, {0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s(dir);
        TypeQuery(s.Type("2").Type("S"), c.query);
        EXPECT_FALSE(s.Run());
        EXPECT_TRUE(StatusShows(std::to_string(c.found.size()) + " Records Found"));
        EXPECT_EQ(ListedNumbers(), c.found);
        EXPECT_EQ(ListCurrent(), c.found.front());
        EXPECT_TRUE(FormShows(PEOPLE[c.found.front()]));
    }
}

TEST_F(SearchTest, NothingFoundLeavesTheListEmptyAndTheQueryShown) {
    MakeMailFile(PEOPLE, {4});
    Session s(dir);
    TypeQuery(s.Type("2").Type("S"), {{1, "NOBODY"}, {5, "ZZ"}});
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(StatusShows("0 Records Found"));
    EXPECT_TRUE(ListedNumbers().empty());
    EXPECT_TRUE(FormShows({"", "NOBODY", "", "", "", "ZZ", ""}));
    // The list is empty: nothing to update, delete or print.
    s.Type("U");
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(StatusShows("No Current Record"));
}

TEST_F(SearchTest, EscCancelsTheSearchAndKeepsTheList) {
    MakeMailFile(PEOPLE, {4});
    Session s(dir);
    TypeQuery(s.Type("2").Type("S"), {{1, "SM*"}}).Type("F");
    s.Type("S").Key(KEY_TAB).Type("JONES").Key(KEY_ESC);
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(StatusShows("Operation Canceled"));
    EXPECT_TRUE(FormShows(PEOPLE[1]));
    EXPECT_EQ(ListedNumbers(), (std::vector<int32_t>{0, 1, 3}));
    EXPECT_EQ(ListCurrent(), 1);
}

// Opens the file, adds user indexes (offset, length, unique) and closes it.
void AddIndexes(const std::vector<std::array<int, 3>>& indexes) {
    const int h = ISMOpen(MAIL_BASE_NAME);
    ASSERT_NE(h, -1);
    for (const auto& [offset, len, unique] : indexes) ASSERT_NE(ISMAddIndex(h, offset, len, unique), -1);
    ASSERT_EQ(ISMClose(h), 0);
}

constexpr int NAME_OFF = 4, CITY_OFF = 94, STATE_OFF = 119, ZIP_OFF = 121;

TEST_F(SearchTest, UserIndexLimitsTheScanToTheKeyPrefix) {
    MakeMailFile({{"1", "A", "", "", "PARISH", "", ""},
                  {"2", "B", "", "", "DALLAS", "", ""},
                  {"3", "C", "", "", "PARIS", "", ""},
                  {"4", "D", "", "", "PARMA", "", ""}});
    AddIndexes({{CITY_OFF, 25, 0}});
    Session s(dir);
    TypeQuery(s.Type("2").Type("S"), {{4, "PARI*"}});
    EXPECT_FALSE(s.Run());
    // In the city index's order (PARIS before PARISH), not record order.
    EXPECT_TRUE(StatusShows("2 Records Found"));
    EXPECT_EQ(ListedNumbers(), (std::vector<int32_t>{2, 0}));
}

// A "~" value has no key bytes to go by: the index is walked whole, and
// the records that fold to the value are found wherever their keys sort.
TEST_F(SearchTest, TildeQueryOverAUserIndexWalksItWhole) {
    MakeMailFile({{"1", "A", "", "", "Paris", "", ""},
                  {"2", "B", "", "", "DALLAS", "", ""},
                  {"3", "C", "", "", "PARIS", "", ""},
                  {"4", "D", "", "", "paris", "", ""}});
    AddIndexes({{CITY_OFF, 25, 0}});
    Session s(dir);
    TypeQuery(s.Type("2").Type("S"), {{4, "~paris"}});
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(StatusShows("3 Records Found"));
    EXPECT_EQ(ListedNumbers(), (std::vector<int32_t>{2, 0, 3}));   // the city index's byte order
}

TEST_F(SearchTest, ScanStopsAtTheEndOfTheKeyPrefixRun) {
    // One index over city and state together (27 bytes from the city).  A
    // query of city PARIS with no state has the key prefix "PARIS", blanks,
    // and a blank state: only the run of entries with exactly that key is
    // visited.  PARIS TX matches every condition of the query but lies
    // outside the run, so it is not found; a full scan would find it.
    MakeMailFile({{"1", "A", "", "", "PARIS", "TX", ""},
                  {"2", "B", "", "", "PARIS", "", ""},
                  {"3", "C", "", "", "PARISH", "", ""},
                  {"4", "D", "", "", "PARIS", "", ""},
                  {"5", "E", "", "", "NICE", "", ""}});
    AddIndexes({{CITY_OFF, 27, 0}});
    const std::pair<Query, std::vector<int32_t>> cases[] = {
        {{{4, "PARIS"}}, {3, 1}},   // equal keys: the newest entry first
        {{{4, "PARIS"}, {5, "TX"}}, {0}},
        {{{4, "PARIS"}, {5, "ZZ"}}, {}},
        {{{4, "PAR*"}}, {3, 1, 0, 2}},   // prefix PAR: the run in key order
    };
    for (const auto& [query, found] : cases) {
        SCOPED_TRACE(query.size());
        Session s(dir);
        TypeQuery(s.Type("2").Type("S"), query);
        EXPECT_FALSE(s.Run());
        EXPECT_TRUE(StatusShows(std::to_string(found.size()) + " Records Found"));
        EXPECT_EQ(ListedNumbers(), found);
    }
}

TEST_F(SearchTest, ChooseIndexPrefersTheFirstNonUniqueCandidate) {
    MakeMailFile(PEOPLE);
    // Indexes 4 name (unique), 5 city, 6 state, 7 zip (unique).
    AddIndexes({{NAME_OFF, 30, 1}, {CITY_OFF, 25, 0}, {STATE_OFF, 2, 0}, {ZIP_OFF, 10, 1}});
    const int h = ISMOpen(MAIL_BASE_NAME);
    ASSERT_NE(h, -1);
    struct Case {
        const char* what;
        RecText query;
        int index, n;
    };
    const Case cases[] = {
        {"no field filled: the record-number index", {"", "", "", "", "", "", ""}, IDX_RECNO, 0},
        {"entry number only: no index over it", {"5", "", "", "", "", "", ""}, IDX_RECNO, 0},
        {"a whole name", {"", "SMITH", "", "", "", "", ""}, 4, 30},
        {"a name up to its star", {"", "SM*", "", "", "", "", ""}, 4, 2},
        {"a later candidate replaces a unique one", {"", "SMITH", "", "", "PARIS", "", ""}, 5, 25},
        {"a non-unique choice stands", {"", "", "", "", "PARIS", "TX", ""}, 5, 25},
        {"of unique candidates the last wins", {"", "SMITH", "", "", "", "", "75*"}, 7, 2},
        {"a leading wildcard gives no prefix", {"", "", "", "", "?ARIS", "", ""}, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CurRec = MakeRec(c.query);
        int index = -1, n = -1;
        ChooseIndex(h, MailForm, RecBytes(CurRec), &index, &n);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(n, c.n);
    }
    ISMClose(h);
}

// The field tests on a form of their own: an int, a text of 4, a date.
TEST(FieldTest, ValuesConditionsAndOffsetsFromTheFieldSizes) {
    uint8_t query[10];
    char t0[6], t1[5], t2[9];
    FormField form[] = {
        {0, 0, FT_INT, t0, 5, 0, query, 0, 0},
        {1, 0, FT_TEXT, t1, 4, 0, query + 2, 0, 0},
        {2, 0, FT_DATE, t2, 8, 0, query + 6, 0, 0},
        {-1, -1, 0, nullptr, 0, 0, nullptr, 0, 0},
    };
    FormClear(form);
    for (int k = 0; k < 3; k++) EXPECT_EQ(FieldHasValue(form[k]), 0) << k;
    std::memset(query + 2, 0, 4);   // zero bytes count as empty text too
    EXPECT_EQ(FieldHasValue(form[1]), 0);

    StoreInt(0, query);   // 0 is a value, not the empty int
    EXPECT_EQ(FieldHasValue(form[0]), -1);
    std::memcpy(query + 2, "A?C*", 4);
    EXPECT_EQ(FieldHasValue(form[1]), -1);

    // A record: int 0, text "ABCD", any date.  The text lies at offset 2,
    // after the int's 2 bytes.
    uint8_t rec[10];
    StoreInt(0, rec);
    std::memcpy(rec + 2, "ABCD", 4);
    StoreLong(33232, rec + 6);
    EXPECT_EQ(RecordMatches(form, rec), 1);
    StoreInt(1, rec);
    EXPECT_EQ(RecordMatches(form, rec), 0);
    StoreInt(0, rec);
    std::memcpy(rec + 2, "ABXD", 4);
    EXPECT_EQ(RecordMatches(form, rec), 0);
    StoreLong(33232, query + 6);   // now the date is a condition as well
    std::memcpy(rec + 2, "ABCX", 4);
    EXPECT_EQ(RecordMatches(form, rec), 1);
    StoreLong(33233, rec + 6);
    EXPECT_EQ(RecordMatches(form, rec), 0);

    // A type code the search does not know: never empty, always matching.
    FormField odd = {0, 0, 9, t0, 4, 0, query, 0, 0};
    EXPECT_EQ(FieldHasValue(odd), -1);
    EXPECT_EQ(FieldMatches(odd, rec), 0);
}

// The form's matching over the record's layout agrees with the tool's
// FIELD=PATTERN query.
TEST(FormMatch, AgreesWithQuery) {
    NameAddrRec query{};
    memset(&query, ' ', sizeof query);
    StoreLong(EMPTY_LONG, query.entryNo);
    memcpy(query.name, "SM?TH", 5);
    FormField fields[] = {
        {0, 0, FT_LONG, nullptr, 10, 0, query.entryNo, 0, 0},
        {0, 0, FT_TEXT, nullptr, 30, 0, reinterpret_cast<uint8_t*>(query.name), 0, 0},
        {0, 0, FT_TEXT, nullptr, 124, 0, reinterpret_cast<uint8_t*>(query.addr1), 0, 0},
        {-1, -1, 0, nullptr, 0, 0, nullptr, 0, 0},
    };
    maillist::Query q;
    std::string err;
    ASSERT_TRUE(maillist::QueryAddWhere(q, "name=SM?TH", err));
    for (const char* name : {"SMITH", "SMYTH", "SMITHS", "SNITH"}) {
        std::vector<std::string> texts(maillist::kFieldCount);
        texts[0] = "1";
        texts[1] = name;
        maillist::Record r{};
        maillist::FieldError ferr;
        ASSERT_TRUE(maillist::RecordFromTexts(texts, r, ferr)) << ferr.message;
        EXPECT_EQ(RecordMatches(fields, r.data()) == 1, maillist::QueryMatches(q, r.data())) << name;
    }
}

}  // namespace
