// Relation statistics of category pairs and the writers of the spatial
// model, its category text and the trigram counts.
#ifndef ZORVI_MODELS_LAYOUT_STATS_H
#define ZORVI_MODELS_LAYOUT_STATS_H

#include <array>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tools/models_layout/layout_tree.h"

namespace modlayout {

// Weighted sums of the nine features.
struct Moments {
  double n = 0;
  std::array<double, 9> sum{};
  std::array<double, 9> sq{};
  void add(const float f[9], double w);
  void add(const Moments& o);
  double mean(int i) const;
  double var(int i) const;
};

struct Gaussian {
  std::array<double, 9> mean{};
  std::array<double, 9> var{};
};

// Pair statistics: ordinary categories by (A, B, relation), the cells by
// relation.
struct RelationStats {
  std::map<std::tuple<std::string, std::string, int>, Moments> pairs;
  std::array<Moments, 9> cells;
  // Adds a measured pair and, where the relation has one, its reverse.
  void add(const Layout& l, const MeasuredPair& p, double weight);
};

// Category of one side of a pair.
std::string side_category(const Layout& l, const Measured& m, bool cell);

// Every pair of categories (ordinary ones and "Exp") and every relation gets
// a Gaussian: the pair's own moments pooled towards those of its first and
// of its second category for that relation, which are pooled towards the
// relation's overall moments (prior weight `k`). Cells are pooled towards
// the relation's overall moments.
struct Model {
  std::vector<std::string> categories;  // ordinary then "Exp"
  std::map<std::tuple<std::string, std::string, int>, Gaussian> pairs;
  std::array<Gaussian, 9> cells;
};
Model build_model(const RelationStats& s, double k, double min_var);

// Multiplies every variance.
void scale_variances(Model* m, double factor);

// The model text: one record per category pair and relation, then the Cell
// records.
std::string model_text(const Model& m);
// The category text of the given classes.
std::string category_text(const std::vector<std::string>& classes);

// Trigram records merged by their six keys; the text sorted by count
// (largest first), ties by the record's text.
struct TrigramCounts {
  std::map<std::array<std::string, 6>, long long> counts;
  void add(const Trigram& t, long long n = 1);
  std::string text() const;
};
std::array<std::string, 6> trigram_keys(const Trigram& t);

}  // namespace modlayout

#endif
