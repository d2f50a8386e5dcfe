// Printed layout: what the worker's image reader finds in a rendered
// expression (its ink components and their boxes) has the arrangement of
// the MathML; structures the layout does not draw are reported, not drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "math/sample/sample_offline.h"
#include "tools/evaluate/evaluation.h"
#include "tools/evaluate/printed_layout.h"

namespace {

const char *kFont = "/usr/share/texmf/fonts/opentype/public/lm-math/latinmodern-math.otf";

struct Ink {
  int x1, y1, x2, y2;
  int h() const { return y2 - y1 + 1; }
};

// Components of the rendering as the worker reads them, left to right;
// specks of a few pixels (where a hairline of a small glyph falls apart
// under the binarisation) are left out.
std::vector<Ink> components(const std::string &mathml, int size = 40) {
  evaluate::PrintedLayout layout(kFont);
  evaluate::MathTree tree;
  std::string why;
  modelsprinted::Rendering r;
  if (!evaluate::mathml_tree(mathml, &tree, &why) || !layout.render(tree, size, &r, &why)) {
    ADD_FAILURE() << mathml << ": " << why;
    return {};
  }
  SampleOffline s(modelsprinted::png_base64(r).c_str());
  std::vector<Ink> out;
  for (int i = 0; i < s.nPrimitives(); i++) {
    Primitive *p = s.getPrimitive(i);
    if ((p->x2 - p->x1 + 1) * (p->y2 - p->y1 + 1) > 9)
      out.push_back({p->x1, p->y1, p->x2, p->y2});
  }
  std::sort(out.begin(), out.end(), [](const Ink &a, const Ink &b) { return a.x1 < b.x1; });
  return out;
}

bool inside(const Ink &in, const Ink &out) {
  return in.x1 > out.x1 && in.x2 <= out.x2 && in.y1 > out.y1 && in.y2 < out.y2;
}

class PrintedLayoutTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!std::ifstream(kFont))
      GTEST_SKIP() << "font not installed (tools/models_printed/install-fonts.sh)";
  }
};

TEST_F(PrintedLayoutTest, StructuresKeepTheirArrangement) {
  // Fraction: the bar is the widest component, between numerator and
  // denominator, and spans both.
  std::vector<Ink> f = components("<math><mfrac><mn>1</mn><mi>x</mi></mfrac></math>");
  ASSERT_EQ(f.size(), 3u);
  const Ink &bar = f[0], &a = f[1], &b = f[2];
  EXPECT_LT(std::min(a.y2, b.y2), bar.y1);
  EXPECT_GT(std::max(a.y1, b.y1), bar.y2);
  EXPECT_LE(bar.x1, std::min(a.x1, b.x1));
  EXPECT_GE(bar.x2, std::max(a.x2, b.x2));

  // Superscript and subscript: smaller, right of the base, raised above its
  // middle and lowered below it, and apart from each other.
  std::vector<Ink> s = components("<math><msubsup><mi>y</mi><mi>i</mi><mn>2</mn></msubsup></math>");
  ASSERT_EQ(s.size(), 4u);  // y, the dot and stem of i, 2
  const Ink &y = s[0], &two = *std::min_element(s.begin() + 1, s.end(), [](const Ink &p, const Ink &q) {
    return p.y1 < q.y1;
  });
  const Ink &stem = *std::max_element(s.begin() + 1, s.end(), [](const Ink &p, const Ink &q) {
    return p.y2 < q.y2;
  });
  int mid = (y.y1 + y.y2) / 2;
  EXPECT_LT(two.h(), y.h());
  EXPECT_GT(two.x1, y.x1);
  EXPECT_LT(two.y2, mid);
  EXPECT_GT(stem.y1, mid);
  EXPECT_LT(two.y2, stem.y1);

  // Root: the radical and its overbar are one component enclosing the body.
  std::vector<Ink> r = components("<math><msqrt><mi>x</mi><mo>+</mo><mn>1</mn></msqrt></math>");
  ASSERT_EQ(r.size(), 4u);
  for (size_t i = 1; i < r.size(); i++)
    EXPECT_TRUE(inside(r[i], r[0])) << i;

  // Fences grow to what they enclose.
  std::vector<Ink> p =
      components("<math><mo>(</mo><mfrac><mn>1</mn><mn>2</mn></mfrac><mo>)</mo></math>");
  ASSERT_EQ(p.size(), 5u);
  int fracTop = p[1].y1, fracBottom = p[1].y2;
  for (size_t i = 1; i + 1 < p.size(); i++) {
    fracTop = std::min(fracTop, p[i].y1);
    fracBottom = std::max(fracBottom, p[i].y2);
  }
  for (const Ink &fence : {p.front(), p.back()}) {
    EXPECT_LE(fence.y1, fracTop);
    EXPECT_GE(fence.y2, fracBottom);
  }
}

TEST_F(PrintedLayoutTest, WhatCannotBeDrawnIsNamed) {
  struct Case {
    const char *mathml, *why;
  } cases[] = {
      {"<math><mtable><mtr><mtd><mn>1</mn></mtd></mtr></mtable></math>", "mtable"},
      {"<math><mi>x</mi><mo>@</mo></math>", "symbol @"},
      {"<math><mfrac><mn>1</mn></mfrac></math>", "mfrac with 1 children"},
      {"<math><mrow></mrow></math>", "empty math"},
  };
  evaluate::PrintedLayout layout(kFont);
  for (const Case &c : cases) {
    evaluate::MathTree tree;
    std::string why;
    modelsprinted::Rendering r;
    ASSERT_TRUE(evaluate::mathml_tree(c.mathml, &tree, &why)) << why;
    EXPECT_FALSE(layout.render(tree, 40, &r, &why)) << c.mathml;
    EXPECT_EQ(why, c.why);
  }
  evaluate::MathTree tree;
  std::string error;
  EXPECT_FALSE(evaluate::mathml_tree("<math><mi>x</math>", &tree, &error));
  EXPECT_FALSE(evaluate::PrintedLayout("/nonexistent.otf").ok());
}

// Printed mode sends every truth as a PNG request (the stand-in worker
// answers x to each) and buckets by the truth's symbols.
TEST_F(PrintedLayoutTest, EvaluationSendsPrintedRequests) {
  evaluate::Options o;
  o.data = ZORVI_SOURCE_DIR "/tests/evaluate/fixture";
  o.split = "all";
  o.buckets = "1,2,3";
  o.worker = FAKE_WORKER_BIN;
  o.timeout = 2;
  o.printedFont = kFont;
  std::string report, err;
  ASSERT_TRUE(evaluate::run_evaluation(o, &report, &err)) << err;
  // x, x+2, 7, y, z: four of one symbol, one of three; only x matches.
  for (const char *line : {"; 0 not rendered\n", "| symbols | expressions |",
                           "| 1 | 4 | 1 | 25.0 | 25.0 |", "| 3+ | 1 | 0 | 0.0 | 33.3 |",
                           "| all | 5 | 1 | 20.0 | 28.6 |", " | ok 5 |\n"})
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;

  o.printedFont = "/nonexistent.otf";
  EXPECT_FALSE(evaluate::run_evaluation(o, &report, &err));
  EXPECT_NE(err.find("cannot open the font"), std::string::npos) << err;
}

} // namespace
