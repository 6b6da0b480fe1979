// The shared state of the script run-time's stack machine, internal to the
// folder: the value stack, the stack of call frames, the instruction
// registers and the operator table. The stack and its frames (run_stack.cpp),
// the operators (run_operators.cpp) and the machine's loop (run.cpp) work on it.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "ksl/ksl_internal.h"

namespace ksl_run {

struct Frame {
    int base = 0, numArgs = 0, localBase = 0, numLocals = 0;
    Instruction *returnInst = nullptr;
    Instruction *callInst = nullptr; // the call that made this frame, for the stack words
    Value *function = nullptr, *returnFile = nullptr, *argNames = nullptr, *localNames = nullptr;
    bool builtin = false;
    // A view of the calling function's frame, in which a text compiled with
    // that function's scope runs (its arguments and locals are the caller's).
    bool alias = false;
};

extern std::vector<Value *> stack;
extern std::vector<Frame> frames;
extern Instruction *currInst;
extern Value *currFile;
extern int firstParm;
extern TYPE_DEFINITION *ArunStackRef;
// The frame whose arguments and locals the references of an expression tree
// read while the tree is evaluated; -1 when none.
extern int exprFrame;
// The number of frames when the innermost run of an instruction list began:
// code loaded and run from inside a built-in (load) runs above the
// built-in's frame without being its argument reading.
extern size_t runFrames;
// The name of the function whose call failed, for the error's detail.
extern std::string errorFunctionName;

struct OperatorRow {
    const char *name;
    void (*handler)(int);
    int operandCount, resultCount, instructionClass;
};
extern const OperatorRow opList[66];

inline Frame &frame() { return frames.back(); }
inline int count() { return (int)stack.size(); }
inline void advance() { currInst = currInst ? currInst->next : nullptr; }
inline void push_owned(Value *v) { stack.push_back(v); }

// The stack and its frames (run_stack.cpp).
bool look_ahead(Instruction *from, int k, int opcode);
void drop_from(int index);
void set_error(int number, const char *message, const char *detail = "");
Value *stackref_get(Value *ref, int n, AvalModEntry *entries);
int stackref_put(Value *ref, Value *newValue);
Value *new_stack_ref(int index);
Value *current_of(Value *v);
int push_frame(int nargs, Value *fv);
int drop_frame();
void drop_frames_to(size_t n);

// The operators (run_operators.cpp): a top-level run starts with empty
// dimension queues.
void reset_dim_queues();

} // namespace ksl_run
