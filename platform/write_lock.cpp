// write_lock.cpp - the pair's second lock, the one that lets readers work
// while the program has the pair open.
//
// Two locks sit on the data file, and they never meet:
//   FileLock        flock(), exclusive: "this pair is open for changes".
//                   The program holds it as long as the pair is open; a
//                   second program, or a tool command that writes, is
//                   refused at once.
//   FileLockWrites  an open-file-description record lock (fcntl OFD) over
//                   the whole file.  The one holding FileLock takes it
//                   exclusive for the length of each write operation only;
//                   a reader takes it shared for its whole run.  So a
//                   reader starts between two operations and sees the pair
//                   as the last one left it, and the next write waits until
//                   the reader is done.
// On Linux flock() and fcntl() locks are separate (on local file systems),
// so the reader's shared lock never collides with the holder's FileLock.
// OFD locks belong to the open file, not the process: a test can hold a
// reader's lock and a writer's in one process and see them collide.
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Half a second of waiting before the caller is told, so that the ordinary
// few milliseconds of someone else's operation pass without a word.
constexpr long kNoticeAfterMs = 500;

FileWaitCancel g_cancel = nullptr;

long NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

int SetLock(int fd, short type) {
    struct flock l{};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = 0;
    l.l_len = 0;   // the whole file, however long it grows
    return fcntl(fd, F_OFD_SETLK, &l);
}

void Pause(long ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

}  // namespace

int FileTryLockWrites(int fd, bool exclusive) {
    if (fd < 3) {
        errno = EBADF;
        return -1;
    }
    return SetLock(fd, exclusive ? F_WRLCK : F_RDLCK) == 0 ? 0 : -1;
}

int FileLockWithin(int fd, int ms) {
    const long start = NowMs();
    for (;;) {
        if (FileLock(fd) == 0) return 0;
        if (FileLastError() != EWOULDBLOCK || NowMs() - start >= ms) return -1;
        Pause(2);
    }
}

int FileLockWrites(int fd, bool exclusive, FileWaitNotice notice) {
    // Polled rather than blocking: a blocking wait could not tell the user
    // after half a second, and a signal (a resized terminal) would cut it.
    long start = NowMs();
    long pause = 1;
    bool told = false;
    for (;;) {
        if (FileTryLockWrites(fd, exclusive) == 0) break;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return -1;
        if (!told && notice && NowMs() - start >= kNoticeAfterMs) {
            told = true;
            notice(true);
        }
        if (told && g_cancel && g_cancel()) {
            notice(false);
            errno = ECANCELED;
            return -1;
        }
        Pause(pause);
        if (pause < 20) pause *= 2;
    }
    if (told) notice(false);
    return 0;
}

void FileSetWaitCancel(FileWaitCancel cancel) { g_cancel = cancel; }

std::vector<std::string> FileOpenedBy(const char* path) {
    struct stat want {};
    if (!path || stat(path, &want) != 0) return {};
    DIR* proc = opendir("/proc");
    if (!proc) return {};
    std::vector<std::string> words;
    const std::string self = std::to_string(getpid());
    while (dirent* p = readdir(proc)) {
        const std::string pid = p->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
        const std::string fds = "/proc/" + pid + "/fd";
        DIR* d = opendir(fds.c_str());   // only our own processes let us look
        if (!d) continue;
        bool has = false;
        while (dirent* e = readdir(d)) {
            struct stat st {};
            if (e->d_name[0] != '.' && stat((fds + "/" + e->d_name).c_str(), &st) == 0 && st.st_dev == want.st_dev &&
                st.st_ino == want.st_ino) {
                has = true;
                break;
            }
        }
        closedir(d);
        if (!has) continue;
        std::FILE* f = std::fopen(("/proc/" + pid + "/cmdline").c_str(), "re");
        if (!f) continue;
        std::string all;
        char buf[512];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0 && all.size() < 4096;) all.append(buf, n);
        std::fclose(f);
        for (size_t at = 0; at < all.size();) {
            size_t end = all.find('\0', at);
            if (end == std::string::npos) end = all.size();
            words.push_back(all.substr(at, end - at));
            at = end + 1;
        }
        break;
    }
    closedir(proc);
    return words;
}

bool FileIsAt(int fd, const char* path) {
    struct stat open{}, named{};
    return fd >= 0 && path && fstat(fd, &open) == 0 && stat(path, &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

bool FileUnlinked(int fd) {
    struct stat open{};
    return fd >= 0 && fstat(fd, &open) == 0 && open.st_nlink == 0;
}

int FileUnlockWrites(int fd) {
    if (fd < 3) {
        errno = EBADF;
        return -1;
    }
    return SetLock(fd, F_UNLCK) == 0 ? 0 : -1;
}
