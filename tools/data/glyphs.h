// Stroke glyphs for the recognizer's symbol classes, built from the Hershey
// fonts (several drawings per class where the fonts have them), for
// synthesising ink of classes the handwriting data lacks or has few of.
#ifndef ZORVI_TOOLDATA_GLYPHS_H
#define ZORVI_TOOLDATA_GLYPHS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/data/hershey.h"
#include "tools/data/synth.h"

namespace tooldata {

// One piece of a drawing: the glyphs of `text` in a font, set side by side
// (a glyph's index is its character minus 32), or one glyph given by index,
// or a glyph written out as a Hershey record (font "record"), centred on the
// glyphs' horizontal extent. Then scaled by
// (sx, sy) about the origin (a negative factor mirrors) and moved by
// (dx, dy), in glyph units (y down; capitals span -12..9, baseline 9).
// `doubled` draws the piece's longest stroke a second time 2.5 units to the
// right (double-struck letters).
struct GlyphPart {
  std::string font;
  std::string text;
  int index = -1;
  double dx = 0, dy = 0, sx = 1, sy = 1;
  bool doubled = false;
};

using GlyphRecipe = std::vector<GlyphPart>;

// Every drawing of a class, in table order; empty for a class the fonts
// cannot draw ("2orz", "9orq", "none").
std::vector<GlyphRecipe> glyph_recipes(const std::string& class_name);

// Class names that have at least one drawing.
std::vector<std::string> drawable_classes();

// A glyph's strokes as a hand would draw them: strokes that only thicken a
// longer one (within 2 units all along) are dropped, and a stroke that
// starts where the previous one ends is joined to it.
std::vector<InkStroke> pen_strokes(const std::vector<InkStroke>& strokes);

// Fonts read on first use from a folder (default: the installed fonts).
class GlyphLibrary {
 public:
  explicit GlyphLibrary(std::string dir = hershey_font_dir());
  // The strokes of a drawing; false (with *error) when a font or glyph is
  // missing or a record does not parse.
  bool strokes(const GlyphRecipe& recipe, std::vector<InkStroke>* out,
               std::string* error);

 private:
  const std::vector<HersheyGlyph>* font(const std::string& name, std::string* error);
  std::string dir_;
  std::map<std::string, std::vector<HersheyGlyph>> fonts_;
};

// Ink of one symbol of a class: the seed picks one of its drawings and the
// variation of synthesize_symbol.
bool synthesize_class(GlyphLibrary& library, const std::string& class_name,
                      uint64_t seed, const SynthOptions& options,
                      std::vector<InkStroke>* out, std::string* error);

}  // namespace tooldata

#endif
