// Trimming and justification of field texts.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <functional>

#include "tests/forms/helpers.h"

// Runs the trimming, justification and field formatting routines on marked character buffers and
// checks the memory around the result as well as the text. The first test sends a table of inputs
// through one common signature. The second takes the outcome at width 0 as the reference and
// expects the same bytes in both buffers for each negative width it tries. Buffers are filled
// afresh for each call, so no case depends on an earlier one.
TEST(Justify, Table) {
    using Fn = std::function<void(char*, int)>;
    const Fn left = JustifyLeft, right = JustifyRight, center = CenterText;
    // The trims take no width, so these wrappers drop it. The 0 in their rows only enters the
    // guard calculation below.
    const Fn trimL = [](char* s, int) { TrimLeft(s); };
    const Fn trimR = [](char* s, int) { TrimRight(s); };
    struct Case { const char* name; Fn fn; const char* in; int width; const char* out; };
    // When the blanks cannot be split evenly, centring puts the odd one after the text: "ab" in 5
    // leaves three blanks, one before and two behind.
    const Case cases[] = {
        {"TrimLeft", trimL, " \t ab c ", 0, "ab c "},
        {"TrimLeft", trimL, "ab", 0, "ab"},
        {"TrimLeft", trimL, "   ", 0, ""},
        {"TrimRight", trimR, " ab c  ", 0, " ab c"},
        {"TrimRight", trimR, "   ", 0, ""},
        {"TrimRight", trimR, "ab\t", 0, "ab\t"},
        {"JustifyLeft", left, "   42", 5, "42   "},
        {"JustifyLeft", left, "42", 5, "42   "},
        {"JustifyLeft", left, "  abcdefg", 5, "abcdefg"},   // longer keeps its length
        {"JustifyLeft", left, "", 3, "   "},
        {"JustifyRight", right, " ab ", 5, "   ab"},
        {"JustifyRight", right, "$12.50", 10, "    $12.50"},
        {"JustifyRight", right, "abcdefg", 5, "abcde"},
        {"JustifyRight", right, "  ", 3, "   "},
        {"CenterText", center, "ab", 5, " ab  "},
        {"CenterText", center, "  ab ", 6, "  ab  "},
        {"CenterText", center, "abc", 6, " abc  "},
        {"CenterText", center, "abcdefg", 5, "abcde"},
        {"CenterText", center, "", 4, "    "},
    };
    for (const Case& c : cases) {
        char buf[40];
        std::memset(buf, 0x5A, sizeof buf);
        std::strcpy(buf, c.in);
        c.fn(buf, c.width);
        EXPECT_STREQ(buf, c.out) << c.name << "(\"" << c.in << "\", " << c.width << ")";
        // A routine may use the longer of input and width, plus the zero byte. For "  abcdefg" in
        // 5 the input's 9 characters decide, so bytes 10 to 39 must still hold the marker.
        const size_t end = std::max(std::strlen(c.in), size_t(c.width)) + 1;
        for (size_t i = end; i < sizeof buf; ++i) EXPECT_EQ(buf[i], 0x5A) << c.name << " wrote past its buffer";
    }
}

// The library's contract for a bad width or count: a negative one gives
// exactly what 0 gives, and nothing is written outside the buffers.  Each
// routine runs on fresh guarded buffers; the bytes of both after the call
// are compared.
TEST(NegativeWidth, GivesWhatZeroGives) {
    struct Buffers {
        std::array<char, 48> text;
        std::array<uint8_t, 48> value;
    };
    using Run = std::function<void(Buffers&, int)>;
    auto withText = [](void (*fn)(char*, int)) {
        return [fn](Buffers& b, int w) { fn(b.text.data(), w); };
    };
    auto field = [](int16_t type, uint16_t flags) {
        return [type, flags](Buffers& b, int w) {
            FormField f{1, 2, type, b.text.data(), static_cast<int16_t>(w), flags, b.value.data(), 0, 0};
            FieldTypeTable[static_cast<size_t>(type)].Format(f);
            // Byte 40 lies well behind the 12-character input, so a changed answer shows up when
            // the buffers are compared.
            if (!FieldIsBlank(f)) b.text[40] = '!';   // the answer is part of the result
        };
    };
    const struct {
        const char* name;
        Run run;
    } routines[] = {
        {"JustifyLeft", withText(JustifyLeft)},
        {"JustifyRight", withText(JustifyRight)},
        {"CenterText", withText(CenterText)},
        {"MoneyToText", [](Buffers& b, int w) { MoneyToText(b.value.data(), b.text.data(), w); }},
        {"ValueToText text", [](Buffers& b, int w) { ValueToText(b.value.data(), FT_TEXT, b.text.data(), w); }},
        {"ValueToText int", [](Buffers& b, int w) { ValueToText(b.value.data(), FT_INT, b.text.data(), w); }},
        {"ValueToText long", [](Buffers& b, int w) { ValueToText(b.value.data(), FT_LONG, b.text.data(), w); }},
        {"TextToValue text", [](Buffers& b, int w) { TextToValue(b.value.data(), FT_TEXT, b.text.data(), w); }},
        {"CopyStoredText", [](Buffers& b, int n) { CopyStoredText(b.value.data(), b.text.data(), n); }},
        {"ClearValue text", [](Buffers& b, int w) { ClearValue(b.value.data(), FT_TEXT, w); }},
        {"FormatText", field(FT_TEXT, 0)},
        {"FormatText right", field(FT_TEXT, FF_RIGHT)},
        {"FormatText centred", field(FT_TEXT, FF_CENTER)},
        {"FormatInt", field(FT_INT, 0)},
        {"FormatLong", field(FT_LONG, 0)},
        {"FormatMoney", field(FT_MONEY, FF_RIGHT)},
        {"FormatDate", field(FT_DATE, 0)},
    };
    auto result = [](const Run& run, int width) {
        Buffers b;
        b.text.fill('\x5A');
        std::strcpy(b.text.data(), "  some text ");
        b.value.fill('\x5A');
        // The bytes contain a zero, at which strcpy would stop, hence memcpy with an explicit
        // count of 11.
        std::memcpy(b.value.data(), "\x80\x00\x30\x39 stored", 11);   // a number, then text
        run(b, width);
        // Building the strings from iterators keeps zero bytes and everything after them, so
        // writes behind a terminator are compared too.
        return std::string(b.text.begin(), b.text.end()) + "|" + std::string(b.value.begin(), b.value.end());
    };
    for (const auto& r : routines) {
        const std::string atZero = result(r.run, 0);
        for (int width : {-1, -7, -80, INT16_MIN, INT_MIN}) {
            // Only INT_MIN is below INT16_MIN. Narrowed to the field's int16_t it would become 0,
            // and the check would compare zero with itself.
            if (width < INT16_MIN && std::string(r.name).rfind("Format", 0) == 0) continue;   // int16_t field
            EXPECT_EQ(result(r.run, width), atZero) << r.name << " with width " << width;
        }
    }
}
