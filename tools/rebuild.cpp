// rebuild.cpp - "rebuild": a new index file made from the data file alone.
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
#include "maillist/maillist.h"
#include "tools/tool.h"

namespace tool {

namespace {

constexpr const char* kCmd = "rebuild";

enum class Plan { Standard, User, Free };

struct DescPlan {
    Plan plan = Plan::Free;
    IndexDesc desc{};
};

bool IsStandard(const IndexDesc& d) { return d.keyLen == 4 && d.keyOffset == 0 && d.unique != 0; }

// What the old index file still tells: its block 0 and the live numbers of
// its IDX_RECNO, where they can be read.  A damaged file tells less; a read
// the system refuses (sysErr) stops the rebuild, which must not forget the
// user indexes of a sound file because of a passing read error.
struct OldIndex {
    bool exists = false;
    bool headerRead = false;
    IndexFileHeader header{};
    bool liveRead = false;
    std::vector<int32_t> live;
    int sysErr = 0;
};

OldIndex ReadOld(const std::string& path) {
    OldIndex old;
    struct stat st{};
    old.exists = stat(path.c_str(), &st) == 0;
    if (!old.exists) return old;
    FileGuard file;
    file.fd = FileOpen(path.c_str());
    std::array<uint8_t, IDX_BLOCK_SIZE> b0{};
    int got = file.fd >= 0 ? FileReadAt(file.fd, 0, b0.data(), IDX_BLOCK_SIZE) : -1;
    if (got < 0) {
        old.sysErr = FileLastError();
        return old;
    }
    if (got == IDX_BLOCK_SIZE) {
        old.headerRead = true;
        IdxDecodeHeader(b0.data(), &old.header);
    }
    int slot = old.headerRead ? IDXOpen(path.c_str()) : -1;
    if (slot < 0) {
        if (old.headerRead && IDXSysErr != 0) old.sysErr = IDXSysErr;
        return old;
    }
    IdxCheckReport rep{};
    // Only a tree that checks whole gives a list worth comparing with.
    int checked = IDXCheckFile(slot, &rep);
    if (checked < 0) {
        old.sysErr = IDXSysErr;
    } else if (checked == 0 && IsStandard(old.header.descs[IDX_RECNO])) {
        old.liveRead = WalkIndex(slot, IDX_RECNO, EntryBound(slot, IDX_RECNO),
                                 [&](const uint8_t*, int32_t n) { old.live.push_back(n); }) == 0;
        if (!old.liveRead && IDXSysErr != 0) old.sysErr = IDXSysErr;
    }
    IDXClose(slot);
    std::sort(old.live.begin(), old.live.end());
    return old;
}

// Which descriptors the new file gets: 0..2 always standard; 3 as it was
// (standard, free or a user index); 4..15 the sound user indexes.
std::array<DescPlan, IDX_MAX_INDEXES> PlanDescriptors(Io& io, const OldIndex& old) {
    std::array<DescPlan, IDX_MAX_INDEXES> plan{};
    for (int i = 0; i <= IDX_SPARE; ++i) plan[static_cast<size_t>(i)].plan = Plan::Standard;
    if (!old.headerRead) return plan;
    for (int i = IDX_SPARE; i < IDX_MAX_INDEXES; ++i) {
        const IndexDesc& d = old.header.descs[i];
        DescPlan& p = plan[static_cast<size_t>(i)];
        if (i == IDX_SPARE && IsStandard(d)) continue;
        if (d.keyLen == 0) {
            p.plan = Plan::Free;
        } else if (d.keyLen <= IDX_MAX_KEY_LEN && d.keyOffset + d.keyLen <= kRecLen) {
            p.plan = Plan::User;
            p.desc = d;
        } else {
            std::fprintf(io.out, "descriptor %d of the old index (a key of %u bytes at offset %u) does not fit the "
                                 "record; it is not made again\n", i, d.keyLen, d.keyOffset);
            p.plan = i == IDX_SPARE ? Plan::Standard : Plan::Free;
        }
    }
    return plan;
}

bool ReadSlot(int fd, int32_t n, Record& rec) {
    return FileReadAt(fd, static_cast<uint32_t>(n) * kRecLen, rec.data(), kRecLen) == kRecLen;
}

// A unique user index whose key two records share cannot be made: it is
// dropped from the plan.  False when the data file cannot be read.
bool DropRepeatedUniqueKeys(Io& io, int fd, const SlotMap& map, std::array<DescPlan, IDX_MAX_INDEXES>& plan) {
    for (int i = IDX_SPARE; i < IDX_MAX_INDEXES; ++i) {
        DescPlan& p = plan[static_cast<size_t>(i)];
        if (p.plan != Plan::User || !p.desc.unique) continue;
        std::map<std::string, int32_t> owner;
        Record rec{};
        for (size_t n = 0; n < map.live.size(); ++n) {
            if (!map.live[n]) continue;
            if (!ReadSlot(fd, static_cast<int32_t>(n), rec)) return false;
            std::string key(reinterpret_cast<const char*>(rec.data()) + p.desc.keyOffset, p.desc.keyLen);
            auto [it, fresh] = owner.emplace(key, static_cast<int32_t>(n));
            if (!fresh) {
                std::fprintf(io.out, "index %d is unique, but records %d and %zu share its key; it is not made "
                                     "again\n", i, it->second, n);
                p.plan = Plan::Free;
                break;
            }
        }
    }
    return true;
}

// The new index file while it is being made: closed and deleted unless it
// was kept.
struct NewIndex {
    std::string path;
    int slot = -1;
    bool keep = false;
    ~NewIndex() {
        if (slot >= 0) IDXClose(slot);
        if (!keep) FileDelete(path.c_str());
    }
};

std::string IdxFailure() {
    std::string t = "index code " + std::to_string(IDXErr);
    if (IDXSysErr) t += ", " + SysText(IDXSysErr);
    return t;
}

// Makes the descriptors of the plan at their own numbers: IDXAddIndex takes
// the lowest free one, so gaps are held by placeholders, removed afterwards.
bool MakeDescriptors(int slot, const std::array<DescPlan, IDX_MAX_INDEXES>& plan) {
    for (int i = 0; i <= IDX_SPARE; ++i)
        if (IDXAddIndex(slot, 0, 4, 1) != i) return false;
    if (plan[IDX_SPARE].plan != Plan::Standard && IDXDelIndex(slot, IDX_SPARE) != 0) return false;
    int last = IDX_SPARE;
    for (int i = IDX_SPARE; i < IDX_MAX_INDEXES; ++i)
        if (plan[static_cast<size_t>(i)].plan == Plan::User) last = i;
    std::vector<int> placeholders;
    for (int i = plan[IDX_SPARE].plan == Plan::Standard ? IDX_SPARE + 1 : IDX_SPARE; i <= last; ++i) {
        const DescPlan& p = plan[static_cast<size_t>(i)];
        int got = p.plan == Plan::User ? IDXAddIndex(slot, p.desc.keyOffset, p.desc.keyLen, p.desc.unique ? 1 : 0)
                                       : IDXAddIndex(slot, 0, 4, 0);
        if (got != i) return false;
        if (p.plan != Plan::User) placeholders.push_back(i);
    }
    for (int i : placeholders)
        if (IDXDelIndex(slot, i) != 0) return false;
    return true;
}

// Fills the new index from the data file.  False with `why` set when a read
// of the data file or the index layer failed.
bool Fill(int slot, int fd, const SlotMap& map, const std::array<DescPlan, IDX_MAX_INDEXES>& plan, std::string& why) {
    Record rec{};
    auto add = [&](int index, const uint8_t* key, int32_t n) {
        if (IDXAddKey(slot, index, key, n) == 0) return true;
        why = IdxFailure();
        return false;
    };
    for (size_t u = 0; u < map.live.size(); ++u) {
        auto n = static_cast<int32_t>(u);
        auto key = RecNoImage(n);
        if (!map.live[u]) {
            if (!add(IDX_FREE, key.data(), n)) return false;
            continue;
        }
        if (!add(IDX_RECNO, key.data(), n)) return false;
        bool read = false;
        for (int i = IDX_SPARE; i < IDX_MAX_INDEXES; ++i) {
            const DescPlan& p = plan[static_cast<size_t>(i)];
            if (p.plan != Plan::User) continue;
            if (!read && !ReadSlot(fd, n, rec)) {
                why = "the data file cannot be read: " + SysText(FileLastError());
                return false;
            }
            read = true;
            if (!add(i, rec.data() + p.desc.keyOffset, n)) return false;
        }
    }
    return true;
}

// Makes a file's contents reach the disk before it is renamed into place.
bool SyncPath(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

bool CopyFile(const std::string& from, const std::string& to) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = out >= 0;
    char buf[65536];
    ssize_t n = 0;
    while (ok && (n = read(in, buf, sizeof buf)) > 0) ok = write(out, buf, static_cast<size_t>(n)) == n;
    ok = ok && n == 0 && fsync(out) == 0;
    close(in);
    if (out >= 0 && close(out) != 0) ok = false;
    return ok;
}

// Keeps the old index as the backup: a second name for the same file where
// the file system allows it, else a copy.
bool KeepBackup(const std::string& idx, const std::string& bak) {
    if (unlink(bak.c_str()) != 0 && errno != ENOENT) return false;
    return link(idx.c_str(), bak.c_str()) == 0 || CopyFile(idx, bak);
}

// Writes the bytes of an incomplete last slot to a file of their own.
// Result: its name, or "" when it could not be written.
std::string SaveTail(int fd, const SlotMap& map, const std::string& dat) {
    std::vector<uint8_t> tail(static_cast<size_t>(map.partial));
    if (FileReadAt(fd, static_cast<uint32_t>(map.size - map.partial), tail.data(), map.partial) != map.partial)
        return "";
    for (int k = 0; k < 100; ++k) {
        std::string name = dat + ".partial" + (k ? "." + std::to_string(k) : "");
        int out = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0 && errno == EEXIST) continue;
        if (out < 0) return "";
        bool ok = write(out, tail.data(), tail.size()) == static_cast<ssize_t>(tail.size()) && fsync(out) == 0;
        if (close(out) != 0 || !ok) {
            unlink(name.c_str());
            return "";
        }
        return name;
    }
    return "";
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
    SlotMap map;
    if (!ScanSlots(data.fd, kRecLen, map)) {
        Complain(io, kCmd, "cannot read %s: %s", names.shownDat.c_str(), SysText(FileLastError()).c_str());
        return kExitCannot;
    }
    long slots = static_cast<long>(map.live.size());
    long live = static_cast<long>(std::count(map.live.begin(), map.live.end(), 1));
    if (slots > INT32_MAX) {
        Complain(io, kCmd, "%s holds more slots than record numbers reach", names.shownDat.c_str());
        return kExitFailed;
    }

    OldIndex old = ReadOld(names.idx);
    if (old.sysErr != 0) {
        Complain(io, kCmd, "cannot read %s: %s; nothing was changed", names.shownIdx.c_str(),
                 SysText(old.sysErr).c_str());
        return kExitCannot;
    }
    if (old.exists && !old.headerRead)
        std::fprintf(io.out, "the old index file's header cannot be read; only the standard indexes are made\n");
    if (old.headerRead && old.header.recLen != kRecLen)
        std::fprintf(io.out, "the old index file gave a record length of %u; the new one has %d\n",
                     old.header.recLen, kRecLen);
    std::array<DescPlan, IDX_MAX_INDEXES> plan = PlanDescriptors(io, old);
    if (!DropRepeatedUniqueKeys(io, data.fd, map, plan)) {
        Complain(io, kCmd, "cannot read %s: %s", names.shownDat.c_str(), SysText(FileLastError()).c_str());
        return kExitCannot;
    }

    NewIndex fresh;
    fresh.path = names.idx + ".new";
    FileDelete(fresh.path.c_str());   // left by a rebuild that was cut short; the lock says none is running
    fresh.slot = IDXCreate(fresh.path.c_str(), kRecLen);
    if (fresh.slot < 0) {
        fresh.keep = IDXErr == IDXERR_CREATE;   // nothing of ours to delete
        Complain(io, kCmd, "cannot create %s.new: %s", names.shownIdx.c_str(), IdxFailure().c_str());
        return kExitFailed;
    }
    std::string why;
    if (!MakeDescriptors(fresh.slot, plan)) why = IdxFailure();
    if (!why.empty() || !Fill(fresh.slot, data.fd, map, plan, why)) {
        Complain(io, kCmd, "cannot make %s.new: %s; the old index is untouched", names.shownIdx.c_str(), why.c_str());
        return kExitFailed;
    }
    IDXSetRecCount(fresh.slot, static_cast<uint16_t>(live));
    IDXSetNextRecNo(fresh.slot, static_cast<int32_t>(slots));
    for (int i = 0; i < IDX_MAX_INDEXES; ++i) {
        IndexDesc d{};
        if (IDXGetDesc(fresh.slot, i, &d) == 0 && d.keyLen) IDXClearPos(fresh.slot, i);
    }
    if (IDXWriteHeader(fresh.slot) != 0) {
        Complain(io, kCmd, "cannot write %s.new: %s; the old index is untouched", names.shownIdx.c_str(),
                 IdxFailure().c_str());
        return kExitFailed;
    }
    IdxCheckReport rep{};
    if (IDXCheckFile(fresh.slot, &rep) != 0 || rep.leaks != 0) {
        Complain(io, kCmd, "the new index does not check whole (%s); the old index is untouched",
                 rep.firstDamage[0] ? rep.firstDamage : IdxFailure().c_str());
        return kExitFailed;
    }
    int slot = fresh.slot;
    fresh.slot = -1;
    if (IDXClose(slot) != 0 || !SyncPath(fresh.path)) {
        Complain(io, kCmd, "cannot write %s.new: %s; the old index is untouched", names.shownIdx.c_str(),
                 SysText(errno).c_str());
        return kExitFailed;
    }

    std::string tailName;
    if (map.partial) {
        tailName = SaveTail(data.fd, map, names.dat);
        if (tailName.empty()) {
            Complain(io, kCmd, "cannot keep the %d bytes of the incomplete record at the end of %s: %s; nothing was "
                               "changed", map.partial, names.shownDat.c_str(), SysText(errno).c_str());
            return kExitFailed;
        }
    }
    std::string bak = names.idx + ".bak";
    if (old.exists && !KeepBackup(names.idx, bak)) {
        Complain(io, kCmd, "cannot keep the old index as %s.bak: %s; nothing was changed", names.shownIdx.c_str(),
                 SysText(errno).c_str());
        return kExitFailed;
    }
    if (rename(fresh.path.c_str(), names.idx.c_str()) != 0) {
        Complain(io, kCmd, "cannot move %s.new into place: %s; the old index is untouched", names.shownIdx.c_str(),
                 SysText(errno).c_str());
        return kExitFailed;
    }
    fresh.keep = true;
    SyncPath(".");

    ReportAgainstOld(io, old, map);
    if (map.partial) {
        std::fprintf(io.out, "the data file ended in %d bytes of an incomplete record; they are kept in %s\n",
                     map.partial, tailName.c_str());
        if (ftruncate(data.fd, static_cast<off_t>(slots) * kRecLen) != 0) {
            Complain(io, kCmd, "cannot cut %s back to %ld whole records: %s", names.shownDat.c_str(), slots,
                     SysText(errno).c_str());
            return kExitFailed;
        }
    }
    std::fprintf(io.out, "rebuilt %s: %ld live record%s, %ld free number%s, nextRecNo %ld\n", names.shownIdx.c_str(),
                 live, live == 1 ? "" : "s", slots - live, slots - live == 1 ? "" : "s", slots);
    if (old.exists) std::fprintf(io.out, "the old index is kept as %s.bak\n", names.shownIdx.c_str());
    return kExitOk;
}

}  // namespace tool

namespace tool {

const Command RebuildCommand = {
    "rebuild",
    "make a new index file from the data file",
    "[-d DIR] [-b NAME]",
    "Makes a new index file from the data file alone.  Every whole 158-byte slot\n"
    "that is not filler is a live record under its own number, so every record\n"
    "keeps its number; the numbers of filler slots become free for reuse.  The\n"
    "user indexes that the old index file's header still describes are made\n"
    "again and filled.  The new file is written as NAME.IDX.new, checked, and\n"
    "only then moved over the old one, which is kept as NAME.IDX.bak (replacing\n"
    "an older backup).  Afterwards check passes.\n"
    "\n"
    "An incomplete record at the end of the data file (a write that was cut\n"
    "short) is reported and left out: its bytes are saved in NAME.DAT.partial\n"
    "and the data file is cut back to whole records.\n"
    "\n"
    "Note: a slot whose 158 bytes are all zero counts as free.  The main program\n"
    "never stores such a record, since its text fields hold blanks, but a\n"
    "program other than ours writing these files could; such a record would be\n"
    "taken for a free slot.\n",
    OPT_DIR | OPT_BASE | OPT_HELP,
    0,
    RunRebuild,
};

}  // namespace tool
