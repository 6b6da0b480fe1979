// The token-file loader: replays each record of a token file through the
// program builder and runs the file's top level, which defines its functions
// and globals. A token file is outside input: every count, index, operator and
// length is checked against what the file has introduced and the bytes it has
// left before it is used, and anything else refuses the file with a message.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ksl/ksl_internal.h"
#include "ksl/token_file.h"
#include "qcl/aerr.h"
#include "qcl/regular_file.h"

namespace {
// Shared by nested loads: a load appends above the bases it found and cuts
// the tables back to them at its end.
std::vector<Value *> vocabTable, wordTable, tokenTable;
// Source name of the load in progress. The variable owns its value: header() frees the old one
// before storing a new one, begin_load() moves the outer value into Saved, and end_load() puts it
// back.
Value *currentSourceFile = nullptr;
int fileVersion = 0;
// Counts the aload_file() calls now on the stack. It is raised before the replay and lowered on
// the one exit that follows, so a return added between the two must lower it as well.
int loadNesting = 0;

// A top level that loads a file that loads a file ... is bounded.
constexpr int kMaxLoadNesting = 64;

// Reverses the bytes in place by swapping from both ends towards the middle: 01 02 03 04 becomes
// 04 03 02 01. It works on one number at a time; texts are read through raw() and keep their
// order.
void byte_swap(void *data, size_t size)
{
    auto *bytes = static_cast<unsigned char *>(data);
    for (size_t i = 0; i < size / 2; ++i)
        std::swap(bytes[i], bytes[size - 1 - i]);
}

// Bounded view of one open file. Every read and skip is paid for out of remaining, which starts as
// the size fstat reported, so a length taken from the file can be compared with what is really
// left before it is acted on.
struct Reader {
    FILE *file = nullptr;
    std::string path;
    long remaining = 0;
    // Set by read_id(), so the identification word has to be read before any other number; until
    // then fields are taken in this machine's order.
    bool swapped = false;
    int code = 1;                // record being read, for messages
    const char *shortText = "error reading binary file";

    // Reads exactly size bytes or fails. On failure remaining drops to 0, so later non-empty reads
    // through this reader fail too, and the message carries the record code last stored in code.
    bool raw(void *data, size_t size)
    {
        if ((long)size > remaining || std::fread(data, 1, size, file) != size) {
            remaining = 0;
            aerr_set("KSL", 151, shortText, "type=%d", code);
            return false;
        }
        remaining -= (long)size;
        return true;
    }
    template <typename T> bool number(T &value)
    {
        if (!raw(&value, sizeof value))
            return false;
        if (swapped)
            byte_swap(&value, sizeof value);
        return true;
    }
    // Reads a 16-bit signed field and widens it to int, so values from 32768 up arrive as negative
    // numbers. Callers that use the result as an index have to reject negatives themselves.
    bool field(int &value)
    {
        int16_t v = 0;
        if (!number(v))
            return false;
        value = v;
        return true;
    }
    // A 16-bit count and that many bytes; the count is checked against the
    // bytes the file still has before anything is allocated.
    bool text(std::string &out)
    {
        int n = 0;
        if (!field(n))
            return false;
        out.clear();
        // A zero or negative count gives an empty text and consumes nothing beyond the count
        // itself.
        if (n <= 0)
            return true;
        out.resize((size_t)n);
        if (!raw(out.data(), (size_t)n))
            return false;
        // The text ends at its first NUL, which removes the padding byte of an odd-length text: a
        // count of 4 with the bytes a, b, c, NUL gives "abc". The full count has already been
        // consumed, so the next record still starts in the right place.
        size_t end = out.find('\0');
        if (end != std::string::npos)
            out.resize(end);
        return true;
    }
    // Moves past bytes without reading them. The comparison with remaining has to be explicit,
    // because fseek can succeed beyond the end of a file and would not report a truncated one.
    bool skip(long size)
    {
        if (size > remaining || std::fseek(file, size, SEEK_CUR) != 0) {
            remaining = 0;
            aerr_set("KSL", 151, shortText, "type=%d", code);
            return false;
        }
        remaining -= size;
        return true;
    }
};

// Opens only regular files, since the size from fstat is what bounds every later read. On failure
// the handle is closed and left null, but reader.path is set in either case so that messages can
// name the file.
bool open_reader(Reader &reader, const char *path)
{
    reader.path = path ? path : "";
    reader.file = path ? qcl_fopen_regular(path, "rb", nullptr) : nullptr;
    if (!reader.file)
        return false;
    struct stat info {};
    if (fstat(fileno(reader.file), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fclose(reader.file);
        reader.file = nullptr;
        return false;
    }
    reader.remaining = (long)info.st_size;
    return true;
}

// Closing a reader that has no open file counts as success, so callers can close without knowing
// whether the open worked. The handle is cleared even when fclose fails, which prevents a second
// close.
bool close_reader(Reader &reader)
{
    if (!reader.file)
        return true;
    bool closed = std::fclose(reader.file) == 0;
    reader.file = nullptr;
    return closed;
}

// Identification word: this machine's order, the opposite one, or refused.
bool read_id(Reader &reader)
{
    // The word is read through raw() instead of number(), because the byte order is what is being
    // determined here and swapped has no meaningful value yet.
    uint32_t id = 0;
    reader.code = 1;
    if (!reader.raw(&id, sizeof id))
        return false;
    if (id == kTokenFileId) {
        reader.swapped = false;
        return true;
    }
    byte_swap(&id, sizeof id);
    if (id == kTokenFileId) {
        reader.swapped = true;
        return true;
    }
    aerr_set("KSL", 181, "id byte error", nullptr);
    return false;
}

// Reads a record code: 1 read, 0 clean end of file, -1 a damaged code.
int read_code(Reader &reader, int &code)
{
    // Running out of bytes exactly between two records is the normal end. A single leftover byte
    // is not: it fails the size test below and gives -1.
    if (reader.remaining == 0)
        return 0;
    int16_t value = 0;
    if (reader.remaining < (long)sizeof value || std::fread(&value, 1, sizeof value, reader.file) != sizeof value) {
        aerr_set("KSL", 184, "error reading binary file record code", nullptr);
        return -1;
    }
    reader.remaining -= (long)sizeof value;
    if (reader.swapped)
        byte_swap(&value, sizeof value);
    code = value;
    return 1;
}

// Frees and removes entries from the end until base entries remain. A table already at or below
// base is left as it is.
void cut_table(std::vector<Value *> &table, size_t base)
{
    while (table.size() > base) {
        aval_free_value(table.back());
        table.pop_back();
    }
}

bool index_error(int code)
{
    aerr_set("KSL", 153, "index out of range in binary file", "type=%d", code);
    return false;
}

// The state of one file being replayed.
struct Load {
    Reader reader;
    size_t vocabBase = 0, wordBase = 0, tokenBase = 0;
    bool headerRead = false;
    int functionDepth = 0;
    // Labels made so far in the top level and in the open function.
    std::vector<int> labelCounts{0};

    // Index -1 is valid and means the target vocabulary, which replay() pushes first at vocabBase.
    // Linked vocabularies follow it: with a base of 4, index -1 is entry 4 and index 0 is entry 5.
    Value *vocabulary(int index)
    {
        long at = (long)vocabBase + 1 + index;
        return index >= -1 && at < (long)vocabTable.size() ? vocabTable[(size_t)at] : nullptr;
    }
    Value *word(int index)
    {
        long at = (long)wordBase + index;
        return index >= 0 && at < (long)wordTable.size() ? wordTable[(size_t)at] : nullptr;
    }
    Value *token(int index)
    {
        long at = (long)tokenBase + index;
        return index >= 0 && at < (long)tokenTable.size() ? tokenTable[(size_t)at] : nullptr;
    }
    // Only labels already made in the innermost open body count. With three made there, 0 to 2 are
    // accepted; a label of the top level cannot be reached by its own count from inside a
    // function.
    bool label_valid(int label) const { return label >= 0 && label < labelCounts.back(); }

    // Adds a value to the program being built. Pass owned as true for a value created just for
    // this call, which is then freed whether or not adding it worked, and false for values held
    // elsewhere, such as the words in wordTable.
    bool literal(Value *v, bool owned)
    {
        bool ok = aprg_literal_value(v);
        if (owned)
            aval_free_value(v);
        return ok && !AerrFlag;
    }

    bool header();
    bool link_vocabulary();
    bool link_or_define_global(bool define);
    bool operation();
    bool begin_function();
    bool end_function();
    bool name_record(bool argument);
    bool reference(bool argument);
    bool branch_table();
    bool link_token();
    bool token_reference();
    bool record(int code);
};

// Handles record 1, which may appear once per file. headerRead is set just before aprg_set_file(),
// so end_load() calls aprg_reset_file() only for loads that got that far.
bool Load::header()
{
    int version = 0;
    std::string name;
    if (headerRead) {
        aerr_set("KSL", 154, "binary file structure error", "type=%d", 1);
        return false;
    }
    if (!reader.field(version))
        return false;
    // Versions up to 100 are accepted; 101 and above are refused before the rest of the header is
    // read.
    if (version >= 101) {
        aerr_set("KSL", 182, "binary file version error", "%d", version);
        return false;
    }
    fileVersion = version;
    if (!reader.text(name))
        return false;
    headerRead = true;
    aprg_set_file(name.c_str());
    aval_free_value(currentSourceFile);
    currentSourceFile = aprg_get_file();
    return true;
}

bool Load::link_vocabulary()
{
    int index = 0;
    std::string name;
    if (!reader.field(index) || !reader.text(name))
        return false;
    // Link records must come in index order without gaps. The extra 1 is the target vocabulary:
    // with a base of 0, the first link finds one entry in the table and must carry index 0, the
    // second finds two and must carry 1.
    if ((size_t)index + vocabBase + 1 != vocabTable.size() || index < 0) {
        aerr_set("KSL", 185, "error in vocabulary index", nullptr);
        return false;
    }
    Value *voc = avoc_find(name.c_str());
    if (!voc) {
        aerr_set("KSL", 190, "could not find vocabulary", "%s", name.c_str());
        return false;
    }
    vocabTable.push_back(voc);
    return true;
}

// Handles records 3 and 4, which share one index sequence and one table. A link reuses a word the
// vocabulary already has, while a definition goes straight to avoc_add_word(); either way the word
// lands at the index the file gave.
bool Load::link_or_define_global(bool define)
{
    int vocIndex = 0, wordIndex = 0;
    std::string name;
    if (!reader.field(vocIndex) || !reader.field(wordIndex) || !reader.text(name))
        return false;
    if (wordIndex < 0 || (size_t)wordIndex + wordBase != wordTable.size()) {
        if (define)
            aerr_set("KSL", 187, "error in global def. index", nullptr);
        else
            aerr_set("KSL", 186, "error in global index", nullptr);
        return false;
    }
    Value *voc = vocabulary(vocIndex);
    if (!voc) {
        aerr_set("KSL", 185, "error in vocabulary index", nullptr);
        return false;
    }
    if (name.empty())
        return index_error(define ? 4 : 3);
    Value *word = define ? nullptr : avoc_find_word(voc, name.c_str());
    if (!word) {
        word = avoc_add_word(voc, name.c_str());
        if (!word) {
            if (define)
                aerr_set("KSL", 192, "could not define global word", "%s", name.c_str());
            else
                aerr_set("KSL", 191, "could not find global word", "%s", name.c_str());
            return false;
        }
        // A link to a word that did not exist creates it and marks it undefined, so the file can
        // refer to a global before its definition; record 4 clears the mark.
        if (!define)
            avoc_set_word_undefined(word, 1);
    }
    if (define)
        avoc_set_word_undefined(word, 0);
    wordTable.push_back(word);
    return true;
}

// An operation record must name an operation of the run-time table (value
// instructions and branches have records of their own) with a count the
// instruction can hold; a call needs its function operand.
bool Load::operation()
{
    int op = 0, line = 0, column = 0, count = 0;
    if (!reader.field(op) || !reader.field(line) || !reader.field(column) || !reader.field(count))
        return false;
    if (arun_op_class(op) != 1 || count < 0 || ((op == 18 || op == 19) && count < 1)) {
        aerr_set("KSL", 152, "illegal operation in binary file", "%d/%d", op, count);
        return false;
    }
    // The builder can raise AerrFlag while still returning success, so both are tested here and in
    // the other record handlers.
    return aprg_call_op(op, line, column, count) && !AerrFlag;
}

bool Load::begin_function()
{
    int line = 0, column = 0;
    if (!reader.field(line) || !reader.field(column))
        return false;
    if (functionDepth > 0) {
        // Function bodies do not nest.
        aerr_set("KSL", 154, "binary file structure error", "type=%d", 12);
        return false;
    }
    if (!aprg_begin_funct(line))
        return false;
    ++functionDepth;
    // Labels are numbered per body, so the function starts with a count of its own. end_function()
    // pops it and the top level carries on with the count it had.
    labelCounts.push_back(0);
    return true;
}

// Closes the open function and then adds the steps that bind it to its global word. The word must
// already have been linked or defined by record 3 or 4, since its index is looked up first.
bool Load::end_function()
{
    int index = 0, line = 0, column = 0;
    if (!reader.field(index) || !reader.field(line) || !reader.field(column))
        return false;
    Value *word = this->word(index);
    if (!word)
        return index_error(22);
    if (functionDepth == 0) {
        aerr_set("KSL", 154, "binary file structure error", "type=%d", 22);
        return false;
    }
    // The function takes its name from the word. The name value is made for this one call and
    // freed right after it, before the result is checked, so the failure path does not leak it.
    Value *name = avoc_new_name(avoc_word_name(word));
    Value *function = aprg_end_funct(line, name);
    aval_free_value(name);
    --functionDepth;
    labelCounts.pop_back();
    if (!function)
        return false;
    // These steps are added once the function is closed: the word, then the function as a value,
    // then operation 16 over those two operands and operation 0 over one. The function value is
    // released by literal() because it is passed as owned.
    bool ok = literal(word, false) && literal(function, true) && aprg_call_op(16, line, column, 2) &&
              aprg_call_op(0, line, column, 1);
    // An error raised while adding these steps is given the source position stored in the record.
    // name_file() then leaves the message alone, since it already has a location.
    if (AerrFlag)
        aerr_set_location(currentSourceFile ? aval_string_text(currentSourceFile) : "", line, column);
    return ok && !AerrFlag;
}

bool Load::name_record(bool argument)
{
    int stored = 0;
    std::string name;
    if (!reader.field(stored) || !reader.text(name))
        return false;
    // The builder numbers arguments and locals itself. The number it returns must match the stored
    // one, because later records 15 and 16 refer to the names by index alone.
    int index = argument ? aprg_add_arg(name.c_str()) : aprg_add_local(name.c_str());
    if (index != stored) {
        if (argument)
            aerr_set("KSL", 188, "error in argument index", "%s/%d", name.c_str(), index);
        else
            aerr_set("KSL", 189, "error in local index", "%s/%d", name.c_str(), index);
        return false;
    }
    return !AerrFlag;
}

bool Load::reference(bool argument)
{
    int index = 0;
    if (!reader.field(index))
        return false;
    // The limit is the number of arguments or locals the builder holds at this point, so a
    // reference has to come after the record that declares its name.
    if (index < 0 || index >= (argument ? aprg_num_arg() : aprg_num_local()))
        return index_error(argument ? 15 : 16);
    return (argument ? aprg_arg_ref(index) : aprg_local_ref(index)) && !AerrFlag;
}

bool Load::branch_table()
{
    int line = 0, column = 0, dflt = 0;
    int32_t low = 0, high = 0;
    if (!reader.field(line) || !reader.field(column) || !reader.field(dflt) || !reader.skip(2) ||
        !reader.number(low) || !reader.number(high))
        return false;
    // The count is worked out in 64 bits because the keys can span the whole 32-bit range: low 3
    // and high 5 give 3 entries, while the two extreme values give 4294967296, which an int could
    // not hold.
    long long entries = (long long)high - low + 1;
    // Each label number takes two bytes of what the file has left.
    if (entries < 1 || entries > reader.remaining / 2) {
        reader.remaining = 0;
        aerr_set("KSL", 151, "error reading binary file", "type=%d", 24);
        return false;
    }
    if (!label_valid(dflt))
        return index_error(24);
    std::vector<int16_t> labels((size_t)entries);
    // Every entry is checked, the default label included, before the builder sees the table.
    // Labels must therefore have been made by record 19 earlier in the same body.
    for (int16_t &label : labels) {
        if (!reader.number(label))
            return false;
        if (!label_valid(label))
            return index_error(24);
    }
    return aprg_branch_table(low, high, dflt, labels.data(), line, column) && !AerrFlag;
}

bool Load::link_token()
{
    int index = 0;
    std::string name;
    if (!reader.field(index) || !reader.text(name))
        return false;
    if (index < 0 || (size_t)index + tokenBase != tokenTable.size()) {
        aerr_set("KSL", 186, "error in global index", nullptr);
        return false;
    }
    // Member names are kept as name values owned by the table; cut_table() frees them at the end
    // of the load.
    tokenTable.push_back(avoc_new_name(name.c_str()));
    return true;
}

bool Load::token_reference()
{
    int index = 0, type = 0;
    if (!reader.field(index) || !reader.field(type))
        return false;
    // The name belongs to tokenTable and is only looked up here. The member built from it is new,
    // so it is passed to literal() as owned.
    Value *name = token(index);
    if (!name)
        return index_error(29);
    Value *member = avoc_alloc_member(name);
    avoc_set_member_type(member, type);
    return literal(member, true);
}

// Replays one record and tells whether the load may go on. Code and message text are set first,
// because raw() and skip() report with them; a case with its own wording replaces shortText before
// it reads.
bool Load::record(int code)
{
    reader.code = code;
    reader.shortText = "error reading binary file";
    int a = 0, b = 0, c = 0;
    switch (code) {
    case 1: return header();
    case 2: return link_vocabulary();
    case 3: return link_or_define_global(false);
    case 4: return link_or_define_global(true);
    case 5: {
        if (!reader.field(a))
            return false;
        Value *w = word(a);
        return w ? literal(w, false) : index_error(5);
    }
    case 6: {
        reader.shortText = "error readingg binary file";
        int32_t n = 0;
        return reader.number(n) && literal(aval_create_raw_integer(n), true);
    }
    case 7: {
        reader.shortText = "error reading tbinary file";
        double x = 0;
        return reader.number(x) && literal(aval_create_raw_real(x), true);
    }
    case 8: {
        double re = 0, im = 0;
        return reader.number(re) && reader.number(im) && literal(aval_create_raw_complex(re, im), true);
    }
    case 9: {
        std::string text;
        return reader.text(text) && literal(aval_create_string(text.c_str()), true);
    }
    case 10: return literal(nullptr, false);
    case 11:
    case 18: return operation();
    case 12: return begin_function();
    case 13: return name_record(true);
    case 14: return name_record(false);
    case 15: return reference(true);
    case 16: return reference(false);
    // This record carries no fields and needs no step of its own: the literal records add their
    // value as soon as they are read.
    case 17: return true;
    case 19: {
        if (!reader.field(a))
            return false;
        // The builder assigns the label number, and the file must agree with it. The count is
        // raised only after that check, so label_valid() does not accept a label that was refused
        // here.
        int label = aprg_add_label(nullptr, -1, -1);
        if (label != a || label < 0)
            return index_error(19);
        ++labelCounts.back();
        return true;
    }
    case 20:
        if (!reader.field(a))
            return false;
        if (!label_valid(a))
            return index_error(20);
        return aprg_set_label(a) && !AerrFlag;
    case 21:
        if (!reader.field(a) || !reader.field(b) || !reader.field(c))
            return false;
        if (!label_valid(c))
            return index_error(21);
        return aprg_branch_true(c, a, b) && !AerrFlag;
    case 22: return end_function();
    case 23:
        if (!reader.field(a))
            return false;
        if (a > aprg_num_local())
            return index_error(23);
        return aprg_clear_locals(a) && !AerrFlag;
    case 24: return branch_table();
    case 25:
        reader.shortText = "error readingg binary file";
        if (!reader.field(a))
            return false;
        // The field arrives sign-extended, and the mask restores the character code: 40000 is
        // stored as -25536 and becomes 40000 again.
        return literal(aval_create_raw_char(a & 0xFFFF), true);
    case 26:
        reader.shortText = "error readingg binary file";
        if (!reader.field(a))
            return false;
        return literal(aval_bool(a != 0), false);
    case 28: return link_token();
    case 29: return token_reference();
    }
    aerr_set("KSL", 183, "illegal record code", "%d", code);
    return false;
}

// A loader error names the token file in front of its message.
void name_file(const std::string &path)
{
    const char *message = nullptr, *detail = nullptr;
    int number = 0;
    if (!aerr_get(&message, &number, &detail) || aerr_has_location())
        return;
    aerr_replace_message(("(" + path + ") " + (message ? message : "")).c_str());
}

// Reads the whole file into a new instruction list on top of the program
// builder. 1 when every record was replayed; `opened` tells whether the file,
// its identification word, first record code and vocabulary were sound.
int replay(Load &load, const char *path, const char *voc, bool &opened)
{
    opened = false;
    if (!open_reader(load.reader, path)) {
        aerr_set("KSL", 150, "error opening tokenized file", "%s", path ? path : "");
        return 0;
    }
    int code = 0;
    if (!read_id(load.reader))
        return 0;
    load.reader.code = 1;
    if (load.reader.remaining < 2) {
        aerr_set("KSL", 151, "error reading binary file", "type=%d", 1);
        return 0;
    }
    if (read_code(load.reader, code) < 0)
        return 0;
    // A null or empty name selects the vocabulary "KSL". The result becomes entry vocabBase, the
    // place that index -1 resolves to.
    Value *target = avoc_find(voc && *voc ? voc : "KSL");
    if (!target) {
        aerr_set("KSL", 190, "could not find vocabulary", "%s", voc ? voc : "");
        return 0;
    }
    vocabTable.push_back(target);
    // From here on a failure no longer means that the file was unusable. The instruction list is
    // pushed right after, so opened also tells the callers whether this load has a top list to
    // keep or drop.
    opened = true;
    aprg_push_instruction_list();
    for (;;) {
        if (!load.record(code))
            return 0;
        int next = read_code(load.reader, code);
        if (next < 0)
            return 0;
        if (next == 0)
            break;
    }
    if (load.functionDepth > 0) {
        // The file ends inside a function body.
        aerr_set("KSL", 151, "error reading binary file", "type=%d", 22);
        return 0;
    }
    return 1;
}

// What begin_load() found, to be handed back to end_load(). The three bases mark where the outer
// load's table entries stop, and source carries ownership of the outer file name.
struct Saved {
    size_t vocabBase, wordBase, tokenBase;
    Value *source;
    int version;
    int listsBefore;
};

Saved begin_load(Load &load)
{
    load.vocabBase = vocabTable.size();
    load.wordBase = wordTable.size();
    load.tokenBase = tokenTable.size();
    Saved saved{load.vocabBase, load.wordBase, load.tokenBase, currentSourceFile, fileVersion, aprg_num_lists()};
    // Ownership has moved to saved.source. Without this line header() would free the outer load's
    // name, and end_load() would then restore a dead pointer.
    currentSourceFile = nullptr;
    if (!AerrFlag)
        aerr_set_location(nullptr, 0, 0);
    return saved;
}

// Must run once for each begin_load(), whatever the outcome. The current source name is freed
// before the saved one is put back; the other way round, the outer name would be the one released.
void end_load(Load &load, const Saved &saved)
{
    if (load.headerRead)
        aprg_reset_file();
    aval_free_value(currentSourceFile);
    aload_clear_tables((int)saved.vocabBase, (int)saved.wordBase, (int)saved.tokenBase);
    currentSourceFile = saved.source;
    fileVersion = saved.version;
}

// Drops what a failed replay left: the function lists it opened and its top list.
void discard_lists(int listsBefore)
{
    while (aprg_num_lists() > listsBefore)
        aprg_free_instruction_list();
}
} // namespace

int aload_file(const char *path, const char *voc)
{
    if (loadNesting >= kMaxLoadNesting) {
        aerr_set("KSL", 155, "token files nested too deeply", "%s", path ? path : "");
        return 0;
    }
    ++loadNesting;
    Load load;
    Saved saved = begin_load(load);
    bool opened = false;
    int ok = replay(load, path, voc, opened);
    if (!ok) {
        discard_lists(saved.listsBefore);
        name_file(load.reader.path);
    } else {
        // The top level runs before end_load(), while this load's entries are still in the tables.
        // A load started from it therefore takes higher bases and cuts back only its own entries.
        ok = arun_exec_inst_list();
    }
    // A failed close turns a successful load into a failure, but an error already set is kept, as
    // it came first. For a file that never got as far as opened, the result is 0 already.
    if (!close_reader(load.reader) && opened) {
        if (!AerrFlag)
            aerr_set("KSL", 180, "error closing binary file", "%s", load.reader.path.c_str());
        ok = 0;
    }
    end_load(load, saved);
    --loadNesting;
    return ok;
}

// Builds the program without running it and leaves the new instruction list on the builder for the
// caller. Errors from the replay are cleared, so the return value is what tells whether a list is
// there.
int aload_file_no_execute(const char *path, const char *voc)
{
    Load load;
    Saved saved = begin_load(load);
    bool opened = false;
    if (!replay(load, path, voc, opened)) {
        // Only a file that could not be opened at all answers 0; a damaged
        // record leaves what was built for the caller.
        discard_lists(opened ? saved.listsBefore + 1 : saved.listsBefore);
        aerr_clear();
    }
    close_reader(load.reader);
    end_load(load, saved);
    return opened;
}

// Finds the first record at or after *line and *column, walking the records without building
// anything. Buffer holds the token file's path on entry and receives the source name from the
// header; line and column are overwritten with the position found.
int aload_find_location(char *buffer, int capacity, int *line, int *column)
{
    Reader reader;
    std::string path = buffer ? buffer : "";
    if (!open_reader(reader, path.c_str())) {
        aerr_set("KSL", 150, "error opening binary file", "%s", path.c_str());
        return 0;
    }
    bool found = false, failed = !read_id(reader);
    int code = 0;
    while (!failed && !found) {
        int next = read_code(reader, code);
        // The end of the file stops the search without an error, so the function returns 0 with no
        // message of its own when no position is late enough.
        if (next <= 0) {
            failed = next < 0;
            break;
        }
        reader.code = code;
        int a = 0, b = 0;
        std::string text;
        switch (code) {
        case 1:
            failed = !reader.skip(2) || !reader.text(text);
            // The name is copied only if it fits with its terminating NUL: 7 characters fit a
            // capacity of 8, while 8 leave the buffer as it was. The path was copied to a string
            // beforehand, so overwriting it here does no harm.
            if (!failed && (int)text.size() < capacity)
                std::snprintf(buffer, (size_t)capacity, "%s", text.c_str());
            break;
        case 2: case 13: case 14: failed = !reader.skip(2) || !reader.text(text); break;
        case 3: case 4: failed = !reader.skip(4) || !reader.text(text); break;
        case 28: failed = !reader.skip(2) || !reader.text(text); break;
        case 9: failed = !reader.text(text); break;
        // The skipped sizes must match what Load::record() reads for the same code. A wrong size
        // would make the next record code come from the middle of a record.
        case 5: case 15: case 16: case 19: case 20: case 23: case 25: case 26: failed = !reader.skip(2); break;
        case 6: failed = !reader.skip(4); break;
        case 7: failed = !reader.skip(8); break;
        case 8: failed = !reader.skip(16); break;
        case 10: case 17: break;
        case 12: case 29: failed = !reader.skip(4); break;
        case 22: failed = !reader.skip(6); break;
        case 11: case 18: case 21: case 24: {
            // An operation record starts with its operator; the others with the position.
            if (code == 11 || code == 18)
                failed = !reader.skip(2);
            failed = failed || !reader.field(a) || !reader.field(b);
            if (failed)
                break;
            if (a > *line || (a == *line && b >= *column)) {
                *line = a;
                *column = b;
                found = true;
                break;
            }
            if (code != 24) {
                failed = !reader.skip(2); // operand count, or label
            } else {
                int32_t low = 0, high = 0;
                // The four bytes are the default label and the padding that precede the keys. The
                // labels themselves are then skipped as one block of two bytes each.
                failed = !reader.skip(4) || !reader.number(low) || !reader.number(high);
                long long entries = (long long)high - low + 1;
                if (!failed && (entries < 1 || entries > reader.remaining / 2)) {
                    aerr_set("KSL", 151, "error reading binary file", "type=%d", 24);
                    failed = true;
                }
                if (!failed)
                    failed = !reader.skip((long)entries * 2);
            }
            break;
        }
        default:
            aerr_set("KSL", 183, "illegal record code", "%d", code);
            failed = true;
        }
    }
    if (!close_reader(reader)) {
        aerr_set("KSL", 180, "error closing binary file", "%s", path.c_str());
        failed = true;
    }
    return found && !failed;
}

void aload_clear_tables(int vocabBase, int wordBase, int tokenBase)
{
    // A negative base is treated as 0. Cast directly to size_t it would become a huge number, and
    // nothing would be cut.
    cut_table(vocabTable, (size_t)std::max(vocabBase, 0));
    cut_table(wordTable, (size_t)std::max(wordBase, 0));
    cut_table(tokenTable, (size_t)std::max(tokenBase, 0));
}

void aload_clear_all() { aload_clear_tables(0, 0, 0); }
