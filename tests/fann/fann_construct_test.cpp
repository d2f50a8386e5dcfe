/*
 * Checks what the network constructors build, by reading the layer, neuron and connection arrays
 * directly, and then the functions that copy, initialise, edit and print such networks. Layers are
 * half-open neuron ranges and neurons own half-open ranges in the connection and weight arrays, so
 * sizes are pointer or index differences. In standard and sparse networks each layer ends in a
 * bias neuron that owns no connections, while a shortcut network has one bias in its input layer.
 * Expected numbers are worked out from these layouts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>
#include <unistd.h>

#include "math/fann/fann.h"
#include "tests/fann/fann_test_util.h"

namespace {

// Counts the neurons a layer stores, including its bias if it has one, so the result can be one
// more than the size given to the constructor.
unsigned layer_size(fann *ann, unsigned l) {
  return static_cast<unsigned>(ann->layer_begin[l].neuron_end - ann->layer_begin[l].neuron_begin);
}

TEST(FannConstruct, StandardNetworkShapeAndWeights) {
  fann *ann = fann_create_standard(3, 2, 3, 1);
  ASSERT_NE(ann, nullptr);
  EXPECT_EQ(layer_size(ann, 0), 3u);
  EXPECT_EQ(layer_size(ann, 1), 4u);
  EXPECT_EQ(layer_size(ann, 2), 2u);
  // The stored layers hold 3 + 4 + 2 = 9 neurons, since the output layer has a bias as well. The
  // getter leaves that one out because nothing reads it, and returns 8.
  EXPECT_EQ(ann->total_neurons, 9u);
  EXPECT_EQ(fann_get_total_neurons(ann), 8u);
  // Three hidden neurons read 2 inputs and a bias, and the output reads 3 hidden neurons and a
  // bias: 3 x 3 + 1 x 4 = 13.
  EXPECT_EQ(fann_get_total_connections(ann), 13u);
  // The inner loop stops one short of the end to leave out the bias, whose activation settings are
  // not part of the expectation.
  for (fann_layer *l = ann->layer_begin + 1; l != ann->layer_end; ++l)
    for (fann_neuron *n = l->neuron_begin; n != l->neuron_end - 1; ++n) {
      EXPECT_EQ(n->activation_function, static_cast<unsigned>(FANN_SIGMOID_STEPWISE));
      EXPECT_EQ(n->activation_steepness, 0.5f);
    }
  for (unsigned i = 0; i < ann->total_connections; ++i) {
    EXPECT_GE(ann->weights[i], -0.1f);
    EXPECT_LT(ann->weights[i], 0.1f);
  }
  unsigned layers[3], bias[3];
  fann_get_layer_array(ann, layers);
  // The layer array gives sizes without biases, and this array tells them separately. The output
  // layer's stored bias is reported as 0, in line with the total of 8.
  fann_get_bias_array(ann, bias);
  EXPECT_EQ(std::vector<unsigned>(layers, layers + 3), (std::vector<unsigned>{2, 3, 1}));
  EXPECT_EQ(std::vector<unsigned>(bias, bias + 3), (std::vector<unsigned>{1, 1, 0}));
  fann_destroy(ann);

  testing::internal::CaptureStderr();
  // One layer is too few for a network. No network exists to record the error, so it goes to the
  // default stream, stderr.
  EXPECT_EQ(fann_create_standard(1, 4), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "FANN Error 11: Unable to allocate memory.\n");
}

TEST(FannConstruct, SparseNetworkSpreadsDistinctConnections) {
  srand(21);
  fann *ann = fann_create_sparse(0.5f, 3, 4, 4, 2);
  ASSERT_NE(ann, nullptr);
  // At a rate of 0.5 each neuron reads the bias and 2 of the 4 neurons before it, 3 connections in
  // all. Four hidden neurons make 12 and two outputs make 6.
  EXPECT_EQ(ann->total_connections, 12u + 6u);
  fann_neuron *first = ann->layer_begin->neuron_begin;
  for (unsigned l = 1; l < 3; ++l) {
    fann_layer *layer = ann->layer_begin + l;
    fann_neuron *prev_bias = layer[-1].neuron_end - 1;
    for (fann_neuron *n = layer->neuron_begin; n != layer->neuron_end - 1; ++n) {
      EXPECT_EQ(n->last_connection - n->first_connection, 3u);
      // The bias takes the first connection of a neuron, so a sparse draw can't leave it out. The
      // remaining sources are picked at random.
      EXPECT_EQ(ann->connections[n->first_connection], prev_bias);
      // A set drops repeated pointers, so its size falls below 3 as soon as one source has been
      // drawn twice.
      std::set<fann_neuron *> sources;
      for (unsigned k = n->first_connection; k < n->last_connection; ++k) {
        EXPECT_GE(ann->connections[k], layer[-1].neuron_begin);
        EXPECT_LT(ann->connections[k], layer[-1].neuron_end);
        sources.insert(ann->connections[k]);
      }
      EXPECT_EQ(sources.size(), 3u) << "neuron " << (n - first);
    }
  }
  fann_destroy(ann);
}

TEST(FannConstruct, ShortcutNetworkReadsAllEarlierNeurons) {
  fann *ann = fann_create_shortcut(3, 2, 3, 1);
  ASSERT_NE(ann, nullptr);
  EXPECT_EQ(layer_size(ann, 0), 3u);
  // Hidden and output layers carry no bias here, because their neurons can read the one in the
  // input layer directly.
  EXPECT_EQ(layer_size(ann, 1), 3u);
  EXPECT_EQ(layer_size(ann, 2), 1u);
  EXPECT_EQ(ann->num_output, 1u);
  fann_neuron *hidden = ann->layer_begin[1].neuron_begin;
  EXPECT_EQ(hidden->last_connection - hidden->first_connection, 3u);
  fann_neuron *out = ann->layer_begin[2].neuron_begin;
  // The output reads 2 inputs, the bias and the 3 hidden neurons, which is 6 connections, where a
  // standard network would have given it 4.
  EXPECT_EQ(out->last_connection - out->first_connection, 6u);
  unsigned bias[3];
  fann_get_bias_array(ann, bias);
  EXPECT_EQ(std::vector<unsigned>(bias, bias + 3), (std::vector<unsigned>{1, 0, 0}));
  fann_destroy(ann);
}

TEST(FannConstruct, ConnectionArrayAndSetWeight) {
  fann *ann = fann_create_standard(3, 2, 2, 1);
  // The array is filled by the call, so it has to be sized for all 9 connections beforehand.
  // Entries are grouped by target: 0 to 2 lead to neuron 3, 3 to 5 to neuron 4, and 6 to 8 to the
  // output.
  std::vector<connection_entry> c(ann->total_connections);
  fann_get_connection_array(ann, c.data());
  // First hidden neuron (index 3) reads neurons 0, 1, 2; the output (6) reads 3, 4, 5.
  EXPECT_EQ(c[0].source_neuron, 0u);
  EXPECT_EQ(c[0].target_neuron, 3u);
  EXPECT_EQ(c[2].source_neuron, 2u);
  EXPECT_EQ(c[6].source_neuron, 3u);
  EXPECT_EQ(c[6].target_neuron, 6u);

  std::vector<float> before(ann->weights, ann->weights + ann->total_connections);
  fann_set_weight(ann, 0, 6, 9.0f);  // not connected: nothing changes
  EXPECT_EQ(std::vector<float>(ann->weights, ann->weights + ann->total_connections), before);
  connection_entry e = {5, 6, 4.5f};
  fann_set_weight_array(ann, &e, 1);
  // Neuron 5 is the hidden layer's bias and the third source of the output, whose connections
  // start at 6, so the weight lands at 6 + 2 = 8.
  EXPECT_EQ(ann->weights[8], 4.5f);
  fann_destroy(ann);
}

TEST(FannConstruct, CopyRunsLikeItsSourceWithDefaultAlgorithm) {
  srand(2);
  fann *ann = fann_create_standard(3, 3, 4, 2);
  // A choice other than the default is needed to see that the copy falls back to the default
  // algorithm instead of taking over the source's.
  fann_set_training_algorithm(ann, FANN_TRAIN_QUICKPROP);
  fann_randomize_weights(ann, -1, 1);
  fann *copy = fann_copy(ann);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(fann_get_training_algorithm(copy), static_cast<unsigned>(FANN_TRAIN_RPROP));
  // The algorithm is part of the saved text. Setting it equal removes the one intended difference,
  // so the texts can be compared whole.
  ann->training_algorithm = FANN_TRAIN_RPROP;
  EXPECT_EQ(save_to_string(copy), save_to_string(ann));
  float x[3] = {0.3f, -0.2f, 0.9f};
  float *out = fann_run(ann, x);
  std::vector<float> a(out, out + 2);
  float *b = fann_run(copy, x);
  EXPECT_EQ(b[0], a[0]);
  EXPECT_EQ(b[1], a[1]);
  fann_destroy(ann);
  fann_destroy(copy);
}

TEST(FannConstruct, InitWeightsScalesToTheInputRange) {
  fann *ann = fann_create_standard(3, 2, 3, 1);
  fann_train_data *d = fann_create_train(2, 2, 1);
  // The smallest and largest input sit in different samples and columns, so the spread of 4 only
  // comes out if the range is taken over the whole set.
  d->input[0][0] = -2.0f;
  d->input[1][1] = 2.0f;
  fann_init_weights(ann, d);
  // h = 9 - (2 + 1 + 3) = 3; s = sqrt(2.1) / 4
  float s = static_cast<float>(std::sqrt(2.1) / 4.0);
  for (fann_layer *l = ann->layer_begin + 1; l != ann->layer_end; ++l) {
    fann_neuron *bias = l[-1].neuron_end - 1;
    for (fann_neuron *n = l->neuron_begin; n != l->neuron_end; ++n)
      for (unsigned k = n->first_connection; k < n->last_connection; ++k) {
        EXPECT_LT(ann->weights[k], s);
        // Weights from a bias are drawn from [-s, s), the others from [0, s), with s about 0.362
        // here. The bias is the last neuron of the layer before, and bias neurons reach this loop
        // with an empty connection range.
        EXPECT_GE(ann->weights[k], ann->connections[k] == bias ? -s : 0.0f);
      }
  }
  fann_destroy_train(d);
  fann_destroy(ann);
}

TEST(FannConstruct, InitWeightsWithoutSpreadStaysFinite) {
  // An empty set and a set whose inputs are all equal have no spread; it
  // counts as 1, so the scale is that of a spread of 1.
  const float s = static_cast<float>(std::sqrt(2.1));
  // With no samples there is no minimum or maximum, and with 3 equal samples their difference is
  // 0. Dividing by such a spread would give infinite or undefined weights, so both need the
  // fallback.
  for (unsigned n : {0u, 3u}) {
    srand(2);
    fann *ann = fann_create_standard(3, 2, 3, 1);
    fann_train_data *d = fann_create_train(n, 2, 1);
    for (unsigned i = 0; i < n; ++i) d->input[i][0] = d->input[i][1] = 0.75f;
    fann_init_weights(ann, d);
    for (unsigned k = 0; k < ann->total_connections; ++k) {
      ASSERT_TRUE(std::isfinite(ann->weights[k])) << n << " samples, weight " << k;
      // The absolute value covers both ranges at once, the one around zero for bias weights and
      // the positive one for the others.
      EXPECT_LT(std::fabs(ann->weights[k]), s) << n << " samples, weight " << k;
    }
    fann_destroy_train(d);
    fann_destroy(ann);
  }
}

// Each of the 16,400 receiving neurons owns two connections, the bias and one drawn source, hence
// the 32,800. The child exits with 0 only if the network exists, the count fits and no connection
// pointer is null. When the alarm fires, the process dies by a signal, which does not match that
// exit code.
TEST(FannConstruct, SparseLayersBeyond16385NeuronsAreFilled) {
  // 16,400 inputs into 16,400 neurons with one free slot each: every neuron,
  // the last included, must be drawn for the fill to end. A child process
  // with an alarm turns a fill that never ends into a failure.
  EXPECT_EXIT(
      {
        alarm(60);
        srand(1);
        fann *ann = fann_create_sparse(0.000001f, 2, 16400, 16400);
        bool ok = ann != nullptr && ann->total_connections == 32800u;
        for (unsigned k = 0; ok && k < ann->total_connections; ++k) ok = ann->connections[k] != nullptr;
        fann_destroy(ann);
        exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(FannConstruct, PrintConnectionsMarksWeights) {
  fann *ann = fann_create_standard(2, 2, 1);
  ann->weights[0] = 2.2f;
  ann->weights[1] = -1.7f;
  ann->weights[2] = 0.1f;
  testing::internal::CaptureStdout();
  // A mark is a letter counted from A for the rounded size of the weight, upper case for positive
  // and lower case for negative ones: 2.2 gives C, -1.7 gives c and 0.1 gives A. The row of neuron
  // 4, the output layer's bias, has only dots since it reads nothing.
  fann_print_connections(ann);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Layer / Neuron 012\nL   1 / N    3 CcA\nL   1 / N    4 ...\n");
  fann_destroy(ann);
}

}  // namespace

namespace {

TEST(FannConstruct, PrintParametersLabelsAndFormats) {
  fann *ann = fann_create_shortcut(3, 2, 3, 1);
  testing::internal::CaptureStdout();
  fann_print_parameters(ann);
  std::string out = testing::internal::GetCapturedStdout();
  // The indexed entries are the last of their lists, 9 out of 10 functions and 3 out of 4
  // steepnesses, so the loops that print them must run to the end. The total of 7 is 3 + 3 + 1.
  const char *lines[] = {
      "Input layer                          :   2 neurons, 1 bias\n",
      "  Hidden layer                       :   3 neurons, 0 bias\n",
      "Output layer                         :   1 neurons\n",
      "Total neurons and biases             :   7\n",
      "Connection rate                      :   1.000\n",
      "Network type                         :   FANN_NETTYPE_SHORTCUT\n",
      "Training algorithm                   :   FANN_TRAIN_RPROP\n",
      "Quickprop decay                      :  -0.000100\n",
      "Cascade activation functions[9]      :   FANN_COS\n",
      "Cascade activation steepnesses[3]    :   1.000\n",
      "Cascade no. of candidates            :  80\n",
  };
  size_t at = 0;
  for (const char *line : lines) {
    // Starting from the previous match enforces the order of the labels. A missing line leaves the
    // position alone, so the lines after it are still checked.
    size_t p = out.find(line, at);
    EXPECT_NE(p, std::string::npos) << line;
    if (p != std::string::npos) at = p;
  }
  fann_destroy(ann);
}

}  // namespace
