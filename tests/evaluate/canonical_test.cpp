// Canonical forms of truth and answer MathML compare equal exactly when
// the symbols and their layout agree.
#include <gtest/gtest.h>

#include "math/grammar/grammar.h"
#include "math/service/handconfig_online.h"
#include "platform/resource.h"
#include "tools/evaluate/canonical.h"

// The embedded bytes end in a NUL, which lets the test hand res_grammar over as an ordinary C
// string.
ZORVI_RESOURCE(grammar);

namespace {

// Wraps a MathML fragment in a minimal InkML document and parses it, so the truth goes through the
// InkML parser instead of being built by hand. The single two-point trace is the same for each
// case, since only the annotation matters here. A parse failure is recorded without stopping the
// test, because a function that returns a value cannot use the ASSERT macros.
tooldata::Expression truth(const std::string &math) {
  std::string text = "<ink xmlns=\"http://www.w3.org/2003/InkML\">"
                     "<annotationXML encoding=\"Content-MathML\"><math>" +
                     math + "</math></annotationXML><trace id=\"0\">0 0, 1 1</trace></ink>";
  tooldata::Expression e;
  std::string err;
  EXPECT_TRUE(tooldata::parse_inkml(text, "t.inkml", &e, &err)) << err;
  return e;
}

TEST(Canonical, TruthAndAnswerForms) {
  // The grammar is given a pointer to config, so config is declared first and destroyed last.
  HandConfigOnline config;
  Grammar g(res_grammar, &config);
  // Built once from the grammar and passed to each answer conversion below.
  auto classes = evaluate::fragment_classes(&g);
  // The field text is the expected canonical form of the truth, while same says whether the answer
  // must reach that form too. In the first case the truth has 1 and 2 as separate numbers and the
  // answer has one number 12; both become "1 2", so they agree.
  struct Case {
    const char *truth, *answer;
    bool same;
    const char *text;
  } cases[] = {
      {"<mrow><msup><mi>x</mi><mn>2</mn></msup><mrow><mo>+</mo><mn>1</mn></mrow><mn>2</mn></mrow>",
       "<math><msup><mi>x</mi><mn>2</mn></msup><mo>+</mo><mn>12</mn></math>", true,
       "sup{x}{2} + 1 2"},
      {"<munderover><mo>\\sum</mo><mi>i</mi><mi>n</mi></munderover>",
       "<math><msubsup><mo>&#x2211;</mo><mi>i</mi><mi>n</mi></msubsup></math>", true,
       "subsup{\\sum}{i}{n}"},
      {"<mrow><mo>(</mo><mi>a</mi><mo>)</mo></mrow>",
       "<math><mfenced open=\"(\" close=\")\"><mi>a</mi></mfenced></math>", true,
       "lpar a rpar"},
      {"<mfrac><mi>a</mi><mi>b</mi></mfrac>", "<math><mfrac><mi>b</mi><mi>a</mi></mfrac></math>",
       false, "frac{a}{b}"},
      {"<msub><mi>x</mi><mn>2</mn></msub>", "<math><mi>x</mi><mn>2</mn></math>", false,
       "sub{x}{2}"},
      {"<msqrt><mi>mu</mi><mo>-</mo><mi>a</mi></msqrt>",
       "<math><msqrt><mi>&#x3BC;</mi><mo>-</mo><mi>a</mi></msqrt></math>", true,
       "sqrt{\\mu - a}"},
      // A big operator's limits drawn under and over it, as the answer
      // writes them at the top level.
      {"<msubsup><mo>\\sum</mo><mi>k</mi><mn>9</mn></msubsup>",
       "<math><mstyle displaystyle=\"false\"><munderover><mo>&#x2211;</mo><mi>k</mi>"
       "<mn>9</mn></munderover></mstyle></math>",
       true, "subsup{\\sum}{k}{9}"},
      {"<msup><mi>x</mi><mn>2</mn></msup>", "<math><msub><mi>x</mi><mn>2</mn></msub></math>",
       false, "sup{x}{2}"},
      {"<mrow><mi>a</mi><mi>b</mi></mrow>", "<math><mi>b</mi><mi>a</mi></math>", false, "a b"},
      {"<mroot><mi>x</mi><mn>3</mn></mroot>",
       "<math><mroot><mi>x</mi><mn>3</mn></mroot></math>", true, "root{x}{3}"},
      {"<mtable><mtr><mtd><mn>1</mn></mtd><mtd><mn>0</mn></mtd></mtr></mtable>",
       "<math><mfenced open=\"[\" close=\"]\"><mtable><mtr><mtd><mn>1</mn></mtd><mtd><mn>0</mn>"
       "</mtd></mtr></mtable></mfenced></math>",
       false, "table{row{cell{1}}{cell{0}}}"},
      // A script sits on the symbol it is drawn beside, whatever row the
      // MathML gives as its base.
      {"<mrow><mi>pi</mi><msup><mi>r</mi><mn>2</mn></msup></mrow>",
       "<math><msup><mrow><mi>&#x3C0;</mi><mi>r</mi></mrow><mn>2</mn></msup></math>", true,
       "\\pi sup{r}{2}"},
      {"<mrow><mo>(</mo><mi>a</mi><msup><mo>)</mo><mn>2</mn></msup></mrow>",
       "<math><msup><mfenced><mi>a</mi></mfenced><mn>2</mn></msup></math>", true,
       "lpar a sup{rpar}{2}"},
      {"<msup><msub><mo>\\int</mo><mi>a</mi></msub><mi>b</mi></msup>",
       "<math><msubsup><mo>&#x222B;</mo><mi>a</mi><mi>b</mi></msubsup></math>", true,
       "subsup{\\int}{a}{b}"},
      {"<mrow><msub><mi>z</mi><mi>B</mi></msub><mi>B</mi></mrow>",
       "<math><msub><mrow><mi>z</mi><mi>B</mi></mrow><mi>B</mi></msub></math>", false,
       "sub{z}{B} B"},
      // Every dot is written ".", an ellipsis one symbol or three dots.
      {"<mrow><mn>2</mn><mo>.</mo><mi>x</mi></mrow>",
       "<math><mn>2</mn><mo>&#x22C5;</mo><mi>x</mi></math>", true, "2 dot x"},
      {"<mrow><mo>.</mo><mo>.</mo><mo>.</mo><mo>+</mo><mi>g</mi></mrow>",
       "<math><mo>&#x22EF;</mo><mo>+</mo><mi>g</mi></math>", true, "dot dot dot + g"},
      {"<mrow><mi>a</mi><mo>\\ldots</mo></mrow>", "<math><mi>a</mi><mo>...</mo></math>", true,
       "a dot dot dot"},
  };
  for (const Case &c : cases) {
    evaluate::Canonical t = evaluate::canonical_truth(truth(c.truth)), a;
    // Stops the test on failure, since the comparisons below need a filled in.
    ASSERT_TRUE(evaluate::canonical_answer(c.answer, classes, &a)) << c.answer;
    EXPECT_EQ(t.text, c.text) << c.truth;
    // Checks both directions: a case marked false fails if the two forms turn out equal.
    EXPECT_EQ(t.text == a.text, c.same) << t.text << " | " << a.text;
    // Each truth symbol must find a partner even where the layouts differ, so this count ignores
    // arrangement. For a over b against b over a the texts differ, yet both symbols match. Extra
    // answer symbols do no harm either: the brackets around the table leave the count at 2.
    EXPECT_EQ(evaluate::matched_symbols(t, a), (int)t.symbols.size()) << c.truth;
  }
  evaluate::Canonical none;
  // The mi element is never closed, so the answer must be refused rather than converted in part.
  EXPECT_FALSE(evaluate::canonical_answer("<math><mi>x</math>", classes, &none));
}

} // namespace
