// menu.cpp - the main menu and its two small screens: the centred error box
// and the file-creation dialog.
//
// Every single-key wait here reads an extended key whole (0 and its scan
// code), so that no scan code stays behind to be taken as the next choice
// (Alt+N, 0 then 0x31, must not count as "1").
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/app.h"
#include "isam/isam.h"
#include "platform/platform.h"
#include "winlib/winlib.h"
#include "maillist/record.h"
#include "maillist/messages.h"
#include "maillist/pair_kind.h"

int BaseWin = -1;
int FormWin = -1;
int StatusWin = -1;
int MailFile = -1;
bool MailFileReadOnly = false;

const ScreenLabel MenuLabels[] = {
    {3, 32, "TALLOWAY DATABASE"},
    {7, 24, "1. INITIALIZE MAILING LIST FILES"},
    {9, 24, "2. ENTER NAMES AND ADDRESSES"},
    {11, 24, "3. EXIT"},
    {21, 27, "Enter Selection ( 1 - 3 )"},
    {-1, -1, nullptr},
};

namespace {

constexpr int MENU_CURSOR_ROW = 21;
constexpr int MENU_CURSOR_COL = 53;   // two columns after the prompt

}  // namespace

SavedCursor SaveCursor() {
    SavedCursor c;
    WinFunc(BaseWin, WF_GETCURSORABS, &c.row, &c.col, &c.shape);
    return c;
}

void RestoreCursor(const SavedCursor& c) {
    WinFunc(BaseWin, WF_SETCURSORABS, c.row, c.col, c.shape);
}

void HideAndFree(int& win) {
    WinFunc(win, WF_HIDE);
    WinFunc(win, WF_FREE);
}

void DrawLabels(int& win, const ScreenLabel* labels, int attr) {
    for (const ScreenLabel* l = labels; l->col != -1; l++) {
        WinFunc(win, WF_PRINT, int(l->row), int(l->col), l->text, attr);
    }
}

void ShowErrorBox(const char* message, const char* second) {
    const int n1 = static_cast<int>(strlen(message));
    const int n2 = second ? static_cast<int>(strlen(second)) : 0;
    const int n = n1 > n2 ? n1 : n2;
    const int last = second ? 5 : 4;   // the row of "Press Any Key."
    const SavedCursor saved = SaveCursor();
    int box = -1;
    WinFunc(box, WF_CREATE, 8, (84 - n) / 2, n + 4, last + 2, 0x74, 0);
    WinFunc(box, WF_PRINT, 0, (n - 3) / 2, " Error ", 0x74);
    WinFunc(box, WF_PRINT, 2, 2, message, 0x70);
    if (second) WinFunc(box, WF_PRINT, 3, 2, second, 0x70);
    WinFunc(box, WF_PRINT, last, 2, "Press Any Key.", 0x70);
    WinFunc(box, WF_SETCURSOR, last, 17);
    WinFunc(box, WF_SHOW, 1);
    KbdGetKeyWhole();
    HideAndFree(box);
    RestoreCursor(saved);
}

void CreateFileDialog() {
    const SavedCursor saved = SaveCursor();
    WinFunc(BaseWin, WF_SETSHAPE, WIN_CURSOR_HIDDEN);
    int dlg = -1;
    WinFunc(dlg, WF_CREATE, 4, 5, 47, 13, 0x74, 0);
    WinFunc(dlg, WF_PRINT, 0, 9, " Create Name And Address File ", 0x74);
    WinFunc(dlg, WF_PRINT, 1, 2, "Creating Name and Address File.......", 0x70);
    WinFunc(dlg, WF_SHOW, 1);

    int lastRow;
    // The kind of record the setting `record` names (classic unless it
    // says wide).
    std::string why;
    const maillist::RecordKind* kind = maillist::NewPairKind(why);
    const int handle = kind ? ISMCreate(MAIL_BASE_NAME, kind->length, maillist::KindTag(*kind)) : -1;
    if (!kind) {
        WinFunc(dlg, WF_PRINT, 3, 2, "ERROR: Unknown record kind in the settings.", 0x70);
        WinFunc(dlg, WF_PRINT, 4, 2, "The record setting must be classic or wide.", 0x70);
        lastRow = 4;
    } else if (handle == -1) {
        WinFunc(dlg, WF_PRINT, 3, 2, "ERROR: Could not create ISAM file \"maillst\".", 0x70);
        WinFunc(dlg, WF_PRINT, 4, 2, "This may be because it already exists.", 0x70);
        lastRow = 4;
    } else {
        WinFunc(dlg, WF_PRINT, 3, 2, "ISAM File Creation succesful.", 0x70);
        lastRow = 3;
        if (ISMClose(handle) == -1) {
            char line[40];   // "System Error = " and any int fit
            snprintf(line, sizeof line, "System Error = %d", int(ISMSysErr));
            WinFunc(dlg, WF_PRINT, 5, 2, "A system error has occurred while attempting", 0x70);
            WinFunc(dlg, WF_PRINT, 7, 2, "to close the ISAM file.", 0x07);
            WinFunc(dlg, WF_PRINT, 9, 2, line, 0x70);
            lastRow = 9;
        }
    }
    const int keyRow = lastRow + 2;
    WinFunc(dlg, WF_PRINT, keyRow, 2, "Press Any Key To Continue", 0x70);
    WinFunc(dlg, WF_REPAINT, 4, 5, 47, 13);
    WinFunc(dlg, WF_SETCURSOR, keyRow, 29);
    WinFunc(dlg, WF_SETSHAPE, WIN_CURSOR_VISIBLE);
    KbdGetKeyWhole();
    HideAndFree(dlg);
    RestoreCursor(saved);
}

// The file of the pair that is no regular file (a link planted in its
// place, a FIFO, a device, a directory), in words for the error box; ""
// when both are regular or missing.
static std::string PairNotRegular() {
    for (const char* ext : {"DAT", "IDX"}) {
        char path[ISM_NAME_SIZE];
        ISMFileName(path, MAIL_BASE_NAME, ext);
        if (const char* kind = FileKindProblem(path)) return maillist::NotRegularText(path, kind);
    }
    for (int which : {0, 1}) {
        char path[ISM_MARKER_NAME_SIZE];
        ISMSideFileName(path, MAIL_BASE_NAME, which);
        if (const char* kind = FileKindProblem(path)) return maillist::NotRegularText(path, kind);
    }
    return "";
}

// The record length of a pair that opened but is not ours; 0 otherwise.
static int g_foreignRecLen = 0;

// The same for the files a mend writes beside the pair (its new index, the
// old one kept, the piece of a slot cut off): named on the error box's
// second line, under its usual first.
static std::string MendFileNotRegular() {
    for (int which = 2; which < ISM_SIDE_FILES; ++which) {
        const std::string path = ISMSideName(MAIL_BASE_NAME, which);
        if (const char* kind = FileKindProblem(path.c_str())) return maillist::NotRegularText(path, kind);
    }
    return "";
}

// The pair opened holds wide records (its kind told from the pair itself).
static bool g_openedWide = false;

// Opens the mailing-list pair.  A classic pair's records are read into
// NameAddrRec buffers, a wide pair's into WideCur; a pair of any other
// record length (a file made by something else under this name) is refused
// like one that cannot be opened.
static int OpenMailFile() {
    g_foreignRecLen = 0;
    g_openedWide = false;
    // An index whose block 0 is beyond reading is mended with the length
    // the data file tells (a wide pair's too), else with our length.
    ISMSetDefaultRecLen(maillist::kRecLen);
    ISMSetKindFromData(maillist::RecLenOfDataFile);
    MailFileReadOnly = false;
    int handle = ISMOpen(MAIL_BASE_NAME);
    if (handle == -1 && ISMErr == ISMERR_READ_ONLY) {
        handle = ISMOpenRead(MAIL_BASE_NAME);
        MailFileReadOnly = handle != -1;
    }
    if (handle == -1) return -1;
    IndexFileSlot header;
    const int recLen = ISMGetHeader(handle, &header) == -1 ? 0 : IdxGet16(header.header + IFH_REC_LEN);
    std::string why;
    if (recLen != maillist::kRecLen &&
        maillist::KindOfPair(recLen, IdxGet32(header.header + IFH_KIND_TAG), why) == &maillist::kWideKind) {
        g_openedWide = true;
    } else if (recLen != maillist::kRecLen) {
        g_foreignRecLen = recLen;
        ISMClose(handle);
        return -1;
    }
    return handle;
}

// The error box's second line after a failed open, below the fixed first
// one: no files at all (and that choice 1 makes them), or the file that
// could not be opened with the system's word for why ("maillst_.DAT:
// Permission denied"), or a pair of another record length; "" when none of
// these is what went wrong.
static std::string OpenFailureDetail() {
    if (g_foreignRecLen > 0) {
        return std::string("Its records are ") + std::to_string(g_foreignRecLen) + " bytes, not " +
               std::to_string(maillist::kRecLen) + ".";
    }
    const bool data = ISMErr == ISMERR_OPEN;
    const bool index = ISMErr == ISMERR_INDEX && ISMIdxErr == IDXERR_OPEN;
    if ((!data && !index) || ISMSysErr == 0) return "";
    char dat[ISM_NAME_SIZE], idx[ISM_NAME_SIZE];
    ISMFileName(dat, MAIL_BASE_NAME, "DAT");
    ISMFileName(idx, MAIL_BASE_NAME, "IDX");
    if (data && ISMSysErr == ENOENT && !FileExists(idx)) return "No files here yet; choice 1 creates them.";
    return std::string(data ? dat : idx) + ": " + std::strerror(ISMSysErr);
}

void EnterNamesAndAddresses() {
    WinFunc(FormWin, WF_CREATE, 4, 9, 62, 16, 0x17, 3);
    WinFunc(StatusWin, WF_CREATE, 18, 10, 60, 1, 0x70, -1);
    DrawLabels(FormWin, FormLabels.data(), 0x17);
    WinFunc(FormWin, WF_SHOW, 1);
    WinFunc(StatusWin, WF_PRINT, 0, 1, "Help = FN1", 0x70);
    WinFunc(StatusWin, WF_SHOW, 0);
    WinFunc(FormWin, WF_SETCURSOR, 1, 55);
    ISMSetWaitHook(ShowWaitingForReader);
    FileSetWaitCancel(EscCancelsWait);
    MailFile = OpenMailFile();
    if (MailFile == -1 && ISMErr == ISMERR_OPEN && ISMSysErr == EWOULDBLOCK) {
        ShowErrorBox(maillist::PairInUseText(ISMLockHolder(MAIL_BASE_NAME)).c_str());
    } else if (const std::string refused = MailFile == -1 ? PairNotRegular() : ""; !refused.empty()) {
        ShowErrorBox(refused.c_str(), "It was not opened or changed.");
    } else if (const std::string planted = MailFile == -1 ? MendFileNotRegular() : ""; !planted.empty()) {
        ShowErrorBox("Error while attempting to open ISAM file.", planted.c_str());
    } else if (MailFile == -1) {
        const std::string detail = OpenFailureDetail();
        ShowErrorBox("Error while attempting to open ISAM file.", detail.empty() ? nullptr : detail.c_str());
    } else {
        if (g_openedWide) {
            // The wide form in place of the classic one, before the screen
            // has shown either.
            HideAndFree(StatusWin);
            HideAndFree(FormWin);
            CreateWideEntryWindows(FormWin, StatusWin);
            WideEntryScreen(FormWin, StatusWin, MailFile);
        } else {
            DataEntryScreen(FormWin, StatusWin, MailFile);
        }
        ISMClose(MailFile);
        MailFile = -1;
        MailFileReadOnly = false;
    }
    FileSetWaitCancel(nullptr);
    HideAndFree(StatusWin);
    HideAndFree(FormWin);
    FormWin = -1;
    StatusWin = -1;
    WinFunc(BaseWin, WF_SETCURSOR, MENU_CURSOR_ROW, MENU_CURSOR_COL);
}

int RunMainMenu() {
    if (WinFunc(BaseWin, WF_INIT, 0x17, 0) == -1) return 1;
    DrawLabels(BaseWin, MenuLabels, 0x17);
    WinFunc(BaseWin, WF_SHOW, 0);
    WinFunc(BaseWin, WF_SETCURSOR, MENU_CURSOR_ROW, MENU_CURSOR_COL);
    WinFunc(BaseWin, WF_SETSHAPE, WIN_CURSOR_VISIBLE);
    for (;;) {
        const int key = KbdGetKeyWhole();
        if (key == '1') {
            CreateFileDialog();
        } else if (key == '2') {
            EnterNamesAndAddresses();
        } else if (key == '3') {
            break;
        }
    }
    return WinFunc(BaseWin, WF_TERM);
}

void EndProgramWith(int status) {
    // The end of input comes only at a wait for a key, never inside a file
    // operation, so the open file can be closed here as E and 3 would.
    if (MailFile != -1) {
        ISMClose(MailFile);
        MailFile = -1;
    }
    const int term = WinFunc(BaseWin, WF_TERM);
    PlatExit(status >= 0 ? status : term);
}

void EndProgram() { EndProgramWith(KbdEndSignal() == SIGINT ? kInterruptedStatus : -1); }
