// One canonical symbol-and-layout form for the truth MathML of an InkML
// expression and for an answer's MathML, so that the two compare as texts.
// The rules are written down in CANONICAL.md beside this tool.
#ifndef ZORVI_EVALUATE_CANONICAL_H
#define ZORVI_EVALUATE_CANONICAL_H

#include <map>
#include <string>
#include <vector>

#include "tools/data/inkml.h"

class Grammar;

namespace evaluate {

// A canonical expression: its text and its symbols (class names), in
// reading order.
struct Canonical {
  std::string text;
  std::vector<std::string> symbols;
};

// Leaf text -> class name, from the terminal fragments of a grammar (the
// text between the fragment's tags, as the answer carries it).
std::map<std::string, std::string> fragment_classes(Grammar *grammar);

// Canonical form of the truth tree of an expression.
Canonical canonical_truth(const tooldata::Expression &e);
// Canonical form of an answer's MathML; false when it cannot be read.
bool canonical_answer(const std::string &mathml,
                      const std::map<std::string, std::string> &classes, Canonical *out);

// Symbols of the truth found in the answer, counted as a multiset.
int matched_symbols(const Canonical &truth, const Canonical &answer);

} // namespace evaluate

#endif
