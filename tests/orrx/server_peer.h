// The library under a design environment on a socketpair: the test plays the
// environment and the servers it lists, writing their packets ahead of the
// calls that read them (the library reads synchronously) and reading back
// what the library sends.
#pragma once
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "orrx/orrx.h"
#include "wire.h"

// The library on a socketpair with the test as its peer.
class OrrxPeer : public ::testing::Test {
protected:
    int sockets[2] = {-1, -1};
    int parent = -1;
    std::string own;

    // Starts the library with the options after the program name.
    void open_channel(std::vector<std::string> words)
    {
        reinit_orrx();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
        orrx_set_channel_descriptors(sockets[0], sockets[0]);
        words.insert(words.begin(), "zvkelvosim");
        std::vector<char *> argv;
        for (std::string &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        int argc = (int)words.size();
        ASSERT_TRUE(orrx_init(&argc, argv.data(), &parent));
        char address[300];
        orrx_query_own_address(address);
        own = address;
    }
    void TearDown() override
    {
        reinit_orrx();
        for (int &descriptor : sockets)
            if (descriptor >= 0) {
                close(descriptor);
                descriptor = -1;
            }
    }
    int peer() const { return sockets[1]; }
    void send(const std::string &source, const std::string &category, const std::string &payload = "")
    {
        ASSERT_TRUE(write_all(peer(), frame(own, source, category, payload)));
    }
    Packet next() { return split(read_packet(peer())); }
};

// Messaging under the environment (the pipe channel of a started server).
class ServerPeer : public OrrxPeer {
protected:
    void start(std::vector<std::string> words = {})
    {
        words.insert(words.begin(), {"-zoz_parentid", "env@h", "-zoz_parentname", "env"});
        open_channel(words);
    }
    // The environment accepts the next invocation with the new process's address.
    void accept_invocation(const std::string &address) { send("zoz", "ACCEPT", address); }
};

// The chunks of a stream's packed DATA payload: six digits of length, then
// that many bytes, repeated.
inline std::vector<std::string> chunks(const std::string &payload)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at + 6 <= payload.size()) {
        size_t length = std::stoul(payload.substr(at, 6));
        // The packet's padding NULs were stripped with any the last chunk ended in.
        std::string chunk = at + 6 < payload.size() ? payload.substr(at + 6, length) : "";
        chunk.resize(length, '\0');
        out.push_back(chunk);
        at += 6 + length;
    }
    return out;
}
