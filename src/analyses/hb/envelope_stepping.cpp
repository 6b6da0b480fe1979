// The envelope time walk and the charge-derivative terms of its loads.
#include "analyses/hb/envelope_stepping.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "analyses/hb/hb_continuation.h"
#include "fourier/fourier.h"
#include "parser/parser.h"
#include "sparse/block_envelope.h"
#include "sparse/block_loads.h"
#include "utils/param_words.h"
#include "utils/records.h"
#include "utils/utils.h"

namespace {

enum class Rule { Euler, TrapEuler, Trap, Gear };

struct EnvelopeState {
    EnvelopeRecord record{}; // what the loaders read: c0 first
    SpectraBuffer charge, previous_charge, current, previous; // Q(n), Q(n-1), i(n), i(n-1) or Q(n-2)
    SpectraBuffer accepted;                                   // the solution at the last accepted time
    SpectraBuffer noise;                                      // the step's noise currents per unknown
    int unknowns = 0, count = 0;
    bool use_gear = false;
    int integ_order = 2, step_order = 1;
    bool first_load = false; // the next load is the first of a new point
    bool noise_request = false; // the next load draws the noise of a new output step
};

EnvelopeState *active = nullptr;

Rule rule_of(const EnvelopeState &s)
{
    if (s.integ_order <= 1)
        return Rule::Euler;
    if (s.use_gear)
        return Rule::Gear;
    return s.step_order <= 1 ? Rule::TrapEuler : Rule::Trap;
}

void copy(SpectraBuffer &to, SpectralVector *const *from, int unknowns, int count)
{
    for (int i = 1; i <= unknowns; ++i)
        std::copy(from[i], from[i] + count, to.rows[(size_t)i]);
}

// After an accepted point the present charges become the previous ones.
void rotate(EnvelopeState &s)
{
    if (s.use_gear && s.integ_order > 1) {
        std::swap(s.previous, s.previous_charge); // Q(n-2) <- Q(n-1)
        std::swap(s.previous_charge, s.charge);   // Q(n-1) <- Q(n); the freed array is the next Q(n)
    } else {
        std::swap(s.previous_charge, s.charge);
        std::swap(s.previous, s.current);
    }
    spbSetChargeSpectra(s.charge.rows.data());
    copy(s.accepted, gCircuit->SolutionSpectrumList, s.unknowns, s.count);
}

void restore(const EnvelopeState &s)
{
    for (int i = 1; i <= s.unknowns; ++i)
        std::copy(s.accepted.rows[(size_t)i], s.accepted.rows[(size_t)i] + s.count, gCircuit->SolutionSpectrumList[i]);
}

// Points the circuit's envelope fields at the walk's state while it solves
// and puts them back. The history of the frequency-domain devices is made
// with a fresh walk and freed with it, unless the walk is kept open between
// calls (a co-simulation session), which frees it at its end.
class ActiveWalk {
public:
    ActiveWalk(EnvelopeState &s, bool fresh_history, double lookup_step)
        : saved_record_(gCircuit->EnvelopeRecord), saved_(gCircuit->SavedSpectrumList),
          saved_noise_(gCircuit->EnvNoiseList)
    {
        active = &s;
        gCircuit->EnvelopeRecord = &s.record;
        gCircuit->SavedSpectrumList = s.accepted.rows.data();
        gCircuit->EnvNoiseList = s.noise.rows.data();
        spbSetChargeSpectra(s.charge.rows.data());
        if (fresh_history)
            InitializeEnvHistory();
        // A tone within half the envelope bandwidth of an analysis frequency
        // is carried there as a turning phasor.
        if (lookup_step > 0.0)
            SetEnvelopeLookupStep(1, lookup_step);
    }
    ~ActiveWalk()
    {
        SetEnvelopeLookupStep(0, 0.0);
        if (!keep_history_)
            FreeEnvHistory();
        spbSetChargeSpectra(nullptr);
        gCircuit->EnvelopeRecord = saved_record_;
        gCircuit->SavedSpectrumList = saved_;
        gCircuit->EnvNoiseList = saved_noise_;
        gCircuit->FirstIterationOfStep = 0;
        active = nullptr;
    }
    void keep_history() { keep_history_ = true; }
    ActiveWalk(const ActiveWalk &) = delete;
    ActiveWalk &operator=(const ActiveWalk &) = delete;

private:
    void *saved_record_;
    SpectralVector **saved_, **saved_noise_;
    bool keep_history_ = false;
};

// Sets the circuit's time step and the netlist variable timestep, and puts
// both back.
class TimestepScope {
public:
    TimestepScope() : saved_(gCircuit->TimeStep) {}
    ~TimestepScope()
    {
        if (changed_) {
            gCircuit->TimeStep = saved_;
            if (gCircuit->TimestepId)
                ceh_alter_real_variable(gCircuit->TimestepId, saved_);
        }
    }
    bool set(double step)
    {
        changed_ = true;
        gCircuit->TimeStep = step;
        return !gCircuit->TimestepId || ceh_alter_real_variable(gCircuit->TimestepId, step) == 0;
    }
    TimestepScope(const TimestepScope &) = delete;
    TimestepScope &operator=(const TimestepScope &) = delete;

private:
    double saved_;
    bool changed_ = false;
};

} // namespace

bool envelope_requested(const std::string &sweep_variable) { return sweep_variable == "time"; }

int envelope_newton_grace() { return active && active->record.phi != 0.0 ? kEnvelopeNewtonGrace : -1; }

bool envelope_before_load()
{
    if (!active)
        return false;
    for (int i = 0; i <= active->unknowns; ++i)
        std::fill(active->charge.rows[(size_t)i], active->charge.rows[(size_t)i] + active->count,
                  SpectralVector{0.0, 0.0});
    gCircuit->FirstIterationOfStep = active->first_load ? 1 : 0;
    active->first_load = false;
    active->record.noise_draw = 0;
    if (!active->noise_request)
        return false;
    active->noise_request = false;
    for (int i = 0; i <= active->unknowns; ++i)
        std::fill(active->noise.rows[(size_t)i], active->noise.rows[(size_t)i] + active->count,
                  SpectralVector{0.0, 0.0});
    active->record.noise_draw = 1;
    return true;
}

namespace {

// right-hand side += the step's noise currents (the DC entry real).
void add_noise(const EnvelopeState &s)
{
    SpectralVector **rhs = gCircuit->RHS_SpectrumList;
    for (int i = 1; i <= s.unknowns; ++i) {
        if (!rhs[i])
            continue;
        const SpectralVector *noise = s.noise.rows[(size_t)i];
        for (int k = 0; k < s.count; ++k) {
            rhs[i][k].Re += noise[k].Re;
            if (k > 0)
                rhs[i][k].Im += noise[k].Im;
        }
    }
}

} // namespace

void envelope_after_load()
{
    if (!active)
        return;
    gCircuit->FirstIterationOfStep = 0;
    active->record.noise_draw = 0;
    if (active->record.c0 == 0.0)
        return;
    EnvelopeState &s = *active;
    if (s.record.noise)
        add_noise(s);
    double c = s.record.c0;
    Rule rule = rule_of(s);
    SpectralVector **rhs = gCircuit->RHS_SpectrumList;
    for (int i = 1; i <= s.unknowns; ++i) {
        if (!rhs[i])
            continue;
        const SpectralVector *q = s.charge.rows[(size_t)i], *q1 = s.previous_charge.rows[(size_t)i];
        SpectralVector *now = s.current.rows[(size_t)i], *before = s.previous.rows[(size_t)i];
        double size = 0.0;
        for (int k = 0; k < s.count; ++k) {
            double re = c * (q[k].Re - q1[k].Re), im = c * (q[k].Im - q1[k].Im);
            switch (rule) {
            case Rule::Euler:
                break;
            case Rule::TrapEuler:
                now[k] = {re, im};
                break;
            case Rule::Trap:
                re -= before[k].Re;
                im -= before[k].Im;
                now[k] = {re, im};
                break;
            case Rule::Gear:
                // c (Q(n) - 4/3 Q(n-1) + 1/3 Q(n-2)) = c (Q(n) - Q(n-1)) - c/3 (Q(n-1) - Q(n-2))
                re = c * (q[k].Re - 1.3333333333333333 * q1[k].Re + 0.3333333333333333 * before[k].Re);
                im = c * (q[k].Im - 1.3333333333333333 * q1[k].Im + 0.3333333333333333 * before[k].Im);
                break;
            }
            if (k == 0)
                im = 0.0; // baseband charges are real
            rhs[i][k].Re += re;
            rhs[i][k].Im += im;
            size += k == 0 ? std::fabs(q[k].Re) : std::fabs(q[k].Re) + std::fabs(q[k].Im);
        }
        gCircuit->CurrentScale[i] += c * size;
    }
}

EnvelopeStep envelope_next_step(double t, double goal, double nominal, bool fixed, bool succeeded,
                                double last_time, double last_size)
{
    EnvelopeStep step;
    if (fixed) {
        step.time = goal;
        step.size = nominal;
    } else if (succeeded) {
        step.size = 1.5 * last_size;
        step.time = std::min(t + step.size, goal);
    } else {
        // The size kept is the quarter taken, so that growth after the retry
        // starts from it rather than from the step that failed.
        double failed = last_time - t;
        step.size = failed / 4.0;
        step.time = t + step.size;
        if (failed < 1e-16) {
            PrintErrorMessages(kLevelNoConvergence, nullptr, "time step too small.\n");
            step.status = kLevelNoConvergence;
        }
    }
    return step;
}

namespace {

// Where the walk stands: the last accepted time, the last attempt's time and
// size, and the output points solved so far (the first is point 0).
struct WalkPosition {
    double t = 0.0, step_time = 0.0, step_size = 0.0;
    size_t point = 0;
};

void size_state(EnvelopeState &s, const EnvelopeWalk &walk)
{
    s.unknowns = walk.unknowns;
    s.count = walk.count;
    s.use_gear = walk.use_gear;
    s.integ_order = walk.integ_order;
    for (SpectraBuffer *b : {&s.charge, &s.previous_charge, &s.current, &s.previous, &s.accepted, &s.noise})
        b->assign(s.unknowns, s.count);
}

// The first time point, plain harmonic balance (no derivative terms), and the
// history that the later points start from. `stop` is the last time of the
// plan, 0 when the walk has no plan. 0 or an error level.
int solve_first_point(EnvelopeState &s, const EnvelopeWalk &walk, double nominal, double stop)
{
    CircuitData *data = gCircuit;
    s.record = {0.0, nominal, 0.0, 0, 1};
    static unsigned runs = 0;
    s.record.synthesis.stop = stop;
    s.record.synthesis.bandwidth = walk.bandwidth;
    s.record.synthesis.warn_poor_fit = walk.warn_poor_fit;
    s.record.synthesis.use_poor_fit = walk.use_poor_fit;
    s.record.synthesis.skip_dc_fit = walk.skip_dc_fit;
    s.record.synthesis.rel_trunc = walk.rel_trunc;
    s.record.synthesis.abs_trunc = walk.abs_trunc;
    s.record.synthesis.status_level = walk.status_level;
    s.record.synthesis.run = ++runs;
    s.record.noise = walk.noise ? 1 : 0;
    int status = walk.set_time(walk.context, 0.0);
    if (status)
        return status;
    s.first_load = true;
    if (walk.solve_first(walk.context) != 1)
        return std::max(data->ErrorLevel, kLevelNoConvergence);
    copy(s.accepted, data->SolutionSpectrumList, s.unknowns, s.count);
    std::swap(s.previous_charge, s.charge);
    if (s.use_gear)
        copy(s.previous, s.previous_charge.rows.data(), s.unknowns, s.count);
    spbSetChargeSpectra(s.charge.rows.data());
    if (AllocateHistoryArrays())
        return kLevelMemory;
    InitEnvHistory();
    return 0;
}

// One output step from the last accepted time to `goal`: the goal at once,
// then, after a failure, shorter steps from the last accepted time that grow
// again after each success, until the goal is reached. 0 or an error level.
int advance_to(EnvelopeState &s, const EnvelopeWalk &walk, WalkPosition &at, double goal, double nominal)
{
    CircuitData *data = gCircuit;
    ++at.point;
    s.record.toggle ^= 1;
    s.step_order = at.point < 2 ? 1 : s.integ_order;
    bool fixed = true, succeeded = true;
    // One draw per output step, at its first load.
    s.noise_request = s.record.noise != 0;
    // The devices' history and their records' states advance once per
    // output step: the first load of its first attempt stores what the last
    // output point left, and every attempt (a retry after a failure, the
    // shorter steps towards the output time) reads them at its fraction of
    // the nominal step from that point.
    s.first_load = true;
    for (;;) {
        EnvelopeStep attempt = envelope_next_step(at.t, goal, nominal, fixed, succeeded, at.step_time, at.step_size);
        if (attempt.status)
            return attempt.status;
        double next = attempt.time, size = attempt.size;
        double c = 1.0 / (next - at.t);
        if (s.step_order > 1)
            c *= s.use_gear ? 1.5 : 2.0;
        s.record.c0 = c;
        s.record.h = nominal;
        s.record.phi = next != goal ? 1.0 - (goal - next) / nominal : 1.0;
        s.record.order = s.step_order;
        at.step_time = next;
        at.step_size = size;
        s.record.time = next;
        if (int status = walk.set_time(walk.context, next); status != 0)
            return status;
        if (walk.status_level >= 3 && next != goal) {
            status_printf(succeeded ? "  Increasing time step.\n" : "  Failed to Converge.  Time step reduced.\n");
            // Where the step lands, between the output times.
            status_printf("    time=%g s\n", next);
        }
        bool solved = walk.solve_step(walk.context) == 1;
        if (data->ErrorLevel >= 4 && !solved)
            return data->ErrorLevel;
        if (!solved) {
            // Retry from the last accepted time with a quarter of the step.
            fixed = false;
            succeeded = false;
            restore(s);
            ClearErrors();
            continue;
        }
        rotate(s);
        at.t = next;
        if (goal - next <= 1e-16) {
            UpdateEnvHistory();
            return 0;
        }
        fixed = false;
        succeeded = true;
    }
}

// The envelope history serves one walk at a time: the open session that
// holds it between calls.
const void *history_owner = nullptr;

} // namespace

int run_envelope(const EnvelopeWalk &walk)
{
    if (walk.time_count < 2 || !(walk.times[1] - walk.times[0] > 0.0) ||
        !(walk.times[walk.time_count - 1] > walk.times[0])) {
        PrintErrorMessages(kLevelError, nullptr, "Invalid stop or step time parameters for Envelope analysis\n");
        return kLevelError;
    }
    if (history_owner) {
        PrintErrorMessages(kLevelError, nullptr,
                           "    An envelope analysis cannot run while an envelope cosimulation is open.\n");
        return kLevelError;
    }
    const double start = walk.times[0], stop = walk.times[walk.time_count - 1];
    const double nominal = walk.times[1] - walk.times[0];
    // The walk always starts at 0 on the nominal grid; a plan starting later
    // writes only the times from its start on.
    std::vector<double> times;
    if (start == 0.0)
        times.assign(walk.times, walk.times + walk.time_count);
    else {
        double points = stop / nominal + 1.5;
        if (!(points < 1e9)) {
            PrintErrorMessages(kLevelError, nullptr, "Invalid stop or step time parameters for Envelope analysis\n");
            return kLevelError;
        }
        for (int i = 0; i < (int)points; ++i)
            times.push_back(i * nominal);
    }
    const bool thresholded = walk.offset_given || start != 0.0;
    const double threshold = walk.offset_given ? walk.offset : start;
    auto output_index = [&](size_t i) -> int {
        if (thresholded) {
            double value = i + 1 < times.size() ? times[i + 1] * 9.4e-8 + times[i] * 0.999999906 : times[i];
            if (value < threshold)
                return -1;
        }
        if (start == 0.0)
            return (int)i;
        return std::clamp((int)std::lround((times[i] - start) / nominal), 0, walk.time_count - 1);
    };

    // The netlist's timestep is the nominal step while the walk runs.
    TimestepScope timestep;
    if (!timestep.set(nominal)) {
        PrintErrorMessages(kLevelError, nullptr, nullptr);
        return kLevelError;
    }

    EnvelopeState s;
    size_state(s, walk);
    ActiveWalk scope(s, true, nominal);
    int status = solve_first_point(s, walk, nominal, stop);
    if (status)
        return status;
    if (int index = output_index(0); index >= 0 && (status = walk.write_point(walk.context, index)) != 0)
        return status;

    WalkPosition at;
    for (size_t point = 1; point < times.size(); ++point) {
        SimCheck();
        if ((status = advance_to(s, walk, at, times[point], nominal)) != 0)
            return status;
        if (int index = output_index(point); index >= 0 && (status = walk.write_point(walk.context, index)) != 0)
            return status;
    }
    return 0;
}

struct EnvelopeSession {
    EnvelopeWalk walk;
    EnvelopeState state;
    WalkPosition at;
};

EnvelopeSession *envelope_session_start(const EnvelopeWalk &walk, double nominal, int *status)
{
    *status = 0;
    if (history_owner) {
        PrintErrorMessages(kLevelError, nullptr,
                           "    Only one envelope cosimulation can be open at a time: another circuit's is.\n");
        *status = kLevelError;
        return nullptr;
    }
    auto *session = new (std::nothrow) EnvelopeSession();
    if (!session) {
        PrintErrorMessages(kLevelMemory, nullptr, nullptr);
        *status = kLevelMemory;
        return nullptr;
    }
    session->walk = walk;
    size_state(session->state, walk);
    {
        TimestepScope timestep;
        if (nominal > 0.0 && !timestep.set(nominal)) {
            PrintErrorMessages(kLevelError, nullptr, nullptr);
            *status = kLevelError;
        }
        ActiveWalk scope(session->state, true, nominal);
        if (*status == 0)
            *status = solve_first_point(session->state, walk, nominal, 0.0);
        if (*status == 0)
            scope.keep_history();
    }
    if (*status != 0) {
        delete session;
        return nullptr;
    }
    history_owner = session;
    return session;
}

int envelope_session_advance(EnvelopeSession *session, double goal)
{
    if (!session)
        return kLevelError;
    const double nominal = goal - session->at.t;
    if (!(nominal > 0.0)) {
        PrintErrorMessages(kLevelError, nullptr,
                           "    Envelope time %g does not follow the last accepted time %g.\n", goal, session->at.t);
        return kLevelError;
    }
    TimestepScope timestep;
    if (!timestep.set(nominal)) {
        PrintErrorMessages(kLevelError, nullptr, nullptr);
        return kLevelError;
    }
    ActiveWalk scope(session->state, false, nominal);
    scope.keep_history();
    return advance_to(session->state, session->walk, session->at, goal, nominal);
}

double envelope_session_time(const EnvelopeSession *session) { return session ? session->at.t : -1.0; }

void envelope_session_end(EnvelopeSession *session)
{
    if (!session)
        return;
    if (history_owner == session) {
        FreeEnvHistory();
        history_owner = nullptr;
    }
    delete session;
}

void reinit_envelope_stepping()
{
    history_owner = nullptr;
}
