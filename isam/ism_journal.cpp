// ism_journal.cpp - the slot journal: a write over a slot that a power cut
// could tear is undone at the next open.
//
// A slot is 158 bytes (or whatever the record length is) and lies anywhere
// in the data file, so it may straddle the boundary of two disk blocks: a
// power cut in the middle of its write can leave the first part new and the
// rest old, a record that was never stored.  With sync on, every slot write
// of a writer is preceded by an entry in NAME.DAT.slot, beside the pair (the
// pair's own files are as they always were):
//
//   offset  size     field
//        0     4     "TSJ1"
//        4     4     the slot's record number
//        8     4     the record length
//       12     4     the data file's size before the write
//       16     recLen the slot's bytes before the write (zeros past the end)
//       ..     recLen the bytes written
//       ..     4     CRC-32 (zlib) of everything before it
//
// WRITE ORDER of a slot write: 1. the entry over the journal's one entry;
// 2. fdatasync of the journal; 3. the slot.  The journal holds the latest
// slot write only, which is the only one a cut can have torn: every earlier
// one was followed by an fdatasync of the data file before the operation
// returned.  At the next open (before the index is looked at) a slot that
// holds neither the bytes before nor the bytes written gets the bytes
// before back, or, when it lay past the end, the data file is cut back to
// its size before; then the data file is synced.  An entry whose CRC does
// not match was itself cut short, so its slot write never began.
#include <cstring>
#include <vector>
#include <zlib.h>

#include "isam/ism_internal.h"
#include "platform/platform.h"

namespace {

constexpr char kMagic[4] = {'T', 'S', 'J', '1'};
constexpr size_t kHead = 16;

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
uint32_t Crc(const uint8_t* p, size_t n) {
    return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), p, static_cast<uInt>(n)));
}

// The pair whose data file is dataHandle, when its slot writes are
// journalled now; -1 otherwise.
int JournalledPair(int dataHandle) {
    if (!ISMSyncOn()) return -1;
    for (size_t h = 0; h < IsmFileTable.size(); ++h) {
        if (IsmFileTable[h].dataHandle != dataHandle || dataHandle == 0) continue;
        const ism::PairState& st = ism::PairStates[h];
        return st.journalFd > 0 && !st.batch ? static_cast<int>(h) : -1;
    }
    return -1;
}

}  // namespace

namespace ism {

std::string JournalName(const std::string& dat) { return dat + ".slot"; }

bool JournalSlotWrite(int dataHandle, int32_t recNo, const void* buf, int recLen, uint32_t offset) {
    int h = JournalledPair(dataHandle);
    if (h < 0) return true;
    const auto len = static_cast<size_t>(recLen);
    std::vector<uint8_t> e(kHead + 2 * len + 4, 0);
    std::memcpy(e.data(), kMagic, 4);
    Put32(&e[4], static_cast<uint32_t>(recNo));
    Put32(&e[8], static_cast<uint32_t>(recLen));
    long size = FileSize(dataHandle);
    if (size < 0) return false;
    Put32(&e[12], static_cast<uint32_t>(size));
    if (FileReadAt(dataHandle, offset, &e[kHead], recLen) < 0) return false;
    std::memcpy(&e[kHead + len], buf, len);
    Put32(&e[kHead + 2 * len], Crc(e.data(), kHead + 2 * len));
    int fd = PairStates[static_cast<size_t>(h)].journalFd;
    return FileWriteAt(fd, 0, e.data(), static_cast<int>(e.size())) == static_cast<int>(e.size()) &&
           FileSync(fd) == 0;
}

int RepairTornSlot(int dataFd, const std::string& journal) {
    if (!FileExists(journal.c_str())) return 0;
    int jfd = FileOpenRead(journal.c_str());
    if (jfd < 0) return -1;
    long jsize = FileSize(jfd);
    std::vector<uint8_t> e(static_cast<size_t>(jsize > 0 ? jsize : 0));
    bool read = jsize >= 0 && (jsize == 0 || FileReadAt(jfd, 0, e.data(), static_cast<int>(jsize)) == jsize);
    FileClose(jfd);
    if (!read) return -1;
    if (e.size() < kHead + 4 || std::memcmp(e.data(), kMagic, 4) != 0) return 0;
    const size_t len = Get32(&e[8]);
    if (len == 0 || len > 0xFFFF || e.size() < kHead + 2 * len + 4) return 0;
    if (Crc(e.data(), kHead + 2 * len) != Get32(&e[kHead + 2 * len])) return 0;   // the entry was torn
    const uint32_t recNo = Get32(&e[4]), sizeBefore = Get32(&e[12]);
    const uint64_t start = static_cast<uint64_t>(recNo) * len;
    if (start + len > 0x100000000ull) return 0;
    const uint8_t* before = &e[kHead];
    const uint8_t* written = &e[kHead + len];
    long size = FileSize(dataFd);
    if (size < 0) return -1;
    std::vector<uint8_t> now(len, 0);
    int got = static_cast<long>(start) < size ? FileReadAt(dataFd, static_cast<uint32_t>(start), now.data(), static_cast<int>(len)) : 0;
    if (got < 0) return -1;
    const bool whole = static_cast<size_t>(got) == len;
    if (whole && std::memcmp(now.data(), written, len) == 0) return 0;
    const bool wasPastEnd = start >= sizeBefore;
    if (wasPastEnd) {
        // The slot did not exist: what the cut left of it goes.
        if (size <= static_cast<long>(sizeBefore)) return 0;
        if (FileTruncate(dataFd, sizeBefore) != 0) return -1;
    } else {
        if (whole && std::memcmp(now.data(), before, len) == 0) return 0;
        if (FileWriteAt(dataFd, static_cast<uint32_t>(start), before, static_cast<int>(len)) != static_cast<int>(len))
            return -1;
    }
    return FileSync(dataFd) == 0 ? 1 : -1;
}

}  // namespace ism
