// Word lists of instruction lists: the words a compiled text refers to.
#include <cctype>
#include <cstring>
#include <vector>

#include "ksl/ksl_internal.h"

namespace {
constexpr int kDereference = 17, kLiteral = 22, kStruct = 48;

// Puts the word in front of the list unless the list holds it already.
bool addto_wordlist(Value *word, Value **list)
{
    for (int i = 0; i < aval_list_length(*list); ++i) {
        Value *item = nullptr;
        aval_get_list_item(*list, i, &item);
        bool same = item == word;
        aval_free_value(item);
        if (same)
            return true;
    }
    Value *longer = aval_insert_list_item(*list, word);
    if (!longer)
        return false;
    aval_free_value(*list);
    *list = longer;
    return true;
}
// What a simulated stack slot holds: the word a literal pushed, or the base
// word of an access (a call such as f(x) is the access f, (x)).
struct Slot {
    Value *word = nullptr;
    bool access = false;
};

// Follows the stack effect of each instruction; a dereference of an access
// whose base word holds no value is a call of an undefined function.
bool undefined_calls(Instruction *first, Value **list)
{
    std::vector<Slot> stack;
    auto pop = [&stack]() {
        Slot top;
        if (!stack.empty()) {
            top = stack.back();
            stack.pop_back();
        }
        return top;
    };
    for (Instruction *i = first; i; i = i->next) {
        int operands = 0, results = 0;
        if (i->kind == kLiteral) {
            stack.push_back({i->value && i->value->type == AvocWord ? i->value : nullptr, false});
            continue;
        }
        if (!arun_op_counts(i->kind, &operands, &results))
            continue;
        if (arun_op_class(i->kind) == 0) {
            if (results > 0)
                stack.push_back({});
            continue;
        }
        if (i->kind == 53 || (i->kind >= 59 && i->kind <= 65))
            continue; // markers leave the stack alone
        if (arun_op_class(i->kind) == 2) {
            pop();
            continue;
        }
        int n = operands < 0 ? i->count : operands;
        if (i->kind == kStruct) {
            Slot base;
            for (int k = 0; k < n; ++k)
                base = pop();
            stack.push_back({base.word, true});
            continue;
        }
        if (i->kind == kDereference) {
            Slot target = pop();
            if (target.access && target.word) {
                Value *value = avoc_get_word(target.word);
                bool empty = value == nullptr;
                aval_free_value(value);
                if (empty && !addto_wordlist(target.word, list))
                    return false;
            }
            stack.push_back({});
            continue;
        }
        for (int k = 0; k < n; ++k)
            pop();
        for (int k = 0; k < results; ++k)
            stack.push_back({});
    }
    return true;
}
} // namespace

Value *arun_create_wordList(Instruction *first, char *kind)
{
    int mode = 0;
    if (kind) {
        for (char *p = kind; *p; ++p)
            *p = (char)std::tolower((unsigned char)*p);
        mode = std::strcmp(kind, "var") == 0 ? 2 : std::strcmp(kind, "func") == 0 ? 1 : -1;
    }
    Value *list = nullptr;
    if (mode < 0)
        return nullptr;
    if (mode == 1) {
        if (!undefined_calls(first, &list)) {
            aval_free_value(list);
            return nullptr;
        }
        return list;
    }
    for (Instruction *i = first; i; i = i->next) {
        if (i->kind != kLiteral || !i->value || i->value->type != AvocWord)
            continue;
        if (mode == 2 && (!i->next || i->next->kind != kDereference))
            continue;
        if (!addto_wordlist(i->value, &list)) {
            aval_free_value(list);
            return nullptr;
        }
    }
    return list;
}
