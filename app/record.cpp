// record.cpp - the name-and-address record's buffers, its labels and the
// form that edits it.
//
// Both are made from the record's table of fields (maillist/record.h).
// MailForm covers CurRec without gaps and in record order (the search adds
// up the fields' stored sizes to find each field in a visited record), its
// first field's value is the start of CurRec, and label k + 1 of FormLabels
// shares its row with field k.
#include <array>
#include <utility>

#include "app/app.h"
#include "maillist/record.h"

NameAddrRec CurRec;
NameAddrRec SavedRec;
NameAddrRec ScanRec;

namespace {

using maillist::FieldKind;
using maillist::MailFields;
using maillist::RecordField;

// The screen's places: the command line on row 1, then one field a row
// from row 3 in record order, its label at column 2 and its value at 16.
constexpr int16_t kFirstFieldRow = 3;
constexpr int16_t kLabelCol = 2;
constexpr int16_t kFieldCol = 16;
constexpr size_t kLabelWidth = 12;   // the label blank-padded to this, then ':'
constexpr int kLongTextWidth = 10;   // the characters a long is typed in

constexpr int FormWidth(const RecordField& f) { return f.kind == FieldKind::Long ? kLongTextWidth : f.width; }

// "Entry Number:", "Name        :", ...
using LabelText = std::array<char, kLabelWidth + 2>;
constexpr std::array<LabelText, MAIL_FORM_FIELDS> kLabelTexts = [] {
    std::array<LabelText, MAIL_FORM_FIELDS> out{};
    for (size_t i = 0; i < MailFields.size(); ++i) {
        const char* label = MailFields[i].label;
        size_t n = 0;
        for (; label[n] != '\0'; ++n) out[i].at(n) = label[n];   // at(): a label too long does not compile
        for (; n < kLabelWidth; ++n) out[i][n] = ' ';
        out[i].at(kLabelWidth) = ':';
    }
    return out;
}();

template <size_t... I>
constexpr std::array<ScreenLabel, MAIL_FORM_FIELDS + 2> MakeFormLabels(std::index_sequence<I...>) {
    return {{
        {1, kLabelCol, "(S)earch  (A)dd  (U)pdate  (D)elete  (P)rint  (E)xit"},
        {static_cast<int16_t>(kFirstFieldRow + I), kLabelCol, kLabelTexts[I].data()}...,
        {-1, -1, nullptr},
    }};
}

// Each field's text buffer: its form width + 1 characters, one after the other.
constexpr int kTextRoom = [] {
    int n = 0;
    for (const RecordField& f : MailFields) n += FormWidth(f) + 1;
    return n;
}();
char FieldTexts[kTextRoom];

}  // namespace

const std::array<ScreenLabel, MAIL_FORM_FIELDS + 2> FormLabels =
    MakeFormLabels(std::make_index_sequence<MAIL_FORM_FIELDS>());

FormField MailForm[MAIL_FORM_FIELDS + 1];

namespace {

// The form over CurRec from the record's table of fields, made before
// main() runs: type, width and place in the record come from the table,
// the row from the field's place in it.
const bool kMailFormMade = [] {
    char* text = FieldTexts;
    for (size_t i = 0; i < MailFields.size(); ++i) {
        const RecordField& f = MailFields[i];
        const bool isLong = f.kind == FieldKind::Long;
        MailForm[i] = {static_cast<int16_t>(kFirstFieldRow + static_cast<int>(i)), kFieldCol,
                       static_cast<int16_t>(isLong ? FT_LONG : FT_TEXT), text, static_cast<int16_t>(FormWidth(f)),
                       static_cast<uint16_t>(isLong ? FF_LEFT : 0), RecBytes(CurRec) + f.offset, 0, 0};
        text += FormWidth(f) + 1;
    }
    MailForm[MAIL_FORM_FIELDS] = {-1, -1, 0, nullptr, 0, 0, nullptr, 0, 0};
    return true;
}();

}  // namespace
