// Token files: the bytes a declaration compiles to, the same file in the other
// byte order, and the loader's refusal of damaged or hostile files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "captured_output.h"
#include "ksl/ksl.h"
#include "ksl/ksl_internal.h"
#include "ksl/token_file.h"
#include "token_bytes.h"

namespace {
using Bytes = std::vector<unsigned char>;

// Little-endian fields, as this machine writes them.
void h(Bytes &b, int v)
{
    // The low byte goes first, so 30000 (0x7530) becomes 30 75. Masking keeps the low 16 bits of a
    // negative value, so -1 becomes FF FF.
    b.push_back((unsigned char)(v & 0xFF));
    b.push_back((unsigned char)((v >> 8) & 0xFF));
}
void i32(Bytes &b, int32_t v)
{
    // The cast to unsigned makes the shift of a negative value well defined. 5 becomes 05 00 00
    // 00.
    for (int k = 0; k < 4; ++k)
        b.push_back((unsigned char)(((uint32_t)v >> (8 * k)) & 0xFF));
}
// The count written is the padded length, not strlen: "x" gives 02 00 'x' 00, "KSL" has count 4,
// and an empty text is just the count 0. Use h and raw bytes when a test needs a count that
// disagrees with its text.
void text(Bytes &b, const char *s)
{
    size_t n = std::strlen(s);
    size_t stored = n % 2 ? n + 1 : n;
    h(b, (int)stored);
    for (size_t k = 0; k < stored; ++k)
        b.push_back(k < n ? (unsigned char)s[k] : 0);
}

// Smallest valid file: the four identification bytes, then record 1 with the version and an empty
// text. Tests append their records to it; only the version case passes something other than 100.
Bytes identification_and_header(int version = 100)
{
    Bytes b = {0xFF, 0x0C, 0x00, 0xFF};
    h(b, 1);
    h(b, version);
    text(b, "");
    return b;
}

// "decl x = 5;" by hand: define global x in the loading vocabulary (-1) as
// word 0, a reference to word 0, the literal 5, then assignment (16) with two
// operands and the null operation (0) with one, both at the '=' (line 0,
// column 7).
Bytes declaration_bytes()
{
    Bytes b = identification_and_header();
    h(b, 4), h(b, -1), h(b, 0), text(b, "x");
    h(b, 5), h(b, 0);
    h(b, 6), i32(b, 5);
    // The fields after code 18 are operation, line, column and operand count. The damaged
    // operation records further down use the same order.
    h(b, 18), h(b, 16), h(b, 0), h(b, 7), h(b, 2);
    h(b, 18), h(b, 0), h(b, 0), h(b, 7), h(b, 1);
    return b;
}

// Each test starts from a restarted interpreter with no pending error, and has one file path for
// whatever it compiles or writes.
class TokenFile : public ::testing::Test {
protected:
    // One name per process: the test runner may run several of these at once.
    std::string path = std::string(testing::TempDir()) + "token_file_test." + std::to_string(getpid()) + ".ktf";
    void SetUp() override
    {
        // Several tests define the same names, such as x, so the restart has to drop the words an
        // earlier test left behind. Clearing the error keeps an old one from being taken for this
        // test's.
        autil_initialize(nullptr, 0, nullptr, 0, nullptr);
        autil_restart();
        aerr_clear();
    }
    void TearDown() override { std::remove(path.c_str()); }
    int32_t integer_of(const char *expression) { return evaluated_integer(expression); }
};

TEST_F(TokenFile, DeclarationCompilesToTheBytesOfTheFormat)
{
    ASSERT_TRUE(agram_compile_comd("decl x = 5;", path.c_str()));
    Bytes expected = declaration_bytes();
    // Comparing the whole file also catches extra records and wrong positions, which loading it
    // and reading x would not show.
    EXPECT_EQ(token_bytes::read(path), expected);
    ASSERT_TRUE(aload_file(path.c_str(), "KSL"));
    EXPECT_EQ(integer_of("x"), 5);
}

TEST_F(TokenFile, FileOfTheOtherByteOrderLoadsWithEveryFieldReversed)
{
    Bytes swapped = token_bytes::swap(declaration_bytes());
    // The identification is reversed as one 32-bit number. Its outer bytes are both FF, so only
    // the middle two show the byte order.
    EXPECT_EQ(Bytes(swapped.begin(), swapped.begin() + 4), (Bytes{0xFF, 0x00, 0x0C, 0xFF}));
    token_bytes::write(path, swapped);
    ASSERT_TRUE(aload_file(path.c_str(), "KSL")) << pending_error();
    EXPECT_EQ(integer_of("x"), 5);
}

TEST_F(TokenFile, TextsHaveEvenCountsAndOddOnesCarryTheirTerminator)
{
    // "ab" (even) is stored without a NUL, "abc" (odd) with one; both read back.
    ASSERT_TRUE(agram_compile_comd("decl s = \"ab\", t = \"abc\";", path.c_str()));
    Bytes b = token_bytes::read(path);
    // Each pattern is a whole record: code 9, the 16-bit count, then the bytes. The odd text has
    // count 4 for three characters.
    const unsigned char even[] = {9, 0, 2, 0, 'a', 'b'}, odd[] = {9, 0, 4, 0, 'a', 'b', 'c', 0};
    EXPECT_NE(std::search(b.begin(), b.end(), std::begin(even), std::end(even)), b.end());
    EXPECT_NE(std::search(b.begin(), b.end(), std::begin(odd), std::end(odd)), b.end());
    ASSERT_TRUE(aload_file(path.c_str(), "KSL"));
    // 2 * 10 + 3 = 23, so the stored count of 4 for "abc" does not become its length.
    EXPECT_EQ(integer_of("strlen(s) * 10 + strlen(t)"), 23);
}

TEST_F(TokenFile, LinkedWordStaysUndefinedAndDefinedFunctionRuns)
{
    ASSERT_TRUE(agram_compile_comd("defun twice(a) = 2 * a; decl y = twice(21); never_defined;", path.c_str()));
    // The statements run in order, so twice and y are already defined when the last one fails. A
    // false result therefore does not mean that nothing was loaded, and the checks below rely on
    // that.
    EXPECT_FALSE(aload_file(path.c_str(), "KSL")); // the top level fails on the undefined word
    aerr_clear();
    EXPECT_EQ(integer_of("twice(4)"), 8);
    EXPECT_EQ(integer_of("y"), 42);
    EXPECT_FALSE(autil_find_word("KSL", "never_defined"));
}

// Each damaged file is refused with the number of its fault and a message that
// names the file; nothing of it runs.
TEST_F(TokenFile, LoaderRefusesDamagedFiles)
{
    struct Case {
        const char *what;
        Bytes bytes;
        int number;
    };
    // The bytes are taken by value, so the fields are appended to a copy and the caller's vector
    // stays as it was.
    auto with = [](Bytes b, std::initializer_list<int> fields) {
        for (int f : fields)
            h(b, f);
        return b;
    };
    Bytes good = declaration_bytes();
    // The last record loses its operand count and the high byte of its column, so the file ends in
    // the middle of a field.
    Bytes truncated(good.begin(), good.end() - 3);
    Bytes onlyId = {0xFF, 0x0C, 0x00, 0xFF};
    Bytes badId = good;
    badId[1] = 0x0D;
    // Index 1 is skipped: vocabulary indices must rise by one from 0.
    Bytes gap = identification_and_header();
    h(gap, 2), h(gap, 0), text(gap, "KSL"), h(gap, 2), h(gap, 2), text(gap, "KSL");
    // The count promises 30000 bytes, but only the four bytes written by text follow.
    Bytes bigText = identification_and_header();
    h(bigText, 9), h(bigText, 30000), text(bigText, "ab");
    Bytes hugeTable = identification_and_header();
    h(hugeTable, 19), h(hugeTable, 0);
    // With low 0 and high 2000000000 the record claims 2000000001 labels of two bytes, about 4 GB,
    // and the file holds none of them.
    h(hugeTable, 24), h(hugeTable, 0), h(hugeTable, 0), h(hugeTable, 0), h(hugeTable, 0);
    i32(hugeTable, 0), i32(hugeTable, 2000000000);
    Bytes unknownLabel = identification_and_header();
    h(unknownLabel, 6), i32(unknownLabel, 1), h(unknownLabel, 21), h(unknownLabel, 0), h(unknownLabel, 0),
        h(unknownLabel, 3);
    Bytes nested = with(identification_and_header(), {12, 0, 0, 12, 0, 0});
    Bytes openBody = with(identification_and_header(), {12, 0, 0});
    Bytes badDefineIndex = identification_and_header();
    h(badDefineIndex, 4), h(badDefineIndex, -1), h(badDefineIndex, 1), text(badDefineIndex, "x");
    // Defining f first makes word index 0 valid, so the missing start of the body is the only
    // fault left and the number is 154, not 153.
    Bytes endWithoutBegin = identification_and_header();
    h(endWithoutBegin, 4), h(endWithoutBegin, -1), h(endWithoutBegin, 0), text(endWithoutBegin, "f");
    h(endWithoutBegin, 22), h(endWithoutBegin, 0), h(endWithoutBegin, 0), h(endWithoutBegin, 0);
    // The body is opened first, so that the local's index is what fails: the first local must be
    // 0, not 1.
    Bytes badLocal = with(identification_and_header(), {12, 0, 0});
    h(badLocal, 14), h(badLocal, 1), text(badLocal, "q");
    // The expected numbers fall into groups: 151 for data that ends too early, 152 for a bad
    // operation, 153 for a reference to something not introduced, 154 for function bodies that do
    // not pair up. The 18x numbers each belong to one header, record code or index check.
    Case cases[] = {
        {"version 101", with(identification_and_header(101), {}), 182},
        {"record code 27", with(identification_and_header(), {27}), 183},
        {"end inside a record", truncated, 151},
        {"identification word only", onlyId, 151},
        {"identification word", badId, 181},
        {"vocabulary indices 0 and 2", gap, 185},
        {"define-global index out of order", badDefineIndex, 187},
        {"local index mismatch", badLocal, 189},
        {"text count beyond the file", bigText, 151},
        {"branch table beyond the file", hugeTable, 151},
        {"word reference never introduced", with(identification_and_header(), {5, 0}), 153},
        {"token reference never introduced", with(identification_and_header(), {29, 0, 1}), 153},
        {"argument reference outside any function", with(identification_and_header(), {15, 0}), 153},
        {"local reference beyond the locals", with(identification_and_header(), {16, 3}), 153},
        {"branch to a label never made", unknownLabel, 153},
        {"set of a label never made", with(identification_and_header(), {20, 4}), 153},
        {"literal code as an operation", with(identification_and_header(), {18, 22, 0, 0, 0}), 152},
        {"operator outside the table", with(identification_and_header(), {18, 66, 0, 0, 1}), 152},
        {"call without its function operand", with(identification_and_header(), {18, 18, 0, 0, 0}), 152},
        {"negative operand count", with(identification_and_header(), {18, 10, 0, 0, -2}), 152},
        {"nested function bodies", nested, 154},
        {"file ends inside a function body", openBody, 151},
        {"end of a function never begun", endWithoutBegin, 154},
    };
    for (const Case &c : cases) {
        token_bytes::write(path, c.bytes);
        // Without this an error left from before could satisfy the checks on number and message.
        aerr_clear();
        EXPECT_FALSE(aload_file(path.c_str(), "KSL")) << c.what;
        const char *message = nullptr, *detail = nullptr;
        int number = 0;
        // This must be an ASSERT: with no error pending, message stays null and could not be made
        // into a string below.
        ASSERT_TRUE(aerr_get(&message, &number, &detail)) << c.what;
        EXPECT_EQ(number, c.number) << c.what << ": " << message;
        EXPECT_NE(std::string(message).find(path), std::string::npos) << c.what << ": " << message;
        aerr_clear();
        EXPECT_EQ(aprg_num_lists(), 0) << c.what;
    }
}

TEST_F(TokenFile, FileEndingRightAfterARecordLoads)
{
    // The end of the file is accepted between records. The same end inside an open function body
    // is error 151 in the table above.
    Bytes b = identification_and_header();
    token_bytes::write(path, b);
    EXPECT_TRUE(aload_file(path.c_str(), "KSL")) << pending_error();
}

TEST_F(TokenFile, UnknownTargetVocabularyIsRefused)
{
    // The file itself is valid, so the refusal can only come from the vocabulary name.
    token_bytes::write(path, declaration_bytes());
    EXPECT_FALSE(aload_file(path.c_str(), "no_such_vocabulary"));
    EXPECT_EQ(pending_error().substr(0, 3), "190");
}

// Operations at (9, 1), (9, 2), (10, 2), (10, 3), (10, 7), (10, 8), (11, 0):
// the first at or after (10, 5) is (10, 7); after (10, 8) comes the first
// position of the next line.
TEST_F(TokenFile, LocationSearchFindsTheFirstOperationAtOrAfterAPosition)
{
    // Each "name;" is a dereference at the name and a null operation at the ';'.
    ASSERT_TRUE(agram_compile_comd("\n\n\n\n\n\n\n\n\n;a;\n  b;   c;\nd;", path.c_str()));
    char buffer[1024];
    struct Case {
        int line, column, foundLine, foundColumn;
    } cases[] = {{10, 5, 10, 7}, {10, 9, 11, 0}, {0, 0, 9, 1}};
    for (const Case &c : cases) {
        std::snprintf(buffer, sizeof buffer, "%s", path.c_str());
        // The search writes its answer over the position it is given, so it gets copies and the
        // table keeps its inputs.
        int line = c.line, column = c.column;
        ASSERT_TRUE(aload_find_location(buffer, sizeof buffer, &line, &column));
        EXPECT_EQ(line, c.foundLine);
        EXPECT_EQ(column, c.foundColumn);
    }
}

TEST_F(TokenFile, GotoWithoutItsLabelIsReportedWithTheLabelName)
{
    std::string output = captured_output([&] {
        // This goto is inside a function body and the next one is at the top level; the two error
        // numbers checked below cover both places.
        EXPECT_FALSE(agram_compile_comd("defun f() { goto nowhere; }", path.c_str()));
        EXPECT_FALSE(agram_compile_comd("goto elsewhere;", path.c_str()));
    });
    EXPECT_NE(output.find("KSL0211"), std::string::npos) << output;
    EXPECT_NE(output.find("nowhere"), std::string::npos) << output;
    EXPECT_NE(output.find("KSL0212"), std::string::npos) << output;
    EXPECT_NE(output.find("elsewhere"), std::string::npos) << output;
}
} // namespace

namespace {
TEST_F(TokenFile, TokenFileCompileReportsEveryErrorWhereAnImmediateCompileStopsAtTheFirst)
{
    // One syntax error on each line, so the number of KSL0242 reports shows whether compiling went
    // on after the first.
    const char *text = "a == == 1;\nb == == 2;\n";
    auto count = [](const std::string &output) {
        size_t n = 0;
        for (size_t at = output.find("KSL0242"); at != std::string::npos; at = output.find("KSL0242", at + 1))
            ++n;
        return n;
    };
    std::string immediate = captured_output([&] { EXPECT_FALSE(autil_perform("KSL", text)); });
    std::string written = captured_output([&] { EXPECT_FALSE(agram_compile_comd(text, path.c_str())); });
    EXPECT_EQ(count(immediate), 1u) << immediate;
    EXPECT_EQ(count(written), 2u) << written;
    // Messages count lines from 1, unlike the positions stored in token files, which start at 0.
    EXPECT_NE(written.find("line 2"), std::string::npos) << written;
}
} // namespace

namespace {
// The writer's indices and records by hand: a word linked twice is one link
// record and one index, a definition always a new index; negative indices
// write nothing and fail; a branch table from 3 to 5 carries three labels.
TEST_F(TokenFile, WriterLinksOnceAndDefinesAnew)
{
    ASSERT_TRUE(awri_write_token_file(path.c_str(), "src.ksl"));
    // Words, vocabularies and tokens are numbered separately, each from 0. Linking and defining
    // share the word numbers, so the definition of the same name gets 1.
    EXPECT_EQ(awri_word_index(-1, "w"), 0);
    EXPECT_EQ(awri_word_index(-1, "w"), 0);
    EXPECT_EQ(awri_define_global(-1, "w"), 1);
    EXPECT_EQ(awri_vocab_index("KSL"), 0);
    EXPECT_EQ(awri_vocab_index("KSL"), 0);
    EXPECT_EQ(awri_vocab_index(""), -1);
    EXPECT_EQ(awri_token_index("m"), 0);
    EXPECT_EQ(awri_token_index("m"), 0);
    EXPECT_FALSE(awri_global_reference(-1));
    EXPECT_FALSE(awri_token_reference(-1, 1));
    EXPECT_FALSE(awri_end_function(-1, 0, 0));
    const int16_t labels[] = {1, 2, 3};
    EXPECT_TRUE(awri_store_branch_table(4, 6, 3, 5, 0, labels));
    ASSERT_TRUE(awri_close_token_file());
    // The repeated look-ups, the empty vocabulary name and the three refused calls must leave no
    // bytes here.
    Bytes expected = {0xFF, 0x0C, 0x00, 0xFF};
    h(expected, 1), h(expected, 100), text(expected, "src.ksl");
    h(expected, 3), h(expected, -1), h(expected, 0), text(expected, "w");
    h(expected, 4), h(expected, -1), h(expected, 1), text(expected, "w");
    h(expected, 2), h(expected, 0), text(expected, "KSL");
    h(expected, 28), h(expected, 0), text(expected, "m");
    // The bounds come later in the record than in the call: the first 0 is the call's fifth
    // argument, the second is the padding, and only then follow 3 and 5. The label count is not
    // stored but follows from 5 - 3 + 1 = 3.
    h(expected, 24), h(expected, 4), h(expected, 6), h(expected, 0), h(expected, 0), i32(expected, 3), i32(expected, 5);
    h(expected, 1), h(expected, 2), h(expected, 3);
    EXPECT_EQ(token_bytes::read(path), expected);
}
} // namespace
