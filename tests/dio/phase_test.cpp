// Phase unwrapping of magnitude-angle leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dio/dio.h"

namespace {

// Builds a one-leaf variable in memory with one row per given angle, lets a test run smooth_phase
// on it in place, and reads the angles back through angles(). The same numbers go into a complex
// and a real dependent, so a test can see that only the complex one changes.
struct PhaseLeaf {
    ZVdataManager *manager = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_MEMORY, nullptr));
    ZVvar *variable = nullptr;
    ZVdataNode *leaf = nullptr;

    explicit PhaseLeaf(const std::vector<double> &angles)
    {
        ZVvariableList *independents = ZVvariableList_new();
        ZVvarlist_add_variable(independents, "freq", ZV_REAL, 0);
        ZVvariableList *dependents = ZVvariableList_new();
        ZVvarlist_add_variable(dependents, "S[1,1]", ZV_COMPLEX, 0);
        ZVvarlist_add_variable(dependents, "gain", ZV_REAL, 0);
        int error = 0;
        variable = ZVvar_new("SDATA", manager, 0, independents, dependents, 1, &error);
        leaf = variable ? variable->top_node : nullptr;
        // An ASSERT cannot return from a constructor, so a failed build shows only as a null leaf,
        // which a test has to check before using the rows.
        if (!leaf)
            return;
        ZVvar_start_change(leaf);
        for (size_t i = 0; i < angles.size(); ++i) {
            ZVdataElement *x = ZVdataNode_get_indepdata_offset(leaf, int(i));
            x->value.real = 1e9 * double(i + 1);
            x->assigned = 1;
            ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, int(i));
            // The pair holds magnitude and angle in degrees, not real and imaginary parts.
            cells[0].value.complex_value[0] = 1.0;
            cells[0].value.complex_value[1] = angles[i];
            cells[0].assigned = 1;
            cells[1].value.real = angles[i]; // a real dependent is never touched
            cells[1].assigned = 1;
        }
        ZVvar_end_change(leaf);
    }
    ~PhaseLeaf()
    {
        // The variable was created with this manager, so it is deleted first.
        ZVvar_delete(variable);
        ZVdataManager_delete(manager);
    }
    // Column 0 gives the complex dependent's angles, any other value the real dependent.
    std::vector<double> angles(int which) const
    {
        std::vector<double> out;
        for (int i = 0; i < ZVdataNode_point_count(leaf); ++i) {
            ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, i);
            out.push_back(which == 0 ? cells[0].value.complex_value[1] : cells[1].value.real);
        }
        return out;
    }
};

TEST(SmoothPhase, UnwrapsAcrossTheBranchCut)
{
    // The phase turns steadily through two branch cuts ten rows apart.
    const std::vector<double> raw = {170, -170, -150, -110, -70, -30, 10, 50, 90, 130, 170, -170};
    PhaseLeaf data(raw);
    ASSERT_NE(data.leaf, nullptr);
    int on = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(smooth_phase(data.variable, data.leaf, &on), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Each wrap adds 360 to all later rows: -170 becomes 190, and after the second wrap the last
    // -170 becomes -170 + 720 = 550. Whole degrees are exact in a double, so plain equality holds.
    EXPECT_EQ(data.angles(0), (std::vector<double>{170, 190, 210, 250, 290, 330, 370, 410, 450, 490, 530, 550}));
    EXPECT_EQ(data.angles(1), raw);
}

TEST(SmoothPhase, CloseWrapsWarn)
{
    PhaseLeaf data({170, -170, 170, -170});
    int on = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(smooth_phase(data.variable, data.leaf, &on), 0);
    std::string warning = testing::internal::GetCapturedStderr();
    // The offset goes to 360, back to 0 and to 360 again. The rows are still unwrapped and the
    // call still returns 0; the doubt shows only on stderr.
    EXPECT_EQ(data.angles(0), (std::vector<double>{170, 190, 170, 190}));
    EXPECT_NE(warning.find("\nWarning:  For variable `S[1,1]' of `SDATA' between rows 2 and 3:\nPoints too widely "
                           "separated for accurate interpolation of phase data"),
              std::string::npos)
        << warning;
}

TEST(SmoothPhase, ActsOnlyWhenAskedOrOnMagnitudeAngleData)
{
    PhaseLeaf data({170, -170});
    int off = 0;
    EXPECT_EQ(smooth_phase(data.variable, data.leaf, &off), 0);
    // A null flag leaves the choice to the leaf's attributes, and no data_format is set yet.
    EXPECT_EQ(smooth_phase(data.variable, data.leaf, nullptr), 0);
    EXPECT_EQ(data.angles(0), (std::vector<double>{170, -170}));
    ZVattribute_add_variable(&data.leaf->attributes, "data_format", "ma");
    EXPECT_EQ(smooth_phase(data.variable, data.leaf, nullptr), 0);
    // With the same null flag, the "ma" attribute alone turns unwrapping on: -170 + 360 = 190.
    EXPECT_EQ(data.angles(0), (std::vector<double>{170, 190}));
}

} // namespace
