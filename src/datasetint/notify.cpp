// The change-notification registry of dataset expressions: datasets by file,
// change entries by number and by variable, and the uses the interpreter
// registered, each resolved to one entry.
#include "datasetint/notify.h"

#include "datasetint/expr_contexts.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qcl/qcl.h"

namespace {

// Turns registered references into links between a Use and an Entry, and change reports into calls
// to the interpreter. Registration finds a use by context and parameter text, or creates it and
// lets update_notify_record resolve and link it. A report marks the uses of an entry, and the
// broadcast passes the marked values on and notifies each context once. This state sits in one
// Registry made on first demand by reg(), while the services table and callbacks live outside it.
// An entry points to its uses and a use holds its entry's number, so both sides must change
// together.
struct Use {
    bool changed = false;
    int ksl_context = 0;
    ExprResolver *resolver = nullptr;
    std::vector<DSexprResolverParm> parms; // own copies of the texts
    bool resolved = false;
    std::string path;
    DSnameInfo info{}; // own copies of its texts while resolved
    void *value = nullptr;
    int count = 0;
    int entry = 0; // the change entry it is linked to, 0 for none
    std::string name;
};

// One variable of one file. The uses are borrowed from Registry::uses, so release_use unlinks a
// use before destroying it.
struct Entry {
    std::string path, variable;
    std::vector<Use *> uses;
};

struct Registry {
    std::map<std::string, std::map<std::string, int>> datasets; // path -> variable -> number
    std::map<int, Entry> entries;                               // the index by number
    // Last number handed out. It only grows while the registry lives, so the number of an erased
    // entry is not given to another variable, and 0 is free to mean no entry.
    int counter = 0;
    std::vector<std::unique_ptr<Use>> uses; // table order; freed slots are reused
    std::map<std::string, Use *> by_name;
    DSnotify_mark_changed_function mark_changed = nullptr;
    DSnotify_send_callbacks_function send_callbacks = nullptr;
    void *setup_context = nullptr;
    // Read once by dataset_file and kept, so a later change of working directory does not move the
    // base for dataset names.
    std::string cwd;
};

Registry *registry = nullptr;
const DSnotifyInterpreterServices *services = nullptr;
DSnotify_general_callback general_callback = nullptr;
DSnotify_context_callback pre_callback = nullptr, post_callback = nullptr;
DSnotify_callback notify_callback = nullptr;

constexpr size_t kMaxPath = 1024;

Registry &reg()
{
    if (!registry)
        registry = new Registry;
    return *registry;
}

void free_parms(std::vector<DSexprResolverParm> &parms)
{
    for (DSexprResolverParm &p : parms)
        gmem_kv_free(p.text);
    parms.clear();
}

// Appends copies that own their texts. On an unknown kind or a failed copy the texts gathered so
// far are freed and out is left empty, so the caller gets the whole list or nothing.
bool copy_parms(int count, const DSexprResolverParm *parms, std::vector<DSexprResolverParm> &out)
{
    for (int i = 0; i < count; ++i) {
        DSexprResolverParm p = parms[i];
        if (p.kind != DSEXPR_PARM_NAME && p.kind != DSEXPR_PARM_WILDCARD) {
            free_parms(out);
            return false; // an unknown kind is refused rather than ending the program
        }
        p.text = parms[i].text ? ZV_stringcopy(parms[i].text) : nullptr;
        if (parms[i].text && !p.text) {
            free_parms(out);
            return false;
        }
        out.push_back(p);
    }
    return true;
}

// The key joins the context number and the dumped parameters, so the same reference in contexts 7
// and 8 makes two uses. Unregistering must pass equal parameters to meet the same use.
std::string use_name(int ksl_context, int count, const DSexprResolverParm *parms)
{
    char *text = DSexpr_resolver_dump_parms_string(count, parms);
    std::string name = std::to_string(ksl_context) + ":" + (text ? text : "");
    gmem_kv_free(text);
    return name;
}

// Finds the number of a file and variable or creates the entry: the first pair gets 1, the second
// 2, and asking for the first again gives 1. Both indexes are filled together, since reports
// arrive by number and resolutions by name. The path is used as it stands, so callers normalize it
// first.
int entry_by_name(const std::string &path, const std::string &variable)
{
    if (path.empty() || variable.empty() || path.size() >= kMaxPath)
        return -1;
    Registry &r = reg();
    auto &variables = r.datasets[path];
    auto found = variables.find(variable);
    if (found != variables.end())
        return found->second;
    if (r.counter == INT_MAX)
        return -1;
    int number = ++r.counter;
    variables[variable] = number;
    r.entries[number] = Entry{path, variable, {}};
    return number;
}

void unlink_use(Use *use)
{
    if (!use->entry)
        return;
    auto found = reg().entries.find(use->entry);
    if (found != reg().entries.end()) {
        auto &uses = found->second.uses;
        uses.erase(std::remove(uses.begin(), uses.end(), use), uses.end());
    }
    use->entry = 0;
}

// One spelling per file: the directory's real path and the file's name, so
// that a path through "." or a link names the same dataset record.
std::string normalized(const std::string &path)
{
    // Only the directory goes through realpath, so the file need not exist. "/data/./a" becomes
    // "/data/a"; for "/a" the directory is "/" and no second slash is added. Without a slash rfind
    // gives npos, and slash + 1 wraps to 0, which keeps the whole name.
    size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    char real[PATH_MAX];
    if (!realpath(directory.c_str(), real))
        return path;
    std::string out = std::string(real) + (std::strcmp(real, "/") ? "/" : "") + path.substr(slash + 1);
    return out.size() < kMaxPath ? out : "";
}

std::string dataset_file(const char *dataset)
{
    Registry &r = reg();
    if (r.cwd.empty()) {
        char here[kMaxPath];
        if (!getcwd(here, sizeof here))
            return "";
        r.cwd = here;
    }
    const char *path = DS_get_dataset_filename(r.cwd.c_str(), dataset);
    return path && std::strlen(path) < kMaxPath ? normalized(path) : "";
}

// Resolves a use again and links it to the change entry of what it names.
void update_notify_record(Use *use)
{
    bool was_resolved = use->resolved;
    std::string old_path = use->path;
    // old_info takes over the text pointers for the comparison at the end. The record is therefore
    // zeroed here, not freed, and the old texts are released last through old_info.
    DSnameInfo old_info = use->info;
    std::memset(&use->info, 0, sizeof use->info);
    unlink_use(use);
    use->resolved = false;
    use->path.clear();
    char *found_path = nullptr;
    DSnameInfo found{};
    int ambiguous = 0;
    if (use->resolver && !use->parms.empty() &&
        use->resolver->token_search(use->resolver, (int)use->parms.size(), use->parms.data(), &found_path, &found,
                                    &ambiguous) &&
        !ambiguous) {
        std::string path = dataset_file(found_path);
        if (!path.empty() && found.variable_name && DSnameInfo_copy(&use->info, &found, 1, 0)) {
            int number = entry_by_name(path, found.variable_name);
            if (number > 0) {
                use->resolved = true;
                use->path = path;
                use->entry = number;
                reg().entries[number].uses.push_back(use);
            } else {
                // No entry could be made, so the fresh copy is dropped: info owns texts only while
                // resolved is set.
                DSnameInfo_free(&use->info, 0);
                std::memset(&use->info, 0, sizeof use->info);
            }
        }
    }
    gmem_kv_free(found_path);
    // A change is gaining or losing the resolution, or naming another file or a differing variable
    // record; staying unresolved is none. A flag already set is kept, because several resolutions
    // may pass before one broadcast.
    if (!use->changed)
        use->changed = was_resolved != use->resolved || (use->resolved && (old_path != use->path ||
                                                                          DSnameInfo_compare(&old_info, &use->info)));
    if (was_resolved)
        DSnameInfo_free(&old_info, 0);
}

// Ends a use whatever its count. The link and the name go first, as both are read from the use;
// resetting the slot destroys it, so the pointer is dead afterwards. The slot stays in the vector
// as null, which keeps loops over uses valid while they release.
void release_use(Use *use)
{
    Registry &r = reg();
    unlink_use(use);
    r.by_name.erase(use->name);
    if (use->value && services && services->free_value)
        services->free_value(use->value);
    free_parms(use->parms);
    if (use->resolved)
        DSnameInfo_free(&use->info, 0);
    for (auto &slot : r.uses)
        if (slot.get() == use)
            slot.reset();
}

void mark_entry(int number)
{
    auto found = reg().entries.find(number);
    if (found == reg().entries.end())
        return;
    for (Use *use : found->second.uses)
        use->changed = true;
}

} // namespace

void DSnotify_set_interpreter_services(const DSnotifyInterpreterServices *table) { services = table; }

int DSnotify_register_setup(void *context, DSnotify_mark_changed_function mark_changed,
                            DSnotify_send_callbacks_function send_callbacks)
{
    Registry &r = reg();
    r.setup_context = context;
    r.mark_changed = mark_changed;
    r.send_callbacks = send_callbacks;
    return 1;
}

int DSnotify_register_parms(DSnotifyContext *context, int count, const DSexprResolverParm *parms, void *value)
{
    if (!context || !context->resolver || count <= 0 || !parms)
        return 0;
    Registry &r = reg();
    std::string name = use_name(context->ksl_context, count, parms);
    Use *use = nullptr;
    auto found = r.by_name.find(name);
    // Registering the same reference again shares the use: only the count and the value change,
    // and nothing is resolved anew. Two registrations then need two unregistrations.
    if (found != r.by_name.end()) {
        use = found->second;
    } else {
        auto fresh = std::make_unique<Use>();
        if (!copy_parms(count, parms, fresh->parms))
            return 0;
        fresh->ksl_context = context->ksl_context;
        fresh->resolver = context->resolver;
        fresh->name = name;
        use = fresh.get();
        auto slot = std::find(r.uses.begin(), r.uses.end(), nullptr);
        if (slot == r.uses.end())
            r.uses.push_back(std::move(fresh));
        else
            *slot = std::move(fresh);
        r.by_name[name] = use;
        update_notify_record(use);
        // A successful first resolution sets the flag, but a new use has no earlier state that
        // could have changed.
        use->changed = false;
    }
    ++use->count;
    // The new value gains its reference before the old one loses its own; if both are the same
    // value, freeing first could drop the last reference.
    if (value && services && services->dup_value)
        services->dup_value(value);
    if (use->value && services && services->free_value)
        services->free_value(use->value);
    use->value = value;
    return 1;
}

int DSnotify_unregister_parms(DSnotifyContext *context, int count, const DSexprResolverParm *parms)
{
    if (!context || !context->resolver || count <= 0 || !parms)
        return 0;
    auto found = reg().by_name.find(use_name(context->ksl_context, count, parms));
    if (found == reg().by_name.end())
        return 1; // never registered: nothing to drop
    Use *use = found->second;
    if (--use->count <= 0)
        release_use(use);
    return 1;
}

namespace {

// The parameters are freed after the call whatever its result, since registration keeps its own
// copies.
template <typename Call> int with_arguments(const char *name, int argc, void **argv, Call call)
{
    if (!services || !services->convert_arguments)
        return 0;
    int count = 0, capacity = 0;
    DSexprResolverParm *parms = nullptr;
    // The reference's name is its first token (a plain name, or the head of
    // a member access); its accesses follow.
    if (!services->convert_arguments(name, argc, argv, &count, &parms, &capacity)) {
        DSexpr_resolver_free_parms(count, parms, 1);
        return 0;
    }
    int result = call(count, parms);
    DSexpr_resolver_free_parms(count, parms, 1);
    return result;
}

} // namespace

int DSnotify_register(const char *name, int argc, void **argv, DSnotifyContext *context, void *value)
{
    return with_arguments(name, argc, argv, [&](int count, DSexprResolverParm *parms) {
        return DSnotify_register_parms(context, count, parms, value);
    });
}

int DSnotify_unregister(const char *name, int argc, void **argv, DSnotifyContext *context)
{
    return with_arguments(name, argc, argv, [&](int count, DSexprResolverParm *parms) {
        return DSnotify_unregister_parms(context, count, parms);
    });
}

int DSnotify_clear_context(int ksl_context)
{
    for (auto &slot : reg().uses)
        if (slot && slot->ksl_context == ksl_context)
            release_use(slot.get());
    return 1;
}

// Resolves every use again while entries keep their numbers. Links are cut in a first pass, so
// update_notify_record only adds to emptied lists; the old path and info stay for its comparison.
int DSnotify_reset_database()
{
    if (!registry)
        return 0;
    Registry &r = reg();
    for (auto &entry : r.entries)
        entry.second.uses.clear();
    for (auto &slot : r.uses)
        if (slot) {
            slot->entry = 0;
            if (slot->resolver)
                slot->resolver->reset_mark = 0;
        }
    for (auto &slot : r.uses) {
        if (!slot)
            continue;
        // Uses can share a resolver, so the mark, cleared for all of them above, allows one reset
        // per call: three uses on one resolver give one reset and three resolutions. The reset
        // must precede the first search.
        if (slot->resolver && !slot->resolver->reset_mark) {
            slot->resolver->reset_resolver(slot->resolver);
            slot->resolver->reset_mark = 1;
        }
        update_notify_record(slot.get());
    }
    return 1;
}

// Contexts from DSexpr_ifc_get_ksl_contexts are notified even without a changed use, and those of
// changed uses are added once. With 3 and 5 listed and changed uses in 5 and 7, the calls go to 3,
// 5 and 7.
int DSnotify_broadcast_notifies()
{
    Registry &r = reg();
    std::vector<int> contexts;
    auto add = [&](int context) {
        if (std::find(contexts.begin(), contexts.end(), context) == contexts.end())
            contexts.push_back(context);
    };
    int *list = nullptr;
    int n = DSexpr_ifc_get_ksl_contexts(&list);
    if (n < 0)
        return 0;
    for (int i = 0; i < n; ++i)
        add(list[i]);
    gmem_kv_free(list);
    // Marking ends for all uses before the first context is notified. Without a mark function the
    // flags stay set for a later broadcast.
    if (r.mark_changed)
        for (auto &slot : r.uses)
            if (slot && slot->changed) {
                r.mark_changed(slot->ksl_context, slot->value);
                slot->changed = false;
                add(slot->ksl_context);
            }
    if (r.send_callbacks)
        for (int context : contexts)
            DSnotify_do_expression_notify(context);
    return 1;
}

int DSnotify_do_expression_notify(int ksl_context)
{
    Registry &r = reg();
    if (pre_callback)
        pre_callback(ksl_context);
    if (notify_callback && r.send_callbacks)
        r.send_callbacks(ksl_context, notify_callback, kDSnotifyModifiedFlag);
    if (post_callback)
        post_callback(ksl_context);
    // Comes last, since an earlier reset would clear the modified flags before the send function,
    // which is passed that flag, has run.
    if (services && services->reset_modified_flags)
        services->reset_modified_flags(ksl_context);
    return 1;
}

int DSnotify_send_notify(int dsceid, int kind)
{
    if (general_callback)
        general_callback(kind);
    // Kinds 1 and 3 resolve again first, since a use may now name something else; kind 2 goes
    // straight to marking. The reset keeps entry numbers, so dsceid still fits the lookup below.
    if ((kind == 1 || kind == 3) && !DSnotify_reset_database())
        return 0;
    auto found = reg().entries.find(dsceid);
    if (found == reg().entries.end())
        return 0;
    DSexpr_ifc_invalidate_filename(found->second.path.c_str());
    mark_entry(dsceid);
    return DSnotify_broadcast_notifies();
}

// Treats the file as new: its entries are erased, uses are resolved again, and the variables it
// now holds are marked before one broadcast. They get new numbers, so a DSCEID obtained earlier
// for this file no longer names an entry.
int DSnotify_check_and_send_notifies_by_name(const char *path)
{
    if (!path || !*path || std::strlen(path) >= kMaxPath)
        return 0;
    Registry &r = reg();
    DSexpr_ifc_invalidate_filename(path);
    const std::string file = normalized(path);
    auto dataset = r.datasets.find(file);
    if (dataset != r.datasets.end()) {
        for (auto &variable : dataset->second) {
            for (Use *use : r.entries[variable.second].uses)
                use->entry = 0;
            r.entries.erase(variable.second);
        }
        r.datasets.erase(dataset);
    }
    DSnotify_reset_database();
    ZVvmLocalParams params{};
    params.path = path;
    params.block_size = 512;
    params.read_only = 1;
    ZVdataManager *manager = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_LOCAL_DATASET, &params));
    // Without a manager there is no list to mark, but uses that lost their variable were flagged
    // by the reset and are still broadcast.
    if (manager) {
        int count = 0;
        char **names = nullptr;
        if (ZVdataManager_list_vars(manager, &count, &names)) {
            for (int i = 0; i < count; ++i) {
                int number = entry_by_name(file, names[i] ? names[i] : "");
                if (number > 0)
                    mark_entry(number);
            }
            ZV_free_character_array(names, count);
        }
    }
    int result = DSnotify_broadcast_notifies();
    if (manager)
        ZVdataManager_delete(manager);
    return result;
}

int DSnotify_mark_expression_as_changed(int ksl_context, void *word)
{
    if (!registry)
        return 0;
    if (registry->mark_changed)
        registry->mark_changed(ksl_context, word);
    if (services && services->mark_word)
        services->mark_word(word);
    return 1;
}

// Takes a dataset name and maps it to a file first; like the lookup by path, it creates the entry
// when there is none.
int DSnotify_get_DSCEID(const char *dataset, const char *variable)
{
    if (!dataset || !*dataset || !variable || !*variable)
        return -1;
    std::string path = dataset_file(dataset);
    return path.empty() ? -1 : entry_by_name(path, variable);
}

int DSnotify_get_notify_list_by_name(const char *path, const char *variable)
{
    if (!path || !variable || !*path)
        return -1;
    return entry_by_name(normalized(path), variable);
}

int DSnotify_get_notify_list_by_id(int dsceid)
{
    return dsceid >= 1 && reg().entries.count(dsceid) ? 1 : 0;
}

int DSnotify_use_count(int dsceid)
{
    auto found = reg().entries.find(dsceid);
    return found == reg().entries.end() ? -1 : (int)found->second.uses.size();
}

void DSnotify_set_general_callbacks(DSnotify_general_callback callback) { general_callback = callback; }

void DSnotify_set_expr_callbacks(DSnotify_context_callback pre, DSnotify_callback notify,
                                 DSnotify_context_callback post)
{
    pre_callback = pre;
    notify_callback = notify;
    post_callback = post;
}

int DSnotify_debug_enable(int value) { return value; }

// Uses go first because their values are given back through the services table, which must still
// be installed. The setup functions and the numbering vanish with the registry, so
// DSnotify_register_setup has to run again; the callbacks and the table remain.
void reinit_dsnotify()
{
    if (!registry)
        return;
    for (auto &slot : registry->uses)
        if (slot)
            release_use(slot.get());
    delete registry;
    registry = nullptr;
}
