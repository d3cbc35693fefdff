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
#include <unistd.h>

#include "isam/isam.h"
#include "platform/platform.h"
#include "tools/csv.h"
#include "tools/record_layout.h"
#include "tools/tool.h"

namespace tool {

namespace {

constexpr const char* kCmd = "export";

// The output file: created with owner read and write only (it holds
// people's names and addresses), or emptied when it exists.
std::FILE* OpenOutput(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE* f = fdopen(fd, "wb");
    if (!f) close(fd);
    return f;
}

}  // namespace

int RunExport(const Options& opt, Io& io) {
    PairHandle pair;
    pair.h = OpenPair(io, kCmd, opt, false);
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

    std::FILE* out = io.out;
    if (!opt.output.empty()) {
        out = OpenOutput(opt.output);
        if (!out) {
            Complain(io, kCmd, "cannot write %s: %s", opt.output.c_str(), SysText(errno).c_str());
            return kExitCannot;
        }
    }
    auto fail = [&](const std::string& why) {
        Complain(io, kCmd, "%s", why.c_str());
        if (out != io.out) {
            std::fclose(out);
            unlink(opt.output.c_str());   // no half-written file is left behind
        }
        return kExitFailed;
    };

    std::string text = CsvFormatRow(HeaderTexts());
    std::fwrite(text.data(), 1, text.size(), out);
    Record rec{};
    for (int32_t n : nums) {
        if (ISMReadRec(pair.h, rec.data(), n) != 0)
            return fail("record " + std::to_string(n) + " cannot be read: " + SysText(ISMSysErr));
        text = CsvFormatRow(RecordTexts(rec.data(), Unprintable::Replace));
        std::fwrite(text.data(), 1, text.size(), out);
    }
    if (std::fflush(out) != 0 || std::ferror(out))
        return fail("cannot write " + (out == io.out ? std::string("the output") : opt.output) + ": " +
                    SysText(errno));
    if (out != io.out) {
        if (std::fclose(out) != 0) {
            unlink(opt.output.c_str());
            Complain(io, kCmd, "cannot write %s: %s", opt.output.c_str(), SysText(errno).c_str());
            return kExitFailed;
        }
        std::fprintf(io.out, "exported %zu record%s to %s\n", nums.size(), nums.size() == 1 ? "" : "s",
                     opt.output.c_str());
    }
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
    "  -o, --output FILE   write to FILE (created with mode 0600) instead of\n"
    "                      standard output\n",
    OPT_DIR | OPT_BASE | OPT_OUTPUT | OPT_HELP,
    0,
    RunExport,
};

}  // namespace tool
