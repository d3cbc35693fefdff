// current_list.h - the list of record numbers the data-entry screen works
// through.
//
// A doubly linked list of heap nodes with one current node.  A search fills
// it (ListClear, ListAppend), an Add inserts after the current node, a
// Delete takes the current node out while keeping its place: the removed
// node stays current, its next and prev still name its former neighbours,
// so that F and B lead there.  It is released as soon as the current
// position leaves it.
//
// Invariants:
//   - the nodes reachable from first by next are exactly those reachable
//     from last by prev, in opposite order; first is null iff last is null;
//   - current is null, a node of the list, or the one removed node, whose
//     neighbours are still in the list while it is current.
#pragma once

#include <cstdint>

struct ListNode {
    int32_t   recNo;
    ListNode* next;
    ListNode* prev;
    int16_t   removed;   // 1 after ListRemove
};

struct ListAnchors {
    ListNode* first;
    ListNode* last;
    ListNode* current;
};

// Program-wide; empty at start, kept across visits to the data-entry screen.
extern ListAnchors CurrentList;

// Each returns a record number, or -1 for none.
int32_t ListFirst();
int32_t ListLast();
int32_t ListNext();      // -1 and no change at the end of the list
int32_t ListPrev();      // -1 and no change at the start of the list
int32_t ListCurrent();   // -1 when current is null or removed
// Node allocation failures change nothing: the record is simply not listed.
void ListAppend(int32_t recNo);
void ListInsert(int32_t recNo);
void ListRemove();
void ListClear();
