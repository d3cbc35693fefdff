// settings.cpp - the program's settings: the return address printed on
// envelopes, the printer destination, and whatever the table below holds.
//
// Each has a built-in default.  A settings file (TALLOWAY_CONFIG names it,
// else talloway.cfg in the current directory) may set them with lines
//     printer = file:labels.txt
//     return1 = Talloway Mailing List
//     return2 = P.O. Box 100
//     return3 = Springfield, ST 00000
//     sync = off
// ("#" starts a comment line; blanks around the value are dropped), and the
// environment variables (TALLOWAY_PRINTER, TALLOWAY_RETURN1 to 3, ...)
// override the file.  A missing file, an unreadable line or an unknown key
// is passed over: every setting then keeps what it had, and the program
// never stops for a setting.  The values are plain text; nothing here or in
// the printing treats them as a format.
//
// The file is outside input and is treated as such:
//   - it must be a regular file of at most 64 KiB (read by maillist's
//     ReadSettingsFile, which the tool shares); it is
//     opened without blocking (a FIFO or a device is never waited on) and
//     anything else is ignored as a whole, with one line for the status
//     line (SettingsNotice);
//   - a NUL byte ends its line: the rest of that line is dropped, the next
//     line is read as usual;
//   - a symbolic link under its name is not followed, and the file is
//     ignored as a whole when it is a file the program writes (the
//     printer's output file, whose lines come from record data);
//   - a setting that runs a command (printer = pipe:...) is taken from it
//     only when the file belongs to the user running the program, has no
//     other name and nobody else can write it or its directory; otherwise
//     the setting is ignored and the notice says why.  The environment is
//     the user's own and always holds.
//
// To add a setting: one row in SettingTable (its key, its environment
// variable, its default and the function that takes a value).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/app.h"
#include "isam/change_log.h"
#include "isam/isam.h"
#include "platform/platform.h"
#include "maillist/encoding.h"
#include "maillist/settings.h"
#include "maillist/labels.h"
#include "maillist/address_format.h"

std::array<std::array<char, RETURN_LINE_MAX + 1>, RETURN_LINES> ReturnAddress;
PrintSettings PrintSetup;

namespace {

using namespace maillist;

// Long enough for any path the system accepts as a printer destination; a
// longer value is refused rather than cut, since a cut path names another
// file.
constexpr size_t PRINTER_MAX = 255;
std::array<char, PRINTER_MAX + 1> Printer;

// Where a value comes from.
enum class From { Default, File, Environment };

// The settings file being read: may its values run commands?
bool FileTrusted = false;
std::string FileDistrust;   // why not, for the notice

// Every setting that was passed over, in the order met: where it was (the
// settings file's line, an environment variable, or neither for what is
// checked once all values are in) and why.
struct Problem {
    int line = 0;                // in the settings file, from 1; 0: not a line of it
    const char* env = nullptr;   // the environment variable it came from
    std::string text;
    bool bare = false;           // the text names no setting: the line number says where
    bool pipeIgnored = false;    // the file's pipe: printer, refused (the environment's replaces it)
};
std::vector<Problem> Problems;
int ApplyingLine = 0;                 // the file's line being applied, else 0
const char* ApplyingEnv = nullptr;    // the variable being applied, else null
std::string ReadPath;                 // the settings file last read
// Where each key's value in force came from: its line in the file, or the
// environment variable over it.
struct Origin {
    int line = 0;
    const char* env = nullptr;
};
std::map<std::string, Origin> KeyOrigins;

constexpr const char* kNotASetting = "not a setting (key = value)";

void SetNotice(const std::string& text) { Problems.push_back({ApplyingLine, ApplyingEnv, text}); }

// The settings file as it was when last read, to see whether it changed:
// present, its identity, size and times.
struct FileStamp {
    std::string path;
    bool present = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const char* path) {
    FileStamp f;
    f.path = path;
    struct stat st {};
    if (lstat(path, &st) != 0) return f;
    f.present = true;
    f.dev = st.st_dev, f.ino = st.st_ino, f.size = st.st_size;
    f.mtimeSec = st.st_mtim.tv_sec, f.mtimeNsec = st.st_mtim.tv_nsec;
    f.ctimeSec = st.st_ctim.tv_sec, f.ctimeNsec = st.st_ctim.tv_nsec;
    return f;
}
FileStamp LastRead;
bool Loaded = false;   // LoadSettings has run (since ForgetSettingsRead)

// A return-address line longer than a printed line is cut.
void SetReturnLine(int i, const char* value) {
    snprintf(ReturnAddress[i].data(), ReturnAddress[i].size(), "%s", value);
}

void SetPrinter(const char* value, From from) {
    if (value[0] == '\0' || strlen(value) > PRINTER_MAX) return;
    if (from == From::File && strncmp(value, "pipe:", 5) == 0 && !FileTrusted) {
        Problems.push_back({ApplyingLine, nullptr, std::string("pipe: printer ignored: ") + FileDistrust, false, true});
        return;
    }
    if (from == From::Environment) {   // the user's own holds
        std::erase_if(Problems, [](const Problem& p) { return p.pipeIgnored; });
    }
    snprintf(Printer.data(), Printer.size(), "%s", value);
}

struct SettingKey {
    const char* key;          // in the settings file
    const char* env;          // the environment variable over it, or null
    const char* byDefault;    // applied first, or null for none
    void (*apply)(const char* value, From from);
};

// ---- printing: layouts, order, encoding, timeout ----
//
// label_layout one-up (the default: the text labels), a built-in sheet or
// custom (the five label_* lengths below); envelope_layout text (the
// default) or dl, c5, us10; label_skip, label_sort (list, zip, name);
// printer_encoding cp437 (the default), utf-8, latin1; printer_timeout in
// seconds.  A value that cannot be used leaves the default and says so in
// the notice; a sheet that cannot be used is also kept as PrintSetup's
// sheetError, so that printing labels says why instead of printing wrongly.
std::string LabelLayoutName;
SheetSettings CustomSheet;

void SetLabelLayout(const char* v, From) { LabelLayoutName = v; }

void SetEnvelopeLayout(const char* v, From) {
    if (strcmp(v, "text") == 0) {
        PrintSetup.envelopeText = true;
    } else if (FindEnvelope(v, PrintSetup.envelope)) {
        PrintSetup.envelopeText = false;
    } else {
        SetNotice(std::string("envelope_layout: no layout ") + v);
    }
}

void SetLabelSkip(const char* v, From) {
    char* end = nullptr;
    long n = strtol(v, &end, 10);
    if (end == v || *end != '\0' || n < 0 || n > 10000) {
        SetNotice(std::string("label_skip: not a number of labels: ") + v);
        return;
    }
    PrintSetup.skip = static_cast<int>(n);
}

void SetLabelSort(const char* v, From) {
    if (!ParseLabelOrder(v, PrintSetup.order, false)) SetNotice(std::string("label_sort: list, zip or name, not ") + v);
}

void SetPrinterEncoding(const char* v, From from) {
    TextEncoding enc{};
    if (ParseEncoding(v, enc) && enc != TextEncoding::Windows1252) {
        PrintSetup.encoding = enc;
        PrintSetup.encodingSet = from != From::Default;
    } else {
        SetNotice(std::string("printer_encoding: cp437, utf-8 or latin1, not ") + v);
    }
}

// sender_country: an alpha-2 code or none; when not given (or unusable),
// the country the return address's last line names (ResolveSender).
std::optional<std::string> SenderCountrySet;

void SetSenderCountry(const char* v, From from) {
    SenderCountrySet.reset();
    if (from == From::Default) return;
    std::string code, err;
    if (ParseSenderCountry(v, code, err)) SenderCountrySet = code;
    else SetNotice(err);
}

void ResolveSender() {
    ReturnLines ret;
    for (size_t i = 0; i < ret.size(); i++) ret[i] = ReturnAddress[i].data();
    PrintSetup.senderCountry = SenderCountrySet.value_or(SenderCountryOfReturn(ret));
}

void SetPrinterTimeout(const char* v, From) {
    char* end = nullptr;
    double seconds = strtod(v, &end);
    if (end == v || *end != '\0' || !(seconds > 0) || seconds > 3600) {
        SetNotice(std::string("printer_timeout: not a number of seconds: ") + v);
        return;
    }
    PrintSetup.timeoutMs = static_cast<int>(seconds * 1000 + 0.5);
}

void SetLabelNumber(const char* v, From from) {
    if (from == From::Default) {
        PrintSetup.numberSet.reset();
        return;
    }
    bool on = false;
    if (ParseOnOff(v, on)) PrintSetup.numberSet = on;
    else SetNotice(std::string("label_number: on or off, not ") + v);
}

void SetLabelOffset(const char* v, From) {
    std::string err;
    if (!ParseOffset(v, PrintSetup.calibration, err)) SetNotice("label_offset: " + err);
}

void SetLabelScale(const char* v, From) {
    std::string err;
    if (!ParseScale(v, PrintSetup.calibration, err)) SetNotice("label_scale: " + err);
}

// A whole number from `least` to `most`, else the notice.
bool WholeNumber(const char* v, long least, long most, long& out) {
    char* end = nullptr;
    errno = 0;
    const long n = strtol(v, &end, 10);
    if (end == v || *end != '\0' || errno != 0 || n < least || n > most) return false;
    out = n;
    return true;
}

void SetLabelCopies(const char* v, From) {
    long n = 0;
    if (WholeNumber(v, 1, kCopiesMax, n)) PrintSetup.copies = static_cast<int>(n);
    else SetNotice(std::string("label_copies: 1 to ") + std::to_string(kCopiesMax) + ", not " + v);
}

void SetLabelFontSize(const char* v, From) {
    char* end = nullptr;
    const double pt = strtod(v, &end);
    if (end != v && (*end == '\0' || strcmp(end, "pt") == 0) && pt >= kLabelTextMinPt && pt <= kLabelTextMaxPt)
        PrintSetup.fontPt = pt;
    else SetNotice(std::string("label_font_size: 6 to 14 (points), not ") + v);
}

void SetLabelAlign(const char* v, From) {
    if (strcmp(v, "left") == 0) PrintSetup.align = LabelAlign::Left;
    else if (strcmp(v, "center") == 0 || strcmp(v, "centre") == 0) PrintSetup.align = LabelAlign::Center;
    else SetNotice(std::string("label_align: left or center, not ") + v);
}

void SetLabelNameBold(const char* v, From) {
    if (!ParseOnOff(v, PrintSetup.nameBold)) SetNotice(std::string("label_name_bold: on or off, not ") + v);
}

// The sheet label_layout names, checked now that every value is in.
void ResolveLabelLayout() {
    PrintSetup.sheetError.clear();
    PrintSetup.oneUp = LabelLayoutName == "one-up";
    // An entry number is the list's own bookkeeping: on a one-up label it
    // stands as it always has, on a sheet for the post it is left off
    // unless asked for.
    PrintSetup.number = PrintSetup.numberSet.value_or(PrintSetup.oneUp);
    if (PrintSetup.oneUp) return;
    bool ok = LabelLayoutName == "custom" ? SheetFromSettings(CustomSheet, PrintSetup.sheet, PrintSetup.sheetError)
                                          : FindSheet(LabelLayoutName, PrintSetup.sheet);
    if (!ok && PrintSetup.sheetError.empty()) PrintSetup.sheetError = "label_layout: no layout " + LabelLayoutName;
    if (ok && PrintSetup.skip >= PrintSetup.sheet.across * PrintSetup.sheet.down) {
        PrintSetup.sheetError = "label_skip: " + std::to_string(PrintSetup.skip) + " is a whole sheet or more";
        ok = false;
    }
    if (!ok) {
        // Named at the line of the setting the message starts with, when
        // the file gave it.
        const std::string key = PrintSetup.sheetError.substr(0, PrintSetup.sheetError.find(':'));
        const auto origin = KeyOrigins.find(key);
        if (origin != KeyOrigins.end()) ApplyingLine = origin->second.line, ApplyingEnv = origin->second.env;
        SetNotice(PrintSetup.sheetError);
        ApplyingLine = 0, ApplyingEnv = nullptr;
    }
}

const SettingKey SettingTable[] = {
    {"printer", "TALLOWAY_PRINTER", "talloway.prn", SetPrinter},
    {"label_layout", "TALLOWAY_LABEL_LAYOUT", "one-up", SetLabelLayout},
    {"label_page", nullptr, "", [](const char* v, From) { CustomSheet.page = v; }},
    {"label_size", nullptr, "", [](const char* v, From) { CustomSheet.size = v; }},
    {"label_grid", nullptr, "", [](const char* v, From) { CustomSheet.grid = v; }},
    {"label_margins", nullptr, "", [](const char* v, From) { CustomSheet.margins = v; }},
    {"label_pitch", nullptr, "", [](const char* v, From) { CustomSheet.pitch = v; }},
    {"label_skip", "TALLOWAY_LABEL_SKIP", "0", SetLabelSkip},
    {"label_sort", "TALLOWAY_LABEL_SORT", "list", SetLabelSort},
    {"label_number", "TALLOWAY_LABEL_NUMBER", "", SetLabelNumber},
    {"label_copies", "TALLOWAY_LABEL_COPIES", "1", SetLabelCopies},
    {"label_offset", "TALLOWAY_LABEL_OFFSET", "0mm,0mm", SetLabelOffset},
    {"label_scale", "TALLOWAY_LABEL_SCALE", "100", SetLabelScale},
    {"label_font_size", "TALLOWAY_LABEL_FONT_SIZE", "10", SetLabelFontSize},
    {"label_align", "TALLOWAY_LABEL_ALIGN", "left", SetLabelAlign},
    {"label_name_bold", "TALLOWAY_LABEL_NAME_BOLD", "off", SetLabelNameBold},
    {"envelope_layout", "TALLOWAY_ENVELOPE_LAYOUT", "text", SetEnvelopeLayout},
    {"printer_encoding", "TALLOWAY_PRINTER_ENCODING", "cp437", SetPrinterEncoding},
    {"printer_timeout", "TALLOWAY_PRINTER_TIMEOUT", "30", SetPrinterTimeout},
    {"sender_country", "TALLOWAY_SENDER_COUNTRY", "", SetSenderCountry},
    {"return1", "TALLOWAY_RETURN1", kDefaultReturnAddress[0], [](const char* v, From) { SetReturnLine(0, v); }},
    {"return2", "TALLOWAY_RETURN2", kDefaultReturnAddress[1], [](const char* v, From) { SetReturnLine(1, v); }},
    {"return3", "TALLOWAY_RETURN3", kDefaultReturnAddress[2], [](const char* v, From) { SetReturnLine(2, v); }},
    // on: every add, update and delete reaches the disk before it is
    // reported; off: it may still be in the system's cache (an unknown
    // value leaves the setting as it was).
    {"sync", "TALLOWAY_SYNC", "on", [](const char* v, From) {
         bool on = true;
         if (ISMParseSync(v, &on)) ISMSetSync(on);
         else SetNotice(std::string("sync: on or off, not ") + v);
     }},
    // on: every add, update and delete leaves an entry in the change log
    // NAME.LOG beside the pair (who, when, the record before and after).
    {"log", "TALLOWAY_LOG", "on", [](const char* v, From) {
         bool on = true;
         if (ISMParseSync(v, &on)) ISMSetLog(on);
         else SetNotice(std::string("log: on or off, not ") + v);
     }},
    // For the tool's compaction of the log (history --compact); the program
    // only keeps it known.
    {"log_keep_days", "TALLOWAY_LOG_KEEP_DAYS", "365", [](const char* v, From) {
         char* end = nullptr;
         const long days = std::strtol(v, &end, 10);
         if (!end || *end || days < 1) SetNotice(std::string("log_keep_days: a number of days, not ") + v);
     }},
};

// Applies one key and value from the file; an unknown key is named.
void Apply(const char* key, const char* value) {
    for (const SettingKey& s : SettingTable) {
        if (strcmp(key, s.key) == 0) {
            KeyOrigins[key] = {ApplyingLine, nullptr};
            s.apply(value, From::File);
            return;
        }
    }
    SetNotice(std::string(key) + ": no such setting");
}

// The file a printer value writes to, or "" for a command.
std::string PrinterFile(const std::string& value) {
    if (value.rfind("pipe:", 0) == 0) return "";
    return value.rfind("file:", 0) == 0 ? value.substr(5) : value;
}

// Whether the settings file is one the program itself writes: the default
// printer file, the environment's, or one its own printer lines name.
bool WrittenByUs(const SettingsFile& file) {
    std::vector<std::string> written{"talloway.prn"};
    if (const char* env = getenv("TALLOWAY_PRINTER")) written.push_back(PrinterFile(env));
    for (const auto& [key, value] : file.values)
        if (key == "printer") written.push_back(PrinterFile(value));
    for (const std::string& w : written)
        if (file.Is(w.c_str())) return true;
    return false;
}

void ReadSettings(const char* path) {
    SettingsFile file;
    ReadPath = path;
    if (!ReadSettingsFile(path, file)) {
        if (!file.problem.empty()) SetNotice(file.problem);
        return;
    }
    if (WrittenByUs(file)) {
        SetNotice("Settings file ignored: it is the printer's file");
        return;
    }
    FileTrusted = file.trusted;
    FileDistrust = file.distrust;
    std::vector<int> unreadable = file.unreadable;
    for (size_t i = 0; i < file.values.size(); i++) {
        ApplyingLine = file.lines[i];
        // The lines that are not settings, named in their place among the rest.
        for (; !unreadable.empty() && unreadable.front() < ApplyingLine; unreadable.erase(unreadable.begin())) {
            Problems.push_back({unreadable.front(), nullptr, kNotASetting, true});
        }
        Apply(file.values[i].first.c_str(), file.values[i].second.c_str());
    }
    ApplyingLine = 0;
    for (int line : unreadable) Problems.push_back({line, nullptr, kNotASetting, true});
    FileTrusted = false;
}

}  // namespace

void LoadSettings() {
    Problems.clear();
    KeyOrigins.clear();
    FileTrusted = false;
    for (const SettingKey& s : SettingTable) {
        if (s.byDefault) s.apply(s.byDefault, From::Default);
    }
    LastRead = StampOf(SettingsFilePath());
    Loaded = true;
    ReadSettings(SettingsFilePath());
    for (const SettingKey& s : SettingTable) {
        if (const char* v = s.env ? getenv(s.env) : nullptr) {
            ApplyingEnv = s.env;
            KeyOrigins[s.key] = {0, s.env};
            s.apply(v, From::Environment);
            ApplyingEnv = nullptr;
        }
    }
    ResolveLabelLayout();
    ResolveSender();
    PrnSetDestination(Printer.data());
    PrnSetTimeout(PrintSetup.timeoutMs);
}

bool ReloadSettingsIfChanged() {
    if (!Loaded || StampOf(SettingsFilePath()) == LastRead) return false;
    LoadSettings();
    return true;
}

void ForgetSettingsRead() { Loaded = false; }

std::string SettingsNotice() {
    if (Problems.empty()) return "";
    const std::string more = Problems.size() > 1 ? " (+" + std::to_string(Problems.size() - 1) + " more)" : "";
    const Problem& p = Problems.front();
    std::string first = p.bare ? "Settings line " + std::to_string(p.line) + ": " + p.text : p.text;
    // The count of the others must show; the first alone may run on, the
    // status line cuts it.
    if (!more.empty() && first.size() + more.size() > SETTINGS_NOTICE_MAX)
        first.resize(SETTINGS_NOTICE_MAX - more.size());
    return first + more;
}

std::string TakeSettingsNotice() {
    std::string n = SettingsNotice();
    Problems.clear();
    return n;
}

std::vector<std::string> SettingsProblems() {
    std::vector<std::string> out;
    for (const Problem& p : Problems) {
        if (p.line > 0) out.push_back(ReadPath + ":" + std::to_string(p.line) + ": " + p.text);
        else if (p.env) out.push_back(std::string(p.env) + ": " + p.text);
        else out.push_back(p.text);
    }
    return out;
}
