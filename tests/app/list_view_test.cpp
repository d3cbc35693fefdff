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

class ListViewTest : public ::testing::Test {
protected:
    void SetUp() override { MakeMailFile(PEOPLE); }
    void TearDown() override { ResetProgramState(); }
    // The entry numbers on the view's rows, top to bottom, up to the first
    // empty row.
    static std::string Rows() {
        std::string out;
        for (int r = 0; r < 12; ++r) {
            const std::string entry = ScreenText(VIEW_ROW + r, VIEW_COL, 7);
            if (entry == "       ") break;
            out += entry.substr(0, entry.find(' '));
        }
        return out;
    }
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
