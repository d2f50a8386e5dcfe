// Rule classes: templates, overlap, region edges, annotation writers and
// trigram scoring of joins.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "grammar_test_util.h"
#include "math/grammar/production.h"
#include "math/grammar/trigrams.h"
#include "math/table/cellcyk.h"
#include "math/table/hypothesis.h"

namespace {

// Symbols with bare-character terminal texts, and rules made directly.
class RuleFixture : public ::testing::Test {
protected:
  TestConfig cfg;
  std::unique_ptr<ProductionT> term;
  // The vectors own what the helpers hand out as bare pointers. Holding unique_ptr keeps each
  // object at its address when a vector grows, so earlier pointers stay usable until the fixture
  // ends.
  std::vector<std::unique_ptr<CellCYK>> cells;
  std::vector<std::unique_ptr<Hypothesis>> hyps;
  std::vector<std::unique_ptr<ProductionB>> rules;

  void SetUp() override {
    term.reset(new ProductionT(0, cfg.getNClases()));
    const char *classes[][2] = {{"x", "x"},   {"y", "y"},     {"2", "2"},
                                {"lpar", "("}, {"rpar", ")"}, {"-", "-"},
                                {"\\sum", "\\sum"}, {"\\int", "\\int"},
                                {"\\sqrt", "\\sqrt"}, {"+", "+"}, {"i", "i"},
                                {"n", "n"}, {"3", "3"}, {"w", "w"}, {"z", "z"}};
    for (auto &c : classes)
      term->setClase(cfg.keyClase(c[0]), 0.5f, c[1], 'x');
  }

  // Makes a symbol as a hypothesis of one cell. All symbols share the single terminal production
  // term, from which their text comes, and the chain starts with the symbol itself under relation
  // 127, that is, with nothing before it. Joins read this chain, so it must be filled before
  // trigramProbability is called.
  Hypothesis *sym(const char *cls, int x1 = 0, int y1 = 0, int x2 = 9, int y2 = 9) {
    cells.emplace_back(new CellCYK(1, 1));
    CellCYK *c = cells.back().get();
    c->x1 = x1, c->y1 = y1, c->x2 = x2, c->y2 = y2;
    hyps.emplace_back(new Hypothesis(cfg.keyClase(cls), 0, c, 0));
    Hypothesis *h = hyps.back().get();
    h->prodT = term.get();
    h->ngramChain.push_back(std::make_pair(h, 127));
    return h;
  }

  // Makes a rule with all three non-terminal ids 0, since these tests never look rules up.
  // setNGrams takes writable text, hence the local copies of the two literals.
  template <class R>
  R *rule(const char *tpl, const char *relation = "A-rig-B", const char *io = "AB",
          char merge = 'C') {
    R *r = new R(0, 0, 0, 0.5f, tpl);
    std::string rel = relation, i = io;
    r->setNGrams(&rel[0], &i[0]);
    r->setMerges(merge);
    rules.emplace_back(r);
    return r;
  }

  // Links two operands under a rule without scoring them. The node's chain stays unfilled, so the
  // trigram tests call trigramProbability on the result before they use it as an operand.
  Hypothesis *comb(ProductionB *r, Hypothesis *a, Hypothesis *b) {
    hyps.emplace_back(new Hypothesis(-1, 0, nullptr, 0));
    Hypothesis *h = hyps.back().get();
    h->prod = r;
    h->childA = a;
    h->childB = b;
    return h;
  }

  // Runs the writer of the node's own rule into memory. The ids continue from *counter, which the
  // caller must reset for numbering to start at 1.
  std::string annotation(Hypothesis *h, int *counter) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    h->prod->print_mathml(nullptr, h, f, counter);
    // buf and len are settled once the stream is closed; the buffer then belongs to this function
    // and must be freed.
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
  }
};

// check_str gives the position of the first match, or -1. An empty pattern counts as not found,
// unlike std::string::find, which would give 0.
TEST(ProductionFreeFunctions, TextSearchAndRelationNames) {
  const struct {
    const char *str, *pat;
    int pos;
  } cases[] = {{"aab", "ab", 1}, {"ab", "ab", 0}, {"ab", "", -1}, {"", "a", -1},
               {"abc", "d", -1}};
  for (const auto &c : cases)
    EXPECT_EQ(check_str(const_cast<char *>(c.str), const_cast<char *>(c.pat)), c.pos)
        << c.str << "/" << c.pat;
  EXPECT_STREQ(relkeyToString(5), "mrt");
  EXPECT_STREQ(relkeyToString(8), "xxx");
  EXPECT_STREQ(relkeyToString(127), "non");
  EXPECT_EQ(xml_escape_attr("<a href=\"x\">&'</a>"),
            "&lt;a href=&quot;x&quot;&gt;&amp;&apos;&lt;/a&gt;");
}

TEST_F(RuleFixture, PriorsTemplatesAndPlaceholders) {
  ProductionH zero(0, 0, 0, 0.0f, "x"), one(0, 0, 0, 1.0f, "x");
  EXPECT_EQ(zero.prior, -FLT_MAX);
  EXPECT_EQ(one.prior, 0.0f);
  const struct {
    const char *tpl;
    bool out;
  } cases[] = {{"$2", true}, {"<msqrt>$2</msqrt>", true}, {"equal", false},
               {"<mi>$3</mi>", false}, {"a$", false}, {"", false}};
  for (const auto &c : cases)
    EXPECT_EQ(ProductionH(0, 0, 0, 0.5f, c.tpl).check_out(), c.out) << c.tpl;

  Hypothesis *x = sym("x"), *y = sym("y");
  const struct {
    const char *tpl, *text;
  } outs[] = {{"<mrow>$1$2</mrow>", "<mrow>xy</mrow>"},
              {"$2", "y"},
              {"<mover>$2$1</mover>", "<mover>yx</mover>"},
              {"<mi>$1$1</mi>$2", "<mi>x$1</mi>y"},
              {"", ""}};
  for (const auto &c : outs) {
    std::string out = "[";
    rule<ProductionH>(c.tpl)->printOut(nullptr, comb(rules.back().get(), x, y), &out);
    EXPECT_EQ(out, "[" + std::string(c.text)) << c.tpl;
  }
  // Nested two levels deep.
  auto *frac = rule<ProductionV>("<mfrac>$1$2</mfrac>");
  Hypothesis *inner = comb(frac, x, y);
  Hypothesis *outer = comb(frac, inner, comb(frac, y, x));
  std::string out;
  frac->printOut(nullptr, outer, &out);
  EXPECT_EQ(out, "<mfrac><mfrac>xy</mfrac><mfrac>yx</mfrac></mfrac>");
}

// solape divides the shared area by the area of its first argument, so it is not symmetric. Bounds
// are inclusive: 0 to 9 is 10 pixels a side, 100 in all. The one-pixel box lies wholly in big,
// giving 1/1, but covers 1/100 of it the other way round; corner shares the single pixel (9, 9),
// again 1/100.
TEST_F(RuleFixture, Overlap) {
  Hypothesis *big = sym("x", 0, 0, 9, 9), *small = sym("y", 3, 3, 3, 3);
  Hypothesis *corner = sym("y", 9, 9, 20, 20), *apart = sym("y", 30, 30, 40, 40);
  EXPECT_FLOAT_EQ(ProductionB::solape(big, big), 1.0f);
  EXPECT_FLOAT_EQ(ProductionB::solape(small, big), 1.0f);
  EXPECT_FLOAT_EQ(ProductionB::solape(big, small), 0.01f);
  EXPECT_FLOAT_EQ(ProductionB::solape(big, corner), 0.01f);
  EXPECT_FLOAT_EQ(ProductionB::solape(big, apart), 0.0f);
}

// Edges survive under M for ProductionH, from the first edge of a to the last edge of b, and under
// A for ProductionSup and ProductionSub. The other pairs tried here must clear both.
TEST_F(RuleFixture, RegionEdges) {
  Hypothesis *a = sym("x"), *b = sym("y"), *first = sym("2"), *last = sym("3");
  a->regionFirst = first;
  b->regionLast = last;
  const struct {
    ProductionB *rule;
    Hypothesis *first, *last;
  } cases[] = {
      {rule<ProductionH>("", "A-rig-B", "AB", 'M'), first, last},
      {rule<ProductionV>("", "A-rig-B", "AB", 'M'), nullptr, nullptr},
      {rule<ProductionSup>("", "A-sup-B", "AB", 'A'), first, a},
      {rule<ProductionSub>("", "A-sub-B", "AB", 'A'), first, a},
      {rule<ProductionH>("", "A-rig-B", "AB", 'A'), nullptr, nullptr},
      {rule<ProductionH>("", "A-rig-B", "AB", 'B'), nullptr, nullptr},
      {rule<ProductionH>("", "A-rig-B", "AB", 'C'), nullptr, nullptr},
  };
  for (const auto &c : cases) {
    Hypothesis n(-1, 0, nullptr, 0);
    // Both edges start non-null, so a null found afterwards was written by mergeRegions.
    n.regionFirst = n.regionLast = a;
    c.rule->mergeRegions(a, b, &n);
    EXPECT_EQ(n.regionFirst, c.first) << c.rule->tipo() << c.rule->merges;
    EXPECT_EQ(n.regionLast, c.last) << c.rule->tipo() << c.rule->merges;
  }
}

TEST_F(RuleFixture, AnnotationWriters) {
  int counter = 0;
  Hypothesis *x = sym("x"), *y = sym("y");
  EXPECT_EQ(annotation(comb(rule<ProductionH>("<mrow>$1$2</mrow>"), x, y), &counter),
            "<mrow>\n<mx xml:id=\"x_1\">x</mx>\n<mx xml:id=\"y_2\">y</mx>\n</mrow>\n");
  EXPECT_EQ(x->xmlId, "x_1");
  EXPECT_EQ(y->xmlId, "y_2");

  // The relation picks the element, not the class of the rule: the same ProductionSub writes mrow
  // for rig here and msub for sub below.
  counter = 0;
  EXPECT_EQ(annotation(comb(rule<ProductionSub>("", "A-rig-B"), x, y), &counter),
            "<mrow>\n<mx xml:id=\"x_1\">x</mx>\n<mx xml:id=\"y_2\">y</mx>\n</mrow>\n");
  counter = 0;
  EXPECT_EQ(annotation(comb(rule<ProductionSub>("", "A-sub-B"), x, y), &counter),
            "<msub>\n<mx xml:id=\"x_1\">x</mx>\n<mx xml:id=\"y_2\">y</mx>\n</msub>\n");
  counter = 0;
  EXPECT_EQ(annotation(comb(rule<ProductionSup>("", "A-sup-B"), x, y), &counter),
            "<msup>\n<mx xml:id=\"x_1\">x</mx>\n<mx xml:id=\"y_2\">y</mx>\n</msup>\n");

  // Fraction: the bar takes the mfrac's id and gets no element.
  counter = 4;
  Hypothesis *bar = sym("-");
  // The lower part is a ProductionVe holding the bar and the denominator. The bar is numbered
  // first, 5 after the counter's 4, then the numerator 6 and the denominator 7.
  Hypothesis *den = comb(rule<ProductionVe>("$2"), bar, sym("2"));
  EXPECT_EQ(annotation(comb(rule<ProductionV>(""), x, den), &counter),
            "<mfrac xml:id=\"-_5\">\n<mx xml:id=\"x_6\">x</mx>\n<mx xml:id=\"2_7\">2</mx>\n</mfrac>\n");
  EXPECT_EQ(bar->xmlId, "-_5");

  // Big operator with both limits.
  counter = 0;
  // The operator and its lower limit form the second child of the outer rule. The element wants
  // base, lower, upper, so n comes last and gets id 3 though it is the first child.
  Hypothesis *low = comb(rule<ProductionV>(""), sym("\\sum"), sym("i"));
  EXPECT_EQ(annotation(comb(rule<ProductionV>(""), sym("n"), low), &counter),
            "<munderover>\n<mx xml:id=\"\\sum_1\">\\sum</mx>\n<mx xml:id=\"i_2\">i</mx>\n"
            "<mx xml:id=\"n_3\">n</mx>\n</munderover>\n");

  // Radicals: the sign shares the root element's id; radicand before index.
  counter = 0;
  Hypothesis *sign = sym("\\sqrt");
  EXPECT_EQ(annotation(comb(rule<ProductionIns>(""), sign, x), &counter),
            "<msqrt xml:id=\"\\sqrt_1\">\n<mx xml:id=\"x_2\">x</mx>\n</msqrt>\n");
  EXPECT_EQ(sign->xmlId, "\\sqrt_1");
  counter = 0;
  Hypothesis *idx = comb(rule<ProductionLsup>("", "A-lsp-B"), sign, sym("3"));
  EXPECT_EQ(annotation(comb(rule<ProductionIns>(""), idx, x), &counter),
            "<mroot xml:id=\"\\sqrt_1\">\n<mx xml:id=\"x_2\">x</mx>\n<mx xml:id=\"3_3\">3</mx>\n</mroot>\n");

  // Left sub- and superscript: one empty element, counter unchanged.
  counter = 7;
  Hypothesis *w = sym("w");
  EXPECT_EQ(annotation(comb(rule<ProductionLSSE>(""), w, y), &counter), "<mlsubsup/>\n");
  EXPECT_EQ(counter, 7);
  EXPECT_EQ(w->xmlId, "none");
}

// The superscript applies to the whole group, but the writer attaches it to the group's last
// symbol. From (x) with 2 it writes a row of two parts: a row holding the opening bracket and x,
// then an msup of the closing bracket and 2. Ids follow this written order, 1 to 4.
TEST_F(RuleFixture, SuperscriptOfABracketedGroup) {
  auto *h = rule<ProductionH>("", "A-rig-B", "AB", 'M');
  auto *sup = rule<ProductionSup>("", "A-sup-B");
  Hypothesis *open = sym("lpar"), *x = sym("x"), *close = sym("rpar");
  Hypothesis *inner = comb(h, x, close);
  Hypothesis *group = comb(h, open, inner);
  Hypothesis *root = comb(sup, group, sym("2"));
  int counter = 0;
  EXPECT_EQ(annotation(root, &counter),
            "<mrow>\n<mrow>\n<mx xml:id=\"(_1\">(</mx>\n<mx xml:id=\"x_2\">x</mx>\n</mrow>\n"
            "<msup>\n<mx xml:id=\")_3\">)</mx>\n<mx xml:id=\"2_4\">2</mx>\n</msup>\n"
            "</mrow>\n");
  // The tree is left as it was.
  EXPECT_EQ(group->childB, inner);
  EXPECT_EQ(inner->childB, close);

  // Integral with limits under a vertical rule, then a superscript.
  auto *v = rule<ProductionV>("");
  // A superscript on an operator that already has a part below it merges into one msubsup instead
  // of an msup around the pair.
  Hypothesis *intg = comb(v, sym("\\int"), sym("i"));
  std::string s;
  sup->print_mathml_str(nullptr, comb(sup, intg, sym("n")), &s);
  EXPECT_EQ(s, "<msubsup><mx>\\int</mx><mx>i</mx><mx>n</mx></msubsup>");
  counter = 0;
  EXPECT_EQ(annotation(comb(sup, intg, sym("n")), &counter),
            "<msubsup>\n<mx xml:id=\"\\int_1\">\\int</mx>\n<mx xml:id=\"i_2\">i</mx>\n"
            "<mx xml:id=\"n_3\">n</mx>\n</msubsup>\n");
}

TEST(ProductionDeathTest, UnusableFieldsAndMergeLetters) {
  ProductionH r(0, 0, 0, 0.5f, "");
  // The forms in use have seven characters for the relation and two for io. Here the first is one
  // too long and the second one too short, and both end the process.
  char longRel[] = "A-rig-BB", io[] = "AB";
  EXPECT_EXIT(r.setNGrams(longRel, io), testing::ExitedWithCode(255),
              "^Error in production ng-re property\n$");
  char rel[] = "A-rig-B", longIo[] = "A";
  EXPECT_EXIT(r.setNGrams(rel, longIo), testing::ExitedWithCode(255),
              "^Error in production ng-io property\n$");
  // setMerges takes the letter without complaint; it is mergeRegions that ends the process on one
  // it does not know.
  r.setMerges('Q');
  Hypothesis a(-1, 0, nullptr, 0), b(-1, 0, nullptr, 0), n(-1, 0, nullptr, 0);
  EXPECT_EXIT(r.mergeRegions(&a, &b, &n), testing::ExitedWithCode(255),
              "^Error: Unrecognized option 'Q' in merge regions\n$");
}

// Trigram scoring of joins, over a small count text.
class TrigramJoinTest : public RuleFixture {
protected:
  void SetUp() override {
    RuleFixture::SetUp();
    // Each line is a count and then three pairs of class and relation, in the order prob() takes
    // them.
    cfg.trigramModel = new TriGrams(&cfg, "7 none none x none + rig\n"
                                          "5 x none + rig y rig\n"
                                          "3 + rig y rig z rig\n"
                                          "2 none none + none y rig\n"
                                          "4 w sub + rig y rig\n");
  }
  // Deletes whichever model cfg holds at the end, so a test that puts in another must delete the
  // first one itself.
  void TearDown() override { delete cfg.trigramModel; }
  int k(const char *n) { return cfg.keyClase(n); }
  float p(int s1, int r1, int s2, int r2, int s3, int r3) {
    return cfg.getTrigrams()->prob(s1, r1, s2, r2, s3, r3);
  }
};

TEST_F(TrigramJoinTest, TwoSymbols) {
  const int none = cfg.getNoneKey();
  Hypothesis *x = sym("x"), *y = sym("y");
  Hypothesis n(-1, 0, nullptr, 0);
  auto *r = rule<ProductionH>("", "A-rig-B");
  // x opens the expression, so the empty context none fills the first place of the trigram, and x
  // keeps relation 127. y gets the rule's relation, rig, code 0.
  EXPECT_DOUBLE_EQ(r->trigramProbability(&cfg, &n, x, y, false),
                   p(none, 127, k("x"), 127, k("y"), 0));
  ASSERT_EQ(n.ngramChain.size(), 2u);
  EXPECT_EQ(n.ngramChain[0], std::make_pair(x, 127));
  EXPECT_EQ(n.ngramChain[1], std::make_pair(y, 0));

  Hypothesis m(-1, 0, nullptr, 0);
  // B-abo-A puts the second operand first in reading order: y opens and x follows with code 6,
  // although the call still passes x, y.
  auto *above = rule<ProductionV>("", "B-abo-A", "AB");
  EXPECT_DOUBLE_EQ(above->trigramProbability(&cfg, &m, x, y, false),
                   p(none, 127, k("y"), 127, k("x"), 6));
  EXPECT_EQ(m.ngramChain[0], std::make_pair(y, 127));
  EXPECT_EQ(m.ngramChain[1], std::make_pair(x, 6));

  const struct {
    const char *io;
    Hypothesis *source;
  } copies[] = {{"BB", y}, {"AA", x}};
  for (const auto &c : copies) {
    Hypothesis q(-1, 0, nullptr, 0);
    // With AB the result's chain is both operands in reading order. The same letter twice makes it
    // a copy of that one child's chain, whatever the order in the relation.
    rule<ProductionV>("", "B-abo-A", c.io)->trigramProbability(&cfg, &q, x, y, false);
    EXPECT_EQ(q.ngramChain, c.source->ngramChain) << c.io;
  }
}

TEST_F(TrigramJoinTest, ResultMayBeAnOperand) {
  // (+ y) joined with z, the result written into the first operand itself:
  // the same probability and chain as with a fresh result.
  for (const char *io : {"AB", "BB", "AA"}) {
    auto *r = rule<ProductionH>("", "A-rig-B", io);
    Hypothesis *x = sym("x"), *plus = sym("+"), *y = sym("y"), *z = sym("z");
    Hypothesis *a = comb(r, comb(r, x, plus), y);
    // Chains are built from the inside out, because the second join reads the chain that the first
    // one wrote.
    r->trigramProbability(&cfg, a->childA, x, plus, false);
    r->trigramProbability(&cfg, a, a->childA, y, false);
    Hypothesis fresh(-1, 0, nullptr, 0);
    // The fresh result must be computed first: the next call overwrites the chain of a.
    double want = r->trigramProbability(&cfg, &fresh, a, z, false);
    EXPECT_DOUBLE_EQ(r->trigramProbability(&cfg, a, a, z, false), want) << io;
    EXPECT_EQ(a->ngramChain, fresh.ngramChain) << io;
  }
}

TEST_F(TrigramJoinTest, RulesWithoutReadingOrder) {
  Hypothesis *x = sym("x"), *y = sym("y");
  auto *named = rule<ProductionV>("equal");
  auto *literal = rule<ProductionV>("<mrow>$1$2</mrow>");
  // C in both places names neither child, so there is no order to score. The template decides
  // instead: a class name gives that class's prior and leaves the result's chain empty, while
  // other text gives 0.
  for (ProductionB *r : {named, literal})
    r->ngramRelation[0] = r->ngramRelation[2] = 'C';
  Hypothesis n(-1, 0, nullptr, 0);
  EXPECT_DOUBLE_EQ(named->trigramProbability(&cfg, &n, x, y, false),
                   cfg.getTrigrams()->getPrior(k("equal")));
  EXPECT_TRUE(n.ngramChain.empty());
  EXPECT_DOUBLE_EQ(literal->trigramProbability(&cfg, &n, x, y, false), 0.0);
}

TEST_F(TrigramJoinTest, CorrectionInsideTheLaterPart) {
  const int none = cfg.getNoneKey();
  auto *r = rule<ProductionH>("", "A-rig-B");
  // x joined with (+ y): the correction rescores + after x.
  Hypothesis *x = sym("x"), *plus = sym("+"), *y = sym("y");
  Hypothesis *py = comb(r, plus, y);
  r->trigramProbability(&cfg, py, plus, y, false);
  Hypothesis n(-1, 0, nullptr, 0);
  double got = r->trigramProbability(&cfg, &n, x, py, false);
  // When py was built, + was scored as the first symbol: none, +, y. Now x stands before it and it
  // has relation 0. The factor is the new trigram over the old one, and it is rounded to float
  // before it multiplies the new term none, x, +.
  float f = (float)((long double)p(k("x"), 127, k("+"), 0, k("y"), 0) /
                    p(none, 127, k("+"), 127, k("y"), 0));
  EXPECT_DOUBLE_EQ(got, (long double)p(none, 127, k("x"), 127, k("+"), 0) * f);
  EXPECT_EQ(n.ngramChain.size(), 3u);

  // A later part built in two joins, ((+ y) z), after a part ending in w.
  Hypothesis *plus2 = sym("+"), *y2 = sym("y"), *z = sym("z"), *w = sym("w");
  Hypothesis *inner = comb(r, plus2, y2);
  r->trigramProbability(&cfg, inner, plus2, y2, false);
  Hypothesis *later = comb(r, inner, z);
  r->trigramProbability(&cfg, later, inner, z, false);
  // The first symbol's relation changes from 127 to 1 and w now precedes it, which touches two
  // trigrams: (+, y, z), where just the relation of + changes, and (none, +, y), which becomes (w,
  // +, y). The correction is the product of the two ratios.
  float outer = (float)((long double)p(k("+"), 1, k("y"), 0, k("z"), 0) /
                        p(k("+"), 127, k("y"), 0, k("z"), 0));
  float innerF = (float)((long double)p(k("w"), 5, k("+"), 1, k("y"), 0) /
                         p(none, 127, k("+"), 127, k("y"), 0));
  float expected = (float)(innerF * outer);
  EXPECT_FLOAT_EQ(ProductionB::trigramProbabilityCorrection(
                      &cfg, later, std::make_pair(plus2, 1), std::make_pair(w, 5), false),
                  expected);
  // Guards the check above: counts that gave a ratio of 1 would let a missing correction pass.
  EXPECT_NE(expected, 1.0f);
}

TEST_F(TrigramJoinTest, CellsOfARowAreSeparateExpressions) {
  delete cfg.trigramModel;
  cfg.trigramModel = new TriGrams(&cfg, "4 none none w none x rig\n"
                                        "3 z none w rig x rig\n"
                                        "5 w rig x rig y cel\n"
                                        "5 w rig x rig y rig\n"
                                        "4 w rig x rig + rig\n"
                                        "6 x rig + rig y cel\n"
                                        "6 x rig + rig y rig\n"
                                        "2 none none x none + rig\n"
                                        "3 none none none none y none\n");
  auto *h = rule<ProductionH>("", "A-rig-B");
  auto *cell = rule<ProductionRow>("", "A-cel-B");
  auto *plain = rule<ProductionRow>("", "A-rig-B");
  // a joined with b under r, a's and b's chains written before.
  auto build = [&](ProductionB *r, Hypothesis *a, Hypothesis *b) {
    Hypothesis *c = comb(r, a, b);
    r->trigramProbability(&cfg, c, a, b, false);
    return c;
  };
  auto before = [&](const char *first, Hypothesis *later) {
    Hypothesis n(-1, 0, nullptr, 0);
    return h->trigramProbability(&cfg, &n, sym(first), later, false);
  };

  // The cell join scores y as an expression's first symbol and keeps the
  // boundary in the chain.
  const int none = cfg.getNoneKey();
  Hypothesis *y = sym("y");
  Hypothesis row(-1, 0, nullptr, 0);
  EXPECT_DOUBLE_EQ(cell->trigramProbability(&cfg, &row, build(h, sym("x"), sym("+")), y, false),
                   p(none, 127, none, 127, k("y"), 127));
  ASSERT_EQ(row.ngramChain.size(), 3u);
  EXPECT_EQ(row.ngramChain[2], std::make_pair(y, 7));

  // A symbol before a row reads as before its first cell alone: no term of
  // a later cell looks across the boundary, whether the row follows the
  // symbol directly (w, then (x +) | y) or one join down (z, then w before
  // x | y). Under the ordinary relation the same shapes do look across.
  for (ProductionB *r : {(ProductionB *)cell, (ProductionB *)plain}) {
    double whole = before("w", build(r, build(h, sym("x"), sym("+")), sym("y")));
    double firstCell = before("w", build(h, sym("x"), sym("+")));
    double deepWhole = before("z", build(h, sym("w"), build(r, sym("x"), sym("y"))));
    double deepFirstCell = before("z", build(h, sym("w"), sym("x")));
    if (r == cell) {
      EXPECT_DOUBLE_EQ(whole, firstCell);
      EXPECT_DOUBLE_EQ(deepWhole, deepFirstCell);
    } else {
      // The ordinary relation proves that these counts can tell the shapes apart; otherwise the
      // equalities above might hold by chance.
      EXPECT_NE(whole, firstCell);
      EXPECT_NE(deepWhole, deepFirstCell);
    }
  }
}

TEST_F(TrigramJoinTest, MemoGivesTheSameCorrections) {
  // x, w, then x again joined with (+ y): the third is read from the memo,
  // the second must not be (the class before the later part differs). With
  // one slot every key lands on the same entry, so only the key comparison
  // tells them apart.
  auto *r = rule<ProductionH>("", "A-rig-B");
  Hypothesis *plus = sym("+"), *y = sym("y");
  Hypothesis *py = comb(r, plus, y);
  r->trigramProbability(&cfg, py, plus, y, false);
  for (int slotBits : {14, 0}) {
    CorrectionMemo memo(slotBits);
    for (const char *first : {"x", "w", "x"}) {
      // A new hypothesis in each round: the third can still hit the entry of the first, because
      // what matters is the class of a and not its address.
      Hypothesis *a = sym(first);
      Hypothesis kept(-1, 0, nullptr, 0), plain(-1, 0, nullptr, 0);
      EXPECT_EQ(r->trigramProbability(&cfg, &kept, a, py, false, &memo),
                r->trigramProbability(&cfg, &plain, a, py, false))
          << first << ", slot bits " << slotBits;
    }
  }
}

} // namespace
