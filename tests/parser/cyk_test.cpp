// The CYK loop on small built samples: the arrangement the spatial model
// prefers decides the rule, disjointness, the completion of partial parses
// and the interrupt.
#include <gtest/gtest.h>

#include "math/fast/fast_parsing.h"
#include "math/table/tablecyk.h"
#include "parser_fixture.h"

namespace {

const char *kGrammar = "Exp\nSym\nDig\nSTART\nExp\nPTERM\n"
                       "1 Sym x <mi>x</mi>\n0.5 Dig 2 <mn>2</mn>\n0.5 Dig 3 <mn>3</mn>\n"
                       "PBIN\n"
                       "0.4 H Exp Sym Dig \"<mrow>$1$2</mrow>\" M A-rig-B AB\n"
                       "0.3 Sup Exp Sym Dig \"<msup>$1$2</msup>\" A A-sup-B AB\n"
                       "0.3 Sub Exp Sym Dig \"<msub>$1$2</msub>\" A A-sub-B AB\n";

struct Cyk : ::testing::Test {
  ParserModels m{kGrammar, {"x", "2", "3"}};
  meParser parser;

  // Symbol stage and CYK loop over the whole sample; the best start-symbol
  // hypothesis, or null.
  Hypothesis *parse(PointSample &s, TableCYK &t) {
    int n = s.nPrimitives();
    parser.initCYKterms(&m.config, &s, &t, n, 0);
    parser.combine_primitives(&m.config, &s, &t, n);
    s.detRefSymbol(&t);
    std::vector<char> mask(n, 1);
    parser.grammar_based_parsing(&m.config, &s, &t, (bool *)mask.data(), n);
    return t.getMLH(m.config.mainGrammar->isInitSym);
  }
  int K() { return (int)m.config.mainGrammar->noTermIds.size(); }
};

TEST_F(Cyk, TheSpatialModelChoosesTheArrangement) {
  struct Case {
    const char *name;
    std::vector<int> second;
    char rule;
  } cases[] = {
      {"right", {130, 0, 229, 99}, 'H'},
      {"superscript", {110, -40, 159, 19}, 'P'},
      {"subscript", {110, 70, 159, 129}, 'B'},
  };
  for (const Case &c : cases) {
    PointSample s(boxStrokes({{0, 0, 99, 99}, c.second}));
    s.prepare();
    m.symrec->say({0}, {{"x", 0.9f}});
    m.symrec->say({1}, {{"2", 0.8f}, {"3", 0.1f}});
    TableCYK t(2, K());
    Hypothesis *r = parse(s, t);
    ASSERT_NE(r, nullptr) << c.name;
    ASSERT_NE(r->prod, nullptr) << c.name;
    EXPECT_EQ(r->prod->tipo(), c.rule) << c.name;
    EXPECT_EQ(r->childA->clase, m.k("x")) << c.name;
    EXPECT_EQ(r->childB->clase, m.k("2")) << c.name;
    EXPECT_EQ(r->cell->size, 2) << c.name;
  }
}

TEST_F(Cyk, OverlappingReadingsAreNeverCombined) {
  // Strokes 0 and 1 read as one "x" as well as singly; "x" (0+1) and "x"
  // (1) both stand left of the digit, but only disjoint cells combine, so
  // every full-size result holds each stroke once.
  PointSample s(boxStrokes({{0, 0, 40, 99}, {50, 0, 99, 99}, {130, 0, 229, 99}}));
  s.prepare();
  m.symrec->say({0}, {{"x", 0.5f}});
  m.symrec->say({1}, {{"x", 0.5f}});
  m.symrec->say({0, 1}, {{"x", 0.9f}});
  m.symrec->say({2}, {{"2", 0.9f}});
  TableCYK t(3, K());
  Hypothesis *r = parse(s, t);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->cell->size, 3);
  for (CellCYK *c = t.get(3); c; c = c->nextCell)
    for (int nt : c->noTermList) {
      Hypothesis *h = c->hyps[nt];
      if (h->prod) {
        EXPECT_TRUE(h->childA->cell->compatible(h->childB->cell));
      }
    }
  EXPECT_EQ(r->childA->cell->size, 2);
}

TEST_F(Cyk, PartialParsesAreCompletedToTheRegion) {
  // The third stroke has no reading: the largest cells (size 2) are copied
  // to size 3 with the missing primitive counted but not read.
  PointSample s(boxStrokes({{0, 0, 99, 99}, {130, 0, 229, 99}, {600, 0, 699, 99}}));
  s.prepare();
  m.symrec->say({0}, {{"x", 0.9f}});
  m.symrec->say({1}, {{"2", 0.8f}});
  TableCYK t(3, K());
  Hypothesis *r = parse(s, t);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->cell->size, 3);
  EXPECT_TRUE(r->cell->members[2]);
  EXPECT_EQ(r->cell->x2, 229);
  EXPECT_EQ(parser.number_of_primitives(r), 2);
  ASSERT_NE(t.get(2), nullptr);
  EXPECT_EQ(t.get(2)->nextCell, nullptr);

  // A region that one cell covers whole gets nothing added.
  PointSample two(boxStrokes({{0, 0, 99, 99}, {130, 0, 229, 99}}));
  two.prepare();
  TableCYK t2(2, K());
  parse(two, t2);
  int full = 0;
  for (CellCYK *c = t2.get(2); c; c = c->nextCell)
    full++;
  EXPECT_EQ(full, 1);
}

TEST_F(Cyk, InterruptedLoopLeavesTheTableUncompleted) {
  PointSample s(boxStrokes({{0, 0, 99, 99}, {130, 0, 229, 99}, {600, 0, 699, 99}}));
  s.prepare();
  m.symrec->say({0}, {{"x", 0.9f}});
  m.symrec->say({1}, {{"2", 0.8f}});
  TableCYK t(3, K());
  parser.initCYKterms(&m.config, &s, &t, 3, 0);
  parser.interrupt();
  bool mask[3] = {true, true, true};
  parser.grammar_based_parsing(&m.config, &s, &t, mask, 3);
  EXPECT_EQ(t.get(2), nullptr);
  EXPECT_EQ(t.get(3), nullptr);
}

TEST_F(Cyk, MaskLimitsTheRegion) {
  PointSample s(boxStrokes({{0, 0, 99, 99}, {130, 0, 229, 99}, {260, 0, 359, 99}}));
  s.prepare();
  m.symrec->say({0}, {{"x", 0.9f}});
  m.symrec->say({1}, {{"2", 0.8f}});
  m.symrec->say({2}, {{"3", 0.8f}});
  TableCYK t(3, K());
  parser.initCYKterms(&m.config, &s, &t, 3, 0);
  bool mask[3] = {true, true, false};
  parser.grammar_based_parsing(&m.config, &s, &t, mask, 2);
  ASSERT_NE(t.get(2), nullptr);
  for (CellCYK *c = t.get(2); c; c = c->nextCell)
    EXPECT_FALSE(c->members[2]);
  EXPECT_EQ(t.get(3), nullptr);
}

TEST(FastParsingCells, MaskAndListPredicates) {
  CellCYK c(1, 4);
  c.members[1] = c.members[2] = true;
  bool m1[4] = {false, true, true, false}, m2[4] = {true, true, false, true};
  EXPECT_TRUE(FastParsing::check_primitives_for_parsing(&c, m1));
  EXPECT_FALSE(FastParsing::check_primitives_for_parsing(&c, m2));
  std::vector<int> none, in = {2, 1}, out = {1, 3};
  EXPECT_TRUE(FastParsing::check_primitives_for_parsing(&c, &none));
  EXPECT_TRUE(FastParsing::check_primitives_for_parsing(&c, &in));
  EXPECT_FALSE(FastParsing::check_primitives_for_parsing(&c, &out));
}

} // namespace
