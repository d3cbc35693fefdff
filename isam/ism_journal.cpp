// ism_journal.cpp - the slot journal: with sync on, a slot write is on the
// disk once its entry in NAME.DAT.slot is, and the next open after a crash
// writes every slot the journal holds again.
//
// A slot is 158 bytes (or whatever the record length is) and lies anywhere
// in the data file, so it may straddle the boundary of two disk blocks: a
// power cut in the middle of its write can leave the first part new and the
// rest old.  And an fdatasync of the data file for every operation would
// cost a second flush beside the journal's.  So with sync on every slot
// write of a writer is first appended to NAME.DAT.slot, beside the pair
// (the pair's own files are as they always were), as one entry:
//
//   offset  size     field
//        0     4     "TSJ2"
//        4     4     sequence number, one more than the entry before's
//        8     4     the slot's record number
//       12     4     the record length
//       16     recLen the bytes written
//       ..     4     CRC-32 (zlib) of everything before it
//
// WRITE ORDER of a slot write: 1. the entry, after the entries before it;
// 2. fdatasync of the journal (the operation is durable from here on);
// 3. the slot, not synced.  The data file is synced only at a checkpoint:
// after kCheckpointEntries entries, before a write that is not journalled
// (sync turned off, a batch) or a cut of the data file, and at a clean
// close.  A checkpoint syncs the data file, then spoils the first entry's
// magic and syncs the journal; the next entry goes to offset 0 again, over
// the old ones, with the next sequence number.
//
// The journal is made at its full length (kCheckpointEntries entries) in
// zeros when the pair is opened, so that an entry's sync flushes its bytes
// and no change of the file's size.
//
// REPLAY at the next open, before the index is looked at: from offset 0,
// entry after entry while the magic, the record length, the sequence
// (one more than the entry before's, from whatever the first holds) and
// the CRC hold, each slot is given its
// bytes again where it does not hold them; then the data file is synced.
// The first entry that fails ends it: an entry cut short belongs to a
// write that had not begun (step 3 follows step 2), and an older entry
// behind a newer one has a smaller sequence number and was already on the
// disk at the checkpoint that let it be written over.  Replaying a slot
// write twice gives the same bytes, so a crash during a replay is no harm.
#include <cstring>
#include <vector>
#include <zlib.h>

#include "isam/ism_internal.h"
#include "platform/platform.h"

namespace {

constexpr char kMagic[4] = {'T', 'S', 'J', '2'};
constexpr size_t kHead = 16;
// Entries between two syncs of the data file: the journal stays small (under
// 100 KiB at 158-byte records) and the sync of the data file is shared by
// that many operations.
constexpr int kCheckpointEntries = 512;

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

// The entry of the pair whose data file is dataHandle and which keeps a
// journal; -1 otherwise.
int PairWithJournal(int dataHandle) {
    if (dataHandle == 0) return -1;
    for (size_t h = 0; h < IsmFileTable.size(); ++h) {
        if (IsmFileTable[h].dataHandle != dataHandle) continue;
        return ism::PairStates[h].journalFd > 0 ? static_cast<int>(h) : -1;
    }
    return -1;
}

}  // namespace

namespace ism {

std::string JournalName(const std::string& dat) { return dat + ".slot"; }

bool JournalPrepare(int fd, int recLen) {
    if (recLen <= 0 || recLen > 0xFFFF) return false;
    const std::vector<uint8_t> zeros(static_cast<size_t>(kCheckpointEntries) * (kHead + static_cast<size_t>(recLen) + 4), 0);
    return FileWriteAt(fd, 0, zeros.data(), static_cast<int>(zeros.size())) == static_cast<int>(zeros.size()) &&
           FileSync(fd) == 0;
}

bool JournalCheckpoint(int dataHandle) {
    int h = PairWithJournal(dataHandle);
    if (h < 0) return true;
    PairState& st = PairStates[static_cast<size_t>(h)];
    if (st.journalEnd == 0) return true;
    if (FileSync(dataHandle) != 0) return false;
    // The index held back goes to its file as well (the marker still
    // covers it until the close).
    WriteOutIndex(dataHandle);
    // The first entry spoilt, so that no replay makes the old writes again
    // over a change the journal does not hold.
    static constexpr uint8_t kNone[4] = {};
    if (FileWriteAt(st.journalFd, 0, kNone, 4) != 4 || FileSync(st.journalFd) != 0) return false;
    st.journalEnd = 0;
    return true;
}

bool JournalSlotWrite(int dataHandle, int32_t recNo, const void* buf, int recLen) {
    int h = PairWithJournal(dataHandle);
    if (h < 0) return true;
    PairState& st = PairStates[static_cast<size_t>(h)];
    // A write the journal does not hold must not be written over by a
    // replay of an older one.
    if (!ISMSyncOn() || st.batch) return JournalCheckpoint(dataHandle);
    const auto len = static_cast<size_t>(recLen);
    const uint32_t size = static_cast<uint32_t>(kHead + len + 4);
    if (st.journalEnd >= static_cast<uint32_t>(kCheckpointEntries) * size && !JournalCheckpoint(dataHandle))
        return false;
    std::vector<uint8_t> e(size, 0);
    std::memcpy(e.data(), kMagic, 4);
    Put32(&e[4], ++st.journalSeq);
    Put32(&e[8], static_cast<uint32_t>(recNo));
    Put32(&e[12], static_cast<uint32_t>(recLen));
    std::memcpy(&e[kHead], buf, len);
    Put32(&e[kHead + len], Crc(e.data(), kHead + len));
    if (FileWriteAt(st.journalFd, st.journalEnd, e.data(), static_cast<int>(size)) != static_cast<int>(size) ||
        FileSync(st.journalFd) != 0)
        return false;
    st.journalEnd += size;
    return true;
}

bool JournalHolds(int dataHandle) {
    int h = PairWithJournal(dataHandle);
    return h >= 0 && ISMSyncOn() && !PairStates[static_cast<size_t>(h)].batch;
}

int ReplayJournal(int dataFd, const std::string& journal, int32_t* lastRecord, bool dryRun, bool sync) {
    *lastRecord = -1;
    if (!FileExists(journal.c_str())) return 0;
    int jfd = FileOpenRead(journal.c_str());
    if (jfd < 0) return -1;
    long jsize = FileSize(jfd);
    std::vector<uint8_t> j(static_cast<size_t>(jsize > 0 ? jsize : 0));
    bool read = jsize >= 0 && (jsize == 0 || FileReadAt(jfd, 0, j.data(), static_cast<int>(jsize)) == jsize);
    FileClose(jfd);
    if (!read) return -1;
    int changed = 0;
    uint32_t seq = j.size() >= kHead ? Get32(&j[4]) : 0;
    for (size_t at = 0; at + kHead + 4 <= j.size(); ++seq) {
        const uint8_t* e = &j[at];
        const size_t len = Get32(e + 12);
        if (std::memcmp(e, kMagic, 4) != 0 || Get32(e + 4) != seq || len == 0 || len > 0xFFFF) break;
        if (at + kHead + len + 4 > j.size() || Crc(e, kHead + len) != Get32(e + kHead + len)) break;
        const uint64_t start = static_cast<uint64_t>(Get32(e + 8)) * len;
        if (start + len > 0x100000000ull) break;
        bool zeros = true;
        for (size_t i = 0; i < len && zeros; ++i) zeros = e[kHead + i] == 0;
        *lastRecord = zeros ? -1 : static_cast<int32_t>(Get32(e + 8));
        std::vector<uint8_t> now(len, 0);
        long size = FileSize(dataFd);
        if (size < 0) return -1;
        int got = static_cast<long>(start) < size
                      ? FileReadAt(dataFd, static_cast<uint32_t>(start), now.data(), static_cast<int>(len))
                      : 0;
        if (got < 0) return -1;
        if (static_cast<size_t>(got) != len || std::memcmp(now.data(), e + kHead, len) != 0) {
            if (!dryRun && FileWriteAt(dataFd, static_cast<uint32_t>(start), e + kHead, static_cast<int>(len)) !=
                               static_cast<int>(len))
                return -1;
            ++changed;
        }
        at += kHead + len + 4;
    }
    if (changed && !dryRun && sync && FileSync(dataFd) != 0) return -1;
    return changed;
}

}  // namespace ism
