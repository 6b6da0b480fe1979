// The flattened form of an expression: the tree walk of sym_eval.cpp written
// out as a list of steps over a stack of value records. Each step is one of
// the walk's: the same arithmetic on the same operand records, the same
// argument records handed to the same function calls (shared where the walk
// shares them), the same truth tests and branches, with the engine state
// that functions read set as the walk sets it. Only the bookkeeping of the
// walk (its recursion, the chain vectors, the operand counting and the fold
// look-up of every call) is gone, and the arithmetic of two real scalars is
// written here with the very expressions sym_arith.cpp evaluates for them.
#include "sym/sym_flat.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "sym/sym_internal.h"
#include "utils/dq.h"

namespace {

enum Op : unsigned char {
    kConstant,         // a copy of the node's constant
    kSharedConstant,   // a call argument: the constant's record itself
    kVariable,         // sym_evaluate of the node's entry
    kArgumentVariable, // a call argument naming an entry: a set variable's record itself, else evaluated
    kNegate,
    kBinary,           // code: the operator
    kNot,
    kShortCircuit,     // and (code 1) / or (code 0): the left operand decides, else on to the right
    kTruth,            // the truth of the right operand of and/or
    kBranch,           // if: a false condition jumps to target
    kJump,
    kCallBegin,        // code: the argument count
    kCallEnd,          // code: the argument count
    // Fused steps of the common shapes, each doing what the steps it stands
    // for do, in their order (but for the copy of a scalar constant, which
    // has no effect of its own and is made when the operator needs it):
    kBinaryConstantLeft,  // a binary operator whose left operand is a constant
    kBinaryConstantRight, // a binary operator whose right operand is a constant
    kCall,                // a call whose arguments are all constants or entry names
};

struct Instruction {
    Op op;
    int code;
    int depth;  // the node's depth in the walk's nesting (the root 0)
    int target; // a jump's destination; a call's first argument record
    sym_tree *node;
};

// A scalar constant that owns nothing: the steps read a copy of its record
// kept with them (the tree's records change only with the tree, which
// remakes the list), so an evaluation does not go back into the tree.
bool plain_value(const ip_pvalue *value)
{
    return value->ndims <= 0 && value->type != SYM_UNDEFINED && value->type != SYM_POINTER;
}

// An argument of a fused call: a constant (its record copied when plain) or
// a node naming an entry.
struct CallArgument {
    sym_tree *value;
    ip_pvalue constant;
    unsigned char kind; // 0 a plain constant, 1 another constant, 2 an entry
};

// A step of the scalar form: a constant, an answered call, the negation of
// a real, an operator of two scalars. The type of every operand is known
// when the form is made (calls and operators give reals), so each operator
// step already knows which of scalar_arithmetic's expressions it is.
enum ScalarOp : unsigned char { kScalarConstant, kScalarCall, kScalarNegate, kScalarOperator };

// Where an operator's operands are: both on the stack, or one of them the
// step's constant.
enum ScalarOperands : unsigned char { kStackOperands, kConstantLeft, kConstantRight };

// A scalar value: `r` of a real, `i` of an integer.
struct ScalarValue {
    double r;
    int i;
};

struct ScalarStep {
    ScalarOp op;
    ScalarOperands operands;
    bool integer_left, integer_right; // an operator's operand types
    int code;  // the operator; a call's slot
    int index; // a call's first named entry in `scalar_entries`
    int count; // a call's named entries
    const sym_entry *function;
    ScalarValue constant;
};

constexpr int kScalarMostHeight = 32;

struct Frame {
    sym_tree *call;
    int attribute;  // the argument attribute the call's arguments replaced
    bool pushed;    // the call is on the engine's call stack
};

} // namespace

struct SymFlatProgram {
    sym_tree *tree = nullptr;
    std::vector<Instruction> code;
    std::vector<CallArgument> arguments;
    std::vector<ip_pvalue> constants;
    int most_depth = 0;
    std::vector<ip_pvalue> values;
    std::vector<unsigned char> shared;
    std::vector<Frame> frames;
    bool running = false;
    // The scalar form, made at the first scalar evaluation.
    std::vector<ScalarStep> scalar;
    std::vector<const sym_tree *> scalar_entries;
    bool scalar_made = false, scalar_usable = false;
};

namespace {

// Writes a tree out; false for a tree that keeps the tree walk. Recursion
// follows the walk's own nesting and stops at kSymFlatMostDepth; chains of
// the four arithmetic operators and argument lists are followed in loops.
class Writer {
public:
    explicit Writer(SymFlatProgram &program) : program_(program) {}

    bool write(sym_tree *root)
    {
        if (!emit(root, 0) || height_ != 1)
            return false;
        program_.values.assign((size_t)most_height_, ip_pvalue{});
        program_.shared.assign((size_t)most_height_, 0);
        program_.frames.assign((size_t)std::max(most_frames_, 1), Frame{});
        return true;
    }

private:
    int add(Op op, sym_tree *node, int depth, int code = 0)
    {
        program_.code.push_back(Instruction{op, code, depth, -1, node});
        return (int)program_.code.size() - 1;
    }
    void push()
    {
        ++height_;
        most_height_ = std::max(most_height_, height_);
    }
    void land(int jump) { program_.code[(size_t)jump].target = (int)program_.code.size(); }

    static bool is_chain(const sym_tree *node)
    {
        return node && node->kind >= SYM_ADD && node->kind <= SYM_DIVIDE;
    }

    bool emit(sym_tree *node, int depth)
    {
        if (!node || depth > kSymFlatMostDepth)
            return false;
        program_.most_depth = std::max(program_.most_depth, depth);
        switch (node->kind) {
        case SYM_CONSTANT:
            if (plain_constant(node))
                keep_constant(add(kConstant, node, depth), node);
            else
                add(kConstant, node, depth);
            push();
            return true;
        case SYM_VARIABLE:
            add(kVariable, node, depth);
            push();
            return true;
        case SYM_FUNCTION_CALL:
            return emit_call(node, depth);
        case SYM_NEGATE:
        case SYM_NOT:
            if (!emit(node->left.sub, depth + 1))
                return false;
            add(node->kind == SYM_NEGATE ? kNegate : kNot, node, depth);
            return true;
        case SYM_ADD: case SYM_SUBTRACT: case SYM_MULTIPLY: case SYM_DIVIDE:
            if (is_chain(node->left.sub))
                return emit_chain(node, depth);
            [[fallthrough]];
        case SYM_POWER:
        case SYM_EQUALS: case SYM_NOTEQUALS: case SYM_GREATER: case SYM_LESS:
        case SYM_GREATER_EQUAL: case SYM_LESS_EQUAL:
            return emit_binary(node, node->left.sub, depth);
        case SYM_AND:
        case SYM_OR: {
            if (!emit(node->left.sub, depth + 1))
                return false;
            int decided = add(kShortCircuit, node, depth, node->kind == SYM_AND);
            --height_;
            if (!emit(node->right, depth + 1))
                return false;
            add(kTruth, node, depth);
            land(decided);
            return true;
        }
        case SYM_IF: {
            sym_tree *pair = node->right;
            if (!pair || pair->kind != SYM_THEN_ELSE)
                return false;
            if (!emit(node->left.sub, depth + 1))
                return false;
            int otherwise = add(kBranch, node, depth);
            --height_;
            if (!emit(pair->left.sub, depth + 1))
                return false;
            int done = add(kJump, node, depth);
            --height_;
            land(otherwise);
            if (!emit(pair->right, depth + 1))
                return false;
            land(done);
            return true;
        }
        default:
            // Array members, contexts and argument values stay with the walk.
            return false;
        }
    }

    // A chain leaning left: its innermost left operand, then each link's
    // right operand and operator from the inside out, all one level below
    // the outermost link (as the walk evaluates it).
    bool emit_chain(sym_tree *node, int depth)
    {
        std::vector<sym_tree *> chain;
        for (sym_tree *link = node; is_chain(link); link = link->left.sub)
            chain.push_back(link);
        if (!emit_binary(chain.back(), chain.back()->left.sub, depth))
            return false;
        for (auto link = chain.rbegin() + 1; link != chain.rend(); ++link)
            if (!emit_binary(*link, nullptr, depth))
                return false;
        return true;
    }

    static bool plain_constant(const sym_tree *node)
    {
        return node && node->kind == SYM_CONSTANT && plain_value(node->left.value);
    }

    // Keeps a copy of a plain constant's record with the step (its index in
    // the step's target).
    void keep_constant(int step, const sym_tree *constant)
    {
        program_.code[(size_t)step].target = (int)program_.constants.size();
        program_.constants.push_back(*constant->left.value);
    }

    // A binary node: its left operand (none when the stack holds it already,
    // in a chain), its right operand, the operator.
    bool emit_binary(sym_tree *node, sym_tree *left, int depth)
    {
        if (left && plain_constant(left) && !plain_constant(node->right)) {
            program_.most_depth = std::max(program_.most_depth, depth + 1);
            if (!emit(node->right, depth + 1))
                return false;
            keep_constant(add(kBinaryConstantLeft, node, depth, node->kind), left);
            return true;
        }
        if (left && !emit(left, depth + 1))
            return false;
        if (plain_constant(node->right)) {
            program_.most_depth = std::max(program_.most_depth, depth + 1);
            keep_constant(add(kBinaryConstantRight, node, depth, node->kind), node->right);
            return true;
        }
        if (!emit(node->right, depth + 1))
            return false;
        add(kBinary, node, depth, node->kind);
        --height_;
        return true;
    }

    bool emit_call(sym_tree *node, int depth)
    {
        sym_entry *function = node->left.entry;
        if (!function || (node->right && sym_function_has_call_fold(function)))
            return false;
        int count = 0;
        for (sym_tree *argument = node->right; argument; argument = argument->right) {
            if (!argument->left.sub)
                return false;
            ++count;
        }
        bool plain = true;
        for (sym_tree *argument = node->right; argument; argument = argument->right)
            plain = plain && (argument->left.sub->kind == SYM_CONSTANT || argument->left.sub->kind == SYM_VARIABLE);
        if (plain) {
            program_.most_depth = std::max(program_.most_depth, depth + 1);
            int call = add(kCall, node, depth, count);
            program_.code[(size_t)call].target = (int)program_.arguments.size();
            for (sym_tree *argument = node->right; argument; argument = argument->right) {
                sym_tree *value = argument->left.sub;
                CallArgument described{value, ip_pvalue{}, 2};
                if (value->kind == SYM_CONSTANT) {
                    described.kind = plain_value(value->left.value) ? 0 : 1;
                    described.constant = *value->left.value;
                }
                program_.arguments.push_back(described);
            }
            ++frames_;
            most_frames_ = std::max(most_frames_, frames_);
            --frames_;
            for (int k = 0; k < count; ++k)
                push();
            height_ -= count;
            push();
            return true;
        }
        add(kCallBegin, node, depth, count);
        ++frames_;
        most_frames_ = std::max(most_frames_, frames_);
        for (sym_tree *argument = node->right; argument; argument = argument->right) {
            sym_tree *value = argument->left.sub;
            if (value->kind == SYM_CONSTANT) {
                add(kSharedConstant, value, depth + 1);
                push();
            } else if (value->kind == SYM_VARIABLE) {
                program_.most_depth = std::max(program_.most_depth, depth + 1);
                add(kArgumentVariable, value, depth + 1);
                push();
            } else if (!emit(value, depth + 1)) {
                return false;
            }
        }
        add(kCallEnd, node, depth, count);
        height_ -= count;
        push();
        --frames_;
        return true;
    }

    SymFlatProgram &program_;
    int height_ = 0, most_height_ = 0;
    int frames_ = 0, most_frames_ = 0;
};

// Two real or integer scalars combined as sym_arith.cpp combines them where
// that gives no status: the same expression of the same operands, without
// the operation's dispatch. False leaves the operation to it.
bool scalar_arithmetic(const ip_pvalue &l, const ip_pvalue &r, int code, double *out)
{
    if (l.ndims != 0 || r.ndims != 0)
        return false;
    const bool real_l = l.type == SYM_REAL, real_r = r.type == SYM_REAL;
    switch (code) {
    case SYM_ADD:
        if (!real_l || !real_r)
            return false;
        *out = l.value.r + r.value.r;
        return true;
    case SYM_SUBTRACT:
        if (!real_l || !real_r)
            return false;
        *out = l.value.r - r.value.r;
        return true;
    case SYM_MULTIPLY:
        // The operand of the higher type times the other made real.
        if (real_l && real_r)
            *out = l.value.r * r.value.r;
        else if (real_l && r.type == SYM_INTEGER)
            *out = l.value.r * double(r.value.i);
        else if (real_r && l.type == SYM_INTEGER)
            *out = r.value.r * double(l.value.i);
        else
            return false;
        return true;
    case SYM_DIVIDE:
        if (!real_l || !real_r || r.value.r == 0.0)
            return false;
        *out = l.value.r / r.value.r;
        return true;
    case SYM_POWER: {
        if (!real_l && l.type != SYM_INTEGER)
            return false;
        const double b = real_l ? l.value.r : double(l.value.i);
        if (r.type == SYM_INTEGER && b != 0.0)
            *out = ipow(b, r.value.i);
        else if (real_r && b > 0.0)
            *out = std::pow(b, r.value.r);
        else
            return false;
        return true;
    }
    default:
        return false;
    }
}

// A real scalar written field by field, the bytes of a cleared record
// holding it (a whole-record copy would read back the narrow stores).
void store_real(ip_pvalue *slot, double x)
{
    slot->type = SYM_REAL;
    slot->ndims = 0;
    slot->dims = nullptr;
    slot->value.c[0] = x;
    slot->value.c[1] = 0.0;
}

// A record copied field by field, for one just written field by field by
// a function: a whole-record copy would wait on those narrow stores.
void move_record(ip_pvalue *to, const ip_pvalue *from)
{
    to->type = from->type;
    to->ndims = from->ndims;
    to->dims = from->dims;
    // The two halves apart: a value is stored one word at a time.
    std::memcpy(&to->value.c[0], &from->value.c[0], sizeof(double));
    std::memcpy(&to->value.c[1], &from->value.c[1], sizeof(double));
}

void set_truth(ip_pvalue *value, int truth)
{
    value->type = SYM_INTEGER;
    value->ndims = 0;
    value->value.i = truth;
}

// The walk of the program's tree into `result` (which starts cleared): what
// do_evaluate_tree(result, tree) does, step by step.
int run(SymFlatProgram &program, ip_pvalue *result)
{
    const int base = gSym->evaluation_depth;
    sym_tree *const kept_node = gSym->node_under_evaluation;
    ip_pvalue *const v = program.values.data();
    unsigned char *const shared = program.shared.data();
    Frame *const frames = program.frames.data();
    const Instruction *const code = program.code.data();
    const CallArgument *const arguments = program.arguments.data();
    const ip_pvalue *const constants = program.constants.data();
    const size_t length = program.code.size();
    size_t top = 0, open = 0;
    auto enter = [&](const Instruction &step) {
        gSym->node_under_evaluation = step.node;
        gSym->evaluation_depth = base + step.depth + 1;
    };
    // A call's start: on the call stack, its count checked, its argument
    // attribute in force while its arguments are evaluated.
    auto begin_call = [&](const Instruction &step) {
        enter(step);
        bool pushed = gSym->call_stack != nullptr;
        if (pushed)
            dq_push(gSym->call_stack, step.node);
        sym_entry *function = step.node->left.entry;
        if (sym_checked_argument_count(function, step.code)) {
            if (pushed)
                dq_get(gSym->call_stack);
            return false;
        }
        frames[open++] = Frame{step.node, gSym->argument_attribute, pushed};
        gSym->argument_attribute = function->flags & SYM_ARGUMENT_ATTRIBUTE;
        return true;
    };
    // Its end: the function on the argument records, which are then given
    // back (shared ones only forgotten), and the call stack left.
    auto end_call = [&](const Instruction &step) {
        const Frame frame = frames[--open];
        gSym->argument_attribute = frame.attribute;
        sym_entry *function = step.node->left.entry;
        const size_t first = top - (size_t)step.code;
        ip_pvalue answer{};
        enter(step);
        sym_evaluate_function_body(&answer, function, step.code, v + first);
        int status = gsym_status;
        for (size_t k = first; k < top; ++k) {
            if (shared[k])
                v[k] = ip_pvalue{};
            else
                sym_clear_result(&v[k]);
            shared[k] = 0;
        }
        top = first;
        if (function->flags & SYM_ALWAYS_DIRTY)
            gSym->always_dirty = 1;
        if (frame.pushed)
            dq_get(gSym->call_stack);
        gsym_status = status;
        move_record(&v[top], &answer);
        shared[top] = 0;
        ++top;
    };
    for (size_t pc = 0; pc < length; ++pc) {
        const Instruction &step = code[pc];
        switch (step.op) {
        case kConstant: {
            // A scalar that owns nothing is copied as sym_copy_constant copies it.
            shared[top] = 0;
            if (step.target >= 0) {
                v[top] = constants[step.target];
            } else {
                const ip_pvalue *constant = step.node->left.value;
                v[top] = ip_pvalue{};
                sym_copy_constant(&v[top], constant);
            }
            ++top;
            break;
        }
        case kSharedConstant:
            v[top] = *step.node->left.value;
            shared[top] = 1;
            ++top;
            break;
        case kArgumentVariable:
            if (sym_argument_shares_variable(step.node)) {
                sym_entry *variable = step.node->left.entry;
                v[top] = variable->value;
                shared[top] = 1;
                ++top;
                if (variable->flags & SYM_ALWAYS_DIRTY)
                    gSym->always_dirty = 1;
                break;
            }
            [[fallthrough]];
        case kVariable:
            v[top] = ip_pvalue{};
            shared[top] = 0;
            enter(step);
            sym_evaluate(&v[top], step.node->left.entry);
            ++top;
            break;
        case kNegate:
            sym_negate_constant(&v[top - 1]);
            break;
        case kBinary: {
            double x;
            if (scalar_arithmetic(v[top - 2], v[top - 1], step.code, &x)) {
                store_real(&v[top - 2], x);
            } else {
                ip_pvalue combined{};
                sym_combine_operands(&combined, v[top - 2], v[top - 1], step.code);
                v[top - 2] = combined;
            }
            v[top - 1] = ip_pvalue{};
            --top;
            break;
        }
        case kShortCircuit: {
            int truth = constant_is_true(&v[top - 1]);
            if (gsym_status)
                break;
            sym_clear_result(&v[top - 1]);
            if (truth != step.code) {
                set_truth(&v[top - 1], truth);
                pc = (size_t)step.target - 1;
            } else {
                --top;
            }
            break;
        }
        case kNot:
        case kTruth: {
            int truth = constant_is_true(&v[top - 1]);
            if (step.op == kNot)
                truth = !truth;
            sym_clear_result(&v[top - 1]);
            if (gsym_status == 0)
                set_truth(&v[top - 1], truth);
            break;
        }
        case kBranch: {
            int truth = constant_is_true(&v[top - 1]);
            sym_clear_result(&v[top - 1]);
            --top;
            if (gsym_status == 0 && !truth)
                pc = (size_t)step.target - 1;
            break;
        }
        case kJump:
            pc = (size_t)step.target - 1;
            break;
        case kCallBegin:
            begin_call(step);
            break;
        case kCallEnd:
            end_call(step);
            break;
        case kCall:
            // The arguments as the walk fills them: constants and set
            // variables shared, any other entry evaluated one level down.
            if (!begin_call(step))
                break;
            for (int k = 0; k < step.code; ++k) {
                const CallArgument &argument = arguments[step.target + k];
                sym_tree *value = argument.value;
                if (argument.kind == 0) {
                    v[top] = argument.constant;
                    shared[top] = 1;
                } else if (argument.kind == 1) {
                    v[top] = *value->left.value;
                    shared[top] = 1;
                } else if (sym_argument_shares_variable(value)) {
                    v[top] = value->left.entry->value;
                    shared[top] = 1;
                    if (value->left.entry->flags & SYM_ALWAYS_DIRTY)
                        gSym->always_dirty = 1;
                } else {
                    v[top] = ip_pvalue{};
                    shared[top] = 0;
                    gSym->node_under_evaluation = value;
                    gSym->evaluation_depth = base + step.depth + 2;
                    sym_evaluate(&v[top], value->left.entry);
                }
                ++top;
                if (gsym_status)
                    goto failed;
            }
            end_call(step);
            break;
        case kBinaryConstantLeft:
        case kBinaryConstantRight: {
            const bool left = step.op == kBinaryConstantLeft;
            ip_pvalue copy = constants[step.target];
            ip_pvalue &l = left ? copy : v[top - 1];
            ip_pvalue &r = left ? v[top - 1] : copy;
            double x;
            if (scalar_arithmetic(l, r, step.code, &x)) {
                store_real(&v[top - 1], x);
            } else {
                ip_pvalue combined{};
                sym_combine_operands(&combined, l, r, step.code);
                v[top - 1] = combined;
            }
            break;
        }
        }
        if (gsym_status)
            goto failed;
    }
    move_record(result, &v[0]);
    v[0] = ip_pvalue{};
    gSym->node_under_evaluation = kept_node;
    gSym->evaluation_depth = base;
    return 0;

failed:
    // The walk unwinds the calls whose arguments were being evaluated: each
    // gives back the argument attribute, marks an always-dirty function and
    // leaves the call stack.
    const int status = gsym_status;
    while (open > 0) {
        const Frame frame = frames[--open];
        gSym->argument_attribute = frame.attribute;
        if (frame.call->left.entry->flags & SYM_ALWAYS_DIRTY)
            gSym->always_dirty = 1;
        if (frame.pushed)
            dq_get(gSym->call_stack);
    }
    for (size_t k = 0; k < top; ++k) {
        if (shared[k])
            v[k] = ip_pvalue{};
        else
            sym_clear_result(&v[k]);
        shared[k] = 0;
    }
    gSym->node_under_evaluation = kept_node;
    gSym->evaluation_depth = base;
    gsym_status = status;
    sym_clear_result(result);
    return status;
}


// A constant the scalar form reads as it is: a real or integer scalar.
bool scalar_constant(const ip_pvalue &value)
{
    return value.ndims == 0 && (value.type == SYM_REAL || value.type == SYM_INTEGER);
}

ScalarValue scalar_value(const ip_pvalue &value)
{
    return value.type == SYM_INTEGER ? ScalarValue{0.0, value.value.i} : ScalarValue{value.value.r, 0};
}

// Whether scalar_arithmetic can give the operator on operands of these
// types (at least for some values): the sum and difference of reals, the
// product of reals or of a real and an integer, the quotient of reals, any
// power of a real or integer.
bool scalar_operator(int code, bool integer_left, bool integer_right)
{
    switch (code) {
    case SYM_ADD:
    case SYM_SUBTRACT:
    case SYM_DIVIDE:
        return !integer_left && !integer_right;
    case SYM_MULTIPLY:
        return !integer_left || !integer_right;
    case SYM_POWER:
        return true;
    default:
        return false;
    }
}

// Writes the scalar form of the program's list, if it has one: the list's
// steps of constants, answered calls and operators, with what each call's
// start and end would check and mark. `integer` follows the types of the
// stack.
bool make_scalar(SymFlatProgram &program, SymFlatCalls &calls)
{
    std::vector<bool> integer;
    int slot = 0;
    std::vector<const ip_pvalue *> constants;
    for (const Instruction &step : program.code) {
        ScalarStep made{kScalarOperator, kStackOperands, false, false, step.code, 0, 0, nullptr, {0.0, 0}};
        switch (step.op) {
        case kConstant: {
            if (step.target < 0 || !scalar_constant(program.constants[(size_t)step.target]))
                return false;
            const ip_pvalue &constant = program.constants[(size_t)step.target];
            made.op = kScalarConstant;
            made.constant = scalar_value(constant);
            integer.push_back(constant.type == SYM_INTEGER);
            break;
        }
        case kCall: {
            // A function whose count is not checked and that is defined:
            // the call's start and the function body then check nothing.
            const sym_entry *function = step.node->left.entry;
            if (function->argument_count >= 0 || !(function->flags & SYM_DEFINED))
                return false;
            made.op = kScalarCall;
            made.code = slot;
            made.index = (int)program.scalar_entries.size();
            made.function = function;
            constants.assign((size_t)step.code, nullptr);
            for (int k = 0; k < step.code; ++k) {
                const CallArgument &argument = program.arguments[(size_t)(step.target + k)];
                if (argument.kind == 2) {
                    program.scalar_entries.push_back(argument.value);
                    ++made.count;
                } else {
                    constants[(size_t)k] = &argument.constant;
                }
            }
            if (!calls.bind(slot++, function, step.code, constants.data()))
                return false;
            integer.push_back(false);
            break;
        }
        case kBinary:
            if (integer.size() < 2)
                return false;
            made.integer_left = integer[integer.size() - 2];
            made.integer_right = integer.back();
            integer.pop_back();
            break;
        case kBinaryConstantLeft:
        case kBinaryConstantRight: {
            const ip_pvalue &constant = program.constants[(size_t)step.target];
            if (integer.empty() || !scalar_constant(constant))
                return false;
            const bool left = step.op == kBinaryConstantLeft;
            made.operands = left ? kConstantLeft : kConstantRight;
            made.constant = scalar_value(constant);
            made.integer_left = left ? constant.type == SYM_INTEGER : integer.back();
            made.integer_right = left ? integer.back() : constant.type == SYM_INTEGER;
            break;
        }
        case kNegate:
            if (integer.empty() || integer.back())
                return false;
            made.op = kScalarNegate;
            break;
        default:
            return false;
        }
        if (made.op == kScalarOperator) {
            if (!scalar_operator(made.code, made.integer_left, made.integer_right))
                return false;
            integer.back() = false;
        }
        if (integer.size() > (size_t)kScalarMostHeight)
            return false;
        program.scalar.push_back(made);
    }
    // A lone constant is the walk's copy of its record.
    return integer.size() == 1 && !(program.scalar.size() == 1 && program.scalar[0].op == kScalarConstant);
}

// One operator on scalars of the step's types: scalar_arithmetic's
// expression for them; false where it gives none.
inline bool scalar_operation(const ScalarStep &step, const ScalarValue &l, const ScalarValue &r, double *out)
{
    switch (step.code) {
    case SYM_ADD:
        *out = l.r + r.r;
        return true;
    case SYM_SUBTRACT:
        *out = l.r - r.r;
        return true;
    case SYM_MULTIPLY:
        if (step.integer_right)
            *out = l.r * double(r.i);
        else if (step.integer_left)
            *out = r.r * double(l.i);
        else
            *out = l.r * r.r;
        return true;
    case SYM_DIVIDE:
        if (r.r == 0.0)
            return false;
        *out = l.r / r.r;
        return true;
    default: {
        const double b = step.integer_left ? double(l.i) : l.r;
        if (step.integer_right && b != 0.0)
            *out = ipow(b, r.i);
        else if (!step.integer_right && b > 0.0)
            *out = std::pow(b, r.r);
        else
            return false;
        return true;
    }
    }
}

// A call's argument naming an entry is shared as the walk shares it (a set
// variable), and marks the accumulator when always dirty; false: the walk
// would evaluate the entry.
inline bool shared_entry(const sym_tree *argument, bool *marked)
{
    if (!sym_argument_shares_variable(argument))
        return false;
    if (argument->left.entry->flags & SYM_ALWAYS_DIRTY)
        *marked = true;
    return true;
}

// A stack entry of the perturbed run: the value now, and under each
// perturbation whose bit is in `moved` its own value (the others keep
// `now`).
struct PerturbedValue {
    ScalarValue now;
    unsigned moved;
    double under[kSymFlatMostPerturbations];
};

// The operator of a step on the values now (l, r) and under the
// perturbations that moved either (their bits in lm and rm, their values in
// lu and ru), into `now` and `under` (which may be lu or ru).
template <bool Perturbed>
[[gnu::always_inline]] inline bool perturbed_operation(const ScalarStep &step, const ScalarValue &l, unsigned lm, const double *lu,
                                const ScalarValue &r, unsigned rm, const double *ru, double *now, double *under)
{
    for (unsigned bits = Perturbed ? lm | rm : 0u; bits; bits &= bits - 1) {
        const int j = std::countr_zero(bits);
        const ScalarValue a = (lm >> j) & 1u ? ScalarValue{lu[j], 0} : l;
        const ScalarValue b = (rm >> j) & 1u ? ScalarValue{ru[j], 0} : r;
        if (!scalar_operation(step, a, b, &under[j]))
            return false;
    }
    return scalar_operation(step, l, r, now);
}

// The scalar form's run, now and under `count` perturbations in one pass:
// the values and whether the walk would have met an always-dirty function
// or variable; false where the walk would do more than the form does (an
// operation the scalar arithmetic leaves to the engine, a call its owner
// does not answer, an argument entry that is not a set variable). A call's
// perturbed answer counts as moved when its bits differ from the present
// one, and only what depends on a moved value is done again.
template <bool Perturbed>
bool run_scalar_form(const SymFlatProgram &program, SymFlatCalls &calls, int perturbations, double *value,
                     double *values, bool *dirty)
{
    // (The run without perturbations is written with none at all.)
    const int count = Perturbed ? perturbations : 0;
    PerturbedValue v[kScalarMostHeight];
    int top = 0;
    bool marked = false;
    const sym_tree *const *entries = program.scalar_entries.data();
    for (const ScalarStep &step : program.scalar) {
        switch (step.op) {
        case kScalarConstant:
            v[top].now = step.constant;
            v[top++].moved = 0;
            break;
        case kScalarCall: {
            for (int k = 0; k < step.count; ++k)
                if (!shared_entry(entries[step.index + k], &marked))
                    return false;
            PerturbedValue &called = v[top++];
            if (!(step.function->flags & SYM_DEFINED) || !calls.answer(step.code, &called.now.r))
                return false;
            called.moved = 0;
            if (count > 0 && !calls.perturbed_answers(step.code, count, called.under))
                return false;
            for (int j = 0; j < count; ++j)
                if (std::memcmp(&called.under[j], &called.now.r, sizeof(double)) != 0)
                    called.moved |= 1u << j;
            if (step.function->flags & SYM_ALWAYS_DIRTY)
                marked = true;
            break;
        }
        case kScalarNegate: {
            PerturbedValue &negated = v[top - 1];
            negated.now.r = -negated.now.r;
            for (unsigned bits = negated.moved; bits; bits &= bits - 1) {
                const int j = std::countr_zero(bits);
                negated.under[j] = -negated.under[j];
            }
            break;
        }
        case kScalarOperator:
            if (step.operands == kStackOperands) {
                PerturbedValue &l = v[top - 2];
                const PerturbedValue &r = v[top - 1];
                if (!perturbed_operation<Perturbed>(step, l.now, l.moved, l.under, r.now, r.moved, r.under, &l.now.r,
                                                    l.under))
                    return false;
                l.moved |= r.moved;
                --top;
            } else {
                PerturbedValue &operand = v[top - 1];
                const bool done =
                    step.operands == kConstantLeft
                        ? perturbed_operation<Perturbed>(step, step.constant, 0, nullptr, operand.now, operand.moved,
                                                         operand.under, &operand.now.r, operand.under)
                        : perturbed_operation<Perturbed>(step, operand.now, operand.moved, operand.under, step.constant,
                                                         0, nullptr, &operand.now.r, operand.under);
                if (!done)
                    return false;
            }
            break;
        }
    }
    *value = v[0].now.r;
    for (int j = 0; j < count; ++j)
        values[j] = v[0].moved & (1u << j) ? v[0].under[j] : v[0].now.r;
    *dirty = marked;
    return true;
}

bool run_scalar(const SymFlatProgram &program, SymFlatCalls &calls, double *value, bool *dirty)
{
    return run_scalar_form<false>(program, calls, 0, value, nullptr, dirty);
}

bool run_scalar_perturbed(const SymFlatProgram &program, SymFlatCalls &calls, int count, double *value,
                          double *values, bool *dirty)
{
    return run_scalar_form<true>(program, calls, count, value, values, dirty);
}

} // namespace

SymFlatExpression::SymFlatExpression() = default;

SymFlatExpression::SymFlatExpression(sym_entry *expression) : entry_(expression) {}

SymFlatExpression::~SymFlatExpression() = default;

SymFlatExpression::SymFlatExpression(SymFlatExpression &&other) noexcept = default;

SymFlatExpression &SymFlatExpression::operator=(SymFlatExpression &&other) noexcept = default;

void SymFlatExpression::remake()
{
    made_ = true;
    generation_ = sym_tree_generation;
    program_.reset();
    if (!entry_ || entry_->kind != SYM_KIND_EXPRESSION || !entry_->tree)
        return;
    try {
        auto program = std::make_unique<SymFlatProgram>();
        program->tree = entry_->tree;
        if (Writer(*program).write(entry_->tree))
            program_ = std::move(program);
    } catch (const std::bad_alloc &) {
        program_.reset();
    }
}

namespace {

// Whether the list of a dirty expression runs now (else sym_evaluate goes
// its own way): a defined, dirty expression whose walk stays under the
// depth limit.
inline bool list_runs(const sym_entry *entry, const SymFlatProgram *program)
{
    return program && gSym && entry->kind == SYM_KIND_EXPRESSION && (entry->flags & SYM_DEFINED) &&
           (entry->flags & (SYM_DIRTY | SYM_ALWAYS_DIRTY)) &&
           gSym->evaluation_depth + program->most_depth < SYM_MAX_EVALUATION_DEPTH;
}

} // namespace

int SymFlatExpression::evaluate(ip_pvalue *result)
{
    // An evaluation inside this one's run (from a function it calls) keeps
    // the list as it is and walks the tree.
    if (program_ && program_->running)
        return sym_evaluate(result, entry_);
    flattened_ = false;
    if (!made_ || generation_ != sym_tree_generation || (program_ && program_->tree != entry_->tree))
        remake();
    sym_entry *entry = entry_;
    SymFlatProgram *program = program_.get();
    // Only a dirty expression walks its tree; anything else, or a walk that
    // would reach the depth limit, goes through sym_evaluate as it is.
    if (!list_runs(entry, program))
        return sym_evaluate(result, entry);
    flattened_ = true;
    gsym_status = 0;
    sym_clear_result(result);
    return sym_evaluate_and_cache(result, entry, [program](ip_pvalue *value) {
        program->running = true;
        run(*program, value);
        program->running = false;
    });
}

// The program with its scalar form made (when it has one), or null when
// the expression has no list or the list is running.
inline SymFlatProgram *SymFlatExpression::scalar_program(SymFlatCalls &calls)
{
    SymFlatProgram *program = program_.get();
    if (program && !program->running && made_ && generation_ == sym_tree_generation &&
        program->tree == entry_->tree && program->scalar_made)
        return program;
    return make_scalar_program(calls);
}

SymFlatProgram *SymFlatExpression::make_scalar_program(SymFlatCalls &calls)
{
    if (program_ && program_->running)
        return nullptr;
    if (!made_ || generation_ != sym_tree_generation || (program_ && program_->tree != entry_->tree))
        remake();
    SymFlatProgram *program = program_.get();
    if (!program)
        return nullptr;
    program->scalar_made = true;
    try {
        program->scalar_usable = make_scalar(*program, calls);
    } catch (const std::bad_alloc &) {
        program->scalar_usable = false;
    }
    if (!program->scalar_usable) {
        program->scalar.clear();
        program->scalar_entries.clear();
    }
    return program;
}

// What the list's run and sym_evaluate_and_cache leave after the scalar
// form gave `value`: the status cleared, the result, the cache of an
// expression that met nothing always dirty, the accumulator marked by what
// was met.
void SymFlatExpression::leave_scalar(ip_pvalue *result, double value, bool dirty)
{
    flattened_ = true;
    gsym_status = 0;
    // (sym_clear_result of a record that owns nothing only marks it empty.)
    if (result->ndims > 0 || result->type == SYM_POINTER)
        sym_clear_result(result);
    store_real(result, value);
    if (!(entry_->flags & SYM_ALWAYS_DIRTY) && !dirty) {
        entry_->flags &= ~SYM_DIRTY;
        sym_copy_constant(&entry_->value, result);
    }
    if (dirty)
        gSym->always_dirty = 1;
}

int SymFlatExpression::evaluate_scalar(ip_pvalue *result, SymFlatCalls &calls)
{
    SymFlatProgram *program = scalar_program(calls);
    double value;
    bool dirty = false;
    if (!program || !program->scalar_usable || !list_runs(entry_, program) ||
        !run_scalar(*program, calls, &value, &dirty))
        return evaluate(result);
    leave_scalar(result, value, dirty);
    return 0;
}

bool SymFlatExpression::evaluate_scalar_perturbed(double *value, int count, double *values, SymFlatCalls &calls)
{
    if (count < 0 || count > kSymFlatMostPerturbations)
        return false;
    SymFlatProgram *program = scalar_program(calls);
    bool dirty = false;
    if (!program || !program->scalar_usable || !list_runs(entry_, program) ||
        !run_scalar_perturbed(*program, calls, count, value, values, &dirty) || !dirty)
        return false;
    // Every evaluation leaves the same (the result records are the caller's
    // to drop, and what meets something always dirty keeps no cache).
    flattened_ = true;
    gsym_status = 0;
    gSym->always_dirty = 1;
    return true;
}
