/*
 * Builds SampleOnline objects from bracketed ink text, a list of strokes that are lists of points,
 * and checks what the constructor leaves behind: working points, ink_box, pixels and stroke_ids
 * are ready as soon as it returns. Distances between strokes are a later step, where detRefSymbol
 * sets the reference size that compute_primitives_distances takes and getDist then reads the
 * result. The bounds tests feed extreme coordinates and very long text and compare the outcome
 * with the limits the class declares.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "math/sample/sample_online.h"
#include "tests/sample/pgm.h"

namespace {

int inkCount(SampleOnline &s) {
  int n = 0;
  for (int y = 0; y < s.height; y++)
    for (int x = 0; x < s.width; x++)
      n += s.pixels[y][x] == 0;
  return n;
}

// Sums the points the strokes hold after processing, gap filling included; getNpuntosOriginal()
// gives the count as read.
long long workingPoints(SampleOnline &s) {
  long long n = 0;
  for (int i = 0; i < s.nPrimitives(); i++)
    n += s.getStroke(i)->getNpuntos();
  return n;
}

TEST(SampleOnline, NoStrokes) {
  for (const char *text : {"", "[]", "[[]]", "[[[", "[[[1"}) {
    SCOPED_TRACE(text);
    SampleOnline s(text);
    EXPECT_EQ(s.nPrimitives(), 0);
    // The empty box is inverted, x1 above x2, so it cannot be mistaken for a box of one pixel at
    // 0.
    EXPECT_EQ(s.ink_box.x1, INT_MAX);
    EXPECT_EQ(s.ink_box.y2, -INT_MAX);
    // 256 plus a border of 5 on both sides; SinglePoint shows the border, its point at 0 being
    // drawn at 5.
    EXPECT_EQ(s.width, 266);
    EXPECT_EQ(s.height, 266);
    EXPECT_EQ(inkCount(s), 0);
    bool allFree = true;
    for (int y = 0; y < 266; y++)
      for (int x = 0; x < 266; x++)
        allFree &= s.stroke_ids[y][x] == -1 && s.pixels[y][x] == 255;
    EXPECT_TRUE(allFree);
    EXPECT_TRUE(std::isnan(s.getAVGpoints()));
    s.detRefSymbol();
    s.compute_primitives_distances(s.ref_width, s.ref_height);
    EXPECT_EQ(s.getSampleType(), "ONLINE_HAND");
  }
}

TEST(SampleOnline, ListLevel) {
  struct Case {
    const char *text;
    int strokes;
  } cases[] = {
      {"[[[10,20],[12,25],[15,31]],[[40,20],[40,35]]]", 2},
      {"[[1,2],[3,4]]", 1},          // points without a stroke level
      {"[[[1,2]] [[3,4]]]", 1},      // no comma: the second stroke is lost
      {"[[[1,2]],[],[[3,4]]]", 2},   // [] takes the next stroke's points
      {"[[[1,2]],[", 1},             // a stroke without points is dropped
      {"[[[1,2]],[[5", 1},
      {" [ [[1,2]] , [[3,4]] ]", 2},
  };
  for (const Case &c : cases) {
    SampleOnline s(c.text);
    EXPECT_EQ(s.nPrimitives(), c.strokes) << c.text;
    for (int i = 0; i < s.nPrimitives(); i++)
      EXPECT_GT(s.getStroke(i)->getNpuntos(), 0);
  }
}

TEST(SampleOnline, SinglePoint) {
  SampleOnline s("[[[5,5]]]");
  ASSERT_EQ(s.nPrimitives(), 1);
  Stroke *st = s.getStroke(0);
  ASSERT_EQ(st->getNpuntos(), 1);
  // The working point is moved to the origin, 5 - 5 = 0, while getOriginal keeps the coordinate as
  // read.
  EXPECT_EQ(st->get(0)->x, 0);
  EXPECT_EQ(st->get(0)->y, 0);
  EXPECT_EQ(st->getOriginal(0)->x, 5);
  EXPECT_EQ(s.ink_box.x1, 0);
  EXPECT_EQ(s.ink_box.x2, 0);
  EXPECT_EQ(s.width, 266);
  EXPECT_EQ(s.pixels[5][5], 0);
  EXPECT_EQ(s.stroke_ids[5][5], 0);
  EXPECT_EQ(inkCount(s), 1);
  bool flag = true;
  // Flags select strokes by index, and the result is an image row with the border counted in. With
  // the flag off no pixel is selected and the mean is NaN.
  EXPECT_FLOAT_EQ(s.baseline_projection_mean(&flag), 5);
  flag = false;
  EXPECT_TRUE(std::isnan(s.baseline_projection_mean(&flag)));
}

TEST(SampleOnline, OneRowOfInk) {
  SampleOnline s("[[[0,0],[100,0]]]");
  Stroke *st = s.getStroke(0);
  EXPECT_EQ(st->x2, 99); // box after normalisation only
  EXPECT_EQ(st->getNpuntos(), 100);
  // Smoothing averages 15 points, 7 on either side, and repeats the end point where the stroke
  // runs out. Point 0 gives (8 * 0 + 1 + ... + 7) / 15 = 28 / 15, point 99 gives (92 + ... + 99 +
  // 7 * 99) / 15 = 1457 / 15.
  EXPECT_FLOAT_EQ(st->get(0)->x, 28.0f / 15);
  EXPECT_FLOAT_EQ(st->get(99)->x, 1457.0f / 15);
  EXPECT_EQ(st->get(0)->y, 0);
  // 1.87 and 97.13 cut to integers: ink_box follows the smoothed points, unlike the stroke's own
  // box above.
  EXPECT_EQ(s.ink_box.x1, 1);
  EXPECT_EQ(s.ink_box.y1, 0);
  EXPECT_EQ(s.ink_box.x2, 97);
  EXPECT_EQ(s.ink_box.y2, 0);
  // 97 columns by 1 row, enlarged until the row fills 256: 97 * 256 + 10 = 24842.
  EXPECT_EQ(s.width, 24842);
  EXPECT_EQ(s.height, 266);
}

TEST(SampleOnline, OneColumnOfInk) {
  SampleOnline s("[[[0,0],[0,100]]]");
  Stroke *st = s.getStroke(0);
  // 100 * 256 / 101 = 253.5, cut to 253. Smoothing then pulls the ends in by 28 / 15, to 1.87 and
  // 251.13, hence the ink_box rows 1 and 251.
  EXPECT_EQ(st->y2, 253);
  EXPECT_EQ(st->x2, 0);
  EXPECT_EQ(s.ink_box.x1, 0);
  EXPECT_EQ(s.ink_box.y1, 1);
  EXPECT_EQ(s.ink_box.x2, 0);
  EXPECT_EQ(s.ink_box.y2, 251);
  EXPECT_EQ(s.width, 11);
}

TEST(SampleOnline, MeanInkRowOfALargeImageIsSummedInDouble) {
  // Thirty long lines over the whole height: the row sum passes 2^24 many
  // times over, where single-precision steps would drift.
  std::string ink = "[";
  for (int k = 0; k < 30; k++)
    ink += std::string(k ? "," : "") + "[[0," + std::to_string(10 * k) + "],[12000," +
           std::to_string(10 * k) + "]]";
  ink += "]";
  SampleOnline s(ink.c_str());
  // A std::vector<bool> packs its elements and has no data(), so the flags are kept as chars of
  // value 1 and cast.
  std::vector<char> flags(s.nPrimitives(), 1);
  double sum = 0, count = 0;
  for (int y = 0; y < s.height; y++)
    for (int x = 0; x < s.width; x++)
      if (s.pixels[y][x] <= 254 && s.stroke_ids[y][x] >= 0)
        sum += y, count += 1;
  // Guards the premise of the test: above 2^24 a float no longer holds every integer, so a small
  // sum would not tell the two ways of adding apart.
  ASSERT_GT(sum, 4.0 * (1 << 24));
  EXPECT_EQ(s.baseline_projection_mean((bool *)flags.data()), (float)sum / (float)count);
}

TEST(SampleOnline, SquareKeepsItsAspect) {
  SampleOnline s("[[[0,0],[10,0]],[[0,10],[10,10]]]");
  ASSERT_EQ(s.nPrimitives(), 2);
  EXPECT_EQ(s.getStroke(0)->x1, 0);
  // Both axes share one factor: 10 * 256 / 11 = 232.7, cut to 232.
  EXPECT_EQ(s.getStroke(0)->x2, 232);
  EXPECT_EQ(s.getStroke(0)->y2, 0);
  EXPECT_EQ(s.getStroke(1)->y1, 232);
  EXPECT_EQ(s.getStroke(1)->x2, 232);
  // Every stroke of every row is drawn with its own id.
  bool seen[2] = {false, false};
  for (int y = 0; y < s.height; y++)
    for (int x = 0; x < s.width; x++)
      if (s.stroke_ids[y][x] >= 0)
        seen[s.stroke_ids[y][x]] = true;
  EXPECT_TRUE(seen[0] && seen[1]);
  // Stroke 0 is the upper line and y grows downwards, so its mean row must be the smaller one.
  bool first[2] = {true, false};
  bool second[2] = {false, true};
  EXPECT_LT(s.baseline_projection_mean(first), s.baseline_projection_mean(second));
  EXPECT_FLOAT_EQ(s.getAVGpoints(), (float)workingPoints(s) / 2);
}

TEST(SampleOnline, OcclusionAwareDistance) {
  // Two strokes bent towards each other; a short third stroke sits between
  // their closest points, a long one blocks every sampled pair.
  const std::string a = "[[0,0],[5,50],[0,100]]", b = "[[20,0],[15,50],[20,100]]";
  SampleOnline clear(("[" + a + "," + b + "]").c_str());
  SampleOnline partly(("[" + a + "," + b + ",[[10,45],[10,55]]]").c_str());
  SampleOnline blocked(("[" + a + "," + b + ",[[10,-10],[10,110]]]").c_str());

  float d = clear.primitive_distance(0, 1);
  ASSERT_LT(d, FLT_MAX);
  EXPECT_NEAR(d, clear.getStroke(0)->min_dist(clear.getStroke(1)), 1e-3);
  EXPECT_FLOAT_EQ(partly.primitive_distance(0, 1), partly.getStroke(0)->min_dist(partly.getStroke(1)));
  EXPECT_EQ(blocked.primitive_distance(0, 1), FLT_MAX);
  // A third stroke never blocks the strokes it belongs to.
  EXPECT_LT(blocked.primitive_distance(0, 2), FLT_MAX);

  blocked.detRefSymbol();
  // Normalising scales FLT_MAX as well, so a blocked pair is compared with infinite_distance from
  // here on, not with FLT_MAX.
  blocked.compute_primitives_distances(blocked.ref_width, blocked.ref_height);
  EXPECT_EQ(blocked.getDist(0, 1), blocked.infinite_distance);
  EXPECT_LT(blocked.getDist(0, 2), blocked.infinite_distance);
}

TEST(SampleOnline, RenderWritesAReadablePgm) {
  SampleOnline s("[[[10,20],[12,25],[15,31]],[[40,20],[40,35]]]");
  std::string path = testing::TempDir() + "online_render.pgm";
  s.save_img(path.c_str());
  int w = 0, h = 0;
  std::vector<int> v;
  ASSERT_TRUE(readPgm(path, &w, &h, &v));
  EXPECT_EQ(w, s.width);
  EXPECT_EQ(h, 266);
  int ink = 0;
  for (int x : v) {
    EXPECT_TRUE(x == 0 || x == 255);
    ink += x == 0;
  }
  EXPECT_EQ(ink, inkCount(s));
  EXPECT_GT(ink, 0);
  std::remove(path.c_str());

  int rw = 0, rh = 0;
  // The caller owns the result of render and frees the rows first, then the array that holds them.
  int **again = s.render(&rw, &rh);
  EXPECT_EQ(rw, s.width);
  EXPECT_EQ(rh, 266);
  bool same = true;
  for (int y = 0; y < rh; y++) {
    for (int x = 0; x < rw; x++)
      same &= again[y][x] == s.pixels[y][x];
    delete[] again[y];
  }
  delete[] again;
  EXPECT_TRUE(same);
}

TEST(SampleOnline, NegativeFractionsStayInsideTheImage) {
  // Truncation toward zero leaves smoothed points below the ink box; they
  // are clipped to the border instead of landing outside the image.
  SampleOnline s("[[[-0.9,-0.9],[0.9,0.9]],[[0.5,-0.7],[-0.6,0.8]]]");
  ASSERT_EQ(s.nPrimitives(), 2);
  // Row 0 is 5 pixels above the place where the ink box starts, so ink there comes from points
  // outside the box.
  int top = 0;
  for (int x = 0; x < s.width; x++)
    top += s.pixels[0][x] == 0;
  EXPECT_GT(top, 0);
  s.detRefSymbol();
  s.compute_primitives_distances(s.ref_width, s.ref_height);
  EXPECT_LT(s.getDist(0, 1), s.infinite_distance);
}

TEST(SampleOnlineBounds, WideInkInsideTheBoundsIsExact) {
  SampleOnline s("[[[0,0],[6399,99]]]"); // 64:1
  // 6399 * 256 / 100 = 16381.4 and 99 * 256 / 100 = 253.4, the plain scale without any narrowing.
  EXPECT_EQ(s.getStroke(0)->x2, 16381);
  EXPECT_EQ(s.getStroke(0)->y2, 253);
  EXPECT_LT(s.width, SampleOnline::kMaxImageWidth + 10);
}

TEST(SampleOnlineBounds, HostileInk) {
  std::string huge = "1" + std::string(40, '0');
  std::string run(600, '7');
  struct Case {
    std::string name, text;
    int x2; // stroke 0's box after normalisation
  } cases[] = {
      {"far point", "[[[0,0],[100000,1]]]", 32767},
      {"40 zeros", "[[[0,0],[" + huge + ",1]]]", 32767},
      {"long digit run", "[[[0,0],[" + run + ",1]]]", 32767},
      {"both axes huge", "[[[0,0],[" + huge + "," + huge + "]]]", 255},
      {"negative huge", "[[[-" + huge + ",0],[0,-" + huge + "]]]", 255},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SampleOnline s(c.text.c_str());
    ASSERT_EQ(s.nPrimitives(), 1);
    // Coordinates are clamped when read, so two huge axes become equally long and scale like a
    // square, to just under 256, cut to 255. With one huge axis the box ends at 32767 however long
    // the number was.
    EXPECT_EQ(s.getStroke(0)->x2, c.x2);
    EXPECT_LE(s.width, SampleOnline::kMaxImageWidth + 10);
    EXPECT_LE(workingPoints(s), SampleOnline::kMaxWorkingPoints);
    EXPECT_GT(inkCount(s), 0);
  }
}

TEST(SampleOnlineBounds, InterpolationPointBudget) {
  // Zigzag of far points: plain gap filling would insert about 65 million.
  std::string t = "[[";
  // 2001 points leave 2000 gaps, each about 32767 wide once scaled, which makes the 65 million.
  for (int i = 0; i < 2000; i++)
    t += i % 2 ? "[100000,1]," : "[0,0],";
  t += "[0,0]]]";
  SampleOnline s(t.c_str());
  EXPECT_LE(workingPoints(s), SampleOnline::kMaxWorkingPoints);
  // The lower bound catches a fallback that stops filling gaps altogether and keeps just the 2001
  // points.
  EXPECT_GT(workingPoints(s), SampleOnline::kMaxWorkingPoints / 2);
  EXPECT_LE(s.width, SampleOnline::kMaxImageWidth + 10);
}

TEST(SampleOnlineBounds, EightMegabytesOfAlternatingPoints) {
  // 986,897 points: under the reading limit, over the working budget.
  const std::string pair = "[0,0],[100000,1],";
  std::string t = "[[";
  t.reserve(8u << 20);
  // A pair takes 17 characters: (8388608 - 2) / 17 rounds up to 493448 pairs, and the closing
  // point makes 986897.
  while (t.size() < (8u << 20))
    t += pair;
  t += "[0,0]]]";
  SampleOnline s(t.c_str());
  ASSERT_EQ(s.nPrimitives(), 1);
  Stroke *st = s.getStroke(0);
  // The ink alone passes the budget: every second point, no gap filling.
  EXPECT_GT(st->getNpuntosOriginal(), SampleOnline::kMaxWorkingPoints);
  EXPECT_LE(st->getNpuntosOriginal(), SampleOnline::kMaxInkPoints);
  EXPECT_GE(st->getNpuntos(), st->getNpuntosOriginal() / 2);
  EXPECT_LE(st->getNpuntos(), st->getNpuntosOriginal() / 2 + 2);
  EXPECT_LE(workingPoints(s), SampleOnline::kMaxWorkingPoints);
  EXPECT_LE(s.width, SampleOnline::kMaxImageWidth + 10);
}

} // namespace

namespace {

std::string strokesOfOnePoint(int n) {
  std::string t = "[";
  for (int i = 0; i < n; i++)
    t += (i ? ",[[" : "[[") + std::to_string(i % 100) + ",1]]";
  return t + "]";
}

// One stroke of n points, repeats included when asked (a repeat is read, and
// counted, like any point).
std::string stroke(long long n, bool repeated = false) {
  std::string t = "[";
  t.reserve((size_t)n * 9 + 2);
  for (long long i = 0; i < n; i++)
    t += repeated ? "[5,5]," : "[" + std::to_string(i % 1000) + "," + std::to_string(i % 7) + "],";
  // Overwrites the last comma, so n must be at least 1; with 0 the opening bracket would be
  // replaced instead.
  t.back() = ']';
  return t;
}

TEST(SampleOnlineBounds, ReadingLimits) {
  const long long P = SampleOnline::kMaxInkPoints;
  struct Case {
    const char *name;
    std::string ink;
    // Passing either limit drops the whole ink rather than cutting it off, so the rows marked true
    // expect 0 strokes. The last row splits P + 1 points over two strokes that are each within the
    // limit.
    bool over;
    int strokes;
  } cases[] = {
      {"as many strokes as the parser takes", strokesOfOnePoint(SampleOnline::kMaxStrokes), false,
       SampleOnline::kMaxStrokes},
      {"one stroke more", strokesOfOnePoint(SampleOnline::kMaxStrokes + 1), true, 0},
      {"points up to the limit", "[" + stroke(P) + "]", false, 1},
      {"one point more", "[" + stroke(P + 1) + "]", true, 0},
      {"repeated points count", "[" + stroke(P + 1, true) + "]", true, 0},
      {"the limit is over all strokes", "[" + stroke(P / 2) + "," + stroke(P - P / 2 + 1) + "]", true, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SampleOnline s(c.ink.c_str());
    EXPECT_EQ(s.over_limit, c.over);
    EXPECT_EQ(s.nPrimitives(), c.strokes);
  }
}

} // namespace
