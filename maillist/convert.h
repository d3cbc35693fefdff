// convert.h - a record of one kind as a record of the other: the field each
// field goes to, and the record's bytes converted.
#pragma once

#include <cstdint>

#include "maillist/record.h"
#include "maillist/utf8_field.h"

namespace maillist {

// The field of `to` that takes field `f` of another kind: the field of the
// same Field, state and region each other's, zip and postal code each
// other's; null when `to` has none.
const RecordField* CounterpartOf(const RecordKind& to, const RecordField& f);

// Record `src` of kind `from` as a record of kind `to` in `dst` (to.length
// bytes): the entry number's stored bytes as they are, each text field's
// text (UTF-8 between the two, code page 437 in a classic record) in its
// counterpart, the fields `to` lacks blank.  Refuses, naming the field in
// err (err.field its place in from.fields), a text its counterpart cannot
// hold (see StoreFieldText: a letter code page 437 lacks unless
// `transliterate`, a text too long unless FitRule::Truncate) and a field
// with a text that has no counterpart (unless FitRule::Truncate, which
// leaves it out).  A classic record converted to wide and back gives its
// bytes again whenever its texts end in no blank but their padding and hold
// no 0x00 (a control character, which the wide record refuses).
bool ConvertRecord(const RecordKind& from, const uint8_t* src, const RecordKind& to, uint8_t* dst, FitRule fit,
                   bool transliterate, FieldError& err);

}  // namespace maillist
