// Expression trees: a run of instructions turned into a value of type
// "ksltree" whose current value evaluates the tree through the run-time machine,
// so an expression can be evaluated again whenever it is needed.
#include <algorithm>
#include <vector>

#include "ksl/ksl_internal.h"
#include "qcl/aerr.h"

TYPE_DEFINITION *ArunTree = nullptr;
int ArunTreeAccessPath = 0;

namespace {
struct TreeNode {
    Value *value = nullptr; // a leaf's value
    int opcode = 0;         // 0 leaf, 23 argument and 24 local reference, else the operator
    int count = 0;          // children, or the index of a reference
    std::vector<Value *> children;
};

TreeNode *node_of(Value *v) { return v && v->type == ArunTree ? static_cast<TreeNode *>(aval_raw_ptr(v)) : nullptr; }

void free_tree(void *data)
{
    TreeNode *node = *static_cast<TreeNode **>(data);
    if (!node)
        return;
    aval_free_value(node->value);
    for (Value *child : node->children)
        aval_free_value(child);
    delete node;
}

Value *tree_current(Value *v, int, AvalModEntry *) { return arun_get_current_tree_value(v); }

int tree_query(Value *v, int method, void *answer)
{
    TreeNode *node = node_of(v);
    if (method != 0 || !node || node->opcode != 0 || !node->value)
        return 0;
    *static_cast<TYPE_DEFINITION **>(answer) = node->value->type;
    return 1;
}

Value *new_node(int opcode, int count)
{
    if (!ArunTree) {
        ArunTree = aval_new_type("ksltree", sizeof(TreeNode *));
        ArunTree->free = free_tree;
        ArunTree->current = tree_current;
        ArunTree->query = tree_query;
    }
    auto *node = new TreeNode;
    node->opcode = opcode;
    node->count = count;
    return aval_create_raw_ptr(ArunTree, node);
}

Value *leaf(Value *value)
{
    if (node_of(value))
        return value;
    Value *node = new_node(0, 0);
    node_of(node)->value = value;
    return node;
}

// A node of `n` operands taken off the list (the last one taken is the first child).
bool take_children(std::vector<Value *> &list, Value *node, int n)
{
    TreeNode *t = node_of(node);
    if (n < 0 || (size_t)n > list.size())
        return false;
    t->children.assign(list.end() - n, list.end());
    list.resize(list.size() - (size_t)n);
    t->count = n;
    return true;
}

// An access path ("struct") and an argument or leaf index list ("struct2")
// take their operands as they lie on the stack; in a tree an operand may be
// a tree itself (an index computed by an expression, the argument list of a
// call or leaf access), which is evaluated, in order, before the path is
// made, so the path sees what the compiled code would have pushed.
bool takes_operand_values(int op) { return op == 48 || op == 56; }

bool has_tree_operand(Value *node)
{
    for (Value *child : node_of(node)->children)
        if (node_of(child))
            return true;
    return false;
}

bool invalid_in_expression(int op)
{
    return op == 19 || op == 20 || op == 35 || op == 37 || op == 38 || op == 39 || op == 40 || op == 41 ||
           op == 42 || op == 44 || op == 47;
}

bool look_ahead(const Instruction *from, int k, int opcode)
{
    while (from && k-- > 0)
        from = from->next;
    return from && from->kind == opcode;
}

// Folds the top three values into an "if operator" node: condition, then
// part, else part (the last one taken is the condition).
bool fold_inline_if(std::vector<Value *> &list)
{
    if (list.size() < 3)
        return false;
    Value *node = new_node(59, 3);
    for (size_t k = list.size() - 3; k < list.size(); ++k)
        node_of(node)->children.push_back(leaf(list[k]));
    list.resize(list.size() - 3);
    list.push_back(node);
    return true;
}

// The compiled inline if (if operator, not, branch, inline if operator, then
// part, end if operator, jump, else part, else operator) becomes one node; a
// chain of "else if" parts closes with one else operator for all its ifs.
struct InlineIfState {
    int depth = 0, endIfs = 0;
    bool branchSeen = false;
};
} // namespace

Value *arun_create_tree(Instruction *first, Instruction **end)
{
    std::vector<Value *> list;
    Instruction *stop = end ? *end : nullptr;
    InlineIfState inlineIf;
    int previous = -1;
    for (Instruction *i = first; i; previous = i->kind, i = i->next) {
        int op = i->kind;
        Value *node = nullptr;
        if (op == 59) {
            if (look_ahead(i, 3, 61)) {
                inlineIf.branchSeen = false;
                ++inlineIf.depth;
            }
        } else if (op == 3 && previous == 59) {
            // the negated condition of an inline if: the node keeps the condition itself
        } else if (op == 21 && inlineIf.depth > 0) {
            if (!inlineIf.branchSeen)
                inlineIf.branchSeen = true;
            else if (!list.empty()) {
                aval_free_value(list.back());
                list.pop_back();
            }
        } else if (op == 60) {
            ++inlineIf.endIfs;
        } else if (op == 65 && inlineIf.depth > 0) {
            int closed = inlineIf.endIfs;
            bool ok = fold_inline_if(list);
            --inlineIf.depth;
            for (int k = 1; ok && k < closed; ++k)
                ok = fold_inline_if(list);
            if (!ok)
                aerr_set("KSL", 24, "invalid operator", "%d", op);
            inlineIf.endIfs = 0;
            inlineIf.depth = std::max(0, inlineIf.depth - closed + 1);
        } else if (op > 65 || invalid_in_expression(op)) {
            aerr_set("KSL", 24, "invalid operator", "%d", op);
        } else if (op == 0) {
            if (end)
                *end = i->next;
            break;
        } else if (op == 22) {
            list.push_back(aval_dup_value(i->value));
        } else if (op == 23 || op == 24) {
            node = new_node(op, i->index);
        } else if (op == 15 || op == 17 || op == 28 || (op >= 31 && op <= 34) || op == 36 || op == 3) {
            node = new_node(op, 1);
            if (!take_children(list, node, 1))
                aerr_set("KSL", 24, "invalid operator", "%d", op);
        } else if (op == 18 || op == 45 || op == 46 || op == 49 || op == 56 || op == 57 || op == 58 || op == 48) {
            node = new_node(op, i->count);
            if (!take_children(list, node, i->count))
                aerr_set("KSL", 24, "invalid operator", "%d", op);
            else if (op == 48 && !has_tree_operand(node)) {
                // A "struct" of plain operands is evaluated once, while the
                // tree is built; one with computed operands at each evaluation.
                Value *value = arun_get_current_tree_value(node);
                aval_free_value(node);
                node = nullptr;
                list.push_back(value);
            }
        } else if (op == 21 || op == 53 || op == 64 || (op >= 59 && op <= 63) || op == 65) {
            // Branches and markers shape compiled control flow; a tree has none.
        } else {
            node = new_node(op, 2);
            if (!take_children(list, node, 2))
                aerr_set("KSL", 24, "invalid operator", "%d", op);
        }
        if (node)
            list.push_back(node);
        if (i == stop)
            break;
    }
    Value *root = list.empty() ? nullptr : leaf(list.back());
    if (!list.empty())
        list.pop_back();
    for (Value *v : list)
        aval_free_value(v);
    return root;
}

// Leaves answer their value; references answer nothing outside an expression
// frame; other nodes push their children and run their operator.
Value *arun_get_current_tree_value(Value *tree)
{
    TreeNode *node = node_of(tree);
    if (!node)
        return aval_dup_value(tree);
    if (node->opcode == 0)
        return aval_dup_value(node->value);
    if (node->opcode == 23 || node->opcode == 24)
        return arun_tree_reference(node->opcode, node->count);
    int pushed = 0;
    for (Value *child : node->children) {
        if (takes_operand_values(node->opcode) && node_of(child)) {
            Value *value = arun_get_current_tree_value(child);
            if (!value || AerrFlag) {
                aval_free_value(value);
                arun_drop_temp(pushed);
                return nullptr;
            }
            arun_push_temp(value);
            aval_free_value(value);
        } else {
            arun_push_temp(child);
        }
        ++pushed;
    }
    const bool path = takes_operand_values(node->opcode);
    ArunTreeAccessPath += path;
    const int ok = arun_call_op(node->opcode, pushed);
    ArunTreeAccessPath -= path;
    if (!ok)
        return nullptr;
    Value *result = arun_pop_temp();
    if (result && result->type->current) {
        Value *current = result->type->current(result, 0, nullptr);
        aval_free_value(result);
        return current;
    }
    return result;
}

int arun_tree_opcode(Value *tree, int child)
{
    TreeNode *node = node_of(tree);
    if (node && child >= 0)
        node = (size_t)child < node->children.size() ? node_of(node->children[(size_t)child]) : nullptr;
    return node ? node->opcode : -1;
}
