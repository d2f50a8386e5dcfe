/*
 * Checks the model that scores how well the primitives of a cell belong together, using small
 * networks written as text in memory. Constant networks show which network a class is sent to, and
 * random softmax networks show that the answer follows the features. A cell marks members by index
 * into a sample, getFeatures turns that pair into nine numbers, and prob feeds them to the network
 * of the class's group. The death tests fix which message wins when several networks are unusable.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "math/service/handconfig_online.h"
#include "math/symrec/segmentation.h"
#include "math/table/cellcyk.h"
#include "tests/symrec/symrec_fixture.h"

namespace {

// Network g answers g / 100 whatever the features, so an answer names the
// network that gave it.
std::vector<std::string> taggedNets() {
  std::vector<std::string> nets;
  for (int g = 0; g < SegmentationModel::kNGroups; g++)
    nets.push_back(constantNet(9, {g / 100.0f, 1 - g / 100.0f}));
  return nets;
}

// The pointers borrow the strings' buffers, so v must outlive every use of the result and must not
// be changed meanwhile.
std::vector<const char *> pointers(const std::vector<std::string> &v) {
  std::vector<const char *> p;
  for (const std::string &s : v)
    p.push_back(s.c_str());
  return p;
}

struct Cell {
  CellCYK c;
  Cell(int n, std::vector<int> members) : c(1, n) {
    for (int m : members)
      c.members[m] = true;
  }
};

// A: box 0..4 x 0..9; B: box 10..12 x 0..2; C: the point (20, 20).
PointSample threePrimitives() {
  return PointSample({{Punto(0, 0), Punto(4, 0), Punto(4, 9)},
                      {Punto(10, 0), Punto(12, 2)},
                      {Punto(20, 20)}});
}

TEST(SegmentationModel, GroupsChooseTheNetwork) {
  HandConfigOnline config;
  std::vector<std::string> nets = taggedNets();
  // Built with a configuration and without one, the model must send each class to the same
  // network; prob gets the configuration in both cases.
  SegmentationModel resolved(pointers(nets), &config), byName(pointers(nets));
  EXPECT_EQ(resolved.nextId, 95);
  EXPECT_EQ(resolved.groups.size(), 115u);
  struct Case {
    const char *name;
    int group;
  } cases[] = {{"\\Sigma", 18}, {"\\sum", 18},   {"x", 62},     {"X", 62},
               {"\\times", 62}, {"\\chi", 62},   {"mathsetR", 83}, {"lpar", 94},
               {"rbrace", 94},  {"dots", 1},     {"\\ldots", 1}, {"2", 2},
               {"\\alpha", 0},  {"none", 0},     {"\\frac", 0}, {"toppar", 0}};
  PointSample s = threePrimitives();
  Cell cell(3, {0, 1});
  for (const Case &c : cases) {
    int k = config.keyClase(c.name);
    EXPECT_EQ(resolved.groupOf(&config, k), c.group) << c.name;
    // The first network output is the answer: "lpar" is in group 94, so its tagged network gives
    // 0.94.
    EXPECT_FLOAT_EQ(resolved.prob(&cell.c, &s, &config, k), c.group / 100.0f) << c.name;
    EXPECT_FLOAT_EQ(byName.prob(&cell.c, &s, &config, k), c.group / 100.0f) << c.name;
  }
}

TEST(SegmentationModel, Features) {
  PointSample s = threePrimitives();
  // Mean box 3 x 14/3 over the three primitives, 4 x 6.5 over A and B only.
  struct Case {
    std::vector<int> members;
    // For A and B, sums[0] is 6, from (4, 0) to (10, 0). The centres (2, 4.5) and (11, 1) give 9
    // and 3.5, and the box edges differ by 10, 0, 8 and 7.
    double sums[8];
    double avgW, avgH;
  } cases[] = {
      {{0, 1}, {6, 7, 9, 3.5, 10, 0, 8, 7}, 4, 6.5},
      {{0, 1, 2},
       {6 + std::sqrt(377.0) + std::sqrt(388.0), 18, 36, 38, 40, 40, 32, 36},
       3, 14 / 3.0},
  };
  for (const Case &c : cases) {
    // The mean box covers the whole sample, not just the cell's members, so the two-member case
    // needs a sample without C; otherwise the mean would be 3 x 14/3.
    PointSample sub = c.members.size() == 2
                          ? PointSample({s.prims[0].points, s.prims[1].points})
                          : threePrimitives();
    Cell cell(3, c.members);
    float f[9];
    SegmentationModel::getFeatures(&cell.c, &sub, f);
    int k = (int)c.members.size();
    // Each sum is divided by the mean box's diagonal and by the number of pairs: 1 pair for two
    // members, 3 for three.
    double D = std::sqrt(c.avgW * c.avgW + c.avgH * c.avgH) * (k * (k - 1) / 2);
    for (int i = 0; i < 8; i++)
      EXPECT_NEAR(f[i], c.sums[i] / D, 1e-6) << k << " feature " << i;
    EXPECT_EQ(f[8], (float)k);
  }
  // One primitive has no pairs.
  Cell single(3, {2});
  float f[9];
  SegmentationModel::getFeatures(&single.c, &s, f);
  // With zero pairs the division is 0 / 0, so callers get NaN here, while the member count in f[8]
  // is still valid.
  EXPECT_TRUE(std::isnan(f[0]));
  EXPECT_EQ(f[8], 1.0f);
}

// With real weights the answer depends on the features; computing them once
// per cell and asking per class gives the same answers.
TEST(SegmentationModel, FeaturesOncePerCell) {
  HandConfigOnline config;
  std::vector<std::string> nets;
  for (int g = 0; g < SegmentationModel::kNGroups; g++)
    nets.push_back(softmaxNet(9, 10, 2, FANN_SIGMOID_SYMMETRIC, 1.0f));
  SegmentationModel m(pointers(nets), &config);
  PointSample s = threePrimitives();
  Cell a(3, {0, 1}), b(3, {0, 1, 2});
  float fa[9];
  SegmentationModel::getFeatures(&a.c, &s, fa);
  for (const char *name : {"x", "\\alpha", "lpar"}) {
    int k = config.keyClase(name);
    float p = m.prob(&a.c, &s, &config, k);
    // Exact equality is intended: both forms must run the same network on the same nine numbers.
    EXPECT_EQ(p, m.prob(fa, &config, k)) << name;
    EXPECT_GT(p, 0.0f);
    EXPECT_LT(p, 1.0f);
    EXPECT_NE(p, m.prob(&b.c, &s, &config, k)) << name;
  }
}

TEST(SegmentationModelDeath, RefusedNetworks) {
  std::vector<std::string> good = taggedNets();
  std::string in8 = constantNet(8, {0.5f, 0.5f}), out3 = constantNet(9, {0.2f, 0.3f, 0.5f});
  std::string both = constantNet(8, {0.2f, 0.3f, 0.5f});
  struct Case {
    const char *what;
    std::vector<std::pair<int, std::string>> replace;
    const char *message;
  } cases[] = {
      {"inputs", {{7, in8}}, "^Error: #input of Model and #segment_feat don't match\\(8 != 9\\)\n$"},
      {"outputs first in id order", {{3, out3}, {7, in8}},
       "^Error: #classes of model and segmentation don't match\n$"},
      {"inputs before outputs", {{2, both}}, "#input of Model and #segment_feat"},
      {"unreadable text", {{94, "garbage"}, {3, out3}}, "Error loading segmentation model\n$"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> nets = good;
    for (const auto &r : c.replace)
      nets[r.first] = r.second;
    EXPECT_EXIT(SegmentationModel m(pointers(nets)), testing::ExitedWithCode(255), c.message)
        << c.what;
  }
}

} // namespace
