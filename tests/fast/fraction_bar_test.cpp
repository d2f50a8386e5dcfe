// A horizontal line whose table reading is "-" (the classifier gives "-" and
// "\frac" one probability, and the bar slot keeps the one of higher prior)
// still serves the structure-driven path as a fraction line.
#include <gtest/gtest.h>

#include "fast_fixture.h"

namespace {

typedef std::vector<std::vector<int>> Groups;

std::string minusBarGrammar() {
  std::string g = fastGrammar();
  const std::string bar = "1 Bar \\frac -\n";
  g.replace(g.find(bar), bar.size(), "1 Bar - -\n");
  return g;
}

struct FractionBar : ::testing::Test, FastCase {
  FractionBar() : FastCase(minusBarGrammar(), withMinus()) {}
  static std::vector<std::string> withMinus() {
    std::vector<std::string> c = fastClasses();
    c.push_back("-");
    return c;
  }
};

TEST_F(FractionBar, MinusReadingSplitsAsAFraction) {
  // A line 300 wide, two symbols above it and one below.
  build({{0, 145, 299, 154}, {50, 20, 149, 119}, {160, 20, 259, 119}, {100, 180, 199, 279}},
        {{"-", 0.9f}, {"x", 0.9f}, {"x", 0.9f}, {"2", 0.9f}});
  ASSERT_EQ(symbol(0)->clase, m.k("-"));
  std::vector<char> mask = all();
  FastStructure fs(sample.get(), &m.config, table.get(), nullptr);
  EXPECT_EQ(*fs.FSroot(), (Groups{{0, 1, 2, 3}}));
  Groups out;
  FastParsing::compute_top_to_bottom_splits(&out, &m.config, &fs, sample.get(), table.get(),
                                            (bool *)mask.data(), n(), false);
  EXPECT_EQ(out, (Groups{{1, 2}, {0}, {3}}));
}

TEST_F(FractionBar, MinusInARowStaysASeparator) {
  // x - x x: nothing above or below the line.
  build({{0, 0, 99, 99}, {130, 45, 229, 54}, {260, 0, 359, 99}, {390, 0, 489, 99}},
        {{"x", 0.9f}, {"-", 0.9f}, {"x", 0.9f}, {"x", 0.9f}});
  std::vector<char> mask = all();
  FastStructure fs(sample.get(), &m.config, table.get(), nullptr);
  EXPECT_EQ(*fs.FSroot(), (Groups{{0, 1, 2, 3}}));
  float cost;
  EXPECT_FALSE(FastParsing::is_t2b_fraction_split(&m.config, symbol(1), sample.get(),
                                                  (bool *)mask.data(), &cost));
  EXPECT_FALSE(FastParsing::is_ltr_fraction_split(&m.config, symbol(1), sample.get(),
                                                  (bool *)mask.data(), &cost));
}

}  // namespace
