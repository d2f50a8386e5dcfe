// Walks along a segment drawn in fixed steps: when both cell coordinates of
// step k move monotonically with k, the steps that land on one cell form a
// run, and each run is visited once, its end found by bisection.
#ifndef ZORVI_CELL_RUNS_H
#define ZORVI_CELL_RUNS_H

#include <algorithm>
#include <cmath>

// A guess of no use: the walk bisects every run.
struct NoRunGuess {
  int operator()(int, int, int) const { return -1; }
};

// at(k, &a, &b) gives the cell of step k (0 <= k < steps); f(a, b) is called
// once per run, in step order, until it returns true. True when it did.
// guess(k, a, b) may name the last step of the run of cell (a, b) that
// starts at step k: taken when at() confirms it (or its neighbour), else the
// run's end is bisected.
template <class At, class F, class G = NoRunGuess>
bool for_each_cell_run(int steps, At at, F f, G guess = G()) {
  auto same = [&](int k, int a, int b) {
    int ka, kb;
    at(k, &ka, &kb);
    return ka == a && kb == b;
  };
  for (int k = 0; k < steps;) {
    int a, b;
    at(k, &a, &b);
    if (f(a, b))
      return true;
    int lo = k, hi = steps - 1;
    // Steps found in the run raise lo, steps found out of it lower hi.
    int g = guess(k, a, b);
    if (g >= k && g < steps) {
      bool in = g == k || same(g, a, b);
      if (!in) {
        hi = g - 1;
        in = same(--g, a, b);
      }
      if (in && (lo = g) < hi) {
        if (!same(lo + 1, a, b))
          hi = lo;
        else if (++lo < hi && !same(lo + 1, a, b))
          hi = lo;
      }
    }
    while (lo < hi) {
      int mid = lo + (hi - lo + 1) / 2, ma, mb;
      at(mid, &ma, &mb);
      if (ma == a && mb == b)
        lo = mid;
      else
        hi = mid - 1;
    }
    k = lo + 1;
  }
  return false;
}

// The guess for a segment whose step k lands on o + (int)(k * step * d + 0.5)
// on each axis (origins or, oc; deltas dr, dc): the step before the first at
// which either coordinate leaves the cell (ra, ca), from the axis formulas in
// double; -1 when neither moves.
struct LineRunGuess {
  int or_, oc, dr, dc;
  double step;
  int operator()(int, int ra, int ca) const {
    double next = std::min(leaves(ra - or_, dr), leaves(ca - oc, dc));
    return next < 1e9 ? (int)next - 1 : -1;
  }
  // First step at which (int)(t * d + 0.5), at v now, moves on.
  double leaves(int v, int d) const {
    if (d > 0)
      return std::ceil((v + 0.5) / (step * d));
    if (d < 0)
      return std::ceil((v - 1.5) / (step * d));
    return 1e18;
  }
};

#endif
