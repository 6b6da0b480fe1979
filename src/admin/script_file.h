// The circuit's script file: the lines an analysis leaves for the plotting
// program after the run (the ScriptFileName option names it).
#pragma once

// Names the file; a different name closes the open one first.
void OpenScriptFile(const char *name);
void CloseScriptFile();
// Appends a line, opening the file on the first; 1, or 0 when the file
// cannot be opened or written (reported).
int WriteToScriptFile(const char *text);
