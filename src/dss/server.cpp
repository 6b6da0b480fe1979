// The dataset server's commands over its open stores and streams. Each store
// is a local dataset database file, opened through the local dataset kind so
// that one file has at most one writer; its streams are the file's objects.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "dss/dss.h"
#include "gendata/gendata.h"
#include "qcl/qcl.h"

namespace {

// Carries out the text commands of the dataset server and keeps what they open. A command is split
// into words and sent by its first word to a function that answers with a reply, while reads and
// writes of stream bytes have their own entry points. Stores and streams sit in two vectors whose
// indices are the numbers clients use, and a freed slot is taken again by a later open. A stream
// refers to its store by index, so its streams are closed before a store goes. A write runs as
// begin, any number of chunks, then end, with its progress held by the caller.
struct Store {
    ZVvmControl *control = nullptr;
    std::string path;
};

// The size and position are kept here: the file's own record of an object's
// size is brought up to date only when the object is flushed.
struct Stream {
    // A negative store marks the slot as free; lookups refuse it and command_open may fill it
    // again.
    int store = -1;
    // The number the store's control gave this object when it was opened, which differs from the
    // number in the client's handle.
    int local = -1;
    long size = 0;
    // Follows the control's own position, so that the range check in stream_window can be made
    // without asking the control.
    long position = 0;
};

// Longest D_read answered; larger requests are refused rather than buffered.
constexpr long kMaxRead = 1L << 30;

DssReply done(const std::string &text = "") { return DssReply{true, text, false, {}}; }
DssReply error(const std::string &text) { return DssReply{false, text, false, {}}; }

// The name ".ds" alone counts too. The length test comes first because compare would throw if the
// start position wrapped past the end.
bool ends_with_ds(const std::string &name)
{
    return name.size() >= 3 && name.compare(name.size() - 3, 3, ".ds") == 0;
}

} // namespace

// A variable a writer registered: its store and name, until unregistered.
struct Registration {
    int store = -1;
    std::string variable;
};

// Clients hold only numbers, which store() and stream() turn into pointers. Those pointers go into
// the vectors, so they must not be kept across a push_back on the same vector.
struct DssServer {
    DssRoots roots;
    std::vector<Store> stores;
    std::vector<Stream> streams;
    // The next registration number. It only grows, so a number is not given out twice even after
    // its registration is dropped.
    int registrations = 0;
    std::map<long, Registration> registered;
    // Stays null until the first E_ command creates it.
    DssExpressions *expressions = nullptr;
    // The client whose message is being served, kept so that expressions created later can be told
    // of it.
    int client = -1;

    // Returns null unless the word is a number in range and its slot holds an open store.
    Store *store(const std::string &word)
    {
        long id = -1;
        if (!dss_parse_long(word, id) || id < 0 || id >= (long)stores.size() || !stores[(size_t)id].control)
            return nullptr;
        return &stores[(size_t)id];
    }
    // Stream handle texts are "h" and the stream's number.
    Stream *stream(const std::string &word, int *number = nullptr)
    {
        long id = -1;
        // The store test at the end refuses handles of closed streams, whose slots remain in the
        // vector.
        if (word.size() < 2 || word[0] != 'h' || !dss_parse_long(word.substr(1), id) || id < 0 ||
            id >= (long)streams.size() || streams[(size_t)id].store < 0)
            return nullptr;
        if (number)
            *number = (int)id;
        return &streams[(size_t)id];
    }
    // Needs an open stream, since the store index of a free slot is -1.
    ZVvmControl *control_of(const Stream &stream) { return stores[(size_t)stream.store].control; }
    // Must run while the store's control still exists, because each close goes through it. The
    // slots are reset and not erased, so the numbers of other streams stay valid.
    void close_streams_of(int id)
    {
        for (Stream &s : streams)
            if (s.store == id) {
                ZVvmControl *control = stores[(size_t)id].control;
                control->methods->close(control, s.local);
                s = Stream{};
            }
    }
};

DssServer *dss_server_new(const DssRoots &roots)
{
    DssServer *server = new DssServer;
    server->roots = roots;
    return server;
}

// Accepts null. Each store's streams are closed before its control is deleted.
void dss_server_delete(DssServer *server)
{
    if (!server)
        return;
    for (size_t i = 0; i < server->stores.size(); ++i)
        if (server->stores[i].control) {
            server->close_streams_of((int)i);
            ZVvmControl_delete(server->stores[i].control);
        }
    dss_expressions_delete(server->expressions);
    delete server;
}

namespace {

// D_new path mode buffer: mode bit 1 opens read-only, bit 2 writable, bit 4
// (with 2) starts the file afresh; a writable open without it keeps what the
// file holds. A new file is put in place only by D_commit.
DssReply command_new(DssServer *server, const std::vector<std::string> &words)
{
    long mode = 0, buffer = 0;
    if (words.size() != 4 || !dss_parse_long(words[2], mode) || !dss_parse_long(words[3], buffer) || mode < 0 ||
        mode > 7 || buffer < 0)
        return error("usage: D_new path mode buffer");
    std::string why;
    std::string path = dss_confine(server->roots, words[1], false, why);
    if (path.empty())
        return error(why);
    // Read-only wins when the bits conflict: modes 0, 1 and 3 open read-only, 2 opens writable and
    // keeps the contents, 6 opens writable and starts afresh. Mode 4 alone is read-only, and the
    // truncate bit is then ignored.
    bool read_only = (mode & 1) || !(mode & 2);
    ZVvmLocalParams params{};
    // Points into the local string, which therefore has to outlive the ZVvmControl_new call.
    params.path = path.c_str();
    params.block_size = 512;
    params.read_only = read_only;
    params.create = read_only ? 0 : 1;
    params.truncate = !read_only && (mode & 4) ? 1 : 0;
    if (read_only && access(path.c_str(), R_OK) != 0)
        return error("no dataset \"" + words[1] + "\"");
    // Cleared so that an EBUSY left by an earlier call is not reported as this file having a
    // writer.
    errno = 0;
    ZVvmControl *control = ZVvmControl_new(ZV_STORE_LOCAL_DATASET, &params);
    if (!control)
        return error("cannot open dataset \"" + words[1] + "\"" + (errno == EBUSY ? ": it has a writer" : ""));
    // Takes the lowest free slot: with stores 0 and 2 open the new one becomes 1. A store number
    // can thus name a different file after a D_delete.
    size_t id = 0;
    while (id < server->stores.size() && server->stores[id].control)
        ++id;
    if (id == server->stores.size())
        server->stores.push_back({});
    server->stores[id] = Store{control, path};
    return done(std::to_string(id));
}

DssReply command_open(DssServer *server, const std::vector<std::string> &words, bool with_size)
{
    if (words.size() != (with_size ? 4u : 3u))
        return error(with_size ? "usage: D_open2 store mode name" : "usage: D_open store name");
    Store *store = server->store(words[1]);
    if (!store)
        return error("no store " + words[1]);
    // D_open2 treats the word "0" as mode 0 and any other word as mode 1; D_open uses mode 0.
    int mode = with_size ? (words[2] == "0" ? 0 : 1) : 0;
    const std::string &name = words.back();
    if (name.empty())
        return error("empty stream name");
    ZVvmControl *control = store->control;
    int local = control->methods->open(control, name.c_str(), mode);
    if (local < 0)
        return error("cannot open stream \"" + name + "\"");
    size_t number = 0;
    while (number < server->streams.size() && server->streams[number].store >= 0)
        ++number;
    if (number == server->streams.size())
        server->streams.push_back({});
    int size = control->methods->get_size(control, local);
    // The pointer difference turns the store back into its index, which the stream keeps because
    // it stays right when the vector grows. A negative size is recorded as 0, and the position
    // starts at 0.
    server->streams[number] = Stream{(int)(store - server->stores.data()), local, size < 0 ? 0 : size, 0};
    std::string handle = "h" + std::to_string(number);
    if (!with_size)
        return done(handle);
    // An object of 512 bytes in slot 3 answers "512 h3", where D_open answers just "h3".
    return done(std::to_string(size < 0 ? 0 : size) + " " + handle);
}

DssReply command_list(DssServer *server, const std::vector<std::string> &words)
{
    if (words.size() != 2)
        return error("usage: D_dataset_list directory");
    std::string why;
    std::string directory = dss_confine(server->roots, words[1], true, why);
    if (directory.empty())
        return error(why);
    DIR *folder = opendir(directory.c_str());
    if (!folder)
        return error("cannot read directory \"" + words[1] + "\"");
    DssReply reply = done();
    reply.listing = true;
    while (dirent *entry = readdir(folder)) {
        std::string name = entry->d_name;
        struct stat status;
        // stat follows links, so a link to a regular file is listed as well. An entry that cannot
        // be examined is left out without failing the listing.
        if (ends_with_ds(name) && stat((directory + "/" + name).c_str(), &status) == 0 && S_ISREG(status.st_mode))
            reply.lines.push_back(name);
    }
    closedir(folder);
    // readdir gives no particular order; sorting makes the answer repeatable.
    std::sort(reply.lines.begin(), reply.lines.end());
    return reply;
}

DssReply command_dataset_file(DssServer *server, const std::vector<std::string> &words)
{
    const std::string &command = words[0];
    size_t wanted = command == "D_dataset_rename" ? 3 : 2;
    if (words.size() != wanted)
        return error("usage: " + command + (wanted == 3 ? " old new" : " path"));
    std::string why;
    std::string path = dss_confine(server->roots, words[1], false, why);
    // The existence query answers "0" for a path that cannot be confined, where delete and rename
    // report the reason.
    if (path.empty())
        return command == "D_dataset_p" ? done("0") : error(why);
    // Both sides are results of dss_confine, so different spellings of one path, such as "a.ds"
    // and "./a.ds", compare equal. The existence query is allowed on an open dataset.
    for (const Store &store : server->stores)
        if (store.control && store.path == path && command != "D_dataset_p")
            return error("dataset \"" + words[1] + "\" is open");
    if (command == "D_dataset_p") {
        struct stat status;
        return done(stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) ? "1" : "0");
    }
    if (command == "D_dataset_delete")
        return unlink(path.c_str()) == 0 ? done() : error("cannot delete \"" + words[1] + "\": " + std::strerror(errno));
    // The new name goes through the same confinement as the old one, so its directory must already
    // exist.
    std::string target = dss_confine(server->roots, words[2], false, why);
    if (target.empty())
        return error(why);
    return std::rename(path.c_str(), target.c_str()) == 0
               ? done()
               : error("cannot rename \"" + words[1] + "\": " + std::strerror(errno));
}

// Serves the commands that take a store number. Only D_commit has another word, its keep flag,
// where "0" means false and anything else true.
DssReply command_store(DssServer *server, const std::vector<std::string> &words)
{
    const std::string &command = words[0];
    if (words.size() != (command == "D_commit" ? 3u : 2u))
        return error("usage: " + command + " store" + (command == "D_commit" ? " keep" : ""));
    Store *store = server->store(words[1]);
    if (!store)
        return error("no store " + words[1]);
    ZVvmControl *control = store->control;
    if (command == "D_is_writable")
        return done(control->methods->is_writable(control) ? "1" : "0");
    if (command == "D_get_byteorder")
        return done(std::to_string(control->byte_order));
    if (command == "D_flush")
        return ZVvmControl_flush(control) ? done() : error("flush of \"" + store->path + "\" failed");
    if (command == "D_commit")
        return ZVvmControl_commit(control, words[2] != "0") ? done() : error("\"" + store->path + "\" not written");
    // D_delete: the store closes; a new file that was never committed goes.
    int id = (int)(store - server->stores.data());
    // Streams go first because closing them needs the control that is deleted below.
    server->close_streams_of(id);
    // The store's number may soon belong to another file, so registrations left behind would
    // announce changes for the wrong dataset. erase returns the next iterator, which keeps the
    // loop valid while entries disappear.
    for (auto r = server->registered.begin(); r != server->registered.end();)
        r = r->second.store == id ? server->registered.erase(r) : std::next(r);
    ZVvmControl_delete(control);
    *store = Store{};
    return done();
}

// Serves the commands on an open stream: its size, its position and its closing. The position is
// absolute, counted from the start.
DssReply command_stream(DssServer *server, const std::vector<std::string> &words)
{
    const std::string &command = words[0];
    if (words.size() != (command == "D_seek" ? 3u : 2u))
        return error("usage: " + command + " handle" + (command == "D_seek" ? " position" : ""));
    Stream *stream = server->stream(words[1]);
    if (!stream)
        return error("no stream " + words[1]);
    ZVvmControl *control = server->control_of(*stream);
    // Answers from the size kept in the slot, which already includes writes not yet flushed.
    if (command == "D_get_size")
        return done(std::to_string(stream->size));
    if (command == "D_seek") {
        long position = 0;
        // The upper limit keeps the cast to int below from changing the value.
        if (!dss_parse_long(words[2], position) || position < 0 || position > INT_MAX)
            return error("bad position " + words[2]);
        if (!control->methods->seek(control, stream->local, (int)position))
            return error("seek failed");
        // Recorded only after the seek succeeded, so a failed one leaves the recorded position as
        // it was.
        stream->position = position;
        return done();
    }
    // The result is saved first because the slot is freed even when the close fails; the handle is
    // invalid afterwards either way.
    int ok = control->methods->close(control, stream->local);
    *stream = Stream{};
    return ok ? done() : error("close failed");
}

// The type code of a reply line: 1 boolean ... 6 byte16, 0 otherwise.
char type_code(int type)
{
    // Types in the range that are multiples of 100 map to their hundreds less one: 300 would give
    // '2'. Everything else gives '0', so the code is a single character.
    return type >= ZV_BOOLEAN && type <= ZV_BYTE16 && type % 100 == 0 ? (char)('0' + type / 100 - 1) : '0';
}

// D_dataset_list_names path filter kind: the names of a dataset opened
// read-only, one line each: type code, independent flag, the name, and after
// the byte 0x16 the simulation-kind guess and the query attribute. Kind 1
// lists the variables, 2 their members as variable.member, 3 the members
// alone; a non-empty filter keeps the names of that variable.
DssReply command_list_names(DssServer *server, const std::vector<std::string> &words)
{
    long kind = 0;
    if (words.size() != 4 || !dss_parse_long(words[3], kind) || kind < 1 || kind > 3)
        return error("usage: D_dataset_list_names path variable kind");
    std::string why;
    std::string path = dss_confine(server->roots, words[1], false, why);
    if (path.empty())
        return error(why);
    // The file is opened through a manager of its own and not entered among the server's stores,
    // so the client gets no store number and has nothing to close.
    ZVvmLocalParams params{};
    params.path = path.c_str();
    params.block_size = 512;
    params.read_only = 1;
    if (access(path.c_str(), R_OK) != 0)
        return error("no dataset \"" + words[1] + "\"");
    ZVdataManager *manager = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_LOCAL_DATASET, &params));
    if (!manager)
        return error("cannot open dataset \"" + words[1] + "\"");
    DssReply reply = done();
    reply.listing = true;
    int count = 0;
    ZVdataManagerNamePair *pairs = nullptr;
    // From here on each way out has to delete the manager.
    if (!ZVdataManager_list_all_names(manager, &count, &pairs)) {
        ZVdataManager_delete(manager);
        return error("cannot list \"" + words[1] + "\"");
    }
    const std::string &filter = words[2];
    std::vector<std::string> variables;
    for (int i = 0; i < count; ++i) {
        const ZVdataManagerNamePair &pair = pairs[i];
        std::string variable = pair.variable_name ? pair.variable_name : "";
        if (!filter.empty() && variable != filter)
            continue;
        if (kind == 1) {
            // A variable turns up once for each of its members, so repeats are skipped. The order
            // of first appearance is kept.
            if (std::find(variables.begin(), variables.end(), variable) == variables.end())
                variables.push_back(variable);
            continue;
        }
        std::string name = kind == 2 ? (pair.joined_name ? pair.joined_name : "")
                                     : (pair.member_name ? pair.member_name : "");
        // The two leading characters have a fixed width, so the name starts at the third. With
        // kind 2, an independent member m of v with type code 2 begins "21v.m".
        std::string line = {type_code(pair.member_type), pair.independent ? '1' : '0'};
        line += name;
        line += '\x16';
        // A guess outside 0 to 9 is written as 0, which keeps this field one character wide and
        // the query attribute right behind it.
        line += (char)('0' + (pair.analysis_guess >= 0 && pair.analysis_guess <= 9 ? pair.analysis_guess : 0));
        line += pair.query_attribute ? pair.query_attribute : "";
        reply.lines.push_back(line);
    }
    // Variables have no type or flag of their own here; "00" fills both places so that the name
    // starts where it does for members. These lines end after the name, without the 0x16 part.
    for (const std::string &variable : variables)
        reply.lines.push_back("00" + variable);
    // The strings inside the pairs are released before the array that holds them. The reply has
    // its own copies by now.
    ZVdataManager_free_name_pairs(count, pairs);
    gmem_kv_free(pairs);
    ZVdataManager_delete(manager);
    return reply;
}

} // namespace

// Accepts a word only if all of it is a decimal number that fits a long. On failure value is left
// untouched, so callers' preset defaults survive.
bool dss_parse_long(const std::string &word, long &value)
{
    if (word.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    long parsed = std::strtol(word.c_str(), &end, 10);
    // errno catches numbers out of range, and a leftover character catches words such as "12x".
    if (errno || *end)
        return false;
    value = parsed;
    return true;
}

// Each text gets exactly one reply, errors included. D_read and D_write are not known here,
// because their bytes travel through dss_server_read and the dss_server_write functions.
DssReply dss_server_command(DssServer *server, const std::string &text)
{
    std::vector<std::string> words;
    if (!dss_split_words(text, words))
        return error("unclosed quote");
    if (words.empty())
        return error("empty command");
    const std::string &command = words[0];
    if (command.compare(0, 2, "E_") == 0) {
        if (!server->expressions) {
            server->expressions = dss_expressions_new();
            // dss_server_set_client may have run before the expressions existed, so the remembered
            // client is handed over at creation.
            dss_expressions_set_client(server->expressions, server->client);
        }
        DssReply reply;
        dss_expression_command(server->expressions, server->roots, words, reply);
        return reply;
    }
    if (command == "D_new")
        return command_new(server, words);
    if (command == "D_open")
        return command_open(server, words, false);
    if (command == "D_open2")
        return command_open(server, words, true);
    if (command == "D_is_writable" || command == "D_get_byteorder" || command == "D_flush" ||
        command == "D_delete" || command == "D_commit")
        return command_store(server, words);
    if (command == "D_get_size" || command == "D_seek" || command == "D_close")
        return command_stream(server, words);
    if (command == "D_dataset_list")
        return command_list(server, words);
    if (command == "D_dataset_list_names")
        return command_list_names(server, words);
    if (command == "D_register_var" || command == "D_unregister_var") {
        // Registrations are numbered per server; each names its store and
        // variable, so that a change announced under it reaches the clients
        // whose expressions use the variable.
        bool add = command == "D_register_var";
        long store = -1, number = -1;
        // The store must be open for both commands. Its number is parsed again because the lookup
        // returns only a pointer, and the last word has to be a number just for unregistering.
        if (words.size() != 3 || !server->store(words[1]) || !dss_parse_long(words[1], store) ||
            (!add && !dss_parse_long(words[2], number)))
            return error("usage: " + command + " store " + (add ? "name" : "number"));
        if (!add) {
            // One the store's deletion forgot already has nothing left to drop.
            auto found = server->registered.find(number);
            // A number registered under another store is left alone, though the answer is still
            // success.
            if (found != server->registered.end() && found->second.store == store)
                server->registered.erase(found);
            return done();
        }
        // Numbers are not reused, so the counter stops here instead of overflowing.
        if (server->registrations == INT_MAX)
            return error("no more registrations");
        server->registered[server->registrations] = Registration{(int)store, words[2]};
        return done(std::to_string(server->registrations++));
    }
    if (command == "D_dataset_p" || command == "D_dataset_delete" || command == "D_dataset_rename")
        return command_dataset_file(server, words);
    return error("unknown command " + command);
}

// To be called before a client's command is served, so that expression commands act for that
// client.
void dss_server_set_client(DssServer *server, int client)
{
    server->client = client;
    dss_expressions_set_client(server->expressions, client);
}

// Turns "D_notify store number kind" into the notices to send. Malformed text, an unknown number,
// a number of another store or a closed store yields an empty list, as this message has no error
// reply.
std::vector<DssNotice> dss_server_notify(DssServer *server, const std::string &text)
{
    std::vector<std::string> words;
    long store = -1, number = -1, kind = 0;
    if (!dss_split_words(text, words) || words.size() != 4 || words[0] != "D_notify" ||
        !dss_parse_long(words[1], store) || !dss_parse_long(words[2], number) || !dss_parse_long(words[3], kind) ||
        kind < 1 || kind > 3)
        return {};
    auto found = server->registered.find(number);
    if (found == server->registered.end() || found->second.store != store || !server->store(words[1]))
        return {};
    // The file's path is passed on and not the store number, which is only an index in this
    // server.
    return dss_expressions_changed(server->expressions, server->stores[(size_t)store].path, found->second.variable,
                                   (int)kind);
}

void dss_server_forget_client(DssServer *server, int client)
{
    dss_expressions_forget_client(server->expressions, client);
}

namespace {

// The stream and position of a D_read or D_write: "handle length [position]".
bool stream_window(DssServer *server, const std::vector<std::string> &words, int &number, long &length,
                   std::string &why)
{
    if (words.size() != 3 && words.size() != 4) {
        why = "usage: " + words[0] + " handle length [position]";
        return false;
    }
    // Fills number with the slot index, which callers use to find the stream again after this
    // check.
    Stream *stream = server->stream(words[1], &number);
    if (!stream) {
        why = "no stream " + words[1];
        return false;
    }
    // Stays -1 when no position is given, and the transfer then continues where the last one
    // stopped. A negative position from the client is refused below, so it cannot be mistaken for
    // this.
    long position = -1;
    if (!dss_parse_long(words[2], length) || length < 0 || length > INT_MAX ||
        (words.size() == 4 && (!dss_parse_long(words[3], position) || position < 0 || position > INT_MAX))) {
        why = "bad length or position";
        return false;
    }
    ZVvmControl *control = server->control_of(*stream);
    if (position >= 0) {
        if (!control->methods->seek(control, stream->local, (int)position)) {
            why = "seek failed";
            return false;
        }
        stream->position = position;
    }
    // Subtracting avoids forming a sum that might overflow. A length of 10 is accepted up to
    // position INT_MAX - 10, so the end of the transfer still fits an int.
    if (stream->position > INT_MAX - length) {
        why = "length and position past the largest stream";
        return false;
    }
    return true;
}

} // namespace

bool dss_server_read(DssServer *server, const std::vector<std::string> &words, std::string &bytes, std::string &why)
{
    int number = -1;
    long length = 0;
    if (!stream_window(server, words, number, length, why))
        return false;
    // Tested before the buffer is allocated, since the client chooses the length.
    if (length > kMaxRead) {
        why = "read too long";
        return false;
    }
    Stream &stream = server->streams[(size_t)number];
    ZVvmControl *control = server->control_of(stream);
    bytes.assign((size_t)length, '\0');
    int count = 0;
    if (!control->methods->read(control, stream.local, bytes.data(), (int)length, &count)) {
        why = "read failed";
        return false;
    }
    // A read may deliver less than asked, so the buffer is cut to the count reported and the
    // position moves by that much. Asking for 100 bytes and getting 30 returns 30 and advances by
    // 30.
    bytes.resize((size_t)std::max(count, 0));
    stream.position += (long)bytes.size();
    return true;
}

// Failures are stored in the returned DssWrite and not reported at once. The caller can then read
// the client's remaining chunks to their end before it answers, which keeps the message stream in
// step.
DssWrite dss_server_write_begin(DssServer *server, const std::vector<std::string> &words)
{
    DssWrite write;
    int number = -1;
    if (words.empty() || words[0] != "D_write") {
        write.failed = true;
        write.why = "unknown stream command";
        return write;
    }
    if (!stream_window(server, words, number, write.expected, write.why)) {
        write.failed = true;
        return write;
    }
    write.stream = number;
    return write;
}

void dss_server_write_chunk(DssServer *server, DssWrite &write, const char *bytes, long length)
{
    // After a failure further chunks are dropped, which also preserves the first reason. Empty
    // chunks change nothing.
    if (write.failed || length <= 0)
        return;
    // Compared with what is still due: with 100 announced and 60 written, a chunk of 41 fails and
    // none of it is written.
    if (length > write.expected - write.written) {
        write.failed = true;
        write.why = "more data than announced";
        return;
    }
    Stream &stream = server->streams[(size_t)write.stream];
    // The DssWrite holds only a slot number, so each chunk checks that the slot is still in use.
    if (stream.store < 0) {
        write.failed = true;
        write.why = "stream closed";
        return;
    }
    ZVvmControl *control = server->control_of(stream);
    int count = 0;
    // A short write counts as a failure, and the totals below are then not advanced.
    if (!control->methods->write(control, stream.local, bytes, (int)length, &count) || count != length) {
        write.failed = true;
        write.why = "write failed";
        return;
    }
    write.written += length;
    stream.position += length;
    // Grows only when the write passes the old end: with size 100, ten bytes at 50 leave it at
    // 100, while ten at 95 make it 105.
    stream.size = std::max(stream.size, stream.position);
}

// Gives the single reply for the whole write: the number of bytes written, or the first failure.
// Fewer bytes than announced is an error too, although those already written stay in the stream.
DssReply dss_server_write_end(DssServer *, DssWrite &write)
{
    if (!write.failed && write.written != write.expected) {
        write.failed = true;
        write.why = "stream ended after " + std::to_string(write.written) + " of " + std::to_string(write.expected) +
                    " bytes";
    }
    return write.failed ? error(write.why) : done(std::to_string(write.written));
}
