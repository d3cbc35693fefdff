// current_list.cpp - CurrentList: record numbers with a current node.
#include "app/current_list.h"

#include <new>

ListAnchors CurrentList = {nullptr, nullptr, nullptr};

namespace {

ListNode* NewNode(int32_t recNo) {
    ListNode* node = new (std::nothrow) ListNode;
    if (node != nullptr) *node = ListNode{recNo, nullptr, nullptr, 0};
    return node;
}

// A removed node lives only while it is current; leaving it releases it.
void ReleaseIfRemoved(ListNode* node) {
    if (node != nullptr && node->removed) delete node;
}

int32_t RecNoOf(const ListNode* node) { return node != nullptr ? node->recNo : -1; }

}  // namespace

int32_t ListFirst() {
    ReleaseIfRemoved(CurrentList.current);
    CurrentList.current = CurrentList.first;
    return RecNoOf(CurrentList.current);
}

int32_t ListLast() {
    ReleaseIfRemoved(CurrentList.current);
    CurrentList.current = CurrentList.last;
    return RecNoOf(CurrentList.current);
}

// ListNext and ListPrev: move current one node along dir; with no current
// node start at the end that onEmpty names.
static int32_t StepAlong(ListNode* ListNode::*dir, int32_t (*onEmpty)()) {
    ListNode* left = CurrentList.current;
    if (left == nullptr) return onEmpty();
    if (left->*dir == nullptr) return -1;
    CurrentList.current = left->*dir;
    ReleaseIfRemoved(left);
    return CurrentList.current->recNo;
}

int32_t ListNext() { return StepAlong(&ListNode::next, ListFirst); }
int32_t ListPrev() { return StepAlong(&ListNode::prev, ListLast); }

int32_t ListCurrent() {
    const ListNode* cur = CurrentList.current;
    return (cur == nullptr || cur->removed) ? -1 : cur->recNo;
}

void ListAppend(int32_t recNo) {
    ListNode* node = NewNode(recNo);
    if (node == nullptr) return;
    if (CurrentList.last == nullptr) {
        CurrentList.first = node;
    } else {
        node->prev = CurrentList.last;
        CurrentList.last->next = node;
    }
    CurrentList.last = node;
    ReleaseIfRemoved(CurrentList.current);
    CurrentList.current = node;
}

// Links node between before and after (either may be null, meaning the
// node becomes first or last).
static void LinkBetween(ListNode* node, ListNode* before, ListNode* after) {
    node->prev = before;
    node->next = after;
    if (before != nullptr) before->next = node; else CurrentList.first = node;
    if (after != nullptr) after->prev = node; else CurrentList.last = node;
}

void ListInsert(int32_t recNo) {
    ListNode* node = NewNode(recNo);
    if (node == nullptr) return;
    ListNode* cur = CurrentList.current;
    if (cur == nullptr) {
        // No current node: the list is empty (or, defensively, the new node
        // goes to its end).
        LinkBetween(node, CurrentList.last, nullptr);
    } else if (cur->removed) {
        // An Add right after a Delete: the new node takes the removed node's
        // place between its former neighbours, which are still in the list
        // (both null when the Delete emptied it).
        LinkBetween(node, cur->prev, cur->next);
    } else {
        LinkBetween(node, cur, cur->next);
    }
    ReleaseIfRemoved(cur);
    CurrentList.current = node;
}

void ListRemove() {
    ListNode* cur = CurrentList.current;
    // A node already removed is out of the list; unlinking it again would
    // rewrite its neighbours' links with stale pointers.
    if (cur == nullptr || cur->removed) return;
    if (cur->next != nullptr) cur->next->prev = cur->prev;
    if (cur->prev != nullptr) cur->prev->next = cur->next;
    if (CurrentList.first == cur) CurrentList.first = cur->next;
    if (CurrentList.last == cur) CurrentList.last = cur->prev;
    cur->removed = 1;
}

void ListClear() {
    ReleaseIfRemoved(CurrentList.current);
    ListNode* node = CurrentList.last;
    while (node != nullptr) {
        ListNode* prev = node->prev;
        delete node;
        node = prev;
    }
    CurrentList = ListAnchors{nullptr, nullptr, nullptr};
}
