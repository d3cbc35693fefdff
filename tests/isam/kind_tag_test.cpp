// The kind tag in the index header (IFH_KIND_TAG): given at the create,
// written with block 0, told by the open pair and by the files alone, and
// kept by every mend of the index.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "tests/isam/isam_fixture.h"

namespace {

constexpr uint32_t kTag = 0x00014457u;   // any tag: the record manager gives it no meaning

class KindTagTest : public IsamTest {
protected:
    uint32_t TagInFile(const std::string& base = "maillst") const {
        std::vector<uint8_t> b = FileBytes(Idx(base));
        return b.size() >= IDX_BLOCK_SIZE ? IdxGet32(&b[IFH_KIND_TAG]) : 0xFFFFFFFFu;
    }
    void FillAndClose(int h) {
        for (int i = 0; i < 40; ++i) Add(h, MakeRec("c" + std::to_string(i), "g" + std::to_string(i % 3)));
        ASSERT_EQ(ISMDelRec(h, 7), 0);
        ASSERT_EQ(ISMClose(h), 0);
    }
};

TEST_F(KindTagTest, GivenAtTheCreateAndKeptByEveryWrite) {
    int h = ISMCreate("maillst", kRecLen, kTag);
    ASSERT_GE(h, 0);
    EXPECT_EQ(ISMKindTag(h), kTag);
    EXPECT_EQ(TagInFile(), kTag);   // on the disk from the first write of block 0
    FillAndClose(h);
    EXPECT_EQ(TagInFile(), kTag);

    int recLen = 0;
    uint32_t tag = 0;
    ASSERT_EQ(ISMReadPairHeader("maillst", &recLen, &tag), 0);
    EXPECT_EQ(recLen, kRecLen);
    EXPECT_EQ(tag, kTag);
    h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    EXPECT_EQ(ISMKindTag(h), kTag);
    ISMClose(h);
    h = ISMOpenRead("maillst");
    ASSERT_GE(h, 0);
    EXPECT_EQ(ISMKindTag(h), kTag);
    ISMClose(h);
    EXPECT_EQ(ISMKindTag(h), -1);   // no open entry

    // A pair made without one has the zeros it always had there.
    h = ISMCreate("plain", kRecLen);
    ASSERT_GE(h, 0);
    EXPECT_EQ(ISMKindTag(h), 0);
    FillAndClose(h);
    EXPECT_EQ(TagInFile("plain"), 0u);

    EXPECT_EQ(ISMReadPairHeader("nothere", &recLen, &tag), -1);
    EXPECT_EQ(ISMSysErr, ENOENT);
}

// Whatever made the index again from the data file, the kind stays.
TEST_F(KindTagTest, EveryMendKeepsIt) {
    struct Case {
        const char* what;
        void (*damage)(const std::string& dat, const std::string& idx);
    };
    const Case cases[] = {
        {"a writer that did not end cleanly",
         [](const std::string&, const std::string& idx) { std::ofstream(idx + ".dirty").put('\n'); }},
        {"nextRecNo far past the data file",
         [](const std::string&, const std::string& idx) {
             std::vector<uint8_t> b = FileBytes(idx);
             IdxPut32(&b[IFH_NEXT_REC_NO], 1000000);
             std::ofstream(idx, std::ios::binary | std::ios::trunc).write(reinterpret_cast<char*>(b.data()),
                                                                           static_cast<std::streamsize>(b.size()));
         }},
        {"a tree beyond reading",
         [](const std::string&, const std::string& idx) {
             std::vector<uint8_t> b = FileBytes(idx);
             IdxPut32(&b[IFH_DESCS + IDX_DESC_SIZE * IDX_RECNO + IDD_ROOT], 0x7FFFFF);
             std::ofstream(idx, std::ios::binary | std::ios::trunc).write(reinterpret_cast<char*>(b.data()),
                                                                           static_cast<std::streamsize>(b.size()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ISMRemove("maillst");
        std::filesystem::remove(Idx() + ".bak");
        int h = ISMCreate("maillst", kRecLen, kTag);
        ASSERT_GE(h, 0);
        FillAndClose(h);
        c.damage(Dat(), Idx());
        h = ISMOpen("maillst");
        ASSERT_GE(h, 0);
        EXPECT_NE(ISMMended(h), 0);
        EXPECT_EQ(ISMKindTag(h), kTag);
        ASSERT_EQ(ISMClose(h), 0);
        EXPECT_EQ(TagInFile(), kTag);
    }

    // The rebuild's way: the data file alone and the old index's block 0.
    int fd = open(Dat().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    IsmRecoverResult res;
    ASSERT_EQ(ISMRecoverIndex(fd, Dat().c_str(), Idx().c_str(), kRecLen, &res), 0) << res.stage;
    close(fd);
    EXPECT_EQ(TagInFile(), kTag);
}

}  // namespace
