// print_menu.cpp - the Print command's menu and what it shows afterwards,
// shared by the data-entry screens of both kinds, and the whole command
// for a pair of any kind (PrintOfKind).
#include <cctype>
#include <string>
#include <vector>

#include "app/app.h"
#include "isam/isam.h"
#include "platform/platform.h"
#include "winlib/winlib.h"
#include "maillist/record.h"

int AskPrintChoice() {
    int menu = -1;
    WinFunc(menu, WF_CREATE, 8, 29, 22, 4, 0x74, 2);
    WinFunc(menu, WF_PRINT, 0, 7, " Print ", 0);
    WinFunc(menu, WF_PRINT, 1, 3, "(O)ne Up Labels", 0x70);
    WinFunc(menu, WF_PRINT, 2, 5, "(E)nvelope", 0x70);
    WinFunc(menu, WF_SHOW, 1);
    const int key = std::toupper(KbdGetKeyWhole());
    HideAndFree(menu);
    return key;
}

namespace {

// "Printing failed: " and what the printer said, and below it how its
// command ended; each line cut to fit the screen.
void ShowPrintFailure(const PrnFailure& failure) {
    constexpr size_t kMaxLine = 68;   // the widest box that stays on the screen
    std::string first = "Printing failed: " + (failure.what.empty() ? failure.status : failure.what);
    std::string second = failure.what.empty() || failure.status.empty() ? "" : "(" + failure.status + ")";
    if (first.size() > kMaxLine) first.resize(kMaxLine);
    if (second.size() > kMaxLine) second.resize(kMaxLine);
    ShowErrorBox(first.c_str(), second.empty() ? nullptr : second.c_str());
}

}  // namespace

void ShowPrintOutcome(const std::string& err, const PrintReport& report, PrintedKind kind) {
    if (!err.empty()) {
        PrnEndJob();
        PrnTakeFailure();
        ShowErrorBox(err.substr(0, 68).c_str());
        return;
    }
    // Each print command is one job: a command destination gets its end of
    // input now, a file is complete on disk.  A command that failed, or a
    // printer file that was refused, is reported when the job has ended;
    // else the status line says what went where.
    if (PrnEndJob() != 0) ShowPrintFailure(PrnTakeFailure());
    else ShowStatus("%s", PrintedText(report, kind).c_str());
}

void PrintOfKind(int handle, const maillist::RecordKind& kind) {
    const int32_t recNo = ListCurrent();
    if (recNo == -1) {
        ShowStatus("No Records in Current List");
        return;
    }
    const int key = AskPrintChoice();
    std::string err;
    PrintReport report;
    PrintedKind printed = PrintSetup.oneUp ? PrintedKind::OneUp : PrintedKind::Sheet;
    std::vector<uint8_t> recs(static_cast<size_t>(kind.length));
    if (key == 'E') {
        printed = PrintSetup.envelopeText ? PrintedKind::Envelope : PrintedKind::EnvelopePdf;
        if (ISMReadRec(handle, recs.data(), recNo) != 0) return;
        PrintEnvelopeOfKind(recs.data(), kind, err, &report);
    } else if (key == 'O') {
        // Every record of the list from its first node, in list order; a
        // read that fails ends the list there, as in the classic run.
        recs.clear();
        std::vector<uint8_t> one(static_cast<size_t>(kind.length));
        for (int32_t n = ListFirst(); n != -1 && ISMReadRec(handle, one.data(), n) == 0; n = ListNext())
            recs.insert(recs.end(), one.begin(), one.end());
        PrintLabelsOfKind(recs, kind, err, &report);
    } else {
        return;
    }
    ShowPrintOutcome(err, report, printed);
}
