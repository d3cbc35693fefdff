// import_rules.h - what an import does with a value beyond storing it: the
// phone numbers that are written to fit.  The part each field plays
// (FieldRole) is in the kind's table of fields (record.h), so that every
// kind's import follows the same rules for its own fields.
#pragma once

#include <string>
#include <string_view>

#include "maillist/record.h"

namespace maillist {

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

namespace maillist {

// The ISO 3166-1 alpha-2 code (upper case) of a country as an address book
// writes it: the code itself or its alpha-3 code ("PL", "pol"), or the
// country's name in any language ICU names countries in ("Poland",
// "Polska", "Pologne", "Deutschland", "United States"), case, accents,
// blanks and punctuation not counting, and a few names in common use that
// ICU does not give ("UK", "Great Britain", "Czech Republic", "Holland").
// An empty text gives an empty code; false when the text names no country.
bool CountryCode(std::string_view text, std::string& code);

// The country's name in English ("PL": "Poland"), as ICU gives it; the code
// itself when ICU has no name for it.
std::string CountryName(std::string_view code);

}  // namespace maillist
