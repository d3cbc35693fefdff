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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "isam/isam.h"
#include "platform/platform.h"
#include "maillist/encoding.h"
#include "maillist/settings.h"
#include "maillist/labels.h"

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
std::string Notice;

// A return-address line longer than a printed line is cut.
void SetReturnLine(int i, const char* value) {
    snprintf(ReturnAddress[i].data(), ReturnAddress[i].size(), "%s", value);
}

void SetPrinter(const char* value, From from) {
    if (value[0] == '\0' || strlen(value) > PRINTER_MAX) return;
    if (from == From::File && strncmp(value, "pipe:", 5) == 0 && !FileTrusted) {
        Notice = std::string("pipe: printer ignored: ") + FileDistrust;
        return;
    }
    if (from == From::Environment && Notice.rfind("pipe:", 0) == 0) Notice.clear();   // the user's own holds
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

void SetNotice(const std::string& text) {
    if (Notice.empty()) Notice = text;
}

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

void SetPrinterEncoding(const char* v, From) {
    TextEncoding enc{};
    if (ParseEncoding(v, enc) && enc != TextEncoding::Windows1252) PrintSetup.encoding = enc;
    else SetNotice(std::string("printer_encoding: cp437, utf-8 or latin1, not ") + v);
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
    if (!ok) SetNotice(PrintSetup.sheetError);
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
    {"envelope_layout", "TALLOWAY_ENVELOPE_LAYOUT", "text", SetEnvelopeLayout},
    {"printer_encoding", "TALLOWAY_PRINTER_ENCODING", "cp437", SetPrinterEncoding},
    {"printer_timeout", "TALLOWAY_PRINTER_TIMEOUT", "30", SetPrinterTimeout},
    {"return1", "TALLOWAY_RETURN1", kDefaultReturnAddress[0], [](const char* v, From) { SetReturnLine(0, v); }},
    {"return2", "TALLOWAY_RETURN2", kDefaultReturnAddress[1], [](const char* v, From) { SetReturnLine(1, v); }},
    {"return3", "TALLOWAY_RETURN3", kDefaultReturnAddress[2], [](const char* v, From) { SetReturnLine(2, v); }},
    // on: every add, update and delete reaches the disk before it is
    // reported; off: it may still be in the system's cache (an unknown
    // value leaves the setting as it was).
    {"sync", "TALLOWAY_SYNC", "on", [](const char* v, From) {
         bool on = true;
         if (ISMParseSync(v, &on)) ISMSetSync(on);
     }},
};

// Applies one key and value from the file; an unknown key is ignored.
void Apply(const char* key, const char* value) {
    for (const SettingKey& s : SettingTable) {
        if (strcmp(key, s.key) == 0) s.apply(value, From::File);
    }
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
    if (!ReadSettingsFile(path, file)) {
        if (!file.problem.empty()) Notice = file.problem;
        return;
    }
    if (WrittenByUs(file)) {
        Notice = "Settings file ignored: it is the printer's file";
        return;
    }
    FileTrusted = file.trusted;
    FileDistrust = file.distrust;
    for (const auto& [key, value] : file.values) Apply(key.c_str(), value.c_str());
    FileTrusted = false;
}

}  // namespace

void LoadSettings() {
    Notice.clear();
    FileTrusted = false;
    for (const SettingKey& s : SettingTable) {
        if (s.byDefault) s.apply(s.byDefault, From::Default);
    }
    ReadSettings(SettingsFilePath());
    for (const SettingKey& s : SettingTable) {
        if (const char* v = s.env ? getenv(s.env) : nullptr) s.apply(v, From::Environment);
    }
    ResolveLabelLayout();
    PrnSetDestination(Printer.data());
    PrnSetTimeout(PrintSetup.timeoutMs);
}

std::string TakeSettingsNotice() {
    std::string n;
    n.swap(Notice);
    return n;
}
