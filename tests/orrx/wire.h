// A test peer of the messaging library: frames packets by hand the way the
// design environment writes them and reads packets back with a time limit.
#pragma once
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

// One packet: six digits, "destination source CATEGORY[ payload]", NULs to a
// multiple of four.
inline std::string frame(const std::string &destination, const std::string &source, const std::string &category,
                         const std::string &payload = "")
{
    std::string body = destination + " " + source + " " + category;
    if (!payload.empty())
        body += " " + payload;
    size_t total = (6 + body.size() + 3) / 4 * 4;
    body.append(total - 6 - body.size(), '\0');
    char count[8];
    std::snprintf(count, sizeof count, "%06zu", total - 6);
    return count + body;
}

inline bool write_all(int descriptor, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t count = write(descriptor, bytes.data() + done, bytes.size() - done);
        if (count <= 0)
            return false;
        done += (size_t)count;
    }
    return true;
}

// Reads `size` bytes, waiting at most `milliseconds` for each piece.
inline bool read_exact(int descriptor, std::string &out, size_t size, int milliseconds = 5000)
{
    out.clear();
    while (out.size() < size) {
        struct pollfd wanted = {descriptor, POLLIN, 0};
        if (poll(&wanted, 1, milliseconds) <= 0)
            return false;
        char buffer[4096];
        ssize_t count = read(descriptor, buffer, std::min(sizeof buffer, size - out.size()));
        if (count <= 0)
            return false;
        out.append(buffer, (size_t)count);
    }
    return true;
}

// The next whole packet (count digits included), or "" when none arrives.
inline std::string read_packet(int descriptor, int milliseconds = 5000)
{
    std::string head, body;
    if (!read_exact(descriptor, head, 6, milliseconds))
        return "";
    if (!read_exact(descriptor, body, (size_t)std::stoul(head), milliseconds))
        return "";
    return head + body;
}

// The header words and the payload (padding removed) of a packet.
struct Packet {
    std::string destination, source, category, payload;
};

inline Packet split(const std::string &packet)
{
    Packet parts;
    if (packet.size() < 6)
        return parts;
    std::string body = packet.substr(6);
    while (!body.empty() && body.back() == '\0')
        body.pop_back();
    size_t first = body.find(' '), second = body.find(' ', first + 1), third = body.find(' ', second + 1);
    parts.destination = body.substr(0, first);
    parts.source = body.substr(first + 1, second - first - 1);
    parts.category = body.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
    if (third != std::string::npos)
        parts.payload = body.substr(third + 1);
    return parts;
}

// True when nothing arrives within `milliseconds`.
inline bool quiet(int descriptor, int milliseconds = 200)
{
    struct pollfd wanted = {descriptor, POLLIN, 0};
    return poll(&wanted, 1, milliseconds) == 0;
}
