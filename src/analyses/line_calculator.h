// The line calculator as the design environment drives it: a line analysis
// or a synthesis of the circuit's line-calculator element, then its results
// as lines for the messaging layer.
#pragma once
#include <string>
#include <vector>

// The line analysis and the synthesis (0, or 5 after the reported failure).
int setupVadozeda();
int setupSynthesis();
// The result lines of the last analysis or synthesis ("name = value\n": the
// free variables after a synthesis, then the valid slots), once: false when
// nothing was run since the last call.
bool vadozeda_result_lines(std::vector<std::string> *lines);
void reinit_vadozeda();
