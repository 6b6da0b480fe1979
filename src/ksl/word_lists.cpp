// Word lists of instruction lists: the words a compiled text refers to.
#include <cctype>
#include <cstring>

#include "ksl/ksl_internal.h"

namespace {
constexpr int kDereference = 17, kLiteral = 22;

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
} // namespace

Value *arun_create_wordList(Instruction *first, char *kind)
{
    int mode = 0;
    if (kind) {
        for (char *p = kind; *p; ++p)
            *p = (char)std::tolower((unsigned char)*p);
        mode = std::strcmp(kind, "var") == 0 ? 2 : -1;
    }
    Value *list = nullptr;
    if (mode < 0)
        return nullptr;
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
