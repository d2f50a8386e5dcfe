/*
 * Checks the 300-value feature vector of a group of strokes, both block by block on small inks
 * whose numbers can be worked out by hand and as a whole against a recorded vector. rawFeatures
 * takes a sample through prepare, buildSegment and computeRaw, and the tests index the result with
 * the block offsets. Grid width, mapping, interpolation and angle are also called on their own,
 * which helps to tell a fault in a helper from one in a block. The last tests cover
 * standardisation, named subsets, stroke order and input that ends the process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "math/symrec/symrec.h"
#include "math/symrec/zorvifeat.h"
#include "tests/symrec/symrec_fixture.h"

namespace {

// Block offsets of the feature vector.
const int kDir = 12, kOri = 140, kCross = 204, kDens = 246, kSeq = 255;

// The sample is taken by reference because callers go on using it after prepare has run on it:
// they read ref_width or getDist, or build another segment from it.
std::vector<float> rawFeatures(PointSample &s, std::vector<int> prims) {
  s.prepare();
  SegmentHyp seg;
  SymRec::buildSegment(&s, &prims, &seg);
  ZORVIfeatures f(statsText(300, 0, 1).c_str());
  std::vector<float> v;
  f.computeRaw(&s, &seg, &v);
  return v;
}

// The start value 0.0 is a double, so the floats are added in double precision. An integer 0 would
// cut the running sum to a whole number at each step.
double blockSum(const std::vector<float> &v, int from, int n) {
  return std::accumulate(v.begin() + from, v.begin() + from + n, 0.0);
}

// Expected crossing triple (count, first, last) of a band.
void expectBand(const std::vector<float> &v, int band, float count, float first,
                float last, const char *what) {
  // Bands are consecutive triples: band 10 starts at 204 + 30 = 234, and band 13 ends at 245, just
  // before the density block.
  int i = kCross + 3 * band;
  EXPECT_FLOAT_EQ(v[i], count) << what << " band " << band;
  EXPECT_FLOAT_EQ(v[i + 1], first) << what << " band " << band;
  EXPECT_FLOAT_EQ(v[i + 2], last) << what << " band " << band;
}

TEST(ZorviFeatures, OnePointStroke) {
  PointSample s({{Punto(10, 20)}});
  std::vector<float> v = rawFeatures(s, {0});
  // Asserted before any indexing, since the loops below read up to index 255 + 3 * 14 + 2 = 299.
  ASSERT_EQ(v.size(), 300u);
  float global[8] = {1, 1, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 8; i++)
    EXPECT_EQ(v[i], global[i]) << i;
  EXPECT_FLOAT_EQ(v[8], (s.ref_width + s.ref_height) / 2.0f);
  EXPECT_EQ(v[9], 1.0f);
  EXPECT_EQ(v[10], 1.0f); // no other strokes
  EXPECT_EQ(v[11], 1.0f);
  // The grid point (64, 64) lies on the inner nodes (1..2, 1..2) at a
  // quarter each; its angle is -90: direction bins 1 and 2, orientation bin 0.
  for (int l = 0; l < 4; l++)
    for (int g = 0; g < 4; g++) {
      // Halfway between two node rows and two node columns, the point gives each of the four inner
      // nodes 0.5 * 0.5 = 0.25 and the other twelve nothing. Only the sum of bins 1 and 2 is
      // checked, so the split between them is left open.
      bool inner = l >= 1 && l <= 2 && g >= 1 && g <= 2;
      int d = kDir + (l * 4 + g) * 8, o = kOri + (l * 4 + g) * 4;
      EXPECT_FLOAT_EQ(v[d + 1] + v[d + 2], inner ? 0.25f : 0.0f) << l << g;
      EXPECT_FLOAT_EQ(v[o], inner ? 0.25f : 0.0f) << l << g;
    }
  EXPECT_NEAR(blockSum(v, kDir, 128), 1.0, 1e-6);
  EXPECT_NEAR(blockSum(v, kOri, 64), 1.0, 1e-6);
  // Bitmap cell (63, 63): band 3 of each direction holds its one run.
  for (int b = 0; b < 14; b++) {
    // A band averages 15 scan lines, and a line without ink counts as first -1 and last 128. One
    // hit at 63 therefore gives first (63 - 14) / 15 = 3.27 and last (63 + 14 * 128) / 15 =
    // 123.67, both still to be divided by 128. Bands 0 to 6 scan one way and 7 to 13 the other.
    if (b % 7 == 3)
      expectBand(v, b, 1 / 15.0f, (63 - 14) / 15.0f / 128, (63 + 14 * 128) / 15.0f / 128,
                 "point");
    else
      expectBand(v, b, 0, -1 / 128.0f, 1, "point");
  }
  for (int i = 0; i < 9; i++)
    EXPECT_EQ(v[kDens + i], i == 4 ? 1.0f : 0.0f) << i;
  // With one point to sample, all 15 triples repeat it: 64 / 128 = 0.5 on both axes, then the
  // angle.
  for (int k = 0; k < 15; k++) {
    EXPECT_EQ(v[kSeq + 3 * k], 0.5f);
    EXPECT_EQ(v[kSeq + 3 * k + 1], 0.5f);
    EXPECT_EQ(v[kSeq + 3 * k + 2], -90.0f);
  }
}

TEST(ZorviFeatures, HorizontalDash) {
  // Box 11 x 1: H = 1 puts every grid row at 64, W / H = 10 gives a grid 640
  // wide, filled from column 0 to 639.
  PointSample s({{Punto(0, 0), Punto(10, 0)}});
  std::vector<float> v = rawFeatures(s, {0});
  float global[8] = {1, 11, 5 / 11.0f, 0, 0, 0, 10 / 11.0f, 0};
  for (int i = 0; i < 8; i++)
    EXPECT_FLOAT_EQ(v[i], global[i]) << i;
  // Angle 0 everywhere: direction bins 3 and 4, orientation bins 1 and 2;
  // row 64 lies halfway between node rows 1 and 2.
  for (int c = 0; c < 16; c++)
    for (int b = 0; b < 8; b++) {
      if (b != 3 && b != 4) {
        EXPECT_EQ(v[kDir + c * 8 + b], 0.0f) << c << " " << b;
      }
      // Orientation has only 4 bins per node, so b is limited first; b = 4 would already read bin
      // 0 of the next node.
      if (b < 4 && b != 1 && b != 2) {
        EXPECT_EQ(v[kOri + c * 4 + b], 0.0f) << c << " " << b;
      }
    }
  double rows[4] = {0, 0.5, 0.5, 0};
  for (int l = 0; l < 4; l++) {
    EXPECT_NEAR(blockSum(v, kDir + 32 * l, 32), rows[l], 1e-5) << l;
    EXPECT_NEAR(blockSum(v, kOri + 16 * l, 16), rows[l], 1e-5) << l;
  }
  // Row 63 of the bitmap is set from column 0 to 126.
  for (int b = 0; b < 7; b++)
    expectBand(v, b, 1, 63 / 128.0f, 63 / 128.0f, "columns");
  for (int b = 7; b < 14; b++) {
    // One of the 15 rows is filled. Its single run counts with its start, column 0, as both first
    // and last, so last is (0 + 14 * 128) / 15 / 128 = 14 / 15 and the run's end at 126 does not
    // appear.
    if (b == 10)
      expectBand(v, b, 1 / 15.0f, -14 / 15.0f / 128, 14 / 15.0f, "rows");
    else
      expectBand(v, b, 0, -1 / 128.0f, 1, "rows");
  }
  // Density along the middle row: sums of the linear weights over 640 points.
  float dens[9] = {0, 0, 0, 160.5f / 640, 320.0f / 640, 159.5f / 640, 0, 0, 0};
  // Around the middle column 320 the left side has the columns 0 to 319 and the right side only
  // 321 to 639, hence 160.5 against 159.5. The three weights add up to 640, so the densities sum
  // to 1.
  for (int i = 0; i < 9; i++)
    EXPECT_FLOAT_EQ(v[kDens + i], dens[i]) << i;
  EXPECT_EQ(v[kSeq], 0.0f);
  for (int k = 0; k < 15; k++) {
    EXPECT_EQ(v[kSeq + 3 * k + 1], 0.5f);
    EXPECT_EQ(v[kSeq + 3 * k + 2], 0.0f);
    // The rightmost column is 639 in a grid 640 wide, so a sampled x stays below 1.
    EXPECT_LT(v[kSeq + 3 * k], 1.0f);
  }
}

TEST(ZorviFeatures, Surroundings) {
  // Stroke 0 is the candidate; 2, 3 and 4 are close (truncated normalised
  // distance 0), stroke 1 is far (truncated distance at least 1) and so
  // comes first; among equal distances the larger index comes first.
  auto line = [](int x1, int x2, int y1, int y2) {
    // Both ranges include their ends. The strokes get 11, 3, 5, 7 and 9 points, all different, so
    // a mean point count reveals which strokes were chosen.
    std::vector<Punto> pts;
    for (int x = x1; x <= x2; x++)
      for (int y = y1; y <= y2; y++)
        pts.push_back(Punto((float)x, (float)y));
    return pts;
  };
  PointSample s({line(0, 0, 0, 10), line(100, 102, 0, 0), line(1, 5, 0, 0),
                 line(1, 7, 3, 3), line(1, 9, 6, 6)});
  std::vector<float> v = rawFeatures(s, {0});
  // The expected choice below holds only while these distances do, so they are asserted first.
  ASSERT_GE(s.getDist(0, 1), 1.0f);
  for (int k = 2; k <= 4; k++)
    ASSERT_LT(s.getDist(0, k), 1.0f) << k;
  // Three neighbours count: stroke 1, then 4 and 3 by their larger index. Stroke 2 is left out; in
  // place of stroke 4 it would give (3 + 5 + 7) / 3 = 5 rather than 19 / 3.
  EXPECT_FLOAT_EQ(v[10], (3 + 9 + 7) / 3.0f);
  EXPECT_FLOAT_EQ(v[11], 1 / 11.0f);
  // The sample has 35 points in 5 strokes, a mean of 7, set against the 11 points of the
  // candidate.
  EXPECT_FLOAT_EQ(v[9], 35 / 5.0f / 11);
  // A candidate of every stroke has no surroundings.
  PointSample all({{Punto(0, 0)}, {Punto(5, 5)}});
  std::vector<float> w = rawFeatures(all, {0, 1});
  EXPECT_EQ(w[10], 1.0f);
  EXPECT_EQ(w[11], 1.0f);
  EXPECT_EQ(w[0], 2.0f);
}

TEST(ZorviFeatures, GridWidth) {
  struct Case {
    int W, H, E;
  } cases[] = {{1, 1, 128}, {10, 1, 640}, {5, 1, 640}, {6, 1, 640},
               {1, 2, 64},  {1, 100, 1},  {1, 200, 5}, {3, 4, 96}};
  // The widths follow 128 * W / H cut to a whole number: 3 x 4 gives 96 and 1 x 100 gives 1. The
  // result is capped at 640, as for 6 x 1 (768), and becomes 5 where it would be 0, as for 1 x
  // 200.
  for (const Case &c : cases)
    EXPECT_EQ(ZORVIfeatures::gridWidth(c.W, c.H), c.E) << c.W << "x" << c.H;
}

TEST(ZorviFeatures, GridMapping) {
  ZORVIfeatures f(statsText(300, 0, 1).c_str());
  // A box two units wide (x2 - x1 = 1) puts every point on the middle column.
  PointSample s({{Punto(4, 0), Punto(5, 100), Punto(4, 0)}});
  std::vector<int> prims = {0};
  SegmentHyp seg;
  SymRec::buildSegment(&s, &prims, &seg);
  GridStrokes g;
  // 1 and 100 are the box extents x2 - x1 and y2 - y1; 5 and 128 are the width and height of the
  // grid.
  f.prepare_data(&g, &s, &seg, 1, 100, 5, 128);
  ASSERT_EQ(g.size(), 1u);
  ASSERT_EQ(g[0].size(), 255u); // rows 0..127 and back, every row once each way
  for (size_t i = 0; i < g[0].size(); i++) {
    EXPECT_EQ(g[0][i].x, 2);
    // The turning row 127 is stored once: index 128 is row 126 and index 254 is row 0 again.
    EXPECT_EQ(g[0][i].y, i <= 127 ? (int)i : 254 - (int)i);
  }
}

TEST(ZorviFeatures, Interpolate) {
  struct Case {
    intPoint p, q;
    // Only the points strictly between p and q, in the order from p to q. The coordinate with the
    // smaller step is cut, not rounded: from (0, 0) to (3, 1) y passes 1/3 and 2/3 and stays 0.
    std::vector<std::pair<int, int>> inserted;
  } cases[] = {
      {{0, 0}, {3, 1}, {{1, 0}, {2, 0}}},
      {{3, 1}, {0, 0}, {{2, 0}, {1, 0}}},
      {{0, 0}, {0, 3}, {{0, 1}, {0, 2}}},
      {{0, 3}, {1, 0}, {{0, 2}, {0, 1}}},
      {{0, 0}, {2, 2}, {{1, 1}}}, // equal steps: along y
      {{5, 5}, {5, 5}, {}},
      {{5, 5}, {6, 6}, {}},
  };
  ZORVIfeatures f(statsText(300, 0, 1).c_str());
  for (const Case &c : cases) {
    std::vector<intPoint> out;
    f.interpolate(c.p, c.q, &out);
    std::vector<std::pair<int, int>> got;
    for (const intPoint &p : out)
      got.push_back({p.x, p.y});
    EXPECT_EQ(got, c.inserted) << c.p.x << "," << c.p.y << " -> " << c.q.x << "," << c.q.y;
  }
}

TEST(ZorviFeatures, Angle) {
  struct Case {
    std::vector<intPoint> pts;
    int at;
    // Direction covers the full circle, with up as positive although y grows downwards.
    // Orientation folds opposite directions together, so -135 becomes 45 and 180 becomes 0, but a
    // vertical stroke keeps its sign.
    float direction, orientation;
    bool vertical; // exact +-90 without the arctangent
  } cases[] = {
      {{{5, 0}, {5, 1}, {5, 2}}, 1, -90, -90, true}, // straight down
      {{{5, 2}, {5, 1}, {5, 0}}, 1, 90, 90, true},   // straight up
      {{{5, 5}}, 0, -90, -90, true},                 // one point
      {{{0, 3}, {1, 2}, {2, 1}, {3, 0}}, 0, 45, 45, false}, // up and right
      {{{3, 0}, {2, 1}, {1, 2}, {0, 3}}, 3, -135, 45, false},
      {{{3, 4}, {2, 4}, {1, 4}}, 2, 180, 0, false},
  };
  ZORVIfeatures f(statsText(300, 0, 1).c_str());
  for (const Case &c : cases) {
    GridStrokes g = {c.pts};
    // Degrees are taken with 3.1416 for pi.
    const double k = c.vertical ? 1 : 3.141592653589793 / 3.1416;
    // The factor k matters at this tolerance: 180 * pi / 3.1416 is about 179.9996, which is 4e-4
    // away from 180.
    EXPECT_NEAR(f.compute_angle(g, 0, c.at, false), c.direction * k, 1e-4);
    EXPECT_NEAR(f.compute_angle(g, 0, c.at, true), c.orientation * k, 1e-4);
  }
  // The window holds at most 7 points on each side: a bend 8 points away
  // does not change the angle.
  std::vector<intPoint> line;
  for (int x = 0; x < 16; x++)
    line.push_back({x, 0});
  GridStrokes straight = {line};
  line.push_back({15, 9});
  GridStrokes bent = {line};
  // The bend is point 16. Seen from point 8 it is 8 away and ignored, from point 9 it is 7 away
  // and counts, so the pair pins the window from both sides.
  EXPECT_EQ(f.compute_angle(straight, 0, 8, false), f.compute_angle(bent, 0, 8, false));
  EXPECT_NE(f.compute_angle(straight, 0, 9, false), f.compute_angle(bent, 0, 9, false));
}

TEST(ZorviFeatures, StandardisationAndSubsets) {
  PointSample s({{Punto(0, 0), Punto(7, 3), Punto(9, 12)}, {Punto(12, 0), Punto(12, 9)}});
  std::vector<float> raw = rawFeatures(s, {0, 1});
  ZORVIfeatures f(statsText(300, 1, 2).c_str());
  EXPECT_EQ(f.getNFeatures(), 300);
  std::vector<int> prims = {0, 1};
  SegmentHyp seg;
  SymRec::buildSegment(&s, &prims, &seg);
  float out[300];
  // Statistics with mean 1 and deviation 2 must turn each raw value x into (x - 1) / 2.
  f.getZORVIfeat(&s, &seg, out);
  for (int i = 0; i < 300; i++)
    EXPECT_FLOAT_EQ(out[i], (raw[i] - 1) / 2) << i;

  // Each value equals its own index, so a wrongly copied range shows at once which positions were
  // taken.
  float in[300];
  for (int i = 0; i < 300; i++)
    in[i] = (float)i;
  struct Case {
    const char *name;
    std::vector<std::pair<int, int>> ranges;
  } cases[] = {{"angle", {{0, 140}, {204, 300}}}, {"orien", {{0, 12}, {140, 300}}}};
  // The angle subset leaves out the orientation block, 140 to 203, and has 236 values; orien
  // leaves out the direction block, 12 to 139, and has 172.
  for (const Case &c : cases) {
    std::vector<float> expect;
    for (auto r : c.ranges)
      for (int i = r.first; i < r.second; i++)
        expect.push_back((float)i);
    // Must hold before getFeatSubset runs, because that call writes into a buffer of exactly this
    // size.
    ASSERT_EQ(f.getNFeatures(c.name), (int)expect.size());
    std::vector<float> got(expect.size());
    f.getFeatSubset(in, c.name, got.data());
    EXPECT_EQ(got, expect) << c.name;
  }
}

TEST(ZorviFeatures, ReferenceVectorOfAnAsymmetricInk) {
  // Three strokes of different lengths and point counts, asymmetric in x and
  // y. The reference is this implementation's whole vector, recorded to pin
  // every block: an exchange of the two axes in one term, or another step
  // between the sampled points, changes it.
  PointSample s({{Punto(0, 0), Punto(9, 2), Punto(21, 4), Punto(30, 9), Punto(38, 20),
                  Punto(45, 40)},
                 {Punto(6, 52), Punto(25, 50), Punto(41, 55)},
                 {Punto(50, 8), Punto(51, 19), Punto(53, 31), Punto(58, 47), Punto(66, 60),
                  Punto(73, 61), Punto(80, 58)}});
  // Some entries can be checked by hand: the box spans 0 to 80 by 0 to 61, so the second value is
  // 81 / 62 = 1.306.
  const float reference[ZORVIfeatures::kNFeatures] = {
      3, 1.30645156, 0.498456776, 0.520161271, -0.00231481483, -0.00403225794,
      0.559212923, 0.70508039, 0.517482519, 0.333333343, 1, 1,
      0, 0, 0, 0.0180385113, 0.0585613772, 0,
      0, 0, 0, 7.04947993e-08, 0.00640737079, 0.0466389209,
      0.0454286858, 0, 0, 0, 0, 4.00410329e-07,
      0.0200692639, 0.00655417377, 9.74148425e-05, 0, 0, 0,
      0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0.00184184173,
      0.00465309527, 0, 0, 0, 0, 5.14421465e-08,
      0.0349407494, 0.0566424541, 0.00938880071, 0, 0, 0,
      0, 2.92191288e-07, 0.100766942, 0.0500428826, 5.70204829e-05, 0,
      0, 0, 0, 0, 9.48333036e-05, 7.08907828e-05,
      0, 0, 0, 0, 0, 0,
      0, 0.000106190593, 0.0229142569, 0.0034190244, 0, 0,
      0, 0, 0.014007479, 0.0239354074, 0.0549018234, 0.00379601074,
      0, 0, 0, 0, 0.076986663, 0.0702136979,
      0.00718792249, 0.000316272024, 0, 0, 0, 0,
      0.00513756182, 0.00827016123, 0.00341988658, 0.00258339383, 0, 0,
      0, 0, 0, 8.29861237e-05, 0.0215892605, 0.00326938927,
      0, 0, 0, 0, 0, 0.0143119739,
      0.0534702204, 0.00336618465, 0, 0, 0, 0,
      0.0106188655, 0.035201434, 0.0246636234, 0.0028634679, 0, 0,
      0, 0, 0.00366049074, 0.0169372205, 0.0351319872, 0.0173411109,
      0, 0, 0, 0.0180380121, 0.0585618727, 0,
      0.00640675193, 0.0466387272, 0.0454295874, 0, 0.0200687815, 0.00655504456,
      9.74275972e-05, 0, 0, 0, 0, 0,
      0, 0.00184179016, 0.00465314649, 0, 0.0349376388, 0.056645263,
      0.00938910432, 0, 0.100760564, 0.0500495397, 5.70282282e-05, 0,
      9.48260858e-05, 7.08980297e-05, 0, 0, 0, 0.000106187574,
      0.0229143612, 0.00341892801, 0.0140063744, 0.0239361711, 0.0549022704, 0.00379590341,
      0.0769805685, 0.0702196807, 0.0071880538, 0.000316263264, 0.00513706962, 0.00827063434,
      0.00341998087, 0.00258332212, 0, 8.29837663e-05, 0.0215893555, 0.003269298,
      0, 0.0143115735, 0.0534707196, 0.00336608966, 0.0106176725, 0.0352022573,
      0.0246640816, 0.00286338828, 0.00366003742, 0.0169374533, 0.0351326838, 0.0173406284,
      1.5333333, 0.0109374998, 0.442187488, 2, 0.0432291664, 0.8125,
      2, 0.131770834, 0.821354151, 1.4666667, 0.419270843, 0.755208313,
      0.800000012, 0.381249994, 0.582812488, 1, 0.899999976, 0.899999976,
      1, 0.959375024, 0.959375024, 1.13333333, 0.251562506, 0.285937488,
      2, 0.402083337, 0.613541663, 2, 0.467187494, 0.622395813,
      2, 0.506770849, 0.645312488, 1.5333333, 0.607291639, 0.678125024,
      1.60000002, 0.521875024, 0.721875012, 1.60000002, 0.733854175, 0.845833361,
      0.113856688, 0.139995307, 0.0132851042, 0.0462880954, 0.297477305, 0.068349719,
      0.0597087368, 0.151847318, 0.109191716, 0, 0, -8.13008308,
      0.14371258, 0.03125, -8.13008308, 0.28742516, 0.078125, -26.5649891,
      0.407185614, 0.21875, -55.304718, 0.491017967, 0.4140625, -68.962326,
      0.538922131, 0.6015625, -68.962326, 0.173652694, 0.828125, 4.08560705,
      0.323353291, 0.8125, -8.13008308, 0.467065871, 0.8671875, -15.9453583,
      0.622754514, 0.25, -81.2536469, 0.640718579, 0.4375, -79.6949692,
      0.682634711, 0.6328125, -70.3460083, 0.742514968, 0.8203125, -60.2549782,
      0.844311357, 0.9765625, -15.9453583, 0.994011998, 0.9375, 23.1985359};
  std::vector<float> v = rawFeatures(s, {0, 1, 2});
  ASSERT_EQ(v.size(), (size_t)ZORVIfeatures::kNFeatures);
  // The tolerance is absolute up to a magnitude of 1 and relative above it, so an angle near -81
  // may differ by about 8e-4.
  for (int i = 0; i < ZORVIfeatures::kNFeatures; i++)
    EXPECT_NEAR(v[i], reference[i], 1e-5 * std::max(1.0f, std::fabs(reference[i]))) << i;
}

TEST(ZorviFeatures, StrokeOrderChangesOnlySampledPoints) {
  PointSample s({{Punto(0, 0), Punto(7, 3), Punto(9, 12)}, {Punto(12, 0), Punto(12, 9)}});
  std::vector<float> a = rawFeatures(s, {0, 1}), b = rawFeatures(s, {1, 0});
  // Everything before the sampled points may differ only by rounding, as sums over the strokes can
  // run in another order.
  for (int i = 0; i < kSeq; i++)
    EXPECT_NEAR(a[i], b[i], 1e-5) << i;
  EXPECT_NE(std::vector<float>(a.begin() + kSeq, a.end()),
            std::vector<float>(b.begin() + kSeq, b.end()));
}

TEST(ZorviFeaturesDeath, RefusedStatisticsAndSubsets) {
  std::string zeroSd = statsText(300, 0, 1);
  // The last 1.000000 in the text is the deviation of feature 299; 8 is the length of the replaced
  // number.
  zeroSd.replace(zeroSd.rfind("1.000000"), 8, "0");
  EXPECT_EXIT(ZORVIfeatures f(zeroSd.c_str()), testing::ExitedWithCode(255),
              "standard deviation of feature 299 is 0");
  // The cut text ends among the deviations, so the message must name a deviation and not a mean.
  EXPECT_EXIT(ZORVIfeatures f(statsText(300, 0, 1).substr(0, 3000).c_str()),
              testing::ExitedWithCode(255), "standard deviation of feature");
  ZORVIfeatures f(statsText(300, 0, 1).c_str());
  float in[300] = {0}, out[300];
  // A longer name and one with another capital are both refused, so names must match exactly. The
  // tags # and get tell which of the two methods ended the process.
  EXPECT_EXIT(f.getNFeatures("angles"), testing::ExitedWithCode(255),
              "^Error: Unexpected subset of ZORVI features \\(#\\)\n$");
  EXPECT_EXIT(f.getFeatSubset(in, "Angle", out), testing::ExitedWithCode(255),
              "^Error: Unexpected subset of ZORVI features \\(get\\)\n$");
}

} // namespace
