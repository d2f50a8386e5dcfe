// Left-to-right and top-to-bottom splits of crafted regions: the chosen
// split symbol, the groups, the index list, the content position and the
// costs of the split tests.
#include <gtest/gtest.h>

#include "fast_fixture.h"

namespace {

typedef std::vector<std::vector<int>> Groups;

struct Splits : ::testing::Test, FastCase {
  Groups groups;
  std::vector<int> indices;

  int ltr() {
    std::vector<char> mask = all();
    FastStructure fs(sample.get(), &m.config, table.get(), nullptr);
    groups.clear();
    indices.assign(1, 99);
    return FastParsing::compute_left_to_right_splits(&groups, &m.config, &fs, sample.get(),
                                                     table.get(), (bool *)mask.data(), n(),
                                                     &indices);
  }
  Groups t2b(bool lines) {
    std::vector<char> mask = all();
    FastStructure fs(sample.get(), &m.config, table.get(), nullptr);
    Groups out;
    FastParsing::compute_top_to_bottom_splits(&out, &m.config, &fs, sample.get(), table.get(),
                                              (bool *)mask.data(), n(), lines);
    return out;
  }
  // Whether the symbol of a primitive passes the in-line fraction test.
  bool fractionLine(int prim) {
    std::vector<char> mask = all();
    float cost;
    return FastParsing::is_ltr_fraction_split(&m.config, symbol(prim), sample.get(),
                                              (bool *)mask.data(), &cost);
  }
  // Squared offset of a symbol's centre from the ink's mean row, in
  // reference heights of 100 (D: the divisor).
  double offset(int prim, double D = 100) {
    std::vector<char> mask = all();
    Primitive *p = sample->getPrimitive(prim);
    double d = (float)(((p->y1 + p->y2) * 0.5) / D) -
               sample->baseline_projection_mean((bool *)mask.data()) / D;
    return d * d;
  }
};

const std::vector<int> kUntouched = {99};

TEST_F(Splits, SeparatorCutsTheRowAroundIt) {
  // x x x + x x x x x: |3 - 5| / 9 plus the prior of "+", on the baseline.
  std::vector<std::pair<const char *, float>> r(9, {"x", 0.9f});
  r[3] = {"+", 0.9f};
  build(rowOf(9), r);
  EXPECT_EQ(ltr(), -1);
  EXPECT_EQ(groups, (Groups{{0, 1, 2}, {3}, {4, 5, 6, 7, 8}}));
  EXPECT_EQ(indices, kUntouched);

  std::vector<char> mask = all();
  float cost = -1;
  ASSERT_TRUE(FastParsing::is_left_to_right_split(&m.config, symbol(3), sample.get(),
                                                  (bool *)mask.data(), &cost, true));
  EXPECT_FLOAT_EQ(cost, (float)(2.0 / 9 + 0.5));
  // As a split point of a long expression: confidence instead of prior.
  ASSERT_TRUE(FastParsing::is_left_to_right_split(&m.config, symbol(3), sample.get(),
                                                  (bool *)mask.data(), &cost, false));
  EXPECT_NEAR(cost, 2.0 / 9 + 0.1, 1e-6);
  // An "x" is no separator, and the last symbol has nothing on its right.
  EXPECT_FALSE(FastParsing::is_left_to_right_split(&m.config, symbol(1), sample.get(),
                                                   (bool *)mask.data(), &cost, true));
  EXPECT_FALSE(FastParsing::is_left_to_right_split(&m.config, symbol(8), sample.get(),
                                                   (bool *)mask.data(), &cost, false));
}

TEST_F(Splits, EqualCostsKeepTheFirstFound) {
  // x + x + x: both "+" cost |1 - 3| / 5 + 0.5; the table lists the newer
  // cell (stroke 3) first, so it is the split.
  build(rowOf(5), {{"x", 0.9f}, {"+", 0.9f}, {"x", 0.9f}, {"+", 0.9f}, {"x", 0.9f}});
  ASSERT_TRUE(table->get(1)->members[4]);
  ltr();
  EXPECT_EQ(groups, (Groups{{0, 1, 2}, {3}, {4}}));
  // A cost that only equals the maximum never splits.
  std::vector<char> mask = all();
  float cost;
  ASSERT_TRUE(FastParsing::is_left_to_right_split(&m.config, symbol(1), sample.get(),
                                                  (bool *)mask.data(), &cost, true));
  m.config.maxSplitCost = cost;
  ltr();
  EXPECT_TRUE(groups.empty());
}

TEST_F(Splits, SeparatorRefusals) {
  struct Case {
    const char *name;
    std::vector<std::vector<int>> boxes;
    std::vector<std::pair<const char *, float>> readings;
    bool split;
  } cases[] = {
      {"unsure +", rowOf(3), {{"x", 0.9f}, {"+", 0.6f}, {"x", 0.9f}}, false},
      {"a line passing over the +",
       {{0, 0, 99, 99}, {130, 0, 229, 99}, {260, 0, 359, 99}, {0, -30, 359, -20}},
       {{"x", 0.9f}, {"+", 0.9f}, {"x", 0.9f}, {"x", 0.9f}},
       false},
      {"+ far below the baseline",
       {{0, 0, 99, 99}, {130, 200, 229, 299}, {260, 0, 359, 99}},
       {{"x", 0.9f}, {"+", 0.9f}, {"x", 0.9f}},
       false},
      {"a b + c", rowOf(3), {{"x", 0.9f}, {"+", 0.9f}, {"x", 0.9f}}, true},
  };
  for (const Case &c : cases) {
    build(c.boxes, c.readings);
    std::vector<char> mask = all();
    float cost;
    EXPECT_EQ(FastParsing::is_left_to_right_split(&m.config, symbol(1), sample.get(),
                                                  (bool *)mask.data(), &cost, true),
              c.split)
        << c.name;
  }
}

TEST_F(Splits, CommaIsMeasuredHalfAHeightLower) {
  // A comma is measured from half a reference height above its centre.
  build({{0, 0, 99, 99}, {130, 80, 160, 119}, {190, 0, 289, 99}},
        {{"x", 0.9f}, {"comma", 0.9f}, {"x", 0.9f}});
  std::vector<char> mask = all();
  float mean = sample->baseline_projection_mean((bool *)mask.data());
  double z = (float)(((80 + 119) * 0.5) / 100) - 0.5f;
  float cost;
  ASSERT_TRUE(FastParsing::is_left_to_right_split(&m.config, symbol(1), sample.get(),
                                                  (bool *)mask.data(), &cost, true));
  double d = z - mean / 100.0;
  EXPECT_FLOAT_EQ(cost, (float)(0 + 1.5 + d * d));
}

TEST_F(Splits, InlineFractionLine) {
  // x, a line 300 wide with a numerator and a denominator, x.
  build({{0, 100, 99, 199},
         {130, 145, 429, 154},
         {180, 0, 279, 99},
         {290, 20, 389, 120},
         {180, 200, 279, 299},
         {460, 100, 559, 199}},
        {{"x", 0.9f}, {"\\frac", 0.9f}, {"x", 0.9f}, {"x", 0.9f}, {"2", 0.9f}, {"x", 0.9f}});
  EXPECT_EQ(ltr(), -1);
  EXPECT_EQ(groups, (Groups{{0}, {1, 2, 3, 4}, {5}}));
  std::vector<char> mask = all();
  float cost;
  ASSERT_TRUE(FastParsing::is_ltr_fraction_split(&m.config, symbol(1), sample.get(),
                                                 (bool *)mask.data(), &cost));
  EXPECT_FLOAT_EQ(cost, (float)(100.0 / 300 + 0.5 + offset(1)));
}

TEST_F(Splits, FractionLineWithoutNeighboursEmitsNothing) {
  build({{0, 145, 299, 154}, {50, 0, 149, 99}, {50, 200, 149, 299}},
        {{"\\frac", 0.9f}, {"x", 0.9f}, {"2", 0.9f}});
  EXPECT_EQ(ltr(), -1);
  EXPECT_TRUE(groups.empty());
  // Top to bottom it is a fraction: numerator, line, denominator.
  EXPECT_EQ(t2b(false), (Groups{{1}, {0}, {2}}));
}

TEST_F(Splits, NarrowOrUnsureFractionLines) {
  struct Case {
    const char *name;
    int width;
    float prob;
    bool split;
  } cases[] = {
      {"just over RX / 0.6 wide", 167, 0.9f, true},
      {"narrower", 150, 0.9f, false},
      {"unsure but 3 RX wide", 300, 0.6f, true},
      {"unsure and 2 RX wide", 200, 0.6f, false},
  };
  for (const Case &c : cases) {
    int x1 = 130, x2 = 130 + c.width - 1;
    build({{0, 0, 99, 99},
           {x1, 45, x2, 54},
           {x1, -100, x1 + 60, -1},
           {x1, 100, x1 + 60, 199},
           {x2 + 30, 0, x2 + 129, 99}},
          {{"x", 0.9f}, {"\\frac", c.prob}, {"x", 0.9f}, {"x", 0.9f}, {"x", 0.9f}});
    EXPECT_EQ(fractionLine(1), c.split) << c.name;
  }
}

TEST_F(Splits, FractionLineUnderALongerStroke) {
  // x, a line with a numerator and a denominator, x far right, and a long
  // stroke over the numerator: a line under a longer one that shares its
  // columns (an inner fraction of a numerator) stands in no row.
  struct Case {
    const char *name;
    std::vector<int> stroke;
    bool split;
  } cases[] = {
      {"covers it and reaches beyond the widened span on the right", {100, -30, 600, -20}, false},
      {"covers it and reaches beyond on the left", {-100, -30, 310, -20}, false},
      {"spans the widened span on both sides", {0, -30, 700, -20}, false},
      {"starts over its columns and reaches beyond", {200, -30, 600, -20}, false},
      {"starts beside it and reaches beyond", {350, -30, 600, -20}, true},
      {"lies within the widened span", {110, -30, 320, -20}, true},
  };
  for (const Case &c : cases) {
    build({{0, 100, 99, 199},
           {130, 145, 299, 154},
           {160, 0, 259, 99},
           {160, 200, 259, 299},
           {700, 100, 799, 199},
           c.stroke},
          {{"x", 0.9f}, {"\\frac", 0.9f}, {"x", 0.9f}, {"x", 0.9f}, {"x", 0.9f}, {"\\frac", 0.9f}});
    EXPECT_EQ(fractionLine(1), c.split) << c.name;
  }
}

TEST_F(Splits, DenominatorPastTheLineEndStaysWithTheFraction) {
  // x, a line with a numerator and a denominator, then strokes past the
  // line's end, then x: a stroke clear below or above the line that ends
  // within one reference width of the line, or of such a stroke, belongs to
  // the fraction, up to the first stroke beside it at the line's height;
  // strokes near the line's height (an "=") stay beside it, as does what
  // lies farther, a script of a symbol beside the fraction included.
  struct Case {
    const char *name;
    std::vector<std::vector<int>> tail;
    Groups groups;
  } cases[] = {
      {"a denominator symbol past the end", {{400, 200, 499, 299}}, {{0}, {1, 2, 3, 4}, {5}}},
      {"a numerator symbol past the end", {{400, 0, 499, 99}}, {{0}, {1, 2, 3, 4}, {5}}},
      {"two strokes near the line's height",
       {{450, 120, 520, 125}, {450, 175, 520, 180}},
       {{0}, {1, 2, 3}, {4, 5, 6}}},
      {"a denominator symbol beyond the widened span", {{540, 200, 639, 299}}, {{0}, {1, 2, 3}, {4, 5}}},
      {"a denominator running on past the widened span",
       {{400, 200, 499, 299}, {510, 200, 589, 299}},
       {{0}, {1, 2, 3, 4, 5}, {6}}},
      {"a superscript beside a denominator running on past the end",
       {{400, 200, 499, 299}, {540, 100, 619, 179}, {560, 40, 595, 90}},
       {{0}, {1, 2, 3, 4}, {5, 6, 7}}},
  };
  for (const Case &c : cases) {
    std::vector<std::vector<int>> boxes = {
        {0, 100, 99, 199}, {130, 145, 429, 154}, {180, 0, 279, 99}, {180, 200, 279, 299}};
    boxes.insert(boxes.end(), c.tail.begin(), c.tail.end());
    boxes.push_back({700, 100, 799, 199});
    std::vector<std::pair<const char *, float>> r(boxes.size(), {"x", 0.9f});
    r[1] = {"\\frac", 0.9f};
    build(boxes, r);
    EXPECT_EQ(ltr(), -1) << c.name;
    EXPECT_EQ(groups, c.groups) << c.name;
  }
}

TEST_F(Splits, BigOperatorWithLimits) {
  // x, a sum with a limit under and over it, x: the sum takes its limits
  // as groups and names them in the index list.
  build({{-130, 25, -31, 124},
         {0, 0, 99, 149},
         {10, 160, 89, 199},
         {10, -50, 89, -10},
         {130, 25, 229, 124}},
        {{"x", 0.9f}, {"\\sum", 0.9f}, {"x", 0.9f}, {"2", 0.9f}, {"x", 0.9f}});
  EXPECT_EQ(ltr(), -1);
  EXPECT_EQ(groups, (Groups{{0}, {1}, {2}, {3}, {4}}));
  EXPECT_EQ(indices, (std::vector<int>{1, 2, 3}));
  std::vector<char> mask = all();
  float cost;
  ASSERT_TRUE(FastParsing::is_bigoperator_underover_split(&m.config, symbol(1), sample.get(),
                                                          (bool *)mask.data(), &cost));
  EXPECT_FLOAT_EQ(cost, (float)(100.0 / 150 + 0.25 - 0.1 - 0.1 + 0.25 + offset(1, 150)));
}

TEST_F(Splits, SumWithALowerLimitOnly) {
  build({{0, 0, 99, 149}, {10, 160, 89, 199}, {130, 25, 229, 124}},
        {{"\\sum", 0.9f}, {"x", 0.9f}, {"x", 0.9f}});
  ltr();
  EXPECT_EQ(groups, (Groups{{0}, {1}, {2}}));
  EXPECT_EQ(indices, (std::vector<int>{0, 1}));
  // Nothing under it: no split; something wholly below outside its columns:
  // no split.
  std::vector<std::vector<std::vector<int>>> refused = {
      {{0, 0, 99, 149}, {130, 25, 229, 124}},
      {{0, 0, 99, 149}, {10, 160, 89, 199}, {80, 160, 140, 199}, {160, 25, 259, 124}}};
  for (auto &boxes : refused) {
    build(boxes, {{"\\sum", 0.9f}, {"x", 0.9f}, {"x", 0.9f}, {"x", 0.9f}});
    std::vector<char> mask = all();
    float cost;
    EXPECT_FALSE(FastParsing::is_bigoperator_underover_split(&m.config, symbol(0), sample.get(),
                                                             (bool *)mask.data(), &cost));
  }
}

TEST_F(Splits, IntegralCosts) {
  // Alone: RY / h + 0.25 + 0.5 + 0.25 + 0.25 + 0.25; with two above, three
  // below and one right: RY / h + 0.25 + 0.15 + 0.225 + 0.25.
  build({{0, 0, 59, 299}}, {{"\\int", 0.9f}});
  std::vector<char> mask = all();
  float cost;
  ASSERT_TRUE(FastParsing::is_bigoperator_subsup_split(&m.config, symbol(0), sample.get(),
                                                       (bool *)mask.data(), &cost));
  EXPECT_FLOAT_EQ(cost, (float)(100.0 / 300 + 0.25 + 0.5 + 0.25 + 0.25 + 0.25));

  build({{0, 0, 59, 299},
         {10, -40, 30, -1},
         {35, -40, 55, -1},
         {5, 310, 20, 340},
         {25, 310, 40, 340},
         {45, 310, 58, 340},
         {90, 100, 189, 199}},
        {{"\\int", 0.9f}, {"x", 0.9f}, {"x", 0.9f}, {"x", 0.9f}, {"x", 0.9f}, {"x", 0.9f},
         {"x", 0.9f}});
  mask = all();
  ASSERT_TRUE(FastParsing::is_bigoperator_subsup_split(&m.config, symbol(0), sample.get(),
                                                       (bool *)mask.data(), &cost));
  EXPECT_FLOAT_EQ(cost, (float)(100.0 / 300 + 0.25 + 0.15 + 0.225 + 0.25 + offset(0, 300)));
}

TEST_F(Splits, OpeningFenceAroundTwoRows) {
  // Tall ( and ) around two rows of symbols, then x: groups of the fence,
  // its content, the closing fence and the right side; content at 1.
  build({{0, -200, 40, 299},
         {60, -150, 159, -51},
         {190, -150, 289, -51},
         {60, 150, 159, 249},
         {190, 150, 289, 249},
         {310, -200, 350, 299},
         {400, 0, 499, 99}},
        {{"lpar", 0.9f}, {"x", 0.9f}, {"x", 0.9f}, {"x", 0.9f}, {"x", 0.9f}, {"rpar", 0.9f},
         {"x", 0.9f}});
  EXPECT_EQ(ltr(), 1);
  EXPECT_EQ(groups, (Groups{{0}, {1, 2, 3, 4}, {5}, {6}}));
  EXPECT_EQ(indices, kUntouched);
  std::vector<char> mask = all();
  FastStructure fs(sample.get(), &m.config, table.get(), nullptr);
  float cost;
  Hypothesis *closing = nullptr;
  ASSERT_TRUE(FastParsing::is_fence_split(&m.config, table.get(), &fs, symbol(0), sample.get(),
                                          (bool *)mask.data(), &cost, &closing));
  EXPECT_EQ(closing, symbol(5));
  EXPECT_FLOAT_EQ(cost, (float)(100.0 / 500 + 0.25 + 0.25));
}

TEST_F(Splits, FenceRefusals) {
  struct Case {
    const char *name;
    int top;                 // of both fences
    const char *open;
    bool closing;            // a closing parenthesis is drawn
    bool twoRows;
    bool split;
  } cases[] = {
      {"single row of content", -200, "lpar", true, false, false},
      {"exactly 4.25 tall", -125, "lpar", true, true, false},
      {"( without closing fence", -200, "lpar", false, true, false},
      {"{ without closing fence", -200, "lbrace", false, true, true},
  };
  for (const Case &c : cases) {
    std::vector<std::vector<int>> boxes = {{0, c.top, 40, 299}, {60, 100, 159, 199},
                                           {190, 100, 289, 199}};
    std::vector<std::pair<const char *, float>> r = {{c.open, 0.9f}, {"x", 0.9f}, {"x", 0.9f}};
    if (c.twoRows) {
      boxes[1] = {60, -100, 159, -1};
    }
    if (c.closing) {
      boxes.push_back({310, c.top, 350, 299});
      r.push_back({"rpar", 0.9f});
    }
    build(boxes, r);
    std::vector<char> mask = all();
    FastStructure fs(sample.get(), &m.config, table.get(), nullptr);
    float cost;
    Hypothesis *closing = nullptr;
    EXPECT_EQ(FastParsing::is_fence_split(&m.config, table.get(), &fs, symbol(0), sample.get(),
                                          (bool *)mask.data(), &cost, &closing),
              c.split)
        << c.name;
  }
}

TEST_F(Splits, RightBraceAfterTwoRows) {
  build({{0, -150, 99, -51}, {0, 150, 99, 249}, {130, -200, 170, 299}, {200, 0, 299, 99}},
        {{"x", 0.9f}, {"x", 0.9f}, {"rbrace", 0.9f}, {"x", 0.9f}});
  EXPECT_EQ(ltr(), 0);
  EXPECT_EQ(groups, (Groups{{0, 1}, {2}, {3}}));
}

TEST_F(Splits, ArrowWithTextAboveIsProtected) {
  build({{0, 0, 99, 99}, {130, 45, 329, 54}, {180, -60, 279, 30}, {360, 0, 459, 99}},
        {{"x", 0.9f}, {"\\rightarrow", 0.9f}, {"x", 0.9f}, {"x", 0.9f}});
  std::vector<char> mask = all();
  FastStructure fs(sample.get(), &m.config, table.get(), nullptr);
  Groups g;
  std::vector<int> idx;
  FastParsing::compute_left_to_right_splits(&g, &m.config, &fs, sample.get(), table.get(),
                                            (bool *)mask.data(), n(), &idx);
  // The arrow is a separator class too, but its text reaches over its
  // columns, so only the arrow-script kind takes it.
  EXPECT_EQ(g, (Groups{{0}, {1, 2}, {3}}));
  EXPECT_TRUE(fs.isPrimitiveProtected(1));
  EXPECT_TRUE(fs.isPrimitiveProtected(2));
  EXPECT_FALSE(fs.isPrimitiveProtected(0));
  float cost;
  ASSERT_TRUE(FastParsing::is_ltr_arrow_script_split(&m.config, symbol(1), sample.get(),
                                                     (bool *)mask.data(), &cost));
  EXPECT_FLOAT_EQ(cost, (float)(0.5 + offset(1)));
}

TEST_F(Splits, RootWithIndexAndRightSide) {
  // Root, radicand inside, an index reaching into its columns from above
  // left, x on the right: the index group stands between the root and the
  // radicand, so that the merges can join it to the root sign first.
  build({{0, 0, 299, 149}, {150, 40, 249, 139}, {-20, -40, 30, 10}, {330, 40, 429, 139}},
        {{"\\sqrt", 0.9f}, {"x", 0.9f}, {"2", 0.9f}, {"x", 0.9f}});
  EXPECT_EQ(ltr(), -1);
  EXPECT_EQ(groups, (Groups{{0}, {2}, {1}, {3}}));
  std::vector<char> mask = all();
  FastStructure fs(sample.get(), &m.config, table.get(), nullptr);
  float cost;
  ASSERT_TRUE(FastParsing::is_sqrt_split(&m.config, &fs, table.get(), symbol(0), sample.get(),
                                         (bool *)mask.data(), &cost));
  EXPECT_FLOAT_EQ(cost, (float)(0.5 * 100 / 300 + offset(0)));
  // Nothing inside: no root split.
  build({{0, 0, 299, 149}, {330, 40, 429, 139}}, {{"\\sqrt", 0.9f}, {"x", 0.9f}});
  mask = all();
  FastStructure fs2(sample.get(), &m.config, table.get(), nullptr);
  EXPECT_FALSE(FastParsing::is_sqrt_split(&m.config, &fs2, table.get(), symbol(0), sample.get(),
                                          (bool *)mask.data(), &cost));
}

TEST_F(Splits, RootGroupsStayInsideTheRegion) {
  // Left above the root stands a confident two-stroke symbol whose other
  // stroke lies outside the region: the groups hold masked strokes only.
  m.symrec->say({2, 3}, {{"2", 0.9f}});
  build({{0, 0, 299, 149}, {150, 40, 249, 139}, {-40, -60, -5, -10}, {-90, -60, -50, -10},
         {330, 40, 429, 139}},
        {{"\\sqrt", 0.9f}, {"x", 0.9f}, {"2", 0.9f}, {"2", 0.9f}, {"x", 0.9f}});
  FastStructure fs(sample.get(), &m.config, table.get(), nullptr);
  ASSERT_NE(fs.belongsToConfidentSymbol(3), nullptr);
  bool mask[5] = {true, true, true, false, true};
  Groups g;
  std::vector<int> idx;
  FastParsing::compute_left_to_right_splits(&g, &m.config, &fs, sample.get(), table.get(), mask,
                                            4, &idx);
  std::vector<int> seen;
  for (auto &group : g)
    seen.insert(seen.end(), group.begin(), group.end());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 4}));
}

TEST_F(Splits, IntegralWithBothScripts) {
  // x, an integral with a subscript and a superscript, x: the index list
  // names the integral and its two script groups.
  build({{-160, 100, -61, 199},
         {0, 0, 59, 299},
         {70, 270, 110, 330},
         {70, -30, 110, 30},
         {300, 100, 399, 199}},
        {{"x", 0.9f}, {"\\int", 0.9f}, {"x", 0.9f}, {"x", 0.9f}, {"x", 0.9f}});
  EXPECT_EQ(ltr(), -1);
  EXPECT_EQ(groups, (Groups{{0}, {1}, {2}, {3}, {4}}));
  EXPECT_EQ(indices, (std::vector<int>{1, 2, 3}));
}

TEST_F(Splits, NoSplitSymbolNoGroups) {
  build(rowOf(5), std::vector<std::pair<const char *, float>>(5, {"x", 0.9f}));
  EXPECT_EQ(ltr(), -1);
  EXPECT_TRUE(groups.empty());
  EXPECT_TRUE(t2b(true).empty());
}

TEST_F(Splits, TextLinesTopToBottom) {
  // Two lines whose centres are 2.995 and 4.495 reference heights down: the
  // cost divides RY by the lower centre minus the upper one truncated.
  std::vector<std::vector<int>> boxes = rowOf(3, 0, 250);
  for (auto &b : rowOf(3, 0, 400))
    boxes.push_back(b);
  build(boxes, std::vector<std::pair<const char *, float>>(6, {"x", 0.9f}));
  EXPECT_EQ(t2b(true), (Groups{{0, 1, 2}, {3, 4, 5}}));
  EXPECT_TRUE(t2b(false).empty());
  std::vector<char> mask = all();
  Groups out;
  float cost = -1;
  FastParsing::get_multilines_splits(&m.config, table.get(), sample.get(), (bool *)mask.data(),
                                     &out, &cost);
  EXPECT_FLOAT_EQ(cost, 100.0f / (4.495f - 2.0f));
}

TEST_F(Splits, LeftoverPlacement) {
  build({{0, 0, 99, 199},      // 0 operator
         {120, 180, 150, 210}, // 1 subscript
         {300, 50, 399, 149},  // 2 right
         {155, 180, 185, 210}, // 3 leftover nearest the subscript
         {-80, 60, -40, 120},  // 4 leftover near the left anchor
         {-95, 60, -85, 120}}, // 5 leftover near 4
        {{"\\int", 0.9f}, {"x", 0.9f}, {"x", 0.9f}, {"x", 0.9f}, {"x", 0.9f}, {"x", 0.9f}});
  std::vector<int> op = {0}, left, right = {2}, lower = {1}, upper, leftovers = {3, 4, 5};
  FastParsing::spatially_arrange_other_primitives(sample.get(), symbol(0), &op, &left, &right,
                                                  &lower, &upper, &leftovers);
  EXPECT_EQ(lower, (std::vector<int>{1, 3}));
  EXPECT_EQ(left, (std::vector<int>{4, 5}));
  EXPECT_EQ(right, (std::vector<int>{2}));
  EXPECT_EQ(op, (std::vector<int>{0}));

  // Unreachable from every member while both sides have members: the
  // operator group.
  std::vector<int> op2 = {0}, left2 = {4}, right2 = {2}, lo2, up2, rest = {3};
  sample->dist_matrix[3][4] = sample->dist_matrix[4][3] = sample->infinite_distance;
  sample->dist_matrix[3][2] = sample->dist_matrix[2][3] = sample->infinite_distance;
  FastParsing::spatially_arrange_other_primitives(sample.get(), symbol(0), &op2, &left2, &right2,
                                                  &lo2, &up2, &rest);
  EXPECT_EQ(op2, (std::vector<int>{0, 3}));
}

TEST_F(Splits, ListPredicates) {
  std::vector<int> empty, a = {1, 2}, b = {2, 3, 1}, c = {4};
  EXPECT_TRUE(FastParsing::subset_of(&empty, &c));
  EXPECT_TRUE(FastParsing::subset_of(&a, &b));
  EXPECT_FALSE(FastParsing::subset_of(&a, &empty));
  EXPECT_TRUE(FastParsing::contains_any(&a, &b));
  EXPECT_FALSE(FastParsing::contains_any(&a, &c));
  EXPECT_FALSE(FastParsing::contains_any(&empty, &b));
  EXPECT_FALSE(FastParsing::contains_any(&a, &empty));
}

} // namespace
