// justify.cpp - trimming and justifying a field's text in place.
//
// All work in the caller's buffer, which holds width + 1 bytes; nothing is
// copied aside, so there is no limit on the width.  A negative width gives
// what a width of 0 gives.
#include "forms/forms.h"

#include <cstring>

void TrimLeft(char* s) {
    size_t skip = 0;
    while (s[skip] == ' ' || s[skip] == '\t') ++skip;
    if (skip) std::memmove(s, s + skip, std::strlen(s + skip) + 1);
}

void TrimRight(char* s) {
    size_t len = std::strlen(s);
    while (len > 0 && s[len - 1] == ' ') s[--len] = '\0';
}

void JustifyLeft(char* s, int width) {
    TrimLeft(s);
    int len = static_cast<int>(std::strlen(s));
    if (len >= width) return;   // a longer text keeps its length
    std::memset(s + len, ' ', static_cast<size_t>(width - len));
    s[width] = '\0';
}

namespace {

// Trims s and places it after `before` blanks, padded with blanks to width
// and cut to width characters.  A negative width or `before` counts as 0.
void Place(char* s, int width, int before) {
    TrimLeft(s);
    TrimRight(s);
    if (width < 0) width = 0;
    if (before < 0) before = 0;
    int len = static_cast<int>(std::strlen(s));
    if (len > width) len = width;
    if (before > width - len) before = width - len;
    std::memmove(s + before, s, static_cast<size_t>(len));
    std::memset(s, ' ', static_cast<size_t>(before));
    std::memset(s + before + len, ' ', static_cast<size_t>(width - before - len));
    s[width] = '\0';
}

}  // namespace

void JustifyRight(char* s, int width) { Place(s, width, width); }

void CenterText(char* s, int width) {
    TrimLeft(s);
    TrimRight(s);
    const int len = static_cast<int>(std::strlen(s));
    Place(s, width, len < width ? (width - len) / 2 : 0);
}
