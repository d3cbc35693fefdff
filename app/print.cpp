// print.cpp - labels and envelopes on the printer stream.
//
// The one-up labels and the text envelope: every byte written is fixed
// (the pieces come from the mailing list's own rules): "\n" is one line
// feed, "\f" one form feed, nothing is translated but for the printer's
// encoding (printer_encoding: code page 437, the stored bytes, by default).
// After each write the printer's state is tested: when the operator
// answered a printer error with anything but Retry (CritErrFlag, raised by
// the critical-error pop-up), or the write failed outright, the routine
// gives up at once and the rest of that label or envelope is not printed.
//
// Sheets of labels and envelopes as PDF: one document per print command,
// sent whole (PrnWriteDocument).  With no printer set they have files of
// their own, so that neither replaces the other nor the text output that
// talloway.prn gathers.
#include <cstring>

#include "app/app.h"
#include "platform/platform.h"
#include "winlib/winlib.h"
#include "maillist/record.h"
#include "maillist/labels.h"

namespace {

// Writes one piece; false when printing is to be given up.  A write refused
// without the pop-up (no handler installed) counts like a Fail.
bool Emit(const maillist::PrintPiece& piece) {
    const std::string bytes = maillist::EncodedPiece(piece, PrintSetup.encoding);
    int n = static_cast<int>(bytes.size());
    int written = n > 0 ? PrnWrite(bytes.data(), n) : 0;
    if (CritErrFlag) {
        CritErrFlag = 0;
        return false;
    }
    return written != -1;
}

// The stream is unbuffered, so flushing it sends nothing.  A label or an
// envelope begins with no test of the flag (the first test follows the first
// write) and ends with one more test after its last write.
bool FinalTest() {
    if (CritErrFlag) {
        CritErrFlag = 0;
        return false;
    }
    return true;
}

int EmitAll(const std::vector<maillist::PrintPiece>& pieces) {
    for (const maillist::PrintPiece& p : pieces) {
        if (!Emit(p)) return -1;
    }
    return FinalTest() ? 0 : -1;
}

maillist::ReturnLines ReturnLinesNow() {
    maillist::ReturnLines lines;
    for (int i = 0; i < RETURN_LINES; i++) lines[i] = ReturnAddress[i].data();
    return lines;
}

int SendPdf(bool made, const std::string& pdf, const char* defaultFile) {
    if (!made) return -1;
    int r = PrnWriteDocument(pdf.data(), pdf.size(), defaultFile);
    CritErrFlag = 0;   // the pop-up's answer is in the result
    return r;
}

}  // namespace

int PrintLabel(const NameAddrRec& rec) {
    return EmitAll(maillist::OneUpLabelPieces(reinterpret_cast<const uint8_t*>(&rec), PrintSetup.number));
}

int PrintEnvelope(const NameAddrRec& rec) {
    return EmitAll(maillist::TextEnvelopePieces(reinterpret_cast<const uint8_t*>(&rec), ReturnLinesNow()));
}

int PrintLabelSheet(std::vector<maillist::Record> recs, std::string& err) {
    maillist::SortForLabels(recs, PrintSetup.order);
    std::string pdf;
    maillist::SheetOptions opt;
    opt.skip = PrintSetup.skip;
    opt.number = PrintSetup.number;
    return SendPdf(maillist::LabelSheetPdf(PrintSetup.sheet, recs, opt, pdf, err), pdf, LABELS_PDF_FILE);
}

int PrintEnvelopePdf(const NameAddrRec& rec, std::string& err) {
    maillist::Record r;
    std::memcpy(r.data(), &rec, r.size());
    std::string pdf;
    return SendPdf(maillist::EnvelopePdf(PrintSetup.envelope, {r}, ReturnLinesNow(), pdf, err), pdf, ENVELOPE_PDF_FILE);
}
