// Labels of the candidates of a rendered "i=": only the exact component
// sets of a glyph carry its label; parts and mixtures are non-symbols.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "math/service/handconfig_off_printed.h"
#include "tools/models_printed/printed.h"

using namespace modelsprinted;

namespace {
const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuMathTeXGyre.ttf";
}

TEST(PrintedLabels, ExactComponentSetsOnly) {
  Font font(kFont);
  if (!font.ok()) GTEST_SKIP() << "font not installed";
  Rendering r;
  ASSERT_TRUE(font.render({{'i', 40, 0, 0}, {'=', 40, 12, 0}}, &r));
  HandConfigOffPrinted cfg;
  std::vector<Candidate> cands = label_candidates(r, &cfg);

  // i: stem and dot; =: two bars. So four components, two exact sets.
  std::set<int> prims;
  for (const Candidate& c : cands)
    for (int p : c.prims) prims.insert(p);
  ASSERT_EQ(prims.size(), 4u);

  int found[2] = {0, 0};
  bool part = false, apart = false;
  for (const Candidate& c : cands) {
    ASSERT_EQ(c.region.size(), 225u);
    EXPECT_GE(*std::min_element(c.region.begin(), c.region.end()), 0.0f);
    EXPECT_LE(*std::max_element(c.region.begin(), c.region.end()), 255.0f);
    if (c.label >= 0) {
      ASSERT_LT(c.label, 2);
      EXPECT_EQ(c.prims.size(), 2u) << "label " << c.label;
      found[c.label]++;
    } else if (c.label == kNonePart) {
      EXPECT_EQ(c.prims.size(), 1u);
      part = true;
    } else {
      EXPECT_EQ(c.label, kNoneApart);
      apart = true;
    }
  }
  EXPECT_EQ(found[0], 1);  // dot and stem of i together
  EXPECT_EQ(found[1], 1);  // both bars of =
  EXPECT_TRUE(part);       // a lone dot or bar
  EXPECT_TRUE(apart);      // a set mixing i and =
}

TEST(PrintedLabels, MissingGlyphIsNotRendered) {
  Font font(kFont);
  if (!font.ok()) GTEST_SKIP() << "font not installed";
  Rendering r;
  EXPECT_FALSE(font.render({{0x10FFFD, 30, 0, 0}}, &r));  // private-use, not in the font
  EXPECT_FALSE(font.render({{' ', 30, 0, 0}}, &r));       // draws nothing
  EXPECT_FALSE(Font("/nonexistent.ttf").ok());
}
