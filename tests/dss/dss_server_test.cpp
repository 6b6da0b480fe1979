// The dataset server driven by the test as its parent peer: stores and
// streams round-trip their bytes, listings and dataset commands act on the
// served directory, and paths outside it are refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "../scratch_dir.h"
#include "dss_peer.h"
#include "gendata/gendata.h"

namespace {

// Bytes that no two positions share in a simple way, NULs included.
std::string pattern(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    uint32_t state = seed;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = (char)(state >> 24);
    }
    bytes[size - 1] = '\0';
    return bytes;
}

std::string in_quotes(const std::string &text) { return std::string("\"") + text + "\""; }

struct DssServerTest : ::testing::Test {
    std::string folder = make_scratch_dir("dss_server");
    std::unique_ptr<DssProcess> server;
    void SetUp() override
    {
        server = std::make_unique<DssProcess>(folder);
        ASSERT_GT(server->pid, 0);
        // Ready when it announces itself idle to the environment.
        Packet ready = server->next();
        EXPECT_EQ(ready.destination, "zoz");
        EXPECT_EQ(ready.category, "STATUS");
        EXPECT_EQ(ready.payload, "IDLE");
    }
};

TEST_F(DssServerTest, StreamsRoundTripAtTwoPositionsAndTheFileIsALocalDataset)
{
    Packet opened = server->command("D_new " + in_quotes("./run1.ds") + " 6 512");
    ASSERT_EQ(opened.category, "DONE") << opened.payload;
    std::string store = opened.payload;
    EXPECT_EQ(store, "0");

    Packet stream = server->command("D_open2 " + store + " 1 " + in_quotes("vars"));
    ASSERT_EQ(stream.category, "DONE");
    // A new stream: size 0, then the handle text.
    ASSERT_EQ(stream.payload.substr(0, 2), "0 ");
    std::string handle = stream.payload.substr(2);

    // 100,000 bytes go as two chunks of at most 64 KB; written at 0 and again
    // at 250,000, past the end, so that the gap reads as zeros.
    const std::string first = pattern(100000, 1), second = pattern(100000, 2);
    Packet written = server->write("D_write " + handle + " 100000 0", first);
    EXPECT_EQ(written.category, "DONE") << written.payload;
    written = server->write("D_write " + handle + " 100000 250000", second, 40000);
    EXPECT_EQ(written.category, "DONE") << written.payload;
    EXPECT_EQ(server->command("D_get_size " + handle).payload, "350000");

    std::string back;
    int chunks = 0;
    ASSERT_TRUE(server->read("D_read " + handle + " 100000 0", back, &chunks));
    EXPECT_EQ(chunks, 2); // 65,536 + 34,464
    EXPECT_TRUE(back == first);
    ASSERT_TRUE(server->read("D_read " + handle + " 100000 250000", back));
    EXPECT_TRUE(back == second);
    ASSERT_TRUE(server->read("D_read " + handle + " 1000 150000", back));
    EXPECT_EQ(back, std::string(1000, '\0'));
    // A read past the end gives what there is.
    ASSERT_TRUE(server->read("D_read " + handle + " 100 349990", back));
    EXPECT_EQ(back, second.substr(99990));

    // The byte-order word is the host's, as a local store writes it.
    EXPECT_EQ(server->command("D_get_byteorder " + store).payload, std::to_string(ZV_host_byteorder()));
    EXPECT_EQ(server->command("D_is_writable " + store).payload, "1");
    EXPECT_EQ(server->command("D_flush " + store).category, "DONE");
    EXPECT_EQ(server->command("D_close " + handle).category, "DONE");
    EXPECT_EQ(server->command("D_close " + handle).category, "ERROR"); // closed already
    EXPECT_EQ(server->command("D_commit " + store + " 1").category, "DONE");
    EXPECT_EQ(server->command("D_delete " + store).category, "DONE");
    EXPECT_EQ(server->command("D_get_byteorder " + store).category, "ERROR");

    // The file is a dataset database file that the local store reads.
    ZVvmLocalParams params{};
    std::string path = folder + "/run1.ds";
    params.path = path.c_str();
    params.block_size = 512;
    params.read_only = 1;
    ZVvmControl *local = ZVvmControl_new(ZV_STORE_LOCAL_FILE, &params);
    ASSERT_NE(local, nullptr);
    int h = local->methods->open(local, "vars", 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(local->methods->get_size(local, h), 350000);
    std::string direct(100000, '\0');
    int count = 0;
    ASSERT_TRUE(local->methods->seek(local, h, 250000));
    ASSERT_TRUE(local->methods->read(local, h, direct.data(), 100000, &count));
    EXPECT_EQ(count, 100000);
    EXPECT_TRUE(direct == second);
    local->methods->close(local, h);
    ZVvmControl_delete(local);

    // Opened again read-only, the stream is there with its size.
    opened = server->command("D_new " + in_quotes(path) + " 1 512");
    ASSERT_EQ(opened.category, "DONE") << opened.payload;
    EXPECT_EQ(server->command("D_is_writable " + opened.payload).payload, "0");
    stream = server->command("D_open2 " + opened.payload + " 0 " + in_quotes("vars"));
    ASSERT_EQ(stream.category, "DONE");
    EXPECT_EQ(stream.payload.substr(0, 7), "350000 ");
    ASSERT_TRUE(server->read("D_read " + stream.payload.substr(7) + " 100000 0", back));
    EXPECT_TRUE(back == first);
}

TEST_F(DssServerTest, WriteStreamsThatDoNotMatchTheirCommandFail)
{
    std::string store = server->command("D_new " + in_quotes("w.ds") + " 6 512").payload;
    std::string handle = server->command("D_open2 " + store + " 1 " + in_quotes("s")).payload.substr(2);
    // Fewer bytes than announced, more bytes than announced, an unknown stream.
    EXPECT_EQ(server->write("D_write " + handle + " 10 0", "abc").category, "ERROR");
    EXPECT_EQ(server->write("D_write " + handle + " 2 0", "abc").category, "ERROR");
    EXPECT_EQ(server->write("D_write h99 3 0", "abc").category, "ERROR");
    // A length field that claims more than the chunk holds.
    server->send("BEGIN", "D_write " + handle + " 3 0");
    EXPECT_EQ(server->next().category, "ACK");
    server->send("DATA", "000013999       abc");
    server->send("END");
    EXPECT_EQ(server->next().category, "ACK");
    EXPECT_EQ(server->next().category, "ERROR");
    // The server is still in step.
    EXPECT_EQ(server->write("D_write " + handle + " 3 0", "abc").category, "DONE");
    EXPECT_EQ(server->command("D_get_size " + handle).payload, "3");
    // A new file given up with D_commit 0 is not put in place when it closes.
    EXPECT_EQ(server->command("D_commit " + store + " 0").category, "ERROR");
    EXPECT_EQ(server->command("D_delete " + store).category, "DONE");
    struct stat status;
    EXPECT_NE(stat((folder + "/w.ds").c_str(), &status), 0);
}

TEST_F(DssServerTest, DatasetListingsRenameDeleteAndExistence)
{
    ASSERT_EQ(mkdir((folder + "/data").c_str(), 0755), 0);
    for (const char *name : {"data/b.ds", "data/a.ds"}) {
        std::string store = server->command("D_new " + in_quotes(name) + " 6 512").payload;
        server->command("D_open2 " + store + " 1 " + in_quotes("x"));
        EXPECT_EQ(server->command("D_commit " + store + " 1").category, "DONE");
        EXPECT_EQ(server->command("D_delete " + store).category, "DONE");
    }
    std::ofstream(folder + "/data/notes.txt") << "not a dataset\n";

    std::vector<std::string> lines;
    Packet listed = server->command("D_dataset_list " + in_quotes("data"), &lines);
    EXPECT_EQ(listed.category, "DONE");
    EXPECT_EQ(lines, (std::vector<std::string>{"a.ds", "b.ds", "."}));

    EXPECT_EQ(server->command("D_dataset_p " + in_quotes("data/a.ds")).payload, "1");
    EXPECT_EQ(server->command("D_dataset_p " + in_quotes("data/c.ds")).payload, "0");
    EXPECT_EQ(server->command("D_dataset_rename " + in_quotes("data/a.ds") + " " + in_quotes("data/c.ds")).category,
              "DONE");
    EXPECT_EQ(server->command("D_dataset_p " + in_quotes("data/a.ds")).payload, "0");
    EXPECT_EQ(server->command("D_dataset_delete " + in_quotes("data/b.ds")).category, "DONE");
    EXPECT_EQ(server->command("D_dataset_delete " + in_quotes("data/b.ds")).category, "ERROR");
    lines.clear();
    server->command("D_dataset_list " + in_quotes("./data"), &lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"c.ds", "."}));

    // An empty directory lists the "." line alone.
    ASSERT_EQ(mkdir((folder + "/empty").c_str(), 0755), 0);
    lines.clear();
    EXPECT_EQ(server->command("D_dataset_list " + in_quotes("empty"), &lines).category, "DONE");
    EXPECT_EQ(lines, (std::vector<std::string>{"."}));
}

TEST_F(DssServerTest, PathsOutsideTheServedDirectoriesAreRefused)
{
    std::string outside = folder + "_outside";
    mkdir(outside.c_str(), 0755);
    std::ofstream(outside + "/x.ds") << "x";
    ASSERT_EQ(symlink(outside.c_str(), (folder + "/link").c_str()), 0);
    struct Case {
        std::string command;
    } cases[] = {
        {"D_new " + in_quotes("../escape.ds") + " 6 512"},
        {"D_new " + in_quotes("data/../../escape.ds") + " 6 512"},
        {"D_new " + in_quotes(outside + "/y.ds") + " 6 512"},
        {"D_new " + in_quotes("link/y.ds") + " 6 512"},
        {"D_dataset_list " + in_quotes("..")},
        {"D_dataset_list " + in_quotes("/")},
        {"D_dataset_list " + in_quotes("link")},
        {"D_dataset_delete " + in_quotes(outside + "/x.ds")},
        {"D_dataset_delete " + in_quotes("link/x.ds")},
        {"D_dataset_rename " + in_quotes("a.ds") + " " + in_quotes("../a.ds")},
        {"D_new \"unclosed.ds 6 512"},
    };
    for (const Case &c : cases) {
        Packet reply = server->command(c.command);
        EXPECT_EQ(reply.category, "ERROR") << c.command;
    }
    struct stat status;
    EXPECT_EQ(stat((outside + "/x.ds").c_str(), &status), 0);
    EXPECT_NE(stat((outside + "/y.ds").c_str(), &status), 0);
    EXPECT_NE(stat((folder + "_escape.ds").c_str(), &status), 0);
    unlink((outside + "/x.ds").c_str());
    rmdir(outside.c_str());

    // A directory named when the server starts is served too.
    std::string other = folder + "_served_root";
    mkdir(other.c_str(), 0755);
    DssProcess second(folder, {"-dss_root", other});
    ASSERT_EQ(second.next().payload, "IDLE");
    Packet opened = second.command("D_new " + in_quotes(other + "/ok.ds") + " 6 512");
    EXPECT_EQ(opened.category, "DONE") << opened.payload;
    EXPECT_EQ(second.command("D_delete " + opened.payload).category, "DONE");
    rmdir(other.c_str());
}

// An expression context reads its dataset through the same confinement as
// D_new and the D_dataset_ commands: a link in the served directory to a
// dataset outside it is refused when the context is made or changed, as is
// ".." for a dataset name; a link to a dataset inside is taken.
TEST_F(DssServerTest, ExpressionContextsStayInTheServedDirectories)
{
    std::string outside = folder + "_context_outside";
    mkdir(outside.c_str(), 0755);
    std::ofstream(outside + "/secret.ds") << "x";
    std::ofstream(folder + "/inside.ds") << "x";
    ASSERT_EQ(symlink((outside + "/secret.ds").c_str(), (folder + "/lnk.ds").c_str()), 0);
    ASSERT_EQ(symlink((folder + "/inside.ds").c_str(), (folder + "/near.ds").c_str()), 0);

    Packet made = server->command("E_create_context " + in_quotes(".") + " " + in_quotes("near.ds"));
    ASSERT_EQ(made.category, "DONE") << made.payload;
    const std::string context = made.payload;
    struct Case {
        std::string command, refused;
    } cases[] = {
        {"E_create_context " + in_quotes(".") + " " + in_quotes("lnk.ds"), "lnk.ds"},
        {"E_create_context " + in_quotes(".") + " " + in_quotes("lnk"), "lnk.ds"},
        {"E_create_context " + in_quotes(folder) + " " + in_quotes(".."), ".."},
        {"E_change_dataset " + context + " " + in_quotes(".") + " " + in_quotes("lnk.ds"), "lnk.ds"},
        {"E_change_dataset " + context + " " + in_quotes(".") + " " + in_quotes(".."), ".."},
    };
    for (const Case &c : cases) {
        Packet reply = server->command(c.command);
        EXPECT_EQ(reply.category, "ERROR") << c.command << ": " << reply.payload;
        EXPECT_NE(reply.payload.find("leaves the served directories"), std::string::npos) << reply.payload;
        EXPECT_NE(reply.payload.find(c.refused), std::string::npos) << reply.payload;
    }

    // A dataset that becomes such a link after its context was made is
    // refused when an expression over it is evaluated.
    ASSERT_EQ(server->command("E_change_dataset " + context + " " + in_quotes(".") + " " + in_quotes("later"))
                  .category,
              "DONE");
    ASSERT_EQ(symlink((outside + "/secret.ds").c_str(), (folder + "/later.ds").c_str()), 0);
    Packet expression = server->command("E_create_expression " + context + " " + in_quotes("x"));
    ASSERT_EQ(expression.category, "DONE") << expression.payload;
    Packet evaluated = server->command("E_evaluate " + expression.payload);
    EXPECT_EQ(evaluated.category, "ERROR");
    EXPECT_NE(evaluated.payload.find("leaves the served directories"), std::string::npos) << evaluated.payload;

    EXPECT_EQ(server->command("E_delete_context " + context).category, "DONE");
    for (const char *name : {"lnk.ds", "near.ds", "inside.ds", "later.ds"})
        unlink((folder + "/" + name).c_str());
    unlink((outside + "/secret.ds").c_str());
    rmdir(outside.c_str());
}

} // namespace
