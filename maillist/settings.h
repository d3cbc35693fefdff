// settings.h - the settings file read as key = value lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace maillist {

// The settings file: the one TALLOWAY_CONFIG names, else talloway.cfg in the
// current directory.
const char* SettingsFilePath();

// Its "key = value" lines in file order, key and value trimmed ("#" starts a
// comment line), and whether it may set what runs commands: the user's own
// file under this one name, that nobody else can write, in a directory that
// nobody else can write.  A symbolic link under the name is not read.
struct SettingsFile {
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<int> lines;        // the line number (from 1) of each value
    std::vector<int> unreadable;   // lines that are neither "key = value" nor a comment (or too long)
    unsigned long dev = 0, ino = 0;   // the file read
    bool trusted = false;
    std::string distrust;   // why not, for a notice
    std::string problem;    // "Settings file ignored: ..." when it is there but unusable
    // The value of the key's last line, if there is one.
    std::optional<std::string> Last(std::string_view key) const;
    // Whether `path` names the file read (a file the program writes, such
    // as the printer's, must never be taken for settings).
    bool Is(const char* path) const;
};
// False when there is no such file or it cannot be used (problem says why).
bool ReadSettingsFile(const char* path, SettingsFile& out);

}  // namespace maillist
