// csv_fuzz.cpp - the CSV reader on arbitrary bytes.
//
// Every row read is written back with the writer and must read back the
// same; every row that makes a record must give the same record again from
// the texts the record gives (what export then import does).
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/require.h"
#include "maillist/record.h"
#include "maillist/csv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    maillist::CsvReader reader = maillist::CsvOpen(text);
    maillist::CsvRow row;
    maillist::CsvError err;
    std::string rewritten;
    std::vector<std::vector<std::string>> rows;
    long lastLine = 0;
    int got;
    while ((got = maillist::CsvNext(reader, row, err)) > 0) {
        Require(row.line > lastLine && !row.fields.empty());
        lastLine = row.line;
        rows.push_back(row.fields);
        rewritten += maillist::CsvFormatRow(row.fields);

        maillist::Record rec{};
        maillist::FieldError ferr;
        if (maillist::RecordFromTexts(row.fields, rec, ferr)) {
            maillist::Record again{};
            Require(maillist::RecordFromTexts(maillist::RecordTexts(rec.data(), maillist::Unprintable::Replace), again, ferr));
            Require(again == rec);
        } else {
            Require(!ferr.message.empty() && ferr.field >= -1 && ferr.field < maillist::kFieldCount);
        }
    }
    if (got < 0) Require(err.line >= 1 && err.field >= 1 && !err.message.empty());

    maillist::CsvReader back = maillist::CsvOpen(rewritten);
    for (const auto& fields : rows) {
        Require(maillist::CsvNext(back, row, err) == 1);
        Require(row.fields == fields);
    }
    Require(maillist::CsvNext(back, row, err) == 0);
    return 0;
}
