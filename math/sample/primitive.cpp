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

float Primitive::min_dist(Primitive *other) {
  int na = getNpuntos(), nb = other->getNpuntos();
  long double best = FLT_MAX;
  if (na == 0 || nb == 0)
    return sqrtf(FLT_MAX);
  int sa = na <= 10 ? 1 : 3;
  int sb = nb <= 10 ? 1 : 3;
  for (int i = 0; i < na; i += sa)
    for (int j = 0; j < nb; j += sb) {
      long double dx = (long double)points[i].x - other->points[j].x;
      long double dy = (long double)points[i].y - other->points[j].y;
      long double d = dx * dx + dy * dy;
      if (d < best)
        best = d;
    }
  return (float)sqrtl(best);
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
