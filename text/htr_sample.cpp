#include "text/htr_sample.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

HTRsample::HTRsample(const char *ink) : minX(FLT_MAX), minY(FLT_MAX), maxX(-FLT_MAX), maxY(-FLT_MAX) {
  loadJSONstring(ink);
  for (HTRstroke *s : strokes) {
    minX = std::min(minX, s->minX);
    minY = std::min(minY, s->minY);
    maxX = std::max(maxX, s->maxX);
    maxY = std::max(maxY, s->maxY);
  }
}

HTRsample::~HTRsample() {
  for (HTRstroke *s : strokes) delete s;
  strokes.clear();
}

void HTRsample::loadJSONstring(const char *ink) {
  if (!ink) return;
  int pos = 0;
  // The list's own opening bracket (or a comma) comes first.
  while (ink[pos] != '\0' && ink[pos] != '[' && ink[pos] != ',') ++pos;
  if (ink[pos] == '\0') return;
  ++pos;
  for (;;) {
    while (ink[pos] != '\0' && ink[pos] != '[') ++pos;
    if (ink[pos] == '\0') return;
    strokes.push_back(new HTRstroke(ink, &pos));
    while (ink[pos] != '\0' && ink[pos] != ',') ++pos;
    if (ink[pos] == '\0') return;
    ++pos;
  }
}

int HTRsample::signatureChannels(int order) {
  switch (order) {
  case 0: return 1;
  case 1: return 3;
  case 2: return 7;
  default: return 0;
  }
}

int HTRsample::usedWidth(int width, int height) const {
  double e = ((static_cast<double>(maxX) - minX) + 1) / ((static_cast<double>(maxY) - minY) + 1) * height;
  e = std::trunc(e);
  if (!(e < width)) return width; // also catches NaN
  if (e < 0) return 0;
  return static_cast<int>(e);
}

namespace {

struct Pixel {
  int col, row;
};

// Maps points to pixels: column trunc((x - minX)(e - 1) / (spanX + 1)), row
// likewise with H - 1. The result is clamped into [0, e - 1] x [0, H - 1]
// (0 when e or H is at most 1), which only matters once spans are so large
// that adding 1 no longer changes them.
struct PixelMap {
  double minX, minY, spanX1, spanY1;
  int maxCol, maxRow;
  double colScale, rowScale;

  Pixel operator()(const Point &p) const {
    double c = std::trunc((static_cast<double>(p.x) - minX) * colScale / spanX1);
    double r = std::trunc((static_cast<double>(p.y) - minY) * rowScale / spanY1);
    return Pixel{clampIndex(c, maxCol), clampIndex(r, maxRow)};
  }
  static int clampIndex(double v, int hi) {
    if (!(v > 0)) return 0;
    if (v > hi) return hi;
    return static_cast<int>(v);
  }
};

// Unit vector of an integer pixel step; a zero step stays zero.
void unitStep(int dc, int dr, double *x, double *y) {
  double len = std::sqrt(static_cast<double>(dc) * dc + static_cast<double>(dr) * dr);
  *x = dc;
  *y = dr;
  if (len != 0) {
    *x /= len;
    *y /= len;
  }
}

} // namespace

void HTRsample::path_signature(float *image, int order, int delta, int width, int height) {
  const int d = signatureChannels(order);
  if (d == 0) {
    std::fprintf(stderr, "Error: unexpected path signature order %d\n", order);
    std::fflush(nullptr);
    std::_Exit(-1);
  }
  if (delta < 0) {
    std::fprintf(stderr, "Error: unexpected path signature delta %d\n", delta);
    std::fflush(nullptr);
    std::_Exit(-1);
  }
  if (width < 1 || height < 1) return;
  const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::fill(image, image + plane * d, 0.0f);

  const int e = usedWidth(width, height);
  PixelMap pixel{minX, minY, (static_cast<double>(maxX) - minX) + 1, (static_cast<double>(maxY) - minY) + 1,
                 std::max(e - 1, 0), height - 1, static_cast<double>(e - 1), static_cast<double>(height - 1)};
  auto at = [&](Pixel px, int ch) -> float & {
    return image[plane * ch + static_cast<size_t>(px.row) * width + px.col];
  };

  // Pass 1: the values at every point.
  for (HTRstroke *s : strokes) {
    const long long n = s->nPoints();
    for (long long j = 0; j < n; ++j) {
      const Pixel pj = pixel(s->points[j]);
      at(pj, 0) = 1.0f;
      if (order == 0) continue;
      const Pixel pd = pixel(s->points[std::max(j - delta, 0LL)]);
      const Pixel pk = pixel(s->points[std::min(j + delta, n - 1)]);
      double ax, ay, cx, cy;
      unitStep(pj.col - pd.col, pj.row - pd.row, &ax, &ay);
      unitStep(pk.col - pj.col, pk.row - pj.row, &cx, &cy);
      at(pj, 1) = static_cast<float>(ax + cx);
      at(pj, 2) = static_cast<float>(ay + cy);
      if (order == 1) continue;
      at(pj, 3) = static_cast<float>(ax * ax / 2 + ax * cx + cx * cx / 2);
      at(pj, 4) = static_cast<float>(ax * ay / 2 + ax * cy + cx * cy / 2);
      at(pj, 5) = static_cast<float>(ax * ay / 2 + ay * cx + cx * cy / 2);
      at(pj, 6) = static_cast<float>(ay * ay / 2 + ay * cy + cy * cy / 2);
    }
  }

  // Pass 2: every segment, ramping from its first point's values; the ramp
  // position is measured from the segment's lower end on the major axis.
  float *step = new float[d];
  for (HTRstroke *s : strokes) {
    for (int j = 1; j < s->nPoints(); ++j) {
      const Pixel p = pixel(s->points[j - 1]);
      const Pixel q = pixel(s->points[j]);
      for (int ch = 0; ch < d; ++ch) step[ch] = at(q, ch) - at(p, ch);
      const bool colMajor = std::abs(q.col - p.col) > std::abs(q.row - p.row);
      const int majorP = colMajor ? p.col : p.row, minorP = colMajor ? p.row : p.col;
      const int majorQ = colMajor ? q.col : q.row, minorQ = colMajor ? q.row : q.col;
      const bool pIsLow = majorP <= majorQ;
      const int majorL = pIsLow ? majorP : majorQ, minorL = pIsLow ? minorP : minorQ;
      const int majorO = pIsLow ? majorQ : majorP, minorO = pIsLow ? minorQ : minorP;
      for (int k = majorL + 1; k < majorO; ++k) {
        const double g = static_cast<double>(k - majorL) / (majorO - majorL);
        const int minor = static_cast<int>(std::trunc(minorL + g * (minorO - minorL)));
        const Pixel px = colMajor ? Pixel{k, minor} : Pixel{minor, k};
        for (int ch = 0; ch < d; ++ch) at(px, ch) = static_cast<float>(at(p, ch) + g * step[ch]);
      }
    }
  }
  delete[] step;
}
