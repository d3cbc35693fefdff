// A scripted session of the whole program on the headless platform.
//
// A session is a script of keys given to the real main menu.  Run() starts
// from a clean machine (the platform, the windows, the program-wide buffers
// and list, the files of the working directory as they were when the
// session was made) and lets the program read the script; when the keys run
// out the end handler throws, so the screen is left exactly as it stood at
// that wait for a key.  A test checks the screen, adds keys and runs again:
// every run replays the whole script, so each checkpoint sees the state that
// the keys so far lead to.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <sys/stat.h>

#include <unicode/utf8.h>

#include "isam/isam.h"
#include "tests/app/app_fixture.h"
#include "winlib/winlib.h"
#include "maillist/record.h"

constexpr int SCREEN_PAGE = 1;   // the program draws on page 1

inline const uint8_t* CellAt(int row, int col) {
    return VidMemory() + SCREEN_PAGE * VID_PAGE_SIZE + row * 160 + col * 2;
}
inline char ScreenChar(int row, int col) { return static_cast<char>(CellAt(row, col)[0]); }
inline int ScreenAttr(int row, int col) { return CellAt(row, col)[1]; }
inline std::string ScreenText(int row, int col, int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += ScreenChar(row, col + i);
    return s;
}
inline std::string Utf8(char32_t c) {
    std::array<uint8_t, U8_MAX_LENGTH> bytes{};
    size_t n = 0;
    U8_APPEND_UNSAFE(bytes.data(), n, static_cast<UChar32>(c));
    return std::string(reinterpret_cast<const char*>(bytes.data()), n);
}

// What the terminal shows in n cells from (row, col), as UTF-8: the
// character kept over a cell, else the cell's code page 437 byte.
inline std::string Shown(int row, int col, int n) {
    std::string out;
    for (int i = 0; i < n; i++) {
        const char32_t kept = VidCharShown(row, col + i);
        out += Utf8(kept ? kept : Cp437Char(CellAt(row, col + i)[0]));
    }
    return out;
}

// The characters of UTF-8 text.
inline int Chars(const std::string& s) {
    int n = 0;
    for (char c : s) n += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
    return n;
}

inline std::string ScreenRow(int row) { return ScreenText(row, 0, VID_COLS); }
// The whole page, characters and attributes.
inline std::string ScreenDump() {
    return std::string(reinterpret_cast<const char*>(CellAt(0, 0)), VID_ROWS * 160);
}
// Every cell of a run has the attribute.
inline bool AttrRun(int row, int col, int n, int attr) {
    for (int i = 0; i < n; i++) {
        if (ScreenAttr(row, col + i) != attr) return false;
    }
    return true;
}
// The text stands at (row, col), every character in the attribute.
inline ::testing::AssertionResult TextAt(int row, int col, const std::string& text, int attr) {
    const std::string got = ScreenText(row, col, static_cast<int>(text.size()));
    if (got != text) {
        return ::testing::AssertionFailure() << "row " << row << " col " << col << ": \"" << got
                                             << "\" instead of \"" << text << "\"\nrow: \""
                                             << ScreenRow(row) << "\"";
    }
    for (size_t i = 0; i < text.size(); i++) {
        if (ScreenAttr(row, col + int(i)) != attr) {
            return ::testing::AssertionFailure() << "row " << row << " col " << col + i << ": attribute "
                                                 << std::hex << ScreenAttr(row, col + int(i))
                                                 << " instead of " << attr;
        }
    }
    return ::testing::AssertionSuccess();
}

struct CursorState {
    int row, col, shape;
    bool operator==(const CursorState&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const CursorState& c) {
    return os << "(" << c.row << ", " << c.col << ", 0x" << std::hex << c.shape << std::dec << ")";
}
// The hardware cursor on the displayed page.
inline CursorState Cursor() {
    CursorState c{};
    VidCursorPos(VidDisplayedPage(), &c.row, &c.col);
    c.shape = VidCursorShape();
    return c;
}

// Key helpers: a plain character, an extended key (scan code only).
inline uint16_t Ch(char c) { return KbdCodeFor(c); }
constexpr uint16_t ALT_N = 0x3100;

// Puts every piece of program-wide state back as at program start, as far
// as the tests need: windows freed, files closed, buffers and list empty.
inline void ResetProgramState() {
    for (int h = 0; h < WIN_SLOTS; h++) {
        int slot = h;
        WinFunc(slot, WF_HIDE);
        WinFunc(slot, WF_FREE);
    }
    WinList = WinListEnds{nullptr, nullptr};
    if (MailFile != -1) ISMClose(MailFile);
    MailFile = -1;
    BaseWin = FormWin = StatusWin = -1;
    ListClear();
    CurRec = SavedRec = ScanRec = NameAddrRec{};
    WideCur = {};
    CritErrFlag = 0;
    ForgetSettingsRead();   // a session's settings are the test's own
}

class Session {
public:
    explicit Session(const TempWorkDir& dir) : dir_(dir) {
        for (const char* name : {"maillst_.DAT", "maillst_.IDX"}) {
            if (FileExists(dir.file(name))) {
                initialFiles_[name] = ReadFileBytes(dir.file(name));
                struct stat st{};
                if (stat(dir.file(name).c_str(), &st) == 0) initialModes_[name] = st.st_mode & 07777;
            }
        }
    }

    Session& Keys(std::initializer_list<uint16_t> codes) {
        keys_.insert(keys_.end(), codes);
        return *this;
    }
    // Printable text, each character with its US scan code.
    Session& Type(const char* text) {
        for (const char* p = text; *p; p++) keys_.push_back(Ch(*p));
        return *this;
    }
    Session& Key(uint16_t code) {
        keys_.push_back(code);
        return *this;
    }
    // UTF-8 text as a terminal of a UTF-8 locale gives it: printable ASCII
    // with its US scan code, every other character through KbdPushChar.
    Session& TypeUtf8(const std::string& text) {
        for (size_t i = 0; i < text.size();) {
            const auto b = static_cast<uint8_t>(text[i]);
            const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
            for (int k = 1; k < n; k++) c = (c << 6) | (static_cast<uint8_t>(text[i + static_cast<size_t>(k)]) & 0x3F);
            i += static_cast<size_t>(n);
            if (c < 0x80) {
                keys_.push_back(Ch(static_cast<char>(c)));
            } else {
                keys_.push_back(0);
                chars_[keys_.size() - 1] = c;
            }
        }
        return *this;
    }
    size_t KeyCount() const { return keys_.size(); }

    // Makes the nth operation of the kind, counted from the start of every
    // later run, fail with err.
    void FailAt(FaultOp op, long nth, int err) { faults_.push_back({op, nth, err}); }
    // The number of operations of the kind that the script so far performs:
    // FailAt(op, OpsSoFar(op) + 1, err) fails the first one of the next keys.
    long OpsSoFar(FaultOp op) {
        Run();
        return FaultCount(op);
    }

    // From the start of every later run, no file may grow past this size
    // (the session's files are laid out before the limit takes effect).
    void LimitFileSize(long bytes) { sizeLimit_ = bytes; }

    // The printer destination of every later run (default: out.prn here).
    void PrintTo(const std::string& destination) { printer_ = destination; }

    // Replays the script from a clean start.  True when the program ended
    // (menu choice 3); its status is then in status().
    bool Run() {
        ResetProgramState();
        PlatStartHeadless();
        KbdSetEndHandler(ThrowOutOfKeys);
        PrnSetDestination(printer_.empty() ? dir_.file("out.prn").c_str() : printer_.c_str());
        for (const char* name : {"maillst_.DAT", "maillst_.IDX", "out.prn"}) std::remove(dir_.file(name).c_str());
        for (const auto& [name, bytes] : initialFiles_) {
            std::ofstream(dir_.file(name), std::ios::binary) << bytes;
            chmod(dir_.file(name).c_str(), initialModes_[name]);
        }
        FaultClear();
        for (const Fault& f : faults_) FaultInject(f.op, f.nth, f.err);
        for (size_t i = 0; i < keys_.size(); i++) {
            if (auto c = chars_.find(i); c != chars_.end()) KbdPushChar(c->second);
            else KbdPush(keys_[i]);
        }
        std::optional<FileSizeLimit> limit;
        if (sizeLimit_ > 0) limit.emplace(sizeLimit_);
        try {
            status_ = RunMainMenu();
            return true;
        } catch (const OutOfKeys&) {
            return false;
        }
    }
    int status() const { return status_; }

private:
    struct Fault {
        FaultOp op;
        long nth;
        int err;
    };
    const TempWorkDir& dir_;
    std::map<std::string, std::string> initialFiles_;
    std::map<std::string, mode_t> initialModes_;
    std::vector<uint16_t> keys_;
    std::map<size_t, char32_t> chars_;   // the keys that carry a character (TypeUtf8)
    std::vector<Fault> faults_;
    int status_ = -1;
    long sizeLimit_ = 0;
    std::string printer_;
};

// ---------------------------------------------------- the data-entry screen

// FormWin lies at screen row 4, column 9: its row r is screen row 4 + r.
// Field k is on form row 3 + k from form column 16, screen column 25.
constexpr int FORM_TOP = 4, FORM_LEFT = 9;
constexpr int FIELD_COL = FORM_LEFT + 16;
constexpr int COMMAND_ROW = FORM_TOP + 1, COMMAND_COL = FORM_LEFT + 2;
constexpr int STATUS_ROW = 18, STATUS_TEXT_COL = 11;
constexpr int COMMAND_CURSOR_COL = FORM_LEFT + 55;
constexpr int FIELD_WIDTHS[MAIL_FORM_FIELDS] = {10, 30, 30, 30, 25, 2, 10, 12, 12, 3};

inline int FieldRow(int k) { return FORM_TOP + 3 + k; }

// The status line's text: "Help = FN1", a blank and the message
// right-aligned in 47 columns.
inline std::string StatusText(const std::string& message) {
    return "Help = FN1 " + std::string(47 - std::min<size_t>(47, message.size()), ' ') + message.substr(0, 47);
}

inline ::testing::AssertionResult StatusShows(const std::string& message) {
    return TextAt(STATUS_ROW, STATUS_TEXT_COL, StatusText(message), 0x70);
}

// The ten texts the form shows for a record (the entry number left-aligned).
inline std::vector<std::string> FieldTexts(const RecText& t) {
    const char* texts[MAIL_FORM_FIELDS] = {t.entry, t.name, t.addr1, t.addr2, t.city,
                                           t.state, t.zip, t.phone, t.fax, t.type};
    std::vector<std::string> out;
    for (int k = 0; k < MAIL_FORM_FIELDS; k++) {
        std::string s = texts[k];
        s.resize(FIELD_WIDTHS[k], ' ');
        out.push_back(s);
    }
    return out;
}

// The form shows the record, every field in the window's attribute.
inline ::testing::AssertionResult FormShows(const RecText& t) {
    const std::vector<std::string> want = FieldTexts(t);
    for (int k = 0; k < MAIL_FORM_FIELDS; k++) {
        ::testing::AssertionResult r = TextAt(FieldRow(k), FIELD_COL, want[k], 0x17);
        if (!r) return r << " (field " << k << ")";
    }
    return ::testing::AssertionSuccess();
}

inline const RecText EMPTY_REC = {"", "", "", "", "", "", ""};

inline ::testing::AssertionResult CommandLineShown() {
    return TextAt(COMMAND_ROW, COMMAND_COL, CommandLine, 0x17);
}

// Types a record into the form, field after field.
inline Session& TypeFields(Session& s, const RecText& t) {
    const char* texts[MAIL_FORM_FIELDS] = {t.entry, t.name, t.addr1, t.addr2, t.city,
                                           t.state, t.zip, t.phone, t.fax, t.type};
    for (int k = 0; k < MAIL_FORM_FIELDS; k++) {
        s.Type(texts[k]);
        if (k + 1 < MAIL_FORM_FIELDS) s.Key(KEY_TAB);
    }
    return s;
}

// The same, ended with Enter.
inline Session& FillForm(Session& s, const RecText& t) { return TypeFields(s, t).Key(KEY_ENTER); }
