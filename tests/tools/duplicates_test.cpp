// "duplicates": which records are grouped as the same addressee, on a
// small list with known pairs beside near-misses that must stay apart, and
// --delete-later deleting exactly the later records of each group.
#include "tests/tools/tool_fixture.h"
#include "maillist/record.h"

namespace {

using Groups = GroupsOfRecords;

// Record numbers are the row numbers; the comment says what a row tests.
const std::vector<std::vector<std::string>> kList = {
    /* 0 */ {"1", "Ann Lee", "12 Oak St", "", "Austin", "TX", "78701"},
    /* 1 */ {"2", "ANN LEE", "12 Oak Street", "", "Austin", "TX", "78701-1234"},   // case, St, ZIP+4
    /* 2 */ {"3", "José Muñoz", "5 N Main Ave", "", "New York", "NY", "10001"},
    /* 3 */ {"4", "JOSE MUNOZ", "5 North Main Avenue", "", "New York", "NY", "10001"},   // accents, N, Ave
    /* 4 */ {"5", "Lee, Bob", "7 Elm Rd.", "Apt 3", "Dallas", "TX", "75201"},
    /* 5 */ {"6", "Bob Lee", "7 Elm Road", "# 3", "Dallas", "TX", "75201"},   // word order, Apt = #
    /* 6 */ {"7", "Mary O'Brien", "40 Maple Drive", "", "Chicago", "IL", "60601"},
    /* 7 */ {"8", "mary obrien", "40 Mapel Dr", "", "Chicago", "IL", "60601"},   // a typo, same ZIP
    /* 8 */ {"9", "Ann Lee", "14 Oak St", "", "Austin", "TX", "78701"},   // another house number
    /* 9 */ {"10", "Anne Lee", "12 Oak St", "", "Austin", "TX", "78701"},   // another name
    /* 10 */ {"11", "Mary OBrien", "40 Mapl Dr", "", "Chicago", "IL", "60602"},   // close address, other ZIP
    /* 11 */ {"12", "Smith, Mary Ann", "3 Pine Ln", "", "Boise", "ID", "83702"},
    /* 12 */ {"13", "Mary Ann Smith", "3 Pine Lane", "", "Boise", "ID", "83702"},   // "Family, Given"
    /* 13 */ {"14", "Ann Mary Smith", "3 Pine Lane", "", "Boise", "ID", "83702"},   // three words reordered
    /* 14 */ {"15", "Ann Lee", "12 Oak St", "", "Austin", "TX", "78701"},   // deleted below
    /* 15 */ {"16", "Carl Day", "", "", "", "", ""},
    /* 16 */ {"17", "Carl Day", "", "", "", "", ""},   // a name alone is not enough
};

TEST(ToolDuplicates, GroupsKnownPairsAndNothingElse) {
    ScratchDir dir;
    MakePairOfTexts(kList, {14});
    ToolRun r = RunTool({"duplicates"});
    EXPECT_EQ(r.status, 1) << r.err;   // some found
    EXPECT_EQ(GroupsShown(r.out), (Groups{{0, 1}, {2, 3}, {4, 5}, {6, 7}, {11, 12}})) << r.out;
    // Each record's fields are shown, accents as their characters.
    EXPECT_NE(r.out.find("  record 2, entry 3\n    name      José Muñoz\n    address1  5 N Main Ave\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("5 groups, 5 records that repeat an earlier one"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

// A ZIP+4 and a spelled-out street, alone with different people: one group.
TEST(ToolDuplicates, ZipPlusFourAndSpelledOutStreetMeetOnlyEachOther) {
    ScratchDir dir;
    MakePairOfTexts({{"1", "Ann Lee", "12 Oak St", "", "Austin", "TX", "78701"},
                     {"2", "Ben Ode", "12 Oak St", "", "Austin", "TX", "78701"},
                     {"3", "ANN LEE", "12 Oak Street", "", "Austin", "TX", "78701-1234"},
                     {"4", "Ann Lee", "21 Oak St", "", "Austin", "TX", "78701"}});
    ToolRun r = RunTool({"duplicates"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(GroupsShown(r.out), (Groups{{0, 2}})) << r.out;
}

TEST(ToolDuplicates, NoneFoundIsStatusZero) {
    ScratchDir dir;
    MakePair(30);
    ToolRun r = RunTool({"duplicates"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "no probable duplicates among 30 records\n");
}

TEST(ToolDuplicates, DeleteLaterKeepsTheFirstOfEachGroupWhenConfirmed) {
    ScratchDir dir;
    MakePairOfTexts(kList, {14});
    const std::map<int32_t, tool::Record> before = LiveRecords();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string answer;
        bool deletes;
    };
    const Case cases[] = {
        {"answered no", {"duplicates", "--delete-later"}, "n\n", false},
        {"no answer at all", {"duplicates", "--delete-later"}, "", false},
        {"answered yes", {"duplicates", "--delete-later"}, "y\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ToolRun r = RunTool(c.args, c.answer);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.out.find("  record 1, entry 2 (to be deleted)"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("  record 0, entry 1 (kept)"), std::string::npos) << r.out;
        std::map<int32_t, tool::Record> want = before;
        if (c.deletes)
            for (int32_t n : {1, 3, 5, 7, 12}) want.erase(n);
        EXPECT_EQ(LiveRecords(), want);
    }
    // Nothing repeats any more.
    ToolRun again = RunTool({"duplicates", "--delete-later", "--yes"});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    ToolRun chk = RunTool({"check"});
    EXPECT_EQ(chk.status, 0) << chk.out;
}

// A deletion that fails part way (each write in turn failing, as on a full
// disk) stops there and says how many went before it: those are gone, the
// records after it are all still there, and the pair checks whole.
TEST(ToolDuplicates, ADeletionThatFailsStopsAndSaysHowFarItGot) {
    ScratchDir dir;
    MakePairOfTexts(kList, {14});
    const std::map<int32_t, tool::Record> before = LiveRecords();
    const std::string dat = ReadFile("maillst_.DAT"), idx = ReadFile("maillst_.IDX");
    const std::vector<int32_t> doomed = {1, 3, 5, 7, 12};
    FaultClear();
    ASSERT_EQ(RunArgsHere({"duplicates", "--delete-later", "--yes"}).status, 1);
    const long writes = FaultCount(FaultOp::Write);
    int stopped = 0;
    for (long nth = 1; nth <= writes; ++nth) {
        SCOPED_TRACE("write " + std::to_string(nth) + " of " + std::to_string(writes));
        WriteFile("maillst_.DAT", dat);
        WriteFile("maillst_.IDX", idx);
        fs::remove("maillst_.IDX.dirty");
        FaultInject(FaultOp::Write, nth, ENOSPC);
        ToolRun r = RunArgsHere({"duplicates", "--delete-later", "--yes"});
        FaultClear();
        std::map<int32_t, tool::Record> live = LiveRecords();
        if (r.status == 1) {   // the fault hit nothing a deletion needed
            EXPECT_EQ(live.size(), before.size() - doomed.size());
            continue;
        }
        ++stopped;
        ASSERT_EQ(r.status, 2) << r.err;
        int failed = -1, done = -1;
        ASSERT_EQ(std::sscanf(r.err.c_str(), "talloway-tool duplicates: record %d cannot be deleted: %*[^;]; %d",
                              &failed, &done),
                  2)
            << r.err;
        ASSERT_GE(done, 0);
        ASSERT_LT(done, static_cast<int>(doomed.size()));
        EXPECT_EQ(failed, doomed[static_cast<size_t>(done)]);
        std::map<int32_t, tool::Record> want = before;
        for (int k = 0; k < done; ++k) want.erase(doomed[static_cast<size_t>(k)]);
        live.erase(failed);   // the one that failed may have gone either way
        want.erase(failed);
        EXPECT_EQ(live, want);
        ToolRun chk = RunTool({"check"});
        EXPECT_EQ(chk.status, 0) << chk.out << chk.err;
    }
    EXPECT_GE(stopped, static_cast<int>(doomed.size()));   // each deletion stopped at least once
}

// A damaged pair is refused with status 2, never 1: a script must not take
// the refusal for "duplicates found".
TEST(ToolDuplicates, ADamagedPairIsRefusedApartFromFindings) {
    ScratchDir dir;
    MakePairOfTexts(kList);
    // Damage the cheap checks at open do not see (they would have the
    // reader read through an index made from the data file): the list of
    // spare blocks starts at a block the record-number index uses.
    int slot = IDXOpenRead("maillst_.IDX");
    ASSERT_GE(slot, 0);
    IndexDesc d{};
    ASSERT_EQ(IDXGetDesc(slot, IDX_RECNO, &d), 0);
    IDXClose(slot);
    FileBytes idx("maillst_.IDX");
    IdxPut32(idx.at(IFH_FREE_HEAD), static_cast<uint32_t>(d.root));
    idx.save();
    ToolRun r = RunTool({"duplicates"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("talloway-tool duplicates: the pair is damaged ("), std::string::npos) << r.err;
}

// Listing reads beside the program; deleting changes the pair and refuses.
TEST(ToolDuplicates, ListsWhileThePairIsOpenButDeletesOnlyWhenItIsNot) {
    ScratchDir dir;
    MakePairOfTexts(kList);
    int h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    ToolRun list = RunTool({"duplicates"});
    EXPECT_EQ(list.status, 1) << list.err;
    EXPECT_EQ(GroupsShown(list.out).size(), 5u) << list.out;
    ToolRun del = RunTool({"duplicates", "--delete-later", "--yes"});
    EXPECT_EQ(del.status, 3);
    EXPECT_NE(del.err.find("in use"), std::string::npos) << del.err;
    ISMClose(h);
    EXPECT_EQ(LiveRecords().size(), kList.size());
    ToolRun yesAlone = RunTool({"duplicates", "--yes"});
    EXPECT_EQ(yesAlone.status, 2);
    EXPECT_NE(yesAlone.err.find("--yes goes with --delete-later"), std::string::npos) << yesAlone.err;
}

}  // namespace
