// helpers.h - small shared pieces of the form library's tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "forms/forms.h"
#include "testkit/testkit.h"

// Stored bytes as a vector, for readable comparisons.
inline std::vector<uint8_t> Bytes(const uint8_t* p, size_t n) { return {p, p + n}; }

inline std::array<uint8_t, 4> StoredLong(int32_t v) {
    std::array<uint8_t, 4> b{};
    StoreLong(v, b.data());
    return b;
}

// Pins the current year for the life of the object.
struct YearPin {
    explicit YearPin(int year) { PinCurrentYear(year); }
    ~YearPin() { PinCurrentYear(0); }
    YearPin(const YearPin&) = delete;
    YearPin& operator=(const YearPin&) = delete;
};

// A field over its own text buffer and stored value, with guard bytes after
// both so that a write past either shows.
struct FieldBox {
    static constexpr uint8_t kGuard = 0xA5;
    std::array<char, 160> text{};
    std::array<uint8_t, 160> value{};
    FormField field{};

    FieldBox(int16_t type, int16_t width, uint16_t flags = 0, int16_t row = 1, int16_t col = 2) {
        text.fill(static_cast<char>(kGuard));
        value.fill(kGuard);
        field = FormField{row, col, type, text.data(), width, flags, value.data(), 0, 0};
        ClearValue(value.data(), type, width);
    }
    size_t StoredSize() const { return field.type == FT_TEXT ? size_t(field.width) : field.type == FT_INT ? 2 : 4; }
    std::string Text() const { return std::string(text.data()); }
    bool TextGuardIntact() const {
        for (size_t i = size_t(field.width) + 1; i < text.size(); ++i)
            if (static_cast<uint8_t>(text[i]) != kGuard) return false;
        return true;
    }
    bool ValueGuardIntact() const {
        for (size_t i = StoredSize(); i < value.size(); ++i)
            if (value[i] != kGuard) return false;
        return true;
    }
};
