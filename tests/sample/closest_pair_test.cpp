// The ordered closest-pair search against the plain walk over all pairs it
// replaces: the same pair and the same distances on generated point sets
// (ties, repeated points, fractional and integer coordinates, vertical and
// horizontal strokes, strokes of up to 10 points and longer sampled ones).
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "math/sample/primitive.h"

namespace {

// The walk over every pair of sampled points, outer loop over a's points.
float plain_closest(Primitive *a, Primitive *b, int *bi, int *bj) {
  int na = a->getNpuntos(), nb = b->getNpuntos();
  int sa = na <= 10 ? 1 : 3, sb = nb <= 10 ? 1 : 3;
  float best = FLT_MAX;
  *bi = *bj = -1;
  for (int x = 0; x < na; x += sa)
    for (int y = 0; y < nb; y += sb) {
      double dx = (double)a->points[x].x - b->points[y].x;
      double dy = (double)a->points[x].y - b->points[y].y;
      double d = dx * dx + dy * dy;
      if (d < best) {
        best = (float)d;
        *bi = x;
        *bj = y;
      }
    }
  return best;
}

float plain_min_dist(Primitive *a, Primitive *b) {
  int na = a->getNpuntos(), nb = b->getNpuntos();
  if (na == 0 || nb == 0)
    return sqrtf(FLT_MAX);
  int sa = na <= 10 ? 1 : 3, sb = nb <= 10 ? 1 : 3;
  long double best = FLT_MAX;
  for (int i = 0; i < na; i += sa)
    for (int j = 0; j < nb; j += sb) {
      long double dx = (long double)a->points[i].x - b->points[j].x;
      long double dy = (long double)a->points[i].y - b->points[j].y;
      long double d = dx * dx + dy * dy;
      if (d < best)
        best = d;
    }
  return (float)sqrtl(best);
}

struct Rng {
  uint32_t s;
  uint32_t next() { return s = s * 1664525u + 1013904223u; }
  float uniform(float lo, float hi) { return lo + (hi - lo) * (float)(next() >> 8) / 16777216.0f; }
  int below(int n) { return (int)((next() >> 8) % (uint32_t)n); }
};

// A stroke of n points of the given shape around (cx, cy).
Primitive shape(Rng &r, int kind, int n, float cx, float cy, bool integer) {
  Primitive p;
  for (int i = 0; i < n; i++) {
    float x = cx, y = cy;
    switch (kind) {
    case 0: // scattered
      x += r.uniform(-20, 20);
      y += r.uniform(-20, 20);
      break;
    case 1: // vertical bar
      y += (float)i * 0.7f;
      x += r.uniform(-0.5f, 0.5f);
      break;
    case 2: // horizontal bar
      x += (float)i * 0.7f;
      break;
    case 3: // a few repeated points
      x += (float)r.below(3);
      y += (float)r.below(3);
      break;
    default: // diagonal
      x += (float)i;
      y += (float)i;
    }
    if (integer) {
      x = std::floor(x);
      y = std::floor(y);
    }
    p.points.push_back(Punto(x, y));
  }
  return p;
}

TEST(ClosestPair, SameAsWalkOverAllPairs) {
  Rng r{2024};
  const int sizes[] = {1, 2, 5, 10, 11, 12, 40, 301, 1201};
  for (int trial = 0; trial < 3000; trial++) {
    bool integer = trial % 2 == 0;
    int na = sizes[r.below(9)], nb = sizes[r.below(9)];
    float gap = (float)r.below(4) * r.uniform(0, 25);
    Primitive a = shape(r, r.below(5), na, 0, 0, integer);
    Primitive b = shape(r, r.below(5), nb, gap, r.uniform(-10, 10), integer);
    int pi, pj, qi, qj;
    float want = plain_closest(&a, &b, &pi, &pj);
    float got = a.closest_pair(&b, &qi, &qj);
    ASSERT_EQ(want, got) << "trial " << trial;
    ASSERT_EQ(pi, qi) << "trial " << trial;
    ASSERT_EQ(pj, qj) << "trial " << trial;
    ASSERT_EQ(plain_min_dist(&a, &b), a.min_dist(&b)) << "trial " << trial;
  }
}

TEST(ClosestPair, EdgeCases) {
  Primitive empty, one, nan;
  one.points.push_back(Punto(3, 4));
  nan.points.push_back(Punto(NAN, 1));
  nan.points.push_back(Punto(2, NAN));
  int i, j;
  EXPECT_EQ(one.closest_pair(&empty, &i, &j), FLT_MAX);
  EXPECT_EQ(i, -1);
  EXPECT_EQ(one.closest_pair(&nan, &i, &j), FLT_MAX);
  EXPECT_EQ(j, -1);
  EXPECT_EQ(nan.min_dist(&one), plain_min_dist(&nan, &one));

  // A set stop flag ends the search without a pair.
  std::atomic<bool> stop(true);
  EXPECT_EQ(one.closest_pair(&one, &i, &j, &stop), FLT_MAX);
  EXPECT_EQ(i, -1);
}

} // namespace
