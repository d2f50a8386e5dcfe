/*
 * Merges small sets and compares the parent array itself. A root holds a negative number, -1 at
 * rank 0 and -2 at rank 1, and other elements hold the index of their parent.
 */
#include <gtest/gtest.h>

#include <vector>

#include "math/sample/mfset.h"

namespace {

std::vector<int> parents(const MFSET &m) {
  return std::vector<int>(m.parent, m.parent + m.n_elements);
}

TEST(MFSET, UnionByRank) {
  MFSET m(4, 1);
  EXPECT_EQ(m.nSets(), 4);
  m.merge(0, 1);
  EXPECT_EQ(parents(m), (std::vector<int>{-2, 0, -1, -1}));
  EXPECT_EQ(m.nSets(), 3);
  m.merge(2, 1); // the root of higher rank takes the other
  EXPECT_EQ(parents(m), (std::vector<int>{-2, 0, 0, -1}));
  EXPECT_EQ(m.nSets(), 2);
  m.merge(3, 0); // lower rank on the left goes under the right root
  EXPECT_EQ(m.parent[3], 0);
  EXPECT_EQ(m.nSets(), 1);
}

TEST(MFSET, MergingWithinOneSetChangesNothing) {
  MFSET m(3, 1);
  m.merge(1, 1);
  EXPECT_EQ(parents(m), (std::vector<int>{-1, -1, -1}));
  EXPECT_EQ(m.nSets(), 3);
  m.merge(0, 1);
  std::vector<int> before = parents(m);
  m.merge(1, 0);
  EXPECT_EQ(parents(m), before);
  EXPECT_EQ(m.nSets(), 2);
}

TEST(MFSET, GridAddressing) {
  MFSET m(3, 2);
  EXPECT_EQ(m.n_elements, 6);
  m.merge(4, 0);
  // The pair (1, 1) on a grid 3 wide is element 1 + 1 * 3 = 4.
  EXPECT_EQ(m.find(1, 1), m.find(4));
  EXPECT_EQ(m.find(1, 1), 4);
  m.merge(2, 1, 0, 0); // element 5 with element 0
  EXPECT_EQ(m.find(5), m.find(0));
}

TEST(MFSET, FindCompressesTheWholePath) {
  MFSET m(4, 1);
  // The chain 3, 2, 1, 0 is written by hand because union by rank would not build one this deep
  // from four elements.
  m.parent[3] = 2;
  m.parent[2] = 1;
  m.parent[1] = 0;
  EXPECT_EQ(m.find(3), 0);
  EXPECT_EQ(parents(m), (std::vector<int>{-1, 0, 0, 0}));
}

} // namespace
