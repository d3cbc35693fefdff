// index_cmd.cpp - "index list|add FIELD|drop FIELD": the user indexes.
//
// A user index keys the live records on one field of the record (its bytes
// as stored: text blank-padded, the entry number in its stored long form,
// whose bytes sort in numeric order; of the wide name, the first 30 bytes
// unless the index is unique: record.h, IndexKeyWidth), so that the program's search by that
// field reads only the run of records sharing the typed prefix.  add takes
// the first free descriptor from 4 to 15 (the ones the search looks at) and
// fills it from every live record; drop empties and frees it.  Both go
// through the record manager.  list is a reader and works while the program
// has the pair open; add and drop change the pair and refuse then.
//
// NEVER IN PLACE.  add and drop do not change the index file itself: with
// the pair open (locked, its write lock held, so no reader opens it in
// between), the index file is copied to NAME.IDX.new, the copy is opened in
// an index slot of its own and stands in for the pair's index while the
// record manager adds or drops the index, and then it is synced, closed,
// renamed over the index file, and the directory synced.  The data file is
// not touched, so at every moment, a crash included, the index under the
// pair's name is a whole one that goes with it: the old one until the
// rename reaches the disk, the new one after.  A failure (a full disk, a
// unique key that repeats) throws the copy away; a stale copy a crash left
// is replaced by the next add, drop or rebuild.
#include <cstring>
#include <map>

#include "isam/isam.h"
#include "platform/platform.h"
#include "maillist/record.h"
#include "maillist/encoding.h"
#include "maillist/match.h"
#include "maillist/utf8_field.h"
#include "tools/help_text.h"
#include "tools/tool.h"

namespace tool {

namespace {

constexpr const char* kCmd = "index";

bool IsStandard(const IndexDesc& d) { return d.keyLen == 4 && d.keyOffset == 0 && d.unique != 0; }

// The field of the kind whose bytes are exactly the key of d, or -1.
int FieldOfKey(const IndexDesc& d, const RecordKind& kind) {
    for (size_t i = 0; i < kind.fields.size(); ++i) {
        const RecordField& f = kind.fields[i];
        if (IndexIsOver(f, d.keyOffset, d.keyLen)) return static_cast<int>(i);
    }
    return -1;
}

// Descriptor 3 is the spare index a pair is made with; it counts as a user
// index only when it is something else (rebuild and ISMAddIndex may leave
// one there).
bool IsUserIndex(int slot, int i) {
    IndexDesc d{};
    IDXGetDesc(slot, i, &d);
    if (d.keyLen == 0) return false;
    return i >= FIRST_USER_INDEX || (i == IDX_SPARE && !IsStandard(d));
}

// The user index over `field` of the kind, or -1.
int IndexOver(int slot, int field, const RecordKind& kind) {
    for (int i = IDX_SPARE; i <= LAST_USER_INDEX; ++i) {
        IndexDesc d{};
        IDXGetDesc(slot, i, &d);
        if (IsUserIndex(slot, i) && FieldOfKey(d, kind) == field) return i;
    }
    return -1;
}

void NoSuchField(Io& io, const std::string& name, const RecordKind& kind) {
    std::fprintf(io.err, "talloway-tool index: no field is called \"%s\" (the fields: %s)\n", name.c_str(),
                 FieldNameList(kind).c_str());
}

// The field operand, checked before the pair is opened: a name neither kind
// has is refused at once (with the classic kind's fields), one only the
// other kind has once the pair's kind is known (FieldOfPair).
bool FieldOperand(Io& io, const Options& opt, const char* action) {
    if (opt.operands.size() != 2) {
        std::fprintf(io.err, "talloway-tool index: %s needs one field name (name, city, zip, ...)\n"
                             "Try 'talloway-tool index --help'.\n", action);
        return false;
    }
    for (const RecordKind* k : kRecordKinds)
        if (FieldByName(opt.operands[1], *k) >= 0) return true;
    NoSuchField(io, opt.operands[1], kClassicKind);
    return false;
}

// The field operand in the open pair's kind, or -1 after complaining.
int FieldOfPair(Io& io, const Options& opt, const RecordKind& kind) {
    int f = FieldByName(opt.operands[1], kind);
    if (f < 0) NoSuchField(io, opt.operands[1], kind);
    return f;
}

int List(const Options& opt, Io& io) {
    PairHandle pair;
    pair.fd = OpenReader(io, kCmd, opt, KindsRead::Any);
    if (pair.fd < 0) return kExitCannot;
    const RecordKind* kind = ReadableKind(io, kCmd, pair.fd);
    if (!kind) return kExitCannot;
    // The field column fits the kind's longest name ("organization").
    const int nameWidth = kind == &kClassicKind ? 9 : 12;
    int slot = ISMIndexSlot(pair.fd);
    int shown = 0;
    for (int i = IDX_SPARE; i <= LAST_USER_INDEX; ++i) {
        if (!IsUserIndex(slot, i)) continue;
        IndexDesc d{};
        IDXGetDesc(slot, i, &d);
        long keys = 0;
        bool overrun = false;
        int walked = WalkIndex(slot, i, EntryBound(slot, i), [&](const uint8_t*, int32_t) { ++keys; }, &overrun);
        int f = FieldOfKey(d, *kind);
        std::string field = f >= 0 ? kind->fields[static_cast<size_t>(f)].name
                                   : "bytes " + std::to_string(d.keyOffset) + ".." +
                                         std::to_string(d.keyOffset + d.keyLen - 1);
        if (shown++ == 0) std::fprintf(io.out, "index  %-*s key length  unique  keys\n", nameWidth, "field");
        std::fprintf(io.out, "%5d  %-*s %10u  %-6s  ", i, nameWidth, field.c_str(), d.keyLen, d.unique ? "yes" : "no");
        if (walked == 0) std::fprintf(io.out, "%ld\n", keys);
        else std::fprintf(io.out, "%ld or more (the walk stopped at a damaged block; run check)\n", keys);
        if (i == IDX_SPARE)
            std::fprintf(io.out, "       (index 3 is not one the program's search looks at; drop it and add it again)\n");
    }
    if (shown == 0) std::fprintf(io.out, "no user indexes\n");
    return kExitOk;
}

// Two live records whose bytes at the field are the same, named for the
// user; false when every key is distinct.
bool SharedKey(int h, const RecordKind& kind, const RecordField& f, std::string& who) {
    std::map<std::string, int32_t> first;
    std::vector<uint8_t> rec(static_cast<size_t>(kind.length));
    ISMClearPos(h, IDX_RECNO);
    for (int32_t n; (n = ISMReadNext(h, IDX_RECNO, rec.data())) >= 0;) {
        std::string key(reinterpret_cast<const char*>(rec.data()) + f.offset, static_cast<size_t>(f.width));
        auto [it, fresh] = first.emplace(key, n);
        if (fresh) continue;
        std::string value = f.form == TextForm::Stored ? StoredToUtf8(FieldText(rec.data(), f, Unprintable::Escape))
                                                       : LoadFieldText(rec.data(), f);
        who = "records " + std::to_string(it->second) + " and " + std::to_string(n) + " both hold " +
              (value.empty() ? std::string("an empty ") + f.name : std::string(f.name) + " \"" + value + "\"");
        return true;
    }
    return false;
}

// The copy of the index file that add and drop work on (see the top).
struct IndexCopy {
    std::string path;
    int slot = -1;
    bool placed = false;
    IndexCopy() = default;
    IndexCopy(const IndexCopy&) = delete;
    IndexCopy& operator=(const IndexCopy&) = delete;
    ~IndexCopy() {
        if (slot >= 0) IDXClose(slot);
        if (!placed && !path.empty()) FileDelete(path.c_str());
    }
};

// Copies the index file to NAME.IDX.new and opens the copy.  False with
// the reason in words.
bool CopyIndex(const PairNames& names, IndexCopy& copy, std::string& why) {
    copy.path = names.idx + ".new";
    if (FileExists(copy.path.c_str()) && FileDelete(copy.path.c_str()) != 0) {
        why = "cannot remove the old " + names.shownIdx + ".new: " + SysText(FileLastError());
        copy.path.clear();
        return false;
    }
    int in = FileOpenRead(names.idx.c_str());
    int out = in < 0 ? -1 : FileCreate(copy.path.c_str());
    if (in < 0 || out < 0) {
        why = "cannot copy " + names.shownIdx + ": " + SysText(FileLastError());
        if (in >= 0) FileClose(in);
        if (out < 0) copy.path.clear();   // not ours
        return false;
    }
    std::vector<uint8_t> buf(64 * 1024);
    bool ok = true;
    for (uint32_t at = 0;;) {
        int got = FileReadAt(in, at, buf.data(), static_cast<int>(buf.size()));
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        if (FileWriteAt(out, at, buf.data(), got) != got) {
            ok = false;
            break;
        }
        at += static_cast<uint32_t>(got);
    }
    int err = ok ? 0 : FileLastError();
    FileClose(in);
    if (FileClose(out) != 0 && ok) {
        ok = false;
        err = FileLastError();
    }
    if (!ok) {
        why = "cannot copy " + names.shownIdx + ": " + SysText(err);
        return false;
    }
    copy.slot = IDXOpen(copy.path.c_str());
    if (copy.slot < 0) {
        why = "cannot open the copy of " + names.shownIdx + ": " + SysText(IDXSysErr);
        return false;
    }
    return true;
}

// Syncs the changed copy, closes it and renames it over the index file.
bool PutCopyInPlace(const PairNames& names, IndexCopy& copy, std::string& why) {
    bool ok = FileSync(IDXFileFd(copy.slot)) == 0;
    int err = ok ? 0 : FileLastError();
    int closed = IDXClose(copy.slot);
    copy.slot = -1;
    if (ok && closed != 0) {
        ok = false;
        err = IDXSysErr;
    }
    if (ok && FileRename(copy.path.c_str(), names.idx.c_str()) != 0) {
        ok = false;
        err = FileLastError();
    }
    if (!ok) {
        why = "cannot write the new " + names.shownIdx + ": " + SysText(err) + "; nothing was changed";
        return false;
    }
    copy.placed = true;
    if (FileSyncDir(names.idx.c_str()) != 0) {
        why = "the new " + names.shownIdx + " is in place, but its directory cannot be synced: " +
              SysText(FileLastError());
        return false;
    }
    return true;
}

// Copies the index file, runs `change` (it complains itself and gives
// false on failure) on the pair with the copy standing in for its index,
// and puts the changed copy in place.  The exit
// status.
template <typename Fn>
int ChangeOnCopy(const Options& opt, Io& io, int h, Fn change) {
    const PairNames names = NamesFor(opt);
    if (ComplainNotRegular(io, kCmd, names.idx + ".new", names.shownIdx + ".new")) return kExitCannot;
    IndexCopy copy;
    std::string why;
    if (!CopyIndex(names, copy, why)) {
        Complain(io, kCmd, "%s; nothing was changed", why.c_str());
        return kExitFailed;
    }
    // A mend inside the change (a failed write) makes the copy again, never
    // the pair's own index: a failure leaves that as it was, as the
    // message says.
    const int own = ISMUseIndexSlot(h, copy.slot, copy.path.c_str());
    bool changed = change();
    copy.slot = ISMUseIndexSlot(h, own);
    // What a mend of the copy kept beside it.
    if (const std::string bak = copy.path + ".bak"; FileExists(bak.c_str())) FileDelete(bak.c_str());
    if (!changed) return kExitFailed;
    if (copy.slot < 0) {
        Complain(io, kCmd, "cannot write the new %s; nothing was changed", names.shownIdx.c_str());
        return kExitFailed;
    }
    if (!PutCopyInPlace(names, copy, why)) {
        Complain(io, kCmd, "%s", why.c_str());
        return kExitFailed;
    }
    return kExitOk;
}

// The pair opened to change its indexes and found whole, and the field
// operand in its kind: kExitOk, or the status to end with (what is wrong
// already said).
int OpenToChange(const Options& opt, Io& io, PairHandle& pair, const RecordKind*& kind, int& field) {
    pair.fd = OpenPair(io, kCmd, opt, false, KindsRead::Any);
    if (pair.fd < 0) return kExitCannot;
    kind = ReadableKind(io, kCmd, pair.fd);
    if (!kind || (field = FieldOfPair(io, opt, *kind)) < 0) return kExitCannot;
    return TrustPair(io, kCmd, pair.fd) ? kExitOk : kExitFailed;
}

int Add(const Options& opt, Io& io) {
    PairHandle pair;
    const RecordKind* kind = nullptr;
    int field = -1;
    if (int bad = OpenToChange(opt, io, pair, kind, field)) return bad;
    const RecordField& f = kind->fields[static_cast<size_t>(field)];
    int slot = ISMIndexSlot(pair.fd);
    int have = IndexOver(slot, field, *kind);
    if (have >= 0) {
        Complain(io, kCmd, "the pair already has index %d over %s", have, f.name);
        return kExitFailed;
    }
    std::string who;
    if (opt.unique && SharedKey(pair.fd, *kind, f, who)) {
        Complain(io, kCmd, "a unique index over %s cannot be made: %s; nothing was changed", f.name, who.c_str());
        return kExitFailed;
    }
    int i = -1;
    int status = ChangeOnCopy(opt, io, pair.fd, [&]() {
        // The record manager takes the lowest free descriptor; the spare
        // index 3, when something freed it, is put back first so that the
        // new index lands where the search looks (4 to 15).
        if (ISMRestoreSpare(pair.fd) != 0) {
            Complain(io, kCmd, "cannot put the spare index 3 back: %s; nothing was changed",
                     SysText(IDXSysErr).c_str());
            return false;
        }
        i = ISMAddIndex(pair.fd, f.offset, IndexKeyWidth(f, opt.unique), opt.unique ? 1 : 0);
        if (i >= 0) return true;
        if (ISMErr == ISMERR_INDEX && ISMIdxErr == IDXERR_NO_DESC)
            Complain(io, kCmd, "all twelve user indexes (4 to 15) are in use; drop one first");
        else
            Complain(io, kCmd, "cannot add the index over %s: %s; nothing was changed", f.name,
                     IsmErrorText().c_str());
        return false;
    });
    if (status != kExitOk) return status;
    std::fprintf(io.out, "added index %d over %s%s\n", i, f.name, opt.unique ? " (unique)" : "");
    return kExitOk;
}

int Drop(const Options& opt, Io& io) {
    PairHandle pair;
    const RecordKind* kind = nullptr;
    int field = -1;
    if (int bad = OpenToChange(opt, io, pair, kind, field)) return bad;
    const RecordField& f = kind->fields[static_cast<size_t>(field)];
    int slot = ISMIndexSlot(pair.fd);
    int i = IndexOver(slot, field, *kind);
    if (i < 0) {
        Complain(io, kCmd, "the pair has no index over %s", f.name);
        return kExitFailed;
    }
    int status = ChangeOnCopy(opt, io, pair.fd, [&]() {
        if (ISMDelIndex(pair.fd, i) == 0) return true;
        Complain(io, kCmd, "cannot drop index %d over %s: %s; nothing was changed", i, f.name,
                 IsmErrorText().c_str());
        return false;
    });
    if (status != kExitOk) return status;
    std::fprintf(io.out, "dropped index %d over %s\n", i, f.name);
    return kExitOk;
}

}  // namespace

int RunIndex(const Options& opt, Io& io) {
    const std::string action = opt.operands.empty() ? "" : opt.operands[0];
    if (action == "list") {
        if (opt.operands.size() > 1 || opt.unique) {
            std::fprintf(io.err, "talloway-tool index: list takes no field and no --unique\n"
                                 "Try 'talloway-tool index --help'.\n");
            return kExitCannot;
        }
        return List(opt, io);
    }
    if (action == "add" || action == "drop") {
        if (!FieldOperand(io, opt, action.c_str())) return kExitCannot;
        if (action == "drop" && opt.unique) {
            std::fprintf(io.err, "talloway-tool index: --unique goes with add only\n"
                                 "Try 'talloway-tool index --help'.\n");
            return kExitCannot;
        }
        return action == "add" ? Add(opt, io) : Drop(opt, io);
    }
    std::fprintf(io.err, "talloway-tool index: say list, add FIELD or drop FIELD%s\n"
                         "Try 'talloway-tool index --help'.\n",
                 action.empty() ? "" : (", not " + action).c_str());
    return kExitCannot;
}

namespace {

constexpr std::string_view kIndexHelpPieces[] = {
    "A user index keeps the records in the order of one field, so that the\n"
    "program's search by that field reads only the records that share what was\n"
    "typed before the first * or ?, instead of every record.  FIELD is one of\n",
    kFieldNamesList.data(),
    ".  On a pair\n"
    "of wide records FIELD is one of its own fields (given_name, family_name,\n"
    "organization, postal_code, country, email, ...); the key is the field's\n"
    "UTF-8 text as stored, blank-padded.  A pair holds at most twelve user\n"
    "indexes (numbers 4 to 15).\n"
    "\n"
    "  list          each user index: its number, field, key length, whether it\n"
    "                is unique, and how many keys it holds.  Works while the\n"
    "                program has the pair open.\n"
    "  add FIELD     makes an index over FIELD at the first free number and fills\n"
    "                it from every live record.\n"
    "  drop FIELD    removes the index over FIELD.\n"
    "\n"
    "add and drop change the pair: they refuse while the program (or another\n"
    "command that writes) has it open.\n"
    "\n"
    "      --unique  (add) a unique index: no two records may share the field's\n"
    "                value, and the program's Add and Update refuse a record that\n"
    "                would.  Refused, naming two records, when two already do\n"
    "                (two empty fields count as the same value).\n"
    "\n"
    "Examples:\n"
    "  talloway-tool index add zip\n"
    "  talloway-tool index list\n"
    "  talloway-tool index drop zip\n",
};

}  // namespace

const Command IndexCommand = {
    "index",
    "list, add or drop the user indexes that speed up a search by a field",
    "[-d DIR] [-b NAME] list | add [--unique] FIELD | drop FIELD",
    Joined<kIndexHelpPieces>::text.data(),
    2,
    RunIndex,
};

}  // namespace tool
