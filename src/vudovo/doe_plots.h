// The design-of-experiments plots for the graph server: Pareto charts,
// main-effect and two-way interaction plots, each one graphics data set.
// The package sits below the messaging library, so the program (or a test)
// installs the graphics calls it sends through; with none installed no plot
// is sent and the experiment runs as before.
#pragma once

#include <string>
#include <vector>

// The graphics calls a plot makes, with the messaging library's signatures.
struct OpkGraphicsCalls {
    int (*get_handle)();
    int (*clear)(int handle, const char *name);
    int (*begin_data)();
    int (*identify)(const char *bench);
    int (*mode)(int mode);
    int (*mgbegin)();
    int (*swpvar)(const char *name, const char *unit, int count, int type, int form, int number);
    int (*uname)(const char *user_name, const char *text1, const char *text2, int measurements);
    int (*mname)(const char *name, int measurement_type, int functions);
    int (*fname)(const char *name, const char *unit, int type, int form, int number);
    int (*data)(const void *const *values, int flag);
    int (*mgend)();
    int (*end_data)();
    // Whether a graph server takes plots now (the program starts one on the
    // first question); null: always.
    int (*available)();
};

// Installs the calls (copied); null removes them and the plots with them.
void OPK_set_graphics_calls(const OpkGraphicsCalls *calls);
bool OPK_plots_wanted();

// A response name "goal\measurement" split at its first backslash (the goal
// cut to 50 characters); without a backslash the measurement is empty.
void getGoalAndMeas(std::string *goal, std::string *meas, const std::string &name);

struct DoeParetoEntry {
    double ratio;
    std::string name, label;
};
struct DoeEffectEntry {
    std::vector<double> levels, averages;
    std::string name, label;
};
struct DoeInteractionEntry {
    std::vector<double> levels;
    std::vector<std::vector<double>> averages; // row: first factor's level, column: second's
    std::string name;                         // the term's name: its two letters
    std::string first_letter, second_letter;
    std::string first, second; // the two variables' names
};

// The cell means of one outer variable o, design column j and response v:
// per outer level the n responses in the column's grouped order.
struct DoeCellMeans {
    std::vector<std::vector<double>> values; // per outer level, n values
    std::vector<double> levels;              // the outer levels' values
    int outer = 0, column = 0, response = 0;
    std::string outer_name, letter, column_name, response_name, exp;
};

// Each returns 1 when every data set was accepted, 0 when a graphics call
// failed (or none are installed).
int plotPareto(const std::string &response, const std::string &exp, const std::vector<DoeParetoEntry> &list);
int plotEffects(const std::string &response, const std::string &exp, const std::vector<DoeEffectEntry> &list);
int plotInteractions(const std::string &response, const std::string &exp,
                     const std::vector<DoeInteractionEntry> &list);
int plotCellMeanAvg(const DoeCellMeans &record);
// Clears every plot of the graph server.
int clearPlots();
