#include "text/htr_stroke.h"

#include <cfloat>
#include <cstdlib>
#include <cstring>

float readNumberToken(const char *ink, int *pos) {
  char buf[kMaxNumberToken + 1];
  int n = 0;
  int p = *pos;
  while (isNumberChar(ink[p])) {
    if (n < kMaxNumberToken) buf[n++] = ink[p];
    ++p;
  }
  buf[n] = '\0';
  *pos = p;
  // Only digits, '-' and '.' reach strtod, so it reads a plain decimal
  // prefix; out-of-range values come back as +-HUGE_VAL.
  double v = std::strtod(buf, nullptr);
  if (v > FLT_MAX) return FLT_MAX;
  if (v < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(v);
}

// Moves *pos to the next number character; false at the end of the text.
static bool skipToNumber(const char *ink, int *pos) {
  while (ink[*pos] != '\0' && !isNumberChar(ink[*pos])) ++*pos;
  return ink[*pos] != '\0';
}

HTRstroke::HTRstroke(const char *ink, int *pos, long long maxPoints)
    : minX(FLT_MAX), minY(FLT_MAX), maxX(-FLT_MAX), maxY(-FLT_MAX) {
  while (ink[*pos] != ']' && ink[*pos] != '\0' && pointsRead < maxPoints) {
    if (!skipToNumber(ink, pos)) return;
    float x = readNumberToken(ink, pos);
    if (!skipToNumber(ink, pos)) return;
    float y = readNumberToken(ink, pos);
    while (ink[*pos] != '\0' && ink[*pos] != ']') ++*pos;

    ++pointsRead;
    if (points.empty() || points.back().x != x || points.back().y != y) points.push_back(Point{x, y});
    if (x < minX) minX = x;
    if (y < minY) minY = y;
    if (x > maxX) maxX = x;
    if (y > maxY) maxY = y;

    if (ink[*pos] == '\0') return;
    ++*pos;
  }
}
