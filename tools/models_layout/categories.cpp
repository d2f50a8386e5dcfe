/*
 * Maps symbol classes to spatial categories and categories to printed metrics. One table of groups
 * is the source for both the class lookup and the ordered list of category names, so the two
 * cannot drift apart. The metrics stand in a second table keyed by the same names, which has to be
 * extended by hand along with the groups. All tables are built on first use and stay constant
 * afterwards.
 */
#include "tools/models_layout/categories.h"

#include <map>

namespace modlayout {

// These two are not in groups(), so no symbol class maps to them. The layout statistics use kExp
// for a side that is not a single symbol and kCell for both sides of a cell pair.
const char* const kExp = "Exp";
const char* const kCell = "Cell";

namespace {

struct Group {
  const char* category;
  std::vector<const char*> classes;
};

// The order of the groups is part of the output: ordinary_categories() keeps it, and the model
// text lists its records by it. A class should stand in one group only, since the lookup built
// from this table keeps just the last one.
const std::vector<Group>& groups() {
  static const std::vector<Group> g = {
      {"Small", {"a", "c", "e", "m", "n", "o", "r", "s", "u", "v", "w", "x", "z", "\\alpha",
                 "\\epsilon", "\\kappa", "\\nu", "\\omega", "\\pi", "\\sigma", "\\tau",
                 "\\infty"}},
      {"Asc", {"b", "d", "h", "k", "l", "t", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J",
               "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z",
               "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "\\delta", "\\theta",
               "\\lambda", "\\Gamma", "\\Delta", "\\Theta", "\\Lambda", "\\Pi", "\\Sigma",
               "\\Phi", "\\Psi", "\\Omega", "\\partial", "\\nabla", "\\exists", "\\forall",
               "\\triangle", "percent", "permille", "euro", "pound", "hash", "!", "mathsetC",
               "mathsetI", "mathsetN", "mathsetP", "mathsetQ", "mathsetR", "mathsetZ"}},
      {"Desc", {"g", "p", "q", "y", "\\eta", "\\mu", "\\rho", "\\chi", "\\gamma"}},
      {"Tall", {"f", "\\beta", "\\zeta", "\\xi", "\\phi", "\\psi", "dollar", "\\emptyset"}},
      {"i", {"i"}},
      {"j", {"j"}},
      {"Word", {"\\sin", "\\cos", "\\tan", "\\log", "\\lim", "cm", "dm", "mol"}},
      {"Prime", {"\\prime", "degree"}},
      {"Accent", {"hat", "tilde", "toppar"}},
      {"OpBin", {"+", "\\pm", "\\times", "\\div", "\\cap", "\\cup", "\\wedge", "\\vee"}},
      {"Minus", {"-"}},
      {"Rel", {"equal", "\\lt", "\\gt", "\\leq", "\\geq", "\\neq", "\\approx", "\\equiv",
               "\\in", "\\subset", "\\subseteq", "\\supset", "\\supseteq"}},
      {"Arrow", {"\\Rightarrow", "\\rightarrow", "\\leftarrow", "\\rightleftharpoons",
                 "\\rightleftarrows"}},
      {"Colon", {"colon"}},
      {"Cdot", {"\\cdot"}},
      {"Dot", {"dot"}},
      {"Comma", {"comma", "semicolon"}},
      {"Dots", {"dots", "\\ldots"}},
      {"CDots", {"\\cdots"}},
      {"LeftBra", {"lpar", "lbracket", "lbrace"}},
      {"RightBra", {"rpar", "rbracket", "rbrace"}},
      {"Bar", {"|"}},
      {"Slash", {"dbar"}},
      {"BigOp", {"\\sum", "\\prod"}},
      {"Integral", {"\\int"}},
      {"Sqrt", {"\\sqrt"}},
      {"FracBar", {"\\frac"}},
  };
  return g;
}

}  // namespace

// The result is by value because some classes get a second category: "a" gives Small, while "-"
// gives Minus and then FracBar. The order matters, as the statistics take only the first entry.
std::vector<std::string> categories_of(const std::string& clase) {
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> m;
    for (const Group& g : groups())
      for (const char* c : g.classes) m[c] = g.category;
    return m;
  }();
  auto it = table.find(clase);
  // Callers treat the empty result as a reason to skip: the relation statistics drop the pair and
  // the category text leaves the class out.
  if (it == table.end()) return {};
  std::vector<std::string> out{it->second};
  // A minus or an arrow may carry a fraction-like arrangement (a bar the
  // classifier read as a minus, text over an arrow).
  if (it->second == "Minus" || it->second == "Arrow") out.push_back("FracBar");
  return out;
}

const std::vector<std::string>& ordinary_categories() {
  static const std::vector<std::string> v = [] {
    std::vector<std::string> o;
    for (const Group& g : groups()) o.push_back(g.category);
    return o;
  }();
  return v;
}

// Since y grows downwards, a negative top lies above the baseline and a positive bottom below it.
// Desc runs from -0.45 to 0.22, so it is 0.67 em high and hangs 0.22 em below the line; Prime ends
// at -0.45 and floats wholly above it.
Metrics category_metrics(const std::string& c) {
  static const std::map<std::string, Metrics> m = {
      {"Small", {-0.45, 0, 0.5}},      {"Asc", {-0.7, 0, 0.55}},
      {"Desc", {-0.45, 0.22, 0.5}},    {"Tall", {-0.72, 0.22, 0.5}},
      {"i", {-0.68, 0, 0.18}},         {"j", {-0.68, 0.22, 0.28}},
      {"Word", {-0.7, 0, 1.3}},        {"Prime", {-0.75, -0.45, 0.15}},
      {"Accent", {-0.85, -0.65, 0.4}}, {"OpBin", {-0.5, -0.02, 0.5}},
      {"Minus", {-0.27, -0.21, 0.5}},  {"Rel", {-0.4, -0.1, 0.55}},
      {"Arrow", {-0.36, -0.12, 0.9}},  {"Colon", {-0.45, 0, 0.1}},
      {"Cdot", {-0.28, -0.2, 0.08}},   {"Dot", {-0.08, 0, 0.08}},
      {"Comma", {-0.09, 0.16, 0.1}},   {"Dots", {-0.08, 0, 0.6}},
      {"CDots", {-0.28, -0.2, 0.6}},   {"LeftBra", {-0.78, 0.25, 0.25}},
      {"RightBra", {-0.78, 0.25, 0.25}}, {"Bar", {-0.78, 0.25, 0.06}},
      {"Slash", {-0.75, 0.2, 0.4}},    {"BigOp", {-0.9, 0.35, 0.9}},
      {"Integral", {-1.0, 0.45, 0.45}}, {"Sqrt", {-0.8, 0.1, 0.5}},
      {"FracBar", {-0.27, -0.23, 0.6}},
  };
  auto it = m.find(c);
  // Names without a row, among them "Exp" and "Cell", get the same box as Asc. A new category that
  // is missing from the table would silently get it too.
  return it == m.end() ? Metrics{-0.7, 0, 0.55} : it->second;
}

}  // namespace modlayout
