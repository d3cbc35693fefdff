// The address block in the order of the recipient's country: a table of
// countries and the blocks their posts' published formats give, the
// country line only for mail abroad, the fall-backs for a country the
// table lacks and a record with no country, folding a block to a number of
// lines, and the sender's country read from a return address.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "maillist/address_format.h"
#include "maillist/labels.h"
#include "maillist/utf8_field.h"

using namespace maillist;

namespace {

// One row of the block tables below: a record's parts, the sender's country, and the lines
// expected from top to bottom. `what` is printed when the row fails, so it should say which rule
// the row holds.
struct BlockCase {
    const char* what;
    AddressParts parts;
    // An empty string means no sender country is known. The block then still ends in the country
    // line if the record names a country, and takes the record's own order if it names none.
    const char* sender;
    std::vector<std::string> block;
};

// The arguments are nearly all strings, so the order (name, organisation, street lines, town,
// region, postal code, country) is all that tells them apart: region and code swapped would still
// compile.
AddressParts Parts(std::string name, std::string org, std::vector<std::string> lines, std::string city,
                   std::string region, std::string code, std::string country) {
    AddressParts p;
    p.name = std::move(name);
    p.organization = std::move(org);
    // Copies three street lines at most and leaves the others as AddressParts sets them up; a
    // fourth line in a table row would be dropped without a word.
    for (size_t i = 0; i < lines.size() && i < 3; i++) p.lines[i] = lines[i];
    p.city = std::move(city);
    p.region = std::move(region);
    p.postalCode = std::move(code);
    p.country = std::move(country);
    return p;
}

// Whole blocks are compared, so a missing blank, a stray comma or an extra empty line fails as
// surely as a wrong order. Canada's two blanks between "ON" and "K1M 1M4" are held by this alone.
TEST(AddressFormat, EachCountrysBlockInItsOwnOrder) {
    // The same record can give two blocks. Berlin from Germany is "10115 Berlin" with no country
    // line; from France it is "10115 BERLIN" with GERMANY below. Capitals at home depend on the
    // country: the US, France, Poland and the Netherlands have them in these rows, Germany and
    // Switzerland do not.
    const BlockCase cases[] = {
        {"US at home: town, state, ZIP in capitals",
         Parts("John Smith", "Acme Corp", {"123 Main St"}, "Springfield", "IL", "62701-1234", "US"), "US",
         {"John Smith", "Acme Corp", "123 Main St", "SPRINGFIELD IL 62701-1234"}},
        {"Canada: two spaces before the postal code",
         Parts("Jane Roe", "", {"24 Sussex Dr"}, "Ottawa", "ON", "K1M 1M4", "CA"), "US",
         {"Jane Roe", "24 Sussex Dr", "OTTAWA ON  K1M 1M4", "CANADA"}},
        {"UK: post town, then the postcode alone, no county",
         Parts("A. Jones", "", {"Flat 2", "10 Downing Street"}, "London", "Greater London", "SW1A 2AA", "GB"), "US",
         {"A. Jones", "Flat 2", "10 Downing Street", "LONDON", "SW1A 2AA", "UNITED KINGDOM"}},
        {"Germany at home: the company first, the town as written",
         Parts("Erika Mustermann", "Muster GmbH", {"Musterstraße 1"}, "Berlin", "", "10115", "DE"), "DE",
         {"Muster GmbH", "Erika Mustermann", "Musterstraße 1", "10115 Berlin"}},
        {"Germany from France: the town in capitals, the country last",
         Parts("Erika Mustermann", "", {"Musterstraße 1"}, "Berlin", "Berlin", "10115", "DE"), "FR",
         {"Erika Mustermann", "Musterstraße 1", "10115 BERLIN", "GERMANY"}},
        {"A company only: its name is the organisation, written once",
         Parts("Muster GmbH", "Muster GmbH", {"Musterstraße 1"}, "Berlin", "", "10115", "DE"), "DE",
         {"Muster GmbH", "Musterstraße 1", "10115 Berlin"}},
        {"France at home: the last line in capitals",
         Parts("Marie Dupont", "", {"12 rue de la Paix"}, "Paris", "", "75002", "FR"), "FR",
         {"Marie Dupont", "12 rue de la Paix", "75002 PARIS"}},
        {"Japan in Latin letters: ward, prefecture, postal code",
         Parts("Taro Yamada", "", {"1-1-1 Kasumigaseki"}, "Chiyoda-ku", "Tokyo", "100-8994", "JP"), "US",
         {"Taro Yamada", "1-1-1 Kasumigaseki", "CHIYODA-KU, Tokyo 100-8994", "JAPAN"}},
        {"Brazil: town - state, then the CEP",
         Parts("Ana Souza", "", {"Av. Paulista, 1000", "Bela Vista"}, "São Paulo", "SP", "01310-100", "BR"), "PT",
         {"Ana Souza", "Av. Paulista, 1000", "Bela Vista", "SÃO PAULO - SP", "01310-100", "BRAZIL"}},
        {"Poland from Germany",
         Parts("Łukasz Żółć", "Żabka Polska sp. z o.o.", {"ul. Stanisława Żółkiewskiego 12"}, "Poznań", "", "61-001",
               "PL"),
         "DE", {"Łukasz Żółć", "Żabka Polska sp. z o.o.", "ul. Stanisława Żółkiewskiego 12", "61-001 POZNAŃ", "POLAND"}},
        {"Sweden from Norway", Parts("Sven Svensson", "", {"Storgatan 1"}, "Göteborg", "", "411 01", "SE"), "NO",
         {"Sven Svensson", "Storgatan 1", "411 01 GÖTEBORG", "SWEDEN"}},
        {"Switzerland at home: the company first",
         Parts("Hans Muster", "Beispiel AG", {"Bahnhofstrasse 1"}, "Zürich", "ZH", "8001", "CH"), "CH",
         {"Beispiel AG", "Hans Muster", "Bahnhofstrasse 1", "8001 Zürich"}},
        {"Australia: locality, state, postcode",
         Parts("Kylie Brown", "", {"Level 5", "1 Martin Place"}, "Sydney", "NSW", "2000", "AU"), "GB",
         {"Kylie Brown", "Level 5", "1 Martin Place", "SYDNEY NSW 2000", "AUSTRALIA"}},
        {"Ireland without an Eircode: town and county",
         Parts("Seán Murphy", "", {"Main Street"}, "Ballymore", "Co. Westmeath", "", "IE"), "GB",
         {"Seán Murphy", "Main Street", "BALLYMORE", "Co. Westmeath", "IRELAND"}},
        {"Italy: the province after the town",
         Parts("Mario Rossi", "", {"Via Roma 1"}, "Roma", "RM", "00184", "IT"), "FR",
         {"Mario Rossi", "Via Roma 1", "00184 ROMA RM", "ITALY"}},
        {"Hungary: the town above the street, the postal code last",
         Parts("Kovács Anna", "", {"Fő utca 1."}, "Budapest", "", "1011", "HU"), "AT",
         {"Kovács Anna", "BUDAPEST", "Fő utca 1.", "1011", "HUNGARY"}},
        {"Netherlands: two spaces after the postcode",
         Parts("Jan de Vries", "", {"Damrak 1"}, "Amsterdam", "", "1012 LG", "NL"), "NL",
         {"Jan de Vries", "Damrak 1", "1012 LG  AMSTERDAM"}},
        {"Turkey: the dotted capital I of Turkish",
         Parts("Ayşe Yılmaz", "", {"Atatürk Cad. 5"}, "Çiğli", "İzmir", "35620", "TR"), "DE",
         {"Ayşe Yılmaz", "Atatürk Cad. 5", "35620 ÇİĞLİ/İzmir", "TURKEY"}},
        {"an organisation without a person",
         Parts("", "Żabka Polska sp. z o.o.", {"ul. Stanisława Żółkiewskiego 12"}, "Poznań", "", "61-001", "PL"), "PL",
         {"Żabka Polska sp. z o.o.", "ul. Stanisława Żółkiewskiego 12", "61-001 POZNAŃ"}},
        {"a country the table lacks: code before town, region below",
         Parts("Omar Hassan", "", {"12 Tahrir St"}, "Cairo", "Cairo Governorate", "11511", "EG"), "US",
         {"Omar Hassan", "12 Tahrir St", "11511 CAIRO", "Cairo Governorate", "EGYPT"}},
        {"no country: the sender's format and no country line",
         Parts("Anna Nowak", "", {"ul. Długa 5"}, "Gdańsk", "", "80-827", ""), "PL",
         {"Anna Nowak", "ul. Długa 5", "80-827 GDAŃSK"}},
        {"no country and no sender: the record's own order",
         Parts("Ann Lee", "", {"1 Elm St"}, "Springfield", "IL", "62701", ""), "",
         {"Ann Lee", "1 Elm St", "Springfield  IL  62701"}},
        {"a country but no sender: the country line is written",
         Parts("Sven Svensson", "", {"Storgatan 1"}, "Göteborg", "", "411 01", "SE"), "",
         {"Sven Svensson", "Storgatan 1", "411 01 GÖTEBORG", "SWEDEN"}},
    };
    // Called without a number of lines, so nothing is folded or cut here. EXPECT rather than
    // ASSERT lets the loop go on, and one run names each country that is wrong.
    for (const BlockCase& c : cases) EXPECT_EQ(AddressBlock(c.parts, c.sender), c.block) << c.what;
}

// Japan, China, Korea and Taiwan in the order their posts give for mail in
// Latin letters, the smallest part first: name, street, district or ward,
// then city or province and the postal code, the country last; the same
// order at home, without the country line and without capitals.
TEST(AddressFormat, EastAsiaInTheLatinOrderTheirPostsGiveForMailFromAbroad) {
    // The district sits in the town's field and the city or province in the region's, so abroad
    // only the district goes into capitals: "CHIYODA-KU, Tokyo 100-8994". With no region its comma
    // goes too, which leaves "Taipei City 110204".
    const BlockCase cases[] = {
        {"Japan from abroad",
         Parts("Taro Yamada", "", {"1-1-1 Kasumigaseki"}, "Chiyoda-ku", "Tokyo", "100-8994", "JP"), "US",
         {"Taro Yamada", "1-1-1 Kasumigaseki", "CHIYODA-KU, Tokyo 100-8994", "JAPAN"}},
        {"Japan at home",
         Parts("Taro Yamada", "Nihon KK", {"1-1-1 Kasumigaseki"}, "Chiyoda-ku", "Tokyo", "100-8994", "JP"), "JP",
         {"Taro Yamada", "Nihon KK", "1-1-1 Kasumigaseki", "Chiyoda-ku, Tokyo 100-8994"}},
        {"China from abroad",
         Parts("Wang Wei", "", {"No. 5 Zhongguancun South St"}, "Haidian District", "Beijing", "100080", "CN"), "DE",
         {"Wang Wei", "No. 5 Zhongguancun South St", "HAIDIAN DISTRICT, Beijing 100080", "CHINA"}},
        {"Korea from abroad",
         Parts("Kim Min-jun", "", {"209 Sejong-daero"}, "Jongno-gu", "Seoul", "03154", "KR"), "GB",
         {"Kim Min-jun", "209 Sejong-daero", "JONGNO-GU, Seoul 03154", "SOUTH KOREA"}},
        {"Taiwan from abroad",
         Parts("Chen Mei-ling", "", {"No. 7, Sec. 5, Xinyi Rd."}, "Xinyi Dist.", "Taipei City", "110204", "TW"), "US",
         {"Chen Mei-ling", "No. 7, Sec. 5, Xinyi Rd.", "XINYI DIST., Taipei City 110204", "TAIWAN"}},
        {"Taiwan at home, no region given",
         Parts("Chen Mei-ling", "", {"No. 7, Sec. 5, Xinyi Rd."}, "Taipei City", "", "110204", "TW"), "TW",
         {"Chen Mei-ling", "No. 7, Sec. 5, Xinyi Rd.", "Taipei City 110204"}},
    };
    for (const BlockCase& c : cases) EXPECT_EQ(AddressBlock(c.parts, c.sender), c.block) << c.what;
}

// Checks in two directions: each country in the list has a row, and each row, listed here or not,
// keeps the rules every row must keep. A new row is therefore checked without any change to this
// test.
TEST(AddressFormat, TheTableCoversTheCountriesAskedForOnceEach) {
    // The EU's members, the rest of Europe's large mailers, the Americas,
    // Asia-Pacific and South Africa.
    const char* needed[] = {"AT", "BE", "BG", "HR", "CY", "CZ", "DK", "EE", "FI", "FR", "DE", "GR", "HU", "IE",
                            "IT", "LV", "LT", "LU", "MT", "NL", "PL", "PT", "RO", "SK", "SI", "ES", "SE", "GB",
                            "CH", "NO", "IS", "US", "CA", "MX", "BR", "AU", "NZ", "JP", "CN", "KR", "TW", "IN", "ZA"};
    // A null result is how the lookup says that the table has no row for a country.
    for (const char* c : needed) EXPECT_NE(FindAddressFormat(c), nullptr) << c;
    std::set<std::string> seen;
    for (const AddressFormat& f : AddressFormats()) {
        // insert gives false in `second` when the code is already in the set, so the later of two
        // rows for one country is the one reported.
        EXPECT_TRUE(seen.insert(f.country).second) << f.country << " twice";
        EXPECT_TRUE(IsCountryCode(f.country)) << f.country;
        // Made a std::string so that the text is compared; two char pointers would be compared by
        // address.
        EXPECT_NE(std::string(f.source), "") << f.country;
        // Only the postal code is held to this. A format may leave the region out, as the UK row
        // does with "Greater London" in the first test.
        EXPECT_NE(f.postcode, Place::Omit) << f.country << ": a code given is never dropped";
    }
}

TEST(AddressFormat, ALongBlockFoldsToTheLinesGiven) {
    // From abroad this makes nine lines, two for name and organisation, three of street, one each
    // for town, region and code, and the country, which gives every kind of fold something to work
    // on.
    const AddressParts ru = Parts("Ivan Petrov", "OOO Romashka", {"ul. Tverskaya 1", "kv. 5", "pod. 2"}, "Moskva",
                                  "Moskovskaya oblast", "125009", "RU");
    const std::vector<std::string> whole = {"Ivan Petrov", "OOO Romashka", "ul. Tverskaya 1", "kv. 5", "pod. 2",
                                            "MOSKVA", "Moskovskaya oblast", "125009", "RUSSIA"};
    EXPECT_EQ(AddressBlock(ru, "US"), whole);
    // A limit equal to the block's own size must change nothing; folding starts only at one line
    // fewer.
    EXPECT_EQ(AddressBlock(ru, "US", 9), whole);
    // One line too many, so one join: the region goes up beside the town, with a comma. The lines
    // above are not touched yet.
    EXPECT_EQ(AddressBlock(ru, "US", 8),
              (std::vector<std::string>{"Ivan Petrov", "OOO Romashka", "ul. Tverskaya 1", "kv. 5", "pod. 2",
                                        "MOSKVA, Moskovskaya oblast", "125009", "RUSSIA"}));
    // Three joins take nine lines to six. The code follows the region after a blank, not a comma,
    // and the last two street lines share a line while the first keeps its own.
    EXPECT_EQ(AddressBlock(ru, "US", 6),
              (std::vector<std::string>{"Ivan Petrov", "OOO Romashka", "ul. Tverskaya 1", "kv. 5, pod. 2",
                                        "MOSKVA, Moskovskaya oblast 125009", "RUSSIA"}));
    // The name and the organisation are joined last. Five lines is as far as this record folds
    // with all its parts still there.
    EXPECT_EQ(AddressBlock(ru, "US", 5),
              (std::vector<std::string>{"Ivan Petrov, OOO Romashka", "ul. Tverskaya 1", "kv. 5, pod. 2",
                                        "MOSKVA, Moskovskaya oblast 125009", "RUSSIA"}));
}

// Each line gets a line end, so a search in the result cannot match text that runs from the end of
// one line into the start of the next.
std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

// Where folding is not enough the block is cut, the parts the post needs
// least first; the town line(s) and the country line always stay, last.
TEST(AddressFormat, ABlockTooLongForItsLabelIsCutNeverItsTownOrCountry) {
    // Folded as far as it goes this record needs five lines from abroad, so limits of four and
    // below must leave something out. At home, without the country line, three is already too few.
    const AddressParts ru = Parts("Ivan Petrov", "OOO Romashka", {"ul. Tverskaya 1", "kv. 5", "pod. 2"}, "Moskva",
                                  "Moskovskaya oblast", "125009", "RU");
    // The letters are written as UTF-8 bytes. A literal is split where the next letter is a to f,
    // as in "\xC5\xBB" "abka": a hex escape takes in every hex digit after it, so unsplit it would
    // read \xBBab as one number.
    const AddressParts pl = Parts("\xC5\x81ukasz \xC5\xBB\xC3\xB3\xC5\x82\xC4\x87", "\xC5\xBB" "abka Polska sp. z o.o.",
                                  {"ul. Stanis\xC5\x82" "awa \xC5\xBB\xC3\xB3\xC5\x82kiewskiego 12"}, "Pozna\xC5\x84",
                                  "", "61-001", "PL");
    // Name and organisation are the same text, which a block writes once. When lines are cut, that
    // one line must be treated as the name and kept, not dropped as an organisation.
    const AddressParts company = Parts("Acme AS", "Acme AS", {"Postboks 5", "Karl Johans gate 1"}, "Oslo", "", "0150",
                                       "NO");
    // With the town above the street, the code cannot simply join the line before it: it has to
    // pass over the street lines to reach "BUDAPEST 1011".
    const AddressParts hu = Parts("Kov\xC3\xA1" "cs Anna", "Magyar Kft.", {"F\xC5\x91 utca 1.", "II. em."}, "Budapest",
                                  "", "1011", "HU");
    struct Case {
        const char* what;
        // A reference to one of the records above, not a copy, so those records must be declared
        // before the table and live as long as it does.
        const AddressParts& parts;
        const char* sender;
        // The limit asked for, not always the number of lines returned: a limit of one still gives
        // the town line and the country line.
        int lines;
        std::vector<std::string> block;
        // True only when some part is missing from the block. Folding alone does not count: the
        // Polish record fits four lines with two parts joined and expects false, while at three it
        // loses the organisation and expects true.
        bool shortened;
    } cases[] = {
        {"four lines: the street lines after the first go", ru, "US", 4,
         {"Ivan Petrov, OOO Romashka", "ul. Tverskaya 1", "MOSKVA, Moskovskaya oblast 125009", "RUSSIA"}, true},
        {"three: the name onto the street, the organisation gone", ru, "US", 3,
         {"Ivan Petrov, ul. Tverskaya 1", "MOSKVA, Moskovskaya oblast 125009", "RUSSIA"}, true},
        {"two: the town and the country lines alone", ru, "US", 2,
         {"MOSKVA, Moskovskaya oblast 125009", "RUSSIA"}, true},
        {"one: still the town and the country, the label cannot post", ru, "US", 1,
         {"MOSKVA, Moskovskaya oblast 125009", "RUSSIA"}, true},
        {"at home there is no country line to keep", ru, "RU", 3,
         {"Ivan Petrov, OOO Romashka", "ul. Tverskaya 1", "Moskva, Moskovskaya oblast 125009"}, true},
        {"letter-4x20's three lines for Pozna\xC5\x84 from Germany", pl, "DE", 3,
         {"\xC5\x81ukasz \xC5\xBB\xC3\xB3\xC5\x82\xC4\x87, ul. Stanis\xC5\x82" "awa \xC5\xBB\xC3\xB3\xC5\x82kiewskiego 12",
          "61-001 POZNA\xC5\x83", "POLAND"},
         true},
        {"four lines hold it folded: nothing is lost", pl, "DE", 4,
         {"\xC5\x81ukasz \xC5\xBB\xC3\xB3\xC5\x82\xC4\x87, \xC5\xBB" "abka Polska sp. z o.o.",
          "ul. Stanis\xC5\x82" "awa \xC5\xBB\xC3\xB3\xC5\x82kiewskiego 12", "61-001 POZNA\xC5\x83", "POLAND"},
         false},
        {"a company alone keeps its name: it has no other", company, "SE", 3,
         {"Acme AS, Postboks 5", "0150 OSLO", "NORWAY"}, true},
        {"Hungary: the town above the street, the code folded onto it", hu, "AT", 4,
         {"Kov\xC3\xA1" "cs Anna, Magyar Kft.", "BUDAPEST 1011", "F\xC5\x91 utca 1.", "HUNGARY"}, true},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of what is expected, so a call that never sets the flag fails.
        bool shortened = !c.shortened;
        EXPECT_EQ(AddressBlock(c.parts, c.sender, c.lines, &shortened), c.block) << c.what;
        EXPECT_EQ(shortened, c.shortened) << c.what;
    }

    // Every country of the table, from abroad, at every size: the last
    // line is the country line, the town and the postal code are there;
    // nothing is left out where the whole block fits folded.
    for (const AddressFormat& f : AddressFormats()) {
        // Every part is filled, and each value can be told from the others in the finished block,
        // so the searches below find the town or the code and nothing else.
        AddressParts p = Parts("Name Surname", "Firm Ltd", {"Street 1", "Building 2", "Floor 3"}, "Town", "Region",
                               "12345", f.country);
        const std::string country = CountryLine(f.country);
        // The sender XK must stay a country other than each row's own; a row for XK would count as
        // mail at home and have no country line. The size got at five lines is taken as the
        // smallest that holds everything, and the loop counts any lower limit as a cut.
        const size_t folded = AddressBlock(p, "XK", 5).size();
        EXPECT_LE(folded, static_cast<size_t>(kOneUpLines - 1)) << f.country << ": a text label or envelope is never cut";
        // From one line, fewer than a block can have, to nine, the most these parts can fill with
        // each on a line of its own.
        for (int lines = 1; lines <= 9; lines++) {
            bool shortened = false;
            const std::vector<std::string> block = AddressBlock(p, "XK", lines, &shortened);
            // ASSERT, because back() on an empty vector is undefined. Two is the least a block
            // from abroad may have, the town and the country.
            ASSERT_GE(block.size(), 2u) << f.country << " " << lines;
            EXPECT_EQ(block.back(), country) << f.country << " " << lines;
            const std::string all = Joined(block);
            EXPECT_NE(all.find("12345"), std::string::npos) << f.country << " " << lines;
            EXPECT_NE(all.find("TOWN"), std::string::npos) << f.country << " " << lines;
            // The limit holds except at one, where two lines are allowed. The type is spelled out
            // because std::max cannot settle on one from an int and a size_t.
            EXPECT_LE(block.size(), std::max<size_t>(2, static_cast<size_t>(lines))) << f.country << " " << lines;
            // Checks both ways: nothing may be cut without being reported, and nothing reported
            // that was only folded. If a row folds to five lines, limits 1 to 4 must give true and
            // 5 to 9 false.
            EXPECT_EQ(shortened, static_cast<size_t>(lines) < folded) << f.country << " " << lines;
        }
    }
}

TEST(AddressFormat, ARecordOfEitherKind) {
    WideRecord wide;
    // The array holds no defined bytes until this call, so it has to come before any field is
    // stored.
    BlankRecord(kWideKind, wide.data());
    // The country is given as "pl" in small letters and must still find Poland's format and its
    // country line.
    const std::pair<Field, const char*> fields[] = {
        {Field::Name, "Łukasz Żółć"},      {Field::Organization, "Żabka Polska sp. z o.o."},
        {Field::Address1, "ul. Stanisława Żółkiewskiego 12"}, {Field::City, "Poznań"},
        {Field::PostalCode, "61-001"},     {Field::Country, "pl"},
    };
    for (const auto& [field, text] : fields) {
        std::string why;
        // StoreFieldText can refuse a text and puts the reason in `why`; the test stops there, as
        // the block of a half-filled record would say nothing.
        ASSERT_TRUE(StoreFieldText(wide.data(), *FindField(kWideKind, field), text, why)) << why;
    }
    EXPECT_EQ(AddressBlock(wide.data(), kWideKind, "GB"),
              (std::vector<std::string>{"Łukasz Żółć", "Żabka Polska sp. z o.o.", "ul. Stanisława Żółkiewskiego 12",
                                        "61-001 POZNAŃ", "POLAND"}));

    // A classic record: state as the region, ZIP as the postal code, code
    // page 437 as UTF-8 (0x82 is é).
    Record classic;
    // Blanked first, because the copies below write only the bytes of each text and leave the rest
    // of the field as it is here.
    BlankRecord(kClassicKind, classic.data());
    const std::pair<Field, const char*> classicFields[] = {
        {Field::Name, "Jos\x82 Garcia"}, {Field::Address1, "1 Elm St"}, {Field::City, "Springfield"},
        {Field::State, "IL"}, {Field::Zip, "62701"}};
    // The bytes go straight to each field's offset, past StoreFieldText, so that 0x82 is in the
    // record just as given. strlen leaves out the closing zero, and nothing checks the length, so
    // each text must fit its field.
    for (const auto& [field, text] : classicFields)
        std::memcpy(classic.data() + FieldOf(field).offset, text, std::strlen(text));
    // The parts are looked at before the block, so a failure shows whether the reading of the
    // record or the layout went wrong.
    const AddressParts p = AddressPartsOf(classic.data(), kClassicKind);
    EXPECT_EQ(p.name, "José Garcia");
    EXPECT_EQ(p.region, "IL");
    EXPECT_EQ(p.postalCode, "62701");
    // No country is set here, so the block takes the sender's format: American order, the town in
    // capitals and no country line.
    EXPECT_EQ(AddressBlock(classic.data(), kClassicKind, "US"),
              (std::vector<std::string>{"José Garcia", "1 Elm St", "SPRINGFIELD IL 62701"}));
}

// Capitals are not letter for letter, and they depend on the country passed in, so the cases below
// go beyond ASCII.
TEST(AddressFormat, CountryNamesInEnglishCapitals) {
    const std::pair<const char*, const char*> names[] = {
        {"PL", "POLAND"}, {"SE", "SWEDEN"}, {"GB", "UNITED KINGDOM"}, {"US", "UNITED STATES"},
        {"DE", "GERMANY"}, {"JP", "JAPAN"}, {"CH", "SWITZERLAND"}, {"XK", "KOSOVO"},
    };
    for (const auto& [code, name] : names) EXPECT_EQ(CountryLine(code), name) << code;
    // One letter becomes two, so text can have more letters in capitals than before: six here,
    // seven after.
    EXPECT_EQ(UpperText("straße"), "STRASSE");
    // The accent goes in Greek capitals: ή becomes Η, not Ή.
    EXPECT_EQ(UpperText("Αθήνα", "GR"), "ΑΘΗΝΑ");
    // The same word gives two results: for Turkey i becomes the dotted İ, and with no country, as
    // on the next line, the plain I.
    EXPECT_EQ(UpperText("izmir", "TR"), "İZMİR");
    EXPECT_EQ(UpperText("izmir"), "IZMIR");
}

TEST(AddressFormat, TheSendersCountryFromAReturnAddressOrTheSetting) {
    // A country counts alone on the line or after a comma, in either case of letters, with blanks
    // or a comma trailing, and in some languages other than English. Two-letter codes do not: "CA"
    // and "IL" are also American states, so reading them as Canada or Israel would misplace a
    // sender at home.
    const std::pair<const char*, const char*> lines[] = {
        {"Poland", "PL"},  {"00-950 Warszawa, POLAND", "PL"}, {"  united kingdom ", "GB"}, {"USA", "US"},
        {"Springfield, ST 00000", ""}, {"P.O. Box 100", ""}, {"", ""}, {"Sweden, ", "SE"},
        {"00-950 Warszawa, Polska", "PL"}, {"Deutschland", "DE"}, {"Springfield, IL", ""}, {"CA", ""},
        {"Edinburgh, Scotland", "GB"},
    };
    for (const auto& [line, code] : lines) EXPECT_EQ(CountryNamedIn(line), code) << line;

    // Starts as neither expected value, so both successful calls have to write to it.
    std::string code = "x", err;
    EXPECT_TRUE(ParseSenderCountry("pl", code, err));
    EXPECT_EQ(code, "PL");
    // "None" is a valid setting, not an error: it returns true and empties the code, while an
    // empty setting is refused below.
    EXPECT_TRUE(ParseSenderCountry("None", code, err));
    EXPECT_EQ(code, "");
    // The shape of a code is not enough: "XX" has two capitals and is refused along with a full
    // name, a single letter and nothing.
    for (const char* bad : {"XX", "Poland", "P", ""}) {
        // Set anew for each bad value, so that the check after the call shows a refusal leaves the
        // earlier setting alone.
        code = "SE";
        EXPECT_FALSE(ParseSenderCountry(bad, code, err)) << bad;
        EXPECT_EQ(code, "SE");
        // rfind from position 0 can match only at the very start, so this asks that the message
        // begin with the setting's name.
        EXPECT_EQ(err.rfind("sender_country: ", 0), 0u) << err;
    }
}

}  // namespace

namespace {

// What leaves a wide record out of labels, and the confirmation's words.
TEST(WideLabelGap, DoNotMailFirstThenNameAndAddress) {
    struct Case {
        // Must hold at least one field: the failure message below takes the text of the first.
        std::vector<std::pair<Field, const char*>> fields;
        // One gap per record, even if several apply. The last row has neither name nor address yet
        // expects DoNotMail, so that test comes first. An organisation serves as a name, and a
        // postal code or third street line alone as an address, but a country or an email address
        // does not.
        LabelGap gap;
    } cases[] = {
        {{{Field::Name, "Ann"}, {Field::City, "Oslo"}}, LabelGap::None},
        {{{Field::Organization, "Acme AS"}, {Field::Address3, "Box 5"}}, LabelGap::None},
        {{{Field::Name, "Ann"}, {Field::PostalCode, "0150"}}, LabelGap::None},
        {{{Field::City, "Oslo"}}, LabelGap::NoName},
        {{{Field::Name, "Ann"}, {Field::Country, "NO"}, {Field::Email, "ann@example.no"}}, LabelGap::NoAddress},
        {{{Field::Name, "Ann"}, {Field::City, "Oslo"}, {Field::DoNotMail, "Y"}}, LabelGap::DoNotMail},
        {{{Field::DoNotMail, "yes"}}, LabelGap::DoNotMail},
    };
    for (const Case& c : cases) {
        WideRecord r;
        // Each case starts from a blank record, so no field is left over from the one before.
        BlankRecord(kWideKind, r.data());
        std::string why;
        for (const auto& [field, text] : c.fields)
            ASSERT_TRUE(StoreFieldText(r.data(), *FindField(kWideKind, field), text, why)) << why;
        EXPECT_EQ(LabelGapOf(r.data(), kWideKind), c.gap) << c.fields.front().second;
    }
    // The arguments count the records with no name, no address and do not mail. The words depend
    // only on which counts are above zero: three do-not-mail records read the same as one would.
    EXPECT_EQ(LeftOutWhy(1, 0, 0), "no name");
    EXPECT_EQ(LeftOutWhy(0, 2, 0), "no address");
    // The two gaps share one "no", while do not mail is added after a comma and comes last,
    // although it is the first thing looked at in a record.
    EXPECT_EQ(LeftOutWhy(1, 1, 0), "no name or address");
    EXPECT_EQ(LeftOutWhy(0, 0, 3), "do not mail");
    EXPECT_EQ(LeftOutWhy(0, 1, 1), "no address, do not mail");
}

}  // namespace
