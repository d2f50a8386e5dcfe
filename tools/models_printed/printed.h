// Printed-symbol training data: lines of symbols rendered from a font, run
// through the offline sample and the parser's candidate enumeration, each
// candidate labelled with the symbol whose components it is exactly.
#ifndef ZORVI_MODELS_PRINTED_PRINTED_H
#define ZORVI_MODELS_PRINTED_PRINTED_H

#include <string>
#include <vector>

class HandConfig;

namespace modelsprinted {

// One printed class: its name in the class table and the code points it
// is drawn with (upright, and italic when the font has a math italic form).
struct PrintedClass {
  std::string name;
  unsigned upright;
  unsigned italic;  // 0: none
};

// The printed classes, in class-map order without the two "none" outputs.
const std::vector<PrintedClass>& printed_classes();

// A glyph to place: code point, pixel size, gap to the previous glyph in
// pixels (may be negative), vertical shift in pixels (down positive) and
// the length of a bar continuing its top right end (a radical's overbar).
struct Placed {
  unsigned code;
  int size;
  int gap;
  int shift;
  int bar = 0;
};

// A grey rendering (255 background) and, per pixel, the index in the
// placed list of the glyph with the most coverage there (-1: none).
struct Rendering {
  int width = 0, height = 0;
  std::vector<unsigned char> grey;
  std::vector<int> owner;
};

// How a line is drawn: stroke weight change in ems (negative thins),
// horizontal shear (x += shear * y), rotation in radians, and an offset in
// pixels (right, down) added to every glyph before it is rasterised.
struct Style {
  double bold = 0;
  double shear = 0;
  double angle = 0;
  double dx = 0;
  double dy = 0;
};

class Font {
public:
  // italic: a text font's italic face, which then draws the math italic
  // code points of the letters its upright face lacks ("" for none).
  explicit Font(const std::string& path, const std::string& italic = "");
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  bool ok() const { return face_ != nullptr && (italicPath_.empty() || italic_ != nullptr); }
  bool has(unsigned code) const;
  // Renders the glyphs left to right on one baseline; false when a glyph
  // is missing from the font or draws nothing.
  bool render(const std::vector<Placed>& glyphs, Rendering* out,
              const Style& style = Style()) const;

private:
  // The face that draws code and the code point to ask it for; null when
  // neither face has it.
  void* face_for(unsigned code, unsigned* mapped) const;
  void* lib_ = nullptr;
  void* face_ = nullptr;
  void* italic_ = nullptr;
  std::string italicPath_;
};

// The plain letter a math italic code point stands for (0: none).
unsigned plain_of_italic(unsigned code);

// The rendering as base64 PNG text, the form a printed-image request has.
std::string png_base64(const Rendering& r);

// One candidate symbol of a rendering. label: index of the glyph whose
// components the candidate is exactly; kNoneApart for a candidate that
// mixes ink of several glyphs, kNonePart for a strict part of one glyph.
struct Candidate {
  std::vector<int> prims;
  int label;
  std::vector<float> region;  // 225 pixel values before standardisation
};
const int kNoneApart = -1;
const int kNonePart = -2;

// Runs the rendering through SampleOffline (with neutral statistics so the
// regions keep their raw pixel values) and the parser's enumeration of
// candidates for the configuration, and labels each. Candidates equal to
// a glyph whose ink touched another glyph's are left out (no true label).
std::vector<Candidate> label_candidates(const Rendering& r, HandConfig* config);

}  // namespace modelsprinted

#endif
