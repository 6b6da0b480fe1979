// The dataset server started the way an environment starts a child program,
// with pipes for its standard streams and the test as its parent peer.
#pragma once
#include <gtest/gtest.h>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "../orrx/wire.h"
#include "gendata/gendata.h"

// The real parts of the cells of an E_read_indep or E_read_dep reply's DATA
// lines (header first, then count and cell lines): the packet padding hides
// trailing NULs, restored from each count.
inline std::vector<double> real_cells(const std::vector<std::string> &lines)
{
    std::vector<double> values;
    for (size_t at = 1; at + 1 < lines.size(); at += 2) {
        size_t n = std::stoul(lines[at]);
        std::string cells = lines[at + 1];
        cells.resize(n * sizeof(ZVdataElement), '\0');
        for (size_t i = 0; i < n; ++i) {
            ZVdataElement cell;
            std::memcpy(&cell, cells.data() + i * sizeof cell, sizeof cell);
            values.push_back(cell.value.real);
        }
    }
    return values;
}

struct DssProcess {
    pid_t pid = -1;
    int to = -1;
    int from = -1;
    int errors = -1;
    std::string address;                    // the server's "pid@host"
    std::string parent = "4242@testparent"; // the test's address

    DssProcess(const std::string &folder, std::vector<std::string> options = {},
               const std::string &parent_address = "4242@testparent")
        : parent(parent_address)
    {
        int input[2], output[2], error[2];
        if (pipe(input) || pipe(output) || pipe(error))
            return;
        pid = fork();
        if (pid == 0) {
            dup2(input[0], 0);
            dup2(output[1], 1);
            dup2(error[1], 2);
            for (int d : {input[0], input[1], output[0], output[1], error[0], error[1]})
                close(d);
            std::vector<std::string> words = {ZV_DSS_PROGRAM_PATH, "-zoz_parentid", parent};
            words.insert(words.end(), options.begin(), options.end());
            std::vector<char *> argv;
            for (std::string &word : words)
                argv.push_back(word.data());
            argv.push_back(nullptr);
            if (!folder.empty() && chdir(folder.c_str()) != 0)
                _exit(126);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(input[0]);
        close(output[1]);
        close(error[1]);
        to = input[1];
        from = output[0];
        errors = error[0];
        char host[256] = "";
        gethostname(host, sizeof host - 1);
        address = std::to_string(pid) + "@" + host;
    }
    ~DssProcess()
    {
        if (to >= 0)
            close(to);
        if (pid > 0) {
            for (int waited = 0; waited < 200; ++waited) {
                if (waitpid(pid, nullptr, WNOHANG) == pid) {
                    pid = -1;
                    break;
                }
                usleep(10000);
            }
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        for (int d : {from, errors})
            if (d >= 0)
                close(d);
    }
    void send(const std::string &category, const std::string &payload = "")
    {
        ASSERT_TRUE(write_all(to, frame(address, parent, category, payload)));
    }
    Packet next() { return split(read_packet(from)); }
    // A command: its ACK, the DATA lines before the closing message, and the
    // closing message.
    Packet command(const std::string &text, std::vector<std::string> *lines = nullptr)
    {
        send("CMD", text);
        Packet ack = next();
        EXPECT_EQ(ack.category, "ACK") << text;
        for (;;) {
            Packet reply = next();
            if (reply.category != "DATA")
                return reply;
            if (lines)
                lines->push_back(reply.payload);
        }
    }
    // The payload of a D_read: the chunks' bytes behind their length fields
    // (trailing NULs that the packet padding hides are restored from the field).
    bool read(const std::string &text, std::string &bytes, int *chunks = nullptr)
    {
        bytes.clear();
        send("CMD", text);
        if (next().category != "ACK")
            return false;
        for (int n = 0;; ++n) {
            Packet reply = next();
            if (reply.category == "DONE") {
                if (chunks)
                    *chunks = n;
                return next().category == "DONE";
            }
            if (reply.category != "DATA" || reply.payload.size() < 10)
                return false;
            size_t length = std::stoul(reply.payload.substr(0, 10));
            std::string part = reply.payload.substr(10);
            if (part.size() > length)
                return false;
            part.resize(length, '\0');
            bytes += part;
        }
    }
    // A D_write stream: BEGIN, the bytes in chunks of at most `chunk` behind
    // their 10-character fields, END; the closing message.
    Packet write(const std::string &text, const std::string &bytes, size_t chunk = 65536)
    {
        send("BEGIN", text);
        EXPECT_EQ(next().category, "ACK");
        for (size_t at = 0; at < bytes.size(); at += chunk) {
            size_t n = std::min(chunk, bytes.size() - at);
            char field[32];
            std::snprintf(field, sizeof field, "%06zu%-10zu", n + 10, n);
            send("DATA", field + bytes.substr(at, n));
        }
        send("END");
        EXPECT_EQ(next().category, "ACK");
        return next();
    }
    std::string error_text()
    {
        std::string text;
        char buffer[4096];
        fcntl(errors, F_SETFL, O_NONBLOCK);
        for (ssize_t count; (count = read_fd(errors, buffer, sizeof buffer)) > 0;)
            text.append(buffer, (size_t)count);
        return text;
    }
    static ssize_t read_fd(int descriptor, char *buffer, size_t size) { return ::read(descriptor, buffer, size); }
};
