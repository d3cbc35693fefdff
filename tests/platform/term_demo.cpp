// term_demo - a small program on the terminal presenter, driven by the
// terminal tests.  It draws known code page 437 bytes and attributes on
// page 1, shows every key it receives, and ends in the way a key asks:
//   Q  back to page 0, exit status 0      X  exit(0) on page 1 (atexit restores)
//   A  abort()                            S  a write to an unmapped page (SIGSEGV)
//   H  cursor hidden (0x1700)             V  cursor visible (0x0708)
//   P  back to page 0, where the next key is read and printed as
//      "PAGE0 KEY xxxx"; then page 1 again
// An end of input or an end signal runs the end handler, which goes back
// to page 0, prints "ended by end handler" and exits with status 4.
// In a terminal that is not in a text mode it prints "mode none" and exits
// with status 1, as the program does.
#include "platform/platform.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int kLogRow = 23;
constexpr int kLogCodes = 15;
uint16_t g_log[kLogCodes];
int g_logged = 0;
volatile uintptr_t g_badAddress = 16;   // volatile: the compiler cannot see the fault coming

void Put(int row, int col, uint8_t ch, uint8_t attr) {
    uint8_t* cell = VidMemory() + VID_PAGE_SIZE + row * VID_COLS * 2 + col * 2;
    cell[0] = ch;
    cell[1] = attr;
}

void Text(int row, int col, const char* text, uint8_t attr) {
    for (int i = 0; text[i] && col + i < VID_COLS; ++i) Put(row, col + i, static_cast<uint8_t>(text[i]), attr);
}

// A frame of width w, height h at (row, col) from the eight frame bytes:
// corners top-left, top-right, bottom-left, bottom-right, then horizontal
// and vertical.
void Frame(int row, int col, int w, int h, const uint8_t (&b)[6], uint8_t attr) {
    for (int c = 1; c < w - 1; ++c) {
        Put(row, col + c, b[4], attr);
        Put(row + h - 1, col + c, b[4], attr);
    }
    for (int r = 1; r < h - 1; ++r) {
        Put(row + r, col, b[5], attr);
        Put(row + r, col + w - 1, b[5], attr);
    }
    Put(row, col, b[0], attr);
    Put(row, col + w - 1, b[1], attr);
    Put(row + h - 1, col, b[2], attr);
    Put(row + h - 1, col + w - 1, b[3], attr);
}

void DrawPage() {
    for (int r = 0; r < VID_ROWS; ++r)
        for (int c = 0; c < VID_COLS; ++c) Put(r, c, ' ', 0x07);
    char title[64];
    std::snprintf(title, sizeof title, "TERM DEMO mode %d pid %d", VidGetMode(), static_cast<int>(getpid()));
    Text(0, 0, title, 0x07);
    Frame(2, 2, 20, 4, {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA}, 0x17);   // double line
    Frame(2, 30, 20, 4, {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3}, 0x70);  // single line
    Text(3, 4, "DOUBLE", 0x17);
    Text(3, 32, "SINGLE", 0x70);
    const uint8_t shades[] = {0xB0, 0xB1, 0xB2, 0xDB};
    for (int i = 0; i < 4; ++i) Put(7, 2 + i, shades[i], 0x07);
    Text(8, 2, "BRIGHT ON BLUE", 0x1F);
    Text(9, 2, "SHADOW", 0x08);
    // Every byte, 32 to a row, on rows 11 to 18.
    for (int b = 0; b < 256; ++b) Put(11 + b / 32, 2 + b % 32, static_cast<uint8_t>(b), 0x07);
}

void LogKey(uint16_t key) {
    if (g_logged == kLogCodes) {
        std::memmove(g_log, g_log + 1, sizeof g_log - sizeof g_log[0]);
        --g_logged;
    }
    g_log[g_logged++] = key;
    char line[VID_COLS + 1] = "";
    for (int i = 0; i < g_logged; ++i) std::snprintf(line + 5 * i, 6, "%04X ", g_log[i]);
    for (int c = 0; c < VID_COLS; ++c) Put(kLogRow, c, ' ', 0x07);
    Text(kLogRow, 0, line, 0x07);
}

void EndByHandler() {
    VidSelectPage(0);
    std::printf("ended by end handler\n");
    std::fflush(stdout);
    std::_Exit(4);
}

}  // namespace

int main() {
    PlatStartTerminal();
    if (VidGetMode() != VID_MODE_COLOR && VidGetMode() != VID_MODE_MONO) {
        std::printf("mode none\n");
        return 1;
    }
    KbdSetEndHandler(EndByHandler);
    DrawPage();
    VidSetShape(0x07, 0x08);
    VidSetCursor(1, 20, 5);
    VidSelectPage(1);
    for (;;) {
        uint16_t key = KbdReadKey();
        LogKey(key);
        switch (key & 0xFF) {
            case 'Q':
                VidSelectPage(0);
                return 0;
            case 'X':
                std::exit(0);
            case 'A':
                std::abort();
            case 'S': {
                // A store to an unmapped page: a real fault (not a null
                // pointer, which the undefined-behaviour checks would
                // report before any signal).
                volatile int* nowhere = reinterpret_cast<volatile int*>(g_badAddress);
                *nowhere = 1;
                break;
            }
            case 'P': {
                VidSelectPage(0);
                uint16_t plain = KbdReadKey();
                std::printf("PAGE0 KEY %04X\n", plain);
                std::fflush(stdout);
                VidSelectPage(1);
                break;
            }
            case 'H':
                VidSetShape(0x17, 0x00);
                break;
            case 'V':
                VidSetShape(0x07, 0x08);
                break;
            default:
                break;
        }
    }
}
