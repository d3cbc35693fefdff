// uni_text.cpp - Unicode text fields: overwrite editing over characters,
// one to a cell, drawn with WF_PUTGLYPH.
//
// The rules are a text field's (editors.cpp) over characters instead of
// bytes: a key on the first character blanks the field first; the place
// past the last character takes none; a character the cell cannot show,
// or one whose bytes would overrun the field, is refused with the bell.
#include "forms/forms.h"
#include "forms/forms_internal.h"

#include "winlib/winlib.h"

namespace {

UniRefusedHook g_uniRefusedHook = nullptr;

int Utf8Bytes(char32_t ch) { return ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4; }

int Capacity(const UniField& f) { return f.capacity < 0 ? 0 : f.capacity; }
int Shown(const UniField& f) { return f.shown < 0 ? 0 : f.shown; }

// The first character shown keeps the cursor inside the part shown (or on
// the place just past it, when the cursor is past the last character).
void FollowCursor(UniField& f) {
    const int most = Capacity(f) > Shown(f) ? Capacity(f) - Shown(f) : 0;
    int first = f.first;
    if (f.cur < first) first = f.cur;
    if (f.cur - first >= Shown(f)) first = f.cur - Shown(f) + 1;
    if (first > most) first = most;
    if (first < 0) first = 0;
    f.first = static_cast<int16_t>(first);
}

void PlaceCursor(int& handle, const UniField& f) {
    WinFunc(handle, WF_SETCURSOR, int{f.row}, f.col + f.cur - f.first);
}

// Moves the cursor to `to`, redrawing when the part shown moves with it.
void MoveTo(int& handle, UniField& f, int to, int attr) {
    const int16_t before = f.first;
    f.cur = static_cast<int16_t>(to);
    FollowCursor(f);
    if (f.first != before) UniDraw(handle, f, attr);
    PlaceCursor(handle, f);
}

void DeleteAt(UniField& f, int at) {
    const int n = Capacity(f);
    if (at < 0 || at >= n) return;
    for (int i = at; i + 1 < n; ++i) f.text[i] = f.text[i + 1];
    f.text[n - 1] = U' ';
}

void Refuse(char32_t ch, UniRefusal why) {
    KbdBeep();
    if (g_uniRefusedHook) g_uniRefusedHook(ch, why);
}

void Type(UniField& f, char32_t ch) {
    const int n = Capacity(f);
    if (f.cur >= n) return;
    if (f.cur == 0)
        for (int i = 0; i < n; ++i) f.text[i] = U' ';
    const char32_t was = f.text[f.cur];
    f.text[f.cur] = ch;
    if (f.maxBytes > 0 && UniTextBytes(f.text, n) > f.maxBytes) {
        f.text[f.cur] = was;
        Refuse(ch, UniRefusal::Full);
        return;
    }
    ++f.cur;
}

// One key; returns it.
int EditOneKey(int& handle, UniField& f, int attr) {
    const int key = KbdReadKey();
    if (IsFormKey(key)) return key;
    if (key == KC_CTRL_C) {
        if (const forms::InterruptFn hook = forms::InterruptHook()) {
            hook();
            PlaceCursor(handle, f);
            WinFunc(handle, WF_SETSHAPE, CURSOR_ON);
        }
        return key;
    }
    switch (key) {
    case KEY_LEFT:
        if (f.cur > 0) MoveTo(handle, f, f.cur - 1, attr);
        break;
    case KEY_RIGHT:
        if (f.cur < Capacity(f)) MoveTo(handle, f, f.cur + 1, attr);
        break;
    case KEY_BACKSPACE:
        if (f.cur > 0) {
            DeleteAt(f, f.cur - 1);
            MoveTo(handle, f, f.cur - 1, attr);
            UniDraw(handle, f, attr);
        }
        break;
    case KEY_DELETE:
        DeleteAt(f, f.cur);
        UniDraw(handle, f, attr);
        break;
    default:
        if (const char32_t ch = UniTypedChar(key); ch == 0) {
            break;
        } else if (!VidCellChar(ch)) {
            Refuse(ch, UniRefusal::NotOneCell);   // said, not typed: the field keeps what it holds
        } else {
            Type(f, ch);
            FollowCursor(f);
            UniDraw(handle, f, attr);
        }
        PlaceCursor(handle, f);
        break;
    }
    return key;
}

bool Editable(const UniField& f) { return !(f.flags & FF_SKIP) && Capacity(f) > 0; }

void EditField(int& handle, UniField& f, int& key, int attr) {
    f.cur = 0;
    f.first = 0;
    UniDraw(handle, f, attr);
    PlaceCursor(handle, f);
    WinFunc(handle, WF_SETSHAPE, CURSOR_ON);
    key = 0;
    while (!IsFormKey(key)) key = EditOneKey(handle, f, attr);
    f.first = 0;
    UniDraw(handle, f, 0);
    WinFunc(handle, WF_SETSHAPE, CURSOR_OFF);
}

}  // namespace

void UniSetRefusedHook(UniRefusedHook hook) { g_uniRefusedHook = hook; }

char32_t UniTypedChar(int key) {
    const int ch = key & 0xFF;
    if ((key >> 8) == 0 && KbdKeyChar() != 0) return KbdKeyChar();
    if (ch >= 0x20 && ch <= 0x7E) return static_cast<char32_t>(ch);
    if ((key >> 8) == 0 && Cp437Typable(static_cast<uint8_t>(ch))) return Cp437Char(static_cast<uint8_t>(ch));
    return 0;
}

int UniTextBytes(const char32_t* text, int n) {
    while (n > 0 && text[n - 1] == U' ') --n;
    int bytes = 0;
    for (int i = 0; i < n; ++i) bytes += Utf8Bytes(text[i]);
    return bytes;
}

void UniDraw(int& handle, UniField& f, int attr) {
    int a = attr;
    if (a == 0) {
        const WinRec* w = handle >= 0 && handle < WIN_SLOTS ? &WinTable[static_cast<size_t>(handle)] : nullptr;
        a = w && w->buffer ? w->attr : 0;
    }
    for (int i = 0; i < Shown(f); ++i) {
        const int at = f.first + i;
        const char32_t ch = at < Capacity(f) ? f.text[at] : U' ';
        WinFunc(handle, WF_PUTGLYPH, int{f.row}, f.col + i, static_cast<int>(ch), a);
    }
    WinFunc(handle, WF_REFRESH, int{f.row}, int{f.col}, Shown(f), 1);
}

int UniEdit(int& handle, UniField* fields, int attr) {
    return forms::EditFields(handle, fields, Editable,
                             [&](UniField& f, int& key) { EditField(handle, f, key, attr); });
}
