// Structure-driven parsing: the steps that join parsed regions in the table.
// Here so far: the predicates over cells and masks, the dynamic-rule step of
// two cells, the completion of a partial parse to a region's full size, and
// the matrix bookkeeping of row, column and column-extending combinations.
#ifndef ZORVI_FAST_PARSING_H
#define ZORVI_FAST_PARSING_H

#include <string>
#include <vector>

class meParser;
class HandConfig;
class Sample;
class TableCYK;
class CellCYK;
class Hypothesis;
class ProductionB;
class FastStructure;
class CorrectionMemo;

// Sample::group_penalty of the last pair of cells asked for. Cells may be
// freed and their addresses reused, so the user resets it whenever the cells
// it has passed may have changed or gone (at each new pair scope).
class PairPenalty {
public:
  void reset() { a = b = nullptr; }
  const float *of(Sample *sample, CellCYK *first, CellCYK *second);

private:
  CellCYK *a = nullptr, *b = nullptr;
  float value = 0;
};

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
                                                      CellCYK *a, CellCYK *b,
                                                      CorrectionMemo *memo = nullptr);

  // Adds, under size m, a copy of the cell that also counts the masked
  // primitives it lacks. The cell must lie inside the mask and m be the
  // mask's count; a mismatch ends the process.
  static void add_empty_production(HandConfig *config, Sample *sample, TableCYK *table,
                                   CellCYK *cell, bool *mask, int m);
  // Completes a parse of the m masked primitives: when the largest cells
  // inside the mask are smaller than m, each gets an empty-production copy
  // of size m.
  static void complete_parse(HandConfig *config, Sample *sample, TableCYK *table,
                             bool *mask, int m);

  // Matrix bookkeeping a combination keeps: none, rows, columns, or the
  // column extension of an H rule.
  enum Book { kNone, kRow, kColumn, kColumnExtension };
  // Whether hA and hB may combine under the book (rows or columns agree).
  static bool book_allows(Book book, const Hypothesis *hA, const Hypothesis *hB);
  // Whether a column extension of hA and hB builds a cell of its own.
  static bool extends_column(const Hypothesis *hA, const Hypothesis *hB);
  // Fusion of hA (cell first) and hB (cell second) by rule with probability
  // p over nPrims primitives, the book's bookkeeping, and the add under size
  // in slot nt (-1: every slot). memo: see CorrectionMemo.
  static void fuse_and_add(HandConfig *config, Sample *sample, TableCYK *table,
                           ProductionB *rule, Hypothesis *hA, Hypothesis *hB,
                           CellCYK *first, CellCYK *second, int nPrims, double p,
                           Book book, int size, int nt, CorrectionMemo *memo = nullptr,
                           PairPenalty *penalty = nullptr);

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
  // Sub-superscript hypothesis of a subscript combination hSub (cell a) and
  // a superscript combination hSup (cell b) over the same base: added under
  // size in slot P.S when the two scripts share no primitive, start (end,
  // for left scripts) within three reference widths of each other and
  // overlap by at most a tenth. Its score is offset + (hSup + hSub - base),
  // each in single precision.
  static void add_script_pair(HandConfig *config, Sample *sample, TableCYK *table,
                              ProductionB *P, CellCYK *a, CellCYK *b, Hypothesis *hSub,
                              Hypothesis *hSup, bool left, float offset, int size);

  // ---- Left-to-right splits ----
  // Cuts the masked region around its cheapest split symbol into a row of
  // groups (appended to groups); indices names an operator group and its
  // script groups. Answers the position of a fence's content group, or -1.
  static int compute_left_to_right_splits(std::vector<std::vector<int>> *groups,
                                          HandConfig *config, FastStructure *fs, Sample *sample,
                                          TableCYK *table, bool *mask, int m,
                                          std::vector<int> *indices);
  // Split-symbol tests: true when the hypothesis can split the masked
  // region; *cost then holds the split's cost.
  static bool is_left_to_right_split(HandConfig *config, Hypothesis *h, Sample *sample,
                                     bool *mask, float *cost, bool splitSymbolsOnly);
  static bool is_ltr_fraction_split(HandConfig *config, Hypothesis *h, Sample *sample,
                                    bool *mask, float *cost);
  static bool is_ltr_arrow_script_split(HandConfig *config, Hypothesis *h, Sample *sample,
                                        bool *mask, float *cost);
  static bool is_bigoperator_subsup_split(HandConfig *config, Hypothesis *h, Sample *sample,
                                          bool *mask, float *cost);
  static bool is_bigoperator_underover_split(HandConfig *config, Hypothesis *h, Sample *sample,
                                             bool *mask, float *cost);
  static bool is_sqrt_split(HandConfig *config, FastStructure *fs, TableCYK *table,
                            Hypothesis *h, Sample *sample, bool *mask, float *cost);
  static bool is_fence_split(HandConfig *config, TableCYK *table, FastStructure *fs,
                             Hypothesis *h, Sample *sample, bool *mask, float *cost,
                             Hypothesis **closing);
  static bool is_rightfence_split(HandConfig *config, TableCYK *table, FastStructure *fs,
                                  Hypothesis *h, Sample *sample, bool *mask, float *cost,
                                  Hypothesis **partner);
  // Gives every leftover primitive to the group of its nearest member (or
  // to an empty side group whose anchor is nearer).
  static void spatially_arrange_other_primitives(Sample *sample, Hypothesis *op,
                                                 std::vector<int> *opGroup,
                                                 std::vector<int> *left,
                                                 std::vector<int> *right,
                                                 std::vector<int> *lower,
                                                 std::vector<int> *upper,
                                                 std::vector<int> *leftovers);

  // ---- Primitive role tests ----
  static bool primitive_is_superscript(HandConfig *config, Sample *sample, TableCYK *table,
                                       Hypothesis *base, int primitive,
                                       std::vector<int> *subscripts,
                                       std::vector<int> *superscripts);
  static bool primitive_is_superscript(HandConfig *config, Sample *sample, TableCYK *table,
                                       Hypothesis *base, std::vector<int> *group,
                                       std::vector<int> *subscripts,
                                       std::vector<int> *superscripts);
  static bool primitive_is_munderover(HandConfig *config, Sample *sample, TableCYK *table,
                                      Hypothesis *op, int primitive, std::vector<int> *under,
                                      std::vector<int> *over);
  static bool primitive_is_munderover(HandConfig *config, Sample *sample, TableCYK *table,
                                      Hypothesis *op, std::vector<int> *group,
                                      std::vector<int> *under, std::vector<int> *over);
  static bool primitive_is_mroot(HandConfig *config, Sample *sample, TableCYK *table,
                                 Hypothesis *root, int primitive, std::vector<int> *index);
  static bool primitive_is_mroot(HandConfig *config, Sample *sample, TableCYK *table,
                                 Hypothesis *root, std::vector<int> *group,
                                 std::vector<int> *index);
  static float relation_distance_penalty(HandConfig *config, Sample *sample, Hypothesis *a,
                                         Hypothesis *b);
  static bool subset_of(std::vector<int> *a, std::vector<int> *b);
  static bool subset_of(std::vector<int> *a, bool *mask);
  static bool contains_any(std::vector<int> *a, std::vector<int> *b);
  // Some masked member of the cell is protected.
  static bool check_protected_primitives(FastStructure *fs, CellCYK *cell, bool const *mask);
  // The hypothesis reads a fraction bar: class "\frac", or "-", which the
  // classifier gives with the same probability and which keeps the cell's
  // fraction-bar slot whenever its prior is higher.
  static bool is_fraction_bar_class(HandConfig *config, Hypothesis *h);

  // ---- Top-to-bottom splits ----
  static void compute_top_to_bottom_splits(std::vector<std::vector<int>> *out,
                                           HandConfig *config, FastStructure *fs,
                                           Sample *sample, TableCYK *table, bool *mask, int m,
                                           bool lines);
  static void get_multilines_splits(HandConfig *config, TableCYK *table, Sample *sample,
                                    bool *mask, std::vector<std::vector<int>> *out,
                                    float *cost);
  static bool is_t2b_fraction_split(HandConfig *config, Hypothesis *h, Sample *sample,
                                    bool *mask, float *cost);

  // ---- Merging split parses ----
  static void merge_left_to_right_splits(meParser *parser, std::vector<std::vector<int>> *groups,
                                         HandConfig *config, Sample *sample, TableCYK *table,
                                         bool *mask, int m, bool final);
  static void merge_top_to_bottom_splits(meParser *parser, std::vector<std::vector<int>> *groups,
                                         HandConfig *config, Sample *sample, TableCYK *table,
                                         bool *mask, int m, bool final);
  // Single-cell combination steps of two disjoint cells of the table.
  static void single_cell_parsing_ltr(meParser *parser, HandConfig *config, Sample *sample,
                                      TableCYK *table, CellCYK *a, CellCYK *b,
                                      bool forceUnconstrained);
  static void single_cell_parsing_t2b(meParser *parser, HandConfig *config, Sample *sample,
                                      TableCYK *table, CellCYK *a, CellCYK *b);
  static void merge_subsuperscripts(meParser *parser, std::vector<std::vector<int>> *groups,
                                    HandConfig *config, Sample *sample, TableCYK *table,
                                    bool *mask, int n);

  // Helpers shared by the split computations, the merges and the
  // multi-line join.
  // The hypotheses of the cell's non-terminal list, in list order.
  static std::vector<Hypothesis *> hypotheses_of(CellCYK *cell);
  // Best hypothesis of the cell that is neither a matrix nor a row of one
  // (ties: the first in the cell's list); null without one.
  static Hypothesis *best_simple_hypothesis(CellCYK *cell);
  // A copy of src in slot nt of the cell (src's non-terminal id kept).
  static void copy_hypothesis_into(CellCYK *cell, int nt, Hypothesis *src);
  // Cells of the group's size whose members include the whole group.
  static std::vector<CellCYK *> covering_cells(TableCYK *table, const std::vector<int> &group);
  // Distance weight of two hypotheses' cells, 0 beyond the cut-off.
  static float distance_weight(HandConfig *config, Sample *sample, Hypothesis *a, Hypothesis *b,
                               float cutoff);

  // Within one structure-driven parse the mean ink row of a region is kept
  // per region mask; begin clears and enables the memo, end clears it.
  static void begin_region_memo();
  static void end_region_memo();
  static float baseline_projection_mean(Sample *sample, bool *mask);
};

#endif
