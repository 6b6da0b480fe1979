// Separately chained hash tables with one-word keys and records. The parser's
// name tables, the circuit hierarchy, the flat design and the re-initialisation
// table all use them. Keys and records are never copied or freed by a table.
// Entries come from slabs the table owns (a block per entry cost more in
// headers than the entry itself); a deleted entry is kept for the table's next
// insertion and the slabs go with the table.
#pragma once

typedef int (*st_compare_fn)(const char *a, const char *b);
typedef int (*st_hash_fn)(const char *key, int bins);

struct st_table_entry {
    char *key;
    char *record;
    st_table_entry *next;
};

struct st_table {
    st_compare_fn compare; // 0 when two keys are equal
    st_hash_fn hash;       // bin index in [0, bin_count)
    int bin_count;
    int entry_count;
    int density_limit;     // grow when entry_count / bin_count reaches it
    int move_to_front;     // kept for callers that set it; entries never move
    double growth;
    st_table_entry **bins;
    st_table_entry *spare_entries; // deleted entries, linked through next
    struct st_entry_slab *slabs;    // newest first; the newest may have room left
    int slab_room;                  // entries of the newest slab not yet handed out
    unsigned long serial;           // the table's number among all made, never reused
};

// What a walk callback asks for.
enum st_retval { ST_CONTINUE = 0, ST_STOP = 1, ST_DELETE = 2 };
typedef st_retval (*st_foreach_fn)(char *key, char *record, char *arg);

st_table *st_init_table(st_compare_fn compare, st_hash_fn hash);
st_table *st_init_table_with_params(st_compare_fn compare, st_hash_fn hash, int size, int density,
                                    double growth, int moveToFront);
void st_free_table(st_table *table);
int st_lookup(st_table *table, const char *key, void **value);
int st_insert(st_table *table, const char *key, const void *value);
int st_add_direct(st_table *table, const char *key, const void *value);
int st_find_or_add(st_table *table, const char *key, void ***slot);
int st_find(st_table *table, const char *key, void ***slot);
int st_delete(st_table *table, void **key, void **value);
void st_foreach(st_table *table, st_foreach_fn callback, char *arg);
st_table *st_copy(const st_table *table);

int st_strhash(const char *text, int bins);
int st_numhash(const char *key, int bins);
int st_ptrhash(const char *key, int bins);
int st_numcmp(const char *a, const char *b);
int st_ptrcmp(const char *a, const char *b);
