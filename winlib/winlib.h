// winlib.h - the text window library.
//
// Overlapping rectangular windows on the 80 x 25 text screen, reached through
// one entry point:
//
//     int WinFunc(int& handle, int op, ...);
//
// `handle` is the caller's own int that holds a window's slot number (0 to
// 127, -1 for none); `op` is one of the WF_ codes below, followed by that
// operation's arguments (ints, int pointers or a text pointer, exactly as
// listed next to each code).  Characters and attributes are passed as ints
// and only their low byte is used.  Every operation returns 0 unless noted.
//
// Display model.  Each window owns a buffer with its complete contents:
// (W + 1) x (H + 1) cells of two bytes (character, attribute), row after row,
// W + 1 cells to a row.  Rows 0..H-1, columns 0..W-1 are the window itself;
// column W and row H are its drop-shadow cells.  Window coordinates count
// from the window's top-left corner, which is the frame's corner cell, so the
// first cell inside a frame is (1, 1).  Buffer writes never reach the screen;
// WF_SHOW, WF_REFRESH and WF_REPAINT copy buffer cells to the active display
// page.  The screen is the composition of the shown windows (WinList) from
// bottom to top; hiding a window repaints the rectangle it covered from the
// windows that remain, in their stacking order, so nothing is ever saved
// from under a window.
//
// Safety guarantees kept whatever the arguments:
//   - a window operation on a slot outside 0..127 or on a free slot does
//     nothing (so a handle of -1 is always harmless);
//   - WF_PRINT and WF_PUTCHAR never write outside the window's buffer;
//   - drawing never writes outside the 80 x 25 screen or outside pages 0..7,
//     wherever a window has been placed (it is clipped at the screen edges).
//
// The library has one instance for the whole program and is not re-entrant.
#pragma once

#include <array>
#include <cstdint>

// Operation codes.  Arguments after handle and op, and the result:
enum : int {
    WF_INIT         = 1,   // int attr, int style; 0, or -1 when the video mode
                           // is not 80-column text.  handle <- base window.
    WF_TERM         = 2,   // none
    WF_GETMODE      = 3,   // none; returns the video mode (0..255)
    WF_GETCURSOR    = 4,   // int* row, int* col, int* shape; window-relative
    WF_SETSHAPE     = 5,   // int shape (first scan line * 256 + last)
    WF_SETCURSOR    = 6,   // int row, int col; window-relative
    WF_SETPAGE      = 7,   // int page: displayed and active page
    WF_CLEARPAGE    = 8,   // int page, int attr: blanks in one attribute
    WF_GETPAGE      = 9,   // none; returns the active page
    WF_PUTCHAR      = 10,  // int row, int col, int ch, int attr
    WF_PRINT        = 11,  // int row, int col, const char* text, int attr
                           // (attr 0 means the window's own attribute)
    WF_SHOW         = 12,  // int shadow: draw on top, with a shadow if nonzero
    WF_HIDE         = 13,  // none: take off the screen, repaint what it covered
    WF_CREATE       = 14,  // int row, int col, int width, int height,
                           // int attr, int style; 0, or -1 when no slot or no
                           // memory.  handle <- the new slot.
    WF_FREE         = 15,  // none: release buffer and slot
    WF_REPAINT      = 16,  // int row, int col, int width, int height (screen)
    WF_SETATTR      = 17,  // int attr: every cell of the window
    WF_SETRECT      = 18,  // int row, int col, int width, int height
    WF_GETCURSORABS = 19,  // int* row, int* col, int* shape; screen
    WF_SETCURSORABS = 20,  // int row, int col, int shape; screen
    WF_REFRESH      = 21,  // int row, int col, int width, int height
                           // (relative to the window's corner)
    WF_PUTGLYPH     = 22,  // int row, int col, int ch, int attr: ch is a
                           // Unicode character (all of the int), see below
};

// Characters beyond code page 437.  WF_PUTGLYPH puts a character that code
// page 437 has into the cell as its byte, as WF_PUTCHAR would; any other
// character goes into the cell as WIN_GLYPH_STAND_IN and is kept beside the
// buffer, and whenever the cell is drawn on the displayed page the
// terminal is asked to show the character there (VidShowChar).  WF_PUTCHAR
// and WF_PRINT over the cell let it go.  The caller decides which
// characters a cell may take (VidCellChar); where the terminal cannot show
// one, the stand-in is what shows.
constexpr uint8_t WIN_GLYPH_STAND_IN = '?';

int WinFunc(int& handle, int op, ...);

// Cursor shapes the system uses.
constexpr int WIN_CURSOR_VISIBLE = 0x0708;
constexpr int WIN_CURSOR_HIDDEN  = 0x1700;

// Attribute of the drop shadow: dark grey on black.
constexpr uint8_t WIN_SHADOW_ATTR = 0x08;

// ------------------------------------------------------------- the table ---

constexpr int WIN_SLOTS = 128;

// One window slot.  A null buffer marks a free slot.
struct WinRec {
    int      row;      // screen row of the top-left corner
    int      col;      // screen column of the top-left corner
    int      width;    // columns, frame included
    int      height;   // rows, frame included
    int      shadow;   // nonzero when last shown with a drop shadow
    uint8_t* buffer;   // (width + 1) * (height + 1) cells of 2 bytes
    WinRec*  prev;     // window below in WinList (null at the head / unlisted)
    WinRec*  next;     // window above in WinList (null at the tail / unlisted)
    uint8_t  attr;     // attribute at creation; WF_PRINT's default
};

// The shown windows: head is the bottom window, tail the top one.
struct WinListEnds {
    WinRec* head;
    WinRec* tail;
};

extern std::array<WinRec, WIN_SLOTS> WinTable;
extern WinListEnds WinList;

// Frame styles 0..3, eight code page 437 characters each, in this order.
enum : int {
    FC_BOTTOM_LEFT, FC_BOTTOM, FC_BOTTOM_RIGHT, FC_LEFT,
    FC_RIGHT, FC_TOP_LEFT, FC_TOP, FC_TOP_RIGHT,
};
constexpr int WIN_FRAME_STYLES = 4;
extern const std::array<std::array<uint8_t, 8>, WIN_FRAME_STYLES> FrameChars;

// ------------------------------------------------ critical-error pop-up ---

// Set to 1 whenever the pop-up is answered with anything but R; never
// cleared by the library (the printing code polls and clears it).
extern int CritErrFlag;

// The message of each device error code 0..15.  Code 2's drive letter (the
// seventh character) is rewritten for each drive-not-ready error and keeps
// its last letter until the next one.
constexpr int CRIT_ERR_CODES = 16;
constexpr int CRIT_ERR_MSG_SIZE = 48;
extern char CritErrMsgs[CRIT_ERR_CODES][CRIT_ERR_MSG_SIZE];

// The critical-error handler that WF_INIT installs on the platform's vector:
// shows a framed pop-up with the message and the offered choices, waits for
// one key and returns 0 Ignore, 1 Retry, 2 Abort or 3 Fail.  The screen and
// the cursor are as they were when it returns.
int CritErrHandler(int errCode, int drive, int allowed);
