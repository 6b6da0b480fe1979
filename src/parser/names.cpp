// The parser's name tables: interned names (so that every other table compares
// names by pointer), scoped variable and cell bindings where the newest binding
// hides the older ones, and the table of device primitives.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "parser/parse_records.h"
#include "parser/st.h"
#include "qcl/qcl.h"
#include "utils/record_pools.h"
#include "utils/utils.h"

st_table *reserved_expr_names_table = nullptr;

namespace {

// The slot arrays of a large netlist are blocks of megabytes that no later
// request takes at their size: their pages go back to the system at once.
void release_slots(void *slots) { MMdiscard(slots); }

// An open-addressed table with linear probing in one array, kept at most half
// full so that probes stay short. `Keys` tells an empty slot and a slot's
// home index.
template <typename Slot, typename Keys>
struct ProbeTable {
    Slot *slots = nullptr;
    size_t mask = 0; // slot count - 1; the count is a power of two
    size_t count = 0;

    bool init(size_t slotCount)
    {
        auto *fresh = static_cast<Slot *>(qcl_calloc(slotCount, sizeof(Slot)));
        if (!fresh)
            return false;
        slots = fresh;
        mask = slotCount - 1;
        count = 0;
        return true;
    }

    void release()
    {
        if (slots)
            release_slots(slots);
        *this = ProbeTable{};
    }

    // The slot that `same` accepts, or the empty slot where it would go.
    template <typename Same>
    Slot *probe(size_t home, Same same)
    {
        for (size_t i = home & mask;; i = (i + 1) & mask) {
            Slot *slot = &slots[i];
            if (Keys::empty(*slot) || same(*slot))
                return slot;
        }
    }

    Slot *empty_slot_for(const Slot &kept)
    {
        return probe(Keys::home(kept), [](const Slot &) { return false; });
    }

    // Room for one more slot. When the larger array cannot be had the old one
    // stays, fuller, as long as one slot stays empty to end every probe;
    // false when not even that is left.
    bool grow()
    {
        if (2 * (count + 1) <= mask + 1)
            return true;
        ProbeTable old = *this;
        if (!init(2 * (old.mask + 1))) {
            *this = old;
            return count + 1 < mask + 1;
        }
        for (size_t i = 0; i <= old.mask; ++i)
            if (!Keys::empty(old.slots[i]))
                *empty_slot_for(old.slots[i]) = old.slots[i];
        count = old.count;
        release_slots(old.slots);
        return true;
    }

    // Backward-shift deletion: each later slot of the probe run moves into
    // the gap unless its home lies cyclically in (gap, itself], so no probe
    // stops early at the emptied slot and no tombstones build up.
    void erase(Slot *slot)
    {
        size_t gap = static_cast<size_t>(slot - slots);
        for (size_t i = (gap + 1) & mask; !Keys::empty(slots[i]); i = (i + 1) & mask) {
            size_t home = Keys::home(slots[i]) & mask;
            bool homeInRun = gap <= i ? (gap < home && home <= i) : (gap < home || home <= i);
            if (homeInRun)
                continue;
            slots[gap] = slots[i];
            gap = i;
        }
        slots[gap] = Slot{};
        --count;
    }
};

// The interned names: the name copies with each name's hash and length
// beside it, so that a look-up compares bytes only of a name that has the
// same hash and length (the scanner interns every name it reads, and most
// netlist names differ in their last digits only).
struct InternSlot {
    const char *text; // null: empty slot
    uint32_t hash;
    uint32_t length;
};

struct InternKeys {
    static bool empty(const InternSlot &slot) { return !slot.text; }
    static size_t home(const InternSlot &slot) { return slot.hash; }
};

ProbeTable<InternSlot, InternKeys> interned;

// The names interned last, by their hash: a netlist names a node on the
// statement that makes it and on the next ones, and a kind or parameter word
// on every line, so most names the scanner reads are here, and found without
// reading the large table (a cache miss per name once it outgrows the cache).
constexpr size_t kRecentNames = 64;
InternSlot recent_names[kRecentNames];

void forget_recent_names()
{
    for (InternSlot &r : recent_names)
        r = InternSlot{};
}

uint32_t name_hash(const char *text, size_t length)
{
    // FNV-1a: every byte moves every bit of the hash, which the low bits
    // that choose the slot depend on.
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < length; ++i)
        h = (h ^ static_cast<unsigned char>(text[i])) * 16777619u;
    return h;
}

void intern_free()
{
    interned.release();
    forget_recent_names();
}

// Names are short: a loop settles them without a library call.
bool same_bytes(const char *a, const char *b, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

bool same_name(const InternSlot &slot, const char *text, size_t length, uint32_t hash)
{
    return slot.hash == hash && slot.length == length && same_bytes(slot.text, text, length);
}

// The slot holding the name, or the empty slot where it would go.
InternSlot *intern_slot(const char *text, size_t length, uint32_t hash)
{
    return interned.probe(hash, [&](const InternSlot &slot) { return same_name(slot, text, length, hash); });
}

st_table *var_table = nullptr;
st_table *cell_table = nullptr;
st_table *prim_table = nullptr;

struct Binding {
    unsigned short type;
    short level;
    void *datum;
    Binding *next;
};

Binding *new_binding(int type, int level, void *datum, Binding *next)
{
    Binding *b = static_cast<Binding *>(mm_alloc(ip_mem, sizeof(Binding)));
    if (!b) {
        ip_error(4, nullptr);
        return nullptr;
    }
    b->type = static_cast<unsigned short>(type);
    b->level = static_cast<short>(level);
    b->datum = datum;
    b->next = next;
    return b;
}

void push_binding(st_table *table, const char *name, int type, int level, void *datum)
{
    void **slot = nullptr;
    if (!table || st_find_or_add(table, name, &slot) < 0) {
        ip_error(4, nullptr);
        return;
    }
    Binding *b = new_binding(type, level, datum, static_cast<Binding *>(*slot));
    if (b)
        *slot = b;
}

void pop_binding(st_table *table, const char *name)
{
    void **slot = nullptr;
    if (!table || !name || !st_find(table, name, &slot) || !*slot)
        return;
    Binding *top = static_cast<Binding *>(*slot);
    *slot = top->next;
    mm_free(ip_mem, top);
    if (!*slot) {
        void *key = const_cast<char *>(name);
        st_delete(table, &key, nullptr);
    }
}

Binding *first_of_type(Binding *b, int type)
{
    for (; b; b = b->next)
        if (type <= 0 || b->type == type)
            return b;
    return nullptr;
}

Binding *find_binding(st_table *table, const char *name, int type)
{
    void *head = nullptr;
    if (!table || !name || !st_lookup(table, name, &head))
        return nullptr;
    return first_of_type(static_cast<Binding *>(head), type);
}

void (*cell_visitor)(ip_cell *) = nullptr;
st_retval visit_cell(char *, char *record, char *)
{
    Binding *b = reinterpret_cast<Binding *>(record);
    if (b && cell_visitor)
        cell_visitor(static_cast<ip_cell *>(b->datum));
    return ST_CONTINUE;
}
} // namespace

int ip_init_tables()
{
    forget_recent_names();
    bool names = interned.init(1024);
    var_table = st_init_table(st_ptrcmp, st_ptrhash);
    cell_table = st_init_table(st_ptrcmp, st_ptrhash);
    prim_table = st_init_table(st_ptrcmp, st_ptrhash);
    reserved_expr_names_table = st_init_table(st_ptrcmp, st_ptrhash);
    if (!names || !var_table || !cell_table || !prim_table || !reserved_expr_names_table) {
        ip_error(4, nullptr);
        return 0;
    }
    return 1;
}

void ip_free_tables()
{
    intern_free();
    for (st_table **table : {&var_table, &cell_table, &prim_table, &reserved_expr_names_table}) {
        if (*table)
            st_free_table(*table);
        *table = nullptr;
    }
}

const char *ip_add_name(const char *text) { return text ? ip_add_name_length(text, std::strlen(text)) : nullptr; }

const char *ip_add_name_length(const char *text, size_t length)
{
    if (!interned.slots || length >= UINT32_MAX) {
        ip_error(4, nullptr);
        return nullptr;
    }
    uint32_t hash = name_hash(text, length);
    InternSlot &recent = recent_names[(hash ^ (hash >> 16)) & (kRecentNames - 1)];
    if (recent.text && same_name(recent, text, length, hash))
        return recent.text;
    InternSlot *slot = intern_slot(text, length, hash);
    if (slot->text) {
        recent = *slot;
        return slot->text;
    }
    if (!interned.grow()) {
        ip_error(4, nullptr);
        return nullptr;
    }
    char *copy = static_cast<char *>(ip_stack && length < INT32_MAX ? sm_alloc(ip_stack, static_cast<int>(length + 1))
                                                                    : nullptr);
    if (!copy) {
        ip_error(4, nullptr);
        return nullptr;
    }
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    slot = intern_slot(copy, length, hash);
    *slot = InternSlot{copy, hash, static_cast<uint32_t>(length)};
    ++interned.count;
    recent = *slot;
    return copy;
}

const char *ip_look_name(const char *text)
{
    if (!interned.slots || !text)
        return nullptr;
    size_t length = std::strlen(text);
    return intern_slot(text, length, name_hash(text, length))->text;
}

void ip_free_name(const char *text)
{
    if (!interned.slots || !text)
        return;
    size_t length = std::strlen(text);
    InternSlot *slot = intern_slot(text, length, name_hash(text, length));
    if (!slot->text)
        return;
    for (InternSlot &r : recent_names)
        if (r.text == slot->text)
            r = InternSlot{};
    interned.erase(slot);
}

void ip_ins_var(const char *name, int type, void *datum, int level)
{
    push_binding(var_table, name, type, level, datum);
}

void ip_del_var(const char *name) { pop_binding(var_table, name); }

void *ip_look_var(const char *name, int *type, int *level)
{
    Binding *b = find_binding(var_table, name, type ? *type : 0);
    if (!b)
        return nullptr;
    if (type && *type <= 0)
        *type = b->type;
    if (level)
        *level = b->level;
    return b->datum;
}

void ip_ins_cell(ip_cell *cell, int kind)
{
    if (cell && cell->name)
        push_binding(cell_table, cell->name, kind, 0, cell);
}

void ip_del_cell(ip_cell *cell)
{
    if (cell)
        pop_binding(cell_table, cell->name);
}

void ip_ins_cell_as(const char *name, ip_cell *cell, int kind)
{
    if (cell && name)
        push_binding(cell_table, name, kind, 0, cell);
}

void ip_del_cell_as(const char *name) { pop_binding(cell_table, name); }

ip_cell *ip_look_cell(const char *name, int kind)
{
    Binding *b = find_binding(cell_table, name, kind);
    return b ? static_cast<ip_cell *>(b->datum) : nullptr;
}

void ip_foreach_cell(void (*fn)(ip_cell *cell))
{
    if (!cell_table)
        return;
    cell_visitor = fn;
    st_foreach(cell_table, visit_cell, nullptr);
    cell_visitor = nullptr;
}

int ip_ins_prim(ip_prim *primitive)
{
    if (!prim_table || !primitive || !primitive->name)
        return 0;
    if (st_lookup(prim_table, primitive->name, nullptr))
        return 0;
    if (st_add_direct(prim_table, primitive->name, primitive) < 0) {
        ip_error(4, nullptr);
        return 0;
    }
    return 1;
}

ip_prim *ip_look_prim(const char *name)
{
    void *found = nullptr;
    if (!prim_table || !name || !st_lookup(prim_table, name, &found))
        return nullptr;
    auto *primitive = static_cast<ip_prim *>(found);
    if (primitive->make_tables)
        primitive->make_tables(primitive);
    return primitive;
}

int ip_look_id(const char *name, int count, const ip_param *table, int *id)
{
    int low = 0, high = count - 1;
    while (low <= high) {
        int middle = (low + high) / 2;
        ip_param key{};
        key.name = name;
        int order = ip_cmpparam(&key, &table[middle]);
        if (order == 0) {
            if (id)
                *id = table[middle].id;
            return 1;
        }
        if (order < 0)
            high = middle - 1;
        else
            low = middle + 1;
    }
    return 0;
}

const char *ip_call_id(int position, const char *name)
{
    static char buffer[32];
    if (name)
        return name;
    std::snprintf(buffer, sizeof buffer, "%d", position);
    return buffer;
}

int ip_tag_models(int x) { return x; }
