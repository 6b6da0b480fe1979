// A 64 MB stream written and read back in 64 KB windows through the dataset
// server (store kind 5 over the pipe channel to a zvkelvodss child, one
// exchange per window) and through the local database file (kind 2), in one
// run. The bench is the server's parent: it starts the program with pipes
// and speaks to it through the messaging library.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datasetint/remote_store.h"
#include "dss/dss_client.h"
#include "gendata/gendata.h"
#include "orrx/orrx.h"

namespace {

// kTotal is an exact multiple of this, 67,108,864 / 65,536 = 1024 windows, so the loops never meet
// a short last window and a transfer counts as good only when it moves exactly kWindow bytes.
constexpr int kWindow = 65536;
constexpr int kTotal = 64 << 20;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Writes then reads the whole stream in windows; false on any failure or a
// byte that does not come back.
bool round_trip(ZVvmControl *control, double &write_seconds, double &read_seconds)
{
    const ZVvmDescription *m = control->methods;
    int size = 0;
    // The "2" methods are optional entries of the method table: where one is null, the plain
    // method is used, with a separate seek in the lambdas below to set the position.
    int h = m->open2 ? m->open2(control, "stream", 1, &size) : m->open(control, "stream", 1);
    if (h < 0)
        return false;
    std::vector<unsigned char> window(kWindow), back(kWindow);
    // count is the lambda's own copy, passed by address so that the method can report the amount
    // moved; the 0 given by the loops is only a starting value.
    auto write = [&](int position, int count) {
        if (m->write2)
            return m->write2(control, h, position, window.data(), kWindow, &count) && count == kWindow;
        return m->seek(control, h, position) && m->write(control, h, window.data(), kWindow, &count) &&
               count == kWindow;
    };
    auto read = [&](int position, int count) {
        if (m->read2)
            return m->read2(control, h, position, back.data(), kWindow, &count) && count == kWindow;
        return m->seek(control, h, position) && m->read(control, h, back.data(), kWindow, &count) &&
               count == kWindow;
    };
    auto start = std::chrono::steady_clock::now();
    for (int at = 0; at < kTotal; at += kWindow) {
        // Each byte is (window * 31 + i) mod 256: window 1 starts at 31 and wraps to 0 at i = 225.
        // As 31 is odd, any 256 consecutive windows differ, so data returned from a neighbouring
        // window is caught.
        for (int i = 0; i < kWindow; ++i)
            window[(size_t)i] = (unsigned char)((at / kWindow) * 31 + i);
        if (!write(at, 0))
            return false;
    }
    // The flush lies inside the timed part, so data still held in buffers counts towards the write
    // time.
    if (!m->flush(control))
        return false;
    write_seconds = seconds_since(start);
    start = std::chrono::steady_clock::now();
    for (int at = 0; at < kTotal; at += kWindow) {
        if (!read(at, 0))
            return false;
        // Checking the bytes is part of the read time, for both stores alike.
        for (int i = 0; i < kWindow; ++i)
            if (back[(size_t)i] != (unsigned char)((at / kWindow) * 31 + i))
                return false;
    }
    read_seconds = seconds_since(start);
    m->close(control, h);
    return true;
}

// Starts the server with pipes, child of this process; its first packet is
// its idle status, read here before the messaging library takes the pipes.
pid_t start_server(const char *program, const std::string &folder, int &from, int &to, std::string &address)
{
    int input[2], output[2];
    // input becomes the child's standard input and output its standard output; the parent keeps
    // the opposite ends.
    if (pipe(input) || pipe(output))
        return -1;
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    std::string parent = std::to_string(getpid()) + "@" + host;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(input[0], 0);
        dup2(output[1], 1);
        // The child must not keep a write end of its own input, or it would never see end of file
        // there.
        close(input[0]), close(input[1]), close(output[0]), close(output[1]);
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        // If this fails, _exit leaves without flushing stdio buffers copied from the parent, and
        // the parent sees the pipe end instead of a packet.
        execl(program, program, "-zoz_parentid", parent.c_str(), (char *)nullptr);
        _exit(127);
    }
    // With its copy of output[1] closed, the parent's reads end when the child dies instead of
    // blocking.
    close(input[0]);
    close(output[1]);
    to = input[1];
    from = output[0];
    address = std::to_string(pid) + "@" + host;
    // Six characters give the body length in decimal and the seventh stays zero to end the string
    // for atoi: "000012" means 12 bytes follow.
    char head[7] = {};
    if (read(from, head, 6) != 6)
        return -1;
    std::vector<char> body((size_t)std::atoi(head));
    // A pipe may deliver the body in pieces. It is read to its last byte and dropped, leaving the
    // pipe at the start of the next packet.
    for (size_t done = 0; done < body.size();) {
        ssize_t n = read(from, body.data() + done, body.size() - done);
        if (n <= 0)
            return -1;
        done += (size_t)n;
    }
    return pid;
}

} // namespace

// The local run finishes before the server is started, so the two never compete. Exit status is 0
// when both round trips succeed, 1 when either fails and 2 when the set-up does.
int main(int argc, char **argv)
{
    const char *program = argc > 1 ? argv[1] : ZV_DSS_PROGRAM_PATH;
    // mkdtemp replaces the X's in place, so this has to be a writable array.
    char folder_template[] = "/tmp/dss-stream-XXXXXX";
    if (!mkdtemp(folder_template))
        return 2;
    std::string folder = folder_template;

    // The local store: the same file kind the server keeps.
    std::string local_path = folder + "/local.ds";
    ZVvmLocalParams local{};
    local.path = local_path.c_str();
    local.block_size = 512;
    local.create = 1;
    local.truncate = 1;
    ZVvmControl *file = ZVvmControl_new(ZV_STORE_LOCAL_FILE, &local);
    double local_write = 0, local_read = 0;
    bool local_ok = file && round_trip(file, local_write, local_read);
    ZVvmControl_delete(file);

    int from = -1, to = -1;
    std::string address;
    pid_t pid = start_server(program, folder, from, to, address);
    if (pid < 0) {
        std::fprintf(stderr, "dss_stream: cannot start %s\n", program);
        return 2;
    }
    orrx_set_channel_descriptors(from, to);
    std::vector<std::string> words = {"dss_stream", "-zoz_parentid", address};
    std::vector<char *> orrx_argv;
    // These pointers refer to the strings in words, which must stay unchanged while they are in
    // use; count leaves out the closing null.
    for (std::string &word : words)
        orrx_argv.push_back(word.data());
    orrx_argv.push_back(nullptr);
    int count = (int)words.size(), handle = -1;
    if (!orrx_init(&count, orrx_argv.data(), &handle) || handle < 0)
        return 2;
    dss_install_orrx_transport();
    ZVvmIfc_register_server_methods(&ZVvmDatasetDescription);
    ZVvmDatasetParams params{};
    params.handle = handle;
    std::string remote_path = folder + "/remote.ds";
    params.path = remote_path.data();
    params.block_size = 512;
    params.writable = 1;
    params.third = 1;
    params.buffer_size = kWindow;
    params.size_hint = kWindow;
    struct rusage before, after;
    // RUSAGE_SELF covers this process alone, so the server's own processor time is not in the
    // client figure.
    getrusage(RUSAGE_SELF, &before);
    ZVvmControl *remote = ZVvmControl_new(ZV_STORE_SERVER, &params);
    double remote_write = 0, remote_read = 0;
    bool remote_ok = remote && round_trip(remote, remote_write, remote_read);
    getrusage(RUSAGE_SELF, &after);
    ZVvmControl_delete(remote);

    // The microsecond difference may be negative and is made good by the seconds: from 1.9 s to
    // 2.1 s gives 1 - 0.8 = 0.2 s.
    double cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) + (after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
                 1e-6 * ((after.ru_utime.tv_usec - before.ru_utime.tv_usec) +
                         (after.ru_stime.tv_usec - before.ru_stime.tv_usec));
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    double local_total = local_write + local_read, remote_total = remote_write + remote_read;
    std::printf("dss_stream: 64 MB in 64 KB windows, load %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    std::printf("  local kind 2:  %s write %.3f s, read %.3f s, total %.3f s\n", local_ok ? "ok" : "FAILED",
                local_write, local_read, local_total);
    std::printf("  server kind 5: %s write %.3f s, read %.3f s, total %.3f s (client cpu %.3f s)\n",
                remote_ok ? "ok" : "FAILED", remote_write, remote_read, remote_total, cpu);
    // A local run that failed before its first timing leaves the total at zero, which must not
    // become a divisor.
    if (local_total > 0)
        std::printf("  server / local: %.2f (goal: within 3)\n", remote_total / local_total);
    // The pipe is closed before the wait, since a server still waiting for input could keep
    // waitpid from returning; the folder, its working directory, goes last.
    close(to);
    waitpid(pid, nullptr, 0);
    std::system(("rm -rf '" + folder + "'").c_str());
    return local_ok && remote_ok ? 0 : 1;
}
