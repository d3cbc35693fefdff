// The tool's view of the record: texts to stored bytes and back.
#include <gtest/gtest.h>

#include <cstring>

#include "maillist/record.h"
#include "maillist/encoding.h"
#include "maillist/match.h"

using maillist::FieldError;
using maillist::Record;
using maillist::RecordFromTexts;
using maillist::RecordTexts;
using maillist::Unprintable;

namespace {

// Builds a full row of kFieldCount texts, all empty but for the given (index, text) pairs, so a
// case names just the fields it is about. An index must be below kFieldCount, since the subscript
// is unchecked; when an index comes twice, the later text stays.
std::vector<std::string> Row(std::initializer_list<std::pair<int, std::string>> set) {
    std::vector<std::string> t(maillist::kFieldCount);
    for (const auto& [i, v] : set) t[static_cast<size_t>(i)] = v;
    return t;
}

// True when s is well-formed UTF-8 (no stray continuation bytes, no
// truncated sequences, no overlong forms or surrogates).
bool ValidUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<uint8_t>(s[i]);
        // n is the number of continuation bytes the lead byte announces: 0 for ASCII, 1 to 3 for
        // the longer forms, and -1 for a byte that cannot start a letter, such as a stray 0x82.
        int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // The (n == 0) term keeps the length test from rejecting an ASCII byte at the very end.
        // For a lone 0xC3, n is 1 and 0 + 1 >= 1, so it counts as truncated. Leads 0xC0 and 0xC1
        // could give nothing but overlong forms, hence the 0xC2 bound. This test must come before
        // the loop, which reads s[i + k] unchecked.
        if (n < 0 || (n == 1 && c < 0xC2) || i + static_cast<size_t>(n) >= s.size() + (n == 0)) return false;
        // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for n of 1, 2 or
        // 3. For C3 A9 that gives 3, then 3 << 6 | 0x29 = 0xE9.
        uint32_t cp = n == 0 ? c : c & (0x3F >> n);
        for (int k = 1; k <= n; ++k) {
            auto d = static_cast<uint8_t>(s[i + k]);
            if ((d >> 6) != 2) return false;
            cp = cp << 6 | (d & 0x3F);
        }
        // Overlong and surrogate forms have well-formed bytes, so they show just in the decoded
        // value: E0 80 80 gives 0, below 0x800, and ED A0 80 gives 0xD800.
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += static_cast<size_t>(n) + 1;
    }
    return true;
}

TEST(RecordTexts, StoreEachFieldAtItsPlaceInItsStoredForm) {
    Record r{};
    FieldError e;
    ASSERT_TRUE(RecordFromTexts(Row({{0, "42"}, {1, std::string(30, 'N')}, {2, "1 Main St"}, {9, "VIP"}}), r, e));
    // The entry number is stored high byte first with its sign bit flipped: 42 is 0x0000002A and
    // becomes 0x8000002A. In this form byte order is also numeric order, negatives before
    // positives.
    const uint8_t entry42[] = {0x80, 0x00, 0x00, 0x2A};
    EXPECT_EQ(0, std::memcmp(r.data(), entry42, 4));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data() + 4), 30), std::string(30, 'N'));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data() + 34), 30), "1 Main St" + std::string(21, ' '));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data() + 155), 3), "VIP");

    // A row with every field empty is what the form stores for an Add
    // without typing: four zero bytes (the empty entry number), then blanks.
    ASSERT_TRUE(RecordFromTexts(Row({}), r, e));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data()), maillist::kRecLen),
              std::string(4, '\0') + std::string(maillist::kRecLen - 4, ' '));
}

// One row that must be refused. field is the index the error must name, or -1 when the number of
// fields is wrong and no single field is to blame; message need only be a part of the full error
// text.
struct Refusal {
    const char* name;
    std::vector<std::string> row;
    int field;
    const char* message;
};

TEST(RecordTexts, RefuseWhatTheRecordCannotHold) {
    // Positions in the messages count from 1, so the tab at index 1 of "a\tb" is reported at
    // position 2. The lowest 32-bit integer is refused although it parses: with its sign bit
    // flipped it would be four zero bytes, which already mean an empty entry.
    const Refusal cases[] = {
        {"nine fields", std::vector<std::string>(9), -1, "9 fields, not 10"},
        {"eleven fields", std::vector<std::string>(11), -1, "11 fields, not 10"},
        {"name of 31", Row({{1, std::string(31, 'x')}}), 1, "31 characters, longer than its 30"},
        {"state of 3", Row({{5, "NYC"}}), 5, "longer than its 2"},
        {"tab in city", Row({{4, "a\tb"}}), 4, "0x09 at position 2 is not printable"},
        {"UTF-8 in name", Row({{1, "Jos\xC3\xA9"}}), 1, "0xC3 at position 4"},
        {"DEL in fax", Row({{8, "\x7F"}}), 8, "0x7F"},
        {"letters in entry", Row({{0, "12a"}}), 0, "not a 32-bit integer"},
        {"blank before entry", Row({{0, " 12"}}), 0, "not a 32-bit integer"},
        {"sign alone", Row({{0, "-"}}), 0, "not a 32-bit integer"},
        {"entry too large", Row({{0, "2147483648"}}), 0, "not a 32-bit integer"},
        {"entry too small", Row({{0, "-2147483649"}}), 0, "not a 32-bit integer"},
        {"many digits", Row({{0, "99999999999999999999999"}}), 0, "not a 32-bit integer"},
        {"the empty number", Row({{0, "-2147483648"}}), 0, "empty number"},
    };
    for (const Refusal& c : cases) {
        Record r{};
        // The filler makes a write visible: an empty entry would put 0x00 in the first byte, and a
        // small positive number 0x80. A refusal must leave the caller's record as it was.
        r.fill(0xAA);
        FieldError e;
        EXPECT_FALSE(RecordFromTexts(c.row, r, e)) << c.name;
        EXPECT_EQ(e.field, c.field) << c.name;
        EXPECT_NE(e.message.find(c.message), std::string::npos) << c.name << ": " << e.message;
        EXPECT_EQ(r[0], 0xAA) << c.name << ": the record was changed";
    }
}

TEST(RecordTexts, EntryNumbersAtTheLimitsAndEmpty) {
    // The range starts at -2147483647, one above the number kept for "empty". A sign and leading
    // zeros are accepted but not stored, so "+7" and "007" both come back as "7", while an empty
    // text stays empty and does not turn into 0.
    const std::pair<const char*, const char*> cases[] = {
        {"2147483647", "2147483647"}, {"-2147483647", "-2147483647"}, {"+7", "7"}, {"007", "7"}, {"-0", "0"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        Record r{};
        FieldError e;
        ASSERT_TRUE(RecordFromTexts(Row({{0, in}}), r, e)) << in << ": " << e.message;
        EXPECT_EQ(RecordTexts(r.data(), Unprintable::Replace)[0], out) << in;
    }
}

TEST(RecordTexts, ComeBackAsTheyWentInLessTrailingBlanks) {
    auto row = Row({{0, "-5"}, {1, "  Two  leading"}, {2, "trail   "}, {6, "0123456789"}, {9, "a b"}});
    Record r{};
    FieldError e;
    ASSERT_TRUE(RecordFromTexts(row, r, e));
    auto back = RecordTexts(r.data(), Unprintable::Replace);
    // Trailing blanks can't be told from the padding, so they are lost, while leading blanks and
    // the leading zero of "0123456789" stay. Storing the shortened texts again pads them to the
    // same bytes, hence the equal records below.
    row[2] = "trail";
    EXPECT_EQ(back, row);
    Record again{};
    ASSERT_TRUE(RecordFromTexts(back, again, e));
    EXPECT_EQ(again, r);
}

TEST(RecordTexts, BytesOutsidePrintableAsciiAreReplacedOrEscaped) {
    Record r{};
    FieldError e;
    ASSERT_TRUE(RecordFromTexts(Row({}), r, e));
    const uint8_t odd[] = {'A', 0x82, 0xFF, 0x00, '\\', 0xC3, 0xA9, 0x1B, 'Z'};
    // The bytes are copied straight into the name, at offset 4, because RecordFromTexts would
    // refuse them.
    std::memcpy(r.data() + 4, odd, sizeof odd);

    // Each odd byte becomes one U+FFFD by itself. C3 A9 would be a valid UTF-8 letter, yet it
    // gives two replacements, since stored bytes are not read as UTF-8.
    std::string replaced = RecordTexts(r.data(), Unprintable::Replace)[1];
    EXPECT_EQ(replaced, "A\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\\\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDZ");
    EXPECT_TRUE(ValidUtf8(replaced));

    // A stored backslash is doubled, so it can't be mistaken for the start of an escape.
    EXPECT_EQ(RecordTexts(r.data(), Unprintable::Escape)[1], "A\\x82\\xFF\\x00\\\\\\xC3\\xA9\\x1BZ");

    // Every byte value, in every place, still gives valid UTF-8.
    for (int b = 0; b < 256; ++b) {
        r.fill(static_cast<uint8_t>(b));
        for (const std::string& t : RecordTexts(r.data(), Unprintable::Replace))
            ASSERT_TRUE(ValidUtf8(t)) << "byte " << b;
    }
}

// The code that goes by a kind's table works for any table: a second kind
// is a second table.  A made-up kind whose fields lie elsewhere and in
// another order than the classic record's.
TEST(RecordKinds, CodeThatReadsATableServesAnyKind) {
    using maillist::Field;
    using maillist::FieldKind;
    using maillist::FieldRole;
    static constexpr std::array<maillist::RecordField, 3> kFields{{
        {Field::City, "town", 0, 6, FieldKind::Text, FieldRole::Address, "Town"},
        {Field::Entry, "entry", 6, 4, FieldKind::Long, FieldRole::Entry, "Entry"},
        {Field::Name, "name", 10, 5, FieldKind::Text, FieldRole::Name, "Name"},
    }};
    static constexpr maillist::RecordKind kSmall{"small", 15, kFields, false};
    // The fields adjoin: 0 + 6 = 6, 6 + 4 = 10, 10 + 5 = 15, the record's length. These checks run
    // at compile time, so a break stops the build.
    static_assert(maillist::FieldsCoverRecord(kSmall));
    // Equal addresses show that the kind refers to kFields itself and holds no copy. FindField
    // gives a pointer or null, FieldWithRole an index or -1.
    static_assert(maillist::FindField(kSmall, Field::Name) == &kFields[2]);
    static_assert(maillist::FindField(kSmall, Field::Zip) == nullptr);
    static_assert(maillist::FieldWithRole(kSmall, FieldRole::Name) == 2);
    static_assert(maillist::FieldWithRole(kSmall, FieldRole::Phone) == -1);
    static constexpr maillist::RecordKind kGap{"gap", 16, kFields, false};   // a byte left over
    static_assert(!maillist::FieldsCoverRecord(kGap));

    EXPECT_EQ(maillist::HeaderTexts(kSmall), (std::vector<std::string>{"town", "entry", "name"}));
    EXPECT_EQ(maillist::FieldNameList(kSmall), "town, entry, name");
    EXPECT_EQ(maillist::FieldByName("name", kSmall), 2);
    EXPECT_EQ(maillist::FieldByName("city", kSmall), -1);   // the classic name is not this kind's

    // Laid out by the table above: the town in 6 bytes, entry 7 in its stored form, the name in 5.
    const uint8_t rec[15] = {'P', 'A', 'R', 'I', 'S', ' ', 0x80, 0, 0, 7, 'A', 'N', 'N', ' ', ' '};
    EXPECT_EQ(RecordTexts(rec, Unprintable::Escape, kSmall), (std::vector<std::string>{"PARIS", "7", "ANN"}));
    EXPECT_EQ(maillist::RecordTextsIn(rec, maillist::TextEncoding::Utf8, kSmall),
              (std::vector<std::string>{"PARIS", "7", "ANN"}));
}

}  // namespace

// Texts from the outside world: widths count stored letters, and every byte
// TextToStored gives is stored, the graphic characters included, but for
// the control bytes (0x00..0x1F, 0x7F), which are refused.
TEST(RecordTexts, EncodedTextsCountLettersAndKeepEveryStoredByte) {
    std::string thirty;
    for (int i = 0; i < 15; ++i) thirty += "\xC3\xA9\xC3\xBC";   // 30 letters, 60 bytes of UTF-8
    Record r{};
    FieldError e;
    ASSERT_TRUE(maillist::RecordFromEncodedTexts(Row({{1, thirty}, {4, "Z\xC3\xBCrich"}, {5, "\xC3\x85X"}}),
                                                 maillist::TextEncoding::Utf8, false, r, e))
        << e.message;
    // Even places hold é (0x82) and odd ones ü (0x81), one byte per letter, so 60 bytes of UTF-8
    // exactly fill the 30-byte name.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(r[4 + static_cast<size_t>(i)], i % 2 ? 0x81 : 0x82) << i;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data()) + 94, 8), "Z\x81rich  ");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data()) + 119, 2), "\x8FX");

    Record raw{};
    const std::string odd("A\x80\xFE\xFF\x82", 5);
    // TextBytes::Stored takes the bytes as they are; without it RecordFromTexts refuses bytes
    // above 0x7E, such as the 0xC3 in the refusal cases.
    ASSERT_TRUE(RecordFromTexts(Row({{9, "\xB0\xDB\x7E"}, {1, odd}}), raw, e, maillist::TextBytes::Stored))
        << e.message;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw.data()) + 4, 6), odd + " ");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw.data()) + 155, 3), "\xB0\xDB\x7E");
    // Each control byte, in a text field and in the entry number, is refused
    // by position; so a record can never be made all zero bytes.
    for (int c : {0x00, 0x01, 0x07, 0x09, 0x0A, 0x0D, 0x1B, 0x1F, 0x7F}) {
        // For field 0 the control-byte check has to come before the number check, or the message
        // would be "not a 32-bit integer".
        for (int field : {0, 1, 9}) {
            const std::string text = std::string("1") + static_cast<char>(c);
            Record kept{};
            kept.fill(0xAA);
            EXPECT_FALSE(RecordFromTexts(Row({{field, text}}), kept, e, maillist::TextBytes::Stored)) << c;
            EXPECT_EQ(e.field, field);
            char want[64];
            std::snprintf(want, sizeof want, "byte 0x%02X at position 2 is a control character", c);
            EXPECT_EQ(e.message, want);
            EXPECT_EQ(kept[0], 0xAA);
        }
    }
    Record zeros{};
    zeros.fill(0xAA);
    std::vector<std::string> nuls(maillist::kFieldCount);
    // The entry is left empty because that already stores four zero bytes; NULs across the full
    // width of the other fields would make the rest zero too. The refusal comes at field 1, the
    // first one holding a NUL.
    for (size_t f = 0; f < nuls.size(); ++f) nuls[f] = std::string(f == 0 ? 0 : maillist::MailFields[f].width, '\0');
    EXPECT_FALSE(RecordFromTexts(nuls, zeros, e, maillist::TextBytes::Stored)) << "an all-zero record";
    EXPECT_EQ(e.field, 1);

    struct Bad {
        const char* name;
        std::vector<std::string> row;
        int field;
        const char* message;
    };
    // The first case is 61 bytes long but must be reported as 31 characters.
    const Bad bad[] = {
        {"31 letters", Row({{1, thirty + "x"}}), 1, "31 characters, longer than its 30"},
        {"letter code page 437 lacks", Row({{4, "\xC5\x81\xC3\xB3\x64\xC5\xBA"}}), 4, "\xC5\x81 cannot be stored"},
        {"invalid UTF-8", Row({{8, "12\xFF"}}), 8, "invalid UTF-8"},
        {"accent in the entry number", Row({{0, "4\xC3\xA9"}}), 0, "not a 32-bit integer"},
        {"nine fields", std::vector<std::string>(9), -1, "9 fields, not 10"},
    };
    for (const Bad& c : bad) {
        Record kept{};
        kept.fill(0xAA);
        // With false, a letter that code page 437 lacks is refused and not replaced by its folded
        // form.
        EXPECT_FALSE(maillist::RecordFromEncodedTexts(c.row, maillist::TextEncoding::Utf8, false, kept, e)) << c.name;
        EXPECT_EQ(e.field, c.field) << c.name;
        EXPECT_NE(e.message.find(c.message), std::string::npos) << c.name << ": " << e.message;
        EXPECT_EQ(kept[0], 0xAA) << c.name;
    }
}
