// One forward pass of the full-size text-line network (seeded random weights).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "infer/c_predict_api.h"
#include "infer/htr_network.h"

using namespace zorvi_infer;

namespace {

// Builds the network from a generated graph and seeded parameters, sets one synthetic image as its
// input, then times repeated forward passes over it. The input is set once, before the first pass.
struct Net {
  PredictorHandle h = nullptr;
  InputList in;
  std::vector<float> image;
  Net() {
    HtrNetConfig cfg;
    std::string json = htr_graph_json(cfg);
    std::string params = write_param_list(htr_random_params(cfg, 7));
    in = htr_inputs(cfg);
    std::vector<const char *> keys;
    // These pointers borrow from in.keys, which must stay unchanged until creation returns.
    for (const std::string &k : in.keys) keys.push_back(k.c_str());
    if (MXPredCreate(json.c_str(), params.data(), (int)params.size(), 1, 0,
                     (mx_uint)keys.size(), keys.data(), in.indptr.data(), in.shapes.data(),
                     &h) != 0) {
      std::fprintf(stderr, "create failed: %s\n", MXGetLastError());
      std::exit(1);
    }
    image.resize((size_t)cfg.channels * cfg.height * cfg.width);
    uint32_t s = 12345;
    for (float &v : image) {
      s = s * 1664525u + 1013904223u;
      // Dropping 8 bits leaves 24, which a float holds exactly; dividing by 2^24 gives [0, 1).
      v = (float)(s >> 8) / 16777216.0f;
    }
    MXPredSetInput(h, "data", image.data(), (mx_uint)image.size());
  }
  ~Net() { MXPredFree(h); }
};

void BM_ForwardFullSize(benchmark::State &state) {
  // Static, so repeated calls by the benchmark library reuse one network.
  static Net net;
  for (auto _ : state) {
    MXPredForward(net.h);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ForwardFullSize)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
