// The run walk visits exactly the cells, in order, that walking every step
// and skipping repeats visits, and stops where the walk would stop, whatever
// the guesses of the runs' ends.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <utility>
#include <vector>

#include "math/sample/cell_runs.h"

namespace {

// Row and column of each visited cell, in the order of the visits.
typedef std::vector<std::pair<int, int>> Cells;

// Step k of a segment from (r0, c0) by (dr, dc): the drawing's formula, or
// the visibility test's positions accumulated in float.
struct Segment {
  // dr and dc are the full displacement of the segment, not a slope: position t, running from 0
  // towards 1, lies at r0 + t * dr, c0 + t * dc.
  double r0, c0;
  int dr, dc;
  bool accumulated;
};

// Positions along a segment, in the two ways they are computed. The accumulated kind adds
// 0.0003125 in float, so rounding errors build up and the number of steps has to be counted, not
// calculated. The other kind multiplies: 0.003125f lies slightly above 1/320, so k = 320 gives
// just over 1 and the list has 320 steps.
std::vector<double> positions(bool accumulated, int *steps) {
  std::vector<double> t;
  if (accumulated) {
    float v = 0;
    do {
      t.push_back(v);
      v = (float)(v + 0.0003125);
    } while (!(v >= 1));
  } else {
    for (int k = 0; k * (double)0.003125f < 1.0; k++)
      t.push_back(k * (double)0.003125f);
  }
  *steps = (int)t.size();
  return t;
}

// The reference walk. A cell is dropped only if it equals the one just before it. stopAfter is the
// number of cells to keep; -1 never equals a size and so walks to the end.
Cells every_step(const Segment &s, const std::vector<double> &t, int stopAfter) {
  Cells out;
  int lr = INT_MIN, lc = INT_MIN;
  for (double v : t) {
    // The cast cuts towards zero, so adding 0.5 rounds positions from 0 up but not those well
    // below: column -3.7 becomes -3.
    int r = (int)(s.r0 + v * s.dr + 0.5), c = (int)(s.c0 + v * s.dc + 0.5);
    if (r == lr && c == lc)
      continue;
    out.push_back({r, c});
    if ((int)out.size() == stopAfter)
      break;
    lr = r;
    lc = c;
  }
  return out;
}

TEST(CellRuns, SameCellsAsEveryStep) {
  const Segment segments[] = {
      {5, 5, 0, 0, false},       {5, 5, 1, 0, false},      {5, 5, 0, -1, false},
      {10, 10, 3, 7, false},     {100, 40, -90, 35, false}, {0, 0, 255, 1, false},
      {3, 250, 2, -250, false},  {7, 7, 320, 320, false},   {9, 9, 1000, -3, false},
      {-0.4, -3.7, 5, 9, true},  {12.5, 3.2, -11, 0, true}, {0, 0, 4000, 2500, true},
      {2.9, 2.9, -2, -2, true},  {50, 50, 0, 0, true},      {1.5, 8.25, 31, -17, true},
  };
  for (const Segment &s : segments) {
    int steps;
    std::vector<double> t = positions(s.accumulated, &steps);
    // The same expression as in every_step, so a difference between the two lists comes from the
    // walk and not from rounding.
    auto at = [&](int k, int *r, int *c) {
      *r = (int)(s.r0 + t[k] * s.dr + 0.5);
      *c = (int)(s.c0 + t[k] * s.dc + 0.5);
    };
    Cells seen;
    EXPECT_FALSE(for_each_cell_run(steps, at, [&](int r, int c) {
      seen.push_back({r, c});
      return false;
    }));
    EXPECT_EQ(seen, every_step(s, t, -1)) << s.dr << "," << s.dc;

    // Stopping at the third cell: true, and nothing visited after it.
    Cells until;
    bool stopped = for_each_cell_run(steps, at, [&](int r, int c) {
      until.push_back({r, c});
      return until.size() == 3;
    });
    Cells expected = every_step(s, t, 3);
    // Segments with fewer than three cells never stop the walk: (5, 5) by (1, 0) has the cells in
    // rows 5 and 6 alone, and the result must then be false.
    EXPECT_EQ(stopped, expected.size() == 3);
    EXPECT_EQ(until, expected);
  }
}

TEST(CellRuns, GuessesOfTheRunEndsLeaveTheCellsAlone) {
  const Segment segments[] = {
      {5, 5, 0, 0, false},     {5, 5, 1, 0, false},       {5, 5, 0, -1, false},
      {10, 10, 3, 7, false},   {100, 40, -90, 35, false}, {0, 0, 255, 1, false},
      {3, 250, 2, -250, false}, {7, 7, 320, 320, false},  {9, 9, 1000, -3, false},
      {0, 0, 4000, 2500, true}, {1.5, 8.25, 31, -17, true},
  };
  typedef std::function<int(int, int, int)> Guess;
  for (const Segment &s : segments) {
    int steps;
    std::vector<double> t = positions(s.accumulated, &steps);
    auto at = [&](int k, int *r, int *c) {
      *r = (int)(s.r0 + t[k] * s.dr + 0.5);
      *c = (int)(s.c0 + t[k] * s.dc + 0.5);
    };
    // The true end of each run, to guess around it.
    auto end = [&](int k, int r, int c) {
      // Extends the run one step at a time. The bound is tested before at is called, because at
      // indexes t without a check of its own.
      int e = k, er, ec;
      while (e + 1 < steps && (at(e + 1, &er, &ec), er == r && ec == c))
        e++;
      return e;
    };
    // The guess gets the truncated start and the step 0.003125 for all segments. The accumulated
    // ones move ten times more finely, so for them this guess is far off and the cells must still
    // agree.
    LineRunGuess line{(int)s.r0, (int)s.c0, s.dr, s.dc, 0.003125f};
    struct Named {
      const char *name;
      Guess guess;
    } guesses[] = {
        {"line", [&](int k, int r, int c) { return line(k, r, c); }},
        {"exact", end},
        {"one short", [&](int k, int r, int c) { return end(k, r, c) - 1; }},
        {"two short", [&](int k, int r, int c) { return end(k, r, c) - 2; }},
        {"one over", [&](int k, int r, int c) { return end(k, r, c) + 1; }},
        {"two over", [&](int k, int r, int c) { return end(k, r, c) + 2; }},
        {"the first step", [](int k, int, int) { return k; }},
        {"the last step", [&](int, int, int) { return steps - 1; }},
        {"outside", [&](int, int, int) { return steps + 5; }},
    };
    // Some guesses lie outside the run or the table: for a run of one step at k = 0, "two short"
    // gives -2, and "outside" gives steps + 5. The walk has to cope with these without passing
    // them on to at.
    for (const Named &g : guesses) {
      Cells seen;
      EXPECT_FALSE(for_each_cell_run(steps, at, [&](int r, int c) {
        seen.push_back({r, c});
        return false;
      }, g.guess));
      EXPECT_EQ(seen, every_step(s, t, -1)) << s.dr << "," << s.dc << " " << g.name;
    }
  }
}

} // namespace
