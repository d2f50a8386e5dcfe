// One pen stroke of a text line, read from ink text such as
// [[10,20],[11,22]]: a bracketed list of bracketed x, y points.
#ifndef ZORVI_TEXT_HTR_STROKE_H
#define ZORVI_TEXT_HTR_STROKE_H

#include <climits>
#include <vector>

// One ink point; x grows to the right (columns), y downwards (rows).
struct Point {
  float x;
  float y;
};

// Digits, the minus sign and the decimal point.
inline bool isNumberChar(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '.'; }

class HTRstroke {
public:
  // Points in input order; a point equal to the one before it is not stored.
  std::vector<Point> points;
  // Bounding box of the points; a stroke without points keeps the start
  // values (largest finite float and its negative).
  float minX, minY, maxX, maxY;

  // Reads one stroke whose opening bracket is ink[*pos]. On return *pos is
  // the index of the stroke's closing bracket, or of the terminating NUL when
  // the text ends first (the points read completely up to there are kept).
  // At most maxPoints points are read (repeats included): past them the
  // reading stops where it is.
  HTRstroke(const char *ink, int *pos, long long maxPoints = LLONG_MAX);
  // Points read, repeats included.
  long long pointsRead = 0;

  int nPoints() const { return static_cast<int>(points.size()); }
  Point *get(int i) { return &points[i]; }
};

// Longest run of number characters converted; the rest of a longer run is
// passed over unread.
const int kMaxNumberToken = 511;

// Reads the number token at ink[*pos] (a run of number characters, possibly
// empty) and moves *pos past the whole run. The value is the longest decimal
// prefix of the run's first kMaxNumberToken characters (0 when there is
// none), saturated to the finite float range.
float readNumberToken(const char *ink, int *pos);

#endif
