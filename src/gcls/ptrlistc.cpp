/*
 * Insertion and removal all pass through one free list. NewNode takes a node from it, pulling in a
 * fresh block when it is empty, and fills in only that node's own links, so the inserting method
 * must join the neighbours, head and tail. Removal unlinks a node first and then hands it to
 * FreeNode, which reuses the node's next field for the free list. Head and tail are null together
 * exactly when the list is empty, and a POSITION is simply a node's address, valid until that node
 * is removed.
 */
#include "gcls/ptrlistc.h"

#include <cstdlib>

// data() returns the address just past the header, so this equality keeps the first node aligned
// exactly as it would be in an array of nodes.
static_assert(sizeof(PlexC) == sizeof(PtrListC::CNode), "a block header takes the room of one node");

PlexC *PlexC::Create(PlexC *&chain, unsigned n, unsigned element_size)
{
    // The division keeps header plus items within unsigned range without the check itself
    // overflowing.
    if (n == 0 || element_size == 0 || n > (~0u - sizeof(PlexC)) / element_size)
        return nullptr;
    auto *block = static_cast<PlexC *>(std::malloc(sizeof(PlexC) + (size_t)n * element_size));
    if (!block)
        return nullptr;
    block->next = chain;
    block->count = n;
    block->reserved = 0;
    block->padding = nullptr;
    chain = block;
    return block;
}

void PlexC::FreeDataChain()
{
    // Iterative, so that a long chain cannot exhaust the stack.
    PlexC *block = this;
    while (block) {
        // The link is read before the block holding it is freed.
        PlexC *next = block->next;
        std::free(block);
        block = next;
    }
}

PtrListC::PtrListC(int block_size) : block_size(block_size > 0 ? block_size : 1) {}

PtrListC::~PtrListC() { RemoveAll(); }

void PtrListC::RemoveAll()
{
    // Every node lives inside a block, so all node pointers, free list included, must be dropped
    // along with the blocks.
    head = tail = free_nodes = nullptr;
    count = 0;
    if (blocks)
        blocks->FreeDataChain();
    blocks = nullptr;
}

PtrListC::CNode *PtrListC::NewNode(CNode *prev, CNode *next)
{
    if (!free_nodes) {
        PlexC *block = PlexC::Create(blocks, (unsigned)block_size, sizeof(CNode));
        if (!block)
            return nullptr;
        // Pushed from the last to the first, so the block's first node is taken first.
        CNode *nodes = static_cast<CNode *>(block->data());
        // With a block size of 10, the first insertion makes one block and leaves nine free nodes;
        // the eleventh live item needs a second block.
        for (int k = block_size - 1; k >= 0; --k) {
            nodes[k].next = free_nodes;
            free_nodes = &nodes[k];
        }
    }
    CNode *n = free_nodes;
    free_nodes = n->next;
    n->prev = prev;
    n->next = next;
    n->data = nullptr;
    ++count;
    return n;
}

void PtrListC::FreeNode(CNode *n)
{
    // Overwrites the link to the following node, so callers must have read or relinked it
    // beforehand.
    n->next = free_nodes;
    free_nodes = n;
    --count;
}

void *PtrListC::GetNext(POSITION &position) const
{
    CNode *n = node(position);
    if (!n)
        return nullptr;
    position = reinterpret_cast<POSITION>(n->next);
    return n->data;
}

POSITION PtrListC::AddHead(void *item)
{
    CNode *n = NewNode(nullptr, head);
    if (!n)
        return nullptr;
    n->data = item;
    if (head)
        head->prev = n;
    else
        tail = n;
    head = n;
    return reinterpret_cast<POSITION>(n);
}

POSITION PtrListC::AddTail(void *item)
{
    CNode *n = NewNode(tail, nullptr);
    if (!n)
        return nullptr;
    n->data = item;
    if (tail)
        tail->next = n;
    else
        head = n;
    tail = n;
    return reinterpret_cast<POSITION>(n);
}

void PtrListC::AddHead(PtrListC *other)
{
    if (!other)
        return;
    // Walking backwards keeps the order: prepending a, b to x adds b first, then a, giving a, b,
    // x.
    for (CNode *n = other->tail; n; n = n->prev)
        AddHead(n->data);
}

void PtrListC::AddTail(PtrListC *other)
{
    if (!other)
        return;
    // Counted, so that appending a list to itself copies its items once.
    CNode *n = other->head;
    for (int left = other->count; n && left > 0; --left, n = n->next)
        AddTail(n->data);
}

void *PtrListC::RemoveHead()
{
    CNode *n = head;
    if (!n)
        return nullptr;
    void *item = n->data;
    head = n->next;
    if (head)
        head->prev = nullptr;
    else
        tail = nullptr;
    FreeNode(n);
    return item;
}

void *PtrListC::RemoveTail()
{
    CNode *n = tail;
    if (!n)
        return nullptr;
    void *item = n->data;
    tail = n->prev;
    if (tail)
        tail->next = nullptr;
    else
        head = nullptr;
    FreeNode(n);
    return item;
}

POSITION PtrListC::InsertBefore(POSITION position, void *item)
{
    CNode *at = node(position);
    if (!at)
        return AddHead(item);
    CNode *n = NewNode(at->prev, at);
    if (!n)
        return nullptr;
    n->data = item;
    if (at->prev)
        at->prev->next = n;
    else
        head = n;
    at->prev = n;
    return reinterpret_cast<POSITION>(n);
}

POSITION PtrListC::InsertAfter(POSITION position, void *item)
{
    CNode *at = node(position);
    if (!at)
        return AddTail(item);
    CNode *n = NewNode(at, at->next);
    if (!n)
        return nullptr;
    n->data = item;
    if (at->next)
        at->next->prev = n;
    else
        tail = n;
    at->next = n;
    return reinterpret_cast<POSITION>(n);
}

void PtrListC::RemoveAt(POSITION position)
{
    CNode *n = node(position);
    if (!n)
        return;
    // The two tests are independent because a sole node is both head and tail; both then become
    // null.
    if (n == head)
        head = n->next;
    else
        n->prev->next = n->next;
    if (n == tail)
        tail = n->prev;
    else
        n->next->prev = n->prev;
    FreeNode(n);
}

POSITION PtrListC::FindIndex(int i) const
{
    if (i < 0 || i >= count)
        return nullptr;
    CNode *n = head;
    while (i-- > 0)
        n = n->next;
    return reinterpret_cast<POSITION>(n);
}

POSITION PtrListC::Find(void *item, POSITION after) const
{
    // The search starts behind the given node, so passing each result back in visits duplicates
    // one by one.
    CNode *n = after ? node(after)->next : head;
    for (; n; n = n->next)
        if (n->data == item)
            return reinterpret_cast<POSITION>(n);
    return nullptr;
}

int PtrListC::BlockCount() const
{
    int n = 0;
    for (PlexC *b = blocks; b; b = b->next)
        ++n;
    return n;
}
