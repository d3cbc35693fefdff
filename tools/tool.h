// tool.h - the companion tool's commands and the helpers they share.
//
// Each command works on the file pair of one base name in the current
// directory (main() moves into the directory given with --dir first).  The
// commands that change the pair (import, rebuild, index add and drop,
// duplicates --delete-later) take the data file's exclusive lock first, the
// same lock the main program holds while it has the pair open, so they never
// work on files that a running program is changing.  The commands that only
// read open the pair as readers (OpenReader) and work beside the program,
// seeing the pair between two of its changes.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "index/index.h"
#include "isam/isam.h"
#include "maillist/encoding.h"
#include "maillist/record.h"

namespace tool {

// The record layout and CSV come from the mailing list's own library.
using namespace maillist;

// Exit statuses.  check uses 1 for damage and 2 when it cannot read the
// files; the other commands use 1 for a failure and 2 for files that cannot
// be opened.  A command line that cannot be understood gives 2.
// Every command gives 3 when the pair is in use by another program (the
// main program, or a command of this tool that changes it).
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitCannot = 2;
constexpr int kExitInUse = 3;

struct Options {
    std::string dir;              // as given, for messages; "" = current directory
    std::string base = "maillst";
    std::string output;           // export: the output file, "" = standard output
    std::string input;            // import: the input file, "" or "-" = standard input
    bool records = false;         // dump: every live record too
    bool create = false;          // import: create the pair when it does not exist
    bool progress = false;        // import: report each record added
    std::string format = "csv";   // import, export: csv or vcard
    std::string encoding;         // import, export: the text's encoding, "" = UTF-8
    bool transliterate = false;   // import, convert: nearest letters for what code page 437 lacks
    std::string to;               // convert: the kind the pair becomes
    std::vector<std::string> maps;   // import: "Column Name=field", in the order given
    bool noHeader = false;        // import: the first row is data, in the standard order
    std::string delimiter;        // import: the field separator, "" = found from the header
    bool truncate = false;        // import: cut a value longer than its field
    bool keepPhones = false;      // import: store phone numbers as written, never written to fit
    bool skipEmpty = false;       // import: pass over a record with no name, organisation or address
    bool dryRun = false;          // import: say what would be done, change nothing
    std::string prefer;           // import: "work" or "home", of several values in one cell; "" = the first
    std::vector<std::string> typeMaps;   // import: "Category=TYP", in the order given
    std::vector<std::string> wheres;   // export, labels, envelopes: FIELD=PATTERN, all must hold
    std::string sort;             // export: FIELD[,FIELD...]; labels, envelopes: list|zip|name|entry; "" = record-number order
    bool bom = false;             // export: a byte-order mark first
    bool deleteLater = false;     // duplicates: delete all but the first of each group
    bool yes = false;             // duplicates: do not ask before deleting
    bool unique = false;          // index add: a unique index
    std::vector<std::string> operands;   // every operand, in order (input is the first)
    std::string layout;           // labels, envelopes: the layout, "" = the text one
    std::string skip;             // labels: labels left empty on the first sheet, "" = none
    bool outline = false;         // labels: draw each label's outline
    std::optional<bool> number;   // labels: --number / --no-number, the last one given
    std::string copies;           // labels: labels of each record, "" = 1
    bool fill = false;            // labels: one sheet of one record (--entry) or of the return address
    std::string entry;            // labels --fill, undelete: the entry number of the record
    bool returnAddress = false;   // labels --fill: the return address
    bool calibrate = false;       // labels: the calibration test sheet
    std::string offset;           // labels, envelopes: X,Y, "" = label_offset of the settings
    std::string scale;            // labels, envelopes: PERCENT, "" = label_scale of the settings
    std::string fontSize;         // labels: points, "" = 10
    std::string align;            // labels: left or center, "" = left
    bool nameBold = false;        // labels: the name in bold
    std::string senderCountry;    // labels, envelopes: alpha-2 or none, "" = sender_country of the settings
    std::string record;           // history: only this record number
    std::string since;            // history: entries from this date on
    std::string user;             // history: only this user's entries
    std::string historyFormat;    // history: text, csv or json ("" = text)
    bool compact = false;         // history: rewrite the log without old entries
    std::string keep;             // history --compact: days kept; backup: backups kept
    std::string at;               // restore: the time of the version wanted
    bool help = false;            // -h: show the help instead
};

// Where a command writes.  `out` takes the command's output, `err` its
// error messages (each starts with "talloway-tool COMMAND: ").
struct Io {
    std::FILE* out;
    std::FILE* err;
    std::FILE* in;
};

// One option of the command line (options.cpp holds them all): its short
// name (0 for none) and long name, the name of its value (null for a flag),
// the field of Options it sets, and the commands that take it (their names,
// separated by spaces; "*" for the options every command takes, before the
// command too, whose help line ends every command's help).  A text option
// that may not be empty says why in `ifEmpty`.
struct OptionDef {
    // Sets an optional flag to `value` (--number, --no-number).
    struct Choice {
        std::optional<bool> Options::*field;
        bool value;
    };
    using Target = std::variant<std::string Options::*,                // the value
                                std::vector<std::string> Options::*,   // each value, repeatable
                                bool Options::*,                       // a flag: true
                                Choice>;
    char shortName;
    const char* longName;
    const char* value;
    Target target;
    const char* commands;
    const char* help = nullptr;
    const char* ifEmpty = nullptr;

    // Whether the command of that name takes it; null: before the command.
    bool TakenBy(const char* command) const;
};
extern const std::span<const OptionDef> kToolOptions;

// The forms a list is written and read in: export's and import's --format.
enum class Format { Csv, VCard };

// What a command takes of --format and --encoding, and the words of its
// complaint: `formats` as in "--format must be csv or vcard, not X" (null:
// it takes no --format), `encodings` as in "--encoding takes cp437, utf-8
// or latin1, not X"; windows-1252 only where `windows1252`.
struct FormatRule {
    const char* formats;
    const char* encodings;
    bool windows1252;
};
// Export's and import's: CSV or vCards, in any of the four encodings.
extern const FormatRule kListFormats;

// Reads --format and --encoding against the rule: `format` and `encoding`
// keep what they hold for an option not given.  False with `why` (the
// usage message) for a value the rule does not take.
bool ReadFormat(const Options& opt, const FormatRule& rule, Format& format, TextEncoding& encoding,
                std::string& why);

// One command: its name, a line for the list of commands, its help text,
// how many operands it takes, and what runs it.  The options it takes are
// the rows of kToolOptions that name it.
struct Command {
    const char* name;
    const char* summary;
    const char* usage;      // operands and options after the command name
    const char* help;       // the rest of its --help text
    int maxOperands;
    int (*run)(const Options& opt, Io& io);
};

extern const Command CheckCommand, DumpCommand, ExportCommand, ImportCommand, RebuildCommand;
extern const Command DuplicatesCommand, IndexCommand;
extern const Command LabelsCommand, EnvelopesCommand;
extern const Command HistoryCommand, UndeleteCommand, RestoreCommand, PersonCommand, ForgetCommand;
extern const Command BackupCommand, RestoreBackupCommand, ConvertCommand;

// The whole program: parses the command line, moves into --dir, runs the
// command.  Result: the exit status.
int ToolMain(int argc, char** argv, Io& io);

int RunCheck(const Options& opt, Io& io);
int RunDump(const Options& opt, Io& io);
int RunExport(const Options& opt, Io& io);
int RunImport(const Options& opt, Io& io);
int RunRebuild(const Options& opt, Io& io);
int RunDuplicates(const Options& opt, Io& io);
int RunIndex(const Options& opt, Io& io);
int RunLabels(const Options& opt, Io& io);
int RunEnvelopes(const Options& opt, Io& io);
int RunHistory(const Options& opt, Io& io);
int RunUndelete(const Options& opt, Io& io);
int RunRestore(const Options& opt, Io& io);
int RunPerson(const Options& opt, Io& io);
int RunForget(const Options& opt, Io& io);
int RunBackup(const Options& opt, Io& io);
int RunRestoreBackup(const Options& opt, Io& io);
int RunConvert(const Options& opt, Io& io);

// The file where backup lists the backups it made (NAME.LOG.backups), and
// those of them still there whose data file holds a record `holds` is true
// for (forget names them).  `holds` is given each record (not the free
// slots) with the kind of the backup's records, told from its index
// header (a backup taken before a convert holds the other kind).
std::string BackupListName(const Options& opt);
std::vector<std::string> BackupsHolding(const Options& opt,
                                        const std::function<bool(const uint8_t*, const RecordKind&)>& holds);

// ------------------------------------------------------------- helpers ---

// "talloway-tool CMD: " + printf text + newline, to io.err.
void Complain(Io& io, const char* cmd, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// The two file names of a base name, without a directory, and the same
// with the --dir prefix for messages.
struct PairNames {
    std::string dat, idx;
    std::string shownDat, shownIdx;
};
PairNames NamesFor(const Options& opt);

// The output file of -o FILE (export, labels, envelopes): a regular file
// is written under a temporary name beside it (mode 0600), synced and
// renamed over FILE by FinishOutput, so that a failure leaves FILE as it
// was; a device or FIFO is written directly.  A temporary file not renamed
// is removed when this goes.
struct Output {
    std::FILE* f = nullptr;
    bool owned = false;       // f is ours to close
    std::string temp;         // "" when written directly
    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output();
};
// False (errno says why) when it cannot be opened.
bool OpenOutput(const std::string& path, Output& out);
// Closes the output and, for a regular file, moves it under its name.
bool FinishOutput(const std::string& path, Output& out);

// Says on io.err that the pair is in use: "The mailing-list files are in
// use by another program (process N)", the process where the system tells
// who holds `dataPath`'s lock.  The command's exit status then becomes
// kExitInUse (InUseReported), whatever the command returns.
void ComplainInUse(Io& io, const char* cmd, const std::string& dataPath);
bool InUseReported();

// When `path` (shown as `shown`) is no file the pair may use (a symbolic
// link, a FIFO, a device, a directory), says so on io.err and gives true.
bool ComplainNotRegular(Io& io, const char* cmd, const std::string& path, const std::string& shown);
// The same for every file written beside the pair (ISMSideName): the
// first that is no regular file is named (names: NamesFor(opt)).
bool ComplainSideFiles(Io& io, const char* cmd, const Options& opt, const PairNames& names);

// Says on io.err that the journal beside the pair was not taken whole
// (`damage`, an ISMJOURNAL_ code other than 0) and is kept as .slot.bad.
void ComplainJournal(Io& io, const char* cmd, const PairNames& names, int damage);

// A private directory beside the pair (.NAME.DAT.WHAT.XXXXXX, mode 0700)
// where a command that replaces the pair's files (import, convert) makes
// the new ones first; directories of earlier runs of WHAT that ended
// without finishing are removed before.  Called with the pair's lock held.
// "" with errno when it cannot be made.  RemoveTree removes such a
// directory and the files in it.
std::string MakeWorkDir(const PairNames& names, const char* what);
void RemoveTree(const std::string& dir);

// The system's text for an error number.
std::string SysText(int err);

// The reason the last record-manager call failed, in words.
std::string IsmErrorText();

// Opens the pair through the record manager (which takes the lock); with
// `create`, a pair whose data file does not exist is created first.  The
// write lock is held until the handle is closed, so that readers see the
// command's changes all at once.  Complains and gives -1 on failure.
// A command that reads only classic records (kinds `Classic`) refuses a pair
// of another known kind, naming it, rather than reading its records as
// classic ones.
enum class KindsRead { Classic, Any };
int OpenPair(Io& io, const char* cmd, const Options& opt, bool create, KindsRead kinds = KindsRead::Classic);

// Opens the pair for reading only (ISMOpenRead), also while the main
// program has it open: the command then sees the pair as the program's last
// change left it, and the program's next change waits until it closes.  A
// wait of its own (for a change under way) is told on io.err after half a
// second.  Complains and gives -1 on failure.
int OpenReader(Io& io, const char* cmd, const Options& opt, KindsRead kinds = KindsRead::Classic);
// Ends the lock-wait notices OpenPair/OpenReader set up for the command
// running on this thread (ToolMain calls it when the command returns).
void EndWaitNotice();

// The kind of record of the open pair, from its record length and the kind
// tag in its index header (maillist/pair_kind.h); null with `why` for a
// pair of neither kind.
const maillist::RecordKind* KindOfOpenPair(int handle, std::string& why);
// The same for a command that reads records of either kind: null after
// saying on io.err why the pair's records cannot be read.
const maillist::RecordKind* ReadableKind(Io& io, const char* cmd, int handle);

// The kind of the pair of opt.base told from its index's block 0 without
// opening it, for the commands that read or mend the files themselves
// (check, dump, rebuild): the wide kind where the header says so, else the
// classic kind, as they have always taken a pair whose header cannot be
// read or names no known kind (no file, a short block 0).  A read the
// system refused gives null, with its error in *sysErr.
const maillist::RecordKind* KindForRepair(const Options& opt, int* sysErr);

// An open ISAM handle, closed (ISMClose) when this goes.
using PairHandle = Owned<ISMClose>;

// Runs the whole check on an open pair; complains and gives false when it
// is damaged or cannot be read, so that nothing is read from or added to
// such a pair.
bool TrustPair(Io& io, const char* cmd, int handle);


// Opens `path` for reading and writing and takes its exclusive lock.  On
// failure complains (naming `shown`) and returns false; *missing tells
// whether the file does not exist.
// The write lock is then taken exclusive (waiting for readers to finish)
// and held until the file is closed.
bool OpenLocked(Io& io, const char* cmd, const std::string& path, const std::string& shown, FileGuard& file,
                bool* missing = nullptr);

// Opens the data file `path` for reading only and takes the write lock
// shared, as OpenReader does for the whole pair: for the commands that read
// the files directly.  Complains (naming `shown`) and returns false on
// failure.
bool OpenForReading(Io& io, const char* cmd, const std::string& path, const std::string& shown, FileGuard& file);

// Which slots of a data file hold a record: one byte per whole slot, 1 for
// a record, 0 for filler (all zero bytes); `partial` is the length of an
// incomplete slot at the end.  False when the file cannot be read.
struct SlotMap {
    std::vector<uint8_t> live;
    long size = 0;
    int partial = 0;
};
bool ScanSlots(int fd, int recLen, SlotMap& map);

// The 4-byte key of a record number in the standard indexes.
std::array<uint8_t, 4> RecNoImage(int32_t recNo);

// Walks one index of an open index file in key order through the index
// layer, calling fn for each entry.  At most `limit` entries are taken, so a
// damaged leaf chain cannot keep it going.  0 when it reached the end; -1
// when a step failed (IDXErr says why) or the limit was hit (*overrun set).
template <typename Fn>
int WalkIndex(int slot, int index, long limit, Fn fn, bool* overrun = nullptr) {
    std::array<uint8_t, IDX_MAX_KEY_LEN> key{};
    if (overrun) *overrun = false;
    // A stored value may itself be -1, so a failure is told by the code:
    // IDXNextKey leaves the error state alone on success, hence the reset.
    int32_t rec = IDXFirstKey(slot, index, key.data());
    for (long n = 0; !(rec == -1 && IDXErr != 0); ++n) {
        if (n >= limit) {
            if (overrun) *overrun = true;
            return -1;
        }
        fn(key.data(), rec);
        IDXErr = 0;
        rec = IDXNextKey(slot, index, key.data());
    }
    return IDXErr == IDXERR_NO_ENTRY ? 0 : -1;
}

// The most entries the index in `slot` can hold given its block count: the
// bound for a walk.
long EntryBound(int slot, int index);

// ------------------------------------------------------ the check core ---

struct Finding {
    bool damage;          // false: a leak
    std::string text;
};

struct CheckSummary {
    int status = kExitOk;             // kExitOk, kExitFailed (damage), kExitCannot
    std::string unreadable;           // with kExitCannot: what could not be read
    std::vector<Finding> findings;
    long damage = 0, leaks = 0;
    long live = 0, freeNumbers = 0, slots = 0;
};

// Everything check looks at, on a data file and an index file that are
// both open (the data file locked).  Used by check itself and by export and
// import before they trust a pair.
void CheckOpenPair(int dataFd, int idxSlot, CheckSummary& sum);

// The problems a block 0 shows that make the index layer refuse to open the
// file, found by reading its bytes directly.
void DiagnoseHeader(const uint8_t* block0, long fileSize, std::vector<Finding>& out);

}  // namespace tool
