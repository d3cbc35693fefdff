// export.cpp - "export": the live records as CSV or vCards.
//
// A header row with the ten column names, then one row per live record in
// record-number order (or the order --sort asks for): the entry number as a
// plain integer (empty when empty), each text field without its trailing
// blanks, in the encoding asked for (UTF-8 by default: each stored code page
// 437 byte as its character, so that import gives the same bytes back).
// --where selects with the search's own matching (maillist's Query).  The
// pair is opened as a reader: export works while the program has it open.
// A pair that check finds damaged is refused: rebuild it first.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "isam/isam.h"
#include "platform/platform.h"
#include "maillist/record.h"
#include "maillist/encoding.h"
#include "maillist/match.h"
#include "maillist/select.h"
#include "maillist/csv.h"
#include "maillist/vcard.h"
#include "tools/help_text.h"
#include "maillist/utf8_field.h"
#include "tools/tool.h"

namespace tool {

namespace {

constexpr const char* kCmd = "export";

// What the options ask for, checked before the pair is opened.
struct Plan {
    bool vcard = false;
    TextEncoding encoding = TextEncoding::Utf8;
    Selection sel;            // --where and --sort over classic records
    std::string classicBad;   // what they name that only a wide pair has
};

int BadUsage(Io& io, const std::string& what) {
    std::fprintf(io.err, "talloway-tool %s: %s\nTry 'talloway-tool export --help'.\n", kCmd, what.c_str());
    return kExitCannot;
}

// 0, or the exit status after complaining.
int MakePlan(const Options& opt, Io& io, Plan& plan) {
    Format format = Format::Csv;
    if (std::string why; !ReadFormat(opt, kListFormats, format, plan.encoding, why)) return BadUsage(io, why);
    plan.vcard = format == Format::VCard;
    // vCard 4.0 knows one charset; a byte-order mark means UTF-8.
    if (plan.vcard && plan.encoding != TextEncoding::Utf8) return BadUsage(io, "a vCard is always UTF-8");
    if (opt.bom && plan.encoding != TextEncoding::Utf8) return BadUsage(io, "--bom goes with UTF-8 only");
    // What neither kind takes is refused at once; what only the wide kind
    // takes, once the pair is seen to be classic.
    if (std::string err; !SelectionFor(kClassicKind, opt.wheres, opt.sort, plan.sel, err)) {
        Selection wide;
        std::string wideErr;
        if (!SelectionFor(kWideKind, opt.wheres, opt.sort, wide, wideErr) && wideErr == err) return BadUsage(io, err);
        plan.classicBad = err;
    }
    return 0;
}

// The output held back while the pair is open, when it goes to anything
// but a regular file (see RunExport).  `file` is where to write meanwhile.
struct Spool {
    std::FILE* to;
    std::FILE* file;
    char* mem = nullptr;
    size_t memLen = 0;
    bool held = false;

    explicit Spool(std::FILE* out) : to(out), file(out) {
        struct stat st {};
        if (fstat(fileno(out), &st) == 0 && S_ISREG(st.st_mode)) return;
        file = std::tmpfile();   // no name: nothing is left by any end
        if (!file) file = open_memstream(&mem, &memLen);
        held = file != nullptr;
        if (!held) file = out;
    }
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    ~Spool() {
        if (held) std::fclose(file);
        std::free(mem);
    }
    // Copies what was held to its destination; false when a write failed.
    bool Deliver() {
        if (!held) return true;
        if (std::fflush(file) != 0 || std::ferror(file)) return false;
        if (mem) return std::fwrite(mem, 1, memLen, to) == memLen;
        std::rewind(file);
        char buf[1 << 16];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;)
            if (std::fwrite(buf, 1, n, to) != n) return false;
        return !std::ferror(file);
    }
};

std::string Formatted(const Plan& plan, const Record& rec) {
    if (plan.vcard) return VcardFromRecord(rec.data());
    return CsvFormatRow(RecordTextsIn(rec.data(), plan.encoding));
}

}  // namespace

int RunExport(const Options& opt, Io& io) {
    Plan plan;
    if (int bad = MakePlan(opt, io, plan)) return bad;
    // The output is opened before the pair: opening a FIFO waits for its
    // reader, and that wait must not hold the pair.
    Output file;
    std::FILE* out = io.out;
    if (!opt.output.empty()) {
        if (!OpenOutput(opt.output, file)) {
            Complain(io, kCmd, "cannot write %s: %s", opt.output.c_str(), SysText(errno).c_str());
            return kExitCannot;
        }
        out = file.f;
    }
    PairHandle pair;
    pair.fd = OpenReader(io, kCmd, opt, KindsRead::Any);
    if (pair.fd < 0) return kExitCannot;
    std::string kindWhy;
    const RecordKind* kind = KindOfOpenPair(pair.fd, kindWhy);
    const bool wide = kind == &maillist::kWideKind;
    // --where and --sort name the fields of the pair's own kind.
    if (!wide && !plan.classicBad.empty()) return BadUsage(io, plan.classicBad);
    Selection wideSel;
    if (std::string err; wide && !SelectionFor(*kind, opt.wheres, opt.sort, wideSel, err)) return BadUsage(io, err);
    if (!TrustPair(io, kCmd, pair.fd)) return kExitFailed;

    int slot = ISMIndexSlot(pair.fd);
    std::vector<int32_t> nums;
    if (WalkIndex(slot, IDX_RECNO, EntryBound(slot, IDX_RECNO), [&](const uint8_t*, int32_t n) { nums.push_back(n); }) !=
        0) {
        Complain(io, kCmd, "the index of live records cannot be read: %s", SysText(IDXSysErr).c_str());
        return kExitFailed;
    }
    std::sort(nums.begin(), nums.end());

    const std::string shown = opt.output.empty() ? std::string("the output") : opt.output;
    // A pipe or a terminal may take its time (a reader that reads slowly,
    // or not at all): the program's next change waits for as long as the
    // pair is held.  So such output is spooled (an unnamed temporary file,
    // else memory) and written once the pair is let go.
    Spool spool(out);
    out = spool.file;
    std::vector<std::pair<std::string, Record>> held;   // key, record
    size_t written = 0;

    std::string text = opt.bom ? "\xEF\xBB\xBF" : "";
    if (!plan.vcard) text += CsvFormatRow(HeaderTexts(wide ? *kind : kClassicKind));
    std::fwrite(text.data(), 1, text.size(), out);
    // A wide record's texts are UTF-8 as stored (in another --encoding the
    // nearest letters it has), in its own columns.  With
    // --sort each row is held with its key and the rows sorted stably.
    std::vector<uint8_t> wideRec(wide ? static_cast<size_t>(kind->length) : 0);
    std::vector<std::pair<std::string, std::string>> wideHeld;   // key, row
    for (size_t i = 0; wide && i < nums.size(); ++i) {
        if (ISMReadRec(pair.fd, wideRec.data(), nums[i]) != 0) {
            Complain(io, kCmd, "record %d cannot be read: %s; %s", nums[i], SysText(ISMSysErr).c_str(),
                     opt.output.empty() ? "the output is not complete" : (opt.output + " was left as it was").c_str());
            return kExitFailed;
        }
        if (!QueryMatches(wideSel.where, wideRec.data())) continue;
        ++written;
        if (plan.vcard) {
            text = VcardFromWideRecord(wideRec.data());
        } else {
            // Another encoding than UTF-8 gets the nearest letters it has.
            std::vector<std::string> texts = maillist::RecordUtf8Texts(wideRec.data(), *kind);
            if (plan.encoding != TextEncoding::Utf8)
                for (std::string& t : texts) t = maillist::Utf8ToEncoding(t, plan.encoding);
            text = CsvFormatRow(texts);
        }
        if (!wideSel.sort.fields.empty()) wideHeld.emplace_back(SortKey(wideSel.sort, wideRec.data()), std::move(text));
        else std::fwrite(text.data(), 1, text.size(), out);
    }
    std::stable_sort(wideHeld.begin(), wideHeld.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, row] : wideHeld) std::fwrite(row.data(), 1, row.size(), out);
    if (wide) nums.clear();
    // Without --sort each record goes out as it is read; with it the
    // selection is held and sorted stably (equal keys keep number order).
    Record rec{};
    for (int32_t n : nums) {
        if (ISMReadRec(pair.fd, rec.data(), n) != 0) {
            Complain(io, kCmd, "record %d cannot be read: %s; %s", n, SysText(ISMSysErr).c_str(),
                     opt.output.empty() ? "the output is not complete" : (opt.output + " was left as it was").c_str());
            return kExitFailed;
        }
        if (!QueryMatches(plan.sel.where, rec.data())) continue;
        ++written;
        if (!plan.sel.sort.fields.empty()) {
            held.emplace_back(SortKey(plan.sel.sort, rec.data()), rec);
            continue;
        }
        text = Formatted(plan, rec);
        std::fwrite(text.data(), 1, text.size(), out);
    }
    std::stable_sort(held.begin(), held.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, r] : held) {
        text = Formatted(plan, r);
        std::fwrite(text.data(), 1, text.size(), out);
    }
    pair.Reset();   // the pair is let go before the output is written
    bool ok = spool.Deliver();
    ok = (opt.output.empty() ? std::fflush(spool.to) == 0 && !std::ferror(spool.to) : FinishOutput(opt.output, file)) &&
         ok;
    if (!ok) {
        Complain(io, kCmd, "cannot write %s: %s", shown.c_str(), SysText(errno).c_str());
        return kExitFailed;
    }
    if (!opt.output.empty())
        std::fprintf(io.out, "exported %zu record%s to %s\n", written, written == 1 ? "" : "s", opt.output.c_str());
    return kExitOk;
}

}  // namespace tool

namespace tool {

namespace {

constexpr std::string_view kExportHelpPieces[] = {
    "Writes the live records, in record-number order unless --sort says\n"
    "otherwise, as CSV (RFC 4180, lines ending in CRLF): first a header row\n"
    "\n"
    "  ",
    kFieldNamesCsv.data(),
    "\n"
    "\n"
    "then one row per record.  The entry number is a plain integer, empty when\n"
    "it is empty; text fields lose their trailing blanks.  Text is UTF-8 unless\n"
    "--encoding says otherwise: every stored character (code page 437, accented\n"
    "letters and the line-drawing signs of old lists too) becomes its Unicode\n"
    "character, so that import reads back exactly the bytes stored.  Works while\n"
    "the program has the pair open: the export shows the pair as the program's\n"
    "last change left it, and the program's next change waits for the export.  A\n"
    "pair that check finds damaged is not exported: rebuild it first.\n"
    "\n"
    "  -o, --output FILE      write to FILE instead of standard output; it is\n"
    "                         written whole under a temporary name (mode 0600)\n"
    "                         and then renamed, so a failure leaves FILE as it was\n"
    "      --where FIELD=PATTERN\n"
    "                         only the records whose FIELD matches PATTERN, as the\n"
    "                         program's search matches a filled-in field: * ends\n"
    "                         the comparison, ? stands for any one character, all\n"
    "                         else must be equal, case included; an empty PATTERN\n"
    "                         is no condition.  Repeat it: every one must hold.\n"
    "                         On a wide pair FIELD is one of its own fields and\n"
    "                         ? is one character however many bytes it takes.\n"
    "      --sort FIELD[,FIELD...]\n"
    "                         in the order of these fields, the first deciding\n"
    "                         first; text bytewise as stored, the entry number\n"
    "                         numerically, zip on its text.  Records that agree\n"
    "                         on all of them keep their record-number order.\n"
    "                         On a wide pair its UTF-8 text sorts as a directory\n"
    "                         of names does (the Unicode root collation):\n"
    "                         --sort family_name,given_name\n"
    "      --format csv|vcard CSV (the default) or vCard 4.0 (RFC 6350) for phones\n"
    "                         and mail programs: per record FN and N from the\n"
    "                         name, ADR, TEL typed voice (phone) and fax,\n"
    "                         CATEGORIES (type) and X-TALLOWAY-ENTRY (the entry\n"
    "                         number), which import reads back; always UTF-8.\n"
    "                         A wide pair's card has every field: also ORG,\n"
    "                         EMAIL, TEL typed cell, ADR with the country, and\n"
    "                         X-TALLOWAY-DO-NOT-MAIL and X-TALLOWAY-CHANGED\n"
    "      --encoding ENCODING\n"
    "                         utf-8 (the default), cp437 (the stored bytes as they\n"
    "                         are), latin1 or windows-1252 (a character these lack\n"
    "                         is written as its nearest letters)\n"
    "      --bom              begin with a UTF-8 byte-order mark, for spreadsheets\n"
    "                         that want one\n"
    "\n"
    "Examples:\n"
    "  talloway-tool export -o backup.csv\n"
    "  talloway-tool export --where state=TX --sort zip\n"
    "  talloway-tool export --where 'name=Sm*' --where city=Austin --sort name,zip\n"
    "  talloway-tool export --format vcard -o contacts.vcf\n"
    "  talloway-tool export --encoding cp437 -o raw.csv\n"
    "  talloway-tool export --bom -o for-the-spreadsheet.csv\n",
};

}  // namespace

const Command ExportCommand = {
    "export",
    "write the live records as CSV or vCards",
    "[-d DIR] [-b NAME] [-o FILE] [--where FIELD=PATTERN]... [--sort FIELD[,FIELD]]\n"
    "       [--format csv|vcard] [--encoding ENCODING] [--bom]",
    Joined<kExportHelpPieces>::text.data(),
    0,
    RunExport,
};

}  // namespace tool
