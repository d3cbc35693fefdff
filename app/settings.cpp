// settings.cpp - the program's two settings: the return address printed on
// envelopes and the printer destination.
//
// Each has a built-in default.  A settings file (TALLOWAY_CONFIG names it,
// else talloway.cfg in the current directory) may set them with lines
//     printer = file:labels.txt
//     return1 = Talloway Mailing List
//     return2 = P.O. Box 100
//     return3 = Springfield, ST 00000
// ("#" starts a comment line; blanks around the value are dropped), and the
// environment variables TALLOWAY_PRINTER and TALLOWAY_RETURN1 to 3 override
// the file.  A missing file, an unreadable line or an unknown key is passed
// over: every setting then keeps what it had, and the program never stops
// for a setting.  The values are plain text; nothing here or in the
// printing treats them as a format.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app.h"
#include "platform/platform.h"

std::array<std::array<char, RETURN_LINE_MAX + 1>, RETURN_LINES> ReturnAddress;

namespace {

constexpr const char* DEFAULT_RETURN[RETURN_LINES] = {
    "Talloway Mailing List",
    "P.O. Box 100",
    "Springfield, ST 00000",
};
constexpr const char* DEFAULT_PRINTER = "talloway.prn";
constexpr const char* DEFAULT_SETTINGS_FILE = "talloway.cfg";

// Long enough for any path the system accepts as a printer destination; a
// longer value is refused rather than cut, since a cut path names another
// file.
constexpr size_t PRINTER_MAX = 255;
std::array<char, PRINTER_MAX + 1> Printer;

// A return-address line longer than a printed line is cut.
void SetReturnLine(int i, const char* value) {
    snprintf(ReturnAddress[i].data(), ReturnAddress[i].size(), "%s", value);
}

void SetPrinter(const char* value) {
    if (value[0] == '\0' || strlen(value) > PRINTER_MAX) return;
    snprintf(Printer.data(), Printer.size(), "%s", value);
}

// Applies one key and value; an unknown key is ignored.
void Apply(const char* key, const char* value) {
    if (strcmp(key, "printer") == 0) {
        SetPrinter(value);
        return;
    }
    for (int i = 0; i < RETURN_LINES; i++) {
        char name[16];
        snprintf(name, sizeof name, "return%d", i + 1);
        if (strcmp(key, name) == 0) SetReturnLine(i, value);
    }
}

char* Trim(char* s) {
    while (*s == ' ' || *s == '\t') s++;
    size_t n = strlen(s);
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\n' || s[n - 1] == '\r')) {
        s[--n] = '\0';
    }
    return s;
}

void ReadSettingsFile(const char* path) {
    FILE* f = fopen(path, "r");
    if (f == nullptr) return;
    char line[512];
    while (fgets(line, sizeof line, f) != nullptr) {
        if (strchr(line, '\n') == nullptr && !feof(f)) {
            // Over-long line: skip the rest of it and the line as a whole.
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n') {}
            continue;
        }
        char* eq = strchr(line, '=');
        char* key = Trim(line);
        if (eq == nullptr || key[0] == '#') continue;
        *eq = '\0';
        Apply(Trim(key), Trim(eq + 1));
    }
    fclose(f);
}

void ReadEnvironment() {
    if (const char* v = getenv("TALLOWAY_PRINTER")) SetPrinter(v);
    for (int i = 0; i < RETURN_LINES; i++) {
        char name[32];
        snprintf(name, sizeof name, "TALLOWAY_RETURN%d", i + 1);
        if (const char* v = getenv(name)) SetReturnLine(i, v);
    }
}

}  // namespace

void LoadSettings() {
    for (int i = 0; i < RETURN_LINES; i++) SetReturnLine(i, DEFAULT_RETURN[i]);
    SetPrinter(DEFAULT_PRINTER);
    const char* path = getenv("TALLOWAY_CONFIG");
    ReadSettingsFile(path != nullptr && path[0] != '\0' ? path : DEFAULT_SETTINGS_FILE);
    ReadEnvironment();
    PrnSetDestination(Printer.data());
}
