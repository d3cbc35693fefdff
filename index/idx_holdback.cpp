// idx_holdback.cpp - the switch of block 0's held-back rewrite, for the
// test kit only (IDXSetHoldBack).  In a unit of its own so that the
// program and the tool, which never call it, are linked without it.
#include "index/idx_internal.h"

void IdxSetHoldBack(bool on) { g_holdBack = on; }
