// Training material of the online symbol models: expressions as ink strokes
// with their symbols, real or with synthesised symbols put into real
// expressions, and the recognizer's sample built from them as a request
// would build it.
#ifndef ZORVI_MODELS_ONLINE_CORPUS_H
#define ZORVI_MODELS_ONLINE_CORPUS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/data/glyphs.h"
#include "tools/data/inkml.h"

class SampleOnline;

namespace modelsonline {

struct ItemSymbol {
  std::string cls;           // recognizer class ("\frac" for a fraction bar)
  std::vector<int> strokes;  // ascending stroke indices
  bool synthetic = false;    // drawn by the synthesiser
};

struct Item {
  std::string source;  // file name of the expression it comes from
  std::string writer;
  std::vector<tooldata::InkStroke> strokes;
  std::vector<ItemSymbol> symbols;
};

// The expression's strokes and its symbols that have a class; strokes of no
// symbol stay in the ink.
Item item_from_expression(const tooldata::Expression& e);

// A copy of base in which symbol `replace` is drawn anew as `ink` (any
// coordinates): the ink is scaled by `scale` and centred on the replaced
// symbol's box, and its strokes take the place of the old ones in writing
// order. The new symbol is the last of the item's symbol list.
Item replace_symbol(const Item& base, int replace, const std::string& cls,
                    const std::vector<tooldata::InkStroke>& ink, double scale);

// Median box height of an item's symbols (1 when it has none).
double median_symbol_height(const Item& item);

// Items with synthesised symbols of one class: each takes a base item
// (chosen by the seed), replaces one of its symbols by a drawing of the
// class, and keeps the rest of the expression as context.
bool synthesize_items(tooldata::GlyphLibrary& library, const std::string& cls,
                      const std::vector<Item>& bases, int count, uint64_t seed,
                      std::vector<Item>* out, std::string* error);

// Largest changes of a symbol's ink in distort_symbols. The first four act
// on each symbol as a whole; the rest imitate how writers differ (all off
// by default).
struct Distortion {
  double rotation = 0.1;  // radians either way
  double scale = 0.1;     // relative size either way
  double aspect = 0.1;    // relative width against height either way
  double shear = 0.15;    // horizontal shear either way
  double slant = 0;       // horizontal shear either way, one draw for the whole item
  double elastic = 0;     // smooth displacement, share of the symbol's size
  double shift = 0;       // each stroke of a multi-stroke symbol moved, share of its size
  double reverse = 0;     // chance that a stroke is written backwards
  double reorder = 0;     // chance that two strokes of a symbol swap their order
  double split = 0;       // chance that a symbol's stroke is broken in two
  double merge = 0;       // chance that two strokes of a symbol written one after
                          // the other are joined into one, when the pen
  double mergeGap = 0.5;  // moves at most this share of the symbol's size
                          // between them (two bars of "=" joined make a "z")
  double resample = 0;    // chance that the item's pen sampled at half or twice the rate
};

// Distortion with every writer-style change on at the strengths the
// classifier is trained with.
Distortion writer_style();

// A copy of item in which every symbol's strokes are rotated, scaled,
// stretched and sheared about the centre of the symbol's box, each symbol
// by its own seeded draw, then changed as the writer-style fields ask;
// strokes of no symbol stay as they are (but for the sampling rate). A
// symbol keeps at most four strokes through splits.
Item distort_symbols(const Item& item, const Distortion& d, uint64_t seed);

// The recognizer's sample of an item, prepared as a recognition prepares it
// (reference size and distances). Null when the ink text gives another
// stroke count than the item holds.
SampleOnline* make_sample(const Item& item);

// Up to count stroke sets of the sample that the parser would ask the
// classifier about (2 to maxStrokes strokes, as candidate_sets forms them
// with neighbour distance maxDist) and that are no symbol of the item;
// a seeded draw.
std::vector<std::vector<int>> non_symbol_sets(const Item& item, SampleOnline* sample,
                                              int maxStrokes, float maxDist, int count,
                                              uint64_t seed);

}  // namespace modelsonline

#endif
