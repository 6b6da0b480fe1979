/*
 * Feeds short texts to the scanner and compares the token kinds, values, lines and columns it
 * reports. scan_netlist runs a netlist text from its goal token to the closing 0 and copies each
 * value, because the scanner hands results over in globals such as pgrammarlval that the next
 * token may overwrite. Tests that look at a global between two tokens, or need an exact double,
 * drive scanner_next_token themselves. Each netlist scan starts on a TextLineSource, takes the
 * goal token, reads, then releases the source. The last test parses whole texts to see how a
 * refused token is reported.
 */
#include <string>
#include <vector>

#include "parser/grammar.hpp"
#include "parser_fixture.h"

namespace {
struct Token {
    int token;
    std::string text; // the value of names, or the number's value as text
};

std::vector<Token> scan_netlist(const char *text, int boolean = 0)
{
    TextLineSource state;
    scanner_start_netlist(text_line_source(&state, text));
    std::vector<Token> tokens;
    scanner_next_token(); // the goal token
    for (int t; (t = scanner_next_token()) != 0;) {
        in_boolean_expression = boolean;
        std::string value;
        // The token kind decides where its value lies. Hexadecimal, octal and binary literals keep
        // their spelling in pgrammar_string_value, so 0x1F is recorded as "0x1F" and not as 31.
        // Codes below 257 are single characters that stand for themselves and leave the value
        // empty.
        if (t == INTEGER || t == ALIAS_ARG_INTEGER)
            value = std::to_string(pgrammarlval.integer);
        else if (t == NUMBER)
            value = std::to_string(pgrammarlval.real);
        else if (t >= 257 && t != HEX_INTEGER && t != OCTAL_INTEGER && t != BINARY_INTEGER && pgrammarlval.name)
            value = pgrammarlval.name;
        else if (t == HEX_INTEGER || t == OCTAL_INTEGER || t == BINARY_INTEGER)
            value = pgrammar_string_value;
        tokens.push_back({t, value});
    }
    text_line_source_release(&state);
    in_boolean_expression = 0;
    return tokens;
}

std::vector<int> kinds(const std::vector<Token> &tokens)
{
    std::vector<int> k;
    for (const Token &t : tokens)
        k.push_back(t.token);
    return k;
}
} // namespace

using Scanner = ParserFixture;

TEST_F(Scanner, KeywordsNamesAndTheirLookAhead)
{
    struct Case {
        const char *text;
        std::vector<int> tokens;
    };
    // The same word changes kind with what follows it: model alone is a keyword, before '=' it is
    // a PAR_ID and before '(' a FUNC_ID, and blanks in between do not matter, as "f (x)" shows.
    // Case counts for model, so Model is a plain ID, but not for randvar. A semicolon starts a
    // comment, except after a ksle that opens the line, where the rest of the line belongs to
    // DEF_KSLE_EXPR.
    const Case cases[] = {
        {"model Model MODEL", {DEF_MODEL, ID, ID}},
        {"RandVar RV rv randvar", {DEF_RANDVAR, DEF_RANDVAR, DEF_RANDVAR, DEF_RANDVAR}},
        {"allparams= AllParams = ALLPARAMS=", {ALL_PARAMS_KWD, '=', ALL_PARAMS_KWD, '=', PAR_ID, '='}},
        {"model=1", {PAR_ID, '=', INTEGER}},
        {"model(x)", {FUNC_ID, '(', ID, ')'}},
        {"if(a) then", {IF, '(', ID, ')', THEN}},
        {"opt { opt stat{", {DEF_OPT, '{', ID, DEF_STAT, '{'}},
        {"distcompname = distcompname", {DEF_DISTCOMPNAME, '=', ID}},
        {"a.b.c a.b(x) .a(x) .a.b", {QUAL_ID, QUAL_ID, '(', ID, ')', FUNC_ID, '(', ID, ')', QUAL_ID}},
        {"v[1] (model) (subdef)(device)", {VEC_ID, '[', INTEGER, ']', MODEL_CALL, SUBCKT_CALL, DEVICE_CALL}},
        {"a +/- b */ c ** d <= >= <> != == && || < >",
         {ID, PLUS_MINUS, ID, TIMES_DIVIDE, ID, '^', ID, LESS_THAN_OR_EQUALS, GREATER_THAN_OR_EQUALS, NOT_EQUALS3,
          NOT_EQUALS2, EQUALS2, AND2, OR2, LESS_THAN, GREATER_THAN}},
        {"x = 1 ; a comment\n", {PAR_ID, '=', INTEGER, '\n'}},
        {"a ksle b\n", {ID, DEF_KSLE, ID, '\n'}},
        {"ksle a;b\n", {DEF_KSLE_EXPR, '\n'}},
        {"{ } ! % =", {'{', '}', '!', '%', '='}},
        {"_$1 _$*", {INVALID_ALIAS_ARG, INVALID_ALIAS_ARG}},
        {"f (x) g= 1 h [2] n0_0 _a", {FUNC_ID, '(', ID, ')', PAR_ID, '=', INTEGER, VEC_ID, '[', INTEGER, ']', ID, ID}},
        {"7 7.25 7e2 7.e 12.5e3x", {INTEGER, NUMBER, NUMBER, NUMBER, ID, NUMBER, ID}},
    };
    ::testing::internal::CaptureStdout();
    for (const Case &c : cases)
        EXPECT_EQ(kinds(scan_netlist(c.text)), c.tokens) << c.text;
    ::testing::internal::GetCapturedStdout();
}

// The fixed words are tried by their first byte: every word that shares its
// first letter with others is still found, with its look-ahead, and a name
// that only starts like one stays a name.
TEST_F(Scanner, FixedWordsSharingAFirstLetterAreEachFound)
{
    struct Case {
        const char *text;
        std::vector<int> tokens;
    };
    // Some words count only with the right look-ahead: doe is an ID until a '{' follows. The words
    // no and yes come back as INTEGER, and nothing or ending stay names although they begin with
    // no and end. "% _VER" is one keyword, while a '%' elsewhere is a token by itself.
    const Case cases[] = {
        {"nested noopt{ nostat { nodoe{ no not notequals nothing",
         {DEF_NESTED, DEF_NOOPT, '{', DEF_NOSTAT, '{', DEF_NODOE, '{', INTEGER, NOT, NOT_EQUALS, ID}},
        {"end else elseif endif equals ending", {END_CELL, ELSE, ELSE_IF, END_IF, EQUALS, ID}},
        {"globalnode global ground gauss globals", {DEF_GLOBALNODE, DEF_GLOBAL, DEF_GROUND, DEF_GAUSS, ID}},
        {"to(1) to by (2) yes", {TO, '(', INTEGER, ')', TO, BY, '(', INTEGER, ')', INTEGER}},
        {"define discrete doe doe{ distcompname=", {DEF_CELL, DEF_DISCRETE, ID, DEF_DOE, '{', DEF_DISTCOMPNAME, '='}},
        {"parameters ppt randtime Rv rAnDvAr file uniform unconst", {DEF_PARAM, DEF_PPT, DEF_RANDTIME, DEF_RANDVAR,
                                                                     DEF_RANDVAR, DEF_FILE, DEF_UNIFORM, DEF_UNCONST}},
        {"or and local stat{ opt{ if then", {OR, AND, DEF_LOCAL, DEF_STAT, '{', DEF_OPT, '{', IF, THEN}},
        {"Nested END To Yes R r1 n1", {ID, ID, ID, ID, ID, ID, ID}},
        {"% _VER=2\n", {NETLIST_VER_KWD, '=', INTEGER, '\n'}},
    };
    ::testing::internal::CaptureStdout();
    for (const Case &c : cases)
        EXPECT_EQ(kinds(scan_netlist(c.text)), c.tokens) << c.text;
    ::testing::internal::GetCapturedStdout();
}

TEST_F(Scanner, NumbersAndIntegerLiterals)
{
    auto one = [](const char *text) { return scan_netlist(text); };
    // 32767 is the largest value given as an INTEGER; one more already comes back as a NUMBER. The
    // minus sign is a token of its own, so the limit applies to the digits alone.
    EXPECT_EQ(one("32767")[0].token, INTEGER);
    EXPECT_EQ(one("32768")[0].token, NUMBER);
    EXPECT_EQ(kinds(one("-40000")), (std::vector<int>{'-', NUMBER}));
    EXPECT_EQ(one("0x1F")[0].token, HEX_INTEGER);
    EXPECT_EQ(one("0x1F")[0].text, "0x1F");
    // A leading 0 means octal only while all the digits are below 8: 017 is octal, but the 8 in
    // 018 makes it the decimal integer 18.
    EXPECT_EQ(one("017")[0].token, OCTAL_INTEGER);
    EXPECT_EQ(one("018")[0].token, INTEGER);
    EXPECT_EQ(one("018")[0].text, "18");
    // Without a digit after it the prefix is no literal, so the text splits into the integer 0 and
    // the name x.
    EXPECT_EQ(kinds(one("0x")), (std::vector<int>{INTEGER, ID}));
    EXPECT_EQ(one("0b101")[0].token, BINARY_INTEGER);
    EXPECT_EQ(kinds(one("1.5GHz")), (std::vector<int>{NUMBER, ID}));
    // Only e marks an exponent. The d ends the number here, leaving the integer 1 and the name d3.
    EXPECT_EQ(kinds(one("1d3")), (std::vector<int>{INTEGER, ID}));
    EXPECT_EQ(one("2.5e3")[0].text, std::to_string(2500.0));
    EXPECT_EQ(one(".5")[0].text, std::to_string(0.5));
    EXPECT_EQ(one("yes")[0].text, "1");
    EXPECT_EQ(one("no")[0].text, "0");
}

// A decimal number's value is the double nearest it, as the compiler rounds
// the same text written as a literal: short numbers are worked out from their
// digits and a power of ten, and those with more digits or a larger power
// than that can take exactly go the long way; both must agree to the bit.
TEST_F(Scanner, DecimalNumbersAreTheNearestDouble)
{
    struct Case {
        const char *text;
        double value;
    };
    // The cases sit on the edges of double arithmetic. 9007199254740993 is 2^53 + 1, which no
    // double holds, so it rounds to the even neighbour ending in 992. 1e22 is the largest power of
    // ten a double holds exactly, which makes 1e23 the first that needs rounding. The last two are
    // the largest finite double and the smallest one above zero.
    const Case cases[] = {
        {"1593.5", 1593.5},
        {"0.1", 0.1},
        {"0.3", 0.3},
        {"135050.0", 135050.0},
        {"000123.4500", 123.45},
        {"1234567.89012345", 1234567.89012345},
        {"1.2345678901234567", 1.2345678901234567},
        {"9007199254740993.0", 9007199254740993.0},
        {"2.5E+3", 2.5E+3},
        {"5e-0", 5.0},
        {"7e-22", 7e-22},
        {"4.35e-22", 4.35e-22},
        {"1e22", 1e22},
        {"1e23", 1e23},
        {"123.456e20", 123.456e20},
        {"0.000000000000000000000001", 1e-24},
        {".000125", 0.000125},
        {"0.0e5", 0.0},
        {"2e-0000000000000000000000000003", 2e-3},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"4.9406564584124654e-324", 4.9406564584124654e-324},
    };
    for (const Case &c : cases) {
        TextLineSource state;
        scanner_start_netlist(text_line_source(&state, c.text));
        scanner_next_token(); // the goal token
        EXPECT_EQ(scanner_next_token(), NUMBER) << c.text;
        // The value is read straight from the global and compared exactly; scan_netlist would pass
        // it through std::to_string, which keeps six decimals and would turn 7e-22 into zero.
        EXPECT_EQ(pgrammarlval.real, c.value) << c.text;
        text_line_source_release(&state);
    }
}

TEST_F(Scanner, StringsFoldDoubledQuotesAndNeverSpanLines)
{
    auto tokens = scan_netlist("\"a\"\"b\" \"c\" \"open\n");
    ASSERT_EQ(tokens.size(), 5u);
    EXPECT_EQ(tokens[0].token, STRING_CONSTANT);
    EXPECT_EQ(tokens[0].text, "a\"b");
    EXPECT_EQ(tokens[1].text, "c");
    // A string left open at the line end is not swallowed: its quote comes back as a single
    // character, then open is scanned as a name and the line end is still seen.
    EXPECT_EQ(tokens[2].token, '"');
    EXPECT_EQ(tokens[3].token, ID);
    EXPECT_EQ(tokens[4].token, '\n');
}

TEST_F(Scanner, NamesAreFoldedAndInternedWhileScaleWordsKeepTheirCase)
{
    auto tokens = scan_netlist("Gain gain 5 MHz");
    EXPECT_EQ(tokens[0].text, "gain");
    // The globals still describe the last name after the scan has ended. Comparing addresses shows
    // that the folded name is the interned one, while pgrammar_scale_factor keeps the spelling,
    // since MHz and mHz differ as units.
    EXPECT_EQ(pgrammarlval.name, ip_add_name("mhz"));
    EXPECT_STREQ(pgrammar_scale_factor, "MHz");
    TextLineSource state;
    scanner_start_netlist(text_line_source(&state, "Gain gain"));
    scanner_next_token();
    scanner_next_token();
    // The pointer is kept across the next call and compared by address: both spellings fold to one
    // interned name, so the text need not be compared.
    const char *first = pgrammarlval.name;
    scanner_next_token();
    EXPECT_EQ(first, pgrammarlval.name);
    text_line_source_release(&state);
}

TEST_F(Scanner, InsideAConditionANameBeforeEqualsIsAPlainName)
{
    EXPECT_EQ(kinds(scan_netlist("x = 1")), (std::vector<int>{PAR_ID, '=', INTEGER}));
    // The condition flag has to be up before the first token is read. scan_netlist sets it only
    // after a token has come back, which is too late for the leading x.
    in_boolean_expression = 1;
    TextLineSource state;
    scanner_start_netlist(text_line_source(&state, "x = 1"));
    scanner_next_token();
    EXPECT_EQ(scanner_next_token(), ID);
    text_line_source_release(&state);
    in_boolean_expression = 0;
}

TEST_F(Scanner, LineMarkersSetLineAndFileAndPositionsFollowColumns)
{
    TextLineSource state;
    scanner_start_netlist(text_line_source(&state, "# 41 \"amp.net\"\nab  cd\n#line 7 -\nx\n"));
    scanner_next_token();
    EXPECT_EQ(scanner_next_token(), '\n'); // the marker
    EXPECT_EQ(scanner_next_token(), '\n'); // the end of its line
    EXPECT_EQ(pgrammarlineno, 41);
    EXPECT_STREQ(ip_current_file, "amp.net");
    EXPECT_EQ(scanner_next_token(), ID);
    EXPECT_EQ(lex_position, 0);
    EXPECT_EQ(scanner_next_token(), ID);
    // Columns count from 0: ab fills 0 and 1, two blanks fill 2 and 3, cd starts at 4 and the line
    // end is at 6.
    EXPECT_EQ(lex_position, 4);
    EXPECT_EQ(scanner_next_token(), '\n');
    EXPECT_EQ(lex_position, 6);
    EXPECT_EQ(pgrammarlineno, 42);
    EXPECT_EQ(scanner_next_token(), '\n');
    EXPECT_EQ(scanner_next_token(), '\n');
    EXPECT_EQ(pgrammarlineno, 7);
    // A marker whose file is a bare - names standard input.
    EXPECT_STREQ(ip_current_file, "standard input");
    text_line_source_release(&state);
}

// Blanks and tabs only separate tokens, however long their run (here twice
// the token limit, which no token may pass): the next token starts where the
// run ends, and the position counts every blank of it.
TEST_F(Scanner, RunsOfBlanksOfAnyLengthOnlySeparateTokens)
{
    struct Case {
        std::string gap;
    };
    const Case cases[] = {{" "}, {"\t"}, {" \t \t  "}, {std::string(2 * SCANNER_TOKEN_LIMIT, ' ') + "\t\t"}};
    for (const Case &c : cases) {
        std::string text = "R:r1" + c.gap + "a" + c.gap + "b" + c.gap + "R=" + c.gap + "5" + c.gap + "\n";
        // The tokens one by one (as after a syntax error), then the whole
        // line's PLAIN_CALL: both leave the line end at the same column.
        for (bool whole : {false, true}) {
            TextLineSource state;
            scanner_start_netlist(text_line_source(&state, text.c_str()));
            // This comes after the start and before the first token, so that the line is handed
            // out token by token and not as one PLAIN_CALL.
            if (!whole)
                scanner_block_plain_lines();
            scanner_next_token();
            std::vector<int> tokens;
            std::vector<int> positions;
            for (int t; (t = scanner_next_token()) != 0;) {
                tokens.push_back(t);
                positions.push_back(lex_position);
            }
            // The source is released before the checks, because a failing ASSERT returns from the
            // test at once.
            text_line_source_release(&state);
            int g = static_cast<int>(c.gap.size());
            // The line end follows five gaps and 9 characters.
            ASSERT_FALSE(positions.empty());
            // A tab counts as one column like a blank, so g is simply the length of the run. With
            // g = 1 the line end is at 14, and with the six-character mixed run at 39.
            EXPECT_EQ(positions.back(), 9 + 5 * g) << g;
            if (whole) {
                EXPECT_EQ(tokens, (std::vector<int>{PLAIN_CALL, '\n'})) << g;
                EXPECT_EQ(positions[0], 0);
                continue;
            }
            EXPECT_EQ(tokens, (std::vector<int>{ID, ':', ID, ID, ID, PAR_ID, '=', INTEGER, '\n'})) << g;
            // R : r1 at 0, 1, 2; a after the gap; b, R= and 5 each one gap further.
            ASSERT_EQ(positions.size(), 9u);
            EXPECT_EQ(positions[3], 4 + g) << g;
            EXPECT_EQ(positions[4], 5 + 2 * g) << g;
            EXPECT_EQ(positions[5], 6 + 3 * g) << g;
            EXPECT_EQ(positions[7], 8 + 4 * g) << g;
        }
    }
}

TEST_F(Scanner, ExpressionTextsTakeAliasArgumentsAndSkipStrayCharacters)
{
    scanner_start_expression("f(_$2, _$*) = a.b(1) v[2]");
    EXPECT_EQ(scanner_next_token(), START_EXPRESSION);
    std::vector<int> tokens;
    for (int t; (t = scanner_next_token()) != 0;)
        tokens.push_back(t);
    // Expression texts follow other rules than netlists: _$2 and _$* are valid alias arguments,
    // a.b before '(' is a FUNC_ID and not a QUAL_ID, v before '[' is a plain ID, and the stray '='
    // is dropped without a token.
    EXPECT_EQ(tokens, (std::vector<int>{FUNC_ID, '(', ALIAS_ARG_INTEGER, ',', ALIAS_ARG_ALL, ')', FUNC_ID, '(',
                                        INTEGER, ')', ID, '[', INTEGER, ']'}));
}

TEST_F(Scanner, AnOverlongTokenIsAnErrorAndTheRestOfItsTextIsSkipped)
{
    // In a netlist the statement is refused at its line and parsing goes on.
    std::string digits(SCANNER_TOKEN_LIMIT + 1, '7');
    // The number is one digit over the limit. The word extra after it must be skipped with the
    // rest of the line; if it reached the grammar, a second message, a syntax error, could follow
    // the first.
    std::string netlist = "R:r1 1 0 R=1\nR:r2 1 0 R=" + digits + " extra\nR:r3 1 0 R=3\n";
    EXPECT_EQ(parse(netlist.c_str()), 0) << output;
    EXPECT_NE(output.find("at, or just before, line 2.\n    Input string too long, limit 10240 characters.\n"),
              std::string::npos)
        << output.substr(0, 2000);
    EXPECT_EQ(output.find("Syntax error"), std::string::npos) << output.substr(0, 2000);
    // An expression text has no line; it is refused as a whole.
    ClearErrors();
    ::testing::internal::CaptureStdout();
    std::string text = rendered(("1+" + digits).c_str());
    std::string printed = ::testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // result begins with the error mark.
    EXPECT_EQ(text.rfind("<error", 0), 0u) << text.substr(0, 100);
    EXPECT_NE(printed.find("Input string too long"), std::string::npos) << printed.substr(0, 2000);
    EXPECT_EQ(printed.find("In file"), std::string::npos) << printed.substr(0, 2000);
}
