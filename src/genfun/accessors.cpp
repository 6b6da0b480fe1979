#include "genfun/accessors.h"

#include <cmath>

#include "genfun/value_internal.h"
#include "qcl/qcl.h"

int KSLzvvarInterface::block_slots() const
{
    ZVdataNode *n = node;
    return n && n->control && n->control->dependents ? n->control->dependents->count : 0;
}


IndepElem &IndepElem::operator[](int i)
{
    element = node && node->independent && node->independent->type != ZV_NONEXISTENT
                  ? ZVdataNode_get_indepdata_offset(node, i)
                  : nullptr;
    return *this;
}

IntIndepElem &IntIndepElem::operator=(int x)
{
    if (element) {
        element->value.integer = x;
        element->assigned = 1;
    }
    return *this;
}

RealIndepElem &RealIndepElem::operator=(double x)
{
    if (element) {
        element->value.real = x;
        element->assigned = 1;
    }
    return *this;
}

ComplexIndepElem &ComplexIndepElem::operator=(const complex &z)
{
    if (element) {
        element->value.complex_value[0] = z.re;
        element->value.complex_value[1] = z.im;
        element->assigned = 1;
    }
    return *this;
}

ComplexIndepElem::operator complex() const
{
    return element ? complex(element->value.complex_value[0], element->value.complex_value[1]) : complex();
}

StringIndepElem &StringIndepElem::operator=(const char *text)
{
    ZVdataManager *manager = node && node->control ? node->control->manager : nullptr;
    if (element && genfun_set_text(manager, element, text))
        element->assigned = 1;
    return *this;
}

StringIndepElem::operator const char *() const { return genfun_element_text(element); }

int operator==(const StringIndepElem &a, const StringIndepElem &b)
{
    const char *x = a, *y = b;
    return x && y && qcl_strcmp(x, y) == 0;
}

namespace {
// The points of a leaf whose blocks have been written (or read from a store).
int written_points(const ZVdataNode *node)
{
    int points = ZVdataNode_point_count(node);
    return node->highest_dependent_written + 1 < points ? node->highest_dependent_written + 1 : points;
}
} // namespace

void LeafElem::take_run()
{
    run_node = node;
    run_buffer = ZVdataNode_run_buffer(node, 0);
    run_points = written_points(node);
    run_slots = block_slots();
    run = run_slots > 0 && node->control->dependents->bytes_per_point == run_slots * (int)sizeof(ZVdataElement)
              ? ZVdataNode_point_run(node, 0, run_points)
              : nullptr;
    // Taking the span may have loaded the buffer.
    run_buffer = ZVdataNode_run_buffer(node, 0);
}

ZVdataElement *LeafElem::node_offset_through_store(int i)
{
    if (!node)
        return nullptr;
    if (run_node != node || ZVdataNode_run_buffer(node, 0) != run_buffer || written_points(node) != run_points) {
        take_run();
        if (run && i >= 0 && i < run_points)
            return run + (long)i * run_slots;
    }
    return ZVdataNode_get_depdata_offset(node, i);
}

FlatElem &FlatElem::operator[](int i)
{
    block = node_offset(i);
    element = nullptr;
    return *this;
}

FlatElem &FlatElem::operator()(int k)
{
    value_offset(key_index() + k);
    return *this;
}


template <class View> StringLeaf<View> &StringLeaf<View>::operator=(const char *text)
{
    if (this->element && genfun_set_text(genfun_manager_of(this->value ? this->value->var : nullptr),
                                         this->element, text))
        this->element->assigned = 1;
    return *this;
}

template <class View> StringLeaf<View> &StringLeaf<View>::operator=(const StringLeaf &other)
{
    if (this == &other || !this->element)
        return *this;
    const char *text = other.element && other.element->assigned ? genfun_element_text(other.element) : nullptr;
    if (text)
        *this = text;
    else
        this->element->assigned = 0;
    return *this;
}

template <class View> StringLeaf<View>::operator const char *() const { return genfun_element_text(this->element); }

template class StringLeaf<ScalElem>;
template class StringLeaf<FlatElem>;
template class StringLeaf<MatElem>;

namespace {
double magnitude(const ComplexMatElem &a) { return abs(static_cast<complex>(a)); }
double real_of(const IntMatElem &a) { return (double)static_cast<int>(a); }
double real_of(const RealMatElem &a) { return static_cast<double>(a); }
} // namespace

int operator>=(const IntMatElem &a, const complex &b) { return real_of(a) >= abs(b); }
int operator<=(const IntMatElem &a, const complex &b) { return real_of(a) <= abs(b); }
int operator>(const IntMatElem &a, const complex &b) { return real_of(a) > abs(b); }
int operator<(const IntMatElem &a, const complex &b) { return real_of(a) < abs(b); }
int operator>=(const RealMatElem &a, const complex &b) { return real_of(a) >= abs(b); }
int operator<=(const RealMatElem &a, const complex &b) { return real_of(a) <= abs(b); }
int operator>(const RealMatElem &a, const complex &b) { return real_of(a) > abs(b); }
int operator<(const RealMatElem &a, const complex &b) { return real_of(a) < abs(b); }
int operator>=(const ComplexMatElem &a, double x) { return magnitude(a) >= std::fabs(x); }
int operator<=(const ComplexMatElem &a, double x) { return magnitude(a) <= std::fabs(x); }
int operator>(const ComplexMatElem &a, double x) { return magnitude(a) > std::fabs(x); }
int operator<(const ComplexMatElem &a, double x) { return magnitude(a) < std::fabs(x); }
int operator>=(const ComplexMatElem &a, const ComplexMatElem &b) { return magnitude(a) >= magnitude(b); }
int operator<=(const ComplexMatElem &a, const ComplexMatElem &b) { return magnitude(a) <= magnitude(b); }
int operator>(const ComplexMatElem &a, const ComplexMatElem &b) { return magnitude(a) > magnitude(b); }
int operator<(const ComplexMatElem &a, const ComplexMatElem &b) { return magnitude(a) < magnitude(b); }

int genfun_set_text(ZVdataManager *manager, ZVdataElement *cell, const char *text)
{
    if (!cell)
        return 0;
    if (!cell->value.string.buffer && (!manager || !ZVstring_init(manager->strings, &cell->value.string, 0, 0)))
        return 0;
    return ZVstring_set(&cell->value.string, text ? text : "");
}
