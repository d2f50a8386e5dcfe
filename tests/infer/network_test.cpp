// The text-line network built by htr_network at small sizes, against a
// reference written directly from the conventions in infer/GRAPH.md.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <new>

#include "infer/htr_network.h"
#include "infer/predictor.h"
#include "tests/infer/infer_fixture.h"

using namespace infer_test;
using namespace zorvi_infer;

// Counts allocations made through operator new while armed. The pair below
// replaces the global operators, so malloc and free match by construction.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<bool> g_counting{false};
// Atomic because any thread may allocate while the count runs, including threads that a library
// starts.
static std::atomic<long> g_allocations{0};

// The default operator new[] forwards here, so array allocations count too, while direct malloc
// calls do not. A request for 0 bytes becomes 1, since malloc(0) may return null and that would be
// thrown as bad_alloc.
void *operator new(size_t n) {
  if (g_counting) g_allocations++;
  void *p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }

namespace {

using Vec = std::vector<double>;

// Recomputes the network in double precision with plain loops. It keeps a reference to the config
// and pointers into the parameter list, so both must outlive it and the list must not be resized.
struct Ref {
  const HtrNetConfig &cfg;
  std::map<std::string, const ParamArray *> p;
  Ref(const HtrNetConfig &c, const std::vector<ParamArray> &params) : cfg(c) {
    for (const ParamArray &a : params) p[a.name] = &a;
  }
  // Both lookups use at(), so a wrong parameter name or an index past the array throws instead of
  // feeding a wrong number into the reference.
  double w(const std::string &name, size_t i) const { return p.at(name)->data.at(i); }

  // Image planes C × H × W through the convolution blocks.
  Vec conv_blocks(Vec x, int &C, int &H, int &W) const {
    // Each pass reads the planes left by the block before it; C, H and W are references and
    // describe x at the top of every pass.
    for (size_t b = 0; b < cfg.filters.size(); b++) {
      std::string s = std::to_string(b);
      int F = cfg.filters[b];
      Vec y((size_t)F * H * W);
      for (int f = 0; f < F; f++)
        for (int i = 0; i < H; i++)
          for (int j = 0; j < W; j++) {
            double acc = w("arg:conv" + s + "_bias", f);
            for (int c = 0; c < C; c++)
              for (int ki = 0; ki < 3; ki++)
                for (int kj = 0; kj < 3; kj++) {
                  int ii = i + ki - 1, jj = j + kj - 1;
                  // Skipping positions outside the plane equals zero padding of 1, which lets a 3
                  // × 3 kernel keep the H × W size.
                  if (ii < 0 || jj < 0 || ii >= H || jj >= W) continue;
                  acc += x[((size_t)c * H + ii) * W + jj] *
                         w("arg:conv" + s + "_weight", ((f * C + c) * 3 + ki) * 3 + kj);
                }
            // Batch normalization with the stored mean and variance; nothing is estimated from the
            // input. The epsilon goes under the root, added to the variance.
            double v = (acc - w("aux:bn" + s + "_moving_mean", f)) /
                           std::sqrt(w("aux:bn" + s + "_moving_var", f) + cfg.bn_eps) *
                           w("arg:bn" + s + "_gamma", f) +
                       w("arg:bn" + s + "_beta", f);
            y[((size_t)f * H + i) * W + j] = v > 0 ? v : 0.25 * (std::exp(v) - 1);
          }
      // Windows of k × k with stride k, and a partial window at the edge is dropped: a width of 41
      // with k = 2 gives 39 / 2 + 1 = 20, so the last column is never read.
      int k = cfg.pools[b], OH = (H - k) / k + 1, OW = (W - k) / k + 1;
      Vec z((size_t)F * OH * OW);
      for (int f = 0; f < F; f++)
        for (int i = 0; i < OH; i++)
          for (int j = 0; j < OW; j++) {
            double m = -1e300;
            for (int a = 0; a < k; a++)
              for (int c = 0; c < k; c++)
                m = std::max(m, y[((size_t)f * H + i * k + a) * W + j * k + c]);
            z[((size_t)f * OH + i) * OW + j] = m;
          }
      // The new sizes are written back only after y and z are finished, because their indexing
      // still needs the old H and W.
      x = z;
      C = F;
      H = OH;
      W = OW;
    }
    return x;
  }

  // One direction of one layer over all steps.
  std::vector<Vec> lstm(const std::vector<Vec> &xs, const std::string &p, bool backward,
                        Vec c, Vec h) const {
    // The input width is taken from the first step, so xs must hold at least one.
    int Hn = cfg.hidden, T = (int)xs.size(), In = (int)xs[0].size();
    std::vector<Vec> out(T);
    for (int s = 0; s < T; s++) {
      // The backward direction starts at the last step but stores each result under its own t, so
      // out[t] of both directions describes the same column.
      int t = backward ? T - 1 - s : s;
      // One vector holds four blocks of Hn values: input gate, forget gate, candidate and output
      // gate. With Hn = 5 the output gate starts at a[15].
      Vec a(4 * Hn);
      for (int r = 0; r < 4 * Hn; r++) {
        double acc = w(p + "i2h_bias", r);
        for (int k = 0; k < In; k++) acc += w(p + "i2h_weight", (size_t)r * In + k) * xs[t][k];
        for (int k = 0; k < Hn; k++) acc += w(p + "h2h_weight", (size_t)r * Hn + k) * h[k];
        a[r] = acc;
      }
      auto sig = [](double v) { return 1 / (1 + std::exp(-v)); };
      Vec nc(Hn), nh(Hn);
      for (int u = 0; u < Hn; u++) {
        // The input and forget gates look at the old cell state through one weight per unit, not a
        // full matrix.
        double i = sig(a[u] + w(p + "peep_i", u) * c[u]);
        double f = sig(a[Hn + u] + w(p + "peep_f", u) * c[u]);
        double g = std::tanh(a[2 * Hn + u]);
        nc[u] = f * c[u] + i * g;
        // The output gate looks at the new cell state, so nc[u] has to be set first.
        double o = sig(a[3 * Hn + u] + w(p + "peep_o", u) * nc[u]);
        nh[u] = o * std::tanh(nc[u]);
      }
      // c and h were passed by value and serve as the running state. They change only after the
      // whole step, since every row of the products reads all of the previous h.
      c = nc;
      h = nh;
      out[t] = nh;
    }
    return out;
  }
};

// The shapes lie end to end in one array, and indptr[i] to indptr[i + 1] marks the dimensions of
// input i. Adding i to the seed gives each input its own values.
std::vector<Input> net_inputs(const HtrNetConfig &cfg, uint32_t seed) {
  InputList list = htr_inputs(cfg);
  std::vector<Input> in;
  for (size_t i = 0; i < list.keys.size(); i++) {
    std::vector<uint32_t> shape(list.shapes.begin() + list.indptr[i],
                                list.shapes.begin() + list.indptr[i + 1]);
    std::vector<float> data;
    // The label stays empty, as the reference output does not depend on it.
    if (list.keys[i] != "label") data = random_values(count(shape), seed + (uint32_t)i, -0.5f, 1.0f);
    in.push_back({list.keys[i], shape, data});
  }
  return in;
}

TEST(InferNetwork, SmallNetworkMatchesReference) {
  HtrNetConfig cfg;
  cfg.channels = 3;
  cfg.height = 16;
  cfg.width = 41;
  // The filter counts change from block to block, so mixing up input and output channels cannot go
  // unnoticed.
  cfg.filters = {3, 4, 3, 2};
  cfg.hidden = 5;
  cfg.layers = 2;
  cfg.classes = 6;
  cfg.label_length = 4;
  std::string err;
  ASSERT_TRUE(htr_config_valid(cfg, &err)) << err;
  const int T = htr_time_steps(cfg);
  ASSERT_EQ(T, 5);
  std::vector<ParamArray> params = htr_random_params(cfg, 42);
  std::string bytes;
  ASSERT_TRUE(htr_write_params(cfg, params, &bytes, &err)) << err;
  std::vector<Input> in = net_inputs(cfg, 7);
  Result r = run_graph(htr_graph_json(cfg), bytes, in);
  ASSERT_EQ(r.create_rc, 0) << r.error;
  ASSERT_TRUE(r.error.empty()) << r.error;
  ASSERT_EQ(r.shapes[0], (std::vector<uint32_t>{(uint32_t)T, (uint32_t)cfg.classes}));

  Ref ref(cfg, params);
  std::map<std::string, Vec> inputs;
  for (const Input &i : in) inputs[i.key] = Vec(i.data.begin(), i.data.end());
  int C = cfg.channels, H = cfg.height, W = cfg.width;
  Vec planes = ref.conv_blocks(inputs["data"], C, H, W);
  // conv_blocks has changed C, H and W. Each remaining column becomes one time step, hence the
  // width must equal T.
  ASSERT_EQ(W, T);
  std::vector<Vec> x(T);
  // A step's feature vector lists all rows of channel 0, then all rows of channel 1, and so on, C
  // * H values in all.
  for (int t = 0; t < T; t++)
    for (int c = 0; c < C; c++)
      for (int row = 0; row < H; row++) x[t].push_back(planes[((size_t)c * H + row) * W + t]);
  // The two directions are separate stacks: a layer reads only the layer below it in its own
  // direction, and they meet first at the prediction.
  std::vector<Vec> fw = x, bw = x;
  for (int k = 0; k < cfg.layers; k++) {
    std::string l = "_l" + std::to_string(k) + "_";
    fw = ref.lstm(fw, "arg:forward" + l, false, inputs["forward" + l + "init_c"],
                  inputs["forward" + l + "init_h"]);
    bw = ref.lstm(bw, "arg:backward" + l, true, inputs["backward" + l + "init_c"],
                  inputs["backward" + l + "init_h"]);
  }
  std::vector<double> want;
  for (int t = 0; t < T; t++) {
    // Forward values come first, then backward, 2 * 5 = 10 in all. The order has to match the
    // columns of pred_weight.
    Vec top = fw[t];
    top.insert(top.end(), bw[t].begin(), bw[t].end());
    Vec z(cfg.classes);
    double sum = 0;
    for (int k = 0; k < cfg.classes; k++) {
      double acc = ref.w("arg:pred_bias", k);
      for (size_t j = 0; j < top.size(); j++) acc += ref.w("arg:pred_weight", k * top.size() + j) * top[j];
      z[k] = std::exp(acc);
      sum += z[k];
    }
    for (double v : z) want.push_back(v / sum);
  }
  // Fatal on a mismatch, because the loop below indexes the output by the size of want.
  ASSERT_EQ(r.outputs[0].size(), want.size());
  for (size_t i = 0; i < want.size(); i++) EXPECT_NEAR(r.outputs[0][i], want[i], 1e-5) << i;
}

TEST(InferNetwork, ForwardDoesNotAllocate) {
  HtrNetConfig cfg;
  cfg.height = 16;
  cfg.width = 40;
  cfg.filters = {2, 2, 2, 2};
  cfg.hidden = 4;
  std::string json = htr_graph_json(cfg);
  std::string params = write_param_list(htr_random_params(cfg, 3));
  InputList list = htr_inputs(cfg);
  std::vector<InputDesc> descs;
  for (size_t i = 0; i < list.keys.size(); i++)
    descs.push_back({list.keys[i], std::vector<uint32_t>(list.shapes.begin() + list.indptr[i],
                                                         list.shapes.begin() + list.indptr[i + 1])});
  std::string err;
  std::unique_ptr<Predictor> p =
      Predictor::create(json.data(), json.size(), params.data(), params.size(), descs, &err);
  ASSERT_TRUE(p) << err;
  // descs[0] is taken to be "data", the first key that htr_inputs lists. The other inputs are not
  // set here.
  std::vector<float> image(count(descs[0].shape), 0.25f);
  ASSERT_TRUE(p->set_input("data", image.data(), image.size(), &err)) << err;
  p->forward();  // first pass outside the count: the BLAS library sets itself up
  g_allocations = 0;
  g_counting = true;
  p->forward();
  // Counting stops before the check, so that allocations made by the test framework itself stay
  // out of the result.
  g_counting = false;
  EXPECT_EQ(g_allocations.load(), 0);
}

// The worker's contract: 14 inputs in its order, a (250, 84) output, and the
// per-step input products run as one product per layer and direction.
TEST(InferNetwork, FullSizeNetworkPlansOnce) {
  HtrNetConfig cfg;
  InputList list = htr_inputs(cfg);
  const std::vector<std::string> keys = {
      "data", "label", "forward_l0_init_c", "backward_l0_init_c", "forward_l0_init_h",
      "backward_l0_init_h", "forward_l1_init_c", "backward_l1_init_c", "forward_l1_init_h",
      "backward_l1_init_h", "forward_l2_init_c", "backward_l2_init_c", "forward_l2_init_h",
      "backward_l2_init_h"};
  EXPECT_EQ(list.keys, keys);
  // Offsets into the flat shape array: "data" takes four dimensions and the other 13 inputs two
  // each, so the last offset is 4 + 13 * 2 = 30.
  EXPECT_EQ(list.indptr, (std::vector<uint32_t>{0, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26,
                                                28, 30}));
  std::string json = htr_graph_json(cfg);
  std::string params = write_param_list(htr_random_params(cfg, 1));
  std::vector<InputDesc> descs;
  for (size_t i = 0; i < list.keys.size(); i++)
    descs.push_back({list.keys[i], std::vector<uint32_t>(list.shapes.begin() + list.indptr[i],
                                                         list.shapes.begin() + list.indptr[i + 1])});
  std::string err;
  std::unique_ptr<Predictor> p =
      Predictor::create(json.data(), json.size(), params.data(), params.size(), descs, &err);
  ASSERT_TRUE(p) << err;
  EXPECT_EQ(p->output_shape(0), (std::vector<uint32_t>{250, 84}));
  PlanStats st = p->stats();
  // A lower bound, so further fused groups do not fail the test. Three layers in two directions
  // ask for at least 6.
  EXPECT_GE(st.fused_groups, (size_t)(2 * cfg.layers));
  // Reused memory: far less than one buffer per node of the unrolled graph.
  EXPECT_LT(st.arena_floats, (size_t)16 << 20);
}

}  // namespace
