// Conversions by type code, the blank test and clearing stored values.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/forms/helpers.h"

namespace {

// The buffer holds the value's n bytes plus two guard bytes of 0xEE and is returned whole, so
// comparing it also shows a write past the value's end.
std::vector<uint8_t> Stored(int type, const char* text, int width, size_t n) {
    std::vector<uint8_t> b(n + 2, 0xEE);
    EXPECT_EQ(TextToValue(b.data(), type, text, width), 0);
    return b;
}

}  // namespace

TEST(TextToValue, EveryTypeCode) {
    using V = std::vector<uint8_t>;
    const uint8_t E = 0xEE;   // untouched
    YearPin pin(2024);
    struct Case { int type; const char* text; int width; V bytes; };
    // Numbers are stored high byte first with the sign bit flipped, so unsigned byte order is
    // numeric order: 42 gives 80 2A and -1 gives 7F FF. For 70000 the low 16 bits are 0x1170,
    // stored as 91 70. A long out of range is clamped instead, and the lower limit has the same
    // bytes as the empty value. Money counts hundredths: 12.5 becomes 1250, or 0x04E2.
    const Case cases[] = {
        {FT_TEXT, "AB", 5, {'A', 'B', ' ', ' ', ' ', E, E}},
        {FT_TEXT, "ABCDEFG", 5, {'A', 'B', 'C', 'D', 'E', E, E}},
        {FT_TEXT, "", 3, {' ', ' ', ' ', E, E}},
        {FT_INT, "42", 5, {0x80, 0x2A, E, E}},
        {FT_INT, "  -1", 5, {0x7F, 0xFF, E, E}},
        {FT_INT, "4x", 5, {0x80, 0x04, E, E}},
        {FT_INT, "     ", 5, {0x80, 0x00, E, E}},                 // blank reads as 0
        {FT_INT, "70000", 5, {0x91, 0x70, E, E}},                 // low 16 bits: 4464
        {FT_INT, "-32768", 6, {0x00, 0x00, E, E}},                // the empty value
        {FT_LONG, "12345", 10, {0x80, 0x00, 0x30, 0x39, E, E}},
        {FT_LONG, "", 10, {0x80, 0x00, 0x00, 0x00, E, E}},
        {FT_LONG, "99999999999", 10, {0xFF, 0xFF, 0xFF, 0xFF, E, E}},
        {FT_LONG, "-99999999999", 10, {0x00, 0x00, 0x00, 0x00, E, E}},
        {FT_MONEY, "12.5", 10, {0x80, 0x00, 0x04, 0xE2, E, E}},
        {FT_DATE, "12/25/90", 8, {0x80, 0x00, 0x81, 0xD0, E, E}},
        {FT_DATE, "12", 8, {0x00, 0x00, 0x00, 0x00, E, E}},
        {5, "12345", 10, {E, E}},                                 // nothing written
    };
    // Each row must end in two E bytes: they are taken off the size here because Stored adds them
    // again.
    for (const Case& c : cases)
        EXPECT_EQ(Stored(c.type, c.text, c.width, c.bytes.size() - 2), c.bytes)
            << "type " << c.type << " \"" << c.text << '"';

    // These codes fail with -1, whereas code 5 above returns 0; neither touches the buffer.
    for (int type : {-1, 6, 100}) {
        uint8_t b[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(TextToValue(b, type, "12", 4), -1);
        EXPECT_EQ(Bytes(b, 4), (std::vector<uint8_t>{E, E, E, E}));
    }
}

TEST(ValueToText, EveryTypeCode) {
    struct Case { int type; std::vector<uint8_t> stored; int width; const char* text; };
    const auto L = [](int32_t v) { auto b = StoredLong(v); return std::vector<uint8_t>(b.begin(), b.end()); };
    const auto I = [](int16_t v) { uint8_t b[2]; StoreInt(v, b); return std::vector<uint8_t>(b, b + 2); };
    // Digits are zero-padded to the width, the sign goes in front, and the result is then cut at
    // the width from the right. So -42 at width 5 goes from "-00042" to "-0004", and 123456 at
    // width 3 keeps its leading "123".
    const Case cases[] = {
        {FT_TEXT, {'S', 'M', 'I', 'T', 'H', ' ', ' '}, 7, "SMITH"},
        {FT_TEXT, {' ', 'A', ' ', 'B', ' '}, 5, " A B"},
        {FT_TEXT, {' ', ' ', ' '}, 3, ""},
        {FT_TEXT, {'A', 0, 'C', 'D'}, 4, "A"},
        {FT_TEXT, {'A', 'B', 'C', 'D'}, 2, "AB"},
        {FT_LONG, L(42), 5, "00042"},
        {FT_LONG, L(0), 3, "000"},
        {FT_LONG, L(123456), 3, "123"},
        {FT_LONG, L(-42), 5, "-0004"},
        {FT_LONG, L(EMPTY_LONG), 12, "-00214748364"},      // no special text for empty
        {FT_INT, I(42), 5, "00042"},
        {FT_INT, I(-7), 3, "-00"},
        {FT_INT, I(EMPTY_INT), 6, "-03276"},
        {FT_INT, I(5), 0, ""},
    };
    for (const Case& c : cases) {
        char dest[32];
        std::memset(dest, 0x5A, sizeof dest);
        EXPECT_EQ(ValueToText(c.stored.data(), c.type, dest, c.width), 0);
        EXPECT_STREQ(dest, c.text) << "type " << c.type;
        // The text and its terminator may fill dest[0] to dest[width], so this is the first byte
        // that must keep the 0x5A fill.
        EXPECT_EQ(dest[c.width + 1], 0x5A) << "wrote past width + 1";
    }
    // Money and dates can be stored by TextToValue but are refused here, with dest left as it was.
    for (int type : {FT_MONEY, FT_DATE, 5, -1}) {
        const auto s = StoredLong(1250);
        char dest[8] = "xxxxxxx";
        EXPECT_EQ(ValueToText(s.data(), type, dest, 5), -1) << type;
        EXPECT_STREQ(dest, "xxxxxxx");
    }
    const uint8_t stored[] = {'A', 'B', ' ', ' '};
    char dest[8];
    EXPECT_EQ(CopyStoredText(stored, dest, 4), dest);
    EXPECT_STREQ(dest, "AB");
}

TEST(FieldIsBlank, LooksAtWidthCharacters) {
    struct Case { const char* text; int16_t width; int blank; };
    const Case cases[] = {
        {"     ", 5, 1}, {"", 0, 1}, {"  x  ", 5, 0}, {"    x", 5, 0},
        {"x    ", 5, 0}, {"   ", 3, 1}, {"   x", 3, 1},   // past width is not looked at
        {"\t   ", 4, 0},
    };
    for (const Case& c : cases) {
        char buf[8];
        std::strcpy(buf, c.text);
        FormField f{1, 1, FT_TEXT, buf, c.width, 0, nullptr, 0, 0};
        EXPECT_EQ(FieldIsBlank(f), c.blank) << '"' << c.text << '"';
    }
    // The width sets how far the test looks, not the terminator: a zero byte inside it counts as a
    // non-blank character.
    char withZero[6] = {' ', ' ', '\0', ' ', ' ', '\0'};
    FormField f{1, 1, FT_TEXT, withZero, 5, 0, nullptr, 0, 0};
    EXPECT_EQ(FieldIsBlank(f), 0);
}

TEST(ClearValue, EmptyValuePerType) {
    struct Case { int type; int width; std::vector<uint8_t> bytes; };
    const uint8_t E = 0xEE;
    // Width matters for text only; the other types clear their own fixed size, so an int with
    // width 9 still clears two bytes. An unknown type writes nothing.
    const Case cases[] = {
        {FT_TEXT, 3, {' ', ' ', ' ', E}},
        {FT_INT, 9, {0, 0, E, E}},
        {FT_LONG, 9, {0, 0, 0, 0, E}},
        {FT_MONEY, 9, {0, 0, 0, 0, E}},
        {FT_DATE, 9, {0, 0, 0, 0, E}},
        {7, 3, {E, E, E, E}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b(c.bytes.size(), E);
        ClearValue(b.data(), c.type, c.width);
        EXPECT_EQ(b, c.bytes) << "type " << c.type;
    }
}
