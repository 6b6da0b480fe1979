// Datasets that exist only as listings: the list functions a directory
// database calls, answering from a table of dataset names and their members.
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

#include "datasetint/datasetint.h"
#include "qcl/qcl.h"

namespace fake_listings {

struct Member {
    const char *variable;
    const char *member;
    int offset;
    int type;
    int independent;
};

inline std::map<std::string, std::vector<Member>> listings;
inline std::set<std::string> listed; // the names whose variables were asked for
inline int list_calls = 0;           // how many times the variables were asked for

inline std::string last_component(const char *name)
{
    std::string key = DS_get_dataset_basename(name, 0);
    size_t slash = key.rfind('/');
    return slash == std::string::npos ? key : key.substr(slash + 1);
}

inline int list_variables(const char *, const char *name, void *, ZVdataManagerNamePair **pairs, int *count)
{
    *pairs = nullptr;
    *count = 0;
    ++list_calls;
    listed.insert(name);
    auto found = listings.find(last_component(name));
    if (found == listings.end())
        return 0;
    int capacity = 0;
    for (const Member &m : found->second)
        if (!ZVdataManager_add_name_pair(m.variable, -1, m.member, m.offset, m.type, m.independent, 0, pairs, count,
                                         &capacity, 0, nullptr))
            return 0;
    return 1;
}

inline int list_datasets(const char *, void *, char ***names, int *count)
{
    *count = int(listings.size());
    *names = static_cast<char **>(gmem_kv_calloc(listings.size() + 1, sizeof(char *)));
    int i = 0;
    for (const auto &entry : listings)
        (*names)[i++] = ZV_stringcopy(entry.first.c_str());
    return 1;
}

} // namespace fake_listings
