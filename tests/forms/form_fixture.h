// form_fixture.h - a headless screen with a form window, scripted keys and
// readers of the window's screen cells.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "platform/platform.h"
#include "tests/forms/helpers.h"
#include "winlib/winlib.h"

struct EndOfKeys {};
[[noreturn]] inline void ThrowEndOfKeys() { throw EndOfKeys{}; }

// The hardware cursor relative to the form window, and its shape.
struct Cursor {
    int row, col, shape;
    bool operator==(const Cursor&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Cursor& c) {
    return os << "{row " << c.row << ", col " << c.col << ", shape 0x" << std::hex << c.shape << std::dec << "}";
}

class FormScreen : public ::testing::Test {
protected:
    // The form window: framed, at screen row 3, column 6, in 0x17.
    static constexpr int kWinRow = 3, kWinCol = 6, kWinAttr = 0x17;
    int base = -1;
    int win = -1;

    void SetUp() override {
        PlatStartHeadless(VID_MODE_COLOR);
        KbdSetEndHandler(ThrowEndOfKeys);
        PinCurrentYear(2024);
        ASSERT_EQ(WinFunc(base, WF_INIT, 0x07, -1), 0);
        WinFunc(base, WF_SHOW, 0);
        ASSERT_EQ(WinFunc(win, WF_CREATE, kWinRow, kWinCol, 60, 16, kWinAttr, 0), 0);
        WinFunc(win, WF_SHOW, 1);
    }
    void TearDown() override {
        WinFunc(win, WF_HIDE);
        WinFunc(win, WF_FREE);
        WinFunc(base, WF_HIDE);
        WinFunc(base, WF_FREE);
        WinFunc(base, WF_TERM);
        KbdSetEndHandler(nullptr);
        PinCurrentYear(0);
    }

    // Scripted keys: codes as they are, texts character by character.
    struct Key {
        std::string text;
        uint16_t code = 0;
        Key(uint16_t c) : code(c) {}
        Key(const char* t) : text(t) {}
    };
    static void Push(std::initializer_list<Key> keys) {
        for (const Key& k : keys)
            if (k.text.empty())
                KbdPush(k.code);
            else
                KbdPushText(k.text.c_str());
    }

    // Screen cells of window row r from window column c, n of them.
    static std::string ScreenText(int r, int c, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>(Cell(r, c + i)[0]);
        return s;
    }
    static std::string ScreenAttrs(int r, int c, int n) {   // one letter per cell: E 0x70, W 0x17
        std::string s;
        for (int i = 0; i < n; ++i) {
            const uint8_t a = Cell(r, c + i)[1];
            s += a == ATTR_EDIT ? 'E' : a == kWinAttr ? 'W' : '?';
        }
        return s;
    }
    static const uint8_t* Cell(int r, int c) {
        const int page = VidDisplayedPage();
        return VidMemory() + page * VID_PAGE_SIZE + (kWinRow + r) * 160 + (kWinCol + c) * 2;
    }
    static Cursor HardwareCursor() {
        int r = 0, c = 0;
        VidCursorPos(VidDisplayedPage(), &r, &c);
        return Cursor{r - kWinRow, c - kWinCol, VidCursorShape()};
    }
};
