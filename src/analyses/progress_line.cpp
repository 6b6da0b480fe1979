// The progress line of a sweeping analysis: the enclosing sweep points from
// the title line, where the running sweep stands, compressed to the status
// width and sent through the status channel at its throttled rate.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "analyses/sweep_variables.h"
#include "sym/sym.h"
#include "utils/utils.h"

namespace {

// The blank that starts the sweep equation of the '=' at `equals`: the last
// blank before it, but not before `floor`.
size_t equation_start(const std::string &line, size_t equals, size_t floor)
{
    size_t blank = line.rfind(' ', equals);
    return blank == std::string::npos || blank < floor ? floor : blank;
}

// The n-th sweep equation (from 1) of a status line: the equations follow the
// first '>' (the end of the netlist name) and each begins at the blank before
// its '='. Values carry units with blanks, so an equation ends only where the
// next one begins.
std::string sweep_equation(const std::string &line, int n)
{
    size_t start = line.find('>');
    if (start == std::string::npos || n < 1)
        return "";
    std::vector<size_t> equals;
    for (size_t i = start + 1; i < line.size(); ++i)
        if (line[i] == '=')
            equals.push_back(i);
    if ((size_t)n > equals.size())
        return "";
    size_t from = equation_start(line, equals[n - 1], start + 1);
    size_t to = (size_t)n < equals.size() ? equation_start(line, equals[n], start + 1) : line.size();
    while (to > from && line[to - 1] == ' ')
        --to;
    return line.substr(from, to - from);
}

// Drops the first sweep equation that an analysis segment still carries:
// from the blank before the first '=' up to, not including, the next '>'.
// The running analysis's own figure has no '>' after it and stays.
bool RemoveEquation(std::string &text)
{
    size_t equals = text.find('=');
    if (equals == std::string::npos)
        return false;
    size_t end = text.find('>', equals);
    if (end == std::string::npos)
        return false;
    size_t from = equation_start(text, equals, 0);
    text.erase(from, end - from);
    return true;
}

// Replaces the leading analysis segment, through its '>', by "- ".
bool RemoveAnalysis(std::string &text)
{
    size_t start = text.find_first_not_of(" -");
    if (start == std::string::npos)
        return false;
    size_t end = text.find('>', start);
    if (end == std::string::npos)
        return false;
    text = "- " + text.substr(end + 1);
    return true;
}

void CompressString(std::string &text, size_t width)
{
    int k = CountChar(text.c_str(), '>') + 1;
    for (int i = 0; i < k && text.size() > width; ++i)
        if (!RemoveEquation(text))
            break;
    for (int i = 0; i < k && text.size() > width; ++i)
        if (!RemoveAnalysis(text))
            break;
}

// "[k/n] name=value" of a stepped sweep, "[p%] time=value" of a time sweep.
std::string progress_figure(const SweepVariable *sweep)
{
    char text[700];
    if (sweep->is_time) {
        const CircuitVariableServices *services = circuit_variable_services();
        const ceh_id *time = services && services->builtin ? services->builtin("time") : nullptr;
        ip_pvalue value{};
        if (!time || !services->get_value || !services->get_value(time, &value))
            return "";
        double now = value.type == SYM_INTEGER ? value.value.i : value.type == SYM_REAL ? value.value.r : 0.0;
        sym_clear_constant(&value);
        double last = sweep->points[sweep->count - 1];
        char name[256] = "time", number[64];
        if (services->format_name)
            services->format_name(time, name, sizeof name);
        if (services->format_number)
            services->format_number(time, now, number, sizeof number);
        else
            std::snprintf(number, sizeof number, "%g", now);
        std::snprintf(text, sizeof text, "[%-.2f%%] %s=%s", last != 0.0 ? 100.0 * now / last : 0.0, name, number);
        return text;
    }
    char title[600];
    int point = std::max(0, std::min(sweep->current, sweep->count - 1));
    GenerateSweepTitle(title, sweep, point, point);
    std::snprintf(text, sizeof text, "[%d/%d]%s", point + 1, sweep->count, title);
    return text;
}

} // namespace

namespace {

std::string compose_status_line(const char *line, const SweepVariable *sweep, int outermost)
{
    std::string whole = line ? line : "";
    size_t blank = whole.find(' ');
    std::string text = blank == std::string::npos ? "" : whole.substr(blank + 1);
    size_t path_end = std::min(text.find(' '), text.size());

    // Each enclosing sweep point of the path shows with its equation; the
    // first bracket belongs to the top analysis, which no sweep encloses.
    std::string out;
    size_t cursor = 0;
    size_t search = text.find(']');
    search = search == std::string::npos || search >= path_end ? path_end : search + 1;
    int n = 0;
    for (size_t open = text.find('[', search); open < path_end; open = text.find('[', search)) {
        size_t close = text.find(']', open);
        if (close == std::string::npos || close >= path_end)
            break;
        ++n;
        out.append(text, cursor, open - cursor);
        out.append(text, open, close + 1 - open);
        out += sweep_equation(whole, n);
        out += " >";
        // The dot that starts the next segment; the netlist name after the
        // path may hold dots of its own and is not part of the path.
        size_t dot = text.find('.', close);
        cursor = search = dot < path_end ? dot + 1 : path_end;
    }

    // Without a sweep of its own the analysis has no figure to show.
    bool has_figure = sweep && sweep->count > 0 && sweep->points;
    std::string path = text.substr(0, path_end);
    size_t dot = path.rfind('.');
    size_t name_start = dot == std::string::npos ? 0 : dot + 1;
    std::string name = path.substr(name_start, std::min(path.find('[', name_start), path.size()) - name_start);
    if (outermost || !has_figure) {
        if (!out.empty() && out.back() == '>')
            out.pop_back();
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        // A top analysis that sweeps nothing still says that it runs.
        if (out.empty() && !outermost)
            out = name;
    } else {
        // The running analysis: its own name, then where its sweep stands.
        out += name + progress_figure(sweep);
    }
    CompressString(out, (size_t)StatusWidth());
    for (size_t i = 1; i < out.size(); ++i)
        if (out[i] == '>')
            out[i] = ' ';
    return out;
}

} // namespace

char *ComposeStatusLine(char *buffer, size_t size, const char *line, const SweepVariable *sweep, int outermost)
{
    if (!buffer || size == 0)
        return buffer;
    std::snprintf(buffer, size, "%s", compose_status_line(line, sweep, outermost).c_str());
    return buffer;
}

void UpdateStatus(const char *line, const SweepVariable *sweep, int outermost)
{
    // The throttle is asked first, so that a fast sweep composes no line it
    // would not send.
    if (!ProgressStatusDue())
        return;
    SendProgressStatus(compose_status_line(line, sweep, outermost).c_str());
}
