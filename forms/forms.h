// forms.h - the form library: typed fields laid over a record buffer.
//
// Three layers, lowest first:
//
//   Value encodings  the stored form of each field type and its conversions
//                    to and from text (forms/values.h, the form_values
//                    library: it knows no screen, so code without one uses
//                    it on its own).
//   Field editors    for each type a Format, a BeginEdit and an EndEdit, and
//                    one EditKey shared by all: overwrite editing of a
//                    field's text buffer, drawn through the window library.
//   Form engine      the edit loop that moves between the fields of a table
//                    until Esc or Enter, and the whole-form operations.
//
// The library keeps no state between calls and allocates nothing: field
// tables, text buffers and record buffers belong to the caller.  It knows
// nothing of files.
#pragma once

#include <array>
#include <string>
#include <cstdint>

#include "forms/values.h"
#include "platform/platform.h"

// ---------------------------------------------------------- field types ---

// Field flags.
constexpr int FF_LEFT   = 0x0001;   // int, long and money values shown left-justified
constexpr int FF_RIGHT  = 0x0002;   // money values shown right-justified
constexpr int FF_CENTER = 0x0004;   // money values shown centred
constexpr int FF_SKIP   = 0x0008;   // the edit loop passes over it, FormDraw leaves it out

// ------------------------------------------------------------ key codes ---

// Scan code * 256 + character code, as the keyboard's BIOS-style read gives.
constexpr int KEY_ESC = KC_ESC, KEY_ENTER = KC_ENTER, KEY_TAB = KC_TAB,
              KEY_SHIFT_TAB = KC_SHIFT_TAB, KEY_UP = KC_UP, KEY_DOWN = KC_DOWN,
              KEY_LEFT = KC_LEFT, KEY_RIGHT = KC_RIGHT, KEY_BACKSPACE = KC_BACKSPACE,
              KEY_DELETE = KC_DELETE, KEY_F1 = KC_F1;
static_assert(KEY_ESC == 0x011B && KEY_ENTER == 0x1C0D && KEY_TAB == 0x0F09 &&
              KEY_SHIFT_TAB == 0x0F00 && KEY_UP == 0x4800 && KEY_DOWN == 0x5000 &&
              KEY_LEFT == 0x4B00 && KEY_RIGHT == 0x4D00 && KEY_BACKSPACE == 0x0E08 &&
              KEY_DELETE == 0x5300 && KEY_F1 == 0x3B00);

// Editing attributes and cursor shapes.
constexpr int ATTR_EDIT  = 0x70;     // typed characters, blanks, text after a deletion
constexpr int CURSOR_ON  = 0x0708;   // underline cursor while a field is edited
constexpr int CURSOR_OFF = 0x1700;   // hidden cursor

// ----------------------------------------------------------------- form ---

// One field of a form.  A table ends with an entry whose row and col are -1.
struct FormField {
    int16_t  row;      // row in the window, from the window's corner
    int16_t  col;      // column of the first character
    int16_t  type;     // FT_TEXT .. FT_DATE
    char*    text;     // text buffer of width + 1 characters
    int16_t  width;    // characters shown and edited; a text's stored size
    uint16_t flags;    // FF_*
    uint8_t* value;    // the stored value inside the record buffer
    int16_t  curCol;   // cursor column while edited, col .. col + width
    int16_t  curRow;   // cursor row while edited (always row)
};

// 1 when the field's first width text characters are all blanks, else 0.
int FieldIsBlank(const FormField& field);

// -------------------------------------------------------- field editors ---

// The four operations of one field type.  handle is the caller's window-
// handle variable, as WinFunc takes it; attr a text attribute byte.
struct FieldTypeOps {
    void (*Format)(FormField& field);                       // stored value -> text buffer
    void (*BeginEdit)(int& handle, FormField& field, int attr);
    int  (*EditKey)(int& handle, FormField& field);          // one key; returns it
    int  (*EndEdit)(int& handle, FormField& field);          // text -> stored value; 1
};

// One entry per type code FT_TEXT .. FT_DATE.
extern const std::array<FieldTypeOps, 5> FieldTypeTable;

// Per-type Format and EndEdit, as FieldTypeTable holds them.
void FormatText(FormField& field);
void FormatInt(FormField& field);
void FormatLong(FormField& field);
void FormatMoney(FormField& field);
void FormatDate(FormField& field);
int  EndEditText(int& handle, FormField& field);
int  EndEditInt(int& handle, FormField& field);
int  EndEditLong(int& handle, FormField& field);
int  EndEditMoney(int& handle, FormField& field);
int  EndEditDate(int& handle, FormField& field);

// Shared by every type: formats the field, draws it in attr, puts the
// cursor (shown) on its first character.
void BeginEdit(int& handle, FormField& field, int attr);
// Waits for one key and applies it in overwrite mode; returns the key.
// Every field takes the characters 0x20-0x7E.  A text field (FT_TEXT) also
// takes the letters and signs of code page 437 (Cp437Typable), which a
// terminal gives as the byte with scan code 0, exactly as it takes a
// printable character.  A character the keyboard names (KbdKeyChar) that a
// text field cannot take (code page 437 lacks it, or it is a drawing
// character) beeps, changes nothing in the field, and goes to the hook
// below.
int  EditKey(int& handle, FormField& field);
// The program's ear for such a character (forms has no status line of its
// own); null for none.  `stored` tells whether code page 437 holds it at all.
using FormRefusedCharHook = void (*)(char32_t ch, bool stored);
void FormSetRefusedCharHook(FormRefusedCharHook hook);
// The program's answer to Ctrl-C (KC_CTRL_C) while a field is edited; the
// field and its cursor are as they were when it returns.  Null for none
// (the key then does nothing).
using FormInterruptHook = void (*)();
void FormSetInterruptHook(FormInterruptHook hook);
// The program's stand-in for such a character, asked before it is refused:
// the code page 437 bytes to type in its place ("R" for Ř), or "" for none
// (the character is then refused as above).  Null for none.
using FormStandInHook = std::string (*)(char32_t ch);
void FormSetStandInHook(FormStandInHook hook);
// EditKey that stores and draws typed letters in upper case.
int  EditKeyUpper(int& handle, FormField& field);
// Deletes the character under the cursor, pulling the rest of the field left.
void DeleteAtCursor(int& handle, FormField& field);

// Justification of terminated strings; the buffer holds width + 1 bytes.
void TrimLeft(char* s);                  // drops leading blanks and tabs
void TrimRight(char* s);                 // drops trailing blanks
void JustifyLeft(char* s, int width);    // trimmed, blank-padded to width
void JustifyRight(char* s, int width);   // trimmed, right-aligned, cut to width
void CenterText(char* s, int width);     // trimmed, centred; odd blank on the right

// ---------------------------------------------------------- form engine ---

// Edits the fields until Esc or Enter and returns that key; the cursor's
// position and shape are put back as they were.
int  FormEdit(int& handle, FormField* fields, int attr);
// Edits one field until a form key, which it leaves in *key.
void FormEditField(int& handle, FormField& field, int& key, int attr);
void FormFormatAll(FormField* fields);             // Format of every field
void FormDraw(int& handle, FormField* fields);     // text buffers into the window
void FormClear(FormField* fields);                 // every stored value empty
int  IsFormKey(int key);                           // 1 for the six form keys

// The same operations for callers that pass the address of their handle
// (and of the key variable) rather than the variable itself.
inline void BeginEdit(int* handle, FormField& field, int attr) { BeginEdit(*handle, field, attr); }
inline int  EditKey(int* handle, FormField& field) { return EditKey(*handle, field); }
inline int  EditKeyUpper(int* handle, FormField& field) { return EditKeyUpper(*handle, field); }
inline void DeleteAtCursor(int* handle, FormField& field) { DeleteAtCursor(*handle, field); }
inline int  FormEdit(int* handle, FormField* fields, int attr) { return FormEdit(*handle, fields, attr); }
inline void FormEditField(int* handle, FormField& field, int* key, int attr) {
    FormEditField(*handle, field, *key, attr);
}
inline void FormDraw(int* handle, FormField* fields) { FormDraw(*handle, fields); }

// ------------------------------------------------ Unicode text fields ---

// A text field of Unicode characters, one to a cell, for records whose
// texts are UTF-8 (the wide record): the same overwrite editing as a text
// field's (the first key typed on the first character replaces the whole
// field; Left, Right, Backspace, Delete; the six form keys end it), over
// characters rather than bytes.  The caller owns the characters and
// converts them; the library only edits and draws them (WF_PUTGLYPH).
//
// A field holds `capacity` characters and shows `shown` of them from its
// place; when it holds more than it shows, the part shown follows the
// cursor sideways.  A table ends with an entry whose col is -1.
struct UniField {
    int16_t row;
    int16_t col;
    int16_t shown;       // cells on the screen
    int16_t capacity;    // characters in text
    int16_t maxBytes;    // the most bytes its UTF-8 may take, trailing blanks left out
    uint16_t flags;      // FF_SKIP: passed over by the edit loop
    char32_t* text;      // capacity characters, blank-padded
    int16_t cur;         // while edited: the character under the cursor, 0..capacity
    int16_t first;       // the first character shown
};

// Why a typed character was not taken: it does not show in one cell
// (VidCellChar: a wide character, a combining mark alone, a control), or
// its bytes would not fit the field's maxBytes.
enum class UniRefusal { NotOneCell, Full };
// The program's ear for such a character, after the bell; null for none.
using UniRefusedHook = void (*)(char32_t ch, UniRefusal why);
void UniSetRefusedHook(UniRefusedHook hook);

// The character a key types, as the editor takes it: what the keyboard
// names (KbdKeyChar), a printable ASCII character, or a code page 437
// letter given as its byte with scan code 0; 0 for a key that types none.
char32_t UniTypedChar(int key);
// UTF-8 bytes of the field's characters, trailing blanks left out.
int UniTextBytes(const char32_t* text, int n);
// Draws the part shown in attr (0: the window's own attribute) and
// refreshes it.
void UniDraw(int& handle, UniField& field, int attr);
// Edits the fields until Esc or Enter and returns that key, moving between
// them as FormEdit does; the cursor is put back as it was.
int UniEdit(int& handle, UniField* fields, int attr);
