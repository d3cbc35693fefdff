// ism_private.cpp - the byte copy that makes a reader's private copy of the
// data file (a file with no name under TMPDIR, FileCreateTemp).
#include <cstdint>
#include <vector>

#include "isam/ism_internal.h"
#include "platform/platform.h"

bool ism::CopyBytes(int in, int out) {
    std::vector<uint8_t> buf(size_t{1} << 20);
    uint64_t at = 0;
    int got = 0;
    // Offsets are 32-bit: a file that goes on past 4 GiB is refused, not
    // copied round and round.
    while (at <= 0xFFFFFFFFull &&
           (got = FileReadAt(in, static_cast<uint32_t>(at), buf.data(), static_cast<int>(buf.size()))) > 0) {
        if (FileWriteAt(out, static_cast<uint32_t>(at), buf.data(), got) != got) return false;
        at += static_cast<uint64_t>(got);
    }
    return got == 0 && at <= 0xFFFFFFFFull;
}
