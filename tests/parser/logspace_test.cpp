// Spatial index: the order of indexed cells and the windows of the queries.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "math/parser/logspace.h"
#include "math/table/cellcyk.h"

namespace {

const int kPrims = 8;

// Cells linked as a table size list (newest first = the order given).
struct CellList {
  std::vector<std::unique_ptr<CellCYK>> cells;
  CellCYK *add(int x1, int y1, int x2, int y2, int prim = 0) {
    cells.emplace_back(new CellCYK(1, kPrims));
    CellCYK *c = cells.back().get();
    c->x1 = x1;
    c->y1 = y1;
    c->x2 = x2;
    c->y2 = y2;
    c->members[prim] = true;
    return c;
  }
  CellCYK *head() {
    for (size_t i = 0; i + 1 < cells.size(); i++)
      cells[i]->nextCell = cells[i + 1].get();
    return cells.empty() ? nullptr : cells[0].get();
  }
};

bool all[kPrims] = {true, true, true, true, true, true, true, true};

TEST(LogSpace, SortsByLeftEdgeWithTheQuicksortTieOrder) {
  CellList l;
  CellCYK *a = l.add(5, 0, 9, 9);
  CellCYK *b = l.add(3, 0, 9, 9);
  CellCYK *c = l.add(5, 1, 9, 9);
  CellCYK *d = l.add(1, 0, 9, 9);
  CellCYK *e = l.add(5, 2, 9, 9);
  LogSpace ls(l.head(), all, 10, 10);
  // The partitions around x1 = 5 swap a with e, then c with a: the three
  // cells of x1 5 leave in the order e, a, c.
  std::vector<CellCYK *> expected = {d, b, e, a, c};
  EXPECT_EQ(ls.cells, expected);
}

TEST(LogSpace, IndexesOnlyCellsInsideTheMask) {
  CellList l;
  CellCYK *in = l.add(0, 0, 9, 9, 0);
  CellCYK *out = l.add(20, 0, 29, 9, 1);
  out->members[2] = true;
  bool mask[kPrims] = {true, true, false};
  LogSpace ls(l.head(), mask, 10, 10);
  EXPECT_EQ(ls.cells, std::vector<CellCYK *>{in});
  LogSpace empty(nullptr, mask, 10, 10);
  std::vector<CellCYK *> found;
  empty.getH(in, &found);
  EXPECT_TRUE(found.empty());
}

struct QueryCase {
  const char *name;
  std::vector<std::vector<int>> boxes;  // indexed cells
  std::vector<int> query;               // the query cell's box
  int queryIndexed;                     // index of the query among boxes, or -1
  std::vector<int> expected;            // indices of the cells found, in order
};

// Extra: the arguments a query takes after out, passed as 0 (no exclusion).
template <class... Extra>
void runQuery(void (LogSpace::*q)(CellCYK *, std::vector<CellCYK *> *, Extra...),
              const std::vector<QueryCase> &cases) {
  for (const QueryCase &t : cases) {
    CellList l;
    std::vector<CellCYK *> made;
    for (const auto &b : t.boxes)
      made.push_back(l.add(b[0], b[1], b[2], b[3]));
    CellList own;
    CellCYK *c = t.queryIndexed >= 0
                     ? made[t.queryIndexed]
                     : own.add(t.query[0], t.query[1], t.query[2], t.query[3]);
    LogSpace ls(l.head(), all, 10, 10);
    std::vector<CellCYK *> found;
    (ls.*q)(c, &found, Extra()...);
    std::vector<CellCYK *> expected;
    for (int i : t.expected)
      expected.push_back(made[i]);
    EXPECT_EQ(found, expected) << t.name;
  }
}

TEST(LogSpace, RightNeighbours) {
  runQuery(&LogSpace::getH,
           {
               {"left edge at or left of c's is never right",
                {{0, 0, 9, 9}, {-5, 0, 4, 9}, {1, 0, 9, 9}},
                {0, 0, 9, 9}, 0, {2}},
               {"overlapping neighbour within 3 widths of c's right edge",
                {{30, 0, 39, 9}, {40, 0, 49, 9}},
                {0, 0, 60, 9}, -1, {0, 1}},
               {"vertical window is 1.25 heights beyond c",
                {{20, 21, 29, 30}, {21, 22, 29, 30}, {30, -22, 39, -12}, {31, -30, 39, -13}},
                {0, 0, 9, 9}, -1, {0, 2}},
               {"a clear neighbour starting beyond 2 widths shortens the walk",
                {{40, 0, 49, 9}, {59, 0, 69, 9}, {60, 0, 69, 9}},
                {0, 0, 9, 9}, -1, {0, 1}},
               {"a first neighbour within 2 widths of the walk start does not",
                {{15, 0, 19, 9}, {100, 0, 109, 9}},
                {0, 0, 9, 9}, -1, {0, 1}},
           });
}

TEST(LogSpace, CellsBelowAndAbove) {
  // c is 10 high (RY = 10): the lower bound of getV is c.y1 + 1 and the upper
  // bound of getU c.y2 - 1.
  runQuery(&LogSpace::getV,
           {
               {"below window",
                {{0, 0, 9, 9}, {1, 0, 9, 9}, {2, 1, 9, 9}, {3, 59, 9, 70}, {4, 60, 9, 70},
                 {-20, 20, 29, 30}, {-19, 20, 30, 30}},
                {0, 0, 9, 9}, 0, {5, 2, 3}},
           });
  runQuery(&LogSpace::getU,
           {
               {"above window",
                {{0, 0, 9, 9}, {1, 0, 9, 8}, {2, 0, 9, 9}, {3, -60, 9, -50}, {4, -60, 9, -51}},
                {0, 0, 9, 9}, 0, {1, 3}},
           });
}

TEST(LogSpace, InsideAndLeftScripts) {
  runQuery(&LogSpace::getI,
           {
               {"strictly right of c's column, bottom below its top",
                {{0, 0, 9, 9}, {1, 0, 9, 9}, {2, -9, 9, 0}, {3, -9, 9, 1}, {50, 0, 59, 9},
                 {61, 0, 69, 9}, {10, 61, 19, 70}, {11, 60, 19, 70}},
                {0, 0, 50, 50}, -1, {1, 3, 7, 4}},
           });
  runQuery(&LogSpace::getM,
           {
               {"upper left, itself included",
                {{100, 100, 149, 149}, {50, 90, 59, 99}, {49, 90, 59, 99}, {60, 120, 69, 150},
                 {121, 100, 130, 110}},
                {100, 100, 149, 149}, 0, {1, 3, 0}},
           });
  runQuery(&LogSpace::getS,
           {
               {"same left column within one",
                {{100, 0, 109, 9}, {99, 0, 109, 9}, {101, 0, 109, 9}, {102, 0, 109, 9},
                 {100, 20, 109, 30}},
                {100, 0, 109, 9}, 0, {1, 0, 2}},
           });
}

TEST(LogSpace, ExcludedMembersAreLeftOut) {
  // Right neighbours of c over primitives 1, 3, 2, {2, 4} and 6; c holds
  // 2 and 5. The walk's shortening still counts the cells left out: the one
  // over 2 starts beyond two widths and ends the walk before x 100.
  struct Case {
    const char *name;
    int nPrims;
    std::vector<int> expected;
  } cases[] = {
      {"members known: sharing cells left out", 8, {0, 1}},
      {"more than 64 primitives: nothing left out", 70, {0, 1, 2, 3}},
  };
  for (const Case &t : cases) {
    std::vector<std::unique_ptr<CellCYK>> own;
    auto cell = [&](int x1, int x2, std::vector<int> prims) {
      own.emplace_back(new CellCYK(1, t.nPrims));
      CellCYK *k = own.back().get();
      k->x1 = x1;
      k->x2 = x2;
      k->y1 = 0;
      k->y2 = 9;
      for (int p : prims)
        k->members[p] = true;
      return k;
    };
    std::vector<CellCYK *> made = {cell(12, 19, {1}), cell(15, 25, {3}), cell(40, 49, {2}),
                                   cell(45, 59, {2, 4}), cell(100, 109, {6})};
    for (size_t i = 0; i + 1 < made.size(); i++)
      made[i]->nextCell = made[i + 1];
    CellCYK *c = cell(0, 9, {2, 5});
    std::vector<bool> mask(t.nPrims, true);
    std::unique_ptr<bool[]> flags(new bool[t.nPrims]);
    std::copy(mask.begin(), mask.end(), flags.get());
    LogSpace ls(made[0], flags.get(), 10, 10);
    std::vector<CellCYK *> found;
    ls.getH(c, &found, LogSpace::members_of(c));
    std::vector<CellCYK *> expected;
    for (int i : t.expected)
      expected.push_back(made[i]);
    EXPECT_EQ(found, expected) << t.name;
  }
}

} // namespace
