// change_log.h - the change log beside a pair: who changed which record,
// when, and its bytes before and after.
//
// THE FILE.  NAME____.LOG beside NAME____.DAT, made 0600 by the first
// writer that opens the pair with the log on, never through a link.  It
// holds entries one after the other, each framed so that a torn tail (a
// write cut short by a crash) is recognised:
//
//   offset  size   field
//        0     4   "TLG1"
//        4     4   L, the length of the body
//        8     L   the body
//      8+L     4   CRC-32 (zlib) of bytes 0 .. 8+L-1
//     12+L     4   L + 16, the frame's length (the last frame is found from
//                  the end of the entries, so an open reads one entry)
//
//   after the last entry:  nothing, or a run of zero bytes.  A writer
//   copies its entries into a shared mapping of the file, which it
//   lengthens ahead of them a step at a time; it lets the file end after
//   its last entry again before it lets the write lock go (the moment a
//   reader may look), at a checkpoint and at its close.  A writer killed
//   (or a power cut) in between leaves the zeros.  Every reader takes them
//   for the end: the last entry is the frame that ends where they begin
//   (its length's last bytes may be zeros themselves: the frame whose
//   length, "TLG1" and CRC agree), and a new entry goes right after it.
//   The next writer's open cuts the zeros with a torn tail.
//
//   body    size   field
//        0     8   time, seconds since 1970-01-01 UTC
//        8     4   sequence number: the entry before's plus one (1 first)
//       12     1   operation: 'A' add, 'U' update, 'D' delete, 'I' import
//                  of a whole file (the pair replaced: no images, a note)
//       13     1   u, the length of the user's name
//       14     1   p, the length of the program's name
//       15     1   flags: 0x01 the images are packed (below); the other
//                  bits are 0
//       16     4   record number (-1 for an import)
//       20     2   b, the length of the record before (0 for an add)
//       22     2   a, the length of the record after (0 for a delete)
//       24     4   n, the length of the note
//       28     u   the operating-system user
//        .     p   the program: "talloway", "talloway-tool import", ...
//        .     b   the record's bytes before (packed or as they are)
//        .     a   the record's bytes after (packed or as they are)
//        .     n   the note (an import: the file and the counts)
//
// Numbers are least significant byte first.  A body is at most
// kLogBodyMax bytes.
//
// PACKED IMAGES (flag 0x01).  The images of a record of 512 bytes or more
// are stored without their runs of blanks, b and a then being the packed
// lengths: a run of tokens, each a byte t and
//   t < 0x80   t + 1 bytes of the record follow, as they are;
//   t >= 0x80  (t & 0x7F) + 1 blanks.
// An image that packing would make longer is stored as it is, and so are
// both images of the entry.  Entries of shorter records (a classic pair's
// 158 bytes) are never packed; a reader takes either form.
//
// INVARIANTS.  An entry is written, under the pair's write lock, before the
// operation changes the pair, and with sync on it is durable before the
// operation is acknowledged: it shares the slot journal's sync, the
// journal's entry for the operation's slot write carrying a copy of it
// (ism_journal.cpp, THE CHANGE LOG'S SHARE), or it is synced itself where
// no journal entry carries it.  An operation that fails after its entry
// was written takes the entry back (its bytes zeroed, then the file cut to
// where it ended before: no sound frame stays past the end).  So every entry but the last names an operation that happened;
// the last may name the one in flight at a crash.  The first writer's open
// after a crash (or a rebuild) first puts back the entries the journal
// carried, then cuts a torn tail and takes back a last entry whose
// operation did not reach the data file.
//
// A rewrite (compaction, erasure) makes the new log under a temporary name,
// syncs it, renames it over the old one and syncs the directory, holding
// the pair's write lock: a writer that has the pair open notices the new
// file when it next takes the lock and goes on in it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr uint32_t kLogBodyMax = 1u << 20;

struct LogEntry {
    int64_t time = 0;
    uint32_t seq = 0;
    char op = 0;   // 'A', 'U', 'D', 'I'
    std::string user, program;
    int32_t recNo = -1;
    std::vector<uint8_t> before, after;
    std::string note;
};

// Whether writers keep the log: `log = on|off` (TALLOWAY_LOG), on unless
// set off.  ISMSetLog overrides the environment for this process.
void ISMSetLog(bool on);
bool ISMLogOn();
// The program named in the entries this process writes ("talloway",
// "talloway-tool import"); the text is copied.
void ISMSetProgram(const char* program);

// NAME____.LOG for a base name, with the directory prefix (ISMSetDir).
std::string ISMLogName(const char* base);

// The entries of the log at `path`, in order, read one at a time: `each`
// returns false to stop.  `good` is set to the length of the file's sound
// entries (a torn or damaged tail begins there).  False with a message
// when the file cannot be read (a missing file is an empty log: true).
bool ISMLogRead(const std::string& path, const std::function<bool(const LogEntry&)>& each, long* good,
                std::string& err);

// Frames one entry as it is stored.
std::vector<uint8_t> ISMLogFrame(const LogEntry& e);

// Appends one entry to the log of the pair open as `handle` (an import's
// note, written before the import's copy replaces the pair): under its
// write lock, synced with sync on.  Where it began (0 with the log off),
// or -1 with ISMErr.  ISMLogTakeBack takes such an entry back when the
// change it names did not happen after all.
long ISMLogNote(int handle, char op, const std::string& note);
void ISMLogTakeBack(int handle, long at);

// Rewrites the log at `path` keeping the entries `keep` returns true for
// (it may change them), as the file comment says; `lockFd` is a read/write
// descriptor of the pair's data file whose write lock is taken for the
// rename (-1: no writer can be there).  The temporary file is removed on
// failure.  Sequence numbers are kept.  False with a message.
bool ISMLogRewrite(const std::string& path, int lockFd, const std::function<bool(LogEntry&)>& keep,
                   std::string& err);
