// convert.cpp - a record of one kind as a record of the other (convert.h).
#include "maillist/convert.h"

#include <cstring>
#include <string>
#include <vector>

namespace maillist {

namespace {

// Fields that are one field under two names in the two kinds.
constexpr Field kSameField[][2] = {{Field::State, Field::Region}, {Field::Zip, Field::PostalCode}};

}  // namespace

const RecordField* CounterpartOf(const RecordKind& to, const RecordField& f) {
    if (const RecordField* same = FindField(to, f.id)) return same;
    // Each pair is tried from both sides: Zip matches side 0 of the second pair, so PostalCode, at
    // 1 - 0, is looked up in `to`.
    for (const auto& pair : kSameField)
        for (int side = 0; side < 2; ++side)
            if (pair[side] == f.id)
                if (const RecordField* other = FindField(to, pair[1 - side])) return other;
    return nullptr;
}

bool ConvertRecord(const RecordKind& from, const uint8_t* src, const RecordKind& to, uint8_t* dst, FitRule fit,
                   bool transliterate, FieldError& err) {
    // The record is built here and copied out only at the end, so a refusal halfway leaves dst as
    // it was.
    std::vector<uint8_t> out(static_cast<size_t>(to.length));
    BlankRecord(to, out.data());
    for (size_t i = 0; i < from.fields.size(); ++i) {
        const RecordField& f = from.fields[i];
        const RecordField* into = CounterpartOf(to, f);
        if (f.kind == FieldKind::Long) {
            // A number without a Long counterpart is dropped without an error, whatever `fit`
            // says; only texts can cause a refusal.
            if (into && into->kind == FieldKind::Long) std::memcpy(out.data() + into->offset, src + f.offset, 4);
            continue;
        }
        const std::string text = LoadFieldText(src, f);
        if (!into) {
            // An empty text loses nothing by being left out, so it passes under the strict rule
            // too. Both branches leave this block, so `into` is not null below.
            if (text.empty() || fit == FitRule::Truncate) continue;
            err = {static_cast<int>(i), std::string(f.name) + ": the " + to.name + " record has no field for it"};
            return false;
        }
        std::string why;
        if (!StoreFieldText(out.data(), *into, text, why, fit, transliterate)) {
            err = {static_cast<int>(i), why};
            return false;
        }
    }
    std::memcpy(dst, out.data(), out.size());
    return true;
}

}  // namespace maillist
