// ism_scan.cpp - reading the pair in bulk: runs of slots of the data file
// in file order, and runs of an index's entries without their records.
//
// A reader that visits most of the file (the full search) reads the data
// file front to back in large reads instead of one seek and read per record
// in index order, and takes the index's record numbers a leaf at a time.
// Neither changes anything in either file.
#include <cerrno>

#include "isam/ism_internal.h"
#include "platform/platform.h"

int ISMReadSlots(int handle, int32_t first, void* buf, int count) {
    ism::OpenFile e = ism::Begin(handle);
    if (!e.file) return -1;
    if (count <= 0) return 0;
    const uint64_t start = uint64_t(static_cast<uint32_t>(first)) * static_cast<uint64_t>(e.recLen);
    const uint64_t bytes = uint64_t(static_cast<uint32_t>(count)) * static_cast<uint64_t>(e.recLen);
    // The file services address 32-bit offsets and int-sized transfers.
    if (first < 0 || start + bytes > UINT32_MAX || bytes > INT32_MAX) {
        ISMSysErr = EINVAL;
        return -1;
    }
    int got = FileReadAt(e.file->dataHandle, static_cast<uint32_t>(start), buf, static_cast<int>(bytes));
    if (got < 0) {
        ISMSysErr = static_cast<int16_t>(FileLastError());
        return -1;
    }
    return got / e.recLen;
}

int ISMNextKeys(int handle, int index, int32_t* recNos, int max) {
    ism::OpenFile e = ism::Begin(handle);
    if (!e.file) return -1;
    int got = IDXNextKeys(e.slot, index, recNos, max);
    if (got < max) ism::SetIdxErr(ISMERR_INDEX);
    return got;
}
