// encoding.h - stored text (code page 437) to and from the encodings of
// files and printers, and a record's field texts in an encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "maillist/record.h"

namespace maillist {

// Stored text is code page 437: one byte per character, the characters the
// screen shows for them (Cp437Char in platform/platform.h is the one table),
// except that 0x00 is U+0000 here (an empty cell on the screen) so that all
// 256 bytes survive a trip out and back.  Conversions between encodings go
// through iconv, transliteration through ICU ("Any-Latin; Latin-ASCII").

enum class TextEncoding { Utf8, Cp437, Latin1, Windows1252 };

// "utf-8"/"utf8", "cp437", "latin1"/"iso-8859-1", "windows-1252"/"cp1252"
// (any case); false when unknown, `enc` unchanged.
bool ParseEncoding(std::string_view name, TextEncoding& enc);

// Stored code page 437 bytes as UTF-8; every byte 0x00..0xFF has its
// character (the screen's table).
std::string StoredToUtf8(std::string_view stored);

struct EncodingError {
    // What was refused: a character code page 437 lacks (which
    // transliteration may replace), or input that is not valid in its
    // encoding.
    enum Kind { Unstorable, Invalid } kind = Invalid;
    size_t offset = 0;       // byte offset in the input of what was refused
    std::string character;   // the character as UTF-8, or the bad byte ("0xC3")
    std::string message;     // "Ł cannot be stored", "invalid UTF-8 (byte 0xC3)"
};

// Text in `enc` to stored code page 437 bytes.  Refuses invalid input (bad
// UTF-8, a byte Windows-1252 does not define) and a character code page 437
// lacks, naming it; with `transliterate` a word holding such a character
// becomes its nearest letters (ICU "Any-Latin; Latin-ASCII": Dvořák is
// Dvorak), while a word of characters code page 437 holds is kept (José).
// A combining accent after its letter is composed with it first.  Cp437
// input is taken as it is.  On failure `stored` is unchanged.
bool TextToStored(std::string_view text, TextEncoding enc, bool transliterate, std::string& stored,
                  EncodingError& err);

// The stored bytes of one character typed by itself: its own byte when code
// page 437 holds it, else its transliteration as TextToStored makes it
// ("R" for Ř, "OE" for Œ); "" when there is none.
std::string StoredStandIn(char32_t ch);

// Text in `enc` as UTF-8 (for messages, and for comparing names given on
// the command line); false when it is not valid text in `enc`.
bool TextToUtf8(std::string_view text, TextEncoding enc, std::string& out);

// Stored bytes for output in `enc`: Cp437 unchanged, Utf8 as StoredToUtf8,
// Latin1 and Windows1252 through iconv with what they lack transliterated
// (a box-drawing line it cannot transliterate becomes "?").
std::string StoredToEncoding(std::string_view stored, TextEncoding enc);

// UTF-8 text (a wide record's) for output in `enc`: UTF-8 as it is; code
// page 437 and Latin-1 with what they lack transliterated, "?" where that
// fails too.
std::string Utf8ToEncoding(std::string_view utf8, TextEncoding enc);

// The text of one field for output in `enc` (output.cpp): the entry number
// in decimal (empty when empty), a text field's stored bytes without their
// trailing blanks, through StoredToEncoding.  With Cp437 the stored bytes
// themselves; with Utf8 every byte has its character, so importing the text
// back gives the same bytes.
std::string FieldTextIn(const uint8_t* rec, const RecordField& field, TextEncoding enc);
std::vector<std::string> RecordTextsIn(const uint8_t* rec, TextEncoding enc, const RecordKind& kind = kClassicKind);

// The same from texts in `enc`: each text goes through TextToStored first
// (below), so a width counts letters, not bytes of UTF-8.  A text that
// cannot be stored is refused naming its field and the character
// ("Ł cannot be stored"), or the bad byte of invalid input.
bool RecordFromEncodedTexts(const std::vector<std::string>& texts, TextEncoding enc, bool transliterate,
                            Record& rec, FieldError& err);

}  // namespace maillist
