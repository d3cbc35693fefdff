// csv.cpp - the CSV reader and writer.
#include <algorithm>

#include "maillist/csv.h"

namespace maillist {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// One row parser for both readers.  `more` tells whether input may follow
// the text held (a stream not read to its end): a row that runs into the
// end of the text then gives 2, "read more and try again", with nothing
// consumed.
struct RowParse {
    std::string_view text;
    size_t pos;
    long line;
    char delim;
    bool more;
};

// A line end is LF, CRLF or a CR alone: a file written with any of the
// three reads as its lines.
bool AtLineEnd(const RowParse& r) {
    if (r.pos >= r.text.size()) return true;
    char c = r.text[r.pos];
    return c == '\n' || c == '\r';
}

// A CR that may be the first half of a CRLF not yet read.
bool CrAtEnd(const RowParse& r) { return r.more && r.pos + 1 == r.text.size() && r.text[r.pos] == '\r'; }

// Steps over a line end (the caller knows there is one, and that a CR's
// LF, if any, has been read) or the input's end.
void SkipLineEnd(RowParse& r) {
    if (r.pos >= r.text.size()) return;
    const bool crlf = r.text[r.pos] == '\r' && r.pos + 1 < r.text.size() && r.text[r.pos + 1] == '\n';
    r.pos += crlf ? 2 : 1;
    ++r.line;
}

int Fail(CsvError& err, long line, int field, const char* message) {
    err = {line, field, message};
    return -1;
}

// 1 row read, 0 end of input, -1 error, 2 more input needed.  On 2 the
// parse state is left where it began.
int ParseRow(RowParse& r, CsvRow& row, CsvError& err) {
    const RowParse start = r;
    auto needMore = [&] {
        r = start;
        return 2;
    };
    for (;;) {
        if (r.pos >= r.text.size()) return r.more ? needMore() : 0;
        if (CrAtEnd(r)) return needMore();
        if (!AtLineEnd(r)) break;
        SkipLineEnd(r);   // an empty line is no row
    }
    // The strings of the last row are reused: a stream of rows allocates
    // only when a field grows.
    row.line = r.line;
    size_t count = 0;
    // A row starts a line; a quoted line break starts another.  Columns
    // are counted on from the last field's.
    size_t lineStart = r.pos, counted = r.pos;
    long col = 1;
    auto column = [&](size_t pos) {
        if (counted < lineStart) counted = lineStart, col = 1;
        for (; counted < pos; ++counted) col += (static_cast<unsigned char>(r.text[counted]) & 0xC0) != 0x80;
        return col;
    };
    for (;;) {
        int fieldNo = static_cast<int>(count) + 1;
        if (count == row.fields.size()) row.fields.emplace_back();
        std::string& field = row.fields[count];
        field.clear();
        if (count == row.at.size()) row.at.emplace_back();
        const bool quoted = r.pos < r.text.size() && r.text[r.pos] == '"';
        row.at[count] = {r.line, column(r.pos + quoted), quoted};
        if (quoted) {
            long opened = r.line;
            ++r.pos;
            for (;;) {
                size_t quote = r.text.find('"', r.pos);
                if (quote == std::string_view::npos) {
                    if (r.more) return needMore();
                    return Fail(err, opened, fieldNo, "quoted field not closed before the end of the input");
                }
                std::string_view part = r.text.substr(r.pos, quote - r.pos);
                r.line += static_cast<long>(std::count(part.begin(), part.end(), '\n'));
                if (size_t nl = part.rfind('\n'); nl != std::string_view::npos) lineStart = r.pos + nl + 1;
                field.append(part);
                r.pos = quote + 1;
                if (r.pos >= r.text.size() && r.more) return needMore();
                if (r.pos < r.text.size() && r.text[r.pos] == '"') {
                    field += '"';
                    ++r.pos;
                    continue;
                }
                break;
            }
            if (CrAtEnd(r)) return needMore();
            if (!AtLineEnd(r) && r.text[r.pos] != r.delim)
                return Fail(err, r.line, fieldNo, "text after the closing quote of a field");
        } else {
            size_t from = r.pos;
            const char* text = r.text.data();
            const size_t end = r.text.size();
            for (;;) {
                // Ordinary bytes go by in one tight loop; only the four
                // that may end or spoil the field are looked at closer.
                while (r.pos < end) {
                    char c = text[r.pos];
                    if (c == r.delim || c == '\n' || c == '\r' || c == '"') break;
                    ++r.pos;
                }
                if (r.pos >= end) {
                    if (r.more) return needMore();
                    break;
                }
                char c = text[r.pos];
                if (c == '"') return Fail(err, r.line, fieldNo, "quote inside an unquoted field");
                if (CrAtEnd(r)) return needMore();
                break;   // the delimiter or a line end
            }
            field.append(r.text.data() + from, r.pos - from);
        }
        ++count;
        if (AtLineEnd(r)) {
            SkipLineEnd(r);
            row.fields.resize(count);
            row.at.resize(count);
            return 1;
        }
        ++r.pos;   // the delimiter
    }
}

// Reads up to `want` more bytes of the stream into its buffer, dropping
// what has been consumed first.  False when nothing more can come.
bool Refill(CsvStream& s, size_t want) {
    if (s.end) return false;
    if (s.pos > 0) {
        s.buf.erase(0, s.pos);
        s.pos = 0;
    }
    size_t old = s.buf.size();
    s.buf.resize(old + want);
    size_t n = std::fread(s.buf.data() + old, 1, want, s.file);
    s.buf.resize(old + n);
    if (n < want) {
        s.end = true;
        if (std::ferror(s.file)) s.failed = true;
    }
    return n > 0 || !s.end;
}

constexpr size_t kChunk = 256 * 1024;

void SkipBom(CsvStream& s) {
    if (s.started) return;
    while (!s.end && s.buf.size() - s.pos < kBom.size()) Refill(s, kChunk);
    if (std::string_view(s.buf).substr(s.pos, kBom.size()) == kBom) s.pos += kBom.size();
    s.started = true;
}

}  // namespace

CsvReader CsvOpen(std::string_view text) {
    CsvReader r;
    r.text = text;
    if (text.substr(0, kBom.size()) == kBom) r.pos = kBom.size();
    return r;
}

int CsvNext(CsvReader& reader, CsvRow& row, CsvError& err) {
    RowParse r{reader.text, reader.pos, reader.line, ',', false};
    int got = ParseRow(r, row, err);
    reader.pos = got < 0 ? reader.text.size() : r.pos;   // nothing more is read after an error
    reader.line = r.line;
    return got;
}

void CsvStreamOpen(CsvStream& s, std::FILE* file, char delimiter) {
    s = CsvStream{};
    s.file = file;
    s.delimiter = delimiter;
}

char CsvGuessDelimiter(CsvStream& s) {
    SkipBom(s);
    // Look at the first row only: up to the first line end outside quotes.
    size_t counts[3] = {0, 0, 0};
    bool quoted = false;
    for (size_t i = s.pos;; ++i) {
        if (i >= s.buf.size()) {
            if (s.failed || i - s.pos >= kCsvMaxRow) break;
            size_t off = i - s.pos;
            if (!Refill(s, kChunk)) break;
            i = s.pos + off;
            if (i >= s.buf.size()) break;
        }
        char c = s.buf[i];
        if (c == '"') quoted = !quoted;
        else if (!quoted && (c == '\n' || c == '\r')) break;
        else if (!quoted && c == ',') ++counts[0];
        else if (!quoted && c == ';') ++counts[1];
        else if (!quoted && c == '\t') ++counts[2];
    }
    if (counts[1] > counts[0] && counts[1] >= counts[2]) return ';';
    if (counts[2] > counts[0] && counts[2] > counts[1]) return '\t';
    return ',';
}

int CsvStreamNext(CsvStream& s, CsvRow& row, CsvError& err) {
    SkipBom(s);
    for (;;) {
        if (s.failed) return Fail(err, s.line, 0, "the input cannot be read");
        RowParse r{s.buf, s.pos, s.line, s.delimiter, !s.end};
        int got = ParseRow(r, row, err);
        if (got != 2) {
            s.pos = got < 0 ? s.buf.size() : r.pos;
            s.line = r.line;
            if (got < 0) s.end = true;
            return got;
        }
        if (s.buf.size() - s.pos >= kCsvMaxRow) {
            s.pos = s.buf.size();
            s.end = true;
            return Fail(err, s.line, 0, "a row longer than 1 MiB (is a quoted field left open?)");
        }
        Refill(s, kChunk);
    }
}

std::string CsvFormatRow(const std::vector<std::string>& fields) {
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string& f = fields[i];
        if (i > 0) out += ',';
        // A lone empty field would make an empty line, and a leading
        // byte-order mark would be taken for the file's own.
        bool quote = f.find_first_of(",\"\r\n") != std::string::npos || (fields.size() == 1 && f.empty()) ||
                     std::string_view(f).substr(0, kBom.size()) == kBom;
        if (!quote) {
            out += f;
            continue;
        }
        out += '"';
        for (char c : f) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    out += "\r\n";
    return out;
}

}  // namespace maillist
