#include "tools/models_online/corpus.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "math/sample/sample_online.h"
#include "tools/data/synth.h"

namespace modelsonline {

using tooldata::InkPoint;
using tooldata::InkStroke;

Item item_from_expression(const tooldata::Expression& e) {
  Item it;
  it.source = e.file;
  it.writer = e.writer;
  for (const auto& t : e.traces) it.strokes.push_back(t.points);
  for (const auto& s : e.symbols) {
    if (s.class_name.empty() || s.strokes.empty()) continue;
    ItemSymbol sym;
    sym.cls = s.class_name;
    sym.strokes = s.strokes;
    std::sort(sym.strokes.begin(), sym.strokes.end());
    sym.strokes.erase(std::unique(sym.strokes.begin(), sym.strokes.end()),
                      sym.strokes.end());
    bool valid = true;
    for (int k : sym.strokes)
      if (k < 0 || k >= (int)it.strokes.size()) valid = false;
    if (valid) it.symbols.push_back(sym);
  }
  return it;
}

namespace {

struct Box {
  double x1 = DBL_MAX, y1 = DBL_MAX, x2 = -DBL_MAX, y2 = -DBL_MAX;
  void add(const InkStroke& s) {
    for (const InkPoint& p : s) {
      x1 = std::min(x1, p.x);
      y1 = std::min(y1, p.y);
      x2 = std::max(x2, p.x);
      y2 = std::max(y2, p.y);
    }
  }
  bool empty() const { return x1 > x2; }
};

Box symbol_box(const Item& item, const ItemSymbol& s) {
  Box b;
  for (int k : s.strokes) b.add(item.strokes[k]);
  return b;
}

}  // namespace

double median_symbol_height(const Item& item) {
  std::vector<double> hs;
  for (const auto& s : item.symbols) {
    Box b = symbol_box(item, s);
    if (!b.empty()) hs.push_back(b.y2 - b.y1);
  }
  if (hs.empty()) return 1;
  std::sort(hs.begin(), hs.end());
  double h = hs[hs.size() / 2];
  return h > 0 ? h : 1;
}

Item replace_symbol(const Item& base, int replace, const std::string& cls,
                    const std::vector<InkStroke>& ink, double scale) {
  const ItemSymbol& old = base.symbols[replace];
  Box target = symbol_box(base, old);
  Box src;
  for (const auto& s : ink) src.add(s);
  double cx = (target.x1 + target.x2) / 2, cy = (target.y1 + target.y2) / 2;
  double sx = (src.x1 + src.x2) / 2, sy = (src.y1 + src.y2) / 2;

  std::vector<bool> removed(base.strokes.size(), false);
  for (int k : old.strokes) removed[k] = true;
  int insertAt = old.strokes.front();

  Item out;
  out.source = base.source;
  out.writer = base.writer;
  std::vector<int> newIndex(base.strokes.size(), -1);
  ItemSymbol added;
  added.cls = cls;
  added.synthetic = true;
  for (int k = 0; k <= (int)base.strokes.size(); k++) {
    if (k == insertAt) {
      for (const auto& s : ink) {
        InkStroke t;
        for (const InkPoint& p : s) {
          InkPoint q;
          q.x = cx + (p.x - sx) * scale;
          q.y = cy + (p.y - sy) * scale;
          t.push_back(q);
        }
        if (t.empty()) continue;
        added.strokes.push_back((int)out.strokes.size());
        out.strokes.push_back(t);
      }
    }
    if (k == (int)base.strokes.size()) break;
    if (removed[k]) continue;
    newIndex[k] = (int)out.strokes.size();
    out.strokes.push_back(base.strokes[k]);
  }
  for (int i = 0; i < (int)base.symbols.size(); i++) {
    if (i == replace) continue;
    ItemSymbol s = base.symbols[i];
    bool keep = true;
    for (int& k : s.strokes) {
      k = newIndex[k];
      if (k < 0) keep = false;
    }
    if (keep) out.symbols.push_back(s);
  }
  out.symbols.push_back(added);
  return out;
}

bool synthesize_items(tooldata::GlyphLibrary& library, const std::string& cls,
                      const std::vector<Item>& bases, int count, uint64_t seed,
                      std::vector<Item>* out, std::string* error) {
  if (bases.empty()) {
    *error = "no base expressions";
    return false;
  }
  tooldata::SynthRandom rnd(seed);
  tooldata::SynthOptions opt;
  for (int n = 0; n < count; n++) {
    const Item* base = nullptr;
    for (int tries = 0; tries < 20 && !base; tries++) {
      const Item& b = bases[rnd.next() % bases.size()];
      if (!b.symbols.empty() && b.strokes.size() < 40) base = &b;
    }
    if (!base) continue;
    std::vector<InkStroke> ink;
    if (!tooldata::synthesize_class(library, cls, rnd.next(), opt, &ink, error)) return false;
    if (ink.empty()) continue;
    int replace = (int)(rnd.next() % base->symbols.size());
    // A capital of the stroke fonts is 21 glyph units tall; handwritten
    // symbols of an expression are about as tall as their median.
    double scale = median_symbol_height(*base) / (21.0 * opt.unit) * rnd.uniform(0.8, 1.2);
    out->push_back(replace_symbol(*base, replace, cls, ink, scale));
  }
  return true;
}

Item distort_symbols(const Item& item, const Distortion& d, uint64_t seed) {
  Item out = item;
  tooldata::SynthRandom rnd(seed);
  for (const auto& sym : item.symbols) {
    Box b = symbol_box(item, sym);
    double cx = (b.x1 + b.x2) / 2, cy = (b.y1 + b.y2) / 2;
    double a = rnd.uniform(-d.rotation, d.rotation);
    double s = 1 + rnd.uniform(-d.scale, d.scale);
    double r = 1 + rnd.uniform(-d.aspect, d.aspect);
    double h = rnd.uniform(-d.shear, d.shear);
    double ca = std::cos(a), sa = std::sin(a);
    for (int k : sym.strokes)
      for (InkPoint& p : out.strokes[k]) {
        double x = p.x - cx, y = p.y - cy;
        x = (x + h * y) * s * r;
        y = y * s / r;
        p.x = cx + ca * x - sa * y;
        p.y = cy + sa * x + ca * y;
      }
  }
  return out;
}

SampleOnline* make_sample(const Item& item) {
  std::string text = tooldata::ink_text(item.strokes);
  SampleOnline* s = new SampleOnline(text.c_str());
  if (s->nPrimitives() != (int)item.strokes.size()) {
    delete s;
    return nullptr;
  }
  s->detRefSymbol();
  s->compute_primitives_distances(s->ref_width, s->ref_height);
  return s;
}

}  // namespace modelsonline
