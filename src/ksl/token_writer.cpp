// The token-file writer: each program-building step of the compiler becomes
// one record. Vocabularies, global words and member names are named once in
// link records and referred to afterwards by per-file indices; numbers are
// written in this machine's byte order, which the identification word tells.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "ksl/token_file.h"
#include "qcl/aerr.h"

namespace {
// State of the one token file being written. The maps remember which names already have an index;
// words are keyed by vocabulary index and name together, so the same name in two vocabularies gets
// two entries.
struct Writer {
    FILE *file = nullptr;
    std::string path;
    std::map<std::string, int> vocabularies, tokens;
    std::map<std::pair<int, std::string>, int> words;
    int nextVocab = 0, nextWord = 0, nextToken = 0;
};
Writer writer;

// Per-file indices and text counts are 16-bit signed fields.
constexpr int kMaxIndex = INT16_MAX;

// Every byte of the file goes through here. Without an open file it fails without a message, so
// callers see 0 but AerrFlag stays as it was.
bool put(const void *data, size_t size, int code)
{
    if (!writer.file)
        return false;
    if (std::fwrite(data, 1, size, writer.file) != size) {
        aerr_set("KSL", 101, "error writing binary file", "type=%d", code);
        return false;
    }
    return true;
}

// Keeps the low 16 bits of value. Indices and text counts are limited before they get here; other
// fields are written as they come.
bool put16(int value, int code)
{
    int16_t v = (int16_t)value;
    return put(&v, sizeof v, code);
}

bool put32(int32_t value, int code)
{
    return put(&value, sizeof value, code);
}

bool put_real(double value, int code) { return put(&value, sizeof value, code); }

// A text is written with an even byte count: an odd-length text carries its
// terminating NUL, an even-length one none.
bool put_text(const char *text, int code)
{
    size_t length = text ? std::strlen(text) : 0;
    // Rounds the count up to even: "abc" is stored as 4 bytes with its NUL, "ab" as 2 bytes
    // without one. The loader cuts at the first NUL, so both come back unchanged.
    size_t stored = length % 2 ? length + 1 : length;
    if (stored > (size_t)kMaxIndex) {
        aerr_set("KSL", 127, "text too long for binary file", "%zu", length);
        return false;
    }
    return put16((int)stored, code) && put(text ? text : "", stored, code);
}

// Record code and a list of 16-bit fields.
bool record(int code, std::initializer_list<int> fields)
{
    if (!put16(code, code))
        return false;
    for (int field : fields)
        if (!put16(field, code))
            return false;
    return true;
}

// Returns the index of a name, writing its link record on first use. Call it before starting the
// record that uses the index, or the link would land inside that record. A null or empty name
// gives -1, which for vocabularies the loader reads as its target vocabulary.
int index_of(std::map<std::string, int> &table, int &next, const char *name, int code)
{
    if (!name || !*name)
        return -1;
    if (AerrFlag || !writer.file)
        return -1;
    auto found = table.find(name);
    if (found != table.end())
        return found->second;
    // Index 32767 is still handed out, being the largest value a 16-bit signed field can hold; the
    // name after it is refused.
    if (next > kMaxIndex) {
        aerr_set("KSL", 126, "failed to add new word reference", "%s", name);
        return -1;
    }
    int index = next++;
    table.emplace(name, index);
    if (!record(code, {index}) || !put_text(name, code))
        return -1;
    return index;
}

// Indices are per file, so names and counters must be cleared together. A name left over from an
// earlier file would return an index that the new file has not introduced.
void reset()
{
    writer.vocabularies.clear();
    writer.words.clear();
    writer.tokens.clear();
    writer.nextVocab = writer.nextWord = writer.nextToken = 0;
}
} // namespace

int awri_write_token_file(const char *path, const char *sourceName)
{
    // There is only one writer, so a file still open is closed first, and its result is not passed
    // on. The identification word and the header record follow at once, since the loader expects
    // them in front.
    if (writer.file)
        awri_close_token_file();
    reset();
    writer.path = path ? path : "";
    writer.file = path ? std::fopen(path, "wb") : nullptr;
    if (!writer.file) {
        aerr_set("KSL", 100, "failed to open binary file for write", "%s", writer.path.c_str());
        return 0;
    }
    uint32_t id = kTokenFileId;
    return put(&id, sizeof id, 1) && record(1, {kTokenFileVersion}) && put_text(sourceName, 1);
}

int awri_close_token_file()
{
    reset();
    if (!writer.file)
        return 0;
    int closed = std::fclose(writer.file) == 0;
    // Cleared even when fclose reports an error, so the handle is not closed twice and later
    // writes fail in put().
    writer.file = nullptr;
    if (!closed) {
        aerr_set("KSL", 125, "error closing binary output file", nullptr);
        return 0;
    }
    return 1;
}

int awri_vocab_index(const char *name) { return index_of(writer.vocabularies, writer.nextVocab, name, 2); }
int awri_token_index(const char *name) { return index_of(writer.tokens, writer.nextToken, name, 28); }

int awri_word_index(int vocabIndex, const char *name)
{
    if (!name) {
        aerr_set("KSL", 128, "null word reference", nullptr);
        return -1;
    }
    if (AerrFlag || !writer.file)
        return -1;
    // Linked and defined words share this map and one counter, matching the single word table the
    // loader fills from records 3 and 4.
    auto key = std::make_pair(vocabIndex, std::string(name));
    auto found = writer.words.find(key);
    if (found != writer.words.end())
        return found->second;
    if (writer.nextWord > kMaxIndex) {
        aerr_set("KSL", 126, "failed to add new word reference", "%s", name);
        return -1;
    }
    int index = writer.nextWord++;
    writer.words.emplace(key, index);
    if (!record(3, {vocabIndex, index}) || !put_text(name, 3))
        return -1;
    return index;
}

int awri_define_global(int vocabIndex, const char *name)
{
    if (!name) {
        aerr_set("KSL", 128, "null word reference", nullptr);
        return -1;
    }
    if (writer.nextWord > kMaxIndex) {
        aerr_set("KSL", 126, "failed to add new word reference", "%s", name);
        return -1;
    }
    int index = writer.nextWord++;
    // A definition takes a new index even if the word was linked before, and replaces the map
    // entry. If index 2 was a link and the definition gets 5, later lookups return 5, while
    // records already written keep using 2.
    writer.words[std::make_pair(vocabIndex, std::string(name))] = index;
    if (!record(4, {vocabIndex, index}) || !put_text(name, 4))
        return -1;
    return index;
}

// A failed lookup hands on -1, which is turned away here before any byte of the record is written.
int awri_global_reference(int wordIndex) { return wordIndex >= 0 && record(5, {wordIndex}); }

int awri_token_reference(int tokenIndex, int memberType)
{
    return tokenIndex >= 0 && record(29, {tokenIndex, memberType});
}

int awri_integer_literal(int32_t value) { return record(6, {}) && put32(value, 6); }
int awri_real_literal(double value) { return record(7, {}) && put_real(value, 7); }
int awri_complex_literal(double re, double im) { return record(8, {}) && put_real(re, 8) && put_real(im, 8); }
int awri_string_literal(const char *text) { return record(9, {}) && put_text(text, 9); }
int awri_null_literal() { return record(10, {}); }

int awri_call_operation(int op, int line, int column, int count) { return record(11, {op, line, column, count}); }
int awri_begin_function(int line, int column) { return record(12, {line, column}); }
int awri_define_argument(int index, const char *name) { return record(13, {index}) && put_text(name, 13); }
int awri_define_local(int index, const char *name) { return record(14, {index}) && put_text(name, 14); }
int awri_store_arg_ref(int index) { return record(15, {index}); }
int awri_store_local_ref(int index) { return record(16, {index}); }
int awri_store_literal_value() { return record(17, {}); }

int awri_store_operation(int op, int line, int column, int count)
{
    return record(18, {op, line, column, count});
}

int awri_define_label(int label) { return record(19, {label}); }
int awri_set_label(int label) { return record(20, {label}); }
int awri_store_branch_true(int line, int column, int label) { return record(21, {line, column, label}); }

int awri_end_function(int wordIndex, int line, int column)
{
    return wordIndex >= 0 && record(22, {wordIndex, line, column});
}

int awri_drop_local(int count) { return record(23, {count}); }

int awri_store_branch_table(int line, int column, int low, int high, int defaultLabel, const int16_t *labels)
{
    // Two bytes of padding keep the 32-bit keys at an even offset.
    if (!record(24, {line, column, defaultLabel, 0}) || !put32(low, 24) || !put32(high, 24))
        return 0;
    // The labels array must hold high - low + 1 entries, in key order: keys 3 to 5 write labels[0]
    // to labels[2]. The difference is taken as long, and a high below low writes no labels.
    for (long i = 0; i <= (long)high - low; ++i)
        if (!put16(labels[i], 24))
            return 0;
    return 1;
}

// Codes above 32767 are stored as negative fields; the loader masks them back to 16 bits.
int awri_char_literal(int c) { return record(25, {c}); }
int awri_bool_literal(int b) { return record(26, {b ? 1 : 0}); }
