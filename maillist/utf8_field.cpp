// utf8_field.cpp - texts into fixed byte fields and back (utf8_field.h).
#include "maillist/utf8_field.h"
#include "maillist/encoding.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstring>

#include "forms/values.h"

namespace maillist {

namespace {

// Turns UTF-8 texts into the blank-padded byte fields of a record and reads them back. Storing
// picks a rule by the field's form, builds the finished bytes apart from the record, checks them
// against the width and only then writes them. Whole records are built on a scratch copy, one
// field at a time, so a refused text leaves the caller's record as it was. Reading refuses
// nothing: bytes that cannot be shown come out as the replacement character below. No state is
// kept between calls.
constexpr const char* kReplacement = "\xEF\xBF\xBD";

std::string Named(const RecordField& f, const std::string& what) { return std::string(f.name) + ": " + what; }

// The next code point of s at i (moving i past it), or -1 for bytes that
// are not well-formed UTF-8 (i moves past one of them).
UChar32 NextChar(std::string_view s, int32_t& i) {
    UChar32 c;
    // U8_NEXT reads the byte at i without first checking it against the length, so callers must
    // make sure that i is below s.size().
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
    return c;
}

// The Unicode category Cc: tab, line feed and DEL count, and so do U+0080 to U+009F. Format
// characters such as the zero-width joiner do not.
bool IsControl(UChar32 c) { return u_charType(c) == U_CONTROL_CHAR; }
bool IsMark(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0; }

// Well-formed UTF-8 without controls, into NFC.
bool ToNfc(std::string_view text, std::string& out, std::string& why) {
    // Checking comes before normalising because ICU's fromUTF8 would quietly turn malformed bytes
    // into U+FFFD. Positions in the messages count bytes from 1: in "é" followed by a tab, the tab
    // is at position 3.
    for (int32_t i = 0; i < static_cast<int32_t>(text.size());) {
        int32_t at = i;
        UChar32 c = NextChar(text, i);
        if (c < 0) {
            char what[80];
            std::snprintf(what, sizeof what, "not UTF-8 (byte 0x%02X at position %d)", static_cast<uint8_t>(text[at]),
                          at + 1);
            why = what;
            return false;
        }
        if (IsControl(c)) {
            char what[80];
            std::snprintf(what, sizeof what, "control character U+%04X at position %d", static_cast<unsigned>(c),
                          at + 1);
            why = what;
            return false;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    // The instance is ICU's own shared one and must not be deleted.
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        why = "no Unicode normalisation (ICU)";
        return false;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString composed = nfc->normalize(u, status);
    if (U_FAILURE(status)) {
        why = "no Unicode normalisation (ICU)";
        return false;
    }
    // toUTF8String appends, so what `out` held before has to go first.
    out.clear();
    composed.toUTF8String(out);
    return true;
}

// The longest head of s (NFC, well-formed) of at most `width` bytes that
// ends between characters and before no accent of the character before.
size_t CutAt(std::string_view s, int width) {
    if (static_cast<int>(s.size()) <= width) return s.size();
    size_t keep = 0;
    // The character starting exactly at `width` is looked at too, since it decides whether a cut
    // there is allowed. With "abx" plus U+0302 (5 bytes) and width 3, keep goes 0, 1, 2; the mark
    // at 3 does not move it, so "ab" is left and the x goes with its accent. A first letter whose
    // accents run past the width leaves nothing.
    for (int32_t i = 0; i < static_cast<int32_t>(s.size()) && i <= width;) {
        int32_t at = i;
        if (!IsMark(NextChar(s, i))) keep = static_cast<size_t>(at);   // a cut may go before it
    }
    return keep;
}

bool DayOfCalendar(const std::string& t) {
    // The length is tested first, so the fixed indexes here and below stay inside the string.
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
    // With digits alone in these places, std::stoi below can neither throw nor take a sign or a
    // blank.
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (t[i] < '0' || t[i] > '9') return false;
    int y = std::stoi(t.substr(0, 4)), m = std::stoi(t.substr(5, 2)), d = std::stoi(t.substr(8, 2));
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be checked before it indexes kDays.
    if (m < 1 || m > 12 || d < 1) return false;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // 2024-02-29 passes as 28 + 1, while 2023-02-29 and 1900-02-29 fail against 28.
    return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The bytes must be no longer than the field: the padding length is an unsigned subtraction and
// would wrap to a huge count.
void Put(uint8_t* rec, const RecordField& f, std::string_view bytes) {
    std::memcpy(rec + f.offset, bytes.data(), bytes.size());
    std::memset(rec + f.offset + bytes.size(), ' ', static_cast<size_t>(f.width) - bytes.size());
}

}  // namespace

// Each form fills `bytes` or returns early; the record is touched only by Put at the end.
bool StoreFieldText(uint8_t* rec, const RecordField& f, std::string_view text, std::string& why, FitRule fit,
                    bool transliterate) {
    if (f.kind != FieldKind::Text) {
        why = Named(f, "not a text field");
        return false;
    }
    std::string bytes;
    switch (f.form) {
        case TextForm::Utf8: {
            if (!ToNfc(text, bytes, why)) {
                why = Named(f, why);
                return false;
            }
            // Measured after NFC, which can change the length: "e" with U+0301 is 3 bytes as typed
            // but 2 once composed.
            if (static_cast<int>(bytes.size()) > f.width) {
                if (fit == FitRule::Refuse) {
                    why = Named(f, std::to_string(bytes.size()) + " bytes in UTF-8, more than its " +
                                       std::to_string(f.width));
                    return false;
                }
                bytes.resize(CutAt(bytes, f.width));
            }
            break;
        }
        case TextForm::Stored: {
            EncodingError e;
            if (!TextToStored(text, TextEncoding::Utf8, transliterate, bytes, e)) {
                why = Named(f, e.message);
                return false;
            }
            if (static_cast<int>(bytes.size()) > f.width) {
                if (fit == FitRule::Refuse) {
                    why = Named(f, std::to_string(bytes.size()) + " characters, longer than its " +
                                       std::to_string(f.width));
                    return false;
                }
                // Code page 437 has one byte to a character, so a cut at any byte is between
                // characters and CutAt is not needed.
                bytes.resize(static_cast<size_t>(f.width));
            }
            break;
        }
        case TextForm::Country: {
            bytes = std::string(text);
            for (char& c : bytes)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            // Capitals are made first because IsCountryCode compares exactly. Empty is let through
            // here, as that function would refuse it.
            if (!bytes.empty() && !IsCountryCode(bytes)) {
                why = Named(f, "\"" + std::string(text) + "\" is not an ISO 3166-1 alpha-2 country code");
                return false;
            }
            break;
        }
        case TextForm::Flag: {
            std::string t = Lower(text);
            // A cleared flag leaves `bytes` empty, so the field is stored as blanks, not as "N",
            // and reads back as "".
            if (t == "y" || t == "yes" || t == "1" || t == "true") bytes = "Y";
            else if (!(t.empty() || t == "n" || t == "no" || t == "0" || t == "false")) {
                why = Named(f, "\"" + std::string(text) + "\" is neither Y nor N");
                return false;
            }
            break;
        }
        case TextForm::Date: {
            bytes = std::string(text);
            if (!bytes.empty() && !DayOfCalendar(bytes)) {
                why = Named(f, "\"" + bytes + "\" is not a date YYYY-MM-DD");
                return false;
            }
            break;
        }
    }
    if (static_cast<int>(bytes.size()) > f.width) {   // Country, Flag and Date cannot get here
        why = Named(f, "longer than its " + std::to_string(f.width) + " bytes");
        return false;
    }
    Put(rec, f, bytes);
    return true;
}

std::string LoadFieldText(const uint8_t* rec, const RecordField& f) {
    const char* p = reinterpret_cast<const char*>(rec + f.offset);
    if (f.kind == FieldKind::Long) {
        int32_t v = LoadLong(rec + f.offset);
        return v == EMPTY_LONG ? std::string() : std::to_string(v);
    }
    // Blanks at the end cannot be told from padding, so a text stored with trailing blanks comes
    // back without them.
    int len = f.width;
    while (len > 0 && p[len - 1] == ' ') --len;
    std::string_view s(p, static_cast<size_t>(len));
    if (f.form == TextForm::Stored) return StoredToUtf8(s);
    std::string out;
    for (int32_t i = 0; i < len;) {
        int32_t at = i;
        UChar32 c = NextChar(s, i);
        // Good characters are copied as their stored bytes, without normalising again.
        if (c < 0 || IsControl(c)) out += kReplacement;
        else out.append(s.substr(static_cast<size_t>(at), static_cast<size_t>(i - at)));
    }
    return out;
}

void BlankRecord(const RecordKind& kind, uint8_t* rec) {
    // The fill covers the entire record, so it has to come before the empty entry numbers are
    // written.
    std::memset(rec, ' ', static_cast<size_t>(kind.length));
    for (const RecordField& f : kind.fields)
        if (f.kind == FieldKind::Long) StoreLong(EMPTY_LONG, rec + f.offset);
}

bool RecordFromUtf8Texts(const RecordKind& kind, const std::vector<std::string>& texts, uint8_t* rec,
                         FieldError& err, FitRule fit, bool transliterate) {
    if (texts.size() != kind.fields.size()) {
        // Place -1 means the row as a whole, not one field.
        err = {-1, std::to_string(texts.size()) + " fields, not " + std::to_string(kind.fields.size())};
        return false;
    }
    std::vector<uint8_t> r(static_cast<size_t>(kind.length));
    BlankRecord(kind, r.data());
    for (size_t i = 0; i < texts.size(); ++i) {
        const RecordField& f = kind.fields[i];
        std::string why;
        bool ok = f.kind == FieldKind::Long ? EntryFromText(texts[i], r.data() + f.offset, why)
                                            : StoreFieldText(r.data(), f, texts[i], why, fit, transliterate);
        if (!ok) {
            // StoreFieldText has already put the field's name into `why`; for the entry number it
            // is added here.
            err = {static_cast<int>(i), f.kind == FieldKind::Long ? Named(f, why) : why};
            return false;
        }
    }
    std::memcpy(rec, r.data(), r.size());
    return true;
}

std::vector<std::string> RecordUtf8Texts(const uint8_t* rec, const RecordKind& kind) {
    std::vector<std::string> out;
    out.reserve(kind.fields.size());
    for (const RecordField& f : kind.fields) out.push_back(LoadFieldText(rec, f));
    return out;
}

bool IsCountryCode(std::string_view code) {
    // ICU's list of assigned codes; XK (Kosovo, in common use though
    // user-assigned) is taken as well.
    if (code == "XK") return true;
    // ICU's list ends with a null pointer and holds capitals, so "de" is not found.
    for (const char* const* c = icu::Locale::getISOCountries(); *c; ++c)
        if (code == *c) return true;
    return false;
}

}  // namespace maillist
