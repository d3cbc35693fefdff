// The full search reads the data file in file order and lists its matches
// in IDX_RECNO order.  Checked against the record-by-record walk of
// IDX_RECNO (ISMReadKey with no prefix, then ISMReadNext, each record
// tested as it is read) on random files whose numbers pass 256 many times
// and whose deletes leave free numbers that later adds reuse: the same
// list, count, scan buffer, error globals and header image (with the
// index's position), and the same index file after the next operation.
#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <stdexcept>

#include "tests/app/app_session.h"
#include "tests/app/mail_file.h"
#include "maillist/record.h"
#include "app/app.h"
#include "testkit/testkit.h"

namespace {

struct Outcome {
    int32_t count = 0;
    std::vector<int32_t> listed;
    int32_t current = -1;
    std::string scan;
    int16_t err = 0, idxErr = 0, sysErr = 0;
    std::string header;
};

void WriteFileBytes(const char* path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string HeaderImage(int h) {
    IndexFileSlot s{};
    EXPECT_EQ(ISMGetHeader(h, &s), 0);
    return std::string(reinterpret_cast<const char*>(&s), sizeof s);
}

Outcome Finish(int h, int32_t count) {
    Outcome o;
    o.count = count;
    o.listed = ListedNumbers();
    o.current = ListCurrent();
    o.scan = Bytes(ScanRec);
    o.err = ISMErr;
    o.idxErr = ISMIdxErr;
    o.sysErr = ISMSysErr;
    o.header = HeaderImage(h);
    return o;
}

// The walk as the search has always made it.
Outcome WalkedSearch(int h) {
    ListClear();
    int32_t count = 0;
    uint8_t* rec = RecBytes(ScanRec);
    ISMClearPos(h, IDX_RECNO);
    int32_t n = ISMReadKey(h, IDX_RECNO, 0, rec);
    if (n != -1) {
        do {
            if (RecordMatches(MailForm, rec)) {
                ++count;
                ListAppend(n);
            }
        } while ((n = ISMReadNext(h, IDX_RECNO, rec)) != -1);
        ListFirst();
    }
    return Finish(h, count);
}

Outcome ScannedSearch(int h) { return Finish(h, SearchByExample(h, MailForm, ScanRec)); }

void ExpectSame(const Outcome& got, const Outcome& want) {
    EXPECT_EQ(got.count, want.count);
    EXPECT_EQ(got.listed, want.listed);
    EXPECT_EQ(got.current, want.current);
    EXPECT_EQ(got.scan, want.scan);
    EXPECT_EQ(got.err, want.err);
    EXPECT_EQ(got.idxErr, want.idxErr);
    EXPECT_EQ(got.sysErr, want.sysErr);
    EXPECT_EQ(got.header, want.header);
}

const char* const kNames[] = {"SMITH", "SMYTHE", "JONES", "SMALL", "ADAMS", "smith", "SM", "BROWN"};
const char* const kCities[] = {"PARIS", "PARISH", "ROME", "NICE"};

NameAddrRec RandomRec(std::mt19937& rng) {
    std::string entry = rng() % 5 == 0 ? "" : std::to_string(rng() % 7);
    RecText t{entry.c_str(), kNames[rng() % 8], "", "", kCities[rng() % 4], rng() % 2 ? "TX" : "FR",
              rng() % 2 ? "75001" : "06000"};
    return MakeRec(t);
}

const RecText kQueries[] = {
    {"", "", "", "", "", "", ""},        // every live record
    {"", "SM*", "", "", "", "", ""},
    {"", "SMITH", "", "", "", "", ""},   // exactly SMITH
    {"", "", "", "", "?ARIS", "", ""},
    {"0", "", "", "", "", "TX", ""},     // entry number 0 is a condition
    {"", "NOBODY", "", "", "", "", ""},  // nothing
    // Conditions settled by their first bytes beside those that are not.
    {"", "SM?TH*", "", "", "PAR*", "", ""},
    {"", "~smith", "", "", "", "", "7*"},
};

class SearchScanTest : public ::testing::Test {
protected:
    void TearDown() override { ResetProgramState(); }

    // Runs every query both ways on the open file: read as it was opened
    // (mapped, the first time: the scan looks at the records where they
    // lie), then with its mapping dropped (the scan reads them into its own
    // buffer).
    void CompareQueries(int h) {
        const bool wasMapped = FileMapping();
        for (bool asOpened : {true, false}) {
            SCOPED_TRACE(asOpened ? "read as opened" : "plain reads");
            if (!asOpened) FileSetMapping(false);
            for (const RecText& q : kQueries) {
                SCOPED_TRACE(std::string("query name '") + q.name + "' city '" + q.city + "' entry '" + q.entry + "'");
                CurRec = MakeRec(q);
                Outcome want = WalkedSearch(h);
                ScanRec = NameAddrRec{};
                Outcome got = ScannedSearch(h);
                ExpectSame(got, want);
            }
        }
        FileSetMapping(wasMapped);   // for the files opened next
    }

    TempWorkDir dir;
};

TEST_F(SearchScanTest, SameListAsTheWalkOverRandomFilesWithReuse) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        ISMRemove(MAIL_BASE_NAME);
        const int h = ISMCreate(MAIL_BASE_NAME, maillist::kRecLen);
        ASSERT_NE(h, -1);
        std::vector<int32_t> live;
        const int ops = 300 + static_cast<int>(rng() % 1500);
        for (int i = 0; i < ops; ++i) {
            if (!live.empty() && rng() % 3 == 0) {
                size_t at = rng() % live.size();
                ASSERT_EQ(ISMDelRec(h, live[at]), 0);
                live[at] = live.back();
                live.pop_back();
            } else {
                NameAddrRec r = RandomRec(rng);
                int32_t n = -1;
                ASSERT_EQ(ISMAddRec(h, &r, &n), 0);
                live.push_back(n);
            }
            if (i == ops / 2) CompareQueries(h);   // while free numbers wait for reuse
        }
        CompareQueries(h);
        ASSERT_EQ(ISMClose(h), 0);
        // Both searches leave the pair as the walk does: after the next
        // change (which writes the header, with the position) the files
        // are the same.
        const std::string dat = ReadFileBytes("maillst_.DAT"), idx = ReadFileBytes("maillst_.IDX");
        std::string after[2][2];
        for (int way = 0; way < 2; ++way) {
            WriteFileBytes("maillst_.DAT", dat);
            WriteFileBytes("maillst_.IDX", idx);
            const int again = ISMOpen(MAIL_BASE_NAME);
            ASSERT_NE(again, -1);
            CurRec = MakeRec(kQueries[1]);
            if (way == 0) WalkedSearch(again); else ScannedSearch(again);
            NameAddrRec r = MakeRec({"3", "SMITH", "", "", "ROME", "IT", "00100"});
            int32_t n = -1;
            ASSERT_EQ(ISMAddRec(again, &r, &n), 0);
            ASSERT_EQ(ISMClose(again), 0);
            after[way][0] = ReadFileBytes("maillst_.DAT");
            after[way][1] = ReadFileBytes("maillst_.IDX");
        }
        EXPECT_TRUE(after[0][0] == after[1][0]);
        EXPECT_TRUE(after[0][1] == after[1][1]);
    }
}

TEST_F(SearchScanTest, EmptyFileAndEmptiedFileFindNothing) {
    MakeMailFile({{"1", "SMITH", "", "", "PARIS", "TX", "75460"}}, {0});
    const int h = ISMOpen(MAIL_BASE_NAME);
    ASSERT_NE(h, -1);
    CompareQueries(h);
    EXPECT_EQ(SearchByExample(h, MailForm, ScanRec), 0);
    EXPECT_TRUE(ListedNumbers().empty());
    ISMClose(h);
}

// A data file that lacks slots the index names (cut short, the last slot
// in part): the walk stops at the first record it cannot read, or reads a
// part record over the buffer; the search does exactly the same.
TEST_F(SearchScanTest, DataFileShorterThanTheIndexSays) {
    std::vector<RecText> people;
    std::vector<std::string> names;
    for (int i = 0; i < 700; ++i) names.push_back(i % 3 ? "SMITH" + std::to_string(i) : "JONES");
    for (const std::string& n : names) people.push_back({"1", n.c_str(), "", "", "PARIS", "TX", "75460"});
    MakeMailFile(people, {5, 300, 600});
    for (long cut : {700L * maillist::kRecLen - 50, 520L * maillist::kRecLen, 257L * maillist::kRecLen + 3}) {
        SCOPED_TRACE("data file cut to " + std::to_string(cut));
        ASSERT_EQ(truncate("maillst_.DAT", cut), 0);
        const int h = ISMOpen(MAIL_BASE_NAME);
        ASSERT_NE(h, -1);
        CompareQueries(h);
        ISMClose(h);
    }
}

// The scan for a pair of any record length (the wide screen's search):
// over a pair of 1536-byte records with numbers past 256 and reused free
// ones, it lists what the walk of IDX_RECNO lists with the same test, and
// leaves the last live record in the buffer; a test that throws makes it
// give way to the walk.
TEST_F(SearchScanTest, ScanOfAnyRecordLengthListsWhatTheWalkLists) {
    constexpr int kLen = maillist::kWideRecLen;
    using Wide = std::array<uint8_t, kLen>;
    const int h = ISMCreate("widescan", kLen);
    ASSERT_NE(h, -1);
    std::mt19937 rng(7);
    std::vector<int32_t> live;
    for (int i = 0; i < 900; ++i) {
        if (!live.empty() && rng() % 4 == 0) {
            size_t at = rng() % live.size();
            ASSERT_EQ(ISMDelRec(h, live[at]), 0);
            live[at] = live.back();
            live.pop_back();
            continue;
        }
        Wide r{};
        r.fill(' ');
        r[kLen - 1] = static_cast<uint8_t>('A' + rng() % 3);
        int32_t n = -1;
        ASSERT_EQ(ISMAddRec(h, r.data(), &n), 0);
        live.push_back(n);
    }
    auto endsInA = [](const uint8_t* rec, void*) { return rec[kLen - 1] == 'A'; };
    std::vector<int32_t> walked;
    Wide last{};
    ISMClearPos(h, IDX_RECNO);
    for (int32_t n = ISMReadKey(h, IDX_RECNO, 0, last.data()); n != -1; n = ISMReadNext(h, IDX_RECNO, last.data()))
        if (endsInA(last.data(), nullptr)) walked.push_back(n);
    ASSERT_GT(walked.size(), 100u);

    ListClear();
    Wide rec{};
    int32_t count = 0;
    ISMClearPos(h, IDX_RECNO);
    int32_t first = ISMReadKey(h, IDX_RECNO, 0, rec.data());
    ASSERT_NE(first, -1);
    ASSERT_TRUE(ScanAllInFileOrder(h, kLen, endsInA, nullptr, rec.data(), first, &count));
    EXPECT_EQ(count, static_cast<int32_t>(walked.size()));
    EXPECT_EQ(ListedNumbers(), walked);
    EXPECT_TRUE(rec == last);

    // Bytes a match must hold, compared before the test: they alone rule
    // records out (a test that takes every record lists those ending in A),
    // and both must pass (ending in A and tested for B: none); bytes past
    // the record are no scan.
    auto every = [](const uint8_t*, void*) { return true; };
    auto endsInB = [](const uint8_t* r, void*) { return r[kLen - 1] == 'B'; };
    const std::vector<FixedBytes> endA{{kLen - 1, "A"}};
    for (const auto& [test, want] : {std::pair{+every, walked}, std::pair{+endsInB, std::vector<int32_t>{}}}) {
        ListClear();
        count = 0;
        ISMClearPos(h, IDX_RECNO);
        first = ISMReadKey(h, IDX_RECNO, 0, rec.data());
        ASSERT_TRUE(ScanAllInFileOrder(h, kLen, test, nullptr, rec.data(), first, &count, endA));
        EXPECT_EQ(ListedNumbers(), want);
    }
    ListClear();
    EXPECT_FALSE(ScanAllInFileOrder(h, kLen, every, nullptr, rec.data(), first, &count, {{kLen - 1, "AB"}}));

    auto throws = [](const uint8_t*, void*) -> bool { throw std::runtime_error("no"); };
    ListClear();
    count = 0;
    ISMClearPos(h, IDX_RECNO);
    first = ISMReadKey(h, IDX_RECNO, 0, rec.data());
    EXPECT_FALSE(ScanAllInFileOrder(h, kLen, throws, nullptr, rec.data(), first, &count));
    // A record length other than the pair's is not scanned either.
    ListClear();
    EXPECT_FALSE(ScanAllInFileOrder(h, maillist::kRecLen, endsInA, nullptr, rec.data(), first, &count));
    ListClear();
    ASSERT_EQ(ISMClose(h), 0);
}

// A damaged index whose walk hands out numbers out of their key order (two
// entries of IDX_RECNO with their numbers swapped): what the walk lists,
// and in its order, is what the search lists, not the numbers sorted.
TEST_F(SearchScanTest, IndexOutOfKeyOrderListsWhatItsWalkGives) {
    std::vector<RecText> people(12, RecText{"1", "SMITH", "", "", "PARIS", "TX", "75460"});
    MakeMailFile(people);
    // Under 256 records the key order is the numbers' order: the entries
    // (key, number) of 3 and 4 lie side by side in the leaf.
    std::string idx = ReadFileBytes("maillst_.IDX");
    const std::string pair("\3\0\0\0\3\0\0\0\4\0\0\0\4\0\0\0", 16);
    const size_t at = idx.find(pair);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(idx.find(pair, at + 1), std::string::npos);
    idx[at + 4] = '\4';
    idx[at + 12] = '\3';
    WriteFileBytes("maillst_.IDX", idx);
    const int h = ISMOpen(MAIL_BASE_NAME);
    ASSERT_NE(h, -1);
    CurRec = MakeRec(kQueries[0]);
    const Outcome want = WalkedSearch(h);
    ASSERT_EQ(want.listed, (std::vector<int32_t>{0, 1, 2, 4, 3, 5, 6, 7, 8, 9, 10, 11}));
    CompareQueries(h);
    ISMClose(h);
}

}  // namespace
