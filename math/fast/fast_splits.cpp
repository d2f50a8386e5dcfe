// Splits of a region: the split-symbol tests, the left-to-right and
// top-to-bottom splits, the placement of leftover primitives and the role
// tests of single primitives or confident symbols against an operator.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>

#include "math/fast/fast_parsing.h"
#include "math/fast/fast_structure.h"
#include "math/grammar/grammar.h"
#include "math/grammar/sparel.h"
#include "math/sample/sample.h"
#include "math/service/handconfig.h"
#include "math/table/tablecyk.h"

namespace {

// Switched on and off by begin_region_memo and end_region_memo. While it is false the memo map is
// neither read nor written.
bool memoActive = false;
// Keyed by the region mask alone, without the sample. An entry therefore holds for one sample
// only, and the map has to be emptied before another sample is parsed.
std::map<std::vector<bool>, float> projectionMemo;

std::vector<Hypothesis *> hyps_of(CellCYK *c) { return FastParsing::hypotheses_of(c); }

bool all_in_mask(CellCYK *c, bool *mask) {
  return FastParsing::check_primitives_for_parsing(c, mask);
}

// Looks at the cell's members without consulting a mask. The table scans below call it after
// all_in_mask has passed, so there it speaks of primitives of the region.
bool any_protected(FastStructure *fs, CellCYK *c) {
  for (int i = 0; i < c->nPrims; i++)
    if (c->members[i] && fs->isPrimitiveProtected(i))
      return true;
  return false;
}

bool cls(HandConfig *config, Hypothesis *h, const char *name) {
  return h->clase == config->keyClase(name);
}

// The shared offset term: the squared distance, in units of D, of the
// symbol's mean centre from the region's mean ink row; false when too far.
bool offset_term(HandConfig *config, Hypothesis *h, Sample *sample, bool *mask, double D,
                 bool comma, double *cost) {
  // The term is added to *cost only on success; a false answer leaves *cost as it was. With D =
  // 40, a mean centre at 100 and a mean ink row at 110, z is 2.5, b is 2.75 and the added term is
  // 0.25 squared, 0.0625.
  CellCYK *c = h->cell;
  float sum = 0;
  int count = 0;
  for (int i = 0; i < c->nPrims; i++)
    if (c->members[i]) {
      Primitive *p = sample->getPrimitive(i);
      sum = (float)(sum + (p->y1 + p->y2) * 0.5);
      count++;
    }
  // Guards the division below: a cell without members has no centre and cannot be a split symbol.
  if (count == 0)
    return false;
  double m = (double)sum / count;
  float z = (float)(m / D);
  // A comma hangs below the line, so its centre is lifted by half a unit before the comparison.
  // With D = 40, a comma centred at 130 gives 3.25 - 0.5 = 2.75, which matches an ink row at 110
  // exactly.
  if (comma)
    z -= 0.5f;
  double b = FastParsing::baseline_projection_mean(sample, mask) / D;
  double d = z - b;
  if (d * d > config->maxSplitOffsetSq)
    return false;
  *cost += d * d;
  return true;
}

// Largest cell size the table scans start from. They run downwards from it and replace a choice
// only by a strictly better one, so at equal merit the larger cell stays.
int sizes_from(HandConfig *config, Sample *sample) {
  return std::min(sample->nPrimitives(), config->maxPrimitives);
}

// The caller owns the array and frees it with delete[]. The trailing parentheses clear the flags,
// at least one element is allocated, and the listed indices must be below n.
bool *fresh_mask(int n, const std::vector<int> &list) {
  bool *m = new bool[n > 0 ? n : 1]();
  for (int p : list)
    m[p] = true;
  return m;
}

// Scan shared by the in-line fraction line and the arrow: counts the
// masked primitives above and below the symbol; false for one that crosses
// its centre outside its columns or shares its columns from beyond the
// widened span.
bool scan_above_below(Hypothesis *h, Sample *sample, bool *mask, int *above, int *below) {
  // Above and below are decided by centres, and a centre level with the symbol's counts as above.
  // With symbol columns 100 to 200 and RX = 20, a stroke over 90 to 150 is counted, one over 150
  // to 230 answers false, and one over 205 to 240 is passed over as a neighbour in the row.
  CellCYK *c = h->cell;
  int RX = sample->ref_width;
  double cc = (c->y1 + c->y2) * 0.5;
  *above = *below = 0;
  for (int i = 0; i < sample->nPrimitives(); i++) {
    if (!mask[i] || c->members[i])
      continue;
    Primitive *p = sample->getPrimitive(i);
    double pc = (p->y1 + p->y2) * 0.5;
    bool inColumns = p->x1 >= c->x1 && p->x2 <= c->x2;
    if (p->x1 >= c->x1 - RX && p->x2 <= c->x2 + RX) {
      if (pc > cc) {
        (*below)++;
        // A stroke that crosses the symbol's centre row is tolerated only when it lies within the
        // symbol's own columns; in the widened margin it would be a neighbour rather than
        // something over or under the symbol.
        if (p->y1 < cc && !inColumns)
          return false;
      } else {
        (*above)++;
        if (p->y2 > cc && !inColumns)
          return false;
      }
    } else if (p->x1 <= c->x2 && p->x2 >= c->x1) {
      // It shares columns with the symbol and reaches beyond the widened
      // span: the symbol stands under or over a longer stroke, not in a row.
      return false;
    }
  }
  return true;
}

} // namespace

// ---- region memo ----

void FastParsing::begin_region_memo() {
  // Clearing here as well as at the end matters because the key does not name the sample: a
  // leftover entry for an equal mask would be returned for the wrong region.
  projectionMemo.clear();
  memoActive = true;
}

void FastParsing::end_region_memo() {
  projectionMemo.clear();
  memoActive = false;
}

float FastParsing::baseline_projection_mean(Sample *sample, bool *mask) {
  // Outside a begin/end pair the mean is computed afresh at each call, so callers need not know
  // whether the memo is on.
  if (!memoActive)
    return sample->baseline_projection_mean(mask);
  // Copies the first nPrimitives() flags, so the mask must have at least that many. Copying also
  // keeps the key valid after the caller frees or changes its mask.
  std::vector<bool> key(mask, mask + sample->nPrimitives());
  auto it = projectionMemo.find(key);
  if (it != projectionMemo.end())
    return it->second;
  float v = sample->baseline_projection_mean(mask);
  projectionMemo[key] = v;
  return v;
}

// ---- predicates ----

float FastParsing::distance_weight(HandConfig *config, Sample *sample, Hypothesis *a,
                                   Hypothesis *b, float cutoff) {
  // A penalty of 0 gives weight 1, and a penalty of 1 gives 0.5 raised to penaltyExponent. A
  // penalty equal to the cut-off still counts; one above it, or an infinite one, gives 0, which
  // voids the relation it weighs.
  float p = sample->group_penalty(a->cell, b->cell);
  if (p >= sample->infinite_distance || p > cutoff)
    return 0;
  return powf(1 / (p + 1), config->penaltyExponent);
}

float FastParsing::relation_distance_penalty(HandConfig *config, Sample *sample, Hypothesis *a,
                                             Hypothesis *b) {
  // With the cut-off at 5, a pair at penalty 5 still gets one sixth raised to the exponent, and a
  // pair beyond it gets 0.
  return distance_weight(config, sample, a, b, 5);
}

bool FastParsing::is_fraction_bar_class(HandConfig *config, Hypothesis *h) {
  // Without a terminal production the hypothesis is not a single symbol, so its class is not
  // consulted.
  if (!h->prodT)
    return false;
  return h->clase == config->keyClase("\\frac") || h->clase == config->keyClaseNoWarn("-");
}

bool FastParsing::subset_of(std::vector<int> *a, std::vector<int> *b) {
  // An empty first list counts as a subset. The search is linear for each element, which suits the
  // short primitive lists of one region.
  for (int x : *a)
    if (std::find(b->begin(), b->end(), x) == b->end())
      return false;
  return true;
}

bool FastParsing::subset_of(std::vector<int> *a, bool *mask) {
  // The entries index the mask directly, so they must be valid primitive numbers. An empty list
  // answers true.
  for (int x : *a)
    if (!mask[x])
      return false;
  return true;
}

bool FastParsing::contains_any(std::vector<int> *a, std::vector<int> *b) {
  // An empty list on either side answers false, so the guards built on it let a symbol through
  // while the group it is tested against is still empty.
  for (int x : *a)
    if (std::find(b->begin(), b->end(), x) != b->end())
      return true;
  return false;
}

bool FastParsing::check_protected_primitives(FastStructure *fs, CellCYK *cell, bool const *mask) {
  for (int i = 0; i < cell->nPrims; i++)
    if (cell->members[i] && mask[i] && fs->isPrimitiveProtected(i))
      return true;
  return false;
}

// ---- role tests ----

namespace {

// Selects which spatial relations role_test asks for, which of them are rivals, and which output
// list receives the candidate.
enum Role { kScript, kUnderOver, kRootIndex };

// maxima: [0] first rule's relation, [1] second rule's (scripts and
// under/over only), [2] and [3] the rivals.
bool role_test(HandConfig *config, Sample *sample, TableCYK *table, Hypothesis *base,
               const std::vector<int> &cand, bool group, Role role, std::vector<int> *first,
               std::vector<int> *second) {
  SpaRel *spa = config->getSpatialRelations();
  int n = sample->nPrimitives();
  // An index has to end in the upper 70 percent of the root sign. For a root from row 100 to 200
  // the limit is 170: a candidate ending at 165 goes on to the relation tests, one ending at 175
  // is refused before any of them runs.
  if (role == kRootIndex) {
    int bottom = INT_MIN;
    for (int p : cand)
      bottom = std::max(bottom, sample->getPrimitive(p)->y2);
    CellCYK *rc = base->cell;
    if (bottom > rc->y1 + 0.7 * (rc->y2 - rc->y1))
      return false;
  }
  // A relation that is not asked for stays at -1. After weighting it is at most 0, so it can
  // neither pass the 0.05 threshold nor block a role as a rival.
  double mx[4] = {-1, -1, -1, -1};
  auto raise = [&mx](int k, double v) {
    if (v >= mx[k])
      mx[k] = v;
  };
  // Argument order carries the direction. In getVerProb the first operand is the upper one, so
  // (base, h) speaks for a candidate under the operator and (h, base) for one over it. The
  // horizontal rival is (base, h) for scripts but (h, base) for limits and root indices.
  auto full = [&](Hypothesis *h) {
    switch (role) {
    case kScript:
      raise(0, spa->getSupProb(base, h, sample));
      raise(1, spa->getSubProb(base, h, sample));
      raise(2, spa->getHorProb(base, h, sample));
      break;
    case kUnderOver:
      raise(0, spa->getVerProb(base, h, sample, false));
      raise(1, spa->getVerProb(h, base, sample, false));
      raise(2, spa->getInsProb(base, h, sample));
      raise(3, spa->getHorProb(h, base, sample));
      break;
    case kRootIndex:
      raise(0, spa->getLsupProb(base, h, sample, true));
      raise(2, spa->getInsProb(base, h, sample));
      raise(3, spa->getHorProb(h, base, sample));
      break;
    }
  };
  // A single primitive is looked up among the cells of size 1, a group among those of its own
  // size. A cell of that size holding the whole group holds nothing else, so its hypotheses
  // describe exactly the candidate.
  int size = group ? (int)cand.size() : 1;
  for (CellCYK *c = table->get(size); c; c = c->nextCell) {
    if (group && c->size != size)
      continue;
    bool all = true;
    for (int p : cand)
      if (!c->members[p])
        all = false;
    if (!all)
      continue;
    for (Hypothesis *h : hyps_of(c))
      if (h->classProb > 0.5)
        full(h);
  }
  int K = (int)config->getGrammar(sample)->noTermIds.size();
  CellCYK *pc = new CellCYK(K, n);
  // Start values at the opposite extremes let the first primitive set all four sides of the box.
  pc->x1 = INT_MAX;
  pc->y1 = INT_MAX;
  pc->x2 = INT_MIN;
  pc->y2 = INT_MIN;
  for (int p : cand) {
    Primitive *pr = sample->getPrimitive(p);
    pc->x1 = std::min(pc->x1, pr->x1);
    pc->y1 = std::min(pc->y1, pr->y1);
    pc->x2 = std::max(pc->x2, pr->x2);
    pc->y2 = std::max(pc->y2, pr->y2);
    pc->members[p] = true;
  }
  // The hypothesis has no class (-1) and probability 0, because only the position of the candidate
  // matters here. It is registered in slot 0 and in the non-terminal list so that the cell looks
  // like an ordinary one.
  Hypothesis *t = new Hypothesis(-1, 0.0, pc, 0);
  pc->hyps[0] = t;
  pc->noTermList.push_back(0);
  // These values compete with those from the table for the same maxima, so a good position can
  // carry a candidate whose recognised readings fit the role poorly.
  switch (role) {
  case kScript:
    raise(0, spa->getSupProbFS(base, t, sample));
    raise(1, spa->getSubProbFS(base, t, sample));
    raise(2, spa->getHorProbFS(base, t, sample));
    break;
  case kUnderOver:
    raise(0, spa->getVerProbAux(base, t, sample));
    raise(1, spa->getVerProbAux(t, base, sample));
    raise(2, spa->getInsProbFS(base, t, sample));
    raise(3, spa->getHorProbFS(t, base, sample));
    break;
  case kRootIndex:
    raise(0, spa->getLsupProbFS(base, t, sample, true));
    raise(2, spa->getInsProbAux(base, t, sample));
    raise(3, spa->getHorProbFS(t, base, sample));
    break;
  }
  // The distance is measured through the cell of t, so the cell may be deleted only after this
  // call.
  float w = FastParsing::relation_distance_penalty(config, sample, base, t);
  delete pc;
  // One weight scales all four values, so it leaves their ranking alone and acts on the 0.05
  // threshold. A maximum of 0.4 passes at weight 0.5 with 0.2, but fails at weight 0.1 with 0.04
  // even if its rivals are lower.
  double a = w * mx[0], b = w * mx[1], c = w * mx[2], d = w * mx[3];
  std::vector<int> *target = nullptr;
  switch (role) {
  // The value order and the list order are crossed here: slot 0 is the superscript relation, yet
  // superscripts are the second list. The subscript is considered only when the superscript test
  // fails.
  case kScript:
    if (a > 0.05 && a > c)
      target = second; // superscripts
    else if (b > 0.05 && b > c)
      target = first; // subscripts
    break;
  case kUnderOver:
    if (a > 0.05 && a > c && a > d)
      target = first;
    else if (b > 0.05 && b > c && b > d)
      target = second;
    break;
  case kRootIndex:
    if (a > 0.05 && a > c && a > d)
      target = first;
    break;
  }
  // A refusal leaves the lists untouched. A true answer means that the whole candidate has already
  // been appended to one list, so the caller must mark it as placed and not add it again.
  if (!target)
    return false;
  target->insert(target->end(), cand.begin(), cand.end());
  return true;
}

} // namespace

bool FastParsing::primitive_is_superscript(HandConfig *config, Sample *sample, TableCYK *table,
                                           Hypothesis *base, int primitive,
                                           std::vector<int> *subscripts,
                                           std::vector<int> *superscripts) {
  return role_test(config, sample, table, base, std::vector<int>(1, primitive), false, kScript,
                   subscripts, superscripts);
}

bool FastParsing::primitive_is_superscript(HandConfig *config, Sample *sample, TableCYK *table,
                                           Hypothesis *base, std::vector<int> *group,
                                           std::vector<int> *subscripts,
                                           std::vector<int> *superscripts) {
  return role_test(config, sample, table, base, *group, true, kScript, subscripts, superscripts);
}

bool FastParsing::primitive_is_munderover(HandConfig *config, Sample *sample, TableCYK *table,
                                          Hypothesis *op, int primitive, std::vector<int> *under,
                                          std::vector<int> *over) {
  return role_test(config, sample, table, op, std::vector<int>(1, primitive), false, kUnderOver,
                   under, over);
}

bool FastParsing::primitive_is_munderover(HandConfig *config, Sample *sample, TableCYK *table,
                                          Hypothesis *op, std::vector<int> *group,
                                          std::vector<int> *under, std::vector<int> *over) {
  return role_test(config, sample, table, op, *group, true, kUnderOver, under, over);
}

bool FastParsing::primitive_is_mroot(HandConfig *config, Sample *sample, TableCYK *table,
                                     Hypothesis *root, int primitive, std::vector<int> *index) {
  // The root index role never selects the second list, which is why null can be passed for it.
  return role_test(config, sample, table, root, std::vector<int>(1, primitive), false,
                   kRootIndex, index, nullptr);
}

bool FastParsing::primitive_is_mroot(HandConfig *config, Sample *sample, TableCYK *table,
                                     Hypothesis *root, std::vector<int> *group,
                                     std::vector<int> *index) {
  return role_test(config, sample, table, root, *group, true, kRootIndex, index, nullptr);
}

// ---- split-symbol tests ----

bool FastParsing::is_left_to_right_split(HandConfig *config, Hypothesis *h, Sample *sample,
                                         bool *mask, float *cost, bool splitSymbolsOnly) {
  // Weak readings are dropped before any geometry is looked at. As in the other split tests, *cost
  // is written only when the answer is true.
  if (!h->prodT || h->classProb < config->minConfClassProb ||
      h->segProb < config->minConfSegProb)
    return false;
  if (splitSymbolsOnly && !config->ltr_split_symbols(h->clase))
    return false;
  CellCYK *c = h->cell;
  int n = 0, left = 0, right = 0;
  for (int i = 0; i < sample->nPrimitives(); i++) {
    if (!mask[i])
      continue;
    n++;
    if (c->members[i])
      continue;
    // The strokes have to fall clearly to one side. One that shares even a single column with the
    // symbol refuses the split, since a vertical cut around the symbol would run through it.
    Primitive *p = sample->getPrimitive(i);
    if (p->x1 > c->x2)
      right++;
    else if (p->x2 >= c->x1)
      return false;
    else
      left++;
  }
  if (left < 1 || right < 1)
    return false;
  // Balance term: n counts the symbol's own strokes too. With 3 strokes on the left, 5 on the
  // right and a one-stroke symbol it is 2 / 9, about 0.22, so symbols near the middle of the
  // region are cheaper.
  double v = (double)std::abs(left - right) / n;
  // Listed split symbols pay their configured prior. Any other symbol pays for its uncertainty:
  // with class probability 0.9 and segmentation probability 0.8 that is 0.1 + 0.1 = 0.2.
  if (splitSymbolsOnly)
    v += config->ltr_split_symbols_prior_score(h->clase);
  else
    v += (1 - h->classProb) + 0.5 * (1 - h->segProb);
  if (!offset_term(config, h, sample, mask, sample->ref_height, cls(config, h, "comma"), &v))
    return false;
  *cost = (float)v;
  return true;
}

bool FastParsing::is_ltr_fraction_split(HandConfig *config, Hypothesis *h, Sample *sample,
                                        bool *mask, float *cost) {
  if (!h->prodT || h->segProb < config->minConfSegProb || !is_fraction_bar_class(config, h))
    return false;
  int RX = sample->ref_width;
  int width = h->cell->x2 - h->cell->x1 + 1;
  // A class probability below the usual minimum is accepted when it reaches the lower
  // fraction-line minimum and the line is wide enough in reference widths, so length makes up for
  // a doubtful reading.
  if (h->classProb < config->minConfClassProb &&
      !(h->classProb >= config->minFracLineClassProb && width >= RX * config->minFracLineWidth))
    return false;
  int above, below;
  if (!scan_above_below(h, sample, mask, &above, &below) || above < 1 || below < 1)
    return false;
  // Long lines are cheap and short ones are refused. With RX = 30 a width of 60 gives 1.0 and
  // passes, while a width of 45 gives about 1.17 and fails the 1.1 limit, which is tested before
  // the offset is added.
  double v = (double)RX / width + 0.5;
  if (v > 1.1)
    return false;
  if (!offset_term(config, h, sample, mask, sample->ref_height, false, &v))
    return false;
  *cost = (float)v;
  return true;
}

bool FastParsing::is_ltr_arrow_script_split(HandConfig *config, Hypothesis *h, Sample *sample,
                                            bool *mask, float *cost) {
  if (!h->prodT || h->segProb < config->minConfSegProb ||
      h->classProb < config->minConfClassProb || !config->ltr_split_arrow_symbol(h->clase))
    return false;
  int above, below;
  // An arrow needs a script on one side only, whereas a fraction line needs strokes on both.
  if (!scan_above_below(h, sample, mask, &above, &below) || (above < 1 && below < 1))
    return false;
  // The base cost is flat: an arrow's length says nothing here, so arrows differ only by their
  // offset from the ink row.
  double v = 0.5;
  if (!offset_term(config, h, sample, mask, sample->ref_height, false, &v))
    return false;
  *cost = (float)v;
  return true;
}

bool FastParsing::is_sqrt_split(HandConfig *config, FastStructure *fs, TableCYK *table,
                                Hypothesis *h, Sample *sample, bool *mask, float *cost) {
  if (!h->prodT || !cls(config, h, "\\sqrt") || h->segProb < config->minConfSegProb ||
      h->classProb < config->minConfClassProb)
    return false;
  CellCYK *c = h->cell;
  int inside = 0;
  for (int i = 0; i < sample->nPrimitives(); i++) {
    if (!mask[i] || c->members[i])
      continue;
    Primitive *p = sample->getPrimitive(i);
    // Strokes wholly beside the root sign neither help nor hinder; they go to the left, right or
    // index group when the split is made.
    if (p->x1 > c->x2 || p->x2 < c->x1)
      continue;
    // A stroke fully inside the sign's box counts towards the radicand. One that shares columns
    // with the sign but sticks out of the box must pass as an index, or the split is refused.
    if (p->y1 >= c->y1 && p->y2 <= c->y2 && p->x1 >= c->x1 && p->x2 <= c->x2) {
      inside++;
      continue;
    }
    // A scratch list: only the answer of the role test matters here, and the split itself repeats
    // the test to fill its real group.
    std::vector<int> index;
    std::vector<int> *sym = fs->belongsToConfidentSymbol(i);
    bool ok;
    if (sym) {
      // A confident symbol that reaches outside the region would be torn apart by the split, so
      // the root is refused.
      if (!subset_of(sym, mask))
        return false;
      ok = primitive_is_mroot(config, sample, table, h, sym, &index);
    } else {
      ok = primitive_is_mroot(config, sample, table, h, i, &index);
    }
    if (!ok)
      return false;
  }
  // Without a stroke inside the box there is no radicand, even if an index was found.
  if (inside < 1)
    return false;
  // Half a reference width over the sign's width: with ref_width 30 and a sign 150 wide the cost
  // starts at 0.1, so a long root sign wins easily over other split symbols.
  double v = 0.5 * sample->ref_width / (c->x2 - c->x1 + 1);
  if (!offset_term(config, h, sample, mask, sample->ref_height, false, &v))
    return false;
  *cost = (float)v;
  return true;
}

bool FastParsing::is_bigoperator_subsup_split(HandConfig *config, Hypothesis *h, Sample *sample,
                                              bool *mask, float *cost) {
  if (!h->prodT || h->classProb < config->minConfClassProb ||
      h->segProb < config->minConfSegProb || !cls(config, h, "\\int"))
    return false;
  CellCYK *c = h->cell;
  int right = 0, above = 0, below = 0;
  for (int i = 0; i < sample->nPrimitives(); i++) {
    if (!mask[i] || c->members[i])
      continue;
    Primitive *p = sample->getPrimitive(i);
    // A stroke whose box surrounds the integral on all four sides contradicts a row of groups
    // around it.
    if (p->x1 < c->x1 && p->x2 > c->x2 && p->y1 < c->y1 && p->y2 > c->y2)
      return false;
    // Likewise for a stroke that runs across the integral from side to side within its height.
    if (p->y1 > c->y1 && p->y2 < c->y2 && p->x1 < c->x1 && p->x2 > c->x2)
      return false;
    // Strokes starting left of the sign do not enter the cost. Neither do those that start within
    // its columns and overlap its rows.
    if (p->x1 < c->x1)
      continue;
    if (p->x1 > c->x2)
      right++;
    else if (p->y1 >= c->y2)
      below++;
    else if (p->y2 <= c->y1)
      above++;
  }
  // With RY = 40 and a height of 100 the base is 0.4 + 0.25 = 0.65. Two strokes above add 0.15,
  // none below adds 0.25, and with something on the right the sum is 1.05 before the prior and the
  // offset. Nothing on the right costs a further 0.5.
  int hgt = c->y2 - c->y1 + 1, RY = sample->ref_height;
  double v = (double)RY / hgt + 0.25;
  if (right == 0)
    v += 0.5;
  v += above > 0 ? 0.075 * above : 0.25;
  v += below > 0 ? 0.075 * below : 0.25;
  v += config->ltr_split_symbols_prior_score(h->clase);
  // The offset is measured in the symbol's own height when that exceeds the reference height, so
  // that a tall integral is not refused for a shift that is small for its size.
  if (!offset_term(config, h, sample, mask, std::max(hgt, RY), false, &v))
    return false;
  *cost = (float)v;
  return true;
}

bool FastParsing::is_bigoperator_underover_split(HandConfig *config, Hypothesis *h,
                                                 Sample *sample, bool *mask, float *cost) {
  if (!h->prodT || h->classProb < config->minConfClassProb ||
      h->segProb < config->minConfSegProb ||
      !(cls(config, h, "\\sum") || cls(config, h, "\\int") || cls(config, h, "\\prod")))
    return false;
  CellCYK *c = h->cell;
  int right = 0, above = 0, below = 0;
  for (int i = 0; i < sample->nPrimitives(); i++) {
    if (!mask[i] || c->members[i])
      continue;
    Primitive *p = sample->getPrimitive(i);
    // Strokes within the operator's columns must stand clear above or below it; one that overlaps
    // its rows refuses the split. Outside those columns, a stroke wholly above or below also
    // refuses it, so limits wider than the operator are not accepted here.
    if (p->x1 >= c->x1 && p->x2 <= c->x2) {
      if (p->y1 >= c->y2)
        below++;
      else if (p->y2 <= c->y1)
        above++;
      else
        return false;
    } else if (p->y1 > c->y2 || p->y2 < c->y1) {
      return false;
    } else if (p->x1 > c->x2) {
      right++;
    }
  }
  // A lower limit is required; an upper one only lowers the cost.
  if (below < 1)
    return false;
  // With RY = 40, a height of 80, strokes on the right and both limits present, the cost is 0.5 +
  // 0.25 - 0.1 - 0.1 = 0.55 before the prior and the offset. An integral can pass both this test
  // and the script test, and the cheaper reading then decides.
  int hgt = c->y2 - c->y1 + 1, RY = sample->ref_height;
  double v = (double)RY / hgt + 0.25;
  if (right == 0)
    v += 0.5;
  v -= 0.1;
  if (above > 0)
    v -= 0.1;
  v += config->ltr_split_symbols_prior_score(h->clase);
  if (!offset_term(config, h, sample, mask, std::max(hgt, RY), false, &v))
    return false;
  *cost = (float)v;
  return true;
}

namespace {

// Content of a fence forms at least two baselines.
bool multi_line(HandConfig *config, Sample *sample, TableCYK *table,
                const std::vector<int> &content) {
  // The content is analysed as a region of its own, and the number of groups at the root of that
  // structure is the number of lines. The structure is deleted before the mask, so the mask
  // outlives it.
  bool *m = fresh_mask(sample->nPrimitives(), content);
  FastStructure *nested = new FastStructure(sample, config, table, m);
  bool lines = nested->FSroot()->size() >= 2;
  delete nested;
  delete[] m;
  return lines;
}

// Partner fence: among the tall candidate cells accepted by where(), the
// first hypothesis passing accept(); the best by better() on x1.
template <typename Where, typename Accept, typename Better>
Hypothesis *find_partner(HandConfig *config, TableCYK *table, FastStructure *fs, Sample *sample,
                         bool *mask, CellCYK *own, Where where, Accept accept, Better better) {
  Hypothesis *found = nullptr;
  for (int s = sizes_from(config, sample); s >= 1; s--)
    for (CellCYK *C = table->get(s); C; C = C->nextCell) {
      // The fence itself has to be excluded by address, because the position conditions of both
      // callers allow an equal x1 and would accept it as its own partner.
      if (C == own || !where(C) || !all_in_mask(C, mask) || any_protected(fs, C))
        continue;
      if ((double)(C->y2 - C->y1 + 1) / sample->ref_height < config->minTallFenceHeight)
        continue;
      // One cell offers at most one candidate, its first accepted hypothesis. Between cells the
      // comparison is strict, so at equal x1 the one found first stays, which is the larger.
      for (Hypothesis *h : hyps_of(C))
        if (accept(h)) {
          if (!found || better(C->x1, found->cell->x1))
            found = h;
          break;
        }
    }
  return found;
}

} // namespace

bool FastParsing::is_fence_split(HandConfig *config, TableCYK *table, FastStructure *fs,
                                 Hypothesis *h, Sample *sample, bool *mask, float *cost,
                                 Hypothesis **closing) {
  // Requires a tall opening fence, at least two lines of content, and a closing fence unless the
  // opening one is a left brace.
  int RY = sample->ref_height;
  CellCYK *c = h->cell;
  int hgt = c->y2 - c->y1 + 1;
  if (!h->prodT || h->segProb < config->minConfSegProb || h->classProb < 0.4 ||
      !config->ltr_split_openfence_symbol(h->clase) ||
      !((double)hgt / RY > config->minTallFenceHeight))
    return false;
  // With RY = 40 and a fence 160 high this is 0.25 + 0.25 = 0.5 plus the prior, so taller fences
  // are cheaper.
  double v = (double)RY / hgt + 0.25 + config->ltr_split_symbols_prior_score(h->clase);
  bool lbrace = cls(config, h, "lbrace");
  int lbraceKey = config->keyClase("lbrace");
  // Takes the closing candidate with the smallest x1 at or after the fence's own start. For a left
  // brace, a second hypothesis of the left brace class is accepted as the closing one too.
  Hypothesis *close = find_partner(
      config, table, fs, sample, mask, c, [c](CellCYK *C) { return C->x1 >= c->x1; },
      [&](Hypothesis *q) {
        return q->prodT && q->classProb > 0.4 && q->segProb > config->minConfSegProb &&
               (config->ltr_split_closefence_symbol(q->clase) ||
                (lbrace && q->clase == lbraceKey));
      },
      [](int x, int best) { return x < best; });
  // The vertical reach of the pair covers both fences, since the two may be drawn at different
  // heights.
  int top = c->y1, bottom = c->y2;
  if (close) {
    top = std::min(top, close->cell->y1);
    bottom = std::max(bottom, close->cell->y2);
  }
  std::vector<int> content;
  for (int i = 0; i < sample->nPrimitives(); i++) {
    if (!mask[i])
      continue;
    Primitive *p = sample->getPrimitive(i);
    if (p->x1 > c->x1 && (!close || p->x2 < close->cell->x2)) {
      // Content may overshoot the fences by one reference height. With fences from 100 to 300 and
      // RY = 40, a stroke has to touch the rows 60 to 340, or the whole split is refused.
      if (!(p->y2 >= top - RY && p->y1 <= bottom + RY))
        return false;
      content.push_back(i);
    }
  }
  if (content.empty())
    return false;
  // Only a left brace may stay open, as in a list of cases; other opening fences need their
  // partner.
  if (!close && !lbrace)
    return false;
  if (!multi_line(config, sample, table, content))
    return false;
  if (lbrace && close)
    v += 0.25;
  // *closing is left alone when there is no partner, so the caller has to set it to null
  // beforehand.
  if (close)
    *closing = close;
  *cost = (float)v;
  return true;
}

bool FastParsing::is_rightfence_split(HandConfig *config, TableCYK *table, FastStructure *fs,
                                      Hypothesis *h, Sample *sample, bool *mask, float *cost,
                                      Hypothesis **partner) {
  // Mirror image of the open fence test: the content lies to the left of the brace, and the
  // partner is optional.
  int RY = sample->ref_height;
  CellCYK *c = h->cell;
  int hgt = c->y2 - c->y1 + 1;
  if (!h->prodT || h->segProb < config->minConfSegProb || h->classProb < 0.5 ||
      !cls(config, h, "rbrace") || !((double)hgt / RY > config->minTallFenceHeight))
    return false;
  double v = (double)RY / hgt + 0.25 + config->ltr_split_symbols_prior_score(h->clase);
  int rbrace = config->keyClase("rbrace");
  // The partner is a second hypothesis of the same right brace class, taken nearest to the left:
  // the largest x1 that does not exceed the brace's own.
  Hypothesis *other = find_partner(
      config, table, fs, sample, mask, c, [c](CellCYK *C) { return C->x1 <= c->x1; },
      [&](Hypothesis *q) {
        return q->prodT && q->classProb > 0.5 && q->segProb > config->minConfSegProb &&
               q->clase == rbrace;
      },
      [](int x, int best) { return x > best; });
  std::vector<int> content;
  for (int i = 0; i < sample->nPrimitives(); i++) {
    if (!mask[i])
      continue;
    Primitive *p = sample->getPrimitive(i);
    // Content ends before the brace starts and, when there is a partner, starts after the partner
    // does. Without a partner, everything left of the brace is content.
    if (p->x2 < c->x1 && (!other || p->x1 > other->cell->x1))
      content.push_back(i);
  }
  if (content.empty() || !multi_line(config, sample, table, content))
    return false;
  if (other) {
    v += 0.25;
    *partner = other;
  }
  *cost = (float)v;
  return true;
}

// ---- leftovers ----

void FastParsing::spatially_arrange_other_primitives(Sample *sample, Hypothesis *op,
                                                     std::vector<int> *opGroup,
                                                     std::vector<int> *left,
                                                     std::vector<int> *right,
                                                     std::vector<int> *lower,
                                                     std::vector<int> *upper,
                                                     std::vector<int> *leftovers) {
  CellCYK *c = op->cell;
  int RX = sample->ref_width;
  double ay = (c->y1 + c->y2) * 0.5;
  // Distance to a point that stands in for an empty side group, one reference width beside the
  // operator at its middle height. For an operator over columns 100 to 140 and rows 50 to 150 with
  // RX = 30 the points are (70, 100) and (170, 100).
  auto anchor = [&](int u, double ax) {
    Primitive *p = sample->getPrimitive(u);
    float cx = (float)((p->x1 + p->x2) * 0.5), cy = (float)((p->y1 + p->y2) * 0.5);
    double dx = cx - ax, dy = cy - ay;
    return sqrt(dx * dx + dy * dy) / sample->norm_factor;
  };
  // The groups grow while this loop runs, so a later leftover can attach to one placed just before
  // it, and the order of the leftovers affects the result.
  for (int u : *leftovers) {
    // If no group member or anchor is nearer than the infinite distance, choice stays null and the
    // primitive joins the operator's own group.
    double best = sample->infinite_distance;
    std::vector<int> *choice = nullptr;
    // At equal distance the earlier list wins, in the order lower, upper, left, right. The
    // operator's own strokes are not compared, and an empty lower or upper list has no anchor, so
    // it receives nothing here.
    std::vector<int> *order[4] = {lower, upper, left, right};
    for (std::vector<int> *g : order)
      for (int e : *g) {
        float d = sample->getDist(u, e);
        if (d < best) {
          best = d;
          choice = g;
        }
      }
    if (left->empty()) {
      double d = anchor(u, c->x1 - RX);
      if (d < best) {
        best = d;
        choice = left;
      }
    }
    // The right side is asked last and against the best distance so far, including the left
    // anchor. Once it holds a primitive, later leftovers are measured against that member instead
    // of the anchor.
    if (right->empty()) {
      double d = anchor(u, c->x2 + RX);
      if (d < best) {
        right->push_back(u);
        continue;
      }
    }
    (choice ? choice : opGroup)->push_back(u);
  }
}

// ---- left-to-right splits ----

namespace {

// The order is that of the tests in the loop over k, so at equal cost the earlier kind is kept for
// a hypothesis.
enum Kind { kSeparator, kFraction, kRoot, kOpenFence, kRightBrace, kIntegral, kBigOp, kArrow };

void push_if(std::vector<std::vector<int>> *groups, const std::vector<int> &g) {
  if (!g.empty())
    groups->push_back(g);
}

} // namespace

int FastParsing::compute_left_to_right_splits(std::vector<std::vector<int>> *groups,
                                              HandConfig *config, FastStructure *fs,
                                              Sample *sample, TableCYK *table, bool *mask, int,
                                              std::vector<int> *indices) {
  // Starting at the configured maximum makes it an upper bound: a split costing that much or more
  // is not taken.
  float best = config->maxSplitCost;
  Hypothesis *symbol = nullptr, *partner = nullptr;
  int kind = -1;
  for (int s = sizes_from(config, sample); s >= 1; s--)
    for (CellCYK *cell = table->get(s); cell; cell = cell->nextCell) {
      // Cells reaching outside the region are no split symbols of it, and protected primitives
      // must not be used to split again.
      if (!all_in_mask(cell, mask) || any_protected(fs, cell))
        continue;
      for (Hypothesis *h : hyps_of(cell)) {
        Hypothesis *other = nullptr;
        bool any = false;
        for (int k = kSeparator; k <= kArrow; k++) {
          float cost = 0;
          bool ok = false;
          switch (k) {
          case kSeparator:
            ok = is_left_to_right_split(config, h, sample, mask, &cost, true);
            break;
          case kFraction:
            ok = is_ltr_fraction_split(config, h, sample, mask, &cost);
            break;
          case kRoot:
            ok = is_sqrt_split(config, fs, table, h, sample, mask, &cost);
            break;
          case kOpenFence:
            ok = is_fence_split(config, table, fs, h, sample, mask, &cost, &other);
            break;
          case kRightBrace:
            ok = is_rightfence_split(config, table, fs, h, sample, mask, &cost, &other);
            break;
          case kIntegral:
            ok = is_bigoperator_subsup_split(config, h, sample, mask, &cost);
            break;
          case kBigOp:
            ok = is_bigoperator_underover_split(config, h, sample, mask, &cost);
            break;
          case kArrow:
            ok = is_ltr_arrow_script_split(config, h, sample, mask, &cost);
            break;
          }
          if (!ok)
            continue;
          any = true;
          if (cost < best) {
            best = cost;
            symbol = h;
            kind = k;
            // Only the two fence kinds have a partner. Resetting it for the others keeps the
            // partner of an earlier, dearer fence from leaking into the chosen split.
            partner = (k == kOpenFence || k == kRightBrace) ? other : nullptr;
          }
        }
        // The first hypothesis that passes any test speaks for its cell, even if its cost did not
        // beat the best so far; the rest of the list is skipped.
        if (any)
          break;
      }
    }
  // With no symbol the groups stay as they were. Since -1 is also the answer of successful splits
  // without a fence, a caller has to look at the groups to tell the two apart.
  if (!symbol)
    return -1;

  CellCYK *c = symbol->cell;
  int n = sample->nPrimitives();
  std::vector<int> left, own, right, a, b;
  std::vector<bool> placed(n, false);
  auto P = [sample](int i) { return sample->getPrimitive(i); };

  switch (kind) {
  case kSeparator:
    // The test has made sure that both sides hold strokes and that none shares columns with the
    // symbol, so the three groups are pushed without checking for empty ones.
    for (int i = 0; i < n; i++) {
      if (!mask[i])
        continue;
      if (c->members[i])
        own.push_back(i);
      else if (P(i)->x1 > c->x2)
        right.push_back(i);
      else
        left.push_back(i);
    }
    groups->push_back(left);
    groups->push_back(own);
    groups->push_back(right);
    return -1;

  case kFraction:
  case kArrow: {
    int RX = sample->ref_width, RY = sample->ref_height;
    double cc = (c->y1 + c->y2) * 0.5;
    // A fraction's numerator or denominator may stick out past the line's
    // end: what stands clear above or below the line and ends within one
    // reference width of the line or of such a stroke stays with it, up to
    // the first stroke beside the fraction at the line's height.
    std::vector<bool> underOver(n, false);
    int stop = INT_MAX;
    // Finds the left edge of the first stroke that follows the line at its own height, with its
    // centre less than half a reference height away from the line's. Strokes starting at or after
    // that edge belong to what follows.
    for (int i = 0; i < n; i++)
      if (mask[i] && !c->members[i] && (P(i)->x1 + P(i)->x2) * 0.5 > c->x2 &&
          std::fabs((P(i)->y1 + P(i)->y2) * 0.5 - cc) < 0.5 * RY)
        stop = std::min(stop, P(i)->x1);
    // Repeats until a pass adds nothing, because each stroke taken in may move the end further
    // out. With a line ending at 200 and RX = 20, a stroke ending at 215 is taken, and then one
    // ending at 232 too if it starts before stop. Arrows skip the loop.
    for (int end = c->x2, grown = 1; kind == kFraction && grown;) {
      grown = 0;
      for (int i = 0; i < n; i++)
        if (mask[i] && !c->members[i] && !underOver[i] &&
            (P(i)->x1 + P(i)->x2) * 0.5 > c->x2 && P(i)->x2 <= end + RX &&
            (P(i)->x2 <= c->x2 + RX || P(i)->x1 < stop) &&
            std::fabs((P(i)->y1 + P(i)->y2) * 0.5 - cc) >= 0.5 * RY) {
          underOver[i] = true;
          end = std::max(end, P(i)->x2);
          grown = 1;
        }
    }
    for (int i = 0; i < n; i++) {
      if (!mask[i])
        continue;
      // The remaining strokes are sorted by their centres, so one that overhangs the line only
      // slightly stays in the middle group.
      double cx = (P(i)->x1 + P(i)->x2) * 0.5;
      if (c->members[i] || underOver[i])
        own.push_back(i);
      else if (cx > c->x2)
        right.push_back(i);
      else if (cx < c->x1)
        left.push_back(i);
      else
        own.push_back(i);
    }
    // With nothing on either side the region would come back as one group and the caller would
    // gain no smaller part, so no split is reported. This comes before the protection below, which
    // must not be set for a split that is not made.
    if (left.empty() && right.empty())
      return -1;
    // Protecting the arrow with its scripts makes the scans here pass over cells that contain
    // them, so the arrow is not chosen again when its own group is split.
    if (kind == kArrow)
      for (int p : own)
        fs->setPrimitiveProtected(p);
    push_if(groups, left);
    groups->push_back(own);
    push_if(groups, right);
    return -1;
  }

  case kRoot: {
    std::vector<int> radicand, index;
    for (int i = 0; i < n; i++) {
      if (!mask[i])
        continue;
      if (c->members[i]) {
        own.push_back(i);
        placed[i] = true;
      } else if (P(i)->x1 > c->x2) {
        right.push_back(i);
        placed[i] = true;
      }
    }
    // For strokes that are neither right of the root nor its index: those ending before the sign
    // starts go to the left, the others form the radicand.
    auto rule3 = [&](int i) {
      if (P(i)->x2 < c->x1)
        left.push_back(i);
      else
        radicand.push_back(i);
      placed[i] = true;
    };
    for (int i = 0; i < n; i++) {
      if (!mask[i] || placed[i])
        continue;
      // A confident symbol is moved as a whole when it is accepted as the index. When it is
      // refused only the current stroke is placed, and its other strokes are handled at their own
      // turn.
      std::vector<int> *sym = fs->belongsToConfidentSymbol(i);
      // A symbol reaching outside the region is judged primitive by primitive.
      if (sym && subset_of(sym, mask) && !contains_any(sym, &own) && !contains_any(sym, &right)) {
        if (primitive_is_mroot(config, sample, table, symbol, sym, &index)) {
          for (int p : *sym)
            placed[p] = true;
        } else {
          rule3(i);
        }
      } else if (primitive_is_mroot(config, sample, table, symbol, i, &index)) {
        placed[i] = true;
      } else {
        rule3(i);
      }
    }
    // The index test may have claimed strokes that the split test counted as inside. Without a
    // radicand no groups are pushed and the split is dropped.
    if (radicand.empty())
      return -1;
    // The index stands between the root and its radicand: the grammar
    // attaches it to the root sign first, and the merges join only
    // neighbouring groups.
    push_if(groups, left);
    groups->push_back(own);
    push_if(groups, index);
    groups->push_back(radicand);
    push_if(groups, right);
    return -1;
  }

  case kOpenFence: {
    std::vector<int> close, content, rest, sub, sup;
    for (int i = 0; i < n; i++) {
      if (!mask[i])
        continue;
      // The order of the tests settles overlaps: fence strokes come first, then the partner's,
      // then position. rest fills only when there is a partner, which is why the script tests
      // below can use partner without a null check.
      if (c->members[i])
        own.push_back(i);
      else if (partner && partner->cell->members[i])
        close.push_back(i);
      else if (P(i)->x1 < c->x1)
        left.push_back(i);
      else if (!partner || P(i)->x2 < partner->cell->x2)
        content.push_back(i);
      else
        rest.push_back(i);
    }
    // Lets a confident symbol be judged as a unit only when all its strokes lie beyond the closing
    // fence; otherwise the current stroke is tested alone.
    std::vector<bool> isRest(n, false);
    for (int i : rest)
      isRest[i] = true;
    for (int i : rest) {
      if (placed[i])
        continue;
      std::vector<int> *sym = fs->belongsToConfidentSymbol(i);
      bool allRest = false;
      if (sym) {
        allRest = true;
        for (int p : *sym)
          if (p < 0 || p >= n || !isRest[p])
            allRest = false;
      }
      if (allRest) {
        // What follows the closing fence is either a script of that fence or, when refused, part
        // of the row on the right.
        if (primitive_is_superscript(config, sample, table, partner, sym, &sub, &sup)) {
          for (int p : *sym)
            placed[p] = true;
        } else {
          right.push_back(i);
          placed[i] = true;
        }
      } else {
        if (!primitive_is_superscript(config, sample, table, partner, i, &sub, &sup))
          right.push_back(i);
        placed[i] = true;
      }
    }
    // The content comes after the fence, which itself follows a non-empty left group. The number
    // is counted from zero, so groups must be empty on entry for it to be the right position.
    int result = left.empty() ? 1 : 2;
    push_if(groups, left);
    groups->push_back(own);
    groups->push_back(content);
    int k = (int)groups->size();
    push_if(groups, close);
    push_if(groups, sub);
    push_if(groups, sup);
    push_if(groups, right);
    // The indices are needed only when both scripts share the fence as their base. With no left
    // group the order is fence 0, content 1, closing 2, subscript 3 and superscript 4, so the
    // indices are 2, 3 and 4.
    if (!sub.empty() && !sup.empty()) {
      indices->clear();
      indices->push_back(k);
      indices->push_back(k + 1);
      indices->push_back(k + 2);
    }
    return result;
  }

  case kRightBrace: {
    std::vector<int> other, content;
    for (int i = 0; i < n; i++) {
      if (!mask[i])
        continue;
      if (c->members[i])
        own.push_back(i);
      else if (partner && partner->cell->members[i])
        other.push_back(i);
      else if (P(i)->x1 > c->x2)
        right.push_back(i);
      else if (!partner || P(i)->x2 >= partner->cell->x2)
        content.push_back(i);
      else
        left.push_back(i);
    }
    push_if(groups, left);
    push_if(groups, other);
    // The content's position is the number of groups already pushed: 2 when both the left group
    // and the partner are present, 0 when neither is.
    int result = (int)groups->size();
    groups->push_back(content);
    groups->push_back(own);
    push_if(groups, right);
    return result;
  }

  case kIntegral: {
    std::vector<int> sub, sup, leftovers;
    for (int i = 0; i < n; i++)
      if (mask[i] && c->members[i]) {
        own.push_back(i);
        placed[i] = true;
      }
    // Places strokes that are neither scripts nor limits. At the height of the sign they go left
    // or right by where they start, or are left over when they start within its columns; above or
    // below the sign they are left over.
    auto rule3 = [&](int i, int centre, int x1) {
      if (centre > c->y1 && centre < c->y2) {
        if (x1 < c->x1)
          left.push_back(i);
        else if (x1 <= c->x2)
          leftovers.push_back(i);
        else
          right.push_back(i);
      } else {
        leftovers.push_back(i);
      }
      placed[i] = true;
    };
    for (int i = 0; i < n; i++) {
      if (!mask[i] || placed[i])
        continue;
      std::vector<int> *sym = fs->belongsToConfidentSymbol(i);
      if (sym && subset_of(sym, mask) && !contains_any(sym, &own)) {
        // The script test runs first and the limit test only if it fails, so a candidate is
        // appended once. Both fill the same two lists: lower limits count as subscripts and upper
        // limits as superscripts.
        if (primitive_is_superscript(config, sample, table, symbol, sym, &sub, &sup) ||
            primitive_is_munderover(config, sample, table, symbol, sym, &sub, &sup)) {
          for (int p : *sym)
            placed[p] = true;
        } else {
          // A refused symbol is judged by its mean centre and its leftmost edge, though only
          // stroke i is placed. Its other strokes are given the same two values at their turn,
          // which helps to keep the symbol together.
          int sum = 0, x1 = INT_MAX;
          for (int p : *sym) {
            sum += (P(p)->y1 + P(p)->y2) / 2;
            x1 = std::min(x1, P(p)->x1);
          }
          rule3(i, sum / (int)sym->size(), x1);
        }
      } else if (primitive_is_superscript(config, sample, table, symbol, i, &sub, &sup) ||
                 primitive_is_munderover(config, sample, table, symbol, i, &sub, &sup)) {
        placed[i] = true;
      } else {
        rule3(i, (P(i)->y1 + P(i)->y2) / 2, P(i)->x1);
      }
    }
    // Has to follow the loop above, because leftovers are placed by their distance to the members
    // the groups have by then.
    spatially_arrange_other_primitives(sample, symbol, &own, &left, &right, &sub, &sup,
                                       &leftovers);
    push_if(groups, left);
    int k = (int)groups->size();
    groups->push_back(own);
    push_if(groups, sub);
    push_if(groups, sup);
    push_if(groups, right);
    // With a left group present, the sign is group 1, the subscript 2 and the superscript 3, and
    // these are the indices. With a single script the indices are left as they were.
    if (!sub.empty() && !sup.empty()) {
      indices->clear();
      indices->push_back(k);
      indices->push_back(k + 1);
      indices->push_back(k + 2);
    }
    return -1;
  }

  case kBigOp: {
    std::vector<int> under, over, leftovers;
    for (int i = 0; i < n; i++) {
      if (!mask[i])
        continue;
      Primitive *p = P(i);
      if (c->members[i])
        own.push_back(i);
      else if (p->x1 >= c->x1 && p->x2 <= c->x2) {
        if (p->y1 >= c->y2)
          under.push_back(i);
        else if (p->y2 <= c->y1)
          over.push_back(i);
        else
          leftovers.push_back(i);
      } else if (p->y1 > c->y2 || p->y2 < c->y1) {
        leftovers.push_back(i);
      } else if (p->x1 > c->x2) {
        right.push_back(i);
      } else if (p->x2 < c->x1) {
        left.push_back(i);
      } else {
        leftovers.push_back(i);
      }
    }
    spatially_arrange_other_primitives(sample, symbol, &own, &left, &right, &under, &over,
                                       &leftovers);
    push_if(groups, left);
    int k = (int)groups->size();
    groups->push_back(own);
    push_if(groups, under);
    push_if(groups, over);
    push_if(groups, right);
    // Unlike the integral's scripts, a lower limit alone is enough to name the groups; the upper
    // limit adds a third index when there is one.
    if (!under.empty()) {
      indices->clear();
      indices->push_back(k);
      indices->push_back(k + 1);
      if (!over.empty())
        indices->push_back(k + 2);
    }
    return -1;
  }
  }
  return -1;
}

// ---- top-to-bottom splits ----

namespace {

// Mean centre row in units of the reference height: centres at 80 and 120 with a reference height
// of 40 give 2.5. The list must not be empty, since its size is a divisor.
float centre_in_heights(Sample *sample, const std::vector<int> &list) {
  float sum = 0;
  for (int p : list) {
    Primitive *pr = sample->getPrimitive(p);
    sum += (float)((pr->y1 + pr->y2) * 0.5);
  }
  return sum / list.size() / sample->ref_height;
}

} // namespace

void FastParsing::get_multilines_splits(HandConfig *config, TableCYK *table, Sample *sample,
                                        bool *mask, std::vector<std::vector<int>> *out,
                                        float *cost) {
  // The structure lives only for this call and the lines belong to it, so they are copied into out
  // one by one.
  FastStructure nested(sample, config, table, mask);
  std::vector<std::vector<int>> *lines = nested.FSroot();
  // With fewer than two lines neither out nor *cost is touched; the caller recognises this by the
  // size of out.
  if (lines->size() < 2)
    return;
  float v = 0;
  float prev = 0;
  int RY = sample->ref_height;
  for (size_t i = 0; i < lines->size(); i++) {
    out->push_back((*lines)[i]);
    float ci = centre_in_heights(sample, (*lines)[i]);
    if (i >= 1)
      v += RY / (ci - truncf(prev));
    prev = ci;
  }
  *cost = v;
}

bool FastParsing::is_t2b_fraction_split(HandConfig *config, Hypothesis *h, Sample *sample,
                                        bool *mask, float *cost) {
  if (!h->prodT || h->classProb < config->minConfClassProb ||
      h->segProb < config->minConfSegProb || !is_fraction_bar_class(config, h))
    return false;
  CellCYK *C = h->cell;
  int RX = sample->ref_width, RY = sample->ref_height;
  double mid = (C->y1 + C->y2) * 0.5;
  int above = 0, below = 0;
  std::vector<int> own;
  for (int i = 0; i < sample->nPrimitives(); i++) {
    if (!mask[i])
      continue;
    if (C->members[i]) {
      own.push_back(i);
      continue;
    }
    Primitive *p = sample->getPrimitive(i);
    // The whole region has to be the fraction: a stroke reaching more than one reference width
    // past either end of the bar refuses the split, whereas the in-line test allows neighbours.
    if (p->x1 < C->x1 - RX || p->x2 > C->x2 + RX)
      return false;
    // Strokes may cross the bar's centre row by at most one reference height. With the bar at 100
    // and RY = 40, a lower stroke must start at 60 or later and an upper one must end at 140 or
    // earlier.
    if ((p->y1 + p->y2) * 0.5 > mid) {
      below++;
      if (p->y1 < mid - RY)
        return false;
    } else {
      above++;
      if (p->y2 > mid + RY)
        return false;
    }
  }
  if (above < 1 || below < 1)
    return false;
  // Long bars are cheap: RX = 30 and a width of 120 give 0.25. A bar half a reference height away
  // from the mean ink row adds 0.25 more, for a total of 0.5.
  double v = (double)RX / (C->x2 - C->x1 + 1);
  std::vector<int> members;
  for (int i = 0; i < C->nPrims; i++)
    if (C->members[i])
      members.push_back(i);
  double d = centre_in_heights(sample, members) - baseline_projection_mean(sample, mask) / RY;
  if (d * d > config->maxSplitOffsetSq)
    return false;
  *cost = (float)(v + d * d);
  return true;
}

void FastParsing::compute_top_to_bottom_splits(std::vector<std::vector<int>> *out,
                                               HandConfig *config, FastStructure *fs,
                                               Sample *sample, TableCYK *table, bool *mask, int,
                                               bool lines) {
  // Holds the line split while the fraction bars compete with it; it reaches out only if no bar
  // turns out cheaper.
  std::vector<std::vector<int>> scratch;
  bool haveChoice = false;
  float best = 0;
  CellCYK *fraction = nullptr;
  if (lines) {
    float cost = 0;
    get_multilines_splits(config, table, sample, mask, &scratch, &cost);
    if (scratch.size() >= 2) {
      haveChoice = true;
      best = cost;
    }
  }
  for (int s = sizes_from(config, sample); s >= 1; s--)
    for (CellCYK *cell = table->get(s); cell; cell = cell->nextCell) {
      if (!all_in_mask(cell, mask) || any_protected(fs, cell))
        continue;
      for (Hypothesis *h : hyps_of(cell)) {
        float g;
        if (!is_t2b_fraction_split(config, h, sample, mask, &g))
          continue;
        // Without a line split the first bar is taken at whatever cost it has, because best has no
        // meaning until haveChoice is set. From then on a bar must be strictly cheaper.
        if (!haveChoice || g < best) {
          haveChoice = true;
          best = g;
          fraction = cell;
        }
        break;
      }
    }
  if (!haveChoice)
    return;
  // A choice without a fraction cell can only be the line split.
  if (!fraction) {
    out->insert(out->end(), scratch.begin(), scratch.end());
    return;
  }
  std::vector<int> num, line, den;
  // Uses the same dividing rule as the test: a centre level with the bar goes to the numerator,
  // and only one strictly below goes to the denominator.
  double centre = (fraction->y1 + fraction->y2) * 0.5;
  for (int i = 0; i < sample->nPrimitives(); i++) {
    if (!mask[i])
      continue;
    Primitive *p = sample->getPrimitive(i);
    if (fraction->members[i])
      line.push_back(i);
    else if ((p->y1 + p->y2) * 0.5 <= centre)
      num.push_back(i);
    else
      den.push_back(i);
  }
  if (num.empty() || den.empty())
    return;
  // The order is top to bottom, with the bar as a group of its own between its two operands.
  out->push_back(num);
  out->push_back(line);
  out->push_back(den);
}
