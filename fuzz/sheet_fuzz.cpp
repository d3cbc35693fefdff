// sheet_fuzz.cpp - a custom label sheet's settings, and a printer's
// correction, on arbitrary text.
//
// Input: lines, taken in turn as label_page, label_size, label_grid,
// label_margins, label_pitch, the offset and the scale.  A sheet that is
// accepted has finite lengths, a grid of 1..50 by 1..100, and passes its
// own check again; an offset or scale accepted is finite and within its
// bounds.  Nothing may crash, hang or touch memory it does not own.
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/require.h"
#include "maillist/labels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace maillist;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string lines[7];
    for (std::string& l : lines) {
        const size_t end = std::min(text.find('\n'), text.size());
        l.assign(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    SheetLayout s;
    std::string err;
    if (SheetFromSettings({lines[0], lines[1], lines[2], lines[3], lines[4]}, s, err)) {
        for (double v : {s.pageWidth, s.pageHeight, s.labelWidth, s.labelHeight, s.top, s.left, s.pitchAcross,
                         s.pitchDown})
            Require(std::isfinite(v));
        Require(s.across >= 1 && s.across <= 50 && s.down >= 1 && s.down <= 100);
        Require(CheckSheet(s, err));
    } else {
        Require(!err.empty());
    }
    Calibration cal;
    if (ParseOffset(lines[5], cal, err)) Require(std::isfinite(cal.dx) && std::isfinite(cal.dy));
    if (ParseScale(lines[6], cal, err)) Require(cal.scale >= 0.95 && cal.scale <= 1.05);
    return 0;
}
