// The system's general queue of untyped item pointers: a singly linked list
// with head and tail, used as a queue, a stack and an ordered set. The queue
// never owns its items.
#pragma once

struct dq_node {
    dq_node *next;
    void *item;
};

struct dq {
    int count;
    dq_node *head;
    dq_node *tail;
};

// Callback results that steer dq_foreach and dq_foreach_with_ptr.
enum { DQ_UNLINK = 2, DQ_STOP = 3 };

dq *dq_init();
dq_node *dq_put(dq *queue, void *item);
int dq_push(dq *queue, void *item);
int dq_insert_q(dq *queue, dq *other, int after);
void *dq_top(dq *queue);
void *dq_get(dq *queue);
void *dq_pull(dq *queue, void *item);
void dq_foreach_with_ptr(dq *queue, int (*fn)(void *item, void *extra), void *extra);
void dq_foreach(dq *queue, int (*fn)(void *item));
int dq_count(dq *queue);
void *dq_search(dq *queue, const void *key, int (*cmp)(const void *key, const void *item));
void dq_free(dq *queue);
void dq_release_all();
