/*
 * Reads pen strokes from loosely formatted text and prepares their points for drawing. Both
 * constructors pick number tokens in pairs and store them through addRawPoint, which keeps repeats
 * in the raw points but drops consecutive ones from the working points. Filling and smoothing
 * rewrite the working points alone, so the raw points and their box stay as read. The counting of
 * gap points must follow the same rule as their insertion, because the point budget is computed
 * from it.
 */
#include "math/sample/stroke.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

const float Stroke::kMaxCoordinate = 1e7f;

static inline bool isNumChar(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Reads the number token at text[*p] (a number character) and leaves *p on
// the first character after the whole run.
static float readToken(const char *text, int *p) {
  char buf[Stroke::kMaxToken + 1];
  int n = 0;
  int i = *p;
  // Exponents are not part of a token: 1e5 reads as 1 and then 5.
  while (isNumChar(text[i])) {
    if (n < Stroke::kMaxToken)
      buf[n++] = text[i];
    i++;
  }
  *p = i;
  // Longest prefix of the form -?digits[.digits] (or -?.digits).
  int k = 0, digits = 0;
  bool dot = false;
  if (k < n && buf[k] == '-')
    k++;
  // A second dot or a later minus ends the value, but the whole run is consumed: 1.5.2 gives 1.5,
  // and 3-4 gives 3 with the 4 lost.
  while (k < n) {
    if (buf[k] >= '0' && buf[k] <= '9') {
      digits++;
    } else if (buf[k] == '.' && !dot) {
      dot = true;
    } else {
      break;
    }
    k++;
  }
  // A lone '-' or '.' counts as 0 and still fills its place in the x, y pair.
  if (digits == 0)
    return 0.0f;
  buf[k] = '\0';
  float v = strtof(buf, nullptr);
  // An overlong digit run can give infinity. Clamping keeps the value within int range for the
  // casts in addRawPoint.
  if (!(v <= Stroke::kMaxCoordinate))
    v = Stroke::kMaxCoordinate;
  if (!(v >= -Stroke::kMaxCoordinate))
    v = -Stroke::kMaxCoordinate;
  return v;
}

// Advances *p to the next number character; false at the end of the text.
static bool toNumber(const char *text, int *p) {
  while (text[*p] && !isNumChar(text[*p]))
    (*p)++;
  return text[*p] != '\0';
}

void Stroke::addRawPoint(float x, float y) {
  raw_points.push_back(Punto(x, y));
  if (points.empty() || points.back().x != x || points.back().y != y)
    points.push_back(Punto(x, y));
  if (x < x1)
    x1 = (int)x;
  if (y < y1)
    y1 = (int)y;
  if (x > x2)
    x2 = (int)x;
  if (y > y2)
    y2 = (int)y;
}

Stroke::Stroke(const char *text, int *pos, long long maxPoints) {
  int p = *pos;
  if (text[p] != ']') {
    while ((long long)raw_points.size() < maxPoints) {
      if (!toNumber(text, &p))
        break;
      float x = readToken(text, &p);
      if (!toNumber(text, &p))
        break;
      float y = readToken(text, &p);
      // Further values of a point are skipped: [1,2,0.5] gives (1, 2).
      while (text[p] && text[p] != ']')
        p++;
      addRawPoint(x, y);
      if (!text[p])
        break;
      p++;
      // A second ']' directly behind the point's own closes the stroke, and *pos is left on it for
      // the caller.
      if (!text[p] || text[p] == ']')
        break;
    }
  }
  *pos = p;
  raw_box.x1 = x1;
  raw_box.y1 = y1;
  raw_box.x2 = x2;
  raw_box.y2 = y2;
}

Stroke::Stroke(char *text, int id_) {
  id = id_;
  // Line feeds out; the character moving into a removed one's place is not
  // examined.
  {
    int w = 0;
    bool prevRemoved = false;
    for (int r = 0; text[r]; r++) {
      if (text[r] == '\n' && !prevRemoved) {
        prevRemoved = true;
        continue;
      }
      prevRemoved = false;
      // The write index never passes the read index, so text can be compacted in place. Digits on
      // both sides of a removed line feed join into one number.
      text[w++] = text[r];
    }
    text[w] = '\0';
  }
  int p = 0;
  for (;;) {
    if (!toNumber(text, &p))
      break;
    float x = readToken(text, &p);
    if (!text[p])
      break;
    if (!toNumber(text, &p))
      break;
    float y = readToken(text, &p);
    if (text[p] && text[p] != ',')
      while (text[p] && text[p] != ',')
        p++;
    addRawPoint(x, y);
    if (!text[p])
      break;
  }
  raw_box.x1 = x1;
  raw_box.y1 = y1;
  raw_box.x2 = x2;
  raw_box.y2 = y2;
}

Punto *Stroke::getOriginal(int i) { return &raw_points[i]; }

int Stroke::getNpuntosOriginal() { return (int)raw_points.size(); }

bool Stroke::esNum(char c) { return isNumChar(c); }

// Appends only points strictly between a and b. From (0, 0) to (4, 2), step 1 gives (1, 0), (2,
// 1), (3, 1) and step 2 leaves out the middle one.
void Stroke::gap(const Punto &a, const Punto &b, int step,
                 std::vector<Punto> *out) {
  double dx = (double)b.x - a.x, dy = (double)b.y - a.y;
  float d = sqrtf((float)(dx * dx + dy * dy));
  if (!(d > 2))
    return;
  // The longer axis is the divisor, and with d above 2 it cannot be zero. Equal lengths go to the
  // y branch.
  if (fabs(dx) > fabs(dy)) {
    // The sign s lets one loop condition serve both directions.
    int s = b.x >= a.x ? 1 : -1;
    for (long long u = (int)(a.x + s); s * u < s * (double)b.x; u += s * step)
      out->push_back(Punto((float)u, (float)(int)(a.y + (u - a.x) * dy / dx)));
  } else {
    int s = b.y >= a.y ? 1 : -1;
    for (long long u = (int)(a.y + s); s * u < s * (double)b.y; u += s * step)
      out->push_back(Punto((float)(int)(a.x + (u - a.y) * dx / dy), (float)u));
  }
}

void Stroke::interpolate(Punto a, Punto b, std::vector<Punto> *out) {
  gap(a, b, 1, out);
}

long long Stroke::interpolationCount() {
  long long total = 0;
  for (size_t i = 1; i < points.size(); i++) {
    const Punto &a = points[i - 1], &b = points[i];
    double dx = (double)b.x - a.x, dy = (double)b.y - a.y;
    float d = sqrtf((float)(dx * dx + dy * dy));
    if (!(d > 2))
      continue;
    bool xdom = fabs(dx) > fabs(dy);
    double from = xdom ? a.x : a.y, to = xdom ? b.x : b.y;
    int s = to >= from ? 1 : -1;
    double u0 = (int)(from + s);
    // Counts the whole positions gap visits at step 1: from 0 to 4, u0 is 1 and n is 3.
    double n = ceil(s * to - s * u0);
    if (n > 0)
      total += (long long)n;
  }
  return total;
}

void Stroke::interpolate() { interpolate(1); }

void Stroke::interpolate(int step) {
  if (points.size() < 2)
    return;
  // A step of 0 would keep the loop in gap from advancing.
  if (step < 1)
    step = 1;
  std::vector<Punto> out;
  out.reserve(points.size());
  out.push_back(points[0]);
  for (size_t i = 1; i < points.size(); i++) {
    gap(points[i - 1], points[i], step, &out);
    out.push_back(points[i]);
  }
  points.swap(out);
}

void Stroke::smooth(int w) {
  int n = (int)points.size();
  if (n == 0 || w <= 0)
    return;
  // The averages read from a copy, so points already smoothed do not feed into later ones.
  std::vector<Punto> copy(points);
  for (int i = 0; i < n; i++) {
    long double sx = 0, sy = 0;
    for (int k = i - w; k <= i + w; k++) {
      // Past an end the end point is repeated, which keeps the divisor at 2w + 1. With w = 7 the
      // first point counts 8 times in its own average of 15.
      int j = k < 0 ? 0 : (k >= n ? n - 1 : k);
      sx += copy[j].x;
      sy += copy[j].y;
    }
    points[i].x = (float)(sx / (2 * w + 1));
    points[i].y = (float)(sy / (2 * w + 1));
  }
}
