// options.cpp - every option of the tool, one row each.
//
// A new option is a field in Options (tool.h) and a row here: its names,
// the name of its value (none for a flag), the field it sets, and the
// commands that take it.  The parser (cli.cpp) needs nothing more; the
// command's own help text and the man page say what it does.
#include "tools/tool.h"

namespace tool {

namespace {

// The options every command takes, before the command as well as after it;
// their help lines end every command's help.
constexpr const char* kAll = "*";

constexpr OptionDef kRows[] = {
    {'d', "dir", "DIR", &Options::dir, kAll, "the pair and talloway.cfg are in DIR (default: .)"},
    {'b', "base", "NAME", &Options::base, kAll, "base name of the pair (default: maillst)"},
    {'h', "help", nullptr, &Options::help, kAll, "show this help"},
    {'o', "output", "FILE", &Options::output, "export labels envelopes"},
    {'r', "records", nullptr, &Options::records, "dump"},
    {'c', "create", nullptr, &Options::create, "import"},
    {'p', "progress", nullptr, &Options::progress, "import"},
    {0, "format", "FORMAT", &Options::format, "export import"},
    {0, "encoding", "ENCODING", &Options::encoding, "export import labels envelopes"},
    {0, "transliterate", nullptr, &Options::transliterate, "import convert"},
    {0, "map", "COLUMN=FIELD", &Options::maps, "import"},
    {0, "no-header", nullptr, &Options::noHeader, "import"},
    {0, "delimiter", "CHAR", &Options::delimiter, "import"},
    {0, "truncate", nullptr, &Options::truncate, "import convert"},
    {0, "to", "KIND", &Options::to, "convert", nullptr, "--to names the kind the pair becomes: wide or classic"},
    {0, "keep-phones", nullptr, &Options::keepPhones, "import"},
    {0, "skip-empty", nullptr, &Options::skipEmpty, "import"},
    {0, "dry-run", nullptr, &Options::dryRun, "import"},
    {0, "prefer", "LABEL", &Options::prefer, "import"},
    {0, "map-type", "CATEGORY=TYPE", &Options::typeMaps, "import"},
    {0, "where", "FIELD=PATTERN", &Options::wheres, "export labels envelopes history undelete person forget"},
    {0, "record", "N", &Options::record, "history"},
    {0, "since", "DATE", &Options::since, "history"},
    {0, "user", "NAME", &Options::user, "history"},
    {0, "format", "FORMAT", &Options::historyFormat, "history"},
    {0, "compact", nullptr, &Options::compact, "history"},
    {0, "keep", "N", &Options::keep, "history backup"},
    {0, "at", "DATE", &Options::at, "restore"},
    // An empty list would mean no sort, which is not what was asked.
    {0, "sort", "ORDER", &Options::sort, "export labels envelopes", nullptr, "no field is called \"\""},
    {0, "bom", nullptr, &Options::bom, "export"},
    {0, "delete-later", nullptr, &Options::deleteLater, "duplicates"},
    {'y', "yes", nullptr, &Options::yes, "duplicates"},
    {0, "unique", nullptr, &Options::unique, "index"},
    {0, "layout", "NAME", &Options::layout, "labels envelopes"},
    {0, "skip", "N", &Options::skip, "labels"},
    {0, "outline", nullptr, &Options::outline, "labels"},
    {0, "number", nullptr, OptionDef::Choice{&Options::number, true}, "labels"},
    {0, "no-number", nullptr, OptionDef::Choice{&Options::number, false}, "labels"},
    {0, "copies", "N", &Options::copies, "labels"},
    {0, "fill", nullptr, &Options::fill, "labels"},
    {0, "entry", "N", &Options::entry, "labels undelete"},
    {0, "return-address", nullptr, &Options::returnAddress, "labels"},
    {0, "calibrate", nullptr, &Options::calibrate, "labels"},
    {0, "offset", "X,Y", &Options::offset, "labels envelopes"},
    {0, "scale", "PERCENT", &Options::scale, "labels envelopes"},
    {0, "font-size", "PT", &Options::fontSize, "labels"},
    {0, "align", "left|center", &Options::align, "labels"},
    {0, "name-bold", nullptr, &Options::nameBold, "labels"},
    {0, "sender-country", "CODE", &Options::senderCountry, "labels envelopes"},
};

}   // namespace

const std::span<const OptionDef> kToolOptions{kRows};

bool OptionDef::TakenBy(const char* command) const {
    if (std::string_view(commands) == kAll) return true;
    if (!command) return false;
    const std::string_view list = commands, name = command;
    for (size_t at = 0; at <= list.size();) {
        size_t end = list.find(' ', at);
        if (end == std::string_view::npos) end = list.size();
        if (list.substr(at, end - at) == name) return true;
        at = end + 1;
    }
    return false;
}

const FormatRule kListFormats = {"must be csv or vcard", "must be utf-8, cp437, latin1 or windows-1252", true};

bool ReadFormat(const Options& opt, const FormatRule& rule, Format& format, TextEncoding& encoding, std::string& why) {
    if (rule.formats) {
        if (opt.format == "vcard" || opt.format == "vCard" || opt.format == "vcf") format = Format::VCard;
        else if (opt.format == "csv") format = Format::Csv;
        else {
            why = std::string("--format ") + rule.formats + ", not " + opt.format;
            return false;
        }
    }
    if (opt.encoding.empty()) return true;
    TextEncoding asked{};
    if (!ParseEncoding(opt.encoding, asked) || (asked == TextEncoding::Windows1252 && !rule.windows1252)) {
        why = std::string("--encoding ") + rule.encodings + ", not " + opt.encoding;
        return false;
    }
    encoding = asked;
    return true;
}

}   // namespace tool
