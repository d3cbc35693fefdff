// win_internal.h - state and helpers shared by the window library's units.
// Private to winlib/.
#pragma once

#include "platform/platform.h"
#include "winlib/winlib.h"

#include <cstdint>
#include <vector>

// The library's state, one instance for the whole program.  The video
// memory itself is the platform's VidMemory(): colour (mode 3) and
// monochrome (mode 7) text memory are the same bytes there, so there is no
// segment to remember.
struct WinState {
    int activePage;          // 0..7 always: drawing and the cursor go here
    int cursorRow;           // screen cursor as last set through the library
    int cursorCol;
    int cursorShape;
    int startRow;            // page 0 cursor when WF_INIT ran
    int startCol;
    CritErrVector savedVector;
};
extern WinState Win;

// Cells allocated for each slot's buffer.  WF_SETRECT may change a window's
// width and height without reallocating, so every buffer access is checked
// against what was really allocated.
extern std::array<int, WIN_SLOTS> WinBufCells;

// The characters WF_PUTGLYPH kept for each slot's buffer cells beyond code
// page 437, indexed as the buffer's cells (0 where none); empty for a window
// that never took one.
extern std::array<std::vector<char32_t>, WIN_SLOTS> WinGlyphs;
// The character kept for buffer cell `cell` of a window, 0 for none.
char32_t WinGlyphAt(const WinRec& w, long long cell);
// Forgets the character kept for buffer cell `cell`, if any.
void WinDropGlyph(const WinRec& w, long long cell);
void WinPutGlyph(WinRec& w, int row, int col, char32_t ch, int attr);

// The window in use at slot `handle`, or null for a slot outside 0..127 or
// a free slot.
WinRec* WinSlot(int handle);
int WinSlotNumber(const WinRec& w);

// Buffer cell number `cell` (counted row after row, width + 1 cells to a
// row) of a window, or null when it lies outside the allocated buffer.
uint8_t* WinBufCell(const WinRec& w, long long cell);
// Buffer cell (r, c) of a window, or null outside the buffer.
uint8_t* WinBufCellAt(const WinRec& w, long long r, long long c);

// Cell (r, c) of the active page, or null outside the 80 x 25 screen.
uint8_t* WinScreenCell(long long r, long long c);

// Draws the part of a window (its shadow included when `shadow` is set)
// that lies inside a screen rectangle.
void WinDrawRect(WinRec& w, long long top, long long left, long long width,
                 long long height);

// Operations used by more than one unit.
int WinCreate(int& handle, int row, int col, int width, int height, int attr,
              int style);
void WinShow(WinRec& w, int shadow);
void WinHide(WinRec& w);
void WinFree(WinRec& w);
void WinFreeAll();
void WinSetShape(int shape);
void WinSetPage(int page);
void WinClearPage(int page, int attr);
void WinSetCursorAbs(int row, int col, int shape);
void WinSetCursor(const WinRec& w, int row, int col);
void WinGetCursor(const WinRec& w, int* row, int* col, int* shape);
void WinGetCursorAbs(int* row, int* col, int* shape);
int WinGetMode();
int WinGetPage();
int WinInit(int& handle, int attr, int style);
void WinTerm();
void WinPrint(WinRec& w, int row, int col, const char* text, int attr);
void WinPutChar(WinRec& w, int row, int col, int ch, int attr);
void WinSetAttr(WinRec& w, int attr);
