// encoding.cpp - stored code page 437 text to and from the encodings of the
// world outside: UTF-8, Latin-1 and Windows-1252.
//
// The stored characters are the screen's (Cp437Char, platform/): each byte
// 0x00..0xFF is one character, 0x01-0x1F and 0x7F the PC's graphic
// characters (a stored 0x01 is the smiling face, never a control code).  The
// one exception is 0x00: the screen shows it as an empty cell, text carries
// it as U+0000, so that every one of the 256 bytes leaves and comes back as
// itself.  Consequently a control character (tab, U+0001..U+001F, U+007F) in
// incoming text has no stored byte and is refused like any other character
// code page 437 lacks.
//
// Conversions between encodings go through glibc's iconv; transliteration
// through ICU's "Any-Latin; Latin-ASCII".  A decomposed accented letter
// (e + U+0301, as some systems write it) is composed first, so it is stored
// as the one letter it is.
//
// Transliteration works on whole words: a word (a run of letters and
// combining marks) that holds a character code page 437 lacks is
// transliterated as a whole, so that "Dvořák" becomes "Dvorak" rather than
// a mixture of the two spellings ("Dvorák"); a word whose letters are all
// stored stays as it is ("José" in "José Dvořák").  A character outside any
// word (a symbol, an emoji) is transliterated alone.  What transliteration
// cannot bring into code page 437 is refused, naming the character.
#include "maillist/encoding.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iconv.h>
#include <memory>

#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "platform/platform.h"

namespace maillist {

namespace {

// ---- the stored characters, both ways ----

char32_t StoredChar(uint8_t b) { return b == 0 ? U'\0' : Cp437Char(b); }

// Characters sorted, each with its byte: the reverse of the screen's table.
struct Reverse {
    std::array<std::pair<char32_t, uint8_t>, 256> byChar{};
    Reverse() {
        for (int b = 0; b < 256; ++b) byChar[static_cast<size_t>(b)] = {StoredChar(static_cast<uint8_t>(b)), static_cast<uint8_t>(b)};
        std::sort(byChar.begin(), byChar.end());
    }
};

// The stored byte of a character, or -1.
int StoredByte(char32_t ch) {
    static const Reverse rev;
    auto it = std::lower_bound(rev.byChar.begin(), rev.byChar.end(), std::pair<char32_t, uint8_t>{ch, 0});
    return it != rev.byChar.end() && it->first == ch ? it->second : -1;
}

void AppendUtf8(std::string& out, char32_t ch) {
    char buf[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, static_cast<UChar32>(ch));
    out.append(buf, static_cast<size_t>(n));
}

// ---- iconv, one descriptor per conversion and thread ----

const char* IconvName(TextEncoding enc) {
    switch (enc) {
        case TextEncoding::Utf8: return "UTF-8";
        case TextEncoding::Cp437: return "CP437";
        case TextEncoding::Latin1: return "ISO-8859-1";
        case TextEncoding::Windows1252: return "WINDOWS-1252";
    }
    return "UTF-8";
}

struct Iconv {
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    Iconv(const char* to, const char* from) : cd(iconv_open(to, from)) {}
    ~Iconv() {
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
};

// Text in `enc` as code points.  On invalid input returns false with
// `bad` the offset of the first byte that is not text in `enc`.
bool Decode(std::string_view text, TextEncoding enc, std::u32string& out, size_t& bad) {
    thread_local Iconv fromUtf8("UTF-32LE", "UTF-8"), fromLatin1("UTF-32LE", "ISO-8859-1"),
        from1252("UTF-32LE", "WINDOWS-1252");
    Iconv& cv = enc == TextEncoding::Latin1 ? fromLatin1 : enc == TextEncoding::Windows1252 ? from1252 : fromUtf8;
    if (cv.cd == reinterpret_cast<iconv_t>(-1)) {
        bad = 0;
        return false;
    }
    iconv(cv.cd, nullptr, nullptr, nullptr, nullptr);
    std::string buf(text.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* outp = buf.data();
    size_t outLeft = buf.size();
    if (iconv(cv.cd, &in, &inLeft, &outp, &outLeft) == static_cast<size_t>(-1)) {
        bad = text.size() - inLeft;
        return false;
    }
    size_t n = (buf.size() - outLeft) / 4;
    out.resize(n);
    for (size_t i = 0; i < n; ++i) {
        auto u = [&](size_t k) { return static_cast<char32_t>(static_cast<uint8_t>(buf[i * 4 + k])); };
        out[i] = u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
    }
    return true;
}

// The byte offset in the input at which each code point starts.
std::vector<size_t> Offsets(std::string_view text, TextEncoding enc, size_t count) {
    std::vector<size_t> at(count + 1, text.size());
    if (enc != TextEncoding::Utf8) {
        for (size_t i = 0; i < count; ++i) at[i] = i;   // one byte per character
        return at;
    }
    int32_t i = 0;
    for (size_t k = 0; k < count; ++k) {
        at[k] = static_cast<size_t>(i);
        UChar32 c;
        U8_NEXT_UNSAFE(text.data(), i, c);
        (void)c;
    }
    return at;
}

// ---- ICU ----

icu::Transliterator* Transliterator() {
    thread_local std::unique_ptr<icu::Transliterator> t = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> made(
            icu::Transliterator::createInstance("Any-Latin; Latin-ASCII", UTRANS_FORWARD, status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return t.get();
}

std::u32string Transliterate(const std::u32string& chars) {
    icu::Transliterator* t = Transliterator();
    if (!t) return chars;
    icu::UnicodeString s = icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(chars.data()),
                                                          static_cast<int32_t>(chars.size()));
    t->transliterate(s);
    std::u32string out(static_cast<size_t>(s.countChar32()), U'\0');
    UErrorCode status = U_ZERO_ERROR;
    s.toUTF32(reinterpret_cast<UChar32*>(out.data()), static_cast<int32_t>(out.size()), status);
    return U_SUCCESS(status) ? out : chars;
}

bool IsMark(char32_t ch) { return (U_GET_GC_MASK(static_cast<UChar32>(ch)) & U_GC_M_MASK) != 0; }
bool InWord(char32_t ch) { return u_isalpha(static_cast<UChar32>(ch)) || IsMark(ch); }

// Base letters followed by combining marks, composed where Unicode has the
// composite (e + U+0301 is é); the offset of each result is its base's.
void Compose(std::u32string& chars, std::vector<size_t>& at) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || chars.empty()) return;
    size_t w = 0;
    for (size_t r = 0; r < chars.size(); ++r) {
        if (w > 0 && IsMark(chars[r])) {
            UChar32 c = nfc->composePair(static_cast<UChar32>(chars[w - 1]), static_cast<UChar32>(chars[r]));
            if (c >= 0) {
                chars[w - 1] = static_cast<char32_t>(c);
                continue;
            }
        }
        chars[w] = chars[r];
        at[w] = at[r];
        ++w;
    }
    at[w] = at[chars.size()];
    chars.resize(w);
    at.resize(w + 1);
}

// How a character is named in a message: itself where it can be seen, its
// code (U+0009) where it is a control, a blank or otherwise invisible.
std::string CharName(char32_t ch) {
    auto c = static_cast<UChar32>(ch);
    if (u_isprint(c) && !u_isUWhiteSpace(c) && !(U_GET_GC_MASK(c) & (U_GC_CF_MASK | U_GC_M_MASK))) {
        std::string s;
        AppendUtf8(s, ch);
        return s;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(ch));
    return buf;
}

void Refuse(EncodingError& err, size_t offset, char32_t ch) {
    err.kind = EncodingError::Unstorable;
    err.offset = offset;
    err.character.clear();
    AppendUtf8(err.character, ch);
    err.message = CharName(ch) + " cannot be stored";
}

// Appends the stored bytes of chars[from, to), transliterated first when
// one of them has none; false (with err) when one still has none.
bool StoreRun(const std::u32string& chars, const std::vector<size_t>& at, size_t from, size_t to,
              bool transliterate, std::string& out, EncodingError& err) {
    size_t lacking = to;
    for (size_t i = from; i < to && lacking == to; ++i)
        if (StoredByte(chars[i]) < 0) lacking = i;
    if (lacking == to) {
        for (size_t i = from; i < to; ++i) out += static_cast<char>(StoredByte(chars[i]));
        return true;
    }
    if (transliterate) {
        std::u32string near = Transliterate(chars.substr(from, to - from));
        std::string bytes;
        bool ok = true;
        for (char32_t ch : near) {
            int b = StoredByte(ch);
            if (b < 0) {
                ok = false;
                break;
            }
            bytes += static_cast<char>(b);
        }
        if (ok) {
            out += bytes;
            return true;
        }
    }
    Refuse(err, at[lacking], chars[lacking]);
    return false;
}

// ---- output tables, one string per stored byte ----

using ByteTable = std::array<std::string, 256>;

// The character of byte b in the single-byte encoding `name`, through iconv;
// transliterated where the encoding lacks it, "?" where that fails too.
ByteTable SingleByteTable(const char* name) {
    ByteTable t;
    Iconv cv(name, "UTF-32LE");
    auto encode = [&](char32_t ch, std::string& out) {
        if (cv.cd == reinterpret_cast<iconv_t>(-1)) return false;
        iconv(cv.cd, nullptr, nullptr, nullptr, nullptr);
        char in[4] = {static_cast<char>(ch & 0xFF), static_cast<char>(ch >> 8 & 0xFF),
                      static_cast<char>(ch >> 16 & 0xFF), static_cast<char>(ch >> 24 & 0xFF)};
        char buf[8];
        char* ip = in;
        size_t il = sizeof in;
        char* op = buf;
        size_t ol = sizeof buf;
        if (iconv(cv.cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) return false;
        out.append(buf, sizeof buf - ol);
        return true;
    };
    for (int b = 0; b < 256; ++b) {
        char32_t ch = StoredChar(static_cast<uint8_t>(b));
        std::string s;
        if (!encode(ch, s)) {
            s.clear();
            for (char32_t near : Transliterate(std::u32string(1, ch))) {
                if (!encode(near, s)) {
                    s = "?";
                    break;
                }
            }
            if (s.empty()) s = "?";
        }
        t[static_cast<size_t>(b)] = s;
    }
    return t;
}

const ByteTable& Utf8Table() {
    static const ByteTable t = [] {
        ByteTable u;
        for (int b = 0; b < 256; ++b) AppendUtf8(u[static_cast<size_t>(b)], StoredChar(static_cast<uint8_t>(b)));
        return u;
    }();
    return t;
}

std::string ThroughTable(std::string_view stored, const ByteTable& t) {
    std::string out;
    out.reserve(stored.size());
    for (char c : stored) out += t[static_cast<uint8_t>(c)];
    return out;
}

bool PlainAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<uint8_t>(c) < 0x20 || static_cast<uint8_t>(c) > 0x7E) return false;
    return true;
}

}  // namespace

bool ParseEncoding(std::string_view name, TextEncoding& enc) {
    std::string n;
    for (char c : name) n += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    static const std::pair<const char*, TextEncoding> names[] = {
        {"utf-8", TextEncoding::Utf8},          {"utf8", TextEncoding::Utf8},
        {"cp437", TextEncoding::Cp437},         {"latin1", TextEncoding::Latin1},
        {"iso-8859-1", TextEncoding::Latin1},   {"windows-1252", TextEncoding::Windows1252},
        {"cp1252", TextEncoding::Windows1252},
    };
    for (const auto& [known, e] : names) {
        if (n == known) {
            enc = e;
            return true;
        }
    }
    return false;
}

std::string StoredToUtf8(std::string_view stored) { return ThroughTable(stored, Utf8Table()); }

bool TextToUtf8(std::string_view text, TextEncoding enc, std::string& out) {
    if (enc == TextEncoding::Cp437) {
        out = StoredToUtf8(text);
        return true;
    }
    std::u32string chars;
    size_t bad = 0;
    if (!PlainAscii(text) && !Decode(text, enc, chars, bad)) return false;
    if (enc == TextEncoding::Utf8 || PlainAscii(text)) {
        out.assign(text);
        return true;
    }
    out.clear();
    for (char32_t ch : chars) AppendUtf8(out, ch);
    return true;
}

std::string StoredToEncoding(std::string_view stored, TextEncoding enc) {
    switch (enc) {
        case TextEncoding::Cp437: return std::string(stored);
        case TextEncoding::Utf8: return StoredToUtf8(stored);
        case TextEncoding::Latin1: {
            static const ByteTable t = SingleByteTable(IconvName(TextEncoding::Latin1));
            return ThroughTable(stored, t);
        }
        case TextEncoding::Windows1252: {
            static const ByteTable t = SingleByteTable(IconvName(TextEncoding::Windows1252));
            return ThroughTable(stored, t);
        }
    }
    return std::string(stored);
}

bool TextToStored(std::string_view text, TextEncoding enc, bool transliterate, std::string& stored,
                  EncodingError& err) {
    err = {};
    if (enc == TextEncoding::Cp437 || PlainAscii(text)) {
        stored.assign(text);
        return true;
    }
    std::u32string chars;
    size_t bad = 0;
    if (!Decode(text, enc, chars, bad)) {
        err.kind = EncodingError::Invalid;
        err.offset = bad;
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", bad < text.size() ? static_cast<uint8_t>(text[bad]) : 0);
        err.character = hex;
        err.message = std::string("invalid ") + IconvName(enc) + " (byte " + hex + ")";
        return false;
    }
    std::vector<size_t> at = Offsets(text, enc, chars.size());
    Compose(chars, at);
    std::string out;
    out.reserve(chars.size());
    for (size_t i = 0; i < chars.size();) {
        size_t j = i + 1;
        if (InWord(chars[i]))
            while (j < chars.size() && InWord(chars[j])) ++j;
        if (!StoreRun(chars, at, i, j, transliterate, out, err)) return false;
        i = j;
    }
    stored = std::move(out);
    return true;
}

std::string StoredStandIn(char32_t ch) {
    std::string utf8, stored;
    AppendUtf8(utf8, ch);
    EncodingError err;
    return TextToStored(utf8, TextEncoding::Utf8, true, stored, err) ? stored : "";
}

std::string Utf8ToEncoding(std::string_view utf8, TextEncoding enc) {
    if (enc == TextEncoding::Utf8) return std::string(utf8);
    std::u32string chars;
    size_t bad = 0;
    if (!Decode(utf8, TextEncoding::Utf8, chars, bad)) {
        std::string out(utf8);
        for (char& c : out)
            if (static_cast<uint8_t>(c) >= 0x80) c = '?';
        return out;
    }
    // One character in `enc`: ASCII (line and form feeds included) as
    // itself, else its code page 437 byte, or a code point below 256 for
    // the Latin encodings (their printable part is Latin-1).
    auto one = [&](char32_t ch, std::string& out) {
        const int b = ch < 0x80 ? static_cast<int>(ch)
                      : enc == TextEncoding::Cp437 ? StoredByte(ch)
                      : ch < 0x100 ? static_cast<int>(ch) : -1;
        if (b < 0) return false;
        out += static_cast<char>(b);
        return true;
    };
    std::string out;
    for (char32_t ch : chars) {
        if (one(ch, out)) continue;
        std::string near;
        bool ok = true;
        for (char32_t n : Transliterate(std::u32string(1, ch))) ok = ok && one(n, near);
        out += ok && !near.empty() ? near : "?";
    }
    return out;
}

}  // namespace maillist
