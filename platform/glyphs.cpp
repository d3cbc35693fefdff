// glyphs.cpp - characters that code page 437 lacks, shown over single cells.
//
// The video memory holds only code page 437 bytes.  A message that names a
// character outside it ("Ł cannot be stored") writes a stand-in byte and
// asks the terminal to show the character in that cell instead; the
// request lasts while the cell keeps the byte and attribute it had, so the
// next message over it (or a window drawn there) ends it by itself.
#include "platform/platform.h"
#include "platform/plat_internal.h"

#include <array>
#include <cwchar>

#include <unicode/uchar.h>

namespace {

constexpr int kCells = VID_ROWS * VID_COLS;

struct Glyph {
    char32_t ch = 0;
    uint8_t byte = 0;
    uint8_t attr = 0;
};
std::array<Glyph, kCells> g_glyphs{};

}  // namespace

namespace plat {

char32_t GlyphAt(int k, uint8_t ch, uint8_t attr) {
    if (k < 0 || k >= kCells) return 0;
    Glyph& g = g_glyphs[static_cast<size_t>(k)];
    if (g.ch && (g.byte != ch || g.attr != attr)) g = Glyph{};
    return g.ch;
}

void GlyphsReset() { g_glyphs.fill(Glyph{}); }

}  // namespace plat

bool VidShowChar(int row, int col, char32_t ch) {
    if (row < 0 || row >= VID_ROWS || col < 0 || col >= VID_COLS || ch == 0) return false;
    // The terminal must show it in exactly one column; headless there is
    // no terminal to ask.
    if (plat::TermActive() && wcwidth(static_cast<wchar_t>(ch)) != 1) return false;
    const uint8_t* cell = VidMemory() + VidDisplayedPage() * VID_PAGE_SIZE + (row * VID_COLS + col) * 2;
    g_glyphs[static_cast<size_t>(row * VID_COLS + col)] = Glyph{ch, cell[0], cell[1]};
    return true;
}

char32_t VidCharShown(int row, int col) {
    if (row < 0 || row >= VID_ROWS || col < 0 || col >= VID_COLS) return 0;
    const uint8_t* cell = VidMemory() + VidDisplayedPage() * VID_PAGE_SIZE + (row * VID_COLS + col) * 2;
    return plat::GlyphAt(row * VID_COLS + col, cell[0], cell[1]);
}

void VidForgetChar(int row, int col) {
    if (row < 0 || row >= VID_ROWS || col < 0 || col >= VID_COLS) return;
    g_glyphs[static_cast<size_t>(row * VID_COLS + col)] = Glyph{};
}

bool VidCellChar(char32_t ch) {
    const UChar32 c = static_cast<UChar32>(ch);
    if (c < 0x20 || c > 0x10FFFF) return false;
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_NON_SPACING_MARK:
        case U_ENCLOSING_MARK:
        case U_COMBINING_SPACING_MARK:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return false;
        default:
            break;
    }
    const int eaw = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    if (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) return false;
    // Emoji shown as pictures take two columns on today's terminals even
    // where their width property says one.
    if (u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION)) return false;
    return !plat::TermActive() || wcwidth(static_cast<wchar_t>(ch)) == 1;
}
