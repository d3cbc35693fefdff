// The data-entry screen of a wide pair, driven through the real main menu:
// its layout, typing letters beyond code page 437 and refusing what one
// cell cannot show, the search by example on characters, and Add, Update,
// Delete and browsing on wide records.
#include <ctime>
#include <string>
#include <vector>

#include "tests/app/app_session.h"
#include "maillist/pair_kind.h"
#include "maillist/record.h"
#include "maillist/utf8_field.h"

namespace {

using maillist::Field;
using maillist::kWideKind;

constexpr int WIN = 0x17;
constexpr int STATUS_ROW = WIDE_STATUS_ROW, STATUS_TEXT_COL = WIDE_STATUS_COL + 1;

// The field's row and column on the screen, and the Tabs from the first
// field (the entry number) to it in Add.
struct Place {
    Field field;
    int row, col, tabs;
};
constexpr Place kName{Field::Name, 4, 16, 1};
constexpr Place kGiven{Field::GivenName, 5, 16, 2};
constexpr Place kCountry{Field::Country, 13, 54, 11};
constexpr Place kType{Field::Type, 15, 54, 15};
constexpr Place kEmail{Field::Email, 16, 16, 16};

std::string StatusText(const std::string& message) {
    return "Help = FN1 " + std::string(47 - std::min<size_t>(47, message.size()), ' ') + message.substr(0, 47);
}

::testing::AssertionResult StatusShows(const std::string& message) {
    return TextAt(STATUS_ROW, STATUS_TEXT_COL, StatusText(message), 0x70);
}

std::string Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

const maillist::RecordField& WideFieldOf(Field f) { return *maillist::FindField(kWideKind, f); }

maillist::WideRecord WideRec(std::initializer_list<std::pair<Field, const char*>> texts) {
    maillist::WideRecord rec{};
    maillist::BlankRecord(kWideKind, rec.data());
    for (const auto& [field, text] : texts) {
        std::string why;
        EXPECT_TRUE(maillist::StoreFieldText(rec.data(), WideFieldOf(field), text, why)) << why;
    }
    return rec;
}

class WideEntryTest : public ::testing::Test {
protected:
    void TearDown() override { ResetProgramState(); }

    // A wide pair holding these records, in this order.
    void MakePair(const std::vector<maillist::WideRecord>& recs = {}) {
        const int h = ISMCreate(MAIL_BASE_NAME, maillist::kWideRecLen, maillist::KindTag(kWideKind));
        ASSERT_NE(h, -1);
        for (const maillist::WideRecord& r : recs) {
            int32_t n = -1;
            ASSERT_EQ(ISMAddRec(h, r.data(), &n), 0);
        }
        ASSERT_EQ(ISMClose(h), 0);
    }

    // Every live record of the pair, in the order of record numbers' index.
    std::vector<maillist::WideRecord> Stored() {
        ResetProgramState();   // the session's screen holds the pair open
        std::vector<maillist::WideRecord> out;
        const int h = ISMOpen(MAIL_BASE_NAME);
        EXPECT_NE(h, -1);
        maillist::WideRecord rec{};
        for (int32_t n = ISMReadKey(h, IDX_RECNO, 0, rec.data()); n != -1; n = ISMReadNext(h, IDX_RECNO, rec.data()))
            out.push_back(rec);
        ISMClose(h);
        return out;
    }

    static std::string Text(const maillist::WideRecord& r, Field f) { return maillist::LoadFieldText(r.data(), WideFieldOf(f)); }

    static void Tabs(Session& s, int n) {
        for (int i = 0; i < n; i++) s.Key(KC_TAB);
    }

    TempWorkDir dir;
};

TEST_F(WideEntryTest, TheFormShowsEveryFieldOnOneScreenInTheClassicStyle) {
    MakePair();
    Session s(dir);
    s.Type("2");
    EXPECT_FALSE(s.Run());
    // The whole 80 x 24 screen in the classic form's frame (double
    // horizontal) and colours; row 24 belongs to no window.
    EXPECT_EQ(ScreenChar(0, 0), '\xD5');
    EXPECT_EQ(ScreenChar(0, 79), '\xB8');
    EXPECT_EQ(ScreenChar(23, 0), '\xD4');
    EXPECT_EQ(ScreenChar(23, 79), '\xBE');
    EXPECT_EQ(ScreenAttr(12, 0), WIN);
    EXPECT_TRUE(TextAt(1, 2, CommandLine, WIN));
    struct Label {
        int row, col;
        const char* text;
    };
    const Label labels[] = {
        {3, 2, "Entry Number:"}, {4, 2, "Name        :"}, {5, 2, "Given Name  :"}, {6, 2, "Family Name :"},
        {7, 2, "Organization:"}, {8, 2, "Address     :"}, {9, 2, "Address     :"}, {10, 2, "Address     :"},
        {11, 2, "City        :"}, {12, 2, "Region      :"}, {13, 2, "Postal Code :"}, {13, 42, "Country   :"},
        {14, 2, "Phone       :"}, {14, 42, "Mobile    :"}, {15, 2, "Fax         :"}, {15, 42, "Type      :"},
        {16, 2, "E-mail      :"}, {17, 2, "Do Not Mail :"}, {17, 42, "Changed   :"},
    };
    for (const Label& l : labels) EXPECT_TRUE(TextAt(l.row, l.col, l.text, WIN));
    // The status line as on the classic screen, on the window's last row
    // but one; the cursor after the command line.
    EXPECT_TRUE(StatusShows(""));
    EXPECT_EQ(Cursor(), (CursorState{1, 55, WIN_CURSOR_VISIBLE}));
    // E goes back to the menu.
    s.Type("E");
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(TextAt(9, 24, "2. ENTER NAMES AND ADDRESSES", WIN));
}

// F1 on the wide screen shows the wide screen's own help, in the classic
// help's window and colours: its commands (L, P's two prints), and below
// them how to move between its fields on its one page and what the
// search's wildcards do; the next key gives the screen back as it was.
TEST_F(WideEntryTest, HelpNamesTheWideScreensOwnKeysAndGoesWithTheNextKey) {
    MakePair({WideRec({{Field::Name, "\xC5\x81ukasz \xC5\xBB\xC3\xB3\xC5\x82\xC4\x87"}, {Field::City, "Pozna\xC5\x84"}})});
    Session s(dir);
    s.Type("2").Type("S").Key(KEY_ENTER).Type("x");   // a key without a command clears the status line, as F1 does
    EXPECT_FALSE(s.Run());
    const std::string screen = ScreenDump();
    const CursorState cursor = Cursor();

    s.Key(KEY_F1);
    EXPECT_FALSE(s.Run());
    const int row = 5, col = 15;
    EXPECT_TRUE(TextAt(row, col + 22, " Help ", 0x74));
    EXPECT_EQ(uint8_t(ScreenChar(row, col)), 0xDA);
    EXPECT_EQ(uint8_t(ScreenChar(row + 12, col + 49)), 0xD9);
    const std::pair<int, std::string> rows[] = {
        {1, "S = Search the file for matching records."},
        {2, "A = Add a record to the file."},
        {3, "U = Update the current record."},
        {4, "F = Move forward in the current list."},
        {5, "B = Move backwards in the current list."},
        {6, "D = Delete the current record."},
        {7, "P = Print labels for the list, or an envelope."},
        {8, "L = List view: find, pick, sort (F2-F5)."},
        {9, "E = Exit the data entry screen."},
        {10, ""},
        {11, "Press Any Key"},
    };
    for (const auto& [r, text] : rows) {
        if (!text.empty()) {
            EXPECT_TRUE(TextAt(row + r, col + 2, text, 0x70)) << "row " << r;
        }
        const int end = col + 2 + static_cast<int>(text.size());
        EXPECT_TRUE(TextAt(row + r, end, std::string(static_cast<size_t>(col + 49 - end), ' '), 0x74)) << "row " << r;
    }
    EXPECT_TRUE(AttrRun(row + 13, col + 1, 50, 0x08)) << "the shadow";
    EXPECT_EQ(Cursor(), (CursorState{row + 11, col + 17, 0x0708}));
    // The box below, over the status line, above the frame's last row.
    const int more = 19;
    EXPECT_TRUE(TextAt(more, col + 19, " More keys ", 0x74));
    EXPECT_TRUE(TextAt(more + 1, col + 2, "Tab/Down, Shift-Tab/Up: next, previous field.", 0x70));
    EXPECT_TRUE(TextAt(more + 2, col + 2, "Every field is on this page: no PgDn or PgUp.", 0x70));
    EXPECT_TRUE(TextAt(more + 3, col + 2, "In S: * the rest, ? a letter, ~ folds accents.", 0x70));
    EXPECT_EQ(uint8_t(ScreenChar(more + 4, col)), 0xC0);
    EXPECT_EQ(ScreenChar(23, 0), '\xD4') << "the form's frame stays";
    // Nothing of the classic screen's help: its P line is not this one.
    EXPECT_FALSE(TextAt(row + 8, col + 2, "P = Print mailing labels for the current list.", 0x70));

    // Any key takes it away: the form, its record and the status line as
    // they were; the key runs no command.
    s.Type("D");
    EXPECT_FALSE(s.Run());
    EXPECT_EQ(ScreenDump(), screen);
    EXPECT_EQ(Cursor(), cursor);
    EXPECT_EQ(Stored().size(), 1u);
}

// The record of the issue, typed key by key as a UTF-8 terminal gives
// it, is stored as typed, its change dated today.
TEST_F(WideEntryTest, AddStoresWhatWasTypedAsUtf8) {
    MakePair();
    Session s(dir);
    s.Type("2A").Key(KC_TAB).TypeUtf8("Łukasz Żółć");
    EXPECT_FALSE(s.Run());
    // While typed: Ł and Ż over stand-in cells, ó (code page 437 has it)
    // as its byte; the cursor after the last letter.
    EXPECT_EQ(Shown(kName.row, kName.col, 12), "Łukasz Żółć ");
    EXPECT_EQ(ScreenChar(kName.row, kName.col), '?');
    EXPECT_EQ(VidCharShown(kName.row, kName.col), U'Ł');
    EXPECT_EQ(static_cast<uint8_t>(ScreenChar(kName.row, kName.col + 8)), 0xA2);
    EXPECT_EQ(VidCharShown(kName.row, kName.col + 8), 0U);
    EXPECT_EQ(ScreenAttr(kName.row, kName.col), 0x70);
    EXPECT_EQ(Cursor().col, kName.col + 11);
    const std::vector<std::string> typed = {"Łukasz", "Żółć", "Żabka Polska sp. z o.o.",
                                            "ul. Stanisława Żółkiewskiego 12", "", "", "Poznań", "Wielkopolskie",
                                            "61-001", "pl", "+48 61 123 45 67", "+48 601 234 567", "", "VIP",
                                            "lukasz.zolc@example.pl", "Y"};
    for (const std::string& t : typed) s.Key(KC_TAB).TypeUtf8(t);
    s.Key(KC_ENTER);
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(StatusShows("Record Added"));
    EXPECT_TRUE(TextAt(1, 2, CommandLine, WIN));
    EXPECT_EQ(Shown(kName.row, kName.col, 11), "Łukasz Żółć");
    EXPECT_EQ(ScreenAttr(kName.row, kName.col), WIN);
    EXPECT_EQ(Shown(11, 16, 6), "Poznań");
    const std::vector<maillist::WideRecord> recs = Stored();
    ASSERT_EQ(recs.size(), 1u);
    const std::pair<Field, std::string> want[] = {
        {Field::Name, "Łukasz Żółć"},
        {Field::GivenName, "Łukasz"},
        {Field::FamilyName, "Żółć"},
        {Field::Organization, "Żabka Polska sp. z o.o."},
        {Field::Address1, "ul. Stanisława Żółkiewskiego 12"},
        {Field::City, "Poznań"},
        {Field::Region, "Wielkopolskie"},
        {Field::PostalCode, "61-001"},
        {Field::Country, "PL"},
        {Field::Type, "VIP"},
        {Field::Phone, "+48 61 123 45 67"},
        {Field::Mobile, "+48 601 234 567"},
        {Field::DoNotMail, "Y"},
        {Field::Email, "lukasz.zolc@example.pl"},
        {Field::Changed, Today()},
    };
    for (const auto& [field, text] : want) EXPECT_EQ(Text(recs[0], field), text) << WideFieldOf(field).name;
}

// A character one cell cannot show is refused with the bell and a message
// that shows it; the field keeps what it held.  A character whose bytes
// would overrun the field is refused the same way.
TEST_F(WideEntryTest, WhatOneCellCannotShowIsRefused) {
    struct Case {
        Place place;
        std::string before;   // typed first, and kept
        char32_t refused;
        const char* message;  // after the character and a blank
        std::string after;    // what the field shows after Backspace and a ç
    };
    const Case cases[] = {
        {kName, "Ab", U'日', "is not one column wide: not typed", "Aç "},       // East Asian wide
        {kName, "Ab", U'\u0301', "is not one column wide: not typed", "Aç "},   // a combining accent alone
        {kName, "Ab", U'😀', "is not one column wide: not typed", "Aç "},       // an emoji
        {kName, "Ab", U'\u200B', "is not one column wide: not typed", "Aç "},   // zero width
        {kType, "€€", U'€', "does not fit: the field is full", "€ç "},        // 6 bytes, the type's all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        MakePair();
        Session s(dir);
        s.Type("2A");
        Tabs(s, c.place.tabs);
        s.TypeUtf8(c.before).TypeUtf8(Utf8(c.refused));
        EXPECT_FALSE(s.Run());
        EXPECT_EQ(KbdBeeps(), 1);
        EXPECT_EQ(Shown(c.place.row, c.place.col, 3), c.before + " ");
        EXPECT_EQ(Cursor().col, c.place.col + 2);
        const std::string message = std::string("? ") + c.message;
        EXPECT_TRUE(StatusShows(message));
        const int at = STATUS_TEXT_COL + 11 + 47 - static_cast<int>(message.size());
        EXPECT_EQ(VidCharShown(STATUS_ROW, at), c.refused);
        // The field goes on taking letters.
        s.Key(KC_BACKSPACE).TypeUtf8("ç");
        EXPECT_FALSE(s.Run());
        EXPECT_EQ(Shown(c.place.row, c.place.col, 3), c.after);
        std::remove(dir.file("maillst_.DAT").c_str());
        std::remove(dir.file("maillst_.IDX").c_str());
    }
}

// The search by example on characters: '?' is one letter whatever its
// bytes, '*' the rest, '~' without regard to case or accents; the form
// shows the first record found and F/B browse the others.
TEST_F(WideEntryTest, SearchByExampleMatchesCharacters) {
    MakePair({WideRec({{Field::Name, "Łukasz Żółć"}, {Field::City, "Poznań"}}),
              WideRec({{Field::Name, "Lukas Müller"}, {Field::City, "Zürich"}}),
              WideRec({{Field::Name, "Łucja Nowak"}, {Field::City, "Poznań"}})});
    struct Case {
        Place place;
        const char* pattern;
        int found;
        const char* first;   // the name the form shows
    };
    const Case cases[] = {
        {kName, "Łuk*", 1, "Łukasz Żółć"},     {kName, "?uk*", 2, "Łukasz Żółć"},
        {kName, "?ukas M*", 1, "Lukas Müller"},   {kName, "Łu?ja*", 1, "Łucja Nowak"},
        {kName, "~lukasz*", 1, "Łukasz Żółć"}, {kName, "Łukasz", 0, "Łukasz"},
        {{Field::City, 11, 16, 8}, "Pozna?", 2, "Łukasz Żółć"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        Session s(dir);
        s.Type("2S");
        Tabs(s, c.place.tabs);
        s.TypeUtf8(c.pattern).Key(KC_ENTER);
        EXPECT_FALSE(s.Run());
        EXPECT_TRUE(StatusShows(std::to_string(c.found) + " Records Found"));
        // Nothing found: the form keeps the query.
        EXPECT_EQ(Shown(kName.row, kName.col, Chars(c.first)), c.first);
    }
    // The whole pair in the index's order, browsed forward and back.
    Session s(dir);
    s.Type("2S").Key(KC_ENTER);
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(StatusShows("3 Records Found"));
    EXPECT_EQ(Shown(kName.row, kName.col, 11), "Łukasz Żółć");
    s.Type("F");
    EXPECT_FALSE(s.Run());
    EXPECT_EQ(Shown(kName.row, kName.col, 12), "Lukas Müller");
    s.Type("FF");
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(StatusShows("No More Rows This in Direction"));
    EXPECT_EQ(Shown(kName.row, kName.col, 11), "Łucja Nowak");
    s.Type("B");
    EXPECT_FALSE(s.Run());
    EXPECT_EQ(Shown(kName.row, kName.col, 12), "Lukas Müller");
}

// The search with its conditions as texts (SearchWideFor, what the form's
// search runs): a record whose bytes differ from a pattern's literal run is
// passed over where it lies, and one whose bytes agree is still tested
// whole ("n*" does not find "n" with a combining diaeresis, a second field
// can rule a record out), in the index's order.
TEST_F(WideEntryTest, TheSearchComparesTheFixedBytesAndThenTheWholePattern) {
    MakePair({WideRec({{Field::Name, "Łukasz Żółć"}, {Field::City, "Poznań"}}),
              WideRec({{Field::Name, "Lukas Müller"}, {Field::City, "Zürich"}}),
              WideRec({{Field::Name, "Łucja Nowak"}, {Field::City, "Poznań"}}),
              WideRec({{Field::Name, "n\xCC\x88" "a"}, {Field::City, "Poznań"}}),
              WideRec({{Field::Name, "na"}, {Field::City, "Kraków"}})});
    const maillist::RecordField* name = &WideFieldOf(Field::Name);
    const maillist::RecordField* city = &WideFieldOf(Field::City);
    const struct {
        std::vector<WideQueryField> query;
        std::vector<int32_t> found;
    } cases[] = {
        {{{name, "Łu*"}}, {0, 2}},
        {{{name, "Łu*"}, {city, "Poz*"}}, {0, 2}},
        {{{name, "Łu*"}, {city, "Zür*"}}, {}},
        {{{name, "n*"}}, {4}},
        {{{name, "na"}}, {4}},
        {{{name, "~lukas*"}}, {0, 1}},
        {{{city, "Pozna?"}}, {0, 2, 3}},
        {{{name, "?u*"}, {city, "~zurich"}}, {1}},
    };
    const int h = ISMOpen(MAIL_BASE_NAME);
    ASSERT_GE(h, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query[0].pattern + (c.query.size() > 1 ? ", " + c.query[1].pattern : ""));
        EXPECT_EQ(SearchWideFor(h, c.query), static_cast<int32_t>(c.found.size()));
        std::vector<int32_t> listed;
        for (const ListNode* n = CurrentList.first; n != nullptr; n = n->next) listed.push_back(n->recNo);
        EXPECT_EQ(listed, c.found);
    }
    ListClear();
    ASSERT_EQ(ISMClose(h), 0);
}

TEST_F(WideEntryTest, UpdateAndDeleteChangeTheStoredRecord) {
    MakePair({WideRec({{Field::Name, "Łukasz Żółć"}, {Field::Email, "old@example.pl"}}),
              WideRec({{Field::Name, "Lukas Müller"}})});
    Session s(dir);
    // Update the first: the given name typed, the e-mail replaced by one
    // longer than its field shows (it scrolls).
    const std::string email = "lukasz.zolc.from.the.office.in.poznan@zabka-polska.example.pl";
    s.Type("2S").Key(KC_ENTER).Type("U");
    Tabs(s, kGiven.tabs);
    s.TypeUtf8("Łukasz");
    Tabs(s, kEmail.tabs - kGiven.tabs);
    s.TypeUtf8(email + "xyz");
    EXPECT_FALSE(s.Run());
    // The field shows its last 62 characters while the cursor is past them.
    const std::string typed = email + "xyz";
    EXPECT_EQ(Shown(kEmail.row, kEmail.col, 62), (typed + " ").substr(typed.size() + 1 - 62));
    s.Key(KC_ENTER);
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(StatusShows("Record Updated"));
    EXPECT_EQ(Shown(kEmail.row, kEmail.col, 62), (email + "xyz").substr(0, 62));
    std::vector<maillist::WideRecord> recs = Stored();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(Text(recs[0], Field::GivenName), "Łukasz");
    EXPECT_EQ(Text(recs[0], Field::Name), "Łukasz Żółć");
    EXPECT_EQ(Text(recs[0], Field::Email), email + "xyz");
    EXPECT_EQ(Text(recs[0], Field::Changed), Today());
    EXPECT_EQ(Text(recs[1], Field::Changed), "");

    // Update cancelled with Esc after typing: nothing stored, the form
    // shows the record again; D then asks over the record as stored.
    s.Type("U").Key(KC_TAB).Type("Nobody").Key(KC_ESC);
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(StatusShows("Operation Canceled"));
    EXPECT_EQ(Shown(kName.row, kName.col, 11), "Łukasz Żółć");
    s.Type("D");
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(TextAt(1, 2, DeletePrompt, 0x16));
    s.Type("Y");
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(StatusShows("Record Deleted"));
    EXPECT_EQ(Shown(kName.row, kName.col, 11), std::string(11, ' '));
    recs = Stored();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(Text(recs[0], Field::Name), "Lukas Müller");
    s.Type("D");
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(StatusShows("No Current Record"));
}

// A record the wide kind refuses (a country that is no code) is not
// stored: the status line says why and the form stays in the edit.
TEST_F(WideEntryTest, ARefusedFieldKeepsTheEditOpen) {
    MakePair();
    Session s(dir);
    s.Type("2A").Key(KC_TAB).TypeUtf8("Łukasz");
    Tabs(s, kCountry.tabs - 1);
    s.Type("QQ").Key(KC_ENTER);
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(TextAt(1, 2, AddPrompt, 0x16));
    EXPECT_EQ(ScreenAttr(3, 16), 0x70);   // back in the edit, at its first field
    const std::string status = ScreenText(STATUS_ROW, STATUS_TEXT_COL + 11, 47);
    EXPECT_NE(status.find("country"), std::string::npos) << status;
    EXPECT_TRUE(Stored().empty());
    // Mended and stored.
    Tabs(s, kCountry.tabs);
    s.Type("PL").Key(KC_ENTER);
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(StatusShows("Record Added"));
    const std::vector<maillist::WideRecord> recs = Stored();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(Text(recs[0], Field::Country), "PL");
    EXPECT_EQ(Text(recs[0], Field::Name), "Łukasz");
}

}  // namespace

namespace {

// P prints the current list through the printing of either kind: the
// labels as UTF-8 text in the country's order; the form shows the record
// again afterwards.
TEST_F(WideEntryTest, PrintSendsTheListsLabels) {
    MakePair({WideRec({{Field::Name, "Łukasz Żółć"}, {Field::Address1, "ul. Stanisława Żółkiewskiego 12"},
                       {Field::City, "Poznań"}, {Field::PostalCode, "61-001"}, {Field::Country, "PL"}})});
    Session s(dir);
    s.Type("2S").Key(KC_ENTER).Type("PO");
    EXPECT_FALSE(s.Run());
    EXPECT_EQ(Shown(kName.row, kName.col, 11), "Łukasz Żółć");
    const std::string printed = ReadFileBytes(dir.file("out.prn"));
    EXPECT_NE(printed.find("Łukasz Żółć"), std::string::npos) << printed;
    EXPECT_NE(printed.find("61-001"), std::string::npos) << printed;
    EXPECT_LT(printed.find("ul. Stanisława Żółkiewskiego 12"), printed.find("61-001")) << printed;
}

}  // namespace

namespace {

// L opens the list view over the wide pair; the record picked there is the
// form's, drawn with its letters again once the view has gone.
TEST_F(WideEntryTest, TheListViewPicksTheFormsRecord) {
    MakePair({WideRec({{Field::Name, "Łukasz Żółć"}}), WideRec({{Field::Name, "Łucja Nowak"}}),
              WideRec({{Field::Name, "Lukas Müller"}})});
    Session s(dir);
    s.Type("2L").Key(KC_DOWN).Key(KC_ENTER);
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(TextAt(1, 2, CommandLine, WIN));
    EXPECT_EQ(Shown(kName.row, kName.col, 11), "Łucja Nowak");
    EXPECT_EQ(VidCharShown(kName.row, kName.col), U'Ł');
    // It is the current record: U edits it.
    s.Type("U").Key(KC_TAB).TypeUtf8("Łucja Nowak-Żak").Key(KC_ENTER);
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(StatusShows("Record Updated"));
    const std::vector<maillist::WideRecord> recs = Stored();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(Text(recs[1], Field::Name), "Łucja Nowak-Żak");
}

}  // namespace

namespace {

// A pattern is compared in NFC, as the stored text is: the Ångström sign
// (U+212B) typed finds the Å stored.
TEST_F(WideEntryTest, ThePatternIsComparedInNfc) {
    MakePair({WideRec({{Field::Name, "Lars Holm"}, {Field::City, "Århus"}})});
    Session s(dir);
    s.Type("2S");
    Tabs(s, 8);
    s.TypeUtf8("\u212Brhus").Key(KC_ENTER);
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(StatusShows("1 Records Found"));
    EXPECT_EQ(Shown(kName.row, kName.col, 9), "Lars Holm");
}

}  // namespace
