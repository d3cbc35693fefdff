// machine.cpp - starting the headless machine and ending the program.
#include "platform/platform.h"
#include "platform/plat_internal.h"

#include <cstdio>
#include <cstdlib>

void PlatStartHeadless(int mode) {
    PlatStopTerminal();
    plat::VidReset(mode);
    plat::KbdReset();
    plat::CritReset();
    plat::FileReset();
    plat::PrnReset();
    KbdSetEndHandler(nullptr);
}

void PlatExit(int status) {
    PrnClose();
    PlatStopTerminal();
    std::fflush(nullptr);
    std::exit(status);
}
