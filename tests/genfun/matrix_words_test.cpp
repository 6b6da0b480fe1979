// inverse, transpose and identity through measurement equations on an
// unswept 2 x 2 group W[i,j] = [[4, 7], [2, 6]]: det 10, so the inverse is
// [[0.6, -0.7], [-0.2, 0.4]] by the adjugate, and W inverse(W) = I.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "word_scripts.h"

namespace {
ZVvar *w_matrix(ZVdataManager *manager)
{
    ZVvar *v = make_variable(manager, "wm", {{"__i", ZV_NONEXISTENT}},
                             {{"W[1,1]", ZV_REAL}, {"W[1,2]", ZV_REAL}, {"W[2,1]", ZV_REAL}, {"W[2,2]", ZV_REAL}});
    const double w[] = {4, 7, 2, 6};
    if (v)
        write_point(v->top_node, 0, 0, [&](ZVdataElement *b) {
            for (int k = 0; k < 4; ++k)
                set_real(b[k], w[k]);
        });
    return v;
}

class MatrixWords : public WordScripts {
  protected:
    void SetUp() override
    {
        WordScripts::SetUp();
        variables = {w_matrix};
    }
};

TEST_F(MatrixWords, InverseOfATwoByTwo)
{
    evaluate({"m = inverse(W)", "m = W * inverse(W)", "m = transpose(W)", "m = identity(2) - W * inverse(W)"});
    ASSERT_EQ(results.size(), 4u) << output;
    expect_near_all(results[0].re, {0.6, -0.7, -0.2, 0.4}, "inverse", 1e-15);
    expect_near_all(results[1].re, {1, 0, 0, 1}, "W inverse(W)", 1e-15);
    expect_near_all(results[2].re, {4, 2, 7, 6}, "transpose");
    expect_near_all(results[3].re, {0, 0, 0, 0}, "I - W inverse(W)", 1e-15);
}
} // namespace
