// The circuit's script file.
#include "admin/script_file.h"

#include <cstdio>
#include <cstring>

#include "qcl/qcl.h"
#include "utils/records.h"
#include "utils/utils.h"

// Keeps the circuit's script file, which is opened lazily: naming it only stores the name, and the
// first write creates it. Mode "w" means that a write after a close starts the file afresh. The
// old file is closed before its name is released, since the close may still report that name.
void OpenScriptFile(const char *name)
{
    CircuitData *data = gCircuit;
    if (!data)
        return;
    if (data->ScriptFileName && name && std::strcmp(data->ScriptFileName, name) == 0)
        return;
    CloseScriptFile();
    qcl_free(data->ScriptFileName);
    data->ScriptFileName = name ? StringSave(name) : nullptr;
}

int WriteToScriptFile(const char *text)
{
    // Having no text, circuit or file name counts as success, not failure.
    CircuitData *data = gCircuit;
    if (!text || !*text || !data)
        return 1;
    if (!data->ScriptFile) {
        if (!data->ScriptFileName)
            return 1;
        data->ScriptFile = qcl_fopen(data->ScriptFileName, "w");
        if (!data->ScriptFile) {
            PrintErrorMessages(3, nullptr, "    Cannot open file `%s'.\n", data->ScriptFileName);
            return 0;
        }
        std::fputs(":\n", data->ScriptFile);
    }
    // A script that lost a line must not pass for a whole one.
    bool failed = std::ferror(data->ScriptFile) != 0;
    // Flushing every line brings a write failure to light in the call that caused it; later calls
    // return 0 without reporting again.
    if (!failed && (std::fputs(text, data->ScriptFile) < 0 || std::fflush(data->ScriptFile) != 0)) {
        PrintErrorMessages(5, nullptr, "    Cannot write file `%s'.\n", data->ScriptFileName);
        return 0;
    }
    return failed ? 0 : 1;
}

void CloseScriptFile()
{
    CircuitData *data = gCircuit;
    if (data && data->ScriptFile) {
        bool failed = std::ferror(data->ScriptFile) != 0;
        // A stream already in error stays silent here.
        if (std::fclose(data->ScriptFile) != 0 && !failed)
            PrintErrorMessages(5, nullptr, "    Cannot write file `%s'.\n", data->ScriptFileName);
        data->ScriptFile = nullptr;
    }
}
