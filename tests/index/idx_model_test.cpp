// idx_model_test.cpp - random inserts, deletes, finds, prefix finds and
// steps in both directions on several indexes of one file, each checked
// against an ordered in-memory model; the whole file is checked after every
// batch and after reopening.  Seeds are fixed so a failure repeats.
#include "idx_test_util.h"

#include <algorithm>
#include <cstdio>
#include <random>

using namespace idxtest;

namespace {

#ifdef IDX_TEST_SMALL
constexpr int kOps = 12000;
#else
constexpr int kOps = 60000;
#endif
constexpr int kBatch = 500;
constexpr int kReopenEvery = 8;   // batches

struct Entry {
    Bytes key;
    int32_t rec;
};

// The position of an index in model terms: on entry p, in the gap before
// entry p (IDXCurKey gives nothing, IDXNextKey gives p, IDXPrevKey p - 1),
// or none.
struct Pos {
    enum Kind { None, At, Gap } kind = None;
    size_t p = 0;
};

struct Config {
    int k;
    int unique;
    int alphabetPrefix;   // leading bytes drawn from a small alphabet, the rest fixed; 0: all random
    int weight;           // share of the operations
};

struct Model {
    Config cfg{};
    int number = -1;
    std::vector<Entry> entries;   // in index order: keys ascending, newest first among equals
    Pos pos;                      // in memory
    Pos written;                  // as of the last write of block 0
};

const std::array<uint8_t, 6> kAlphabet{0x00, 0x41, 0x61, 0x7F, 0x80, 0xFF};

int Cmp(const Bytes& a, const Bytes& b, int m) {
    for (int i = 0; i < m; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

// First entry whose first m key bytes are not below the key's.
size_t LowerBound(const Model& md, const Bytes& key, int m) {
    size_t lo = 0, hi = md.entries.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (Cmp(md.entries[mid].key, key, m) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

class ModelRun {
public:
    ModelRun(std::vector<Config> configs, uint32_t seed, std::string path)
        : rng_(seed), path_(std::move(path)) {
        slot_ = IDXCreate(path_.c_str(), 158);
        EXPECT_GE(slot_, 0);
        for (const Config& c : configs) {
            Model m;
            m.cfg = c;
            m.number = IDXAddIndex(slot_, 0, c.k, c.unique);
            EXPECT_GE(m.number, 0);
            models_.push_back(std::move(m));
        }
    }

    int slot() const { return slot_; }
    Model& model(size_t i) { return models_[i]; }

    // One random operation.  `insertPct` and `deletePct` weight the changes;
    // `leftPct` is the share of deletes taken from the start of the index.
    void Step(int insertPct, int deletePct, int leftPct) {
        int total = 0;
        for (const Model& m : models_) total += m.cfg.weight;
        int pick = static_cast<int>(Rand(static_cast<size_t>(total)));
        size_t which = 0;
        while (pick >= models_[which].cfg.weight) pick -= models_[which++].cfg.weight;
        Model& md = models_[which];
        int roll = static_cast<int>(Rand(100));
        if (roll < insertPct)
            Insert(md);
        else if (roll < insertPct + deletePct)
            Delete(md, static_cast<int>(Rand(100)) < leftPct);
        else
            Read(md);
    }

    void CheckWhole() {
        IdxCheckReport rep = ExpectWhole(slot_);
        long total = 0;
        for (const Model& md : models_) total += static_cast<long>(md.entries.size());
        EXPECT_EQ(rep.entries, total);
    }

    void Reopen() {
        ASSERT_EQ(IDXClose(slot_), 0);
        slot_ = IDXOpen(path_.c_str());
        ASSERT_GE(slot_, 0);
        for (Model& md : models_) md.pos = md.written;
    }

    void Close() { IDXClose(slot_); }

private:
    std::mt19937 rng_;
    std::string path_;
    int slot_ = -1;
    std::vector<Model> models_;
    int32_t nextRec_ = 0;

    size_t Rand(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

    Bytes FreshKey(const Config& c) {
        Bytes key(static_cast<size_t>(c.k), 'x');
        for (int i = 0; i < c.alphabetPrefix && i < c.k; ++i) key[static_cast<size_t>(i)] = kAlphabet[Rand(kAlphabet.size())];
        if (c.alphabetPrefix == 0)
            for (auto& b : key) b = static_cast<uint8_t>(Rand(256));
        return key;
    }

    // A key for a search or an insertion: often one the index holds.
    Bytes SomeKey(const Model& md) {
        if (!md.entries.empty() && Rand(100) < 40) return md.entries[Rand(md.entries.size())].key;
        return FreshKey(md.cfg);
    }

    void SnapshotWritten() {
        for (Model& m : models_) m.written = m.pos;
    }

    void ExpectEntry(const Model& md, size_t p, int32_t got, const Bytes& key, const char* op) {
        ASSERT_LT(p, md.entries.size()) << op;
        EXPECT_EQ(got, md.entries[p].rec) << op << " index " << md.number << " entry " << p;
        EXPECT_EQ(key, md.entries[p].key) << op << " index " << md.number << " entry " << p;
    }

    void Insert(Model& md) {
        Bytes key = SomeKey(md);
        int32_t rec = nextRec_++;
        size_t at = LowerBound(md, key, md.cfg.k);
        bool dup = md.cfg.unique && at < md.entries.size() && md.entries[at].key == key;
        int16_t errBefore = IDXErr;
        int r = IDXAddKey(slot_, md.number, key.data(), rec);
        if (dup) {
            ASSERT_EQ(r, -1);
            ASSERT_EQ(IDXErr, IDXERR_DUPLICATE);
            return;
        }
        ASSERT_EQ(r, 0) << "IDXErr " << IDXErr;
        EXPECT_EQ(IDXErr, errBefore);   // not reset by an insertion
        md.entries.insert(md.entries.begin() + static_cast<long>(at), Entry{key, rec});
        md.pos = {Pos::At, at};
        SnapshotWritten();
        Bytes cur(static_cast<size_t>(md.cfg.k));
        ExpectEntry(md, at, IDXCurKey(slot_, md.number, cur.data()), cur, "cur after add");
    }

    void Delete(Model& md, bool fromLeft) {
        if (md.entries.empty() || Rand(100) < 15) {
            DeleteAbsent(md);
            return;
        }
        size_t q = fromLeft ? 0 : Rand(md.entries.size());
        Entry victim = md.entries[q];
        Bytes buf = victim.key;
        ASSERT_EQ(IDXDelKey(slot_, md.number, buf.data(), victim.rec), 0) << "IDXErr " << IDXErr;
        ASSERT_EQ(IDXErr, 0);
        md.entries.erase(md.entries.begin() + static_cast<long>(q));
        SnapshotWritten();
        // The position is on the follower when it shares the leaf, else in
        // the gap; an emptied index has none.
        Bytes cur(static_cast<size_t>(md.cfg.k));
        int32_t got = IDXCurKey(slot_, md.number, cur.data());
        if (md.entries.empty()) {
            EXPECT_EQ(got, -1);
            md.pos = {};
        } else if (got == -1) {
            md.pos = {Pos::Gap, q};
        } else {
            ExpectEntry(md, q, got, cur, "cur after delete");
            md.pos = {Pos::At, q};
        }
        md.written = md.pos;
    }

    void DeleteAbsent(Model& md) {
        Bytes key = SomeKey(md);
        size_t at = LowerBound(md, key, md.cfg.k);
        size_t end = at;
        while (end < md.entries.size() && md.entries[end].key == key) ++end;
        int32_t rec = nextRec_ + 1000000;   // no entry carries it
        Bytes buf = key;
        ASSERT_EQ(IDXDelKey(slot_, md.number, buf.data(), rec), -1);
        ASSERT_EQ(IDXErr, IDXERR_NOT_FOUND);
        if (end == at) {
            SnapshotWritten();   // the failed search wrote block 0
        } else if (end < md.entries.size()) {
            md.pos = {Pos::At, end};   // stepping stopped on the next key
            EXPECT_EQ(buf, md.entries[end].key);
        } else {
            md.pos = {Pos::Gap, md.entries.size()};
        }
    }

    void Read(Model& md) {
        const int k = md.cfg.k;
        Bytes buf(static_cast<size_t>(k), 0xEE);
        const Bytes untouched = buf;
        const size_t n = md.entries.size();
        switch (Rand(8)) {
        case 0:
        case 1: {   // find, whole key or a prefix of some length
            Bytes key = SomeKey(md);
            int len = Rand(3) == 0 ? static_cast<int>(Rand(static_cast<size_t>(k) + 1)) : k + static_cast<int>(Rand(3));
            int m = std::min(len, k);
            size_t at = LowerBound(md, key, m);
            int32_t got = IDXFindKey(slot_, md.number, len, key.data());
            if (at < n && Cmp(md.entries[at].key, key, m) == 0) {
                ASSERT_EQ(got, md.entries[at].rec) << "find len " << len << " index " << md.number;
                EXPECT_EQ(IDXErr, 0);
                md.pos = {Pos::At, at};
            } else {
                ASSERT_EQ(got, -1) << "find len " << len << " index " << md.number;
                EXPECT_EQ(IDXErr, IDXERR_NOT_FOUND);
                SnapshotWritten();
            }
            break;
        }
        case 2: {
            int32_t got = IDXFirstKey(slot_, md.number, buf.data());
            if (n == 0) {
                EXPECT_EQ(got, -1);
                EXPECT_EQ(IDXErr, IDXERR_NO_ENTRY);
                EXPECT_EQ(buf, untouched);
            } else {
                ExpectEntry(md, 0, got, buf, "first");
                md.pos = {Pos::At, 0};
            }
            break;
        }
        case 3: {
            int32_t got = IDXLastKey(slot_, md.number, buf.data());
            if (n == 0) {
                EXPECT_EQ(got, -1);
                EXPECT_EQ(IDXErr, 0);
            } else {
                ExpectEntry(md, n - 1, got, buf, "last");
                md.pos = {Pos::At, n - 1};
            }
            break;
        }
        case 4:
        case 5:
            StepNext(md, buf);
            break;
        case 6:
            StepPrev(md, buf);
            break;
        default: {
            if (Rand(4) == 0) {
                IDXClearPos(slot_, md.number);
                md.pos = {};
                break;
            }
            int32_t got = IDXCurKey(slot_, md.number, buf.data());
            if (md.pos.kind == Pos::At) {
                ExpectEntry(md, md.pos.p, got, buf, "cur");
            } else {
                EXPECT_EQ(got, -1);
                EXPECT_EQ(buf, untouched);
            }
        }
        }
    }

    void StepNext(Model& md, Bytes& buf) {
        const size_t n = md.entries.size();
        int16_t errBefore = IDXErr;
        int32_t got = IDXNextKey(slot_, md.number, buf.data());
        size_t want = 0;
        switch (md.pos.kind) {
        case Pos::None: want = 0; errBefore = 0; break;
        case Pos::At: want = md.pos.p + 1; break;
        case Pos::Gap: want = md.pos.p; break;
        }
        if (want < n) {
            ExpectEntry(md, want, got, buf, "next");
            EXPECT_EQ(IDXErr, errBefore);
            md.pos = {Pos::At, want};
        } else {
            EXPECT_EQ(got, -1);
            EXPECT_EQ(IDXErr, IDXERR_NO_ENTRY);
            if (md.pos.kind != Pos::None) md.pos = {Pos::Gap, n};
        }
    }

    void StepPrev(Model& md, Bytes& buf) {
        const size_t n = md.entries.size();
        int16_t errBefore = IDXErr;
        int32_t got = IDXPrevKey(slot_, md.number, buf.data());
        if (md.pos.kind == Pos::None) {
            if (n == 0) {
                EXPECT_EQ(got, -1);
                EXPECT_EQ(IDXErr, 0);
            } else {
                ExpectEntry(md, n - 1, got, buf, "prev without position");
                md.pos = {Pos::At, n - 1};
            }
            return;
        }
        size_t p = md.pos.p;
        if (p == 0) {
            EXPECT_EQ(got, -1);
            EXPECT_EQ(IDXErr, IDXERR_NO_ENTRY);
            return;
        }
        ExpectEntry(md, p - 1, got, buf, "prev");
        EXPECT_EQ(IDXErr, errBefore);
        md.pos = {Pos::At, p - 1};
    }
};

struct Phase {
    int untilPct;   // of kOps
    int insertPct, deletePct, leftPct;
};
using Phases = std::vector<Phase>;

// Grow, churn, shrink (mostly from the left, as the record manager takes
// free numbers), and grow again.
const Phases kGrowChurnShrink{
    {40, 62, 10, 20},
    {60, 35, 35, 30},
    {88, 8, 62, 60},
    {100, 50, 20, 30},
};

// Grow, then drain every index down to nothing, then grow again.
const Phases kDrain{
    {35, 75, 5, 20},
    {70, 3, 95, 50},
    {100, 60, 25, 30},
};

struct Expect {
    std::vector<int> depthAtPeak;   // least tree depth per index when phase 1 ends
    bool emptyAfterPhase2 = false;  // every index drained by the end of phase 2
};

void RunModel(IdxTest& t, const std::vector<Config>& configs, uint32_t seed, const Phases& phases,
              const Expect& expect) {
    ModelRun run(configs, seed, t.Path());
    size_t phase = 0;
    for (int op = 0; op < kOps; ++op) {
        while (op * 100 >= phases[phase].untilPct * kOps) {
            ++phase;
            for (size_t i = 0; i < configs.size(); ++i) {
                if (phase == 1 && i < expect.depthAtPeak.size()) {
                    EXPECT_GE(TreeDepth(run.slot(), run.model(i).number), expect.depthAtPeak[i]) << "index " << i;
                }
                if (phase == 2 && expect.emptyAfterPhase2) {
                    EXPECT_EQ(run.model(i).entries.size(), 0u) << "index " << i;
                }
            }
        }
        const Phase& ph = phases[phase];
        run.Step(ph.insertPct, ph.deletePct, ph.leftPct);
        if (::testing::Test::HasFatalFailure()) return;
        if ((op + 1) % kBatch == 0) {
            run.CheckWhole();
            if (((op + 1) / kBatch) % kReopenEvery == 0) {
                run.Reopen();
                run.CheckWhole();
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
    run.Reopen();
    run.CheckWhole();
    run.Close();
}

}  // namespace

class IdxModel : public IdxTest {};

// Six indexes in one file: K = 1, 4 and 30, unique and not, and the
// largest key length (two entries per node), where trees get deep fast.
TEST_F(IdxModel, MixedIndexesAgreeWithTheModel) {
    std::vector<Config> configs{
        {1, 0, 0, 2},      // every byte value, many duplicates
        {4, 1, 0, 3},      // random 4-byte keys, unique
        {4, 0, 2, 2},      // few distinct keys: long runs of duplicates across leaves
        {30, 1, 8, 4},     // prefix-rich keys, unique
        {30, 0, 3, 3},
        {242, 0, 3, 1},
    };
#ifdef IDX_TEST_SMALL
    Expect expect{{1, 1, 1, 3, 3, 4}};
#else
    Expect expect{{2, 2, 2, 4, 4, 4}};
#endif
    RunModel(*this, configs, 20240611u, kGrowChurnShrink, expect);
}

// Deep trees drained to nothing (interior nodes left over an empty leaf)
// and grown again, with long runs of equal keys.
TEST_F(IdxModel, DeepTreesDrainedToEmptyAndRegrown) {
    std::vector<Config> configs{{4, 0, 1, 1}, {30, 0, 2, 1}, {242, 1, 3, 1}};
#ifdef IDX_TEST_SMALL
    Expect expect{{2, 3, 4}, true};
#else
    Expect expect{{3, 4, 4}, true};
#endif
    RunModel(*this, configs, 7u, kDrain, expect);
}
