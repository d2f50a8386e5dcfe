// Relation tests of both parsers on boxes built for the purpose: scripts,
// fractions, roots, left scripts and matrix cells, and the gates of each test.
#include <cmath>
#include <functional>
#include <set>

#include "sparel_fixture.h"

using namespace sparel_test;

namespace {

typedef std::vector<int> Box;

class Relations : public ::testing::Test {
protected:
  TestConfig cfg;
  InkSample s;
  std::unique_ptr<Trees> t;
  std::unique_ptr<SpaRel> m;

  void SetUp() override {
    m = model(&cfg, prototypeModel({"Sym", "Exp"}, 0.05f),
              "x Sym END 2 Sym END a Sym END b Sym END - Sym END \\sqrt Sym END\n");
  }
  // One primitive per box, numbered in order; then the sample is fixed.
  void ink(std::vector<Box> boxes, int refw = 10) {
    for (const Box &b : boxes)
      s.addBox(b[0], b[1], b[2], b[3]);
    s.finish(refw, refw);
    t.reset(new Trees(&cfg, &s));
  }
  Hypothesis *sym(int prim, const char *cls = "x") { return t->sym(cls, {prim}); }

  double cp(Hypothesis *a, Hypothesis *b, int r, bool regions = false,
            bool cell = false) {
    return m->compute_prob(a, b, r, &s, regions, cell);
  }
  // The most likely relation of the pair.
  int best(Hypothesis *a, Hypothesis *b, bool cell = false) {
    cp(a, b, 0, false, cell);
    return (int)(std::max_element(m->relProbs, m->relProbs + 9) - m->relProbs);
  }
  double below(Hypothesis *a, Hypothesis *b, bool cell = false) {
    return std::max(cp(a, b, SpaRel::Below, false, cell),
                    cp(b, a, SpaRel::Above, false, cell));
  }
};

TEST_F(Relations, SuperscriptAndSubscript) {
  ink({{0, 10, 9, 19}, {11, 3, 15, 9}, {11, 16, 15, 24}});
  Hypothesis *x = sym(0), *sup = sym(1, "2"), *sub = sym(2, "2");
  EXPECT_EQ(best(x, sup), SpaRel::AboveRight);
  EXPECT_EQ(best(x, sub), SpaRel::BelowRight);

  double p = m->getSupProb(x, sup, &s);
  EXPECT_GT(p, 0.5);
  EXPECT_DOUBLE_EQ(p, cp(x, sup, SpaRel::AboveRight, true));
  EXPECT_DOUBLE_EQ(m->getSupProbFS(x, sup, &s), p);
  EXPECT_LT(m->getSubProb(x, sup, &s), p);

  double q = m->getSubProb(x, sub, &s);
  EXPECT_GT(q, 0.5);
  EXPECT_DOUBLE_EQ(q, cp(x, sub, SpaRel::BelowRight, true));
  EXPECT_DOUBLE_EQ(m->getSubProbFS(x, sub, &s), q);
  EXPECT_LT(m->getSupProb(x, sub, &s), q);
}

// Which tests let a pair through (the others answer 0); a test that lets it
// through answers the model's probability of its relation.
struct GateCase {
  const char *name;
  std::vector<Box> a;        // one symbol, or two joined
  std::vector<Box> b;        // the primitives of B's one symbol
  std::vector<int> touchAt;  // an ink point of A added to B's first primitive
  std::set<std::string> pass;
};

TEST_F(Relations, HorizontalAndScriptGates) {
  const Box A = {0, 0, 9, 9};
  const GateCase cases[] = {
      {"B starts left of A, reaching far right", {A}, {{-1, 0, 30, 9}}, {}, {}},
      {"x-overlap 0.8, apart", {A}, {{2, 5, 10, 14}}, {},
       {"Unc", "Sub", "SubFS", "Sup", "SupFS", "HBPr", "HBPFSr"}},
      {"x-overlap 0.8, touching", {A}, {{2, 5, 10, 14}}, {9, 9}, {"Unc"}},
      {"overlap share 0.5, touching", {A}, {{5, 0, 14, 9}}, {9, 9}, {"Unc"}},
      {"overlap share 0.5, apart", {A}, {{5, 0, 14, 9}}, {},
       {"Hor", "Row", "Unc", "HorFS", "Sub", "SubFS", "Sup", "SupFS", "HBP",
        "HBPr", "HBPFS", "HBPFSr"}},
      {"same right edge, below", {A}, {{5, 12, 9, 20}}, {},
       {"Unc", "Sub", "SubFS", "HBPr", "HBPFSr"}},
      {"B's first stroke ends left of A's right edge", {A},
       {{6, 0, 8, 9}, {10, 0, 20, 9}}, {},
       {"Unc", "HorFS", "Sub", "SubFS", "Sup", "SupFS", "HBPr", "HBPFS", "HBPFSr"}},
      {"B between A's two symbols", {A, {20, 0, 25, 9}}, {{12, 0, 18, 9}}, {},
       {"Unc", "SubFS", "SupFS", "HBPFSr"}},
  };
  for (const GateCase &c : cases) {
    SCOPED_TRACE(c.name);
    InkSample smp;
    for (const Box &b : c.a)
      smp.addBox(b[0], b[1], b[2], b[3]);
    std::vector<int> bPrims;
    for (const Box &b : c.b)
      bPrims.push_back(smp.addBox(b[0], b[1], b[2], b[3]));
    if (!c.touchAt.empty())
      smp.prims[bPrims[0]].addPoint(c.touchAt[0], c.touchAt[1]);
    smp.finish();
    Trees tr(&cfg, &smp);
    Hypothesis *a = tr.sym("x", {0});
    if (c.a.size() == 2)
      a = tr.comb(a, tr.sym("x", {1}));
    Hypothesis *b = tr.sym("2", bPrims);
    auto cpr = [&](int r, bool regions, bool cell) {
      return m->compute_prob(a, b, r, &smp, regions, cell);
    };
    struct Test {
      const char *name;
      std::function<double()> run, model;
    } tests[] = {
        {"Hor", [&] { return m->getHorProb(a, b, &smp); }, [&] { return cpr(0, true, false); }},
        {"Row", [&] { return m->getRowProb(a, b, &smp); }, [&] { return cpr(0, false, true); }},
        {"Unc", [&] { return m->getHorProbUnconstrained(a, b, &smp); },
         [&] { return cpr(0, true, false); }},
        {"HorFS", [&] { return m->getHorProbFS(a, b, &smp); }, [&] { return cpr(0, true, false); }},
        {"Sub", [&] { return m->getSubProb(a, b, &smp); }, [&] { return cpr(1, true, false); }},
        {"SubFS", [&] { return m->getSubProbFS(a, b, &smp); }, [&] { return cpr(1, true, false); }},
        {"Sup", [&] { return m->getSupProb(a, b, &smp); }, [&] { return cpr(2, true, false); }},
        {"SupFS", [&] { return m->getSupProbFS(a, b, &smp); }, [&] { return cpr(2, true, false); }},
        {"HBP", [&] { return (double)m->HBPprune(a, b, 0, &smp); }, [] { return -1.0; }},
        {"HBPr", [&] { return (double)m->HBPprune(a, b, 1, &smp); }, [] { return -1.0; }},
        {"HBPFS", [&] { return (double)m->HBPpruneFS(a, b, 0, &smp); }, [] { return -1.0; }},
        {"HBPFSr", [&] { return (double)m->HBPpruneFS(a, b, 1, &smp); }, [] { return -1.0; }},
    };
    for (Test &test : tests) {
      double got = test.run();
      if (c.pass.count(test.name)) {
        double expected = test.model();
        EXPECT_NE(expected, 0) << test.name;
        EXPECT_DOUBLE_EQ(got, expected) << test.name;
      } else {
        EXPECT_EQ(got, 0) << test.name;
      }
    }
    bool endsLeft = false;
    for (const Box &p : c.b)
      endsLeft |= p[2] < a->cell->x2;
    EXPECT_EQ(checkPrimitives(a, b, &smp), endsLeft);
  }
}

TEST_F(Relations, SuperscriptRegionGate) {
  ink({{0, 10, 9, 19}, {12, 0, 18, 5}, {21, 8, 25, 14}, {21, 20, 25, 24}});
  Hypothesis *a = t->comb(sym(0), sym(1, "2")), *b = sym(2), *low = sym(3);
  // Measured from A's box, B is a superscript candidate...
  EXPECT_DOUBLE_EQ(m->getSupProb(a, b, &s), cp(a, b, SpaRel::AboveRight, true));
  // ...but not once A's last region symbol is the raised "2": B starts below it.
  a->regionLast = a->childB;
  EXPECT_EQ(m->getSupProb(a, b, &s), 0);
  // The box-only test looks at the boxes and measures from the region symbol.
  double fs = m->getSupProbFS(a, b, &s);
  EXPECT_GT(fs, 0);
  EXPECT_DOUBLE_EQ(fs, cp(a->childB, b, SpaRel::AboveRight));
  // B below A's bottom: 0 for both, whatever the links.
  EXPECT_EQ(m->getSupProbFS(a, low, &s), 0);
  a->regionLast = nullptr;
  EXPECT_EQ(m->getSupProbFS(a, low, &s), 0);
  EXPECT_EQ(m->getSupProb(a, low, &s), 0);
}

TEST_F(Relations, VerticalAndFraction) {
  ink({{0, 0, 9, 9}, {-2, 11, 12, 12}, {0, 14, 9, 23}, {6, 14, 15, 23},
       {5, 14, 14, 23}, {40, 14, 49, 23}});
  Hypothesis *a = sym(0, "a"), *bar = sym(1, "-"), *b = sym(2, "b");
  Hypothesis *shifted4 = sym(3, "b"), *shifted5 = sym(4, "b"), *far = sym(5, "b");
  EXPECT_EQ(best(a, b), SpaRel::Below);

  double v = m->getVerProb(a, b, &s, false);
  EXPECT_GT(v, 0.5);
  EXPECT_DOUBLE_EQ(v, below(a, b));
  // Penalised by the edge offsets over three reference widths: (5 + 5) / 30.
  EXPECT_NEAR(m->getVerProb(a, shifted5, &s, true),
              (1 - 1 / 3.0) * m->getVerProb(a, shifted5, &s, false), 1e-7);

  // Bar over denominator, and numerator over bar.
  EXPECT_DOUBLE_EQ(m->getFracProb(bar, b, &s, true), below(bar, b));
  EXPECT_DOUBLE_EQ(m->getFracProb(a, bar, &s, false), below(a, bar));
  // A shifted denominator: the x-overlap share of B scales the answer; the
  // box-only test squares a share below one half.
  EXPECT_NEAR(m->getFracProb(a, shifted4, &s, true), 0.4 * below(a, shifted4), 1e-7);
  EXPECT_NEAR(m->getFracProbFS(a, shifted4, &s, true), 0.16 * below(a, shifted4), 1e-7);
  EXPECT_NEAR(m->getFracProbFS(a, shifted5, &s, true), 0.5 * below(a, shifted5), 1e-7);
  // A denominator with a symbol beyond one reference width of the bar.
  Hypothesis *wide = t->comb(b, far);
  EXPECT_EQ(m->getFracProb(bar, wide, &s, true), 0);
  float g = 13 / 50.f;
  EXPECT_NEAR(m->getFracProbFS(bar, wide, &s, true), g * g * below(bar, wide), 1e-7);
  EXPECT_GT(below(bar, wide), 0);
}

TEST_F(Relations, VerticalGateEdges) {
  ink({});
  struct Case {
    const char *name;
    Box a, b;
    bool ver, fracFirst;
  } cases[] = {
      // B's top at A's vertical centre (truncated towards zero) passes.
      {"top at the centre", {0, 1, 9, 10}, {0, 5, 9, 14}, true, true},
      {"top above the centre", {0, 1, 9, 10}, {0, 4, 9, 13}, false, true},
      {"negative rows: centre -4", {0, -9, 9, 0}, {0, -4, 9, 5}, true, true},
      {"negative rows: above -4", {0, -9, 9, 0}, {0, -5, 9, 4}, false, true},
      // B may start above A's top by less than 0.4 of its own height.
      {"3 above the top, height 10", {0, 10, 9, 11}, {0, 7, 9, 16}, false, true},
      {"5 above the top, height 10", {0, 10, 9, 11}, {0, 5, 9, 14}, false, false},
      {"no x-overlap", {0, 0, 9, 9}, {10, 12, 19, 21}, false, false},
  };
  for (const Case &c : cases) {
    Hypothesis *a = t->bare(c.a[0], c.a[1], c.a[2], c.a[3]);
    Hypothesis *b = t->bare(c.b[0], c.b[1], c.b[2], c.b[3]);
    double ver = m->getVerProb(a, b, &s, false);
    double frac = m->getFracProb(a, b, &s, true);
    double expected = below(a, b);
    EXPECT_GT(expected, 0) << c.name;
    EXPECT_DOUBLE_EQ(ver, c.ver ? expected : 0) << c.name;
    EXPECT_DOUBLE_EQ(frac, c.fracFirst ? expected : 0) << c.name;
  }
}

TEST_F(Relations, LowerLeftWithoutOverlap) {
  ink({{0, 0, 9, 9}, {-12, 8, -3, 17}});
  Hypothesis *a = sym(0), *b = sym(1);
  EXPECT_EQ(m->getVerProb(a, b, &s, false), 0);
  double p = m->getVerProbAux(a, b, &s);
  EXPECT_EQ(best(a, b), SpaRel::BelowLeft);
  EXPECT_DOUBLE_EQ(p, cp(a, b, SpaRel::BelowLeft));
  EXPECT_GT(p, below(a, b));
  // Starting above A's centre it is rejected.
  Hypothesis *high = t->bare(-12, 3, -3, 12);
  EXPECT_EQ(m->getVerProbAux(a, high, &s), 0);
}

TEST_F(Relations, RootContentsAndIndex) {
  ink({{0, 0, 29, 19}, {10, 6, 25, 17}, {33, 6, 38, 12}, {20, 8, 24, 12},
       {-6, -6, 3, 3}, {35, -6, 40, 0}});
  Hypothesis *root = sym(0, "\\sqrt"), *x = sym(1), *outside = sym(2),
             *inside = sym(3), *index = sym(4), *rightIndex = sym(5);

  double in = cp(root, x, SpaRel::Overlap);
  EXPECT_GT(in, 0);
  EXPECT_DOUBLE_EQ(m->getInsProb(root, x, &s), in);
  EXPECT_DOUBLE_EQ(m->getInsProbAux(root, x, &s), in);
  // x's box lies wholly within the root's: the box-only test is sure.
  EXPECT_EQ(m->getInsProbFS(root, x, &s), 1.0);

  // A combination with a symbol beyond the root's right edge: factor 0.05;
  // one wholly below the root, and a bare box, factor 1.
  Hypothesis *spill = t->comb(x, outside), *kept = t->comb(x, inside);
  Hypothesis *bare = t->bare(10, 6, 25, 17, {1});
  EXPECT_DOUBLE_EQ(m->getInsProb(root, spill, &s), 0.05 * cp(root, spill, SpaRel::Overlap));
  EXPECT_DOUBLE_EQ(m->getInsProb(root, kept, &s), cp(root, kept, SpaRel::Overlap));
  EXPECT_DOUBLE_EQ(m->getInsProb(root, bare, &s), cp(root, bare, SpaRel::Overlap));
  EXPECT_DOUBLE_EQ(m->getInsProbFS(root, spill, &s), cp(root, spill, SpaRel::Overlap));

  // Inside gates: corner outside, small overlap share, no intersection.
  for (Box b : {Box{-2, 6, 8, 12}, Box{25, 15, 40, 30}, Box{31, 0, 40, 9}}) {
    Hypothesis *h = t->bare(b[0], b[1], b[2], b[3]);
    EXPECT_EQ(m->getInsProb(root, h, &s), 0) << b[0];
    EXPECT_EQ(m->getInsProbFS(root, h, &s), 0) << b[0];
    EXPECT_EQ(m->getInsProbAux(root, h, &s), 0) << b[0];
  }

  // The index above-left of the root.
  double idx = cp(root, index, SpaRel::AboveLeft);
  EXPECT_EQ(best(root, index), SpaRel::AboveLeft);
  EXPECT_DOUBLE_EQ(m->getLsupProb(root, index, &s, false), idx);
  EXPECT_TRUE(m->is_upper_left(root, index, &s));
  EXPECT_DOUBLE_EQ(m->getLsupProb(root, index, &s, true), idx);
  EXPECT_DOUBLE_EQ(m->getLsupProbFS(root, index, &s, true), idx);
  // Right of the root it is no index.
  EXPECT_EQ(m->getLsupProb(root, rightIndex, &s, false), 0);
  EXPECT_EQ(m->getLsupProbFS(root, rightIndex, &s, false), 0);
}

TEST_F(Relations, LeftScripts) {
  ink({{0, 0, 9, 9}, {-7, 7, -2, 14}, {-7, -5, -2, 2}, {12, 7, 16, 14},
       {9, 7, 14, 14}, {3, 7, 5, 14}});
  Hypothesis *x = sym(0), *bl = sym(1, "2"), *al = sym(2, "2"), *right = sym(3, "2"),
             *edge = sym(4, "2"), *under = sym(5, "2");
  EXPECT_EQ(best(x, bl), SpaRel::BelowLeft);
  EXPECT_EQ(best(x, al), SpaRel::AboveLeft);
  EXPECT_DOUBLE_EQ(m->getLsubProb(x, bl, &s), cp(x, bl, SpaRel::BelowLeft));
  EXPECT_DOUBLE_EQ(m->getLsupProb(x, al, &s, false), cp(x, al, SpaRel::AboveLeft));
  EXPECT_EQ(m->getLsubProb(x, right, &s), 0);
  EXPECT_EQ(m->getLsubProbFS(x, right, &s), 0);
  // Starting exactly at A's right edge is accepted.
  EXPECT_DOUBLE_EQ(m->getLsubProbFS(x, edge, &s), cp(x, edge, SpaRel::BelowLeft));
  EXPECT_GT(cp(x, edge, SpaRel::BelowLeft), 0);
  // The full test looks at B's rightmost symbol, the box-only one at B's box.
  Hypothesis *near = t->comb(bl, under), *spread = t->comb(bl, right);
  EXPECT_DOUBLE_EQ(m->getLsubProb(x, near, &s), cp(x, near, SpaRel::BelowLeft));
  EXPECT_EQ(m->getLsubProb(x, spread, &s), 0);
  EXPECT_DOUBLE_EQ(m->getLsubProbFS(x, spread, &s), cp(x, spread, SpaRel::BelowLeft));
}

TEST_F(Relations, MatrixRowsAndColumns) {
  ink({{0, 0, 9, 9}, {20, 0, 29, 9}, {0, 20, 9, 29}, {20, 20, 29, 29},
       {0, 40, 3, 49}, {8, 60, 11, 69}});
  Hypothesis *c11 = sym(0), *c12 = sym(1), *c21 = sym(2), *c22 = sym(3);
  Hypothesis *thinTop = sym(4), *thinLow = sym(5);

  double row = m->getRowProb(c11, c12, &s);
  EXPECT_DOUBLE_EQ(row, cp(c11, c12, SpaRel::Right, false, true));
  EXPECT_EQ(best(c11, c12, true), SpaRel::Right);
  double sum = 0;
  for (float p : m->relProbs)
    sum += p;
  EXPECT_NEAR(sum, 1, 1e-6);
  EXPECT_EQ(m->getRowProb(c12, c11, &s), 0);

  // One column: the pair itself, with an x-overlap share of 1.
  double col1 = m->getColumnProb(c11, c21, &s), col2 = m->getColumnProb(c12, c22, &s);
  EXPECT_GT(col1, 0.5);
  EXPECT_DOUBLE_EQ(col1, below(c11, c21, true));
  EXPECT_EQ(m->getColumnProb(c21, c11, &s), 0);

  // Two columns: the geometric mean over the facing cells.
  Hypothesis *r1 = t->comb(c11, c12), *r2 = t->comb(c21, c22);
  r1->columns = r2->columns = 2;
  r1->topRow = r1->bottomRow = {c11, c12};
  r2->topRow = r2->bottomRow = {c21, c22};
  EXPECT_NEAR(m->getColumnProb(r1, r2, &s), std::sqrt(col1 * col2), 1e-12);
  // Column counts that differ have no answer.
  EXPECT_EQ(m->getColumnProb(r1, c21, &s), 0);

  // Cells narrower than the reference width are widened about their centres:
  // [-4, 6] and [4, 14] overlap by 3 of 11 although the boxes do not meet.
  EXPECT_NEAR(m->getColumnProb(thinTop, thinLow, &s),
              3 / 11.0 * below(thinTop, thinLow, true), 1e-7);
}

struct DirectionCase {
  const char *name;
  std::vector<Punto> b;  // B's ink, seen from A's ink
  bool upperLeft;
  std::vector<Punto> a = {Punto(10, 10)};
};

TEST_F(Relations, UpperLeftDirection) {
  std::vector<Punto> leftDown;
  for (int y = 11; y <= 14; y++)
    for (int x = 0; x <= 1; x++)
      leftDown.push_back(Punto(x, y));
  std::vector<Punto> seven(leftDown.begin(), leftDown.begin() + 7),
      six(leftDown.begin(), leftDown.begin() + 6);
  auto with = [](std::vector<Punto> v, std::vector<Punto> more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  // Of 11 points only every third is used.
  std::vector<Punto> sampled;
  for (int i = 0; i < 11; i++)
    sampled.push_back(Punto(10, 20 + i));
  sampled[0] = Punto(0, 6);
  sampled[3] = Punto(2, 1);
  sampled[6] = Punto(0, 0);
  sampled[9] = Punto(1, 3);
  // A's ink likewise: only (10, 10) counts, not the points above B.
  std::vector<Punto> sampledA(11, Punto(5, -20));
  for (int i = 0; i < 11; i += 3)
    sampledA[i] = Punto(10, 10);

  const DirectionCase cases[] = {
      {"up and left", {Punto(0, 0), Punto(2, 1), Punto(1, 3), Punto(0, 6)}, true},
      {"left and slightly up: bin 0 only", {Punto(0, 6), Punto(1, 7)}, false},
      {"straight above: bins 1 and 2 only", {Punto(9, 0), Punto(10, 0), Punto(11, 0)}, false},
      {"down and left", {Punto(0, 20), Punto(2, 18)}, false},
      {"more below than above",
       {Punto(2, 1), Punto(0, 6), Punto(8, 20), Punto(9, 20), Punto(10, 20),
        Punto(11, 20), Punto(12, 20)},
       false},
      // Upper share between 0.2 and 0.3: decided by its ratio to left-down.
      {"upper 2/9, left-down 7/9", with({Punto(0, 6), Punto(2, 1)}, seven), false},
      {"upper 2/8, left-down 6/8", with({Punto(0, 6), Punto(2, 1)}, six), true},
      {"every third of B's 11 points", sampled, true},
      {"every third of A's 11 points", {Punto(0, 6), Punto(2, 1)}, true, sampledA},
      {"no ink", {}, true},
  };
  for (const DirectionCase &c : cases) {
    InkSample smp;
    smp.add(c.a);
    smp.add(c.b);
    smp.finish();
    Trees tr(&cfg, &smp);
    Hypothesis *a = tr.sym("x", {0}), *b = tr.bare(-20, -20, 30, 30, {1});
    EXPECT_EQ(m->is_upper_left(a, b, &smp), c.upperLeft) << c.name;
    // The left-superscript test with the direction check follows it.
    EXPECT_EQ(m->getLsupProbFS(a, b, &smp, true) > 0, c.upperLeft) << c.name;
    EXPECT_EQ(m->getLsupProb(a, b, &smp, true) > 0, c.upperLeft) << c.name;
  }
}

TEST(TreeHelpers, ExtremeSymbolsAndTheirTies) {
  TestConfig cfg;
  InkSample s;
  s.finish();
  Trees t(&cfg, &s);
  ProductionT term(0, 1);
  auto leaf = [&](int x1, int y1, int x2, int y2) {
    Hypothesis *h = t.bare(x1, y1, x2, y2);
    h->prodT = &term;
    return h;
  };
  Hypothesis *s1 = leaf(0, 0, 9, 9), *s2 = leaf(0, 12, 5, 20), *s3 = leaf(0, 12, 9, 20),
             *s4 = leaf(4, 12, 9, 20), *s5 = leaf(12, 0, 15, 5), *s6 = leaf(12, 4, 15, 9),
             *s7 = leaf(30, 0, 35, 9);
  struct Case {
    const char *name;
    Hypothesis *tree;
    Hypothesis *left, *right, *up, *low;
  } cases[] = {
      {"left tie on x1", t.comb(s1, s2), s2, s1, s1, s2},
      {"full tie in x", t.comb(s1, s3), s1, s1, s1, s3},
      {"right tie on x2", t.comb(s1, s4), s1, s4, s1, s4},
      {"top tie on y1", t.comb(s1, s5), s1, s5, s5, s1},
      {"bottom tie on y2", t.comb(s1, s6), s1, s6, s1, s6},
      {"nested", t.comb(t.comb(s1, s2), s7), s2, s7, s1, s2},
      {"a symbol is its own", s1, s1, s1, s1, s1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(leftmost(c.tree), c.left) << c.name;
    EXPECT_EQ(rightmost(c.tree), c.right) << c.name;
    EXPECT_EQ(uppermost(c.tree), c.up) << c.name;
    EXPECT_EQ(lowermost(c.tree), c.low) << c.name;
  }
  // Every symbol of the tree against a root box and a reference width of 10.
  s.ref_width = 10;
  Hypothesis *root = leaf(10, 10, 29, 29);
  struct Check {
    Box sym;
    bool sqrt, fraction;
  } checks[] = {
      {{12, 12, 20, 20}, true, true},
      {{30, 12, 35, 20}, false, true},   // right of the root
      {{0, 12, 9, 20}, false, true},     // left of the root
      {{12, 30, 20, 35}, false, true},   // starts below the root
      {{40, 12, 45, 20}, false, false},  // beyond one width on the right
      {{-5, 12, -1, 20}, false, false},  // beyond one width on the left
  };
  for (const Check &c : checks) {
    Hypothesis *inner = t.comb(leaf(12, 12, 14, 14), leaf(c.sym[0], c.sym[1], c.sym[2], c.sym[3]));
    EXPECT_EQ(check_sqrt(root, inner), c.sqrt) << c.sym[0] << "," << c.sym[1];
    EXPECT_EQ(check_fraction(root, inner, &s), c.fraction) << c.sym[0] << "," << c.sym[1];
  }
  // Without a rule or children a hypothesis counts as one symbol.
  Hypothesis *bare = t.bare(0, 0, 1, 1);
  EXPECT_EQ(leftmost(bare), bare);
}

// During a recognition the right edges of the sample's primitives are read
// once, at its start: another sample measured meanwhile, or recognized
// afterwards, has its own. A's symbol is followed by B's over two
// primitives; in `left` the first of them ends left of A's right edge, which
// rejects the pair.
TEST(RecognitionEdges, PrimitivesEndingLeftAreThoseOfTheMeasuredSample) {
  TestConfig cfg;
  const char *cats = "x Sym END 2 Sym END\n";
  std::string text = prototypeModel({"Sym", "Exp"}, 0.05f);
  InkSample left, right;
  left.addBox(0, 0, 9, 9);
  left.addBox(5, 20, 8, 29);
  right.addBox(0, 0, 9, 9);
  right.addBox(10, 20, 11, 29);
  for (InkSample *s : {&left, &right}) {
    s->addBox(12, 20, 21, 29);
    s->finish();
  }
  Trees tl(&cfg, &left), tr(&cfg, &right);
  Hypothesis *al = tl.sym("x", {0}), *bl = tl.sym("2", {1, 2});
  Hypothesis *ar = tr.sym("x", {0}), *br = tr.sym("2", {1, 2});
  double want = model(&cfg, text, cats)->getHorProb(ar, br, &right);
  ASSERT_GT(want, 0);
  ASSERT_EQ(model(&cfg, text, cats)->getHorProb(al, bl, &left), 0);

  auto m = model(&cfg, text, cats);
  m->beginRecognition(&left, nullptr);
  EXPECT_EQ(m->getHorProb(al, bl, &left), 0);
  EXPECT_EQ(m->getHorProb(ar, br, &right), want);
  m->endRecognition();
  m->beginRecognition(&right, nullptr);
  EXPECT_EQ(m->getHorProb(ar, br, &right), want);
  EXPECT_EQ(m->getHorProb(al, bl, &left), 0);
  m->endRecognition();
}

} // namespace
