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
#include "maillist/address_format.h"
#include "maillist/select.h"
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
    int copies = 1;                 // labels of each record
    bool fillEntry = false;         // --fill --entry: a sheet of that record
    bool fillReturn = false;        // --fill --return-address: a sheet of the return address
    TextEncoding encoding = TextEncoding::Cp437;
    bool fieldSort = false;         // --sort names fields, not one of the label orders
    bool encodingGiven = false;     // --encoding, else cp437 for classic, UTF-8 for wide records
    std::string sender;             // the sender's country: no country line for it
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

// A whole number from `least` to `most`.
bool WholeNumber(const std::string& text, long least, long most, long& out) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || n < least || n > most) return false;
    out = n;
    return true;
}

// The calibration as the main program has it: TALLOWAY_LABEL_OFFSET and
// TALLOWAY_LABEL_SCALE, else label_offset and label_scale of its settings
// file; --offset and --scale over both.  A setting that cannot be used is
// a warning (the program passes it over too), an option a usage error.
bool UnderstandCalibration(const Options& opt, Io& io, Job& job) {
    struct Source {
        const char* key;
        const char* env;
        const std::string& option;
        const char* optionName;
        bool (*parse)(std::string_view, Calibration&, std::string&);
    } sources[] = {{"label_offset", "TALLOWAY_LABEL_OFFSET", opt.offset, "--offset", ParseOffset},
                   {"label_scale", "TALLOWAY_LABEL_SCALE", opt.scale, "--scale", ParseScale}};
    Calibration& cal = job.sheetOptions.calibration;
    for (const Source& src : sources) {
        std::string err;
        if (!src.option.empty()) {
            if (!src.parse(src.option, cal, err)) {
                Usage(io, job.cmd, std::string(src.optionName) + ": " + err);
                return false;
            }
            continue;
        }
        const char* env = std::getenv(src.env);
        const std::optional<std::string> value = env ? std::optional<std::string>(env) : job.settings.Last(src.key);
        if (value && !src.parse(*value, cal, err))
            Complain(io, job.cmd, "warning: %s: %s (%s); not used", src.key, err.c_str(), env ? src.env : SettingsFilePath());
    }
    return true;
}

// Copies, a whole sheet of one label, the test sheet, the typography.
bool UnderstandSheetOptions(const Options& opt, Io& io, Job& job) {
    auto sheetOnly = [&](bool given, const char* name) {
        if (given && job.text) Usage(io, job.cmd, std::string(name) + " is for a sheet layout");
        return !(given && job.text);
    };
    if (!job.labels) {
        if (job.text && (!opt.offset.empty() || !opt.scale.empty())) {
            Usage(io, job.cmd, std::string(opt.offset.empty() ? "--scale" : "--offset") + " is for a PDF envelope");
            return false;
        }
        return UnderstandCalibration(opt, io, job);
    }
    if (!sheetOnly(opt.fill, "--fill") || !sheetOnly(opt.calibrate, "--calibrate") ||
        !sheetOnly(!opt.fontSize.empty(), "--font-size") || !sheetOnly(!opt.align.empty(), "--align") ||
        !sheetOnly(opt.nameBold, "--name-bold") || !sheetOnly(!opt.offset.empty(), "--offset") ||
        !sheetOnly(!opt.scale.empty(), "--scale"))
        return false;
    long n = 0;
    if (!opt.copies.empty()) {
        if (!WholeNumber(opt.copies, 1, kCopiesMax, n)) {
            Usage(io, job.cmd, "--copies takes 1 to " + std::to_string(kCopiesMax) + ", not " + opt.copies);
            return false;
        }
        job.copies = static_cast<int>(n);
    }
    if ((!opt.entry.empty() || opt.returnAddress) && !opt.fill) {
        Usage(io, job.cmd, std::string(opt.returnAddress ? "--return-address" : "--entry") + " is for --fill");
        return false;
    }
    if (opt.fill) {
        if (opt.entry.empty() == !opt.returnAddress) {
            Usage(io, job.cmd, "--fill takes --entry N or --return-address, one of them");
            return false;
        }
        if (!opt.copies.empty() || opt.calibrate) {
            Usage(io, job.cmd, std::string("--fill fills the sheet: no ") + (opt.calibrate ? "--calibrate" : "--copies"));
            return false;
        }
        if (!opt.entry.empty()) {
            std::string err;
            if (!WholeNumber(opt.entry, INT32_MIN + 1L, INT32_MAX, n) || !QueryAddWhere(job.query, "entry=" + opt.entry, err)) {
                Usage(io, job.cmd, "--entry takes an entry number, not " + opt.entry);
                return false;
            }
            job.fillEntry = true;
        }
        job.fillReturn = opt.returnAddress;
    }
    job.sheetOptions.copies = job.copies;
    job.sheetOptions.calibrate = opt.calibrate;
    if (!opt.fontSize.empty()) {
        char* end = nullptr;
        const double pt = std::strtod(opt.fontSize.c_str(), &end);
        if (*end != '\0' || !(pt >= kLabelTextMinPt && pt <= kLabelTextMaxPt)) {
            Usage(io, job.cmd, "--font-size takes 6 to 14 (points), not " + opt.fontSize);
            return false;
        }
        job.sheetOptions.fontPt = pt;
    }
    if (!opt.align.empty()) {
        if (opt.align != "left" && opt.align != "center" && opt.align != "centre") {
            Usage(io, job.cmd, "--align takes left or center, not " + opt.align);
            return false;
        }
        job.sheetOptions.align = opt.align == "left" ? LabelAlign::Left : LabelAlign::Center;
    }
    job.sheetOptions.nameBold = opt.nameBold;
    return UnderstandCalibration(opt, io, job);
}

bool SortUsage(Io& io, const Job& job, const Options& opt) {
    Usage(io, job.cmd, "--sort takes list, zip, name or entry, not " + opt.sort + " (on a wide pair also its fields, " +
                           "such as family_name,given_name)");
    return false;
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
        // On a wide pair also its fields, as export's --sort takes them
        // (checked again once the pair is open); a classic pair's labels
        // keep their four orders.
        SortOrder wide;
        std::string err;
        if (!SortOrderFor(maillist::kWideKind, opt.sort, wide, err)) return SortUsage(io, job, opt);
        job.fieldSort = true;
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
        job.encodingGiven = true;
    }
    // A condition no kind of record can take is refused before the pair
    // is opened; the query itself is made for the pair's kind (QueryOfKind).
    for (const std::string& w : opt.wheres) {
        std::string err, wideErr;
        Query wide = QueryFor(maillist::kWideKind);
        if (!QueryAddWhere(job.query, w, err) && !QueryAddWhere(wide, w, wideErr)) {
            Usage(io, job.cmd, "--where " + w + ": " + err);
            return false;
        }
    }
    if (!UnderstandSheetOptions(opt, io, job)) return false;
    status = kExitOk;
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

// The records read, of the pair's kind, kind->length bytes each.
struct Records {
    const RecordKind* kind = &kClassicKind;
    std::vector<uint8_t> bytes;
    size_t Count() const { return bytes.size() / static_cast<size_t>(kind->length); }
    const uint8_t* At(size_t i) const { return bytes.data() + i * static_cast<size_t>(kind->length); }
};

// The conditions again for records of `kind` (a wide pair's fields are
// known once the pair is open): every --where, and --fill's entry number.
bool QueryOfKind(const Options& opt, Io& io, Job& job, const RecordKind& kind) {
    job.query = QueryFor(kind);
    std::vector<std::string> wheres = opt.wheres;
    if (job.fillEntry) wheres.push_back("entry=" + opt.entry);
    for (const std::string& w : wheres) {
        std::string err;
        if (!QueryAddWhere(job.query, w, err)) {
            Usage(io, job.cmd, "--where " + w + ": " + err);
            return false;
        }
    }
    return true;
}

// The sender's country: --sender-country, else TALLOWAY_SENDER_COUNTRY,
// else sender_country of the settings file, else the country the return
// address's last line names.  An unusable setting is a warning (the
// program passes it over too), an unusable option a usage error.
bool UnderstandSender(const Options& opt, Io& io, Job& job) {
    std::string err;
    if (!opt.senderCountry.empty()) {
        if (ParseSenderCountry(opt.senderCountry, job.sender, err)) return true;
        Usage(io, job.cmd, "--sender-country: " + err.substr(err.find(':') + 2));
        return false;
    }
    const char* env = std::getenv("TALLOWAY_SENDER_COUNTRY");
    const std::optional<std::string> value = env ? std::optional<std::string>(env) : job.settings.Last("sender_country");
    if (value && ParseSenderCountry(*value, job.sender, err)) return true;
    if (value) Complain(io, job.cmd, "warning: %s (%s); not used", err.c_str(), env ? "TALLOWAY_SENDER_COUNTRY" : SettingsFilePath());
    job.sender = SenderCountryOfReturn(ReturnAddress(job.settings));
    return true;
}

// The live records in record-number order that meet the query.
bool ReadRecords(Io& io, const Job& job, int handle, Records& recs) {
    const int slot = ISMIndexSlot(handle);
    std::vector<int32_t> nums;
    if (WalkIndex(slot, IDX_RECNO, EntryBound(slot, IDX_RECNO), [&](const uint8_t*, int32_t n) { nums.push_back(n); }) !=
        0) {
        Complain(io, job.cmd, "the index of live records cannot be read: %s", SysText(IDXSysErr).c_str());
        return false;
    }
    std::sort(nums.begin(), nums.end());
    std::vector<uint8_t> rec(static_cast<size_t>(recs.kind->length));
    for (int32_t n : nums) {
        if (ISMReadRec(handle, rec.data(), n) != 0) {
            Complain(io, job.cmd, "record %d cannot be read: %s", n, SysText(ISMSysErr).c_str());
            return false;
        }
        if (QueryMatches(job.query, rec.data())) recs.bytes.insert(recs.bytes.end(), rec.begin(), rec.end());
    }
    return true;
}

// The text output: the pieces of each label or envelope, stored text in
// the chosen encoding (line and form feeds as they are); a wide record's
// text is UTF-8 unless --encoding says otherwise.  A record marked do not
// mail is left out.
std::string TextOutput(const Job& job, const Records& recs) {
    std::string out;
    const ReturnLines ret = ReturnAddress(job.settings);
    const TextEncoding enc = recs.kind != &kClassicKind && !job.encodingGiven ? TextEncoding::Utf8 : job.encoding;
    for (size_t i = 0; i < recs.Count(); i++) {
        const uint8_t* r = recs.At(i);
        if (LabelGapOf(r, *recs.kind) == LabelGap::DoNotMail) continue;
        for (int copy = 0; copy < (job.labels ? job.copies : 1); copy++) {
            for (const PrintPiece& p : job.labels ? OneUpLabelPieces(r, *recs.kind, job.number, job.sender)
                                                  : TextEnvelopePieces(r, *recs.kind, ret, job.sender))
                out += EncodedPiece(p, enc);
        }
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

    if (!UnderstandSender(opt, io, job)) return kExitCannot;

    Records recs;
    if (!job.sheetOptions.calibrate && !job.fillReturn) {   // the test sheet and the return address need no pair
        PairHandle pair;
        pair.fd = OpenReader(io, job.cmd, opt, KindsRead::Any);
        if (pair.fd < 0) return kExitCannot;
        std::string why;
        recs.kind = KindOfOpenPair(pair.fd, why);
        if (!recs.kind) {
            Complain(io, job.cmd, "%s", why.c_str());
            return kExitFailed;
        }
        if (!QueryOfKind(opt, io, job, *recs.kind)) return kExitCannot;
        if (!TrustPair(io, job.cmd, pair.fd)) return kExitFailed;
        if (!ReadRecords(io, job, pair.fd, recs)) return kExitFailed;
        if (recs.Count() == 0 && !job.sheetOptions.outline) {
            if (job.fillEntry) Complain(io, job.cmd, "no record has the entry number %s", opt.entry.c_str());
            else Complain(io, job.cmd, "no record to print%s", opt.wheres.empty() ? "" : " meets the conditions");
            return kExitFailed;
        }
    }
    if (job.fieldSort) {
        SortOrder order;
        std::string err;
        if (recs.kind == &kClassicKind || !SortOrderFor(*recs.kind, opt.sort, order, err)) {
            SortUsage(io, job, opt);
            return kExitCannot;
        }
        ReorderRecords(recs.bytes, static_cast<size_t>(recs.kind->length), SortedPlaces(order, recs.bytes.data(), recs.Count()));
    } else {
        SortForLabels(recs.bytes, *recs.kind, job.order);
    }

    // What is left out: on a sheet a record whose label would say nothing
    // useful; everywhere a record marked do not mail.
    int noName = 0, noAddress = 0, doNotMail = 0;
    std::vector<const uint8_t*> kept;
    for (size_t i = 0; i < recs.Count(); i++) {
        const LabelGap gap = LabelGapOf(recs.At(i), *recs.kind);
        const bool sheet = job.labels && !job.text;
        doNotMail += gap == LabelGap::DoNotMail;
        noName += sheet && gap == LabelGap::NoName;
        noAddress += sheet && gap == LabelGap::NoAddress;
        if (gap == LabelGap::None || (!sheet && gap != LabelGap::DoNotMail)) kept.push_back(recs.At(i));
    }
    if (const int left = noName + noAddress + doNotMail; left > 0 && !job.fillEntry)
        Complain(io, job.cmd, "%d record%s left out: %s", left, left == 1 ? "" : "s",
                 LeftOutWhy(noName, noAddress, doNotMail).c_str());

    std::string out, err;
    bool made = true;
    size_t printed = kept.size() * static_cast<size_t>(job.labels ? job.copies : 1);
    if (job.text) {
        out = TextOutput(job, recs);
    } else if (job.labels) {
        std::vector<LabelText> labels;
        const int fit = SheetLabelLines(job.sheet);
        for (const uint8_t* r : kept) labels.push_back(SheetLabelOf(r, *recs.kind, job.number, job.sender, fit));
        if (job.fillEntry || job.fillReturn) {
            // Every label of one sheet after the skipped ones: the first
            // record with that number (a record without a name or address
            // is printed as it is when asked for by number).
            const LabelText one = job.fillReturn ? ReturnAddressLabel(ReturnAddress(job.settings))
                                                 : SheetLabelOf(recs.At(0), *recs.kind, job.number, job.sender, fit);
            labels.assign(static_cast<size_t>(job.sheet.across * job.sheet.down - job.sheetOptions.skip), one);
        }
        if (job.sheetOptions.calibrate) labels.clear();
        if (const auto cut = std::count_if(labels.begin(), labels.end(), [](const LabelText& t) { return t.shortened; });
            cut > 0)
            Complain(io, job.cmd, "warning: %s", ShortenedText(static_cast<int>(cut), fit).c_str());
        printed = labels.size() * static_cast<size_t>(job.sheetOptions.copies);
        made = LabelSheetPdf(job.sheet, labels, job.sheetOptions, out, err);
    } else {
        std::vector<std::vector<std::string>> recipients;
        for (const uint8_t* r : kept) recipients.push_back(RecipientUtf8(r, *recs.kind, job.sender));
        made = EnvelopePdf(job.envelope, recipients, ReturnAddress(job.settings), out, err, job.sheetOptions.calibration);
    }
    if (!made) {
        Complain(io, job.cmd, "%s", err.c_str());
        return kExitFailed;
    }

    if (opt.output.empty()) {
        if (isatty(fileno(io.out))) out = ForTerminal(out);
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
    if (job.sheetOptions.calibrate) std::fprintf(io.out, "calibration sheet to %s\n", opt.output.c_str());
    else std::fprintf(io.out, "%zu %s%s to %s\n", printed, job.labels ? "label" : "envelope", printed == 1 ? "" : "s",
                      opt.output.c_str());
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
    "[--number | --no-number] [--copies N | --fill (--entry N | --return-address)] [--calibrate] [--offset X,Y] "
    "[--scale PERCENT] [--font-size PT] [--align left|center] [--name-bold] [--sender-country CODE] [--encoding ENC] "
    "[-o FILE]",
    "Prints the labels of the live records, or of those that meet every\n"
    "--where.  The one-up layout (the default) gives the main program's\n"
    "nine-line text labels, byte for byte; a sheet layout gives one PDF of\n"
    "sheets of adhesive labels, each label holding the entry number, the name,\n"
    "the address lines and the city line, set smaller where a line is too long\n"
    "and never outside its label.  The pair may be open in the main program.\n"
    "A pair of wide records gives each label the address block in the order\n"
    "of the recipient's country (organisation, postal code and town, region,\n"
    "the country's name in English when it is not the sender's), leaves out\n"
    "a record marked do not mail and counts it on standard error; its text\n"
    "is UTF-8 unless --encoding says otherwise.\n"
    "\n"
    "  --layout NAME         one-up; a sheet on US Letter: letter-3x10,\n"
    "                        letter-2x10, letter-2x7, letter-2x5, letter-2x8,\n"
    "                        letter-3x8, letter-4x20, letter-4x10 (across x\n"
    "                        down); on A4: a4-3x7, a4-3x8, a4-2x7, a4-3x6,\n"
    "                        a4-2x8, a4-5x13, a4-4x10, a4-4x12, a4-3x9,\n"
    "                        a4-3x8-70x35, a4-3x8-70x36; the maker's product\n"
    "                        code of one of them (5160, 8160, 5161, 5162, 5163,\n"
    "                        5167, L7160, J8160, L7159, L7161, L7162, L7163,\n"
    "                        L7651, L7654, 3422, 3475, ...); or custom: the\n"
    "                        sheet that label_page, label_size, label_grid,\n"
    "                        label_margins and label_pitch of the main\n"
    "                        program's settings file describe\n"
    "  --sort ORDER          list (record order, the default), zip (ascending\n"
    "                        ZIP or postal code), name, entry (entry number);\n"
    "                        on a wide pair also fields as for export\n"
    "                        (family_name,given_name); ties keep record order\n"
    "  --skip N              leave the first N labels of the first sheet empty,\n"
    "                        for a sheet that is partly used\n"
    "  --where FIELD=PATTERN only records whose FIELD matches, with the search's\n"
    "                        own * (the rest matches anything) and ? (any one\n"
    "                        character), case included; repeat for more\n"
    "                        conditions.  Fields: entry, name, address1,\n"
    "                        address2, city, state, zip, phone, fax, type;\n"
    "                        of a wide pair its own columns (name,\n"
    "                        organization, city, postal_code, country, ...)\n"
    "  --outline             draw every label's outline: print it on plain paper\n"
    "                        and hold it against a sheet to check the alignment\n"
    "  --number, --no-number each label with its entry number or without it\n"
    "                        (default: with it on one-up labels, without it\n"
    "                        on sheets); without it a one-up label has blanks\n"
    "                        in its place\n"
    "  --copies N            N labels of each record, one after the other\n"
    "  --fill                every label of one sheet (after --skip) the same:\n"
    "    --entry N           the record with entry number N, or\n"
    "    --return-address    the return address (return1 to return3)\n"
    "  --calibrate           a test sheet: every outline, a ruler in mm along\n"
    "                        the top and the left edge, and the offset and scale\n"
    "                        in force; no records\n"
    "  --offset X,Y          move everything on the page X to the right and Y\n"
    "                        down (mm or in, either may be negative), for a\n"
    "                        printer that shifts the page; default: the main\n"
    "                        program's label_offset\n"
    "  --scale PERCENT       95 to 105, for a printer that stretches the page;\n"
    "                        default: label_scale\n"
    "  --font-size PT        the text's size, 6 to 14 points (default 10)\n"
    "  --align left|center   the name and address lines at the left (the\n"
    "                        default) or centred\n"
    "  --name-bold           the name in bold\n"
    "  --sender-country CODE the sender's country (US, GB, PL, ...) or none:\n"
    "                        a wide record of another country gets its\n"
    "                        country line, with none every one that has a\n"
    "                        country; default: sender_country, else the\n"
    "                        country the last return line names\n"
    "  --encoding ENC        one-up text in cp437 (the default for classic\n"
    "                        records, the stored bytes), utf-8 (the default\n"
    "                        for wide records) or latin1\n"
    "  -o, --output FILE     write FILE (whole, under a temporary name, then\n"
    "                        renamed) instead of standard output; a PDF is\n"
    "                        never written to a terminal\n",
    0,
    RunLabels,
};

const Command EnvelopesCommand = {
    "envelopes",
    "print envelopes: the main program's text envelope, or PDF pages",
    "[-d DIR] [-b NAME] [--layout NAME] [--sort ORDER] [--where FIELD=PATTERN]... [--offset X,Y] [--scale PERCENT] "
    "[--sender-country CODE] [--encoding ENC] [-o FILE]",
    "Prints one envelope for each live record, or for each that meets every\n"
    "--where.  The text layout (the default) gives the main program's\n"
    "envelope, byte for byte, each ending with a form feed; the other layouts\n"
    "give one PDF with a landscape page per envelope: the return address at\n"
    "the top left, the recipient in the lower right quarter.  The return\n"
    "address is the main program's: TALLOWAY_RETURN1 to TALLOWAY_RETURN3 from\n"
    "the environment, else return1 to return3 of its settings file\n"
    "(TALLOWAY_CONFIG, else talloway.cfg), else its default.  A wide\n"
    "record's address is in its country's order, and one marked do not\n"
    "mail is left out, as for labels.\n"
    "\n"
    "  --layout NAME         text, dl (220 x 110 mm), c5 (229 x 162 mm),\n"
    "                        us10 (9.5 x 4.125 in)\n"
    "  --sort ORDER          list (record order, the default), zip, name, entry;\n"
    "                        on a wide pair also fields (as for labels)\n"
    "  --where FIELD=PATTERN only records whose FIELD matches (as for labels)\n"
    "  --offset X,Y          move the PDF page's contents (as for labels;\n"
    "                        default: the main program's label_offset)\n"
    "  --scale PERCENT       95 to 105 (default: label_scale)\n"
    "  --sender-country CODE the sender's country or none (as for labels)\n"
    "  --encoding ENC        text in cp437 (the default; utf-8 for wide\n"
    "                        records), utf-8 or latin1\n"
    "  -o, --output FILE     write FILE instead of standard output; a PDF is\n"
    "                        never written to a terminal\n",
    0,
    RunEnvelopes,
};

}  // namespace tool
