// Remote file requests on the socket channel: each request is checked byte for
// byte and answered by hand with FACK or FNAK.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "orrx/orrx.h"
#include "wire.h"

namespace {

class RemoteFile : public ::testing::Test {
protected:
    int sockets[2] = {-1, -1};
    std::string own;

    void SetUp() override
    {
        reinit_orrx();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
        orrx_set_channel_descriptors(sockets[0], sockets[0]);
        std::string words[] = {"zvkelvosim", "-zoz_sockfd", "0"};
        char *argv[] = {words[0].data(), words[1].data(), words[2].data(), nullptr};
        int argc = 3, parent = -1;
        ASSERT_TRUE(orrx_init(&argc, argv, &parent));
        ASSERT_EQ(orrx_chan_type(), 0);
        char address[300];
        orrx_query_own_address(address);
        own = address;
    }
    void TearDown() override
    {
        reinit_orrx();
        close(sockets[0]);
        close(sockets[1]);
    }
    void reply(const std::string &category, const std::string &payload = "")
    {
        ASSERT_TRUE(write_all(sockets[1], frame(own, "zoz", category, payload)));
    }
    Packet request() { return split(read_packet(sockets[1])); }
    int open(const char *name, int mode, const char *handle = "7")
    {
        reply("FACK", handle);
        int slot = -1;
        EXPECT_TRUE(orrx_zoz_fopen(&slot, name, mode, 1));
        request();
        return slot;
    }
};

TEST_F(RemoteFile, OpenReadAndTheEndOfTheFile)
{
    reply("FACK", "7");
    int slot = -1;
    ASSERT_TRUE(orrx_zoz_fopen(&slot, "data.txt", 1, 1));
    Packet open = request();
    EXPECT_EQ(open.destination, "zoz");
    EXPECT_EQ(open.source, own);
    EXPECT_EQ(open.category, "FOPEN");
    EXPECT_EQ(open.payload, "data.txt READ TEXT");

    // 10 items of 4,000 bytes ask for at most 30,208 bytes: 7 whole items.
    reply("FACK", std::string(30208, 'x'));
    std::vector<char> buffer(40000);
    EXPECT_EQ(orrx_zoz_fread(buffer.data(), 4000, 10, slot), 7);
    EXPECT_EQ(request().payload, "7 30208");

    struct Case {
        const char *text;
        int error;
    } cases[] = {{"0", ORRX_E_FILE_EOF}, {"no such file", ORRX_E_FREAD}};
    for (const Case &c : cases) {
        reply("FNAK", c.text);
        EXPECT_EQ(orrx_zoz_fread(buffer.data(), 1, 10, slot), 0);
        EXPECT_EQ(OrrxErrorNo, c.error) << c.text;
        EXPECT_EQ(request().payload, "7 10");
    }
    // A reply longer than the count asked for is a failed request.
    reply("FACK", "0123456789ABCDEF");
    EXPECT_EQ(orrx_zoz_fread(buffer.data(), 1, 10, slot), 0);
    EXPECT_EQ(OrrxErrorNo, ORRX_E_FREAD);
    request();
    EXPECT_EQ(orrx_zoz_fwrite("abc", 1, 3, slot), 0);
    EXPECT_EQ(OrrxErrorNo, ORRX_E_FILE_ACCESS);
}

TEST_F(RemoteFile, WriteGoesOutInChunksThatFitTheRequest)
{
    int slot = open("out.bin", 2);
    // "7 " takes 2 of the 30,201 bytes: chunks of 30,199 one-byte items.
    const int expected[] = {30199, 30199, 30199, 100000 - 3 * 30199};
    for (int i = 0; i < 4; ++i)
        reply("FACK");
    std::string data(100000, 'd');
    EXPECT_EQ(orrx_zoz_fwrite(data.data(), 1, 100000, slot), 100000);
    for (int length : expected) {
        Packet chunk = request();
        EXPECT_EQ(chunk.category, "FWRITE");
        std::string head = "7 " + std::to_string(length) + " ";
        EXPECT_EQ(chunk.payload.substr(0, head.size()), head);
        EXPECT_EQ(chunk.payload.size(), head.size() + (size_t)length);
    }
    // A seek with an origin outside 0-2 is sent with origin 0.
    reply("FACK", "12");
    long position = -1;
    EXPECT_EQ(orrx_zoz_fseek(slot, 12, 5, &position), 0);
    EXPECT_EQ(position, 12);
    EXPECT_EQ(request().payload, "7 12 0");
    reply("FACK");
    EXPECT_TRUE(orrx_zoz_fclose(slot));
    EXPECT_EQ(request().category, "FCLOSE");
    EXPECT_FALSE(orrx_zoz_fclose(slot));
    EXPECT_EQ(OrrxErrorNo, ORRX_E_FILE_INVALID_HANDLE);
}

TEST_F(RemoteFile, RefusedRepliesStrayRepliesAndAFullTable)
{
    int slot = -1;
    for (const char *bad : {"seven", "7x", ""}) {
        reply("FACK", bad);
        EXPECT_FALSE(orrx_zoz_fopen(&slot, "a", 1, 1)) << bad;
        EXPECT_EQ(OrrxErrorNo, ORRX_E_FOPEN);
        request();
    }
    EXPECT_FALSE(orrx_zoz_fopen(&slot, "a", 4, 1));
    EXPECT_EQ(OrrxErrorNo, ORRX_E_FILE_MODE);
    EXPECT_FALSE(orrx_zoz_fopen(&slot, "a", 1, 3));
    EXPECT_EQ(OrrxErrorNo, ORRX_E_FILE_TYPE);

    // A FACK that no request waits for completes nothing.
    reply("FACK", "99");
    EXPECT_TRUE(orrx_recv_read_and_parse_message(0));
    reply("FACK", "1");
    int kind = -1;
    ASSERT_TRUE(orrx_zoz_fstat("results", &kind));
    EXPECT_EQ(kind, 1);
    Packet stat = request();
    EXPECT_EQ(stat.category, "FSTAT");
    EXPECT_EQ(stat.payload, "results");

    for (int i = 0; i < 30; ++i)
        open("f", 1, std::to_string(i).c_str());
    EXPECT_FALSE(orrx_zoz_fopen(&slot, "g", 1, 1));
    EXPECT_EQ(OrrxErrorNo, ORRX_E_FILE_TABLE_FULL);
    EXPECT_TRUE(quiet(sockets[1]));
}

} // namespace

namespace {

TEST_F(RemoteFile, BufferedWritesWaitForTheBlockOrTheClose)
{
    reply("FACK", "3");
    FILE *file = orrx_file_fopen("log.txt", "w", 0);
    ASSERT_EQ(file, reinterpret_cast<FILE *>(1));
    EXPECT_EQ(request().payload, "log.txt WRITE TEXT");
    EXPECT_EQ(orrx_fprintf(file, 0, "%d %s", 12, "volts"), 8);
    EXPECT_TRUE(orrx_writeline(file, 1, "line", 0));
    EXPECT_TRUE(quiet(sockets[1])); // held in the block until the close
    reply("FACK");
    reply("FACK");
    EXPECT_TRUE(orrx_fclose(file, 0));
    Packet write = request();
    EXPECT_EQ(write.category, "FWRITE");
    EXPECT_EQ(write.payload, "3 13 12 voltsline\n");
    EXPECT_EQ(request().category, "FCLOSE");
    EXPECT_EQ(orrx_file_fopen("log.txt", "r+", 0), nullptr);
    EXPECT_TRUE(quiet(sockets[1]));
}

TEST_F(RemoteFile, BufferedReadsLinesAndRewind)
{
    reply("FACK", "4");
    FILE *file = orrx_file_fopen("in.txt", "r", 0);
    ASSERT_NE(file, nullptr);
    request();
    reply("FACK", "first\r\nsecond\nthird");
    char line[1025];
    ASSERT_TRUE(orrx_readline(file, line, 0));
    EXPECT_STREQ(line, "first");
    EXPECT_EQ(request().payload, "4 16384");
    char piece[16];
    ASSERT_NE(orrx_fgets(file, piece, sizeof piece, 0), nullptr);
    EXPECT_STREQ(piece, "second\n");
    EXPECT_EQ(orrx_ftell(file, 0), 14); // "first\r\n" and "second\n"
    EXPECT_TRUE(quiet(sockets[1]));     // all from the block read ahead
    reply("FACK");
    EXPECT_TRUE(orrx_rewind(file, 0));
    EXPECT_EQ(request().category, "FREWIND");
    reply("FACK", "first");
    char bytes[8] = {};
    EXPECT_EQ(orrx_fread(file, 1, 5, bytes, 0), 5u);
    EXPECT_STREQ(bytes, "first");
    request();
}

// What the scanner and the whole-line reader must give for one text, read
// remotely and locally. They differ where a token ends at a blank: the remote
// scanner consumes it, the C library leaves it in the stream.
const std::string kScanText = "  -12 3.5e2x word\n" + std::string(50, 'a') + " z\n" + std::string(3000, 'L') +
                              "\r\nlast";

void check_scans_and_lines(FILE *file, int local)
{
    const char *after_string = local ? " z" : "z";
    int integer = 0;
    double real = 0;
    char text[40] = {}, character = 0;
    // The token ends at x, which is pushed back and read by the string.
    EXPECT_EQ(orrx_fscanf(file, local, "%d %lf %s %c", &integer, &real, text, &character), 4);
    EXPECT_EQ(integer, -12);
    EXPECT_EQ(real, 350.0);
    EXPECT_STREQ(text, "x");
    EXPECT_EQ(character, local ? ' ' : 'w');
    // "word" or "ord" is no integer: the first conversion that fails ends the scan.
    EXPECT_EQ(orrx_fscanf(file, local, "%d", &integer), -1);
    EXPECT_EQ(orrx_fileR_fscanf(file, local, "x", text), -1); // no such conversion
    char *line = nullptr;
    ASSERT_TRUE(orrx_readlineP(file, &line, local)); // the rest of "word"'s line
    // A string takes at most 39 characters; the next one the rest.
    ASSERT_EQ(orrx_fscanf(file, local, "%s", text), 1);
    EXPECT_EQ(std::string(text), std::string(39, 'a'));
    ASSERT_EQ(orrx_fscanf(file, local, "%s", text), 1);
    EXPECT_EQ(std::string(text), std::string(11, 'a'));
    ASSERT_TRUE(orrx_readlineP(file, &line, local));
    EXPECT_STREQ(line, after_string);
    ASSERT_TRUE(orrx_readlineP(file, &line, local)); // longer than any fixed buffer
    EXPECT_EQ(std::string(line), std::string(3000, 'L'));
    ASSERT_TRUE(orrx_readlineP(file, &line, local));
    EXPECT_STREQ(line, "last");
    EXPECT_FALSE(orrx_readlineP(file, &line, local));
}

TEST_F(RemoteFile, ScannedConversionsAndWholeLines)
{
    reply("FACK", "5");
    FILE *file = orrx_file_fopen("scan.txt", "r", 0);
    ASSERT_NE(file, nullptr);
    request();
    reply("FACK", kScanText);
    reply("FACK"); // the end of the file, found by the last line
    reply("FACK"); // and asked again by the read after it
    check_scans_and_lines(file, 0);
    for (int read = 0; read < 3; ++read)
        EXPECT_EQ(request().payload, "5 16384");
}

TEST(FileInterface, LocalScansAndWholeLinesMatchTheRemoteOnes)
{
    std::string path = testing::TempDir() + "orrx_scan_" + std::to_string(getpid()) + ".txt";
    FILE *file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(kScanText.c_str(), file);
    std::fclose(file);
    file = std::fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    check_scans_and_lines(file, 1);
    std::fclose(file);
    std::remove(path.c_str());
}

TEST(FileInterface, TheLocalFlagUsesTheLibraryWhateverTheChannel)
{
    std::string path = testing::TempDir() + "orrx_local.txt";
    FILE *file = orrx_file_fopen(path.c_str(), "w", 1);
    ASSERT_NE(file, nullptr);
    EXPECT_GE(orrx_fputs(file, "alpha\r\nbeta\n", 1), 0);
    EXPECT_TRUE(orrx_fclose(file, 1));
    file = orrx_file_fopen(path.c_str(), "r", 1);
    char line[1025];
    ASSERT_TRUE(orrx_readline(file, line, 1));
    EXPECT_STREQ(line, "alpha");
    ASSERT_TRUE(orrx_readline(file, line, 1));
    EXPECT_STREQ(line, "beta");
    EXPECT_FALSE(orrx_readline(file, line, 1));
    orrx_fclose(file, 1);
    int kind = -1;
    EXPECT_TRUE(orrx_stat(path.c_str(), &kind, 1));
    EXPECT_EQ(kind, 2);
    EXPECT_TRUE(orrx_unlink(path.c_str(), 1));
    EXPECT_FALSE(orrx_stat(path.c_str(), &kind, 1));
}

} // namespace
