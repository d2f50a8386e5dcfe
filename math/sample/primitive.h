// The unit symbols are built from: a list of points with an inclusive box.
#ifndef ZORVI_PRIMITIVE_H
#define ZORVI_PRIMITIVE_H

#include <atomic>
#include <cmath>
#include <cstddef>
#include <vector>

struct Punto {
  float x;
  float y;
  Punto() : x(0), y(0) {}
  Punto(float px, float py) : x(px), y(py) {}
};

class Primitive {
public:
  int id;
  std::vector<Punto> points;
  int x1, y1, x2, y2;
  // Points the closest-pair search of the distance matrix visits instead of
  // every (or every third) point; empty unless the owner chose a subset (the
  // offline sample does for large components).
  std::vector<Punto> distance_points;

  Primitive();

  Punto *get(int i);
  int getNpuntos();
  void setId(int i);
  int getId();
  // Closest-point distance; primitives of more than 10 points are sampled at
  // every third point.
  float min_dist(Primitive *other);
  // The points the closest-pair search visits and the step taken through
  // them: distance_points (every one) when set, else every point of a
  // primitive of at most 10 points, every third of a longer one.
  const std::vector<Punto> &searchedPoints(int *step) const;
  // The closest pair of searched points (this primitive's searched point
  // *bi, the other's *bj) under the squared distance dx*dx + dy*dy in double, with
  // the same pair and the same float-rounded square a walk over all pairs
  // (this primitive's points outer, best kept as float, replaced on a strictly
  // smaller distance) would end with; FLT_MAX and -1, -1 when no pair is
  // below FLT_MAX or *stop was seen set. The other primitive's sampled points
  // are searched in the order of their longer axis.
  float closest_pair(Primitive *other, int *bi, int *bj,
                     const std::atomic<bool> *stop = nullptr);
  void addPoint(int col, int row);
  void print();
  // Smallest and largest point coordinates, worked out once for the current
  // point list (points edited in place afterwards need a fresh primitive).
  void pointExtent(float *minX, float *minY, float *maxX, float *maxY);
  // Number of points with x <= X and y <= Y, through an order by x built
  // once for the current point list (the same condition as pointExtent).
  int countAtOrBefore(float X, float Y);

private:
  // The sampled points (every point up to 10 points, else every third) in
  // ascending order of the axis along which they spread most; points with a
  // NaN on that axis are left out (they are never closest).
  struct SampledOrder {
    static const int kBlock = 32;
    bool byY = false;
    std::vector<double> key, other; // coordinates along and across the axis
    std::vector<int> index;         // point index
    // Per block of kBlock consecutive points, the range across the axis.
    std::vector<double> otherMin, otherMax;
    // The range across the axis of all the points.
    double allMin = -INFINITY, allMax = INFINITY;
  };
  const SampledOrder &sampledOrder();
  const Punto *sampledOf = nullptr;
  size_t sampledCount = 0;
  SampledOrder sampled;

  const Punto *orderOf = nullptr;
  size_t orderCount = 0;
  bool ordered = false;          // false: a coordinate is NaN, points are walked
  std::vector<float> xsByX, ysByX; // coordinates by ascending x
  const Punto *extentOf = nullptr;
  size_t extentCount = 0;
  float ex1 = 0, ey1 = 0, ex2 = 0, ey2 = 0;
};

#endif
