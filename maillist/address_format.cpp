// address_format.cpp - the countries' address formats and the address
// block written from them (address_format.h).
//
// Each row is written from the format the country's postal administration
// publishes for its own mail, as collected in the Universal Postal Union's
// "Postal addressing systems in member countries" (PAS) sheets; the row's
// comment and its `source` name the administration.  Only what a label
// needs is taken: the order of postal code, town and region, whether the
// region is written, capitals for the town, the organisation's place.
// Addresses in the Latin script are meant.  Japan, China, Korea and Taiwan
// write their domestic mail in their own scripts from the largest part to
// the smallest: postal code, prefecture or province, city, district,
// street and number, then the addressee (Japan Post's and China Post's
// domestic rules, Korea Post's road-name address, Chunghwa Post's Chinese
// format).  Their posts publish a second order for mail that comes from
// abroad in Latin letters, the smallest part first as everywhere else:
// addressee, street and number, district or ward, then city or province
// and postal code, and the country in capitals last (Japan Post,
// "How to write addresses" for international mail; China Post and the
// UPU's sheet for China; Korea Post, "English address"; Chunghwa Post,
// "English address format").  The table gives that second order: a
// record's fields are Latin letters far more often than kanji or hangul
// in the lists this program prints, most of them are posted from abroad
// to these countries, and the town line written in the domestic order
// would put the name last, under the address, which no label layout here
// does.  So "1-1-1 Kasumigaseki", "CHIYODA-KU, Tokyo 100-8994", "JAPAN".
#include "maillist/address_format.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <strings.h>

#include "maillist/import_rules.h"
#include "maillist/utf8_field.h"

namespace maillist {

namespace {

constexpr TownOrder C = TownOrder::CodeFirst;
constexpr TownOrder T = TownOrder::TownFirst;
constexpr Place O = Place::Omit;
constexpr Place S = Place::SameLine;
constexpr Place L = Place::OwnLine;

// country, order, region, its separator, postal code, its separator, town
// in capitals, organisation first, town above the street, source.
constexpr std::array<AddressFormat, 51> kFormats{{
    // "C1425 CIUDAD AUTÓNOMA DE BUENOS AIRES", the province below.
    {"AR", C, L, "", S, " ", false, false, false, "Correo Argentino (UPU PAS, Argentina)"},
    // "1010 Wien"; the company above the person.
    {"AT", C, O, "", S, " ", false, true, false, "Österreichische Post (UPU PAS, Austria)"},
    // "SYDNEY NSW 2000": locality, state, postcode in capitals.
    {"AU", T, S, " ", S, " ", true, false, false, "Australia Post, addressing guidelines"},
    // "1000 BRUXELLES".
    {"BE", C, O, "", S, " ", true, false, false, "bpost (UPU PAS, Belgium)"},
    // "1000 Sofia".
    {"BG", C, O, "", S, " ", false, false, false, "Bulgarian Posts (UPU PAS, Bulgaria)"},
    // "São Paulo - SP", then the CEP "01310-100" on its own line.
    {"BR", T, S, " - ", L, " ", false, false, false, "Correios, guia de endereçamento"},
    // "OTTAWA ON  K1A 0B1": two spaces before the postal code.
    {"CA", T, S, " ", S, "  ", true, false, false, "Canada Post, Canadian Addressing Guide"},
    // "8001 Zürich"; the company above the person.
    {"CH", C, O, "", S, " ", false, true, false, "Swiss Post, addressing guidelines"},
    // Latin letters: "Haidian District, Beijing 100080".
    {"CN", T, S, ", ", S, " ", false, false, false, "China Post (UPU PAS, China)"},
    // "1010 Nicosia".
    {"CY", C, O, "", S, " ", false, false, false, "Cyprus Post (UPU PAS, Cyprus)"},
    // "110 00 Praha 1".
    {"CZ", C, O, "", S, " ", false, false, false, "Česká pošta (UPU PAS, Czechia)"},
    // "10115 Berlin"; the company above the person.
    {"DE", C, O, "", S, " ", false, true, false, "Deutsche Post, Anschriftenaufbau (DIN 5008)"},
    // "1050 København K".
    {"DK", C, O, "", S, " ", false, false, false, "PostNord Danmark (UPU PAS, Denmark)"},
    // "10148 Tallinn".
    {"EE", C, O, "", S, " ", false, false, false, "Omniva (UPU PAS, Estonia)"},
    // "28013 Madrid", the province below when given.
    {"ES", C, L, "", S, " ", false, false, false, "Correos (UPU PAS, Spain)"},
    // "00100 HELSINKI".
    {"FI", C, O, "", S, " ", true, false, false, "Posti, address guidelines"},
    // "75008 PARIS": the last line in capitals.
    {"FR", C, O, "", S, " ", true, false, false, "La Poste, NF Z 10-011"},
    // "LONDON", then "SW1A 1AA" on its own line; no county.
    {"GB", T, O, "", L, " ", true, false, false, "Royal Mail, addressing guide"},
    // "105 57 Athens".
    {"GR", C, O, "", S, " ", false, false, false, "Hellenic Post ELTA (UPU PAS, Greece)"},
    // No postal codes: the district, then the territory's region below.
    {"HK", T, L, "", S, " ", true, false, false, "Hongkong Post, addressing guidelines"},
    // "10000 Zagreb".
    {"HR", C, O, "", S, " ", false, false, false, "Hrvatska pošta (UPU PAS, Croatia)"},
    // Name, town, street, then the postal code last.
    {"HU", T, O, "", L, " ", false, false, true, "Magyar Posta, címzési útmutató"},
    // Town, county, then the Eircode on its own line.
    {"IE", T, L, "", L, " ", false, false, false, "An Post and Eircode, address guidelines"},
    // "Jerusalem 9100001".
    {"IL", T, O, "", S, " ", false, false, false, "Israel Post (UPU PAS, Israel)"},
    // "MUMBAI, Maharashtra 400001": the PIN last.
    {"IN", T, S, ", ", S, " ", false, false, false, "India Post, PIN code addressing"},
    // "101 Reykjavík".
    {"IS", C, O, "", S, " ", false, false, false, "Iceland Post (UPU PAS, Iceland)"},
    // "00144 ROMA RM": the province's two letters after the town.
    {"IT", C, S, " ", S, " ", true, false, false, "Poste Italiane, come indirizzare"},
    // Latin letters: "Chiyoda-ku, Tokyo 100-8994".
    {"JP", T, S, ", ", S, " ", false, false, false, "Japan Post, addresses in Roman letters"},
    // Latin letters: "Jongno-gu, Seoul 03154".
    {"KR", T, S, ", ", S, " ", false, false, false, "Korea Post, English address format"},
    // "9490 Vaduz"; the company above the person, as in Switzerland.
    {"LI", C, O, "", S, " ", false, true, false, "Liechtensteinische Post (UPU PAS, Liechtenstein)"},
    // "LT-01100 Vilnius".
    {"LT", C, O, "", S, " ", false, false, false, "Lietuvos paštas (UPU PAS, Lithuania)"},
    // "L-1150 LUXEMBOURG".
    {"LU", C, O, "", S, " ", true, false, false, "POST Luxembourg (UPU PAS, Luxembourg)"},
    // "Rīga, LV-1050".
    {"LV", T, O, "", S, ", ", false, false, false, "Latvijas Pasts (UPU PAS, Latvia)"},
    // "VALLETTA VLT 1117".
    {"MT", T, O, "", S, " ", true, false, false, "MaltaPost, postcode guide"},
    // "06300 Ciudad de México, CDMX".
    {"MX", C, S, ", ", S, " ", false, false, false, "Correos de México (UPU PAS, Mexico)"},
    // "1012 AB  AMSTERDAM": two spaces after the postcode.
    {"NL", C, O, "", S, "  ", true, false, false, "PostNL, adresseringsrichtlijnen"},
    // "0150 OSLO".
    {"NO", C, O, "", S, " ", true, false, false, "Posten Norge, adressering"},
    // "Wellington 6011".
    {"NZ", T, O, "", S, " ", false, false, false, "NZ Post, addressing guidelines"},
    // "61-001 POZNAŃ".
    {"PL", C, O, "", S, " ", true, false, false, "Poczta Polska, zasady adresowania"},
    // "1000-001 LISBOA".
    {"PT", C, O, "", S, " ", true, false, false, "CTT Correios de Portugal, código postal"},
    // "010011 București", the county below when given.
    {"RO", C, L, "", S, " ", false, false, false, "Poșta Română (UPU PAS, Romania)"},
    // Town, region, then the postal code, each on its own line.
    {"RU", T, L, "", L, " ", false, false, false, "Russian Post, address order"},
    // "411 01 GÖTEBORG".
    {"SE", C, O, "", S, " ", true, false, false, "PostNord Sverige, adressering"},
    // "SINGAPORE 049315".
    {"SG", T, O, "", S, " ", true, false, false, "SingPost, addressing guidelines"},
    // "1000 Ljubljana".
    {"SI", C, O, "", S, " ", false, false, false, "Pošta Slovenije (UPU PAS, Slovenia)"},
    // "811 01 Bratislava".
    {"SK", C, O, "", S, " ", false, false, false, "Slovenská pošta (UPU PAS, Slovakia)"},
    // "34110 FATİH/İstanbul": district, then the province after a slash.
    {"TR", C, S, "/", S, " ", true, false, false, "PTT (UPU PAS, Türkiye)"},
    // Latin letters: "Da'an Dist., Taipei City 106409".
    {"TW", T, S, ", ", S, " ", false, false, false, "Chunghwa Post, English address format"},
    // Town, region, then the postal code, each on its own line.
    {"UA", T, L, "", L, " ", false, false, false, "Ukrposhta (UPU PAS, Ukraine)"},
    // "SPRINGFIELD IL 62701-1234".
    {"US", T, S, " ", S, " ", true, false, false, "USPS Publication 28, Postal Addressing Standards"},
    // The town, then the postal code on its own line.
    {"ZA", T, O, "", L, " ", false, false, false, "South African Post Office (UPU PAS, South Africa)"},
}};

// Short forms and parts of a country a return address may end with, which
// CountryCode does not take as names.
constexpr std::pair<const char*, const char*> kCountryAliases[] = {
    {"USA", "US"}, {"U.S.A.", "US"}, {"U.S.", "US"}, {"United States of America", "US"},
    {"UK", "GB"}, {"U.K.", "GB"}, {"England", "GB"}, {"Scotland", "GB"}, {"Wales", "GB"},
    {"Northern Ireland", "GB"}, {"The Netherlands", "NL"}, {"Republic of Ireland", "IE"},
};

icu::UnicodeString Unicode(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string Utf8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string Trim(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return "";
    return std::string(s.substr(b, s.find_last_not_of(" \t") - b + 1));
}

// a + sep + b, or whichever is not empty.
std::string JoinTwo(const std::string& a, const char* sep, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + sep + b;
}

// How far a block is folded, then cut, to fit (AddressBlock's maxLines).
// The folds put two lines on one and lose nothing; the cuts leave a part
// out, and come only when every fold is not enough.  The cuts take the
// parts the post needs least first, and never the town line(s) or the
// country line: those route the piece (the country line at the office of
// posting, the town line at the office of delivery); the street line and
// the addressee are needed only at the last step, and a piece with its
// street but not its addressee is still delivered to the door.  So:
//   1. the street lines after the first (the third, with the second, is
//      one line by then): a building, a floor, a department, which the
//      carrier can do without where the street and number are given;
//   2. the organisation where the record has a name as well: the name
//      reaches the person at the address;
//   3. the name onto the first street line (a fold again, ", " between);
//   4. that line: the town line(s) and the country line alone.
struct Fold {
    bool region = false, code = false, address3 = false, organisation = false;
    bool oneStreet = false, noOrganisation = false, nameOnStreet = false, townOnly = false;
};
// The steps in their order: the four folds, then the cuts (with the one
// fold among them).
constexpr bool Fold::*kSteps[] = {&Fold::region,       &Fold::code,      &Fold::address3,
                                  &Fold::organisation, &Fold::oneStreet, &Fold::noOrganisation,
                                  &Fold::nameOnStreet, &Fold::townOnly};

// The town line(s): the town line, then the region's and the code's own
// lines.
std::vector<std::string> TownLines(const AddressFormat& f, const AddressParts& p, bool upper, const Fold& fold) {
    const std::string town = upper ? UpperText(p.city, p.country) : p.city;
    const Place region = f.region == Place::OwnLine && fold.region ? Place::SameLine : f.region;
    const Place code = f.postcode == Place::OwnLine && fold.code ? Place::SameLine : f.postcode;
    const char* regionSep = f.region == Place::OwnLine ? ", " : f.regionSep;
    std::string line = town;
    if (region == Place::SameLine) line = JoinTwo(line, regionSep, p.region);
    if (code == Place::SameLine)
        line = f.order == TownOrder::CodeFirst ? JoinTwo(p.postalCode, f.codeSep, line) : JoinTwo(line, f.codeSep, p.postalCode);
    std::vector<std::string> out;
    for (const std::string& l : {line, region == Place::OwnLine ? p.region : std::string(),
                                 code == Place::OwnLine ? p.postalCode : std::string()})
        if (!l.empty()) out.push_back(l);
    return out;
}

// The block as `fold` says; `lost` is set when a cut left a part out.
std::vector<std::string> Block(const AddressParts& p, std::string_view sender, const Fold& fold, bool& lost) {
    const std::string& country = p.country.empty() ? std::string(sender) : p.country;
    const bool abroad = !p.country.empty() && p.country != sender;
    const AddressFormat* found = country.empty() ? nullptr : FindAddressFormat(country);
    const AddressFormat& f = found ? *found : kDefaultFormat;

    // The addressee's line(s): name and organisation.
    std::vector<std::string> addressee;
    auto add = [&](const std::string& l) {
        if (!l.empty()) addressee.push_back(l);
    };
    const bool noOrganisation = fold.noOrganisation && !p.name.empty() && !p.organization.empty();
    lost = noOrganisation && p.name != p.organization;
    if (p.name == p.organization || noOrganisation) {
        // A contact that is only a company has the company as its name too
        // (import gives it so): one line, not the same one twice.
        add(p.name);
    } else if (fold.organisation) {
        add(f.orgFirst ? JoinTwo(p.organization, ", ", p.name) : JoinTwo(p.name, ", ", p.organization));
    } else {
        add(f.orgFirst ? p.organization : p.name);
        add(f.orgFirst ? p.name : p.organization);
    }
    std::vector<std::string> town;
    if (country.empty()) {
        // Neither the record nor the sender says a country: the record's
        // own order, as the classic label's city line.
        const std::string line = JoinTwo(JoinTwo(p.city, "  ", p.region), "  ", p.postalCode);
        if (!line.empty()) town.push_back(line);
    } else {
        town = TownLines(f, p, f.townUpper || abroad, fold);
    }
    std::vector<std::string> street;
    for (int i = 0; i < 3; i++) {
        if (i == 2 && fold.address3 && !street.empty()) street.back() = JoinTwo(street.back(), ", ", p.lines[2]);
        else if (!p.lines[i].empty()) street.push_back(p.lines[i]);
    }
    if (fold.oneStreet && street.size() > 1) {
        street.resize(1);
        lost = true;
    }
    if (fold.nameOnStreet && !addressee.empty() && !street.empty()) {
        street.front() = addressee.back() + ", " + street.front();
        addressee.pop_back();
    }
    if (fold.townOnly && !town.empty()) {
        lost = lost || !addressee.empty() || !street.empty();
        addressee.clear();
        street.clear();
    }

    std::vector<std::string> lines = addressee;
    if (f.townAboveStreet && !town.empty()) {
        // The town first, the postal code last.
        const bool codeLast = town.size() > 1 && f.postcode == Place::OwnLine && !fold.code;
        lines.insert(lines.end(), town.begin(), town.end() - (codeLast ? 1 : 0));
        lines.insert(lines.end(), street.begin(), street.end());
        if (codeLast) lines.push_back(town.back());
    } else {
        lines.insert(lines.end(), street.begin(), street.end());
        lines.insert(lines.end(), town.begin(), town.end());
    }
    if (abroad || (sender.empty() && !p.country.empty())) lines.push_back(CountryLine(p.country));
    return lines;
}

}  // namespace

const AddressFormat kDefaultFormat = {"", C, L, "", S, " ", false, false, false,
                                      "UPU addressing recommendation: postal code before the town"};

std::span<const AddressFormat> AddressFormats() { return kFormats; }

const AddressFormat* FindAddressFormat(std::string_view country) {
    for (const AddressFormat& f : kFormats)
        if (country == f.country) return &f;
    return nullptr;
}

AddressParts AddressPartsOf(const uint8_t* rec, const RecordKind& kind) {
    auto text = [&](Field id) {
        const RecordField* f = FindField(kind, id);
        return f ? LoadFieldText(rec, *f) : std::string();
    };
    AddressParts p;
    p.name = text(Field::Name);
    p.organization = text(Field::Organization);
    p.lines[0] = text(Field::Address1);
    p.lines[1] = text(Field::Address2);
    p.lines[2] = text(Field::Address3);
    p.city = text(Field::City);
    p.region = FindField(kind, Field::Region) ? text(Field::Region) : text(Field::State);
    p.postalCode = FindField(kind, Field::PostalCode) ? text(Field::PostalCode) : text(Field::Zip);
    p.country = text(Field::Country);
    return p;
}

std::vector<std::string> AddressBlock(const AddressParts& parts, std::string_view sender, int maxLines,
                                      bool* shortened) {
    // Folded, then cut, step by step, each step keeping what the ones
    // before did.
    Fold fold;
    bool lost = false;
    std::vector<std::string> lines = Block(parts, sender, fold, lost);
    for (bool Fold::*step : kSteps) {
        if (maxLines <= 0 || static_cast<int>(lines.size()) <= maxLines) break;
        fold.*step = true;
        lines = Block(parts, sender, fold, lost);
    }
    if (shortened) *shortened = lost;
    return lines;
}

std::vector<std::string> AddressBlock(const uint8_t* rec, const RecordKind& kind, std::string_view sender,
                                      int maxLines, bool* shortened) {
    return AddressBlock(AddressPartsOf(rec, kind), sender, maxLines, shortened);
}

std::string CountryLine(std::string_view country) {
    const std::string code(country);
    icu::UnicodeString name;
    icu::Locale("", code.c_str()).getDisplayCountry(icu::Locale::getEnglish(), name);
    if (name.isEmpty()) return code;
    return Utf8(name.toUpper(icu::Locale::getEnglish()));
}

std::string UpperText(std::string_view utf8, std::string_view country) {
    // The languages whose capitals differ from the common rules.
    const char* lang = country == "TR" ? "tr" : country == "GR" || country == "CY" ? "el" : country == "LT" ? "lt" : "";
    return Utf8(Unicode(utf8).toUpper(icu::Locale(lang)));
}

std::string CountryNamedIn(std::string_view line) {
    const std::string whole = Trim(line);
    const size_t comma = whole.rfind(',');
    for (const std::string& candidate : {whole, comma == std::string::npos ? std::string() : Trim(whole.substr(comma + 1))}) {
        if (candidate.empty()) continue;
        const icu::UnicodeString u = Unicode(candidate);
        for (const auto& [alias, code] : kCountryAliases)
            if (u.caseCompare(Unicode(alias), U_FOLD_CASE_DEFAULT) == 0) return code;
        // A country's name in any language ICU knows ("Poland", "Polska"),
        // never a bare code: "IL" or "CA" ending a line is a state.
        std::string code;
        if (u.countChar32() > 3 && CountryCode(candidate, code)) return code;
    }
    return "";
}

bool ParseSenderCountry(std::string_view text, std::string& code, std::string& err) {
    std::string t = Trim(text);
    if (strcasecmp(t.c_str(), "none") == 0) {
        code.clear();
        return true;
    }
    for (char& c : t)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!IsCountryCode(t)) {
        err = "sender_country: \"" + std::string(text) + "\" is not a country code (such as US, GB, PL) or none";
        return false;
    }
    code = t;
    return true;
}

}  // namespace maillist
