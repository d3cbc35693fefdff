// record.cpp - field texts of the mailing-list record, both ways.
#include "maillist/record.h"
#include "maillist/encoding.h"
#include "maillist/messages.h"

#include <cstdio>
#include <cstring>

#include "forms/values.h"

namespace maillist {

namespace {

// Turns a record's fixed-width bytes into field texts and back, with offsets, widths and kinds
// taken from the field tables. Reading runs from RecordTexts through FieldText to AppendByte and
// serves either kind of record. Writing serves the classic table only: RecordFromEncodedTexts
// converts the texts to stored bytes, then RecordFromTexts checks and places them. Failures come
// back as false with a reason, and no state is kept between calls.
bool Printable(uint8_t c) { return c >= 0x20 && c <= 0x7E; }

// The backslash test must come first, because a backslash is itself printable. Doubling it keeps a
// stored backslash apart from the start of a \xHH escape.
void AppendByte(std::string& out, uint8_t c, Unprintable mode) {
    if (mode == Unprintable::Escape && c == '\\') {
        out += "\\\\";
    } else if (Printable(c)) {
        out += static_cast<char>(c);
    } else if (mode == Unprintable::Replace) {
        out += "\xEF\xBF\xBD";
    } else {
        // Four characters and the terminator: 0x0A becomes \x0A.
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
    }
}

}  // namespace

bool ParseInt32(const std::string& s, int32_t& out) {
    size_t i = 0;
    bool neg = false;
    // The sign is consumed here, so a lone "-" reaches the end of the text and is refused on the
    // next line.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    if (i == s.size()) return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
        // One past INT32_MAX is let through so that -2147483648 can be read; without the minus
        // sign, 2147483648 is refused by the range check below. Testing after each digit keeps v
        // from overflowing, however long the text.
        if (v > int64_t{INT32_MAX} + 1) return false;
    }
    if (neg) v = -v;
    if (v > INT32_MAX || v < INT32_MIN) return false;
    out = static_cast<int32_t>(v);
    return true;
}

bool EntryFromText(const std::string& t, uint8_t* at, std::string& why) {
    // An empty text skips the parse and stores this starting value.
    int32_t v = EMPTY_LONG;
    if (!t.empty() && !ParseInt32(t, v)) {
        why = "\"" + t + "\" is not a 32-bit integer";
        return false;
    }
    if (!t.empty() && v == EMPTY_LONG) {
        why = "-2147483648 cannot be stored (it is the empty number)";
        return false;
    }
    StoreLong(v, at);
    return true;
}

bool IsFiller(const uint8_t* slot, int len) {
    for (int i = 0; i < len; ++i)
        if (slot[i] != 0) return false;
    return true;
}

std::string FieldText(const uint8_t* rec, const RecordField& field, Unprintable mode) {
    const uint8_t* p = rec + field.offset;
    if (field.kind == FieldKind::Long) {
        int32_t v = LoadLong(p);
        return v == EMPTY_LONG ? std::string() : std::to_string(v);
    }
    // Only trailing blanks go, so an all-blank field reads as empty while leading and inner blanks
    // stay.
    int len = field.width;
    while (len > 0 && p[len - 1] == ' ') --len;
    std::string out;
    for (int i = 0; i < len; ++i) AppendByte(out, p[i], mode);
    return out;
}

std::vector<std::string> RecordTexts(const uint8_t* rec, Unprintable mode, const RecordKind& kind) {
    std::vector<std::string> out;
    for (const RecordField& f : kind.fields) out.push_back(FieldText(rec, f, mode));
    return out;
}

bool RecordFromTexts(const std::vector<std::string>& texts, Record& rec, FieldError& err, TextBytes bytes) {
    // Must precede the loop, which indexes texts by field number.
    if (texts.size() != MailFields.size()) {
        err = {-1, std::to_string(texts.size()) + " fields, not " + std::to_string(kFieldCount)};
        return false;
    }
    // Built in a local, so a refused row leaves the caller's rec unchanged.
    Record r{};
    for (int i = 0; i < kFieldCount; ++i) {
        const RecordField& f = MailFields[static_cast<size_t>(i)];
        const std::string& t = texts[static_cast<size_t>(i)];
        for (size_t j = 0; j < t.size(); ++j) {
            auto c = static_cast<uint8_t>(t[j]);
            const bool ascii = bytes == TextBytes::PrintableAscii;
            if (ascii ? !Printable(c) : IsControlByte(c)) {
                char what[80];
                // Positions count from 1: a tab in "A\tB" is reported as byte 0x09 at position 2.
                std::snprintf(what, sizeof what, "byte 0x%02X at position %zu is %s", c, j + 1,
                              ascii ? "not printable ASCII" : "a control character");
                err = {i, what};
                return false;
            }
        }
        if (f.kind == FieldKind::Long) {
            std::string why;
            if (!EntryFromText(t, r.data() + f.offset, why)) {
                err = {i, why};
                return false;
            }
        } else {
            // Guards the copy below and the unsigned subtraction after it, which would wrap for a
            // longer text.
            if (static_cast<int>(t.size()) > f.width) {
                err = {i, std::to_string(t.size()) + " characters, longer than its " + std::to_string(f.width)};
                return false;
            }
            // Not through TextToValue: a stored 0x00 is a character here,
            // not the end of the text.
            std::memcpy(r.data() + f.offset, t.data(), t.size());
            // For the two-byte state, "C" gets one blank and "CA" none.
            std::memset(r.data() + f.offset + t.size(), ' ', static_cast<size_t>(f.width) - t.size());
        }
    }
    // No record made here is all zero bytes (the mark of a free slot):
    // text fields are padded with blanks and hold no 0x00.
    rec = r;
    return true;
}

bool RecordFromEncodedTexts(const std::vector<std::string>& texts, TextEncoding enc, bool transliterate,
                            Record& rec, FieldError& err) {
    std::vector<std::string> stored(texts.size());
    // Stops at the shorter of the two lists. A conversion error in an early field is therefore
    // reported before a wrong field count.
    for (size_t i = 0; i < texts.size() && i < MailFields.size(); ++i) {
        EncodingError e;
        if (!TextToStored(texts[i], enc, transliterate, stored[i], e)) {
            err = {static_cast<int>(i), e.message};
            return false;
        }
    }
    if (texts.size() != MailFields.size()) stored = texts;   // refused below, with the count
    // Stored lets converted bytes above 0x7F through, which the PrintableAscii default would
    // refuse.
    return RecordFromTexts(stored, rec, err, TextBytes::Stored);
}

const RecordKind* KindNamed(std::string_view name) {
    for (const RecordKind* k : kRecordKinds)
        if (name == k->name) return k;
    return nullptr;
}

std::vector<std::string> HeaderTexts(const RecordKind& kind) {
    std::vector<std::string> out;
    for (const RecordField& f : kind.fields) out.emplace_back(f.name);
    return out;
}

std::string FieldNameList(const RecordKind& kind) {
    std::string out;
    // The separator depends on out already holding a name, so no comma leads or trails.
    for (const RecordField& f : kind.fields) out += (out.empty() ? "" : ", ") + std::string(f.name);
    return out;
}

// A pid of zero or less leaves the process number out of the message.
std::string PairInUseText(int pid) {
    std::string text = "The mailing-list files are in use by another program";
    if (pid > 0) text += " (process " + std::to_string(pid) + ")";
    return text;
}

std::string NotRegularText(const std::string& shown, const char* kind) {
    return shown + " is " + kind + ", not a regular file";
}

}  // namespace maillist
