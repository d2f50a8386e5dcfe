// Baseline analysis of a sample or of a region of it: a partition of the
// region's primitives into baselines (lines with everything that hangs on
// them), the confident multi-primitive symbols and the protected primitives.
#ifndef ZORVI_FAST_STRUCTURE_H
#define ZORVI_FAST_STRUCTURE_H

#include <utility>
#include <vector>

class MFSET;
class HandConfig;
class Sample;
class TableCYK;
class CellCYK;
class Hypothesis;

class FastStructure {
public:
  MFSET *primitive_sets;
  // One ascending primitive list per set holding region primitives.
  std::vector<std::vector<int>> baselines;
  int n_primitives;
  // The region (null: the whole sample); read only while the constructor runs.
  bool *allowed_mask;
  std::vector<bool> protected_primitives;
  // Same-line links: for primitive i, its linked neighbours j with the
  // strength of the link i -> j (at most a handful per row).
  std::vector<std::vector<std::pair<int, float>>> relation_graph;
  std::vector<std::vector<int>> confident_symbols;

  FastStructure(Sample *sample, HandConfig *config, TableCYK *table, bool *mask);
  ~FastStructure();

  std::vector<std::vector<int>> *FSroot() { return &baselines; }
  void setPrimitiveProtected(int i);
  bool isPrimitiveProtected(int i);
  std::vector<int> *belongsToConfidentSymbol(int i);
  // Strength of the link i -> j, 0 without one.
  float link(int i, int j) const;

  void compute_graph_relationships(Sample *sample, HandConfig *config, TableCYK *table);
  void compute_confident_symbols(Sample *sample, HandConfig *config, TableCYK *table);
  void compute_baselines(Sample *sample, HandConfig *config, TableCYK *table);

  void update_baselines();
  void merge_baselines(std::vector<int> *a, std::vector<int> *b);
  bool belong_to_same_baseline(std::vector<int> *a, std::vector<int> *b);
  bool baseline_overlapping(Sample *sample, std::vector<int> *a, std::vector<int> *b);
  int sort_baselines_t2b(Sample *sample);
  void print_baselines();

  // Post-processing passes, run in this order by baselines_postprocess.
  void baselines_postprocess(Sample *sample, HandConfig *config, TableCYK *table);
  void baselines_postprocess_multiprimitive_symbols();
  void baselines_postprocess_matrices(Sample *sample, HandConfig *config, TableCYK *table);
  void baselines_postprocess_piecewise(Sample *sample, HandConfig *config, TableCYK *table);
  void baselines_postprocess_subsuperscripts(Sample *sample, HandConfig *config,
                                             TableCYK *table);
  void baselines_postprocess_leftsubsuperscripts(Sample *sample, HandConfig *config,
                                                 TableCYK *table);
  void baselines_postprocess_period(Sample *sample, HandConfig *config, TableCYK *table);
  void baselines_postprocess_fractions(Sample *sample, HandConfig *config, TableCYK *table);
  void baselines_postprocess_bigoperators(Sample *sample, HandConfig *config, TableCYK *table);
  void baselines_postprocess_limits(Sample *sample, HandConfig *config, TableCYK *table);
  void baselines_postprocess_arrowscripts(Sample *sample, HandConfig *config, TableCYK *table);
  void baselines_postprocess_sqrt(Sample *sample, HandConfig *config, TableCYK *table);
  void baselines_postprocess_splits(Sample *sample, HandConfig *config, TableCYK *table);

  // Symbol tests.
  bool is_big_operator(HandConfig *config, Sample *sample, Hypothesis *h);
  bool is_arrow_operator(HandConfig *config, Sample *sample, Hypothesis *h);
  bool is_limit_operator(HandConfig *config, Hypothesis *h);
  bool is_period_toppar(HandConfig *config, Sample *sample, Hypothesis *h);
  bool is_sqrt_operator(HandConfig *config, Hypothesis *h);
  bool is_fractionline(HandConfig *config, Sample *sample, Hypothesis *h);
  bool is_matrix_fence(HandConfig *config, Sample *sample, Hypothesis *h);
  bool is_brace_fence(HandConfig *config, Sample *sample, Hypothesis *h);
  bool is_full_matrix(HandConfig *config, Sample *sample, Hypothesis *left, Hypothesis *right);

  // Script tests of a whole line H against the symbols of baseline a: the
  // score (0 when the test fails); on success out = the base's primitives.
  float hypothesis_is_superscript_of_baseline(Sample *sample, HandConfig *config, Hypothesis *H,
                                              int a, std::vector<int> *out);
  float hypothesis_is_subscript_of_baseline(Sample *sample, HandConfig *config, Hypothesis *H,
                                            int a, std::vector<int> *out);
  float hypothesis_is_leftsuperscript_of_baseline(Sample *sample, HandConfig *config,
                                                  Hypothesis *H, int a, std::vector<int> *out);
  float hypothesis_is_leftsubscript_of_baseline(Sample *sample, HandConfig *config,
                                                Hypothesis *H, int a, std::vector<int> *out);

  void get_period_base_split(HandConfig *config, Sample *sample, Hypothesis *arc,
                             std::vector<int> *out);
  void get_fraction_splits(HandConfig *config, Sample *sample, Hypothesis *line,
                           std::vector<int> *numerator, std::vector<int> *denominator);
  void primitives_consistence(HandConfig *config, Sample *sample, Hypothesis *line,
                              std::vector<int> *part);

  Hypothesis *create_tmp_hypothesis(HandConfig *config, Sample *sample,
                                    std::vector<int> *primitives);
  void delete_tmp_hypothesis(Hypothesis *h);
  float relation_distance_penalty(HandConfig *config, Sample *sample, Hypothesis *a,
                                  Hypothesis *b);

  bool check_hypothesis_subset(std::vector<int> *list, std::vector<std::vector<int>> *lists);
  bool check_intersections(std::vector<int> *list, std::vector<std::vector<int>> *lists);
  bool check_primitives(CellCYK *cell);
  float compute_centroid(Sample *sample, std::vector<int> *list);

private:
  bool inRegion(int i) const { return !allowed_mask || allowed_mask[i]; }
  // Cells of the symbol scan, sizes min(maxPrimitives, n) down to 1.
  template <typename F> void symbol_scan(HandConfig *config, TableCYK *table, int s, F f);
  void unite_list(std::vector<int> *list);
  template <typename F>
  void each_candidate(HandConfig *config, Sample *sample, const std::vector<int> &P, F f);
  float script_test(Sample *sample, HandConfig *config, Hypothesis *H, int a,
                    std::vector<int> *out, int kind);
  void script_sweep(Sample *sample, HandConfig *config, bool left);
  // Symbol evidence cells of a primitive: the size-1 cells holding it.
  std::vector<std::vector<CellCYK *>> unit_cells;

  FastStructure(const FastStructure &) = delete;
  FastStructure &operator=(const FastStructure &) = delete;
};

// Fence order: by the left edge of the hypothesis's cell.
bool compare_hypotheses(Hypothesis *a, Hypothesis *b);

#endif
