// The hand font: four stroke templates per client symbol, drawn from the
// stroke fonts, in the form a host's editor inserts them.
#ifndef ZORVI_MODELS_ONLINE_HANDFONT_H
#define ZORVI_MODELS_ONLINE_HANDFONT_H

#include <string>
#include <vector>

#include "tools/data/glyphs.h"
#include "tools/data/inkml.h"

namespace modelsonline {

// Classes whose templates may be single points.
bool dot_like_class(const std::string& cls);

// Integer template strokes of one drawing: resampled at `step` glyph units,
// scaled and rounded. Outside the dot-like classes a template has at least
// 4 points (the step is halved until it has); in them, strokes shorter than
// 2 glyph units become one point.
std::vector<tooldata::InkStroke> template_strokes(const std::vector<tooldata::InkStroke>& glyph,
                                                  const std::string& cls, double step);

// The stroke-list text of a template: [[[x,y],...],...] without blanks.
std::string stroke_list_text(const std::vector<tooldata::InkStroke>& strokes);

// Writes the hand font for every symbol of the encoding table whose class
// the fonts can draw; notes what was left out in *md.
bool build_hand_font(const std::string& encodingsPath, const std::string& outPath,
                     std::string* md, std::string* error);

}  // namespace modelsonline

#endif
