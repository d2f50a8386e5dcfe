/*
 * Turns a list of placed glyphs into a grey picture with FreeType and cuts that picture into
 * labelled training candidates. The class table gives each symbol its code points. Rendering
 * records for every inked pixel which glyph put it there; labelling encodes the same picture as
 * PNG, has the sample code split it into connected components, and looks each component's points
 * up in that record. A group of components then counts as a symbol, as a part of one, or as a
 * mixture. Labels are positions in the glyph list, which the caller maps back to classes.
 */
#include "tools/models_printed/printed.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <lodepng.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "math/parser/meparser.h"
#include "math/sample/sample_offline.h"
#include "math/service/base64.h"
#include "math/service/handconfig.h"
#include "math/symrec/symrec.h"

namespace modelsprinted {

namespace {

// Takes ASCII letters only, since the else branch treats everything else as a capital. The italic
// small h sits at 0x210E because Unicode leaves its place in the math italic run, 0x1D455,
// unassigned.
PrintedClass latin(char c) {
  unsigned it;
  if (c >= 'a' && c <= 'z')
    it = c == 'h' ? 0x210E : 0x1D44E + (unsigned)(c - 'a');
  else
    it = 0x1D434 + (unsigned)(c - 'A');
  return {std::string(1, c), (unsigned)c, it};
}

// Codes outside the small Greek range, such as \Delta, get italic 0, meaning no italic form.
// Within it the offset carries over: \pi is 0x3C0, 15 after alpha, so its italic is 0x1D70B.
PrintedClass greek(const char* name, unsigned code) {
  // Lower-case Greek has math italic forms in the order of its block.
  unsigned it = code >= 0x3B1 && code <= 0x3C9 ? 0x1D6FC + (code - 0x3B1) : 0;
  return {name, code, it};
}

// The order is part of the trained model: a position here is the class index that output_of in
// models_printed.cpp turns into a network output, and the class map is written in the same order.
// With 62 digits and letters first, index 67 is "lbracket" (output 68) and index 68 is "rbracket"
// (output 70), around the second "none" at 69. Inserting or moving an entry therefore needs a
// retrained network.
std::vector<PrintedClass> make_classes() {
  std::vector<PrintedClass> v;
  for (char c = '0'; c <= '9'; c++) v.push_back({std::string(1, c), (unsigned)c, 0});
  for (char c = 'a'; c <= 'z'; c++) v.push_back(latin(c));
  for (char c = 'A'; c <= 'Z'; c++) v.push_back(latin(c));
  const PrintedClass ops[] = {
      {"+", 0x2B, 0},         {"-", 0x2212, 0},       {"equal", 0x3D, 0},
      {"lpar", 0x28, 0},      {"rpar", 0x29, 0},      {"lbracket", 0x5B, 0},
      {"rbracket", 0x5D, 0},  {"lbrace", 0x7B, 0},    {"rbrace", 0x7D, 0},
      {"|", 0x7C, 0},         {"!", 0x21, 0},         {"comma", 0x2C, 0},
      {"\\div", 0xF7, 0},     {"\\times", 0xD7, 0},   {"\\pm", 0xB1, 0},
      {"\\lt", 0x3C, 0},      {"\\gt", 0x3E, 0},      {"\\leq", 0x2264, 0},
      {"\\geq", 0x2265, 0},   {"\\neq", 0x2260, 0},   {"\\int", 0x222B, 0},
      {"\\sum", 0x2211, 0},   {"\\sqrt", 0x221A, 0},  {"\\infty", 0x221E, 0},
      {"\\rightarrow", 0x2192, 0}, {"\\in", 0x2208, 0},
  };
  for (const PrintedClass& c : ops) v.push_back(c);
  v.push_back(greek("\\alpha", 0x3B1));
  v.push_back(greek("\\beta", 0x3B2));
  v.push_back(greek("\\gamma", 0x3B3));
  v.push_back(greek("\\delta", 0x3B4));
  v.push_back(greek("\\theta", 0x3B8));
  v.push_back(greek("\\lambda", 0x3BB));
  v.push_back(greek("\\mu", 0x3BC));
  v.push_back(greek("\\pi", 0x3C0));
  v.push_back(greek("\\sigma", 0x3C3));
  v.push_back(greek("\\phi", 0x3C6));
  v.push_back(greek("\\epsilon", 0x3B5));
  v.push_back(greek("\\Delta", 0x394));
  v.push_back(greek("\\Omega", 0x3A9));
  return v;
}

// Ink coverage of one glyph, w bytes per row without padding; top counts upwards from the
// baseline, as FreeType reports it.
struct Bitmap {
  int left, top, w, h;
  std::vector<unsigned char> cover;
};

}  // namespace

// Built on first use; C++ makes this initialisation thread-safe, which matters because the fonts
// are rendered in parallel.
const std::vector<PrintedClass>& printed_classes() {
  static const std::vector<PrintedClass> classes = make_classes();
  return classes;
}

// Inverse of the italic codes given by latin and greek; 0 means the code is not one of them.
unsigned plain_of_italic(unsigned code) {
  if (code == 0x210E) return 'h';
  if (code >= 0x1D434 && code <= 0x1D44D) return 'A' + (code - 0x1D434);
  if (code >= 0x1D44E && code <= 0x1D467) return 'a' + (code - 0x1D44E);
  if (code >= 0x1D6FC && code <= 0x1D714) return 0x3B1 + (code - 0x1D6FC);
  return 0;
}

// If the main face fails to open, face_ is not set and render returns false. A failing italic face
// is not reported; the font then just has no fallback for italic codes.
Font::Font(const std::string& path, const std::string& italic) : italicPath_(italic) {
  FT_Library lib;
  if (FT_Init_FreeType(&lib)) return;
  lib_ = lib;
  FT_Face face;
  if (FT_New_Face(lib, path.c_str(), 0, &face)) return;
  face_ = face;
  if (!italic.empty() && !FT_New_Face(lib, italic.c_str(), 0, &face)) italic_ = face;
}

// Faces go before the library, because FT_Done_FreeType also frees the faces still open in it.
Font::~Font() {
  if (italic_) FT_Done_Face((FT_Face)italic_);
  if (face_) FT_Done_Face((FT_Face)face_);
  if (lib_) FT_Done_FreeType((FT_Library)lib_);
}

// The main face wins if it has the math italic code itself. Otherwise the italic text face is
// asked for the plain letter: 0x1D44E becomes 'a' there, and *mapped tells the caller which code
// to load.
void* Font::face_for(unsigned code, unsigned* mapped) const {
  *mapped = code;
  if (face_ && FT_Get_Char_Index((FT_Face)face_, code) != 0) return face_;
  unsigned plain = plain_of_italic(code);
  if (italic_ && plain && FT_Get_Char_Index((FT_Face)italic_, plain) != 0) {
    *mapped = plain;
    return italic_;
  }
  return nullptr;
}

bool Font::has(unsigned code) const {
  unsigned mapped;
  return face_for(code, &mapped) != nullptr;
}

// All or nothing: one glyph that is missing, blank or not an outline makes the whole line fail,
// after which make_lines draws the symbols singly. Glyphs are first rasterised and positioned
// relative to the baseline, then painted once the extent of the line is known.
bool Font::render(const std::vector<Placed>& glyphs, Rendering* out, const Style& style) const {
  if (!face_ || glyphs.empty()) return false;
  FT_Matrix m;
  double ca = std::cos(style.angle), sa = std::sin(style.angle);
  // Rotation after shear, in FreeType's y-up frame.
  m.xx = (FT_Fixed)std::lround(ca * 65536);
  // The entries are the product rotation times shear in 16.16 fixed point, so 65536 stands for 1.
  m.xy = (FT_Fixed)std::lround((ca * style.shear - sa) * 65536);
  m.yx = (FT_Fixed)std::lround(sa * 65536);
  m.yy = (FT_Fixed)std::lround((sa * style.shear + ca) * 65536);
  std::vector<Bitmap> bms;
  std::vector<int> xs, ys;
  int pen = 0;
  int minx = 0, miny = 0, maxx = 0, maxy = 0;
  for (size_t i = 0; i < glyphs.size(); i++) {
    const Placed& g = glyphs[i];
    unsigned code;
    FT_Face face = (FT_Face)face_for(g.code, &code);
    if (!face || FT_Set_Pixel_Sizes(face, 0, (FT_UInt)g.size)) return false;
    // Offsets are in 1/64 pixel; dy is negated because FreeType's y axis points up while the
    // picture's points down.
    FT_Vector delta{(FT_Pos)std::lround(style.dx * 64), (FT_Pos)std::lround(-style.dy * 64)};
    FT_Set_Transform(face, &m, &delta);
    FT_Error e = FT_Load_Char(face, code, FT_LOAD_NO_BITMAP);
    // The transform stays with the face, so it is reset before any return can leave it behind for
    // later loads.
    FT_Set_Transform(face, nullptr, nullptr);
    if (e || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return false;
    // bold is a share of the em: 0.03 at size 40 gives 77 units of 1/64 pixel, about 1.2 pixels.
    if (style.bold != 0 &&
        FT_Outline_Embolden(&face->glyph->outline, (FT_Pos)std::lround(style.bold * g.size * 64)))
      return false;
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL)) return false;
    FT_Bitmap& b = face->glyph->bitmap;
    if (b.width == 0 || b.rows == 0 || b.pixel_mode != FT_PIXEL_MODE_GRAY) return false;
    Bitmap bm{face->glyph->bitmap_left, face->glyph->bitmap_top, (int)b.width, (int)b.rows,
              {}};
    bm.cover.resize((size_t)bm.w * bm.h);
    // Rows in FreeType's buffer are pitch bytes apart, which can exceed the width, so they are
    // copied one by one.
    for (int y = 0; y < bm.h; y++)
      for (int x = 0; x < bm.w; x++) bm.cover[(size_t)y * bm.w + x] = b.buffer[y * b.pitch + x];
    if (g.bar > 0) {
      // The bar has the thickness of the glyph's right end, at least 5 %
      // of the size, and joins it.
      int t = 0;
      while (t < bm.h && bm.cover[(size_t)t * bm.w + bm.w - 1] >= 128) t++;
      // t counts the dark pixels running down from the top of the last column. At size 40 the bar
      // gets at least 2 rows, and never more than the bitmap has.
      t = std::min(bm.h, std::max(t, std::max(1, (int)std::lround(0.05 * g.size))));
      int w = bm.w + g.bar;
      std::vector<unsigned char> wide((size_t)w * bm.h, 0);
      for (int y = 0; y < bm.h; y++)
        for (int x = 0; x < w; x++)
          wide[(size_t)y * w + x] = x < bm.w ? bm.cover[(size_t)y * bm.w + x] : y < t ? 255 : 0;
      bm.w = w;
      bm.cover.swap(wide);
    }
    if (i > 0) pen += g.gap;
    // The pen follows the ink edge, not the font's advance width, so gap is the distance between
    // ink boxes. A negative left bearing is cut to 0 to keep that distance. A bar counts as ink,
    // which is why make_lines uses a negative gap to put the next symbol under it.
    int x0 = pen + std::max(0, bm.left), y0 = g.shift - bm.top;
    if (i == 0 || x0 < minx) minx = x0;
    if (i == 0 || y0 < miny) miny = y0;
    if (i == 0 || x0 + bm.w > maxx) maxx = x0 + bm.w;
    if (i == 0 || y0 + bm.h > maxy) maxy = y0 + bm.h;
    xs.push_back(x0);
    ys.push_back(y0);
    pen = x0 + bm.w;
    bms.push_back(std::move(bm));
  }
  const int margin = 6;
  out->width = maxx - minx + 2 * margin;
  out->height = maxy - miny + 2 * margin;
  out->grey.assign((size_t)out->width * out->height, 255);
  out->owner.assign(out->grey.size(), -1);
  std::vector<unsigned char> best(out->grey.size(), 0);
  for (size_t i = 0; i < bms.size(); i++) {
    const Bitmap& bm = bms[i];
    for (int y = 0; y < bm.h; y++)
      for (int x = 0; x < bm.w; x++) {
        unsigned char c = bm.cover[(size_t)y * bm.w + x];
        if (!c) continue;
        size_t o = (size_t)(ys[i] - miny + margin + y) * out->width + (xs[i] - minx + margin + x);
        // Where glyphs overlap, the stronger coverage takes both the grey value and the ownership;
        // on a tie the earlier glyph keeps the pixel.
        if (c > best[o]) {
          best[o] = c;
          out->owner[o] = (int)i;
          out->grey[o] = (unsigned char)(255 - c);
        }
      }
  }
  return true;
}

// Returns "" when encoding fails, which label_candidates answers with an empty list.
std::string png_base64(const Rendering& r) {
  std::vector<unsigned char> png;
  if (lodepng::encode(png, r.grey, (unsigned)r.width, (unsigned)r.height, LCT_GREY, 8)) return "";
  return base64_encode(png.data(), (unsigned)png.size());
}

std::vector<Candidate> label_candidates(const Rendering& r, HandConfig* config) {
  std::vector<Candidate> out;
  std::string text = png_base64(r);
  if (text.empty()) return out;
  std::string neutral;
  // Means of 0 and deviations of 1, in the layout of the statistics text, keep the regions in
  // plain pixel values; the real statistics are computed from these regions later.
  for (int i = 0; i < 450; i++) neutral += i < 225 ? "0 " : "1 ";
  SampleOffline s(text.c_str(), neutral.c_str());
  int n = s.nPrimitives();
  if (n == 0) return out;
  // The sample may hold the picture enlarged; at scale 2 a point at x 37 belongs to rendered
  // column 18. The minimum of 1 avoids dividing by zero.
  int scale = std::max(1, s.width / r.width);

  // Owner of each component: the glyph with at least 90 % of its ink;
  // -1 for a component mixing glyphs. A glyph whose ink lies in another's
  // component has no exact candidate.
  std::vector<int> owner(n, -1);
  std::vector<bool> touched(64, false);
  int nGlyphs = 0;
  for (int o : r.owner) nGlyphs = std::max(nGlyphs, o + 1);
  touched.assign(nGlyphs, false);
  std::vector<std::vector<int>> comps(nGlyphs);
  for (int c = 0; c < n; c++) {
    std::map<int, int> hist;
    const std::vector<Punto>& pts = s.getConnectedComponent(c)->points;
    for (const Punto& p : pts) {
      int x = (int)p.x / scale, y = (int)p.y / scale;
      hist[r.owner[(size_t)y * r.width + x]]++;
    }
    int top = -1, topCount = 0;
    for (const auto& h : hist)
      if (h.second > topCount) {
        top = h.first;
        topCount = h.second;
      }
    // Of 50 points, 45 from one glyph are enough and 44 are not. Background pixels (-1) count in
    // the total but can't own a component.
    if (top >= 0 && topCount * 10 >= (int)pts.size() * 9) {
      owner[c] = top;
      comps[top].push_back(c);
    }
    // Even one pixel in a component the glyph does not own marks it as touched; in a component
    // without an owner this holds for every glyph there.
    for (const auto& h : hist)
      if (h.first >= 0 && h.first != owner[c]) touched[h.first] = true;
  }

  s.detRefSymbol();
  s.compute_primitives_distances(s.ref_width, s.ref_height);
  std::vector<std::vector<int>> sets;
  for (int i = 0; i < n; i++) sets.push_back({i});
  int maxP = std::min(config->maxPrimitives, n);
  for (int i = 1; i < n; i++)
    for (int j = 2; j <= maxP; j++) {
      // The map drops duplicate sets within one call; single components were already added above.
      std::map<std::vector<int>, bool> found;
      candidate_sets(&s, i, j, config->maxNeighbourDist, &found);
      for (const auto& f : found) sets.push_back(f.first);
    }

  for (const std::vector<int>& set : sets) {
    int g = owner[set[0]];
    // One component of another glyph, or without an owner, makes the whole set a mixture.
    for (int p : set)
      if (owner[p] != g || g < 0) g = kNoneApart;
    Candidate c;
    c.prims = set;
    if (g >= 0) {
      std::vector<int> mine = comps[g];
      std::vector<int> sorted = set;
      std::sort(sorted.begin(), sorted.end());
      // comps was filled in ascending order, so sorting the set is enough to compare them. For an
      // "i" made of components 3 and 4, {4, 3} is the symbol and {3} alone is kNonePart.
      if (sorted == mine) {
        // Some of this glyph's ink lies in a component it does not own, so the set is neither the
        // full symbol nor a clear non-symbol and is left out.
        if (touched[g]) continue;
        c.label = g;
      } else {
        c.label = kNonePart;
      }
    } else {
      c.label = kNoneApart;
    }
    SegmentHyp seg;
    SymRec::buildSegment(&s, &set, &seg);
    c.region.resize(225);
    s.getRegion(c.region.data(), &seg);
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace modelsprinted
