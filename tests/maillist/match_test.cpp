// Matching a query against stored records: the pattern rule and the
// FIELD=PATTERN queries (the form's matching, which agrees with them, is
// tested with the search in tests/app/search_test.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>

#include "forms/values.h"
#include "maillist/record.h"
#include "maillist/encoding.h"
#include "maillist/fold.h"
#include "maillist/match.h"

namespace {

// Builds a stored record from just a name, a city and an entry number; the other fields stay
// empty. EMPTY_LONG is passed on as empty text, the form in which RecordFromTexts takes an absent
// number. A refused text only records a test failure, since ASSERT macros cannot be used in a
// function that returns a value, so the caller then goes on with whatever r holds.
maillist::Record Rec(const char* name, const char* city, int32_t entry) {
    std::vector<std::string> t(maillist::kFieldCount);
    t[0] = entry == EMPTY_LONG ? "" : std::to_string(entry);
    t[1] = name;
    t[4] = city;
    maillist::Record r{};
    maillist::FieldError err;
    EXPECT_TRUE(maillist::RecordFromTexts(t, r, err)) << err.message;
    return r;
}

// Pattern and stored text are both blank-padded to the same width, so blanks at the pattern's end
// have to meet blanks. "SM?TH" fails on "SMYTHE" because the E in the sixth place faces a padding
// blank, while the blanks after a "*" demand nothing.
TEST(TextPattern, StarQuestionAndExactBytes) {
    struct Case {
        const char* pattern;
        const char* stored;
        bool match;
    } cases[] = {
        {"SM*     ", "SMITH   ", true},  {"SM*     ", "SNITH   ", false}, {"SM?TH   ", "SMITH   ", true},
        {"SM?TH   ", "SMYTHE  ", false}, {"smith   ", "SMITH   ", false}, {"*       ", "anything", true},
        {"S?      ", "S       ", true},   // a stored blank is a character too
        {"A B     ", "A B     ", true},
        // One "?" is one stored character: an accented letter is one byte.
        {"Jos? M* ", "Jos\x82 M\x81l", true},  {"Jos?? M*", "Jos\x82 M\x81l", false},
        {"M?ller  ", "M\x81ller  ", true},     {"M\x81*     ", "M\x81ller  ", true},
        {"M\x9A*     ", "M\x81ller  ", false},  // case-sensitive: Ü is not ü
    };
    // The width of 8 is passed for every case and no terminator is looked for, so a new case must
    // spell out exactly eight bytes on both sides.
    for (const Case& c : cases) {
        EXPECT_EQ(maillist::TextPatternMatches(reinterpret_cast<const uint8_t*>(c.pattern),
                                               reinterpret_cast<const uint8_t*>(c.stored), 8),
                  c.match)
            << c.pattern << " vs " << c.stored;
    }
}

// The literal run a scan compares first: every pattern of the table above
// (and the folded and "~~" forms) against every stored text of it.  A match
// must pass the run; where the run decides, passing it is the match.
TEST(TextPattern, LiteralRunIsTheMatchesFirstBytes) {
    struct Case {
        const char* pattern;
        int run;
        bool decides;
    } cases[] = {
        {"SM*     ", 2, true},  {"SM?TH   ", 2, false}, {"SMITH   ", 8, true},  {"*       ", 0, true},
        {"?ARIS   ", 0, false}, {"A B*    ", 3, true},  {"~sm*    ", 0, false}, {"~~SM*   ", 0, false},
        {"SMITH  *", 7, true},  {"S?*     ", 1, false},
    };
    const char* const stored[] = {"SMITH   ", "SNITH   ", "SMYTHE  ", "smith   ", "S       ", "A B     ",
                                  "A BC    ", "PARIS   ", "~SMALL  ", "SMITH  X", "SM      ", "        "};
    for (const Case& c : cases) {
        const auto* p = reinterpret_cast<const uint8_t*>(c.pattern);
        bool decides = false;
        const int run = maillist::PatternLiteralRun(p, 8, &decides);
        EXPECT_EQ(run, c.run) << c.pattern;
        EXPECT_EQ(decides, c.decides) << c.pattern;
        for (const char* s : stored) {
            const auto* st = reinterpret_cast<const uint8_t*>(s);
            const bool same = std::memcmp(p, st, static_cast<size_t>(run)) == 0;
            const bool match = maillist::TextPatternMatches(p, st, 8);
            if (match) {
                EXPECT_TRUE(same) << c.pattern << " vs " << s;
            }
            if (decides) {
                EXPECT_EQ(same, match) << c.pattern << " vs " << s;
            }
        }
    }
}

// The two records differ in the third letter of the name, the city and the entry number, so each
// case can tell them apart by one of these. With "name=SM*" and "city=Bos*" both pass the first
// condition and only SMYTH passes the second.
TEST(Query, WhereConditionsAllMustHold) {
    maillist::Record smith = Rec("SMITH", "Austin", 7);
    maillist::Record smyth = Rec("SMYTH", "Boston", 8);
    struct Case {
        std::vector<std::string> where;
        bool smith, smyth;
    } cases[] = {
        {{"name=SM*"}, true, true},
        {{"name=SM?TH"}, true, true},
        {{"name=SMITH"}, true, false},
        {{"name=SM*", "city=Bos*"}, false, true},
        {{"entry=7"}, true, false},
        {{"name="}, true, true},   // an empty pattern is no condition
        {{}, true, true},
    };
    for (const Case& c : cases) {
        maillist::Query q;
        std::string err;
        for (const std::string& w : c.where) ASSERT_TRUE(maillist::QueryAddWhere(q, w, err)) << err;
        // The label falls back to an empty text because the case without conditions has no first
        // element to print.
        EXPECT_EQ(maillist::QueryMatches(q, smith.data()), c.smith) << (c.where.empty() ? "" : c.where[0]);
        EXPECT_EQ(maillist::QueryMatches(q, smyth.data()), c.smyth) << (c.where.empty() ? "" : c.where[0]);
    }
}

TEST(Query, RefusesWhatIsNoCondition) {
    // In turn: no equals sign, an unknown field, letters for a number, three characters for the
    // two of state, and 31 characters for the 30 of name.
    for (const char* bad : {"name", "nosuch=1", "entry=abc", "state=TEX", "name=0123456789012345678901234567890"}) {
        maillist::Query q;
        std::string err;
        EXPECT_FALSE(maillist::QueryAddWhere(q, bad, err)) << bad;
        EXPECT_FALSE(err.empty()) << bad;
    }
}

// A pattern typed in a UTF-8 terminal means the stored letters.
TEST(Query, Utf8PatternsMeanStoredLetters) {
    std::vector<std::string> t(maillist::kFieldCount);
    t[4] = "Z\xC3\xBCrich";
    maillist::Record zurich{};
    maillist::FieldError ferr;
    ASSERT_TRUE(maillist::RecordFromEncodedTexts(t, maillist::TextEncoding::Utf8, false, zurich, ferr));
    for (const auto& [where, match] : std::vector<std::pair<std::string, bool>>{
             {"city=Z\xC3\xBCrich", true}, {"city=Z?rich", true}, {"city=Z\xC3\xBC*", true},
             {"city=Zu*", false}, {"city=Z??rich", false}}) {
        maillist::Query q;
        std::string err;
        ASSERT_TRUE(maillist::QueryAddWhere(q, where, err)) << where << ": " << err;
        EXPECT_EQ(maillist::QueryMatches(q, zurich.data()), match) << where;
    }
    for (const auto& [where, message] : std::vector<std::pair<std::string, std::string>>{
             {"city=Z\xFF", "invalid UTF-8"}, {"city=\xC5\x81*", "\xC5\x81 cannot be stored"}}) {
        maillist::Query q;
        std::string err;
        EXPECT_FALSE(maillist::QueryAddWhere(q, where, err)) << where;
        EXPECT_NE(err.find(message), std::string::npos) << err;
    }
}

// "~" patterns: folded case and accents, '*' and '?' anywhere, the whole
// field; "~~" is a literal '~' under the plain rules.  Stored text is code
// page 437 (0x81 ü, 0x9A Ü, 0x82 é, 0xE1 ß).
TEST(TextPattern, TildeFoldsAndGlobs) {
    struct Case {
        const char* pattern;
        const char* stored;
        bool match;
    } cases[] = {
        {"~*m\x81ller*", "HANS M\x9ALLER", true},
        {"~*m\x81ller*", "J\x81rgen M\x81ller", true},
        {"~*m\x81ller*", "Muller & Co", true},
        {"~*m\x81ller*", "Mueller", false},
        {"~*m\x81ller*", "M\x81llerstra\xE1" "e", true},   // * runs to the end too
        {"~m\x81ller", "MULLER", true},                   // the whole field, blanks left out
        {"~m\x81ller", "MULLERS", false},
        {"~m\x81ller", " MULLER", false},                 // a leading blank is a character
        {"~*ller", "Keller", true},                       // * at the start is a real "any run"
        {"~*ller", "Kellers", false},
        {"~k?ller", "K\x94LLER", true},                   // ? is one letter, accented or not
        {"~k?ller", "KLLER", false},
        {"~*stra\xE1" "e*", "Hauptstrasse 1", true},      // ß folds to ss
        {"~*a*b*", "xAyyBz", true},
        {"~*a*b*", "xByyAz", false},
        {"~", "", true},                                  // "~" alone: an empty field
        {"~", "x", false},
        {"~~*", "~ab", true},                             // literal ~, then plain rules
        {"~~*", "ab", false},
        {"~~ab", "~ab", true},
        {"~~ab", "~abc", false},                          // the shifted pattern's blank
        {"~~AB", "~ab", false},                           // plain: case matters
    };
    for (const Case& c : cases) {
        constexpr int w = 30;
        char pattern[w], stored[w];
        memset(pattern, ' ', w);
        memset(stored, ' ', w);
        memcpy(pattern, c.pattern, strlen(c.pattern));
        memcpy(stored, c.stored, strlen(c.stored));
        EXPECT_EQ(maillist::TextPatternMatches(reinterpret_cast<const uint8_t*>(pattern),
                                               reinterpret_cast<const uint8_t*>(stored), w),
                  c.match)
            << c.pattern << " vs " << c.stored;
    }
}

TEST(Fold, CaseAndAccentsGo) {
    EXPECT_EQ(maillist::FoldText("HANS M\xC3\x9CLLER"), "hans muller");
    EXPECT_EQ(maillist::FoldText("Dvo\xC5\x99\xC3\xA1k"), "dvorak");
    EXPECT_EQ(maillist::FoldText("Stra\xC3\x9F" "e"), "strasse");
    const uint8_t stored[] = {'R', 'e', 'n', 0x82, 'e', ' ', ' '};
    EXPECT_EQ(maillist::FoldStored(stored, sizeof stored), "renee");
    struct Glob {
        const char* pattern;
        const char* text;
        bool match;
    } globs[] = {
        {"", "", true}, {"*", "", true}, {"?", "", false}, {"a?c", "a\xC3\xA9" "c", true},   // ? is one UTF-8 letter
        {"*x*x*", "axbxc", true}, {"*x*x*", "axb", false}, {"ab", "abc", false}, {"a*", "abc", true},
    };
    for (const Glob& g : globs) EXPECT_EQ(maillist::GlobMatches(g.pattern, g.text), g.match) << g.pattern << " " << g.text;
}

// The tool's --where: the same "~" rules; a letter code page 437 lacks is
// taken folded.
TEST(Query, TildeWhere) {
    maillist::Record muller = Rec("HANS MULLER", "Leipzig", 1);
    std::vector<std::string> t(maillist::kFieldCount);
    t[1] = "Antonín Dvořák";
    maillist::Record dvorak{};
    maillist::FieldError ferr;
    ASSERT_TRUE(maillist::RecordFromEncodedTexts(t, maillist::TextEncoding::Utf8, true, dvorak, ferr));
    for (const auto& [where, m, d] : std::vector<std::tuple<std::string, bool, bool>>{
             {"name=~*m\xC3\xBCller*", true, false},
             {"name=~*DVO\xC5\x98\xC3\x81K", false, true},
             {"name=*ller", true, true},   // without ~ the star ends the comparison
             {"city=~leip*", true, false},
             {"name=~~*", false, false}}) {
        maillist::Query q;
        std::string err;
        ASSERT_TRUE(maillist::QueryAddWhere(q, where, err)) << where << ": " << err;
        EXPECT_EQ(maillist::QueryMatches(q, muller.data()), m) << where;
        EXPECT_EQ(maillist::QueryMatches(q, dvorak.data()), d) << where;
    }
}

}  // namespace
