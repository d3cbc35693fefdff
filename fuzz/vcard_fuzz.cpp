// vcard_fuzz.cpp - the vCard reader on arbitrary bytes, through the input
// conversion the import reads a file with (UTF-16 told by its byte-order
// mark or asked for, else the bytes as they stand).
//
// Input: a script byte, then the file's bytes.  Script bits 0-1: the
// encoding asked for (none, utf-16, utf-16le, utf-16be); bit 2: the wide
// kind's fields; bits 3-4: --prefer (first, home, work); bit 5: the
// input read as CSV rows instead (the delimiter guessed), each on a line
// after the row before.  Cards are read until the input is used up or
// refused; each must start on a line after the card before, on a line the
// stream has read, and keep its fields' lines within its own.  Nothing may
// crash, hang or touch memory it does not own.
#include <cstdio>
#include <cstdlib>

#include "fuzz/require.h"
#include "maillist/record.h"
#include "maillist/text_input.h"
#include "maillist/vcard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace maillist;
    if (size < 1) return 0;
    const uint8_t script = data[0];
    static constexpr Utf16Asked kAsked[] = {Utf16Asked::No, Utf16Asked::Any, Utf16Asked::Le, Utf16Asked::Be};
    static constexpr Prefer kPrefer[] = {Prefer::First, Prefer::Home, Prefer::Work, Prefer::First};
    const RecordKind& kind = script & 4 ? kWideKind : kClassicKind;
    // fmemopen wants a buffer of at least one byte.
    static char one = 0;
    std::FILE* raw = size > 1 ? fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "rb") : fmemopen(&one, 0, "rb");
    if (!raw) return 0;
    {
        TextInput text;
        if (text.Open(raw, kAsked[script & 3])) {
            if (script & 0x20) {
                CsvStream cs;
                CsvStreamOpen(cs, text.file());
                cs.delimiter = CsvGuessDelimiter(cs);
                CsvRow row;
                CsvError err;
                long last = 0;
                while (CsvStreamNext(cs, row, err) > 0) {
                    Require(row.line > last && !row.fields.empty());
                    last = row.line;
                }
            } else {
                VcardStream vs;
                VcardOpen(vs, text.file());
                VcardCard card;
                CsvError err;
                long last = 0;
                while (VcardNext(vs, card, err, kind, kPrefer[(script >> 3) & 3]) > 0) {
                    Require(card.line > last && card.line <= vs.line);
                    for (long l : card.lines) Require(l == 0 || (l >= card.line && l <= vs.line));
                    Require(card.organisationLine == 0 ||
                            (card.organisationLine >= card.line && card.organisationLine <= vs.line));
                    last = card.line;
                }
            }
            long line = 0;
            std::string why;
            if (text.bad(line, why)) Require(line >= 1 && !why.empty());
        }
    }
    std::fclose(raw);
    return 0;
}
