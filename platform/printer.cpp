// printer.cpp - the printer stream.
//
// Bytes go out unbuffered, one write per call, to one of:
//   talloway.prn (the default)   a private file in the current directory:
//                                created 0600, never through a symbolic
//                                link, only a regular file of this user;
//   "file:PATH" or a plain PATH  a file, device or FIFO the user named,
//                                appended to (a new file is created 0600,
//                                since what goes to a printer is people's
//                                names and addresses);
//   "pipe:COMMAND"               the standard input of /bin/sh -c COMMAND.
//
// Nothing here ever waits without end: a device or FIFO is opened and
// written non-blocking, each write waits in poll() for at most the timeout
// (30 s unless PrnSetTimeout says otherwise), and the end of a command is
// waited for just as long.  A destination that cannot be opened, and one
// that takes no byte within the timeout, raise the critical error as a
// printer that is not ready; a write that fails raises it as a write fault
// (out of paper for a full device).  Retry and Fail are allowed; Retry
// carries on with the bytes not yet written.  SIGINT, SIGTERM and SIGHUP
// end the program (through the keyboard's end of input, which gives the
// terminal back) in the middle of any of these waits.
//
// A command's exit status and the first line of its error output are kept:
// PrnEndJob reports a command that failed or was killed, and a default file
// that was refused, so that the program can say so when a run ends.
#include "platform/platform.h"
#include "platform/plat_internal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <utility>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr const char* kDefaultDestination = "talloway.prn";
constexpr const char* kFilePrefix = "file:";
constexpr const char* kPipePrefix = "pipe:";
constexpr int kDefaultTimeoutMs = 30000;
constexpr int kSliceMs = 100;            // how often a wait looks for an end signal

enum class Kind { Default, File, Pipe };

std::string g_destination = kDefaultDestination;
Kind g_kind = Kind::Default;
std::string g_target;   // the path or the command
int g_timeoutMs = kDefaultTimeoutMs;

int g_fd = -1;          // the open stream, -1 when closed
pid_t g_child = -1;     // the command of a pipe destination (leader of its own group)
int g_childErr = -1;    // its error output (an anonymous file), -1 when none
PrnFailure g_failure;   // what went wrong in this job, empty when nothing did

bool StartsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

long NowMs() {
    struct timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

void KillChild();

// An end signal in the middle of a wait: the command is stopped (a job cut
// short is not handed to a spooler) and the program ends.
void EndIfAsked() {
    if (plat::TermActive() && plat::TermEndRequested()) {
        KillChild();
        plat::KbdEndNow();
    }
}

// A refusal that no Retry can mend: no pop-up, the write fails and the
// reason is kept for the report at the end of the job.
bool Failed() { return !g_failure.what.empty() || !g_failure.status.empty(); }

void Refuse(const std::string& why) {
    if (!Failed()) g_failure.what = why;
    errno = EPERM;
}

// The default file: private, and only ever the regular file of this name.
int OpenDefault(const char* path, bool* refused) {
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == ELOOP) {
            *refused = true;
            Refuse(std::string(path) + " is a symbolic link; it is not followed (remove it, or name a printer)");
        }
        return -1;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        *refused = true;
        Refuse(std::string(path) + (S_ISREG(st.st_mode) ? " belongs to another user" : " is not a regular file") +
               "; it is not written to");
        return -1;
    }
    // A file left by an older version may be readable by others.
    if ((st.st_mode & 077) != 0) fchmod(fd, 0600);
    return plat::MoveAbove2(fd);
}

int OpenNamed(const char* path) {
    return plat::MoveAbove2(open(path, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0600));
}

// Starts the command with a pipe on its standard input (non-blocking on our
// side), its output to /dev/null and its error output to an anonymous file
// that is read when it has ended.  It runs in a process group of its own so
// that stopping it stops whatever it started.  SIGPIPE is ignored in this
// process from now on, so that a command that has gone makes a write fail
// (EPIPE) instead of killing the program.
int OpenPipe(const char* command) {
    std::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    int readEnd = plat::MoveAbove2(ends[0]);
    int writeEnd = plat::MoveAbove2(ends[1]);
    int errFile = plat::MoveAbove2(memfd_create("talloway-printer-errors", MFD_CLOEXEC));
    if (readEnd < 0 || writeEnd < 0 || errFile < 0) {
        int err = errno;
        for (int fd : {readEnd, writeEnd, errFile})
            if (fd >= 0) close(fd);
        errno = err;
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        int err = errno;
        close(readEnd);
        close(writeEnd);
        close(errFile);
        errno = err;
        return -1;
    }
    if (pid == 0) {
        // Child: only async-signal-safe calls until exec.
        setpgid(0, 0);
        int null = open("/dev/null", O_WRONLY);
        dup2(readEnd, 0);
        if (null >= 0) dup2(null, 1);
        dup2(errFile, 2);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
        execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(pid, pid);   // also here, so that a kill right away finds the group
    close(readEnd);
    fcntl(writeEnd, F_SETFL, fcntl(writeEnd, F_GETFL) | O_NONBLOCK);
    g_child = pid;
    g_childErr = errFile;
    return writeEnd;
}

int Open(bool* refused) {
    static bool closeAtExit = false;
    if (!closeAtExit) {
        closeAtExit = true;
        std::atexit(PrnClose);   // a pipe's command gets all it was sent
    }
    switch (g_kind) {
    case Kind::Pipe: return OpenPipe(g_target.c_str());
    case Kind::Default: return OpenDefault(g_target.c_str(), refused);
    case Kind::File: break;
    }
    return OpenNamed(g_target.c_str());
}

// The first line of what the command wrote to its error output, without
// control characters, at most 200 bytes.
std::string FirstErrorLine() {
    if (g_childErr < 0) return "";
    char buf[201];
    ssize_t n = pread(g_childErr, buf, sizeof buf - 1, 0);
    std::string line;
    for (ssize_t i = 0; i < n && buf[i] != '\n' && buf[i] != '\r'; ++i) {
        unsigned char c = static_cast<unsigned char>(buf[i]);
        line += (c < 0x20 || c == 0x7F) ? ' ' : static_cast<char>(c);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

void NoteExit(int status) {
    std::string what;
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        what = "exit status " + std::to_string(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        what = std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    }
    if (what.empty() || Failed()) return;
    g_failure = {FirstErrorLine(), what};
}

void ForgetChild() {
    g_child = -1;
    if (g_childErr >= 0) close(g_childErr);
    g_childErr = -1;
}

// Waits up to `ms` for the command; true when it has ended (and is noted).
bool WaitChild(long ms) {
    long until = NowMs() + ms;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(g_child, &status, WNOHANG);
        if (r == g_child) {
            NoteExit(status);
            ForgetChild();
            return true;
        }
        if (r < 0 && errno != EINTR) {   // not ours to wait for any more
            ForgetChild();
            return true;
        }
        EndIfAsked();
        long left = until - NowMs();
        if (left <= 0) return false;
        poll(nullptr, 0, static_cast<int>(left < kSliceMs ? left : kSliceMs));
    }
}

void KillChild() {
    if (g_child < 0) return;
    kill(-g_child, SIGTERM);
    kill(g_child, SIGTERM);
    if (g_fd >= 0) close(g_fd);
    g_fd = -1;
    if (!WaitChild(2000)) {
        kill(-g_child, SIGKILL);
        kill(g_child, SIGKILL);
        int status;
        while (waitpid(g_child, &status, 0) < 0 && errno == EINTR) {}
        NoteExit(status);
        ForgetChild();
    }
}

// Writes what is left of buf[done..n) to fd, waiting in poll() while it
// takes nothing.  0 when all is written; otherwise the error number
// (ETIMEDOUT when nothing went out for the whole timeout).
int WriteAll(int fd, const char* p, size_t n, size_t& done) {
    long idleSince = NowMs();
    while (done < n) {
        EndIfAsked();
        ssize_t put = write(fd, p + done, n - done);
        if (put > 0) {
            done += static_cast<size_t>(put);
            idleSince = NowMs();
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno != EAGAIN) return errno;
        if (put == 0) return EIO;
        long left = idleSince + g_timeoutMs - NowMs();
        if (left <= 0) return ETIMEDOUT;
        struct pollfd pfd = {fd, POLLOUT, 0};
        poll(&pfd, 1, static_cast<int>(left < kSliceMs ? left : kSliceMs));
    }
    return 0;
}

int CritCodeFor(int err) {
    if (err == ENOSPC || err == EDQUOT) return CE_PRINTER_OUT_OF_PAPER;
    if (err == ETIMEDOUT) return CE_PRINTER_NOT_READY;
    return CE_WRITE_FAULT;
}

// Asks the operator about a failure; true to try again.  Ignore counts the
// bytes as written (*ignored).
bool AskAgain(int code, bool* ignored) {
    switch (PlatRaiseCritErr(code, 0, CE_ALLOW_RETRY | CE_ALLOW_FAIL)) {
    case CE_RETRY: return true;
    case CE_IGNORE: *ignored = true; return false;
    default: return false;
    }
}

// The path a whole document replaces: the file itself, or for a named link
// (the user's choice) the file it points at.
std::string ReplacedPath(const std::string& path) {
    if (g_kind == Kind::File) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            std::string r = real;
            free(real);
            return r;
        }
    }
    return path;
}

// Writes a whole document to a regular file under a temporary name beside
// it (mode 0600), synced, then renamed over the name.  0 or an error number.
int ReplaceFile(const std::string& path, const char* p, size_t n) {
    std::string tmpl = path + ".XXXXXX";
    int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    size_t done = 0;
    int err = WriteAll(fd, p, n, done);
    if (err == 0 && fsync(fd) != 0) err = errno;
    if (close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && rename(tmpl.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) unlink(tmpl.c_str());
    return err;
}

}  // namespace

namespace plat {
void PrnReset() {
    PrnSetDestination(nullptr);
    g_timeoutMs = kDefaultTimeoutMs;
}
}  // namespace plat

// A null or empty destination selects the default.
void PrnSetDestination(const char* destination) {
    PrnClose();
    g_failure = {};
    g_destination = (destination && *destination) ? destination : kDefaultDestination;
    if (StartsWith(g_destination, kPipePrefix)) {
        g_kind = Kind::Pipe;
        g_target = g_destination.substr(std::strlen(kPipePrefix));
    } else if (g_destination == kDefaultDestination) {
        g_kind = Kind::Default;
        g_target = g_destination;
    } else {
        g_kind = Kind::File;
        g_target = StartsWith(g_destination, kFilePrefix) ? g_destination.substr(std::strlen(kFilePrefix))
                                                          : g_destination;
    }
}

void PrnSetTimeout(int ms) { g_timeoutMs = ms > 0 ? ms : kDefaultTimeoutMs; }

bool PrnIsCommand() { return g_kind == Kind::Pipe; }

int PrnWrite(const void* buf, int n) {
    if (n <= 0 || !buf) return n == 0 ? 0 : -1;
    const char* p = static_cast<const char*>(buf);
    size_t done = 0;
    for (;;) {
        int err = 0;
        bool refused = false;
        int code = CE_WRITE_FAULT;
        if (g_fd < 0) g_fd = Open(&refused);
        if (refused) return -1;
        if (g_fd < 0) {
            err = errno;
            code = (err == ENOSPC || err == EDQUOT) ? CE_PRINTER_OUT_OF_PAPER : CE_PRINTER_NOT_READY;
        } else {
            err = WriteAll(g_fd, p, static_cast<size_t>(n), done);
            if (err == 0) return n;
            code = CritCodeFor(err);
            // A command that has gone takes nothing more: Retry starts it
            // again for the rest.
            if (g_child >= 0 && err != ETIMEDOUT) PrnClose();
        }
        bool ignored = false;
        if (AskAgain(code, &ignored)) continue;
        return ignored ? n : -1;
    }
}

namespace {

// A document sent as a stream, in pieces PrnWrite takes.
int WriteStream(const char* p, size_t n) {
    constexpr size_t kPiece = 1u << 20;
    for (size_t done = 0; done < n;) {
        size_t chunk = n - done < kPiece ? n - done : kPiece;
        if (PrnWrite(p + done, static_cast<int>(chunk)) != static_cast<int>(chunk)) return -1;
        done += chunk;
    }
    return 0;
}

}  // namespace

int PrnWriteDocument(const void* buf, size_t n, const char* defaultFile) {
    const char* p = static_cast<const char*>(buf);
    if (g_kind == Kind::Pipe) return WriteStream(p, n);
    PrnClose();
    const std::string target = g_kind == Kind::Default && defaultFile && *defaultFile ? defaultFile : g_target;
    struct stat st{};
    bool exists = lstat(target.c_str(), &st) == 0;
    if (g_kind == Kind::Default && exists && (S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode) || st.st_uid != geteuid())) {
        bool refused = false;
        int fd = OpenDefault(target.c_str(), &refused);   // says why it is refused
        if (fd >= 0) close(fd);
        return -1;
    }
    if (g_kind == Kind::File && exists && stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        return WriteStream(p, n);   // a device or FIFO takes it as a stream
    }
    const std::string path = ReplacedPath(target);
    for (;;) {
        int err = ReplaceFile(path, p, n);
        if (err == 0) return 0;
        bool ignored = false;
        if (AskAgain(CritCodeFor(err), &ignored)) continue;
        return ignored ? 0 : -1;
    }
}

std::string PrnDestinationName(const char* defaultFile) {
    if (g_kind == Kind::Default) return defaultFile && *defaultFile ? defaultFile : g_target;
    if (g_kind == Kind::File) return g_target;
    // The command's first word without its directory: "lp", not the
    // options that follow it.
    const size_t start = g_target.find_first_not_of(" \t");
    if (start == std::string::npos) return g_target;
    std::string word = g_target.substr(start, g_target.find_first_of(" \t", start) - start);
    const size_t slash = word.rfind('/');
    return slash == std::string::npos || slash + 1 == word.size() ? word : word.substr(slash + 1);
}

void PrnClose() {
    if (g_fd >= 0) close(g_fd);
    g_fd = -1;
    if (g_child >= 0 && !WaitChild(g_timeoutMs)) KillChild();
}

int PrnEndJob() {
    if (g_fd >= 0) close(g_fd);
    g_fd = -1;
    while (g_child >= 0) {
        if (WaitChild(g_timeoutMs)) break;
        bool ignored = false;
        if (!AskAgain(CE_PRINTER_NOT_READY, &ignored)) KillChild();
    }
    return Failed() ? -1 : 0;
}

PrnFailure PrnTakeFailure() {
    PrnFailure f;
    std::swap(f, g_failure);
    return f;
}
