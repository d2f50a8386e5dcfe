// The spatial-relation model: pair features, reading the model and category
// texts, distances and probabilities of small worked pairs, and the cache.
#include <cfloat>
#include <cmath>

#include "sparel_fixture.h"

using namespace sparel_test;

namespace {

// ---------------------------------------------------------------------------
// Features

struct FeatureCase {
  const char *name;
  int a[4], b[4];
  float f[9];
};

TEST(PairFeatures, WorkedPairs) {
  const FeatureCase cases[] = {
      {"side by side", {0, 0, 9, 9}, {10, 0, 19, 9},
       {0, -1, 0.1f, 1, 1, -0.9f, 0, 0, 0}},
      {"x squared", {0, 10, 9, 19}, {10, 0, 14, 4},
       {0.25f, -0.375f, 0.05f, 0.5f, 0.25f, -0.95f, -0.5f, -0.75f, 0}},
      {"inside a root", {0, 0, 19, 19}, {5, 5, 14, 14},
       {0.5f, 0, -0.7f, 0.25f, -0.25f, -0.7f, 0.25f, -0.25f, 1}},
      {"corner overlap", {0, 0, 9, 9}, {5, 5, 14, 14},
       {0, -1 / 3.f, -4 / 15.f, 1 / 3.f, 1 / 3.f, -4 / 15.f, 1 / 3.f, 1 / 3.f, 0.25f}},
      // One pixel high boxes: the joint height is 1 only when they share a row.
      {"flat row", {0, 3, 4, 3}, {6, 3, 8, 3},
       {0, -5, 2, 6, 4, 0, 0, 0, 0}},
  };
  for (const FeatureCase &c : cases) {
    float f[9];
    pairFeatures(c.a, c.b, f);
    for (int i = 0; i < 9; i++)
      EXPECT_NEAR(f[i], c.f[i], 1e-6) << c.name << " f" << i;
  }
}

TEST(PairFeatures, OverlapShareIsSymmetricAndOverTheSmallerBox) {
  int big[4] = {0, 0, 19, 9}, small[4] = {15, 5, 24, 14}, apart[4] = {30, 0, 31, 1};
  // 5 x 5 of the 10 x 10 box.
  EXPECT_FLOAT_EQ(boxOverlapShare(big, small), 0.25f);
  EXPECT_FLOAT_EQ(boxOverlapShare(small, big), 0.25f);
  EXPECT_EQ(boxOverlapShare(big, apart), 0.0f);
  // Touching edges share one column.
  int edge[4] = {19, 0, 28, 9};
  EXPECT_FLOAT_EQ(boxOverlapShare(big, edge), 0.1f);
}

TEST(PairFeatures, RelationNames) {
  const char *names[] = {"Right", "BelowRight", "AboveRight", "Below", "Overlap",
                         "AboveLeft", "Above", "BelowLeft", "Left"};
  for (int r = 0; r < 9; r++) {
    EXPECT_STREQ(spaRelationName(r), names[r]);
    EXPECT_EQ(spaRelationIndex(names[r]), r);
  }
  EXPECT_EQ(spaRelationName(9), nullptr);
  EXPECT_EQ(spaRelationIndex("right"), -1);
}

// ---------------------------------------------------------------------------
// Reading the texts

class SpaRelLoad : public ::testing::Test {
protected:
  TestConfig cfg;
  float x[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  std::string rec(const char *a, const char *r, const char *b, float mean0, float var) {
    Gauss g = gaussAt(x, var);
    g.mean[0] = mean0;
    return record(a, r, b, g);
  }
};

TEST_F(SpaRelLoad, RecordsFillTheirSlotsInOrder) {
  std::string text = rec("SymA", "Right", "Exp", 1, 0.5f) +
                     rec("Exp", "Below", "SymB", 2, 1e-08f) +
                     rec("Cell", "Above", "Anything", 3, 0.25f) +
                     rec("SymA", "Right", "Exp", 4, 0.75f);
  auto m = model(&cfg, text, "");
  std::map<std::string, int> ids = {{"SymA", 0}, {"Exp", 1}, {"SymB", 2},
                                    {"Cell", 3}, {"Anything", 4}};
  EXPECT_EQ(m->categoryIds, ids);
  EXPECT_EQ(m->expCategory, 1);
  EXPECT_EQ(m->cellCategory, 3);

  // The later record of a slot wins.
  EXPECT_TRUE(m->pairFilled[0][1][SpaRel::Right]);
  EXPECT_FLOAT_EQ(m->pairModel[0][1][SpaRel::Right][0][0], 4);
  EXPECT_FLOAT_EQ(m->pairModel[0][1][SpaRel::Right][0][1], 0.75f);
  EXPECT_FLOAT_EQ(m->pairModel[0][1][SpaRel::Right][8][0], 8);
  // A variance below the floor is stored as the floor.
  EXPECT_TRUE(m->pairFilled[1][2][SpaRel::Below]);
  EXPECT_FLOAT_EQ(m->pairModel[1][2][SpaRel::Below][0][1], kD);
  // "Cell" records fill the cell block whatever their second category.
  EXPECT_TRUE(m->cellFilled[SpaRel::Above]);
  EXPECT_FLOAT_EQ(m->cellModel[SpaRel::Above][0][0], 3);
  EXPECT_FALSE(m->pairFilled[3][4][SpaRel::Above]);
  // Nothing else is filled.
  int filled = 0;
  for (auto &p : m->pairFilled)
    for (auto &q : p)
      for (bool r : q)
        filled += r;
  EXPECT_EQ(filled, 2);
  for (int r = 0; r < 9; r++)
    EXPECT_EQ(m->cellFilled[r], r == SpaRel::Above) << r;
}

TEST_F(SpaRelLoad, ABrokenRecordEndsTheReadingAndFillsNothing) {
  const std::string good = rec("Exp", "Right", "Cell", 1, 1);
  const std::string tails[] = {
      // cut short by the end
      "Exp Left Cell 1 2 3\n",
      // a word where a number belongs
      "Exp Left Cell 1 2 zero 4 " + rec("Late", "Right", "Exp", 1, 1),
  };
  for (const std::string &tail : tails) {
    auto m = model(&cfg, good + tail, "");
    EXPECT_TRUE(m->pairFilled[0][1][SpaRel::Right]) << tail;
    EXPECT_FALSE(m->pairFilled[0][1][SpaRel::Left]) << tail;
    EXPECT_EQ(m->categoryIds.count("Late"), 0u) << tail;
  }
}

TEST_F(SpaRelLoad, FatalTexts) {
  std::string ok = rec("Exp", "Right", "Cell", 1, 1);
  EXPECT_EXIT(SpaRel(&cfg, kA, kB, kC, kD, kE, nullptr, ""),
              testing::ExitedWithCode(255), "^Error loading sparels model\n$");
  EXPECT_EXIT(SpaRel(&cfg, kA, kB, kC, kD, kE, ok.c_str(), nullptr),
              testing::ExitedWithCode(255), "^Error loading categories in sparels\n$");
  EXPECT_EXIT(model(&cfg, ok + "Exp Sideways Cell 1 1\n", ""),
              testing::ExitedWithCode(255), "^Error: unexpected relation Sideways\n$");

  // 33 names fit the tables; the 34th ends the start.
  std::string full;
  for (int i = 0; i < 33; i += 1)
    full += rec(("C" + std::to_string(i)).c_str(), "Right",
                ("C" + std::to_string(i)).c_str(), 0, 1);
  testing::internal::CaptureStderr();
  auto m = model(&cfg, full, "");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(m->categoryIds.size(), 33u);
  EXPECT_TRUE(m->pairFilled[32][32][SpaRel::Right]);
  EXPECT_EXIT(model(&cfg, full + rec("C0", "Right", "C33", 0, 1), ""),
              testing::ExitedWithCode(255),
              "^Error: too many categories in sparels model: 'C33' would be "
              "number 34, the model holds 33\n$");
}

TEST_F(SpaRelLoad, CategoryListsOfClasses) {
  std::string text;
  for (const char *c : {"Number", "SymC", "i", "SymAC", "LetCap", "Exp", "Cell"})
    text += rec(c, "Right", c, 0, 1);
  const char *cats = "0 Number SymC END\n"
                     "i i SymAC END\n"
                     "\\triangle LetCap Number END\n"
                     "x SymC END\n"
                     "b SymC Bogus END\n"
                     "nosuch SymC Number END\n"
                     "a Number";
  testing::internal::CaptureStderr();
  auto m = model(&cfg, text, cats);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "WARNING: unexpected category 'Bogus'\n"
                 "WARNING: Class 'nosuch' doesn't appear in symbols database\n"
                 "WARNING: Class 'nosuch' doesn't appear in symbols database\n");

  struct Case {
    const char *cls;
    std::vector<int> cats;
  } cases[] = {
      {"0", {0, 1}},         {"i", {2, 3}}, {"\\triangle", {4, 0}},
      {"x", {1}},            {"b", {1}},    {"a", {0}},
      {"cdots", {}},         {"none", {}},
  };
  for (const Case &c : cases) {
    std::vector<int> got;
    m->getGroup(cfg.keyClase(c.cls), &got);
    EXPECT_EQ(got, c.cats) << c.cls;
  }
  EXPECT_EQ((int)m->classCategories.size(), cfg.getNClases());

  for (int bad : {-1, cfg.getNClases()}) {
    std::vector<int> got = {7};
    testing::internal::CaptureStderr();
    m->getGroup(bad, &got);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, std::vector<int>{7});
    EXPECT_EQ(err.rfind("WARNING: unexpected sym '", 0), 0u) << err;
    EXPECT_EQ(err.substr(err.size() - 2), "'\n");
  }
}

TEST_F(SpaRelLoad, ExpAndCellMissingFromTheModel) {
  testing::internal::CaptureStderr();
  auto m = model(&cfg, rec("Sym", "Right", "Sym", 0, 1), "x Sym END\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "WARNING: unexpected category 'Exp'\n"
            "WARNING: unexpected category 'Cell'\n");
  EXPECT_EQ(m->expCategory, -1);
  EXPECT_EQ(m->cellCategory, -1);
}

// ---------------------------------------------------------------------------
// Probabilities

class SpaRelProb : public ::testing::Test {
protected:
  TestConfig cfg;
  InkSample sample;
  std::unique_ptr<Trees> t;

  // Boxes of the worked pair: B directly right of A.
  const int boxA[4] = {0, 0, 9, 9};
  const int boxB[4] = {10, 0, 19, 9};
  float f[9];
  Hypothesis *A = nullptr, *B = nullptr;

  void SetUp() override {
    sample.addBox(0, 0, 9, 9);
    sample.addBox(10, 0, 19, 9);
    sample.finish();
    t.reset(new Trees(&cfg, &sample));
    A = t->sym("x", {0});
    B = t->sym("2", {1});
    pairFeatures(boxA, boxB, f);
    base = record("Exp", "Left", "Exp", gaussAt(f, 1)) +
           record("Cell", "Left", "Cell", gaussAt(f, 1));
  }

  std::vector<double> all(SpaRel &m, Hypothesis *a, Hypothesis *b,
                          bool cellMode = false) {
    std::vector<double> p;
    for (int r = 0; r < 9; r++)
      p.push_back(m.compute_prob(a, b, r, &sample, false, cellMode));
    return p;
  }
  static double likelihood(double d) { return 1.0 / (kC * d * d + 1); }
  static double confidence(double dmin) {
    return 1.0 / (kB * std::max(0.0, dmin - kE) + 1);
  }
  // Exact "Exp" and "Cell" Gaussians of Left, so both names exist.
  std::string base;
  const char *cats = "x Sym END 2 Sym END\n";
};

TEST_F(SpaRelProb, WorkedPairWithTwoRelations) {
  // Right fits exactly; Below lies at distance 0.9; the other seven relations
  // have no Gaussian for this pair and take no part.
  auto m = model(&cfg,
                 base + recordAt("Sym", "Right", "Sym", f, 0) +
                     recordAt("Sym", "Below", "Sym", f, 0.9),
                 cats);
  std::vector<double> p = all(*m, A, B);
  double lBelow = likelihood(0.9);
  EXPECT_NEAR(p[SpaRel::Right], 1 / (1 + lBelow), 1e-6);
  EXPECT_NEAR(p[SpaRel::Below], lBelow / (1 + lBelow), 1e-6);
  for (int r : {1, 2, 4, 5, 6, 7, 8})
    EXPECT_LT(p[r], 1e-30) << r;
  double sum = 0;
  for (double v : p)
    sum += v;
  EXPECT_NEAR(sum, 1, 1e-6);
}

TEST_F(SpaRelProb, ConfidenceFactorOfTheBestDistance) {
  // One relation only: its probability is the factor itself.
  for (double d : {0.5, (double)kE, kE + 1.0, 4.0}) {
    auto m = model(&cfg, base + recordAt("Sym", "Above", "Sym", f, d), cats);
    EXPECT_NEAR(m->compute_prob(A, B, SpaRel::Above, &sample, false, false),
                confidence(d), 2e-6)
        << d;
  }
  EXPECT_NEAR(confidence(kE + 1.0), 1 / (1 + 0.9558199), 1e-7);
}

TEST_F(SpaRelProb, DistanceTermsAreSummedInDouble) {
  // Right and Below share one far feature (a term of 2.5e7); Below also
  // lies 0.95 off in the eight others. Each of those terms is below half a
  // single-precision step there (1), so only a double sum tells them apart.
  Gauss right = gaussAt(f, 1), below = gaussAt(f, 1);
  right.mean[0] = below.mean[0] = (float)(f[0] + 5000 * std::sqrt((double)kA));
  for (int k = 1; k < 9; k++)
    below.mean[k] = (float)(f[k] + 0.95 * std::sqrt((double)kA));
  auto m = model(&cfg, base + record("Sym", "Right", "Sym", right) +
                           record("Sym", "Below", "Sym", below), cats);
  std::vector<double> p = all(*m, A, B);
  EXPECT_GT(p[SpaRel::Right], p[SpaRel::Below]);
}

TEST_F(SpaRelProb, VarianceFloorAppliesToTinyVariances) {
  // A variance of 1e-08 counts as the floor: distance 2 at the floor.
  Gauss g = gaussAt(f, 1);
  g.var[3] = 1e-08f;
  g.mean[3] = (float)(f[3] + 2 * std::sqrt((double)kD * kA));
  auto m = model(&cfg, base + record("Sym", "Right", "Sym", g), cats);
  EXPECT_NEAR(m->compute_prob(A, B, SpaRel::Right, &sample, false, false),
              confidence(2), 1e-5);
}

TEST_F(SpaRelProb, PairsWithoutCategoriesOrGaussians) {
  auto m = model(&cfg, base + recordAt("Sym", "Right", "Sym", f, 0), cats);
  // "cdots" has no categories: every distance is the root of the largest
  // float and the nine share the tiny factor.
  Hypothesis *dots = t->sym("cdots", {1});
  double big = std::sqrt((double)FLT_MAX);
  for (auto pair : {std::make_pair(A, dots), std::make_pair(dots, A)}) {
    std::vector<double> p = all(*m, pair.first, pair.second);
    for (double v : p) {
      EXPECT_EQ(v, p[0]);
      EXPECT_NEAR(v / (confidence(big) / 9), 1, 1e-5);
    }
  }
  // In cell mode without any "Cell" Gaussian of the relation: 1/9 each.
  testing::internal::CaptureStderr();
  auto noCell = model(&cfg, recordAt("Sym", "Right", "Sym", f, 0), cats);
  testing::internal::GetCapturedStderr();
  for (double v : all(*noCell, A, B, true))
    EXPECT_NEAR(v, 1.0 / 9, 1e-7);
  // A combination is "Exp", whose only Gaussian is Exp-Left-Exp.
  Hypothesis *ab = t->comb(A, B);
  EXPECT_LT(m->compute_prob(ab, A, SpaRel::Right, &sample, false, false), 1e-19);
}

TEST_F(SpaRelProb, CellModeUsesTheCellBlockWithoutConfidence) {
  // Every relation beyond the threshold, so outside cell mode the nine sum to
  // less than one.
  std::string text;
  for (int r = 0; r < 9; r++) {
    text += recordAt("Cell", spaRelationName(r), "Cell", f, 2.5 + r);
    text += recordAt("Sym", spaRelationName(r), "Sym", f, 2.5 + r);
  }
  auto m = model(&cfg, base + text, cats);
  for (Hypothesis *b : {B, t->sym("cdots", {1})}) {
    std::vector<double> p = all(*m, A, b, true);
    double sum = 0;
    for (double v : p)
      sum += v;
    EXPECT_NEAR(sum, 1, 1e-6);
    EXPECT_NEAR(p[0] / p[1], likelihood(0) / likelihood(1), 1e-5);
  }
  std::vector<double> p = all(*m, A, B, false);
  double sum = 0;
  for (double v : p)
    sum += v;
  EXPECT_NEAR(sum, confidence(2.5), 1e-6);
}

TEST_F(SpaRelProb, SeveralCategoriesTakeTheBestPairPerRelation) {
  // "0" has P1 P2, "i" has Q1 Q2. Right is best for P1-Q2, Below for P2-Q1.
  Hypothesis *zero = t->sym("0", {0}), *eye = t->sym("i", {1});
  struct { const char *p, *q; double right, below; } pairs[] = {
      {"P1", "Q1", 3, 2.5}, {"P1", "Q2", 1, 3}, {"P2", "Q1", 2, 0.5}, {"P2", "Q2", 4, 5}};
  std::string text = base;
  for (auto &c : pairs)
    text += recordAt(c.p, "Right", c.q, f, c.right) + recordAt(c.p, "Below", c.q, f, c.below);
  auto multi = model(&cfg, text, "0 P1 P2 END i Q1 Q2 END\n");
  auto single = model(&cfg,
                      base + recordAt("S", "Right", "T", f, 1) +
                          recordAt("S", "Below", "T", f, 0.5),
                      "0 S END i T END\n");
  std::vector<double> a = all(*multi, zero, eye), b = all(*single, zero, eye);
  for (int r = 0; r < 9; r++)
    EXPECT_FLOAT_EQ((float)a[r], (float)b[r]) << r;
  EXPECT_GT(a[SpaRel::Below], a[SpaRel::Right]);
}

TEST_F(SpaRelProb, InkShareStretchesOverlapAndAboveLeft) {
  // A's stroke has four points; one lies within B's right and bottom edges.
  InkSample s;
  s.add({Punto(0, 0), Punto(10, 0), Punto(0, 10), Punto(10, 10)});
  s.addBox(0, 0, 4, 4);
  s.add({});
  s.finish();
  Trees tr(&cfg, &s);
  Hypothesis *a = tr.sym("x", {0}), *b = tr.sym("2", {1});
  Hypothesis *empty = tr.sym("x", {2});
  empty->cell->x1 = 0, empty->cell->y1 = 0, empty->cell->x2 = 10, empty->cell->y2 = 10;
  int ba[4] = {0, 0, 10, 10}, bb[4] = {0, 0, 4, 4};
  float x[9];
  pairFeatures(ba, bb, x);

  struct Case {
    const char *name;
    Hypothesis *first;
    double overlap, aboveLeft;      // distances in the model
    double overlapD, aboveLeftD;    // after the ink share
  } cases[] = {
      {"share 1/4", a, 2, 3, 2 * 1.75, 3 * 1.25},
      {"no ink: share 0", empty, 2, 3, 2 * 2, 3 * 1},
      {"at 10 and beyond: unchanged", a, 10.5, 12, 10.5, 12},
  };
  for (const Case &c : cases) {
    auto m = model(&cfg,
                   base + recordAt("Sym", "Right", "Sym", x, 0) +
                       recordAt("Sym", "Overlap", "Sym", x, c.overlap) +
                       recordAt("Sym", "AboveLeft", "Sym", x, c.aboveLeft),
                   cats);
    double lo = likelihood(c.overlapD), la = likelihood(c.aboveLeftD);
    double total = 1 + lo + la;
    EXPECT_NEAR(m->compute_prob(c.first, b, SpaRel::Overlap, &s, false, false),
                lo / total, 1e-6) << c.name;
    EXPECT_NEAR(m->relProbs[SpaRel::AboveLeft], la / total, 1e-6) << c.name;
    EXPECT_NEAR(m->relProbs[SpaRel::Right], 1 / total, 1e-6) << c.name;
  }
}

TEST_F(SpaRelProb, RegionSymbolsStandInForTheRightHandRelations) {
  // A = x2 then x3 (its last region symbol), B right of x3.
  InkSample s;
  s.addBox(0, 0, 9, 9);
  s.addBox(12, 0, 17, 5);
  s.addBox(20, 0, 29, 9);
  s.finish();
  Trees tr(&cfg, &s);
  Hypothesis *x = tr.sym("x", {0}), *e = tr.sym("2", {1}), *b = tr.sym("2", {2});
  Hypothesis *a = tr.comb(x, e);
  auto m = model(&cfg, prototypeModel({"Sym", "Exp"}, 0.05f), cats);
  auto fresh = [&](Hypothesis *p, Hypothesis *q, int r) {
    auto n = model(&cfg, prototypeModel({"Sym", "Exp"}, 0.05f), cats);
    return n->compute_prob(p, q, r, &s, false, false);
  };

  // Without a link the hypothesis itself is measured.
  for (int r = 0; r < 3; r++)
    EXPECT_DOUBLE_EQ(m->compute_prob(a, b, r, &s, true, false), fresh(a, b, r)) << r;
  a->regionLast = e;
  b->regionFirst = nullptr;
  for (int r = 0; r < 9; r++) {
    double expected = r <= 2 ? fresh(e, b, r) : fresh(a, b, r);
    m->clearCache();
    EXPECT_DOUBLE_EQ(m->compute_prob(a, b, r, &s, true, false), expected) << r;
    EXPECT_DOUBLE_EQ(m->compute_prob(a, b, r, &s, false, false), fresh(a, b, r)) << r;
  }
  EXPECT_NE(fresh(e, b, 0), fresh(a, b, 0));
  // The cache key is the linked symbol's box.
  m->compute_prob(a, b, SpaRel::Right, &s, true, false);
  EXPECT_EQ(m->cacheKey.box[0], 12);
  int sym = m->getCategory("Sym");
  uint64_t cats;
  ASSERT_TRUE(SpaRel::packCategories(&sym, 1, &sym, 1, false, &cats));
  EXPECT_EQ(m->cacheKey.cats, cats);
}

TEST_F(SpaRelProb, CacheAnswersTheSamePairUntilCleared) {
  auto m = model(&cfg,
                 base + recordAt("Sym", "Right", "Sym", f, 0) +
                     recordAt("Sym", "Below", "Sym", f, 1),
                 cats);
  double right = m->compute_prob(A, B, SpaRel::Right, &sample, false, false);
  double below = m->relProbs[SpaRel::Below];
  EXPECT_GT(right, below);
  // Change the model behind the cache: the same pair asks nothing new, for
  // any relation and whatever useRegions.
  int sym = m->getCategory("Sym");
  m->pairModel[sym][sym][SpaRel::Below][0][0] = f[0];
  EXPECT_EQ(m->compute_prob(A, B, SpaRel::Below, &sample, true, false), below);
  EXPECT_EQ(m->compute_prob(A, B, SpaRel::Right, &sample, false, false), right);
  // Cleared, the pair is computed again: Right and Below now tie.
  m->clearCache();
  EXPECT_NEAR(m->compute_prob(A, B, SpaRel::Right, &sample, false, false), 0.5, 1e-6);
  EXPECT_NEAR(m->relProbs[SpaRel::Below], 0.5, 1e-6);
  // The other mode, or the pair swapped, is another key.
  EXPECT_NEAR(m->compute_prob(A, B, SpaRel::Left, &sample, false, true), 1, 1e-6);
  m->compute_prob(B, A, SpaRel::Right, &sample, false, false);
  EXPECT_EQ(m->cacheKey.box[0], 10);
  EXPECT_EQ(m->cacheKey.box[4], 0);

  // Classes whose category is "Cell" have the same lists in both modes: the
  // mode alone keeps the keys apart (cell mode has no confidence factor).
  auto cells = model(&cfg,
                     record("Exp", "Left", "Exp", gaussAt(f, 1)) +
                         recordAt("Cell", "Right", "Cell", f, 3),
                     "x Cell END 2 Cell END\n");
  EXPECT_NEAR(cells->compute_prob(A, B, SpaRel::Right, &sample, false, false),
              confidence(3), 1e-6);
  EXPECT_NEAR(cells->compute_prob(A, B, SpaRel::Right, &sample, false, true), 1, 1e-6);
}

TEST_F(SpaRelProb, ClearedCacheKeepsRequestsApart) {
  // Same boxes and classes in two samples with different ink: the cache key
  // has no sample, so only clearing it gives the second sample its own answer.
  InkSample s1, s2;
  for (InkSample *s : {&s1, &s2}) {
    s->add({Punto(0, 0), Punto(10, 0), Punto(0, 10), Punto(10, 10)});
    s->addBox(0, 0, 4, 4);
  }
  s2.prims[0].points[1] = Punto(3, 3); // two of four points within B now
  s1.finish();
  s2.finish();
  Trees t1(&cfg, &s1), t2(&cfg, &s2);
  Hypothesis *a1 = t1.sym("x", {0}), *b1 = t1.sym("2", {1});
  Hypothesis *a2 = t2.sym("x", {0}), *b2 = t2.sym("2", {1});
  int ba[4] = {0, 0, 10, 10}, bb[4] = {0, 0, 4, 4};
  float x[9];
  pairFeatures(ba, bb, x);
  auto m = model(&cfg,
                 base + recordAt("Sym", "Right", "Sym", x, 0) +
                     recordAt("Sym", "Overlap", "Sym", x, 2),
                 cats);
  double first = m->compute_prob(a1, b1, SpaRel::Overlap, &s1, false, false);
  EXPECT_EQ(m->compute_prob(a2, b2, SpaRel::Overlap, &s2, false, false), first);
  m->clearCache();
  double second = m->compute_prob(a2, b2, SpaRel::Overlap, &s2, false, false);
  double lo = likelihood(2 * 1.5);
  EXPECT_NEAR(second, lo / (1 + lo), 1e-6);
  EXPECT_NE(second, first);
}

TEST_F(SpaRelProb, CacheStoreAndTestByCategoryLists) {
  auto m = model(&cfg, base + recordAt("Sym", "Right", "Sym", f, 0), cats);
  std::vector<int> sym{m->getCategory("Sym")}, none;
  float probs[9] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f};
  float out[9] = {};
  m->saveSparelCache(A, B, &sym, &sym, probs, false);
  ASSERT_TRUE(m->checkSparelCache(A, B, &sym, &sym, out, false));
  EXPECT_EQ(std::vector<float>(out, out + 9), std::vector<float>(probs, probs + 9));
  // Any other part of the key misses.
  EXPECT_FALSE(m->checkSparelCache(A, B, &sym, &sym, out, true));
  EXPECT_FALSE(m->checkSparelCache(B, A, &sym, &sym, out, false));
  EXPECT_FALSE(m->checkSparelCache(A, B, &sym, &none, out, false));
  // compute_prob answers a stored pair from the cache.
  EXPECT_FLOAT_EQ(m->compute_prob(A, B, SpaRel::Below, &sample, false, false), 0.4f);
}

TEST_F(SpaRelProb, PairKeysPackTheCategoryListsOfBothHypotheses) {
  // The key word of a measured pair is the packing of the two hypotheses'
  // lists in the mode; lists that do not pack give 0.
  std::string text = base;
  for (const char *c : {"P", "Q", "R", "S", "T"})
    text += recordAt(c, "Right", c, f, 0);
  auto m = model(&cfg, text, "x P END 2 P Q R S END y P Q R S T END w END\n");
  int P = m->getCategory("P"), Q = m->getCategory("Q"), R = m->getCategory("R"),
      S = m->getCategory("S");
  Hypothesis *one = t->sym("x", {0}), *four = t->sym("2", {1});
  Hypothesis *five = t->sym("y", {0}), *none = t->sym("w", {0});
  Hypothesis *exp = t->bare(10, 0, 19, 9, {1});
  struct Case {
    const char *name;
    Hypothesis *a, *b;
    bool cell, packs;
    std::vector<int> A, B;
  } cases[] = {
      {"one, four", one, four, false, true, {P}, {P, Q, R, S}},
      {"four, one", four, one, false, true, {P, Q, R, S}, {P}},
      {"empty, one", none, one, false, true, {}, {P}},
      {"expression, one", exp, one, false, true, {m->expCategory}, {P}},
      {"cell mode", one, four, true, true, {m->cellCategory}, {m->cellCategory}},
      {"five", five, one, false, false, {}, {}},
  };
  for (const Case &c : cases) {
    m->compute_prob(c.a, c.b, SpaRel::Right, &sample, false, c.cell);
    uint64_t want = 0;
    if (c.packs) {
      ASSERT_TRUE(SpaRel::packCategories(c.A.data(), c.A.size(), c.B.data(),
                                         c.B.size(), c.cell, &want)) << c.name;
    }
    EXPECT_EQ(m->cacheKey.cats, want) << c.name;
  }
}

TEST_F(SpaRelProb, KeptProbabilitiesNeedTheSameKeyAndInkShare) {
  // During a recognition the probabilities of a pair are kept beside its
  // distances. Each case measures a first pair, then another pair so the
  // one-entry cache no longer holds it, then a second pair that differs from
  // the first in one input only: it must get its own answer.
  InkSample s;
  s.add({Punto(0, 0), Punto(10, 0), Punto(0, 10), Punto(10, 10)}); // share 1/4
  s.add({Punto(0, 0), Punto(3, 3), Punto(10, 10)});                // share 2/3
  s.addBox(0, 0, 4, 4);
  s.addBox(20, 0, 24, 4);
  s.finish();
  Trees tr(&cfg, &s);
  Hypothesis *a1 = tr.sym("x", {0}), *a2 = tr.sym("x", {1});
  Hypothesis *b = tr.sym("2", {2}), *far = tr.sym("2", {3});
  Hypothesis *e1 = tr.sym("y", {0});                         // E instead of S
  Hypothesis *c1 = tr.sym("z", {0}), *cb = tr.sym("w", {2}); // Cell in both modes
  int ba[4] = {0, 0, 10, 10}, bb[4] = {0, 0, 4, 4};
  float x[9];
  pairFeatures(ba, bb, x);
  std::string text = base + recordAt("S", "Right", "S", x, 0.5) +
                     recordAt("S", "Overlap", "S", x, 1) +
                     recordAt("E", "Right", "S", x, 0.2) +
                     recordAt("E", "Overlap", "S", x, 3) +
                     recordAt("Cell", "Right", "Cell", x, 2.5) +
                     recordAt("Cell", "Overlap", "Cell", x, 3);
  const char *classes = "x S END 2 S END y E END z Cell END w Cell END\n";

  struct Pair {
    Hypothesis *a, *b;
    bool cell;
  };
  struct Case {
    const char *name;
    Pair first, second;
  } cases[] = {
      {"same boxes and categories, other ink", {a1, b, false}, {a2, b, false}},
      {"same boxes and ink, other categories", {a1, b, false}, {e1, b, false}},
      {"same boxes and lists, other mode", {c1, cb, false}, {c1, cb, true}},
  };
  for (const Case &c : cases) {
    auto m = model(&cfg, text, classes);
    auto fresh = model(&cfg, text, classes);
    auto prob = [&](SpaRel *on, const Pair &p) {
      return on->compute_prob(p.a, p.b, SpaRel::Overlap, &s, false, p.cell);
    };
    m->beginRecognition(&s, nullptr);
    double first = prob(m.get(), c.first);
    prob(m.get(), {far, b, false});
    double expected = prob(fresh.get(), c.second);
    EXPECT_NE(first, expected) << c.name;
    EXPECT_EQ(prob(m.get(), c.second), expected) << c.name;
    // The kept answer of the first pair is found again.
    prob(m.get(), {far, b, false});
    EXPECT_EQ(prob(m.get(), c.first), first) << c.name;
    m->endRecognition();
  }
}

// Two strokes over one box and hypotheses over them: a0 and a1 hold one
// stroke each (a quarter and two thirds of its ink lies within (4, 4)); b,
// narrow (right edge 2) and low (bottom edge 2) start at the box's corner,
// far lies apart. In the model the Overlap distance of (a0, b) is 2, so the
// ink share enters.
struct InkPairs {
  InkSample s;
  Trees tr;
  Hypothesis *a0, *a1, *b, *narrow, *low, *far;
  std::string text;
  const char *classes = "x Exp END\n";
  InkPairs(HandConfig *cfg, const std::string &base) : tr(cfg, &s) {
    s.add({Punto(0, 0), Punto(10, 0), Punto(0, 10), Punto(10, 10)});
    s.add({Punto(0, 0), Punto(3, 3), Punto(10, 10)});
    s.finish();
    a0 = tr.bare(0, 0, 10, 10, {0});
    a1 = tr.bare(0, 0, 10, 10, {1});
    b = tr.bare(0, 0, 4, 4, {0});
    narrow = tr.bare(0, 0, 2, 4, {1});
    low = tr.bare(0, 0, 4, 2);
    far = tr.bare(30, 30, 34, 34);
    int ba[4] = {0, 0, 10, 10}, bb[4] = {0, 0, 4, 4};
    float x[9];
    pairFeatures(ba, bb, x);
    text = base + recordAt("Exp", "Right", "Exp", x, 0.5) +
           recordAt("Exp", "Overlap", "Exp", x, 2) + recordAt("Cell", "Overlap", "Cell", x, 1);
  }
};

TEST_F(SpaRelProb, KeptInkSharesNeedTheSameMembersAndEdges) {
  // During a recognition the ink share of a pair is kept by A's members and
  // B's right and bottom edges. Each case measures a first pair, then a
  // second one differing in one of those only (with another ink share): it
  // must get the answer a fresh model gives.
  InkPairs ip(&cfg, base);
  InkSample &s = ip.s;
  Hypothesis *a0 = ip.a0, *a1 = ip.a1, *b = ip.b, *narrow = ip.narrow, *low = ip.low,
             *far = ip.far;
  const std::string &text = ip.text;
  const char *classes = ip.classes;
  struct Case {
    const char *name;
    Hypothesis *a1, *b1, *a2, *b2;
  } cases[] = {
      {"other members of A", a0, b, a1, b},
      {"other right edge of B", a1, b, a1, narrow},
      {"other bottom edge of B", a1, b, a1, low},
  };
  auto prob = [&](SpaRel *on, Hypothesis *p, Hypothesis *q) {
    return on->compute_prob(p, q, SpaRel::Overlap, &s, false, false);
  };
  for (const Case &c : cases) {
    auto m = model(&cfg, text, classes);
    auto fresh = model(&cfg, text, classes);
    m->beginRecognition(&s, nullptr);
    double first = prob(m.get(), c.a1, c.b1);
    prob(m.get(), far, c.b1);
    double expected = prob(fresh.get(), c.a2, c.b2);
    EXPECT_NE(first, expected) << c.name;
    EXPECT_EQ(prob(m.get(), c.a2, c.b2), expected) << c.name;
    prob(m.get(), far, c.b1);
    EXPECT_EQ(prob(m.get(), c.a1, c.b1), first) << c.name;
    m->endRecognition();
  }

  // The kept shares end with the recognition: the same members and edges
  // over another sample's ink are measured again.
  InkSample other;
  other.add({Punto(0, 0), Punto(10, 0), Punto(0, 10), Punto(10, 10)});
  other.add({Punto(0, 0), Punto(10, 10), Punto(10, 10)});
  other.finish();
  Trees to(&cfg, &other);
  Hypothesis *oa = to.bare(0, 0, 10, 10, {1}), *ob = to.bare(0, 0, 4, 4),
             *ofar = to.bare(30, 30, 34, 34);
  auto m = model(&cfg, text, classes);
  auto fresh = model(&cfg, text, classes);
  m->beginRecognition(&s, nullptr);
  double first = prob(m.get(), a1, b);
  m->endRecognition();
  m->beginRecognition(&other, nullptr);
  m->compute_prob(ofar, ob, SpaRel::Overlap, &other, false, false);
  double expected = fresh->compute_prob(oa, ob, SpaRel::Overlap, &other, false, false);
  EXPECT_NE(first, expected);
  EXPECT_EQ(m->compute_prob(oa, ob, SpaRel::Overlap, &other, false, false), expected);
  m->endRecognition();
}

TEST_F(SpaRelProb, AnswersKeptInAPairScopeNeedTheCellsAndTheKey) {
  // Inside a pair scope the ink shares of the last pairs of cells, and the
  // last answers by pair key and first cell, are kept. Each pair of a case
  // gets the answer a fresh model gives, whatever the pairs before it: one
  // that differs from an earlier one in a cell only (same boxes), in the
  // mode only, in the second box, or is the same pair the other way round.
  InkPairs ip(&cfg, base);
  InkSample &s = ip.s;
  Hypothesis *a0 = ip.a0, *a1 = ip.a1, *b = ip.b, *narrow = ip.narrow, *far = ip.far;
  const std::string &text = ip.text;
  const char *classes = ip.classes;
  struct Pair {
    Hypothesis *a, *b;
    bool cell;
  };
  struct Case {
    const char *name;
    std::vector<Pair> pairs;
  } cases[] = {
      {"other first cell",
       {{a0, b, false}, {far, b, false}, {a1, b, false}, {far, b, false}, {a0, b, false}}},
      {"other mode",
       {{a0, b, false}, {far, b, false}, {a0, b, true}, {far, b, false}, {a0, b, false}}},
      {"other second box", {{a1, b, false}, {a1, narrow, false}, {a1, b, false}}},
      {"both ways round", {{a0, b, false}, {b, a0, false}, {a0, b, false}, {b, a0, false}}},
  };
  for (const Case &c : cases) {
    auto m = model(&cfg, text, classes);
    m->beginPairScope();
    for (size_t i = 0; i < c.pairs.size(); i++) {
      const Pair &p = c.pairs[i];
      auto fresh = model(&cfg, text, classes);
      double expected = fresh->compute_prob(p.a, p.b, SpaRel::Overlap, &s, false, p.cell);
      EXPECT_EQ(m->compute_prob(p.a, p.b, SpaRel::Overlap, &s, false, p.cell), expected)
          << c.name << " pair " << i;
    }
    m->endPairScope();
  }
  // A new scope starts without them: a cell changed between two scopes is
  // measured again.
  auto m = model(&cfg, text, classes);
  m->beginPairScope();
  m->compute_prob(far, b, SpaRel::Overlap, &s, false, false);
  m->compute_prob(a0, b, SpaRel::Overlap, &s, false, false);
  m->endPairScope();
  a0->cell->members[0] = false;
  a0->cell->members[1] = true;
  m->beginPairScope();
  m->compute_prob(far, b, SpaRel::Overlap, &s, false, false);
  double changed = m->compute_prob(a0, b, SpaRel::Overlap, &s, false, false);
  m->endPairScope();
  EXPECT_EQ(changed, model(&cfg, text, classes)
                         ->compute_prob(a1, b, SpaRel::Overlap, &s, false, false));
  a0->cell->members[0] = true;
  a0->cell->members[1] = false;

  // The cases differ where they should.
  auto fresh = model(&cfg, text, classes);
  auto prob = [&](const Pair &p) {
    fresh->clearCache();
    return fresh->compute_prob(p.a, p.b, SpaRel::Overlap, &s, false, p.cell);
  };
  EXPECT_NE(prob({a0, b, false}), prob({a1, b, false}));
  EXPECT_NE(prob({a0, b, false}), prob({a0, b, true}));
  EXPECT_NE(prob({a1, b, false}), prob({a1, narrow, false}));
}

TEST(InkShare, PointsWithinTheRightAndBottomEdgesOfB) {
  InkSample s;
  s.add({Punto(0, 0), Punto(10, 0), Punto(0, 10), Punto(10, 10)});
  s.add({Punto(20, 20), Punto(30, 30)});
  s.add({Punto(5, 5)});
  s.add({});
  struct Case {
    const char *name;
    std::vector<int> members;
    int x2, y2;
    float share;
  } cases[] = {
      {"on both edges", {0}, 10, 10, 1.0f},
      {"cut by the right edge", {0}, 9, 10, 0.5f},
      {"cut by both edges", {0}, 4, 4, 0.25f},
      {"wholly right of B", {0}, -1, 100, 0.0f},
      {"wholly below B", {0}, 100, -1, 0.0f},
      {"two members", {0, 1}, 10, 10, 4.0f / 6},
      {"three members", {0, 1, 2}, 10, 10, 5.0f / 7},
      {"no points", {3}, 10, 10, 0.0f},
  };
  for (const Case &c : cases) {
    CellCYK a(1, s.nPrimitives()), b(1, s.nPrimitives());
    for (int m : c.members)
      a.members[m] = true;
    b.x2 = c.x2;
    b.y2 = c.y2;
    EXPECT_FLOAT_EQ(SpaRel::inkShare(&a, &b, &s), c.share) << c.name;
  }

  // A primitive that gains a point is measured again.
  CellCYK a(1, s.nPrimitives()), b(1, s.nPrimitives());
  a.members[0] = true;
  b.x2 = b.y2 = 10;
  EXPECT_FLOAT_EQ(SpaRel::inkShare(&a, &b, &s), 1.0f);
  s.getPrimitive(0)->addPoint(50, 5);
  EXPECT_FLOAT_EQ(SpaRel::inkShare(&a, &b, &s), 0.8f);
}

} // namespace
