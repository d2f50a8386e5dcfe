// Spatial categories of the symbol classes: classes that sit alike relative
// to their neighbours (x-height letters, ascenders, descenders, operators,
// brackets, ...) share one set of relation statistics.
#ifndef ZORVI_MODELS_LAYOUT_CATEGORIES_H
#define ZORVI_MODELS_LAYOUT_CATEGORIES_H

#include <string>
#include <vector>

namespace modlayout {

extern const char* const kExp;
extern const char* const kCell;

// Categories of a class, the first being the one its own pairs are counted
// under; empty for a class the table does not know.
std::vector<std::string> categories_of(const std::string& clase);

// Every ordinary category name (without "Exp" and "Cell"), in a fixed order.
const std::vector<std::string>& ordinary_categories();

// Printed metrics of a category in em units, y downwards, baseline at 0: top,
// bottom and advance width; stretchy ones (radical sign, bar, brackets) are
// sized by the typesetter.
struct Metrics {
  double top, bottom, width;
};
Metrics category_metrics(const std::string& category);

}  // namespace modlayout

#endif
