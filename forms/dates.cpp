// dates.cpp - the day-number calendar behind FT_DATE and its texts.
//
// Day 1 is 01/01/00 (years count from 1900).  Every fourth year, starting
// with year 0, is a leap year; there is no other leap-year rule.  A day
// number is (year div 4) * 1461 + YearStart[year mod 4] + MonthStart[row]
// [month] + day, and DaysToDate walks the same tables back.
//
// The domain is kept closed so that no table is read out of range and no
// text outgrows its buffer:
//   - DateToDays takes months 1-12, days 1-31 and years 0-32767 (every
//     non-negative year DateParts can hold); anything else is no date and
//     gives EMPTY_LONG.  A day past its month's end within 1-31 is carried
//     into the next month by the arithmetic (02/30/91 is 03/02/91): the field
//     shows the carried date as soon as it is left, so the operator sees how
//     the text was understood.
//   - DaysToDate takes 1 .. DateToDays(12/31/32767); anything else gives
//     month, day and year 0.
//   - DateToText shows years 0-999 (8 or 9 characters) and "**/**/**" for a
//     stored number that is no date or lies past 12/31/999.
#include "forms/values.h"
#include "forms/forms_internal.h"

#include <cstring>
#include <ctime>

#include "forms/textscan.h"

constexpr std::array<int16_t, 5> YearStart = {0, 366, 731, 1096, 1461};

constexpr std::array<std::array<int16_t, 14>, 2> MonthStart = {{
    {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
}};

namespace {

constexpr int32_t DaysOf(int month, int day, int year) {
    const int row = year % 4 == 0 ? 1 : 0;
    return (year / 4) * 1461 + YearStart[year % 4] + MonthStart[row][month] + day;
}

constexpr int32_t kLastDay = DaysOf(12, 31, INT16_MAX);
static_assert(DaysOf(1, 1, 0) == 1 && DaysOf(1, 1, 4) == 1462);

int gPinnedYear = 0;

}  // namespace

int32_t DateToDays(const DateParts& date) {
    if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31 || date.year < 0)
        return EMPTY_LONG;
    return DaysOf(date.month, date.day, date.year);
}

void DaysToDate(int32_t days, DateParts& date) {
    if (days < 1 || days > kLastDay) {
        date = DateParts{0, 0, 0};
        return;
    }
    const int32_t q = (days - 1) / 1461;
    const int32_t c = (days - 1) % 1461 + 1;   // 1 .. 1461
    int y = 0;
    while (c > YearStart[y + 1]) ++y;           // stops at 3: YearStart[4] = 1461
    const auto& months = MonthStart[y == 0 ? 1 : 0];
    const int r = c - YearStart[y];             // day of the year, 1 .. 366
    int m = 12;
    while (months[m] >= r) --m;                 // stops at 1: months[1] = 0 < r
    date.month = static_cast<int16_t>(m);
    date.day = static_cast<int16_t>(r - months[m]);
    date.year = static_cast<int16_t>(4 * q + y);
}

char* DateToText(const uint8_t* stored, char* dest) {
    const int32_t v = LoadLong(stored);
    if (v == EMPTY_LONG) {
        std::memcpy(dest, "        ", 9);
        return dest;
    }
    DateParts d;
    DaysToDate(v, d);
    if (d.month == 0 || d.year > 999) {
        std::memcpy(dest, "**/**/**", 9);
        return dest;
    }
    // "%.2d/%.2d/%.2d": month and day have two digits, the year two or three.
    char* p = dest;
    auto two = [&p](int n) {
        *p++ = static_cast<char>('0' + n / 10);
        *p++ = static_cast<char>('0' + n % 10);
    };
    two(d.month);
    *p++ = '/';
    two(d.day);
    *p++ = '/';
    if (d.year >= 100) *p++ = static_cast<char>('0' + d.year / 100);
    two(d.year % 100);
    *p = '\0';
    return dest;
}

// Pieces are joined; their first characters give month (2), day (2) and,
// for exactly 6 characters, a two-digit year; 4, 5, 7 or more characters
// take the current year (12/25/1990 is December 25 of this year).  So the
// nine-character text of a year from 2000 on (12/25/119) does not read back
// as itself: the editor keeps the stored value of a field left unchanged.  A text that gives
// a month outside 1-12, a day outside 1-31 or a negative year stores the
// empty date.
uint8_t* TextToDate(const char* text, uint8_t* dest) {
    formscan::PieceScan scan{text, " /\\"};
    char s[8];
    int len = 0;
    while (len < 8) {
        const char c = formscan::NextJoined(scan);
        if (c == '\0') break;
        s[len++] = c;
    }
    int32_t value = EMPTY_LONG;
    if (len >= 4) {
        auto number = [&s](int from, int count) {
            int i = from;
            return formscan::ReadNumber([&]() { return i < from + count ? s[i++] : '\0'; });
        };
        int64_t year = CurrentYear() - 1900;
        if (len == 6) year = number(4, 2);
        const int64_t month = number(0, 2);
        const int64_t day = number(2, 2);
        if (year >= 0 && year <= INT16_MAX)
            value = DateToDays(DateParts{static_cast<int16_t>(month), static_cast<int16_t>(day),
                                         static_cast<int16_t>(year)});
    }
    return StoreLong(value, dest);
}

// The local clock's year, unless a test has pinned one (forms::PinYear).
int CurrentYear() {
    if (gPinnedYear != 0) return gPinnedYear;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

namespace forms {
void PinYear(int year) { gPinnedYear = year; }
}  // namespace forms
