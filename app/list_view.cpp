// list_view.cpp - L on the data-entry screen: the records of the current
// list (or, with none, every record in record-number order) in a window
// over the form, one row a record, with a find that narrows the rows as one
// types and function keys that put the current list in another order.
//
//   Up, Down, PgUp, PgDn, Home, End   move the highlight
//   Enter                             its record becomes the current one
//   Esc                               closes the view, nothing changed
//   letters, digits, signs            find: only the records whose name,
//                                     address lines or city hold what was
//                                     typed, case and accents ignored
//   Backspace                         takes the last letter of the find back
//   F2 name, F3 ZIP, F4 city,         the current list sorted so (F/B and
//   F5 record order                   printing then follow it)
//
// Only the rows on the screen are read to be drawn.  A find reads every
// record it tests once (the first letter all of them, each further letter
// only those the find left, since a longer find holds the shorter one);
// the sets of each length are kept, so Backspace reads nothing.
//
// A pair of wide records shows the same view over its own fields: the
// columns entry, name, city, country and postal code (each letter as it is,
// one a cell, as the wide form shows it; a character one cell cannot show
// as its code page 437 stand-in), the find over the name, address1 to
// address3 and city folded as "~" folds them (Ł as l), echoed as typed, and
// F3 sorting by postal code.
// Its sorts go by the tool's --sort order for UTF-8 text (ICU's root
// collator, maillist/select.h), so the view and an export agree.
//
// Where nothing says otherwise, the choices here: with no current list,
// Enter makes every record (in the order shown) the current list, so that
// F and B go on from the record picked; a sort with no current list makes
// one of every record in that order.  A sort is a change of the list and
// stays when the view is closed with Esc.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "index/index.h"
#include "isam/isam.h"
#include "maillist/encoding.h"
#include "maillist/fold.h"
#include "maillist/record.h"
#include "maillist/select.h"
#include "maillist/utf8_field.h"
#include "platform/platform.h"
#include "winlib/winlib.h"

#include <unicode/utf8.h>

namespace {

// The window lies over the form window, frame and all.
constexpr int kTop = 4, kLeft = 9, kWidth = 62, kHeight = 16;
constexpr int kHeaderRow = 1, kFirstRow = 2, kRows = 12, kFindRow = 14, kBottomRow = 15;
constexpr int kFindCol = 8;   // after "Find: "
constexpr int ATTR_VIEW = 0x17, ATTR_LABEL = 0x16, ATTR_HIGHLIGHT = 0x70;

// The columns of a row: entry number, name, city, state, ZIP.
struct Column {
    int col, width;
};
constexpr Column kEntry{1, 7}, kName{9, 21}, kCity{31, 15}, kState{47, 2}, kZip{50, 10};

constexpr uint16_t KEY_F2 = 0x3C00, KEY_F3 = 0x3D00, KEY_F4 = 0x3E00, KEY_F5 = 0x3F00;

struct ListView {
    int handle = -1;
    const maillist::RecordKind* kind = &maillist::kClassicKind;
    bool wide = false;           // a kind other than the classic one
    std::vector<int32_t> all;    // the record numbers in the list's order
    bool fromList = false;       // `all` is the current list (else every record)
    std::string find;            // stored bytes typed; UTF-8 on a wide pair
    // narrowed[k]: positions in `all` of the records that hold the first
    // k + 1 letters of the find, in the list's order.
    std::vector<std::vector<uint32_t>> narrowed;
    size_t cursor = 0;           // the highlighted row, from 0
    size_t top = 0;              // the row at the window's first row

    size_t Count() const { return find.empty() ? all.size() : narrowed.back().size(); }
    size_t PositionOf(size_t row) const { return find.empty() ? row : narrowed.back()[row]; }
    int32_t RecNoOf(size_t row) const { return all[PositionOf(row)]; }
};

// Every live record's number, ascending.
std::vector<int32_t> EveryRecord(int handle, int recLen) {
    std::vector<int32_t> out;
    std::vector<uint8_t> rec(static_cast<size_t>(recLen));
    ISMClearPos(handle, IDX_RECNO);
    const int32_t first = ISMReadKey(handle, IDX_RECNO, 0, rec.data());
    if (first == -1) return out;
    out.push_back(first);
    constexpr int kRun = 4096;
    for (;;) {
        const size_t have = out.size();
        out.resize(have + kRun);
        const int got = ISMNextKeys(handle, IDX_RECNO, out.data() + have, kRun);
        out.resize(have + static_cast<size_t>(got < 0 ? 0 : got));
        if (got < kRun) break;
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The name, address lines and city of a record, folded, one line each.
size_t FoldedFields(const uint8_t* rec, char* out) {
    size_t n = 0;
    for (size_t off : {offsetof(NameAddrRec, name), offsetof(NameAddrRec, addr1), offsetof(NameAddrRec, addr2)}) {
        n += maillist::FoldStoredTo(rec + off, 30, out + n);
        out[n++] = '\n';
    }
    n += maillist::FoldStoredTo(rec + offsetof(NameAddrRec, city), 25, out + n);
    return n;
}
constexpr size_t kFoldedMax = (30 * 3 + 25) * maillist::kFoldMax + 3;

const maillist::RecordField& WideField(const ListView& v, maillist::Field id) {
    return *maillist::FindField(*v.kind, id);
}

// The same of a wide record: name, address1 to address3 and city.
std::string WideFolded(const ListView& v, const uint8_t* rec) {
    using maillist::Field;
    std::string out;
    for (Field id : {Field::Name, Field::Address1, Field::Address2, Field::Address3, Field::City}) {
        if (!out.empty()) out += '\n';
        out += maillist::FoldText(maillist::LoadFieldText(rec, WideField(v, id)));
    }
    return out;
}

// Reads the records at the given positions of `all`, calling take(i, rec)
// for the i-th of them; a record that cannot be read is passed as null.
template <typename Take>
void ReadEach(const ListView& v, const std::vector<uint32_t>* positions, Take take) {
    const size_t n = positions ? positions->size() : v.all.size();
    std::vector<uint8_t> rec(static_cast<size_t>(v.kind->length));
    for (size_t i = 0; i < n; ++i) {
        const int32_t recNo = v.all[positions ? (*positions)[i] : i];
        take(i, ISMReadSlots(v.handle, recNo, rec.data(), 1) == 1 ? rec.data() : nullptr);
    }
}

// The positions among `from` (all when null) of the records that hold the
// folded needle in their name, address lines or city.
std::vector<uint32_t> Narrow(const ListView& v, const std::vector<uint32_t>* from, const std::string& needle) {
    std::vector<uint32_t> out;
    char folded[kFoldedMax];
    std::string wideFolded;
    ReadEach(v, from, [&](size_t i, const uint8_t* rec) {
        if (!rec) return;
        const char* text = folded;
        size_t n;
        if (v.wide) {
            wideFolded = WideFolded(v, rec);
            text = wideFolded.data();
            n = wideFolded.size();
        } else {
            n = FoldedFields(rec, folded);
        }
        if (memmem(text, n, needle.data(), needle.size()) != nullptr)
            out.push_back(from ? (*from)[i] : static_cast<uint32_t>(i));
    });
    return out;
}

// Where the letter of the find that starts at `at` ends: a stored byte is
// one letter, on a wide pair a character is (a lead byte and the bytes that
// continue it).
size_t LetterEnd(const ListView& v, const std::string& find, size_t at) {
    size_t end = at + 1;
    while (v.wide && end < find.size() && U8_IS_TRAIL(static_cast<uint8_t>(find[end]))) ++end;
    return end;
}

size_t Letters(const ListView& v, const std::string& find) {
    size_t n = 0;
    for (size_t at = 0; at < find.size(); at = LetterEnd(v, find, at)) ++n;
    return n;
}

// The find with one more letter: the set of each length is kept.
void FindMore(ListView& v, std::string_view letter) {
    v.find += letter;
    const std::string needle =
        v.wide ? maillist::FoldText(v.find)
               : maillist::FoldStored(reinterpret_cast<const uint8_t*>(v.find.data()), v.find.size());
    const std::vector<uint32_t>* from = v.narrowed.empty() ? nullptr : &v.narrowed.back();
    v.narrowed.push_back(Narrow(v, from, needle));
}

// The row of the position in `all`, or the first row when it is not shown.
size_t RowOfPosition(const ListView& v, size_t position) {
    if (v.find.empty()) return position < v.all.size() ? position : 0;
    const std::vector<uint32_t>& rows = v.narrowed.back();
    auto it = std::lower_bound(rows.begin(), rows.end(), static_cast<uint32_t>(position));
    return it != rows.end() && *it == position ? static_cast<size_t>(it - rows.begin()) : 0;
}

void Keep(ListView& v) {
    const size_t count = v.Count();
    if (count == 0) {
        v.cursor = v.top = 0;
        return;
    }
    v.cursor = std::min(v.cursor, count - 1);
    if (v.cursor < v.top) v.top = v.cursor;
    if (v.cursor >= v.top + kRows) v.top = v.cursor + 1 - kRows;
}

// A stored text for a cell: zero bytes as blanks, cut or padded to width.
std::string Cell(const char* stored, size_t len, int width) {
    std::string s(stored, std::min(len, static_cast<size_t>(width)));
    std::replace(s.begin(), s.end(), '\0', ' ');
    s.resize(static_cast<size_t>(width), ' ');
    return s;
}

void Put(int& win, int row, Column c, const std::string& text, int attr) {
    WinFunc(win, WF_PRINT, row, c.col, text.c_str(), attr);
}

// Draws UTF-8 text from (row, col) in at most `width` cells and gives the
// cells it took.  A character one cell shows (VidCellChar) goes in as
// itself through WF_PUTGLYPH, so the window keeps it over its cell and
// shows it again wherever the cell is redrawn; any other (a wide character,
// a combining mark alone) goes in as its code page 437 stand-in, "?" where
// it has none.  The cells after the text are left as they are.
int PutText(int& win, int row, int col, std::string_view text, int width, int attr) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int cells = 0;
    std::string one;
    for (size_t at = 0, end = 0; at < text.size() && cells < width; at = end) {
        UChar32 c;
        U8_NEXT_UNSAFE(bytes, end, c);
        if (VidCellChar(static_cast<char32_t>(c))) {
            WinFunc(win, WF_PUTGLYPH, row, col + cells++, static_cast<int>(c), attr);
            continue;
        }
        maillist::EncodingError err;
        if (!maillist::TextToStored(text.substr(at, end - at), maillist::TextEncoding::Utf8, true, one, err)) one = "?";
        std::replace(one.begin(), one.end(), '\0', ' ');
        one.resize(std::min(one.size(), static_cast<size_t>(width - cells)));
        WinFunc(win, WF_PRINT, row, col + cells, one.c_str(), attr);
        cells += static_cast<int>(one.size());
    }
    return cells;
}

void PutWide(int& win, int row, Column c, const ListView& v, const uint8_t* rec, maillist::Field id, int attr) {
    PutText(win, row, c.col, maillist::LoadFieldText(rec, WideField(v, id)), c.width, attr);
}

void DrawWideRow(int& win, const ListView& v, int row, int32_t recNo, int attr) {
    using maillist::Field;
    std::vector<uint8_t> rec(static_cast<size_t>(v.kind->length));
    if (ISMReadRec(v.handle, rec.data(), recNo) == -1) {
        Put(win, row, kName, "(record " + std::to_string(recNo) + " cannot be read)", attr);
        return;
    }
    const std::string number = maillist::LoadFieldText(rec.data(), WideField(v, Field::Entry));
    Put(win, row, kEntry, Cell(number.data(), number.size(), kEntry.width), attr);
    PutWide(win, row, kName, v, rec.data(), Field::Name, attr);
    PutWide(win, row, kCity, v, rec.data(), Field::City, attr);
    PutWide(win, row, kState, v, rec.data(), Field::Country, attr);
    PutWide(win, row, kZip, v, rec.data(), Field::PostalCode, attr);
}

void DrawRow(int& win, const ListView& v, int row, size_t index) {
    const int attr = index == v.cursor ? ATTR_HIGHLIGHT : ATTR_VIEW;
    WinFunc(win, WF_PRINT, row, 1, std::string(kWidth - 2, ' ').c_str(), attr);
    if (index >= v.Count()) return;
    if (v.wide) return DrawWideRow(win, v, row, v.RecNoOf(index), attr);
    NameAddrRec rec;
    const int32_t recNo = v.RecNoOf(index);
    if (ISMReadRec(v.handle, &rec, recNo) == -1) {
        Put(win, row, kName, "(record " + std::to_string(recNo) + " cannot be read)", attr);
        return;
    }
    const int32_t entry = LoadLong(rec.entryNo);
    const std::string number = entry == EMPTY_LONG ? "" : std::to_string(entry);
    Put(win, row, kEntry, Cell(number.data(), number.size(), kEntry.width), attr);
    Put(win, row, kName, Cell(rec.name, sizeof rec.name, kName.width), attr);
    Put(win, row, kCity, Cell(rec.city, sizeof rec.city, kCity.width), attr);
    Put(win, row, kState, Cell(rec.state, sizeof rec.state, kState.width), attr);
    Put(win, row, kZip, Cell(rec.zip, sizeof rec.zip, kZip.width), attr);
}

std::string CountText(const ListView& v) {
    const std::string total = std::to_string(v.all.size());
    return v.find.empty() ? " " + total + (v.all.size() == 1 ? " record " : " records ")
                          : " " + std::to_string(v.Count()) + " of " + total + " ";
}

void Draw(int& win, const ListView& v) {
    for (int r = 0; r < kRows; ++r) DrawRow(win, v, kFirstRow + r, v.top + static_cast<size_t>(r));
    WinFunc(win, WF_PRINT, kFindRow, 1, std::string(kWidth - 2, ' ').c_str(), ATTR_VIEW);
    int findCells = static_cast<int>(v.find.size());
    if (v.wide) {
        WinFunc(win, WF_PRINT, kFindRow, 2, "Find: ", ATTR_LABEL);
        findCells = PutText(win, kFindRow, kFindCol, v.find, kWidth - 2 - kFindCol, ATTR_LABEL);
    } else {
        const std::string find = "Find: " + v.find;
        WinFunc(win, WF_PRINT, kFindRow, 2, find.c_str(), ATTR_LABEL);
    }
    // The bottom frame row: the count on the left, the sort keys on the right.
    WinFunc(win, WF_PRINT, kBottomRow, 1, std::string(kWidth - 2, '\xC4').c_str(), ATTR_VIEW);
    WinFunc(win, WF_PRINT, kBottomRow, 2, CountText(v).c_str(), ATTR_VIEW);
    const char* keys = v.wide ? " F2 Name  F3 Postal  F4 City  F5 Record order "
                              : " F2 Name  F3 ZIP  F4 City  F5 Record order ";
    WinFunc(win, WF_PRINT, kBottomRow, kWidth - 2 - static_cast<int>(strlen(keys)), keys, ATTR_VIEW);
    WinFunc(win, WF_SETCURSOR, kFindRow, kFindCol + findCells);
    WinFunc(win, WF_REFRESH, 0, 0, kWidth, kHeight);
}

// The sort key of a record: its field folded (so that case and accents do
// not part names that belong together), cut to 32 bytes; ties keep the
// list's order.
using SortKey = std::array<char, 32>;

void Sort(ListView& v, uint16_t key) {
    const long current = v.fromList ? ListCurrentPosition() : -1;
    const int32_t currentRec = current >= 0 ? v.all[static_cast<size_t>(current)] : -1;
    const int32_t highlighted = v.Count() ? v.RecNoOf(v.cursor) : -1;
    if (key == KEY_F5) {
        std::sort(v.all.begin(), v.all.end());
    } else if (v.wide) {
        maillist::SortOrder order;
        std::string err;
        maillist::SortOrderFor(*v.kind, key == KEY_F2 ? "name" : key == KEY_F3 ? "postal_code" : "city", order, err);
        std::vector<std::pair<std::string, int32_t>> keyed(v.all.size());
        ReadEach(v, nullptr, [&](size_t i, const uint8_t* rec) {
            keyed[i] = {rec ? maillist::SortKey(order, rec) : std::string(), v.all[i]};
        });
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t i = 0; i < keyed.size(); ++i) v.all[i] = keyed[i].second;
    } else {
        const size_t off = key == KEY_F2 ? offsetof(NameAddrRec, name)
                           : key == KEY_F3 ? offsetof(NameAddrRec, zip) : offsetof(NameAddrRec, city);
        const size_t len = key == KEY_F2 ? 30 : key == KEY_F3 ? 10 : 25;
        std::vector<std::pair<SortKey, int32_t>> keyed(v.all.size());
        char folded[30 * maillist::kFoldMax];
        ReadEach(v, nullptr, [&](size_t i, const uint8_t* rec) {
            SortKey k{};
            if (rec) {
                const size_t n = maillist::FoldStoredTo(rec + off, len, folded);
                std::copy_n(folded, std::min(n, k.size()), k.begin());
            }
            keyed[i] = {k, v.all[i]};
        });
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t i = 0; i < keyed.size(); ++i) v.all[i] = keyed[i].second;
    }
    // The list in its new order, its current record still current.
    size_t keepAt = 0;
    if (currentRec != -1) keepAt = static_cast<size_t>(std::find(v.all.begin(), v.all.end(), currentRec) - v.all.begin());
    ListReplace(v.all, keepAt);
    if (currentRec == -1) ListGoTo(0);
    v.fromList = true;
    // The find again over the new order, letter by letter; the highlight
    // stays on its record.
    const std::string find = v.find;
    v.find.clear();
    v.narrowed.clear();
    for (size_t at = 0, end = 0; at < find.size(); at = end) {
        end = LetterEnd(v, find, at);
        FindMore(v, std::string_view(find).substr(at, end - at));
    }
    const size_t at = static_cast<size_t>(std::find(v.all.begin(), v.all.end(), highlighted) - v.all.begin());
    v.cursor = RowOfPosition(v, at);
}

// The stored letter a key types into the find, or 0 for none.
char FindLetter(uint16_t key) {
    const int ch = key & 0xFF;
    if ((key >> 8) != 0 && ch >= 0x20 && ch <= 0x7E) return static_cast<char>(ch);
    if ((key >> 8) == 0 && Cp437Typable(static_cast<uint8_t>(ch))) return static_cast<char>(ch);
    if ((key >> 8) == 0 && KbdKeyChar() != 0) {
        // A letter code page 437 lacks: its stand-in, as the form types it.
        const std::string s = maillist::StoredStandIn(KbdKeyChar());
        if (s.size() == 1) return s[0];
    }
    return 0;
}

// What a key types into the find: the classic pair's stored letter; on a
// wide pair the character typed, as UTF-8.  Empty for none.
std::string FindText(const ListView& v, uint16_t key) {
    if (!v.wide) {
        const char letter = FindLetter(key);
        return letter ? std::string(1, letter) : std::string();
    }
    const char32_t ch = UniTypedChar(key);
    std::string out;
    if (ch == 0) return out;
    std::array<uint8_t, U8_MAX_LENGTH> bytes{};
    size_t n = 0;
    U8_APPEND_UNSAFE(bytes.data(), n, static_cast<UChar32>(ch));
    out.assign(reinterpret_cast<const char*>(bytes.data()), n);
    return out;
}

}  // namespace

void ShowListView(int handle) { ShowListViewOfKind(handle, maillist::kClassicKind, reinterpret_cast<uint8_t*>(&CurRec)); }

void ShowListViewOfKind(int handle, const maillist::RecordKind& kind, uint8_t* current) {
    // Records of another length are never read into buffers of this kind's.
    IndexFileSlot header{};
    if (ISMGetHeader(handle, &header) != 0 || IdxGet16(header.header + IFH_REC_LEN) != kind.length) return;
    ListView v;
    v.handle = handle;
    v.kind = &kind;
    v.wide = &kind != &maillist::kClassicKind;
    v.all = ListNumbers();
    v.fromList = !v.all.empty();
    if (v.fromList) {
        const long at = ListCurrentPosition();
        v.cursor = at >= 0 ? static_cast<size_t>(at) : 0;
    } else {
        v.all = EveryRecord(handle, kind.length);
    }
    Keep(v);

    const SavedCursor saved = SaveCursor();
    int win = -1;
    WinFunc(win, WF_CREATE, kTop, kLeft, kWidth, kHeight, ATTR_VIEW, 0);
    WinFunc(win, WF_PRINT, 0, (kWidth - 6) / 2, " List ", ATTR_VIEW);
    WinFunc(win, WF_PRINT, kHeaderRow, kEntry.col, "Entry", ATTR_LABEL);
    WinFunc(win, WF_PRINT, kHeaderRow, kName.col, "Name", ATTR_LABEL);
    WinFunc(win, WF_PRINT, kHeaderRow, kCity.col, "City", ATTR_LABEL);
    WinFunc(win, WF_PRINT, kHeaderRow, kState.col, v.wide ? "CC" : "St", ATTR_LABEL);
    WinFunc(win, WF_PRINT, kHeaderRow, kZip.col, v.wide ? "Postal" : "ZIP", ATTR_LABEL);
    WinFunc(win, WF_SHOW, 1);
    WinFunc(win, WF_SETSHAPE, WIN_CURSOR_VISIBLE);
    for (;;) {
        Draw(win, v);
        const uint16_t key = KbdReadKey();
        const size_t count = v.Count();
        if (key == KEY_ESC) break;
        if (key == KEY_ENTER) {
            if (count == 0) continue;
            const size_t position = v.PositionOf(v.cursor);
            if (v.fromList) ListGoTo(position);
            else ListReplace(v.all, position);
            ISMReadRec(handle, current, v.all[position]);
            break;
        }
        switch (key) {
            case KEY_UP: if (v.cursor > 0) --v.cursor; break;
            case KEY_DOWN: ++v.cursor; break;
            case KC_PGUP: v.cursor = v.cursor > kRows ? v.cursor - kRows : 0; break;
            case KC_PGDN: v.cursor += kRows; break;
            case KC_HOME: v.cursor = 0; break;
            case KC_END: v.cursor = count ? count - 1 : 0; break;
            case KEY_F2: case KEY_F3: case KEY_F4: case KEY_F5: Sort(v, key); break;
            case KEY_BACKSPACE:
                if (!v.find.empty()) {
                    const size_t at = count ? v.PositionOf(v.cursor) : 0;
                    size_t last = v.find.size() - 1;
                    while (v.wide && last > 0 && U8_IS_TRAIL(static_cast<uint8_t>(v.find[last]))) --last;
                    v.find.resize(last);
                    v.narrowed.pop_back();
                    v.cursor = RowOfPosition(v, at);
                }
                break;
            default:
                if (const std::string letter = FindText(v, key); !letter.empty()) {
                    const size_t at = count ? v.PositionOf(v.cursor) : 0;
                    if (Letters(v, v.find) < kWidth - 10) {
                        FindMore(v, letter);
                        v.cursor = RowOfPosition(v, at);
                        v.top = 0;
                    }
                }
                break;
        }
        Keep(v);
    }
    HideAndFree(win);
    RestoreCursor(saved);
}
