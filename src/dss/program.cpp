// The server program: a child of the environment on the pipe channel that
// answers its parent's commands one at a time.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "dss/dss.h"
#include "orrx/orrx.h"

namespace {

constexpr int kChunk = 65536;

bool send(int parent, int category, const char *text, int length)
{
    if (orrx_send_msg(parent, category, text, length))
        return true;
    std::fprintf(stderr, "zvkelvodss: sending to the client failed: %s\n", orrx_get_error_message(OrrxErrorNo));
    return false;
}

bool send_reply(int parent, const DssReply &reply)
{
    for (const std::string &line : reply.lines)
        if (!send(parent, ORRX_DATA, line.data(), (int)line.size()))
            return false;
    if (reply.listing && !send(parent, ORRX_DATA, ".", 0))
        return false;
    // An empty text still needs a message: DONE without payload.
    return send(parent, reply.ok ? ORRX_DONE : ORRX_ERROR, reply.text.c_str(), 0);
}

// A read answers with DATA chunks of at most 64 KB behind a 10-character
// length field, then DONE twice.
bool send_read(int parent, const std::string &bytes)
{
    std::string chunk;
    for (size_t at = 0; at < bytes.size(); at += kChunk) {
        size_t n = std::min(bytes.size() - at, (size_t)kChunk);
        char field[16];
        std::snprintf(field, sizeof field, "%-10zu", n);
        chunk.assign(field, 10);
        chunk.append(bytes, at, n);
        if (!send(parent, ORRX_DATA, chunk.data(), (int)chunk.size()))
            return false;
    }
    return send(parent, ORRX_DONE, "", 0) && send(parent, ORRX_DONE, "", 0);
}

// The payload length of a chunk: a decimal field of ten characters padded
// with blanks, no longer than the bytes that follow it.
bool chunk_length(const char *chunk, int length, long &payload)
{
    if (length < 10)
        return false;
    payload = 0;
    int i = 0;
    for (; i < 10 && chunk[i] >= '0' && chunk[i] <= '9'; ++i)
        payload = payload * 10 + (chunk[i] - '0');
    if (i == 0)
        return false;
    for (; i < 10; ++i)
        if (chunk[i] != ' ')
            return false;
    return payload <= length - 10;
}

bool serve_write(DssServer *server, int parent, const std::string &text)
{
    std::vector<std::string> words;
    DssWrite write;
    if (!dss_split_words(text, words)) {
        write.failed = true;
        write.why = "unclosed quote";
    } else {
        write = dss_server_write_begin(server, words);
    }
    std::vector<char> buffer(kChunk + 64);
    for (;;) {
        int category = 0, length = 0;
        if (!orrx_read_data(parent, &category, buffer.data(), buffer.size(), &length)) {
            if (OrrxErrorNo == ORRX_E_MSG_TOO_LONG && length > 0 && (size_t)length < (size_t)INT_MAX - 1) {
                buffer.resize((size_t)length + 1);
                continue;
            }
            write.failed = true;
            write.why = "the data stream broke off";
            if (category == ORRX_SRVR_ERR || orrx_input_ended())
                return false;
            break;
        }
        if (category == ORRX_END)
            break;
        long payload = 0;
        if (!chunk_length(buffer.data(), length, payload)) {
            if (!write.failed) {
                write.failed = true;
                write.why = "bad chunk length field";
            }
            continue;
        }
        dss_server_write_chunk(server, write, buffer.data() + 10, payload);
    }
    return send_reply(parent, dss_server_write_end(server, write));
}

bool serve_command(DssServer *server, int parent, const std::string &text)
{
    std::vector<std::string> words;
    if (dss_split_words(text, words) && !words.empty() && words[0] == "D_read") {
        std::string bytes, why;
        if (!dss_server_read(server, words, bytes, why))
            return send(parent, ORRX_ERROR, why.c_str(), 0);
        return send_read(parent, bytes);
    }
    return send_reply(parent, dss_server_command(server, text));
}

// The server's state while it serves: every message from any client comes
// through the messaging library's callback with the sender's handle. The
// parent is the environment or the process that started the server; other
// clients are the processes the environment lists.
struct Serving {
    DssServer *server;
    int parent;
    bool running = true;
    bool killed = false;
    bool busy = false;
};
Serving *current = nullptr;

// A notice that cannot be sent (its client went away) is reported and the
// client's contexts forgotten: it does not stop the server or reach its
// other clients' notices.
void send_notices(DssServer *server, const std::vector<DssNotice> &notices)
{
    std::vector<int> gone;
    for (const DssNotice &notice : notices) {
        if (std::find(gone.begin(), gone.end(), notice.client) != gone.end())
            continue;
        if (orrx_send_msg(notice.client, ORRX_DATA, notice.text.c_str(), 0))
            continue;
        std::fprintf(stderr, "zvkelvodss: the notice \"%s\" did not reach its client: %s\n", notice.text.c_str(),
                     orrx_get_error_message(OrrxErrorNo));
        OrrxErrorNo = 0;
        gone.push_back(notice.client);
    }
    for (int client : gone)
        dss_server_forget_client(server, client);
}

void on_message(int handle)
{
    Serving *s = current;
    if (!s || handle < 0)
        return;
    size_t size = orrx_recv_msg_size(handle);
    std::string text(std::max(size, (size_t)1), '\0');
    int category = 0;
    if (!orrx_recv_msg(handle, &category, text.data(), text.size()))
        return;
    text.resize(strnlen(text.c_str(), text.size()));
    if (category == ORRX_KILL) {
        // The library has ended itself after this callback.
        s->running = false;
        s->killed = true;
        return;
    }
    if (s->busy) {
        // A message that arrives while another is served waits its turn.
        orrx_put_msg_in_queue(handle, category, text.c_str(), (int)text.size() + 1);
        return;
    }
    s->busy = true;
    dss_server_set_client(s->server, handle);
    bool ok = true;
    if (category == ORRX_CMD)
        ok = serve_command(s->server, handle, text);
    else if (category == ORRX_BEGIN)
        ok = serve_write(s->server, handle, text);
    else if (category == ORRX_DATA && text.compare(0, 9, "D_notify ") == 0)
        send_notices(s->server, dss_server_notify(s->server, text));
    else if (category == ORRX_SRVR_ERR || category == ORRX_DETACH)
        dss_server_forget_client(s->server, handle);
    // A reply that cannot reach the parent ends the server; one that cannot
    // reach another client ends only that exchange.
    if (!ok && handle == s->parent)
        s->running = false;
    s->busy = false;
}

} // namespace

int dss_server_main(int argc, char **argv)
{
    DssRoots roots;
    std::vector<char *> rest;
    char here[PATH_MAX];
    if (getcwd(here, sizeof here))
        roots.directories.push_back(here);
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "-dss_root") == 0 && i + 1 < argc) {
            char resolved[PATH_MAX];
            if (!realpath(argv[i + 1], resolved)) {
                std::fprintf(stderr, "zvkelvodss: no directory \"%s\" to serve\n", argv[i + 1]);
                return 1;
            }
            roots.directories.push_back(resolved);
            ++i;
            continue;
        }
        rest.push_back(argv[i]);
    }
    int count = (int)rest.size();
    rest.push_back(nullptr);
    int parent = -1;
    if (!orrx_init(&count, rest.data(), &parent)) {
        std::fprintf(stderr, "zvkelvodss: the messaging library does not start: %s\n",
                     orrx_get_error_message(OrrxErrorNo));
        return 1;
    }
    if (parent < 0) {
        std::fprintf(stderr, "zvkelvodss: started without a parent (-zoz_parentid)\n");
        return 1;
    }
    DssServer *server = dss_server_new(roots);
    Serving serving{server, parent};
    current = &serving;
    orrx_set_callback(on_message);
    serving.running = orrx_send_status_to_daemon(0) != 0;
    while (serving.running) {
        if (!orrx_recv_read_and_parse_message(0) &&
            (orrx_input_ended() || OrrxErrorNo == ORRX_E_READ || OrrxErrorNo == ORRX_E_DAE_DEAD))
            break;
        if (orrx_input_ended() && !orrx_queue_has_msg())
            break;
    }
    orrx_set_callback(nullptr);
    current = nullptr;
    dss_server_delete(server);
    if (!serving.killed)
        orrx_deinit();
    return 0;
}
