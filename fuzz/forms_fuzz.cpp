// forms_fuzz.cpp - the form library's text conversions on arbitrary input.
//
// Input: a type byte, a width byte, a flags byte, four stored bytes, then
// the text.  Every destination is a heap buffer of exactly the size the
// conversion's contract allows, so the address sanitizer sees a write past
// it; the lengths the contracts promise are required, and so are the exact
// inverses they promise (stored numbers, day numbers).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/require.h"
#include "forms/forms.h"
#include "testkit/testkit.h"

namespace {

constexpr int kStoredSize[] = {0, 2, 4, 4, 4};   // by type; text: its width

// A terminated copy of `n` bytes in a buffer of exactly n + 1 bytes.
std::unique_ptr<char[]> Terminated(const uint8_t* p, size_t n) {
    auto s = std::make_unique<char[]>(n + 1);
    std::memcpy(s.get(), p, n);
    s[n] = '\0';
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 7) return 0;
    PinCurrentYear(2024);
    const int type = data[0] % 5;
    const int width = 1 + data[1] % 40;
    const uint16_t flags = data[2] & (FF_LEFT | FF_RIGHT | FF_CENTER);
    const uint8_t* stored = data + 3;
    const uint8_t* rest = data + 7;
    const size_t restLen = size - 7;
    auto text = Terminated(rest, restLen);

    // Text -> stored form: exactly width bytes for text, 2 or 4 otherwise.
    size_t outSize = type == FT_TEXT ? static_cast<size_t>(width) : static_cast<size_t>(kStoredSize[type]);
    auto value = std::make_unique<uint8_t[]>(outSize);
    Require(TextToValue(value.get(), type, text.get(), width) == 0);
    auto date = std::make_unique<uint8_t[]>(4);
    TextToDate(text.get(), date.get());
    auto money = std::make_unique<uint8_t[]>(4);
    TextToMoney(text.get(), money.get());

    // Stored form -> text, within width (types 0 to 2).
    // The stored value: width bytes of text, or the number's 2 or 4 bytes.
    const int srcSize = std::max(width, 4);
    auto src = std::make_unique<uint8_t[]>(static_cast<size_t>(srcSize));
    for (int i = 0; i < srcSize; ++i) src[i] = i < 4 ? stored[i] : (restLen ? rest[static_cast<size_t>(i) % restLen] : uint8_t{0x20});
    auto shown = std::make_unique<char[]>(static_cast<size_t>(width) + 1);
    if (type <= FT_LONG) {
        Require(ValueToText(src.get(), type, shown.get(), width) == 0);
        Require(std::strlen(shown.get()) <= static_cast<size_t>(width));
    } else {
        Require(ValueToText(src.get(), type, shown.get(), width) == -1);
    }
    CopyStoredText(src.get(), shown.get(), width);
    Require(std::strlen(shown.get()) <= static_cast<size_t>(width));
    MoneyToText(stored, shown.get(), width);
    Require(std::strlen(shown.get()) <= static_cast<size_t>(width));
    auto dateText = std::make_unique<char[]>(DATE_TEXT_MAX + 1);
    DateToText(stored, dateText.get());
    Require(std::strlen(dateText.get()) <= DATE_TEXT_MAX);

    // Stored numbers and day numbers convert back exactly.
    int32_t v = static_cast<int32_t>(uint32_t{stored[0]} << 24 | uint32_t{stored[1]} << 16 |
                                     uint32_t{stored[2]} << 8 | stored[3]);
    uint8_t four[4];
    Require(LoadLong(StoreLong(v, four)) == v);
    Require(LoadInt(StoreInt(static_cast<int16_t>(v), four)) == static_cast<int16_t>(v));
    DateParts parts{};
    DaysToDate(v, parts);
    if (parts.month != 0) Require(DateToDays(parts) == v);
    DateParts asked{static_cast<int16_t>(stored[0] % 14), static_cast<int16_t>(stored[1] % 33),
                    static_cast<int16_t>((stored[2] << 8 | stored[3]) & 0x7FFF)};
    int32_t days = DateToDays(asked);
    if (days != EMPTY_LONG) {
        DaysToDate(days, parts);
        Require(parts.month != 0 && DateToDays(parts) == days);
    }

    // The justifications keep the text within its width + 1 buffer.
    auto cut = Terminated(rest, std::min(restLen, static_cast<size_t>(width)));
    auto field = std::make_unique<char[]>(static_cast<size_t>(width) + 1);
    for (void (*justify)(char*, int) : {JustifyLeft, JustifyRight, CenterText}) {
        std::memcpy(field.get(), cut.get(), std::strlen(cut.get()) + 1);
        justify(field.get(), width);
        Require(std::strlen(field.get()) <= static_cast<size_t>(width));
    }

    // Each type's Format into a field of the given width and flags (a date
    // field is always wide enough for the longest date text).
    int fieldWidth = type == FT_DATE ? std::max(width, DATE_TEXT_MAX) : width;
    auto fieldText = std::make_unique<char[]>(static_cast<size_t>(fieldWidth) + 1);
    auto number = std::make_unique<uint8_t[]>(4);
    std::memcpy(number.get(), stored, 4);
    FormField f{0, 0, static_cast<int16_t>(type), fieldText.get(), static_cast<int16_t>(fieldWidth), flags,
                type == FT_TEXT ? src.get() : number.get(), 0, 0};
    static void (*const formats[])(FormField&) = {FormatText, FormatInt, FormatLong, FormatMoney, FormatDate};
    formats[type](f);
    Require(std::strlen(fieldText.get()) <= static_cast<size_t>(fieldWidth));
    return 0;
}
