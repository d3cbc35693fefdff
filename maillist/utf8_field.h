// utf8_field.h - texts into the fixed byte fields of a record of any kind
// and back: UTF-8 in NFC for the wide kind's text fields, code page 437 for
// the classic kind's, and the wide kind's country, flag and date fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "maillist/record.h"

namespace maillist {

// What happens to a text longer than its field.
enum class FitRule {
    Refuse,     // refused, naming the field
    Truncate,   // cut at the last whole character (and its accents) that fits
};

// Stores `text` (UTF-8) into field `f` of the record `rec` (the whole
// record), padded with blanks.  By the field's form:
//   Utf8     well-formed UTF-8 without control characters, put into NFC
//            first; its bytes must fit the field's width.  A cut never
//            splits a character nor parts a letter from its accents.
//   Stored   code page 437 through TextToStored (encoding.h), with
//            `transliterate` for what it lacks.
//   Country  two letters of an ISO 3166-1 alpha-2 code (either case, stored
//            in capitals), or empty.
//   Flag     "Y"/"yes"/"1"/"true" (any case) set it; "", "N", "no", "0",
//            "false" clear it.
//   Date     YYYY-MM-DD, a day of the calendar, or empty.
// The entry number (FieldKind::Long) is not a text field: false.  A refusal
// leaves the field unchanged and says why in `why`, beginning with the
// field's name ("name: 130 bytes in UTF-8, more than its 120").
bool StoreFieldText(uint8_t* rec, const RecordField& f, std::string_view text, std::string& why,
                    FitRule fit = FitRule::Refuse, bool transliterate = false);

// The text of a text field without its trailing blanks, as UTF-8: a Stored
// field's code page 437 through StoredToUtf8, the others as they are stored.
// Bytes that are not well-formed UTF-8 or are control characters (a damaged
// record) become U+FFFD.
std::string LoadFieldText(const uint8_t* rec, const RecordField& f);

// A record of the kind with every field empty: the empty entry number,
// blanks in the text fields and in the reserve (kind.length bytes).
void BlankRecord(const RecordKind& kind, uint8_t* rec);

// A record of the kind from its texts in field order (UTF-8, as a CSV row
// of the kind's columns gives them): the entry number as in
// RecordFromTexts, every text field through StoreFieldText.  Refuses a row
// without one text per field, and the first text that StoreFieldText
// refuses (err.field its place in kind.fields).  `rec` holds kind.length
// bytes; on failure it is unchanged.
bool RecordFromUtf8Texts(const RecordKind& kind, const std::vector<std::string>& texts, uint8_t* rec,
                         FieldError& err, FitRule fit = FitRule::Refuse, bool transliterate = false);

// The texts of a record of the kind, in field order, as UTF-8 (the entry
// number in decimal, empty when empty).
std::vector<std::string> RecordUtf8Texts(const uint8_t* rec, const RecordKind& kind);

// An ISO 3166-1 alpha-2 code in capitals that a country field takes: one
// of ICU's assigned codes, or XK.
bool IsCountryCode(std::string_view code);

}  // namespace maillist
