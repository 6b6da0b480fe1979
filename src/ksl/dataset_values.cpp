// Dataset values in expressions: the "KSLzvvar" value type and the helpers that
// split a dependent's name such as S[1,2] into its base name and indices. The
// dataset expression layer that computes on such values is not part of this
// build, so the type answers its queries with "not available" and its operators
// with an error.
#include <cctype>
#include <string>
#include <vector>

#include "ksl/expressions.h"
#include "qcl/aerr.h"

TYPE_DEFINITION *Avalzvvar = nullptr;

namespace {
std::string trim(const std::string &text)
{
    size_t first = text.find_first_not_of(" \t\r\n"), last = text.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// Query 0 names the type; every other query answers that it is not available.
int zvvar_query(Value *, int method, void *answer)
{
    if (method != 0)
        return 0;
    *static_cast<TYPE_DEFINITION **>(answer) = Avalzvvar;
    return 1;
}

Value *zvvar_modify(Value *, int, AvalModEntry *, int code, Value *)
{
    if (code == 0 || code == 13 || (code >= 16 && code <= 23) || code > 30)
        aerr_set("KSL", 24, "invalid operator", "%d", code);
    else
        aerr_set("KSL", 24, "dataset operators are not available in this build", "%d", code);
    return nullptr;
}

// The text between the index brackets, or false when the name has none.
bool bracketed(const std::string &name, std::string &inside)
{
    size_t open = name.find('[');
    char close = ']';
    if (open == std::string::npos) {
        open = name.find('(');
        close = ')';
    }
    if (open == std::string::npos)
        return false;
    size_t end = name.find(close, open + 1);
    inside = name.substr(open + 1, end == std::string::npos ? std::string::npos : end - open - 1);
    return true;
}
} // namespace

void aexpr_create_dataset_type()
{
    if (Avalzvvar)
        return;
    Avalzvvar = aval_new_type("KSLzvvar", sizeof(void *));
    Avalzvvar->query = zvvar_query;
    Avalzvvar->modify = zvvar_modify;
}

std::string get_var_name_from_dependent_name(const std::string &name)
{
    size_t cut = name.find('[');
    if (cut == std::string::npos)
        cut = name.find('(');
    return cut == std::string::npos ? name : trim(name.substr(0, cut));
}

int get_dimension_from_dependent_name(const std::string &name)
{
    std::vector<int> indexes;
    return get_indexes_from_dependent_name(name, indexes);
}

int get_indexes_from_dependent_name(const std::string &name, std::vector<int> &indexes)
{
    indexes.clear();
    std::string inside;
    if (!bracketed(name, inside))
        return 0;
    size_t start = 0;
    for (;;) {
        size_t comma = inside.find(',', start);
        std::string part = trim(inside.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (part.empty() || part.size() > 9)
            return -1;
        for (char c : part)
            if (!std::isdigit((unsigned char)c))
                return -1;
        indexes.insert(indexes.begin(), std::stoi(part));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return (int)indexes.size();
}
