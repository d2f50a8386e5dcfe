// Forward-pass speed of the two network shapes the recognizer runs (the
// online symbol classifier and a segmentation network), and one RPROP epoch
// of the larger shape. Items per second = runs (or samples) per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "math/fann/fann.h"

namespace {

// Times forward runs and training epochs on synthetic data. The run benchmarks share run_net,
// which steps through a small ring of input vectors, while the training benchmark copies generated
// inputs into a labelled set and repeats epochs on one network. Both build their network and data
// before the timed loop, and the caller must destroy the network returned here.
fann *make_net(unsigned ni, unsigned nh, unsigned no, unsigned hidden_function) {
  srand(1);
  fann *ann = fann_create_standard(3, ni, nh, no);
  fann_set_activation_function_hidden(ann, hidden_function);
  fann_set_activation_function_output(ann, FANN_SOFTMAX);
  fann_randomize_weights(ann, -0.3f, 0.3f);
  return ann;
}

// Values lie in [-1, 0.998]: i = 1 gives 919 / 500 - 1 = 0.838. As 7919 and 1000 share no factor,
// values repeat only after 1000 entries.
std::vector<float> make_inputs(unsigned count, unsigned ni) {
  std::vector<float> x(static_cast<size_t>(count) * ni);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>((i * 7919) % 1000) / 500.0f - 1.0f;
  return x;
}

void run_net(benchmark::State &state, unsigned ni, unsigned nh, unsigned no, unsigned hidden) {
  fann *ann = make_net(ni, nh, no, hidden);
  const unsigned variants = 16;
  std::vector<float> x = make_inputs(variants, ni);
  unsigned i = 0;
  for (auto _ : state) {
    // The result points into the network's own output buffer, so it is not freed here.
    float *out = fann_run(ann, x.data() + static_cast<size_t>(i) * ni);
    benchmark::DoNotOptimize(out[0]);
    i = (i + 1) % variants;
  }
  state.SetItemsProcessed(state.iterations());
  fann_destroy(ann);
}

void BM_RunRelu236_150_145(benchmark::State &state) { run_net(state, 236, 150, 145, FANN_RELU); }
void BM_RunSigmoid9_10_2(benchmark::State &state) {
  run_net(state, 9, 10, 2, FANN_SIGMOID_SYMMETRIC);
}

void BM_RpropEpochRelu236_150_145(benchmark::State &state) {
  const unsigned samples = 1000;
  fann *ann = make_net(236, 150, 145, FANN_RELU);
  fann_train_data *d = fann_create_train(samples, 236, 145);
  std::vector<float> x = make_inputs(samples, 236);
  for (unsigned i = 0; i < samples; ++i) {
    for (unsigned k = 0; k < 236; ++k) d->input[i][k] = x[static_cast<size_t>(i) * 236 + k];
    // Marks one class per sample, cycling through the outputs: sample 146 marks output 1.
    d->output[i][i % 145] = 1.0f;
  }
  // Weights carry over, so each epoch continues from the last.
  for (auto _ : state) benchmark::DoNotOptimize(fann_train_epoch(ann, d));
  state.SetItemsProcessed(state.iterations() * samples);
  fann_destroy_train(d);
  fann_destroy(ann);
}

}  // namespace

BENCHMARK(BM_RunRelu236_150_145);
BENCHMARK(BM_RunSigmoid9_10_2);
BENCHMARK(BM_RpropEpochRelu236_150_145)->Unit(benchmark::kMillisecond);
