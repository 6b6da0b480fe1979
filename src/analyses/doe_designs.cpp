// The design calculus of the design-of-experiments controller: the tables of
// two-level fractional factorials (with the generators of their added factors)
// and Plackett-Burman designs, the choice of a design and its coded values.
#include "analyses/doe_designs.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Chooses an experimental design for a number of factors and computes the coded value of any
// factor in any run. doe_choose_design fills a DoeDesign from two constant tables, and the other
// functions work from that value alone, so no list of runs is stored. Runs and factors count from
// 1, and the centre runs come last. The design points into the tables for its generators and its
// Plackett-Burman row, so the entries must stay in place. The table order matters, as both
// searches return their first match.
struct FactorialEntry {
    int k, p, resolution;
    const char *generators[10];
};

// In this order: for each factor count, the smaller designs first.
const FactorialEntry kFactorialDesigns[] = {
    {1, 0, 5, {}},
    {2, 0, 5, {}},
    {3, 1, 3, {"AB"}},
    {3, 0, 5, {}},
    {4, 1, 4, {"ABC"}},
    {4, 0, 5, {}},
    {5, 2, 3, {"AB", "AC"}},
    {5, 1, 5, {"ABCD"}},
    {6, 3, 3, {"AB", "AC", "BC"}},
    {6, 2, 4, {"ABC", "BCD"}},
    {6, 1, 6, {"ABCDE"}},
    {7, 4, 3, {"AB", "AC", "BC", "ABC"}},
    {7, 3, 4, {"ABC", "BCD", "ACD"}},
    {7, 2, 4, {"ABCD", "ABDE"}},
    {7, 1, 7, {"ABCDEF"}},
    {8, 4, 4, {"BCD", "ACD", "ABC", "ABD"}},
    {8, 3, 4, {"ABC", "ABD", "BCDE"}},
    {8, 2, 5, {"ABCD", "ABEF"}},
    {8, 1, 8, {"ABCDEFG"}},
    {9, 5, 3, {"ABC", "BCD", "ACD", "ABD", "ABCD"}},
    {9, 4, 4, {"BCDE", "ACDE", "ABDE", "ABCE"}},
    {9, 3, 4, {"ABCD", "ACEF", "CDEF"}},
    {9, 2, 6, {"ACDFG", "BCEFG"}},
    {10, 6, 3, {"ABC", "BCD", "ACD", "ABD", "ABCD", "AB"}},
    {10, 5, 4, {"ABCD", "ABCE", "ABDE", "ACDE", "BCDE"}},
    {10, 4, 4, {"BCDF", "ACDF", "ABDE", "ABCE"}},
    {10, 3, 5, {"ABCG", "BCDE", "ACDF"}},
    {11, 7, 3, {"ABC", "BCD", "ACD", "ABD", "ABCD", "AB", "AC"}},
    {11, 6, 4, {"ABC", "BCD", "CDE", "ACD", "ADE", "BDE"}},
    {11, 5, 4, {"CDE", "ABCD", "ABF", "BDEF", "ADEF"}},
    {11, 4, 5, {"ABCG", "BCDE", "ACDF", "ABCDEFG"}},
    {11, 3, 6, {"ABCDE", "ABCFG", "ABDFH"}},
    {12, 8, 3, {"AB", "AC", "BC", "AD", "BD", "CD", "ACD", "ABCD"}},
    {12, 7, 4, {"ABC", "ABD", "ACD", "ABE", "ACE", "ADE", "ABCDE"}},
    {12, 6, 4, {"ABCD", "ACE", "BDF", "ACDF", "ABEF", "BCEF"}},
    {12, 5, 4, {"ABF", "CDEG", "ACDFG", "BCEFG", "ABDEFG"}},
    {12, 4, 6, {"ABCDE", "ABCFG", "ABDFH", "ACEGH"}},
    {13, 9, 3, {"AB", "AC", "BC", "AD", "BD", "CD", "ACD", "BCD", "ABCD"}},
    {13, 8, 4, {"ABC", "ABD", "ACD", "ABE", "ACE", "BCE", "ADE", "ABCDE"}},
    {13, 7, 4, {"ABCD", "ACE", "BDF", "ACDF", "ABEF", "BCEF", "ABCDEF"}},
    {13, 6, 4, {"ABCD", "ABEF", "CDG", "ACEG", "ADFG", "ABCDEFG"}},
    {13, 5, 5, {"ABCD", "AEFG", "BCEFH", "BDEGH", "ACDFGH"}},
    {14, 10, 3, {"AB", "AC", "BC", "AD", "BD", "ABD", "CD", "ACD", "BCD", "ABCD"}},
    {14, 9, 4, {"ABC", "ABD", "ABE", "ACE", "BCE", "ADE", "BDE", "CDE", "ABCDE"}},
    {14, 8, 4, {"ABC", "ADE", "BDE", "ACF", "BCF", "ABDF", "ABEF", "ABCDEF"}},
};

// One cyclic design: `row` holds the signs of the first run, read at positions 0 to runs - 2. The
// last run is all minus and is produced by the code, not stored.
struct PlackettBurmanEntry {
    int runs;
    const char *row; // null: doubled from the design of half the runs
};

// Sorted by rising run count, which first_plackett_burman relies on to find the smallest design.
// An entry without a row needs another entry with half its runs: 40 uses 20, 64 uses 32, 88 uses
// 44 and 96 uses 48.
const PlackettBurmanEntry kPlackettBurmanDesigns[] = {
    {4, "++-"},
    {8, "+++-+--"},
    {12, "++-+++---+-"},
    {16, "++++-+-++--+---"},
    {20, "++--++++-+-+----++-"},
    {24, "+++++-+-++--++--+-+----"},
    {32, "----+-+-+++-++---+++++--++-+--+"},
    {40, nullptr},
    {44, "++--+-+--+++-+++++---+-+++-----+---++-+-++-"},
    {48, "+++++-++++--+-+-+++--+--++-++---+-+-++----+----"},
    {60, "++-+++-+-+--+--+++-++++--+++++-----++----+---++-++-+-+---+-"},
    {64, nullptr},
    {68, "++--+-+--++---++++-+-++++++--+---+-+++-++------+-+----+++--++-+-++-"},
    {72, "+++++++-+++-+--++-+++---++-+-++-+---+++-+--+-+--+++---+--++-+---+------"},
    {80, "+++-++--++++-+--+-++++++-++----++---+-+-+-+-+++--++++--+------+-++-+----++--+--"},
    {84, "++-++--+-++++---++---+-+-+++++++-+--+++-++--+---++-+-------+-+-+++--+++----+-++--+-"},
    {88, nullptr},
    {96, nullptr},
};

// The table lists the smaller designs of a factor count first, so the first match is also the
// cheapest: 7 factors at resolution 4 give 16 runs (2^(7-3)), at resolution 5 they give 64
// (2^(7-1)). Null when the table has no such entry, as for more than 14 factors.
const FactorialEntry *first_factorial(int factors, int least_resolution)
{
    for (const FactorialEntry &entry : kFactorialDesigns)
        if (entry.k == factors && entry.resolution >= least_resolution)
            return &entry;
    return nullptr;
}

// The first Plackett-Burman design of more runs than factors.
const PlackettBurmanEntry *first_plackett_burman(int factors)
{
    // The comparison is strict because a design of n runs has n - 1 columns: 11 factors fit 12
    // runs, 12 factors need 16. From 96 factors on there is no entry.
    for (const PlackettBurmanEntry &entry : kPlackettBurmanDesigns)
        if (entry.runs > factors)
            return &entry;
    return nullptr;
}

// A null entry means the full factorial, with no generators and a resolution of 0. The generators
// are not copied; the pointer leads into the constant table.
void set_factorial(DoeDesign *design, int k, const FactorialEntry *entry)
{
    design->kind = kDoeFactorial;
    design->factors = k;
    design->fraction = entry ? entry->p : 0;
    design->resolution = entry ? entry->resolution : 0;
    design->generators = entry ? entry->generators : nullptr;
}

void set_plackett_burman(DoeDesign *design, const PlackettBurmanEntry *entry)
{
    design->kind = kDoePlackettBurman;
    design->runs = entry->runs;
    design->row = entry->row;
    design->doubled = entry->row == nullptr;
}

std::string format(const char *text, int a = 0, int b = 0)
{
    // Messages with a single %d get both numbers all the same; snprintf ignores arguments the
    // format does not use.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, text, a, b);
    return buffer;
}

// Base factor of a generator letter: 'A' is 1; lower-case letters continue after 'Z'.
int letter_number(char letter) { return letter >= 'a' ? letter - 'a' + 27 : letter - 'A' + 1; }

// Coded value, +1 or -1, of one column in one run. Cyclic designs shift the first row by one place
// per run; doubled ones call this function again for the design of half the size.
double plackett_burman_value(int run, int factor, int runs, const char *row, bool doubled)
{
    if (!doubled) {
        if (run == runs)
            return -1;
        int period = runs - 1;
        // The remainder of a negative number is negative in C++, so the period is added and the
        // remainder taken again. With 4 runs and the row ++-, run 2 and factor 1 give -1, which
        // becomes position 2, a minus.
        int position = ((factor - run) % period + period) % period;
        return row[position] == '+' ? 1 : -1;
    }
    int half = runs / 2;
    bool second_half = run > half;
    // The last column only tells the halves apart: +1 in the first, -1 in the second.
    if (factor == runs - 1)
        return second_half ? -1 : 1;
    // Asking for half - 1 factors finds the entry with exactly `half` runs if the table has one;
    // the test below refuses a larger neighbour.
    const PlackettBurmanEntry *inner = first_plackett_burman(half - 1);
    if (!inner || inner->runs != half)
        return 0;
    double value = plackett_burman_value((run - 1) % half + 1, (factor - 1) % (half - 1) + 1, half, inner->row,
                                         inner->row == nullptr);
    // Columns beyond half - 1 repeat the first ones with the sign turned in the second half. With
    // 40 runs, factors 1 and 20 both use column 1 of the 20-run design; they agree in runs 1 to 20
    // and are opposite in runs 21 to 40.
    return second_half && factor > half - 1 ? -value : value;
}

} // namespace

// Returns true with a complete design, or false with the reason in `message`. The design and scale
// are reset before anything else, so on failure the design holds no usable kind of runs and must
// not be evaluated.
bool doe_choose_design(int type, int mode, int factors, int center_points, DoeDesign *design, double *scale,
                       std::string *message)
{
    *design = DoeDesign{};
    *scale = 1.0;
    design->center_points = center_points;
    switch (type) {
    case kDoeSensitivities:
        // Both modes give the same runs; only the scale on the coded values differs.
        if (mode == 1)
            *scale = 9.4e-8;
        else if (mode != 2) {
            char text[512];
            std::snprintf(text, sizeof text,
                          "    Unknown mode (Mode=%d) for sensitivity design.  The modes are\n\t%d:  small-epsilon "
                          "sensitivities\n\t%d:  large-epsilon sensitivities\n",
                          mode, 1, 2);
            *message = text;
            return false;
        }
        if (factors < 1) {
            *message = format("    No Mode=%d design exists for %d factors.\n", mode, factors);
            return false;
        }
        design->kind = kDoeSensitivity;
        design->factors = factors;
        // Two runs per factor, one on each side of the nominal value, with the other factors held
        // there.
        design->runs = 2 * factors;
        return true;
    case kDoeScreening: {
        if (mode < 1 || mode > 5) {
            char text[640];
            std::snprintf(text, sizeof text,
                          "    Unknown mode (Mode=%d) for screening design.  The modes are\n\t%d:  all effects\n\t%d: "
                          " all effects\n\t%d:  main effects (fast)\n\t%d:  main effects (accurate)\n\t%d:  main and "
                          "2-factor effects",
                          mode, 1, 2, 3, 4, 5);
            *message = text;
            return false;
        }
        if (mode <= 2) {
            // The limit keeps 1 << factors within a 32-bit int when the runs are counted.
            if (factors >= 1 && factors <= 30) {
                set_factorial(design, factors, nullptr);
                return true;
            }
        } else if (mode == 4 || mode == 5) {
            // Here the mode is itself the least resolution asked for. No Plackett-Burman design is
            // tried, because those have resolution 3.
            if (const FactorialEntry *entry = first_factorial(factors, mode)) {
                set_factorial(design, factors, entry);
                return true;
            }
        } else {
            const FactorialEntry *entry = first_factorial(factors, 3);
            const PlackettBurmanEntry *pb = first_plackett_burman(factors);
            // The fast mode weighs two candidates. For 8 factors the first factorial has
            // resolution 4 and 16 runs, Plackett-Burman needs 12, so the latter is taken. For 4
            // factors both need 8 runs and the factorial wins the tie. A resolution 3 factorial is
            // taken without comparing, as for 9 factors with 16 runs.
            if (entry && (entry->resolution == 3 || !pb || (1 << (entry->k - entry->p)) <= pb->runs)) {
                set_factorial(design, factors, entry);
                return true;
            }
            if (pb && factors >= 1) {
                set_plackett_burman(design, pb);
                return true;
            }
        }
        *message = format("    No resolution=%d screening design exists for %d factors.\n", mode, factors);
        return false;
    }
    case kDoeCentralComposite:
        if (factors < 1 || factors > 30) {
            *message = format("    No central composite design exists for %d factors.\n", factors);
            return false;
        }
        set_factorial(design, factors, nullptr);
        design->central_composite = true;
        // A central composite design gets at least one centre run even if none was asked for.
        if (design->center_points < 1)
            design->center_points = 1;
        return true;
    case kDoeCustom:
        *message = format("    Design type %d is not currently supported.\n", type);
        return false;
    default: {
        char text[512];
        std::snprintf(text, sizeof text,
                      "    Unknown design type (Type=%d).  The design types are\n\t%d:  sensitivities\n\t%d:  "
                      "screening\n\t%d:  central composite\n\t%d:  custom",
                      type, 1, 2, 3, 4);
        *message = text;
        return false;
    }
    }
}

// Centre runs are included in the count. A central composite design of 3 factors with 1 centre
// point has 8 corners, 6 axial runs and 1 centre run, 15 in all. A design without a kind has 0
// runs.
int doeGetNumberOfRuns(const DoeDesign &design)
{
    switch (design.kind) {
    case kDoeFactorial: {
        int d = design.factors - design.fraction;
        return (1 << d) + design.center_points + (design.central_composite ? 2 * d : 0);
    }
    case kDoePlackettBurman:
    case kDoeSensitivity:
        return design.runs + design.center_points;
    default:
        return 0;
    }
}

double doeGetFactorValue(int run, int factor, const DoeDesign &design)
{
    int runs = doeGetNumberOfRuns(design);
    // The centre runs are the last ones, and their code of 0 leaves each factor at its nominal
    // value. Run numbers outside the design get the same answer.
    if (run < 1 || run > runs || run > runs - design.center_points)
        return 0;
    switch (design.kind) {
    case kDoeFactorial: {
        int d = design.factors - design.fraction;
        if (design.central_composite) {
            // The axial runs lie between the corners and the centre runs. With 3 factors and 1
            // centre point this is 15 - 1 - 6 + 1 = 9, so runs 9 to 14 are axial.
            int first_axial = runs - design.center_points - 2 * d + 1;
            if (run >= first_axial) {
                int m = run - first_axial + 1;
                // The axial distance is the fourth root of the number of corner runs: 8 corners
                // give about 1.68, so axial runs reach beyond the range of the corners.
                double alpha = std::pow(std::ldexp(1.0, d), 0.25);
                // Axial runs come in pairs, plus before minus, and move one factor each: the first
                // two belong to factor 1, the next two to factor 2.
                if (factor != (m + 1) / 2)
                    return 0;
                return m % 2 ? alpha : -alpha;
            }
        }
        // The bits of run - 1 are the levels of the base factors, factor 1 changing fastest. Run 6
        // gives 5, binary 101, so factors 1 and 3 are at +1 and factor 2 is at -1.
        if (factor <= d)
            return (run - 1) >> (factor - 1) & 1 ? 1 : -1;
        if (factor > design.factors || !design.generators)
            return 0;
        double product = 1;
        // An added factor is the product of the base factors its generator names. In the 3-factor
        // design with generator AB, run 1 has A and B at -1 and factor 3 at +1; run 2 has A at +1,
        // B at -1 and factor 3 at -1.
        for (const char *letter = design.generators[factor - d - 1]; letter && *letter; ++letter)
            product *= (run - 1) >> (letter_number(*letter) - 1) & 1 ? 1 : -1;
        return product;
    }
    case kDoePlackettBurman:
        return plackett_burman_value(run, factor, design.runs, design.row, design.doubled);
    case kDoeSensitivity:
        // Factor 2 moves in run 3 (down) and run 4 (up) and is 0 in the others.
        return run == 2 * factor - 1 ? -1 : run == 2 * factor ? 1 : 0;
    default:
        return 0;
    }
}

// Gives 0 where resolution does not apply, which covers full factorials and sensitivity designs. A
// table entry with nothing fractioned counts as full, whatever resolution it lists.
int doeGetResolution(const DoeDesign &design)
{
    if (design.kind == kDoeFactorial && design.fraction > 0)
        return design.resolution;
    return design.kind == kDoePlackettBurman ? 3 : 0;
}

const char *doeConvertResolutionToString(int resolution)
{
    static const char *const texts[] = {"III (one-factor effects)",
                                        "IV (one-factor effects)",
                                        "V (one- and two-factor effects)",
                                        "VI (one- and two-factor effects)",
                                        "VII (one-, two-, and three-factor effects)",
                                        "VIII (one-, two-, and three-factor effects)",
                                        "IX (one-factor through four-factor effects)",
                                        "X (one-factor through four-factor effects)",
                                        "XI (one-factor through five-factor effects)",
                                        "XII (one-factor through five-factor effects)",
                                        "XIII (one-factor through six-factor effects)",
                                        "XIV (one-factor through six-factor effects)"};
    // The texts start at resolution 3, so 14 uses the last of the twelve.
    return resolution >= 3 && resolution <= 14 ? texts[resolution - 3] : "XV or greater";
}

const char *doeGetResolutionAsString(const DoeDesign &design)
{
    switch (design.kind) {
    case kDoeFactorial:
        return design.fraction > 0 ? doeConvertResolutionToString(design.resolution) : "All effects";
    case kDoePlackettBurman:
        return "III (main effects only)";
    case kDoeSensitivity:
        return "Not applicable";
    default:
        return "No design";
    }
}

// Builds texts such as "Fractional factorial (2^(7-3)) (with 2 center points)". The kind is copied
// into `result` first because the buffer is used again for the centre points.
std::string doeGetDesignTypeAsString(const DoeDesign &design)
{
    char text[128];
    switch (design.kind) {
    case kDoeFactorial:
        if (design.fraction > 0)
            std::snprintf(text, sizeof text, "Fractional factorial (2^(%d-%d))", design.factors, design.fraction);
        else
            std::snprintf(text, sizeof text, "Full factorial (2^%d)", design.factors);
        break;
    case kDoePlackettBurman:
        std::snprintf(text, sizeof text, "Plackett-Burman");
        break;
    case kDoeSensitivity:
        std::snprintf(text, sizeof text, "Sensitivity");
        break;
    default:
        std::snprintf(text, sizeof text, "Unknown");
    }
    std::string result = text;
    if (design.central_composite)
        result += " central-composite";
    if (design.center_points > 0) {
        std::snprintf(text, sizeof text, " (with %d center point%s)", design.center_points,
                      design.center_points >= 2 ? "s" : "");
        result += text;
    }
    return result;
}

// Folds the factor names into one number by exclusive or of 4-byte words. The order of the lists
// does not matter, but the numbers of factors 1 to 4 do, because each of these blanks a different
// byte. The words are read in the machine's byte order, so the number can differ between
// platforms.
unsigned doe_magic_number(const std::vector<std::string> &names, const std::vector<int> &numbers)
{
    unsigned magic = 0;
    for (size_t f = 0; f < names.size() && f < numbers.size(); ++f) {
        int n = numbers[f] - 1;
        const char *name = names[f].c_str();
        uint32_t string_number = 0;
        while (*name) {
            unsigned char bytes[4];
            for (int position = 0; position < 4; ++position) {
                // For factors 1 to 4 one byte of each word is zero and takes no character, leaving
                // three for the name; later factors use all four. Factor 1 named "Rl" gives the
                // bytes 0, R, l, 3, the last being the filler for the ended name.
                if (position == n)
                    bytes[position] = 0;
                else if (*name)
                    bytes[position] = static_cast<unsigned char>(*name++);
                else
                    bytes[position] = static_cast<unsigned char>(position);
            }
            uint32_t word = 0;
            std::memcpy(&word, bytes, sizeof word);
            string_number ^= word;
        }
        magic ^= string_number;
    }
    return magic;
}

// Names the column of coded values: factor 1 is Acode and 26 is Zcode, then the letters start over
// with a count, so 27 is A2code and 53 is A3code.
std::string doe_code_name(int factor_number)
{
    char text[32];
    char letter = static_cast<char>('A' + (factor_number - 1) % 26);
    if (factor_number > 26)
        std::snprintf(text, sizeof text, "%c%dcode", letter, (factor_number - 1) / 26 + 1);
    else
        std::snprintf(text, sizeof text, "%ccode", letter);
    return text;
}
