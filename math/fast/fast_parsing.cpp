/*
 * Combines pairs of hypotheses from two cells into new cells of the CYK table. Both fuse_and_add
 * and the dynamic-rule step first plan a fusion, which yields its score and slots, and can then
 * ask the table whether it would drop the result before any cell is built. Rows, columns and edge
 * lists are set between fusion and add, so the table receives a finished cell. When no cell covers
 * a whole region, complete_parse pads the largest ones found. Script pairs with a common base
 * bypass the planning and are scored here.
 */
#include "math/fast/fast_parsing.h"

#include <algorithm>
#include <cstdlib>

#include "math/grammar/grammar.h"
#include "math/grammar/sparel.h"
#include "math/parser/meparser.h"
#include "math/sample/sample.h"
#include "math/service/handconfig.h"
#include "math/table/tablecyk.h"
#include "platform/platform.h"

bool FastParsing::check_primitives_for_parsing(CellCYK *cell, bool const *mask) {
  return cell->within(mask);
}

// Opposite direction to the mask version: there the cell must lie inside the set, here it must
// contain the list. Extra members are accepted, and an empty list matches.
bool FastParsing::check_primitives_for_parsing(CellCYK *cell, const std::vector<int> *list) {
  for (int p : *list)
    if (!cell->members[p])
      return false;
  return true;
}

// Remembers the last ordered pair by address, so the cells must not change while this object is in
// use. The returned pointer leads to the value stored inside it, which the next call for another
// pair overwrites.
const float *PairPenalty::of(Sample *sample, CellCYK *first, CellCYK *second) {
  if (first != a || second != b) {
    value = sample->group_penalty(first, second);
    a = first;
    b = second;
  }
  return &value;
}

// Tries the pairs of dynamic hypotheses with the grammar's one dynamic rule. If the merged states
// come down to one, the result is stored under that state; several keep it under the rule's S with
// the list attached.
void FastParsing::single_cell_parsing_dynamic_productions(meParser *parser, HandConfig *config,
                                                          Sample *sample, TableCYK *table,
                                                          CellCYK *a, CellCYK *b,
                                                          CorrectionMemo *memo) {
  (void)parser;
  Grammar *grammar = config->getGrammar(sample);
  ProductionB *R = grammar->dynamicRule;
  if (!R)
    return;
  SpaRel *spa = config->getSpatialRelations();
  int S = R->S;
  int size = a->size + b->size;
  // The cells stay as they are during the call.
  PairPenalty penalty;
  for (int ntA : a->noTermList) {
    Hypothesis *hA = a->hyps[ntA];
    if (!grammar->isDynamicHyp(hA))
      continue;
    for (int ntB : b->noTermList) {
      Hypothesis *hB = b->hyps[ntB];
      if (!grammar->isDynamicHyp(hB))
        continue;
      float p = (float)spa->getHorProb(hA, hB, sample);
      if (p < config->minSpatialProb)
        continue;
      // Pairs whose states do not merge are dropped before any combination is built.
      SmallIntList L;
      grammar->mergeDynamicHyps(hA, hB, &L);
      if (L.empty())
        continue;
      meParser::FusionPlan plan;
      if (!meParser::plan_fusion(config, sample, R, hA, hB, p, &L, &plan, memo,
                                 penalty.of(sample, hA->cell, hB->cell)))
        continue;
      // The slots the cell ends with, as below: a combination the table
      // would drop at once is not built.
      int slots[3] = {S}, n = 1;
      double scores[3] = {plan.score};
      if (plan.copy) {
        slots[n] = plan.copySlot;
        scores[n++] = plan.copyScore;
      }
      // Predicts the slots that the build below leaves filled. With S = 7, a copy in slot 9 and
      // the single state 4, the list grows to 7, 9, 4 and then loses S, giving 9, 4. If the copy
      // already sits in slot 4, its own score stands.
      if (L.size() == 1) {
        int X = L.front();
        if (std::find(slots, slots + n, X) == slots + n) {
          slots[n] = X;
          scores[n++] = plan.score;
        }
        if (X != S) {
          std::copy(slots + 1, slots + n, slots);
          std::copy(scores + 1, scores + n, scores);
          n--;
        }
      }
      if (sample->nPrimitives() == table->nPrims &&
          table->offerDropped(size, hA->cell, hB->cell, slots, scores, n, -1))
        continue;
      CellCYK *c = meParser::fusion(config, sample, R, hA, hB, sample->nPrimitives(), p, &plan);
      if (L.size() == 1) {
        int X = L.front();
        if (!c->hyps[X]) {
          Hypothesis *src = c->hyps[S];
          Hypothesis *h = new Hypothesis(-1, src->score, c, X);
          h->copy(src);
          h->noTerm = X;
          c->hyps[X] = h;
          c->noTermList.push_back(X);
          h->dynStates = L;
        }
        // S is removed after its contents were copied to X. Pointer and list entry go together,
        // because add_empty_production follows listed ids without a null test.
        if (X != S) {
          delete c->hyps[S];
          c->hyps[S] = nullptr;
          c->noTermList.remove(S);
        }
      } else {
        c->hyps[S]->dynStates = L;
      }
      table->add(size, c, -1);
    }
  }
}

// m is the number of primitives set in mask. The largest size with cells inside the mask decides:
// at m nothing is left to do, below it those cells are padded. With m = 5 and nothing at 5 or 4,
// cells of size 3 gain two primitives. If no cell fits, the table stays unchanged.
void FastParsing::complete_parse(HandConfig *config, Sample *sample, TableCYK *table,
                                 bool *mask, int m) {
  for (int s = m; s >= 1; s--) {
    std::vector<CellCYK *> inside;
    for (CellCYK *c = table->get(s); c; c = c->nextCell)
      if (check_primitives_for_parsing(c, mask))
        inside.push_back(c);
    if (inside.empty())
      continue;
    if (s < m)
      for (CellCYK *c : inside)
        add_empty_production(config, sample, table, c, mask, m);
    return;
  }
}

void FastParsing::add_empty_production(HandConfig *config, Sample *sample, TableCYK *table,
                                       CellCYK *cell, bool *mask, int m) {
  int n = sample->nPrimitives();
  std::vector<int> missing;
  for (int i = 0; i < n; i++)
    if (mask[i] && !cell->members[i])
      missing.push_back(i);
  // Holds when the cell lies inside the mask and m counts the mask's primitives: for m = 5 and
  // size 3, two must be missing. A mismatch ends the process.
  if ((int)missing.size() != m - cell->size)
    platform::exit_now(-1);
  int K = (int)config->getGrammar(sample)->noTermIds.size();
  CellCYK *z = new CellCYK(K, n);
  // The box stays that of the original cell; the added primitives become members without widening
  // it.
  z->x1 = cell->x1;
  z->y1 = cell->y1;
  z->x2 = cell->x2;
  z->y2 = cell->y2;
  for (int i = 0; i < n; i++)
    z->members[i] = cell->members[i];
  for (int p : missing)
    z->members[p] = true;
  for (int nt : cell->noTermList) {
    Hypothesis *src = cell->hyps[nt];
    Hypothesis *h = new Hypothesis(src->clase, src->score, z, nt);
    h->copy(src);
    h->cell = z;
    // The score is carried over without a charge; padding records how many primitives were covered
    // without being parsed.
    h->padding += (int)missing.size();
    z->hyps[nt] = h;
    z->noTermList.push_back(nt);
  }
  table->add(m, z, -1);
}

// A row join needs equal row counts, a column join equal column counts: 2x1 beside 2x3 passes, 2x1
// beside 3x1 does not.
bool FastParsing::book_allows(Book book, const Hypothesis *hA, const Hypothesis *hB) {
  if (book == kRow && hA->rows != hB->rows)
    return false;
  if (book == kColumn && hA->columns != hB->columns)
    return false;
  return true;
}

void FastParsing::fuse_and_add(HandConfig *config, Sample *sample, TableCYK *table,
                               ProductionB *rule, Hypothesis *hA, Hypothesis *hB,
                               CellCYK *first, CellCYK *second, int nPrims, double p,
                               Book book, int size, int nt, CorrectionMemo *memo,
                               PairPenalty *penalty) {
  meParser::FusionPlan plan;
  if (!meParser::plan_fusion(config, sample, rule, hA, hB, p, nullptr, &plan, memo,
                             penalty ? penalty->of(sample, hA->cell, hB->cell) : nullptr))
    return;
  // A combination the table would drop at once is not built; a column
  // extension is, since it adds a cell of its own.
  if (nPrims == table->nPrims && (book != kColumnExtension || !extends_column(hA, hB))) {
    int slots[2] = {rule->S, plan.copySlot};
    double scores[2] = {plan.score, plan.copyScore};
    if (table->offerDropped(size, hA->cell, hB->cell, slots, scores, plan.copy ? 2 : 1, nt))
      return;
  }
  CellCYK *c = meParser::fusion(config, sample, rule, hA, hB, nPrims, p, &plan);
  Hypothesis *h = c->hyps[rule->S];
  if (book == kRow)
    row_bookkeeping(h, hA, hB);
  else if (book == kColumn)
    column_bookkeeping(h, hA, hB);
  else if (book == kColumnExtension)
    column_extension(config, sample, table, rule, h, hA, hB, first, second);
  table->add(size, c, nt);
}

// topRow and bottomRow list a grid's edge entries from left to right, and a one-column operand
// stands for itself. A 2x1 hA and a 2x3 hB give 2x4, with hA followed by hB's three entries in
// both lists.
void FastParsing::row_bookkeeping(Hypothesis *h, Hypothesis *hA, Hypothesis *hB) {
  h->rows = hA->rows;
  h->columns = hA->columns + hB->columns;
  size_t n = (hA->columns > 1 ? hA->topRow.size() : 1) + (hB->columns > 1 ? hB->topRow.size() : 1);
  h->topRow.reserve(n);
  h->bottomRow.reserve((hA->columns > 1 ? hA->bottomRow.size() : 1) +
                       (hB->columns > 1 ? hB->bottomRow.size() : 1));
  if (hA->columns > 1) {
    h->topRow = hA->topRow;
    h->bottomRow = hA->bottomRow;
  } else {
    h->topRow.assign(1, hA);
    h->bottomRow.assign(1, hA);
  }
  if (hB->columns > 1) {
    h->topRow.insert(h->topRow.end(), hB->topRow.begin(), hB->topRow.end());
    h->bottomRow.insert(h->bottomRow.end(), hB->bottomRow.begin(), hB->bottomRow.end());
  } else {
    h->topRow.push_back(hB);
    h->bottomRow.push_back(hB);
  }
}

// The top edge comes from hA and the bottom edge from hB: 1x3 above 2x3 gives 3x3.
void FastParsing::column_bookkeeping(Hypothesis *h, Hypothesis *hA, Hypothesis *hB) {
  h->rows = hA->rows + hB->rows;
  h->columns = hA->columns;
  if (hA->columns > 1)
    h->topRow = hA->topRow;
  else
    h->topRow.assign(1, hA);
  if (hB->columns > 1)
    h->bottomRow = hB->bottomRow;
  else
    h->bottomRow.assign(1, hB);
}

// fuse_and_add relies on this same test to bypass the early drop, so it must agree with
// column_extension on when an extra cell is made.
bool FastParsing::extends_column(const Hypothesis *hA, const Hypothesis *hB) {
  bool leftSingle = hA->columns == 1 && hB->columns > 1;
  bool rightSingle = hA->columns > 1 && hB->columns == 1;
  if (!leftSingle && !rightSingle)
    return false;
  return !(leftSingle ? hB->topRow.empty() : hA->topRow.empty());
}

void FastParsing::column_extension(HandConfig *config, Sample *sample, TableCYK *table,
                                   ProductionB *rule, Hypothesis *h, Hypothesis *hA,
                                   Hypothesis *hB, CellCYK *first, CellCYK *second) {
  if (!extends_column(hA, hB))
    return;
  bool leftSingle = hA->columns == 1 && hB->columns > 1;
  // The single column is joined to its neighbour in the grid, so no column is added. With topRow
  // p, q, r and a single hB on the right, x joins r and hB, and the row becomes p, q, x.
  Hypothesis *xa = leftSingle ? hA : hA->topRow.back();
  Hypothesis *xb = leftSingle ? hB->topRow.front() : hB;
  CellCYK *ca = leftSingle ? first : xa->cell;
  CellCYK *cb = leftSingle ? xb->cell : second;
  int K = (int)config->getGrammar(sample)->noTermIds.size();
  CellCYK *X = new CellCYK(K, sample->nPrimitives());
  X->x1 = std::min(ca->x1, cb->x1);
  X->y1 = std::min(ca->y1, cb->y1);
  X->x2 = std::max(ca->x2, cb->x2);
  X->y2 = std::max(ca->y2, cb->y2);
  X->ccUnion(ca, cb);
  Hypothesis *x = new Hypothesis(-1, 0.0, X, rule->S);
  X->hyps[rule->S] = x;
  X->noTermList.push_back(rule->S);
  x->childA = xa;
  x->childB = xb;
  x->prod = rule;
  // The joined entry goes to the auxiliary cells, not under a size, while h refers to x through
  // its edge lists.
  table->add_auxCell(X);

  h->columns = leftSingle ? hB->columns : hA->columns;
  h->rows = hA->rows;
  if (leftSingle) {
    h->topRow.assign(1, x);
    h->topRow.insert(h->topRow.end(), hB->topRow.begin() + 1, hB->topRow.end());
    h->bottomRow.assign(1, x);
    // begin() + 1 is not valid on an empty list, hence the test.
    if (!hB->bottomRow.empty())
      h->bottomRow.insert(h->bottomRow.end(), hB->bottomRow.begin() + 1, hB->bottomRow.end());
  } else {
    h->topRow.assign(hA->topRow.begin(), hA->topRow.end() - 1);
    h->topRow.push_back(x);
    h->bottomRow.clear();
    if (!hA->bottomRow.empty())
      h->bottomRow.assign(hA->bottomRow.begin(), hA->bottomRow.end() - 1);
    h->bottomRow.push_back(x);
  }
}

void FastParsing::add_script_pair(HandConfig *config, Sample *sample, TableCYK *table,
                                  ProductionB *P, CellCYK *a, CellCYK *b, Hypothesis *hSub,
                                  Hypothesis *hSup, bool left, float offset, int size) {
  // Compatibility is tested on the scripts alone, since a and b share the base.
  Hypothesis *sub = hSub->childB, *sup = hSup->childB;
  if (!sub->cell->compatible(sup->cell))
    return;
  // Left scripts are compared by their right edges, others by their left edges. With a ref_width
  // of 20, a difference of 60 passes and 61 does not.
  int d = left ? sub->cell->x2 - sup->cell->x2 : sub->cell->x1 - sup->cell->x1;
  if (std::abs(d) > 3 * sample->ref_width)
    return;
  // The measure is taken in both argument orders and the larger value decides.
  float o1 = ProductionB::solape(sup, sub), o2 = ProductionB::solape(sub, sup);
  if ((double)std::max(o1, o2) > 0.1)
    return;
  // Both scores contain the base, so it is taken off once: sub -5, sup -6 and base -2 give -9.
  float s = (float)(hSup->score + hSub->score - hSub->childA->score);
  float score = offset + s;
  Grammar *grammar = config->getGrammar(sample);
  CellCYK *Z = new CellCYK((int)grammar->noTermIds.size(), sample->nPrimitives());
  Z->x1 = std::min(a->x1, b->x1);
  Z->y1 = std::min(a->y1, b->y1);
  Z->x2 = std::max(a->x2, b->x2);
  Z->y2 = std::max(a->y2, b->y2);
  Z->ccUnion(a, b);
  Hypothesis *h = new Hypothesis(-1, score, Z, P->S);
  Z->hyps[P->S] = h;
  Z->noTermList.push_back(P->S);
  if (grammar->isDynamicState(P->S))
    h->dynStates.push_back(grammar->getReducedNonterm(P->S));
  h->regionFirst = hSup->regionFirst;
  h->regionLast = hSup->regionLast;
  // The left child is the whole base-and-subscript reading and the right child just the
  // superscript, so the base occurs once in the tree. The superscript's own rule would be lost
  // this way and is kept in prodSup.
  h->childA = hSub;
  h->childB = hSup->childB;
  h->prod = P;
  h->prodSup = hSup->prod;
  h->ngramChain = hSup->ngramChain;
  table->add(size, Z, P->S);
}
