/*
 * Gathers weighted moments of nine geometric features per relation and turns them into smoothed
 * Gaussians, written out as text. RelationStats::add() feeds measured pairs into Moments,
 * build_model() pools these with broader statistics so that rare combinations still get usable
 * values, and model_text() prints the result. scale_variances() can be applied between those last
 * two steps. Class categories and trigram counts are written as separate texts that do not depend
 * on the model.
 */
#include "tools/models_layout/layout_stats.h"

#include <algorithm>
#include <cstdio>

#include "math/grammar/sparel.h"
#include "tools/models_layout/categories.h"

namespace modlayout {

// Keeps only the weight, the weighted sum and the weighted sum of squares, so samples need not be
// stored and two sets merge by plain addition.
void Moments::add(const float f[9], double w) {
  n += w;
  for (int i = 0; i < 9; i++) {
    sum[i] += w * f[i];
    sq[i] += w * (double)f[i] * f[i];
  }
}

void Moments::add(const Moments& o) {
  n += o.n;
  for (int i = 0; i < 9; i++) {
    sum[i] += o.sum[i];
    sq[i] += o.sq[i];
  }
}

double Moments::mean(int i) const { return n > 0 ? sum[i] / n : 0; }

double Moments::var(int i) const {
  if (n <= 0) return 0;
  double m = mean(i);
  // Mean of squares minus square of the mean: samples 1 and 3 of weight 1 give 10 / 2 - 4 = 1.
  // Rounding can push a tiny variance below zero, hence the clamp.
  return std::max(0.0, sq[i] / n - m * m);
}

// An empty string marks a symbol whose class has no category; RelationStats::add() then ignores
// the pair.
std::string side_category(const Layout& l, const Measured& m, bool cell) {
  if (cell) return kCell;
  if (!m.is_symbol) return kExp;
  std::vector<std::string> c = categories_of(l.symbols[m.symbol].clase);
  return c.empty() ? std::string() : c[0];
}

void RelationStats::add(const Layout& l, const MeasuredPair& p, double weight) {
  Box a = union_box(l, p.a.symbols), b = union_box(l, p.b.symbols);
  std::string ca = side_category(l, p.a, p.cell), cb = side_category(l, p.b, p.cell);
  if (ca.empty() || cb.empty()) return;
  float f[9];
  pairFeatures(a.data(), b.data(), f);
  // A relation with a reverse is counted a second time with the sides swapped. The features depend
  // on the order of the boxes, so they are computed anew; a negative value means there is no
  // reverse.
  int rev = reverse_relation(p.rel);
  if (p.cell) {
    cells[p.rel].add(f, weight);
    if (rev >= 0) {
      pairFeatures(b.data(), a.data(), f);
      cells[rev].add(f, weight);
    }
    return;
  }
  pairs[std::make_tuple(ca, cb, p.rel)].add(f, weight);
  if (rev >= 0) {
    pairFeatures(b.data(), a.data(), f);
    pairs[std::make_tuple(cb, ca, rev)].add(f, weight);
  }
}

namespace {

Gaussian of(const Moments& m) {
  Gaussian g;
  for (int i = 0; i < 9; i++) {
    g.mean[i] = m.mean(i);
    g.var[i] = m.var(i);
  }
  return g;
}

// Moments of n samples pooled with a prior Gaussian of weight k: the mixture's
// mean and variance.
Gaussian pool(const Moments& m, const Gaussian& prior, double k) {
  Gaussian g;
  double n = m.n;
  for (int i = 0; i < 9; i++) {
    double mm = m.mean(i), mv = m.var(i);
    double mean = (n * mm + k * prior.mean[i]) / (n + k);
    // Second moments are averaged rather than variances, so the distance between the two means
    // adds to the spread. With n = k = 2, means 1 and 3 and no variance, the mean is 2 and the
    // variance 5 - 4 = 1.
    double second = (n * (mv + mm * mm) + k * (prior.var[i] + prior.mean[i] * prior.mean[i])) / (n + k);
    g.mean[i] = mean;
    g.var[i] = std::max(0.0, second - mean * mean);
  }
  return g;
}

Gaussian average(const Gaussian& a, const Gaussian& b) {
  Gaussian g;
  for (int i = 0; i < 9; i++) {
    g.mean[i] = (a.mean[i] + b.mean[i]) / 2;
    // Half the distance between the means, squared, is the extra variance of an equal mixture:
    // means 1 and 3 add 1.
    double d = (a.mean[i] - b.mean[i]) / 2;
    g.var[i] = (a.var[i] + b.var[i]) / 2 + d * d;
  }
  return g;
}

void floor_var(Gaussian* g, double min_var) {
  for (double& v : g->var) v = std::max(v, min_var);
}

}  // namespace

// Smooths in steps: all pairs of a relation, then those sharing the first or the second category,
// then the exact pair. At each step k is the weight of the broader estimate, measured in samples.
// It must be above zero, because an unseen combination has n = 0 and pool() divides by n + k.
Model build_model(const RelationStats& s, double k, double min_var) {
  Model m;
  m.categories = ordinary_categories();
  m.categories.push_back(kExp);
  std::array<Moments, 9> all;
  std::map<std::pair<std::string, int>, Moments> first, second;
  for (const auto& kv : s.pairs) {
    const std::string& a = std::get<0>(kv.first);
    const std::string& b = std::get<1>(kv.first);
    int r = std::get<2>(kv.first);
    all[r].add(kv.second);
    first[{a, r}].add(kv.second);
    second[{b, r}].add(kv.second);
  }
  for (int r = 0; r < 9; r++) {
    Gaussian g = of(all[r]);
    for (const std::string& a : m.categories) {
      // Indexing creates empty moments for a category never seen on this side, and pooling these
      // yields the relation's overall Gaussian.
      Gaussian ga = pool(first[{a, r}], g, k);
      for (const std::string& b : m.categories) {
        Gaussian gb = pool(second[{b, r}], g, k);
        auto it = s.pairs.find(std::make_tuple(a, b, r));
        Gaussian p = pool(it == s.pairs.end() ? Moments() : it->second, average(ga, gb), k);
        // The floor comes after the pooling, so it limits only the stored result and leaves the
        // broader estimates untouched.
        floor_var(&p, min_var);
        m.pairs[std::make_tuple(a, b, r)] = p;
      }
    }
    // Cells have no categories to go through, so they are pooled directly with the relation's
    // Gaussian over the ordinary pairs.
    m.cells[r] = pool(s.cells[r], g, k);
    floor_var(&m.cells[r], min_var);
  }
  return m;
}

// Works on the floored variances, so a factor below 1 can bring them under min_var.
void scale_variances(Model* m, double factor) {
  for (auto& kv : m->pairs)
    for (double& v : kv.second.var) v *= factor;
  for (Gaussian& g : m->cells)
    for (double& v : g.var) v *= factor;
}

namespace {

// One line holds both categories around the relation name, then mean and variance alternating for
// the nine features, 18 numbers in all.
void record(std::string* out, const std::string& a, int r, const std::string& b, const Gaussian& g) {
  char buf[64];
  *out += a + " " + spaRelationName(r) + " " + b;
  for (int i = 0; i < 9; i++) {
    snprintf(buf, sizeof buf, " %.7g %.7g", g.mean[i], g.var[i]);
    *out += buf;
  }
  *out += "\n";
}

}  // namespace

// at() throws if a combination is missing, so the model must be filled for every category pair and
// relation, as build_model() does.
std::string model_text(const Model& m) {
  std::string out;
  for (const std::string& a : m.categories)
    for (const std::string& b : m.categories)
      for (int r = 0; r < 9; r++) record(&out, a, r, b, m.pairs.at(std::make_tuple(a, b, r)));
  for (int r = 0; r < 9; r++) record(&out, kCell, r, kCell, m.cells[r]);
  return out;
}

std::string category_text(const std::vector<std::string>& classes) {
  std::string out;
  for (const std::string& c : classes) {
    std::vector<std::string> cats = categories_of(c);
    if (cats.empty()) continue;
    out += c;
    // A class with two categories lists both before the end mark, as in "- Minus FracBar END".
    for (const std::string& k : cats) out += " " + k;
    out += " END\n";
  }
  return out;
}

// Class and code alternate, with the class of position i at 2i and its code at 2i + 1. An empty
// class becomes "none" so that the line keeps its six fields.
std::array<std::string, 6> trigram_keys(const Trigram& t) {
  std::array<std::string, 6> k;
  for (int i = 0; i < 3; i++) {
    k[2 * i] = t[i].clase.empty() ? "none" : t[i].clase;
    k[2 * i + 1] = code_token(t[i].code);
  }
  return k;
}

void TrigramCounts::add(const Trigram& t, long long n) { counts[trigram_keys(t)] += n; }

std::string TrigramCounts::text() const {
  std::vector<std::pair<long long, std::string>> lines;
  lines.reserve(counts.size());
  for (const auto& kv : counts) {
    std::string s;
    for (const std::string& k : kv.first) s += " " + k;
    lines.emplace_back(kv.second, s);
  }
  // Most frequent first; equal counts are ordered by their text, so the same counts give the same
  // output.
  std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second < b.second;
  });
  std::string out;
  for (const auto& l : lines) out += std::to_string(l.first) + l.second + "\n";
  return out;
}

}  // namespace modlayout
