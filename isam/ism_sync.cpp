// ism_sync.cpp - the sync setting (TALLOWAY_SYNC, ISMSetSync), the sync that
// makes one operation durable (SyncData) and the batches that share one
// (ISMBatchBegin .. ISMBatchEnd).  Where the journal holds an operation's
// slot writes no sync of the data file is needed (ism_journal.cpp).
#include <cstdlib>
#include <strings.h>

#include "isam/ism_internal.h"
#include "platform/platform.h"

namespace {

int g_sync = -1;   // -1 until set or read from the environment

}  // namespace

bool ISMParseSync(const char* text, bool* on) {
    if (!text) return false;
    for (const char* t : {"on", "1", "yes", "true"})
        if (strcasecmp(text, t) == 0) return *on = true, true;
    for (const char* t : {"off", "0", "no", "false"})
        if (strcasecmp(text, t) == 0) return *on = false, true;
    return false;
}

void ISMSetSync(bool on) { g_sync = on ? 1 : 0; }

bool ISMSyncOn() {
    if (g_sync < 0) {
        bool on = true;
        ISMParseSync(std::getenv("TALLOWAY_SYNC"), &on);
        g_sync = on ? 1 : 0;
    }
    return g_sync == 1;
}
namespace ism {

int SyncData(int handle) {
    if (!ISMSyncOn() || PairStates[static_cast<size_t>(handle)].batch) return 0;
    IsmFile& f = IsmFileTable[static_cast<size_t>(handle)];
    // The journal made every slot write durable; the marker tells the next
    // open to replay it and to mend the index.
    if (PairStates[static_cast<size_t>(handle)].marked && JournalHolds(f.dataHandle)) return 0;
    if (FileSync(f.dataHandle) == 0) {
        // Without a marker nothing would tell the next open that the index
        // lags: it is synced as well.
        if (PairStates[static_cast<size_t>(handle)].marked || FileSync(IDXFileFd(f.idxSlot)) == 0) return 0;
    }
    ISMErr = ISMERR_WRITE;
    ISMSysErr = static_cast<int16_t>(FileLastError());
    return -1;
}

}  // namespace ism

int ISMBatchBegin(int handle) {
    auto [f, slot, recLen] = ism::Begin(handle);
    if (!f) return -1;
    ism::PairStates[static_cast<size_t>(handle)].batch = true;
    return 0;
}

int ISMBatchEnd(int handle) {
    auto [f, slot, recLen] = ism::Begin(handle);
    if (!f) return -1;
    ism::PairStates[static_cast<size_t>(handle)].batch = false;
    if (!ISMSyncOn()) return 0;
    if (FileSync(f->dataHandle) == 0 && FileSync(IDXFileFd(slot)) == 0) return 0;
    ISMErr = ISMERR_WRITE;
    ISMSysErr = static_cast<int16_t>(FileLastError());
    return -1;
}
