// Compiler operations of interactive mode: code for the program builder's top
// list, with the bookkeeping of loops, switch tables and function definitions.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ksl/compiler.h"
#include "ksl/token_file.h"
#include "qcl/aerr.h"

// Picks the target of nearly every operation below: the program builder or the token file. Only a
// successful acomp_open_ktf sets it to 0, and acomp_close_ktf sets it back.
int AcompInteract = 1;
// Above 0 inside braces, where written_literal adds a store record after each literal.
int AcompDepth = 0;
char AcompDefaultVoc[1025] = "";
// Compared by address in vocab_index: while it still points at AcompDefaultVoc, no statement has
// changed the vocabulary.
const char *AcompCurrentVoc = AcompDefaultVoc;
const char *AdbgVoc = nullptr;

namespace {
// One entry per open loop or switch. A label of -1 has not been needed yet and is made on first
// use. The entry caseTable[i] holds the label for the value caseLow + i, or -1 for a gap between
// cases.
struct Loop {
    int again = -1, exit = -1, dflt = -1;
    int caseLow = 0, caseHigh = 0;
    std::vector<int16_t> caseTable;
};
std::vector<Loop> loopStack;
// An owned reference, held from acomp_begin_funct to acomp_define_funct when compiling directly;
// token-file mode uses openFunctionIndex instead.
Value *openFunctionWord = nullptr;
int defunOpen = 0;

// Token-file mode: the file's labels (a position of 0 or more marks a named
// label used by a goto and not yet set) and the current function's arguments
// and locals, whose indices the loader must reproduce.
struct Name {
    std::string name;
    bool named = false, set = false;
    int line = -1, column = -1;
};
std::string acompFileName;
std::vector<Name> labelList;
// The saved pair has room for one enclosing level, which acomp_begin_funct parks there and
// acomp_define_funct brings back.
std::vector<std::string> argList, localList, savedArgs, savedLocals;
// Position in labelList of the current function's first label. Label numbers count from here: with
// 4 file labels present, a function's first label is entry 4 but number 0.
size_t labelBase = 0;
int openFunctionIndex = -1;
// Counts over the whole file, so that a label error inside a function, which lets the definition
// stand, still makes acomp_close_ktf fail.
int labelErrors = 0;

bool writing() { return !AcompInteract; }

// Searches from the back so that a redeclared name hides the earlier one: in {x, y, x} the name x
// gives 2.
int newest(const std::vector<std::string> &list, const char *name)
{
    for (size_t i = list.size(); i-- > 0;)
        if (list[i] == name)
            return (int)i;
    return -1;
}

// Vocabulary index of a word in a token file: a named vocabulary, else the
// current one when a #voc statement changed it, else -1 (the vocabulary the
// file is loaded into).
int vocab_index(const char *voc)
{
    // A null and an empty name both count as no vocabulary given.
    if (voc && *voc)
        return awri_vocab_index(voc);
    if (AcompCurrentVoc != AcompDefaultVoc && AcompCurrentVoc && *AcompCurrentVoc)
        return awri_vocab_index(AcompCurrentVoc);
    return -1;
}

// Inside braces every literal record is followed by a store-literal record.
int written_literal(int result)
{
    if (result && AcompDepth > 0)
        result = awri_store_literal_value();
    // A pending error turns even a successful write into a failure.
    return AerrFlag ? 0 : result;
}

// Every named label from `first` on that a goto used and nothing set is reported.
void report_unset_labels(size_t first, int number, const char *text)
{
    for (size_t i = first; i < labelList.size(); ++i) {
        const Name &label = labelList[i];
        // Labels made for loops and switches have no name and are passed over, as are named ones
        // that were set.
        if (!label.named || label.set || label.line < 0)
            continue;
        ++labelErrors;
        aerr_set("KSL", number, text, "%s", label.name.c_str());
        aerr_set_location(acompFileName.c_str(), label.line, label.column);
        aerr_add_location();
        aerr_report();
    }
}

// Null means the current vocabulary; an empty name, given or current, falls back to "KSL". The
// caller releases the result.
Value *current_vocabulary(const char *voc)
{
    const char *name = voc ? voc : AcompCurrentVoc;
    if (!name || !*name)
        name = "KSL";
    return avoc_find(name);
}

// A callee can raise the error flag and still answer nonzero, so success needs both.
int ok(int result) { return AerrFlag ? 0 : result; }

// The list holds the highest index first, so the position is turned round: in (c b a) the name c
// gives 2 and a gives 0. The first match is therefore the newest declaration, as in newest().
int find_name(Value *list, const char *name)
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

// Takes over the caller's reference to v and releases it whether or not the instruction was added.
int literal(Value *v)
{
    int result = aprg_literal_value(v);
    aval_free_value(v);
    return ok(result);
}
} // namespace

// Drops what an unfinished compilation left behind, including the reference to a function word
// whose definition never ended.
void acomp_reset()
{
    loopStack.clear();
    aval_free_value(openFunctionWord);
    openFunctionWord = nullptr;
    defunOpen = 0;
    AcompDepth = 0;
}

int acomp_ktf_open() { return writing(); }

int acomp_open_ktf(const char *path, const char *sourceName)
{
    acompFileName = sourceName ? sourceName : "";
    labelList.clear();
    argList.clear();
    localList.clear();
    savedArgs.clear();
    savedLocals.clear();
    labelBase = 0;
    openFunctionIndex = -1;
    labelErrors = 0;
    // The mode changes only after the file has been started, so a failure here leaves the compiler
    // appending instructions as before.
    if (!awri_write_token_file(path, acompFileName.c_str())) {
        awri_close_token_file();
        return 0;
    }
    AcompInteract = 0;
    return 1;
}

int acomp_close_ktf()
{
    // Restored before the file is closed, so a failed close cannot leave the compiler in
    // token-file mode.
    AcompInteract = 1;
    if (!awri_close_token_file())
        return 0;
    // Each finished function has cut its own labels off the list, so these are the labels of the
    // file's top level.
    report_unset_labels(0, 212, "label not defined in file");
    labelList.clear();
    argList.clear();
    localList.clear();
    return AerrFlag || labelErrors ? 0 : 1;
}

// An unqualified name is tried as a local, then as an argument, then as a global; naming a
// vocabulary skips the first two. Both modes keep this order, so a name resolves alike in each.
int acomp_word_ref(const char *voc, const char *name)
{
    if (writing()) {
        if (!voc) {
            int index = newest(localList, name);
            if (index >= 0)
                return written_literal(awri_store_local_ref(index));
            index = newest(argList, name);
            if (index >= 0)
                return written_literal(awri_store_arg_ref(index));
        }
        int vocab = vocab_index(voc);
        int word = awri_word_index(vocab, name);
        return written_literal(word >= 0 && awri_global_reference(word));
    }
    if (!voc) {
        int index = aprg_find_local(name);
        if (index >= 0)
            return ok(aprg_local_ref(index));
        // Names unknown to the builder may belong to the code now running, whose frame is searched
        // next. Locals of both sources come before arguments of either.
        Value *names = arun_stack_local_list(0);
        index = find_name(names, name);
        aval_free_value(names);
        if (index >= 0)
            return ok(aprg_local_ref(index));
        index = aprg_find_arg(name);
        if (index >= 0)
            return ok(aprg_arg_ref(index));
        names = arun_stack_arg_list(0);
        index = find_name(names, name);
        aval_free_value(names);
        if (index >= 0)
            return ok(aprg_arg_ref(index));
    }
    Value *vocabulary = current_vocabulary(voc);
    if (!vocabulary) {
        aerr_set("KSL", 210, "could not find vocabulary for word ref", "%s", voc ? voc : AcompCurrentVoc);
        return 0;
    }
    Value *word = avoc_find_word(vocabulary, name);
    if (!word) {
        // An unknown name is added and marked undefined, so code can refer to a function or global
        // that is defined later.
        word = avoc_add_word(vocabulary, name);
        if (word)
            avoc_set_word_undefined(word, 1);
    }
    aval_free_value(vocabulary);
    if (!word) {
        aerr_set("KSL", 200, "could not find word ref", "%s", name);
        return 0;
    }
    // The reference to the word passes to literal(), which releases it.
    return literal(word);
}

int acomp_token_ref(const char *name, int memberType)
{
    if (writing())
        return written_literal(awri_token_reference(awri_token_index(name), memberType));
    Value *member = avoc_create_member(name);
    avoc_set_member_type(member, memberType);
    return literal(member);
}

int acomp_op(int op, int line, int column, int count)
{
    if (writing())
        return ok(awri_store_operation(op, line, column, count));
    return ok(aprg_call_op(op, line, column, count));
}

int acomp_integer(int32_t n)
{
    return writing() ? written_literal(awri_integer_literal(n)) : literal(aval_create_raw_integer(n));
}
int acomp_real(double x) { return writing() ? written_literal(awri_real_literal(x)) : literal(aval_create_raw_real(x)); }
int acomp_imag(double x)
{
    return writing() ? written_literal(awri_complex_literal(0.0, x)) : literal(aval_create_raw_complex(0.0, x));
}
int acomp_char(int c) { return writing() ? written_literal(awri_char_literal(c)) : literal(aval_create_raw_char(c)); }
int acomp_string(const char *text)
{
    return writing() ? written_literal(awri_string_literal(text)) : literal(aval_create_string(text));
}
int acomp_bool(int b) { return writing() ? written_literal(awri_bool_literal(b)) : literal(aval_bool(b != 0)); }
// There is no value to release, so this goes to the builder without literal().
int acomp_null() { return writing() ? written_literal(awri_null_literal()) : ok(aprg_literal_value(nullptr)); }
int acomp_true() { return acomp_integer(1); }

int acomp_add_global(const char *voc, const char *name)
{
    // Index 0 is a valid word, so success is tested as 0 or more.
    if (writing())
        return ok(awri_define_global(vocab_index(voc), name) >= 0);
    Value *vocabulary = current_vocabulary(voc);
    if (!vocabulary) {
        aerr_set("KSL", 210, "could not find vocabulary for new global", "%s", voc ? voc : AcompCurrentVoc);
        return 0;
    }
    Value *word = avoc_add_word(vocabulary, name);
    aval_free_value(vocabulary);
    if (!word) {
        aerr_set("KSL", 201, "could not create new global", "%s", name);
        return 0;
    }
    // Clears the mark that an earlier reference through acomp_word_ref may have left on the word.
    avoc_set_word_undefined(word, 0);
    aval_free_value(word);
    return 1;
}

int acomp_add_arg(const char *name)
{
    if (writing()) {
        // Appended first, so the new argument's index is the size less one: the first argument
        // gets 0.
        argList.emplace_back(name);
        return ok(awri_define_argument((int)argList.size() - 1, name));
    }
    return ok(aprg_add_arg(name) >= 0);
}

int acomp_add_local(const char *name)
{
    if (writing()) {
        localList.emplace_back(name);
        return ok(awri_define_local((int)localList.size() - 1, name));
    }
    return ok(aprg_add_local(name) >= 0);
}

int acomp_num_local() { return writing() ? (int)localList.size() : aprg_num_local(); }

// The count is how many locals stay, not how many go: with 5 locals and a count of 3, indices 0 to
// 2 remain.
int acomp_drop_local(int count)
{
    if (!writing())
        return ok(aprg_clear_locals(count));
    if (count < 0)
        count = 0;
    // Nothing would be dropped, so no record is written.
    if (count >= (int)localList.size())
        return 1;
    localList.resize((size_t)count);
    return ok(awri_drop_local(count));
}

int acomp_begin_funct(const char *voc, const char *name, int line, int column)
{
    // Loops open around the definition are not open inside it, so a break in the body cannot bind
    // to one of them.
    loopStack.clear();
    if (writing()) {
        // The function's word is a global of the file, as when the definition
        // is compiled at once; the enclosing code's names come back at its end.
        openFunctionIndex = awri_define_global(vocab_index(voc), name);
        if (openFunctionIndex < 0 || !awri_begin_function(line, column))
            return 0;
        savedArgs = std::move(argList);
        savedLocals = std::move(localList);
        // A moved-from vector has no specified content, so both lists are emptied explicitly
        // before the function adds its own names.
        argList.clear();
        localList.clear();
        // Label numbers start again at 0 for the function, and acomp_label no longer finds the
        // enclosing code's names.
        labelBase = labelList.size();
        defunOpen = 1;
        return ok(1);
    }
    Value *vocabulary = current_vocabulary(voc);
    if (!vocabulary) {
        aerr_set("KSL", 210, "could not find vocabulary for begin function", "%s", voc ? voc : AcompCurrentVoc);
        return 0;
    }
    Value *word = avoc_add_word(vocabulary, name);
    aval_free_value(vocabulary);
    if (!word) {
        aerr_set("KSL", 201, "could not begin new function", "%s", name);
        return 0;
    }
    // A word left by a definition that never ended is released before being replaced.
    aval_free_value(openFunctionWord);
    openFunctionWord = word;
    defunOpen = 1;
    return ok(aprg_begin_funct(line));
}

int acomp_define_funct(int line, int column)
{
    defunOpen = 0;
    if (writing()) {
        int written = awri_end_function(openFunctionIndex, line, column);
        openFunctionIndex = -1;
        // After a failed write the missing labels are not reported on top of the first error.
        if (written && !AerrFlag)
            report_unset_labels(labelBase, 211, "label not defined within function");
        // Cutting the list back lets the file's numbering resume: with 4 file labels and 3 in the
        // function, the next file label is 4 again, not 7. This must come before labelBase is
        // cleared.
        labelList.resize(labelBase);
        labelBase = 0;
        argList = std::move(savedArgs);
        localList = std::move(savedLocals);
        savedArgs.clear();
        savedLocals.clear();
        // A label error is already reported; the definition itself stands.
        return written && !AerrFlag;
    }
    // The reference moves to a local variable, so every exit below leaves no open definition
    // behind.
    Value *word = openFunctionWord;
    openFunctionWord = nullptr;
    if (!word)
        return 0;
    Value *name = avoc_new_name(avoc_word_name(word));
    Value *function = aprg_end_funct(line, name);
    aval_free_value(name);
    if (!function) {
        // An error already raised by the builder is kept, as it tells more than this general one.
        if (!AerrFlag)
            aerr_set("KSL", 213, "instruction list generation error", nullptr);
        aval_free_value(word);
        return 0;
    }
    avoc_set_word_undefined(word, 0);
    // The function is defined as soon as its definition has been compiled.
    arun_push_temp(word);
    arun_push_temp(function);
    // Operator 16 gets the word and then the function, in the order they were pushed; operator 0
    // is called only if that succeeded.
    int result = arun_call_op(16, 2) && arun_call_op(0, 1);
    aval_free_value(function);
    aval_free_value(word);
    return ok(result);
}

int acomp_add_label()
{
    if (!writing())
        return aprg_add_label(nullptr, -1, -1);
    // The number is relative to labelBase and may not pass 32767, since case tables store labels
    // in 16 bits.
    int number = (int)(labelList.size() - labelBase);
    if (number > INT16_MAX) {
        aerr_set("KSL", 208, "branch index error", "%d", number);
        return -1;
    }
    labelList.emplace_back();
    return awri_define_label(number) ? number : -1;
}

// Gives the number for a name, making the label on first mention. A goto ahead of its label and
// the label itself thus share one number, whichever comes first.
int acomp_label(const char *name, int line, int column)
{
    if (writing()) {
        // Stopping at labelBase keeps a function from jumping to a label of the enclosing code
        // with the same name.
        for (size_t i = labelList.size(); i-- > labelBase;)
            if (labelList[i].named && labelList[i].name == name)
                return (int)(i - labelBase);
        int number = acomp_add_label();
        if (number >= 0) {
            Name &label = labelList.back();
            label.name = name;
            label.named = true;
            // The position of the first mention is kept so that report_unset_labels can point at
            // it if the label is never set.
            label.line = line;
            label.column = column;
        }
        return number;
    }
    int label = aprg_find_label(name);
    return label >= 0 ? label : aprg_add_label(name, line, column);
}

int acomp_set_label(int label)
{
    if (!writing())
        return ok(aprg_set_label(label));
    size_t at = labelBase + (size_t)label;
    // A label can be set only once. The negative test comes first because the sum above wraps for
    // a negative number.
    if (label < 0 || at >= labelList.size() || labelList[at].set) {
        aerr_set("KSL", 71, "error setting unknown label", "%d", label);
        return 0;
    }
    labelList[at].set = true;
    labelList[at].line = labelList[at].column = -1;
    return ok(awri_set_label(label));
}

int acomp_branch_true(int label, int line, int column)
{
    // The calls that make or find labels answer -1 on failure, so their result can be passed
    // straight in and is stopped here.
    if (label < 0) {
        aerr_set("KSL", 208, "branch index error", "%d", label);
        return 0;
    }
    if (writing())
        return ok(awri_store_branch_true(line, column, label));
    return ok(aprg_branch_true(label, line, column));
}

// An unconditional jump is a branch on a pushed 1; no branch is stored if pushing failed.
int acomp_jump(int label, int line, int column) { return acomp_true() && acomp_branch_true(label, line, column); }

int acomp_begin_loop()
{
    loopStack.emplace_back();
    return 1;
}

int acomp_loop_exit()
{
    if (loopStack.empty()) {
        aerr_set("KSL", 209, "loop nesting error for break", nullptr);
        return -1;
    }
    Loop &loop = loopStack.back();
    // Made on the first request and shared by later ones, so every break of the loop reaches the
    // same place. The caller still has to set it.
    if (loop.exit < 0)
        loop.exit = acomp_add_label();
    return loop.exit;
}

int acomp_loop_again()
{
    if (loopStack.empty()) {
        aerr_set("KSL", 209, "loop nesting error for continue", nullptr);
        return -1;
    }
    Loop &loop = loopStack.back();
    if (loop.again < 0)
        loop.again = acomp_add_label();
    return loop.again;
}

int acomp_set_loop_default()
{
    if (loopStack.empty()) {
        aerr_set("KSL", 209, "loop nesting error for continue", nullptr);
        return 0;
    }
    Loop &loop = loopStack.back();
    // A second default in the same switch is refused, without raising an error here.
    if (loop.dflt >= 0)
        return 0;
    loop.dflt = acomp_add_label();
    // The label is set at once, so the default's code has to be compiled directly after this call.
    return acomp_set_label(loop.dflt);
}

// Case tables cover every value from the smallest to the largest case; a span
// this wide would need more labels than one list can hold.
constexpr long kMaxCaseSpan = 32767;

// The table grows at either end to take the value. Case 5 gives one entry; case 3 puts two in
// front, for 3 and 4; case 8 then extends it to six entries, with gaps at 4, 6 and 7.
int acomp_add_case(int value)
{
    if (loopStack.empty()) {
        aerr_set("KSL", 209, "loop nesting error for continue", nullptr);
        return 0;
    }
    Loop &loop = loopStack.back();
    if (loop.caseTable.empty()) {
        loop.caseLow = loop.caseHigh = value;
        loop.caseTable.assign(1, -1);
    } else if (value < loop.caseLow) {
        // Computed in long, since two distant int values could overflow. Passing this test also
        // keeps the int subtraction below in range.
        if ((long)loop.caseHigh - value >= kMaxCaseSpan)
            return 0;
        loop.caseTable.insert(loop.caseTable.begin(), (size_t)(loop.caseLow - value), -1);
        loop.caseLow = value;
    } else if (value > loop.caseHigh) {
        if ((long)value - loop.caseLow >= kMaxCaseSpan)
            return 0;
        // The new size counts both ends: from 3 to 8 is 8 - 3 + 1 = 6 entries.
        loop.caseTable.resize((size_t)((long)value - loop.caseLow + 1), -1);
        loop.caseHigh = value;
    }
    int label = acomp_add_label();
    if (label < 0 || label > INT16_MAX)
        return 0; // case tables keep 16-bit label numbers
    loop.caseTable[(size_t)(value - loop.caseLow)] = (int16_t)label;
    return acomp_set_label(label);
}

// The word's value is built into the table at compile time, so only a defined, protected word
// holding an integer is accepted. The lookup uses AdbgVoc, or "KSL" when that is unset, not the
// vocabulary being compiled.
int acomp_add_const_case(const char *name)
{
    Value *voc = avoc_find(AdbgVoc && *AdbgVoc ? AdbgVoc : "KSL");
    Value *word = avoc_find_word(voc, name);
    aval_free_value(voc);
    int32_t n = 0;
    Value *value = avoc_get_word(word);
    bool usable = word && !avoc_get_word_undefined(word) && avoc_get_word_protect(word) && aval_integer_value(value, &n);
    aval_free_value(value);
    aval_free_value(word);
    return usable ? acomp_add_case(n) : 0;
}

int acomp_branch_table(int line, int column)
{
    if (loopStack.empty()) {
        aerr_set("KSL", 209, "loop nesting error for continue", nullptr);
        return 0;
    }
    Loop &loop = loopStack.back();
    if (loop.caseTable.empty())
        return 0;
    // Gaps go to the default, or past the switch if there is none: with only cases 3 and 5, the
    // value 4 jumps to the exit label. Asking for that label may create it, so the caller must set
    // it afterwards even without a break.
    int dflt = loop.dflt >= 0 ? loop.dflt : acomp_loop_exit();
    for (int16_t &entry : loop.caseTable)
        if (entry < 0)
            entry = (int16_t)dflt;
    if (writing())
        return ok(awri_store_branch_table(line, column, loop.caseLow, loop.caseHigh, dflt, loop.caseTable.data()));
    return ok(aprg_branch_table(loop.caseLow, loop.caseHigh, dflt, loop.caseTable.data(), line, column));
}

int acomp_end_loop()
{
    if (loopStack.empty()) {
        aerr_set("KSL", 209, "loop nesting underflow", nullptr);
        return -1;
    }
    // The loop's label numbers go with the entry, so its exit and again labels must be fetched
    // before this call.
    loopStack.pop_back();
    return 1;
}
