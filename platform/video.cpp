// video.cpp - the video memory and the five video services.
//
// The state of the PC's display adapter: 8 pages of 4096 bytes, the mode,
// the displayed page, a cursor position per page and one cursor shape.
// The services only record what they are told; the terminal presenter
// (when started) shows the displayed page from this state.
#include "platform/platform.h"
#include "platform/plat_internal.h"

#include <array>
#include <cstring>

namespace {

struct CursorPos {
    int row;
    int col;
};

std::array<uint8_t, VID_PAGES * VID_PAGE_SIZE> g_memory{};
int g_mode = VID_MODE_COLOR;
int g_page = 0;
int g_shape = 0x0607;
std::array<CursorPos, VID_PAGES> g_cursor{};

bool ValidPage(int page) { return page >= 0 && page < VID_PAGES; }

}  // namespace

namespace plat {

// Back to a machine just switched on (headless start).
void VidReset(int mode) {
    g_memory.fill(0);
    g_mode = mode;
    g_page = 0;
    g_shape = 0x0607;
    g_cursor.fill(CursorPos{0, 0});
    GlyphsReset();
}

void VidSetMode(int mode) { g_mode = mode; }

}  // namespace plat

uint8_t* VidMemory() { return g_memory.data(); }

int VidGetMode() { return g_mode; }

// A page outside 0-7 reads as cursor 0,0 (the adapter has no such page).
void VidGetCursor(int page, int* row, int* col) {
    CursorPos pos = ValidPage(page) ? g_cursor[page] : CursorPos{0, 0};
    if (row) *row = pos.row;
    if (col) *col = pos.col;
}

// The service takes the two scan lines as bytes.
void VidSetShape(int startLine, int endLine) {
    g_shape = ((startLine & 0xFF) << 8) | (endLine & 0xFF);
}

// Row and column are passed as bytes, as the service takes them; a
// position off the screen is kept and simply not shown.  A page outside
// 0-7 is ignored.
void VidSetCursor(int page, int row, int col) {
    if (!ValidPage(page)) return;
    g_cursor[page] = CursorPos{row & 0xFF, col & 0xFF};
}

// A page outside 0-7 is ignored, as the adapter would.
void VidSelectPage(int page) {
    if (!ValidPage(page)) return;
    if (page != g_page) plat::GlyphsReset();
    g_page = page;
    if (plat::TermActive()) plat::TermShowPage(page);
}

int VidDisplayedPage() { return g_page; }

int VidCursorShape() { return g_shape; }

void VidCursorPos(int page, int* row, int* col) { VidGetCursor(page, row, col); }

void VidPresent() {
    if (plat::TermActive()) plat::TermPresent();
}
