// Large expressions (12 strokes and more, the structure-driven path) drawn
// from the hand-font templates and recognized end to end through the worker:
// several lines, a matrix, a piecewise function and an integral with limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/run_process.h"

namespace {

typedef std::vector<std::pair<double, double>> Stroke;

// The first template of every symbol of the hand font, as written.
const std::map<std::string, std::vector<Stroke>> &handFont() {
  static std::map<std::string, std::vector<Stroke>> font;
  if (!font.empty()) return font;
  std::ifstream in(std::string(ZORVI_SOURCE_DIR) + "/math/resources/handwritten_json.txt");
  std::string sym, list;
  while (in >> sym >> list) {
    if (font.count(sym)) continue;
    std::vector<Stroke> strokes;
    Stroke cur;
    int depth = 0;
    double num[2];
    int k = 0;
    for (size_t i = 0; i < list.size(); i++) {
      char c = list[i];
      if (c == '[') {
        depth++;
        k = 0;
      } else if (c == ']') {
        if (depth == 2) strokes.push_back(cur), cur.clear();
        if (depth == 3 && k == 2) cur.push_back({num[0], num[1]});
        depth--;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        size_t used = 0;
        num[k < 2 ? k : 1] = std::stod(list.substr(i), &used);
        k++;
        i += used - 1;
      }
    }
    font[sym] = strokes;
  }
  return font;
}

// Glyph heights are in units of the font's cap height (189); tops are given
// relative to the cap line so that symbols of one line share a baseline.
struct Placement {
  double top;  // of the glyph below the cap line, in cap heights
  double height;
};

Placement placement(const std::string &sym) {
  static const std::string xHeight = "acemnorsuvwxz";
  static const std::string descender = "gpqy";
  if (sym.size() == 1 && xHeight.find(sym[0]) != std::string::npos) return {1.0 / 3, 2.0 / 3};
  if (sym.size() == 1 && descender.find(sym[0]) != std::string::npos) return {1.0 / 3, 1.0};
  if (sym == "-") return {0.55, 0};
  if (sym == "+" || sym == "<" || sym == ">") return {0.1, 0.85};
  if (sym == "=") return {0.4, 0.3};
  if (sym == "," ) return {0.9, 0.28};
  if (sym == "(" || sym == ")" || sym == "[" || sym == "]" || sym == "{" || sym == "}" ||
      sym == "∫")
    return {-0.25, 1.5};
  return {0, 1};
}

class Ink {
public:
  // Draws sym's template into the box (x1, y1)-(x2, y2); a zero-height box
  // is a horizontal line.
  void box(const std::string &sym, double x1, double y1, double x2, double y2) {
    auto it = handFont().find(sym);
    ASSERT_NE(it, handFont().end()) << sym;
    double tx1 = 1e9, ty1 = 1e9, tx2 = -1e9, ty2 = -1e9;
    for (const Stroke &s : it->second)
      for (auto p : s) {
        tx1 = std::min(tx1, p.first), tx2 = std::max(tx2, p.first);
        ty1 = std::min(ty1, p.second), ty2 = std::max(ty2, p.second);
      }
    double sx = tx2 > tx1 ? (x2 - x1) / (tx2 - tx1) : 0;
    double sy = ty2 > ty1 ? (y2 - y1) / (ty2 - ty1) : 0;
    for (const Stroke &s : it->second) {
      Stroke out;
      for (auto p : s) out.push_back({x1 + (p.first - tx1) * sx, y1 + (p.second - ty1) * sy});
      strokes_.push_back(out);
    }
  }

  // Writes a line of symbols at their natural proportions: capLine is the
  // top of a digit, size a digit's height; returns the x after the last one.
  double line(const std::vector<std::string> &syms, double x, double capLine, double size,
              double gap = 0.3) {
    for (const std::string &sym : syms) x = glyph(sym, x, capLine, size) + gap * size;
    return x - gap * size;
  }

  // One symbol at its natural proportions; returns its right edge.
  double glyph(const std::string &sym, double x, double capLine, double size) {
    const std::vector<Stroke> &t = handFont().at(sym);
    double tx1 = 1e9, ty1 = 1e9, tx2 = -1e9, ty2 = -1e9;
    for (const Stroke &s : t)
      for (auto p : s) {
        tx1 = std::min(tx1, p.first), tx2 = std::max(tx2, p.first);
        ty1 = std::min(ty1, p.second), ty2 = std::max(ty2, p.second);
      }
    double unit = size / 189.0;
    double w = (tx2 - tx1) * unit;
    Placement pl = placement(sym);
    double top = capLine + pl.top * size;
    box(sym, x, top, x + w, top + pl.height * size);
    return x + w;
  }

  size_t strokes() const { return strokes_.size(); }

  std::string request() const {
    std::ostringstream o;
    o.setf(std::ios::fixed);
    o.precision(1);
    o << "{\"input\": \"[";
    for (size_t i = 0; i < strokes_.size(); i++) {
      o << (i ? ",[" : "[");
      for (size_t j = 0; j < strokes_[i].size(); j++)
        o << (j ? "," : "") << "[" << strokes_[i][j].first << "," << strokes_[i][j].second << "]";
      o << "]";
    }
    o << "]\"}";
    return o.str();
  }

private:
  std::vector<Stroke> strokes_;
};

// The MathML of an ok answer, with the JSON escapes of its quotes undone.
// Large inputs take long in sanitizer builds on a loaded machine: the limit
// only guards against a hang.
std::string recognize(const Ink &ink) {
  testproc::Result r = testproc::run(ZORVIHAND_BIN, ink.request(), 300000);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  std::string key = "\"mathml\": \"";
  size_t s = r.out.find(key);
  if (r.out.find("\"status\": \"ok\"") == std::string::npos || s == std::string::npos) {
    ADD_FAILURE() << "no ok answer: " << r.out << r.err;
    return "";
  }
  s += key.size();
  size_t e = r.out.find("\"}", s);
  std::string m = r.out.substr(s, e - s);
  std::string out;
  for (size_t i = 0; i < m.size(); i++) {
    if (m[i] == '\\' && i + 1 < m.size()) i++;
    out += m[i];
  }
  return out;
}

// The whole answer line of one request.
std::string answer(const std::string &request) {
  testproc::Result r = testproc::run(ZORVIHAND_BIN, request, 300000);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  return r.out;
}

double score(const std::string &answer) {
  size_t s = answer.find("\"score\": ");
  return s == std::string::npos ? -1 : std::stod(answer.substr(s + 10));
}

int count(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
  return n;
}

// The token texts (mi, mn, mo, and the fences of mfenced) in reading order,
// with the markup escapes undone.
std::string tokens(const std::string &mathml) {
  static const std::regex tok(
      "<m[ino][^>]*>([^<]*)</m[ino]>|<mfenced( open=\"([^\"]*)\")?( close=\"([^\"]*)\")?>|"
      "</mfenced>");
  std::string out;
  std::vector<std::string> closers;
  for (std::sregex_iterator it(mathml.begin(), mathml.end(), tok), end; it != end; ++it) {
    const std::smatch &t = *it;
    std::string text;
    if (t.str(0).compare(0, 8, "<mfenced") == 0) {
      text = t[2].matched ? t.str(3) : "(";
      closers.push_back(t[4].matched ? t.str(5) : ")");
    } else if (t.str(0) == "</mfenced>") {
      if (closers.empty()) return out + "(unbalanced)";
      text = closers.back();
      closers.pop_back();
    } else {
      text = t.str(1);
    }
    out += std::regex_replace(std::regex_replace(text, std::regex("&lt;"), "<"),
                              std::regex("&gt;"), ">") + " ";
  }
  return out;
}

const double S = 40;  // digit height in ink units

TEST(LargeStructures, SeveralLines) {
  struct Case {
    const char *name;
    std::vector<std::vector<std::string>> lines;
  } cases[] = {
      {"two lines", {{"x", "+", "1", "=", "2"}, {"y", "-", "3", "=", "4", "x"}}},
      {"three lines", {{"a", "+", "b", "=", "7"}, {"x", "=", "2", "y"}, {"y", "-", "1", "=", "5"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Ink ink;
    std::string want;
    for (size_t k = 0; k < c.lines.size(); k++) {
      ink.line(c.lines[k], 20, 20 + k * 2.2 * S, S);
      for (const std::string &s : c.lines[k]) want += s + " ";
    }
    ASSERT_GE(ink.strokes(), 12u);
    std::string m = recognize(ink);
    EXPECT_EQ(count(m, "linebreak"), (int)c.lines.size() - 1) << m;
    EXPECT_EQ(tokens(m), want) << m;
  }
}

TEST(LargeStructures, MatrixOfThreeByThree) {
  Ink ink;
  const char *cells[3][3] = {{"1", "2", "3"}, {"4", "5", "6"}, {"7", "8", "9"}};
  double x0 = 20, y0 = 20;
  ink.box("[", x0, y0, x0 + 0.35 * S, y0 + 5.4 * S);
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++)
      ink.glyph(cells[r][c], x0 + 0.8 * S + c * 1.6 * S, y0 + 0.4 * S + r * 1.8 * S, S);
  double right = x0 + 0.8 * S + 2 * 1.6 * S + 0.7 * S + 0.5 * S;
  ink.box("]", right, y0, right + 0.35 * S, y0 + 5.4 * S);
  ASSERT_GE(ink.strokes(), 12u);
  std::string m = recognize(ink);
  EXPECT_EQ(count(m, "<mtable"), 1) << m;
  EXPECT_EQ(count(m, "<mtr>"), 3) << m;
  EXPECT_EQ(count(m, "<mtd>"), 9) << m;
  EXPECT_EQ(tokens(m), "[ 1 2 3 4 5 6 7 8 9 ] ") << m;
}

TEST(LargeStructures, PiecewiseFunction) {
  Ink ink;
  double cap = 20 + 1.2 * S;  // the middle line
  double x = ink.line({"f", "(", "x", ")", "="}, 20, cap, S) + 0.4 * S;
  ink.box("{", x, 20, x + 0.4 * S, 20 + 3.4 * S);
  x += 0.9 * S;
  double top = 20 + 0.1 * S, bottom = 20 + 2.1 * S;
  ink.line({"x"}, x, top, S);
  ink.line({"x", ">", "0"}, x + 1.8 * S, top, S);
  ink.line({"-", "x"}, x, bottom, S);
  ink.line({"x", "<", "0"}, x + 1.8 * S, bottom, S);
  ASSERT_GE(ink.strokes(), 12u);
  std::string m = recognize(ink);
  EXPECT_EQ(count(m, "<mtable"), 1) << m;
  EXPECT_EQ(count(m, "<mtr>"), 2) << m;
  EXPECT_EQ(count(m, "<mo>{</mo><mtable"), 1) << m;
  EXPECT_EQ(tokens(m), "f ( x ) = { x x > 0 - x x < 0 ") << m;
}

TEST(LargeStructures, IntegralWithLimits) {
  Ink ink;
  double cap = 20 + 1.5 * S;
  ink.box("∫", 20, cap - 0.6 * S, 20 + 0.7 * S, cap + 1.6 * S);
  ink.line({"1", "0"}, 20 + 0.9 * S, cap - 1.2 * S, 0.6 * S);
  ink.line({"0"}, 20 + 0.4 * S, cap + 1.8 * S, 0.6 * S);
  ink.line({"3", "x", "+", "4", "y", "+", "5", "d", "x"}, 20 + 2.2 * S, cap, S);
  ASSERT_GE(ink.strokes(), 20u);
  std::string m = recognize(ink);
  EXPECT_EQ(count(m, "<msubsup><mo>&#x222B;</mo><mn>0</mn><mn>10</mn></msubsup>"), 1) << m;
  EXPECT_EQ(tokens(m), "&#x222B; 0 10 3 x + 4 y + 5 d x ") << m;
}

// Results that leave ink unread: the structure-driven merges complete a
// partial parse to the whole region, which must neither pass for a complete
// answer nor count the ink it does not read in the score.
TEST(LargeStructures, UnreadInkAnswersIncomplete) {
  const std::string incomplete =
      "{\"status\": \"warning\", \"warnings\": [\"Incomplete math expression\"], ";
  // Lines close together (line pitch and symbol gap in digit heights),
  // which the merges once answered "ok" with a line or symbols left out.
  struct Case {
    const char *name;
    std::vector<std::vector<std::string>> lines;
    double pitch, gap;
  } cases[] = {
      {"two lines", {{"x", "+", "y", "=", "2"}, {"x", "-", "y", "=", "1"}}, 1.8, 0.3},
      {"three lines",
       {{"a", "+", "b", "=", "c"}, {"a", "-", "b", "=", "d"}, {"a", "+", "2", "=", "b"}},
       2.5, 0.2},
  };
  const std::string ok = "{\"status\": \"ok\", ";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Ink ink;
    for (size_t k = 0; k < c.lines.size(); k++)
      ink.line(c.lines[k], 20, 20 + k * c.pitch * S, S, c.gap);
    std::string a = answer(ink.request());
    // Either every symbol is read, or the answer says it is incomplete.
    if (a.compare(0, incomplete.size(), incomplete) != 0) {
      EXPECT_EQ(a.compare(0, ok.size(), ok), 0) << a;
      std::string want;
      for (const auto &line : c.lines)
        for (const std::string &sym : line) want += sym + " ";
      EXPECT_EQ(tokens(recognize(ink)), want) << a;
    } else {
      EXPECT_LT(score(a), 1.0) << a;
    }
  }

  // Three bars far apart: one is read; its share of the ink is 1/3.
  std::string a =
      answer("{\"input\": \"[[[0,0],[0,50]],[[1500,0],[1500,50]],[[3000,0],[3000,50]]]\"}");
  EXPECT_EQ(a.compare(0, incomplete.size(), incomplete), 0) << a;
  EXPECT_LE(score(a), 1.0 / 9) << a;
  EXPECT_GT(score(a), 0.0) << a;

  // A hand-font 2 and 3 far apart: the 2 alone, a template symbol covering
  // half the ink.
  Ink far;
  far.glyph("2", 20, 20, S);
  far.glyph("3", 1520, 20, S);
  a = answer(far.request());
  EXPECT_EQ(a.compare(0, incomplete.size(), incomplete), 0) << a;
  EXPECT_NE(a.find("<mn>2</mn>"), std::string::npos) << a;
  EXPECT_FLOAT_EQ(score(a), 0.25) << a;
}

}  // namespace
