// address_format.h - the address block of a label or an envelope in the
// order of the recipient's country: a table of the countries' formats, the
// country line in English, and the sender's country that decides whether
// a country line is written at all.
//
// The block of a wide record, top to bottom:
//   name, organisation        (the other way round where the country puts
//                             the organisation first; either left out when
//                             empty)
//   address lines 1 to 3      (those that are not empty)
//   the town line(s)          postal code, town and region in the country's
//                             order: "61-001 POZNAŃ", "SPRINGFIELD IL 62701",
//                             "LONDON" then "SW1A 1AA"
//   the country line          the country's English name in capitals, when
//                             the recipient's country is not the sender's
// Hungary writes the town above the street (name, town, street, postal
// code); that is the table's `townAboveStreet`.
//
// The town is written in capitals where the country's postal service asks
// for it on its own mail, and always on mail from abroad (the Universal
// Postal Union asks for the place and country of destination in capitals).
// A record with no country is addressed in the sender's country's format
// with no country line; with no sender country either, in the record's own
// order "town  region  postal code", as a classic label writes its city
// line.  A country the table lacks gets kDefaultFormat: the postal code
// before the town, the region on a line of its own.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "maillist/record.h"

namespace maillist {

// Which comes first on the town line.
enum class TownOrder : uint8_t {
    CodeFirst,   // "61-001 POZNAŃ", "00144 ROMA RM"
    TownFirst,   // "SPRINGFIELD IL 62701", "CHIYODA-KU, TOKYO 100-8994"
};

// Where a part of the address goes.
enum class Place : uint8_t {
    Omit,       // not written: the country's post does not use it
    SameLine,   // on the town line
    OwnLine,    // on a line of its own below the town line (region, then code)
};

struct AddressFormat {
    const char* country;      // ISO 3166-1 alpha-2
    TownOrder order;
    Place region;
    const char* regionSep;    // between town and region on one line
    Place postcode;           // SameLine or OwnLine
    const char* codeSep;      // between the code and its neighbour on one line
    bool townUpper;           // the town in capitals on the country's own mail
    bool orgFirst;            // the organisation above the name
    bool townAboveStreet;     // the town line above the address lines, the code last
    const char* source;       // the published format this row is written from
};

// The table, ordered by country code.
std::span<const AddressFormat> AddressFormats();
// The row of a country (alpha-2, capitals), or null.
const AddressFormat* FindAddressFormat(std::string_view country);
// A country not in the table: "CODE TOWN", the region below it.
extern const AddressFormat kDefaultFormat;

// The parts of an address, UTF-8, without trailing blanks.
struct AddressParts {
    std::string name, organization;
    std::string lines[3];
    std::string city, region, postalCode;
    std::string country;   // alpha-2, or empty
};
// A record's parts: a wide record's fields; a classic record's name,
// address lines, city, state (as region) and ZIP (as postal code), from
// code page 437.
AddressParts AddressPartsOf(const uint8_t* rec, const RecordKind& kind);

// The block's lines, as the file comment says.  `sender` is the sender's
// country (alpha-2), or empty when not known: then every record with a
// country gets its country line.  With `maxLines` above 0 a longer block is
// folded to fit: the region's own line onto the town line, then the
// code's, then the third address line onto the second, then the
// organisation onto the name (", " between them).  Where that is not
// enough it is cut, the parts the post needs least first (the reasons are
// in address_format.cpp): the address lines after the first, then the
// organisation where there is a name, then the name goes onto the first
// address line, then that line is left out.  The town line(s) and the
// country line are never left out, so a block of the town and country
// lines alone may still be longer than `maxLines`.  `shortened` (when
// given) says whether a part was left out; a fold alone does not count.
std::vector<std::string> AddressBlock(const AddressParts& parts, std::string_view sender, int maxLines = 0,
                                      bool* shortened = nullptr);
std::vector<std::string> AddressBlock(const uint8_t* rec, const RecordKind& kind, std::string_view sender,
                                      int maxLines = 0, bool* shortened = nullptr);

// A country's English name in capitals, from ICU ("PL" is "POLAND", "GB"
// "UNITED KINGDOM"); the code itself when ICU has no name for it.
std::string CountryLine(std::string_view country);

// UTF-8 text in capitals, with the case rules of the country's language
// where they differ (Turkish dotted I, Greek accents); "ß" becomes "SS".
std::string UpperText(std::string_view utf8, std::string_view country = {});

// A country named by the last line of a return address: its name in any
// language ICU names countries in ("Sweden", "Sverige"; CountryCode of
// import_rules.h) or a common short form ("USA", "UK", "England"), alone
// on the line or after its last comma; never a two- or three-letter code,
// which at the end of a line is more likely a state ("Springfield, IL").
// "" when it names none.
std::string CountryNamedIn(std::string_view line);

// The value of sender_country: an alpha-2 code (any case) or "none";
// false with a message otherwise.  "none" gives "".
bool ParseSenderCountry(std::string_view text, std::string& code, std::string& err);

}  // namespace maillist
