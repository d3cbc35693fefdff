// A power cut at every event of a user index built in bulk (a pair of
// thousands of records, sync on): the pair opens, checks whole, holds every
// record, and the new index is either not there or holds every live record
// in key order, never a part of them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "index/index.h"
#include "isam/isam.h"
#include "platform/platform.h"
#include "testkit/testkit.h"
#include "tests/crash/crash_fixture.h"

namespace {

constexpr int kRecLen = 40;
constexpr int kRecords = 2600;   // past the bulk build's threshold of 2,000 numbers
constexpr int kKeyOff = 8, kKeyLen = 16;

std::vector<uint8_t> RecordOf(int i) {
    std::vector<uint8_t> r(kRecLen, ' ');
    std::string code = "c" + std::to_string(i);
    std::memcpy(r.data(), code.data(), code.size());
    std::string key = "k" + std::to_string((i * 37) % 311);   // repeats: not unique
    std::memcpy(r.data() + kKeyOff, key.data(), key.size());
    return r;
}

TEST(BulkIndexCut, ACutAnywhereLeavesNoIndexOrTheWholeOne) {
    crash::ScratchDir root{"bulk-cut"};
    crash::ScratchDir image{"bulk-cut-image"};
    ISMSetSync(true);
    {
        crash::InDir in(root.path());
        ISMSetSync(false);   // the records themselves: no sync needed to make them
        int h = ISMCreate("maillst", kRecLen);
        ASSERT_GE(h, 0);
        for (int i = 0; i < kRecords; ++i) {
            int32_t n = -1;
            ASSERT_EQ(ISMAddRec(h, RecordOf(i).data(), &n), 0);
        }
        ASSERT_EQ(ISMDelRec(h, 17), 0);
        ASSERT_EQ(ISMClose(h), 0);
        ISMSetSync(true);
    }
    FileRecordStart(root.path().c_str());
    long start = 0, end = 0;
    {
        crash::InDir in(root.path());
        int h = ISMOpen("maillst");
        ASSERT_GE(h, 0);
        start = FileRecordMark();
        ASSERT_EQ(ISMAddIndex(h, kKeyOff, kKeyLen, 0), FIRST_USER_INDEX);
        end = FileRecordMark();
        ASSERT_EQ(ISMClose(h), 0);
    }
    ASSERT_GT(end, start);
    int whole = 0, absent = 0;
    for (long k = start; k <= end; ++k) {
        for (PowerCut::Mode m : {PowerCut::LoseAll, PowerCut::KeepSome}) {
            SCOPED_TRACE("cut after event " + std::to_string(k) + " (" + FileRecordDescribe(k - 1) + ")");
            image.Clear();
            PowerCut cut;
            cut.mode = m;
            cut.seed = static_cast<uint64_t>(k) * 7919;
            ASSERT_EQ(FileRecordCut(k, cut, image.path().c_str()), 0);
            crash::InDir in(image.path());
            int h = ISMOpen("maillst");
            ASSERT_GE(h, 0) << ISMErr;
            int slot = ISMIndexSlot(h);
            IdxCheckReport report{};
            EXPECT_EQ(IDXCheckFile(slot, &report), 0) << report.firstDamage;
            uint8_t key[IDX_MAX_KEY_LEN];
            long live = 0, keyed = 0;
            for (int32_t r = IDXFirstKey(slot, IDX_RECNO, key); r >= 0; r = IDXNextKey(slot, IDX_RECNO, key)) ++live;
            EXPECT_EQ(live, kRecords - 1);
            IndexDesc d{};
            ASSERT_EQ(ISMGetIndexDesc(h, FIRST_USER_INDEX, &d), 0);
            if (d.keyLen == 0) {
                ++absent;
            } else {
                std::string last;
                for (int32_t r = IDXFirstKey(slot, FIRST_USER_INDEX, key); r >= 0;
                     r = IDXNextKey(slot, FIRST_USER_INDEX, key)) {
                    std::string now(reinterpret_cast<char*>(key), kKeyLen);
                    EXPECT_LE(last, now);
                    EXPECT_EQ(std::memcmp(RecordOf(r).data() + kKeyOff, key, kKeyLen), 0) << "record " << r;
                    last = now;
                    ++keyed;
                }
                EXPECT_EQ(keyed, live);
                ++whole;
            }
            ASSERT_EQ(ISMClose(h), 0);
        }
    }
    FileRecordStop();
    // Both ends were met: cuts before the descriptor reached the disk, and
    // cuts after the index was whole.
    EXPECT_GT(absent, 0);
    EXPECT_GT(whole, 0);
}

}  // namespace
