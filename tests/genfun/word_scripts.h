// Measurement equations over variables a test publishes into a fresh
// expression context, and their results read back point by point, for the
// tests of the dataset-function words.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "../ksl/captured_output.h"
#include "fixtures.h"
#include "ksl/expressions.h"
#include "ksl/ksl_internal.h"

// One result: a plain number, or a dataset value's leaf elements in walk
// order (outermost sweep first) with the innermost independent's name and
// values (NaN where a value or an element is missing).
struct WordResult {
    bool present = false, plain = false;
    ZVdataType type = ZV_NONEXISTENT;
    std::string inner_name;
    std::vector<double> re, im, inner, outer;
    std::vector<std::string> text; // String elements, or a plain string
    // Every byte of a dataset value's leaf cells, each point's innermost
    // independent cell before its elements' cells (numeric types only).
    std::vector<unsigned char> cell_bytes;
};

inline double element_number(ZVdataType type, const ZVdataElement *e)
{
    if (!e || !e->assigned)
        return std::numeric_limits<double>::quiet_NaN();
    return type == ZV_INTEGER ? (double)e->value.integer : e->value.real;
}

inline WordResult read_result(VALUE_HEADER *value)
{
    WordResult r;
    if (!value)
        return r;
    r.present = true;
    _KSLzvvar *v = genfun_record_of(value);
    if (!v) {
        r.plain = true;
        int32_t n;
        double re = 0, im = 0;
        if (aval_type(value) == AvalInteger && aval_integer_value(value, &n))
            r.type = ZV_INTEGER, re = n;
        else if (aval_type(value) == AvalReal && aval_real_value(value, &re))
            r.type = ZV_REAL;
        else if (aval_type(value) == AvalComplex && aval_complex_value(value, &re, &im))
            r.type = ZV_COMPLEX;
        else if (const char *t = aval_string_text(value))
            r.type = ZV_STRING, r.text.push_back(t);
        r.re.push_back(re);
        r.im.push_back(im);
        return r;
    }
    r.type = get_type_from_kslzvvar(v);
    int elements = v->key && v->key->element_count > 0 ? v->key->element_count : 1;
    std::vector<ZVdataNode *> pending{v->var->top_node};
    while (!pending.empty()) {
        ZVdataNode *node = pending.back();
        pending.pop_back();
        if (!node)
            continue;
        ZVdataType xt = node->independent ? node->independent->type : ZV_NONEXISTENT;
        for (int i = 0; i < ZVdataNode_point_count(node); ++i) {
            double x = xt == ZV_NONEXISTENT ? std::nan("") : element_number(xt, ZVdataNode_get_indepdata_offset(node, i));
            if (node->level > 0) {
                r.outer.push_back(x);
                continue;
            }
            r.inner.push_back(x);
            auto keep_bytes = [&r](const ZVdataElement *e) {
                if (e)
                    r.cell_bytes.insert(r.cell_bytes.end(), reinterpret_cast<const unsigned char *>(e),
                                        reinterpret_cast<const unsigned char *>(e + 1));
            };
            if (xt != ZV_NONEXISTENT && xt != ZV_STRING)
                keep_bytes(ZVdataNode_get_indepdata_offset(node, i));
            if (node->independent && node->independent->name)
                r.inner_name = node->independent->name;
            ZVdataElement *block = ZVdataNode_get_depdata_offset(node, i);
            for (int k = 0; k < elements; ++k) {
                ZVdataElement *e = v->key && v->key->kind == kKeyIndependent ? ZVdataNode_get_indepdata_offset(node, i)
                                                                            : block + v->key->index + k;
                if (r.type != ZV_STRING)
                    keep_bytes(e);
                if (r.type == ZV_STRING) {
                    const char *t = e->assigned ? ZVstring_load(&e->value.string) : nullptr;
                    r.text.push_back(t ? t : "");
                } else if (r.type == ZV_COMPLEX) {
                    r.re.push_back(e->assigned ? e->value.complex_value[0] : std::nan(""));
                    r.im.push_back(e->assigned ? e->value.complex_value[1] : std::nan(""));
                } else {
                    r.re.push_back(element_number(r.type, e));
                    r.im.push_back(0);
                }
            }
        }
        for (int i = node->level > 0 ? ZVdataNode_point_count(node) - 1 : -1; i >= 0; --i)
            pending.push_back(ZVdataNode_get_subnode(node, i, 0));
    }
    return r;
}

inline void expect_near_all(const std::vector<double> &got, const std::vector<double> &expected,
                            const std::string &what, double tolerance = 1e-12)
{
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (size_t k = 0; k < got.size(); ++k) {
        if (std::isnan(expected[k]))
            EXPECT_TRUE(std::isnan(got[k])) << what << " element " << k << ": " << got[k];
        else
            EXPECT_NEAR(got[k], expected[k], tolerance * std::max(1.0, std::fabs(expected[k])))
                << what << " element " << k;
    }
}

class WordScripts : public ::testing::Test {
  protected:
    void SetUp() override { start_interpreter(); }

    std::string output;
    std::vector<WordResult> results;
    // The variables published for the equations, made in a memory manager.
    std::vector<std::function<ZVvar *(ZVdataManager *)>> variables;

    // Measurement equations ("name = expression") read into a new context
    // and evaluated, each result kept; a script may run first. A context
    // takes each name once, so the k-th equation is renamed w<k>.
    void evaluate(const std::vector<std::string> &equations, const std::string &script = "")
    {
        static int serial = 0;
        std::string name = "WORDSCRIPT" + std::to_string(serial++);
        int context = aexpr_create_context(name.c_str(), "KSL", nullptr, nullptr, nullptr);
        std::vector<VALUE_HEADER *> kept;
        {
            MemoryManager m;
            std::vector<ZVvar *> made;
            for (auto &make : variables)
                made.push_back(make(m.manager));
            for (ZVvar *v : made)
                register_zvvar_with_ksl_express(v, context);
            for (ZVvar *v : made)
                ZVvar_delete(v);
            m.release();
            output = captured_output([&] {
                if (!script.empty())
                    autil_perform(name.c_str(), script.c_str());
                for (size_t k = 0; k < equations.size(); ++k) {
                    std::string text = equations[k];
                    size_t equals = text.find('=');
                    if (equals != std::string::npos)
                        text = "w" + std::to_string(k) + " " + text.substr(equals);
                    Value *w = aexpr_read(context, nullptr, text.c_str(), nullptr);
                    kept.push_back(w ? aexpr_evaluate(context, nullptr, w) : nullptr);
                    aval_free_value(w);
                }
            });
        }
        results.clear();
        for (VALUE_HEADER *v : kept) {
            results.push_back(read_result(v));
            aval_free_value(v);
        }
        aexpr_delete_context(context);
        avoc_clear(name.c_str());
        avoc_delete(name.c_str());
    }
    // Each equation fails with no result and the report given beside it.
    template <size_t N> void expect_refusals(const char *const (&cases)[N][2])
    {
        for (const auto &c : cases) {
            evaluate({c[0]});
            ASSERT_EQ(results.size(), 1u) << c[0];
            EXPECT_FALSE(results[0].present) << c[0];
            EXPECT_NE(output.find(c[1]), std::string::npos) << c[0] << "\n" << output;
        }
    }
};

// An unswept-over-one-level Real variable: independent `x` at the values,
// dependent `y` the values given.
inline ZVvar *real_table(ZVdataManager *manager, const char *name, const char *x, const char *y,
                         const std::vector<double> &xs, const std::vector<double> &ys)
{
    ZVvar *v = make_variable(manager, name, {{x, ZV_REAL}}, {{y, ZV_REAL}});
    for (size_t i = 0; v && i < xs.size(); ++i)
        write_point(v->top_node, (int)i, xs[i], [&](ZVdataElement *b) { set_real(b[0], ys[i]); });
    return v;
}

// Point i of an outer node: its independent value x, and its subnode (made).
inline ZVdataNode *outer_point(ZVdataNode *node, int i, double x)
{
    EXPECT_EQ(ZVvar_start_change(node), 1);
    set_real(*ZVdataNode_get_indepdata_offset(node, i), x);
    ZVdataNode *sub = ZVdataNode_get_subnode(node, i, 1);
    ZVvar_end_change(node);
    return sub;
}

// An irregular sweep: t = 0, 1 outside, whose inner sweeps u hold 3 and 2
// points of z = u.
inline ZVvar *irregular(ZVdataManager *manager)
{
    ZVvar *v = make_variable(manager, "irr", {{"t", ZV_REAL}, {"u", ZV_REAL}}, {{"z", ZV_REAL}});
    for (int t = 0; v && t < 2; ++t) {
        ZVdataNode *leaf = outer_point(v->top_node, t, t);
        for (int i = 0; i < 3 - t; ++i)
            write_point(leaf, i, i, [&](ZVdataElement *b) { set_real(b[0], i); });
    }
    return v;
}
