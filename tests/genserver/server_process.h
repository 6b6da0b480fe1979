// The program started in server mode the way the design environment starts
// it, with pipes for its standard streams; the configuration keys point at
// the source tree's configuration script so that it starts from any folder.
#pragma once
#include <gtest/gtest.h>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../orrx/wire.h"

struct Server {
    pid_t pid = -1;
    int to = -1;    // the program's standard input
    int from = -1;  // its standard output
    int errors = -1;
    std::string address; // "pid@host"

    // `folder`: the working folder of the program (empty: the caller's);
    // `configuration`: the configuration script (empty: the shipped one).
    explicit Server(std::vector<std::string> options, const std::string &folder = "",
                    const std::string &configuration = "")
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
            std::vector<char *> argv;
            std::string program = ZV_PROGRAM_PATH;
            argv.push_back(program.data());
            for (std::string &option : options)
                argv.push_back(option.data());
            argv.push_back(nullptr);
            // The keys a server reads: the configuration script is the
            // source tree's, so the server starts whatever the working folder.
            setenv("KSL_PATH", ZV_SOURCE_DIR "/src/ksl/config", 1);
            setenv("ZVKELVOSIM_KSL",
                   configuration.empty() ? ZV_SOURCE_DIR "/src/ksl/config/zvkelvosim.ksl" : configuration.c_str(), 1);
            if (!folder.empty() && chdir(folder.c_str()) != 0)
                _exit(126);
            execv(program.c_str(), argv.data());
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
    ~Server()
    {
        if (pid > 0 && exit_status(100) == -2) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int d : {to, from, errors})
            if (d >= 0)
                close(d);
    }
    void send(const std::string &source, const std::string &category, const std::string &payload = "")
    {
        ASSERT_TRUE(write_all(to, frame(address, source, category, payload)));
    }
    Packet next() { return split(read_packet(from)); }
    // The exit status, -1 for a signal, -2 while still running after the wait.
    int exit_status(int milliseconds = 10000)
    {
        for (int waited = 0; waited <= milliseconds; waited += 10) {
            int status = 0;
            pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(10000);
        }
        return -2;
    }
    std::string error_text()
    {
        std::string text;
        char buffer[4096];
        fcntl(errors, F_SETFL, O_NONBLOCK);
        for (ssize_t count; (count = read(errors, buffer, sizeof buffer)) > 0;)
            text.append(buffer, (size_t)count);
        return text;
    }
};

