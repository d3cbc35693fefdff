// app.h - the application's own interface: the tables, buffers and routines
// of the main menu, the data-entry screen, the search and the printing.
//
// Private to app/ and its tests; nothing else includes it.
#pragma once

#include <array>
#include <optional>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/current_list.h"
#include "forms/forms.h"
#include "platform/platform.h"
#include "maillist/record.h"
#include "maillist/encoding.h"
#include "maillist/labels.h"

// ------------------------------------------------------------ labels ------

// One (row, column, text) entry of a constant label table; a table ends with
// an entry whose column is -1.
struct ScreenLabel {
    int16_t row;
    int16_t col;
    const char* text;
};

extern const ScreenLabel MenuLabels[];
// The data-entry screen's: the command line, one per field, the end.
extern const std::array<ScreenLabel, maillist::kFieldCount + 2> FormLabels;
extern const ScreenLabel HelpLabels[];

// WF_PRINT of every entry into the window's buffer, in table order.
void DrawLabels(int& win, const ScreenLabel* labels, int attr);

// ------------------------------------------------------------ record ------

// NameAddrRec, the record itself, is the mailing list's own (maillist/record.h).

// The record the form edits and shows; the copy taken at the start of a
// command (Esc puts it back); the search's scratch record.  Program-wide.
extern NameAddrRec CurRec;
extern NameAddrRec SavedRec;
extern NameAddrRec ScanRec;

// The data-entry form over CurRec: one field per record field, and the
// terminator.
constexpr int MAIL_FORM_FIELDS = maillist::kFieldCount;
extern FormField MailForm[MAIL_FORM_FIELDS + 1];

inline uint8_t* RecBytes(NameAddrRec& rec) { return reinterpret_cast<uint8_t*>(&rec); }

// ------------------------------------------------------------ windows -----

// BaseWin for the whole run; FormWin and StatusWin while menu choice 2 runs.
extern int BaseWin;
extern int FormWin;
extern int StatusWin;

// The ISAM handle of the mailing-list file while the data-entry screen runs,
// -1 otherwise.
extern int MailFile;
// True while that handle reads only: the pair's directory takes no new
// file, so no marker or journal could keep a change safe from a crash.
// Add, Update and Delete are then refused with kReadOnlyText.
extern bool MailFileReadOnly;
constexpr const char* kReadOnlyText = "Read-only: this directory is not writable";


// ------------------------------------------------------------ main menu ---

// Starts the window library, runs the main menu until choice 3 and returns
// the exit status (1 when the display is not an 80-column text mode).
int RunMainMenu();
// Ends the program as menu choice 3 would; for the end of keyboard input.
// Its status is 130 when the end was Ctrl-C (SIGINT), as Unix has it.
[[noreturn]] void EndProgram();
[[noreturn]] void EndProgramWith(int status);
constexpr int kInterruptedStatus = 130;
// A framed error box with one line, or two, then "Press Any Key."; waits
// for a key.
void ShowErrorBox(const char* message, const char* second = nullptr);

// A dialog saves the cursor (screen position and shape) before it opens and
// puts it back after it has gone.
struct SavedCursor {
    int row = 0;
    int col = 0;
    int shape = 0;
};
SavedCursor SaveCursor();
void RestoreCursor(const SavedCursor& saved);
void HideAndFree(int& win);
void CreateFileDialog();
// Menu choice 2: the data-entry windows, the file opened, the screen run.
void EnterNamesAndAddresses();

// ------------------------------------------------------------ data entry --

void DataEntryScreen(int& formWin, int& statusWin, int handle);
void ShowStatus(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ShowPrompt(const char* text, int attr);
// The hook for ISMSetWaitHook: "Waiting for talloway-tool..." on the status
// line while a write waits for a reader, cleared when it goes on.
void ShowWaitingForReader(bool waiting);
// The cancel for the same wait (FileSetWaitCancel): Esc typed meanwhile.
bool EscCancelsWait();
void ShowHelp();
// A help window in the classic screen's style: `help` in a window 50 x 13
// at (helpRow, 15) with its shadow, `more` (moreLines lines) in a box
// "More keys" below it at (moreRow, 15); the next key takes both away.
struct HelpLayout {
    const ScreenLabel* help;
    int helpRow;
    const ScreenLabel* more;
    int moreRow, moreLines;
};
void ShowHelpOf(const HelpLayout& layout);
// L: the list view over the form (list_view.cpp).
void ShowListView(int handle);
// The same over a pair of records of `kind` (the wide one): Enter reads the
// record picked into `current` (kind.length bytes); ShowListView is this
// over the classic kind and CurRec.  A pair whose records are not of the
// kind's length shows nothing (and changes nothing).
void ShowListViewOfKind(int handle, const maillist::RecordKind& kind, uint8_t* current);

// Pieces both data-entry screens use (data_entry.cpp).
constexpr int ATTR_COMMAND = 0x17;
constexpr int ATTR_PROMPT = 0x16;
constexpr int ATTR_FIELD_EDIT = 0x70;
// A single key read whole, upper-cased; an extended key gives 0.
int ReadCommandKey();
// A change whose wait for a reader was cancelled with Esc: the status line
// names the reader ("talloway-tool export") where the system shows it.
// False, and nothing said, for any other failure.
bool ToldNotSaved();
// The delete's question over the record shown and, answered Y, the delete
// of recNo; `cleared` empties the form after it.
void AskAndDelete(int handle, int32_t recNo, void (*cleared)());
// A message about a typed character on the status line ("Ł cannot be
// stored"): the screen's cells hold code page 437 only, so the line carries
// a stand-in at the character's place and the terminal is asked to show the
// character itself over it; where it cannot (a wide character), the line
// names the character by its number.  The first of the texts that fits the
// line with the character is said.
void SayAboutChar(char32_t ch, std::initializer_list<std::string> texts);
// The status line's word on the opened pair and the settings, as a screen
// opens; also sets the form's Ctrl-C question.
void ShowOpeningNotices(int handle);
// While one lives, Ctrl-C in the form asks whether to leave without saving,
// over the command's prompt.
struct EditAsking {
    explicit EditAsking(const char* prompt);
    ~EditAsking();
    EditAsking(const EditAsking&) = delete;
    EditAsking& operator=(const EditAsking&) = delete;
};

// ------------------------------------------------------- wide data entry --

// The data-entry screen of a wide pair (wide_entry.cpp): the classic
// screen's commands and keys over a form of every wide field.
// CreateWideEntryWindows makes its form and status windows (shown, the
// labels drawn) where the menu would make the classic ones.
void CreateWideEntryWindows(int& formWin, int& statusWin);
void WideEntryScreen(int& formWin, int& statusWin, int handle);
// The record the wide form shows and edits.
extern maillist::WideRecord WideCur;
// The wide screen's search by example with its conditions given as texts
// by field (the form's fields as typed) instead of taken from the form:
// the matches become the current list, in IDX_RECNO order; their count.
struct WideQueryField {
    const maillist::RecordField* field;
    std::string pattern;
};
int32_t SearchWideFor(int handle, const std::vector<WideQueryField>& query);
// Where its status window stands on the screen.
constexpr int WIDE_STATUS_ROW = 22;
constexpr int WIDE_STATUS_COL = 10;

extern const char* const CommandLine;
extern const char* const SearchPrompt;
extern const char* const AddPrompt;
extern const char* const UpdatePrompt;
extern const char* const DeletePrompt;
extern const char* const LeavePrompt;

// ------------------------------------------------------------ search ------

int32_t SearchByExample(int handle, FormField* fields, NameAddrRec& scan);
// The full search's scan for a pair of any kind of record (recLen bytes):
// after ISMReadKey of IDX_RECNO with no prefix gave `first` (its record in
// rec), the live records in IDX_RECNO order that test(record, context)
// passes are appended to the current list (and counted in *count), the data
// file read in file order; rec ends holding the last live record, as the
// record-by-record walk leaves it.  test is handed a copy of each record.
// false (a damaged index, a failed read, no memory, a test that threw): the
// caller walks the index record by record instead, from a cleared list.
// `fixed`: bytes a match holds as they are (a text pattern's literal run,
// at its field's offset), compared where the record lies before any copy
// is made, so that a record they rule out is not copied (a wide record is
// 1536 bytes, of which such a test reads a few).
using RecordTest = bool (*)(const uint8_t* record, void* context);
struct FixedBytes {
    int offset;
    std::string bytes;
};
bool ScanAllInFileOrder(int handle, int recLen, RecordTest test, void* context, uint8_t* rec, int32_t first,
                        int32_t* count, const std::vector<FixedBytes>& fixed = {});
// The index to scan and the key prefix length for a query.
void ChooseIndex(int handle, const FormField* fields, const uint8_t* query,
                 int* index, int* prefixLen);
// The search's matching over a form (form_match.cpp): FieldHasValue is -1
// (true) when the field holds a condition, FieldMatches 0 when the stored
// bytes meet it, RecordMatches 1 when every condition of the form holds.
// The fields lie in record order without gaps, the first at the record's
// start.
int RecordMatches(const FormField* fields, const uint8_t* rec);
int FieldMatches(const FormField& field, const uint8_t* stored);
int FieldHasValue(const FormField& field);
// Bytes a field takes in a record: its width for text, 2 for an int, 4 for
// a long, money or date, 0 for any other type.
int FieldStoredSize(const FormField& field);

// ------------------------------------------------------------ printing ----

int PrintLabel(const NameAddrRec& rec);
int PrintEnvelope(const NameAddrRec& rec);
// The records' labels on PrintSetup's sheet (sorted by label_sort, the
// first label_skip labels left empty) as one PDF sent to the printer; the
// envelope of a record on PrintSetup's envelope as PDF.  0, or -1 when the
// printing was given up or the PDF could not be made (then err says why).
// With no printer set, a sheet goes to LABELS_PDF_FILE and an envelope to
// ENVELOPE_PDF_FILE in the current directory, each replaced whole.
constexpr const char* LABELS_PDF_FILE = "talloway-labels.pdf";
constexpr const char* ENVELOPE_PDF_FILE = "talloway-envelope.pdf";
// What a print run did, for the status line after it.
struct PrintReport {
    int labels = 0;       // labels printed (a one-up run: those sent whole)
    int sheets = 0;       // pages of a sheet run
    int noName = 0;       // records a sheet left out: no name,
    int noAddress = 0;    //   no address at all
    int doNotMail = 0;    // records marked do not mail (a wide pair's), left out
    int shortened = 0;    // sheet labels made to fit by leaving a part out (SheetLabelOf's maxLines)
    bool stopped = false; // the run was given up (a printer error not retried)
};
// A sheet leaves out the records that LabelGapOf finds wanting (counted in
// the report); with none left nothing is sent and the result is 0.
int PrintLabelSheet(std::vector<maillist::Record> recs, std::string& err, PrintReport* report = nullptr);
// The status line after a print run: "45 labels on 2 sheets to
// talloway-labels.pdf", "Envelope sent to lp", "Printing stopped after 12
// labels", "43 labels ...; 2 records left out: no address", "... ; 3
// labels shortened"; at most
// PRINTED_TEXT_MAX characters.
enum class PrintedKind { OneUp, Sheet, Envelope, EnvelopePdf };
constexpr size_t PRINTED_TEXT_MAX = 47;
std::string PrintedText(const PrintReport& report, PrintedKind kind);
int PrintEnvelopePdf(const NameAddrRec& rec, std::string& err);

// Printing a pair of any kind (the wide screen's Print command).  A
// classic record prints as above; a wide record's address is in its
// country's order with the country line when it is not
// PrintSetup.senderCountry, its text in UTF-8 unless printer_encoding is
// set, and a record marked do not mail is left out and counted.
// PrintLabelsOfKind: the records (kind.length bytes each, in list order) as
// one-up labels or on PrintSetup's sheet; PrintEnvelopeOfKind: one
// record's envelope, text or PDF.  0, or -1 as above.
int PrintLabelsOfKind(const std::vector<uint8_t>& recs, const maillist::RecordKind& kind, std::string& err,
                      PrintReport* report = nullptr);
int PrintEnvelopeOfKind(const uint8_t* rec, const maillist::RecordKind& kind, std::string& err,
                        PrintReport* report = nullptr);
// The whole Print command for an open pair of `kind`: the menu ((O)ne Up
// Labels for the current list, (E)nvelope for the current record), the
// printing, then the status line or an error box.  The records are read in
// list order into buffers of kind.length; afterwards the list's current
// node is the last record read, as after the classic Print, so the screen
// shows ListCurrent()'s record again.
void PrintOfKind(int handle, const maillist::RecordKind& kind);
// The Print menu's key ('O', 'E', or another: nothing), and what a print
// command shows after it (an error box for `err`, a printer failure, or
// PrintedText on the status line); both Print commands use them.
int AskPrintChoice();
void ShowPrintOutcome(const std::string& err, const PrintReport& report, PrintedKind kind);

// ------------------------------------------------------------ settings ----

constexpr int RETURN_LINE_MAX = maillist::kReturnLineMax;
constexpr int RETURN_LINES = 3;
extern std::array<std::array<char, RETURN_LINE_MAX + 1>, RETURN_LINES> ReturnAddress;

// How labels and envelopes are printed (the printing settings).
struct PrintSettings {
    bool oneUp = true;                   // label_layout one-up: the text labels
    maillist::SheetLayout sheet;         // else this sheet,
    std::string sheetError;              // unless it could not be used: why
    int skip = 0;                        // label_skip
    std::optional<bool> numberSet;       // label_number as given, if it was
    bool number = true;                  // in force: as given, else on for one-up only
    maillist::LabelOrder order = maillist::LabelOrder::List;   // label_sort
    int copies = 1;                      // label_copies: labels of each record
    maillist::Calibration calibration;   // label_offset, label_scale
    double fontPt = maillist::kLabelTextPt;                    // label_font_size
    maillist::LabelAlign align = maillist::LabelAlign::Left;   // label_align
    bool nameBold = false;               // label_name_bold
    bool envelopeText = true;            // envelope_layout text
    maillist::EnvelopeSize envelope;     // else this size
    maillist::TextEncoding encoding = maillist::TextEncoding::Cp437;   // printer_encoding
    bool encodingSet = false;            // printer_encoding given (else UTF-8 for wide records)
    std::string senderCountry;           // sender_country, else the return address's; "" none
    int timeoutMs = 30000;               // printer_timeout
};
extern PrintSettings PrintSetup;

// Defaults, then the settings file, then the environment; gives the printer
// destination to the platform when one is set.  Never fails.
void LoadSettings();
// LoadSettings again when the settings file is not as it was last read
// (another file, changed, made or removed); true when it was read again.
// The data-entry screen asks each time it opens, so that a changed file
// needs no restart.
bool ReloadSettingsIfChanged();
// Until LoadSettings runs again, ReloadSettingsIfChanged reads nothing: for
// a caller that has set the settings itself (the tests' sessions do).
void ForgetSettingsRead();
// What LoadSettings passed over and the operator should know, for the
// status line: the first ("labl_layout: no such setting", "Settings file
// ignored: not a regular file") and how many more ("... (+2 more)", at
// most SETTINGS_NOTICE_MAX characters then); "" when nothing.
constexpr size_t SETTINGS_NOTICE_MAX = 47;
std::string SettingsNotice();
// The same, and forgets it.
std::string TakeSettingsNotice();
// Every one of them: "talloway.cfg:3: labl_layout: no such setting",
// "TALLOWAY_LABEL_SKIP: label_skip: not a number of labels: x", or the
// text alone for what no one line made (a custom sheet that does not fit).
std::vector<std::string> SettingsProblems();
