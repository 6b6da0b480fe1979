// Element accessors of dataset values: bound to a value and to one node of its
// sweep tree, an accessor selects a point of that node and then an element of
// the point, and reads, writes or compares it as an int, a double, a complex
// or a text. Views: Indep (a point's independent value), Scal (the element a
// scalar key names), Flat (leaf element k) and Mat (leaf element (row, column)
// of a two-index key). Every write sets the element's assigned flag. An
// element that cannot be selected (a point outside a node not being changed)
// leaves the accessor without one; reads then give 0 and writes do nothing.
#pragma once
#include "gendata/point_runs.h"
#include "genfun/genfun.h"
#include "genfun/leaf_cells.h"

enum LeafDataShape { kLeafScalar = 100, kLeafMatrix = 200 };

class KSLzvvarInterface {
  public:
    KSLzvvarInterface() = default;
    explicit KSLzvvarInterface(_KSLzvvar *v) : value(v) {}
    void set_current_node(ZVdataNode *n)
    {
        node = n;
        run_node = nullptr;
        run = nullptr;
    }
    ZVdataElement *selected() const { return element; }
    int assigned() const { return element && element->assigned; }
    void set_unassigned()
    {
        if (element)
            element->assigned = 0;
    }

  protected:
    int key_index() const { return value && value->key ? value->key->index : 0; }
    // The slot count of a point's block, for keeping selections inside it.
    int block_slots() const;
    // A slot outside the point's block selects nothing, so that no key can
    // reach past the block. A leaf's slot count does not change, so the one
    // noted with its span serves.
    void select_slot(int slot)
    {
        int slots = run && run_node == node ? run_slots : block_slots();
        element = block && slot >= 0 && slot < slots ? block + slot : nullptr;
    }
    _KSLzvvar *value = nullptr;
    ZVdataNode *node = nullptr;
    ZVdataElement *block = nullptr;
    ZVdataElement *element = nullptr;
    // The current leaf's blocks as one span where its store keeps them so
    // (gendata/point_runs.h), taken again when the leaf's written points or
    // its buffer changed; selections outside it go through the store.
    ZVdataNode *run_node = nullptr;
    ZVdataElement *run = nullptr;
    const unsigned char *run_buffer = nullptr;
    int run_points = 0, run_slots = 0;
};

// Independent views: the node's independent value of point i.
class IndepElem : public KSLzvvarInterface {
  public:
    explicit IndepElem(ZVdataNode *n) { node = n; }
    IndepElem &operator[](int i);
};
class IntIndepElem : public IndepElem {
  public:
    using IndepElem::IndepElem;
    IntIndepElem &operator[](int i) { return static_cast<IntIndepElem &>(IndepElem::operator[](i)); }
    IntIndepElem &operator=(int x);
    int get() const { return element ? element->value.integer : 0; }
};
class RealIndepElem : public IndepElem {
  public:
    using IndepElem::IndepElem;
    RealIndepElem &operator[](int i) { return static_cast<RealIndepElem &>(IndepElem::operator[](i)); }
    RealIndepElem &operator=(double x);
    operator double() const { return element ? element->value.real : 0; }
};
class ComplexIndepElem : public IndepElem {
  public:
    using IndepElem::IndepElem;
    ComplexIndepElem &operator[](int i) { return static_cast<ComplexIndepElem &>(IndepElem::operator[](i)); }
    ComplexIndepElem &operator=(const complex &z);
    operator complex() const;
};
class StringIndepElem : public IndepElem {
  public:
    using IndepElem::IndepElem;
    StringIndepElem &operator[](int i) { return static_cast<StringIndepElem &>(IndepElem::operator[](i)); }
    StringIndepElem &operator=(const char *text);
    operator const char *() const;
};
int operator==(const StringIndepElem &a, const StringIndepElem &b);

// Leaf views.
class LeafElem : public KSLzvvarInterface {
  public:
    using KSLzvvarInterface::KSLzvvarInterface;
    LeafDataShape shape() const
    {
        return value && value->key && value->key->leaf_index_count > 0 ? kLeafMatrix : kLeafScalar;
    }
    // Points [0, points) of the current leaf as LeafCells, element 0 the
    // key's slot.
    LeafCells cells(int points) const { return LeafCells(node, points, key_index()); }

  protected:
    ZVdataElement *node_offset(int i)
    {
        if (run && i >= 0 && i < run_points && ZVdataNode_run_buffer(node, 0) == run_buffer)
            return run + (long)i * run_slots;
        return node_offset_through_store(i);
    }
    ZVdataElement *value_offset(int k)
    {
        select_slot(k);
        return element;
    }

  private:
    ZVdataElement *node_offset_through_store(int i);
    void take_run();
};

class ScalElem : public LeafElem {
  public:
    using LeafElem::LeafElem;
    ScalElem &operator[](int i)
    {
        block = node_offset(i);
        value_offset(key_index());
        return *this;
    }
};

class FlatElem : public LeafElem {
  public:
    using LeafElem::LeafElem;
    FlatElem &operator[](int i);
    FlatElem &operator()(int k);
};

class MatElem : public LeafElem {
  public:
    using LeafElem::LeafElem;
    MatElem &operator[](int i)
    {
        block = node_offset(i);
        element = nullptr;
        return *this;
    }
    MatElem &operator()(int row, int column)
    {
        value_offset(key_index() + row * cols() + column);
        return *this;
    }
    int cols() const { return value && value->key && value->key->leaf_index_count == 2 ? value->key->last_index[1] + 1 : 1; }
    int rows() const { return value && value->key && value->key->leaf_index_count == 2 ? value->key->last_index[0] + 1 : 1; }
};

// The typed classes of each leaf view share their reads and writes.
template <class View> class IntLeaf : public View {
  public:
    using View::View;
    IntLeaf &operator[](int i) { return static_cast<IntLeaf &>(View::operator[](i)); }
    template <class... I> IntLeaf &operator()(I... i) { return static_cast<IntLeaf &>(View::operator()(i...)); }
    IntLeaf &operator=(int x)
    {
        if (this->element) {
            this->element->value.integer = x;
            this->element->assigned = 1;
        }
        return *this;
    }
    IntLeaf &operator+=(int x)
    {
        if (this->element) {
            this->element->value.integer += x;
            this->element->assigned = 1;
        }
        return *this;
    }
    operator int() const { return this->element ? this->element->value.integer : 0; }
    operator double() const { return this->element ? (double)this->element->value.integer : 0; }
};
template <class View> class RealLeaf : public View {
  public:
    using View::View;
    RealLeaf &operator[](int i) { return static_cast<RealLeaf &>(View::operator[](i)); }
    template <class... I> RealLeaf &operator()(I... i) { return static_cast<RealLeaf &>(View::operator()(i...)); }
    RealLeaf &operator=(double x)
    {
        if (this->element) {
            this->element->value.real = x;
            this->element->assigned = 1;
        }
        return *this;
    }
    RealLeaf &operator+=(const double &x)
    {
        if (this->element) {
            this->element->value.real += x;
            this->element->assigned = 1;
        }
        return *this;
    }
    operator double() const { return this->element ? this->element->value.real : 0; }
};
template <class View> class ComplexLeaf : public View {
  public:
    using View::View;
    ComplexLeaf &operator[](int i) { return static_cast<ComplexLeaf &>(View::operator[](i)); }
    template <class... I> ComplexLeaf &operator()(I... i) { return static_cast<ComplexLeaf &>(View::operator()(i...)); }
    ComplexLeaf &operator=(const complex &z) { return set(z.re, z.im); }
    ComplexLeaf &operator=(double x) { return set(x, 0); }
    ComplexLeaf &operator+=(const complex &z)
    {
        complex now = *this;
        return set(now.re + z.re, now.im + z.im);
    }
    ComplexLeaf &operator+=(double x)
    {
        complex now = *this;
        return set(now.re + x, now.im);
    }
    operator complex() const
    {
        return this->element ? complex(this->element->value.complex_value[0], this->element->value.complex_value[1])
                             : complex();
    }

  private:
    ComplexLeaf &set(double re, double im)
    {
        if (this->element) {
            this->element->value.complex_value[0] = re;
            this->element->value.complex_value[1] = im;
            this->element->assigned = 1;
        }
        return *this;
    }
};
template <class View> class StringLeaf : public View {
  public:
    using View::View;
    StringLeaf &operator[](int i) { return static_cast<StringLeaf &>(View::operator[](i)); }
    template <class... I> StringLeaf &operator()(I... i) { return static_cast<StringLeaf &>(View::operator()(i...)); }
    StringLeaf &operator=(const char *text);
    // A copy of the other element's text, or unassigned when it has none.
    StringLeaf &operator=(const StringLeaf &other);
    operator const char *() const;
};

using IntScalElem = IntLeaf<ScalElem>;
using RealScalElem = RealLeaf<ScalElem>;
using ComplexScalElem = ComplexLeaf<ScalElem>;
using StringScalElem = StringLeaf<ScalElem>;
using IntFlatElem = IntLeaf<FlatElem>;
using RealFlatElem = RealLeaf<FlatElem>;
using ComplexFlatElem = ComplexLeaf<FlatElem>;
using StringFlatElem = StringLeaf<FlatElem>;
using IntMatElem = IntLeaf<MatElem>;
using RealMatElem = RealLeaf<MatElem>;
using ComplexMatElem = ComplexLeaf<MatElem>;
using StringMatElem = StringLeaf<MatElem>;

extern template class StringLeaf<ScalElem>;
extern template class StringLeaf<FlatElem>;
extern template class StringLeaf<MatElem>;

// Magnitude comparisons of a selected matrix element (1 or 0), with the
// overflow-safe modulus.
int operator>=(const IntMatElem &a, const complex &b);
int operator<=(const IntMatElem &a, const complex &b);
int operator>(const IntMatElem &a, const complex &b);
int operator<(const IntMatElem &a, const complex &b);
int operator>=(const RealMatElem &a, const complex &b);
int operator<=(const RealMatElem &a, const complex &b);
int operator>(const RealMatElem &a, const complex &b);
int operator<(const RealMatElem &a, const complex &b);
int operator>=(const ComplexMatElem &a, double x);
int operator<=(const ComplexMatElem &a, double x);
int operator>(const ComplexMatElem &a, double x);
int operator<(const ComplexMatElem &a, double x);
int operator>=(const ComplexMatElem &a, const ComplexMatElem &b);
int operator<=(const ComplexMatElem &a, const ComplexMatElem &b);
int operator>(const ComplexMatElem &a, const ComplexMatElem &b);
int operator<(const ComplexMatElem &a, const ComplexMatElem &b);
