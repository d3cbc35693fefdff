// help_text.h - help texts joined at compile time from pieces, so that a
// text can name a number the code defines (the record length) instead of
// repeating it.  Joined<Pieces>::text is the pieces end to end, terminated.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "maillist/record.h"

namespace tool {

// The decimal digits of a positive N, terminated.
template <int N>
constexpr auto DecimalText() {
    static_assert(N > 0);
    constexpr size_t digits = [] {
        size_t d = 0;
        for (int n = N; n > 0; n /= 10) ++d;
        return d;
    }();
    std::array<char, digits + 1> out{};
    int n = N;
    for (size_t i = digits; i-- > 0; n /= 10) out[i] = static_cast<char>('0' + n % 10);
    return out;
}

// The record length as the help texts name it ("158-byte records").
inline constexpr auto kRecLenText = DecimalText<maillist::kRecLen>();

// The record's field names joined by the separator Sep..., terminated
// ("entry,name,...", "entry, name, ...").
template <char... Sep>
constexpr auto FieldNamesText() {
    constexpr char sep[] = {Sep...};
    constexpr size_t size = [&] {
        size_t n = sizeof...(Sep) * (maillist::MailFields.size() - 1);
        for (const maillist::RecordField& f : maillist::MailFields) n += std::string_view(f.name).size();
        return n;
    }();
    std::array<char, size + 1> out{};
    size_t at = 0;
    for (const maillist::RecordField& f : maillist::MailFields) {
        if (at > 0)
            for (char c : sep) out[at++] = c;
        for (char c : std::string_view(f.name)) out[at++] = c;
    }
    return out;
}
inline constexpr auto kFieldNamesCsv = FieldNamesText<','>();        // the CSV header row
inline constexpr auto kFieldNamesList = FieldNamesText<',', ' '>();  // for sentences

template <const auto& Pieces>
struct Joined {
    static constexpr size_t size = [] {
        size_t n = 0;
        for (std::string_view p : Pieces) n += p.size();
        return n;
    }();
    static constexpr std::array<char, size + 1> text = [] {
        std::array<char, size + 1> out{};
        size_t at = 0;
        for (std::string_view p : Pieces)
            for (char c : p) out[at++] = c;
        return out;
    }();
};

}  // namespace tool
