// The numbers that cross the device boundary with fixed values: the attribute
// and type words of a ParamDef, the refusal status of queries and changes,
// the message levels of PrintErrorMessages and the query kinds of a kind's
// Query entry.
#pragma once

// ParamDef attribute words.
constexpr int kParamSettable = 0x1;
constexpr int kParamModifiable = 0x2; // may be altered and swept
constexpr int kParamReadable = 0x4;
constexpr int kParamRequired = 0x8;
constexpr int kParamAffectsDC = 0x10; // a change invalidates stored DC and HB solutions
constexpr int kParamDifferentiable = 0x20;

// ParamDef type words; the index bits combine with the element type.
constexpr int kTypeBoolean = 0x1;
constexpr int kTypeInteger = 0x2;
constexpr int kTypeReal = 0x4;
constexpr int kTypeComplex = 0x8;
constexpr int kTypeInstance = 0x10;
constexpr int kTypeString = 0x20;
constexpr int kTypeOneIndex = 0x40;
constexpr int kTypeTwoIndices = 0x80;
constexpr int kTypeThreeIndices = 0x100;

// The status of a query or change that was not answered or not applied.
constexpr int kRefused = 5;

// Levels of PrintErrorMessages.
constexpr int kLevelMessage = 1;
constexpr int kLevelWarning = 3;
constexpr int kLevelError = 5;
constexpr int kLevelSingular = 7;
constexpr int kLevelNoConvergence = 8;
constexpr int kLevelMemory = 9;
constexpr int kLevelFatal = 10;

// The `what' of a kind's Query entry.
constexpr int kQueryTerminalCount = 1; // of a kind with a variable terminal count
constexpr int kQueryParamValue = 2;
constexpr int kQueryTerminalCurrent = 3;
constexpr int kQueryBranchRow = 4; // the branch equation of a terminal
constexpr int kQueryTerminalNode = 5;
