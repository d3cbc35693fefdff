// match.h - a query against a stored record: the pattern rules of the
// search by example, and FIELD=PATTERN conditions over the field table.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// The bytes a stored field must hold as they are, from its first, for the
// text pattern of `width` bytes to match it: the run before its first '*'
// or '?' (all of it when it holds neither); none when it begins with '~'.
// *decides is set when that run alone decides (the run is the whole field
// or ends at '*'), so a scan can compare those bytes first and ask
// TextPatternMatches only about a record that passes and is not decided.
int PatternLiteralRun(const uint8_t* pattern, int width, bool* decides);

// The same rules over UTF-8 text, a character at a time (the wide kind's
// fields, and the wide data-entry screen's search by example): a character
// is a code point with the combining marks that follow it, so '?' takes one
// letter however many bytes it is ("?" matches "ł", "€" and "𝄞", and "n"
// with a combining diaeresis), and neither wildcard parts a letter from its
// accents.  Both texts may end in blanks, the padding of their fields; past
// the end of its text a stored field is blanks, so "?" meets a blank there
// as in a fixed-width field.  Without '~' the comparison is exact, case
// included; both texts are taken as stored, in NFC (a query made by
// QueryAddWhere is put into NFC first).  With '~' the rest of the pattern
// and the stored text are folded (fold.h) and compared with GlobMatches.
// Bytes that are not well-formed UTF-8 (a damaged record) count one
// character each.
bool Utf8PatternMatches(std::string_view pattern, std::string_view stored);
// The pattern and the stored text in fields of `width` bytes each.
bool Utf8FieldMatches(const uint8_t* pattern, const uint8_t* stored, int width);

// One condition of a query of a kind other than the classic one: the field
// (its place in the kind's fields) and its pattern, UTF-8 in NFC (already
// folded where `folded`, without its "~"), or for a number its stored bytes.
struct FieldCondition {
    int field = -1;
    std::string pattern;
    bool folded = false;
};

// A query over the mailing-list fields, built from FIELD=PATTERN texts.
// A default Query is of the classic kind, whose conditions are `rec` and
// `set`; a query of another kind (QueryFor) holds its conditions in
// `conditions`.
struct Query {
    Record rec{};
    std::array<bool, kFieldCount> set{};
    const RecordKind* kind = &kClassicKind;
    std::vector<FieldCondition> conditions;
};

// An empty query over records of the kind.
Query QueryFor(const RecordKind& kind);

// The field of a name ("name", "city", ...): its place in kind.fields, or
// -1.  The names of --where, --sort, --map and the index command.
int FieldByName(std::string_view name, const RecordKind& kind = kClassicKind);

// Adds the condition "FIELD=PATTERN" to q, FIELD a field of q's kind;
// PATTERN is UTF-8 (an accented letter is one stored character, so "?"
// matches it).  False with a message when the text has no '=', names no
// field, or holds a pattern that does not fit the field (too long, a
// character code page 437 lacks, invalid UTF-8, or an entry number that is
// not one).  An empty pattern is no condition, as an empty field of the
// form is none.  For the classic kind the pattern takes the field's stored
// form and its width counts the "~"; for a field of UTF-8 text its bytes
// after a leading "~" must fit the field's width.
bool QueryAddWhere(Query& q, std::string_view where, std::string& err);

// True when the record (of q's kind) meets every condition of q.
bool QueryMatches(const Query& q, const uint8_t* rec);

}  // namespace maillist
