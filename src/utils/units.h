// Engineering notation for every message that shows a physical value, and the
// unit texts that every parameter table points at.
#pragma once
#include <string>

// Digits after the point of the mantissa before scaling (4 at start-up).
extern int DefaultPrecision;

// Sets DefaultPrecision when p >= 0 (a negative p is ignored); returns p.
int DefineDefaultPrecision(int p);

// Writes value into text in engineering notation: with a unit, a scale prefix
// ("1.2345 kHz"); without one (null or empty), an exponent that is a multiple
// of three ("12.345e+03"). A negative precision means DefaultPrecision. The
// caller's buffer must hold precision + 16 characters plus the unit.
char *ExtractUnits(char *text, double value, const char *unit, int precision);

// Three significant digits of an engineering-notation text ("12.3456 mA" ->
// "12.3 mA"); rounding that reaches 1000 moves up one prefix.
std::string dcop_limit_outdata(int digits, const char *text);
double dcop_check_outdata(int digits, double value);
std::string dcop_format_value(double value, const char *unit);

// Unit texts shared by the parameter tables; compare by content, not address.
extern const char gAmperes[];
extern const char gAmperesPerDegree[];
extern const char gAmperesPerMeter[];
extern const char gAmperesPerMeterCubed[];
extern const char gAmperesPerMeterSqrd[];
extern const char gAmperesPerVoltCubed[];
extern const char gAmperesPerVoltSqrd[];
extern const char gAmperesPerVoltSqrdPerMeterSqrd[];
extern const char gCelsius[];
extern const char gCentimeters[];
extern const char gCentimetersPerSecond[];
extern const char gCentimetersSqrdPerVoltCubedPerSecond[];
extern const char gCentimetersSqrdPerVoltFourthPerSecond[];
extern const char gCentimetersSqrdPerVoltPerSecond[];
extern const char gCentimetersSqrdPerVoltSqrdPerSecond[];
extern const char gCharge[];
extern const char gDecibelMilliwatts[];
extern const char gDecibels[];
extern const char gDecibelsPerMeter[];
extern const char gDegrees[];
extern const char gDegreesPerWatt[];
extern const char gElectronVolts[];
extern const char gFarads[];
extern const char gFaradsPerMeter[];
extern const char gFaradsPerMeterSqrd[];
extern const char gFaradsPerVoltPerMeterSqrd[];
extern const char gHenries[];
extern const char gHertz[];
extern const char gJoules[];
extern const char gKelvin[];
extern const char gMeters[];
extern const char gMetersPerSecond[];
extern const char gMetersPerVolt[];
extern const char gMetersPerVoltCubed[];
extern const char gMetersPerVoltPerKelvin[];
extern const char gMetersPerVoltSqrt[];
extern const char gMetersPerVoltSqrtPerKelvin[];
extern const char gMetersSqrd[];
extern const char gMetersSqrdPerVoltSqrd[];
extern const char gMetersSqrt[];
extern const char gMetersVoltsSqrt[];
extern const char gMicrons[];
extern const char gMicronsCentimetersSqrdPerVoltCubedPerSecond[];
extern const char gMicronsCentimetersSqrdPerVoltFourthPerSecond[];
extern const char gMicronsCentimetersSqrdPerVoltPerSecond[];
extern const char gMicronsCentimetersSqrdPerVoltSqrdPerSecond[];
extern const char gMicronsPerVolt[];
extern const char gMicronsPerVoltCubed[];
extern const char gMicronsPerVoltSqrd[];
extern const char gMicronsSqrdPerVolt[];
extern const char gMicronsSqrdPerVoltSqrd[];
extern const char gMicronsVolts[];
extern const char gMicronsVoltsSqrt[];
extern const char gMils[];
extern const char gOhms[];
extern const char gOhmsMeters[];
extern const char gOhmsMicrons[];
extern const char gOhmsPerMeter[];
extern const char gOhmsPerMeterSqrd[];
extern const char gOhmsPerSquare[];
extern const char gPerCentimeterCubed[];
extern const char gPerCentimeterSqrd[];
extern const char gPerDegreeC[];
extern const char gPerDegreeCSqrd[];
extern const char gPerKelvin[];
extern const char gPerMeter[];
extern const char gPerMeterCubed[];
extern const char gPerMeterSqrd[];
extern const char gPerVolt[];
extern const char gPerVoltCubed[];
extern const char gPerVoltPerKelvin[];
extern const char gPerVoltSqrd[];
extern const char gPerVoltSqrt[];
extern const char gPerVoltSqrtPerKelvin[];
extern const char gPerWatt[];
extern const char gRadians[];
extern const char gRadiansPerSecond[];
extern const char gSeconds[];
extern const char gSecondsPerVolt[];
extern const char gSiemens[];
extern const char gSiemensPerMeter[];
extern const char gSiemensPerVolt[];
extern const char gVolts[];
extern const char gVoltsMeters[];
extern const char gVoltsMetersSqrd[];
extern const char gVoltsPerCentimeter[];
extern const char gVoltsPerDegreeC[];
extern const char gVoltsPerKelvin[];
extern const char gVoltsPerMeter[];
extern const char gVoltsSqrd[];
extern const char gVoltsSqrdPerMeterSqrd[];
extern const char gVoltsSqrt[];
extern const char gWatts[];
