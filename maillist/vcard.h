// vcard.h - vCard cards read into the record's fields, and a record
// written as a card.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "maillist/columns.h"
#include "maillist/csv.h"
#include "maillist/record.h"

namespace maillist {

// vCard 2.1, 3.0 and 4.0 cards read one at a time from a stream: folded
// lines joined, quoted-printable values decoded (soft line breaks too),
// backslash escapes undone, group prefixes ("item1.") passed over.  A card
// gives FN (or else N as "Given Middle Family"), its first ADR (street,
// extended address, city, region, postal code), its first voice TEL (a TEL
// that is not a fax) and its first fax TEL, the first value of CATEGORIES
// (the type), X-TALLOWAY-ENTRY (the entry number, as the export writes it)
// and the first part of ORG (the organisation), with the line each came
// from.  Every other property (PHOTO, LOGO, SOUND, KEY, NOTE, X-...) is
// read past without being held, whatever its length; only the properties
// kept are held to kCsvMaxRow.  An FN with the parameter
// X-TALLOWAY-NAME=empty (the export's card of a record without a name)
// gives no name.  Values stay in the bytes of the file (UTF-8 as the
// formats ask, unless CHARSET names another charset: ISO-8859-1,
// WINDOWS-1252, and any other glibc's iconv knows, WINDOWS-1251, KOI8-R,
// SHIFT_JIS, ..., turned into UTF-8).

struct VcardStream {
    std::FILE* file = nullptr;
    long line = 0;             // physical lines read so far
    bool failed = false;       // a read failed (errno says why)
};

struct VcardCard {
    long line = 0;                                // the BEGIN:VCARD line
    FieldValues fields;                           // by FieldSlot; column -1; label the property; text the value
    std::array<long, kFieldSlots> lines{};        // line of each field's property
    FieldValue organisation;                      // ORG's first part, label "ORG"
    long organisationLine = 0;
    bool nameIsEmpty = false;                     // FN;X-TALLOWAY-NAME=empty: no name to derive
};

void VcardOpen(VcardStream& s, std::FILE* file);

// 1: a card was read; 0: the input is used up; -1: `err` says what is
// wrong (a property outside a card, a card without END, a line longer than
// kCsvMaxRow), or s.failed.
//
// For a kind with the wide record's fields (`kind` the wide kind) a card
// gives more: N's family and given names, ADR's street lines (with the
// extended address and the PO box after them, AddressLines) and its
// country (its CC= code when the country part is empty), TEL typed CELL as
// the mobile (the phone is then the first other voice TEL), the EMAIL
// most preferred (PREF=1 before PREF=2), else the first, and X-TALLOWAY-DO-NOT-MAIL and
// X-TALLOWAY-CHANGED as the export writes them.
//
// With `prefer` (import's --prefer) the address and the phone of each kind
// are the first typed home or work as it asks, before any other.
int VcardNext(VcardStream& s, VcardCard& card, CsvError& err, const RecordKind& kind = kClassicKind,
              Prefer prefer = Prefer::First);

//
// One record as a vCard 4.0 card (RFC 6350), CRLF lines, folded: FN and N
// from the name, ADR (extended address = address2, street = address1, city,
// region = state, postal code = zip), TEL typed voice (phone) and fax,
// CATEGORIES (type) and X-TALLOWAY-ENTRY (the entry number), so that the
// import reads the record back whole.  UTF-8, from the stored code page 437
// bytes.
std::string VcardFromRecord(const uint8_t* rec);

// A wide record (kWideKind) as a vCard 4.0 card, every field in it:
//
//   FN            name (else given + family, else organisation, else the
//                 first address line or the entry, marked
//                 X-TALLOWAY-NAME=empty)
//   N             family_name;given_name (when both are empty: split from
//                 the name as for the classic record)
//   ORG           organization
//   ADR           address1..3 as the street's lines, city, region, postal
//                 code, the country's English name (CC=the code)
//   TEL           phone (voice), mobile (cell), fax (fax)
//   EMAIL         email
//   CATEGORIES    type
//   X-TALLOWAY-ENTRY, X-TALLOWAY-DO-NOT-MAIL (Y), X-TALLOWAY-CHANGED
//                 (YYYY-MM-DD): what vCard has no property for
//
// so that the import of the card gives the record back.
std::string VcardFromWideRecord(const uint8_t* rec);

}  // namespace maillist
