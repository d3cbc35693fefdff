// crit_error.cpp - the critical-error vector.
//
// Device operations (here only the printer stream) report a failure by
// asking the installed handler what to do, as the PC's system does through
// its critical-error interrupt, and honour the answer by the same rules:
// an answer the allowed actions do not permit counts as Fail, and with no
// handler installed every error is answered Fail.
#include "platform/platform.h"

namespace {
CritErrVector g_vector = nullptr;
}

namespace plat {
void CritReset() { g_vector = nullptr; }
}

CritErrVector PlatGetCritErrVector() { return g_vector; }

void PlatSetCritErrVector(CritErrVector handler) { g_vector = handler; }

int PlatRaiseCritErr(int errCode, int drive, int allowed) {
    if (!g_vector) return CE_FAIL;
    int answer = g_vector(errCode & 0xFF, drive & 0xFF, allowed & 0xFF);
    switch (answer) {
        case CE_ABORT:
            // Abort is always offered.  The program ends with the status
            // that names the answer, after the terminal is given back.
            PlatExit(CE_ABORT_STATUS);
        case CE_IGNORE:
            return (allowed & CE_ALLOW_IGNORE) ? CE_IGNORE : CE_FAIL;
        case CE_RETRY:
            return (allowed & CE_ALLOW_RETRY) ? CE_RETRY : CE_FAIL;
        default:
            // Fail, and any value that is none of the four answers.
            return CE_FAIL;
    }
}
