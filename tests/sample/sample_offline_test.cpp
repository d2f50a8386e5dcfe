/*
 * Draws small pictures in memory, hands them to SampleOffline as base64 PNG text and checks what
 * each stage makes of them: doubling, black and white, connected components, distances and the 15
 * x 15 crops. The pictures with a side below 256 get doubled, so tests that check coordinates draw
 * at 256 or more and find their pixels where they put them. Components are addressed by number, so
 * those tests rely on the numbering by leftmost column, then by upper row.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "math/sample/sample_offline.h"
#include "tests/common/hostile_requests.h"
#include "tests/sample/png_util.h"

namespace {

// Mean 0 and deviation 1 leave a crop's values as they are, so getRegion returns plain greys from
// 0 to 255.
const std::string kPlain = statistics(0, 1);

// Owns its sample and deletes it at the end of the test. It must not be copied, since both copies
// would delete the same sample; helpers are given the bare pointer s instead.
struct Offline {
  SampleOffline *s;
  explicit Offline(const Grey &g, const std::string &stats = kPlain)
      : s(new SampleOffline(pngBase64(g).c_str(), stats.c_str())) {}
  ~Offline() { delete s; }
  SampleOffline *operator->() { return s; }
};

// Joins the rows, which are reached through separate pointers, so that two pictures can be
// compared in one step.
std::vector<int> pixelsOf(SampleOffline *s) {
  std::vector<int> v;
  for (int y = 0; y < s->height; y++)
    v.insert(v.end(), s->pixels[y], s->pixels[y] + s->width);
  return v;
}

int inkCount(SampleOffline *s) {
  int n = 0;
  for (int v : pixelsOf(s))
    n += v == 0;
  return n;
}

TEST(SampleOffline, Doubling) {
  struct Case {
    int w, h, ow, oh;
  } cases[] = {{100, 40, 200, 80}, {300, 200, 600, 400}, {256, 256, 256, 256},
               {100, 100, 200, 200}, {255, 300, 510, 600}};
  for (const Case &c : cases) {
    Grey g(c.w, c.h);
    g.at(1, 1) = 0;
    Offline o(g);
    EXPECT_EQ(o->width, c.ow) << c.w << "x" << c.h;
    EXPECT_EQ(o->height, c.oh) << c.w << "x" << c.h;
    // Doubling turns the single dark pixel into a 2 x 2 block, so 4 ink pixels but still one
    // component.
    EXPECT_EQ(inkCount(o.s), c.ow == c.w ? 1 : 4);
    EXPECT_EQ(o->nPrimitives(), 1);
  }
}

TEST(SampleOffline, Binarisation) {
  // One grey value: no ink at all.
  for (unsigned char v : {0, 128, 255}) {
    Offline o(Grey(256, 256, v));
    EXPECT_EQ(inkCount(o.s), 0) << (int)v;
    EXPECT_EQ(o->nPrimitives(), 0);
    // With no component the mean is undefined. NaN is not equal to itself, so isnan is needed
    // here.
    EXPECT_TRUE(std::isnan(o->getAVGpoints()));
  }
  // A picture and its negative: the rarer value becomes ink.
  Grey pos(256, 256, 255);
  pos.rect(10, 10, 40, 20, 0);
  Grey neg(256, 256, 0);
  neg.rect(10, 10, 40, 20, 255);
  Offline a(pos), b(neg);
  EXPECT_EQ(pixelsOf(a.s), pixelsOf(b.s));
  // rect includes both ends: columns 10 to 40 are 31 and rows 10 to 20 are 11.
  EXPECT_EQ(inkCount(a.s), 31 * 11);
  EXPECT_EQ(a->getPixel(10, 10), 0);

  // As many dark as light pixels: not inverted, the 0s stay ink.
  Grey half(256, 256, 255);
  // Columns 0 to 127 are half of 256, so both values have 32,768 pixels. The flipped picture below
  // shows that the tie is settled by value and not by side.
  half.rect(0, 0, 127, 255, 0);
  Offline h(half);
  EXPECT_EQ(h->getPixel(0, 0), 0);
  EXPECT_EQ(h->getPixel(200, 0), 255);
  Grey flipped(256, 256, 0);
  flipped.rect(0, 0, 127, 255, 255);
  Offline f(flipped);
  EXPECT_EQ(f->getPixel(0, 0), 255);
  EXPECT_EQ(f->getPixel(200, 0), 0);

  // Two greys: the threshold falls between them.
  Grey two(256, 256, 200);
  two.rect(5, 5, 9, 9, 50);
  Offline t(two);
  EXPECT_EQ(inkCount(t.s), 25);
  EXPECT_EQ(t->getPixel(5, 5), 0);
}

TEST(SampleOffline, ColourImagesAreReadByTheirRedChannel) {
  // White page; region A has a dark red channel only, region B dark green
  // and blue channels only.
  std::vector<unsigned char> rgb((size_t)256 * 256 * 3, 255);
  for (int y = 10; y < 20; y++)
    for (int x = 10; x < 20; x++) {
      rgb[((size_t)y * 256 + x) * 3] = 0;
      // Region B lies 50 columns to the right of A, at 60 to 69. Its red bytes stay 255, so pixel
      // (65, 15) must read as light and A remains the one component.
      rgb[((size_t)y * 256 + x + 50) * 3 + 1] = 0;
      rgb[((size_t)y * 256 + x + 50) * 3 + 2] = 0;
    }
  std::vector<unsigned char> png;
  ASSERT_EQ(lodepng::encode(png, rgb, 256, 256, LCT_RGB, 8), 0u);
  std::string text = base64_encode(png.data(), (unsigned)png.size());
  SampleOffline s(text.c_str(), kPlain.c_str());
  EXPECT_EQ(s.getPixel(15, 15), 0);
  EXPECT_EQ(s.getPixel(65, 15), 255);
  EXPECT_EQ(s.nPrimitives(), 1);
}

TEST(SampleOffline, ComponentsAndTheirOrder) {
  Grey g(256, 256);
  g.at(100, 100) = 0; // touches the next one at a corner only
  g.at(101, 101) = 0;
  g.rect(30, 50, 32, 52, 0); // column 30, lower
  g.rect(30, 10, 31, 11, 0); // column 30, upper
  g.at(20, 200) = 0;         // furthest left, lowest
  Offline o(g);
  ASSERT_EQ(o->nPrimitives(), 4);
  EXPECT_EQ(o->getPrimitive(0)->y1, 200);
  EXPECT_EQ(o->getPrimitive(1)->y1, 10);
  EXPECT_EQ(o->getPrimitive(2)->y1, 50);
  ConnectedComponent *diag = o->getConnectedComponent(3);
  EXPECT_EQ(diag->getNpuntos(), 2);
  EXPECT_EQ(diag->x1, 100);
  EXPECT_EQ(diag->y2, 101);
  EXPECT_EQ(diag->id, 3);
  // Points run column by column, top to bottom.
  ConnectedComponent *sq = o->getConnectedComponent(2);
  ASSERT_EQ(sq->getNpuntos(), 9);
  // The square has three rows, so points 0 to 2 are column 30 from row 50 down to 52 and point 3
  // starts column 31.
  EXPECT_EQ(sq->get(1)->x, 30);
  EXPECT_EQ(sq->get(1)->y, 51);
  EXPECT_EQ(sq->get(3)->x, 31);
  EXPECT_EQ(o->getCCid(31, 51), 2);
  EXPECT_EQ(o->getCCid(0, 0), -1);
  EXPECT_FLOAT_EQ(o->getAVGpoints(), (1 + 4 + 9 + 2) / 4.0f);
  EXPECT_EQ(o->getSampleType(), "OFFLINE_PRINTED");

  bool flags[4] = {false, true, false, false};
  // The flags pick the components to average. Component 1 covers rows 10 and 11, hence 10.5; with
  // no flag set there is nothing to average and the result is NaN.
  EXPECT_FLOAT_EQ(o->baseline_projection_mean(flags), 10.5f);
  bool none[4] = {false, false, false, false};
  EXPECT_TRUE(std::isnan(o->baseline_projection_mean(none)));
}

TEST(SampleOffline, DistanceSamplesLongComponents) {
  for (int n : {10, 11}) {
    Grey g(256, 256);
    // With 11 pixels the bar covers columns 10 to 20. Every third one is tried, 10, 13, 16 and 19,
    // so the distance to column 30 is 11 although column 20 is nearer.
    g.rect(21 - n, 10, 20, 10, 0); // n pixels ending at column 20
    g.at(30, 10) = 0;
    Offline o(g);
    ASSERT_EQ(o->nPrimitives(), 2);
    // 10 points: all, the nearest is column 20; 11 points: 0, 3, 6, 9.
    EXPECT_FLOAT_EQ(o->primitive_distance(0, 1), n == 10 ? 10 : 11) << n;
  }
}

TEST(SampleOffline, DistanceAroundOtherInk) {
  Grey g(256, 256);
  g.rect(50, 50, 50, 150, 0);  // A
  g.rect(100, 50, 100, 150, 0); // B
  Grey partly = g, blocked = g;
  // The blockers stand at column 75, between A and B, so they become component 1 and B becomes
  // component 2.
  partly.rect(75, 45, 75, 55, 0);  // blocks the closest pair only
  blocked.rect(75, 0, 75, 255, 0); // blocks every tried segment
  Offline p(partly), b(blocked);
  ASSERT_EQ(p->nPrimitives(), 3);
  // Row 50 is blocked, but rows from 56 down are clear and just as wide, so the distance stays 50.
  EXPECT_FLOAT_EQ(p->primitive_distance(0, 2), 50);
  Punto p0(50, 50), q0(100, 50), p1(50, 100), q1(100, 100);
  EXPECT_TRUE(p->not_visible(0, 2, &p0, &q0));
  EXPECT_FALSE(p->not_visible(0, 2, &p1, &q1));
  EXPECT_EQ(b->primitive_distance(0, 2), FLT_MAX);
  // Both sides sampled at every third pixel: rows 50.. of A, rows 0, 3, .. of
  // the blocker, so the nearest sampled rows are 50 and 51.
  EXPECT_FLOAT_EQ(b->primitive_distance(0, 1), sqrtf(25 * 25 + 1));

  // The reference size is passed on in the next line, so it has to be determined first. The
  // blocked pair is then stored as infinite_distance, and B is missing from A's list.
  b->detRefSymbol();
  b->compute_primitives_distances(b->ref_width, b->ref_height);
  EXPECT_EQ(b->getDist(0, 2), b->infinite_distance);
  EXPECT_EQ(*b->getDistList(0), (std::vector<int>{1}));
}

TEST(SampleOfflineDeath, UnreadableImages) {
  std::string good = pngBase64(Grey(20, 20));
  struct Case {
    const char *name;
    std::string text;
    const char *message;
  } cases[] = {
      {"not base64 of a png", "aGVsbG8gd29ybGQ=", "Error loading input image: "},
      {"empty", "", "Error loading input image: "},
      {"broken by a line feed", good.substr(0, 40) + "\n" + good.substr(40),
       "Error loading input image: "},
      {"huge", pngHeaderOnly(50000, 50000),
       "Error loading input image: image larger than 4096 x 4096 pixels"},
      {"too big once doubled", pngHeaderOnly(200, 100000),
       "Error loading input image: image larger than 4096 x 4096 pixels"},
      {"widest int", pngHeaderOnly(2147483647u, 2147483647u), "Error loading input image: "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The constructor ends the process on these inputs, so EXPECT_EXIT runs it in a child process
    // and matches the message against the child's standard error.
    EXPECT_EXIT(
        {
          SampleOffline s(c.text.c_str(), kPlain.c_str());
          (void)s;
        },
        testing::ExitedWithCode(255), c.message);
  }
}

TEST(SampleOffline, StatisticsText) {
  Grey g(256, 256);
  g.at(3, 3) = 0;
  Offline o(g, statistics(116.5f, 48.25f));
  // Indexes 0 and 224 are the two ends of each block of 225, so a shift by one between means and
  // deviations would show.
  EXPECT_FLOAT_EQ(o->pixel_mean[0], 116.5f);
  EXPECT_FLOAT_EQ(o->pixel_mean[224], 116.5f);
  EXPECT_FLOAT_EQ(o->pixel_dev[0], 48.25f);
  EXPECT_FLOAT_EQ(o->pixel_dev[224], 48.25f);
  // The embedded statistics: every mean a pixel value, no deviation zero.
  SampleOffline e(pngBase64(g).c_str());
  for (int i = 0; i < 225; i++) {
    EXPECT_GE(e.pixel_mean[i], 0.0f) << i;
    EXPECT_LE(e.pixel_mean[i], 255.0f) << i;
    // Crops are divided by the deviation, so a zero here would give infinite or NaN values.
    EXPECT_GT(e.pixel_dev[i], 0.0f) << i;
  }
}

// Builds a hypothesis from component numbers, with the smallest box around them all. The box
// starts inside out so that the first component sets all four sides; an empty list would leave it
// that way.
SegmentHyp segment(SampleOffline *s, std::vector<int> prims) {
  SegmentHyp h;
  h.prims = prims;
  h.x1 = h.y1 = 2147483647;
  h.x2 = h.y2 = -2147483647;
  for (int k : prims) {
    Primitive *p = s->getPrimitive(k);
    h.x1 = std::min(h.x1, p->x1);
    h.y1 = std::min(h.y1, p->y1);
    h.x2 = std::max(h.x2, p->x2);
    h.y2 = std::max(h.y2, p->y2);
  }
  return h;
}

TEST(SampleOfflineRegion, ExactSizeCropKeepsOnlyItsOwnInk) {
  Grey g(256, 256);
  g.rect(100, 100, 114, 100, 0); // component 0: a 15 x 15 "L"
  g.rect(100, 100, 100, 114, 0);
  g.at(108, 108) = 0; // component 1, inside 0's box
  Offline o(g);
  ASSERT_EQ(o->nPrimitives(), 2);
  float out[225], twice[225], both[225];
  SegmentHyp one = segment(o.s, {0});
  // The box is as large as the crop, so nothing is resampled and the values can be compared
  // exactly.
  ASSERT_EQ(one.x2 - one.x1 + 1, 15);
  o->getRegion(out, &one);
  for (int r = 0; r < 15; r++)
    for (int c = 0; c < 15; c++)
      EXPECT_EQ(out[r * 15 + c], (r == 0 || c == 0) ? 0 : 255) << r << "," << c;
  SegmentHyp dup = one;
  // Naming a component twice must not change the crop.
  dup.prims = {0, 0};
  o->getRegion(twice, &dup);
  EXPECT_EQ(std::vector<float>(out, out + 225), std::vector<float>(twice, twice + 225));
  SegmentHyp all = segment(o.s, {1, 0});
  o->getRegion(both, &all);
  // Pixel (108, 108) is at row 8, column 8 of the box. It is ink when its component is listed and
  // background when it is not, though it lies inside the box both times.
  EXPECT_EQ(both[8 * 15 + 8], 0);
  EXPECT_EQ(out[8 * 15 + 8], 255);
}

TEST(SampleOfflineRegion, ResampledAndStandardised) {
  Grey g(256, 256);
  g.rect(10, 10, 49, 12, 0); // an equals sign: two bars in a 40 x 12 box
  g.rect(10, 19, 49, 21, 0);
  g.rect(52, 10, 60, 30, 0); // a neighbour outside the box
  Offline o(g);
  ASSERT_EQ(o->nPrimitives(), 3);
  float out[225];
  // The bars start in the same column, so the upper one is 0 and the lower one 1. The box of 40 x
  // 12 has to be stretched in height and shrunk in width to 15 x 15.
  SegmentHyp eq = segment(o.s, {0, 1});
  o->getRegion(out, &eq);
  float lo = 255, hi = 0;
  for (float v : out) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  EXPECT_GE(lo, 0);
  EXPECT_LT(lo, 128); // both bars keep ink
  EXPECT_LE(hi, 255);
  EXPECT_LT(out[0 * 15 + 7], out[7 * 15 + 7]);  // top bar darker than the gap
  EXPECT_LT(out[14 * 15 + 7], out[7 * 15 + 7]); // bottom bar too

  // The same picture gives the same numbering, so eq can be used again. With mean 255 and
  // deviation 2, white becomes 0 and black -127.5.
  Offline s(g, statistics(255, 2));
  float std_[225];
  s->getRegion(std_, &eq);
  for (int i = 0; i < 225; i++)
    EXPECT_FLOAT_EQ(std_[i], (out[i] - 255) / 2);
  EXPECT_FLOAT_EQ(std_[7 * 15 + 7], (out[7 * 15 + 7] - 255) / 2);
}

TEST(SampleOfflineRegion, StandAloneResampling) {
  Grey g(256, 256);
  g.at(0, 0) = 0;
  // The picture does not matter here; a sample is needed to call the member.
  Offline o(g);
  unsigned char in[4] = {10, 20, 30, 40};
  float same[4];
  o->cimg_scale(in, 2, 2, same, 2, 2);
  EXPECT_EQ(std::vector<float>(same, same + 4), (std::vector<float>{10, 20, 30, 40}));
  float zeros[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  // A source without pixels may be null. The target is filled with 0, which the ones put there
  // beforehand make visible.
  o->cimg_scale(nullptr, 0, 0, zeros, 3, 3);
  EXPECT_EQ(std::vector<float>(zeros, zeros + 9), std::vector<float>(9, 0));
  float untouched[1] = {7};
  o->cimg_scale(in, 2, 2, untouched, 0, 0);
  EXPECT_EQ(untouched[0], 7);
}

TEST(SampleOffline, MedianFilters) {
  Grey g(256, 256);
  g.at(0, 0) = 0;
  Offline o(g);
  std::vector<unsigned char> img((size_t)256 * 256, 255);
  // A single dark pixel is never the median of 9 or 25 values, so it disappears wherever the
  // window is centred on it.
  img[5 * 256 + 5] = 0;
  img[2 * 256 + 2] = 0;
  img[0] = 0; // border pixels are never centres
  std::vector<unsigned char> a = img, b = img, c = img;
  o->median_filter3x3(a);
  EXPECT_EQ(a[5 * 256 + 5], 255);
  EXPECT_EQ(a[2 * 256 + 2], 255);
  EXPECT_EQ(a[0], 0);
  o->median_filterGeneral(b, 3, 3);
  EXPECT_EQ(a, b);
  o->median_filter5x5(c);
  EXPECT_EQ(c[5 * 256 + 5], 255);
  EXPECT_EQ(c[2 * 256 + 2], 0); // 5 x 5 centres start at 3
}

} // namespace

namespace {

// Large images as a request carries them (stored deflate: quick to make).
template <typename Pixel>
std::unique_ptr<SampleOffline> sampleOf(uint32_t w, uint32_t h, Pixel pixel) {
  return std::unique_ptr<SampleOffline>(
      new SampleOffline(hostile::base64(hostile::png(w, h, pixel)).c_str(), kPlain.c_str()));
}

TEST(SampleOfflineBounds, ReadingLimits) {
  const int C = SampleOffline::kMaxComponents;
  // Dots are numbered row by row, 64 to a row: pixel (8, 4) is dot 64 + 2 = 66. The picture holds
  // 4096 dots, so C + 1 must not exceed that. The gaps keep neighbours from joining into one
  // component.
  auto dots = [](int n) {  // n isolated dots, 4 pixels apart
    return sampleOf(256, 256, [n](uint32_t x, uint32_t y) {
      return x % 4 == 0 && y % 4 == 0 && (int)((y / 4) * 64 + x / 4) < n ? 0 : 255;
    });
  };
  // n must not exceed 1024, half the picture; beyond that the light pixels would be the rarer ones
  // and become the ink.
  auto columns = [](int n) {  // one component of n columns of 2048 pixels
    return sampleOf(2048, 2048, [n](uint32_t x, uint32_t) { return (int)x < n ? 0 : 255; });
  };
  // Rounds down to whole columns, so this many stay within the limit and one more goes past it.
  const int most = (int)(SampleOffline::kMaxComponentPoints / 2048);
  struct Case {
    const char *name;
    std::unique_ptr<SampleOffline> s;
    bool over;
    int components;
  } cases[] = {
      {"as many components as the parser takes", dots(C), false, C},
      {"one component more", dots(C + 1), true, 0},
      {"ink pixels up to the limit", columns(most), false, 1},
      {"one column more", columns(most + 1), true, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.s->over_limit, c.over);
    // A sample over the limit is still constructed, with the flag set and no components, where an
    // unreadable image ends the process.
    EXPECT_EQ(c.s->nPrimitives(), c.components);
  }
}

// True for an ink pixel with a light pixel among its eight neighbours or lying on the edge of the
// picture.
bool onOutline(SampleOffline *s, const Punto &p) {
  int x = (int)p.x, y = (int)p.y;
  if (s->pixels[y][x] > 254) return false;
  for (int dy = -1; dy <= 1; dy++)
    for (int dx = -1; dx <= 1; dx++) {
      int X = x + dx, Y = y + dy;
      if (X < 0 || Y < 0 || X >= s->width || Y >= s->height || s->pixels[Y][X] > 254) return true;
    }
  return false;
}

TEST(SampleOfflineBounds, DistancePointsWithinTheirBudget) {
  // Within the budget every component keeps all its points for the search.
  auto few = sampleOf(600, 300, [](uint32_t x, uint32_t y) {
    return (x % 200 < 150 && y >= 20 && y < 170) ? 0 : 255;  // 3 squares of 150 x 150
  });
  ASSERT_EQ(few->nPrimitives(), 3);
  // An empty distance_points means that the search uses the component's full list of points.
  for (int i = 0; i < 3; i++) EXPECT_TRUE(few->getPrimitive(i)->distance_points.empty());

  // 900 squares of 40 x 40 would visit 480,600 points: each hands at most
  // its share of the budget, taken from its outline.
  auto many = sampleOf(1800, 1800, [](uint32_t x, uint32_t y) { return x % 60 < 40 && y % 60 < 40 ? 0 : 255; });
  ASSERT_EQ(many->nPrimitives(), 900);
  const size_t share = (size_t)(SampleOffline::kDistancePoints / 900);
  long long total = 0;
  for (int i = 0; i < 900; i++) {
    const std::vector<Punto> &d = many->getPrimitive(i)->distance_points;
    ASSERT_FALSE(d.empty());
    EXPECT_LE(d.size(), share);
    for (const Punto &p : d) EXPECT_TRUE(onOutline(many.get(), p));
    total += (long long)d.size();
  }
  EXPECT_LE(total, SampleOffline::kDistancePoints);
  // Squares 0 and 30 stand side by side 20 pixels apart (columns 39 and 60).
  EXPECT_NEAR(many->primitive_distance(0, 30), 21, 1.0);
  // The points are real ink pixels, so thinning them out can only lengthen the distance: never
  // below 60 - 39 = 21, and by at most 1 above it.
  EXPECT_GE(many->primitive_distance(0, 30), 21);
}

} // namespace
