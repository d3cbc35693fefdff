// Stored forms of int and long values: exact bytes and bytewise order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/forms/helpers.h"

// Checks that int and long values are stored high byte first with the sign bit flipped, so 0
// becomes 80 00 and -1 becomes 7F FF. The smallest number serves as the empty value and is stored
// as zero bytes. Together these rules let a plain byte comparison sort stored values numerically,
// which the last test proves pair by pair.
TEST(StoredInt, BytesAndReadBack) {
    struct Case { int16_t v; uint8_t b0, b1; };
    const Case cases[] = {
        {0, 0x80, 0x00},     {-1, 0x7F, 0xFF},   {1, 0x80, 0x01},
        {32767, 0xFF, 0xFF}, {-32768, 0x00, 0x00}, {12345, 0xB0, 0x39},
        {-12345, 0x4F, 0xC7},
    };
    for (const Case& c : cases) {
        uint8_t b[3] = {0xEE, 0xEE, 0xEE};
        EXPECT_EQ(StoreInt(c.v, b), b);
        EXPECT_EQ(Bytes(b, 3), (std::vector<uint8_t>{c.b0, c.b1, 0xEE})) << c.v;
        EXPECT_EQ(LoadInt(b), c.v);
    }
    const uint8_t zero[2] = {0, 0};
    EXPECT_EQ(LoadInt(zero), EMPTY_INT);
}

TEST(StoredLong, BytesAndReadBack) {
    struct Case { int32_t v; std::vector<uint8_t> bytes; };
    const Case cases[] = {
        {0, {0x80, 0x00, 0x00, 0x00}},          {12345, {0x80, 0x00, 0x30, 0x39}},
        {-1, {0x7F, 0xFF, 0xFF, 0xFF}},         {1, {0x80, 0x00, 0x00, 0x01}},
        {INT32_MAX, {0xFF, 0xFF, 0xFF, 0xFF}},  {EMPTY_LONG, {0x00, 0x00, 0x00, 0x00}},
        {-12345, {0x7F, 0xFF, 0xCF, 0xC7}},     {33232, {0x80, 0x00, 0x81, 0xD0}},
    };
    for (const Case& c : cases) {
        // One byte longer than the stored form; the last byte must keep its fill.
        uint8_t b[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(StoreLong(c.v, b), b);
        EXPECT_EQ(Bytes(b, 4), c.bytes) << c.v;
        EXPECT_EQ(b[4], 0xEE);
        EXPECT_EQ(LoadLong(b), c.v);
    }
}

// Unsigned bytewise comparison of stored values gives numeric order, with
// the empty value first.
TEST(StoredOrder, BytewiseEqualsNumeric) {
    // Neighbours such as 255 (80 00 00 FF) and 256 (80 00 01 00) differ in two bytes and would
    // sort wrongly if the low byte came first.
    const std::vector<int32_t> longs = {EMPTY_LONG, -2147483647, -65536, -256, -255, -1, 0, 1,
                                        255, 256, 65535, 12345, 33232, INT32_MAX};
    for (int32_t a : longs)
        for (int32_t b : longs) {
            uint8_t sa[4], sb[4];
            StoreLong(a, sa);
            StoreLong(b, sb);
            // memcmp compares bytes as unsigned, and only the sign of its result has a meaning.
            const int cmp = std::memcmp(sa, sb, 4);
            EXPECT_EQ(cmp < 0, a < b) << a << " vs " << b;
            EXPECT_EQ(cmp == 0, a == b) << a << " vs " << b;
        }
    const std::vector<int16_t> ints = {EMPTY_INT, -32767, -256, -255, -1, 0, 1, 255, 256, 32767};
    for (int16_t a : ints)
        for (int16_t b : ints) {
            uint8_t sa[2], sb[2];
            StoreInt(a, sa);
            StoreInt(b, sb);
            EXPECT_EQ(std::memcmp(sa, sb, 2) < 0, a < b) << a << " vs " << b;
        }
}
