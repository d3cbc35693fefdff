// convert.cpp - conversions by type code between stored values and text.
//
// Numbers are read as atol reads a string (white space, a sign, digits up to
// the first other character), but a number too large for a long stores the
// nearest long, 2147483647 or -2147483648 (the latter is the empty value, as
// a typed -2147483648 is).  An int keeps the low 16 bits of that long.
#include "forms/values.h"

#include <cstring>

#include "forms/textscan.h"

namespace {

// The long an int or long field makes of its text.
int32_t ReadLong(const char* text) { return formscan::Clamp32(formscan::ReadNumber(text)); }

// "%*.*d" with width as field width and precision, cut to width characters:
// the sign, then the digits zero-padded to at least width digits.
void ZeroPadded(int64_t v, char* dest, int width) {
    char digits[24];
    int nd = 0;
    uint64_t a = v < 0 ? uint64_t(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    do {
        digits[nd++] = static_cast<char>('0' + a % 10);
        a /= 10;
    } while (a != 0);
    int out = 0;
    auto put = [&](char c) {
        if (out < width) dest[out++] = c;
    };
    if (v < 0) put('-');
    for (int i = nd; i < width; ++i) put('0');
    while (nd > 0) put(digits[--nd]);
    dest[out] = '\0';
}

}  // namespace

int TextToValue(uint8_t* dest, int type, const char* text, int width) {
    switch (type) {
    case FT_TEXT: {
        const size_t len = strnlen(text, static_cast<size_t>(width < 0 ? 0 : width));
        std::memcpy(dest, text, len);
        for (int i = static_cast<int>(len); i < width; ++i) dest[i] = ' ';
        return 0;
    }
    case FT_INT:
        StoreInt(static_cast<int16_t>(static_cast<uint16_t>(ReadLong(text))), dest);
        return 0;
    case FT_LONG:
        StoreLong(ReadLong(text), dest);
        return 0;
    case FT_MONEY:
        TextToMoney(text, dest);
        return 0;
    case FT_DATE:
        TextToDate(text, dest);
        return 0;
    case 5:
        return 0;
    default:
        return -1;
    }
}

int ValueToText(const uint8_t* src, int type, char* dest, int width) {
    if (width < 0) width = 0;
    switch (type) {
    case FT_TEXT:
        CopyStoredText(src, dest, width);
        return 0;
    case FT_INT:
        ZeroPadded(LoadInt(src), dest, width);
        return 0;
    case FT_LONG:
        ZeroPadded(LoadLong(src), dest, width);
        return 0;
    default:
        return -1;
    }
}

char* CopyStoredText(const uint8_t* src, char* dest, int n) {
    int len = 0;
    while (len < n && src[len] != 0) {
        dest[len] = static_cast<char>(src[len]);
        ++len;
    }
    while (len > 0 && dest[len - 1] == ' ') --len;
    dest[len] = '\0';
    return dest;
}

void ClearValue(uint8_t* value, int type, int width) {
    switch (type) {
    case FT_TEXT:
        if (width > 0) std::memset(value, ' ', static_cast<size_t>(width));
        break;
    case FT_INT:
        StoreInt(EMPTY_INT, value);
        break;
    case FT_LONG:
    case FT_MONEY:
    case FT_DATE:
        StoreLong(EMPTY_LONG, value);
        break;
    default:
        break;   // a code with no stored form: the value is left as it is
    }
}
