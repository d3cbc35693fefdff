// records.cpp - generated records, their hash and the expected live sets.
#include "bench/records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <set>

namespace bench {

namespace {

// The order and size of this table are part of the generated data: Pick indexes it by remainder,
// so any change to it alters the records and every digest built from them. Each name needs at
// least two letters, since TwoLetterStarts cuts that many.
constexpr std::array<const char*, 100> kSurnames = {
    "SMITH", "JOHNSON", "WILLIAMS", "BROWN", "JONES", "GARCIA", "MILLER", "DAVIS",
    "RODRIGUEZ", "MARTINEZ", "HERNANDEZ", "LOPEZ", "GONZALEZ", "WILSON", "ANDERSON",
    "THOMAS", "TAYLOR", "MOORE", "JACKSON", "MARTIN", "LEE", "PEREZ", "THOMPSON",
    "WHITE", "HARRIS", "SANCHEZ", "CLARK", "RAMIREZ", "LEWIS", "ROBINSON", "WALKER",
    "YOUNG", "ALLEN", "KING", "WRIGHT", "SCOTT", "TORRES", "NGUYEN", "HILL", "FLORES",
    "GREEN", "ADAMS", "NELSON", "BAKER", "HALL", "RIVERA", "CAMPBELL", "MITCHELL",
    "CARTER", "ROBERTS", "GOMEZ", "PHILLIPS", "EVANS", "TURNER", "DIAZ", "PARKER",
    "CRUZ", "EDWARDS", "COLLINS", "REYES", "STEWART", "MORRIS", "MORALES", "MURPHY",
    "COOK", "ROGERS", "GUTIERREZ", "ORTIZ", "MORGAN", "COOPER", "PETERSON", "BAILEY",
    "REED", "KELLY", "HOWARD", "RAMOS", "KIM", "COX", "WARD", "RICHARDSON", "WATSON",
    "BROOKS", "CHAVEZ", "WOOD", "JAMES", "BENNETT", "GRAY", "MENDOZA", "RUIZ",
    "HUGHES", "PRICE", "ALVAREZ", "CASTILLO", "SANDERS", "PATEL", "MYERS", "LONG",
    "ROSS", "FOSTER", "SMYTHE"};

constexpr std::array<const char*, 40> kFirstNames = {
    "JAMES", "MARY", "ROBERT", "PATRICIA", "JOHN", "JENNIFER", "MICHAEL", "LINDA",
    "DAVID", "ELIZABETH", "WILLIAM", "BARBARA", "RICHARD", "SUSAN", "JOSEPH", "JESSICA",
    "THOMAS", "SARAH", "CHARLES", "KAREN", "CHRISTOPHER", "LISA", "DANIEL", "NANCY",
    "MATTHEW", "BETTY", "ANTHONY", "MARGARET", "MARK", "SANDRA", "DONALD", "ASHLEY",
    "STEVEN", "KIMBERLY", "PAUL", "EMILY", "ANDREW", "DONNA", "JOSHUA", "MICHELLE"};

constexpr std::array<const char*, 24> kStreets = {
    "OAK", "MAPLE", "PINE", "CEDAR", "ELM", "WASHINGTON", "LAKE", "HILL", "PARK",
    "MAIN", "CHURCH", "HIGH", "MILL", "RIVER", "SPRING", "RIDGE", "MEADOW", "FOREST",
    "SUNSET", "VALLEY", "WILLOW", "CHESTNUT", "FRANKLIN", "LINCOLN"};

constexpr std::array<const char*, 6> kStreetKinds = {"ST", "AVE", "RD", "LN", "DR", "CT"};

struct City {
    const char* name;
    const char* state;
};
// Name and state are picked together by one index, so a record never mixes the city of one entry
// with the state of another.
constexpr std::array<City, 20> kCities = {{
    {"SPRINGFIELD", "IL"}, {"PORTLAND", "OR"}, {"FRANKLIN", "TN"}, {"GREENVILLE", "SC"},
    {"BRISTOL", "CT"}, {"CLINTON", "IA"}, {"SALEM", "MA"}, {"FAIRVIEW", "TX"},
    {"MADISON", "WI"}, {"GEORGETOWN", "KY"}, {"ARLINGTON", "VA"}, {"CHESTER", "PA"},
    {"DAYTON", "OH"}, {"AUBURN", "AL"}, {"DOVER", "DE"}, {"OXFORD", "MS"},
    {"RIVERSIDE", "CA"}, {"BURLINGTON", "VT"}, {"LEXINGTON", "NE"}, {"ASHLAND", "OR"}}};

constexpr std::array<const char*, 4> kTypes = {"A  ", "B  ", "VIP", "X  "};

// Blank-pads `text` (cut at the width) into a field.
void PutText(uint8_t* field, int width, const char* text) {
    // Blanks go in first, so a short text overwrites only its own length and leaves no terminator;
    // an empty text gives an all-blank field.
    std::memset(field, ' ', static_cast<size_t>(width));
    size_t n = std::min(std::strlen(text), static_cast<size_t>(width));
    std::memcpy(field, text, n);
}

// Meant for the text columns, 1 and up; column 0 holds the binary entry number, which StoreEntryNo
// writes.
void PutColumn(Rec& rec, int column, const char* text) {
    const Column& c = RecColumns[static_cast<size_t>(column)];
    PutText(rec.data() + c.offset, c.width, text);
}

template <size_t N>
const char* Pick(const std::array<const char*, N>& list, uint64_t r) {
    // Callers shift r so that choices made from one random number start at different bits.
    return list[r % N];
}

uint64_t Gcd(uint64_t a, uint64_t b) { return std::gcd(a, b); }

// The inverse of a modulo n (a coprime to n), by the extended Euclid.
uint64_t InverseMod(uint64_t a, uint64_t n) {
    // Signed 128-bit values are needed because the coefficients go negative. Each round keeps t *
    // a congruent to r modulo n, so t is the inverse once r reaches 1. For a = 3, n = 10, t ends
    // at -3 and becomes 7; 3 * 7 = 21, which leaves 1.
    __int128 t = 0, newT = 1, r = n, newR = a;
    while (newR != 0) {
        __int128 q = r / newR;
        __int128 tmp = t - q * newT;
        t = newT;
        newT = tmp;
        tmp = r - q * newR;
        r = newR;
        newR = tmp;
    }
    if (t < 0) t += n;
    return static_cast<uint64_t>(t);
}

std::vector<std::string> TwoLetterStarts() {
    // The set sorts the starts and drops repeats: SMITH and SMYTHE both give one SM.
    std::set<std::string> starts;
    for (const char* s : kSurnames) starts.insert(std::string(s, 2));
    return {starts.begin(), starts.end()};
}

}  // namespace

int64_t LoadEntryNo(const uint8_t* s) {
    uint32_t v = (uint32_t{s[0]} << 24) | (uint32_t{s[1]} << 16) | (uint32_t{s[2]} << 8) | s[3];
    return static_cast<int32_t>(v ^ 0x80000000u);
}

// Big-endian with the sign bit flipped, so comparing the bytes gives numeric order: -1 is stored
// as 7F FF FF FF and 1 as 80 00 00 01. Values outside 32 bits are cut.
void StoreEntryNo(int64_t value, uint8_t* s) {
    uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(value)) ^ 0x80000000u;
    s[0] = static_cast<uint8_t>(v >> 24);
    s[1] = static_cast<uint8_t>(v >> 16);
    s[2] = static_cast<uint8_t>(v >> 8);
    s[3] = static_cast<uint8_t>(v);
}

// The record depends on seed and gen alone, which lets ExpectedLive rebuild any record without
// storing it. The sequence of Next calls and the bits taken from each result must stay as they
// are, or the data changes.
Rec MakeRec(uint64_t seed, uint64_t gen) {
    Rng rng(seed ^ (gen * 0xD1B54A32D192ED03ull));
    Rec rec{};
    char text[64];
    // The remainder keeps the entry number within the 32 bits that StoreEntryNo can hold.
    StoreEntryNo(static_cast<int64_t>(gen % 1000000000), rec.data());

    uint64_t r = rng.Next();
    std::snprintf(text, sizeof text, "%s %s %c", Pick(kSurnames, r), Pick(kFirstNames, r >> 16),
                  static_cast<char>('A' + (r >> 32) % 26));
    PutColumn(rec, 1, text);

    r = rng.Next();
    std::snprintf(text, sizeof text, "%u %s %s", static_cast<unsigned>(1 + r % 9999),
                  Pick(kStreets, r >> 16), Pick(kStreetKinds, r >> 24));
    PutColumn(rec, 2, text);
    // One value in four gives an apartment; otherwise the empty text blanks the column.
    if ((r >> 32) % 4 == 0) {
        std::snprintf(text, sizeof text, "APT %u", static_cast<unsigned>(1 + (r >> 40) % 400));
    } else {
        text[0] = '\0';
    }
    PutColumn(rec, 3, text);

    r = rng.Next();
    const City& city = kCities[r % kCities.size()];
    PutColumn(rec, 4, city.name);
    PutColumn(rec, 5, city.state);
    std::snprintf(text, sizeof text, "%05u", static_cast<unsigned>((r >> 8) % 100000));
    PutColumn(rec, 6, text);

    r = rng.Next();
    unsigned area = 200 + static_cast<unsigned>(r % 800);
    unsigned local = static_cast<unsigned>((r >> 16) % 10000);
    std::snprintf(text, sizeof text, "%03u-555-%04u", area, local);
    PutColumn(rec, 7, text);
    if ((r >> 40) % 3 == 0) {
        // The fax is the number after the phone, wrapping from 9999 to 0000.
        std::snprintf(text, sizeof text, "%03u-555-%04u", area, (local + 1) % 10000);
    } else {
        text[0] = '\0';
    }
    PutColumn(rec, 8, text);
    PutColumn(rec, 9, Pick(kTypes, r >> 50));
    return rec;
}

uint64_t HashRec(const uint8_t* rec) {
    uint64_t h = 0x243F6A8885A308D3ull;
    int i = 0;
    for (; i + 8 <= REC_LEN; i += 8) {
        uint64_t w;
        // The copy avoids an unaligned read. Words are taken in the machine's byte order, so
        // hashes match only between machines of the same order.
        std::memcpy(&w, rec + i, 8);
        h = (h ^ w) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 32;
    }
    // Bytes left over after the last full word are mixed in one at a time.
    for (; i < REC_LEN; i++) h = (h ^ rec[i]) * 0x100000001B3ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
}

std::string Digest::Text() const {
    char text[48];
    std::snprintf(text, sizeof text, "%llu:%016llx", static_cast<unsigned long long>(count),
                  static_cast<unsigned long long>(sum));
    return text;
}

uint64_t ReadSeed(uint64_t seed) { return seed ^ 0x5EAD5EAD5EAD5EADull; }

// Update j goes to record (a * j + b) mod n. As a is coprime to n, different j below n hit
// different records. For n = 100: count 10, a = 61, b = 33, aInverse = 41, so the first targets
// are 33, 94 and 55.
UpdatePlan::UpdatePlan(uint64_t size) : n(size), count(size / 10) {
    if (n < 2) return;
    // A multiplier near the golden section of N, coprime to it, scatters the
    // updated numbers over the whole file.
    a = n * 618 / 1000 | 1;
    while (Gcd(a, n) != 1) a += 2;
    b = n / 3;
    aInverse = InverseMod(a % n, n);
}

uint64_t UpdatePlan::Target(uint64_t j) const {
    // The product is formed in 128 bits, since a wrapped 64-bit product would give a wrong
    // remainder. n must not be zero.
    return static_cast<uint64_t>((static_cast<unsigned __int128>(a) * j + b) % n);
}

int64_t UpdatePlan::UpdateOf(uint64_t recNo) const {
    if (n < 2) return -1;
    // Adding n before subtracting keeps the unsigned difference from wrapping. With n = 100,
    // record 55 gives 22, and 41 * 22 = 902 leaves j = 2, undoing Target(2).
    uint64_t diff = (recNo + n - b % n) % n;
    uint64_t j = static_cast<uint64_t>((static_cast<unsigned __int128>(aInverse) * diff) % n);
    // Every record has some j, but only those below count were updated; record 34 gives j = 41, so
    // -1.
    return j < count ? static_cast<int64_t>(j) : -1;
}

// Computes the answer from generator numbers alone: originals use 0 to n - 1, update j uses n + j,
// and re-added record j uses 2n + j. Each prefix gets its own digest, in the order given.
std::vector<Digest> ExpectedLive(uint64_t seed, uint64_t n, Phase phase,
                                 const std::vector<std::string>& prefixes) {
    std::vector<Digest> d(prefixes.size());
    UpdatePlan plan(n);
    auto add = [&](uint64_t gen) {
        Rec rec = MakeRec(seed, gen);
        for (size_t p = 0; p < prefixes.size(); p++) {
            if (NameMatches(rec.data(), prefixes[p])) d[p].Add(rec.data());
        }
    };
    for (uint64_t i = 0; i < n; i++) {
        // Even records are gone in this phase, even if an update had hit them. With n = 100,
        // record 94 is skipped despite update 1, while 55 counts as generator number 102.
        if (phase == Phase::Readded && i % 2 == 0) continue;
        int64_t j = phase == Phase::Added ? -1 : plan.UpdateOf(i);
        add(j < 0 ? i : n + static_cast<uint64_t>(j));
    }
    if (phase == Phase::Readded) {
        for (uint64_t j = 0; j < n / 2; j++) add(2 * n + j);
    }
    return d;
}

const std::vector<std::string>& ScanPrefixes() {
    static const std::vector<std::string> prefixes = {"SM", "JO", "WI", "BR", "MA"};
    return prefixes;
}

const std::vector<std::string>& IndexPrefixes() {
    // Built on the first call and kept, so the returned reference stays valid.
    static const std::vector<std::string> prefixes = TwoLetterStarts();
    return prefixes;
}

}  // namespace bench
