// win_text.cpp - writing characters and attributes into a window's buffer.
//
// These never touch the screen; the caller shows or refreshes the window.
// Positions count through the buffer row after row (width + 1 cells to a
// row), so a text that runs past the window's right edge goes on into the
// shadow column and then the next buffer row.  Cells that would fall before
// the buffer's start or past its end are dropped, whatever the row and
// column given.
#include "winlib/win_internal.h"

void WinPrint(WinRec& w, int row, int col, const char* text, int attr) {
    uint8_t a = static_cast<uint8_t>(attr);
    if (a == 0) a = w.attr;
    if (!text) return;
    // At most `width` characters, counted from the start column.
    long long n = 0;
    while (n < w.width && text[n] != '\0') ++n;
    long long first = (static_cast<long long>(w.width) + 1) * row + col;
    for (long long i = 0; i < n; ++i) {
        if (uint8_t* cell = WinBufCell(w, first + i)) {
            cell[0] = static_cast<uint8_t>(text[i]);
            cell[1] = a;
            WinDropGlyph(w, first + i);
        }
    }
}

// Attribute 0 is stored as it is here (black on black); only WF_PRINT gives
// it the meaning "the window's attribute".
void WinPutChar(WinRec& w, int row, int col, int ch, int attr) {
    if (uint8_t* cell = WinBufCellAt(w, row, col)) {
        cell[0] = static_cast<uint8_t>(ch);
        cell[1] = static_cast<uint8_t>(attr);
        WinDropGlyph(w, (static_cast<long long>(w.width) + 1) * row + col);
    }
}

std::array<std::vector<char32_t>, WIN_SLOTS> WinGlyphs{};

char32_t WinGlyphAt(const WinRec& w, long long cell) {
    const std::vector<char32_t>& kept = WinGlyphs[static_cast<size_t>(WinSlotNumber(w))];
    return cell >= 0 && cell < static_cast<long long>(kept.size()) ? kept[static_cast<size_t>(cell)] : 0;
}

void WinDropGlyph(const WinRec& w, long long cell) {
    std::vector<char32_t>& kept = WinGlyphs[static_cast<size_t>(WinSlotNumber(w))];
    if (cell >= 0 && cell < static_cast<long long>(kept.size())) kept[static_cast<size_t>(cell)] = 0;
}

void WinPutGlyph(WinRec& w, int row, int col, char32_t ch, int attr) {
    const int byte = Cp437Byte(ch);
    if (byte >= 0) {
        WinPutChar(w, row, col, byte, attr);
        return;
    }
    const long long at = (static_cast<long long>(w.width) + 1) * row + col;
    uint8_t* cell = WinBufCell(w, at);
    if (!cell) return;
    cell[0] = WIN_GLYPH_STAND_IN;
    cell[1] = static_cast<uint8_t>(attr);
    std::vector<char32_t>& kept = WinGlyphs[static_cast<size_t>(WinSlotNumber(w))];
    if (kept.size() < static_cast<size_t>(WinBufCells[static_cast<size_t>(WinSlotNumber(w))]))
        kept.resize(static_cast<size_t>(WinBufCells[static_cast<size_t>(WinSlotNumber(w))]), 0);
    kept[static_cast<size_t>(at)] = ch;
}

// The window's own cells only: the shadow cells and the attribute WF_PRINT
// falls back on stay as they were.  The walk stops where the allocated
// buffer ends, so a size set larger by WF_SETRECT costs no more than the
// buffer itself.
void WinSetAttr(WinRec& w, int attr) {
    const long long cells = WinBufCells[WinSlotNumber(w)];
    if (w.width <= 0) return;
    const long long rowCells = static_cast<long long>(w.width) + 1;
    for (long long r = 0; r < w.height && rowCells * r < cells; ++r)
        for (long long c = 0; c < w.width && rowCells * r + c < cells; ++c)
            if (uint8_t* cell = WinBufCellAt(w, r, c))
                cell[1] = static_cast<uint8_t>(attr);
}
