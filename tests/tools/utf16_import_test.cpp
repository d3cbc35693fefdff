// Import of files written in UTF-16, as contact managers and phones export
// them: the byte-order mark (or --encoding) decides, the text reaches the
// CSV and vCard readers as UTF-8, and malformed UTF-16 is refused naming
// its line.
#include <fstream>

#include "tests/tools/tool_fixture.h"

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct RecordSetting {
    explicit RecordSetting(bool wide) {
        if (wide) setenv("TALLOWAY_RECORD", "wide", 1);
    }
    ~RecordSetting() { unsetenv("TALLOWAY_RECORD"); }
};

// UTF-8 text as UTF-16 code units, in either byte order.
std::string Utf16(const std::string& utf8, bool bigEndian) {
    std::u32string cps;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (int k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        cps.push_back(cp);
        i += static_cast<size_t>(n);
    }
    std::string out;
    auto unit = [&](unsigned u) {
        char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    };
    for (char32_t cp : cps) {
        if (cp < 0x10000) unit(cp);
        else {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    return out;
}

void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

const std::string kLeMark = "\xFF\xFE", kBeMark = "\xFE\xFF";

// The same contacts as a CSV sheet and as vCards; CRLF line ends as the
// exporting programs write them.  `third` is the third contact's name: for
// a wide pair one with letters beyond the first 65536 (surrogate pairs in
// UTF-16), which code page 437 cannot take even transliterated.
std::string Contacts(bool vcard, const std::string& third) {
    if (!vcard)
        return "Name,Address 1 - Street,Address 1 - City\r\n"
               "José Müller,Hauptstraße 5,Köln\r\n"
               "Ελένη Οικονόμου,Ερμού 25,Αθήνα\r\n" +
               third + ",ул. Тверская 7,Москва\r\n";
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:José Müller\r\nADR:;;Hauptstraße 5;Köln;;;\r\nEND:VCARD\r\n"
           "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ελένη Οικονόμου\r\nADR:;;Ερμού 25;Αθήνα;;;\r\nEND:VCARD\r\n"
           "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" +
           third + "\r\nADR:;;ул. Тверская 7;Москва;;;\r\nEND:VCARD\r\n";
}

TEST(Utf16Import, MarksAndNamesInEveryFormatAndKind) {
    struct Case {
        const char* what;
        std::string mark;                // the file's first bytes
        bool bigEndian;
        std::vector<std::string> args;   // besides --format and --transliterate
    };
    const Case cases[] = {
        {"little-endian mark", kLeMark, false, {}},
        {"big-endian mark", kBeMark, true, {}},
        {"a mark wins over an 8-bit --encoding", kLeMark, false, {"--encoding", "windows-1252"}},
        {"a mark wins over the other byte order", kBeMark, true, {"--encoding", "utf-16le"}},
        {"--encoding utf-16le, no mark", "", false, {"--encoding", "utf-16le"}},
        {"--encoding UTF-16BE, no mark", "", true, {"--encoding", "UTF-16BE"}},
        {"--encoding utf-16, no mark: little-endian", "", false, {"--encoding", "utf-16"}},
        {"--encoding utf-16 with a mark", kBeMark, true, {"--encoding", "utf-16"}},
        {"a UTF-8 mark is read past", "\xEF\xBB\xBF", false, {}},
    };
    for (bool wide : {false, true})
        for (bool vcard : {false, true})
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.what) + (vcard ? ", vCard" : ", CSV") + (wide ? ", wide" : ", classic"));
                ScratchDir dir;
                RecordSetting kind(wide);
                const std::string text = Contacts(vcard, wide ? "𐌰𐌹𐌽𐍃 Дмитрий" : "Дмитрий Шостакович");
                const bool utf8 = c.mark == "\xEF\xBB\xBF";
                Write("in.txt", c.mark + (utf8 ? text : Utf16(text, c.bigEndian)));
                std::vector<std::string> args = {"import", "--create", "--format", vcard ? "vcard" : "csv"};
                if (!wide) args.push_back("--transliterate");   // the classic pair's code page lacks Greek
                args.insert(args.end(), c.args.begin(), c.args.end());
                args.push_back("in.txt");
                ToolRun r = RunArgsHere(args);
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_TRUE(Has(r.out, "imported 3 records")) << r.out;
                ToolRun out = RunArgsHere({"export"});
                ASSERT_EQ(out.status, 0) << out.err;
                // Code page 437 holds the accents; the rest is transliterated.
                const std::vector<std::string> want =
                    wide ? std::vector<std::string>{"José Müller", "Hauptstraße 5", "Köln", "Ελένη Οικονόμου",
                                                    "Ερμού 25", "Αθήνα", "𐌰𐌹𐌽𐍃 Дмитрий", "ул. Тверская 7", "Москва"}
                         : std::vector<std::string>{"José Müller", "Hauptstraße 5", "Köln", "Elene Oikonomou",
                                                    "Ermou 25", "Athena", "Dmitrij Sostakovic", "Moskva"};
                for (const std::string& w : want) EXPECT_TRUE(Has(out.out, w)) << "missing " << w << "\n" << out.out;
            }
}

TEST(Utf16Import, MalformedUtf16IsRefusedNamingItsLine) {
    struct Case {
        const char* what;
        std::string bytes;   // after the little-endian mark
        bool vcard;
        std::string said;
    };
    const std::string head = Utf16("Name,City\nAnn Lee,Rome\n", false);
    const std::string card = Utf16("BEGIN:VCARD\nVERSION:3.0\nFN:Ann Lee\n", false);
    const Case cases[] = {
        {"a lone low surrogate", head + Utf16("Bob ", false) + std::string("\x00\xDC", 2) + Utf16(",Oslo\n", false),
         false, "line 3: invalid UTF-16 (a lone surrogate 0xDC00)"},
        {"a high surrogate before a letter", head + std::string("\x3D\xD8", 2) + Utf16("x,Oslo\n", false), false,
         "line 3: invalid UTF-16 (a lone surrogate 0xD83D)"},
        {"a high surrogate at the end", head + std::string("\x3D\xD8", 2), false,
         "line 3: invalid UTF-16 (a lone surrogate 0xD83D)"},
        {"an odd number of bytes", head + "A", false,
         "line 3: invalid UTF-16 (the file ends in the middle of a character: its length is an odd number of bytes)"},
        {"in the header", Utf16("Na", false) + std::string("\x00\xDC", 2) + Utf16("me\nAnn,Rome\n", false), false,
         "line 1: invalid UTF-16 (a lone surrogate 0xDC00)"},
        {"in a card", card + Utf16("ADR:;;1 Main St;", false) + std::string("\x00\xDC", 2) + Utf16(";;;\n", false),
         true, "line 4: invalid UTF-16 (a lone surrogate 0xDC00)"},
        {"a card of odd length", card + Utf16("END:VCARD\n", false) + "\n", true,
         "line 5: invalid UTF-16 (the file ends in the middle of a character"},
    };
    for (const Case& c : cases) {
        for (bool dry : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (dry ? ", dry run" : ""));
            ScratchDir dir;
            Write("in.txt", kLeMark + c.bytes);
            std::vector<std::string> args = {"import", "--create", "--format", c.vcard ? "vcard" : "csv", "in.txt"};
            if (dry) args.push_back("--dry-run");
            ToolRun r = RunArgsHere(args);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_TRUE(Has(r.err, c.said)) << r.err;
            if (!dry) {
                EXPECT_TRUE(LiveRecords().empty());
            }
        }
    }
}

// A file larger than the conversion's chunks, with characters cut by the
// chunk boundaries: every row arrives whole and its line numbers are the
// file's.
TEST(Utf16Import, LongFilesStreamAndCountTheirLines) {
    ScratchDir dir;
    RecordSetting kind(true);
    std::string text = "Name,City\n";
    const int rows = 6000;
    for (int i = 0; i < rows; ++i) text += "𐌰 Дмитрий " + std::to_string(i) + ",Москва\n";
    text += "Bob,Oslo,Extra\n";   // refused by the CSV rules, on the file's line
    Write("in.txt", kLeMark + Utf16(text, false));
    ToolRun r = RunArgsHere({"import", "--create", "in.txt", "--dry-run"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.out, "would add " + std::to_string(rows) + ",")) << r.out.substr(0, 300);
    EXPECT_TRUE(Has(r.out, "refused: line " + std::to_string(rows + 2) + ": 3 fields, not 2")) << r.out.substr(0, 300);
}

}  // namespace
