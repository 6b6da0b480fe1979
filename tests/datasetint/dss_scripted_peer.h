// A scripted dataset server for the client's tests: the messages the client
// will receive, in order, and what it sent and put back.
#pragma once
#include <deque>
#include <string>
#include <vector>

#include "datasetint/dataset_server.h"

namespace scripted_peer {

struct Message {
    int category;
    std::string text;
};

// The peer: messages the client will receive, in order, and what it sent.
struct ScriptedPeer {
    std::deque<Message> script;
    std::vector<Message> sent;
    std::vector<Message> requeued;
    int refuse_sends_after = -1;
    std::string current;
};
inline ScriptedPeer *peer = nullptr;

inline int scripted_send(int, int category, const char *text, int length)
{
    if (peer->refuse_sends_after >= 0 && (int)peer->sent.size() >= peer->refuse_sends_after)
        return 0;
    std::string body = text ? (length > 0 ? std::string(text, (size_t)length) : std::string(text)) : "";
    peer->sent.push_back({category, body});
    return 1;
}
inline int scripted_wait(int, int, int *category, const char **text, int *length)
{
    if (peer->script.empty())
        return 0;
    peer->current = peer->script.front().text;
    *category = peer->script.front().category;
    peer->script.pop_front();
    *text = peer->current.data();
    *length = (int)peer->current.size();
    return 1;
}
inline int scripted_put_back(int, int category, const char *text, int length)
{
    peer->requeued.push_back({category, std::string(text, (size_t)length)});
    return 1;
}
inline int scripted_error() { return 0; }
inline const char *scripted_error_text(int) { return "scripted"; }
inline int scripted_invoke() { return 7; }
inline int failing_invoke() { return -1; }

inline const DssTransport kScripted = {scripted_send,  scripted_wait,       scripted_put_back,
                                      scripted_error, scripted_error_text, scripted_invoke};

} // namespace scripted_peer
