// Vocabularies and words: named slots holding values, looked up through the
// chain of parent vocabularies; interned names and field members.
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "ksl/ksl_internal.h"

// Keeps a tree of named vocabularies, each owning words that act as slots for a Value, and answers
// name look-ups by walking from a vocabulary to its ancestors. The dictionary holds a reference to
// each vocabulary made by avoc_create, and the names table holds one shared string Value per text.
// A hashed vocabulary also carries a merged table of uncounted word pointers, so code that adds,
// removes or renames words must call refresh_name before releasing a word. kslvocab_initialize has
// to run first, because it creates the three types on which the accessors' type checks depend.
TYPE_DEFINITION *AvocWord, *AvocVocabulary, *AvocMember;

// Global hook run for a word whose kFlagCallback is set, after the new value is stored. The old
// value is passed along and is released once the hook and any callback nodes have returned, so a
// hook that wants to keep it must take its own reference.
void (*avocWordChanged)(Value *word, Value *oldValue) = nullptr;

namespace {
struct WordData {
    Value *name;
    Value *value;
    // Singly linked list owned by the word, newest node first, since avoc_push_word_callback adds
    // at the head.
    AvocWordCallback *callbacks;
};

// Clearing data after the release keeps a second call on the same node from releasing it twice. A
// node without a release function just forgets its data.
void release_node_data(AvocWordCallback *node)
{
    if (node->release && node->data)
        node->release(node->data);
    node->data = nullptr;
}

// Tells the word's callback nodes, first to last, of a read (kind 0) or a new
// value (kind 1, with the old one); a node that answers 0 stops the rest, and
// a node not yet set is passed over.
void notify_callbacks(Value *word, AvocWordCallback *node, int kind, Value *old)
{
    for (; node; node = node->next)
        if (node->notify && !node->notify(kind, word, old, node->data))
            break;
}
struct VocData {
    std::string name;
    std::vector<Value *> words; // own words, oldest first
    // Index over the same pointers as words. It takes no reference of its own, so both containers
    // must change together.
    std::unordered_map<std::string, Value *> byName;
    // Borrowed pointer: avoc_create stores it without duplicating it and voc_free does not release
    // it. avoc_delete refuses a vocabulary that still has children, which keeps a linked parent in
    // the dictionary.
    Value *parent = nullptr;
    // Borrowed as well, in order of creation, oldest first.
    std::vector<Value *> children;
    // Once hashed, every name visible in the vocabulary (its own words and
    // the nearest inherited ones) maps to its word, so a look-up is one probe.
    // The words are held by the vocabularies that own them.
    bool hashed = false;
    std::unordered_map<std::string, Value *> merged;
};
struct MemberData {
    Value *name;
    int32_t type;
};

// Each entry owns one reference to its string Value, separate from those held by words and
// members.
std::unordered_map<std::string, Value *> names;
std::vector<Value *> dictionary;
// While 0, avoc_add_word refuses a name already visible through the parent. One setting serves all
// vocabularies.
int redefineFlag = 0;

// Gives null for a null Value or one of another type, and that check is what makes the cast valid.
// The public functions lean on it to reject wrong arguments.
WordData *word_of(Value *v) { return v && v->type == AvocWord ? static_cast<WordData *>(aval_value_data(v)) : nullptr; }
VocData *voc_of(Value *v)
{
    return v && v->type == AvocVocabulary ? static_cast<VocData *>(aval_raw_ptr(v)) : nullptr;
}

void word_free(void *data)
{
    auto *w = static_cast<WordData *>(data);
    aval_free_value(w->name);
    aval_free_value(w->value);
    // Each node is unlinked before its data is released, so the list head does not point at a
    // deleted node while the release function runs.
    while (AvocWordCallback *node = w->callbacks) {
        w->callbacks = node->next;
        release_node_data(node);
        delete node;
    }
}

Value *word_get(Value *v, int count, AvalModEntry *entries)
{
    if (count > 0) {
        std::vector<AvalModEntry> copies((size_t)count);
        for (int i = 0; i < count; ++i)
            copies[(size_t)i] = {entries[i].kind, aval_dup_value(entries[i].value)};
        // A read with modifiers is passed to a temporary modifier list built over the word, whose
        // type does the actual work. The list is released afterwards and the result goes to the
        // caller.
        Value *m = aval_create_modifier_list(v, count, copies.data());
        Value *result = m ? AvalModifier->get(m, 0, nullptr) : nullptr;
        aval_free_value(m);
        return result;
    }
    WordData *w = word_of(v);
    if (w->callbacks)
        notify_callbacks(v, w->callbacks, 0, nullptr);
    // The value is fetched after the nodes have run, so a node that stores a fresh value during a
    // read notice determines what this read returns.
    return aval_dup_value(w->value);
}

int word_put(Value *v, Value *newValue)
{
    WordData *w = word_of(v);
    // The old value must outlive both notifications, which receive it, so it is released last.
    // Duplicating the new value before that release also keeps storing a word's current value into
    // itself sound.
    Value *old = w->value;
    w->value = aval_dup_value(newValue);
    // Only this path marks the word modified and tells the callback nodes; avoc_put_word does
    // neither.
    v->flags |= kFlagModified;
    if ((v->flags & kFlagCallback) && avocWordChanged)
        avocWordChanged(v, old);
    if (w->callbacks)
        notify_callbacks(v, w->callbacks, 1, old);
    aval_free_value(old);
    return 1;
}

int word_query(Value *v, int method, void *answer)
{
    // Method 0, the type of the held value, is the only question answered here. For others, answer
    // is left untouched.
    if (method != 0)
        return 0;
    *static_cast<TYPE_DEFINITION **>(answer) = aval_type(word_of(v)->value);
    return 1;
}

int word_form(Value *v, int capacity, char *buffer)
{
    // snprintf returns the full length without the terminator, so the test is true only if the
    // whole name fitted. With capacity 5, "word" gives 4 < 5 and succeeds, while "words" gives 5 <
    // 5 and reports failure, leaving "word" in the buffer.
    return std::snprintf(buffer, (size_t)capacity, "%s", avoc_word_name(v)) < capacity;
}

void voc_free(void *data)
{
    // The Value's data is a slot holding the VocData pointer, hence the double indirection.
    // Deleting the object runs the destructors of its string and tables; parent and children are
    // left alone because they are not owned.
    VocData *voc = *static_cast<VocData **>(data);
    for (Value *w : voc->words)
        aval_free_value(w);
    delete voc;
}

int voc_form(Value *v, int capacity, char *buffer)
{
    return std::snprintf(buffer, (size_t)capacity, "%s", voc_of(v)->name.c_str()) < capacity;
}

void member_free(void *data) { aval_free_value(static_cast<MemberData *>(data)->name); }
int member_form(Value *v, int capacity, char *buffer)
{
    return std::snprintf(buffer, (size_t)capacity, "%s", avoc_member_name(v)) < capacity;
}

// The word a name gives in a vocabulary by walking its own words and then its
// ancestors' (borrowed), or null: the answer the merged tables must agree with.
Value *chain_lookup(VocData *d, const std::string &name)
{
    // Reads byName only, never merged, so it gives the right answer even while merged tables are
    // out of date.
    for (; d; d = voc_of(d->parent)) {
        auto it = d->byName.find(name);
        if (it != d->byName.end())
            return it->second;
    }
    return nullptr;
}

// The result is a new reference that the caller must release. Without search, only the
// vocabulary's own words count.
Value *find_word(Value *voc, const char *name, bool search)
{
    VocData *d = voc_of(voc);
    if (!d || !name)
        return nullptr;
    if (!search) {
        auto it = d->byName.find(name);
        return it == d->byName.end() ? nullptr : aval_dup_value(it->second);
    }
    for (; d; d = voc_of(d->parent)) {
        // A merged table already covers all ancestors, so a miss here is final and the walk stops.
        // An unhashed child of a hashed parent therefore needs at most its own probe plus one
        // more.
        if (d->hashed) {
            auto it = d->merged.find(name);
            return it == d->merged.end() ? nullptr : aval_dup_value(it->second);
        }
        auto it = d->byName.find(name);
        if (it != d->byName.end())
            return aval_dup_value(it->second);
    }
    return nullptr;
}

// After the words of a name changed in a vocabulary (added, removed, renamed),
// the merged tables of it and of its descendants take the name's answer
// afresh from the chain walk. Parents come before children, and the family
// is walked with a list rather than by recursion.
void refresh_name(Value *voc, const std::string &name)
{
    // Indexed access matters here: the insert below can reallocate the list, which would
    // invalidate iterators and references into it.
    std::vector<Value *> pending{voc};
    for (size_t i = 0; i < pending.size(); ++i) {
        VocData *d = voc_of(pending[i]);
        if (!d)
            continue;
        // An unhashed vocabulary has no table to mend, but its children are still queued because a
        // hashed descendant may lie below it.
        if (d->hashed) {
            if (Value *word = chain_lookup(d, name))
                d->merged[name] = word;
            else
                d->merged.erase(name);
        }
        pending.insert(pending.end(), d->children.begin(), d->children.end());
    }
}

void unlink_child(Value *parent, Value *child)
{
    if (VocData *p = voc_of(parent))
        for (size_t i = 0; i < p->children.size(); ++i)
            if (p->children[i] == child) {
                p->children.erase(p->children.begin() + (long)i);
                return;
            }
}
} // namespace

int kslvocab_initialize()
{
    // AvocWord doubles as the "already done" mark, so a repeated call leaves the existing types in
    // place.
    if (AvocWord)
        return 1;
    AvocWord = aval_new_type("word", sizeof(WordData));
    AvocWord->free = word_free;
    AvocWord->get = word_get;
    AvocWord->put = word_put;
    AvocWord->query = word_query;
    AvocWord->form = word_form;
    // Only a pointer is stored in the Value, since VocData has members that need construction and
    // destruction.
    AvocVocabulary = aval_new_type("vocabulary", sizeof(void *));
    AvocVocabulary->free = voc_free;
    AvocVocabulary->form = voc_form;
    AvocMember = aval_new_type("member", sizeof(MemberData));
    AvocMember->free = member_free;
    AvocMember->form = member_form;
    return AvocWord && AvocVocabulary && AvocMember;
}

// Empties the module: every vocabulary and interned name loses the reference held here. The types,
// redefineFlag and the avocWordChanged hook stay as they are.
int avoc_initialize()
{
    // Vocabularies hold their parents; unlink the tree before releasing it.
    for (Value *voc : dictionary) {
        // All links are cut in a first pass, so a vocabulary still referenced elsewhere is not
        // left pointing at a relative released in the second pass.
        VocData *d = voc_of(voc);
        d->children.clear();
        d->parent = nullptr;
    }
    for (Value *voc : dictionary)
        aval_free_value(voc);
    dictionary.clear();
    for (auto &entry : names)
        aval_free_value(entry.second);
    names.clear();
    return 1;
}

// Interns text, which must not be null. The first request creates the string and leaves one
// reference in the table; each call gives the caller another to release.
Value *avoc_new_name(const char *text)
{
    auto it = names.find(text);
    if (it != names.end())
        return aval_dup_value(it->second);
    Value *name = aval_create_string(text);
    names[text] = name;
    return aval_dup_value(name);
}

Value *avoc_alloc_member(Value *name)
{
    MemberData data{aval_dup_value(name), 0};
    return aval_allocf_value(AvocMember, &data);
}

Value *avoc_create_member(const char *text)
{
    Value *name = avoc_new_name(text);
    Value *member = avoc_alloc_member(name);
    // The member took its own reference in avoc_alloc_member, so the one from interning is given
    // back.
    aval_free_value(name);
    return member;
}

const char *avoc_member_name(Value *member)
{
    if (!member || member->type != AvocMember)
        return nullptr;
    return aval_string_text(static_cast<MemberData *>(aval_value_data(member))->name);
}

int avoc_set_member_type(Value *member, int type)
{
    if (!member || member->type != AvocMember)
        return 0;
    static_cast<MemberData *>(aval_value_data(member))->type = type;
    return 1;
}

Value *avoc_create_word(const char *name, Value *value)
{
    // The word takes over the reference returned by avoc_new_name and a duplicate of value;
    // word_free releases both.
    WordData data{avoc_new_name(name), aval_dup_value(value), nullptr};
    return aval_allocf_value(AvocWord, &data);
}

// Plain read: no callback node is told and no modifiers apply, unlike word_get. The caller
// releases the result.
Value *avoc_get_word(Value *word)
{
    WordData *w = word_of(word);
    return w ? aval_dup_value(w->value) : nullptr;
}

// Stores without setting kFlagModified or running the callback nodes; only the global hook can
// hear of it, and only if the word's kFlagCallback is set.
int avoc_put_word(Value *word, Value *value)
{
    WordData *w = word_of(word);
    if (!w)
        return 0;
    Value *old = w->value;
    w->value = aval_dup_value(value);
    if ((word->flags & kFlagCallback) && avocWordChanged)
        avocWordChanged(word, old);
    aval_free_value(old);
    return 1;
}

const char *avoc_word_name(Value *word)
{
    WordData *w = word_of(word);
    return w ? aval_string_text(w->name) : nullptr;
}

int avoc_get_word_protect(Value *word) { return word_of(word) && (word->flags & kFlagProtect) ? 1 : 0; }
int avoc_get_word_undefined(Value *word) { return word_of(word) && (word->flags & kFlagUndefined) ? 1 : 0; }

namespace {
// Shared by the flag setters. Returns 0 for anything that is not a word; otherwise it changes just
// the given bit, so flags 0x0005 with 0x0004 switched off become 0x0001.
int set_flag(Value *word, uint16_t flag, int on)
{
    if (!word_of(word))
        return 0;
    word->flags = on ? (uint16_t)(word->flags | flag) : (uint16_t)(word->flags & ~flag);
    return 1;
}
} // namespace

int avoc_set_word_protect(Value *word, int on) { return set_flag(word, kFlagProtect, on); }
int avoc_set_word_undefined(Value *word, int on) { return set_flag(word, kFlagUndefined, on); }

Value *avoc_create(const char *name, Value *parent)
{
    // Names are unique across the whole dictionary, not per parent. If the name exists, that
    // vocabulary is returned and the parent argument is ignored.
    if (Value *existing = avoc_find(name))
        return existing;
    VocData *data = new VocData;
    data->name = name;
    data->parent = parent;
    Value *voc = aval_create_raw_ptr(AvocVocabulary, data);
    // Two references result: this one for the dictionary and the original for the caller. The
    // parent's children list gets the bare pointer.
    dictionary.push_back(aval_dup_value(voc));
    if (VocData *p = voc_of(parent))
        p->children.push_back(voc);
    return voc;
}

Value *avoc_find(const char *name)
{
    if (!name)
        return nullptr;
    for (Value *voc : dictionary)
        if (voc_of(voc)->name == name)
            return aval_dup_value(voc);
    return nullptr;
}

const char *avoc_vocabulary_name(Value *voc)
{
    VocData *d = voc_of(voc);
    return d ? d->name.c_str() : nullptr;
}

// The result is borrowed and must not be released, in contrast to avoc_find_child and
// avoc_find_sibling, whose results are the caller's to release.
Value *avoc_find_parent(Value *voc)
{
    VocData *d = voc_of(voc);
    return d ? d->parent : nullptr;
}

Value *avoc_find_word(Value *voc, const char *name) { return find_word(voc, name, true); }
Value *avoc_find_word_no_search(Value *voc, const char *name) { return find_word(voc, name, false); }

Value *avoc_add_word(Value *voc, const char *name)
{
    VocData *d = voc_of(voc);
    if (!d || !name)
        return nullptr;
    // Adding a name twice yields the existing word with its value intact.
    if (Value *own = avoc_find_word_no_search(voc, name))
        return own;
    // With a word "x" in the parent, adding "x" to the child returns null while redefineFlag is 0.
    // After avoc_redefine(1) the child gets its own "x", which hides the parent's.
    if (!redefineFlag && d->parent) {
        if (Value *inherited = avoc_find_word(d->parent, name)) {
            aval_free_value(inherited);
            return nullptr;
        }
    }
    Value *word = avoc_create_word(name, nullptr);
    // The vocabulary keeps the reference from creation and the caller gets a separate one.
    d->words.push_back(word);
    d->byName[name] = word;
    refresh_name(voc, name);
    return aval_dup_value(word);
}

int avoc_delete_word(Value *voc, const char *name)
{
    VocData *d = voc_of(voc);
    if (!d)
        return 0;
    auto it = d->byName.find(name);
    // An absent name counts as success; only a Value that is not a vocabulary gives 0.
    if (it == d->byName.end())
        return 1;
    Value *word = it->second;
    d->byName.erase(it);
    for (size_t i = 0; i < d->words.size(); ++i)
        if (d->words[i] == word) {
            d->words.erase(d->words.begin() + (long)i);
            break;
        }
    // The tables drop the word (an inherited one of the name shows again) before it is released.
    refresh_name(voc, name);
    aval_free_value(word);
    return 1;
}

int avoc_redefine(int on)
{
    redefineFlag = on;
    return redefineFlag;
}

int avoc_word_count(Value *voc)
{
    VocData *d = voc_of(voc);
    return d ? (int)d->words.size() : 0;
}

Value *avoc_word_at(Value *voc, int index)
{
    VocData *d = voc_of(voc);
    // Index 0 is the oldest word, and a deletion shifts later indexes down by one. The result is
    // borrowed; an index out of range gives null.
    return d && index >= 0 && index < (int)d->words.size() ? d->words[(size_t)index] : nullptr;
}

int avoc_delete(const char *name)
{
    Value *voc = avoc_find(name);
    VocData *d = voc_of(voc);
    // A vocabulary with children is refused, because their parent pointers and look-ups still
    // depend on it.
    if (!d || !d->children.empty()) {
        aval_free_value(voc);
        return 0;
    }
    // Unlinking comes before the releases, since the parent's list holds only a bare pointer.
    unlink_child(d->parent, voc);
    for (size_t i = 0; i < dictionary.size(); ++i)
        if (dictionary[i] == voc) {
            dictionary.erase(dictionary.begin() + (long)i);
            // This gives up the dictionary's reference; the release after the loop gives up the
            // one avoc_find returned. The match by pointer relies on duplicates of a vocabulary
            // being the same pointer.
            aval_free_value(voc);
            break;
        }
    aval_free_value(voc);
    return 1;
}

int avoc_rename_word(Value *voc, const char *oldName, const char *newName)
{
    VocData *d = voc_of(voc);
    if (!d || !oldName || !newName || !*newName)
        return 0;
    auto it = d->byName.find(oldName);
    // Only the vocabulary's own words are checked for newName, so a rename may hide an inherited
    // word whatever redefineFlag says.
    if (it == d->byName.end() || d->byName.count(newName))
        return 0;
    // The word keeps its identity, so code compiled against it follows the new name.
    Value *word = it->second;
    d->byName.erase(it);
    WordData *w = word_of(word);
    Value *name = avoc_new_name(newName);
    aval_free_value(w->name);
    w->name = name;
    d->byName[newName] = word;
    // Both names need new answers. If a child's "x" hid its parent's "x" and is renamed "y", a
    // hashed child then maps "x" to the parent's word and "y" to the renamed one.
    refresh_name(voc, oldName);
    refresh_name(voc, newName);
    return 1;
}

int avoc_add_existing_word(Value *voc, Value *word)
{
    VocData *d = voc_of(voc);
    const char *name = avoc_word_name(word);
    // A name already among the vocabulary's own words is refused, while an inherited one may be
    // hidden without consulting redefineFlag.
    if (!d || !name || d->byName.count(name))
        return 0;
    d->words.push_back(aval_dup_value(word));
    d->byName[name] = word;
    refresh_name(voc, name);
    return 1;
}

// Finds which vocabulary in the chain holds this very word and returns that vocabulary's name as
// an interned Value for the caller to release. A different word of the same name does not match,
// so a hidden word is still found farther up.
Value *avoc_get_word_voc(Value *voc, Value *word)
{
    const char *name = avoc_word_name(word);
    for (VocData *d = voc_of(voc); d && name; d = voc_of(d->parent)) {
        auto it = d->byName.find(name);
        if (it != d->byName.end() && it->second == word)
            return avoc_new_name(d->name.c_str());
    }
    return nullptr;
}

Value *avoc_get_word_name(Value *word)
{
    WordData *w = word_of(word);
    return w ? aval_dup_value(w->name) : nullptr;
}

// Exposes the slot itself. A write through it bypasses the flags, the hook, the callback nodes and
// the release of the old value, so the writer must handle those.
Value **avoc_get_word_address(Value *word)
{
    WordData *w = word_of(word);
    return w ? &w->value : nullptr;
}

int avoc_get_member_type(Value *member, int *type)
{
    if (!member || member->type != AvocMember)
        return 0;
    *type = static_cast<MemberData *>(aval_value_data(member))->type;
    return 1;
}

// Looks without interning. The result is borrowed from the names table, unlike that of
// avoc_new_name.
Value *avoc_find_name(const char *text)
{
    auto it = text ? names.find(text) : names.end();
    return it == names.end() ? nullptr : it->second;
}

int avoc_delete_name(const char *text)
{
    auto it = text && *text ? names.find(text) : names.end();
    if (it == names.end())
        return 0;
    // Drops only the table's reference; words and members keep theirs. Interning the same text
    // later creates a new Value, so name pointers from before and after should not be compared for
    // identity.
    aval_free_value(it->second);
    names.erase(it);
    return 1;
}

// Starts a walk over the children at the newest; avoc_find_sibling continues it. For children A,
// B, C this gives C, then B, then A, then null.
Value *avoc_find_child(Value *voc)
{
    VocData *d = voc_of(voc);
    return d && !d->children.empty() ? aval_dup_value(d->children.back()) : nullptr;
}

Value *avoc_find_sibling(Value *voc)
{
    VocData *d = voc_of(voc);
    VocData *p = d ? voc_of(d->parent) : nullptr;
    if (!p)
        return nullptr;
    // Children are kept oldest first; the list the family is walked in runs newest first.
    for (size_t i = p->children.size(); i-- > 1;)
        if (p->children[i] == voc)
            return aval_dup_value(p->children[i - 1]);
    return nullptr;
}

// Builds the merged table once: a copy of a hashed parent's, otherwise the
// words of the whole chain with nearer generations replacing farther ones;
// then the own words on top.
int avoc_hash(const char *name)
{
    Value *voc = avoc_find(name);
    VocData *d = voc_of(voc);
    if (d && !d->hashed) {
        VocData *parent = voc_of(d->parent);
        // The parent's table already includes everything above it, so copying it replaces the
        // walk.
        if (parent && parent->hashed) {
            d->merged = parent->merged;
        } else {
            std::vector<VocData *> chain;
            for (VocData *a = parent; a; a = voc_of(a->parent))
                chain.push_back(a);
            d->merged.clear();
            // The chain was collected nearest first, so running it backwards lets nearer words
            // overwrite farther ones of the same name.
            for (size_t i = chain.size(); i-- > 0;)
                for (auto &entry : chain[i]->byName)
                    d->merged[entry.first] = entry.second;
        }
        for (auto &entry : d->byName)
            d->merged[entry.first] = entry.second;
        d->hashed = true;
    }
    aval_free_value(voc);
    // Reports whether the vocabulary exists, so hashing one that is already hashed also gives 1.
    return d != nullptr;
}

int avoc_unhash(const char *name)
{
    Value *voc = avoc_find(name);
    VocData *d = voc_of(voc);
    if (d) {
        // Only this table is dropped; hashed descendants keep their own complete copies.
        d->hashed = false;
        d->merged.clear();
    }
    aval_free_value(voc);
    return d != nullptr;
}

int avoc_clear(const char *name)
{
    Value *voc = avoc_find(name);
    VocData *d = voc_of(voc);
    if (d) {
        // The vocabulary ends up unhashed, so refresh_name below skips its table and updates only
        // the descendants'. Call avoc_hash again to restore fast look-ups.
        d->hashed = false;
        d->merged.clear();
        std::vector<Value *> words;
        // Moving the list aside keeps the words alive while their names are still needed for the
        // refresh, though look-ups no longer find them.
        words.swap(d->words);
        d->byName.clear();
        // Descendants that saw these words see the inherited ones (or none) before the words go.
        for (Value *w : words)
            refresh_name(voc, avoc_word_name(w));
        for (Value *w : words)
            aval_free_value(w);
    }
    aval_free_value(voc);
    return d != nullptr;
}

// The flag readers return exactly 1 or 0, and 0 also when the argument is not a word.
int avoc_get_word_callback_flag(Value *word) { return word_of(word) && (word->flags & kFlagCallback) ? 1 : 0; }
int avoc_get_word_dirty(Value *word) { return word_of(word) && (word->flags & kFlagDirty) ? 1 : 0; }
int avoc_get_word_modified(Value *word) { return word_of(word) && (word->flags & kFlagModified) ? 1 : 0; }
int avoc_get_word_hasError(Value *word) { return word_of(word) && (word->flags & kFlagHasError) ? 1 : 0; }
int avoc_set_word_callback_flag(Value *word, int on) { return set_flag(word, kFlagCallback, on); }
int avoc_set_word_dirty(Value *word, int on) { return set_flag(word, kFlagDirty, on); }
int avoc_set_word_modified(Value *word, int on) { return set_flag(word, kFlagModified, on); }
int avoc_set_word_hasError(Value *word, int on) { return set_flag(word, kFlagHasError, on); }

// Adds an empty node at the head for avoc_set_word_callback to fill; until then notify_callbacks
// skips it. Pushing and setting f, then pushing and setting g, leaves g before f, so g is told
// first and is the one a pop removes.
int avoc_push_word_callback(Value *word)
{
    WordData *w = word_of(word);
    if (!w)
        return 0;
    w->callbacks = new AvocWordCallback{nullptr, nullptr, nullptr, w->callbacks};
    return 1;
}

int avoc_set_word_callback(Value *word, AvocWordNotify notify, void *data, void (*release)(void *))
{
    WordData *w = word_of(word);
    // Takes the first node that is empty or already has this notify function. It never creates
    // one, so it returns 0 when no node qualifies, as on a word without a push.
    for (AvocWordCallback *node = w ? w->callbacks : nullptr; node; node = node->next)
        if (!node->notify || node->notify == notify) {
            // The old data must go through its own release function, so this precedes overwriting
            // the node's fields.
            release_node_data(node);
            node->notify = notify;
            node->data = data;
            node->release = release;
            return 1;
        }
    return 0;
}

int avoc_get_word_callback(Value *word, AvocWordNotify match, AvocWordNotify *notify, void **data,
                           void (**release)(void *))
{
    WordData *w = word_of(word);
    // A null match accepts the first node, even an empty one whose notify is null. The data handed
    // out still belongs to the node, and the outputs are untouched when 0 is returned.
    for (AvocWordCallback *node = w ? w->callbacks : nullptr; node; node = node->next)
        if (!match || node->notify == match) {
            *notify = node->notify;
            *data = node->data;
            *release = node->release;
            return 1;
        }
    return 0;
}

int avoc_pop_word_callback(Value *word)
{
    WordData *w = word_of(word);
    AvocWordCallback *node = w ? w->callbacks : nullptr;
    if (!node)
        return 0;
    w->callbacks = node->next;
    release_node_data(node);
    delete node;
    return 1;
}

int avoc_delete_word_callback(Value *word, AvocWordNotify notify)
{
    WordData *w = word_of(word);
    // Walking by the address of each link lets the head and inner nodes be unlinked by the same
    // assignment. Only the first match is removed.
    for (AvocWordCallback **at = w ? &w->callbacks : nullptr; at && *at; at = &(*at)->next)
        if ((*at)->notify == notify) {
            AvocWordCallback *node = *at;
            *at = node->next;
            release_node_data(node);
            delete node;
            return 1;
        }
    return 0;
}
