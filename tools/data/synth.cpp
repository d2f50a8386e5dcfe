/*
 * Turns the strokes of one glyph into ink that looks drawn by hand. synthesize_symbol resamples
 * the strokes, changes their order, direction and number, distorts them about their common centre,
 * adds noise, and last scales and shifts the result into non-negative coordinates. Its random
 * numbers come from one SynthRandom, consumed in a fixed order, so a seed and a set of options fix
 * the result. Adding, removing or moving a draw changes what the later steps get from the same
 * seed.
 */
#include "tools/data/synth.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tooldata {

uint64_t SynthRandom::next() {
  uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

double SynthRandom::uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

double SynthRandom::uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }

// Box-Muller transform: two uniform draws give one normal value. The matching sine value is
// dropped, so the generator needs no state besides state_. Taking 1 - uniform() keeps zero out of
// the logarithm.
double SynthRandom::normal() {
  double u = 1.0 - uniform();  // (0, 1]
  double v = uniform();
  return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * M_PI * v);
}

SynthOptions plain_synth_options() {
  SynthOptions o;
  o.rotation = o.shear = o.scale = o.elastic = o.jitter = 0;
  o.split = o.reverse = o.reorder = 0;
  o.offset = 0;
  return o;
}

namespace {

// Points every `step` along the stroke, its first and last point included.
InkStroke resample(const InkStroke& s, double step) {
  // A stroke of fewer than two points has no length to walk, and a step that is zero, negative or
  // NaN would not advance, so both come back unchanged.
  if (s.size() < 2 || !(step > 0)) return s;
  InkStroke out{s[0]};
  double carry = 0;  // length walked since the last emitted point
  for (size_t i = 1; i < s.size(); ++i) {
    double dx = s[i].x - s[i - 1].x, dy = s[i].y - s[i - 1].y;
    double len = std::hypot(dx, dy);
    double t = step - carry;
    while (t < len) {
      out.push_back(InkPoint{s[i - 1].x + dx * t / len, s[i - 1].y + dy * t / len});
      t += step;
    }
    // Carries the unused length into the next segment. With step 0.5 and a segment of 0.7, a point
    // falls at 0.5, t ends at 1.0 and carry becomes 0.2, so the next point lies 0.3 into the
    // following segment. If no point fell here, this adds len to the old carry.
    carry = len - (t - step);
  }
  const InkPoint& last = s.back();
  if (out.back().x != last.x || out.back().y != last.y) out.push_back(last);
  return out;
}

// Starts inverted, so the first point added sets all four sides. The other initialisers read x1,
// which must therefore stay the first member.
struct Box {
  double x1 = std::numeric_limits<double>::max(), y1 = x1;
  double x2 = -x1, y2 = -x1;
  void add(const InkPoint& p) {
    x1 = std::min(x1, p.x);
    y1 = std::min(y1, p.y);
    x2 = std::max(x2, p.x);
    y2 = std::max(y2, p.y);
  }
};

Box box_of(const std::vector<InkStroke>& strokes) {
  Box b;
  for (const InkStroke& s : strokes)
    for (const InkPoint& p : s) b.add(p);
  return b;
}

// Smooth displacement field: a few plane waves of random direction and phase.
struct Elastic {
  struct Wave {
    double kx, ky, phase, ax, ay;
  };
  std::vector<Wave> waves;
  Elastic(SynthRandom& rng, double amplitude, double size) {
    // No waves means apply returns its point unchanged. It also means no draws, so later draws
    // shift compared with a run that has elastic on.
    if (!(amplitude > 0)) return;
    for (int i = 0; i < 3; ++i) {
      double angle = rng.uniform(0, 2 * M_PI);
      double k = 2 * M_PI / size * rng.uniform(0.5, 1.5);
      // Braced initialisers are evaluated left to right, which keeps the draws in a fixed order;
      // function arguments would not promise that.
      waves.push_back(Wave{k * std::cos(angle), k * std::sin(angle),
                           rng.uniform(0, 2 * M_PI),
                           amplitude * rng.uniform(-1, 1) / std::sqrt(3.0),
                           amplitude * rng.uniform(-1, 1) / std::sqrt(3.0)});
    }
  }
  InkPoint apply(const InkPoint& p) const {
    InkPoint q = p;
    for (const Wave& w : waves) {
      double s = std::sin(w.kx * p.x + w.ky * p.y + w.phase);
      q.x += w.ax * s;
      q.y += w.ay * s;
    }
    return q;
  }
};

}  // namespace

std::vector<InkStroke> synthesize_symbol(const std::vector<InkStroke>& glyph,
                                         uint64_t seed, const SynthOptions& o) {
  SynthRandom rng(seed);
  std::vector<InkStroke> strokes;
  for (const InkStroke& s : glyph) {
    if (!s.empty()) strokes.push_back(resample(s, o.step));
  }
  if (strokes.empty()) return strokes;

  // Pen order: neighbouring strokes swapped, strokes drawn backwards.
  for (size_t i = 0; i + 1 < strokes.size(); ++i) {
    // A swapped stroke is met again at i + 1, so one stroke can move several places along.
    if (rng.uniform() < o.reorder) std::swap(strokes[i], strokes[i + 1]);
  }
  for (InkStroke& s : strokes) {
    if (rng.uniform() < o.reverse) std::reverse(s.begin(), s.end());
  }
  // A long stroke drawn in two: the second part starts where the first ends.
  std::vector<InkStroke> split;
  for (InkStroke& s : strokes) {
    // Both parts share the point at cut: 10 points with cut 5 give points 0 to 5 and 5 to 9. The
    // minimum of 8 points leaves at least three in each part.
    if (s.size() >= 8 && rng.uniform() < o.split) {
      size_t cut = static_cast<size_t>(s.size() * rng.uniform(0.3, 0.7));
      split.emplace_back(s.begin(), s.begin() + cut + 1);
      split.emplace_back(s.begin() + cut, s.end());
    } else {
      split.push_back(std::move(s));
    }
  }
  strokes = std::move(split);

  Box b = box_of(strokes);
  double cx = (b.x1 + b.x2) / 2, cy = (b.y1 + b.y2) / 2;
  // The floor of 1 keeps a dot from giving size zero, by which Elastic divides.
  double size = std::max({b.x2 - b.x1, b.y2 - b.y1, 1.0});

  double angle = rng.uniform(-o.rotation, o.rotation);
  double shear = rng.uniform(-o.shear, o.shear);
  double sx = 1 + rng.uniform(-o.scale, o.scale);
  double sy = 1 + rng.uniform(-o.scale, o.scale);
  double ca = std::cos(angle), sa = std::sin(angle);
  Elastic elastic(rng, o.elastic * size, size);

  for (InkStroke& s : strokes) {
    for (InkPoint& p : s) {
      InkPoint q = elastic.apply(InkPoint{p.x - cx, p.y - cy});
      double x = (q.x + shear * q.y) * sx, y = q.y * sy;
      p.x = ca * x - sa * y;
      p.y = sa * x + ca * y;
    }
    if (o.jitter > 0) {
      // noise, then a three-point average so that it wobbles rather than
      // scatters
      InkStroke noisy = s;
      for (InkPoint& p : noisy) {
        p.x += rng.normal() * o.jitter * size;
        p.y += rng.normal() * o.jitter * size;
      }
      for (size_t i = 0; i < s.size(); ++i) {
        const InkPoint& a = noisy[i == 0 ? 0 : i - 1];
        const InkPoint& c = noisy[i + 1 < s.size() ? i + 1 : i];
        s[i].x = (a.x + noisy[i].x + c.x) / 3;
        s[i].y = (a.y + noisy[i].y + c.y) / 3;
      }
    }
  }

  // Measured again because the distortion moved the outline; subtracting the new minimum is what
  // keeps coordinates from going negative.
  b = box_of(strokes);
  double dx = rng.uniform(0, o.offset), dy = rng.uniform(0, o.offset);
  for (InkStroke& s : strokes) {
    for (InkPoint& p : s) {
      // two decimals, as a digitiser would give
      p.x = std::round(((p.x - b.x1) * o.unit + dx) * 100) / 100;
      p.y = std::round(((p.y - b.y1) * o.unit + dy) * 100) / 100;
    }
  }
  return strokes;
}

}  // namespace tooldata
