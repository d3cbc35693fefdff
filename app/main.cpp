// main.cpp - the program's entry: the command line, the terminal, settings,
// the main menu.
//
//   talloway            the full-screen program
//   talloway --help     what it is and how it is started (also -h)
//   talloway --version  the version
//   talloway --check-settings
//                       every setting that cannot be used, one a line with
//                       the settings file's line number; status 1 if any
// They print to standard output and end before the terminal is looked at
// (status 0 but as said).  Anything else on the command line is a usage error: a line
// on standard error, status 2.  A terminal the program cannot run in is
// refused with a line that says what is needed, status 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app.h"
#include "isam/isam.h"
#include "maillist/settings.h"
#include "platform/platform.h"

namespace {

constexpr int kExitUsage = 2;
constexpr const char* kUsage = "Usage: talloway [--help | --version | --check-settings]\n";

void PrintHelp() {
    std::fputs(kUsage, stdout);
    std::printf(
        "\n"
        "Keeps a mailing list full screen: add, update, delete and search names\n"
        "and addresses, and print labels and envelopes.  The files maillst_.DAT\n"
        "and maillst_.IDX are in the current directory.  It needs a terminal of at\n"
        "least %d columns and %d rows that can move the cursor.\n"
        "\n"
        "  -h, --help        show this help\n"
        "      --version     show the version\n"
        "  --check-settings  name every setting that cannot be used, with its line\n"
        "                    in the settings file; status 1 if there is one\n"
        "\n"
        "Settings come from talloway.cfg (or $TALLOWAY_CONFIG); see talloway(1).\n"
        "The files are checked, repaired, imported and exported with talloway-tool.\n",
        TERM_MIN_COLS, TERM_MIN_ROWS);
}

// The settings as the program would read them, every problem on a line of
// its own; "SETTINGS-FILE: no problems" when there is none.
int CheckSettings() {
    LoadSettings();
    const std::vector<std::string> problems = SettingsProblems();
    for (const std::string& p : problems) std::printf("%s\n", p.c_str());
    if (problems.empty()) std::printf("%s: no problems\n", maillist::SettingsFilePath());
    return problems.empty() ? 0 : 1;
}

int UsageError(const char* what, const char* arg) {
    std::fprintf(stderr, "talloway: %s %s\n", what, arg);
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

// -1 to run the program, else the exit status.  With both --help and
// --version the first one given is done.
int HandleArguments(int argc, char** argv) {
    const char* asked = nullptr;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!optionsEnded && std::strcmp(arg, "--") == 0) {
            optionsEnded = true;
        } else if (!optionsEnded && (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 ||
                                     std::strcmp(arg, "--version") == 0 || std::strcmp(arg, "--check-settings") == 0)) {
            if (!asked) asked = arg;
        } else if (!optionsEnded && arg[0] == '-' && arg[1] != '\0') {
            return UsageError("unknown option", arg);
        } else {
            return UsageError("takes no operands:", arg);
        }
    }
    if (!asked) return -1;
    if (std::strcmp(asked, "--version") == 0) {
        std::printf("talloway %s\n", TALLOWAY_VERSION);
    } else if (std::strcmp(asked, "--check-settings") == 0) {
        return CheckSettings();
    } else {
        PrintHelp();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int handled = HandleArguments(argc, argv);
    if (handled != -1) return std::fflush(stdout) == 0 ? handled : 1;
    char why[200];
    if (!PlatTerminalUsable(why, sizeof why)) {
        std::fprintf(stderr, "%s\n", why);
        return 1;
    }
    // The index written behind, as fast as the pair can be kept (nothing
    // acknowledged is lost: the marker has the next open mend it), unless
    // TALLOWAY_WRITE_BEHIND says off.
    if (!std::getenv("TALLOWAY_WRITE_BEHIND")) ISMSetWriteBehind(true);
    LoadSettings();
    PlatStartTerminal();
    KbdSetEndHandler(EndProgram);
    const int status = RunMainMenu();
    PrnClose();
    PlatStopTerminal();
    return status;
}
