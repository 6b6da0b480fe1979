// The program settings and shared records that every layer reads
// (declared in utils/records.h): the command line's settings, the circuit
// being simulated and the one being read, the services table of the device
// entries, the input and mode switches, and
// the registered device kinds.
#include "utils/instance_set.h"
#include "utils/records.h"

const char *gProgramName = nullptr;
const char *gRawFileName = nullptr;
char *gInputFileName = nullptr;
int gVerbose = 0;
int gQuiet = 0;
int gResourceUsageRequested = 0;
int gRawFileFormat = 0;
CircuitData *gCircuit = nullptr;
// The device kit puts in its own services before anything runs; the
// hierarchy, the circuit set-up and the noise analyses add theirs.
DeviceServices gDeviceServices{};
int gHarmonicRelaxation = 0;
int gCaseSensitive = 1;
int give_help = 0;
const char *help_topic = nullptr;
int ORRX_mode = 0;
char **ORRX_argv = nullptr;
int ORRX_argc = 0;
int ORRX_argv_size = 20;
char *gDefaultProjectDirectory = nullptr;

const char *const gVersionText = "\"130\"";
const char *const gRevisionText = "\"403\"";

// The circuit being read and the modes the input comes in.
circuit *new_circuit = nullptr;
int need_to_handle_stdin = 0;
int handling_stdin = 0;
unsigned char processing_for_layout = 0;
unsigned char processing_for_tune = 0;

// The registered device kinds, in registry order.
DeviceDescriptor **gDeviceDescriptor = nullptr;
int gDeviceCount = 0;
unsigned long long gInstanceSetEpoch = 0;
