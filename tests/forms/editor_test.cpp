// The field editors on the headless screen, driven by scripted keys.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/forms/form_fixture.h"

namespace {

// Drives the field editors with queued key codes and checks each step in three places: the text
// being edited, the cells on the screen, and the cursor. Begin copies the stored value into the
// edit text and puts the cursor on the first character; Press and PressAll then change only that
// text, and an EndEdit call writes it back to box.value. Tests that change box.value directly must
// call Begin again before the editor sees the new bytes. FormEditField runs the same sequence in
// one call.
class Editor : public FormScreen {
protected:
    // A text field of width 10 at window (1, 2) holding SMITH, being edited.
    FieldBox box{FT_TEXT, 10};
    // Refers into box, so box has to stay declared above it: members are constructed in
    // declaration order.
    FormField& f = box.field;

    void SetUp() override {
        FormScreen::SetUp();
        // Exactly the field's width, blanks included; the literal's terminating zero is not
        // copied, because a stored text has none.
        std::memcpy(box.value.data(), "SMITH     ", 10);
    }
    // Also serves as a reset: it reloads the text from box.value and returns the cursor to offset
    // 0, dropping edits that were not stored.
    void Begin() { BeginEdit(win, f, ATTR_EDIT); }
    // Handles one key and returns the code EditKey gave back. The queue must be empty beforehand,
    // or EditKey would take an older key instead of this one.
    int Press(uint16_t code) {
        KbdPush(code);
        return EditKey(win, f);
    }
    // A string among the keys counts as one key per character, so the loop runs EditKey until the
    // queue is empty rather than once per list entry.
    void PressAll(std::initializer_list<Key> keys) {
        Push(keys);
        while (KbdPending()) EditKey(win, f);
    }
    // Read from the screen cells, not from box.Text(), so a change made to the text but not drawn
    // shows up as a difference.
    std::string Shown() const { return ScreenText(f.row, f.col, f.width); }
    std::string Attrs() const { return ScreenAttrs(f.row, f.col, f.width); }
    // Ranges from 0 on the first character to f.width, one place past the last.
    int CursorOffset() const { return f.curCol - f.col; }
    // The cursor on the screen agrees with curCol.
    void ExpectCursorAt(int offset) {
        EXPECT_EQ(CursorOffset(), offset);
        EXPECT_EQ(HardwareCursor(), (Cursor{f.row, f.col + offset, CURSOR_ON}));
    }
};

TEST_F(Editor, BeginEditHighlightsAndPlacesTheCursor) {
    Begin();
    EXPECT_EQ(box.Text(), "SMITH     ");
    EXPECT_EQ(Shown(), "SMITH     ");
    EXPECT_EQ(Attrs(), "EEEEEEEEEE");
    EXPECT_EQ(ScreenAttrs(f.row, f.col + 10, 1), "W");   // the cell after the field
    EXPECT_EQ(f.curRow, f.row);
    ExpectCursorAt(0);
}

TEST_F(Editor, TypingOnTheFirstCharacterReplacesTheField) {
    Begin();
    EXPECT_EQ(Press(KbdCodeFor('A')), KbdCodeFor('A'));
    EXPECT_EQ(box.Text(), "A         ");
    EXPECT_EQ(Shown(), "A         ");
    EXPECT_EQ(Attrs(), "EEEEEEEEEE");
    ExpectCursorAt(1);
    // The cursor has left the first character, so B and C go in at offsets 1 and 2 without
    // blanking the field again.
    PressAll({"BC"});
    EXPECT_EQ(box.Text(), "ABC       ");
    EXPECT_EQ(Shown(), "ABC       ");
    ExpectCursorAt(3);
    EXPECT_EQ(Bytes(box.value.data(), 10), Bytes(reinterpret_cast<const uint8_t*>("SMITH     "), 10))
        << "the stored value changes only in EndEdit";
}

TEST_F(Editor, TypingElsewhereOverwritesOneCharacter) {
    Begin();
    PressAll({KEY_RIGHT, KEY_RIGHT, "X", KEY_RIGHT, "Y"});
    EXPECT_EQ(box.Text(), "SMXTY     ");
    EXPECT_EQ(Shown(), "SMXTY     ");
    ExpectCursorAt(5);
}

TEST_F(Editor, RightStopsOnePlacePastTheEnd) {
    Begin();
    // Ten moves reach offset 10; the last two must change nothing.
    for (int i = 0; i < 12; ++i) Press(KEY_RIGHT);
    ExpectCursorAt(10);
    Press(KbdCodeFor('Z'));
    EXPECT_EQ(box.Text(), "SMITH     ");
    EXPECT_EQ(Shown(), "SMITH     ");
    ExpectCursorAt(10);
    Press(KEY_DELETE);   // nothing under the cursor there
    EXPECT_EQ(box.Text(), "SMITH     ");
    // Back on offset 9, the last real place, typing works again and the cursor steps out to 10.
    Press(KEY_LEFT);
    Press(KbdCodeFor('Z'));
    EXPECT_EQ(box.Text(), "SMITH    Z");
    ExpectCursorAt(10);
}

TEST_F(Editor, LeftAndBackspaceDoNothingOnTheFirstCharacter) {
    Begin();
    // Left and Backspace must not count as one of the other keys that blank the field when pressed
    // on its first character.
    Press(KEY_LEFT);
    Press(KEY_BACKSPACE);
    EXPECT_EQ(box.Text(), "SMITH     ");
    EXPECT_EQ(Shown(), "SMITH     ");
    ExpectCursorAt(0);
}

TEST_F(Editor, BackspacePullsTheRestLeft) {
    Begin();
    PressAll({KEY_RIGHT, KEY_RIGHT});
    Press(KEY_BACKSPACE);   // deletes the M
    EXPECT_EQ(box.Text(), "SITH      ");
    EXPECT_EQ(Shown(), "SITH      ");
    EXPECT_EQ(Attrs(), "EEEEEEEEEE");
    ExpectCursorAt(1);
    // At the end of a full field a blank comes in at the last place.
    std::memcpy(box.value.data(), "ABCDEFGHIJ", 10);
    Begin();
    // The cursor stands past the end at offset 10, so Backspace takes the J at offset 9, and
    // nothing lies to its right to pull in.
    for (int i = 0; i < 10; ++i) Press(KEY_RIGHT);
    Press(KEY_BACKSPACE);
    EXPECT_EQ(box.Text(), "ABCDEFGHI ");
    ExpectCursorAt(9);
}

TEST_F(Editor, DeleteRemovesTheCharacterUnderTheCursor) {
    Begin();
    Press(KEY_DELETE);   // on the first character: not a blanking key
    EXPECT_EQ(box.Text(), "MITH      ");
    EXPECT_EQ(Shown(), "MITH      ");
    ExpectCursorAt(0);
    // From MITH, the cursor moves to offset 2 and the T goes; the H moves left and the cursor
    // stays.
    PressAll({KEY_RIGHT, KEY_RIGHT, KEY_DELETE});
    EXPECT_EQ(box.Text(), "MIH       ");
    ExpectCursorAt(2);
    std::memcpy(box.value.data(), "ABCDEFGHIJ", 10);
    Begin();
    for (int i = 0; i < 9; ++i) Press(KEY_RIGHT);
    Press(KEY_DELETE);   // the last character
    EXPECT_EQ(box.Text(), "ABCDEFGHI ");
    EXPECT_EQ(Shown(), "ABCDEFGHI ");
    ExpectCursorAt(9);
    // Deleting at the last place is where a shift running one step too far would touch memory
    // after the text.
    EXPECT_TRUE(box.TextGuardIntact());
}

TEST_F(Editor, OtherKeysBlankTheFieldOnlyOnTheFirstCharacter) {
    for (int key : {KEY_F1, int(KC_HOME), 0x1E01 /* Ctrl-A */}) {
        // Restores SMITH, which the previous round left blank in the edit text but not in
        // box.value.
        Begin();
        PressAll({KEY_RIGHT});
        EXPECT_EQ(Press(key), key);
        EXPECT_EQ(box.Text(), "SMITH     ");
        ExpectCursorAt(1);
        // Left brings the cursor back to offset 0 without blanking, so the blanking seen next
        // comes from the key under test.
        Press(KEY_LEFT);
        Press(key);
        EXPECT_EQ(box.Text(), "          ");
        EXPECT_EQ(Shown(), "          ");
        EXPECT_EQ(Attrs(), "EEEEEEEEEE");
        ExpectCursorAt(0);
    }
}

TEST_F(Editor, FormKeysReturnAtOnceAndDrawNothing) {
    Begin();
    // Pressed on the first character on purpose: there any key not recognised as a form key would
    // blank the field.
    for (uint16_t key : {KEY_ESC, KEY_ENTER, KEY_TAB, KEY_SHIFT_TAB, KEY_UP, KEY_DOWN}) {
        EXPECT_EQ(Press(key), key);
        EXPECT_EQ(box.Text(), "SMITH     ");
        ExpectCursorAt(0);
    }
}

TEST_F(Editor, UpperCaseEditing) {
    Begin();
    // Digits and the hyphen pass through unchanged; only the letters are raised.
    Push({"ab1-z"});
    while (KbdPending()) EditKeyUpper(win, f);
    EXPECT_EQ(box.Text(), "AB1-Z     ");
    EXPECT_EQ(Shown(), "AB1-Z     ");
}

TEST_F(Editor, EndEditStoresShowsPlainlyAndHidesTheCursor) {
    Begin();
    PressAll({"ABC"});
    EXPECT_EQ(EndEditText(win, f), 1);
    EXPECT_EQ(Bytes(box.value.data(), 10), Bytes(reinterpret_cast<const uint8_t*>("ABC       "), 10));
    // Ten bytes fill the value completely, so a terminating zero written after them would land
    // outside it.
    EXPECT_TRUE(box.ValueGuardIntact());
    EXPECT_EQ(box.Text(), "ABC       ");
    EXPECT_EQ(Shown(), "ABC       ");
    EXPECT_EQ(Attrs(), "WWWWWWWWWW");
    EXPECT_EQ(VidCursorShape(), CURSOR_OFF);
}

// EndEdit of each type: what a typed text stores and how it shows again.
TEST_F(Editor, EndEditOfEachType) {
    struct Case {
        int16_t type; int16_t width; uint16_t flags;
        std::vector<Key> keys; std::vector<uint8_t> stored; const char* shown;
    };
    const auto L = [](int32_t v) { auto b = StoredLong(v); return std::vector<uint8_t>(b.begin(), b.end()); };
    const auto I = [](int16_t v) { uint8_t b[2]; StoreInt(v, b); return std::vector<uint8_t>(b, b + 2); };
    // Numbers are read up to the first character that does not fit: 4x gives 4. An int keeps its
    // low 16 bits, so 70000 becomes 70000 - 65536 = 4464, while a long stops at INT32_MAX. Money
    // is held in hundredths, so 12.5 is 1250. A day past the month's end carries over: 02/30/91 is
    // two days after February 28, hence 03/02/91. Month 13 gives an empty date. A three-digit year
    // does not fit width 8 with both slashes, so the first slash is dropped.
    const Case cases[] = {
        {FT_INT, 5, 0, {"42"}, I(42), "   42"},
        {FT_INT, 5, FF_LEFT, {"42"}, I(42), "42   "},
        {FT_INT, 5, 0, {"4x"}, I(4), "    4"},
        {FT_INT, 5, 0, {"abc"}, I(0), "    0"},
        {FT_INT, 5, 0, {KEY_F1}, I(EMPTY_INT), "     "},
        {FT_INT, 6, 0, {"-32768"}, I(EMPTY_INT), "      "},
        {FT_INT, 5, 0, {"70000"}, I(4464), " 4464"},
        {FT_LONG, 10, FF_LEFT, {"7"}, L(7), "7         "},
        {FT_LONG, 12, 0, {"99999999999"}, L(INT32_MAX), "  2147483647"},
        {FT_LONG, 10, 0, {" "}, L(EMPTY_LONG), "          "},
        {FT_MONEY, 10, FF_RIGHT, {"12.5"}, L(1250), "    $12.50"},
        {FT_MONEY, 10, 0, {".50"}, L(50), "$.50      "},
        {FT_MONEY, 10, FF_CENTER, {"$-.05"}, L(-5), "  $-.05   "},
        {FT_MONEY, 10, 0, {"12ab"}, L(1200), "$12.00    "},
        {FT_DATE, 8, 0, {"12/25/90"}, L(33232), "12/25/90"},
        {FT_DATE, 8, 0, {"122590"}, L(33232), "12/25/90"},
        {FT_DATE, 8, 0, {"12"}, L(EMPTY_LONG), "        "},
        {FT_DATE, 8, 0, {"1225"}, L(DateToDays({12, 25, 124})), "1225/124"},
        {FT_DATE, 8, 0, {"1225/119"}, L(DateToDays({12, 25, 124})), "1225/124"},
        {FT_DATE, 9, 0, {"12/25/119"}, L(DateToDays({12, 25, 124})), "12/25/124"},
        {FT_DATE, 8, 0, {"02/30/91"}, L(DateToDays({3, 2, 91})), "03/02/91"},
        {FT_DATE, 8, 0, {"13/01/90"}, L(EMPTY_LONG), "        "},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh box holding some other number, so an expected empty value
        // must really have been written by EndEdit.
        FieldBox b(c.type, c.width, c.flags);
        if (c.type == FT_INT)   // some earlier value
            StoreInt(1234, b.value.data());
        else
            StoreLong(123456, b.value.data());
        BeginEdit(win, b.field, ATTR_EDIT);
        for (const Key& k : c.keys) {
            Push({k});
            while (KbdPending()) EditKey(win, b.field);
        }
        // The table is indexed by the type number, so the order of its entries must match the FT_
        // values.
        EXPECT_EQ(FieldTypeTable[c.type].EndEdit(win, b.field), 1);
        const std::string what = "type " + std::to_string(c.type) + " typed into width " + std::to_string(c.width);
        EXPECT_EQ(Bytes(b.value.data(), c.stored.size()), c.stored) << what;
        EXPECT_TRUE(b.ValueGuardIntact()) << what;
        EXPECT_EQ(b.Text(), c.shown) << what;
        EXPECT_EQ(ScreenText(b.field.row, b.field.col, c.width), c.shown) << what;
        EXPECT_EQ(ScreenAttrs(b.field.row, b.field.col, c.width), std::string(size_t(c.width), 'W')) << what;
        EXPECT_EQ(VidCursorShape(), CURSOR_OFF);
    }
}

TEST_F(Editor, EscStillRunsEndEdit) {
    FieldBox b(FT_INT, 5);
    Push({"12", KEY_ESC});
    int key = 0;
    // Edits until a form key ends the field, then runs EndEdit and hands that key back. Esc does
    // not discard here: the typed 12 is stored, and it is up to the caller to act on the key.
    FormEditField(win, b.field, key, ATTR_EDIT);
    EXPECT_EQ(key, KEY_ESC);
    EXPECT_EQ(LoadInt(b.value.data()), 12);
    EXPECT_EQ(ScreenText(b.field.row, b.field.col, 5), "   12");
    EXPECT_EQ(ScreenAttrs(b.field.row, b.field.col, 5), "WWWWW");
    EXPECT_EQ(VidCursorShape(), CURSOR_OFF);
}

// Leaving a field without typing in it never changes its stored value, for
// every type and a table of values: the edge values of each range, values
// too wide for their field, and stored texts that hold zero bytes.
TEST_F(Editor, LeavingUntouchedKeepsTheValue) {
    struct Case { int16_t type; int16_t width; uint16_t flags; int32_t v; };
    // The table above shows that 1225/119 and 12/25/119, when typed, are stored with year 124.
    // This day therefore survives only if leaving the field does not read its shown text back.
    const int32_t d119 = DateToDays({12, 25, 119});
    // Several values cannot be rebuilt from what the field shows, such as 32767 in width 3 or
    // 123456 in width 4, so an EndEdit that always parsed the text would damage them.
    const Case cases[] = {
        {FT_INT, 5, 0, 0},           {FT_INT, 5, 0, -1},          {FT_INT, 6, 0, 32767},
        {FT_INT, 6, FF_LEFT, -32767}, {FT_INT, 5, 0, -12345},      {FT_INT, 3, 0, 32767},
        {FT_INT, 5, 0, EMPTY_INT},   {FT_LONG, 10, FF_LEFT, 7},   {FT_LONG, 10, 0, INT32_MAX},
        {FT_LONG, 10, 0, -2147483647}, {FT_LONG, 4, 0, 123456},    {FT_LONG, 10, 0, EMPTY_LONG},
        {FT_MONEY, 10, 0, 42},       {FT_MONEY, 10, FF_RIGHT, 5}, {FT_MONEY, 10, FF_CENTER, -5},
        {FT_MONEY, 10, 0, 50},       {FT_MONEY, 6, 0, 1234567},   {FT_MONEY, 6, 0, 12345},
        {FT_MONEY, 12, 0, INT32_MAX}, {FT_MONEY, 10, 0, INT32_MAX}, {FT_MONEY, 13, FF_LEFT, -2147483647},
        {FT_MONEY, 5, 0, 0},         {FT_MONEY, 8, 0, EMPTY_LONG}, {FT_DATE, 8, 0, 1},
        {FT_DATE, 8, 0, 33232},      {FT_DATE, 8, 0, d119},       {FT_DATE, 9, 0, d119},
        {FT_DATE, 8, 0, 0},          {FT_DATE, 8, 0, -7},         {FT_DATE, 8, 0, INT32_MAX},
        {FT_DATE, 8, 0, EMPTY_LONG},
    };
    for (const Case& c : cases)
        for (uint16_t leave : {KEY_TAB, KEY_ESC, KEY_ENTER, KEY_UP}) {
            FieldBox b(c.type, c.width, c.flags);
            if (c.type == FT_INT)
                StoreInt(static_cast<int16_t>(c.v), b.value.data());
            else
                StoreLong(c.v, b.value.data());
            const auto before = Bytes(b.value.data(), b.StoredSize());
            // Moving the cursor does not count as typing. Right then Left also ends on the first
            // character, where a wrongly handled leaving key would blank the field.
            Push({KEY_RIGHT, KEY_LEFT, leave});
            int key = 0;
            FormEditField(win, b.field, key, ATTR_EDIT);
            EXPECT_EQ(key, leave);
            EXPECT_EQ(Bytes(b.value.data(), b.StoredSize()), before)
                << "type " << c.type << " width " << c.width << " value " << c.v << " shown \"" << b.Text() << '"';
        }
    // Stored texts with zero bytes, and a full one.
    for (const char* stored : {"AB\0\0\0\0", "\0\0\0\0\0\0", "ABCDEF", "  AB  "}) {
        FieldBox b(FT_TEXT, 6);
        // The length is fixed at 6 because the texts contain zeros, where a string copy would
        // stop. Those zeros must come back as zeros, not as blanks.
        std::memcpy(b.value.data(), stored, 6);
        Push({KEY_TAB});
        int key = 0;
        FormEditField(win, b.field, key, ATTR_EDIT);
        EXPECT_EQ(Bytes(b.value.data(), 6), Bytes(reinterpret_cast<const uint8_t*>(stored), 6));
    }
}

// Typing a field's own shown text back reads as the value it showed.
TEST_F(Editor, RetypingTheShownTextGivesTheSameValue) {
    struct Case { int16_t type; int16_t width; uint16_t flags; int32_t v; };
    const Case cases[] = {
        {FT_MONEY, 10, 0, 42},      {FT_MONEY, 10, 0, -42},   {FT_MONEY, 10, 0, 5},
        {FT_MONEY, 10, 0, -5},      {FT_MONEY, 10, 0, 12345}, {FT_MONEY, 8, 0, 0},
        {FT_DATE, 8, 0, DateToDays({12, 25, 124})},            {FT_DATE, 8, 0, 33232},
        {FT_LONG, 10, FF_LEFT, -42}, {FT_INT, 6, 0, -32767},
    };
    for (const Case& c : cases) {
        FieldBox b(c.type, c.width, c.flags);
        if (c.type == FT_INT)
            StoreInt(static_cast<int16_t>(c.v), b.value.data());
        else
            StoreLong(c.v, b.value.data());
        FieldTypeTable[c.type].Format(b.field);
        const std::string shown = b.Text();
        // Without this the test could pass by the untouched-value rule alone; now the value can
        // come only from the typed text.
        ClearValue(b.value.data(), c.type, c.width);   // forget the value
        // The whole shown text is typed, padding blanks included, so the reader has to accept
        // both.
        Push({shown.c_str(), KEY_TAB});
        int key = 0;
        FormEditField(win, b.field, key, ATTR_EDIT);
        const int32_t got = c.type == FT_INT ? LoadInt(b.value.data()) : LoadLong(b.value.data());
        EXPECT_EQ(got, c.v) << "typed \"" << shown << '"';
        EXPECT_EQ(b.Text(), shown);
    }
}

}  // namespace

// Letters of code page 437 typed in a UTF-8 terminal arrive as their byte
// with scan code 0 (KbdPushChar); a text field takes them exactly as it takes
// a printable character.
namespace {

// NoteRefusal is a free function with no fixture to write to, so its findings live in globals and
// outlast a test; SetUp clears the character and the count.
char32_t g_refused = 0;
// True when the character has a byte in code page 437 but is no letter, like a line-drawing
// character; false when it has no byte there at all. Meaningful only after a refusal was counted.
bool g_refusedStored = false;
int g_refusals = 0;
void NoteRefusal(char32_t ch, bool stored) {
    g_refused = ch;
    g_refusedStored = stored;
    ++g_refusals;
}

class AccentEditor : public Editor {
protected:
    void SetUp() override {
        Editor::SetUp();
        g_refused = 0;
        g_refusals = 0;
        FormSetRefusedCharHook(NoteRefusal);
    }
    // The hook is shared by all forms code, so it is removed here to keep later tests from
    // reporting into these globals.
    void TearDown() override { FormSetRefusedCharHook(nullptr); }
    // Takes a Unicode character, unlike Press, which takes a finished key code; the returned code
    // shows what the character was turned into.
    int Type(char32_t ch) {
        KbdPushChar(ch);
        return EditKey(win, f);
    }
};

}  // namespace

TEST_F(AccentEditor, LettersOfCodePage437AreTypedLikeAnyOther) {
    Begin();
    EXPECT_EQ(Type(U'é'), 0x0082);
    EXPECT_EQ(box.Text(), "\x82         ") << "the first letter blanks the field";
    ExpectCursorAt(1);
    // Skips offset 1, which stays blank; the next two letters land at 2 and 3 and leave the cursor
    // at 4.
    PressAll({KEY_RIGHT});
    Type(U'Ü');
    Type(U'ß');
    EXPECT_EQ(box.Text(), "\x82 \x9A\xE1      ");
    EXPECT_EQ(Shown(), "\x82 \x9A\xE1      ");
    EXPECT_EQ(Attrs(), "EEEEEEEEEE");
    ExpectCursorAt(4);
    // A pushed key code works the same (scripts): the byte with scan code 0.
    Press(0x00A4);   // ñ
    EXPECT_EQ(box.Text().substr(0, 5), "\x82 \x9A\xE1\xA4");
    // Past the end nothing is typed.
    for (int i = 0; i < 6; ++i) Press(KEY_RIGHT);
    Type(U'ñ');
    EXPECT_EQ(box.Text().substr(5), "     ");
    ExpectCursorAt(10);
    // Enter returns without touching the text; the explicit EndEditText call below does the
    // storing.
    KbdPush(KEY_ENTER);
    EditKey(win, f);
    EndEditText(win, f);
    EXPECT_EQ(Bytes(box.value.data(), 10), Bytes(reinterpret_cast<const uint8_t*>("\x82 \x9A\xE1\xA4     "), 10));
    // The letter typed past the end was ignored, which is not a refusal: the field could take that
    // letter, there was just no room.
    EXPECT_EQ(g_refusals, 0);
    EXPECT_TRUE(box.TextGuardIntact());
}

TEST_F(AccentEditor, WhatATextFieldCannotTakeBeepsAndLeavesTheFieldAlone) {
    const struct {
        char32_t ch;
        bool stored;
    } cases[] = {
        {U'Ł', false}, {U'ő', false}, {U'Ж', false}, {U'\U0001F600', false},
        {U'─', true},  {U'█', true},  {U'☺', true},  {U'\u00A0', true},
    };
    for (const auto& c : cases) {
        // Offset 0 matters because an ordinary unknown key would blank the field there; a refused
        // character must not. Offset 2 checks that the cursor stays put.
        for (int offset : {0, 2}) {
            Begin();
            for (int i = 0; i < offset; ++i) Press(KEY_RIGHT);
            // The beep count keeps running, so it is compared with its value before the key.
            long beeps = KbdBeeps();
            g_refusals = 0;
            Type(c.ch);
            EXPECT_EQ(box.Text(), "SMITH     ") << int(c.ch) << " at " << offset;
            EXPECT_EQ(Shown(), "SMITH     ") << int(c.ch);
            ExpectCursorAt(offset);
            EXPECT_EQ(KbdBeeps(), beeps + 1) << int(c.ch);
            EXPECT_EQ(g_refusals, 1) << int(c.ch);
            EXPECT_EQ(g_refused, c.ch);
            EXPECT_EQ(g_refusedStored, c.stored) << int(c.ch);
        }
    }
}

// With the program's stand-in hook a letter the field cannot take is typed
// as the hook's bytes, with no beep and no refusal; when the hook has none,
// or gives a byte the field cannot take either, it is refused as before.
namespace {
std::string StandIn(char32_t ch) {
    if (ch == U'Ř') return "R";
    if (ch == U'Œ') return "OE";
    if (ch == U'Ж') return "\xC4";   // a drawing character: no letter at all
    return "";
}
}  // namespace

TEST_F(AccentEditor, AStandInIsTypedInThePlaceOfALetterTheFieldCannotTake) {
    // TearDown clears only the refusal hook, so this one is removed by the last line of the test,
    // which an early return would skip.
    FormSetStandInHook(StandIn);
    Begin();
    long beeps = KbdBeeps();
    Type(U'Ř');
    EXPECT_EQ(box.Text(), "R         ") << "typed on the first place: the field is blanked";
    // One key press fills two places, O at 1 and E at 2. The é that follows has a byte of its own
    // and goes in at 3.
    Type(U'Œ');
    Type(U'é');
    EXPECT_EQ(box.Text(), "ROE\x82      ");
    EXPECT_EQ(Shown(), "ROE\x82      ");
    ExpectCursorAt(4);
    EXPECT_EQ(KbdBeeps(), beeps);
    EXPECT_EQ(g_refusals, 0);
    for (char32_t refused : {U'Ж', U'\U0001F600'}) {
        Type(refused);
        EXPECT_EQ(box.Text(), "ROE\x82      ") << int(refused);
        EXPECT_EQ(g_refused, refused);
    }
    EXPECT_EQ(KbdBeeps(), beeps + 2);
    EXPECT_EQ(g_refusals, 2);
    // Two letters at the field's last place: the one that fits is typed.
    for (int i = 0; i < 5; ++i) Press(KEY_RIGHT);
    // Five moves took the cursor from 4 to 9, so O fills the last place and E finds no room.
    Type(U'Œ');
    EXPECT_EQ(box.Text(), "ROE\x82     O");
    FormSetStandInHook(nullptr);
}

// Numbers, amounts and dates keep 0x20-0x7E; an accented letter there is
// any other key, as it always was (it blanks on the first character), and
// so is the 0x00FF a terminal without UTF-8 gives for every such letter.
TEST_F(AccentEditor, OtherFieldsAndKeysWithoutACharacterAreAsBefore) {
    for (int16_t type : {FT_INT, FT_LONG, FT_MONEY, FT_DATE}) {
        FieldBox num{type, 8};
        FormField& n = num.field;
        BeginEdit(win, n, ATTR_EDIT);
        KbdPushText("12");
        EditKey(win, n);
        EditKey(win, n);
        // At offset 2 the é is neither typed nor refused, and neither is the Ł after it: only text
        // fields take or refuse letters.
        KbdPushChar(U'é');
        EditKey(win, n);
        KbdPushChar(U'Ł');
        EditKey(win, n);
        EXPECT_EQ(num.Text(), "12      ") << type;
        // Two moves bring the cursor from 2 back to 0, where the same é now blanks the field.
        KbdPush(KEY_LEFT), EditKey(win, n);
        KbdPush(KEY_LEFT), EditKey(win, n);
        KbdPushChar(U'é');
        EditKey(win, n);
        EXPECT_EQ(num.Text(), "        ") << type << ": blanked as by any other key";
    }
    EXPECT_EQ(g_refusals, 0);
    Begin();
    PressAll({KEY_RIGHT});
    // Pushed as a plain key code this is just another key, so it does nothing at offset 1 and
    // blanks the field at offset 0, without a refusal in either place. The no-break space refused
    // above came in through KbdPushChar instead.
    Press(0x00FF);   // no character with it
    Press(0x00C4);   // a drawing character pushed as a plain code
    EXPECT_EQ(box.Text(), "SMITH     ");
    Press(KEY_LEFT);
    Press(0x00FF);
    EXPECT_EQ(box.Text(), "          ");
    EXPECT_EQ(g_refusals, 0);
}
