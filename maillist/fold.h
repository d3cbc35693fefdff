// fold.h - text compared without regard to case or accents: the "~"
// queries of the search and the tool's --where, and the list view's find.
//
// Folding is ICU's: the text decomposed (NFD), its combining marks dropped,
// the few letters whose accent is part of the letter put as the letters
// a reader types for them (Ł ł to l, Ø ø to o, Đ đ Ð ð to d, Ħ ħ to h,
// Ŧ ŧ to t, ı to i, Æ æ to ae, Œ œ to oe, Þ þ to th), then full case
// folding ("Müller", "MÜLLER" and "Muller" all fold to "muller"; "ß" folds
// to "ss"; "Łukasz" to "lukasz").  Folded text is UTF-8.  Stored text
// (code page 437) folds a byte at a time through a table made once, so
// folding a record costs a lookup per byte, not a call into ICU.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace maillist {

// UTF-8 text folded.
std::string FoldText(std::string_view utf8);

// Stored bytes folded and appended to `out`, trailing blanks and zero bytes
// left out.
void FoldStoredInto(const uint8_t* stored, size_t len, std::string& out);
// The same into a buffer of at least len * kFoldMax bytes, without the
// dropping of trailing blanks; the number of bytes written.  For loops over
// many records.
constexpr size_t kFoldMax = 8;
size_t FoldStoredTo(const uint8_t* stored, size_t len, char* out);
std::string FoldStored(const uint8_t* stored, size_t len);

// A glob over UTF-8 text, anchored at both ends: '*' stands for any run of
// characters (none included), '?' for one character, anything else for
// itself.  A character is a code point with the combining marks after it.
bool GlobMatches(std::string_view pattern, std::string_view text);

}  // namespace maillist
