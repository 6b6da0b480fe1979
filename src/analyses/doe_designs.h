// The experimental designs of the design-of-experiments controller: which
// design a type, a mode and a factor count choose, its number of runs and the
// coded value (-1, 0, +1 or the axial distance) of each factor in each run.
#pragma once
#include <string>
#include <vector>

enum DoeDesignKind { kDoeNoDesign = 0, kDoeFactorial = 1, kDoePlackettBurman = 2, kDoeSensitivity = 3 };
enum DoeType { kDoeSensitivities = 1, kDoeScreening = 2, kDoeCentralComposite = 3, kDoeCustom = 4 };

struct DoeDesign {
    int kind = kDoeNoDesign;
    int center_points = 0;
    bool central_composite = false;
    int factors = 0;     // k: the factorial's factors, the sensitivity's factors
    int fraction = 0;    // p: the factorial's generated factors
    int resolution = 0;  // the factorial's resolution
    const char *const *generators = nullptr; // p words over A, B, ... (factorial)
    int runs = 0;        // N of a Plackett-Burman design
    const char *row = nullptr; // its generating row (cyclic)
    bool doubled = false;      // built from the design of N/2 runs
};

// Chooses the design; false with the message (its text as the controller
// reports it) when none exists. `scale` is 9.4e-8 for small-epsilon
// sensitivities, else 1.
bool doe_choose_design(int type, int mode, int factors, int center_points, DoeDesign *design, double *scale,
                       std::string *message);
int doeGetNumberOfRuns(const DoeDesign &design);
// The coded value of factor position `factor` (1-based) in run `run` (1-based).
double doeGetFactorValue(int run, int factor, const DoeDesign &design);
// The resolution of a fractional factorial (3 for Plackett-Burman); 0 for none.
int doeGetResolution(const DoeDesign &design);
std::string doeGetDesignTypeAsString(const DoeDesign &design);
const char *doeGetResolutionAsString(const DoeDesign &design);
const char *doeConvertResolutionToString(int resolution);
// The design's identity: the XOR over the factors of each one's string number
// made from its name and number.
unsigned doe_magic_number(const std::vector<std::string> &names, const std::vector<int> &numbers);
// The output name of a factor's coded value: Acode .. Zcode, A2code ...
std::string doe_code_name(int factor_number);
