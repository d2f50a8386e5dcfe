// Recognition driver: one object per process, holding only the flag through
// which the request reader stops a running recognition. Every step of a
// recognition is a member and receives the configuration and the sample.
#ifndef ZORVI_MEPARSER_H
#define ZORVI_MEPARSER_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "math/table/smallintlist.h"

class HandConfig;
class Sample;
class TableCYK;
class CellCYK;
class Hypothesis;
class ProductionB;
class SpaRel;
class FastStructure;
class CorrectionMemo;

// Adds to sets the candidate sets of the given size around the anchor: each
// window of size - 1 consecutive candidates plus the anchor, as an ascending
// primitive list.
void get_hypotheses_sets(int anchor, std::vector<std::pair<float, int>> *candidates,
                         int size, std::map<std::vector<int>, bool> *sets);
// Orders candidates by primitive index.
bool pairByInputOrder(const std::pair<float, int> &a, const std::pair<float, int> &b);
// Every candidate set of the given size (2 or more) whose highest-numbered
// primitive is the anchor, with its neighbours closer than maxDist. This is
// the one enumeration of multi-primitive symbol candidates, shared by the
// recognizer and the model-building tools.
void candidate_sets(Sample *sample, int anchor, int size, float maxDist,
                    std::map<std::vector<int>, bool> *sets);

class meParser {
public:
  // Set by interrupt(), cleared at the start of every parse_me.
  std::atomic<bool> interrupted;

  meParser();
  ~meParser();

  // Asks a running recognition to stop at its next poll.
  void interrupt();

  // Work budget of one recognition (values and how they were chosen beside
  // their definitions). A region of more primitives than kMaxTableRegion is
  // not given to the CYK loop: it is completed from its largest cells. Once
  // more than kSymbolSetBudget candidate sets have been classified, or the
  // table has been offered more than kCellBudget cells (fewer in proportion
  // above kBudgetPrimitives primitives, since a cell holds a flag per
  // primitive), every stage stops as if interrupted and the whole sample is
  // completed from what the table holds. Either way the answer is the
  // warning answer.
  static const int kMaxTableRegion;
  static const long long kSymbolSetBudget;
  static const long long kCellBudget;
  static const int kBudgetPrimitives;
  // True when the recognition must stop: interrupted, or a budget spent
  // (the cell budget of the current table sets overBudget here).
  bool halted() {
    if (!overBudget && budgetCells && *budgetCells > cellLimit)
      overBudget = true;
    return overBudget || interrupted.load(std::memory_order_relaxed);
  }

  // More primitives than this are not parsed: the distance matrix and the
  // table grow with their square. Such a sample gets the no-expression answer.
  static const int kMaxPrimitives = 1000;

  // Recognizes one sample and replaces *out with its one-line JSON answer
  // (without a line end). Neither frees the sample nor writes any output.
  void parse_me(HandConfig *config, Sample *sample, std::string *out);

  // Symbol hypotheses: single primitives, then sets of 2 .. maxPrimitives
  // neighbouring primitives, then the removal of the smaller cells that
  // hand-font template symbols cover.
  void initCYKterms(HandConfig *config, Sample *sample, TableCYK *table, int n, int K);
  void combine_primitives(HandConfig *config, Sample *sample, TableCYK *table, int n);
  // Score of a symbol of class probability p (D the overlap factor), prior
  // and trigram prior tri, stroke-count probability dur and segmentation
  // probability E, written with j primitives.
  static float symbol_score(HandConfig *config, int j, float prior, float tri, float D,
                            float p, float dur, float E);
  // The same score after a symbol-restriction miss.
  static float symbol_restriction_miss(HandConfig *config, int j, float H, float E);

  // Parsing: the full CYK loop below cykLimit primitives, the
  // structure-driven path from there up.
  void fast_parse_me(HandConfig *config, Sample *sample, TableCYK *table);
  // Structure-driven path from cykLimit primitives up: the sample's lines,
  // then left-to-right and top-to-bottom splits of each region, parsed
  // piece by piece and merged back into the table.
  bool fast_multiline_parsing(HandConfig *config, Sample *sample, FastStructure *fs,
                              TableCYK *table, bool *mask, int m);
  void fast_parsing(HandConfig *config, Sample *sample, FastStructure *fs, TableCYK *table,
                    bool *mask, int m, bool fenceContent);
  void fast_parse_long_exp(HandConfig *config, Sample *sample, FastStructure *fs,
                           TableCYK *table, bool *mask, int m);
  // The structure-driven parse of the whole sample.
  void fast_structure_parse(HandConfig *config, Sample *sample, TableCYK *table, bool *mask,
                            int n);
  void grammar_based_parsing(HandConfig *config, Sample *sample, TableCYK *table,
                             bool *mask, int n);
  // log(x) with the last argument (by its bits) and result kept: the rules
  // of one pair of cells often score the same probabilities.
  struct KeptLog {
    bool valid = false;
    uint64_t bits = 0;
    double value = 0;
    double operator()(double x);
  };
  // What fusion computes before it builds anything: the class of the rule's
  // output (-1: none), the score of the rule's hypothesis, and its
  // dynamic states (ownStates) or the dynamic-state copy (copy) under
  // copySlot with copyScore.
  struct FusionPlan {
    int clase = -1;
    double score = 0;
    bool ownStates = false;
    bool copy = false;
    bool copyRecordsSlot = false;
    int copySlot = -1;
    double copyScore = 0;
    SmallIntList states;
  };
  // Fills *plan for fusion(rule, a, b); false when fusion gives no cell.
  // merged: the states Grammar::mergeDynamicHyps gives for a and b, when the
  // caller has them already. memo: see CorrectionMemo. penalty: the group
  // penalty of a's and b's cells when the caller has it, else null.
  static bool plan_fusion(HandConfig *config, Sample *sample, ProductionB *rule, Hypothesis *a,
                          Hypothesis *b, double spatialProb, const SmallIntList *merged,
                          FusionPlan *plan, CorrectionMemo *memo = nullptr,
                          const float *penalty = nullptr);
  // Applies a binary rule to two hypotheses of disjoint cells: the new cell
  // with the rule's hypothesis (and possibly a dynamic-state copy), or null.
  // known: the plan of the same call, when the caller has it already.
  static CellCYK *fusion(HandConfig *config, Sample *sample, ProductionB *rule,
                         Hypothesis *a, Hypothesis *b, int nPrims, double spatialProb,
                         const FusionPlan *known = nullptr);

  // Result output.
  float recognition_confidence(Hypothesis *R, int n);
  float recognition_symbol_confidence(Hypothesis *h);
  float recognition_structure_confidence(Hypothesis *h, int *terms);
  int number_of_primitives(Hypothesis *h);
  bool contains_template_symbols(HandConfig *config, Hypothesis *h);
  void print_out(HandConfig *config, Sample *sample, Hypothesis *h, std::string *out);
  // Debug dumps; nothing on the recognition road calls them.
  void print_mathml(HandConfig *config, Sample *sample, Hypothesis *h, std::string *out);
  void print_symrec(Hypothesis *h);
  int tree2dot(HandConfig *config, Sample *sample, FILE *file, Hypothesis *h, int id);
  void save_dot(HandConfig *config, Sample *sample, Hypothesis *h, char *path);
  void viterbi(HandConfig *config, Sample *sample, Hypothesis *h);
  void print_sparels(Hypothesis *h, SpaRel *sparel, Sample *sample);
  // Normalised MathML of an expanded result; false when the text could not
  // be read as XML.
  bool postprocess_mathml(Sample *sample, const std::string &in, std::string *out);

  // What the answer of a recognition is built from once the parse is over.
  struct Outcome {
    bool interrupted = false;     // the flag was set during the parse
    bool found = false;           // the table holds a start-symbol hypothesis
    bool incomplete = false;      // the result's non-terminal is an incomplete form
    bool templateSymbols = false; // the result uses a hand-font template symbol
    std::string mathml;           // normalised MathML of the result
    float confidence = 0.0f;
  };
  // The answer text, decided in this order: interrupted, no result, result.
  static std::string answer_text(const Outcome &outcome);
  // True for the non-terminal names of incomplete results.
  static bool is_incomplete_name(const std::string &name);

private:
  // The count of cells offered to the current table; null outside parse_me.
  const long long *budgetCells = nullptr;
  // The cell budget of the current sample.
  long long cellLimit = 0;
  // The cell budget was spent (the parse stopped early).
  bool overBudget = false;
  // Some region was completed without its parse.
  bool regionCompleted = false;

  void symbol_candidates(HandConfig *config, Sample *sample, CellCYK *cell, int j,
                         int *classes, float *probs, bool overlap);
  // Per size, the cells whose first-listed hypothesis is a template symbol
  // other than a dot, and whether the table may have changed them since.
  struct TemplateCells {
    std::vector<std::vector<CellCYK *>> cells;
    std::vector<bool> stale;
  };
  // True when a primitive of the set belongs to such a cell of a size below j.
  bool overlaps_template(HandConfig *config, TableCYK *table, const std::vector<int> &set,
                         int j, TemplateCells *known);

  meParser(const meParser &) = delete;
  meParser &operator=(const meParser &) = delete;
};

#endif
