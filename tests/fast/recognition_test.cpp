// Whole recognitions of large inputs over the shipped main grammar with the
// fixture's scripted readings and prototype spatial model: the answer and
// the expression in it.
#include <gtest/gtest.h>

#include "fast_fixture.h"
#include "platform/resource.h"

// Runs the complete parser on scripted ink and compares the MathML it returns. A test fills an Ink
// with boxes and class names; recognize scripts one reading per stroke, parses the sample and
// returns the answer text, from which mathml cuts the markup. Readings are tied to strokes by
// index alone, so boxes and readings must stay in the same order.
ZORVI_RESOURCE(grammar);

namespace {

typedef std::vector<std::pair<const char *, float>> Readings;

std::vector<std::string> classNames() {
  HandConfigOnline c;
  return c.claseNames;
}

// The two lists run in parallel: entry i of each belongs to stroke i. Adding through add keeps
// them equally long.
struct Ink {
  std::vector<std::vector<int>> boxes;
  Readings readings;
  void add(std::vector<int> box, const char *cls) {
    boxes.push_back(box);
    readings.push_back({cls, 0.9f});
  }
  // Symbols are 100 units square with inclusive corners, so the default step of 130 leaves a gap
  // of 30: the first covers x0 to x0 + 99, the second starts at x0 + 130.
  void row(const std::vector<const char *> &classes, int x0, int y0, int step = 130) {
    for (size_t i = 0; i < classes.size(); i++)
      add({x0 + (int)i * step, y0, x0 + (int)i * step + 99, y0 + 99}, classes[i]);
  }
};

// The answer of a whole recognition.
std::string recognize(const Ink &ink) {
  ParserModels m(res_grammar, classNames(), 0.9f);
  meParser parser;
  for (size_t i = 0; i < ink.readings.size(); i++)
    m.symrec->say({(int)i}, {ink.readings[i]});
  InkSample s(boxStrokes(ink.boxes));
  // Guards the purpose of these tests: an input below the limit would not count as large. The
  // smallest one here, the matrix, has 13 strokes. ASSERT_GE cannot be used, as it needs a
  // function returning void.
  EXPECT_GE(s.nPrimitives(), m.config.cykLimit);
  std::string out;
  parser.parse_me(&m.config, &s, &out);
  return out;
}

int count(const std::string &text, const std::string &part) {
  int c = 0;
  // The search resumes one character after the last hit, so overlapping occurrences count too:
  // "aa" is found twice in "aaa".
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1))
    c++;
  return c;
}

// The MathML of an "ok" answer, empty for any other.
std::string mathml(const std::string &answer) {
  // The markup is cut out of the JSON text without unescaping it, which is why the expected
  // strings hold a backslash before each inner quote.
  const std::string head = "{\"status\": \"ok\", \"result\": {\"mathml\": \"";
  size_t end = answer.find("\", \"score\": ");
  if (answer.compare(0, head.size(), head) != 0 || end == std::string::npos)
    return "";
  return answer.substr(head.size(), end - head.size());
}

TEST(LargeInput, TwoAndThreeLines) {
  Ink two;
  two.row({"x", "+", "2", "equal", "a", "+", "x"}, 0, 0);
  two.row({"a", "-", "x", "+", "2", "equal", "x"}, 0, 300);
  EXPECT_EQ(mathml(recognize(two)),
            "<math><mi>x</mi><mo>+</mo><mn>2</mn><mo>=</mo><mi>a</mi><mo>+</mo><mi>x</mi>"
            "<mspace linebreak=\\\"newline\\\"/>"
            "<mi>a</mi><mo>-</mo><mi>x</mi><mo>+</mo><mn>2</mn><mo>=</mo><mi>x</mi></math>");

  Ink three;
  // Lines start at 0, 300 and 600 and are 100 tall, which leaves 200 empty rows between them
  // against 30 columns between symbols.
  for (int l = 0; l < 3; l++)
    three.row({"x", "+", "2", "equal", "a"}, 0, l * 300);
  std::string line = "<mi>x</mi><mo>+</mo><mn>2</mn><mo>=</mo><mi>a</mi>";
  std::string newline = "<mspace linebreak=\\\"newline\\\"/>";
  EXPECT_EQ(mathml(recognize(three)),
            "<math>" + line + newline + line + newline + line + "</math>");
}

TEST(LargeInput, ThreeByThreeMatrix) {
  Ink ink;
  ink.add({-300, 250, -201, 349}, "A");
  ink.add({-170, 280, -71, 319}, "equal");
  ink.add({0, -50, 40, 649}, "lbracket");
  const char *digits[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
  // Digits are placed row by row: r = 1, c = 2 gives index 5, the "6", in columns 480 to 579 and
  // rows 250 to 349. The brackets, from -50 to 649, reach past all three rows.
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++)
      ink.add({80 + c * 200, r * 250, 179 + c * 200, r * 250 + 99}, digits[r * 3 + c]);
  ink.add({640, -50, 680, 649}, "rbracket");
  EXPECT_EQ(mathml(recognize(ink)),
            "<math><mi>A</mi><mo>=</mo><mfenced open=\\\"[\\\" close=\\\"]\\\"><mtable>"
            "<mtr><mtd><mn>1</mn></mtd><mtd><mn>2</mn></mtd><mtd><mn>3</mn></mtd></mtr>"
            "<mtr><mtd><mn>4</mn></mtd><mtd><mn>5</mn></mtd><mtd><mn>6</mn></mtd></mtr>"
            "<mtr><mtd><mn>7</mn></mtd><mtd><mn>8</mn></mtd><mtd><mn>9</mn></mtd></mtr>"
            "</mtable></mfenced></math>");
}

TEST(LargeInput, PiecewiseFunction) {
  Ink ink;
  ink.add({0, 100, 99, 199}, "f");
  ink.add({130, 130, 229, 169}, "equal");
  // The brace spans both rows of cases and has no closing partner.
  ink.add({260, -100, 300, 399}, "lbrace");
  ink.row({"x", "comma", "x", "\\gt", "0"}, 340, 0);
  ink.row({"-", "x", "comma", "x", "\\lt", "0"}, 340, 250);
  std::string ml = mathml(recognize(ink));
  EXPECT_EQ(ml.find("<math><mi>f</mi><mo>=</mo><mo>{</mo><mtable columnalign=\\\"left\\\"><mtr>"),
            0u)
      << ml;
  EXPECT_EQ(count(ml, "<mtr>"), 2) << ml;
  // The first row must end with "> 0" before the second row's "<" appears. If that ending is
  // missing, find gives npos, the largest value, and the check fails.
  EXPECT_LT(ml.find("<mo>&gt;</mo><mn>0</mn></mtd></mtr><mtr>"), ml.find("<mo>&lt;</mo>")) << ml;
}

TEST(LargeInput, IntegralWithLimitsOfTwentyOneStrokes) {
  Ink ink;
  // The limits stand to the right of the sign, at its lower and upper ends, and the 18 body
  // symbols are centred on its height.
  ink.add({0, -100, 59, 299}, "\\int");
  ink.add({70, 270, 110, 330}, "a");
  ink.add({70, -130, 110, -70}, "2");
  std::vector<const char *> body = {"x", "y", "z", "a", "b", "c", "x", "y", "z",
                                    "a", "b", "c", "x", "y", "z", "a", "d", "x"};
  ink.row(body, 300, 50);
  std::string expected = "<math><msubsup><mo>&#x222B;</mo><mi>a</mi><mn>2</mn></msubsup>";
  // Each class in the body is a letter that is written out under its own name, so the expected
  // markup can be built from the same list.
  for (const char *c : body)
    expected += std::string("<mi>") + c + "</mi>";
  EXPECT_EQ(mathml(recognize(ink)), expected + "</math>");
}

} // namespace
