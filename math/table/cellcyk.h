// One set of primitives of the parse table: its box, membership flags and one
// hypothesis slot per grammar non-terminal.
#ifndef ZORVI_CELLCYK_H
#define ZORVI_CELLCYK_H

#include <list>

#include "math/table/hypothesis.h"

class CellCYK {
public:
  int x1, y1, x2, y2;
  int nNoTerm;
  Hypothesis **hyps;
  std::list<int> noTermList;
  int nPrims;
  bool *members;
  int size;
  CellCYK *nextCell;

  CellCYK(int nNoTerm, int nPrims);
  ~CellCYK();

  // Member flags become the union of a's and b's.
  void ccUnion(CellCYK *a, CellCYK *b);
  // Same size and same member flags.
  bool ccEqual(CellCYK *other);
  // No primitive is a member of both.
  bool compatible(CellCYK *other);
  // Drops the hypotheses below the best score + ln(beam).
  void prune(float beam);

  bool operator<(const CellCYK &other) const;
  void setCC(int k);
  void printSyms();

private:
  CellCYK(const CellCYK &) = delete;
  CellCYK &operator=(const CellCYK &) = delete;
};

#endif
