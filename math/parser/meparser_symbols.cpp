// Symbol hypotheses: the classifier's readings of single primitives and of
// small sets of neighbouring primitives, scored and put into the table.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "math/grammar/grammar.h"
#include "math/grammar/trigrams.h"
#include "math/parser/meparser.h"
#include "math/sample/sample.h"
#include "math/service/handconfig.h"
#include "math/symrec/duration.h"
#include "math/symrec/segmentation.h"
#include "math/symrec/symrec.h"
#include "math/table/tablecyk.h"

namespace {
const int kNBest = 10;
}

// Slides a window of size - 1 neighbours over the list in its current order and adds the anchor to
// each. For size 3 and candidates a, b, c, d the windows are ab, bc and cd; with fewer than size -
// 1 candidates nothing is added.
void get_hypotheses_sets(int anchor, std::vector<std::pair<float, int>> *candidates,
                         int size, std::map<std::vector<int>, bool> *sets) {
  int window = size - 1;
  for (int e = size - 2; e < (int)candidates->size(); e++) {
    std::vector<int> set;
    for (int k = e - window + 1; k <= e; k++)
      set.push_back((*candidates)[k].second);
    set.push_back(anchor);
    // Sorted members give equal sets one map key, so a set reached through both candidate orders
    // is stored once.
    std::sort(set.begin(), set.end());
    (*sets)[set] = true;
  }
}

bool pairByInputOrder(const std::pair<float, int> &a, const std::pair<float, int> &b) {
  return a.second < b.second;
}

void candidate_sets(Sample *sample, int anchor, int size, float maxDist,
                    std::map<std::vector<int>, bool> *sets) {
  std::vector<std::pair<float, int>> candidates;
  if (size == 2) {
    // A pair is offered only at its higher index; looking both ways would bring it up again at the
    // other anchor.
    for (int k = 0; k < anchor; k++) {
      float d = sample->getDist(anchor, k);
      if (d < maxDist)
        candidates.push_back(std::make_pair(d, k));
    }
  } else {
    sample->get_close_primitives(anchor, &candidates, maxDist);
  }
  if ((int)candidates.size() < size - 1)
    return;
  // Pairs compare by distance first, so these windows group neighbours of similar distance; the
  // second sort groups those adjacent in input order.
  std::sort(candidates.begin(), candidates.end());
  get_hypotheses_sets(anchor, &candidates, size, sets);
  std::sort(candidates.begin(), candidates.end(), pairByInputOrder);
  get_hypotheses_sets(anchor, &candidates, size, sets);
}

// Adds weighted logs; prior is added as it comes, while the other factors go through logf. Weights
// depend on the number of primitives j: for j = 3 both priors count 5 times, classifier and
// duration 3 times, segmentation twice.
float meParser::symbol_score(HandConfig *config, int j, float prior, float tri, float D,
                             float p, float dur, float E) {
  float wPrior = (float)(2 * j - 1) * config->wSymbolPrior;
  float wTri = (float)(2 * j - 1) * config->wTrigramPrior;
  float wCls = (float)j * config->wClassifier;
  float wDur = (float)j * config->wDuration;
  float wSeg = (float)(j - 1) * config->wSegmentation;
  double h = (double)logf(config->insertionFactor) + (double)wPrior * prior;
  // The roundings to float are part of the result: dropping one can change the last bits and so
  // which of two close hypotheses wins.
  h = (float)h;
  h += (double)wTri * logf(tri);
  h += (double)wCls * logf(D * p);
  h = (float)h;
  h += (double)wDur * logf(dur);
  if (j > 1)
    h += (double)wSeg * logf(E);
  return (float)h;
}

// Adds wSymbolPrior * log(cp) and, for j > 1, one wSegmentation * log(cp), since the log(E) taken
// out returns inside log(E * cp). Neither grows with j. E must be above zero here, which the 1e-6
// cut in symbol_candidates ensures.
float meParser::symbol_restriction_miss(HandConfig *config, int j, float H, float E) {
  float cp = config->constraintPenalty;
  if (j == 1)
    return (float)(H + (double)config->wSymbolPrior * logf(cp));
  float h = (float)(H + (double)config->wSymbolPrior * logf(cp) -
                    (double)config->wSegmentation * logf(E));
  return (float)(h + (double)config->wSegmentation * logf(E * cp));
}

// Scores the classifier's entries for the cell under every terminal rule and
// fills its slots.
void meParser::symbol_candidates(HandConfig *config, Sample *sample, CellCYK *cell, int j,
                                 int *classes, float *probs, bool overlap) {
  Grammar *grammar = config->getGrammar(sample);
  bool restricted = sample->hasSymbolsInfo();
  float features[SegmentationModel::kNFeatures];
  bool haveFeatures = false;
  for (ProductionT *T : grammar->termRules) {
    for (int e = 0; e < kNBest; e++) {
      int k = classes[e];
      float p = probs[e];
      // The negated comparison drops NaN as well, and k < 0 is tested before k is used as a class.
      if (!(p > 0.01f) || k < 0 || !T->getClase(k) || !(T->getPrior(k) > -FLT_MAX))
        continue;
      float D = 1.0f, E = 1.0f;
      // A probability above 1 marks a template symbol: it skips the overlap discount and the
      // segmentation model, keeping D and E at 1.
      if (j > 1 && !(p > 1.0f)) {
        if (overlap)
          D = 0.5f;
        // The features depend on the cell, not on class or rule, so one computation serves both
        // loops.
        if (!haveFeatures) {
          SegmentationModel::getFeatures(cell, sample, features);
          haveFeatures = true;
        }
        E = (float)config->getSegmentationModel()->prob(features, config, k);
        if ((double)E < 1e-6)
          continue;
      }
      float dur = config->getDurationModel()->prob(k, j);
      float H = symbol_score(config, j, T->getPrior(k), config->getTrigrams()->getPrior(k),
                             D, p, dur, E);
      if (restricted && !sample->checkConstrainedSymbol(config->strClase(k)))
        H = symbol_restriction_miss(config, j, H, E);

      int nt = T->getNoTerm();
      Hypothesis *old = cell->hyps[nt];
      // A slot keeps its best hypothesis; on equal scores the newcomer replaces the old one.
      if (old && old->score > H)
        continue;
      delete old;
      // A replaced slot is already listed, and pushing nt again would duplicate it. The list thus
      // keeps the order of first filling, which decides what firstListed returns.
      if (!old)
        cell->noTermList.push_back(nt);
      Hypothesis *h = new Hypothesis(k, H, cell, nt);
      h->classProb = p;
      h->segProb = E;
      h->durProb = dur;
      h->prodT = T;
      h->ngramChain.push_back(std::make_pair(h, 127));
      if (grammar->isDynamicState(nt))
        h->dynStates.push_back(grammar->getReducedNonterm(nt));
      cell->hyps[nt] = h;
    }
  }
}

void meParser::initCYKterms(HandConfig *config, Sample *sample, TableCYK *table, int n,
                            int K) {
  (void)K;
  Grammar *grammar = config->getGrammar(sample);
  int nt = (int)grammar->noTermIds.size();
  int classes[kNBest];
  float probs[kNBest];
  for (int i = 0; i < n; i++) {
    if (halted())
      return;
    config->getSymbolClassifier()->clasificar(sample, i, kNBest, classes, probs);
    CellCYK *cell = new CellCYK(nt, n);
    sample->setRegion(cell, i);
    symbol_candidates(config, sample, cell, 1, classes, probs, false);
    // Only a cell with at least one hypothesis goes into the table; an empty one has no other
    // holder and is freed here.
    if (!cell->noTermList.empty())
      table->add(1, cell, -1);
    else
      delete cell;
  }
}

static Hypothesis *firstListed(CellCYK *c) {
  return c->noTermList.empty() ? nullptr : c->hyps[c->noTermList.front()];
}

// True when the set shares a primitive with a template cell of a smaller size, which makes
// symbol_candidates halve the class probability of non-template readings.
bool meParser::overlaps_template(HandConfig *config, TableCYK *table,
                                 const std::vector<int> &set, int j, TemplateCells *known) {
  for (int t = 1; t < j; t++) {
    if (known->stale[t]) {
      // The cells of size t whose first-listed hypothesis is a template
      // symbol other than a dot: few, and only adds of size t change them.
      int dot = config->keyClase("dot");
      int cdot = config->keyClase("\\cdot");
      known->cells[t].clear();
      for (CellCYK *c = table->get(t); c; c = c->nextCell) {
        Hypothesis *h = firstListed(c);
        if (h && h->classProb > 1.0f && h->clase != dot && h->clase != cdot)
          known->cells[t].push_back(c);
      }
      known->stale[t] = false;
    }
    for (CellCYK *c : known->cells[t])
      for (int prim : set)
        if (c->members[prim])
          return true;
  }
  return false;
}

void meParser::combine_primitives(HandConfig *config, Sample *sample, TableCYK *table,
                                  int n) {
  if (n < 2 || halted())
    return;
  int nt = (int)config->getGrammar(sample)->noTermIds.size();
  int maxP = std::min(config->maxPrimitives, n);
  int classes[kNBest];
  float probs[kNBest];
  long long classified = 0;
  TemplateCells known;
  // Indexed directly by size, hence maxP + 1 entries. All start stale, so the cells of size 1 that
  // initCYKterms added are collected on first use.
  known.cells.resize(maxP + 1);
  known.stale.assign(maxP + 1, true);
  for (int i = 1; i < n && !halted(); i++) {
    for (int j = 2; j <= maxP; j++) {
      std::map<std::vector<int>, bool> sets;
      candidate_sets(sample, i, j, config->maxNeighbourDist, &sets);
      for (const auto &entry : sets) {
        if (halted())
          break;
        // The count runs across all anchors and sizes, not per anchor.
        if (++classified > kSymbolSetBudget) {
          overBudget = true;
          break;
        }
        const std::vector<int> &set = entry.first;
        CellCYK *cell = new CellCYK(nt, n);
        sample->setRegion(cell, &set);
        bool overlap = overlaps_template(config, table, set, j, &known);
        config->getSymbolClassifier()->clasificar(sample, &set, kNBest, classes, probs);
        symbol_candidates(config, sample, cell, j, classes, probs, overlap);
        if (!cell->noTermList.empty()) {
          table->add(j, cell, -1);
          // overlaps_template reads only sizes below its own j, so this list is rebuilt when a
          // larger set next asks, not on each add.
          known.stale[j] = true;
        } else {
          delete cell;
        }
      }
      if (halted())
        break;
    }
  }

  // A spent budget still removes the cells that template symbols cover.
  for (int s = maxP; s >= 2; s--) {
    if (interrupted.load(std::memory_order_relaxed))
      return;
    for (CellCYK *c = table->get(s); c; c = c->nextCell) {
      Hypothesis *h = firstListed(c);
      if (!h || !(h->classProb > 1.0f))
        continue;
      std::vector<int> members;
      for (int k = 0; k < c->nPrims; k++)
        if (c->members[k])
          members.push_back(k);
      for (int t = 1; t < s; t++)
        table->remove_hypotheses_primitives(t, &members);
    }
  }
}
