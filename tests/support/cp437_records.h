// cp437_records.h - classic records of assorted code page 437 text, for the
// tests that take records from one kind to the other and back.
#pragma once

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "forms/values.h"
#include "maillist/encoding.h"
#include "maillist/record.h"

// `count` classic records drawn from `seed`: every byte but 0x00 somewhere,
// leading and inner blanks, empty fields (every seventh record all empty
// but its number), entry numbers empty, negative and large.  Zip and type
// (10 and 3 letters) take the letters of up to two UTF-8 bytes, as their
// wide fields are 24 and 6 bytes: a zip of ten box-drawing characters
// (three bytes each) is the one classic text that does not fit.
inline std::vector<maillist::Record> Cp437Records(int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> any, narrow;
    for (int b = 1; b < 256; ++b) {
        any.push_back(static_cast<uint8_t>(b));
        if (maillist::StoredToUtf8(std::string(1, static_cast<char>(b))).size() <= 2) narrow.push_back(static_cast<uint8_t>(b));
    }
    std::vector<maillist::Record> out;
    for (int i = 0; i < count; ++i) {
        maillist::Record r{};
        const int32_t entries[] = {EMPTY_LONG, i, -i - 1, 2147483647};
        StoreLong(entries[i % 4], r.data());
        for (const maillist::RecordField& f : maillist::MailFields) {
            if (f.kind == maillist::FieldKind::Long) continue;
            const std::vector<uint8_t>& from = f.id == maillist::Field::Zip || f.id == maillist::Field::Type ? narrow : any;
            std::memset(r.data() + f.offset, ' ', static_cast<size_t>(f.width));
            int len = static_cast<int>(rng() % static_cast<unsigned>(f.width + 1));
            if (i % 7 == 0) len = 0;
            for (int k = 0; k < len; ++k) r[static_cast<size_t>(f.offset + k)] = from[rng() % from.size()];
            // The text's own last letter is no blank (a trailing blank is
            // padding, in either kind).
            if (len > 0 && r[static_cast<size_t>(f.offset + len - 1)] == ' ') r[static_cast<size_t>(f.offset + len - 1)] = 'x';
        }
        out.push_back(r);
    }
    return out;
}
