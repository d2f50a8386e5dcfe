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

void runQuery(void (LogSpace::*q)(CellCYK *, std::vector<CellCYK *> *),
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
    (ls.*q)(c, &found);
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

} // namespace
