// The package's design-of-experiments engine: the coded designs of the
// algorithm ids 2 to 6, the run of every test case and the analysis of
// variance of each response over the main effects and their interactions.
#pragma once

#include <string>
#include <vector>

struct OptJob;

enum OpkDoeDesign {
    kOpkPlackettBurman = 2, kOpkFractionalFactorial = 3, kOpkCentralComposite = 4, kOpkBoxBehnken = 5,
    kOpkThreeLevel = 6
};

// A coded design: one row per test case of the main-effect columns, and the
// design columns the factors take (a generated column of a fraction is the
// product of the base columns its generator names).
struct DoeDesign {
    int id = 0;
    std::string name;
    int factors = 0;
    int levels = 0;
    int runs = 0;
    int main_columns = 0;                     // the columns analysed as main effects
    std::vector<int> codes;                   // runs x main_columns; +-2 stands for +-alpha
    std::vector<std::vector<int>> generators; // per generated factor column: its base columns
    double alpha = 1;
    bool three_way = false;
    // The coded level of factor column `factor` (0-based) in run `run`,
    // +-alpha for the star points of the central composite design.
    double factor_code(int run, int factor) const;
    int code(int run, int column) const { return codes[(size_t)run * (size_t)main_columns + (size_t)column]; }
};

// Builds the design of `id` over `factors` factors, p generated columns for
// the fraction; false with the reason when no design exists or it would be
// too large to run.
bool doe_build_design(int id, int factors, int p, DoeDesign *design, std::string *message);
// The level codes of a level count: -1, +1; -1, 0, +1; -2 .. +2.
std::vector<int> doe_level_codes(int levels);

// One response of an experiment: its values per test case and its analysis.
struct DoeResponse {
    std::string name;
    std::vector<double> values;
    double correction = 0, total = 0;  // S^2 / n and the total sum of squares
    std::vector<double> sums_of_squares; // per effect
    std::vector<double> ratios;          // per effect, SS / SS_total
    std::vector<std::vector<double>> level_averages; // per effect, per level code
    std::vector<int> order;              // effects by ratio, largest first
};

struct DoeEffect {
    std::string name;          // A, AB, ABC
    std::vector<int> members;  // its main-effect columns
};

struct DoeResult {
    DoeDesign design;
    std::vector<DoeEffect> effects;
    std::vector<DoeResponse> responses;
};

// The analysis of variance of the responses over the design; false with the
// reason (a response that does not vary) when it cannot be made.
bool doe_analyse(DoeResult *result, std::string *message);
// The result of the last completed experiment (empty before one), and why
// the last one failed (empty when it did not).
const DoeResult &OPK_doe_result();
const std::string &OPK_doe_message();
int kv_doe(OptJob *job);
// Where kv_doe writes its report; empty: none.
void OPK_set_doe_report_path(const char *path);
void reinit_doe();
