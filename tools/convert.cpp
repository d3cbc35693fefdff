// convert.cpp - "convert --to wide|classic": the pair made again with
// records of the other kind, every record under its own number.
//
// With the pair open (and so locked, as every writing command holds it),
// the records are read slot by slot, each converted (maillist/convert.h)
// and written at the same place of a new data file in a private directory
// beside the pair (.NAME.DAT.convert.XXXXXX); a free slot stays zeros.  A
// record that cannot be converted is named with its field, and nothing is
// made.  The new index is derived from the new data file (ISMRecoverIndex,
// which keeps the kind's tag of the new, empty pair made first), then the
// user indexes are added again over the same fields, and the whole
// directory is synced.  The record manager then puts it in place of the
// pair (ISMReplacePair: the old files kept as .bak, a cut at any point
// leaving the old pair or, once committed, the new one, which the next open
// finishes putting in place).
//
// THE CHANGE LOG.  Its entries hold records' bytes of the old kind, which
// nothing reading the new pair could take back.  So the old log stays
// beside the old pair as NAME.LOG.bak, and the new pair starts a log of its
// own whose first entry says what was converted (with the log off: an
// empty log, so that the old one still goes beside the .bak).
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "isam/change_log.h"
#include "isam/isam.h"
#include "maillist/convert.h"
#include "maillist/pair_kind.h"
#include "platform/platform.h"
#include "tools/tool.h"

namespace tool {

namespace {

constexpr const char* kCmd = "convert";
constexpr int kChunkSlots = 512;

// A user index of the pair, carried over to the other kind.
struct UserIndex {
    const RecordField* from;
    const RecordField* to;
    bool unique;
};

// The field of `kind` whose bytes the index covers, or null.
const RecordField* FieldOfIndex(const RecordKind& kind, const IndexDesc& d) {
    for (const RecordField& f : kind.fields)
        if (IndexIsOver(f, d.keyOffset, d.keyLen)) return &f;
    return nullptr;
}

// Files left in the private directory by the record manager that are no
// part of the pair (the derived index's .bak): only the pair's own go in.
void KeepOnlyPair(const std::string& dir, const PairNames& names) {
    for (const std::string& extra : {names.idx + ".bak", names.dat + ".partial"}) {
        const std::string p = dir + "/" + extra;
        if (FileExists(p.c_str())) FileDelete(p.c_str());
    }
}

bool SyncFile(const std::string& path) {
    FileGuard f(FileOpen(path.c_str()));
    return f.fd >= 0 && FileSync(f.fd) == 0;
}

// The private directory, removed unless it went into place.
struct WorkDir {
    std::string dir;
    std::vector<char> prefix;   // ISMSetDir keeps the pointer
    ~WorkDir() {
        ISMSetDir(nullptr);
        if (!dir.empty()) RemoveTree(dir);
    }
};

}  // namespace

int RunConvert(const Options& opt, Io& io) {
    const RecordKind* to = KindNamed(opt.to);
    if (!to) {
        Complain(io, kCmd, "--to must be wide or classic, not '%s'", opt.to.c_str());
        return kExitCannot;
    }
    const PairNames names = NamesFor(opt);
    PairHandle pair;
    pair.fd = OpenPair(io, kCmd, opt, false, KindsRead::Any);
    if (pair.fd < 0) return kExitCannot;
    std::string why;
    const RecordKind* from = KindOfOpenPair(pair.fd, why);
    if (!from) {
        Complain(io, kCmd, "the pair %s, %s holds %s; nothing was changed", names.shownDat.c_str(),
                 names.shownIdx.c_str(), why.c_str());
        return kExitFailed;
    }
    if (from == to) {
        std::fprintf(io.out, "the pair %s, %s holds %s records already; nothing was changed\n",
                     names.shownDat.c_str(), names.shownIdx.c_str(), to->name);
        return kExitOk;
    }
    if (!TrustPair(io, kCmd, pair.fd)) return kExitFailed;

    // The user indexes, each over one field that the other kind has too.
    std::vector<UserIndex> indexes;
    for (int i = IDX_SPARE + 1; i < IDX_MAX_INDEXES; ++i) {
        IndexDesc d{};
        if (ISMGetIndexDesc(pair.fd, i, &d) != 0 || d.keyLen == 0) continue;
        const RecordField* f = FieldOfIndex(*from, d);
        const RecordField* g = f ? CounterpartOf(*to, *f) : nullptr;
        if (!g) {
            const std::string over = f ? f->name : "bytes " + std::to_string(d.keyOffset) + ".." +
                                                      std::to_string(d.keyOffset + d.keyLen - 1);
            Complain(io, kCmd, "the index over %s has no field to go over in a %s record (talloway-tool index drop "
                               "removes it); nothing was changed", over.c_str(), to->name);
            return kExitFailed;
        }
        indexes.push_back({f, g, d.unique != 0});
    }

    // The records, converted slot by slot into the new data file.
    WorkDir work;
    work.dir = MakeWorkDir(names, kCmd);
    if (work.dir.empty()) {
        Complain(io, kCmd, "cannot make a working directory beside the pair: %s; nothing was changed",
                 SysText(errno).c_str());
        return kExitFailed;
    }
    work.prefix.assign(work.dir.begin(), work.dir.end());
    work.prefix.push_back('\0');
    const std::string dat = work.dir + "/" + names.dat, idx = work.dir + "/" + names.idx;
    const std::string log = ISMLogName(opt.base.c_str()), newLog = work.dir + "/" + log;
    const bool logging = ISMLogOn();
    ISMSetLog(false);
    ISMSetDir(work.prefix.data());
    int made = ISMCreate(opt.base.c_str(), to->length, maillist::KindTag(*to));
    ISMSetDir(nullptr);
    ISMSetLog(logging);
    if (made < 0 || ISMClose(made) != 0) {
        Complain(io, kCmd, "cannot make the new pair: %s; nothing was changed", IsmErrorText().c_str());
        return kExitFailed;
    }
    FileGuard out(FileOpen(dat.c_str()));
    if (out.fd < 0 || FileLock(out.fd) != 0) {
        Complain(io, kCmd, "cannot open the new data file: %s; nothing was changed", SysText(FileLastError()).c_str());
        return kExitFailed;
    }
    const FitRule fit = opt.truncate ? FitRule::Truncate : FitRule::Refuse;
    std::vector<uint8_t> in(static_cast<size_t>(kChunkSlots) * static_cast<size_t>(from->length));
    std::vector<uint8_t> conv(static_cast<size_t>(kChunkSlots) * static_cast<size_t>(to->length));
    long records = 0, refused = 0;
    for (int32_t first = 0;; first += kChunkSlots) {
        int got = ISMReadSlots(pair.fd, first, in.data(), kChunkSlots);
        if (got < 0) {
            Complain(io, kCmd, "cannot read %s: %s; nothing was changed", names.shownDat.c_str(),
                     SysText(ISMSysErr).c_str());
            return kExitFailed;
        }
        std::fill(conv.begin(), conv.end(), 0);
        for (int i = 0; i < got; ++i) {
            const uint8_t* src = in.data() + static_cast<size_t>(i) * static_cast<size_t>(from->length);
            uint8_t* dst = conv.data() + static_cast<size_t>(i) * static_cast<size_t>(to->length);
            if (IsFiller(src, from->length)) continue;
            FieldError err;
            if (!ConvertRecord(*from, src, *to, dst, fit, opt.transliterate, err)) {
                ++refused;
                const std::string entry = FieldText(src, from->fields[0], Unprintable::Escape);
                Complain(io, kCmd, "record %ld (entry %s): %s", static_cast<long>(first + i),
                         entry.empty() ? "none" : entry.c_str(), err.message.c_str());
                continue;
            }
            ++records;
        }
        const int bytes = got * to->length;
        if (!refused && bytes > 0 &&
            FileWriteAt(out.fd, static_cast<uint32_t>(first) * static_cast<uint32_t>(to->length), conv.data(), bytes) !=
                bytes) {
            Complain(io, kCmd, "cannot write the new data file: %s; nothing was changed",
                     SysText(FileLastError()).c_str());
            return kExitFailed;
        }
        if (got < kChunkSlots) break;
    }
    if (refused) {
        Complain(io, kCmd, "%ld record%s cannot be %s records as they are (--transliterate, --truncate); nothing was "
                           "changed", refused, refused == 1 ? "" : "s", to->name);
        return kExitFailed;
    }
    if (FileSync(out.fd) != 0) {
        Complain(io, kCmd, "cannot write the new data file to the disk: %s; nothing was changed",
                 SysText(FileLastError()).c_str());
        return kExitFailed;
    }
    IsmRecoverResult res;
    if (ISMRecoverIndex(out.fd, dat.c_str(), idx.c_str(), to->length, &res, nullptr, false) != 0) {
        Complain(io, kCmd, "cannot make the new index: %s; nothing was changed", SysText(res.sysErr).c_str());
        return kExitFailed;
    }
    out.Reset();

    // The user indexes again, and the new log's first entry.
    ISMSetDir(work.prefix.data());
    const bool oldLog = FileExists(log.c_str());
    ISMSetLog(logging);
    int h = ISMOpen(opt.base.c_str());
    ISMSetDir(nullptr);
    if (h < 0) {
        Complain(io, kCmd, "cannot open the new pair: %s; nothing was changed", IsmErrorText().c_str());
        return kExitFailed;
    }
    PairHandle fresh;
    fresh.fd = h;
    for (const UserIndex& u : indexes) {
        if (ISMAddIndex(h, u.to->offset, IndexKeyWidth(*u.to, u.unique), u.unique ? 1 : 0) < 0) {
            const bool twice = ISMErr == ISMERR_INDEX && ISMIdxErr == IDXERR_DUPLICATE;
            Complain(io, kCmd, "cannot make the index over %s again: %s; nothing was changed", u.to->name,
                     twice ? "two records have the same key, and it is unique" : IsmErrorText().c_str());
            return kExitFailed;
        }
    }
    const std::string note = std::string("converted from ") + from->name + " to " + to->name + ": " +
                             std::to_string(records) + " record" + (records == 1 ? "" : "s") +
                             (oldLog ? "; the log before is kept as " + log + ".bak" : "");
    if (logging && ISMLogNote(h, 'I', note) < 0) {
        Complain(io, kCmd, "the change log cannot be written: %s; nothing was changed", IsmErrorText().c_str());
        return kExitFailed;
    }
    if (ISMClose(fresh.Release()) != 0) {
        Complain(io, kCmd, "closing the new pair failed: %s; nothing was changed", IsmErrorText().c_str());
        return kExitFailed;
    }
    if (oldLog && !FileExists(newLog.c_str()) && FileMakeEmpty(newLog.c_str()) != 0) {
        Complain(io, kCmd, "cannot make the new change log: %s; nothing was changed", SysText(FileLastError()).c_str());
        return kExitFailed;
    }
    KeepOnlyPair(work.dir, names);

    // Synced whatever the sync setting, then put in place under the new
    // data file's lock too, so that a reader that opens it as soon as it is
    // under the name waits until the index is there as well.
    FileGuard hold(FileOpen(dat.c_str()));
    if (hold.fd < 0 || FileLock(hold.fd) != 0 || FileLockWrites(hold.fd, true, nullptr) != 0 || !SyncFile(dat) ||
        !SyncFile(idx) || (FileExists(newLog.c_str()) && !SyncFile(newLog))) {
        Complain(io, kCmd, "cannot write the new pair to the disk: %s; nothing was changed",
                 SysText(FileLastError()).c_str());
        return kExitFailed;
    }
    if (ISMReplacePair(opt.base.c_str(), work.dir.c_str()) != 0) {
        const bool committed = !FileExists(work.dir.c_str());
        if (committed) work.dir.clear();
        Complain(io, kCmd, committed ? "the new pair is made but not all in place: %s; the next open puts it in place"
                                     : "cannot put the new pair in place: %s; nothing was changed",
                 SysText(ISMSysErr).c_str());
        return kExitFailed;
    }
    work.dir.clear();
    pair.Reset();
    std::fprintf(io.out, "converted %ld record%s to %s; the old pair is kept as %s.bak and %s.bak\n", records,
                 records == 1 ? "" : "s", to->name, names.shownDat.c_str(), names.shownIdx.c_str());
    return kExitOk;
}

const Command ConvertCommand = {
    "convert", "make the pair again with records of the other kind", "--to wide|classic [--transliterate] [--truncate]",
    "Makes the pair again with wide (Unicode) or classic records, each record under\n"
    "its own number with every field in its place: state and region, ZIP and postal\n"
    "code are each other's, and code page 437 letters become UTF-8 and back.  A\n"
    "classic pair converted to wide and back has the same records, byte for byte.\n"
    "The user indexes are made again over the same fields.  The new pair is made\n"
    "beside the old one, synced and renamed into place; the old files are kept as\n"
    "NAME.DAT.bak and NAME.IDX.bak, the old change log as NAME.LOG.bak, and the new\n"
    "pair starts a log of its own.  Killed at any point, it leaves the old pair or\n"
    "the new one, whole.  Refused while the program or another command has the pair\n"
    "open.\n"
    "\n"
    "To classic, a record that does not fit (a letter code page 437 lacks, a text\n"
    "too long, a field the classic record lacks, such as e-mail, with a text) is\n"
    "named with its field, and nothing is changed, unless:\n"
    "  --transliterate  the nearest letters for what code page 437 lacks\n"
    "  --truncate       a text too long is cut, and the wide-only fields are left out\n"
    "A pair of the kind asked for already is left as it is.\n",
    0, RunConvert};

}  // namespace tool
