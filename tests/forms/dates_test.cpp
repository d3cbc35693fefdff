// The day-number calendar and the date texts.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "tests/forms/helpers.h"

namespace {

// Checks two conversions: calendar dates to and from day numbers, and stored day numbers to and
// from date texts. The helpers hide the stored form, so the tables can be written with plain
// numbers and texts. Expected values are often built with DateToDays, so the DateText tests mean
// something only while the DayNumbers tests pass. Years count from 1900, as in 124 for 2024. A
// text that gives no usable year takes the current one, which is shared state: tests that depend
// on it pin it before they parse.
bool Same(const DateParts& a, const DateParts& b) {
    return a.month == b.month && a.day == b.day && a.year == b.year;
}

// TextToDate writes the four stored bytes, so the result goes through LoadLong before it is
// compared with a day number.
int32_t StoredDate(const char* text) {
    uint8_t b[4];
    TextToDate(text, b);
    return LoadLong(b);
}

std::string DateText(int32_t v) {
    char dest[16];
    // The fill makes a write past the terminator visible: "12/25/90" has length 8, so bytes 9 to
    // 15 must still hold 0x5A.
    std::memset(dest, 0x5A, sizeof dest);
    const auto s = StoredLong(v);
    EXPECT_EQ(DateToText(s.data(), dest), dest);
    const size_t len = std::strlen(dest);
    EXPECT_LE(len, size_t(DATE_TEXT_MAX));
    for (size_t i = len + 1; i < sizeof dest; ++i) EXPECT_EQ(dest[i], 0x5A) << "wrote past the text";
    return dest;
}

}  // namespace

TEST(DayNumbers, KnownDatesBothWays) {
    struct Case { DateParts date; int32_t days; };
    // Day 1 is January 1 of year 0, which has 366 days, so year 1 begins at 367. Years 0 to 3
    // together take 366 + 3 * 365 = 1461 days, and year 4 begins at 1462.
    const Case cases[] = {
        {{1, 1, 0}, 1},        {{12, 31, 0}, 366},     {{1, 1, 1}, 367},
        {{12, 31, 3}, 1461},   {{1, 1, 4}, 1462},      {{12, 25, 90}, 33232},
        {{12, 31, 91}, 33603}, {{2, 29, 92}, 33663},   {{3, 1, 92}, 33664},
        {{2, 29, 100}, DateToDays({2, 28, 100}) + 1},  // every fourth year leaps, 2000 too
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DateToDays(c.date), c.days) << c.date.month << "/" << c.date.day << "/" << c.date.year;
        // Starts from impossible parts, so a DaysToDate that left any of them unset would fail.
        DateParts back{-7, -7, -7};
        DaysToDate(c.days, back);
        EXPECT_TRUE(Same(back, c.date)) << c.days << " gave " << back.month << "/" << back.day << "/" << back.year;
    }
}

// Walks every day of years 0 to 199 in calendar order: the day numbers run
// 1, 2, 3, ... without a gap, and DaysToDate gives each date back.
TEST(DayNumbers, ExactInverseOverTwoCenturies) {
    // Entry 0 is a filler that lets the month number index the table directly.
    const int lengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int32_t expected = 1;
    for (int16_t y = 0; y < 200; ++y)
        for (int16_t m = 1; m <= 12; ++m) {
            const int len = lengths[m] + (m == 2 && y % 4 == 0 ? 1 : 0);
            for (int16_t d = 1; d <= len; ++d, ++expected) {
                const DateParts date{m, d, y};
                // ASSERT ends the test at the first mismatch; one wrong month length would shift
                // each later day and flood the output.
                ASSERT_EQ(DateToDays(date), expected) << m << "/" << d << "/" << y;
                DateParts back{};
                DaysToDate(expected, back);
                ASSERT_TRUE(Same(back, date)) << expected;
            }
        }
}

TEST(DayNumbers, OutsideTheCalendar) {
    // Parts outside the tables are no date.
    const DateParts bad[] = {{0, 1, 90}, {13, 1, 90}, {-1, 1, 90}, {200, 1, 90},
                             {1, 0, 90}, {1, 32, 90}, {1, -3, 90}, {1, 1, -1}};
    for (const DateParts& d : bad) EXPECT_EQ(DateToDays(d), EMPTY_LONG) << d.month << "/" << d.day << "/" << d.year;
    // A day past its month's end is carried into the next month.
    EXPECT_EQ(DateToDays({2, 30, 91}), DateToDays({3, 2, 91}));
    // Day numbers that are no date give zeros; the last representable day works.
    for (int32_t n : {0, -1, -1461, EMPTY_LONG, INT32_MAX, DateToDays({12, 31, 32767}) + 1}) {
        // Nonzero at the start, so the zeros must have been written by DaysToDate.
        DateParts d{5, 5, 5};
        DaysToDate(n, d);
        EXPECT_TRUE(Same(d, DateParts{0, 0, 0})) << n;
    }
    DateParts last{};
    // 32767 is the largest int16_t, so the day after this one has no year to go in and is among
    // the refused numbers above.
    DaysToDate(DateToDays({12, 31, 32767}), last);
    EXPECT_TRUE(Same(last, DateParts{12, 31, 32767}));
}

TEST(DateText, FromStoredValue) {
    struct Case { int32_t v; const char* text; };
    // Years below 100 show two digits and years from 100 to 999 three, which makes the text nine
    // characters long. The value 33603 is 12/31/91, so five days more is 01/05/92.
    const Case cases[] = {
        {EMPTY_LONG, "        "},
        {33232, "12/25/90"},
        {1, "01/01/00"},
        {33603 + 5, "01/05/92"},
        {DateToDays({12, 25, 124}), "12/25/124"},
        {DateToDays({12, 31, 999}), "12/31/999"},
        // stored numbers that are no showable date
        {0, "**/**/**"},
        {-1, "**/**/**"},
        {-2147483647, "**/**/**"},
        {INT32_MAX, "**/**/**"},
        {DateToDays({1, 1, 1000}), "**/**/**"},
    };
    for (const Case& c : cases) EXPECT_EQ(DateText(c.v), c.text) << c.v;
}

TEST(DateText, ToStoredValue) {
    YearPin pin(2024);
    const int32_t empty = EMPTY_LONG;
    struct Case { const char* text; int32_t days; };
    // Slashes, backslashes and blanks are dropped first, and the number of characters left decides
    // the reading. Six are month, day and year in pairs; four, five, seven or eight give month and
    // day with the pinned year. "12/5/90" leaves 12590, so the day is read as 59 and the date is
    // refused.
    const Case cases[] = {
        {"12/25/90", 33232},
        {"12 25 90", 33232},
        {"122590", 33232},
        {"12\\25\\90", 33232},
        {" /12//25  90/ ", 33232},
        {"12", empty},
        {"", empty},
        {"   ", empty},
        {"1225", DateToDays({12, 25, 124})},          // current year
        {"12/25", DateToDays({12, 25, 124})},
        {"12/25/9", DateToDays({12, 25, 124})},       // 5 characters
        {"12/25/1990", DateToDays({12, 25, 124})},    // 8: the rest is ignored
        {"12/25/119", DateToDays({12, 25, 124})},     // 7: current year too
        {"1225/119", DateToDays({12, 25, 124})},
        {"02/30/91", DateToDays({3, 2, 91})},         // carried
        {"02/29/91", DateToDays({3, 1, 91})},
        // no date
        {"00/10/90", empty},
        {"13/01/90", empty},
        {"99/01/90", empty},
        {"12/00/90", empty},
        {"12/32/90", empty},
        {"12/5/90", empty},                           // day "59"
        {"12/25/-9", empty},
        {"-1/25/90", empty},
        {"ab/cd/ef", empty},
    };
    for (const Case& c : cases) EXPECT_EQ(StoredDate(c.text), c.days) << '"' << c.text << '"';
}

TEST(DateText, TextIsLeftAsItWas) {
    char text[] = "12/25/90";
    uint8_t b[4];
    TextToDate(text, b);
    EXPECT_STREQ(text, "12/25/90");
}

TEST(DateText, DefaultYearFollowsTheClock) {
    YearPin pin(1995);
    EXPECT_EQ(StoredDate("0704"), DateToDays({7, 4, 95}));
    // Changing the pin between two parses shows that the year is looked up each time and not kept
    // from the first call.
    PinCurrentYear(2031);
    EXPECT_EQ(StoredDate("0704"), DateToDays({7, 4, 131}));
}

// Unpinned, the default year is the local clock's.
TEST(DateText, DefaultYearIsTheLocalClocks) {
    auto localYear = []() {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        return tm.tm_year + 1900;
    };
    // Zero takes the pin away, so CurrentYear follows the clock again.
    PinCurrentYear(0);
    const int before = localYear();
    const int year = CurrentYear();
    const int after = localYear();   // a new year may begin in between
    EXPECT_TRUE(year == before || year == after) << year;
}
