// testkit.h - the test kit: what the tests (and the benchmark) use to watch
// and steer the libraries, and that the program and the tool never link.
//
// The libraries keep only the seams: the file services' observer and fault
// injector (platform/platform.h), and a few private settings that the knobs
// below turn (the page cache's size, the mapped reads, the transfer
// counters, the index's held-back header, the pinned year).  Here are the
// knobs themselves and the power-cut recorder, which watches through the
// observer.  Library target talloway_testkit; link it beside the libraries
// a test uses.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <string>

// ------------------------------------------------------------ file services

// Sets the page cache's size in pages (0 turns the cache off) and drops
// every cached page; the reads no longer go through mappings.
void FileCacheSetPages(int pages);

// FileSetMapping(false) drops the mappings of open files (reads go to the
// page cache or the file); FileSetMapping(true) maps the files opened from
// then on.
void FileSetMapping(bool on);

// Counters of the transfers through FileReadAt and FileWriteAt: calls (a
// block or record each, failed ones included), the read and write system
// calls that carried them, and the reads the cache answered without one.
struct FileStats {
    long reads;
    long writes;
    long sysReads;
    long sysWrites;
    long cacheHits;
};
void FileStatsReset();              // every counter to 0
FileStats FileStatsGet();           // all descriptors together
FileStats FileStatsOf(int fd);      // one descriptor, since it was opened

// Power cuts (file_record.cpp).  FileRecordStart watches one
// directory: the files in it as they stand count as on the disk, and from
// then on every change the file services make there (FileObserver) is kept
// as an event, numbered from 0.  FileRecordCut builds, in the existing empty
// directory toDir, the files that a disk could hold had the power failed
// after the first `events` of them:
//   contents  what a file held at its last FileSync is on the disk.  Of the
//             writes since, each FILE_PAGE_SIZE-byte block of the file holds
//             one of the versions it went through (none of them: LoseAll;
//             the last: KeepAll, a crash of the process with the system's
//             cache intact; one drawn from the seed: KeepSome), so a write
//             over several blocks can be torn at a block boundary; the size
//             is one of the sizes the file had since the sync.
//   names     a create, rename, link or delete is on the disk once the
//             directory is synced (FileSyncDir); of the later ones a prefix
//             in their order (none, all, or drawn from the seed).
// The files directly in the watched directory are built, and those one
// directory down (a command's private directory beside the pair: made with
// its files, renamed whole, emptied into the watched one): a name in such
// a directory is on the disk once that directory is synced, with the
// changes before it in their order, as any name; a directory renamed
// through the file services takes its names with it (a DirRenamed event).
// A directory without files is not built.  `what` says what was chosen.  0, or -1 when a file cannot be written.  A change made
// past the file services (a plain system call) is not seen; a name found
// holding another file at its next open counts as on the disk from then.
enum class FileEventKind { None, Written, Truncated, Synced, Created, Renamed, Linked, Deleted, DirSynced, Adopted,
                           DirRenamed };
struct PowerCut {
    enum Mode { LoseAll, KeepAll, KeepSome } mode = KeepSome;
    uint64_t seed = 0;
};
void FileRecordStart(const char* dir);
void FileRecordStop();
// Looks over the watched directory at once for what would be noticed at
// the next open: a name the recorder has not met, or one holding another
// file (a command that renamed its work into place past the file services).
void FileRecordLook();
long FileRecordMark();                        // events so far
FileEventKind FileRecordKind(long event);
std::string FileRecordDescribe(long event);   // "write maillst_.DAT @316 +158", for messages
int  FileRecordCut(long events, const PowerCut& cut, const char* toDir, std::string* what = nullptr);

// ------------------------------------------------------------------- index

// Whether the index holds back the rewrite of block 0 to the end of an
// operation (the default); off, every rewrite is written where it happens,
// so that a test can compare the two files.
void IDXSetHoldBack(bool on);

// ------------------------------------------------------------------- forms

// CurrentYear() returns `year` until PinCurrentYear(0) gives the local
// clock back.
void PinCurrentYear(int year);
