// What the import makes of the values of address books for a record with
// a field for each: countries by name or code, the lines of an address,
// the first of a list of categories.
#include <gtest/gtest.h>

#include "maillist/columns.h"
#include "maillist/import_rules.h"

namespace {

using maillist::CountryCode;

// Case, outer blanks, dots, hyphens and accents make no difference to a match: "osterreich" finds
// AT as "Österreich" does, and "U.S.A." finds US. Empty text is a success with an empty code, not
// a failure.
TEST(CountryCode, ByCodeOrNameInAnyLanguage) {
    const std::pair<const char*, const char*> cases[] = {
        {"PL", "PL"},           {"pl", "PL"},          {" de ", "DE"},       {"POL", "PL"},
        {"usa", "US"},          {"GBR", "GB"},         {"XK", "XK"},         {"Poland", "PL"},
        {"Polska", "PL"},       {"POLSKA", "PL"},      {"Pologne", "PL"},    {"Deutschland", "DE"},
        {"Österreich", "AT"},   {"osterreich", "AT"},  {"United States", "US"}, {"united-states", "US"},
        {"Ελλάδα", "GR"},       {"Россия", "RU"},      {"Sverige", "SE"},    {"Czechia", "CZ"},
        {"Czech Republic", "CZ"}, {"UK", "GB"},        {"Great Britain", "GB"}, {"United Kingdom", "GB"},
        {"Holland", "NL"},      {"Côte d’Ivoire", "CI"}, {"U.S.A.", "US"},  {"U.K.", "GB"},
        {"Česká republika", "CZ"}, {"", ""},
    };
    for (const auto& [text, code] : cases) {
        // Starts as a non-empty value so that the empty case proves something: CountryCode must
        // overwrite it with "", not merely return true.
        std::string got = "unset";
        EXPECT_TRUE(CountryCode(text, got)) << text;
        EXPECT_EQ(got, code) << text;
    }
    // Having the shape of a code is not enough, as QQ and ZZZ show, and a known name with other
    // text after it is refused too.
    for (const char* text : {"Narnia", "QQ", "ZZZ", "Poland!x"}) {
        std::string got;
        EXPECT_FALSE(CountryCode(text, got)) << text << " gave " << got;
    }
    // The way back from a code gives the English name, whichever language the lookup accepted: DE
    // is "Germany", not "Deutschland".
    EXPECT_EQ(maillist::CountryName("PL"), "Poland");
    EXPECT_EQ(maillist::CountryName("DE"), "Germany");
}

// Extra lines go in after the last street line that has text, and blank extras take no place: "1
// Main St" with "", "Suite 4", "PO Box 7" fills exactly three. What exceeds three is joined to the
// third with ", ".
TEST(AddressLines, StreetLinesKeepTheirPlacesAndTheRestFollows) {
    struct Case {
        const char* street;
        std::vector<std::string> more;
        std::array<std::string, 3> lines;
    };
    const Case cases[] = {
        {"1 Main St", {}, {"1 Main St", "", ""}},
        {"1 Main St\nSuite 4", {}, {"1 Main St", "Suite 4", ""}},
        {"1 Main St\r\n\r\nBack door", {}, {"1 Main St", "", "Back door"}},   // an empty line keeps its place
        {"1 Main St\n\n", {"Suite 4"}, {"1 Main St", "Suite 4", ""}},          // empty lines at the end do not
        {"1 Main St", {"", "Suite 4", "PO Box 7"}, {"1 Main St", "Suite 4", "PO Box 7"}},
        {"", {"PO Box 7"}, {"PO Box 7", "", ""}},
        {"a\nb\nc", {"d", "e"}, {"a", "b", "c, d, e"}},                       // nothing is dropped
    };
    for (const Case& c : cases) EXPECT_EQ(maillist::AddressLines(c.street, c.more), c.lines) << c.street;
}

// Entries may be parted by ":::", ";" or ",", and the result is trimmed. Those starting with "*"
// are passed over, so a list of nothing else gives "".
TEST(FirstCategory, PassesOverSystemGroups) {
    const std::pair<const char*, const char*> cases[] = {
        {"Friends", "Friends"},
        {"* myContacts ::: Friends ::: Work", "Friends"},
        {"Family ::: * starred", "Family"},
        {"Business;Customers", "Business"},
        {" VIP , Club", "VIP"},
        {"* myContacts", ""},
        {"", ""},
    };
    for (const auto& [list, first] : cases) EXPECT_EQ(maillist::FirstCategory(list), first) << list;
}

}  // namespace
