// Mailing-list files made and read back through the record manager, for
// fixtures and for checking what the screen stored.
#pragma once

#include <utility>
#include <vector>

#include "isam/isam.h"
#include "tests/app/app_fixture.h"
#include "maillist/record.h"

// Creates maillst_ in the current directory holding the records in order
// (record numbers 0, 1, ...); deleted lists positions to delete afterwards.
inline void MakeMailFile(const std::vector<RecText>& records, const std::vector<int32_t>& deleted = {}) {
    const int h = ISMCreate(MAIL_BASE_NAME, maillist::kRecLen);
    ASSERT_NE(h, -1) << "ISMErr " << ISMErr;
    for (const RecText& t : records) {
        NameAddrRec r = MakeRec(t);
        int32_t n = -1;
        ASSERT_EQ(ISMAddRec(h, &r, &n), 0);
    }
    for (int32_t n : deleted) ASSERT_EQ(ISMDelRec(h, n), 0);
    ASSERT_EQ(ISMClose(h), 0);
}

// The live records in IDX_RECNO order: (record number, bytes).  While a
// session left the program on the data-entry screen the file is open (and
// locked) there, and is read through the program's own handle.
inline std::vector<std::pair<int32_t, std::string>> LiveRecords() {
    std::vector<std::pair<int32_t, std::string>> out;
    const bool own = MailFile == -1;
    const int h = own ? ISMOpen(MAIL_BASE_NAME) : MailFile;
    if (h == -1) return out;
    ISMClearPos(h, IDX_RECNO);
    NameAddrRec r;
    for (int32_t n; (n = ISMReadNext(h, IDX_RECNO, &r)) != -1;) out.emplace_back(n, Bytes(r));
    if (own) ISMClose(h);
    return out;
}

inline std::vector<int32_t> LiveNumbers() {
    std::vector<int32_t> out;
    for (const auto& [n, bytes] : LiveRecords()) out.push_back(n);
    return out;
}

// The record numbers of CurrentList, first to last.
inline std::vector<int32_t> ListedNumbers() {
    std::vector<int32_t> out;
    for (const ListNode* n = CurrentList.first; n != nullptr; n = n->next) out.push_back(n->recNo);
    return out;
}
