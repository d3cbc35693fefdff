// check.cpp - "check": is the pair whole?
//
// The index file is walked by the index layer's own checker (every tree and
// the free list); then the two files are held against each other: every
// live number (IDX_RECNO) has a slot in the data file holding a record,
// every free number (IDX_FREE) lies below nextRecNo and its slot holds
// filler, no number is both, recCount is the live count (modulo 65536, the
// field is 16 bits), nextRecNo covers the data file, the data file is a
// whole number of records, and every user index holds exactly the live
// records under their keys.  Leaks (blocks nothing reaches, numbers below
// nextRecNo that are neither live nor free) are reported but are no damage.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "isam/isam.h"
#include "platform/platform.h"
#include "maillist/record.h"
#include "maillist/pair_kind.h"
#include "tools/help_text.h"
#include "tools/tool.h"

namespace tool {

namespace {

constexpr const char* kCmd = "check";

// The attribute makes the compiler check each call's arguments against its format: parameter 3 is
// the format string, 4 the first value. It stands on a separate declaration because GCC does not
// take it there on a definition.
void Add(std::vector<Finding>& out, bool damage, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Appends one finding to the list. Text past 299 characters is cut off by vsnprintf, which still
// ends the string. Nothing is counted here: CheckOpenPair counts damage and leaks in one pass at
// its end.
void Add(std::vector<Finding>& out, bool damage, const char* fmt, ...) {
    char text[300];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    out.push_back({damage, text});
}

// The callback handed to IDXCheckFile; ctx is the findings vector that CheckOpenPair passes along.
// Any kind other than IDXCHK_DAMAGE is stored as a leak, so it cannot make the pair count as
// damaged.
void SinkFinding(void* ctx, int kind, uint32_t, const char* text) {
    static_cast<std::vector<Finding>*>(ctx)->push_back({kind == IDXCHK_DAMAGE, text});
}

// The shape CollectNumbers relies on when it compares exactly 4 key bytes with the image of the
// record number. CheckOpenPair walks IDX_RECNO and IDX_FREE only if their descriptors pass this
// test.
bool IsStandard(const IndexDesc& d) { return d.keyLen == 4 && d.keyOffset == 0 && d.unique != 0; }

// True when the key's bytes lie wholly inside the record: with 100-byte records, 10 bytes at
// offset 90 fit and at offset 91 do not. CheckUserIndex compares key bytes inside a record buffer,
// so it is called only for descriptors that pass.
bool KeyInRecord(const IndexDesc& d, int recLen) { return d.keyLen >= 1 && d.keyOffset + d.keyLen <= recLen; }

// Two digits a byte with a space between, so the bytes 00 1A give "00 1A". The 4-byte buffer is
// exactly a space, two digits and the terminator.
std::string Hex(const uint8_t* p, int n) {
    std::string s;
    char b[4];
    for (int i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

// The numbers one standard index holds, in key order, with the complaints
// its walk gives.  False when the walk could not be finished.
bool CollectNumbers(int slot, int index, std::vector<int32_t>& nums, std::vector<Finding>& out, int& sysErr) {
    // Set by WalkIndex when the walk passes the bound from EntryBound. Without a bound, a chain of
    // blocks that leads back into itself would keep the walk going for good.
    bool overrun = false;
    int r = WalkIndex(
        slot, index, EntryBound(slot, index),
        [&](const uint8_t* key, int32_t rec) {
            // In a standard index the key is the record number itself in its stored form, so key
            // and number must agree. A mismatch is reported, but the number is still collected,
            // since the later checks go by the number.
            if (std::memcmp(key, RecNoImage(rec).data(), 4) != 0)
                Add(out, true, "index %d: the entry with key %s holds record number %d", index, Hex(key, 4).c_str(),
                    rec);
            nums.push_back(rec);
        },
        &overrun);
    // The three ways to fail are kept apart. A loop or a damaged block is a finding about the
    // pair; a system error goes into sysErr with no finding, so that a file that cannot be read is
    // not called damaged.
    if (r == 0) return true;
    if (overrun)
        Add(out, true, "index %d: its walk goes on past the number of entries the file can hold (a loop)", index);
    else if (IDXSysErr != 0)
        sysErr = IDXSysErr;
    else
        Add(out, true, "index %d: its walk stops at a damaged block after %zu entries", index, nums.size());
    // nums keeps what was gathered before the walk stopped. The caller can still check those
    // numbers one by one, but must not conclude anything from a number that is absent.
    return false;
}

// Sorts the numbers and drops repeats; a walk that went round a loop
// repeats numbers as a matter of course, so only a finished one reports them.
void ReportDuplicates(std::vector<int32_t>& nums, int index, bool walked, std::vector<Finding>& out) {
    // The sort serves more than the search for repeats: the binary search, merge, intersection and
    // difference done later on these lists all need ascending order.
    std::sort(nums.begin(), nums.end());
    // A number is reported at its second appearance only: in 3, 5, 5, 5 the test holds at the
    // second 5, and at the third it fails because the element two back is also 5.
    for (size_t i = 1; i < nums.size() && walked; ++i)
        if (nums[i] == nums[i - 1] && (i < 2 || nums[i - 2] != nums[i]))
            Add(out, true, "index %d: record number %d stands in it more than once", index, nums[i]);
    nums.erase(std::unique(nums.begin(), nums.end()), nums.end());
}

// Leak report for the numbers below nextRecNo that neither index holds, as
// ranges; a slot among them that still holds a record is named.
void ReportUnusedNumbers(const std::vector<int32_t>& live, const std::vector<int32_t>& freeNums, uint32_t next,
                         const SlotMap& map, CheckSummary& sum) {
    // Merged, not united, so a number that is both live and free comes twice. That does no harm:
    // after the first one, at is already n + 1, and the gap from n + 1 to n is empty.
    std::vector<int32_t> used;
    std::merge(live.begin(), live.end(), freeNums.begin(), freeNums.end(), std::back_inserter(used));
    auto gap = [&](uint32_t from, uint32_t to) {   // [from, to)
        if (from >= to) return;
        if (to - from == 1)
            Add(sum.findings, false, "record number %u is neither live nor free", from);
        else
            Add(sum.findings, false, "record numbers %u to %u are neither live nor free", from, to - 1);
        // nextRecNo may lie beyond the end of the data file, so the scan stops at the last slot
        // that the map knows.
        for (uint32_t n = from; n < to && n < map.live.size(); ++n)
            if (map.live[n])
                Add(sum.findings, false, "slot %u holds a record that no index names (rebuild brings it back)", n);
    };
    // at is the lowest number not yet accounted for. With 0, 1, 4 live, 2 free and next 7, the
    // loop reports 3 when it meets 4, and the call after the loop reports 5 to 6.
    uint32_t at = 0;
    for (int32_t n : used) {
        // Negative numbers sort first and are skipped, and the first number at or above next ends
        // the loop. CheckOpenPair has already reported both kinds as damage.
        if (n < 0) continue;
        auto u = static_cast<uint32_t>(n);
        if (u >= next) break;
        gap(at, u);
        at = u + 1;
    }
    gap(at, next);
}

// A user index must hold every live record once, under the bytes of its key.
void CheckUserIndex(int dataFd, int slot, int index, const IndexDesc& d, int recLen,
                    const std::vector<int32_t>& live, CheckSummary& sum) {
    // rec is reused for each record read; prev holds the key before the current one, and seen
    // gathers every number the index names, for the comparison with live after the walk.
    std::vector<uint8_t> rec(static_cast<size_t>(recLen));
    std::vector<uint8_t> prev;
    std::vector<int32_t> seen;
    auto& out = sum.findings;
    bool overrun = false;
    int r = WalkIndex(
        slot, index, EntryBound(slot, index),
        [&](const uint8_t* key, int32_t n) {
            // The walk gives keys in order, so equal keys stand next to each other and comparing
            // with the previous one is enough. An index that is not unique may repeat keys.
            if (d.unique && !prev.empty() && std::memcmp(prev.data(), key, d.keyLen) == 0)
                Add(out, true, "index %d is unique but holds the key %s more than once", index,
                    Hex(key, std::min<int>(d.keyLen, 8)).c_str());
            prev.assign(key, key + d.keyLen);
            seen.push_back(n);
            // A number that is not live has no record to compare with, so the entry is reported
            // and nothing is read for it. It stays in seen, which does not matter when live
            // records are looked for there.
            if (!std::binary_search(live.begin(), live.end(), n)) {
                Add(out, true, "index %d names record %d, which is not live", index, n);
                return;
            }
            // A live record lies inside the data file (checked before).
            uint32_t at = static_cast<uint32_t>(n) * static_cast<uint32_t>(recLen);
            if (FileReadAt(dataFd, at, rec.data(), recLen) != recLen) {
                // The callback has no result with which to stop the walk, so the first read error
                // is kept, later ones do not replace it, and the outcome is judged once the walk
                // is over.
                if (sum.unreadable.empty()) sum.unreadable = "the data file cannot be read: " + SysText(FileLastError());
                return;
            }
            if (std::memcmp(rec.data() + d.keyOffset, key, d.keyLen) != 0)
                Add(out, true, "index %d holds record %d under a key its record does not have", index, n);
        },
        &overrun);
    // A failed read of either file makes the whole check unfinished instead of a finding.
    // CheckOpenPair's loop looks at sum.status and goes on to no further index.
    if (!sum.unreadable.empty() || (r != 0 && !overrun && IDXSysErr != 0)) {
        if (sum.unreadable.empty()) sum.unreadable = "the index file cannot be read: " + SysText(IDXSysErr);
        sum.status = kExitCannot;
        return;
    }
    // An unfinished walk ends here, before the search for missing records: seen would be
    // incomplete, and each record past the stopping point would be wrongly reported as lacking.
    if (r != 0) {
        Add(out, true, "index %d: its walk %s", index,
            overrun ? "goes on past the number of entries the file can hold (a loop)" : "stops at a damaged block");
        return;
    }
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    std::vector<int32_t> missing;
    // Both lists are sorted by now, live by ReportDuplicates. With 1, 2, 3 live and 1, 3 seen,
    // record 2 is missing.
    std::set_difference(live.begin(), live.end(), seen.begin(), seen.end(), std::back_inserter(missing));
    for (int32_t n : missing) Add(out, true, "index %d lacks live record %d", index, n);
}

// Indexes up to IDX_RECNO must have the standard shape. Above that, a key length of 0 means
// unused, IDX_SPARE may be either standard or a key within the record, and the rest must be keys
// within the record.
void CheckDescriptors(const IndexFileHeader& h, int recLen, std::vector<Finding>& out) {
    for (int i = 0; i < IDX_MAX_INDEXES; ++i) {
        const IndexDesc& d = h.descs[i];
        if (i <= IDX_RECNO) {
            if (!IsStandard(d))
                Add(out, true, "descriptor %d is not a standard index (key length %u, offset %u, unique %u)", i,
                    d.keyLen, d.keyOffset, d.unique);
        } else if (d.keyLen != 0 && !(i == IDX_SPARE && IsStandard(d)) && !KeyInRecord(d, recLen)) {
            Add(out, true, "descriptor %d: a key of %u bytes at offset %u does not lie inside the %d-byte record", i,
                d.keyLen, d.keyOffset, recLen);
        }
    }
}

}  // namespace

// Says why the index layer refused a header, from the raw bytes of block 0 and the file's size
// alone. RunCheck calls it when the index cannot be opened, so no tree is walked and no slot is
// needed.
void DiagnoseHeader(const uint8_t* b, long fileSize, std::vector<Finding>& out) {
    IndexFileHeader h{};
    IdxDecodeHeader(b, &h);
    // The division rounds down, so an incomplete block at the end does not count: a file of three
    // and a half blocks has 3, and a blockCount of 4 is reported.
    long blocks = fileSize / IDX_BLOCK_SIZE;
    if (h.blockCount == 0)
        Add(out, true, "blockCount is 0 (block 0 itself is not counted)");
    else if (h.blockCount > IDX_MAX_BLOCKS)
        Add(out, true, "blockCount %u lies beyond what 32-bit offsets reach", h.blockCount);
    else if (blocks < static_cast<long>(h.blockCount))
        Add(out, true, "the index file is %ld bytes (%ld whole block(s)), shorter than its blockCount of %u blocks",
            fileSize, blocks, h.blockCount);
    // With a blockCount of 0 every block number would fail this test. That cause is reported
    // above, so the test is left out here and for the links below.
    if (h.blockCount != 0 && h.freeHead >= h.blockCount)
        Add(out, true, "freeHead %u is not below blockCount %u", h.freeHead, h.blockCount);
    for (int i = 0; i < IDX_MAX_INDEXES; ++i) {
        const IndexDesc& d = h.descs[i];
        if (d.keyLen == 0) continue;
        // The other fields of a descriptor with an impossible key length are not looked at: the
        // expected maxKeys is worked out from that length and would mean nothing.
        if (d.keyLen > IDX_MAX_KEY_LEN) {
            Add(out, true, "descriptor %d: key length %u is above %d", i, d.keyLen, IDX_MAX_KEY_LEN);
            continue;
        }
        if (d.maxKeys != IdxMaxKeysFor(d.keyLen))
            Add(out, true, "descriptor %d: maxKeys %u, but key length %u gives %d", i, d.maxKeys, d.keyLen,
                IdxMaxKeysFor(d.keyLen));
        const std::pair<const char*, uint32_t> links[] = {
            {"root", d.root}, {"firstLeaf", d.firstLeaf}, {"lastLeaf", d.lastLeaf}, {"curBlock", d.curBlock}};
        for (const auto& [what, block] : links)
            if (h.blockCount != 0 && block >= h.blockCount)
                Add(out, true, "descriptor %d: %s %u is not below blockCount %u", i, what, block, h.blockCount);
    }
}

// Checks an open pair and fills sum. The order matters: the index layer's own check, then the
// header, then the slots of the data file, then the two number lists, and only then the user
// indexes, which are held against the live list. A read error ends the work with kExitCannot and
// its text in sum.unreadable; findings made before that stay in the list, uncounted. Otherwise the
// status is kExitFailed if there is damage and kExitOk if there are at most leaks.
void CheckOpenPair(int dataFd, int slot, CheckSummary& sum) {
    auto& out = sum.findings;
    IdxCheckReport rep{};
    if (IDXCheckFile(slot, &rep, SinkFinding, &out) < 0) {
        sum.unreadable = "the index file cannot be read: " + SysText(IDXSysErr);
        sum.status = kExitCannot;
        return;
    }
    IndexFileSlot image{};
    IDXGetHeader(slot, &image);
    IndexFileHeader h{};
    IdxDecodeHeader(image.header, &h);
    std::string why;
    const RecordKind* kind = maillist::KindOfPair(h.recLen, h.kindTag, why);
    // When no known kind matches, the header's own length is used so that the remaining checks can
    // still run. If that is 0 the data file could not be cut into slots, and kRecLen takes its
    // place.
    int recLen = kind ? kind->length : h.recLen;
    if (!kind) {
        Add(out, true, "the index file gives a record length of %d; the mailing list's records are %d bytes", recLen,
            kRecLen);
        if (recLen == 0) recLen = kRecLen;
    }
    CheckDescriptors(h, recLen, out);

    SlotMap map;
    if (!ScanSlots(dataFd, recLen, map)) {
        sum.unreadable = "the data file cannot be read: " + SysText(FileLastError());
        sum.status = kExitCannot;
        return;
    }
    long slots = static_cast<long>(map.live.size());
    sum.slots = slots;
    if (map.partial)
        Add(out, true, "the data file of %ld bytes is not a whole number of %d-byte records: %d bytes of an "
                       "incomplete record at its end", map.size, recLen, map.partial);

    std::vector<int32_t> live, freeNums;
    int sysErr = 0;
    // An index whose descriptor is not standard is not walked; CheckDescriptors has reported it.
    // Its list stays empty and its flag false, and the checks that need a complete list ask for
    // the flag.
    bool liveWalked = IsStandard(h.descs[IDX_RECNO]) && CollectNumbers(slot, IDX_RECNO, live, out, sysErr);
    bool freeWalked = IsStandard(h.descs[IDX_FREE]) && CollectNumbers(slot, IDX_FREE, freeNums, out, sysErr);
    if (sysErr != 0) {
        sum.unreadable = "the index file cannot be read: " + SysText(sysErr);
        sum.status = kExitCannot;
        return;
    }
    // Called even after a broken walk, because the lists must be sorted and free of repeats for
    // everything below; the flag only silences the reports.
    ReportDuplicates(live, IDX_RECNO, liveWalked, out);
    ReportDuplicates(freeNums, IDX_FREE, freeWalked, out);
    sum.live = static_cast<long>(live.size());
    sum.freeNumbers = static_cast<long>(freeNums.size());

    uint32_t next = h.nextRecNo;
    for (int32_t n : live) {
        if (n < 0) {
            Add(out, true, "index 2 holds the negative record number %d", n);
            continue;
        }
        // The order of the tests protects the lookup: negative numbers have left the loop, and the
        // slot map is read only for numbers below its size.
        if (n >= slots)
            Add(out, true, "record %d is live but the data file has only %ld slots", n, slots);
        else if (!map.live[static_cast<size_t>(n)])
            Add(out, true, "record %d is live but its slot holds filler (all zero bytes)", n);
        // Tested apart from the slot, since nextRecNo can be wrong while the record itself is in
        // place; one number may then give two findings.
        if (static_cast<uint32_t>(n) >= next) Add(out, true, "record %d is live but nextRecNo is %u", n, next);
    }
    for (int32_t n : freeNums) {
        if (n < 0) {
            Add(out, true, "index 0 holds the negative record number %d", n);
            continue;
        }
        if (static_cast<uint32_t>(n) >= next) Add(out, true, "free number %d is not below nextRecNo %u", n, next);
        // A free number needs a slot too: it must exist and hold filler. Having no slot at all is
        // damage, just as for a live number.
        if (n >= slots)
            Add(out, true, "free number %d has no slot in the data file (it has %ld slots)", n, slots);
        else if (map.live[static_cast<size_t>(n)])
            Add(out, true, "free number %d has a slot that holds a record, not filler", n);
    }
    std::vector<int32_t> both;
    std::set_intersection(live.begin(), live.end(), freeNums.begin(), freeNums.end(), std::back_inserter(both));
    for (int32_t n : both) Add(out, true, "record number %d is both live and free", n);
    // The cast cuts the count to 16 bits as the field does: 70000 live records must give a
    // recCount of 4464. After a broken walk the count is too low, so the test is left out.
    if (liveWalked && h.recCount != static_cast<uint16_t>(live.size()))
        Add(out, true, "recCount is %u, but %zu records are live (%u modulo 65536)", h.recCount, live.size(),
            static_cast<uint16_t>(live.size()));
    // nextRecNo is one above the highest number in use, so as many slots as nextRecNo is still
    // right: 10 slots are numbers 0 to 9, covered by a nextRecNo of 10.
    if (static_cast<uint64_t>(slots) > next)
        Add(out, true, "the data file has %ld slots, but nextRecNo %u covers only %u", slots, next, next);
    // Both walks must have finished, or numbers they did not reach would be reported as leaks.
    if (liveWalked && freeWalked) ReportUnusedNumbers(live, freeNums, next, map, sum);

    for (int i = IDX_SPARE; i < IDX_MAX_INDEXES && liveWalked && sum.status != kExitCannot; ++i) {
        const IndexDesc& d = h.descs[i];
        // Unused descriptors and a standard IDX_SPARE have no record key to compare; a key outside
        // the record was reported by CheckDescriptors and must not be used for reading.
        if (d.keyLen == 0 || (i == IDX_SPARE && IsStandard(d)) || !KeyInRecord(d, recLen)) continue;
        CheckUserIndex(dataFd, slot, i, d, recLen, live, sum);
    }

    // The one place where findings are counted. Whoever adds a finding after this call must raise
    // the counter and set the status as well, as RunCheck does for an index that is behind.
    for (const Finding& f : out) ++(f.damage ? sum.damage : sum.leaks);
    if (sum.status != kExitCannot) sum.status = sum.damage ? kExitFailed : kExitOk;
}

// Runs the full check on a pair that is already open and answers yes or no. Leaks do not count
// against it. On damage only the first damaging finding is shown, with the advice to run check for
// the rest.
bool TrustPair(Io& io, const char* cmd, int handle) {
    CheckSummary sum;
    CheckOpenPair(ISMDataFd(handle), ISMIndexSlot(handle), sum);
    if (sum.status == kExitOk) return true;
    if (sum.status == kExitCannot) {
        Complain(io, cmd, "%s", sum.unreadable.c_str());
        return false;
    }
    for (const Finding& f : sum.findings)
        if (f.damage) {
            Complain(io, cmd, "the pair is damaged (%s); run \"talloway-tool check\", then \"talloway-tool rebuild\"",
                     f.text.c_str());
            break;
        }
    return false;
}

int RunCheck(const Options& opt, Io& io) {
    PairNames names = NamesFor(opt);
    FileGuard data;
    // The guard lives until the function returns, so the readers' lock covers the index walk, the
    // journal and the marker too, and no change can fall between reading one file and the other.
    if (!OpenForReading(io, kCmd, names.dat, names.shownDat, data)) return kExitCannot;

    CheckSummary sum;
    // The kind of record the index header names (classic where it names
    // none, or cannot be read): the length of the journal's slots.
    const RecordKind* pairKind = &maillist::kClassicKind;
    int slot = IDXOpenRead(names.idx.c_str());
    if (slot < 0) {
        // IDXERR_READ with a system error is a read the system refused, not a
        // header the index layer finds unsound.
        if (IDXErr != IDXERR_READ || IDXSysErr != 0) {
            if (ComplainNotRegular(io, kCmd, names.idx, names.shownIdx)) return kExitCannot;
            Complain(io, kCmd, "cannot %s %s: %s", IDXErr == IDXERR_READ ? "read" : "open", names.shownIdx.c_str(),
                     SysText(IDXSysErr).c_str());
            return kExitCannot;
        }
        // The index layer refuses the header: read it ourselves to say why.
        FileGuard raw;   // only the data file carries the lock
        raw.fd = FileOpenRead(names.idx.c_str());
        std::array<uint8_t, IDX_BLOCK_SIZE> b0{};
        // A size of -1 stands for a failed open or a failed size query; no read is then tried, and
        // the error is reported below.
        long size = raw.fd >= 0 ? FileSize(raw.fd) : -1;
        int got = size >= 0 ? FileReadAt(raw.fd, 0, b0.data(), IDX_BLOCK_SIZE) : -1;
        // An empty file is not a read error. It falls through to the next test and is reported as
        // damage, being 0 bytes long.
        if (got < 0 && size != 0) {
            Complain(io, kCmd, "cannot read %s: %s", names.shownIdx.c_str(), SysText(FileLastError()).c_str());
            return kExitCannot;
        }
        if (got < IDX_BLOCK_SIZE) {
            Add(sum.findings, true, "the index file is %ld bytes long, too short for its header block", size);
        } else {
            DiagnoseHeader(b0.data(), size, sum.findings);
            std::string why;
            if (const RecordKind* k = maillist::KindOfPair(IdxGet16(b0.data() + IFH_REC_LEN),
                                                           IdxGet32(b0.data() + IFH_KIND_TAG), why))
                pairKind = k;
        }
        // The index layer may refuse a header in which DiagnoseHeader finds nothing. This finding
        // keeps the damage count above 0, without which the summary would call the pair whole.
        if (sum.findings.empty()) Add(sum.findings, true, "the index file's header block is not sound");
        SlotMap map;
        // With no usable index, the length of the data file is all that can still be checked; a
        // failed scan adds nothing.
        if (ScanSlots(data.fd, pairKind->length, map) && map.partial)
            Add(sum.findings, true, "the data file of %ld bytes is not a whole number of %d-byte records", map.size,
                pairKind->length);
        // Each finding on this path was added as damage, so the list's size is the count.
        // CheckOpenPair, which counts otherwise, did not run.
        sum.damage = static_cast<long>(sum.findings.size());
        sum.status = kExitFailed;
    } else {
        std::string why;
        if (const RecordKind* k = maillist::KindOfPair(IDXRecLen(slot), IDXKindTag(slot), why))
            pairKind = k;
        CheckOpenPair(data.fd, slot, sum);
        // The cheap checks the next open makes: an index they find behind
        // is mended then, before anything is written.
        int behind = sum.status == kExitCannot ? ISMBEHIND_NONE : ISMIndexBehind(data.fd, slot);
        // Closed only now, because both CheckOpenPair and ISMIndexBehind work on this slot.
        IDXClose(slot);
        if (behind < 0) {
            sum.status = kExitCannot;
            sum.unreadable = "cannot read the pair: " + SysText(ISMSysErr);
        } else if (behind != ISMBEHIND_NONE && behind != ISMBEHIND_DAMAGED) {
            Add(sum.findings, true, "the index is behind its data file (%s); \"talloway-tool rebuild\" mends it, and "
                                    "so does the next open by the program or by a command that writes",
                ISMBehindText(behind));
            ++sum.damage;
            sum.status = kExitFailed;
        }
    }
    char marker[ISM_MARKER_NAME_SIZE];
    ISMMarkerName(marker, opt.base.c_str());
    const bool stale = sum.status != kExitCannot && ISMMarkerStale(opt.base.c_str());
    if (stale) {
        std::fprintf(io.out, "note: %s is there: the program or the tool that last changed the pair did not end "
                             "cleanly, so the next open mends the index from the data file\n", marker);
        // What the journal holds and the data file lacks is no damage: the
        // next open (or a rebuild) writes it before anything else.  A slot
        // that several entries name is one change.
        int damage = 0;
        // The entry length comes from the kind found above, on either path, so the journal can be
        // looked at even if the index header was refused. damage is set separately: some changes
        // may be usable before the point where the journal is broken.
        int pending = ISMJournalPending(data.fd, opt.base.c_str(), pairKind->length, &damage);
        if (pending > 0)
            std::fprintf(io.out, "note: %s.slot holds %d acknowledged change%s that %s does not have yet; the next "
                                 "open by the program or by a command that writes makes %s, and so does rebuild\n",
                         names.shownDat.c_str(), pending, pending == 1 ? "" : "s", names.shownDat.c_str(),
                         pending == 1 ? "it" : "them");
        if (damage)
            std::fprintf(io.out, "note: %s.slot cannot be taken whole: %s; the next open takes%s none of it past "
                                 "that and keeps it as %s.slot.bad\n",
                         names.shownDat.c_str(), ISMJournalText(damage), pending > 0 ? " the changes above and" : "",
                         names.shownDat.c_str());
    }
    // Outside the block for a stale marker, so the note also appears for a pair that was closed
    // properly.
    if (const std::string bad = names.dat + ".slot.bad"; FileExists(bad.c_str()))
        std::fprintf(io.out, "note: %s.slot.bad is a journal that an open or a rebuild refused to take whole "
                             "(it said why then); nothing reads it, and it may be removed once looked at\n",
                     names.shownDat.c_str());

    // A run that did not end cleanly leaves the marker, and the next open
    // makes the index again from the data file: what the index lacks now
    // is mended then, and nothing is lost.
    const char* kind = stale ? "note" : nullptr;
    // When the marker is stale, damage and leaks alike are printed as notes. In a read failure
    // stale is false, and what was found before it is still listed under its own word.
    for (const Finding& f : sum.findings)
        std::fprintf(io.out, "%s: %s\n", kind ? kind : f.damage ? "damage" : "leak", f.text.c_str());
    if (sum.status == kExitCannot) {
        Complain(io, kCmd, "%s; the check could not be finished", sum.unreadable.c_str());
    } else if (sum.damage && stale) {
        std::fprintf(io.out, "%s: will be mended at the next open: %ld problem%s left by a run that did not end "
                             "cleanly; the next open by the program or by a command that writes makes the index again "
                             "from the data file (so does \"talloway-tool rebuild\")\n",
                     opt.base.c_str(), sum.damage, sum.damage == 1 ? "" : "s");
        // The exit status becomes that of a whole pair, since the next open mends the index. A
        // script that looks only at the status cannot tell this case from a pair without damage;
        // the printed text does.
        sum.status = kExitOk;
    } else if (sum.damage) {
        std::fprintf(io.out, "%s: DAMAGED: %ld problem%s, %ld leak%s; run \"talloway-tool rebuild\"\n",
                     opt.base.c_str(), sum.damage, sum.damage == 1 ? "" : "s", sum.leaks, sum.leaks == 1 ? "" : "s");
    } else {
        std::fprintf(io.out, "%s: whole: %ld live records, %ld free numbers, %ld slots%s\n", opt.base.c_str(),
                     sum.live, sum.freeNumbers, sum.slots, sum.leaks ? " (leaks are harmless)" : "");
    }
    return sum.status;
}

}  // namespace tool

namespace tool {

namespace {

// The pieces are put together by Joined, with the record length taken from kRecLenText so that the
// help follows the constant. Each piece becomes a string_view from a plain pointer, so its text
// must end in a null character.
constexpr std::string_view kCheckHelpPieces[] = {
    "Walks every index of the index file and its free list, and holds the two\n"
    "files against each other: every live number has a slot in the data file\n"
    "holding a record, every free number lies below nextRecNo and its slot holds\n"
    "filler (all zero bytes), no number is both, recCount equals the number of\n"
    "live records (modulo 65536), nextRecNo covers the data file, the data file\n"
    "is a whole number of ",
    kRecLenText.data(),
    "-byte records, and every user index holds exactly\n"
    "the live records under their keys.\n"
    "\n"
    "Each problem is printed on a line of its own, starting with \"damage:\" or\n"
    "\"leak:\".  Leaks (index blocks that nothing reaches, record numbers below\n"
    "nextRecNo that are neither live nor free) waste space but lose nothing.\n"
    "\n"
    "Works while the program has the pair open: check sees the pair between two\n"
    "of the program's changes.\n"
    "\n"
    "Exit status: 0 when the pair is whole (leaks allowed), 1 when it is\n"
    "damaged, 2 when the files cannot be read (missing or unreadable).\n"
    "\n"
    "Example:\n"
    "  talloway-tool check\n",
};

}  // namespace

// The help is a pointer into Joined's static text, not a copy of it.
const Command CheckCommand = {
    "check",
    "tell whether the pair is whole, and name what is damaged",
    "[-d DIR] [-b NAME]",
    Joined<kCheckHelpPieces>::text.data(),
    0,
    RunCheck,
};

}  // namespace tool
