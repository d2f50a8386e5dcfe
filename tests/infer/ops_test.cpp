// Each operator on small shapes against a direct computation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "tests/infer/infer_fixture.h"

using namespace infer_test;
using zorvi_infer::ParamArray;
using zorvi_infer::write_param_list;

namespace {

using Shape = std::vector<uint32_t>;

// The allowed error is tol * (1 + |want|), absolute near zero and relative for large values: at
// want = 99 and tol = 1e-5 it is 0.001. A tol of 0 asks for equality. A failed ASSERT leaves only
// this helper, and the calling test goes on.
void expect_close(const std::vector<float> &got, const std::vector<double> &want,
                  double tol = 1e-5) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); i++)
    ASSERT_NEAR(got[i], want[i], tol * (1.0 + std::fabs(want[i]))) << "at " << i;
}

// A graph with one operator reading input "x" and the given parameters.
Result run_one(const std::string &op, const Attrs &attrs, const Shape &xshape,
               const std::vector<float> &x, const std::vector<ParamArray> &params,
               const std::vector<std::string> &aux = {}) {
  GraphBuilder g;
  // Operators tell their inputs apart by position, so "x" comes first and the parameters follow in
  // the order given.
  In in{{g.var("x"), 0}};
  for (const ParamArray &p : params) in.push_back({g.var(p.name), 0});
  for (const std::string &a : aux) in.push_back({g.var(a), 0});
  int node = g.op(op, "op", attrs, in);
  std::vector<ParamArray> named;
  // The parameter list names arrays with an "arg:" prefix, while the graph variable carries the
  // bare name.
  for (const ParamArray &p : params) named.push_back({"arg:" + p.name, p.shape, p.data});
  return run_graph(g.json({{node, 0}}), write_param_list(named), {{"x", xshape, x}});
}

// One convolution setup. The pairs are height then width and go to the kernel, stride, pad and
// dilate attributes; F becomes num_filter and groups becomes num_group.
struct ConvCase {
  Shape x;  // N, C, H, W
  int F, kh, kw, sh, sw, ph, pw, dh, dw, groups;
  bool bias;
};

TEST(InferOps, ConvolutionMatchesDirectSum) {
  // The second case has unequal kernel, stride and pad on the two axes, so that swapping height
  // and width shows. The third combines dilation, two groups and no bias.
  const ConvCase cases[] = {
      {{1, 3, 6, 7}, 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, true},
      {{2, 2, 7, 5}, 3, 2, 3, 2, 1, 0, 1, 1, 1, 1, true},
      {{1, 4, 9, 9}, 2, 3, 3, 2, 2, 2, 1, 2, 2, 2, false},
      {{1, 3, 4, 4}, 5, 1, 1, 1, 1, 0, 0, 1, 1, 1, true},
      {{1, 8, 130, 121}, 2, 3, 3, 1, 1, 1, 1, 1, 1, 1, true},  // column buffer in bands
  };
  for (const ConvCase &c : cases) {
    // Cg and Fg are the input channels and filters of one group. The third case has 4 channels, 2
    // filters and 2 groups, so Cg = 2 and Fg = 1.
    uint32_t N = c.x[0], C = c.x[1], H = c.x[2], W = c.x[3], G = c.groups, Cg = C / G,
             Fg = c.F / G;
    std::vector<float> x = random_values(count(c.x), 1);
    // With groups, a filter stores weights only for the Cg channels of its own group, not for all
    // C.
    ParamArray w{"w", {(uint32_t)c.F, Cg, (uint32_t)c.kh, (uint32_t)c.kw}, {}};
    w.data = random_values(count(w.shape), 2);
    ParamArray b{"b", {(uint32_t)c.F}, random_values(c.F, 3)};
    std::vector<ParamArray> params{w};
    if (c.bias) params.push_back(b);
    auto t = [](int a, int b) { return "(" + std::to_string(a) + ", " + std::to_string(b) + ")"; };
    Result r = run_one("Convolution",
                       {{"kernel", t(c.kh, c.kw)}, {"stride", t(c.sh, c.sw)}, {"pad", t(c.ph, c.pw)},
                        {"dilate", t(c.dh, c.dw)}, {"num_filter", std::to_string(c.F)},
                        {"num_group", std::to_string(c.groups)},
                        {"no_bias", c.bias ? "False" : "True"}},
                       c.x, x, params);
    ASSERT_EQ(r.create_rc, 0) << r.error;
    // A dilated kernel spans d * (k - 1) + 1 positions. In the third case the height is (9 + 4 - 4
    // - 1) / 2 + 1 = 5, and the width, with pad 1, is (9 + 2 - 4 - 1) / 2 + 1 = 4.
    int OH = (H + 2 * c.ph - c.dh * (c.kh - 1) - 1) / c.sh + 1;
    int OW = (W + 2 * c.pw - c.dw * (c.kw - 1) - 1) / c.sw + 1;
    ASSERT_EQ(r.shapes[0], (Shape{N, (uint32_t)c.F, (uint32_t)OH, (uint32_t)OW}));
    std::vector<double> want;
    for (uint32_t n = 0; n < N; n++)
      for (int f = 0; f < c.F; f++)
        for (int oy = 0; oy < OH; oy++)
          for (int ox = 0; ox < OW; ox++) {
            double s = c.bias ? b.data[f] : 0.0;
            // Filters are dealt to groups in order. In the third case filter 1 belongs to group 1
            // and reads input channels 1 * 2 + 0 and 1 * 2 + 1, that is 2 and 3.
            int g = f / Fg;
            for (uint32_t ci = 0; ci < Cg; ci++)
              for (int ki = 0; ki < c.kh; ki++)
                for (int kj = 0; kj < c.kw; kj++) {
                  // Maps a kernel cell back to the input. With pad 2 the first output row starts
                  // at row -2, and such positions are skipped, which equals padding with zeros.
                  int iy = oy * c.sh - c.ph + ki * c.dh, ix = ox * c.sw - c.pw + kj * c.dw;
                  if (iy < 0 || ix < 0 || iy >= (int)H || ix >= (int)W) continue;
                  s += (double)x[((n * C + g * Cg + ci) * H + iy) * W + ix] *
                       w.data[((f * Cg + ci) * c.kh + ki) * c.kw + kj];
                }
            want.push_back(s);
          }
    expect_close(r.outputs[0], want, 1e-5);
  }
}

TEST(InferOps, BatchNormUsesMovingStatistics) {
  // With fix_gamma on, the parameter list still carries random gammas, so the test fails if the
  // operator reads them instead of using 1.
  for (bool fix_gamma : {false, true}) {
    Shape xs{2, 3, 2, 2};
    std::vector<float> x = random_values(count(xs), 4);
    std::vector<ParamArray> params{param("gamma", {3}, 5), param("beta", {3}, 6)};
    GraphBuilder g;
    int xv = g.var("x"), gm = g.var("gamma"), bt = g.var("beta"), mm = g.var("mean"),
        mv = g.var("var");
    int bn = g.op("BatchNorm", "bn",
                  {{"eps", "0.01"}, {"fix_gamma", fix_gamma ? "True" : "False"}},
                  {{xv, 0}, {gm, 0}, {bt, 0}, {mm, 0}, {mv, 0}});
    // The moving statistics are stored under "aux:", unlike gamma and beta under "arg:", yet the
    // graph variables are plainly "mean" and "var".
    ParamArray mean = param("aux:mean", {3}, 7), var = param("aux:var", {3}, 8, 0.5f, 2.0f);
    std::vector<ParamArray> list{{"arg:gamma", {3}, params[0].data},
                                 {"arg:beta", {3}, params[1].data}, mean, var};
    Result r = run_graph(g.json({{bn, 0}}), write_param_list(list), {{"x", xs, x}});
    ASSERT_EQ(r.create_rc, 0) << r.error;
    std::vector<double> want;
    for (size_t i = 0; i < x.size(); i++) {
      // Each 2 × 2 plane holds 4 values and there are 3 channels per sample. For i = 17, 17 / 4 =
      // 4 and 4 % 3 = 1, which is channel 1 of the second sample.
      size_t c = (i / 4) % 3;
      double gam = fix_gamma ? 1.0 : params[0].data[c];
      // The 0.01 must stay equal to the eps attribute given to the node above.
      want.push_back(gam * (x[i] - mean.data[c]) / std::sqrt(var.data[c] + 0.01) +
                     params[1].data[c]);
    }
    expect_close(r.outputs[0], want);
  }
}

TEST(InferOps, ElementwiseActivations) {
  // f is the expected function. A null slope means that the attribute is not sent at all.
  struct Case {
    const char *op, *type, *slope;
    std::function<double(double)> f;
  };
  // Where a slope is given, the number appears twice, as attribute text and inside the lambda, and
  // both must change together.
  const Case cases[] = {
      {"LeakyReLU", "elu", "0.25", [](double v) { return v > 0 ? v : 0.25 * (std::exp(v) - 1); }},
      {"LeakyReLU", "leaky", "0.1", [](double v) { return v > 0 ? v : 0.1 * v; }},
      {"Activation", "sigmoid", nullptr, [](double v) { return 1 / (1 + std::exp(-v)); }},
      {"Activation", "tanh", nullptr, [](double v) { return std::tanh(v); }},
      {"Activation", "relu", nullptr, [](double v) { return v > 0 ? v : 0; }},
      {"Activation", "softrelu", nullptr, [](double v) { return std::log1p(std::exp(v)); }},
  };
  Shape xs{2, 5, 3};
  std::vector<float> x = random_values(count(xs), 9, -4.0f, 4.0f);
  for (const Case &c : cases) {
    Attrs a{{"act_type", c.type}};
    if (c.slope) a.push_back({"slope", c.slope});
    Result r = run_one(c.op, a, xs, x, {});
    ASSERT_EQ(r.create_rc, 0) << r.error;
    EXPECT_EQ(r.shapes[0], xs);
    std::vector<double> want;
    for (float v : x) want.push_back(c.f(v));
    // expect_close reports only an index, so the trace adds which activation failed.
    SCOPED_TRACE(c.type);
    expect_close(r.outputs[0], want);
  }
}

TEST(InferOps, PoolingWindows) {
  // One size, stride and pad serve both axes; the unequal 5 × 7 input is what tells height from
  // width.
  struct Case {
    const char *type, *conv;
    int k, s, p;
    bool global;
  };
  const Case cases[] = {
      {"max", "valid", 2, 2, 0, false}, {"max", "valid", 3, 2, 1, false},
      {"avg", "valid", 2, 1, 0, false}, {"sum", "valid", 2, 2, 0, false},
      {"max", "full", 2, 2, 0, false},  {"avg", "full", 3, 2, 1, false},
      {"max", "valid", 1, 1, 0, false}, {"avg", "valid", 0, 1, 0, true},
  };
  Shape xs{1, 2, 5, 7};
  int H = 5, W = 7;
  std::vector<float> x = random_values(count(xs), 10);
  for (const Case &c : cases) {
    auto t = [](int v) { return "(" + std::to_string(v) + ", " + std::to_string(v) + ")"; };
    Attrs a{{"pool_type", c.type}, {"pooling_convention", c.conv}};
    // Global pooling sends no kernel, stride or pad, so the k = 0 in that case is a placeholder
    // and the window becomes the whole plane.
    if (c.global) a.push_back({"global_pool", "True"});
    else a.insert(a.end(), {{"kernel", t(c.k)}, {"stride", t(c.s)}, {"pad", t(c.p)}});
    Result r = run_one("Pooling", a, xs, x, {});
    ASSERT_EQ(r.create_rc, 0) << r.error;
    int kh = c.global ? H : c.k, kw = c.global ? W : c.k, s = c.s, p = c.p;
    bool full = std::string(c.conv) == "full";
    // "valid" rounds the window count down and "full" rounds it up: for n = 5, k = 2, s = 2, p = 0
    // they give 2 and 3. The cast to double has to come before the division, or the fraction would
    // already be lost.
    auto dim = [&](int n, int k) {
      return full ? (int)std::ceil((double)(n + 2 * p - k) / s) + 1 : (n + 2 * p - k) / s + 1;
    };
    int OH = dim(H, kh), OW = dim(W, kw);
    ASSERT_EQ(r.shapes[0], (Shape{1, 2, (uint32_t)OH, (uint32_t)OW})) << c.type << c.k;
    std::vector<double> want;
    for (int ch = 0; ch < 2; ch++)
      for (int oy = 0; oy < OH; oy++)
        for (int ox = 0; ox < OW; ox++) {
          int hs = oy * s - p, ws = ox * s - p;
          // The end is cut at the padded edge, not at the plane. For the average with k = 3, s =
          // 2, p = 1, the corner window runs from -1 to 2 on both axes, so it reads 4 values but
          // divides by 9.
          int he = std::min(hs + kh, H + p), we = std::min(ws + kw, W + p);
          // The maximum starts far below the inputs rather than at 0, so padding never wins over a
          // window of negative values.
          double mx = -1e30, sum = 0;
          for (int iy = std::max(hs, 0); iy < std::min(he, H); iy++)
            for (int ix = std::max(ws, 0); ix < std::min(we, W); ix++) {
              double v = x[(ch * H + iy) * W + ix];
              mx = std::max(mx, v);
              sum += v;
            }
          std::string type = c.type;
          want.push_back(type == "max" ? mx : type == "sum" ? sum : sum / ((he - hs) * (we - ws)));
        }
    SCOPED_TRACE(std::string(c.type) + " " + c.conv + " k" + std::to_string(c.k));
    expect_close(r.outputs[0], want);
  }
}

TEST(InferOps, TransposeAndReshape) {
  Shape xs{2, 3, 4};
  std::vector<float> x = random_values(count(xs), 11);
  struct Case {
    const char *axes;
    Shape out;
    int perm[3];
  };
  // An empty axes list reverses the order of the axes, turning {2, 3, 4} into {4, 3, 2}.
  const Case cases[] = {{"(0, 2, 1)", {2, 4, 3}, {0, 2, 1}},
                        {"(2, 0, 1)", {4, 2, 3}, {2, 0, 1}},
                        {"()", {4, 3, 2}, {2, 1, 0}}};
  for (const Case &c : cases) {
    Result r = run_one("transpose", {{"axes", c.axes}}, xs, x, {});
    ASSERT_EQ(r.create_rc, 0) << r.error;
    ASSERT_EQ(r.shapes[0], c.out);
    std::vector<double> want(x.size());
    for (uint32_t i = 0; i < 2; i++)
      for (uint32_t j = 0; j < 3; j++)
        for (uint32_t k = 0; k < 4; k++) {
          uint32_t idx[3] = {i, j, k}, o[3];
          // Output axis d takes its index from input axis perm[d]. With perm {2, 0, 1}, the input
          // index (1, 0, 2) at x[14] becomes (2, 1, 0), which is want[(2 * 2 + 1) * 3 + 0] =
          // want[15].
          for (int d = 0; d < 3; d++) o[d] = idx[c.perm[d]];
          want[(o[0] * c.out[1] + o[1]) * c.out[2] + o[2]] = x[(i * 3 + j) * 4 + k];
        }
    expect_close(r.outputs[0], want, 0);
  }

  struct RCase {
    const char *shape;
    Shape out;
  };
  // In the shape codes 0 copies the input dimension at that place, -1 is worked out from the rest,
  // -2 copies all dimensions left, -3 merges two (2 * 3 = 6) and -4 splits one into the two
  // numbers after it. Square brackets are accepted like round ones.
  const RCase reshapes[] = {{"(0, -1)", {2, 12}},  {"(-1,)", {24}},      {"(4, 0, 2)", {4, 3, 2}},
                            {"(-3, 4)", {6, 4}},   {"(0, -2)", {2, 3, 4}}, {"(-4, 1, 2, -2)", {1, 2, 3, 4}},
                            {"[6,4]", {6, 4}}};
  // Reshaping never reorders values, so one expected vector serves all the cases.
  std::vector<double> same(x.begin(), x.end());
  for (const RCase &c : reshapes) {
    Result r = run_one("Reshape", {{"shape", c.shape}}, xs, x, {});
    ASSERT_EQ(r.create_rc, 0) << c.shape << ": " << r.error;
    EXPECT_EQ(r.shapes[0], c.out) << c.shape;
    expect_close(r.outputs[0], same, 0);
  }
  // Each must be refused when the predictor is created: 24 values do not divide by 5, two
  // dimensions cannot both be inferred, a fourth 0 has no input dimension to copy, 7 is not 24,
  // and -5 is no known code. Four factors of 65536 make 2^64, which wraps to 0 in 64 bits.
  for (const char *bad : {"(5, -1)", "(-1, -1)", "(0, 0, 0, 0)", "(7)",
                          "(65536, 65536, 65536, 65536, 0)", "(-5, 24)"}) {
    Result r = run_one("Reshape", {{"shape", bad}}, xs, x, {});
    EXPECT_NE(r.create_rc, 0) << bad;
  }
}

TEST(InferOps, SliceChannelOutputs) {
  Shape xs{2, 4, 3};
  std::vector<float> x = random_values(count(xs), 12);
  // squeeze drops the split axis from the output shape, so it is used only where each piece has
  // size 1 on that axis, as with 4 channels split into 4.
  struct Case {
    int axis, num;
    bool squeeze;
    Shape out;
  };
  const Case cases[] = {{1, 2, false, {2, 2, 3}}, {1, 4, true, {2, 3}},
                        {2, 3, false, {2, 4, 1}}, {0, 2, true, {4, 3}}};
  for (const Case &c : cases) {
    GraphBuilder g;
    int xv = g.var("x");
    int s = g.op("SliceChannel", "split",
                 {{"num_outputs", std::to_string(c.num)}, {"axis", std::to_string(c.axis)},
                  {"squeeze_axis", c.squeeze ? "1" : "0"}},
                 {{xv, 0}});
    // A head is a node and an output number, so asking for every piece takes one head each.
    In heads;
    for (int i = 0; i < c.num; i++) heads.push_back({s, i});
    Result r = run_graph(g.json(heads), write_param_list({}), {{"x", xs, x}}, c.num);
    ASSERT_EQ(r.create_rc, 0) << r.error;
    ASSERT_EQ(r.outputs.size(), (size_t)c.num);
    for (int i = 0; i < c.num; i++) {
      EXPECT_EQ(r.shapes[i], c.out);
      std::vector<double> want;
      for (uint32_t a = 0; a < 2; a++)
        for (uint32_t b = 0; b < 4; b++)
          for (uint32_t d = 0; d < 3; d++) {
            uint32_t idx[3] = {a, b, d};
            // The input is walked in storage order, keeping the values whose index on the split
            // axis falls in piece i. With 4 entries in 2 pieces, indexes 2 and 3 belong to piece
            // 1.
            if ((int)idx[c.axis] / ((int)xs[c.axis] / c.num) == i)
              want.push_back(x[(a * 4 + b) * 3 + d]);
          }
      expect_close(r.outputs[i], want, 0);
    }
  }
}

TEST(InferOps, FullyConnected) {
  struct Case {
    Shape x;
    bool flatten, bias;
  };
  const Case cases[] = {{{1, 6}, true, true}, {{3, 2, 3}, true, true}, {{4, 6}, true, false},
                        {{2, 3, 6}, false, true}};
  // Must agree with the num_hidden text "5" below.
  const uint32_t N = 5;
  for (const Case &c : cases) {
    std::vector<float> x = random_values(count(c.x), 13);
    // K is the length of one input row and M the number of rows. Flattening {3, 2, 3} gives K = 6
    // and M = 3; without flattening, {2, 3, 6} keeps its leading axes and gives K = 6 and M = 6.
    uint32_t K = c.flatten ? (uint32_t)(count(c.x) / c.x[0]) : c.x.back();
    uint32_t M = (uint32_t)(count(c.x) / K);
    std::vector<ParamArray> params{param("w", {N, K}, 14)};
    if (c.bias) params.push_back(param("b", {N}, 15));
    Result r = run_one("FullyConnected",
                       {{"num_hidden", "5"}, {"no_bias", c.bias ? "False" : "True"},
                        {"flatten", c.flatten ? "True" : "False"}},
                       c.x, x, params);
    ASSERT_EQ(r.create_rc, 0) << r.error;
    Shape out = c.flatten ? Shape{c.x[0], N} : Shape{c.x[0], c.x[1], N};
    EXPECT_EQ(r.shapes[0], out);
    std::vector<double> want;
    for (uint32_t m = 0; m < M; m++)
      for (uint32_t n = 0; n < N; n++) {
        // params[1] exists only in the cases with a bias, so the flag has to be tested first.
        double s = c.bias ? params[1].data[n] : 0.0;
        for (uint32_t k = 0; k < K; k++) s += (double)x[m * K + k] * params[0].data[n * K + k];
        want.push_back(s);
      }
    expect_close(r.outputs[0], want);
  }
}

TEST(InferOps, BinaryElementwiseAndBroadcast) {
  struct Case {
    const char *op;
    Shape a, b, out;
    bool mul;
  };
  // The names starting with an underscore must act as their elemwise counterparts. The last case
  // stretches both operands, and its second one also lacks the leading axis.
  const Case cases[] = {
      {"elemwise_add", {2, 3}, {2, 3}, {2, 3}, false},
      {"_Plus", {2, 3}, {2, 3}, {2, 3}, false},
      {"elemwise_mul", {2, 3}, {2, 3}, {2, 3}, true},
      {"_mul", {2, 3}, {2, 3}, {2, 3}, true},
      {"broadcast_add", {2, 3, 4}, {1, 3, 1}, {2, 3, 4}, false},
      {"broadcast_mul", {2, 1, 4}, {3, 1}, {2, 3, 4}, true},
  };
  for (const Case &c : cases) {
    std::vector<float> a = random_values(count(c.a), 16), b = random_values(count(c.b), 17);
    GraphBuilder g;
    int av = g.var("a"), bv = g.var("b");
    int o = g.op(c.op, "op", {}, {{av, 0}, {bv, 0}});
    Result r = run_graph(g.json({{o, 0}}), write_param_list({}), {{"a", c.a, a}, {"b", c.b, b}});
    ASSERT_EQ(r.create_rc, 0) << c.op << ": " << r.error;
    ASSERT_EQ(r.shapes[0], c.out);
    // Right-aligned broadcasting, computed per output index.
    std::vector<double> want;
    size_t nd = c.out.size();
    for (size_t i = 0; i < count(c.out); i++) {
      size_t rem = i, ia = 0, ib = 0, sa = 1, sb = 1;
      // Peels indexes off from the last axis forward while sa and sb grow into the strides. In the
      // last case i = 17 is output index (1, 1, 1) and pairs a[5] with b[1].
      for (size_t d = nd; d-- > 0;) {
        size_t idx = rem % c.out[d];
        rem /= c.out[d];
        // An axis that the shorter operand lacks counts as size 1, and an axis of size 1 is read
        // at index 0 for every output position.
        size_t da = d + c.a.size() >= nd ? c.a[d + c.a.size() - nd] : 1;
        size_t db = d + c.b.size() >= nd ? c.b[d + c.b.size() - nd] : 1;
        ia += (da == 1 ? 0 : idx) * sa;
        ib += (db == 1 ? 0 : idx) * sb;
        sa *= da;
        sb *= db;
      }
      want.push_back(c.mul ? (double)a[ia] * b[ib] : (double)a[ia] + b[ib]);
    }
    expect_close(r.outputs[0], want);
  }
  // The elementwise form does not broadcast or compare mere counts: {2, 3} and {3, 2} both hold 6
  // values and must still be refused. No data is given, since creation is meant to fail.
  GraphBuilder g;
  int av = g.var("a"), bv = g.var("b");
  int o = g.op("elemwise_add", "op", {}, {{av, 0}, {bv, 0}});
  Result r = run_graph(g.json({{o, 0}}), write_param_list({}),
                       {{"a", {2, 3}, {}}, {"b", {3, 2}, {}}});
  EXPECT_NE(r.create_rc, 0);
}

TEST(InferOps, ConcatAlongEachAxis) {
  Shape as{2, 3, 2}, bs_base{2, 3, 2};
  std::vector<float> a = random_values(count(as), 18);
  for (int dim = 0; dim < 3; dim++) {
    Shape bs = bs_base;
    // The second input differs from the first on the joined axis, so an offset computed from the
    // wrong input's size gives wrong values.
    bs[dim] = 1;
    std::vector<float> b = random_values(count(bs), 19);
    GraphBuilder g;
    int av = g.var("a"), bv = g.var("b");
    int o = g.op("Concat", "cat", {{"num_args", "2"}, {"dim", std::to_string(dim)}},
                 {{av, 0}, {bv, 0}});
    Result r = run_graph(g.json({{o, 0}}), write_param_list({}), {{"a", as, a}, {"b", bs, b}});
    ASSERT_EQ(r.create_rc, 0) << r.error;
    Shape out = as;
    out[dim] += 1;
    ASSERT_EQ(r.shapes[0], out);
    std::vector<double> want;
    for (uint32_t i = 0; i < out[0]; i++)
      for (uint32_t j = 0; j < out[1]; j++)
        for (uint32_t k = 0; k < out[2]; k++) {
          uint32_t idx[3] = {i, j, k};
          if (idx[dim] < as[dim]) {
            want.push_back(a[(i * as[1] + j) * as[2] + k]);
          } else {
            // Past the end of a, the index restarts inside b: when joining on axis 1, output index
            // 3 becomes 0 after taking off a's size of 3.
            idx[dim] -= as[dim];
            want.push_back(b[(idx[0] * bs[1] + idx[1]) * bs[2] + idx[2]]);
          }
        }
    expect_close(r.outputs[0], want, 0);
  }
}

TEST(InferOps, DropoutCastAndCtcSoftmax) {
  Shape xs{4, 5};
  std::vector<float> x = random_values(count(xs), 20, -3.0f, 3.0f);
  // In a forward pass dropout hands its input through unchanged, whatever p says, so equality is
  // exact.
  Result d = run_one("Dropout", {{"p", "0.5"}}, xs, x, {});
  ASSERT_EQ(d.create_rc, 0) << d.error;
  expect_close(d.outputs[0], std::vector<double>(x.begin(), x.end()), 0);

  Result c = run_one("Cast", {{"dtype", "int32"}}, xs, x, {});
  ASSERT_EQ(c.create_rc, 0) << c.error;
  // The conversion to int32 cuts toward zero, so -1.7 becomes -1 and not -2. The range of inputs
  // covers both signs to show this.
  std::vector<double> trunc;
  for (float v : x) trunc.push_back(std::trunc(v));
  expect_close(c.outputs[0], trunc, 0);

  GraphBuilder g;
  int xv = g.var("x"), lv = g.var("label");
  int flat = g.op("Reshape", "flat", {{"shape", "(-1,)"}}, {{lv, 0}});
  int ctc = g.op("WarpCTC", "ctc", {{"label_length", "3"}, {"input_length", "2"}},
                 {{xv, 0}, {flat, 0}});
  // 4 rows = 2 sequences of input_length 2, so the label holds 2 · 3 values.
  Result r = run_graph(g.json({{ctc, 0}}), write_param_list({}),
                       {{"x", xs, x}, {"label", {1, 6}, {}}});
  ASSERT_EQ(r.create_rc, 0) << r.error;
  EXPECT_EQ(r.shapes[0], xs);
  // The expected output is a softmax over each row of 5, with x's shape kept; the label does not
  // enter into it.
  std::vector<double> want;
  for (int row = 0; row < 4; row++) {
    double sum = 0;
    for (int k = 0; k < 5; k++) sum += std::exp((double)x[row * 5 + k]);
    for (int k = 0; k < 5; k++) want.push_back(std::exp((double)x[row * 5 + k]) / sum);
  }
  expect_close(r.outputs[0], want);

  // Five label values cannot fill two sequences of 3, and this has to show up at creation.
  Result wrong = run_graph(g.json({{ctc, 0}}), write_param_list({}),
                           {{"x", xs, x}, {"label", {1, 5}, {}}});
  EXPECT_NE(wrong.create_rc, 0);
}

// Values that are still needed must survive in-place and reused memory.
TEST(InferOps, SharedValuesSurviveMemoryReuse) {
  Shape xs{1, 8};
  std::vector<float> x = random_values(8, 21);
  GraphBuilder g;
  int xv = g.var("x");
  // e has three readers, s, t and cat, and is an output itself, so neither activation may
  // overwrite it in place.
  int e = g.op("elemwise_add", "e", {}, {{xv, 0}, {xv, 0}});       // 2x
  int s = g.op("Activation", "s", {{"act_type", "sigmoid"}}, {{e, 0}});
  int t = g.op("Activation", "t", {{"act_type", "tanh"}}, {{e, 0}});
  int m = g.op("elemwise_mul", "m", {}, {{s, 0}, {t, 0}});
  int sp = g.op("SliceChannel", "sp", {{"num_outputs", "2"}, {"axis", "1"}}, {{m, 0}});
  // relu reads only the first half of the split, while the second half is needed later by both a
  // and cat. Writing over more than the first half would spoil them.
  int r1 = g.op("Activation", "r1", {{"act_type", "relu"}}, {{sp, 0}});
  int a = g.op("elemwise_add", "a", {}, {{r1, 0}, {sp, 1}});
  int cat = g.op("Concat", "cat", {{"num_args", "3"}, {"dim", "1"}}, {{a, 0}, {sp, 1}, {e, 0}});
  // Two heads, so e must still be intact after cat has run.
  Result r = run_graph(g.json({{cat, 0}, {e, 0}}), write_param_list({}), {{"x", xs, x}}, 2);
  ASSERT_EQ(r.create_rc, 0) << r.error;
  std::vector<double> mv(8), want;
  // The product of sigmoid(2x) and tanh(2x), the value that the split cuts into two halves of 4.
  for (int i = 0; i < 8; i++) mv[i] = std::tanh(2.0 * x[i]) / (1 + std::exp(-2.0 * x[i]));
  // The concatenation holds 4 + 4 + 8 = 16 values: the sum a, the second half, then e.
  for (int i = 0; i < 4; i++) want.push_back(std::max(mv[i], 0.0) + mv[4 + i]);
  for (int i = 0; i < 4; i++) want.push_back(mv[4 + i]);
  for (int i = 0; i < 8; i++) want.push_back(2.0 * x[i]);
  expect_close(r.outputs[0], want);
  std::vector<double> twice;
  for (float v : x) twice.push_back(2.0 * v);
  expect_close(r.outputs[1], twice);
}

}  // namespace
