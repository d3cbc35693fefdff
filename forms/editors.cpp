// editors.cpp - BeginEdit, EditKey and EndEdit: overwrite editing of one
// field's text buffer, drawn through the window library.
//
// Editing is the same for every type: the text buffer is changed character
// by character and only EndEdit, through the type's conversion, decides what
// the text means.  The cursor column runs from col to col + width; the place
// past the last character takes no characters.
//
// Leaving a field without changing its text never changes its stored value:
// EndEdit compares the text with the value's own formatted text and converts
// only when they differ.  Most shown texts read back as their value anyway;
// the ones that cannot (a number or amount too wide for its field, a date
// field narrower than its date, a stored text with zero bytes) are kept
// this way.
#include "forms/forms.h"
#include "forms/forms_internal.h"

#include <cctype>
#include <cstring>

#include "winlib/winlib.h"

namespace {

constexpr int Width(const FormField& f) { return f.width < 0 ? 0 : f.width; }

// Widest field whose unchanged text EndEdit recognises; wider than any field
// an 80-column window can show.
constexpr int kMaxCompareWidth = 255;

void PrintText(int& handle, FormField& f, int attr) {
    // The field's width characters, whatever the byte after them holds.
    const int w = Width(f);
    const char saved = f.text[w];
    f.text[w] = '\0';
    WinFunc(handle, WF_PRINT, int{f.row}, int{f.col}, static_cast<const char*>(f.text), attr);
    f.text[w] = saved;
}

void Refresh(int& handle, const FormField& f) {
    WinFunc(handle, WF_REFRESH, int{f.row}, int{f.col}, Width(f), 1);
}

void PlaceCursor(int& handle, const FormField& f) {
    WinFunc(handle, WF_SETCURSOR, int{f.curRow}, int{f.curCol});
}

void FormatByType(FormField& f) { FieldTypeTable[static_cast<size_t>(f.type)].Format(f); }

// Does the text buffer still hold what the stored value formats to?
bool TextUnchanged(const FormField& f) {
    const int w = Width(f);
    if (w > kMaxCompareWidth) return false;
    char shown[kMaxCompareWidth + 1];
    FormField copy = f;
    copy.text = shown;
    FormatByType(copy);
    return std::memcmp(shown, f.text, static_cast<size_t>(w)) == 0;
}

// The steps of EndEdit around the type's conversion.
int FinishEdit(int& handle, FormField& f, void (*convert)(FormField&)) {
    const bool keep = TextUnchanged(f);
    f.text[Width(f)] = '\0';
    if (!keep) convert(f);
    if (f.type != FT_TEXT) FormatByType(f);   // show the value as understood
    PrintText(handle, f, 0);
    Refresh(handle, f);
    WinFunc(handle, WF_SETSHAPE, CURSOR_OFF);
    return 1;
}

FormRefusedCharHook g_refusedCharHook = nullptr;
FormInterruptHook g_interruptHook = nullptr;
FormStandInHook g_standInHook = nullptr;

// What a key types into the field: its character, or -1 for none.
int TypedChar(const FormField& f, int key) {
    const int ch = key & 0xFF;
    if (ch >= 0x20 && ch <= 0x7E) return ch;
    if (f.type == FT_TEXT && (key >> 8) == 0 && Cp437Typable(static_cast<uint8_t>(ch))) return ch;
    return -1;
}

// A character the keyboard names that a text field cannot take.
bool Refused(const FormField& f, int key) {
    return f.type == FT_TEXT && (key >> 8) == 0 && KbdKeyChar() != 0 && TypedChar(f, key) < 0;
}

int EditOneKey(int& handle, FormField& f, bool upper) {
    const int key = KbdReadKey();
    if (IsFormKey(key)) return key;
    if (key == KC_CTRL_C) {
        if (g_interruptHook) {
            g_interruptHook();
            PlaceCursor(handle, f);
            WinFunc(handle, WF_SETSHAPE, CURSOR_ON);
        }
        return key;
    }
    const int end = f.col + Width(f);
    switch (key) {
    case KEY_LEFT:
        if (f.curCol > f.col) {
            --f.curCol;
            PlaceCursor(handle, f);
        }
        break;
    case KEY_RIGHT:
        if (f.curCol < end) {
            ++f.curCol;
            PlaceCursor(handle, f);
        }
        break;
    case KEY_BACKSPACE:
        if (f.curCol > f.col) {
            --f.curCol;
            PlaceCursor(handle, f);
            DeleteAtCursor(handle, f);
        }
        break;
    case KEY_DELETE:
        DeleteAtCursor(handle, f);
        break;
    default: {
        std::string typed;
        if (Refused(f, key)) {
            const char32_t named = KbdKeyChar();
            if (g_standInHook) typed = g_standInHook(named);
            for (char c : typed)
                if (TypedChar(f, static_cast<uint8_t>(c)) < 0) typed.clear();
            if (typed.empty()) {
                // Said, not typed: the field keeps what it holds.
                KbdBeep();
                if (g_refusedCharHook) g_refusedCharHook(named, Cp437Byte(named) >= 0);
                break;
            }
        } else if (const int ch = TypedChar(f, key); ch >= 0) {
            typed = static_cast<char>(ch);
        }
        // Any other key on the first character replaces the whole field.
        if (f.curCol == f.col)
            for (int pos = f.col; pos < end; ++pos) {
                WinFunc(handle, WF_PUTCHAR, int{f.curRow}, pos, int{' '}, ATTR_EDIT);
                f.text[pos - f.col] = ' ';
            }
        for (char c : typed) {
            int ch = static_cast<uint8_t>(c);
            if (f.curCol >= end) break;
            if (upper && ch < 0x80) ch = std::toupper(ch);
            WinFunc(handle, WF_PUTCHAR, int{f.curRow}, int{f.curCol}, ch, ATTR_EDIT);
            f.text[f.curCol - f.col] = static_cast<char>(ch);
            ++f.curCol;
            PlaceCursor(handle, f);
        }
        break;
    }
    }
    Refresh(handle, f);
    return key;
}

void ConvertText(FormField& f) { std::memcpy(f.value, f.text, static_cast<size_t>(Width(f))); }

void ConvertInt(FormField& f) {
    if (FieldIsBlank(f))
        StoreInt(EMPTY_INT, f.value);
    else
        TextToValue(f.value, FT_INT, f.text, Width(f));
}

void ConvertLong(FormField& f) {
    if (FieldIsBlank(f))
        StoreLong(EMPTY_LONG, f.value);
    else
        TextToValue(f.value, FT_LONG, f.text, Width(f));
}

void ConvertMoney(FormField& f) {
    if (FieldIsBlank(f))
        StoreLong(EMPTY_LONG, f.value);
    else
        TextToMoney(f.text, f.value);
}

void ConvertDate(FormField& f) {
    if (FieldIsBlank(f))
        StoreLong(EMPTY_LONG, f.value);
    else
        TextToDate(f.text, f.value);
}

}  // namespace

void BeginEdit(int& handle, FormField& field, int attr) {
    FormatByType(field);
    PrintText(handle, field, attr);
    Refresh(handle, field);
    field.curCol = field.col;
    field.curRow = field.row;
    WinFunc(handle, WF_SETCURSOR, int{field.row}, int{field.col});
    WinFunc(handle, WF_SETSHAPE, CURSOR_ON);
}

int EditKey(int& handle, FormField& field) { return EditOneKey(handle, field, false); }

void FormSetRefusedCharHook(FormRefusedCharHook hook) { g_refusedCharHook = hook; }
void FormSetInterruptHook(FormInterruptHook hook) { g_interruptHook = hook; }
forms::InterruptFn forms::InterruptHook() { return g_interruptHook; }
void FormSetStandInHook(FormStandInHook hook) { g_standInHook = hook; }

int EditKeyUpper(int& handle, FormField& field) { return EditOneKey(handle, field, true); }

void DeleteAtCursor(int& handle, FormField& field) {
    const int w = Width(field);
    const int at = field.curCol - field.col;
    if (at < 0 || at >= w) return;
    std::memmove(field.text + at, field.text + at + 1, static_cast<size_t>(w - at - 1));
    field.text[w - 1] = ' ';
    PrintText(handle, field, ATTR_EDIT);
}

int EndEditText(int& handle, FormField& field) { return FinishEdit(handle, field, ConvertText); }
int EndEditInt(int& handle, FormField& field) { return FinishEdit(handle, field, ConvertInt); }
int EndEditLong(int& handle, FormField& field) { return FinishEdit(handle, field, ConvertLong); }
int EndEditMoney(int& handle, FormField& field) { return FinishEdit(handle, field, ConvertMoney); }
int EndEditDate(int& handle, FormField& field) { return FinishEdit(handle, field, ConvertDate); }
