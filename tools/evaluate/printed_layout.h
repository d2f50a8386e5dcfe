// Printed rendering of an expression's MathML: rows, scripts, fractions,
// roots and fenced groups laid out with FreeType glyphs of one font and
// drawn into a grey image, the way a printed-image request carries it.
#ifndef ZORVI_EVALUATE_PRINTED_LAYOUT_H
#define ZORVI_EVALUATE_PRINTED_LAYOUT_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/data/inkml.h"
#include "tools/models_printed/printed.h"

namespace evaluate {

// A MathML element reduced to what the layout needs: leaves carry the
// symbol class name of their text, fenced groups their fences.
struct MathTree {
  std::string tag;
  std::string text;                // leaves: their text
  std::string cls;                 // leaves: class name (or the text itself)
  std::string open = "(", close = ")";  // mfenced only
  std::vector<MathTree> children;
};

// The truth of an InkML expression; leaf classes resolved as the canonical
// form resolves them (symbol group, else the label table).
MathTree truth_tree(const tooldata::Expression &e);
// A MathML text; false (with *error) when it is not well-formed.
bool mathml_tree(const std::string &mathml, MathTree *out, std::string *error);

class PrintedLayout {
public:
  explicit PrintedLayout(const std::string &fontPath);
  ~PrintedLayout();
  PrintedLayout(const PrintedLayout &) = delete;
  PrintedLayout &operator=(const PrintedLayout &) = delete;
  bool ok() const;

  // Lays out and draws the expression with glyphs of `size` pixels. False
  // (with *why, e.g. "mtable" or "symbol \ldots") when it holds a structure
  // or symbol this layout does not draw, or the font lacks a glyph.
  bool render(const MathTree &math, int size, modelsprinted::Rendering *out,
              std::string *why) const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The request line of a printed image given as base64 PNG text.
std::string printed_request(const std::string &pngBase64);

} // namespace evaluate

#endif
