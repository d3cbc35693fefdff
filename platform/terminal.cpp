// terminal.cpp - the terminal presenter (being written: for now it only
// decides the video mode and leaves the terminal untouched).
#include "platform/platform.h"
#include "platform/plat_internal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace plat {
bool TermActive() { return false; }
void TermShowPage(int) {}
void TermPresent() {}
bool TermEndRequested() { return false; }
bool TermWaitInput() { return false; }
}  // namespace plat

void PlatStartTerminal() {
    struct winsize ws{};
    bool text = isatty(1) && ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row >= VID_ROWS &&
                ws.ws_col >= VID_COLS;
    plat::VidSetMode(text ? VID_MODE_COLOR : VID_MODE_NONE);
}

void PlatStopTerminal() {}
