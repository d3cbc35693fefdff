// current_list.h - the list of record numbers the data-entry screen works
// through.
//
// A doubly linked list of nodes with one current node.  The nodes come from
// a pool of large blocks, not one heap block each: 24 bytes a node and no
// allocator header, so a list of a million records takes some 24 MB.  A search fills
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

#include <cstddef>
#include <cstdint>
#include <vector>

// The pointers first: the number and the flag share the last 8 bytes.
struct ListNode {
    ListNode* next;
    ListNode* prev;
    int32_t   recNo;
    int16_t   removed;   // 1 after ListRemove
};
static_assert(sizeof(ListNode) <= 24);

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

// The record numbers of the list, first to last (a removed current node is
// not among them).
std::vector<int32_t> ListNumbers();
// The position (from 0, first to last) of the current node; -1 when it is
// null or removed.
long ListCurrentPosition();
// Makes the node at `position` current (a removed current node is released
// as by any move); its record number, or -1 and no change when there is
// none there.
int32_t ListGoTo(size_t position);
// The list made of `order`, first to last, the node at `position` current
// (none when `order` is empty); the old nodes are released.
void ListReplace(const std::vector<int32_t>& order, size_t position);

// Room for n more nodes taken at once, so that a list whose length is known
// in advance holds no spare room (a search that found n records).  Nothing
// changes in the list; without memory it does nothing.
void ListReserve(size_t n);
// Bytes the pool holds for the list's nodes (used, spare and released).
size_t ListBytes();
