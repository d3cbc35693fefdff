// Matching on UTF-8 text a character at a time: the rule of the wide
// kind's fields (Utf8PatternMatches) and queries over wide records.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "maillist/fold.h"
#include "maillist/match.h"
#include "maillist/record.h"
#include "maillist/utf8_field.h"

namespace {

using maillist::kWideKind;

// A combining diaeresis after "n": no precomposed letter, so NFC keeps the
// pair, and it is one character of two code points.
const std::string kNDiaeresis = "n\xCC\x88";

TEST(Utf8Pattern, CharactersNotBytes) {
    struct Case {
        std::string pattern, stored;
        bool match;
    } cases[] = {
        // "?" is one character of any length: 2 bytes (Ł), 3 (€), 4 (𝄞).
        {"?ukasz", "\xC5\x81ukasz", true},
        {"??kasz", "\xC5\x81ukasz", true},
        {"??ukasz", "\xC5\x81ukasz", false},
        {"?x", "\xE2\x82\xAC" "x", true},
        {"??x", "\xE2\x82\xAC" "x", false},
        {"a?b", "a\xF0\x9D\x84\x9E" "b", true},
        {"a??b", "a\xF0\x9D\x84\x9E" "b", false},
        {"a????b", "a\xF0\x9D\x84\x9E" "b", false},   // not one "?" a byte
        // A letter and its combining mark are one character.
        {"?a", kNDiaeresis + "a", true},
        {"n?a", kNDiaeresis + "a", false},   // "n" alone is not the letter
        {"na", kNDiaeresis + "a", false},
        {kNDiaeresis + "?", kNDiaeresis + "a", true},
        {"n*", kNDiaeresis + "a", false},    // the star does not take the mark from its letter
        {kNDiaeresis + "*", kNDiaeresis + "a", true},
        // Exact, case and accents included; the star ends the comparison.
        {"\xC5\x81uk*", "\xC5\x81ukasz \xC5\xBB\xC3\xB3\xC5\x82\xC4\x87", true},
        {"Luk*", "\xC5\x81ukasz", false},
        {"\xC5\x82uk*", "\xC5\x81ukasz", false},
        {"\xC5\x81ukasz", "\xC5\x81ukasz \xC5\xBB\xC3\xB3\xC5\x82\xC4\x87", false},   // the rest must be blanks
        {"\xC5\x81ukasz?\xC5\xBB*", "\xC5\x81ukasz \xC5\xBB\xC3\xB3\xC5\x82\xC4\x87", true},   // "?" takes the blank
        {"\xC5\xBB*\xC4\x87", "\xC5\xBB" "abka", true},   // a plain star in the middle: the rest is anything
        {"\xC3\x96?", "\xC3\x96", true},   // past the text a field is blanks, as a fixed field
        {"\xCE\x91\xCE\xB8?\xCE\xBD\xCE\xB1", "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1", true},   // Αθ?να: Αθήνα
        {"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", "\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90", false},
        {"", "", true},
        {"", "x", false},
        // "~": folded, a glob over the whole text.
        {"~lukasz*", "\xC5\x81ukasz \xC5\xBB\xC3\xB3\xC5\x82\xC4\x87", true},
        {"~*zolc", "\xC5\x81ukasz \xC5\xBB\xC3\xB3\xC5\x82\xC4\x87", true},
        {"~\xC5\xBC*\xC4\x87", "\xC5\xBB\xC3\xB3\xC5\x82\xC4\x87", true},   // "~ż*ć": a star in the middle
        {"~\xC5\xBC*\xC4\x87", "\xC5\xBB" "abka", false},
        {"~*poznan", "61-001 Pozna\xC5\x84", true},
        {"~\xCE\xB1\xCE\xB8\xCE\xB7\xCE\xBD\xCE\xB1", "\xCE\x91\xCE\x98\xCE\x89\xCE\x9D\xCE\x91", true},   // αθηνα: ΑΘΗΝΑ
        {"~\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", "\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90", true},
        {"~dvo?ak", "Dvo\xC5\x99\xC3\xA1k", true},
        {"~*strasse", "Hauptstra\xC3\x9F" "e", true},
        {"~s?rensen", "S\xC3\xB8rensen", true},
        {"~*ae*", "\xC3\x86r\xC3\xB8", true},   // Ærø: the ligature is two letters
        {"~", "", true},
        {"~", "x", false},
        {"~~*", "~ab", true},                   // a real "~", then the plain rules
        {"~~*", "ab", false},
        {"~~ab", "~abc", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(maillist::Utf8PatternMatches(c.pattern, c.stored), c.match) << c.pattern << " vs " << c.stored;
        // The same in blank-padded fields of one width, as the form and the
        // record hold them.
        std::string p = c.pattern, s = c.stored;
        p.resize(40, ' ');
        s.resize(40, ' ');
        EXPECT_EQ(maillist::Utf8FieldMatches(reinterpret_cast<const uint8_t*>(p.data()),
                                             reinterpret_cast<const uint8_t*>(s.data()), 40),
                  c.match)
            << c.pattern << " vs " << c.stored << " (fields)";
    }
}

TEST(Utf8Pattern, DamagedBytesAreOneCharacterEach) {
    EXPECT_TRUE(maillist::Utf8PatternMatches("a??b", "a\xFF\xFE" "b"));
    EXPECT_FALSE(maillist::Utf8PatternMatches("a?b", "a\xFF\xFE" "b"));
    EXPECT_TRUE(maillist::Utf8PatternMatches("a?b", "a\xC5" "b"));   // a lead byte with nothing after it
}

TEST(Fold, LettersWithTheirAccentBuiltIn) {
    EXPECT_EQ(maillist::FoldText("\xC5\x81ukasz \xC5\xBB\xC3\xB3\xC5\x82\xC4\x87"), "lukasz zolc");
    EXPECT_EQ(maillist::FoldText("S\xC3\x98REN \xC4\x90or\xC4\x91\x65vi\xC4\x87"), "soren dordevic");
    EXPECT_EQ(maillist::FoldText("MIXED Ascii 12"), "mixed ascii 12");
    const uint8_t aesop[] = {0x92, 's', 'o', 'p', ' '};   // code page 437 "Æsop"
    EXPECT_EQ(maillist::FoldStored(aesop, sizeof aesop), "aesop");
    // The glob goes by characters on both sides: "?" is not half of "ß"'s
    // folding, and a star never ends inside a letter with a kept mark.
    EXPECT_TRUE(maillist::GlobMatches("a?c", "a\xCE\xB1\xE2\x83\x9D" "c"));   // α with an enclosing circle
    EXPECT_FALSE(maillist::GlobMatches("*\xCE\xB1", "x\xCE\xB1\xE2\x83\x9D"));
}

std::string Utf8Of(char32_t c) {
    std::string out;
    if (c < 0x80) out += static_cast<char>(c);
    else if (c < 0x800) out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    else
        out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                static_cast<char>(0x80 | (c & 0x3F))};
    return out;
}

// Below U+0590 a text folds a code point at a time through a table; a
// Hebrew letter (which folds to itself) sends the whole text through ICU.
// Both must agree for every code point there, alone and next to marks.
TEST(Fold, TheTableAgreesWithFoldingTheWholeText) {
    const std::string alef = "\xD7\x90";
    for (char32_t c = 0x20; c < 0x590; ++c) {
        const std::string cp = Utf8Of(c);
        for (const std::string& text : {cp, "A" + cp + "b" + cp, cp + "\xCC\x81" + cp + "\xCD\x85" + "x"}) {
            ASSERT_EQ(maillist::FoldText(text) + alef, maillist::FoldText(text + alef))
                << "U+" << std::hex << static_cast<uint32_t>(c);
        }
    }
}

maillist::WideRecord Wide(const std::vector<std::pair<maillist::Field, std::string>>& texts) {
    maillist::WideRecord r{};
    maillist::BlankRecord(kWideKind, r.data());
    for (const auto& [id, text] : texts) {
        std::string why;
        const maillist::RecordField* f = maillist::FindField(kWideKind, id);
        if (f->kind == maillist::FieldKind::Long) EXPECT_TRUE(maillist::EntryFromText(text, r.data() + f->offset, why));
        else EXPECT_TRUE(maillist::StoreFieldText(r.data(), *f, text, why)) << why;
    }
    return r;
}

TEST(Query, WideFieldsByName) {
    using maillist::Field;
    const maillist::WideRecord zolc = Wide({{Field::Entry, "12"},
                                            {Field::Name, "\xC5\x81ukasz \xC5\xBB\xC3\xB3\xC5\x82\xC4\x87"},
                                            {Field::GivenName, "\xC5\x81ukasz"},
                                            {Field::FamilyName, "\xC5\xBB\xC3\xB3\xC5\x82\xC4\x87"},
                                            {Field::Organization, "\xC5\xBB" "abka Polska sp. z o.o."},
                                            {Field::City, "Pozna\xC5\x84"},
                                            {Field::Country, "PL"},
                                            {Field::Email, "lukasz@zabka.pl"},
                                            {Field::DoNotMail, "Y"}});
    const maillist::WideRecord other = Wide({{Field::Entry, "13"},
                                             {Field::Name, "Antonín Dvořák"},
                                             {Field::City, "Praha"},
                                             {Field::Country, "CZ"},
                                             {Field::Email, "antonin@example.cz"}});
    // Decomposed input ("o" and U+0301) is the stored NFC letter ó.
    const std::string decomposed = "\xC5\xBBo\xCC\x81\xC5\x82\xC4\x87";
    struct Case {
        std::vector<std::string> where;
        bool zolc, other;
    } cases[] = {
        {{"name=\xC5\x81uk*"}, true, false},
        {{"name=~lukasz*"}, true, false},
        {{"given_name=?ukasz"}, true, false},
        {{"family_name=" + decomposed}, true, false},
        {{"organization=~*polska*"}, true, false},
        {{"city=Pozna?"}, true, false},
        {{"country=PL"}, true, false},
        {{"country=pl"}, false, false},   // case-sensitive without "~"
        {{"country=~pl"}, true, false},
        {{"email=~*.cz"}, false, true},
        {{"email=*"}, true, true},
        {{"do_not_mail=Y"}, true, false},
        {{"entry=13"}, false, true},
        {{"name=~*dvorak", "country=CZ"}, false, true},
        {{"name=~*dvorak", "country=PL"}, false, false},
        {{"name="}, true, true},   // an empty pattern is no condition
        {{}, true, true},
    };
    for (const Case& c : cases) {
        maillist::Query q = maillist::QueryFor(kWideKind);
        std::string err;
        for (const std::string& w : c.where) ASSERT_TRUE(maillist::QueryAddWhere(q, w, err)) << w << ": " << err;
        const std::string shown = c.where.empty() ? "" : c.where[0];
        EXPECT_EQ(maillist::QueryMatches(q, zolc.data()), c.zolc) << shown;
        EXPECT_EQ(maillist::QueryMatches(q, other.data()), c.other) << shown;
    }
}

TEST(Query, WideRefusals) {
    for (const auto& [where, message] : std::vector<std::pair<std::string, std::string>>{
             {"state=TX", "no field is called \"state\""},   // the classic name, not this kind's
             {"zip=1*", "no field is called \"zip\""},
             {"email=a\xFF", "email: not UTF-8"},
             {"name=a\x01", "control character"},
             {"country=PLX", "country: 3 bytes in UTF-8, more than its 2"},
             {"entry=x", "entry:"},
             {"name=" + std::string(121, 'a'), "name: 121 bytes"}}) {
        maillist::Query q = maillist::QueryFor(kWideKind);
        std::string err;
        EXPECT_FALSE(maillist::QueryAddWhere(q, where, err)) << where;
        EXPECT_NE(err.find(message), std::string::npos) << where << ": " << err;
    }
    // The classic query is as it was: its own names, its own widths.
    maillist::Query classic;
    std::string err;
    EXPECT_FALSE(maillist::QueryAddWhere(classic, "email=x", err));
    EXPECT_TRUE(maillist::QueryAddWhere(classic, "state=TX", err)) << err;
}

}  // namespace
