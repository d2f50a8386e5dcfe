// Small models for the symbol recognition tests: network texts written by
// the project's own writer, statistics texts and a sample of given points.
#ifndef ZORVI_TESTS_SYMREC_FIXTURE_H
#define ZORVI_TESTS_SYMREC_FIXTURE_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "math/fann/fann.h"
#include "math/sample/primitive.h"
#include "math/sample/sample.h"

// The network's text as the writer produces it; destroys the network.
inline std::string netText(fann *ann) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  fann_save_internal_fd(ann, f, "memory", 0);
  fclose(f);
  std::string s(buf, len);
  free(buf);
  fann_destroy(ann);
  return s;
}

// A network of nin inputs whose outputs are the given values whatever the
// input: no hidden layer, linear outputs fed only by the bias neuron.
inline std::string constantNet(unsigned nin, const std::vector<float> &outs) {
  unsigned nout = (unsigned)outs.size();
  fann *ann = fann_create_standard(2, nin, nout);
  fann_set_activation_function_output(ann, FANN_LINEAR);
  fann_set_activation_steepness_output(ann, 1.0f);
  std::vector<connection_entry> conn(fann_get_total_connections(ann));
  fann_get_connection_array(ann, conn.data());
  for (connection_entry &c : conn)
    c.weight = c.source_neuron == nin ? outs[c.target_neuron - nin - 1] : 0.0f;
  fann_set_weight_array(ann, conn.data(), (unsigned)conn.size());
  return netText(ann);
}

// A network with one hidden layer, random weights and softmax outputs.
inline std::string softmaxNet(unsigned nin, unsigned hidden, unsigned nout,
                              unsigned hiddenFunction, float range) {
  fann *ann = fann_create_standard(3, nin, hidden, nout);
  fann_set_activation_function_hidden(ann, hiddenFunction);
  fann_set_activation_function_output(ann, FANN_SOFTMAX);
  fann_randomize_weights(ann, -range, range);
  return netText(ann);
}

// Feature statistics: n means, then n deviations.
inline std::string statsText(int n, float mean, float sd) {
  std::string s;
  for (int i = 0; i < 2 * n; i++)
    s += std::to_string(i < n ? mean : sd) + (i == n - 1 ? "\n" : " ");
  return s;
}

inline std::string joinLines(const std::vector<std::string> &v) {
  std::string s;
  for (size_t i = 0; i < v.size(); i++)
    s += (i ? "\n" : "") + v[i];
  return s;
}

// A sample whose primitives are the given point lists, used as they are
// (no normalisation); the distance is the closest-point distance.
class PointSample : public Sample {
public:
  std::vector<Primitive> prims;

  explicit PointSample(const std::vector<std::vector<Punto>> &strokes) {
    for (const auto &pts : strokes) {
      Primitive p;
      p.setId((int)prims.size());
      p.points = pts;
      p.x1 = p.y1 = 2147483647;
      p.x2 = p.y2 = -2147483647;
      for (const Punto &q : pts) {
        p.x1 = std::min(p.x1, (int)q.x);
        p.y1 = std::min(p.y1, (int)q.y);
        p.x2 = std::max(p.x2, (int)q.x);
        p.y2 = std::max(p.y2, (int)q.y);
      }
      prims.push_back(p);
    }
  }
  ~PointSample() override { free_common(); }

  // Reference size and distance matrix as recognition sets them.
  void prepare() {
    detRefSymbol();
    compute_primitives_distances(ref_width, ref_height);
  }

  bool not_visible(int, int, Punto *, Punto *) override { return false; }
  Primitive *getPrimitive(int i) override { return &prims[i]; }
  int nPrimitives() override { return (int)prims.size(); }
  float getAVGpoints() override {
    float n = 0;
    for (Primitive &p : prims)
      n += (float)p.getNpuntos();
    return n / (float)prims.size();
  }
  float baseline_projection_mean(bool *) override { return 0; }
  float primitive_distance(int i, int j) override { return prims[i].min_dist(&prims[j]); }
  void print() override {}
  std::string getSampleType() override { return "TEST"; }
};

#endif
