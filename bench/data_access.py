"""scipy on the table of data_access_bench.cpp: S21 over 10 bias points x
10^4 frequencies, evaluated at bias 4.5 and 10^5 frequencies, by
RectBivariateSpline (cubic in both directions) and by interp1d (linear) along
frequency after a linear step in bias, point by point and in one vectorised
call."""
import time

import numpy as np
from scipy.interpolate import RectBivariateSpline, interp1d

F, B, P = 10000, 10, 100000
i = np.arange(F)
freq = 1e9 + 1e6 * i
x = i * 1e-3
bias = np.arange(B, dtype=float)
re = np.array([(1 + 0.1 * b) * np.cos(x) for b in range(B)])
im = np.array([(1 + 0.05 * b) * np.sin(2 * x) for b in range(B)])
points = 1e9 + (F - 1) * 1e6 * (np.arange(P) + 0.5) / P

start = time.perf_counter()
sr = RectBivariateSpline(bias, freq, re)
si = RectBivariateSpline(bias, freq, im)
lr = interp1d(freq, 0.5 * (re[4] + re[5]))
li = interp1d(freq, 0.5 * (im[4] + im[5]))
print("scipy set-up: %.3f s" % (time.perf_counter() - start))

for name, call in (("spline", lambda f: sr(4.5, f)[0, 0] + 1j * si(4.5, f)[0, 0]),
                   ("linear", lambda f: lr(f) + 1j * li(f))):
    n = 20000
    start = time.perf_counter()
    for f in points[:n]:
        call(f)
    looped = (time.perf_counter() - start) / n
    start = time.perf_counter()
    if name == "spline":
        sr(np.full(P, 4.5), points, grid=False)
        si(np.full(P, 4.5), points, grid=False)
    else:
        lr(points)
        li(points)
    vectorised = (time.perf_counter() - start) / P
    print("scipy %s: %.3f us per point called one by one, %.4f us per point vectorised"
          % (name, 1e6 * looped, 1e6 * vectorised))
