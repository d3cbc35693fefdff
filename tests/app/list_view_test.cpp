// The list view (L) driven through the real data-entry screen on the
// headless platform: what it shows, the find, Enter and Esc, the sorts, and
// the current list they leave.
#include "tests/app/app_session.h"
#include "tests/app/mail_file.h"

namespace {

// Stored text: 0x81 ü, 0x9A Ü.
const std::vector<RecText> PEOPLE = {
    {"1", "Zoe Zander", "1 Elm St", "", "Austin", "TX", "78701"},
    {"2", "HANS M\x9ALLER", "2 Oak St", "", "Leipzig", "SN", "04109"},
    {"3", "Ann Adams", "3 Pine Rd", "Hof Mullerweg", "Boston", "MA", "02108"},
    {"4", "J\x81rgen M\x81ller", "4 Ash Ave", "", "Dresden", "SN", "01067"},
    {"5", "Bob Brown", "5 Fir Ln", "", "Chicago", "IL", "60601"},
};

// The view's window lies over the form: its rows start at screen row 6,
// column 10; the find is on row 18, the bottom frame row is 19.
constexpr int VIEW_ROW = 6, VIEW_COL = 10, VIEW_FIND = 18, VIEW_BOTTOM = 19;
constexpr uint16_t F2 = 0x3C00, F3 = 0x3D00, F4 = 0x3E00, F5 = 0x3F00;

// The entry numbers on the view's rows, top to bottom, up to the first
// empty row.
std::string Rows() {
    std::string out;
    for (int r = 0; r < 12; ++r) {
        const std::string entry = ScreenText(VIEW_ROW + r, VIEW_COL, 7);
        if (entry == "       ") break;
        out += entry.substr(0, entry.find(' '));
    }
    return out;
}

class ListViewTest : public ::testing::Test {
protected:
    void SetUp() override { MakeMailFile(PEOPLE); }
    void TearDown() override { ResetProgramState(); }
    static int HighlightedRow() {
        for (int r = 0; r < 12; ++r)
            if (ScreenAttr(VIEW_ROW + r, VIEW_COL) == 0x70) return r;
        return -1;
    }
    TempWorkDir dir;
};


TEST_F(ListViewTest, WithNoCurrentListEveryRecordInNumberOrder) {
    Session s(dir);
    s.Type("2").Type("L");
    EXPECT_FALSE(s.Run());
    EXPECT_EQ(Rows(), "12345");
    EXPECT_EQ(HighlightedRow(), 0);
    EXPECT_TRUE(TextAt(VIEW_ROW, VIEW_COL, "1       Zoe Zander            Austin          TX 78701     ", 0x70));
    EXPECT_TRUE(TextAt(VIEW_BOTTOM, VIEW_COL + 1, " 5 records ", 0x17));
    EXPECT_TRUE(TextAt(VIEW_BOTTOM, VIEW_COL + 16, " F2 Name  F3 ZIP  F4 City  F5 Record order ", 0x17));
    // Down, End, Home move the highlight.
    s.Key(KEY_DOWN);
    EXPECT_FALSE(s.Run());
    EXPECT_EQ(HighlightedRow(), 1);
    s.Key(KC_END);
    EXPECT_FALSE(s.Run());
    EXPECT_EQ(HighlightedRow(), 4);
    s.Key(KC_HOME).Key(KEY_UP);
    EXPECT_FALSE(s.Run());
    EXPECT_EQ(HighlightedRow(), 0);
}

// "müll" in any case or accent, in the name or an address line; Backspace
// widens letter by letter; a find that leaves nothing shows nothing.
TEST_F(ListViewTest, TheFindNarrowsAndBackspaceWidens) {
    Session s(dir);
    s.Type("2").Type("L").Keys({Ch('m'), 0x0081, Ch('l'), Ch('l')});
    EXPECT_FALSE(s.Run());
    EXPECT_EQ(Rows(), "234");   // HANS MÜLLER, Mullerweg (address), Jürgen Müller
    EXPECT_TRUE(TextAt(VIEW_BOTTOM, VIEW_COL + 1, " 3 of 5 ", 0x17));
    EXPECT_TRUE(TextAt(VIEW_FIND, VIEW_COL + 1, "Find: m\x81ll", 0x16));
    s.Type("e").Type("r ");
    EXPECT_FALSE(s.Run());
    EXPECT_EQ(Rows(), "234");   // a blank at the end is no letter yet
    s.Type("x");
    EXPECT_FALSE(s.Run());
    EXPECT_EQ(Rows(), "");
    EXPECT_TRUE(TextAt(VIEW_BOTTOM, VIEW_COL + 1, " 0 of 5 ", 0x17));
    for (int i = 0; i < 3; ++i) s.Key(KEY_BACKSPACE);
    EXPECT_FALSE(s.Run());
    EXPECT_EQ(Rows(), "234");   // "mülle"
    for (int i = 0; i < 4; ++i) s.Key(KEY_BACKSPACE);
    EXPECT_FALSE(s.Run());
    EXPECT_EQ(Rows(), "1234");  // "m": Elm, MÜLLER, Adams, Müller
    s.Key(KEY_BACKSPACE);
    EXPECT_FALSE(s.Run());
    EXPECT_EQ(Rows(), "12345");
    EXPECT_TRUE(TextAt(VIEW_BOTTOM, VIEW_COL + 1, " 5 records ", 0x17));
}

// Esc after a find leaves the list, the current record and the form as they
// were; Enter makes the highlighted record current and shows it.
TEST_F(ListViewTest, EscChangesNothingEnterPicks) {
    Session s(dir);
    s.Type("2").Type("S").Key(KEY_ENTER).Type("F");   // the list of all five, current 2
    EXPECT_FALSE(s.Run());
    const std::string before = ScreenDump();
    const std::vector<int32_t> list = ListedNumbers();
    s.Type("L");
    EXPECT_FALSE(s.Run());
    EXPECT_EQ(HighlightedRow(), 1) << "the current record highlighted";
    s.Type("bo").Key(KEY_ESC);
    EXPECT_FALSE(s.Run());
    EXPECT_EQ(ScreenDump(), before);
    EXPECT_EQ(ListedNumbers(), list);
    EXPECT_EQ(ListCurrent(), 1);
    s.Type("L").Type("bo").Key(KEY_DOWN).Key(KEY_ENTER);   // Boston (3), Bob Brown (5)
    EXPECT_FALSE(s.Run());
    EXPECT_EQ(ListedNumbers(), list);
    EXPECT_EQ(ListCurrent(), 4);
    EXPECT_TRUE(FormShows(PEOPLE[4]));
    s.Type("B");
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(FormShows(PEOPLE[3])) << "B goes on from the record picked";
}

// The sorts reorder the current list; F and B follow it; the current record
// stays current.  With no current list a sort makes one of every record.
TEST_F(ListViewTest, SortsReorderTheCurrentList) {
    const struct {
        uint16_t key;
        std::vector<int32_t> order;
    } cases[] = {
        {F2, {2, 4, 1, 3, 0}},   // Ann, Bob, HANS, Jürgen, Zoe: case and accents ignored
        {F3, {3, 2, 1, 4, 0}},   // 01067, 02108, 04109, 60601, 78701
        {F4, {0, 2, 4, 3, 1}},   // Austin, Boston, Chicago, Dresden, Leipzig
        {F5, {0, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        Session s(dir);
        s.Type("2").Type("L").Key(c.key).Key(KEY_ESC);   // a sort with no current list
        EXPECT_FALSE(s.Run());
        EXPECT_EQ(ListedNumbers(), c.order);
        EXPECT_EQ(ListCurrent(), c.order[0]);
        s.Type("F");
        EXPECT_FALSE(s.Run());
        EXPECT_TRUE(FormShows(PEOPLE[static_cast<size_t>(c.order[1])]));
        EXPECT_EQ(ListCurrent(), c.order[1]);
    }
    // Over a list with a current record: it stays current after the sort.
    Session s(dir);
    s.Type("2").Type("S").Key(KEY_ENTER).Type("FF").Type("L").Key(F2).Key(KEY_ESC);
    EXPECT_FALSE(s.Run());
    EXPECT_EQ(ListedNumbers(), (std::vector<int32_t>{2, 4, 1, 3, 0}));
    EXPECT_EQ(ListCurrent(), 2);
    EXPECT_TRUE(FormShows(PEOPLE[2]));
}

TEST_F(ListViewTest, HelpNamesTheListViewBelowTheHelpWindow) {
    Session s(dir);
    s.Type("2").Key(KEY_F1);
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(TextAt(21, 17, "L = List view: find, pick, sort (F2-F5).", 0x70));
    EXPECT_TRUE(TextAt(22, 17, "In P: O = labels for the list, E = envelope.", 0x70));
}

}  // namespace

// ------------------------------------------------------- a wide pair ---

#include "maillist/pair_kind.h"
#include "maillist/utf8_field.h"

namespace {

// Name, city, country and postal code of each record, in record order.
const std::vector<std::vector<std::string>> kWidePeople = {
    {"\xC5\x81ukasz \xC5\xBB\xC3\xB3\xC5\x82\xC4\x87", "Pozna\xC5\x84", "PL", "61-001"},   // Łukasz Żółć
    {"Zoe Zander", "Austin", "US", "78701"},
    {"\xC3\x89mile Zola", "Paris", "FR", "75001"},                                         // Émile Zola
    {"Anna de Vries", "Utrecht", "NL", "3511 AA"},
    {"zoe zander", "Dallas", "US", "75201"},
};

using People = std::vector<std::vector<std::string>>;

class WideListViewTest : public ::testing::Test {
protected:
    void SetUp() override { MakePair(kWidePeople); }
    static void MakePair(const People& people) {
        const int h = ISMCreate(MAIL_BASE_NAME, maillist::kWideRecLen, maillist::KindTag(maillist::kWideKind));
        ASSERT_NE(h, -1);
        using maillist::Field;
        for (size_t i = 0; i < people.size(); ++i) {
            maillist::WideRecord r{};
            maillist::BlankRecord(maillist::kWideKind, r.data());
            std::string why;
            ASSERT_TRUE(maillist::EntryFromText(std::to_string(i + 1), r.data(), why));
            const Field ids[] = {Field::Name, Field::City, Field::Country, Field::PostalCode};
            for (size_t f = 0; f < 4; ++f)
                ASSERT_TRUE(maillist::StoreFieldText(r.data(), *maillist::FindField(maillist::kWideKind, ids[f]),
                                                     people[i][f], why))
                    << why;
            int32_t n = -1;
            ASSERT_EQ(ISMAddRec(h, r.data(), &n), 0);
        }
        ASSERT_EQ(ISMClose(h), 0);
    }
    void TearDown() override { ResetProgramState(); }

    // Runs the view over the wide pair with the characters typed, then the
    // keys; true when it returned (Enter or Esc), false when it waits for a
    // key with the keys used up (its window then stays on the screen).
    bool View(const std::vector<uint16_t>& keys, std::u32string_view typed = U"") {
        ResetProgramState();
        PlatStartHeadless();
        KbdSetEndHandler(ThrowOutOfKeys);
        int root = -1;
        WinFunc(root, WF_INIT, 0x07, 0);
        for (char32_t c : typed) KbdPushChar(c);
        for (uint16_t k : keys) KbdPush(k);
        const int h = ISMOpen(MAIL_BASE_NAME);
        EXPECT_GE(h, 0);
        bool returned = true;
        try {
            ShowListViewOfKind(h, maillist::kWideKind, picked.data());
        } catch (const OutOfKeys&) {
            returned = false;
        }
        ISMClose(h);
        return returned;
    }
    TempWorkDir dir;
    maillist::WideRecord picked{};
};

TEST_F(WideListViewTest, ShowsFindsSortsAndPicksWideRecords) {
    EXPECT_FALSE(View({}));
    EXPECT_EQ(Rows(), "12345");
    // Its own columns; a letter code page 437 lacks over a stand-in cell.
    EXPECT_TRUE(TextAt(VIEW_ROW - 1, VIEW_COL + 46, "CC", 0x16));
    EXPECT_TRUE(TextAt(VIEW_ROW - 1, VIEW_COL + 49, "Postal", 0x16));
    const std::string first = std::string("1      ") + " " + "?ukasz ?\xA2??" + std::string(10, ' ') + " " + "Pozna?" +
                              std::string(9, ' ') + " PL 61-001    ";
    EXPECT_TRUE(TextAt(VIEW_ROW, VIEW_COL, first, 0x70));
    EXPECT_EQ(Shown(VIEW_ROW, VIEW_COL + 8, 21), "Łukasz Żółć          ");
    EXPECT_TRUE(TextAt(VIEW_ROW + 2, VIEW_COL + 8, "\x90mile Zola", 0x17));
    EXPECT_TRUE(TextAt(VIEW_BOTTOM, VIEW_COL + 13, " F2 Name  F3 Postal  F4 City  F5 Record order ", 0x17));
    // The find folds as "~" does: "lukasz" finds Łukasz, "zoe" both Zoes.
    EXPECT_FALSE(View({Ch('l'), Ch('u'), Ch('k')}));
    EXPECT_EQ(Rows(), "1");
    EXPECT_FALSE(View({Ch('Z'), Ch('O')}));
    EXPECT_EQ(Rows(), "1235");   // Żółć, Zander, Zola, zander
    EXPECT_FALSE(View({Ch('e'), Ch('m'), Ch('i')}));
    EXPECT_EQ(Rows(), "3");
    // F2 by name in the root collation's order: Anna, Émile, Łukasz, then
    // zoe before Zoe; F3 by postal code, F4 by city.
    EXPECT_FALSE(View({F2}));
    EXPECT_EQ(Rows(), "43152");
    EXPECT_FALSE(View({F3}));
    EXPECT_EQ(Rows(), "41352");   // 3511 AA, 61-001, 75001, 75201, 78701
    EXPECT_FALSE(View({F4}));
    EXPECT_EQ(Rows(), "25314");   // Austin, Dallas, Paris, Poznań, Utrecht
    // Enter reads the record picked into the buffer given (after a sort the
    // highlight stays on its record, the first one).
    EXPECT_TRUE(View({F2, KEY_ENTER}));
    EXPECT_EQ(maillist::LoadFieldText(picked.data(), *maillist::FindField(maillist::kWideKind, maillist::Field::Name)),
              kWidePeople[0][0]);
    EXPECT_EQ(ListCurrent(), 0);
    // The classic view over the wide pair reads nothing into CurRec: it
    // returns at once, without waiting for a key.
    ResetProgramState();
    PlatStartHeadless();
    KbdSetEndHandler(ThrowOutOfKeys);
    const int h = ISMOpen(MAIL_BASE_NAME);
    ASSERT_GE(h, 0);
    EXPECT_NO_THROW(ShowListView(h));
    ISMClose(h);
}

// Names in Polish, Greek and Cyrillic, and characters one cell cannot
// show: a wide one and a combining mark after a letter it has no composed
// form with.
const People kScripts = {
    {"Łukasz Żółć", "Poznań", "PL", "61-001"},
    {"Σωκράτης Παππάς", "Αθήνα", "GR", "105 57"},
    {"Дмитрий Шостакович", "Москва", "RU", "101000"},
    {"José Núñez", "Málaga", "ES", "29001"},
    {"王 Wang", "Qq\u0308z", "CN", "100000"},
};

class WideLettersTest : public WideListViewTest {
protected:
    void SetUp() override { MakePair(kScripts); }
};

constexpr int NAME_COL = VIEW_COL + 8, CITY_COL = VIEW_COL + 30;

// Each row shows its stored letters themselves: one beyond code page 437
// over a stand-in cell, one code page 437 has as its byte, in the row's
// colour; a pop-up over the rows takes them away and gives them back.
TEST_F(WideLettersTest, RowsShowTheStoredLetters) {
    EXPECT_FALSE(View({}));
    EXPECT_EQ(Rows(), "12345");
    const struct {
        int row;
        std::string name, city;
    } rows[] = {
        {0, "Łukasz Żółć", "Poznań"},
        {1, "Σωκράτης Παππάς", "Αθήνα"},
        {2, "Дмитрий Шостакович", "Москва"},
        {3, "José Núñez", "Málaga"},
    };
    auto showsRows = [&]() {
        for (const auto& r : rows) {
            SCOPED_TRACE(r.name);
            EXPECT_EQ(Shown(VIEW_ROW + r.row, NAME_COL, Chars(r.name)), r.name);
            EXPECT_EQ(Shown(VIEW_ROW + r.row, CITY_COL, Chars(r.city)), r.city);
        }
    };
    showsRows();
    EXPECT_EQ(ScreenChar(VIEW_ROW, NAME_COL), '?');
    EXPECT_EQ(VidCharShown(VIEW_ROW, NAME_COL), U'Ł');
    EXPECT_EQ(ScreenAttr(VIEW_ROW, NAME_COL), 0x70);   // the highlight
    EXPECT_EQ(VidCharShown(VIEW_ROW + 2, NAME_COL), U'Д');
    EXPECT_EQ(ScreenAttr(VIEW_ROW + 2, NAME_COL), 0x17);
    EXPECT_EQ(static_cast<uint8_t>(ScreenChar(VIEW_ROW + 3, NAME_COL + 3)), 0x82);   // é
    EXPECT_EQ(VidCharShown(VIEW_ROW + 3, NAME_COL + 3), 0U);
    // The wide character and the lone combining mark: their stand-ins,
    // nothing kept over their cells.
    const std::string wide = maillist::StoredStandIn(U'王');
    EXPECT_EQ(ScreenText(VIEW_ROW + 4, NAME_COL, static_cast<int>(wide.size()) + 5), wide + " Wang");
    for (int c = 0; c < 21; ++c) EXPECT_EQ(VidCharShown(VIEW_ROW + 4, NAME_COL + c), 0U) << c;
    EXPECT_EQ(ScreenText(VIEW_ROW + 4, CITY_COL, 5), "Qq?z ");
    for (int c = 0; c < 15; ++c) EXPECT_EQ(VidCharShown(VIEW_ROW + 4, CITY_COL + c), 0U) << c;

    // A pop-up over the first three rows: while it is up its own cells
    // show, once it is gone the letters are back.
    int popup = -1;
    ASSERT_EQ(WinFunc(popup, WF_CREATE, VIEW_ROW - 1, NAME_COL - 2, 30, 5, 0x4F, 0), 0);
    WinFunc(popup, WF_SHOW, 1);
    EXPECT_EQ(VidCharShown(VIEW_ROW, NAME_COL), 0U);
    EXPECT_EQ(VidCharShown(VIEW_ROW + 2, NAME_COL), 0U);
    EXPECT_EQ(ScreenAttr(VIEW_ROW, NAME_COL), 0x4F);
    HideAndFree(popup);
    showsRows();
    EXPECT_EQ(ScreenAttr(VIEW_ROW, NAME_COL), 0x70);
}

// The find echoes the letters typed as they are, the cursor after the last
// one; it narrows on them folded, and Backspace takes back a whole letter.
TEST_F(WideLettersTest, TheFindEchoesTheLettersTyped) {
    const int findCol = VIEW_COL + 7;
    const struct {
        std::u32string typed;
        std::vector<uint16_t> keys;
        std::string shown, rows;
    } cases[] = {
        {U"Шост", {}, "Шост", "3"},
        {U"σωκ", {}, "σωκ", "2"},
        {U"Łuk", {}, "Łuk", "1"},
        {U"núñ", {}, "núñ", "4"},
        {U"ШостЖ", {KEY_BACKSPACE}, "Шост", "3"},
        {U"Ж", {}, "Ж", ""},
        {U"Жx", {KEY_BACKSPACE, KEY_BACKSPACE}, "", "12345"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        ASSERT_FALSE(View(c.keys, c.typed));
        EXPECT_EQ(Rows(), c.rows);
        const int n = Chars(c.shown);
        EXPECT_EQ(Shown(VIEW_FIND, VIEW_COL + 1, 6 + n + 1), "Find: " + c.shown + " ");
        EXPECT_EQ(VidCharShown(VIEW_FIND, findCol + n), 0U);
        EXPECT_EQ(Cursor().row, VIEW_FIND);
        EXPECT_EQ(Cursor().col, findCol + n);
    }
}

}  // namespace
