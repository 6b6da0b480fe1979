// The builder of new dataset variables with named independents (outermost
// first) and several dependents of their own leaf shapes, and the checks that
// compare the independent values of two sweep trees.
#pragma once
#include <string>

#include "gcls/ptrlistc.h"
#include "genfun/genfun.h"

class NameTypePair {
  public:
    NameTypePair(ZVdataType type, const char *name);
    ~NameTypePair();
    NameTypePair(const NameTypePair &) = delete;
    NameTypePair &operator=(const NameTypePair &) = delete;
    int set_var_name(const char *new_name);
    char *name = nullptr;
    ZVdataType type;
};

// One dependent of a template: its type, name and shape. Each key owns the
// text in which it builds its element names, sized for each name.
class DependKey : public NameTypePair {
  public:
    DependKey(ZVdataType type, const char *name, int slot, int last_row, int last_column);
    int get_dim() const;
    _DataKey *create_datakey() const;
    _DataKey *create_mat_datakey() const;
    _DataKey *create_orrery_datakey() const;
    // The name of flat element k: "S(c)" for a row, "S(r,c)" for a matrix,
    // counted from 1; valid until the next call on this key.
    const char *var_name(int k);
    int element_count() const { return (last_row + 1) * (last_column + 1); }
    int slot;
    int last_row;
    int last_column;

  private:
    const char *name_and_index(int row, int column);
    std::string element_name;
};

class BuildTemplate {
  public:
    BuildTemplate();
    explicit BuildTemplate(const ZVvariableList *list);
    BuildTemplate(const _KSLzvvar *v, const char *name);
    ~BuildTemplate();
    BuildTemplate(const BuildTemplate &) = delete;
    BuildTemplate &operator=(const BuildTemplate &) = delete;

    int set_zvvar_name(const char *name);
    int tree_dim() const { return indeps.GetCount(); }
    int depend_count() const { return depends.GetCount(); }
    // Positions: independent 0 is the innermost, dependent 0 the first added.
    int set_indep_name(const char *name, int i);
    int set_indep_type(ZVdataType type, int i);
    const char *get_indep_name(int i) const;
    ZVdataType get_indep_type(int i) const;
    int set_depend_name(const char *name, int i);
    int set_depend_type(ZVdataType type, int i);
    const char *get_depend_name(int i) const;
    ZVdataType get_depend_type(int i) const;
    int add_outer_indep(const char *name, ZVdataType type);
    int add_inner_indep(const char *name, ZVdataType type);
    int delete_inner_indep();
    int delete_outer_indep();
    int add_dependent(const char *name, ZVdataType type, const _DataKey *key);
    int add_dependent(const char *name, ZVdataType type, int shape, int n, int m, _KSLzvvar **out);
    void set_base_var(ZVvar *var);
    int zvvar_match(ZVvar *var);
    int create_parent_var(ZVdataManager *manager);
    ZVvar *zvvar(ZVdataManager *manager, int element_names);
    _KSLzvvar *kslzvvar(ZVdataManager *manager, int i);
    _KSLzvvar *mat_kslzvvar(ZVdataManager *manager, int i);
    ZVvar *parent() const { return parent_var; }

  private:
    NameTypePair *get_indep_key(int i) const;
    DependKey *get_depend_key(int i) const;
    int dependent_offset() const;
    int zvvar_indep_name_type_match(const ZVvariableList *list) const;
    ZVvar *create_zvvar(ZVdataManager *manager, DependKey *only, int element_names);
    _KSLzvvar *record_for(ZVdataManager *manager, int i, bool matrix);

    char *var_name = nullptr;
    PtrListC indeps{10};
    PtrListC depends{10};
    ZVvar *base_var = nullptr;
    ZVvar *parent_var = nullptr;
};

int node_check_indep_values(ZVdataNode *a, ZVdataNode *b);
int subtree_check_indep_values(ZVdataNode *a, ZVdataNode *b);
// The value that stands for a missing result: an unswept scalar Integer "__d"
// whose one element is unassigned.
_KSLzvvar *create_invalid_kslzvvar(ZVdataManager *manager);
