// Format of each type, and the formatted texts reading back as their values.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/forms/helpers.h"

namespace {

void Set(FieldBox& box, int32_t v) {
    if (box.field.type == FT_INT)
        StoreInt(static_cast<int16_t>(v), box.value.data());
    else
        StoreLong(v, box.value.data());
}

int32_t Load(const FieldBox& box) {
    return box.field.type == FT_INT ? LoadInt(box.value.data()) : LoadLong(box.value.data());
}

void Format(FieldBox& box) {
    static void (*const formats[])(FormField&) = {FormatText, FormatInt, FormatLong, FormatMoney, FormatDate};
    formats[box.field.type](box.field);
}

}  // namespace

TEST(Format, NumbersMoneyAndDates) {
    struct Case { int16_t type; int16_t width; uint16_t flags; int32_t v; const char* text; };
    const int32_t d90 = DateToDays({12, 25, 90}), d124 = DateToDays({12, 25, 124});
    const Case cases[] = {
        {FT_INT, 5, 0, 42, "   42"},
        {FT_INT, 5, FF_LEFT, 42, "42   "},
        {FT_INT, 5, FF_RIGHT | FF_CENTER, 42, "   42"},
        {FT_INT, 5, 0, EMPTY_INT, "     "},
        {FT_INT, 5, 0, -1234, "-1234"},
        {FT_INT, 5, 0, -12345, "*****"},           // wider than the field
        {FT_INT, 6, FF_LEFT, -32767, "-32767"},
        {FT_LONG, 10, FF_LEFT, 7, "7         "},
        {FT_LONG, 10, 0, 2147483647, "2147483647"},
        {FT_LONG, 10, FF_LEFT, -2147483647, "**********"},
        {FT_LONG, 10, FF_LEFT, EMPTY_LONG, "          "},
        {FT_MONEY, 10, FF_RIGHT, 1250, "    $12.50"},
        {FT_MONEY, 10, FF_CENTER, 1250, "  $12.50  "},
        {FT_MONEY, 10, FF_LEFT, 1250, "$12.50    "},
        {FT_MONEY, 10, 0, 1250, "$12.50    "},     // no flag: at the left, blanks after
        {FT_MONEY, 8, 0, 0, "$0.00   "},
        {FT_MONEY, 6, FF_RIGHT, 1234567, "$12345"},
        {FT_MONEY, 7, 0, EMPTY_LONG, "       "},
        {FT_DATE, 8, 0, d90, "12/25/90"},
        {FT_DATE, 8, FF_RIGHT, EMPTY_LONG, "        "},
        {FT_DATE, 8, 0, d124, "1225/124"},          // nine characters in eight
        {FT_DATE, 9, 0, d124, "12/25/124"},
        {FT_DATE, 10, 0, d90, "12/25/90  "},
        {FT_DATE, 8, 0, 0, "**/**/**"},
    };
    for (const Case& c : cases) {
        FieldBox box(c.type, c.width, c.flags);
        Set(box, c.v);
        Format(box);
        EXPECT_EQ(box.Text(), c.text) << "type " << c.type << " value " << c.v;
        EXPECT_TRUE(box.TextGuardIntact());
    }
}

TEST(Format, TextRightAlignsUpToAZeroByte) {
    FieldBox box(FT_TEXT, 6);
    std::memcpy(box.value.data(), "SMITH ", 6);
    Format(box);
    EXPECT_EQ(box.Text(), "SMITH ");
    std::memcpy(box.value.data(), "AB\0XYZ", 6);
    Format(box);
    EXPECT_EQ(box.Text(), "    AB");
    EXPECT_TRUE(box.TextGuardIntact());
}

// Each shown text, read by its type's conversion, gives the value back: for
// every type and a table of values from the edges of each range, in several
// widths.  Texts that mark a value too wide for its field (asterisks, a cut
// amount without its point) and dates of a three-digit year other than the
// current one are kept by the editors instead; see
// editor_test.cpp.
TEST(Format, ShownTextReadsBackAsItsValue) {
    YearPin pin(2024);
    const std::vector<int32_t> ints = {0, 1, -1, 42, -42, 999, 12345, 32767, -32767};
    const std::vector<int32_t> longs = {0, 1, -1, 7, 42, 99999, -12345, 2147483647, -2147483647};
    const std::vector<int32_t> money = {0, 1, 5, 9, 10, 42, 50, 99, 100, 1250, 12345, 1234567,
                                        -1, -5, -42, -250, 2147483647, -2147483647};
    std::vector<int32_t> dates = {1, 366, 367, 1461, 1462, 33232, 33603, 33663, 33664};
    for (int16_t y : {99, 100, 119, 124, 199, 999})
        for (DateParts d : {DateParts{1, 1, y}, DateParts{2, 29, y}, DateParts{12, 31, y}})
            if (d.month != 2 || y % 4 == 0) dates.push_back(DateToDays(d));
    struct Sweep { int16_t type; const std::vector<int32_t>* values; std::vector<int16_t> widths; };
    const Sweep sweeps[] = {
        {FT_INT, &ints, {5, 6, 8}},
        {FT_LONG, &longs, {6, 10, 11, 12}},
        {FT_MONEY, &money, {5, 8, 10, 14}},
        {FT_DATE, &dates, {8, 9, 10}},
    };
    int checked = 0;
    for (const Sweep& s : sweeps)
        for (int32_t v : *s.values)
            for (int16_t width : s.widths)
                for (int flags : {0, FF_LEFT, FF_RIGHT, FF_CENTER}) {
                    FieldBox box(s.type, width, static_cast<uint16_t>(flags));
                    Set(box, v);
                    Format(box);
                    const std::string text = box.Text();
                    if (text.find('*') != std::string::npos) continue;
                    if (s.type == FT_MONEY && text.find('.') == std::string::npos) continue;
                    // A three-digit year other than this one reads as this
                    // year; the editors keep such a value when it is left.
                    if (s.type == FT_DATE) {
                        DateParts d{};
                        DaysToDate(v, d);
                        if (d.year >= 100 && d.year != 124) continue;
                    }
                    ASSERT_EQ(TextToValue(box.value.data(), s.type, text.c_str(), width), 0);
                    EXPECT_EQ(Load(box), v) << "type " << s.type << " width " << width << " \"" << text << '"';
                    ++checked;
                }
    EXPECT_GT(checked, 300);   // the skips above leave most of the sweep
}
