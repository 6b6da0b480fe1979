// The solution data caches of the measurement expressions.
#include "genfun/solution_cache.h"

#include "genfun/genfun.h"
#include "ksl/expressions.h"
#include "ksl/ksl.h"

namespace {
int live = 0;
} // namespace

DataCache::DataCache(std::string vocabulary) : vocabulary_(std::move(vocabulary)) {}

DataCache::~DataCache() { release(); }

int DataCache::context(ZVdataManager *manager, const std::vector<std::string> &variables)
{
    if (context_ >= 0 && manager == manager_ && variables == names_)
        return context_;
    release();
    context_ = aexpr_create_context(vocabulary_.c_str(), "KSL", nullptr, nullptr, nullptr);
    if (context_ < 0)
        return -1;
    ++live;
    manager_ = manager;
    names_ = variables;
    for (const std::string &name : variables) {
        int error = 0;
        ZVvar *variable = manager ? ZVvar_new(name.c_str(), manager, 0, nullptr, nullptr, 1, &error) : nullptr;
        if (!variable)
            continue;
        variables_.push_back(variable);
        register_zvvar_with_ksl_express(variable, context_);
    }
    return context_;
}

void DataCache::release()
{
    if (context_ >= 0) {
        aexpr_delete_context(context_);
        avoc_clear(vocabulary_.c_str());
        avoc_delete(vocabulary_.c_str());
        context_ = -1;
        --live;
    }
    for (ZVvar *variable : variables_)
        ZVvar_delete(variable);
    variables_.clear();
    names_.clear();
    manager_ = nullptr;
}

int genfun_live_data_caches() { return live; }
