// pair_kind.h - the kind of record a pair holds, told from the pair itself:
// its record length and the tag in its index header (isam.h,
// IFH_KIND_TAG), never from a setting.
#pragma once

#include <cstdint>
#include <string>

#include "maillist/record.h"

namespace maillist {

// The tag a kind's pair carries in its index header: none (0) for the
// classic kind, whose files keep the header bytes they always had; for the
// wide kind the bytes 'W' 'D' and the layout version (u16, little-endian).
constexpr uint32_t KindTag(const RecordKind& kind) {
    if (kind.layoutVersion == 0) return 0;
    return uint32_t{'W'} | uint32_t{'D'} << 8 | static_cast<uint32_t>(kind.layoutVersion) << 16;
}
static_assert(KindTag(kClassicKind) == 0 && KindTag(kWideKind) == 0x00014457u);

// The kind of a pair with records of recLen bytes and the tag: the classic
// kind for 158-byte records (whatever the tag: its header's bytes were
// never looked at, and are not now), the wide kind for its length with its
// tag.  Null for anything else, with `why` saying what it is ("records of
// 1536 bytes without the wide record's tag", "a wide record of layout
// version 2, newer than this program's 1", "records of 200 bytes, neither
// classic (158) nor wide (1536)").
const RecordKind* KindOfPair(int recLen, uint32_t tag, std::string& why);

// The kind of the records in the data file open as fd, for a pair whose
// index cannot say (its block 0 unreadable): wide when every whole slot of
// 1536 bytes is free (zeros) or has the wide record's shape (the reserve
// blank, the country two letters or blank, the do-not-mail flag Y or
// blank), at least one is a record, and the size is not one that only
// classic records make (a multiple of 158 and not of 1536); else classic,
// as such a pair was always taken.  RecLenOfDataFile is the same for the
// record manager (ISMSetKindFromData): the length, and the kind's tag in
// *tag; 0 when the file cannot be read.
const RecordKind& KindOfDataFile(int fd);
int RecLenOfDataFile(int fd, uint32_t* tag);

// The setting `record` (TALLOWAY_RECORD in the environment): which kind a
// new pair is made of.  Empty or unset is classic; "classic" or "wide" (any
// case); null for anything else.
const RecordKind* KindForNewPair(const char* setting);

// The kind a new pair is made of (the program's choice 1, an import that
// creates the pair): TALLOWAY_RECORD, else `record` of the settings file,
// else classic.  Null for a value naming no kind, with `why` saying which
// ("TALLOWAY_RECORD=broad is neither classic nor wide").
const RecordKind* NewPairKind(std::string& why);

}  // namespace maillist
