#include "text/htr_sample.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct InkCase {
  const char *name;
  std::string ink;
  std::vector<std::vector<Point>> strokes;
};

std::string repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

TEST(HTRsampleReader, StrokesAndPoints) {
  const std::vector<InkCase> cases = {
      {"empty list", "[]", {}},
      {"empty text", "", {}},
      {"no bracket", "12, 34", {}},
      {"two strokes", "[[[10,20],[11,22]],[[30,5]]]", {{{10, 20}, {11, 22}}, {{30, 5}}}},
      {"spaces between elements", "[ [[1, 2] , [ 3,4]] , [[5 ,6]] ]", {{{1, 2}, {3, 4}}, {{5, 6}}}},
      {"repeated point dropped", "[[[1,2],[1,2],[3,4]]]", {{{1, 2}, {3, 4}}}},
      {"repeat only when consecutive", "[[[1,2],[3,4],[1,2]]]", {{{1, 2}, {3, 4}, {1, 2}}}},
      {"extra numbers skipped", "[[[1,2,9],[3,4,9]]]", {{{1, 2}, {3, 4}}}},
      {"no exponent notation", "[[[1e2,5]]]", {{{1, 2}}}},
      {"decimal prefixes", "[[[-1.5,.5],[1-2,1.2.3],[-,12.]]]", {{{-1.5f, 0.5f}, {1, 1.2f}, {0, 12}}}},
      // A space before a stroke's closing bracket lets the stroke run on
      // into the next one.
      {"space before stroke end", "[[[1,2],[3,4] ],[[5,6]]]", {{{1, 2}, {3, 4}, {5, 6}}}},
      // An empty stroke searches on for its first number.
      {"empty stroke", "[[],[[1,2]]]", {{{1, 2}}}},
      {"cut inside x", "[[[1,2],[3", {{{1, 2}}}},
      {"cut after y", "[[[1,2],[3,4", {{{1, 2}, {3, 4}}}},
      {"cut after point", "[[[1,2],", {{{1, 2}}}},
      {"cut before any number", "[[[", {{}}},
      {"long token: first 511 characters count", "[[[" + repeat('0', 600) + "7,5]]]", {{{0, 5}}}},
      {"overflow saturates", "[[[" + repeat('9', 600) + ",-" + repeat('9', 45) + "]]]", {{{FLT_MAX, -FLT_MAX}}}},
  };
  for (const InkCase &c : cases) {
    SCOPED_TRACE(c.name);
    HTRsample s(c.ink.c_str());
    ASSERT_EQ(s.nStrokes(), static_cast<int>(c.strokes.size()));
    for (int i = 0; i < s.nStrokes(); ++i) {
      const std::vector<Point> &want = c.strokes[i];
      ASSERT_EQ(s.getStroke(i)->nPoints(), static_cast<int>(want.size())) << "stroke " << i;
      for (size_t j = 0; j < want.size(); ++j) {
        EXPECT_FLOAT_EQ(s.getStroke(i)->get(j)->x, want[j].x) << "stroke " << i << " point " << j;
        EXPECT_FLOAT_EQ(s.getStroke(i)->get(j)->y, want[j].y) << "stroke " << i << " point " << j;
      }
    }
  }
}

TEST(HTRsampleReader, StrokeReaderStopsOnItsBracket) {
  const char *ink = "[[1,2],[3,4]],[[5,6]]";
  int pos = 0;
  HTRstroke s(ink, &pos);
  EXPECT_EQ(pos, 12);
  EXPECT_EQ(s.nPoints(), 2);

  const char *cut = "[[1,2],[3";
  pos = 0;
  HTRstroke t(cut, &pos);
  EXPECT_EQ(pos, 9); // on the terminating NUL
  EXPECT_EQ(t.nPoints(), 1);
}

TEST(HTRsampleReader, BoxIsTheUnionOfStrokeBoxes) {
  HTRsample s("[[[1,8],[4,2]],[[-3,5],[2,9]]]");
  EXPECT_EQ(s.getStroke(0)->minX, 1);
  EXPECT_EQ(s.getStroke(0)->maxY, 8);
  EXPECT_EQ(s.minX, -3);
  EXPECT_EQ(s.minY, 2);
  EXPECT_EQ(s.maxX, 4);
  EXPECT_EQ(s.maxY, 9);

  HTRsample none("[]");
  EXPECT_EQ(none.minX, FLT_MAX);
  EXPECT_EQ(none.minY, FLT_MAX);
  EXPECT_EQ(none.maxX, -FLT_MAX);
  EXPECT_EQ(none.maxY, -FLT_MAX);
}

// Image of a given geometry with guard cells on both sides.
struct Image {
  int d, w, h;
  std::vector<float> buf;
  static constexpr int kGuard = 64;
  static constexpr float kSentinel = 12345.0f;
  Image(int order, int w_, int h_) : d(HTRsample::signatureChannels(order)), w(w_), h(h_) {
    buf.assign(static_cast<size_t>(d) * w * h + 2 * kGuard, kSentinel);
  }
  float *data() { return buf.data() + kGuard; }
  float at(int col, int row, int ch) const { return buf[kGuard + HTRsample::position(col, row, ch, w, h)]; }
  bool guardsIntact() const {
    for (int i = 0; i < kGuard; ++i)
      if (buf[i] != kSentinel || buf[buf.size() - 1 - i] != kSentinel) return false;
    return true;
  }
  int nonZero() const {
    int n = 0;
    for (size_t i = kGuard; i < buf.size() - kGuard; ++i) n += buf[i] != 0;
    return n;
  }
};

struct PixelValue {
  int col, row;
  std::vector<float> ch; // channels 0, 1, ...
};

struct SignatureCase {
  const char *name;
  const char *ink;
  int order, delta, w, h;
  int usedWidth;
  int nonZero; // nonzero floats in the whole image
  std::vector<PixelValue> pixels;
};

// Geometry 8 x 6 with a box of 0..4 by 0..4 makes pixels equal coordinates.
const std::vector<SignatureCase> &signatureCases() {
  static const std::vector<SignatureCase> cases = {
      {"single point", "[[[5,5]]]", 2, 5, 2007, 64, 64, 1, {{0, 0, {1, 0, 0, 0, 0, 0, 0}}}},
      {"empty ink", "[]", 2, 5, 40, 8, 8, 0, {}},
      {"horizontal line, full size", "[[[0,0],[10,0]]]", 0, 5, 2007, 64, 704, 640,
       {{0, 0, {1}}, {1, 0, {1}}, {638, 0, {1}}, {639, 0, {1}}, {640, 0, {0}}}},
      {"tall line keeps column 0", "[[[0,0],[0,1000]]]", 0, 5, 2007, 64, 0, 63,
       {{0, 0, {1}}, {0, 31, {1}}, {0, 62, {1}}, {0, 63, {0}}, {1, 0, {0}}}},
      // Right then down: the ramps interpolate from each segment's start.
      {"order 1, right and down", "[[[0,0],[4,0],[4,4]]]", 1, 1, 8, 6, 6, 9 + 9 + 7,
       {{0, 0, {1, 1, 0}},
        {1, 0, {1, 1, 0.25f}},
        {2, 0, {1, 1, 0.5f}},
        {3, 0, {1, 1, 0.75f}},
        {4, 0, {1, 1, 1}},
        {4, 1, {1, 0.75f, 1}},
        {4, 2, {1, 0.5f, 1}},
        {4, 3, {1, 0.25f, 1}},
        {4, 4, {1, 0, 1}}}},
      // The same path drawn backwards (up, then left): the ramps still start
      // from each segment's first point but are measured from its low end, so
      // the pixel next to the end point carries nearly the start's values.
      {"order 1, up and left", "[[[4,4],[4,0],[0,0]]]", 1, 1, 8, 6, 6, 9 + 9 + 7,
       {{4, 4, {1, 0, -1}},
        {4, 3, {1, -0.75f, -1}},
        {4, 2, {1, -0.5f, -1}},
        {4, 1, {1, -0.25f, -1}},
        {4, 0, {1, -1, -1}},
        {3, 0, {1, -1, -0.25f}},
        {2, 0, {1, -1, -0.5f}},
        {1, 0, {1, -1, -0.75f}},
        {0, 0, {1, -1, 0}}}},
      {"order 2 terms at a corner", "[[[0,0],[4,0],[4,4]]]", 2, 1, 8, 6, 6, 0,
       {{0, 0, {1, 1, 0, 0.5f, 0, 0, 0}},
        {2, 0, {1, 1, 0.5f, 0.5f, 0.5f, 0, 0.25f}},
        {4, 0, {1, 1, 1, 0.5f, 1, 0, 0.5f}},
        {4, 4, {1, 0, 1, 0, 0, 0, 0.5f}}}},
      // Pixel (4, 3) of a 3:4:5 step; the minor coordinate is truncated.
      {"diagonal step", "[[[0,0],[4,3]]]", 2, 5, 8, 6, 7, 0,
       {{0, 0, {1, 0.8f, 0.6f, 0.32f, 0.24f, 0.24f, 0.18f}},
        {1, 0, {1, 0.8f, 0.6f, 0.32f, 0.24f, 0.24f, 0.18f}},
        {2, 1, {1, 0.8f, 0.6f, 0.32f, 0.24f, 0.24f, 0.18f}},
        {3, 2, {1, 0.8f, 0.6f, 0.32f, 0.24f, 0.24f, 0.18f}},
        {4, 3, {1, 0.8f, 0.6f, 0.32f, 0.24f, 0.24f, 0.18f}},
        {2, 2, {0, 0, 0, 0, 0, 0, 0}}}},
      {"delta 0 leaves only the pen", "[[[0,0],[4,0],[4,4]]]", 2, 0, 8, 6, 6, 9,
       {{2, 0, {1, 0, 0, 0, 0, 0, 0}}, {4, 4, {1, 0, 0, 0, 0, 0, 0}}}},
  };
  return cases;
}

TEST(HTRsampleSignature, WorkedValues) {
  for (const SignatureCase &c : signatureCases()) {
    SCOPED_TRACE(c.name);
    HTRsample s(c.ink);
    EXPECT_EQ(s.usedWidth(c.w, c.h), c.usedWidth);
    Image img(c.order, c.w, c.h);
    s.path_signature(img.data(), c.order, c.delta, c.w, c.h);
    EXPECT_TRUE(img.guardsIntact());
    if (c.nonZero > 0) {
      EXPECT_EQ(img.nonZero(), c.nonZero);
    }
    if (c.pixels.empty()) {
      EXPECT_EQ(img.nonZero(), 0);
    }
    for (const PixelValue &p : c.pixels)
      for (size_t ch = 0; ch < p.ch.size(); ++ch)
        EXPECT_NEAR(img.at(p.col, p.row, static_cast<int>(ch)), p.ch[ch], 1e-6)
            << "col " << p.col << " row " << p.row << " ch " << ch;
  }
}

TEST(HTRsampleSignature, ClearsThePreviousImage) {
  Image img(2, 8, 6);
  HTRsample a("[[[0,0],[4,0],[4,4]]]");
  a.path_signature(img.data(), 2, 1, 8, 6);
  HTRsample b("[]");
  b.path_signature(img.data(), 2, 1, 8, 6);
  EXPECT_EQ(img.nonZero(), 0);
}

// Ink text of a few strokes of integer points scaled by 2^-k, written out
// exactly (a float times a power of two has a finite decimal expansion).
std::string scaledInk(const std::vector<std::vector<Point>> &strokes, int k) {
  std::string s = "[";
  char buf[256];
  for (const std::vector<Point> &stroke : strokes) {
    s += "[";
    for (const Point &p : stroke) {
      std::snprintf(buf, sizeof buf, "[%.60f,%.60f],", std::ldexp(p.x, -k), std::ldexp(p.y, -k));
      s += buf;
    }
    s.back() = ']';
    s += ",";
  }
  s.back() = ']';
  return s;
}

// A host may send a line in any units. With lowInk at the image's height (as
// the worker draws), ink lower than the image is drawn as if scaled up to
// it: the same line at any such size draws the same image, and fills the
// rows instead of being squeezed by the one-unit margin.
TEST(HTRsampleSignature, LowInkDrawsTheSameAtEveryScale) {
  const int W = 2007, H = 64;
  struct Case {
    const char *name;
    std::vector<std::vector<Point>> strokes;
  } cases[] = {
      {"a word 40 units high", {{{0, 0}, {10, 40}, {20, 0}, {30, 40}}, {{40, 10}, {55, 30}}}},
      {"a word 2 units high", {{{0, 0}, {3, 2}, {6, 0}}, {{7, 1}, {9, 2}}}},
      {"a wide line 1 unit high", {{{0, 0}, {30, 1}}, {{31, 0}, {60, 1}}}},
      {"as high as the image", {{{0, 0}, {10, 64}, {20, 0}}}},
  };
  const size_t plane = static_cast<size_t>(W) * H;
  std::vector<float> first(7 * plane), image(7 * plane);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HTRsample base(scaledInk(c.strokes, 0).c_str());
    base.path_signature(first.data(), 2, 5, W, H, H);
    int lowest = -1;
    for (int r = 0; r < H; ++r)
      for (int col = 0; col < W; ++col)
        if (first[static_cast<size_t>(r) * W + col] != 0) lowest = r;
    EXPECT_EQ(lowest, H - 2); // as for ink of many units (a 1-unit margin squeezes 2 units to row 42)
    for (int k : {1, 6, 20, 60}) {
      SCOPED_TRACE(k);
      HTRsample s(scaledInk(c.strokes, k).c_str());
      EXPECT_EQ(s.usedWidth(W, H, H), base.usedWidth(W, H, H));
      s.path_signature(image.data(), 2, 5, W, H, H);
      EXPECT_TRUE(image == first);
    }
  }
}

// Coordinates far apart enough that adding 1 to a span changes nothing, and
// saturated coordinates, still land inside the image.
TEST(HTRsampleSignature, ExtremeCoordinatesStayInBounds) {
  const std::string inks[] = {
      "[[[0,0],[10000000000000000,0],[0,1000000000000000000]]]",
      "[[[0,0],[10000000000000000,1]]]",
      "[[[-" + repeat('9', 50) + ",0],[" + repeat('9', 50) + ",5]]]",
      "[[[0,-" + repeat('9', 50) + "],[3," + repeat('9', 50) + "]]]",
  };
  for (const std::string &ink : inks) {
    SCOPED_TRACE(ink);
    HTRsample s(ink.c_str());
    Image img(2, 40, 8);
    s.path_signature(img.data(), 2, 5, 40, 8);
    EXPECT_TRUE(img.guardsIntact());
    EXPECT_GT(img.nonZero(), 0);
  }
}

TEST(HTRsampleSignatureDeathTest, BadParametersEndTheProcess) {
  HTRsample s("[[[0,0],[4,0]]]");
  std::vector<float> img(7 * 8 * 6);
  EXPECT_EXIT(s.path_signature(img.data(), 3, 5, 8, 6), testing::ExitedWithCode(255),
              "^Error: unexpected path signature order 3\n$");
  EXPECT_EXIT(s.path_signature(img.data(), 2, -1, 8, 6), testing::ExitedWithCode(255),
              "^Error: unexpected path signature delta -1\n$");
}

} // namespace

namespace {

// One stroke of n points alternating between (0, 0) and (2000, 64): at the
// worker's image size every segment crosses about 1,970 columns.
std::string zigzag(long long n) {
  std::string s = "[[";
  s.reserve(static_cast<size_t>(n) * 10 + 4);
  for (long long i = 0; i < n; ++i) s += i % 2 ? "[2000,64]," : "[0,0],";
  s.back() = ']';
  return s + "]";
}

TEST(HTRsampleBounds, ReadingLimits) {
  std::string strokes = "[";
  for (int i = 0; i <= HTRsample::kMaxStrokes; ++i) strokes += "[[1,1]],";
  strokes.back() = ']';
  const std::string fewer = strokes.substr(0, strokes.size() - 9) + "]";
  struct Case {
    const char *name;
    std::string ink;
    bool over;
    int strokes;
  } cases[] = {
      {"as many strokes as allowed", fewer, false, HTRsample::kMaxStrokes},
      {"one stroke more", strokes, true, 0},
      {"points up to the limit", zigzag(HTRsample::kMaxPoints), false, 1},
      {"one point more", zigzag(HTRsample::kMaxPoints + 1), true, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HTRsample s(c.ink.c_str());
    EXPECT_EQ(s.overLimit, c.over);
    EXPECT_EQ(s.nStrokes(), c.strokes);
  }
}

TEST(HTRsampleBounds, DrawingBudget) {
  const int W = 2007, H = 64;
  const long long B = HTRsample::kMaxDrawn;
  HTRsample line(
      "[[[0,0],[10,20],[20,0]],[[30,5],[35,25],[40,5]]]");                // a few pixels each
  HTRsample wide(zigzag(2000).c_str());                                   // 1999 x 1,967 pixels
  HTRsample dense(zigzag(B).c_str());                                     // the points fill the budget
  HTRsample over(zigzag(B + B / 2).c_str());                              // the points alone pass it
  struct Case {
    const char *name;
    HTRsample *s;
    long long every, step;
  } cases[] = {
      {"a line draws every point and pixel", &line, 1, 1},
      {"long segments are drawn coarser", &wide, 1, (1999LL * 1967 + (B - 2000) - 1) / (B - 2000)},
      {"no room for segments", &dense, 1, 0},
      {"every second point", &over, 2, 0},
  };
  std::vector<float> image(static_cast<size_t>(7) * W * H);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HTRsample::DrawPlan plan = c.s->drawPlan(W, H);
    EXPECT_EQ(plan.every, c.every);
    EXPECT_EQ(plan.step, c.step);
    c.s->path_signature(image.data(), 2, 5, W, H);
    long long ink = 0;
    for (int i = 0; i < W * H; ++i) ink += image[i] != 0;
    EXPECT_GT(ink, 0);
  }
}

} // namespace
