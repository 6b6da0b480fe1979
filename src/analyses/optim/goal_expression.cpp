// The goal expressions the optimisation analyses read from the points of
// their child analyses: a result name, optionally inside one function of a
// complex value.
#include <cctype>
#include <cmath>
#include <string>

#include "analyses/optim/optim_internal.h"

namespace {

// Reads a goal's value from a named result in three steps. goal_expression_parts splits the text
// into a function word and a name, candidate_names gives the spellings of that name, and
// evaluate_goal_expression tries them on the caller's lookup and reduces the complex number found
// to a real one. goal_function_derivative gives the slope that belongs to the same function words,
// so a new word has to be handled in the word list, the evaluation and the derivative alike.
std::string trimmed(const std::string &text)
{
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string lower(std::string text)
{
    for (char &c : text)
        c = (char)std::tolower((unsigned char)c);
    return text;
}

// The names a result may carry: S(2,1) and S21 are written S[2,1].
std::vector<std::string> candidate_names(const std::string &name)
{
    std::vector<std::string> names{name};
    size_t open = name.find('(');
    if (name.size() >= 5 && open != std::string::npos && name.back() == ')' && name.find(',') != std::string::npos &&
        open > 0) {
        // For S(2, 1), `open` is 1, the inside is "2, 1", and without its blanks the added
        // spelling is S[2,1]. The name as written stays first in the list and is looked up first.
        std::string inside = name.substr(open + 1, name.size() - open - 2);
        std::string compact;
        for (char c : inside)
            if (c != ' ')
                compact += c;
        names.push_back(name.substr(0, open) + "[" + compact + "]");
    }
    size_t n = name.size();
    if (n == 3 && std::isalpha((unsigned char)name[0]) && std::isdigit((unsigned char)name[1]) &&
        std::isdigit((unsigned char)name[2]))
        names.push_back(std::string(1, name[0]) + "[" + name[1] + "," + name[2] + "]");
    return names;
}

// Whether the parenthesis at `open` closes at the end of the text, so that
// f(x) is one call of f and not f(x)*g(y).
bool call_spans_text(const std::string &text, size_t open)
{
    int depth = 0;
    for (size_t k = open; k < text.size(); ++k) {
        // For f(x)*g(y) the depth is back at 0 on the first ')', before the end of the text, so
        // the answer is false; text that never closes gives false too.
        depth += text[k] == '(' ? 1 : text[k] == ')' ? -1 : 0;
        if (depth == 0)
            return k + 1 == text.size();
    }
    return false;
}

} // namespace

bool goal_expression_parts(const std::string &expression, std::string *function, std::string *name)
{
    std::string text = trimmed(expression);
    function->clear();
    size_t open = text.find('(');
    static const char *const functions[] = {"db", "mag", "abs", "real", "imag", "phase", "re", "im"};
    // A word outside the list leaves the function empty and the text whole, so S(2,1) remains a
    // name, while dB(S(2,1)) gives "db" and S(2,1).
    if (open != std::string::npos && !text.empty() && text.back() == ')' && call_spans_text(text, open)) {
        std::string word = lower(trimmed(text.substr(0, open)));
        for (const char *f : functions)
            if (word == f) {
                *function = word;
                text = trimmed(text.substr(open + 1, text.size() - open - 2));
            }
    }
    *name = text;
    // An empty name is refused even when a function was found, as in db().
    return !text.empty();
}

double goal_function_derivative(const std::string &function, std::complex<double> x, std::complex<double> dx)
{
    // The slope of |x| is Re(conj(x) dx) / |x|: x = 3+4i and dx = 1 give 3/5 = 0.6. At x = 0 the
    // quotient does not exist, and 0 is returned for db, mag and phase.
    double magnitude = std::abs(x);
    if (function == "db")
        return magnitude > 0 ? 20 / std::log(10.0) * (std::conj(x) * dx).real() / (magnitude * magnitude) : 0;
    if (function == "mag" || function == "abs")
        return magnitude > 0 ? (std::conj(x) * dx).real() / magnitude : 0;
    if (function == "imag" || function == "im")
        return dx.imag();
    if (function == "phase")
        return magnitude > 0 ? (dx / x).imag() * 180 / 3.14159265358979323846 : 0;
    return dx.real();
}

bool evaluate_goal_expression(const std::string &expression,
                              const std::function<bool(const std::string &, std::complex<double> *)> &lookup,
                              double *value)
{
    std::string function, text;
    if (!goal_expression_parts(expression, &function, &text))
        return false;
    std::complex<double> x;
    bool found = false;
    for (const std::string &name : candidate_names(text))
        if (!found && lookup(name, &x))
            found = true;
    if (!found)
        return false;
    if (function == "db")
        *value = 20 * std::log10(std::abs(x));
    else if (function == "mag" || function == "abs")
        *value = std::abs(x);
    else if (function == "imag" || function == "im")
        *value = x.imag();
    else if (function == "phase")
        *value = std::arg(x) * 180 / 3.14159265358979323846;
    else if (function == "real" || function == "re" || x.imag() == 0)
        *value = x.real();
    else
        return false; // a complex value needs a function that makes it real
    // The db of a zero result is minus infinity and still counts as a value; under the other
    // functions a value that is not finite is refused.
    return std::isfinite(*value) || function == "db";
}
