/*
 * Feeds count tables, given as text, to a duration model and checks the probability it returns for
 * each symbol class and stroke count from 1 to 4. Class names are turned into row indices through
 * the same configuration object the model was built with, so the two must match. Covered are the
 * smoothing arithmetic, the reading rules, unknown names and classes with no usable counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "math/service/handconfig_online.h"
#include "math/symrec/duration.h"

namespace {

struct Row {
  const char *name;
  float p[4];
};

TEST(DurationModel, WorkedRows) {
  HandConfigOnline config;
  // Each entry is count, class name, number of strokes. The \sum entry at 5 strokes lies above the
  // maximum of 4, so its total is 624, not 625.
  const char *text = "   7788 \\frac 1\n"
                     "    140 \\frac 2\n"
                     "      2 \\frac 3\n"
                     "    493 x 1\n   4480 x 2\n     43 x 3\n     10 x 4\n"
                     "    290 \\sum 1\n    309 \\sum 2\n     17 \\sum 3\n      8 \\sum 4\n"
                     "      1 \\sum 5\n"
                     "     75 B 1\n    154 B 2\n      6 B 3\n      4 B 4\n"
                     "     99 toppar 1";
  DurationModel m(text, &config);
  ASSERT_EQ(m.maxStrokes, 4);
  ASSERT_EQ(m.nClases, config.getNClases());
  // Shares below 0.025 are raised to it, and the rest split what remains in proportion to their
  // counts. For x, 3 and 4 strokes are floored, leaving 0.95, so 1 stroke gets 493 / (493 + 4480)
  // * 0.95 = 0.09418.
  Row rows[] = {
      {"\\frac", {0.925f, 0.025f, 0.025f, 0.025f}},
      {"x", {0.09417856f, 0.8558215f, 0.025f, 0.025f}},
      {"\\sum", {0.4590097f, 0.4890828f, 0.02690747f, 0.025f}},
      {"B", {0.3111702f, 0.6389362f, 0.02489362f, 0.025f}},
      {"toppar", {0.925f, 0.025f, 0.025f, 0.025f}},
  };
  for (const Row &r : rows) {
    int c = config.keyClase(r.name);
    double sum = 0;
    for (int n = 1; n <= 4; n++) {
      EXPECT_FLOAT_EQ(m.prob(c, n), r.p[n - 1]) << r.name << " " << n;
      sum += m.prob(c, n);
    }
    EXPECT_NEAR(sum, 1.0, 1e-6) << r.name;
  }
  // A rescaled share just above the floor ends below it and stays there.
  EXPECT_LT(m.prob(config.keyClase("B"), 3), 0.025f);
}

TEST(DurationModel, ReadingRules) {
  HandConfigOnline config;
  struct Case {
    const char *what;
    const char *text;
    const char *name;
    // A 0 here marks a stroke count expected at exactly the floor, 0.025.
    float p[4];
  } cases[] = {
      {"later line wins", "5 a 1\n5 a 2\n15 a 1", "a", {0.7125f, 0.2375f, 0, 0}},
      // Counted in the total, the line at 5 strokes would floor the share
      // of 2 strokes (1/91).
      {"lines above the maximum stay out of the total", "30 a 1\n1 a 2\n60 a 5", "a",
       {(float)(30.0 / 31 * 0.95), (float)(1.0 / 31 * 0.95), 0, 0}},
      {"malformed line ends reading", "5 a 1\nfive a 2\n5 a 2", "a",
       {0.925f, 0.025f, 0.025f, 0.025f}},
      {"stroke count out of range", "5 a 1\n5 a 0\n5 a -1\n5 a 9", "a",
       {0.925f, 0.025f, 0.025f, 0.025f}},
      {"alignment and line ends do not matter", "1 a 1 1 a 2 1 a 3 1 a 4", "a",
       {0.25f, 0.25f, 0.25f, 0.25f}},
  };
  for (const Case &c : cases) {
    DurationModel m(c.text, &config);
    int k = config.keyClase(c.name);
    for (int n = 1; n <= 4; n++) {
      if (c.p[n - 1] == 0)
        EXPECT_EQ(m.prob(k, n), 0.025f) << c.what;
      else
        EXPECT_FLOAT_EQ(m.prob(k, n), c.p[n - 1]) << c.what << " " << n;
    }
  }
}

TEST(DurationModel, UnknownNameWarnsOnceAndChangesNothing) {
  HandConfigOnline config;
  // Capturing has to start before construction, since the warning is written while the text is
  // read.
  testing::internal::CaptureStderr();
  DurationModel m("5 a 1\n7 nosuchclass 2\n5 a 2", &config);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "WARNING: Class 'nosuchclass' doesn't appear in symbols database\n");
  // Reading goes on past the unknown name, so both counts of 5 arrive: 0.5 * 0.95 = 0.475 each.
  int a = config.keyClase("a");
  EXPECT_FLOAT_EQ(m.prob(a, 1), 0.475f);
  EXPECT_FLOAT_EQ(m.prob(a, 2), 0.475f);
}

// Classes without counted lines (also a row whose counts add up to 0) get a
// uniform prior: every value positive, never a NaN.
TEST(DurationModel, ClassWithoutCountsIsUniform) {
  HandConfigOnline config;
  DurationModel m("5 a 1\n5 b 1\n-5 b 2\n0 c 3", &config);
  // The first two names have no line at all, b has 5 and -5, and c has a single count of 0.
  for (const char *name : {"none", "2orz", "b", "c"}) {
    int k = config.keyClase(name);
    for (int n = 1; n <= 4; n++)
      EXPECT_EQ(m.prob(k, n), 0.25f) << name << " " << n;
  }
  for (int k = 0; k < m.nClases; k++)
    for (int n = 1; n <= 4; n++)
      ASSERT_TRUE(m.prob(k, n) > 0 && std::isfinite(m.prob(k, n))) << k << " " << n;
}

} // namespace
