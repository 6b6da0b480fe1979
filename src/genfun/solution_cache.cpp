// The solution data caches of the measurement expressions.
#include "genfun/solution_cache.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "datasetint/resolver.h"
#include "gendata/gendata.h"
#include "genfun/genfun.h"
#include "ksl/expressions.h"
#include "ksl/ksl.h"
#include "output/output.h"
#include "qcl/qcl.h"

namespace {
// Raised when context() creates an expression context and lowered when release() deletes it, so a
// cache that has published nothing yet does not count.
int live = 0;
} // namespace

DataCache::DataCache(std::string vocabulary) : vocabulary_(std::move(vocabulary)) {}

DataCache::~DataCache() { release(); }

int DataCache::context(ZVdataManager *manager, const std::vector<std::string> &variables,
                       const std::function<ZVvar *(const std::string &)> &held,
                       const std::function<bool(const std::string &)> &read_only)
{
    // The published context is reused only for the same manager and the same names in the same
    // order. What `held` and `read_only` would answer is not compared, so a change there takes
    // effect only after release().
    if (context_ >= 0 && manager == manager_ && variables == names_)
        return context_;
    // The vocabulary name is used again for the new context, so the old context and its words must
    // be gone before the next line creates one. If that creation fails, the cache stays empty and
    // the next call tries again.
    release();
    context_ = aexpr_create_context(vocabulary_.c_str(), "KSL", nullptr, nullptr, nullptr);
    if (context_ < 0)
        return -1;
    ++live;
    manager_ = manager;
    names_ = variables;
    for (const std::string &name : variables) {
        int error = 0;
        ZVvar *variable = held ? held(name) : nullptr;
        // The caller keeps its own hold on this variable. The added reference pairs with the
        // ZVvar_delete that release() calls on every entry of variables_, whether it was opened
        // here or handed in.
        if (variable)
            ++variable->references;
        else if (manager)
            variable = ZVvar_new(name.c_str(), manager, read_only && read_only(name) ? ZVVAR_READ_ONLY : 0, nullptr,
                                 nullptr, 1, &error);
        // A name that does not open is passed over without an error but stays in names_, so asking
        // again with the same list returns this context and does not try the name again until
        // release().
        if (!variable)
            continue;
        variables_.push_back(variable);
        register_zvvar_with_ksl_express(variable, context_);
    }
    return context_;
}

void DataCache::release()
{
    // The context and its vocabulary go first, while the variables their words were published from
    // still exist; the variables follow below. With no context, the counter is left alone, so
    // calling this twice does not lower it twice.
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
    // Makes the next match() gather its members from the variables published by then, not from the
    // list offered before.
    offered_ = false;
}

int genfun_live_data_caches() { return live; }

NameMatcher::Outcome DataCache::match(const std::string &text, std::string &word)
{
    // The members are gathered at the first match after a publication, so a node whose names are
    // never matched pays nothing for the index.
    if (!offered_) {
        std::vector<NameMatcher::Member> members;
        for (ZVvar *variable : variables_) {
            if (!variable || !variable->name || !variable->control)
                continue;
            // Independents are offered first (which = 1), then dependents. Each member carries its
            // position in its own list, and the entries skipped below leave gaps in the numbering,
            // so the index still points into the variable's list.
            for (int which = 1; which >= 0; --which) {
                ZVvariableList *list = which ? variable->control->independents : variable->control->dependents;
                for (int i = 0; list && i < list->count; ++i) {
                    const ZVvariableDescription *d = list->descriptions[i];
                    if (d->name && *d->name && d->type != ZV_NONEXISTENT)
                        members.push_back({variable->name, d->name, which == 1, i});
                }
            }
        }
        matcher_.offer(std::move(members));
        offered_ = true;
    }
    NameMatcher::Member found;
    NameMatcher::Outcome outcome = matcher_.match(text, found);
    word = outcome == NameMatcher::kFound ? NameMatcher::word(found) : std::string();
    return outcome;
}

// ---- names matched through the dataset name resolver

namespace {

// All the offered variables are presented to the resolver as the content of this one dataset.
// offer(), both listing callbacks and the pattern search in match() must use the same name, or the
// index they work on would not be the same.
const char *const kSolutionDataset = "qmr_raw_dataset";

// The alias file and its search path, when EXPR_ALIAS_FILE names one; a run
// without an alias file says nothing about it.
bool alias_location(char **file, char **path)
{
    *file = *path = nullptr;
    return std::getenv("EXPR_ALIAS_FILE") && DS_get_alias_location(file, path);
}

} // namespace

NameMatcher::~NameMatcher() { ExprResolver_delete(resolver_); }

void NameMatcher::offer(std::vector<Member> members)
{
    // The resolver itself survives a new list; only its index of the dataset is dropped, since
    // that was built from the old members.
    members_ = std::move(members);
    if (resolver_)
        resolver_->delete_dataset_index(resolver_, kSolutionDataset);
}

// Resolver callback that lists the single dataset. The array and the string are allocated here and
// handed to the caller through `names`; on a failed allocation the result is 0 with a null array
// and a zero count.
int NameMatcher::list_datasets(const char *, void *, char ***names, int *count)
{
    *names = static_cast<char **>(gmem_kv_calloc(1, sizeof(char *)));
    *count = 0;
    if (!*names)
        return 0;
    (*names)[0] = ZV_stringcopy(kSolutionDataset);
    if (!(*names)[0]) {
        gmem_kv_free(*names);
        *names = nullptr;
        return 0;
    }
    *count = 1;
    return 1;
}

// Resolver callback that lists members_ as name pairs. An unfamiliar dataset is an empty list and
// still a success (1); only a pair that cannot be added gives 0, after the pairs gathered so far
// are freed.
int NameMatcher::list_variables(const char *, const char *dataset, void *self, ZVdataManagerNamePair **pairs,
                                int *count)
{
    *pairs = nullptr;
    *count = 0;
    if (!dataset || std::strcmp(dataset, kSolutionDataset) != 0)
        return 1;
    int capacity = 0;
    for (const Member &m : static_cast<NameMatcher *>(self)->members_)
        if (!ZVdataManager_add_name_pair(m.variable.c_str(), -1, m.member.c_str(), m.index, 0, m.independent ? 1 : 0,
                                         0, pairs, count, &capacity, 0, nullptr)) {
            ZVdataManager_free_name_pairs(*count, *pairs);
            gmem_kv_free(*pairs);
            *pairs = nullptr;
            *count = 0;
            return 0;
        }
    return 1;
}

bool NameMatcher::ready()
{
    // Creation is tried once and either result is remembered, so after a failure each later match
    // returns kNone without trying again.
    if (resolver_ || failed_)
        return resolver_ != nullptr;
    char *file = nullptr, *path = nullptr;
    bool aliases = alias_location(&file, &path);
    // `this` goes to the resolver as the callbacks' data, so the matcher must stay at its address
    // as long as the resolver lives; the deleted copy operations keep to that.
    resolver_ = ExprResolver_new(aliases ? file : nullptr, aliases ? path : nullptr, 0, "./", kSolutionDataset, 0,
                                 list_datasets, list_variables, this);
    // An alias file that cannot be loaded has been reported: the names are
    // still matched, without aliases.
    if (!resolver_ && aliases)
        resolver_ = ExprResolver_new(nullptr, nullptr, 0, "./", kSolutionDataset, 0, list_datasets, list_variables,
                                     this);
    gmem_kv_free(file);
    gmem_kv_free(path);
    failed_ = resolver_ == nullptr;
    return !failed_;
}

std::string NameMatcher::word(const Member &m)
{
    // For variable sp1.SP, dependent S[1,1] gives sp1.SP.S, one word for the whole matrix, while
    // independent freq keeps its name and gives sp1.SP.freq.
    return m.variable + "." + (m.independent ? m.member : get_var_name_from_dependent_name(m.member));
}

NameMatcher::Outcome NameMatcher::match(const std::string &text, Member &found)
{
    if (text.empty() || members_.empty() || !ready())
        return kNone;
    char *path = nullptr;
    DSnameInfo info{};
    int ambiguous = 0;
    int ok = resolver_->string_search(resolver_, nullptr, text.c_str(), &path, &info, &ambiguous);
    gmem_kv_free(path);
    if (ok) {
        // The index is not filled in and stays 0, so users of a found member must go by its names,
        // as word() and PointCache::named() do.
        found = {info.variable_name ? info.variable_name : "", info.member_name ? info.member_name : "",
                 info.independent != 0};
        return kFound;
    }
    if (!ambiguous)
        return kNone;
    // Every member the name stands for: those whose dotted name ends in it.
    int count = 0, capacity = 0;
    DSexprResolverParm *parms = nullptr;
    std::string any = ".." + text;
    if (!DSexpr_resolver_parse_into_resolver_parameters(resolver_, nullptr, any.c_str(), &count, &parms, &capacity))
        return kAmbiguous;
    int regexp = 0;
    char *pattern = DSexpr_resolver_pattern(resolver_, count, parms, &regexp);
    DSexpr_resolver_free_parms(count, parms, 1);
    DSnameInfo *matches = nullptr;
    int matched = 0;
    const char *where = nullptr;
    if (pattern && *pattern && resolver_->db)
        resolver_->db->match(resolver_->db, kSolutionDataset, pattern, &where, &matches, &matched);
    gmem_kv_free(pattern);
    // Dependents among the matches are left out, so a single independent wins over any number of
    // dependents with the same name. If no independent matches, the name remains ambiguous.
    std::vector<Member> independents;
    for (int k = 0; k < matched; ++k)
        if (matches[k].independent)
            independents.push_back({matches[k].variable_name ? matches[k].variable_name : "",
                                    matches[k].member_name ? matches[k].member_name : "", true});
    gmem_kv_free(matches);
    // Two independents both called freq, one in ac1.AC and one in sp1.SP, count as one parameter
    // and the first match is returned. If one member name differs from the first, the answer is
    // kAmbiguous.
    bool one_parameter = !independents.empty();
    for (const Member &m : independents)
        one_parameter = one_parameter && m.member == independents.front().member;
    if (!one_parameter)
        return kAmbiguous;
    found = independents.front();
    return kFound;
}

// ---- the caches filled point by point

namespace {
// Counts the point caches that own a variable: raised at the end of a successful start(), lowered
// when the copy is let go or the cache is destroyed.
int live_points = 0;
} // namespace

// S21 gives base S, row 2, column 1. S2 is too short, S10 has a zero, and S211 fails because its
// base S2 contains a digit. `base` may be written even when the result is false, so the outputs
// count only after true.
bool ksle_matrix_alias(const std::string &name, std::string &base, int &row, int &column)
{
    size_t n = name.size();
    if (n < 3 || !std::isdigit((unsigned char)name[n - 1]) || !std::isdigit((unsigned char)name[n - 2]) ||
        name[n - 1] == '0' || name[n - 2] == '0')
        return false;
    base = name.substr(0, n - 2);
    for (char c : base)
        if (!std::isalpha((unsigned char)c) && c != '_')
            return false;
    row = name[n - 2] - '0';
    column = name[n - 1] - '0';
    return true;
}

PointCache::PointCache(std::string variable, long long limit) : name_(std::move(variable)), limit_(limit) {}

PointCache::~PointCache()
{
    // The leaf belongs to the variable, so a change still open on it is ended before the variable
    // is deleted. After the copy was let go variable_ is null, and live_points is not lowered a
    // second time.
    leave_node();
    if (variable_) {
        ZVvar_delete(variable_);
        --live_points;
    }
}

// The part of the dataset variable a name asks for, as the expressions
// write it (the names its publication defines: the variable's first
// component, its whole name, each independent and each dependent stem, with
// or without the whole name before them, and the short form of a matrix
// element): the stem's position, or kWhole, kIndependent or kNone.
int PointCache::named(const std::string &name) const
{
    // For ac1.AC both "ac1.AC" and "ac1" mean the whole variable. A name without a dot has no
    // shorter form, since substr then returns all of it.
    if (name == name_ || name == name_.substr(0, name_.find('.')))
        return kWhole;
    NameMatcher::Member member;
    if (matcher_.match(name, member) == NameMatcher::kFound) {
        if (member.independent)
            return kIndependent;
        auto stem = std::find(stems_.begin(), stems_.end(), get_var_name_from_dependent_name(member.member));
        return stem == stems_.end() ? kNone : (int)(stem - stems_.begin());
    }
    // The short form of a matrix element (S21 of S).
    std::string rest = name;
    // With name_ ac1.AC, "ac1.AC.S21" is cut to S21, whose base S is then looked up among the
    // stems. Row and column play no part in the choice, because a stem is held with all its
    // elements or not at all.
    if (rest.size() > name_.size() && rest.compare(0, name_.size(), name_) == 0 && rest[name_.size()] == '.')
        rest.erase(0, name_.size() + 1);
    std::string base;
    int row = 0, column = 0;
    if (ksle_matrix_alias(rest, base, row, column))
        for (size_t k = 0; k < stems_.size(); ++k)
            if (stems_[k] == base)
                return (int)k;
    return kNone;
}

bool PointCache::covers(const std::vector<std::string> &wanted) const
{
    if (!variable())
        return false;
    // The whole variable is covered only if every stem is held. Independents are part of every
    // copy and names the variable does not offer are no concern of this cache, so neither makes
    // the answer false.
    bool all = std::all_of(stem_held_.begin(), stem_held_.end(), [](bool held) { return held; });
    for (const std::string &name : wanted) {
        int part = named(name);
        if ((part == kWhole && !all) || (part >= 0 && !stem_held_[(size_t)part]))
            return false;
    }
    return true;
}

bool PointCache::start(sweep *head, const std::vector<std::string> &wanted, ZVdataManager *memory)
{
    auto *file = head ? static_cast<ZVdataNode *>(head->dataset_leaf) : nullptr;
    // A cache that already has its variable refuses a second start, which would otherwise replace
    // the copy without deleting it.
    if (variable_ || !file || !file->control || !memory)
        return false;
    ZVvariableList *independents = file->control->independents;
    ZVvariableList *dependents = file->control->dependents;
    if (!independents || !dependents || independents->count < 1)
        return false;
    for (int i = 0; i < independents->count; ++i) {
        const char *name = independents->descriptions[i]->name;
        independents_.emplace_back(name ? name : "");
    }
    std::vector<NameMatcher::Member> members;
    for (size_t i = 0; i < independents_.size(); ++i)
        if (!independents_[i].empty())
            members.push_back({name_, independents_[i], true, (int)i});
    // Gives each dependent the position of its stem. S[1,1], S[1,2], S[2,1], S[2,2], vout make the
    // stems S and vout, and stem_of becomes 0, 0, 0, 0, 1.
    std::vector<size_t> stem_of((size_t)dependents->count);
    for (int j = 0; j < dependents->count; ++j) {
        const char *name = dependents->descriptions[j]->name;
        if (name && *name)
            members.push_back({name_, name, false, j});
        std::string stem = get_var_name_from_dependent_name(name ? name : "");
        auto known = std::find(stems_.begin(), stems_.end(), stem);
        // For a new stem `known` is the end, so the difference is the position the push_back below
        // will fill. It must be taken before that push_back, which can invalidate the iterator.
        stem_of[(size_t)j] = (size_t)(known - stems_.begin());
        if (known == stems_.end())
            stems_.push_back(stem);
    }
    // named() looks in both matcher_ and stems_, so both must be complete before the wanted names
    // are tried below.
    matcher_.offer(std::move(members));
    // A stem is held when a wanted name asks for it; the whole variable
    // asked for holds every one. The mixing indices and a spectrum's
    // frequencies go with every copy: the words that pick a spectral line
    // (mix) read them beside the dependent they are given.
    stem_held_.assign(stems_.size(), false);
    std::vector<bool> asked(stems_.size(), false);
    for (size_t k = 0; k < stems_.size(); ++k)
        asked[k] = stems_[k] == "Mix" || stems_[k] == "freq";
    bool any = false;
    for (const std::string &name : wanted) {
        int part = named(name);
        if (part == kWhole)
            asked.assign(stems_.size(), true);
        else if (part >= 0)
            asked[(size_t)part] = true;
        // An independent alone does not justify a copy: if the wanted names are only freq, `any`
        // stays false and nothing is created.
        any = any || part == kWhole || part >= 0;
    }
    if (!any)
        return false;
    ZVvariableList *held_independents = ZVvariableList_new();
    ZVvariableList *held_dependents = ZVvariableList_new();
    bool ok = held_independents && held_dependents;
    for (int i = 0; ok && i < independents->count; ++i) {
        const ZVvariableDescription *d = independents->descriptions[i];
        int index = ZVvarlist_add_variable(held_independents, d->name, d->type, 1);
        ok = index >= 0 && ZVvarlist_set_indep_variable_index(held_independents, index, -1);
    }
    for (int j = 0; ok && j < dependents->count; ++j) {
        const ZVvariableDescription *d = dependents->descriptions[j];
        // Skipped dependents make the copy's list shorter than the dataset's, and map_ records
        // where each held one came from. If only vout is asked for in the example of S and vout,
        // map_ is {4}.
        if (!asked[stem_of[(size_t)j]])
            continue;
        // Only numbers are copied cell by cell; a string keeps the variable's own path.
        ok = d->type == ZV_REAL || d->type == ZV_COMPLEX || d->type == ZV_INTEGER;
        ok = ok && ZVvarlist_add_variable(held_dependents, d->name, d->type, 1) >= 0;
        map_.push_back(j);
    }
    // map_ can be empty even though a name matched, when the whole variable is asked for and it
    // has no dependents. The lists are still owned here, as they are if ZVvar_new fails below;
    // after success they are left to the variable.
    if (!ok || map_.empty()) {
        ZVvariableList_delete(held_independents);
        ZVvariableList_delete(held_dependents);
        map_.clear();
        return false;
    }
    int error = 0;
    variable_ = ZVvar_new(name_.c_str(), memory, 0, held_independents, held_dependents, 1, &error);
    if (!variable_) {
        ZVvariableList_delete(held_independents);
        ZVvariableList_delete(held_dependents);
        map_.clear();
        return false;
    }
    ++live_points;
    // Marked only once the variable exists, so a start that failed leaves no stem shown as held.
    for (size_t j = 0; j < (size_t)dependents->count; ++j)
        if (asked[stem_of[j]])
            stem_held_[stem_of[j]] = true;
    positions_ = variable_->control->independents;
    return true;
}

void PointCache::leave_node()
{
    // Ends the change that copy_point() started on the node. Clearing leaf_ afterwards makes the
    // next point look its node up again, even if the outer indices are the same; a repeated call
    // does nothing.
    if (leaf_ && leaf_->in_change)
        ZVvar_end_change(leaf_);
    leaf_ = nullptr;
}

bool PointCache::copy_point(sweep *head)
{
    auto *file = head ? static_cast<ZVdataNode *>(head->dataset_leaf) : nullptr;
    if (!variable_ || !intact_)
        return false;
    // With a limit of 1000, points 0 to 999 are copied. The next call finds points_ at 1000, drops
    // the copy, counts its own point to 1001 and reports success; from then on copy() only counts.
    if (points_ >= limit_) {
        // The sweep outgrew the copy: the dataset serves it from now on.
        leave_node();
        ZVvar_delete(variable_);
        variable_ = nullptr;
        positions_ = nullptr;
        --live_points;
        let_go_ = true;
        ++points_;
        return true;
    }
    // Cleared before any step that can fail and set again only after the whole point is written.
    // Each early return below therefore leaves variable() null, and later calls stop at the first
    // test, so no reader sees a copy with a missing point.
    intact_ = false;
    if (!file || !file->control || !file->control->independents)
        return false;
    // The outer sweeps fix the node, as they fix the dataset leaf: each
    // independent outside the innermost takes the dataset's index and value.
    ZVvariableList *independents = file->control->independents;
    int outer = independents->count - 1;
    if (outer != positions_->count - 1)
        return false;
    // The node is looked up again when there is none or an outer index changed. With a single
    // independent there are no outer indices to compare, so one node serves until leave_node() is
    // called.
    bool moved = !leaf_ || outer_.size() != (size_t)outer;
    outer_.resize((size_t)outer, -1);
    for (int k = 0; k < outer; ++k)
        moved = moved || outer_[(size_t)k] != independents->descriptions[k]->index_value;
    if (moved) {
        // The change on the old node is closed before positions_ is pointed at the new one, and
        // the new node gets its own change once it is found.
        leave_node();
        for (int k = 0; k < outer; ++k) {
            ZVvariableDescription *d = independents->descriptions[k];
            outer_[(size_t)k] = d->index_value;
            ZVvarlist_set_indep_variable_index(positions_, k, d->index_value);
            ZVvarlist_set_indep_variable_value(positions_, k, &d->fixed_value);
        }
        int error = 0;
        leaf_ = ZVvar_get_data_node(variable_, variable_->top_node->level, positions_, 1, &error, 1);
        if (!leaf_)
            return false;
        ZVvar_start_change(leaf_);
    }
    // The innermost counter gives the point's position in both leaves, so a point has the same
    // index in the copy as in the dataset. A missing inner sweep or a negative counter counts as
    // point 0.
    out_sweep *inner = head->sweep_parameters;
    int point = inner && inner->counter > 0 ? inner->counter : 0;
    const ZVdataElement *from = ZVdataNode_get_indepdata_offset(file, point);
    ZVdataElement *to = from ? ZVdataNode_get_indepdata_offset(leaf_, point) : nullptr;
    if (!to)
        return false;
    *to = *from;
    from = ZVdataNode_get_depdata_offset(file, point);
    to = from ? ZVdataNode_get_depdata_offset(leaf_, point) : nullptr;
    if (!to)
        return false;
    // The two rows have different layouts: `to` is packed with the held dependents, `from` has all
    // of the dataset's. With map_ {4}, to[0] takes from[4]. Plain assignment is enough because
    // start() accepts only integer, real and complex dependents.
    for (size_t k = 0; k < map_.size(); ++k)
        to[k] = from[map_[k]];
    ++points_;
    intact_ = true;
    return true;
}

int genfun_live_point_caches() { return live_points; }
