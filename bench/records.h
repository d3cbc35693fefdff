// records.h - the benchmark's name-and-address records and what every
// engine must return.
//
// A record is a pure function of (seed, generation number): record g has the
// layout of the mailing-list file (entry number in its stored long
// form, then blank-padded upper-case text fields), so no table of records is
// kept in memory and the benchmark's own footprint does not grow with N.
//
// The workloads change the file in a fixed way, so the set of live records
// after each one is known without storing it (ExpectedLive):
//   add       record numbers 0..N-1 hold generations 0..N-1
//   update    N/10 distinct numbers UpdateTarget(j) get generation N + j
//   delete    every even number is deleted
//   re-add    generations 2N .. 2N + N/2 - 1 are added (numbers reused)
//
// A Digest sums a 64-bit hash of every record returned, so two engines that
// return the same records in any order give the same digest.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "maillist/record.h"

namespace bench {

// The record's layout is the mailing list's own (maillist/record.h).
constexpr int REC_LEN = maillist::kRecLen;
constexpr int NAME_OFFSET = maillist::FieldOf(maillist::Field::Name).offset;
constexpr int NAME_LEN = maillist::FieldOf(maillist::Field::Name).width;

using Rec = std::array<uint8_t, REC_LEN>;

// One column of the record: name, offset and width (the SQLite table
// stores each as its own column): entry number (4-byte stored long), then
// the nine text fields.
using Column = maillist::RecordField;
constexpr int COLUMNS = maillist::kFieldCount;
inline constexpr const std::array<Column, COLUMNS>& RecColumns = maillist::MailFields;

// The entry number of a record as an integer, and back to its stored form
// (big-endian, sign bit inverted).
int64_t LoadEntryNo(const uint8_t* stored);
void StoreEntryNo(int64_t value, uint8_t* stored);

Rec MakeRec(uint64_t seed, uint64_t gen);

uint64_t HashRec(const uint8_t* rec);

struct Digest {
    uint64_t count = 0;
    uint64_t sum = 0;
    void Add(const uint8_t* rec) {
        ++count;
        sum += HashRec(rec);
    }
    bool operator==(const Digest&) const = default;
    std::string Text() const;
};

// True when the record's name field matches a query of `prefix` followed by
// "*" (the rule of the search by example: "*" ends the comparison with a
// match, every character before it must be equal; case matters).
inline bool NameMatches(const uint8_t* rec, const std::string& prefix) {
    const uint8_t* name = rec + NAME_OFFSET;
    for (size_t i = 0; i < prefix.size(); i++) {
        if (name[i] != static_cast<uint8_t>(prefix[i])) return false;
    }
    return true;
}

// splitmix64: the benchmark's only random source.
struct Rng {
    uint64_t state;
    explicit Rng(uint64_t seed) : state(seed) {}
    uint64_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t Below(uint64_t n) { return Next() % n; }
};

// The random sequence of the read workload (record numbers 0..N-1).
uint64_t ReadSeed(uint64_t seed);

// The update workload touches N/10 distinct numbers in a scattered order:
// j -> (a * j + b) mod N with a coprime to N.
struct UpdatePlan {
    uint64_t n = 0, a = 1, b = 0, aInverse = 1, count = 0;
    explicit UpdatePlan(uint64_t n);
    uint64_t Target(uint64_t j) const;
    // The j that updates number `recNo`, or -1 when it is not updated.
    int64_t UpdateOf(uint64_t recNo) const;
};

enum class Phase { Added, Updated, Readded };

// For each prefix, the digest of every live record after `phase` whose name
// begins with it ("" matches every record); one pass over the records.
std::vector<Digest> ExpectedLive(uint64_t seed, uint64_t n, Phase phase,
                                 const std::vector<std::string>& prefixes);

// The prefixes of the search workloads: the first two letters of surnames
// that occur in the generated names, each distinct.
const std::vector<std::string>& ScanPrefixes();
// Every distinct two-letter start of a generated surname, for the prefix
// reads through the name index.
const std::vector<std::string>& IndexPrefixes();

}  // namespace bench
