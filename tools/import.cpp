// import.cpp - "import": rows of a CSV file, or vCard cards, added as records.
//
// ALL OR NOTHING, IN ONE STREAMING PASS.  The import never adds to the pair
// itself.  With the pair open (and so locked), it copies both files into a
// private directory beside them (.NAME____.DAT.import.XXXXXX), opens the
// copy, and reads the input one row at a time: each row is matched to the
// fields, converted, checked and added to the copy through the record
// manager at once, so memory stays bounded whatever the input's length.  A
// bad row, or a failed write (a full disk), throws the copy away: the pair
// is exactly as it was.  When the last row is in, both copied files are
// synced and renamed over the pair, the data file first, then the directory
// is synced.  The order is the crash rule: a crash before the first rename
// leaves the old pair (and a stale private directory, which the next import
// removes); between the renames, the new data file beside the old index,
// which recovery at open mends into the new pair because the old index is
// behind the data file (its first free number's slot, or its next record
// number, is taken); after the second, the new pair.  The copy's data file
// stays locked until both renames are done, so no other opener sees the
// pair in between.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <tuple>

#include "isam/isam.h"
#include "platform/platform.h"
#include "maillist/record.h"
#include "maillist/encoding.h"
#include "maillist/text_input.h"
#include "maillist/csv.h"
#include "maillist/columns.h"
#include "maillist/vcard.h"
#include "maillist/import_rules.h"
#include "isam/change_log.h"
#include "maillist/pair_kind.h"
#include "maillist/utf8_field.h"
#include "tools/tool.h"

namespace tool {

namespace {

constexpr const char* kCmd = "import";

// ------------------------------------------------------------ settings ---

struct Settings {
    bool vcard = false;
    Prefer prefer = Prefer::First;
    std::vector<std::pair<std::string, std::string>> typeMaps;   // UTF-8 category, folded; the type as stored
    std::vector<std::string> typeMapTexts;                       // each --map-type as given
    TextEncoding encoding = TextEncoding::Utf8;
    Utf16Asked utf16 = Utf16Asked::No;   // --encoding utf-16, utf-16le or utf-16be
    char delimiter = 0;   // 0: found from the header
};

// A category as --map-type compares it: blanks around it and case do not
// count.
std::string FoldedCategory(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

const FormatRule kImportFormats = {kListFormats.formats,
                                   "must be utf-8, cp437, latin1, windows-1252, utf-16, utf-16le or utf-16be", true};

int UsageProblem(Io& io, const std::string& what) {
    std::fprintf(io.err, "talloway-tool %s: %s\nTry 'talloway-tool import --help'.\n", kCmd, what.c_str());
    return kExitCannot;
}

// 0 when the options make sense together, else the exit status (after
// complaining).
int ReadSettings(const Options& opt, Io& io, Settings& s) {
    Format format = Format::Csv;
    // UTF-16 is read as UTF-8 once converted (TextInput), so the rest of
    // the import sees UTF-8.
    Options plain = opt;
    if (ParseUtf16Name(opt.encoding, s.utf16)) plain.encoding.clear();
    if (std::string why; !ReadFormat(plain, kImportFormats, format, s.encoding, why)) return UsageProblem(io, why);
    s.vcard = format == Format::VCard;
    if (s.vcard && (!opt.maps.empty() || opt.noHeader || !opt.delimiter.empty()))
        return UsageProblem(io, "--map, --no-header and --delimiter are for CSV input, not vCard");
    if (opt.noHeader && !opt.maps.empty())
        return UsageProblem(io, "--map names header columns, so it cannot go with --no-header");
    if (!opt.prefer.empty() && !ParsePrefer(opt.prefer, s.prefer))
        return UsageProblem(io, "--prefer must be home or work, not " + opt.prefer);
    for (const std::string& m : opt.typeMaps) {
        size_t eq = m.rfind('=');
        if (eq == std::string::npos || eq == 0)
            return UsageProblem(io, "--map-type " + m + ": not Category=type");
        s.typeMaps.emplace_back(FoldedCategory(m.substr(0, eq)), m.substr(eq + 1));
        s.typeMapTexts.push_back(m);
    }
    const std::string& d = opt.delimiter;
    if (d.empty()) s.delimiter = 0;
    else if (d == "tab" || d == "\\t" || d == "\t") s.delimiter = '\t';
    else if (d == "comma") s.delimiter = ',';
    else if (d == "semicolon") s.delimiter = ';';
    else if (d.size() == 1 && d[0] != '"' && d[0] != '\r' && d[0] != '\n') s.delimiter = d[0];
    else return UsageProblem(io, "--delimiter must be one character (or \"tab\"), not a quote or a line end: " + d);
    return 0;
}

// Each --map-type's type as the kind stores it: code page 437 of at most
// its 3 bytes in a classic record, UTF-8 that fits a wide record's type.
// 0, or the exit status after complaining.
int TypeMapsFit(const RecordKind& kind, Io& io, Settings& s) {
    const RecordField& type = kind.fields[static_cast<size_t>(FieldWithRole(kind, FieldRole::Type))];
    for (size_t i = 0; i < s.typeMaps.size(); ++i) {
        std::string& typed = s.typeMaps[i].second;
        const std::string& m = s.typeMapTexts[i];
        if (type.form == TextForm::Utf8) {
            std::vector<uint8_t> probe(static_cast<size_t>(kind.length));
            if (std::string why; !StoreFieldText(probe.data(), type, typed, why))
                return UsageProblem(io, "--map-type " + m + ": " + why);
            continue;
        }
        std::string stored;
        EncodingError err;
        if (!TextToStored(typed, TextEncoding::Utf8, false, stored, err))
            return UsageProblem(io, "--map-type " + m + ": " + err.message);
        if (static_cast<int>(stored.size()) > type.width)
            return UsageProblem(io, "--map-type " + m + ": \"" + typed + "\" is longer than the " +
                                        std::to_string(type.width) + " characters of " + type.name);
        typed = stored;
    }
    return 0;
}

// --------------------------------------------------------- conversion ---

// Where a value came from, for messages: "line 5, field 3 (Street)" for a
// CSV column, "line 12 (ADR)" for a vCard property.
std::string Place(long line, const FieldValue& v, const ColumnPlan* plan) {
    std::string s = "line " + std::to_string(line);
    if (v.column >= 0) s += ", field " + std::to_string(v.column + 1);
    std::string label = v.label.empty() && plan ? ColumnLabel(*plan, v.column) : v.label;
    if (!label.empty()) s += " (" + label + ")";
    return s;
}

// Printable ASCII is the same bytes in every input encoding and in code
// page 437: such a text needs no conversion.
bool PlainAscii(std::string_view t) {
    for (char c : t)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

std::string Shown(const std::string& stored) { return StoredToUtf8(stored); }

// Whether a text read as Latin-1 or Windows-1252 is UTF-8 with at least one
// letter of two or more bytes: a file saved as UTF-8 and imported with the
// wrong --encoding.  Read as asked it would be stored as "FranÃ§ois"; a
// text of those encodings almost never holds such a run of bytes.
bool ReadsAsUtf8(std::string_view t) {
    bool several = false;
    for (size_t i = 0; i < t.size();) {
        const auto b = static_cast<unsigned char>(t[i]);
        const size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 && b >= 0xC2 ? 2 : (b & 0xF0) == 0xE0 ? 3
                                     : (b & 0xF8) == 0xF0 && b <= 0xF4 ? 4 : 0;
        if (len == 0 || i + len > t.size()) return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(t[i + k]) & 0xC0) != 0x80) return false;
        several |= len > 1;
        i += len;
    }
    return several;
}

std::string Quoted(const std::string& utf8) { return "\"" + utf8 + "\""; }

// What the import did to a value on its way in, or to a record.
enum class Change { Normalised, Transliterated, Cut, Several, Skipped, Refused };

const char* ChangeName(Change c) {
    switch (c) {
        case Change::Normalised: return "normalised";
        case Change::Transliterated: return "transliterated";
        case Change::Cut: return "cut";
        case Change::Several: return "several";
        case Change::Skipped: return "skipped";
        case Change::Refused: return "refused";
    }
    return "";
}

struct Event {
    Change what;
    long line;          // where it is, for the order of a record's events
    std::string text;   // the place, then the value before and after (or why)
};

enum class Verdict { Add, Skip, Refuse };

// One row or card on its way in.
struct Incoming {
    long line = 0;                                // where it starts
    FieldValues fields;                           // by FieldSlot
    std::array<long, kFieldSlots> lines{};        // of each field's value
    bool nameStands = false;                      // an empty name is meant: none is derived
    FieldValue organisation;                      // for an empty name
    long organisationLine = 0;
    const std::vector<SeveralValues>* several = nullptr;   // cells of which one value was taken
};

struct Converter {
    const Settings& settings;
    const Options& opt;
    Io& io;
    const RecordKind& kind = kClassicKind;
    const ColumnPlan* plan = nullptr;   // CSV: names the columns
    const CsvRow* row = nullptr;        // CSV: the row being converted
    bool listing = false;               // keep every event (a dry run); else cuts are told at once
    long cuts = 0, normalised = 0, transliterated = 0, skipped = 0;
    std::vector<Event> events = {};
    std::vector<std::string> leftOut = {};   // a real import's notes of several values, for its summary
    std::vector<std::string> stored = std::vector<std::string>(kFieldCount);

    std::string At(long line, const FieldValue& value) const { return tool::Place(line, value, plan); }

    void Note(Change what, long line, std::string text) {
        if (listing) events.push_back({what, line, std::move(text)});
    }

    // A value changed on its way in: its place, before and after (UTF-8).
    void Changed(Change what, long line, const FieldValue& value, const std::string& before,
                 const std::string& after) {
        if (listing) Note(what, line, At(line, value) + ": " + Quoted(before) + " -> " + Quoted(after));
    }

    // The input text of a value as UTF-8, for a report.
    std::string Before(std::string_view text) const {
        std::string u;
        if (!TextToUtf8(text, settings.encoding, u)) u = std::string(text);
        return u;
    }

    // A value that --encoding latin1 or windows-1252 would read wrong,
    // because the file is UTF-8: refused (`why` set) rather than stored so.
    bool WrongEncoding(std::string_view text, long line, const FieldValue& value, std::string& why) const {
        if ((settings.encoding != TextEncoding::Latin1 && settings.encoding != TextEncoding::Windows1252) ||
            !ReadsAsUtf8(text))
            return false;
        std::string as;
        if (!TextToUtf8(text, settings.encoding, as)) as.clear();
        why = At(line, value) + ": " + Quoted(std::string(text)) + " is UTF-8 (read as " +
              (settings.encoding == TextEncoding::Latin1 ? "Latin-1" : "Windows-1252") + " it would be " +
              Quoted(as) + "): leave --encoding out";
        return true;
    }

    // The stored bytes of one value; false with `why` set.
    bool Store(std::string_view text, long line, const FieldValue& value, std::string& out, std::string& why) {
        EncodingError err;
        if (PlainAscii(text)) {
            out.assign(text);
            return true;
        }
        if (text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos) {
            why = At(line, value) + ": a line break inside the value (a field holds one line)";
            return false;
        }
        if (WrongEncoding(text, line, value, why)) return false;
        if (TextToStored(text, settings.encoding, false, out, err)) return true;
        const bool lacking = err.kind == EncodingError::Unstorable;
        if (lacking && opt.transliterate && TextToStored(text, settings.encoding, true, out, err)) {
            ++transliterated;
            Changed(Change::Transliterated, line, value, Before(text), Shown(out));
            return true;
        }
        why = At(line, value) + ": " + err.message;
        if (lacking) {
            why += " (--transliterate stores the nearest letters)";
            return false;
        }
        why += " at " + BytePlace(value, text, err.offset, line);
        // Bytes that are not UTF-8 are most often a spreadsheet saved in
        // Windows-1252.
        std::string other;
        if (settings.encoding == TextEncoding::Utf8 && TextToUtf8(text, TextEncoding::Windows1252, other))
            why += "; it reads as Windows-1252 (" + Quoted(other) + "): try --encoding windows-1252";
        return false;
    }

    // Where byte `offset` of a value's text lies in the input: the line and
    // column when the value is a CSV cell as it stands, else its line.
    std::string BytePlace(const FieldValue& value, std::string_view text, size_t offset, long line) const {
        const size_t c = static_cast<size_t>(value.column);
        if (!row || !value.label.empty() || value.column < 0 || c >= row->fields.size() || c >= row->at.size() ||
            row->fields[c].compare(0, text.size(), text) != 0)
            return "line " + std::to_string(line);
        const CsvFieldAt& at = row->at[c];
        long l = at.line, col = at.column;
        for (size_t i = 0; i < offset && i < text.size(); ++i) {
            const char b = text[i];
            if (b == '\n') l += 1, col = 1;
            else if ((static_cast<unsigned char>(b) & 0xC0) != 0x80) col += at.quoted && b == '"' ? 2 : 1;
        }
        return "line " + std::to_string(l) + ", column " + std::to_string(col);
    }

    // A phone number that does not fit as written, written to fit when it
    // can; false with `why` set when it cannot (and may not be cut).
    bool FitNumber(std::string& out, const RecordField& field, long line, const FieldValue& value, std::string& why) {
        std::string fitted;
        PhoneFit fit = FitPhone(out, field.width, fitted);
        if (fit == PhoneFit::NorthAmerican || fit == PhoneFit::Compact) {
            ++normalised;
            Changed(Change::Normalised, line, value, Shown(out), Shown(fitted));
            out = fitted;
            return true;
        }
        if (opt.truncate) {
            out = fitted;   // cut below, keeping as many digits as there is room for
            return true;
        }
        why = At(line, value) + ": " + Quoted(Shown(out)) + " does not fit the " + std::to_string(field.width) +
              " characters of " + field.name;
        if (fitted != out) why += ", not even as " + Quoted(Shown(fitted));
        why += " (--truncate stores " + Quoted(Shown(fitted.substr(0, static_cast<size_t>(field.width)))) + ")";
        return false;
    }

    // The type a --map-type gives the value, if any.
    const std::string* MappedType(std::string_view text) const {
        if (settings.typeMaps.empty()) return nullptr;
        std::string k = FoldedCategory(Before(text));
        for (const auto& [category, type] : settings.typeMaps)
            if (category == k) return &type;
        return nullptr;
    }

    // Notes the cells that held several values, of which one was taken.
    void NoteSeveral(long line, const std::vector<SeveralValues>& several) {
        for (const SeveralValues& sv : several) {
            FieldValue where{"", sv.column, ""};
            std::string text = At(line, where) + ": " + Quoted(Before(sv.taken)) + " taken; left out";
            for (size_t i = 0; i < sv.rest.size(); ++i) text += (i ? ", " : " ") + Quoted(Before(sv.rest[i]));
            if (listing) Note(Change::Several, line, text);
            else leftOut.push_back(text);
        }
    }

    // The record of one row or card: Add, or Skip for an empty record with
    // --skip-empty, or Refuse with `why` set (the place included) when a
    // value cannot be stored or the record would have no addressee.
    Verdict ToRecord(Incoming& in, uint8_t* rec, std::string& why) {
        // What is said of a record that is not added is taken back: only
        // its refusal or its skip counts.
        const Counts before = counts();
        const size_t said = events.size();
        Verdict verdict = &kind == &kClassicKind ? Convert(in, rec, why) : ConvertWide(in, rec, why);
        if (verdict != Verdict::Add) {
            std::tie(cuts, normalised, transliterated) = before;
            events.resize(said);
        }
        if (verdict == Verdict::Add && in.several) NoteSeveral(in.line, *in.several);
        // A card's values come from lines of their own: told in line order.
        std::stable_sort(events.begin() + static_cast<long>(said), events.end(),
                         [](const Event& a, const Event& b) { return a.line < b.line; });
        if (verdict == Verdict::Skip) {
            ++skipped;
            Note(Change::Skipped, in.line, "line " + std::to_string(in.line) + ": no name, organisation or address");
        }
        return verdict;
    }

    using Counts = std::tuple<long, long, long>;
    Counts counts() const { return {cuts, normalised, transliterated}; }

    Verdict Convert(Incoming& in, uint8_t* made, std::string& why) {
        FieldValues& v = in.fields;
        // An addressee for every record: the organisation goes into a kind's
        // own field for it, else into an empty name.
        const int nameField = FieldWithRole(kind, FieldRole::Name);
        const int orgField = FieldWithRole(kind, FieldRole::Organisation);
        const int into = orgField >= 0 ? orgField : nameField;
        if (into >= 0 && Blank(v[static_cast<size_t>(into)].text) && !Blank(in.organisation.text)) {
            v[static_cast<size_t>(into)] = in.organisation;
            in.lines[static_cast<size_t>(into)] = in.organisationLine;
        }
        bool addressee = false;
        for (size_t f = 0; f < kind.fields.size(); ++f) {
            const FieldValue& value = v[f];
            const RecordField& field = kind.fields[f];
            const FieldRole role = field.role;
            std::string& out = stored[f];
            out.clear();
            std::string_view text = value.text;
            // Trailing blanks are the field's own padding.
            while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
            if (text.empty()) continue;
            long line = in.lines[f];
            const std::string* mapped = role == FieldRole::Type ? MappedType(text) : nullptr;
            if (mapped) out = *mapped;
            else if (!Store(text, line, value, out, why)) return Verdict::Refuse;
            const std::string written = listing ? out : std::string();
            const bool tooLong = field.kind == FieldKind::Text && static_cast<int>(out.size()) > field.width;
            if (tooLong && role == FieldRole::Phone && kind.fitPhones && !opt.keepPhones &&
                !FitNumber(out, field, line, value, why))
                return Verdict::Refuse;
            // A vCard's category is a word ("Family"), the type a code: it
            // is cut to fit as a matter of course.
            const bool cut = opt.truncate || (settings.vcard && role == FieldRole::Type);
            if (field.kind == FieldKind::Text && static_cast<int>(out.size()) > field.width) {
                if (!cut) {
                    why = At(line, value) + ": " + std::to_string(out.size()) + " characters, longer than its " +
                          std::to_string(field.width) + " (" + field.name + "; --truncate cuts it)";
                    return Verdict::Refuse;
                }
                std::string kept = out.substr(0, static_cast<size_t>(field.width));
                if (listing)
                    Changed(Change::Cut, line, value, Shown(written), Shown(kept));
                else
                    Complain(io, kCmd, "%s: cut to %d characters for %s: \"%s\" (\"%s\" left out)",
                             At(line, value).c_str(), field.width, field.name, Shown(kept).c_str(),
                             Shown(out.substr(kept.size())).c_str());
                ++cuts;
                out = kept;
                while (!out.empty() && out.back() == ' ') out.pop_back();
            }
            addressee |= !out.empty() && (role == FieldRole::Name || role == FieldRole::Organisation ||
                                          role == FieldRole::Address);
        }
        if (!addressee) {
            if (opt.skipEmpty) return Verdict::Skip;
            why = "line " + std::to_string(in.line) +
                  ": no name, organisation or address, so no label could be addressed (--skip-empty passes over "
                  "such records)";
            return Verdict::Refuse;
        }
        FieldError ferr;
        Record rec{};
        if (!RecordFromTexts(stored, rec, ferr, TextBytes::Stored)) {
            size_t f = ferr.field < 0 ? 0 : static_cast<size_t>(ferr.field);
            why = At(in.lines[f], v[f]) + ": " + ferr.message;
            return Verdict::Refuse;
        }
        std::copy(rec.begin(), rec.end(), made);
        return Verdict::Add;
    }

    // Whether a type value is a category (a word, cut to fit as a matter
    // of course): a vCard's CATEGORIES, a CSV's list of categories.
    bool IsCategory(const FieldValue& value) const {
        return settings.vcard || (plan && std::find(plan->categories.begin(), plan->categories.end(), value.column) !=
                                              plan->categories.end());
    }

    // A record of a kind of UTF-8 fields (the wide kind): every value the
    // row or card has goes to its own field, as UTF-8 in NFC; phone numbers
    // stay as written; a country's name becomes its code.  The addressee:
    // the name, else (the readers' work) given + family name, else the
    // organisation.
    Verdict ConvertWide(Incoming& in, uint8_t* rec, std::string& why) {
        FieldValues& v = in.fields;
        const size_t name = FieldSlot(Field::Name), org = FieldSlot(Field::Organization);
        if (Blank(v[org].text) && !Blank(in.organisation.text)) {
            v[org] = in.organisation;
            in.lines[org] = in.organisationLine;
        }
        if (!in.nameStands && Blank(v[name].text) && !Blank(v[org].text)) {
            v[name] = v[org];
            in.lines[name] = in.lines[org];
        }
        BlankRecord(kind, rec);
        bool addressee = false;
        for (const RecordField& field : kind.fields) {
            const size_t slot = FieldSlot(field.id);
            const FieldValue& value = v[slot];
            const long line = in.lines[slot];
            std::string_view raw = value.text;
            while (!raw.empty() && raw.back() == ' ') raw.remove_suffix(1);
            if (raw.empty()) continue;
            if (field.kind == FieldKind::Long) {
                std::string ewhy;
                if (!EntryFromText(std::string(raw), rec + field.offset, ewhy)) {
                    why = At(line, value) + ": " + ewhy;
                    return Verdict::Refuse;
                }
                continue;
            }
            std::string text;
            if (WrongEncoding(raw, line, value, why)) return Verdict::Refuse;
            if (settings.encoding == TextEncoding::Utf8) text.assign(raw);
            else if (!TextToUtf8(raw, settings.encoding, text)) text.assign(raw);   // refused below, naming the byte
            if (text.find_first_of("\r\n") != std::string::npos) {
                why = At(line, value) + ": a line break inside the value (a field holds one line)";
                return Verdict::Refuse;
            }
            if (const std::string* mapped = field.role == FieldRole::Type ? MappedType(raw) : nullptr) text = *mapped;
            if (field.form == TextForm::Country) {
                std::string code;
                if (!CountryCode(text, code)) {
                    why = At(line, value) + ": " + field.name + ": \"" + text +
                          "\" is neither an ISO 3166-1 country code nor the name of a country";
                    return Verdict::Refuse;
                }
                text = code;
            }
            std::string fwhy;
            if (!StoreFieldText(rec, field, text, fwhy, FitRule::Refuse, opt.transliterate)) {
                // Too long, if a cut makes it fit.
                std::string twhy;
                const bool tooLong = StoreFieldText(rec, field, text, twhy, FitRule::Truncate, opt.transliterate);
                const bool cut = tooLong && (opt.truncate || (field.role == FieldRole::Type && IsCategory(value)));
                if (!cut) {
                    BlankRecord(kind, rec);
                    why = At(line, value) + ": " + fwhy + (tooLong ? " (--truncate cuts it)" : "");
                    // Bytes that are not UTF-8 are most often a spreadsheet
                    // saved in Windows-1252.
                    std::string other;
                    if (!tooLong && settings.encoding == TextEncoding::Utf8 && fwhy.find("not UTF-8") != std::string::npos &&
                        TextToUtf8(text, TextEncoding::Windows1252, other))
                        why += "; it reads as Windows-1252 (" + Quoted(other) + "): try --encoding windows-1252";
                    return Verdict::Refuse;
                }
                const std::string kept = LoadFieldText(rec, field);
                if (listing) {
                    Changed(Change::Cut, line, value, text, kept);
                } else {
                    // What was left out, when the text was in NFC already.
                    std::string rest = text.compare(0, kept.size(), kept) == 0 ? text.substr(kept.size()) : "";
                    Complain(io, kCmd, "%s: cut to the %d bytes of %s: \"%s\"%s", At(line, value).c_str(),
                             field.width, field.name, kept.c_str(),
                             rest.empty() ? "" : (" (\"" + rest + "\" left out)").c_str());
                }
                ++cuts;
            }
            // A given or family name is a name to address too.
            addressee |= field.role == FieldRole::Name || field.role == FieldRole::Organisation ||
                         field.role == FieldRole::Address || field.id == Field::GivenName ||
                         field.id == Field::FamilyName;
        }
        if (!addressee) {
            if (opt.skipEmpty) return Verdict::Skip;
            why = "line " + std::to_string(in.line) +
                  ": no name, organisation or address, so no label could be addressed (--skip-empty passes over "
                  "such records)";
            return Verdict::Refuse;
        }
        return Verdict::Add;
    }

    static bool Blank(const std::string& t) { return t.find_first_not_of(' ') == std::string::npos; }
};

// ------------------------------------------------------------ staging ---

// Copies a file's bytes into a new file: a clone where the file system
// shares blocks, else copy_file_range, else read and write.
bool CopyInto(const std::string& from, const std::string& to, int& err) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) {
        err = errno;
        return false;
    }
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
        err = errno;
        close(in);
        return false;
    }
    bool ok = ioctl(out, FICLONE, in) == 0;
    if (!ok) {
        ok = true;
        ssize_t n;
        bool fallback = false;
        while ((n = copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0)) > 0) {
        }
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) fallback = true;
        else if (n < 0) ok = false, err = errno;
        if (fallback) {
            char buf[1 << 16];
            lseek(in, 0, SEEK_SET);
            lseek(out, 0, SEEK_SET);
            if (ftruncate(out, 0) != 0) ok = false, err = errno;
            while (ok && (n = read(in, buf, sizeof buf)) > 0)
                if (write(out, buf, static_cast<size_t>(n)) != n) ok = false, err = errno ? errno : ENOSPC;
            if (n < 0) ok = false, err = errno;
        }
    }
    close(in);
    if (close(out) != 0 && ok) ok = false, err = errno;
    return ok;
}

// The copy of the pair that the rows go into.
struct Staging {
    std::string dir;            // relative to the current directory
    std::vector<char> prefix;   // ISMSetDir keeps the pointer
    int handle = -1;
    bool placed = false;
    bool datPlaced = false;   // the new data file is under the pair's name

    ~Staging() {
        if (handle >= 0) ISMClose(handle);
        if (!dir.empty()) RemoveTree(dir);
    }
};

constexpr size_t kDataPages = size_t{8} << 20;
constexpr size_t kIndexPages = size_t{16} << 20;

int DataFd(const Staging& st) { return ISMDataFd(st.handle); }
int IndexFd(const Staging& st) {
    return IDXFileFd(ISMIndexSlot(st.handle));
}

bool Stage(Io& io, const Options& opt, const PairNames& names, Staging& st) {
    st.dir = MakeWorkDir(names, "import");
    if (st.dir.empty()) {
        Complain(io, kCmd, "cannot make a working directory beside the pair: %s; nothing was added",
                 SysText(errno).c_str());
        return false;
    }
    std::vector<char> buf(st.dir.begin(), st.dir.end());
    buf.push_back('\0');
    int err = 0;
    if (!CopyInto(names.dat, st.dir + "/" + names.dat, err) || !CopyInto(names.idx, st.dir + "/" + names.idx, err)) {
        Complain(io, kCmd, "cannot copy the pair to work on: %s; nothing was added", SysText(err).c_str());
        return false;
    }
    st.prefix = buf;
    ISMSetDir(st.prefix.data());
    // The copy keeps no change log: the whole import is one entry in the
    // pair's own, once the copy is in place.
    const bool logging = ISMLogOn();
    ISMSetLog(false);
    st.handle = ISMOpen(opt.base.c_str());
    ISMSetLog(logging);
    ISMSetDir(nullptr);
    if (st.handle < 0) {
        Complain(io, kCmd, "cannot open the copy of the pair: %s; nothing was added", IsmErrorText().c_str());
        return false;
    }
    // Nobody else sees the copy until it is renamed into place, so its
    // writes may wait in memory and go out in large ordered runs: an add
    // then costs no system call.  The bounds keep the import's memory small
    // (the index's pages are rewritten most, so they get the larger share).
    if (FileDeferWrites(DataFd(st), kDataPages) != 0 || FileDeferWrites(IndexFd(st), kIndexPages) != 0) {
        Complain(io, kCmd, "cannot set up the copy of the pair: %s; nothing was added",
                 SysText(FileLastError()).c_str());
        return false;
    }
    // The copy is synced once, whole, before it is put in place: no add
    // into it syncs on its own.
    ISMBatchBegin(st.handle);
    // Into an empty copy the records are appended, and IDX_RECNO is made
    // once at the end (PutInPlace) instead of by one insertion each.
    ISMAppendBegin(st.handle);
    // A reader that opens the new data file as soon as it is in place
    // waits for this lock, and so never meets it beside the old index.
    ISMHoldWrites(st.handle);
    return true;
}

// Writes out and syncs the copy and renames it over the pair (see the top
// of the file).
bool PutInPlace(Io& io, const PairNames& names, Staging& st) {
    int dataFd = DataFd(st), idxFd = IndexFd(st);
    if (ISMAppendEnd(st.handle) != 0) {
        Complain(io, kCmd, "cannot write the new records: %s; nothing was added", IsmErrorText().c_str());
        return false;
    }
    if (FileFlush(dataFd) != 0 || FileFlush(idxFd) != 0) {
        Complain(io, kCmd, "cannot write the new records: %s; nothing was added", SysText(FileLastError()).c_str());
        return false;
    }
    // Synced whatever the sync setting: a rename that reached the disk
    // before the bytes did would leave a pair of holes under the old names.
    if (FileSync(dataFd) != 0 || FileSync(idxFd) != 0) {
        Complain(io, kCmd, "cannot write the new records to the disk: %s; nothing was added",
                 SysText(FileLastError()).c_str());
        return false;
    }
    std::string dat = st.dir + "/" + names.dat, idx = st.dir + "/" + names.idx;
    if (FileRename(dat.c_str(), names.dat.c_str()) != 0) {
        Complain(io, kCmd, "cannot put the new data file in place: %s; nothing was added",
                 SysText(FileLastError()).c_str());
        return false;
    }
    st.datPlaced = true;
    if (FileRename(idx.c_str(), names.idx.c_str()) != 0) {
        // The new data file is in place beside the old index, which is
        // behind it: the next open mends the index from the data file.
        Complain(io, kCmd, "cannot put the new index file in place: %s; the records are in the data file, and the "
                           "next open (or talloway-tool rebuild) mends the index from it",
                 SysText(FileLastError()).c_str());
        return false;
    }
    st.placed = true;
    if (FileSyncDir(names.dat.c_str()) != 0) {
        Complain(io, kCmd, "the new pair is in place but its directory cannot be synced: %s",
                 SysText(FileLastError()).c_str());
        return false;
    }
    return true;
}

// ------------------------------------------------------------- reading ---

struct Input {
    std::FILE* file = nullptr;
    bool own = false;
    ~Input() {
        if (own && file) std::fclose(file);
    }
};

// The unique user indexes of the pair, for a refusal that names the field
// (a dry run adds nothing, so it keeps the keys of the rows before).
struct UniqueKeys {
    struct One {
        int index;
        const RecordField* field;   // the field the key covers, or null
        IndexDesc desc;
        std::set<std::string> taken;   // a dry run's keys so far
    };
    int handle = -1;
    const RecordKind* kind = &kClassicKind;
    std::vector<One> indexes;

    void Open(int h, const RecordKind& k) {
        handle = h;
        kind = &k;
        for (int i = IDX_SPARE + 1; i < IDX_MAX_INDEXES; ++i) {
            IndexDesc d{};
            if (ISMGetIndexDesc(h, i, &d) != 0 || d.keyLen == 0 || !d.unique) continue;
            const RecordField* field = nullptr;
            for (const RecordField& f : kind->fields)
                if (IndexIsOver(f, d.keyOffset, d.keyLen)) field = &f;
            indexes.push_back({i, field, d, {}});
        }
    }

    // "" when the record's keys are free; else what the unique index
    // refuses.  `keep`: remember the keys (nothing is added to the pair).
    std::string Clash(const uint8_t* rec, bool keep) {
        for (One& u : indexes) {
            std::string key(reinterpret_cast<const char*>(rec) + u.desc.keyOffset, u.desc.keyLen);
            std::vector<uint8_t> probe(rec, rec + kind->length);
            bool held = u.taken.count(key) || ISMReadKey(handle, u.index, u.desc.keyLen, probe.data()) >= 0;
            if (held) {
                std::string what = u.field ? u.field->name : "key";
                return "its " + what + " " + FieldQuoted(rec, u.field) + " is another record's, and the index over " +
                       what + " is unique";
            }
            if (keep) u.taken.insert(std::move(key));
        }
        return "";
    }

    static std::string FieldQuoted(const uint8_t* rec, const RecordField* f) {
        if (!f) return "";
        if (f->kind == FieldKind::Long) return FieldText(rec, *f, Unprintable::Escape);
        if (f->form != TextForm::Stored) return "\"" + LoadFieldText(rec, *f) + "\"";
        std::string raw(reinterpret_cast<const char*>(rec) + f->offset, static_cast<size_t>(f->width));
        while (!raw.empty() && raw.back() == ' ') raw.pop_back();
        return "\"" + StoredToUtf8(raw) + "\"";
    }
};

std::string JoinLabels(const ColumnPlan& plan, const std::vector<int>& columns) {
    std::string out;
    for (int c : columns) out += (out.empty() ? "" : ", ") + ColumnLabel(plan, c);
    return out;
}

}  // namespace

int RunImport(const Options& opt, Io& io) {
    Settings settings;
    if (int bad = ReadSettings(opt, io, settings)) return bad;
    bool fromStdin = opt.input.empty() || opt.input == "-";
    Input in;
    in.file = fromStdin ? io.in : std::fopen(opt.input.c_str(), "rb");
    in.own = !fromStdin;
    const char* shownInput = fromStdin ? "standard input" : opt.input.c_str();
    if (!in.file) {
        Complain(io, kCmd, "cannot open %s: %s", opt.input.c_str(), SysText(errno).c_str());
        return kExitCannot;
    }
    // A byte-order mark is proof of the encoding, and wins over --encoding:
    // FF FE or FE FF cannot begin a text file in the 8-bit encodings that
    // anyone exports, while a list saved as UTF-16 by a contact manager
    // and imported with a habitual --encoding would otherwise be garbage.
    TextInput text;
    if (!text.Open(in.file, settings.utf16)) {
        Complain(io, kCmd, "cannot read %s: %s", shownInput, SysText(errno).c_str());
        return kExitCannot;
    }
    if (text.utf16() || text.utf8Marked()) settings.encoding = TextEncoding::Utf8;
    const bool dry = opt.dryRun;
    // A real import ends at its first refusal with "nothing was added"; a
    // dry run reads on and lists each one.
    const char* const kNothing = dry ? "" : "; nothing was added";

    PairNames names = NamesFor(opt);
    PairHandle pair;
    Staging st;
    UniqueKeys unique;
    if (dry) {
        // Read only: a dry run takes no lock, makes no copy and creates no
        // pair (with --create and no pair, the records go into none).
        struct stat sb;
        bool absent = opt.create && lstat(names.dat.c_str(), &sb) != 0 && errno == ENOENT;
        if (!absent) {
            pair.fd = OpenReader(io, kCmd, opt, KindsRead::Any);
            if (pair.fd < 0) return kExitCannot;
            if (!TrustPair(io, kCmd, pair.fd)) return kExitFailed;
        }
    } else {
        pair.fd = OpenPair(io, kCmd, opt, opt.create, KindsRead::Any);
        if (pair.fd < 0) return kExitCannot;
        if (!TrustPair(io, kCmd, pair.fd)) return kExitFailed;
        if (!Stage(io, opt, names, st)) return kExitFailed;
    }

    // The kind of the pair the records go into; a dry run with no pair
    // yet, of the kind --create would make.
    std::string kindWhy;
    const RecordKind* kind = pair.fd >= 0 ? KindOfOpenPair(pair.fd, kindWhy) : maillist::NewPairKind(kindWhy);
    if (!kind) kind = &kClassicKind;   // a pair of neither kind: as it always was
    if (int bad = TypeMapsFit(*kind, io, settings)) return bad;
    if (dry && pair.fd >= 0) unique.Open(pair.fd, *kind);
    if (!dry) unique.Open(st.handle, *kind);

    Converter conv{settings, opt, io, *kind};
    conv.listing = dry;
    long added = 0, refused = 0;
    std::vector<uint8_t> rec(static_cast<size_t>(kind->length));
    std::string why;
    Incoming incoming;
    auto refuse = [&](const std::string& text) {
        ++refused;
        if (dry) conv.events.push_back({Change::Refused, 0, text});
        else Complain(io, kCmd, "%s%s", text.c_str(), kNothing);
        return dry;   // a dry run goes on
    };
    auto add = [&](long line) {
        // A dry run asks the unique indexes itself; a real import asks which
        // one refused once the add has failed (a lookup moves the index's
        // position, which the new pair keeps).
        auto clashed = [line](const std::string& clash) {
            return "line " + std::to_string(line) + " cannot be added: " + clash;
        };
        if (dry) {
            std::string clash = unique.Clash(rec.data(), true);
            if (!clash.empty()) return refuse(clashed(clash));
            ++added;
            return true;
        }
        int32_t n = -1;
        if (ISMAppendRec(st.handle, rec.data(), &n) != 0) {
            std::string clash = ISMErr == ISMERR_INDEX && ISMIdxErr == IDXERR_DUPLICATE ? unique.Clash(rec.data(), false) : "";
            if (!clash.empty()) return refuse(clashed(clash));
            Complain(io, kCmd, "line %ld cannot be added: %s; nothing was added", line, IsmErrorText().c_str());
            return false;
        }
        ++added;
        if (opt.progress) {
            std::fprintf(io.out, "added line %ld as record %d\n", line, n);
            std::fflush(io.out);
        }
        return true;
    };
    auto take = [&](Incoming& in) {
        switch (conv.ToRecord(in, rec.data(), why)) {
            case Verdict::Add: return add(in.line);
            case Verdict::Skip: return true;
            case Verdict::Refuse: return refuse(why);
        }
        return false;
    };
    auto report = [&] {
        if (!dry) return;
        std::fprintf(io.out,
                     "dry run: nothing was written\n"
                     "would add %ld, normalised %ld, transliterated %ld, cut %ld, skipped %ld, refused %ld\n",
                     added, conv.normalised, conv.transliterated, conv.cuts, conv.skipped, refused);
        for (const Event& e : conv.events) std::fprintf(io.out, "%s: %s\n", ChangeName(e.what), e.text.c_str());
    };
    // The input's own fault (unreadable, malformed): a real import adds
    // nothing, a dry run says so after what it found before.
    auto stop = [&](int status) {
        report();
        return status;
    };
    // Malformed UTF-16 ends the converted text where it starts; it is
    // refused as bad bytes are, naming its line (rows read with it in the
    // same chunk are not taken).
    long badLine = 0;
    std::string badWhy;
    auto malformed = [&] { return text.bad(badLine, badWhy); };
    auto refuseMalformed = [&] {
        Complain(io, kCmd, "line %ld: %s%s", badLine, badWhy.c_str(), kNothing);
        return stop(kExitFailed);
    };
    auto readFailed = [&] {
        if (malformed()) return refuseMalformed();
        Complain(io, kCmd, "cannot read %s: %s%s", shownInput, SysText(errno).c_str(), kNothing);
        return stop(kExitCannot);
    };

    if (settings.vcard) {
        VcardStream vs;
        VcardOpen(vs, text.file());
        VcardCard card;
        CsvError err;
        int r;
        long cards = 0;
        while ((r = VcardNext(vs, card, err, *kind, settings.prefer)) > 0) {
            if (malformed()) return refuseMalformed();
            ++cards;
            incoming.line = card.line;
            incoming.fields = card.fields;
            incoming.nameStands = card.nameIsEmpty;
            for (size_t f = 0; f < kFieldSlots; ++f) incoming.lines[f] = card.lines[f] ? card.lines[f] : card.line;
            incoming.organisation = card.organisation;
            incoming.organisationLine = card.organisationLine;
            if (!take(incoming)) return kExitFailed;
        }
        if (malformed()) return refuseMalformed();
        if (r < 0 && vs.failed) return readFailed();
        if (r < 0) {
            Complain(io, kCmd, "line %ld: %s%s", err.line, err.message.c_str(), kNothing);
            return stop(kExitFailed);
        }
        if (cards == 0) {
            Complain(io, kCmd, "the input holds no vCard (BEGIN:VCARD)%s", kNothing);
            return stop(kExitFailed);
        }
    } else {
        CsvStream cs;
        CsvStreamOpen(cs, text.file());
        cs.delimiter = settings.delimiter ? settings.delimiter : CsvGuessDelimiter(cs);
        CsvRow row;
        CsvError err;
        ColumnPlan plan;
        int r = 1;
        if (opt.noHeader) {
            plan = StandardPlan(*kind);
        } else {
            r = CsvStreamNext(cs, row, err);
            if (malformed()) return refuseMalformed();
            if (r == 0) {
                Complain(io, kCmd, "the input is empty: it has no header row%s", kNothing);
                return stop(kExitFailed);
            }
            if (r > 0) {
                // The header in UTF-8, as --map names its columns (and as
                // messages show them); a name that is not text in the
                // input's encoding stays as it is.
                for (std::string& name : row.fields) {
                    std::string u;
                    if (TextToUtf8(name, settings.encoding, u)) name = u;
                }
                std::string perr;
                if (!PlanColumns(row.fields, opt.maps, plan, perr, *kind)) {
                    Complain(io, kCmd, "line %ld: %s%s", row.line, perr.c_str(), kNothing);
                    return stop(kExitFailed);
                }
                if (!plan.unmatched.empty())
                    Complain(io, kCmd, "note: %s left out, matching no field: %s (--map 'Column=field' takes one)",
                             plan.unmatched.size() == 1 ? "one column is" : "these columns are",
                             JoinLabels(plan, plan.unmatched).c_str());
            }
        }
        conv.plan = &plan;
        plan.prefer = settings.prefer;
        const size_t width = plan.header.size();
        RowExtras extras;
        while (r > 0 && (r = CsvStreamNext(cs, row, err)) > 0) {
            if (malformed()) return refuseMalformed();
            if (row.fields.size() != width) {
                if (!refuse("line " + std::to_string(row.line) + ": " + std::to_string(row.fields.size()) +
                            " fields, not " + std::to_string(width)))
                    return kExitFailed;
                continue;
            }
            ApplyPlan(plan, row.fields, incoming.fields, &extras);
            incoming.line = row.line;
            incoming.lines.fill(row.line);
            incoming.organisation = extras.organisation;
            incoming.organisationLine = row.line;
            incoming.several = &extras.several;
            incoming.nameStands = plan.literal;
            conv.row = &row;
            if (!take(incoming)) return kExitFailed;
        }
        if (malformed()) return refuseMalformed();
        if (r < 0 && cs.failed) return readFailed();
        if (r < 0) {
            if (err.field > 0)
                Complain(io, kCmd, "line %ld, field %d: %s%s", err.line, err.field, err.message.c_str(), kNothing);
            else
                Complain(io, kCmd, "line %ld: %s%s", err.line, err.message.c_str(), kNothing);
            return stop(kExitFailed);
        }
    }
    if (dry) {
        report();
        return refused ? kExitFailed : kExitOk;
    }
    // The change log has the import before the pair does: an entry that
    // cannot be written stops it, and one whose import then fails goes.
    const std::string from = opt.input.empty() || opt.input == "-" ? "standard input" : opt.input;
    std::string also;
    auto count = [&](long n, const char* one, const char* many) {
        if (n) also += ", " + std::to_string(n) + " " + (n == 1 ? one : many);
    };
    count(conv.cuts, "value cut", "values cut");
    count(conv.normalised, "phone number normalised", "phone numbers normalised");
    count(conv.transliterated, "value transliterated", "values transliterated");
    count(conv.skipped, "empty record skipped", "empty records skipped");
    const long noteAt = ISMLogNote(pair.fd, 'I', "imported " + from + ": " + std::to_string(added) + " record" +
                                                    (added == 1 ? "" : "s") + " added" + also);
    if (noteAt < 0) {
        Complain(io, kCmd, "the change log cannot be written: %s; nothing was added", IsmErrorText().c_str());
        return kExitFailed;
    }
    if (!PutInPlace(io, names, st)) {
        if (!st.datPlaced) ISMLogTakeBack(pair.fd, noteAt);
        return kExitFailed;
    }
    int h = st.handle;
    st.handle = -1;
    if (ISMClose(h) != 0) {
        Complain(io, kCmd, "closing the new pair failed: %s", IsmErrorText().c_str());
        return kExitFailed;
    }
    std::fprintf(io.out, "imported %ld record%s%s\n", added, added == 1 ? "" : "s", also.c_str());
    for (const std::string& note : conv.leftOut) std::fprintf(io.out, "several values: %s\n", note.c_str());
    return kExitOk;
}

}  // namespace tool

namespace tool {

const Command ImportCommand = {
    "import",
    "add the records of a CSV file or of vCards",
    "[-d DIR] [-b NAME] [-c] [-p] [--format csv|vcard] [--encoding ENC] [--transliterate]\n"
    "       [--map 'Column[+Column...]=field']... [--no-header] [--delimiter C]\n"
    "       [--truncate] [--keep-phones] [--skip-empty] [--prefer home|work]\n"
    "       [--map-type 'Category=TYP']... [--dry-run] [FILE]",
    "Reads FILE, or standard input when FILE is absent or \"-\", and adds one record\n"
    "per row (or per card).  Nothing is added unless every row can be: a bad row,\n"
    "a full disk or a crash leaves the pair exactly as it was.  The rows go into a\n"
    "copy of the pair, which replaces the pair once the last row is in and the\n"
    "copy is on the disk; so the import needs room for a second copy of the pair.\n"
    "\n"
    "CSV: the first row names the columns, in any order and in any case; blanks and\n"
    "punctuation do not count (\"ZIP Code\" = \"zipcode\").  Besides the field names\n"
    "(entry, name, address1, address2, city, state, zip, phone, fax, type) the\n"
    "usual names are known: Full Name, First/Middle/Last Name (joined), Street,\n"
    "Address, Address Line 1/2, Town, Province, Region, County, ZIP Code, Postal\n"
    "Code, Postcode, Telephone, Tel, Category, Group, ID, No, Number, Company,\n"
    "Organization, and the exports of Google Contacts and Outlook (the first\n"
    "address with a street).  A street of two lines fills address1 and address2.\n"
    "A cell holding several values (\"a ::: b\", as Google writes them) gives the\n"
    "first, or the one --prefer asks for; the summary names the rest.  Columns\n"
    "that match nothing are left out with a note naming them.  The delimiter\n"
    "(comma, semicolon or tab) is found from the header row.  Quoted fields, a\n"
    "byte-order mark and CRLF lines are read.  Every row has as many fields as the\n"
    "header.\n"
    "\n"
    "Text is UTF-8 unless --encoding says otherwise, and is stored in code page\n"
    "437.  A value with a character code page 437 lacks, invalid UTF-8 (named by\n"
    "its line and column, with --encoding windows-1252 suggested when the bytes\n"
    "read as that), a line break (other than in a street), a value longer than\n"
    "its field or an entry that is not a number stops the import naming the line\n"
    "and the field.\n"
    "\n"
    "Every record needs an addressee: an empty name takes the organisation\n"
    "(Company, Organization, vCard ORG); a record with no name, organisation or\n"
    "address stops the import (or is passed over with --skip-empty).\n"
    "\n"
    "A phone or fax number too long for its 12 characters is written to fit: a\n"
    "North American number as 217-555-0131 (from \"(217) 555-0131\", \"+1 217 555\n"
    "0131\"), any other without its blanks and punctuation (+46701234567); only a\n"
    "number that does not fit even so is refused, saying what would.\n"
    "\n"
    "A wide pair takes every field the file has: its own columns (given_name,\n"
    "family_name, organization, address3, country, mobile, email, ...), Given and\n"
    "Family Name, Company, Address 3 / Street 3 / PO Box, Country (a code, or a name\n"
    "in any language: Polska, Deutschland, United States), Mobile Phone, E-mail,\n"
    "and the first of Categories / Labels / Group Membership as the type; from\n"
    "vCards also N, every ADR line and its country, TEL;TYPE=CELL and EMAIL.  Text\n"
    "is stored in UTF-8 and phone numbers as written.  A header of its own column\n"
    "names only, name among them (as export writes it), is taken as it stands.\n"
    "\n"
    "vCard: FN (or N), ORG, the first ADR, the first voice and fax TEL,\n"
    "CATEGORIES (its first value into the type, cut to 3 characters unless\n"
    "--map-type names it) and X-TALLOWAY-ENTRY (the entry number, as export\n"
    "writes it).  Other properties (PHOTO, LOGO, SOUND, KEY, X-...) are read past\n"
    "whatever their length, without being held.\n"
    "\n"
    "  -c, --create          create the pair when it does not exist\n"
    "  -p, --progress        print \"added line L as record R\" as each row is taken\n"
    "                        (the records are in the pair once \"imported\" is shown)\n"
    "      --format FORMAT   csv (the default) or vcard (vCard 2.1, 3.0, 4.0)\n"
    "      --encoding ENC    utf-8 (the default), cp437, latin1, windows-1252, utf-16\n"
    "                        (little-endian without a mark), utf-16le or utf-16be\n"
    "                        (--map names columns as they read in it); a file that\n"
    "                        begins with a UTF-16 byte-order mark is read as UTF-16\n"
    "                        (one with UTF-8's mark as UTF-8) whatever --encoding\n"
    "                        says; a value that is UTF-8 under latin1 or\n"
    "                        windows-1252 is refused, naming it\n"
    "      --transliterate   store the nearest letters for a character code page\n"
    "                        437 lacks (Dvořák -> Dvorak) instead of refusing it\n"
    "      --map 'Column=field'  take the column for the field (repeatable); with\n"
    "                        nothing after \"=\" the column is left out silently;\n"
    "                        'First+Last=name' joins columns with one blank (the\n"
    "                        empty ones left out).  One mapping a field.\n"
    "      --no-header       the first row is data, in the standard column order\n"
    "      --delimiter C     the field delimiter: one character, or \"tab\"\n"
    "      --truncate        cut a value longer than its field, reporting each cut\n"
    "      --keep-phones     store phone and fax numbers as written: one too long\n"
    "                        is refused (or cut), never written shorter\n"
    "      --skip-empty      pass over a record with no name, organisation or\n"
    "                        address (counted) instead of refusing it\n"
    "      --prefer LABEL    home or work: of several values, phones or addresses\n"
    "                        take the one labelled so (Work, Business, Home; a\n"
    "                        card's TEL and ADR typed home or work)\n"
    "      --map-type 'Category=TYP'  the type for a category or type value (any\n"
    "                        case; repeatable)\n"
    "      --dry-run         read the whole input and say what an import would do\n"
    "                        (counts, then each value normalised, transliterated\n"
    "                        or cut and each record skipped or refused); nothing\n"
    "                        is written.  Exit 0 when the import would succeed,\n"
    "                        1 when it would refuse\n"
    "\n"
    "Examples:\n"
    "  talloway-tool import -c contacts.csv\n"
    "  talloway-tool import --map 'Mobile=phone' --map 'Notes=' list.csv\n"
    "  talloway-tool import --encoding windows-1252 --delimiter ';' \\\n"
    "      --map 'Vorname+Nachname=name' --map 'Straße=address1' liste.csv\n"
    "  talloway-tool import --dry-run --prefer work google.csv\n"
    "  talloway-tool import --format vcard --transliterate \\\n"
    "      --map-type 'Family=FAM' phone.vcf\n",
    1,
    RunImport,
};

}  // namespace tool
