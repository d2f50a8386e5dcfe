/*
 * Turns the stroke font's drawings into the text file of handwriting templates. The builder reads
 * symbol and class pairs, fetches up to two drawings per class, has each resampled and rounded to
 * integer points, and appends the result as text. Everything is gathered in memory and the output
 * opened only at the end, so a failed drawing leaves an existing file untouched.
 */
#include "tools/models_online/handfont.h"

#include <cfloat>
#include <cmath>
#include <fstream>
#include <sstream>

#include "tools/data/synth.h"

namespace modelsonline {

using tooldata::InkPoint;
using tooldata::InkStroke;

bool dot_like_class(const std::string& cls) {
  return cls == "dot" || cls == "\\cdot" || cls == "colon";
}

std::vector<InkStroke> template_strokes(const std::vector<InkStroke>& glyph,
                                        const std::string& cls, double step) {
  const double unit = 9;  // a capital is about 190 units tall
  std::vector<InkStroke> pen = tooldata::pen_strokes(glyph);
  // At most 8 tries: from 0.8 the step falls to 0.00625 in the last. Rounding merges close points,
  // so a tiny drawing may stay under 4 points at any step and ends in the empty result.
  for (int round = 0; round < 8; round++) {
    tooldata::SynthOptions o = tooldata::plain_synth_options();
    o.unit = unit;
    o.step = step;
    std::vector<InkStroke> ink = tooldata::synthesize_symbol(pen, 1, o);
    std::vector<InkStroke> out;
    size_t points = 0;
    for (const auto& s : ink) {
      double x1 = DBL_MAX, y1 = DBL_MAX, x2 = -DBL_MAX, y2 = -DBL_MAX;
      for (const auto& p : s) {
        x1 = std::min(x1, p.x);
        y1 = std::min(y1, p.y);
        x2 = std::max(x2, p.x);
        y2 = std::max(y2, p.y);
      }
      InkStroke t;
      // The size check keeps an empty stroke, whose box is still at its DBL_MAX start values, out
      // of the centre calculation. The limit is 18 output units on the longer side.
      if (dot_like_class(cls) && s.size() && std::max(x2 - x1, y2 - y1) < 2 * unit) {
        InkPoint c;
        c.x = std::round((x1 + x2) / 2 + 180);
        c.y = std::round((y1 + y2) / 2);
        t.push_back(c);
      } else {
        for (const auto& p : s) {
          InkPoint q;
          q.x = std::round(p.x + 180);
          q.y = std::round(p.y);
          // Neighbours that round to the same point are dropped, so the count below is of distinct
          // steps.
          if (!t.empty() && t.back().x == q.x && t.back().y == q.y) continue;
          t.push_back(q);
        }
      }
      if (t.empty()) continue;
      points += t.size();
      out.push_back(t);
    }
    // The count runs over all strokes together, so a single stroke may have fewer than 4 points.
    if (dot_like_class(cls) || points >= 4) return out;
    step /= 2;
  }
  return {};
}

// The casts to long lose nothing on coordinates already rounded. One stroke through (180,0) and
// (184,9) gives [[[180,0],[184,9]]].
std::string stroke_list_text(const std::vector<InkStroke>& strokes) {
  std::string t = "[";
  for (size_t i = 0; i < strokes.size(); i++) {
    t += i ? ",[" : "[";
    for (size_t k = 0; k < strokes[i].size(); k++) {
      t += k ? ",[" : "[";
      t += std::to_string((long)strokes[i][k].x) + "," + std::to_string((long)strokes[i][k].y) +
           "]";
    }
    t += "]";
  }
  return t + "]";
}

bool build_hand_font(const std::string& encodingsPath, const std::string& outPath,
                     std::string* md, std::string* error) {
  std::ifstream in(encodingsPath);
  if (!in) {
    *error = "cannot read " + encodingsPath;
    return false;
  }
  tooldata::GlyphLibrary lib;
  std::string line, text, skipped;
  int symbols = 0;
  // Two resampling steps over the class's first two drawings.
  const double steps[4] = {0.8, 0.8, 0.45, 0.45};
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string sym, cls;
    if (!(ls >> sym >> cls)) continue;
    std::vector<tooldata::GlyphRecipe> recipes = tooldata::glyph_recipes(cls);
    std::vector<std::string> lines;
    for (int t = 0; t < 4 && !recipes.empty(); t++) {
      std::vector<InkStroke> glyph;
      std::string err;
      // With two drawings the order is first, second, first, second; with one, it serves all four
      // rounds.
      if (!lib.strokes(recipes[t % std::min<size_t>(2, recipes.size())], &glyph, &err)) {
        *error = cls + ": " + err;
        return false;
      }
      std::vector<InkStroke> tpl = template_strokes(glyph, cls, steps[t]);
      // One unusable template drops the whole symbol, since the count of 4 below then fails.
      if (tpl.empty() || tpl.size() > 4) break;
      lines.push_back(sym + " " + stroke_list_text(tpl));
    }
    if (lines.size() != 4) {
      skipped += (skipped.empty() ? "" : ", ") + sym;
      continue;
    }
    for (const auto& l : lines) text += l + "\n";
    symbols++;
  }
  if (!text.empty()) text.pop_back();  // the last line has no LF
  std::ofstream out(outPath, std::ios::binary);
  out << text;
  if (!out) {
    *error = "cannot write " + outPath;
    return false;
  }
  *md += "## Hand font\n\n" + std::to_string(symbols) +
         " symbols with 4 templates each. Symbols without a drawing of 1 to 4 strokes: " +
         (skipped.empty() ? std::string("none") : skipped) + ".\n\n";
  return true;
}

}  // namespace modelsonline
