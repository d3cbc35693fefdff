// settings_file.cpp - the settings file read as key = value lines, for the
// program's settings and for the tool, which takes the return address and
// a custom label sheet from the same file.
//
// The file is outside input and is treated as such: only a regular file of
// at most 64 KiB is read, opened without blocking (a FIFO or a device is
// never waited on); a line longer than kSettingsLineMax is passed over as a
// whole (a cut value would be a different value); a NUL byte ends its line.
// A symbolic link under the name is not followed (O_NOFOLLOW): whoever can
// write the directory could point it at any file of the user's, such as
// the printer's output, whose lines come from record data.  What the
// values mean, and which of them an untrusted file may set, is for the
// caller; `trusted` says whether the file may set what runs commands.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "maillist/settings.h"

namespace maillist {

namespace {

constexpr const char* kDefaultSettingsFile = "talloway.cfg";
constexpr size_t kSettingsFileMax = 64 * 1024;
constexpr size_t kSettingsLineMax = 510;

// Blanks and tabs off the front, blanks, tabs and a carriage return off the
// end.
std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// "key = value" into the list with its line number; a comment or a blank
// line is passed over, any other line without "=" noted as unreadable.
void TakeLine(std::string_view line, int number, SettingsFile& out) {
    line = line.substr(0, line.find('\0'));
    const size_t eq = line.find('=');
    const std::string_view bare = Trimmed(line);
    if (bare.empty() || bare.front() == '#') return;
    if (eq == std::string_view::npos) {
        out.unreadable.push_back(number);
        return;
    }
    out.values.emplace_back(std::string(Trimmed(line.substr(0, eq))), std::string(Trimmed(line.substr(eq + 1))));
    out.lines.push_back(number);
}

// Why a file (st) in the directory of `path` may not set what runs
// commands, or "" when it may: the user's own file with this one name,
// which nobody else can write, in a directory nobody else can write (where
// others can, they can put another file in its place).  A second name (a
// hard link made by whoever could write the directory) is refused too.
std::string Distrust(const char* path, const struct stat& st) {
    if (st.st_uid != geteuid()) return "the file is not yours";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "others can write the file";
    if (st.st_nlink != 1) return "the file has other names";
    std::string dir(path);
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    struct stat d {};
    if (stat(dir.c_str(), &d) != 0) return "its directory cannot be seen";
    if ((d.st_uid != geteuid() && d.st_uid != 0) || (d.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "the directory is shared";
    return "";
}

}  // namespace

bool SettingsFile::Is(const char* path) const {
    struct stat st {};
    return path != nullptr && path[0] != '\0' && stat(path, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

const char* SettingsFilePath() {
    const char* path = std::getenv("TALLOWAY_CONFIG");
    return path != nullptr && path[0] != '\0' ? path : kDefaultSettingsFile;
}

bool ReadSettingsFile(const char* path, SettingsFile& out) {
    out = SettingsFile{};
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ELOOP) out.problem = "Settings file ignored: a symbolic link";
        else if (errno != ENOENT) out.problem = "Settings file ignored: it cannot be read";
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (ok && !S_ISREG(st.st_mode)) {
        out.problem = "Settings file ignored: not a regular file";
        ok = false;
    }
    std::string text;
    if (ok) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() <= kSettingsFileMax)
            text.append(buf, static_cast<size_t>(n));
        if (n < 0) {
            out.problem = "Settings file ignored: it cannot be read";
            ok = false;
        } else if (text.size() > kSettingsFileMax) {
            out.problem = "Settings file ignored: larger than 64 KiB";
            ok = false;
        }
    }
    close(fd);
    if (!ok) return false;
    out.distrust = Distrust(path, st);
    out.trusted = out.distrust.empty();
    out.dev = st.st_dev;
    out.ino = st.st_ino;
    int number = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        ++number;
        if (end - at <= kSettingsLineMax) TakeLine(std::string_view(text).substr(at, end - at), number, out);
        else if (Trimmed(std::string_view(text).substr(at, end - at)).front() != '#') out.unreadable.push_back(number);
        at = end + 1;
    }
    return true;
}

std::optional<std::string> SettingsFile::Last(std::string_view key) const {
    std::optional<std::string> value;
    for (const auto& [k, v] : values)
        if (k == key) value = v;
    return value;
}

}  // namespace maillist
