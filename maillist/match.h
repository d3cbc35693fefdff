// match.h - a query against a stored record: the pattern rules of the
// search by example, and FIELD=PATTERN conditions over the field table.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "maillist/record.h"

namespace maillist {

// A query is a record of values: a field holding a value is a condition, an
// empty one (all blanks or zeros in a text field, the empty number) is none.
// In a text field '*' ends the comparison (the rest of the stored field
// matches anything) and '?' matches any one stored character; every other
// character must equal the stored one, byte for byte, case included.
// Numbers match on equality of their stored form.
//
// A text pattern that begins with '~' is compared without regard to case
// or accents (fold.h): the rest of the pattern against the whole stored
// text, trailing blanks left out of both, '*' standing anywhere for any run
// of characters and '?' for one ("~*müller*" finds "HANS MÜLLER" and
// "Muller & Co").  A pattern that must begin with a real '~' is written
// "~~": the rest is then a pattern under the rules above.

// True when a query text field of `width` bytes matches the stored field.
bool TextPatternMatches(const uint8_t* pattern, const uint8_t* stored, int width);

// A query over the mailing-list fields, built from FIELD=PATTERN texts.
struct Query {
    Record rec{};
    std::array<bool, kFieldCount> set{};
};

// The field of a name ("name", "city", ...): its place in kind.fields, or
// -1.  The names of --where, --sort, --map and the index command.
int FieldByName(std::string_view name, const RecordKind& kind = kClassicKind);

// Adds the condition "FIELD=PATTERN" to q; PATTERN is UTF-8 (an accented
// letter is one stored character, so "?" matches it).  False with a message
// when the text has no '=', names no field, or holds a pattern that does
// not fit the field (too long, a character code page 437 lacks, invalid
// UTF-8, or an entry number that is not one).  An empty pattern
// is no condition, as an empty field of the form is none.
bool QueryAddWhere(Query& q, std::string_view where, std::string& err);

// True when the record meets every condition of q.
bool QueryMatches(const Query& q, const uint8_t* rec);

}  // namespace maillist
