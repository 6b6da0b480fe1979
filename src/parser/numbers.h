// Number literals of the netlist: scale words after a number, and integers
// written in hexadecimal, octal or binary.
#pragma once

// The factor of a scale word ("k", "GHz", "mil", "dB"), or 0 when the word
// is not one. Case matters: "m" is milli, "M" mega.
double convert_scale_factor(const char *word);

// The literal's value as a 32-bit integer, or -1 when it has more significant
// digits than 32 bits hold. The texts are as scanned, prefix included.
int convert_hex(const char *text);
int convert_octal(const char *text);
int convert_binary(const char *text);
