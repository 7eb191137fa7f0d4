#!/usr/bin/python3
"""Run with Debian's python3 (python3-numpy). Expected values of the analysis card's volatility and median tests, computed with numpy
(population variance, numpy's median). The numbers printed here are the ones the C++ test holds."""
import math

import numpy as np

closes = np.array([100 + 3 * math.sin(i * 0.7) + i * 0.25 for i in range(30)])
last = closes[-25:]
returns = last[1:] / last[:-1] - 1
vol = math.sqrt(len(returns)) * np.std(returns) * 100  # np.std: population (ddof=0)
print(f"realized_vol_24h_pct: {vol!r}")
print(f"median even: {np.median([5, 1, 9, 3, 7, 2])!r}")
print(f"median odd: {np.median([5, 1, 9, 3, 7])!r}")
