// record.cpp - the name-and-address record's buffers, its labels and the
// form that edits it.
//
// MailForm covers CurRec without gaps and in record order (the search adds
// up the fields' stored sizes to find each field in a visited record), its
// first field's value is the start of CurRec, and label k + 1 of FormLabels
// shares its row with field k.
#include "app/app.h"
#include "maillist/record.h"

NameAddrRec CurRec;
NameAddrRec SavedRec;
NameAddrRec ScanRec;

const ScreenLabel FormLabels[] = {
    {1, 2, "(S)earch  (A)dd  (U)pdate  (D)elete  (P)rint  (E)xit"},
    {3, 2, "Entry Number:"},
    {4, 2, "Name        :"},
    {5, 2, "Address     :"},
    {6, 2, "Address     :"},
    {7, 2, "City        :"},
    {8, 2, "State       :"},
    {9, 2, "Zip         :"},
    {10, 2, "Phone       :"},
    {11, 2, "Fax         :"},
    {12, 2, "Type        :"},
    {-1, -1, nullptr},
};

namespace {

// Each field's text buffer: width + 1 characters.
char EntryText[11];
char NameText[31];
char Addr1Text[31];
char Addr2Text[31];
char CityText[26];
char StateText[3];
char ZipText[11];
char PhoneText[13];
char FaxText[13];
char TypeText[4];

uint8_t* At(char* field) { return reinterpret_cast<uint8_t*>(field); }

}  // namespace

FormField MailForm[MAIL_FORM_FIELDS + 1] = {
    {3, 16, FT_LONG, EntryText, 10, FF_LEFT, CurRec.entryNo, 0, 0},
    {4, 16, FT_TEXT, NameText, 30, 0, At(CurRec.name), 0, 0},
    {5, 16, FT_TEXT, Addr1Text, 30, 0, At(CurRec.addr1), 0, 0},
    {6, 16, FT_TEXT, Addr2Text, 30, 0, At(CurRec.addr2), 0, 0},
    {7, 16, FT_TEXT, CityText, 25, 0, At(CurRec.city), 0, 0},
    {8, 16, FT_TEXT, StateText, 2, 0, At(CurRec.state), 0, 0},
    {9, 16, FT_TEXT, ZipText, 10, 0, At(CurRec.zip), 0, 0},
    {10, 16, FT_TEXT, PhoneText, 12, 0, At(CurRec.phone), 0, 0},
    {11, 16, FT_TEXT, FaxText, 12, 0, At(CurRec.fax), 0, 0},
    {12, 16, FT_TEXT, TypeText, 3, 0, At(CurRec.type), 0, 0},
    {-1, -1, 0, nullptr, 0, 0, nullptr, 0, 0},
};
