// The wide record: its layout on the disk, and texts into its fixed byte
// fields and back (NFC, no split character, refusals naming the field).
#include <gtest/gtest.h>

#include <cstring>

#include "maillist/encoding.h"
#include "maillist/record.h"
#include "maillist/pair_kind.h"
#include "maillist/utf8_field.h"

using maillist::Field;
using maillist::FieldError;
using maillist::FitRule;
using maillist::kWideKind;
using maillist::kWideRecLen;

namespace {

using WideRec = std::array<uint8_t, kWideRecLen>;

// The lookup is dereferenced unchecked, so pass only a field that kWideKind has.
const maillist::RecordField& W(Field f) { return *maillist::FindField(kWideKind, f); }

// Builds one text per field in the order of kWideKind.fields, which is the shape
// RecordFromUtf8Texts takes. The pairs may come in any order; fields not named stay empty, a later
// pair for the same field wins, and a field the wide kind lacks is dropped without a word.
std::vector<std::string> WideRow(std::initializer_list<std::pair<Field, std::string>> set) {
    std::vector<std::string> t(kWideKind.fields.size());
    for (const auto& [f, v] : set)
        for (size_t i = 0; i < kWideKind.fields.size(); ++i)
            if (kWideKind.fields[i].id == f) t[i] = v;
    return t;
}

// The raw bytes, padding blanks included. LoadFieldText hides the padding, so layout checks go
// through this instead.
std::string Bytes(const WideRec& r, int offset, int width) {
    return std::string(reinterpret_cast<const char*>(r.data() + offset), static_cast<size_t>(width));
}

// Width counts bytes, not letters: "Łukasz Żółć" is 16 bytes in UTF-8, so a width of 120 adds 104
// blanks. The text must not be longer than the width, because the subtraction is unsigned and
// would wrap to a huge count.
std::string Padded(const std::string& s, int width) { return s + std::string(static_cast<size_t>(width) - s.size(), ' '); }

// The layout is a file format: a field that moves makes every wide pair
// unreadable.  Each field's bytes at its documented place.
TEST(WideRecord, FieldsLieAtTheirDocumentedBytes) {
    WideRec r{};
    FieldError e;
    auto row = WideRow({{Field::Entry, "7"},
                        {Field::Name, "Łukasz Żółć"},
                        {Field::GivenName, "Łukasz"},
                        {Field::FamilyName, "Żółć"},
                        {Field::Organization, "Żabka Polska sp. z o.o."},
                        {Field::Address1, "ul. Stanisława Żółkiewskiego 12"},
                        {Field::Address2, "a2"},
                        {Field::Address3, "a3"},
                        {Field::City, "Poznań"},
                        {Field::Region, "wielkopolskie"},
                        {Field::PostalCode, "61-001"},
                        {Field::Country, "PL"},
                        {Field::Phone, "+48 61 123 45 67"},
                        {Field::Mobile, "+48 600 100 200"},
                        {Field::Fax, "+48 61 123 45 68"},
                        {Field::Email, "lukasz@example.pl"},
                        {Field::Type, "VIP"},
                        {Field::DoNotMail, "Y"},
                        {Field::Changed, "2027-01-03"}});
    ASSERT_TRUE(maillist::RecordFromUtf8Texts(kWideKind, row, r.data(), e)) << e.message;
    // The number is held most significant byte first with its top bit set: 7 becomes 0x80000007.
    // That keeps it apart from the empty number, which is four zero bytes.
    const uint8_t entry7[] = {0x80, 0x00, 0x00, 0x07};
    EXPECT_EQ(0, std::memcmp(r.data(), entry7, 4));
    struct Place {
        int offset, width;
        std::string text;
    };
    // The places leave no gap: each offset is the one before plus its width (4 + 120 = 124, 124 +
    // 60 = 184), and the last, 1231 + 305, ends at the record's 1536 bytes. The last entry has no
    // field; it pins the unused tail as blanks. The numbers are written out rather than taken from
    // kWideKind, so that a change to the table fails here.
    const Place places[] = {
        {4, 120, "Łukasz Żółć"},       {124, 60, "Łukasz"},          {184, 80, "Żółć"},
        {264, 120, "Żabka Polska sp. z o.o."}, {384, 120, "ul. Stanisława Żółkiewskiego 12"},
        {504, 120, "a2"},              {624, 120, "a3"},             {744, 80, "Poznań"},
        {824, 60, "wielkopolskie"},    {884, 24, "61-001"},          {908, 2, "PL"},
        {910, 48, "+48 61 123 45 67"}, {958, 48, "+48 600 100 200"}, {1006, 48, "+48 61 123 45 68"},
        {1054, 160, "lukasz@example.pl"}, {1214, 6, "VIP"},          {1220, 1, "Y"},
        {1221, 10, "2027-01-03"},      {1231, 305, ""},
    };
    for (const Place& p : places) EXPECT_EQ(Bytes(r, p.offset, p.width), Padded(p.text, p.width)) << p.offset;

    // And every text comes back as it went in.
    EXPECT_EQ(maillist::RecordUtf8Texts(r.data(), kWideKind), row);
}

// The buffer starts as zeros, so every blank found afterwards was put there by the conversion
// itself, the tail past the last field included.
TEST(WideRecord, AnEmptyRowIsTheEmptyNumberAndBlanks) {
    WideRec r{};
    FieldError e;
    ASSERT_TRUE(maillist::RecordFromUtf8Texts(kWideKind, WideRow({}), r.data(), e));
    EXPECT_EQ(Bytes(r, 0, kWideRecLen), std::string(4, '\0') + std::string(kWideRecLen - 4, ' '));
    WideRec blank{};
    maillist::BlankRecord(kWideKind, blank.data());
    // BlankRecord and an all-empty row must agree byte for byte, since other tests start from
    // BlankRecord and then set single fields.
    EXPECT_EQ(blank, r);
    EXPECT_FALSE(maillist::IsFiller(r.data(), kWideRecLen));
}

// Names match exactly here, so "Wide" finds nothing, while KindForNewPair below takes "WIDE". The
// header names are also the column order that row texts and FieldError::field follow.
TEST(WideRecord, KindsByName) {
    EXPECT_EQ(maillist::KindNamed("wide"), &kWideKind);
    EXPECT_EQ(maillist::KindNamed("classic"), &maillist::kClassicKind);
    EXPECT_EQ(maillist::KindNamed("Wide"), nullptr);
    EXPECT_EQ(maillist::HeaderTexts(kWideKind),
              (std::vector<std::string>{"entry", "name", "given_name", "family_name", "organization", "address1",
                                        "address2", "address3", "city", "region", "postal_code", "country", "phone",
                                        "mobile", "fax", "email", "type", "do_not_mail", "changed"}));
}

// A text field: NFC, its byte width, never a split character.
TEST(Utf8Field, StoresNfcWithinItsBytes) {
    WideRec r{};
    maillist::BlankRecord(kWideKind, r.data());
    std::string why;
    const auto& name = W(Field::Name);   // 120 bytes

    // A decomposed é is stored composed.
    ASSERT_TRUE(maillist::StoreFieldText(r.data(), name, "Rene\xCC\x81" "e", why)) << why;
    // Seven bytes go in (the accent is two of its own) and six are stored, as é takes two; the
    // seventh byte read here is the first padding blank.
    EXPECT_EQ(Bytes(r, 4, 7), "Ren\xC3\xA9" "e ");
    EXPECT_EQ(maillist::LoadFieldText(r.data(), name), "Ren\xC3\xA9" "e");

    // Sixty two-byte letters are the capacity; one more is refused, naming
    // the field, and the field keeps what it held.
    std::string sixty;
    // 60 letters of 2 bytes fill the 120 exactly, so the "a" added below makes 121, the smallest
    // overflow.
    for (int i = 0; i < 60; ++i) sixty += "\xC5\x81";   // Ł
    ASSERT_TRUE(maillist::StoreFieldText(r.data(), name, sixty, why)) << why;
    EXPECT_EQ(maillist::LoadFieldText(r.data(), name), sixty);
    EXPECT_FALSE(maillist::StoreFieldText(r.data(), name, sixty + "a", why));
    EXPECT_EQ(why, "name: 121 bytes in UTF-8, more than its 120");
    // A refusal must come before the record is touched; a partial write would show here as a
    // changed name.
    EXPECT_EQ(maillist::LoadFieldText(r.data(), name), sixty);

    // Forty CJK characters of three bytes each fit the same 120 bytes.
    std::string cjk;
    for (int i = 0; i < 40; ++i) cjk += "\xE6\x9D\xB1";   // 東
    EXPECT_TRUE(maillist::StoreFieldText(r.data(), name, cjk, why)) << why;
}

// With FitRule::Truncate an overlong text is stored and the call succeeds, so the cut has to be
// right by itself. The text is composed first and then cut back to the last whole character within
// 120 bytes.
TEST(Utf8Field, ATruncatedTextEndsOnAWholeCharacterWithItsAccents) {
    WideRec r{};
    maillist::BlankRecord(kWideKind, r.data());
    const auto& name = W(Field::Name);
    struct Case {
        std::string text, kept;
    };
    const std::string a119(119, 'a'), a118(118, 'a');
    // In the first case 119 + 2 bytes is 121, and a cut at 120 would leave half of Ż. In the
    // second, q alone would fit at byte 119, but its two-byte mark would not, and keeping q would
    // change the letter. In the last, 117 + 3 fills the field and the second character is dropped
    // whole.
    const Case cases[] = {
        {a119 + "\xC5\xBB", a119},                         // Ż would straddle the end
        {a118 + "q\xCC\x81", a118},                        // q with an acute has no composed form: both go
        {a118 + "\xC3\xA9" "x", a118 + "\xC3\xA9"},        // é composed fits whole
        {a118 + "e\xCC\x81" "x", a118 + "\xC3\xA9"},       // ... also when typed decomposed
        {std::string(117, 'a') + "\xE6\x9D\xB1\xE6\x9D\xB1", std::string(117, 'a') + "\xE6\x9D\xB1"},
    };
    // One record serves all the cases, so each store must also blank what the previous one left:
    // the second case keeps 118 bytes where the first had 119.
    for (const Case& c : cases) {
        std::string why;
        ASSERT_TRUE(maillist::StoreFieldText(r.data(), name, c.text, why, FitRule::Truncate)) << why;
        EXPECT_EQ(maillist::LoadFieldText(r.data(), name), c.kept) << c.text.size();
    }
}

TEST(Utf8Field, RefusesWhatIsNotTextOfItsForm) {
    WideRec r{};
    maillist::BlankRecord(kWideKind, r.data());
    struct Case {
        Field field;
        std::string text;
        bool ok;
        std::string stored;   // ok: the field's text after; else the message
    };
    // Positions in the messages count from 1. Country codes are checked against a list after being
    // put in capitals; XK passes although ISO has not officially assigned it, and "POL" is refused
    // as a code, not for its length. "N" is stored as a blank, so it reads back the same as a
    // field never set.
    const Case cases[] = {
        {Field::City, "Pozna\xC5", false, "city: not UTF-8 (byte 0xC5 at position 6)"},
        {Field::City, "a\tb", false, "city: control character U+0009 at position 2"},
        {Field::City, "a\xC2\x85" "b", false, "city: control character U+0085 at position 2"},
        {Field::Country, "pl", true, "PL"},
        {Field::Country, "GB", true, "GB"},
        {Field::Country, "XK", true, "XK"},
        {Field::Country, "", true, ""},
        {Field::Country, "XX", false, "country: \"XX\" is not an ISO 3166-1 alpha-2 country code"},
        {Field::Country, "POL", false, "country: \"POL\" is not an ISO 3166-1 alpha-2 country code"},
        {Field::DoNotMail, "yes", true, "Y"},
        {Field::DoNotMail, "N", true, ""},
        {Field::DoNotMail, "maybe", false, "do_not_mail: \"maybe\" is neither Y nor N"},
        {Field::Changed, "2024-02-29", true, "2024-02-29"},
        {Field::Changed, "2023-02-29", false, "changed: \"2023-02-29\" is not a date YYYY-MM-DD"},
        {Field::Changed, "3.1.2027", false, "changed: \"3.1.2027\" is not a date YYYY-MM-DD"},
    };
    for (const Case& c : cases) {
        std::string why;
        const auto& f = W(c.field);
        EXPECT_EQ(maillist::StoreFieldText(r.data(), f, c.text, why), c.ok) << c.text;
        // After a refusal the message is compared, not the field, which still holds whatever an
        // earlier case stored.
        EXPECT_EQ(c.ok ? maillist::LoadFieldText(r.data(), f) : why, c.stored) << c.text;
    }

    // A whole row names the field refused by its place.
    FieldError e;
    EXPECT_FALSE(maillist::RecordFromUtf8Texts(kWideKind, WideRow({{Field::Email, std::string(161, 'e')}}), r.data(), e));
    // Field numbers count from 0 with entry first, which makes email 15.
    EXPECT_EQ(e.field, 15);
    EXPECT_EQ(e.message, "email: 161 bytes in UTF-8, more than its 160");
    EXPECT_FALSE(maillist::RecordFromUtf8Texts(kWideKind, WideRow({{Field::Entry, "x"}}), r.data(), e));
    EXPECT_EQ(e.message, "entry: \"x\" is not a 32-bit integer");
    EXPECT_FALSE(maillist::RecordFromUtf8Texts(kWideKind, std::vector<std::string>(10), r.data(), e));
    // Ten texts instead of the kind's 19 is an error of the row as a whole, so no field is named.
    EXPECT_EQ(e.field, -1);
}

// Bytes a damaged record holds read back as U+FFFD, never as a broken
// sequence in the output.
TEST(Utf8Field, DamagedBytesReadAsReplacement) {
    WideRec r{};
    maillist::BlankRecord(kWideKind, r.data());
    const auto& city = W(Field::City);
    // 0xC5 opens a two-byte letter but "c" cannot continue it, so only 0xC5 is replaced and "c"
    // survives. 0x01 is valid UTF-8 yet is replaced too, being a control character. The bytes are
    // copied in directly because StoreFieldText would refuse them, and the size leaves out the
    // literal's closing zero.
    const char bad[] = "Ab\xC5" "c\x01\xFF";
    std::memcpy(r.data() + city.offset, bad, sizeof bad - 1);
    EXPECT_EQ(maillist::LoadFieldText(r.data(), city), "Ab\xEF\xBF\xBD" "c\xEF\xBF\xBD\xEF\xBF\xBD");
}

// The classic kind through the same calls: code page 437, as the tool's
// import stores it.
TEST(Utf8Field, ClassicFieldsTakeCodePage437) {
    maillist::Record viaUtf8{}, viaImport{};
    std::vector<std::string> row(maillist::kFieldCount);
    row[1] = "Ren\xC3\xA9" "e";
    row[4] = "M\xC3\xBCnchen";
    FieldError e;
    ASSERT_TRUE(maillist::RecordFromUtf8Texts(maillist::kClassicKind, row, viaUtf8.data(), e)) << e.message;
    ASSERT_TRUE(maillist::RecordFromEncodedTexts(row, maillist::TextEncoding::Utf8, false, viaImport, e));
    // Whole records are compared, so padding and the empty number must agree as well as the two
    // names.
    EXPECT_EQ(viaUtf8, viaImport);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(viaUtf8.data() + 4), 5), "Ren\x82" "e");
    EXPECT_EQ(maillist::RecordUtf8Texts(viaUtf8.data(), maillist::kClassicKind), row);

    row[1] = "Dvo\xC5\x99\xC3\xA1k";
    EXPECT_FALSE(maillist::RecordFromUtf8Texts(maillist::kClassicKind, row, viaUtf8.data(), e));
    EXPECT_EQ(e.field, 1);
    EXPECT_EQ(e.message.rfind("name: ", 0), 0u) << e.message;
    // Code page 437 has no ř, hence the refusal above. The last argument allows plain letters
    // instead, and then the á loses its accent too, although the code page has one.
    ASSERT_TRUE(maillist::RecordFromUtf8Texts(maillist::kClassicKind, row, viaUtf8.data(), e, FitRule::Refuse, true));
    EXPECT_EQ(maillist::LoadFieldText(viaUtf8.data(), maillist::FieldOf(Field::Name)), "Dvorak");
}

}  // namespace

namespace {

// The kind of a pair from its record length and the tag in its header.
TEST(PairKind, ToldByLengthAndTag) {
    // The low 16 bits of the tag mark the wide kind and the high 16 hold the layout version, which
    // is how the cases below build versions 2 and 0.
    const uint32_t wide = maillist::KindTag(kWideKind);
    struct Case {
        int recLen;
        uint32_t tag;
        const maillist::RecordKind* kind;
        const char* why;
    };
    // Length is decided first: 158 is classic whatever the tag says, and 200 is refused even with
    // a valid wide tag. Only at 1536 bytes does the tag count, and the reason stays empty when a
    // kind is found.
    const Case cases[] = {
        {158, 0, &maillist::kClassicKind, ""},
        {158, 0xDEADBEEF, &maillist::kClassicKind, ""},   // a classic header's bytes were never read
        {1536, wide, &kWideKind, ""},
        {1536, 0, nullptr, "records of 1536 bytes without the wide record's tag"},
        {1536, (wide & 0xFFFF) | 2u << 16, nullptr, "a wide record of layout version 2, newer than this program's 1"},
        {1536, wide & 0xFFFF, nullptr, "a wide record of layout version 0, which this program does not know; its own is 1"},
        {200, wide, nullptr, "records of 200 bytes, neither classic (158) nor wide (1536)"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(maillist::KindOfPair(c.recLen, c.tag, why), c.kind) << c.recLen << " " << c.tag;
        EXPECT_EQ(why, c.why);
    }
}

// No setting and an empty one both mean classic, but an unknown name gives null rather than
// falling back, so a misspelt setting cannot quietly create a pair of the wrong kind.
TEST(PairKind, TheSettingForANewPair) {
    EXPECT_EQ(maillist::KindForNewPair(nullptr), &maillist::kClassicKind);
    EXPECT_EQ(maillist::KindForNewPair(""), &maillist::kClassicKind);
    EXPECT_EQ(maillist::KindForNewPair("classic"), &maillist::kClassicKind);
    EXPECT_EQ(maillist::KindForNewPair("WIDE"), &kWideKind);
    EXPECT_EQ(maillist::KindForNewPair("broad"), nullptr);
}

}  // namespace
