// ism_behind.cpp - the cheap checks that tell whether an index can be behind
// its data file (ISMIndexBehind), and the words for each reason.  They read
// a few blocks and at most two slots, so every open can afford them; when
// one fails the open mends the index from the data file (ism_build.cpp).
#include <cerrno>
#include <cstdint>
#include <vector>

#include "isam/ism_internal.h"
#include "platform/platform.h"

namespace {

using ism::AllZero;

// A failed lookup of the cheap checks: -1 for a read the system refused
// (ISMSysErr set), else the index is damaged.
int LookupFailed() {
    if (IDXSysErr == 0) return ISMBEHIND_DAMAGED;
    ISMSysErr = IDXSysErr;
    return -1;
}

// Reads slot n for the cheap checks: 1 all zeros, 0 not, -1 refused
// (ISMSysErr set).  The caller knows the slot is whole.
int ZeroSlot(int dataFd, int32_t n, int recLen, std::vector<uint8_t>& rec) {
    int got = FileReadAt(dataFd, static_cast<uint32_t>(n) * static_cast<uint32_t>(recLen), rec.data(), recLen);
    if (got != recLen) {
        ISMSysErr = static_cast<int16_t>(got < 0 ? FileLastError() : EIO);
        return -1;
    }
    return AllZero(rec.data(), recLen) ? 1 : 0;
}

}  // namespace

int ISMIndexBehind(int dataFd, int idxSlot) {
    int recLen = IDXRecLen(idxSlot);
    long size = FileSize(dataFd);
    if (size < 0) {
        ISMSysErr = static_cast<int16_t>(FileLastError());
        return -1;
    }
    if (recLen <= 0) return ISMBEHIND_DAMAGED;
    if (size % recLen) return ISMBEHIND_PARTIAL_SLOT;
    long slots = size / recLen;
    auto next = static_cast<uint32_t>(IDXNextRecNo(idxSlot));
    if (next > static_cast<uint32_t>(INT32_MAX) || static_cast<long>(next) > slots) return ISMBEHIND_NEXT_PAST_END;
    if (static_cast<long>(next) < slots) return ISMBEHIND_NEXT_BEHIND;
    int count = IDXRecCount(idxSlot);
    if (slots < 0x10000 && count > slots) return ISMBEHIND_COUNT_ABSURD;

    std::vector<uint8_t> rec(static_cast<size_t>(recLen));
    ism::KeyBuf key{};
    // The number the next add takes must name a zero slot.
    int32_t n = IDXFirstKey(idxSlot, IDX_FREE, key.data());
    if (n < 0 && IDXErr != IDXERR_NO_ENTRY) return LookupFailed();
    IDXClearPos(idxSlot, IDX_FREE);
    if (n >= 0) {
        if (n >= slots) return ISMBEHIND_FREE_NOT_FREE;
        int zero = ZeroSlot(dataFd, n, recLen, rec);
        if (zero < 0) return -1;
        if (!zero) return ISMBEHIND_FREE_NOT_FREE;
    }
    // The highest live number must name a record (a stale index lists one
    // that has since been deleted).
    IDXErr = 0;
    n = IDXLastKey(idxSlot, IDX_RECNO, key.data());
    if (n < 0 && IDXErr != 0) return LookupFailed();
    IDXClearPos(idxSlot, IDX_RECNO);
    if (n >= 0) {
        if (n >= slots) return ISMBEHIND_LIVE_NOT_LIVE;
        int zero = ZeroSlot(dataFd, n, recLen, rec);
        if (zero < 0) return -1;
        if (zero) return ISMBEHIND_LIVE_NOT_LIVE;
    } else if (count != 0) {
        return ISMBEHIND_COUNT_ABSURD;   // no live record, yet a count
    }
    return ISMBEHIND_NONE;
}

const char* ISMBehindText(int reason) {
    switch (reason) {
    case ISMBEHIND_NONE: return "the index agrees with the data file";
    case ISMBEHIND_MARKER: return "the program or the tool that last changed the pair did not end cleanly";
    case ISMBEHIND_PARTIAL_SLOT: return "the data file ends in an incomplete record";
    case ISMBEHIND_NEXT_BEHIND: return "the data file holds records past the index's next record number";
    case ISMBEHIND_NEXT_PAST_END: return "the index's next record number lies past the end of the data file";
    case ISMBEHIND_COUNT_ABSURD: return "the index's live-record count is more than the data file holds";
    case ISMBEHIND_FREE_NOT_FREE: return "the first free number of the index names a slot that holds a record";
    case ISMBEHIND_LIVE_NOT_LIVE: return "the last live number of the index names a slot that holds no record";
    case ISMBEHIND_DAMAGED: return "the index file is damaged or not a mailing-list index";
    default: return "the index may be behind the data file";
    }
}
