// The messages of a parameter value that does not fit its parameter:
// formats with one %s for the parameter name, shared by the device kinds and
// the convolution settings they parse.
#pragma once

extern const char *const kExpectedNumber;
extern const char *const kExpectedPositive;
extern const char *const kExpectedNonnegative;
extern const char *const kExpectedSingleVector;
extern const char *const kExpectedPositiveIndex;
extern const char *const kExpectedBoolean;
extern const char *const kExpectedInteger;
extern const char *const kExpectedString;
extern const char *const kExpectedComplex;
extern const char *const kExpectedNumericArray;
extern const char *const kExpectedOneDimensionalArray;
extern const char *const kExpectedNonEmptyArray;
extern const char *const kExpectedOnlyOneOccurrence;
extern const char *const kImproperDimension;
extern const char *const kImproperFundamentalIndex;
