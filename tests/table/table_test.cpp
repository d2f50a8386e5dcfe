/*
 * Checks the table of a CYK parser: hypotheses, the cells that hold them, and the per-size cell
 * lists in which they compete. Most table tests build cells with makeCell, hand them to add, and
 * then inspect the surviving cell through get and nextCell. Cells with the same key share one
 * entry, so scores, ties and the key limit decide what remains. The tests compare size with the
 * real list length, since the counter and the chain have to agree. The small list and the block
 * cache underneath are tested last.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <thread>
#include <vector>

#include "math/table/blockcache.h"
#include "math/table/cellcyk.h"
#include "math/table/hypothesis.h"
#include "math/table/tablecyk.h"

namespace {

// Number of hypothesis slots in each cell; non-terminals in the tests run from 0 to 3.
const int kNT = 4;

// A cell over the given primitives with a box and hypotheses (nt, score).
CellCYK *makeCell(int nPrims, std::vector<int> members, int x1, int y1, int x2,
                  int y2, std::vector<std::pair<int, double>> hyps) {
  // size is left alone here: add sets it for cells that enter a table, and tests that need it
  // elsewhere set it themselves. A cell not given to a table must be deleted by the test.
  CellCYK *c = new CellCYK(kNT, nPrims);
  for (int m : members)
    c->members[m] = true;
  c->x1 = x1;
  c->y1 = y1;
  c->x2 = x2;
  c->y2 = y2;
  for (auto &h : hyps) {
    // A slot and its entry in noTermList belong together, and the list keeps the order in which
    // the hypotheses were given.
    c->hyps[h.first] = new Hypothesis(-1, h.second, c, h.first);
    c->noTermList.push_back(h.first);
  }
  return c;
}

// Walks the chain itself, so a cell that was unlinked but still counted, or the reverse, shows up
// against size.
int listLength(TableCYK &t, int n) {
  int k = 0;
  for (CellCYK *c = t.get(n); c; c = c->nextCell)
    k++;
  return k;
}

TEST(Hypothesis, NewHypothesisDefaults) {
  Hypothesis h(3, -1.5, nullptr, 2);
  EXPECT_EQ(h.clase, 3);
  EXPECT_EQ(h.score, -1.5);
  EXPECT_EQ(h.noTerm, 2);
  EXPECT_EQ(h.xmlId, "none");
  EXPECT_EQ(h.rows, 1);
  EXPECT_EQ(h.columns, 1);
  EXPECT_EQ(h.classProb, 0);
  EXPECT_EQ(h.segProb, 0);
  EXPECT_EQ(h.durProb, 0);
  EXPECT_EQ(h.childA, nullptr);
  EXPECT_EQ(h.prodT, nullptr);
  EXPECT_EQ(h.regionFirst, nullptr);
  EXPECT_TRUE(h.ngramChain.empty());
  EXPECT_TRUE(h.dynStates.empty());
}

TEST(Hypothesis, CopyKeepsOwnIdAndTakesCellAndNonTerminal) {
  CellCYK a(kNT, 2), b(kNT, 2);
  Hypothesis child(1, 0, &a, 0);
  Hypothesis src(5, -2.0, &a, 1);
  src.xmlId = "x_3";
  src.classProb = 0.7f;
  src.childA = &child;
  src.ngramChain.push_back({&child, 127});
  src.dynStates = {1, 2};
  src.topRow.push_back(&child);
  src.rows = 2;
  // The target starts with another cell, slot and score, so each checked field shows whether it
  // was taken over. Only the id has to stay.
  Hypothesis dst(0, -9, &b, 3);
  dst.xmlId = "keep_1";
  dst.copy(&src);
  EXPECT_EQ(dst.xmlId, "keep_1");
  EXPECT_EQ(dst.cell, &a);
  EXPECT_EQ(dst.noTerm, 1);
  EXPECT_EQ(dst.clase, 5);
  EXPECT_EQ(dst.score, -2.0);
  EXPECT_EQ(dst.classProb, 0.7f);
  EXPECT_EQ(dst.childA, &child);
  EXPECT_EQ(dst.rows, 2);
  ASSERT_EQ(dst.ngramChain.size(), 1u);
  // Deep copies of the containers.
  src.ngramChain.clear();
  src.dynStates.clear();
  EXPECT_EQ(dst.ngramChain.size(), 1u);
  EXPECT_EQ(dst.dynStates.size(), 2u);
  EXPECT_EQ(dst.topRow.size(), 1u);

  Hypothesis self(2, -1, &a, 0);
  self.ngramChain.push_back({&self, 127});
  // A copy onto itself must not empty its own containers before reading them.
  self.copy(&self);
  EXPECT_EQ(self.ngramChain.size(), 1u);
  EXPECT_EQ(self.ngramChain[0].first, &self);
}

TEST(Hypothesis, TermSizeCountsSymbols) {
  Hypothesis x(1, 0, nullptr, 0), y(2, 0, nullptr, 0), z(3, 0, nullptr, 0);
  Hypothesis xy(-1, 0, nullptr, 0), all(-1, 0, nullptr, 0);
  xy.childA = &x;
  xy.childB = &y;
  all.childA = &xy;
  all.childB = &z;
  // Only leaves count: xy has 2, z adds 1, and the inner nodes add nothing.
  EXPECT_EQ(all.termSize(), 3);
  EXPECT_EQ(x.termSize(), 1);
}

TEST(CellCYK, MembershipTests) {
  CellCYK a(kNT, 4), b(kNT, 4), c(kNT, 4), empty(kNT, 4);
  a.members[0] = a.members[1] = true;
  b.members[1] = b.members[2] = true;
  c.members[3] = true;
  // Compatible means that no primitive is shared. Here a and b both hold 1, while an empty cell
  // goes with anything.
  EXPECT_FALSE(a.compatible(&b));
  EXPECT_TRUE(a.compatible(&c));
  EXPECT_TRUE(empty.compatible(&a));

  CellCYK u(kNT, 4);
  u.ccUnion(&a, &c);
  EXPECT_TRUE(u.members[0] && u.members[1] && u.members[3]);
  EXPECT_FALSE(u.members[2]);

  CellCYK same(kNT, 4);
  same.members[0] = same.members[1] = true;
  same.size = 2;
  a.size = 2;
  EXPECT_TRUE(a.ccEqual(&same));
  // The flags still match, so it is size alone that makes the cells unequal.
  same.size = 3;
  EXPECT_FALSE(a.ccEqual(&same));
}

TEST(CellCYK, PruneKeepsScoresAtTheBeamEdge) {
  float beam = 1e-8f;
  // The lowest score kept is the best score plus log(beam), here -1 - 18.42 = -19.42. The
  // logarithm is taken in float, as a double one could put the edge on the other side of the
  // limit.
  double edge = -1.0 + (double)logf(beam);
  CellCYK *c = makeCell(1, {0}, 0, 0, 1, 1,
                        {{0, -1.0}, {1, edge}, {2, edge - 1e-6}, {3, -5.0}});
  c->prune(beam);
  EXPECT_NE(c->hyps[0], nullptr);
  EXPECT_NE(c->hyps[1], nullptr);
  EXPECT_EQ(c->hyps[2], nullptr);
  EXPECT_NE(c->hyps[3], nullptr);
  // The list must lose exactly the slots whose hypotheses were dropped, with the order of the rest
  // unchanged.
  EXPECT_EQ(c->noTermList, (SmallIntList{0, 1, 3}));

  // A beam of 1 keeps only the best; an empty cell stays empty.
  c->prune(1.0f);
  EXPECT_EQ(c->noTermList, (SmallIntList{0}));
  delete c;
  CellCYK e(kNT, 1);
  e.prune(0.5f);
  EXPECT_TRUE(e.noTermList.empty());
}

TEST(CellCYK, DestroyingCellLeavesChildrenAlone) {
  CellCYK *childCell = makeCell(2, {0}, 0, 0, 1, 1, {{0, -1.0}});
  CellCYK *parent = makeCell(2, {0, 1}, 0, 0, 3, 3, {{1, -2.0}});
  // A cell owns the hypotheses in its slots but not those reached through childA, so the child
  // must still be readable after its parent is gone.
  parent->hyps[1]->childA = childCell->hyps[0];
  delete parent;
  EXPECT_EQ(childCell->hyps[0]->score, -1.0);
  delete childCell;
}

TEST(CooOrder, BoxThenPrimitiveList) {
  coo a(1, 2, 3, 4), b(1, 2, 3, 5);
  // The box is compared field by field, from the first coordinate on, and the primitive list only
  // decides between equal boxes. That is why c with -1 comes first despite its larger remaining
  // values.
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(b < a);
  coo c(-1, 9, 9, 9);
  EXPECT_TRUE(c < a);
  coo p(1, 2, 3, 4), q(1, 2, 3, 4);
  p.prims = {0, 1};
  q.prims = {0, 1, 2};
  EXPECT_TRUE(p < q); // a proper prefix comes first
  q.prims = {0, 2};
  EXPECT_TRUE(p < q);
  // Equal keys are not less than each other, as an ordered container needs to recognise them as
  // one key.
  EXPECT_FALSE(a < coo(1, 2, 3, 4));
}

TEST(TableCYK, MergeKeepsTheBetterHypothesisOfOneSet) {
  TableCYK t(5, kNT);
  // Sets of up to 12 primitives are keyed by their members as well as the box; these cells have 3.
  t.setNprimitivesAsKey(12);
  t.add(3, makeCell(5, {0, 1, 2}, 0, 0, 10, 10, {{1, -5.0}}), -1);
  CellCYK *second = makeCell(5, {0, 1, 2}, 0, 0, 10, 10, {{1, -3.0}});
  Hypothesis *h = second->hyps[1];
  h->ngramChain.push_back({h, 127}); // a symbol's chain names itself
  h->clase = 7;
  t.add(3, second, -1);

  ASSERT_EQ(t.size(3), 1);
  CellCYK *cell = t.get(3);
  ASSERT_EQ(listLength(t, 3), 1);
  Hypothesis *kept = cell->hyps[1];
  // The better hypothesis replaces the old one as a whole, and its cell and the chain entry that
  // named itself must point to the hypothesis now in the table.
  EXPECT_EQ(kept->score, -3.0);
  EXPECT_EQ(kept->clase, 7);
  EXPECT_EQ(kept->cell, cell);
  ASSERT_EQ(kept->ngramChain.size(), 1u);
  EXPECT_EQ(kept->ngramChain[0].first, kept);
  EXPECT_EQ(cell->size, 3);

  // Same set again with nt naming an empty slot: the hypothesis moves in.
  CellCYK *third = makeCell(5, {0, 1, 2}, 0, 0, 10, 10, {{2, -7.0}, {1, 0.0}});
  Hypothesis *moved = third->hyps[2];
  t.add(3, third, 2);
  // The object itself changes hands, so it now belongs to the table's cell and must outlive the
  // cell it came in.
  EXPECT_EQ(cell->hyps[2], moved);
  EXPECT_EQ(moved->cell, cell);
  EXPECT_EQ(cell->noTermList, (SmallIntList{1, 2}));
  EXPECT_EQ(cell->hyps[1]->score, -3.0); // slot 1 was outside nt

  // Equal scores keep the hypothesis already there.
  CellCYK *tie = makeCell(5, {0, 1, 2}, 0, 0, 10, 10, {{1, -3.0}});
  tie->hyps[1]->clase = 99;
  t.add(3, tie, -1);
  EXPECT_EQ(cell->hyps[1]->clase, 7);
}

TEST(TableCYK, DifferentSetsWithOneBoxCompeteForOneCell) {
  struct Case {
    double first, second;
    bool secondWins;
  } cases[] = {
      {-2.0, -1.0, true},
      {-1.0, -2.0, false},
      {-1.0, -1.0, false},                  // a tie keeps the cell in the table
      {-1.0, -1.0 + 1e-12, false},          // equal after rounding to float
  };
  for (const Case &k : cases) {
    // The key limit keeps its default, under which even these one-primitive sets are keyed by box
    // alone and so meet in one cell.
    TableCYK t(2, kNT);
    t.add(1, makeCell(2, {0}, 5, 5, 9, 9, {{0, k.first}, {3, -0.5 + k.first}}), -1);
    t.add(1, makeCell(2, {1}, 5, 5, 9, 9, {{1, k.second}}), -1);
    ASSERT_EQ(t.size(1), 1);
    CellCYK *c = t.get(1);
    EXPECT_EQ(c->members[1], k.secondWins) << k.first << " " << k.second;
    EXPECT_EQ(c->members[0], !k.secondWins);
    // The cell with the better best score wins outright. Nothing is merged: slots 0 and 3 of the
    // loser disappear, even though the winner has nothing to put there.
    if (k.secondWins) {
      EXPECT_EQ(c->noTermList, (SmallIntList{1}));
      EXPECT_EQ(c->hyps[0], nullptr);
      EXPECT_EQ(c->hyps[1]->cell, c);
    } else {
      EXPECT_EQ(c->noTermList, (SmallIntList{0, 3}));
    }
  }
}

TEST(TableCYK, KeyIncludesPrimitivesOnlyUpToTheLimit) {
  TableCYK t(6, kNT);
  t.setNprimitivesAsKey(2);
  t.add(2, makeCell(6, {0, 1}, 0, 0, 5, 5, {{0, -1}}), -1);
  t.add(2, makeCell(6, {2, 3}, 0, 0, 5, 5, {{0, -1}}), -1);
  // Two primitives are within the limit of 2, so equal boxes with different members stay apart.
  EXPECT_EQ(t.size(2), 2);
  t.add(3, makeCell(6, {0, 1, 2}, 0, 0, 5, 5, {{0, -1}}), -1);
  t.add(3, makeCell(6, {3, 4, 5}, 0, 0, 5, 5, {{0, -2}}), -1);
  // Three primitives exceed the limit, so the box alone is the key and the cell with -2 loses to
  // the one with -1.
  EXPECT_EQ(t.size(3), 1);
  EXPECT_EQ(listLength(t, 2), 2);
}

TEST(CellCYK, MemberBitsFollowTheFlags) {
  // The sizes lie around a byte boundary and go up to the full 64 bits.
  for (int n : {1, 7, 8, 9, 40, 63, 64}) {
    CellCYK c(kNT, n);
    uint64_t expect = 0;
    for (int i = 0; i < n; i++)
      if ((i * 7 + n) % 3 == 0) {
        c.members[i] = true;
        // Bit i stands for primitive i. For n = 8 the members are 1, 4 and 7, giving 2 + 16 + 128
        // = 146. The constant has to be 64 bits wide for shifts of 32 and more.
        expect |= 1ull << i;
      }
    EXPECT_EQ(c.memberBits(), expect) << n;
  }
}

// offerDropped must say "dropped" exactly when add would leave the table as
// it is, for cells of either key kind (members up to the key limit, box
// alone above it).
TEST(TableCYK, OfferDroppedAgreesWithAdd) {
  struct Case {
    const char *name;
    std::vector<int> members;  // of the offered cell; first half a, rest b
    int x2;                    // of the offered box (the table cell's is 10)
    std::vector<std::pair<int, double>> hyps;
    // As in add, -1 reads all offered slots and any other value just that one. With nt = 1 an
    // offer for slot 2 has nothing to contribute and is dropped.
    int nt;
    bool dropped;
  } cases[] = {
      {"same set, worse", {0, 1, 2}, 10, {{1, -6}}, -1, true},
      {"same set, tie", {0, 1, 2}, 10, {{1, -5}}, -1, true},
      {"same set, better", {0, 1, 2}, 10, {{1, -4}}, -1, false},
      {"same set, empty slot", {0, 1, 2}, 10, {{2, -9}}, -1, false},
      {"same set, slot not read", {0, 1, 2}, 10, {{2, -9}}, 1, true},
      {"same set, second slot empty", {0, 1, 2}, 10, {{1, -6}, {2, -9}}, -1, false},
      {"other set, worse", {0, 1, 3}, 10, {{2, -6}}, -1, true},
      {"other set, float tie", {0, 1, 3}, 10, {{2, -5 + 1e-12}}, -1, true},
      {"other set, better", {0, 1, 3}, 10, {{2, -4}}, -1, false},
      {"other box", {0, 1, 2}, 11, {{1, -9}}, -1, false},
  };
  for (int limit : {2, 12}) {
    for (const Case &k : cases) {
      // The offered cells have 3 primitives, so a limit of 2 gives box keys and 12 gives keys with
      // members.
      bool boxKey = limit < 3;
      bool sameSet = k.members == std::vector<int>{0, 1, 2};
      TableCYK t(5, kNT);
      t.setNprimitivesAsKey(limit);
      t.add(3, makeCell(5, {0, 1, 2}, 0, 0, 10, 10, {{1, -5}}), -1);
      CellCYK *a = makeCell(5, {k.members[0]}, 0, 0, 4, 10, {});
      // The offer is the union of a and b, which meet at x = 4; together they cover 0 to x2, so x2
      // = 11 gives another key.
      CellCYK *b = makeCell(5, {k.members[1], k.members[2]}, 4, 0, k.x2, 10, {});
      std::vector<int> slots;
      std::vector<double> scores;
      for (auto &h : k.hyps) {
        slots.push_back(h.first);
        scores.push_back(h.second);
      }
      long long offered = t.cellsOffered;
      bool dropped = t.offerDropped(3, a, b, slots.data(), scores.data(), (int)slots.size(), k.nt);
      // A set of other members with the same box is its own cell when the
      // key holds the members.
      bool expect = k.dropped && (boxKey || sameSet);
      EXPECT_EQ(dropped, expect) << k.name << " limit " << limit;
      // offerDropped counts the offer itself when it drops it, as the caller then has no reason to
      // call add.
      EXPECT_EQ(t.cellsOffered, offered + (dropped ? 1 : 0)) << k.name;

      CellCYK *E = t.get(3);
      // The score is saved before add, since add may change the hypothesis in place.
      double before = E->hyps[1]->score;
      t.add(3, makeCell(5, k.members, 0, 0, k.x2, 10, k.hyps), k.nt);
      // Members 2 and 3 are checked because another set can win the box inside the same cell
      // object, which the pointer comparison would not reveal.
      bool unchanged = t.size(3) == 1 && t.get(3) == E && E->noTermList == SmallIntList{1} &&
                       E->hyps[1]->score == before && E->members[2] && !E->members[3];
      EXPECT_EQ(unchanged, dropped) << k.name << " limit " << limit;
      delete a;
      delete b;
    }
  }
}

TEST(TableCYK, GetOutsideTheSizesIsNull) {
  TableCYK t(3, kNT);
  EXPECT_EQ(t.get(0), nullptr);
  EXPECT_EQ(t.get(4), nullptr);
  EXPECT_EQ(t.get(-1), nullptr);
  bool start[kNT] = {true, false, false, false};
  EXPECT_EQ(t.getMLH(start), nullptr);
  t.add(1, makeCell(3, {0}, 0, 0, 1, 1, {{1, -1.0}}), -1);
  // The only hypothesis has non-terminal 1, which start does not mark.
  EXPECT_EQ(t.getMLH(start), nullptr); // no start symbol anywhere
  TableCYK empty(0, kNT);
  EXPECT_EQ(empty.getMLH(start), nullptr);
}

TEST(TableCYK, MostLikelyHypothesisPrefersMorePrimitives) {
  TableCYK t(3, kNT);
  t.add(1, makeCell(3, {0}, 0, 0, 1, 1, {{0, -0.1}}), -1);
  t.add(2, makeCell(3, {0, 1}, 0, 0, 3, 3, {{0, -9.0}, {2, -7.0}}), -1);
  t.add(2, makeCell(3, {1, 2}, 2, 0, 5, 3, {{2, -7.0}, {0, -8.0}}), -1);
  // With 0 and 2 as start symbols, -7.0 over two primitives beats -0.1 over one: size counts first
  // and the score only within a size.
  bool start[kNT] = {true, false, true, false};
  Hypothesis *h = t.getMLH(start);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->score, -7.0);
  // Ties keep the first met: newest cell first, then its list order.
  EXPECT_EQ(h->cell, t.get(2));
  EXPECT_EQ(h->noTerm, 2);
}

TEST(TableCYK, KeepNhyps) {
  bool active[4] = {true, true, true, true};
  // Four hypotheses in three cells, with scores -1, -4, -2 and -3.
  auto build = [](TableCYK &t) {
    t.add(1, makeCell(4, {0}, 0, 0, 1, 1, {{0, -1.0}, {1, -4.0}}), -1);
    t.add(1, makeCell(4, {1}, 2, 0, 3, 1, {{0, -2.0}}), -1);
    t.add(1, makeCell(4, {2}, 4, 0, 5, 1, {{0, -3.0}}), -1);
  };
  {
    TableCYK t(4, kNT);
    build(t);
    // Asking for exactly the four that exist, or for more, removes nothing.
    t.keepNhyps(1, 4, active);
    t.keepNhyps(1, 10, active);
    EXPECT_EQ(t.size(1), 3);
    EXPECT_EQ(listLength(t, 1), 3);
  }
  {
    TableCYK t(4, kNT);
    build(t);
    t.keepNhyps(1, 1, active);
    // Only -1.0 stays. The first cell loses its second hypothesis, and the two cells emptied by
    // the call leave the list.
    ASSERT_EQ(t.size(1), 1);
    ASSERT_EQ(listLength(t, 1), 1);
    EXPECT_EQ(t.get(1)->noTermList, (SmallIntList{0}));
    EXPECT_EQ(t.get(1)->hyps[0]->score, -1.0);
  }
  {
    // Cells with an inactive primitive neither count nor lose anything.
    TableCYK t(4, kNT);
    build(t);
    bool some[4] = {true, false, true, true};
    t.keepNhyps(1, 1, some);
    // Cell 0 keeps its -1.0 and cell 2 is emptied and removed, while cell 1 stays whole because
    // primitive 1 is inactive.
    EXPECT_EQ(t.size(1), 2);
    bool found = false;
    for (CellCYK *c = t.get(1); c; c = c->nextCell)
      found |= c->members[1];
    EXPECT_TRUE(found);
  }
  {
    // A score just below the double threshold survives the float rounding.
    TableCYK t(4, kNT);
    double s = -1.1; // (float)-1.1 lies below -1.1
    t.add(1, makeCell(4, {0}, 0, 0, 1, 1, {{0, s}}), -1);
    // This score is about 2.4e-8 below the other. With one to keep the threshold is -1.1, but
    // rounded to float it equals this score, so both stay.
    t.add(1, makeCell(4, {1}, 2, 0, 3, 1, {{0, (double)(float)s}}), -1);
    t.keepNhyps(1, 1, active);
    EXPECT_EQ(t.size(1), 2);
  }
  {
    // Already empty cells stay.
    TableCYK t(4, kNT);
    build(t);
    t.add(1, makeCell(4, {3}, 6, 0, 7, 1, {}), -1);
    t.keepNhyps(1, 1, active);
    // Left are the cell with -1.0 and the one that was empty before the call; only cells emptied
    // by the call itself are removed.
    EXPECT_EQ(t.size(1), 2);
  }
}

TEST(TableCYK, PruneAndRemove) {
  bool active[3] = {true, true, true};
  TableCYK t(3, kNT);
  t.add(1, makeCell(3, {0}, 0, 0, 1, 1, {{0, -1.0}, {1, -100.0}}), -1);
  t.add(1, makeCell(3, {1}, 2, 0, 3, 1, {{0, -100.0}}), -1);
  t.add(1, makeCell(3, {2}, 4, 0, 5, 1, {{0, -1.0}}), -1);
  // A beam of 0 or less switches pruning off, so the oldest cell, last in the list, keeps both
  // hypotheses.
  for (float beam : {0.0f, -1.0f}) {
    t.prune(1, beam, active);
    EXPECT_EQ(t.get(1)->nextCell->nextCell->noTermList.size(), 2u);
  }
  // Sizes 0 and 4 are outside the table's 1 to 3 and must be ignored.
  t.prune(0, 0.5f, active);
  t.prune(4, 0.5f, active);
  // The limit is relative to each cell's own best. In the first cell -100 is far below -1 - 18.42
  // and goes, but in the second cell -100 is itself the best and stays.
  t.prune(1, 1e-8f, active);
  CellCYK *first = t.get(1)->nextCell->nextCell;
  EXPECT_EQ(first->noTermList, (SmallIntList{0}));
  EXPECT_EQ(t.size(1), 3); // emptied cells would stay; none is empty here

  std::vector<int> none;
  t.remove_hypotheses_primitives(1, &none);
  EXPECT_EQ(t.size(1), 3);
  std::vector<int> some = {1, 2};
  // A cell goes as soon as it holds one of the listed primitives, which leaves only the cell of
  // primitive 0.
  t.remove_hypotheses_primitives(1, &some);
  EXPECT_EQ(t.size(1), 1);
  ASSERT_EQ(listLength(t, 1), 1);
  EXPECT_TRUE(t.get(1)->members[0]);
  t.remove_hypotheses_primitives(0, &some);
  t.remove_hypotheses_primitives(9, &some);

  // Auxiliary cells are owned but never listed.
  t.add_auxCell(makeCell(3, {0, 1}, 0, 0, 3, 3, {{0, -1.0}}));
  EXPECT_EQ(t.get(2), nullptr);
}

// Short lists live in place, longer ones on the heap: every operation keeps
// the order and the contents across that limit, for copies and moves too.
TEST(SmallIntList, KeepsOrderInPlaceAndOnTheHeap) {
  for (int n : {0, 1, 3, 4, 5, 9, 40}) {
    SmallIntList l;
    std::vector<int> want;
    for (int i = 0; i < n; i++) {
      // The values repeat, so remove(1) has several entries to take out: 0 1 2 0 1 becomes 0 2 0.
      l.push_back(i % 3);
      want.push_back(i % 3);
    }
    ASSERT_EQ(std::vector<int>(l.begin(), l.end()), want) << n;
    // The targets already hold values, one of them five, so assignment has to replace old contents
    // and not just fill an empty list.
    SmallIntList copied(l), assigned = {7};
    assigned = l;
    SmallIntList moved(std::move(copied)), moveAssigned = {8, 9, 10, 11, 12};
    moveAssigned = std::move(assigned);
    for (const SmallIntList *x : {&moved, &moveAssigned})
      EXPECT_EQ(std::vector<int>(x->begin(), x->end()), want) << n;
    EXPECT_TRUE(copied.empty());
    EXPECT_TRUE(assigned.empty());
    copied.push_back(5); // a moved-from list is usable
    EXPECT_EQ(copied, (SmallIntList{5}));

    l.remove(1);
    want.erase(std::remove(want.begin(), want.end(), 1), want.end());
    EXPECT_EQ(std::vector<int>(l.begin(), l.end()), want) << n;
    if (!want.empty()) {
      EXPECT_EQ(l.front(), want.front());
      EXPECT_EQ(l.back(), want.back());
      auto next = l.erase(l.begin());
      want.erase(want.begin());
      // erase returns the position after the removed element, which is the new begin.
      EXPECT_EQ(next, l.begin());
      EXPECT_EQ(std::vector<int>(l.begin(), l.end()), want) << n;
    }
    EXPECT_EQ(l.size(), want.size());
    if (n > 0) {
      // The list lost its first element above and moved still has all n; for n = 0 both are empty
      // and equal.
      EXPECT_NE(l, moved);
    }
    l.clear();
    EXPECT_TRUE(l.empty());
  }
}

// A block given back is handed out again for its size only; blocks freed on
// another thread, or after a thread's cache is gone, are still sound.
TEST(BlockCache, ReusesBlocksBySize) {
  void *a = blockcache::take(100);
  void *b = blockcache::take(200);
  blockcache::give(a, 100);
  blockcache::give(b, 200);
  // Asked for in the other order than they would come from a single stack, so this passes only if
  // blocks are kept apart by size.
  EXPECT_EQ(blockcache::take(200), b);
  EXPECT_EQ(blockcache::take(100), a);
  // Giving back null has to do nothing.
  blockcache::give(nullptr, 100);

  // Taken here, given back on a thread, which still holds it cached when it
  // ends.
  void *c = blockcache::take(100);
  // Joined at once, so the thread and its cache are gone before the calls below. The block belongs
  // to the cache after the last give and is not touched here again.
  std::thread([c] {
    blockcache::give(c, 100);
    void *d = blockcache::take(100);
    EXPECT_EQ(d, c);
    blockcache::give(d, 100);
  }).join();
  blockcache::give(a, 100);
  blockcache::give(b, 200);

  // Cells and hypotheses built after others were deleted start clean.
  CellCYK *cell = makeCell(70, {0, 69}, 0, 0, 1, 1, {{0, -1.0}, {3, -2.0}});
  delete cell;
  CellCYK *fresh = new CellCYK(kNT, 70);
  for (int k = 0; k < kNT; k++)
    EXPECT_EQ(fresh->hyps[k], nullptr);
  for (int i = 0; i < 70; i++)
    EXPECT_FALSE(fresh->members[i]);
  delete fresh;
}

} // namespace
