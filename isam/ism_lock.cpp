// ism_lock.cpp - the write lock around each write operation, and readers.
//
// The data file's FileLock says "open for changes"; the write lock
// (platform/write_lock.cpp) says "a change is under way" when exclusive and
// "someone is reading" when shared.  Write operations take it through
// WriteGuard, so the lock is held from an operation's first write to its
// last, undo included.  A failure to take it at all (a file system without
// record locks) does not stop the operation: the pair is still guarded
// against other writers by FileLock, and only a reader beside it could
// then see half an operation.
#include <cerrno>

#include "isam/ism_internal.h"

namespace {

FileWaitNotice g_hook = nullptr;

void Take(IsmFile& f) {
    if (f.writeDepth++ == 0) FileLockWrites(f.dataHandle, true, g_hook);
}

void Give(IsmFile& f) {
    if (f.writeDepth > 0 && --f.writeDepth == 0) FileUnlockWrites(f.dataHandle);
}

}  // namespace

namespace ism {

FileWaitNotice WaitHook() { return g_hook; }

WriteGuard::WriteGuard(IsmFile* f) : file_(f && !f->reader ? f : nullptr) {
    if (file_) Take(*file_);
}

WriteGuard::~WriteGuard() {
    if (file_) Give(*file_);
}

}  // namespace ism

void ISMSetWaitHook(FileWaitNotice hook) { g_hook = hook; }

int ISMHoldWrites(int handle) {
    IsmFile* f = ism::Begin(handle).file;
    if (!f) return -1;
    if (f->reader) {
        ISMErr = ISMERR_NOT_OPEN;
        return -1;
    }
    Take(*f);
    return 0;
}

int ISMReleaseWrites(int handle) {
    IsmFile* f = ism::Begin(handle).file;
    if (!f) return -1;
    if (f->reader || f->writeDepth == 0) {
        ISMErr = ISMERR_NOT_OPEN;
        return -1;
    }
    Give(*f);
    return 0;
}
