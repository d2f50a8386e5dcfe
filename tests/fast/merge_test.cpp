// Merging parsed groups: the merge copies, the single-cell steps, the
// completion of a region and the sub-superscript pairing.
#include <gtest/gtest.h>

#include <cmath>

#include "fast_fixture.h"

namespace {

// Each test builds a small scene of strokes, parses chosen groups into the shared CYK table and
// then calls one of the merge steps on them. The outcome is read back from the table: which cells
// now exist, which slots of their hyps are filled and by what kind of production. build comes
// first in each test, because it already supplies the one-stroke cells; parseGroup adds the larger
// ones, and cellOf finds a cell by its strokes. Several tests expect no result and check that the
// list for the joined size stays empty.
typedef std::vector<std::vector<int>> Groups;

struct Merge : ::testing::Test, FastCase {
  // The CYK loop over the listed primitives.
  void parseGroup(const std::vector<int> &group) {
    // One char per primitive of the whole sample, not of the group, because the parser takes a
    // bool array. A vector<bool> packs its bits and could not be passed this way. The count passed
    // along is the group's size, so a group must not list a primitive twice.
    std::vector<char> mask(n(), 0);
    for (int p : group)
      mask[p] = 1;
    parser.grammar_based_parsing(&m.config, sample.get(), table.get(), (bool *)mask.data(),
                                 (int)group.size());
  }
  // Cells are listed by their number of primitives, so only the list of the group's size is
  // searched. The result is null when no such cell was made, which some tests rely on.
  CellCYK *cellOf(const std::vector<int> &prims) {
    for (CellCYK *c = table->get((int)prims.size()); c; c = c->nextCell)
      if (FastParsing::check_primitives_for_parsing(c, &prims))
        return c;
    return nullptr;
  }
  int nt(const char *name) { return m.nt(name); }
};

TEST_F(Merge, TwoGroupsAreCopiedIntoTheMergeSlotAndJoined) {
  build(rowOf(4), std::vector<std::pair<const char *, float>>(4, {"x", 0.9f}));
  parseGroup({0, 1});
  parseGroup({2, 3});
  Groups g = {{0, 1}, {2, 3}};
  std::vector<char> mask = all();
  FastParsing::merge_left_to_right_splits(&parser, &g, &m.config, sample.get(), table.get(),
                                          (bool *)mask.data(), 4, true);
  int X = nt("LTRmerge");
  for (auto &group : g) {
    CellCYK *c = cellOf(group);
    ASSERT_NE(c, nullptr);
    // The copy sits in the merge slot X but still carries the nonterminal it was made from, so
    // index and noTerm differ here on purpose.
    Hypothesis *copy = c->hyps[X];
    ASSERT_NE(copy, nullptr);
    Hypothesis *src = c->hyps[nt("Exp")];
    EXPECT_EQ(copy->score, src->score);
    EXPECT_EQ(copy->noTerm, nt("Exp"));
    EXPECT_EQ(copy->cell, c);
  }
  CellCYK *whole = cellOf({0, 1, 2, 3});
  ASSERT_NE(whole, nullptr);
  ASSERT_NE(whole->hyps[nt("Exp")], nullptr);
  ASSERT_NE(whole->hyps[X], nullptr);
  EXPECT_EQ(whole->hyps[nt("Exp")]->prod->tipo(), 'H');
}

TEST_F(Merge, AnInterruptedRecognitionMergesNothing) {
  build(rowOf(4), std::vector<std::pair<const char *, float>>(4, {"x", 0.9f}));
  parseGroup({0, 1});
  parseGroup({2, 3});
  // Both groups are parsed before the interrupt, so the same input would merge as in the test
  // above. Any missing result is therefore due to the interrupt alone.
  parser.interrupt();
  Groups g = {{0, 1}, {2, 3}};
  std::vector<char> mask = all();
  FastParsing::merge_left_to_right_splits(&parser, &g, &m.config, sample.get(), table.get(),
                                          (bool *)mask.data(), 4, true);
  FastParsing::single_cell_parsing_ltr(&parser, &m.config, sample.get(), table.get(),
                                       cellOf({0, 1}), cellOf({2, 3}), true);
  EXPECT_EQ(table->get(4), nullptr);
  // Not even the first step, the copy into the merge slot, has taken place.
  EXPECT_EQ(cellOf({0, 1})->hyps[nt("LTRmerge")], nullptr);
}

TEST_F(Merge, MatrixHypothesesAreNeverCopiedAndAlwaysReplaced) {
  build(rowOf(2), std::vector<std::pair<const char *, float>>(2, {"x", 0.9f}));
  int X = nt("LTRmerge");
  CellCYK *c0 = cellOf({0});
  Hypothesis *sym = c0->hyps[c0->noTermList.front()];
  // A matrix under the merge slot gives way to the simple symbol, even a
  // worse one.
  Hypothesis *matrix = new Hypothesis(-1, sym->score + 5, c0, X);
  // Two rows mark the hypothesis as a matrix. Its score lies 5 above the symbol's, so a comparison
  // of scores alone would keep it.
  matrix->rows = 2;
  c0->hyps[X] = matrix;
  // noTermList names the filled slots of hyps, so a hypothesis placed by hand has to be entered in
  // both.
  c0->noTermList.push_back(X);
  Groups g = {{0}, {1}};
  std::vector<char> mask = all();
  FastParsing::merge_left_to_right_splits(&parser, &g, &m.config, sample.get(), table.get(),
                                          (bool *)mask.data(), 2, false);
  EXPECT_EQ(c0->hyps[X]->rows, 1);
  EXPECT_EQ(c0->hyps[X]->score, sym->score);
  // A better simple copy stays when a worse one comes.
  c0->hyps[X]->score = sym->score + 1;
  FastParsing::merge_left_to_right_splits(&parser, &g, &m.config, sample.get(), table.get(),
                                          (bool *)mask.data(), 2, false);
  EXPECT_EQ(c0->hyps[X]->score, sym->score + 1);
}

TEST_F(Merge, FinalMergeCompletesTheRegion) {
  // The third stroke has no reading: only a final merge copies the largest
  // inside cells to the region's size, keeping their box.
  for (bool final : {false, true}) {
    // Three boxes but only two readings leave stroke 2 without a symbol.
    build(rowOf(3), {{"x", 0.9f}, {"x", 0.9f}});
    parseGroup({0, 1});
    Groups g = {{0, 1}, {2}};
    std::vector<char> mask = all();
    FastParsing::merge_left_to_right_splits(&parser, &g, &m.config, sample.get(), table.get(),
                                            (bool *)mask.data(), 3, final);
    CellCYK *c = table->get(3);
    if (!final) {
      EXPECT_EQ(c, nullptr);
      continue;
    }
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->members[2]);
    // 229 is the right edge of stroke 1: the cell counts stroke 2 as a member, yet its box has not
    // grown to include it.
    EXPECT_EQ(c->x2, 229);
    // The completed cell is an addition; the two-stroke cell stays in the table.
    EXPECT_NE(cellOf({0, 1}), nullptr);
  }
}

TEST_F(Merge, CellsSharingAPrimitiveAreNotCombined) {
  build(rowOf(3), std::vector<std::pair<const char *, float>>(3, {"x", 0.9f}));
  parseGroup({0, 1});
  parseGroup({1, 2});
  FastParsing::single_cell_parsing_ltr(&parser, &m.config, sample.get(), table.get(),
                                       cellOf({0, 1}), cellOf({1, 2}), true);
  FastParsing::single_cell_parsing_t2b(&parser, &m.config, sample.get(), table.get(),
                                       cellOf({0, 1}), cellOf({1, 2}));
  // Joining the two pairs would count stroke 1 twice and file the result under 2 + 2 = 4
  // primitives, so that is the list to check.
  EXPECT_EQ(table->get(4), nullptr);
}

TEST_F(Merge, StackedLinesMakeAMultiline) {
  // Two one-symbol lines: the column rule over "Line" is scored at least at
  // the minimum spatial probability.
  build({{0, 0, 99, 99}, {0, 400, 99, 499}}, {{"x", 0.9f}, {"x", 0.9f}});
  CellCYK *top = cellOf({0}), *bottom = cellOf({1});
  int L = nt("Line");
  for (CellCYK *c : {top, bottom}) {
    Hypothesis *h = c->hyps[c->noTermList.front()];
    // The column rule needs "Line" on both sides, so each symbol's own hypothesis is copied into
    // that slot by hand instead of being parsed as a line.
    Hypothesis *copy = new Hypothesis(h->clase, h->score, c, L);
    copy->copy(h);
    copy->cell = c;
    c->hyps[L] = copy;
    c->noTermList.push_back(L);
  }
  FastParsing::single_cell_parsing_t2b(&parser, &m.config, sample.get(), table.get(), top,
                                       bottom);
  CellCYK *both = cellOf({0, 1});
  ASSERT_NE(both, nullptr);
  Hypothesis *ml = both->hyps[nt("Multiline")];
  ASSERT_NE(ml, nullptr);
  EXPECT_EQ(ml->prod->tipo(), 'C');
  EXPECT_EQ(ml->rows, 2);
}

TEST_F(Merge, SubAndSuperscriptOfOneBase) {
  // Rows grow downwards. The base spans 0 to 99; stroke 1 is centred at 99.5, on its lower edge,
  // and stroke 2 at -10.5, just above its top.
  build({{0, 0, 99, 99}, {110, 70, 159, 129}, {110, -40, 159, 19}},
        std::vector<std::pair<const char *, float>>(3, {"x", 0.9f}));
  parseGroup({0, 1});
  parseGroup({0, 2});
  CellCYK *withSub = cellOf({0, 1}), *withSup = cellOf({0, 2});
  ASSERT_NE(withSub, nullptr);
  ASSERT_NE(withSup, nullptr);
  Hypothesis *hSub = withSub->hyps[nt("Exp")], *hSup = withSup->hyps[nt("Exp")];
  ASSERT_EQ(hSub->prod->tipo(), 'B');
  ASSERT_EQ(hSup->prod->tipo(), 'P');
  std::vector<char> mask = all();
  // A single group has no partner to pair with, so no cell of three strokes may appear.
  Groups one = {{0, 1}};
  FastParsing::merge_subsuperscripts(&parser, &one, &m.config, sample.get(), table.get(),
                                     (bool *)mask.data(), 3);
  EXPECT_EQ(table->get(3), nullptr);
  Groups g = {{0, 1}, {0, 2}};
  FastParsing::merge_subsuperscripts(&parser, &g, &m.config, sample.get(), table.get(),
                                     (bool *)mask.data(), 3);
  CellCYK *all3 = cellOf({0, 1, 2});
  ASSERT_NE(all3, nullptr);
  Hypothesis *h = all3->hyps[nt("Exp")];
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->prod->tipo(), 'S');
  // Both scores include the shared base, so it is taken off once: with -3 for the superscript
  // pair, -4 for the subscript pair and -1 for the base, the result is -6. The cast to float
  // repeats the rounding of the stored score, which the exact comparison needs.
  EXPECT_EQ(h->score, (double)(float)(hSup->score + hSub->score - hSub->childA->score));
  EXPECT_EQ(h->childA, hSub);
  // The left child is the whole subscript expression and the right one only the raised script, so
  // the base occurs once in the tree.
  EXPECT_EQ(h->childB, hSup->childB);
}

} // namespace
