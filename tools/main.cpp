// main.cpp - talloway-tool, the companion tool for the mailing list's files.
#include <cstdio>
#include <cstdlib>

#include "isam/isam.h"
#include "tools/tool.h"

int main(int argc, char** argv) {
    // The index written behind unless TALLOWAY_WRITE_BEHIND says off (as
    // the program).
    if (!std::getenv("TALLOWAY_WRITE_BEHIND")) ISMSetWriteBehind(true);
    tool::Io io{stdout, stderr, stdin};
    int status = tool::ToolMain(argc, argv, io);
    if (std::fflush(stdout) != 0 && status == tool::kExitOk) {
        std::perror("talloway-tool: standard output");
        return tool::kExitFailed;
    }
    return status;
}
