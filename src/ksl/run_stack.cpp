// The script run-time's value stack and its call frames: pushing and dropping
// frames, the stack references through which an assignment writes an argument
// or a local, and the access of built-ins to their arguments, to the frames
// below them and to the operands of the running operation.
#include <cstdint>
#include <vector>

#include "ksl/ksl_internal.h"
#include "ksl/run_machine.h"
#include "qcl/aerr.h"

namespace ksl_run {

std::vector<Value *> stack;
std::vector<Frame> frames;
Instruction *currInst = nullptr;
Value *currFile = nullptr;
int firstParm = -1;
TYPE_DEFINITION *ArunStackRef = nullptr;
// The frame whose arguments and locals the references of an expression tree
// read while the tree is evaluated; -1 when none.
int exprFrame = -1;
// The number of frames when the innermost run of an instruction list began:
// code loaded and run from inside a built-in (load) runs above the
// built-in's frame without being its argument reading.
size_t runFrames = 1;

bool look_ahead(Instruction *from, int k, int opcode)
{
    while (from && k-- > 0)
        from = from->next;
    return from && from->kind == opcode;
}


void drop_from(int index)
{
    while (count() > index && count() > 0) {
        aval_free_value(stack.back());
        stack.pop_back();
    }
}

void set_error(int number, const char *message, const char *detail)
{
    aerr_set("KSL", number, message, "%s", detail);
}

// Stack references: assignment to an argument or local writes its slot.
Value *stackref_get(Value *ref, int n, AvalModEntry *entries)
{
    int index = *static_cast<int32_t *>(aval_value_data(ref));
    if (index < 0 || index >= count())
        return nullptr;
    Value *v = stack[(size_t)index];
    if (v && v->type->current)
        return v->type->current(v, 0, nullptr);
    if (n > 0 && v && v->type->get)
        return v->type->get(v, n, entries);
    return aval_dup_value(v);
}

int stackref_put(Value *ref, Value *newValue)
{
    int index = *static_cast<int32_t *>(aval_value_data(ref));
    if (index < 0 || index >= count())
        return 0;
    Value *old = stack[(size_t)index];
    stack[(size_t)index] = aval_dup_value(newValue);
    aval_free_value(old);
    return 1;
}

Value *new_stack_ref(int index) { return aval_allocf_value(ArunStackRef, &index); }

Value *current_of(Value *v)
{
    if (v && v->type->current)
        return v->type->current(v, 0, nullptr);
    return aval_dup_value(v);
}

int push_frame(int nargs, Value *fv)
{
    Frame &current = frame();
    if (count() - current.localBase - current.numLocals < nargs) {
        set_error(3, "parameter stack underflow");
        return 0;
    }
    if ((int)frames.size() >= kArunMaxFrames) {
        set_error(18, "function calls nested too deeply", "");
        return 0;
    }
    Frame f;
    f.base = count() - nargs;
    f.numArgs = nargs;
    f.localBase = count();
    f.returnInst = currInst;
    f.returnFile = currFile;
    if (AprgFunctionData *d = aprg_function_data(fv)) {
        f.function = aval_dup_value(d->name);
        f.builtin = !d->compiled;
        f.argNames = aval_dup_value(d->argNames);
        f.localNames = aval_dup_value(d->localNames);
        for (int i = 0; i < d->numLocals; ++i)
            push_owned(nullptr);
        f.numLocals = d->numLocals;
    }
    frames.push_back(f);
    return 1;
}

int drop_frame()
{
    if (frames.size() <= 1) {
        set_error(2, "frame stack empty");
        return 0;
    }
    Frame f = frame();
    if (count() >= f.base)
        drop_from(f.base);
    aval_free_value(f.function);
    aval_free_value(f.argNames);
    aval_free_value(f.localNames);
    frames.pop_back();
    currInst = f.returnInst;
    currFile = f.returnFile;
    return 1;
}

void drop_frames_to(size_t n)
{
    while (frames.size() > n && frames.size() > 1) {
        Frame f = frame();
        aval_free_value(f.function);
        aval_free_value(f.argNames);
        aval_free_value(f.localNames);
        frames.pop_back();
    }
}

} // namespace ksl_run

using namespace ksl_run;

Value *arun_push_temp(Value *v)
{
    stack.push_back(aval_dup_value(v));
    return v;
}

Value *arun_pop_temp()
{
    if (stack.empty()) {
        set_error(1, "value stack empty");
        return nullptr;
    }
    Value *v = stack.back();
    stack.pop_back();
    return v;
}

int arun_drop_temp(int n)
{
    if (n > count())
        return 0;
    drop_from(count() - n);
    return 1;
}

int arun_stack_count() { return count(); }


int arun_num_parm() { return frame().numArgs; }

TYPE_DEFINITION *arun_peek_parm(int i)
{
    Frame &f = frame();
    if (i < 0 || i >= f.numArgs)
        return nullptr;
    Value *v = current_of(stack[(size_t)(f.base + i)]);
    TYPE_DEFINITION *t = aval_type(v);
    aval_free_value(v);
    return t;
}

namespace {
bool missing(int i)
{
    Frame &f = frame();
    if (i < 0 || i >= f.numArgs) {
        arun_parm_error(13, i, "parameter missing");
        return true;
    }
    return false;
}
} // namespace

int arun_get_parm(int i, TYPE_DEFINITION **type, Value **value)
{
    if (missing(i))
        return 0;
    Value *v = current_of(stack[(size_t)(frame().base + i)]);
    if (AerrFlag) {
        aval_free_value(v);
        return 0;
    }
    *value = v;
    if (type)
        *type = aval_type(v);
    return 1;
}

int arun_get_typed_parm(int i, TYPE_DEFINITION *type, Value **value)
{
    TYPE_DEFINITION *t;
    Value *v;
    if (!arun_get_parm(i, &t, &v))
        return 0;
    Value *converted = aval_copy_value(v, type);
    aval_free_value(v);
    if (!converted) {
        arun_parm_error(304, i, "wrong type of parameter");
        return 0;
    }
    *value = converted;
    return 1;
}

namespace {
// Parameter i converted to `type`, or null: a parameter that cannot be
// converted is reported as error `number` with `text`.
Value *converted_parm(int i, TYPE_DEFINITION *type, int number, const char *text)
{
    TYPE_DEFINITION *t;
    Value *v;
    if (!arun_get_parm(i, &t, &v))
        return nullptr;
    Value *converted = aval_copy_value(v, type);
    aval_free_value(v);
    if (!converted)
        arun_parm_error(number, i, text);
    return converted;
}
} // namespace

namespace {
// Argument i converted to a scalar of `type` and read by `read` into *out; 0
// with the error `number`, `text` when it cannot be converted.
template <typename Scalar, typename Read>
int scalar_parm(int i, TYPE_DEFINITION *type, int number, const char *text, Scalar *out, Read read)
{
    Value *v = converted_parm(i, type, number, text);
    if (!v)
        return 0;
    read(v, out);
    aval_free_value(v);
    return 1;
}
} // namespace

int arun_get_int_parm(int i, int32_t *out)
{
    return scalar_parm(i, AvalInteger, 300, "integer value expected", out, aval_integer_value);
}

int arun_get_real_parm(int i, double *out)
{
    return scalar_parm(i, AvalReal, 301, "real value expected", out, aval_real_value);
}

int arun_get_temp_parm(int i, TYPE_DEFINITION **type, Value **value, int current)
{
    if (count() <= firstParm || firstParm < 0) {
        arun_parm_error(13, i, "parameter missing");
        return 0;
    }
    Value *v = stack.back();
    stack.pop_back();
    if (current && v && v->type->current) {
        Value *c = v->type->current(v, 0, nullptr);
        aval_free_value(v);
        v = c;
    }
    *value = v;
    if (type)
        *type = aval_type(v);
    return 1;
}

Value *arun_stack_local_list(int n)
{
    if (n < 0 || n >= (int)frames.size())
        return nullptr;
    return aval_dup_value(frames[frames.size() - 1 - (size_t)n].localNames);
}

Value *arun_stack_arg_list(int n)
{
    if (n < 0 || n >= (int)frames.size())
        return nullptr;
    return aval_dup_value(frames[frames.size() - 1 - (size_t)n].argNames);
}

namespace {
const Frame *frame_at_level(int level)
{
    long index = (long)frames.size() - 1 - level;
    return level >= 1 && index >= 1 ? &frames[(size_t)index] : nullptr;
}
} // namespace

int arun_num_stack() { return (int)frames.size() - 1; }

int arun_num_stack_parm(int level)
{
    const Frame *f = frame_at_level(level);
    return f ? f->numArgs : -1;
}

int arun_get_stack_parm(int level, int i, Value **value)
{
    const Frame *f = frame_at_level(level);
    if (!f)
        return 0;
    if (i < 0 || i >= f->numArgs) {
        arun_parm_error(13, i, "parameter missing");
        return 0;
    }
    *value = current_of(stack[(size_t)(f->base + i)]);
    return 1;
}

int arun_stack_where(int level, const char **file, int *line, int *column, int *op)
{
    const Frame *f = frame_at_level(level);
    if (!f || !f->callInst)
        return 0;
    *file = f->returnFile ? aval_string_text(f->returnFile) : "";
    *line = f->callInst->line;
    *column = f->callInst->column;
    *op = f->callInst->kind;
    return 1;
}

Value *arun_tree_reference(int opcode, int index)
{
    if (exprFrame < 0 || exprFrame >= (int)frames.size() || index < 0)
        return nullptr;
    const Frame &f = frames[(size_t)exprFrame];
    if (opcode == 23 && index < f.numArgs)
        return new_stack_ref(f.base + index);
    if (opcode == 24 && index < f.numLocals)
        return new_stack_ref(f.localBase + index);
    return nullptr;
}


// ---- frames below the running built-in, operands and positions

int arun_calc_local_frame(int n)
{
    long index = (long)frames.size() - 1 - n;
    if (n < 0 || index < 0) {
        arun_parm_error(312, 0, "bad frame reference");
        return -1;
    }
    return (int)index;
}

namespace {
// The slot of argument (local when `local`) i of the frame n levels down, or -1
// after error 312 or 13.
long frame_slot(int n, int i, bool local)
{
    int index = arun_calc_local_frame(n);
    if (index < 0)
        return -1;
    const Frame &f = frames[(size_t)index];
    int count = local ? f.numLocals : f.numArgs;
    if (i < 0 || i >= count) {
        arun_parm_error(13, i, "parameter missing");
        return -1;
    }
    return (local ? f.localBase : f.base) + i;
}

int get_slot(long slot, TYPE_DEFINITION **type, Value **value)
{
    if (slot < 0)
        return 0;
    *value = current_of(stack[(size_t)slot]);
    if (type)
        *type = aval_type(*value);
    return 1;
}

int put_slot(long slot, Value *value)
{
    if (slot < 0)
        return 0;
    Value *old = stack[(size_t)slot];
    stack[(size_t)slot] = aval_dup_value(value);
    aval_free_value(old);
    return 1;
}

// The value a stack reference to the slot reads, without an error for a
// position outside the frame.
Value *slot_value(int n, int i, bool local)
{
    long index = (long)frames.size() - 1 - n;
    if (n < 0 || index < 0)
        return nullptr;
    const Frame &f = frames[(size_t)index];
    if (i < 0 || i >= (local ? f.numLocals : f.numArgs))
        return nullptr;
    return current_of(stack[(size_t)((local ? f.localBase : f.base) + i)]);
}
} // namespace

int arun_num_frame_parm(int n)
{
    int index = arun_calc_local_frame(n);
    return index < 0 ? -1 : frames[(size_t)index].numArgs;
}

int arun_num_stack_local(int n)
{
    int index = arun_calc_local_frame(n);
    return index < 0 ? -1 : frames[(size_t)index].numLocals;
}

int arun_get_stack_local(int n, int i, TYPE_DEFINITION **type, Value **value)
{
    return get_slot(frame_slot(n, i, true), type, value);
}

int arun_get_stack_typed_parm(int n, int i, TYPE_DEFINITION *type, Value **value)
{
    Value *v = nullptr;
    if (!get_slot(frame_slot(n, i, false), nullptr, &v))
        return 0;
    *value = v ? aval_copy_value(v, type) : nullptr;
    aval_free_value(v);
    if (!*value) {
        arun_parm_error(304, i, "wrong type of parameter");
        return 0;
    }
    return 1;
}

int arun_put_stack_parm(int n, int i, Value *value) { return put_slot(frame_slot(n, i, false), value); }
int arun_put_stack_local(int n, int i, Value *value) { return put_slot(frame_slot(n, i, true), value); }

TYPE_DEFINITION *arun_peek_stack_parm(int n, int i)
{
    long slot = frame_slot(n, i, false);
    return slot < 0 ? nullptr : aval_type(stack[(size_t)slot]);
}

TYPE_DEFINITION *arun_peek_stack_local(int n, int i)
{
    long slot = frame_slot(n, i, true);
    return slot < 0 ? nullptr : aval_type(stack[(size_t)slot]);
}

Value *arun_get_stack_arg_value(int n, int i) { return slot_value(n, i, false); }
Value *arun_get_stack_local_value(int n, int i) { return slot_value(n, i, true); }

int arun_stack_funct(int n, const char **name)
{
    int index = arun_calc_local_frame(n);
    if (index < 0 || !frames[(size_t)index].function)
        return 0;
    *name = aval_string_text(frames[(size_t)index].function);
    return *name != nullptr;
}

int arun_num_operands() { return firstParm < 0 || count() <= firstParm ? -1 : count() - firstParm; }

namespace {
long operand_slot(int i)
{
    if (firstParm < 0 || i < 0 || i >= count() - firstParm) {
        aerr_set("KSL", 19, "operand missing", "%d", i);
        return -1;
    }
    return firstParm + i;
}
} // namespace

int arun_get_operand(int i, TYPE_DEFINITION **type, Value **value) { return get_slot(operand_slot(i), type, value); }
int arun_put_operand(int i, Value *value) { return put_slot(operand_slot(i), value); }

TYPE_DEFINITION *arun_peek_operand(int i)
{
    long slot = operand_slot(i);
    return slot < 0 ? nullptr : aval_type(stack[(size_t)slot]);
}

int arun_current_location(const char **file, int *line, int *column)
{
    if (!currInst)
        return 0;
    *file = currFile && aval_string_text(currFile) ? aval_string_text(currFile) : "";
    *line = currInst->line;
    *column = currInst->column;
    return 1;
}

int arun_current_operator() { return currInst ? currInst->kind : -1; }

int arun_next_operator()
{
    for (Instruction *i = currInst ? currInst->next : nullptr; i; i = i->next)
        if (arun_op_class(i->kind) != 0)
            return i->kind;
    return -1;
}

int arun_get_raw_parm(int i, TYPE_DEFINITION **type, Value **value)
{
    Frame &f = frame();
    if (i < 0 || i >= f.numArgs) {
        arun_parm_error(13, i, "parameter missing");
        return 0;
    }
    *value = aval_dup_value(stack[(size_t)(f.base + i)]);
    if (type)
        *type = aval_type(*value);
    return 1;
}

int arun_get_complex_parm(int i, double *re, double *im)
{
    Value *v = nullptr;
    if (!arun_get_parm(i, nullptr, &v))
        return 0;
    int ok = aval_complex_value(v, re, im);
    aval_free_value(v);
    if (!ok)
        arun_parm_error(302, i, "complex value expected");
    return ok;
}

int arun_get_zvvar_parm(int i, Value **value)
{
    if (!arun_get_parm(i, nullptr, value))
        return 0;
    if (!*value) {
        arun_parm_error(300, i, "zvvar value expected");
        return 0;
    }
    return 1;
}

