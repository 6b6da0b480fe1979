// Singly linked list with a cursor that insertions, deletions and searches move.
// Invariant: while the cursor is set, beforeCursor is its predecessor (null at the head).
#include <cstring>

#include "qcl/qcl.h"
#include "utils/utils.h"

namespace {

// With copyElements the node owns a private copy of the element; otherwise it borrows the caller's
// pointer, which must outlive the node.
ListNode *make_node(List *list, const void *element)
{
    ListNode *node = static_cast<ListNode *>(gmem_kv_malloc(1, sizeof(ListNode)));
    if (!node)
        return nullptr;
    node->next = nullptr;
    if (list->copyElements) {
        // At least one byte is requested even for a zero elementSize. The cleared block also
        // serves a null element, which is stored as zeros.
        void *copy = gmem_kv_calloc(1, (size_t)(list->elementSize > 0 ? list->elementSize : 1));
        if (!copy) {
            gmem_kv_free(node);
            return nullptr;
        }
        if (element)
            std::memcpy(copy, element, (size_t)list->elementSize);
        node->element = copy;
    } else {
        node->element = const_cast<void *>(element);
    }
    return node;
}

void free_node(List *list, ListNode *node)
{
    if (list->copyElements)
        gmem_kv_free(node->element);
    gmem_kv_free(node);
}

// Walks from the head, since nodes have no back link; the head itself gives null.
ListNode *predecessor(List *list, ListNode *node)
{
    ListNode *before = nullptr;
    for (ListNode *n = list->head; n && n != node; n = n->next)
        before = n;
    return before;
}

// Appends after the last node, walking from `from` (or the head); the former
// last node becomes the node before the cursor. Without a cursor, inserting
// before or after it means the same.
void append_at_end(List *list, ListNode *node, ListNode *from)
{
    // The list must not be empty here; ListInsert deals with that case before it calls.
    ListNode *last = from ? from : list->head;
    while (last->next)
        last = last->next;
    last->next = node;
    list->beforeCursor = last;
}

} // namespace

int ListInit(List *list, int elementSize, int copyElements)
{
    if (!list)
        return 0;
    list->head = list->cursor = list->beforeCursor = nullptr;
    list->elementSize = elementSize;
    list->count = 0;
    list->copyElements = copyElements;
    return 1;
}

// The position is 0 for the head, 1 before the cursor, 2 after it and 3 for the end. The new node
// becomes the cursor, and a failed insertion leaves the list unchanged.
int ListInsert(List *list, int where, const void *element)
{
    if (!list || where < 0 || where > 3)
        return 0;
    ListNode *node = make_node(list, element);
    if (!node)
        return 0;
    if (!list->head) {
        list->head = list->cursor = node;
        list->beforeCursor = nullptr;
        list->count = 1;
        return 1;
    }
    switch (where) {
    case 0:
        node->next = list->head;
        list->head = node;
        list->beforeCursor = nullptr;
        break;
    case 1:
        if (!list->cursor) {
            append_at_end(list, node, list->beforeCursor);
            break;
        }
        // beforeCursor needs no change: the old cursor's predecessor is now the new node's.
        node->next = list->cursor;
        if (list->beforeCursor)
            list->beforeCursor->next = node;
        else
            list->head = node;
        break;
    case 2:
        if (!list->cursor) {
            append_at_end(list, node, list->beforeCursor);
            break;
        }
        node->next = list->cursor->next;
        list->cursor->next = node;
        list->beforeCursor = list->cursor;
        break;
    case 3:
        // Any known position is nearer the end than the head, so the walk starts there.
        append_at_end(list, node, list->cursor ? list->cursor : list->beforeCursor);
        break;
    }
    list->cursor = node;
    ++list->count;
    return 1;
}

void ListDelete(List *list, ListDispose dispose, void *userData)
{
    if (!list || !list->cursor)
        return;
    ListNode *node = list->cursor;
    if (list->beforeCursor)
        list->beforeCursor->next = node->next;
    else
        list->head = node->next;
    // beforeCursor still precedes the successor. Deleting the last node leaves a null cursor with
    // beforeCursor on the new last node, from which append_at_end resumes.
    list->cursor = node->next;
    // Runs before free_node, which releases a copied element.
    if (dispose)
        dispose(node->element, userData);
    free_node(list, node);
    --list->count;
}

// As the visitor of ListForEach it empties the list, because the answer 2 removes the visited
// node.
int ListBlast(void *, void *) { return 2; }

// The visitor's answer steers the walk: 1 stops with the cursor on that node and returns 0, 2
// removes the node, and other values go on.
int ListForEach(List *list, ListVisit visit, void *userData)
{
    if (!list)
        return 1;
    ListNode *before = nullptr;
    ListNode *node = list->head;
    while (node) {
        int answer = visit(node->element, userData);
        if (answer == 1) {
            list->cursor = node;
            list->beforeCursor = before;
            return 0;
        }
        // Read before the node may be freed.
        ListNode *next = node->next;
        if (answer == 2) {
            if (before)
                before->next = next;
            else
                list->head = next;
            free_node(list, node);
            --list->count;
        } else {
            before = node;
        }
        node = next;
    }
    // The old cursor may have been a removed node, so a finished walk sets it afresh, as the early
    // stop does.
    list->cursor = list->head;
    list->beforeCursor = nullptr;
    return 1;
}

// A search from the cursor tests the cursor's own node first, so ListNext must be called to reach
// a further match. Without a match the cursor stays put.
void *ListSearch(List *list, int fromCursor, const void *key, DynCompare compare)
{
    if (!list)
        return nullptr;
    ListNode *before = fromCursor ? list->beforeCursor : nullptr;
    ListNode *node = fromCursor ? list->cursor : list->head;
    for (; node; before = node, node = node->next)
        if (compare(key, node->element) == 0) {
            list->cursor = node;
            list->beforeCursor = before;
            return node->element;
        }
    return nullptr;
}

// Stepping off the last node leaves a null cursor and keeps that node in beforeCursor.
void ListNext(List *list)
{
    if (!list || !list->cursor)
        return;
    list->beforeCursor = list->cursor;
    list->cursor = list->cursor->next;
}

void ListReset(List *list)
{
    if (!list)
        return;
    list->cursor = list->head;
    list->beforeCursor = nullptr;
}

void ListLast(List *list)
{
    if (!list || !list->head)
        return;
    ListNode *node = list->cursor ? list->cursor : list->head;
    ListNode *before = list->cursor ? list->beforeCursor : nullptr;
    while (node->next) {
        before = node;
        node = node->next;
    }
    list->cursor = node;
    // Without a known predecessor it is looked up from the head; a single-node list still gives
    // null.
    list->beforeCursor = before ? before : predecessor(list, node);
}
