// textscan.h - reading numbers and separated pieces out of typed text.
//
// The parsers of dates and amounts see a text as pieces between separators,
// joined into one string.  PieceScan walks those joined characters without
// changing or copying the text, and ReadNumber reads a decimal number from
// any character source the way atol reads a string, but with a saturating
// accumulator, so that no text however long can overflow it.
#pragma once

#include <cstdint>
#include <cstring>

namespace formscan {

// Cursor over the non-separator characters of a terminated text.
struct PieceScan {
    const char* p;      // next character of the text
    const char* seps;   // the separator characters
};

inline bool IsSep(const PieceScan& s, char c) {
    return c != '\0' && std::strchr(s.seps, c) != nullptr;
}

// The next joined character, or 0 at the end of the text.
inline char NextJoined(PieceScan& s) {
    while (IsSep(s, *s.p)) ++s.p;
    return *s.p ? *s.p++ : '\0';
}

// Bound of ReadNumber's result: far outside the 32-bit range, so that every
// caller can still multiply by 100 and then clamp.
constexpr int64_t kReadLimit = 1000000000000000LL;   // 10^15

inline bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads leading white space, an optional sign and decimal digits from next()
// (which yields 0 at the end), stopping at the first other character; no
// digits give 0.  The magnitude saturates at kReadLimit.
template <typename Next>
int64_t ReadNumber(Next next) {
    char c = next();
    while (IsSpace(c)) c = next();
    bool neg = false;
    if (c == '+' || c == '-') {
        neg = c == '-';
        c = next();
    }
    int64_t n = 0;
    while (c >= '0' && c <= '9') {
        n = n * 10 + (c - '0');
        if (n > kReadLimit) n = kReadLimit;
        c = next();
    }
    return neg ? -n : n;
}

// ReadNumber over a terminated string.
inline int64_t ReadNumber(const char* s) {
    return ReadNumber([&s]() { return *s ? *s++ : '\0'; });
}

// A number read from text, clamped to the 32-bit range.
inline int32_t Clamp32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace formscan
