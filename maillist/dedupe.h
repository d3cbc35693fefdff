// dedupe.h - records that are probably the same addressee.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "maillist/record.h"

namespace maillist {

// Records that are probably the same addressee (dedupe.cpp): names agree
// after folding case, accents and punctuation (two-word names in either
// order, "Family, Given" as "Given Family"), and addresses agree after
// folding and writing out the street abbreviations, or the ZIPs agree on
// their first five characters and the addresses are close.  Records of a
// kind with an e-mail field are also the same addressee when their e-mail
// addresses agree (without regard to case) and their names agree (or both
// have none), whatever their postal addresses.

struct DedupeKey {
    std::string name;      // folded words; "" for an empty name
    std::string address;   // address1 and address2 (and address3), folded, abbreviations written out
    std::string zip;       // the first five characters (a wide record: its postal code, see dedupe.cpp)
    std::string email;     // in small letters; "" for none (always for the classic kind)
};

// The key of a classic record.
DedupeKey DedupeKeyOf(const uint8_t* rec);
// The key of a record of the kind.
DedupeKey DedupeKeyOf(const uint8_t* rec, const RecordKind& kind);
// Folded addresses that differ by little: the same numbers in the same
// order and at most two letters apart otherwise, or one the other's start.
bool AddressesClose(const std::string& a, const std::string& b);
bool ProbablySame(const DedupeKey& a, const DedupeKey& b);
// The groups of keys that pair, directly or through others: each a list of
// positions in `keys`, ascending; groups in the order of their first.
std::vector<std::vector<size_t>> DuplicateGroups(const std::vector<DedupeKey>& keys);

}  // namespace maillist
