/*
 * Lays out an expression tree with the glyphs of one font and paints it as a grey image. Layout is
 * recursive: each construct lays out its children first, places their boxes with put and measures
 * the result with fit, and render paints the outermost box. Box positions are relative to the left
 * edge and the baseline, with y growing downwards. A failure at any depth ends the whole layout
 * and passes its reason up through why. The trees come from a dataset's truth or from MathML text.
 * The font face and the glyph cache are changed even by the const render, so calls on one
 * PrintedLayout must not overlap.
 */
#include "tools/evaluate/printed_layout.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>

#include <rapidxml.hpp>

#include "bench/recognition/worker_session.h"
#include "tools/data/labels.h"

namespace evaluate {

namespace {

// Ink of a box: a glyph's coverage or a solid rule, placed relative to the
// box origin (left edge, on the baseline; y grows downwards).
struct Ink {
  int x = 0, y = 0, w = 0, h = 0;
  std::vector<unsigned char> cover;  // empty: solid rule
};

// A laid-out piece: width, height above and depth below the baseline.
struct Box {
  // asc and desc are signed. A glyph with its top 20 pixels and its bottom 8 pixels above the
  // baseline has asc 20 and desc -8, so asc + desc is still its height, 12.
  int w = 0, asc = 0, desc = 0;
  std::vector<Ink> ink;
  bool fence = false;  // a stretchable fence glyph of a row
  std::string cls;     // leaf class, for spacing and fence matching
};

// Copies only the ink. The extents of dst stay as they were, so fit must be called after the last
// put.
void put(Box *dst, const Box &src, int dx, int dy) {
  for (Ink i : src.ink) {
    i.x += dx;
    i.y += dy;
    dst->ink.push_back(std::move(i));
  }
}

// Extents of a box from its ink.
void fit(Box *b) {
  // A box without ink keeps the extents it had, since there is nothing to measure.
  if (b->ink.empty())
    return;
  int minx = b->ink[0].x, maxx = minx, top = b->ink[0].y, bottom = top;
  for (const Ink &i : b->ink) {
    minx = std::min(minx, i.x);
    maxx = std::max(maxx, i.x + i.w);
    top = std::min(top, i.y);
    bottom = std::max(bottom, i.y + i.h);
  }
  // Moves the ink so that its left edge is at x = 0. The vertical position stays, because y = 0
  // must remain the baseline.
  for (Ink &i : b->ink)
    i.x -= minx;
  b->w = maxx - minx;
  b->asc = -top;
  b->desc = bottom;
}

Ink rule(int x, int y, int w, int h) {
  Ink i;
  i.x = x;
  i.y = y;
  // At least one pixel each way, so a thin rule at a small size does not vanish.
  i.w = std::max(1, w);
  i.h = std::max(1, h);
  return i;
}

int px(double v) { return (int)std::lround(v); }

bool is_row(const std::string &tag) {
  return tag == "math" || tag == "mrow" || tag == "mstyle" || tag == "mpadded" ||
         tag == "semantics";
}

bool is_leaf(const std::string &tag) {
  return tag == "mi" || tag == "mn" || tag == "mo" || tag == "mtext" || tag == "ms";
}

// Operators and relations get a wider space on both sides.
bool is_spaced(const std::string &cls) {
  static const char *ops[] = {"+",      "-",      "equal",   "\\pm", "\\times", "\\div",
                              "\\lt",   "\\gt",   "\\leq",   "\\geq", "\\neq", "\\in",
                              "\\rightarrow", "\\cdot"};
  for (const char *o : ops)
    if (cls == o)
      return true;
  return false;
}

// Returns null for anything but an opening fence, so callers also use it to test whether a class
// opens a pair.
const char *closing_fence(const std::string &cls) {
  if (cls == "lpar")
    return "rpar";
  if (cls == "lbracket")
    return "rbracket";
  if (cls == "lbrace")
    return "rbrace";
  return nullptr;
}

// Symbols outside the printed classes that are still drawn (the classifier
// may not know them: they count as errors, not as undrawable).
const std::map<std::string, std::vector<unsigned>> &extra_glyphs() {
  // Function names list several code points, which leaf sets side by side as one item: \sin draws
  // s, i and n.
  static const std::map<std::string, std::vector<unsigned>> m = {
      {"dot", {0x2E}},        {"colon", {0x3A}},      {"semicolon", {0x3B}},
      {"dbar", {0x2F}},
      {"\\ldots", {0x2026}}, {"\\cdots", {0x22EF}}, {"cdots", {0x22EF}},
      {"\\cdot", {0x22C5}},  {"\\prime", {0x2032}}, {"\\forall", {0x2200}},
      {"\\exists", {0x2203}}, {"\\partial", {0x2202}}, {"\\nabla", {0x2207}},
      {"\\prod", {0x220F}},  {"\\approx", {0x2248}}, {"\\equiv", {0x2261}},
      {"\\subset", {0x2282}}, {"\\supset", {0x2283}}, {"\\subseteq", {0x2286}},
      {"\\supseteq", {0x2287}}, {"\\cap", {0x2229}}, {"\\cup", {0x222A}},
      {"\\Rightarrow", {0x21D2}}, {"\\leftarrow", {0x2190}}, {"\\emptyset", {0x2205}},
      {"\\kappa", {0x3BA}},  {"\\nu", {0x3BD}},     {"\\rho", {0x3C1}},
      {"\\chi", {0x3C7}},    {"\\omega", {0x3C9}},  {"\\zeta", {0x3B6}},
      {"\\eta", {0x3B7}},    {"\\xi", {0x3BE}},     {"\\tau", {0x3C4}},
      {"\\psi", {0x3C8}},    {"\\Gamma", {0x393}},  {"\\Lambda", {0x39B}},
      {"\\Theta", {0x398}},  {"\\Sigma", {0x3A3}},  {"\\Phi", {0x3A6}},
      {"\\Psi", {0x3A8}},    {"\\Pi", {0x3A0}},
      {"\\sin", {'s', 'i', 'n'}}, {"\\cos", {'c', 'o', 's'}}, {"\\tan", {'t', 'a', 'n'}},
      {"\\log", {'l', 'o', 'g'}}, {"\\lim", {'l', 'i', 'm'}},
  };
  return m;
}

} // namespace

struct PrintedLayout::Impl {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  // Keyed by code point and pixel size. Glyphs that failed are kept as boxes without ink, so the
  // font is not asked for them again.
  std::map<std::pair<unsigned, int>, Box> cache;
  // Points into the list returned by printed_classes(), which must outlive this object.
  std::map<std::string, const modelsprinted::PrintedClass *> classes;

  // One glyph at a pixel size; false when the font lacks it or it draws
  // nothing.
  bool glyph(unsigned code, int size, Box *out) {
    auto key = std::make_pair(code, size);
    auto it = cache.find(key);
    if (it != cache.end()) {
      *out = it->second;
      return !out->ink.empty();
    }
    Box b;
    // Index 0 means the font has no such glyph; without this test its placeholder would be drawn.
    // The other two FreeType calls return 0 on success, hence the negations.
    if (FT_Get_Char_Index(face, code) != 0 && !FT_Set_Pixel_Sizes(face, 0, (FT_UInt)size) &&
        !FT_Load_Char(face, code, FT_LOAD_RENDER)) {
      FT_Bitmap &bm = face->glyph->bitmap;
      // A blank glyph such as a space has no pixels and counts as a failure, as does a bitmap that
      // is not grey.
      if (bm.width > 0 && bm.rows > 0 && bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
        Ink i;
        i.w = (int)bm.width;
        i.h = (int)bm.rows;
        // FreeType gives the distance from the baseline up to the top row, while y grows downwards
        // here, so the sign is turned.
        i.y = -face->glyph->bitmap_top;
        i.cover.resize((size_t)i.w * i.h);
        // Rows in the FreeType buffer are pitch bytes apart, which can be more than the width; the
        // copy drops that padding.
        for (int y = 0; y < i.h; y++)
          for (int x = 0; x < i.w; x++)
            i.cover[(size_t)y * i.w + x] = bm.buffer[y * bm.pitch + x];
        b.ink.push_back(std::move(i));
        fit(&b);
      }
    }
    cache[key] = b;
    *out = b;
    return !b.ink.empty();
  }

  // Code points of a leaf: a printed class (math italic for identifiers
  // when the font has it), a symbol drawn apart, or each character of a
  // text (joined digits or letters) whose characters all are classes.
  bool codes(const MathTree &leaf, std::vector<unsigned> *out, std::string *why) {
    auto c = classes.find(leaf.cls);
    if (c != classes.end()) {
      unsigned it = c->second->italic;
      // Italic is used only for mi leaves whose class has an italic code point that the font
      // contains; otherwise the upright form is taken.
      bool italic = leaf.tag == "mi" && it && FT_Get_Char_Index(face, it) != 0;
      *out = {italic ? it : c->second->upright};
      return true;
    }
    auto e = extra_glyphs().find(leaf.cls);
    if (e != extra_glyphs().end()) {
      *out = e->second;
      return true;
    }
    // Neither table knows the class, so the text is spelled out character by character: "25"
    // becomes the glyphs for 2 and 5. A text of one character has nothing to split and is reported
    // as an unknown symbol.
    out->clear();
    for (char ch : leaf.text) {
      auto one = classes.find(tooldata::map_label(std::string(1, ch), false));
      if (leaf.text.size() < 2 || one == classes.end()) {
        *why = "symbol " + leaf.cls;
        return false;
      }
      out->push_back(one->second->upright);
    }
    return !out->empty();
  }

  bool leaf(const MathTree &n, int size, Box *out, std::string *why) {
    std::vector<unsigned> cs;
    if (!codes(n, &cs, why))
      return false;
    Box b;
    int x = 0;
    for (unsigned code : cs) {
      Box g;
      if (!glyph(code, size, &g)) {
        *why = "glyph " + n.cls;
        return false;
      }
      put(&b, g, x, 0);
      // The gap is 6 % of the size but at least 2 pixels: 2 at size 40, 6 at size 100. The gap
      // after the last glyph does not widen the box, because fit measures ink only.
      x += g.w + std::max(2, px(0.06 * size));
    }
    fit(&b);
    b.cls = n.cls;
    // Only a single glyph can be a fence, since stretch replaces the whole box with one larger
    // glyph.
    b.fence = cs.size() == 1 && (closing_fence(n.cls) || n.cls == "rpar" ||
                                 n.cls == "rbracket" || n.cls == "rbrace");
    *out = b;
    return true;
  }

  // Elements of a row with nested rows taken inline.
  void flatten(const MathTree &n, std::vector<const MathTree *> *items) {
    // Bringing nested rows up to one level lets a fence inside an inner mrow find its partner
    // outside it. An mfenced element is not a row here and stays one item.
    for (const MathTree &c : n.children)
      if (is_row(c.tag))
        flatten(c, items);
      else
        items->push_back(&c);
  }

  // A fence glyph stretched over the ink from row item a to item b.
  void stretch(std::vector<Box> *items, size_t at, size_t a, size_t b, int size) {
    int asc = 0, desc = 0;
    for (size_t k = a; k <= b && k < items->size(); k++) {
      asc = std::max(asc, (*items)[k].asc);
      desc = std::max(desc, (*items)[k].desc);
    }
    Box &f = (*items)[at];
    // The height to reach is that of the content plus 10 % of the font size.
    int want = asc + desc + px(0.1 * size);
    // A fence that is at most 15 % too short stays as it is: one of 40 pixels is kept for a wanted
    // height of up to 46.
    if (want <= (f.asc + f.desc) * 23 / 20)
      return;
    std::string cls = f.cls;
    int s = size;
    Box g = f;
    // Glyph height does not follow the pixel size exactly, so the second round corrects the first
    // from the measured height. The size never shrinks and stops at eight times the normal one. If
    // a glyph fails, the old fence remains.
    for (int round = 0; round < 2; round++) {
      int h = std::max(1, g.asc + g.desc);
      s = std::min(8 * size, std::max(s, px((double)s * want / h)));
      if (!glyph(fence_code(cls), s, &g))
        return;
    }
    // Centred on the content.
    int mid = (desc - asc) / 2, gmid = (g.desc - g.asc) / 2;
    Box moved;
    put(&moved, g, 0, mid - gmid);
    fit(&moved);
    // Boxes from glyph carry no class or fence mark, so both are set again on the replacement.
    moved.cls = cls;
    moved.fence = true;
    f = moved;
  }

  unsigned fence_code(const std::string &cls) {
    auto c = classes.find(cls);
    return c == classes.end() ? 0 : c->second->upright;
  }

  bool row(const std::vector<const MathTree *> &elems, int size, Box *out, std::string *why) {
    // All items are laid out before any fence is stretched, because stretching needs the height of
    // what lies between the fences.
    std::vector<Box> items(elems.size());
    for (size_t i = 0; i < elems.size(); i++)
      if (!layout(*elems[i], size, &items[i], why))
        return false;
    // Fences of a pair grow to the height of what they enclose, innermost
    // pairs first.
    std::vector<size_t> open;
    // The stack holds the positions of fences still open. A closing fence that does not match the
    // last open one is left at its normal size and the open one stays on the stack.
    for (size_t i = 0; i < items.size(); i++) {
      if (!items[i].fence)
        continue;
      if (closing_fence(items[i].cls)) {
        open.push_back(i);
      } else if (!open.empty() && closing_fence(items[open.back()].cls) == items[i].cls) {
        size_t o = open.back();
        open.pop_back();
        // An empty pair such as "()" has nothing to grow to.
        if (i > o + 1) {
          stretch(&items, o, o + 1, i - 1, size);
          stretch(&items, i, o + 1, i - 1, size);
        }
      }
    }
    Box b;
    int x = 0;
    for (size_t i = 0; i < items.size(); i++) {
      if (i > 0) {
        bool wide = is_spaced(items[i].cls) || is_spaced(items[i - 1].cls) ||
                    items[i - 1].cls == "comma";
        // At size 40 the gap is 10 pixels next to an operator or after a comma, and 4 elsewhere.
        x += std::max(2, px((wide ? 0.25 : 0.1) * size));
      }
      put(&b, items[i], x, 0);
      x += items[i].w;
    }
    fit(&b);
    // A row of one item keeps that item's class, so an mfenced with empty fences around a plus
    // still gets operator spacing in the row outside.
    if (items.size() == 1)
      b.cls = items[0].cls;
    *out = b;
    return true;
  }

  // Nested scripts shrink from 40 to 28, 20, 14, 10 and then stay at 8, the smallest size.
  int script_size(int size) const { return std::max(8, px(0.7 * size)); }

  bool scripts(const MathTree &n, int size, Box *out, std::string *why) {
    bool under = n.tag == "munder" || n.tag == "mover" || n.tag == "munderover";
    // The base plus one or two scripts; any other number of children is refused before a child is
    // accessed.
    size_t need = n.tag == "msubsup" || n.tag == "munderover" ? 3 : 2;
    if (n.children.size() != need) {
      *why = n.tag + " with " + std::to_string(n.children.size()) + " children";
      return false;
    }
    Box base, lo, hi;
    int s = script_size(size);
    bool hasLo = n.tag != "msup" && n.tag != "mover";
    bool hasHi = n.tag != "msub" && n.tag != "munder";
    if (!layout(n.children[0], size, &base, why))
      return false;
    // The first script is child 1 whether it is a lower or an upper one; with both, the lower one
    // comes first and moves k on to 2.
    size_t k = 1;
    if (hasLo && !layout(n.children[k++], s, &lo, why))
      return false;
    if (hasHi && !layout(n.children[k], s, &hi, why))
      return false;
    Box b;
    int gap = std::max(2, px(0.1 * size));
    if (under) {
      // All parts are centred on the widest one, so a wide limit below a narrow sign stands out
      // equally on both sides.
      int w = std::max(base.w, std::max(hasLo ? lo.w : 0, hasHi ? hi.w : 0));
      put(&b, base, (w - base.w) / 2, 0);
      if (hasLo)
        put(&b, lo, (w - lo.w) / 2, base.desc + gap + lo.asc);
      if (hasHi)
        put(&b, hi, (w - hi.w) / 2, -base.asc - gap - hi.desc);
    } else {
      put(&b, base, 0, 0);
      int x = base.w + std::max(2, px(0.06 * size));
      // The script baselines follow a tall base. At size 40 a base with asc 28 raises the upper
      // script by 18, one with asc 60 by 48.
      int up = std::max(px(0.45 * size), base.asc - px(0.3 * size));
      int down = std::max(px(0.25 * size), base.desc + px(0.1 * size));
      if (hasLo && hasHi) {
        // Keep the two scripts apart.
        int clash = (hi.desc - up) - (down - lo.asc) + gap;
        if (clash > 0)
          down += clash;
      }
      if (hasLo)
        put(&b, lo, x, down);
      if (hasHi)
        put(&b, hi, x, -up);
    }
    fit(&b);
    *out = b;
    return true;
  }

  // Height above the baseline on which fraction bars are centred.
  int axis(int size) const { return px(0.25 * size); }
  int thickness(int size) const { return std::max(1, px(0.05 * size)); }

  bool fraction(const MathTree &n, int size, Box *out, std::string *why) {
    if (n.children.size() != 2) {
      *why = "mfrac with " + std::to_string(n.children.size()) + " children";
      return false;
    }
    Box num, den;
    if (!layout(n.children[0], size, &num, why) || !layout(n.children[1], size, &den, why))
      return false;
    int t = thickness(size), gap = std::max(2, px(0.15 * size)), over = px(0.1 * size);
    int w = std::max(num.w, den.w) + 2 * over;
    // At size 40 the bar is 2 thick and the axis is at 10, so its top lies at -11. With a gap of 6
    // the numerator's ink ends at -17 and the denominator's begins at -3.
    int barTop = -axis(size) - t / 2;
    Box b;
    b.ink.push_back(rule(0, barTop, w, t));
    put(&b, num, (w - num.w) / 2, barTop - gap - num.desc);
    put(&b, den, (w - den.w) / 2, barTop + t + gap + den.asc);
    fit(&b);
    *out = b;
    return true;
  }

  // Radical glyph stretched to the content, with its overbar; an index
  // (mroot) sits small to the upper left.
  bool root(const MathTree &n, int size, Box *out, std::string *why) {
    Box body, index;
    bool hasIndex = n.tag == "mroot";
    if (hasIndex) {
      if (n.children.size() != 2) {
        *why = "mroot with " + std::to_string(n.children.size()) + " children";
        return false;
      }
      if (!layout(n.children[0], size, &body, why) ||
          !layout(n.children[1], std::max(8, px(0.6 * size)), &index, why))
        return false;
    } else {
      // msqrt may hold several children, so they are wrapped in an mrow and laid out as one row,
      // with its spacing and fence matching.
      MathTree r;
      r.tag = "mrow";
      r.children = n.children;
      if (!layout(r, size, &body, why))
        return false;
    }
    int pad = std::max(2, px(0.12 * size));
    // Padding is added twice, for the space above the content and below it.
    int want = body.asc + body.desc + 2 * pad;
    Box g;
    int s = size;
    // Tries at most three sizes and takes the last glyph even if it is still short. The s + 1
    // makes each round larger when rounding would repeat the size. A 40 pixel glyph for a wanted
    // 60 goes from size 40 to 60.
    for (int round = 0; round < 3; round++) {
      if (!glyph(0x221A, s, &g)) {
        *why = "glyph \\sqrt";
        return false;
      }
      int h = std::max(1, g.asc + g.desc);
      if (h >= want)
        break;
      s = std::min(8 * size, std::max(s + 1, px((double)s * want / h)));
    }
    // Present because glyph returned true, which means the box has ink with coverage.
    const Ink &gi = g.ink[0];
    // The overbar continues the radical's top right end at its thickness.
    int t = 0;
    // Counts the dark pixels from the top of the glyph's last column, where its own bar ends. Half
    // coverage or more counts as dark.
    for (int y = 0; y < gi.h && gi.cover[(size_t)y * gi.w + gi.w - 1] >= 128; y++)
      t++;
    t = std::max(thickness(size), t);
    int top = -body.asc - pad;  // top edge of the overbar
    Box b;
    int left = 0;
    if (hasIndex) {
      // Its foot at 55 % of the radical's height.
      put(&b, index, 0, top + (g.asc + g.desc) * 9 / 20 - index.desc);
      left = index.w + std::max(2, px(0.06 * size));
    }
    // Adding asc sets the top of the glyph level with the top edge of the overbar.
    put(&b, g, left, top + g.asc);
    int bodyX = left + g.w + std::max(2, px(0.1 * size));
    // The bar starts one pixel inside the glyph so that no gap shows at the joint, and runs on
    // past the content by 8 % of the size.
    b.ink.push_back(rule(left + g.w - 1, top, bodyX + body.w + px(0.08 * size) - (left + g.w - 1), t));
    put(&b, body, bodyX, 0);
    fit(&b);
    *out = b;
    return true;
  }

  bool layout(const MathTree &n, int size, Box *out, std::string *why) {
    if (is_leaf(n.tag))
      return leaf(n, size, out, why);
    if (is_row(n.tag) || n.tag == "mfenced") {
      std::vector<const MathTree *> items;
      // Fences given as attributes become mo leaves, so row pairs and stretches them like written
      // ones. They are declared here because items keeps pointers to them until row returns.
      MathTree o, c;
      if (n.tag == "mfenced" && !n.open.empty()) {
        o.tag = "mo";
        o.cls = tooldata::map_label(n.open, false);
        items.push_back(&o);
      }
      flatten(n, &items);
      if (n.tag == "mfenced" && !n.close.empty()) {
        c.tag = "mo";
        c.cls = tooldata::map_label(n.close, false);
        items.push_back(&c);
      }
      // An element with no items, such as an empty mrow, makes the whole expression undrawable
      // rather than leaving a hole.
      if (items.empty()) {
        *why = "empty " + n.tag;
        return false;
      }
      return row(items, size, out, why);
    }
    if (n.tag == "msup" || n.tag == "msub" || n.tag == "msubsup" || n.tag == "munder" ||
        n.tag == "mover" || n.tag == "munderover")
      return scripts(n, size, out, why);
    if (n.tag == "mfrac")
      return fraction(n, size, out, why);
    if (n.tag == "msqrt" || n.tag == "mroot")
      return root(n, size, out, why);
    *why = n.tag;
    return false;
  }
};

// Does not throw on a FreeType failure: face stays null, and callers learn of it through ok().
PrintedLayout::PrintedLayout(const std::string &fontPath) : impl_(new Impl) {
  if (FT_Init_FreeType(&impl_->lib)) {
    impl_->lib = nullptr;
    return;
  }
  if (FT_New_Face(impl_->lib, fontPath.c_str(), 0, &impl_->face))
    impl_->face = nullptr;
  for (const modelsprinted::PrintedClass &c : modelsprinted::printed_classes())
    impl_->classes[c.name] = &c;
}

// The face goes first, because closing the library also destroys the faces that belong to it.
PrintedLayout::~PrintedLayout() {
  if (impl_->face)
    FT_Done_Face(impl_->face);
  if (impl_->lib)
    FT_Done_FreeType(impl_->lib);
}

bool PrintedLayout::ok() const { return impl_->face != nullptr; }

bool PrintedLayout::render(const MathTree &math, int size, modelsprinted::Rendering *out,
                           std::string *why) const {
  *out = modelsprinted::Rendering();
  if (!ok() || size < 4) {
    *why = "no font";
    return false;
  }
  Box b;
  if (!impl_->layout(math, size, &b, why))
    return false;
  if (b.ink.empty()) {
    *why = "no ink";
    return false;
  }
  // A fifth of the size but at least 6 pixels: 8 at size 40, 6 at size 20.
  const int margin = std::max(6, size / 5);
  out->width = b.w + 2 * margin;
  out->height = b.asc + b.desc + 2 * margin;
  std::vector<unsigned char> cover((size_t)out->width * out->height, 0);
  for (const Ink &i : b.ink)
    for (int y = 0; y < i.h; y++)
      for (int x = 0; x < i.w; x++) {
        unsigned char c = i.cover.empty() ? 255 : i.cover[(size_t)y * i.w + x];
        // Turns baseline coordinates into image rows: with asc 30 and a margin of 8, ink at y =
        // -30 starts in row 8.
        size_t o = (size_t)(i.y + b.asc + margin + y) * out->width + (i.x + margin + x);
        // Takes the darker value where ink overlaps, so a glyph's faint edge cannot erase the rule
        // under it.
        cover[o] = std::max(cover[o], c);
      }
  out->grey.resize(cover.size());
  // Coverage is turned round: full ink (255) becomes black (0) and empty paper becomes white
  // (255).
  for (size_t k = 0; k < cover.size(); k++)
    out->grey[k] = (unsigned char)(255 - cover[k]);
  out->owner.assign(cover.size(), -1);
  return true;
}

// Copies the math tree and gives each node a class: first from its symbol group, then from the
// label table by its text, then by the text with a backslash in front, and last the text itself.
// An expression without math gives an empty tag, which layout refuses.
MathTree truth_tree(const tooldata::Expression &e) {
  struct Conv {
    const tooldata::Expression &e;
    MathTree operator()(const tooldata::MathNode &m) const {
      MathTree t;
      t.tag = m.tag;
      t.text = m.text;
      // The index is checked on both sides because a node need not be linked to a symbol.
      if (m.symbol >= 0 && m.symbol < (int)e.symbols.size())
        t.cls = e.symbols[m.symbol].class_name;
      if (t.cls.empty())
        t.cls = tooldata::map_label(m.text, false);
      if (t.cls.empty())
        t.cls = tooldata::map_label("\\" + m.text, false);
      if (t.cls.empty())
        t.cls = m.text;
      for (const tooldata::MathNode &c : m.children)
        t.children.push_back((*this)(c));
      return t;
    }
  };
  MathTree t;
  if (e.has_math)
    t = Conv{e}(e.math);
  return t;
}

namespace {

// Copies an element and its children into a MathTree. The open and close attributes replace the
// default parentheses, and an empty value means no fence on that side.
void from_xml(rapidxml::xml_node<char> *x, MathTree *out) {
  out->tag.assign(x->name(), x->name_size());
  std::string text;
  for (rapidxml::xml_attribute<char> *a = x->first_attribute(); a; a = a->next_attribute()) {
    std::string name(a->name(), a->name_size()), value(a->value(), a->value_size());
    if (name == "open")
      out->open = value;
    else if (name == "close")
      out->close = value;
  }
  for (rapidxml::xml_node<char> *c = x->first_node(); c; c = c->next_sibling()) {
    // Text may come in several pieces, for example plain text and CDATA, so the pieces are joined
    // before trimming.
    if (c->type() == rapidxml::node_data || c->type() == rapidxml::node_cdata) {
      text.append(c->value(), c->value_size());
    } else if (c->type() == rapidxml::node_element) {
      out->children.emplace_back();
      // The pointer stays valid because the recursion adds only to the new child's own children,
      // not to this vector.
      from_xml(c, &out->children.back());
    }
  }
  size_t b = text.find_first_not_of(" \t\r\n"), e = text.find_last_not_of(" \t\r\n");
  text = b == std::string::npos ? "" : text.substr(b, e - b + 1);
  // Text between the children of other elements, usually indentation, is dropped.
  if (is_leaf(out->tag)) {
    out->text = text;
    out->cls = tooldata::map_label(text, false);
    if (out->cls.empty())
      out->cls = tooldata::map_label("\\" + text, false);
    if (out->cls.empty())
      out->cls = text;
  }
}

} // namespace

bool mathml_tree(const std::string &mathml, MathTree *out, std::string *error) {
  // rapidxml parses in place: it needs a writable buffer ending in a zero byte, and its nodes
  // point into it. from_xml copies what it takes, so the tree outlives the buffer.
  std::vector<char> buf(mathml.begin(), mathml.end());
  buf.push_back('\0');
  rapidxml::xml_document<char> doc;
  try {
    // Without this flag rapidxml accepts a closing tag whose name differs from the opening one.
    doc.parse<rapidxml::parse_validate_closing_tags>(buf.data());
  } catch (const rapidxml::parse_error &ex) {
    *error = std::string("malformed MathML: ") + ex.what();
    return false;
  }
  rapidxml::xml_node<char> *root = doc.first_node();
  if (!root) {
    *error = "no MathML element";
    return false;
  }
  *out = MathTree();
  from_xml(root, out);
  return true;
}

// Ends with a newline, as the worker's requests are sent one per line.
std::string printed_request(const std::string &pngBase64) {
  return "{\"input\": " + workersession::json_quote(pngBase64) +
         ", \"input-type\": \"image/png;base64\"}\n";
}

} // namespace evaluate
