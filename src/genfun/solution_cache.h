// The solution data of one result node for the measurement expressions: the
// dataset variables that the node's analysis wrote, opened once from the
// output dataset and published as the words of an expression context of
// their own, so that every evaluation pass over the node (the bound
// expressions, the top-level ones, the report of names left unresolved, the
// goals) reads the same opened variables instead of opening and publishing
// them again.
#pragma once
#include <functional>
#include <string>
#include <vector>

struct ExprResolver;
struct ZVdataManager;
struct ZVdataNode;
struct ZVvar;
struct ZVvariableList;

// Matches the names that measurement equations write against the members of
// a set of dataset variables through the dataset name resolver: a member is
// named by its whole dotted name (ac1.AC.vout) or by any part of it cut from
// the left (AC.vout, vout), and the last component may be an alias of the
// alias file that EXPR_ALIAS_FILE names.
class NameMatcher {
  public:
    struct Member {
        std::string variable, member; // member as stored: vout, freq, S[1,1]
        bool independent = false;
        int index = 0; // its position in the variable's list (the members of a group follow each other)
    };
    enum Outcome { kFound, kNone, kAmbiguous };

    NameMatcher() = default;
    ~NameMatcher();
    NameMatcher(const NameMatcher &) = delete;
    NameMatcher &operator=(const NameMatcher &) = delete;

    // The members offered; the index is built again at the next match.
    void offer(std::vector<Member> members);
    // The member `text` names, with an indexed member's name cut to its stem
    // (S[1,1] gives S). A name that several members share is ambiguous,
    // unless just one of them is a sweep independent, or all of them are the
    // same independent of several variables (freq of one sweep): the sweep's
    // parameter is meant.
    Outcome match(const std::string &text, Member &found);
    // The word of a match as the publication of its variable defines it.
    static std::string word(const Member &m);

  private:
    static int list_datasets(const char *, void *, char ***names, int *count);
    static int list_variables(const char *, const char *dataset, void *self, struct ZVdataManagerNamePair **pairs,
                              int *count);
    bool ready();

    std::vector<Member> members_;
    ExprResolver *resolver_ = nullptr;
    bool failed_ = false;
};

class DataCache {
  public:
    // `vocabulary` names the context's vocabulary; it must be unique among
    // the caches alive at one time.
    explicit DataCache(std::string vocabulary);
    ~DataCache();
    DataCache(const DataCache &) = delete;
    DataCache &operator=(const DataCache &) = delete;

    // The expression context whose words are the variables of `manager`
    // named in `variables` (those that open), published on the first call
    // and again when the manager or the names changed; -1 when the context
    // cannot be made.
    // A variable that `held` gives (one the caller keeps, such as a point
    // cache's copy) is published in place of the dataset's own; one that
    // `read_only` names is opened only for reading.
    int context(ZVdataManager *manager, const std::vector<std::string> &variables,
                const std::function<ZVvar *(const std::string &)> &held = {},
                const std::function<bool(const std::string &)> &read_only = {});
    // Drops the context and the variables (the analysis writes its results
    // again, or the output dataset is about to close).
    void release();
    // The variables held now.
    size_t held() const { return variables_.size(); }
    const std::string &vocabulary() const { return vocabulary_; }

  private:
    std::string vocabulary_;
    int context_ = -1;
    ZVdataManager *manager_ = nullptr;
    std::vector<std::string> names_;
    std::vector<ZVvar *> variables_;
    NameMatcher matcher_;
    bool offered_ = false;

  public:
    // The word of the published variables' member that `text` names.
    NameMatcher::Outcome match(const std::string &text, std::string &word);
};

// How many caches hold a published context now (every cache released with
// its circuit leaves 0).
int genfun_live_data_caches();

struct sweep;

// The short form of a two-port parameter, S21 for S(2,1): a name of letters
// and two non-zero digits; `base` the letters, `row` and `column` the digits.
bool ksle_matrix_alias(const std::string &name, std::string &base, int &row, int &column);

// The solution data of one output sweep of a running analysis, copied point
// by point while the output layer writes it: an in-memory variable of the
// same name, independents and shape as the dataset variable the sweep
// writes, holding only the dependents that the measurement expressions name
// (a node's voltage, the members of a matrix such as S[1,1] ... S[2,2]).
// Expressions then read this one copy instead of walking the file-backed
// variable once per operand, and an expression read during the sweep sees
// the points written so far. A sweep longer than the cache's limit is read
// from the dataset in place instead: at its limit the cache lets its copy go
// and only counts the points that follow, so a long sweep holds no second
// copy of its solution in memory.
class PointCache {
  public:
    // `variable` is the dataset variable's name (ac1.AC); the copy holds at
    // most `limit` points.
    explicit PointCache(std::string variable, long long limit);
    ~PointCache();
    PointCache(const PointCache &) = delete;
    PointCache &operator=(const PointCache &) = delete;

    // Makes the variable at the sweep's first point, from the dataset leaf
    // the output layer has just written: the dependents named by `wanted`
    // (names as the expressions write them: vout, ac1.AC.vout, S21, S), in
    // `memory`. False when the sweep offers none of them or holds one that
    // cannot be copied (a string); the cache then holds nothing.
    bool start(sweep *head, const std::vector<std::string> &wanted, ZVdataManager *memory);
    // Copies the point the output layer has just written through `head`; a
    // point that cannot be copied leaves the cache unused from then on. Once
    // the copy is let go the point is only counted, inline, since the output
    // layer calls this at every point of a long sweep.
    bool copy(sweep *head)
    {
        if (let_go_) {
            ++points_;
            return true;
        }
        return copy_point(head);
    }
    // A sweep of the head opened or is closing: the next point finds its
    // data node again.
    void leave_node();
    // Whether every name of `wanted` that the dataset variable offers is held
    // here, so that the names resolve over this copy as over the variable.
    bool covers(const std::vector<std::string> &wanted) const;

    // The copy, null when it is not whole or was let go.
    ZVvar *variable() const { return intact_ ? variable_ : nullptr; }
    const std::string &name() const { return name_; }
    // The points written through the head since the cache started.
    long long points() const { return points_; }
    // Whether the cache let its copy go at its limit: the dataset variable
    // then serves the names as the copy would have.
    bool let_go() const { return let_go_; }

  private:
    enum { kNone = -1, kIndependent = -2, kWhole = -3 };
    int named(const std::string &name) const;
    bool copy_point(sweep *head);

    std::string name_;
    ZVvar *variable_ = nullptr;
    ZVvariableList *positions_ = nullptr; // the cache variable's independents, set to the point's node
    std::vector<int> map_;                // the dataset leaf's dependent for each held dependent
    std::vector<std::string> stems_;      // every dependent stem the dataset variable offers
    std::vector<bool> stem_held_;
    std::vector<std::string> independents_;
    mutable NameMatcher matcher_;         // every member the dataset variable offers
    ZVdataNode *leaf_ = nullptr;          // the cache's node of the current outer point
    std::vector<int> outer_;              // the outer indices it was found for
    long long points_ = 0;
    long long limit_;
    bool intact_ = true;
    bool let_go_ = false;
};

// How many point caches hold a variable now.
int genfun_live_point_caches();
