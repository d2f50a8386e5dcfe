// Rule combination: one binary rule applied to two hypotheses, the scoring
// of every rule combination in the parser.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "math/grammar/grammar.h"
#include "math/parser/meparser.h"
#include "math/sample/sample.h"
#include "math/service/handconfig.h"
#include "math/table/tablecyk.h"

namespace {

// Base of the distance weight by the rule's type letter.
float distance_base(HandConfig *config, char type, float pen) {
  float threshold, logScale, linScale;
  if (type == 'R') {
    threshold = config->rowPenaltyThreshold;
    logScale = config->rowPenaltyLogScale;
    linScale = config->rowPenaltyLinScale;
  } else if (type == 'C') {
    threshold = config->colPenaltyThreshold;
    logScale = config->colPenaltyLogScale;
    linScale = config->colPenaltyLinScale;
  } else {
    // Other rules fall off hyperbolically: a penalty of 0 gives 1, a penalty of 3 gives 0.25.
    return (float)(1.0 / ((double)pen + 1.0));
  }
  // The log form applies strictly above the threshold; a penalty equal to it still takes the
  // linear form below. There, a linScale of 0.5 and a penalty of 2 give 1 / (2 * 0.5 + 1) = 0.5.
  if (pen > threshold)
    return (float)(1.0 + (double)logScale * log(1.0 + (double)pen));
  return (float)(1.0 / ((double)pen * linScale + 1.0));
}

// powf(distance_base(...), penaltyExponent), kept for the last penalty of
// each kind of rule (rows, columns, the rest) with the settings it was
// found with: the parsers score one pair of cells under many rules in a row.
float distance_weight(HandConfig *config, char type, float pen) {
  int kind = type == 'R' ? 0 : type == 'C' ? 1 : 2;
  // Everything the weight depends on goes into this key. Slots a kind does not use stay 0, so the
  // whole array can be compared. A new setting read by distance_base must be added here too, or
  // stale weights would be returned.
  float in[5] = {pen, config->penaltyExponent, 0, 0, 0};
  if (kind == 0) {
    in[2] = config->rowPenaltyThreshold;
    in[3] = config->rowPenaltyLogScale;
    in[4] = config->rowPenaltyLinScale;
  } else if (kind == 1) {
    in[2] = config->colPenaltyThreshold;
    in[3] = config->colPenaltyLogScale;
    in[4] = config->colPenaltyLinScale;
  }
  struct Kept {
    bool valid = false;
    float in[5];
    float weight;
  };
  // One set per thread, so parses on different threads share nothing here and need no lock.
  static thread_local Kept kept[3];
  Kept &k = kept[kind];
  if (k.valid && memcmp(k.in, in, sizeof in) == 0)
    return k.weight;
  k.valid = true;
  memcpy(k.in, in, sizeof in);
  k.weight = powf(distance_base(config, type, pen), config->penaltyExponent);
  return k.weight;
}

// Adds the copy of h that a dynamic-state merge files under slot k.
void add_state_copy(CellCYK *cell, Hypothesis *h, int k, bool recordK, double score,
                    const SmallIntList &L) {
  // The slot and score are set after copy(), so they override whatever it took from h. Slot k must
  // be empty and differ from h's own, or a hypothesis would be overwritten and the slot listed
  // twice. Both h and its copy end up with the states L.
  Hypothesis *e = new Hypothesis(-1, h->score, cell, k);
  e->copy(h);
  if (recordK)
    e->noTerm = k;
  e->score = score;
  cell->hyps[k] = e;
  cell->noTermList.push_back(k);
  e->dynStates = L;
  h->dynStates = L;
}

} // namespace

// Remembers only the last argument, compared by its bits. The valid flag keeps the first call from
// matching bits that were never stored.
double meParser::KeptLog::operator()(double x) {
  uint64_t b;
  memcpy(&b, &x, sizeof b);
  if (!valid || b != bits) {
    valid = true;
    bits = b;
    value = log(x);
  }
  return value;
}

// Decides whether the rule applies and works out the score and dynamic-state outcome without
// allocating a cell; fusion() later builds from the plan. On false the plan is not to be used, as
// it may be unfilled.
bool meParser::plan_fusion(HandConfig *config, Sample *sample, ProductionB *rule,
                           Hypothesis *a, Hypothesis *b, double spatialProb,
                           const SmallIntList *merged, FusionPlan *plan,
                           CorrectionMemo *memo, const float *penalty) {
  // A prior of -FLT_MAX marks a rule as switched off.
  if (rule->prior == -FLT_MAX)
    return false;
  // A penalty passed in must be that of the cells of a and b; it stands in for measuring them
  // again.
  float pen = penalty ? *penalty : sample->group_penalty(a->cell, b->cell);
  if (pen >= sample->infinite_distance)
    return false;

  char type = rule->tipo();
  float t = distance_weight(config, type, pen);

  int clase = -1;
  if (!rule->check_out() && rule->get_outstr() && config->checkClase(rule->get_outstr()))
    clase = config->keyClase(rule->get_outstr());
  plan->clase = clase;

  double T = rule->trigramProbability(config, nullptr, a, b, false, memo);

  double P = rule->prior;
  double s = spatialProb;
  float cp = config->constraintPenalty;
  double f, g;
  // One kept log for the trigram term, one for the spatial term.
  static thread_local KeptLog logT, logS;
  // A structure outside the constraints has constraintPenalty multiplied into all three factors,
  // each under its own weight. With weights of 1 and a penalty of 0.5 the score drops by 3 *
  // 0.693, about 2.08.
  if (sample->hasStructureInfo() && !sample->checkConstrainedStruct(rule->getCategory())) {
    f = (float)((double)config->wRulePrior * (P + (double)logf(cp)) +
                (double)config->wTrigram * logT(T * cp));
    g = (double)config->wSpatial * logS(s * cp * t);
  } else {
    f = (float)((double)config->wTrigram * logT(T) + (double)config->wRulePrior * P);
    g = (double)config->wSpatial * logS(s * t);
  }
  plan->score = f + g + a->score + b->score;
  // Plans may be reused, so fields left by an earlier rule are reset. copyRecordsSlot and
  // copyScore are not, since they are read only when copy is set.
  plan->copy = false;
  plan->copySlot = -1;
  plan->ownStates = false;
  plan->states.clear();

  Grammar *grammar = config->getGrammar(sample);
  ProductionB *dyn = grammar->dynamicRule;
  // A fusion that yields a symbol class skips the dynamic-state merge. Its symbol constraint adds
  // an unweighted log penalty on top of any structural one.
  if (clase >= 0) {
    if (sample->hasSymbolsInfo() && !sample->checkConstrainedSymbol(config->strClase(clase)))
      plan->score += logf(cp);
    return true;
  }
  if (!dyn)
    return true;
  if ((type == 'H' || type == 'P' || type == 'B') && grammar->isDynamicHyp(a) &&
      grammar->isDynamicHyp(b)) {
    SmallIntList &L = plan->states;
    if (type == 'H' && merged)
      L = *merged;
    else if (type == 'H')
      grammar->mergeDynamicHyps(a, b, &L);
    else
      L = a->dynStates;
    if (!L.empty()) {
      // A single state names its own slot; several share the slot of the dynamic rule. With L =
      // {7} and rule->S = 7 the hypothesis just takes the states, while L = {7, 9} asks for a copy
      // under dyn->S, unless that is rule->S.
      int k = L.size() == 1 ? L.front() : dyn->S;
      if (k == rule->S) {
        plan->ownStates = true;
      } else {
        plan->copy = true;
        plan->copySlot = k;
        plan->copyRecordsSlot = L.size() == 1;
        // Swaps the rule's weighted prior for the dynamic rule's. With weight 2, priors -1 and -3
        // and a score of -10, the copy gets -10 + 2 - 6 = -14.
        plan->copyScore = plan->score - (double)config->wRulePrior * rule->prior +
                          (double)config->wRulePrior * dyn->prior;
      }
    }
  }
  return true;
}

// Builds a new cell joining a and b under the rule, or returns null when planning rejects the
// pair. A known plan must come from a successful plan_fusion on the same rule and hypotheses,
// because nothing is checked again. The cell is not added to the table here.
CellCYK *meParser::fusion(HandConfig *config, Sample *sample, ProductionB *rule,
                          Hypothesis *a, Hypothesis *b, int nPrims, double spatialProb,
                          const FusionPlan *known) {
  FusionPlan own;
  if (!known) {
    if (!plan_fusion(config, sample, rule, a, b, spatialProb, nullptr, &own))
      return nullptr;
    known = &own;
  }
  const FusionPlan &plan = *known;

  Grammar *grammar = config->getGrammar(sample);
  int K = (int)grammar->noTermIds.size();
  CellCYK *cell = new CellCYK(K, nPrims);
  cell->x1 = std::min(a->cell->x1, b->cell->x1);
  cell->y1 = std::min(a->cell->y1, b->cell->y1);
  cell->x2 = std::max(a->cell->x2, b->cell->x2);
  cell->y2 = std::max(a->cell->y2, b->cell->y2);
  cell->ccUnion(a->cell, b->cell);

  int clase = plan.clase;
  int S = rule->S;
  Hypothesis *h = new Hypothesis(clase, plan.score, cell, S);
  cell->hyps[S] = h;
  cell->noTermList.push_back(S);

  rule->trigramChain(h, a, b);

  rule->mergeRegions(a, b, h);
  h->childA = a;
  h->childB = b;
  h->prod = rule;

  ProductionB *dyn = grammar->dynamicRule;
  if (clase >= 0) {
    // The first terminal rule that covers the class is taken, so the order of termRules matters.
    for (ProductionT *T : grammar->termRules)
      if (T->getClase(clase)) {
        h->prodT = T;
        // The chain built from a and b is replaced by one entry for h itself, so the fused symbol
        // counts as a single one in later n-grams.
        h->ngramChain.clear();
        h->ngramChain.push_back(std::make_pair(h, 127));
        break;
      }
    if (dyn && grammar->isDynamicState(S))
      h->dynStates.push_back(grammar->getReducedNonterm(S));
    return cell;
  }

  if (!dyn)
    return cell;

  // The plan sets at most one of these two. Either way h receives the merged states, so this must
  // come before the default below, which only fills an empty list.
  if (plan.ownStates)
    h->dynStates = plan.states;
  else if (plan.copy)
    add_state_copy(cell, h, plan.copySlot, plan.copyRecordsSlot, plan.copyScore, plan.states);
  if (grammar->isDynamicState(S) && h->dynStates.empty())
    h->dynStates.push_back(grammar->getReducedNonterm(S));
  return cell;
}
