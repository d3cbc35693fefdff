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

std::string FoldText(std::string_view utf8) {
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
        bare.append(c);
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

// The length in bytes of the UTF-8 character that starts at s[i].
size_t CharLen(std::string_view s, size_t i) {
    const auto b = static_cast<uint8_t>(s[i]);
    size_t n = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    return i + n <= s.size() ? n : s.size() - i;
}

}  // namespace

bool GlobMatches(std::string_view p, std::string_view t) {
    // The classic walk with one point to go back to: the last '*' seen and
    // where in the text its run would next end.
    size_t pi = 0, ti = 0;
    size_t starP = std::string_view::npos, starT = 0;
    while (ti < t.size()) {
        if (pi < p.size() && p[pi] == '*') {
            starP = ++pi;
            starT = ti;
        } else if (pi < p.size() && p[pi] == '?') {
            ++pi;
            ti += CharLen(t, ti);
        } else if (pi < p.size() && p[pi] == t[ti]) {
            ++pi;
            ++ti;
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
