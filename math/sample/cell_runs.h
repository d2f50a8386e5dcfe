// Walks along a segment drawn in fixed steps: when both cell coordinates of
// step k move monotonically with k, the steps that land on one cell form a
// run, and each run is visited once, its end found by bisection.
#ifndef ZORVI_CELL_RUNS_H
#define ZORVI_CELL_RUNS_H

// at(k, &a, &b) gives the cell of step k (0 <= k < steps); f(a, b) is called
// once per run, in step order, until it returns true. True when it did.
template <class At, class F> bool for_each_cell_run(int steps, At at, F f) {
  for (int k = 0; k < steps;) {
    int a, b;
    at(k, &a, &b);
    if (f(a, b))
      return true;
    int lo = k, hi = steps - 1;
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

#endif
