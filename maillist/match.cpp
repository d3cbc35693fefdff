// match.cpp - a query against a stored record, for the companion tool's
// FIELD=PATTERN selections (over the field table), and the pattern rule the
// program's search by example uses over its form too (app/form_match.cpp).
// Both come down to TextPatternMatches for text and to equal stored bytes
// for numbers.
#include <cstring>

#include "maillist/record.h"
#include "maillist/encoding.h"
#include "maillist/fold.h"
#include "maillist/match.h"
#include "forms/values.h"

namespace maillist {

namespace {

// The rules of a pattern without "~": position by position, '*' ends the
// comparison, '?' takes any one stored character.
bool PlainPatternMatches(const uint8_t* pattern, const uint8_t* stored, int width) {
    for (int i = 0; i < width; i++) {
        if (pattern[i] == '*') return true;
        if (pattern[i] != '?' && pattern[i] != stored[i]) return false;
    }
    return true;
}

}  // namespace

bool TextPatternMatches(const uint8_t* pattern, const uint8_t* stored, int width) {
    if (width < 1 || pattern[0] != '~') return PlainPatternMatches(pattern, stored, width);
    const auto w = static_cast<size_t>(width);
    if (width >= 2 && pattern[1] == '~') {
        // "~~": the rest of the pattern under the plain rules, shifted one
        // place left so that it meets the field from its start; the place it
        // leaves at the end is a blank, as in any shorter pattern.
        thread_local std::string shifted;
        shifted.assign(reinterpret_cast<const char*>(pattern) + 1, w - 1);
        shifted += ' ';
        return PlainPatternMatches(reinterpret_cast<const uint8_t*>(shifted.data()), stored, width);
    }
    thread_local std::string folded, have;
    folded.clear();
    have.clear();
    FoldStoredInto(pattern + 1, w - 1, folded);
    FoldStoredInto(stored, w, have);
    return GlobMatches(folded, have);
}

int FieldByName(std::string_view name, const RecordKind& kind) {
    for (size_t i = 0; i < kind.fields.size(); i++)
        if (name == kind.fields[i].name) return static_cast<int>(i);
    return -1;
}

bool QueryAddWhere(Query& q, std::string_view where, std::string& err) {
    size_t eq = where.find('=');
    if (eq == std::string_view::npos) {
        err = "\"" + std::string(where) + "\" is not FIELD=PATTERN";
        return false;
    }
    std::string_view name = where.substr(0, eq);
    std::string pattern(where.substr(eq + 1));
    int i = FieldByName(name);
    if (i < 0) {
        err = "no field is called \"" + std::string(name) + "\"";
        return false;
    }
    const RecordField& f = MailFields[static_cast<size_t>(i)];
    // The field's own text rules (width in stored letters, characters code
    // page 437 holds, a number for the entry) through the same conversion an
    // imported value takes; the pattern is UTF-8, as a terminal types it.
    std::vector<std::string> texts(kFieldCount);
    texts[static_cast<size_t>(i)] = pattern;
    Record one{};
    FieldError ferr;
    if (!RecordFromEncodedTexts(texts, TextEncoding::Utf8, false, one, ferr)) {
        // A "~" pattern compares folded letters, so one that names a letter
        // code page 437 lacks ("~*dvořák*") is taken folded ("~*dvorak*").
        const bool folds = f.kind == FieldKind::Text && pattern.size() > 1 && pattern[0] == '~' && pattern[1] != '~';
        texts[static_cast<size_t>(i)] = folds ? "~" + FoldText(std::string_view(pattern).substr(1)) : "";
        if (!folds || !RecordFromEncodedTexts(texts, TextEncoding::Utf8, false, one, ferr)) {
            err = std::string(f.name) + ": " + ferr.message;
            return false;
        }
    }
    bool empty = f.kind == FieldKind::Long ? LoadLong(one.data() + f.offset) == EMPTY_LONG
                                           : pattern.find_first_not_of(' ') == std::string::npos;
    if (empty) return true;
    memcpy(q.rec.data() + f.offset, one.data() + f.offset, static_cast<size_t>(f.width));
    q.set[static_cast<size_t>(i)] = true;
    return true;
}

bool QueryMatches(const Query& q, const uint8_t* rec) {
    for (int i = 0; i < kFieldCount; i++) {
        if (!q.set[static_cast<size_t>(i)]) continue;
        const RecordField& f = MailFields[static_cast<size_t>(i)];
        const uint8_t* want = q.rec.data() + f.offset;
        const uint8_t* have = rec + f.offset;
        bool ok = f.kind == FieldKind::Text ? TextPatternMatches(want, have, f.width)
                                            : memcmp(want, have, static_cast<size_t>(f.width)) == 0;
        if (!ok) return false;
    }
    return true;
}

}  // namespace maillist
