// Generated inputs that make a recognition work hard: the cases an issue
// reported and the ones found while bounding the recognition. Each builds
// the whole request line; nothing is stored. Header-only so that the
// benchmark and the worker tests share the table.
#ifndef ZORVI_BENCH_WORST_CASES_H
#define ZORVI_BENCH_WORST_CASES_H

#include <lodepng.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/recognition/worker_session.h"

namespace worstcases {

typedef std::vector<std::vector<std::pair<double, double>>> Ink;

inline std::string num(double v) {
  char b[32];
  snprintf(b, sizeof b, "%.6g", v);
  return b;
}

inline std::string ink_text(const Ink &ink) {
  std::string s = "[";
  for (size_t i = 0; i < ink.size(); i++) {
    s += i ? ",[" : "[";
    for (size_t j = 0; j < ink[i].size(); j++) {
      s += j ? ",[" : "[";
      s += num(ink[i][j].first) + "," + num(ink[i][j].second) + "]";
    }
    s += "]";
  }
  return s + "]";
}

struct Rng {
  uint32_t s;
  int below(int n) {
    s = s * 1664525u + 1013904223u;
    return (int)((s >> 8) % (uint32_t)n);
  }
};

// n strokes of p points each, in rows of 40 small scribbles.
inline Ink many_long_strokes(int n, int p) {
  Rng r{1};
  Ink ink(n);
  for (int s = 0; s < n; s++) {
    int x0 = (s % 40) * 60, y0 = (s / 40) * 80;
    for (int i = 0; i < p; i++)
      ink[s].push_back({x0 + i % 50, y0 + i / 10 + r.below(3)});
  }
  return ink;
}

// n strokes of two random points inside a 40 x 40 box.
inline Ink dense(int n) {
  Rng r{7};
  Ink ink(n);
  for (auto &s : ink)
    for (int k = 0; k < 2; k++)
      s.push_back({r.below(41), r.below(41)});
  return ink;
}

// n tall bars side by side, each sharing columns with the next: one region
// that no left-to-right or top-to-bottom split divides.
inline Ink bars(int n) {
  Ink ink(n);
  for (int i = 0; i < n; i++)
    ink[i] = {{i * 4, 0}, {i * 4 + 6, 100}, {i * 4, 200}};
  return ink;
}

// n copies of one small stroke on the same spot.
inline Ink stacked(int n) {
  Ink ink(n);
  for (int i = 0; i < n; i++)
    ink[i] = {{10 + i % 3, 10}, {12, 14 + i % 2}, {14, 10}};
  return ink;
}

// n strokes of p points each, zig-zags in a row with a small stroke above
// and left of each: every pair is a left-superscript candidate, so the
// direction test of the ink runs over many points.
inline Ink upper_left(int n, int p) {
  Ink ink;
  for (int s = 0; s < n; s++) {
    double x0 = s * 300.0;
    std::vector<std::pair<double, double>> z;
    for (int i = 0; i < p; i++)
      z.push_back({x0 + 100 + (double)i * 150 / p, 200 + (i % 2) * 150.0});
    ink.push_back(z);
    ink.push_back({{x0 + 20, 60}, {x0 + 60, 40}, {x0 + 90, 70}});
  }
  return ink;
}

// Two long parallel strokes of p points each, far apart across their length.
inline Ink two_long(int p) {
  Ink ink(2);
  for (int i = 0; i < p; i++) {
    ink[0].push_back({i * 0.01, 100 + i % 7});
    ink[1].push_back({i * 0.01, 300 + i % 5});
  }
  return ink;
}

inline std::string base64(const std::vector<unsigned char> &d) {
  static const char *t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string o;
  size_t i = 0;
  for (; i + 2 < d.size(); i += 3) {
    unsigned v = d[i] << 16 | d[i + 1] << 8 | d[i + 2];
    o += t[v >> 18];
    o += t[v >> 12 & 63];
    o += t[v >> 6 & 63];
    o += t[v & 63];
  }
  if (i < d.size()) {
    unsigned v = d[i] << 16 | (i + 1 < d.size() ? d[i + 1] << 8 : 0);
    o += t[v >> 18];
    o += t[v >> 12 & 63];
    o += i + 1 < d.size() ? t[v >> 6 & 63] : '=';
    o += '=';
  }
  return o;
}

// A size x size grey PNG with one black pixel every step pixels in both
// directions, as an image request.
inline std::string dots_png_request(int size, int step) {
  std::vector<unsigned char> img((size_t)size * size, 255);
  for (int y = 1; y < size; y += step)
    for (int x = 1; x < size; x += step)
      img[(size_t)y * size + x] = 0;
  unsigned char *png = nullptr;
  size_t bytes = 0;
  lodepng_encode_memory(&png, &bytes, img.data(), size, size, LCT_GREY, 8);
  std::vector<unsigned char> file(png, png + bytes);
  free(png);
  return "{\"input\": \"" + base64(file) + "\", \"input-type\": \"image/png;base64\"}\n";
}

struct Case {
  const char *name;
  const char *source; // "issue": reported in the issue; "found": found here
  std::string (*request)();
};

inline std::string ink_request(const Ink &ink) { return workersession::ink_request(ink_text(ink)); }

inline const std::vector<Case> &cases() {
  static const std::vector<Case> all = {
      {"999 strokes of 500 points", "issue", [] { return ink_request(many_long_strokes(999, 500)); }},
      {"50 two-point strokes in 40x40", "issue", [] { return ink_request(dense(50)); }},
      {"100 two-point strokes in 40x40", "issue", [] { return ink_request(dense(100)); }},
      {"200 two-point strokes in 40x40", "issue", [] { return ink_request(dense(200)); }},
      {"400 two-point strokes in 40x40", "issue", [] { return ink_request(dense(400)); }},
      {"40 bars: one 40-primitive region", "issue", [] { return ink_request(bars(40)); }},
      {"300 bars sharing columns", "issue", [] { return ink_request(bars(300)); }},
      {"600 bars sharing columns", "issue", [] { return ink_request(bars(600)); }},
      {"12 zig-zags of 30000 points, scripts upper left", "issue",
       [] { return ink_request(upper_left(12, 30000)); }},
      {"124x124 PNG of 961 dots", "issue", [] { return dots_png_request(124, 4); }},
      {"30 identical strokes stacked", "issue", [] { return ink_request(stacked(30)); }},
      {"60 bars: one 60-primitive region", "found", [] { return ink_request(bars(60)); }},
      {"300 identical strokes stacked", "found", [] { return ink_request(stacked(300)); }},
      {"1000 two-point strokes in 40x40", "found", [] { return ink_request(dense(1000)); }},
      {"two parallel strokes of 250000 points", "found", [] { return ink_request(two_long(250000)); }},
  };
  return all;
}

} // namespace worstcases

#endif
