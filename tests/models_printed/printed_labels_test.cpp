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

namespace {

int ink(const Rendering& r) {
  int n = 0;
  for (unsigned char g : r.grey) n += g < 128;
  return n;
}

}  // namespace

// Stroke weight and slant of a drawn line: heavier strokes carry more ink,
// lighter ones less, a shear moves the top of an upright stem sideways.
TEST(PrintedRender, StyleChangesWeightAndSlant) {
  Font font(kFont);
  if (!font.ok()) GTEST_SKIP() << "font not installed";
  Rendering plain, heavy, light, slanted;
  ASSERT_TRUE(font.render({{'H', 48, 0, 0}}, &plain));
  Style s;
  s.bold = 0.03;
  ASSERT_TRUE(font.render({{'H', 48, 0, 0}}, &heavy, s));
  s.bold = -0.01;
  ASSERT_TRUE(font.render({{'H', 48, 0, 0}}, &light, s));
  EXPECT_GT(ink(heavy), ink(plain) * 5 / 4);
  EXPECT_LT(ink(light), ink(plain));

  // "l" sheared right: its leftmost ink in the top row lies right of the
  // leftmost ink in the bottom row.
  s = Style();
  s.shear = 0.3;
  ASSERT_TRUE(font.render({{'|', 48, 0, 0}}, &slanted, s));
  auto left = [&](int y) {
    for (int x = 0; x < slanted.width; x++)
      if (slanted.grey[(size_t)y * slanted.width + x] < 128) return x;
    return -1;
  };
  int top = 0, bottom = slanted.height - 1;
  while (left(top) < 0) top++;
  while (left(bottom) < 0) bottom--;
  EXPECT_GT(left(top), left(bottom) + 5);
}

// A text font with an italic face draws the math italic letters from it;
// code points neither face has stay missing.
TEST(PrintedRender, ItalicFaceDrawsMathItalic) {
  const char* up = "/usr/share/texmf/fonts/opentype/public/lm/lmsans10-regular.otf";
  const char* it = "/usr/share/texmf/fonts/opentype/public/lm/lmsans10-oblique.otf";
  Font plainOnly(up), paired(up, it);
  if (!paired.ok()) GTEST_SKIP() << "fonts not installed";
  const unsigned italicA = 0x1D44E, italicH = 0x210E, italicAlpha = 0x1D6FC;
  EXPECT_EQ(plain_of_italic(italicA), (unsigned)'a');
  EXPECT_EQ(plain_of_italic(italicH), (unsigned)'h');
  EXPECT_EQ(plain_of_italic(italicAlpha), 0x3B1u);
  EXPECT_EQ(plain_of_italic('a'), 0u);
  ASSERT_FALSE(plainOnly.has(italicA));
  EXPECT_TRUE(paired.has(italicA));
  EXPECT_TRUE(paired.has(italicH));
  Rendering a, b;
  ASSERT_TRUE(paired.render({{italicA, 40, 0, 0}}, &a));
  ASSERT_TRUE(paired.render({{'a', 40, 0, 0}}, &b));
  EXPECT_NE(a.grey, b.grey);
  EXPECT_FALSE(paired.has(0x10FFFD));
  EXPECT_FALSE(Font(up, "/nonexistent.ttf").ok());
}

// A radical's overbar continues its top right end: the picture grows by
// the bar and the radical stays one component, labelled as the radical.
TEST(PrintedRender, RadicalOverbarIsJoined) {
  Font font(kFont);
  if (!font.ok()) GTEST_SKIP() << "font not installed";
  Rendering plain, barred;
  ASSERT_TRUE(font.render({{0x221A, 40, 0, 0}}, &plain));
  ASSERT_TRUE(font.render({{0x221A, 40, 0, 0, 50}}, &barred));
  EXPECT_EQ(barred.width, plain.width + 50);
  EXPECT_LT(barred.grey[(size_t)6 * barred.width + barred.width - 7], 128);  // bar's end
  HandConfigOffPrinted cfg;
  std::vector<Candidate> cands = label_candidates(barred, &cfg);
  ASSERT_EQ(cands.size(), 1u);
  EXPECT_EQ(cands[0].label, 0);
}
