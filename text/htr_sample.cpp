#include "text/htr_sample.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The text-line data (UNIPEN segments as the trainer reads them) has at most
// 100 strokes and 8,987 points in a line or word, and draws at most 3,850
// pixels between points; synthetic training lines join up to 8 words. A line
// across a page is some 300 strokes, and ten minutes of writing at 200
// points a second 120,000 points. The reading limits lie 100 and 200 times
// above the data; the drawing budget is 78 times the largest line's points
// and pixels and 10 times those of 8 of the largest words joined.
const int HTRsample::kMaxStrokes = 10000;
const long long HTRsample::kMaxPoints = 2000000;
const long long HTRsample::kMaxDrawn = 1000000;

HTRsample::HTRsample(const char *ink) : minX(FLT_MAX), minY(FLT_MAX), maxX(-FLT_MAX), maxY(-FLT_MAX) {
  loadJSONstring(ink);
  if (overLimit) {
    for (HTRstroke *s : strokes) delete s;
    strokes.clear();
  }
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
  long long points = 0;
  for (const HTRstroke *s : strokes) points += s->pointsRead;
  int pos = 0;
  // The list's own opening bracket (or a comma) comes first.
  while (ink[pos] != '\0' && ink[pos] != '[' && ink[pos] != ',') ++pos;
  if (ink[pos] == '\0') return;
  ++pos;
  for (;;) {
    while (ink[pos] != '\0' && ink[pos] != '[') ++pos;
    if (ink[pos] == '\0') return;
    strokes.push_back(new HTRstroke(ink, &pos, kMaxPoints - points + 1));
    points += strokes.back()->pointsRead;
    if (nStrokes() > kMaxStrokes || points > kMaxPoints) {
      overLimit = true;
      return;
    }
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

double HTRsample::margin(double lowInk) const {
  const double spanY = static_cast<double>(maxY) - minY;
  if (spanY > 0 && spanY < lowInk) return spanY / lowInk;
  return 1;
}

int HTRsample::usedWidth(int width, int height, double lowInk) const {
  const double m = margin(lowInk);
  double e = ((static_cast<double>(maxX) - minX) + m) / ((static_cast<double>(maxY) - minY) + m) * height;
  e = std::trunc(e);
  if (!(e < width)) return width; // also catches NaN
  if (e < 0) return 0;
  return static_cast<int>(e);
}

namespace {

struct Pixel {
  int col, row;
};

// Maps points to pixels: column trunc((x - minX)(e - 1) / (spanX + m)), row
// likewise with H - 1, m the sample's margin. The result is clamped into
// [0, e - 1] x [0, H - 1] (0 when e or H is at most 1), which only matters
// once spans are so large that adding m no longer changes them.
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

PixelMap pixelMap(const HTRsample &s, int width, int height, double lowInk) {
  const int e = s.usedWidth(width, height, lowInk);
  const double m = s.margin(lowInk);
  return PixelMap{s.minX,
                  s.minY,
                  (static_cast<double>(s.maxX) - s.minX) + m,
                  (static_cast<double>(s.maxY) - s.minY) + m,
                  std::max(e - 1, 0),
                  height - 1,
                  static_cast<double>(e - 1),
                  static_cast<double>(height - 1)};
}

} // namespace

HTRsample::DrawPlan HTRsample::drawPlan(int width, int height, double lowInk) const {
  DrawPlan plan;
  long long points = 0;
  for (const HTRstroke *s : strokes) points += s->nPoints();
  if (points > kMaxDrawn) {
    plan.every = (points + kMaxDrawn - 1) / kMaxDrawn;
    plan.step = 0;
    return plan;
  }
  const PixelMap pixel = pixelMap(*this, width, height, lowInk);
  long long between = 0;
  for (const HTRstroke *s : strokes)
    for (size_t j = 1; j < s->points.size(); ++j) {
      const Pixel p = pixel(s->points[j - 1]), q = pixel(s->points[j]);
      between += std::max(std::max(std::abs(q.col - p.col), std::abs(q.row - p.row)) - 1, 0);
    }
  const long long room = kMaxDrawn - points;
  if (between > room) plan.step = room > 0 ? (between + room - 1) / room : 0;
  return plan;
}

void HTRsample::path_signature(float *image, int order, int delta, int width, int height, double lowInk) {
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

  const PixelMap pixel = pixelMap(*this, width, height, lowInk);
  auto at = [&](Pixel px, int ch) -> float & {
    return image[plane * ch + static_cast<size_t>(px.row) * width + px.col];
  };

  const DrawPlan plan = drawPlan(width, height, lowInk);
  std::vector<const std::vector<Point> *> lines;
  std::vector<std::vector<Point>> thinned;
  if (plan.every > 1) {
    thinned.resize(strokes.size());
    for (size_t i = 0; i < strokes.size(); ++i) {
      const std::vector<Point> &all = strokes[i]->points;
      for (size_t j = 0; j < all.size(); j += plan.every) thinned[i].push_back(all[j]);
      if (!all.empty() && (all.size() - 1) % plan.every != 0) thinned[i].push_back(all.back());
      lines.push_back(&thinned[i]);
    }
  } else {
    for (HTRstroke *s : strokes) lines.push_back(&s->points);
  }

  // Pass 1: the values at every point.
  for (const std::vector<Point> *line : lines) {
    const long long n = static_cast<long long>(line->size());
    for (long long j = 0; j < n; ++j) {
      const Pixel pj = pixel((*line)[j]);
      at(pj, 0) = 1.0f;
      if (order == 0) continue;
      const Pixel pd = pixel((*line)[std::max(j - delta, 0LL)]);
      const Pixel pk = pixel((*line)[std::min(j + delta, n - 1)]);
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
  if (plan.step == 0) return;
  float *rise = new float[d];
  for (const std::vector<Point> *line : lines) {
    for (size_t j = 1; j < line->size(); ++j) {
      const Pixel p = pixel((*line)[j - 1]);
      const Pixel q = pixel((*line)[j]);
      for (int ch = 0; ch < d; ++ch) rise[ch] = at(q, ch) - at(p, ch);
      const bool colMajor = std::abs(q.col - p.col) > std::abs(q.row - p.row);
      const int majorP = colMajor ? p.col : p.row, minorP = colMajor ? p.row : p.col;
      const int majorQ = colMajor ? q.col : q.row, minorQ = colMajor ? q.row : q.col;
      const bool pIsLow = majorP <= majorQ;
      const int majorL = pIsLow ? majorP : majorQ, minorL = pIsLow ? minorP : minorQ;
      const int majorO = pIsLow ? majorQ : majorP, minorO = pIsLow ? minorQ : minorP;
      for (long long k = majorL + 1; k < majorO; k += plan.step) {
        const double g = static_cast<double>(k - majorL) / (majorO - majorL);
        const int minor = static_cast<int>(std::trunc(minorL + g * (minorO - minorL)));
        const int major = static_cast<int>(k);
        const Pixel px = colMajor ? Pixel{major, minor} : Pixel{minor, major};
        for (int ch = 0; ch < d; ++ch) at(px, ch) = static_cast<float>(at(p, ch) + g * rise[ch]);
      }
    }
  }
  delete[] rise;
}
