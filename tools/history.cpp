// history.cpp - the change log read and used: history (and its
// compaction), undelete, restore, person and forget.
//
// The log (isam/change_log.h) is read without any lock: a writer only ever
// appends, and a torn last entry ends the reading.  What changes the pair
// opens it as a writer, so it is refused while the program has it open;
// the compaction alone runs beside the program, under the write lock.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <set>

#include "isam/change_log.h"
#include "forms/values.h"
#include "isam/isam.h"
#include "maillist/encoding.h"
#include "maillist/match.h"
#include "maillist/utf8_field.h"
#include "platform/platform.h"
#include "tools/tool.h"

namespace tool {

namespace {

// "2027-01-03", "2027-01-03 14:05", "2027-01-03T14:05:09" (UTC), or a
// number of seconds since 1970; false when it is none of these.
bool ParseTime(const std::string& text, int64_t& out) {
    std::tm tm{};
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char sep = 0, extra = 0;
    // The number of conversions tells the forms apart: 3 is a bare date, 6 a time to the minute, 7
    // a time to the second. The last %c catches a character after the seconds:
    // "2027-01-03T14:05:09Z" gives 8, goes on to the number branch below and fails there at its
    // first '-'.
    const int n = std::sscanf(text.c_str(), "%d-%d-%d%c%d:%d:%d%c", &y, &mo, &d, &sep, &h, &mi, &s, &extra);
    if ((n == 3 || ((n == 6 || n == 7) && (sep == ' ' || sep == 'T'))) && mo >= 1 && mo <= 12 && d >= 1 &&
        d <= 31 && h < 24 && mi < 60 && s < 61) {
        // struct tm counts years from 1900 and months from 0, so 2027-01-03 is stored as 127, 0,
        // 3.
        tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d;
        tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s;
        // timegm takes the fields as UTC; mktime would apply the machine's time zone and shift the
        // limit against the log's times.
        out = static_cast<int64_t>(timegm(&tm));
        // A date alone means the whole of that day, up to its end.
        if (n == 3) out += 24 * 3600 - 1;
        return true;
    }
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 10);
    // errno shows a value outside long long, and *end shows text left after the digits. The empty
    // string needs its own test, because strtoll stops at once on it with *end already '\0'. A
    // negative number passes, as a time before 1970.
    if (errno == 0 && end && *end == '\0' && !text.empty()) return out = v, true;
    return false;
}

std::string TimeText(int64_t t) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    // UTC again, to match ParseTime: a time printed by history can be given back to --at or
    // --since and means the same second. The callers add "Z" or " UTC" themselves.
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// The letters are those of LogEntry::op, which RunUndelete ('D') and RunHistory ('I') also test
// directly. A letter not listed here shows as "?", so its entry is still printed.
const char* OpName(char op) {
    switch (op) {
        case 'A': return "add";
        case 'U': return "update";
        case 'D': return "delete";
        case 'I': return "import";
        default: return "?";
    }
}

// The fields of a record of the kind as UTF-8.
std::vector<std::string> Texts(const uint8_t* rec, const RecordKind& kind) {
    // Kinds are told apart by address, here and in OpenWriter and RunPerson, so a copy of a
    // RecordKind would not be recognised as the kind it was copied from.
    if (&kind == &kClassicKind) return RecordTextsIn(rec, TextEncoding::Utf8);
    return RecordUtf8Texts(rec, kind);
}

// The same of a record image; empty when there is no image (or one of
// another length, which no record of the kind has).
std::vector<std::string> Texts(const std::vector<uint8_t>& image, const RecordKind& kind) {
    // The pointer version is given no length, so an image of the wrong size has to stop here. The
    // empty result is how callers see that there is no image: JsonFields prints null for it and
    // RunHistory tests before.empty() and after.empty().
    if (image.size() != static_cast<size_t>(kind.length)) return {};
    return Texts(image.data(), kind);
}

std::string Json(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
        else if (c == '\n') out += "\\n";
        else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else out += static_cast<char>(c);
    }
    return out + "\"";
}

std::string Csv(const std::string& s) {
    // Only a comma, a quote or a line end forces quoting; other text goes out as it is. Inside the
    // quotes each quote is doubled, so a"b becomes "a""b".
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// texts[f] is taken to belong to kind.fields[f], so the texts must come from Texts() with this
// same kind. An empty vector stands for an absent image and gives null, which a reader can tell
// from a record whose fields are all blank.
std::string JsonFields(const std::vector<std::string>& texts, const RecordKind& kind) {
    if (texts.empty()) return "null";
    std::string out = "{";
    for (size_t f = 0; f < texts.size(); ++f)
        out += (f ? ", " : "") + Json(kind.fields[f].name) + ": " + Json(texts[f]);
    return out + "}";
}

// One entry as one JSON object, used by both history and person, so a change here changes the
// output of the two. The side without an image is null, and "note" is present only when the entry
// has one.
std::string JsonEntry(const LogEntry& e, const RecordKind& kind) {
    return "{\"time\": " + Json(TimeText(e.time) + "Z") + ", \"seq\": " + std::to_string(e.seq) +
           ", \"user\": " + Json(e.user) + ", \"program\": " + Json(e.program) + ", \"operation\": " +
           Json(OpName(e.op)) + ", \"record\": " + std::to_string(e.recNo) + ", \"before\": " +
           JsonFields(Texts(e.before, kind), kind) + ", \"after\": " + JsonFields(Texts(e.after, kind), kind) +
           (e.note.empty() ? "" : ", \"note\": " + Json(e.note)) + "}";
}

// Whether a query holds for the record before or after the entry.
bool Touches(const Query& q, const LogEntry& e) {
    const auto holds = [&](const std::vector<uint8_t>& img) {
        // The length is tested before QueryMatches, which gets a bare pointer. An absent image, or
        // one of another kind's length, therefore counts as no match instead of being read past
        // its end.
        return img.size() == static_cast<size_t>(q.kind->length) && QueryMatches(q, img.data());
    };
    return holds(e.before) || holds(e.after);
}

// The kind of the pair's records (from its index header, without opening
// it; classic where there is none), for its log's record images, or null
// after complaining.
const RecordKind* PairKind(Io& io, const char* cmd, const Options& opt) {
    int sysErr = 0;
    const RecordKind* kind = KindForRepair(opt, &sysErr);
    if (!kind) Complain(io, cmd, "cannot read %s: %s", NamesFor(opt).shownIdx.c_str(), SysText(sysErr).c_str());
    return kind;
}

// The conditions of --where over records of the query's kind.
bool ReadWheres(Io& io, const char* cmd, const Options& opt, Query& q) {
    // Stops at the first condition that cannot be read. The query then lacks the remaining
    // conditions and could match too much, so on false the callers give up without using it.
    for (const std::string& w : opt.wheres) {
        std::string err;
        if (!QueryAddWhere(q, w, err)) {
            Complain(io, cmd, "--where %s: %s", w.c_str(), err.c_str());
            return false;
        }
    }
    return true;
}

bool ReadNumber(const std::string& text, int32_t& out) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    // Accepts 0 to INT32_MAX: "2147483648" is refused, as are "12x" and "". Refusing negative
    // numbers leaves -1 free for the callers to mean "not given", and out keeps its old value on
    // failure.
    if (errno || !end || *end || text.empty() || v < 0 || v > INT32_MAX) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// Every entry of the pair's log, or false with a complaint.
bool LoadLog(Io& io, const char* cmd, const Options& opt, std::vector<LogEntry>& out) {
    std::string err;
    long good = 0;
    const std::string path = ISMLogName(opt.base.c_str());
    // The comma expression stores the entry and then returns true to the reader. Entries stay in
    // file order, oldest first, which RunUndelete's backward search and RunRestore's forward
    // search depend on.
    if (!ISMLogRead(path, [&](const LogEntry& e) { return out.push_back(e), true; }, &good, err)) {
        Complain(io, cmd, "cannot read the change log: %s", err.c_str());
        return false;
    }
    return true;
}

int Usage(Io& io, const char* cmd, const std::string& why) {
    Complain(io, cmd, "%s", why.c_str());
    return kExitCannot;
}

// The pair opened to change it, of the kind its log was read for (a pair
// put in place meanwhile by convert is another): -1 after complaining.
int OpenWriter(Io& io, const char* cmd, const Options& opt, const RecordKind& kind) {
    int h = OpenPair(io, cmd, opt, false, KindsRead::Any);
    if (h < 0) return h;
    // The caller has picked its images and built its query for this kind. In a pair of another
    // kind the same bytes would have another length and other fields, so the kinds must be the
    // same object.
    if (ReadableKind(io, cmd, h) == &kind) return h;
    Complain(io, cmd, "the pair's record kind changed while its log was read; nothing was changed");
    // Closed here because the caller receives only -1 and so has no handle left to close.
    ISMClose(h);
    return -1;
}

// ------------------------------------------------------------ history ---

int Compact(const Options& opt, Io& io, const char* cmd) {
    int32_t days = 0;
    if (!ReadNumber(opt.keep.empty() ? "365" : opt.keep, days)) return Usage(io, cmd, "--keep takes a number of days");
    // The product is made in 64 bits: in 32 bits it would overflow above 24855 days, although
    // ReadNumber allows far more. With --keep 0 the cutoff is the present moment.
    const int64_t cutoff = static_cast<int64_t>(std::time(nullptr)) - static_cast<int64_t>(days) * 24 * 3600;
    PairNames names = NamesFor(opt);
    // The data file is opened only for its descriptor, which ISMLogRewrite takes for the write
    // lock; nothing is read from it here.
    int lockFd = FileOpen(names.dat.c_str());
    if (lockFd < 0) {
        Complain(io, cmd, "cannot open %s: %s", names.shownDat.c_str(), SysText(FileLastError()).c_str());
        return kExitCannot;
    }
    long kept = 0, dropped = 0;
    std::string err;
    const bool ok = ISMLogRewrite(ISMLogName(opt.base.c_str()), lockFd, [&](LogEntry& e) {
        // An entry exactly at the cutoff is kept. The next line picks one of the two counters by
        // the same answer, so kept and dropped add up to the entries passed in.
        const bool keep = e.time >= cutoff;
        ++(keep ? kept : dropped);
        return keep;
    }, err);
    // Closed before the result is looked at, so that success and failure both release the
    // descriptor.
    FileClose(lockFd);
    if (!ok) {
        Complain(io, cmd, "the log was not compacted: %s", err.c_str());
        return kExitFailed;
    }
    std::fprintf(io.out, "change log compacted: %ld entries kept, %ld older than %d days removed\n", kept, dropped,
                 days);
    return kExitOk;
}

}  // namespace

int RunHistory(const Options& opt, Io& io) {
    constexpr const char* kCmd = "history";
    if (opt.compact) return Compact(opt, io, kCmd);
    const std::string format = opt.historyFormat.empty() ? "text" : opt.historyFormat;
    if (format != "text" && format != "csv" && format != "json")
        return Usage(io, kCmd, "--format must be text, csv or json, not " + format);
    int32_t record = -1;
    if (!opt.record.empty() && !ReadNumber(opt.record, record)) return Usage(io, kCmd, "--record takes a record number");
    int64_t since = INT64_MIN;
    if (!opt.since.empty()) {
        if (!ParseTime(opt.since, since)) return Usage(io, kCmd, "--since takes a date (2027-01-31 or 2027-01-31 14:05)");
        // A date alone means from the start of that day.
        if (opt.since.size() == 10) since -= 24 * 3600 - 1;
    }
    const RecordKind* kind = PairKind(io, kCmd, opt);
    if (!kind) return kExitCannot;
    // A condition names a field, and the kinds have different fields, so the --where options can
    // be read only once PairKind has told the kind.
    Query q = QueryFor(*kind);
    if (!ReadWheres(io, kCmd, opt, q)) return kExitCannot;
    std::vector<LogEntry> log;
    if (!LoadLog(io, kCmd, opt, log)) return kExitCannot;
    // Output starts only after the options, the pair's kind and the log have all been read without
    // trouble, so a refused command leaves no half-written table or array behind.
    if (format == "csv") std::fprintf(io.out, "time,seq,user,program,operation,record,field,before,after\n");
    if (format == "json") std::fprintf(io.out, "[");
    bool first = true;
    for (const LogEntry& e : log) {
        // -1 means no --record was given. With one given, entries that belong to no single record
        // (recNo below 0) drop out too, since ReadNumber never yields a negative number to match
        // them.
        if (record >= 0 && e.recNo != record) continue;
        if (e.time < since) continue;
        if (!opt.user.empty() && e.user != opt.user) continue;
        if (!opt.wheres.empty() && !Touches(q, e)) continue;
        const std::vector<std::string> before = Texts(e.before, *kind), after = Texts(e.after, *kind);
        if (format == "json") {
            std::fprintf(io.out, "%s\n  %s", first ? "" : ",", JsonEntry(e, *kind).c_str());
            first = false;
            continue;
        }
        const std::string head = TimeText(e.time);
        if (format == "text") {
            std::fprintf(io.out, "%s UTC  #%u  %s  %s  %s", head.c_str(), e.seq, e.user.c_str(), e.program.c_str(),
                         OpName(e.op));
            if (e.recNo >= 0) std::fprintf(io.out, " record %d", e.recNo);
            std::fprintf(io.out, "%s%s\n", e.note.empty() ? "" : ": ", e.note.c_str());
        }
        for (size_t f = 0; f < kind->fields.size(); ++f) {
            const char* name = kind->fields[f].name;
            // A missing image reads as blank in each field, so adds, updates and deletes can share
            // this loop.
            const std::string b = before.empty() ? "" : before[f], a = after.empty() ? "" : after[f];
            // Equal texts are skipped only when both images exist, which leaves the changed fields
            // of an update. For an add or a delete the next test drops the blank fields instead: a
            // new record with a name and no fax prints its name only.
            if (!before.empty() && !after.empty() && b == a) continue;
            if (b.empty() && a.empty()) continue;
            if (format == "text") {
                if (before.empty()) std::fprintf(io.out, "    %s: \"%s\"\n", name, a.c_str());
                else if (after.empty()) std::fprintf(io.out, "    %s: \"%s\" (deleted)\n", name, b.c_str());
                else std::fprintf(io.out, "    %s: \"%s\" \u2192 \"%s\"\n", name, b.c_str(), a.c_str());
            } else {
                // CSV has one row per changed field, so an update of two fields gives two rows
                // with the same seq. The free texts go through Csv(); the time, the numbers and
                // OpName's fixed words cannot need quoting.
                std::fprintf(io.out, "%sZ,%u,%s,%s,%s,%d,%s,%s,%s\n", head.c_str(), e.seq, Csv(e.user).c_str(),
                             Csv(e.program).c_str(), OpName(e.op), e.recNo, name, Csv(b).c_str(),
                             Csv(a).c_str());
            }
        }
        // An import describes itself in its note and not field by field, so it gets a row of its
        // own: record -1, empty field and before columns, and the note under after. That still
        // makes the nine columns of the header.
        if (format == "csv" && e.op == 'I')
            std::fprintf(io.out, "%sZ,%u,%s,%s,import,-1,,,%s\n", head.c_str(), e.seq, Csv(e.user).c_str(),
                         Csv(e.program).c_str(), Csv(e.note).c_str());
    }
    // An empty result prints as [] on one line; after at least one entry the closing bracket goes
    // on a line of its own.
    if (format == "json") std::fprintf(io.out, "%s]\n", first ? "" : "\n");
    return kExitOk;
}

// ------------------------------------------------------------ undelete ---

int RunUndelete(const Options& opt, Io& io) {
    constexpr const char* kCmd = "undelete";
    int32_t record = -1;
    const bool byNumber = !opt.operands.empty();
    if (byNumber && !ReadNumber(opt.operands[0], record)) return Usage(io, kCmd, "the record number must be a number");
    int32_t entry = 0;
    const bool byEntry = !opt.entry.empty();
    if (byEntry && !ReadNumber(opt.entry, entry)) return Usage(io, kCmd, "--entry takes an entry number");
    const RecordKind* kind = PairKind(io, kCmd, opt);
    if (!kind) return kExitCannot;
    Query q = QueryFor(*kind);
    if (!ReadWheres(io, kCmd, opt, q)) return kExitCannot;
    // Exactly one way of naming the record is allowed. Two together add up to 2 and none to 0, and
    // both are refused, so the search below never has to combine them.
    if (int(byNumber) + int(byEntry) + int(!opt.wheres.empty()) != 1)
        return Usage(io, kCmd, "name the record: a record number, --entry E or --where FIELD=PATTERN");
    std::vector<LogEntry> log;
    if (!LoadLog(io, kCmd, opt, log)) return kExitCannot;
    const LogEntry* found = nullptr;
    // Searched from the newest entry back, so the first hit is the latest deletion: a record
    // number deleted twice gives the second version. found points into log, which must stay
    // unchanged until the messages at the end are printed.
    for (auto it = log.rbegin(); it != log.rend() && !found; ++it) {
        // Only a delete whose before image has the length of this pair's records can be added
        // back. The test also protects LoadLong and QueryMatches below, which read the image
        // without knowing its size.
        if (it->op != 'D' || it->before.size() != static_cast<size_t>(kind->length)) continue;
        if (byNumber && it->recNo == record) found = &*it;
        // The entry number is the long at the very start of the record image, which is why the
        // image is passed without an offset.
        if (byEntry && LoadLong(it->before.data()) == entry) found = &*it;
        if (!opt.wheres.empty() && QueryMatches(q, it->before.data())) found = &*it;
    }
    if (!found) {
        Complain(io, kCmd, "the change log holds no deleted record of that %s",
                 byNumber ? "number" : byEntry ? "entry number" : "description");
        return kExitFailed;
    }
    PairHandle pair;
    // Opened as a writer only now that a version has been found, so a search without a hit never
    // needs the pair to be free.
    pair.fd = OpenWriter(io, kCmd, opt, *kind);
    if (pair.fd < 0) return kExitCannot;
    int32_t n = -1;
    // The record manager chooses the number and returns it in n. It need not be the old one, so
    // the message gives both.
    if (ISMAddRec(pair.fd, found->before.data(), &n) != 0) {
        Complain(io, kCmd, "record %d deleted on %s UTC cannot be added back: %s", found->recNo,
                 TimeText(found->time).c_str(), IsmErrorText().c_str());
        return kExitFailed;
    }
    std::fprintf(io.out, "record %d, deleted on %s UTC, added back as record %d\n", found->recNo,
                 TimeText(found->time).c_str(), n);
    return kExitOk;
}

// ------------------------------------------------------------- restore ---

int RunRestore(const Options& opt, Io& io) {
    constexpr const char* kCmd = "restore";
    int32_t record = -1;
    if (opt.operands.empty() || !ReadNumber(opt.operands[0], record))
        return Usage(io, kCmd, "name the record number to restore");
    int64_t at = 0;
    // A date alone reaches here as 23:59:59 of that day, so --at 2027-01-31 asks for the record as
    // it stood when the day ended.
    if (opt.at.empty() || !ParseTime(opt.at, at))
        return Usage(io, kCmd, "--at takes the date and time of the version wanted (2027-01-31 14:05)");
    const RecordKind* kind = PairKind(io, kCmd, opt);
    if (!kind) return kExitCannot;
    std::vector<LogEntry> log;
    if (!LoadLog(io, kCmd, opt, log)) return kExitCannot;
    const LogEntry* version = nullptr;
    // The last entry that qualifies wins, since the log runs oldest first. With updates at 10:00
    // and 12:00, --at 11:00 takes the one of 10:00, whose after image is what the record held at
    // 11:00; an entry at exactly that time counts as well.
    for (const LogEntry& e : log)
        if (e.recNo == record && e.time <= at) version = &e;
    if (!version) {
        Complain(io, kCmd, "the change log holds no version of record %d from before %s UTC", record,
                 TimeText(at).c_str());
        return kExitFailed;
    }
    // No after image means the entry was a delete. There is nothing to write back, and an update
    // cannot revive a deleted number, so the user is sent to undelete.
    if (version->after.empty()) {
        Complain(io, kCmd, "record %d was deleted at %s UTC, before that time: undelete brings it back", record,
                 TimeText(version->time).c_str());
        return kExitFailed;
    }
    // The log can hold images of another length than this pair's records. ISMUpdRec gets only a
    // pointer, so such an image must be stopped before the call.
    if (version->after.size() != static_cast<size_t>(kind->length)) {
        Complain(io, kCmd, "the version of record %d at %s UTC is a record of %zu bytes, not one of this pair's", record,
                 TimeText(version->time).c_str(), version->after.size());
        return kExitFailed;
    }
    PairHandle pair;
    pair.fd = OpenWriter(io, kCmd, opt, *kind);
    if (pair.fd < 0) return kExitCannot;
    // Written over the same record number, unlike undelete. ISMERR_READ is given a message of its
    // own because here it means that the number holds no live record at present.
    if (ISMUpdRec(pair.fd, version->after.data(), record) != 0) {
        Complain(io, kCmd, "record %d cannot be written back: %s", record,
                 ISMErr == ISMERR_READ ? "it is not a live record now (undelete brings a deleted one back)"
                                       : IsmErrorText().c_str());
        return kExitFailed;
    }
    std::fprintf(io.out, "record %d written back as it was at %s UTC\n", record, TimeText(version->time).c_str());
    return kExitOk;
}

// -------------------------------------------------------------- person ---

int RunPerson(const Options& opt, Io& io) {
    constexpr const char* kCmd = "person";
    if (opt.wheres.empty()) return Usage(io, kCmd, "--where FIELD=PATTERN names the person");
    const RecordKind* kind = PairKind(io, kCmd, opt);
    if (!kind) return kExitCannot;
    Query q = QueryFor(*kind);
    if (!ReadWheres(io, kCmd, opt, q)) return kExitCannot;
    PairHandle pair;
    pair.fd = OpenReader(io, kCmd, opt, KindsRead::Any);
    if (pair.fd < 0) return kExitCannot;
    // The query was built from the kind PairKind saw before the pair was opened. If the pair was
    // replaced in between, its records would be matched by the wrong field positions.
    if (ReadableKind(io, kCmd, pair.fd) != kind) {
        Complain(io, kCmd, "the pair's record kind changed while it was opened; run person again");
        return kExitCannot;
    }
    std::set<int32_t> numbers;
    std::fprintf(io.out, "{\n  \"records\": [");
    bool first = true;
    std::vector<uint8_t> rec(static_cast<size_t>(kind->length));
    // Clears the position first so that ISMReadNext starts at the lowest record number; a negative
    // result ends the walk.
    ISMClearPos(pair.fd, IDX_RECNO);
    for (int32_t n; (n = ISMReadNext(pair.fd, IDX_RECNO, rec.data())) >= 0;) {
        if (!QueryMatches(q, rec.data())) continue;
        numbers.insert(n);
        std::fprintf(io.out, "%s\n    {\"record\": %d, \"fields\": %s}", first ? "" : ",", n,
                     JsonFields(Texts(rec.data(), *kind), *kind).c_str());
        first = false;
    }
    std::fprintf(io.out, "%s],\n  \"history\": [", first ? "" : "\n  ");
    std::vector<LogEntry> log;
    if (!LoadLog(io, kCmd, opt, log)) return kExitCannot;
    first = true;
    for (const LogEntry& e : log) {
        // The number test adds entries whose images do not match themselves: if a record was
        // edited until it matched, its earlier history is listed too. Touches in turn finds
        // entries of records that are gone or no longer match.
        if (!Touches(q, e) && !numbers.count(e.recNo)) continue;
        std::fprintf(io.out, "%s\n    %s", first ? "" : ",", JsonEntry(e, *kind).c_str());
        first = false;
    }
    std::fprintf(io.out, "%s]\n}\n", first ? "" : "\n  ");
    return kExitOk;
}

// -------------------------------------------------------------- forget ---

int RunForget(const Options& opt, Io& io) {
    constexpr const char* kCmd = "forget";
    if (opt.wheres.empty()) return Usage(io, kCmd, "--where FIELD=PATTERN names the person");
    const RecordKind* kind = PairKind(io, kCmd, opt);
    if (!kind) return kExitCannot;
    Query q = QueryFor(*kind);
    if (!ReadWheres(io, kCmd, opt, q)) return kExitCannot;
    PairNames names = NamesFor(opt);
    // Declared outside the block below because the log filter and the final message still need the
    // numbers after the pair has gone out of scope.
    std::set<int32_t> numbers;
    {
        PairHandle pair;
        pair.fd = OpenWriter(io, kCmd, opt, *kind);
        if (pair.fd < 0) return kExitCannot;
        std::vector<uint8_t> rec(static_cast<size_t>(kind->length));
        ISMClearPos(pair.fd, IDX_RECNO);
        // The numbers are gathered first and deleted in a second loop, because a delete takes a
        // key out of the very index this walk is moving through.
        for (int32_t n; (n = ISMReadNext(pair.fd, IDX_RECNO, rec.data())) >= 0;)
            if (QueryMatches(q, rec.data())) numbers.insert(n);
        for (int32_t n : numbers) {
            if (ISMDelRec(pair.fd, n) != 0) {
                Complain(io, kCmd, "record %d cannot be deleted: %s; the log is unchanged", n, IsmErrorText().c_str());
                return kExitFailed;
            }
        }
    }
    // The log without one byte of theirs: every entry whose record before
    // or after matches, and every entry of the numbers deleted now.
    long removed = 0;
    std::string err;
    int lockFd = FileOpen(names.dat.c_str());
    // The rewrite follows the deletes, so that entries appended by the deletes themselves are
    // filtered as well. An older entry of a deleted record goes by its number even where its
    // images do not match the conditions.
    const bool ok = ISMLogRewrite(ISMLogName(opt.base.c_str()), lockFd, [&](LogEntry& e) {
        const bool drop = Touches(q, e) || numbers.count(e.recNo) != 0;
        removed += drop;
        return !drop;
    }, err);
    if (lockFd >= 0) FileClose(lockFd);
    if (!ok) {
        Complain(io, kCmd, "the records are deleted, but the change log still holds them: %s (run forget again)",
                 err.c_str());
        return kExitFailed;
    }
    // An index keeps the bytes of a deleted key in its nodes' unused room,
    // and the side files hold older copies of the pair: the index is made
    // again from the data file and the copies go.
    Options rebuild = opt;
    // Runs after the block above has ended, since the rebuild works on the pair by itself. Its own
    // exit status is passed on when it fails, and the side copies below are then left as they are.
    if (int r = RunRebuild(rebuild, io); r != kExitOk) {
        Complain(io, kCmd, "the records are deleted and the log rewritten, but the index was not made again");
        return r;
    }
    for (const std::string& side : {names.dat + ".bak", names.idx + ".bak", names.dat + ".partial"})
        if (FileExists(side.c_str())) FileDelete(side.c_str());
    // Syncs the directory, because the removal of a file is a change to its directory and could
    // otherwise be undone by a crash.
    FileSyncDir(names.dat.c_str());
    // A backup from before a convert holds records of the other kind: the
    // same conditions over its fields (none, where it lacks one).
    std::map<const RecordKind*, std::optional<Query>> queries{{kind, q}};
    // Gives the query for a kind, made once and then kept, so the conditions are not parsed again
    // for each record of a backup. An empty optional is kept as well and means that a condition
    // does not apply to that kind.
    const auto QueryOf = [&](const RecordKind& of) -> const std::optional<Query>& {
        auto it = queries.find(&of);
        if (it != queries.end()) return it->second;
        std::optional<Query> other = QueryFor(of);
        std::string why;
        for (const std::string& w : opt.wheres)
            if (other && !QueryAddWhere(*other, w, why)) other.reset();
        // The returned reference stays valid while further kinds are added, because a std::map
        // does not move its elements.
        return queries.emplace(&of, std::move(other)).first->second;
    };
    std::fprintf(io.out, "%zu record%s deleted and %ld log entr%s removed; the index was made again\n",
                 numbers.size(), numbers.size() == 1 ? "" : "s", removed, removed == 1 ? "y" : "ies");
    // Backups are only searched and named, never changed, and a hit does not alter the exit
    // status.
    const std::vector<std::string> holding =
        BackupsHolding(opt, [&](const uint8_t* rec, const RecordKind& of) {
            const std::optional<Query>& in = QueryOf(of);
            return in && QueryMatches(*in, rec);
        });
    if (holding.empty()) {
        std::fprintf(io.out, "no backup made by talloway-tool backup holds them\n");
    } else {
        std::fprintf(io.out, "these backups still hold them until they are rotated out (or removed):\n");
        for (const std::string& b : holding) std::fprintf(io.out, "  %s\n", b.c_str());
    }
    return kExitOk;
}

// The 365 days in this text repeat the literal in Compact, and the formats repeat the check in
// RunHistory; they have to be changed together.
const Command HistoryCommand = {
    "history", "list the change log: who changed which record, and how",
    "[--record N] [--since DATE] [--user NAME] [--where FIELD=PATTERN] [--format text|csv|json]\n"
    "       history --compact [--keep DAYS]",
    "Lists the entries of the change log NAME____.LOG, oldest first: the time\n"
    "(UTC), the user, the program, the operation and the record, and the fields\n"
    "it changed, old -> new.  --compact rewrites the log without the entries older\n"
    "than --keep DAYS (default 365), also while the program runs.\n",
    0, RunHistory};
const Command UndeleteCommand = {
    "undelete", "add a deleted record back from the change log", "N | --entry E | --where FIELD=PATTERN",
    "Adds the last deleted version of the record back under a new record number\n"
    "and says which.  The record is named by its old record number, its entry\n"
    "number, or a condition on its fields.\n",
    1, RunUndelete};
const Command RestoreCommand = {
    "restore", "write a record's earlier version back", "N --at DATE",
    "Writes the version of record N that the change log shows at DATE (UTC:\n"
    "2027-01-31 or 2027-01-31 14:05) back over it, as an update.\n",
    1, RunRestore};
const Command PersonCommand = {
    "person", "everything held about a person, as JSON", "--where FIELD=PATTERN",
    "Prints the matching records and every entry of the change log that holds\n"
    "them, as JSON.\n",
    0, RunPerson};
// The suffixes named here are those RunForget deletes after the rebuild; a new kind of side copy
// has to be added in both places.
const Command ForgetCommand = {
    "forget", "delete a person's records and their history", "--where FIELD=PATTERN",
    "Deletes the matching records, rewrites the change log without any entry\n"
    "that holds them, makes the index again from the data file and removes the\n"
    "pair's side copies (.bak, .partial).  Backups taken before keep them until\n"
    "they are rotated out.\n",
    0, RunForget};

}  // namespace tool
