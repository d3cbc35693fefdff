// The CSV reader and writer.
#include <gtest/gtest.h>

#include <tuple>

#include "maillist/csv.h"

using maillist::CsvError;
using maillist::CsvFormatRow;
using maillist::CsvNext;
using maillist::CsvOpen;
using maillist::CsvRow;

namespace {

using Rows = std::vector<std::pair<long, std::vector<std::string>>>;

// All rows of a text, or the error that stops it.
Rows ReadAllRows(const std::string& text, CsvError* err = nullptr) {
    // Rows read before an error are still returned, so a caller that cares must look at `err` as
    // well as at the rows.
    maillist::CsvReader r = CsvOpen(text);
    Rows rows;
    CsvRow row;
    CsvError e;
    // Above zero for a row, zero at the end of the text, below zero for an error; the loop ends on
    // either of the last two.
    int got;
    while ((got = CsvNext(r, row, e)) > 0) rows.push_back({row.line, row.fields});
    // Cleared when all went well, so a caller can take an empty message to mean that no error
    // occurred.
    if (err) *err = got < 0 ? e : CsvError{};
    return rows;
}

// `want` pairs each row's fields with the line the row starts on, counted from 1.
struct ReadCase {
    const char* name;
    std::string text;
    Rows want;
};

TEST(CsvReader, ReadsRowsWithTheirLineNumbers) {
    const ReadCase cases[] = {
        {"crlf", "a,b\r\nc,d\r\n", {{1, {"a", "b"}}, {2, {"c", "d"}}}},
        {"bare lf and no final line end", "a,b\nc,d", {{1, {"a", "b"}}, {2, {"c", "d"}}}},
        {"empty fields, a trailing one at the end of the input", ",x,\n,", {{1, {"", "x", ""}}, {2, {"", ""}}}},
        {"quoted comma, quote and line ends", "\"a,b\",\"say \"\"hi\"\"\",\"1\r\n2\n3\"\nnext,row\n",
         {{1, {"a,b", "say \"hi\"", "1\r\n2\n3"}}, {4, {"next", "row"}}}},
        {"empty lines are no rows", "\n\r\na\n\n\nb\r\n\r\n", {{3, {"a"}}, {6, {"b"}}}},
        {"a lone empty quoted field is a row", "\"\"\n", {{1, {""}}}},
        {"a byte-order mark at the start is passed over", "\xEF\xBB\xBFx,y\n", {{1, {"x", "y"}}}},
        {"CR-only line ends", "a\rb,c\r\rd", {{1, {"a"}}, {2, {"b", "c"}}, {4, {"d"}}}},
        {"LF, CRLF and CR mixed", "a\nb\r\nc\rd\n", {{1, {"a"}}, {2, {"b"}}, {3, {"c"}}, {4, {"d"}}}},
        {"bytes of any value", std::string("\x00\xFF,\x7F", 4), {{1, {std::string("\x00\xFF", 2), "\x7F"}}}},
        {"nothing at all", "", {}},
    };
    for (const ReadCase& c : cases) {
        CsvError err;
        EXPECT_EQ(ReadAllRows(c.text, &err), c.want) << c.name;
        // Needed beside the rows: an error after the last good row would leave the rows equal.
        EXPECT_EQ(err.message, "") << c.name;
    }
}

struct ErrorCase {
    const char* name;
    std::string text;
    long line;
    int field;
    const char* message;
};

TEST(CsvReader, StopsAtMalformedInputNamingLineAndField) {
    const ErrorCase cases[] = {
        {"quote inside an unquoted field", "a,b\nc,d\"e,f\n", 2, 2, "quote inside an unquoted field"},
        {"text after a closing quote", "h\n\"ab\"c,d\n", 2, 1, "text after the closing quote"},
        {"quoted field never closed", "x,y\nz,\"open\nstill\nopen", 2, 2, "not closed before the end"},
    };
    for (const ErrorCase& c : cases) {
        CsvError err;
        ReadAllRows(c.text, &err);
        EXPECT_EQ(err.line, c.line) << c.name;
        EXPECT_EQ(err.field, c.field) << c.name;
        EXPECT_NE(err.message.find(c.message), std::string::npos) << c.name << ": " << err.message;
    }
}

// Where each field's text starts, for messages that name a byte: the
// line, and the column in characters (a UTF-8 letter of two bytes is one),
// also after a line break inside quotes.
TEST(CsvReader, SaysWhereEachFieldStarts) {
    maillist::CsvReader r = CsvOpen("id,name\n\"1\",Zo\xC3\xAB,\"a\nb\",c\xC3\xA9,\"d\"\n");
    CsvRow row;
    CsvError err;
    ASSERT_EQ(CsvNext(r, row, err), 1);
    ASSERT_EQ(CsvNext(r, row, err), 1);
    std::vector<std::tuple<long, long, bool>> at;
    for (const maillist::CsvFieldAt& a : row.at) at.emplace_back(a.line, a.column, a.quoted);
    EXPECT_EQ(at, (std::vector<std::tuple<long, long, bool>>{
                      {2, 2, true}, {2, 5, false}, {2, 10, true}, {3, 4, false}, {3, 8, true}}));
}

TEST(CsvReader, ReadsNothingMoreAfterAnError) {
    maillist::CsvReader r = CsvOpen("a\"b\nc,d\n");
    CsvRow row;
    CsvError err;
    EXPECT_EQ(CsvNext(r, row, err), -1);
    // The second line is well formed but is not read: after an error the reader acts as if the
    // text had ended.
    EXPECT_EQ(CsvNext(r, row, err), 0);
}

TEST(CsvWriter, QuotesOnlyWhatNeedsItAndEndsRowsWithCrlf) {
    EXPECT_EQ(CsvFormatRow({"plain", "", "with space "}), "plain,,with space \r\n");
    EXPECT_EQ(CsvFormatRow({"a,b", "q\"q", "l\nf"}), "\"a,b\",\"q\"\"q\",\"l\nf\"\r\n");
    // A row of one empty field has to be quoted, as a bare line end would be read back as no row.
    EXPECT_EQ(CsvFormatRow({""}), "\"\"\r\n");
}

TEST(CsvWriter, WhatItWritesReadsBackTheSame) {
    // Each row holds something that could be lost on the way: a lone empty field, line ends and
    // quotes as whole fields, a zero byte, bytes that are not UTF-8, and outer blanks.
    const std::vector<std::vector<std::string>> rows = {
        {""},
        {"", ""},
        {"\r", "\n", "\r\n", "\"", ",", "\"\""},
        {"\xEF\xBB\xBF" "starts like a byte-order mark", "x"},
        {std::string("nul\0byte", 8), "\xFF\xFE"},
        {" leading and trailing blanks "},
    };
    std::string text;
    for (const auto& r : rows) text += CsvFormatRow(r);
    Rows back = ReadAllRows(text);
    // Stops the test if the counts differ, since the loop below indexes `back` by the rows
    // written.
    ASSERT_EQ(back.size(), rows.size());
    // Only the fields are compared; the line numbers depend on the line ends inside the quoted
    // fields.
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(back[i].second, rows[i]) << "row " << i;
}

}  // namespace
