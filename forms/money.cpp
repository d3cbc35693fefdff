// money.cpp - FT_MONEY amounts (cents in a stored long) and their texts.
//
// Shown form: a dollar sign, the sign, the dollars and two digits of cents:
// $123.45, $-2.50.  Below one dollar the dollars are left out, $.42 and
// $-.42, and so are they for 1 to 9 cents, which get their leading zero:
// $.05 and $-.05.  Zero is $0.00.  An amount whose text does not fit the
// width is shown as the first width characters of "$<cents>" with no point
// (1234567 in a width of 6 is $12345); the editors keep the stored amount
// when such a text is left unchanged.
//
// Reading: the pieces between blanks, points and dollar signs are joined;
// one piece is whole dollars, and a second piece of one character is tenths
// of a dollar (12.5 is 1250).  A text whose first piece follows a point has
// no dollars: .50 and $.42 are cents, so that every shown text reads back as
// its own amount.  Amounts beyond the 32-bit range are clamped to it; the
// lowest, -2147483648, is the empty value.
#include "forms/values.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "forms/textscan.h"

char* MoneyToText(const uint8_t* stored, char* dest, int width) {
    if (width < 0) width = 0;
    const int32_t v = LoadLong(stored);
    if (v == EMPTY_LONG) {
        std::memset(dest, ' ', static_cast<size_t>(width));
        dest[width] = '\0';
        return dest;
    }
    char full[24];
    if (v == 0) {
        std::strcpy(full, "$0.00");
    } else {
        const int64_t a = v < 0 ? -int64_t{v} : int64_t{v};
        const char* sign = v < 0 ? "-" : "";
        if (a >= 100)
            std::snprintf(full, sizeof full, "$%s%lld.%02lld", sign,
                          static_cast<long long>(a / 100), static_cast<long long>(a % 100));
        else
            std::snprintf(full, sizeof full, "$%s.%02lld", sign, static_cast<long long>(a));
    }
    if (static_cast<int>(std::strlen(full)) > width && v != 0)
        std::snprintf(full, sizeof full, "$%ld", static_cast<long>(v));
    const int n = std::min(static_cast<int>(std::strlen(full)), width);
    std::memcpy(dest, full, static_cast<size_t>(n));
    dest[n] = '\0';
    return dest;
}

uint8_t* TextToMoney(const char* text, uint8_t* dest) {
    const char* seps = " .$";
    // Count the pieces and the length of the second, and see whether a point
    // comes before the first piece.
    int pieces = 0;
    int secondLen = 0;
    bool pointFirst = false;
    for (const char* p = text; *p;) {
        if (std::strchr(seps, *p)) {
            if (*p == '.' && pieces == 0) pointFirst = true;
            ++p;
            continue;
        }
        int len = 0;
        while (p[len] && !std::strchr(seps, p[len])) ++len;
        ++pieces;
        if (pieces == (pointFirst ? 1 : 2)) secondLen = len;
        p += len;
    }
    if (pointFirst && pieces > 0) ++pieces;   // an empty dollars piece before the point

    formscan::PieceScan scan{text, seps};
    int64_t a = formscan::ReadNumber([&scan]() { return formscan::NextJoined(scan); });
    if (pieces == 1)
        a *= 100;
    else if (pieces >= 2 && secondLen == 1)
        a *= 10;
    return StoreLong(formscan::Clamp32(a), dest);
}
