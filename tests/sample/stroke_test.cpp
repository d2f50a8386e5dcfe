/*
 * Tests how Stroke turns text into points and boxes, and how interpolate, smooth and min_dist then
 * work on those points. A stroke keeps two lists: raw_points as read and points as processed. The
 * bracket reader takes a position that it moves along the text, so a caller can read one stroke
 * after another; a second constructor takes a plain comma list and an id. Expected values are
 * written as P pairs, and pts converts the real points for the comparison.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "math/sample/connected_component.h"
#include "math/sample/stroke.h"

namespace {

// Brings its own exact comparison and stream output, so a failed vector comparison prints
// coordinates.
struct P {
  float x, y;
};

std::vector<P> pts(const std::vector<Punto> &v) {
  std::vector<P> r;
  for (const Punto &p : v)
    r.push_back({p.x, p.y});
  return r;
}

bool operator==(const P &a, const P &b) { return a.x == b.x && a.y == b.y; }

std::ostream &operator<<(std::ostream &o, const P &p) {
  return o << "(" << p.x << "," << p.y << ")";
}

TEST(StrokeReader, Points) {
  struct Case {
    const char *text;
    // A point equal to the one before it is dropped here but kept in raw, as the first row shows.
    std::vector<P> points;
    std::vector<P> raw;
  } cases[] = {
      {"[[1,2],[1,2],[3,4]]", {{1, 2}, {3, 4}}, {{1, 2}, {1, 2}, {3, 4}}},
      {"[[1,2,100],[3,4,250]]", {{1, 2}, {3, 4}}, {{1, 2}, {3, 4}}},
      {"[[1.5,-2],[3.9,4.2]]", {{1.5f, -2}, {3.9f, 4.2f}}, {{1.5f, -2}, {3.9f, 4.2f}}},
      // One number: y is the next number of the text.
      {"[[7],[8,9]]", {{7, 8}}, {{7, 8}}},
      // 1e3 is two numbers.
      {"[[1e3],[5,6]]", {{1, 3}, {5, 6}}, {{1, 3}, {5, 6}}},
      // Malformed numbers: the longest decimal prefix, else 0.
      {"[[-.5,12.],[1-2,1.2.3],[-,--]]", {{-0.5f, 12}, {1, 1.2f}, {0, 0}},
       {{-0.5f, 12}, {1, 1.2f}, {0, 0}}},
      // Text ending inside a point: a point with both numbers stays.
      {"[[1,2],[3,4", {{1, 2}, {3, 4}}, {{1, 2}, {3, 4}}},
      {"[[1,2],[3", {{1, 2}}, {{1, 2}}},
      // A blank before the closing bracket does not end the stroke.
      {"[[3,4] ],[[5,6]]", {{3, 4}, {5, 6}}, {{3, 4}, {5, 6}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    int pos = 0;
    Stroke s(c.text, &pos);
    EXPECT_EQ(pts(s.points), c.points);
    EXPECT_EQ(pts(s.raw_points), c.raw);
    EXPECT_EQ(s.getNpuntosOriginal(), (int)c.raw.size());
    EXPECT_EQ(s.id, -1);
  }
}

TEST(StrokeReader, StopsOnTheClosingBracket) {
  const char *text = "[[3,4],[5,6]],[[7,8]]";
  int pos = 0;
  Stroke s(text, &pos);
  // Index 12 is the bracket that closes the stroke, not the one at 11 that closes its last point;
  // the reader leaves it for the caller.
  EXPECT_EQ(pos, 12);
  EXPECT_EQ(text[pos], ']');
}

TEST(StrokeReader, BoxTruncatesTowardZero) {
  int pos = 0;
  Stroke s("[[1.5,-2],[3.9,4.2]]", &pos);
  EXPECT_EQ(s.x1, 1);
  EXPECT_EQ(s.y1, -2);
  EXPECT_EQ(s.x2, 3);
  EXPECT_EQ(s.y2, 4);
  EXPECT_EQ(s.raw_box.x1, 1);
  EXPECT_EQ(s.raw_box.y2, 4);
  pos = 0;
  Stroke n("[[-2.5,0]]", &pos);
  // Cut to -2, not rounded down to -3, so a box can be slightly smaller than its points.
  EXPECT_EQ(n.x1, -2);
}

TEST(StrokeReader, EmptyStrokeHasTheEmptyBox) {
  int pos = 0;
  Stroke s("]", &pos);
  EXPECT_EQ(s.getNpuntos(), 0);
  EXPECT_EQ(s.x1, INT_MAX);
  EXPECT_EQ(s.y1, INT_MAX);
  EXPECT_EQ(s.x2, -INT_MAX);
  EXPECT_EQ(s.y2, -INT_MAX);
  EXPECT_EQ(s.raw_box.x1, INT_MAX);
  EXPECT_EQ(s.raw_box.y2, -INT_MAX);
  EXPECT_EQ(pos, 0);
}

TEST(StrokeReader, HugeAndLongNumbers) {
  std::string big = "1" + std::string(40, '0');
  std::string longRun = "1" + std::string(700, '0');
  // The part of a long run past the kept characters belongs to the same
  // token: the 5 at its end is not read as y.
  std::string zeros = std::string(600, '0') + "5";
  struct Case {
    std::string text;
    std::vector<P> raw;
  } cases[] = {
      {"[[" + big + ",3],[1,2]]", {{Stroke::kMaxCoordinate, 3}, {1, 2}}},
      {"[[-" + big + ",-" + big + "]]",
       {{-Stroke::kMaxCoordinate, -Stroke::kMaxCoordinate}}},
      {"[[" + longRun + ",3]]", {{Stroke::kMaxCoordinate, 3}}},
      {"[[" + zeros + ",3]]", {{0, 3}}},
      {"[[20000000,9]]", {{Stroke::kMaxCoordinate, 9}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    int pos = 0;
    Stroke s(c.text.c_str(), &pos);
    EXPECT_EQ(pts(s.raw_points), c.raw);
    // Works because the first point has the largest x in every row; a new row must keep to that.
    EXPECT_EQ(s.x2, (int)c.raw[0].x);
  }
}

TEST(StrokeReader, CommaList) {
  // A writable array, not a literal, because this constructor edits its text: below, a run of
  // newlines is reduced to one in place. The third number of a point is ignored.
  char text[] = "10 20, 11 22,\n 13 25 0.5";
  Stroke s(text, 4);
  EXPECT_EQ(s.id, 4);
  EXPECT_EQ(pts(s.points), (std::vector<P>{{10, 20}, {11, 22}, {13, 25}}));
  char lf[] = "1\n\n\n2";
  Stroke t(lf, 0);
  EXPECT_STREQ(lf, "1\n2");
  char dangling[] = "1 2, 3";
  Stroke u(dangling, 0);
  EXPECT_EQ(pts(u.points), (std::vector<P>{{1, 2}}));
}

// The caller deletes the result. Points pass through text and the reader, so %g limits them to six
// digits and consecutive repeats disappear.
Stroke *strokeOf(const std::vector<P> &p) {
  std::string t = "[";
  for (size_t i = 0; i < p.size(); i++) {
    char b[64];
    snprintf(b, sizeof b, "%s[%g,%g]", i ? "," : "", p[i].x, p[i].y);
    t += b;
  }
  t += "]";
  int pos = 0;
  return new Stroke(t.c_str(), &pos);
}

TEST(Stroke, Interpolate) {
  // Points are added along the longer axis and the other coordinate is cut to an integer: on the
  // way to (-4,1) y stays 0 until the end. A gap of 2 is left open.
  struct Case {
    std::vector<P> in, out;
  } cases[] = {
      {{{0, 0}, {5, 0}}, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}},
      {{{0, 0}, {2, 0}}, {{0, 0}, {2, 0}}},
      {{{0, 0}, {3, 3}}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      {{{0, 0}, {-4, 1}}, {{0, 0}, {-1, 0}, {-2, 0}, {-3, 0}, {-4, 1}}},
      {{{0, 0}, {1, -5}}, {{0, 0}, {0, -1}, {0, -2}, {0, -3}, {0, -4}, {1, -5}}},
      {{{4, 4}}, {{4, 4}}},
  };
  for (const Case &c : cases) {
    Stroke *s = strokeOf(c.in);
    s->interpolate();
    EXPECT_EQ(pts(s->points), c.out);
    EXPECT_EQ(s->interpolationCount(), 0); // now without gaps
    delete s;
  }
  Stroke *s = strokeOf({{0, 0}, {10, 0}});
  EXPECT_EQ(s->interpolationCount(), 9);
  s->interpolate(4); // coarser step
  // The first added point is still one unit from the start; the step of 4 applies after it: 1, 5,
  // 9.
  EXPECT_EQ(pts(s->points), (std::vector<P>{{0, 0}, {1, 0}, {5, 0}, {9, 0}, {10, 0}}));
  EXPECT_EQ(s->x2, 10); // the box is not updated
  std::vector<Punto> out;
  // This overload appends just the points between the two ends, not the ends themselves.
  s->interpolate(Punto(0, 0), Punto(0, 4), &out);
  EXPECT_EQ(pts(out), (std::vector<P>{{0, 1}, {0, 2}, {0, 3}}));
  delete s;
}

TEST(Stroke, Smooth) {
  Stroke *s = strokeOf({{0, 0}, {3, 0}, {6, 0}});
  s->smooth(7);
  // The window holds 7 + 1 + 7 = 15 values and repeats the end points outside the stroke. Around
  // index 0 that is 0 eight times, 3 once and 6 six times: 39 / 15 = 2.6.
  EXPECT_FLOAT_EQ(s->points[0].x, (8 * 0 + 3 + 6 * 6) / 15.0f);
  EXPECT_FLOAT_EQ(s->points[1].x, (7 * 0 + 3 + 7 * 6) / 15.0f);
  delete s;
  Stroke *one = strokeOf({{5, 7}});
  one->smooth(7);
  EXPECT_EQ(pts(one->points), (std::vector<P>{{5, 7}}));
  delete one;
  int pos = 0;
  Stroke empty("]", &pos);
  empty.smooth(7);
  EXPECT_EQ(empty.getNpuntos(), 0);
}

TEST(Primitive, MinDist) {
  Stroke *a = strokeOf({{0, 0}, {1, 0}});
  Stroke *b = strokeOf({{4, 4}, {3, 4}});
  EXPECT_FLOAT_EQ(a->min_dist(b), sqrtf(4 + 16));
  ConnectedComponent empty;
  // The square root of FLT_MAX: with no pair to compare, the squared minimum keeps its start
  // value.
  EXPECT_FLOAT_EQ(a->min_dist(&empty), 1.8446743e19f);
  EXPECT_FLOAT_EQ(empty.min_dist(a), 1.8446743e19f);

  // More than 10 points: every third point (0, 3, 6, 9) on each side.
  std::vector<P> line;
  for (int x = 0; x <= 10; x++)
    line.push_back({(float)x, 0});
  Stroke *c = strokeOf(line);
  Stroke *d = strokeOf({{20, 0}});
  // Eleven points are sampled up to x = 9, so the result is 20 - 9 = 11 although x = 10 is nearer.
  // With ten points, below, all are compared.
  EXPECT_FLOAT_EQ(c->min_dist(d), 11);
  line.erase(line.begin());
  Stroke *e = strokeOf(line);
  EXPECT_FLOAT_EQ(e->min_dist(d), 10);
  for (Stroke *s : {a, b, c, d, e})
    delete s;
}

TEST(ConnectedComponent, Defaults) {
  ConnectedComponent c;
  EXPECT_EQ(c.get_mfset_id(), -1);
  EXPECT_EQ(c.getId(), -1);
  c.set_mfset_id(7);
  c.addPoint(3, 4);
  EXPECT_EQ(c.get_mfset_id(), 7);
  EXPECT_EQ(pts(c.points), (std::vector<P>{{3, 4}}));
  EXPECT_EQ(c.x1, INT_MAX); // addPoint leaves the box alone
}

} // namespace
