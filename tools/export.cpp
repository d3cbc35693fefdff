// export.cpp - "export": the live records as CSV.
//
// A header row with the ten column names, then one row per live record in
// record-number order: the entry number as a plain integer (empty when
// empty), each text field without its trailing blanks.  The program stores
// only printable ASCII; any other byte a file may hold is written as U+FFFD,
// the Unicode replacement character, so the output is always valid UTF-8.
// A pair that check finds damaged is refused: rebuild it first.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "isam/isam.h"
#include "platform/platform.h"
#include "maillist/maillist.h"
#include "tools/tool.h"

namespace tool {

namespace {

constexpr const char* kCmd = "export";

// Where the CSV goes.  A named regular file is written under a temporary
// name beside it (owner read and write only: it holds people's names and
// addresses) and renamed over the name only when all of it is written, so a
// failure leaves whatever stood under the name before.  Anything else under
// the name (a device, a pipe) is written directly and never removed.
struct Output {
    std::FILE* f = nullptr;
    bool owned = false;       // f is ours to close
    std::string temp;         // "" when written directly
    ~Output() {
        if (owned && f) std::fclose(f);
        if (!temp.empty()) unlink(temp.c_str());
    }
};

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

// Closes the output and, for a regular file, moves it under its name.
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

}  // namespace

int RunExport(const Options& opt, Io& io) {
    PairHandle pair;
    pair.h = OpenReader(io, kCmd, opt);
    if (pair.h < 0) return kExitCannot;
    if (!TrustPair(io, kCmd, pair.h)) return kExitFailed;

    int slot = IsmFileTable[pair.h].idxSlot;
    std::vector<int32_t> nums;
    if (WalkIndex(slot, IDX_RECNO, EntryBound(slot, IDX_RECNO), [&](const uint8_t*, int32_t n) { nums.push_back(n); }) !=
        0) {
        Complain(io, kCmd, "the index of live records cannot be read: %s", SysText(IDXSysErr).c_str());
        return kExitFailed;
    }
    std::sort(nums.begin(), nums.end());

    Output file;
    std::FILE* out = io.out;
    if (!opt.output.empty()) {
        if (!OpenOutput(opt.output, file)) {
            Complain(io, kCmd, "cannot write %s: %s", opt.output.c_str(), SysText(errno).c_str());
            return kExitCannot;
        }
        out = file.f;
    }
    const std::string shown = opt.output.empty() ? std::string("the output") : opt.output;

    std::string text = CsvFormatRow(HeaderTexts());
    std::fwrite(text.data(), 1, text.size(), out);
    Record rec{};
    for (int32_t n : nums) {
        if (ISMReadRec(pair.h, rec.data(), n) != 0) {
            Complain(io, kCmd, "record %d cannot be read: %s; %s", n, SysText(ISMSysErr).c_str(),
                     opt.output.empty() ? "the output is not complete" : (opt.output + " was left as it was").c_str());
            return kExitFailed;
        }
        text = CsvFormatRow(RecordTexts(rec.data(), Unprintable::Replace));
        std::fwrite(text.data(), 1, text.size(), out);
    }
    bool written = opt.output.empty() ? std::fflush(out) == 0 && !std::ferror(out) : FinishOutput(opt.output, file);
    if (!written) {
        Complain(io, kCmd, "cannot write %s: %s", shown.c_str(), SysText(errno).c_str());
        return kExitFailed;
    }
    if (!opt.output.empty())
        std::fprintf(io.out, "exported %zu record%s to %s\n", nums.size(), nums.size() == 1 ? "" : "s",
                     opt.output.c_str());
    return kExitOk;
}

}  // namespace tool

namespace tool {

const Command ExportCommand = {
    "export",
    "write the live records as CSV",
    "[-d DIR] [-b NAME] [-o FILE]",
    "Writes the live records in record-number order as CSV (RFC 4180, lines\n"
    "ending in CRLF): first a header row\n"
    "\n"
    "  entry,name,address1,address2,city,state,zip,phone,fax,type\n"
    "\n"
    "then one row per record.  The entry number is a plain integer, empty when\n"
    "it is empty; text fields lose their trailing blanks.  The main program\n"
    "stores only printable ASCII; any other byte found in a record is written as\n"
    "U+FFFD (the Unicode replacement character), so the output is always valid\n"
    "UTF-8.  A pair that check finds damaged is not exported: rebuild it first.\n"
    "\n"
    "  -o, --output FILE   write to FILE instead of standard output; it is\n"
    "                      written whole under a temporary name (mode 0600)\n"
    "                      and then renamed, so a failure leaves FILE as it was\n",
    OPT_DIR | OPT_BASE | OPT_OUTPUT | OPT_HELP,
    0,
    RunExport,
};

}  // namespace tool
