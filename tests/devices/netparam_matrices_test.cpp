// The shared matrix routines of the n-ports: whole-matrix and impedance
// loading, reciprocal triangles, refused shapes.
#include "netdevices_fixture.h"

namespace {

// Each case loads into a newly allocated matrix, so what one case writes cannot satisfy the next.
// With the reciprocal flag the values fill one triangle and are mirrored: for two ports 1, 2, 3, 4
// gives the rows 1 2 and 2 3, leaving the 4 unused. Six values would cover the triangle of three
// ports, yet that case is refused.
TEST(PortMatrices, LoadPortsShapes)
{
    const char *improper = "Improper dimension for `%s'.\n";
    struct Case {
        int n;
        bool reciprocal;
        std::vector<double> values; // empty: the scalar 0.5
        std::vector<double> expected; // row-major; empty: refused
    } cases[] = {
        {1, false, {}, {0.5}},
        {2, false, {}, {}},
        {2, false, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {2, true, {1, 2, 3, 4}, {1, 2, 2, 3}},
        {3, true, {1, 2, 3, 4, 5, 6}, {}},
        {2, false, {1, 2, 3}, {}},
    };
    for (Case &t : cases) {
        PortMatrix m;
        ASSERT_EQ(AllocateMatrix(&m, t.n), 0);
        std::vector<double> values = t.values;
        int size;
        // The value points into `values` and at `size`, so both must outlive the LoadPorts call.
        ip_pvalue v = values.empty() ? real_value(0.5) : real_values(values, size);
        const char *message = LoadPorts(&m, &v, t.reciprocal);
        if (t.expected.empty()) {
            EXPECT_STREQ(message, improper);
            // Nothing was written: the entries are still absent.
            EXPECT_EQ(m.rows[0][0], nullptr);
        } else {
            EXPECT_EQ(message, nullptr);
            for (int r = 0; r < t.n; ++r)
                for (int c = 0; c < t.n; ++c)
                    EXPECT_EQ(matrix_entry(m, r, c), cplx(t.expected[(size_t)(r * t.n + c)]));
        }
        FreePortMatrix(&m);
    }
}

// Four values are the right count for two ports, so the refusal comes from ndims being 2.
TEST(PortMatrices, TwoDimensionalArrayIsRefused)
{
    PortMatrix m;
    ASSERT_EQ(AllocateMatrix(&m, 2), 0);
    std::vector<double> values = {1, 2, 3, 4};
    int dims[2] = {2, 2};
    ip_pvalue v{};
    v.type = SYM_REAL;
    v.ndims = 2;
    v.dims = dims;
    v.value.array = values.data();
    EXPECT_STREQ(LoadPorts(&m, &v, 0), "Improper dimension for `%s'.\n");
    FreePortMatrix(&m);
}

TEST(PortMatrices, LoadZ0)
{
    cplx z[3] = {1, 2, 3};
    ip_pvalue scalar = real_value(75);
    EXPECT_EQ(LoadZ0(z, 3, &scalar), nullptr);
    for (cplx x : z)
        EXPECT_EQ(x, cplx(75));
    std::vector<double> two = {10, 20}, four = {1, 2, 3, 4};
    int size;
    ip_pvalue shorter = real_values(two, size);
    EXPECT_STREQ(LoadZ0(z, 3, &shorter), "Improper dimension for `%s'.\n");
    int size4;
    ip_pvalue longer = real_values(four, size4);
    EXPECT_EQ(LoadZ0(z, 3, &longer), nullptr);
    // The scalar load left 75 in the entries, so a 3 here shows that the array was read; its
    // fourth value has no entry to go to.
    EXPECT_EQ(z[2], cplx(3));
}

} // namespace
