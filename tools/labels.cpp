// labels.cpp - "labels" and "envelopes": the labels or envelopes of the
// live records (or of those that meet every --where), in batch.
//
// The text layouts (one-up labels, the text envelope) are the main
// program's bytes exactly; the sheet layouts and the envelope sizes are one
// PDF.  Everything about what is printed is the mailing list's own
// (maillist/labels.cpp, label_pdf.cpp); this file only picks the records,
// orders them and writes the result.  Records are read through the
// read-only open path, so this works while the main program has the pair.
//
// The main program's settings file gives the return address and a custom
// sheet (--layout custom), read by the same code as the program's.
//
// Output: standard output, or -o FILE written whole under a temporary name
// beside it (mode 0600) and renamed over FILE; a device or FIFO named by
// -o is written directly.  A PDF is not written to a terminal.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "isam/isam.h"
#include "maillist/record.h"
#include "maillist/encoding.h"
#include "maillist/match.h"
#include "maillist/settings.h"
#include "maillist/labels.h"
#include "tools/tool.h"

namespace tool {

namespace {

// What one of the two commands prints, and how.
struct Job {
    const char* cmd = "";
    bool labels = true;             // labels, or envelopes
    bool text = true;               // one-up / text, or a PDF
    SheetLayout sheet;
    EnvelopeSize envelope;
    SheetOptions sheetOptions;
    LabelOrder order = LabelOrder::List;
    bool number = true;             // the entry number on each label
    TextEncoding encoding = TextEncoding::Cp437;
    Query query;
    SettingsFile settings;   // the main program's: return address, custom sheet
};

int Usage(Io& io, const char* cmd, const std::string& what) {
    Complain(io, cmd, "%s", what.c_str());
    std::fprintf(io.err, "Try 'talloway-tool %s --help'.\n", cmd);
    return kExitCannot;
}

std::string Names(bool labels) {
    std::string s = labels ? "one-up" : "text";
    if (labels) {
        for (const SheetLayout& l : BuiltInSheets()) s += ", " + l.name;
        s += ", custom";
    } else {
        for (const EnvelopeSize& e : BuiltInEnvelopes()) s += ", " + e.name;
    }
    return s;
}

// The options into a job; a usage error is complained about (exit 2).
bool Understand(const Options& opt, Io& io, Job& job, int& status) {
    status = kExitCannot;
    const std::string layout = opt.layout.empty() ? (job.labels ? "one-up" : "text") : opt.layout;
    if (layout == (job.labels ? "one-up" : "text")) {
        job.text = true;
    } else if (job.labels && layout == "custom") {
        auto value = [&](const char* key) { return job.settings.Last(key).value_or(""); };
        const SheetSettings custom = {value("label_page"), value("label_size"), value("label_grid"),
                                      value("label_margins"), value("label_pitch")};
        std::string err;
        if (!SheetFromSettings(custom, job.sheet, err)) {
            Usage(io, job.cmd, "--layout custom: " + err + " in " + SettingsFilePath());
            return false;
        }
        job.text = false;
    } else if (job.labels ? FindSheet(layout, job.sheet) : FindEnvelope(layout, job.envelope)) {
        job.text = false;
    } else {
        Usage(io, job.cmd, "no layout named " + layout + " (" + Names(job.labels) + ")");
        return false;
    }
    if (!opt.sort.empty() && !ParseLabelOrder(opt.sort, job.order, true)) {
        Usage(io, job.cmd, "--sort takes list, zip, name or entry, not " + opt.sort);
        return false;
    }
    if (!opt.skip.empty()) {
        char* end = nullptr;
        long n = std::strtol(opt.skip.c_str(), &end, 10);
        const long perSheet = job.text ? 0 : job.sheet.across * job.sheet.down;
        if (job.text || *end != '\0' || end == opt.skip.c_str() || n < 0 || n >= perSheet) {
            Usage(io, job.cmd,
                  job.text ? std::string("--skip is for a sheet layout")
                           : "--skip takes 0 to " + std::to_string(perSheet - 1) + " on " + job.sheet.name);
            return false;
        }
        job.sheetOptions.skip = static_cast<int>(n);
    }
    if (opt.outline && job.text) {
        Usage(io, job.cmd, "--outline is for a sheet layout");
        return false;
    }
    job.sheetOptions.outline = opt.outline;
    // The entry number as the program prints it: on a one-up label, off a
    // sheet, unless asked.
    job.number = opt.number.value_or(job.text);
    job.sheetOptions.number = job.number;
    if (!opt.encoding.empty()) {
        // The text of labels and envelopes: no --format, and the encodings
        // a printer may take (no Windows-1252).
        constexpr FormatRule kPrinted = {nullptr, "takes cp437, utf-8 or latin1", false};
        Format none{};
        if (std::string why; !ReadFormat(opt, kPrinted, none, job.encoding, why)) {
            Usage(io, job.cmd, why);
            return false;
        }
        if (!job.text) {
            Usage(io, job.cmd, "--encoding is for the text layout; a PDF shows every letter as itself");
            return false;
        }
    }
    for (const std::string& w : opt.wheres) {
        std::string err;
        if (!QueryAddWhere(job.query, w, err)) {
            Usage(io, job.cmd, "--where " + w + ": " + err);
            return false;
        }
    }
    status = kExitOk;
    return true;
}

// The live records in record-number order that meet the query.
bool ReadRecords(Io& io, const Job& job, int handle, std::vector<Record>& recs) {
    const int slot = ISMIndexSlot(handle);
    std::vector<int32_t> nums;
    if (WalkIndex(slot, IDX_RECNO, EntryBound(slot, IDX_RECNO), [&](const uint8_t*, int32_t n) { nums.push_back(n); }) !=
        0) {
        Complain(io, job.cmd, "the index of live records cannot be read: %s", SysText(IDXSysErr).c_str());
        return false;
    }
    std::sort(nums.begin(), nums.end());
    Record rec{};
    for (int32_t n : nums) {
        if (ISMReadRec(handle, rec.data(), n) != 0) {
            Complain(io, job.cmd, "record %d cannot be read: %s", n, SysText(ISMSysErr).c_str());
            return false;
        }
        if (QueryMatches(job.query, rec.data())) recs.push_back(rec);
    }
    return true;
}

// The return address as the main program has it: TALLOWAY_RETURN1 to 3,
// else return1 to return3 of the settings file, else the program's
// default; each line cut as the program cuts it.
ReturnLines ReturnAddress(const SettingsFile& settings) {
    ReturnLines lines;
    for (int i = 0; i < 3; i++) {
        const std::string n = std::to_string(i + 1);
        const char* env = std::getenv(("TALLOWAY_RETURN" + n).c_str());
        std::string& line = lines[static_cast<size_t>(i)];
        line = env ? env : settings.Last("return" + n).value_or(kDefaultReturnAddress[i]);
        if (line.size() > kReturnLineMax) line.resize(kReturnLineMax);
    }
    return lines;
}

// The text output: the pieces of each label or envelope, stored text in
// the chosen encoding (line and form feeds as they are).
std::string TextOutput(const Job& job, const std::vector<Record>& recs) {
    std::string out;
    const ReturnLines ret = ReturnAddress(job.settings);
    for (const Record& r : recs) {
        for (const PrintPiece& p : job.labels ? OneUpLabelPieces(r.data(), job.number) : TextEnvelopePieces(r.data(), ret))
            out += EncodedPiece(p, job.encoding);
    }
    return out;
}

// Writes the whole output to `path` (see the file comment); 0 or errno.
int WriteWhole(const std::string& path, const std::string& bytes) {
    Output file;
    if (!OpenOutput(path, file)) return errno;
    errno = 0;
    std::fwrite(bytes.data(), 1, bytes.size(), file.f);
    if (!FinishOutput(path, file)) return errno != 0 ? errno : EIO;
    return 0;
}

int Run(const Options& opt, Io& io, Job& job) {
    int status = kExitOk;
    if (!ReadSettingsFile(SettingsFilePath(), job.settings) && !job.settings.problem.empty())
        Complain(io, job.cmd, "warning: %s (%s)", job.settings.problem.c_str(), SettingsFilePath());
    if (!Understand(opt, io, job, status)) return status;
    if (!job.text && opt.output.empty() && isatty(fileno(io.out))) {
        return Usage(io, job.cmd, "a PDF is not written to a terminal: give -o FILE or send the output elsewhere");
    }

    std::vector<Record> recs;
    {
        PairHandle pair;
        pair.fd = OpenReader(io, job.cmd, opt);
        if (pair.fd < 0) return kExitCannot;
        if (!TrustPair(io, job.cmd, pair.fd)) return kExitFailed;
        if (!ReadRecords(io, job, pair.fd, recs)) return kExitFailed;
    }
    if (recs.empty() && !job.sheetOptions.outline) {
        Complain(io, job.cmd, "no record to print%s", opt.wheres.empty() ? "" : " meets the conditions");
        return kExitFailed;
    }
    SortForLabels(recs, job.order);

    std::string out, err;
    bool made = true;
    if (job.text) out = TextOutput(job, recs);
    else if (job.labels) made = LabelSheetPdf(job.sheet, recs, job.sheetOptions, out, err);
    else made = EnvelopePdf(job.envelope, recs, ReturnAddress(job.settings), out, err);
    if (!made) {
        Complain(io, job.cmd, "%s", err.c_str());
        return kExitFailed;
    }

    if (opt.output.empty()) {
        std::fwrite(out.data(), 1, out.size(), io.out);
        if (std::fflush(io.out) != 0 || std::ferror(io.out)) {
            Complain(io, job.cmd, "cannot write the output: %s", SysText(errno).c_str());
            return kExitFailed;
        }
        return kExitOk;
    }
    if (int e = WriteWhole(opt.output, out); e != 0) {
        Complain(io, job.cmd, "cannot write %s: %s; it was left as it was", opt.output.c_str(), SysText(e).c_str());
        return kExitFailed;
    }
    std::fprintf(io.out, "%zu %s%s to %s\n", recs.size(), job.labels ? "label" : "envelope",
                 recs.size() == 1 ? "" : "s", opt.output.c_str());
    return kExitOk;
}

}  // namespace

int RunLabels(const Options& opt, Io& io) {
    Job job;
    job.cmd = "labels";
    return Run(opt, io, job);
}

int RunEnvelopes(const Options& opt, Io& io) {
    Job job;
    job.cmd = "envelopes";
    job.labels = false;
    return Run(opt, io, job);
}

const Command LabelsCommand = {
    "labels",
    "print mailing labels: the main program's one-up labels, or sheets as PDF",
    "[-d DIR] [-b NAME] [--layout NAME] [--sort ORDER] [--skip N] [--where FIELD=PATTERN]... [--outline] "
    "[--number | --no-number] [--encoding ENC] [-o FILE]",
    "Prints the labels of the live records, or of those that meet every\n"
    "--where.  The one-up layout (the default) gives the main program's\n"
    "nine-line text labels, byte for byte; a sheet layout gives one PDF of\n"
    "sheets of adhesive labels, each label holding the entry number, the name,\n"
    "the address lines and the city line, set smaller where a line is too long\n"
    "and never outside its label.  The pair may be open in the main program.\n"
    "\n"
    "  --layout NAME         one-up, letter-3x10, letter-2x10 (US Letter, 3 or 2\n"
    "                        across, 10 down), a4-3x7, a4-3x8, a4-2x7 (A4), or\n"
    "                        custom: the sheet that label_page, label_size,\n"
    "                        label_grid, label_margins and label_pitch of the\n"
    "                        main program's settings file describe\n"
    "  --sort ORDER          list (record order, the default), zip (ascending\n"
    "                        ZIP code), name, entry (entry number); ties keep\n"
    "                        record order\n"
    "  --skip N              leave the first N labels of the first sheet empty,\n"
    "                        for a sheet that is partly used\n"
    "  --where FIELD=PATTERN only records whose FIELD matches, with the search's\n"
    "                        own * (the rest matches anything) and ? (any one\n"
    "                        character), case included; repeat for more\n"
    "                        conditions.  Fields: entry, name, address1,\n"
    "                        address2, city, state, zip, phone, fax, type\n"
    "  --outline             draw every label's outline: print it on plain paper\n"
    "                        and hold it against a sheet to check the alignment\n"
    "  --number, --no-number each label with its entry number or without it\n"
    "                        (default: with it on one-up labels, without it\n"
    "                        on sheets); without it a one-up label has blanks\n"
    "                        in its place\n"
    "  --encoding ENC        one-up text in cp437 (the default, the stored\n"
    "                        bytes), utf-8 or latin1\n"
    "  -o, --output FILE     write FILE (whole, under a temporary name, then\n"
    "                        renamed) instead of standard output; a PDF is\n"
    "                        never written to a terminal\n",
    0,
    RunLabels,
};

const Command EnvelopesCommand = {
    "envelopes",
    "print envelopes: the main program's text envelope, or PDF pages",
    "[-d DIR] [-b NAME] [--layout NAME] [--sort ORDER] [--where FIELD=PATTERN]... [--encoding ENC] [-o FILE]",
    "Prints one envelope for each live record, or for each that meets every\n"
    "--where.  The text layout (the default) gives the main program's\n"
    "envelope, byte for byte, each ending with a form feed; the other layouts\n"
    "give one PDF with a landscape page per envelope: the return address at\n"
    "the top left, the recipient in the lower right quarter.  The return\n"
    "address is the main program's: TALLOWAY_RETURN1 to TALLOWAY_RETURN3 from\n"
    "the environment, else return1 to return3 of its settings file\n"
    "(TALLOWAY_CONFIG, else talloway.cfg), else its default.\n"
    "\n"
    "  --layout NAME         text, dl (220 x 110 mm), c5 (229 x 162 mm),\n"
    "                        us10 (9.5 x 4.125 in)\n"
    "  --sort ORDER          list (record order, the default), zip, name, entry\n"
    "  --where FIELD=PATTERN only records whose FIELD matches (as for labels)\n"
    "  --encoding ENC        text in cp437 (the default), utf-8 or latin1\n"
    "  -o, --output FILE     write FILE instead of standard output; a PDF is\n"
    "                        never written to a terminal\n",
    0,
    RunEnvelopes,
};

}  // namespace tool
