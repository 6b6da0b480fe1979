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

    // The slots moved into a new array of `slotCount`; false, and the table
    // as it was, when that array cannot be had.
    bool move_to(size_t slotCount)
    {
        ProbeTable old = *this;
        if (!init(slotCount)) {
            *this = old;
            return false;
        }
        for (size_t i = 0; i <= old.mask; ++i)
            if (!Keys::empty(old.slots[i]))
                *empty_slot_for(old.slots[i]) = old.slots[i];
        count = old.count;
        release_slots(old.slots);
        return true;
    }

    // Room for one more slot. When the larger array cannot be had the old one
    // stays, fuller, as long as one slot stays empty to end every probe;
    // false when not even that is left.
    bool grow()
    {
        if (2 * (count + 1) <= mask + 1)
            return true;
        return move_to(2 * (mask + 1)) || count + 1 < mask + 1;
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

struct Binding {
    unsigned short type;
    short level;
    void *datum;
    Binding *next;
};

// Each interned name's copy follows a header holding the name's hash and
// length, so that a look-up compares bytes only of a name that has the same
// hash and length (the scanner interns every name it reads, and most netlist
// names differ in their last digits only), and the newest variable binding
// of the name, heading the older ones it hides: every variable name is an
// interned name, so its pointer finds its bindings without a table (one keyed
// by name pointer cost a slot array and its doublings in pages, as large as
// the interned names' own).
struct NameHeader {
    Binding *bindings;
    uint32_t hash;
    uint32_t length;
};

NameHeader *header_of(const char *name)
{
    return reinterpret_cast<NameHeader *>(const_cast<char *>(name) - sizeof(NameHeader));
}

// The interned names by hash. A slot holds the copy only, its hash and
// length being in the copy's header: the slot array, doubled as the names
// grow, takes half the pages a slot with them beside the pointer took.
struct InternSlot {
    const char *text; // null: empty slot
};

struct InternKeys {
    static bool empty(const InternSlot &slot) { return !slot.text; }
    static size_t home(const InternSlot &slot) { return header_of(slot.text)->hash; }
};

ProbeTable<InternSlot, InternKeys> interned;

// The names interned last, by their hash: a netlist names a node on the
// statement that makes it and on the next ones, and a kind or parameter word
// on every line, so most names the scanner reads are here, and found without
// reading the large table (a cache miss per name once it outgrows the cache).
// An entry keeps the hash and length beside the copy, so that a miss reads
// no header.
struct RecentName {
    const char *text; // null: none
    uint32_t hash;
    uint32_t length;
};
constexpr size_t kRecentNames = 64;
RecentName recent_names[kRecentNames];

void forget_recent_names()
{
    for (RecentName &r : recent_names)
        r = RecentName{};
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

bool same_name(const RecentName &recent, const char *text, size_t length, uint32_t hash)
{
    return recent.hash == hash && recent.length == length && same_bytes(recent.text, text, length);
}

// The slot holding the name, or the empty slot where it would go.
InternSlot *intern_slot(const char *text, size_t length, uint32_t hash)
{
    return interned.probe(hash, [&](const InternSlot &slot) {
        const NameHeader *header = header_of(slot.text);
        return header->hash == hash && header->length == length && same_bytes(slot.text, text, length);
    });
}

// Every key of the binding tables is an interned name, so a name is its
// pointer: the pointer's bits mixed by a multiplication choose the slot, and
// a look-up compares words only.
size_t pointer_home(const char *name)
{
    uint64_t word = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(name));
    return static_cast<size_t>((word * 0x9E3779B97F4A7C15ull) >> 32);
}

template <typename Value>
struct NameSlot {
    const char *name; // null: empty slot
    Value value;
};

template <typename Value>
struct NameKeys {
    static bool empty(const NameSlot<Value> &slot) { return !slot.name; }
    static size_t home(const NameSlot<Value> &slot) { return pointer_home(slot.name); }
};

template <typename Value>
struct NameIndex {
    ProbeTable<NameSlot<Value>, NameKeys<Value>> table;

    NameSlot<Value> *probe(const char *name)
    {
        return table.probe(pointer_home(name), [name](const NameSlot<Value> &slot) { return slot.name == name; });
    }
    NameSlot<Value> *find(const char *name)
    {
        if (!table.slots || !name)
            return nullptr;
        NameSlot<Value> *slot = probe(name);
        return slot->name ? slot : nullptr;
    }
    // The name's slot, a new one holding a value-initialised value when the
    // name has none; null when no room can be had.
    NameSlot<Value> *find_or_add(const char *name)
    {
        if (!table.slots)
            return nullptr;
        NameSlot<Value> *slot = probe(name);
        if (slot->name)
            return slot;
        if (!table.grow())
            return nullptr;
        slot = probe(name);
        *slot = NameSlot<Value>{name, Value{}};
        ++table.count;
        return slot;
    }
};

constexpr size_t kLeastIndexSlots = 1024;

// The cell bindings stay in a chained table, whose walk order the name store
// is built in; the index finds a name's entry there without walking a chain.
st_table *cell_table = nullptr;
NameIndex<void **> cell_entries;
NameIndex<ip_prim *> primitive_index;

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

// A binding of no name could never be found nor removed: none is kept; nor
// is one made while the interned names are closed.
void push_var_binding(const char *name, int type, int level, void *datum)
{
    if (!name || !interned.slots)
        return;
    NameHeader *header = header_of(name);
    if (Binding *b = new_binding(type, level, datum, header->bindings))
        header->bindings = b;
}

void pop_var_binding(const char *name)
{
    if (!name || !interned.slots)
        return;
    NameHeader *header = header_of(name);
    Binding *top = header->bindings;
    if (!top)
        return;
    header->bindings = top->next;
    mm_free(ip_mem, top);
}

void push_cell_binding(const char *name, int type, void *datum)
{
    void **slot = nullptr;
    int found = cell_table ? st_find_or_add(cell_table, name, &slot) : -1;
    if (found < 0) {
        ip_error(4, nullptr);
        return;
    }
    if (!found && name) {
        NameSlot<void **> *entry = cell_entries.find_or_add(name);
        if (!entry) {
            ip_error(4, nullptr);
            return;
        }
        entry->value = slot;
    }
    Binding *b = new_binding(type, 0, datum, static_cast<Binding *>(*slot));
    if (b)
        *slot = b;
}

void pop_cell_binding(const char *name)
{
    NameSlot<void **> *entry = cell_entries.find(name);
    if (!entry || !*entry->value)
        return;
    void **slot = entry->value;
    Binding *top = static_cast<Binding *>(*slot);
    *slot = top->next;
    mm_free(ip_mem, top);
    if (!*slot) {
        cell_entries.table.erase(entry);
        void *key = const_cast<char *>(name);
        st_delete(cell_table, &key, nullptr);
    }
}

Binding *first_of_type(Binding *b, int type)
{
    for (; b; b = b->next)
        if (type <= 0 || b->type == type)
            return b;
    return nullptr;
}

Binding *find_var_binding(const char *name, int type)
{
    return name && interned.slots ? first_of_type(header_of(name)->bindings, type) : nullptr;
}

Binding *find_cell_binding(const char *name, int type)
{
    NameSlot<void **> *entry = cell_entries.find(name);
    return entry ? first_of_type(static_cast<Binding *>(*entry->value), type) : nullptr;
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
    bool indexes = cell_entries.table.init(kLeastIndexSlots) && primitive_index.table.init(kLeastIndexSlots);
    cell_table = st_init_table(st_ptrcmp, st_ptrhash);
    reserved_expr_names_table = st_init_table(st_ptrcmp, st_ptrhash);
    if (!names || !indexes || !cell_table || !reserved_expr_names_table) {
        ip_error(4, nullptr);
        return 0;
    }
    return 1;
}

void ip_free_tables()
{
    intern_free();
    cell_entries.table.release();
    primitive_index.table.release();
    for (st_table **table : {&cell_table, &reserved_expr_names_table}) {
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
    RecentName &recent = recent_names[(hash ^ (hash >> 16)) & (kRecentNames - 1)];
    if (recent.text && same_name(recent, text, length, hash))
        return recent.text;
    InternSlot *slot = intern_slot(text, length, hash);
    if (slot->text) {
        recent = RecentName{slot->text, hash, static_cast<uint32_t>(length)};
        return slot->text;
    }
    // The empty slot found stays the name's place unless the array grew.
    size_t mask = interned.mask;
    if (!interned.grow()) {
        ip_error(4, nullptr);
        return nullptr;
    }
    constexpr size_t kHeader = sizeof(NameHeader);
    char *block = static_cast<char *>(ip_stack && length < INT32_MAX - kHeader
                                          ? sm_alloc(ip_stack, static_cast<int>(kHeader + length + 1))
                                          : nullptr);
    if (!block) {
        ip_error(4, nullptr);
        return nullptr;
    }
    *reinterpret_cast<NameHeader *>(block) = NameHeader{nullptr, hash, static_cast<uint32_t>(length)};
    char *copy = block + kHeader;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    if (interned.mask != mask)
        slot = intern_slot(copy, length, hash);
    *slot = InternSlot{copy};
    ++interned.count;
    recent = RecentName{copy, hash, static_cast<uint32_t>(length)};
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
    for (RecentName &r : recent_names)
        if (r.text == slot->text)
            r = RecentName{};
    interned.erase(slot);
}

void ip_ins_var(const char *name, int type, void *datum, int level)
{
    push_var_binding(name, type, level, datum);
}

void ip_del_var(const char *name) { pop_var_binding(name); }

void *ip_look_var(const char *name, int *type, int *level)
{
    Binding *b = find_var_binding(name, type ? *type : 0);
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
        push_cell_binding(cell->name, kind, cell);
}

void ip_del_cell(ip_cell *cell)
{
    if (cell)
        pop_cell_binding(cell->name);
}

void ip_ins_cell_as(const char *name, ip_cell *cell, int kind)
{
    if (cell && name)
        push_cell_binding(name, kind, cell);
}

void ip_del_cell_as(const char *name) { pop_cell_binding(name); }

ip_cell *ip_look_cell(const char *name, int kind)
{
    Binding *b = find_cell_binding(name, kind);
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
    if (!primitive_index.table.slots || !primitive || !primitive->name)
        return 0;
    if (primitive_index.find(primitive->name))
        return 0;
    NameSlot<ip_prim *> *slot = primitive_index.find_or_add(primitive->name);
    if (!slot) {
        ip_error(4, nullptr);
        return 0;
    }
    slot->value = primitive;
    return 1;
}

ip_prim *ip_look_prim(const char *name)
{
    NameSlot<ip_prim *> *slot = primitive_index.find(name);
    if (!slot)
        return nullptr;
    ip_prim *primitive = slot->value;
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
