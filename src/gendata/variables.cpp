// Dataset variables: the variable and its control, the sweep tree of data
// nodes, the records they keep in the store's streams, and the navigation,
// cell access and change protocol that writers and readers use.
//
// Streams of a variable with id `id` and n levels: "ZVvar_top_<id>" (top
// record), and per node "DN=n=id,i,j" (node record), "DN_I=..." (independent
// cells) and, for leaves, "DN_D=..." (dependent points).
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gendata/cnotify.h"
#include "gendata/gendata.h"
#include "gendata/point_runs.h"
#include "gendata/store_window.h"
#include "gendata/words.h"
#include "qcl/qcl.h"

namespace {

// Opening a variable creates or restores its top record, builds the chain of nodes along index 0,
// and leaves other nodes to be made when navigation asks for them. Writers bracket cell access
// with a start and an end of change, which leave marks that flushing follows: children first, then
// parents, then the top record. Stream callbacks convert cells with the help of a fixup that tells
// each cell's type. In stream mode siblings keep runs in streams shared through their parent's
// block; otherwise a node has its own. Reference counts decide lifetimes, and children must go
// before the block they share.
const int32_t node_magic = 30195;
// Upper bound for child indices and stored capacities, so the int arithmetic on them, such as
// doubling an index, cannot overflow.
const int max_map = 1 << 22;
// Records longer than this many words are refused before memory is set aside, so a damaged length
// cannot ask for a huge buffer.
const int max_record_words = 1 << 24;

using zvwords::swap32;

void swap_bytes(unsigned char *p, int n)
{
    // Reverses in place by swapping from both ends: 8 bytes take four swaps. With an odd length
    // the middle byte would stay where it is.
    for (int i = 0; i < n / 2; i++) {
        unsigned char t = p[i];
        p[i] = p[n - 1 - i];
        p[n - 1 - i] = t;
    }
}

ZVdataManager *manager_of(const ZVvarControl *control) { return control ? control->manager : nullptr; }

// ---------------------------------------------------------------- data callbacks

void convert_cell(ZVfixup *fixup, ZVdataElement *cell, int type, int to_memory, int byte_order)
{
    if (type == ZV_STRING) {
        ZVstring *s = &cell->value.string;
        // Only string cells hold something that is valid in one process alone. Coming in, they get
        // a buffer made here; going out, that buffer is dropped so no pointer is stored.
        if (to_memory) {
            // Handle bytes in a stored cell mean nothing here: a fresh buffer is made.
            s->buffer = nullptr;
            s->reserved = 0;
            if (cell->assigned) {
                ZVstring_init(fixup->control->manager->strings, s, 1, 0);
            } else {
                // A cell without a value must not lead to a stored text, so its id is cleared
                // before the empty string is opened.
                s->id = 0;
                ZVstring_init(fixup->control->manager->strings, s, 0, 0);
            }
        } else {
            // The cleanup runs while the buffer is still attached and comes before the delete,
            // because the delete drops the buffer it works on.
            if (cell->assigned)
                ZVstring_cleanup(s, 1);
            if (s->buffer)
                ZVstring_delete(s, 0);
            s->buffer = nullptr;
            s->reserved = 0;
        }
    }
    // From here on there is just byte reversal, which is the same operation in both directions, so
    // to_memory no longer matters.
    if (byte_order == ZV_host_byteorder())
        return;
    switch (type) {
    case ZV_INTEGER:
    case ZV_STRING:
        swap_bytes(cell->value.bytes, 4);
        break;
    case ZV_REAL:
        swap_bytes(cell->value.bytes, 8);
        break;
    case ZV_COMPLEX:
        // A complex value is two 8-byte numbers and each is reversed on its own; reversing all 16
        // bytes at once would also exchange the two parts.
        swap_bytes(cell->value.bytes, 8);
        swap_bytes(cell->value.bytes + 8, 8);
        break;
    default:
        break;
    }
}

int cell_type(ZVfixup *fixup, int k)
{
    // Independent streams hold one variable, so its fixed index is used. Dependent streams
    // interleave them: with a stride of 3, cell 7 belongs to variable 1. As k counts from the
    // start of the bytes handed in, those bytes must begin at a whole point.
    int index = fixup->variable_index >= 0 ? fixup->variable_index : k % fixup->stride;
    ZVvariableDescription *d = ZVvarlist_get_variable_by_number(fixup->list, index);
    return d ? d->type : ZV_NONEXISTENT;
}

// Whether any cell of the fixup's blocks holds a string.
bool holds_strings(ZVfixup *fixup)
{
    // Looking at one point's worth of cells is enough, because the types repeat with the stride.
    const int kinds = fixup->variable_index >= 0 ? 1 : fixup->stride;
    for (int k = 0; k < kinds; k++)
        if (cell_type(fixup, k) == ZV_STRING)
            return true;
    return false;
}

void data_handler(void *bytes, int length, int byte_order, void *user_data, int to_memory)
{
    ZVfixup *fixup = static_cast<ZVfixup *>(user_data);
    if (!fixup)
        return;
    // Only strings and cells of the other byte order need work: a buffer of
    // numbers in the host's order is left as it is, unvisited.
    if (byte_order == ZV_host_byteorder() && !holds_strings(fixup))
        return;
    ZVdataElement *cells = static_cast<ZVdataElement *>(bytes);
    // A trailing piece shorter than a cell is left untouched by the integer division.
    int count = length / int(sizeof(ZVdataElement));
    for (int k = 0; k < count; k++)
        convert_cell(fixup, &cells[k], cell_type(fixup, k), to_memory, byte_order);
}

void initialize_data(ZVvm *, int, int byte_order, void *bytes, int length, void *user_data)
{
    data_handler(bytes, length, byte_order, user_data, 1);
}

void cleanup_data(ZVvm *, int, int byte_order, void *bytes, int length, void *user_data)
{
    data_handler(bytes, length, byte_order, user_data, 0);
}

// The address of this table is itself used as a mark: leaves_bytes compares against it to know
// that a stream's user data is a fixup.
const ZVvmCallbacks data_callbacks = {initialize_data, cleanup_data};

// Whether a stream's callbacks leave its bytes as they are (numbers in the
// host's order), so that its windows may be filled or written without them.
static bool leaves_bytes(const ZVvm *stream)
{
    // The order of the tests matters, since user_data may be read as a fixup only once the
    // callbacks are known to be data_callbacks. A stream with other callbacks is taken to change
    // its bytes.
    return !stream->callbacks ||
           (stream->callbacks == &data_callbacks && stream->control->byte_order == ZV_host_byteorder() &&
            !holds_strings(static_cast<ZVfixup *>(stream->user_data)));
}

ZVfixup *new_fixup(ZVvarControl *control, int variable_index, ZVvariableList *list)
{
    ZVfixup *fixup = static_cast<ZVfixup *>(gmem_kv_calloc(1, sizeof(ZVfixup)));
    if (!fixup)
        return nullptr;
    // The control is stored without a reference, while the list below is counted and given back in
    // free_fixup.
    fixup->control = control;
    fixup->variable_index = variable_index;
    // A single-variable fixup has a stride of 1. For the dependents the stride is the list length,
    // raised to 1 when the list is empty so that cell_type never divides by zero.
    fixup->stride = variable_index >= 0 ? 1 : (list->count > 0 ? list->count : 1);
    fixup->list = ZVdata_varlist_assign_debug(list);
    return fixup;
}

void free_fixup(ZVfixup *fixup)
{
    if (!fixup)
        return;
    ZVvariableList_delete(fixup->list);
    gmem_kv_free(fixup->string_indices);
    gmem_kv_free(fixup);
}

// ---------------------------------------------------------------- word records

struct Words {
    std::vector<int32_t> words;
    void push(int32_t w) { words.push_back(w); }
    void append(const std::vector<int32_t> &other) { words.insert(words.end(), other.begin(), other.end()); }
};

// Reads records: every read is bounds-checked, since records come from files.
struct Reader {
    const int32_t *words;
    int count;
    // Index of the next unread word. Callers also move it by hand to step over a part that a
    // second reader has handled.
    int position;
    int swap;
    // Stays 0 once a read has gone past the end, so a group of reads can be checked with one test
    // after the last of them.
    int ok;
    int32_t next()
    {
        // Past the end the result is 0 and position stands still, so callers must look at ok
        // before they trust a value.
        if (position >= count) {
            ok = 0;
            return 0;
        }
        uint32_t v = uint32_t(words[position++]);
        return int32_t(swap ? swap32(v) : v);
    }
};

// Stores text as a new string and leaves its id in reference, which is what the callers then write
// into their records. The flush puts the text in the store before the id is used; the closing
// delete releases the buffer and the callers still read the id after it.
int save_string(ZVstringControl *strings, ZVstring *reference, const char *text)
{
    ZVstring_delete(reference, 0);
    if (!ZVstring_init(strings, reference, 0, 0) || !ZVstring_set(reference, text ? text : "") ||
        !ZVstring_flush(reference))
        return 0;
    ZVstring_delete(reference, 0);
    return 1;
}

char *load_string(ZVstringControl *strings, int id)
{
    ZVstring reference{};
    reference.id = id;
    if (!ZVstring_init(strings, &reference, 1, 0))
        return nullptr;
    const char *text = ZVstring_load(&reference);
    // The text belongs to the string's buffer, so it is copied before the reference is dropped.
    // The caller frees the copy; null means the id could not be loaded.
    char *copy = text ? ZV_stringcopy(text) : nullptr;
    ZVstring_delete(&reference, 0);
    return copy;
}

int save_attributes(ZVattributeList *list, ZVstringControl *strings, int cap, std::vector<int32_t> &out)
{
    // No attributes give no words at all, not even a head, and the enclosing record then notes a
    // length of 0. Otherwise the layout is 1, the count, and two string ids for each attribute, so
    // 22 attributes take 46 words.
    out.clear();
    int count = list->count < cap ? list->count : cap;
    if (count <= 0)
        return 1;
    out.push_back(1);
    out.push_back(count);
    for (int i = 0; i < count; i++) {
        ZVattribute &entry = list->entries[i];
        // A text is stored again only when it changed or has no id yet; unchanged attributes reuse
        // their ids, so repeated flushes do not pile up strings.
        if ((entry.name_dirty || entry.name_string.id == 0) &&
            !save_string(strings, &entry.name_string, entry.name))
            return 0;
        if ((entry.value_dirty || entry.value_string.id == 0) &&
            !save_string(strings, &entry.value_string, entry.value))
            return 0;
        entry.name_dirty = entry.value_dirty = 0;
        out.push_back(entry.name_string.id);
        out.push_back(entry.value_string.id);
    }
    list->modified = 0;
    return 1;
}

int restore_attributes(ZVattributeList *list, ZVstringControl *strings, Reader &r)
{
    // The list is emptied first, so a failed restore ends with an empty list rather than a mix of
    // old and new entries.
    ZVattributeList_free(list);
    if (r.next() != 1 || !r.ok)
        return 0;
    int count = r.next();
    // Dividing the words that remain avoids overflow from doubling a bad count: with 6 words left,
    // at most 3 pairs are accepted.
    if (!r.ok || count < 0 || count > (r.count - r.position) / 2)
        return 0;
    for (int i = 0; i < count; i++) {
        int name_id = r.next(), value_id = r.next();
        char *name = load_string(strings, name_id);
        char *value = load_string(strings, value_id);
        int ok = name && value && ZVattribute_add_variable(list, name, value);
        gmem_kv_free(name);
        gmem_kv_free(value);
        if (!ok) {
            ZVattributeList_free(list);
            return 0;
        }
        // Adding marks the entry dirty and leaves its ids at 0. Putting the known ids back and
        // clearing the marks stops the next save from storing the same texts again.
        ZVattribute &entry = list->entries[list->count - 1];
        entry.name_string.id = name_id;
        entry.value_string.id = value_id;
        entry.name_dirty = entry.value_dirty = 0;
    }
    list->modified = 0;
    return 1;
}

int save_variable_list(ZVvariableList *list, ZVstringControl *strings, std::vector<int32_t> &out)
{
    out.clear();
    // An empty list yields no words, and restore_top then leaves the list pointer null, which
    // control_new turns into an error.
    if (!list || list->count <= 0)
        return 1;
    out.push_back(1);
    out.push_back(list->count);
    std::vector<int32_t> attributes;
    for (int i = 0; i < list->count; i++) {
        ZVvariableDescription *d = list->descriptions[i];
        if ((d->modified || d->name_string.id == 0) && !save_string(strings, &d->name_string, d->name ? d->name : ""))
            return 0;
        d->modified = 0;
        // Attributes are gathered first because their length in words goes into the fixed part,
        // ahead of the attributes themselves.
        if (!save_attributes(&d->attributes, strings, INT_MAX, attributes))
            return 0;
        // Six fixed words for each variable; restore_variable_list reads them in this order and
        // bounds its count by six, so the two must change together.
        out.push_back(d->type);
        out.push_back(d->name_string.id);
        out.push_back(d->element_size);
        out.push_back(d->special ? 1 : 0);
        out.push_back(d->expected_points);
        out.push_back(int32_t(attributes.size()));
        out.insert(out.end(), attributes.begin(), attributes.end());
    }
    return 1;
}

ZVvariableList *restore_variable_list(ZVstringControl *strings, Reader &r)
{
    if (r.next() != 1 || !r.ok)
        return nullptr;
    int count = r.next();
    // Each variable needs at least six words: with 20 words left, a count above 3 cannot be
    // genuine and is refused before the list is allocated.
    if (!r.ok || count < 0 || count > (r.count - r.position) / 6)
        return nullptr;
    ZVvariableList *list = ZVvariableList_new_with_size(count < 1 ? 10 : count);
    if (!list)
        return nullptr;
    for (int i = 0; i < count; i++) {
        int type = r.next(), name_id = r.next(), element_size = r.next();
        int special = r.next(), expected = r.next(), attribute_length = r.next();
        // Checked before the name is loaded or anything is added. A cell size other than this
        // program's would make the positions in the data streams meaningless.
        if (!r.ok || !ZVdataType_is_valid(type) || element_size != int(sizeof(ZVdataElement)) ||
            attribute_length < 0 || attribute_length > r.count - r.position) {
            ZVvariableList_delete(list);
            return nullptr;
        }
        char *name = load_string(strings, name_id);
        int index = name ? ZVvarlist_add_variable_nocheck(list, name, type, expected) : -1;
        gmem_kv_free(name);
        if (index < 0) {
            ZVvariableList_delete(list);
            return nullptr;
        }
        // Adding set the description up as new. Its stored state is put back here, with modified
        // cleared so an unchanged name is not written again.
        ZVvariableDescription *d = list->descriptions[index];
        d->special = special != 0;
        d->modified = 0;
        d->name_string.id = name_id;
        if (attribute_length > 0) {
            // The nested reader ends with this variable's attributes, so a wrong count in them
            // cannot run into the next variable.
            Reader sub{r.words + r.position, attribute_length, 0, r.swap, 1};
            if (!restore_attributes(&d->attributes, strings, sub)) {
                ZVvariableList_delete(list);
                return nullptr;
            }
            // Moves on by the recorded length, however many words the nested reader used.
            r.position += attribute_length;
        }
    }
    // The no-check add does not count non-special variables, and the number of tree levels is
    // taken from this count.
    ZVvarlist_recalc_non_special_variables(list);
    return list;
}

// Writes words in the store's byte order at a position of an open stream.
int write_record_at(ZVdataManager *m, ZVvm *stream, int position, const std::vector<int32_t> &words)
{
    int bytes = int(words.size() * 4);
    // One pointer request covers the whole record, so its words can be copied as one contiguous
    // area.
    unsigned char *area = static_cast<unsigned char *>(ZVvm_get_pointer(stream, position, bytes));
    if (!area)
        return 0;
    for (size_t i = 0; i < words.size(); i++) {
        uint32_t v = uint32_t(words[i]);
        if (m->swap)
            v = swap32(v);
        std::memcpy(area + 4 * i, &v, 4);
    }
    // The mark has to precede the flush so that the stream knows there is something to write.
    ZVvm_mark_modified(stream);
    return ZVvm_flush(stream);
}

// Writes words in the store's byte order at the start of the named stream.
int write_record(ZVdataManager *m, const std::string &name, const std::vector<int32_t> &words)
{
    // Opened without callbacks, since records are swapped word by word here and must not be
    // treated as cells.
    ZVvm *stream = ZVvm_new(m->store, name.c_str(), 0, nullptr, 0, nullptr);
    if (!stream)
        return 0;
    int ok = write_record_at(m, stream, 0, words);
    ZVvm_delete(stream);
    return ok;
}

// Reads a record at a position of an open stream; its length in words is
// given by `length_of` from its head and may not pass `limit` bytes.
// Returns 0 for a failure, -1 when the place holds no record.
int read_record_at(ZVdataManager *m, ZVvm *stream, int position, int limit, int head_words,
                   int (*length_of)(const std::vector<int32_t> &head), std::vector<int32_t> &out)
{
    // The head is requested first, as it alone tells how long the record is; the full length is
    // asked for in a second step.
    const unsigned char *head = static_cast<const unsigned char *>(ZVvm_get_pointer(stream, position, 4 * head_words));
    if (!head)
        return 0;
    std::vector<int32_t> head_copy(static_cast<size_t>(head_words), 0);
    for (int i = 0; i < head_words; i++) {
        uint32_t v;
        std::memcpy(&v, head + 4 * i, 4);
        // The head is put in host order for length_of, while the words handed out further down
        // stay in store order and are swapped by the Reader that consumes them.
        head_copy[size_t(i)] = int32_t(m->swap ? swap32(v) : v);
    }
    int total = length_of(head_copy);
    if (total == -1)
        return -1;
    int known = stream->known_size;
    // A length code of -2 falls out here too, being less than head_words. A negative known_size
    // means the stream's size is not known, so that test is left out.
    if (total < head_words || total > max_record_words || long(total) * 4 > limit ||
        (known >= 0 && long(known) < long(position) + 4L * total))
        return 0;
    const unsigned char *all = static_cast<const unsigned char *>(ZVvm_get_pointer(stream, position, 4 * total));
    if (!all)
        return 0;
    out.assign(size_t(total), 0);
    std::memcpy(out.data(), all, size_t(total) * 4);
    return 1;
}

// As read_record_at, at the start of the named stream.
int read_record(ZVdataManager *m, const std::string &name, int head_words,
                int (*length_of)(const std::vector<int32_t> &head), std::vector<int32_t> &out)
{
    ZVvm *stream = ZVvm_new(m->store, name.c_str(), 0, nullptr, 0, nullptr);
    // A stream that cannot be opened counts as no record, so a new node starts empty instead of
    // failing.
    if (!stream)
        return -1;
    int result = read_record_at(m, stream, 0, INT_MAX, head_words, length_of, out);
    ZVvm_delete(stream);
    return result;
}

std::string form_node_name(const char *prefix, int path_length, int n, const int *path)
{
    // For prefix "DN", n of 3 and path 7,0,3 the name is "DN=3=7,0,3". The first path entry is the
    // variable id and is always read, so the path needs at least one entry.
    std::string name = std::string(prefix) + "=" + std::to_string(n) + "=" + std::to_string(path[0]);
    for (int k = 1; k < path_length; k++)
        name += "," + std::to_string(path[k]);
    return name;
}

// Special variables get no level of their own, so only the others count towards the depth.
int level_count(const ZVvarControl *control) { return control->independents->non_special_count; }

// ---------------------------------------------------------------- controls

ZVvarControl *control_new(ZVdataManager *m, ZVvariableList *independents, ZVvariableList *dependents, int *error)
{
    // Both lists must be usable before anything is allocated: the tree needs at least one level
    // and a leaf at least one dependent cell.
    if (!independents || independents->non_special_count < 1) {
        *error = ZVERR_NO_INDEPENDENT;
        return nullptr;
    }
    if (!dependents || dependents->count <= 0) {
        *error = ZVERR_NO_DEPENDENT;
        return nullptr;
    }
    ZVvarControl *control = static_cast<ZVvarControl *>(gmem_kv_calloc(1, sizeof(ZVvarControl)));
    if (!control) {
        *error = ZVERR_MEMORY;
        return nullptr;
    }
    control->manager = ZVdataManager_assign_debug(m);
    control->independents = ZVdata_varlist_assign_debug(independents);
    control->dependents = ZVdata_varlist_assign_debug(dependents);
    // The control leaves with zero references, and ZVvar_new takes the first one. Both lists and
    // the manager are counted from here until control_delete.
    return control;
}

void control_delete(ZVvarControl *control)
{
    if (!control || control->references-- > 1)
        return;
    // The notify list was made with the manager, so it is dropped before the control's hold on the
    // manager is given back.
    ZVcnotify_list_delete(control->notify);
    ZVvariableList_delete(control->independents);
    ZVvariableList_delete(control->dependents);
    ZVdataManager_delete(control->manager);
    gmem_kv_free(control->string_dependents);
    gmem_kv_free(control);
}

// ---------------------------------------------------------------- node records

int node_list_length(const std::vector<int32_t> &head)
{
    // Two kinds of refusal: -1 says that no record starts here, which readers accept as empty,
    // while -2 marks a damaged head and ends in failure.
    if (head[0] != node_magic)
        return -1;
    if (head[1] != 1 || head[2] < 1 || head[2] > max_record_words - 3)
        return -2;
    // The stored length leaves out the three head words: a list of 9 words makes a record of 12.
    return head[2] + 3;
}

// A stream-mode leaf keeps its record in a fixed slot of its parent block's
// leaf-record stream; a record that would spill into the next slot is refused.
const int leaf_slot_bytes = 240;
// In bytes, while records are whole words, so the longest that fits is 59 words or 236 bytes. One
// of 60 words would fill the slot and is refused.
const int leaf_record_limit = 239;

int flush_block(ZVstreamOffsets *block);
void release_block(ZVstreamOffsets *block);

// Decides where a node's record lives: true for leaves in stream mode, which use a slot in the
// parent's block; other nodes have a named stream. Restoring and saving both ask here, so they
// agree on the place.
int leaf_in_block(const ZVdataNode *node)
{
    return node->control->stream_mode && node->level == 0 && node->parent_block;
}

// Fills a new node from its stored record. Success with the node left empty means nothing was
// stored; 0 means a damaged record, and node_new then destroys the node.
int restore_node(ZVdataNode *node)
{
    ZVdataManager *m = manager_of(node->control);
    std::vector<int32_t> words;
    int found;
    if (leaf_in_block(node)) {
        ZVvm *records = node->parent_block->info_stream;
        if (!records)
            return 1;
        // Slots have equal size, so slot 3 begins at byte 720. The slot is the child's index in
        // its parent.
        long position = long(node->slot) * leaf_slot_bytes;
        if (position > INT_MAX - leaf_slot_bytes)
            return 0;
        // Fewer than 12 bytes past the slot's start means that not even the three head words can
        // be there.
        if (records->known_size >= 0 && records->known_size < position + 12)
            return 1; // the slot was never written
        found = read_record_at(m, records, int(position), leaf_record_limit, 3, node_list_length, words);
    } else {
        found = read_record(m, node->node_name, 3, node_list_length, words);
    }
    if (found == -1)
        return 1; // nothing stored: the node stays empty
    if (found != 1)
        return 0;
    // The reader starts behind the head, so its positions count from the version word.
    Reader r{words.data() + 3, int(words.size()) - 3, 0, m->swap, 1};
    int version = r.next();
    int level = r.next(), capacity = r.next(), highest = r.next(), attribute_length = r.next();
    // The first version has no separate marks for the two runs, so both start from the highest
    // index; the second version overwrites them.
    int highest_independent = highest, highest_dependent = highest;
    int independent_offset = -1, dependent_offset = -1;
    if (version == 2) {
        independent_offset = r.next();
        dependent_offset = r.next();
        highest_independent = r.next();
        highest_dependent = r.next();
    } else if (version != 1) {
        return 0;
    }
    // Values are checked before they touch the node. The level must equal the one navigation
    // expects, which catches a record that belongs to a different tree shape.
    if (!r.ok || level != node->level || highest < -1 || highest >= max_map || capacity < -1 || capacity > max_map ||
        attribute_length < 0 || attribute_length > r.count - r.position || highest_independent < -1 ||
        highest_dependent < -1 || independent_offset < -1 || dependent_offset < -1)
        return 0;
    if (attribute_length > 0) {
        Reader sub{r.words + r.position, attribute_length, 0, m->swap, 1};
        if (!restore_attributes(&node->attributes, m->strings, sub))
            return 0;
        r.position += attribute_length;
    }
    if (node->level > 0 && highest >= 0) {
        // Must match the count in save_node: a highest index of 7 means 8 presence bytes, and the
        // formula gives 3 words for them.
        int presence_words = (highest + 1) / 4 + 1;
        if (presence_words > r.count - r.position)
            return 0;
        node->presence_count = highest + 1;
        node->presence = static_cast<unsigned char *>(gmem_kv_calloc(size_t(presence_words) * 4, 1));
        if (!node->presence)
            return 0;
        // The bytes are copied from the unswapped words; save_node prepares them so that this
        // plain copy is right in either byte order.
        std::memcpy(node->presence, r.words + r.position, size_t(highest + 1));
    }
    node->subnode_capacity = node->level > 0 ? capacity : -1;
    node->highest_index = highest;
    node->highest_independent_written = highest_independent;
    node->highest_dependent_written = highest_dependent;
    // Outside stream mode runs begin at byte 0, so the offsets keep the 0 that node_new gave them.
    if (node->control->stream_mode) {
        node->independent_offset = independent_offset;
        node->dependent_offset = dependent_offset;
    }
    return 1;
}

int save_node(ZVdataNode *node)
{
    ZVdataManager *m = manager_of(node->control);
    std::vector<int32_t> attributes;
    int stream_mode = node->control->stream_mode;
    // A leaf slot holds nine list words and 22 attributes; other stream-mode
    // records keep their first 25.
    int cap = !stream_mode ? INT_MAX : leaf_in_block(node) ? 22 : 25;
    if (!save_attributes(&node->attributes, m->strings, cap, attributes))
        return 0;
    std::vector<int32_t> list;
    // Nine words in the order restore_node reads them, the first being the version. A new field
    // needs a new version and also lowers how many attributes a leaf slot can take.
    list.push_back(2);
    list.push_back(node->level);
    list.push_back(node->level > 0 ? node->subnode_capacity : -1);
    list.push_back(node->highest_index);
    list.push_back(int32_t(attributes.size()));
    list.push_back(stream_mode ? node->independent_offset : 0);
    list.push_back(stream_mode ? node->dependent_offset : 0);
    list.push_back(node->highest_independent_written);
    list.push_back(node->highest_dependent_written);
    list.insert(list.end(), attributes.begin(), attributes.end());
    if (node->level > 0 && node->highest_index >= 0) {
        int words = (node->highest_index + 1) / 4 + 1;
        std::vector<unsigned char> bytes(size_t(words) * 4, 0);
        for (int i = 0; i <= node->highest_index && i < node->subnode_capacity; i++) {
            // A child counts as present when it is in memory, or when the store already had it and
            // it was not opened this time. Without the second part a flush would lose children
            // nobody visited.
            int present = node->subnodes[i] != nullptr || (node->presence && i < node->presence_count && node->presence[i]);
            // Any value other than 0 will do for a present child, since the reader of these bytes
            // tests only for zero.
            bytes[size_t(i)] = present ? 181 : 0;
        }
        for (int w = 0; w < words; w++) {
            int32_t v;
            std::memcpy(&v, &bytes[size_t(w) * 4], 4);
            // Presence bytes are never byte-reversed: undo the record's swap.
            list.push_back(m->swap ? int32_t(swap32(uint32_t(v))) : v);
        }
    }
    // The record is put together completely before anything is written, so the length in its head
    // always matches the body.
    std::vector<int32_t> record = {node_magic, 1, int32_t(list.size())};
    record.insert(record.end(), list.begin(), list.end());
    if (leaf_in_block(node)) {
        ZVvm *records = node->parent_block->info_stream;
        long position = long(node->slot) * leaf_slot_bytes;
        if (!records || record.size() * 4 > size_t(leaf_record_limit) || position > INT_MAX - leaf_slot_bytes)
            return 0;
        return write_record_at(m, records, int(position), record);
    }
    return write_record(m, node->node_name, record);
}

int flush_node(ZVdataNode *node)
{
    // A clean node is skipped together with its streams, so code that changes cells must also see
    // that dirty gets set; the end of a change does this.
    if (!node->dirty)
        return 1;
    if (!save_node(node))
        return 0;
    if (node->independent_stream && !ZVvm_flush(node->independent_stream))
        return 0;
    if (node->dependent_stream && !ZVvm_flush(node->dependent_stream))
        return 0;
    if (node->level > 0 && !flush_block(&node->own_block))
        return 0;
    // Cleared after every part has succeeded, so that a failure leaves the node dirty and a later
    // flush tries again.
    node->dirty = 0;
    return 1;
}

void destroy_node(ZVdataNode *node)
{
    // An independent run still shared with another node outlives this one:
    // its fixup goes with this node, and a shared run holds no strings, so
    // the stream keeps no callbacks that would reach it.
    ZVvm *shared = node->independent_stream;
    if (shared && shared->references > 1 && !node->control->stream_mode && shared->user_data == node->independent_fixup) {
        shared->callbacks = nullptr;
        shared->user_data = nullptr;
    }
    ZVvariableDescription_delete(node->independent);
    // Streams are dropped ahead of their fixups further down, because the callbacks of a closing
    // stream may still use them.
    ZVvm_delete(node->independent_stream);
    ZVvm_delete(node->dependent_stream);
    // Children are deleted while this node's block still exists: their own flush writes into its
    // streams and their record slots, and they point to it directly.
    if (node->subnodes)
        for (int i = 0; i <= node->highest_index && i < node->subnode_capacity; i++)
            if (node->subnodes[i])
                ZVdataNode_delete(node->subnodes[i]);
    free_fixup(node->independent_fixup);
    free_fixup(node->dependent_fixup);
    control_delete(node->control);
    gmem_kv_free(node->node_name);
    gmem_kv_free(node->independent_name);
    gmem_kv_free(node->dependent_name);
    // By now the children have given up their shared references, so the block can let go of its
    // streams.
    release_block(&node->own_block);
    gmem_kv_free(node->subnodes);
    gmem_kv_free(node->path);
    gmem_kv_free(node->presence);
    // Every field may still be null here, as node_new also uses this function to undo a half-built
    // node.
    ZVattributeList_free(&node->attributes);
    gmem_kv_free(node);
}

ZVvm *open_data_stream(ZVdataManager *m, const char *name, ZVfixup *fixup, int *ok)
{
    ZVvm *stream = ZVvm_new(m->store, name, 0, fixup ? &data_callbacks : nullptr, 0, fixup);
    if (stream) {
        // Counts this holder. own_independents later reads a count above one as a run shared with
        // another node.
        stream->references++;
        // Worked out once on opening, so window access need not look through the variable types
        // each time.
        stream->plain_bytes = leaves_bytes(stream);
    }
    else if (!m->read_only)
        *ok = 0; // on a read-only store a missing stream only means no data
    return stream;
}

// ---------------------------------------------------------------- stream-mode blocks

// Sets up the block holding the data of the children (level `children`) of
// the owner whose path has `path_length` entries (0: the variable itself).
int init_block(ZVstreamOffsets *block, ZVvarControl *control, int children, int path_length, const int *path)
{
    // Zeroed first, so that release_block can undo a setup that stopped halfway.
    std::memset(block, 0, sizeof(*block));
    ZVdataManager *m = control->manager;
    int n = level_count(control);
    std::vector<int> block_path(size_t(path_length) + 1, 0);
    for (int i = 0; i < path_length; i++)
        block_path[size_t(i)] = path[i];
    // The owner's own path plus a closing 0 names the block. For n of 3, id 7 and a level-1 owner
    // with path 7,4 the names are "DNS_I=3=7,4,0", "DNS_D=3=7,4,0" and, for leaf records,
    // "DNS_X=7=0,4".
    block_path[0] = control->variable_id;
    int block_length = path_length > 0 ? path_length + 1 : 1;
    block->independent_name = ZV_stringcopy(form_node_name("DNS_I", block_length, n, block_path.data()).c_str());
    // Levels count upward from the leaves and descriptions downward from the top: with n of 3,
    // children at level 0 use description 2.
    block->independent_fixup = new_fixup(control, n - children - 1, control->independents);
    int ok = block->independent_name && block->independent_fixup;
    // Dependent points and leaf records exist at level 0 alone; blocks for inner children have
    // just the independent stream.
    if (ok && children == 0) {
        // Leaf records of different blocks go to different streams: the
        // owner's indices beyond the top node follow the variable id and 0.
        std::string info = "DNS_X=" + std::to_string(control->variable_id) + "=0";
        for (int k = 1; k < path_length; k++)
            info += "," + std::to_string(path[k]);
        block->info_name = ZV_stringcopy(info.c_str());
        block->dependent_name = ZV_stringcopy(form_node_name("DNS_D", block_length, n, block_path.data()).c_str());
        block->dependent_fixup = new_fixup(control, -1, control->dependents);
        ok = block->info_name && block->dependent_name && block->dependent_fixup;
        if (ok)
            block->info_stream = open_data_stream(m, block->info_name, nullptr, &ok);
        if (ok)
            block->dependent_stream = open_data_stream(m, block->dependent_name, block->dependent_fixup, &ok);
    }
    if (ok)
        block->independent_stream = open_data_stream(m, block->independent_name, block->independent_fixup, &ok);
    // Data written later go after whatever the store already holds.
    if (ok && block->independent_stream && block->independent_stream->known_size > 0)
        block->independent_extent = block->independent_stream->known_size;
    if (ok && block->dependent_stream && block->dependent_stream->known_size > 0)
        block->dependent_extent = block->dependent_stream->known_size;
    return ok;
}

int flush_block(ZVstreamOffsets *block)
{
    int ok = 1;
    // Goes on after a failure so that the remaining streams still get written, while the result
    // reports the failure.
    for (ZVvm *stream : {block->info_stream, block->independent_stream, block->dependent_stream})
        if (stream && !ZVvm_flush(stream))
            ok = 0;
    return ok;
}

void release_block(ZVstreamOffsets *block)
{
    // The streams go before the fixups that their callbacks refer to.
    ZVvm_delete(block->info_stream);
    ZVvm_delete(block->independent_stream);
    ZVvm_delete(block->dependent_stream);
    free_fixup(block->independent_fixup);
    free_fixup(block->dependent_fixup);
    gmem_kv_free(block->info_name);
    gmem_kv_free(block->independent_name);
    gmem_kv_free(block->dependent_name);
    // Cleared so that releasing the same block a second time finds nothing left to free.
    std::memset(block, 0, sizeof(*block));
}

// A restored run of `highest` + 1 cells of `bytes` at `offset` must lie in
// what its stream holds.
int stored_run_fits(ZVvm *stream, int offset, int highest, int bytes)
{
    // Nothing written, no stream, or an unknown size gives no ground for refusal.
    if (highest < 0 || !stream || stream->known_size < 0)
        return 1;
    if (offset < 0 || bytes <= 0)
        return 0;
    // Example: offset 160, highest 9 and cells of 16 bytes need the stream to hold 320 bytes.
    return long(offset) + (long(highest) + 1) * bytes <= long(stream->known_size);
}

// Shares a block stream with a node, which then holds a reference of it.
ZVvm *share_stream(ZVvm *stream)
{
    if (stream)
        stream->references++;
    return stream;
}

ZVdataNode *node_new(ZVvarControl *control, int level, int path_length, const int *path,
                     ZVvariableDescription *independent, ZVstreamOffsets *block, int slot, int created)
{
    if (control->dependents->count <= 0)
        return nullptr;
    ZVdataManager *m = control->manager;
    ZVdataNode *node = static_cast<ZVdataNode *>(gmem_kv_calloc(1, sizeof(ZVdataNode)));
    if (!node)
        return nullptr;
    static unsigned long long serials = 0;
    // Serials start at 1 and are not reused, so 0 can mean "no source" in independent_copy, and a
    // new node at an old address is not mistaken for the earlier one.
    node->serial = ++serials;
    control->references++;
    node->control = control;
    node->independent = ZVdata_vardesc_assign_debug(independent);
    node->level = level;
    node->slot = slot;
    node->created = created;
    // -1 stands for nothing written yet, which makes highest + 1 the number of points in every
    // later calculation.
    node->highest_index = node->highest_independent_written = node->highest_dependent_written = -1;
    node->subnode_capacity = -1;
    // Stream mode: a node's runs are placed in its block when it first writes.
    node->parent_block = control->stream_mode ? block : nullptr;
    node->independent_offset = node->dependent_offset = control->stream_mode ? -1 : 0;
    node->path_length = path_length;
    // One entry more than the path needs: ZVvar_node_get_pointer writes a child's index there and
    // passes this array on as the child's path.
    node->path = static_cast<int *>(gmem_kv_calloc(size_t(path_length < 1 ? 1 : path_length) + 1, sizeof(int)));
    int ok = node->path != nullptr && (!control->stream_mode || block);
    int n = level_count(control);
    if (ok) {
        for (int i = 0; i < path_length; i++)
            node->path[i] = path ? path[i] : 0;
        // The variable id always comes first, whatever the caller had in that entry.
        node->path[0] = control->variable_id;
        node->node_name = ZV_stringcopy(form_node_name("DN", path_length, n, node->path).c_str());
        node->independent_name = ZV_stringcopy(form_node_name("DN_I", path_length, n, node->path).c_str());
        ok = node->node_name && node->independent_name;
    }
    if (ok && control->stream_mode) {
        // The block keeps its fixup for the shared stream, so the node has none of its own in
        // stream mode.
        node->independent_stream = share_stream(block->independent_stream);
    } else if (ok) {
        node->independent_fixup = new_fixup(control, n - 1 - level, control->independents);
        ok = node->independent_fixup != nullptr;
        if (ok)
            node->independent_stream = open_data_stream(m, node->independent_name, node->independent_fixup, &ok);
    }
    // The record is read once the names are set but before capacities, offsets and marks are used
    // below. A node known to be new skips the read.
    if (ok && !created)
        ok = restore_node(node);
    if (ok && level == 0) {
        node->dependent_name = ZV_stringcopy(form_node_name("DN_D", path_length, n, node->path).c_str());
        ok = node->dependent_name != nullptr;
        if (ok && control->stream_mode) {
            node->dependent_stream = share_stream(block->dependent_stream);
        } else if (ok) {
            node->dependent_fixup = new_fixup(control, -1, control->dependents);
            ok = node->dependent_fixup != nullptr;
            if (ok)
                node->dependent_stream = open_data_stream(m, node->dependent_name, node->dependent_fixup, &ok);
        }
        node->subnode_capacity = -1;
        // A stored leaf claims no more points than its streams hold.
        if (ok && node->highest_index >= 0) {
            long need = (long(node->highest_index) + 1) * long(sizeof(ZVdataElement));
            if (control->stream_mode) {
                ok = stored_run_fits(node->independent_stream, node->independent_offset,
                                     node->highest_independent_written, int(sizeof(ZVdataElement))) &&
                     stored_run_fits(node->dependent_stream, node->dependent_offset, node->highest_dependent_written,
                                     control->dependents->bytes_per_point);
            } else {
                // Either stream may vouch for the points, since a leaf can have only one of its
                // runs written. The larger size must cover one cell per point.
                long held = 0;
                if (node->independent_stream && node->independent_stream->known_size > held)
                    held = node->independent_stream->known_size;
                if (node->dependent_stream && node->dependent_stream->known_size > held)
                    held = node->dependent_stream->known_size;
                if (need > held)
                    ok = 0;
            }
        }
    } else if (ok) {
        // The largest of the stored capacity, the expected points, the highest stored index + 1,
        // and 1 wins. With 101 expected and a stored child at 149 the array gets 150 slots.
        int capacity = node->subnode_capacity > independent->expected_points ? node->subnode_capacity
                                                                              : independent->expected_points;
        if (capacity < node->highest_index + 1)
            capacity = node->highest_index + 1;
        if (capacity < 1)
            capacity = 1;
        node->subnodes = static_cast<ZVdataNode **>(gmem_kv_calloc(size_t(capacity), sizeof(ZVdataNode *)));
        node->subnode_capacity = capacity;
        ok = node->subnodes != nullptr;
        // The block sits inside the node and serves children one level down, so it has to be ready
        // before the first child is made.
        if (ok && control->stream_mode)
            ok = init_block(&node->own_block, control, level - 1, path_length, node->path);
    }
    if (ok && control->stream_mode && node->independent_stream)
        ok = stored_run_fits(node->independent_stream, node->independent_offset, node->highest_independent_written,
                             int(sizeof(ZVdataElement)));
    if (!ok) {
        // Also gives back the references on the control and the description taken above.
        destroy_node(node);
        return nullptr;
    }
    // The node leaves with zero references; build_first_path and ZVvar_node_get_pointer add the
    // first one.
    return node;
}

int flush_nodes_recursively(ZVdataNode *node)
{
    int ok = 1;
    // Goes through children that are in memory only. They come before this node's own record, and
    // a failure in one does not stop the others.
    if (node->subnodes)
        for (int i = 0; i < node->subnode_capacity; i++)
            if (node->subnodes[i] && !flush_nodes_recursively(node->subnodes[i]))
                ok = 0;
    if (!flush_node(node))
        ok = 0;
    return ok;
}

// ---------------------------------------------------------------- top record

int top_length(const std::vector<int32_t> &head)
{
    int a = head[2], i = head[3], d = head[4];
    // The older layout has no stream-mode word, so its three lengths sit one place earlier and its
    // head is 4 words rather than 5.
    if (head[0] == 1) {
        a = head[1];
        i = head[2];
        d = head[3];
        // Bounding each length on its own keeps the sum within an int; the total is checked
        // against the limit in read_record_at.
        if (a < 0 || i < 0 || d < 0 || a > max_record_words || i > max_record_words || d > max_record_words)
            return -2;
        return 4 + a + i + d;
    }
    if (head[0] != 2 || a < 0 || i < 0 || d < 0 || a > max_record_words || i > max_record_words ||
        d > max_record_words)
        return -2;
    return 5 + a + i + d;
}

std::string top_name(int id) { return "ZVvar_top_" + std::to_string(id); }

int save_top(ZVvar *variable)
{
    ZVvarControl *control = variable->control;
    ZVstringControl *strings = control->manager->strings;
    std::vector<int32_t> attributes, independents, dependents;
    // Saving the parts first stores their strings, so the ids in the record already refer to
    // stored texts when it is written.
    if (!save_attributes(&variable->attributes, strings, INT_MAX, attributes) ||
        !save_variable_list(control->independents, strings, independents) ||
        !save_variable_list(control->dependents, strings, dependents))
        return 0;
    // The three lengths let restore_top find each part without reading through the one before it.
    std::vector<int32_t> record = {2, control->stream_mode, int32_t(attributes.size()), int32_t(independents.size()),
                                   int32_t(dependents.size())};
    record.insert(record.end(), attributes.begin(), attributes.end());
    record.insert(record.end(), independents.begin(), independents.end());
    record.insert(record.end(), dependents.begin(), dependents.end());
    return write_record(control->manager, top_name(control->variable_id), record);
}

int restore_top(ZVdataManager *m, int id, ZVvar *variable, int *stream_mode, ZVvariableList **independents,
                ZVvariableList **dependents)
{
    std::vector<int32_t> words;
    // Anything other than a complete record is a failure here, missing ones included, because the
    // caller knows the variable should exist.
    if (read_record(m, top_name(id), 5, top_length, words) != 1)
        return 0;
    Reader r{words.data(), int(words.size()), 0, m->swap, 1};
    int version = r.next();
    *stream_mode = version == 2 ? r.next() : 0;
    int a = r.next(), i = r.next(), d = r.next();
    if (version == 1)
        r.position = 4;
    if (!r.ok)
        return 0;
    int start = r.position;
    if (a > 0) {
        // Each part gets a reader that covers exactly its words, so damage in one cannot reach
        // into the next.
        Reader sub{words.data() + start, a, 0, m->swap, 1};
        if (!restore_attributes(&variable->attributes, m->strings, sub))
            return 0;
    }
    if (i > 0) {
        Reader sub{words.data() + start + a, i, 0, m->swap, 1};
        *independents = restore_variable_list(m->strings, sub);
        // Lists restored before a failure stay with the caller, and ZVvar_new deletes those that
        // no control has taken.
        if (!*independents)
            return 0;
    }
    if (d > 0) {
        Reader sub{words.data() + start + a + i, d, 0, m->swap, 1};
        *dependents = restore_variable_list(m->strings, sub);
        if (!*dependents)
            return 0;
    }
    return 1;
}

int build_first_path(ZVvar *variable)
{
    ZVvarControl *control = variable->control;
    int n = level_count(control);
    std::vector<int> path(size_t(n) + 1, 0);
    // In stream mode the variable's own block holds the top node's data.
    if (control->stream_mode && !init_block(&variable->stream_offsets, control, n - 1, 0, nullptr))
        return 0;
    ZVdataNode *previous = nullptr;
    for (int i = 0; i < n; i++) {
        ZVstreamOffsets *block = i == 0 ? &variable->stream_offsets : &previous->own_block;
        // For three levels this makes nodes at levels 2, 1 and 0 with path lengths 1, 2 and 3, all
        // indices 0. They are passed as not created, so whatever the store has is restored; in a
        // new variable nothing is found and they stay empty.
        ZVdataNode *node = node_new(control, n - 1 - i, i + 1, path.data(), control->independents->descriptions[i],
                                    block, 0, 0);
        // Nodes linked so far hang below top_node, so deleting the variable releases them.
        if (!node)
            return 0;
        node->references++;
        if (i == 0) {
            variable->top_node = node;
        } else {
            // The chain along index 0 exists whether or not the store has it.
            previous->subnodes[0] = node;
            if (previous->highest_index < 0)
                previous->highest_index = 0;
        }
        // Moves down only after linking, as the next node uses this one's block in stream mode.
        previous = node;
    }
    return 1;
}

void fail(int no_abort, int *error, int code)
{
    if (error)
        *error = code;
    // Callers that did not ask to handle errors themselves stop the program here, after the code
    // has been stored.
    if (!no_abort)
        std::abort();
}

} // namespace

// ---------------------------------------------------------------- change lists

int ZVvarControl_add_notify(ZVvarControl *control, ZVvar *variable)
{
    if (!control)
        return 0;
    // The list is made on first use. Until then the other notify calls find none and return 0.
    if (!control->notify)
        control->notify = ZVcnotify_list_new(control->manager);
    return control->notify ? ZVcnotify_list_add(control->notify, variable) : 0;
}

int ZVvarControl_remove_notify(ZVvarControl *control, ZVvar *variable)
{
    return control && control->notify ? ZVcnotify_list_remove(control->notify, variable) : 0;
}

int ZVvarControl_is_deferred(ZVvarControl *control)
{
    return control && control->notify ? ZVcnotify_is_deferred(control->notify) : 0;
}

int ZVvarControl_defer_notify(ZVvarControl *control)
{
    if (!control || !control->notify)
        return 0;
    ZVcnotify_list_defer_notify(control->notify);
    return 1;
}

// Ends the waiting that ZVvarControl_defer_notify began. ZVvar_delete calls it after its flush and
// before the variable leaves the list.
int ZVvarControl_undefer_notify(ZVvarControl *control)
{
    return control && control->notify ? ZVcnotify_list_undefer_notify(control->notify) : 0;
}

int ZVvarControl_send_notify(ZVvarControl *control, int kind)
{
    return control && control->notify ? ZVcnotify_list_send_notify(control->notify, kind) : 0;
}

// ---------------------------------------------------------------- variables

ZVvar *ZVvar_new(const char *name, ZVdataManager *m, int flags, ZVvariableList *independents,
                 ZVvariableList *dependents, int no_abort, int *error)
{
    if (error)
        *error = 0;
    if (!name || !m) {
        fail(no_abort, error, ZVERR_NULL_ARGUMENT);
        return nullptr;
    }
    // The cast keeps isalpha defined for characters with the high bit set; an empty name fails as
    // well, since its first character is the terminator.
    if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) {
        fail(no_abort, error, ZVERR_BAD_NAME);
        return nullptr;
    }
    int writing = !(flags & ZVVAR_READ_ONLY);
    int lists_given = independents || dependents;
    // Lists mean creation, which needs write access, so they do not go with the read-only flag,
    // and a writing open is refused on a manager that is read-only.
    if ((!writing && lists_given) || (writing && ZVdataManager_is_read_only(m))) {
        fail(no_abort, error, ZVERR_NOT_WRITABLE);
        return nullptr;
    }
    ZVvar *open_variable = nullptr;
    int slot = -1;
    int id = ZVdataManager_var_exists_get_index_internal(m, name, 0, &open_variable, &slot);
    // Lists say the caller creates: an open variable of that name is no
    // variable of the caller's, and sharing it would mix two owners' data.
    if (id >= 0 && open_variable && lists_given) {
        fail(no_abort, error, ZVERR_EXISTS);
        return nullptr;
    }
    if (id >= 0 && open_variable) {
        // A writing open of a shared variable adds one to its permission count, and with it one
        // reference that the caller gives back through ZVvar_delete.
        if (writing && !ZVvar_get_write_permission(open_variable, m, 1)) {
            fail(no_abort, error, ZVERR_NOT_WRITABLE);
            return nullptr;
        }
        open_variable->references++;
        return open_variable;
    }
    ZVvar *variable = static_cast<ZVvar *>(gmem_kv_calloc(1, sizeof(ZVvar)));
    if (!variable) {
        fail(no_abort, error, ZVERR_MEMORY);
        return nullptr;
    }
    variable->references = 1;
    // The caller's lists pass to the control only on success; a failed open
    // leaves them with the caller, who deletes them.
    ZVdata_varlist_assign_debug(independents);
    ZVdata_varlist_assign_debug(dependents);
    int code = 0;
    int created = id < 0;
    int stream_mode = 0;
    ZVvariableList *restored_independents = nullptr, *restored_dependents = nullptr;
    // The first matching case sets the code and the rest are skipped, so the stored record is read
    // only after permission, existence and lists agree.
    if (writing && !ZVvar_get_write_permission(variable, m, 1))
        code = ZVERR_NOT_WRITABLE;
    else if (created && !lists_given)
        code = ZVERR_MISSING;
    else if (!created && lists_given)
        code = ZVERR_EXISTS;
    else if (!created && !restore_top(m, id, variable, &stream_mode, &restored_independents, &restored_dependents))
        code = ZVERR_MEMORY;
    if (!code) {
        variable->name = ZV_stringcopy(name);
        ZVvariableList *ind = created ? independents : restored_independents;
        ZVvariableList *dep = created ? dependents : restored_dependents;
        variable->control = variable->name ? control_new(m, ind, dep, &code) : nullptr;
        if (!variable->name)
            code = ZVERR_MEMORY;
    }
    // Restored lists belong to the control now, or are dropped when it was not made.
    if (restored_independents && restored_independents->references == 0)
        ZVvariableList_delete(restored_independents);
    if (restored_dependents && restored_dependents->references == 0)
        ZVvariableList_delete(restored_dependents);
    if (!code) {
        variable->control->references++;
        // The mode of a stored variable comes from its record, and the flag counts at creation
        // only, since the mode decides where every run is found.
        variable->control->stream_mode = created ? (flags & ZVVAR_STREAM_MODE) != 0 : stream_mode != 0;
        if (created) {
            // The id must be known before the first nodes are built, because all their stream
            // names contain it.
            int new_id = ZVdataManager_add_var(m, variable);
            if (new_id < 0)
                code = ZVERR_MEMORY;
            variable->control->variable_id = new_id;
        } else {
            variable->control->variable_id = id;
            ZVdataManager_set_var_by_dm_index_internal(m, slot, variable);
        }
    }
    // Runs after the control has its mode and id, which node names and blocks are made from.
    if (!code && !build_first_path(variable))
        code = ZVERR_MEMORY;
    // Announcements wait until the variable closes: a writer's every end of
    // change then costs no message and no flush.
    if (!code && (!ZVvarControl_add_notify(variable->control, variable) ||
                  !ZVvarControl_defer_notify(variable->control)))
        code = ZVERR_MEMORY;
    if (!code && created && !ZVvarControl_send_notify(variable->control, 1))
        code = ZVERR_MEMORY;
    if (code) {
        // Without a control ZVvar_delete does not reach the manager, so the permission has to be
        // handed back here.
        if (variable->write_permission > 0 && !variable->control)
            ZVdataManager_get_write_permission(m, 0);
        variable->references = 0;
        ZVvar_delete(variable);
    }
    if (independents)
        independents->references--;
    if (dependents)
        dependents->references--;
    if (code) {
        fail(no_abort, error, code);
        return nullptr;
    }
    return variable;
}

void ZVvar_delete(ZVvar *variable)
{
    if (!variable || variable->references-- > 1)
        return;
    // Noted before anything else is released, as the count is rewritten further down.
    int had_permission = variable->write_permission > 0;
    ZVdataNode *top = variable->top_node;
    // Cleared before the delete so that the ZVvar_flush below does not walk nodes that are already
    // gone; deleting them has flushed their records.
    variable->top_node = nullptr;
    if (top)
        ZVdataNode_delete(top);
    ZVvarControl *control = variable->control;
    if (control) {
        ZVdataManager *m = control->manager;
        if (had_permission) {
            ZVvar_flush(variable);
            // Forced to 1 so that a single release reaches zero, however many writing opens were
            // counted on this variable.
            variable->write_permission = 1;
            ZVvar_get_write_permission(variable, m, 0);
        }
        ZVdataManager_unlink_var(m, variable);
        release_block(&variable->stream_offsets);
        // The deferred announcements go out after the flush, so that a
        // watcher reads the data they announce.
        ZVvarControl_undefer_notify(control);
        ZVvarControl_remove_notify(control, variable);
        // Drops only this variable's hold. Nodes that others still reference have their own and
        // keep the control alive.
        control_delete(control);
    } else if (had_permission) {
        // Permission was taken on a manager before the control existed.
    }
    ZVattributeList_free(&variable->attributes);
    gmem_kv_free(variable->name);
    gmem_kv_free(variable);
}

int ZVvar_flush(ZVvar *variable)
{
    // A variable open for reading has nothing to write, which counts as success.
    if (!variable || variable->write_permission <= 0 || !variable->control)
        return 1;
    int ok = 1;
    if (variable->top_node && !flush_nodes_recursively(variable->top_node))
        ok = 0;
    // The top record describes data that must be in the store first.
    if (variable->control->stream_mode && !flush_block(&variable->stream_offsets))
        ok = 0;
    // Left out after any failure, so the top record on the store does not get ahead of the nodes.
    if (ok && !save_top(variable))
        ok = 0;
    if (!ZVdataManager_flush(variable->control->manager))
        ok = 0;
    return ok;
}

int ZVvar_get_write_permission(ZVvar *variable, ZVdataManager *m, int take)
{
    if (!variable)
        return 0;
    if (!m)
        m = variable->control ? variable->control->manager : nullptr;
    if (!m)
        return 0;
    if (take) {
        // The manager hears only about the first take and the last release. Two takes followed by
        // two releases make one request and one return.
        if (variable->write_permission <= 0) {
            if (!ZVdataManager_get_write_permission(m, 1))
                return 0;
            variable->write_permission = 0;
        }
        variable->write_permission++;
    } else {
        variable->write_permission--;
        if (variable->write_permission <= 0) {
            // Extra releases end at zero, so the count cannot go negative and spoil the next take.
            variable->write_permission = 0;
            if (!ZVdataManager_get_write_permission(m, 0))
                return 0;
        }
    }
    return 1;
}

int ZVvar_rename(ZVvar *variable, const char *new_name)
{
    if (!variable || !variable->control)
        return 0;
    // The manager renames first; the variable's own copy changes only when that worked, so the two
    // names stay alike on a refusal.
    int ok = ZVdataManager_rename_var(variable->control->manager, variable->name, new_name);
    if (ok) {
        char *copy = ZV_stringcopy(new_name);
        if (copy) {
            gmem_kv_free(variable->name);
            variable->name = copy;
        }
    }
    return ok;
}

int ZVvar_foreach_variable(ZVvariableList *list, int (*callback)(ZVvariableDescription *, void *), void *user_data)
{
    if (!list) {
        std::fputs("***** No ZVvariableList given (pointer is NULL) *****\n\n", stderr);
        return 0;
    }
    for (int i = 0; i < list->count; i++) {
        int result = callback(list->descriptions[i], user_data);
        // The first non-zero answer ends the walk and becomes the result, so callbacks can use it
        // both to stop and to report.
        if (result)
            return result;
    }
    return 0;
}

ZVvar *ZVdata_var_assign_debug(ZVvar *variable)
{
    if (variable)
        variable->references++;
    return variable;
}

ZVdataNode *ZVdata_node_assign_debug(ZVdataNode *node)
{
    if (node)
        node->references++;
    return node;
}

void ZVdataNode_delete(ZVdataNode *node)
{
    if (!node)
        return;
    // An open change is closed first, so that its marks are set before the flush that follows
    // looks at dirty.
    if (node->in_change)
        ZVvar_end_change(node);
    if (!flush_node(node) && ZVdataManager_can_write(node->control->manager) && node->references <= 1) {
        // A node whose record could not be written is dropped all the same;
        // the failure reaches the caller through the variable's flush.
    }
    // Every release flushes, while only the last one destroys the node. A count of 0 or 1 is the
    // last.
    if (node->references-- > 1)
        return;
    destroy_node(node);
}

// ---------------------------------------------------------------- navigation

static void widen(ZVdataNode *node, int index)
{
    if (index > node->highest_index)
        node->highest_index = index;
    // The changed range starts out empty with low at INT_MAX and high at -1, so the first index
    // sets both ends.
    if (index < node->changed_low)
        node->changed_low = index;
    if (index > node->changed_high)
        node->changed_high = index;
}

// Byte position in the node's stream of points [first, first + count) of
// its independent (which 1) or dependent (which 0) run, or -1. In stream mode
// the stream is shared by the node's siblings: a run starts where its block
// ended when the node first wrote, and it may only grow while it is the last
// run of the block, so that no node writes over a sibling's data.
static long run_position(ZVdataNode *node, int which, int first, int count, int bytes, int writing)
{
    // Worked out in long and limited to an int, because stream positions are passed on as int.
    long end = (long(first) + count) * bytes;
    if (first < 0 || count < 0 || end > INT_MAX)
        return -1;
    if (!node->control->stream_mode)
        return long(first) * bytes;
    ZVstreamOffsets *block = node->parent_block;
    int &offset = which ? node->independent_offset : node->dependent_offset;
    int &extent = which ? block->independent_extent : block->dependent_extent;
    int highest = which ? node->highest_independent_written : node->highest_dependent_written;
    // Size of the part this node has already claimed. The caller raises the highest mark only
    // after this call, so held still describes the state before the write.
    long held = (long(highest) + 1) * bytes;
    if (offset < 0) {
        // A run may begin only at a whole point. The fixups work out cell types from the position
        // within a block, and a crooked start would shift them all.
        if (!writing || extent % bytes)
            return -1;
        offset = extent;
        held = 0;
    }
    if (end > held) {
        // Example with 16-byte cells: a run begun at extent 320 with 5 points moves it to 400.
        // Point 5 may follow, as 320 + 80 is still 400. Once a sibling has started at 400 and
        // moved the extent on, the growth is refused.
        if (!writing || long(offset) + held != extent || long(offset) + end > INT_MAX)
            return -1;
        extent = int(long(offset) + end);
    }
    // Reads reach this line only for points inside the held part, so they never see a sibling's
    // cells.
    return long(offset) + long(first) * bytes;
}

// Whether a node's independent run is one it may share: a memory store's
// run of its own (not a stream-mode block) of numbers, not texts.
static bool shareable_independents(const ZVdataNode *node)
{
    // Accepts a null node, so callers can test both partners without a check of their own.
    const ZVvm *stream = node ? node->independent_stream : nullptr;
    ZVdataType type = node && node->independent ? node->independent->type : ZV_NONEXISTENT;
    return stream && stream->control->kind == ZV_STORE_MEMORY && !node->control->stream_mode &&
           (type == ZV_INTEGER || type == ZV_REAL || type == ZV_COMPLEX);
}

// Copy on write: a node about to write into an independent run it shares
// takes a copy of its own first, so neither side ever sees the other's writes.
static int copy_shared_independents(ZVdataNode *node)
{
    ZVvm *shared = node->independent_stream;
    // Other streams may have several holders on purpose, such as those of a block, and are written
    // in place.
    if (!shareable_independents(node))
        return 1;
    int ok = 1;
    // Opened under the node's own name and with its own fixup, so the copy is the stream this node
    // would have had without sharing.
    ZVvm *own = open_data_stream(node->control->manager, node->independent_name, node->independent_fixup, &ok);
    if (!own)
        return 0;
    long bytes = (long(node->highest_independent_written) + 1) * long(sizeof(ZVdataElement));
    if (bytes > 0) {
        void *from = ZVvm_get_pointer(shared, 0, int(bytes));
        void *to = from ? ZVvm_get_pointer(own, 0, int(bytes)) : nullptr;
        if (!to) {
            // The shared run stays with the node until the copy is complete, so a failure changes
            // nothing for either side.
            ZVvm_delete(own);
            return 0;
        }
        std::memcpy(to, from, size_t(bytes));
        ZVvm_mark_modified(own);
    }
    ZVvm_delete(shared);
    node->independent_stream = own;
    return 1;
}

// A run nobody else holds (every write's case) is the node's own already.
static inline int own_independents(ZVdataNode *node)
{
    ZVvm *shared = node->independent_stream;
    return !shared || shared->references <= 1 || copy_shared_independents(node);
}

int ZVdataNode_share_independents(ZVdataNode *to, ZVdataNode *from)
{
    // The two runs must agree in type and store, and the target may not have more written points
    // than the source, or those extra points would disappear with its old stream.
    if (!to || !from || to == from || !shareable_independents(to) || !shareable_independents(from) ||
        to->independent->type != from->independent->type ||
        to->independent_stream->control != from->independent_stream->control || from->highest_independent_written < 0 ||
        to->highest_independent_written > from->highest_independent_written)
        return 0;
    if (to->independent_stream != from->independent_stream) {
        ZVvm_delete(to->independent_stream);
        to->independent_stream = share_stream(from->independent_stream);
    }
    // Taking over a run counts as a write: the raised counter makes earlier notes about copies
    // stale, and the widened range and dirty mark bring the node into the next flush.
    to->independent_writes++;
    to->highest_independent_written = from->highest_independent_written;
    widen(to, 0);
    widen(to, from->highest_independent_written);
    to->dirty = 1;
    return 1;
}

// The byte position of one point of a run (run_position of one point): a
// node outside stream mode holds its run from the stream's first byte.
// The callers bound the point so that its end fits an int.
static inline long point_position(ZVdataNode *node, int which, int point, int bytes, int writing)
{
    if (!node->control->stream_mode)
        return long(point) * bytes;
    return run_position(node, which, point, 1, bytes, writing);
}

ZVdataElement *ZVdataNode_get_indepdata_offset_internal(ZVdataNode *node, int point, int force)
{
    // The upper bound keeps the byte end of the point within an int, as point_position requires.
    if (!node || point < 0 || point >= INT_MAX / int(sizeof(ZVdataElement)) || !node->independent_stream)
        return nullptr;
    // The force argument permits writing outside a change, which is how a parked value or an
    // assigned cell gets in.
    int writing = node->in_change || force;
    // This may replace the stream, so it has to come before the stream is used for a window.
    if (writing && !own_independents(node))
        return nullptr;
    long position = point_position(node, 1, point, int(sizeof(ZVdataElement)), writing);
    if (position < 0)
        return nullptr;
    // Done for reads as well as writes: selecting a point beyond the highest index raises that
    // index.
    widen(node, point);
    ZVdataElement *cell = static_cast<ZVdataElement *>(
        ZVvm_window_pointer(node->independent_stream, int(position), int(sizeof(ZVdataElement))));
    if (cell && writing) {
        node->independent_stream->modified = 1;
        node->independent_writes++;
    }
    // Moved only once the cell is really available. In stream mode this mark tells how much of the
    // block the node owns.
    if (cell && writing && point > node->highest_independent_written)
        node->highest_independent_written = point;
    return cell;
}

ZVdataElement *ZVdataNode_get_depdata_offset_internal(ZVdataNode *node, int point, int force)
{
    // Dependent points exist at leaves only. The result points to the first of bytes_per_point
    // worth of cells, one for each dependent variable.
    if (!node || point < 0 || node->level != 0 || !node->dependent_stream)
        return nullptr;
    int bytes = node->control->dependents->bytes_per_point;
    if (bytes <= 0 || point >= INT_MAX / bytes - 1)
        return nullptr;
    int writing = node->in_change || force;
    long position = point_position(node, 0, point, bytes, writing);
    if (position < 0)
        return nullptr;
    widen(node, point);
    ZVdataElement *cells =
        static_cast<ZVdataElement *>(ZVvm_window_pointer(node->dependent_stream, int(position), bytes));
    if (cells && writing)
        node->dependent_stream->modified = 1;
    if (cells && writing && point > node->highest_dependent_written)
        node->highest_dependent_written = point;
    return cells;
}

ZVdataElement *ZVdataNode_point_stretch(ZVdataNode *node, int which, int first, int want, int *n)
{
    *n = 0;
    if (!node || want <= 0)
        return nullptr;
    // Point `first` exactly as a loop selecting each point would select it:
    // the same window taken (of the same length), the same marks.
    ZVdataElement *cells =
        which ? ZVdataNode_get_indepdata_offset(node, first) : ZVdataNode_get_depdata_offset(node, first);
    ZVvm *stream = which ? node->independent_stream : node->dependent_stream;
    // If the stream does not own the buffer, the window's limits say nothing about these cells, so
    // just the one selected point is promised.
    if (!cells || !stream || !stream->buffer || stream->buffer->owner != stream)
        return cells ? (*n = 1, cells) : nullptr;
    int bytes = which ? int(sizeof(ZVdataElement)) : node->control->dependents->bytes_per_point;
    // Turns the pointer back into a stream position, since window_start is where the buffer's
    // first byte lies.
    long position = long(stream->window_start) + (reinterpret_cast<unsigned char *>(cells) - stream->buffer->data);
    // The later points the selections of the loop would find in the same
    // window, without taking another.
    long held = (long(stream->window_end) - position) / bytes;
    if (node->control->stream_mode && node->in_change) {
        // A run of a block grows only while it is the block's last run: past
        // its written points the selections succeed only there.
        ZVstreamOffsets *block = node->parent_block;
        int offset = which ? node->independent_offset : node->dependent_offset;
        int extent = which ? block->independent_extent : block->dependent_extent;
        int highest = which ? node->highest_independent_written : node->highest_dependent_written;
        // With offset 320, five 16-byte points written and an extent of 480, the run is no longer
        // the last: 400 differs from 480. From point 3 at most two points are then offered.
        if (long(offset) + (long(highest) + 1) * bytes != extent && long(highest) + 1 - first < held)
            held = long(highest) + 1 - first;
    } else if (node->control->stream_mode) {
        // Read from a block: the points past those written belong to the
        // runs after this one and select nothing.
        int highest = which ? node->highest_independent_written : node->highest_dependent_written;
        if (long(highest) + 1 - first < held)
            held = long(highest) + 1 - first;
    }
    if (held > want)
        held = want;
    *n = held < 1 ? 1 : int(held);
    return cells;
}

void ZVdataNode_expect_whole(ZVdataNode *node, int which, int first, int count)
{
    ZVvm *stream = !node ? nullptr : which ? node->independent_stream : node->dependent_stream;
    if (!stream)
        return;
    // Earlier marks are removed first, so a call that is refused below leaves no old range behind.
    stream->fresh_from = stream->fresh_to = 0;
    int bytes = which ? int(sizeof(ZVdataElement)) : node->control->dependents->bytes_per_point;
    // Marks are set just for runs that start at byte 0, hold one cell per point, lie outside a
    // memory store, and need no conversion.
    if (count <= 0 || first < 0 || node->control->stream_mode || stream->control->kind == ZV_STORE_MEMORY ||
        bytes != int(sizeof(ZVdataElement)) || long(first) + count > INT_MAX / bytes || !leaves_bytes(stream))
        return;
    // A half-open byte range: first 10 and count 20 with 16-byte cells give 160 to 480.
    stream->fresh_from = first * bytes;
    stream->fresh_to = (first + count) * bytes;
}

int ZVdataNode_store_points(ZVdataNode *node, int which, int first, int count, const ZVdataElement *cells)
{
    // A return of 0 means this route does not apply and nothing was stored, so the caller has to
    // write the points another way. A positive result can be less than count.
    if (!node || !cells || first < 0 || count <= 0 || !node->in_change || node->control->stream_mode ||
        (which == 0 && node->level != 0))
        return 0;
    ZVvm *stream = which ? node->independent_stream : node->dependent_stream;
    int bytes = which ? int(sizeof(ZVdataElement)) : node->control->dependents->bytes_per_point;
    if (!stream || stream->control->kind == ZV_STORE_MEMORY || bytes <= 0 ||
        bytes % int(sizeof(ZVdataElement)) != 0 || (long(first) + count + 1) * bytes > INT_MAX)
        return 0;
    // Windows written straight from the cells skip the stream's callbacks:
    // only where they would leave the bytes as they are.
    if (!leaves_bytes(stream))
        return 0;
    if (which && !own_independents(node))
        return 0;
    // Raised before the store is tried, so even a partial or failed write makes earlier copy notes
    // stale.
    if (which)
        node->independent_writes++;
    // The last argument is the size of one point, and the stored length is turned back into points
    // below.
    int stored = ZVvm_store_run(stream, first * bytes, cells, count * bytes, bytes);
    if (stored <= 0)
        return stored;
    int points = stored / bytes;
    // The marks of selecting each point for writing.
    widen(node, first);
    widen(node, first + points - 1);
    stream->modified = 1;
    int &written = which ? node->highest_independent_written : node->highest_dependent_written;
    // Marks follow what was stored, not what was asked for: first 10 with 5 points stored gives
    // 14.
    if (first + points - 1 > written)
        written = first + points - 1;
    return points;
}

void ZVdataNode_note_independent_copy(ZVdataNode *to, const ZVdataNode *from, int points)
{
    if (!to)
        return;
    // An old note is wiped first, so a call without a usable source leaves the node with no claim
    // to be a copy.
    to->independent_copy = {};
    // Freezes both write counters. With the source at 5 and the node at 3, one more counted write
    // on either side makes the numbers differ and the note no longer holds, so it has to be taken
    // after the copying is done.
    if (from && from != to && points >= 0)
        to->independent_copy = {from->serial, from->independent_writes, to->independent_writes, points};
}

int ZVdataNode_independents_copy_of(const ZVdataNode *node, const ZVdataNode *from)
{
    if (!node || !from || node == from)
        return 0;
    const ZVindependentCopy &copy = node->independent_copy;
    // Compares counters and point counts instead of cells. The points must match on both sides
    // too, so a node that has grown since is no longer called a copy.
    return copy.serial != 0 && copy.serial == from->serial && copy.source_writes == from->independent_writes &&
           copy.own_writes == node->independent_writes && copy.points == ZVdataNode_point_count(node) &&
           copy.points == ZVdataNode_point_count(from) && node->independent && from->independent &&
           node->independent->type == from->independent->type &&
           (node->independent->type == ZV_INTEGER || node->independent->type == ZV_REAL);
}

ZVdataElement *ZVdataNode_point_run(ZVdataNode *node, int which, int count)
{
    if (!node || count <= 0 || (which == 0 && node->level != 0))
        return nullptr;
    ZVvm *stream = which ? node->independent_stream : node->dependent_stream;
    // Offered for memory stores only; for others the caller has to go through windows.
    if (!stream || stream->control->kind != ZV_STORE_MEMORY)
        return nullptr;
    int bytes = which ? int(sizeof(ZVdataElement)) : node->control->dependents->bytes_per_point;
    if (bytes <= 0 || count >= INT_MAX / bytes - 1)
        return nullptr;
    int writing = node->in_change;
    // Reading may not ask for more points than the node has, while a writer may extend the run.
    if (!writing && count > ZVdataNode_point_count(node))
        return nullptr;
    if (writing && which && !own_independents(node))
        return nullptr;
    if (writing && which)
        node->independent_writes++;
    // Read again because own_independents may have put a new stream into the node; the earlier
    // pointer could be to the run it just left.
    stream = which ? node->independent_stream : node->dependent_stream;
    long position = run_position(node, which, 0, count, bytes, writing);
    if (position < 0)
        return nullptr;
    // The same marks as selecting point 0 and point count - 1 one by one.
    widen(node, 0);
    widen(node, count - 1);
    // A single request spans the whole run, so the caller can treat the result as one plain array
    // of count points.
    auto *cells = static_cast<ZVdataElement *>(ZVvm_get_pointer(stream, int(position), count * bytes));
    if (cells && writing) {
        ZVvm_mark_modified(stream);
        int &written = which ? node->highest_independent_written : node->highest_dependent_written;
        if (count - 1 > written)
            written = count - 1;
    }
    return cells;
}

ZVdataElement *ZVdataNode_get_indepdata_offset(ZVdataNode *node, int point)
{
    // Without force, writing is governed by the node's change state, so cells meant for writing
    // are selected between ZVvar_start_change and ZVvar_end_change.
    return ZVdataNode_get_indepdata_offset_internal(node, point, 0);
}

ZVdataElement *ZVdataNode_get_depdata_offset(ZVdataNode *node, int point)
{
    return ZVdataNode_get_depdata_offset_internal(node, point, 0);
}

int ZVdataNode_assign_independent_value(ZVdataNode *node, int point, const ZVdataElement *source)
{
    if (!node || !source || point < 0)
        return 0;
    // Forced, so it works outside a change as well; the highest written point and the write
    // counter move along with it.
    ZVdataElement *cell = ZVdataNode_get_indepdata_offset_internal(node, point, 1);
    if (!cell)
        return 0;
    std::memcpy(cell, source, sizeof(ZVdataElement));
    return 1;
}

ZVdataNode *ZVvar_node_get_pointer(ZVdataNode *node, int index, int create)
{
    if (!node || node->level == 0 || index < 0 || index >= max_map)
        return nullptr;
    if (index >= node->subnode_capacity) {
        // Index 150 leads to 300 slots, while index 0 gives 1 because doubling would yield none.
        // The cap still leaves room for the index, which was checked against the same bound.
        int grown_capacity = 2 * index > index + 1 ? 2 * index : index + 1;
        if (grown_capacity > max_map)
            grown_capacity = max_map;
        ZVdataNode **grown =
            static_cast<ZVdataNode **>(gmem_kv_realloc(node->subnodes, size_t(grown_capacity), sizeof(ZVdataNode *)));
        if (!grown)
            return nullptr;
        // New slots must read as null, since null is what says that a child is not in memory.
        std::memset(grown + node->subnode_capacity, 0, size_t(grown_capacity - node->subnode_capacity) * sizeof(ZVdataNode *));
        node->subnodes = grown;
        node->subnode_capacity = grown_capacity;
    }
    if (node->subnodes[index])
        return node->subnodes[index];
    ZVvarControl *control = node->control;
    // The store's word on whether this child exists. Without it a child is made only when the
    // caller asks for creation and the manager can write.
    int stored = node->presence && index < node->presence_count && node->presence[index];
    if (!stored && !(create && ZVdataManager_can_write(control->manager)))
        return nullptr;
    if (node->presence && stored == 0 && index >= node->presence_count) {
        // Presence bytes only describe what the store held when the node was read.
    }
    // Uses the spare path entry as scratch space. The child copies the path, so the next child can
    // overwrite it.
    node->path[node->path_length] = index;
    int n = level_count(control);
    // The child sits one level lower and takes the next description: a parent at level 2 of 3
    // gives its child description 1. The last argument skips the restore for a child the store
    // does not have.
    ZVdataNode *child = node_new(control, node->level - 1, node->path_length + 1, node->path,
                                 control->independents->descriptions[n - node->level], &node->own_block, index,
                                 !stored);
    if (!child)
        return nullptr;
    child->references++;
    node->subnodes[index] = child;
    // For inner nodes highest_dependent_written follows the largest child index, as they have no
    // dependent run.
    if (index > node->highest_index || index > node->highest_dependent_written) {
        node->dirty = 1;
        if (index > node->highest_index)
            node->highest_index = index;
        if (index > node->highest_dependent_written)
            node->highest_dependent_written = index;
    }
    // A new child changes the presence bytes in this node's record, so the record must be saved
    // even if the index range did not grow.
    if (!stored)
        node->dirty = 1;
    return child;
}

ZVdataNode *ZVdataNode_get_subnode(ZVdataNode *node, int index, int create)
{
    if (!node || index < 0)
        return nullptr;
    // The usual case is answered here; growing, restoring and creating are left to the longer
    // call.
    if (node->subnodes && index < node->subnode_capacity && node->subnodes[index])
        return node->subnodes[index];
    return ZVvar_node_get_pointer(node, index, create);
}

static int write_pending_value(ZVdataNode *node, ZVvariableDescription *d, int index)
{
    ZVdataManager *m = node->control->manager;
    // Without write access the parked value is passed over as a success, so readers can navigate
    // with the same position list.
    if (!ZVdataManager_can_write(m))
        return 1;
    ZVdataElement *cell = ZVdataNode_get_indepdata_offset_internal(node, index, 1);
    if (!cell)
        return 0;
    if (d->type != ZV_STRING) {
        std::memcpy(cell, &d->fixed_value, sizeof(ZVdataElement));
    } else if (d->fixed_value.assigned) {
        // A text is loaded and set anew in the node's cell, since copying the cell's bytes would
        // make two cells share one buffer.
        const char *text = ZVstring_load(&d->fixed_value.value.string);
        if (!text || !ZVdata_set_string_indep(m, cell, text))
            return 0;
    } else {
        cell->assigned = 0;
    }
    ZVvm_mark_modified(node->independent_stream);
    node->dirty = 1;
    return 1;
}

ZVdataNode *ZVvar_get_data_node(ZVvar *variable, int depth, ZVvariableList *positions, int no_abort, int *error,
                                int create)
{
    if (error)
        *error = 0;
    if (!variable || !positions) {
        if (error)
            *error = ZVERR_NULL_ARGUMENT;
        return nullptr;
    }
    ZVdataNode *node = variable->top_node;
    for (int k = 0; node && k < depth; k++) {
        ZVvariableDescription *d = ZVvarlist_get_variable_by_number(positions, k);
        if (!d) {
            node = nullptr;
            break;
        }
        ZVdataNode *child = ZVvar_node_get_pointer(node, d->index_value, create);
        // The value belongs to the parent's independent run at the child's index, so it is written
        // to node before the walk moves down, and only when the child could be reached.
        if (child && (d->flags & ZVDESC_VALUE_PENDING)) {
            write_pending_value(node, d, d->index_value);
            d->flags &= ~ZVDESC_VALUE_PENDING;
        }
        node = child;
    }
    if (!node)
        fail(no_abort, error, ZVERR_MEMORY);
    // The node is returned without a new reference; a caller who keeps it adds one with
    // ZVdata_node_assign_debug.
    return node;
}

ZVdataNode *ZVvar_locate_data_node(ZVvar *variable, const int *indices, int no_abort, int *error, int create)
{
    if (error)
        *error = 0;
    if (!variable) {
        fail(no_abort, error, ZVERR_NULL_ARGUMENT);
        return nullptr;
    }
    ZVdataNode *node = variable->top_node;
    // The first entry tells how many indices follow: 2,4,0 goes to child 4 and then to its child
    // 0. A null array or a count of 0 gives the top node.
    int n = indices ? indices[0] : 0;
    for (int k = 0; node && k < n; k++)
        node = ZVvar_node_get_pointer(node, indices[k + 1], create);
    if (!node)
        fail(no_abort, error, ZVERR_MEMORY);
    return node;
}

int ZVvar_start_change(ZVdataNode *node)
{
    if (!node || !ZVdataManager_can_write(node->control->manager)) {
        // A refused start also clears an earlier change, so later selections are treated as reads.
        if (node)
            node->in_change = 0;
        return 0;
    }
    // An empty range, with low above high, which widen closes in on from the first selected point.
    node->changed_low = INT_MAX;
    node->changed_high = -1;
    node->in_change = 1;
    return 1;
}

int ZVvar_end_change(ZVdataNode *node)
{
    if (!node || !node->in_change)
        return 0;
    // Cleared first, so cells selected from now on, for instance while announcements go out, are
    // no longer writes.
    node->in_change = 0;
    ZVvm_mark_modified(node->independent_stream);
    if (node->level == 0)
        ZVvm_mark_modified(node->dependent_stream);
    node->dirty = 1;
    // While announcements are deferred the node just stays dirty and is written with the
    // variable's flush. Otherwise it has to be in the store before anyone is told of the change.
    if (!ZVvarControl_is_deferred(node->control) && !flush_node(node))
        return 0;
    node->control->changed = 1;
    return ZVvarControl_send_notify(node->control, 2);
}

int ZVvar_foreach_node(void *argument, ZVdataNode *node, int (*inner)(void *, ZVdataNode *, void *),
                       int (*leaf)(void *, ZVdataNode *, void *), void *user_data)
{
    if (!node) {
        std::fputs("***** No ZVdataNode given (pointer is NULL) *****\n\n", stderr);
        return 0;
    }
    // A leaf answers for itself and ends the descent; a null callback simply skips that kind of
    // node.
    if (node->level == 0)
        return leaf ? leaf(argument, node, user_data) : 0;
    if (inner) {
        int result = inner(argument, node, user_data);
        if (result)
            return result;
    }
    // Inner nodes are visited before their children, in index order. The limit is read afresh at
    // each step.
    for (int i = 0; i <= node->highest_index; i++) {
        // Does not create: indices that neither memory nor the store has are passed over, so a
        // walk adds no nodes.
        ZVdataNode *child = ZVdataNode_get_subnode(node, i, 0);
        if (!child)
            continue;
        int result = ZVvar_foreach_node(argument, child, inner, leaf, user_data);
        if (result)
            return result;
    }
    return 0;
}

static ZVvm *stream_for(ZVdataNode *node, int which, int *bytes)
{
    if (which) {
        *bytes = int(sizeof(ZVdataElement));
        return node->independent_stream;
    }
    *bytes = node->control->dependents->bytes_per_point;
    // Inner nodes have no dependent stream, and the null result makes transfer_points return -1.
    return node->level == 0 ? node->dependent_stream : nullptr;
}

// Moves whole points between a node's stream and a caller's buffer.
static int transfer_points(ZVdataNode *node, int which, void *buffer, int first, int count, int writing)
{
    if (!node || !buffer || first < 0 || count < 0)
        return -1;
    // Done before stream_for, since taking a private copy replaces the stream that would be looked
    // up.
    if (writing && which && !own_independents(node))
        return -1;
    if (writing && which)
        node->independent_writes++;
    int bytes = 0;
    ZVvm *stream = stream_for(node, which, &bytes);
    if (!stream || bytes <= 0 || (long(first) + count) * bytes > INT_MAX)
        return -1;
    long position = run_position(node, which, first, count, bytes, writing);
    if (position < 0)
        return -1;
    // Both calls work in bytes, and the return below converts the result to whole points.
    int n = writing ? ZVvmBuffer_write(stream, buffer, int(position), count * bytes)
                    : ZVvmBuffer_read(stream, buffer, int(position), count * bytes);
    if (writing && n > 0) {
        int &written = which ? node->highest_independent_written : node->highest_dependent_written;
        // Follows what was really moved: first 10 with 5 points written sets the mark to 14.
        if (first + n / bytes - 1 > written)
            written = first + n / bytes - 1;
        node->dirty = 1;
    }
    if (writing && n > 0 && first + count - 1 > node->highest_index) {
        node->highest_index = first + count - 1;
        node->dirty = 1;
    }
    // Callers get the number of points, which may be less than they asked for, or -1 on failure.
    return n < 0 ? -1 : n / bytes;
}

int ZVdatanode_read(ZVdataNode *node, int which, void *buffer, int first, int count)
{
    return transfer_points(node, which, buffer, first, count, 0);
}

int ZVdatanode_write(ZVdataNode *node, int which, void *buffer, int first, int count)
{
    return transfer_points(node, which, buffer, first, count, 1);
}

void reinit_gendata()
{
    reinit_gendata_utils();
    reinit_gendata_store();
}
