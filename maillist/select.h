// select.h - which records a command takes and in what order: the tool's
// --where FIELD=PATTERN conditions (a Query, match.h) and --sort
// FIELD[,FIELD...] over the fields of a record of either kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "maillist/match.h"
#include "maillist/record.h"

namespace maillist {

// An order of records by fields of their kind, the most significant first.
//
// A field of stored code page 437 (the classic kind) and the entry number
// compare by their stored bytes, as the classic export always has: text
// bytewise, the entry number in numeric order (its stored form) with an
// empty number first.  A field of UTF-8 text compares by ICU's root
// collator: a list of an office's contacts holds names of many languages,
// for which no one language's order is right, and the root order (the
// Unicode collation's default) is the one a reader of any of them expects
// of a directory: "Żółć" among the Z's and "Émile" among the E's, not after
// every unaccented name as their bytes would put them, small letters just
// before capitals of the same word.  The wide kind's country code, flag and
// date compare by their bytes (a date YYYY-MM-DD so sorts by day; an empty
// one first).  Records of equal keys keep their order.
struct SortOrder {
    const RecordKind* kind = &kClassicKind;
    std::vector<int> fields;   // places in kind->fields
};

// The order "FIELD[,FIELD...]" names, over the kind's fields.  False with
// `err` ("no field is called \"x\"") for a name the kind lacks.
bool SortOrderFor(const RecordKind& kind, std::string_view names, SortOrder& order, std::string& err);

// The key of a record under the order: keys compare as bytes (std::string's
// <) in the order's sense.
std::string SortKey(const SortOrder& order, const uint8_t* rec);

// The places (0 .. count-1) of `count` records of the order's kind, laid
// end to end at `recs`, in the order; equal keys keep their places' order.
std::vector<size_t> SortedPlaces(const SortOrder& order, const uint8_t* recs, size_t count);

// What a command's --where and --sort ask of records of one kind.
struct Selection {
    Query where;
    SortOrder sort;   // no fields: record-number order
};

// The selection of the conditions `wheres` (each FIELD=PATTERN, all must
// hold) and the order `sort` ("" for none) over records of the kind.  False
// with `err` naming the option ("--where city=X: ...", "--sort: ...").
bool SelectionFor(const RecordKind& kind, const std::vector<std::string>& wheres, std::string_view sort,
                  Selection& sel, std::string& err);

}  // namespace maillist
