// A small circuit built by hand for the device tests: a circuit record with
// its vectors and matrix, kind anchors in registry order, instances created
// through the kinds' own CreateInstance entries, and a dense copy of the
// matrix with a small direct solver for hand-derived comparisons.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "admin/device_registry.h"
#include "admin/device_calls.h"
#include "admin/load_context.h"
#include "analyses/analyses.h"
#include "devices/devices.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "sparse/sparse.h"
#include "sym/sym.h"
#include "utils/arrays.h"
#include "utils/instance_set.h"
#include "utils/utils.h"

using cplx = std::complex<double>;

// One parameter assignment of a test instance.
struct TestParam {
    int id = 0;
    std::string name;
    std::vector<int> indices;
    enum Kind { Real, Integer, Complex, String, RealArray } kind = Real;
    double re = 0, im = 0;
    std::string text;
    std::vector<double> array;
    sym_entry *expression = nullptr;
};

// An assignment of the given kind; the value is filled in by the makers below.
inline TestParam assignment(int id, const char *name, TestParam::Kind kind, std::vector<int> indices)
{
    TestParam p;
    p.id = id;
    p.name = name;
    p.indices = std::move(indices);
    p.kind = kind;
    return p;
}
inline TestParam real(int id, const char *name, double x, std::vector<int> indices = {})
{
    TestParam p = assignment(id, name, TestParam::Real, std::move(indices));
    p.re = x;
    return p;
}
inline TestParam integer(int id, const char *name, int x, std::vector<int> indices = {})
{
    TestParam p = assignment(id, name, TestParam::Integer, std::move(indices));
    p.re = x;
    return p;
}
// One value of a sequence of parameter changes: of the instance line where
// `instance`, else of the model card.
struct ParamStep {
    int id;
    const char *name;
    double value;
    bool instance;
};
// The model card (over `card`) and the instance line that give at creation
// the values after steps 0..n: a later value of a parameter replaces the
// earlier one.
inline void values_after(const ParamStep *steps, size_t n, std::vector<TestParam> *card,
                         std::vector<TestParam> *line)
{
    for (size_t k = 0; k <= n; ++k) {
        std::vector<TestParam> &list = steps[k].instance ? *line : *card;
        std::erase_if(list, [&](const TestParam &p) { return p.id == steps[k].id; });
        list.push_back(real(steps[k].id, steps[k].name, steps[k].value));
    }
}
// One step applied to an existing instance as an alteration applies it
// (the change, then the re-initialisation of what it queued): the change's
// status.
inline int change_and_initialize(InstKnot *instance, const ParamStep &step)
{
    ip_pvalue v{};
    v.type = SYM_REAL;
    v.value.r = step.value;
    const int status = device_modify(instance, step.id, nullptr, 0, &v);
    call_initialize(1, 0);
    return status;
}
// What a step is, for a failure's message.
inline std::string step_name(const ParamStep &step)
{
    return std::string(step.name) + " = " + std::to_string(step.value);
}

// A model parameter and the value its query should answer (temperatures in
// Celsius).
struct ExpectedParam {
    int id;
    double value;
};
// Each parameter of the list reads back its value through the model query.
inline void expect_model_params(ModelKnot *model, std::initializer_list<ExpectedParam> expected)
{
    for (const ExpectedParam &row : expected) {
        ip_pvalue value{};
        ASSERT_EQ(device_query_model(model, row.id, &value), 0) << row.id;
        EXPECT_NEAR(value.value.r, row.value, 1e-12 * std::fabs(row.value)) << row.id;
    }
}
// A real scalar value, as a change passes it.
inline ip_pvalue real_number(double x)
{
    ip_pvalue v{};
    v.type = SYM_REAL;
    v.value.r = x;
    return v;
}

inline TestParam complex_value(int id, const char *name, cplx z, std::vector<int> indices = {})
{
    TestParam p = assignment(id, name, TestParam::Complex, std::move(indices));
    p.re = z.real();
    p.im = z.imag();
    return p;
}
inline TestParam text(int id, const char *name, const char *value, std::vector<int> indices = {})
{
    TestParam p = assignment(id, name, TestParam::String, std::move(indices));
    p.text = value;
    return p;
}
inline TestParam real_array(int id, const char *name, std::vector<double> values)
{
    TestParam p = assignment(id, name, TestParam::RealArray, {});
    p.array = std::move(values);
    return p;
}

// Stands in for the hierarchy's identifiers in the tests: with fake_id_view
// installed as gDeviceServices.id_view, a FakeId passed as a ceh_id names
// what its view holds.
struct FakeId {
    DeviceIdView view;
};

inline bool fake_id_view(const ceh_id *id, DeviceIdView *view)
{
    if (!id)
        return false;
    *view = reinterpret_cast<const FakeId *>(id)->view;
    return true;
}

class DeviceCircuit {
public:
    explicit DeviceCircuit(int nodes)
    {
        if (gDeviceCount == 0)
            initialize_device_descriptors();
        std::memset(&data_, 0, sizeof data_);
        data_.Temp = 298.15;
        data_.MinNodalR = 0.01;
        data_.GiveAllWarnings = 1;
        data_.V_AbsTol = 1e-6;
        data_.I_AbsTol = 1e-12;
        data_.NumNodes = nodes;
        data_.CurrentFreqIndex = 0;
        data_.OmegaList = &omega_;
        branch_names_.assign(kMaxUnknowns, nullptr);
        branch_flags_.assign(kMaxUnknowns, 0);
        data_.BranchNames = branch_names_.data();
        data_.BranchFlags = branch_flags_.data();
        anchors_.assign((size_t)gDeviceCount, nullptr);
        for (int k = 0; k < gDeviceCount; ++k) {
            anchors_[(size_t)k] = static_cast<ModelKnot *>(std::calloc(1, sizeof(ModelKnot)));
            anchors_[(size_t)k]->descriptor = gDeviceDescriptor[k];
        }
        data_.ModelKnots = anchors_.data();
        // The anchors may take the place of a circuit freed before: the
        // loads' list of kinds with instances is read again.
        note_instance_set_change();
        previous_ = gCircuit;
        // A top-level circuit owns the list of warnings already given, as
        // the program's circuits do: one test's warnings must not silence
        // the next one's.
        if (!previous_)
            CleanupErrorMessages();
        gCircuit = &data_;
    }

    ~DeviceCircuit()
    {
        dc_state()->confirm_toggle = 0;
        for (ModelKnot *anchor : anchors_) {
            for (ModelKnot *model = anchor; model;) {
                for (InstKnot *instance = model->first_instance; instance;) {
                    InstKnot *next = instance->next;
                    if (model->descriptor->DestroyInstance)
                        model->descriptor->DestroyInstance(instance);
                    std::free(instance->nodes);
                    std::free(instance->path);
                    std::free(instance);
                    instance = next;
                }
                ModelKnot *next = model->next;
                if (model != anchor && model->descriptor->DestroyModel)
                    model->descriptor->DestroyModel(model);
                model = next;
            }
            std::free(anchor);
        }
        for (char *name : branch_names_)
            qcl_free(name);
        for (char *name : internal_names_)
            qcl_free(name);
        qcl_free(error_);
        // The matrix first: it gives its conversion matrices back to the
        // spectral pool before the pool goes, as the circuit's clean-up does.
        if (data_.Matrix)
            spDestroy(data_.Matrix);
        if (data_.ArrayManager)
            DestroySpectralArrays(data_.ArrayManager);
        dc_state()->rhs = nullptr;
        dc_state()->abs_sum = nullptr;
        dcPublishLoadContext();
        if (!previous_)
            CleanupErrorMessages();
        gCircuit = previous_;
    }

    ModelKnot *anchor(DeviceDescriptor *kind)
    {
        for (int k = 0; k < gDeviceCount; ++k)
            if (gDeviceDescriptor[k] == kind)
                return anchors_[(size_t)k];
        ADD_FAILURE() << "kind not registered";
        return nullptr;
    }

    // Creates an instance through the kind's CreateInstance; null when the
    // kind refused it (error() then holds the message, if any).
    InstKnot *add(DeviceDescriptor *kind, const char *path, std::vector<int> nodes,
                  std::vector<TestParam> params, ModelKnot *model = nullptr)
    {
        if (!model)
            model = anchor(kind);
        InstKnot *instance = static_cast<InstKnot *>(std::calloc(1, sizeof(InstKnot)));
        instance->path = strdup(path);
        instance->node_count = (int)nodes.size();
        instance->nodes = static_cast<int *>(std::calloc(nodes.size() + 1, sizeof(int)));
        for (size_t i = 0; i < nodes.size(); ++i)
            instance->nodes[i] = nodes[i];
        instance->model = model;
        std::vector<DeviceParamRecord> records = make_records(params);
        qcl_free(error_);
        error_ = nullptr;
        kind->CreateInstance(instance, (int)records.size(),
                             reinterpret_cast<ip_param *>(records.data()), &error_);
        if (error_ || !instance->instance_data) {
            if (instance->instance_data && kind->DestroyInstance)
                kind->DestroyInstance(instance);
            std::free(instance->nodes);
            std::free(instance->path);
            std::free(instance);
            return nullptr;
        }
        instance->next = model->first_instance;
        model->first_instance = instance;
        note_instance_set_change();
        return instance;
    }

    // The message with which the kind refuses an instance (empty when it
    // refuses silently); "(created)" when it creates the instance instead.
    std::string refusal(DeviceDescriptor *kind, const char *path, std::vector<int> nodes,
                        std::vector<TestParam> params)
    {
        return add(kind, path, std::move(nodes), std::move(params)) ? "(created)" : error();
    }

    ModelKnot *add_model(DeviceDescriptor *kind, const char *name, std::vector<TestParam> params)
    {
        std::vector<DeviceParamRecord> records = make_records(params);
        qcl_free(error_);
        error_ = nullptr;
        return kind->CreateModel(name, anchor(kind), (int)records.size(),
                                 reinterpret_cast<ip_param *>(records.data()), &error_);
    }

    std::string error() const { return error_ ? error_ : ""; }

    // The circuit set-up: PreSetUp in registry order, then the matrix and
    // vectors, then SetUp and Initialize.
    void set_up()
    {
        call_pre_set_up();
        // Internal nodes (of the junction kinds' series resistances) follow
        // the netlist's nodes.
        data_.NumNetlistNodes = data_.NumNodes;
        data_.NumNodes += data_.NumInternalNodes;
        internal_names_.assign((size_t)data_.NumInternalNodes + 1, nullptr);
        data_.InternalNodeNames = internal_names_.data();
        unknowns = data_.NumNodes + data_.NumBranches;
        data_.NumUnknowns = unknowns;
        solution.assign((size_t)unknowns + 1, 0.0);
        rhs.assign((size_t)unknowns + 1, 0.0);
        scale.assign((size_t)unknowns + 1, 0.0);
        ac_rhs.assign((size_t)unknowns + 1, ComplexPair{0, 0});
        data_.Solution = solution.data();
        // The vectors are the DC engine's as well, for tests that run it on
        // the circuit; the engine hands them to the loads.
        dc_state()->rhs = rhs.data();
        dc_state()->abs_sum = scale.data();
        dc_state()->source_level = source_level;
        dcPublishLoadContext();
        data_.ComplexWork = ac_rhs.data();
        int status;
        data_.Matrix = spCreate(unknowns, 1, &status);
        for (int k = 0; k < gDeviceCount; ++k)
            if (gDeviceDescriptor[k]->SetUp)
                gDeviceDescriptor[k]->SetUp(anchors_[(size_t)k]);
        call_initialize(3, 0);
    }

    // One DC load of every kind into a cleared matrix and right-hand side.
    void load_dc()
    {
        spClear(data_.Matrix);
        dc_state()->source_level = source_level;
        dcPublishLoadContext();
        std::fill(rhs.begin(), rhs.end(), 0.0);
        std::fill(scale.begin(), scale.end(), 0.0);
        call_dc_loads(1);
    }

    void load_ac(double omega)
    {
        omega_ = omega;
        spClear(data_.Matrix);
        std::fill(ac_rhs.begin(), ac_rhs.end(), ComplexPair{0, 0});
        call_ac_loads();
    }

    // The kind's LinearNoise with the given transfer vectors, adding into the
    // correlation rows.
    void linear_noise(DeviceDescriptor *kind, ComplexPair **transfer, ComplexPair **correlation, int count)
    {
        kind->analysisTable->LinearNoise(anchor(kind), transfer, correlation, count);
    }

    // The matrix as a dense table (1-based rows and columns).
    cplx at(int row, int col)
    {
        if (row == 0 || col == 0)
            return 0.0;
        SparseElement *e = spGetElement(data_.Matrix, row, col);
        return e ? cplx(e->Real, e->Imag) : cplx(0.0);
    }

    std::vector<std::vector<cplx>> dense()
    {
        std::vector<std::vector<cplx>> a((size_t)unknowns + 1, std::vector<cplx>((size_t)unknowns + 1));
        for (int r = 1; r <= unknowns; ++r)
            for (int c = 1; c <= unknowns; ++c)
                a[(size_t)r][(size_t)c] = at(r, c);
        return a;
    }

    // Solves A·x = b (1-based) by Gaussian elimination with partial pivoting.
    static std::vector<cplx> solve(std::vector<std::vector<cplx>> a, std::vector<cplx> b)
    {
        int n = (int)b.size() - 1;
        for (int k = 1; k <= n; ++k) {
            int pivot = k;
            for (int r = k + 1; r <= n; ++r)
                if (std::abs(a[(size_t)r][(size_t)k]) > std::abs(a[(size_t)pivot][(size_t)k]))
                    pivot = r;
            std::swap(a[(size_t)k], a[(size_t)pivot]);
            std::swap(b[(size_t)k], b[(size_t)pivot]);
            for (int r = k + 1; r <= n; ++r) {
                cplx f = a[(size_t)r][(size_t)k] / a[(size_t)k][(size_t)k];
                for (int c = k; c <= n; ++c)
                    a[(size_t)r][(size_t)c] -= f * a[(size_t)k][(size_t)c];
                b[(size_t)r] -= f * b[(size_t)k];
            }
        }
        std::vector<cplx> x((size_t)n + 1);
        for (int r = n; r >= 1; --r) {
            cplx s = b[(size_t)r];
            for (int c = r + 1; c <= n; ++c)
                s -= a[(size_t)r][(size_t)c] * x[(size_t)c];
            x[(size_t)r] = s / a[(size_t)r][(size_t)r];
        }
        return x;
    }

    // Newton iterations of the DC loads until the update is below tolerance.
    // Newton to convergence; a circuit whose kinds asked for two passes
    // (PinDiodePresent) is solved again with the DC's second-pass flag set,
    // which stays set for the loads that follow (until the circuit goes).
    int solve_dc(int max_iterations = 100)
    {
        dc_state()->confirm_toggle = 0;
        const int first = solve_pass(max_iterations);
        if (first < 0 || !data_.PinDiodePresent)
            return first;
        dc_state()->confirm_toggle = 1;
        const int second = solve_pass(max_iterations);
        return second < 0 ? second : first + second;
    }

    int solve_pass(int max_iterations)
    {
        for (int iteration = 1; iteration <= max_iterations; ++iteration) {
            load_dc();
            std::vector<cplx> b(rhs.begin(), rhs.end());
            std::vector<cplx> delta = solve(dense(), b);
            double largest = 0;
            for (int r = 1; r <= unknowns; ++r) {
                solution[(size_t)r] += delta[(size_t)r].real();
                largest = std::max(largest, std::abs(delta[(size_t)r]));
            }
            if (largest < 1e-12)
                return iteration;
        }
        return -1;
    }

    CircuitData &data() { return data_; }
    int unknowns = 0;
    double source_level = 1.0; // dcSourceLevel during the loads
    std::vector<double> solution, rhs, scale;
    std::vector<ComplexPair> ac_rhs;

private:
    static constexpr int kMaxUnknowns = 64;

    std::vector<DeviceParamRecord> make_records(std::vector<TestParam> &params)
    {
        values_.emplace_back();
        indices_.emplace_back();
        auto &values = values_.back();
        auto &indices = indices_.back();
        values.resize(params.size());
        indices.resize(params.size());
        std::vector<DeviceParamRecord> records;
        for (size_t i = 0; i < params.size(); ++i) {
            TestParam &p = params[i];
            names_.push_back(std::make_unique<std::string>(p.name));
            ip_pvalue &v = values[i];
            std::memset(&v, 0, sizeof v);
            switch (p.kind) {
            case TestParam::Real: v.type = SYM_REAL; v.value.r = p.re; break;
            case TestParam::Integer: v.type = SYM_INTEGER; v.value.i = (int)p.re; break;
            case TestParam::Complex:
                v.type = SYM_COMPLEX;
                v.value.c[0] = p.re;
                v.value.c[1] = p.im;
                break;
            case TestParam::String:
                texts_.push_back(std::make_unique<std::string>(p.text));
                dims_.push_back(std::make_unique<int>((int)p.text.size() + 1));
                v.type = SYM_CHARACTER;
                v.ndims = 1;
                v.dims = dims_.back().get();
                v.value.array = texts_.back()->data();
                break;
            case TestParam::RealArray:
                arrays_.push_back(std::make_unique<std::vector<double>>(p.array));
                dims_.push_back(std::make_unique<int>((int)p.array.size()));
                v.type = SYM_REAL;
                v.ndims = 1;
                v.dims = dims_.back().get();
                v.value.array = arrays_.back()->data();
                break;
            }
            int *list = nullptr;
            if (!p.indices.empty()) {
                indices[i].push_back((int)p.indices.size());
                indices[i].insert(indices[i].end(), p.indices.begin(), p.indices.end());
                list = indices[i].data();
            }
            records.push_back({p.id, names_.back()->c_str(), &v, list, p.expression});
        }
        return records;
    }

    CircuitData data_;
    CircuitData *previous_ = nullptr;
    double omega_ = 0;
    std::vector<char *> branch_names_, internal_names_;
    std::vector<int> branch_flags_;
    std::vector<ModelKnot *> anchors_;
    char *error_ = nullptr;
    std::vector<std::vector<ip_pvalue>> values_;
    std::vector<std::vector<std::vector<int>>> indices_;
    std::vector<std::unique_ptr<std::string>> names_, texts_;
    std::vector<std::unique_ptr<int>> dims_;
    std::vector<std::unique_ptr<std::vector<double>>> arrays_;
};
