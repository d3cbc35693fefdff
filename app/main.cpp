// main.cpp - the program's entry: settings, the terminal, the main menu.
#include "app/app.h"
#include "platform/platform.h"

int main() {
    LoadSettings();
    PlatStartTerminal();
    KbdSetEndHandler(EndProgram);
    const int status = RunMainMenu();
    PrnClose();
    PlatStopTerminal();
    return status;
}
