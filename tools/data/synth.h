// Synthesised handwriting for one symbol: a stroke glyph (e.g. from a Hershey
// font) drawn with the variation of a hand: affine and elastic distortion,
// point jitter, split strokes, reversed and reordered strokes. Seeded.
#ifndef ZORVI_TOOLDATA_SYNTH_H
#define ZORVI_TOOLDATA_SYNTH_H

#include <cstdint>
#include <vector>

#include "tools/data/inkml.h"

namespace tooldata {

// Small deterministic generator (splitmix64), the same on every platform.
class SynthRandom {
 public:
  explicit SynthRandom(uint64_t seed) : state_(seed) {}
  uint64_t next();
  double uniform();                     // [0, 1)
  double uniform(double lo, double hi);  // [lo, hi)
  double normal();                      // mean 0, deviation 1
 private:
  uint64_t state_;
};

struct SynthOptions {
  double unit = 5;           // ink units per glyph unit
  double step = 0.5;         // resampling step along strokes, glyph units
  double rotation = 0.1;     // largest rotation, radians
  double shear = 0.2;        // largest horizontal shear
  double scale = 0.15;       // largest relative change of width and height
  double elastic = 0.05;     // elastic displacement, share of the glyph size
  double jitter = 0.004;     // point noise, share of the glyph size
  double split = 0.05;       // chance that a stroke is drawn in two
  double reverse = 0.05;     // chance that a stroke is drawn backwards
  double reorder = 0.1;      // chance that two neighbouring strokes swap
  double offset = 40;        // largest shift of the result, ink units
};

// Options with every variation off: the glyph resampled, scaled by `unit` and
// moved to the origin.
SynthOptions plain_synth_options();

// Ink of one symbol from its glyph strokes (glyph units, y downwards). The
// result has no negative coordinates and one stroke per glyph stroke, plus
// one per split; empty glyph strokes are dropped.
std::vector<InkStroke> synthesize_symbol(const std::vector<InkStroke>& glyph,
                                         uint64_t seed,
                                         const SynthOptions& options = SynthOptions());

}  // namespace tooldata

#endif
