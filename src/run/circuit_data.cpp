// The two records of a circuit: the run's `circuit` and its `CircuitData`
// with the option defaults, and the pointer table through which compiled user
// models reach the circuit state.
#include <cstring>
#include <initializer_list>
#include <unistd.h>

#include "run/circuit_data.h"
#include "admin/device_registry.h"
#include "admin/reinit_table.h"
#include "analyses/analyses.h"
#include "newoutput/newoutput.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "sparse/sparse.h"
#include "utils/dq.h"

void *gUserCircuitPointers[kUserCircuitPointerCount];

namespace {

void set_defaults(CircuitData *d)
{
    std::memset(d, 0, sizeof *d);
    d->TimeStep = 1.0;
    d->V_AbsTol = 1e-6;
    d->V_RelTol = 1e-6;
    d->I_AbsTol = 1e-12;
    d->I_RelTol = 1e-6;
    d->FreqAbsTol = 1e-6;
    d->FreqRelTol = 1e-6;
    d->PivotAbsThresh = 0;
    d->PivotRelThresh = 1e-3;
    d->LS_BandwidthTol = 1e-4;
    d->SS_BandwidthTol = 1e-4;
    d->MinEpsilon = 9.4e-13;
    d->MinNodalR = 0.01;
    d->MaxSpectralSize = 64;
    d->ResourceUsage = gResourceUsageRequested;
    d->Quiet = gQuiet;
    d->Verbose = gVerbose;
    d->GiveAllWarnings = 1;
    d->MaxWarnings = 10;
    d->UseM_Params = 1;
    d->NeglectDispersion = 1;
    d->ProgramName = gProgramName;
    d->InputFileName = gInputFileName ? StringSave(gInputFileName) : nullptr;
    d->RawFileName = gRawFileName;
    d->RawFileFormat = gRawFileFormat;
    d->StageName = "initialization";
    d->Temp = 298.15;
    // Thermal voltage kT/q at the default temperature.
    d->KT_q = 298.15 * 1.380658e-23 / 1.60217733e-19;
    d->NumDigitsInRawfile = 15;
    d->NumDigits = 5;
    d->ScreenWidth = 80;
}

// Fields every circuit gets, sub-circuits included.
void set_always(CircuitData *d)
{
    d->LastStatusText = nullptr;
    d->CurrentFreqIndex = -1;
    d->SetDTUsed = 0;
    d->TransientCreated = 0;
    d->HB_AnalysisCreated = 0;
    d->HB_SubAnalysisActive = 0;
    d->SourceNeedsSecondSpectrum = 0;
    d->DcopOutputEnabled = 0;
    d->InputPortActive = 0;
    d->CurrentFreqPlan = nullptr;
    d->InputPortIndex = -1;
    d->KrylovActive = 0;
    d->KrylovRecord = nullptr;
    d->KrylovWindow = nullptr;
    d->UnnumberedPortsMessage = nullptr;
    d->UnnumberedPortsSingle = 0;
    d->PinDiodePresent = 0;
    d->DCHybridState = 0;
    d->TransientDCOp = 0;
    d->LimitingCount = 0;
    d->DCLoadMode = 0;
    d->DCFailedUnknown = 0;
    d->SuppressPassivityCheck = 0;
    d->StreamData = 1;
    d->KillRequested = 0;
    d->KillDeferred = 0;
}

void free_vectors(CircuitData *d)
{
    // The name arrays own their texts (the kinds name their branches and
    // internal nodes during set-up).
    for (char ***names : {&d->InternalNodeNames, &d->BranchNames}) {
        int count = names == &d->InternalNodeNames ? d->NumInternalNodes : d->NumBranches;
        for (int i = 0; *names && i <= count; ++i)
            qcl_free((*names)[i]);
        MMfree(*names);
        *names = nullptr;
    }
    void **arrays[] = {
        reinterpret_cast<void **>(&d->Solution),          reinterpret_cast<void **>(&d->WorkVectorA),
        reinterpret_cast<void **>(&d->WorkVectorB),       reinterpret_cast<void **>(&d->SensitivityVector),
        reinterpret_cast<void **>(&d->CurrentScale),      reinterpret_cast<void **>(&d->ComplexWork),
        reinterpret_cast<void **>(&d->AC_Solution),       reinterpret_cast<void **>(&d->AC_Adjoint),
        reinterpret_cast<void **>(&d->RHS_SpectrumList),  reinterpret_cast<void **>(&d->SolutionSpectrumList),
        reinterpret_cast<void **>(&d->UpdateSpectrumList), reinterpret_cast<void **>(&d->SweepPointListA),
        reinterpret_cast<void **>(&d->SweepPointListB),   reinterpret_cast<void **>(&d->SweepPointListC),
        reinterpret_cast<void **>(&d->TangentSpectrumList), reinterpret_cast<void **>(&d->ExtrapolationSpectrumList),
        reinterpret_cast<void **>(&d->TimeSamples),       reinterpret_cast<void **>(&d->NeedsWaveform),
        reinterpret_cast<void **>(&d->BranchFlags),       reinterpret_cast<void **>(&d->NodeNestLevel),
        reinterpret_cast<void **>(&d->NodeInCluster),
        reinterpret_cast<void **>(&d->TransientSolution), reinterpret_cast<void **>(&d->SavedSpectrumList),
        reinterpret_cast<void **>(&d->EnvPastListA),      reinterpret_cast<void **>(&d->EnvPastListB),
        reinterpret_cast<void **>(&d->EnvPastListC),      reinterpret_cast<void **>(&d->EnvNoiseList),
        reinterpret_cast<void **>(&d->EnvHistoryTable),
    };
    for (void **array : arrays) {
        MMfree(*array);
        *array = nullptr;
    }
    d->ComplexWorkRe = d->ComplexWorkIm = nullptr;
    d->TransientViewA = d->TransientViewB = nullptr;
}

// Exhausted memory while a circuit is made: its own level becomes at least 9.
void raise_to_memory_error(CircuitData *d)
{
    if (d->ErrorLevel < 9)
        d->ErrorLevel = 9;
    if (gError < 9)
        gError = 9;
}

} // namespace

int create_circuitData(circuit *c, circuit *parent, circuit *copyFrom)
{
    CircuitData *d = static_cast<CircuitData *>(qcl_malloc(sizeof(CircuitData)));
    if (!d)
        return 0;
    c->Data = d;
    if (copyFrom && copyFrom->Data) {
        std::memcpy(d, copyFrom->Data, sizeof *d);
        // Owned texts and tables are the source's: the copy takes its own or none.
        d->InputFileName = copyFrom->Data->InputFileName ? StringSave(copyFrom->Data->InputFileName) : nullptr;
        d->ScriptFileName = nullptr;
        d->ScriptFile = nullptr;
        d->ProjectDirectory = nullptr;
        d->OutputSelection = nullptr;
        d->ReinitTable = nullptr;
        d->AnalysisQueue = nullptr;
        d->OptVariableQueue = nullptr;
        d->ModelKnots = parent && parent->Data ? parent->Data->ModelKnots : nullptr;
        d->Solution = nullptr;
        d->Matrix = nullptr;
        d->ArrayManager = nullptr;
    } else {
        set_defaults(d);
    }
    set_always(d);

    if (gDefaultProjectDirectory) {
        d->ProjectDirectory = StringSave(gDefaultProjectDirectory);
    } else {
        char directory[10000];
        if (getcwd(directory, sizeof directory))
            d->ProjectDirectory = StringSave(directory);
    }

    // The circuit-variable identifiers are made by the hierarchy once it
    // exists; until then they stay unset.
    d->OutputSelection = static_cast<int *>(qcl_malloc(kOutputSelectionCount * sizeof(int)));
    if (!d->OutputSelection) {
        raise_to_memory_error(d);
        return 0;
    }
    for (int i = 0; i < kOutputSelectionCount; ++i)
        d->OutputSelection[i] = 1;
    d->AnalysisQueue = dq_init();
    d->OptVariableQueue = dq_init();
    if (!d->AnalysisQueue || !d->OptVariableQueue) {
        raise_to_memory_error(d);
        return 0;
    }

    if (!parent) {
        InitializeDeviceList(c);
        InitErrorMessages();
    }
    d->ParentCircuit = parent;
    d->StartTime = GetStartUpTime();
    if (!d->ReinitTable) {
        d->ReinitTable = reinit_table_create();
        if (!d->ReinitTable) {
            raise_to_memory_error(d);
            return 0;
        }
    }
    return 1;
}

void clean_up_circuit(circuit *c)
{
    if (!c)
        return;
    if (c->ExpressionManager) {
        ksle_cleanup(c->ExpressionManager);
        c->ExpressionManager = nullptr;
    }
    if (c->FlatDesign) {
        uninit_flat_dsn(c->FlatDesign);
        c->FlatDesign = nullptr;
    }
    CircuitData *d = c->Data;
    if (d) {
        if (!d->ParentCircuit)
            CleanupErrorMessages();
        qcl_free(d->ProjectDirectory);
        d->ProjectDirectory = nullptr;
        // The matrix first: it gives its conversion matrices back to the pool
        // before its elements go.
        if (d->Matrix)
            spDestroy(d->Matrix);
        d->Matrix = nullptr;
        if (d->ArrayManager)
            DestroySpectralArrays(d->ArrayManager);
        d->ArrayManager = nullptr;
        free_vectors(d);
        qcl_free(d->OutputSelection);
        d->OutputSelection = nullptr;
        // The queues hold the run's analyses and optimisation variables, not
        // their records; those belong to the parser and the optimiser.
        dq_free(d->AnalysisQueue);
        d->AnalysisQueue = nullptr;
        dq_free(d->OptVariableQueue);
        d->OptVariableQueue = nullptr;
        qcl_free(d->InputFileName);
        d->InputFileName = nullptr;
        qcl_free(d->ScriptFileName);
        d->ScriptFileName = nullptr;
        if (d->ScriptFile)
            std::fclose(d->ScriptFile);
        d->ScriptFile = nullptr;
        qcl_free(d->LastStatusText);
        d->LastStatusText = nullptr;
        for (int i = 0; i < kUserCircuitPointerCount; ++i)
            gUserCircuitPointers[i] = nullptr;
    }
    if (!d || !d->ParentCircuit)
        UninitializeDeviceList(c);
    if (d) {
        if (d->ReinitTable) {
            reinit_table_destroy(d->ReinitTable);
            d->ReinitTable = nullptr;
        }
        if (gCircuit == d)
            gCircuit = nullptr;
        qcl_free(d);
        c->Data = nullptr;
    }
}

void update_usermod_globals(circuit *c)
{
    for (int i = 0; i < kUserCircuitPointerCount; ++i)
        gUserCircuitPointers[i] = nullptr;
    if (!c || !c->Data)
        return;
    CircuitData *d = c->Data;
    void *entries[kUserCircuitPointerCount] = {
        &d->ErrorLevel,        &d->NumFreqs,           &d->NumTimePoints,       &d->NumUnknowns,
        &d->NumNodes,          &d->NumNetlistNodes,    &d->NumInternalNodes,    &d->NumBranches,
        &d->DC_SolutionValid,  &d->HB_SolutionValid,   &d->HasNonlinearDevices, &d->OmegaList,
        &d->OmegaListInUse,    &d->NoiseFreqData,      &d->CurrentFreqIndex,    &d->FFTBinOfFreq,
        &d->NumLargeSignalFreqs, &d->NumSmallSignalFreqs, &d->ArrayManager,     &d->Matrix,
        &d->Topology,          &d->ComplexWorkRe,      &d->Solution,            &d->ComplexWorkIm,
        &d->SensitivityVector, &d->CurrentScale,       &d->ComplexWork,         &d->AC_Solution,
        &d->AC_Adjoint,        &d->TimeSamples,        &d->NeedsWaveform,       &d->TransientSolution,
        &d->TransientViewA,    &d->V_AbsTol,           &d->V_RelTol,            &d->I_AbsTol,
        &d->I_RelTol,          &d->FreqAbsTol,         &d->FreqRelTol,          &d->GiveAllWarnings,
        &d->InternalNodeNames, &d->BranchNames,        &d->AlteringFrequency,   &d->Temp,
        &d->KT_q,              &d->MaxDeviceStates,
    };
    for (int i = 0; i < kUserCircuitPointerCount; ++i)
        gUserCircuitPointers[i] = entries[i];
}

CircuitData *CreateCircuit() { return gCircuit; }

void SetCircuitState(CircuitData *data, const char *stage)
{
    if (data)
        data->StageName = stage;
}

void reinit_init()
{
    for (int i = 0; i < kUserCircuitPointerCount; ++i)
        gUserCircuitPointers[i] = nullptr;
}
