// Value cells, attribute lists, variable descriptions and variable lists.
#include <climits>
#include <cstring>
#include <strings.h>

#include "gendata/gendata.h"
#include "qcl/qcl.h"

// Builds and releases the owned structures that describe data: typed cells, attribute lists of
// name and value, and counted variable descriptions gathered in counted lists. Names and texts are
// copied in, so callers keep their own strings. Descriptions and lists start with zero references,
// and a list holds one reference on each description added to it. Setting an independent value
// parks it in the description under a pending flag until tree navigation writes it to a node.
// Changes raise dirty or modified marks, from which the saving code decides what strings to store
// again.
int ZVdataType_is_valid(int type)
{
    switch (type) {
    case ZV_NONEXISTENT:
    case ZV_BOOLEAN:
    case ZV_INTEGER:
    case ZV_REAL:
    case ZV_COMPLEX:
    case ZV_STRING:
    case ZV_BYTE16:
        return 1;
    default:
        return 0;
    }
}

const char *ZVdataType_dump_name(int type)
{
    switch (type) {
    case ZV_NONEXISTENT:
        return "(nonexistent)";
    case ZV_BOOLEAN:
        return "(boolean)";
    case ZV_INTEGER:
        return "(integer)";
    case ZV_REAL:
        return "(real)";
    case ZV_COMPLEX:
        return "(complex)";
    case ZV_STRING:
        return "(string)";
    case ZV_BYTE16:
        return "(byte16)";
    default:
        return "(unknown)";
    }
}

// ---------------------------------------------------------------- attributes

static ZVattribute *find_attribute(ZVattributeList *list, const char *name)
{
    // Names match without regard to case and the first hit wins, so "Gate" and "GATE" are one
    // attribute to the calls that change, update or get. The result points into the entries array,
    // so an add that grows the array makes it stale.
    if (!list || !name)
        return nullptr;
    for (int i = 0; i < list->count; i++)
        if (list->entries[i].name && strcasecmp(list->entries[i].name, name) == 0)
            return &list->entries[i];
    return nullptr;
}

// Appends without looking for an entry of the same name; ZVattribute_update_variable is the call
// that avoids duplicates.
int ZVattribute_add_variable(ZVattributeList *list, const char *name, const char *value)
{
    if (!list)
        return 0;
    if (!list->entries || list->capacity == 0) {
        list->entries = static_cast<ZVattribute *>(gmem_kv_calloc(10, sizeof(ZVattribute)));
        if (!list->entries)
            return 0;
        list->capacity = 10;
    } else if (list->count >= list->capacity - 1) {
        // Growth starts while one entry is still free: a capacity of 10 is raised to 18 at count
        // 9, then to 34 at count 17. The bound on count keeps the doubling within an int.
        if (list->count > INT_MAX / 4)
            return 0;
        int grown_capacity = 2 * list->count;
        ZVattribute *grown =
            static_cast<ZVattribute *>(gmem_kv_realloc(list->entries, size_t(grown_capacity), sizeof(ZVattribute)));
        if (!grown)
            return 0;
        // The added tail is cleared using the old capacity, so this has to come before
        // list->capacity is overwritten.
        std::memset(grown + list->capacity, 0, size_t(grown_capacity - list->capacity) * sizeof(ZVattribute));
        list->entries = grown;
        list->capacity = grown_capacity;
    }
    // Both copies are made before count moves, so a failed copy leaves the visible entries as they
    // were.
    char *name_copy = ZV_stringcopy(name);
    char *value_copy = ZV_stringcopy(value);
    if (!name_copy || !value_copy) {
        gmem_kv_free(name_copy);
        gmem_kv_free(value_copy);
        return 0;
    }
    ZVattribute &entry = list->entries[list->count++];
    entry = ZVattribute{};
    entry.name = name_copy;
    entry.value = value_copy;
    // Dirty marks make save_attributes store both texts; restore_attributes clears them again
    // because its texts come from the store.
    entry.name_dirty = entry.value_dirty = 1;
    list->modified = 1;
    return 1;
}

int ZVattribute_change_variable(ZVattributeList *list, const char *name, const char *value)
{
    ZVattribute *entry = find_attribute(list, name);
    if (!entry)
        return 0;
    // Copying before the old value is freed keeps the entry intact on failure, and lets value
    // point at the entry's own current text.
    char *copy = ZV_stringcopy(value);
    if (!copy)
        return 0;
    gmem_kv_free(entry->value);
    entry->value = copy;
    entry->value_dirty = 1;
    list->modified = 1;
    return 1;
}

int ZVattribute_update_variable(ZVattributeList *list, const char *name, const char *value)
{
    if (find_attribute(list, name))
        return ZVattribute_change_variable(list, name, value);
    return ZVattribute_add_variable(list, name, value);
}

const char *ZVattribute_get_variable(ZVattributeList *list, const char *name)
{
    // The text still belongs to the list and goes stale once the value is changed or the list is
    // freed.
    ZVattribute *entry = find_attribute(list, name);
    return entry ? entry->value : nullptr;
}

void ZVattributeList_free(ZVattributeList *list)
{
    if (!list)
        return;
    for (int i = 0; i < list->count; i++) {
        gmem_kv_free(list->entries[i].name);
        gmem_kv_free(list->entries[i].value);
        ZVstring_delete(&list->entries[i].name_string, 0);
        ZVstring_delete(&list->entries[i].value_string, 0);
    }
    gmem_kv_free(list->entries);
    // The struct itself stays, since it is embedded in its owner. With a null array and zero
    // counts it can be filled again from the start.
    list->entries = nullptr;
    list->count = list->capacity = 0;
}

// Hands the caller two parallel arrays of copies, names[i] going with values[i], which the caller
// must free. A null or empty list counts as success, with null arrays and a count of 0.
int ZVattribute_return_list_values(ZVattributeList *list, int *count, char ***names, char ***values)
{
    *count = list ? list->count : 0;
    *names = *values = nullptr;
    if (*count <= 0)
        return 1;
    char **n = static_cast<char **>(gmem_kv_calloc(size_t(*count), sizeof(char *)));
    char **v = static_cast<char **>(gmem_kv_calloc(size_t(*count), sizeof(char *)));
    int ok = n && v;
    for (int i = 0; ok && i < *count; i++) {
        n[i] = ZV_stringcopy(list->entries[i].name);
        v[i] = ZV_stringcopy(list->entries[i].value);
        ok = n[i] && v[i];
    }
    if (!ok) {
        // Arrays come zeroed, so entries not reached before the failure are null. An array that
        // was not allocated is passed with length 0.
        ZV_free_character_array(n, n ? *count : 0);
        ZV_free_character_array(v, v ? *count : 0);
        *count = 0;
        return 0;
    }
    *names = n;
    *values = v;
    return 1;
}

// ---------------------------------------------------------------- descriptions and lists

ZVvariableDescription *ZVvariableDescription_new(const char *name, ZVdataType type, int expected_points)
{
    ZVvariableDescription *d = static_cast<ZVvariableDescription *>(gmem_kv_calloc(1, sizeof(ZVvariableDescription)));
    if (!d)
        return nullptr;
    if (name) {
        d->name = ZV_stringcopy(name);
        if (!d->name) {
            gmem_kv_free(d);
            return nullptr;
        }
    }
    d->type = type;
    d->modified = 1;
    // A count of zero or less becomes 101. For an inner level this is also the least room node_new
    // gives the array of child nodes.
    d->expected_points = expected_points > 0 ? expected_points : 101;
    d->element_size = int(sizeof(ZVdataElement));
    // The description leaves with zero references; whoever keeps it must add one.
    return d;
}

void ZVvariableDescription_delete(ZVvariableDescription *d)
{
    if (!d)
        return;
    // Counts of 0 and 1 both lead to freeing, so a description that was never shared can be
    // deleted directly. A count of 2 drops to 1 and the object stays.
    if (d->references-- > 1)
        return;
    if (d->type == ZV_STRING)
        ZVstring_delete(&d->fixed_value.value.string, 0);
    ZVstring_delete(&d->name_string, 0);
    gmem_kv_free(d->name);
    ZVattributeList_free(&d->attributes);
    gmem_kv_free(d);
}

ZVvariableList *ZVvariableList_new() { return static_cast<ZVvariableList *>(gmem_kv_calloc(1, sizeof(ZVvariableList))); }

ZVvariableList *ZVvariableList_new_with_size(int n)
{
    ZVvariableList *list = ZVvariableList_new();
    if (!list)
        return nullptr;
    // A size of zero or less still gives one slot, so the doubling in
    // ZVvarlist_add_variable_nocheck has a real array to start from.
    list->capacity = n > 0 ? n : 1;
    list->descriptions =
        static_cast<ZVvariableDescription **>(gmem_kv_calloc(size_t(list->capacity), sizeof(ZVvariableDescription *)));
    if (!list->descriptions) {
        gmem_kv_free(list);
        return nullptr;
    }
    return list;
}

void ZVvariableList_delete(ZVvariableList *list)
{
    if (!list)
        return;
    if (list->references-- > 1)
        return;
    // This gives back just the list's own reference; a description that a node also holds lives
    // on.
    for (int i = 0; i < list->count; i++)
        ZVvariableDescription_delete(list->descriptions[i]);
    gmem_kv_free(list->descriptions);
    gmem_kv_free(list);
}

// Returns the new index, or -1 with the list's entries unchanged. It leaves non_special_count
// stale, so a caller must recalculate it afterwards, as ZVvarlist_add_variable and
// restore_variable_list do.
int ZVvarlist_add_variable_nocheck(ZVvariableList *list, const char *name, ZVdataType type, int expected_points)
{
    if (!list)
        return -1;
    ZVvariableDescription *d = ZVvariableDescription_new(name, type, expected_points);
    if (!d)
        return -1;
    if (!list->descriptions || list->count >= list->capacity) {
        // A list without an array starts with 10 slots, and a full one doubles: 4 entries lead to
        // room for 8.
        int grown_capacity = list->descriptions ? 2 * (list->count > 0 ? list->count : 1) : 10;
        if (list->descriptions && list->count >= list->capacity && list->capacity == 0)
            grown_capacity = 10;
        if (grown_capacity < list->count + 1)
            grown_capacity = list->count + 1;
        ZVvariableDescription **grown = static_cast<ZVvariableDescription **>(
            gmem_kv_realloc(list->descriptions, size_t(grown_capacity), sizeof(ZVvariableDescription *)));
        if (!grown) {
            ZVvariableDescription_delete(d);
            return -1;
        }
        list->descriptions = grown;
        list->capacity = grown_capacity;
    }
    // The reference is taken once a slot is certain, so the failure path above can free the
    // description with a plain delete.
    d->references++;
    list->descriptions[list->count] = d;
    // The sum over the list is the size of one dependent point: three variables make a point of
    // three cells, stored side by side.
    list->bytes_per_point += d->element_size;
    return list->count++;
}

int ZVvarlist_add_variable(ZVvariableList *list, const char *name, ZVdataType type, int expected_points)
{
    int index = ZVvarlist_add_variable_nocheck(list, name, type, expected_points);
    if (index >= 0)
        ZVvarlist_recalc_non_special_variables(list);
    return index;
}

void ZVvarlist_recalc_non_special_variables(ZVvariableList *list)
{
    int n = 0;
    for (int i = 0; i < list->count; i++)
        if (!list->descriptions[i]->special)
            n++;
    // For an independent list this number is the depth of the node tree, so it must be current
    // before a control is made from the list.
    list->non_special_count = n;
}

int ZVvarlist_mark_variable_as_special(ZVvariableList *list, int first_index)
{
    if (!list || first_index < 0 || first_index >= list->count)
        return 0;
    // Marking runs to the end of the list, which keeps the special variables at its tail. The tree
    // relies on this when it takes description i for the i-th level from the top.
    for (int i = first_index; i < list->count; i++) {
        list->descriptions[i]->special = 1;
        list->descriptions[i]->modified = 1;
    }
    ZVvarlist_recalc_non_special_variables(list);
    return 1;
}

ZVvariableDescription *ZVvarlist_get_variable_by_number(ZVvariableList *list, int index)
{
    if (!list || index < 0 || index >= list->count)
        return nullptr;
    return list->descriptions[index];
}

int ZVvarlist_set_indep_variable_index(ZVvariableList *list, int index, int value)
{
    ZVvariableDescription *d = ZVvarlist_get_variable_by_number(list, index);
    if (!d)
        return 0;
    d->index_value = value;
    return 1;
}

int ZVvarlist_set_indep_variable_value(ZVvariableList *list, int index, ZVdataElement *value)
{
    ZVvariableDescription *d = ZVvarlist_get_variable_by_number(list, index);
    if (!d || !value)
        return 0;
    if (d->type != ZV_STRING) {
        // For numbers the whole cell is taken over, its assigned mark included.
        std::memcpy(&d->fixed_value, value, sizeof(ZVdataElement));
    } else if (value->assigned) {
        ZVstring *target = &d->fixed_value.value.string;
        // The string control comes from the source's buffer and the text is set anew, so the
        // description and the caller's cell do not share one buffer.
        ZVstringBuffer *source_buffer = value->value.string.buffer;
        ZVstringControl *control = source_buffer ? source_buffer->control : nullptr;
        if (!target->buffer && !ZVstring_init(control, target, 0, 0))
            return 0;
        const char *text = ZVstring_load(&value->value.string);
        if (!text || !ZVstring_set(target, text))
            return 0;
        d->fixed_value.assigned = 1;
    } else {
        // An unassigned source clears the parked text, and the zero id keeps the earlier stored
        // string from being found through it.
        ZVstring_delete(&d->fixed_value.value.string, 0);
        d->fixed_value.value.string.id = 0;
        d->fixed_value.assigned = 0;
    }
    // ZVvar_get_data_node looks for this flag, writes the parked value to the node it passes
    // through, and then clears the flag.
    d->flags |= ZVDESC_VALUE_PENDING;
    return 1;
}

ZVvariableList *ZVdata_varlist_assign_debug(ZVvariableList *list)
{
    if (list)
        list->references++;
    return list;
}

ZVvariableDescription *ZVdata_vardesc_assign_debug(ZVvariableDescription *d)
{
    if (d)
        d->references++;
    return d;
}

int ZVdata_set_string_indep(ZVdataManager *manager, ZVdataElement *cell, const char *text)
{
    if (!cell || !manager)
        return 0;
    if (!cell->value.string.buffer && !ZVstring_init(manager->strings, &cell->value.string, 0, 0))
        return 0;
    // A null text is stored as an empty string and the cell still becomes assigned, which differs
    // from a cell that holds no value.
    if (!ZVstring_set(&cell->value.string, text ? text : ""))
        return 0;
    cell->assigned = 1;
    return 1;
}

void ZVdata_cleanup_string_indep(ZVdataElement *cell)
{
    if (cell && cell->value.string.buffer)
        ZVstring_delete(&cell->value.string, 0);
}

const char *ZVdata_string_text(ZVdataManager *manager, ZVdataElement *cell)
{
    if (!cell || !cell->assigned)
        return nullptr;
    // A cell that carries just a stored id is opened on first use, so reading can change the cell.
    // The manager is needed for that step alone; with a buffer in place it may be null.
    if (!cell->value.string.buffer && (!manager || !ZVstring_init(manager->strings, &cell->value.string, 1, 0)))
        return nullptr;
    return ZVstring_load(&cell->value.string);
}
