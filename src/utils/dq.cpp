#include "utils/dq.h"

#include <cstddef>

#include "utils/utils.h"

namespace {

// Queue headers and nodes come from two pools of slabs. A slab counts the
// blocks it has handed out and keeps its own free list; when its last block
// comes back it is given back with its pages (one empty slab per pool is
// kept for the next queue), so the nodes a parse frees do not stay resident
// for the rest of the run beside the few queues that outlive it. Each block
// carries its slab's address in the 8 bytes in front of it. Slabs start
// small and double up to kLargestSlab, so a run of a few queues costs a few
// kilobytes.
struct Slab {
    Slab *prev, *next;         // every slab of the pool
    Slab *prevOpen, *nextOpen; // the slabs that have a free or uncut block
    void *free;                // freed blocks of this slab
    char *carve, *end;         // its uncut rest
    long live;                 // blocks handed out
    bool open;
};

constexpr size_t kHeader = sizeof(Slab *);
constexpr size_t kFirstSlab = 2048;
constexpr size_t kLargestSlab = 32768;

struct Pool {
    size_t block;        // header plus payload, a multiple of 8
    Slab *slabs = nullptr;
    Slab *open = nullptr;
    Slab *spare = nullptr; // an empty slab kept back
    size_t nextSize = kFirstSlab;
};

Pool queuePool{kHeader + ((sizeof(dq) + 7) & ~size_t(7))};
Pool nodePool{kHeader + ((sizeof(dq_node) + 7) & ~size_t(7))};
int live_queues = 0;

char *first_block(Slab *slab) { return reinterpret_cast<char *>(slab) + ((sizeof(Slab) + 7) & ~size_t(7)); }

void link_open(Pool &pool, Slab *slab)
{
    slab->open = true;
    slab->prevOpen = nullptr;
    slab->nextOpen = pool.open;
    if (pool.open)
        pool.open->prevOpen = slab;
    pool.open = slab;
}

// Takes a slab off one of the two lists it may be on.
template <Slab *Slab::*Prev, Slab *Slab::*Next> void unlink(Slab *&head, Slab *slab)
{
    if (slab->*Prev)
        (slab->*Prev)->*Next = slab->*Next;
    else
        head = slab->*Next;
    if (slab->*Next)
        (slab->*Next)->*Prev = slab->*Prev;
}

void unlink_open(Pool &pool, Slab *slab)
{
    slab->open = false;
    unlink<&Slab::prevOpen, &Slab::nextOpen>(pool.open, slab);
}

void drop_slab(Pool &pool, Slab *slab)
{
    if (slab->open)
        unlink_open(pool, slab);
    unlink<&Slab::prev, &Slab::next>(pool.slabs, slab);
    MMdiscard(slab);
}

Slab *new_slab(Pool &pool)
{
    size_t bytes = pool.nextSize;
    auto *slab = static_cast<Slab *>(MMalloc(bytes));
    if (!slab)
        return nullptr;
    pool.nextSize = bytes < kLargestSlab ? 2 * bytes : kLargestSlab;
    *slab = Slab{};
    slab->carve = first_block(slab);
    slab->end = reinterpret_cast<char *>(slab) + bytes;
    slab->next = pool.slabs;
    if (pool.slabs)
        pool.slabs->prev = slab;
    pool.slabs = slab;
    link_open(pool, slab);
    return slab;
}

void *pool_alloc(Pool &pool)
{
    Slab *slab = pool.open;
    if (!slab) {
        if ((slab = pool.spare)) {
            pool.spare = nullptr;
            link_open(pool, slab);
        } else if (!(slab = new_slab(pool))) {
            return nullptr;
        }
    }
    char *block;
    if (slab->free) {
        block = static_cast<char *>(slab->free) - kHeader;
        slab->free = *static_cast<void **>(slab->free);
    } else {
        block = slab->carve;
        slab->carve += pool.block;
        *reinterpret_cast<Slab **>(block) = slab;
    }
    ++slab->live;
    if (!slab->free && slab->end - slab->carve < (std::ptrdiff_t)pool.block)
        unlink_open(pool, slab);
    return block + kHeader;
}

void pool_free(Pool &pool, void *user)
{
    Slab *slab = *reinterpret_cast<Slab **>(static_cast<char *>(user) - kHeader);
    *static_cast<void **>(user) = slab->free;
    slab->free = user;
    if (!slab->open)
        link_open(pool, slab);
    if (--slab->live > 0)
        return;
    // Empty: kept back as the spare (whose blocks are cut afresh), or given
    // back when there is one already.
    if (pool.spare) {
        drop_slab(pool, slab);
        return;
    }
    unlink_open(pool, slab);
    slab->free = nullptr;
    slab->carve = first_block(slab);
    pool.spare = slab;
}

void pool_release(Pool &pool)
{
    while (pool.slabs)
        drop_slab(pool, pool.slabs);
    pool.open = pool.spare = nullptr;
    pool.nextSize = kFirstSlab;
}

dq_node *new_node(void *item)
{
    auto *node = static_cast<dq_node *>(pool_alloc(nodePool));
    if (node) {
        node->next = nullptr;
        node->item = item;
    }
    return node;
}

void free_node(dq_node *node) { pool_free(nodePool, node); }

// Unlinks `node`, whose predecessor is `previous` (null at the head).
void unlink_node(dq *queue, dq_node *previous, dq_node *node)
{
    if (previous)
        previous->next = node->next;
    else
        queue->head = node->next;
    if (queue->tail == node)
        queue->tail = previous;
    --queue->count;
    free_node(node);
}

template <typename Call>
void walk(dq *queue, Call call)
{
    if (!queue)
        return;
    dq_node *previous = nullptr;
    dq_node *node = queue->head;
    while (node) {
        dq_node *next = node->next;
        int verdict = call(node->item);
        if (verdict == DQ_STOP)
            return;
        if (verdict == DQ_UNLINK)
            unlink_node(queue, previous, node);
        else
            previous = node;
        node = next;
    }
}

}  // namespace

dq *dq_init()
{
    auto *queue = static_cast<dq *>(pool_alloc(queuePool));
    if (!queue)
        return nullptr;
    queue->count = 0;
    queue->head = queue->tail = nullptr;
    ++live_queues;
    return queue;
}

dq_node *dq_put(dq *queue, void *item)
{
    dq_node *node = new_node(item);
    if (!node)
        return nullptr;
    if (queue->tail)
        queue->tail->next = node;
    else
        queue->head = node;
    queue->tail = node;
    ++queue->count;
    return node;
}

int dq_push(dq *queue, void *item)
{
    dq_node *node = new_node(item);
    if (!node)
        return queue->count;
    node->next = queue->head;
    queue->head = node;
    if (!queue->tail)
        queue->tail = node;
    return ++queue->count;
}

int dq_insert_q(dq *queue, dq *other, int after)
{
    if (after == 0) {
        for (dq_node *node = other->head; node; node = node->next) {
            int before = queue->count;
            if (dq_push(queue, node->item) == before)
                return -1;
        }
        return 0;
    }
    if (queue->count < after)
        return -1;
    dq_node *anchor = queue->head;
    for (int i = 1; i < after; ++i)
        anchor = anchor->next;
    // Build the copies first so that a failure leaves the queue untouched.
    dq_node *first = nullptr, *last = nullptr;
    int added = 0;
    for (dq_node *node = other->head; node; node = node->next) {
        dq_node *copy = new_node(node->item);
        if (!copy) {
            while (first) {
                dq_node *next = first->next;
                free_node(first);
                first = next;
            }
            return -1;
        }
        if (last)
            last->next = copy;
        else
            first = copy;
        last = copy;
        ++added;
    }
    if (!first)
        return 0;
    last->next = anchor->next;
    anchor->next = first;
    if (queue->tail == anchor)
        queue->tail = last;
    queue->count += added;
    return 0;
}

void *dq_top(dq *queue) { return queue && queue->head ? queue->head->item : nullptr; }

void *dq_get(dq *queue)
{
    if (!queue || !queue->head)
        return nullptr;
    void *item = queue->head->item;
    unlink_node(queue, nullptr, queue->head);
    return item;
}

void *dq_pull(dq *queue, void *item)
{
    if (!queue || !queue->head)
        return nullptr;
    dq_node *previous = nullptr;
    dq_node *node = queue->head;
    if (!item) {
        while (node->next) {
            previous = node;
            node = node->next;
        }
    } else {
        while (node && node->item != item) {
            previous = node;
            node = node->next;
        }
        if (!node)
            return nullptr;
    }
    void *found = node->item;
    unlink_node(queue, previous, node);
    return found;
}

void dq_foreach_with_ptr(dq *queue, int (*fn)(void *, void *), void *extra)
{
    walk(queue, [&](void *item) { return fn(item, extra); });
}

void dq_foreach(dq *queue, int (*fn)(void *))
{
    walk(queue, [&](void *item) { return fn(item); });
}

int dq_count(dq *queue) { return queue ? queue->count : 0; }

void *dq_search(dq *queue, const void *key, int (*cmp)(const void *, const void *))
{
    if (!queue)
        return nullptr;
    for (dq_node *node = queue->head; node; node = node->next)
        if (cmp(key, node->item) == 0)
            return node->item;
    return nullptr;
}

void dq_free(dq *queue)
{
    if (!queue)
        return;
    dq_node *node = queue->head;
    while (node) {
        dq_node *next = node->next;
        free_node(node);
        node = next;
    }
    pool_free(queuePool, queue);
    if (--live_queues <= 0)
        dq_release_all();
}

void dq_release_all()
{
    pool_release(queuePool);
    pool_release(nodePool);
    live_queues = 0;
}
