// require.h - a fuzz target's check: a property that does not hold ends the
// run at once, so the fuzzer keeps the input that broke it.
#pragma once

#include <cstdlib>

inline void Require(bool ok) {
    if (!ok) std::abort();
}
