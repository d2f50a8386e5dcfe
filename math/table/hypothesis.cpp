/*
 * Builds, copies and measures nodes of the interpretation tree, in memory from the thread's block
 * cache. Links to children, regions, rows and cell are plain pointers that the destructor leaves
 * alone, so a copy shares their targets.
 */
#include "math/table/hypothesis.h"

#include "math/table/blockcache.h"

Hypothesis::Hypothesis(int clase_, double score_, CellCYK *cell_, int noTerm_)
    : clase(clase_), score(score_), classProb(0), segProb(0), durProb(0),
      childA(nullptr), childB(nullptr), prod(nullptr), prodT(nullptr),
      xmlId("none"), prodSup(nullptr), regionFirst(nullptr),
      regionLast(nullptr), cell(cell_), noTerm(noTerm_), rows(1), columns(1), padding(0) {}

Hypothesis::~Hypothesis() {}

void *Hypothesis::operator new(size_t bytes) { return blockcache::take(bytes); }

void Hypothesis::operator delete(void *p, size_t bytes) { blockcache::give(p, bytes); }

void Hypothesis::copy(Hypothesis *other) {
  if (other == this)
    return;
  clase = other->clase;
  score = other->score;
  classProb = other->classProb;
  segProb = other->segProb;
  durProb = other->durProb;
  childA = other->childA;
  childB = other->childB;
  prod = other->prod;
  prodSup = other->prodSup;
  prodT = other->prodT;
  regionFirst = other->regionFirst;
  regionLast = other->regionLast;
  // This still names other's cell, so a caller that puts the copy in a different cell has to reset
  // it afterwards.
  cell = other->cell;
  noTerm = other->noTerm;
  rows = other->rows;
  columns = other->columns;
  topRow = other->topRow;
  bottomRow = other->bottomRow;
  ngramChain = other->ngramChain;
  dynStates = other->dynStates;
  padding = other->padding;
}

int Hypothesis::termSize() {
  // A symbol counts 1 and ends the descent; a symbol combined with a two-symbol pair gives 1 + 2 =
  // 3.
  if (clase >= 0)
    return 1;
  int n = 0;
  if (childA)
    n += childA->termSize();
  if (childB)
    n += childB->termSize();
  return n;
}
