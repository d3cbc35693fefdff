// csv.h - comma-separated values read from memory or from a stream, and
// rows written.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace maillist {

// Reading: fields are separated by commas and rows end with CRLF, a bare
// LF or a bare CR (as old Macintosh files have it; a file may also end
// without one).  A field that starts with a double
// quote runs to the next lone double quote; inside it "" stands for one
// quote, and commas, CR and LF are ordinary characters.  A quote inside an
// unquoted field, anything but a comma or a line end after a closing quote,
// and a quoted field still open at the end of the input are errors.  A line
// with nothing on it is no row.  A UTF-8 byte-order mark at the very start is
// passed over.
//
// Writing: a field is quoted when it holds a comma, a quote, CR or LF, or
// when it is the only field of its row and empty (so that the row is not an
// empty line), or when it starts with a byte-order mark; rows end with CRLF.
//
// The reader works on bytes: it accepts any byte in a field and leaves their
// meaning to the caller.

// Where a field's text starts: its line, and its column there in
// characters from 1 (a byte that continues a UTF-8 sequence does not
// count); whether it was quoted (inside it a quote stood for two).
struct CsvFieldAt {
    long line = 0;
    long column = 0;
    bool quoted = false;
};

struct CsvRow {
    long line = 0;                     // line on which the row starts (from 1)
    std::vector<std::string> fields;
    std::vector<CsvFieldAt> at;        // one for each field
};

struct CsvError {
    long line = 0;
    int field = 0;                     // 1-based field number in its row
    std::string message;
};

// Reads rows one at a time out of a whole input held in memory.
struct CsvReader {
    std::string_view text;
    size_t pos = 0;
    long line = 1;
};

CsvReader CsvOpen(std::string_view text);

// 1: a row was read into `row`; 0: the input is used up; -1: `err` says
// what is wrong (the reader then stops).
int CsvNext(CsvReader& reader, CsvRow& row, CsvError& err);

// One row as CSV text, CRLF included.
std::string CsvFormatRow(const std::vector<std::string>& fields);

// ------------------------------------------------------ CSV from a stream --
//
// The same rows as CsvNext, read from a file a piece at a time, so that an
// input of any length is read in bounded memory; fields are separated by
// `delimiter`.  A row may span at most kCsvMaxRow bytes (a quoted field left
// open by mistake would otherwise swallow the rest of the input).

constexpr size_t kCsvMaxRow = size_t{1} << 20;

struct CsvStream {
    std::FILE* file = nullptr;
    char delimiter = ',';
    std::string buf;       // unread input; the next row starts at pos
    size_t pos = 0;
    long line = 1;
    bool end = false;      // the file is read to its end
    bool failed = false;   // a read failed (errno says why)
    bool started = false;  // the byte-order mark has been looked for
};

// Starts reading `file`.
void CsvStreamOpen(CsvStream& s, std::FILE* file, char delimiter = ',');

// The delimiter the first row uses: whichever of comma, semicolon and tab
// occurs most often in it outside quotes (a comma when none does).  Reads
// ahead without consuming anything.
char CsvGuessDelimiter(CsvStream& s);

// As CsvNext; a failed read gives -1 with s.failed set.
int CsvStreamNext(CsvStream& s, CsvRow& row, CsvError& err);

}  // namespace maillist
