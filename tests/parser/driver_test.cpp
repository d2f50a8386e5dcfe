// Whole recognitions through parse_me with the fixture models: the answer
// texts, the confidence and template member, and the interrupt.
#include <gtest/gtest.h>

#include <cmath>

#include "math/parser/mathml_normalize.h"
#include "math/table/tablecyk.h"
#include "parser_fixture.h"

namespace {

const std::string kNone =
    "{\"status\": \"error\", \"errors\": [\"Could not recognize any expression\"]}";
const std::string kInterrupted =
    "{\"status\": \"error\", \"errors\": [\"Recognition interrupted\"]}";

// Each result symbol stands for one outcome. Exp is a start symbol and gives a plain answer,
// Incomplete is one that brings the warning, and Sym and Dig are no start symbols, so a lone x has
// no answer. The template of Broken opens msup and leaves it open, so its text cannot be read back
// as MathML.
const char *kGrammar = "Exp\nSym\nDig\nIncomplete\nBroken\nSTART\nExp\nIncomplete\nBroken\n"
                       "PTERM\n"
                       "1 Sym x <mi>x</mi>\n0.5 Dig 2 <mn>2</mn>\n0.5 Dig 3 <mn>3</mn>\n"
                       "0.5 Exp y <mi>y</mi>\n0.5 Exp dot <mo>.</mo>\n"
                       "PBIN\n"
                       "0.5 H Exp Sym Dig \"<mrow>$1$2</mrow>\" M A-rig-B AB\n"
                       "0.5 H Incomplete Dig Sym \"<mrow>$1$2</mrow>\" M A-rig-B AB\n"
                       "0.5 Sup Broken Sym Sym \"<msup>$1$2\" A A-sup-B AB\n";

// The expected text goes through normalize_mathml, so the cases can be written as short MathML and
// the comparison does not depend on its layout. With an empty score and tail the result is the
// answer's beginning up to the score.
std::string expectedOk(const std::string &expanded, const char *head, const char *tail,
                       const std::string &score) {
  std::string mathml;
  EXPECT_TRUE(normalize_mathml(expanded, false, &mathml));
  return std::string(head) + mathml + "\", \"score\": " + score + tail;
}

struct Driver : ::testing::Test {
  ParserModels m{kGrammar, {"x", "y", "2", "3", "dot"}};
  meParser parser;
  std::string run(PointSample &s) {
    // The preset text makes a request that leaves out untouched fail the comparison.
    std::string out = "previous";
    parser.parse_me(&m.config, &s, &out);
    return out;
  }
};

const char *kOk = "{\"status\": \"ok\", \"result\": {\"mathml\": \"";
const char *kWarn = "{\"status\": \"warning\", \"warnings\": [\"Incomplete math expression\"], "
                    "\"result\": {\"mathml\": \"";

TEST_F(Driver, SingleSymbolAnswers) {
  struct Case {
    const char *name;
    const char *cls;
    float p;
    std::string answer;
  } cases[] = {
      {"template symbol", "y", 1.0001f, expectedOk("<math><mi>y</mi></math>", kOk,
                                                   ", \"info\": \"editor\"}}", "1")},
      {"dot template", "dot", 1.0001f, expectedOk("<math><mo>.</mo></math>", kOk, "}}", "1")},
      {"plain symbol", "y", 0.5f, expectedOk("<math><mi>y</mi></math>", kOk, "}}", "0.5")},
      {"no start symbol", "x", 0.9f, kNone},
  };
  // A class probability of 1.0001 is expected to print as score 1. It adds the info member for y
  // but not for dot, and y at 0.5 prints 0.5 without that member.
  for (const Case &c : cases) {
    PointSample s(boxStrokes({{0, 0, 99, 99}}));
    m.symrec->say({0}, {{c.cls, c.p}});
    EXPECT_EQ(run(s), c.answer) << c.name;
  }
  PointSample empty(boxStrokes({}));
  EXPECT_EQ(run(empty), kNone);
}

TEST_F(Driver, CombinationsAndIncompleteResults) {
  PointSample s(boxStrokes({{0, 0, 99, 99}, {130, 0, 229, 99}}));
  m.symrec->say({0}, {{"x", 0.9f}});
  m.symrec->say({1}, {{"2", 0.8f}});
  std::string out = run(s);
  // Cutting the expected text just before the score lets the number be read from head.size() on;
  // stof stops at the closing braces.
  std::string head = expectedOk("<math><mrow><mi>x</mi><mn>2</mn></mrow></math>", kOk, "", "");
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_EQ(out.substr(out.size() - 2), "}}");
  float score = std::stof(out.substr(head.size()));
  EXPECT_GT(score, 0.0f);
  // The bound is the smaller of the two class probabilities, 0.9 and 0.8: combining must not raise
  // the score above its weaker symbol.
  EXPECT_LE(score, 0.8f);

  // The same boxes with the classes exchanged: Dig before Sym fits only the Incomplete rule, so
  // the result carries the warning.
  PointSample rev(boxStrokes({{0, 0, 99, 99}, {130, 0, 229, 99}}));
  m.symrec->say({0}, {{"2", 0.9f}});
  m.symrec->say({1}, {{"x", 0.8f}});
  std::string warn = expectedOk("<math><mrow><mn>2</mn><mi>x</mi></mrow></math>", kWarn, "", "");
  EXPECT_EQ(run(rev).substr(0, warn.size()), warn);
}

TEST_F(Driver, SpatialCacheOfAnEarlierRecognitionIsNotUsed) {
  PointSample s(boxStrokes({{0, 0, 99, 99}, {130, 0, 229, 99}}));
  m.symrec->say({0}, {{"x", 0.9f}});
  m.symrec->say({1}, {{"2", 0.8f}});
  std::string first = run(s);
  ASSERT_NE(first, kNone);
  // A cached answer of zeros for exactly this pair of boxes and categories
  // would reject every arrangement of the pair.
  SpaRel *spa = m.config.spaRel;
  // These must equal the stroke boxes of s, the left one in key slots 0 to 3 and the right one in
  // 4 to 7, or the planted entry would describe another pair and the test would prove nothing.
  const int a[4] = {0, 0, 99, 99}, b[4] = {130, 0, 229, 99};
  for (int i = 0; i < 4; i++) {
    spa->cacheKey.box[i] = a[i];
    spa->cacheKey.box[4 + i] = b[i];
  }
  int sym = spa->categoryIds.at("Sym");
  ASSERT_TRUE(SpaRel::packCategories(&sym, 1, &sym, 1, false, &spa->cacheKey.cats));
  for (float &p : spa->cacheProbs)
    p = 0;
  EXPECT_EQ(run(s), first);
}

TEST_F(Driver, UnreadableMathMLAnswersNoExpression) {
  // The second box is smaller and raised, y -40 to 19 beside 0 to 99, as a superscript. Two Syms
  // fit only the Broken rule, so the one possible result has unreadable MathML and the answer
  // falls back to kNone.
  PointSample s(boxStrokes({{0, 0, 99, 99}, {110, -40, 159, 19}}));
  m.symrec->say({0}, {{"x", 0.9f}});
  m.symrec->say({1}, {{"x", 0.8f}});
  EXPECT_EQ(run(s), kNone);
}

TEST_F(Driver, InterruptAnswersAndTheNextRequestRunsNormally) {
  PointSample s(boxStrokes({{0, 0, 99, 99}}));
  m.symrec->say({0}, {{"y", 0.5f}});
  m.symrec->hookCall = 0;
  m.symrec->interruptOnHook = &parser;
  EXPECT_EQ(run(s), kInterrupted);
  // Nothing is reset between the two runs, so the normal answer shows that the interrupt ended
  // with the request it stopped.
  EXPECT_EQ(run(s), expectedOk("<math><mi>y</mi></math>", kOk, "}}", "0.5"));
}

TEST_F(Driver, ModelsAreAllRequired) {
  PointSample s(boxStrokes({{0, 0, 99, 99}}));
  m.symrec->say({0}, {{"y", 0.5f}});
  SpaRel *spa = m.config.spaRel;
  m.config.spaRel = nullptr;
  EXPECT_EQ(run(s), kNone);
  // The second run with the model back shows that the null pointer alone caused the refusal.
  m.config.spaRel = spa;
  EXPECT_NE(run(s), kNone);
}

} // namespace
