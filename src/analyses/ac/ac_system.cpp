// The complex small-signal system of the circuit: device set-up, load and
// factorisation with the singular-matrix recovery, and the unit-current port
// excitation with which the S-parameter analysis drives one port at a time.
#include <cmath>
#include <cstring>
#include <span>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "admin/device_calls.h"
#include "analyses/ac/ac.h"
#include "analyses/dc/dc.h"
#include "devices/devices.h"
#include "devices/network/netdevices.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "sparse/sparse.h"
#include "utils/units.h"
#include "utils/utils.h"

namespace {

// The numbered Port kind of the device library.
int read_device_port(InstKnot *port, AcPortView *view)
{
    if (!port->instance_data || !port->model || port->model->descriptor != &gPortDescriptor)
        return 0;
    view->positive = port->node_count > 0 ? port->nodes[0] : 0;
    view->negative = port->node_count > 1 ? port->nodes[1] : 0;
    view->number = port_number(port);
    view->z = port_impedance(port);
    view->noisy = port_noisy(port) ? 1 : 0;
    view->name = port->path;
    return 1;
}

AcPortReader gPortReader = read_device_port;

double present_frequency()
{
    return device_omega() / 6.283185307179586;
}

void report_singular(SparseMatrix *matrix)
{
    int row = 0, col = 0;
    spWhereSingular(matrix, &row, &col);
    char frequency[64];
    ExtractUnits(frequency, present_frequency(), "Hz", -1);
    PrintErrorMessages(7, nullptr,
                       "    Singular matrix detected at row %d and column %d (unknown `%s')\n"
                       "    during AC/SP analysis at %s.\n",
                       row, col, ac_unknown_name(row).c_str(), frequency);
}

int report_factor_code(SparseMatrix *matrix, int code)
{
    if (code == spSINGULAR)
        report_singular(matrix);
    else if (code == spNO_MEMORY)
        PrintErrorMessages(9, nullptr, "    Insufficient memory while factoring the AC matrix.\n");
    else
        PrintErrorMessages(code < 4 ? 3 : 5, nullptr, "    The AC matrix could not be factored (code %d).\n", code);
    return code;
}

} // namespace

void set_ac_port_reader(AcPortReader reader) { gPortReader = reader ? reader : read_device_port; }

void ac_order_ports()
{
    // Only the device library's ports carry the numbers its ordering reads.
    if (gPortReader == read_device_port)
        OrderPortsAndCheckSeq();
}

int ReportUnnumberedPorts()
{
    CircuitData *data = gCircuit;
    if (!data || !data->UnnumberedPortsMessage)
        return 0;
    // One port alone may take number 1 with a warning; several cannot be guessed.
    int level = data->UnnumberedPortsSingle ? 3 : 5;
    PrintErrorMessages(level, nullptr, "%s", data->UnnumberedPortsMessage);
    qcl_free(data->UnnumberedPortsMessage);
    data->UnnumberedPortsMessage = nullptr;
    return level;
}

std::vector<AcPortView> ac_port_list()
{
    std::vector<AcPortView> ports;
    if (!gCircuit || !gPortReader)
        return ports;
    for (InstKnot *p = static_cast<InstKnot *>(gCircuit->PortList); p; p = p->next) {
        AcPortView view{};
        if (gPortReader(p, &view))
            ports.push_back(view);
    }
    return ports;
}

int report_duplicate_port_number(const std::vector<AcPortView> &ports)
{
    const AcPortView *twin = netdev::repeated_port_number(std::span<const AcPortView>(ports),
                                                         [](const AcPortView &port) { return port.number; });
    if (!twin)
        return 0;
    PrintErrorMessages(5, nullptr, "    Duplicate Port or Term number for %s", twin->name);
    return 5;
}

std::complex<double> port_power_wave_factor(std::complex<double> z)
{
    return std::sqrt(std::fabs(z.real())) / z;
}

void acSetUp()
{
    CircuitData *c = gCircuit;
    if (!c || c->AC_SetUpDone)
        return;
    spStripFills(c->Matrix);
    device_failure_level(call_ac_set_up(), "AC_SetUp");
    int code = spError(c->Matrix);
    if (code > c->ErrorLevel)
        c->ErrorLevel = code;
    c->AC_SetUpDone = 1;
}

void acClearRHS()
{
    CircuitData *c = gCircuit;
    if (c && c->ComplexWork)
        std::memset(c->ComplexWork, 0, sizeof(ComplexPair) * (c->NumUnknowns + 1));
}

void acLoad()
{
    CircuitData *c = gCircuit;
    spSetComplex(c->Matrix);
    spClear(c->Matrix);
    acClearRHS();
    if (ac_frequency_conversion()) {
        FreqPlan *&plan = c->CurrentFreqPlan;
        if (plan)
            ffpReInitFreqPlan(plan, c->NumUnknowns);
        else if (!(plan = ffpAllocFreqPlan(c->NumUnknowns)))
            return;
        plan->mode = 0;
        if (ffpGeneratePlan(plan) != 0) {
            if (c->ErrorLevel < 4)
                c->ErrorLevel = 5;
            return;
        }
        ffpAC_Load(plan);
    } else if (int status = ac_device_loads()) {
        // A kind that could not load fails the point as a failed plan does.
        device_failure_level(status, "AC_Load");
    }
    if (c->AC_Solution)
        c->AC_Solution[0] = {0.0, 0.0};
}

namespace {

// With `solve_next` the caller solves next with ComplexWork as the load
// leaves it (with the unit drive of `drive` written in when given), which
// the refactorisation may then substitute forward beside its own work
// (spFactorForSolve). The recoveries below order afresh and take no such
// offer; their loads clear the drive again, which the caller then writes as
// before its solve.
int load_and_factor(double *rhs, bool solve_next, const AcPortView *drive = nullptr,
                    const ComplexPair *aside_rhs = nullptr)
{
    CircuitData *c = gCircuit;
    acLoad();
    if (c->ErrorLevel >= 4) {
        PrintErrorMessages(c->ErrorLevel, nullptr, "    Loading the AC matrix failed.\n");
        return c->ErrorLevel;
    }
    if (drive)
        TurnOnInputPort(*drive, c->ComplexWork);
    const double *work = reinterpret_cast<const double *>(c->ComplexWork);
    int code = !solve_next || rhs ? spFactor(c->Matrix, rhs)
               : aside_rhs        ? spFactorPairForSolve(c->Matrix, work, reinterpret_cast<const double *>(aside_rhs))
                                  : spFactorForSolve(c->Matrix, work);
    if (code != spSINGULAR)
        return code == spOKAY ? 0 : report_factor_code(c->Matrix, code);
    acLoad();
    code = spOrderAndFactor(c->Matrix, rhs, 0.0, 0.0, 1);
    if (code == spOKAY)
        return 0;
    // A node that only reactances or nothing at all tie down: a conductance
    // to ground far below any real element lets the rest of the circuit solve.
    double x = c->Gmin > 1e-12 ? c->Gmin : 1e-12;
    acLoad();
    if (!dcInstallGminMtrxPtrs())
        return 9;
    dcAddGminToDiagonal(x);
    code = spOrderAndFactor(c->Matrix, rhs, 0.0, 0.0, 1);
    if (code != spOKAY)
        return report_factor_code(c->Matrix, code);
    char resistance[64], frequency[64];
    ExtractUnits(resistance, 1.0 / x, "Ohms", -1);
    ExtractUnits(frequency, present_frequency(), "Hz", -1);
    PrintErrorMessages(3, nullptr,
                       "    A virtual resistance of %s was added to each node\n    during AC/SP analysis at %s.\n",
                       resistance, frequency);
    return 0;
}

} // namespace

int acLoadAndFactor(double *rhs) { return load_and_factor(rhs, false); }

int acLoadAndFactorForSolve() { return load_and_factor(nullptr, true); }

int acLoadAndFactorForPortSolve(const AcPortView &drive) { return load_and_factor(nullptr, true, &drive); }

int acLoadAndFactorPairForSolve(const ComplexPair *aside_rhs)
{
    return load_and_factor(nullptr, true, nullptr, aside_rhs);
}

bool ac_loads_are_pure()
{
    return each_kind_with_instances([](ModelKnot *anchor, const CktDevDescriptor *entries) {
               return entries && entries->AC_Load && !kind_has_trait(anchor, kTraitPureAcLoad) ? 1 : 0;
           }) == 0;
}

void TurnOnInputPort(const AcPortView &port, ComplexPair *rhs)
{
    if (port.positive)
        rhs[port.positive].re = 1.0;
    if (port.negative)
        rhs[port.negative].re = -1.0;
}

void TurnOffInputPort(const AcPortView &port, ComplexPair *rhs)
{
    if (port.positive)
        rhs[port.positive] = {0.0, 0.0};
    if (port.negative)
        rhs[port.negative] = {0.0, 0.0};
}

int GetPortMode(const AcPortView &port, const AcAnalysisData *ac)
{
    if (ac->active_ports.empty())
        return 2;
    for (int n : ac->active_ports)
        if (n == port.number)
            return 2;
    // Y and Z need every column: unlisted ports are driven but stay out of the file.
    if (ac->CalcY || ac->CalcZ)
        return 1;
    return 0;
}
