// Data manager: one open dataset, its store, its string store and the
// directory of its variables (stream "DATAMANAGER_INDEX"), each entry naming a
// variable and the top-node id from which its stream names are formed.
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gendata/gendata.h"
#include "gendata/words.h"
#include "qcl/qcl.h"

namespace {

// Keeps the directory of one open dataset: a slot array tying a stored name and a top-node id to
// an open variable, and a name index giving the slot for a name. Opening a manager sets up store,
// byte order and strings before reading the directory, because reading depends on them. Adding and
// renaming change the array and index in memory and mark the directory modified; flush or the
// final delete writes it back. The later functions walk the variables to build lists of variable
// and member names, with an analysis code guessed from the names.
const int32_t directory_magic = 2003;
// Limits the slots to 4194304, which keeps the stream size 20 + 12 * capacity at 50331668 and so
// within an int.
const int max_directory = 1 << 22;
const char directory_stream[] = "DATAMANAGER_INDEX";

// Words in the stream use the store's byte order; m->swap, set when the manager is made, tells
// whether it differs from the host's.
int32_t get_word(const ZVdataManager *m, const unsigned char *p) { return zvwords::get(m->swap, p); }
void put_word(const ZVdataManager *m, unsigned char *p, int32_t value) { zvwords::put(m->swap, p, value); }

// The directory and the index hold names with this six-character prefix: "out" is kept as
// "ZVvar_out". Callers pass plain names, and ZVdataManager_list_vars cuts the prefix off again.
std::string node_name(const char *variable_name) { return std::string("ZVvar_") + variable_name; }

void free_slot_record(void *record) { gmem_kv_free(record); }

// Enters a slot's stored name in the index, with the slot number in a small allocated record. The
// index owns that record once the add succeeds and frees it through free_slot_record; until then
// it is freed here.
int index_entry(ZVdataManager *m, int slot)
{
    const char *name = ZVstring_load(&m->directory[slot].name);
    if (!name)
        return 0;
    int *record = static_cast<int *>(gmem_kv_malloc(1, sizeof(int)));
    if (!record)
        return 0;
    *record = slot;
    if (!m->name_index->add(m->name_index, name, record)) {
        gmem_kv_free(record);
        return 0;
    }
    return 1;
}

// Drops the directory and its index and resets the fields, so it also serves a manager that was
// only partly set up and can be called again. The name strings are released here, before their
// string store is deleted.
void free_directory(ZVdataManager *m)
{
    if (m->directory)
        for (int i = 0; i < m->directory_capacity; i++)
            ZVstring_delete(&m->directory[i].name, 0);
    gmem_kv_free(m->directory);
    m->directory = nullptr;
    m->directory_capacity = 0;
    m->variable_count = 0;
    if (m->name_index)
        m->name_index->delete_tree(m->name_index);
    m->name_index = nullptr;
}

// Sets the array without freeing an older one, so free_directory has to come first. Unused slots
// carry the id -1.
int empty_directory(ZVdataManager *m, int capacity)
{
    m->directory = static_cast<ZVdataManagerEntry *>(gmem_kv_calloc(size_t(capacity), sizeof(ZVdataManagerEntry)));
    if (!m->directory)
        return 0;
    for (int i = 0; i < capacity; i++)
        m->directory[i].top_node_id = -1;
    m->directory_capacity = capacity;
    return 1;
}

// Reads the directory stream. A malformed directory fails; a missing marker or a capacity below 1
// counts as no directory yet, which gives 16 empty slots in a writable store and a failure in a
// read-only one.
int load_directory(ZVdataManager *m)
{
    free_directory(m);
    m->name_index = ZVstringDB_new(free_slot_record, 0);
    if (!m->name_index)
        return 0;
    ZVvm *stream = ZVvm_new(m->store, directory_stream, 0, nullptr, 0, nullptr);
    if (!stream)
        return 0;
    int ok = 1, usable = 0;
    unsigned char *head = static_cast<unsigned char *>(ZVvm_get_pointer(stream, 0, 20));
    if (!head)
        ok = 0;
    else if (get_word(m, head) == directory_magic) {
        int version = get_word(m, head + 4);
        int next_id = get_word(m, head + 8);
        int capacity = get_word(m, head + 12);
        int known = stream->known_size;
        if (version != 1 && version != 2)
            ok = 0;
        else if (capacity >= 1) {
            // Read from a file: the directory must fit in the stream.
            if (capacity > max_directory || next_id < 0 || (known >= 0 && known < 20 + 12 * capacity))
                ok = 0;
            unsigned char *area =
                ok ? static_cast<unsigned char *>(ZVvm_get_pointer(stream, 20, 12 * capacity)) : nullptr;
            if (ok && area && empty_directory(m, capacity)) {
                for (int k = 0; k < capacity; k++) {
                    int name_id = get_word(m, area + 8 * k);
                    int top_id = get_word(m, area + 8 * k + 4);
                    // Name id 0 or a negative top-node id marks a free slot, matching what
                    // save_directory writes for one.
                    if (name_id == 0 || top_id < 0)
                        continue;
                    ZVdataManagerEntry &entry = m->directory[k];
                    entry.in_use = 1;
                    entry.top_node_id = top_id;
                    entry.name.id = name_id;
                    if (!ZVstring_init(m->strings, &entry.name, 1, 0)) {
                        ok = 0;
                        break;
                    }
                    m->variable_count++;
                }
                // Numbering goes on from the stored value, so new variables do not reuse the ids
                // handed out before.
                m->next_top_node_id = next_id;
                usable = ok;
            } else {
                ok = 0;
            }
        }
    }
    // The stream is released before the result is looked at, so failed and successful reads both
    // give it back.
    ZVvm_delete(stream);
    if (!ok)
        return 0;
    if (!usable) {
        if (m->read_only)
            return 0;
        // This also deletes the index made above, which is why a new one follows.
        free_directory(m);
        m->name_index = ZVstringDB_new(free_slot_record, 0);
        if (!m->name_index || !empty_directory(m, 16))
            return 0;
        return 1;
    }
    for (int k = 0; k < m->directory_capacity; k++)
        if (m->directory[k].in_use && !index_entry(m, k))
            break;
    return 1;
}

// Writes the header and the slots to the stream; a memory store has nothing to write and succeeds.
// The callers flush the names first, since the slots store the ids of those names.
int save_directory(ZVdataManager *m)
{
    if (m->store->kind == ZV_STORE_MEMORY)
        return 1;
    ZVvm *stream = ZVvm_new(m->store, directory_stream, 0, nullptr, 0, nullptr);
    if (!stream)
        return 0;
    int capacity = m->directory_capacity;
    unsigned char *area = static_cast<unsigned char *>(ZVvm_get_pointer(stream, 0, 20 + 12 * capacity));
    int ok = area != nullptr;
    if (ok) {
        // Clears what is not filled below: the fifth header word and the last 4 * capacity bytes.
        // Slots take 8 bytes from offset 20, so slot 3 lies at 44 to 51, while the area is sized
        // at 12 bytes a slot.
        std::memset(area, 0, size_t(20 + 12 * capacity));
        put_word(m, area, directory_magic);
        put_word(m, area + 4, 2);
        put_word(m, area + 8, m->next_top_node_id);
        put_word(m, area + 12, capacity);
        for (int k = 0; k < capacity; k++) {
            const ZVdataManagerEntry &entry = m->directory[k];
            // Free slots are written as well, so a variable keeps its slot number when the
            // directory is read again.
            put_word(m, area + 20 + 8 * k, entry.in_use ? entry.name.id : 0);
            put_word(m, area + 24 + 8 * k, entry.in_use ? entry.top_node_id : -1);
        }
        ZVvm_mark_modified(stream);
        ok = ZVvm_flush(stream);
    }
    ZVvm_delete(stream);
    return ok;
}

// Turns a plain name into a slot number, or -1. The number from the index is checked against the
// capacity and the in_use mark before it is trusted.
int find_slot(ZVdataManager *m, const char *name)
{
    if (!m->name_index || !name)
        return -1;
    void **record = m->name_index->get(m->name_index, node_name(name).c_str());
    if (!record || !*record)
        return -1;
    int slot = *static_cast<int *>(*record);
    if (slot < 0 || slot >= m->directory_capacity || !m->directory[slot].in_use)
        return -1;
    return slot;
}

} // namespace

// Opens the store and loads its directory. The new manager starts with a reference count of 0;
// holders add theirs with ZVdataManager_assign_debug.
ZVdataManager *ZVdataManager_new(int kind, void *params)
{
    ZVdataManager *m = static_cast<ZVdataManager *>(gmem_kv_calloc(1, sizeof(ZVdataManager)));
    if (!m)
        return nullptr;
    m->store = ZVvmControl_assign_debug(ZVvmControl_new(kind, params));
    if (!m->store) {
        gmem_kv_free(m);
        return nullptr;
    }
    // Byte order and the read-only state must be known before load_directory, which decodes words
    // and decides by them whether a directory may be started.
    m->swap = ZVvmControl_byteorder(m->store) != ZV_host_byteorder();
    m->read_only = !ZVvmControl_is_writable(m->store);
    m->strings = ZVstringControl_new(m->store, "STRINGDATA");
    if (!m->strings || !load_directory(m)) {
        free_directory(m);
        ZVstringControl_delete(m->strings);
        ZVvmControl_delete(m->store);
        gmem_kv_free(m);
        return nullptr;
    }
    return m;
}

ZVdataManager *ZVdataManager_assign_debug(ZVdataManager *m)
{
    if (m)
        m->references++;
    return m;
}

// Gives back one reference and tears the manager down with the last one.
void ZVdataManager_delete(ZVdataManager *m)
{
    if (!m || m->being_deleted)
        return;
    // A count of 2 drops to 1 and the manager stays; a count of 1, or 0 when nobody took a
    // reference, goes on to the teardown.
    if (m->references-- > 1)
        return;
    // Set before the variables are flushed, so a nested delete of this manager returns at once.
    m->being_deleted = 1;
    // Open variables with write permission are flushed first, while the directory, strings and
    // store they rely on still exist.
    if (m->store->kind != ZV_STORE_MEMORY)
        for (int k = 0; k < m->directory_capacity; k++)
            if (m->directory[k].in_use && m->directory[k].variable && m->directory[k].variable->write_permission > 0)
                ZVvar_flush(m->directory[k].variable);
    if (!m->read_only) {
        // Names go out before the directory that refers to them by id.
        for (int k = 0; k < m->directory_capacity; k++)
            if (m->directory[k].in_use && m->directory_modified)
                ZVstring_flush(&m->directory[k].name);
        if (m->directory_modified)
            save_directory(m);
    }
    free_directory(m);
    ZVstringControl_delete(m->strings);
    ZVvmControl_delete(m->store);
    gmem_kv_free(m);
}

// Writes names, directory, string store and store in that order. A failure does not stop the later
// steps but makes the result 0. Open variables are not flushed here.
int ZVdataManager_flush(ZVdataManager *m)
{
    if (!m || m->read_only)
        return 1;
    int ok = 1;
    for (int k = 0; k < m->directory_capacity; k++)
        if (m->directory[k].in_use && !ZVstring_flush(&m->directory[k].name))
            ok = 0;
    if (m->directory_modified) {
        // The mark stays set when saving fails, so the next flush tries again.
        if (save_directory(m))
            m->directory_modified = 0;
        else
            ok = 0;
    }
    if (!ZVstringControl_flush(m->strings))
        ok = 0;
    if (!ZVvmControl_flush(m->store))
        ok = 0;
    return ok;
}

// Flushes, then commits the store. The commit is called even if the flush failed or keep is 0; it
// is then given 0, and the result is 0 too.
int ZVdataManager_commit(ZVdataManager *m, int keep)
{
    if (!m || m->read_only)
        return 1;
    int ok = ZVdataManager_flush(m) && keep;
    return ZVvmControl_commit(m->store, ok) && ok;
}

int ZVdataManager_is_read_only(ZVdataManager *m) { return m->read_only; }
int ZVdataManager_can_write(ZVdataManager *m) { return m && m->write_permission > 0; }

// Write permission is counted. The store is asked when the count leaves zero, and a refusal leaves
// the count as it was. After two takes and one release the count is 1, so writing is still
// allowed; surplus releases stop at 0.
int ZVdataManager_get_write_permission(ZVdataManager *m, int take)
{
    if (take) {
        if (m->write_permission <= 0) {
            if (!ZVvmControl_get_write_permission(m->store))
                return 0;
            m->write_permission = 0;
        }
        m->write_permission++;
    } else {
        m->write_permission--;
        if (m->write_permission <= 0)
            m->write_permission = 0;
    }
    return 1;
}

// Looks a variable up by plain name and returns its top-node id, or -1 if it is unknown. A known
// variable can still give a null pointer: it is in the directory but has no open object linked to
// it.
int ZVdataManager_var_exists_get_index_internal(ZVdataManager *m, const char *name, int, ZVvar **variable, int *slot)
{
    int found = find_slot(m, name);
    if (slot)
        *slot = found;
    if (variable)
        *variable = found >= 0 ? m->directory[found].variable : nullptr;
    return found >= 0 ? m->directory[found].top_node_id : -1;
}

int ZVdataManager_var_exists(ZVdataManager *m, const char *name, int flag, ZVvar **variable)
{
    return ZVdataManager_var_exists_get_index_internal(m, name, flag, variable, nullptr);
}

// Links an object to a slot, or unlinks it with null. Free slots hold the id -1, so the result for
// one is the same as for a slot out of range.
int ZVdataManager_set_var_by_dm_index_internal(ZVdataManager *m, int slot, ZVvar *variable)
{
    if (slot < 0 || slot >= m->directory_capacity)
        return -1;
    m->directory[slot].variable = variable;
    return m->directory[slot].top_node_id;
}

// Returns the variable's top-node id, or -1 on failure. A name already in the directory is just
// linked to the object, which needs no write permission; a new name needs it.
int ZVdataManager_add_var(ZVdataManager *m, ZVvar *variable)
{
    int slot = find_slot(m, variable->name);
    if (slot >= 0) {
        m->directory[slot].variable = variable;
        return m->directory[slot].top_node_id;
    }
    // At INT_MAX the id counter could not be raised again without overflow.
    if (m->read_only || m->write_permission <= 0 || m->next_top_node_id == INT_MAX)
        return -1;
    for (int k = 0; k < m->directory_capacity; k++)
        if (!m->directory[k].in_use) {
            slot = k;
            break;
        }
    if (slot < 0) {
        int old = m->directory_capacity;
        if (old >= max_directory)
            return -1;
        // The result goes to a separate pointer, so the old array stays valid if growing fails.
        ZVdataManagerEntry *grown =
            static_cast<ZVdataManagerEntry *>(gmem_kv_realloc(m->directory, size_t(old) * 2, sizeof(ZVdataManagerEntry)));
        if (!grown)
            return -1;
        // The added half is cleared and given free ids before use. Growing from 16 makes 32 slots,
        // and the new variable takes slot 16.
        std::memset(grown + old, 0, size_t(old) * sizeof(ZVdataManagerEntry));
        for (int k = old; k < 2 * old; k++)
            grown[k].top_node_id = -1;
        m->directory = grown;
        m->directory_capacity = 2 * old;
        slot = old;
    }
    m->directory_modified = 1;
    // Taken after the growth, which may have moved the array.
    ZVdataManagerEntry &entry = m->directory[slot];
    // in_use is still 0 here, so a slot whose name could not be stored remains free.
    if (!ZVstring_init(m->strings, &entry.name, 0, 0) || !ZVstring_set(&entry.name, node_name(variable->name).c_str()))
        return -1;
    entry.top_node_id = m->next_top_node_id++;
    entry.in_use = 1;
    entry.variable = variable;
    m->variable_count++;
    if (!index_entry(m, slot))
        return -1;
    return entry.top_node_id;
}

// Cuts the link to an object, found by its pointer and not by name. In a memory store the entry
// disappears as well; in other stores it stays, so the variable is still listed and can be opened
// again.
int ZVdataManager_unlink_var(ZVdataManager *m, ZVvar *variable)
{
    int slot = -1;
    for (int k = 0; k < m->directory_capacity; k++)
        if (m->directory[k].in_use && m->directory[k].variable == variable) {
            slot = k;
            break;
        }
    if (slot < 0)
        return 0;
    ZVdataManagerEntry &entry = m->directory[slot];
    entry.variable = nullptr;
    if (m->store->kind == ZV_STORE_MEMORY) {
        // The index entry is removed before the string is deleted, because the key is read from
        // that string.
        const char *name = ZVstring_load(&entry.name);
        if (name && m->name_index)
            m->name_index->remove(m->name_index, name);
        ZVstring_delete(&entry.name, 0);
        entry.in_use = 0;
        entry.top_node_id = -1;
        m->variable_count--;
    }
    return 1;
}

// Renames in place: slot and top-node id stay the same, so the stream names formed from the id do
// not change.
int ZVdataManager_rename_var(ZVdataManager *m, const char *old_name, const char *new_name)
{
    int slot = find_slot(m, old_name);
    if (slot < 0 || m->read_only || m->write_permission <= 0 || !new_name)
        return 0;
    m->directory_modified = 1;
    // The old key has to leave the index before the new name is entered, or the old name would
    // still lead to this slot.
    m->name_index->remove(m->name_index, node_name(old_name).c_str());
    ZVdataManagerEntry &entry = m->directory[slot];
    if (!ZVstring_set(&entry.name, node_name(new_name).c_str()))
        return 0;
    return index_entry(m, slot);
}

// Returns copies of the plain names in slot order; the caller frees them with
// ZV_free_character_array. An empty directory gives count 0, a null list and success. The outputs
// are filled in at the end, so a failure leaves them at 0 and null.
int ZVdataManager_list_vars(ZVdataManager *m, int *count, char ***names)
{
    *count = 0;
    *names = nullptr;
    if (m->variable_count <= 0)
        return 1;
    char **list = static_cast<char **>(gmem_kv_calloc(size_t(m->variable_count), sizeof(char *)));
    if (!list)
        return 0;
    int n = 0;
    for (int k = 0; k < m->directory_capacity && n < m->variable_count; k++) {
        if (!m->directory[k].in_use)
            continue;
        const char *name = ZVstring_load(&m->directory[k].name);
        if (!name) {
            ZV_free_character_array(list, n);
            return 0;
        }
        // Skips the prefix: "ZVvar_out" becomes "out". From seven characters up at least one is
        // left; shorter names are copied whole.
        list[n] = ZV_stringcopy(std::strlen(name) >= 7 ? name + 6 : name);
        if (!list[n]) {
            ZV_free_character_array(list, n);
            return 0;
        }
        n++;
    }
    *count = n;
    *names = list;
    return 1;
}

// Opens the variables one after another for the callback and closes each afterwards. The names are
// copied beforehand, so the callback may change the directory without upsetting the walk.
// Variables that cannot be opened are passed over. The result is 0 if listing the names failed or
// the callback stopped the walk.
int ZVdataManager_foreach_var(ZVdataManager *m, int flags, int (*callback)(ZVdataManager *, ZVvar *, void *),
                              void *user_data)
{
    int count = 0;
    char **names = nullptr;
    if (!ZVdataManager_list_vars(m, &count, &names))
        return 0;
    int all = 1;
    for (int i = 0; i < count; i++) {
        ZVvar *variable = ZVvar_new(names[i], m, flags, nullptr, nullptr, 1, nullptr);
        if (!variable)
            continue;
        int go_on = callback(m, variable, user_data);
        ZVvar_delete(variable);
        if (!go_on) {
            all = 0;
            break;
        }
    }
    ZV_free_character_array(names, count);
    return all;
}

int ZVdataManager_is_empty(ZVdataManager *m) { return !m || m->variable_count <= 0; }

// ---------------------------------------------------------------- name listings

static bool ends_with(const std::string &text, const char *suffix)
{
    size_t n = std::strlen(suffix);
    // The length is tested first: for ".H" against ".HB" the subtraction 2 - 3 would wrap round.
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Derives the analysis code from the variable name's ending, the member name and the independents.
// The tests run in order and the first match decides; 0 means no match. The size limits demand at
// least one character before the ending, so "a.AC" matches and ".AC" does not.
int ZVdataManager_guess_simulation_type(const char *variable_name, const char *member_name, int independent,
                                        ZVvariableList *independents)
{
    std::string v = variable_name ? variable_name : "";
    std::string m = member_name ? member_name : "";
    if (ends_with(v, ".HB") && v.size() >= 4) {
        if (independent)
            return 0;
        bool frequency = false, time = false;
        for (int i = 0; independents && i < independents->count; i++) {
            const char *n = independents->descriptions[i]->name;
            if (n && (std::strcmp(n, "freq") == 0 || std::strcmp(n, "harmindex") == 0))
                frequency = true;
            if (n && std::strcmp(n, "time") == 0)
                time = true;
        }
        int count = independents ? independents->count : 0;
        // With "freq" or "harmindex" plus "time", exactly two independents give 3 and more give 6.
        // Without "time", one independent gives 2 and more give 7.
        if (frequency && time)
            return count == 2 ? 3 : 6;
        if (frequency)
            return count == 1 ? 2 : 7;
        return 0;
    }
    if (ends_with(v, ".SP") && v.size() >= 4)
        return 1;
    // Accepts "S", names starting with "S(" and S with two digits such as "S21". This precedes the
    // endings below, so "a.AC" with the dependent "S21" gives 1, not 8. The casts keep isdigit
    // defined for negative char values.
    if (!independent && (m == "S" || (m.size() >= 2 && m[0] == 'S' && m[1] == '(') ||
                         (m.size() == 3 && m[0] == 'S' && std::isdigit(static_cast<unsigned char>(m[1])) &&
                          std::isdigit(static_cast<unsigned char>(m[2])))))
        return 1;
    if (ends_with(v, ".TRAN") && v.size() >= 6)
        return 5;
    if (v.size() >= 4 && ends_with(v, ".AC"))
        return 8;
    if (v.size() >= 4 && ends_with(v, ".DC"))
        return 9;
    if (v.size() >= 4 && ends_with(v, ".DF"))
        return 4;
    return 0;
}

// Appends one pair made of copied strings. A negative length takes the whole variable name,
// otherwise just its first length characters. The joined name puts a dot between the two: "a.SP"
// and "S21" give "a.SP.S21".
int ZVdataManager_add_name_pair(const char *variable_name, int length, const char *member_name, int member_index,
                                int member_type, int independent, int reserved, ZVdataManagerNamePair **array,
                                int *count, int *capacity, int analysis_guess, const char *query_attribute)
{
    void *block = *array;
    int index = ZV_alloc_array_sequentially(&block, count, capacity, int(sizeof(ZVdataManagerNamePair)), 10);
    *array = static_cast<ZVdataManagerNamePair *>(block);
    if (index < 0)
        return 0;
    std::string variable = length < 0 ? std::string(variable_name) : std::string(variable_name, size_t(length));
    ZVdataManagerNamePair &pair = (*array)[index];
    // The new element is reset first, so the cleanup below finds null where a copy was not made.
    pair = ZVdataManagerNamePair{};
    pair.variable_name = ZV_stringcopy(variable.c_str());
    pair.member_name = ZV_stringcopy(member_name);
    pair.joined_name = ZV_stringcopy((variable + "." + member_name).c_str());
    pair.query_attribute = query_attribute ? ZV_stringcopy(query_attribute) : nullptr;
    // The ownership marks are set before the copies are checked, so ZVdataManager_free_name_pairs
    // releases those that succeeded.
    pair.owns_query_attribute = pair.owns_variable_name = pair.owns_member_name = pair.owns_joined_name = 1;
    pair.analysis_guess = analysis_guess;
    pair.member_index = member_index;
    pair.member_type = member_type;
    pair.independent = independent;
    pair.reserved = reserved;
    if (!pair.variable_name || !pair.member_name || !pair.joined_name || (query_attribute && !pair.query_attribute)) {
        ZVdataManager_free_name_pairs(1, &pair);
        (*count)--;
        return 0;
    }
    return 1;
}

// Frees the strings a pair owns and leaves borrowed ones alone. The pairs are reset, so a second
// call finds nothing to free; the array itself remains the caller's.
void ZVdataManager_free_name_pairs(int count, ZVdataManagerNamePair *pairs)
{
    for (int i = 0; pairs && i < count; i++) {
        ZVdataManagerNamePair &p = pairs[i];
        if (p.owns_variable_name)
            gmem_kv_free(p.variable_name);
        if (p.owns_member_name)
            gmem_kv_free(p.member_name);
        if (p.owns_joined_name)
            gmem_kv_free(p.joined_name);
        if (p.owns_query_attribute)
            gmem_kv_free(p.query_attribute);
        p = ZVdataManagerNamePair{};
    }
}

namespace {

// Gathers the pairs across the calls of add_variable_names. ok tells the caller that a pair could
// not be added.
struct NameListing {
    ZVdataManagerNamePair *pairs = nullptr;
    int count = 0;
    int capacity = 0;
    bool ok = true;
};

// Adds the members of one variable, independents before dependents; which doubles as the
// independent mark of the pair.
int add_variable_names(ZVdataManager *, ZVvar *variable, void *user_data)
{
    NameListing *listing = static_cast<NameListing *>(user_data);
    ZVvariableList *ind = variable->control->independents;
    for (int which = 1; which >= 0; which--) {
        ZVvariableList *list = which ? ind : variable->control->dependents;
        for (int i = 0; i < list->count; i++) {
            ZVvariableDescription *d = list->descriptions[i];
            // Skipped members still count in i, so member_index is the position in the variable's
            // own list: with the second of three left out, the indexes are 0 and 2.
            if (!d->name || d->type == ZV_NONEXISTENT)
                continue;
            int guess = ZVdataManager_guess_simulation_type(variable->name, d->name, which, ind);
            const char *query = ZVattribute_get_variable(&d->attributes, "QueryAttr");
            if (!ZVdataManager_add_name_pair(variable->name, -1, d->name, i, d->type, which, 0, &listing->pairs,
                                             &listing->count, &listing->capacity, guess, query)) {
                listing->ok = false;
                return 0;
            }
        }
    }
    return 1;
}

} // namespace

// Lists the members of the dataset's variables, opened read-only for the purpose. The caller owns
// the result and frees the strings with ZVdataManager_free_name_pairs, then the array with
// gmem_kv_free. If a pair could not be added, the partial list is discarded.
int ZVdataManager_list_all_names(ZVdataManager *manager, int *count, ZVdataManagerNamePair **pairs)
{
    NameListing listing;
    ZVdataManager_foreach_var(manager, ZVVAR_READ_ONLY, add_variable_names, &listing);
    if (!listing.ok) {
        ZVdataManager_free_name_pairs(listing.count, listing.pairs);
        gmem_kv_free(listing.pairs);
        *count = 0;
        *pairs = nullptr;
        return 0;
    }
    *count = listing.count;
    *pairs = listing.pairs;
    return 1;
}
