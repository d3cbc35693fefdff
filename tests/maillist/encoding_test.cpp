// Stored code page 437 text to and from UTF-8, Latin-1 and Windows-1252.
#include <gtest/gtest.h>

#include <iconv.h>

#include <string>

#include "maillist/encoding.h"
#include "platform/platform.h"

using maillist::EncodingError;
using maillist::ParseEncoding;
using maillist::StoredToEncoding;
using maillist::StoredToUtf8;
using maillist::TextEncoding;
using maillist::TextToStored;

namespace {

std::string AllBytes() {
    std::string s(256, '\0');
    // The counter is an int because a byte would wrap after 255 and the loop would never end.
    for (int b = 0; b < 256; ++b) s[static_cast<size_t>(b)] = static_cast<char>(b);
    return s;
}

// What glibc's iconv makes of one code page 437 byte, as UTF-8.
std::string IconvCp437(uint8_t b) {
    iconv_t cd = iconv_open("UTF-8", "CP437");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    char in = static_cast<char>(b);
    char out[8];
    // iconv moves both pointers and counts both sizes down as it converts, so it is given copies
    // and not the buffers themselves.
    char* ip = &in;
    size_t il = 1;
    char* op = out;
    size_t ol = sizeof out;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    // What is left of ol gives the length: 0x82 becomes the two bytes of é, ol falls from 8 to 6,
    // and 2 bytes are taken. Passing the length also keeps the single NUL that byte 0 gives. The
    // marker for a failed conversion can match no real character.
    return r == static_cast<size_t>(-1) ? std::string("<refused>") : std::string(out, sizeof out - ol);
}

std::string Utf8Of(char32_t ch) {
    std::string s;
    // Covers one to three bytes, that is up to U+FFFF, which is enough for the characters of code
    // page 437. U+00E9 takes the second branch and gives 0xC3 0xA9; U+263A takes the third and
    // gives 0xE2 0x98 0xBA.
    if (ch < 0x80) {
        s += static_cast<char>(ch);
    } else if (ch < 0x800) {
        s += static_cast<char>(0xC0 | ch >> 6);
        s += static_cast<char>(0x80 | (ch & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | ch >> 12);
        s += static_cast<char>(0x80 | (ch >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (ch & 0x3F));
    }
    return s;
}

}  // namespace

// The screen's table is the one definition of the stored characters.  It
// agrees with iconv's CP437 on every byte but the 33 that iconv reads as
// control codes: 0x00-0x1F and 0x7F.  A PC's display shows those bytes as
// graphic characters (0x01 the smiling face, 0x7F the house), and a DOS-era
// list holds them as such, so the screen's table keeps the graphics: a
// stored 0x09 is shown, exported and imported as U+25CB, never as a tab.
// 0x00 goes out as U+0000 (the screen shows it as an empty cell).
TEST(Encoding, TheScreensTableAgreesWithIconvOutsideTheControlCodes) {
    for (int b = 0; b < 256; ++b) {
        auto byte = static_cast<uint8_t>(b);
        std::string ours = StoredToUtf8(std::string(1, static_cast<char>(byte)));
        EXPECT_EQ(ours, b == 0 ? std::string(1, '\0') : Utf8Of(Cp437Char(byte))) << "byte " << b;
        bool control = b < 0x20 || b == 0x7F;
        if (control) {
            // An ASCII control code is its own UTF-8 form, so iconv must hand the byte back as it
            // is. This pins down the library's side of the difference, not just that the two
            // disagree.
            EXPECT_EQ(IconvCp437(byte), std::string(1, static_cast<char>(b))) << "byte " << b;
            // Byte 0 is left out because both sides give a single NUL for it.
            if (b != 0) {
                EXPECT_NE(ours, IconvCp437(byte)) << "byte " << b;
            }
        } else {
            EXPECT_EQ(ours, IconvCp437(byte)) << "byte " << b;
        }
    }
    EXPECT_EQ(StoredToUtf8("\x01\x7F\x09"), "\u263A\u2302\u25CB");
}

TEST(Encoding, EveryStoredByteComesBackFromEachEncodingThatCanHoldIt) {
    const std::string all = AllBytes();
    // Only these two can hold all 256 stored characters. Transliteration is off, so every byte has
    // to come back by an exact mapping and not by a likeness.
    for (TextEncoding enc : {TextEncoding::Utf8, TextEncoding::Cp437}) {
        std::string out = StoredToEncoding(all, enc), back;
        EncodingError e;
        ASSERT_TRUE(TextToStored(out, enc, false, back, e)) << e.message;
        EXPECT_EQ(back, all);
    }
    EXPECT_EQ(StoredToEncoding(all, TextEncoding::Cp437), all);
    EXPECT_EQ(StoredToEncoding(all, TextEncoding::Utf8), StoredToUtf8(all));
}

TEST(Encoding, NamesOfEncodings) {
    const std::pair<const char*, TextEncoding> known[] = {
        {"utf-8", TextEncoding::Utf8},          {"UTF8", TextEncoding::Utf8},
        {"cp437", TextEncoding::Cp437},         {"Latin1", TextEncoding::Latin1},
        {"ISO-8859-1", TextEncoding::Latin1},   {"windows-1252", TextEncoding::Windows1252},
        {"CP1252", TextEncoding::Windows1252},
    };
    for (const auto& [name, want] : known) {
        // Starts from a value other than the wanted one, so a ParseEncoding that returned true
        // without setting e would be caught.
        TextEncoding e = want == TextEncoding::Utf8 ? TextEncoding::Cp437 : TextEncoding::Utf8;
        EXPECT_TRUE(ParseEncoding(name, e)) << name;
        EXPECT_EQ(e, want) << name;
    }
    // Near misses: the hyphen is optional in UTF-8 but not allowed in latin-1, and a trailing
    // blank is not trimmed. A refused name must leave e as it was.
    for (const char* name : {"", "utf-16", "latin-1", "utf-8 ", "ascii"}) {
        TextEncoding e = TextEncoding::Latin1;
        EXPECT_FALSE(ParseEncoding(name, e)) << name;
        EXPECT_EQ(e, TextEncoding::Latin1) << name;
    }
}

struct InCase {
    const char* name;
    std::string text;
    TextEncoding enc;
    bool transliterate;
    std::string stored;
};

TEST(Encoding, TextIntoStoredBytes) {
    const InCase cases[] = {
        {"ASCII is itself", "Smith & Co. 12", TextEncoding::Utf8, false, "Smith & Co. 12"},
        {"UTF-8 name", "Jos\xC3\xA9 M\xC3\xBCller", TextEncoding::Utf8, false, "Jos\x82 M\x81ller"},
        {"UTF-8 mixed", "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m, Stra\xC3\x9F" "e 5", TextEncoding::Utf8, false,
         "Zo\x89 \x8Fngstr\x94m, Stra\xE1" "e 5"},
        {"decomposed accent", "Jose\xCC\x81", TextEncoding::Utf8, false, "Jos\x82"},
        {"Latin-1", "Jos\xE9 M\xFCller \xC5", TextEncoding::Latin1, false, "Jos\x82 M\x81ller \x8F"},
        {"Windows-1252 own letters", "\x83 \xE9", TextEncoding::Windows1252, false, "\x9F \x82"},
        {"cp437 untouched", std::string("\x01\x82\xFF\x00z", 5), TextEncoding::Cp437, false,
         std::string("\x01\x82\xFF\x00z", 5)},
        {"graphic characters", "\xE2\x98\xBA\xE2\x8C\x82\xE2\x95\x94", TextEncoding::Utf8, false, "\x01\x7F\xC9"},
        {"Polish transliterated", "\xC5\x81ukasz Zieli\xC5\x84ski", TextEncoding::Utf8, true, "Lukasz Zielinski"},
        {"Czech transliterated whole word", "Dvo\xC5\x99\xC3\xA1k", TextEncoding::Utf8, true, "Dvorak"},
        {"stored word kept beside it", "Jos\xC3\xA9 Dvo\xC5\x99\xC3\xA1k", TextEncoding::Utf8, true,
         "Jos\x82 Dvorak"},
        {"Cyrillic transliterated", "\xD0\x96\xD1\x83\xD0\xBA\xD0\xBE\xD0\xB2", TextEncoding::Utf8, true, "Zukov"},
        {"Windows-1252 quotes and dashes", "\x93" "Ann\x94 \x96 \x85", TextEncoding::Windows1252, true,
         "\"Ann\" - ..."},
        {"transliteration leaves storable text alone", "Jos\xC3\xA9", TextEncoding::Utf8, true, "Jos\x82"},
        // The edges of the table: the highest character it holds (U+266B,
        // the beamed notes), the last Latin-1 letter (U+00FF) and the
        // no-break space (0xFF).
        {"the highest character held", "\xE2\x99\xAB\xE2\x96\xA0", TextEncoding::Utf8, false, "\x0E\xFE"},
        {"y with diaeresis and no-break space", "\xC3\xBF\xC2\xA0", TextEncoding::Utf8, false, "\x98\xFF"},
    };
    for (const InCase& c : cases) {
        std::string stored;
        EncodingError e;
        EXPECT_TRUE(TextToStored(c.text, c.enc, c.transliterate, stored, e)) << c.name << ": " << e.message;
        EXPECT_EQ(stored, c.stored) << c.name;
    }
}

// The offset counts bytes of the input from 0. The character is given in UTF-8 whatever the input
// encoding, so Latin-1 0xBE is reported as 0xC2 0xBE; a byte that cannot be decoded is given as
// hex text such as 0xE9. A broken sequence is blamed on its first byte: the surrogate after x is
// reported as 0xED at offset 1.
struct RefusalCase {
    const char* name;
    std::string text;
    TextEncoding enc;
    bool transliterate;
    size_t offset;
    std::string character;
    const char* message;
};

TEST(Encoding, RefusesWhatCannotBeStoredNamingIt) {
    const RefusalCase cases[] = {
        {"Polish letter", "Ab \xC5\x81ukasz", TextEncoding::Utf8, false, 3, "\xC5\x81", "\xC5\x81 cannot be stored"},
        {"Hungarian letter", "Erd\xC5\x91s", TextEncoding::Utf8, false, 3, "\xC5\x91", "cannot be stored"},
        {"emoji even transliterated", "hi \xF0\x9F\x98\x80", TextEncoding::Utf8, true, 3, "\xF0\x9F\x98\x80",
         "\xF0\x9F\x98\x80 cannot be stored"},
        {"tab", "a\tb", TextEncoding::Utf8, false, 1, "\t", "U+0009 cannot be stored"},
        {"Latin-1 three quarters", "\xBE", TextEncoding::Latin1, false, 0, "\xC2\xBE", "\xC2\xBE cannot be stored"},
        {"bad UTF-8 byte", "Jos\xE9 x", TextEncoding::Utf8, false, 3, "0xE9", "invalid UTF-8"},
        {"lone continuation", "ab\x80", TextEncoding::Utf8, true, 2, "0x80", "invalid UTF-8"},
        {"overlong slash", "\xC0\xAF", TextEncoding::Utf8, false, 0, "0xC0", "invalid UTF-8"},
        {"surrogate", "x\xED\xA0\x80", TextEncoding::Utf8, false, 1, "0xED", "invalid UTF-8"},
        {"cut short", "M\xC3", TextEncoding::Utf8, false, 1, "0xC3", "invalid UTF-8"},
        {"undefined in Windows-1252", "ab\x81", TextEncoding::Windows1252, false, 2, "0x81", "invalid WINDOWS-1252"},
        // Just past what the table holds, and between two characters it holds.
        {"just past the highest held", "\xE2\x99\xAC", TextEncoding::Utf8, false, 0, "\xE2\x99\xAC", "cannot be stored"},
        {"just past the black square", "\xE2\x96\xA1", TextEncoding::Utf8, false, 0, "\xE2\x96\xA1", "cannot be stored"},
        {"just past y with diaeresis", "\xC4\x80", TextEncoding::Utf8, false, 0, "\xC4\x80", "cannot be stored"},
        {"between pound and yen", "\xC2\xA4", TextEncoding::Utf8, false, 0, "\xC2\xA4", "cannot be stored"},
    };
    for (const RefusalCase& c : cases) {
        std::string stored = "untouched";
        EncodingError e;
        EXPECT_FALSE(TextToStored(c.text, c.enc, c.transliterate, stored, e)) << c.name;
        EXPECT_EQ(stored, "untouched") << c.name;
        EXPECT_EQ(e.offset, c.offset) << c.name;
        EXPECT_EQ(e.character, c.character) << c.name;
        EXPECT_NE(e.message.find(c.message), std::string::npos) << c.name << ": " << e.message;
        // The kind tells the two apart without the text (import offers
        // --transliterate for a character that cannot be stored only).
        const bool unstorable = std::string(c.message).find("cannot be stored") != std::string::npos;
        EXPECT_EQ(e.kind, unstorable ? EncodingError::Unstorable : EncodingError::Invalid) << c.name;
    }
}

TEST(Encoding, StoredTextOut) {
    const std::string stored = "Jos\x82 M\x81ller \xE1 \x9C\xC4\x01";
    EXPECT_EQ(StoredToUtf8(stored), "Jos\xC3\xA9 M\xC3\xBCller \xC3\x9F \xC2\xA3\xE2\x94\x80\xE2\x98\xBA");
    // Latin-1 holds the letters; the line and the face it lacks become
    // their nearest (or "?").
    std::string latin1 = StoredToEncoding(stored, TextEncoding::Latin1);
    // The first 15 bytes run up to the pound sign and have exact Latin-1 forms. The line and the
    // face add one byte each, which makes 17; which bytes they become is not checked.
    EXPECT_EQ(latin1.substr(0, 15), "Jos\xE9 M\xFCller \xDF \xA3");
    EXPECT_EQ(latin1.size(), 17u) << latin1;
    // The same stored byte 0x9F is replaced by a plain f in Latin-1, which lacks ƒ, but goes out
    // exactly in Windows-1252, which has it at 0x83.
    EXPECT_EQ(StoredToEncoding("\x9F \xE4", TextEncoding::Latin1), "f S");                 // ƒ Σ
    EXPECT_EQ(StoredToEncoding("\x9F \x82", TextEncoding::Windows1252), "\x83 \xE9");      // ƒ é
}
