// The class library's doubly linked list of untyped pointers. Nodes come in
// blocks from PlexC and freed nodes are reused before a new block is made;
// blocks are released only when the whole list is emptied. The list owns its
// nodes and blocks, never the items.
#pragma once

struct __POSITION;
using POSITION = __POSITION *;

// One block of a chain: a header as large as one list node, then the items.
struct PlexC {
    PlexC *next;
    unsigned count;
    unsigned reserved;
    void *padding;

    void *data() { return this + 1; }
    // A block of n items of element_size bytes linked in front of the chain; null when it cannot be allocated.
    static PlexC *Create(PlexC *&chain, unsigned n, unsigned element_size);
    // Frees this block and every block after it.
    void FreeDataChain();
};

class PtrListC {
  public:
    struct CNode {
        CNode *next;
        CNode *prev;
        void *data;
    };

    explicit PtrListC(int block_size = 10);
    ~PtrListC();
    PtrListC(const PtrListC &) = delete;
    PtrListC &operator=(const PtrListC &) = delete;

    int GetCount() const { return count; }
    int IsEmpty() const { return count == 0; }
    POSITION GetHeadPosition() const { return reinterpret_cast<POSITION>(head); }
    POSITION GetTailPosition() const { return reinterpret_cast<POSITION>(tail); }
    CNode *Head() const { return head; }
    CNode *Tail() const { return tail; }
    void *GetHead() const { return head ? head->data : nullptr; }
    void *GetTail() const { return tail ? tail->data : nullptr; }
    // The item at a position, which then moves to the next node (null after the tail).
    void *GetNext(POSITION &position) const;
    void *GetAt(POSITION position) const { return position ? node(position)->data : nullptr; }

    void RemoveAll();
    // Null when no node can be allocated.
    POSITION AddHead(void *item);
    POSITION AddTail(void *item);
    // Copies the other list's items in front of (after) this list's, keeping their order.
    void AddHead(PtrListC *other);
    void AddTail(PtrListC *other);
    // The first (last) item, its node given back; null on an empty list.
    void *RemoveHead();
    void *RemoveTail();
    // A null position adds at the head (InsertBefore) or the tail (InsertAfter).
    POSITION InsertBefore(POSITION position, void *item);
    POSITION InsertAfter(POSITION position, void *item);
    void RemoveAt(POSITION position);
    // The node at index i from the head; null outside 0 .. count - 1.
    POSITION FindIndex(int i) const;
    // The first node holding the item after the given position (from the head without one).
    POSITION Find(void *item, POSITION after = nullptr) const;
    // Blocks held by the list (for the allocator's tests and statistics).
    int BlockCount() const;

  protected:
    CNode *NewNode(CNode *prev, CNode *next);
    void FreeNode(CNode *node);

  private:
    static CNode *node(POSITION position) { return reinterpret_cast<CNode *>(position); }

    CNode *head = nullptr;
    CNode *tail = nullptr;
    int count = 0;
    CNode *free_nodes = nullptr;
    PlexC *blocks = nullptr;
    int block_size;
};
