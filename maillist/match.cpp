// match.cpp - a query against a stored record, for the companion tool's
// FIELD=PATTERN selections (over the field table), and the pattern rule the
// program's search by example uses over its form too (app/form_match.cpp).
// Both come down to TextPatternMatches for text and to equal stored bytes
// for numbers; the wide kind's text (UTF-8) to Utf8PatternMatches.
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "maillist/record.h"
#include "maillist/encoding.h"
#include "maillist/fold.h"
#include "maillist/match.h"
#include "maillist/utf8_field.h"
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

int PatternLiteralRun(const uint8_t* pattern, int width, bool* decides) {
    *decides = false;
    if (width < 1 || pattern[0] == '~') return 0;
    int run = 0;
    while (run < width && pattern[run] != '*' && pattern[run] != '?') run++;
    *decides = run == width || pattern[run] == '*';
    return run;
}

namespace {

std::string_view Unpadded(std::string_view s) {
    size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    return s.substr(0, n);
}

// The bytes of the character at s[i]: a code point and the combining marks
// after it (a byte that is not well-formed UTF-8 alone).
std::string_view CharAt(std::string_view s, size_t i) {
    const auto* b = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    auto at = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(b, at, n, c);
    if (c < 0) at = static_cast<int32_t>(i) + 1;
    while (at < n && b[at] >= 0x80) {   // every mark is beyond ASCII
        int32_t next = at;
        U8_NEXT(b, next, n, c);
        if (c < 0 || !(U_GET_GC_MASK(c) & U_GC_M_MASK)) break;
        at = next;
    }
    return s.substr(i, static_cast<size_t>(at) - i);
}

// The plain rules a character at a time: '*' ends the comparison, '?'
// takes any one stored character (a blank past the stored text's end),
// anything else must be the same character; after the pattern only blanks.
bool PlainUtf8Matches(std::string_view pattern, std::string_view stored) {
    pattern = Unpadded(pattern);
    stored = Unpadded(stored);
    size_t si = 0;
    for (size_t pi = 0; pi < pattern.size();) {
        const std::string_view p = CharAt(pattern, pi);
        pi += p.size();
        if (p == "*") return true;
        const std::string_view s = si < stored.size() ? CharAt(stored, si) : std::string_view(" ");
        if (si < stored.size()) si += s.size();
        if (p != "?" && p != s) return false;
    }
    return si >= stored.size();
}

bool FoldedUtf8Matches(std::string_view folded, std::string_view stored) {
    return GlobMatches(folded, FoldText(Unpadded(stored)));
}

}  // namespace

bool Utf8PatternMatches(std::string_view pattern, std::string_view stored) {
    if (pattern.empty() || pattern[0] != '~') return PlainUtf8Matches(pattern, stored);
    if (pattern.size() >= 2 && pattern[1] == '~') return PlainUtf8Matches(pattern.substr(1), stored);
    return FoldedUtf8Matches(FoldText(Unpadded(pattern.substr(1))), stored);
}

bool Utf8FieldMatches(const uint8_t* pattern, const uint8_t* stored, int width) {
    const auto w = static_cast<size_t>(width < 0 ? 0 : width);
    return Utf8PatternMatches(std::string_view(reinterpret_cast<const char*>(pattern), w),
                              std::string_view(reinterpret_cast<const char*>(stored), w));
}

Query QueryFor(const RecordKind& kind) {
    Query q;
    q.kind = &kind;
    return q;
}

int FieldByName(std::string_view name, const RecordKind& kind) {
    for (size_t i = 0; i < kind.fields.size(); i++)
        if (name == kind.fields[i].name) return static_cast<int>(i);
    return -1;
}

namespace {

bool IsClassic(const RecordKind& kind) { return kind.fields.data() == MailFields.data(); }

// A condition on field i of a kind other than the classic one.  A field of
// stored code page 437 keeps the pattern in its stored form, as the classic
// kind does; any other text field keeps it as UTF-8 in NFC.
bool AddKindCondition(Query& q, int i, const std::string& pattern, std::string& err) {
    const RecordField& f = q.kind->fields[static_cast<size_t>(i)];
    FieldCondition c{i, {}, false};
    if (f.kind == FieldKind::Long) {
        uint8_t stored[4];
        if (!EntryFromText(pattern, stored, err)) {
            err = std::string(f.name) + ": " + err;
            return false;
        }
        if (LoadLong(stored) == EMPTY_LONG) return true;
        c.pattern.assign(reinterpret_cast<const char*>(stored), sizeof stored);
    } else {
        if (pattern.find_first_not_of(' ') == std::string::npos) return true;
        const bool folds = pattern.size() > 1 && pattern[0] == '~' && pattern[1] != '~';
        const bool utf8 = f.form != TextForm::Stored;
        // The text is checked as the field would take it: a UTF-8 field's
        // text after its "~" (so that "~pl" asks for a country), a stored
        // field's whole pattern.
        RecordField as = f;
        as.offset = 0;
        if (utf8) as.form = TextForm::Utf8;
        std::vector<uint8_t> buf(static_cast<size_t>(f.width));
        const std::string text = utf8 && pattern[0] == '~' ? pattern.substr(1) : pattern;
        std::string why;
        if (!StoreFieldText(buf.data(), as, text, why)) {
            // As for the classic kind: a letter code page 437 lacks in a "~"
            // pattern is taken folded.
            if (utf8 || !folds || !StoreFieldText(buf.data(), as, "~" + FoldText(text.substr(1)), why)) {
                err = why;
                return false;
            }
        }
        std::string_view stored(reinterpret_cast<const char*>(buf.data()), buf.size());
        if (!utf8) {
            c.pattern = std::string(stored);
        } else if (folds) {
            c.pattern = FoldText(Unpadded(stored));
            c.folded = true;
        } else {
            c.pattern = (pattern[0] == '~' ? "~" : "") + std::string(Unpadded(stored));
        }
    }
    q.conditions.push_back(std::move(c));
    return true;
}

bool KindConditionsMet(const Query& q, const uint8_t* rec) {
    for (const FieldCondition& c : q.conditions) {
        const RecordField& f = q.kind->fields[static_cast<size_t>(c.field)];
        const uint8_t* have = rec + f.offset;
        const std::string_view stored(reinterpret_cast<const char*>(have), static_cast<size_t>(f.width));
        bool ok;
        if (f.kind == FieldKind::Long) ok = std::memcmp(c.pattern.data(), have, 4) == 0;
        else if (f.form == TextForm::Stored)
            ok = TextPatternMatches(reinterpret_cast<const uint8_t*>(c.pattern.data()), have, f.width);
        else if (c.folded) ok = FoldedUtf8Matches(c.pattern, stored);
        else ok = Utf8PatternMatches(c.pattern, stored);
        if (!ok) return false;
    }
    return true;
}

}  // namespace

bool QueryAddWhere(Query& q, std::string_view where, std::string& err) {
    size_t eq = where.find('=');
    if (eq == std::string_view::npos) {
        err = "\"" + std::string(where) + "\" is not FIELD=PATTERN";
        return false;
    }
    std::string_view name = where.substr(0, eq);
    std::string pattern(where.substr(eq + 1));
    int i = FieldByName(name, *q.kind);
    if (i < 0) {
        err = "no field is called \"" + std::string(name) + "\"";
        return false;
    }
    if (!IsClassic(*q.kind)) return AddKindCondition(q, i, pattern, err);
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
    if (!IsClassic(*q.kind)) return KindConditionsMet(q, rec);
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
