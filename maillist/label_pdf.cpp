// label_pdf.cpp - label sheets and envelopes as PDF: cairo draws the pages,
// pango (through fontconfig) sets the text in DejaVu Sans.
//
// Lengths are points, the PDF's own unit: the surface is made in points and
// the font is given its size in the same units, so a 10 pt line is 10 pt on
// paper.  Font metrics are not hinted and glyph positions not rounded to
// whole points, so that a line measures what it is drawn as and its width
// grows in proportion to its size.
//
// Fitting a block of lines into a box (a label less its padding, or a
// quarter of an envelope):
//   1. one size for the block: the base size, or smaller until the lines
//      fit under each other, never below the floor;
//   2. each line wider than the box: set smaller, down to the floor;
//   3. still wider: cut, with an ellipsis, to the box's width;
//   4. a line that does not fit below the ones before it is left out.
// The box is also a clip, so that nothing can show outside it whatever a
// font does.
//
// A calibration (a printer's shift and stretch) is one transformation of
// the page, set before anything is drawn: every label, outline and ruler
// moves with it, and text stays inside its label as before.  Once cairo
// has finished, the catalogue is given /ViewerPreferences << /PrintScaling
// /None >> (cairo has no call for it), so that a viewer's print dialog
// starts at actual size rather than fitting the page to the printer.
#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "maillist/record.h"
#include "maillist/encoding.h"
#include "maillist/labels.h"
#include "forms/values.h"

namespace maillist {

namespace {

constexpr double kPointsPerMm = 72.0 / 25.4;
constexpr const char* kFontFamily = "DejaVu Sans";
constexpr double kOutlineWidth = 0.3;
constexpr double kEnvelopeMarginMm = 10;
constexpr double kReturnPt = 9;
constexpr double kRecipientPt = 11;

struct Box {
    double x, y, w, h;
};

enum class Align { Left, Right, Center };

// How one line of a block is set.
struct LineStyle {
    Align align = Align::Left;
    bool bold = false;
};

cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// A PDF being drawn into a string, and the one layout all its text is set
// with.
class PdfWriter {
public:
    PdfWriter(std::string& out, double width, double height, const char* title) : out_(out) {
        out.clear();
        surface_ = cairo_pdf_surface_create_for_stream(AppendBytes, &out, width, height);
        cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, title);
        cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATOR, "Talloway");
        cr_ = cairo_create(surface_);
        layout_ = pango_cairo_create_layout(cr_);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        pango_cairo_context_set_font_options(pango_layout_get_context(layout_), options);
        cairo_font_options_destroy(options);
        pango_context_set_round_glyph_positions(pango_layout_get_context(layout_), FALSE);
        pango_layout_context_changed(layout_);
        font_ = pango_font_description_from_string(kFontFamily);
        pango_layout_set_single_paragraph_mode(layout_, TRUE);
    }
    ~PdfWriter() {
        pango_font_description_free(font_);
        g_object_unref(layout_);
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }
    PdfWriter(const PdfWriter&) = delete;
    PdfWriter& operator=(const PdfWriter&) = delete;

    void EndPage() { cairo_show_page(cr_); }

    // Finishes the document; false with a message when cairo failed.
    bool Finish(std::string& err) {
        cairo_surface_finish(surface_);
        cairo_status_t st = cairo_surface_status(surface_);
        if (st == CAIRO_STATUS_SUCCESS) st = cairo_status(cr_);
        if (st != CAIRO_STATUS_SUCCESS) err = std::string("the PDF cannot be made: ") + cairo_status_to_string(st);
        if (st == CAIRO_STATUS_SUCCESS) AskActualSize(out_);
        return st == CAIRO_STATUS_SUCCESS;
    }

    // The page's calibration, for everything drawn on it from now on.
    void BeginPage(const Calibration& cal) {
        cairo_identity_matrix(cr_);
        cairo_translate(cr_, cal.dx, cal.dy);
        cairo_scale(cr_, cal.scale, cal.scale);
    }

    void Line(double x0, double y0, double x1, double y1) {
        cairo_save(cr_);
        cairo_set_line_width(cr_, kOutlineWidth);
        cairo_move_to(cr_, x0, y0);
        cairo_line_to(cr_, x1, y1);
        cairo_stroke(cr_);
        cairo_restore(cr_);
    }

    // One line of text with its top-left corner at (x, y), or centred on x;
    // with `clear`, on white, so that no outline runs through it.
    void Text(double x, double y, const std::string& utf8, double size, bool centred, bool clear = false) {
        SetLine(utf8, size, -1, false);
        const double left = centred ? x - Width() / 2 : x;
        if (clear) {
            cairo_save(cr_);
            cairo_set_source_rgb(cr_, 1, 1, 1);
            cairo_rectangle(cr_, left - 2, y, Width() + 4, LineHeight(size));
            cairo_fill(cr_);
            cairo_restore(cr_);
            SetLine(utf8, size, -1, false);   // LineHeight set another text
        }
        cairo_move_to(cr_, left, y);
        pango_cairo_show_layout(cr_, layout_);
    }

    void Outline(const Box& b) {
        cairo_save(cr_);
        cairo_set_line_width(cr_, kOutlineWidth);
        const double in = kOutlineWidth / 2;   // the stroke stays inside the label
        cairo_rectangle(cr_, b.x + in, b.y + in, b.w - 2 * in, b.h - 2 * in);
        cairo_stroke(cr_);
        cairo_restore(cr_);
    }

    // Sets UTF-8 lines into the box as the file comment says; styles[i]
    // for line i (left, regular when missing).
    void Block(const Box& box, const std::vector<std::string>& lines, const std::vector<LineStyle>& styles,
               double baseSize) {
        if (lines.empty() || box.w <= 0 || box.h <= 0) return;
        const double perPoint = LineHeight(1.0);
        double size = std::min(baseSize, box.h / (perPoint * static_cast<double>(lines.size())));
        size = std::max(size, kLabelFloorPt);

        cairo_save(cr_);
        cairo_rectangle(cr_, box.x, box.y, box.w, box.h);
        cairo_clip(cr_);
        double y = box.y;
        for (size_t i = 0; i < lines.size(); i++) {
            const LineStyle style = i < styles.size() ? styles[i] : LineStyle{};
            double lineSize = size;
            SetLine(lines[i], lineSize, -1, style.bold);
            double width = Width();
            if (width > box.w) {
                lineSize = std::max(kLabelFloorPt, size * box.w / width * 0.999);
                SetLine(lines[i], lineSize, -1, style.bold);
                width = Width();
                if (width > box.w) {
                    SetLine(lines[i], lineSize, box.w, style.bold);
                    width = Width();
                }
            }
            const double height = perPoint * lineSize;
            if (y + height > box.y + box.h + 1e-6) break;   // no room for it: left out
            const double x = style.align == Align::Right    ? box.x + box.w - width
                             : style.align == Align::Center ? box.x + (box.w - width) / 2
                                                            : box.x;
            cairo_move_to(cr_, x, y);
            pango_cairo_show_layout(cr_, layout_);
            y += perPoint * size;
        }
        cairo_restore(cr_);
    }

    // The lines Block sets below each other in a box `height` high at the
    // smallest size; at least 1.
    int LinesIn(double height) {
        const double per = LineHeight(1.0) * kLabelFloorPt;
        return std::max(1, static_cast<int>(std::floor((height + 1e-6) / per)));
    }

private:
    // Text at `size` points; cut with an ellipsis to `maxWidth` when that
    // is not negative.
    void SetLine(const std::string& text, double size, double maxWidth, bool bold) {
        pango_font_description_set_weight(font_, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_font_description_set_absolute_size(font_, size * PANGO_SCALE);
        pango_layout_set_font_description(layout_, font_);
        pango_layout_set_width(layout_, maxWidth < 0 ? -1 : static_cast<int>(maxWidth * PANGO_SCALE));
        pango_layout_set_ellipsize(layout_, maxWidth < 0 ? PANGO_ELLIPSIZE_NONE : PANGO_ELLIPSIZE_END);
        pango_layout_set_text(layout_, text.data(), static_cast<int>(text.size()));
    }
    double Width() {
        PangoRectangle logical;
        pango_layout_get_extents(layout_, nullptr, &logical);
        return static_cast<double>(logical.x + logical.width) / PANGO_SCALE;
    }
    // The height of one line of text at `size` points.
    double LineHeight(double size) {
        SetLine("Ag", size * 100, -1, false);   // measured large: no rounding to speak of
        PangoRectangle logical;
        pango_layout_get_extents(layout_, nullptr, &logical);
        return static_cast<double>(logical.height) / PANGO_SCALE / 100;
    }

    std::string& out_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    PangoLayout* layout_ = nullptr;
    PangoFontDescription* font_ = nullptr;
};

std::vector<std::string> AsUtf8(const std::vector<std::string>& stored) {
    std::vector<std::string> out;
    for (const std::string& s : stored) out.push_back(StoredToUtf8(s));
    return out;
}

// The return address lines that are not empty, as UTF-8: text that is not
// UTF-8 is taken as code page 437, as stored text.
std::vector<std::string> ReturnUtf8(const ReturnLines& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        if (line.empty()) continue;
        const bool utf8 = g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr);
        out.push_back(utf8 ? line : StoredToUtf8(line));
    }
    return out;
}

// The test sheet's rulers: one along the top edge and one along the left,
// kRulerMm in, with a mark every millimetre (longer every 5 and 10) from
// 10 mm to 10 mm short of the far edge and a figure every 10 mm from 20
// (the two rulers' first figures would meet in the corner).
void Rulers(PdfWriter& w, const SheetLayout& sheet) {
    constexpr double kRulerMm = 8, kFigurePt = 6;
    const double mm = kPointsPerMm, at = kRulerMm * mm;
    const int acrossMm = static_cast<int>(sheet.pageWidth / mm) - 10;
    const int downMm = static_cast<int>(sheet.pageHeight / mm) - 10;
    w.Line(10 * mm, at, acrossMm * mm, at);
    w.Line(at, 10 * mm, at, downMm * mm);
    auto mark = [&](int n) { return (n % 10 == 0 ? 3.0 : n % 5 == 0 ? 2.0 : 1.0) * mm; };
    for (int n = 10; n <= acrossMm; n++) {
        w.Line(n * mm, at, n * mm, at - mark(n));
        if (n % 10 == 0 && n > 10) w.Text(n * mm, at + 0.5 * mm, std::to_string(n), kFigurePt, true);
    }
    for (int n = 10; n <= downMm; n++) {
        w.Line(at, n * mm, at - mark(n), n * mm);
        if (n % 10 == 0 && n > 10) w.Text(at + 1 * mm, n * mm - kFigurePt * 0.6, std::to_string(n), kFigurePt, false);
    }
}

// The calibration in force as the settings write it, in the middle of the
// test sheet, over the outlines.
void CalibrationNote(PdfWriter& w, const SheetLayout& sheet, const Calibration& cal) {
    constexpr double kNotePt = 8;
    const double mm = kPointsPerMm;
    char offset[96], scale[32];
    std::snprintf(offset, sizeof offset, "label_offset = %.2fmm,%.2fmm", cal.dx / mm, cal.dy / mm);
    std::snprintf(scale, sizeof scale, "label_scale = %g", cal.scale * 100);
    const double mid = sheet.pageWidth / 2, y = sheet.pageHeight / 2 - 2 * kNotePt;
    w.Text(mid, y, std::string(offset) + "   " + scale, kNotePt, true, true);
    w.Text(mid, y + 1.5 * kNotePt, "With the offset right, each figure of a ruler is its distance in mm from the paper's edge.",
           kNotePt, true, true);
}

}  // namespace

LabelText SheetLabelOf(const uint8_t* rec, bool number) {
    LabelText t;
    t.numbered = number;
    t.number = LabelFieldsOf(rec).entry;
    t.lines = AsUtf8(RecipientLines(rec));
    return t;
}

LabelText SheetLabelOf(const uint8_t* rec, const RecordKind& kind, bool number, std::string_view sender,
                       int maxLines) {
    LabelText t;
    t.numbered = number;
    t.number = EntryNumberText(LoadLong(rec));
    const int forBlock = maxLines > 0 && number ? std::max(1, maxLines - 1) : maxLines;
    t.lines = RecipientUtf8(rec, kind, sender, forBlock, &t.shortened);
    if (number && maxLines > 0 && (t.shortened || static_cast<int>(t.lines.size()) + 1 > maxLines)) {
        // The entry number is for the office, not for the post: it goes
        // before any part of the address does.
        t.numbered = false;
        t.lines = RecipientUtf8(rec, kind, sender, maxLines, &t.shortened);
        t.shortened = true;
    }
    return t;
}

int SheetLabelLines(const SheetLayout& sheet) {
    std::string scratch;
    PdfWriter w(scratch, std::max(1.0, sheet.pageWidth), std::max(1.0, sheet.pageHeight), "");
    return w.LinesIn(sheet.labelHeight - 2 * kLabelPaddingMm * kPointsPerMm);
}

LabelText ReturnAddressLabel(const ReturnLines& lines) {
    LabelText t;
    t.lines = ReturnUtf8(lines);
    return t;
}

bool LabelSheetPdf(const SheetLayout& sheet, const std::vector<Record>& recs, const SheetOptions& opt,
                   std::string& pdf, std::string& err) {
    std::vector<LabelText> labels;
    labels.reserve(recs.size());
    const int lines = SheetLabelLines(sheet);
    for (const Record& r : recs) labels.push_back(SheetLabelOf(r.data(), kClassicKind, opt.number, "", lines));
    return LabelSheetPdf(sheet, labels, opt, pdf, err);
}

bool LabelSheetPdf(const SheetLayout& sheet, const std::vector<LabelText>& labels, const SheetOptions& opt,
                   std::string& pdf, std::string& err) {
    if (!CheckSheet(sheet, err)) return false;
    const int perPage = sheet.across * sheet.down;
    if (opt.skip < 0 || opt.skip >= perPage) {
        err = "the labels to skip must be 0 to " + std::to_string(perPage - 1) + ", fewer than a sheet holds";
        return false;
    }
    if (opt.copies < 1 || opt.copies > kCopiesMax) {
        err = "the copies of each label must be 1 to " + std::to_string(kCopiesMax);
        return false;
    }
    const double fontPt = std::clamp(opt.fontPt, kLabelTextMinPt, kLabelTextMaxPt);
    const size_t copies = static_cast<size_t>(opt.copies);
    const size_t slots = static_cast<size_t>(opt.skip) + labels.size() * copies;
    const size_t pages = std::max<size_t>(1, (slots + perPage - 1) / perPage);
    const double pad = kLabelPaddingMm * kPointsPerMm;
    const LineStyle plain = {opt.align == LabelAlign::Center ? Align::Center : Align::Left, false};
    PdfWriter w(pdf, sheet.pageWidth, sheet.pageHeight, opt.calibrate ? "Calibration sheet" : "Labels");
    for (size_t page = 0; page < pages; page++) {
        w.BeginPage(opt.calibration);
        if (opt.calibrate) Rulers(w, sheet);
        for (int cell = 0; cell < perPage; cell++) {
            const Box label = {sheet.left + (cell % sheet.across) * sheet.pitchAcross,
                               sheet.top + (cell / sheet.across) * sheet.pitchDown, sheet.labelWidth,
                               sheet.labelHeight};
            if (opt.outline || opt.calibrate) w.Outline(label);
            const size_t slot = page * perPage + static_cast<size_t>(cell);
            if (slot < static_cast<size_t>(opt.skip) || slot >= slots) continue;
            const LabelText& text = labels[(slot - static_cast<size_t>(opt.skip)) / copies];
            std::vector<std::string> lines;
            std::vector<LineStyle> styles;
            if (text.numbered) {
                // The entry number stands at the right, as on the one-up label.
                lines.push_back(text.number);
                styles.push_back({Align::Right, false});
            }
            for (const std::string& line : text.lines) {
                lines.push_back(line);
                styles.push_back(plain);
            }
            if (opt.nameBold && lines.size() > (text.numbered ? 1u : 0u)) styles[text.numbered ? 1 : 0].bold = true;
            w.Block({label.x + pad, label.y + pad, label.w - 2 * pad, label.h - 2 * pad}, lines, styles, fontPt);
        }
        if (opt.calibrate) CalibrationNote(w, sheet, opt.calibration);
        w.EndPage();
    }
    return w.Finish(err);
}

bool EnvelopePdf(const EnvelopeSize& size, const std::vector<Record>& recs, const ReturnLines& returnUtf8,
                 std::string& pdf, std::string& err, const Calibration& cal) {
    std::vector<std::vector<std::string>> recipients;
    for (const Record& rec : recs) recipients.push_back(AsUtf8(RecipientLines(rec.data())));
    return EnvelopePdf(size, recipients, returnUtf8, pdf, err, cal);
}

bool EnvelopePdf(const EnvelopeSize& size, const std::vector<std::vector<std::string>>& recipients,
                 const ReturnLines& returnUtf8, std::string& pdf, std::string& err, const Calibration& cal) {
    const double margin = kEnvelopeMarginMm * kPointsPerMm;
    const double halfW = size.width / 2, halfH = size.height / 2;
    if (recipients.empty()) {
        err = "no envelope to print";
        return false;
    }
    const std::vector<std::string> ret = ReturnUtf8(returnUtf8);
    PdfWriter w(pdf, size.width, size.height, "Envelopes");
    for (const std::vector<std::string>& lines : recipients) {
        w.BeginPage(cal);
        w.Block({margin, margin, halfW - margin, halfH - margin}, ret, {}, kReturnPt);
        w.Block({halfW, halfH, halfW - margin, halfH - margin}, lines, {}, kRecipientPt);
        w.EndPage();
    }
    return w.Finish(err);
}

bool AskActualSize(std::string& pdf) {
    // The trailer's /Root names the catalogue; the cross-reference table
    // at startxref gives its offset.  Each entry of the table is 20 bytes,
    // "OOOOOOOOOO GGGGG n\r\n" or with " \n": an offset rewritten keeps its
    // width, so the table itself keeps its length.
    constexpr const char* kEntry = "   /ViewerPreferences << /PrintScaling /None >>\n";
    const size_t sx = pdf.rfind("startxref");
    const size_t trailer = pdf.rfind("trailer");
    if (sx == std::string::npos || trailer == std::string::npos || trailer > sx) return false;
    const size_t xref = std::strtoul(pdf.c_str() + sx + 9, nullptr, 10);
    const size_t rootAt = pdf.find("/Root ", trailer);
    if (xref == 0 || xref >= trailer || pdf.compare(xref, 4, "xref") != 0 || rootAt == std::string::npos ||
        rootAt > sx)
        return false;
    const long root = std::strtol(pdf.c_str() + rootAt + 6, nullptr, 10);

    // The table: subsections "FIRST COUNT" and their entries, up to "trailer".
    struct Entry {
        size_t at;       // where its offset is written
        size_t offset;
        bool inUse;
    };
    std::vector<Entry> entries;
    size_t catalogue = std::string::npos;
    size_t at = pdf.find('\n', xref) + 1;
    while (at < trailer) {
        unsigned long first = 0, count = 0;
        if (std::sscanf(pdf.c_str() + at, "%lu %lu", &first, &count) != 2) return false;
        at = pdf.find('\n', at) + 1;
        if (at == 0 || at + 20 * count > trailer) return false;
        for (unsigned long k = 0; k < count; k++, at += 20) {
            const Entry e = {at, std::strtoul(pdf.c_str() + at, nullptr, 10), pdf[at + 17] == 'n'};
            if (e.inUse && static_cast<long>(first + k) == root) catalogue = e.offset;
            entries.push_back(e);
        }
    }
    if (catalogue == std::string::npos || catalogue >= xref) return false;
    const size_t end = pdf.find("endobj", catalogue);
    if (end == std::string::npos || end > xref) return false;
    if (pdf.find("/ViewerPreferences", catalogue) < end) return true;   // asked already
    const size_t close = pdf.rfind(">>", end);
    if (close == std::string::npos || close <= catalogue) return false;

    const size_t grow = std::strlen(kEntry);
    for (const Entry& e : entries) {
        if (!e.inUse || e.offset <= close) continue;
        char field[11];
        std::snprintf(field, sizeof field, "%010zu", e.offset + grow);
        pdf.replace(e.at, 10, field);
    }
    std::string tail = std::to_string(xref + grow);
    const size_t numberAt = pdf.find_first_of("0123456789", sx + 9);
    const size_t numberEnd = pdf.find_first_not_of("0123456789", numberAt);
    pdf.replace(numberAt, numberEnd - numberAt, tail);
    pdf.insert(close, kEntry);
    return true;
}

}  // namespace maillist
