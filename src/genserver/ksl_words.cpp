// Extension-language words of the command server: talking to other
// processes over the messaging channel, splitting argument texts, and the
// bag, a value that maps text keys to values.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "genserver/genserver.h"
#include "ksl/ksl.h"
#include "orrx/orrx.h"
#include "qcl/aerr.h"

using Value = VALUE_HEADER;

bool genserver_text_argument(int i, std::string &text)
{
    if (i >= arun_num_parm() || arun_peek_parm(i) != AvalString)
        return false;
    Value *value = nullptr;
    if (!arun_get_typed_parm(i, AvalString, &value))
        return false;
    const char *characters = aval_string_text(value);
    text = characters ? characters : "";
    aval_free_value(value);
    return characters != nullptr;
}

namespace {

bool text_argument(int i, std::string &text) { return genserver_text_argument(i, text); }

Value *parse_args()
{
    std::string text;
    if (!text_argument(0, text))
        return nullptr;
    GenserverArgList *words = genserver_parse_args(text.c_str(), nullptr);
    if (!words)
        aerr_memory_error();
    Value *list = words->count > 0 ? aval_create_list(words->count) : nullptr;
    for (int i = 0; list && i < words->count; ++i) {
        Value *word = aval_create_string(words->items[i]);
        aval_put_list_item(list, i, word);
        aval_free_value(word);
    }
    genserver_free_parsed_args(words);
    return list;
}

// Sends text to a handle; with the wait flag the answer is the peer's
// reply: "D" and its DONE text, or "E" and its error text.
Value *send_and_maybe_wait(int category)
{
    std::string text;
    int32_t handle = 0, wait = 0;
    if (!text_argument(0, text) || !arun_get_int_parm(1, &handle))
        return AvalFalse;
    if (arun_num_parm() > 2 && !arun_get_int_parm(2, &wait))
        return AvalFalse;
    if (!orrx_send_msg(handle, category, text.c_str(), 0))
        return AvalFalse;
    if (!wait)
        return AvalTrue;
    std::vector<char> reply(65536);
    int reply_category = 0, length = 0;
    if (!orrx_wait(handle, &reply_category, reply.data() + 1, reply.size() - 1, &length, ORRX_DONE, 0))
        return AvalFalse;
    reply[0] = reply_category == ORRX_DONE ? 'D' : 'E';
    return aval_create_string(reply.data());
}

Value *send_command() { return send_and_maybe_wait(ORRX_CMD); }
Value *send_begin() { return send_and_maybe_wait(ORRX_BEGIN); }
Value *send_data() { return send_and_maybe_wait(ORRX_DATA); }
Value *send_end() { return send_and_maybe_wait(ORRX_END); }

Value *send_done()
{
    int32_t handle = 0;
    if (arun_num_parm() < 1 || !arun_get_int_parm(0, &handle))
        return AvalFalse;
    std::string text;
    bool has_text = arun_num_parm() > 1 && text_argument(1, text);
    return orrx_send_msg(handle, ORRX_DONE, has_text ? text.c_str() : "", 0) ? AvalTrue : AvalFalse;
}

// Slots in order; a free slot has no key and may be taken by a later key,
// so the keys list in slot order rather than insertion order.
struct Bag {
    std::vector<std::string> keys;
    std::vector<bool> used;
    std::vector<Value *> values;
};

TYPE_DEFINITION *AvalBag = nullptr;

void release_slot(Bag &bag, size_t slot)
{
    aval_free_value(bag.values[slot]);
    bag.values[slot] = nullptr;
    bag.keys[slot].clear();
    bag.used[slot] = false;
}

void abag_free(void *data)
{
    Bag *bag = *static_cast<Bag **>(data);
    if (!bag)
        return;
    for (size_t slot = 0; slot < bag->used.size(); ++slot)
        if (bag->used[slot])
            release_slot(*bag, slot);
    delete bag;
}

Bag *bag_argument()
{
    TYPE_DEFINITION *type = nullptr;
    Value *value = nullptr;
    if (arun_num_parm() < 1 || !arun_get_parm(0, &type, &value))
        return nullptr;
    Bag *bag = type == AvalBag ? static_cast<Bag *>(aval_raw_ptr(value)) : nullptr;
    aval_free_value(value);
    if (!bag)
        arun_parm_error(304, 0, "wrong type of parameter");
    return bag;
}

// The bag and its key (argument 1); false after a reported argument error.
bool bag_and_key(Bag *&bag, std::string &key)
{
    bag = bag_argument();
    if (!bag)
        return false;
    if (!text_argument(1, key)) {
        arun_parm_error(304, 1, "wrong type of parameter");
        return false;
    }
    return true;
}

long find_slot(const Bag &bag, const std::string &key)
{
    if (key.empty())
        return -1;
    for (size_t slot = 0; slot < bag.used.size(); ++slot)
        if (bag.used[slot] && bag.keys[slot] == key)
            return (long)slot;
    return -1;
}

Value *abag_new()
{
    if (arun_num_parm() > 0)
        return nullptr;
    return aval_create_raw_ptr(AvalBag, new Bag());
}

Value *abag_set_value()
{
    Bag *bag = nullptr;
    std::string key;
    if (!bag_and_key(bag, key) || key.empty() || arun_num_parm() < 3)
        return AvalFalse;
    Value *value = nullptr;
    TYPE_DEFINITION *type = nullptr;
    if (!arun_get_parm(2, &type, &value))
        return AvalFalse;
    long slot = find_slot(*bag, key);
    if (slot < 0) {
        if (bag->used.empty()) {
            bag->keys.resize(10);
            bag->used.resize(10, false);
            bag->values.resize(10, nullptr);
        }
        for (size_t free = 0; slot < 0 && free < bag->used.size(); ++free)
            if (!bag->used[free])
                slot = (long)free;
        if (slot < 0) {
            slot = (long)bag->used.size();
            bag->keys.resize(bag->used.size() * 2);
            bag->values.resize(bag->used.size() * 2, nullptr);
            bag->used.resize(bag->used.size() * 2, false);
        }
        bag->keys[(size_t)slot] = key;
        bag->used[(size_t)slot] = true;
    }
    aval_free_value(bag->values[(size_t)slot]);
    bag->values[(size_t)slot] = value; // the reference the parameter access handed out
    return AvalTrue;
}

Value *abag_get_value()
{
    Bag *bag = nullptr;
    std::string key;
    if (!bag_and_key(bag, key))
        return nullptr;
    long slot = find_slot(*bag, key);
    return slot < 0 ? nullptr : aval_dup_value(bag->values[(size_t)slot]);
}

Value *abag_index_exists()
{
    Bag *bag = nullptr;
    std::string key;
    if (!bag_and_key(bag, key))
        return AvalFalse;
    return find_slot(*bag, key) >= 0 ? AvalTrue : AvalFalse;
}

Value *abag_delete_value()
{
    Bag *bag = nullptr;
    std::string key;
    if (!bag_and_key(bag, key))
        return AvalFalse;
    long slot = find_slot(*bag, key);
    if (slot < 0)
        return AvalFalse;
    release_slot(*bag, (size_t)slot);
    return AvalTrue;
}

Value *abag_clear()
{
    Bag *bag = bag_argument();
    if (!bag)
        return AvalFalse;
    for (size_t slot = 0; slot < bag->used.size(); ++slot)
        if (bag->used[slot])
            release_slot(*bag, slot);
    return AvalTrue;
}

Value *abag_get_keys()
{
    Bag *bag = bag_argument();
    if (!bag)
        return nullptr;
    int count = 0;
    for (bool used : bag->used)
        count += used;
    Value *list = count ? aval_create_list(count) : nullptr;
    for (size_t slot = 0, at = 0; list && slot < bag->used.size(); ++slot) {
        if (!bag->used[slot])
            continue;
        Value *key = aval_create_string(bag->keys[slot].c_str());
        aval_put_list_item(list, (int)at++, key);
        aval_free_value(key);
    }
    return list;
}

Value *abag_p()
{
    TYPE_DEFINITION *type = nullptr;
    Value *value = nullptr;
    if (arun_num_parm() < 1 || !arun_get_parm(0, &type, &value))
        return AvalFalse;
    aval_free_value(value);
    return type == AvalBag ? AvalTrue : AvalFalse;
}

#define ZV_WORD(name, entry) {name, 0, entry, nullptr, 0, nullptr, nullptr, 0}
const WordDef kMessagingWords[] = {
    ZV_WORD("genserver_parse_args", parse_args), ZV_WORD("orrx_send_command", send_command),
    ZV_WORD("orrx_send_begin", send_begin),      ZV_WORD("orrx_send_data", send_data),
    ZV_WORD("orrx_send_end", send_end),          ZV_WORD("orrx_send_done", send_done),
};
const WordDef kBagWords[] = {
    ZV_WORD("bag_create", abag_new),          ZV_WORD("bag_set", abag_set_value),
    ZV_WORD("bag_get", abag_get_value),       ZV_WORD("bag_key_exists", abag_index_exists),
    ZV_WORD("bag_delete", abag_delete_value), ZV_WORD("bag_clear", abag_clear),
    ZV_WORD("bag_get_keys", abag_get_keys),   ZV_WORD("is_bag", abag_p),
};
#undef ZV_WORD
const VocDef kMessagingVocs[] = {{"KSL", nullptr, kMessagingWords, 6}};
const VocDef kBagVocs[] = {{"KSL", nullptr, kBagWords, 8}};

int abag_initialize()
{
    AvalBag = aval_create_pointer_type("abag", abag_free);
    return AvalBag && autil_initialize(nullptr, 0, nullptr, 1, kBagVocs);
}

} // namespace

VALUE_HEADER *genserver_set_ksl_string(const char *vocabulary, const char *name, const char *text)
{
    Value *value = aval_create_string(text ? text : "");
    int stored = value && autil_set_word_value(vocabulary, name, value);
    if (!stored) {
        aval_free_value(value);
        return nullptr;
    }
    return value;
}

VALUE_HEADER *genserver_get_ksl_string(const char *vocabulary, const char *name)
{
    Value *value = autil_find_word_value(vocabulary, name);
    if (value && !aval_string_text(value)) {
        aval_free_value(value);
        return nullptr;
    }
    return value;
}

int genserver_process_string_block(int sender, const char *name, int initial_size, int strip, int join)
{
    std::string collected;
    collected.reserve((size_t)std::max(initial_size, 16300));
    std::vector<char> record(65536);
    for (;;) {
        int category = 0, length = 0;
        if (!genserver_read_stream_record(sender, &category, record, &length))
            return 0;
        if (category == ORRX_END)
            break;
        length = std::max(0, std::min(length, (int)record.size() - 1));
        // An empty record is skipped; the strip flag drops each record's marker character.
        if (length < 1)
            continue;
        const char *text = record.data();
        if (strip) {
            ++text;
            --length;
        }
        if (join && !collected.empty())
            collected += '\n';
        collected.append(text, (size_t)length);
    }
    Value *stored = genserver_set_ksl_string(genserver_default_vocabulary_name(), name, collected.c_str());
    aval_free_value(stored);
    return stored != nullptr;
}

int genserver_process_ORRX_data_block(int sender, const char *name, int initial_size, int strip, int join)
{
    return genserver_process_string_block(sender, name, initial_size, strip, join);
}

// Once per process: the interpreter keeps the tables and registers them
// again itself when it restarts.
int amisc_initialize()
{
    static int registered = autil_initialize(nullptr, 0, nullptr, 1, kMessagingVocs) && abag_initialize();
    return registered;
}
