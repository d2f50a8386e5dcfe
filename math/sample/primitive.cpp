#include "math/sample/primitive.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>

Primitive::Primitive()
    : id(-1), x1(INT_MAX), y1(INT_MAX), x2(-INT_MAX), y2(-INT_MAX) {}

Punto *Primitive::get(int i) { return &points[i]; }

void Primitive::pointExtent(float *minX, float *minY, float *maxX, float *maxY) {
  if (extentOf != points.data() || extentCount != points.size()) {
    ex1 = ey1 = FLT_MAX;
    ex2 = ey2 = -FLT_MAX;
    for (const Punto &p : points) {
      if (std::isnan(p.x) || std::isnan(p.y)) { // no extent holds every point
        ex1 = ey1 = -INFINITY;
        ex2 = ey2 = INFINITY;
        break;
      }
      ex1 = std::min(ex1, p.x);
      ey1 = std::min(ey1, p.y);
      ex2 = std::max(ex2, p.x);
      ey2 = std::max(ey2, p.y);
    }
    extentOf = points.data();
    extentCount = points.size();
  }
  *minX = ex1;
  *minY = ey1;
  *maxX = ex2;
  *maxY = ey2;
}

int Primitive::countAtOrBefore(float X, float Y) {
  if (orderOf != points.data() || orderCount != points.size()) {
    ordered = true;
    for (const Punto &p : points)
      if (std::isnan(p.x) || std::isnan(p.y))
        ordered = false;
    xsByX.clear();
    ysByX.clear();
    if (ordered) {
      std::vector<Punto> byX(points);
      std::sort(byX.begin(), byX.end(), [](const Punto &a, const Punto &b) { return a.x < b.x; });
      for (const Punto &p : byX) {
        xsByX.push_back(p.x);
        ysByX.push_back(p.y);
      }
    }
    orderOf = points.data();
    orderCount = points.size();
  }
  int in = 0;
  if (!ordered || std::isnan(X)) {
    for (const Punto &pt : points)
      in += (pt.x <= X) & (pt.y <= Y);
    return in;
  }
  // The points with x <= X are a prefix of the order.
  size_t k = (size_t)(std::upper_bound(xsByX.begin(), xsByX.end(), X) - xsByX.begin());
  for (size_t i = 0; i < k; i++)
    in += ysByX[i] <= Y;
  return in;
}

int Primitive::getNpuntos() { return (int)points.size(); }

void Primitive::setId(int i) { id = i; }

int Primitive::getId() { return id; }

const std::vector<Punto> &Primitive::searchedPoints(int *step) const {
  if (!distance_points.empty()) {
    *step = 1;
    return distance_points;
  }
  *step = points.size() <= 10 ? 1 : 3;
  return points;
}

const Primitive::SampledOrder &Primitive::sampledOrder() {
  int step;
  const std::vector<Punto> &points = searchedPoints(&step);
  if (sampledOf == points.data() && sampledCount == points.size())
    return sampled;
  int n = (int)points.size();
  float lx = FLT_MAX, hx = -FLT_MAX, ly = FLT_MAX, hy = -FLT_MAX;
  for (int i = 0; i < n; i += step) {
    const Punto &p = points[i];
    if (p.x < lx)
      lx = p.x;
    if (p.x > hx)
      hx = p.x;
    if (p.y < ly)
      ly = p.y;
    if (p.y > hy)
      hy = p.y;
  }
  sampled = SampledOrder();
  sampled.byY = (double)hy - ly > (double)hx - lx;
  std::vector<int> order;
  for (int i = 0; i < n; i += step)
    if (!std::isnan(sampled.byY ? points[i].y : points[i].x))
      order.push_back(i);
  bool byY = sampled.byY;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return byY ? points[a].y < points[b].y : points[a].x < points[b].x;
  });
  for (int i : order) {
    sampled.key.push_back(byY ? points[i].y : points[i].x);
    sampled.other.push_back(byY ? points[i].x : points[i].y);
    sampled.index.push_back(i);
  }
  for (size_t b = 0; b < order.size(); b += SampledOrder::kBlock) {
    size_t e = std::min(order.size(), b + SampledOrder::kBlock);
    double lo = sampled.other[b], hi = sampled.other[b];
    for (size_t k = b; k < e; k++) {
      // NaN across the axis: the block gets no range (never skipped).
      if (std::isnan(sampled.other[k])) {
        lo = -INFINITY;
        hi = INFINITY;
        break;
      }
      lo = std::min(lo, sampled.other[k]);
      hi = std::max(hi, sampled.other[k]);
    }
    sampled.otherMin.push_back(lo);
    sampled.otherMax.push_back(hi);
  }
  if (!sampled.otherMin.empty()) {
    sampled.allMin = *std::min_element(sampled.otherMin.begin(), sampled.otherMin.end());
    sampled.allMax = *std::max_element(sampled.otherMax.begin(), sampled.otherMax.end());
  }
  sampledOf = points.data();
  sampledCount = points.size();
  return sampled;
}

namespace {

// Calls visit(k, d) for every sampled point k of the order whose squared
// distance d from (ax, ay), in T arithmetic, may be below *bound (the bound
// may shrink while it walks). The distance is dx*dx + dy*dy with dx, dy the
// differences in x and y, as the plain walk over all pairs computes it. The
// walk goes over blocks of consecutive points, right of the query's position
// and then left of it, and passes over a block when the gaps to its range
// along and across the axis already give a squared distance of at least
// *bound; it ends on a side once the gap along the axis alone exceeds it.
// The gaps are differences of the same coordinates, so they never exceed
// those of the block's points.
// The squared distance, in T arithmetic, from (ax, ay) to the box of all the
// order's points: no point of it is nearer.
template <class T, class Order> T box_bound(const Order &o, float ax, float ay) {
  T ak = o.byY ? (T)ay : (T)ax, ao = o.byY ? (T)ax : (T)ay;
  if (o.key.empty())
    return (T)INFINITY;
  T lo = (T)o.key.front(), hi = (T)o.key.back();
  T along = ak < lo ? lo - ak : (ak > hi ? ak - hi : (T)0);
  T across = ao < (T)o.allMin ? (T)o.allMin - ao : (ao > (T)o.allMax ? ao - (T)o.allMax : (T)0);
  return o.byY ? across * across + along * along : along * along + across * across;
}

// The sampled point (every step-th) nearest to the box of the order's
// points, -1 when there is none without NaN.
template <class T, class Order>
int nearest_to_box(const std::vector<Punto> &pts, const Order &o, int step) {
  int best = -1;
  T bestBound = (T)INFINITY;
  for (int i = 0; i < (int)pts.size(); i += step) {
    if (std::isnan(pts[i].x) || std::isnan(pts[i].y))
      continue;
    T b = box_bound<T>(o, pts[i].x, pts[i].y);
    if (best < 0 || b < bestBound) {
      best = i;
      bestBound = b;
    }
  }
  return best;
}

template <class T, class Order, class Visit>
void window(const Order &o, float ax, float ay, const T *bound, Visit visit) {
  T ak = o.byY ? (T)ay : (T)ax, ao = o.byY ? (T)ax : (T)ay;
  size_t n = o.key.size(), W = (size_t)Order::kBlock;
  if (n == 0 || !(box_bound<T>(o, ax, ay) < *bound))
    return;
  size_t pos = (size_t)(std::lower_bound(o.key.begin(), o.key.end(), (double)ak) - o.key.begin());
  auto dist = [&](size_t k) {
    T dk = ak - (T)o.key[k];
    T dother = ao - (T)o.other[k];
    return o.byY ? dother * dother + dk * dk : dk * dk + dother * dother;
  };
  auto across = [&](size_t b) {
    T lo = (T)o.otherMin[b], hi = (T)o.otherMax[b];
    return ao < lo ? lo - ao : (ao > hi ? ao - hi : (T)0);
  };
  auto skip = [&](T along, T gap) {
    T lb = o.byY ? gap * gap + along * along : along * along + gap * gap;
    return !(lb < *bound);
  };
  size_t first = std::min(pos, n - 1) / W, blocks = (n + W - 1) / W;
  for (size_t b = first; b < blocks; b++) {
    size_t s = b * W, e = std::min(n, s + W);
    T along = (T)o.key[s] > ak ? (T)o.key[s] - ak : (T)0;
    if (along * along > *bound)
      break;
    if (skip(along, across(b)))
      continue;
    for (size_t k = s; k < e; k++)
      visit(k, dist(k));
  }
  for (size_t b = first; b-- > 0;) {
    size_t s = b * W, e = std::min(n, s + W);
    T along = ak > (T)o.key[e - 1] ? ak - (T)o.key[e - 1] : (T)0;
    if (along * along > *bound)
      break;
    if (skip(along, across(b)))
      continue;
    for (size_t k = s; k < e; k++)
      visit(k, dist(k));
  }
}

} // namespace

float Primitive::min_dist(Primitive *other) {
  int na = getNpuntos(), nb = other->getNpuntos();
  long double best = FLT_MAX;
  if (na == 0 || nb == 0)
    return sqrtf(FLT_MAX);
  int sa = na <= 10 ? 1 : 3;
  const SampledOrder &o = other->sampledOrder();
  int seed = nearest_to_box<long double>(points, o, sa);
  for (int k = -1; k < na; k += (k < 0 ? 1 : sa)) {
    int i = k < 0 ? seed : k;
    if (i < 0 || std::isnan(points[i].x) || std::isnan(points[i].y))
      continue;
    window<long double>(o, points[i].x, points[i].y, &best, [&](size_t, long double d) {
      if (d < best)
        best = d;
    });
  }
  return (float)sqrtl(best);
}

float Primitive::closest_pair(Primitive *other, int *bi, int *bj,
                              const std::atomic<bool> *stop) {
  *bi = *bj = -1;
  int sa;
  const std::vector<Punto> &points = searchedPoints(&sa);
  int na = (int)points.size();
  const SampledOrder &o = other->sampledOrder();
  auto stopped = [stop]() { return stop && stop->load(std::memory_order_relaxed); };
  auto usable = [&](int i) { return !std::isnan(points[i].x) && !std::isnan(points[i].y); };

  // The smallest squared distance m below FLT_MAX; the walk starts from
  // the point nearest the other's box, so that far points are passed over.
  double m = FLT_MAX;
  bool any = false;
  int seed = nearest_to_box<double>(points, o, sa);
  for (int k = -1; k < na; k += (k < 0 ? 1 : sa)) {
    int i = k < 0 ? seed : k;
    if (i < 0)
      continue;
    if (stopped())
      return FLT_MAX;
    if (!usable(i))
      continue;
    window<double>(o, points[i].x, points[i].y, &m, [&](size_t, double d) {
      if (d < m) {
        m = d;
        any = true;
      }
    });
  }
  if (!any)
    return FLT_MAX;

  // The walk over all pairs keeps best = (float)m in the end. Its pair is the
  // last one (in walk order) below that float, or, when there is none, the
  // first one whose distance rounds to it: every pair below the float
  // replaces the best, and the first rounding to it replaces every earlier one.
  float F = (float)m;
  double U = (double)nextafterf(F, INFINITY);
  int lastI = -1, lastJ = -1, firstI = -1, firstJ = -1;
  for (int i = 0; i < na; i += sa) {
    if (stopped())
      return FLT_MAX;
    if (!usable(i))
      continue;
    window<double>(o, points[i].x, points[i].y, &U, [&](size_t k, double d) {
      if (!(d < (double)FLT_MAX))
        return;
      int j = o.index[k];
      if (d < (double)F && (i > lastI || (i == lastI && j > lastJ))) {
        lastI = i;
        lastJ = j;
      }
      if ((float)d == F && (firstI < 0 || (i == firstI && j < firstJ))) {
        firstI = i;
        firstJ = j;
      }
    });
  }
  *bi = lastI >= 0 ? lastI : firstI;
  *bj = lastI >= 0 ? lastJ : firstJ;
  return F;
}

void Primitive::addPoint(int col, int row) {
  points.push_back(Punto((float)col, (float)row));
}

void Primitive::print() {
  printf("Primitive - %d points\n", getNpuntos());
  for (const Punto &p : points)
    printf(" (%g,%g)", p.x, p.y);
  printf("\n");
}
