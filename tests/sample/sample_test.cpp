/*
 * Tests the logic that Sample shares between its subclasses, using a stub whose primitives are
 * bare boxes and whose distances come from a table. The distance tests follow one order: fill the
 * table with setDist, call compute_primitives_distances to build the normalised matrix, then query
 * it through getDist, getDistList, visibility, group_penalty or get_close_primitives. Others cover
 * the symbol and structure restrictions, the reference symbol size, cell regions and image output,
 * and one checks point counting on Primitive directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "math/sample/connected_component.h"
#include "math/sample/sample.h"

namespace {

// A sample of box-only primitives with a given table of primitive distances.
class BoxSample : public Sample {
public:
  // Filled by the constructor and not resized afterwards; getPrimitive hands out pointers into
  // this vector, which growth would invalidate.
  std::vector<ConnectedComponent> prims;
  // Raw distances, before normalisation. FLT_MAX stands for a pair that cannot see each other,
  // since not_visible below reports no obstacle.
  std::vector<std::vector<float>> dist;

  // Boxes are {x1, y1, x2, y2} with both corners inside. Pairs start at distance 1 until setDist
  // changes them.
  explicit BoxSample(std::vector<std::vector<int>> boxes) {
    for (auto &b : boxes) {
      ConnectedComponent c;
      c.x1 = b[0];
      c.y1 = b[1];
      c.x2 = b[2];
      c.y2 = b[3];
      prims.push_back(c);
    }
    dist.assign(prims.size(), std::vector<float>(prims.size(), 1.0f));
  }
  ~BoxSample() override { free_common(); }

  // Writes both halves to keep the table symmetric. A change after compute_primitives_distances
  // shows up once that is called again.
  void setDist(int i, int j, float d) { dist[i][j] = dist[j][i] = d; }

  bool not_visible(int, int, Punto *, Punto *) override { return false; }
  Primitive *getPrimitive(int i) override { return &prims[i]; }
  int nPrimitives() override { return (int)prims.size(); }
  float getAVGpoints() override { return 0; }
  float baseline_projection_mean(bool *) override { return 0; }
  float primitive_distance(int i, int j) override { return dist[i][j]; }
  void print() override {}
  std::string getSampleType() override { return "TEST"; }
};

// Box of w x h at the origin.
std::vector<int> box(int w, int h) { return {0, 0, w - 1, h - 1}; }

TEST(SampleRestrictions, Defaults) {
  BoxSample s({});
  EXPECT_FALSE(s.hasSymbolsInfo());
  EXPECT_TRUE(s.hasStructureInfo());
  EXPECT_TRUE(s.checkConstrainedStruct(std::string("Fraction")));
  EXPECT_FALSE(s.checkConstrainedStruct(std::string("Chemistry")));
  EXPECT_TRUE(s.checkConstrainedStruct(std::string("")));
  EXPECT_EQ(s.allowed_structures.size(), 6u);
  EXPECT_EQ(s.get_grammar(), "");
}

TEST(SampleRestrictions, Structure) {
  BoxSample s({});
  // Replaces the six defaults, so Fraction is refused from here on; set_symbols_info, in contrast,
  // adds to its list.
  s.set_structure_info("Matrix");
  EXPECT_TRUE(s.checkConstrainedStruct(std::string("Matrix")));
  EXPECT_TRUE(s.checkConstrainedStruct(std::string("")));
  EXPECT_FALSE(s.checkConstrainedStruct(std::string("Fraction")));
  s.set_structure_info("");
  EXPECT_FALSE(s.hasStructureInfo());

  // Rule type letters.
  s.set_structure_info("sub,below");
  for (char c : {'H', 'S', 'B', 'V', 'e'})
    EXPECT_TRUE(s.checkConstrainedStruct(c)) << c;
  for (char c : {'P', 'I', 'M', 'X'})
    EXPECT_FALSE(s.checkConstrainedStruct(c)) << c;
  s.set_structure_info("a,");
  EXPECT_TRUE(s.checkConstrainedStruct('X')); // the empty name is a key
}

TEST(SampleRestrictions, KeptStructureAnswersFollowTheNameAndTheList) {
  // The answers are kept by the name's address: the same string object asked
  // again after the list changed, or holding another name, gets a new one.
  BoxSample s({});
  std::string name = "Fraction";
  EXPECT_TRUE(s.checkConstrainedStruct(name));
  s.set_structure_info("Matrix");
  EXPECT_FALSE(s.checkConstrainedStruct(name));
  // Same object, new content: an answer looked up by address alone would still say no.
  name = "Matrix";
  EXPECT_TRUE(s.checkConstrainedStruct(name));
  name = "Matrix2";
  EXPECT_FALSE(s.checkConstrainedStruct(name));
}

TEST(SampleRestrictions, Symbols) {
  BoxSample s({});
  s.set_symbols_info("a,,b");
  // Three entries, because the empty text between the commas counts as a name.
  EXPECT_EQ(s.allowed_symbols.size(), 3u);
  EXPECT_TRUE(s.checkConstrainedSymbol(""));
  EXPECT_TRUE(s.checkConstrainedSymbol("a"));
  EXPECT_TRUE(s.checkConstrainedSymbol("none"));
  EXPECT_FALSE(s.checkConstrainedSymbol("c"));
  s.set_symbols_info(" c"); // no trimming; calls accumulate
  EXPECT_TRUE(s.checkConstrainedSymbol(" c"));
  EXPECT_FALSE(s.checkConstrainedSymbol("c"));
  EXPECT_EQ(s.allowed_symbols.size(), 4u);

  BoxSample e({});
  e.set_symbols_info("");
  EXPECT_FALSE(e.hasSymbolsInfo());
  EXPECT_TRUE(e.checkConstrainedSymbol("none"));
}

TEST(SampleRestrictions, RestrictedGrammarAddsItsList) {
  BoxSample s({});
  s.set_symbols_info("\\alpha");
  s.set_grammar("quorvinta");
  EXPECT_EQ(s.get_grammar(), "quorvinta");
  // The size after both calls: the grammar adds its names to those set before instead of replacing
  // them.
  EXPECT_EQ(s.allowed_symbols.size(), 67u);
  for (const char *n : {"-", "\\frac", "lpar", "\\theta", "z", "equal"})
    EXPECT_TRUE(s.checkConstrainedSymbol(n)) << n;
  for (const char *n : {"1", "2", "comma"})
    EXPECT_FALSE(s.checkConstrainedSymbol(n)) << n;
  BoxSample o({});
  o.set_grammar("other");
  EXPECT_FALSE(o.hasSymbolsInfo());
}

TEST(SampleRefSymbol, FromPrimitiveBoxes) {
  struct Case {
    // The size blends three integer parts, not just the mean: for the first row the means are 20
    // and 15, but 21 and 16 are expected. The result is kept at 1 or more, so it can serve as a
    // divisor.
    std::vector<std::vector<int>> boxes;
    int w, h;
  } cases[] = {
      {{box(10, 20), box(30, 10)}, 21, 16},
      {{box(1, 10)}, 1, 7},   // aspect 0.1: the mean falls back to all
      {{}, 1, 1},             // no primitives
      {{box(1, 1)}, 1, 1},    // (1 + 1 + 0) / 3 = 0 becomes 1
      {{box(4, 4), box(8, 8), box(12, 12)}, 8, 8},
  };
  for (const Case &c : cases) {
    BoxSample s(c.boxes);
    s.detRefSymbol();
    EXPECT_EQ(s.ref_width, c.w) << c.boxes.size();
    EXPECT_EQ(s.ref_height, c.h) << c.boxes.size();
  }
}

TEST(SampleRefSymbol, FromConfidentSymbolCells) {
  BoxSample s({box(10, 20), box(30, 10), box(2, 2)});
  // Start values that no box here would produce, so that an untouched size can be recognised.
  s.ref_width = 5;
  s.ref_height = 6;
  TableCYK t(3, 2);
  // Nothing confident: the size stays.
  CellCYK *weak = new CellCYK(2, 3);
  s.setRegion(weak, 0);
  weak->hyps[0] = new Hypothesis(1, -1, weak, 0);
  // 0.9 * 0.5 = 0.45 is more than the 0.6 * 0.6 = 0.36 of the cell below, yet this one must not
  // count: the two probabilities are not judged by their product.
  weak->hyps[0]->classProb = 0.9f;
  weak->hyps[0]->segProb = 0.5f;
  weak->noTermList.push_back(0);
  t.add(1, weak, -1);
  s.detRefSymbol(&t);
  EXPECT_EQ(s.ref_width, 5);
  EXPECT_EQ(s.ref_height, 6);

  // The second listed hypothesis of a cell is confident: the cell counts.
  CellCYK *c = new CellCYK(2, 3);
  std::vector<int> both = {0, 1};
  s.setRegion(c, &both);
  c->hyps[1] = new Hypothesis(1, -1, c, 1);
  // Hypothesis 1 is listed first and gets no probabilities here, so the search has to go on to the
  // second entry.
  c->noTermList.push_back(1);
  c->hyps[0] = new Hypothesis(1, -1, c, 0);
  c->hyps[0]->classProb = 0.6f;
  c->hyps[0]->segProb = 0.6f;
  c->noTermList.push_back(0);
  t.add(2, c, -1);
  s.detRefSymbol(&t);
  // One record of 30 x 20: mean 30 x 20, median 30 x 20, b = (int)(0.9 * 24).
  EXPECT_EQ(s.ref_width, (30 + 30 + 21) / 3);
  EXPECT_EQ(s.ref_height, (20 + 20 + 21) / 3);
}

TEST(SampleRegion, CellBoxes) {
  BoxSample s({{0, 5, 10, 20}, {-3, 7, 4, 30}, {100, 100, 101, 101}});
  CellCYK c(1, 3);
  s.setRegion(&c, 1);
  EXPECT_TRUE(c.members[1]);
  EXPECT_EQ(c.x1, -3);
  EXPECT_EQ(c.y2, 30);
  CellCYK u(1, 3);
  std::vector<int> l = {0, 1};
  s.setRegion(&u, &l);
  // The union of both boxes, each side taken from whichever primitive reaches further: left and
  // bottom from 1, top and right from 0.
  EXPECT_EQ(u.x1, -3);
  EXPECT_EQ(u.y1, 5);
  EXPECT_EQ(u.x2, 10);
  EXPECT_EQ(u.y2, 30);
  EXPECT_FALSE(u.members[2]);
  CellCYK e(1, 3);
  std::vector<int> none;
  s.setRegion(&e, &none);
  // No primitives leave the inverted empty box.
  EXPECT_EQ(e.x1, INT_MAX);
  EXPECT_EQ(e.y2, -INT_MAX);
  int arr[] = {2};
  CellCYK a(1, 3);
  s.setRegion(&a, arr, 1);
  EXPECT_EQ(a.x1, 100);
}

TEST(SampleDistances, NormalisedMatrixAndNeighbours) {
  BoxSample s({box(1, 1), box(1, 1), box(1, 1), box(1, 1)});
  s.setDist(0, 1, 12);
  s.setDist(0, 2, 50001);   // above 10000 once normalised
  s.setDist(0, 3, FLT_MAX); // cannot see each other
  s.setDist(1, 2, 5);
  s.setDist(1, 3, 5);
  s.setDist(2, 3, 7.5f);
  // Distances are divided by the diagonal of the reference size, sqrt(3 * 3 + 4 * 4) = 5. So 12
  // becomes 2.4, while 50001 becomes 10000.2, passes the cutoff and is treated as infinite.
  s.compute_primitives_distances(3, 4);
  EXPECT_FLOAT_EQ(s.norm_factor, 5);
  EXPECT_FLOAT_EQ(s.infinite_distance, FLT_MAX / 5);
  EXPECT_FLOAT_EQ(s.getDist(0, 1), 2.4f);
  EXPECT_EQ(s.getDist(0, 2), s.infinite_distance);
  EXPECT_EQ(s.getDist(3, 0), s.infinite_distance);
  EXPECT_EQ(s.getDist(2, 2), 0);
  EXPECT_EQ(s.getDist(2, 1), s.getDist(1, 2));
  // Neighbours are sorted by distance and infinite ones are left out: 0 sees just 1, and 1 has 2
  // and 3 at 1.0 ahead of 0 at 2.4.
  EXPECT_EQ(*s.getDistList(0), (std::vector<int>{1}));
  EXPECT_EQ(*s.getDistList(1), (std::vector<int>{2, 3, 0})); // ties by index
  EXPECT_EQ(*s.getDistList(3), (std::vector<int>{1, 2}));

  std::vector<int> all = {0, 1, 2, 3};
  // 0 and 3 do not see each other but are linked through 1. Without 1 in the set the link is gone
  // and the check fails.
  EXPECT_TRUE(s.visibility(&all));
  std::vector<int> apart = {0, 3};
  EXPECT_FALSE(s.visibility(&apart));
}

TEST(SampleDistances, EmptySample) {
  BoxSample s({});
  s.detRefSymbol();
  s.compute_primitives_distances(s.ref_width, s.ref_height);
  EXPECT_EQ(s.nPrimitives(), 0);
  EXPECT_FLOAT_EQ(s.norm_factor, sqrtf(2));
}

TEST(SampleDistancesDeath, GetDistOutOfRange) {
  BoxSample s({box(1, 1), box(1, 1)});
  s.compute_primitives_distances(1, 1);
  // Runs in a child process, as the call ends the program. The message is a regular expression,
  // hence the escaped parentheses.
  EXPECT_EXIT(s.getDist(-1, 0), testing::ExitedWithCode(255),
              "ERROR: primitive id out of range in getDist\\(-1,0\\)");
  EXPECT_EXIT(s.getDist(0, 2), testing::ExitedWithCode(255),
              "ERROR: primitive id out of range in getDist\\(0,2\\)");
}

TEST(SampleDistances, GroupPenalty) {
  BoxSample s({box(1, 1), box(1, 1), box(1, 1), box(1, 1)});
  for (int i = 0; i < 4; i++)
    for (int j = i + 1; j < 4; j++)
      s.setDist(i, j, FLT_MAX);
  s.setDist(0, 1, 3);
  s.setDist(0, 2, 2);
  s.setDist(1, 2, 1);
  // A reference size of 1 by 0 has diagonal 1, so the table values stay as they are.
  s.compute_primitives_distances(1, 0);
  CellCYK a(1, 4), b(1, 4), far(1, 4);
  a.members[0] = a.members[1] = true;
  b.members[2] = true;
  far.members[3] = true;
  EXPECT_FLOAT_EQ(s.group_penalty(&a, &b), 1);
  EXPECT_EQ(s.group_penalty(&a, &far), s.infinite_distance);
}

// A sample whose distance computation is stopped after a number of pairs.
class StoppedSample : public BoxSample {
public:
  using BoxSample::BoxSample;
  // Passed by address to compute_primitives_distances, and raised from inside the computation by
  // primitive_distance.
  std::atomic<bool> stop{false};
  int pairsLeft = -1;
  float primitive_distance(int i, int j) override {
    // Negative means never stop. With 12, twelve calls count down to 0 and the thirteenth raises
    // the flag, though it still returns its distance. The counter is then -1, so the flag is
    // raised once per run.
    if (pairsLeft >= 0 && pairsLeft-- == 0)
      stop = true;
    return BoxSample::primitive_distance(i, j);
  }
};

// The penalty of every pair of cells over seven primitives is the least
// finite distance between a member of one and another member of the other,
// with distances tied, out of sight, and cells sharing members; likewise
// after a stopped computation, which leaves the matrix partly measured.
TEST(SampleDistances, GroupPenaltyOfEveryPairOfCells) {
  const int n = 7;
  StoppedSample s(std::vector<std::vector<int>>(n, box(1, 1)));
  // Values run from 1 to 11 for 21 pairs, so ties are certain.
  for (int i = 0; i < n; i++)
    for (int j = i + 1; j < n; j++)
      s.setDist(i, j, (float)((i * 5 + j * 3) % 11 + 1));
  s.setDist(0, 6, FLT_MAX);
  s.setDist(2, 5, FLT_MAX);
  s.setDist(1, 4, FLT_MAX);
  auto brute = [&](int am, int bm) {
    float r = s.infinite_distance;
    // The i != j test matters for cells that share a member: the zero distance of a primitive to
    // itself would otherwise win.
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++)
        if ((am >> i & 1) && (bm >> j & 1) && i != j && s.getDist(i, j) < s.infinite_distance)
          r = std::min(r, s.getDist(i, j));
    return r;
  };
  auto cell = [&](int bits) {
    std::unique_ptr<CellCYK> c(new CellCYK(1, n));
    for (int i = 0; i < n; i++)
      c->members[i] = bits >> i & 1;
    return c;
  };
  for (int stopAfter : {-1, 12}) {
    // Both are reset for every round, because a stopped run leaves the flag raised and the counter
    // used up.
    s.stop = false;
    s.pairsLeft = stopAfter;
    s.compute_primitives_distances(1, 0, &s.stop);
    for (int am = 1; am < 1 << n; am++) {
      auto a = cell(am);
      for (int bm = 1; bm < 1 << n; bm++) {
        auto b = cell(bm);
        ASSERT_EQ(s.group_penalty(a.get(), b.get()), brute(am, bm))
            << "stopped after " << stopAfter << " cells " << am << ", " << bm;
      }
    }
  }
}

TEST(SampleDistances, ClosePrimitives) {
  BoxSample s({box(1, 1), box(1, 1), box(1, 1), box(1, 1), box(1, 1)});
  s.setDist(3, 0, 1.0f);
  s.setDist(3, 1, 5.0f);
  s.setDist(3, 2, 1.5f);
  s.setDist(0, 1, 0.5f);
  s.setDist(2, 1, 0.1f);
  s.setDist(3, 4, 0.1f); // index above n: never listed
  s.compute_primitives_distances(1, 0);
  std::vector<std::pair<float, int>> out;
  s.get_close_primitives(3, &out, 2.0f);
  // Primitive 1 is 5.0 away from 3, beyond the limit of 2.0, so it gets in through closer
  // primitives and not directly. It comes after 2 at the same 1.5, so ties are not in index order
  // here.
  std::vector<std::pair<float, int>> want = {{1.0f, 0}, {1.5f, 2}, {1.5f, 1}};
  EXPECT_EQ(out, want);
}

TEST(SampleDistances, AveragePrimitiveSize) {
  BoxSample s({box(10, 20), box(30, 10)});
  float w, h;
  s.getAVG_primitive_size(&w, &h);
  EXPECT_FLOAT_EQ(w, 20);
  EXPECT_FLOAT_EQ(h, 15);
}

// The count of points at or before a corner agrees with a walk over the
// points: ties on either edge, repeated x, a NaN coordinate, no points, and a
// point list that grows between two counts.
TEST(PrimitivePoints, CountAtOrBeforeACornerAsAWalk) {
  const float nan = std::nanf("");
  std::vector<std::vector<Punto>> sets = {
      {},
      {Punto(3, 3)},
      {Punto(0, 9), Punto(5, 1), Punto(5, 7), Punto(2, 2), Punto(9, 0), Punto(5, 5), Punto(1, 8)},
      {Punto(4, 4), Punto(nan, 1), Punto(2, nan), Punto(1, 1)},
  };
  // The corner {5, 4.5f} splits the points tied at x = 5: in the third set (5,1) and (2,2) count,
  // (5,5) and (5,7) do not. Comparisons with NaN are false, so a NaN on either side counts
  // nothing.
  const float corners[][2] = {{-1, -1}, {0, 9}, {5, 5}, {5, 4.5f}, {4.9f, 100}, {100, 100},
                              {nan, 5}, {5, nan}};
  for (size_t k = 0; k < sets.size(); k++) {
    Primitive p;
    p.points = sets[k];
    // The second round repeats the counts after 20 points were added, so anything remembered from
    // the first round must be renewed.
    for (int round = 0; round < 2; round++) {
      for (const auto &c : corners) {
        int walk = 0;
        for (const Punto &q : p.points)
          walk += q.x <= c[0] && q.y <= c[1];
        EXPECT_EQ(p.countAtOrBefore(c[0], c[1]), walk)
            << "set " << k << " round " << round << " corner " << c[0] << "," << c[1];
      }
      for (int i = 0; i < 20; i++) // grows past its old storage
        p.points.push_back(Punto((float)(i % 7), (float)(i % 5)));
    }
  }
}

TEST(SampleImage, PgmAndUnwritablePath) {
  BoxSample s({});
  s.width = 3;
  s.height = 2;
  // An array of height rows, each width long. getPixel takes x first, so getPixel(2, 1) reads
  // pixels[1][2].
  s.pixels = new int *[2];
  s.pixels[0] = new int[3]{0, 255, 7};
  s.pixels[1] = new int[3]{255, 0, 100};
  EXPECT_EQ(s.getPixel(2, 1), 100);
  EXPECT_EQ(s.dimX(), 3);
  EXPECT_EQ(s.dimY(), 2);
  std::string path = testing::TempDir() + "sample_image.pgm";
  s.save_img(path.c_str());
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_EQ(ss.str(), "P2\n3 2\n255\n   0 255   7\n 255   0 100\n");
  std::remove(path.c_str());

  testing::internal::CaptureStderr();
  // A file that cannot be opened costs a warning on stderr, and the sample stays usable.
  s.save_img("/nonexistent-dir/x.pgm");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "WARNING: Error creating file '/nonexistent-dir/x.pgm'\n");
  EXPECT_EQ(s.getOutDot(), nullptr);
  EXPECT_TRUE(s.isRelation("Sup"));
  EXPECT_FALSE(s.isRelation("Right"));
}

} // namespace
