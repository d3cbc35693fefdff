// platform.h - our stand-in for the PC underneath the program.
//
// Five services, each a handful of free functions over one piece of state:
//
//   Video     8 display pages of 4096 bytes in memory, the video mode, the
//             displayed page and the hardware cursor.  A presenter shows the
//             displayed page: the terminal presenter (ncursesw) for the real
//             program, the headless one (no output at all) for tests, which
//             read the cells straight out of VidMemory().
//   Keyboard  one queue of 16-bit PC key codes (scan code * 256 + character).
//             The terminal presenter fills it from the terminal; tests push
//             scripted keys with KbdPush().
//   Critical-error vector
//             the handler that device operations (only the printer stream,
//             here) ask what to do when a write fails.
//   Files     a thin POSIX layer (one system call per block written; reads
//             through a page cache, or one system call per block with it
//             off) with a fault injector that tests use to fail the Nth
//             read, write or close, and an observer of every change (the
//             test kit's power-cut recorder, testkit/testkit.h).
//   Printer   a byte stream to a file, a device or a command.
//
// Nothing here knows about windows, forms or records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---------------------------------------------------------------- video ----

constexpr int VID_PAGES     = 8;
constexpr int VID_PAGE_SIZE = 4096;
constexpr int VID_ROWS      = 25;
constexpr int VID_COLS      = 80;

// Video modes: 3 is 80x25 colour text, 7 is 80x25 monochrome text.  Any other
// value (VID_MODE_NONE) means no usable text screen.
constexpr int VID_MODE_COLOR = 3;
constexpr int VID_MODE_MONO  = 7;
constexpr int VID_MODE_NONE  = 0x13;

// The whole video memory: VID_PAGES * VID_PAGE_SIZE bytes.  Cell (r, c) of
// page p is at p * 4096 + r * 160 + c * 2: character (code page 437), then
// attribute (background high nibble, foreground low nibble).
uint8_t* VidMemory();

// The five video services.
int  VidGetMode();                                 // read video state: the mode
void VidGetCursor(int page, int* row, int* col);   // read cursor position of a page
void VidSetShape(int startLine, int endLine);      // set cursor shape (0x17,0x00 hides)
void VidSetCursor(int page, int row, int col);     // set cursor position on a page
void VidSelectPage(int page);                      // select the displayed page

// Read-back for tests and the presenter.
int VidDisplayedPage();
int VidCursorShape();                              // startLine * 256 + endLine
void VidCursorPos(int page, int* row, int* col);   // same as VidGetCursor

// A character code page 437 lacks, shown in one cell: the terminal shows ch
// in cell (row, col) of the displayed page for as long as that cell keeps
// the byte and attribute it holds now (a message writes a stand-in byte
// there, which is what the video memory keeps).  False, and nothing kept,
// when the terminal cannot show ch in one cell (a wide character, a locale
// without Unicode); headless, every character is kept, for tests to read
// back with VidCharShown (0 where none is shown).
bool VidShowChar(int row, int col, char32_t ch);
char32_t VidCharShown(int row, int col);
// The cell shows its own byte again, whatever was kept for it (for a window
// drawn over it).
void VidForgetChar(int row, int col);
// Whether ch is a character one cell can show: a letter, digit, sign or
// space of one column (Latin, Greek, Cyrillic and their accented letters),
// not a control, a combining mark alone, a character of no width (format
// characters) or one the terminal would show two columns wide (East Asian
// wide and full-width characters, emoji).  The rule is Unicode's own (ICU),
// so it is the same headless and on any terminal; with a terminal up, the
// terminal's locale must also show ch in one column (wcwidth).
bool VidCellChar(char32_t ch);

// Brings the terminal up to date with the displayed page and cursor.  The
// keyboard calls it before every wait for a key; the headless presenter does
// nothing.  Safe to call at any time.
void VidPresent();

// ------------------------------------------------------------- presenters ---

// Starts the terminal presenter on standard output/input.  Sets the video
// mode: 3 for a colour terminal of at least 80x24, 7 for one without colours,
// VID_MODE_NONE when PlatTerminalUsable says no (then
// the terminal is not touched, so that the caller's message prints plainly).
// Page 0 is the terminal's own screen; selecting page 1 enters the alternate
// screen, selecting page 0 again gives the terminal back as it was.
// Installs the signal handlers that keep the terminal usable however the
// program ends.  The terminal is not asked where its cursor is: page 0's
// cursor reads 0,0, and leaving the alternate screen puts the terminal's
// own cursor back wherever it was.
void PlatStartTerminal();

// The smallest terminal the program runs in: rows 0 to 23 hold every window,
// row 24 of the pages belongs to none.
constexpr int TERM_MIN_COLS = 80;
constexpr int TERM_MIN_ROWS = 24;

// Whether standard output is a terminal the program can run in: one whose
// description is known, that can address the cursor, of at least
// TERM_MIN_COLS x TERM_MIN_ROWS.  When it is not, `why` (of `size` bytes)
// says what is needed and what this terminal has.  Sends nothing to the
// terminal.
bool PlatTerminalUsable(char* why, size_t size);

// Leaves the terminal as it was before PlatStartTerminal (idempotent).
void PlatStopTerminal();

// Resets everything to a headless machine in the given mode: video memory
// zeroed, page 0 displayed, cursor 0,0 shape 0x0607, key queue empty, no
// critical-error handler, fault injector cleared.  For tests.
void PlatStartHeadless(int mode = VID_MODE_COLOR);

// Ends the program with the terminal restored (PlatStopTerminal, then exit).
[[noreturn]] void PlatExit(int status);

// ------------------------------------------------------- code page 437 ---

// The one definition of the stored characters: the Unicode character the
// screen shows for each code page 437 byte (0x00 as a blank; 0x01-0x1F and
// 0x7F as the PC display's graphic characters, not as control codes).
char32_t Cp437Char(uint8_t b);
// The byte that shows ch, or -1 when code page 437 lacks it.  0x00 is never
// the answer (a blank is 0x20).
int Cp437Byte(char32_t ch);
// A letter or sign of code page 437 that one may type into a text field:
// 0x80-0xFE less the box-drawing, shade and block characters 0xB0-0xDF.
constexpr bool Cp437Typable(uint8_t b) { return b >= 0x80 && b <= 0xFE && !(b >= 0xB0 && b <= 0xDF); }

// -------------------------------------------------------------- keyboard ---

// Named key codes (scan code * 256 + character), as plain constants so
// that they mix with other key codes in any expression.
constexpr uint16_t KC_ESC       = 0x011B;
constexpr uint16_t KC_ENTER     = 0x1C0D;
constexpr uint16_t KC_TAB       = 0x0F09;
constexpr uint16_t KC_SHIFT_TAB = 0x0F00;
constexpr uint16_t KC_BACKSPACE = 0x0E08;
constexpr uint16_t KC_UP        = 0x4800;
constexpr uint16_t KC_DOWN      = 0x5000;
constexpr uint16_t KC_LEFT      = 0x4B00;
constexpr uint16_t KC_RIGHT     = 0x4D00;
constexpr uint16_t KC_HOME      = 0x4700;
constexpr uint16_t KC_END       = 0x4F00;
constexpr uint16_t KC_PGUP      = 0x4900;
constexpr uint16_t KC_PGDN      = 0x5100;
constexpr uint16_t KC_INSERT    = 0x5200;
constexpr uint16_t KC_DELETE    = 0x5300;
constexpr uint16_t KC_F1        = 0x3B00;   // F1..F10 are 0x3B00..0x4400
constexpr uint16_t KC_F10       = 0x4400;
// Ctrl-C: never typed as a key (the terminal makes it SIGINT), but given as
// one while KbdSetInterruptKey asks for it.
constexpr uint16_t KC_CTRL_C    = 0x2E03;

// The key code that the US layout gives for a printable ASCII character
// (its scan code * 256 + the character); 0 for anything else.
uint16_t KbdCodeFor(char ch);

// The key code of Alt with that key held (character 0, so an extended
// key): the letter's scan code * 256, e.g. Alt+N = 0x3100; the top row
// 1-9, 0, - and = give 0x7800-0x8300.  0 for a non-printable character or
// the space bar.
uint16_t KbdAltCodeFor(char ch);

// BIOS-style read: waits for a key and returns its whole 16-bit code.
// Like KbdGetKeyWhole it starts a new key: the scan code of an extended key
// that KbdGetch had read only half of is dropped.
uint16_t KbdReadKey();

// getch-style read: the character code; for an extended key (character 0)
// returns 0 and keeps the scan code for the next call, which returns it.
int KbdGetch();

// Reads one key whole, for "press any key" waits and single-key commands:
// returns the character code of a plain key and 0 for an extended key, whose
// scan code is consumed too (nothing stays behind in the getch buffer).
int KbdGetKeyWhole();

// From the terminal: the named keys above, F11/F12 (0x8500/0x8600),
// Shift+F1..F10 (0x5400..0x5D00), Ctrl+letter (the letter's scan code and
// the control character), Alt+key (see KbdAltCodeFor); a typed character
// outside ASCII arrives as its code page 437 byte with scan code 0, or as
// 0x00FF when code page 437 lacks it: never a printable ASCII character,
// never an extended key.
//
// In a UTF-8 locale such a character also arrives as itself: KbdKeyChar
// tells it once its key has been read (a form can then say which character
// it cannot take).  In any other locale every character outside ASCII is
// 0x00FF and KbdKeyChar is 0.
//
// Tests: scripted keys.  KbdPushText pushes each printable character with
// its US scan code, and \n or \r as Enter, \t as Tab, \b as Backspace,
// \x1b as Esc; any other byte as that character with scan code 0.
void KbdPush(uint16_t code);
void KbdPushText(const char* text);
size_t KbdPending();
// Whether the key `code` has been typed, without waiting: what the
// terminal holds is read first, and the first such key is taken out of
// the queue (the keys around it stay).  For a wait that a key cancels.
bool KbdTakeKey(uint16_t code);
// A character typed outside ASCII, as the terminal of a UTF-8 locale gives
// it: its code page 437 byte with scan code 0 (0x00FF when code page 437
// lacks it, or for a character below 0x80 there), carrying ch.
void KbdPushChar(char32_t ch);
// The character of the key read last, when it came from KbdPushChar; 0 for
// every other key.
char32_t KbdKeyChar();
// The terminal's bell; headless, only counted (KbdBeeps, since the start).
void KbdBeep();
long KbdBeeps();

// End of input (the terminal hung up, SIGINT, SIGTERM, SIGHUP, or in
// headless mode an empty queue) calls this handler at the next wait for a
// key.  The program installs one that ends it as menu choice 3 would; tests
// install one that throws.  With none installed the platform calls
// PlatExit(0).  The handler must not return.
using KbdEndHandler = void (*)();
void KbdSetEndHandler(KbdEndHandler handler);
// While on, a SIGINT (Ctrl-C) at a wait for a key is the key KC_CTRL_C
// rather than the end of input; SIGTERM and SIGHUP end it as always.
void KbdSetInterruptKey(bool on);
// The signal that ended input (SIGINT, SIGTERM, SIGHUP), 0 when it was
// none (a hung-up terminal, the end of a headless script).
int KbdEndSignal();

// ------------------------------------------------- critical-error vector ---

// Answers a handler gives; the allowed-actions flags passed to it.
// (Plain int constants, so that a handler written as a lambda returns int.)
constexpr int CE_IGNORE = 0, CE_RETRY = 1, CE_ABORT = 2, CE_FAIL = 3;
constexpr int CE_ALLOW_IGNORE = 0x20, CE_ALLOW_RETRY = 0x10, CE_ALLOW_FAIL = 0x08;

// Error codes the platform raises.
constexpr int CE_PRINTER_OUT_OF_PAPER = 9, CE_WRITE_FAULT = 10;
// A printer that cannot be opened or takes nothing for the timeout; past
// the sixteen codes of the PC's table, with a message of its own.
constexpr int CE_PRINTER_NOT_READY = 16;

// Exit status of a program ended by the answer Abort: 2, the answer's own
// number, so that it differs from both a normal end (0) and a display that
// is not in a text mode (1).
constexpr int CE_ABORT_STATUS = 2;

using CritErrVector = int (*)(int errCode, int drive, int allowed);
CritErrVector PlatGetCritErrVector();
void PlatSetCritErrVector(CritErrVector handler);

// Called by device operations: asks the installed handler and returns the
// answer as honoured: CE_IGNORE, CE_RETRY or CE_FAIL.  An answer the allowed
// flags do not permit counts as CE_FAIL; with no handler installed every
// error is answered CE_FAIL; CE_ABORT ends the program (PlatExit) and does
// not return.
int PlatRaiseCritErr(int errCode, int drive, int allowed);

// ------------------------------------------------------------------ files ---

// All calls return -1 on failure and leave the system's error number for
// FileLastError().  Descriptors handed out are never 0, 1 or 2 (and are
// closed on exec); the calls refuse 0, 1 and 2 with EBADF, so that a stray
// "no file" 0 never reaches standard input or output.
//
// Every file of the pair and every file written beside it is opened safely
// (the directory may be shared, and a name in it may have been planted):
// never through a symbolic link (O_NOFOLLOW), an existing file only when it
// is a regular file (a FIFO, device, socket or directory is refused before
// it is ever opened for writing), a new file only as a new one (O_EXCL),
// mode 0600.  Refusals: ELOOP for a symbolic link, EISDIR for a directory,
// EINVAL for any other file that is not regular; FileKindProblem names it
// for the message.  A path the user names outright (an output file, an
// input file) is not opened through these.
int  FileCreate(const char* path);   // new file only (O_EXCL), read/write, mode 0600
int  FileOpen(const char* path);     // existing regular file, read/write
int  FileClose(int fd);              // 0 or -1 (the descriptor is released either way)
int  FileDelete(const char* path);   // 0 or -1
// Reads/writes n bytes at a 32-bit offset; returns the number of bytes
// transferred (a short read at end of file is not an error) or -1.
int  FileReadAt(int fd, uint32_t offset, void* buf, int n);
int  FileWriteAt(int fd, uint32_t offset, const void* buf, int n);
// The bytes [offset, offset + n) of fd's file handed to `look` where they
// lie, with no copy, when the file's mapping serves them: returns the bytes
// looked at (fewer at the end of the file, 0 past it), counted and failed
// by the injector as one read.  -1 when they are not served in place (no
// mapping, or writes held back for the file): nothing was looked at and
// FileReadAt reads them.  -2 on failure: an injected fault, or the file
// found shorter than known while `look` ran (it may have seen a part);
// FileLastError tells.  `look` reads the bytes only while it runs, and
// holds nothing that needs its destructor run while it reads them (a fault
// in the bytes leaves it by a jump), and lets no exception out.
using FileLook = void (*)(const uint8_t* bytes, int n, void* context);
int  FileLookAt(int fd, uint32_t offset, int n, FileLook look, void* context);
// An append with no system call: FileAppendMapped writes as FileWriteAt
// does (counted, failed by the injector and told to the observer as a
// write), but copies the bytes into a shared writable mapping of the file,
// which it lengthens ahead of the appends a step at a time (the observer
// sees a truncation to the new size): the file then ends in zeros past the
// last byte written.  FileEndAt(fd, size) lets the file end at `size` again
// (the bytes appended past it zeroed first, then one cut; no system call
// when the file ends there already); until then a reader of the file must
// take the zeros for its end.  FileSync covers the bytes copied (fdatasync
// writes back the pages dirtied through a mapping).  Where the file is not
// mapped for reads (FileMapping off), the system refuses the mapping, the
// append is long, or it is the first since the file was let end, the
// append is a plain pwrite: a writer that lets the file end after every
// append lengthens and cuts nothing.
int  FileAppendMapped(int fd, uint32_t offset, const void* buf, int n);
int  FileEndAt(int fd, long size);
long FileSize(int fd);               // bytes, or -1
int  FileLock(int fd);               // exclusive advisory lock, non-blocking; 0 or -1
// FileLock, tried again while another holds the lock, for up to `ms`
// milliseconds: a look that takes the lock for a moment (whether the pair's
// last writer ended cleanly) is not taken for an owner.  0 or -1.
int  FileLockWithin(int fd, int ms);
// How long an open of the pair (the program's or a tool command's) waits so:
// far longer than such a look holds the lock, and too short to notice when
// the pair really is in use.
constexpr int kFileLockPatienceMs = 200;
int  FileLastError();                // errno of the last failed call
// Deferred writes, for a file that no other process reads until it is
// renamed into place (the companion tool's private copy of a pair): from
// now on the descriptor's writes are kept in memory pages, seen by its own
// reads and FileSize, and reach the file in offset order, neighbours joined,
// at FileFlush and at FileClose; the pages it reads are kept too.  The
// pages kept never pass limitBytes: to make room, those used longest ago
// are written out (if changed) and dropped.  A failure of such a writing
// out (a full disk), which a read may also meet, may leave part of them
// written: throw the file away.  The page cache is not used for such a
// descriptor.
// keepReads false: only the pages written are kept, and a read of any other
// page goes to the file as without deferring (for a file read through its
// mapping, such as the record manager's index written behind).  The calls
// may come from two threads (the record manager's helper writes out with
// FileFlush); one lock orders them.
int  FileDeferWrites(int fd, size_t limitBytes, bool keepReads = true);
int  FileFlush(int fd);              // 0 or -1; the descriptor goes on deferring
bool FileDeferring(int fd);          // whether FileDeferWrites is in force on fd

// Owns a descriptor of the file services (or, with another Close, any
// number such a call lets go of: an ISAM handle): closed with Close when
// this goes, unless Release() took it back first.  -1 holds nothing.
template <int (*Close)(int)>
struct Owned {
    int fd = -1;
    Owned() = default;
    explicit Owned(int fd) : fd(fd) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { Reset(); }
    // Closes what it holds and holds `to` instead.
    void Reset(int to = -1) {
        if (fd >= 0) Close(fd);
        fd = to;
    }
    // Gives up what it holds without closing it.
    int Release() {
        const int held = fd;
        fd = -1;
        return held;
    }
};
// A descriptor closed with FileClose when this goes (and with it the locks
// it holds).
using FileGuard = Owned<FileClose>;

// Readers while the pair is open elsewhere.  FileOpenRead opens an existing
// file for reading only: every write through it fails (EBADF), so a reader
// cannot change a file even by mistake.
int  FileOpenRead(const char* path);

// A file of this process's own with no name, read/write, for a private
// copy: made in TMPDIR (else /tmp) with O_TMPFILE, or, where the file
// system cannot, under a new name that is removed at once; so no end of the
// process (a signal, a kill) leaves it behind.  FileReopenRead opens the
// same file anew for reading only.  FileTempDir names the directory, for
// messages.  -1 with the system's error on failure.
int  FileCreateTemp();
// 0 when the directory that holds `path` can take new files (the marker,
// the journal), else the system's reason (EACCES, EROFS, ...).
int  FileDirWritable(const char* path);
int  FileReopenRead(int fd);
const char* FileTempDir();

// What keeps `path` from being opened as a file of the pair, for messages:
// "a symbolic link", "a directory", "a FIFO", "a device", "a socket", or
// null when it is a regular file or is not there.
const char* FileKindProblem(const char* path);

// The process that holds FileLock on the file, where the system tells
// (/proc/locks, matched by device and inode); 0 when it does not.
int  FileLockHolder(const char* path);
// The write lock, a second lock on the data file apart from FileLock's
// (write_lock.cpp): exclusive for the length of each write operation of the
// one that holds FileLock, shared for the whole run of a reader.
// FileLockWrites waits as long as it takes; when the wait passes half a
// second it calls notice(true) once, and notice(false) once the lock is
// taken.  0, or -1 when the system refuses the lock itself (errno set).
// FileTryLockWrites does not wait: -1 with EAGAIN when another holds it.
// Closing the descriptor releases it.
using FileWaitNotice = void (*)(bool waiting);
int  FileLockWrites(int fd, bool exclusive, FileWaitNotice notice);
// A wait of FileLockWrites that the user may cut short: once its notice has
// been given, cancel() is asked at each look, and when it says true the
// wait ends with -1 and ECANCELED (notice(false) told first).  Null (the
// default): the wait goes on until the lock is taken.
using FileWaitCancel = bool (*)();
void FileSetWaitCancel(FileWaitCancel cancel);
// The words of the command line of another process that has `path` open
// (a reader of the pair), where the system shows it; empty when none is
// found.  For a message that names who holds a wait up.
std::vector<std::string> FileOpenedBy(const char* path);
int  FileTryLockWrites(int fd, bool exclusive);
int  FileUnlockWrites(int fd);
// True when `path` names the file open on fd now (not one renamed over it).
bool FileIsAt(int fd, const char* path);
// True when the file open on fd has no name left: removed, or another file
// renamed over it.  One fstat; no name is looked up.
bool FileUnlinked(int fd);

// Durability.  FileSync makes the bytes written to fd reach the disk
// (fdatasync); a rename, link, create or delete reaches it only once the
// directory that holds the name is synced (FileSyncDir, given any path in
// that directory).  FileTruncate cuts or extends fd to `size` bytes.
// FileRename and FileLink act on names.  All 0 or -1.
int  FileSync(int fd);
int  FileSyncDir(const char* path);
int  FileTruncate(int fd, long size);
int  FileRename(const char* from, const char* to);
int  FileLink(const char* from, const char* to);
// Creates a new, empty file (O_EXCL, mode 0600, never through a symbolic
// link) and closes it again, outside the fault injector's counts.  0 or -1.
int  FileMakeEmpty(const char* path);
// True when the name exists (as anything: a symbolic link is not followed).
bool FileExists(const char* path);

// An observer of every change the file services make, for tests that
// simulate a power cut: it sees each name opened or created with its
// descriptor, each write as the bytes that reached the file, each sync,
// truncation, rename, link and delete, after the system call succeeded.
// Null (the default) observes nothing.
struct FileObserver {
    virtual ~FileObserver() = default;
    virtual void Opened(const char* path, int fd, bool created) = 0;
    virtual void Closed(int fd) = 0;
    virtual void Written(int fd, uint32_t offset, const void* buf, int n) = 0;
    virtual void Synced(int fd) = 0;
    virtual void Truncated(int fd, long size) = 0;
    virtual void Renamed(const char* from, const char* to) = 0;
    virtual void Linked(const char* from, const char* to) = 0;
    virtual void Deleted(const char* path) = 0;
    virtual void DirSynced(const char* path) = 0;
};
void FileSetObserver(FileObserver* observer);
// Whether an observer is installed (from any thread).  Observers are told
// from the operations' thread only: while one is installed, the record
// manager's helper thread lets no lingering lock go (the operations' thread
// does, at an operation once the lock has been held a while, and at the
// close), so a reader beside the writer may wait for it.
bool FileObserving();

// Fault injector: the nth (1-based, counted from this call) operation of the
// given kind fails with the given errno, without reaching the system.
// FaultOp::Write failures leave the file unchanged; a failed close still
// releases the descriptor.  A fault fires once; one is kept per kind, and
// an nth of 0 or less takes that kind's fault away.
// FaultOp::Sync fails FileSync and FileSyncDir.
enum class FaultOp { Read, Write, Close, Sync };
void FaultInject(FaultOp op, long nth, int err);
void FaultClear();
// Operations of each kind performed since the last FaultClear (for sweeps).
long FaultCount(FaultOp op);

// Page cache.  Reads of the files that FileCreate and FileOpen opened go
// through a write-through cache of FILE_PAGE_SIZE-byte pages, so that a block
// read or written a moment ago is read again without a system call.  Writes
// are not changed by it: each still reaches the file at once, in order, and
// the cache keeps only the bytes a write reports written (a failed or short
// write leaves in it nothing the file does not hold).  Closing a file drops
// its pages.  The fault injector counts and fails reads before the cache,
// so a failing read is the same one in both modes.  Descriptors the file
// services opened must be closed with FileClose.
// Settings, read at the first file operation:
//   TALLOWAY_CACHE=off        plain reads, one system call per block read
//                             (also 0, no or false)
//   TALLOWAY_CACHE_PAGES=N    the size in pages (default below; 0 = off)
constexpr int FILE_PAGE_SIZE = 512;
constexpr int FILE_CACHE_DEFAULT_PAGES = 65536;   // 32 MiB
// The size in pages now; 0 when reads are plain.  (Tests set it with the
// test kit's FileCacheSetPages.)
int FileCachePages();

// Mapped reads (file_map.h), the default: every file opened is mapped
// read-only and shared, and a read inside the file is a copy out of the
// mapping, no system call; writes stay pwrite.  Off with TALLOWAY_CACHE=off
// (plain reads) or a page cache chosen by TALLOWAY_CACHE=pages or
// TALLOWAY_CACHE_PAGES (tests turn it on and off with the test kit's
// FileSetMapping).  A file must not be shortened behind the file services'
// back while they hold it (nor with the page cache, which would serve its
// old pages).
bool FileMapping();
// Mapped writes: fd's writes that lie inside the file (not past its end)
// become copies into its mapping, the same pages of the system's cache a
// pwrite changes, with no system call: seen at once by every reader of the
// file, kept by the system through the end of this process (a kill
// included), and taken to the disk by FileSync as any write is.  A write
// that lengthens the file stays a pwrite.  Only for a descriptor open for
// writing, and only while reads are mapped; false when it cannot be had
// (the writes then stay pwrite).  Counted as writes, not as system writes.
// As for mapped reads, the file must not be shortened behind the services'
// back: a copy past its new end inside its last system page would be lost.
bool FileMapWrites(int fd, bool on);


// ---------------------------------------------------------------- printer ---

// The destination: "file:PATH" or a plain path (appended to), "pipe:COMMAND"
// (a command that reads the bytes on its standard input, such as lp; run by
// /bin/sh -c in a process group of its own, its output to /dev/null and its
// error output kept for the report of a failure).  The default, also for a
// null or empty destination, is the file "talloway.prn" in the current
// directory: created mode 0600, opened without following a symbolic link,
// and refused when it is a link, not a regular file or another user's.
// A file or device the user names is opened as named (a new file 0600).
void PrnSetDestination(const char* destination);

// How long a destination may take no bytes (and a command may take to end
// after its input is closed) before the operator is asked; 30 s by default,
// 0 or less gives the default back.
void PrnSetTimeout(int ms);

// True when the destination is a command.
bool PrnIsCommand();

// Writes bytes to the printer, opening it first if it is not open.  A
// device or FIFO is opened and written non-blocking; no call waits longer
// than the timeout for a byte to go out.  A destination that cannot be
// opened and one that takes nothing for the timeout raise the critical
// error CE_PRINTER_NOT_READY; a failed write CE_PRINTER_OUT_OF_PAPER for a
// full device, CE_WRITE_FAULT otherwise; Retry and Fail allowed.  Retry
// repeats what was not written (a command that has gone is started again
// for it), Ignore counts it as written.  Returns n, or -1 on Fail and when
// the default file is refused (no pop-up: PrnEndJob reports it).  An end
// signal (SIGINT, SIGTERM, SIGHUP) during a wait stops a command and ends
// the program through the keyboard's end of input.
int PrnWrite(const void* buf, int n);

// Sends one whole document (a PDF).  A command reads it on its standard
// input and a device or FIFO takes it as a stream, as PrnWrite; a file
// destination is replaced by it: written under a temporary name beside it
// (mode 0600), synced and renamed over the name, so that a failure leaves
// the old file.  A named symbolic link has the file it points at replaced.
// With the default destination the document goes to `defaultFile` in the
// current directory when one is given (so that a PDF never replaces the
// text output of talloway.prn), else to talloway.prn; either is held to
// the default file's rules and never goes through a link.  0, or -1 on
// Fail or refusal.
int PrnWriteDocument(const void* buf, size_t n, const char* defaultFile = nullptr);

// Where the printer's output goes, for a message: the file's name (for
// the default destination `defaultFile` when given, as PrnWriteDocument
// takes it), or the command's name ("lp" for "pipe:lp -d Office").
std::string PrnDestinationName(const char* defaultFile = nullptr);

// Closes the stream; a command gets its end of input and is waited for up
// to the timeout, then stopped.  Further writes reopen the stream.
void PrnClose();

// Ends a print job: closes the stream and waits for a command to end, the
// critical error (CE_PRINTER_NOT_READY, Retry or Fail) asked after each
// timeout; Fail stops the command.  0 when nothing went wrong in the job;
// -1 when a command exited with a status other than 0 or was killed, or
// the default file was refused: PrnTakeFailure says what happened.
int PrnEndJob();

// What went wrong in a job: `what` is the first line the command wrote to
// its error output ("lp: Error - no default destination available.") or
// why the default file was refused; `status` how a command ended ("exit
// status 1", "killed by signal 9 (Killed)").  Either may be empty.
struct PrnFailure {
    std::string what;
    std::string status;
};
// The failure of the job, forgotten once taken; both empty when none.
PrnFailure PrnTakeFailure();
