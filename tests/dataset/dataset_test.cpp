#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <csignal>
#include <dirent.h>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <algorithm>

#include "gendata/gendata.h"
#include "gendata/point_runs.h"
#include "qcl/memory.h"
#include "qcl/qcl.h"
#include "qcl/qcl.h"
#include "../scratch_dir.h"

namespace {

std::string scratch_dir()
{
    static std::string dir;
    if (dir.empty()) {
        dir = make_scratch_dir("zvds_test");
    }
    return dir;
}

std::vector<unsigned char> read_file(const std::string &path)
{
    std::vector<unsigned char> bytes;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    int c;
    while ((c = std::fgetc(f)) != EOF)
        bytes.push_back((unsigned char)c);
    std::fclose(f);
    return bytes;
}

void write_file(const std::string &path, const unsigned char *bytes, size_t size)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes, 1, size, f);
    std::fclose(f);
}

uint32_t host_word(const unsigned char *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

ZVdataManager *open_file_dataset(const std::string &path, int read_only, int create)
{
    ZVvmLocalParams params{};
    params.path = path.c_str();
    params.block_size = 8192;
    params.read_only = read_only;
    params.create = create;
    // The caller keeps the manager across the life of its variables.
    return ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_LOCAL_DATASET, &params));
}

// A new (or emptied) dataset file of blocks of `block_size` bytes.
ZVdataManager *new_file_dataset(const std::string &path, int block_size)
{
    ZVvmLocalParams params{};
    params.path = path.c_str();
    params.block_size = block_size;
    params.create = 1;
    params.truncate = 1;
    return ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_LOCAL_DATASET, &params));
}

} // namespace

TEST(HashTable, HashValueAndGrowthFollowTheStoredFormat)
{
    EXPECT_EQ(ZVhash_get_hash("a", 2), 1062); // 9*(0+2+0)+97 = 115; 9*(115+2+1)+2*0
    static std::vector<std::string> names;
    names.clear();
    for (int i = 0; i < 40; i++)
        names.push_back("name" + std::to_string(i));
    auto callback = [](void *, int id, const char **name, int *length) -> int {
        *name = names[size_t(id)].c_str();
        *length = int(names[size_t(id)].size()) + 1;
        return 1;
    };
    ZVhash *table = ZVhash_new(20, nullptr, callback);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->capacity, 32);
    EXPECT_EQ(table->threshold, 24);
    for (int i = 0; i < 25; i++)
        EXPECT_EQ(ZVhash_add_entry(table, i), i);
    EXPECT_EQ(table->capacity, 128);
    EXPECT_EQ(table->threshold, 96);
    EXPECT_EQ(ZVhash_get_by_ident(table, "name7", 6), 7);
    EXPECT_EQ(ZVhash_delete_entry(table, 7), 1);
    EXPECT_EQ(ZVhash_get_by_ident(table, "name7", 6), -1);
    int words = 0;
    int32_t *block = nullptr;
    ASSERT_EQ(ZVhash_save_table(table, &words, &block), 1);
    EXPECT_EQ(words, 2 * 128 + 3);
    ZVhash *restored = ZVhash_new(16, nullptr, callback);
    ASSERT_EQ(ZVhash_restore_table(restored, block, words), 1);
    EXPECT_EQ(ZVhash_get_by_ident(restored, "name12", 7), 12);
    // A saved block whose capacity disagrees with its length is refused.
    block[0] = 1 << 20;
    EXPECT_EQ(ZVhash_restore_table(restored, block, words), 0);
    ZVhash_delete(table);
    ZVhash_delete(restored);
    gmem_kv_free(block);
}

TEST(Utilities, PathsAndQuoting)
{
    char path[] = "a//b/./c//";
    EXPECT_STREQ(ZV_fixup_path(path), "a/b/c");
    char slash[] = "/";
    EXPECT_STREQ(ZV_fixup_path(slash), "");
    char dots[] = "a/../b";
    EXPECT_STREQ(ZV_fixup_path(dots), "a/../b");
    EXPECT_EQ(ZV_path_is_absolute("c:/x"), 1);
    EXPECT_EQ(ZV_path_is_absolute("D:\\x"), 1);
    EXPECT_EQ(ZV_path_is_absolute("c:x"), 0);
    EXPECT_EQ(ZV_path_is_absolute("1:/x"), 0);
    EXPECT_STREQ(ZV_quote_argument("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_STREQ(ZV_quote_argument(""), "\"\"");
}

TEST(DatabaseFile, ChecksumsMatchHandComputedValues)
{
    unsigned char dir[8] = {'D', 'I', 'R', '*', 0, 0, 0, 0};
    EXPECT_EQ(ZVvmFile_checksum(dir, 2), 0x000040AFu);
    // Root link block of a little-endian file: LINK, owner DEADBEEF,
    // sequence 0, previous and next ABADBABE, bytes as stored.
    unsigned char little[20] = {'L', 'I', 'N', 'K', 0xEF, 0xBE, 0xAD, 0xDE, 0, 0,
                                0,   0,   0xBE, 0xBA, 0xAD, 0xAB, 0xBE, 0xBA, 0xAD, 0xAB};
    EXPECT_EQ(ZVvmFile_checksum(little, 5), 0x0436C4CEu);
    unsigned char big[20] = {'L', 'I', 'N', 'K', 0xDE, 0xAD, 0xBE, 0xEF, 0, 0,
                             0,   0,   0xAB, 0xAD, 0xBA, 0xBE, 0xAB, 0xAD, 0xBA, 0xBE};
    EXPECT_EQ(ZVvmFile_checksum(big, 5), 0x042EAF35u);
}

TEST(DatabaseFile, NewFileHeaderAndBlocksAreLaidOutByteForByte)
{
    std::string path = scratch_dir() + "/layout.ds";
    int error = -1;
    ZVvmFile *file = ZVvmFile_new(path.c_str(), 8192, 1, 0, 0, 0, &error);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(file->link_entries, 2042);
    EXPECT_EQ(file->directory_entries, 1022);
    // Until it is committed the file is not in place under its name, however
    // often it is flushed.
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    ASSERT_EQ(ZVvmFile_flush(file, &error), 1);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    ASSERT_EQ(ZVvmFile_commit(file), 1);
    std::vector<unsigned char> bytes = read_file(path);
    ASSERT_EQ(bytes.size(), size_t(512 + 2 * 8192));
    const unsigned char magic[20] = {'Z', 'V', ' ', 'K', 'e', 'l', 'v', 'o', ' ', 'd', 'a', 't', 'a',
                                     0x0D, 0x0A, 0x1A, 0xFE, 0xED, 0xFA, 0xCE};
    EXPECT_EQ(std::memcmp(bytes.data(), magic, 20), 0);
    for (int i = 20; i < 32; i++)
        EXPECT_EQ(bytes[size_t(i)], 0) << i;
    uint32_t one = 1;
    bool little = *reinterpret_cast<unsigned char *>(&one) == 1;
    EXPECT_EQ(std::memcmp(bytes.data() + 32, little ? "DCBA" : "ABCD", 4), 0);
    EXPECT_EQ(host_word(&bytes[36]), 2u);        // version
    EXPECT_EQ(host_word(&bytes[40]), 0u);        // not corrupt
    EXPECT_EQ(host_word(&bytes[44]), 8192u);     // block size
    EXPECT_EQ(host_word(&bytes[48]), 0u);        // root link block
    EXPECT_EQ(host_word(&bytes[52]), 1u);        // object count
    EXPECT_EQ(host_word(&bytes[56]), 2u);        // blocks allocated
    EXPECT_EQ(bytes[508], 0);                    // clean after the flush
    const unsigned char *link = &bytes[512];
    EXPECT_EQ(std::memcmp(link, "LINK", 4), 0);
    EXPECT_EQ(host_word(link + 4), 0xDEADBEEFu);
    EXPECT_EQ(host_word(link + 8), 0u);
    EXPECT_EQ(host_word(link + 12), 0xABADBABEu);
    EXPECT_EQ(host_word(link + 16), 0xABADBABEu);
    EXPECT_EQ(host_word(link + 24), 1u);          // directory block 1
    EXPECT_EQ(host_word(link + 28), 0xFFFFFFFFu); // unassigned
    const unsigned char *dir = &bytes[512 + 8192];
    EXPECT_EQ(std::memcmp(dir, "DIR*", 4), 0);
    EXPECT_EQ(host_word(dir + 4), 0u);
    EXPECT_EQ(host_word(dir + 8), 0x000040AFu);
    EXPECT_EQ(host_word(dir + 12), 0xFFFFFFFFu);
    ASSERT_EQ(ZVvmFile_delete(file, &error), 1);

    // Objects: a write across a block boundary and a sparse extension.
    file = ZVvmFile_new(path.c_str(), 0, 0, 0, 0, 0, &error);
    ASSERT_NE(file, nullptr);
    int number = ZVvmFile_allocate(file);
    EXPECT_EQ(number, 1);
    ZVvmFileObject *object = ZVvmFileObject_open(file, number);
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(ZVvmFileObject_lseek(object, 8190, 0), 8190);
    ASSERT_EQ(ZVvmFileObject_write(object, "0123456789", 10), 1);
    EXPECT_EQ(ZVvmFileObject_size(file, number), 0); // the directory learns the size at flush
    ASSERT_EQ(ZVvmFileObject_close(object), 1);
    EXPECT_EQ(ZVvmFileObject_size(file, number), 8200);
    ASSERT_EQ(ZVvmFile_delete(file, &error), 1);

    file = ZVvmFile_new(path.c_str(), 0, 0, 1, 0, 0, &error);
    ASSERT_NE(file, nullptr);
    object = ZVvmFileObject_open(file, 1);
    ASSERT_NE(object, nullptr);
    std::vector<char> back(8200);
    int count = 0;
    ASSERT_EQ(ZVvmFileObject_read(object, back.data(), 9000, &count), 1);
    EXPECT_EQ(count, 8200);
    EXPECT_EQ(std::memcmp(back.data() + 8190, "0123456789", 10), 0);
    EXPECT_EQ(back[0], 0);
    ZVvmFileObject_close(object);
    ASSERT_EQ(ZVvmFile_delete(file, &error), 1);
}

TEST(DatabaseFile, DirtyOrDamagedFilesAreRefusedWithoutHarm)
{
    std::string path = scratch_dir() + "/dirty.ds";
    int error = 0;
    ZVvmFile *file = ZVvmFile_new(path.c_str(), 512, 1, 0, 0, 0, &error);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(ZVvmFile_delete(file, &error), 1);
    std::vector<unsigned char> good = read_file(path);
    ASSERT_EQ(good.size(), size_t(512 + 2 * 512));

    struct Damage {
        const char *what;
        int offset;
        unsigned char value;
    } damages[] = {
        {"dirty byte", 508, 1},
        {"magic", 3, 'x'},
        {"terminating NUL of the magic", 20, 'x'},
        {"byte-order word", 33, 'Q'},
        {"version", 36, 7},
        {"block size", 45, 0},
    };
    for (const Damage &d : damages) {
        std::vector<unsigned char> bytes = good;
        bytes[size_t(d.offset)] = d.value;
        write_file(path, bytes.data(), bytes.size());
        error = 0;
        EXPECT_EQ(ZVvmFile_new(path.c_str(), 0, 0, 0, 0, 0, &error), nullptr) << d.what;
        EXPECT_EQ(error, ZVFILE_BAD_HEADER) << d.what;
        EXPECT_EQ(read_file(path), bytes) << d.what << ": the refused file must stay as it was";
    }
    // A truncated file is refused as well.
    write_file(path, good.data(), 100);
    EXPECT_EQ(ZVvmFile_new(path.c_str(), 0, 0, 1, 0, 0, &error), nullptr);
}

namespace {
// A new database file of 512-byte blocks at `path` holding one object of
// `size` bytes; the object's number, or 0 when the file could not be made.
int file_with_one_object(const std::string &path, const void *bytes, size_t size)
{
    int error = 0;
    ZVvmFile *file = ZVvmFile_new(path.c_str(), 512, 1, 0, 0, 0, &error);
    if (!file)
        return 0;
    const int number = ZVvmFile_allocate(file);
    ZVvmFileObject *object = ZVvmFileObject_open(file, number);
    const bool written = object && ZVvmFileObject_write(object, bytes, int(size)) == 1;
    const bool closed = object && ZVvmFileObject_close(object) == 1;
    const bool deleted = ZVvmFile_delete(file, &error) == 1;
    return written && closed && deleted ? number : 0;
}
} // namespace

// A file shorter than the blocks its header counts lost its end: refused at
// open, read-only or not, and named by ZVvmFile_cut_short with its length and
// the length it should have. A whole file, or one with bytes after its last
// block, opens and reads as before.
TEST(DatabaseFile, AFileShorterThanItsBlocksIsRefusedAtOpen)
{
    const std::string path = scratch_dir() + "/cut.ds";
    int error = 0;
    std::vector<char> data(1500);
    for (size_t k = 0; k < data.size(); ++k)
        data[k] = char(1 + k % 251);
    const int number = file_with_one_object(path, data.data(), data.size());
    ASSERT_GT(number, 0);
    const std::vector<unsigned char> whole = read_file(path);
    // The header, the root link and directory blocks, the object's link
    // block and its three data blocks.
    ASSERT_EQ(whole.size(), size_t(512 + 6 * 512));

    auto reads_back = [&](const std::vector<unsigned char> &bytes) {
        write_file(path, bytes.data(), bytes.size());
        ZVvmFile *opened = ZVvmFile_new(path.c_str(), 0, 0, 1, 0, 0, &error);
        if (!opened)
            return false;
        ZVvmFileObject *o = ZVvmFileObject_open(opened, number);
        std::vector<char> back(data.size());
        int count = 0;
        const bool read = o && ZVvmFileObject_read(o, back.data(), int(back.size()), &count) == 1 &&
                          count == int(data.size()) && back == data;
        if (o)
            ZVvmFileObject_close(o);
        ZVvmFile_delete(opened, &error);
        return read;
    };
    EXPECT_TRUE(reads_back(whole));
    std::vector<unsigned char> longer = whole;
    longer.resize(whole.size() + 100, 0x5a);
    EXPECT_TRUE(reads_back(longer));

    for (size_t cut : {size_t(1), size_t(300), size_t(512), size_t(513)}) {
        SCOPED_TRACE(cut);
        const std::vector<unsigned char> bytes(whole.begin(), whole.end() - long(cut));
        write_file(path, bytes.data(), bytes.size());
        for (int read_only : {1, 0}) {
            error = 0;
            EXPECT_EQ(ZVvmFile_new(path.c_str(), 0, 0, read_only, 0, 0, &error), nullptr) << read_only;
            EXPECT_EQ(error, ZVFILE_CUT_SHORT) << read_only;
        }
        EXPECT_EQ(read_file(path), bytes) << "the refused file must stay as it was";
        long long length = 0, needed = 0;
        EXPECT_EQ(ZVvmFile_cut_short(path.c_str(), &length, &needed), 1);
        EXPECT_EQ(length, (long long)bytes.size());
        EXPECT_EQ(needed, (long long)whole.size());
    }
    write_file(path, whole.data(), whole.size());
    long long length = 0, needed = 0;
    EXPECT_EQ(ZVvmFile_cut_short(path.c_str(), &length, &needed), 0);
    EXPECT_EQ(ZVvmFile_cut_short((scratch_dir() + "/none.ds").c_str(), &length, &needed), 0);
}

// A link entry that names a block past the file's blocks ends a read there,
// wherever it stands in a run of the object's blocks: the blocks before it
// are delivered and the read fails at it.
TEST(DatabaseFile, ALinkEntryPastTheFilesBlocksEndsTheReadAtIt)
{
    const std::string path = scratch_dir() + "/past_end.ds";
    int error = 0;
    std::vector<unsigned char> data(4 * 512);
    for (size_t k = 0; k < data.size(); ++k)
        data[k] = (unsigned char)(1 + k % 251);
    const int number = file_with_one_object(path, data.data(), data.size());
    ASSERT_GT(number, 0);
    const std::vector<unsigned char> whole = read_file(path);
    // The object's link block holds the numbers of its four data blocks in
    // turn from byte 24; the file's blocks follow its 512-byte header.
    const int32_t blocks = int32_t((whole.size() - 512) / 512);
    size_t entries = 0;
    for (size_t at = 512; at + 512 <= whole.size() && !entries; at += 512) {
        const uint32_t first = host_word(&whole[at + 24]);
        if (std::memcmp(&whole[at], "LINK", 4) == 0 && first < uint32_t(blocks) &&
            host_word(&whole[at + 28]) == first + 1 && host_word(&whole[at + 36]) == first + 3)
            entries = at + 24;
    }
    ASSERT_NE(entries, 0u);
    for (int bad = 1; bad < 4; ++bad) {
        SCOPED_TRACE(bad);
        std::vector<unsigned char> bytes = whole;
        std::memcpy(&bytes[entries + 4 * size_t(bad)], &blocks, 4);
        write_file(path, bytes.data(), bytes.size());
        ZVvmFile *opened = ZVvmFile_new(path.c_str(), 0, 0, 1, 0, 0, &error);
        ASSERT_NE(opened, nullptr) << error;
        ZVvmFileObject *o = ZVvmFileObject_open(opened, number);
        ASSERT_NE(o, nullptr);
        std::vector<unsigned char> back(data.size(), 0xee);
        int count = -1;
        EXPECT_EQ(ZVvmFileObject_read(o, back.data(), int(back.size()), &count), 0);
        EXPECT_EQ(count, 512 * bad);
        EXPECT_TRUE(std::equal(back.begin(), back.begin() + 512 * bad, data.begin()));
        ZVvmFileObject_close(o);
        ZVvmFile_delete(opened, &error);
    }
}

// A writer that reads a hole of an object (its size grown by a seek) gets
// zeros and a block for them; that block is written, so the file it leaves
// holds every block it counts and opens again.
TEST(DatabaseFile, AHoleReadByAWriterLeavesTheFileWhole)
{
    const std::string path = scratch_dir() + "/hole.ds";
    int error = 0;
    ZVvmFile *file = ZVvmFile_new(path.c_str(), 512, 1, 0, 0, 0, &error);
    ASSERT_NE(file, nullptr);
    const int number = ZVvmFile_allocate(file);
    ZVvmFileObject *object = ZVvmFileObject_open(file, number);
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(ZVvmFileObject_lseek(object, 2000, 0), 2000);
    ASSERT_EQ(ZVvmFileObject_close(object), 1);
    ASSERT_EQ(ZVvmFile_delete(file, &error), 1);

    file = ZVvmFile_new(path.c_str(), 0, 0, 0, 0, 0, &error);
    ASSERT_NE(file, nullptr);
    object = ZVvmFileObject_open(file, number);
    ASSERT_NE(object, nullptr);
    std::vector<char> back(2000, 'x');
    int count = 0;
    ASSERT_EQ(ZVvmFileObject_read(object, back.data(), 2000, &count), 1);
    EXPECT_EQ(count, 2000);
    EXPECT_EQ(back, std::vector<char>(2000, 0));
    ASSERT_EQ(ZVvmFileObject_close(object), 1);
    ASSERT_EQ(ZVvmFile_delete(file, &error), 1);

    file = ZVvmFile_new(path.c_str(), 0, 0, 1, 0, 0, &error);
    ASSERT_NE(file, nullptr) << error;
    object = ZVvmFileObject_open(file, number);
    ASSERT_NE(object, nullptr);
    back.assign(2000, 'x');
    ASSERT_EQ(ZVvmFileObject_read(object, back.data(), 2000, &count), 1);
    EXPECT_EQ(back, std::vector<char>(2000, 0));
    ZVvmFileObject_close(object);
    ZVvmFile_delete(file, &error);
}

// A scratch file (removed at its close) reads its holes as zeros without
// giving them blocks: a later write of them gives the blocks out in the
// order of the write and reads back, and the written blocks alone are
// counted.
TEST(DatabaseFile, AScratchFileLeavesTheHolesItReadsUntilTheyAreWritten)
{
    const std::string path = scratch_dir() + "/scratch_holes.ds";
    int error = 0;
    ZVvmFile *file = ZVvmFile_new(path.c_str(), 512, 1, 0, 1, 1, &error);
    ASSERT_NE(file, nullptr);
    ZVvmFileObject *object = ZVvmFileObject_open(file, ZVvmFile_allocate(file));
    ASSERT_NE(object, nullptr);
    const int before = file->blocks_allocated;
    ASSERT_EQ(ZVvmFileObject_lseek(object, 512 * 8, 0), 512 * 8);
    ASSERT_EQ(ZVvmFileObject_lseek(object, 0, 0), 0);
    std::vector<unsigned char> back(512 * 8, 0xee);
    int count = 0;
    ASSERT_EQ(ZVvmFileObject_read(object, back.data(), int(back.size()), &count), 1);
    EXPECT_EQ(count, int(back.size()));
    EXPECT_EQ(back, std::vector<unsigned char>(back.size(), 0));
    EXPECT_EQ(file->blocks_allocated, before);
    std::vector<unsigned char> bytes(512 * 8);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (unsigned char)(i * 3 + 1);
    ASSERT_EQ(ZVvmFileObject_lseek(object, 0, 0), 0);
    ASSERT_EQ(ZVvmFileObject_write(object, bytes.data(), int(bytes.size())), 1);
    EXPECT_EQ(file->blocks_allocated, before + 8);
    ASSERT_EQ(ZVvmFileObject_lseek(object, 0, 0), 0);
    ASSERT_EQ(ZVvmFileObject_read(object, back.data(), int(back.size()), &count), 1);
    EXPECT_EQ(back, bytes);
    ASSERT_EQ(ZVvmFileObject_close(object), 1);
    ASSERT_EQ(ZVvmFile_delete(file, &error), 1);
    struct stat st{};
    EXPECT_NE(stat(path.c_str(), &st), 0) << "a scratch file goes at its close";
}

// A pipe with no writer named as a database file is refused without
// blocking in the open, as is a folder.
TEST(DatabaseFile, APipeOrFolderIsNoDatabaseFile)
{
    const std::string pipe = scratch_dir() + "/pipe.ds", folder = scratch_dir() + "/folder.ds";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    for (const std::string &path : {pipe, folder}) {
        int dirty = -1, error = 0;
        EXPECT_EQ(ZVvmFile_exists(path.c_str(), &dirty), 0) << path;
        EXPECT_EQ(ZVvmFile_new(path.c_str(), 0, 0, 1, 0, 0, &error), nullptr) << path;
        EXPECT_EQ(error, ZVFILE_BAD_HEADER) << path;
        long long length = 0, needed = 0;
        EXPECT_EQ(ZVvmFile_cut_short(path.c_str(), &length, &needed), 0) << path;
    }
    unlink(pipe.c_str());
    rmdir(folder.c_str());
}

TEST(DatabaseFile, InterruptedCreationLeavesTheOldFileInPlace)
{
    std::string path = scratch_dir() + "/keep.ds";
    int error = 0;
    ZVvmFile *file = ZVvmFile_new(path.c_str(), 512, 1, 0, 0, 0, &error);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(ZVvmFile_delete(file, &error), 1);
    std::vector<unsigned char> good = read_file(path);
    pid_t child = fork();
    if (child == 0) {
        ZVvmFile *fresh = ZVvmFile_new(path.c_str(), 1024, 1, 0, 1, 0, nullptr);
        _exit(fresh ? 0 : 1); // killed before its first flush
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(read_file(path), good);
    EXPECT_EQ(ZVvmFile_exists(path.c_str(), nullptr), 1);
}

namespace {

const int outer_points = 3;
const int inner_points = 4;

double expected_real(int i, int j) { return 1.5 * i + 0.25 * j; }
std::string expected_text(int i, int j) { return "cell " + std::to_string(i) + "," + std::to_string(j); }

// Writes a two-level variable whose dependents cover every value type.
void write_dataset(ZVdataManager *m, int flags = 0)
{
    ZVvariableList *ind = ZVvariableList_new();
    ZVvarlist_add_variable(ind, "vdd", ZV_REAL, 0);
    ZVvarlist_add_variable(ind, "freq", ZV_REAL, 0);
    ZVvariableList *dep = ZVvariableList_new();
    ZVvarlist_add_variable(dep, "flag", ZV_BOOLEAN, 0);
    ZVvarlist_add_variable(dep, "count", ZV_INTEGER, 0);
    ZVvarlist_add_variable(dep, "gain", ZV_REAL, 0);
    ZVvarlist_add_variable(dep, "S[1,1]", ZV_COMPLEX, 0);
    ZVvarlist_add_variable(dep, "label", ZV_STRING, 0);
    ZVvarlist_add_variable(dep, "raw", ZV_BYTE16, 0);
    ZVattribute_add_variable(&dep->descriptions[2]->attributes, "unit", "dB");
    int error = 0;
    ZVvar *v = ZVvar_new("amp.AC", m, flags, ind, dep, 1, &error);
    ASSERT_NE(v, nullptr) << error;
    ZVattribute_add_variable(&v->attributes, "title", "two-level sweep");
    for (int i = 0; i < outer_points; i++) {
        ZVdataElement value{};
        value.value.real = 1.0 + i;
        value.assigned = 1;
        ZVvarlist_set_indep_variable_index(ind, 0, i);
        ZVvarlist_set_indep_variable_value(ind, 0, &value);
        ZVdataNode *leaf = ZVvar_get_data_node(v, v->top_node->level, ind, 1, &error, 1);
        ASSERT_NE(leaf, nullptr);
        ZVattribute_update_variable(&leaf->attributes, "branch", std::to_string(i).c_str());
        ASSERT_EQ(ZVvar_start_change(leaf), 1);
        for (int j = 0; j < inner_points; j++) {
            ZVdataElement *x = ZVdataNode_get_indepdata_offset(leaf, j);
            ASSERT_NE(x, nullptr);
            x->value.real = 1e9 * (j + 1);
            x->assigned = 1;
            ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, j);
            ASSERT_NE(cells, nullptr);
            cells[0].value.boolean = (i + j) % 2;
            cells[0].assigned = 1;
            cells[1].value.integer = -100 * i + j;
            cells[1].assigned = 1;
            cells[2].value.real = expected_real(i, j);
            cells[2].assigned = 1;
            cells[3].value.complex_value[0] = i;
            cells[3].value.complex_value[1] = -j;
            cells[3].assigned = 1;
            ASSERT_EQ(ZVstring_set(&cells[4].value.string, expected_text(i, j).c_str()), 1);
            cells[4].assigned = 1;
            for (int b = 0; b < 16; b++)
                cells[5].value.bytes[b] = (unsigned char)(16 * i + b + j);
            cells[5].assigned = j != 2; // one empty cell per branch
        }
        ASSERT_EQ(ZVvar_end_change(leaf), 1);
    }
    EXPECT_EQ(ZVvar_flush(v), 1);
    ZVvar_delete(v);
}

void check_dataset(ZVdataManager *m, int stream_mode = 0)
{
    int error = 0;
    ZVvar *v = ZVvar_new("amp.AC", m, ZVVAR_READ_ONLY, nullptr, nullptr, 1, &error);
    ASSERT_NE(v, nullptr) << error;
    ZVvarControl *c = v->control;
    EXPECT_EQ(c->stream_mode, stream_mode);
    ASSERT_EQ(c->independents->count, 2);
    ASSERT_EQ(c->dependents->count, 6);
    EXPECT_STREQ(c->independents->descriptions[1]->name, "freq");
    const int types[] = {ZV_BOOLEAN, ZV_INTEGER, ZV_REAL, ZV_COMPLEX, ZV_STRING, ZV_BYTE16};
    for (int k = 0; k < 6; k++)
        EXPECT_EQ(c->dependents->descriptions[k]->type, types[k]);
    EXPECT_STREQ(ZVattribute_get_variable(&c->dependents->descriptions[2]->attributes, "UNIT"), "dB");
    EXPECT_STREQ(ZVattribute_get_variable(&v->attributes, "title"), "two-level sweep");
    ZVdataNode *top = v->top_node;
    ASSERT_EQ(top->level, 1);
    ASSERT_EQ(ZVdataNode_point_count(top), outer_points);
    for (int i = 0; i < outer_points; i++) {
        ZVdataElement *outer = ZVdataNode_get_indepdata_offset(top, i);
        ASSERT_NE(outer, nullptr);
        EXPECT_TRUE(outer->assigned);
        EXPECT_EQ(outer->value.real, 1.0 + i);
        ZVdataNode *leaf = ZVdataNode_get_subnode(top, i, 0);
        ASSERT_NE(leaf, nullptr);
        EXPECT_STREQ(ZVattribute_get_variable(&leaf->attributes, "branch"), std::to_string(i).c_str());
        ASSERT_EQ(ZVdataNode_point_count(leaf), inner_points);
        if (stream_mode) {
            // Leaves were written one after another: each run follows the
            // previous one in the shared streams (24-byte cells, 6 per point).
            EXPECT_EQ(leaf->independent_offset, i * inner_points * 24);
            EXPECT_EQ(leaf->dependent_offset, i * inner_points * 6 * 24);
        }
        for (int j = 0; j < inner_points; j++) {
            EXPECT_EQ(ZVdataNode_get_indepdata_offset(leaf, j)->value.real, 1e9 * (j + 1));
            ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, j);
            ASSERT_NE(cells, nullptr);
            EXPECT_EQ(cells[0].value.boolean != 0, (i + j) % 2 != 0);
            EXPECT_EQ(cells[1].value.integer, -100 * i + j);
            EXPECT_EQ(cells[2].value.real, expected_real(i, j));
            EXPECT_EQ(cells[3].value.complex_value[0], i);
            EXPECT_EQ(cells[3].value.complex_value[1], -j);
            EXPECT_STREQ(ZVdata_string_text(m, &cells[4]), expected_text(i, j).c_str());
            EXPECT_EQ(cells[5].assigned != 0, j != 2);
            for (int b = 0; j != 2 && b < 16; b++)
                EXPECT_EQ(cells[5].value.bytes[b], (unsigned char)(16 * i + b + j));
        }
    }
    ZVvar_delete(v);
}

// Writes the dataset file from a child process, so that reading it back
// shares no memory with the writer.
void write_in_new_process(const std::string &path, int flags)
{
    pid_t child = fork();
    if (child == 0) {
        ZVdataManager *m = open_file_dataset(path, 0, 1);
        if (!m)
            _exit(2);
        write_dataset(m, flags);
        int ok = ZVdataManager_flush(m);
        ZVdataManager_delete(m);
        _exit(ok && !::testing::Test::HasFailure() ? 0 : 3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
}

} // namespace

TEST(Dataset, EveryValueTypeRoundTripsThroughADatabaseFileInANewProcess)
{
    std::string path = scratch_dir() + "/types.ds";
    write_in_new_process(path, 0);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ZVdataManager *m = open_file_dataset(path, 1, 0);
    ASSERT_NE(m, nullptr);
    check_dataset(m);
    int count = 0;
    char **names = nullptr;
    ASSERT_EQ(ZVdataManager_list_vars(m, &count, &names), 1);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(names[0], "amp.AC");
    ZV_free_character_array(names, count);
    ZVdataManager_delete(m);
}

TEST(Dataset, StreamModeSweepRoundTripsThroughADatabaseFileInANewProcess)
{
    std::string path = scratch_dir() + "/streamed.ds";
    write_in_new_process(path, ZVVAR_STREAM_MODE);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ZVdataManager *m = open_file_dataset(path, 1, 0);
    ASSERT_NE(m, nullptr);
    check_dataset(m, 1);
    ZVdataManager_delete(m);
}

TEST(Dataset, StreamModeKeepsAnEarlierBranchFromWritingOverALaterOne)
{
    ZVdataManager *m = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_MEMORY, nullptr));
    ASSERT_NE(m, nullptr);
    ZVvariableList *ind = ZVvariableList_new();
    ZVvarlist_add_variable(ind, "vdd", ZV_REAL, 0);
    ZVvarlist_add_variable(ind, "freq", ZV_REAL, 0);
    ZVvariableList *dep = ZVvariableList_new();
    ZVvarlist_add_variable(dep, "gain", ZV_REAL, 0);
    int error = 0;
    ZVvar *v = ZVvar_new("sweep", m, ZVVAR_STREAM_MODE, ind, dep, 1, &error);
    ASSERT_NE(v, nullptr) << error;
    ZVdataNode *first = ZVdataNode_get_subnode(v->top_node, 0, 1);
    ZVdataNode *second = ZVdataNode_get_subnode(v->top_node, 1, 1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(ZVvar_start_change(first), 1);
    ASSERT_NE(ZVdataNode_get_depdata_offset(first, 0), nullptr);
    ASSERT_EQ(ZVvar_end_change(first), 1);
    ASSERT_EQ(ZVvar_start_change(second), 1);
    ZVdataElement *later = ZVdataNode_get_depdata_offset(second, 0);
    ASSERT_NE(later, nullptr);
    later->value.real = 7.5;
    later->assigned = 1;
    ASSERT_EQ(ZVvar_end_change(second), 1);
    // The first branch may rewrite its own point but not grow into the second's.
    ASSERT_EQ(ZVvar_start_change(first), 1);
    EXPECT_NE(ZVdataNode_get_depdata_offset(first, 0), nullptr);
    EXPECT_EQ(ZVdataNode_get_depdata_offset(first, 1), nullptr);
    ZVvar_end_change(first);
    // Reading never reaches past a branch's own run.
    EXPECT_EQ(ZVdataNode_get_depdata_offset(first, 1), nullptr);
    EXPECT_EQ(ZVdataNode_get_depdata_offset(second, 0)->value.real, 7.5);
    EXPECT_EQ(second->dependent_offset, 24);
    ZVvar_delete(v);
    ZVdataManager_delete(m);
}

// A large in-memory variable written point by point: every point reads back
// as written, and once past a megabyte its stream keeps at most a quarter of
// what it holds as unused room (doubling would leave up to as much again).
TEST(Dataset, LargeMemoryVariableKeepsItsPointsWithLittleUnusedRoom)
{
    ZVdataManager *m = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_MEMORY, nullptr));
    ASSERT_NE(m, nullptr);
    ZVvariableList *ind = ZVvariableList_new();
    ZVvarlist_add_variable(ind, "freq", ZV_REAL, 0);
    ZVvariableList *dep = ZVvariableList_new();
    ZVvarlist_add_variable(dep, "v", ZV_COMPLEX, 0);
    int error = 0;
    ZVvar *v = ZVvar_new("ac", m, 0, ind, dep, 1, &error);
    ASSERT_NE(v, nullptr) << error;
    ZVdataNode *leaf = v->top_node;
    const int n = 200000;
    ASSERT_EQ(ZVvar_start_change(leaf), 1);
    for (int i = 0; i < n; ++i) {
        ZVdataElement *x = ZVdataNode_get_indepdata_offset(leaf, i);
        ZVdataElement *y = ZVdataNode_get_depdata_offset(leaf, i);
        ASSERT_TRUE(x && y) << i;
        x->value.real = i;
        x->assigned = 1;
        y->value.complex_value[0] = i;
        y->value.complex_value[1] = -0.5 * i;
        y->assigned = 1;
    }
    ASSERT_EQ(ZVvar_end_change(leaf), 1);
    const long used = (long)n * (long)sizeof(ZVdataElement);
    for (ZVvm *stream : {leaf->independent_stream, leaf->dependent_stream}) {
        ASSERT_TRUE(stream && stream->buffer);
        EXPECT_GE(stream->buffer->size, used);
        EXPECT_LE(stream->buffer->size, used + used / 4 + 4096);
    }
    for (int i = 0; i < n; i += 997) {
        const ZVdataElement *x = ZVdataNode_get_indepdata_offset(leaf, i);
        const ZVdataElement *y = ZVdataNode_get_depdata_offset(leaf, i);
        ASSERT_TRUE(x && y) << i;
        EXPECT_EQ(x->value.real, i);
        EXPECT_EQ(y->value.complex_value[0], i);
        EXPECT_EQ(y->value.complex_value[1], -0.5 * i);
    }
    EXPECT_EQ(ZVdataNode_point_count(leaf), n);
    ZVvar_delete(v);
    ZVdataManager_delete(m);
}

// A memory stream written in runs far past the size at which its buffer
// leaves the heap for a mapping of its own: every byte reads back as written
// (the move from the heap and each growth keep the contents), and the room
// past the last write takes no memory until it is written (the buffer grew
// without copying or clearing it).
TEST(Dataset, LargeMemoryStreamKeepsItsBytesAndLeavesItsRoomUntouched)
{
    ZVvm *stream = ZVvm_new(nullptr, "grown", 0, nullptr, 0, nullptr);
    ASSERT_NE(stream, nullptr);
    const int run = 10007, total = 3 << 20;
    std::vector<unsigned char> bytes(run);
    for (int at = 0; at < total; at += run) {
        for (int k = 0; k < run; ++k)
            bytes[(size_t)k] = (unsigned char)((at + k) * 131u >> 3);
        ASSERT_EQ(ZVvmBuffer_write(stream, bytes.data(), at, run), run) << at;
    }
    const int written = (total + run - 1) / run * run;
    std::vector<unsigned char> back((size_t)written);
    ASSERT_EQ(ZVvmBuffer_read(stream, back.data(), 0, written), written);
    for (int i = 0; i < written; ++i)
        ASSERT_EQ(back[(size_t)i], (unsigned char)(i * 131u >> 3)) << i;
    ASSERT_TRUE(stream->buffer && stream->buffer->data);
    long page = sysconf(_SC_PAGESIZE);
    long size = stream->buffer->size;
    EXPECT_GE(size, written);
    // The pages the buffer spans, counted whole.
    uintptr_t first = reinterpret_cast<uintptr_t>(stream->buffer->data) / (uintptr_t)page * (uintptr_t)page;
    size_t span = reinterpret_cast<uintptr_t>(stream->buffer->data) + (uintptr_t)size - first;
    std::vector<unsigned char> resident((span + (size_t)page - 1) / (size_t)page);
    ASSERT_EQ(mincore(reinterpret_cast<void *>(first), span, resident.data()), 0);
    long in_memory = 0;
    for (unsigned char r : resident)
        in_memory += (r & 1) ? page : 0;
    EXPECT_LE(in_memory, (long)written + 2 * page) << size;
    ZVvm_delete(stream);
}

// A stream opened as a reader of a file store takes windows at least as long
// as asked, from a pool of its own: reading 200 kB through it gives the
// bytes written in about 200 kB / length windows, and the windows of 70
// readers leave the window of a stream being written (a dirty buffer of the
// shared pool of 64, which 70 streams borrowing from it would have taken)
// where it was. Another stream that took a window while they were open
// gives it back when they close; one opened after borrows from the shared
// pool, with its short windows.
namespace {

// The 24 bytes at `at` of the store's stream `name`, opened for the read;
// empty when the stream or its window cannot be had.
std::vector<unsigned char> stream_cell(ZVdataManager *m, const char *name, int at)
{
    ZVvm *stream = ZVvm_new(m->store, name, 0, nullptr, 0, nullptr);
    if (!stream)
        return {};
    auto *cell = static_cast<unsigned char *>(ZVvm_get_pointer(stream, at, 24));
    std::vector<unsigned char> bytes;
    if (cell)
        bytes.assign(cell, cell + 24);
    ZVvm_delete(stream);
    return bytes;
}

// Writes the store's stream "data": `total` bytes, byte i being
// i % modulus + offset. The bytes written, or none when the write failed.
std::vector<unsigned char> write_data_stream(ZVdataManager *m, int total, int modulus, int offset)
{
    std::vector<unsigned char> bytes((size_t)total);
    for (int i = 0; i < total; ++i)
        bytes[(size_t)i] = (unsigned char)(i % modulus + offset);
    ZVvm *data = ZVvm_new(m->store, "data", 0, nullptr, 0, nullptr);
    if (!data)
        return {};
    bool written = ZVvmBuffer_write(data, bytes.data(), 0, total) == total;
    ZVvm_delete(data);
    return written ? bytes : std::vector<unsigned char>{};
}

} // namespace

// A file stream's window buffer is not cleared when it is made or grown:
// with the allocator filling every new block with a pattern, the windows of
// an object of 1000 bytes still give its bytes, then zeros past its end
// (inside the window that holds its last bytes and in windows wholly past
// it), and a stream never written reads as zeros.
TEST(Dataset, AFileStreamsWindowsReadZerosPastTheObjectsEndFromAnUnclearedBuffer)
{
    malloc_fill_byte = 0xa5;
    ZVdataManager *m = new_file_dataset(scratch_dir() + "/uncleared.ds", 512);
    ASSERT_NE(m, nullptr);
    const int total = 1000, reach = 70000;
    const std::vector<unsigned char> bytes = write_data_stream(m, total, 253, 1);
    ASSERT_EQ(bytes.size(), (size_t)total);
    ZVvm *reader = ZVvm_new(m->store, "data", 0, nullptr, 0, nullptr);
    ASSERT_NE(reader, nullptr);
    for (int at = 0; at + 24 <= reach; at += 24) {
        auto *p = static_cast<unsigned char *>(ZVvm_get_pointer(reader, at, 24));
        ASSERT_NE(p, nullptr) << at;
        for (int j = 0; j < 24; ++j)
            ASSERT_EQ(p[j], at + j < total ? bytes[(size_t)(at + j)] : 0) << at + j;
    }
    ZVvm_delete(reader);
    EXPECT_EQ(stream_cell(m, "fresh", 240), std::vector<unsigned char>(24, 0));
    ZVdataManager_delete(m);
    malloc_fill_byte = -1;
}

TEST(Dataset, AStreamOpenedAsAReaderLeavesTheSharedWindowsAlone)
{
    ZVdataManager *m = new_file_dataset(scratch_dir() + "/readers.ds", 512);
    ASSERT_NE(m, nullptr);
    const int total = 200000;
    const std::vector<unsigned char> bytes = write_data_stream(m, total, 251, 0);
    ASSERT_EQ(bytes.size(), (size_t)total);
    ZVvm *written = ZVvm_new(m->store, "written", 0, nullptr, 0, nullptr);
    ASSERT_NE(written, nullptr);
    auto *cell = static_cast<unsigned char *>(ZVvm_get_pointer(written, 0, 24));
    ASSERT_NE(cell, nullptr);
    std::memset(cell, 7, 24);
    ZVvm_mark_modified(written);
    ZVvmBuffer *window = written->buffer;

    // A stream opened before the readers that takes its window while they
    // are open gives it back, written, when they close.
    ZVvm *other = ZVvm_new(m->store, "other", 0, nullptr, 0, nullptr);
    ASSERT_NE(other, nullptr);
    ZVvmControl_open_readers(m->store, 512);
    std::vector<ZVvm *> readers;
    for (int k = 0; k < 70; ++k) {
        readers.push_back(ZVvm_new(m->store, "data", 0, nullptr, 0, nullptr));
        ASSERT_NE(readers.back(), nullptr);
        auto *p = static_cast<unsigned char *>(ZVvm_get_pointer(readers.back(), 24 * k, 24));
        ASSERT_NE(p, nullptr) << k;
        EXPECT_EQ(std::memcmp(p, bytes.data() + 24 * k, 24), 0) << k;
    }
    auto *mark = static_cast<unsigned char *>(ZVvm_get_pointer(other, 0, 24));
    ASSERT_NE(mark, nullptr);
    std::memset(mark, 9, 24);
    ZVvm_mark_modified(other);
    ZVvmControl_open_readers(m->store, 0);
    EXPECT_TRUE(written->buffer == window && window->owner == written && written->modified);
    EXPECT_TRUE(!other->buffer || other->buffer->owner != other);
    for (ZVvm *reader : readers)
        ZVvm_delete(reader);
    ZVvm_delete(other);
    EXPECT_EQ(stream_cell(m, "other", 0), std::vector<unsigned char>(24, 9));
    for (int length : {512, 1 << 16}) {
        SCOPED_TRACE(length);
        ZVvmControl_open_readers(m->store, length);
        ZVvm *reader = ZVvm_new(m->store, "data", 0, nullptr, 0, nullptr);
        ZVvmControl_open_readers(m->store, 0);
        ASSERT_NE(reader, nullptr);
        int windows = 0, start = -1;
        for (int at = 0; at + 24 <= total; at += 24) {
            auto *p = static_cast<unsigned char *>(ZVvm_get_pointer(reader, at, 24));
            ASSERT_NE(p, nullptr) << at;
            ASSERT_EQ(std::memcmp(p, bytes.data() + at, 24), 0) << at;
            if (reader->window_start != start) {
                start = reader->window_start;
                ++windows;
            }
        }
        // A window holds whole 24-byte reads: at most 23 bytes short.
        EXPECT_LE(windows, total / (length - 23) + 1);
        EXPECT_GE(windows, total / length);
        ZVvm_delete(reader);
    }

    ZVvm *later = ZVvm_new(m->store, "data", 0, nullptr, 0, nullptr);
    ASSERT_NE(later, nullptr);
    ASSERT_NE(ZVvm_get_pointer(later, 0, 24), nullptr);
    EXPECT_LE(later->window_end - later->window_start, 512);
    ZVvm_delete(later);
    ZVvm_delete(written);
    ZVdataManager_delete(m);
}

// A file store limited to 2 streams holding window memory: three streams
// written through windows of 512 bytes (21 cells of 24 bytes, windows at 0,
// 504 and 1008 for 50 cells) leave the one used longest ago with its window
// written back and its memory freed, the buffer still its own. A read inside
// that window loads the same window [1008, 1512) again with the bytes
// written (and parks the next oldest); a read outside, at 48, loads the
// window a stream without the limit would, [48, 552). Every cell reads back
// as written.
TEST(Dataset, StreamsPastTheWindowLimitFreeTheirWindowsAndLoadTheSameWindowsAgain)
{
    ZVdataManager *m = new_file_dataset(scratch_dir() + "/limited.ds", 512);
    ASSERT_NE(m, nullptr);
    ZVvmControl_limit_windows(m->store, 2);
    const int cells = 50;
    auto value = [](int k, int cell) { return (unsigned char)((k + 1) * 10 + cell % 7); };
    const char *names[] = {"s0", "s1", "s2"};
    ZVvm *s[3] = {};
    auto holding = [&]() {
        int n = 0;
        for (ZVvm *stream : s)
            n += stream && stream->buffer && stream->buffer->owner == stream && stream->buffer->data ? 1 : 0;
        return n;
    };
    for (int k = 0; k < 3; ++k) {
        s[k] = ZVvm_new(m->store, names[k], 0, nullptr, 0, nullptr);
        ASSERT_NE(s[k], nullptr);
        for (int cell = 0; cell < cells; ++cell) {
            auto *p = static_cast<unsigned char *>(ZVvm_get_pointer(s[k], 24 * cell, 24));
            ASSERT_NE(p, nullptr) << k << " " << cell;
            std::memset(p, value(k, cell), 24);
            ZVvm_mark_modified(s[k]);
            ASSERT_LE(holding(), 2) << k << " " << cell;
        }
        EXPECT_EQ(s[k]->window_start, 1008);
        EXPECT_EQ(s[k]->window_end, 1512);
    }
    EXPECT_TRUE(s[0]->parked && s[0]->buffer->owner == s[0] && !s[0]->buffer->data);
    EXPECT_FALSE(s[1]->parked || s[2]->parked);

    auto *p = static_cast<unsigned char *>(ZVvm_get_pointer(s[0], 24 * 43, 24));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(p, p + 24), std::vector<unsigned char>(24, value(0, 43)));
    EXPECT_EQ(s[0]->window_start, 1008);
    EXPECT_EQ(s[0]->window_end, 1512);
    EXPECT_TRUE(s[1]->parked && !s[0]->parked && !s[2]->parked);
    EXPECT_EQ(holding(), 2);

    p = static_cast<unsigned char *>(ZVvm_get_pointer(s[1], 24 * 2, 24));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(p, p + 24), std::vector<unsigned char>(24, value(1, 2)));
    EXPECT_EQ(s[1]->window_start, 48);
    EXPECT_EQ(s[1]->window_end, 48 + 504);
    EXPECT_EQ(holding(), 2);

    for (ZVvm *stream : s)
        ZVvm_delete(stream);
    for (int k = 0; k < 3; ++k)
        for (int cell = 0; cell < cells; ++cell)
            ASSERT_EQ(stream_cell(m, names[k], 24 * cell), std::vector<unsigned char>(24, value(k, cell)))
                << k << " " << cell;
    ZVdataManager_delete(m);
}

TEST(Dataset, MemoryAndDirectoryStoresKeepTheSameData)
{
    ZVdataManager *memory = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_MEMORY, nullptr));
    ASSERT_NE(memory, nullptr);
    write_dataset(memory);
    // On a memory store a closed variable leaves the directory.
    EXPECT_EQ(ZVdataManager_is_empty(memory), 1);
    ZVdataManager_delete(memory);

    std::string dir = scratch_dir() + "/dirstore";
    ZVvmLocalDirParams params{};
    params.path = dir.c_str();
    params.create = 1;
    ZVdataManager *m = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_DIRECTORY, &params));
    ASSERT_NE(m, nullptr);
    write_dataset(m);
    ZVdataManager_delete(m);
    std::vector<unsigned char> status = read_file(dir + "/_index");
    std::string text(status.begin(), status.end());
    EXPECT_EQ(text, "1\n" + std::to_string(ZV_host_byteorder()) + "\n");
    params.create = 0;
    params.read_only = 1;
    m = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_DIRECTORY, &params));
    ASSERT_NE(m, nullptr);
    check_dataset(m);
    ZVdataManager_delete(m);
}

TEST(Dataset, DirectoryStoreRefusesNamesOutsideItsDirectory)
{
    for (const char *bad : {"..", ".", "_index", "a/b", "/etc/passwd", "..\\x", ""})
        EXPECT_EQ(vmLocalDir_name_is_safe(bad), 0) << bad;
    EXPECT_EQ(vmLocalDir_name_is_safe("DN_I=1=4,2"), 1);
    std::string dir = scratch_dir() + "/dirsafe";
    ZVvmLocalDirParams params{};
    params.path = dir.c_str();
    params.create = 1;
    ZVvmControl *store = ZVvmControl_assign_debug(ZVvmControl_new(ZV_STORE_DIRECTORY, &params));
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(ZVvm_new(store, "../escape", 0, nullptr, 0, nullptr), nullptr);
    EXPECT_NE(access((scratch_dir() + "/escape").c_str(), F_OK), 0);
    ZVvmControl_delete(store);
}

TEST(Dataset, OpeningAnOpenVariableTakesAReference)
{
    ZVdataManager *m = ZVdataManager_new(ZV_STORE_MEMORY, nullptr);
    ZVdataManager_assign_debug(m);
    ZVvariableList *ind = ZVvariableList_new();
    ZVvarlist_add_variable(ind, "time", ZV_REAL, 0);
    ZVvariableList *dep = ZVvariableList_new();
    ZVvarlist_add_variable(dep, "v", ZV_REAL, 0);
    int error = 0;
    ZVvar *first = ZVvar_new("_probe", m, 0, ind, dep, 1, &error);
    ASSERT_NE(first, nullptr);
    ZVvar *second = ZVvar_new("_probe", m, 0, nullptr, nullptr, 1, &error);
    EXPECT_EQ(first, second);
    ZVvar_delete(second);
    // Lists say "create": an open variable of the name is refused, not shared.
    EXPECT_EQ(ZVvar_new("_probe", m, 0, ind, dep, 1, &error), nullptr);
    EXPECT_EQ(error, ZVERR_EXISTS);
    // The first holder's variable is still whole.
    EXPECT_EQ(first->top_node->level, 0);
    ZVvar_delete(first);
    EXPECT_EQ(ZVvar_new("9lives", m, 0, ind, dep, 1, &error), nullptr);
    EXPECT_EQ(error, ZVERR_BAD_NAME);
    EXPECT_EQ(ZVvar_new("missing", m, 0, nullptr, nullptr, 1, &error), nullptr);
    EXPECT_EQ(error, ZVERR_MISSING);
    ZVdataManager_delete(m);
}

TEST(Dataset, DamagedDatasetFilesFailToOpenInsteadOfCrashing)
{
    std::string path = scratch_dir() + "/damaged.ds";
    ZVdataManager *m = open_file_dataset(path, 0, 1);
    ASSERT_NE(m, nullptr);
    write_dataset(m);
    ZVdataManager_delete(m);
    std::vector<unsigned char> good = read_file(path);
    // Cut the file short and flip bytes all over its data blocks: every open
    // either fails or reads without crashing.
    for (size_t offset = 512; offset < 2 * good.size(); offset += 157) {
        std::vector<unsigned char> bytes = good;
        if (offset < good.size())
            bytes[offset] ^= 0x5a;
        else
            bytes.resize(offset - good.size());
        write_file(path, bytes.data(), bytes.size());
        ZVdataManager *damaged = open_file_dataset(path, 1, 0);
        if (!damaged)
            continue;
        ZVvar *v = ZVvar_new("amp.AC", damaged, ZVVAR_READ_ONLY, nullptr, nullptr, 1, nullptr);
        if (v) {
            ZVvar_foreach_node(nullptr, v->top_node, nullptr,
                               [](void *, ZVdataNode *leaf, void *) -> int {
                                   for (int j = 0; j < ZVdataNode_point_count(leaf) && j < 100; j++)
                                       ZVdataNode_get_depdata_offset(leaf, j);
                                   return 0;
                               },
                               nullptr);
            ZVvar_delete(v);
        }
        ZVdataManager_delete(damaged);
    }
}

TEST(ArrayNames, IndexedNamesParseAndGroupIntoArrays)
{
    struct Case {
        const char *name;
        const char *base;
        std::vector<int> indices;
    } cases[] = {{"S[1,2]", "S", {1, 2}}, {"x(3)", "x", {3}}, {"v[]", "v", {}}, {"a(1,2", "a", {1, 2}}};
    int *indices = nullptr, capacity = 0;
    for (const Case &c : cases) {
        std::string name = c.name;
        int count = -1;
        ASSERT_EQ(ZVdataArrayInfo_parse_indexed_name(name.data(), &count, &indices, &capacity), 1) << c.name;
        EXPECT_STREQ(name.c_str(), c.base);
        ASSERT_EQ(count, int(c.indices.size())) << c.name;
        for (int i = 0; i < count; i++)
            EXPECT_EQ(indices[i], c.indices[size_t(i)]);
    }
    gmem_kv_free(indices);

    ZVvariableList *list = ZVvariableList_new();
    for (const char *n : {"S(1,1)", "S(1,2)", "S(2,1)", "S(2,2)", "freq"})
        ZVvarlist_add_variable(list, n, ZV_COMPLEX, 0);
    ZVstringDB *map = ZVdataArray_build_varinfo(list);
    ASSERT_NE(map, nullptr);
    void **slot = map->get(map, "S");
    ASSERT_NE(slot, nullptr);
    ZVdataArrayInfo *info = static_cast<ZVdataArrayInfo *>(*slot);
    EXPECT_EQ(info->dimension_count, 2);
    EXPECT_EQ(info->element_count, 4);
    EXPECT_EQ(info->first_index, 0);
    EXPECT_EQ(info->last_index, 3);
    EXPECT_EQ(info->dimensions[0], 1);
    EXPECT_EQ(info->dimensions[3], 2);
    EXPECT_EQ(*map->get(map, "freq"), nullptr);
    map->delete_tree(map);
    ZVvariableList_delete(list);

    ZVvariableList *mixed = ZVvariableList_new();
    ZVvarlist_add_variable(mixed, "S(1)", ZV_REAL, 0);
    ZVvarlist_add_variable(mixed, "S(1,2)", ZV_REAL, 0);
    EXPECT_EQ(ZVdataArray_build_varinfo(mixed), nullptr);
    ZVvariableList_delete(mixed);
}

TEST(Dumps, LeafDumpListsEveryPoint)
{
    ZVdataManager *m = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_MEMORY, nullptr));
    ZVvariableList *ind = ZVvariableList_new();
    ZVvarlist_add_variable(ind, "freq", ZV_REAL, 0);
    ZVvariableList *dep = ZVvariableList_new();
    ZVvarlist_add_variable(dep, "z", ZV_COMPLEX, 0);
    ZVvarlist_add_variable(dep, "note", ZV_STRING, 0);
    ZVvar *v = ZVvar_new("probe", m, 0, ind, dep, 1, nullptr);
    ASSERT_NE(v, nullptr);
    ZVdataNode *leaf = v->top_node;
    ZVvar_start_change(leaf);
    for (int p = 0; p < 3; p++) {
        ZVdataElement *x = ZVdataNode_get_indepdata_offset(leaf, p);
        x->value.real = 0.1 * (p + 1);
        x->assigned = 1;
        ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, p);
        cells[0].value.complex_value[0] = 1;
        cells[0].value.complex_value[1] = -2;
        cells[0].assigned = p != 2;
        ZVdata_set_string_indep(m, &cells[1], "say \"hi\"");
    }
    ZVvar_end_change(leaf);
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    ZVvar_dump_leaf_node(v, leaf, out);
    std::fclose(out);
    std::string dump(text, size);
    free(text);
    EXPECT_NE(dump.find("* Number of points = 3\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("     0: 0.1: (1, -2), \"say \\\"hi\\\"\"\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("     2: 0.3: (invalid), "), std::string::npos) << dump;
    ZVvar_delete(v);
    ZVdataManager_delete(m);
}

namespace {

// The names in a directory that begin with prefix.
std::vector<std::string> names_beginning(const std::string &directory, const std::string &prefix)
{
    std::vector<std::string> names;
    DIR *listing = opendir(directory.c_str());
    while (listing)
        if (struct dirent *entry = readdir(listing)) {
            if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
                names.push_back(entry->d_name);
        } else {
            break;
        }
    if (listing)
        closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// A disk that fills while a dataset replaces an older one of the same name:
// the commit fails, and the older dataset stays whole with no temporary left
// beside it. The full disk is a file-size limit in a child process that
// ignores the signal the limit raises, so the writes fail with EFBIG.
TEST(Dataset, AWriteThatFailsKeepsTheOlderDataset)
{
    std::string path = scratch_dir() + "/full.ds";
    write_in_new_process(path, 0);
    std::vector<unsigned char> good = read_file(path);
    ASSERT_GT(good.size(), 1024u);
    pid_t child = fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {600, 600}; // the header fits, the first block does not
        setrlimit(RLIMIT_FSIZE, &limit);
        ZVdataManager *m = new_file_dataset(path, 8192);
        if (!m)
            _exit(2);
        std::freopen("/dev/null", "w", stdout); // the child's failed expectations are the point
        write_dataset(m); // fails part-way
        int committed = ZVdataManager_commit(m, 1);
        ZVdataManager_delete(m);
        _exit(committed ? 3 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(path), good);
    EXPECT_EQ(names_beginning(scratch_dir(), "full.ds"), std::vector<std::string>{"full.ds"});
    ZVdataManager *m = open_file_dataset(path, 1, 0);
    ASSERT_NE(m, nullptr);
    check_dataset(m);
    ZVdataManager_delete(m);
}

// A new dataset first removes the temporaries that killed writers of the same
// name left, and nothing else: not a file of another name, not one whose
// suffix is not six letters or digits, not one that is no dataset, and not
// the temporary of a writer that still runs (it holds a lock).
TEST(DatabaseFile, StaleTemporariesOfKilledWritersGoAndNothingElse)
{
    std::string directory = scratch_dir() + "/stale";
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    std::string path = directory + "/run.ds";
    ZVvmFile *file = ZVvmFile_new(path.c_str(), 512, 1, 0, 0, 0, nullptr);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(ZVvmFile_delete(file, nullptr), 1);
    std::vector<unsigned char> dataset = read_file(path);
    const char text[] = "not a dataset";
    for (const char *name : {"run.ds.Ab12Cd", "run.ds.LOCKED", "run.ds.notes", "run.ds.Ab12Cde", "runs.ds.Ab12Cd"})
        write_file(directory + "/" + name, dataset.data(), dataset.size());
    write_file(directory + "/run.ds.Zz99zz", reinterpret_cast<const unsigned char *>(text), sizeof text);
    int live = open((directory + "/run.ds.LOCKED").c_str(), O_RDONLY);
    ASSERT_GE(live, 0);
    ASSERT_EQ(flock(live, LOCK_EX), 0);

    file = ZVvmFile_new(path.c_str(), 512, 1, 0, 1, 0, nullptr);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(ZVvmFile_delete(file, nullptr), 1);
    close(live);
    EXPECT_EQ(names_beginning(directory, "run"),
              (std::vector<std::string>{"run.ds", "run.ds.Ab12Cde", "run.ds.LOCKED", "run.ds.Zz99zz", "run.ds.notes",
                                        "runs.ds.Ab12Cd"}));
}

// The write-back cache under the database files: reading another file
// through it takes its clean entries, so the dirty ranges of a file being
// written stay until every entry is dirty, and every byte reaches the file
// once they leave.
TEST(RangeCache, ReadsOfAnotherFileLeaveDirtyRangesUntilTheyMustGo)
{
    std::string written = scratch_dir() + "/range_written.bin", read = scratch_dir() + "/range_read.bin";
    int out = open(written.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    int in = open(read.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(out, 0);
    ASSERT_GE(in, 0);
    const int block = 512, source_blocks = 64;
    std::vector<unsigned char> source(size_t(block) * source_blocks);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = (unsigned char)(i * 7 + 3);
    ASSERT_EQ(pwrite(in, source.data(), source.size(), 0), ssize_t(source.size()));

    auto pattern = [](int b, int i) { return (unsigned char)(b * 31 + i); };
    std::vector<unsigned char> data(block), got(block);
    struct stat st{};
    // Eight blocks of the written file, every other one, interleaved with
    // reads of 64 distinct blocks of the other file: nothing is written yet.
    int next_read = 0;
    for (int b = 0; b < 16; b += 2) {
        for (int i = 0; i < block; ++i)
            data[size_t(i)] = pattern(b, i);
        ASSERT_EQ(zv_range_write(out, int64_t(b) * block, data.data(), block), block);
        for (int r = 0; r < 8; ++r, ++next_read) {
            int at = next_read % source_blocks;
            ASSERT_EQ(zv_range_read(in, int64_t(at) * block, got.data(), block), block);
            ASSERT_EQ(0, std::memcmp(got.data(), source.data() + size_t(at) * block, size_t(block)));
        }
    }
    ASSERT_EQ(fstat(out, &st), 0);
    EXPECT_EQ(st.st_size, 0) << "a read of the other file flushed the dirty ranges";
    // A dirty range reads back what was written, before it reaches the file.
    ASSERT_EQ(zv_range_read(out, 2L * block, got.data(), block), block);
    EXPECT_EQ(got[5], pattern(2, 5));

    // Forty more blocks fill every entry with dirty ranges and force them
    // out: the file holds each block written, holes left zero.
    for (int b = 16; b < 56; ++b) {
        for (int i = 0; i < block; ++i)
            data[size_t(i)] = pattern(b, i);
        ASSERT_EQ(zv_range_write(out, int64_t(b) * block, data.data(), block), block);
    }
    ASSERT_EQ(zv_range_forget(out), 1);
    ASSERT_EQ(zv_range_forget(in), 1);
    EXPECT_FALSE(zv_range_write_failed(out));
    std::vector<unsigned char> file(size_t(56) * block);
    ASSERT_EQ(pread(out, file.data(), file.size(), 0), ssize_t(file.size()));
    for (int b = 0; b < 56; ++b) {
        bool kept = b >= 16 || b % 2 == 0;
        for (int i = 0; i < block; i += 97)
            ASSERT_EQ(file[size_t(b) * block + size_t(i)], kept ? pattern(b, i) : 0) << "block " << b << " byte " << i;
    }
    close(out);
    close(in);
}

// A write the system refuses is reported at the flush and stays known for
// the descriptor until it is forgotten.
// Sixteen dirty ranges fill every entry: reads of another file then go
// straight to it and leave them all where they are; a read that a dirty range
// touches still reads its bytes, the rest of the read from the file.
TEST(RangeCache, ReadsThatNoEntryHoldsLeaveEveryDirtyRange)
{
    std::string written = scratch_dir() + "/range_full.bin", read = scratch_dir() + "/range_other.bin";
    int out = open(written.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    int in = open(read.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(out, 0);
    ASSERT_GE(in, 0);
    const int block = 512;
    std::vector<unsigned char> source(size_t(block) * 40), data(block), got(size_t(block) * 2);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = (unsigned char)(i * 5 + 1);
    ASSERT_EQ(pwrite(in, source.data(), source.size(), 0), ssize_t(source.size()));
    for (int b = 0; b < 16; ++b) {
        std::memset(data.data(), 100 + b, data.size());
        ASSERT_EQ(zv_range_write(out, int64_t(2 * b) * block, data.data(), block), block);
    }
    for (int at = 0; at < 40; ++at) {
        ASSERT_EQ(zv_range_read(in, int64_t(at) * block, got.data(), block), block);
        ASSERT_EQ(0, std::memcmp(got.data(), source.data() + size_t(at) * block, size_t(block))) << at;
    }
    struct stat st{};
    ASSERT_EQ(fstat(out, &st), 0);
    EXPECT_EQ(st.st_size, 0) << "a read of the other file flushed the dirty ranges";
    // Blocks 30 and 31 of the written file: 30 dirty (value 115), 31 past
    // its end (the read counts the 512 bytes the file gives and reads zeros).
    ASSERT_EQ(zv_range_read(out, 30L * block, got.data(), 2 * block), block);
    EXPECT_EQ(got[0], 115);
    EXPECT_EQ(got[size_t(block) - 1], 115);
    EXPECT_EQ(got[size_t(block)], 0);
    ASSERT_EQ(zv_range_forget(out), 1);
    ASSERT_EQ(zv_range_forget(in), 1);
    EXPECT_FALSE(zv_range_write_failed(out));
    close(out);
    close(in);
}

// Reads of a file whose reads are mapped give the file's bytes: those
// written after its window was read (straight to the file, or through a
// dirty range, which is read from its entry until it leaves), a range across
// two windows, none past the file's end (read as before, zeros counted out)
// until the file grows there, and after the descriptor is forgotten and
// taken by another file, that file's bytes, never the old window's.
TEST(RangeCache, MappedReadsGiveTheFileBytesAsWritten)
{
    const std::string first = scratch_dir() + "/mapped_first.bin", second = scratch_dir() + "/mapped_second.bin";
    int fd = open(first.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const int block = 512, length = 600 * 1024;
    auto pattern = [](long at, int seed) { return (unsigned char)((at * 13 + seed) % 251); };
    std::vector<unsigned char> bytes(length);
    for (long i = 0; i < length; ++i)
        bytes[size_t(i)] = pattern(i, 1);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    zv_range_window_reads(fd);
    std::vector<unsigned char> got(2 * block);
    auto read_equals = [&](long at, int size, int seed, const char *what) {
        ASSERT_EQ(zv_range_read(fd, at, got.data(), size), size) << what;
        for (int i = 0; i < size; ++i)
            ASSERT_EQ(got[size_t(i)], pattern(at + i, seed)) << what << " byte " << i;
    };
    // Mapped, and the bytes as written.
    ASSERT_NE(zv_range_window(fd, 100 * block, block), nullptr);
    read_equals(100 * block, block, 1, "in the first window");
    read_equals((1 << 18) - block, 2 * block, 1, "across two windows");
    // Written straight to the file after the window was read (a write long
    // enough to leave no entry behind).
    std::vector<unsigned char> fresh(32 * block);
    for (int i = 0; i < 32 * block; ++i)
        fresh[size_t(i)] = pattern(101L * block + i, 7);
    ASSERT_EQ(zv_range_write(fd, 101L * block, fresh.data(), 32 * block), 32 * block);
    ASSERT_NE(zv_range_window(fd, 101 * block, block), nullptr);
    read_equals(101 * block, block, 7, "written to the file since");
    read_equals(132 * block, block, 7, "written to the file since, its last block");
    fresh.resize(block);
    // A dirty range is no mapped range: its entry's bytes, then the file's.
    for (int i = 0; i < block; ++i)
        fresh[size_t(i)] = pattern(102L * block + i, 9);
    ASSERT_EQ(zv_range_write(fd, 102L * block, fresh.data(), block), block);
    EXPECT_EQ(zv_range_window(fd, 102 * block, block), nullptr);
    read_equals(102 * block, block, 9, "dirty");
    ASSERT_EQ(zv_range_flush(), 1);
    read_equals(102 * block, block, 9, "flushed");
    // Past the end: the bytes the file holds and zeros, as an unmapped read.
    EXPECT_EQ(zv_range_window(fd, length - block / 2, block), nullptr);
    ASSERT_EQ(zv_range_read(fd, length - block / 2, got.data(), block), block / 2);
    EXPECT_EQ(got[0], pattern(length - block / 2, 1));
    EXPECT_EQ(got[size_t(block) - 1], 0);
    // The file grown there is read whole.
    for (int i = 0; i < block; ++i)
        fresh[size_t(i)] = pattern(long(length) + i, 1);
    ASSERT_EQ(pwrite(fd, fresh.data(), fresh.size(), length), ssize_t(block));
    ASSERT_NE(zv_range_window(fd, length - block / 2, block), nullptr);
    read_equals(length - block / 2, block, 1, "grown");
    // Forgotten and closed: another file on the same descriptor number.
    ASSERT_EQ(zv_range_forget(fd), 1);
    close(fd);
    int other = open(second.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(other, 0);
    for (long i = 0; i < length; ++i)
        bytes[size_t(i)] = pattern(i, 5);
    ASSERT_EQ(pwrite(other, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    EXPECT_EQ(zv_range_window(other, 100 * block, block), nullptr) << "reads not mapped until asked";
    fd = other;
    read_equals(100 * block, block, 5, "another file, unmapped");
    zv_range_window_reads(other);
    read_equals(100 * block, block, 5, "another file, mapped");
    ASSERT_EQ(zv_range_forget(other), 1);
    close(other);
}

// A window of a file whose reads are mapped holds the file's bytes as they
// were when it was read: every write through the cache that reaches the file
// (a short one at its flush, a long one at once) must leave no stale byte in
// it. Each case reads a range and the page after it (a walk, which reads
// the window of 384 KiB from that page on whole: [load + 4 KiB, load + 388
// KiB) for a load on a page), writes part of the file, pushes every entry
// out with writes of another file, so that no entry serves the read, and
// reads again from a window: the bytes are those of a model of the file with
// the same writes.
TEST(RangeCache, AWindowReadAgainAfterAWriteGivesTheWrittenBytes)
{
    const long K = 1024, length = 600 * K;
    struct Case {
        const char *what;
        long load;           // reads there and a page on read its window
        long at;             // the write, through the cache
        int size;
        long between;        // a read of 16 KiB there after the write, or -1
        long again;          // the range read again
        int again_size;
    };
    const Case cases[] = {
        // The window is [104 KiB, 488 KiB).
        {"inside the window", 100 * K, 120 * K, 512, -1, 120 * K - 256, 1024},
        {"across the window's end", 100 * K, 487 * K, 2048, -1, 486 * K + 512, 3072},
        // The read across the window's end moves it on to [480 KiB, 864 KiB),
        // the bytes the two share moved, not read again.
        {"in the part the next window shares", 100 * K, 482 * K, 1024, 480 * K, 482 * K - 512, 2048},
        {"a long write straight to the file", 100 * K, 200 * K, 32 * 1024, -1, 200 * K - 512, 1024},
        // The first read's page, kept apart from the window.
        {"in the page of the first read", 100 * K, 101 * K, 512, -1, 101 * K - 256, 1024},
        {"over the file's end, growing it", length - 8 * K, length - 512, 1024, -1, length - 1024, 1536},
        {"past the size last seen", length - 8 * K, length, 1024, -1, length - 512, 1536},
    };
    const std::string path = scratch_dir() + "/window_rewritten.bin", side = scratch_dir() + "/window_side.bin";
    int other = open(side.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(other, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        std::vector<unsigned char> model(static_cast<size_t>(length));
        for (long i = 0; i < length; ++i)
            model[size_t(i)] = (unsigned char)((i * 13 + 1) % 251);
        ASSERT_EQ(pwrite(fd, model.data(), model.size(), 0), ssize_t(model.size()));
        zv_range_window_reads(fd);
        auto read_matches = [&](long at, int size) {
            const unsigned char *window = zv_range_window(fd, at, size);
            ASSERT_NE(window, nullptr) << "read at " << at << " served from a window";
            std::vector<unsigned char> got(static_cast<size_t>(size));
            ASSERT_EQ(zv_range_read(fd, at, got.data(), size), size);
            for (int i = 0; i < size; ++i)
                ASSERT_EQ(got[size_t(i)], model[size_t(at + i)]) << "read at " << at << " byte " << i;
        };
        read_matches(c.load, 512);
        read_matches(c.load + 4096, 512);
        std::vector<unsigned char> bytes(static_cast<size_t>(c.size));
        for (int i = 0; i < c.size; ++i)
            bytes[size_t(i)] = (unsigned char)(200 + i % 50);
        ASSERT_EQ(zv_range_write(fd, c.at, bytes.data(), c.size), c.size);
        ASSERT_EQ(zv_range_flush(), 1);
        if (model.size() < size_t(c.at + c.size))
            model.resize(size_t(c.at + c.size));
        std::copy(bytes.begin(), bytes.end(), model.begin() + c.at);
        for (int b = 0; b < 16; ++b)
            ASSERT_EQ(zv_range_write(other, b * 1024L, bytes.data(), 512), 512);
        ASSERT_EQ(zv_range_flush(), 1);
        if (c.between >= 0)
            read_matches(c.between, 16 * 1024);
        read_matches(c.again, c.again_size);
        ASSERT_EQ(zv_range_forget(fd), 1);
        close(fd);
    }
    ASSERT_EQ(zv_range_forget(other), 1);
    close(other);
}

// A read of whole blocks takes the ones the object's buffer does not hold
// straight from the file (through the range cache), and the buffered one,
// still dirty, from the buffer: the bytes as written either way.
TEST(DatabaseFile, AReadOfWholeBlocksGivesTheBytesWritten)
{
    const std::string path = scratch_dir() + "/whole_blocks.ds";
    int error = 0;
    ZVvmFile *file = ZVvmFile_new(path.c_str(), 512, 1, 0, 1, 0, &error);
    ASSERT_NE(file, nullptr);
    ZVvmFileObject *object = ZVvmFileObject_open(file, ZVvmFile_allocate(file));
    ASSERT_NE(object, nullptr);
    std::vector<unsigned char> bytes(512 * 4 + 100);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (unsigned char)(i * 13 + i / 512);
    ASSERT_EQ(ZVvmFileObject_write(object, bytes.data(), (int)bytes.size()), 1);
    for (int from : {0, 512, 100}) {
        SCOPED_TRACE(from);
        ASSERT_EQ(ZVvmFileObject_lseek(object, from, 0), from);
        std::vector<unsigned char> back(bytes.size() - (size_t)from, 0xee);
        int count = 0;
        ASSERT_EQ(ZVvmFileObject_read(object, back.data(), (int)back.size(), &count), 1);
        EXPECT_EQ(count, (int)back.size());
        EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes.begin() + from));
    }
    ASSERT_EQ(ZVvmFileObject_close(object), 1);
    ASSERT_EQ(ZVvmFile_delete(file, &error), 1);
}

// Two objects written by turns in pieces that end inside blocks: the first
// one's blocks lie in runs of about ten with one of the second's between, the
// second's one by one with about ten of the first's between (more than a
// read takes past), and each chain passes from one link block (122 entries
// of 512-byte blocks) to the next. A long read gives the bytes written while
// the writer's cache still holds some of them dirty and from the file alone
// after it is reopened read-only.
TEST(DatabaseFile, ReadsOfBlockRunsGiveTheBytesWrittenInTurns)
{
    const std::string path = scratch_dir() + "/block_runs.ds";
    int error = 0;
    ZVvmFile *file = ZVvmFile_new(path.c_str(), 512, 1, 0, 1, 0, &error);
    ASSERT_NE(file, nullptr);
    const int numbers[2] = {ZVvmFile_allocate(file), ZVvmFile_allocate(file)};
    ZVvmFileObject *objects[2] = {ZVvmFileObject_open(file, numbers[0]), ZVvmFileObject_open(file, numbers[1])};
    ASSERT_NE(objects[0], nullptr);
    ASSERT_NE(objects[1], nullptr);
    // Object 0 takes 5000 bytes a turn, object 1 480: 1 MB and 96 kB.
    const int pieces[2] = {5000, 480}, turns = 200;
    std::vector<unsigned char> bytes[2];
    for (int o = 0; o < 2; ++o) {
        bytes[o].resize(size_t(pieces[o]) * turns);
        for (size_t i = 0; i < bytes[o].size(); ++i)
            bytes[o][i] = (unsigned char)(i * (o ? 7 : 13) + i / 509 + o);
    }
    for (int t = 0; t < turns; ++t)
        for (int o = 0; o < 2; ++o)
            ASSERT_EQ(ZVvmFileObject_write(objects[o], bytes[o].data() + size_t(t) * pieces[o], pieces[o]), 1);
    auto read_back = [](ZVvmFileObject *object, const std::vector<unsigned char> &expected, int from) {
        SCOPED_TRACE(from);
        ASSERT_EQ(ZVvmFileObject_lseek(object, from, 0), from);
        std::vector<unsigned char> back(expected.size() - size_t(from), 0xee);
        int count = 0;
        ASSERT_EQ(ZVvmFileObject_read(object, back.data(), (int)back.size(), &count), 1);
        EXPECT_EQ(count, (int)back.size());
        EXPECT_TRUE(std::equal(back.begin(), back.end(), expected.begin() + from));
    };
    for (int o = 0; o < 2; ++o)
        for (int from : {0, 512 * 121, 333})
            read_back(objects[o], bytes[o], from);
    for (auto *object : objects)
        ASSERT_EQ(ZVvmFileObject_close(object), 1);
    ASSERT_EQ(ZVvmFile_delete(file, &error), 1);

    file = ZVvmFile_new(path.c_str(), 0, 0, 1, 0, 0, &error);
    ASSERT_NE(file, nullptr) << error;
    for (int o = 0; o < 2; ++o) {
        ZVvmFileObject *object = ZVvmFileObject_open(file, numbers[o]);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(ZVvmFileObject_size(file, numbers[o]), (int)bytes[o].size());
        for (int from : {0, 512 * 122, 1000})
            read_back(object, bytes[o], from);
        ASSERT_EQ(ZVvmFileObject_close(object), 1);
    }
    ASSERT_EQ(ZVvmFile_delete(file, &error), 1);
}

// Six objects written by turns need more link blocks at once than a file
// has slots: each turn's walk finds its object's link block moved out of the
// slot the last walk left it in (another object's block there now), and
// must walk again instead of setting entries in that block. A second pass
// writes over a stretch of every object from the middle of a link block on.
TEST(DatabaseFile, WritesByTurnsOfMoreObjectsThanLinkSlotsKeepEveryByte)
{
    const std::string path = scratch_dir() + "/link_slot_turns.ds";
    int error = 0;
    ZVvmFile *file = ZVvmFile_new(path.c_str(), 512, 1, 0, 1, 0, &error);
    ASSERT_NE(file, nullptr);
    const int count = 6, turns = 40;
    // Pieces of whole and part blocks; 122 entries a 512-byte link block,
    // so every object crosses several link blocks.
    const int pieces[count] = {512 * 3, 700, 512 * 5 + 100, 1024, 333, 512 * 4};
    int numbers[count];
    ZVvmFileObject *objects[count];
    std::vector<unsigned char> bytes[count];
    for (int o = 0; o < count; ++o) {
        numbers[o] = ZVvmFile_allocate(file);
        objects[o] = ZVvmFileObject_open(file, numbers[o]);
        ASSERT_NE(objects[o], nullptr);
        bytes[o].resize(size_t(pieces[o]) * turns);
        for (size_t i = 0; i < bytes[o].size(); ++i)
            bytes[o][i] = (unsigned char)(i * (2 * o + 3) + i / 507 + 11 * o);
    }
    for (int t = 0; t < turns; ++t)
        for (int o = 0; o < count; ++o)
            ASSERT_EQ(ZVvmFileObject_write(objects[o], bytes[o].data() + size_t(t) * pieces[o], pieces[o]), 1);
    for (int o = 0; o < count; ++o) {
        const int from = 512 * 61 + 17, length = 512 * 70;
        if (from + length > (int)bytes[o].size())
            continue;
        for (int i = 0; i < length; ++i)
            bytes[o][size_t(from + i)] = (unsigned char)(255 - i % 251 - o);
        ASSERT_EQ(ZVvmFileObject_lseek(objects[o], from, 0), from);
        ASSERT_EQ(ZVvmFileObject_write(objects[o], bytes[o].data() + from, length), 1);
    }
    for (auto *object : objects)
        ASSERT_EQ(ZVvmFileObject_close(object), 1);
    ASSERT_EQ(ZVvmFile_delete(file, &error), 1);

    file = ZVvmFile_new(path.c_str(), 0, 0, 1, 0, 0, &error);
    ASSERT_NE(file, nullptr) << error;
    for (int o = 0; o < count; ++o) {
        SCOPED_TRACE(o);
        ZVvmFileObject *object = ZVvmFileObject_open(file, numbers[o]);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(ZVvmFileObject_size(file, numbers[o]), (int)bytes[o].size());
        std::vector<unsigned char> back(bytes[o].size(), 0xee);
        int got = 0;
        ASSERT_EQ(ZVvmFileObject_read(object, back.data(), (int)back.size(), &got), 1);
        EXPECT_EQ(got, (int)back.size());
        EXPECT_TRUE(back == bytes[o]);
        ASSERT_EQ(ZVvmFileObject_close(object), 1);
    }
    ASSERT_EQ(ZVvmFile_delete(file, &error), 1);
}

// A refused write is reported at the flush, whether it waited in an entry
// (one block) or went to the file at once (a long run), and stays known for
// the descriptor until it is forgotten.
TEST(RangeCache, RefusedWriteIsReportedAtTheFlush)
{
    std::string path = scratch_dir() + "/range_refused.bin";
    int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::vector<unsigned char> bytes(1 << 16, 3);
    for (int size : {512, 1 << 16}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(zv_range_write(fd, 4096, bytes.data(), size), size);
        EXPECT_EQ(zv_range_flush(), 0);
        EXPECT_TRUE(zv_range_write_failed(fd));
        zv_range_forget(fd);
        EXPECT_FALSE(zv_range_write_failed(fd));
    }
    close(fd);
}

// A long range that no entry touches goes to the file at once, around the
// dirty blocks waiting in the entries; one that an entry touches waits with
// them. Reads see every byte written, and the file holds them all after the
// flush.
TEST(RangeCache, LongWritesBesideDirtyBlocksKeepEveryByte)
{
    std::string path = scratch_dir() + "/range_long.bin";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const int block = 512, total = 200;
    std::vector<unsigned char> expected(size_t(block) * total, 0);
    auto write = [&](int first, int count, int seed) {
        std::vector<unsigned char> data(size_t(block) * count);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = (unsigned char)(i * 11 + seed);
        std::copy(data.begin(), data.end(), expected.begin() + long(first) * block);
        ASSERT_EQ(zv_range_write(fd, int64_t(first) * block, data.data(), int(data.size())), int(data.size()));
    };
    write(0, 1, 1);
    write(1, 64, 2);   // untouched: straight to the file
    write(70, 1, 3);
    write(65, 40, 4);  // crosses the dirty block 70: waits in an entry
    write(40, 1, 5);   // inside the long run already in the file
    write(120, 80, 6); // untouched again
    struct stat st{};
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, int64_t(block) * total) << "the long untouched runs reached the file";
    std::vector<unsigned char> got(expected.size());
    ASSERT_EQ(zv_range_read(fd, 0, got.data(), int(got.size())), int(got.size()));
    EXPECT_TRUE(got == expected);
    ASSERT_EQ(zv_range_forget(fd), 1);
    std::vector<unsigned char> file(expected.size());
    ASSERT_EQ(pread(fd, file.data(), file.size(), 0), ssize_t(file.size()));
    EXPECT_TRUE(file == expected);
    close(fd);
}

// An object written in long pieces (whole blocks go to the file in runs)
// leaves the file exactly as the same bytes written in short pieces (every
// block through the object's buffer) leave it, with a second object written
// by turns beside it and a first piece that ends inside a block.
TEST(DatabaseFile, LongWritesGiveOutTheBlocksAsShortOnesDo)
{
    const int pieces[2] = {1 << 15, 300};
    std::vector<unsigned char> bytes[2];
    for (int o = 0; o < 2; ++o) {
        bytes[o].resize(size_t(3 * 512 * 130 + 17));
        for (size_t i = 0; i < bytes[o].size(); ++i)
            bytes[o][i] = (unsigned char)(i * (o ? 5 : 3) + i / 511 + o);
    }
    std::vector<unsigned char> files[2];
    for (int way = 0; way < 2; ++way) {
        const std::string path = scratch_dir() + "/long_writes_" + std::to_string(way) + ".ds";
        int error = 0;
        ZVvmFile *file = ZVvmFile_new(path.c_str(), 512, 1, 0, 1, 0, &error);
        ASSERT_NE(file, nullptr);
        ZVvmFileObject *objects[2] = {ZVvmFileObject_open(file, ZVvmFile_allocate(file)),
                                      ZVvmFileObject_open(file, ZVvmFile_allocate(file))};
        ASSERT_NE(objects[0], nullptr);
        ASSERT_NE(objects[1], nullptr);
        ASSERT_EQ(ZVvmFileObject_write(objects[0], bytes[0].data(), 1000), 1);
        size_t done[2] = {1000, 0};
        while (done[0] < bytes[0].size() || done[1] < bytes[1].size())
            for (int o = 0; o < 2; ++o) {
                // The first object's piece, one long write or cut in short
                // ones: the same bytes at the same point of the turns.
                size_t piece = std::min(bytes[o].size() - done[o], size_t(pieces[o]));
                for (size_t at = 0; at < piece;) {
                    size_t n = way == 0 || o == 1 ? piece : std::min(piece - at, size_t(100));
                    ASSERT_EQ(ZVvmFileObject_write(objects[o], bytes[o].data() + done[o] + at, int(n)), 1);
                    at += n;
                }
                done[o] += piece;
            }
        for (auto *object : objects)
            ASSERT_EQ(ZVvmFileObject_close(object), 1);
        ASSERT_EQ(ZVvmFile_delete(file, &error), 1);
        files[way] = read_file(path);
    }
    ASSERT_GT(files[0].size(), bytes[0].size() + bytes[1].size());
    EXPECT_TRUE(files[0] == files[1]);
}

namespace {

// The value of cell k of point p of a run: distinct in every cell and byte.
ZVdataElement run_cell(int run, int p, int k)
{
    ZVdataElement e{};
    e.value.complex_value[0] = 1000.0 * run + p + 0.125 * k;
    e.value.complex_value[1] = -0.5 * p - k;
    e.assigned = (p + k) % 7 != 3;
    return e;
}

// Writes two leaves of a variable (points Real, two Complex dependents) and
// then a third, one-leaf variable into a file of 512-byte blocks, every run
// from point 0 up. Each run either selects and fills every point, or selects
// point 0, fills it, and stores the others as ZVdataNode_store_points runs
// that begin where `cuts` says. Returns the file's bytes.
std::vector<unsigned char> write_runs(const std::string &path, const std::vector<int> &cuts, int points)
{
    ZVdataManager *m = new_file_dataset(path, 512);
    EXPECT_NE(m, nullptr);
    if (!m)
        return {};
    auto fill = [&](ZVdataNode *leaf, int which, int cells, int run) {
        auto select = [&](int p) {
            return which ? ZVdataNode_get_indepdata_offset(leaf, p) : ZVdataNode_get_depdata_offset(leaf, p);
        };
        std::vector<ZVdataElement> block((size_t)points * cells);
        for (int p = 0; p < points; ++p)
            for (int k = 0; k < cells; ++k)
                block[(size_t)p * cells + k] = run_cell(run, p, k);
        ZVdataElement *first = select(0);
        ASSERT_NE(first, nullptr);
        std::memcpy(first, block.data(), sizeof(ZVdataElement) * (size_t)cells);
        if (cuts.empty()) {
            for (int p = 1; p < points; ++p) {
                ZVdataElement *e = select(p);
                ASSERT_NE(e, nullptr) << p;
                std::memcpy(e, block.data() + (size_t)p * cells, sizeof(ZVdataElement) * (size_t)cells);
            }
            return;
        }
        std::vector<int> starts = cuts;
        starts.insert(starts.begin(), 1);
        starts.push_back(points);
        for (size_t c = 0; c + 1 < starts.size(); ++c) {
            int from = starts[c], n = starts[c + 1] - starts[c];
            if (c > 0) {
                ASSERT_NE(select(from - 1), nullptr);
            }
            EXPECT_EQ(ZVdataNode_store_points(leaf, which, from, n, block.data() + (size_t)from * cells), n);
        }
    };
    for (int variable = 0; variable < 2; ++variable) {
        ZVvariableList *ind = ZVvariableList_new();
        ZVvarlist_add_variable(ind, "sweep", ZV_REAL, 0);
        ZVvarlist_add_variable(ind, "freq", ZV_REAL, 0);
        ZVvariableList *dep = ZVvariableList_new();
        ZVvarlist_add_variable(dep, "v", ZV_COMPLEX, 0);
        if (variable == 0)
            ZVvarlist_add_variable(dep, "i", ZV_COMPLEX, 0);
        int error = 0;
        ZVvar *v = ZVvar_new(variable ? "second" : "first", m, 0, ind, dep, 1, &error);
        EXPECT_NE(v, nullptr) << error;
        if (!v)
            break;
        for (int leaf_index = 0; leaf_index < (variable ? 1 : 2); ++leaf_index) {
            ZVdataElement value{};
            value.value.real = leaf_index;
            value.assigned = 1;
            ZVvarlist_set_indep_variable_index(ind, 0, leaf_index);
            ZVvarlist_set_indep_variable_value(ind, 0, &value);
            ZVdataNode *leaf = ZVvar_get_data_node(v, v->top_node->level, ind, 1, &error, 1);
            EXPECT_NE(leaf, nullptr);
            if (!leaf)
                break;
            EXPECT_EQ(ZVvar_start_change(leaf), 1);
            int run = 10 * variable + 2 * leaf_index;
            fill(leaf, 1, 1, run);
            fill(leaf, 0, variable ? 1 : 2, run + 1);
            EXPECT_EQ(ZVvar_end_change(leaf), 1);
        }
        EXPECT_EQ(ZVvar_flush(v), 1);
        ZVvar_delete(v);
    }
    EXPECT_EQ(ZVdataManager_flush(m), 1);
    ZVdataManager_delete(m);
    return read_file(path);
}

} // namespace

// Runs stored through ZVdataNode_store_points leave the file exactly as
// selecting and filling each point leaves it, however the runs are cut
// (mid-window, at a window's end, one point, all but the first), and the
// cells read back as written.
TEST(Dataset, StoredRunsLeaveTheFileAsPointByPointWritesLeaveIt)
{
    const int points = 1000;
    std::vector<unsigned char> expected = write_runs(scratch_dir() + "/runs_each.ds", {}, points);
    ASSERT_GT(expected.size(), 512u * 100);
    const std::vector<std::vector<int>> cuts = {{999}, {2}, {21, 42, 500}, {10, 11, 12, 700}, {} /* unused */};
    for (size_t c = 0; c + 1 < cuts.size(); ++c) {
        SCOPED_TRACE(c);
        std::string path = scratch_dir() + "/runs_" + std::to_string(c) + ".ds";
        std::vector<unsigned char> bytes = write_runs(path, cuts[c], points);
        EXPECT_TRUE(bytes == expected);
    }
    std::vector<unsigned char> single = write_runs(scratch_dir() + "/runs_whole.ds", {1}, points);
    EXPECT_TRUE(single == expected);

    ZVdataManager *m = open_file_dataset(scratch_dir() + "/runs_whole.ds", 1, 0);
    ASSERT_NE(m, nullptr);
    int error = 0;
    ZVvar *v = ZVvar_new("first", m, ZVVAR_READ_ONLY, nullptr, nullptr, 1, &error);
    ASSERT_NE(v, nullptr) << error;
    ZVdataNode *leaf = ZVdataNode_get_subnode(v->top_node, 1, 0);
    ASSERT_NE(leaf, nullptr);
    ASSERT_EQ(ZVdataNode_point_count(leaf), points);
    for (int p : {0, 1, 20, 21, 499, 999}) {
        ZVdataElement x = run_cell(2, p, 0), i = run_cell(3, p, 1);
        EXPECT_EQ(std::memcmp(ZVdataNode_get_indepdata_offset(leaf, p), &x, sizeof x), 0) << p;
        EXPECT_EQ(std::memcmp(ZVdataNode_get_depdata_offset(leaf, p) + 1, &i, sizeof i), 0) << p;
    }
    ZVvar_delete(v);
    ZVdataManager_delete(m);
}

// The form is refused, with nothing done, where its windows would need the
// stream's callbacks (texts), where a memory store keeps one buffer anyway,
// and outside a change.
TEST(Dataset, StoredRunsAreRefusedWhereTheyWouldNotStoreAsSelectionsDo)
{
    std::string path = scratch_dir() + "/runs_refused.ds";
    ZVdataManager *file = open_file_dataset(path, 0, 1);
    ZVdataManager *memory = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_MEMORY, nullptr));
    ASSERT_NE(file, nullptr);
    ASSERT_NE(memory, nullptr);
    for (ZVdataManager *m : {file, memory})
        for (ZVdataType type : {ZV_STRING, ZV_REAL}) {
            SCOPED_TRACE(testing::Message() << (m == file ? "file " : "memory ") << type);
            ZVvariableList *ind = ZVvariableList_new();
            ZVvarlist_add_variable(ind, "freq", ZV_REAL, 0);
            ZVvariableList *dep = ZVvariableList_new();
            ZVvarlist_add_variable(dep, "d", type, 0);
            int error = 0;
            ZVvar *v = ZVvar_new(type == ZV_STRING ? "texts" : "numbers", m, 0, ind, dep, 1, &error);
            ASSERT_NE(v, nullptr) << error;
            ZVdataNode *leaf = v->top_node;
            std::vector<ZVdataElement> cells(100);
            EXPECT_EQ(ZVdataNode_store_points(leaf, 0, 0, 100, cells.data()), 0);
            ASSERT_EQ(ZVvar_start_change(leaf), 1);
            ASSERT_NE(ZVdataNode_get_depdata_offset(leaf, 0), nullptr);
            int expected = m == file && type == ZV_REAL ? 99 : 0;
            EXPECT_EQ(ZVdataNode_store_points(leaf, 0, 1, 99, cells.data()), expected);
            EXPECT_EQ(ZVdataNode_point_count(leaf), expected ? 100 : 1);
            ASSERT_EQ(ZVvar_end_change(leaf), 1);
            ZVvar_delete(v);
        }
    ZVdataManager_delete(file);
    ZVdataManager_delete(memory);
}
