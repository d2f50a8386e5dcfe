// Layout relations between the symbols of an expression, derived from its
// MathML truth.
#ifndef ZORVI_TOOLDATA_LAYOUT_H
#define ZORVI_TOOLDATA_LAYOUT_H

#include <string>
#include <vector>

#include "tools/data/inkml.h"

namespace tooldata {

// Where the second element lies relative to the first: Right (next in a row),
// Sup, Sub, Above and Below (fraction numerator and denominator, limits over
// and under a large operator, a root's index above its sign), Inside
// (radicand). Scripts of \sum, \prod and \lim are their limits: Below and
// Above, as the data's own relation lists have them; those of \int stay Sub
// and Sup unless the MathML puts them under and over.
enum class Relation { Right, Sup, Sub, Above, Below, Inside };

const char* relation_name(Relation r);

// One parent-child relation. from_symbol/to_symbol are the symbols the
// relation joins (indices into Expression::symbols): for a row, the last base
// symbol of the left element and the first symbol of the right one; for a
// script, the last symbol of the base and the first of the script; for a
// fraction, the bar and the first symbol of the numerator or denominator; for
// a radical, the radical sign and the first symbol inside or of the index.
// A root index is Above; it is told apart by from_symbol being a radical.
// from_span/to_span are all symbols of the two elements (sub-expressions), in
// MathML order; for a fraction or radical, from_span is the bar or sign alone.
struct LayoutPair {
  Relation relation;
  int from_symbol = -1;
  int to_symbol = -1;
  std::vector<int> from_span;
  std::vector<int> to_span;
};

// Every relation of the MathML tree whose two elements hold linked symbols.
// Elements the reader could not link to a symbol group are skipped; a note for
// each structure it could not read goes to *problems (when not null).
std::vector<LayoutPair> layout_pairs(const Expression& e,
                                     std::vector<std::string>* problems);

}  // namespace tooldata

#endif
