// ism_scan.cpp - reading the pair in bulk: runs of slots of the data file
// in file order, and runs of an index's entries without their records.
//
// A reader that visits most of the file (the full search) reads the data
// file front to back in large reads instead of one seek and read per record
// in index order, and takes the index's record numbers a leaf at a time.
// Neither changes anything in either file.  A visit of slots looks at them
// where the data file's mapping holds them, with no copy.
#include <cerrno>

#include "isam/ism_internal.h"
#include "platform/platform.h"

namespace {

// The bytes of `count` slots from `first`, or false (ISMSysErr EINVAL) where
// the file services cannot address them.
bool SlotBytes(const ism::OpenFile& e, int32_t first, int count, uint32_t* start, int* bytes) {
    const uint64_t from = uint64_t(static_cast<uint32_t>(first)) * static_cast<uint64_t>(e.recLen);
    const uint64_t n = uint64_t(static_cast<uint32_t>(count)) * static_cast<uint64_t>(e.recLen);
    // The file services address 32-bit offsets and int-sized transfers.
    if (first < 0 || from + n > UINT32_MAX || n > INT32_MAX) {
        ISMSysErr = EINVAL;
        return false;
    }
    *start = static_cast<uint32_t>(from);
    *bytes = static_cast<int>(n);
    return true;
}

// ISMReadSlots over an open pair.
int ReadSlots(const ism::OpenFile& e, int32_t first, void* buf, int count) {
    uint32_t start = 0;
    int bytes = 0;
    if (!SlotBytes(e, first, count, &start, &bytes)) return -1;
    int got = FileReadAt(e.file->dataHandle, start, buf, bytes);
    if (got < 0) {
        ISMSysErr = static_cast<int16_t>(FileLastError());
        return -1;
    }
    return got / e.recLen;
}

}  // namespace

int ISMReadSlots(int handle, int32_t first, void* buf, int count) {
    ism::OpenFile e = ism::Begin(handle);
    if (!e.file) return -1;
    if (count <= 0) return 0;
    return ReadSlots(e, first, buf, count);
}

int ISMVisitSlots(int handle, int32_t first, int count, void* scratch, FileLook visit, void* context) {
    ism::OpenFile e = ism::Begin(handle);
    if (!e.file) return -1;
    if (count <= 0) return 0;
    uint32_t start = 0;
    int bytes = 0;
    if (!SlotBytes(e, first, count, &start, &bytes)) return -1;
    // In place, whole slots only: a part slot at the end is not handed out.
    struct Whole {
        int recLen;
        FileLook visit;
        void* context;
        int slots;
    } whole{e.recLen, visit, context, 0};
    auto inPlace = [](const uint8_t* b, int n, void* w) {
        auto* to = static_cast<Whole*>(w);
        to->slots = n / to->recLen;
        if (to->slots > 0) to->visit(b, to->slots, to->context);
    };
    int got = FileLookAt(e.file->dataHandle, start, bytes, inPlace, &whole);
    if (got >= 0) return whole.slots;
    if (got == -2) {
        ISMSysErr = static_cast<int16_t>(FileLastError());
        return -1;
    }
    got = ReadSlots(e, first, scratch, count);
    if (got > 0) visit(static_cast<const uint8_t*>(scratch), got, context);
    return got;
}

int ISMNextKeys(int handle, int index, int32_t* recNos, int max) {
    ism::OpenFile e = ism::Begin(handle);
    if (!e.file) return -1;
    int got = IDXNextKeys(e.slot, index, recNos, max);
    if (got < max) ism::SetIdxErr(ISMERR_INDEX);
    return got;
}
