// Change lists of dataset variables and the process-wide announcement functions.
#include <cstring>

#include "gendata/cnotify.h"
#include "qcl/qcl.h"

namespace {

// Tracks, for the variables of one data manager, records of described names, and passes
// registration, announcements and unregistration to three process-wide functions that may be null.
// Adding a variable finds or makes its slot through a hash index over the names, gathers copied
// descriptions, then registers the record. Announcements go to the records in slot order, or are
// noted as pending while a deferral count is above zero and sent when it returns to zero. The
// functions and their user data are shared by the lists of the process, while records, index and
// pending flags belong to one list.
ZVcnotifyRegister registration_function = nullptr;
ZVcnotifySend send_function = nullptr;
ZVcnotifyUnregister unregistration_function = nullptr;
void *function_data = nullptr;

// Gives the hash index the name held in a slot, so the index can work with slot numbers alone. The
// length includes the final NUL, as do the lookups in add and remove; the two must agree or no
// name would match. An empty slot yields 0.
int slot_name(void *user_data, int id, const char **name, int *length)
{
    ZVcnotify_list *list = static_cast<ZVcnotify_list *>(user_data);
    if (id < 0 || id >= list->slot_count || !list->records[id])
        return 0;
    *name = list->records[id]->variable_name;
    *length = (int)std::strlen(*name) + 1;
    return 1;
}

// Carries the target record through the walk over a name set, and the failure back out of it.
struct AppendState {
    ZVcnotifyRecord *record;
    int failed;
};

// Adds one name, with a copy of its array description if it has one, to the end of the record.
// Both are copied because the set they come from is deleted after the walk. Returning 0 ends the
// walk.
int append_description(const char *key, void *value, void *args)
{
    AppendState *state = static_cast<AppendState *>(args);
    ZVcnotifyRecord *record = state->record;
    void *array = record->descriptions;
    // Growth works on a local pointer, so a failure leaves the record's own pointer as it was.
    if (!ZV_alloc_fixed_array(&array, &record->capacity, sizeof(ZVcnotifyDescription), record->count + 1)) {
        state->failed = 1;
        return 0;
    }
    record->descriptions = static_cast<ZVcnotifyDescription *>(array);
    char *name = ZV_stringcopy(key);
    ZVdataArrayInfo *copy = value ? ZVdataArrayInfo_copy(static_cast<ZVdataArrayInfo *>(value)) : nullptr;
    if (!name || (value && !copy)) {
        gmem_kv_free(name);
        ZVdataArrayInfo_delete(copy);
        state->failed = 1;
        return 0;
    }
    // The count rises only once both copies exist, so freeing the record meets complete entries.
    record->descriptions[record->count++] = ZVcnotifyDescription{name, copy};
    return 1; // go on with the next name
}

// Sends what was deferred: kind 1 covers kind 2.
int send_pending(ZVcnotify_list *list)
{
    int ok = 1;
    // Flags are cleared before sending, so a request deferred anew by the send function during the
    // call is not wiped out afterwards.
    if (list->pending[0]) {
        list->pending[0] = list->pending[1] = 0;
        ok = ZVcnotify_list_send_notify(list, 1);
    } else if (list->pending[1]) {
        list->pending[1] = 0;
        ok = ZVcnotify_list_send_notify(list, 2);
    }
    // Kind 3 is sent even if the earlier kind failed; either failure makes the result 0.
    if (list->pending[2]) {
        list->pending[2] = 0;
        if (!ZVcnotify_list_send_notify(list, 3))
            ok = 0;
    }
    return ok;
}

} // namespace

// Releases the record with its names and array copies, without telling the unregistration
// function; callers do that first where it is needed.
void ZVcnotify_record_free(ZVcnotifyRecord *record)
{
    if (!record)
        return;
    for (int i = 0; i < record->count; ++i) {
        gmem_kv_free(record->descriptions[i].name);
        ZVdataArrayInfo_delete(record->descriptions[i].array);
    }
    gmem_kv_free(record->descriptions);
    gmem_kv_free(record->variable_name);
    gmem_kv_free(record);
}

ZVcnotify_list *ZVcnotify_list_new(ZVdataManager *manager)
{
    ZVcnotify_list *list = static_cast<ZVcnotify_list *>(gmem_kv_calloc(1, sizeof(ZVcnotify_list)));
    if (!list)
        return nullptr;
    // The list itself is the index's user data, so slot_name sees the current records even after
    // that array has moved.
    list->index = ZVhash_new(4, list, slot_name);
    if (!list->index) {
        gmem_kv_free(list);
        return nullptr;
    }
    // The manager reference is taken after the last step that can fail, so the error paths have
    // none to give back. ZVcnotify_list_delete releases it.
    list->manager = ZVdataManager_assign_debug(manager);
    list->add = ZVcnotify_list_add;
    list->remove = ZVcnotify_list_remove;
    list->is_deferred = ZVcnotify_is_deferred;
    list->defer = ZVcnotify_list_defer_notify;
    list->send = ZVcnotify_list_send_notify;
    list->undefer = ZVcnotify_list_undefer_notify;
    list->destroy = ZVcnotify_list_delete;
    return list;
}

int ZVcnotify_list_add(ZVcnotify_list *list, ZVvar *variable)
{
    if (!list || !variable || !variable->name || !variable->control)
        return 0;
    int slot = ZVhash_get_by_ident(list->index, variable->name, (int)std::strlen(variable->name) + 1);
    bool fresh = slot < 0;
    if (fresh) {
        // A new name takes the first empty slot: with slots A, empty, C it gets slot 1 and
        // slot_count stays 3. The array grows only when no slot is empty.
        for (slot = 0; slot < list->slot_count && list->records[slot]; ++slot)
            ;
        if (slot == list->slot_count) {
            void *array = list->records;
            if (!ZV_alloc_fixed_array(&array, &list->capacity, sizeof(ZVcnotifyRecord *), list->slot_count + 1))
                return 0;
            list->records = static_cast<ZVcnotifyRecord **>(array);
            list->records[list->slot_count++] = nullptr;
        }
    }
    // Independents are collected with registration switched off, then dependents with it on, so
    // the registration function runs once and sees both groups.
    ZVcnotifyRecord *record = ZVcnotify_register_vars(list->manager, list->records[slot], variable->name,
                                                      variable->control->independents, 1, 1);
    if (record)
        record = ZVcnotify_register_vars(list->manager, record, variable->name, variable->control->dependents, 0, 0);
    if (!record)
        return 0;
    // The record must be in its slot before the index entry is added, because the index gets just
    // the slot number and reads the name through slot_name.
    list->records[slot] = record;
    list->registrations++;
    if (fresh && ZVhash_add_entry(list->index, slot) < 0)
        return 0;
    return 1;
}

int ZVcnotify_list_remove(ZVcnotify_list *list, ZVvar *variable)
{
    if (!list || !variable || !variable->name)
        return 0;
    int slot = ZVhash_get_by_ident(list->index, variable->name, (int)std::strlen(variable->name) + 1);
    if (slot < 0 || slot >= list->slot_count || !list->records[slot])
        return 0;
    // The index entry goes first, while slot_name can still read the name from the slot.
    ZVhash_delete_entry(list->index, slot);
    ZVcnotifyRecord *record = list->records[slot];
    list->records[slot] = nullptr;
    list->registrations--;
    // Its slot is empty already: a record whose unregistration failed has no
    // holder left and goes too.
    if (ZVcnotify_unregister_vars(list->manager, record))
        return 1;
    ZVcnotify_record_free(record);
    return 0;
}

int ZVcnotify_is_deferred(ZVcnotify_list *list) { return list && list->deferral > 0 ? 1 : 0; }

// Deferrals nest: after two calls the first undefer leaves the count at 1 and sends nothing, and
// the second sends what is pending.
void ZVcnotify_list_defer_notify(ZVcnotify_list *list)
{
    if (list)
        list->deferral++;
}

// Announces a kind for the occupied slots and stops at the first refusal, so later records are not
// told.
int ZVcnotify_list_send_notify(ZVcnotify_list *list, int kind)
{
    if (!list || kind < 1 || kind > 3)
        return 0;
    if (list->deferral > 0) {
        // Repeated requests collapse into one flag: ten of kind 2 during a deferral set pending[1]
        // and lead to one send.
        list->pending[kind - 1] = 1;
        return 1;
    }
    for (int i = 0; i < list->slot_count; ++i)
        if (list->records[i] && !ZVcnotify_send_notify(list->manager, list->records[i], kind))
            return 0;
    return 1;
}

// Without an open deferral this does nothing and reports success.
int ZVcnotify_list_undefer_notify(ZVcnotify_list *list)
{
    if (!list || list->deferral <= 0)
        return 1;
    if (--list->deferral > 0)
        return 1;
    return send_pending(list);
}

void ZVcnotify_list_delete(ZVcnotify_list *list)
{
    if (!list)
        return;
    // The count is forced to zero, or send_pending would merely mark its requests as pending
    // again. This must happen while the records still exist.
    list->deferral = 0;
    send_pending(list);
    for (int i = 0; i < list->slot_count; ++i)
        if (list->records[i]) {
            ZVcnotifyRecord *record = list->records[i];
            list->records[i] = nullptr;
            // A record whose unregistration failed is kept by no one: freed here.
            if (!ZVcnotify_unregister_vars(list->manager, record))
                ZVcnotify_record_free(record);
        }
    gmem_kv_free(list->records);
    ZVhash_delete(list->index);
    ZVdataManager_delete(list->manager);
    gmem_kv_free(list);
}

// Collects the names of a variable list into a record, making the record if none is given. With
// no_registration set it stops there; otherwise the registration function's result becomes the
// record's number.
ZVcnotifyRecord *ZVcnotify_register_vars(ZVdataManager *manager, ZVcnotifyRecord *record, const char *name,
                                         ZVvariableList *list, int, int no_registration)
{
    bool fresh = !record;
    if (fresh) {
        record = static_cast<ZVcnotifyRecord *>(gmem_kv_calloc(1, sizeof(ZVcnotifyRecord)));
        if (!record)
            return nullptr;
        record->number = -1;
        record->variable_name = ZV_stringcopy(name);
        if (!record->variable_name) {
            gmem_kv_free(record);
            return nullptr;
        }
    }
    int had = record->count;
    AppendState state{record, 0};
    if (list) {
        ZVstringDB *set = ZVdataArray_build_varinfo(list);
        if (!set) {
            state.failed = 1;
        } else {
            set->foreach(set, append_description, &state);
            set->delete_tree(set);
        }
    }
    if (!state.failed && !no_registration && registration_function)
        record->number = registration_function(manager, name, record, function_data);
    if (state.failed) {
        if (had == 0) {
            ZVcnotify_record_free(record);
            return nullptr;
        }
    }
    return record;
}

// A result of 1 means the record has been freed. On 0 the caller still owns it. With no
// unregistration function set, the record is simply freed.
int ZVcnotify_unregister_vars(ZVdataManager *manager, ZVcnotifyRecord *record)
{
    if (!record)
        return 0;
    if (unregistration_function && !unregistration_function(manager, record, function_data))
        return 0;
    ZVcnotify_record_free(record);
    return 1;
}

// Without a send function an announcement counts as delivered.
int ZVcnotify_send_notify(ZVdataManager *manager, ZVcnotifyRecord *record, int kind)
{
    return !send_function || send_function(manager, kind, record, function_data) ? 1 : 0;
}

// Replaces the three functions and the user data passed to them together, for the lists that
// already exist too. Null turns a function off.
int ZVcnotify_set_fcns(ZVcnotifyRegister registration, ZVcnotifySend send, ZVcnotifyUnregister unregistration,
                       void *user_data)
{
    registration_function = registration;
    send_function = send;
    unregistration_function = unregistration;
    function_data = user_data;
    return 1;
}

void ZVcnotify_dump(FILE *out, ZVcnotifyRecord *record)
{
    if (!out || !record)
        return;
    std::fprintf(out, "\n***** CNotify dump: var: \"%s\" (%d var%s):\n", record->variable_name, record->count,
                 record->count == 1 ? "" : "s");
    for (int i = 0; i < record->count; ++i)
        std::fprintf(out, "\t\"%s\"%s\n", record->descriptions[i].name,
                     record->descriptions[i].array ? " (is array)" : "");
    std::fprintf(out, "\n");
}

int ZVcnotify_debug_enable(int value) { return value; }

void reinit_gendata_cnotify() { ZVcnotify_set_fcns(nullptr, nullptr, nullptr, nullptr); }
