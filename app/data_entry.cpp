// data_entry.cpp - the data-entry screen: one command key at a time over
// the form, the current list and the mailing-list file.
//
// Commands: S search, A add, U update, F forward, B backward, D delete,
// P print, F1 help, E exit (lower case works too).  Each command leaves its
// message on the status line; afterwards the fields are drawn from CurRec
// and the command line is written back.
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "isam/isam.h"
#include "platform/platform.h"
#include "winlib/winlib.h"
#include "maillist/encoding.h"
#include "maillist/messages.h"
#include "maillist/record.h"

const char* const CommandLine  = "(S)earch  (A)dd  (U)pdate  (D)elete  (P)rint  (E)xit";
const char* const SearchPrompt = "<enter> = Execute Search     <esc> = Cancel Search  ";
const char* const AddPrompt    = "<enter> = Execute Add       <esc> = Cancel Add      ";
const char* const UpdatePrompt = "<enter> = Execute Update   <esc> = Cancel Update    ";
const char* const DeletePrompt = "Delete Current Record ?    (Y/N)                    ";
const char* const LeavePrompt  = "Leave without saving? (Y/N)                         ";

const ScreenLabel HelpLabels[] = {
    {2, 2, "S = Search the file for matching records."},
    {3, 2, "A = Add a record to the file."},
    {4, 2, "U = Update the current record."},
    {5, 2, "F = Move forward in the current list."},
    {6, 2, "B = Move backwards in the current list."},
    {7, 2, "D = Delete the current record."},
    {8, 2, "P = Print mailing labels for the current list."},
    {9, 2, "E = Exit the data entry screen."},
    {11, 2, "Press Any Key"},
    {-1, -1, nullptr},
};

int ReadCommandKey() { return toupper(KbdGetKeyWhole()); }

namespace {

void ShowForm() {
    FormFormatAll(MailForm);
    FormDraw(&FormWin, MailForm);
}

// The start of S and A: the prompt, the copy for Esc, the empty form.
void BeginEmptyEdit(const char* prompt) {
    ShowPrompt(prompt, ATTR_PROMPT);
    SavedRec = CurRec;
    FormClear(MailForm);
    ShowForm();
}

// The prompt of the command whose form is being filled, for the question
// that Ctrl-C asks over it.
const char* g_editPrompt = nullptr;

// Ctrl-C in the form: the question on the command line.  Y (or Ctrl-C
// again) ends the program as an interrupt does, without storing what the
// form holds; any other key goes back to the form with its prompt.
void AskLeaveWithoutSaving() {
    const SavedCursor saved = SaveCursor();
    ShowPrompt(LeavePrompt, ATTR_PROMPT);
    WinFunc(FormWin, WF_SETCURSOR, 1, 30);
    WinFunc(FormWin, WF_SETSHAPE, WIN_CURSOR_VISIBLE);
    KbdSetInterruptKey(false);   // a second Ctrl-C ends the program
    const int key = ReadCommandKey();
    KbdSetInterruptKey(true);
    if (key == 'Y' || key == (KC_CTRL_C & 0xFF)) EndProgramWith(kInterruptedStatus);
    if (g_editPrompt) ShowPrompt(g_editPrompt, ATTR_PROMPT);
    RestoreCursor(saved);
}

}  // namespace

EditAsking::EditAsking(const char* prompt) {
    g_editPrompt = prompt;
    KbdSetInterruptKey(true);
}

EditAsking::~EditAsking() {
    KbdSetInterruptKey(false);
    g_editPrompt = nullptr;
}

namespace {

// Runs the form's edit loop; on Esc puts the saved record back and says so.
// True when the operator pressed Enter.  While it runs, Ctrl-C asks first.
bool EditConfirmed(const char* prompt) {
    const EditAsking asking(prompt);
    if (FormEdit(&FormWin, MailForm, ATTR_FIELD_EDIT) == KEY_ENTER) return true;
    ShowStatus("Operation Canceled");
    CurRec = SavedRec;
    return false;
}

// The tool's commands that read the pair beside the program.
constexpr const char* kReaderCommands[] = {"export", "check", "dump", "labels", "envelopes", "duplicates"};

}  // namespace

bool ToldNotSaved() {
    if (ISMErr != ISMERR_WRITE || ISMSysErr != ECANCELED) return false;
    char dat[ISM_NAME_SIZE];
    ISMFileName(dat, MAIL_BASE_NAME, "DAT");
    std::string who = "talloway-tool";
    for (const std::string& word : FileOpenedBy(dat)) {
        bool found = false;
        for (const char* cmd : kReaderCommands) found = found || word == cmd;
        if (found) {
            who += " " + word;
            break;
        }
    }
    ShowStatus("Not saved: %s is reading the list", who.c_str());
    return true;
}

namespace {

void Search(int handle) {
    BeginEmptyEdit(SearchPrompt);
    if (!EditConfirmed(SearchPrompt)) return;
    const int32_t found = SearchByExample(handle, MailForm, ScanRec);
    // Nothing found: the number is -1, the read fails and the form keeps
    // the query.
    ISMReadRec(handle, &CurRec, ListFirst());
    ShowStatus("%ld Records Found", long(found));
}

void Add(int handle) {
    if (MailFileReadOnly) {
        ShowStatus("%s", kReadOnlyText);
        return;
    }
    BeginEmptyEdit(AddPrompt);
    if (!EditConfirmed(AddPrompt)) return;
    int32_t recNo = -1;
    if (ISMAddRec(handle, &CurRec, &recNo) == -1) {
        if (!ToldNotSaved()) ShowStatus("Error: Could not Add Record");   // the form keeps what was typed
        return;
    }
    ListInsert(recNo);
    ShowStatus("Record Added");
}

void Update(int handle) {
    if (MailFileReadOnly) {
        ShowStatus("%s", kReadOnlyText);
        return;
    }
    ShowPrompt(UpdatePrompt, ATTR_PROMPT);
    SavedRec = CurRec;
    const int32_t recNo = ListCurrent();
    // The form must show the current record as stored: after a second visit
    // (empty form) or a failed Add (a record that was never stored) it
    // holds something else, and Enter would store that over the record.
    if (recNo != -1 && ISMReadRec(handle, &CurRec, recNo) == -1) {
        CurRec = SavedRec;
        ShowForm();
        ShowStatus("Error: Could Not Update Record");
        return;
    }
    ShowForm();
    if (recNo == -1) {
        ShowStatus("No Current Record");
        return;
    }
    if (!EditConfirmed(UpdatePrompt)) return;
    if (ISMUpdRec(handle, &CurRec, recNo) == -1) {
        if (!ToldNotSaved()) ShowStatus("Error: Could Not Update Record");
    } else {
        ShowStatus("Record Updated");
    }
}

void Move(int handle, int32_t (*step)()) {
    const int32_t recNo = step();
    if (recNo == -1) {
        ShowStatus("No More Rows This in Direction");
        return;
    }
    ISMReadRec(handle, &CurRec, recNo);
}

}  // namespace

// The question over the record the form shows, and the delete of `recNo`
// when it is answered Y: the list lets the record go, `cleared` empties the
// form, the status line says so.  The cursor is put back either way.
void AskAndDelete(int handle, int32_t recNo, void (*cleared)()) {
    const SavedCursor saved = SaveCursor();
    WinFunc(FormWin, WF_PRINT, 1, 2, DeletePrompt, ATTR_PROMPT);
    WinFunc(FormWin, WF_SETCURSOR, 1, 26);
    WinFunc(FormWin, WF_REFRESH, 1, 2, 54, 1);
    if (ReadCommandKey() == 'Y') {
        if (ISMDelRec(handle, recNo) == -1) {
            if (!ToldNotSaved()) ShowStatus("Error during ISMDelRec");
        } else {
            ListRemove();
            cleared();
            ShowStatus("Record Deleted");
        }
    }
    RestoreCursor(saved);
}

namespace {

void Delete(int handle) {
    if (MailFileReadOnly) {
        ShowStatus("%s", kReadOnlyText);
        return;
    }
    const int32_t recNo = ListCurrent();
    if (recNo == -1) {
        ShowStatus("No Current Record");
        return;
    }
    // The operator confirms the deletion of what the form shows.  When that
    // is not the current record as stored (the empty form of a second
    // visit, a record that could not be added, a cancelled edit of one),
    // the record is read into the form and drawn before the question; when
    // it is, nothing on the screen changes.
    NameAddrRec stored;
    if (ISMReadRec(handle, &stored, recNo) == -1) {
        ShowStatus("Error during ISMDelRec");
        return;
    }
    if (std::memcmp(&stored, &CurRec, sizeof stored) != 0) {
        CurRec = stored;
        ShowForm();
    }
    AskAndDelete(handle, recNo, [] { FormClear(MailForm); });
}

// label_copies labels of the record, one after the other; false when one
// was given up.
bool PrintCopies(const NameAddrRec& rec, PrintReport& report) {
    for (int i = 0; i < PrintSetup.copies; i++) {
        if (PrintLabel(rec) != 0) return false;
        report.labels++;
    }
    return true;
}

// One-up labels for the whole list, from its first node; stops at the end
// of the list or at the first label given up.  The current node is then the
// last one printed or attempted.
void PrintLabels(int handle, PrintReport& report) {
    int32_t recNo = ListFirst();
    while (recNo != -1 && ISMReadRec(handle, &CurRec, recNo) == 0) {
        if (!PrintCopies(CurRec, report)) {
            report.stopped = true;
            return;
        }
        recNo = ListNext();
    }
}

// The labels of the whole list on a sheet, in one PDF: every record from
// the first node on is read (a read that fails ends the list there, as it
// ends a one-up run), then they are printed.  The current node is then the
// last one read, and CurRec holds its record.  A sheet the settings could
// not make is reported instead.
void PrintSheetOfList(int handle, std::string& err, PrintReport& report) {
    if (!PrintSetup.sheetError.empty()) {
        err = PrintSetup.sheetError;
        return;
    }
    std::vector<maillist::Record> recs;
    for (int32_t recNo = ListFirst(); recNo != -1 && ISMReadRec(handle, &CurRec, recNo) == 0; recNo = ListNext()) {
        recs.emplace_back();
        std::memcpy(recs.back().data(), &CurRec, recs.back().size());
    }
    ::PrintLabelSheet(std::move(recs), err, &report);
}

void Print(int handle) {
    const int32_t recNo = ListCurrent();
    if (recNo == -1) {
        ShowStatus("No Records in Current List");
        return;
    }
    SavedRec = CurRec;
    const int key = AskPrintChoice();
    std::string err;
    PrintReport report;
    PrintedKind kind = PrintedKind::OneUp;
    if (key == 'E') {
        ISMReadRec(handle, &CurRec, recNo);
        kind = PrintSetup.envelopeText ? PrintedKind::Envelope : PrintedKind::EnvelopePdf;
        report.stopped = (PrintSetup.envelopeText ? PrintEnvelope(CurRec) : PrintEnvelopePdf(CurRec, err)) != 0;
    } else if (key == 'O' && PrintSetup.oneUp) {
        PrintLabels(handle, report);
    } else if (key == 'O') {
        kind = PrintedKind::Sheet;
        PrintSheetOfList(handle, err, report);
    } else {
        return;
    }
    ShowPrintOutcome(err, report, kind);
}

}  // namespace

// How ShowStatus lays out its line: "Help = FN1 " at column 1, then the
// message right-aligned in 47 columns, wherever StatusWin stands.
constexpr int STATUS_MESSAGE_END = 1 + 11 + 47;

void SayAboutChar(char32_t ch, std::initializer_list<std::string> texts) {
    constexpr size_t kRoom = 47;
    auto fitting = [&](size_t nameLen) {
        for (const std::string& t : texts)
            if (nameLen + 1 + t.size() <= kRoom) return t;
        return *(texts.end() - 1);
    };
    const std::string rest = fitting(1);
    char message[80];
    int n = snprintf(message, sizeof message, "? %s", rest.c_str());
    ShowStatus("%s", message);
    const WinRec& status = WinTable[static_cast<size_t>(StatusWin < 0 ? 0 : StatusWin)];
    if (!VidShowChar(status.row, status.col + STATUS_MESSAGE_END - n, ch)) {
        char number[16];
        snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(ch));
        ShowStatus("%s %s", number, fitting(strlen(number)).c_str());
    }
}

namespace {

void SayRefusedChar(char32_t ch, bool stored) {
    if (stored) SayAboutChar(ch, {"cannot be typed"});
    else SayAboutChar(ch, {"cannot be stored in code page 437", "cannot be stored"});
}

// A letter code page 437 lacks, typed into the classic record: its
// transliteration (as the import's --transliterate makes it) is typed in
// its place, and the status line says so.  "" when there is none: the
// letter is then refused.
std::string TypeStandIn(char32_t ch) {
    const std::string stored = maillist::StoredStandIn(ch);
    if (stored.empty()) return "";
    SayAboutChar(ch, {"typed as " + stored + ": classic list stores code page 437",
                      "typed as " + stored + ": list stores code page 437", "typed as " + stored});
    return stored;
}

}  // namespace

void ShowStatus(const char* format, ...) {
    char message[80];   // at most 79 characters
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    char line[64];
    snprintf(line, sizeof line, "Help = FN1 %*.*s", 47, 47, message);
    WinFunc(StatusWin, WF_PRINT, 0, 1, line, 0x70);
    WinFunc(StatusWin, WF_REFRESH, 0, 0, 60, 1);
}

// The record manager's word that a write has waited half a second for the
// write lock, which a reader (talloway-tool export, check, ...) holds for
// its whole run; the write goes on as soon as the reader is done.  The
// ellipsis is three dots: code page 437 has no single character for it.
void ShowWaitingForReader(bool waiting) {
    if (StatusWin == -1) return;
    if (waiting) ShowStatus("Waiting for talloway-tool...");
    else ShowStatus("%s", "");
    VidPresent();
}

bool EscCancelsWait() { return KbdTakeKey(KC_ESC); }

void ShowPrompt(const char* text, int attr) {
    WinFunc(FormWin, WF_PRINT, 1, 2, text, attr);
    WinFunc(FormWin, WF_REFRESH, 1, 2, 54, 1);
}

// The keys the help window above does not name, in a box of their own
// below it, so that the help window stays as it always was.
const ScreenLabel MoreHelpLabels[] = {
    {1, 2, "L = List view: find, pick, sort (F2-F5)."},
    {2, 2, "In P: O = labels for the list, E = envelope."},
    {-1, -1, nullptr},
};

void ShowHelpOf(const HelpLayout& layout) {
    const SavedCursor saved = SaveCursor();
    int more = -1;
    WinFunc(more, WF_CREATE, layout.moreRow, 15, 50, layout.moreLines + 2, 0x74, 0);
    WinFunc(more, WF_PRINT, 0, 19, " More keys ", 0x74);
    DrawLabels(more, layout.more, 0x70);
    WinFunc(more, WF_SHOW, 0);   // no shadow: row 24 belongs to no window that would take it back
    int help = -1;
    WinFunc(help, WF_CREATE, layout.helpRow, 15, 50, 13, 0x74, 0);
    WinFunc(help, WF_PRINT, 0, 22, " Help ", 0x74);
    DrawLabels(help, layout.help, 0x70);
    WinFunc(help, WF_SETCURSOR, 11, 17);
    WinFunc(help, WF_SHOW, 1);
    KbdGetKeyWhole();
    HideAndFree(help);
    HideAndFree(more);
    RestoreCursor(saved);
}

void ShowHelp() { ShowHelpOf({HelpLabels, 6, MoreHelpLabels, 20, 2}); }

// What the opening of the pair and the settings have to say, on the status
// line, each time a data-entry screen opens.  The interrupt hook is set for
// both screens here too.
void ShowOpeningNotices(int handle) {
    FormSetInterruptHook(AskLeaveWithoutSaving);
    // The settings as the file has them now, and what in them cannot be
    // used, each time the screen opens.
    ReloadSettingsIfChanged();
    if (std::string notice = SettingsNotice(); !notice.empty()) ShowStatus("%s", notice.c_str());
    // The open mended the index from the data file: one line says so.
    if (ISMMended(handle)) ShowStatus("%s", maillist::kIndexMendedText);
    // The journal it met did not prove it belonged to the pair and was set
    // aside: the line says so in place of the mend's.
    if (ISMJournalDamage(handle)) ShowStatus("%s", maillist::kJournalSetAsideText);
    if (MailFileReadOnly) ShowStatus("%s", kReadOnlyText);
}

void DataEntryScreen(int& formWin, int& statusWin, int handle) {
    // ShowStatus and ShowPrompt take no window: they draw into these.
    FormWin = formWin;
    StatusWin = statusWin;
    FormSetRefusedCharHook(SayRefusedChar);
    FormSetStandInHook(TypeStandIn);
    FormClear(MailForm);
    ShowOpeningNotices(handle);
    for (;;) {
        int key = toupper(KbdGetch());
        if (key == 'E') return;
        if (key == 0) key = KbdGetch() << 8;
        ShowStatus("%s", "");
        switch (key) {
            case 'S': Search(handle); break;
            case 'A': Add(handle); break;
            case 'U': Update(handle); break;
            case 'F': Move(handle, ListNext); break;
            case 'B': Move(handle, ListPrev); break;
            case 'D': Delete(handle); break;
            case 'P': Print(handle); break;
            case KEY_F1: ShowHelp(); break;
            case 'L': ShowListView(handle); break;
            default: break;
        }
        ShowForm();
        ShowPrompt(CommandLine, ATTR_COMMAND);
    }
}
