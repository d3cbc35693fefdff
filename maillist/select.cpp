// select.cpp - --where and --sort over records of either kind (select.h).
#include "maillist/select.h"

#include <algorithm>
#include <memory>
#include <numeric>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace maillist {

namespace {

// The root collator, made once (a command sorts from one thread).  Null
// when ICU cannot give one: UTF-8 text then compares by its bytes.
icu::Collator* RootCollator() {
    static const std::unique_ptr<icu::Collator> coll = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(c) : nullptr;
    }();
    return coll.get();
}

std::string_view Unpadded(const uint8_t* at, int width) {
    auto n = static_cast<size_t>(width);
    while (n > 0 && at[n - 1] == ' ') --n;
    return {reinterpret_cast<const char*>(at), n};
}

// Appends the collation key of UTF-8 text: bytes without a zero, then a
// zero, so that what follows it in a key compares only between equal texts.
void AppendCollationKey(std::string_view text, std::string& key) {
    icu::Collator* coll = RootCollator();
    if (!coll) {
        key.append(text);   // a text holds no zero byte (no control characters)
        key.push_back('\0');
        return;
    }
    const icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    const size_t at = key.size();
    key.resize(at + 64);
    int32_t need = coll->getSortKey(u, reinterpret_cast<uint8_t*>(key.data() + at), 64);
    if (need > 64) {
        key.resize(at + static_cast<size_t>(need));
        coll->getSortKey(u, reinterpret_cast<uint8_t*>(key.data() + at), need);
    }
    key.resize(at + static_cast<size_t>(need));   // the key's own zero ends it
}

}  // namespace

bool SortOrderFor(const RecordKind& kind, std::string_view names, SortOrder& order, std::string& err) {
    order = SortOrder{&kind, {}};
    for (size_t at = 0;;) {
        const size_t comma = names.find(',', at);
        const std::string_view name = names.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
        const int f = FieldByName(name, kind);
        if (f < 0) {
            err = "no field is called \"" + std::string(name) + "\"";
            return false;
        }
        order.fields.push_back(f);
        if (comma == std::string_view::npos) return true;
        at = comma + 1;
    }
}

std::string SortKey(const SortOrder& order, const uint8_t* rec) {
    std::string key;
    for (int i : order.fields) {
        const RecordField& f = order.kind->fields[static_cast<size_t>(i)];
        const uint8_t* at = rec + f.offset;
        if (f.kind == FieldKind::Text && f.form == TextForm::Utf8) AppendCollationKey(Unpadded(at, f.width), key);
        else key.append(reinterpret_cast<const char*>(at), static_cast<size_t>(f.width));   // fixed width
    }
    return key;
}

std::vector<size_t> SortedPlaces(const SortOrder& order, const uint8_t* recs, size_t count) {
    const auto len = static_cast<size_t>(order.kind->length);
    std::vector<std::string> keys;
    keys.reserve(count);
    for (size_t i = 0; i < count; ++i) keys.push_back(SortKey(order, recs + i * len));
    std::vector<size_t> places(count);
    std::iota(places.begin(), places.end(), size_t{0});
    std::stable_sort(places.begin(), places.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    return places;
}

bool SelectionFor(const RecordKind& kind, const std::vector<std::string>& wheres, std::string_view sort,
                  Selection& sel, std::string& err) {
    sel = Selection{QueryFor(kind), SortOrder{&kind, {}}};
    for (const std::string& w : wheres) {
        std::string why;
        if (!QueryAddWhere(sel.where, w, why)) {
            err = "--where " + w + ": " + why;
            return false;
        }
    }
    if (sort.empty()) return true;
    std::string why;
    if (!SortOrderFor(kind, sort, sel.sort, why)) {
        err = "--sort: " + why;
        return false;
    }
    return true;
}

}  // namespace maillist
