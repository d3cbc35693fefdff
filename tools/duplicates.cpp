// duplicates.cpp - "duplicates": the groups of records that are probably
// the same addressee (the rules are the mailing list's own: maillist/dedupe.h,
// dedupe.cpp), and with --delete-later all but the first of each group
// deleted through the record manager.
//
// Listing only reads and works while the program has the pair open.  With
// --delete-later the pair is opened for changes from the start (refused
// while the program has it), so the records deleted are exactly the ones
// shown; each group keeps its lowest-numbered record, the one entered
// first.
#include <algorithm>
#include <cstring>

#include "isam/isam.h"
#include "maillist/record.h"
#include "maillist/encoding.h"
#include "maillist/dedupe.h"
#include "maillist/utf8_field.h"
#include "tools/tool.h"

namespace tool {

namespace {

constexpr const char* kCmd = "duplicates";

// Holds its own copy of the record's bytes, so the list stays usable for keys, display and
// deletion after the read loop has reused its buffer.
struct Entry {
    int32_t number;
    std::vector<uint8_t> rec;   // kind.length bytes
};

// Prints one member of a group. `kept` matters only when `deleting` is true: a plain listing puts
// no mark on any record, so it never suggests that something will be removed.
void ShowRecord(Io& io, const Entry& e, const RecordKind& kind, bool kept, bool deleting) {
    // The kind is recognised by its address, not by its contents, so a copy of kClassicKind passed
    // here would be shown as a wide record.
    const bool classic = &kind == &kClassicKind;
    std::string entry = FieldText(e.rec.data(), kind.fields[0], Unprintable::Escape);
    std::fprintf(io.out, "  record %d, entry %s%s\n", e.number, entry.empty() ? "(none)" : entry.c_str(),
                 !deleting ? "" : kept ? " (kept)" : " (to be deleted)");
    // Starts at 1 because field 0 was already printed on the heading line. Fields with no text get
    // no line at all.
    for (size_t i = 1; i < kind.fields.size(); ++i) {
        const RecordField& f = kind.fields[i];
        // A wide record's fields are UTF-8 as stored; its longest name is 12.
        std::string text = classic ? FieldTextIn(e.rec.data(), f, TextEncoding::Utf8) : LoadFieldText(e.rec.data(), f);
        if (!text.empty()) std::fprintf(io.out, "    %-*s %s\n", classic ? 9 : 12, f.name, text.c_str());
    }
}

// Only the first character of the answer counts: "y" and "Yes" agree, while an empty line, a
// leading blank or end of input all mean no.
bool Confirmed(Io& io, size_t count) {
    std::fprintf(io.out, "Delete the %zu record%s marked \"to be deleted\"? [y/N] ", count, count == 1 ? "" : "s");
    // The prompt ends without a newline, so a buffered stream could hold it back while fgets
    // already waits for the answer.
    std::fflush(io.out);
    char line[64] = {};
    if (!std::fgets(line, sizeof line, io.in)) return false;
    return line[0] == 'y' || line[0] == 'Y';
}

}  // namespace

// Reads all records, groups them by key, prints the groups and only then deletes, working from the
// same in-memory list that was printed. Every return after the pair is opened leaves closing it to
// `pair`.
int RunDuplicates(const Options& opt, Io& io) {
    if (opt.yes && !opt.deleteLater) {
        std::fprintf(io.err, "talloway-tool duplicates: --yes goes with --delete-later\n"
                             "Try 'talloway-tool duplicates --help'.\n");
        return kExitCannot;
    }
    PairHandle pair;
    pair.fd = opt.deleteLater ? OpenPair(io, kCmd, opt, false, KindsRead::Any) : OpenReader(io, kCmd, opt, KindsRead::Any);
    if (pair.fd < 0) return kExitCannot;
    const RecordKind* kind = ReadableKind(io, kCmd, pair.fd);
    if (!kind) return kExitCannot;
    if (!TrustPair(io, kCmd, pair.fd)) return kExitCannot;

    std::vector<Entry> all;
    std::vector<uint8_t> rec(static_cast<size_t>(kind->length));
    ISMClearPos(pair.fd, IDX_RECNO);
    // Any negative result ends the loop, whether the records ran out or a read failed; the check
    // after it tells the two apart.
    for (int32_t n; (n = ISMReadNext(pair.fd, IDX_RECNO, rec.data())) >= 0;) all.push_back({n, rec});
    // Only IDXERR_NO_ENTRY is the normal end. Going on after another error would group an
    // incomplete list, and could report no duplicates where some exist.
    if (ISMIdxErr != IDXERR_NO_ENTRY) {
        Complain(io, kCmd, "the records cannot all be read: %s", IsmErrorText().c_str());
        return kExitCannot;
    }
    // Must come before the keys are built: keys[i] describes all[i], and the groups hold positions
    // that are used as indexes into `all`. Reordering `all` later would show and delete the wrong
    // records.
    std::sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.number < b.number; });
    std::vector<DedupeKey> keys;
    keys.reserve(all.size());
    for (const Entry& e : all) keys.push_back(DedupeKeyOf(e.rec.data(), *kind));
    std::vector<std::vector<size_t>> groups = DuplicateGroups(keys);

    // Counts the records beyond the first of each group, which is also the number to delete:
    // groups of 3 and 2 records give 2 + 1 = 3.
    size_t extra = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
        std::fprintf(io.out, "%sgroup %zu: %zu records\n", g ? "\n" : "", g + 1, groups[g].size());
        // Position 0 is marked as kept; the deletion loop below starts at 1 to match, and the two
        // must change together.
        for (size_t k = 0; k < groups[g].size(); ++k) ShowRecord(io, all[groups[g][k]], *kind, k == 0, opt.deleteLater);
        extra += groups[g].size() - 1;
    }
    if (groups.empty()) {
        std::fprintf(io.out, "no probable duplicates among %zu records\n", all.size());
        return kExitOk;
    }
    std::fprintf(io.out, "\n%zu group%s, %zu record%s that repeat an earlier one\n", groups.size(),
                 groups.size() == 1 ? "" : "s", extra, extra == 1 ? "" : "s");
    // Finding duplicates gives this status even though nothing went wrong, so a script can tell it
    // from the kExitOk of a list without any.
    if (!opt.deleteLater) return kExitFailed;
    if (!opt.yes && !Confirmed(io, extra)) {
        std::fprintf(io.out, "nothing was deleted\n");
        return kExitFailed;
    }
    size_t done = 0;
    for (const std::vector<size_t>& g : groups)
        for (size_t k = 1; k < g.size(); ++k) {
            // `g[k]` is a position in `all`, not a record number; the record manager needs the
            // number stored there.
            int32_t n = all[g[k]].number;
            // The first failure stops the run, and the deletions already made are not undone here.
            // If the third one fails, the message names that record and says 2 records were
            // deleted before it.
            if (ISMDelRec(pair.fd, n) != 0) {
                Complain(io, kCmd, "record %d cannot be deleted: %s; %zu record%s deleted before it", n,
                         IsmErrorText().c_str(), done, done == 1 ? " was" : "s were");
                return kExitCannot;
            }
            ++done;
        }
    std::fprintf(io.out, "deleted %zu record%s\n", done, done == 1 ? "" : "s");
    return kExitFailed;
}

// The exit statuses in this help text describe what RunDuplicates returns, so a change to either
// needs the other.
const Command DuplicatesCommand = {
    "duplicates",
    "list the groups of records that are probably the same addressee",
    "[-d DIR] [-b NAME] [--delete-later [--yes]]",
    "Two records are probably the same addressee when their names agree and\n"
    "either their addresses agree, or their ZIP codes agree and their addresses\n"
    "are close.  Names are compared without regard to case, accents and\n"
    "punctuation, and a name of two words in either order (\"Lee, Ann\" is \"Ann\n"
    "Lee\"); addresses (address1 and address2) without regard to case and\n"
    "punctuation, with the common abbreviations written out (St = Street, Ave =\n"
    "Avenue, Rd = Road, Dr = Drive, N = North, Apt = # = Apartment, ...); ZIP\n"
    "codes on their first five characters.  Close addresses hold the same\n"
    "numbers in the same order and differ otherwise by at most two letters, or\n"
    "one is the other with something added at its end (an apartment).\n"
    "\n"
    "On a pair of wide records the name is the addressee line, else the given\n"
    "and family name, else the organisation; the address is address1 to\n"
    "address3 and the postal code is compared whole, without blanks and\n"
    "punctuation (a US ZIP+4 on its first five digits).  Two wide records whose\n"
    "e-mail addresses agree (without regard to case) are also the same\n"
    "addressee when their names agree, whatever their postal addresses.\n"
    "\n"
    "Each group is printed as a block: each record's number, its entry number\n"
    "and its fields, the records in the order they were entered.  Listing works\n"
    "while the program has the pair open.\n"
    "\n"
    "      --delete-later  keep the first record of each group and delete the\n"
    "                      others, after showing them and asking; refused while\n"
    "                      the program has the pair open\n"
    "  -y, --yes           do not ask\n"
    "\n"
    "Exit status: 0 when there are no probable duplicates, 1 when there are\n"
    "(whether or not they were deleted), 2 when the files cannot be read or a\n"
    "deletion fails.\n"
    "\n"
    "Examples:\n"
    "  talloway-tool duplicates\n"
    "  talloway-tool duplicates --delete-later\n",
    0,
    RunDuplicates,
};

}  // namespace tool
