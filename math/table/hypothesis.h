// One interpretation of a table cell under one non-terminal: a symbol with its
// model probabilities, or a combination of two hypotheses under a binary rule.
#ifndef ZORVI_HYPOTHESIS_H
#define ZORVI_HYPOTHESIS_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "math/table/smallintlist.h"

class CellCYK;
class ProductionB;
class ProductionT;
class Grammar;

class Hypothesis {
public:
  int clase;
  double score;
  float classProb;
  float segProb;
  float durProb;
  Hypothesis *childA;
  Hypothesis *childB;
  ProductionB *prod;
  ProductionT *prodT;
  std::string xmlId;
  ProductionB *prodSup;
  Hypothesis *regionFirst;
  Hypothesis *regionLast;
  std::vector<std::pair<Hypothesis *, int>> ngramChain;
  CellCYK *cell;
  int noTerm;
  int rows;
  int columns;
  std::vector<Hypothesis *> topRow;
  std::vector<Hypothesis *> bottomRow;
  SmallIntList dynStates;
  // Members of the cell that the hypothesis does not read: the primitives
  // a full-size completion added to a copy of it (0 otherwise).
  int padding;

  Hypothesis(int clase, double score, CellCYK *cell, int noTerm);
  ~Hypothesis();

  // Through the thread's block cache.
  static void *operator new(size_t bytes);
  static void operator delete(void *p, size_t bytes);

  // Every field of other but xmlId, cell and noTerm included.
  void copy(Hypothesis *other);

  // Number of symbols (clase >= 0) reached through combinations.
  int termSize();
  // Bracket form of the tree; defined with the grammar, which it reads.
  void mostrar_arbol(Grammar *grammar, FILE *out);
};

#endif
