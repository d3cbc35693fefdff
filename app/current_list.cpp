// current_list.cpp - CurrentList: record numbers with a current node.
#include "app/current_list.h"

#include <algorithm>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POOL_POISON(p, n) ((void)(p), (void)(n))
#define POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

ListAnchors CurrentList = {nullptr, nullptr, nullptr};

namespace {

// The node pool: blocks of nodes taken from the heap as the list grows
// (each about half as large as what the list holds already, 256 to 65,536
// nodes, or exactly what ListReserve asks).  A released node (only ever the
// one removed node) is not handed out again before ListClear gives every
// block back: 24 bytes a Delete, and a node used after its release is a
// fault the sanitizer build still catches (released nodes are poisoned).
struct PoolBlock {
    PoolBlock* older;
    size_t capacity;
    size_t used;
    // The nodes follow the header.
    ListNode* Nodes() { return reinterpret_cast<ListNode*>(this + 1); }
};
static_assert(sizeof(PoolBlock) % alignof(ListNode) == 0);

struct Pool {
    PoolBlock* newest = nullptr;
    size_t nodes = 0;   // capacity of every block
    size_t bytes = 0;
};

Pool g_pool;

constexpr size_t kMinBlock = 256;
constexpr size_t kMaxBlock = 65536;

size_t BlockBytes(size_t capacity) { return sizeof(PoolBlock) + capacity * sizeof(ListNode); }

bool AddBlock(size_t capacity) {
    auto* b = static_cast<PoolBlock*>(std::malloc(BlockBytes(capacity)));
    if (b == nullptr) return false;
    b->older = g_pool.newest;
    b->capacity = capacity;
    b->used = 0;
    g_pool.newest = b;
    g_pool.nodes += capacity;
    g_pool.bytes += BlockBytes(capacity);
    return true;
}

size_t Spare() { return g_pool.newest ? g_pool.newest->capacity - g_pool.newest->used : 0; }

ListNode* NewNode(int32_t recNo) {
    if (Spare() == 0 && !AddBlock(std::clamp(g_pool.nodes / 2, kMinBlock, kMaxBlock))) return nullptr;
    ListNode* node = g_pool.newest->Nodes() + g_pool.newest->used++;
    *node = ListNode{nullptr, nullptr, recNo, 0};
    return node;
}

void FreeNode(ListNode* node) { POOL_POISON(node, sizeof *node); }

void FreePool() {
    while (PoolBlock* b = g_pool.newest) {
        g_pool.newest = b->older;
        POOL_UNPOISON(b, BlockBytes(b->capacity));
        std::free(b);
    }
    g_pool = Pool{};
}

// A removed node lives only while it is current; leaving it releases it.
void ReleaseIfRemoved(ListNode* node) {
    if (node != nullptr && node->removed) FreeNode(node);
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
    // Every node, the removed current one included, lives in the pool.
    FreePool();
    CurrentList = ListAnchors{nullptr, nullptr, nullptr};
}

void ListReserve(size_t n) {
    size_t spare = Spare();
    if (n > spare) AddBlock(n);   // the spare of a block in part used stays unused
}

size_t ListBytes() { return g_pool.bytes; }

std::vector<int32_t> ListNumbers() {
    std::vector<int32_t> out;
    for (const ListNode* n = CurrentList.first; n != nullptr; n = n->next) out.push_back(n->recNo);
    return out;
}

long ListCurrentPosition() {
    const ListNode* cur = CurrentList.current;
    if (cur == nullptr || cur->removed) return -1;
    long at = 0;
    for (const ListNode* n = CurrentList.first; n != cur; n = n->next) ++at;
    return at;
}

int32_t ListGoTo(size_t position) {
    ListNode* n = CurrentList.first;
    for (size_t i = 0; n != nullptr && i < position; ++i) n = n->next;
    if (n == nullptr) return -1;
    ReleaseIfRemoved(CurrentList.current);
    CurrentList.current = n;
    return n->recNo;
}

void ListReplace(const std::vector<int32_t>& order, size_t position) {
    ListClear();
    ListReserve(order.size());
    for (int32_t recNo : order) ListAppend(recNo);
    ListGoTo(position);
}
