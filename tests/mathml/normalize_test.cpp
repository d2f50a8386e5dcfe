/*
 * Compares the MathML normaliser's output with exact expected text, first pass by pass and then
 * end to end. For a single pass, a table row names it, run parses the row's markup into a fresh
 * tree, and the pass writes into an empty string. The pipeline tests call normalize_mathml
 * instead, with a chemistry flag or with a sample that carries the restriction. Pass rows expect
 * plain quotes except for mfenced, while pipeline rows expect a backslash before each attribute
 * quote.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "math/parser/mathml_normalize.h"
#include "math/sample/sample_online.h"

namespace {

// Common shape for passes whose own signatures differ in flags and argument order. The lambdas in
// the table below fix the flags, so run needs only a node and a string to write to.
typedef std::function<void(xml_node *, std::string *)> Pass;

// One pass over a parsed copy of text, flags as the pipeline sets them.
std::string run(const Pass &pass, const std::string &text) {
  // rapidxml parses in place: it writes terminators into the buffer, and the names and values in
  // the tree point into it. The copy must be writable and outlive every use of the tree.
  std::vector<char> copy(text.begin(), text.end());
  // The iterator range leaves out the string's terminator, and the parser finds the end of its
  // input by the zero byte.
  copy.push_back('\0');
  rapidxml::xml_document<char> doc;
  // With entity translation on, &#x2211; would become UTF-8 bytes in the tree, and the expected
  // strings, which still hold the entity text, would no longer match.
  doc.parse<rapidxml::parse_no_entity_translation>(copy.data());
  std::string out;
  // Only the first top-level node is handed over, so a row's markup needs a single root element.
  pass(doc.first_node(), &out);
  return out;
}

std::string normalized(const std::string &in, bool chemistry) {
  std::string out;
  // A fatal ASSERT cannot be used in a function that returns a string. This soft check records the
  // failure with its input, and the caller's comparison still runs.
  EXPECT_TRUE(normalize_mathml(in, chemistry, &out)) << in;
  return out;
}

// pass is a key into the map of lambdas. out is compared as raw text, so attribute order, quotes
// and the form of empty elements all count.
struct PassCase {
  const char *pass;
  const char *in;
  const char *out;
};

// Each row runs one pass alone, on hand-written input. A row that expects its input unchanged
// marks a limit of the pass: [a) stays because the brackets differ in kind, and |x| stays although
// its bars are equal.
TEST(MathmlPasses, GoldenTable) {
  const std::map<std::string, Pass> passes = {
      {"mrow", [](xml_node *n, std::string *o) { remove_redundant_mrow(n, false, o); }},
      {"mn", [](xml_node *n, std::string *o) { remove_redundant_mn(n, false, false, o); }},
      {"letters", [](xml_node *n, std::string *o) { join_consecutive_letters(n, false, false, o); }},
      {"scripts", [](xml_node *n, std::string *o) { join_consecutive_letters_with_scripts(n, o); }},
      {"normal", [](xml_node *n, std::string *o) { make_mathnormal_mi(n, false, false, o); }},
      {"limits", [](xml_node *n, std::string *o) { handle_movable_limits(n, o, true); }},
      {"unitary", [](xml_node *n, std::string *o) { remove_unitary_mrow(n, o); }},
      {"fences", [](xml_node *n, std::string *o) { match_fences(n, o); }},
      {"implicit", [](xml_node *n, std::string *o) { remove_implicit_mrow(n, o, true); }},
      {"mfenced", [](xml_node *n, std::string *o) { remove_implicit_mrow_mfenced(n, o, true); }},
  };
  // The parent decides many rows. With limits, a sum under math is wrapped in mstyle, but a
  // product directly inside mfrac only changes its name to munderover. Fences pair by balance: in
  // ((x))+(y) the first bracket pairs with the last of the double ones, the inner pair stays as mo
  // elements, and the search goes on to find (y). In (a+(b) the first bracket has no partner, so
  // it stays and only (b) is converted.
  const PassCase cases[] = {
      // Rows inside rows flatten at any depth; other parents keep theirs.
      {"mrow", "<math><mrow><mrow><mi>a</mi></mrow></mrow></math>", "<math><mi>a</mi></math>"},
      {"mrow", "<msup><mrow><mi>a</mi></mrow><mn>2</mn></msup>",
       "<msup><mrow><mi>a</mi></mrow><mn>2</mn></msup>"},
      {"mrow", "<math><msup><mrow><mrow><mi>a</mi><mi>b</mi></mrow></mrow><mn>2</mn></msup></math>",
       "<math><msup><mrow><mi>a</mi><mi>b</mi></mrow><mn>2</mn></msup></math>"},
      {"mrow", "<math><mrow><mtable columnalign=\"left\"><mtr/></mtable></mrow></math>",
       "<math><mtable columnalign=\"left\"><mtr></mtr></mtable></math>"},

      // Runs of numbers join only inside rows, keeping the first start tag.
      {"mn", "<mrow><mn>1</mn><mn>0</mn><mo>+</mo><mn>5</mn></mrow>",
       "<mrow><mn>10</mn><mo>+</mo><mn>5</mn></mrow>"},
      {"mn", "<msub><mn>1</mn><mn>2</mn></msub>", "<msub><mn>1</mn><mn>2</mn></msub>"},
      {"mn", "<math><mn a=\"1\">1</mn><mn b=\"2\">2</mn><mn>3</mn></math>",
       "<math><mn a=\"1\">123</mn></math>"},
      {"mn", "<math><mi>1</mi><mn>2</mn></math>", "<math><mi>1</mi><mn>2</mn></math>"},

      {"letters", "<mrow><mi>N</mi><mi>a</mi><mi>C</mi><mo>+</mo><mi>l</mi></mrow>",
       "<mrow><mi>NaC</mi><mo>+</mo><mi>l</mi></mrow>"},
      {"letters", "<mfrac><mi>a</mi><mi>b</mi></mfrac>", "<mfrac><mi>a</mi><mi>b</mi></mfrac>"},

      // A letter joins the base of the script element after it.
      {"scripts", "<mrow><mi>N</mi><msub><mi>a</mi><mn>2</mn></msub></mrow>",
       "<mrow><msub><mi>Na</mi><mn>2</mn></msub></mrow>"},
      {"scripts",
       "<math><mi x=\"1\">C</mi><msubsup w=\"2\"><mi>l</mi><mn>2</mn><mo>-</mo></msubsup><mi>y</mi></math>",
       "<math><msubsup><mi>Cl</mi><mn>2</mn><mo>-</mo></msubsup><mi>y</mi></math>"},
      {"scripts", "<mfrac><mi>a</mi><msup><mi>b</mi><mn>2</mn></msup></mfrac>",
       "<mfrac><msup><mi>ab</mi><mn>2</mn></msup></mfrac>"},
      {"scripts", "<msup><mi>a</mi><msub><mi>b</mi><mn>2</mn></msub></msup>",
       "<msup><mi>a</mi><msub><mi>b</mi><mn>2</mn></msub></msup>"},
      {"scripts", "<mrow><mi>a</mi><msub><mn>1</mn><mn>2</mn></msub></mrow>",
       "<mrow><mi>a</mi><msub><mn>1</mn><mn>2</mn></msub></mrow>"},
      {"scripts", "<mrow><mn>1</mn><msub><mi>b</mi><mn>2</mn></msub></mrow>",
       "<mrow><mn>1</mn><msub><mi>b</mi><mn>2</mn></msub></mrow>"},
      // A script element without its scripts prints what it has.
      {"scripts", "<mrow><mi>a</mi><msub><mi>b</mi></msub></mrow>",
       "<mrow><msub><mi>ab</mi></msub></mrow>"},

      // Single-byte letters become upright unless a letter follows in a row.
      {"normal", "<mrow><mi>H</mi><mn>2</mn><mi>O</mi></mrow>",
       "<mrow><mi mathvariant=\"normal\">H</mi><mn>2</mn><mi mathvariant=\"normal\">O</mi></mrow>"},
      {"normal", "<mrow><mi>N</mi><mi>a</mi></mrow>", "<mrow><mi>Na</mi></mrow>"},
      {"normal", "<mrow><mi>&#x3C0;</mi></mrow>", "<mrow><mi>&#x3C0;</mi></mrow>"},
      {"normal", "<mrow><mi mathvariant=\"normal\">x</mi></mrow>",
       "<mrow><mi mathvariant=\"normal\">x</mi></mrow>"},
      {"normal", "<mrow><mi k=\"v\" mathvariant=\"normal\">sin</mi></mrow>",
       "<mrow><mi k=\"v\">sin</mi></mrow>"},
      {"normal", "<msub><mi>x</mi><mi>y</mi></msub>",
       "<msub><mi mathvariant=\"normal\">x</mi><mi mathvariant=\"normal\">y</mi></msub>"},

      // Big operators with both scripts become under-over forms.
      {"limits", "<math><msubsup><mo>&#x2211;</mo><mi>i</mi><mi>n</mi></msubsup></math>",
       "<math><mstyle displaystyle=\"false\"><munderover><mo>&#x2211;</mo><mi>i</mi><mi>n</mi>"
       "</munderover></mstyle></math>"},
      {"limits",
       "<mfrac><msubsup a=\"b\"><mo>&#x220F;</mo><mi>a</mi><mi>b</mi></msubsup><munder><mo>lim</mo>"
       "<mi>x</mi></munder></mfrac>",
       "<mfrac><munderover a=\"b\"><mo>&#x220F;</mo><mi>a</mi><mi>b</mi></munderover><mstyle "
       "displaystyle=\"true\"><munder><mo>lim</mo><mi>x</mi></munder></mstyle></mfrac>"},
      {"limits",
       "<mroot><mover><mi>x</mi><msubsup><mo>&#x222A;</mo><mi>a</mi><mi>b</mi></msubsup></mover>"
       "<mn>3</mn></mroot>",
       "<mroot><mstyle displaystyle=\"true\"><mover><mi>x</mi><mstyle displaystyle=\"false\">"
       "<munderover><mo>&#x222A;</mo><mi>a</mi><mi>b</mi></munderover></mstyle></mover></mstyle>"
       "<mn>3</mn></mroot>"},
      {"limits", "<math><msub><mo>&#x2211;</mo><mi>i</mi></msub><munder><mi>x</mi><mi>y</mi></munder></math>",
       "<math><msub><mo>&#x2211;</mo><mi>i</mi></msub><munder><mi>x</mi><mi>y</mi></munder></math>"},
      {"limits", "<math><msubsup><mo>&#x222B;</mo><mn>0</mn><mn>1</mn></msubsup></math>",
       "<math><msubsup><mo>&#x222B;</mo><mn>0</mn><mn>1</mn></msubsup></math>"},

      {"unitary", "<msup><mrow><mi>a</mi></mrow><mn>2</mn></msup>", "<msup><mi>a</mi><mn>2</mn></msup>"},
      {"unitary", "<math><mrow><mi>a</mi><mi>b</mi></mrow><mrow></mrow></math>",
       "<math><mrow><mi>a</mi><mi>b</mi></mrow><mrow></mrow></math>"},

      // Fence pairs in a row become mfenced elements.
      {"fences", "<mrow><mo>(</mo><mi>x</mi><mo>)</mo></mrow>",
       "<mrow><mfenced><mrow><mi>x</mi></mrow></mfenced></mrow>"},
      {"fences", "<mrow><mo>[</mo><mi>a</mi><mi>b</mi><mo>]</mo></mrow>",
       "<mrow><mfenced open=\"[\" close=\"]\"><mrow><mi>a</mi><mi>b</mi></mrow></mfenced></mrow>"},
      {"fences", "<mrow><mo>{</mo><mi>a</mi><mo>}</mo></mrow>",
       "<mrow><mfenced open=\"{\" close=\"}\"><mrow><mi>a</mi></mrow></mfenced></mrow>"},
      {"fences", "<mrow><mo>[</mo><mi>a</mi><mo>)</mo></mrow>",
       "<mrow><mo>[</mo><mi>a</mi><mo>)</mo></mrow>"},
      {"fences", "<mrow><mo>|</mo><mi>x</mi><mo>|</mo></mrow>",
       "<mrow><mo>|</mo><mi>x</mi><mo>|</mo></mrow>"},
      {"fences",
       "<mrow><mo>(</mo><mo>(</mo><mi>x</mi><mo>)</mo><mo>)</mo><mo>+</mo><mo>(</mo><mi>y</mi>"
       "<mo>)</mo></mrow>",
       "<mrow><mfenced><mrow><mo>(</mo><mi>x</mi><mo>)</mo></mrow></mfenced><mo>+</mo><mfenced>"
       "<mrow><mi>y</mi></mrow></mfenced></mrow>"},
      {"fences", "<mrow><mo>(</mo><mi>a</mi><mo>+</mo><mo>(</mo><mi>b</mi><mo>)</mo></mrow>",
       "<mrow><mo>(</mo><mi>a</mi><mo>+</mo><mfenced><mrow><mi>b</mi></mrow></mfenced></mrow>"},
      {"fences", "<mrow><mo>(</mo><mo>|</mo><mi>x</mi><mo>)</mo></mrow>",
       "<mrow><mo>(</mo><mo>|</mo><mi>x</mi><mo>)</mo></mrow>"},
      {"fences", "<msup><mrow><mo>(</mo><mi>x</mi><mo>)</mo></mrow><mn>2</mn></msup>",
       "<msup><mrow><mfenced><mrow><mi>x</mi></mrow></mfenced></mrow><mn>2</mn></msup>"},
      {"fences", "<mrow><mo>(</mo><msup><mi>x</mi><mo>)</mo></msup></mrow>",
       "<mrow><mo>(</mo><msup><mi>x</mi><mo>)</mo></msup></mrow>"},

      {"implicit", "<msqrt><mrow><mi>a</mi><mi>b</mi></mrow></msqrt>", "<msqrt><mi>a</mi><mi>b</mi></msqrt>"},
      {"implicit", "<mtr><mtd><mrow><mi>a</mi><mi>b</mi></mrow></mtd></mtr>",
       "<mtr><mtd><mi>a</mi><mi>b</mi></mtd></mtr>"},
      {"implicit", "<msqrt><mrow><mi>a</mi></mrow><mi>b</mi></msqrt>",
       "<msqrt><mrow><mi>a</mi></mrow><mi>b</mi></msqrt>"},
      {"implicit", "<mfrac><mrow><mi>a</mi><mi>b</mi></mrow></mfrac>",
       "<mfrac><mrow><mi>a</mi><mi>b</mi></mrow></mfrac>"},

      // The last pass escapes attribute quotes for the JSON answer.
      {"mfenced", "<mfenced open=\"[\" close=\"]\"><mrow><mi>x</mi></mrow></mfenced>",
       "<mfenced open=\\\"[\\\" close=\\\"]\\\"><mi>x</mi></mfenced>"},
      {"mfenced", "<mfenced><mrow><mi>x</mi><mi>y</mi></mrow></mfenced>",
       "<mfenced><mrow><mi>x</mi><mi>y</mi></mrow></mfenced>"},
      {"mfenced", "<mfenced><mrow></mrow></mfenced>", "<mfenced><mrow></mrow></mfenced>"},
  };
  for (const PassCase &c : cases) {
    // at would throw on a key missing from the map, so a misspelt pass name stops the test here
    // and is printed.
    ASSERT_TRUE(passes.count(c.pass)) << c.pass;
    // A soft check, so one wrong row doesn't hide those after it. The pass name is printed because
    // the same markup can stand under two passes: a lone a in a row under msup is kept by mrow and
    // unwrapped by unitary.
    EXPECT_EQ(run(passes.at(c.pass), c.in), c.out) << c.pass << ": " << c.in;
  }
}

// The predicate depends on both element name and text. The sum entity counts inside mo but not
// inside mi, one leading space makes it fail, and the integral sign is refused although it is a
// large operator too.
TEST(MathmlPasses, MovableLimitsTest) {
  const struct {
    const char *in;
    bool big;
  } cases[] = {{"<mo>&#x2211;</mo>", true},  {"<mo>&#x220F;</mo>", true}, {"<mo>&#x2229;</mo>", true},
               {"<mo>&#x222A;</mo>", true},  {"<mo>&#x222B;</mo>", false}, {"<mi>&#x2211;</mi>", false},
               {"<mo> &#x2211;</mo>", false}};
  for (const auto &c : cases) {
    std::vector<char> copy(c.in, c.in + std::strlen(c.in) + 1);
    rapidxml::xml_document<char> doc;
    doc.parse<rapidxml::parse_no_entity_translation>(copy.data());
    EXPECT_EQ(is_movablelimits(doc.first_node()), c.big) << c.in;
  }
}

// Trace of the row with H, 2 and O: the inner mrow is flattened into the outer one and that into
// math. No two letters are neighbours then, so nothing joins and both get mathvariant normal. N
// and a are neighbours and become one mi without the attribute.
TEST(MathmlPipeline, GoldenTable) {
  const struct {
    bool chemistry;
    const char *in;
    // The form of empty elements matters here: msqrt, none and an mspace with a line break come
    // out as one tag, while an mspace with a width gets a separate end tag.
    const char *out;
  } cases[] = {
      {false, "<math><mrow><mi>x</mi></mrow></math>", "<math><mi>x</mi></math>"},
      {false, "<math><mn>1</mn><mn>2</mn></math>", "<math><mn>12</mn></math>"},
      {false, "<math><mrow><mi>a</mi><mspace linebreak=\"newline\"/><mi>b</mi></mrow></math>",
       "<math><mi>a</mi><mspace linebreak=\\\"newline\\\"/><mi>b</mi></math>"},
      {false, "<math><mi>a</mi><mspace width=\"1em\"/></math>",
       "<math><mi>a</mi><mspace width=\\\"1em\\\"></mspace></math>"},
      {false, "<math><msup><mrow/><mn>2</mn></msup></math>", "<math><msup><mrow/><mn>2</mn></msup></math>"},
      {false, "<math><msqrt></msqrt><mmultiscripts><mi>C</mi><mprescripts/><none/><mn>4</mn></mmultiscripts></math>",
       "<math><msqrt/><mmultiscripts><mi>C</mi><mprescripts/><none/><mn>4</mn></mmultiscripts></math>"},
      // Whitespace between tags and comments vanish; entities pass unchanged.
      {false, "<math>\n  <!-- c --> <mi>x</mi>\n <mo>&lt;</mo> <mi>&#x3B1;</mi></math>",
       "<math><mi>x</mi><mo>&lt;</mo><mi>&#x3B1;</mi></math>"},
      {false, "<math><mi> x </mi></math>", "<math><mi> x </mi></math>"},
      // Template output of (x+1)^2 and of a summation. The base row still
      // held five children when single-child rows were removed.
      {false, "<math><msup><mrow><mo>(</mo><mrow><mrow><mi>x</mi><mrow><mo>+</mo><mn>1</mn></mrow></mrow>"
       "<mo>)</mo></mrow></mrow><mn>2</mn></msup></math>",
       "<math><msup><mrow><mfenced><mrow><mi>x</mi><mo>+</mo><mn>1</mn></mrow></mfenced></mrow>"
       "<mn>2</mn></msup></math>"},
      {false, "<math><mrow><mo>(</mo><mrow><mi>x</mi><mo>)</mo></mrow></mrow></math>",
       "<math><mfenced><mi>x</mi></mfenced></math>"},
      {false, "<math><mrow><msubsup><mo>&#x2211;</mo><mrow><mi>i</mi><mrow><mo>=</mo><mn>1</mn></mrow></mrow>"
       "<mi>n</mi></msubsup><mi>i</mi></mrow></math>",
       "<math><mstyle displaystyle=\\\"false\\\"><munderover><mo>&#x2211;</mo><mrow><mi>i</mi><mo>=</mo>"
       "<mn>1</mn></mrow><mi>n</mi></munderover></mstyle><mi>i</mi></math>"},
      {false, "<math><msqrt><mrow><mn>1</mn><mn>6</mn></mrow></msqrt></math>",
       "<math><msqrt><mn>16</mn></msqrt></math>"},
      {false, "<math><msqrt><mrow><mi>a</mi><mi>b</mi></mrow></msqrt></math>",
       "<math><msqrt><mi>a</mi><mi>b</mi></msqrt></math>"},
      // Letters stay apart without the chemistry passes.
      {false, "<math><mi>N</mi><mi>a</mi></math>", "<math><mi>N</mi><mi>a</mi></math>"},
      {true, "<math><mi>N</mi><mi>a</mi></math>", "<math><mi>Na</mi></math>"},
      {true, "<math><mrow><mi>N</mi><msub><mi>a</mi><mn>2</mn></msub></mrow></math>",
       "<math><msub><mi>Na</mi><mn>2</mn></msub></math>"},
      {true, "<math><mrow><mi>H</mi><mrow><mn>2</mn><mi>O</mi></mrow></mrow></math>",
       "<math><mi mathvariant=\\\"normal\\\">H</mi><mn>2</mn><mi mathvariant=\\\"normal\\\">O</mi></math>"},
  };
  for (const auto &c : cases) EXPECT_EQ(normalized(c.in, c.chemistry), c.out) << c.in;
}

// Uses the overload that takes a sample in place of a flag. Joined letters are the sign that the
// chemistry passes ran: Chemistry switches them on alone or as the second entry of a comma list.
TEST(MathmlPipeline, ChemistryFollowsTheSampleRestriction) {
  const std::string in = "<math><mi>N</mi><mi>a</mi></math>";
  const struct {
    const char *structure;  // null: the request named none
    bool joined;
  } cases[] = {{nullptr, false}, {"", false}, {"Fraction", false}, {"Chemistry", true},
               {"Fraction,Chemistry", true}};
  for (const auto &c : cases) {
    // A new sample for each row, so the structure text set for one cannot carry over to the next.
    SampleOnline sample("[]");
    // The null row skips the setter to test a sample in the state its constructor left.
    if (c.structure) sample.set_structure_info(c.structure);
    std::string out;
    ASSERT_TRUE(normalize_mathml(&sample, in, &out));
    EXPECT_EQ(out, c.joined ? "<math><mi>Na</mi></math>" : "<math><mi>N</mi><mi>a</mi></math>")
        << (c.structure ? c.structure : "(none)");
  }
}

// rapidxml reports malformed text by throwing parse_error. An exception escaping from
// normalize_mathml would fail this test, so the function has to turn it into a false return.
TEST(MathmlPipeline, UnreadableTextIsReportedNotThrown) {
  const char *cases[] = {
      "",
      "   ",
      "<math>",
      "<math><mi>x</mi>",
      "plain text",
      "<math><mi a=>x</mi></math>",
      "<math><mi>x</mi></math",
      // Well-formed, but reprinting the single-quoted value breaks the next read.
      "<math><mi a='x\"y'>x</mi></math>",
  };
  for (const char *in : cases) {
    // Filled beforehand, so the check below proves that the string is cleared and not merely left
    // untouched.
    std::string out = "stale";
    EXPECT_FALSE(normalize_mathml(in, false, &out)) << in;
    // The last case fails only after text has been reprinted, so partial output from earlier steps
    // must not be left behind either.
    EXPECT_EQ(out, "") << in;
  }
}

}  // namespace
