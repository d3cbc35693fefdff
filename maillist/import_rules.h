// import_rules.h - what an import does with a value beyond storing it: the
// part each field of a record kind plays (a table per kind, so that every
// kind's import follows the same rules for its own fields), and the phone
// numbers that are written to fit.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "maillist/record.h"

namespace maillist {

// The part a field plays in an import.
enum class FieldRole : uint8_t {
    Other,          // stored as it comes
    Entry,          // the entry number
    Name,           // the addressee
    Organisation,   // the addressee's organisation (a kind with a field for it)
    Address,        // a line or part of the postal address
    Phone,          // a telephone or fax number
    Type,           // the record's type code
};

struct RecordKind {
    std::span<const RecordField> fields;
    std::span<const FieldRole> roles;   // one for each field, in its order
    // A phone number that does not fit is written shorter (FitPhone); a
    // kind whose phone fields are wide enough stores them as written.
    bool fitPhones;
};

// The classic 158-byte record: an empty name takes the organisation, its
// 12-character phone and fax are written to fit.
extern const RecordKind kClassicKind;

// The first field of a kind with the role, or -1.
int FieldWithRole(const RecordKind& kind, FieldRole role);

// How a phone number was made to fit its width.
enum class PhoneFit {
    AsWritten,       // it fits as it stands
    NorthAmerican,   // "(217) 555-0131", "+1 217 555 0131" as 217-555-0131
    Compact,         // blanks and punctuation taken out: +46701234567
    TooLong,         // none of these fits; `out` is the compact form
};

// The number as it is stored in `width` characters: as written when it
// fits; else a North American number (ten digits, the area code and the
// exchange not starting with 0 or 1, with or without a leading 1 or +1, in
// blanks, dots, dashes, slashes and brackets) as AAA-EEE-NNNN; else the
// number with its blanks, dots, dashes, slashes and brackets taken out.
// Works on bytes: the number is stored text (width counts bytes).
PhoneFit FitPhone(std::string_view number, int width, std::string& out);

}  // namespace maillist
