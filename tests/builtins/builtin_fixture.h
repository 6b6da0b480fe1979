// The symbolic engine with the built-in table registered, as the parser's
// start-up leaves it; each test works in a directory of its own.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/analyses.h"
#include "builtins/builtins.h"
#include "sym/sym.h"

class BuiltinTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (gSym)
            return;
        ASSERT_EQ(sym_initialize(), 0) << sym_message();
        // Constants and analysis states that expression bodies of the table read.
        const std::pair<const char *, double> variables[] = {
            {"tinyreal", 1e-30}, {"ln10", 2.302585092994046}, {"_hb_state", 0}, {"_tr_state", 0}};
        for (const auto &[name, value] : variables) {
            sym_entry *entry = sym_define_variable(sym_root_directory(), name);
            ASSERT_NE(entry, nullptr);
            sym_set_real_variable_by_value(entry, value);
        }
        ASSERT_EQ(define_built_ins(), nullptr);
    }

    void SetUp() override
    {
        static int counter = 0;
        std::string name = ".b" + std::to_string(counter++);
        dir = sym_make_directory(name.c_str());
        ASSERT_NE(dir, nullptr);
        gsym_status = 0;
        reinit_builtins();
    }

    // Evaluates an expression text; the status is left in gsym_status.
    ip_pvalue evaluate(const std::string &text)
    {
        ip_pvalue result{};
        std::string name = "e" + std::to_string(expressions++);
        gsym_status = 0;
        sym_entry *entry = sym_define_expression(dir, name.c_str(), text.c_str());
        if (!entry || gsym_status != 0)
            return result;
        sym_free_reference_list(sym_resolve_references(dir));
        gsym_status = 0;
        sym_evaluate(&result, entry);
        return result;
    }

    double real(const std::string &text)
    {
        ip_pvalue value = evaluate(text);
        EXPECT_EQ(gsym_status, 0) << text << ": " << sym_message();
        EXPECT_TRUE(value.ndims == 0 && (value.type == SYM_REAL || value.type == SYM_INTEGER)) << text;
        double r = value.type == SYM_INTEGER ? value.value.i : value.value.r;
        sym_clear_result(&value);
        return r;
    }

    // The status and the engine's message of a call that must fail.
    std::string failure(const std::string &text)
    {
        ip_pvalue value = evaluate(text);
        sym_clear_result(&value);
        if (gsym_status == 0)
            return "succeeded";
        std::string message = sym_message();
        while (!message.empty() && message.back() == '\n')
            message.pop_back();
        return message;
    }

    // The derivative of an expression in the variable x at x0 against the
    // central difference (f(x0 + h) - f(x0 - h)) / 2h, for real results.
    void expect_derivative_matches_difference(const std::string &text, double x0, double tolerance = 1e-6)
    {
        sym_entry *x = sym_get_existing_variable(dir, "x");
        if (!x)
            x = sym_define_variable(dir, "x");
        ASSERT_NE(x, nullptr);
        std::string name = "f" + std::to_string(expressions++);
        sym_entry *f = sym_define_expression(dir, name.c_str(), text.c_str());
        ASSERT_NE(f, nullptr) << text;
        sym_free_reference_list(sym_resolve_references(dir));
        gsym_status = 0;
        sym_entry *variables[] = {x, nullptr};
        sym_entry *derivative = sym_derivative(f, variables);
        ASSERT_TRUE(derivative && gsym_status == 0) << text << ": " << sym_message();
        auto value_at = [&](sym_entry *entry, double at) {
            sym_set_real_variable_by_value(x, at);
            ip_pvalue v{};
            sym_evaluate(&v, entry);
            EXPECT_EQ(gsym_status, 0) << text << " at " << at << ": " << sym_message();
            double r = v.type == SYM_INTEGER ? v.value.i : v.type == SYM_COMPLEX ? v.value.c[0] : v.value.r;
            sym_clear_result(&v);
            return r;
        };
        double h = 1e-5 * std::fmax(std::fabs(x0), 1e-3);
        double difference = (value_at(f, x0 + h) - value_at(f, x0 - h)) / (2 * h);
        double analytic = value_at(derivative, x0);
        EXPECT_NEAR(analytic, difference, tolerance * (1 + std::fabs(difference))) << text << " at " << x0;
    }

    sym_directory *dir = nullptr;
    int expressions = 0;
};

// A breakpoint table that records what the hooks insert, and a running
// transient window while it exists. A repeating pattern is kept as handed
// and, when it has at most a million periods, also laid out period by period
// up to the stop time into the points.
struct RecordingTable {
    struct Pattern {
        double first, period;
        std::vector<double> offsets, shifts;
    };
    std::vector<double> points;
    std::vector<Pattern> patterns;
    static inline TimeSourceWindow window{};
    static inline bool transient = false;

    RecordingTable(double max_step, double stop_time)
    {
        window = {max_step, stop_time};
        transient = true;
        set_brkpt_insert_points([](int count, double *times, BrkptTable *table) {
            auto *self = reinterpret_cast<RecordingTable *>(table);
            self->points.insert(self->points.end(), times, times + count);
        });
        set_brkpt_insert_periodic([](const PeriodicCorners *corners, BrkptTable *table) {
            auto *self = reinterpret_cast<RecordingTable *>(table);
            std::vector<double> shifts(corners->count, 0.0);
            if (corners->shifts)
                shifts.assign(corners->shifts, corners->shifts + corners->count);
            self->patterns.push_back(
                {corners->first, corners->period, {corners->offsets, corners->offsets + corners->count}, shifts});
            if ((window.stop_time - corners->first) / corners->period > 1e6)
                return;
            for (long j = 0; corners->first + static_cast<double>(j) * corners->period < window.stop_time; ++j)
                for (int k = 0; k < corners->count; ++k)
                    self->points.push_back(corners->first + static_cast<double>(j) * corners->period +
                                           corners->offsets[k] + shifts[k]);
        });
        set_time_source_window_reader([](TimeSourceWindow *out) {
            *out = window;
            return transient ? 1 : 0;
        });
    }
    ~RecordingTable()
    {
        transient = false;
        set_brkpt_insert_points(nullptr);
        set_brkpt_insert_periodic(nullptr);
        set_time_source_window_reader(nullptr);
    }
    BrkptTable *table() { return reinterpret_cast<BrkptTable *>(this); }
};

// A circuit of its own for a test, whose running analysis is of one kind
// (class word and kind name); the previous circuit comes back afterwards.
struct RunningAnalysis {
    CircuitData *saved = gCircuit;
    CircuitData circuit{};
    AnalysisDescriptor descriptor{};
    Analysis analysis{};

    RunningAnalysis(int class_word, const char *kind, const char *name, void *record = nullptr)
    {
        gCircuit = &circuit;
        descriptor.name = kind;
        analysis.class_word = class_word;
        analysis.name = const_cast<char *>(name);
        analysis.descriptor = &descriptor;
        analysis.private_record = record;
        circuit.CurrentAnalysis = &analysis;
    }
    ~RunningAnalysis() { gCircuit = saved; }
    RunningAnalysis(const RunningAnalysis &) = delete;
    RunningAnalysis &operator=(const RunningAnalysis &) = delete;
};
