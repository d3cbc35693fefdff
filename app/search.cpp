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
// scan takes the order from the index (a leaf at a time), reads the data
// file front to back in large reads, tests each live record there, and then
// lists the matches in the index's order: the same list, count and order,
// and the index's position ends where the record-by-record walk leaves it.
// A pair whose index names a slot the data file does not hold whole, or a
// failed read, is scanned the record-by-record way, which stops where such
// a read fails.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "app/app.h"
#include "isam/isam.h"
#include "platform/platform.h"
#include "maillist/record.h"

namespace {

bool IsEnd(const FormField& field) { return field.col == -1; }

// Records read with one read of the data file: 1 MiB of records.
constexpr int kScanChunkBytes = 1 << 20;

// The conditions of a query with the place of each field in a record: the
// test of RecordMatches without asking every field of every record again
// whether the query fills it.
struct Condition {
    const FormField* field;
    int offset;
};

std::vector<Condition> ConditionsOf(const FormField* fields) {
    std::vector<Condition> out;
    int offset = 0;
    for (const FormField* f = fields; !IsEnd(*f); f++) {
        if (FieldHasValue(*f)) out.push_back({f, offset});
        offset += FieldStoredSize(*f);
    }
    return out;
}

bool MeetsAll(const std::vector<Condition>& conditions, const uint8_t* rec) {
    for (const Condition& c : conditions)
        if (FieldMatches(*c.field, rec + c.offset) != 0) return false;
    return true;
}

// The walk of IDX_RECNO through a file read in file order.  `first` is the
// number ISMReadKey gave, its record already in `rec`.  Returns false, with
// nothing listed, when the record-by-record walk must do it instead.
bool ScanInFileOrder(int handle, const FormField* fields, uint8_t* rec, int32_t first, int32_t* count) {
    // Every live number, in the index's order.
    std::vector<int32_t> order;
    order.push_back(first);
    constexpr int kRun = 4096;
    for (;;) {
        size_t have = order.size();
        order.resize(have + kRun);
        int got = ISMNextKeys(handle, IDX_RECNO, order.data() + have, kRun);
        order.resize(have + static_cast<size_t>(got < 0 ? 0 : got));
        if (got < kRun) break;
    }
    const int16_t endErr = ISMErr, endIdxErr = ISMIdxErr, endSysErr = ISMSysErr;

    IndexFileSlot header{};
    if (ISMGetHeader(handle, &header) != 0) return false;
    const int recLen = IdxGet16(header.header + IFH_REC_LEN);
    if (recLen != maillist::kRecLen) return false;
    long size = FileSize(ISMDataFd(handle));
    if (size < 0) return false;
    const uint32_t slots = static_cast<uint32_t>(size / recLen);
    uint32_t top = 0;
    for (int32_t n : order) {
        // A number whose slot is not whole in the file: the walk's read of it
        // fails (or reads a part record) there.
        if (static_cast<uint32_t>(n) >= slots) return false;
        top = std::max(top, static_cast<uint32_t>(n) + 1);
    }

    // 0: not live, 1: live, 2: live and a match.
    std::unique_ptr<uint8_t[]> state(new (std::nothrow) uint8_t[top]());
    const int per = kScanChunkBytes / recLen;
    std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[static_cast<size_t>(per) * static_cast<size_t>(recLen)]);
    if (!state || !chunk) return false;
    for (int32_t n : order) state[n] = 1;
    const std::vector<Condition> conditions = ConditionsOf(fields);
    const uint32_t last = static_cast<uint32_t>(order.back());
    for (uint32_t at = 0; at < top;) {
        int want = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(per), top - at));
        int got = ISMReadSlots(handle, static_cast<int32_t>(at), chunk.get(), want);
        if (got != want) return false;
        for (int i = 0; i < got; i++) {
            const uint32_t n = at + static_cast<uint32_t>(i);
            if (!state[n]) continue;
            const uint8_t* r = chunk.get() + static_cast<size_t>(i) * static_cast<size_t>(recLen);
            if (MeetsAll(conditions, r)) state[n] = 2;
            // The walk leaves the last record it read in the scan buffer.
            if (n == last) memcpy(rec, r, static_cast<size_t>(recLen));
        }
        at += static_cast<uint32_t>(got);
    }
    size_t matches = 0;
    for (int32_t n : order) matches += state[n] == 2;
    ListReserve(matches);
    for (int32_t n : order) {
        if (state[n] == 2) {
            ++*count;
            ListAppend(n);
        }
    }
    ISMErr = endErr;
    ISMIdxErr = endIdxErr;
    ISMSysErr = endSysErr;
    return true;
}

}  // namespace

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
        if (ScanInFileOrder(handle, fields, rec, recNo, &count)) {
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
