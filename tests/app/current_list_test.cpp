// Current list: scripted walks through the list, each checked step by step,
// with the two-way consistency of the links checked after every step.
// Released nodes are caught by the sanitizer build (use after free, leaks).
#include "app/current_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Record numbers reachable from first by next; and from last by prev,
// reversed.  The two must agree.
std::vector<int32_t> Forward() {
    std::vector<int32_t> out;
    for (ListNode* n = CurrentList.first; n != nullptr; n = n->next) out.push_back(n->recNo);
    return out;
}
std::vector<int32_t> Backward() {
    std::vector<int32_t> out;
    for (ListNode* n = CurrentList.last; n != nullptr; n = n->prev) out.insert(out.begin(), n->recNo);
    return out;
}

// One step: op is F (next), B (prev), 1 (first), L (last), C (current),
// D (remove), A (insert arg), P (append arg), X (clear).  want is the
// result for the record-number operations, ignored for the others.
struct Step {
    char op;
    int32_t arg;
    int32_t want;
};

struct Script {
    const char* name;
    std::vector<int32_t> found;        // a search's result, appended then ListFirst
    std::vector<Step> steps;
    std::vector<int32_t> finalList;
    int32_t finalCurrent;              // ListCurrent at the end
};

void RunScript(const Script& s) {
    for (int32_t r : s.found) ListAppend(r);
    if (!s.found.empty()) ListFirst();
    int i = 0;
    for (const Step& st : s.steps) {
        SCOPED_TRACE(std::string(s.name) + " step " + std::to_string(i++) + " op " + st.op);
        int32_t got = 0;
        bool hasResult = true;
        switch (st.op) {
            case 'F': got = ListNext(); break;
            case 'B': got = ListPrev(); break;
            case '1': got = ListFirst(); break;
            case 'L': got = ListLast(); break;
            case 'C': got = ListCurrent(); break;
            case 'D': ListRemove(); hasResult = false; break;
            case 'A': ListInsert(st.arg); hasResult = false; break;
            case 'P': ListAppend(st.arg); hasResult = false; break;
            case 'X': ListClear(); hasResult = false; break;
        }
        if (hasResult) {
            EXPECT_EQ(got, st.want);
        }
        EXPECT_EQ(Forward(), Backward());
        EXPECT_EQ(CurrentList.first == nullptr, CurrentList.last == nullptr);
    }
    EXPECT_EQ(Forward(), s.finalList) << s.name;
    EXPECT_EQ(ListCurrent(), s.finalCurrent) << s.name;
}

class CurrentListTest : public ::testing::Test {
protected:
    void SetUp() override { ListClear(); }
    void TearDown() override { ListClear(); }
};

constexpr int32_t A = 10, B = 20, C = 30, X = 99;

TEST_F(CurrentListTest, Scripts) {
    const std::vector<Script> scripts = {
        {"forward to the end and back", {A, B, C},
         {{'C', 0, A}, {'F', 0, B}, {'F', 0, C}, {'F', 0, -1}, {'C', 0, C}, {'B', 0, B}},
         {A, B, C}, B},
        {"backward at the first node", {A, B, C},
         {{'B', 0, -1}, {'C', 0, A}},
         {A, B, C}, A},
        {"delete the middle, then forward", {A, B, C},
         {{'F', 0, B}, {'D', 0, 0}, {'C', 0, -1}, {'F', 0, C}, {'B', 0, A}},
         {A, C}, A},
        {"delete the middle, then backward", {A, B, C},
         {{'F', 0, B}, {'D', 0, 0}, {'B', 0, A}, {'F', 0, C}},
         {A, C}, C},
        {"delete the last node: F has nowhere to go, B does", {A, B, C},
         {{'L', 0, C}, {'D', 0, 0}, {'F', 0, -1}, {'C', 0, -1}, {'B', 0, B}},
         {A, B}, B},
        {"delete the first node: B has nowhere to go", {A, B, C},
         {{'D', 0, 0}, {'B', 0, -1}, {'F', 0, B}},
         {B, C}, B},
        {"add after the last node", {A, B, C},
         {{'L', 0, C}, {'A', X, 0}, {'L', 0, X}, {'B', 0, C}},
         {A, B, C, X}, C},
        {"add in the middle", {A, B, C},
         {{'A', X, 0}, {'C', 0, X}, {'F', 0, B}, {'B', 0, X}, {'B', 0, A}},
         {A, X, B, C}, A},
        {"delete the only node", {A},
         {{'D', 0, 0}, {'F', 0, -1}, {'B', 0, -1}, {'C', 0, -1}},
         {}, -1},
        {"add on an empty list", {},
         {{'C', 0, -1}, {'F', 0, -1}, {'A', X, 0}, {'C', 0, X}, {'F', 0, -1}, {'B', 0, -1}},
         {X}, X},
        {"add right after deleting a middle node takes its place", {A, B, C},
         {{'F', 0, B}, {'D', 0, 0}, {'A', X, 0}, {'C', 0, X}, {'B', 0, A}, {'F', 0, X}, {'F', 0, C}},
         {A, X, C}, C},
        {"add right after deleting the only node", {A},
         {{'D', 0, 0}, {'A', X, 0}, {'C', 0, X}, {'1', 0, X}},
         {X}, X},
        {"add right after deleting the last node", {A, B},
         {{'L', 0, B}, {'D', 0, 0}, {'A', X, 0}, {'L', 0, X}, {'B', 0, A}},
         {A, X}, A},
        {"a second remove of the removed node changes nothing", {A, B, C},
         {{'F', 0, B}, {'D', 0, 0}, {'D', 0, 0}, {'F', 0, C}},
         {A, C}, C},
        {"clear releases the removed current node too", {A, B, C},
         {{'F', 0, B}, {'D', 0, 0}, {'X', 0, 0}, {'F', 0, -1}, {'1', 0, -1}},
         {}, -1},
        {"append after a removed current node releases it", {A, B},
         {{'D', 0, 0}, {'P', X, 0}, {'C', 0, X}, {'B', 0, B}},
         {B, X}, B},
        {"first and last after a delete leave the removed node", {A, B, C},
         {{'F', 0, B}, {'D', 0, 0}, {'1', 0, A}, {'F', 0, C}, {'F', 0, -1}},
         {A, C}, C},
    };
    for (const Script& s : scripts) {
        RunScript(s);
        ListClear();
    }
}

TEST_F(CurrentListTest, NextOnNoCurrentNodeStartsAtTheEnds) {
    ListAppend(A);
    ListAppend(B);
    CurrentList.current = nullptr;   // as at program start with a list built
    EXPECT_EQ(ListNext(), A);
    CurrentList.current = nullptr;
    EXPECT_EQ(ListPrev(), B);
}

}  // namespace

// The nodes come from a pool: a list of 100,000 numbers whose length is
// known in advance takes 24 bytes a record and a block header, and a list
// grown one node at a time holds at most a block of spare room.
TEST(CurrentListPoolTest, ListsHoldTheirNodesInTwentyFourBytesEach) {
    constexpr size_t n = 100000;
    ListClear();
    ListReserve(n);
    for (size_t i = 0; i < n; i++) ListAppend(static_cast<int32_t>(i));
    EXPECT_LE(ListBytes(), 24 * n + 64);
    EXPECT_EQ(ListFirst(), 0);
    EXPECT_EQ(ListLast(), static_cast<int32_t>(n - 1));
    ListClear();
    EXPECT_EQ(ListBytes(), 0u);

    for (size_t i = 0; i < n; i++) ListAppend(static_cast<int32_t>(i));
    EXPECT_LE(ListBytes(), 24 * n + 24 * 65536 + 64 * 16);
    EXPECT_EQ(Forward().size(), n);
    EXPECT_EQ(Backward(), Forward());
    ListClear();
}

// The list view's calls: the numbers, the current position, a move to a
// position (leaving a removed node releases it) and the list replaced.
TEST(CurrentListView, PositionsAndReplace) {
    ListClear();
    for (int32_t n : {7, 8, 9}) ListAppend(n);
    ListFirst();
    ListNext();
    EXPECT_EQ(ListNumbers(), (std::vector<int32_t>{7, 8, 9}));
    EXPECT_EQ(ListCurrentPosition(), 1);
    ListRemove();                                  // 8 removed, still current
    EXPECT_EQ(ListNumbers(), (std::vector<int32_t>{7, 9}));
    EXPECT_EQ(ListCurrentPosition(), -1);
    EXPECT_EQ(ListGoTo(5), -1);                    // nothing there: no change
    EXPECT_EQ(ListCurrent(), -1);
    EXPECT_EQ(ListGoTo(1), 9);
    EXPECT_EQ(ListCurrentPosition(), 1);
    ListReplace({3, 1, 2}, 2);
    EXPECT_EQ(ListNumbers(), (std::vector<int32_t>{3, 1, 2}));
    EXPECT_EQ(ListCurrent(), 2);
    EXPECT_EQ(CurrentList.last->recNo, 2);
    EXPECT_EQ(CurrentList.last->prev->prev, CurrentList.first);
    ListReplace({}, 0);
    EXPECT_EQ(CurrentList.first, nullptr);
    EXPECT_EQ(ListCurrent(), -1);
}
