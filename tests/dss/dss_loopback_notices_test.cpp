// Change notices across processes over TCP on the loopback address. The test
// plays the messaging daemon: it listens on an ephemeral port of 127.0.0.1,
// takes the attachment of two client processes, starts zvkelvodss on its own
// connection when client A asks for the dataset server, and routes every
// packet by its destination address. Both clients are children of the test
// that speak through the messaging library and the simulator's client side
// (the messaging transport of the dataset-server client): A holds two
// expressions over a dataset, B registers the dataset's variables with the
// server and announces a change of each in turn; A hears of each on its own
// channel (the first while a reply of its own is awaited behind it, the
// second while idle) and reads the new values.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../orrx/wire.h"
#include "../scratch_dir.h"
#include "datasetint/dataset_expressions.h"
#include "datasetint/remote_store.h"
#include "dss/dss_client.h"
#include "gendata/cnotify.h"
#include "notice_dataset.h"
#include "orrx/orrx.h"

namespace {

// No step of the exchange may take longer; a child that outlives it is
// ended by its own alarm, and the test kills what is left.
constexpr int kDeadlineSeconds = 30;

// A child's lines to the test, and the test's lines to the child.
struct Control {
    int to_test = -1;
    int from_test = -1;
    std::vector<std::string> failures;

    void say(const std::string &line) { write_all(to_test, line + "\n"); }
    void check(bool condition, const std::string &what)
    {
        if (!condition) {
            failures.push_back(what);
            say("FAIL " + what);
        }
    }
    // The next line from the test ("" when the test went away).
    std::string hear()
    {
        std::string line;
        char c;
        while (read(from_test, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
};

// A child process's messaging library, attached to the test's port as a
// stand-alone process attaches to a running environment.
bool attach(Control &control, const char *name, const std::string &folder, int port)
{
    // The server that A starts serves its invoker's working directory.
    control.check(chdir(folder.c_str()) == 0, std::string(name) + ": chdir");
    reinit_orrx();
    reinit_dss_transport();
    std::string program = name;
    char *argv[] = {program.data(), nullptr};
    int argc = 1, parent = -1;
    control.check(orrx_init(&argc, argv, &parent) == 1, std::string(name) + ": orrx_init");
    const std::string address = std::to_string(getpid()) + "@127.0.0.1";
    bool attached = orrx_attach_process_to_zoz(name, "notices", address.c_str(), port) == 1;
    control.check(attached, std::string(name) + ": attach, error " + std::to_string(OrrxErrorNo));
    dss_install_orrx_transport();
    return attached;
}

std::vector<__dexpr_expression *> told;
void listen_to(__dexpr_expression *expression) { told.push_back(expression); }

// Reads and dispatches what arrives on the channel, queued messages first,
// as the main loop of a client does, until `count` expressions were
// evaluated again after a notice or the channel ends.
void serve_until_told(size_t count)
{
    while (told.size() < count) {
        if (!orrx_recv_read_and_parse_message(0) && orrx_input_ended())
            return;
    }
}

std::vector<double> values(__dexpr_expression *e, Control &control, const std::string &what)
{
    ZVdataElement cells[3]{};
    int read = dexpr_read_dependent_data(e, nullptr, 0, 3, cells, 3);
    control.check(read == 3, what + ": read " + std::to_string(read) + " points");
    return {cells[0].value.real, cells[1].value.real, cells[2].value.real};
}

void check_values(Control &control, __dexpr_expression *e, double slope, double offset, const std::string &what)
{
    std::vector<double> got = values(e, control, what);
    for (int k = 1; k <= 3; ++k) {
        double want = slope * k + offset;
        control.check(std::fabs(got[(size_t)k - 1] - want) < 1e-12,
                      what + " at freq " + std::to_string(k) + ": " + std::to_string(got[(size_t)k - 1]) +
                          ", wanted " + std::to_string(want));
    }
}

// Client A: |x| = 5 k scale and |y| + 1 = 5 k scale + 1 at freq = k.
void client_a(Control &control, const std::string &folder, int port)
{
    if (!attach(control, "notice_client_a", folder, port))
        return;
    dexpr_set_change_listener(listen_to);
    DataServer *server = DataServer_new();
    control.check(server != nullptr, "A: no dataset server");
    if (!server)
        return;
    int slot = dexpr_create_context(server, folder.c_str(), "d");
    control.check(slot >= 0, "A: context");
    control.check(dexpr_change_context_notification(slot, 1) == 1, "A: context notification");
    __dexpr_expression *uses_x = dexpr_create_expression(slot, "mag(x)");
    __dexpr_expression *uses_y = dexpr_create_expression(slot, "mag(y) + 1");
    control.check(uses_x && uses_y, "A: expressions");
    if (!uses_x || !uses_y)
        return;
    check_values(control, uses_x, 5.0, 0.0, "A: mag(x) before");
    check_values(control, uses_y, 5.0, 1.0, "A: mag(y) + 1 before");
    control.say("ready");

    // The notice of x is on A's channel before A's next command: its reply
    // comes behind the notice, which is set aside for the main loop
    // meanwhile, and nothing is evaluated yet.
    control.check(control.hear() == "noticed", "A: no word of the notice");
    control.check(dexpr_get_number_of_points(uses_y, nullptr) == 3, "A: a command behind the notice");
    control.check(told.empty() && !dexpr_expression_changed(uses_x), "A: the notice was read during a reply");

    // x rewritten at scale 2 and announced: the expression over x alone is
    // evaluated again, |2 (3 + 4j) k| = 10 k; y keeps its result.
    serve_until_told(1);
    control.check(told == std::vector<__dexpr_expression *>{uses_x}, "A: told of mag(x) alone");
    control.check(!dexpr_expression_changed(uses_x), "A: mag(x) still marked changed");
    check_values(control, uses_x, 10.0, 0.0, "A: mag(x) after");
    check_values(control, uses_y, 5.0, 1.0, "A: mag(y) + 1 before its notice");
    control.say("x");

    // y announced: 10 k + 1.
    serve_until_told(2);
    control.check(told.size() == 2 && told[1] == uses_y, "A: told of mag(y) + 1 second");
    check_values(control, uses_y, 10.0, 1.0, "A: mag(y) + 1 after");
    control.check(dexpr_delete_expression(uses_x) == 1 && dexpr_delete_expression(uses_y) == 1,
                  "A: delete expressions");
    control.check(dexpr_delete_context(slot) == 1, "A: delete context");
    control.say("done");
}

// Client B: finds the running server, opens the dataset on it, registers two
// variables and announces each when the test says so.
void client_b(Control &control, const std::string &folder, int port)
{
    if (!attach(control, "notice_client_b", folder, port))
        return;
    DataServer *server = DataServer_new();
    control.check(server != nullptr, "B: no dataset server");
    if (!server)
        return;
    ZVdataManager *m = dataset_open(server, folder.c_str(), "d", 0x1, 8192, 512);
    control.check(m != nullptr, "B: dataset_open");
    if (!m)
        return;
    ZVcnotifyRecord xs{}, ys{};
    xs.number = ys.number = -1;
    control.check(dataset_register_vars(m, "xs", &xs, nullptr) == 0, "B: xs registered as 0");
    control.check(dataset_register_vars(m, "ys", &ys, nullptr) == 1, "B: ys registered as 1");
    control.say("registered");
    for (ZVcnotifyRecord *record : {&xs, &ys}) {
        std::string go = control.hear();
        control.check(go == "announce", "B: heard \"" + go + "\"");
        if (go != "announce")
            return;
        control.check(dataset_send_notify(m, 2, record, nullptr) == 1, "B: announce");
        control.say("announced");
    }
    control.check(control.hear() == "end", "B: no end");
    control.check(dataset_unregister_vars(m, &xs, nullptr) == 1 && dataset_unregister_vars(m, &ys, nullptr) == 1,
                  "B: unregister");
    dataset_close(m);
    DataServer_delete(server);
    control.say("done");
}

struct Child {
    pid_t pid = -1;
    int lines = -1;   // the child's lines to the test
    int orders = -1;  // the test's lines to the child
    std::string pending;
    std::vector<std::string> heard;
    bool ended = false;
};

// Runs `body` in a child process with its control lines; the child ends
// with _exit, so nothing of the test's own state is torn down there.
template <typename Body> Child start_child(Body body)
{
    Child child;
    int up[2], down[2];
    // Close-on-exec: the server that the test executes later keeps none of them.
    if (pipe2(up, O_CLOEXEC) || pipe2(down, O_CLOEXEC))
        return child;
    child.pid = fork();
    if (child.pid == 0) {
        alarm(kDeadlineSeconds);
        close(up[0]);
        close(down[1]);
        Control control;
        control.to_test = up[1];
        control.from_test = down[0];
        body(control);
        _exit(control.failures.empty() ? 0 : 1);
    }
    close(up[1]);
    close(down[0]);
    child.lines = up[0];
    child.orders = down[1];
    return child;
}

void stop(pid_t &pid)
{
    if (pid <= 0)
        return;
    for (int waited = 0; waited < 300; ++waited) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// One connection to the test's port: the address its packets come from and
// the bytes of a packet not yet whole.
struct Connection {
    int fd = -1;
    std::string address;
    std::string name;
    std::string pending;
};

struct LoopbackNotices : ::testing::Test {
    std::string folder;
    int listener = -1;
    int port = 0;
    std::vector<Connection> connections;
    pid_t server_pid = -1;
    std::string server_address;
    std::string waiting_invoker; // the client whose invocation awaits the server's first packet
    std::vector<std::string> notices_to_a;
    std::string a_address; // learnt from A's attachment
    bool told_a_of_notice = false;
    Child a, b;
    void (*pipe_before)(int) = nullptr;

    void SetUp() override
    {
        // A peer that went away shows as a failed write, not the end of the test.
        pipe_before = std::signal(SIGPIPE, SIG_IGN);
        folder = make_scratch_dir("dss_loopback_notices_");
        ASSERT_FALSE(folder.empty());
        write_notice_dataset(folder + "/d.ds", 1.0);
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0; // an ephemeral port: runs side by side never meet
        socklen_t size = sizeof address;
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), size), 0);
        ASSERT_EQ(listen(listener, 8), 0);
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size), 0);
        port = ntohs(address.sin_port);
        ASSERT_GT(port, 0);
    }
    void TearDown() override
    {
        for (Connection &c : connections)
            if (c.fd >= 0)
                close(c.fd);
        connections.clear();
        if (listener >= 0)
            close(listener);
        for (Child *child : {&a, &b}) {
            if (child->orders >= 0)
                close(child->orders);
            stop(child->pid);
            if (child->lines >= 0)
                close(child->lines);
        }
        stop(server_pid);
        // The server's own messages tell why an exchange broke off.
        if (HasFailure())
            std::system(("cat '" + folder + "/server.log' >&2").c_str());
        std::system(("rm -rf '" + folder + "'").c_str());
        std::signal(SIGPIPE, pipe_before);
    }

    Connection *by_address(const std::string &address)
    {
        for (Connection &c : connections)
            if (c.fd >= 0 && c.address == address)
                return &c;
        return nullptr;
    }
    void send_to(const std::string &destination, const std::string &category, const std::string &payload = "")
    {
        if (Connection *c = by_address(destination)) {
            EXPECT_TRUE(write_all(c->fd, frame(destination, "zoz", category, payload))) << category;
        }
    }
    // zvkelvodss on a connection of its own to the port, as its standard
    // input (the socket channel), in the directory the invocation names, with
    // the invoker as its parent.
    void start_server(const std::string &directory, const std::string &invoker)
    {
        server_pid = fork();
        if (server_pid == 0) {
            int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons((uint16_t)port);
            if (s < 0 || connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
                _exit(125);
            int log = open((folder + "/server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(s, 0);
            if (log >= 0) {
                dup2(log, 1);
                dup2(log, 2);
                close(log);
            }
            close(s);
            if (chdir(directory.c_str()) != 0)
                _exit(126);
            std::string program = ZV_DSS_PROGRAM_PATH, sockfd = "-zoz_sockfd", zero = "0",
                        parent = "-zoz_parentid", parent_address = invoker;
            char *argv[] = {program.data(), sockfd.data(), zero.data(), parent.data(), parent_address.data(),
                            nullptr};
            execv(argv[0], argv);
            _exit(127);
        }
    }
    // What the environment answers for itself.
    void answer_daemon(Connection &from, const Packet &p)
    {
        if (p.category == "ATTACH") {
            from.name = p.payload.substr(0, p.payload.find(' '));
            if (from.name == "notice_client_a")
                a_address = from.address;
            send_to(from.address, "AACK");
        } else if (p.category == "INVOKE") {
            // "directory program[ arguments]"
            size_t blank = p.payload.find(' ');
            std::string directory = p.payload.substr(0, blank);
            std::string rest = blank == std::string::npos ? "" : p.payload.substr(blank + 1);
            std::string program = rest.substr(0, rest.find(' '));
            if (program != "zvkelvodss") {
                send_to(from.address, "REJECT", "no program " + program);
            } else if (!server_address.empty()) {
                send_to(from.address, "ACCEPT", server_address); // already running
            } else if (server_pid < 0) {
                waiting_invoker = from.address;
                start_server(directory, from.address);
            }
        } else if (p.category == "STATUS" && p.payload == "IDLE" && server_address.empty() && from.name.empty()) {
            // The server's first word: it is up, and the invoker learns its address.
            server_address = from.address;
            from.name = "zvkelvodss";
            if (!waiting_invoker.empty())
                send_to(waiting_invoker, "ACCEPT", server_address);
            waiting_invoker.clear();
        } else if (p.category == "QUERYP?") {
            std::string all;
            for (const Connection &c : connections)
                if (c.fd >= 0 && !c.address.empty())
                    all += (all.empty() ? "" : " ") + (c.name.empty() ? "process" : c.name) + " " + c.address +
                           " 127.0.0.1 1";
            send_to(from.address, "QUERYP", all);
        }
    }
    void route(Connection &from, const std::string &packet)
    {
        Packet p = split(packet);
        if (from.address.empty())
            from.address = p.source;
        if (p.destination == "zoz") {
            answer_daemon(from, p);
            return;
        }
        if (p.source == server_address && p.destination == a_address && p.category == "DATA" &&
            p.payload.rfind("NOTIFY ", 0) == 0)
            notices_to_a.push_back(p.payload);
        if (Connection *to = by_address(p.destination)) {
            EXPECT_TRUE(write_all(to->fd, packet)) << p.category << " to " << p.destination;
        }
        // A hears of the first notice once it is on its channel.
        if (notices_to_a.size() == 1 && !told_a_of_notice) {
            told_a_of_notice = true;
            order(a, "noticed");
        }
    }
    // Reads what the connection holds and routes each whole packet; false at
    // its end.
    bool drain(Connection &c)
    {
        char buffer[65536];
        ssize_t count = read(c.fd, buffer, sizeof buffer);
        if (count <= 0)
            return false;
        c.pending.append(buffer, (size_t)count);
        while (c.pending.size() >= 6) {
            size_t body = std::stoul(c.pending.substr(0, 6));
            if (c.pending.size() < 6 + body)
                break;
            std::string packet = c.pending.substr(0, 6 + body);
            c.pending.erase(0, 6 + body);
            route(c, packet);
        }
        return true;
    }
    // The child's complete lines since the last call.
    static std::vector<std::string> lines_of(Child &child)
    {
        std::vector<std::string> fresh;
        char buffer[4096];
        ssize_t count = read(child.lines, buffer, sizeof buffer);
        if (count <= 0) {
            child.ended = true;
            return fresh;
        }
        child.pending.append(buffer, (size_t)count);
        for (size_t end; (end = child.pending.find('\n')) != std::string::npos;) {
            fresh.push_back(child.pending.substr(0, end));
            child.pending.erase(0, end + 1);
        }
        child.heard.insert(child.heard.end(), fresh.begin(), fresh.end());
        return fresh;
    }
    static void order(Child &child, const std::string &line) { write_all(child.orders, line + "\n"); }
};

TEST_F(LoopbackNotices, AnExpressionOfOneClientFollowsAChangeAnnouncedByAnother)
{
    a = start_child([&](Control &control) { client_a(control, folder, port); });
    ASSERT_GT(a.pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kDeadlineSeconds);
    bool finished = false;
    while (!finished && std::chrono::steady_clock::now() < deadline) {
        const size_t open = connections.size();
        std::vector<pollfd> wanted = {{listener, POLLIN, 0}};
        for (Connection &c : connections)
            wanted.push_back({c.fd, POLLIN, 0});
        wanted.push_back({a.ended ? -1 : a.lines, POLLIN, 0});
        wanted.push_back({b.pid <= 0 || b.ended ? -1 : b.lines, POLLIN, 0});
        if (poll(wanted.data(), wanted.size(), 200) <= 0)
            continue;
        for (size_t i = 0; i < open; ++i)
            if (connections[i].fd >= 0 && (wanted[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) &&
                !drain(connections[i])) {
                close(connections[i].fd);
                connections[i].fd = -1;
            }
        if (wanted[0].revents & POLLIN) {
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                connections.push_back(Connection{fd, "", "", ""});
        }
        // The steps: A ready starts B; B registered: the test rewrites the
        // dataset at scale 2 and B announces x; A has read x: B announces y;
        // A done: B ends.
        if (wanted[open + 1].revents)
            for (const std::string &line : lines_of(a)) {
                if (line == "ready") {
                    b = start_child([&](Control &control) { client_b(control, folder, port); });
                    ASSERT_GT(b.pid, 0);
                } else if (line == "x") {
                    order(b, "announce");
                } else if (line == "done") {
                    order(b, "end");
                }
            }
        if (wanted[open + 2].revents)
            for (const std::string &line : lines_of(b)) {
                if (line == "registered") {
                    write_notice_dataset(folder + "/d.ds", 2.0);
                    order(b, "announce");
                } else if (line == "done") {
                    finished = true;
                }
            }
        if (a.ended && (b.pid <= 0 || b.ended))
            break;
    }
    auto joined = [](const std::vector<std::string> &lines) {
        std::string all;
        for (const std::string &line : lines)
            all += line + "\n";
        return all;
    };
    EXPECT_TRUE(finished) << "A said:\n" << joined(a.heard) << "B said:\n" << joined(b.heard);
    EXPECT_EQ(a.heard, (std::vector<std::string>{"ready", "x", "done"})) << joined(a.heard);
    EXPECT_EQ(b.heard, (std::vector<std::string>{"registered", "announced", "announced", "done"})) << joined(b.heard);
    // The notices that crossed the daemon: A's context 0, its expressions 0
    // (mag(x)) and 1 (mag(y) + 1), once each.
    EXPECT_EQ(notices_to_a, (std::vector<std::string>{"NOTIFY EXPRCH 0 0", "NOTIFY EXPRCH 0 1"}));
    // The children end cleanly; the server ends with its channel.
    for (Child *child : {&a, &b}) {
        int status = -1;
        for (int waited = 0; waited < 500 && child->pid > 0; ++waited, usleep(10000))
            if (waitpid(child->pid, &status, WNOHANG) == child->pid) {
                child->pid = -1;
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            }
        EXPECT_EQ(child->pid, -1) << "a child did not end";
    }
    for (Connection &c : connections)
        if (c.fd >= 0) {
            close(c.fd);
            c.fd = -1;
        }
    int status = -1;
    for (int waited = 0; waited < 500 && server_pid > 0; ++waited, usleep(10000))
        if (waitpid(server_pid, &status, WNOHANG) == server_pid)
            server_pid = -1;
    EXPECT_EQ(server_pid, -1) << "the server did not end with its channel";
}

} // namespace
