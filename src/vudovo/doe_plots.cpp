// The design-of-experiments plots: each plot is one data set of one swept
// variable and its curve columns, sent between BEGIN and END; the errors of
// the calls in between are collected by the messaging library and reported
// by the END, whose answer is the plot's.
#include "vudovo/doe_plots.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

bool installed = false;
OpkGraphicsCalls calls{};

// Value types, number forms and the measurement kind of the graphics calls.
constexpr int kText = 0, kDouble = 3, kFormText = 0, kFormReal = 2, kScalar = 2, kSweepMode = 0;

struct Column {
    std::string uname, text1, text2;
};

// One record: the swept value, then one value per column (a double, or the
// text when the column is text).
struct Record {
    double swept;
    std::vector<double> values;
    std::string text;
};

struct DataSet {
    std::string name, swept, swept_unit, meas;
    int width = 4;
    int function_type = kDouble, function_form = kFormReal;
    std::vector<Column> columns;
    std::vector<Record> records;
};

int send(const DataSet &set)
{
    if (!installed || !calls.begin_data())
        return 0;
    calls.identify(set.name.c_str());
    calls.mode(kSweepMode);
    calls.mgbegin();
    calls.swpvar(set.swept.c_str(), set.swept_unit.c_str(), (int)set.records.size(), kDouble, kFormReal, set.width);
    for (const Column &c : set.columns) {
        calls.uname(c.uname.c_str(), c.text1.c_str(), c.text2.c_str(), 1);
        calls.mname(set.meas.c_str(), kScalar, 1);
        calls.fname("", "", set.function_type, set.function_form, set.width);
    }
    std::vector<const void *> pointers;
    for (const Record &r : set.records) {
        pointers.assign(1, &r.swept);
        if (set.function_type == kText)
            pointers.push_back(r.text.c_str());
        else
            for (const double &v : r.values)
                pointers.push_back(&v);
        calls.data(pointers.data(), 0);
    }
    calls.mgend();
    return calls.end_data() ? 1 : 0;
}

// The code shown for a level: +-2 for the star levels beyond +-1, else the
// level as an integer.
int shown_code(double level)
{
    if (std::abs(level) > 1)
        return level > 0 ? 2 : -2;
    return (int)level;
}

std::string level_name(const std::string &set, double level)
{
    char text[32];
    std::snprintf(text, sizeof text, "Level=%+d", shown_code(level));
    return set + "\\" + text;
}

} // namespace

void OPK_set_graphics_calls(const OpkGraphicsCalls *given)
{
    installed = given != nullptr;
    calls = given ? *given : OpkGraphicsCalls{};
}

bool OPK_plots_wanted() { return installed && (!calls.available || calls.available()); }

void getGoalAndMeas(std::string *goal, std::string *meas, const std::string &name)
{
    size_t slash = name.find('\\');
    *goal = name.substr(0, std::min(slash, (size_t)50));
    *meas = slash == std::string::npos ? "" : name.substr(slash + 1);
}

int plotPareto(const std::string &response, const std::string &exp, const std::vector<DoeParetoEntry> &list)
{
    std::string goal, meas;
    getGoalAndMeas(&goal, &meas, response);
    DataSet set;
    set.name = "Pareto-" + goal;
    set.swept = "Var. Contrib.";
    set.swept_unit = "%";
    set.meas = meas;
    set.width = 2;
    set.function_type = kText;
    set.function_form = kFormText;
    // The curve's name begins with its data set's name, as the graph server
    // files a curve under the data set its name starts with.
    set.columns.push_back({set.name + "\\" + goal, "ExpTyp:" + exp, ""});
    int rank = 1;
    for (const DoeParetoEntry &e : list) {
        double percent = 100 * e.ratio;
        if (!(percent >= 0.05))
            break;
        char label[128];
        std::snprintf(label, sizeof label, "%d:%4s %15s", rank++, e.name.c_str(), e.label.c_str());
        set.records.push_back({percent, {}, label});
    }
    return send(set);
}

int plotEffects(const std::string &response, const std::string &exp, const std::vector<DoeEffectEntry> &list)
{
    std::string goal, meas;
    getGoalAndMeas(&goal, &meas, response);
    for (const DoeEffectEntry &e : list) {
        DataSet set;
        set.name = "Effects-" + e.name + "-" + goal;
        set.swept = "Design Units";
        set.swept_unit = "DUs";
        set.meas = meas;
        set.columns.push_back({set.name + "\\(" + e.name + ")" + e.label, "ExpTyp:" + exp, ""});
        for (size_t l = 0; l < e.levels.size(); ++l)
            set.records.push_back({e.levels[l], {e.averages[l]}, ""});
        if (!send(set))
            return 0;
    }
    return 1;
}

int plotInteractions(const std::string &response, const std::string &exp,
                     const std::vector<DoeInteractionEntry> &list)
{
    std::string goal, meas;
    getGoalAndMeas(&goal, &meas, response);
    for (const DoeInteractionEntry &e : list) {
        DataSet set;
        set.name = "Interaction-" + e.name + "-" + goal;
        set.swept = "(" + e.first_letter + ")" + e.first;
        set.swept_unit = "DUs";
        set.meas = meas;
        std::string second = "xxx\\(" + e.second_letter + ")" + e.second;
        for (double v : e.levels)
            set.columns.push_back({level_name(set.name, v), second, "ExpTyp:" + exp});
        for (size_t u = 0; u < e.levels.size(); ++u)
            set.records.push_back({e.levels[u], e.averages[u], ""});
        if (!send(set))
            return 0;
    }
    return 1;
}

int plotCellMeanAvg(const DoeCellMeans &c)
{
    std::string goal, meas;
    getGoalAndMeas(&goal, &meas, c.response_name);
    DataSet set;
    set.name = "CMA-" + goal + "-" + std::to_string(c.outer) + "_" + std::to_string(c.column) + "_" +
               std::to_string(c.response);
    set.swept = "(" + c.letter + ")" + c.column_name;
    set.swept_unit = "Run's";
    set.meas = meas;
    size_t n = c.values.empty() ? 0 : c.values[0].size();
    for (size_t l = 0; l < c.levels.size(); ++l) {
        set.columns.push_back({level_name(set.name, c.levels[l]), c.outer_name, "ExpTyp:" + c.exp});
        if (l >= c.values.size() || c.values[l].size() != n)
            return 0;
    }
    for (size_t i = 0; i < n; ++i) {
        Record r{(double)(i + 1), {}, ""};
        for (size_t l = 0; l < c.levels.size(); ++l)
            r.values.push_back(c.values[l][i]);
        set.records.push_back(std::move(r));
    }
    return send(set);
}

int clearPlots()
{
    if (!installed)
        return 0;
    return calls.clear(calls.get_handle(), nullptr) ? 1 : 0;
}
