/*
 * Checks how a recognized formula tree is scored, searched and printed, using small trees put
 * together by hand instead of by a parser. The fixture loads a tiny grammar and offers helpers
 * that make leaves and joins with chosen scores, sizes and probabilities. The expected confidence
 * is a product: the weakest symbol to the power 0.85, a structure factor to the power 0.15 and the
 * square of the covered share of primitives. A single symbol uses its capped probability without
 * the power. A node with its own terminal rule is printed as one symbol even when it has children.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "math/grammar/grammar.h"
#include "math/parser/confidence.h"
#include "math/service/handconfig.h"
#include "math/table/cellcyk.h"
#include "math/table/hypothesis.h"

namespace {

struct Config : HandConfig {
  Config() {}
};

// The order of rules matters: leaf() takes terminal rule 0 for the digit and 1 for the letter, and
// join() takes the first H rule.
const char *kGrammar =
    "Exp\nNum\nLet\nSTART\nExp\nPTERM\n"
    "0.5 Num 1 <mn>1</mn>\n0.5 Let x <mi>x</mi>\nPBIN\n"
    "0.5 H Exp Num Let \"<mrow>$1$2</mrow>\" M A-rig-B AB\n";

// Builds result trees by hand; owns their cells and hypotheses.
class ResultTree : public ::testing::Test {
protected:
  // Members are destroyed in reverse order, so hypotheses go before the cells they were given, and
  // the grammar before the config it was built with.
  Config cfg;
  std::unique_ptr<Grammar> grammar;
  // Holding pointers keeps the addresses handed out by make() valid while the vectors grow.
  std::vector<std::unique_ptr<CellCYK>> cells;
  std::vector<std::unique_ptr<Hypothesis>> hyps;
  int kNum = 0, kLet = 0;

  void SetUp() override {
    grammar.reset(new Grammar(kGrammar, &cfg));
    cfg.mainGrammar = grammar.get();
    kNum = grammar->noTermIds.at("Num");
    kLet = grammar->noTermIds.at("Let");
  }
  // Unlinks the grammar first, since its owner frees it while cfg is still alive.
  void TearDown() override { cfg.mainGrammar = nullptr; }

  Hypothesis *make(int clase, double score, int size, int nt) {
    cells.emplace_back(new CellCYK((int)grammar->noTermIds.size(), 8));
    cells.back()->size = size;
    hyps.emplace_back(new Hypothesis(clase, score, cells.back().get(), nt));
    return hyps.back().get();
  }
  // A symbol of the digit rule or the letter rule.
  Hypothesis *leaf(const char *cls, float classProb, double score, int size) {
    int clase = cfg.keyClase(cls);
    bool digit = std::string(cls) == "1";
    Hypothesis *h = make(clase, score, size, digit ? kNum : kLet);
    h->classProb = classProb;
    h->prodT = grammar->termRules[digit ? 0 : 1];
    return h;
  }
  // The score is whatever the caller passes, and the children are not checked against the rule's
  // Num and Let. The cell sizes are added with any padding included.
  Hypothesis *join(Hypothesis *a, Hypothesis *b, double score) {
    Hypothesis *h = make(-1, score, a->cell->size + b->cell->size, grammar->noTermIds.at("Exp"));
    h->prod = grammar->rulesH.at(0);
    h->childA = a;
    h->childB = b;
    return h;
  }
};

TEST_F(ResultTree, SingleSymbolIsCappedProbabilityTimesSquaredCoverage) {
  // A probability above 1 is capped before scaling: 1.0001 with 1 of 2 primitives gives 1 *
  // (1/2)^2 = 0.25.
  const struct {
    float classProb;
    int size, n;
    float confidence;
  } cases[] = {{0.8f, 2, 4, 0.2f}, {1.0001f, 3, 3, 1.0f}, {1.0001f, 1, 2, 0.25f},
               {0.5f, 1, 3, 0.5f / 9}, {0.0f, 2, 2, 0.0f}};
  for (const auto &c : cases)
    EXPECT_FLOAT_EQ(recognition_confidence(leaf("x", c.classProb, -3.0, c.size), c.n),
                    c.confidence)
        << c.classProb << " " << c.size << "/" << c.n;
}

TEST_F(ResultTree, LeafScoresAreSummedInSinglePrecision) {
  // The result's score equals the float sum of its leaves, not the double
  // sum: the structure term is exactly 1 and only the symbols remain.
  Hypothesis *a = leaf("1", 0.9f, -1000.1, 1);
  Hypothesis *b = leaf("x", 0.6f, -2000.3, 1);
  // Adding as floats first makes the root's score equal the leaf sum exactly; a double sum would
  // leave a small difference for the structure term.
  Hypothesis *r = join(a, b, (double)((float)-1000.1 + (float)-2000.3));
  EXPECT_EQ(recognition_confidence(r, 2), powf(0.6f, 0.85f));

  int terms = 0;
  EXPECT_EQ(recognition_structure_confidence(r, &terms), (float)-1000.1 + (float)-2000.3);
  // A leaf of one primitive contributes 4 terms, so two of them give 8.
  EXPECT_EQ(terms, 8);
}

TEST_F(ResultTree, StructureTermIsPerJoinAndCoverageScales) {
  // Three leaves, two joins: the score above the leaves is spread over
  // 3 * (leaves - 1) = 6 terms; here it gives a structure factor of 0.5.
  Hypothesis *a = leaf("1", 1.0001f, -1.0, 2);
  Hypothesis *b = leaf("x", 1.0f, -1.0, 1);
  Hypothesis *c = leaf("x", 1.0f, -1.0, 1);
  // The leaves sum to -3, so the root lies 6 * log(0.5) above them, and exp of that over 6 terms
  // is 0.5. The inner join's -2.5 does not enter into the expected values.
  Hypothesis *r = join(join(a, b, -2.5), c, -3.0 + 6 * std::log(0.5));

  EXPECT_EQ(recognition_symbol_confidence(r), 1.0f);
  EXPECT_EQ(number_of_primitives(r), 4);
  int terms = 0;
  EXPECT_EQ(recognition_structure_confidence(r, &terms), -3.0f);
  // The leaf of two primitives contributes 11 terms and the others 4 each.
  EXPECT_EQ(terms, 11 + 4 + 4);

  float full = recognition_confidence(r, 4);
  EXPECT_NEAR(full, std::pow(0.5, 0.15), 1e-6);
  // Leaves that cover 4 of 5 primitives: (4/5)^2 of the full value.
  EXPECT_FLOAT_EQ(recognition_confidence(r, 5), full * 0.64f);
}

TEST_F(ResultTree, PaddedLeavesCountOnlyThePrimitivesTheyRead) {
  // A one-primitive symbol completed to a cell of all 3 primitives reads 1.
  Hypothesis *alone = leaf("x", 1.0001f, -1.0, 3);
  // Padding is taken off the cell size: 3 - 2 = 1 primitive read.
  alone->padding = 2;
  EXPECT_EQ(number_of_primitives(alone), 1);
  EXPECT_FLOAT_EQ(recognition_confidence(alone, 3), 1.0f / 9);

  // The same under a join: the coverage and the structure term both see the
  // leaf's own size, so a tree reading 2 of 4 primitives scores a quarter.
  Hypothesis *a = leaf("1", 1.0001f, -1.0, 3);
  a->padding = 2;
  // The root's cell has size 3 + 1 = 4, yet only 1 + 1 primitives count.
  Hypothesis *r = join(a, leaf("x", 1.0f, -1.0, 1), -2.0);
  EXPECT_EQ(number_of_primitives(r), 2);
  int terms = 0;
  recognition_structure_confidence(r, &terms);
  EXPECT_EQ(terms, 8);
  EXPECT_FLOAT_EQ(recognition_confidence(r, 4), 0.25f);
}

TEST_F(ResultTree, SymbolTermIsTheWeakestLeaf) {
  // The leaf scores add up to -3, the same as the root's, and 3 of 4 primitives give (3/4)^2 =
  // 0.5625.
  Hypothesis *r = join(join(leaf("1", 0.7f, -1, 1), leaf("x", 0.4f, -1, 1), -2),
                       leaf("x", 1.0001f, -1, 1), -3);
  EXPECT_EQ(recognition_symbol_confidence(r), 0.4f);
  // Score equal to the leaf sum: only the symbol term and coverage remain.
  EXPECT_FLOAT_EQ(recognition_confidence(r, 4), powf(0.4f, 0.85f) * 0.5625f);
}

TEST_F(ResultTree, RuleMadeSymbolIsPrintedWholeButScoredByItsParts) {
  Hypothesis *r = join(leaf("1", 0.5f, -1, 1), leaf("x", 0.9f, -1, 1), -2);
  // Setting prodT on a joined node makes it a rule-made symbol. Its own probability of 1.0001 must
  // not hide the 0.5 of its child.
  r->prodT = grammar->termRules[1];
  r->clase = cfg.keyClase("x");
  r->classProb = 1.0001f;
  EXPECT_EQ(recognition_symbol_confidence(r), 0.5f);
  EXPECT_EQ(number_of_primitives(r), 2);
  // The old text shows that print_out replaces the string rather than appending to it.
  std::string out = "stale";
  print_out(&cfg, nullptr, r, &out);
  EXPECT_EQ(out, "<math><mi>x</mi></math>");
}

TEST_F(ResultTree, PrintOutExpandsTemplates) {
  std::string out = "stale";
  print_out(&cfg, nullptr, leaf("1", 0.5f, -1, 1), &out);
  EXPECT_EQ(out, "<math><mn>1</mn></math>");
  Hypothesis *r = join(leaf("1", 0.5f, -1, 1), leaf("x", 0.5f, -1, 1), -2);
  print_out(&cfg, nullptr, join(r, leaf("x", 0.5f, -1, 1), -3), &out);
  EXPECT_EQ(out, "<math><mrow><mrow><mn>1</mn><mi>x</mi></mrow><mi>x</mi></mrow></math>");
}

TEST_F(ResultTree, TemplateSymbolsExceptDotsAndColon) {
  // Only a probability above 1 marks a template symbol, so exactly 1.0 does not count.
  const struct {
    const char *cls;
    float classProb;
    bool counts;
  } cases[] = {{"x", 1.0001f, true},    {"x", 1.0f, false},     {"dot", 1.0001f, false},
               {"\\cdot", 1.0001f, false}, {"colon", 1.0001f, false}, {"comma", 1.0001f, true}};
  for (const auto &c : cases) {
    Hypothesis *deep = leaf(c.cls, c.classProb, -1, 1);
    Hypothesis *r = join(leaf("1", 0.9f, -1, 1), join(leaf("x", 0.9f, -1, 1), deep, -2), -3);
    EXPECT_EQ(contains_template_symbols(&cfg, r), c.counts) << c.cls << " " << c.classProb;
    EXPECT_EQ(contains_template_symbols(&cfg, deep), c.counts) << c.cls;
  }
  // A rule-made symbol is searched through its children.
  Hypothesis *made = join(leaf("x", 1.0001f, -1, 1), leaf("1", 0.5f, -1, 1), -2);
  made->prodT = grammar->termRules[1];
  // The node's own 0.5 would not count, so a true result can come only from the child with 1.0001.
  made->classProb = 0.5f;
  EXPECT_TRUE(contains_template_symbols(&cfg, made));
}

TEST_F(ResultTree, DotDumpNumbersNodesInPreorder) {
  Hypothesis *r = join(join(leaf("1", 1, -1, 1), leaf("x", 1, -1, 1), -2), leaf("x", 1, -1, 1), -3);
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  ASSERT_NE(f, nullptr);
  // Numbering starts at 0 and the return value is the next free number, 5 for the five nodes.
  EXPECT_EQ(tree2dot(&cfg, nullptr, f, r, 0), 5);
  // The buffer and length are final only after the stream is closed, and the buffer then has to be
  // freed by the caller.
  fclose(f);
  std::string text(buf, len);
  free(buf);
  EXPECT_EQ(text,
            "Exp0 -> Num1 [label=H]\n"
            "Exp1 -> Num2 [label=H]\n"
            "T<mn>1</mn>2 [shape=box,label=\"<mn>1</mn>\"]\n"
            "Num2 -> T<mn>1</mn>2\n"
            "Exp1 -> Let3 [label=H]\n"
            "T<mi>x</mi>3 [shape=box,label=\"<mi>x</mi>\"]\n"
            "Let3 -> T<mi>x</mi>3\n"
            "Exp0 -> Let4 [label=H]\n"
            "T<mi>x</mi>4 [shape=box,label=\"<mi>x</mi>\"]\n"
            "Let4 -> T<mi>x</mi>4\n");
}

TEST_F(ResultTree, SymbolTraceStopsAtTerminals) {
  Hypothesis *one = leaf("1", 1, -1, 1);
  one->cell->members[0] = true;
  one->cell->x1 = 1, one->cell->y1 = 2, one->cell->x2 = 3, one->cell->y2 = 4;
  // A rule-made symbol over primitives 2 and 5 is traced as one symbol.
  Hypothesis *made = join(leaf("x", 1, -1, 1), leaf("x", 1, -1, 1), -2);
  // The terminal rule makes the trace stop here; otherwise the two x leaves below would be listed
  // separately.
  made->prodT = grammar->termRules[1];
  made->clase = cfg.keyClase("x");
  made->cell->members[2] = made->cell->members[5] = true;
  made->cell->x1 = 5, made->cell->y1 = 6, made->cell->x2 = 7, made->cell->y2 = 8;
  testing::internal::CaptureStdout();
  print_symrec(join(one, made, -3));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "%SYM% 1_2_3_4 <mn>1</mn> { 0 }\n%SYM% 5_6_7_8 <mi>x</mi> { 2 5 }\n");
}

TEST_F(ResultTree, DotFileThatCannotBeCreatedIsReported) {
  // A missing parent directory makes creation fail for every user, which a write-protected path
  // would not.
  char path[] = "/nonexistent-dir/tree.dot";
  testing::internal::CaptureStderr();
  save_dot(&cfg, nullptr, leaf("x", 1, -1, 1), path);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error creating '/nonexistent-dir/tree.dot' file\n");
}

}  // namespace
