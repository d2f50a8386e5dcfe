/*
 * Runs small networks forward and compares outputs, neuron sums and error codes with values worked
 * out by hand or in double precision. Tiny networks are loaded from text built by fann_net_text.h,
 * so their weights, steepness and activation ids are known exactly; larger ones come from
 * fann_create_standard. A typical test makes a network, calls fann_run, checks the result and
 * destroys the network. The pointer from fann_run refers to the network's own output buffer, so
 * values must be read or copied before the next run or the destroy.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "math/fann/fann.h"
#include "tests/fann/fann_net_text.h"
#include "tests/fann/fann_test_util.h"

namespace {

// Suits networks with one input, since &x stands for the whole input array; the returned copy
// stays valid after fann_destroy.
float run1(fann *ann, float x) { return fann_run(ann, &x)[0]; }

TEST(FannRun, ActivationValuesFollowTheirFormulas) {
  struct Case {
    unsigned id;
    float x;
    double expected;
  };
  // With weight 1, bias weight 0 and steepness 1 the neuron's sum is x itself, so each expected
  // value is the activation at x. For the symmetric stepwise sigmoid, x = 1 lies between the
  // points 0.54930615 and 1.4722193, whose values are 0.5 and 0.9, and interpolates to about
  // 0.695.
  const Case cases[] = {
      {FANN_LINEAR, -2.5f, -2.5},
      {FANN_THRESHOLD, -0.1f, 0.0},
      {FANN_THRESHOLD, 0.0f, 1.0},
      {FANN_THRESHOLD_SYMMETRIC, -0.1f, -1.0},
      {FANN_SIGMOID, 0.5f, 1.0 / (1.0 + std::exp(-1.0))},
      {FANN_SIGMOID_STEPWISE, 0.0f, 0.5},
      {FANN_SIGMOID_STEPWISE, -3.0f, 0.0},
      {FANN_SIGMOID_STEPWISE, 2.6466529f, 1.0},
      {FANN_SIGMOID_SYMMETRIC, 0.5f, 2.0 / (1.0 + std::exp(-1.0)) - 1.0},
      {FANN_SIGMOID_SYMMETRIC_STEPWISE, 1.0f,
       0.5 + 0.4 * (1.0 - 0.54930615) / (1.4722193 - 0.54930615)},
      {FANN_SIGMOID_SYMMETRIC_STEPWISE, -5.0f, -1.0},
      {FANN_GAUSSIAN, 0.5f, std::exp(-0.25)},
      {FANN_GAUSSIAN_SYMMETRIC, 0.5f, 2.0 * std::exp(-0.25) - 1.0},
      {FANN_GAUSSIAN_STEPWISE, 0.5f, 0.0},
      {FANN_ELLIOT, -1.0f, 0.25},
      {FANN_ELLIOT_SYMMETRIC, 1.0f, 0.5},
      {FANN_LINEAR_PIECE, 1.5f, 1.0},
      {FANN_LINEAR_PIECE, 0.25f, 0.25},
      {FANN_LINEAR_PIECE_SYMMETRIC, -1.5f, -1.0},
      {FANN_SIN_SYMMETRIC, 0.5f, std::sin(0.5)},
      {FANN_COS_SYMMETRIC, 0.5f, std::cos(0.5)},
      {FANN_SIN, 0.5f, std::sin(0.5) / 2 + 0.5},
      {FANN_COS, 0.5f, std::cos(0.5) / 2 + 0.5},
      {FANN_RELU, -3.0f, 0.0},
      {FANN_RELU, 3.0f, 3.0},
      {FANN_LEAKY_RELU, -3.0f, -0.03},
  };
  const float bias[1] = {0.0f};
  for (const Case &c : cases) {
    fann *ann = fann_create_from_file(one_input_net(1, c.id, "1.0", bias, 0).c_str());
    ASSERT_NE(ann, nullptr);
    EXPECT_NEAR(run1(ann, c.x), c.expected, 1e-6) << FANN_ACTIVATIONFUNC_NAMES[c.id] << " at " << c.x;
    fann_destroy(ann);
  }
}

TEST(FannRun, SoftmaxLayerCountsItsBiasNeuron) {
  struct Case {
    float b0, b1;
    double out0, out1, bias_share;
  };
  // With x = 0 the sums are just the bias weights. In the second case the exponentials are 1 and
  // 2, the layer's own bias neuron adds e^0 = 1, and dividing by 4 gives 0.25, 0.5 and 0.25.
  const Case cases[] = {
      {0.0f, 0.0f, 1.0 / 3, 1.0 / 3, 1.0 / 3},
      {0.0f, static_cast<float>(std::log(2.0)), 0.25, 0.5, 0.25},
      // The bias term fades once the sums are large; the maximum only shifts them.
      {40.0f, 40.0f + static_cast<float>(std::log(2.0)), 1.0 / 3, 2.0 / 3, 0.0},
  };
  for (const Case &c : cases) {
    const float bias[2] = {c.b0, c.b1};
    fann *ann = fann_create_from_file(one_input_net(2, FANN_SOFTMAX, "1.0", bias, 18).c_str());
    ASSERT_NE(ann, nullptr);
    float x = 0.0f;
    float *out = fann_run(ann, &x);
    EXPECT_NEAR(out[0], c.out0, 1e-6);
    EXPECT_NEAR(out[1], c.out1, 1e-6);
    // The bias neuron sits last in the output layer and is not counted as an output, so its share
    // is read from the neuron itself.
    fann_neuron *bias_neuron = (ann->layer_end - 1)->neuron_end - 1;
    EXPECT_NEAR(bias_neuron->value, c.bias_share, 1e-6);
    EXPECT_EQ((ann->layer_begin->neuron_end - 1)->value, 1.0f);
    fann_destroy(ann);
  }
}

TEST(FannRun, SoftmaxNeuronOfOtherIdReportsError13AndRunCompletes) {
  const float bias[2] = {0.0f, 0.0f};
  // Output bias neuron carries id 0 inside a softmax layer.
  fann *ann = fann_create_from_file(one_input_net(2, FANN_SOFTMAX, "1.0", bias, 0).c_str());
  ASSERT_NE(ann, nullptr);
  // Capturing starts after loading, so the string compared below holds just what fann_run prints.
  testing::internal::CaptureStderr();
  float x = 0.0f;
  float *out = fann_run(ann, &x);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "FANN Error 13: Unable to use the selected activation function.\n");
  EXPECT_EQ(fann_get_errno(ann), 13u);
  EXPECT_NEAR(out[0], 1.0 / 3, 1e-6);
  fann_destroy(ann);
}

TEST(FannRun, ClampComesBeforeReluButSumKeepsItsValue) {
  const float bias[1] = {0.0f};
  fann *relu = fann_create_from_file(one_input_net(1, FANN_RELU, "0.5", bias, 0).c_str());
  fann *leaky = fann_create_from_file(one_input_net(1, FANN_LEAKY_RELU, "0.5", bias, 0).c_str());
  ASSERT_NE(relu, nullptr);
  ASSERT_NE(leaky, nullptr);
  // 1000 * 0.5 makes a sum of 500; the output is limited to 300 while the neuron still stores 500.
  EXPECT_FLOAT_EQ(run1(relu, 1000.0f), 300.0f);
  EXPECT_FLOAT_EQ(((relu->layer_end - 1)->neuron_begin)->sum, 500.0f);
  // -100 * 0.5 = -50 is not clamped, and the leaky slope of 0.01 turns it into -0.5.
  EXPECT_FLOAT_EQ(run1(leaky, -100.0f), -0.5f);
  fann_destroy(relu);
  fann_destroy(leaky);
}

TEST(FannRun, LayeredNetworkCounts) {
  fann *ann = fann_create_standard(3, 236, 150, 145);
  ASSERT_NE(ann, nullptr);
  // Each of the three layers has one bias neuron, the output layer included: 236 + 150 + 145 + 3 =
  // 534. The input and output counts below leave it out.
  EXPECT_EQ(ann->total_neurons, 534u);
  EXPECT_EQ(fann_get_num_input(ann), 236u);
  EXPECT_EQ(fann_get_num_output(ann), 145u);
  fann_destroy(ann);
}

// output i = e^(s_i) / (sum_j e^(s_j) + 1) with s = 0.5 * W h and
// h = g(0.5 * V x), for the shipped shapes and one whose input layer is wider
// than the forward pass packs.
TEST(FannRun, SoftmaxNetworksMatchClosedForm) {
  struct Shape {
    unsigned ni, nh, no, hidden;
  };
  const Shape shapes[] = {
      {236, 150, 145, FANN_RELU}, {9, 10, 2, FANN_SIGMOID_SYMMETRIC}, {1100, 6, 3, FANN_RELU}};
  for (const Shape &sh : shapes) {
    srand(7);
    fann *ann = fann_create_standard(3, sh.ni, sh.nh, sh.no);
    ASSERT_NE(ann, nullptr);
    fann_set_activation_function_hidden(ann, sh.hidden);
    fann_set_activation_function_output(ann, FANN_SOFTMAX);
    fann_randomize_weights(ann, -0.5f, 0.5f);

    std::vector<float> x(sh.ni);
    for (unsigned i = 0; i < sh.ni; ++i) x[i] = static_cast<float>((i * 37) % 19) / 19.0f - 0.4f;
    // A marker one past the last output. Writing it needs a buffer of at least num_output + 1
    // floats.
    ann->output[sh.no] = 12345.0f;
    float *out = fann_run(ann, x.data());
    EXPECT_EQ(out, ann->output);
    EXPECT_EQ(ann->output[sh.no], 12345.0f);  // only num_output entries are written

    // The extra last entry of h is never overwritten and stays 1.0, so it acts as the hidden
    // layer's bias.
    std::vector<double> h(sh.nh + 1, 1.0), e(sh.no);
    const float *w = ann->weights;
    for (unsigned j = 0; j < sh.nh; ++j) {
      double sum = 0;
      // Weights lie in one block per hidden neuron: ni input weights, then the bias weight, so
      // block j starts at j * (ni + 1).
      for (unsigned i = 0; i < sh.ni; ++i) sum += w[j * (sh.ni + 1) + i] * x[i];
      sum = 0.5 * (sum + w[j * (sh.ni + 1) + sh.ni]);
      h[j] = sh.hidden == FANN_RELU ? std::max(0.0, sum) : 2.0 / (1.0 + std::exp(-2.0 * sum)) - 1.0;
    }
    // The hidden bias neuron has no incoming weights, so the output layer's weights follow
    // directly, at 150 * 237 = 35550 for the first shape.
    const float *w2 = w + sh.nh * (sh.ni + 1);
    // Starts at 1 for the e^0 term of the output layer's bias neuron.
    double total = 1.0;
    for (unsigned k = 0; k < sh.no; ++k) {
      double sum = 0;
      for (unsigned j = 0; j <= sh.nh; ++j) sum += w2[k * (sh.nh + 1) + j] * h[j];
      e[k] = std::exp(0.5 * sum);
      total += e[k];
    }
    for (unsigned k = 0; k < sh.no; ++k)
      EXPECT_NEAR(out[k], e[k] / total, 2e-6) << sh.ni << " inputs, output " << k;

    // Runs do not depend on each other.
    std::vector<float> first(out, out + sh.no);
    // The next run overwrites the buffer behind out, which is why the first result was copied into
    // a vector.
    std::vector<float> other(sh.ni, 0.3f);
    fann_run(ann, other.data());
    out = fann_run(ann, x.data());
    for (unsigned k = 0; k < sh.no; ++k) EXPECT_EQ(out[k], first[k]);
    fann_destroy(ann);
  }
}

TEST(FannRun, SparseNetworkFollowsItsConnections) {
  // 2 inputs; one output reading only input 1 and the bias.
  std::string text = net_header(2, "3 2 ", "0.500000") +
                     neurons_line("(0, 0, 0.0) (0, 0, 0.0) (0, 0, 0.0) (2, 0, 1.0) (0, 0, 0.0) ") +
                     connections_line("(1, 2.0) (2, 0.5) ");
  fann *ann = fann_create_from_file(text.c_str());
  ASSERT_NE(ann, nullptr);
  float x[2] = {100.0f, 3.0f};
  // 3 * 2.0 + 1 * 0.5 = 6.5; the 100 on input 0 would show up at once if connections were assumed
  // to be dense.
  EXPECT_FLOAT_EQ(fann_run(ann, x)[0], 6.5f);
  fann_destroy(ann);
}

// The calls run in a child process, so a crash fails this test alone; exit code 0 shows that both
// calls returned.
TEST(FannRun, DestroyIgnoresNull) {
  EXPECT_EXIT(
      {
        fann_destroy(nullptr);
        fann_destroy_train(nullptr);
        exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
