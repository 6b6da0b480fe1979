#!/usr/bin/python3
"""The numpy side of dataset_ops_bench and dataset_functions_bench: the same
data (a, b, c Complex over one sweep of N points, and over 10 x N/10 points;
for the functions also fa, 2^20 Complex points) and the same expressions,
each timed (best of 3) with its peak memory above the data (tracemalloc).
Prints one line per expression: shape|name|seconds|peak_bytes.
  dataset_ops.py N [functions]"""
import sys
import time
import tracemalloc

import numpy as np


def data(n):
    i = np.arange(n, dtype=np.float64)
    a = np.cos(i * 1e-3) + 1j * np.sin(i * 2e-3)
    b = 1.5 + np.cos(i * 3e-3) + 1j * np.sin(i * 5e-4)
    c = i * 1e-6 - 1j * i * 2e-6
    return a, b, c


EXPRESSIONS = [
    ("a * b + c", lambda a, b, c: a * b + c),
    ("dB(a)", lambda a, b, c: 20 * np.log10(np.abs(a) + 2.2250738585072014e-308)),
    ("mag(a)", lambda a, b, c: np.abs(a)),
    ("phase(a / b)", lambda a, b, c: np.angle(np.divide(a, b, where=b != 0), deg=True)),
    ("a > 0.5", lambda a, b, c: (np.abs(a) > 0.5).astype(np.int32)),
]


def largest_by_modulus(x):
    return x[np.arange(x.shape[0]), np.abs(x).argmax(axis=1)]


FUNCTIONS = {
    "10x": [
        ("max(dB(a * b + c))", lambda a, b, c: (20 * np.log10(np.abs(a * b + c) + 2.2250738585072014e-308)).max(axis=1)),
        ("mean(mag(a))", lambda a, b, c: np.abs(a).mean(axis=1)),
        ("max(a * b + c)", lambda a, b, c: largest_by_modulus(a * b + c)),
        ("mean(a)", lambda a, b, c: a.mean(axis=1)),
    ],
    "1x": [
        ("unwrap(phase(a))", lambda a, b, c: np.unwrap(np.angle(a))),
        ("sum(a)", lambda a, b, c: a.sum()),
    ],
    "fft": [("fft(fa)", lambda a, b, c: np.fft.fft(a))],
}


def timed(shape, name, f, a, b, c):
    best = None
    for _ in range(3):
        start = time.perf_counter()
        f(a, b, c)
        t = time.perf_counter() - start
        best = t if best is None else min(best, t)
    tracemalloc.start()
    r = f(a, b, c)
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    del r
    print("%s|%s|%.6f|%d" % (shape, name, best, peak))


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
    if len(sys.argv) > 2 and sys.argv[2] == "functions":
        a, b, c = data(n)
        for name, f in FUNCTIONS["1x"]:
            timed("1x%d" % n, name, f, a, b, c)
        a, b, c = (x.reshape(10, n // 10) for x in (a, b, c))
        for name, f in FUNCTIONS["10x"]:
            timed("10x%d" % (n // 10), name, f, a, b, c)
        fa = data(1 << 20)[0]
        for name, f in FUNCTIONS["fft"]:
            timed("1x%d" % (1 << 20), name, f, fa, None, None)
        return
    for shape in ("1x%d" % n, "10x%d" % (n // 10)):
        a, b, c = data(n)
        if shape.startswith("10x"):
            a, b, c = (x.reshape(10, n // 10) for x in (a, b, c))
        for name, f in EXPRESSIONS:
            timed(shape, name, f, a, b, c)


main()
