// pair_kind.cpp - the kind of record a pair holds (pair_kind.h).
#include "maillist/pair_kind.h"

#include <strings.h>

#include <cstdlib>

#include "maillist/settings.h"

namespace maillist {

const RecordKind* KindOfPair(int recLen, uint32_t tag, std::string& why) {
    if (recLen == kClassicKind.length) return &kClassicKind;
    if (recLen == kWideKind.length) {
        const uint32_t version = tag >> 16;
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

const RecordKind* KindForNewPair(const char* setting) {
    if (!setting || !*setting) return &kClassicKind;
    for (const RecordKind* k : kRecordKinds)
        if (strcasecmp(setting, k->name) == 0) return k;
    return nullptr;
}

const RecordKind* NewPairKind(std::string& why) {
    std::string value, from;
    if (const char* env = std::getenv("TALLOWAY_RECORD")) {
        value = env;
        from = "TALLOWAY_RECORD=";
    } else if (SettingsFile sf; ReadSettingsFile(SettingsFilePath(), sf)) {
        if (std::optional<std::string> v = sf.Last("record")) {
            value = *v;
            from = "record = ";
        }
    }
    const RecordKind* k = KindForNewPair(value.c_str());
    if (!k) why = from + value + " is neither classic nor wide";
    return k;
}

}  // namespace maillist
