// The CYK loop on small built samples: the arrangement the spatial model
// prefers decides the rule, disjointness, the completion of partial parses
// and the interrupt.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "math/fast/fast_parsing.h"
#include "math/table/tablecyk.h"
#include "parser_fixture.h"

namespace {

// The three binary rules take the same Sym and Dig and give the same Exp; they differ in the
// relation they ask for (right, superscript, subscript) and slightly in their prior (0.4 against
// 0.3). So the geometry of the two boxes has to settle which one wins.
const char *kGrammar = "Exp\nSym\nDig\nSTART\nExp\nPTERM\n"
                       "1 Sym x <mi>x</mi>\n0.5 Dig 2 <mn>2</mn>\n0.5 Dig 3 <mn>3</mn>\n"
                       "PBIN\n"
                       "0.4 H Exp Sym Dig \"<mrow>$1$2</mrow>\" M A-rig-B AB\n"
                       "0.3 Sup Exp Sym Dig \"<msup>$1$2</msup>\" A A-sup-B AB\n"
                       "0.3 Sub Exp Sym Dig \"<msub>$1$2</msub>\" A A-sub-B AB\n";

// Each test gets fresh models and a fresh parser. Readings are scripted with symrec->say for a set
// of strokes, so they must be given before the symbol stage runs.
struct Cyk : ::testing::Test {
  ParserModels m{kGrammar, {"x", "2", "3"}};
  meParser parser;

  // Symbol stage and CYK loop over the whole sample; the best start-symbol
  // hypothesis, or null.
  Hypothesis *parse(PointSample &s, TableCYK &t) {
    int n = s.nPrimitives();
    // The order matters: single strokes are read first, then sets of several strokes, then the
    // reference symbol is found from the table these two filled, and last the loop combines the
    // cells.
    parser.initCYKterms(&m.config, &s, &t, n, 0);
    parser.combine_primitives(&m.config, &s, &t, n);
    s.detRefSymbol(&t);
    // A vector of char, because std::vector<bool> packs its bits and has no array to hand over as
    // bool *. The mask is all ones, so its count equals n.
    std::vector<char> mask(n, 1);
    parser.grammar_based_parsing(&m.config, &s, &t, (bool *)mask.data(), n);
    return t.getMLH(m.config.mainGrammar->isInitSym);
  }
  // The number of nonterminals, which index the hypotheses of a cell: 3 for this grammar (Exp,
  // Sym, Dig).
  int K() { return (int)m.config.mainGrammar->noTermIds.size(); }
};

TEST_F(Cyk, TheSpatialModelChoosesTheArrangement) {
  struct Case {
    const char *name;
    // Boxes are x1, y1, x2, y2 with y growing downwards. Beside a base of 0..99, a digit at
    // -40..19 is raised and one at 70..129 is lowered.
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
    // Both digits have the prior 0.5, so "2" at 0.8 must beat "3" at 0.1 whatever the arrangement.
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
  // No rule joins two Sym, so stroke 0 can reach a full parse only through this joint reading. The
  // pair of stroke 1 and the digit stops at size 2.
  m.symrec->say({0, 1}, {{"x", 0.9f}});
  m.symrec->say({2}, {{"2", 0.9f}});
  TableCYK t(3, K());
  Hypothesis *r = parse(s, t);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->cell->size, 3);
  for (CellCYK *c = t.get(3); c; c = c->nextCell)
    for (int nt : c->noTermList) {
      Hypothesis *h = c->hyps[nt];
      // A hypothesis without a production has no pair of children to compare.
      if (h->prod) {
        EXPECT_TRUE(h->childA->cell->compatible(h->childB->cell));
      }
    }
  // The left part is the two-stroke "x", which with the digit makes 2 + 1 = 3 strokes.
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
  // The copy claims stroke 2 as a member, yet its box still ends at 229, the right edge of the
  // digit, although that stroke lies at 600..699.
  EXPECT_TRUE(r->cell->members[2]);
  EXPECT_EQ(r->cell->x2, 229);
  EXPECT_EQ(parser.number_of_primitives(r), 2);
  ASSERT_NE(t.get(2), nullptr);
  // The original cell of strokes 0 and 1 stays in the size 2 list, alone; the completion adds its
  // copy under size 3.
  EXPECT_EQ(t.get(2)->nextCell, nullptr);

  // A region that one cell covers whole gets nothing added.
  PointSample two(boxStrokes({{0, 0, 99, 99}, {130, 0, 229, 99}}));
  // The readings scripted above for strokes 0 and 1 still hold, so this sample needs none of its
  // own.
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
  // Raised before the loop starts, so not even "x" with "2", which would combine, gets a cell. The
  // empty size 3 list shows that the completion step is skipped too.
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
  // The count passed with the mask must equal its number of true entries, here 2. Stroke 2 has a
  // reading and a size 1 cell, but stays out of the region.
  bool mask[3] = {true, true, false};
  parser.grammar_based_parsing(&m.config, &s, &t, mask, 2);
  ASSERT_NE(t.get(2), nullptr);
  for (CellCYK *c = t.get(2); c; c = c->nextCell)
    EXPECT_FALSE(c->members[2]);
  // The table has room for size 3, but a region of two strokes ends at size 2.
  EXPECT_EQ(t.get(3), nullptr);
}

// SubX and TSup each hold the base: x with its subscript, and the same x with its superscript. The
// SSE rule merges the two. SubX prints its parts bare ("$1$2"), since the SSE rule supplies the
// msubsup element around them.
const char *kScripts = "Exp\nSym\nDig\nSubX\nTSup\nSTART\nExp\nPTERM\n"
                       "1 Sym x <mi>x</mi>\n0.5 Dig 2 <mn>2</mn>\n0.5 Dig 3 <mn>3</mn>\n"
                       "PBIN\n"
                       "0.5 Sub SubX Sym Dig \"$1$2\" A A-sub-B AB\n"
                       "0.5 Sup TSup Sym Dig \"<msup>$1$2</msup>\" A A-sup-B AB\n"
                       "0.5 SSE Exp SubX TSup \"<msubsup>$1$2</msubsup>\" C A-sup-B AB\n";

TEST(CykScripts, SubAndSuperscriptOfOneBasePair) {
  ParserModels m{kScripts, {"x", "2", "3"}};
  meParser parser;
  PointSample s(boxStrokes({{0, 0, 99, 99}, {110, 70, 159, 129}, {110, -40, 159, 19}}));
  s.prepare();
  m.symrec->say({0}, {{"x", 0.9f}});
  m.symrec->say({1}, {{"2", 0.8f}});
  m.symrec->say({2}, {{"3", 0.7f}});
  int K = (int)m.config.mainGrammar->noTermIds.size();
  TableCYK t(3, K);
  parser.initCYKterms(&m.config, &s, &t, 3, 0);
  parser.combine_primitives(&m.config, &s, &t, 3);
  bool mask[3] = {true, true, true};
  parser.grammar_based_parsing(&m.config, &s, &t, mask, 3);
  Hypothesis *r = t.getMLH(m.config.mainGrammar->isInitSym);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->prod, m.config.mainGrammar->rulesSSE[0]);
  Hypothesis *hS = r->childA;
  ASSERT_EQ(hS->prod->tipo(), 'B');
  Hypothesis *hC = nullptr;
  // The superscript pair is strokes 0 and 2. It is looked up in the size 2 list because the result
  // does not point to it.
  for (CellCYK *c = t.get(2); c; c = c->nextCell)
    if (c->members[0] && c->members[2])
      hC = c->hyps[m.nt("TSup")];
  ASSERT_NE(hC, nullptr);
  // The result takes the superscript digit itself rather than the TSup pair, so the base appears
  // once. The pair's production is kept in prodSup.
  EXPECT_EQ(r->childB, hC->childB);
  EXPECT_EQ(r->prodSup, hC->prod);
  // No spatial, trigram or distance term: the rule prior and the constraint
  // penalty, whatever the request restricts.
  float expected = (logf(0.1f) + logf(0.5f)) * m.config.wRulePrior +
                   (float)(hC->score + hS->score - hS->childA->score);
  EXPECT_EQ(r->score, (double)expected);
  std::string out;
  parser.print_out(&m.config, &s, r, &out);
  EXPECT_EQ(out, "<math><msubsup><mi>x</mi><mn>2</mn><mn>3</mn></msubsup></math>");
}

TEST(FastParsingCells, MaskAndListPredicates) {
  CellCYK c(1, 4);
  c.members[1] = c.members[2] = true;
  // For a mask, the cell's members 1 and 2 must both be set: m1 sets them, m2 lacks 2. Further
  // entries in the mask would do no harm.
  bool m1[4] = {false, true, true, false}, m2[4] = {true, true, false, true};
  EXPECT_TRUE(FastParsing::check_primitives_for_parsing(&c, m1));
  EXPECT_FALSE(FastParsing::check_primitives_for_parsing(&c, m2));
  // For a list the test runs the other way: {1, 3} fails because 3 is not in the cell. An empty
  // list sets no limit, and the order of entries does not matter.
  std::vector<int> none, in = {2, 1}, out = {1, 3};
  EXPECT_TRUE(FastParsing::check_primitives_for_parsing(&c, &none));
  EXPECT_TRUE(FastParsing::check_primitives_for_parsing(&c, &in));
  EXPECT_FALSE(FastParsing::check_primitives_for_parsing(&c, &out));
}

// Each call differs from the one before in one cell; after a reset a cell
// whose members changed at the same address is measured anew.
TEST(FastParsingCells, PairPenaltyIsKeptForOnePairOfCellsUntilReset) {
  // The gaps between boxes differ: 5 from stroke 0 to 1, 31 from 0 to 2, 17 from 1 to 2. Equal
  // penalties would hide a stale value, hence the two checks before the loop.
  PointSample s{boxStrokes({{0, 0, 9, 9}, {14, 0, 23, 9}, {40, 0, 49, 9}, {26, 0, 35, 9}})};
  s.prepare();
  std::vector<std::unique_ptr<CellCYK>> c;
  for (int i = 0; i < 4; i++) {
    c.emplace_back(new CellCYK(1, 4));
    c.back()->members[i] = true;
  }
  auto pen = [&](int i, int k) { return s.group_penalty(c[i].get(), c[k].get()); };
  ASSERT_NE(pen(0, 1), pen(0, 2));
  ASSERT_NE(pen(0, 2), pen(1, 2));
  PairPenalty kept;
  const int pairs[][2] = {{0, 1}, {0, 2}, {1, 2}, {0, 2}, {0, 1}};
  for (const auto &p : pairs)
    EXPECT_EQ(*kept.of(&s, c[p[0]].get(), c[p[1]].get()), pen(p[0], p[1])) << p[0] << p[1];
  float before = *kept.of(&s, c[0].get(), c[1].get());
  // The cell changes in place from stroke 1 to stroke 3, so the gap to stroke 0 grows from 5 to 17
  // while the address stays the same. Without the reset the kept value could not be told from a
  // current one.
  c[1]->members[1] = false;
  c[1]->members[3] = true;
  ASSERT_NE(pen(0, 1), before);
  kept.reset();
  EXPECT_EQ(*kept.of(&s, c[0].get(), c[1].get()), pen(0, 1));
}

} // namespace

namespace {

struct Matrix : ::testing::Test {
  ParserModels m{kGrammar, {"x", "2", "3"}};
  PointSample s{boxStrokes({{0, 0, 9, 9}, {20, 0, 29, 9}, {40, 0, 49, 9}, {60, 0, 69, 9}})};
  std::vector<std::unique_ptr<CellCYK>> cells;
  // A cell holding one stroke, with a hypothesis at nonterminal 0. The cell's size and nonterminal
  // list are left for the test to fill where it needs them.
  Hypothesis *elem(int prim) {
    cells.emplace_back(new CellCYK(1, 4));
    s.setRegion(cells.back().get(), prim);
    Hypothesis *h = new Hypothesis(-1, 0, cells.back().get(), 0);
    cells.back()->hyps[0] = h;
    return h;
  }
};

TEST_F(Matrix, RowsColumnsAndTheColumnExtension) {
  Hypothesis *a = elem(0), *b = elem(1), *c = elem(2), *d = elem(3);
  Hypothesis row(-1, 0, nullptr, 0), rows(-1, 0, nullptr, 0);
  // Rows grow by joining: b and c give two columns, then d makes three, and the top row keeps the
  // elements from left to right.
  FastParsing::row_bookkeeping(&row, b, c);
  FastParsing::row_bookkeeping(&rows, &row, d);
  EXPECT_EQ(rows.columns, 3);
  EXPECT_EQ(rows.topRow, (std::vector<Hypothesis *>{b, c, d}));
  Hypothesis col(-1, 0, nullptr, 0);
  // The three-column row goes above the single a: the rows add up to 2, the wider operand gives
  // the columns, and top and bottom come from different operands.
  FastParsing::column_bookkeeping(&col, &rows, a);
  EXPECT_EQ(col.rows, 2);
  EXPECT_EQ(col.columns, 3);
  EXPECT_EQ(col.topRow, rows.topRow);
  EXPECT_EQ(col.bottomRow, (std::vector<Hypothesis *>{a}));

  // One column left of a three-column row: its first element becomes an
  // auxiliary join of the left hypothesis with the row's first element.
  TableCYK t(4, 1);
  ProductionB *hc = m.config.mainGrammar->rulesH[0];
  Hypothesis h(-1, 0, nullptr, 0);
  // The row hypothesis was built without a cell, so the cells to join are passed separately: that
  // of a and that of the row's first element b.
  FastParsing::column_extension(&m.config, &s, &t, hc, &h, a, &rows, a->cell, b->cell);
  EXPECT_EQ(h.columns, 3);
  ASSERT_EQ(h.topRow.size(), 3u);
  Hypothesis *x = h.topRow[0];
  EXPECT_EQ(x->childA, a);
  EXPECT_EQ(x->childB, b);
  EXPECT_EQ(x->prod, hc);
  // The join covers a and b alone, not the whole row, so its box ends at 29, the right edge of b.
  EXPECT_TRUE(x->cell->members[0] && x->cell->members[1] && !x->cell->members[2]);
  EXPECT_EQ(x->cell->x2, 29);
  EXPECT_EQ(h.topRow[1], c);
  EXPECT_EQ(h.bottomRow, (std::vector<Hypothesis *>{x, c, d}));
  // The auxiliary cell is held apart from the lists by size, so the loop cannot meet it as a parse
  // of two strokes.
  ASSERT_EQ(t.auxCells.size(), 1u);
  EXPECT_EQ(t.get(2), nullptr);

  // Two single-column operands: nothing changes.
  Hypothesis plain(-1, 0, nullptr, 0);
  FastParsing::column_extension(&m.config, &s, &t, hc, &plain, a, b, a->cell, b->cell);
  EXPECT_EQ(plain.columns, 1);
  EXPECT_TRUE(plain.topRow.empty());
}

TEST_F(Matrix, CompletionCountMismatchIsFatal) {
  Hypothesis *a = elem(0);
  a->cell->size = 1;
  a->cell->noTermList.push_back(0);
  TableCYK t(4, 1);
  bool mask[4] = {true, true, false, false};
  // The mask has two strokes but the count says 3. The exit happens in the child process of the
  // death test, so the table here is still empty for the next call.
  EXPECT_EXIT(FastParsing::add_empty_production(&m.config, &s, &t, a->cell, mask, 3),
              testing::ExitedWithCode(255), "");
  FastParsing::add_empty_production(&m.config, &s, &t, a->cell, mask, 2);
  ASSERT_NE(t.get(2), nullptr);
  EXPECT_TRUE(t.get(2)->members[1]);
  EXPECT_EQ(t.get(2)->x2, a->cell->x2);
  // The copy knows which members it does not read; completing it again adds.
  Hypothesis *copy = t.get(2)->hyps[t.get(2)->noTermList.front()];
  EXPECT_EQ(copy->padding, 1);
  bool all[4] = {true, true, true, false};
  // Completing the copy from two strokes to three adds to its padding, 1 + 1 = 2, so stroke 0
  // remains the one that was read.
  FastParsing::add_empty_production(&m.config, &s, &t, t.get(2), all, 3);
  ASSERT_NE(t.get(3), nullptr);
  EXPECT_EQ(t.get(3)->hyps[t.get(3)->noTermList.front()]->padding, 2);
}

} // namespace
