// import.cpp - "import": CSV rows added as records.
//
// The input has the form export writes: the header row, then ten fields a
// row.  All of it is read and checked before the pair is touched, so a bad
// row anywhere stops the import with nothing added.  Then each row becomes
// one record through the record manager, in input order; a failure there (a
// full disk) stops the import and says how many rows went in and which was
// the first that did not.  With --progress each record added is reported on
// standard output as soon as it is in the files.
#include <cerrno>
#include <cstdio>

#include "isam/isam.h"
#include "maillist/maillist.h"
#include "tools/tool.h"

namespace tool {

namespace {

constexpr const char* kCmd = "import";

struct Row {
    long line;
    Record rec;
};

bool ReadAll(std::FILE* f, std::string& out) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    return !std::ferror(f);
}

std::string FieldName(int field) {
    if (field < 0 || field >= kFieldCount) return "";
    return std::string(" (") + MailFields[static_cast<size_t>(field)].name + ")";
}

// The rows of the input, every one checked; false (after complaining) at
// the first problem.
bool ParseInput(Io& io, const std::string& text, std::vector<Row>& rows) {
    CsvReader reader = CsvOpen(text);
    CsvRow row;
    CsvError err;
    int r = CsvNext(reader, row, err);
    if (r == 0) {
        Complain(io, kCmd, "the input is empty: it has no header row; nothing was added");
        return false;
    }
    if (r > 0 && row.fields != HeaderTexts()) {
        std::string want = CsvFormatRow(HeaderTexts());
        want.resize(want.size() - 2);
        Complain(io, kCmd, "line %ld: the header row must be %s; nothing was added", row.line, want.c_str());
        return false;
    }
    while (r > 0 && (r = CsvNext(reader, row, err)) > 0) {
        Row out{row.line, {}};
        FieldError ferr;
        if (!RecordFromTexts(row.fields, out.rec, ferr)) {
            if (ferr.field < 0)
                Complain(io, kCmd, "line %ld: %s; nothing was added", row.line, ferr.message.c_str());
            else
                Complain(io, kCmd, "line %ld, field %d%s: %s; nothing was added", row.line, ferr.field + 1,
                         FieldName(ferr.field).c_str(), ferr.message.c_str());
            return false;
        }
        rows.push_back(out);
    }
    if (r < 0) {
        Complain(io, kCmd, "line %ld, field %d: %s; nothing was added", err.line, err.field, err.message.c_str());
        return false;
    }
    return true;
}

}  // namespace

int RunImport(const Options& opt, Io& io) {
    std::string text;
    bool fromStdin = opt.input.empty() || opt.input == "-";
    std::FILE* in = fromStdin ? io.in : std::fopen(opt.input.c_str(), "rb");
    if (!in) {
        Complain(io, kCmd, "cannot open %s: %s", opt.input.c_str(), SysText(errno).c_str());
        return kExitCannot;
    }
    bool read = ReadAll(in, text);
    if (!fromStdin) std::fclose(in);
    if (!read) {
        Complain(io, kCmd, "cannot read %s: %s", fromStdin ? "standard input" : opt.input.c_str(),
                 SysText(errno).c_str());
        return kExitCannot;
    }
    std::vector<Row> rows;
    if (!ParseInput(io, text, rows)) return kExitFailed;

    PairHandle pair;
    pair.h = OpenPair(io, kCmd, opt, opt.create);
    if (pair.h < 0) return kExitCannot;
    if (!TrustPair(io, kCmd, pair.h)) return kExitFailed;

    for (size_t i = 0; i < rows.size(); ++i) {
        int32_t n = -1;
        if (ISMAddRec(pair.h, rows[i].rec.data(), &n) != 0) {
            std::string why = IsmErrorText();
            if (i == 0)
                Complain(io, kCmd, "line %ld was not added: %s; no row was added", rows[i].line, why.c_str());
            else
                Complain(io, kCmd, "line %ld was not added: %s; %zu row%s before it (lines %ld to %ld) %s added, the "
                                   "rows from line %ld on were not", rows[i].line, why.c_str(), i, i == 1 ? "" : "s",
                         rows[0].line, rows[i - 1].line, i == 1 ? "was" : "were", rows[i].line);
            return kExitFailed;
        }
        if (opt.progress) {
            std::fprintf(io.out, "added line %ld as record %d\n", rows[i].line, n);
            std::fflush(io.out);
        }
    }
    int h = pair.h;
    pair.h = -1;
    if (ISMClose(h) != 0) {
        Complain(io, kCmd, "closing the pair failed: %s", IsmErrorText().c_str());
        return kExitFailed;
    }
    std::fprintf(io.out, "imported %zu record%s\n", rows.size(), rows.size() == 1 ? "" : "s");
    return kExitOk;
}

}  // namespace tool

namespace tool {

const Command ImportCommand = {
    "import",
    "add the records of a CSV file",
    "[-d DIR] [-b NAME] [-c] [-p] [FILE]",
    "Reads CSV in the form export writes (the header row, then ten fields a row)\n"
    "from FILE, or from standard input when FILE is absent or \"-\", and adds one\n"
    "record per row.  The whole input is checked first: a row without ten fields,\n"
    "a field longer than its width, a character outside printable ASCII, or an\n"
    "entry number that is not a 32-bit integer (or is -2147483648, which the file\n"
    "cannot hold) stops the import with the line and the field named, and\n"
    "nothing is added.  Lines with nothing on them are passed over.\n"
    "\n"
    "If adding fails part way (a full disk), the message says how many rows were\n"
    "added and which line was the first not added.  A pair that check finds\n"
    "damaged is not changed: rebuild it first.\n"
    "\n"
    "  -c, --create     create the pair when it does not exist\n"
    "  -p, --progress   print \"added line L as record R\" as each record goes in\n",
    OPT_DIR | OPT_BASE | OPT_CREATE | OPT_PROGRESS | OPT_HELP,
    1,
    RunImport,
};

}  // namespace tool
