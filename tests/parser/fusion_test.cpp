// Rule combination: rejections, the distance weight of matrix rules, symbol
// templates, restriction misses and the dynamic-state copies.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>

#include "math/table/tablecyk.h"
#include "parser_fixture.h"

namespace {

// Sym followed by Dig makes Exp through four rules, H, V, Sup and Sub, so a test can change the
// rule and keep the operands. Only Sup lies in a category. The template of the Fa rule is the
// class name equal, which has its own terminal rule under Rel, while the V template is markup that
// merely contains x.
const char *kGrammar =
    "Exp\nSym\nDig\nBar\nRel\nRowE\nSTART\nExp\nPTERM\n"
    "0.5 Sym x <mi>x</mi>\n0.5 Dig 2 <mn>2</mn>\n1 Bar - <mo>-</mo>\n"
    "1 Rel equal <mo>=</mo>\n"
    "PBIN\n"
    "0.5 H Exp Sym Dig \"<mrow>$1$2</mrow>\" M A-rig-B AB\n"
    "0.5 R RowE Sym Dig \"<mtd>$1</mtd><mtd>$2</mtd>\" M A-rig-B AB\n"
    "1 Fa Rel Bar Bar \"equal\" C A-bel-B AA\n"
    "0.5 V Exp Sym Dig \"<mo>x</mo>\" C A-bel-B AB\n"
    "Begin Category Chemistry\n"
    "0.5 Sup Exp Sym Dig \"<msup>$1$2</msup>\" A A-sup-B AB\n"
    "End Category Chemistry\n"
    "0.5 Sub Exp Sym Dig \"<msub>$1$2</msub>\" A A-sub-B AB\n";

// Symbol hypotheses of given classes in their own cells, owned here.
struct Pieces {
  ParserModels &m;
  PointSample &s;
  std::vector<std::unique_ptr<CellCYK>> cells;
  Pieces(ParserModels &m, PointSample &s) : m(m), s(s) {}

  // Builds by hand a one-primitive symbol ready to be passed to fusion: a cell with its region,
  // the hypothesis in the slot of its nonterminal, and the terminal rule, chain and dynamic state
  // that go with it.
  Hypothesis *sym(int prim, const char *cls, const char *nt, double score) {
    int K = (int)m.config.mainGrammar->noTermIds.size();
    cells.emplace_back(new CellCYK(K, s.nPrimitives()));
    CellCYK *c = cells.back().get();
    s.setRegion(c, prim);
    c->size = 1;
    int n = m.nt(nt);
    Hypothesis *h = new Hypothesis(m.k(cls), score, c, n);
    c->hyps[n] = h;
    c->noTermList.push_back(n);
    // The match is by nonterminal alone and the last one wins, so a nonterminal used here should
    // have a single terminal rule, as in both grammars below.
    for (ProductionT *t : m.config.mainGrammar->termRules)
      if (t->getNoTerm() == n)
        h->prodT = t;
    h->classProb = 0.9f;
    // A symbol begins its own chain, so the first entry points back to the hypothesis itself.
    h->ngramChain.push_back(std::make_pair(h, 127));
    // The state is stored already reduced: with kDynamic a Dig is recorded as Term, while OpenPar
    // stays OpenPar.
    if (m.config.mainGrammar->isDynamicState(n))
      h->dynStates.push_back(m.config.mainGrammar->getReducedNonterm(n));
    return h;
  }
};

// The type is needed besides the result, since several rules make Exp; Sup rules answer to 'P' and
// Sub rules to 'B'. Gives null if no rule fits.
ProductionB *ruleOf(Grammar *g, char type, int S) {
  for (auto *l : {&g->rulesH, &g->rulesSup, &g->rulesSub, &g->rulesV, &g->rulesVe,
                  &g->rulesRow})
    for (ProductionB *r : *l)
      if (r->tipo() == type && r->S == S)
        return r;
  return nullptr;
}

struct Fusion : ::testing::Test {
  ParserModels m{kGrammar, {"x", "2", "-", "equal"}};
  PointSample s{boxStrokes({{0, 0, 20, 20}, {30, 0, 50, 20}})};
  // Holds references to m and s, so it has to be declared after them.
  Pieces p{m, s};
  void SetUp() override { s.prepare(); }
  // Replaces the cell in out and returns the score of the rule's result, or minus infinity when
  // fusion rejects the pair and out becomes null. The fixed prob keeps two calls comparable, so a
  // score difference comes from what the test changed between them.
  double fuse(ProductionB *r, Hypothesis *a, Hypothesis *b, std::unique_ptr<CellCYK> *out,
              double prob = 0.5) {
    out->reset(meParser::fusion(&m.config, &s, r, a, b, 2, prob));
    return *out ? (*out)->hyps[r->S]->score : -INFINITY;
  }
};

TEST_F(Fusion, RejectsImpossibleRulesAndUnreachablePairs) {
  Hypothesis *x = p.sym(0, "x", "Sym", -1.0), *two = p.sym(1, "2", "Dig", -2.0);
  ProductionB *h = ruleOf(m.config.mainGrammar, 'H', m.nt("Exp"));
  std::unique_ptr<CellCYK> c;
  fuse(h, x, two, &c);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->x1, 0);
  EXPECT_EQ(c->x2, 50);
  EXPECT_TRUE(c->members[0] && c->members[1]);
  Hypothesis *r = c->hyps[h->S];
  EXPECT_EQ(r->childA, x);
  EXPECT_EQ(r->childB, two);
  EXPECT_EQ(r->prod, h);
  // Class -1 and no terminal rule mark a combination, in contrast to the symbol made by a template
  // that names a class.
  EXPECT_EQ(r->clase, -1);
  EXPECT_EQ(r->prodT, nullptr);
  EXPECT_EQ(r->rows, 1);

  float prior = h->prior;
  // A prior of -FLT_MAX marks an impossible rule, which must give no cell at all rather than a
  // very low score.
  h->prior = -FLT_MAX;
  fuse(h, x, two, &c);
  EXPECT_FALSE(c);
  h->prior = prior;

  float pen = s.group_penalty(x->cell, two->cell);
  // The limit itself is already unreachable: a penalty equal to infinite_distance is rejected, and
  // raising the limit by one float step lets the pair through.
  s.infinite_distance = pen;
  fuse(h, x, two, &c);
  EXPECT_FALSE(c);
  s.infinite_distance = std::nextafter(pen, FLT_MAX);
  fuse(h, x, two, &c);
  EXPECT_TRUE(c);
}

TEST_F(Fusion, RowWeightJumpsAboveItsThreshold) {
  Hypothesis *x = p.sym(0, "x", "Sym", 0.0), *two = p.sym(1, "2", "Dig", 0.0);
  ProductionB *row = ruleOf(m.config.mainGrammar, 'R', m.nt("RowE"));
  float pen = s.group_penalty(x->cell, two->cell);
  std::unique_ptr<CellCYK> c;
  // The comparison is strict. A penalty equal to the threshold still takes the reciprocal form,
  // and one float step lower on the threshold switches to the logarithmic form.
  m.config.rowPenaltyThreshold = pen;
  double atThreshold = fuse(row, x, two, &c);
  m.config.rowPenaltyThreshold = std::nextafter(pen, 0.0f);
  double above = fuse(row, x, two, &c);
  float e = m.config.penaltyExponent;
  // The base is narrowed to float before powf. That rounding is coarser than the 1e-9 tolerance
  // below, so doing this sum wholly in double could miss the expected value.
  float reciprocal = powf((float)(1.0 / ((double)pen * m.config.rowPenaltyLinScale + 1.0)), e);
  float logForm = powf((float)(1.0 + m.config.rowPenaltyLogScale * log(1.0 + pen)), e);
  EXPECT_GT(logForm, 1.0f);
  EXPECT_NEAR(above - atThreshold, m.config.wSpatial * (log(logForm) - log(reciprocal)), 1e-9);
}

TEST_F(Fusion, DistanceWeightFollowsEverySetting) {
  // The same pair scored again after one setting of the weight changed: the
  // score moves by the spatial weight times the change of the log weight.
  Hypothesis *x = p.sym(0, "x", "Sym", 0.0), *two = p.sym(1, "2", "Dig", 0.0);
  ProductionB *row = ruleOf(m.config.mainGrammar, 'R', m.nt("RowE"));
  ProductionB *hor = ruleOf(m.config.mainGrammar, 'H', m.nt("Exp"));
  const double pen = s.group_penalty(x->cell, two->cell);
  HandConfig &c = m.config;
  // Reads the settings at the time of the call, so it has to run once before and once after a
  // setting changes. Only 'R' rules look at the threshold; the others use 1 / (pen + 1).
  auto weight = [&](ProductionB *r) {
    double base = r->tipo() != 'R' ? 1.0 / (pen + 1.0)
                  : pen > c.rowPenaltyThreshold
                      ? 1.0 + c.rowPenaltyLogScale * log(1.0 + pen)
                      : 1.0 / (pen * c.rowPenaltyLinScale + 1.0);
    return (double)powf((float)base, c.penaltyExponent);
  };
  struct Case {
    const char *name;
    ProductionB *rule;
    float threshold;  // row threshold while scored
    float *setting;
  } cases[] = {
      {"exponent", hor, c.rowPenaltyThreshold, &c.penaltyExponent},
      {"exponent of a row", row, (float)pen * 2, &c.penaltyExponent},
      {"row linear scale", row, (float)pen * 2, &c.rowPenaltyLinScale},
      {"row log scale", row, (float)pen / 2, &c.rowPenaltyLogScale},
  };
  // A threshold of twice the penalty keeps a row on the reciprocal form, where the linear scale
  // counts, and half the penalty puts it on the logarithmic form, where the log scale counts. Each
  // setting is put back after its case, so the cases stay independent.
  for (const Case &k : cases) {
    c.rowPenaltyThreshold = k.threshold;
    float kept = *k.setting;
    std::unique_ptr<CellCYK> cell;
    double before = fuse(k.rule, x, two, &cell);
    double w0 = weight(k.rule);
    *k.setting = kept * 1.5f;
    double after = fuse(k.rule, x, two, &cell);
    double w1 = weight(k.rule);
    *k.setting = kept;
    // Without this, a setting that had no effect would pass the next check with zero on both
    // sides.
    EXPECT_NE(w0, w1) << k.name;
    EXPECT_NEAR(after - before, c.wSpatial * (log(w1) - log(w0)), 1e-9) << k.name;
  }
}

TEST_F(Fusion, TemplateNamingAClassMakesASymbol) {
  Hypothesis *a = p.sym(0, "-", "Bar", -1.0), *b = p.sym(1, "-", "Bar", -1.0);
  ProductionB *eq = m.config.mainGrammar->rulesVe[0];
  std::unique_ptr<CellCYK> c;
  // Scored before any symbol restriction is set, as the reference for the penalty below.
  double free = fuse(eq, a, b, &c);
  ASSERT_TRUE(c);
  Hypothesis *h = c->hyps[eq->S];
  EXPECT_EQ(h->clase, m.k("equal"));
  ASSERT_NE(h->prodT, nullptr);
  EXPECT_EQ(h->prodT->getNoTerm(), m.nt("Rel"));
  // The result counts as a new symbol: its chain holds just itself, not the two bars, although
  // they remain its children.
  ASSERT_EQ(h->ngramChain.size(), 1u);
  EXPECT_EQ(h->ngramChain[0].first, h);
  EXPECT_EQ(h->childA, a);

  s.set_symbols_info("x");
  double missed = fuse(eq, a, b, &c);
  // With only x listed, the class equal is a miss, which costs a factor of 0.1 once, about -2.3 in
  // the log score.
  EXPECT_NEAR(missed - free, log(0.1f), 1e-6);

  // A literal template that is no class name stays a combination.
  Hypothesis *x = p.sym(0, "x", "Sym", 0.0), *two = p.sym(1, "2", "Dig", 0.0);
  ProductionB *v = ruleOf(m.config.mainGrammar, 'V', m.nt("Exp"));
  fuse(v, x, two, &c);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->hyps[v->S]->clase, -1);
  EXPECT_EQ(c->hyps[v->S]->prodT, nullptr);
}

TEST_F(Fusion, StructureMissPenalisesPriorTrigramAndSpatialTerms) {
  Hypothesis *x = p.sym(0, "x", "Sym", 0.0), *two = p.sym(1, "2", "Dig", 0.0);
  ProductionB *sup = ruleOf(m.config.mainGrammar, 'P', m.nt("Exp"));
  ProductionB *sub = ruleOf(m.config.mainGrammar, 'B', m.nt("Exp"));
  // The default structure names leave out "Chemistry".
  ASSERT_TRUE(s.hasStructureInfo());
  std::unique_ptr<CellCYK> c;
  double missed = fuse(sup, x, two, &c);
  double plainSub = fuse(sub, x, two, &c);
  s.set_structure_info("Chemistry");
  double allowed = fuse(sup, x, two, &c);
  // Sub belongs to no category, so changing the allowed structures must leave its score exactly
  // the same.
  EXPECT_EQ(fuse(sub, x, two, &c), plainSub);
  // A miss multiplies three terms by 0.1, and each enters the score with its own weight, so the
  // drop is the sum of the weights times log(0.1).
  EXPECT_NEAR(missed - allowed,
              (m.config.wRulePrior + m.config.wTrigram + m.config.wSpatial) * log(0.1), 1e-5);
  s.set_structure_info("");
  EXPECT_FALSE(s.hasStructureInfo());
  EXPECT_EQ(fuse(sup, x, two, &c), allowed);
}

// The reductions decide whether a state list shrinks to one symbol. Two digits become Term Term
// and then Term, but a parenthesis and a digit stay as OpenPar Term, because no reduction covers
// that pair.
const char *kDynamic = "Term\nOpenPar\nDig\nIncomplete\n_DYNAMIC_HYP_\n"
                       "START\nTerm\nIncomplete\n_DYNAMIC_HYP_\n"
                       "PTERM\n1 OpenPar lpar <mo>(</mo>\n1 Dig 2 <mn>2</mn>\n"
                       "PBIN\n"
                       "1 H _DYNAMIC_HYP_ _DYNAMIC_HYP_ _DYNAMIC_HYP_ \"<mrow>$1$2</mrow>\" M "
                       "A-rig-B AB\n"
                       "0.5 H Incomplete OpenPar Dig \"<mrow>$1$2</mrow>\" M A-rig-B AB\n"
                       "0.5 H Term Dig Dig \"<mrow>$1$2</mrow>\" M A-rig-B AB\n"
                       "DYNAMIC_STATES\nTerm\nOpenPar\nDig\n"
                       "DYNAMIC_TRANSITIONS\nOpenPar => Term Dig OpenPar\nTerm => Term\n"
                       "Dig => Term\n"
                       "DYNAMIC_REDUCTIONS\nDig => Term\nTerm Term => Term\n";

// Repeats, neighbours a bit apart and signed zeros: every answer is log's,
// bit for bit, the first one (of a zero argument) included.
TEST(FusionKeptLog, AnswersTheLogOfEachArgument) {
  meParser::KeptLog kept;
  // Arguments one bit apart, such as 2.0 and its successor, and the subnormal 1e-310 show that a
  // kept answer may be reused only for exactly the same argument.
  const double xs[] = {0.0, 0.0, 0.5, 0.5, 0.25, 0.5, -0.0, 0.0, 1e-310, 1e-310,
                       2.0, std::nextafter(2.0, 3.0), 2.0, 7.5, 7.5};
  for (double x : xs) {
    double want = std::log(x), got = kept(x);
    EXPECT_EQ(memcmp(&want, &got, sizeof want), 0) << x;
  }
}

TEST(FusionDynamic, MergedStatesAndTheExtraHypothesis) {
  ParserModels m{kDynamic, {"lpar", "2"}};
  PointSample s{boxStrokes({{0, 0, 20, 20}, {30, 0, 50, 20}, {60, 0, 80, 20}})};
  s.prepare();
  Pieces p{m, s};
  Grammar *g = m.config.mainGrammar;
  ASSERT_NE(g->dynamicRule, nullptr);
  int dyn = m.nt("_DYNAMIC_HYP_"), term = m.nt("Term"), inc = m.nt("Incomplete");

  // Two states left: the copy goes to the dynamic slot and keeps recording
  // the rule's own result.
  Hypothesis *par = p.sym(0, "lpar", "OpenPar", 0.0), *two = p.sym(1, "2", "Dig", 0.0);
  // Looked up by result, so the order of the two rules within rulesH does not matter.
  ProductionB *incRule = g->rulesH[0]->S == inc ? g->rulesH[0] : g->rulesH[1];
  ASSERT_EQ(incRule->S, inc);
  std::unique_ptr<CellCYK> c(meParser::fusion(&m.config, &s, incRule, par, two, 3, 0.5));
  ASSERT_TRUE(c);
  Hypothesis *h = c->hyps[inc], *e = c->hyps[dyn];
  ASSERT_TRUE(h && e);
  // The copy sits in the dynamic slot, yet its noTerm still names Incomplete, so the slot index
  // and noTerm differ on purpose.
  EXPECT_EQ(e->noTerm, inc);
  EXPECT_EQ(h->dynStates, (SmallIntList{m.nt("OpenPar"), term}));
  EXPECT_EQ(e->dynStates, h->dynStates);
  // The copy is scored with the prior 1 of the dynamic rule in place of the rule's own 0.5, so it
  // gains the prior weight times log 2, about 0.69.
  EXPECT_NEAR(e->score - h->score, m.config.wRulePrior * (0.0 - log(0.5)), 1e-6);
  EXPECT_EQ(c->noTermList, (SmallIntList{inc, dyn}));

  // Reduced to the rule's own result: no copy.
  Hypothesis *a = p.sym(1, "2", "Dig", 0.0), *b = p.sym(2, "2", "Dig", 0.0);
  ProductionB *termRule = incRule == g->rulesH[0] ? g->rulesH[1] : g->rulesH[0];
  c.reset(meParser::fusion(&m.config, &s, termRule, a, b, 3, 0.5));
  ASSERT_TRUE(c);
  // Term Term reduces to Term, which is what the rule itself makes, so the dynamic slot stays out
  // of the list.
  EXPECT_EQ(c->noTermList, (SmallIntList{term}));
  EXPECT_EQ(c->hyps[term]->dynStates, (SmallIntList{term}));
}

} // namespace
