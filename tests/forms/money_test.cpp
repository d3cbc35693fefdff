// Money texts in both directions.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/forms/helpers.h"

namespace {

// Converts amounts to text, texts to amounts, and then one into the other. The first helper
// renders a stored value into a marked buffer, checking the returned pointer, the length and the
// bytes behind the text; the second reads a text back as cents. Two tables fix each direction
// separately, and the last test chains both helpers.
std::string Money(int32_t v, int width) {
    char dest[40];
    std::memset(dest, 0x5A, sizeof dest);
    const auto s = StoredLong(v);
    EXPECT_EQ(MoneyToText(s.data(), dest, width), dest);
    EXPECT_LE(std::strlen(dest), size_t(width)) << v;
    for (size_t i = std::strlen(dest) + 1; i < sizeof dest; ++i) EXPECT_EQ(dest[i], 0x5A) << "wrote past the text";
    return dest;
}

int32_t Cents(const char* text) {
    uint8_t b[4];
    TextToMoney(text, b);
    return LoadLong(b);
}

}  // namespace

TEST(MoneyText, FromStoredValue) {
    struct Case { int32_t v; int width; const char* text; };
    // The width counts characters without the zero byte. 12345 needs seven for "$123.45"; in six
    // the point goes as well, leaving "$12345".
    const Case cases[] = {
        {0, 10, "$0.00"},         {12345, 10, "$123.45"},   {100, 10, "$1.00"},
        {42, 10, "$.42"},         {-42, 10, "$-.42"},        {-250, 10, "$-2.50"},
        {10, 10, "$.10"},         {5, 10, "$.05"},           {-5, 10, "$-.05"},
        {1, 5, "$.01"},           {-9, 5, "$-.09"},          {EMPTY_LONG, 6, "      "},
        // texts that do not fit are cut, without a point
        {1234567, 6, "$12345"},   {12345, 6, "$12345"},      {12345, 7, "$123.45"},
        {INT32_MAX, 12, "$21474836.47"},                     {INT32_MAX, 10, "$214748364"},
        {-2147483647, 13, "$-21474836.47"},                  {-2147483647, 12, "$-2147483647"},
        {0, 3, "$0."},            {0, 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Money(c.v, c.width), c.text) << c.v << " in " << c.width;
}

TEST(MoneyText, ToStoredValue) {
    struct Case { const char* text; int32_t cents; };
    // A single digit after the point means tens of cents, so "12.5" is 1250. A comma does not
    // group thousands: "$ 1,000" gives 100.
    const Case cases[] = {
        {"12", 1200},        {"12.5", 1250},      {"$12.50", 1250},   {"-3.25", -325},
        {"12.505", 12505},   {"12ab", 1200},      {"", 0},            {"  $ ", 0},
        {"12 50", 1250},     {"$ 1,000", 100},
        // a first piece after the point is cents
        {".50", 50},         {".5", 50},          {"$.42", 42},       {"$.05", 5},
        {"$-.05", -5},       {"$-.42", -42},      {"-.5", -50},       {" $ .07 ", 7},
        // too large: clamped to the long range
        {"99999999999", INT32_MAX},               {"21474837", INT32_MAX},
        {"-99999999999", EMPTY_LONG},             {"99999999999999999999999999.99", INT32_MAX},
    };
    for (const Case& c : cases) EXPECT_EQ(Cents(c.text), c.cents) << '"' << c.text << '"';
}

// Every amount's text reads back as the amount itself whenever it fits.
TEST(MoneyText, ShownTextReadsBack) {
    // EMPTY_LONG must stay out of this list: it is shown as blanks, so the final check for a point
    // would fail.
    const int32_t amounts[] = {0, 1, 5, 9, 10, 42, 99, 100, 101, 250, 12345, 999999, 1234567,
                               -1, -5, -9, -10, -42, -99, -100, -250, -12345, INT32_MAX, -2147483647};
    for (int32_t v : amounts)
        for (int width : {5, 8, 10, 14}) {
            const std::string text = Money(v, width);
            if (text.find('.') == std::string::npos) continue;   // cut: does not fit
            EXPECT_EQ(Cents(text.c_str()), v) << text;
        }
    // The longest text, "$-21474836.47", has 13 characters, so at width 14 no amount may be
    // skipped above.
    for (int32_t v : amounts) EXPECT_NE(Money(v, 14).find('.'), std::string::npos) << v;
}
