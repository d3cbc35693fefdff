// rebuild.cpp - "rebuild": a new index file made from the data file alone,
// by the record manager's recovery (ISMRecoverIndex), with a report of what
// changed against the old index.
//
// Every whole slot of the data file that is not filler (all zero bytes) is
// a live record under its own number; every filler slot's number goes to the
// free list; nextRecNo is the number of whole slots.  The user indexes that
// the old block 0 describes soundly are made again at their old numbers and
// filled from the records (a unique one whose key the records repeat is left
// out, and said so).  The new file is written under NAME.IDX.new and checked;
// only then is the old one kept as NAME.IDX.bak and the new one moved into
// its place with a rename, so that at every moment one whole index file
// stands under the name.  An incomplete slot at the end of the data file
// (a write cut short) is no record: its bytes are kept in NAME.DAT.partial
// and the data file is cut back to whole slots.
//
// A slot whose bytes are all zero counts as free.  The main program never
// stores such a record (its text fields hold blanks), but a program of
// another make writing these files could; rebuild would take it for a free
// slot.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "isam/isam.h"
#include "platform/platform.h"
#include "maillist/record.h"
#include "tools/help_text.h"
#include "tools/tool.h"

namespace tool {

namespace {

constexpr const char* kCmd = "rebuild";

// What the old index file still tells: the live numbers of its IDX_RECNO,
// where its trees check whole (only for the report of what changed).  A
// read the system refuses (sysErr) stops the rebuild, which must not forget
// the user indexes of a sound file because of a passing read error.
struct OldIndex {
    bool liveRead = false;
    std::vector<int32_t> live;
    int sysErr = 0;
};

bool IsStandard(const IndexDesc& d) { return d.keyLen == 4 && d.keyOffset == 0 && d.unique != 0; }

OldIndex ReadOld(const std::string& path) {
    OldIndex old;
    if (!FileExists(path.c_str())) return old;
    FileGuard file;
    file.fd = FileOpenRead(path.c_str());
    std::array<uint8_t, IDX_BLOCK_SIZE> b0{};
    int got = file.fd >= 0 ? FileReadAt(file.fd, 0, b0.data(), IDX_BLOCK_SIZE) : -1;
    if (got < 0) {
        old.sysErr = FileLastError();
        return old;
    }
    if (got != IDX_BLOCK_SIZE) return old;
    IndexFileHeader header{};
    IdxDecodeHeader(b0.data(), &header);
    int slot = IDXOpen(path.c_str());
    if (slot < 0) {
        if (IDXSysErr != 0) old.sysErr = IDXSysErr;
        return old;
    }
    IdxCheckReport rep{};
    // Only a tree that checks whole gives a list worth comparing with.
    int checked = IDXCheckFile(slot, &rep);
    if (checked < 0) {
        old.sysErr = IDXSysErr;
    } else if (checked == 0 && IsStandard(header.descs[IDX_RECNO])) {
        old.liveRead = WalkIndex(slot, IDX_RECNO, EntryBound(slot, IDX_RECNO),
                                 [&](const uint8_t*, int32_t n) { old.live.push_back(n); }) == 0;
        if (!old.liveRead && IDXSysErr != 0) old.sysErr = IDXSysErr;
    }
    IDXClose(slot);
    std::sort(old.live.begin(), old.live.end());
    return old;
}

// The notes of the recovery, as lines of the command's output.
void PrintNotes(Io& io, const IsmRecoverResult& res, int recLen) {
    for (const IsmRecoverNote& n : res.notes)
        if (n.kind == ISMNOTE_HEADER_UNREADABLE)
            std::fprintf(io.out, "the old index file's header cannot be read; only the standard indexes are made\n");
    if (res.oldRecLen >= 0 && res.oldRecLen != recLen)
        std::fprintf(io.out, "the old index file gave a record length of %d; the new one has %d\n", res.oldRecLen,
                     recLen);
    for (const IsmRecoverNote& n : res.notes) {
        if (n.kind == ISMNOTE_UNFIT_INDEX)
            std::fprintf(io.out, "descriptor %d of the old index (a key of %u bytes at offset %u) does not fit the "
                                 "record; it is not made again\n", n.index, n.keyLen, n.keyOffset);
        else if (n.kind == ISMNOTE_REPEATED_KEY)
            std::fprintf(io.out, "index %d is unique, but records %d and %d share its key; it is not made again\n",
                         n.index, n.first, n.second);
    }
}

void ReportAgainstOld(Io& io, const OldIndex& old, const SlotMap& map) {
    if (!old.liveRead) return;
    std::vector<int32_t> lost;
    for (int32_t n : old.live)
        if (n < 0 || static_cast<size_t>(n) >= map.live.size() || !map.live[static_cast<size_t>(n)]) lost.push_back(n);
    for (int32_t n : lost)
        std::fprintf(io.out, "record %d was live in the old index, but the data file holds no record for it\n", n);
    long back = 0;
    for (size_t n = 0; n < map.live.size(); ++n)
        if (map.live[n] && !std::binary_search(old.live.begin(), old.live.end(), static_cast<int32_t>(n))) ++back;
    if (back)
        std::fprintf(io.out, "%ld record%s that the old index did not list as live %s live again\n", back,
                     back == 1 ? "" : "s", back == 1 ? "is" : "are");
}

}  // namespace

int RunRebuild(const Options& opt, Io& io) {
    PairNames names = NamesFor(opt);
    FileGuard data;
    if (!OpenLocked(io, kCmd, names.dat, names.shownDat, data)) return kExitCannot;
    // A name planted where a side file goes is refused before anything is
    // written (the index itself is looked at by ReadOld).
    if (ComplainSideFiles(io, kCmd, opt, names)) return kExitCannot;
    // After a crash the journal can hold acknowledged changes that the data
    // file lacks: they are made first, as the next open would make them,
    // so that the index is derived from every record.
    // The records are of the kind the index header names (a wide pair's
    // header says so); where it names none, classic.
    int kindErr = 0;
    const RecordKind* kind = KindForRepair(opt, &kindErr);
    if (!kind) {
        if (!ComplainNotRegular(io, kCmd, names.idx, names.shownIdx))
            Complain(io, kCmd, "cannot read %s: %s; nothing was changed", names.shownIdx.c_str(),
                     SysText(kindErr).c_str());
        return kExitCannot;
    }
    const int recLen = kind->length;
    int journalDamage = 0;
    int replayed = ISMReplayJournalInto(data.fd, opt.base.c_str(), recLen, &journalDamage);
    if (replayed >= 0 && journalDamage) ComplainJournal(io, kCmd, names, journalDamage);
    if (replayed < 0) {
        Complain(io, kCmd, "cannot write the changes that %s.slot holds into %s: %s; nothing else was changed",
                 names.shownDat.c_str(), names.shownDat.c_str(), SysText(FileLastError()).c_str());
        return kExitCannot;
    }
    if (replayed > 0)
        std::fprintf(io.out, "%d change%s that %s.slot held %s written into %s\n", replayed,
                     replayed == 1 ? "" : "s", names.shownDat.c_str(), replayed == 1 ? "was" : "were",
                     names.shownDat.c_str());
    // Its work done, the journal goes, once the data file is on the disk:
    // what it holds may still be only in the system's cache there.
    if (const std::string journal = names.dat + ".slot"; FileExists(journal.c_str()) && FileSync(data.fd) == 0)
        FileDelete(journal.c_str());
    SlotMap map;
    if (!ScanSlots(data.fd, recLen, map)) {
        Complain(io, kCmd, "cannot read %s: %s", names.shownDat.c_str(), SysText(FileLastError()).c_str());
        return kExitCannot;
    }
    OldIndex old = ReadOld(names.idx);
    if (old.sysErr != 0) {
        if (!ComplainNotRegular(io, kCmd, names.idx, names.shownIdx))
            Complain(io, kCmd, "cannot read %s: %s; nothing was changed", names.shownIdx.c_str(),
                     SysText(old.sysErr).c_str());
        return kExitCannot;
    }

    // The index derived from the data file, by the record manager.
    IsmRecoverResult res;
    int r = ISMRecoverIndex(data.fd, names.dat.c_str(), names.idx.c_str(), recLen, &res);
    PrintNotes(io, res, recLen);
    const char* idx = names.shownIdx.c_str();
    std::string sys = SysText(res.sysErr);
    if (r != 0) {
        switch (res.stage) {
        case ISMREC_READ_DATA:
            Complain(io, kCmd, "cannot read %s: %s", names.shownDat.c_str(), sys.c_str());
            return kExitCannot;
        case ISMREC_READ_INDEX:
            Complain(io, kCmd, "cannot read %s: %s; nothing was changed", idx, sys.c_str());
            return kExitCannot;
        case ISMREC_TOO_MANY_SLOTS:
            Complain(io, kCmd, "%s holds more slots than record numbers reach", names.shownDat.c_str());
            break;
        case ISMREC_CREATE_NEW:
            Complain(io, kCmd, "cannot create %s.new: %s", idx, sys.c_str());
            break;
        case ISMREC_MAKE_NEW:
        case ISMREC_WRITE_NEW:
            Complain(io, kCmd, "cannot write %s.new: %s; the old index is untouched", idx, sys.c_str());
            break;
        case ISMREC_CHECK_NEW:
            Complain(io, kCmd, "the new index does not check whole (%s); the old index is untouched",
                     res.firstDamage.empty() ? sys.c_str() : res.firstDamage.c_str());
            break;
        case ISMREC_KEEP_TAIL:
            Complain(io, kCmd, "cannot keep the %d bytes of the incomplete record at the end of %s: %s; nothing was "
                               "changed", res.partial, names.shownDat.c_str(), sys.c_str());
            break;
        case ISMREC_KEEP_BACKUP:
            Complain(io, kCmd, "cannot keep the old index as %s.bak: %s; nothing was changed", idx, sys.c_str());
            break;
        case ISMREC_RENAME:
            Complain(io, kCmd, "cannot move %s.new into place: %s; the old index is untouched", idx, sys.c_str());
            break;
        case ISMREC_SYNC_DIR:
            Complain(io, kCmd, "the new index is in place, but the directory cannot be synced: %s", sys.c_str());
            break;
        default:
            Complain(io, kCmd, "cannot cut %s back to %ld whole records: %s", names.shownDat.c_str(), res.slots,
                     sys.c_str());
            break;
        }
        return kExitFailed;
    }

    ReportAgainstOld(io, old, map);
    if (res.partial)
        std::fprintf(io.out, "the data file ended in %d bytes of an incomplete record; they are kept in %s\n",
                     res.partial, res.partialFile.c_str());
    long slots = res.slots, live = res.live;
    std::fprintf(io.out, "rebuilt %s: %ld live record%s, %ld free number%s, nextRecNo %ld\n", idx, live,
                 live == 1 ? "" : "s", slots - live, slots - live == 1 ? "" : "s", slots);
    if (res.backupKept) std::fprintf(io.out, "the old index is kept as %s.bak\n", idx);
    return kExitOk;
}

}  // namespace tool

namespace tool {

namespace {

constexpr std::string_view kRebuildHelpPieces[] = {
    "Makes a new index file from the data file alone.  Changes that the slot\n"
    "journal NAME.DAT.slot holds and the data file lacks (left by a crash) are\n"
    "written into the data file first, and the journal is removed.  Every whole\n",
    kRecLenText.data(),
    "-byte slot that is not filler is a live record under its own number, so\n"
    "every record keeps its number; the numbers of filler slots become free for\n"
    "reuse.  The\n"
    "user indexes that the old index file's header still describes are made\n"
    "again and filled.  The new file is written as NAME.IDX.new, checked, and\n"
    "only then moved over the old one, which is kept as NAME.IDX.bak (replacing\n"
    "an older backup).  Afterwards check passes.\n"
    "\n"
    "An incomplete record at the end of the data file (a write that was cut\n"
    "short) is reported and left out: its bytes are saved in NAME.DAT.partial\n"
    "(replacing an older one) and the data file is cut back to whole records.\n"
    "\n"
    "Note: a slot whose ",
    kRecLenText.data(),
    " bytes are all zero counts as free.  The main program\n"
    "never stores such a record, since its text fields hold blanks, but a\n"
    "program other than ours writing these files could; such a record would be\n"
    "taken for a free slot.\n",
};

}  // namespace

const Command RebuildCommand = {
    "rebuild",
    "make a new index file from the data file",
    "[-d DIR] [-b NAME]",
    Joined<kRebuildHelpPieces>::text.data(),
    0,
    RunRebuild,
};

}  // namespace tool
