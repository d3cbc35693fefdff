// win_video.cpp - video mode, display pages, the cursor, and starting and
// ending the library.
//
// The library keeps the cursor's position and shape itself: after WF_INIT
// has read the hardware cursor of page 0 once, the read operations return
// the values last set through the library and never ask the hardware.
#include "winlib/win_internal.h"

#include <cstdio>

WinState Win{};

static bool ValidPage(int page) { return page >= 0 && page < VID_PAGES; }

// The BIOS takes page, row and column as bytes; a position off the screen
// goes to the video service as it is (the cursor just does not show).
static void PlaceCursor() {
    VidSetCursor(Win.activePage, Win.cursorRow & 0xFF, Win.cursorCol & 0xFF);
}

void WinSetShape(int shape) {
    Win.cursorShape = shape;
    VidSetShape((shape >> 8) & 0xFF, shape & 0xFF);
}

// There are only pages 0..7; a request for any other page is ignored
// altogether, so that drawing can never be aimed past the video memory.
void WinSetPage(int page) {
    if (!ValidPage(page)) return;
    Win.activePage = page;
    VidSelectPage(page);
}

void WinClearPage(int page, int attr) {
    if (!ValidPage(page)) return;
    uint8_t* p = VidMemory() + page * VID_PAGE_SIZE;
    for (int i = 0; i < VID_ROWS * VID_COLS; ++i) {
        p[i * 2] = ' ';
        p[i * 2 + 1] = static_cast<uint8_t>(attr);
    }
}

void WinSetCursorAbs(int row, int col, int shape) {
    Win.cursorRow = row;
    Win.cursorCol = col;
    PlaceCursor();
    WinSetShape(shape);
}

void WinSetCursor(const WinRec& w, int row, int col) {
    Win.cursorRow = static_cast<int>(static_cast<long long>(w.row) + row);
    Win.cursorCol = static_cast<int>(static_cast<long long>(w.col) + col);
    PlaceCursor();
}

static void Store(int* out, long long value) {
    if (out) *out = static_cast<int>(value);
}

void WinGetCursor(const WinRec& w, int* row, int* col, int* shape) {
    Store(row, static_cast<long long>(Win.cursorRow) - w.row);
    Store(col, static_cast<long long>(Win.cursorCol) - w.col);
    Store(shape, Win.cursorShape);
}

void WinGetCursorAbs(int* row, int* col, int* shape) {
    Store(row, Win.cursorRow);
    Store(col, Win.cursorCol);
    Store(shape, Win.cursorShape);
}

int WinGetMode() { return VidGetMode() & 0xFF; }

int WinGetPage() { return Win.activePage; }

// Starting makes a fresh library: any windows left from an earlier run
// between WF_INIT and WF_TERM are released, so the base window always takes
// slot 0 of an empty table.
int WinInit(int& handle, int attr, int style) {
    int mode = WinGetMode();
    if (mode != VID_MODE_COLOR && mode != VID_MODE_MONO) {
        std::fputs("Video must be in 80 column text mode\n", stdout);
        std::fflush(stdout);
        return -1;
    }
    WinFreeAll();
    VidGetCursor(0, &Win.startRow, &Win.startCol);
    Win.cursorRow = Win.startRow;
    Win.cursorCol = Win.startCol;
    WinSetShape(WIN_CURSOR_HIDDEN);
    WinClearPage(1, 0x07);
    WinSetPage(1);
    WinCreate(handle, 0, 0, VID_COLS, VID_ROWS - 1, attr, style);
    Win.savedVector = PlatGetCritErrVector();
    PlatSetCritErrVector(CritErrHandler);
    return 0;
}

// Windows are neither hidden nor freed, and page 1 keeps what it shows.
void WinTerm() {
    PlatSetCritErrVector(Win.savedVector);
    WinSetPage(0);
    WinSetCursorAbs(Win.startRow, Win.startCol, WIN_CURSOR_VISIBLE);
}
