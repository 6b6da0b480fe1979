#include "utils/dq.h"

#include "utils/pmem.h"

namespace {

// Queues and their nodes come from one pool; it lives while any queue does.
mm_descriptor *pool = nullptr;
int live_queues = 0;

dq_node *new_node(void *item)
{
    auto *node = static_cast<dq_node *>(mm_alloc(pool, sizeof(dq_node)));
    if (node) {
        node->next = nullptr;
        node->item = item;
    }
    return node;
}

void free_node(dq_node *node) { mm_free(pool, node); }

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
    if (!pool) {
        pool = mm_init(sizeof(dq) > sizeof(dq_node) ? sizeof(dq) : sizeof(dq_node), 8, 0);
        if (!pool)
            return nullptr;
    }
    auto *queue = static_cast<dq *>(mm_alloc(pool, sizeof(dq)));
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
    if (!queue || !pool)
        return;
    dq_node *node = queue->head;
    while (node) {
        dq_node *next = node->next;
        free_node(node);
        node = next;
    }
    mm_free(pool, queue);
    if (--live_queues <= 0)
        dq_release_all();
}

void dq_release_all()
{
    if (pool)
        mm_release_all(pool);
    pool = nullptr;
    live_queues = 0;
}
