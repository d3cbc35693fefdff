// search.cpp - query by example.
//
// The edited form is the query: every field that holds a value is a
// condition, text fields may hold "*" (the rest matches anything) and "?"
// (any one character); a text value that begins with "~" is compared
// without regard to case or accents, "*" and "?" anywhere in it (match.h).  The scan goes through a user index over a filled-in
// field when the file has one, limited to the run of entries sharing the
// query's key prefix, and otherwise through every live record in IDX_RECNO
// order.  Matching record numbers go into CurrentList in the order met.
//
// The full scan meets the records in IDX_RECNO order, whose keys are the
// numbers' bytes least significant first: record 0, 256, 512, ..., then 1,
// 257, ...  Reading them in that order would seek on every record, so the
// scan takes the live numbers from the index (a leaf at a time), reads the
// data file front to back in large reads, tests each live record in place
// there (the bytes a condition fixes first), and then sorts the matches into
// the index's order: the same list, count and order, and the index's
// position ends where the record-by-record walk leaves it.  A pair whose
// index names a slot the data file does not hold whole, or hands out its
// numbers out of key order, or a failed read, is scanned the
// record-by-record way, which stops where such a read fails.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "app/app.h"
#include "isam/isam.h"
#include "platform/platform.h"
#include "maillist/match.h"
#include "maillist/record.h"

namespace {

bool IsEnd(const FormField& field) { return field.col == -1; }

// Records read with one read of the data file: 1 MiB of records.
constexpr int kScanChunkBytes = 1 << 20;
// How far ahead of the record it tests the scan asks for the bytes it will
// test: a page of the file, so that the memory is on its way by then.
constexpr int kAhead = 4096;

// The conditions of a query with the place of each field in a record: the
// test of RecordMatches without asking every field of every record again
// whether the query fills it.  `run` bytes of the field's value are what a
// match holds as they are (a text pattern's literal run, a number's stored
// form), compared first and in place; `decides` when they are the whole test.
struct Condition {
    const FormField* field;
    int offset;
    int run;
    bool decides;
};

std::vector<Condition> ConditionsOf(const FormField* fields) {
    std::vector<Condition> out;
    int offset = 0;
    for (const FormField* f = fields; !IsEnd(*f); f++) {
        if (FieldHasValue(*f)) {
            Condition c{f, offset, FieldStoredSize(*f), true};
            if (f->type == FT_TEXT) c.run = maillist::PatternLiteralRun(f->value, f->width, &c.decides);
            out.push_back(c);
        }
        offset += FieldStoredSize(*f);
    }
    // Every condition must hold, so their order is free: those settled by a
    // comparison of bytes first, then the rest with some bytes to compare
    // first, then the rest.
    auto cost = [](const Condition& c) { return c.decides ? 0 : c.run > 0 ? 1 : 2; };
    std::stable_sort(out.begin(), out.end(),
                     [&](const Condition& a, const Condition& b) { return cost(a) < cost(b); });
    return out;
}

// Whether the record at `rec` meets every condition.  The bytes a condition
// fixes are compared where they lie; a record that passes them all and
// still has a condition to ask is copied first, so that only comparisons
// and that copy read the slot in place.
bool MeetsAll(const std::vector<Condition>& conditions, const uint8_t* rec) {
    for (const Condition& c : conditions) {
        const uint8_t* have = rec + c.offset;
        const uint8_t* want = c.field->value;
        // A short run, compared a byte at a time: most records differ in
        // the first.
        for (int k = 0; k < c.run; k++)
            if (have[k] != want[k]) return false;
    }
    maillist::Record copy;
    bool copied = false;
    for (const Condition& c : conditions) {
        if (c.decides) continue;
        if (!copied) memcpy(copy.data(), rec, copy.size());
        copied = true;
        if (FieldMatches(*c.field, copy.data() + c.offset) != 0) return false;
    }
    return true;
}

// Room for twice the matches; false when there is no memory for it.
bool Grown(std::vector<uint32_t>& v) {
    try {
        v.reserve(std::max<size_t>(64, v.capacity() * 2));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// IDX_RECNO's key is the number's 4 bytes least significant first, compared
// byte by byte: the index's order is the order of the numbers' images with
// their bytes swapped.
uint32_t KeyOrder(uint32_t n) { return __builtin_bswap32(n); }

// One bit a slot, laid out for the index's order: the index hands out the
// numbers by their lowest byte first (0, 256, 512, ... then 1, 257, ...), so
// the bits of the numbers sharing a lowest byte are kept together, in a row
// of their own.  Setting them in that order stays within one row at a time
// where one bit a slot in file order would be spread over the whole map for
// each lowest byte; the scan in file order reads 256 rows side by side.
class LiveSlots {
public:
    explicit LiveSlots(uint32_t slots) : words_((slots / 256 + 64) / 64), bits_(256 * words_) {}
    void Set(uint32_t n) { bits_[Word(n)] |= Bit(n); }
    bool Has(uint32_t n) const { return (bits_[Word(n)] & Bit(n)) != 0; }

private:
    size_t Word(uint32_t n) const { return (n & 0xFF) * words_ + (n >> 14); }
    static uint64_t Bit(uint32_t n) { return uint64_t{1} << ((n >> 8) & 63); }
    size_t words_;
    std::vector<uint64_t> bits_;
};

// Puts numbers into the index's order: a radix sort over the bytes of
// KeyOrder, least significant first (a byte all of them share is passed).
void IntoKeyOrder(std::vector<uint32_t>& v) {
    std::vector<uint32_t> other(v.size());
    for (int shift = 0; shift < 32; shift += 8) {
        std::array<size_t, 257> at{};
        for (uint32_t n : v) at[((KeyOrder(n) >> shift) & 0xFF) + 1]++;
        if (std::find(at.begin() + 1, at.end(), v.size()) != at.end()) continue;
        for (size_t b = 1; b < at.size(); b++) at[b] += at[b - 1];
        for (uint32_t n : v) other[at[(KeyOrder(n) >> shift) & 0xFF]++] = n;
        v.swap(other);
    }
}

// The walk of IDX_RECNO through a file of recLen-byte records read in file
// order, meets(record) telling a match, called on each live record where it
// lies (FileLookAt's rules).  `first` is the number ISMReadKey gave, its
// record already in `rec`.  Returns false, with
// nothing listed, when the record-by-record walk must do it instead: the
// index names a slot the file does not hold whole, or hands out numbers out
// of its key order (a damaged index, whose walk alone says what is listed),
// or a read fails, or there is no memory for the scan.
template <class Meets>
bool ScanLive(int handle, int recLen, uint8_t* rec, int32_t first, int32_t* count, const Meets& meets) try {
    IndexFileSlot header{};
    if (ISMGetHeader(handle, &header) != 0) return false;
    if (IdxGet16(header.header + IFH_REC_LEN) != recLen) return false;
    long size = FileSize(ISMDataFd(handle));
    if (size < 0) return false;
    const uint32_t slots = static_cast<uint32_t>(size / recLen);

    // The live slots, one bit each, from the index's numbers a leaf at a
    // time; the matches are then listed in the index's order by sorting
    // them, which that order being the key order makes the same list.
    LiveSlots live(slots);
    uint32_t top = 0, last = 0, prevKey = 0;
    bool any = false;
    auto take = [&](int32_t n) {
        const auto u = static_cast<uint32_t>(n);
        if (u >= slots || (any && KeyOrder(u) <= prevKey)) return false;
        any = true;
        prevKey = KeyOrder(u);
        live.Set(u);
        top = std::max(top, u + 1);
        last = u;
        return true;
    };
    if (!take(first)) return false;
    constexpr int kRun = 4096;
    std::array<int32_t, kRun> numbers{};
    for (;;) {
        int got = ISMNextKeys(handle, IDX_RECNO, numbers.data(), kRun);
        for (int i = 0; i < got; i++)
            if (!take(numbers[static_cast<size_t>(i)])) return false;
        if (got < kRun) break;
    }
    const int16_t endErr = ISMErr, endIdxErr = ISMIdxErr, endSysErr = ISMSysErr;

    // The slots are tested where they lie when the data file is mapped.
    struct Visit {
        const LiveSlots* live;
        const Meets* meets;
        std::vector<uint32_t>* matches;
        int recLen;
        uint32_t at, last;
        uint8_t* rec;
        bool failed;
    };
    auto test = [](const uint8_t* slots, int got, void* context) {
        Visit& v = *static_cast<Visit*>(context);
        const uint8_t* r = slots;
        // A whole number of records ahead, so that the bytes asked for are
        // those a test reads first, at the start of a record (a record of
        // 1536 bytes holds a line a test reads and 23 it may not), and at
        // least 8: a long record's test is quick beside the memory's wait.
        const int ahead = std::max((kAhead + v.recLen - 1) / v.recLen, 8) * v.recLen;
        for (uint32_t n = v.at; n < v.at + static_cast<uint32_t>(got); n++, r += v.recLen) {
            __builtin_prefetch(r + ahead);
            if (!v.live->Has(n)) continue;
            if ((*v.meets)(r)) {
                // No exception may leave a look at the slots in place.
                if (v.matches->size() == v.matches->capacity() && !Grown(*v.matches)) {
                    v.failed = true;
                    return;
                }
                v.matches->push_back(n);
            }
            // The walk leaves the last record it read in the scan buffer.
            if (n == v.last) memcpy(v.rec, r, static_cast<size_t>(v.recLen));
        }
    };
    const int per = kScanChunkBytes / recLen;
    std::vector<uint8_t> scratch(static_cast<size_t>(per) * static_cast<size_t>(recLen));
    std::vector<uint32_t> matches;
    // Room for the matches a record in 64 makes, so that the growth of the
    // list is rare while the slots are looked at.
    matches.reserve(top / 64);
    Visit visit{&live, &meets, &matches, recLen, 0, last, rec, false};
    for (uint32_t at = 0; at < top;) {
        int want = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(per), top - at));
        visit.at = at;
        int got = ISMVisitSlots(handle, static_cast<int32_t>(at), want, scratch.data(), test, &visit);
        if (got != want || visit.failed) return false;
        at += static_cast<uint32_t>(got);
    }
    IntoKeyOrder(matches);
    ListReserve(matches.size());
    for (uint32_t n : matches) {
        ++*count;
        ListAppend(static_cast<int32_t>(n));
    }
    ISMErr = endErr;
    ISMIdxErr = endIdxErr;
    ISMSysErr = endSysErr;
    return true;
} catch (const std::bad_alloc&) {
    return false;
}

}  // namespace

bool ScanAllInFileOrder(int handle, int recLen, RecordTest test, void* context, uint8_t* rec, int32_t first,
                        int32_t* count, const std::vector<FixedBytes>& fixed) {
    for (const FixedBytes& b : fixed)
        if (b.offset < 0 || b.offset + static_cast<int>(b.bytes.size()) > recLen) return false;
    // The test may do anything with its record (it is handed a copy) but
    // throw out of the look at the slots.
    std::vector<uint8_t> copy(static_cast<size_t>(recLen));
    uint8_t* const to = copy.data();
    bool threw = false;
    auto meets = [&](const uint8_t* r) {
        for (const FixedBytes& b : fixed)
            if (memcmp(r + b.offset, b.bytes.data(), b.bytes.size()) != 0) return false;
        memcpy(to, r, static_cast<size_t>(recLen));
        try {
            return test(to, context);
        } catch (...) {
            threw = true;
            return false;
        }
    };
    return ScanLive(handle, recLen, rec, first, count, meets) && !threw;
}

void ChooseIndex(int handle, const FormField* fields, const uint8_t* query,
                 int* index, int* prefixLen) {
    int chosen = -1;
    bool chosenUnique = false;
    int n = 0;
    for (int i = FIRST_USER_INDEX; i < IDX_MAX_INDEXES; i++) {
        IndexDesc desc{};   // a handle that names nothing leaves it zero: no key
        ISMGetIndexDesc(handle, i, &desc);
        if (desc.keyLen == 0) continue;
        // A key that does not lie inside the record cannot be taken from
        // the query; such an index (of a file made elsewhere) is passed over.
        if (desc.keyOffset + desc.keyLen > maillist::kRecLen) continue;
        const uint8_t* place = query + desc.keyOffset;
        const FormField* f = fields;
        while (!IsEnd(*f) && f->value != place) f++;
        if (IsEnd(*f) || !FieldHasValue(*f)) continue;
        if (chosen != -1 && !chosenUnique) continue;
        chosen = i;
        chosenUnique = desc.unique == 1;
        n = desc.keyLen;
        if (f->type == FT_TEXT && place[0] == '~') {
            // A "~" pattern compares folded text: no key bytes to go by.
            n = 0;
        } else if (f->type == FT_TEXT) {
            for (int k = 0; k < desc.keyLen; k++) {
                if (place[k] == '*' || place[k] == '?') {
                    n = k;
                    break;
                }
            }
        }
    }
    if (chosen == -1) {
        chosen = IDX_RECNO;
        n = 0;
    }
    *index = chosen;
    *prefixLen = n;
}

int32_t SearchByExample(int handle, FormField* fields, NameAddrRec& scan) {
    int32_t count = 0;
    ListClear();
    const uint8_t* query = fields[0].value;
    uint8_t* rec = RecBytes(scan);
    int index = IDX_RECNO;
    int n = 0;
    ChooseIndex(handle, fields, query, &index, &n);
    IndexDesc desc{};
    ISMGetIndexDesc(handle, index, &desc);
    const int keyOffset = desc.keyOffset;
    ISMClearPos(handle, index);
    memcpy(rec + keyOffset, query + keyOffset, n);
    int32_t recNo = ISMReadKey(handle, index, n, rec);
    if (recNo == -1) return 0;
    if (index == IDX_RECNO && n == 0) {
        const std::vector<Condition> conditions = ConditionsOf(fields);
        auto meets = [&conditions](const uint8_t* r) { return MeetsAll(conditions, r); };
        if (ScanLive(handle, maillist::kRecLen, rec, recNo, &count, meets)) {
            ListFirst();
            return count;
        }
        // Start again, record by record, from where this search began.
        count = 0;
        ListClear();
        ISMClearPos(handle, index);
        recNo = ISMReadKey(handle, index, n, rec);
        if (recNo == -1) return 0;
    }
    for (;;) {
        if (RecordMatches(fields, rec)) {
            count++;
            ListAppend(recNo);
        }
        recNo = ISMReadNext(handle, index, rec);
        if (recNo == -1) break;
        if (memcmp(rec + keyOffset, query + keyOffset, n) != 0) break;
    }
    ListFirst();
    return count;
}
