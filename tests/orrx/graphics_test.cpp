// The graphics server's plot stream against a stand-in server: the order of
// the declarations, the data records in both forms, the state machine's
// errors and END carrying them, and the recorder without a server.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "orrx/graphics.h"
#include "server_peer.h"

namespace {

const std::string kGraphics = "700@h";

// The eight bytes of the double as they lie in memory, which is how a GRAPHICS_BINARY record
// carries it, with no change of byte order.
std::string bytes_of(double value) { return std::string(reinterpret_cast<const char *>(&value), 8); }

// A Pareto chart of a design of experiments: per response one group whose
// factors are the sweep variable and whose effects are the one function.
void pareto_group(const char *caption, const char *user_name, const char *response,
                  const std::vector<std::pair<const char *, double>> &effects)
{
    // The calls follow the order the stream demands: sweep variable, user name, measurement,
    // function, then data. uname announces one mname and mname announces one fname by their last
    // arguments, and both promises are kept before the first record.
    ASSERT_TRUE(orrx_graphics_mgbegin());
    ASSERT_TRUE(orrx_graphics_caption(caption));
    ASSERT_TRUE(orrx_graphics_swpvar("factor", nullptr, (int)effects.size(), ORRX_GRAPHICS_CHAR,
                                     ORRX_GRAPHICS_FORM_CHAR, 1));
    ASSERT_TRUE(orrx_graphics_uname(user_name, "Pareto", nullptr, 1));
    ASSERT_TRUE(orrx_graphics_mname(response, ORRX_MEAS_SCALAR, 1));
    ASSERT_TRUE(orrx_graphics_fname("effect", "dB", ORRX_GRAPHICS_DOUBLE, ORRX_GRAPHICS_FORM_FLOAT, 1));
    for (const auto &[factor, effect] : effects) {
        // One pointer per column, sweep variables first and functions after them. A text column is
        // passed as the string itself, a number by its address.
        const void *values[] = {factor, &effect};
        ASSERT_TRUE(orrx_graphics_data(values, 0));
    }
    ASSERT_TRUE(orrx_graphics_mgend());
}

// The chunks that pareto_group() must produce for the same arguments. A null unit or name appears
// as an empty pair of quotes, so every declaration keeps its number of fields.
std::vector<std::string> pareto_declarations(const char *caption, const char *user_name, const char *response,
                                             const std::vector<std::pair<const char *, double>> &effects)
{
    std::vector<std::string> out = {
        "GRAPHICS_MGBEGIN",
        std::string("GRAPHICS_CAPTION \"") + caption + "\"",
        "GRAPHICS_SWPVAR \"factor\" \"\" \"" + std::to_string(effects.size()) +
            "\" \"TYPE_CHAR\" \"FORM_CHAR\" 1",
        std::string("GRAPHICS_UNAME \"") + user_name + "\" \"Pareto\" \"\" 1",
        std::string("GRAPHICS_MNAME \"") + response + "\" \"MEAS_SCALAR\" 1",
        "GRAPHICS_FNAME \"effect\" \"dB\" \"TYPE_DOUBLE\" \"FORM_FLOAT\" 1",
    };
    // A text ends with its NUL and the number follows directly, with no separator. For "R1" that
    // makes 16 + 2 + 1 + 8 = 27 bytes.
    for (const auto &[factor, effect] : effects)
        out.push_back(std::string("GRAPHICS_BINARY ") + factor + '\0' + bytes_of(effect));
    out.push_back("GRAPHICS_MGEND");
    return out;
}

class Graphics : public ServerPeer {
protected:
    // The server is started and a stream begun; the ACKs of BEGIN and END
    // wait in the channel already.
    void begin(int acks = 2)
    {
        // The acceptance has to be waiting before the invocation, as both run in one thread and
        // the invocation needs its answer to succeed.
        accept_invocation(kGraphics);
        ASSERT_TRUE(orrx_graphics_invoke());
        EXPECT_EQ(next().category, "INVOKE");
        EXPECT_EQ(OrrxGraphState, 1);
        for (int i = 0; i < acks; ++i)
            send(kGraphics, "ACK");
        ASSERT_TRUE(orrx_graphics_begin_data());
        Packet p = next();
        EXPECT_EQ(p.category, "BEGIN");
        EXPECT_EQ(p.payload, "GRAPHICS_DATA");
    }
    // The stream's DATA chunks (packed into one packet) and the END's payload.
    std::vector<std::string> stream_until_end(std::string *end_payload)
    {
        std::vector<std::string> out;
        // A packet without a category ends the loop too, and then end_payload keeps its old value.
        // A caller that fills it beforehand can tell a missing END from an END with no payload.
        for (Packet p = next(); !p.category.empty(); p = next()) {
            EXPECT_EQ(p.destination, kGraphics);
            if (p.category == "END") {
                *end_payload = p.payload;
                break;
            }
            EXPECT_EQ(p.category, "DATA");
            for (const std::string &chunk : chunks(p.payload))
                out.push_back(chunk);
        }
        return out;
    }
};

TEST_F(Graphics, ParetoStreamOfTwoGroupsGivesBeginTheDeclarationsInOrderAndEnd)
{
    start();
    begin();
    std::vector<std::pair<const char *, double>> gain = {{"R1", 3.25}, {"C2", -1.5}, {"L3", 0.125}};
    std::vector<std::pair<const char *, double>> noise = {{"R1", 0.5}, {"Q1", 2.0}};
    ASSERT_TRUE(orrx_graphics_identify("DOE_amp"));
    ASSERT_TRUE(orrx_graphics_mode(ORRX_GRAPHICS_PERF));
    // The part before the backslash must name the bench given to identify. "doe_AMP" is accepted
    // for "DOE_amp", and the spelling passed in is the one that is sent.
    pareto_group("Pareto of gain", "doe_AMP\\gain", "gain", gain); // bench checked without case
    pareto_group("Pareto of noise figure", "DOE_amp\\nf", "nf", noise);
    ASSERT_TRUE(orrx_graphics_end_data());
    EXPECT_EQ(OrrxGraphState, 7);

    // END is expected to carry an empty payload, so the string starts with another value to show
    // that it was really set.
    std::string end = "unset";
    std::vector<std::string> got = stream_until_end(&end);
    std::vector<std::string> expected = {"GRAPHICS_IDENTIFY \"DOE_amp\"", "GRAPHICS_MODE \"PERF\""};
    for (const std::string &s : pareto_declarations("Pareto of gain", "doe_AMP\\gain", "gain", gain))
        expected.push_back(s);
    for (const std::string &s : pareto_declarations("Pareto of noise figure", "DOE_amp\\nf", "nf", noise))
        expected.push_back(s);
    // Comparing the whole vectors checks order, number and content together, including the raw
    // bytes of the doubles.
    EXPECT_EQ(got, expected);
    EXPECT_EQ(end, "");
    EXPECT_EQ(OrrxGraphicsErrorNo, 0);
}

TEST_F(Graphics, CallOutOfOrderStopsTheStreamAndEndCarriesTheError)
{
    start();
    begin();
    ASSERT_TRUE(orrx_graphics_identify("bench"));
    // mgbegin before the mode: error 2, and the rest of the stream does nothing.
    EXPECT_FALSE(orrx_graphics_mgbegin());
    EXPECT_EQ(OrrxGraphicsErrorNo, 2);
    EXPECT_STREQ(orrx_graphics_get_error_message(), "No begin has been sent");
    // These calls fail because of the error already set and leave its number at 2, so the first
    // cause is the one that can still be read at the end.
    EXPECT_FALSE(orrx_graphics_mode(ORRX_GRAPHICS_OPT));
    EXPECT_FALSE(orrx_graphics_caption("ignored"));
    EXPECT_EQ(OrrxGraphicsErrorNo, 2);
    // The call reports failure but still writes END, so the server is not left inside an open
    // stream. The payload tells it that the data is not to be relied on.
    EXPECT_FALSE(orrx_graphics_end_data());
    EXPECT_EQ(OrrxGraphState, 7);
    std::string end;
    EXPECT_EQ(stream_until_end(&end), std::vector<std::string>{"GRAPHICS_IDENTIFY \"bench\""});
    EXPECT_EQ(end, "DATA_ERROR");

    // The next BEGIN clears the error.
    send(kGraphics, "ACK");
    ASSERT_TRUE(orrx_graphics_begin_data());
    EXPECT_EQ(OrrxGraphicsErrorNo, 0);
    EXPECT_EQ(next().category, "BEGIN");
}

TEST_F(Graphics, DeclarationCountsAndTheBenchAreChecked)
{
    struct Case {
        const char *name;
        int error;
    } cases[] = {{"measurements short of the count", 4}, {"third mname", 11}, {"fname beyond the count", 13},
                 {"uname of another bench", 16},        {"uname without backslash", 18}, {"mname before fname", 12},
                 {"uname before the last was named", 10}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        begin();
        ASSERT_TRUE(orrx_graphics_identify("b1"));
        ASSERT_TRUE(orrx_graphics_mode(ORRX_GRAPHICS_SWEEP));
        ASSERT_TRUE(orrx_graphics_mgbegin());
        int error = c.error;
        double value = 1;
        const void *values[] = {&value};
        // The expected error number also selects the calls that should cause it, so two cases in
        // this table cannot share a number.
        switch (error) {
        case 4:
            ASSERT_TRUE(orrx_graphics_uname("b1\\m", nullptr, nullptr, 1));
            ASSERT_TRUE(orrx_graphics_mname("m", ORRX_MEAS_SCALAR, 0));
            ASSERT_TRUE(orrx_graphics_mname("m2", ORRX_MEAS_SCALAR, 0)); // leaves -1 expected
            EXPECT_FALSE(orrx_graphics_data(values, 0));
            break;
        case 11:
            ASSERT_TRUE(orrx_graphics_uname("b1\\m", nullptr, nullptr, 1));
            ASSERT_TRUE(orrx_graphics_mname("m", ORRX_MEAS_SCALAR, 0));
            ASSERT_TRUE(orrx_graphics_mname("m2", ORRX_MEAS_SCALAR, 0));
            EXPECT_FALSE(orrx_graphics_mname("m3", ORRX_MEAS_SCALAR, 0));
            break;
        case 13:
            ASSERT_TRUE(orrx_graphics_uname("b1\\m", nullptr, nullptr, 1));
            ASSERT_TRUE(orrx_graphics_mname("m", ORRX_MEAS_SCALAR, 0));
            // The mname announced no function, so this first fname is the one excess call let
            // through, and the next one fails.
            ASSERT_TRUE(orrx_graphics_fname("f", nullptr, ORRX_GRAPHICS_DOUBLE, ORRX_GRAPHICS_FORM_FLOAT, 1));
            EXPECT_FALSE(orrx_graphics_fname("g", nullptr, ORRX_GRAPHICS_DOUBLE, ORRX_GRAPHICS_FORM_FLOAT, 1));
            break;
        case 16: EXPECT_FALSE(orrx_graphics_uname("b2\\m", nullptr, nullptr, 1)); break;
        case 18: EXPECT_FALSE(orrx_graphics_uname("b1", nullptr, nullptr, 1)); break;
        case 12:
            ASSERT_TRUE(orrx_graphics_uname("b1\\m", nullptr, nullptr, 2));
            // One of the two announced measurements is declared, but its function is still owed
            // when the second is begun.
            ASSERT_TRUE(orrx_graphics_mname("m", ORRX_MEAS_SCALAR, 1));
            EXPECT_FALSE(orrx_graphics_mname("m2", ORRX_MEAS_SCALAR, 1));
            break;
        case 10:
            ASSERT_TRUE(orrx_graphics_uname("b1\\m", nullptr, nullptr, 1));
            EXPECT_FALSE(orrx_graphics_uname("b1\\n", nullptr, nullptr, 1));
            break;
        }
        EXPECT_EQ(OrrxGraphicsErrorNo, error);
        EXPECT_FALSE(orrx_graphics_end_data());
        std::string end;
        stream_until_end(&end);
        EXPECT_EQ(end, "DATA_ERROR");
        // Called by hand because every round opens its own channel. gtest calls it once more after
        // the test, so it has to bear being called twice in a row.
        TearDown();
    }
}

TEST_F(Graphics, MissingValuesInTheBinaryAndTheTextForm)
{
    for (bool text : {false, true}) {
        SCOPED_TRACE(text);
        if (text)
            start({"-zoz_asciionly"});
        else
            start();
        begin();
        ASSERT_TRUE(orrx_graphics_identify("b"));
        ASSERT_TRUE(orrx_graphics_mode(ORRX_GRAPHICS_OPT));
        ASSERT_TRUE(orrx_graphics_mgbegin());
        ASSERT_TRUE(orrx_graphics_swpvar("n", nullptr, 1, ORRX_GRAPHICS_INT, ORRX_GRAPHICS_FORM_INT, 1));
        ASSERT_TRUE(orrx_graphics_swpvar("s", nullptr, 1, ORRX_GRAPHICS_CHAR, ORRX_GRAPHICS_FORM_CHAR, 1));
        ASSERT_TRUE(orrx_graphics_uname("b\\m", nullptr, nullptr, 1));
        ASSERT_TRUE(orrx_graphics_mname("m", ORRX_MEAS_SCALAR, 2));
        ASSERT_TRUE(orrx_graphics_fname("f", nullptr, ORRX_GRAPHICS_FLOAT, ORRX_GRAPHICS_FORM_FLOAT, 1));
        ASSERT_TRUE(orrx_graphics_fname("d", nullptr, ORRX_GRAPHICS_DOUBLE, ORRX_GRAPHICS_FORM_EXPONENTIAL, 1));
        int n = 42;
        float f = 0.5f;
        // The values follow the declarations: n, s, f and d. The null stands for a missing d, and
        // the blank in "x y" shows how each form keeps a text together.
        const void *values[] = {&n, "x y", &f, nullptr};
        ASSERT_TRUE(orrx_graphics_data(values, 0));
        ASSERT_TRUE(orrx_graphics_mgend());
        ASSERT_TRUE(orrx_graphics_end_data());
        std::string end;
        std::vector<std::string> got = stream_until_end(&end);
        // Identify, mode, mgbegin, two sweep variables, uname, mname and two fnames take the
        // places 0 to 8. The record is therefore number 9 and mgend number 10.
        ASSERT_EQ(got.size(), 11u);
        std::string record = got[9];
        if (text) {
            // The integer is set right in a field of 11 characters, nine blanks and "42". The text
            // is quoted because of its blank, and a word takes the place of the missing number.
            EXPECT_EQ(record, "GRAPHICS_DATA " + std::string(9, ' ') + "42 \"x y\" 0.5 GRAPHICS_NULL");
        } else {
            std::string expected = "GRAPHICS_BINARY ";
            int32_t n32 = 42;
            expected.append(reinterpret_cast<const char *>(&n32), 4);
            // Four bytes for three characters: the terminating NUL is part of the record and marks
            // where the text ends.
            expected.append("x y", 4);
            expected.append(reinterpret_cast<const char *>(&f), 4);
            // The missing double still takes its eight bytes, which keeps the record at 16 + 4 + 4
            // + 4 + 8 = 36. ASSERT, because the memcpy below reads those last eight.
            ASSERT_EQ(record.size(), expected.size() + 8);
            EXPECT_EQ(record.substr(0, expected.size()), expected);
            double missing;
            std::memcpy(&missing, record.data() + expected.size(), 8);
            // A NaN has many bit patterns and is unequal even to itself, so the value is tested by
            // its kind and not compared.
            EXPECT_TRUE(std::isnan(missing));
        }
        TearDown();
    }
}

TEST_F(Graphics, ServerCallsAndTheirErrors)
{
    start();
    EXPECT_FALSE(orrx_graphics_kill());
    EXPECT_EQ(OrrxGraphicsErrorNo, 8);
    EXPECT_STREQ(orrx_graphics_get_error_message(), "No Graphics Server to kill");
    start();
    accept_invocation(kGraphics);
    ASSERT_TRUE(orrx_graphics_invoke());
    next();
    // identify before begin_data: error 2; the stream's calls do nothing and
    // END goes with "DATA_ERROR", answering 0.
    EXPECT_FALSE(orrx_graphics_identify("b"));
    EXPECT_EQ(OrrxGraphicsErrorNo, 2);
    EXPECT_FALSE(orrx_graphics_mode(ORRX_GRAPHICS_OPT));
    // No BEGIN was sent in this stream, so a single ACK is enough, the one for END.
    send(kGraphics, "ACK");
    EXPECT_FALSE(orrx_graphics_end_data());
    Packet end = next();
    EXPECT_EQ(end.category, "END");
    EXPECT_EQ(end.payload, "DATA_ERROR");
    EXPECT_FALSE(orrx_graphics_invoke());
    EXPECT_EQ(OrrxGraphicsErrorNo, 7);
    EXPECT_STREQ(orrx_graphics_get_error_message(), "Already invoked the Graphics Server");
    EXPECT_TRUE(quiet(peer()));

    send(kGraphics, "ACK");
    ASSERT_TRUE(orrx_graphics_clear(OrrxGraphID, "plot1"));
    EXPECT_EQ(next().payload, "GRAPHICS_CLEAR plot1");
    send(kGraphics, "ACK");
    send(kGraphics, "DONE", "opened the graphics window");
    // Twelve bytes hold eleven characters and the NUL, so "opened the graphics window" is cut
    // after "opened the " and is still terminated.
    char reply[12];
    ASSERT_TRUE(orrx_graphics_open(OrrxGraphID, reply, sizeof reply));
    EXPECT_EQ(next().payload, "GRAPHICS_OPEN");
    EXPECT_STREQ(reply, "opened the ");
    // No ACK was written for this call: the directory goes out as a plain DATA packet outside a
    // stream, and nothing is awaited in return.
    ASSERT_TRUE(orrx_graphics_chdir("/data/plots"));
    Packet chdir = next();
    EXPECT_EQ(chdir.category, "DATA");
    EXPECT_EQ(chdir.payload, "CHDIR /data/plots");

    EXPECT_EQ(orrx_graph_strncmp_case_insen("Bench", "bENCH", 5), 0);
    // A null string sorts before a real one. The two lines below show the length limit: "ab" and
    // "ac" differ within two characters but are equal within one.
    EXPECT_LT(orrx_graph_strncmp_case_insen(nullptr, "a", 1), 0);
    EXPECT_NE(orrx_graph_strncmp_case_insen("ab", "ac", 2), 0);
    EXPECT_EQ(orrx_graph_strncmp_case_insen("ab", "ac", 1), 0);

    // The server answers the KILL with an error, and the call still succeeds and moves the state
    // to 8.
    send(kGraphics, "SRVR_ERR");
    ASSERT_TRUE(orrx_graphics_kill());
    EXPECT_EQ(next().category, "KILL");
    EXPECT_EQ(OrrxGraphState, 8);
}

// The stop check takes no arguments, so the test steers it through this variable.
int stopRequested = 0;
int stop_requested() { return stopRequested; }

TEST_F(Graphics, BusyServerDelaysTheBeginUntilItTakesItOrAStopComes)
{
    for (int stop : {0, 1}) {
        SCOPED_TRACE(stop);
        start();
        accept_invocation(kGraphics);
        ASSERT_TRUE(orrx_graphics_invoke());
        next();
        stopRequested = stop;
        orrx_graphics_set_stop_check(stop_requested);
        // The first BEGIN is refused as busy and the ACK is meant for a second one. Without a stop
        // the call tries again and ends in state 2; with a stop it returns 0 after the first
        // BEGIN, and the ACK is left unread.
        send(kGraphics, "NAK", "BUSY");
        send(kGraphics, "ACK");
        EXPECT_EQ(orrx_graphics_begin_data(), stop ? 0 : 1);
        EXPECT_EQ(next().category, "BEGIN");
        if (stop) {
            EXPECT_EQ(OrrxGraphicsErrorNo, 9);
            EXPECT_TRUE(quiet(peer()));
        } else {
            EXPECT_EQ(next().category, "BEGIN"); // tried again a second later
            EXPECT_EQ(OrrxGraphState, 2);
        }
        TearDown();
    }
}

// Without a messaging channel the recorder keeps the stream in order.
TEST(GraphicsRecorder, KeepsTheCallSequenceWhenNoServerIsThere)
{
    // Clears what earlier tests in this process left in the library, so that invoke fails with
    // error 1 for want of a channel until recording is switched on.
    reinit_orrx();
    EXPECT_FALSE(orrx_graphics_invoke());
    EXPECT_EQ(OrrxGraphicsErrorNo, 1);
    orrx_graphics_set_recording(true);
    ASSERT_TRUE(orrx_graphics_invoke());
    EXPECT_TRUE(orrx_graphics_recording_active());
    ASSERT_TRUE(orrx_graphics_begin_data());
    ASSERT_TRUE(orrx_graphics_identify("doe"));
    ASSERT_TRUE(orrx_graphics_mode(ORRX_GRAPHICS_PERF));
    ASSERT_TRUE(orrx_graphics_mgbegin());
    ASSERT_TRUE(orrx_graphics_uname("doe\\y", nullptr, nullptr, 1));
    ASSERT_TRUE(orrx_graphics_mname("y", ORRX_MEAS_SCALAR, 1));
    ASSERT_TRUE(orrx_graphics_fname("mean", nullptr, ORRX_GRAPHICS_DOUBLE, ORRX_GRAPHICS_FORM_FLOAT, 1));
    double mean = 2.5;
    const void *values[] = {&mean};
    ASSERT_TRUE(orrx_graphics_data(values, 0));
    ASSERT_TRUE(orrx_graphics_mgend());
    // The refused call adds no message, but it does set the error, so end_data fails and the
    // record closes with "DATA_ERROR" where a stream without errors has an empty text.
    EXPECT_FALSE(orrx_graphics_mgend()); // out of order: kept out of the record
    ASSERT_FALSE(orrx_graphics_end_data());
    // A reference to the library's own list and not a copy, so it is used up before reinit_orrx()
    // empties the record at the end.
    const std::vector<OrrxGraphicsMessage> &calls = orrx_graphics_recorded();
    std::vector<std::string> texts;
    for (const OrrxGraphicsMessage &m : calls)
        texts.push_back(m.text);
    std::vector<std::string> expected = {"GRAPHICS_DATA",
                                         "GRAPHICS_IDENTIFY \"doe\"",
                                         "GRAPHICS_MODE \"PERF\"",
                                         "GRAPHICS_MGBEGIN",
                                         "GRAPHICS_UNAME \"doe\\y\" \"\" \"\" 1",
                                         "GRAPHICS_MNAME \"y\" \"MEAS_SCALAR\" 1",
                                         "GRAPHICS_FNAME \"mean\" \"\" \"TYPE_DOUBLE\" \"FORM_FLOAT\" 1",
                                         "GRAPHICS_BINARY " + bytes_of(2.5),
                                         "GRAPHICS_MGEND",
                                         "DATA_ERROR"};
    EXPECT_EQ(texts, expected);
    // The element checks below need a list that is not empty and has an entry 3. ASSERT keeps them
    // from running on a shorter one.
    ASSERT_EQ(calls.size(), expected.size());
    EXPECT_EQ(calls.front().category, ORRX_BEGIN);
    EXPECT_EQ(calls[3].category, ORRX_DATA);
    EXPECT_EQ(calls.back().category, ORRX_END);
    reinit_orrx();
    EXPECT_TRUE(orrx_graphics_recorded().empty());
}

} // namespace
