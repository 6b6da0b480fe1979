// Envelope records of linear frequency-domain devices: the time-domain forms
// (delay, derivative, multi-pole, controller) that stand for a device's
// response around one carrier harmonic during envelope analysis, built from
// rational fits in the normalised frequency variable s' = s / scale.
#pragma once

#include <memory>
#include <vector>

#include "sparse/block_envelope.h"
#include "tran/polymath.h"

// Owns every record a device builds and the arrays the records point at;
// releasing the store frees each exactly once, including records displaced
// from a list, which other lists may still share until then.
struct EnvRecordStore {
    std::vector<std::unique_ptr<EnvModelRecord>> records;
    std::vector<std::unique_ptr<EnvComplex[]>> arrays;
};

// Each constructor installs its record as the first of the list `head`,
// linked to the successor of the record it displaces, and returns 0, or 9
// (reported) when memory is exhausted.
int AddDelayRec(EnvRecordStore *store, EnvModelRecord **head, EnvComplex gain, double delay);
// Controller form of D + n(s') / d(s'), with a derivative term when n has
// the higher degree.
int AddConRec(EnvRecordStore *store, EnvModelRecord **head, const Poly *numerator, const Poly *denominator,
              double scale, double delay);
// Partial-fraction form over the m roots of the denominator (roots[1..m]),
// poles stored as decay rates about the carrier; `constant` (may be null) adds
// to the direct term; `centre` != 0 maps each low-pass pole to a band-pass
// pair. A repeated root falls back to the controller form.
int AddMPoleRec(EnvRecordStore *store, EnvModelRecord **head, const Poly *numerator, const Poly *denominator,
                const PolyComplex *roots, int m, const PolyComplex *constant, double scale, double carrier,
                double centre, double delay);
// Kind 3: `count` taps `spacing` seconds apart (0: one envelope step), copied.
int AddFIRRec(EnvRecordStore *store, EnvModelRecord **head, double spacing, const EnvComplex *taps, int count);
// Kind 4: numerator and denominator taps one `period` apart, copied.
int AddIIRRec(EnvRecordStore *store, EnvModelRecord **head, double period, const Poly *numerator,
              const Poly *denominator);
// Kind 9: first value b, second value a and the reciprocal of z.
int AddConPoleRec(EnvRecordStore *store, EnvModelRecord **head, EnvComplex z, EnvComplex a, EnvComplex b);
