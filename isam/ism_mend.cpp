// ism_mend.cpp - an open pair's index made again from its data file inside a
// session (MendInSession): after an undo that could not prove it put every
// block back, and when an add finds its number's slot holding a record
// (SlotState tells).  The mend itself is ISMRecoverIndex (ism_build.cpp).
#include <cstdint>
#include <vector>

#include "isam/ism_internal.h"
#include "platform/platform.h"

namespace ism {

int MendInSession(int handle, int reason) {
    IsmFile& f = IsmFileTable[static_cast<size_t>(handle)];
    PairState& st = PairStates[static_cast<size_t>(handle)];
    if (f.reader) return -1;   // a reader's files are read only: its writes all fail, nothing to mend
    int recLen = IDXRecLen(f.idxSlot);
    IndexFileHeader hdr{};
    IndexFileSlot image{};
    bool haveHdr = f.idxSlot >= 0 && IDXGetHeader(f.idxSlot, &image) == 0 && recLen > 0;
    if (haveHdr) IdxDecodeHeader(image.header, &hdr);
    if (recLen <= 0) recLen = st.recLen;
    if (f.idxSlot >= 0) IDXClose(f.idxSlot);
    f.idxSlot = -1;
    st.needsMend = true;
    // The mend may cut the data file back to whole slots: no replay of the
    // journal may write past that later.
    JournalCheckpoint(f.dataHandle);
    IsmRecoverResult res;
    if (ISMRecoverIndex(f.dataHandle, st.dat.c_str(), st.idx.c_str(), recLen, &res, haveHdr ? &hdr : nullptr, false) != 0) {
        // Stopped before the rename, the mend left the old index in place:
        // it serves the reads meanwhile (needsMend has every write mend
        // first, and the close keeps the marker).
        if (res.stage <= ISMREC_RENAME) {
            int old = IDXOpen(st.idx.c_str());
            if (old >= 0) f.idxSlot = static_cast<int16_t>(old);
        }
        ISMErr = ISMERR_INDEX;
        ISMIdxErr = IDXERR_WRITE;
        ISMSysErr = static_cast<int16_t>(res.sysErr);
        return -1;
    }
    int slot = IDXOpen(st.idx.c_str());
    if (slot < 0) {
        SetIdxErr(ISMERR_INDEX);
        return -1;
    }
    f.idxSlot = static_cast<int16_t>(slot);
    st.needsMend = false;
    st.dataSize = -1;   // the mend may have cut the data file back
    StartWriteBehind(slot);
    if (!st.mended) st.mended = reason;
    return 0;
}

int MendIfNeeded(int handle) {
    if (!PairStates[static_cast<size_t>(handle)].needsMend) return 0;
    return MendInSession(handle, ISMBEHIND_DAMAGED);
}

}  // namespace ism

namespace ism {

int SlotState(int dataHandle, int32_t recNo, int recLen, long* size) {
    // Asked for the size (a new number, at the end): a slot past the end
    // needs no read.
    if (size && (*size = FileSize(dataHandle)) < 0) {
        ISMSysErr = static_cast<int16_t>(FileLastError());
        return -1;
    }
    uint64_t at = static_cast<uint64_t>(recNo) * static_cast<uint64_t>(recLen);
    if (recNo < 0 || at >= 0xFFFFFFFFull) return 0;   // the write refuses it
    if (size && at >= static_cast<uint64_t>(*size)) return 0;
    static thread_local std::vector<uint8_t> buf;
    buf.resize(static_cast<size_t>(recLen));
    int got = FileReadAt(dataHandle, static_cast<uint32_t>(at), buf.data(), recLen);
    if (got < 0) {
        ISMSysErr = static_cast<int16_t>(FileLastError());
        return -1;
    }
    return AllZero(buf.data(), got) ? 0 : 1;
}

}  // namespace ism
