// format.cpp - Format of each field type: stored value -> text buffer.
//
// Every type fills exactly width characters (the buffer holds width + 1), so
// a field's cells are all drawn and every position of it can be typed over
// and read back:
//   - text: the stored characters up to a zero byte, right-aligned;
//   - int and long: right-aligned, or left with FF_LEFT; blanks when empty.
//     A number with more digits than the field is wide shows as width
//     asterisks rather than a cut number that would read as another value;
//     the editors keep the stored value when such a field is left unchanged;
//   - money: MoneyToText, then the justifications whose flags are set (left,
//     centre, right in this order).  With none of them the amount stands at
//     the left and blanks follow it, as with FF_LEFT;
//   - date: DateToText, blank-padded to the width.  A nine-character date
//     (years from 2000 on) in a field of width 8 drops its first slash,
//     12/25/119 showing as 1225/119, which still reads back as the same date;
//     a field narrower still shows its date cut.
#include "forms/forms.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int Width(const FormField& f) { return f.width < 0 ? 0 : f.width; }

void Blanks(char* text, int width) {
    std::memset(text, ' ', static_cast<size_t>(width));
    text[width] = '\0';
}

// "%*ld" of v in the field, or asterisks when it does not fit.
void FormatNumber(FormField& field, long v) {
    const int width = Width(field);
    if (std::snprintf(nullptr, 0, "%ld", v) > width) {
        std::memset(field.text, '*', static_cast<size_t>(width));
        field.text[width] = '\0';
    } else {
        std::snprintf(field.text, static_cast<size_t>(width) + 1, "%*ld", width, v);
    }
    if (field.flags & FF_LEFT) JustifyLeft(field.text, width);
}

}  // namespace

void FormatText(FormField& field) {
    const int width = Width(field);
    const int len = static_cast<int>(strnlen(reinterpret_cast<const char*>(field.value),
                                             static_cast<size_t>(width)));
    std::memset(field.text, ' ', static_cast<size_t>(width - len));
    std::memcpy(field.text + (width - len), field.value, static_cast<size_t>(len));
    field.text[width] = '\0';
}

void FormatInt(FormField& field) {
    const int16_t v = LoadInt(field.value);
    if (v == EMPTY_INT)
        Blanks(field.text, Width(field));
    else
        FormatNumber(field, v);
}

void FormatLong(FormField& field) {
    const int32_t v = LoadLong(field.value);
    if (v == EMPTY_LONG)
        Blanks(field.text, Width(field));
    else
        FormatNumber(field, v);
}

void FormatMoney(FormField& field) {
    const int width = Width(field);
    MoneyToText(field.value, field.text, width);
    const uint16_t just = field.flags & (FF_LEFT | FF_CENTER | FF_RIGHT);
    if (just == 0 || (just & FF_LEFT)) JustifyLeft(field.text, width);
    if (just & FF_CENTER) CenterText(field.text, width);
    if (just & FF_RIGHT) JustifyRight(field.text, width);
}

void FormatDate(FormField& field) {
    const int width = Width(field);
    char t[DATE_TEXT_MAX + 1];
    DateToText(field.value, t);
    int len = static_cast<int>(std::strlen(t));
    if (len > width && len == DATE_TEXT_MAX) {   // MM/DD/YYY -> MMDD/YYY
        std::memmove(t + 2, t + 3, static_cast<size_t>(len - 2));
        --len;
    }
    if (len > width) len = width;
    std::memcpy(field.text, t, static_cast<size_t>(len));
    std::memset(field.text + len, ' ', static_cast<size_t>(width - len));
    field.text[width] = '\0';
}

int FieldIsBlank(const FormField& field) {
    for (int i = 0; i < field.width; ++i)
        if (field.text[i] != ' ') return 0;
    return 1;
}
