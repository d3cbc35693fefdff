// program_search.h - the main program's search by example run on the pair
// in the current directory, for comparing the tool's selections with it.
#pragma once

#include "app/app.h"
#include "app/current_list.h"
#include "tests/tools/tool_fixture.h"
#include "maillist/record.h"
#include "maillist/match.h"

// What the program's search finds for the conditions FIELD=PATTERN (the
// form filled in as the operator would: each pattern in its field), in
// the order it lists them; `index` and `prefix` get what ChooseIndex chose.
inline std::vector<int32_t> ProgramFinds(const std::vector<std::string>& wheres, int* index = nullptr,
                                         int* prefix = nullptr) {
    tool::Query q;
    for (const std::string& w : wheres) {
        std::string err;
        EXPECT_TRUE(tool::QueryAddWhere(q, w, err)) << w << ": " << err;
    }
    std::vector<int32_t> found;
    int h = ISMOpen("maillst");
    EXPECT_GE(h, 0) << "ISMErr " << ISMErr;
    if (h < 0) return found;
    std::memcpy(RecBytes(CurRec), q.rec.data(), tool::kRecLen);
    int i = -1, n = -1;
    ChooseIndex(h, MailForm, RecBytes(CurRec), &i, &n);
    if (index) *index = i;
    if (prefix) *prefix = n;
    int32_t count = SearchByExample(h, MailForm, ScanRec);
    for (int32_t r = ListFirst(); r >= 0; r = ListNext()) found.push_back(r);
    EXPECT_EQ(count, static_cast<int32_t>(found.size()));
    ListClear();
    ISMClose(h);
    return found;
}
