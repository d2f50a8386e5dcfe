// Symbol hypotheses: candidate sets, the symbol score, the slot rule, the
// overlap with hand-font template symbols and their removal pass.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "math/table/tablecyk.h"
#include "parser_fixture.h"

namespace {

// The grammar gives no production for "a", so a reading of that class has no slot to fill. It
// lists "2" before "1", so if the later grammar line won a tie, "1" would win rather than the "2"
// that the slot test expects.
const char *kGrammar = "Exp\nSym\nDig\nDot\nSTART\nExp\nPTERM\n"
                       "0.5 Sym x <mi>x</mi>\n0.5 Sym y <mi>y</mi>\n"
                       "0.5 Dig 2 <mn>2</mn>\n0.5 Dig 1 <mn>1</mn>\n"
                       "1 Dot dot <mo>.</mo>\n"
                       "PBIN\n"
                       "0.5 H Exp Sym Dig \"<mrow>$1$2</mrow>\" M A-rig-B AB\n";

using Sets = std::map<std::vector<int>, bool>;

// A set of size n joins the anchor with n - 1 consecutive list entries, and its key is in
// ascending order. By distance the list runs 3, 1, 2, so anchor 4 gets {3,1} and {1,2}; by input
// order it gets {1,2} and {2,3}. The map is not cleared between the calls, so {1,3,4} is still
// there at the second check.
TEST(CandidateSets, WindowsInBothOrders) {
  std::vector<std::pair<float, int>> byDistance = {{0.1f, 3}, {0.2f, 1}, {0.5f, 2}};
  Sets sets;
  get_hypotheses_sets(4, &byDistance, 3, &sets);
  EXPECT_EQ(sets, (Sets{{{1, 3, 4}, true}, {{1, 2, 4}, true}}));
  std::sort(byDistance.begin(), byDistance.end(), pairByInputOrder);
  get_hypotheses_sets(4, &byDistance, 3, &sets);
  EXPECT_EQ(sets, (Sets{{{1, 2, 4}, true}, {{1, 3, 4}, true}, {{2, 3, 4}, true}}));

  Sets pairs;
  get_hypotheses_sets(2, &byDistance, 2, &pairs);
  EXPECT_EQ(pairs.size(), 3u);
  Sets none;
  std::vector<std::pair<float, int>> one = {{0.1f, 0}};
  // One neighbour cannot fill a window of two, so no set of three comes out.
  get_hypotheses_sets(5, &one, 3, &none);
  EXPECT_TRUE(none.empty());
}

TEST(CandidateSets, NeighboursOfTheAnchorBelowTheDistanceLimit) {
  // Four strokes in a row, 30 units apart; stroke 3 far away.
  PointSample s(boxStrokes({{0, 0, 20, 20}, {30, 0, 50, 20}, {60, 0, 80, 20},
                            {1000, 0, 1020, 20}}));
  s.prepare();
  Sets two, three;
  candidate_sets(&s, 2, 2, 2.0f, &two);
  candidate_sets(&s, 2, 3, 2.0f, &three);
  EXPECT_EQ(two, (Sets{{{0, 2}, true}, {{1, 2}, true}}));
  EXPECT_EQ(three, (Sets{{{0, 1, 2}, true}}));
  Sets far;
  // Anchor 3 has three earlier strokes, so the empty result comes from the distance limit and not
  // from a lack of neighbours.
  candidate_sets(&s, 3, 2, 2.0f, &far);
  EXPECT_TRUE(far.empty());
}

TEST(SymbolScore, RoundingsOfTheWeightedSum) {
  HandConfigOnline c;
  struct Case {
    int j;
    float prior, tri, D, p, dur, E;
  } cases[] = {
      {1, logf(0.5f), 0.25f, 1.0f, 0.9f, 0.7f, 1.0f},
      {2, logf(0.5f), 1e-5f, 0.5f, 0.6f, 0.3f, 0.45f},
      {3, logf(0.1f), 0.01f, 1.0f, 1.0001f, 0.025f, 1.0f},
  };
  for (const Case &t : cases) {
    // The weights grow with the number of primitives j: for j = 3 the two priors count 5 times,
    // classifier and duration 3 times, segmentation twice. For j = 1 the segmentation factor is 0,
    // so E has no influence.
    float m1 = (float)(2 * t.j - 1) * c.wSymbolPrior, m2 = (float)(2 * t.j - 1) * c.wTrigramPrior;
    float m3 = (float)t.j * c.wClassifier, m4 = (float)t.j * c.wDuration;
    float m5 = (float)(t.j - 1) * c.wSegmentation;
    // The sum is rounded to float after the prior, after the classifier and at the end, with
    // double arithmetic in between. The comparison below is exact, so regrouping the terms or
    // dropping a cast can change the last bit and fail it.
    double h = (float)((double)logf(c.insertionFactor) + (double)m1 * t.prior);
    h = (float)(h + (double)m2 * logf(t.tri) + (double)m3 * logf(t.D * t.p));
    float expected = (float)(h + (double)m4 * logf(t.dur) + (double)m5 * logf(t.E));
    EXPECT_EQ(meParser::symbol_score(&c, t.j, t.prior, t.tri, t.D, t.p, t.dur, t.E), expected)
        << t.j;
  }
  // One value pinned: a certain one-primitive symbol of prior, trigram and
  // stroke-count probability 1 scores the insertion term alone.
  EXPECT_EQ(meParser::symbol_score(&c, 1, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f),
            logf(0.5f));
  // A restriction miss costs wSymbolPrior ln 0.1, and for several primitives
  // wSegmentation ln 0.1 more.
  EXPECT_NEAR(meParser::symbol_restriction_miss(&c, 1, -2.0f, 1.0f) + 2.0f,
              c.wSymbolPrior * log(0.1), 1e-6);
  // The penalty does not grow with j as the score's weights do: for two primitives each of the two
  // weights still enters once.
  EXPECT_NEAR(meParser::symbol_restriction_miss(&c, 2, -2.0f, 0.4f) + 2.0f,
              (c.wSymbolPrior + c.wSegmentation) * log(0.1), 1e-5);
}

// The test framework builds a new fixture for each test, so scripted answers, the call count and a
// raised interrupt flag do not carry over.
struct SymbolStage : ::testing::Test {
  ParserModels m{kGrammar, {"x", "y", "1", "2", "dot"}};
  meParser parser;

  // Looks only at the first cell of that size holding the stroke, so a stroke shared by two cells
  // gives an answer that depends on list order; pick one that belongs to a single cell. Null means
  // either no such cell or an empty slot.
  Hypothesis *hyp(TableCYK &t, int size, int prim, const char *nt) {
    for (CellCYK *c = t.get(size); c; c = c->nextCell)
      if (c->members[prim])
        return c->hyps[m.nt(nt)];
    return nullptr;
  }
  int cells(TableCYK &t, int size) {
    int n = 0;
    for (CellCYK *c = t.get(size); c; c = c->nextCell)
      n++;
    return n;
  }
};

TEST_F(SymbolStage, SingleStrokesThresholdAndSlotRule) {
  PointSample s(boxStrokes({{0, 0, 20, 20}, {500, 0, 520, 20}, {1000, 0, 1020, 20}}));
  s.prepare();
  // Stroke 0: "1" and "2" score alike (the later entry keeps the Dig slot),
  // and "x" at exactly 0.01 (not used). Stroke 1: "x" just above 0.01.
  // Stroke 2: nothing the grammar admits.
  m.symrec->say({0}, {{"1", 0.4f}, {"2", 0.4f}, {"x", 0.01f}});
  m.symrec->say({1}, {{"x", 0.0101f}});
  m.symrec->say({2}, {{"a", 0.9f}});
  TableCYK t(3, (int)m.config.mainGrammar->noTermIds.size());
  parser.initCYKterms(&m.config, &s, &t, 3, 0);
  Hypothesis *dig = hyp(t, 1, 0, "Dig");
  ASSERT_NE(dig, nullptr);
  EXPECT_EQ(dig->clase, m.k("2"));
  EXPECT_EQ(hyp(t, 1, 0, "Sym"), nullptr);
  Hypothesis *sym = hyp(t, 1, 1, "Sym");
  ASSERT_NE(sym, nullptr);
  // Stroke 2 leaves no cell at all, rather than one with empty slots.
  EXPECT_EQ(cells(t, 1), 2);
  // A single stroke has nothing to segment, so the value is 1 and not the 0.6 of the fixture's
  // network.
  EXPECT_EQ(sym->segProb, 1.0f);
  EXPECT_FLOAT_EQ(sym->durProb, m.config.durModel->prob(m.k("x"), 1));
  ASSERT_EQ(sym->ngramChain.size(), 1u);
  // A terminal's chain starts with one entry, which points back at the hypothesis itself.
  EXPECT_EQ(sym->ngramChain[0].first, sym);
  EXPECT_EQ(sym->ngramChain[0].second, 127);
  EXPECT_EQ(sym->prodT->getNoTerm(), m.nt("Sym"));
}

TEST_F(SymbolStage, RestrictionMissIsPenalisedNotDropped) {
  PointSample s(boxStrokes({{0, 0, 20, 20}}));
  s.prepare();
  m.symrec->say({0}, {{"x", 0.5f}});
  TableCYK free(1, (int)m.config.mainGrammar->noTermIds.size());
  // This must run before set_symbols_info, which changes the sample both tables share; otherwise
  // both scores would carry the penalty and their difference would vanish.
  parser.initCYKterms(&m.config, &s, &free, 1, 0);
  s.set_symbols_info("y");
  ASSERT_TRUE(s.hasSymbolsInfo());
  TableCYK restricted(1, (int)m.config.mainGrammar->noTermIds.size());
  parser.initCYKterms(&m.config, &s, &restricted, 1, 0);
  Hypothesis *a = hyp(free, 1, 0, "Sym"), *b = hyp(restricted, 1, 0, "Sym");
  ASSERT_TRUE(a && b);
  EXPECT_NEAR(b->score - a->score, m.config.wSymbolPrior * log(0.1), 1e-5);
}

TEST_F(SymbolStage, SetsOfStrokesAndTheTemplateOverlap) {
  // Strokes 0 and 1 close together, stroke 2 far away.
  PointSample s(boxStrokes({{0, 0, 20, 20}, {25, 0, 45, 20}, {1000, 0, 1020, 20}}));
  s.prepare();
  m.symrec->say({0}, {{"1", 0.8f}});
  m.symrec->say({1}, {{"1", 0.8f}});
  m.symrec->say({0, 1}, {{"x", 0.5f}, {"2", 0.3f}});
  int K = (int)m.config.mainGrammar->noTermIds.size();
  TableCYK plain(3, K);
  parser.initCYKterms(&m.config, &s, &plain, 3, 0);
  parser.combine_primitives(&m.config, &s, &plain, 3);
  Hypothesis *x = hyp(plain, 2, 0, "Sym");
  ASSERT_NE(x, nullptr);
  EXPECT_FLOAT_EQ(x->segProb, 0.6f);
  EXPECT_EQ(x->classProb, 0.5f);
  EXPECT_EQ(cells(plain, 2), 1);

  // Stroke 1 a template "1": the pair's readings are halved in the score,
  // not in classProb.
  m.symrec->say({1}, {{"1", 1.0001f}});
  TableCYK halved(3, K);
  parser.initCYKterms(&m.config, &s, &halved, 3, 0);
  parser.combine_primitives(&m.config, &s, &halved, 3);
  Hypothesis *xh = hyp(halved, 2, 0, "Sym");
  ASSERT_NE(xh, nullptr);
  EXPECT_EQ(xh->classProb, 0.5f);
  // The overlap factor sits inside the classifier logarithm: ln(0.5 * 0.5) replaces ln(1 * 0.5).
  // That term is weighted by the two primitives, hence twice wClassifier ln 2.
  EXPECT_NEAR(x->score - xh->score, 2 * m.config.wClassifier * log(2.0), 1e-5);

  // A "dot" template does not halve.
  m.symrec->say({1}, {{"dot", 1.0001f}});
  TableCYK dot(3, K);
  parser.initCYKterms(&m.config, &s, &dot, 3, 0);
  parser.combine_primitives(&m.config, &s, &dot, 3);
  ASSERT_NE(hyp(dot, 2, 0, "Sym"), nullptr);
  // Exact equality holds because the factor stays 1 and every other input is the same as in the
  // plain run.
  EXPECT_EQ(hyp(dot, 2, 0, "Sym")->score, x->score);
  // ... and a one-stroke template removes nothing.
  EXPECT_EQ(cells(dot, 1), 2);
}

TEST_F(SymbolStage, TemplateOfTwoStrokesRemovesTheirSmallerCells) {
  PointSample s(boxStrokes({{0, 0, 20, 20}, {25, 0, 45, 20}, {60, 0, 80, 20}}));
  s.prepare();
  for (int i = 0; i < 3; i++)
    m.symrec->say({i}, {{"1", 0.8f}});
  m.symrec->say({1, 2}, {{"x", 0.3f}});
  // The template answer scores segProb 1 whatever the (tiny) network says.
  m.symrec->say({0, 1}, {{"x", 1.0001f}});
  int K = (int)m.config.mainGrammar->noTermIds.size();
  TableCYK t(3, K);
  parser.initCYKterms(&m.config, &s, &t, 3, 0);
  parser.combine_primitives(&m.config, &s, &t, 3);
  // Strokes 0 and 1 lose their cells although both had readings at 0.8; only stroke 2, outside the
  // template, keeps its own.
  EXPECT_EQ(cells(t, 1), 1);
  EXPECT_NE(hyp(t, 1, 2, "Dig"), nullptr);
  Hypothesis *tpl = hyp(t, 2, 0, "Sym");
  ASSERT_NE(tpl, nullptr);
  EXPECT_EQ(tpl->segProb, 1.0f);
  // The set {1, 2} looks for templates among smaller cells only; it stays,
  // since nothing larger covers it.
  EXPECT_NE(hyp(t, 2, 2, "Sym"), nullptr);
}

TEST_F(SymbolStage, SegmentationFloorDropsAReading) {
  // These models are separate from the fixture's m, so slots are looked up through low.nt and not
  // through hyp(), which uses m.
  ParserModels low{kGrammar, {"x", "y", "1", "2", "dot"}, 1e-7f};
  PointSample s(boxStrokes({{0, 0, 20, 20}, {25, 0, 45, 20}}));
  s.prepare();
  low.symrec->say({0, 1}, {{"x", 0.5f}, {"2", 1.0001f}});
  TableCYK t(2, (int)low.config.mainGrammar->noTermIds.size());
  parser.combine_primitives(&low.config, &s, &t, 2);
  ASSERT_NE(t.get(2), nullptr);
  // The floor applies to each reading, not to the whole set: "x" falls with the network's 1e-7,
  // while the template "2" in the same cell survives.
  EXPECT_EQ(t.get(2)->hyps[low.nt("Sym")], nullptr);
  ASSERT_NE(t.get(2)->hyps[low.nt("Dig")], nullptr);
  // The one-stroke stage was not run, so the pair {0, 1} accounts for the single call.
  EXPECT_EQ(low.symrec->calls, 1);
}

TEST_F(SymbolStage, InterruptStopsTheSymbolStage) {
  PointSample s(boxStrokes({{0, 0, 20, 20}, {500, 0, 520, 20}, {1000, 0, 1020, 20}}));
  s.prepare();
  for (int i = 0; i < 3; i++)
    m.symrec->say({i}, {{"1", 0.8f}});
  // Calls count from 0, so the flag goes up while stroke 1 is being classified.
  m.symrec->hookCall = 1;
  m.symrec->interruptOnHook = &parser;
  TableCYK t(3, (int)m.config.mainGrammar->noTermIds.size());
  parser.initCYKterms(&m.config, &s, &t, 3, 0);
  // The call that raised the flag still finishes its cell.
  EXPECT_EQ(cells(t, 1), 2);
  // Stroke 2 has an answer scripted too; without the stop it would add a third call.
  EXPECT_EQ(m.symrec->calls, 2);
  parser.combine_primitives(&m.config, &s, &t, 3);
  EXPECT_EQ(m.symrec->calls, 2);
}

} // namespace
