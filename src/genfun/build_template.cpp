/*
 * Builds new dataset variables from a description held in two lists: typed independents, outermost
 * first, and dependents of scalar, row or matrix shape. Callers fill the lists through a
 * constructor or the add functions; create_zvvar turns them into the description lists that
 * new_zvvar consumes, and record_for pairs such a variable with the key of one dependent. The
 * template owns its entries, its name and its base and parent variables, while what zvvar and
 * record_for return belongs to the caller. The functions at the end walk two sweep trees in step,
 * which is how zvvar_match compares a variable with the base.
 */
#include "genfun/build_template.h"

#include <climits>
#include <utility>
#include <vector>

#include "genfun/accessors.h"
#include "genfun/value_internal.h"
#include "qcl/qcl.h"

NameTypePair::NameTypePair(ZVdataType type, const char *text) : type(type)
{
    set_var_name(text);
}

NameTypePair::~NameTypePair() { gmem_kv_free(name); }

// The copy is made before the old text is freed, so a failed copy keeps the old name, and passing
// the current name itself works. A null new_name clears the name and counts as success.
int NameTypePair::set_var_name(const char *new_name)
{
    char *copy = nullptr;
    if (new_name && !(copy = ZV_stringcopy(new_name)))
        return 0;
    gmem_kv_free(name);
    name = copy;
    return 1;
}

DependKey::DependKey(ZVdataType type, const char *text, int slot, int last_row, int last_column)
    : NameTypePair(type, text), slot(slot), last_row(last_row), last_column(last_column)
{
}

// The row bound decides first, so a matrix of one column (last_row 2, last_column 0) still has
// dimension 2, while a matrix of one row counts as a row.
int DependKey::get_dim() const { return last_row != 0 ? 2 : last_column != 0 ? 1 : 0; }

namespace {
// Whether a leaf of these extents has an element count an int holds.
bool fits(int last_row, int last_column)
{
    // The bounds are last indexes, so each extent is one more. The product is taken in 64 bits
    // because an int would overflow before the comparison: 46340 by 46340 is 2147395600 and
    // passes, 46341 by 46341 is 2147488281 and is refused.
    return last_row >= 0 && last_column >= 0 && ((long long)last_row + 1) * ((long long)last_column + 1) <= INT_MAX;
}

_DataKey *two_index_key(int last_row, int last_column)
{
    _DataKey *key = allocate_datakey(kKeyDependent, 2);
    if (!key)
        return nullptr;
    key->last_index[0] = last_row;
    key->last_index[1] = last_column;
    key->step[0] = key->step[1] = 1;
    key->element_count = (last_row + 1) * (last_column + 1);
    return key;
}

_DataKey *row_key(int last_column)
{
    _DataKey *key = allocate_datakey(kKeyDependent, 1);
    if (!key)
        return nullptr;
    key->last_index[0] = last_column;
    key->step[0] = 1;
    key->element_count = last_column + 1;
    return key;
}
} // namespace

_DataKey *DependKey::create_datakey() const
{
    switch (get_dim()) {
    case 0: {
        _DataKey *key = allocate_datakey(kKeyDependent, 0);
        if (key)
            key->element_count = 1;
        return key;
    }
    case 1: return row_key(last_column);
    default: return two_index_key(last_row, last_column);
    }
}

_DataKey *DependKey::create_mat_datakey() const { return two_index_key(last_row, last_column); }

_DataKey *DependKey::create_orrery_datakey() const
{
    return last_row == 0 && last_column > 0 ? row_key(last_column) : create_mat_datakey();
}

const char *DependKey::name_and_index(int row, int column)
{
    const char *base = name ? name : "";
    element_name = get_dim() == 1 ? std::string(base) + "(" + std::to_string(column) + ")"
                                  : std::string(base) + "(" + std::to_string(row) + "," + std::to_string(column) + ")";
    return element_name.c_str();
}

// Elements are numbered row by row: with last_column 2 there are 3 columns, so k = 4 gives row 4 /
// 3 + 1 = 2 and column 4 % 3 + 1 = 2. A negative k gives index 0, which no real element has. A
// scalar returns its stored name, which may be null.
const char *DependKey::var_name(int k)
{
    if (get_dim() == 0)
        return name;
    int columns = last_column + 1;
    if (k < 0)
        return name_and_index(0, 0);
    return name_and_index(k / columns + 1, k % columns + 1);
}

BuildTemplate::BuildTemplate() = default;

BuildTemplate::BuildTemplate(const ZVvariableList *list)
{
    for (int i = 0; list && i < list->count; ++i)
        if (!add_inner_indep(list->descriptions[i]->name, list->descriptions[i]->type))
            return;
}

// An invalid v leaves a template without dependents or base. Otherwise the variable of v becomes
// the base for zvvar_match, and a key with a single index is read as a row.
BuildTemplate::BuildTemplate(const _KSLzvvar *v, const char *name)
{
    set_zvvar_name(name);
    if (kslzvvar_invalid(v))
        return;
    set_base_var(v->var);
    int last_row = 0, last_column = 0;
    if (v->key && v->key->leaf_index_count == 1) {
        last_column = v->key->last_index[0];
    } else if (v->key && v->key->leaf_index_count >= 2) {
        last_row = v->key->last_index[0];
        last_column = v->key->last_index[1];
    }
    auto *key = new DependKey(get_dependent_type_from_kslzvvar(v), get_dependent_name_from_kslzvvar(v),
                              v->key ? v->key->index : 0, last_row, last_column);
    depends.AddHead(key);
    ZVvariableList *list = v->var->control ? v->var->control->independents : nullptr;
    for (int i = 0; list && i < list->count; ++i)
        add_inner_indep(list->descriptions[i]->name, list->descriptions[i]->type);
}

// NameTypePair has no virtual destructor, so dependents must be deleted as DependKey, or their
// element_name would not be destroyed.
BuildTemplate::~BuildTemplate()
{
    gmem_kv_free(var_name);
    while (!indeps.IsEmpty())
        delete static_cast<NameTypePair *>(indeps.RemoveHead());
    while (!depends.IsEmpty())
        delete static_cast<DependKey *>(depends.RemoveHead());
    ZVvar_delete(base_var);
    ZVvar_delete(parent_var);
}

int BuildTemplate::set_zvvar_name(const char *name)
{
    char *copy = nullptr;
    if (name && !(copy = ZV_stringcopy(name)))
        return 0;
    gmem_kv_free(var_name);
    var_name = copy;
    return 1;
}

// The list runs outermost first while i counts from the innermost: with three independents, i = 0
// looks up index 2, the tail. The getters and setters treat a null result as no such position.
NameTypePair *BuildTemplate::get_indep_key(int i) const
{
    return static_cast<NameTypePair *>(indeps.GetAt(indeps.FindIndex(indeps.GetCount() - 1 - i)));
}

DependKey *BuildTemplate::get_depend_key(int i) const { return static_cast<DependKey *>(depends.GetAt(depends.FindIndex(i))); }

int BuildTemplate::set_indep_name(const char *name, int i)
{
    NameTypePair *p = get_indep_key(i);
    return p ? p->set_var_name(name) : 0;
}

int BuildTemplate::set_indep_type(ZVdataType type, int i)
{
    NameTypePair *p = get_indep_key(i);
    if (p)
        p->type = type;
    return p != nullptr;
}

const char *BuildTemplate::get_indep_name(int i) const
{
    NameTypePair *p = get_indep_key(i);
    return p ? p->name : nullptr;
}

ZVdataType BuildTemplate::get_indep_type(int i) const
{
    NameTypePair *p = get_indep_key(i);
    return p ? p->type : ZV_NONEXISTENT;
}

int BuildTemplate::set_depend_name(const char *name, int i)
{
    DependKey *d = get_depend_key(i);
    return d ? d->set_var_name(name) : 0;
}

int BuildTemplate::set_depend_type(ZVdataType type, int i)
{
    DependKey *d = get_depend_key(i);
    if (d)
        d->type = type;
    return d != nullptr;
}

const char *BuildTemplate::get_depend_name(int i) const
{
    DependKey *d = get_depend_key(i);
    return d ? d->name : nullptr;
}

ZVdataType BuildTemplate::get_depend_type(int i) const
{
    DependKey *d = get_depend_key(i);
    return d ? d->type : ZV_NONEXISTENT;
}

int BuildTemplate::add_outer_indep(const char *name, ZVdataType type)
{
    auto *p = new NameTypePair(type, name);
    if (indeps.AddHead(p))
        return 1;
    delete p;
    return 0;
}

int BuildTemplate::add_inner_indep(const char *name, ZVdataType type)
{
    auto *p = new NameTypePair(type, name);
    if (indeps.AddTail(p))
        return 1;
    delete p;
    return 0;
}

int BuildTemplate::delete_inner_indep()
{
    if (indeps.IsEmpty())
        return 0;
    delete static_cast<NameTypePair *>(indeps.RemoveTail());
    return 1;
}

int BuildTemplate::delete_outer_indep()
{
    if (indeps.IsEmpty())
        return 0;
    delete static_cast<NameTypePair *>(indeps.RemoveHead());
    return 1;
}

int BuildTemplate::add_dependent(const char *name, ZVdataType type, const _DataKey *key)
{
    int last_row = 0, last_column = 0;
    if (key && key->leaf_index_count == 1) {
        last_column = key->last_index[0];
    } else if (key && key->leaf_index_count == 2) {
        last_row = key->last_index[0];
        last_column = key->last_index[1];
    } else if (key && key->leaf_index_count > 2) {
        return 0;
    }
    if (!fits(last_row, last_column))
        return 0;
    auto *d = new DependKey(type, name ? name : DTag, 0, last_row, last_column);
    if (depends.AddTail(d))
        return 1;
    delete d;
    return 0;
}

// Dependents lie one after another in the order of the list: after a scalar, a row of 3 and a 2 by
// 2 matrix, the next one starts at 1 + 3 + 4 = 8.
int BuildTemplate::dependent_offset() const
{
    int offset = 0;
    for (PtrListC::CNode *n = depends.Head(); n; n = n->next)
        offset += static_cast<DependKey *>(n->data)->element_count();
    return offset;
}

// n is the column count and m the row count: shape 2 with n = 3 and m = 2 gives last indexes 2 for
// columns and 1 for rows. A count of 0 becomes -1 and fails fits(). If out is given, it receives a
// record whose key is filled but whose variable is not set here, and the caller owns it; on
// failure *out is left as it was.
int BuildTemplate::add_dependent(const char *name, ZVdataType type, int shape, int n, int m, _KSLzvvar **out)
{
    int last_row, last_column;
    switch (shape) {
    case 0: last_row = last_column = 0; break;
    case 1: last_row = 0, last_column = n - 1; break;
    case 2: last_row = m - 1, last_column = n - 1; break;
    default: return 0;
    }
    if (!fits(last_row, last_column))
        return 0;
    // Taken before d joins the list, or the sum would include the elements of d itself.
    int offset = dependent_offset();
    auto *d = new DependKey(type, name ? name : DTag, 0, last_row, last_column);
    _KSLzvvar *record = nullptr;
    if (out) {
        record = allocate_kslzvvar();
        if (record && !(record->key = d->create_orrery_datakey())) {
            gmem_kv_free(record);
            record = nullptr;
        }
        if (!record) {
            delete d;
            return 0;
        }
        record->key->index = offset;
    }
    if (!depends.AddTail(d)) {
        delete d;
        delete_kslzvvar(record);
        return 0;
    }
    if (out)
        *out = record;
    return 1;
}

// The new variable is assigned before the old one is released, so that passing the current base
// again does not drop it in between.
void BuildTemplate::set_base_var(ZVvar *var)
{
    ZVvar *old = base_var;
    base_var = ZVdata_var_assign_debug(var);
    ZVvar_delete(old);
}

int BuildTemplate::zvvar_indep_name_type_match(const ZVvariableList *list) const
{
    if (!list || list->count != tree_dim())
        return 0;
    int position = 0;
    for (PtrListC::CNode *n = indeps.Head(); n; n = n->next, ++position) {
        auto *p = static_cast<NameTypePair *>(n->data);
        ZVvariableDescription *d = list->descriptions[position];
        if (p->type != d->type || qcl_strcmp(p->name ? p->name : "", d->name ? d->name : "") != 0)
            return 0;
    }
    return 1;
}

// Without a base, the first variable whose independent names and types match becomes the base,
// with no check of values. Later ones must also have the same independent values as that base.
int BuildTemplate::zvvar_match(ZVvar *var)
{
    if (!var || !var->control || !zvvar_indep_name_type_match(var->control->independents))
        return 0;
    if (!base_var) {
        set_base_var(var);
        return 1;
    }
    return subtree_check_indep_values(var->top_node, base_var->top_node);
}

// With only set, the variable gets that dependent alone, otherwise all of them in order. A
// dependent adds one description per element, so a 2 by 3 matrix adds six, each with its indexes
// in the name if element_names is set, otherwise all under one name.
ZVvar *BuildTemplate::create_zvvar(ZVdataManager *manager, DependKey *only, int element_names)
{
    ZVvariableList *ind = ZVvariableList_new(), *dep = ZVvariableList_new();
    bool ok = ind && dep;
    for (PtrListC::CNode *n = indeps.Head(); ok && n; n = n->next) {
        auto *p = static_cast<NameTypePair *>(n->data);
        ok = ZVvarlist_add_variable(ind, p->name ? p->name : ITag, p->type, 0) >= 0;
    }
    // An empty list gets one placeholder independent without a type, so an unswept variable still
    // has one.
    if (ok && indeps.IsEmpty())
        ok = ZVvarlist_add_variable(ind, ITag, ZV_NONEXISTENT, 0) >= 0;
    auto add = [&](DependKey *d) {
        for (int k = 0; ok && k < d->element_count(); ++k) {
            const char *name = element_names ? d->var_name(k) : d->name;
            ok = ZVvarlist_add_variable(dep, name ? name : DTag, d->type, 0) >= 0;
        }
    };
    if (only)
        add(only);
    else
        for (PtrListC::CNode *n = depends.Head(); ok && n; n = n->next)
            add(static_cast<DependKey *>(n->data));
    if (ok && dep->count == 0)
        ok = ZVvarlist_add_variable(dep, DTag, ZV_INTEGER, 0) >= 0;
    // Up to here the two lists belong to this function; new_zvvar takes them over and deletes them
    // itself if it fails.
    if (!ok) {
        ZVvariableList_delete(ind);
        ZVvariableList_delete(dep);
        return nullptr;
    }
    return new_zvvar(manager, ind, dep, var_name);
}

int BuildTemplate::create_parent_var(ZVdataManager *manager)
{
    ZVvar *var = create_zvvar(manager, nullptr, 0);
    if (!var)
        return 0;
    ZVvar_delete(parent_var);
    parent_var = var;
    return 1;
}

ZVvar *BuildTemplate::zvvar(ZVdataManager *manager, int element_names)
{
    return create_zvvar(manager, nullptr, element_names);
}

// The variable holds dependent i alone, so its elements begin at the first slot, whatever
// dependents stand before it in the template.
_KSLzvvar *BuildTemplate::record_for(ZVdataManager *manager, int i, bool matrix)
{
    DependKey *d = get_depend_key(i);
    if (!d)
        return nullptr;
    _KSLzvvar *v = allocate_kslzvvar();
    if (!v)
        return nullptr;
    v->key = matrix ? d->create_mat_datakey() : d->create_datakey();
    v->var = v->key ? create_zvvar(manager, d, 0) : nullptr;
    if (!v->var) {
        delete_kslzvvar(v);
        return nullptr;
    }
    return v;
}

_KSLzvvar *BuildTemplate::kslzvvar(ZVdataManager *manager, int i) { return record_for(manager, i, false); }

_KSLzvvar *BuildTemplate::mat_kslzvvar(ZVdataManager *manager, int i) { return record_for(manager, i, true); }

// Compares this one pair of nodes. String independents never match. For types other than Integer
// and Real, including the untyped placeholder, equal type and point count are enough. Numbers must
// be exactly equal, so a NaN matches nothing.
int node_check_indep_values(ZVdataNode *a, ZVdataNode *b)
{
    if (!a || !b)
        return 0;
    ZVdataType ta = a->independent ? a->independent->type : ZV_NONEXISTENT;
    ZVdataType tb = b->independent ? b->independent->type : ZV_NONEXISTENT;
    int points = ZVdataNode_point_count(a);
    if (ta != tb || points != ZVdataNode_point_count(b))
        return 0;
    if (ta == ZV_STRING)
        return 0;
    if (ta != ZV_INTEGER && ta != ZV_REAL)
        return 1;
    for (int i = 0; i < points; ++i) {
        ZVdataElement *x = ZVdataNode_get_indepdata_offset(a, i), *y = ZVdataNode_get_indepdata_offset(b, i);
        if (!x || !y)
            return 0;
        double u = ta == ZV_INTEGER ? (double)x->value.integer : x->value.real;
        double w = ta == ZV_INTEGER ? (double)y->value.integer : y->value.real;
        if (u != w)
            return 0;
    }
    return 1;
}

// Iterative over the pairs of nodes, so that no tree can nest the check deeper than the stack.
int subtree_check_indep_values(ZVdataNode *a, ZVdataNode *b)
{
    std::vector<std::pair<ZVdataNode *, ZVdataNode *>> pending{{a, b}};
    while (!pending.empty()) {
        auto [x, y] = pending.back();
        pending.pop_back();
        if (!node_check_indep_values(x, y))
            return 0;
        if (x->level == 0)
            continue;
        // The point count of x serves for y too, as the two were just found equal. A subnode
        // missing on both sides is skipped; one missing on a single side is pushed as null, which
        // node_check_indep_values refuses.
        for (int i = 0; i < ZVdataNode_point_count(x); ++i) {
            ZVdataNode *sx = ZVdataNode_get_subnode(x, i, 0), *sy = ZVdataNode_get_subnode(y, i, 0);
            if (sx || sy)
                pending.emplace_back(sx, sy);
        }
    }
    return 1;
}

// The template is destroyed on return, but v lives on: kslzvvar makes a new variable and key that
// the template does not keep.
_KSLzvvar *create_invalid_kslzvvar(ZVdataManager *manager)
{
    BuildTemplate t;
    if (!t.add_dependent(nullptr, ZV_INTEGER, 0, 1, 1, nullptr))
        return nullptr;
    _KSLzvvar *v = t.kslzvvar(manager, 0);
    if (!v)
        return nullptr;
    ZVdataNode *top = v->var->top_node;
    NodeChange change(top);
    IntScalElem element(v);
    element.set_current_node(top);
    element[0] = 0;
    element.set_unassigned();
    return v;
}
