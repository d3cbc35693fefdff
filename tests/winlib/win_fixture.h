// win_fixture.h - a headless machine with the window library started, and
// helpers to read screen and buffer cells.
#pragma once

#include "platform/platform.h"
#include "winlib/winlib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

struct Cell {
    uint8_t ch;
    uint8_t attr;
    bool operator==(const Cell&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Cell& c) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "{ch 0x%02X, attr 0x%02X}", c.ch, c.attr);
    return os << buf;
}

inline Cell ScreenAt(int page, int r, int c) {
    const uint8_t* p = VidMemory() + page * VID_PAGE_SIZE + r * 160 + c * 2;
    return Cell{p[0], p[1]};
}
inline Cell ScreenAt(int r, int c) { return ScreenAt(1, r, c); }

inline std::vector<uint8_t> PageBytes(int page) {
    const uint8_t* p = VidMemory() + page * VID_PAGE_SIZE;
    return std::vector<uint8_t>(p, p + VID_PAGE_SIZE);
}
inline std::vector<uint8_t> AllVideo() {
    return std::vector<uint8_t>(VidMemory(), VidMemory() + VID_PAGES * VID_PAGE_SIZE);
}

// The screen text of row r from column c, n characters.
inline std::string ScreenText(int r, int c, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(ScreenAt(r, c + i).ch);
    return s;
}

// Buffer cell (r, c) of the window in slot h, read straight from its buffer.
inline Cell BufAt(int h, int r, int c) {
    const WinRec& w = WinTable[h];
    const uint8_t* p = w.buffer + ((w.width + 1) * r + c) * 2;
    return Cell{p[0], p[1]};
}
inline std::vector<uint8_t> BufBytes(int h) {
    const WinRec& w = WinTable[h];
    return std::vector<uint8_t>(w.buffer, w.buffer + (w.width + 1) * (w.height + 1) * 2);
}

// Thrown by the end-of-input handler: a test that waits on an empty key
// queue comes back here instead of ending the program.
struct EndOfKeys {};
[[noreturn]] inline void ThrowEndOfKeys() { throw EndOfKeys{}; }

// Screen rows 0..23 of a base window hold distinct characters and two
// attributes, so that a wrong repaint or shadow cannot go unnoticed.
inline void FillWithPattern(int& win, int width, int height) {
    for (int r = 0; r < height; ++r) {
        std::string line;
        for (int c = 0; c < width; ++c) line += static_cast<char>('!' + (r * 7 + c) % 90);
        WinFunc(win, WF_PRINT, r, 0, line.c_str(), (r % 2) ? 0x1E : 0);
    }
}

class WinTest : public ::testing::Test {
protected:
    int base = -1;

    void SetUp() override {
        PlatStartHeadless(VID_MODE_COLOR);
        KbdSetEndHandler(ThrowEndOfKeys);
        CritErrFlag = 0;
        ASSERT_EQ(WinFunc(base, WF_INIT, 0x17, -1), 0);
    }
    void TearDown() override { KbdSetEndHandler(nullptr); }

    // Shows the base window filled with the pattern.
    void ShowPatternedBase() {
        FillWithPattern(base, 80, 24);
        WinFunc(base, WF_SHOW, 0);
    }

    // The base window, then two windows over it; the first one with or
    // without a shadow.  Returns their handles.
    std::pair<int, int> ShowBaseAndTwo(int firstShadow) {
        WinFunc(base, WF_SHOW, 0);
        int a = Create(2, 2, 10, 5, 0x70, 0);
        int b = Create(4, 4, 10, 5, 0x70, 0);
        WinFunc(a, WF_SHOW, firstShadow);
        WinFunc(b, WF_SHOW, 0);
        return {a, b};
    }

    int Create(int row, int col, int width, int height, int attr, int style) {
        int h = -1;
        EXPECT_EQ(WinFunc(h, WF_CREATE, row, col, width, height, attr, style), 0);
        return h;
    }
};
