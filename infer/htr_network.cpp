/*
 * Writes a recognition network as graph JSON and supplies the parameter shapes, input list and
 * random parameters that go with it. Convolution blocks shrink the image, its remaining columns
 * become time steps, recurrent layers read them in both directions, and the class scores end in
 * WarpCTC. The graph, the shapes and the inputs are each derived separately from one HtrNetConfig,
 * so a changed name or size has to be changed in all of them. htr_config_valid belongs before the
 * others, which do not check the configuration themselves.
 */
#include "infer/htr_network.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace zorvi_infer {

namespace {

// Output size of a window p moved by p without padding; a remainder is dropped, so n = 33, p = 2
// gives 31 / 2 + 1 = 16. It needs n >= p: n = 1, p = 3 would still yield 1, as the division
// truncates to zero.
int pool_out(int n, int p) { return (n - p) / p + 1; }

// Collects nodes in creation order and hands back each one's index for use as a later input. A
// node is thus added after those it reads, which is the order parse_graph demands.
struct Writer {
  struct Node {
    std::string op, name;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::vector<std::pair<int, int>> inputs;
  };
  std::vector<Node> nodes;

  int var(const std::string &name) {
    nodes.push_back({"null", name, {}, {}});
    return (int)nodes.size() - 1;
  }
  int op(const std::string &op, const std::string &name,
         std::vector<std::pair<std::string, std::string>> attrs,
         std::vector<std::pair<int, int>> inputs) {
    nodes.push_back({op, name, std::move(attrs), std::move(inputs)});
    return (int)nodes.size() - 1;
  }

  static void quote(std::string *s, const std::string &t) {
    s->push_back('"');
    for (char c : t) {
      if (c == '"' || c == '\\') s->push_back('\\');
      s->push_back(c);
    }
    s->push_back('"');
  }

  // "arg_nodes" lists the variables, the nodes whose op is "null". parse_graph reads neither it
  // nor the version attribute; it takes the nodes and the single head.
  std::string json(int head) const {
    std::string s = "{\n  \"nodes\": [\n";
    std::vector<int> args;
    for (size_t i = 0; i < nodes.size(); i++) {
      const Node &n = nodes[i];
      if (n.op == "null") args.push_back((int)i);
      s += "    {\"op\": ";
      quote(&s, n.op);
      s += ", \"name\": ";
      quote(&s, n.name);
      if (!n.attrs.empty()) {
        s += ", \"attrs\": {";
        for (size_t a = 0; a < n.attrs.size(); a++) {
          if (a) s += ", ";
          quote(&s, n.attrs[a].first);
          s += ": ";
          quote(&s, n.attrs[a].second);
        }
        s += "}";
      }
      s += ", \"inputs\": [";
      for (size_t k = 0; k < n.inputs.size(); k++) {
        if (k) s += ", ";
        s += "[" + std::to_string(n.inputs[k].first) + ", " +
             std::to_string(n.inputs[k].second) + ", 0]";
      }
      s += "]}";
      s += i + 1 < nodes.size() ? ",\n" : "\n";
    }
    s += "  ],\n  \"arg_nodes\": [";
    for (size_t k = 0; k < args.size(); k++) {
      if (k) s += ", ";
      s += std::to_string(args[k]);
    }
    s += "],\n  \"heads\": [[" + std::to_string(head) +
         ", 0, 0]],\n  \"attrs\": {\"mxnet_version\": [\"int\", 1000]}\n}\n";
    return s;
  }
};

std::string fstr(float v) {
  // Nine significant digits are enough for a float to survive the trip through text unchanged.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

const char *kDirs[2] = {"forward", "backward"};

}  // namespace

bool htr_config_valid(const HtrNetConfig &c, std::string *err) {
  if (c.channels <= 0 || c.height <= 0 || c.width <= 0 || c.hidden <= 0 || c.layers <= 0 ||
      c.classes <= 0 || c.label_length <= 0) {
    *err = "sizes must be positive";
    return false;
  }
  if (c.filters.empty() || c.filters.size() != c.pools.size()) {
    *err = "one pooling size per convolution block is needed";
    return false;
  }
  // Follows the size through the blocks, since each pooling sees what the previous one left:
  // height 4 with pools 2, 2, 2 goes 4, 2, 1 and fails at the third.
  int h = c.height, w = c.width;
  for (size_t i = 0; i < c.filters.size(); i++) {
    if (c.filters[i] <= 0 || c.pools[i] <= 0) {
      *err = "filters and pooling sizes must be positive";
      return false;
    }
    if (h < c.pools[i] || w < c.pools[i]) {
      *err = "the image is too small for its pooling";
      return false;
    }
    h = pool_out(h, c.pools[i]);
    w = pool_out(w, c.pools[i]);
  }
  // Written as a negation so that NaN is refused too.
  if (!(c.bn_eps > 0)) {
    *err = "batch-norm eps must be positive";
    return false;
  }
  return true;
}

// Number of columns left after the poolings, one per time step: width 100 with pools 2, 2, 2 gives
// 50, 25, 12. The convolutions do not count, as a 3 x 3 kernel with padding 1 keeps the size.
int htr_time_steps(const HtrNetConfig &c) {
  int w = c.width;
  for (int p : c.pools) w = pool_out(w, p);
  return w;
}

int htr_feature_rows(const HtrNetConfig &c) {
  int h = c.height;
  for (int p : c.pools) h = pool_out(h, p);
  return h;
}

std::string htr_graph_json(const HtrNetConfig &c) {
  Writer g;
  const int T = htr_time_steps(c);
  // Three gates and the candidate are computed in one product, hence four times the hidden size.
  const std::string H4 = std::to_string(4 * c.hidden);

  int x = g.var("data");
  for (size_t i = 0; i < c.filters.size(); i++) {
    std::string s = std::to_string(i);
    int w = g.var("conv" + s + "_weight"), b = g.var("conv" + s + "_bias");
    x = g.op("Convolution", "conv" + s,
             {{"kernel", "(3, 3)"}, {"stride", "(1, 1)"}, {"pad", "(1, 1)"},
              {"num_filter", std::to_string(c.filters[i])}, {"no_bias", "False"}},
             {{x, 0}, {w, 0}, {b, 0}});
    int gm = g.var("bn" + s + "_gamma"), bt = g.var("bn" + s + "_beta");
    // The moving statistics are variables of the graph like the weights, but htr_param_shapes
    // lists them under "aux:" instead of "arg:".
    int mm = g.var("bn" + s + "_moving_mean"), mv = g.var("bn" + s + "_moving_var");
    x = g.op("BatchNorm", "bn" + s,
             {{"eps", fstr(c.bn_eps)}, {"fix_gamma", "False"}, {"use_global_stats", "True"}},
             {{x, 0}, {gm, 0}, {bt, 0}, {mm, 0}, {mv, 0}});
    x = g.op("LeakyReLU", "elu" + s, {{"act_type", "elu"}, {"slope", "0.25"}}, {{x, 0}});
    std::string p = std::to_string(c.pools[i]);
    x = g.op("Pooling", "pool" + s,
             {{"pool_type", "max"}, {"kernel", "(" + p + ", " + p + ")"},
              {"stride", "(" + p + ", " + p + ")"}},
             {{x, 0}});
  }
  // Moves the width ahead of channels and rows, then merges those two: 1 x 64 x 4 x 12 becomes 1 x
  // 12 x 64 x 4 and then 1 x 12 x 256. In the reshape, 0 keeps a dimension and -1 takes the rest.
  x = g.op("transpose", "to_steps", {{"axes", "(0, 3, 1, 2)"}}, {{x, 0}});
  x = g.op("Reshape", "features", {{"shape", "(0, 0, -1)"}}, {{x, 0}});
  int steps = g.op("SliceChannel", "steps",
                   {{"num_outputs", std::to_string(T)}, {"axis", "1"}, {"squeeze_axis", "True"}},
                   {{x, 0}});

  // in[d][t]: the entry each layer of direction d reads at step t.
  std::vector<std::vector<std::pair<int, int>>> in(2, std::vector<std::pair<int, int>>(T));
  for (int d = 0; d < 2; d++)
    for (int t = 0; t < T; t++) in[d][t] = {steps, t};

  for (int k = 0; k < c.layers; k++) {
    for (int d = 0; d < 2; d++) {
      std::string p = std::string(kDirs[d]) + "_l" + std::to_string(k) + "_";
      // Above the first layer, in[d][t] holds the output of the layer below in the same direction.
      // The two directions stay apart until the top Concat.
      if (k > 0) {
        for (int t = 0; t < T; t++)
          in[d][t] = {g.op("Dropout", p + "t" + std::to_string(t) + "_drop", {{"p", "0.5"}},
                           {in[d][t]}),
                      0};
      }
      // These variables are made once per layer and direction and used at every step, so the
      // weights do not depend on T.
      int wi = g.var(p + "i2h_weight"), bi = g.var(p + "i2h_bias");
      int wh = g.var(p + "h2h_weight");
      int pi = g.var(p + "peep_i"), pf = g.var(p + "peep_f"), po = g.var(p + "peep_o");
      int c_prev = g.var(p + "init_c"), h_prev = g.var(p + "init_h");
      for (int s = 0; s < T; s++) {
        // The backward direction starts at the last column: with T = 12, s = 0 works on t = 11.
        // Results are stored under t, so both directions line up by column.
        int t = d == 0 ? s : T - 1 - s;
        std::string q = p + "t" + std::to_string(t) + "_";
        int i2h = g.op("FullyConnected", q + "i2h", {{"num_hidden", H4}}, {in[d][t], {wi, 0}, {bi, 0}});
        int h2h = g.op("FullyConnected", q + "h2h", {{"num_hidden", H4}, {"no_bias", "True"}},
                       {{h_prev, 0}, {wh, 0}});
        int gates = g.op("elemwise_add", q + "gates", {}, {{i2h, 0}, {h2h, 0}});
        // The slices are, in order, input gate, forget gate, candidate and output gate. That order
        // fixes which rows of the i2h and h2h weights serve which gate, so swapping slices would
        // break existing parameters.
        int sl = g.op("SliceChannel", q + "slice", {{"num_outputs", "4"}, {"axis", "1"}},
                      {{gates, 0}});
        // Peephole terms: the input and forget gates look at the previous cell state, while the
        // output gate looks at the new one and so has to come after it.
        int a = g.op("elemwise_mul", q + "peep_i", {}, {{c_prev, 0}, {pi, 0}});
        a = g.op("elemwise_add", q + "in_pre", {}, {{sl, 0}, {a, 0}});
        int ig = g.op("Activation", q + "in", {{"act_type", "sigmoid"}}, {{a, 0}});
        a = g.op("elemwise_mul", q + "peep_f", {}, {{c_prev, 0}, {pf, 0}});
        a = g.op("elemwise_add", q + "forget_pre", {}, {{sl, 1}, {a, 0}});
        int fg = g.op("Activation", q + "forget", {{"act_type", "sigmoid"}}, {{a, 0}});
        int cand = g.op("Activation", q + "cand", {{"act_type", "tanh"}}, {{sl, 2}});
        int fc = g.op("elemwise_mul", q + "fc", {}, {{fg, 0}, {c_prev, 0}});
        int ic = g.op("elemwise_mul", q + "ig", {}, {{ig, 0}, {cand, 0}});
        int cell = g.op("elemwise_add", q + "c", {}, {{fc, 0}, {ic, 0}});
        a = g.op("elemwise_mul", q + "peep_o", {}, {{cell, 0}, {po, 0}});
        a = g.op("elemwise_add", q + "out_pre", {}, {{sl, 3}, {a, 0}});
        int og = g.op("Activation", q + "out", {{"act_type", "sigmoid"}}, {{a, 0}});
        int tc = g.op("Activation", q + "tanh_c", {{"act_type", "tanh"}}, {{cell, 0}});
        int h = g.op("elemwise_mul", q + "h", {}, {{og, 0}, {tc, 0}});
        c_prev = cell;
        h_prev = h;
        // Overwriting the entry is possible because this step's i2h node has already taken the old
        // one; the next layer now reads h.
        in[d][t] = {h, 0};
      }
    }
  }

  std::vector<std::pair<int, int>> tops;
  for (int t = 0; t < T; t++)
    tops.push_back({g.op("Concat", "top_t" + std::to_string(t), {{"num_args", "2"}, {"dim", "1"}},
                         {in[0][t], in[1][t]}),
                    0});
  // Each top entry is 1 x 2 * hidden, so stacking along dimension 0 gives one row per time step,
  // and a single FullyConnected scores all steps with shared weights.
  int stack = g.op("Concat", "stack", {{"num_args", std::to_string(T)}, {"dim", "0"}}, tops);
  int drop = g.op("Dropout", "stack_drop", {{"p", "0.5"}}, {{stack, 0}});
  int pw = g.var("pred_weight"), pb = g.var("pred_bias");
  int pred = g.op("FullyConnected", "pred", {{"num_hidden", std::to_string(c.classes)}},
                  {{drop, 0}, {pw, 0}, {pb, 0}});
  int label = g.var("label");
  int flat = g.op("Reshape", "label_flat", {{"shape", "(-1,)"}}, {{label, 0}});
  int ctc = g.op("WarpCTC", "ctc",
                 {{"label_length", std::to_string(c.label_length)},
                  {"input_length", std::to_string(T)}},
                 {{pred, 0}, {flat, 0}});
  return g.json(ctc);
}

// Names match the graph's variables behind an "arg:" or "aux:" prefix. The data, label and initial
// states are absent because htr_inputs provides them. The order matters: htr_write_params compares
// by position, and htr_random_params draws in this order.
std::vector<ParamShape> htr_param_shapes(const HtrNetConfig &c) {
  std::vector<ParamShape> v;
  auto u = [](int n) { return (uint32_t)n; };
  int cin = c.channels;
  for (size_t i = 0; i < c.filters.size(); i++) {
    std::string s = std::to_string(i);
    uint32_t f = u(c.filters[i]);
    v.push_back({"arg:conv" + s + "_weight", {f, u(cin), 3, 3}});
    v.push_back({"arg:conv" + s + "_bias", {f}});
    v.push_back({"arg:bn" + s + "_gamma", {f}});
    v.push_back({"arg:bn" + s + "_beta", {f}});
    cin = c.filters[i];
  }
  // Width of one time step: 64 filters in the last block and 4 remaining rows make 256. Layers
  // above the first read a hidden vector instead.
  int features = c.filters.back() * htr_feature_rows(c);
  uint32_t h = u(c.hidden), h4 = u(4 * c.hidden);
  for (int k = 0; k < c.layers; k++) {
    for (int d = 0; d < 2; d++) {
      std::string p = "arg:" + std::string(kDirs[d]) + "_l" + std::to_string(k) + "_";
      v.push_back({p + "i2h_weight", {h4, k == 0 ? u(features) : h}});
      v.push_back({p + "i2h_bias", {h4}});
      v.push_back({p + "h2h_weight", {h4, h}});
      v.push_back({p + "peep_i", {1, h}});
      v.push_back({p + "peep_f", {1, h}});
      v.push_back({p + "peep_o", {1, h}});
    }
  }
  v.push_back({"arg:pred_weight", {u(c.classes), 2 * h}});
  v.push_back({"arg:pred_bias", {u(c.classes)}});
  for (size_t i = 0; i < c.filters.size(); i++) {
    std::string s = std::to_string(i);
    uint32_t f = u(c.filters[i]);
    v.push_back({"aux:bn" + s + "_moving_mean", {f}});
    v.push_back({"aux:bn" + s + "_moving_var", {f}});
  }
  return v;
}

InputList htr_inputs(const HtrNetConfig &c) {
  InputList in;
  in.keys = {"data", "label"};
  // Offsets into shapes, in the form MXPredCreate takes: data owns entries 0 to 3 and label 4 and
  // 5. Each initial state then adds two dimensions and one offset, so two layers end with 10 keys,
  // 22 shape entries and 11 offsets.
  in.indptr = {0, 4, 6};
  in.shapes = {1, (uint32_t)c.channels, (uint32_t)c.height, (uint32_t)c.width, 1,
               (uint32_t)c.label_length};
  for (int k = 0; k < c.layers; k++) {
    for (const char *part : {"c", "h"}) {
      for (int d = 0; d < 2; d++) {
        in.keys.push_back(std::string(kDirs[d]) + "_l" + std::to_string(k) + "_init_" + part);
        in.shapes.push_back(1);
        in.shapes.push_back((uint32_t)c.hidden);
        in.indptr.push_back((uint32_t)in.shapes.size());
      }
    }
  }
  return in;
}

namespace {

// splitmix64: small, seedable, identical everywhere.
struct Rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  float uniform(float lo, float hi) {  // [lo, hi)
    // Keeps the top 24 bits and divides by 2^24, so the fraction fits a float exactly and stays
    // below 1.
    return lo + (hi - lo) * (float)((next() >> 40) * (1.0 / 16777216.0));
  }
};

bool ends_with(const std::string &s, const std::string &e) {
  return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

}  // namespace

// The same configuration and seed repeat the same values. One generator runs through all arrays,
// so resizing or moving one changes those after it.
std::vector<ParamArray> htr_random_params(const HtrNetConfig &c, uint64_t seed) {
  Rng rng{seed};
  std::vector<ParamArray> out;
  for (const ParamShape &s : htr_param_shapes(c)) {
    ParamArray a;
    a.name = s.name;
    a.shape = s.shape;
    size_t n = 1;
    for (uint32_t d : s.shape) n *= d;
    a.data.resize(n);
    // Weights: uniform with the usual 1/sqrt(fan-in) scale.
    size_t fan_in = s.shape.size() > 1 ? n / s.shape[0] : 1;
    // A {64, 32, 3, 3} weight has fan-in 32 * 9 = 288, which gives a bound of about 0.059.
    float w = 1.0f / std::sqrt((float)fan_in);
    float lo = -w, hi = w;
    // The name tests come before the one-dimension test because variances and gammas are
    // one-dimensional too; as biases they could turn out negative.
    if (ends_with(s.name, "_moving_var")) {
      lo = 0.5f;
      hi = 1.5f;
    } else if (ends_with(s.name, "_gamma")) {
      lo = 0.8f;
      hi = 1.2f;
    } else if (s.shape.size() == 1) {  // biases, betas, moving means
      lo = -0.1f;
      hi = 0.1f;
    }
    for (float &v : a.data) v = rng.uniform(lo, hi);
    out.push_back(std::move(a));
  }
  return out;
}

bool htr_write_params(const HtrNetConfig &c, const std::vector<ParamArray> &arrays,
                      std::string *bytes, std::string *err) {
  // Names, shapes and element counts must agree at every position before anything is written, so a
  // refusal leaves bytes untouched.
  std::vector<ParamShape> expected = htr_param_shapes(c);
  if (arrays.size() != expected.size()) {
    *err = "expected " + std::to_string(expected.size()) + " arrays, got " +
           std::to_string(arrays.size());
    return false;
  }
  for (size_t i = 0; i < expected.size(); i++) {
    const ParamArray &a = arrays[i];
    size_t n = 1;
    for (uint32_t d : a.shape) n *= d;
    if (a.name != expected[i].name || a.shape != expected[i].shape || a.data.size() != n) {
      *err = "array " + std::to_string(i) + " (" + a.name + ") does not match " + expected[i].name;
      return false;
    }
  }
  *bytes = write_param_list(arrays);
  return true;
}

}  // namespace zorvi_infer
