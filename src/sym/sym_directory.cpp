// Named directories and their entries: path names, scoped lookup, creation,
// deletion that respects references, name rules and the diagnostic listing.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "sym/sym_internal.h"
#include "utils/record_pools.h"
#include "utils/utils.h"

namespace {

int generated_name_counter = 0;
char path_buffer[128];

const char *const outlawed_names[] = {"if", "then", "else", "endif", "not",
                                      "equals", "notequals", "and", "or"};

bool is_name_start(char c) { return std::isalpha((unsigned char)c) || c == '_' || c == '~'; }
bool is_name_char(char c) { return std::isalnum((unsigned char)c) || c == '_' || c == '~'; }

// A zeroed directory or entry record with its name text right behind it in
// the same block (one allocation instead of two; the record is released whole),
// from the set-up records' shared manager: a circuit makes one directory per
// instance and node.
// An empty name becomes a generated one, "__" and a counter.
template <typename Record>
Record *new_named_record(const char *name)
{
    char generated[32];
    if (!name || !*name) {
        std::snprintf(generated, sizeof generated, "__%d", generated_name_counter++);
        name = generated;
    }
    size_t bytes = std::strlen(name) + 1;
    auto *record = static_cast<Record *>(record_alloc(sizeof(Record) + bytes));
    if (!record) {
        gsym_status = SYM_OUT_OF_MEMORY;
        return nullptr;
    }
    record->name = reinterpret_cast<char *>(record + 1);
    std::memcpy(record->name, name, bytes);
    return record;
}

// A component of a directory path: a base name without primes.
bool is_valid_component(const std::string &component)
{
    if (component.empty() || !is_name_start(component[0]))
        return false;
    for (char c : component)
        if (!is_name_char(c))
            return false;
    return !_SYM_is_reserved_name(component.c_str()) && !_SYM_is_outlawed_name(component.c_str());
}

bool is_valid_base_name(const char *name)
{
    if (!name || !*name || _SYM_is_reserved_name(name) || _SYM_is_outlawed_name(name))
        return false;
    if (!is_name_start(name[0]))
        return false;
    const char *p = name + 1;
    while (is_name_char(*p))
        ++p;
    while (*p == '\'')
        ++p;
    return *p == '\0';
}

// Splits "dir.part.base" at its last dot; `has_directory` tells whether a dot was there.
void split_last(const char *path, std::string &directory, std::string &base, bool &has_directory)
{
    const char *dot = std::strrchr(path, '.');
    has_directory = dot != nullptr;
    if (dot) {
        directory.assign(path, dot - path);
        base.assign(dot + 1);
    } else {
        directory.clear();
        base.assign(path);
    }
}

sym_entry *as_entry(sym_directory *directory) { return reinterpret_cast<sym_entry *>(directory); }

// Name -> first item of that name in list order (the newest), with the number
// of items sharing the name. The lists keep their order for listing and
// resolution; the hash only answers look-ups once a directory grows long, as
// a flattened circuit's top level with thousands of instances does.
//
// Open addressing with linear probing in one array: a slot holds the first
// item (whose own name is the key), the count and the name's hash, so an
// index of n names is one block of about 32n bytes, not a node per name.
// Removal shifts the following run back, so no tombstones build up.
template <typename Item>
class NameTable {
public:
    struct Slot {
        Item *first; // null: empty
        int count;
        uint32_t hash;
    };

    Slot *find(const char *name) { return find(name, hash_of(name)); }

    // A name met again while walking a list newest first: it only counts.
    void add_older(Item *item)
    {
        uint32_t hash = hash_of(item->name);
        if (Slot *slot = find(item->name, hash))
            ++slot->count;
        else
            insert(Slot{item, 1, hash});
    }

    // A name put at the head of its list: it wins the look-up.
    void add_newest(Item *item) { add_newest(item, hash_of(item->name)); }

    void add_newest(Item *item, uint32_t hash)
    {
        if (Slot *slot = find(item->name, hash)) {
            slot->first = item;
            ++slot->count;
        } else {
            insert(Slot{item, 1, hash});
        }
    }

    // A name the table is known not to hold yet.
    void add_absent(Item *item, uint32_t hash) { insert(Slot{item, 1, hash}); }

    void erase(Slot *slot)
    {
        size_t mask = slots_.size() - 1;
        size_t hole = static_cast<size_t>(slot - slots_.data());
        for (size_t next = (hole + 1) & mask; slots_[next].first; next = (next + 1) & mask) {
            size_t home = slots_[next].hash & mask;
            // The entry may fill the hole unless its home lies cyclically in (hole, next].
            bool stays = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
            if (!stays) {
                slots_[hole] = slots_[next];
                hole = next;
            }
        }
        slots_[hole] = Slot{nullptr, 0, 0};
        --used_;
    }

    static uint32_t hash_of(const char *name)
    {
        uint32_t hash = 2166136261u;
        for (const unsigned char *c = reinterpret_cast<const unsigned char *>(name); *c; ++c)
            hash = (hash ^ *c) * 16777619u;
        return hash;
    }

    Slot *find(const char *name, uint32_t hash)
    {
        if (slots_.empty())
            return nullptr;
        size_t mask = slots_.size() - 1;
        for (size_t at = hash & mask; slots_[at].first; at = (at + 1) & mask)
            if (slots_[at].hash == hash && std::strcmp(slots_[at].first->name, name) == 0)
                return &slots_[at];
        return nullptr;
    }

    size_t size() const { return used_; }

    // Room for `names` names in all, so that a run of insertions known in
    // advance makes no doubling on the way. Throws std::bad_alloc.
    void reserve(size_t names)
    {
        size_t count = slots_.empty() ? 32 : slots_.size();
        while (count < 2 * names)
            count *= 2;
        if (count != slots_.size())
            move_to(count);
    }

private:
    // Kept at most half full, so probe runs stay short.
    void insert(Slot slot)
    {
        if (2 * (used_ + 1) > slots_.size())
            move_to(slots_.empty() ? 32 : 2 * slots_.size());
        place(slot);
        ++used_;
    }

    void move_to(size_t count)
    {
        std::vector<Slot> old(count, Slot{nullptr, 0, 0});
        old.swap(slots_);
        for (const Slot &kept : old)
            if (kept.first)
                place(kept);
    }

    void place(Slot slot)
    {
        size_t mask = slots_.size() - 1;
        size_t at = slot.hash & mask;
        while (slots_[at].first)
            at = (at + 1) & mask;
        slots_[at] = slot;
    }

    std::vector<Slot> slots_;
    size_t used_ = 0;
};

struct NameIndex {
    NameTable<sym_entry> entries;
    NameTable<sym_directory> subdirectories;
};

constexpr int name_index_threshold = 16;

NameIndex *name_index(const sym_directory *directory) { return static_cast<NameIndex *>(directory->name_index); }
NameTable<sym_entry> &table_of(NameIndex *index, sym_entry *) { return index->entries; }
NameTable<sym_directory> &table_of(NameIndex *index, sym_directory *) { return index->subdirectories; }
sym_entry *&head_of(sym_directory *directory, sym_entry *) { return directory->entries; }
sym_directory *&head_of(sym_directory *directory, sym_directory *) { return directory->subdirectories; }

// Builds the index of a directory from its lists, newest item of a name first.
bool build_name_index(sym_directory *directory)
{
    auto *index = new (std::nothrow) NameIndex;
    if (!index)
        return false;
    try {
        for (sym_entry *entry = directory->entries; entry; entry = entry->next)
            index->entries.add_older(entry);
        for (sym_directory *sub = directory->subdirectories; sub; sub = sub->next)
            index->subdirectories.add_older(sub);
    } catch (const std::bad_alloc &) {
        delete index;
        return false;
    }
    directory->name_index = index;
    return true;
}

// The hash every name index keys a name by.
uint32_t name_index_hash(const char *name) { return NameTable<sym_entry>::hash_of(name); }

// `hash`, when given, is name_index_hash(name), worked out once by a caller
// that looks the same name up more than once.
template <typename Item>
Item *find_named(sym_directory *directory, const char *name, const uint32_t *hash = nullptr)
{
    if (NameIndex *index = name_index(directory)) {
        auto &table = table_of(index, static_cast<Item *>(nullptr));
        auto *slot = hash ? table.find(name, *hash) : table.find(name);
        return slot ? slot->first : nullptr;
    }
    for (Item *item = head_of(directory, static_cast<Item *>(nullptr)); item; item = item->next)
        if (std::strcmp(item->name, name) == 0)
            return item;
    return nullptr;
}

// Upward look-ups remembered in each directory they passed: name -> the
// nearest entry of that name from here up (or none), whether that directory
// holds several entries of the name, and the clock when it was found. Every
// directory on a look-up's path gets the answer, so linking or unlinking an
// entry in a directory that holds a memo is the only change that can make one
// stale; it moves that name's epoch past every memo made before.
struct UpwardMemo {
    struct Found {
        sym_entry *entry;
        bool several;
        unsigned long long stamp;
    };
    std::unordered_map<std::string, Found> names;
};

unsigned long long memo_clock = 0;  // last stamp handed out
unsigned long long memo_floor = 0;  // memos stamped before this are all stale

std::unordered_map<std::string, unsigned long long> &name_epochs()
{
    static std::unordered_map<std::string, unsigned long long> epochs;
    return epochs;
}

UpwardMemo *upward_memo(const sym_directory *directory) { return static_cast<UpwardMemo *>(directory->upward_memo); }

void name_changed_under_memo(const sym_directory *directory, const char *name)
{
    if (!directory->upward_memo)
        return;
    try {
        name_epochs()[name] = ++memo_clock;
    } catch (const std::bad_alloc &) {
        memo_floor = ++memo_clock;
    }
}

bool memo_valid(const char *name, const UpwardMemo::Found &found)
{
    if (found.stamp < memo_floor)
        return false;
    auto &epochs = name_epochs();
    auto epoch = epochs.find(name);
    return epoch == epochs.end() || epoch->second <= found.stamp;
}

void free_upward_memo(sym_directory *directory)
{
    delete upward_memo(directory);
    directory->upward_memo = nullptr;
}

// Puts a new item at the head of its list, indexing it when the directory has
// an index or its lists have grown past the threshold. `absent`: the caller
// has found no item of the name there, with `hash`.
template <typename Item>
void link_item(sym_directory *directory, Item *item, const uint32_t *hash = nullptr, bool absent = false)
{
    Item *&head = head_of(directory, item);
    item->next = head;
    head = item;
    if constexpr (std::is_same_v<Item, sym_entry>)
        name_changed_under_memo(directory, item->name);
    if (NameIndex *index = name_index(directory)) {
        try {
            if (hash && absent)
                table_of(index, item).add_absent(item, *hash);
            else if (hash)
                table_of(index, item).add_newest(item, *hash);
            else
                table_of(index, item).add_newest(item);
        } catch (const std::bad_alloc &) {
            // A stale index would hide the item: fall back to the lists.
            delete index;
            directory->name_index = nullptr;
        }
        return;
    }
    int length = 0;
    for (Item *walk = head; walk && length < name_index_threshold; walk = walk->next)
        ++length;
    if (length >= name_index_threshold)
        build_name_index(directory);
}

template <typename Item>
void unlink_item(sym_directory *directory, Item *item)
{
    bool found = false;
    for (Item **slot = &head_of(directory, item); *slot; slot = &(*slot)->next)
        if (*slot == item) {
            *slot = item->next;
            found = true;
            break;
        }
    if (!found) {
        _SYM_internal_error("symname", __LINE__);
        return;
    }
    if constexpr (std::is_same_v<Item, sym_entry>)
        name_changed_under_memo(directory, item->name);
    NameIndex *index = name_index(directory);
    if (!index)
        return;
    auto &table = table_of(index, item);
    auto *slot = table.find(item->name);
    if (!slot || slot->count <= 1) {
        if (slot)
            table.erase(slot);
        return;
    }
    // The key is the first item's own name: when that item goes, the next of
    // the name in list order takes its place (same text, same hash).
    --slot->count;
    if (slot->first == item) {
        Item *first = nullptr;
        for (Item *walk = head_of(directory, item); walk && !first; walk = walk->next)
            if (std::strcmp(walk->name, item->name) == 0)
                first = walk;
        if (first)
            slot->first = first;
        else
            table.erase(slot); // the count disagreed with the list; the list holds
    }
}

void free_name_index(sym_directory *directory)
{
    delete name_index(directory);
    directory->name_index = nullptr;
}


sym_directory *find_subdirectory(sym_directory *directory, const char *name)
{
    return find_named<sym_directory>(directory, name);
}

sym_entry *find_entry(sym_directory *directory, const char *name)
{
    return find_named<sym_entry>(directory, name);
}

sym_entry *find_any(sym_directory *directory, const char *name)
{
    if (sym_entry *entry = find_entry(directory, name))
        return entry;
    return as_entry(find_subdirectory(directory, name));
}

// The entries called `name` in one directory: the first in list order and
// how many there are.
std::pair<sym_entry *, int> entries_named(sym_directory *directory, const char *name)
{
    if (NameIndex *index = name_index(directory)) {
        auto *slot = index->entries.find(name);
        return slot ? std::pair<sym_entry *, int>{slot->first, slot->count} : std::pair<sym_entry *, int>{nullptr, 0};
    }
    std::pair<sym_entry *, int> result{nullptr, 0};
    for (sym_entry *entry = directory->entries; entry; entry = entry->next)
        if (std::strcmp(entry->name, name) == 0 && result.second++ == 0)
            result.first = entry;
    return result;
}

// `hash`, when given, is the name's, and the caller has found no subdirectory
// of that name in `parent` with it.
sym_directory *new_directory(sym_directory *parent, const char *name, const uint32_t *hash = nullptr)
{
    auto *directory = new_named_record<sym_directory>(name);
    if (!directory)
        return nullptr;
    directory->kind = SYM_KIND_DIRECTORY;
    directory->parent = parent;
    if (parent)
        link_item(parent, directory, hash, hash != nullptr);
    return directory;
}

sym_directory *get_directory(sym_directory *start, const char *path, bool create)
{
    // No engine, no directory: a caller between two parses gets the status.
    if (!start && !(start = sym_current_directory())) {
        gsym_status = SYM_BAD_PATHNAME;
        return nullptr;
    }
    if (!path)
        return start;
    sym_directory *directory = start;
    if (*path == '\0' || *path == '.')
        directory = gSym->root;
    std::string text(path);
    size_t position = 0;
    while (position < text.size()) {
        if (text[position] == '.')
            ++position;
        size_t dot = text.find('.', position);
        std::string component = text.substr(position, dot == std::string::npos ? std::string::npos
                                                                                 : dot - position);
        position = dot == std::string::npos ? text.size() : dot;
        if (component.empty())
            continue;
        sym_directory *sub = find_subdirectory(directory, component.c_str());
        if (!sub) {
            if (!create || find_entry(directory, component.c_str())) {
                gsym_status = SYM_BAD_PATHNAME;
                return nullptr;
            }
            sub = new_directory(directory, component.c_str());
            if (!sub)
                return nullptr;
        }
        directory = sub;
    }
    return directory;
}

sym_entry *new_entry(sym_directory *directory, const char *name, int kind)
{
    auto *entry = new_named_record<sym_entry>(name);
    if (!entry)
        return nullptr;
    entry->kind = static_cast<unsigned short>(kind);
    entry->parent = directory;
    entry->argument_count = -1;
    if (kind == SYM_KIND_EXPRESSION)
        entry->flags = SYM_DIRTY | SYM_PLAIN;
    link_item(directory, entry);
    return entry;
}

void store_conflict_warning()
{
    gsym_status = SYM_NAME_CONFLICT;
    sym_report_warning(sym_message());
    gsym_status = 0;
}

sym_entry *define_entry(sym_directory *start, const char *path, int kind)
{
    std::string directory_part, base;
    bool has_directory = false;
    split_last(path ? path : "", directory_part, base, has_directory);
    sym_directory *directory =
        has_directory ? get_directory(start, directory_part.c_str(), true)
                      : (start ? start : sym_current_directory());
    if (!directory)
        return nullptr;
    sym_entry *found = base.empty() ? nullptr : find_any(directory, base.c_str());
    if (found && found->kind != SYM_KIND_DIRECTORY && !(found->flags & SYM_DEFINED)) {
        if (found->kind == kind) {
            found->flags |= SYM_DEFINED;
            return found;
        }
        if (kind == SYM_KIND_VARIABLE && found->kind == SYM_KIND_EXPRESSION) {
            found->kind = SYM_KIND_VARIABLE;
            found->flags = (found->flags & ~SYM_DIRTY) | SYM_DEFINED;
            return found;
        }
    }
    if (found && found->kind == kind) {
        switch (kind) {
        case SYM_KIND_VARIABLE: gsym_status = SYM_VARIABLE_REDEFINED; break;
        case SYM_KIND_FUNCTION: gsym_status = SYM_FUNCTION_REDEFINED; break;
        case SYM_KIND_EXPRESSION: gsym_status = SYM_EXPRESSION_REDEFINED; break;
        default: _SYM_internal_error("symname", __LINE__);
        }
        return nullptr;
    }
    if (found)
        store_conflict_warning();
    sym_entry *entry = new_entry(directory, base.c_str(), kind);
    if (entry)
        entry->flags |= SYM_DEFINED;
    return entry;
}

void print_entry(sym_entry *entry, FILE *file, int mode)
{
    const char *kind_text = "UNKWN";
    switch (entry->kind) {
    case SYM_KIND_VARIABLE: kind_text = "VAR"; break;
    case SYM_KIND_FUNCTION: kind_text = "FUNC"; break;
    case SYM_KIND_DIRECTORY: kind_text = "DIR"; break;
    case SYM_KIND_EXPRESSION: kind_text = "EXPR"; break;
    case 0: break;
    default: _SYM_internal_error("symname", __LINE__);
    }
    std::fprintf(file, "  %10s \t%s", entry->name, kind_text);
    if (entry->kind == SYM_KIND_DIRECTORY) {
        std::fputc('\n', file);
        std::fflush(file);
        return;
    }
    if (entry->kind == SYM_KIND_EXPRESSION && (mode == 2 || mode == 3)) {
        char text[1025];
        int saved = gsym_status;
        if (sym_decode_expression(text, sizeof text, entry) == 0)
            std::fprintf(file, "\t%s", text);
        gsym_status = saved;
    }
    if ((entry->kind == SYM_KIND_EXPRESSION || entry->kind == SYM_KIND_FUNCTION) &&
        entry->derivative_of) {
        const char *path = sym_get_pathname(nullptr, entry->derivative_of);
        std::fprintf(file, "\tDERIV OF %s", path ? path : "?");
    }
    static const struct { unsigned short flag; const char *text; } flag_texts[] = {
        {SYM_DIRTY, "\tDIRTY"}, {SYM_DEFINED, "\tDEF"}, {SYM_VALUE_SET, "\tV_SET"},
        {SYM_ACTIVE, "\tACTIVE"}, {SYM_HIDDEN, "\tHIDDEN"}};
    for (const auto &flag_text : flag_texts)
        if (entry->flags & flag_text.flag)
            std::fputs(flag_text.text, file);
    for (sym_reference *reference = entry->referrers; reference; reference = reference->next) {
        const char *path = sym_get_pathname(nullptr, reference->entry);
        std::fprintf(file, "\t%s", path ? path : "?");
    }
    std::fputc('\n', file);
    std::fflush(file);
}

}  // namespace

namespace {

// What one entry owns goes with it: its tree (and the folded tables of the
// calls in it), its value, its derivative records and its referrer list. The
// entries a tree or a record names are not touched: they go in the same walk.
void release_entry(sym_entry *entry)
{
    if (BuiltInDesc *descriptor = entry->descriptor) {
        // A descriptor outlives the engine that defined it: the next engine
        // defines its entries again.
        if (descriptor->function_entry == entry) {
            descriptor->function_entry = nullptr;
            descriptor->derivative_entry = nullptr;
        }
    }
    if (!(entry->kind == SYM_KIND_FUNCTION && (entry->flags & SYM_NATIVE)))
        _SYM_free_tree(entry->tree);
    entry->tree = nullptr;
    if (entry->kind == SYM_KIND_VARIABLE && entry->value.ndims > 0 && !(entry->flags & SYM_BY_VALUE)) {
        // An array set by reference is a block its setter handed over from
        // memory of its own (a string parameter's text): only the shape is
        // the engine's.
        MMfree(entry->value.dims);
        entry->value = ip_pvalue{};
    } else {
        sym_clear_result(&entry->value);
    }
    for (sym_derivative_record *record = entry->derivatives; record;) {
        sym_derivative_record *next = record->next;
        MMfree(record->variables);
        MMfree(record);
        record = next;
    }
    entry->derivatives = nullptr;
    sym_clear_referrers(entry);
    record_free(entry);
}

} // namespace

bool sym_release_directory_tree(sym_directory *top)
{
    if (!top)
        return true;
    ++sym_tree_generation;
    // Directories are released after everything below them, without recursion
    // (the hierarchy can be as deep as the netlist nests): `order` lists each
    // directory before its subdirectories, and is released from the back.
    std::vector<sym_directory *> order;
    try {
        order.push_back(top);
        for (size_t at = 0; at < order.size(); ++at)
            for (sym_directory *sub = order[at]->subdirectories; sub; sub = sub->next)
                order.push_back(sub);
    } catch (const std::bad_alloc &) {
        // With no room for the list the records stay where they are: lost,
        // as an engine that is not released is.
        return false;
    }
    for (auto directory = order.rbegin(); directory != order.rend(); ++directory) {
        for (sym_entry *entry = (*directory)->entries; entry;) {
            sym_entry *next = entry->next;
            release_entry(entry);
            entry = next;
        }
        free_name_index(*directory);
        free_upward_memo(*directory);
        record_free(*directory);
    }
    // The stamps of names looked up through memos: every memo has gone.
    name_epochs().clear();
    memo_floor = ++memo_clock;
    return true;
}

sym_entry *sym_find_nearest_entry(sym_directory *from, const char *name, bool *several)
{
    UpwardMemo::Found answer{nullptr, false, 0};
    std::vector<sym_directory *> passed;
    try {
        for (sym_directory *directory = from; directory; directory = directory->parent) {
            if (UpwardMemo *memo = upward_memo(directory)) {
                auto known = memo->names.find(name);
                if (known != memo->names.end() && memo_valid(name, known->second)) {
                    answer = known->second;
                    break;
                }
            }
            passed.push_back(directory);
            auto [first, count] = entries_named(directory, name);
            if (count > 0) {
                answer = {first, count > 1, 0};
                break;
            }
        }
        answer.stamp = memo_clock;
        for (sym_directory *directory : passed) {
            if (!directory->upward_memo)
                directory->upward_memo = new UpwardMemo;
            upward_memo(directory)->names[name] = answer;
        }
    } catch (const std::bad_alloc &) {
        // The answer stands; only the memos along the path are missing.
    }
    *several = answer.several;
    return answer.entry;
}

sym_directory *sym_root_directory() { return gSym ? gSym->root : nullptr; }
sym_directory *sym_current_directory() { return gSym ? gSym->current : nullptr; }

sym_directory *sym_allocate_root_directory() { return new_directory(nullptr, ""); }

int _SYM_is_reserved_name(const char *name)
{
    if (!name)
        return 0;
    if (std::strcmp(name, "j") == 0)
        return 1;
    return (name[0] == 'p' || name[0] == 'P') && (name[1] == 'i' || name[1] == 'I') && name[2] == '\0';
}

int _SYM_is_outlawed_name(const char *name)
{
    if (!name)
        return 0;
    for (const char *outlawed : outlawed_names)
        if (std::strcmp(name, outlawed) == 0)
            return 1;
    return 0;
}

int sym_valid_directory_name(const char *name)
{
    if (!name || !*name)
        return 1;
    std::string text(name);
    size_t position = 0;
    while (position < text.size()) {
        if (text[position] == '.') {
            ++position;
            if (position == text.size())
                return 1;  // a final dot
        }
        size_t dot = text.find('.', position);
        std::string component = text.substr(position, dot == std::string::npos ? std::string::npos
                                                                                 : dot - position);
        if (!is_valid_component(component))
            return 0;
        position = dot == std::string::npos ? text.size() : dot;
    }
    return 1;
}

int sym_valid_variable_name(const char *name)
{
    if (!name)
        return 0;
    std::string directory, base;
    bool has_directory = false;
    split_last(name, directory, base, has_directory);
    if (!is_valid_base_name(base.c_str()))
        return 0;
    return !has_directory || sym_valid_directory_name(directory.c_str());
}

int sym_valid_array_name(const char *name) { return sym_valid_variable_name(name); }
int sym_valid_function_name(const char *name) { return !name || sym_valid_variable_name(name); }
int sym_valid_expression_name(const char *name) { return !name || sym_valid_variable_name(name); }
int sym_valid_argument_name(const char *name) { return is_valid_base_name(name); }

sym_directory *sym_make_directory(const char *path)
{
    gsym_status = 0;
    return get_directory(nullptr, path, true);
}

void sym_reserve_subdirectories(sym_directory *directory, size_t more)
{
    if (!directory)
        return;
    NameIndex *index = name_index(directory);
    size_t count = 0;
    if (index) {
        count = index->subdirectories.size();
    } else {
        for (sym_directory *sub = directory->subdirectories; sub; sub = sub->next)
            ++count;
        if (count + more < static_cast<size_t>(name_index_threshold) || !build_name_index(directory))
            return;
        index = name_index(directory);
    }
    try {
        index->subdirectories.reserve(count + more);
    } catch (const std::bad_alloc &) {
        // The index stays as it was and grows as the names come.
    }
}

sym_directory *make_new_directory_entry(sym_directory *start, const char *path)
{
    gsym_status = 0;
    // Most new directories are one name in the current directory (an
    // instance being flattened): the base is the path itself, no copy made.
    const char *text = path ? path : "";
    const char *dot = std::strrchr(text, '.');
    sym_directory *parent = start ? start : sym_current_directory();
    if (dot)
        parent = get_directory(start, std::string(text, static_cast<size_t>(dot - text)).c_str(), true);
    if (!parent)
        return nullptr;
    const char *base = dot ? dot + 1 : text;
    // One hash of the base serves its three look-ups (an empty base is given
    // a generated name, which is hashed where it is made).
    uint32_t hash = name_index_hash(base);
    const uint32_t *known = *base ? &hash : nullptr;
    if (sym_directory *existing = find_named<sym_directory>(parent, base, known))
        return existing;
    if (find_named<sym_entry>(parent, base, known)) {
        gsym_status = SYM_BAD_PATHNAME;
        return nullptr;
    }
    return new_directory(parent, base, known);
}

sym_directory *sym_get_existing_directory(sym_directory *start, const char *path)
{
    gsym_status = 0;
    return get_directory(start, path, false);
}

sym_directory *sym_change_directory(sym_directory *start, const char *path)
{
    sym_directory *directory = sym_get_existing_directory(start, path);
    if (directory)
        gSym->current = directory;
    return directory;
}

sym_directory *sym_change_to_parent_directory(sym_directory *directory)
{
    gsym_status = 0;
    if (!gSym)
        return nullptr;
    if (!directory)
        directory = gSym->current;
    if (directory->parent)
        gSym->current = directory->parent;
    return gSym->current;
}

sym_directory *sym_push_directory(sym_directory *start, const char *path)
{
    gsym_status = 0;
    sym_directory *directory = get_directory(start, path, false);
    if (!directory)
        return nullptr;
    sym_directory_stack *node = gSym->spare_stack_nodes;
    if (node)
        gSym->spare_stack_nodes = node->next;
    else
        node = static_cast<sym_directory_stack *>(MMalloc(sizeof(sym_directory_stack)));
    if (!node) {
        gsym_status = SYM_OUT_OF_MEMORY;
        return nullptr;
    }
    node->directory = gSym->current;
    node->next = gSym->directory_stack;
    gSym->directory_stack = node;
    gSym->current = directory;
    return directory;
}

sym_directory *sym_pop_directory()
{
    gsym_status = 0;
    sym_directory_stack *node = gSym ? gSym->directory_stack : nullptr;
    if (!node) {
        gsym_status = SYM_DIRECTORY_STACK_EMPTY;
        return nullptr;
    }
    gSym->directory_stack = node->next;
    gSym->current = node->directory;
    node->next = gSym->spare_stack_nodes;
    gSym->spare_stack_nodes = node;
    return gSym->current;
}

int sym_remove_directory(sym_directory *directory)
{
    gsym_status = 0;
    if (!directory || !gSym || directory == gSym->root)
        return 0;
    if (directory->entries || directory->subdirectories)
        return gsym_status = SYM_DIRECTORY_NOT_EMPTY;
    if (gSym->current == directory)
        gSym->current = directory->parent;
    _SYM_delete_entry(as_entry(directory));
    return 0;
}

sym_entry *sym_get_existing_entry(sym_directory *start, const char *path)
{
    gsym_status = 0;
    if (!path)
        return nullptr;
    std::string directory_part, base;
    bool has_directory = false;
    split_last(path, directory_part, base, has_directory);
    sym_directory *directory = has_directory ? get_directory(start, directory_part.c_str(), false)
                                             : (start ? start : sym_current_directory());
    if (!directory)
        return nullptr;
    if (base.empty())
        return as_entry(directory);
    return find_any(directory, base.c_str());
}

sym_entry *sym_look_up_for_existing_entry(sym_directory *start, const char *path)
{
    gsym_status = 0;
    if (!start)
        start = sym_current_directory();
    if (!path || !start)
        return nullptr;
    if (*path == '\0')
        return as_entry(start);
    if (*path == '.')
        return sym_get_existing_entry(gSym->root, path);
    const char *dot = std::strchr(path, '.');
    std::string cut = dot ? std::string(path, dot - path) : std::string();
    const char *head = dot ? cut.c_str() : path;
    const char *tail = dot ? dot + 1 : "";
    // The head's hash is worked out at the first level with an index and
    // serves every look-up of it on the way up.
    uint32_t hash = 0;
    bool hashed = false;
    auto hash_for = [&](const sym_directory *level) -> const uint32_t * {
        if (!name_index(level))
            return nullptr;
        if (!hashed) {
            hash = name_index_hash(head);
            hashed = true;
        }
        return &hash;
    };
    for (sym_directory *level = start; level; level = level->parent) {
        const uint32_t *known = hash_for(level);
        sym_directory *sub = find_named<sym_directory>(level, head, known);
        if (sub) {
            if (*tail == '\0')
                return as_entry(sub);
            sym_entry *hit = sym_get_existing_entry(sub, tail);
            if (hit)
                return hit;
        } else if (*tail == '\0') {
            // No subdirectory of the name here (just asked): an entry or nothing.
            if (sym_entry *hit = find_named<sym_entry>(level, head, known))
                return hit;
        }
        if (gsym_status != 0 && gsym_status != SYM_BAD_PATHNAME)
            return nullptr;
        gsym_status = 0;
    }
    return nullptr;
}

// The entry at `path` when it is of the wanted kind, or of the other kind
// (variable or expression) with no definition yet, which either may become.
static sym_entry *existing_of_kind(sym_directory *start, const char *path, int kind, int undefined_kind)
{
    sym_entry *entry = sym_get_existing_entry(start, path);
    if (entry && (entry->kind == kind || (entry->kind == undefined_kind && !(entry->flags & SYM_DEFINED))))
        return entry;
    return nullptr;
}

sym_entry *sym_get_existing_variable(sym_directory *start, const char *path)
{
    return existing_of_kind(start, path, SYM_KIND_VARIABLE, SYM_KIND_EXPRESSION);
}

sym_entry *sym_get_existing_expression(sym_directory *start, const char *path)
{
    return existing_of_kind(start, path, SYM_KIND_EXPRESSION, SYM_KIND_VARIABLE);
}

sym_entry *sym_get_existing_function(sym_directory *start, const char *path)
{
    sym_entry *entry = sym_get_existing_entry(start, path);
    return entry && entry->kind == SYM_KIND_FUNCTION ? entry : nullptr;
}

sym_entry *sym_get_existing_expression_or_variable(sym_directory *start, const char *path)
{
    sym_entry *entry = sym_get_existing_entry(start, path);
    if (entry && (entry->kind == SYM_KIND_VARIABLE || entry->kind == SYM_KIND_EXPRESSION))
        return entry;
    return nullptr;
}

const char *sym_get_pathname(sym_directory *relative_to, const sym_entry *entry)
{
    gsym_status = 0;
    if (entry->kind == SYM_KIND_DIRECTORY && !entry->parent) {
        std::strcpy(path_buffer, relative_to ? "" : ".");
        return path_buffer;
    }
    std::string path = entry->name;
    if (entry->kind == SYM_KIND_DIRECTORY)
        path += '.';
    for (const sym_directory *d = entry->parent; d && d != relative_to; d = d->parent)
        if (d->parent)
            path = std::string(d->name) + "." + path;
    if (!relative_to)
        path = "." + path;
    if (entry == as_entry(relative_to))
        path.clear();
    if (path.size() > sizeof path_buffer - 1) {
        gsym_status = SYM_NAME_TOO_LONG;
        return nullptr;
    }
    std::memcpy(path_buffer, path.c_str(), path.size() + 1);
    return path_buffer;
}

sym_entry *sym_define_variable(sym_directory *start, const char *path)
{
    gsym_status = 0;
    return define_entry(start, path, SYM_KIND_VARIABLE);
}

sym_entry *_SYM_define_expression_entry(sym_directory *start, const char *path)
{
    gsym_status = 0;
    return define_entry(start, path, SYM_KIND_EXPRESSION);
}

sym_entry *_SYM_define_function_entry(sym_directory *start, const char *path)
{
    gsym_status = 0;
    return define_entry(start, path, SYM_KIND_FUNCTION);
}

sym_entry *_SYM_get_entry(sym_directory *start, const char *path, int kind_bits, int create)
{
    std::string directory_part, base;
    bool has_directory = false;
    split_last(path, directory_part, base, has_directory);
    sym_directory *directory = has_directory ? get_directory(start, directory_part.c_str(), create)
                                             : (start ? start : sym_current_directory());
    if (!directory)
        return nullptr;
    sym_entry *found = find_any(directory, base.c_str());
    if (found && (found->kind & kind_bits))
        return found;
    if (found)
        store_conflict_warning();
    int kind = (kind_bits & SYM_KIND_EXPRESSION) ? SYM_KIND_EXPRESSION
               : (kind_bits & SYM_KIND_VARIABLE) ? SYM_KIND_VARIABLE
               : (kind_bits & SYM_KIND_FUNCTION) ? SYM_KIND_FUNCTION
                                                 : 0;
    if (!kind)
        _SYM_internal_error("symname", __LINE__);
    return new_entry(directory, base.c_str(), kind);
}

sym_entry *sym_delete_variable(sym_entry *variable, int force)
{
    gsym_status = 0;
    if (variable->kind != SYM_KIND_VARIABLE &&
        !(variable->kind == SYM_KIND_EXPRESSION && !(variable->flags & SYM_DEFINED))) {
        gsym_status = SYM_NOT_VARIABLE;
        return variable;
    }
    sym_clear_result(&variable->value);
    if (!variable->referrers) {
        _SYM_delete_entry(variable);
        return nullptr;
    }
    if (force)
        variable->flags &= ~(SYM_DEFINED | SYM_VALUE_SET);
    else
        gsym_status = SYM_STILL_REFERENCED;
    return variable;
}

// Shared by expressions and functions: derivatives go first, then the tree.
static sym_entry *delete_definition(sym_entry *entry, int force)
{
    for (sym_derivative_record *record = entry->derivatives; record;) {
        sym_derivative_record *next = record->next;  // deleting unlinks the record
        sym_entry *derivative = record->derivative;
        if (derivative->kind == SYM_KIND_FUNCTION)
            _SYM_delete_function(derivative, force);
        else
            delete_definition(derivative, force);
        record = next;
    }
    if (!(entry->kind == SYM_KIND_FUNCTION && (entry->flags & SYM_NATIVE))) {
        _SYM_remove_references(entry->tree, entry);
        _SYM_free_tree(entry->tree);
    }
    entry->tree = nullptr;
    entry->native_body = nullptr;
    sym_clear_result(&entry->value);
    if (entry->derivatives || entry->referrers) {
        entry->flags &= ~SYM_DEFINED;
        return entry;
    }
    if (entry->derivative_of)
        _SYM_delete_derivative_list(&entry->derivative_of->derivatives, entry);
    _SYM_delete_entry(entry);
    return nullptr;
}

sym_entry *sym_delete_expression(sym_entry *expression, int force)
{
    gsym_status = 0;
    if (expression->kind == SYM_KIND_VARIABLE)
        return sym_delete_variable(expression, force);
    if (expression->kind != SYM_KIND_EXPRESSION) {
        gsym_status = SYM_NOT_EXPRESSION;
        return nullptr;
    }
    if (!force && _SYM_expression_is_referenced(expression)) {
        gsym_status = SYM_STILL_REFERENCED;
        return nullptr;
    }
    return delete_definition(expression, force);
}

sym_entry *_SYM_delete_function(sym_entry *function, int force)
{
    return delete_definition(function, force);
}

sym_entry *sym_delete_function(sym_entry *function, int force)
{
    gsym_status = 0;
    if (function->kind != SYM_KIND_FUNCTION) {
        gsym_status = SYM_NOT_FUNCTION;
        return function;
    }
    if (!force && function->referrers) {
        gsym_status = SYM_STILL_REFERENCED;
        return function;
    }
    return _SYM_delete_function(function, force);
}

void _SYM_delete_entry(sym_entry *entry)
{
    ++sym_tree_generation;
    sym_directory *parent = entry->parent;
    if (entry->kind == SYM_KIND_DIRECTORY) {
        auto *directory = reinterpret_cast<sym_directory *>(entry);
        if (parent)
            unlink_item(parent, directory);
        free_name_index(directory);
        free_upward_memo(directory);
    } else {
        if (parent)
            unlink_item(parent, entry);
        sym_clear_referrers(entry);
    }
    record_free(entry); // the name lies in the same block
}

void sym_print_names(sym_directory *directory, FILE *file, int mode)
{
    if (!file)
        file = stderr;
    if (!directory && !(directory = sym_current_directory()))
        return;
    const char *path = sym_get_pathname(nullptr, as_entry(directory));
    std::fprintf(file, "%s:\n", path ? path : "?");
    if (!(directory == gSym->root && (mode == 0 || mode == 2))) {
        for (sym_entry *entry = directory->entries; entry; entry = entry->next)
            if (!((entry->flags & SYM_HIDDEN) && (mode == 0 || mode == 2)))
                print_entry(entry, file, mode);
    }
    for (sym_directory *sub = directory->subdirectories; sub; sub = sub->next)
        sym_print_names(sub, file, mode);
    std::fflush(file);
}
