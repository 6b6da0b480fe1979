// The budget under harmonic balance: the voltage and current spectra at every
// kept terminal of the top-level components, the frequency maps that mark
// which harmonic each terminal runs at, and the linearisation of chosen
// nonlinear components by their small-signal model inside the solve.
#pragma once
#include <string>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/ac/ac.h"
#include "parser/parser.h"

struct sym_directory;

// Terminal spectra of every entry at the present harmonic-balance solution,
// then the budget frequency maps. 1, or 0 when memory is exhausted or a load
// failed (reported).
int budHB_EvalEntryList(BudgetComponentList *list);
// The frequency maps of the list: one map set per combination of the
// instances' harmonic-balance states that gives a consistent plan. 0, 4 (the
// state list could not be built) or 9 (memory).
int ffpSetupHB_BudMap(BudgetComponentList *list);
int budGetNumOfMapSets(const BudgetComponentList *list);
double budGetFreqAtMapSetNode(const BudgetComponentList *list, int set, int node);

// The values of one analysis frequency for the output slots: the phasors of
// every entry (the DC value as it is, twice the two-sided term elsewhere,
// conjugated for an entry held at a negative frequency), and the map values
// of every (entry, map set).
void budHB_Phasors(const BudgetComponentList *list, int k, double omega, std::vector<ComplexPair> &voltage,
                   std::vector<ComplexPair> &current, std::vector<double> &maps);

// Calls `action` for every device instance at or below a directory entry.
void budLoadSymDir(const sym_directory *entry, void (*action)(InstKnot *instance, void *context), void *context);
// The top-level directory entry of a component name, or null.
sym_directory *budFindTopLevelComponent(const char *name);

// Linearisation. The instances of the component whose model is nonlinear are
// loaded by their small-signal model while the list is active; 0, or 9.
int budMarkComponentAsLinear(const sym_directory *entry);
// Activates (with the name of the linearised element, or "" for none) or
// deactivates the list; deactivating clears every mark. Activating readies
// the small-signal loads, which must happen before the matrix takes its
// harmonic-balance form: 0 or the error level.
int budSetActiveHB_LinList(int active, const char *name);
// True while a linearisation list is active; its element name (slot 53),
// empty when it has none.
bool budLinearizationActive();
const char *budLinearizedElementName();
// The harmonic-balance load in place of the kinds' own while the list is
// active: the unmarked instances by their own loads, the marked ones by their
// small-signal stamps at every analysis frequency. 0 or the error level.
int budSpectralLoad(int load_jacobian, int full_bandwidth);
void reinit_hb_budget();
