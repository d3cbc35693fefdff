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
bool Emit(const maillist::PrintPiece& piece, maillist::TextEncoding enc) {
    const std::string bytes = maillist::EncodedPiece(piece, enc);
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

int EmitAll(const std::vector<maillist::PrintPiece>& pieces, maillist::TextEncoding enc = PrintSetup.encoding) {
    for (const maillist::PrintPiece& p : pieces) {
        if (!Emit(p, enc)) return -1;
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

// The records (kind.length bytes each) on PrintSetup's sheet: a record
// whose label would say nothing useful costs a label of the sheet, and one
// marked do not mail is not for the post; both are left out and counted.
int SheetOfKind(const std::vector<uint8_t>& recs, const maillist::RecordKind& kind, std::string& err,
                PrintReport* report) {
    const size_t len = static_cast<size_t>(kind.length);
    PrintReport counted;
    std::vector<uint8_t> kept;
    for (size_t at = 0; at + len <= recs.size(); at += len) {
        const maillist::LabelGap gap = maillist::LabelGapOf(recs.data() + at, kind);
        counted.noName += gap == maillist::LabelGap::NoName;
        counted.noAddress += gap == maillist::LabelGap::NoAddress;
        counted.doNotMail += gap == maillist::LabelGap::DoNotMail;
        if (gap == maillist::LabelGap::None) kept.insert(kept.end(), recs.begin() + at, recs.begin() + at + len);
    }
    maillist::SortForLabels(kept, kind, PrintSetup.order);
    maillist::SheetOptions opt;
    opt.skip = PrintSetup.skip;
    opt.number = PrintSetup.number;
    opt.copies = PrintSetup.copies;
    opt.calibration = PrintSetup.calibration;
    opt.fontPt = PrintSetup.fontPt;
    opt.align = PrintSetup.align;
    opt.nameBold = PrintSetup.nameBold;
    std::vector<maillist::LabelText> labels;
    const int fit = maillist::SheetLabelLines(PrintSetup.sheet);
    for (size_t at = 0; at < kept.size(); at += len) {
        labels.push_back(maillist::SheetLabelOf(kept.data() + at, kind, opt.number, PrintSetup.senderCountry, fit));
        counted.shortened += labels.back().shortened;
    }
    const int perSheet = PrintSetup.sheet.across * PrintSetup.sheet.down;
    counted.labels = static_cast<int>(labels.size()) * PrintSetup.copies;
    counted.sheets = perSheet > 0 ? (PrintSetup.skip + counted.labels + perSheet - 1) / perSheet : 0;
    int r = 0;   // nothing to send is nothing given up
    if (!labels.empty()) {
        std::string pdf;
        r = SendPdf(maillist::LabelSheetPdf(PrintSetup.sheet, labels, opt, pdf, err), pdf, LABELS_PDF_FILE);
    }
    counted.stopped = r != 0;
    if (counted.stopped) counted.labels = 0;
    if (report) *report = counted;
    return r;
}

}  // namespace

int PrintLabel(const NameAddrRec& rec) {
    return EmitAll(maillist::OneUpLabelPieces(reinterpret_cast<const uint8_t*>(&rec), PrintSetup.number));
}

int PrintEnvelope(const NameAddrRec& rec) {
    return EmitAll(maillist::TextEnvelopePieces(reinterpret_cast<const uint8_t*>(&rec), ReturnLinesNow()));
}

int PrintLabelSheet(std::vector<maillist::Record> recs, std::string& err, PrintReport* report) {
    std::vector<uint8_t> bytes;
    bytes.reserve(recs.size() * maillist::kRecLen);
    for (const maillist::Record& r : recs) bytes.insert(bytes.end(), r.begin(), r.end());
    return SheetOfKind(bytes, maillist::kClassicKind, err, report);
}

int PrintEnvelopePdf(const NameAddrRec& rec, std::string& err) {
    maillist::Record r;
    std::memcpy(r.data(), &rec, r.size());
    std::string pdf;
    return SendPdf(maillist::EnvelopePdf(PrintSetup.envelope, {r}, ReturnLinesNow(), pdf, err, PrintSetup.calibration),
                   pdf, ENVELOPE_PDF_FILE);
}

namespace {

bool IsClassic(const maillist::RecordKind& kind) { return &kind == &maillist::kClassicKind; }

// The encoding of a record's text: printer_encoding; a wide record's
// UTF-8 text stays UTF-8 unless printer_encoding is given.
maillist::TextEncoding EncodingFor(const maillist::RecordKind& kind) {
    return IsClassic(kind) || PrintSetup.encodingSet ? PrintSetup.encoding : maillist::TextEncoding::Utf8;
}

}  // namespace

int PrintLabelsOfKind(const std::vector<uint8_t>& recs, const maillist::RecordKind& kind, std::string& err,
                      PrintReport* report) {
    const size_t len = static_cast<size_t>(kind.length);
    PrintReport counted;
    if (PrintSetup.oneUp) {
        // Label by label, as the classic run: it stops at the first given up.
        for (size_t at = 0; at + len <= recs.size(); at += len) {
            const uint8_t* rec = recs.data() + at;
            if (maillist::LabelGapOf(rec, kind) == maillist::LabelGap::DoNotMail) {
                counted.doNotMail++;
                continue;
            }
            for (int copy = 0; copy < PrintSetup.copies && !counted.stopped; copy++) {
                counted.stopped = EmitAll(maillist::OneUpLabelPieces(rec, kind, PrintSetup.number, PrintSetup.senderCountry),
                                            EncodingFor(kind)) != 0;
                if (!counted.stopped) counted.labels++;
            }
            if (counted.stopped) break;
        }
        if (report) *report = counted;
        return counted.stopped ? -1 : 0;
    }
    if (!PrintSetup.sheetError.empty()) {
        err = PrintSetup.sheetError;
        return -1;
    }
    return SheetOfKind(recs, kind, err, report);
}

int PrintEnvelopeOfKind(const uint8_t* rec, const maillist::RecordKind& kind, std::string& err, PrintReport* report) {
    PrintReport counted;
    int r = 0;
    if (maillist::LabelGapOf(rec, kind) == maillist::LabelGap::DoNotMail) {
        counted.doNotMail = 1;
    } else if (PrintSetup.envelopeText) {
        r = EmitAll(maillist::TextEnvelopePieces(rec, kind, ReturnLinesNow(), PrintSetup.senderCountry), EncodingFor(kind));
    } else {
        std::string pdf;
        const std::vector<std::vector<std::string>> to = {maillist::RecipientUtf8(rec, kind, PrintSetup.senderCountry)};
        r = SendPdf(maillist::EnvelopePdf(PrintSetup.envelope, to, ReturnLinesNow(), pdf, err, PrintSetup.calibration), pdf,
                    ENVELOPE_PDF_FILE);
    }
    counted.stopped = r != 0;
    if (report) *report = counted;
    return r;
}

namespace {

std::string Plural(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "to FILE" or "sent to COMMAND"; a file's path shortened to its last part
// when the whole would not leave room for the rest.
std::string Where(const char* defaultFile, size_t room) {
    std::string where = PrnDestinationName(defaultFile);
    if (where.size() > room && !PrnIsCommand() && where.find('/') != std::string::npos)
        where = where.substr(where.rfind('/') + 1);
    return (PrnIsCommand() ? "sent to " : "to ") + where;
}

}  // namespace

std::string PrintedText(const PrintReport& r, PrintedKind kind) {
    const size_t max = PRINTED_TEXT_MAX;
    if (kind == PrintedKind::Envelope || kind == PrintedKind::EnvelopePdf) {
        if (r.stopped) return "Printing stopped: the envelope was not printed";
        if (r.doNotMail > 0) return "Envelope not printed: marked do not mail";
        return "Envelope " + Where(kind == PrintedKind::EnvelopePdf ? ENVELOPE_PDF_FILE : nullptr, max - 9);
    }
    const int left = r.noName + r.noAddress + r.doNotMail;
    const std::string why = maillist::LeftOutWhy(r.noName, r.noAddress, r.doNotMail);
    if (r.stopped) {
        if (kind == PrintedKind::OneUp) return "Printing stopped after " + Plural(r.labels, "label", "labels");
        return "Printing stopped: the labels were not printed";
    }
    std::string done = Plural(r.labels, "label", "labels");
    if (kind == PrintedKind::Sheet) done += " on " + Plural(r.sheets, "sheet", "sheets");
    if (r.labels == 0 && left > 0) return "Nothing printed: " + Plural(left, "record", "records") + " left out: " + why;
    const std::string where = done + " " + Where(kind == PrintedKind::Sheet ? LABELS_PDF_FILE : nullptr,
                                                  max - done.size() - 1);
    const std::string cut = r.shortened > 0 ? Plural(r.shortened, "label", "labels") + " shortened" : "";
    if (left == 0) {
        if (cut.empty()) return where;
        for (const std::string& text : {where + "; " + cut, done + "; " + cut,
                                        cut + "; " + Plural(r.labels, "label", "labels") + " printed"})
            if (text.size() <= max) return text;
        return cut;
    }
    // Both said when they fit; else what was left out comes first, being
    // what the operator has to see to.
    const std::string out = Plural(left, "record", "records") + " left out: " + why;
    const std::string forms[] = {where + "; " + out, out + "; " + Plural(r.labels, "label", "labels") + " printed",
                                 std::to_string(left) + " left out: " + why + "; " + std::to_string(r.labels) +
                                     " printed"};
    if (!cut.empty()) {
        const std::string shortCut = std::to_string(r.shortened) + " shortened";
        for (const std::string& text : forms)
            if (text.size() + 2 + shortCut.size() <= max) return text + "; " + shortCut;
    }
    for (const std::string& text : forms)
        if (text.size() <= max) return text;
    return out;
}
