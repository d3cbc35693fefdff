// win_window.cpp - the window table, frames, and composing windows on the
// screen: create, free, show, hide, repaint.
//
// Stacking.  WinList links the shown windows from the bottom (head) to the
// top (tail).  Showing appends at the tail and draws the window; hiding
// unlinks it and repaints its rectangle from every remaining window, head to
// tail, each drawing only its part inside the rectangle.  A window drawn
// with a shadow refreshes its shadow cells from the screen beneath it first,
// so drawing bottom to top always gives each shadow what lies under it.
//
// Guards for callers that break the stacking rules (the program itself never
// does): a window already in WinList is not shown again, since listing it
// twice would make the list a loop; freeing a shown window takes it out of
// WinList (without repainting), so the list never holds a free slot.
#include "winlib/win_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

std::array<WinRec, WIN_SLOTS> WinTable{};
WinListEnds WinList{};
std::array<int, WIN_SLOTS> WinBufCells{};

const std::array<std::array<uint8_t, 8>, WIN_FRAME_STYLES> FrameChars{{
    {0xC0, 0xC4, 0xD9, 0xB3, 0xB3, 0xDA, 0xC4, 0xBF},   // single line
    {0xC8, 0xCD, 0xBC, 0xBA, 0xBA, 0xC9, 0xCD, 0xBB},   // double line
    {0xD3, 0xC4, 0xBD, 0xBA, 0xBA, 0xD6, 0xC4, 0xB7},   // double vertical
    {0xD4, 0xCD, 0xBE, 0xB3, 0xB3, 0xD5, 0xCD, 0xB8},   // double horizontal
}};

// A buffer larger than this many cells is refused as if memory had run out:
// far beyond any screen's needs, and it keeps a wild width or height from
// turning into an enormous allocation.
constexpr long long kMaxBufCells = 1LL << 24;

WinRec* WinSlot(int handle) {
    if (handle < 0 || handle >= WIN_SLOTS) return nullptr;
    WinRec& w = WinTable[handle];
    return w.buffer ? &w : nullptr;
}

int WinSlotNumber(const WinRec& w) {
    return static_cast<int>(&w - WinTable.data());
}

uint8_t* WinBufCell(const WinRec& w, long long cell) {
    if (!w.buffer || cell < 0 || cell >= WinBufCells[WinSlotNumber(w)])
        return nullptr;
    return w.buffer + cell * 2;
}

uint8_t* WinBufCellAt(const WinRec& w, long long r, long long c) {
    return WinBufCell(w, (static_cast<long long>(w.width) + 1) * r + c);
}

uint8_t* WinScreenCell(long long r, long long c) {
    if (r < 0 || r >= VID_ROWS || c < 0 || c >= VID_COLS) return nullptr;
    return VidMemory() + Win.activePage * VID_PAGE_SIZE + r * VID_COLS * 2 +
           c * 2;
}

// The frame character of cell (r, c) for a style, or a blank.
static uint8_t FrameCharAt(int style, int r, int c, int width, int height) {
    if (style < 0 || style >= WIN_FRAME_STYLES) return ' ';
    const auto& fc = FrameChars[style];
    if (r == 0)
        return c == 0 ? fc[FC_TOP_LEFT]
             : c == width - 1 ? fc[FC_TOP_RIGHT] : fc[FC_TOP];
    if (r == height - 1)
        return c == 0 ? fc[FC_BOTTOM_LEFT]
             : c == width - 1 ? fc[FC_BOTTOM_RIGHT] : fc[FC_BOTTOM];
    return c == 0 ? fc[FC_LEFT] : c == width - 1 ? fc[FC_RIGHT] : ' ';
}

int WinCreate(int& handle, int row, int col, int width, int height, int attr,
              int style) {
    int slot = 0;
    while (slot < WIN_SLOTS && WinTable[slot].buffer) ++slot;
    if (slot == WIN_SLOTS) {
        handle = -1;
        return -1;
    }
    long long cells = (static_cast<long long>(width) + 1) *
                      (static_cast<long long>(height) + 1);
    if (width < 0 || height < 0 || cells > kMaxBufCells) return -1;
    auto* buf = static_cast<uint8_t*>(std::malloc(cells * 2));
    if (!buf) return -1;

    WinRec& w = WinTable[slot];
    handle = slot;
    w.row = row;
    w.col = col;
    w.width = width;
    w.height = height;
    w.attr = static_cast<uint8_t>(attr);
    w.shadow = 0;
    w.buffer = buf;
    WinBufCells[slot] = static_cast<int>(cells);
    WinGlyphs[static_cast<size_t>(slot)].clear();

    // Window cells get their frame character; the shadow cells' characters
    // are overwritten from the screen whenever a shadow is drawn.
    for (int r = 0; r <= height; ++r) {
        for (int c = 0; c <= width; ++c) {
            uint8_t* cell = WinBufCellAt(w, r, c);
            cell[0] = (r < height && c < width)
                          ? FrameCharAt(style, r, c, width, height) : ' ';
            cell[1] = w.attr;
        }
    }
    return 0;
}

static bool InWinList(const WinRec& w) {
    return w.prev || w.next || WinList.head == &w;
}

static void Unlink(WinRec& w) {
    if (w.prev) w.prev->next = w.next;
    if (w.next) w.next->prev = w.prev;
    if (WinList.head == &w) WinList.head = w.next;
    if (WinList.tail == &w) WinList.tail = w.prev;
    w.prev = nullptr;
    w.next = nullptr;
}

void WinFree(WinRec& w) {
    if (InWinList(w)) Unlink(w);
    std::free(w.buffer);
    w.buffer = nullptr;
    WinBufCells[WinSlotNumber(w)] = 0;
    WinGlyphs[static_cast<size_t>(WinSlotNumber(w))] = {};
}

void WinFreeAll() {
    for (WinRec& w : WinTable) {
        std::free(w.buffer);
        w = WinRec{};
    }
    WinBufCells.fill(0);
    for (std::vector<char32_t>& kept : WinGlyphs) kept = {};
    WinList = WinListEnds{};
}

// The shadow rule: the cells (0, W) and (H, 0) keep the screen exactly as
// it is; the rest of column W and row H keep the screen's character in dark
// grey on black.
static void TakeShadowCell(const WinRec& w, long long r, long long c,
                           uint8_t* cell, const uint8_t* screen) {
    cell[0] = screen[0];
    bool keepsAttr = (r == 0 && c == w.width) || (r == w.height && c == 0);
    cell[1] = keepsAttr ? screen[1] : WIN_SHADOW_ATTR;
}

void WinDrawRect(WinRec& w, long long top, long long left, long long width,
                 long long height) {
    if (!w.buffer) return;
    long long extW = w.width + (w.shadow ? 1LL : 0LL);
    long long extH = w.height + (w.shadow ? 1LL : 0LL);
    long long c0 = std::max({left, static_cast<long long>(w.col), 0LL});
    long long c1 = std::min({left + width, w.col + extW,
                             static_cast<long long>(VID_COLS)});
    long long r0 = std::max({top, static_cast<long long>(w.row), 0LL});
    long long r1 = std::min({top + height, w.row + extH,
                             static_cast<long long>(VID_ROWS)});
    const bool shown = Win.activePage == VidDisplayedPage();
    for (long long y = r0; y < r1; ++y) {
        for (long long x = c0; x < c1; ++x) {
            long long r = y - w.row, c = x - w.col;
            uint8_t* cell = WinBufCellAt(w, r, c);
            uint8_t* screen = WinScreenCell(y, x);
            if (!cell || !screen) continue;
            const bool shadowCell = w.shadow && (c == w.width || r == w.height);
            if (shadowCell) TakeShadowCell(w, r, c, cell, screen);
            screen[0] = cell[0];
            screen[1] = cell[1];
            // The character kept for the cell, or none over a cell drawn
            // without one.
            if (shown) {
                const char32_t glyph = shadowCell ? 0 : WinGlyphAt(w, (w.width + 1LL) * r + c);
                if (glyph) VidShowChar(static_cast<int>(y), static_cast<int>(x), glyph);
                else VidForgetChar(static_cast<int>(y), static_cast<int>(x));
            }
        }
    }
}

void WinShow(WinRec& w, int shadow) {
    if (InWinList(w)) return;
    w.shadow = shadow;
    WinDrawRect(w, w.row, w.col, w.width + (shadow ? 1LL : 0LL),
                w.height + (shadow ? 1LL : 0LL));
    w.prev = WinList.tail;
    w.next = nullptr;
    if (WinList.tail) WinList.tail->next = &w;
    else WinList.head = &w;
    WinList.tail = &w;
}

void WinHide(WinRec& w) {
    Unlink(w);
    long long extra = w.shadow ? 1 : 0;
    long long width = w.width + extra, height = w.height + extra;
    for (WinRec* p = WinList.head; p; p = p->next)
        WinDrawRect(*p, w.row, w.col, width, height);
}
