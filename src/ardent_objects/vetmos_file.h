// The VETMOS parameter file. Its first line names the file and the format:
//
//     ZVKELVOSIM VETMOS parameter file, format 1
//
// and every byte after that line is a byte of the parameter text (the text
// an LDFETX instance dumps with DEBUG=1: comment lines beginning with "#" or
// "%", and one "name = value" line per parameter in table order) exclusive-
// ored with the key, byte i of the text with byte i mod (key length) of the
// key. The key is the value of the environment variable VETMOS_KEY; without
// it (or with it empty) the key is the documented default "zvkelvosim". The
// transform keeps a parameter set out of plain sight of a casual reader; it
// is not protection against anyone who knows this format.
#pragma once

#include <string>

constexpr int kVetmosFormat = 1;
constexpr int kVetmosValues = 60;
// A parameter file longer than this is refused before it is read.
constexpr long kVetmosMaxFileBytes = 1L << 20;
extern const char *const kVetmosHeaderStart; // "ZVKELVOSIM VETMOS parameter file, format "
extern const char *const kVetmosDefaultKey;  // "zvkelvosim"

// The key in force: VETMOS_KEY, else the default.
std::string vetmos_key();
// Applies the transform (its own inverse) to `text` in place.
void vetmos_transform(std::string &text, const std::string &key);
// The whole file for `plain`: the header line and the transformed text.
std::string vetmos_encipher(const std::string &plain, const std::string &key);

// Turns the contents of a parameter file into its text; false with a message
// naming `file` in *error when the contents are not a parameter file of a
// format this version reads.
bool vetmos_decipher(const std::string &contents, const std::string &key, const std::string &file,
                     std::string *text, std::string *error);
// Reads the named file and deciphers it (the step above); false with a
// message naming the file when it cannot be opened or read, is too long or
// is no parameter file.
bool vetmos_read_file(const std::string &file, const std::string &key, std::string *text, std::string *error);

// The outcome of reading the values of a parameter text.
enum class VetmosValues { kRead, kEmptyLine, kRefused };
// Reads the 60 parameter values of a text in table order: comment lines are
// skipped, every other line gives one value ("%*s %*c %lf": a name, one
// non-blank character, the value) until 60 are read. An empty line gives
// kEmptyLine; a line without a value, a value that is not finite, or fewer
// than 60 values give kRefused with a message naming `file` (and the line).
VetmosValues vetmos_read_values(const std::string &text, const std::string &file, double values[kVetmosValues],
                                std::string *error);
