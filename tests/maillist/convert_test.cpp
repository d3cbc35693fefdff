// A record of one kind as a record of the other: every classic field in
// its wide place, and back to the same bytes; what the classic record
// cannot hold refused by name.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "maillist/convert.h"
#include "maillist/encoding.h"
#include "maillist/record.h"
#include "maillist/utf8_field.h"
#include "tests/support/cp437_records.h"

using maillist::Field;
using maillist::FieldError;
using maillist::FitRule;
using maillist::kClassicKind;
using maillist::kWideKind;

namespace {

using WideRec = std::array<uint8_t, maillist::kWideRecLen>;

TEST(Convert, AClassicRecordGoesWideWithEveryFieldInPlaceAndBackToItsBytes) {
    int i = 0;
    for (const maillist::Record& classic : Cp437Records(1000, 21)) {
        WideRec wide{};
        FieldError e;
        ASSERT_TRUE(maillist::ConvertRecord(kClassicKind, classic.data(), kWideKind, wide.data(), FitRule::Refuse, false, e))
            << i << ": " << e.message;
        // Each field's text, as UTF-8, in its counterpart; state in region,
        // zip in postal code, the wide record's own fields empty.
        EXPECT_EQ(0, std::memcmp(wide.data(), classic.data(), 4));
        for (const maillist::RecordField& f : maillist::MailFields) {
            if (f.kind == maillist::FieldKind::Long) continue;
            const maillist::RecordField* w = maillist::CounterpartOf(kWideKind, f);
            ASSERT_NE(w, nullptr) << f.name;
            EXPECT_EQ(maillist::LoadFieldText(wide.data(), *w), maillist::LoadFieldText(classic.data(), f)) << i << f.name;
        }
        for (Field own : {Field::GivenName, Field::Email, Field::Country, Field::Changed})
            EXPECT_EQ(maillist::LoadFieldText(wide.data(), *maillist::FindField(kWideKind, own)), "");
        maillist::Record back{};
        ASSERT_TRUE(maillist::ConvertRecord(kWideKind, wide.data(), kClassicKind, back.data(), FitRule::Refuse, false, e))
            << i << ": " << e.message;
        ASSERT_EQ(back, classic) << i;
        ++i;
    }
    EXPECT_EQ(maillist::CounterpartOf(kWideKind, maillist::FieldOf(Field::State))->id, Field::Region);
    EXPECT_EQ(maillist::CounterpartOf(kClassicKind, *maillist::FindField(kWideKind, Field::PostalCode))->id, Field::Zip);
}

TEST(Convert, WhatTheClassicRecordCannotHoldIsRefusedByName) {
    WideRec wide{};
    maillist::BlankRecord(kWideKind, wide.data());
    std::string why;
    auto set = [&](Field f, const char* text) {
        ASSERT_TRUE(maillist::StoreFieldText(wide.data(), *maillist::FindField(kWideKind, f), text, why)) << why;
    };
    set(Field::Name, "\xC5\x81ukasz \xC5\xBB\xC3\xB3\xC5\x82\xC4\x87");   // Łukasz Żółć
    set(Field::City, "Pozna\xC5\x84 centrum miasta na p\xC3\xB3\xC5\x82nocy");   // 32 letters
    set(Field::Email, "lukasz@example.pl");
    maillist::Record classic{};
    FieldError e;
    EXPECT_FALSE(maillist::ConvertRecord(kWideKind, wide.data(), kClassicKind, classic.data(), FitRule::Refuse, false, e));
    EXPECT_EQ(e.field, 1);
    EXPECT_EQ(e.message.rfind("name: ", 0), 0u) << e.message;

    EXPECT_FALSE(maillist::ConvertRecord(kWideKind, wide.data(), kClassicKind, classic.data(), FitRule::Refuse, true, e));
    EXPECT_EQ(e.message, "city: 32 characters, longer than its 25");

    set(Field::City, "Pozna\xC5\x84");
    EXPECT_FALSE(maillist::ConvertRecord(kWideKind, wide.data(), kClassicKind, classic.data(), FitRule::Refuse, true, e));
    EXPECT_EQ(e.message, "email: the classic record has no field for it");

    // Truncating leaves out what has no place and cuts what is too long.
    set(Field::City, "Pozna\xC5\x84 centrum miasta na p\xC3\xB3\xC5\x82nocy");
    ASSERT_TRUE(maillist::ConvertRecord(kWideKind, wide.data(), kClassicKind, classic.data(), FitRule::Truncate, true, e))
        << e.message;
    EXPECT_EQ(maillist::LoadFieldText(classic.data(), maillist::FieldOf(Field::Name)), "Lukasz Zolc");
    EXPECT_EQ(maillist::LoadFieldText(classic.data(), maillist::FieldOf(Field::City)), "Poznan centrum miasta na");   // its last letter a blank: padding
}

}  // namespace
