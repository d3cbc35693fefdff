// model.h - an in-memory model of a pair with the fixture's two user
// indexes, the outcome each operation should have, and a full comparison of
// an open pair against the model.
#pragma once

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <tuple>
#include <utility>

#include "isam_fixture.h"

// Orders record numbers as the standard indexes do: by their 4-byte image,
// least significant byte first.
struct ByImage {
    static uint32_t Image(int32_t n) { return __builtin_bswap32(static_cast<uint32_t>(n)); }
    bool operator()(int32_t a, int32_t b) const { return Image(a) < Image(b); }
};

enum class OpKind { Add, Update, Delete };

struct Op {
    OpKind kind;
    int32_t recNo;   // Update and Delete
    Rec rec;         // Add and Update
};

inline const char* KindName(OpKind k) {
    return k == OpKind::Add ? "add" : k == OpKind::Update ? "update" : "delete";
}

// What an operation should give: its result, the error globals, and for an
// add the number it takes.
struct Outcome {
    int result;
    Errs errs;
    int32_t recNo;
};

struct Model {
    std::map<int32_t, Rec> live;
    std::set<int32_t, ByImage> free;
    int32_t next = 0;

    std::optional<int32_t> HolderOf(const Rec& r) const {
        for (const auto& [n, rec] : live)
            if (std::equal(rec.begin() + kCodeOff, rec.begin() + kCodeOff + kCodeLen, r.begin() + kCodeOff))
                return n;
        return std::nullopt;
    }

    // The number the next add takes.
    int32_t NextNumber() const { return free.empty() ? next : *free.begin(); }

    // Applies `op` to the model and says what the record manager must give.
    Outcome Apply(const Op& op) {
        switch (op.kind) {
        case OpKind::Add: {
            int32_t n = NextNumber();
            bool fresh = free.empty();
            if (HolderOf(op.rec)) {
                // The slot was written, then zeroed: a fresh number ends up
                // free, a reused one stays free.
                if (fresh) free.insert(next++);
                return Outcome{-1, {ISMERR_INDEX, IDXERR_DUPLICATE, 0}, -1};
            }
            if (fresh) ++next;
            else free.erase(n);
            live[n] = op.rec;
            return Outcome{0, {0, 0, 0}, n};
        }
        case OpKind::Update: {
            if (!live.count(op.recNo)) return Outcome{-1, {ISMERR_READ, IDXERR_NOT_FOUND, 0}, -1};
            auto holder = HolderOf(op.rec);
            if (holder && *holder != op.recNo) return Outcome{-1, {0, 0, 0}, -1};
            live[op.recNo] = op.rec;
            return Outcome{0, {0, 0, 0}, -1};
        }
        case OpKind::Delete:
            // A delete reads the slot before it asks IDX_RECNO: a number
            // without a slot (every number below `next` has one) fails as
            // that read.
            if (op.recNo < 0) return Outcome{-1, {ISMERR_READ, 0, EINVAL}, -1};
            if (op.recNo >= next) return Outcome{-1, {ISMERR_READ, 0, ENODATA}, -1};
            if (!live.count(op.recNo)) return Outcome{-1, {ISMERR_READ, IDXERR_NOT_FOUND, 0}, -1};
            live.erase(op.recNo);
            free.insert(op.recNo);
            return Outcome{0, {0, 0, 0}, -1};
        }
        return Outcome{};
    }
};

// Runs an operation on the pair; for an add, *recNo receives its number.
inline int RunOp(int h, const Op& op, int32_t* recNo) {
    *recNo = -1;
    switch (op.kind) {
    case OpKind::Add: return ISMAddRec(h, op.rec.data(), recNo);
    case OpKind::Update: return ISMUpdRec(h, op.rec.data(), op.recNo);
    case OpKind::Delete: return ISMDelRec(h, op.recNo);
    }
    return -2;
}

// Random operations over a model: codes from a space small enough to
// collide now and then, groups from a short list so that the non-unique
// index holds long runs of equal keys; sometimes a number that is not live.
struct OpMaker {
    std::mt19937 rng;
    int codes;
    explicit OpMaker(uint32_t seed, int codeSpace = 4000) : rng(seed), codes(codeSpace) {}

    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

    Rec RandomRec() {
        return MakeRec("k" + std::to_string(Pick(codes)), "group-" + std::to_string(Pick(12)),
                       std::to_string(Pick(1000000)));
    }

    int32_t SomeNumber(const Model& m) {
        if (m.live.empty() || Pick(10) == 0) return Pick(m.next + 3) - 1;   // maybe not live
        auto it = m.live.begin();
        std::advance(it, Pick(static_cast<int>(m.live.size())));
        return it->first;
    }

    // Adds `addWeight` times out of 10, else updates and deletes evenly.
    Op Next(const Model& m, int addWeight) {
        int r = Pick(10);
        if (r < addWeight) return Op{OpKind::Add, -1, RandomRec()};
        Rec rec = RandomRec();
        int32_t n = SomeNumber(m);
        // Half the updates keep the code, so that only the group moves.
        if (r % 2 == 0 && m.live.count(n))
            std::copy_n(m.live.at(n).begin() + kCodeOff, kCodeLen, rec.begin() + kCodeOff);
        return Op{r % 2 ? OpKind::Update : OpKind::Delete, n, rec};
    }
};

// Every (key, record number) of an index in walk order.
inline std::vector<std::pair<std::string, int32_t>> KeyedEntries(int h, int index) {
    std::vector<std::pair<std::string, int32_t>> out;
    int slot = ISMIndexSlot(h);
    IndexDesc d{};
    IDXGetDesc(slot, index, &d);
    uint8_t key[IDX_MAX_KEY_LEN];
    for (int32_t r = IDXFirstKey(slot, index, key); r >= 0 && out.size() < 1000000;
         r = IDXNextKey(slot, index, key))
        out.emplace_back(std::string(reinterpret_cast<char*>(key), d.keyLen), r);
    return out;
}

// The pair holds exactly what the model says: counters, data file length,
// every live record and every free slot, the free list, the live list and
// both user indexes (their keys in order, the same pairs as the records
// give).
inline void ExpectPairMatches(int h, const Model& m) {
    int slot = ISMIndexSlot(h);
    EXPECT_EQ(IDXRecCount(slot), static_cast<int>(m.live.size() & 0xFFFF));
    EXPECT_EQ(IDXNextRecNo(slot), m.next);
    EXPECT_EQ(FileSize(ISMDataFd(h)), static_cast<long>(m.next) * kRecLen);

    for (const auto& [n, rec] : m.live) {
        Rec got{};
        ASSERT_EQ(ISMReadRec(h, got.data(), n), 0) << "record " << n;
        ASSERT_EQ(got, rec) << "record " << n;
    }
    for (int32_t n : m.free) {
        Rec got{};
        ASSERT_EQ(ISMReadRec(h, got.data(), n), 0) << "free " << n;
        ASSERT_EQ(got, Rec{}) << "free slot " << n;
    }

    auto numbers = [&](int index) {
        std::vector<int32_t> out;
        for (auto& e : KeyedEntries(h, index)) out.push_back(e.second);
        return out;
    };
    std::vector<int32_t> liveOrder, freeOrder(m.free.begin(), m.free.end());
    for (const auto& e : m.live) liveOrder.push_back(e.first);
    std::sort(liveOrder.begin(), liveOrder.end(), ByImage{});
    EXPECT_EQ(numbers(IDX_RECNO), liveOrder);
    EXPECT_EQ(numbers(IDX_FREE), freeOrder);

    for (auto [index, off, len] : {std::tuple{4, kCodeOff, kCodeLen}, std::tuple{5, kGroupOff, kGroupLen}}) {
        auto got = KeyedEntries(h, index);
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end(),
                                   [](auto& a, auto& b) { return a.first < b.first; }))
            << "index " << index << " out of order";
        std::vector<std::pair<std::string, int32_t>> want;
        for (const auto& [n, rec] : m.live) want.emplace_back(TextAt(rec, off, len), n);
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << "index " << index;
    }
}
