// wide_entry.cpp - the data-entry screen of a wide pair: the classic
// screen's command line, status line, keys and commands (S, A, U, F, B, D,
// P, F1, E, L) over a form of every field of the wide record.
//
// The form is one page, in two columns where the fields are short, so that
// every field is on the screen at once: a search by example shows all its
// conditions together and no field is ever out of sight, which a second
// page would hide (and PgDn/PgUp keys would be new to the screen).  The
// window is the whole 80 x 24 screen in the classic window's frame and
// colours; the labels stand at column 2 and the first column's fields at
// 16, as on the classic screen.  E-mail holds 80 characters, more than a
// row shows: its field shows 62 and follows the cursor sideways.
//
// Each field holds characters (one to a cell, forms' UniField); the record
// holds their UTF-8 in NFC (maillist/utf8_field.h), which the field's
// capacity in bytes bounds as well.  The date of the last change is set by
// Add and Update, not typed; a search may ask for it like any other field.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <unicode/utf8.h>

#include "app/app.h"
#include "isam/isam.h"
#include "maillist/match.h"
#include "maillist/record.h"
#include "maillist/utf8_field.h"
#include "platform/platform.h"
#include "winlib/winlib.h"

maillist::WideRecord WideCur{};

namespace {

using maillist::Field;
using maillist::RecordField;
using maillist::WideFields;

maillist::WideRecord WideSaved{};

// One field's place: its row, the column of its label and of its value,
// and the cells it shows (its capacity in characters when 0).  Two columns
// where the fields are short enough: a field of the left column ends
// before the label of the right one.
struct WidePlace {
    Field field;
    int16_t row;
    int16_t labelCol;
    int16_t col;
    int16_t shown;
};

// The label is blank-padded to two columns short of its field, then ':'.
constexpr int16_t kLeftLabel = 2, kLeftField = 16, kRightLabel = 42, kRightField = 54;

constexpr std::array<WidePlace, WideFields.size()> kPlaces{{
    {Field::Entry, 3, kLeftLabel, kLeftField, 0},
    {Field::Name, 4, kLeftLabel, kLeftField, 0},
    {Field::GivenName, 5, kLeftLabel, kLeftField, 0},
    {Field::FamilyName, 6, kLeftLabel, kLeftField, 0},
    {Field::Organization, 7, kLeftLabel, kLeftField, 0},
    {Field::Address1, 8, kLeftLabel, kLeftField, 0},
    {Field::Address2, 9, kLeftLabel, kLeftField, 0},
    {Field::Address3, 10, kLeftLabel, kLeftField, 0},
    {Field::City, 11, kLeftLabel, kLeftField, 0},
    {Field::Region, 12, kLeftLabel, kLeftField, 0},
    {Field::PostalCode, 13, kLeftLabel, kLeftField, 0},
    {Field::Country, 13, kRightLabel, kRightField, 0},
    {Field::Phone, 14, kLeftLabel, kLeftField, 0},
    {Field::Mobile, 14, kRightLabel, kRightField, 0},
    {Field::Fax, 15, kLeftLabel, kLeftField, 0},
    {Field::Type, 15, kRightLabel, kRightField, 0},
    {Field::Email, 16, kLeftLabel, kLeftField, 62},
    {Field::DoNotMail, 17, kLeftLabel, kLeftField, 0},
    {Field::Changed, 17, kRightLabel, kRightField, 0},
}};

constexpr int kWindowWidth = VID_COLS, kWindowHeight = TERM_MIN_ROWS;
constexpr int kLastInnerCol = kWindowWidth - 2;

// The characters a field holds: the entry number's ten digits, a text's
// capacity (half its bytes), a country's, flag's and date's bytes.
constexpr int CapacityOf(const RecordField& f) {
    if (f.kind == maillist::FieldKind::Long) return 10;
    return f.form == maillist::TextForm::Utf8 ? f.width / 2 : f.width;
}

constexpr int ShownOf(const WidePlace& p, const RecordField& f) { return p.shown ? p.shown : CapacityOf(f); }

// The place of each field in WideFields.
constexpr int FieldPlace(Field f) {
    for (size_t i = 0; i < WideFields.size(); ++i)
        if (WideFields[i].id == f) return static_cast<int>(i);
    return -1;
}

// Every field is in the table once, every field (its cursor past the last
// cell included) stays inside the window's frame, and a field in the left
// column ends before the label beside it.
constexpr bool PlacesFit() {
    for (size_t i = 0; i < kPlaces.size(); ++i) {
        const int k = FieldPlace(kPlaces[i].field);
        if (k < 0) return false;
        for (size_t j = 0; j < i; ++j) {
            if (kPlaces[j].field == kPlaces[i].field) return false;
            const int kj = FieldPlace(kPlaces[j].field);
            if (kj < 0) return false;
            if (kPlaces[j].row == kPlaces[i].row && kPlaces[j].col < kPlaces[i].labelCol &&
                kPlaces[j].col + ShownOf(kPlaces[j], WideFields[static_cast<size_t>(kj)]) >= kPlaces[i].labelCol)
                return false;
        }
        if (kPlaces[i].col + ShownOf(kPlaces[i], WideFields[static_cast<size_t>(k)]) > kLastInnerCol) return false;
        if (kPlaces[i].row >= WIDE_STATUS_ROW - 1) return false;
    }
    return true;
}
static_assert(PlacesFit(), "every wide field once, inside the window, above the status line");

constexpr int kTextRoom = [] {
    int n = 0;
    for (const RecordField& f : WideFields) n += CapacityOf(f);
    return n;
}();
std::array<char32_t, kTextRoom> g_chars{};
std::array<UniField, kPlaces.size() + 1> g_form{};

const RecordField& FieldOfPlace(size_t i) { return WideFields[static_cast<size_t>(FieldPlace(kPlaces[i].field))]; }

const bool kFormMade = [] {
    char32_t* text = g_chars.data();
    for (size_t i = 0; i < kPlaces.size(); ++i) {
        const RecordField& f = FieldOfPlace(i);
        const int16_t cap = static_cast<int16_t>(CapacityOf(f));
        const int16_t bytes = static_cast<int16_t>(f.kind == maillist::FieldKind::Long ? 10 : f.width);
        g_form[i] = {kPlaces[i].row, kPlaces[i].col, static_cast<int16_t>(ShownOf(kPlaces[i], f)), cap, bytes, 0, text, 0, 0};
        text += cap;
    }
    g_form[kPlaces.size()] = {-1, -1, 0, 0, 0, 0, nullptr, 0, 0};
    return true;
}();

// ---------------------------------------------------------- texts -------

void AppendUtf8(std::string& out, char32_t c) {
    char bytes[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(bytes, n, static_cast<UChar32>(c));
    out.append(bytes, static_cast<size_t>(n));
}

// The code points of well-formed UTF-8 (LoadFieldText gives no other).
std::u32string CodePoints(const std::string& s) {
    std::u32string out;
    const int32_t length = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(s.data(), i, length, c);
        out += c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
    }
    return out;
}

// A field's characters as UTF-8, trailing blanks left out.
std::string FieldText(const UniField& f) {
    int n = f.capacity;
    while (n > 0 && f.text[n - 1] == U' ') --n;
    std::string out;
    for (int i = 0; i < n; ++i) AppendUtf8(out, f.text[i]);
    return out;
}

// The form shows the record: each field's text, cut at its capacity.
void FormFromRecord(const uint8_t* rec) {
    const std::vector<std::string> texts = maillist::RecordUtf8Texts(rec, maillist::kWideKind);
    for (size_t i = 0; i < kPlaces.size(); ++i) {
        UniField& f = g_form[i];
        const std::u32string chars = CodePoints(texts[static_cast<size_t>(FieldPlace(kPlaces[i].field))]);
        for (int k = 0; k < f.capacity; ++k) f.text[k] = static_cast<size_t>(k) < chars.size() ? chars[static_cast<size_t>(k)] : U' ';
    }
}

// Today, as the record keeps the date of its last change.
std::string Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

// The record the form holds, its change dated today; false with the first
// field refused and why ("country: ...").
bool RecordFromForm(uint8_t* rec, std::string& why) {
    std::vector<std::string> texts(WideFields.size());
    for (size_t i = 0; i < kPlaces.size(); ++i)
        texts[static_cast<size_t>(FieldPlace(kPlaces[i].field))] = FieldText(g_form[i]);
    texts[static_cast<size_t>(FieldPlace(Field::Changed))] = Today();
    maillist::FieldError err;
    if (maillist::RecordFromUtf8Texts(maillist::kWideKind, texts, rec, err)) return true;
    why = err.message;
    return false;
}

// A search that found nothing leaves its query on the form, as the classic
// screen does, until the next command.
bool g_queryShown = false;

void ShowForm() {
    if (!g_queryShown) FormFromRecord(WideCur.data());
    g_queryShown = false;
    for (UniField* f = g_form.data(); f->col != -1; ++f) {
        f->first = 0;
        UniDraw(FormWin, *f, 0);
    }
}

void ClearRecord(maillist::WideRecord& rec) { maillist::BlankRecord(maillist::kWideKind, rec.data()); }

// The date of the last change is Add's and Update's to set.
void DateTyped(bool typed) {
    for (size_t i = 0; i < kPlaces.size(); ++i)
        if (kPlaces[i].field == Field::Changed) g_form[i].flags = typed ? 0 : FF_SKIP;
}

// ---------------------------------------------------------- matching ----

// A condition typed into the query's field, made ready once for every
// record: the one place the wide screen matches a pattern.  The entry
// number matches on its value; a text field by the search by example's
// pattern rules over its characters (maillist/match.h: '?' is one
// character, '*' the rest, '~' without regard to case or accents).  A
// text field's pattern is put into NFC first, as its stored text is, by
// storing it into a scratch record; a pattern the field's form refuses (a
// country "P?") is compared as typed.
struct WideCondition {
    const RecordField* field;
    maillist::WideRecord want;   // the pattern where the field lies
    bool entryOk;                // an entry number that is a number
};

WideCondition ConditionOf(const std::string& pattern, const RecordField& f) {
    WideCondition c{&f, {}, false};
    std::string why;
    if (f.kind == maillist::FieldKind::Long) {
        c.entryOk = maillist::EntryFromText(pattern, c.want.data() + f.offset, why);
    } else if (!maillist::StoreFieldText(c.want.data(), f, pattern, why)) {
        std::memset(c.want.data() + f.offset, ' ', static_cast<size_t>(f.width));
        std::memcpy(c.want.data() + f.offset, pattern.data(), std::min(pattern.size(), static_cast<size_t>(f.width)));
    }
    return c;
}

// Whether the stored field meets the condition.
bool WideFieldMatches(const WideCondition& c, const uint8_t* rec) {
    const RecordField& f = *c.field;
    if (f.kind == maillist::FieldKind::Long)
        return c.entryOk && std::memcmp(c.want.data() + f.offset, rec + f.offset, 4) == 0;
    return maillist::Utf8FieldMatches(c.want.data() + f.offset, rec + f.offset, f.width);
}

std::vector<WideQueryField> QueryOfForm() {
    std::vector<WideQueryField> out;
    for (size_t i = 0; i < kPlaces.size(); ++i) {
        std::string text = FieldText(g_form[i]);
        if (!text.empty()) out.push_back({&FieldOfPlace(i), std::move(text)});
    }
    return out;
}

// The bytes each condition fixes where its field lies: a text pattern's
// literal run (the bytes before its first '*' or '?', none for a '~'
// pattern), which a match holds as they are (characters alike are bytes
// alike, both in NFC), compared in place before a record is copied.
std::vector<FixedBytes> FixedBytesOf(const std::vector<WideCondition>& conditions) {
    std::vector<FixedBytes> out;
    for (const WideCondition& c : conditions) {
        const RecordField& f = *c.field;
        if (f.kind == maillist::FieldKind::Long) continue;
        bool decides = false;
        const uint8_t* at = c.want.data() + f.offset;
        const int run = maillist::PatternLiteralRun(at, f.width, &decides);
        if (run > 0) out.push_back({f.offset, std::string(reinterpret_cast<const char*>(at), static_cast<size_t>(run))});
    }
    return out;
}

bool MeetsAllWide(const uint8_t* rec, void* conditions) {
    for (const WideCondition& c : *static_cast<const std::vector<WideCondition>*>(conditions))
        if (!WideFieldMatches(c, rec)) return false;
    return true;
}

// The search by example over the whole pair in the order of record
// numbers' index, as the classic screen's full scan (the data file read in
// file order, or else record by record): the matches become the current
// list.  The form's fields are the query (SearchWideFor).
int32_t SearchWide(int handle) { return SearchWideFor(handle, QueryOfForm()); }

}  // namespace

int32_t SearchWideFor(int handle, const std::vector<WideQueryField>& query) {
    std::vector<WideCondition> conditions;
    for (const WideQueryField& q : query) conditions.push_back(ConditionOf(q.pattern, *q.field));
    ListClear();
    int32_t count = 0;
    maillist::WideRecord rec{};
    ISMClearPos(handle, IDX_RECNO);
    int32_t recNo = ISMReadKey(handle, IDX_RECNO, 0, rec.data());
    if (recNo != -1 && ScanAllInFileOrder(handle, maillist::kWideRecLen, MeetsAllWide, &conditions, rec.data(), recNo,
                                          &count, FixedBytesOf(conditions))) {
        ListFirst();
        return count;
    }
    if (recNo != -1) {
        // Again, record by record, from where this search began.
        count = 0;
        ListClear();
        ISMClearPos(handle, IDX_RECNO);
        recNo = ISMReadKey(handle, IDX_RECNO, 0, rec.data());
    }
    for (; recNo != -1; recNo = ISMReadNext(handle, IDX_RECNO, rec.data())) {
        if (!MeetsAllWide(rec.data(), &conditions)) continue;
        ++count;
        ListAppend(recNo);
    }
    ListFirst();
    return count;
}

namespace {

// ---------------------------------------------------------- commands ----

// The form's edit loop; Esc puts the record back and says so.
bool EditConfirmed(const char* prompt) {
    const EditAsking asking(prompt);
    if (UniEdit(FormWin, g_form.data(), ATTR_FIELD_EDIT) == KEY_ENTER) return true;
    ShowStatus("Operation Canceled");
    WideCur = WideSaved;
    return false;
}

// The edit of Add and Update, again while the record the form holds is
// refused (a country that is no code, an entry that is no number): the
// status line says which field and why.
bool EditedRecord(const char* prompt, maillist::WideRecord& out) {
    for (;;) {
        if (!EditConfirmed(prompt)) return false;
        std::string why;
        if (RecordFromForm(out.data(), why)) return true;
        ShowStatus("%.47s", why.c_str());
        ShowPrompt(prompt, ATTR_PROMPT);
    }
}

void BeginEmptyEdit(const char* prompt, bool dateTyped) {
    ShowPrompt(prompt, ATTR_PROMPT);
    WideSaved = WideCur;
    ClearRecord(WideCur);
    DateTyped(dateTyped);
    ShowForm();
}

void Search(int handle) {
    BeginEmptyEdit(SearchPrompt, true);
    if (!EditConfirmed(SearchPrompt)) return;
    const int32_t found = SearchWide(handle);
    // Nothing found: the form keeps the query.
    if (found > 0) ISMReadRec(handle, WideCur.data(), ListFirst());
    else g_queryShown = true;
    ShowStatus("%ld Records Found", long(found));
}

void Add(int handle) {
    if (MailFileReadOnly) {
        ShowStatus("%s", kReadOnlyText);
        return;
    }
    BeginEmptyEdit(AddPrompt, false);
    maillist::WideRecord rec{};
    if (!EditedRecord(AddPrompt, rec)) return;
    WideCur = rec;
    int32_t recNo = -1;
    if (ISMAddRec(handle, WideCur.data(), &recNo) == -1) {
        if (!ToldNotSaved()) ShowStatus("Error: Could not Add Record");   // the form keeps what was typed
        return;
    }
    ListInsert(recNo);
    ShowStatus("Record Added");
}

void Update(int handle) {
    if (MailFileReadOnly) {
        ShowStatus("%s", kReadOnlyText);
        return;
    }
    ShowPrompt(UpdatePrompt, ATTR_PROMPT);
    WideSaved = WideCur;
    DateTyped(false);
    const int32_t recNo = ListCurrent();
    // As on the classic screen: the form shows the current record as
    // stored before it is edited, whatever it held.
    if (recNo != -1 && ISMReadRec(handle, WideCur.data(), recNo) == -1) {
        WideCur = WideSaved;
        ShowForm();
        ShowStatus("Error: Could Not Update Record");
        return;
    }
    ShowForm();
    if (recNo == -1) {
        ShowStatus("No Current Record");
        return;
    }
    maillist::WideRecord rec{};
    if (!EditedRecord(UpdatePrompt, rec)) return;
    WideCur = rec;
    if (ISMUpdRec(handle, WideCur.data(), recNo) == -1) {
        if (!ToldNotSaved()) ShowStatus("Error: Could Not Update Record");
    } else {
        ShowStatus("Record Updated");
    }
}

void Move(int handle, int32_t (*step)()) {
    const int32_t recNo = step();
    if (recNo == -1) {
        ShowStatus("No More Rows This in Direction");
        return;
    }
    ISMReadRec(handle, WideCur.data(), recNo);
}

void Delete(int handle) {
    if (MailFileReadOnly) {
        ShowStatus("%s", kReadOnlyText);
        return;
    }
    const int32_t recNo = ListCurrent();
    if (recNo == -1) {
        ShowStatus("No Current Record");
        return;
    }
    // As on the classic screen: the question is asked over the current
    // record as stored, drawn first when the form held something else.
    maillist::WideRecord stored{};
    if (ISMReadRec(handle, stored.data(), recNo) == -1) {
        ShowStatus("Error during ISMDelRec");
        return;
    }
    if (stored != WideCur) {
        WideCur = stored;
        ShowForm();
    }
    AskAndDelete(handle, recNo, [] { ClearRecord(WideCur); });
}

// The Print command of either kind (print_menu.cpp); it reads the list's
// records itself, leaving the list at the last one read, which the form
// then shows.
void Print(int handle) {
    PrintOfKind(handle, maillist::kWideKind);
    if (const int32_t recNo = ListCurrent(); recNo != -1) ISMReadRec(handle, WideCur.data(), recNo);
}

// F1 on the wide screen: its own commands (L among them, P's two prints)
// in the classic help's window, and in the box below it how to move
// between its fields, that they are all on this one page (no PgDn/PgUp),
// and what the search's wildcards do.  Both a row higher than the classic
// screen's, so that the box has room for its three lines above the frame's
// last row.
const ScreenLabel WideHelpLabels[] = {
    {1, 2, "S = Search the file for matching records."},
    {2, 2, "A = Add a record to the file."},
    {3, 2, "U = Update the current record."},
    {4, 2, "F = Move forward in the current list."},
    {5, 2, "B = Move backwards in the current list."},
    {6, 2, "D = Delete the current record."},
    {7, 2, "P = Print labels for the list, or an envelope."},
    {8, 2, "L = List view: find, pick, sort (F2-F5)."},
    {9, 2, "E = Exit the data entry screen."},
    {11, 2, "Press Any Key"},
    {-1, -1, nullptr},
};
const ScreenLabel WideMoreHelpLabels[] = {
    {1, 2, "Tab/Down, Shift-Tab/Up: next, previous field."},
    {2, 2, "Every field is on this page: no PgDn or PgUp."},
    {3, 2, "In S: * the rest, ? a letter, ~ folds accents."},
    {-1, -1, nullptr},
};

// A typed character the form did not take.
void SayRefused(char32_t ch, UniRefusal why) {
    if (why == UniRefusal::Full) SayAboutChar(ch, {"does not fit: the field is full", "field full"});
    else SayAboutChar(ch, {"is not one column wide: not typed", "not one column wide"});
}

void DrawWideLabels(int win) {
    WinFunc(win, WF_PRINT, 1, 2, CommandLine, ATTR_COMMAND);
    for (size_t i = 0; i < kPlaces.size(); ++i) {
        char label[20];
        const int width = kPlaces[i].col - kPlaces[i].labelCol - 2;
        std::snprintf(label, sizeof label, "%-*.*s:", width, width, FieldOfPlace(i).label);
        WinFunc(win, WF_PRINT, int{kPlaces[i].row}, int{kPlaces[i].labelCol}, label, ATTR_COMMAND);
    }
}

}  // namespace

void CreateWideEntryWindows(int& formWin, int& statusWin) {
    WinFunc(formWin, WF_CREATE, 0, 0, kWindowWidth, kWindowHeight, 0x17, 3);
    WinFunc(statusWin, WF_CREATE, WIDE_STATUS_ROW, WIDE_STATUS_COL, 60, 1, 0x70, -1);
    DrawWideLabels(formWin);
    WinFunc(formWin, WF_SHOW, 0);   // no shadow: the window fills the screen
    WinFunc(statusWin, WF_PRINT, 0, 1, "Help = FN1", 0x70);
    WinFunc(statusWin, WF_SHOW, 0);
    WinFunc(formWin, WF_SETCURSOR, 1, 55);
}

void WideEntryScreen(int& formWin, int& statusWin, int handle) {
    FormWin = formWin;
    StatusWin = statusWin;
    UniSetRefusedHook(SayRefused);
    ClearRecord(WideCur);
    ShowForm();
    ShowOpeningNotices(handle);
    for (;;) {
        int key = toupper(KbdGetch());
        if (key == 'E') break;
        if (key == 0) key = KbdGetch() << 8;
        ShowStatus("%s", "");
        switch (key) {
            case 'S': Search(handle); break;
            case 'A': Add(handle); break;
            case 'U': Update(handle); break;
            case 'F': Move(handle, ListNext); break;
            case 'B': Move(handle, ListPrev); break;
            case 'D': Delete(handle); break;
            case 'P': Print(handle); break;
            case KEY_F1: ShowHelpOf({WideHelpLabels, 5, WideMoreHelpLabels, 19, 3}); break;
            case 'L': ShowListViewOfKind(handle, maillist::kWideKind, WideCur.data()); break;
            default: break;
        }
        ShowForm();
        ShowPrompt(CommandLine, ATTR_COMMAND);
    }
    UniSetRefusedHook(nullptr);
}
