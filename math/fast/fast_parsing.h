// Structure-driven parsing: the steps that join parsed regions in the table.
// Here so far: the predicates over cells and masks, the dynamic-rule step of
// two cells, the completion of a partial parse to a region's full size, and
// the matrix bookkeeping of row, column and column-extending combinations.
#ifndef ZORVI_FAST_PARSING_H
#define ZORVI_FAST_PARSING_H

#include <vector>

class meParser;
class HandConfig;
class Sample;
class TableCYK;
class CellCYK;
class Hypothesis;
class ProductionB;

class FastParsing {
public:
  // Every member primitive of the cell is set in the mask.
  static bool check_primitives_for_parsing(CellCYK *cell, bool const *mask);
  // Every listed primitive is a member of the cell (true for an empty list).
  static bool check_primitives_for_parsing(CellCYK *cell, const std::vector<int> *list);

  // Adds the dynamic-rule combinations of a's and b's dynamic hypotheses
  // (a left of b) under the summed size. The cells must be disjoint.
  static void single_cell_parsing_dynamic_productions(meParser *parser, HandConfig *config,
                                                      Sample *sample, TableCYK *table,
                                                      CellCYK *a, CellCYK *b);

  // Adds, under size m, a copy of the cell that also counts the masked
  // primitives it lacks. The cell must lie inside the mask and m be the
  // mask's count; a mismatch ends the process.
  static void add_empty_production(HandConfig *config, Sample *sample, TableCYK *table,
                                   CellCYK *cell, bool *mask, int m);

  // Matrix bookkeeping of a new combination h of hA (first) and hB (second).
  static void row_bookkeeping(Hypothesis *h, Hypothesis *hA, Hypothesis *hB);
  static void column_bookkeeping(Hypothesis *h, Hypothesis *hA, Hypothesis *hB);
  // Column extension of an H rule that allows columns: a one-column operand
  // joins the facing element of every row of a multi-column one, through an
  // auxiliary cell handed to the table. first and second are the cells of
  // hA and hB.
  static void column_extension(HandConfig *config, Sample *sample, TableCYK *table,
                               ProductionB *rule, Hypothesis *h, Hypothesis *hA,
                               Hypothesis *hB, CellCYK *first, CellCYK *second);
};

#endif
