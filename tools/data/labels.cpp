/*
 * Translates data labels to class names and class names to indices. It rests on two separate
 * lists: kTable, written out here, and the embedded list of class names, whose order defines the
 * indices. map_label() does not consult the embedded list, so it can return a name that has no
 * index; label_table_errors() compares the two and should be run after either changes. The lookup
 * maps are built on first use and kept for the life of the program.
 */
#include "tools/data/labels.h"

#include <map>
#include <set>
#include <sstream>

#include "platform/resource.h"

ZORVI_RESOURCE(math_symbols);

namespace tooldata {

namespace {

// Data label, class name.
const std::vector<std::pair<std::string, std::string>> kTable = {
    // digits
    {"0", "0"}, {"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"},
    {"5", "5"}, {"6", "6"}, {"7", "7"}, {"8", "8"}, {"9", "9"},
    // lower-case letters
    {"a", "a"}, {"b", "b"}, {"c", "c"}, {"d", "d"}, {"e", "e"}, {"f", "f"},
    {"g", "g"}, {"h", "h"}, {"i", "i"}, {"j", "j"}, {"k", "k"}, {"l", "l"},
    {"m", "m"}, {"n", "n"}, {"o", "o"}, {"p", "p"}, {"q", "q"}, {"r", "r"},
    {"s", "s"}, {"t", "t"}, {"u", "u"}, {"v", "v"}, {"w", "w"}, {"x", "x"},
    {"y", "y"}, {"z", "z"},
    // capitals
    {"A", "A"}, {"B", "B"}, {"C", "C"}, {"D", "D"}, {"E", "E"}, {"F", "F"},
    {"G", "G"}, {"H", "H"}, {"I", "I"}, {"J", "J"}, {"K", "K"}, {"L", "L"},
    {"M", "M"}, {"N", "N"}, {"O", "O"}, {"P", "P"}, {"Q", "Q"}, {"R", "R"},
    {"S", "S"}, {"T", "T"}, {"U", "U"}, {"V", "V"}, {"W", "W"}, {"X", "X"},
    {"Y", "Y"}, {"Z", "Z"},
    // Greek
    {"\\alpha", "\\alpha"}, {"\\beta", "\\beta"}, {"\\gamma", "\\gamma"},
    {"\\Delta", "\\Delta"}, {"\\theta", "\\theta"}, {"\\lambda", "\\lambda"},
    {"\\mu", "\\mu"}, {"\\pi", "\\pi"}, {"\\sigma", "\\sigma"},
    {"\\phi", "\\phi"},
    // operators and relations
    {"+", "+"}, {"-", "-"}, {"=", "equal"}, {"\\times", "\\times"},
    {"\\div", "\\div"}, {"\\pm", "\\pm"}, {"/", "dbar"},
    {"\\lt", "\\lt"}, {"\\gt", "\\gt"}, {"\\leq", "\\leq"},
    {"\\geq", "\\geq"}, {"\\neq", "\\neq"}, {"\\in", "\\in"},
    {"\\rightarrow", "\\rightarrow"}, {"\\forall", "\\forall"},
    {"\\exists", "\\exists"},
    // large operators, functions, roots
    {"\\sum", "\\sum"}, {"\\int", "\\int"}, {"\\lim", "\\lim"},
    {"\\sqrt", "\\sqrt"}, {"\\sin", "\\sin"}, {"\\cos", "\\cos"},
    {"\\tan", "\\tan"}, {"\\log", "\\log"}, {"\\infty", "\\infty"},
    // fences and punctuation
    {"(", "lpar"}, {")", "rpar"}, {"[", "lbracket"}, {"]", "rbracket"},
    {"\\{", "lbrace"}, {"\\}", "rbrace"}, {"|", "|"}, {",", "comma"},
    {".", "dot"}, {"!", "!"}, {"\\prime", "\\prime"}, {"\\ldots", "\\ldots"},
};

}  // namespace

const std::vector<std::pair<std::string, std::string>>& label_table() {
  return kTable;
}

std::string map_label(const std::string& label, bool fraction_bar) {
  // The bar is decided before the table is asked: "-" gives "\frac" with the flag and "-" without
  // it. Any other label ignores the flag.
  if (fraction_bar && label == "-") return "\\frac";
  // A map holds one entry per label, so a label listed twice would go unnoticed here;
  // label_table_errors() walks kTable itself for that reason.
  static const std::map<std::string, std::string> index(kTable.begin(),
                                                         kTable.end());
  auto it = index.find(label);
  return it == index.end() ? "" : it->second;
}

const std::vector<std::string>& class_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    // The size is passed explicitly, so the text need not end in a zero byte. Names are split at
    // white space, and each one's position becomes its class index, so reordering the list
    // renumbers the classes.
    std::istringstream in(std::string(res_math_symbols, res_math_symbols_size));
    std::string name;
    while (in >> name) v.push_back(name);
    return v;
  }();
  return names;
}

int class_index(const std::string& name) {
  static const std::map<std::string, int> index = [] {
    std::map<std::string, int> m;
    const auto& names = class_names();
    // emplace keeps the existing entry, so a name that appears twice in the list has the index of
    // its first place.
    for (size_t i = 0; i < names.size(); ++i) m.emplace(names[i], static_cast<int>(i));
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? -1 : it->second;
}

std::vector<std::string> label_table_errors() {
  std::vector<std::string> errors;
  std::set<std::string> seen;
  for (const auto& row : kTable) {
    // insert reports false in .second when the label was already in the set.
    if (!seen.insert(row.first).second) {
      errors.push_back("label '" + row.first + "' listed twice");
    }
    if (class_index(row.second) < 0) {
      errors.push_back("label '" + row.first + "' maps to '" + row.second +
                       "', which is not a class");
    }
  }
  // map_label() produces this name itself and kTable has no row for it, so the loop above cannot
  // check it.
  if (class_index("\\frac") < 0) errors.push_back("no class \\frac for fraction bars");
  return errors;
}

}  // namespace tooldata
