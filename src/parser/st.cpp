/*
 * Implements a chained hash table with caller-supplied compare and hash functions. A key is
 * reduced to a bin number, and that bin's linked chain is searched; insertions go to the chain's
 * head and may first enlarge the bin array. Entries come from slabs owned by the table, and
 * removed ones go onto a spare list that is used before any slab, so entry memory is released only
 * with the whole table. Keys and records are stored as bare pointers: nothing here copies or frees
 * what they point to.
 */
#include "parser/st.h"

#include <algorithm>
#include <cstdint>

#include "qcl/qcl.h"

// The hash is h * 997 + byte in wrapping 32-bit arithmetic, then its magnitude modulo bins, which
// must be positive. For "ab" and 11 bins: 97 * 997 + 98 = 96807, and 96807 % 11 = 7.
int st_strhash(const char *text, int bins)
{
    uint32_t h = 0;
    // Going through signed char makes a byte such as 0xE9 count as -23 whether or not plain char
    // is signed, so bin numbers agree across platforms.
    for (const char *c = text; *c; ++c)
        h = h * 997u + static_cast<uint32_t>(static_cast<int>(static_cast<signed char>(*c)));
    int32_t value = static_cast<int32_t>(h);
    // |INT_MIN| does not fit; the unsigned magnitude does.
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    return static_cast<int>(magnitude % static_cast<uint32_t>(bins));
}

// The key is the number itself held in a pointer, never dereferenced. The sign is dropped, so 13
// and -13 both land in bin 2 of 11; the comparison still tells them apart.
int st_numhash(const char *key, int bins)
{
    intptr_t value = reinterpret_cast<intptr_t>(key);
    uintptr_t magnitude = value < 0 ? 0u - static_cast<uintptr_t>(value) : static_cast<uintptr_t>(value);
    return static_cast<int>(magnitude % static_cast<uintptr_t>(bins));
}

// The two low bits are dropped because aligned addresses have them zero and they would spread
// nothing. Address 0x1000 gives 1024 % 11 = 1.
int st_ptrhash(const char *key, int bins)
{
    return static_cast<int>((reinterpret_cast<uintptr_t>(key) >> 2) % static_cast<uintptr_t>(bins));
}

// The difference of two words, reduced to its sign so that it fits an int.
int st_numcmp(const char *a, const char *b)
{
    intptr_t x = reinterpret_cast<intptr_t>(a), y = reinterpret_cast<intptr_t>(b);
    return x == y ? 0 : (x < y ? -1 : 1);
}

int st_ptrcmp(const char *a, const char *b) { return st_numcmp(a, b); }

// A run of entries taken with one allocation. The first slab of a table is
// small (most tables stay small); each further one doubles up to a bound, so
// a table of n entries makes about log2(n) + n / kLargestSlab allocations.
struct st_entry_slab {
    st_entry_slab *next;
    long capacity;
    // The entries start directly behind the header in the same allocation, which is why the
    // header's size must be a multiple of their alignment.
    st_table_entry *entries() { return reinterpret_cast<st_table_entry *>(this + 1); }
};
static_assert(sizeof(st_entry_slab) % alignof(st_table_entry) == 0, "slab header keeps entries aligned");

namespace {
constexpr long kFirstSlab = 4;
constexpr long kLargestSlab = 512;
unsigned long tables_made = 0; // the serial of the table made last
}

// Returns an entry with unset fields, which the caller must fill, or null when memory runs out.
// Spare entries go first, then the newest slab; older slabs are already handed out in full, since
// a new one is made only when slab_room is 0. Capacities run 4, 8, 16 and so on up to 512.
static st_table_entry *take_entry(st_table *table)
{
    if (st_table_entry *entry = table->spare_entries) {
        table->spare_entries = entry->next;
        return entry;
    }
    if (table->slab_room == 0) {
        long capacity = table->slabs ? std::min(2 * table->slabs->capacity, kLargestSlab) : kFirstSlab;
        auto *slab = static_cast<st_entry_slab *>(
            qcl_malloc(sizeof(st_entry_slab) + static_cast<size_t>(capacity) * sizeof(st_table_entry)));
        if (!slab)
            return nullptr;
        slab->next = table->slabs;
        slab->capacity = capacity;
        table->slabs = slab;
        table->slab_room = static_cast<int>(capacity);
    }
    st_entry_slab *slab = table->slabs;
    // slab_room counts down while the index counts up: with capacity 4 and room 4 this yields
    // index 0 and leaves room 3.
    return slab->entries() + (slab->capacity - table->slab_room--);
}

// A removed entry waits for the table's next insertion.
static void give_back(st_table *table, st_table_entry *entry)
{
    entry->next = table->spare_entries;
    table->spare_entries = entry;
}

// Both of these comparisons give 0 exactly when the two words are identical, so callers may
// replace the indirect call by a plain ==.
static bool word_table(const st_table *table)
{
    return table->compare == st_numcmp || table->compare == st_ptrcmp;
}

static bool keys_equal(const st_table *table, const char *a, const char *b)
{
    return word_table(table) ? a == b : table->compare(a, b) == 0;
}

static int bin_of(const st_table *table, const char *key)
{
    // Repeats the formula of st_ptrhash inline to save the indirect call; the two must stay
    // identical, or the bin would depend on who computed it.
    if (table->hash == st_ptrhash)
        return static_cast<int>((reinterpret_cast<uintptr_t>(key) >> 2) %
                                static_cast<uintptr_t>(table->bin_count));
    return table->hash(key, table->bin_count);
}

st_table *st_init_table_with_params(st_compare_fn compare, st_hash_fn hash, int size, int density,
                                    double growth, int moveToFront)
{
    // At least one bin must exist, as the hash functions divide by the bin count.
    if (size <= 0)
        size = 1;
    st_table *table = static_cast<st_table *>(qcl_malloc(sizeof(st_table)));
    if (!table)
        return nullptr;
    table->compare = compare;
    table->hash = hash;
    table->bin_count = size;
    table->entry_count = 0;
    table->density_limit = density;
    table->move_to_front = moveToFront;
    table->growth = growth;
    table->spare_entries = nullptr;
    table->slabs = nullptr;
    table->slab_room = 0;
    table->serial = ++tables_made;
    // Zeroed memory makes each bin an empty chain.
    table->bins = static_cast<st_table_entry **>(qcl_calloc(static_cast<size_t>(size), sizeof(st_table_entry *)));
    if (!table->bins) {
        gmem_kv_free(table);
        return nullptr;
    }
    return table;
}

st_table *st_init_table(st_compare_fn compare, st_hash_fn hash)
{
    // With 11 bins and a density of 5, the table first grows when the 56th entry is added.
    return st_init_table_with_params(compare, hash, 11, 5, 2.0, 0);
}

void st_free_table(st_table *table)
{
    if (!table)
        return;
    // Walking the slabs releases live and spare entries alike, so the chains need no visit. The
    // link is read before its slab is freed.
    for (st_entry_slab *slab = table->slabs; slab;) {
        st_entry_slab *next = slab->next;
        gmem_kv_free(slab);
        slab = next;
    }
    gmem_kv_free(table->bins);
    gmem_kv_free(table);
}

static st_table_entry *find_entry(const st_table *table, const char *key)
{
    st_table_entry *entry = table->bins[bin_of(table, key)];
    // The kind of key is settled once per look-up, not at every entry of
    // the chain.
    if (word_table(table)) {
        while (entry && entry->key != key)
            entry = entry->next;
        return entry;
    }
    while (entry && table->compare(key, entry->key) != 0)
        entry = entry->next;
    return entry;
}

// When the new bin array cannot be had the table keeps its old bins: it stays
// correct, only its chains grow longer.
static void rehash(st_table *table)
{
    int count = static_cast<int>(table->growth * table->bin_count);
    // Keeps the bin count odd: 11 * 2.0 = 22 becomes 23, and the next growth gives 47.
    if (count % 2 == 0)
        ++count;
    // A growth factor of 1.0 or less ends here, leaving the bins as they are.
    if (count <= table->bin_count)
        return;
    st_table_entry **bins =
        static_cast<st_table_entry **>(qcl_calloc(static_cast<size_t>(count), sizeof(st_table_entry *)));
    if (!bins)
        return;
    st_table_entry **old = table->bins;
    int oldCount = table->bin_count;
    table->bins = bins;
    table->bin_count = count;
    table->entry_count = 0;
    // Entries are relinked, not moved, so record addresses handed out earlier stay valid. Each
    // goes to the head of its new chain, which reverses the order of those that stay together.
    for (int i = 0; i < oldCount; ++i) {
        st_table_entry *entry = old[i];
        while (entry) {
            st_table_entry *next = entry->next;
            int bin = bin_of(table, entry->key);
            entry->next = bins[bin];
            bins[bin] = entry;
            ++table->entry_count;
            entry = next;
        }
    }
    gmem_kv_free(old);
}

// Makes no check for an existing key. The entry is obtained before anything changes, so a null
// return leaves the chains and count untouched.
static st_table_entry *add_entry(st_table *table, const char *key, const void *value)
{
    st_table_entry *entry = take_entry(table);
    if (!entry)
        return nullptr;
    if (table->entry_count / table->bin_count >= table->density_limit)
        rehash(table);
    // The bin is computed after the possible rehash, which changes the bin count.
    int bin = bin_of(table, key);
    entry->key = const_cast<char *>(key);
    entry->record = static_cast<char *>(const_cast<void *>(value));
    entry->next = table->bins[bin];
    table->bins[bin] = entry;
    ++table->entry_count;
    return entry;
}

int st_lookup(st_table *table, const char *key, void **value)
{
    st_table_entry *entry = find_entry(table, key);
    if (!entry)
        return 0;
    if (value)
        *value = entry->record;
    return 1;
}

// Returns 1 when an existing record was replaced, 0 when an entry was added and -1 when memory ran
// out. A replacement keeps the key pointer stored first, so that key must outlive the entry.
int st_insert(st_table *table, const char *key, const void *value)
{
    if (st_table_entry *entry = find_entry(table, key)) {
        entry->record = static_cast<char *>(const_cast<void *>(value));
        return 1;
    }
    return add_entry(table, key, value) ? 0 : -1;
}

// Skips the search, so the caller must know that the key is absent. A duplicate would leave two
// entries in one chain, and a later rehash could change which is found first.
int st_add_direct(st_table *table, const char *key, const void *value)
{
    return add_entry(table, key, value) ? 0 : -1;
}

// Returns 1 if found, 0 if added with a null record, -1 on failure with the slot untouched. The
// slot points into the entry and holds until that entry is removed or the table freed.
int st_find_or_add(st_table *table, const char *key, void ***slot)
{
    st_table_entry *entry = find_entry(table, key);
    int found = entry != nullptr;
    if (!entry && !(entry = add_entry(table, key, nullptr)))
        return -1;
    if (slot)
        *slot = reinterpret_cast<void **>(&entry->record);
    return found;
}

int st_find(st_table *table, const char *key, void ***slot)
{
    st_table_entry *entry = find_entry(table, key);
    if (!entry)
        return 0;
    if (slot)
        *slot = reinterpret_cast<void **>(&entry->record);
    return 1;
}

// On success *key is replaced by the stored key pointer, which may differ from the one passed in,
// so that the caller can release it. If nothing matches, both outputs stay as they were.
int st_delete(st_table *table, void **key, void **value)
{
    const char *wanted = static_cast<const char *>(*key);
    // link addresses the pointer that leads to the current entry, so the first entry of a bin is
    // unlinked like any other.
    st_table_entry **link = &table->bins[bin_of(table, wanted)];
    for (st_table_entry *entry = *link; entry; link = &entry->next, entry = *link) {
        if (!keys_equal(table, wanted, entry->key))
            continue;
        *link = entry->next;
        --table->entry_count;
        if (value)
            *value = entry->record;
        *key = entry->key;
        give_back(table, entry);
        return 1;
    }
    return 0;
}

// The callback should remove the current entry by returning ST_DELETE and must not insert into the
// table: a rehash would free the bin array that this loop's link points into.
void st_foreach(st_table *table, st_foreach_fn callback, char *arg)
{
    for (int i = 0; i < table->bin_count; ++i) {
        st_table_entry **link = &table->bins[i];
        while (st_table_entry *entry = *link) {
            st_retval verdict = callback(entry->key, entry->record, arg);
            if (verdict == ST_STOP)
                return;
            if (verdict == ST_DELETE) {
                *link = entry->next;
                --table->entry_count;
                give_back(table, entry);
                // link stays put, as it now leads to the entry after the removed one.
                continue;
            }
            link = &entry->next;
        }
    }
}

// The copy shares keys and records with the original. Having equal bin counts, entries go to the
// same bin index without hashing, though each chain comes out reversed.
st_table *st_copy(const st_table *table)
{
    st_table *copy = st_init_table_with_params(table->compare, table->hash, table->bin_count,
                                               table->density_limit, table->growth, table->move_to_front);
    if (!copy)
        return nullptr;
    for (int i = 0; i < table->bin_count; ++i) {
        for (st_table_entry *entry = table->bins[i]; entry; entry = entry->next) {
            st_table_entry *dup = take_entry(copy);
            if (!dup) {
                st_free_table(copy);
                return nullptr;
            }
            dup->key = entry->key;
            dup->record = entry->record;
            dup->next = copy->bins[i];
            copy->bins[i] = dup;
        }
    }
    copy->entry_count = table->entry_count;
    return copy;
}
