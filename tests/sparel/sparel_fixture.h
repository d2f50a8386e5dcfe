// Shared pieces of the spatial-model tests: a configuration over the shipped
// class table, a sample of hand-placed ink, hypotheses over it, and a writer
// of small model texts.
#ifndef ZORVI_SPAREL_FIXTURE_H
#define ZORVI_SPAREL_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "math/grammar/production.h"
#include "math/grammar/sparel.h"
#include "math/sample/sample.h"
#include "math/service/handconfig.h"
#include "math/table/cellcyk.h"
#include "math/table/hypothesis.h"

namespace sparel_test {

// The parameters the online configuration passes.
const float kA = 1.211046f, kB = 0.9558199f, kC = 1.7201288f,
            kD = 0.010683584f, kE = 1.8667089f;

struct TestConfig : HandConfig {
  TestConfig() {}
};

// Primitives placed by hand; distances are the closest-point distances.
class InkSample : public Sample {
public:
  std::vector<Primitive> prims;

  ~InkSample() override { free_common(); }

  // A primitive of these points; its box is their bounding box.
  int add(const std::vector<Punto> &pts) {
    Primitive p;
    p.setId((int)prims.size());
    for (const Punto &q : pts)
      p.addPoint((int)q.x, (int)q.y);
    for (const Punto &q : p.points) {
      p.x1 = std::min(p.x1, (int)q.x);
      p.y1 = std::min(p.y1, (int)q.y);
      p.x2 = std::max(p.x2, (int)q.x);
      p.y2 = std::max(p.y2, (int)q.y);
    }
    prims.push_back(p);
    return (int)prims.size() - 1;
  }
  // A primitive drawn as the outline corners and the centre of a box.
  int addBox(int x1, int y1, int x2, int y2) {
    return add({Punto(x1, y1), Punto(x2, y1), Punto(x1, y2), Punto(x2, y2),
                Punto((x1 + x2) / 2, (y1 + y2) / 2)});
  }
  // Fixes the reference size and the distances; call once all are added.
  void finish(int refw = 10, int refh = 10) {
    ref_width = refw;
    ref_height = refh;
    compute_primitives_distances(refw, refh);
  }

  bool not_visible(int, int, Punto *, Punto *) override { return false; }
  Primitive *getPrimitive(int i) override { return &prims[i]; }
  int nPrimitives() override { return (int)prims.size(); }
  float getAVGpoints() override { return 0; }
  float baseline_projection_mean(bool *) override { return 0; }
  float primitive_distance(int i, int j) override {
    return prims[i].min_dist(&prims[j]);
  }
  void print() override {}
  std::string getSampleType() override { return "TEST"; }
};

// Cells and hypotheses over a sample; owns them all.
class Trees {
public:
  Trees(HandConfig *cfg, Sample *s)
      : cfg(cfg), sample(s), term(0, cfg->getNClases()) {}

  // A symbol of a class over the given primitives; its box is theirs.
  Hypothesis *sym(const char *cls, std::vector<int> members) {
    CellCYK *c = cell();
    sample->setRegion(c, &members);
    Hypothesis *h = hyp(cfg->keyClaseNoWarn(cls), c);
    h->prodT = &term;
    return h;
  }
  // A hypothesis with no rule and no children over a given box.
  Hypothesis *bare(int x1, int y1, int x2, int y2, std::vector<int> members = {}) {
    CellCYK *c = cell();
    for (int m : members)
      c->members[m] = true;
    c->x1 = x1;
    c->y1 = y1;
    c->x2 = x2;
    c->y2 = y2;
    return hyp(-1, c);
  }
  // A combination of two hypotheses; its box is the union of theirs.
  Hypothesis *comb(Hypothesis *a, Hypothesis *b) {
    CellCYK *c = cell();
    c->ccUnion(a->cell, b->cell);
    c->x1 = std::min(a->cell->x1, b->cell->x1);
    c->y1 = std::min(a->cell->y1, b->cell->y1);
    c->x2 = std::max(a->cell->x2, b->cell->x2);
    c->y2 = std::max(a->cell->y2, b->cell->y2);
    Hypothesis *h = hyp(-1, c);
    h->childA = a;
    h->childB = b;
    return h;
  }

private:
  CellCYK *cell() {
    cells.emplace_back(new CellCYK(1, sample->nPrimitives()));
    return cells.back().get();
  }
  Hypothesis *hyp(int k, CellCYK *c) {
    hyps.emplace_back(new Hypothesis(k, 0.0, c, 0));
    return hyps.back().get();
  }
  HandConfig *cfg;
  Sample *sample;
  ProductionT term;
  std::vector<std::unique_ptr<CellCYK>> cells;
  std::vector<std::unique_ptr<Hypothesis>> hyps;
};

// Model text records.
struct Gauss {
  float mean[9];
  float var[9];
};

inline Gauss gaussAt(const float mean[9], float var) {
  Gauss g;
  for (int f = 0; f < 9; f++) {
    g.mean[f] = mean[f];
    g.var[f] = var;
  }
  return g;
}

inline std::string record(const std::string &first, const std::string &rel,
                          const std::string &second, const Gauss &g) {
  std::ostringstream out;
  out.precision(9);
  out << first << ' ' << rel << ' ' << second;
  for (int f = 0; f < 9; f++)
    out << ' ' << g.mean[f] << ' ' << g.var[f];
  out << '\n';
  return out.str();
}

// A record whose Gaussian lies at exactly distance d from the features x
// (unit variances, the first mean moved by d times the root of the variance
// scale).
inline std::string recordAt(const std::string &first, const std::string &rel,
                            const std::string &second, const float x[9],
                            double d) {
  Gauss g = gaussAt(x, 1.0f);
  g.mean[0] = (float)(x[0] + d * std::sqrt((double)kA));
  return record(first, rel, second, g);
}

// Prototype second boxes of the nine relations to the first box (0,0,9,9).
const int kProtoA[4] = {0, 0, 9, 9};
const int kProtoB[9][4] = {
    {13, 0, 22, 9},  {11, 7, 16, 14},   {11, -5, 16, 2},
    {0, 13, 9, 22},  {2, 2, 7, 7},      {-7, -5, -2, 2},
    {0, -13, 9, -4}, {-7, 7, -2, 14},   {-13, 0, -4, 9}};

// A model whose Gaussians sit on the prototype pairs, for every pair of the
// given categories and for "Cell".
inline std::string prototypeModel(const std::vector<std::string> &cats,
                                  float var) {
  std::string text;
  float f[9];
  for (const std::string &a : cats)
    for (const std::string &b : cats)
      for (int r = 0; r < 9; r++) {
        pairFeatures(kProtoA, kProtoB[r], f);
        text += record(a, spaRelationName(r), b, gaussAt(f, var));
      }
  for (int r = 0; r < 9; r++) {
    pairFeatures(kProtoA, kProtoB[r], f);
    text += record("Cell", spaRelationName(r), "Cell", gaussAt(f, var));
  }
  return text;
}

inline std::unique_ptr<SpaRel> model(HandConfig *cfg, const std::string &text,
                                     const std::string &cats) {
  return std::unique_ptr<SpaRel>(
      new SpaRel(cfg, kA, kB, kC, kD, kE, text.c_str(), cats.c_str()));
}

} // namespace sparel_test

#endif
