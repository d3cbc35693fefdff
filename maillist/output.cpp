// output.cpp - field texts of a record for output in a chosen encoding.
#include "maillist/record.h"
#include "maillist/encoding.h"

namespace maillist {

std::string FieldTextIn(const uint8_t* rec, const RecordField& field, TextEncoding enc) {
    // A number's stored bytes are binary, not letters, so it bypasses the blank trimming and the
    // text conversion below.
    if (field.kind == FieldKind::Long) return FieldText(rec, field, Unprintable::Escape);
    const char* p = reinterpret_cast<const char*>(rec) + field.offset;
    // Only blanks at the end are padding; leading and inner ones stay, and an all-blank field
    // gives an empty text.
    int len = field.width;
    while (len > 0 && p[len - 1] == ' ') --len;
    return StoredToEncoding(std::string_view(p, static_cast<size_t>(len)), enc);
}

std::vector<std::string> RecordTextsIn(const uint8_t* rec, TextEncoding enc, const RecordKind& kind) {
    std::vector<std::string> out;
    for (const RecordField& f : kind.fields) out.push_back(FieldTextIn(rec, f, enc));
    return out;
}

}  // namespace maillist
