// import_rules.cpp - phone numbers written to fit, countries by their
// names.
#include "maillist/import_rules.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <map>
#include <set>
#include <vector>

#include "maillist/fold.h"

namespace maillist {

namespace {

// The separators people write inside a number.
bool Separator(char c) { return c == ' ' || c == '-' || c == '.' || c == '/' || c == '(' || c == ')'; }

bool Digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

PhoneFit FitPhone(std::string_view number, int width, std::string& out) {
    out.assign(number);
    if (static_cast<int>(number.size()) <= width) return PhoneFit::AsWritten;
    std::string digits, compact;
    bool onlyDigits = true, plus = false;
    for (size_t i = 0; i < number.size(); ++i) {
        char c = number[i];
        if (Separator(c)) continue;
        compact += c;
        if (Digit(c)) digits += c;
        else if (c == '+' && compact.size() == 1) plus = true;
        else onlyDigits = false;
    }
    // North American: +1 and ten digits, 1 and ten digits, or ten digits,
    // the area code and the exchange each starting with 2..9.
    if (onlyDigits) {
        std::string ten;
        if (digits.size() == 11 && digits[0] == '1') ten = digits.substr(1);
        else if (digits.size() == 10 && !plus) ten = digits;
        if (ten.size() == 10 && ten[0] >= '2' && ten[3] >= '2' && width >= 12) {
            out = ten.substr(0, 3) + "-" + ten.substr(3, 3) + "-" + ten.substr(6);
            return PhoneFit::NorthAmerican;
        }
    }
    out = compact;
    return static_cast<int>(compact.size()) <= width ? PhoneFit::Compact : PhoneFit::TooLong;
}

}  // namespace maillist

// ------------------------------------------------------------ countries ---

namespace maillist {

namespace {

// A country's name as CountryCode compares it: folded (fold.h), letters
// and digits only.
std::string CountryKey(std::string_view text) {
    std::string folded = FoldText(text), key;
    for (char c : folded)
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || static_cast<unsigned char>(c) >= 0x80) key += c;
    return key;
}

// Names people write that ICU gives no country for (its English names are
// "United Kingdom", "Czechia", "Netherlands", "North Macedonia", ...).
constexpr std::pair<const char*, const char*> kCommonNames[] = {
    {"uk", "GB"},           {"greatbritain", "GB"},   {"england", "GB"},       {"scotland", "GB"},
    {"wales", "GB"},        {"northernireland", "GB"}, {"czechrepublic", "CZ"}, {"holland", "NL"},
    {"america", "US"},      {"unitedstatesofamerica", "US"}, {"korea", "KR"},  {"republicofkorea", "KR"},
    {"macedonia", "MK"},    {"ivorycoast", "CI"},     {"burma", "MM"},         {"swaziland", "SZ"},
    {"turkey", "TR"},       {"vatican", "VA"},        {"russianfederation", "RU"},
    {"ceskarepublika", "CZ"}, {"bundesrepublikdeutschland", "DE"},
};

// Every name ICU has for every country, in every language it names them
// in: made once, when a country is first given by name.  A name two
// countries share in different languages goes to the first found (the
// English names are found first).
const std::map<std::string, std::string>& CountryNames() {
    static const std::map<std::string, std::string> names = [] {
        std::map<std::string, std::string> m;
        std::vector<std::string> codes;
        for (const char* const* c = icu::Locale::getISOCountries(); *c; ++c) codes.emplace_back(*c);
        codes.emplace_back("XK");
        // The languages ICU has data for (a language it lacks would give
        // the English names again).
        std::vector<icu::Locale> languages{icu::Locale::getEnglish()};
        std::set<std::string> seen{"en"};
        int32_t count = 0;
        const icu::Locale* available = icu::Locale::getAvailableLocales(count);
        for (int32_t i = 0; i < count; ++i)
            if (seen.insert(available[i].getLanguage()).second) languages.emplace_back(available[i].getLanguage());
        for (const icu::Locale& in : languages)
            for (const std::string& code : codes) {
                icu::UnicodeString shown;
                icu::Locale("", code.c_str()).getDisplayCountry(in, shown);
                std::string utf8;
                shown.toUTF8String(utf8);
                if (utf8.empty() || utf8 == code) continue;
                m.emplace(CountryKey(utf8), code);
            }
        for (const auto& [name, code] : kCommonNames) m.emplace(name, code);
        return m;
    }();
    return names;
}

bool IsCode(const std::string& upper) {
    if (upper == "XK") return true;
    for (const char* const* c = icu::Locale::getISOCountries(); *c; ++c)
        if (upper == *c) return true;
    return false;
}

}  // namespace

namespace {

// The alpha-2 code of a text of two or three ASCII letters written as a
// code (any case), or "".
std::string AsCode(const std::string& letters) {
    std::string upper;
    for (char c : letters) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') return "";
        upper += c;
    }
    if (upper.size() == 2 && IsCode(upper)) return upper;
    if (upper.size() == 3)
        for (const char* const* c = icu::Locale::getISOCountries(); *c; ++c)
            if (upper == icu::Locale("", *c).getISO3Country()) return *c;
    return "";
}

}  // namespace

bool CountryCode(std::string_view text, std::string& code) {
    code.clear();
    std::string plain;
    for (char c : text)
        if (c != ' ' && c != '\t') plain += c;
    if (plain.empty()) return true;
    // A code as it stands ("pl", "POL"), or with dots ("U.S.A.").
    code = AsCode(plain);
    if (code.empty() && plain.find('.') != std::string::npos) code = AsCode(CountryKey(text));
    if (!code.empty()) return true;
    const auto& names = CountryNames();
    auto it = names.find(CountryKey(text));
    if (it == names.end()) return false;
    code = it->second;
    return true;
}

std::string CountryName(std::string_view code) {
    std::string c(code);
    icu::UnicodeString shown;
    icu::Locale("", c.c_str()).getDisplayCountry(icu::Locale::getEnglish(), shown);
    std::string utf8;
    shown.toUTF8String(utf8);
    return utf8.empty() ? c : utf8;
}

}  // namespace maillist
