// win_func.cpp - WinFunc, the library's single entry point: takes each
// operation's own arguments off the variable argument list and dispatches.
//
// Window operations look the handle up first and do nothing at all for a
// slot outside 0..127 or a free slot, so a handle of -1 is always harmless.
// An unknown operation code does nothing and returns 0.
#include "winlib/win_internal.h"

#include <cstdarg>

namespace {

// Unpacks a variable argument list according to the operation code and passes typed values to the
// window, text and video routines. WinFunc sorts codes with IsWindowOp: those that need an
// existing window go through WinSlot to WindowOp, the rest go with the caller's handle to
// LibraryOp. Both read from the same va_list, so the order and types of the reads must match the
// argument lists in winlib.h. No state is kept here; the routines called work on the shared window
// table and library state.
struct Rect {
    int row, col, width, height;
};

// The list comes by reference so that the caller can go on reading after these four ints, as
// WF_CREATE does for attr and style. Each read is its own statement because the order fixes which
// argument lands in which field.
Rect TakeRect(va_list& ap) {
    Rect r;
    r.row = va_arg(ap, int);
    r.col = va_arg(ap, int);
    r.width = va_arg(ap, int);
    r.height = va_arg(ap, int);
    return r;
}

// The operations that concern the window in the handle variable.
int WindowOp(WinRec& w, int op, va_list& ap) {
    switch (op) {
    case WF_GETCURSOR: {
        int* row = va_arg(ap, int*);
        int* col = va_arg(ap, int*);
        int* shape = va_arg(ap, int*);
        WinGetCursor(w, row, col, shape);
        break;
    }
    case WF_SETCURSOR: {
        int row = va_arg(ap, int);
        int col = va_arg(ap, int);
        WinSetCursor(w, row, col);
        break;
    }
    case WF_PUTCHAR: {
        int row = va_arg(ap, int);
        int col = va_arg(ap, int);
        int ch = va_arg(ap, int);
        int attr = va_arg(ap, int);
        WinPutChar(w, row, col, ch, attr);
        break;
    }
    case WF_PUTGLYPH: {
        int row = va_arg(ap, int);
        int col = va_arg(ap, int);
        int ch = va_arg(ap, int);
        int attr = va_arg(ap, int);
        WinPutGlyph(w, row, col, static_cast<char32_t>(ch), attr);
        break;
    }
    case WF_PRINT: {
        int row = va_arg(ap, int);
        int col = va_arg(ap, int);
        const char* text = va_arg(ap, const char*);
        int attr = va_arg(ap, int);
        WinPrint(w, row, col, text, attr);
        break;
    }
    case WF_SHOW:
        WinShow(w, va_arg(ap, int));
        break;
    case WF_HIDE:
        WinHide(w);
        break;
    // The caller's handle keeps its number. Operations through it do nothing until WinCreate gives
    // the slot to a new window, which they then reach.
    case WF_FREE:
        WinFree(w);
        break;
    case WF_REPAINT: {
        Rect r = TakeRect(ap);
        WinDrawRect(w, r.row, r.col, r.width, r.height);
        break;
    }
    case WF_REFRESH: {
        Rect r = TakeRect(ap);
        // Turns window-relative into screen coordinates: with the window at row 5, column 10, a
        // rectangle at (1, 1) starts at (6, 11). The sum is made in long long so that large ints
        // cannot overflow.
        WinDrawRect(w, static_cast<long long>(w.row) + r.row,
                    static_cast<long long>(w.col) + r.col, r.width, r.height);
        break;
    }
    case WF_SETATTR:
        WinSetAttr(w, va_arg(ap, int));
        break;
    case WF_SETRECT: {
        // The buffer is neither reallocated nor redrawn.
        Rect r = TakeRect(ap);
        // Width also sets the row stride of the buffer: going from 10 to 20 moves cell (1, 0) from
        // index 11 to 21, so old contents appear shifted.
        w.row = r.row;
        w.col = r.col;
        w.width = r.width;
        w.height = r.height;
        break;
    }
    }
    return 0;
}

// Must list the same codes as WindowOp; one left out falls to LibraryOp's default and returns 0.
bool IsWindowOp(int op) {
    switch (op) {
    case WF_GETCURSOR: case WF_SETCURSOR: case WF_PUTCHAR: case WF_PRINT:
    case WF_SHOW: case WF_HIDE: case WF_FREE: case WF_REPAINT:
    case WF_SETATTR: case WF_SETRECT: case WF_REFRESH: case WF_PUTGLYPH:
        return true;
    default:
        return false;
    }
}

int LibraryOp(int& handle, int op, va_list& ap) {
    switch (op) {
    case WF_INIT: {
        int attr = va_arg(ap, int);
        int style = va_arg(ap, int);
        return WinInit(handle, attr, style);
    }
    case WF_TERM:
        WinTerm();
        return 0;
    case WF_GETMODE:
        return WinGetMode();
    case WF_SETSHAPE:
        WinSetShape(va_arg(ap, int));
        return 0;
    case WF_SETPAGE:
        WinSetPage(va_arg(ap, int));
        return 0;
    case WF_CLEARPAGE: {
        int page = va_arg(ap, int);
        int attr = va_arg(ap, int);
        WinClearPage(page, attr);
        return 0;
    }
    case WF_GETPAGE:
        return WinGetPage();
    case WF_CREATE: {
        Rect r = TakeRect(ap);
        int attr = va_arg(ap, int);
        int style = va_arg(ap, int);
        // The handle is passed by reference because WinCreate stores the new slot number in it.
        return WinCreate(handle, r.row, r.col, r.width, r.height, attr, style);
    }
    case WF_GETCURSORABS: {
        int* row = va_arg(ap, int*);
        int* col = va_arg(ap, int*);
        int* shape = va_arg(ap, int*);
        WinGetCursorAbs(row, col, shape);
        return 0;
    }
    case WF_SETCURSORABS: {
        int row = va_arg(ap, int);
        int col = va_arg(ap, int);
        int shape = va_arg(ap, int);
        WinSetCursorAbs(row, col, shape);
        return 0;
    }
    default:
        return 0;
    }
}

}  // namespace

int WinFunc(int& handle, int op, ...) {
    va_list ap;
    va_start(ap, op);
    int result = 0;
    if (IsWindowOp(op)) {
        // For a free or invalid slot the arguments stay unread and the result is 0, the same as
        // for success.
        if (WinRec* w = WinSlot(handle)) result = WindowOp(*w, op, ap);
    } else {
        result = LibraryOp(handle, op, ap);
    }
    va_end(ap);
    return result;
}
