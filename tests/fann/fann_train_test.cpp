/*
 * Trains small networks through the public calls and checks what comes out: falling error, correct
 * classes, exact error values, exact messages and unchanged weights after refused input. The
 * learning tests seed rand, build a network, take a data set, measure, run a fixed number of
 * epochs and measure again, so their bounds depend on the order in which random numbers are drawn.
 * The other tests feed single values or unusable sets to one function and compare with numbers
 * worked out beforehand. Each test destroys the networks and sets it creates. The callback test
 * alone shares state outside its body, in two globals.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "math/fann/fann.h"
#include "tests/fann/fann_test_util.h"

namespace {

// Each value also indexes FANN_TRAIN_NAMES in the failure messages of the loops below.
const unsigned kAlgorithms[] = {FANN_TRAIN_INCREMENTAL, FANN_TRAIN_BATCH, FANN_TRAIN_RPROP,
                                FANN_TRAIN_QUICKPROP, FANN_TRAIN_SARPROP};

TEST(FannTrain, EveryAlgorithmLearnsXor) {
  for (unsigned alg : kAlgorithms) {
    // Reseeding inside the loop gives each algorithm the same random sequence, so adding or
    // reordering algorithms does not change the start of the others.
    srand(1);
    fann *ann = fann_create_standard(3, 2, 4, 1);
    fann_set_activation_function_hidden(ann, FANN_SIGMOID_SYMMETRIC);
    fann_set_activation_function_output(ann, FANN_SIGMOID_SYMMETRIC);
    fann_set_training_algorithm(ann, alg);
    fann_randomize_weights(ann, -1, 1);
    fann_train_data *d = xor_data();
    float before = fann_test_data(ann, d);
    for (int e = 0; e < 1000; ++e) fann_train_epoch(ann, d);
    float after = fann_test_data(ann, d);
    EXPECT_LT(after, 0.01f) << FANN_TRAIN_NAMES[alg] << " from " << before;
    // A low mean error could still hide one wrong pattern, so each of the four outputs must also
    // lie on the same side of zero as its target.
    for (unsigned i = 0; i < 4; ++i)
      EXPECT_EQ(fann_run(ann, d->input[i])[0] > 0, d->output[i][0] > 0) << FANN_TRAIN_NAMES[alg];
    fann_destroy_train(d);
    fann_destroy(ann);
  }
}

TEST(FannTrain, EveryAlgorithmLowersTheErrorOnAMultiClassSet) {
  for (unsigned alg : kAlgorithms) {
    // No randomise call follows here, so training starts from the weights that creation leaves;
    // the seed is therefore set before the network is made.
    srand(4);
    fann *ann = fann_create_standard(3, 4, 6, 3);
    fann_set_activation_function_hidden(ann, FANN_SIGMOID_SYMMETRIC);
    fann_set_activation_function_output(ann, FANN_SIGMOID);
    fann_set_training_algorithm(ann, alg);
    fann_set_learning_rate(ann, 0.3f);
    fann_train_data *d = cluster_data(20, 9, 0.0f, 1.0f);
    float before = fann_test_data(ann, d);
    for (int e = 0; e < 300; ++e) fann_train_epoch(ann, d);
    float after = fann_test_data(ann, d);
    // The bound is relative to the untrained error: a start of 0.2 would have to fall below 0.05.
    EXPECT_LT(after, before / 4) << FANN_TRAIN_NAMES[alg];
    EXPECT_GE(accuracy(ann, d), 0.95f) << FANN_TRAIN_NAMES[alg];
    for (unsigned i = 0; i < ann->total_connections; ++i)
      ASSERT_TRUE(std::isfinite(ann->weights[i])) << FANN_TRAIN_NAMES[alg] << " weight " << i;
    fann_destroy_train(d);
    fann_destroy(ann);
  }
}

// Points in [-1, 1]^8 labelled by the nearest of five fixed centres.
fann_train_data *nearest_centre_data(unsigned n, unsigned seed) {
  const unsigned dims = 8, classes = 5;
  float centres[classes][dims];
  // The centres are drawn from a constant state, so they are the same for each seed. That lets two
  // sets with different seeds share one labelling rule.
  unsigned state = 99;
  auto next = [&state]() {
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The low eight bits are
    // dropped because they repeat with short periods in such a generator. The 16 bits kept map 0
    // to -1 and 65535 to 1.
    state = state * 1103515245u + 12345u;
    return static_cast<float>((state >> 8) & 0xFFFF) / 32767.5f - 1.0f;
  };
  for (auto &c : centres)
    for (float &v : c) v = next();
  // From here on the sequence depends on the caller's seed, so only the points differ between
  // sets. A draw added before this line would move the centres, not the points.
  state = seed;
  fann_train_data *d = fann_create_train(n, dims, classes);
  for (unsigned i = 0; i < n; ++i) {
    unsigned best = 0;
    float best_dist = 1e30f;
    for (unsigned k = 0; k < dims; ++k) d->input[i][k] = next();
    for (unsigned c = 0; c < classes; ++c) {
      float dist = 0;
      for (unsigned k = 0; k < dims; ++k)
        dist += (d->input[i][k] - centres[c][k]) * (d->input[i][k] - centres[c][k]);
      // The strict comparison gives a tie to the centre with the lower index.
      if (dist < best_dist) {
        best_dist = dist;
        best = c;
      }
    }
    // One output is 1 and the other four are 0, the form of target a softmax output is trained
    // towards. The caller owns the returned set.
    for (unsigned c = 0; c < classes; ++c) d->output[i][c] = c == best ? 1.0f : 0.0f;
  }
  return d;
}

TEST(FannTrain, ReluNetworkWithSoftmaxOutputClassifies) {
  srand(8);
  fann *ann = fann_create_standard(3, 8, 24, 5);
  fann_set_activation_function_hidden(ann, FANN_RELU);
  fann_set_activation_function_output(ann, FANN_SOFTMAX);
  fann_randomize_weights(ann, -0.5f, 0.5f);
  fann_train_data *train = nearest_centre_data(600, 1);
  // Seed 2 gives other points around the same centres, so the 0.9 bound below measures
  // generalisation and not memory of the training points. No algorithm is set, so the network's
  // default does the training.
  fann_train_data *held_out = nearest_centre_data(300, 2);
  float before = accuracy(ann, train);
  for (int e = 0; e < 300; ++e) fann_train_epoch(ann, train);
  EXPECT_GE(accuracy(ann, train), 0.95f) << "from " << before;
  EXPECT_GE(accuracy(ann, held_out), 0.9f);
  fann_destroy_train(train);
  fann_destroy_train(held_out);
  fann_destroy(ann);
}

TEST(FannTrain, ReluHiddenWeightsLearnUnderBatchTraining) {
  for (unsigned f : {FANN_RELU, FANN_LEAKY_RELU}) {
    srand(3);
    fann *ann = fann_create_standard(3, 4, 5, 3);
    fann_set_activation_function_hidden(ann, f);
    fann_set_activation_function_output(ann, FANN_SOFTMAX);
    fann_set_training_algorithm(ann, FANN_TRAIN_BATCH);
    fann_randomize_weights(ann, -0.5f, 0.5f);
    fann_train_data *d = cluster_data(10, 5, 0.0f, 1.0f);
    // Five hidden neurons each have four inputs and a bias, 25 weights in all, and these come
    // first in the weight array, ahead of those of the output layer.
    unsigned hidden_weights = 5 * 5;
    std::vector<float> before(ann->weights, ann->weights + hidden_weights);
    fann_train_epoch(ann, d);
    unsigned changed = 0;
    for (unsigned i = 0; i < hidden_weights; ++i) changed += ann->weights[i] != before[i];
    // A rectified neuron that is inactive for the whole set has no slope, so not every weight has
    // to move. 25 / 2 is 12, so at least 13 must change after the single update.
    EXPECT_GT(changed, hidden_weights / 2) << FANN_ACTIVATIONFUNC_NAMES[f];
    fann_destroy_train(d);
    fann_destroy(ann);
  }
}

TEST(FannTrain, DerivativeTable) {
  // The fields s, value and sum are the steepness, the neuron's output and its weighted input.
  // Some derivatives are computed from the output and others from the input, so a row gives both.
  struct Case {
    unsigned id;
    float s, value, sum;
    double expected;
  };
  // The sigmoid rows with outputs 1 and -1 show clipping: the output is taken as 0.99 or -0.98
  // first, so the slope stays above zero, 2 * 0.99 * 0.01 = 0.0198 for the first. At an input of
  // exactly 0 the rectifier counts as inactive. The Gaussian row is -2 * 0.5 * 2 = -2, and the
  // unknown id 25 gives 0.
  const Case cases[] = {
      {FANN_LINEAR, 0.5f, 3.0f, 6.0f, 0.5},
      {FANN_SOFTMAX, 0.5f, 0.2f, 1.0f, 0.5},
      {FANN_RELU, 0.5f, 1.0f, 2.0f, 0.5},
      {FANN_RELU, 0.5f, 0.0f, -2.0f, 0.0},
      {FANN_RELU, 0.5f, 0.0f, 0.0f, 0.0},
      {FANN_LEAKY_RELU, 0.5f, 1.0f, 2.0f, 0.5},
      {FANN_LEAKY_RELU, 0.5f, -0.02f, -2.0f, 0.005},
      {FANN_SIGMOID, 0.5f, 0.5f, 0.0f, 0.25},
      {FANN_SIGMOID, 1.0f, 1.0f, 9.0f, 2 * 0.99 * 0.01},
      {FANN_SIGMOID_SYMMETRIC, 1.0f, -1.0f, -9.0f, 1 - 0.98 * 0.98},
      {FANN_GAUSSIAN, 1.0f, 0.5f, 2.0f, -2.0},
      {FANN_ELLIOT_SYMMETRIC, 1.0f, 0.5f, -1.0f, 0.25},
      {FANN_SIN_SYMMETRIC, 2.0f, 0.0f, 0.5f, 2 * std::cos(1.0)},
      {FANN_THRESHOLD_SYMMETRIC, 1.0f, 1.0f, 1.0f, 0.0},
      {25, 1.0f, 1.0f, 1.0f, 0.0},
  };
  for (const Case &c : cases)
    EXPECT_NEAR(fann_activation_derived(c.id, c.s, c.value, c.sum), c.expected, 1e-6)
        << c.id << " at sum " << c.sum;

  // The call takes no network, so the message can only go to stderr; the slope returned with it is
  // 0.
  testing::internal::CaptureStderr();
  EXPECT_EQ(fann_activation_derived(FANN_THRESHOLD, 1.0f, 1.0f, 1.0f), 0.0f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "FANN Error 12: Unable to train with the selected activation function.\n");
}

TEST(FannTrain, ErrorMeasureRules) {
  struct Case {
    unsigned id;
    float value, desired;
    double added;
    unsigned bit_fail;
  };
  // Sigmoid and softmax rows add d * log(d / v) for target d and output v, so a target of 0 adds
  // nothing. An output of 0 is raised to FLT_MIN, which makes the fourth row about 8.5 rather than
  // infinite. The other rows add the squared difference, halved first for the symmetric sigmoid
  // because its range is twice as wide. A bit fails at a difference of 0.5 but not at 0.3.
  const Case cases[] = {
      {FANN_SIGMOID, 0.5f, 0.0f, 0.0, 1},
      {FANN_SIGMOID, 0.5f, 1.0f, std::log(2.0), 1},
      {FANN_SOFTMAX, 0.2f, 1.0f, -std::log(0.2), 1},
      {FANN_SOFTMAX, 0.0f, 0.1f, -0.1 * std::log(FLT_MIN / 0.1), 0},  // underflowed output
      {FANN_SIGMOID_SYMMETRIC, 0.0f, 1.0f, 0.25, 1},   // halved to 0.5
      {FANN_SIGMOID_SYMMETRIC, 0.0f, 0.6f, 0.09, 0},   // halved below the limit
      {FANN_LINEAR, 1.0f, 1.3f, 0.09, 0},
  };
  fann *ann = fann_create_standard(2, 1, 1);
  for (const Case &c : cases) {
    // Error sum and failed bits accumulate over calls, so they are cleared to leave one row's
    // contribution.
    fann_reset_MSE(ann);
    fann_neuron n = {};
    n.activation_function = c.id;
    n.value = c.value;
    fann_update_MSE(ann, &n, c.desired - c.value);
    EXPECT_NEAR(ann->mse_value, c.added, 1e-6) << c.id;
    EXPECT_EQ(fann_get_bit_fail(ann), c.bit_fail) << c.id;
  }
  fann_destroy(ann);
}

// The error function is not set here, so this also pins the hyperbolic one as the default.
TEST(FannTrain, TanhErrorFunctionClampsLargeDifferences) {
  fann *ann = fann_create_standard(2, 1, 1);
  fann_set_activation_function_output(ann, FANN_LINEAR);
  fann_set_activation_steepness_output(ann, 1.0f);
  // With these weights the linear output equals the input, so adding diffs[i] to x gives exactly
  // that difference. For 0.5 the result is log(1.5 / 0.5) = log 3; beyond 1 or -1 the logarithm
  // has no value and 17 or -17 stands in.
  ann->weights[0] = 1.0f;
  ann->weights[1] = 0.0f;
  const float diffs[] = {1.5f, 0.5f, -1.5f, 0.0f};
  const double expected[] = {17.0, std::log(3.0), -17.0, 0.0};
  for (int i = 0; i < 4; ++i) {
    float x = 0.25f, desired = x + diffs[i];
    fann_run(ann, &x);
    fann_compute_MSE(ann, &desired);
    // Index 2 is the output neuron, after the input at 0 and the bias at 1.
    EXPECT_NEAR(ann->train_errors[2], expected[i], 1e-5) << diffs[i];
  }
  EXPECT_EQ(ann->mse_count, 4u);
  fann_destroy(ann);
}

TEST(FannTrain, UnusableSetIsAnErrorNotAGoal) {
  struct Case {
    unsigned num_data, num_input, num_output;
    std::string message;
  };
  const Case cases[] = {
      {4, 3, 1, "FANN Error 19: The number of input neurons in the ann (2) and data (3) don't match\n"},
      {4, 2, 2, "FANN Error 20: The number of output neurons in the ann (1) and data (2) don't match\n"},
      {0, 2, 1, "FANN Error 22: Unable to train on an empty training data set.\n"},
  };
  for (const Case &c : cases) {
    fann *ann = fann_create_standard(3, 2, 3, 1);
    fann_train_data *d = fann_create_train(c.num_data, c.num_input, c.num_output);
    std::vector<float> before(ann->weights, ann->weights + ann->total_connections);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The goal is 0.5 and a refused epoch returns 0, which would pass as success if the set were
    // not checked before the goal.
    fann_train_on_data(ann, d, 10, 1, 0.5f);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "") << "no epoch runs and nothing is reported as reached";
    EXPECT_EQ(err, c.message);
    EXPECT_EQ(std::vector<float>(ann->weights, ann->weights + ann->total_connections), before);

    // Without a log nothing is printed, but the error number is still kept. It is what tells the
    // returned 0 from a perfect fit.
    fann_set_error_log(ann, nullptr);
    EXPECT_EQ(fann_train_epoch(ann, d), 0.0f);
    EXPECT_NE(fann_get_errno(ann), 0u);
    fann_destroy_train(d);
    fann_destroy(ann);
  }
}

TEST(FannTrain, TestDataRefusesAMismatchedSet) {
  fann *ann = fann_create_standard(3, 2, 3, 1);
  fann_set_error_log(ann, nullptr);
  fann_train_data *d = fann_create_train(3, 5, 1);
  EXPECT_EQ(fann_test_data(ann, d), 0.0f);
  EXPECT_EQ(fann_get_errno(ann), 19u);
  fann_destroy_train(d);
  fann_destroy(ann);
}

TEST(FannTrain, RpropLeavesWeightsWithoutSlopeInPlace) {
  fann *ann = fann_create_standard(3, 2, 3, 1);
  fann_train_data *empty = fann_create_train(0, 2, 1);
  std::vector<float> before(ann->weights, ann->weights + ann->total_connections);
  // The epoch functions are called directly, without the set check of fann_train_epoch. A rate
  // divided by zero samples and multiplied by a zero slope would give NaN, and NaN never equals
  // the saved weight.
  EXPECT_EQ(fann_train_epoch_irpropm(ann, empty), 0.0f);
  EXPECT_EQ(std::vector<float>(ann->weights, ann->weights + ann->total_connections), before);
  EXPECT_EQ(fann_train_epoch_batch(ann, empty), 0.0f);
  EXPECT_EQ(std::vector<float>(ann->weights, ann->weights + ann->total_connections), before);
  fann_destroy_train(empty);
  fann_destroy(ann);
}

TEST(FannTrain, DesiredErrorByBitFail) {
  fann *ann = fann_create_standard(2, 1, 1);
  fann_set_train_stop_function(ann, FANN_STOPFUNC_BIT);
  for (unsigned fails : {0u, 2u, 3u}) {
    ann->bit_fail_count = fails;
    // With this stop function the goal limits the failed bits instead of the mean error: 0 and 2
    // are within 2.7 and give 0, reached, while 3 gives -1.
    EXPECT_EQ(fann_desired_error_reached(ann, 2.7f), fails <= 2 ? 0 : -1) << fails;
  }
  fann_destroy(ann);
}

// Both accumulate for the life of the process, and the epochs expected below assume that they
// start empty.
int g_callback_calls = 0;
std::vector<unsigned> g_callback_epochs;
int stop_at_third(fann *, fann_train_data *, unsigned, unsigned, float, unsigned epochs) {
  g_callback_epochs.push_back(epochs);
  return ++g_callback_calls == 3 ? -1 : 0;
}

TEST(FannTrain, ReportsAtFirstIntervalLastAndGoal) {
  fann *ann = fann_create_standard(3, 2, 3, 1);
  fann_train_data *d = xor_data();
  testing::internal::CaptureStdout();
  // A mean square error cannot be negative, so a goal of -1 makes all 7 epochs run. Reports come
  // at epoch 1, at the multiples of 3 and at the last one.
  fann_train_on_data(ann, d, 7, 3, -1.0f);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("Max epochs        7. Desired error: -1.0000000000.\n", 0), 0u);
  std::vector<std::string> epochs;
  // The search text is 11 characters long and the number fills the next 8, right-aligned. The
  // header line says "epochs" in lower case and is not matched.
  for (size_t p = 0; (p = out.find("Epochs     ", p)) != std::string::npos; p += 11)
    epochs.push_back(out.substr(p + 11, 8));
  EXPECT_EQ(epochs, (std::vector<std::string>{"       1", "       3", "       6", "       7"}));

  testing::internal::CaptureStdout();
  fann_train_on_data(ann, d, 5, 100, 1000.0f);  // reached at once
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Epochs            1. Current error: "), std::string::npos);
  EXPECT_EQ(out.find("Epochs            2."), std::string::npos);

  // A callback replaces the printed reports. With an interval of 2 it is called at epochs 1, 2 and
  // 4, and its third call returns -1, which ends training long before epoch 100.
  fann_set_callback(ann, stop_at_third);
  testing::internal::CaptureStdout();
  fann_train_on_data(ann, d, 100, 2, -1.0f);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(g_callback_epochs, (std::vector<unsigned>{1, 2, 4}));
  fann_destroy_train(d);
  fann_destroy(ann);
}

TEST(FannTrain, LayerIndexOutOfRangeIsError17) {
  fann *ann = fann_create_standard(3, 2, 3, 1);
  fann_set_error_log(ann, nullptr);
  // Layers are numbered 0 to 2 and the input layer has no activation function to set, so 0 is
  // refused as well as 3 and -1. The error is cleared each time so that each index has to raise
  // its own.
  for (int layer : {0, 3, -1}) {
    fann_set_activation_function_layer(ann, FANN_LINEAR, layer);
    EXPECT_EQ(fann_get_errno(ann), 17u) << layer;
    fann_reset_errno(ann);
  }
  // Layer 1 holds three neurons and a bias, indexes 0 to 3, so 4 is the first one outside.
  EXPECT_EQ(fann_get_activation_function(ann, 1, 4), -1);
  EXPECT_EQ(fann_get_errno(ann), 17u);
  // The refused calls must not have touched any layer.
  for (fann_layer *l = ann->layer_begin + 1; l != ann->layer_end; ++l)
    EXPECT_EQ(l->neuron_begin->activation_function, static_cast<unsigned>(FANN_SIGMOID_STEPWISE));
  fann_set_activation_function_layer(ann, FANN_LINEAR, 2);
  EXPECT_EQ(fann_get_activation_function(ann, 2, 1), FANN_LINEAR);  // bias included
  fann_destroy(ann);
}

TEST(FannTrain, TrainOnFileReportsAnUnreadableFile) {
  fann *ann = fann_create_standard(3, 2, 3, 1);
  // No error log is set on this network, so the report goes to stderr.
  testing::internal::CaptureStderr();
  fann_train_on_file(ann, "/nonexistent/train.data", 5, 0, 0.0f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "FANN Error 1: Unable to open configuration file \"/nonexistent/train.data\" for "
            "reading.\n");
  fann_destroy(ann);
}

}  // namespace
