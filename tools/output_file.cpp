// output_file.cpp - the output file of a command that writes one (-o FILE).
//
// A named regular file is written under a temporary name beside it (owner
// read and write only: it holds people's names and addresses) and renamed
// over the name only when all of it is written and synced, so a failure
// leaves whatever stood under the name before.  Anything else under the
// name (a device, a pipe) is written directly and never removed.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/tool.h"

namespace tool {

Output::~Output() {
    if (owned && f) std::fclose(f);
    if (!temp.empty()) unlink(temp.c_str());
}

bool OpenOutput(const std::string& path, Output& out) {
    struct stat st{};
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        out.f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (fd >= 0 && !out.f) close(fd);
        out.owned = out.f != nullptr;
        return out.owned;
    }
    std::string tmpl = path + ".XXXXXX";
    int fd = mkostemp(tmpl.data(), O_CLOEXEC);   // mode 0600
    if (fd < 0) return false;
    out.temp = tmpl;
    out.f = fdopen(fd, "wb");
    if (!out.f) close(fd);
    out.owned = out.f != nullptr;
    return out.owned;
}

bool FinishOutput(const std::string& path, Output& out) {
    bool ok = std::fflush(out.f) == 0 && !std::ferror(out.f);
    ok = (out.temp.empty() || fsync(fileno(out.f)) == 0) && ok;
    ok = std::fclose(out.f) == 0 && ok;
    out.f = nullptr;
    if (ok && !out.temp.empty()) {
        ok = rename(out.temp.c_str(), path.c_str()) == 0;
        if (ok) out.temp.clear();
    }
    return ok;
}

}  // namespace tool
