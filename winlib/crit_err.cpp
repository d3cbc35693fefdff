// crit_err.cpp - the critical-error pop-up.
//
// The platform calls CritErrHandler in the middle of a device operation
// with the error code, the drive and the actions allowed.  The handler shows
// a framed pop-up in the middle of the screen with the message and the
// choices, reads one key, takes the pop-up away (hiding repaints what it
// covered, its shadow included) and puts the cursor back as it was.
//
// It uses only the library, the keyboard and the video services.  Its
// window handle starts at -1, so when no window can be had (every slot in
// use, or no memory) every window call does nothing, yet one key is still
// read and answered.
#include "winlib/win_internal.h"

#include <cctype>
#include <cstring>

int CritErrFlag = 0;

char CritErrMsgs[CRIT_ERR_CODES][CRIT_ERR_MSG_SIZE] = {
    "Attempt to write on write protected diskette",
    "Unknown unit",
    "Drive A: not ready",
    "Unknown command",
    "Data error ( bad CRC )",
    "Bad request strycture length",
    "Seek error",
    "Unknown media type",
    "Sector not found",
    "Printer out of paper",
    "Write fault",
    "Read fault",
    "General failure",
    "",
    "",
    "Invalid disk change",
};

namespace {

constexpr int kDriveNotReady = 2;
constexpr int kDriveLetterAt = 6;   // the A of "Drive A: not ready"

constexpr int kRow = 9, kCol = 10, kWidth = 60, kHeight = 4;
constexpr int kAttr = 0x74;         // red on light grey
constexpr int kTextAttr = 0x70;     // black on light grey
constexpr int kCentre = 30;         // window column the lines centre on

constexpr int kIgnore = 0, kRetry = 1, kAbort = 2, kFail = 3;

// "(A)bort" and the pieces for the allowed actions, then " ? ".
void BuildChoiceLine(int allowed, char (&line)[40]) {
    std::strcpy(line, "(A)bort");
    if (allowed & CE_ALLOW_IGNORE) std::strcat(line, ", (I)gnore");
    if (allowed & CE_ALLOW_RETRY) std::strcat(line, ", (R)etry");
    if (allowed & CE_ALLOW_FAIL) std::strcat(line, ", (F)ail");
    std::strcat(line, " ? ");
}

// A key that is none of A, I, R and F is answered Fail: the operation
// reports an error to the program, which is the one answer that neither
// ends the program, pretends the operation succeeded nor repeats it
// without the operator asking for it.
int AnswerFor(int upperKey) {
    switch (upperKey) {
    case 'I': return kIgnore;
    case 'R': return kRetry;
    case 'A': return kAbort;
    default:  return kFail;
    }
}

int CentredCol(const char* text) {
    return kCentre - static_cast<int>(std::strlen(text)) / 2;
}

}  // namespace

int CritErrHandler(int errCode, int drive, int allowed) {
    int code = errCode & 0xFF;
    if (code == kDriveNotReady)
        CritErrMsgs[kDriveNotReady][kDriveLetterAt] =
            static_cast<char>('A' + (drive & 0xFF));
    // Codes past the table have no message (their line stays blank), but
    // for the printer that the platform finds not ready.
    const char* message = code < CRIT_ERR_CODES            ? CritErrMsgs[code]
                          : code == CE_PRINTER_NOT_READY ? "Printer not ready"
                                                         : "";

    int win = -1;
    WinFunc(win, WF_CREATE, kRow, kCol, kWidth, kHeight, kAttr, 0);
    WinFunc(win, WF_PRINT, 0, 26, " Error ", kAttr);
    WinFunc(win, WF_PRINT, 1, CentredCol(message), message, kTextAttr);
    char choices[40];
    BuildChoiceLine(allowed, choices);
    WinFunc(win, WF_PRINT, 2, CentredCol(choices), choices, kTextAttr);
    WinFunc(win, WF_SHOW, 1);

    int savedRow = 0, savedCol = 0, savedShape = 0;
    WinFunc(win, WF_GETCURSORABS, &savedRow, &savedCol, &savedShape);
    int len = static_cast<int>(std::strlen(choices));
    WinFunc(win, WF_SETCURSOR, 2, len / 2 + kCentre + 1);
    WinFunc(win, WF_SETSHAPE, WIN_CURSOR_VISIBLE);

    int key = std::toupper(KbdReadKey() & 0xFF);
    int answer = AnswerFor(key);
    if (key != 'R') CritErrFlag = 1;

    WinFunc(win, WF_HIDE);
    WinFunc(win, WF_FREE);
    WinFunc(win, WF_SETCURSORABS, savedRow, savedCol, savedShape);
    WinFunc(win, WF_SETSHAPE, savedShape);
    return answer;
}
