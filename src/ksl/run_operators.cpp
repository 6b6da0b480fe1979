// The operators of the script run-time's stack machine: each takes its
// operands from the value stack, pushes its results and advances to the next
// instruction; the table of them (names, handlers, operand and result counts,
// classes) and the dimension queues of the array builders.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ksl/element_kernels.h"
#include "ksl/expressions.h"
#include "ksl/ksl_internal.h"
#include "ksl/run_machine.h"
#include "qcl/aerr.h"

ArunDimQueue *DimQueue = nullptr, *DimQueue2 = nullptr;

namespace ksl_run {

// The operation's result takes the place of its operands and the run
// advances; after a failure the result is dropped and the operation stays
// current.
void replace_operands(Value *result)
{
    if (AerrFlag) {
        aval_free_value(result);
        return;
    }
    drop_from(firstParm);
    push_owned(result);
    advance();
}

// Operand fetching of the operators.
int class_of(TYPE_DEFINITION *t)
{
    if (!t)
        return 0;
    if (t == AvalList) return 1;
    if (t == AvalString) return 2;
    if (t == AvalBoolean) return 3;
    if (t == AvalChar) return 4;
    if (t == AvalInteger) return 5;
    if (t == AvalReal) return 6;
    if (t == AvalComplex) return 7;
    if (t == AvalArray) return 9;
    return 8;
}

const int levelStates[12][12] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},     {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 10, 11},
    {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 10, 11},     {0, 0, 0, 3, 4, 5, 6, 7, 0, 9, 10, 11},
    {0, 0, 0, 4, 4, 5, 6, 7, 0, 9, 10, 11},     {0, 0, 0, 5, 5, 5, 6, 7, 0, 9, 10, 11},
    {0, 0, 0, 6, 6, 6, 6, 7, 0, 9, 10, 11},     {0, 0, 0, 7, 7, 7, 7, 7, 0, 9, 10, 11},
    {0, 8, 8, 8, 8, 8, 8, 8, 8, 0, 10, 11},     {0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 10, 11},
    {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 11}, {11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 10, 11},
};

TYPE_DEFINITION *class_type(int c)
{
    switch (c) {
    case 4: return AvalChar;
    case 5: return AvalInteger;
    case 6: return AvalReal;
    case 7: return AvalComplex;
    }
    return nullptr;
}

// Takes the two operands of the current operation promoted to their common class.
int get_pair(Value **left, Value **right)
{
    Value *a = current_of(stack[(size_t)firstParm]), *b = current_of(stack[(size_t)firstParm + 1]);
    int pair = 0, stoppedAt = 1;
    if (!a)
        pair = 10;
    else
        pair = levelStates[0][class_of(a->type)];
    if (pair == 0)
        stoppedAt = 0;
    else if (pair != 10 || b == nullptr)
        pair = b ? levelStates[pair][class_of(b->type)] : (pair == 11 ? 11 : 10);
    else
        pair = 10;
    *left = *right = nullptr;
    if (pair == 0) {
        arun_parm_error(305, stoppedAt, "cannot match parameter types");
    } else if (pair >= 4 && pair <= 7) {
        *left = aval_copy_value(a, class_type(pair));
        *right = aval_copy_value(b, class_type(pair));
    } else {
        *left = aval_dup_value(a);
        *right = aval_dup_value(b);
        if (pair == 10)
            AerrFlag = 1;
    }
    aval_free_value(a);
    aval_free_value(b);
    drop_from(firstParm);
    return pair;
}

// Pops the top value as a truth value; a value without a boolean conversion is true.
int get_temp_bool(int *out)
{
    if (count() <= firstParm || firstParm < 0) {
        arun_parm_error(13, 0, "parameter missing");
        return 0;
    }
    Value *v = current_of(stack.back());
    aval_free_value(stack.back());
    stack.pop_back();
    Value *b = v ? aval_copy_value(v, AvalBoolean) : AvalFalse;
    *out = b ? ((b->flags & kFlagTrue) != 0) : 1;
    aval_free_value(b);
    aval_free_value(v);
    return 1;
}

const int arunModOpr[66] = {0, 0, 0, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 0, 0, 0, 0, 0,
                            0, 0, 0, 16, 17, 18, 19, 20, 21, 22, 23, 22, 23, 0, 0, 0, 0, 0, 0, 0,
                            0, 24, 0, 0, 0, 0, 0, 0, 26, 27, 28, 0, 29, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

void null_opr(int) { drop_from(firstParm); advance(); }

// An operation with a dataset value on either side goes to the dataset value
// type's operators, the left operand first, as a dataset value has no single
// truth value or number: its operators combine the operands point by point.
// False when no operand is a dataset value.
bool dataset_operation(int code, int n)
{
    if (!Avalzvvar || !Avalzvvar->modify || count() < firstParm + n || firstParm < 0)
        return false;
    // Each operand's current value is taken once and stands in its slot. A
    // current value may run code that grows the stack, so the slot is found
    // again after it.
    for (int k = 0; k < n; ++k) {
        size_t at = (size_t)firstParm + (size_t)k;
        Value *slot = stack[at];
        if (slot && slot->type->current) {
            Value *current = slot->type->current(slot, 0, nullptr);
            aval_free_value(stack[at]);
            stack[at] = current;
        }
    }
    Value *a = stack[(size_t)firstParm], *b = n == 2 ? stack[(size_t)firstParm + 1] : nullptr;
    if (aval_type(a) != Avalzvvar && aval_type(b) != Avalzvvar)
        return false;
    // The stack's slot is the left operand's one holder when its count is
    // one: dropped below, its cells may carry the result.
    Value *result = aexpr_dataset_operator(code, a, b, a && a->count == 1);
    if (!result && AerrFlag)
        return true;
    drop_from(firstParm);
    push_owned(result);
    advance();
    return true;
}

void logical_opr(int op)
{
    if (dataset_operation(op, op == 3 ? 1 : 2))
        return;
    int right = 0, left = 0;
    if (!get_temp_bool(&right))
        return;
    if (op != 3 && !get_temp_bool(&left))
        return;
    bool result = op == 1 ? (left || right) : op == 2 ? (left && right) : !right;
    push_owned(aval_bool(result));
    advance();
}

void compare_opr(int op)
{
    if (dataset_operation(op, 2))
        return;
    Value *a, *b;
    int pair = get_pair(&a, &b);
    Value *result = AvalFalse;
    if (pair == 0 || pair == 10) {
        AerrFlag = 0;
        if (op == 4)
            result = aval_bool(pair == 10 && a == b);
        else if (op == 5)
            result = aval_bool(!(pair == 10 && a == b));
        else
            arun_parm_error(304, 0, "wrong parameter type");
    } else if (pair == 8) {
        if (op == 4 || op == 5)
            result = aval_bool((a == b) == (op == 4));
        else
            result = aval_modify_value(a, 0, nullptr, op, b);
    } else {
        int order = 0;
        bool comparable = aval_compare_value(a, b, &order);
        if (pair == 9)
            AerrFlag = 0;
        switch (op) {
        case 4: result = aval_bool(comparable && order == 0); break;
        case 5: result = aval_bool(!comparable || order != 0); break;
        case 6: result = aval_bool(comparable && order >= 0); break;
        case 7: result = aval_bool(comparable && order <= 0); break;
        case 8: result = aval_bool(comparable && order > 0); break;
        case 9: result = aval_bool(comparable && order < 0); break;
        }
    }
    push_owned(result);
    aval_free_value(a);
    aval_free_value(b);
    advance();
}

void math_bin_opr(int op);
void literal_opr(int);
void deref_opr(int);

// The codes a chain of two operators is made of: the sums, differences and
// products, element-wise or not.
bool chained_code(int code) { return code == 10 || code == 11 || code == 12 || code == 26 || code == 29 || code == 30; }

// Whether reading a word runs no code of the script: a name no word defines,
// which an expression context's resolver gives, or a word holding a
// dataset value.
bool plain_name(Value *word)
{
    if (!word || word->type != AvocWord)
        return false;
    if (word->flags & kFlagUndefined)
        return ArunExpressionContextActive != 0;
    Value *value = avoc_get_word(word);
    bool plain = value && value->type == Avalzvvar;
    aval_free_value(value);
    return plain;
}

// A reducer called directly on an element-wise word's result, f(g(x)) with
// g a built-in of one argument with an element kernel and f a built-in that
// is no element-wise word: the code of the two calls is the inner call's
// struct2, struct and dereference, then the outer call's struct2 of one
// argument, struct and dereference, the outer function just below the
// inner one on the stack.
ArunFusedReduction fusedReduction = nullptr;

// Whether `call` begins a call of one argument: its struct2, struct and
// dereference.
bool one_argument_call(const Instruction *call)
{
    return call && call->kind == 56 && call->count == 1 && call->next && call->next->kind == 48 &&
           call->next->next && call->next->next->kind == 17;
}

// The function in stack slot `slot` as a call reads it, where struct2 takes
// it for one (null otherwise, nothing left pending).
Value *function_in_slot(int slot)
{
    Value *held = slot >= 0 && slot < count() ? stack[(size_t)slot] : nullptr;
    if (!held || held->type == AvalModifier || !held->type->get || aval_ends_in_call_access(held))
        return nullptr;
    Value *function = held->type->get(held, 0, nullptr);
    if (AerrFlag || !aprg_function_data(function)) {
        aval_free_value(function);
        AerrFlag = 0;
        return nullptr;
    }
    return function;
}

// The reducer below the element-wise word's slot `word` whose call follows
// the word's dereference `deref`: a built-in that is no element-wise word;
// null otherwise.
Value *fused_reducer(int word, const Instruction *deref)
{
    if (!fusedReduction || ArunDebugEnabled || ArunTreeAccessPath || word < 1 || !one_argument_call(deref->next))
        return nullptr;
    Value *reducer = function_in_slot(word - 1);
    AprgFunctionData *r = reducer ? aprg_function_data(reducer) : nullptr;
    if (r && (r->compiled || r->extra)) {
        aval_free_value(reducer);
        return nullptr;
    }
    return reducer;
}

// The two calls done with the reducer's `result`: the stack and the run left
// as they would leave them. False where the hook gave none (nothing
// changed, the calls to run as written).
bool take_fused_reduction(Value *reducer, int word, const Instruction *deref, Value *result)
{
    if (!result || AerrFlag) {
        aval_free_value(result);
        aval_free_value(reducer);
        AerrFlag = 0;
        return false;
    }
    AprgFunctionData *r = aprg_function_data(reducer);
    errorFunctionName = aval_string_text(r->name) ? aval_string_text(r->name) : "";
    KSLerrFunction = errorFunctionName.c_str();
    aval_free_value(reducer);
    firstParm = word - 1;
    drop_from(firstParm);
    push_owned(result);
    currInst = deref->next->next->next;
    advance();
    return true;
}

// Called for the inner call with currInst at its dereference and firstParm
// at the inner function's slot: hands both calls to the dataset layer's
// hook when the argument is a dataset value, and on its answer leaves the
// stack and the run as the two calls would (false: nothing changed).
bool fused_reduction(Value *callee, int nargs)
{
    if (nargs != 1 || !currInst || currInst->kind != 17)
        return false;
    ElementKernel kernel = arun_element_kernel(callee);
    int inner = firstParm;
    Value *reducer = kernel ? fused_reducer(inner, currInst) : nullptr;
    if (!reducer)
        return false;
    Value *argument = current_of(stack[(size_t)inner + 1]);
    Value *result = nullptr;
    if (argument && !AerrFlag && Avalzvvar && argument->type == Avalzvvar)
        result = fusedReduction(aprg_function_data(reducer)->body.native, kernel, argument, nullptr);
    aval_free_value(argument);
    return take_fused_reduction(reducer, inner, currInst, result);
}

// A chain (left first middle) second right whose result is the argument of
// a call of an element-wise word with a kernel, itself the argument of a
// reducer's call (max(dB(a * b + c))): the hook makes the reducer's result
// from the chain's operands, with `second` the chain's second operator and
// the word's slot just below the chain's left operand. True when it did and
// the run went on behind the reducer's call; false with nothing changed.
bool fused_chain_reduction(int op, Instruction *second, Value *left, Value *middle, Value *right)
{
    int word = firstParm - 1;
    if (!fusedReduction || word < 1 || !one_argument_call(second->next))
        return false;
    const Instruction *deref = second->next->next->next;
    Value *callee = function_in_slot(word);
    AprgFunctionData *w = callee ? aprg_function_data(callee) : nullptr;
    ElementKernel kernel = w && !w->compiled && w->extra ? arun_element_kernel(callee) : nullptr;
    Value *reducer = kernel ? fused_reducer(word, deref) : nullptr;
    aval_free_value(callee);
    if (!reducer)
        return false;
    ArunChainOperands chain{arunModOpr[op], arunModOpr[second->kind], left, middle, right};
    Value *result = fusedReduction(aprg_function_data(reducer)->body.native, kernel, nullptr, &chain);
    return take_fused_reduction(reducer, word, deref, result);
}

// A sum, difference or product (element-wise or of 1 x 1 leaves) on two
// dataset values whose result is the left operand of another, the right one
// a number or a name read just before it (a * b + c: this operator, the
// name's literal and dereference, the second operator) that reading runs
// no code of the script: the right operand is read here, and the dataset
// layer's chain entry makes the second operator's result in one walk, the
// first's never made. Where the entry does not take the operands, this
// operator runs on its own and the run goes on at the second, as written;
// where the name cannot be read, nothing is left changed and the run reads
// it again after this operator, which then reports as always. False when
// this operator is to run as written.
bool dataset_chain(int op)
{
    // The right operand a name (its literal and dereference) or a number (its literal).
    Instruction *name = currInst ? currInst->next : nullptr;
    Value *literal = name && name->kind == 22 ? name->value : nullptr;
    bool number = literal && (literal->type == AvalInteger || literal->type == AvalReal || literal->type == AvalComplex);
    Instruction *read = name && !number ? name->next : nullptr;
    Instruction *second = number ? name->next : read ? read->next : nullptr;
    if (!aexpr_dataset_chain_installed() || ArunDebugEnabled || ArunTreeAccessPath || !second || firstParm < 0 ||
        count() != firstParm + 2 || !literal || (!number && (!plain_name(literal) || read->kind != 17 || read->count != 1)) ||
        second->kind < 0 || second->kind >= 66 || opList[second->kind].handler != math_bin_opr || second->count != 2 ||
        !chained_code(arunModOpr[op]) || !chained_code(arunModOpr[second->kind]))
        return false;
    int first = firstParm;
    Value *left = stack[(size_t)first], *middle = stack[(size_t)first + 1];
    if (!left || !middle || left->type != Avalzvvar || middle->type != Avalzvvar || Avalzvvar->current)
        return false;
    Instruction *at = currInst;
    currInst = name;
    literal_opr(22);
    if (!number) {
        firstParm = count() - 1;
        deref_opr(17);
    }
    Value *right = count() == first + 3 && !AerrFlag ? stack.back() : nullptr;
    if (!right) {
        aerr_clear();
        AerrFlag = 0;
        drop_from(first + 2);
        currInst = at;
        firstParm = first;
        return false;
    }
    firstParm = first;
    bool data = right->type == Avalzvvar || number;
    if (data && fused_chain_reduction(op, second, left, middle, right))
        return true;
    Value *result = data ? aexpr_dataset_chain(arunModOpr[op], arunModOpr[second->kind], left, middle, right)
                         : nullptr;
    if (result || AerrFlag) {
        // Taken, or stopped by an interrupt: the run goes on behind the second operator.
        currInst = second;
        if (result) {
            drop_from(first);
            push_owned(result);
            advance();
        }
        return true;
    }
    // Not taken: this operator alone, its right operand above its result.
    stack.pop_back();
    currInst = at;
    dataset_operation(arunModOpr[op], 2);
    if (AerrFlag) {
        aval_free_value(right);
        return true;
    }
    push_owned(right);
    currInst = second;
    return true;
}

void math_bin_opr(int op)
{
    if (dataset_chain(op))
        return;
    if (dataset_operation(arunModOpr[op], 2))
        return;
    Value *a, *b;
    int pair = get_pair(&a, &b);
    int code = arunModOpr[op];
    Value *result = nullptr;
    if (AerrFlag || pair == 0 || pair == 10 || pair == 1 || pair == 2) {
        arun_parm_error(304, 0, "wrong parameter type");
    } else {
        if (pair == 3 || pair == 4) {
            Value *x = aval_copy_value(a, AvalInteger), *y = aval_copy_value(b, AvalInteger);
            aval_free_value(a);
            aval_free_value(b);
            a = x;
            b = y;
        }
        // Inside an expression context integers divide, multiply and raise as
        // reals, so a measurement such as 1/2 keeps its fraction.
        if (ArunExpressionContextActive && a && b && a->type == AvalInteger && b->type == AvalInteger &&
            (code == 10 || code == 11 || code == 12 || code == 14 || code == 24 || (code >= 26 && code <= 28))) {
            Value *x = aval_copy_value(a, AvalReal), *y = aval_copy_value(b, AvalReal);
            aval_free_value(a);
            aval_free_value(b);
            a = x;
            b = y;
        }
        result = aval_modify_value(a, 0, nullptr, code, b);
    }
    push_owned(result);
    aval_free_value(a);
    aval_free_value(b);
    advance();
}

void math_unary_opr(int op)
{
    Value *v = current_of(stack[(size_t)firstParm]);
    int c = class_of(aval_type(v));
    if (c == 1 || c == 2) {
        aval_free_value(v);
        arun_parm_error(304, 0, "wrong parameter type");
        return;
    }
    if (c == 3 || c == 4) {
        Value *x = aval_copy_value(v, AvalInteger);
        aval_free_value(v);
        v = x;
    }
    Value *result = v ? aval_modify_value(v, 0, nullptr, arunModOpr[op], nullptr) : nullptr;
    aval_free_value(v);
    drop_from(firstParm);
    push_owned(result);
    advance();
}

bool check_reference(Value *target)
{
    if (!target || !target->type->put || !(target->type->get || target->type->current)) {
        arun_parm_error(311, 0, "word reference expected");
        return false;
    }
    if (target->flags & kFlagProtect) {
        arun_parm_error(20, 0, "word protected");
        return false;
    }
    if (target->flags & kFlagUndefined) {
        arun_parm_error(321, 0, "word undefined");
        return false;
    }
    return true;
}

void set_opr(int)
{
    Value *target = stack[(size_t)firstParm], *value = stack[(size_t)firstParm + 1];
    if (!check_reference(target))
        return;
    if (!target->type->put(target, value) || AerrFlag)
        return;
    Value *kept = aval_dup_value(value);
    drop_from(firstParm);
    push_owned(kept);
    advance();
}

void deref_opr(int)
{
    Value *operand = stack[(size_t)firstParm];
    if (!operand) {
        advance();
        return;
    }
    Value *v = operand->type->current ? operand->type->current(operand, 0, nullptr) : aval_dup_value(operand);
    if (!v || !v->type->get) {
        aval_free_value(v);
        arun_parm_error(311, 0, "word reference expected");
        return;
    }
    if ((v->flags & kFlagUndefined) && !(ArunExpressionContextActive && Avalzvvar && Avalzvvar->get)) {
        aval_free_value(v);
        arun_parm_error(321, 0, "word undefined");
        return;
    }
    // Inside an expression context the dataset layer resolves a name no word defines.
    Value *result = (v->flags & kFlagUndefined) ? Avalzvvar->get(v, 0, nullptr) : v->type->get(v, 0, nullptr);
    aval_free_value(v);
    replace_operands(result);
}

void increment_opr(int op)
{
    Value *target = stack[(size_t)firstParm];
    if (!check_reference(target))
        return;
    Value *old = target->type->get ? target->type->get(target, 0, nullptr) : target->type->current(target, 0, nullptr);
    Value *updated = old ? aval_modify_value(old, 0, nullptr, arunModOpr[op], nullptr) : nullptr;
    if (!updated) {
        aval_free_value(old);
        if (!AerrFlag)
            arun_parm_error(304, 0, "wrong parameter type");
        return;
    }
    target->type->put(target, updated);
    if (AerrFlag) {
        aval_free_value(old);
        aval_free_value(updated);
        return;
    }
    drop_from(firstParm);
    if (op == 31 || op == 32) {
        push_owned(updated);
        aval_free_value(old);
    } else {
        push_owned(old);
        aval_free_value(updated);
    }
    advance();
}

void funct_opr(int op)
{
    Instruction *call = currInst;
    if (firstParm < 0 || firstParm >= count()) {
        // A call needs at least the function operand.
        arun_parm_error(310, 0, "encountered undefined term");
        return;
    }
    Value *slot = stack[(size_t)firstParm];
    Value *callee = nullptr;
    if (slot && slot->type->get)
        callee = slot->type->get(slot, 0, nullptr);
    else if (slot && slot->type->current)
        callee = slot->type->current(slot, 0, nullptr);
    else
        callee = aval_dup_value(slot);
    if (AerrFlag) {
        aval_free_value(callee);
        return;
    }
    if (!callee) {
        arun_parm_error(310, 0, "encountered undefined term");
        push_owned(nullptr);
        advance();
        return;
    }
    AprgFunctionData *f = aprg_function_data(callee);
    if (!f) {
        if (callee->type->call) {
            int n = count() - firstParm - 1;
            Value *result = callee->type->call(callee, n, stack.data() + firstParm + 1);
            if (!AerrFlag) {
                drop_from(firstParm);
                push_owned(result);
                advance();
            } else {
                aval_free_value(result);
            }
        } else {
            arun_parm_error(310, 0, "function value not executable");
        }
        aval_free_value(callee);
        return;
    }
    errorFunctionName = aval_string_text(f->name) ? aval_string_text(f->name) : "";
    KSLerrFunction = errorFunctionName.c_str();
    // A call reached through an access continues behind the dereference that reads its result.
    Instruction *next = currInst ? currInst->next : nullptr;
    if (next && next->kind != 0) {
        if (next->kind != 48 || !next->next || (next->next->kind != 17 && next->next->kind != 16)) {
            aval_free_value(callee);
            arun_parm_error(336, 0, "invalid field access");
            return;
        }
        currInst = next->next->kind == 17 ? next->next : next;
    }
    int nargs = count() - firstParm - 1;
    if (op == 18 && !f->compiled && f->extra && fused_reduction(callee, nargs)) {
        aval_free_value(callee);
        return;
    }
    if (!push_frame(nargs, callee)) {
        aval_free_value(callee);
        return;
    }
    frames.back().callInst = call;
    if (!f->compiled) {
        int savedFirst = firstParm;
        Value *result = f->extra ? arun_funct_autoloop(callee) : nullptr;
        firstParm = savedFirst;
        if (!result)
            result = f->body.native();
        firstParm = savedFirst;
        if (!AerrFlag) {
            if (drop_frame()) {
                drop_from(firstParm);
                push_owned(result);
                result = nullptr;
                advance();
            }
        }
        aval_free_value(result);
        if (op == 19 && !AerrFlag) {
            aval_free_value(stack.back());
            stack.pop_back();
        }
    } else {
        currInst = f->body.code;
        currFile = f->file;
    }
    aval_free_value(callee);
}

void return_opr(int)
{
    Value *kept = count() > firstParm ? aval_dup_value(stack.back()) : nullptr;
    drop_from(firstParm);
    if (!drop_frame() || count() < 1) {
        aval_free_value(kept);
        return;
    }
    aval_free_value(stack.back());
    stack.pop_back();
    push_owned(kept);
    advance();
}

void branch_opr(int)
{
    int truth = 0;
    if (!get_temp_bool(&truth))
        return;
    drop_from(firstParm);
    currInst = truth ? currInst->target : currInst->next;
}

void branch_table_opr(int)
{
    Value *v = current_of(stack.back());
    Value *n = aval_copy_value(v, AvalInteger);
    aval_free_value(v);
    if (!n) {
        arun_parm_error(300, 0, "integer parameter expected");
        return;
    }
    int32_t value = 0;
    aval_integer_value(n, &value);
    aval_free_value(n);
    drop_from(firstParm);
    long slot = value < currInst->low || value > currInst->high ? 0 : (long)value - currInst->low + 1;
    currInst = currInst->targets[slot];
}

void literal_opr(int)
{
    push_owned(aval_dup_value(currInst->value));
    advance();
}

void argument_opr(int)
{
    Frame &f = frame();
    int i = currInst->index;
    push_owned(i >= 0 && i < f.numArgs ? new_stack_ref(f.base + i) : nullptr);
    advance();
}

void local_opr(int)
{
    Frame &f = frame();
    int i = currInst->index;
    push_owned(i >= 0 && i < f.numLocals ? new_stack_ref(f.localBase + i) : nullptr);
    advance();
}

void add_local_opr(int)
{
    Frame &f = frame();
    if (f.alias) {
        // New locals would land on slots that belong to the calls in between.
        set_error(19, "local declared in a caller's scope");
        return;
    }
    Value *names = aval_insert_list_item(f.localNames, currInst->value);
    aval_free_value(f.localNames);
    f.localNames = names;
    ++f.numLocals;
    while (count() < f.localBase + f.numLocals)
        push_owned(nullptr);
    advance();
}

void drop_local_opr(int)
{
    Frame &f = frame();
    int n = currInst->index;
    if (n >= 0 && n < f.numLocals) {
        drop_from(f.localBase + n);
        for (int i = 0; i < f.numLocals - n; ++i) {
            Value *next = nullptr;
            if (f.localNames)
                next = aval_dup_value(static_cast<Value **>(aval_value_data(f.localNames))[0]);
            aval_free_value(f.localNames);
            f.localNames = next;
        }
        f.numLocals = n;
    }
    advance();
}

void over_opr(int)
{
    push_owned(count() >= 2 ? aval_dup_value(stack[stack.size() - 2]) : nullptr);
    advance();
}
void dup_opr(int)
{
    push_owned(count() >= 1 ? aval_dup_value(stack.back()) : nullptr);
    advance();
}
void swap_opr(int)
{
    if (count() >= 2)
        std::swap(stack[stack.size() - 1], stack[stack.size() - 2]);
    advance();
}
void dup2_opr(int)
{
    if (count() >= 2) {
        push_owned(aval_dup_value(stack[stack.size() - 2]));
        std::swap(stack[stack.size() - 1], stack[stack.size() - 2]);
    }
    advance();
}
void deref2_opr(int)
{
    Value *&below = stack[stack.size() - 2];
    if (!below || !below->type->get) {
        arun_parm_error(311, 0, "word reference expected");
        return;
    }
    if (below->flags & kFlagUndefined) {
        arun_parm_error(321, 0, "word undefined");
        return;
    }
    Value *v = below->type->get(below, 0, nullptr);
    aval_free_value(below);
    below = v;
    advance();
}
void drop_opr(int)
{
    if (count() > 0) {
        aval_free_value(stack.back());
        stack.pop_back();
    }
    advance();
}
void leave_opr(int)
{
    if (count() > 1) {
        Value *kept = aval_dup_value(stack.back());
        drop_from(firstParm);
        push_owned(kept);
    }
    advance();
}
void marker_opr(int) { advance(); }

// The instruction k places after `from`, or null.
Instruction *ahead(Instruction *from, int k)
{
    while (from && k-- > 0)
        from = from->next;
    return from;
}

// The instruction whose successor is `target`, searched from `from` on; null
// when none (the run does not reach it).
Instruction *predecessor(Instruction *from, Instruction *target)
{
    for (Instruction *i = from; i; i = i->next)
        if (i->next == target)
            return i;
    return nullptr;
}

// Evaluates an expression tree of the instructions first..last in the current
// frame (its argument and local references read this frame); a new reference.
Value *evaluate_part(Instruction *first, Instruction *last)
{
    Instruction *end = last;
    Value *tree = arun_create_tree(first, &end);
    if (AerrFlag) {
        aval_free_value(tree);
        return nullptr;
    }
    int saved = exprFrame;
    exprFrame = (int)frames.size() - 1;
    Value *value = arun_get_current_tree_value(tree);
    exprFrame = saved;
    aval_free_value(tree);
    return value;
}

// True when the value on top of the stack is a dataset value.
bool dataset_on_top()
{
    if (count() <= firstParm || firstParm < 0)
        return false;
    Value *top = stack.back();
    if (!top || !top->type->current) // a plain value needs no copy to be told
        return top && top->type == Avalzvvar;
    Value *v = current_of(top);
    bool dataset = v && v->type == Avalzvvar;
    aval_free_value(v);
    return dataset;
}

// "if operator": in an expression context, and in any code whose condition is
// a dataset value, the inline if is decided by the dataset value type, which
// evaluates only the branch a plain condition picks and combines both point
// by point for a dataset condition. A folded node of a tree brings its three
// operands; compiled code brings the condition and the two branches are made
// trees here: the then part runs from behind the "inline if operator" to the
// "end if operator" in front of the jump to the else part, the else part from
// the branch target to the "else operator" in front of the jump's target.
// Elsewhere (a plain condition outside a context) the marker only advances
// and the compiled branches choose.
void if_opr(int)
{
    Instruction *at = currInst;
    bool folded = at->count == 3 && !at->next; // a tree's node, run alone
    if (!Avalzvvar || !Avalzvvar->query || (!folded && !ArunExpressionContextActive && !dataset_on_top())) {
        advance();
        return;
    }
    Instruction *last = nullptr;
    if (!folded) {
        Instruction *branch = ahead(at, 2), *thenStart = ahead(at, 4);
        if (!branch || branch->kind != 21 || !branch->target || !look_ahead(at, 3, 61) || !thenStart) {
            advance();
            return;
        }
        Instruction *elseStart = branch->target;
        Instruction *jump = predecessor(at, elseStart);
        Instruction *literal = jump ? predecessor(at, jump) : nullptr;
        Instruction *endIf = literal ? predecessor(at, literal) : nullptr;
        if (!jump || jump->kind != 21 || !jump->target || !endIf || endIf->kind != 60) {
            advance();
            return;
        }
        last = predecessor(elseStart, jump->target);
        if (!last || last->kind != 65) {
            advance();
            return;
        }
        Value *thenTree = arun_create_tree(thenStart, &endIf);
        Instruction *elseEnd = last;
        Value *elseTree = AerrFlag ? nullptr : arun_create_tree(elseStart, &elseEnd);
        if (AerrFlag) {
            aval_free_value(thenTree);
            aval_free_value(elseTree);
            return;
        }
        push_owned(thenTree);
        push_owned(elseTree);
    }
    Value *result = nullptr;
    int saved = exprFrame;
    exprFrame = (int)frames.size() - 1;
    int ok = Avalzvvar->query(nullptr, 17, &result);
    exprFrame = saved;
    drop_from(firstParm);
    if (!ok) {
        aval_free_value(result);
        if (!AerrFlag)
            set_error(263, "invalid inline if statement");
        return;
    }
    push_owned(result);
    if (last)
        currInst = last;
    advance();
}

// "logical and marker" and "logical or marker": in an expression context the
// marker that opens a short-circuit operand (it is followed by "dup") decides
// on a plain left value as the compiled branches would; a left value that does
// not decide, or a dataset value (in any code), is combined with the right
// operand, made a tree, through "logical AND" or "logical OR", so both sides
// count point by point. The closing marker of a chain, every marker of code
// compiled for a context (which evaluates all operands), and a plain left
// value outside a context only advance.
void logic_marker_opr(int op)
{
    Instruction *at = currInst;
    bool isAnd = op == 62;
    Frame &f = frame();
    if (!look_ahead(at, 1, 36) || count() <= f.localBase + f.numLocals) {
        advance();
        return;
    }
    Value *left = current_of(stack.back());
    bool dataset = left && Avalzvvar && left->type == Avalzvvar;
    if (!ArunExpressionContextActive && !dataset) {
        aval_free_value(left);
        advance();
        return;
    }
    Value *asBoolean = left && !dataset ? aval_copy_value(left, AvalBoolean) : nullptr;
    bool truth = !asBoolean || (asBoolean->flags & kFlagTrue); // as "branch" takes it
    aval_free_value(asBoolean);
    aval_free_value(left);
    if (!dataset && truth != isAnd) {
        advance();
        return;
    }
    Instruction *branch = ahead(at, isAnd ? 3 : 2), *start = ahead(at, isAnd ? 6 : 5);
    Instruction *closing = branch && branch->kind == 21 && branch->target ? predecessor(at, branch->target) : nullptr;
    if (!start || !closing || closing->kind != op) {
        advance();
        return;
    }
    Value *right = evaluate_part(start, closing);
    if (!right) {
        if (!AerrFlag)
            set_error(263, "invalid inline if statement");
        return;
    }
    push_owned(right);
    if (!arun_call_op(isAnd ? 2 : 1, 2))
        return;
    currInst = closing;
    advance();
}

void trans_opr(int)
{
    Value *v = current_of(stack.back());
    Value *result = nullptr;
    if (AvalArrayData *a = aval_array_data(v)) {
        if (a->order >= 3)
            arun_parm_error(337, 0, "invalid array for transpose");
        else
            result = aval_transpose_array(v);
    } else if (v && Avalzvvar && v->type == Avalzvvar) {
        // A failure has been reported by the dataset layer.
        result = aexpr_transpose_dataset(v);
    } else {
        arun_parm_error(304, 0, "wrong type of parameter");
    }
    aval_free_value(v);
    replace_operands(result);
}

void substitute_opr(int)
{
    push_owned(aval_create_string(""));
    advance();
}

void seq_opr(int)
{
    int n = count() - firstParm;
    if (n == 0) {
        push_owned(avoc_create_member("*"));
        advance();
        return;
    }
    std::vector<Value *> operands;
    for (int i = 0; i < n; ++i)
        operands.push_back(current_of(stack[(size_t)firstParm + i]));
    auto finish = [&](Value *result) {
        for (Value *v : operands)
            aval_free_value(v);
        drop_from(firstParm);
        push_owned(result);
        advance();
    };
    if (n > 3)
        return finish(nullptr);
    bool anyReal = false, allInt = true;
    for (Value *v : operands) {
        anyReal = anyReal || aval_type(v) == AvalReal;
        allInt = allInt && aval_type(v) == AvalInteger;
    }
    Value *start = operands[0], *stop = operands[n == 3 ? 2 : n - 1], *step = n == 3 ? operands[1] : nullptr;
    if (anyReal) {
        double values[3] = {0, 0, 0};
        Value *parts[3] = {start, stop, step};
        for (int i = 0; i < 3; ++i) {
            if (!parts[i])
                continue;
            Value *r = aval_copy_value(parts[i], AvalReal);
            if (!r)
                return finish(nullptr);
            aval_real_value(r, &values[i]);
            aval_free_value(r);
        }
        if (!step)
            values[2] = values[0] > values[1] ? -1.0 : 1.0;
        if (values[2] == 0 || (values[2] < 0 && values[0] < values[1]) || (values[2] > 0 && values[0] > values[1])) {
            aerr_set("KSL", 341, "Invalid step in sequence", "%f", values[2]);
            return;
        }
        return finish(aval_create_realseq(values[0], values[1], values[2]));
    }
    if (!allInt)
        return finish(nullptr);
    int32_t a = 0, b = 0, s = 0;
    aval_integer_value(start, &a);
    aval_integer_value(stop, &b);
    if (step)
        aval_integer_value(step, &s);
    else
        s = b < a ? -1 : 1;
    if (s == 0 || (s < 0 && a < b) || (s > 0 && a > b)) {
        aerr_set("KSL", 341, "Invalid step in sequence", "%d", s);
        return;
    }
    finish(aval_create_intseq(a, b, s));
}

// Dimension queues: one stack of levels for "new array" and one for "new
// array2". A level is opened around each call made through an argument list,
// so an array built inside the call does not take the caller's dimensions;
// "push array dim" numbers the dimensions of the level's queue, and building
// an array takes the first of them off.
struct DimQueueStack {
    std::vector<ArunDimQueue *> levels;
    int index = -1;
    ArunDimQueue **current;
    // The levels are kept for reuse over a session and released with it.
    ~DimQueueStack()
    {
        for (ArunDimQueue *level : levels)
            if (level) {
                std::free(level->items);
                std::free(level);
            }
    }
};
DimQueueStack dimQueues[2] = {{{}, -1, &DimQueue}, {{}, -1, &DimQueue2}};
// A queue holds at most this many dimensions (nesting deeper than the
// parser's stacks allow): a run of markers no array consumes, possible only in
// a damaged token file, stops with an error instead of growing without end.
constexpr int32_t kMaxQueuedDimensions = 4096;

void push_dim_level(DimQueueStack &q)
{
    ++q.index;
    if (q.index >= (int)q.levels.size())
        q.levels.resize(q.levels.size() + 20, nullptr);
    if (ArunDimQueue *level = q.levels[(size_t)q.index])
        level->count = -1;
}

void pop_dim_level(DimQueueStack &q)
{
    if (q.index < 0)
        return;
    --q.index;
    if (q.index >= 0)
        *q.current = q.levels[(size_t)q.index];
}

// A top-level run starts with an empty outermost queue (unless a caller holds
// a level of its own open): markers a failed or unbalanced list left behind do
// not pile up over a session.
void reset_dim_queues()
{
    for (DimQueueStack &q : dimQueues)
        if (q.index <= 0 && !q.levels.empty() && q.levels[0])
            q.levels[0]->count = -1;
}

void push_dim_opr(int op)
{
    DimQueueStack &q = dimQueues[op == 53 ? 0 : 1];
    if (q.index < 0)
        push_dim_level(q);
    ArunDimQueue *&level = q.levels[(size_t)q.index];
    if (!level) {
        level = static_cast<ArunDimQueue *>(std::calloc(1, sizeof(ArunDimQueue)));
        if (level) {
            level->items = static_cast<int32_t *>(std::calloc(10, sizeof(int32_t)));
            level->capacity = 10;
            level->count = -1;
        }
        if (!level || !level->items)
            aerr_memory_error();
    }
    if (level->count + 1 >= kMaxQueuedDimensions) {
        set_error(16, "array dimensions nested too deeply");
        return;
    }
    if (++level->count >= level->capacity) {
        auto *items = static_cast<int32_t *>(std::realloc(level->items, sizeof(int32_t) * (size_t)(level->capacity + 10)));
        if (!items)
            aerr_memory_error();
        level->items = items;
        level->capacity += 10;
    }
    for (int32_t k = 0; k <= level->count; ++k)
        level->items[k] = k;
    *q.current = level;
    advance();
}

// Building an array takes the first queued dimension of its kind off, so the
// markers of every array built balance (the "new array2" rows and matrix too).
void shift_dim_queue(ArunDimQueue *queue)
{
    if (!queue || queue->count < 0)
        return;
    for (int32_t k = 0; k < queue->count; ++k)
        queue->items[k] = queue->items[k + 1];
    --queue->count;
}

// Builds an array from the operands: nested arrays give more dimensions, a
// sequence gives its values.
// Whether the operands of a brace or bracket list are a dataset concatenation:
// inside an expression context always, elsewhere when an item is a dataset value.
bool dataset_list()
{
    if (!Avalzvvar || !Avalzvvar->query || count() <= firstParm)
        return false;
    if (ArunExpressionContextActive)
        return true;
    bool found = false;
    for (int i = firstParm; i < count() && !found; ++i) {
        Value *v = current_of(stack[(size_t)i]);
        found = v && v->type == Avalzvvar;
        aval_free_value(v);
    }
    return found;
}

void new_array_opr(int op)
{
    if (dataset_list()) {
        // Braces (46) join leaves, brackets join points; the dataset type's
        // query takes the operands and the order off the queue of its form.
        Value *result = nullptr;
        int ok = Avalzvvar->query(nullptr, op == 46 ? 12 : 15, &result);
        drop_from(firstParm);
        if (!ok || !result) {
            aval_free_value(result);
            if (!AerrFlag)
                set_error(338, "invalid element for array");
            return;
        }
        push_owned(result);
        advance();
        return;
    }
    shift_dim_queue(op == 46 ? DimQueue : DimQueue2);
    int n = count() - firstParm;
    if (n == 0) {
        arun_parm_error(322, 0, "empty array");
        push_owned(nullptr);
        advance();
        return;
    }
    Value *last = current_of(stack.back());
    auto fail = [&](int number, const char *message, int index) {
        aval_free_value(last);
        arun_parm_error(number, index, message);
    };
    int32_t s0, s1, s2;
    double r0, r1, r2;
    std::vector<Value *> elements;
    TYPE_DEFINITION *elementType;
    std::vector<int32_t> limits;
    if (aval_get_intseq_limits(last, &s0, &s1, &s2) || aval_get_realseq_limits(last, &r0, &r1, &r2)) {
        bool isInt = last->type == AvalIntSeq;
        elementType = isInt ? AvalInteger : AvalReal;
        long total = isInt ? ((long)s1 - s0) / s2 + 1 : (long)std::floor((r1 - r0) / r2 + 1e-9) + 1;
        if (total < 1 || total > 10000000)
            return fail(322, "empty array", 0);
        for (long i = 0; i < total; ++i)
            elements.push_back(isInt ? aval_create_raw_integer((int32_t)(s0 + i * s2)) : aval_create_raw_real(r0 + (double)i * r2));
        limits = {0, (int32_t)total - 1};
    } else {
        AvalArrayData *inner = aval_array_data(last);
        elementType = inner ? inner->elementType : aval_type(last);
        if (elementType != AvalInteger && elementType != AvalReal && elementType != AvalComplex)
            return fail(338, "invalid element for array", n - 1);
        limits = {0, n - 1};
        if (inner)
            for (int d = 0; d < inner->order; ++d) {
                limits.push_back(inner->limits[2 * d]);
                limits.push_back(inner->limits[2 * d + 1]);
            }
        for (int i = 0; i < n; ++i)
            elements.push_back(current_of(stack[(size_t)firstParm + i]));
    }
    aval_free_value(last);
    // Common element type of every element.
    int order = (int)limits.size() / 2;
    for (size_t i = 0; i < elements.size(); ++i) {
        Value *e = elements[i];
        AvalArrayData *sub = aval_array_data(e);
        TYPE_DEFINITION *t = sub ? sub->elementType : aval_type(e);
        if (order > 1 && !sub) {
            for (Value *x : elements)
                aval_free_value(x);
            arun_parm_error(324, (int)i, "multi-dimension array not balanced");
            return;
        }
        int pair = levelStates[class_of(elementType)][class_of(t)];
        TYPE_DEFINITION *common = class_type(pair >= 3 && pair <= 7 ? std::max(pair, 5) : 0);
        if (!common) {
            for (Value *x : elements)
                aval_free_value(x);
            arun_parm_error(t == AvalString || !t ? 338 : 323, (int)i,
                            t == AvalString || !t ? "invalid element for array" : "array element mismatch");
            return;
        }
        elementType = common;
    }
    Value *array = aval_create_array(elementType, order, limits.data());
    AvalArrayData *a = aval_array_data(array);
    long innerCount = a ? aval_array_count(a) / (long)elements.size() : 0;
    for (size_t i = 0; a && i < elements.size() && !AerrFlag; ++i) {
        AvalArrayData *sub = aval_array_data(elements[i]);
        if (sub) {
            AvalArrayData probe{a->elementType, a->order, a->limits, nullptr};
            if (!aval_equal_limits(&probe, sub, 1)) {
                arun_parm_error(324, (int)i, "multi-dimension array not balanced");
                break;
            }
            for (long k = 0; k < innerCount; ++k) {
                Value *e = aval_array_element(sub, k);
                aval_array_store(a, (long)i * innerCount + k, e);
                aval_free_value(e);
            }
        } else if (!aval_array_store(a, (long)i, elements[i])) {
            arun_parm_error(323, (int)i, "array element mismatch");
        }
    }
    for (Value *x : elements)
        aval_free_value(x);
    if (AerrFlag) {
        aval_free_value(array);
        return;
    }
    drop_from(firstParm);
    push_owned(array);
    advance();
}

void struct_opr(int)
{
    int n = count() - firstParm;
    if (n == 0) {
        arun_parm_error(326, 0, "expecting access modifier");
        push_owned(nullptr);
        advance();
        return;
    }
    Value *m = aval_create_modifier(n, 0);
    push_owned(m);
    advance();
}

void struct2_opr(int op)
{
    int n = count() - firstParm;
    if (firstParm >= 1) {
        Value *below = stack[(size_t)firstParm - 1];
        bool isFunction = false;
        if (aval_ends_in_call_access(below)) {
            // A call of what an earlier call returns: f(1)(2).
            isFunction = true;
        } else if (below && below->type != AvalModifier && below->type->get) {
            Value *v = below->type->get(below, 0, nullptr);
            isFunction = aprg_function_data(v) != nullptr;
            aval_free_value(v);
            AerrFlag = 0;
        }
        if (isFunction) {
            // A call whose result is the whole access is made here; one whose
            // result takes further accesses (f(1)[0]) is left to the access
            // path, which makes the call when it is read, and so is every
            // call of an expression tree's path (the tree has no instruction
            // behind the path to continue at).
            Instruction *next = currInst->next;
            if (!ArunTreeAccessPath && !aval_ends_in_call_access(below) &&
                (!next || next->kind == 0 || next->kind == 48)) {
                --firstParm;
                funct_opr(18);
                return;
            }
            push_owned(aval_create_call_access(n));
            advance();
            return;
        }
    }
    push_owned(aval_create_modifier(n, 3));
    advance();
}

const OperatorRow opList[66] = {
    {"null operation", null_opr, -1, 0, 1},     {"logical OR", logical_opr, 2, 1, 1},
    {"logical AND", logical_opr, 2, 1, 1},      {"logical NOT", logical_opr, 1, 1, 1},
    {"equal", compare_opr, 2, 1, 1},            {"not equal", compare_opr, 2, 1, 1},
    {"greater or equal", compare_opr, 2, 1, 1}, {"less than or equal", compare_opr, 2, 1, 1},
    {"greater than", compare_opr, 2, 1, 1},     {"less than", compare_opr, 2, 1, 1},
    {"add", math_bin_opr, 2, 1, 1},             {"subtract", math_bin_opr, 2, 1, 1},
    {"multiply", math_bin_opr, 2, 1, 1},        {"modulo", math_bin_opr, 2, 1, 1},
    {"divide", math_bin_opr, 2, 1, 1},          {"negate", math_unary_opr, 1, 1, 1},
    {"assignment", set_opr, 2, 1, 1},           {"dereference", deref_opr, 1, 1, 1},
    {"function call", funct_opr, -1, 1, 1},     {"command", funct_opr, -1, 0, 1},
    {"return", return_opr, 1, 1, 1},            {"branch", branch_opr, 1, 0, 2},
    {"literal", literal_opr, 0, 1, 0},          {"argument", argument_opr, 0, 1, 0},
    {"local", local_opr, 0, 1, 0},              {"and", math_bin_opr, 2, 1, 1},
    {"xor", math_bin_opr, 2, 1, 1},             {"or", math_bin_opr, 2, 1, 1},
    {"complement", math_unary_opr, 1, 1, 1},    {"lshift", math_bin_opr, 2, 1, 1},
    {"rshift", math_bin_opr, 2, 1, 1},          {"preincrement", increment_opr, 1, 1, 1},
    {"predecrement", increment_opr, 1, 1, 1},   {"postincrement", increment_opr, 1, 1, 1},
    {"postdecrement", increment_opr, 1, 1, 1},  {"over", over_opr, 2, 3, 1},
    {"dup", dup_opr, 1, 2, 1},                  {"swap", swap_opr, 2, 2, 1},
    {"dup2", dup2_opr, 2, 3, 1},                {"dereference2", deref2_opr, 2, 2, 1},
    {"drop", drop_opr, 1, 0, 1},                {"decl local", add_local_opr, 0, 0, 0},
    {"xlocal", drop_local_opr, 0, 0, 0},        {"pow", math_bin_opr, 2, 1, 1},
    {"branch table", branch_table_opr, 1, 0, 2}, {"seq", seq_opr, -1, 1, 1},
    {"new array", new_array_opr, -1, 1, 1},     {"leave", leave_opr, -1, 1, 1},
    {"struct", struct_opr, -1, 1, 1},           {"transpose", trans_opr, 1, 1, 1},
    {"dot multiply", math_bin_opr, 2, 1, 1},    {"dot divide", math_bin_opr, 2, 1, 1},
    {"dot power", math_bin_opr, 2, 1, 1},       {"push array dim", push_dim_opr, 0, 0, 1},
    {"dot add", math_bin_opr, 2, 1, 1},         {"dot sub", math_bin_opr, 2, 1, 1},
    {"struct2", struct2_opr, -1, 1, 1},         {"substitute", substitute_opr, 0, 0, 1},
    {"new array2", new_array_opr, -1, 1, 1},    {"if operator", if_opr, -1, 0, 1},
    {"end if operator", marker_opr, -1, 0, 1},  {"inline if operator", marker_opr, -1, 0, 1},
    {"logical and marker", logic_marker_opr, -1, 0, 1}, {"logical or marker", logic_marker_opr, -1, 0, 1},
    {"push array dim", push_dim_opr, 0, 0, 1},  {"else operator", marker_opr, -1, 0, 1},
};

} // namespace ksl_run

using namespace ksl_run;

int arun_take_dim_order(int leaf_form)
{
    ArunDimQueue *queue = leaf_form ? DimQueue : DimQueue2;
    int order = queue && queue->count >= 0 ? queue->items[0] : 0;
    shift_dim_queue(queue);
    return order;
}

int arun_temp_parm_count() { return count() - firstParm; }

void arun_install_fused_reduction(ArunFusedReduction hook) { fusedReduction = hook; }
ArunFusedReduction arun_fused_reduction() { return fusedReduction; }

void arun_push_DimQueue1() { push_dim_level(dimQueues[0]); }
void arun_push_DimQueue2() { push_dim_level(dimQueues[1]); }
void arun_pop_DimQueue1() { pop_dim_level(dimQueues[0]); }
void arun_pop_DimQueue2() { pop_dim_level(dimQueues[1]); }
