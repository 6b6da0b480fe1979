// The netlist listing and the re-initialisation of the device units.
#include <sstream>

#include "device_fixture.h"
#include "utils/units.h"

namespace {

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

std::string formatted(double value, const char *unit)
{
    char text[128];
    return ExtractUnits(text, value, unit, -1);
}

TEST(NetlistListing, ListsModelsInstancesAndNonZeroParameters)
{
    DeviceCircuit c(3);
    c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", 50), real(4, "TC1", 0), integer(6, "Noise", 0)});
    ModelKnot *sheet = c.add_model(&gResistorWithModelDescriptor, "sheet", {real(1002, "Rsh", 100)});
    c.add(&gResistorWithModelDescriptor, "RM", {3, 0}, {real(1, "R", 10)}, sheet);
    c.set_up();
    testing::internal::CaptureStdout();
    print_netlist();
    std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStdout());
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[1], "Begin Netlist");
    // TC1 = 0, Noise = no and Secured (which gives no value) are left out;
    // the temperatures stand in the Celsius they are given in (the circuit's
    // 25 C, the nominal 25 C), not in the kelvin they are held in.
    std::string r1 = "R:R1 1 2  R=" + formatted(50, "Ohms") + "  Temp=" + formatted(25, "C") +
                     "  Tnom=" + formatted(25, "C");
    EXPECT_EQ(lines[3], r1);
    EXPECT_EQ(lines[4], "model sheet R_Model  Rsh=" + formatted(100, "Ohms/square") + "  Tnom=" +
                            formatted(25, "C"));
    EXPECT_EQ(lines[5].rfind("R_Model  sheet:RM 3 0  R=" + formatted(10, "Ohms"), 0), 0u);
    EXPECT_EQ(lines[lines.size() - 2], "End Netlist");
}

TEST(NetlistListing, FoldsLongItemsAtEightyColumns)
{
    DeviceCircuit c(2);
    std::string long_path(60, 'x');
    c.add(&gCurrentSourceDescriptor, long_path.c_str(), {1, 2}, {real(1, "Idc", 1), real(8, "I_Noise", 2)});
    std::string huge_path(90, 'y');
    c.add(&gCurrentSourceDescriptor, huge_path.c_str(), {1, 0}, {real(1, "Idc", 3)});
    c.set_up();
    testing::internal::CaptureStdout();
    print_netlist();
    std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStdout());
    // The 90-character head stands alone on its line with the backslash.
    EXPECT_EQ(lines[3], "I_Source:" + huge_path + "\\");
    EXPECT_EQ(lines[4], " 1 0  Idc=" + formatted(3, "A"));
    // The other item: every written line but the last is 80 characters and a backslash.
    EXPECT_EQ(lines[5].size(), 81u);
    EXPECT_EQ(lines[5].back(), '\\');
    EXPECT_EQ(lines[5].rfind("I_Source:" + long_path + " 1 2", 0), 0u);
    EXPECT_EQ(lines[6], "  Idc=" + formatted(1, "A") + "  I_Noise=" + formatted(2, "A"));
}

TEST(NetlistListing, EmptyCircuitListsOnlyTheFrame)
{
    DeviceCircuit c(0);
    testing::internal::CaptureStdout();
    print_netlist();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nBegin Netlist\n\n\nEnd Netlist\n\n");
}

} // namespace
