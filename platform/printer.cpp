// printer.cpp - the printer stream.
//
// Bytes go out unbuffered, one write per call, to one of:
//   "file:PATH" or a plain PATH   a file or device, appended to;
//   "pipe:COMMAND"                the standard input of /bin/sh -c COMMAND.
// The default is the file talloway.prn in the current directory, so that
// printing works on any machine.  A destination that cannot be opened and a
// write that fails raise the critical error with Retry and Fail allowed;
// Retry carries on with the bytes not yet written.
#include "platform/platform.h"
#include "platform/plat_internal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* kDefaultDestination = "talloway.prn";
constexpr const char* kFilePrefix = "file:";
constexpr const char* kPipePrefix = "pipe:";

std::string g_destination = kDefaultDestination;
int g_fd = -1;          // the open stream, -1 when closed
pid_t g_child = -1;     // the command of a pipe destination

bool StartsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

int OpenFile(const char* path) {
    return plat::MoveAbove2(open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
}

// Starts the command with a pipe on its standard input.  Its output and
// error output go to /dev/null so that nothing it says lands on the screen.
// SIGPIPE is ignored in this process from now on, so that a command that
// has gone makes a write fail (EPIPE) instead of killing the program.
int OpenPipe(const char* command) {
    std::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    int readEnd = plat::MoveAbove2(ends[0]);
    int writeEnd = plat::MoveAbove2(ends[1]);
    if (readEnd < 0 || writeEnd < 0) {
        int err = errno;
        if (readEnd >= 0) close(readEnd);
        if (writeEnd >= 0) close(writeEnd);
        errno = err;
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        int err = errno;
        close(readEnd);
        close(writeEnd);
        errno = err;
        return -1;
    }
    if (pid == 0) {
        // Child: only async-signal-safe calls until exec.
        int null = open("/dev/null", O_WRONLY);
        dup2(readEnd, 0);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(readEnd);
    g_child = pid;
    return writeEnd;
}

int Open() {
    static bool closeAtExit = false;
    if (!closeAtExit) {
        closeAtExit = true;
        std::atexit(PrnClose);   // a pipe's command gets all it was sent
    }
    const std::string& d = g_destination;
    if (StartsWith(d, kPipePrefix)) return OpenPipe(d.c_str() + std::strlen(kPipePrefix));
    if (StartsWith(d, kFilePrefix)) return OpenFile(d.c_str() + std::strlen(kFilePrefix));
    return OpenFile(d.c_str());
}

// A full device is the printer out of paper; anything else a write fault.
int CritCodeFor(int err) {
    return (err == ENOSPC || err == EDQUOT) ? CE_PRINTER_OUT_OF_PAPER : CE_WRITE_FAULT;
}

}  // namespace

namespace plat {
void PrnReset() { PrnSetDestination(nullptr); }
}

// A null or empty destination selects the default.
void PrnSetDestination(const char* destination) {
    PrnClose();
    g_destination = (destination && *destination) ? destination : kDefaultDestination;
}

int PrnWrite(const void* buf, int n) {
    if (n <= 0 || !buf) return n == 0 ? 0 : -1;
    const char* p = static_cast<const char*>(buf);
    int done = 0;
    for (;;) {
        int err = 0;
        if (g_fd < 0) g_fd = Open();
        if (g_fd < 0) {
            err = errno;
        } else {
            while (done < n) {
                ssize_t put = write(g_fd, p + done, static_cast<size_t>(n - done));
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) {
                    err = put < 0 ? errno : EIO;
                    break;
                }
                done += static_cast<int>(put);
            }
            if (done == n) return n;
            // A command that has gone takes nothing more: Retry starts it
            // again for the rest.
            if (g_child >= 0) PrnClose();
        }
        switch (PlatRaiseCritErr(CritCodeFor(err), 0, CE_ALLOW_RETRY | CE_ALLOW_FAIL)) {
            case CE_RETRY:
                continue;
            case CE_IGNORE:
                return n;
            default:
                return -1;
        }
    }
}

void PrnClose() {
    if (g_fd >= 0) close(g_fd);
    g_fd = -1;
    if (g_child >= 0) {
        int status;
        while (waitpid(g_child, &status, 0) < 0 && errno == EINTR) {
        }
        g_child = -1;
    }
}
