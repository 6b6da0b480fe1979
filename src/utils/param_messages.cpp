/*
 * Defines the texts that report an unfitting parameter value, as constant pointers to string
 * literals. The header's extern declarations must come first: a const pointer at namespace scope
 * is otherwise local to its file, and references from elsewhere would not link.
 */
#include "utils/param_messages.h"

const char *const kExpectedNumber = "Expected a real number for parameter `%s'.\n";
// Zero breaks this rule but satisfies the next one, which only values below zero break.
const char *const kExpectedPositive = "Value of `%s' should be positive.\n";
const char *const kExpectedNonnegative = "Value of `%s' should not be negative.\n";
const char *const kExpectedSingleVector = "Expected only one dimension for parameter `%s'.\n";
const char *const kExpectedPositiveIndex = "Index of `%s' should be positive.\n";
const char *const kExpectedBoolean = "Expected a `yes'  or `no' for parameter `%s'.\n";
const char *const kExpectedInteger = "Expected an integer for parameter `%s'.\n";
const char *const kExpectedString = "Expected a quoted string for parameter `%s'.\n";
const char *const kExpectedComplex = "Expected a complex value for `%s'.\n";
const char *const kExpectedNumericArray = "Expected a numeric array for parameter `%s'.\n";
const char *const kExpectedOneDimensionalArray =
    "Expected a one-dimensional array for parameter `%s'.\n";
// The text ends its own line, so a caller that adds a newline prints a blank one.
const char *const kExpectedNonEmptyArray = "Expected a non-empty array for parameter `%s'\n";
const char *const kExpectedOnlyOneOccurrence = "Expected only one occurrence of parameter '%s'.\n";
const char *const kImproperDimension = "Improper dimension for `%s'.\n";
const char *const kImproperFundamentalIndex = "Illegal fundamental number for `%s'.\n";
