// The client of the dataset server's expressions. Every count and length in
// a reply is checked against what was asked for and against the buffer
// before it is used; a reply that does not fit ends the exchange with a
// failure and its rest is read off, so the next command gets its own reply.
#include "datasetint/dataset_expressions.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "qcl/qcl.h"

namespace {

// One entry of the context table. Callers hold the index of the entry, while number is the name
// the server or the in-process service gave the context; the two need not be equal. A deleted
// context has its entry reset in place, so the indexes of the other contexts never shift.
struct ContextSlot {
    int in_use = 0;
    DataServer *server = nullptr;
    int number = -1;
};

std::vector<ContextSlot> contexts;
// A null entry is a free place that add_expression fills again. Deletion and the walk over changed
// expressions look a pointer up here before they follow it.
std::vector<__dexpr_expression *> expressions_table;
// Finds an expression by the server's number when a notice arrives. Expressions of the in-process
// service are not entered here.
std::map<int, __dexpr_expression *> expr_handle_mapping;
DexprChangeListener change_listener = nullptr;

constexpr size_t kLine = 65536;
// The highest count, 1048576, that is accepted for a list of attributes or variables before any
// entry is read.
constexpr long kMaxListCount = 1L << 20;
constexpr int kMaxDimensions = 64;

// Gives null for a negative index, one past the end, or a deleted context. The pointer leads into
// the vector, so it must not be kept across add_slot, which may move the entries.
ContextSlot *slot_of(int slot)
{
    if (slot < 0 || (size_t)slot >= contexts.size() || !contexts[(size_t)slot].in_use)
        return nullptr;
    return &contexts[(size_t)slot];
}

// The in-process service's server has no connection: every call that would
// send to it goes to the installed service instead.
DataServer local_server{-1};
// Null until a service is installed, so uses have to allow for that. Only the pointer is kept: the
// service must outlive its use here.
const DexprLocalService *local_service = nullptr;

// Tells the in-process server by its address, not by its handle. A null context counts as not
// local, so an unknown slot falls through to the server path and is refused there.
bool is_local(const ContextSlot *context) { return context && context->server == &local_server; }

bool is_local(const __dexpr_expression *expression)
{
    return expression && is_local(slot_of(expression->context));
}

// Takes the lowest free entry before it grows the table: with slots 0, 1 and 2 in use and 1
// deleted, the next context becomes slot 1 again.
int add_slot(DataServer *server, int number)
{
    for (size_t i = 0; i < contexts.size(); ++i)
        if (!contexts[i].in_use) {
            contexts[i] = ContextSlot{1, server, number};
            return (int)i;
        }
    contexts.push_back(ContextSlot{1, server, number});
    return (int)contexts.size() - 1;
}

// Enters a new expression handle into the table of live ones; null when
// memory runs out.
__dexpr_expression *add_expression(int slot, int number)
{
    auto *expression = static_cast<__dexpr_expression *>(gmem_kv_calloc(1, sizeof(__dexpr_expression)));
    if (!expression)
        return nullptr;
    *expression = __dexpr_expression{slot, number, -1, -1, 0};
    size_t i = 0;
    while (i < expressions_table.size() && expressions_table[i])
        ++i;
    if (i == expressions_table.size())
        expressions_table.push_back(expression);
    else
        expressions_table[i] = expression;
    return expression;
}

// Gives -1 for a null expression and for one whose context is gone. The in-process server is set
// up with -1 as well, so a test for a negative handle keeps its expressions away from the
// connection.
int handle_of(const __dexpr_expression *expression)
{
    ContextSlot *slot = expression ? slot_of(expression->context) : nullptr;
    return slot && slot->server ? slot->server->handle : -1;
}

// A null text becomes an empty one, and a failed quoting becomes a pair of quotes, so a command
// keeps its number of arguments.
std::string quoted(const char *text)
{
    const char *q = ZV_quote_argument(text ? text : "");
    return q ? q : "\"\"";
}

std::string dataset_with_extension(const char *name)
{
    return std::string(name ? name : "") + get_dataset_extension(name ? name : "");
}

// Leaves value alone on failure. The range test makes the later casts from long to int lossless.
bool parse_int(const char *text, long &value)
{
    long parsed = 0;
    if (!dss_parse_number(text, &parsed) || parsed < INT_MIN || parsed > INT_MAX)
        return false;
    value = parsed;
    return true;
}

// The category of the message that ended the last wait of an exchange: a
// failure on a DATA message leaves the rest of the reply to be read off,
// one on a closing message (or a failed wait) leaves nothing.
int last_category = 0;

// Resets the category afterwards, so a second call does not try to read a reply that has already
// been read off.
void drain(int handle)
{
    if (last_category == DSS_DATA)
        dss_drain_reply(handle);
    last_category = 0;
}

bool data_bytes(int handle, std::string &bytes) { return get_data_bytes(handle, bytes, &last_category) != 0; }

// Clears the category before the wait, so that a value left by an earlier message cannot make
// drain read where nothing is pending.
bool read_line(int handle, std::string &line)
{
    std::vector<char> buffer(kLine);
    int length = 0;
    last_category = 0;
    if (!get_data_line(handle, &last_category, buffer.data(), buffer.size(), &length))
        return false;
    line.assign(buffer.data(), (size_t)length);
    return true;
}

// Both limits are inclusive. An out-of-range number has already been stored in value when this
// returns false, so callers must go by the result.
bool read_number(int handle, long &value, long low, long high)
{
    std::string line;
    return read_line(handle, line) && parse_int(line.c_str(), value) && value >= low && value <= high;
}

// Empties the list before reading, so the old entries are gone even if the reply fails, and a
// failure part way leaves the entries added so far. Two attributes take five lines: the count 2,
// then a name and a value for each.
bool get_attributes(int handle, ZVattributeList *list)
{
    ZVattributeList_free(list);
    long count = 0;
    if (!read_number(handle, count, 0, kMaxListCount))
        return false;
    for (long i = 0; i < count; ++i) {
        std::string name, value;
        if (!read_line(handle, name) || !read_line(handle, value) ||
            !ZVattribute_add_variable(list, name.c_str(), value.c_str()))
            return false;
    }
    return true;
}

// Reads a count, then for each variable a name line, a type code line and an attribute list. The
// caller owns the result; on failure the partly filled list is deleted and null returned.
ZVvariableList *get_variable_list(int handle)
{
    long count = 0;
    if (!read_number(handle, count, 0, kMaxListCount))
        return nullptr;
    ZVvariableList *list = ZVvariableList_new();
    if (!list)
        return nullptr;
    for (long i = 0; i < count; ++i) {
        std::string name;
        long code = 0;
        // An empty name stands for a variable that does not exist. Its type code and attributes
        // are still read, because skipping them would put the following reads out of step with the
        // reply.
        bool ok = read_line(handle, name) && read_number(handle, code, INT_MIN, INT_MAX);
        if (ok)
            ok = ZVvarlist_add_variable(list, name.empty() ? nullptr : name.c_str(),
                                        name.empty() ? ZV_NONEXISTENT : get_data_type((int)code), 5) >= 0;
        // The variable just added is the last one in the list, hence count - 1. This must not run
        // when the addition failed, since the index would then point at an earlier variable or
        // before the first.
        if (ok)
            ok = get_attributes(handle, &list->descriptions[list->count - 1]->attributes);
        if (!ok) {
            ZVvariableList_delete(list);
            return nullptr;
        }
    }
    return list;
}

// A field of 20 characters holding a decimal number.
bool bound_field(const std::string &line, size_t at, long &value)
{
    // substr throws when its start lies beyond the end of the line, so the length is tested first.
    // The field may be shorter than 20 characters: an upper bound starting at 20 needs a line of
    // at least 21.
    if (line.size() < at + 1)
        return false;
    return parse_int(line.substr(at, 20).c_str(), value);
}

// True with a null array means that the reply describes no array, which is not an error; false
// means that it could not be read or did not fit the limits. The caller owns the array it
// receives.
bool get_array_info(int handle, ZVdataArrayInfo **array)
{
    *array = nullptr;
    long k = 0;
    std::string line;
    if (!read_line(handle, line) || line.empty() || !parse_int(line.c_str(), k))
        return false;
    if (k <= 0)
        return true;
    if (k > kMaxDimensions)
        return false;
    ZVdataArrayInfo *info = ZVdataArrayInfo_new();
    if (!info)
        return false;
    long product = 1;
    for (long i = 0; i < k; ++i) {
        long low = 0, high = 0;
        // The difference is computed in long and kept below INT_MAX, so the size of the dimension,
        // one more than the difference, still fits an int.
        bool ok = read_line(handle, line) && !line.empty() && bound_field(line, 0, low) &&
                  bound_field(line, 20, high) && high >= low && high - low < INT_MAX &&
                  ZVdataArrayInfo_update_dimension(info, (int)i, (int)low, (int)high);
        // Divides before multiplying, so the product never passes INT_MAX. For bounds 0 to 9 and 0
        // to 4 the product goes from 1 to 10 to 50, and the second step is allowed because 10 is
        // not above INT_MAX / 5.
        if (ok && product > (long)INT_MAX / (high - low + 1))
            ok = false;
        if (!ok) {
            ZVdataArrayInfo_delete(info);
            return false;
        }
        product *= high - low + 1;
    }
    info->first_index = 0;
    info->element_count = (int)product;
    info->last_index = (int)product;
    *array = info;
    return true;
}

// The first element tells how many indexes follow: 2, 5, 7 becomes "2 5 7 ". A null pointer or a
// count of zero or less becomes "0 ", which names no index at all.
std::string indexing_string(const int *indexing)
{
    if (!indexing || indexing[0] <= 0)
        return "0 ";
    std::string text = std::to_string(indexing[0]) + " ";
    for (int i = 1; i <= indexing[0]; ++i)
        text += std::to_string(indexing[i]) + " ";
    return text;
}

// Accepts whole numbers parted by spaces and refuses the line otherwise: "3 2 1" gives three
// numbers, "3 2x" fails. An empty line succeeds with no numbers, so the caller has to check how
// many it got.
bool split_numbers(const std::string &line, std::vector<long> &numbers)
{
    numbers.clear();
    const char *p = line.c_str();
    while (*p) {
        while (*p == ' ')
            ++p;
        if (!*p)
            break;
        char *end = nullptr;
        // strtol reports overflow through errno but does not clear it on success, so an old value
        // would be taken for a failure.
        errno = 0;
        long value = std::strtol(p, &end, 10);
        if (end == p || errno || (*end && *end != ' ') || value < INT_MIN || value > INT_MAX)
            return false;
        numbers.push_back(value);
        p = end;
    }
    return true;
}

// Frees what the vector still owns. Strings that were handed over to a cell have been replaced by
// null before this is called.
void free_strings(std::vector<char *> &strings)
{
    for (char *s : strings)
        gmem_kv_free(s);
    strings.clear();
}

// The string table: a count, then each string as a length and the pieces
// that make it up. A negative length stands for a missing string.
bool read_strings(int handle, std::vector<char *> &strings)
{
    long count = 0;
    if (!read_number(handle, count, 0, kDexprMaxCells))
        return false;
    std::string piece;
    for (long i = 0; i < count; ++i) {
        long length = 0;
        if (!read_number(handle, length, INT_MIN, kDexprMaxString))
            return false;
        if (length < 0) {
            // The empty place keeps later strings at the index by which the cells refer to them.
            strings.push_back(nullptr);
            continue;
        }
        auto *text = static_cast<char *>(gmem_kv_malloc((size_t)length + 10, 1));
        if (!text)
            return false;
        // Entered before it is filled, so the caller's free_strings also releases a string whose
        // pieces fail to arrive.
        strings.push_back(text);
        long have = 0;
        while (have < length) {
            if (!data_bytes(handle, piece))
                return false;
            // Only the bytes before a NUL count. A string of 12 bytes may come as pieces of 8 and
            // 4, taking have from 0 to 8 to 12. A piece that adds nothing is refused because the
            // loop would otherwise not advance.
            long n = (long)strnlen(piece.data(), piece.size());
            if (n > length - have || n == 0)
                return false; // more than the announced length, or a piece that adds nothing
            std::memcpy(text + have, piece.data(), (size_t)n);
            have += n;
        }
        text[length] = '\0';
    }
    return true;
}

// Reads blocks, each a cell count followed by the raw cells, until a count below 1 ends the data.
// Capacity is in cells, not bytes. Success does not mean that the destination is full, so the
// caller compares cells with what it expected.
bool read_data_block(int handle, ZVdataElement *destination, long capacity, long &cells)
{
    cells = 0;
    std::string bytes;
    for (;;) {
        long n = 0;
        if (!read_number(handle, n, INT_MIN, INT_MAX))
            return false;
        if (n < 1)
            return true;
        // Compares with the room left instead of adding to cells, so that a large count cannot
        // overflow the sum.
        if (n > capacity - cells)
            return false;
        if (!data_bytes(handle, bytes) || bytes.size() < (size_t)n * sizeof(ZVdataElement))
            return false;
        std::memcpy(destination + cells, bytes.data(), (size_t)n * sizeof(ZVdataElement));
        cells += n;
    }
}

// `strings`, when given, names the columns that must arrive as strings: a
// reply that marks other columns is refused, so that no cell is taken for a
// string reference it is not.
int read_data(__dexpr_expression *expression, const char *word, const int *indexing, int first, int count,
              ZVdataElement *destination, long capacity, int *columns, const std::vector<bool> *strings_expected = nullptr)
{
    // A null expression gives 0 rows, while an expression without a usable connection gives -1.
    // Callers that need to tell an empty result from a failure must not pass null.
    if (!expression)
        return 0;
    int handle = handle_of(expression);
    if (handle < 0 || !destination || capacity < 0)
        return -1;
    std::string command = std::string(word) + " " + std::to_string(expression->number) + " " +
                          std::to_string(first) + " " + std::to_string(count) + " " + indexing_string(indexing);
    // An indexing too long for the command is refused before anything is sent, so there is no
    // reply to read off.
    if (command.size() >= 65536 || !ZV_orrx_send_msg_die(handle, DSS_CMD, command.c_str(), 0))
        return -1;
    std::string header;
    std::vector<long> numbers;
    // The header holds the rows, the columns, the number of string columns and then their
    // positions. "2 3 1 2" means two rows of three columns with strings in column 2; a string
    // table and six cells follow it.
    if (!read_line(handle, header) || !split_numbers(header, numbers) || numbers.size() < 3) {
        drain(handle);
        return -1;
    }
    long rows = numbers[0], cols = numbers[1], s = numbers[2];
    if (rows == 0) {
        // Nothing to read; the rest of the reply, if any, is dropped.
        drain(handle);
        return 0;
    }
    // The order of the tests matters: cols is known to be positive before it divides, and the
    // division bounds rows before the two are multiplied. The header must hold exactly s positions
    // after its first three numbers.
    bool ok = rows > 0 && rows <= count && cols > 0 && s >= 0 && s <= cols && (long)numbers.size() == 3 + s &&
              rows <= kDexprMaxCells / cols && rows * cols <= capacity;
    std::vector<long> positions;
    for (long i = 0; ok && i < s; ++i) {
        positions.push_back(numbers[(size_t)(3 + i)]);
        ok = positions.back() >= 0 && positions.back() < cols;
    }
    // The comparison covers the length too, so a reply with another number of columns than the
    // caller planned for is refused as well.
    if (ok && strings_expected) {
        std::vector<bool> marked((size_t)cols, false);
        for (long position : positions)
            marked[(size_t)position] = true;
        ok = marked == *strings_expected;
    }
    std::vector<char *> strings;
    // The table is sent ahead of the cells and only when there are string columns, so it has to be
    // read here, before the data blocks.
    if (ok && s > 0)
        ok = read_strings(handle, strings);
    long cells = 0;
    if (ok)
        ok = read_data_block(handle, destination, rows * cols, cells) && cells == rows * cols;
    if (ok && !strings.empty()) {
        for (long row = 0; row < rows; ++row)
            for (long position : positions) {
                ZVdataElement &cell = destination[row * cols + position];
                if (!cell.assigned)
                    continue;
                int32_t index = 0;
                // A string cell arrives with an index into the string table in its value, four
                // bytes in. The index is copied out before the cell is cleared, because the string
                // object is then built in the same storage.
                std::memcpy(&index, cell.value.bytes + 4, sizeof index);
                std::memset(&cell, 0, sizeof cell);
                if (index < 0 || (size_t)index >= strings.size() || !strings[(size_t)index])
                    continue;
                // On success the cell takes over the text, and the null entry keeps free_strings
                // from freeing it. If a second cell names the same index it finds null and stays
                // unassigned.
                if (ZVstring_init_ptr_internal(&cell.value.string, strings[(size_t)index])) {
                    strings[(size_t)index] = nullptr;
                    cell.assigned = 1;
                }
            }
    } else if (ok) {
        // Without a string table no cell may claim to be a string reference.
        for (long row = 0; row < rows; ++row)
            for (long position : positions)
                std::memset(&destination[row * cols + position], 0, sizeof(ZVdataElement));
    }
    // Runs on success and on failure alike, and releases the strings that no cell took over.
    free_strings(strings);
    int category = 0;
    if (!ok) {
        drain(handle);
        return -1;
    }
    // The closing message has to be taken off the connection even though all cells are in, or the
    // next command would meet it. Without DSS_DONE the rows are reported as a failure.
    if (!dataset_wait_for_done(handle, &category) || category != DSS_DONE)
        return -1;
    if (columns)
        *columns = (int)cols;
    return (int)rows;
}

// The format must take the context number and two strings, in that order. Commands with one
// argument leave b empty and end their format in "%s%s" to use it up.
int send_slot_command(int slot, const char *format, const std::string &a, const std::string &b = "")
{
    ContextSlot *context = slot_of(slot);
    if (!context || !context->server)
        return 0;
    char reply[1024];
    return ZV_sendmessage(context->server->handle, reply, sizeof reply, format, context->number, a.c_str(),
                          b.c_str());
}

} // namespace

extern "C" {

// Null takes the service out again; creating an in-process context then fails.
void dexpr_set_local_service(const DexprLocalService *service) { local_service = service; }

// Passing this server to dexpr_create_context is what makes a context, and the expressions created
// in it, go to the installed service.
DataServer *dexpr_local_server() { return &local_server; }

// Returns the slot for use with the other calls, not the server's number, or -1 on failure. The
// slot is taken only after the server or service has given a valid number, so a failed creation
// leaves the table unchanged.
int dexpr_create_context(DataServer *server, const char *directory, const char *name)
{
    if (!server)
        return -1;
    if (server == &local_server) {
        int number = local_service ? local_service->create_context(directory, name) : -1;
        return number < 0 ? -1 : add_slot(server, number);
    }
    std::string dataset = dataset_with_extension(name);
    if (dataset.size() >= 1024)
        return -1;
    std::string q_directory = quoted(directory ? directory : "."), q_name = quoted(dataset.c_str());
    char reply[1024];
    if (!ZV_sendmessage(server->handle, reply, sizeof reply, "E_create_context %s %s", q_directory.c_str(),
                        q_name.c_str()))
        return -1;
    long number = -1;
    if (!*reply || !parse_int(reply, number) || number < 0) {
        std::fprintf(stderr, "\nInvalid expression context \"%s\" (%ld)\n", reply, *reply ? number : -1L);
        return -1;
    }
    return add_slot(server, (int)number);
}

// The slot is cleared only once the server has accepted the command; after a failed command the
// context stays usable and the call can be repeated.
int dexpr_delete_context(int slot)
{
    ContextSlot *context = slot_of(slot);
    if (!context || !context->server)
        return 0;
    if (is_local(context)) {
        if (local_service)
            local_service->delete_context(context->number);
        *context = ContextSlot{};
        return 1;
    }
    char reply[1024];
    if (!ZV_sendmessage(context->server->handle, reply, sizeof reply, "E_delete_context %d", context->number))
        return 0;
    *context = ContextSlot{};
    return 1;
}

int dexpr_change_default_dataset(int slot, const char *directory, const char *name)
{
    if (ContextSlot *context = slot_of(slot); is_local(context))
        return local_service && local_service->change_default_dataset(context->number, directory, name) ? 1 : 0;
    std::string dataset = dataset_with_extension(name);
    if (dataset.size() >= 1024)
        return 0;
    return send_slot_command(slot, "E_change_dataset %d %s %s", quoted(directory ? directory : "."),
                             quoted(dataset.c_str()));
}

int dexpr_dataset_change_notification(int slot, int on)
{
    if (is_local(slot_of(slot)))
        return 1; // the in-process service sends no notices
    return send_slot_command(slot, "E_dataset_change_notifies %d %s%s", on ? "1" : "0");
}

int dexpr_change_context_notification(int slot, int on)
{
    if (is_local(slot_of(slot)))
        return 1;
    return send_slot_command(slot, "E_change_context_notifies %d %s%s", on ? "1" : "0");
}

int dataset_get_context_from_handle(int number)
{
    for (size_t i = 0; i < contexts.size(); ++i)
        if (contexts[i].in_use && contexts[i].number == number)
            return (int)i;
    return -1;
}

__dexpr_expression *dataset_get_expression_from_handle(int number)
{
    auto found = expr_handle_mapping.find(number);
    return found == expr_handle_mapping.end() ? nullptr : found->second;
}

// The new handle belongs to the caller until dexpr_delete_expression. A null text is refused for
// the in-process service but sent to a server as an empty quoted string.
__dexpr_expression *dexpr_create_expression(int slot, const char *text)
{
    ContextSlot *context = slot_of(slot);
    if (!context || !context->server)
        return nullptr;
    if (is_local(context)) {
        int number = local_service && text ? local_service->create_expression(context->number, text) : -1;
        __dexpr_expression *expression = number < 0 ? nullptr : add_expression(slot, number);
        // The service already holds the expression, so it is deleted there when no handle could be
        // made for it. A number of zero or more implies that a service is installed.
        if (!expression && number >= 0)
            local_service->delete_expression(number);
        return expression;
    }
    std::string q_text = text ? quoted(text) : "\"\"";
    char reply[1024];
    if (!ZV_sendmessage(context->server->handle, reply, sizeof reply, "E_create_expression %d %s", context->number,
                        q_text.c_str()))
        return nullptr;
    long number = -1;
    if (!*reply || !parse_int(reply, number) || number < 0) {
        std::fprintf(stderr, "\nInvalid expression id \"%s\" (%ld)\n", reply, *reply ? number : -1L);
        return nullptr;
    }
    __dexpr_expression *expression = add_expression(slot, (int)number);
    if (!expression)
        return nullptr;
    // From here on a notice that names this number can find the expression.
    expr_handle_mapping[(int)number] = expression;
    return expression;
}

// Replaces the text only; the changed mark stays as it was and no evaluation is asked for.
int dexpr_update_expression(__dexpr_expression *expression, const char *text)
{
    if (is_local(expression))
        return local_service && text && local_service->update_expression(expression->number, text) ? 1 : 0;
    int handle = handle_of(expression);
    if (handle < 0)
        return 0;
    std::string q_text = text ? quoted(text) : "\"\"";
    char reply[1024];
    return ZV_sendmessage(handle, reply, sizeof reply, "E_change_expression %d %s", expression->number,
                          q_text.c_str());
}

int dexpr_evaluate_expression(__dexpr_expression *expression)
{
    if (is_local(expression))
        return 1; // evaluated when its data are read
    int handle = handle_of(expression);
    char reply[1024];
    if (handle < 0 || !ZV_sendmessage(handle, reply, sizeof reply, "E_evaluate %d", expression->number))
        return 0;
    // Cleared only after the server has evaluated, so after a failure the mark remains and the
    // next dexpr_evaluate_changed tries again.
    expression->changed = 0;
    return 1;
}

// Only marks the expression and sends nothing; the evaluation is left to dexpr_evaluate_changed.
// "NOTIFY EXPRCH 3 17" marks expression 17 of context 3. The result is 0 for any text that is not
// a notice for a known expression.
int dexpr_take_notice(int handle, const char *text, int length)
{
    static const char prefix[] = "NOTIFY EXPRCH ";
    // sizeof counts the closing NUL, so the prefix is 14 bytes long, including its last space.
    const size_t prefix_length = sizeof prefix - 1;
    if (!text || length < 0 || (size_t)length <= prefix_length || std::memcmp(text, prefix, prefix_length) != 0)
        return 0;
    // Two numbers and nothing else; the text need not end in a NUL.
    std::string rest(text + prefix_length, strnlen(text + prefix_length, (size_t)length - prefix_length));
    const char *at = rest.c_str();
    long numbers[2];
    for (long &number : numbers) {
        char *end = nullptr;
        errno = 0;
        number = std::strtol(at, &end, 10);
        if (end == at || errno || number < 0 || number > INT_MAX)
            return 0;
        at = end;
    }
    while (*at == ' ')
        ++at;
    if (*at)
        return 0;
    __dexpr_expression *expression = dataset_get_expression_from_handle((int)numbers[1]);
    ContextSlot *slot = expression ? slot_of(expression->context) : nullptr;
    // The expression number alone is not enough: the notice must also come over the connection of
    // the expression's own server and name the context it was created in.
    if (!slot || is_local(slot) || !slot->server || slot->server->handle != handle || slot->number != numbers[0])
        return 0;
    expression->changed = 1;
    return 1;
}

int dexpr_expression_changed(const __dexpr_expression *expression) { return expression && expression->changed; }

// Returns the listener that was set before, so that a caller can put it back. Null switches the
// calls off.
DexprChangeListener dexpr_set_change_listener(DexprChangeListener listener)
{
    DexprChangeListener before = change_listener;
    change_listener = listener;
    return before;
}

// Returns how many expressions were evaluated, not how many were marked. One that fails is passed
// over and does not stop the rest.
int dexpr_evaluate_changed()
{
    // The listener may create or delete expressions: walk a copy of the
    // marked ones and look each up again before it is used.
    std::vector<__dexpr_expression *> marked;
    for (__dexpr_expression *expression : expressions_table)
        if (expression && expression->changed)
            marked.push_back(expression);
    int count = 0;
    for (__dexpr_expression *expression : marked) {
        bool live = false;
        for (__dexpr_expression *entry : expressions_table)
            live = live || entry == expression;
        // The test for live must come first, since an expression deleted by the listener may no
        // longer be read. The mark is tested again because the listener may have evaluated this
        // one already.
        if (!live || !expression->changed || !dexpr_evaluate_expression(expression))
            continue;
        ++count;
        if (change_listener)
            change_listener(expression);
    }
    return count;
}

// A result of 0 may mean that the text was no notice or that no evaluation succeeded; use
// dexpr_take_notice to tell them apart.
int dexpr_read_notice(int handle, const char *text, int length)
{
    return dexpr_take_notice(handle, text, length) ? dexpr_evaluate_changed() : 0;
}

// Also used on an info that is only partly filled: it was allocated zeroed, so the parts not yet
// read are null.
void dexpr_free_expression_info(__dexpr_expression_info *info)
{
    if (!info)
        return;
    ZVattributeList_free(&info->attributes);
    ZVvariableList_delete(info->independents);
    ZVvariableList_delete(info->dependents);
    ZVdataArrayInfo_delete(info->array);
    gmem_kv_free(info);
}

// Reads the reply in the order it is sent: depth, attributes, independent variables, dependent
// variables, array. The caller frees the result with dexpr_free_expression_info. In-process
// expressions have no connection and get null.
__dexpr_expression_info *dexpr_get_expression_info(__dexpr_expression *expression)
{
    int handle = handle_of(expression);
    if (handle < 0)
        return nullptr;
    auto *info = static_cast<__dexpr_expression_info *>(gmem_kv_calloc(1, sizeof(__dexpr_expression_info)));
    if (!info)
        return nullptr;
    std::string command = "E_get_info " + std::to_string(expression->number);
    if (!ZV_orrx_send_msg_die(handle, DSS_CMD, command.c_str(), 0)) {
        dexpr_free_expression_info(info);
        return nullptr;
    }
    long depth = 0;
    bool ok = read_number(handle, depth, INT_MIN, INT_MAX) && get_attributes(handle, &info->attributes);
    info->leaf_depth = (int)depth;
    if (ok) {
        info->independents = get_variable_list(handle);
        ok = info->independents != nullptr;
    }
    if (ok) {
        ZVdata_varlist_assign_debug(info->independents);
        info->dependents = get_variable_list(handle);
        ok = info->dependents != nullptr;
    }
    if (ok) {
        ZVdata_varlist_assign_debug(info->dependents);
        ok = get_array_info(handle, &info->array);
    }
    int category = 0;
    if (!ok) {
        drain(handle);
        dexpr_free_expression_info(info);
        return nullptr;
    }
    if (!dataset_wait_for_done(handle, &category) || category != DSS_DONE) {
        dexpr_free_expression_info(info);
        return nullptr;
    }
    // The expression is updated only after the closing message, so a failed exchange leaves its
    // earlier values in place.
    expression->leaf_depth = info->leaf_depth;
    expression->dependents = info->dependents->count;
    return info;
}

void dexpr_dump_expression_info(FILE *out, __dexpr_expression_info *info)
{
    if (!out)
        out = stderr;
    std::fputs("\n***** expression info *****\n", out);
    if (!info) {
        std::fputs("\t(Expression info pointer is NULL)\n", out);
        return;
    }
    if (info->attributes.count > 0) {
        std::fputs("\nAttributes:\n", out);
        ZVvar_dump_attributes(&info->attributes, out);
    }
    std::fputs("\n* list of independent variable(s):\n", out);
    if (info->independents)
        ZVvar_dump_varlist(info->independents, out);
    else
        std::fputs("\t(Independent variable list pointer is NULL)\n", out);
    std::fputs("\n* list of dependent variable(s):\n", out);
    if (info->dependents)
        ZVvar_dump_varlist(info->dependents, out);
    else
        std::fputs("\t(Dependent variable list pointer is NULL)\n", out);
    std::fputc('\n', out);
}

// Returns -1 on failure, an empty or negative reply included; 0 is a valid answer and means that
// there are no points.
int dexpr_get_number_of_points(__dexpr_expression *expression, const int *indexing)
{
    int handle = handle_of(expression);
    if (handle < 0)
        return -1;
    std::string index = indexing_string(indexing);
    char reply[1024];
    if (!ZV_sendmessage(handle, reply, sizeof reply, "E_get_number_of_points %d %s", expression->number,
                        index.c_str()))
        return -1;
    long points = -1;
    return *reply && parse_int(reply, points) && points >= 0 ? (int)points : -1;
}

// Gives -1 for every expression without asking the server.
int dexpr_get_number_of_points2d(__dexpr_expression *) { return -1; }

int dexpr_read_independent_data(__dexpr_expression *expression, const int *indexing, int first, int count,
                                ZVdataElement *destination, long capacity)
{
    return read_data(expression, "E_read_indep", indexing, first, count, destination, capacity, nullptr);
}

// Capacity is the number of cells, so it must cover rows times columns. On success the caller owns
// the strings placed in the destination.
int dexpr_read_dependent_data(__dexpr_expression *expression, const int *indexing, int first, int count,
                              ZVdataElement *destination, long capacity)
{
    int columns = 0;
    int rows = read_data(expression, "E_read_dep", indexing, first, count, destination, capacity, &columns);
    // With no rows the column count was never set, so the known number of dependents is kept.
    if (rows > 0)
        expression->dependents = columns;
    return rows;
}

int dexpr_get_attributes(__dexpr_expression *expression, const int *indexing, ZVattributeList *attributes)
{
    int handle = handle_of(expression);
    if (handle < 0 || !attributes)
        return 0;
    std::string command = "E_get_attrs " + std::to_string(expression->number) + " " + indexing_string(indexing);
    if (command.size() >= 65536 || !ZV_orrx_send_msg_die(handle, DSS_CMD, command.c_str(), 0))
        return 0;
    if (!get_attributes(handle, attributes)) {
        drain(handle);
        return 0;
    }
    int category = 0;
    return dataset_wait_for_done(handle, &category) && category == DSS_DONE ? 1 : 0;
}

// Looks the pointer up before following it, so a handle that was already deleted gives 0 and is
// not read.
int dexpr_delete_expression(__dexpr_expression *expression)
{
    if (!expression)
        return 0;
    size_t i = 0;
    while (i < expressions_table.size() && expressions_table[i] != expression)
        ++i;
    if (i == expressions_table.size())
        return 0; // not a live handle: refused rather than ending the program
    expressions_table[i] = nullptr;
    if (is_local(expression)) {
        if (local_service)
            local_service->delete_expression(expression->number);
        gmem_kv_free(expression);
        return 1;
    }
    int handle = handle_of(expression);
    char reply[1024];
    if (handle < 0 || !ZV_sendmessage(handle, reply, sizeof reply, "E_delete_expression %d", expression->number))
        return 0;
    // The number is read from the expression here, so this has to come before the free. A later
    // notice for the number then finds no entry.
    expr_handle_mapping.erase(expression->number);
    gmem_kv_free(expression);
    return 1;
}

int dexpr_resync_expressions(DataServer *server)
{
    char reply[1024];
    return server && ZV_sendmessage(server->handle, reply, sizeof reply, "E_resync") ? 1 : 0;
}

int dexpr_buffer_cleanup(int value) { return value; }

} // extern "C"

// ---------------------------------------------------------------- whole results

namespace {

// Shared by all levels of the walk in get_expr_data. The flags are fixed before it starts, while
// indexing changes on the way down and back up. The independent flags have one entry for each
// depth, the dependent ones one for each column.
struct ReadPlan {
    int leaf_depth;
    int dependents;
    std::vector<int> indexing; // depth, then indexes
    std::vector<bool> independent_string, independent_exists, dependent_string;
};

// Numbers are copied as they are. A string goes through ZVstring_set instead of a struct copy,
// because release_cells cleans up the source right afterwards and the destination would be left
// sharing its text.
void copy_element(ZVdataElement *destination, ZVdataElement *source, bool string)
{
    if (!string) {
        *destination = *source;
        return;
    }
    if (!source->assigned) {
        destination->assigned = 0;
        return;
    }
    const char *text = source->value.string.buffer && source->value.string.buffer->text
                           ? source->value.string.buffer->text
                           : ZVstring_load(&source->value.string);
    ZVstring_set(&destination->value.string, text ? text : "");
    destination->assigned = 1;
}

// Only assigned string cells hold something to give back; numbers and unassigned cells are passed
// over. The cells lie row by row, so the cell of row i and column k is at i * columns + k.
void release_cells(std::vector<ZVdataElement> &cells, long count, const ReadPlan &plan, int columns, bool dependent)
{
    for (long i = 0; i < count; ++i)
        for (int k = 0; k < columns; ++k) {
            bool string = dependent ? plan.dependent_string[(size_t)k] : plan.independent_string[(size_t)k];
            if (string && cells[(size_t)(i * columns + k)].assigned)
                ZVstring_cleanup(&cells[(size_t)(i * columns + k)].value.string, 0);
        }
}

// Fills one node and, above the leaf depth, calls itself for the subnode of each point. On entry
// indexing[0] holds the depth of the node and the elements after it the path: 1, 4 is subnode 4 of
// the top node.
bool get_expr_data(__dexpr_expression *expression, ZVdataNode *node, ReadPlan &plan)
{
    int d = plan.indexing[0];
    int n = dexpr_get_number_of_points(expression, plan.indexing.data());
    if (n < 0)
        return false;
    long columns = std::max(plan.dependents, 1);
    // One buffer serves both reads. With 10 points and 3 dependents it has 11 * 4 = 44 cells,
    // enough for the 10 independent values and later for the 30 dependent ones.
    long capacity = ((long)n + 1) * (columns + 1);
    std::vector<ZVdataElement> cells((size_t)capacity);
    if (plan.independent_exists[(size_t)d]) {
        // The mask has a single entry, so the reply must have exactly one column, and that column
        // must be marked as a string exactly when the variable's type says so.
        std::vector<bool> mask{plan.independent_string[(size_t)d]};
        if (n > 0 && read_data(expression, "E_read_indep", plan.indexing.data(), 0, n, cells.data(), capacity, nullptr,
                               &mask) != n)
            return false;
        if (!ZVvar_start_change(node))
            return false;
        bool ok = true;
        for (int i = 0; ok && i < n; ++i) {
            ZVdataElement *x = ZVdataNode_get_indepdata_offset(node, i);
            ok = x != nullptr;
            if (ok)
                copy_element(x, &cells[(size_t)i], plan.independent_string[(size_t)d]);
        }
        // Reached even when the loop stopped early, so each started change is ended before the
        // function returns.
        ZVvar_end_change(node);
        release_cells(cells, n, plan, 1, false);
        if (!ok)
            return false;
    }
    if (d == plan.leaf_depth) {
        int columns = 0;
        // Fewer rows than the point count is a failure, as is another number of columns; a node is
        // not filled with part of its data. With no points nothing is asked for.
        if (n > 0 && (read_data(expression, "E_read_dep", plan.indexing.data(), 0, n, cells.data(), capacity,
                                &columns, &plan.dependent_string) != n ||
                      columns != plan.dependents))
            return false;
        if (!ZVvar_start_change(node))
            return false;
        bool ok = true;
        for (int i = 0; ok && i < n; ++i) {
            ZVdataElement *row = ZVdataNode_get_depdata_offset(node, i);
            ok = row != nullptr;
            for (int k = 0; ok && k < plan.dependents; ++k)
                copy_element(&row[k], &cells[(size_t)(i * plan.dependents + k)], plan.dependent_string[(size_t)k]);
        }
        ZVvar_end_change(node);
        release_cells(cells, n, plan, plan.dependents, true);
        return ok;
    }
    cells.clear();
    plan.indexing[0] = d + 1;
    bool ok = true;
    for (int i = 0; ok && i < n; ++i) {
        plan.indexing[(size_t)d + 1] = i;
        ZVdataNode *sub = nullptr;
        // The change on this node is ended before the descent, and the call below starts its own
        // on the subnode.
        if (ZVvar_start_change(node)) {
            sub = ZVdataNode_get_subnode(node, i, 1);
            ZVvar_end_change(node);
        }
        ok = sub && get_expr_data(expression, sub, plan);
    }
    // Puts the depth back for the caller, whose loop sets it only once. Otherwise the second
    // sibling would be read one level too deep.
    plan.indexing[0] = d;
    return ok;
}

} // namespace

// Gives a complete variable or null. The caller owns the result. In-process expressions are handed
// whole to the service; for the others the description is fetched first and the data are then read
// node by node.
extern "C" ZVvar *dexpr_read_data_into_ZVvar(__dexpr_expression *expression, const char *name,
                                            ZVdataManager *manager)
{
    if (!expression || !manager || !name)
        return nullptr;
    if (is_local(expression))
        return local_service ? local_service->read_data_into_ZVvar(expression->number, name, manager) : nullptr;
    __dexpr_expression_info *info = dexpr_get_expression_info(expression);
    // There must be one independent variable for each level from 0 to the leaf depth, so a leaf
    // depth of 1 needs two. The flags below are indexed by depth and rely on this.
    if (!info || info->leaf_depth < 0 || info->independents->count != info->leaf_depth + 1) {
        dexpr_free_expression_info(info);
        return nullptr;
    }
    int error = 0;
    ZVvar *variable = ZVvar_new(name, manager, 0, info->independents, info->dependents, 1, &error);
    bool ok = variable != nullptr;
    for (int i = 0; ok && i < info->attributes.count; ++i)
        ok = ZVattribute_add_variable(&variable->attributes, info->attributes.entries[i].name,
                                      info->attributes.entries[i].value) != 0;
    ReadPlan plan;
    plan.leaf_depth = info->leaf_depth;
    plan.dependents = info->dependents->count;
    // Room for the depth and one index per level, all zero, so the walk starts at the top node. A
    // leaf depth of 2 gives four elements, and the walk writes no further than element 2.
    plan.indexing.assign((size_t)info->leaf_depth + 2, 0);
    for (int i = 0; i < info->independents->count; ++i) {
        int type = info->independents->descriptions[i]->type;
        plan.independent_string.push_back(type == ZV_STRING);
        plan.independent_exists.push_back(type != ZV_NONEXISTENT);
    }
    for (int i = 0; i < info->dependents->count; ++i)
        plan.dependent_string.push_back(info->dependents->descriptions[i]->type == ZV_STRING);
    if (ok)
        ok = get_expr_data(expression, variable->top_node, plan);
    // The plan holds its own copies of the types and counts, so the description can go before the
    // result is judged.
    dexpr_free_expression_info(info);
    if (!ok) {
        // Some nodes may already be filled when a read fails, so the whole variable is deleted.
        if (variable)
            ZVvar_delete(variable);
        return nullptr;
    }
    return variable;
}
