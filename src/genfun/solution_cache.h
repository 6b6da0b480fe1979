// The solution data of one result node for the measurement expressions: the
// dataset variables that the node's analysis wrote, opened once from the
// output dataset and published as the words of an expression context of
// their own, so that every evaluation pass over the node (the bound
// expressions, the top-level ones, the report of names left unresolved, the
// goals) reads the same opened variables instead of opening and publishing
// them again.
#pragma once
#include <string>
#include <vector>

struct ZVdataManager;
struct ZVvar;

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
    int context(ZVdataManager *manager, const std::vector<std::string> &variables);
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
};

// How many caches hold a published context now (every cache released with
// its circuit leaves 0).
int genfun_live_data_caches();
