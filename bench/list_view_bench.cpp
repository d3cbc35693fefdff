// list_view_bench.cpp - the list view (L on the data-entry screen) over N
// records: how long it takes to open and to narrow as one types.
//
//   talloway-bench-list --n N [--dir DIR] [--rounds R]
//   talloway-bench-list --pair DIR [--rounds R]
//
// Makes N of the benchmark's records (records.h; two of them renamed HANS
// MÜLLER and Jürgen Müller) without a sync per operation, or with --pair
// takes the pair "maillst" already in DIR as it is (the large rounds of
// bench/run.sh: the pair the companion tool imported), then runs the
// program's own list view headless with scripted keys, each run timed
// whole and the median of R rounds (default 3) taken:
//   open         L then Esc with no current list: every live number
//                gathered in record-number order and the first rows drawn
//   open-list    the same over a current list of all N records
//   find-m       the first letter typed, then Esc: every record read and
//                tested once ("m"), less open
//   find-muell   "müll" typed, then Esc: the first letter over all N, each
//                further one over what the find left, less open
// One JSON line per row on standard output.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "app/app.h"
#include "bench/records.h"
#include "isam/isam.h"
#include "maillist/pair_kind.h"
#include "platform/platform.h"
#include "winlib/winlib.h"

namespace {

// The list view of the pair's kind; Enter would read into `current`.
const maillist::RecordKind* g_kind = &maillist::kClassicKind;
std::vector<uint8_t> g_current;

double Seconds(const std::vector<uint16_t>& keys, int handle) {
    for (uint16_t k : keys) KbdPush(k);
    const auto t0 = std::chrono::steady_clock::now();
    if (g_kind == &maillist::kClassicKind) ShowListView(handle);
    else ShowListViewOfKind(handle, *g_kind, g_current.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Row(const char* workload, long n, double seconds) {
    std::printf("{\"workload\":\"list-view-%s\",\"n\":%ld,\"seconds\":%.4f}\n", workload, n, seconds);
}

void StoreName(bench::Rec& rec, const char* cp437) {
    std::memset(rec.data() + bench::NAME_OFFSET, ' ', bench::NAME_LEN);
    std::memcpy(rec.data() + bench::NAME_OFFSET, cp437, std::strlen(cp437));
}

}  // namespace

int main(int argc, char** argv) {
    long n = 1000000;
    int rounds = 3;
    std::string dir = "/tmp/talloway-bench-list";
    bool given = false;   // --pair: the pair in dir, left as it is
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--n") == 0) n = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
        else if (std::strcmp(argv[i], "--pair") == 0) dir = argv[i + 1], given = true;
        else if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    setenv("TALLOWAY_SYNC", "off", 1);
    if (!given) mkdir(dir.c_str(), 0700);
    static char dirBuf[512];
    std::snprintf(dirBuf, sizeof dirBuf, "%s", dir.c_str());
    ISMSetDir(dirBuf);
    int h = -1;
    if (!given) {
        ISMRemove(MAIL_BASE_NAME);
        h = ISMCreate(MAIL_BASE_NAME, bench::REC_LEN);
        if (h < 0) {
            std::fprintf(stderr, "talloway-bench-list: cannot create the pair in %s\n", dir.c_str());
            return 1;
        }
        for (long g = 0; g < n; ++g) {
            bench::Rec rec = bench::MakeRec(19890412, static_cast<uint64_t>(g));
            if (g == n / 3) StoreName(rec, "HANS M\x9ALLER");
            if (g == 2 * n / 3) StoreName(rec, "J\x81rgen M\x81ller");
            int32_t recNo = -1;
            if (ISMAddRec(h, rec.data(), &recNo) != 0) {
                std::fprintf(stderr, "talloway-bench-list: add %ld failed\n", g);
                return 1;
            }
        }
        ISMClose(h);
    }
    h = ISMOpen(MAIL_BASE_NAME);
    if (h < 0) {
        std::fprintf(stderr, "talloway-bench-list: cannot open the pair in %s (ISMErr %d)\n", dir.c_str(), ISMErr);
        return 1;
    }
    // The pair's kind (with --pair it may be the wide one).
    std::string why;
    IndexFileSlot header{};
    ISMGetHeader(h, &header);
    g_kind = maillist::KindOfPair(IdxGet16(header.header + IFH_REC_LEN), static_cast<uint32_t>(ISMKindTag(h)), why);
    if (!g_kind) {
        std::fprintf(stderr, "talloway-bench-list: the pair in %s: %s\n", dir.c_str(), why.c_str());
        return 1;
    }
    g_current.assign(static_cast<size_t>(g_kind->length), 0);
    // Every live number, in record-number order: the current list of the
    // second part, and with --pair the N of the rows.
    std::vector<int32_t> all;
    std::vector<uint8_t> rec(static_cast<size_t>(g_kind->length));
    ISMClearPos(h, IDX_RECNO);
    for (int32_t k = ISMReadKey(h, IDX_RECNO, 0, rec.data()); k != -1; k = ISMReadNext(h, IDX_RECNO, rec.data()))
        all.push_back(k);
    std::sort(all.begin(), all.end());
    if (given) n = static_cast<long>(all.size());
    PlatStartHeadless();
    WinFunc(BaseWin, WF_INIT, 0x17, 0);

    const std::vector<uint16_t> esc = {KEY_ESC};
    const std::vector<uint16_t> m = {KbdCodeFor('m'), KEY_ESC};
    const std::vector<uint16_t> muell = {KbdCodeFor('m'), 0x0081, KbdCodeFor('l'), KbdCodeFor('l'), KEY_ESC};
    std::vector<double> open, openList, findM, findMuell;
    for (int r = 0; r < rounds; ++r) {
        ListClear();
        const double o = Seconds(esc, h);
        open.push_back(o);
        findM.push_back(Seconds(m, h) - o);
        findMuell.push_back(Seconds(muell, h) - o);
    }
    // A current list of every record, in record-number order.
    ListReplace(all, 0);
    for (int r = 0; r < rounds; ++r) openList.push_back(Seconds(esc, h));
    Row("open", n, Median(open));
    Row("open-list", n, Median(openList));
    Row("find-m", n, Median(findM));
    Row("find-muell", n, Median(findMuell));
    ISMClose(h);
    if (!given) ISMRemove(MAIL_BASE_NAME);
    return 0;
}
