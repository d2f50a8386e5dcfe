// Reader of Hershey stroke fonts (.jhf): each glyph as pen strokes in the
// order they are drawn.
#ifndef ZORVI_TOOLDATA_HERSHEY_H
#define ZORVI_TOOLDATA_HERSHEY_H

#include <string>
#include <utility>
#include <vector>

#include "tools/data/inkml.h"

namespace tooldata {

struct HersheyGlyph {
  int number = 0;           // the record's glyph number field
  int left = 0, right = 0;  // horizontal extent around the glyph centre
  // Pen-down runs in drawing order; (x, y) with y growing downwards.
  std::vector<std::vector<std::pair<int, int>>> strokes;
};

// Parses one glyph record: five columns of glyph number, three of vertex
// count (the extent pair included), then one pair of characters per vertex,
// each coordinate its character minus 'R'; the pair " R" lifts the pen.
bool parse_hershey_glyph(const std::string& record, HersheyGlyph* out,
                         std::string* error);

// Every glyph of a font text, in file order. A record longer than its line
// continues on the next lines. Unreadable records are skipped with a note in
// *errors (when not null).
std::vector<HersheyGlyph> parse_hershey_font(const std::string& text,
                                             std::vector<std::string>* errors);
bool read_hershey_font(const std::string& path, std::vector<HersheyGlyph>* out,
                       std::string* error);

// Folder of the installed fonts: $ZORVI_HERSHEY or /usr/share/hershey-fonts
// (install with tools/data/install-fonts.sh).
std::string hershey_font_dir();

// The glyph's strokes as ink points (one point per vertex).
std::vector<InkStroke> glyph_strokes(const HersheyGlyph& g);

}  // namespace tooldata

#endif
