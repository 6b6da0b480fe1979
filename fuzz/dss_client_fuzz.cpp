// libFuzzer target over the dataset-server client. The input is the peer's
// side of the conversation: a run of messages, each a category byte (taken
// modulo 14, the messaging library's numbering), a two-byte little-endian
// length and that many bytes of text (cut short at the end of the input).
// The client runs a listing, a name listing, an existence check, a
// data-stream read and the expression calls (a context, an expression, its
// description, a dependent read and a whole result) against them in turn,
// each taking the messages it waits for; whatever it sends is dropped, and a message it puts back is handed
// out again next.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "datasetint/dataset_expressions.h"
#include "datasetint/dataset_server.h"

namespace {

struct Message {
    int category;
    std::string text;
};

std::deque<Message> replies;
std::string current; // the text last handed out, valid until the next wait

int send_nothing(int, int, const char *, int) { return 1; }

int next_reply(int, int, int *category, const char **text, int *length)
{
    if (replies.empty())
        return 0;
    current = replies.front().text;
    *category = replies.front().category;
    replies.pop_front();
    *text = current.data();
    *length = static_cast<int>(current.size());
    return 1;
}

int put_back(int, int category, const char *text, int length)
{
    replies.push_front({category, std::string(text, static_cast<size_t>(length))});
    return 1;
}

int no_error() { return 0; }
const char *error_text(int) { return "scripted peer"; }
int invoke() { return 1; }

const DssTransport kScripted{send_nothing, next_reply, put_back, no_error, error_text, invoke};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    replies.clear();
    for (size_t at = 0; at + 3 <= size;) {
        const int category = data[at] % 14;
        const size_t length = data[at + 1] | static_cast<size_t>(data[at + 2]) << 8;
        at += 3;
        const size_t take = length < size - at ? length : size - at;
        replies.push_back({category, std::string(reinterpret_cast<const char *>(data + at), take)});
        at += take;
    }
    const DssTransport *before = dss_set_transport(&kScripted);
    DataServer *server = DataServer_new();
    if (server) {
        char **names = nullptr;
        int count = 0;
        if (dataset_list(server, ".", &names, &count))
            dataset_free_name_list(names, count);
        if (__dataset_name_info *info = dataset_list_names(server, "d", "*", 0))
            dataset_free_name_info(info);
        dataset_p(server, ".", "x");
        std::string bytes;
        dss_read_stream(server->handle, "D_read h1 0 100", bytes, 1 << 20);
        int context = dexpr_create_context(server, ".", "x");
        if (__dexpr_expression *e = context >= 0 ? dexpr_create_expression(context, "mag(S[1,1])") : nullptr) {
            dexpr_free_expression_info(dexpr_get_expression_info(e));
            // Reads of the result go through the whole-result walk, which
            // knows which columns hold strings and releases them.
            if (ZVdataManager *m = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_MEMORY, nullptr))) {
                if (ZVvar *v = dexpr_read_data_into_ZVvar(e, "r", m))
                    ZVvar_delete(v);
                ZVdataManager_delete(m);
            }
            // What the reads left unread comes as notices to the reader.
            while (!replies.empty()) {
                Message notice = replies.front();
                replies.pop_front();
                dexpr_read_notice(server->handle, notice.text.data(), static_cast<int>(notice.text.size()));
            }
            dexpr_delete_expression(e);
        }
        if (context >= 0)
            dexpr_delete_context(context);
        DataServer_delete(server);
    }
    reinit_dataset_server();
    dss_set_transport(before);
    return 0;
}
