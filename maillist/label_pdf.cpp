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
#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>

#include "maillist/record.h"
#include "maillist/encoding.h"
#include "maillist/labels.h"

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

enum class Align { Left, Right };

cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// A PDF being drawn into a string, and the one layout all its text is set
// with.
class PdfWriter {
public:
    PdfWriter(std::string& out, double width, double height, const char* title) {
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
        return st == CAIRO_STATUS_SUCCESS;
    }

    void Outline(const Box& b) {
        cairo_save(cr_);
        cairo_set_line_width(cr_, kOutlineWidth);
        const double in = kOutlineWidth / 2;   // the stroke stays inside the label
        cairo_rectangle(cr_, b.x + in, b.y + in, b.w - 2 * in, b.h - 2 * in);
        cairo_stroke(cr_);
        cairo_restore(cr_);
    }

    // Sets UTF-8 lines into the box as the file comment says; aligns[i]
    // for line i (Left when missing).
    void Block(const Box& box, const std::vector<std::string>& lines, const std::vector<Align>& aligns,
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
            double lineSize = size;
            SetLine(lines[i], lineSize, -1);
            double width = Width();
            if (width > box.w) {
                lineSize = std::max(kLabelFloorPt, size * box.w / width * 0.999);
                SetLine(lines[i], lineSize, -1);
                width = Width();
                if (width > box.w) {
                    SetLine(lines[i], lineSize, box.w);
                    width = Width();
                }
            }
            const double height = perPoint * lineSize;
            if (y + height > box.y + box.h + 1e-6) break;   // no room for it: left out
            const bool right = i < aligns.size() && aligns[i] == Align::Right;
            cairo_move_to(cr_, right ? box.x + box.w - width : box.x, y);
            pango_cairo_show_layout(cr_, layout_);
            y += perPoint * size;
        }
        cairo_restore(cr_);
    }

private:
    // Text at `size` points; cut with an ellipsis to `maxWidth` when that
    // is not negative.
    void SetLine(const std::string& text, double size, double maxWidth) {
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
        SetLine("Ag", size * 100, -1);   // measured large: no rounding to speak of
        PangoRectangle logical;
        pango_layout_get_extents(layout_, nullptr, &logical);
        return static_cast<double>(logical.height) / PANGO_SCALE / 100;
    }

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

}  // namespace

bool LabelSheetPdf(const SheetLayout& sheet, const std::vector<Record>& recs, const SheetOptions& opt,
                   std::string& pdf, std::string& err) {
    if (!CheckSheet(sheet, err)) return false;
    const int perPage = sheet.across * sheet.down;
    if (opt.skip < 0 || opt.skip >= perPage) {
        err = "the labels to skip must be 0 to " + std::to_string(perPage - 1) + ", fewer than a sheet holds";
        return false;
    }
    const size_t slots = static_cast<size_t>(opt.skip) + recs.size();
    const size_t pages = std::max<size_t>(1, (slots + perPage - 1) / perPage);
    const double pad = kLabelPaddingMm * kPointsPerMm;
    PdfWriter w(pdf, sheet.pageWidth, sheet.pageHeight, "Labels");
    for (size_t page = 0; page < pages; page++) {
        for (int cell = 0; cell < perPage; cell++) {
            const Box label = {sheet.left + (cell % sheet.across) * sheet.pitchAcross,
                               sheet.top + (cell / sheet.across) * sheet.pitchDown, sheet.labelWidth,
                               sheet.labelHeight};
            if (opt.outline) w.Outline(label);
            const size_t slot = page * perPage + static_cast<size_t>(cell);
            if (slot < static_cast<size_t>(opt.skip) || slot >= slots) continue;
            const Record& rec = recs[slot - static_cast<size_t>(opt.skip)];
            // The entry number stands at the right, as on the one-up label.
            w.Block({label.x + pad, label.y + pad, label.w - 2 * pad, label.h - 2 * pad},
                    AsUtf8(LabelLines(rec.data(), opt.number)), {Align::Right}, kLabelTextPt);
        }
        w.EndPage();
    }
    return w.Finish(err);
}

bool EnvelopePdf(const EnvelopeSize& size, const std::vector<Record>& recs, const ReturnLines& returnUtf8,
                 std::string& pdf, std::string& err) {
    const double margin = kEnvelopeMarginMm * kPointsPerMm;
    const double halfW = size.width / 2, halfH = size.height / 2;
    if (recs.empty()) {
        err = "no envelope to print";
        return false;
    }
    std::vector<std::string> ret;
    for (const std::string& line : returnUtf8) {
        if (line.empty()) continue;
        // Text that is not UTF-8 is taken as code page 437, as stored text.
        const bool utf8 = g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr);
        ret.push_back(utf8 ? line : StoredToUtf8(line));
    }
    PdfWriter w(pdf, size.width, size.height, "Envelopes");
    for (const Record& rec : recs) {
        w.Block({margin, margin, halfW - margin, halfH - margin}, ret, {}, kReturnPt);
        w.Block({halfW, halfH, halfW - margin, halfH - margin}, AsUtf8(RecipientLines(rec.data())), {},
                kRecipientPt);
        w.EndPage();
    }
    return w.Finish(err);
}

}  // namespace maillist
