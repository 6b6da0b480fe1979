// The operating point of the last DC solution: which analysis produced it,
// the report of every device's operating point ("dcop.inf" and the device
// plots), queries of one device or one hierarchy level, and the
// back-annotation to the design environment. A kind describes its report
// with a DcopDevDescriptor (utils/records.h).
#pragma once
#include <cstdio>
#include <string>

#include "utils/records.h"

struct sweep;

// Levels: 1 CURRENT, 2 BRIEF, 3 MEDIUM, 4 DETAIL.
int dcop_level_count(const DcopDevDescriptor *descriptor, int level);
Analysis *dcop_put_analysis(Analysis *analysis);
Analysis *dcop_get_analysis();
int dcop_operating_point_available();
void dcop_clear_operating_point_available();
int dcop_max_numdcop(int level);
int getDcopDataSize(int level);
int dcop_devices_load(int level, const double *solution, double *values);
void outputDcopData(int level, const double *values, FILE *stream);
// Appends the DETAIL report of every device to "dcop.inf" in the working directory.
int dcop_outputDevInfo(int level, const double *solution);
// Device plots (levels 1-4): one auxiliary head per kind with output.
struct DcopDeviceSweep {
    sweep *head;
    ModelKnot *anchor;
    int instance_count;
};
DcopDeviceSweep *dcop_init_device_sweep_solution(const char *outputName, int handle, int *kindCount, int level,
                                                 int *valueTotal);
int dcopOutputToRawFile(int handle, DcopDeviceSweep *sweeps, int kindCount, Analysis *analysis,
                        const char *outputName, int point, int level, const double *solution, double *values);
void dcop_uninit_device_sweep(int handle, DcopDeviceSweep *sweeps, int kindCount);
void reinit_dcop();

// Operating-point queries and back-annotation of the last DC solution to the
// design environment.
struct DcopDevInst {
    char *kind;      // the kind's registered name in upper case
    char *instance;  // the instance's path name
    int count;
    char **names;
    double *values;
};
struct SubCktEntry {
    char *name;
    char *value; // formatted value or values
};
// One hierarchy level's node voltages and device terminal currents.
struct SubCktNode {
    int node_count;
    int device_count;
    SubCktEntry *nodes;
    SubCktEntry *devices;
};
extern const char *const DcopErrorMessage[13];
int dcop_error_number();
void dcop_set_error_number(int number);
// "_N12" -> "12": generated node names show their number.
std::string dcop_strip_N(const char *name);
DcopDevInst *dcop_init_DcopDevInst();
void dcop_deinit_DcopDevInst(DcopDevInst *record);
SubCktNode *dcop_init_SubCktNode();
void dcop_deinit_SubCktNode(SubCktNode *record);
// Levels 1 CURRENT to 4 DETAIL. Null without an operating point (error 2); an
// empty record (count 0, error 5) when no instance has that path name.
DcopDevInst *dcopQueryDevice(const char *name, int level);
int do_dcop_query_device(const char *name, int level, DcopDevInst *record);
// name: a subcircuit instance, a node, or "." for the top level.
SubCktNode *dcopQuerySubCktNodes(const char *name);
int do_dcop_query_subckt_nodes(const char *name, SubCktNode *record);
void dcopDumpDevice(const char *name, const DcopDevInst *record, int level);
void dcopDumpSubCktNode(const char *name, const SubCktNode *record);
// The messaging the back-annotation answers through, installed by the
// messaging layer: send one message of a category (8 DONE, 9 BEGIN, 10 END,
// 11 DATA, 12 ERROR) and wait for the reply (1 with its category).
struct DcopMessenger {
    int (*send)(int handle, int category, const char *text);
    int (*wait)(int handle, int *category, int assumedCategory);
    void (*sleep)(int seconds, int microseconds);
};
void dcop_set_messenger(const DcopMessenger *messenger);
// words: "DC_SOLUTION" and a level, or "DC_OP_POINT", a device path and a
// level word (DETAIL, MEDIUM, BRIEF, CURRENT). 0 or 5.
int dcopBackAnnotate(int handle, int count, const char *const *words);
int dcopOrrxSendDcSolution(const char *word, int handle, const SubCktNode *record);
int dcopOrrxSendDcOpPoint(const char *word, int handle, const DcopDevInst *record);
void reinit_dcop_queries();
// The design environment's process handle (-1: not connected; the answers go
// out on the requesting channel).
int dcopGetVweHandle();
// Query loops on the standard streams for a developer: device names with
// levels, "quit" moves on to hierarchy levels and nodes, "quit" again ends.
void dcopDebugTest();
void dcopSubCktNodesTest();
