// csv.cpp - the CSV reader and writer.
#include "maillist/maillist.h"

namespace maillist {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool AtLineEnd(const CsvReader& r) {
    if (r.pos >= r.text.size()) return true;
    char c = r.text[r.pos];
    return c == '\n' || (c == '\r' && r.pos + 1 < r.text.size() && r.text[r.pos + 1] == '\n');
}

// Steps over a line end (the caller knows there is one) or the input's end.
void SkipLineEnd(CsvReader& r) {
    if (r.pos >= r.text.size()) return;
    r.pos += r.text[r.pos] == '\r' ? 2 : 1;
    ++r.line;
}

int Fail(CsvReader& r, CsvError& err, long line, int field, const char* message) {
    err = {line, field, message};
    r.pos = r.text.size();   // nothing more is read after an error
    return -1;
}

}  // namespace

CsvReader CsvOpen(std::string_view text) {
    CsvReader r;
    r.text = text;
    if (text.substr(0, kBom.size()) == kBom) r.pos = kBom.size();
    return r;
}

int CsvNext(CsvReader& r, CsvRow& row, CsvError& err) {
    while (r.pos < r.text.size() && AtLineEnd(r)) SkipLineEnd(r);   // empty lines
    if (r.pos >= r.text.size()) return 0;
    row = CsvRow{};
    row.line = r.line;
    std::string field;
    for (;;) {
        int fieldNo = static_cast<int>(row.fields.size()) + 1;
        field.clear();
        if (r.pos < r.text.size() && r.text[r.pos] == '"') {
            long opened = r.line;
            ++r.pos;
            for (;;) {
                if (r.pos >= r.text.size())
                    return Fail(r, err, opened, fieldNo, "quoted field not closed before the end of the input");
                char c = r.text[r.pos++];
                if (c == '"') {
                    if (r.pos < r.text.size() && r.text[r.pos] == '"') {
                        field += '"';
                        ++r.pos;
                        continue;
                    }
                    break;
                }
                if (c == '\n') ++r.line;
                field += c;
            }
            if (!AtLineEnd(r) && r.text[r.pos] != ',')
                return Fail(r, err, r.line, fieldNo, "text after the closing quote of a field");
        } else {
            while (!AtLineEnd(r) && r.text[r.pos] != ',') {
                char c = r.text[r.pos++];
                if (c == '"') return Fail(r, err, r.line, fieldNo, "quote inside an unquoted field");
                field += c;
            }
        }
        row.fields.push_back(field);
        if (AtLineEnd(r)) {
            SkipLineEnd(r);
            return 1;
        }
        ++r.pos;   // the comma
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
