// Small graphs and parameter lists for the inference layer's tests, and a
// runner through the predict calls.
#ifndef ZORVI_TESTS_INFER_FIXTURE_H
#define ZORVI_TESTS_INFER_FIXTURE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "infer/c_predict_api.h"
#include "infer/param_list.h"

namespace infer_test {

using Attrs = std::vector<std::pair<std::string, std::string>>;
using In = std::vector<std::pair<int, int>>;

// Collects nodes in order and prints them as an MXNet symbol graph. A node is known by its index
// in the list, so inputs are normally added before the node that uses them.
struct GraphBuilder {
  struct Node {
    std::string op, name;
    Attrs attrs;
    In inputs;
  };
  std::vector<Node> nodes;

  int var(const std::string &name) { return op("null", name, {}, {}); }
  int op(const std::string &op, const std::string &name, Attrs attrs, In inputs) {
    // Nothing is checked here, neither names nor input indices, which lets the tests describe
    // graphs that a loader should refuse.
    nodes.push_back({op, name, std::move(attrs), std::move(inputs)});
    return (int)nodes.size() - 1;
  }
  // Each head or input pair is a node index and an output index, printed with a third number 0:
  // {{x, 0}, {w, 0}} with x = 0 and w = 1 becomes [[0, 0, 0], [1, 0, 0]]. Strings are not escaped,
  // so names and attributes must not contain quotes or backslashes.
  std::string json(const In &heads) const {
    std::string s = "{\"nodes\": [";
    std::string args;
    for (size_t i = 0; i < nodes.size(); i++) {
      const Node &n = nodes[i];
      if (i) s += ",";
      s += "{\"op\": \"" + n.op + "\", \"name\": \"" + n.name + "\", \"attrs\": {";
      for (size_t a = 0; a < n.attrs.size(); a++)
        s += (a ? ", \"" : "\"") + n.attrs[a].first + "\": \"" + n.attrs[a].second + "\"";
      s += "}, \"inputs\": [";
      for (size_t k = 0; k < n.inputs.size(); k++)
        s += (k ? ", [" : "[") + std::to_string(n.inputs[k].first) + ", " +
             std::to_string(n.inputs[k].second) + ", 0]";
      s += "]}";
      // Variables are the nodes with op "null"; auxiliary states are listed here too, since the
      // builder does not tell them apart.
      if (n.op == "null") args += (args.empty() ? "" : ", ") + std::to_string(i);
    }
    s += "], \"arg_nodes\": [" + args + "], \"heads\": [";
    for (size_t h = 0; h < heads.size(); h++)
      s += (h ? ", [" : "[") + std::to_string(heads[h].first) + ", " +
           std::to_string(heads[h].second) + ", 0]";
    return s + "], \"attrs\": {\"mxnet_version\": [\"int\", 1000]}}";
  }
};

struct Input {
  std::string key;
  std::vector<uint32_t> shape;
  std::vector<float> data;  // empty: not set
};

// A create_rc other than 0 means nothing ran and both lists are empty. Otherwise shapes[i] belongs
// to outputs[i], and error may still hold a message from a later call.
struct Result {
  int create_rc = -1;
  std::string error;
  std::vector<std::vector<uint32_t>> shapes;
  std::vector<std::vector<float>> outputs;
};

// Creates, sets every input that has data, runs once and reads every output.
inline Result run_graph(const std::string &json, const std::string &params,
                        const std::vector<Input> &inputs, size_t num_outputs = 1) {
  Result r;
  std::vector<const char *> keys;
  // The leading 0 gives each key a start and an end. Shapes {1, 2, 4, 4} and {3} yield offsets 0,
  // 4, 5.
  std::vector<mx_uint> indptr{0}, shapes;
  for (const Input &in : inputs) {
    keys.push_back(in.key.c_str());
    shapes.insert(shapes.end(), in.shape.begin(), in.shape.end());
    indptr.push_back((mx_uint)shapes.size());
  }
  PredictorHandle h = nullptr;
  r.create_rc = MXPredCreate(json.c_str(), params.data(), (int)params.size(), 1, 0,
                             (mx_uint)keys.size(), keys.data(), indptr.data(), shapes.data(), &h);
  if (r.create_rc != 0) {
    r.error = MXGetLastError();
    return r;
  }
  for (const Input &in : inputs)
    if (!in.data.empty() && MXPredSetInput(h, in.key.c_str(), in.data.data(),
                                           (mx_uint)in.data.size()) != 0)
      r.error = MXGetLastError();
  MXPredForward(h);
  for (mx_uint i = 0; i < num_outputs; i++) {
    mx_uint *shape = nullptr, ndim = 0;
    if (MXPredGetOutputShape(h, i, &shape, &ndim) != 0) {
      r.error = MXGetLastError();
      break;
    }
    // Copied before the handle is freed, so the result does not depend on the predictor's memory.
    std::vector<uint32_t> s(shape, shape + ndim);
    size_t n = 1;
    for (uint32_t d : s) n *= d;
    std::vector<float> out(n);
    if (MXPredGetOutput(h, i, out.data(), (mx_uint)n) != 0) r.error = MXGetLastError();
    r.shapes.push_back(s);
    r.outputs.push_back(out);
  }
  MXPredFree(h);
  return r;
}

inline std::vector<float> random_values(size_t n, uint32_t seed, float lo = -1.0f,
                                        float hi = 1.0f) {
  std::vector<float> v(n);
  // The added 1 keeps seed 0 from starting at state 0, where the xorshift steps below would
  // produce nothing but zeros.
  uint32_t s = seed * 2654435761u + 1;
  for (float &x : v) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    // The upper 24 bits fit a float exactly, and dividing by 2^24 gives a fraction below 1. With
    // the range 0 to 1 the value thus never reaches 1, which callers that scale it to an index
    // rely on.
    x = lo + (hi - lo) * (float)(s >> 8) / 16777216.0f;
  }
  return v;
}

// An empty shape counts as one element, not zero.
inline size_t count(const std::vector<uint32_t> &shape) {
  size_t n = 1;
  for (uint32_t d : shape) n *= d;
  return n;
}

inline zorvi_infer::ParamArray param(const std::string &name, std::vector<uint32_t> shape,
                                     uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
  size_t n = count(shape);
  return {name, std::move(shape), random_values(n, seed, lo, hi)};
}

}  // namespace infer_test

#endif
