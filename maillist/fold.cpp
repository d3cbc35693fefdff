// fold.cpp - folding away case and accents, and the glob of "~" queries.
#include "maillist/fold.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "maillist/encoding.h"

namespace maillist {

namespace {

// Letters that carry their accent in the letter itself, so that taking the
// marks away leaves them as they are ("Ł" has no decomposition): each to
// the letter a reader would type for it, as "~lukasz" for "Łukasz".  The
// ligatures go to their two letters, as "ß" goes to "ss" by case folding.
const char16_t* PlainLetters(UChar32 c) {
    switch (c) {
        case 0x0141: case 0x0142: return u"l";    // Ł ł
        case 0x00D8: case 0x00F8: return u"o";    // Ø ø
        case 0x0110: case 0x0111: return u"d";    // Đ đ
        case 0x00D0: case 0x00F0: return u"d";    // Ð ð
        case 0x0126: case 0x0127: return u"h";    // Ħ ħ
        case 0x0166: case 0x0167: return u"t";    // Ŧ ŧ
        case 0x0131: return u"i";                 // ı
        case 0x00C6: case 0x00E6: return u"ae";   // Æ æ
        case 0x0152: case 0x0153: return u"oe";   // Œ œ
        case 0x00DE: case 0x00FE: return u"th";   // Þ þ
        default: return nullptr;
    }
}

// The whole text through ICU.
std::string FoldByIcu(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    if (U_SUCCESS(status)) s = nfd->normalize(s, status);
    icu::UnicodeString bare;
    for (int32_t i = 0; i < s.length();) {
        UChar32 c = s.char32At(i);
        i += U16_LENGTH(c);
        if (U_GET_GC_MASK(c) & U_GC_MN_MASK) continue;   // the accents
        if (const char16_t* plain = PlainLetters(c)) bare.append(icu::UnicodeString(plain));
        else bare.append(c);
    }
    bare.foldCase();
    if (U_SUCCESS(status)) {
        icu::UnicodeString composed = nfc->normalize(bare, status);
        if (U_SUCCESS(status)) bare = composed;
    }
    std::string out;
    bare.toUTF8String(out);
    return out;
}

// Below U+0590 (Latin, Greek, Cyrillic, Armenian and their marks) a text
// folds to the folds of its code points one by one: taking a code point
// apart and its marks away, folding its case and composing again is done
// within it, and no folded piece begins with a mark that could compose
// with the piece before (the marks are dropped; the two enclosing marks
// U+0488 and U+0489, which stay, are left to ICU).  So such a text, as good
// as every name of a list, folds through a table made once.
constexpr UChar32 kTableEnd = 0x0590;

const std::array<std::string, kTableEnd>& CodePointFolds() {
    static const std::array<std::string, kTableEnd> table = [] {
        std::array<std::string, kTableEnd> t;
        for (UChar32 c = 0; c < kTableEnd; ++c) {
            std::string one;
            icu::UnicodeString(c).toUTF8String(one);
            t[static_cast<size_t>(c)] = FoldByIcu(one);
        }
        return t;
    }();
    return table;
}

}  // namespace

std::string FoldText(std::string_view utf8) {
    // Plain ASCII (most of any list) folds to its small letters: ICU would
    // give the same, at many times the cost.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; })) {
        std::string out(utf8);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    const auto& table = CodePointFolds();
    const auto* b = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto n = static_cast<int32_t>(utf8.size());
    std::string out;
    out.reserve(utf8.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(b, i, n, c);
        if (c < 0 || c >= kTableEnd || c == 0x0488 || c == 0x0489) return FoldByIcu(utf8);
        out += table[static_cast<size_t>(c)];
    }
    return out;
}

namespace {

// Each stored byte's folded UTF-8, at most kFoldMax bytes of it.
struct Folded {
    uint8_t len = 0;
    char bytes[kFoldMax] = {};
};
using FoldTable = std::array<Folded, 256>;

const FoldTable& StoredFolds() {
    static const FoldTable table = [] {
        FoldTable t;
        for (int b = 0; b < 256; ++b) {
            const char byte = static_cast<char>(b);
            const std::string f = FoldText(StoredToUtf8(std::string_view(&byte, 1)));
            Folded& e = t[static_cast<size_t>(b)];
            e.len = static_cast<uint8_t>(std::min(f.size(), kFoldMax));
            std::copy_n(f.data(), e.len, e.bytes);
        }
        return t;
    }();
    return table;
}

}  // namespace

size_t FoldStoredTo(const uint8_t* stored, size_t len, char* out) {
    const FoldTable& t = StoredFolds();
    char* at = out;
    for (size_t i = 0; i < len; ++i) {
        const Folded& f = t[stored[i]];
        std::memcpy(at, f.bytes, kFoldMax);   // whole entries: the length is what counts
        at += f.len;
    }
    return static_cast<size_t>(at - out);
}

void FoldStoredInto(const uint8_t* stored, size_t len, std::string& out) {
    while (len > 0 && (stored[len - 1] == ' ' || stored[len - 1] == '\0')) --len;
    const size_t at = out.size();
    out.resize(at + len * kFoldMax + kFoldMax);
    out.resize(at + FoldStoredTo(stored, len, out.data() + at));
}

std::string FoldStored(const uint8_t* stored, size_t len) {
    std::string out;
    FoldStoredInto(stored, len, out);
    return out;
}

namespace {

// The length in bytes of the character that starts at s[i]: its code
// point and the combining marks after it, so that no wildcard parts a
// letter from an accent folding kept (a spacing or enclosing mark).
size_t CharLen(std::string_view s, size_t i) {
    // ASCII followed by ASCII (or the end): no mark can follow.
    if (static_cast<uint8_t>(s[i]) < 0x80 && (i + 1 == s.size() || static_cast<uint8_t>(s[i + 1]) < 0x80)) return 1;
    const auto* b = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    auto at = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(b, at, n, c);
    for (int32_t next = at; next < n;) {
        U8_NEXT(b, next, n, c);
        if (c < 0 || !(U_GET_GC_MASK(c) & U_GC_M_MASK)) break;
        at = next;
    }
    return static_cast<size_t>(at) - i;
}

}  // namespace

bool GlobMatches(std::string_view p, std::string_view t) {
    // The classic walk with one point to go back to: the last '*' seen and
    // where in the text its run would next end.  Both sides go a character
    // at a time (CharLen), so a letter is matched whole or not at all.
    size_t pi = 0, ti = 0;
    size_t starP = std::string_view::npos, starT = 0;
    while (ti < t.size()) {
        const size_t pn = pi < p.size() ? CharLen(p, pi) : 0;
        const size_t tn = CharLen(t, ti);
        if (pn == 1 && p[pi] == '*') {
            starP = ++pi;
            starT = ti;
        } else if (pn == 1 && p[pi] == '?') {
            ++pi;
            ti += tn;
        } else if (pn != 0 && pn == tn && p.compare(pi, pn, t, ti, tn) == 0) {
            pi += pn;
            ti += tn;
        } else if (starP != std::string_view::npos) {
            pi = starP;
            starT += CharLen(t, starT);
            ti = starT;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

}  // namespace maillist
