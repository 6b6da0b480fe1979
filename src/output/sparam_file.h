// The S-parameter output file of the S-parameter analysis: an option-line data
// file with a commented header, "PORTS", "DATA S RI", one record per frequency
// and "END".
#pragma once
#include <cstdio>

// One port of the circuit's port list, in list order, as the file needs it.
struct S_ParameterFilePort {
    int number;                   // the port number the user gave
    double reference_resistance;  // real part of the reference impedance
    int driven;                   // nonzero when the analysis drives this port
};

struct S_ParameterFile {
    int value_count;  // values written in the current frequency record
    int line_open;    // the current record line still waits for its newline
    char *path;
    FILE *stream;
    char *temporary_path; // written under this name and moved over path whole
    int write_failed;     // a failed write has been reported
};

// Creates the file and writes its header; null on failure (a warning, and the
// analysis goes on without the file). circuit_file and program_name come from
// the circuit record; format is the text the analysis passes for the
// "!format" line.
S_ParameterFile *OpenS_ParameterOutputFile(const char *path, const char *format, const char *circuit_file,
                                           const char *program_name, const S_ParameterFilePort *ports,
                                           int port_count);
// Starts the record of one frequency (in hertz).
void BeginS_Parameters(double frequency, S_ParameterFile *file);
// Writes count complex values (pairs of doubles) of the current record; 0, or
// 4 when a write fails.
int OutputS_Parameters(const double *values, int count, S_ParameterFile *file);
// Ends the last record and writes "END".
void TerminateS_Parameters(S_ParameterFile *file);
// Closes and frees; nothing for null.
void CloseS_ParameterFile(S_ParameterFile *file);
