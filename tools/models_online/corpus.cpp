/*
 * Turns handwritten expressions into items, which are strokes plus symbols that refer to them by
 * index, and makes further training material from them. New items come from putting synthetic ink
 * in the place of a symbol or from distorting the strokes; make_sample() then builds the
 * recogniser's sample, from which non_symbol_sets() draws stroke groups that are not symbols.
 * Throughout, a symbol's stroke list is kept sorted and without duplicates, and any step that
 * adds, drops, joins or splits strokes has to renumber these lists.
 */
#include "tools/models_online/corpus.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <set>

#include "math/parser/meparser.h"
#include "math/sample/sample_online.h"
#include "tools/data/synth.h"

namespace modelsonline {

using tooldata::InkPoint;
using tooldata::InkStroke;

// Keeps all traces, even those in no symbol, so trace numbers remain usable as stroke indexes.
// Symbols without a class or strokes, or with an index out of range, are dropped.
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
    // Later steps rely on this order: replace_symbol() takes front() as the earliest stroke,
    // merging looks for neighbouring indexes, and non_symbol_sets() compares whole lists.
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

// Starts inverted, so the first point sets all four sides and a box without points is recognised
// by x1 > x2. A single point gives a box of zero size that is not empty.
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

// For an even count this takes the upper middle value: 10, 20, 30, 40 gives 30. It returns 1 when
// there is nothing to measure or the median is 0, so a scale derived from it does not collapse to
// zero.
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

// Puts ink, scaled about its own centre, at the centre of the old symbol's box. replace must be a
// valid index and that symbol must have strokes. The new symbol goes last in the symbol list, but
// its strokes take the writing position of the old one's first stroke.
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
  // Example: five strokes, old symbol {1, 3}, three new strokes. Stroke 0 stays, the new ones
  // become 1 to 3, and old strokes 2 and 4 become 4 and 5, so newIndex is {0, -1, 4, -1, 5}.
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
      // A symbol that shared a stroke with the replaced one has lost part of its ink and is left
      // out.
      if (k < 0) keep = false;
    }
    if (keep) out.symbols.push_back(s);
  }
  out.symbols.push_back(added);
  return out;
}

// Appends to out, and may add fewer than count items, because rounds without a suitable base or
// without ink are skipped. If synthesis fails it returns false, with the items made so far still
// in out.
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
    // Tries up to 20 random bases for one that has symbols and fewer than 40 strokes, so the loop
    // ends even if none qualifies.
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

// Slant, elastic and shift are amounts, the last two relative to symbol size; the others are
// chances between 0 and 1. Fields not set here keep their defaults.
Distortion writer_style() {
  Distortion d;
  d.slant = 0.15;
  d.elastic = 0.04;
  d.shift = 0.08;
  d.reverse = 0.05;
  d.reorder = 0.15;
  d.split = 0.04;
  d.merge = 0.15;
  d.resample = 0.3;
  return d;
}

namespace {

// Smooth displacement over a symbol's box: two waves per axis of random
// direction and phase, at most amp (ink units) in each axis.
struct Elastic {
  double amp = 0, kx[2][2], ky[2][2], px[2], py[2];
  // Makes its twelve draws even when the amplitude is 0, so switching elastic off does not move
  // the draws that follow.
  Elastic(tooldata::SynthRandom& rnd, double a) : amp(a) {
    for (int w = 0; w < 2; w++) {
      for (int c = 0; c < 2; c++) {
        kx[w][c] = rnd.uniform(-1, 1);
        ky[w][c] = rnd.uniform(-1, 1);
      }
      px[w] = rnd.uniform(0, 2 * M_PI);
      py[w] = rnd.uniform(0, 2 * M_PI);
    }
  }
  // u, v: position in the box, 0..1.
  void move(double u, double v, double* dx, double* dy) const {
    double sx = 0, sy = 0;
    for (int w = 0; w < 2; w++) {
      sx += std::sin(2 * M_PI * (kx[w][0] * u + kx[w][1] * v) + px[w]);
      sy += std::sin(2 * M_PI * (ky[w][0] * u + ky[w][1] * v) + py[w]);
    }
    *dx = amp * sx / 2;
    *dy = amp * sy / 2;
  }
};

// Every stroke at half (keep every second point) or twice (midpoints
// added) its sampling rate.
void resample_strokes(std::vector<InkStroke>* strokes, bool half) {
  for (InkStroke& s : *strokes) {
    if (s.size() < 2) continue;
    InkStroke t;
    if (half) {
      for (size_t i = 0; i < s.size(); i += 2) t.push_back(s[i]);
      // With an even number of points the last one falls between the steps and is added here, so
      // the stroke keeps its end: six points give 0, 2, 4 and 5.
      if ((s.size() - 1) % 2) t.push_back(s.back());
    } else {
      for (size_t i = 0; i < s.size(); i++) {
        if (i) t.push_back({(s[i - 1].x + s[i].x) / 2, (s[i - 1].y + s[i].y) / 2});
        t.push_back(s[i]);
      }
    }
    s = std::move(t);
  }
}

}  // namespace

// Warps each symbol about its own centre, then may reverse, reorder, join, split and resample
// strokes, in that order. Boxes for the warp are measured on the unchanged item. The result
// depends only on the item, the settings and the seed.
Item distort_symbols(const Item& item, const Distortion& d, uint64_t seed) {
  Item out = item;
  tooldata::SynthRandom rnd(seed);
  // Drawn once per item, so all symbols lean the same way; the shear drawn per symbol is added to
  // it.
  double slant = d.slant > 0 ? rnd.uniform(-d.slant, d.slant) : 0;
  for (const auto& sym : item.symbols) {
    Box b = symbol_box(item, sym);
    double cx = (b.x1 + b.x2) / 2, cy = (b.y1 + b.y2) / 2;
    double a = rnd.uniform(-d.rotation, d.rotation);
    double s = 1 + rnd.uniform(-d.scale, d.scale);
    double r = 1 + rnd.uniform(-d.aspect, d.aspect);
    double h = rnd.uniform(-d.shear, d.shear) + slant;
    double ca = std::cos(a), sa = std::sin(a);
    // Dots and straight horizontal or vertical strokes have a side of zero length, which would
    // otherwise be a division by zero below.
    double w = std::max(b.x2 - b.x1, 1e-9), ht = std::max(b.y2 - b.y1, 1e-9);
    double size = std::max(b.x2 - b.x1, b.y2 - b.y1);
    Elastic el(rnd, d.elastic * size);
    for (int k : sym.strokes) {
      double ox = 0, oy = 0;
      // Applied just to symbols of several strokes, where it moves the strokes relative to each
      // other.
      if (d.shift > 0 && sym.strokes.size() > 1) {
        ox = rnd.uniform(-d.shift, d.shift) * size;
        oy = rnd.uniform(-d.shift, d.shift) * size;
      }
      for (InkPoint& p : out.strokes[k]) {
        double x = p.x - cx, y = p.y - cy;
        if (d.elastic > 0) {
          double dx, dy;
          el.move((p.x - b.x1) / w, (p.y - b.y1) / ht, &dx, &dy);
          x += dx;
          y += dy;
        }
        // r stretches the width and shrinks the height by the same factor, so it changes the shape
        // but not the area: r = 1.1 gives 1.1 times the width and 1/1.1 of the height.
        x = (x + h * y) * s * r;
        y = y * s / r;
        p.x = cx + ca * x - sa * y + ox;
        p.y = cy + sa * x + ca * y + oy;
      }
    }
  }
  if (d.reverse > 0)
    for (const auto& sym : item.symbols)
      for (int k : sym.strokes)
        if (rnd.uniform() < d.reverse) std::reverse(out.strokes[k].begin(), out.strokes[k].end());
  if (d.reorder > 0)
    for (const auto& sym : item.symbols)
      if (sym.strokes.size() > 1 && rnd.uniform() < d.reorder) {
        size_t i = rnd.next() % sym.strokes.size();
        // The offset runs from 1 to n - 1, so j differs from i. Only the ink changes places; the
        // symbol's index list stays as it is.
        size_t j = (i + 1 + rnd.next() % (sym.strokes.size() - 1)) % sym.strokes.size();
        std::swap(out.strokes[sym.strokes[i]], out.strokes[sym.strokes[j]]);
      }
  if (d.split > 0 || d.merge > 0) {
    // Per input stroke: split at a point (0: no), or joined to the stroke
    // before it; then the strokes and the symbols' lists are rebuilt.
    std::vector<size_t> splitAt(out.strokes.size(), 0);
    std::vector<bool> joined(out.strokes.size(), false);
    for (const auto& sym : item.symbols) {
      int n = (int)sym.strokes.size();
      Box box = symbol_box(out, sym);
      double size = std::max(box.x2 - box.x1, box.y2 - box.y1);
      for (int i = 1; i < (int)sym.strokes.size(); i++) {
        const InkStroke& a = out.strokes[sym.strokes[i - 1]];
        const InkStroke& b = out.strokes[sym.strokes[i]];
        // Joining needs strokes written directly one after the other, because the rebuild below
        // appends to the stroke it has just written.
        if (sym.strokes[i] != sym.strokes[i - 1] + 1 || a.empty() || b.empty()) continue;
        if (!(rnd.uniform() < d.merge)) continue;
        if (std::hypot(b.front().x - a.back().x, b.front().y - a.back().y) > d.mergeGap * size)
          continue;
        joined[sym.strokes[i]] = true;
        n--;
      }
      for (int k : sym.strokes) {
        const InkStroke& st = out.strokes[k];
        // n counts the symbol's strokes after joining, and splitting stops once it reaches 4.
        if (joined[k] || st.size() < 8 || n >= 4 || !(rnd.uniform() < d.split)) continue;
        // The cut lies in the middle half, so both parts keep at least two points and the value is
        // not 0, which means no split. Eight points give a cut from 2 to 5.
        splitAt[k] = st.size() / 4 + rnd.next() % (st.size() / 2);
        n++;
      }
    }
    std::vector<InkStroke> strokes;
    // New indexes of each old stroke. If stroke 1 is joined to 0 and 2 is split, they are {0},
    // {0}, {1, 2}, and a symbol {0, 1, 2} collects 0, 0, 1, 2 before duplicates are removed.
    std::vector<std::vector<int>> now(out.strokes.size());
    for (size_t k = 0; k < out.strokes.size(); k++) {
      const InkStroke& st = out.strokes[k];
      if (joined[k] && !strokes.empty()) {
        strokes.back().insert(strokes.back().end(), st.begin(), st.end());
        now[k] = {(int)strokes.size() - 1};
        continue;
      }
      if (splitAt[k]) {
        strokes.emplace_back(st.begin(), st.begin() + splitAt[k]);
        strokes.emplace_back(st.begin() + splitAt[k], st.end());
        now[k] = {(int)strokes.size() - 2, (int)strokes.size() - 1};
      } else {
        strokes.push_back(st);
        now[k] = {(int)strokes.size() - 1};
      }
    }
    out.strokes = std::move(strokes);
    for (auto& sym : out.symbols) {
      std::vector<int> list;
      for (int k : sym.strokes) list.insert(list.end(), now[k].begin(), now[k].end());
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
      sym.strokes = list;
    }
  }
  // One decision for the whole item, so all its strokes change rate together.
  if (d.resample > 0 && rnd.uniform() < d.resample) resample_strokes(&out.strokes, rnd.uniform() < 0.5);
  return out;
}

// The caller owns the result. It is null when the sample has a different number of primitives than
// the item has strokes, because the symbols' indexes would then point at the wrong ink.
SampleOnline* make_sample(const Item& item) {
  std::string text = tooldata::ink_text(item.strokes);
  SampleOnline* s = new SampleOnline(text.c_str());
  if (s->nPrimitives() != (int)item.strokes.size()) {
    delete s;
    return nullptr;
  }
  s->detRefSymbol();
  // Reads ref_width and ref_height, so it has to stay after detRefSymbol().
  s->compute_primitives_distances(s->ref_width, s->ref_height);
  return s;
}

// Gathers candidate groups over all strokes and sizes, removes those equal to a true symbol, and
// returns at most count of the rest. sample must come from the same item, so that the indexes
// agree.
std::vector<std::vector<int>> non_symbol_sets(const Item& item, SampleOnline* sample,
                                              int maxStrokes, float maxDist, int count,
                                              uint64_t seed) {
  std::set<std::vector<int>> truth;
  for (const auto& sym : item.symbols) truth.insert(sym.strokes);
  std::set<std::vector<int>> found;
  int n = sample->nPrimitives();
  for (int a = 1; a < n; a++)
    for (int j = 2; j <= std::min(maxStrokes, n); j++) {
      std::map<std::vector<int>, bool> sets;
      candidate_sets(sample, a, j, maxDist, &sets);
      for (const auto& e : sets)
        if (!truth.count(e.first)) found.insert(e.first);
    }
  std::vector<std::vector<int>> sets(found.begin(), found.end());
  tooldata::SynthRandom pick(seed);
  size_t take = std::min(sets.size(), (size_t)std::max(0, count));
  // A partial shuffle: slot k swaps with a random slot from k onwards, so the first take entries
  // are a random choice without repeats. The set above gives a fixed starting order, which makes
  // the choice repeatable for a seed.
  for (size_t k = 0; k < take; k++) std::swap(sets[k], sets[k + pick.next() % (sets.size() - k)]);
  sets.resize(take);
  return sets;
}

}  // namespace modelsonline
