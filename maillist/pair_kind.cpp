// pair_kind.cpp - the kind of record a pair holds (pair_kind.h).
#include "maillist/pair_kind.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/platform.h"

#include "maillist/settings.h"

namespace maillist {

// Writes why only when it returns null, so a caller reads it only then.
const RecordKind* KindOfPair(int recLen, uint32_t tag, std::string& why) {
    if (recLen == kClassicKind.length) return &kClassicKind;
    if (recLen == kWideKind.length) {
        const uint32_t version = tag >> 16;
        // The low 16 bits carry the letters and the high 16 the version: 0x00014457 splits into
        // 0x4457 and 1. Comparing them apart lets a wide pair of another layout version be told
        // from one with no wide tag.
        if ((tag & 0xFFFF) == (KindTag(kWideKind) & 0xFFFF)) {
            if (version == static_cast<uint32_t>(kWideKind.layoutVersion)) return &kWideKind;
            why = "a wide record of layout version " + std::to_string(version) +
                  (version > static_cast<uint32_t>(kWideKind.layoutVersion) ? ", newer than this program's "
                                                                            : ", which this program does not know; its own is ") +
                  std::to_string(kWideKind.layoutVersion);
            return nullptr;
        }
        why = "records of " + std::to_string(recLen) + " bytes without the wide record's tag";
        return nullptr;
    }
    why = "records of " + std::to_string(recLen) + " bytes, neither classic (" + std::to_string(kClassicKind.length) +
          ") nor wide (" + std::to_string(kWideKind.length) + ")";
    return nullptr;
}

namespace {

// Whether one slot of wide length has the wide record's shape.
bool WideShaped(const uint8_t* slot) {
    // The reserve is the tail of the record, so the loop runs from there to the record's end.
    const int reserveAt = kWideKind.length - kWideKind.reserve;
    for (int i = reserveAt; i < kWideKind.length; ++i)
        if (slot[i] != ' ') return false;
    const RecordField& country = *FindField(kWideKind, Field::Country);
    // Each byte is judged alone, so one letter beside a blank passes too.
    for (int i = 0; i < country.width; ++i) {
        const uint8_t c = slot[country.offset + i];
        if (c != ' ' && (c < 'A' || c > 'Z')) return false;
    }
    const uint8_t flag = slot[FindField(kWideKind, Field::DoNotMail)->offset];
    return flag == ' ' || flag == 'Y';
}

// Whether the file's whole wide slots are all free or wide-shaped, at
// least one a record; -1 when a read fails.
int WideShapedFile(int fd, long size) {
    constexpr int kChunk = 256;
    // The division drops a partial slot at the end; it is neither read nor judged.
    const long slots = size / kWideKind.length;
    std::vector<uint8_t> buf(static_cast<size_t>(kChunk) * static_cast<size_t>(kWideKind.length));
    bool live = false;
    for (long first = 0; first < slots; first += kChunk) {
        const int count = static_cast<int>(std::min<long>(kChunk, slots - first));
        const int want = count * kWideKind.length;
        // A short read counts as a failure. The offset fits 32 bits because RecLenOfDataFile turns
        // away larger files first.
        if (FileReadAt(fd, static_cast<uint32_t>(first * kWideKind.length), buf.data(), want) != want) return -1;
        for (int i = 0; i < count; ++i) {
            const uint8_t* slot = buf.data() + static_cast<size_t>(i) * static_cast<size_t>(kWideKind.length);
            // A free slot fits either kind, so it neither rejects the file nor sets live; a file
            // of free slots alone returns 0.
            if (IsFiller(slot, kWideKind.length)) continue;
            if (!WideShaped(slot)) return 0;
            live = true;
        }
    }
    return live ? 1 : 0;
}

}  // namespace

int RecLenOfDataFile(int fd, uint32_t* tag) {
    const long size = FileSize(fd);
    // This return leaves *tag unwritten.
    if (size < 0 || size > 0xFFFFFFFFL) return 0;
    *tag = 0;
    // A file of 316 bytes is two classic records and is settled by size alone. One of 121344 bytes
    // divides both ways, as 768 classic or 79 wide records, so its slots decide. An empty file
    // also divides both ways, but has no record and comes out classic.
    const bool onlyClassic = size % kClassicKind.length == 0 && size % kWideKind.length != 0;
    int wide = onlyClassic ? 0 : WideShapedFile(fd, size);
    if (wide < 0) return 0;
    if (wide == 0) return kClassicKind.length;
    *tag = KindTag(kWideKind);
    return kWideKind.length;
}

// A file that cannot be read gives length 0 and so counts as classic here; a caller that must
// notice the failure uses RecLenOfDataFile.
const RecordKind& KindOfDataFile(int fd) {
    uint32_t tag = 0;
    return RecLenOfDataFile(fd, &tag) == kWideKind.length ? kWideKind : kClassicKind;
}

const RecordKind* KindForNewPair(const char* setting) {
    if (!setting || !*setting) return &kClassicKind;
    for (const RecordKind* k : kRecordKinds)
        if (strcasecmp(setting, k->name) == 0) return k;
    return nullptr;
}

const RecordKind* NewPairKind(std::string& why) {
    std::string value, from;
    // A variable that is set but empty still wins over the settings file, and means classic.
    if (const char* env = std::getenv("TALLOWAY_RECORD")) {
        value = env;
        from = "TALLOWAY_RECORD=";
    } else if (SettingsFile sf; ReadSettingsFile(SettingsFilePath(), sf)) {
        if (std::optional<std::string> v = sf.Last("record")) {
            value = *v;
            from = "record = ";
        }
    }
    // With no setting found, value is still empty and gives the classic kind.
    const RecordKind* k = KindForNewPair(value.c_str());
    if (!k) why = from + value + " is neither classic nor wide";
    return k;
}

}  // namespace maillist
