// form_match.cpp - the search by example's matching over the data-entry
// form's fields: the same pattern rule as the tool's FIELD=PATTERN queries
// (maillist::TextPatternMatches), applied field by field in form order.
// It lives with the program because it reads the form's field table; the
// tool, which has no form, goes by the field table of the record instead.
#include <cstring>

#include "app/app.h"
#include "forms/forms.h"
#include "maillist/match.h"

// Bytes a field takes in a record: its width for text, 2 for an int, 4 for
// a long, an amount or a date, nothing for an unknown type.
int FieldStoredSize(const FormField& field) {
    switch (field.type) {
        case FT_TEXT: return field.width;
        case FT_INT: return 2;
        case FT_LONG:
        case FT_MONEY:
        case FT_DATE: return 4;
        default: return 0;
    }
}

namespace {

bool IsEnd(const FormField& field) { return field.col == -1; }

}  // namespace

int FieldHasValue(const FormField& field) {
    const uint8_t* v = field.value;
    switch (field.type) {
        case FT_TEXT:
            for (int i = 0; i < field.width; i++) {
                if (v[i] != ' ' && v[i] != '\0') return -1;
            }
            return 0;
        case FT_INT: return LoadInt(v) == EMPTY_INT ? 0 : -1;
        case FT_LONG:
        case FT_MONEY:
        case FT_DATE: return LoadLong(v) == EMPTY_LONG ? 0 : -1;
        default: return -1;
    }
}

int FieldMatches(const FormField& field, const uint8_t* stored) {
    const uint8_t* q = field.value;
    switch (field.type) {
        case FT_TEXT: return maillist::TextPatternMatches(q, stored, field.width) ? 0 : -1;
        case FT_INT: return memcmp(q, stored, 2) == 0 ? 0 : -1;
        case FT_LONG:
        case FT_MONEY:
        case FT_DATE: return memcmp(q, stored, 4) == 0 ? 0 : -1;
        default: return 0;
    }
}

int RecordMatches(const FormField* fields, const uint8_t* rec) {
    int offset = 0;
    for (const FormField* f = fields; !IsEnd(*f); f++) {
        if (FieldHasValue(*f) && FieldMatches(*f, rec + offset) != 0) return 0;
        offset += FieldStoredSize(*f);
    }
    return 1;
}
