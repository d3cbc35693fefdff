// The record layout and the form over it: the search and the printing rely
// on the form covering the record in order and without gaps.
#include "tests/app/app_fixture.h"
#include "maillist/record.h"

namespace {

int StoredSize(const FormField& f) { return f.type == FT_TEXT ? f.width : 4; }

TEST(RecordTest, MailFormCoversCurRecInOrderWithoutGaps) {
    const uint8_t* expect = RecBytes(CurRec);
    int k = 0;
    for (; MailForm[k].col != -1; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(MailForm[k].value, expect);
        EXPECT_EQ(MailForm[k].row, FormLabels[k + 1].row);   // label k + 1 shares the row
        EXPECT_EQ(MailForm[k].col, 16);
        expect += StoredSize(MailForm[k]);
    }
    EXPECT_EQ(k, MAIL_FORM_FIELDS);
    EXPECT_EQ(expect, RecBytes(CurRec) + sizeof(NameAddrRec));
    EXPECT_EQ(MailForm[k].row, -1);
    EXPECT_EQ(FormLabels[k + 1].col, -1);
}

TEST(RecordTest, ClearedRecordIsFourZeroBytesAndBlanks) {
    std::memset(&CurRec, 'x', sizeof CurRec);
    FormClear(MailForm);
    EXPECT_EQ(Bytes(CurRec), std::string(4, '\0') + std::string(154, ' '));
    FormFormatAll(MailForm);
    EXPECT_STREQ(MailForm[0].text, "          ");   // the empty entry number shows blank
}

}  // namespace
