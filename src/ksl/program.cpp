// The program builder: a stack of open instruction lists to which the compiler
// appends, labels with forward branches patched when they are bound, and
// function values (compiled bodies and built-in entries).
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ksl/ksl_internal.h"
#include "qcl/aerr.h"

TYPE_DEFINITION *AprgFunction;

namespace {
struct Label {
    std::string name;
    bool named = false, resolved = false;
    int line = 0, column = 0;
    Instruction *target = nullptr;
    // Branch slots waiting for the label (resolved when it is bound).
    std::vector<Instruction **> waiting;
};
struct InstList {
    Instruction *head = nullptr, *tail = nullptr;
    Value *argNames = nullptr, *localNames = nullptr, *fileName = nullptr;
    int functLine = -1;
    std::vector<int> pending; // labels set and waiting for the next instruction
    std::vector<Label> labels;
};
std::vector<InstList> lists;
std::vector<Value *> fileStack;

InstList *top() { return lists.empty() ? nullptr : &lists.back(); }

// Instructions are small and made by the thousand while texts compile, so
// they come from a pool of fixed cells like the values do.
FixedAllocator instructionPool;

Instruction *new_instruction()
{
    if (instructionPool.cellSize == 0 &&
        !aval_init_fixed_mem_allocator(&instructionPool, (int)sizeof(Instruction), 4096 / (int)sizeof(Instruction)))
        return nullptr;
    void *cell = aval_alloc_fixed_mem(&instructionPool);
    return cell ? new (cell) Instruction{} : nullptr;
}

void free_instruction(Instruction *i)
{
    if (i->kind == 22 || i->kind == 41)
        aval_free_value(i->value);
    if (i->kind == 44)
        std::free(i->targets);
    aval_free_fixed_mem(&instructionPool, i);
}

void bind(InstList *l, Instruction *target)
{
    for (int n : l->pending) {
        Label &label = l->labels[(size_t)n];
        label.resolved = true;
        label.target = target;
        for (Instruction **slot : label.waiting)
            *slot = target;
        label.waiting.clear();
    }
    l->pending.clear();
}

Instruction *append(int kind)
{
    InstList *l = top();
    if (!l)
        return nullptr;
    Instruction *i = new_instruction();
    if (!i)
        aerr_memory_error();
    i->kind = kind;
    bind(l, i);
    if (l->tail)
        l->tail->next = i;
    else
        l->head = i;
    l->tail = i;
    return i;
}

void discard(InstList &l)
{
    aprg_free_inst_list(l.head);
    aval_free_value(l.argNames);
    aval_free_value(l.localNames);
    aval_free_value(l.fileName);
}

void function_free(void *data)
{
    auto *f = static_cast<AprgFunctionData *>(data);
    aval_free_value(f->name);
    aval_free_value(f->file);
    aval_free_value(f->argNames);
    aval_free_value(f->localNames);
    if (f->compiled)
        aprg_free_inst_list(f->body.code);
}

int function_form(Value *v, int capacity, char *buffer)
{
    return std::snprintf(buffer, (size_t)capacity, "%s", aval_string_text(aprg_function_data(v)->name)) < capacity;
}

// Position from the front of a name list (newest first) counted from the oldest.
int find_in_names(Value *list, const char *name)
{
    int length = aval_list_length(list);
    for (int i = 0; i < length; ++i) {
        Value *item = nullptr;
        aval_get_list_item(list, i, &item);
        bool match = aval_string_text(item) && std::strcmp(aval_string_text(item), name) == 0;
        aval_free_value(item);
        if (match)
            return length - 1 - i;
    }
    return -1;
}

Value *name_list_push(Value *list, const char *name)
{
    Value *n = avoc_new_name(name);
    Value *result = aval_insert_list_item(list, n);
    aval_free_value(n);
    aval_free_value(list);
    return result;
}
} // namespace

int aprg_initialize()
{
    if (AprgFunction)
        return 1;
    AprgFunction = aval_new_type("function", sizeof(AprgFunctionData));
    if (!AprgFunction)
        return 0;
    AprgFunction->free = function_free;
    AprgFunction->form = function_form;
    return 1;
}

void aprg_push_instruction_list()
{
    InstList l;
    if (InstList *outer = top()) {
        l.fileName = aval_dup_value(outer->fileName);
        l.argNames = aval_dup_value(outer->argNames);
        l.localNames = aval_dup_value(outer->localNames);
    }
    lists.push_back(std::move(l));
}

int aprg_num_lists() { return (int)lists.size(); }

Instruction *aprg_pop_instruction_list()
{
    InstList *l = top();
    if (!l)
        return nullptr;
    for (Label &label : l->labels)
        if (!label.resolved && (label.named || !label.waiting.empty())) {
            if (label.named) {
                aerr_set("KSL", 75, "undefined label", "%s", label.name.c_str());
                aprg_free_instruction_list();
                return nullptr;
            }
            // An unnamed label never bound stands for the end of the chain.
            for (Instruction **slot : label.waiting)
                *slot = nullptr;
        }
    // Labels bound after the last instruction stand for the end of the chain.
    for (int n : l->pending)
        for (Instruction **slot : l->labels[(size_t)n].waiting)
            *slot = nullptr;
    Instruction *head = l->head;
    l->head = nullptr;
    discard(*l);
    lists.pop_back();
    return head;
}

void aprg_free_instruction_list()
{
    if (InstList *l = top()) {
        discard(*l);
        lists.pop_back();
    }
}

void aprg_free_inst_list(Instruction *first)
{
    while (first) {
        Instruction *next = first->next;
        free_instruction(first);
        first = next;
    }
}

int aprg_literal_value(Value *v)
{
    Instruction *i = append(22);
    if (!i)
        return 0;
    i->value = aval_dup_value(v);
    return 1;
}

int aprg_arg_ref(int index)
{
    Instruction *i = append(23);
    if (!i)
        return 0;
    i->index = index;
    return 1;
}

int aprg_local_ref(int index)
{
    Instruction *i = append(24);
    if (!i)
        return 0;
    i->index = index;
    return 1;
}

int aprg_call_op(int op, int line, int column, int count)
{
    if (count < 0 || count > INT16_MAX) {
        // An operand list holds at most 32,767 entries; a longer one is
        // refused with a message, never wrapped.
        aerr_set("KSL", 220, "compile error", "%s", "too many operands");
        return 0;
    }
    Instruction *i = append(op);
    if (!i)
        return 0;
    i->line = (int16_t)std::min(line, (int)INT16_MAX);
    i->column = (int16_t)std::min(column, (int)INT16_MAX);
    i->count = count;
    return 1;
}

int aprg_add_label(const char *name, int line, int column)
{
    InstList *l = top();
    if (!l)
        return -1;
    Label label;
    label.named = name && *name;
    label.name = label.named ? name : "";
    label.line = line;
    label.column = column;
    l->labels.push_back(std::move(label));
    return (int)l->labels.size() - 1;
}

int aprg_find_label(const char *name)
{
    InstList *l = top();
    if (!l)
        return -1;
    for (size_t i = 0; i < l->labels.size(); ++i)
        if (l->labels[i].named && l->labels[i].name == name)
            return (int)i;
    return -1;
}

int aprg_set_label(int label)
{
    InstList *l = top();
    if (!l || label < 0 || label >= (int)l->labels.size() || l->labels[(size_t)label].resolved) {
        aerr_set("KSL", 71, "error setting unknown label", "%d", label);
        return 0;
    }
    for (int n : l->pending)
        if (n == label)
            return 1;
    l->pending.push_back(label);
    return 1;
}

namespace {
void point_at(InstList *l, int label, Instruction **slot)
{
    Label &target = l->labels[(size_t)label];
    if (target.resolved)
        *slot = target.target;
    else
        target.waiting.push_back(slot);
}
} // namespace

int aprg_branch_true(int label, int line, int column)
{
    InstList *l = top();
    if (!l || label < 0 || label >= (int)l->labels.size()) {
        aerr_set("KSL", 72, "error branching to unknown label", "%d", label);
        return 0;
    }
    Instruction *i = append(21);
    i->line = (int16_t)line;
    i->column = (int16_t)column;
    i->count = 1;
    point_at(l, label, &i->target);
    return 1;
}

int aprg_branch_table(int low, int high, int defaultLabel, const int16_t *labels, int line, int column)
{
    InstList *l = top();
    if (!l || defaultLabel < 0 || defaultLabel >= (int)l->labels.size()) {
        aerr_set("KSL", 72, "error branching to unknown label", "%d", defaultLabel);
        return 0;
    }
    Instruction *i = append(44);
    i->line = (int16_t)line;
    i->column = (int16_t)column;
    i->count = 1;
    i->low = low;
    i->high = high;
    size_t n = (size_t)((long)high - low + 2);
    i->targets = static_cast<Instruction **>(std::calloc(n, sizeof(Instruction *)));
    point_at(l, defaultLabel, &i->targets[0]);
    for (size_t k = 1; k < n; ++k) {
        int label = labels[k - 1];
        point_at(l, label >= 0 && label < (int)l->labels.size() ? label : defaultLabel, &i->targets[k]);
    }
    return 1;
}

int aprg_add_arg(const char *name)
{
    InstList *l = top();
    if (!l)
        return -1;
    int index = aval_list_length(l->argNames);
    l->argNames = name_list_push(l->argNames, name);
    return index;
}

int aprg_add_local(const char *name)
{
    InstList *l = top();
    if (!l)
        return -1;
    int index = aval_list_length(l->localNames);
    l->localNames = name_list_push(l->localNames, name);
    Instruction *i = append(41);
    i->value = avoc_new_name(name);
    return index;
}

int aprg_num_local()
{
    InstList *l = top();
    return l ? aval_list_length(l->localNames) : 0;
}

void aprg_copy_previous_scope()
{
    InstList *l = top();
    if (!l)
        return;
    aval_free_value(l->argNames);
    aval_free_value(l->localNames);
    // Level 0 is the built-in that asked; level 1 the function that called it.
    l->argNames = arun_stack_arg_list(1);
    l->localNames = arun_stack_local_list(1);
}

int aprg_num_arg()
{
    InstList *l = top();
    return l ? aval_list_length(l->argNames) : 0;
}

int aprg_find_arg(const char *name)
{
    InstList *l = top();
    return l ? find_in_names(l->argNames, name) : -1;
}

int aprg_find_local(const char *name)
{
    InstList *l = top();
    return l ? find_in_names(l->localNames, name) : -1;
}

int aprg_clear_locals(int count)
{
    InstList *l = top();
    if (!l)
        return 0;
    if (count < 0)
        count = 0;
    int length = aval_list_length(l->localNames);
    if (length < count)
        return 1;
    Value *kept = aval_dup_value(l->localNames);
    for (int i = 0; i < length - count; ++i) {
        Value *next = nullptr;
        Value *cell = kept;
        if (cell) {
            Value *rest = static_cast<Value **>(aval_value_data(cell))[0];
            next = aval_dup_value(rest);
        }
        aval_free_value(kept);
        kept = next;
    }
    aval_free_value(l->localNames);
    l->localNames = kept;
    Instruction *i = append(42);
    i->index = count;
    return 1;
}

int aprg_begin_funct(int line)
{
    if (!top())
        return 0;
    aprg_push_instruction_list();
    InstList *l = top();
    aval_free_value(l->argNames);
    aval_free_value(l->localNames);
    l->argNames = l->localNames = nullptr;
    l->functLine = line;
    return 1;
}

Value *aprg_end_funct(int line, Value *name)
{
    InstList *l = top();
    if (!l || AerrFlag)
        return nullptr;
    // Every body ends in a return; one is added unless the last instruction is one
    // and no label is waiting behind it.
    if (!l->tail || l->tail->kind != 20 || !l->pending.empty()) {
        aprg_literal_value(nullptr);
        aprg_call_op(20, line, 0, 1);
    }
    AprgFunctionData data{};
    data.name = aval_dup_value(name);
    data.file = aval_dup_value(l->fileName);
    data.argNames = aval_dup_value(l->argNames);
    data.localNames = aval_dup_value(l->localNames);
    data.numLocals = aval_list_length(l->localNames);
    data.startLine = l->functLine;
    data.endLine = line;
    data.compiled = 1;
    // Locals are declared by instructions of the body, so the frame starts without them.
    data.numLocals = 0;
    Instruction *body = aprg_pop_instruction_list();
    if (!body) {
        aval_free_value(data.name);
        aval_free_value(data.file);
        aval_free_value(data.argNames);
        aval_free_value(data.localNames);
        return nullptr;
    }
    data.body.code = body;
    return aval_allocf_value(AprgFunction, &data);
}

Value *aprg_define_funct(Value *(*entry)(), WordTypeTest returnType, int extra, Value *name)
{
    AprgFunctionData data{};
    data.name = aval_dup_value(name);
    data.startLine = data.endLine = -1;
    data.compiled = 0;
    data.extra = extra;
    data.body.native = entry;
    data.returnType = returnType;
    return aval_allocf_value(AprgFunction, &data);
}

AprgFunctionData *aprg_function_data(Value *v)
{
    return v && v->type == AprgFunction ? static_cast<AprgFunctionData *>(aval_value_data(v)) : nullptr;
}

void aprg_set_file(const char *name)
{
    InstList *l = top();
    if (!l)
        return;
    fileStack.push_back(l->fileName);
    l->fileName = aval_create_string(name);
}

void aprg_reset_file()
{
    InstList *l = top();
    Value *restored = nullptr;
    if (!fileStack.empty()) {
        restored = fileStack.back();
        fileStack.pop_back();
    }
    if (l) {
        aval_free_value(l->fileName);
        l->fileName = restored;
    } else {
        aval_free_value(restored);
    }
}

Value *aprg_get_file()
{
    InstList *l = top();
    return l ? aval_dup_value(l->fileName) : nullptr;
}

int aprg_instructions_in_use() { return aval_fixed_alloc_count(&instructionPool); }

// ---- break points: sorted by file leaf name, line and column (0-based)

namespace {
struct BreakPoint {
    std::string file;
    int line, column;
    bool operator<(const BreakPoint &o) const
    {
        return file != o.file ? file < o.file : line != o.line ? line < o.line : column < o.column;
    }
};
std::vector<BreakPoint> breakPoints;

std::string leaf_name(const char *path)
{
    const char *slash = path ? std::strrchr(path, '/') : nullptr;
    return slash ? slash + 1 : path ? path : "";
}
} // namespace

int aprg_add_break(const char *file, int line, int column)
{
    BreakPoint point{leaf_name(file), line, column};
    auto at = std::lower_bound(breakPoints.begin(), breakPoints.end(), point);
    if (at == breakPoints.end() || point < *at)
        at = breakPoints.insert(at, point);
    return (int)(at - breakPoints.begin());
}

int aprg_find_break(const char *file, int line, int column)
{
    BreakPoint point{leaf_name(file), line, column};
    auto at = std::lower_bound(breakPoints.begin(), breakPoints.end(), point);
    return at != breakPoints.end() && !(point < *at) ? (int)(at - breakPoints.begin()) : -1;
}

int aprg_test_break(const char *file, int line, int column)
{
    return file && !breakPoints.empty() && aprg_find_break(file, line, column) >= 0;
}

int aprg_find_break_file(const char *file)
{
    std::string leaf = leaf_name(file);
    auto at = std::lower_bound(breakPoints.begin(), breakPoints.end(), BreakPoint{leaf, INT32_MIN, INT32_MIN});
    return at != breakPoints.end() && at->file == leaf;
}

int aprg_delete_break(int index)
{
    if (index < 0 || index >= (int)breakPoints.size())
        return 0;
    breakPoints.erase(breakPoints.begin() + index);
    return 1;
}

int aprg_break_max() { return (int)breakPoints.size(); }

int aprg_get_break(int index, const char **file, int *line, int *column)
{
    if (index < 0 || index >= (int)breakPoints.size())
        return 0;
    *file = breakPoints[(size_t)index].file.c_str();
    *line = breakPoints[(size_t)index].line;
    *column = breakPoints[(size_t)index].column;
    return 1;
}

void aprg_restart() { breakPoints.clear(); }
