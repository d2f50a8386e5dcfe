// One pen stroke: the working points, the raw points as read and their box.
#ifndef ZORVI_STROKE_H
#define ZORVI_STROKE_H

#include <climits>
#include <vector>

#include "math/sample/primitive.h"

class Stroke : public Primitive {
public:
  // Read coordinates are clamped to +-kMaxCoordinate (infinities included).
  static const float kMaxCoordinate;
  // Longest number token the readers keep; the rest of a longer run is
  // skipped as part of the same token.
  static const int kMaxToken = 511;

  std::vector<Punto> raw_points;
  struct {
    int x1, y1, x2, y2;
  } raw_box;

  // Reads one stroke of ink text from text[*pos]; on return *pos indexes the
  // stroke's closing ']' (or the end of the text). At most maxPoints points
  // are read: past them the reading stops where it is.
  Stroke(const char *text, int *pos, long long maxPoints = LLONG_MAX);
  // Reads a comma-separated list of points; removes line feeds in place.
  Stroke(char *text, int id);

  Punto *getOriginal(int i);
  int getNpuntosOriginal();

  // Fills gaps over 2 units along the dominant axis.
  void interpolate();
  // The same with inserted points every step units (step 1 is the plain rule).
  void interpolate(int step);
  // Appends the points the gap rule inserts between a and b.
  void interpolate(Punto a, Punto b, std::vector<Punto> *out);
  // Number of points the gap rule would insert over the whole stroke.
  long long interpolationCount();
  // Moving average of half-width w.
  void smooth(int w);

  bool esNum(char c);

private:
  void addRawPoint(float x, float y);
  static void gap(const Punto &a, const Punto &b, int step,
                  std::vector<Punto> *out);
};

#endif
