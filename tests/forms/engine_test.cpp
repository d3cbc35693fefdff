// The form engine: the edit loop's moves, skipped fields, the cursor kept,
// drawing and clearing a whole table.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/forms/form_fixture.h"

namespace {

constexpr FormField kEnd{-1, -1, 0, nullptr, 0, 0, nullptr, 0, 0};

// A form of text fields of width 4, one per row from window row 2, each
// holding its name repeated ("aaaa", "bbbb", ...); "S" fields have FF_SKIP.
class Engine : public FormScreen {
protected:
    std::vector<std::array<char, 5>> texts;
    std::vector<uint8_t> record;
    std::vector<FormField> form;

    void Build(const std::string& names) {
        texts.assign(names.size(), {});
        record.assign(names.size() * 4 + 1, 0xEE);
        form.clear();
        for (size_t i = 0; i < names.size(); ++i) {
            const bool skip = names[i] == 'S';
            std::memset(record.data() + 4 * i, skip ? 'S' : names[i], 4);
            form.push_back(FormField{static_cast<int16_t>(2 + i), 16, FT_TEXT, texts[i].data(), 4,
                                     uint16_t(skip ? FF_SKIP : 0), record.data() + 4 * i, 0, 0});
        }
        form.push_back(kEnd);
        FormFormatAll(form.data());
        FormDraw(win, form.data());
    }
    std::string Stored(size_t i) const { return std::string(record.begin() + 4 * i, record.begin() + 4 * i + 4); }
    std::vector<std::string> AllStored() const {
        std::vector<std::string> v;
        for (size_t i = 0; i + 1 < form.size(); ++i) v.push_back(Stored(i));
        return v;
    }
};

TEST_F(Engine, MovesWrapAtBothEndsAndSkipFields) {
    using S = std::vector<std::string>;
    struct Case { const char* form; std::vector<Key> keys; int result; S stored; };
    const Case cases[] = {
        // Tab and Down forward, from the last field to the first
        {"abc", {"1", KEY_TAB, "2", KEY_TAB, "3", KEY_TAB, "4", KEY_ENTER}, KEY_ENTER, {"4   ", "2   ", "3   "}},
        {"abc", {KEY_DOWN, KEY_DOWN, KEY_DOWN, "x", KEY_ESC}, KEY_ESC, {"x   ", "bbbb", "cccc"}},
        // Up and Shift-Tab back, from the first field to the last
        {"abc", {KEY_UP, "y", KEY_ENTER}, KEY_ENTER, {"aaaa", "bbbb", "y   "}},
        {"abc", {KEY_SHIFT_TAB, KEY_SHIFT_TAB, "z", KEY_ENTER}, KEY_ENTER, {"aaaa", "z   ", "cccc"}},
        {"abc", {KEY_TAB, KEY_UP, KEY_UP, "w", KEY_ENTER}, KEY_ENTER, {"aaaa", "bbbb", "w   "}},
        // skipped fields are passed over in the direction of the last move
        {"aSc", {KEY_TAB, "c", KEY_ENTER}, KEY_ENTER, {"aaaa", "SSSS", "c   "}},
        {"aSc", {KEY_TAB, KEY_UP, "a", KEY_ENTER}, KEY_ENTER, {"a   ", "SSSS", "cccc"}},
        {"aSc", {KEY_UP, "c", KEY_ESC}, KEY_ESC, {"aaaa", "SSSS", "c   "}},
        {"aSc", {KEY_TAB, KEY_TAB, "a", KEY_ENTER}, KEY_ENTER, {"a   ", "SSSS", "cccc"}},
        // a skipped first field: the loop begins on the second, and Up from
        // there passes over the first to the last
        {"Sab", {"a", KEY_ENTER}, KEY_ENTER, {"SSSS", "a   ", "bbbb"}},
        {"Sab", {KEY_UP, "b", KEY_ENTER}, KEY_ENTER, {"SSSS", "aaaa", "b   "}},
        {"SSab", {KEY_SHIFT_TAB, KEY_UP, "a", KEY_ENTER}, KEY_ENTER, {"SSSS", "SSSS", "a   ", "bbbb"}},
        // a skipped last field: Tab from the one before wraps to the first
        {"abS", {KEY_TAB, KEY_TAB, "a", KEY_ENTER}, KEY_ENTER, {"a   ", "bbbb", "SSSS"}},
        // a form of one field: every move edits it again
        {"a", {"1", KEY_TAB, KEY_RIGHT, "2", KEY_UP, KEY_RIGHT, KEY_RIGHT, "3", KEY_DOWN, KEY_RIGHT,
               KEY_RIGHT, KEY_RIGHT, "4", KEY_SHIFT_TAB, KEY_ENTER}, KEY_ENTER, {"1234"}},
        // no other key ends a field's edit
        {"ab", {KEY_LEFT, KEY_RIGHT, KEY_DELETE, KEY_BACKSPACE, KEY_F1, 0x1C0A, 0x0F01, KEY_ENTER}, KEY_ENTER,
         {"    ", "bbbb"}},
    };
    for (const Case& c : cases) {
        Build(c.form);
        for (const Key& k : c.keys) Push({k});
        const int result = FormEdit(win, form.data(), ATTR_EDIT);
        EXPECT_EQ(result, c.result) << c.form;
        EXPECT_EQ(AllStored(), c.stored) << c.form;
        EXPECT_EQ(KbdPending(), 0u) << c.form;
        EXPECT_EQ(record.back(), 0xEE);
    }
}

TEST_F(Engine, CursorPositionAndShapeAreRestored) {
    Build("ab");
    WinFunc(win, WF_SETCURSOR, 12, 40);
    WinFunc(win, WF_SETSHAPE, 0x0607);
    Push({KEY_TAB, "x", KEY_ENTER});
    EXPECT_EQ(FormEdit(&win, form.data(), ATTR_EDIT), KEY_ENTER);   // the handle's address serves too
    EXPECT_EQ(HardwareCursor(), (Cursor{12, 40, 0x0607}));
    int row = 0, col = 0, shape = 0;
    WinFunc(win, WF_GETCURSOR, &row, &col, &shape);
    EXPECT_EQ((Cursor{row, col, shape}), (Cursor{12, 40, 0x0607}));
}

// While a field is edited it shows in the loop's attribute with the cursor
// on it; the fields left behind show plainly.  (The script runs out of keys
// in the middle of the second field.)
TEST_F(Engine, TheFieldBeingEditedIsHighlighted) {
    Build("abc");
    Push({"1", KEY_TAB, KEY_RIGHT});
    EXPECT_THROW(FormEdit(win, form.data(), ATTR_EDIT), EndOfKeys);
    EXPECT_EQ(ScreenText(2, 16, 4), "1   ");
    EXPECT_EQ(ScreenAttrs(2, 16, 4), "WWWW");
    EXPECT_EQ(ScreenText(3, 16, 4), "bbbb");
    EXPECT_EQ(ScreenAttrs(3, 16, 4), "EEEE");
    EXPECT_EQ(ScreenAttrs(4, 16, 4), "WWWW");
    EXPECT_EQ(HardwareCursor(), (Cursor{3, 17, CURSOR_ON}));
    EXPECT_EQ(Stored(0), "1   ");
}

TEST_F(Engine, NoEditableFieldEndsAtOnce) {
    Build("SS");
    Push({"x"});
    EXPECT_EQ(FormEdit(win, form.data(), ATTR_EDIT), KEY_ESC);
    EXPECT_EQ(KbdPending(), 1u);
    Build("");
    EXPECT_EQ(FormEdit(win, form.data(), ATTR_EDIT), KEY_ESC);
}

TEST_F(Engine, FormatAllTreatsSkippedFieldsAndDrawLeavesThemOut) {
    Build("aSb");
    EXPECT_STREQ(texts[1].data(), "SSSS");   // formatted
    EXPECT_EQ(ScreenText(2, 16, 4), "aaaa");
    EXPECT_EQ(ScreenText(3, 16, 4), "    ");  // not drawn
    EXPECT_EQ(ScreenText(4, 16, 4), "bbbb");
    EXPECT_EQ(ScreenAttrs(2, 16, 4), "WWWW");
    // FormDraw shows what the buffers hold; it does not format.
    std::memcpy(record.data(), "zzzz", 4);
    FormDraw(win, form.data());
    EXPECT_EQ(ScreenText(2, 16, 4), "aaaa");
    FormFormatAll(form.data());
    FormDraw(win, form.data());
    EXPECT_EQ(ScreenText(2, 16, 4), "zzzz");
}

TEST_F(Engine, FormClearGivesBlanksAndZeroBytes) {
    // A record laid out like a real one: text 5, int, long, money, date.
    std::array<uint8_t, 20> rec;
    rec.fill(0x5A);
    char t0[6], t1[6], t2[11], t3[11], t4[9];
    FormField form[] = {
        {1, 2, FT_TEXT, t0, 5, 0, rec.data(), 0, 0},
        {2, 2, FT_INT, t1, 5, 0, rec.data() + 5, 0, 0},
        {3, 2, FT_LONG, t2, 10, FF_LEFT, rec.data() + 7, 0, 0},
        {4, 2, FT_MONEY, t3, 10, FF_SKIP, rec.data() + 11, 0, 0},
        {5, 2, FT_DATE, t4, 8, 0, rec.data() + 15, 0, 0},
        kEnd,
    };
    FormClear(form);
    const std::vector<uint8_t> expected = {' ', ' ', ' ', ' ', ' ', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0,   0,   0,   0,   0x5A};
    EXPECT_EQ(std::vector<uint8_t>(rec.begin(), rec.end()), expected);
    FormFormatAll(form);
    for (const FormField* f = form; f->col != -1; ++f)
        EXPECT_EQ(std::string(f->text), std::string(size_t(f->width), ' ')) << "type " << f->type;
}

TEST(IsFormKey, OnlyTheSixFormKeys) {
    for (int key : {KEY_ESC, KEY_ENTER, KEY_TAB, KEY_SHIFT_TAB, KEY_UP, KEY_DOWN}) EXPECT_EQ(IsFormKey(key), 1) << key;
    for (int key : {KEY_LEFT, KEY_RIGHT, KEY_BACKSPACE, KEY_DELETE, KEY_F1, 0, 0x1E61, 0x1C0A, 0x0F01, 0x011B + 0x10000})
        EXPECT_EQ(IsFormKey(key), 0) << key;
}

}  // namespace
