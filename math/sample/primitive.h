// The unit symbols are built from: a list of points with an inclusive box.
#ifndef ZORVI_PRIMITIVE_H
#define ZORVI_PRIMITIVE_H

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
  void addPoint(int col, int row);
  void print();
  // Smallest and largest point coordinates, worked out once for the current
  // point list (points edited in place afterwards need a fresh primitive).
  void pointExtent(float *minX, float *minY, float *maxX, float *maxY);
  // Number of points with x <= X and y <= Y, through an order by x built
  // once for the current point list (the same condition as pointExtent).
  int countAtOrBefore(float X, float Y);

private:
  const Punto *orderOf = nullptr;
  size_t orderCount = 0;
  bool ordered = false;          // false: a coordinate is NaN, points are walked
  std::vector<float> xsByX, ysByX; // coordinates by ascending x
  const Punto *extentOf = nullptr;
  size_t extentCount = 0;
  float ex1 = 0, ey1 = 0, ex2 = 0, ey2 = 0;
};

#endif
