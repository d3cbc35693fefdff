// encoding.cpp - stored form of int and long values.
//
// A value of n bits is stored as the unsigned number value + 2^(n-1) (mod
// 2^n), most significant byte first: inverting the sign bit makes unsigned
// bytewise order equal signed numeric order, and puts the empty value (the
// most negative number) first as all zero bytes.  Bytes are assembled one by
// one, so the host's byte order never matters.
#include "forms/values.h"

uint8_t* StoreInt(int16_t value, uint8_t* dest) {
    const uint16_t u = static_cast<uint16_t>(static_cast<uint16_t>(value) ^ 0x8000u);
    dest[0] = static_cast<uint8_t>(u >> 8);
    dest[1] = static_cast<uint8_t>(u);
    return dest;
}

int16_t LoadInt(const uint8_t* src) {
    const uint16_t u = static_cast<uint16_t>((src[0] << 8) | src[1]);
    return static_cast<int16_t>(u ^ 0x8000u);
}

uint8_t* StoreLong(int32_t value, uint8_t* dest) {
    const uint32_t u = static_cast<uint32_t>(value) ^ 0x80000000u;
    dest[0] = static_cast<uint8_t>(u >> 24);
    dest[1] = static_cast<uint8_t>(u >> 16);
    dest[2] = static_cast<uint8_t>(u >> 8);
    dest[3] = static_cast<uint8_t>(u);
    return dest;
}

int32_t LoadLong(const uint8_t* src) {
    const uint32_t u = (uint32_t{src[0]} << 24) | (uint32_t{src[1]} << 16) |
                       (uint32_t{src[2]} << 8) | uint32_t{src[3]};
    return static_cast<int32_t>(u ^ 0x80000000u);
}
