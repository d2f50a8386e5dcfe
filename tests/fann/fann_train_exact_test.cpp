// Weights after one to three steps of each training algorithm on a network
// small enough to follow by hand: one input, one linear output of steepness
// 1, two weights (w[0] from the input, w[1] from the bias). The expected
// values come from a separate calculation of each update rule below.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "math/fann/fann.h"

namespace {

struct Sample {
  float x, y;
};

fann *linear_net(unsigned algorithm, float w0, float w1) {
  fann *ann = fann_create_standard(2, 1, 1);
  fann_set_activation_function_output(ann, FANN_LINEAR);
  fann_set_activation_steepness_output(ann, 1.0f);
  fann_set_train_error_function(ann, FANN_ERRORFUNC_LINEAR);
  fann_set_training_algorithm(ann, algorithm);
  ann->weights[0] = w0;
  ann->weights[1] = w1;
  return ann;
}

fann_train_data *make_set(const std::vector<Sample> &samples) {
  fann_train_data *d = fann_create_train(static_cast<unsigned>(samples.size()), 1, 1);
  for (unsigned i = 0; i < d->num_data; ++i) {
    d->input[i][0] = samples[i].x;
    d->output[i][0] = samples[i].y;
  }
  return d;
}

// The model as the update rules see it: output = w0 x + w1, error = y - output
// (linear output of steepness 1), slope of w0 = error x, of w1 = error.
struct Model {
  float w[2];
  float step[2];
  float prev_slope[2] = {0, 0};
  float delta[2] = {0, 0};  // incremental: last change
  void slopes(const std::vector<Sample> &set, float out[2]) const {
    out[0] = out[1] = 0;
    for (const Sample &s : set) {
      float e = s.y - (w[0] * s.x + w[1]);
      out[0] += e * s.x;
      out[1] += e;
    }
  }
};

void irpropm_epoch(Model &m, const std::vector<Sample> &set) {
  float g[2];
  m.slopes(set, g);
  for (int i = 0; i < 2; ++i) {
    if (g[i] == 0) {  // nothing measured: weight and step stay
      m.prev_slope[i] = 0;
      continue;
    }
    float p = std::max(m.step[i], 0.0001f);
    float step;
    if (g[i] * m.prev_slope[i] >= 0) {
      step = std::min(p * 1.2f, 50.0f);
    } else {
      step = std::max(p * 0.5f, 0.0f);
      g[i] = 0;  // after a sign change the weight waits one epoch
    }
    if (g[i] < 0) m.w[i] -= step;
    if (g[i] > 0) m.w[i] += step;
    m.step[i] = step;
    m.prev_slope[i] = g[i];
  }
}

void batch_epoch(Model &m, const std::vector<Sample> &set, float rate) {
  float g[2];
  m.slopes(set, g);
  for (int i = 0; i < 2; ++i) m.w[i] += g[i] * (rate / static_cast<float>(set.size()));
}

void incremental_epoch(Model &m, const std::vector<Sample> &set, float rate, float momentum) {
  for (const Sample &s : set) {
    float e = s.y - (m.w[0] * s.x + m.w[1]);
    const float u[2] = {s.x, 1.0f};
    for (int i = 0; i < 2; ++i) {
      m.delta[i] = rate * e * u[i] + momentum * m.delta[i];
      m.w[i] += m.delta[i];
    }
  }
}

void quickprop_epoch(Model &m, const std::vector<Sample> &set, float rate) {
  const float mu = 1.75f, decay = -0.0001f, shrink = mu / (1 + mu);
  const float eps = rate / static_cast<float>(set.size());
  float g[2];
  m.slopes(set, g);
  for (int i = 0; i < 2; ++i) {
    float s = g[i] + decay * m.w[i], p = m.step[i], prev = m.prev_slope[i], step = 0;
    if (p > 0.001f) {
      if (s > 0) step += eps * s;
      step += s > shrink * prev ? mu * p : p * s / (prev - s);
    } else if (p < -0.001f) {
      if (s < 0) step += eps * s;
      step += s < shrink * prev ? mu * p : p * s / (prev - s);
    } else {
      step = eps * s;
    }
    m.w[i] += step;
    m.step[i] = step;
    m.prev_slope[i] = s;
  }
}

void expect_weights(fann *ann, const Model &m, const char *what, int epoch) {
  EXPECT_NEAR(ann->weights[0], m.w[0], 1e-6) << what << " epoch " << epoch;
  EXPECT_NEAR(ann->weights[1], m.w[1], 1e-6) << what << " epoch " << epoch;
}

TEST(FannTrainExact, IrpropmGrowsShrinksAndWaitsAfterASignChange) {
  // From 0 towards 0.2: the first step overshoots, the sign change halves
  // the step and holds the weights for an epoch, then the step grows again.
  const std::vector<Sample> set = {{1.0f, 0.2f}};
  fann *ann = linear_net(FANN_TRAIN_RPROP, 0.0f, 0.0f);
  fann_train_data *d = make_set(set);
  Model m{{0, 0}, {0.1f, 0.1f}};
  const float after[4] = {0.12f, 0.12f, 0.048f, 0.048f};  // worked by hand
  for (int e = 0; e < 4; ++e) {
    fann_train_epoch(ann, d);
    irpropm_epoch(m, set);
    expect_weights(ann, m, "iRPROP-", e + 1);
    EXPECT_NEAR(ann->weights[0], after[e], 1e-6) << "epoch " << e + 1;
  }
  fann_destroy_train(d);
  fann_destroy(ann);
}

TEST(FannTrainExact, IrpropmStepDoesNotGrowWithoutASlope) {
  // The input is 0 for 40 epochs, so w[0] has no slope: it keeps its weight
  // and its step, and a later tiny slope moves it by one grown step only.
  fann *ann = linear_net(FANN_TRAIN_RPROP, 0.05f, 0.0f);
  fann_train_data *zero = make_set({{0.0f, 1.0f}});
  for (int e = 0; e < 40; ++e) fann_train_epoch(ann, zero);
  EXPECT_EQ(ann->weights[0], 0.05f);
  EXPECT_EQ(ann->previous_steps[0], 0.1f);
  fann_train_data *tiny = make_set({{1e-6f, 5.0f}});
  fann_train_epoch(ann, tiny);
  EXPECT_NEAR(ann->weights[0], 0.05f + 0.1f * 1.2f, 1e-6);
  fann_destroy_train(tiny);
  fann_destroy_train(zero);
  fann_destroy(ann);
}

TEST(FannTrainExact, BatchIncrementalAndQuickpropSteps) {
  const std::vector<Sample> set = {{1.0f, 0.5f}, {-2.0f, 0.25f}};
  const float rate = 0.3f, momentum = 0.4f;
  for (unsigned alg : {FANN_TRAIN_INCREMENTAL, FANN_TRAIN_BATCH, FANN_TRAIN_QUICKPROP}) {
    fann *ann = linear_net(alg, 0.1f, -0.2f);
    fann_set_learning_rate(ann, rate);
    fann_set_learning_momentum(ann, momentum);
    fann_train_data *d = make_set(set);
    Model m{{0.1f, -0.2f}, {0, 0}};
    for (int e = 0; e < 3; ++e) {
      fann_train_epoch(ann, d);
      if (alg == FANN_TRAIN_INCREMENTAL) incremental_epoch(m, set, rate, momentum);
      if (alg == FANN_TRAIN_BATCH) batch_epoch(m, set, rate);
      if (alg == FANN_TRAIN_QUICKPROP) quickprop_epoch(m, set, rate);
      expect_weights(ann, m, FANN_TRAIN_NAMES[alg], e + 1);
    }
    fann_destroy_train(d);
    fann_destroy(ann);
  }
}

TEST(FannTrainExact, SarpropNoiseAfterASignChange) {
  fann *ann = linear_net(FANN_TRAIN_SARPROP, 0.5f, -0.25f);
  fann_clear_train_arrays(ann);
  ann->mse_value = 0.8f;  // MSE 0.4, so the noise threshold is 0.04
  ann->mse_count = 2;
  const unsigned epoch = 3;
  const double t = ann->sarprop_temperature;
  const float decay = static_cast<float>(std::pow(2.0, -t * epoch + ann->sarprop_weight_decay_shift));
  const float noise = static_cast<float>(std::pow(2.0, -t * epoch + ann->sarprop_step_error_shift));
  const float rmse = std::sqrt(0.4f);

  // w[0]: slope 1 after a previous slope of 1 turns g negative: a sign change
  // with a small step, which draws noise. w[1]: g keeps its sign and the
  // weight moves down by the grown step.
  ann->train_slopes[0] = 1.0f;
  ann->previous_train_slopes[0] = 1.0f;
  ann->previous_steps[0] = 0.02f;
  ann->train_slopes[1] = -2.0f;
  ann->previous_train_slopes[1] = 1.0f;
  ann->previous_steps[1] = 0.3f;
  srand(77);
  const float r = static_cast<float>(rand() & 0x7FFF) / 32767.0f;
  srand(77);
  fann_update_weights_sarprop(ann, epoch, 0, 2);
  const float step0 = 0.02f * 0.5f + r * rmse * noise;
  EXPECT_EQ(ann->weights[0], 0.5f);
  EXPECT_NEAR(ann->previous_steps[0], step0, 1e-6);
  EXPECT_EQ(ann->previous_train_slopes[0], 0.0f);
  EXPECT_NEAR(ann->weights[1], -0.25f - 0.3f * 1.2f, 1e-6);
  float g1 = 2.0f + -0.25f * decay;
  EXPECT_NEAR(ann->previous_train_slopes[1], g1, 1e-6);

  // Next step: w[0] has no previous slope, so it moves by the noisy step
  // against its g.
  ann->train_slopes[0] = 1.0f;
  fann_update_weights_sarprop(ann, epoch, 0, 1);
  EXPECT_NEAR(ann->weights[0], 0.5f + step0, 1e-6);
  fann_destroy(ann);
}

TEST(FannTrainExact, TanhErrorFunctionThresholds) {
  fann *ann = linear_net(FANN_TRAIN_RPROP, 0.0f, 0.0f);
  fann_set_train_error_function(ann, FANN_ERRORFUNC_TANH);
  const float x = 0.0f;
  const float diffs[] = {-0.995f, 0.995f, -0.9999f, 0.5f, -0.99999999f, 0.99999999f, -3.0f};
  for (float d : diffs) {
    fann_run(ann, &x);  // output 0, so the difference is the desired value
    fann_compute_MSE(ann, &d);
    double dd = d;
    float expected = dd < -0.9999999 ? -17.0f
                     : dd > 0.9999999 ? 17.0f
                                      : static_cast<float>(std::log((1 + dd) / (1 - dd)));
    EXPECT_NEAR(ann->train_errors[2], expected, 1e-5) << d;
  }
  fann_destroy(ann);
}

}  // namespace
