// The one open of a file that input names: a regular file opens, for reading
// or for update; a device, a pipe with no writer and a folder are refused
// at once, without waiting on the pipe, with the reason a message gives.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "../scratch_dir.h"
#include "qcl/regular_file.h"

TEST(RegularFile, OnlyARegularFileOpensAndNothingWaitsOnAPipe)
{
    const std::string folder = make_scratch_dir("regular_");
    ASSERT_FALSE(folder.empty());
    const std::string plain = folder + "/plain.txt", pipe = folder + "/pipe", link = folder + "/link";
    std::ofstream(plain) << "text\n";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(symlink(plain.c_str(), link.c_str()), 0);

    for (const char *mode : {"r", "rb", "r+"}) {
        const char *why = "unset";
        FILE *file = qcl_fopen_regular(plain.c_str(), mode, &why);
        ASSERT_NE(file, nullptr) << mode;
        char line[16] = {};
        EXPECT_NE(std::fgets(line, sizeof line, file), nullptr) << mode;
        EXPECT_STREQ(line, "text\n") << mode;
        // The stream reads as a blocking one.
        EXPECT_EQ(fcntl(fileno(file), F_GETFL) & O_NONBLOCK, 0) << mode;
        std::fclose(file);
    }
    // A link to a regular file is read as the file.
    FILE *linked = qcl_fopen_regular(link.c_str(), "r", nullptr);
    EXPECT_NE(linked, nullptr);
    if (linked)
        std::fclose(linked);

    for (const std::string &refused : {std::string("/dev/zero"), pipe, folder}) {
        const char *why = nullptr;
        EXPECT_EQ(qcl_fopen_regular(refused.c_str(), "r", &why), nullptr) << refused;
        EXPECT_EQ(why, kQclNotRegular) << refused;
        why = nullptr;
        EXPECT_EQ(qcl_open_regular(refused.c_str(), O_RDWR, &why), -1) << refused;
        EXPECT_EQ(why, kQclNotRegular) << refused;
    }
    EXPECT_STREQ(kQclNotRegular, "not a regular file");

    // A file that is not there gives the system's reason.
    const char *why = nullptr;
    EXPECT_EQ(qcl_fopen_regular((folder + "/none").c_str(), "r", &why), nullptr);
    ASSERT_NE(why, nullptr);
    EXPECT_STREQ(why, std::strerror(ENOENT));
    // A write mode is no reader's.
    EXPECT_EQ(qcl_fopen_regular(plain.c_str(), "w", nullptr), nullptr);
    std::ifstream kept(plain);
    std::string first;
    std::getline(kept, first);
    EXPECT_EQ(first, "text");
    std::system(("rm -rf '" + folder + "'").c_str());
}
