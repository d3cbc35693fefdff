// values.h - the stored form of each field type and its conversions to and
// from text: pure functions on caller buffers, with no screen and no file.
// The form library (forms.h) edits these values on the screen; the mailing
// list's rules and the companion tool read and write them without it.
//
// Stored forms (every stored value compares bytewise like the value itself):
//
//   FT_TEXT   width bytes: the characters, blank-padded, no terminator
//   FT_INT    2 bytes:  big-endian, sign bit inverted    empty = 00 00
//   FT_LONG   4 bytes:  big-endian, sign bit inverted    empty = 00 00 00 00
//   FT_MONEY  4 bytes:  as FT_LONG, an amount in cents
//   FT_DATE   4 bytes:  as FT_LONG, a day number (1 is 01/01/00)
#pragma once

#include <array>
#include <cstdint>

// ---------------------------------------------------------- field types ---

// Plain int constants, so that they mix freely with other numbers.
constexpr int FT_TEXT = 0, FT_INT = 1, FT_LONG = 2, FT_MONEY = 3, FT_DATE = 4;

// The empty values; both are stored as zero bytes.
constexpr int16_t EMPTY_INT  = INT16_MIN;
constexpr int32_t EMPTY_LONG = INT32_MIN;

// Stored numbers: the value plus 2^(n-1), most significant byte first.
uint8_t* StoreInt(int16_t value, uint8_t* dest);     // 2 bytes; returns dest
int16_t  LoadInt(const uint8_t* src);
uint8_t* StoreLong(int32_t value, uint8_t* dest);    // 4 bytes; returns dest
int32_t  LoadLong(const uint8_t* src);

// A calendar date: month 1-12, day 1-31, year counted from 1900.
struct DateParts {
    int16_t month;
    int16_t day;
    int16_t year;
};

// Day offsets of the years of a four-year cycle (the first is the leap year)
// and the days before each month, [0] common and [1] leap year, index 0 = 0
// and index 13 = the length of the year.
extern const std::array<int16_t, 5> YearStart;
extern const std::array<std::array<int16_t, 14>, 2> MonthStart;

// Day number of a date: 1 is 01/01/00.  A date outside months 1-12, days
// 1-31 and years 0-32767 is no date and gives EMPTY_LONG.
int32_t DateToDays(const DateParts& date);
// The date of a day number; the exact inverse of DateToDays.  A number that
// is no date's (below 1 or past 12/31/32767) gives month, day and year 0.
void DaysToDate(int32_t days, DateParts& date);

// The longest date text: MM/DD/YYY.  Destinations hold this plus a zero.
constexpr int DATE_TEXT_MAX = 9;

// Stored date -> "MM/DD/YY" (years 0-99), "MM/DD/YYY" (years 100-999),
// eight blanks for the empty date, "**/**/**" for a stored number that is no
// showable date.  Writes at most DATE_TEXT_MAX characters and a zero.
char* DateToText(const uint8_t* stored, char* dest);
// Date text -> stored date.  Blanks, slashes and backslashes separate; the
// text itself is not changed.
uint8_t* TextToDate(const char* text, uint8_t* dest);

// Stored cents -> "$123.45", "$-2.50", "$.42", "$.05", "$0.00", width blanks
// when empty; never more than width characters and a zero.
char* MoneyToText(const uint8_t* stored, char* dest, int width);
// Money text -> stored cents.  Blanks, points and dollar signs separate; the
// text itself is not changed.
uint8_t* TextToMoney(const char* text, uint8_t* dest);

// Text -> stored form of a type: 0 for types 0 to 5 (5 writes nothing),
// -1 and nothing written for any other.
int TextToValue(uint8_t* dest, int type, const char* text, int width);
// Stored form -> text of at most width characters for types 0, 1 and 2
// (numbers zero-padded to width digits); -1 and nothing written otherwise.
int ValueToText(const uint8_t* src, int type, char* dest, int width);
// The n stored characters (up to a zero byte) without trailing blanks.
char* CopyStoredText(const uint8_t* src, char* dest, int n);
// The empty value of a type: blanks for text, the empty number otherwise;
// a type with no stored form is left as it is.
void ClearValue(uint8_t* value, int type, int width);

// The current calendar year (e.g. 2024) from the local clock: the default
// year of a date typed without one.  (Tests pin it with the test kit's
// PinCurrentYear.)
int  CurrentYear();
