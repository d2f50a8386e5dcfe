/*
 * Drives cascade training, which starts from a shortcut network without hidden layers and adds
 * trained neurons one layer at a time. The tests run either the complete loop or its single stages
 * in the order they depend on: train the outputs, create candidates, train them, install the best
 * one. Candidates sit in the network's own neuron and weight arrays behind the neurons in use, so
 * several tests work with raw indices into those arrays. Candidate weights are drawn with rand, so
 * tests whose result depends on the draws seed it first.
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

// The two layers are 2 inputs and 1 output with nothing hidden between them, the state cascade
// training grows from. The symmetric sigmoid lets the output take either sign, which the sign
// comparison of the XOR answers relies on. The caller owns the network and has to destroy it.
fann *xor_shortcut() {
  fann *ann = fann_create_shortcut(2, 2, 1);
  fann_set_activation_function_output(ann, FANN_SIGMOID_SYMMETRIC);
  return ann;
}

TEST(FannCascade, GrowsNeuronsAndLowersXorError) {
  srand(6);
  fann *ann = xor_shortcut();
  fann_train_data *d = xor_data();
  float before = fann_test_data(ann, d);
  // The run below allows 6 neurons and reports after each one added, so its progress lines go to
  // stdout. They are captured both to be checked and to be shown if the error bound is missed.
  testing::internal::CaptureStdout();
  fann_cascadetrain_on_data(ann, d, 6, 1, 0.001f);
  std::string out = testing::internal::GetCapturedStdout();
  float after = fann_test_data(ann, d);
  EXPECT_LT(after, 0.01f) << "from " << before << "\n" << out;
  EXPECT_GT(fann_get_num_layers(ann), 2u);
  EXPECT_NE(out.find("Max neurons   6. Desired error: 0.001000\n"), std::string::npos);
  EXPECT_NE(out.find("Neurons       0. Current error: "), std::string::npos);
  // The first report comes before any hidden layer and has no candidate suffix.
  std::string first_line = out.substr(out.find("Neurons       0."));
  // Cutting at the line end matters: later reports do mention candidates, and a search through the
  // rest of the output would find those.
  first_line = first_line.substr(0, first_line.find('\n'));
  EXPECT_EQ(first_line.find("candidate"), std::string::npos) << first_line;
  EXPECT_NE(out.find(". candidate steepness "), std::string::npos);
  EXPECT_NE(out.find("Train outputs    Current error: "), std::string::npos);

  // Every hidden layer holds one neuron reading all earlier neurons, and the
  // grown network saves, loads and runs alike.
  const std::vector<unsigned> functions = {3, 5, 7, 8, 10, 11, 14, 15, 16, 17};
  const std::vector<float> steepnesses = {0.25f, 0.5f, 0.75f, 1.0f};
  // The first hidden neuron reads 2 inputs and the bias, so it owns 3 connections. Each installed
  // layer adds one neuron for the next to read, giving 3, 4, 5 and so on towards the output layer,
  // which the loop leaves out.
  unsigned before_layer = 3;
  for (fann_layer *l = ann->layer_begin + 1; l != ann->layer_end - 1; ++l) {
    EXPECT_EQ(l->neuron_end - l->neuron_begin, 1);
    EXPECT_NE(std::find(functions.begin(), functions.end(), l->neuron_begin->activation_function),
              functions.end());
    EXPECT_NE(std::find(steepnesses.begin(), steepnesses.end(),
                        l->neuron_begin->activation_steepness),
              steepnesses.end());
    EXPECT_EQ(l->neuron_begin->last_connection - l->neuron_begin->first_connection, before_layer);
    ++before_layer;
  }
  std::string text = save_to_string(ann);
  fann *loaded = fann_create_from_file(text.c_str());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(save_to_string(loaded), text);
  for (unsigned i = 0; i < 4; ++i) {
    float a = fann_run(ann, d->input[i])[0];
    // Exact equality is justified because weights are written with 20 decimals in exponent form,
    // enough to restore a normal float bit for bit. A shorter format would make the two networks
    // drift apart here.
    EXPECT_EQ(fann_run(loaded, d->input[i])[0], a);
    // Only the side of zero counts as the answer, so an output of 0.8 for a target of 1 passes.
    EXPECT_EQ(a > 0, d->output[i][0] > 0);
  }
  fann_destroy(loaded);
  fann_destroy_train(d);
  fann_destroy(ann);
}

TEST(FannCascade, MultiOutputCascadeLowersError) {
  srand(12);
  fann *ann = fann_create_shortcut(2, 4, 3);
  // This sigmoid yields values between 0 and 1, matching the 0.0f and 1.0f handed to cluster_data.
  // A symmetric function would spend half of its range on values no target has.
  fann_set_activation_function_output(ann, FANN_SIGMOID);
  fann_set_cascade_max_out_epochs(ann, 60);
  fann_set_cascade_max_cand_epochs(ann, 60);
  fann_train_data *d = cluster_data(10, 3, 0.0f, 1.0f);
  float before = fann_test_data(ann, d);
  // With a desired error of 0 the limit of 3 neurons is what ends the growth in practice, and the
  // epoch caps of 60 keep each phase short. The bound below is relative: a start error of 0.2 must
  // fall under 0.05.
  fann_cascadetrain_on_data(ann, d, 3, 0, 0.0f);
  EXPECT_LT(fann_test_data(ann, d), before / 4);
  EXPECT_GE(accuracy(ann, d), 0.95f);
  fann_destroy_train(d);
  fann_destroy(ann);
}

TEST(FannCascade, InstalledNeuronCarriesTheCandidateWeights) {
  srand(9);
  fann *ann = fann_create_shortcut(2, 2, 3);
  fann_train_data *d = cluster_data(4, 7, 0.0f, 1.0f);
  // The cluster set is wider than this network's 2 inputs, so the first two input columns and all
  // three outputs are copied into a set of fitting shape. Sample count and order stay the same.
  fann_train_data *d2 = fann_create_train(d->num_data, 2, 3);
  for (unsigned i = 0; i < d->num_data; ++i) {
    d2->input[i][0] = d->input[i][0];
    d2->input[i][1] = d->input[i][1];
    for (unsigned k = 0; k < 3; ++k) d2->output[i][k] = d->output[i][k];
  }
  // Output training has to come first, because candidates are trained against the errors the
  // outputs still leave. Creating candidates before training them is just as necessary, since that
  // step gives them their neurons and weights.
  fann_train_outputs(ann, d2, 0.0f);
  ASSERT_EQ(fann_initialize_candidates(ann), 0);
  fann_train_candidates(ann, d2);
  // Taken by value, not by pointer, because installing the candidate rearranges the neuron array.
  // The best candidate is stored as an index counted from the network's first neuron, not from the
  // first candidate.
  fann_neuron c = ann->layer_begin->neuron_begin[ann->cascade_best_candidate];
  std::vector<float> in(ann->weights + c.first_connection, ann->weights + c.last_connection);
  // A candidate's weights to the outputs follow its input weights directly, one per output,
  // starting at last_connection. Both groups are copied before the installation, which moves
  // weights and would leave the old offsets pointing at other values.
  std::vector<float> out(ann->weights + c.last_connection, ann->weights + c.last_connection + 3);
  fann_install_candidate(ann);
  ASSERT_EQ(fann_get_num_layers(ann), 3u);
  fann_neuron *placed = ann->layer_begin[1].neuron_begin;
  EXPECT_EQ(placed->activation_function, c.activation_function);
  EXPECT_EQ(std::vector<float>(ann->weights + placed->first_connection,
                               ann->weights + placed->last_connection),
            in);
  for (unsigned j = 0; j < 3; ++j) {
    fann_neuron *o = ann->layer_begin[2].neuron_begin + j;
    // Each output now reads 2 inputs, the bias and the new neuron. The newcomer takes the last
    // connection, which is why the next check looks at last_connection - 1.
    EXPECT_EQ(o->last_connection - o->first_connection, 4u);
    // Input weights are taken over unchanged, but output weights are damped by 0.4 on
    // installation: a candidate weight of 0.5 becomes 0.2. The product is rounded, hence the
    // tolerant comparison.
    EXPECT_FLOAT_EQ(ann->weights[o->last_connection - 1], out[j] * 0.4f) << "output " << j;
  }
  fann_destroy_train(d);
  fann_destroy_train(d2);
  fann_destroy(ann);
}

TEST(FannCascade, NoNeuronsOnlyTrainsOutputs) {
  srand(6);
  fann *ann = xor_shortcut();
  fann_train_data *d = xor_data();
  testing::internal::CaptureStdout();
  fann_cascadetrain_on_data(ann, d, 0, 1, 0.0f);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(fann_get_num_layers(ann), 2u);
  // The search is case sensitive, so a heading with "Max neurons" would not match. Only the
  // progress lines begin with a capital "Neurons", and with a limit of 0 none may appear, while
  // the output training still reports.
  EXPECT_EQ(out.find("Neurons "), std::string::npos);
  EXPECT_NE(out.find("Train outputs    Current error: "), std::string::npos);
  fann_destroy_train(d);
  fann_destroy(ann);
}

TEST(FannCascade, RefusesWhatItCannotGrow) {
  // One refusal: the network and set to combine, the algorithm to select and the error number
  // expected. The loop destroys both objects after use.
  struct Case {
    const char *what;
    fann *ann;
    fann_train_data *data;
    unsigned algorithm;
    unsigned error;
  };
  // The XOR set has 2 inputs, so the second network with 3 cannot take it. The third pair has
  // matching shapes and fails only because it holds no samples.
  Case cases[] = {
      {"layered network", fann_create_standard(3, 2, 2, 1), xor_data(), FANN_TRAIN_RPROP, 15},
      {"set of other inputs", fann_create_shortcut(2, 3, 1), xor_data(), FANN_TRAIN_RPROP, 19},
      {"empty set", fann_create_shortcut(2, 2, 1), fann_create_train(0, 2, 1), FANN_TRAIN_RPROP,
       22},
      // A shortcut text with a rate below 1 loads, but its neurons read
      // through their connections, which moving a candidate in does not keep.
      {"sparse shortcut network",
       fann_create_from_file((net_header(2, "3 1 ", "0.900000", 1) +
                              neurons_line("(0, 0, 0.0) (0, 0, 0.0) (0, 0, 0.0) (3, 5, 0.5) ") +
                              connections_line("(0, 0.1) (1, 0.1) (2, 0.1) "))
                                 .c_str()),
       xor_data(), FANN_TRAIN_RPROP, 15},
  };
  for (Case &c : cases) {
    ASSERT_NE(c.ann, nullptr) << c.what;
    fann_set_error_log(c.ann, nullptr);
    fann_set_training_algorithm(c.ann, c.algorithm);
    // Remembered so that a refusal is shown to happen before any layer is added, not merely to be
    // reported afterwards.
    unsigned layers = fann_get_num_layers(c.ann);
    fann_cascadetrain_on_data(c.ann, c.data, 3, 0, 0.0f);
    EXPECT_EQ(fann_get_errno(c.ann), c.error) << c.what;
    EXPECT_EQ(fann_get_num_layers(c.ann), layers) << c.what;
    fann_destroy_train(c.data);
    fann_destroy(c.ann);
  }

  // Incremental and batch algorithms cannot train outputs or candidates.
  fann *ann = xor_shortcut();
  fann_set_error_log(ann, nullptr);
  fann_set_training_algorithm(ann, FANN_TRAIN_BATCH);
  fann_train_data *d = xor_data();
  // A snapshot of all weights, because the refused epoch must leave them exactly as they were
  // besides setting the error.
  std::vector<float> before(ann->weights, ann->weights + ann->total_connections);
  fann_train_outputs_epoch(ann, d);
  EXPECT_EQ(fann_get_errno(ann), 15u);
  EXPECT_EQ(std::vector<float>(ann->weights, ann->weights + ann->total_connections), before);
  fann_destroy_train(d);
  fann_destroy(ann);
}

TEST(FannCascade, CandidateCountFollowsTheSetters) {
  fann *ann = xor_shortcut();
  // The count is functions times steepnesses times groups, by default 10 x 4 x 2 = 80. The setters
  // below replace the first two factors and leave the 2 groups, giving 2 x 1 x 2 = 4.
  EXPECT_EQ(fann_get_cascade_num_candidates(ann), 80u);
  const unsigned functions[2] = {FANN_SIGMOID, FANN_GAUSSIAN};
  const float steepnesses[1] = {0.5f};
  fann_set_cascade_activation_functions(ann, functions, 2);
  fann_set_cascade_activation_steepnesses(ann, steepnesses, 1);
  EXPECT_EQ(fann_get_cascade_num_candidates(ann), 4u);
  EXPECT_EQ(fann_get_cascade_activation_functions(ann)[1], static_cast<unsigned>(FANN_GAUSSIAN));
  // Zero groups make the product zero, and creating no candidates counts as a failure rather than
  // an empty success.
  fann_set_cascade_num_candidate_groups(ann, 0);
  EXPECT_EQ(fann_initialize_candidates(ann), -1);
  // 2 x 1 x (2^31 + 1) candidates: a count no array can hold is a memory
  // error, not a product wrapped to 2.
  fann_set_error_log(ann, nullptr);
  fann_set_cascade_num_candidate_groups(ann, 0x80000001u);
  EXPECT_EQ(fann_initialize_candidates(ann), -1);
  EXPECT_EQ(fann_get_errno(ann), 11u);
  fann_destroy(ann);
}

TEST(FannCascade, CopyTakesTheScoresAtTheirAllocatedLength) {
  srand(6);
  fann *ann = xor_shortcut();
  fann_set_cascade_max_out_epochs(ann, 5);
  fann_set_cascade_max_cand_epochs(ann, 5);
  fann_train_data *d = xor_data();
  // Growing one neuron is what allocates the score array, with a slot for each of the 80
  // candidates. Few epochs suffice, since only the array's length and contents matter here.
  fann_cascadetrain_on_data(ann, d, 1, 0, 0.0f);
  ASSERT_NE(ann->cascade_candidate_scores, nullptr);
  EXPECT_EQ(ann->cascade_candidate_scores_count, 80u);
  fann_set_cascade_num_candidate_groups(ann, 4);  // 160 candidates from now on
  // The setter has changed the candidate count but not the existing array. A copy sized by the new
  // count would read 160 scores from an array of 80, so the stored length has to decide.
  fann *copy = fann_copy(ann);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->cascade_candidate_scores_count, 80u);
  EXPECT_EQ(std::vector<float>(copy->cascade_candidate_scores, copy->cascade_candidate_scores + 80),
            std::vector<float>(ann->cascade_candidate_scores, ann->cascade_candidate_scores + 80));
  // The copy trains on with the new count.
  fann_cascadetrain_on_data(copy, d, 1, 0, 0.0f);
  EXPECT_EQ(copy->cascade_candidate_scores_count, 160u);
  fann_destroy(copy);
  fann_destroy_train(d);
  fann_destroy(ann);
}

// One candidate function and steepness, so candidates differ only by group.
fann *one_kind_candidates(unsigned groups) {
  fann *ann = xor_shortcut();
  const unsigned functions[1] = {FANN_SIGMOID_SYMMETRIC};
  const float steepnesses[1] = {0.5f};
  fann_set_cascade_activation_functions(ann, functions, 1);
  fann_set_cascade_activation_steepnesses(ann, steepnesses, 1);
  // With one function and one steepness the product is 1 x 1 x groups, so the group count is also
  // the number of candidates.
  fann_set_cascade_num_candidate_groups(ann, groups);
  return ann;
}

TEST(FannCascade, CandidateWeightsAndTies) {
  // A 2-input shortcut network: 4 neurons (2 inputs, bias, output), 3
  // connections. The one candidate is neuron 5 and owns weights 7 .. 10:
  // three input weights, the bias one (index 9) drawn from [-f, f), the
  // others and the output weight from [0, f).
  fann *ann = one_kind_candidates(1);
  // The same seed is set twice: once for the library's draws and once to replay them below. This
  // works only while weights are drawn in index order with one rand call each.
  srand(5);
  ASSERT_EQ(fann_initialize_candidates(ann), 0);
  // The factor 4 - 2 - 1 is all neurons minus inputs and outputs, which leaves the bias as 1, and
  // the root is taken by the number of inputs. That makes f = 2 x sqrt(0.7), about 1.673.
  const float f = static_cast<float>(2.0 * std::pow(0.7 * (4 - 2 - 1), 1.0 / 2));
  srand(5);
  for (unsigned i = 7; i < 11; ++i) {
    float u = static_cast<float>(rand() & 0x7FFF) / 32768.0f;
    // For a draw of u = 0.25 the bias weight becomes -f + 0.5f = -0.5f and the others 0.25f.
    // Masking to 15 bits keeps u below 1, so the upper bound is never reached.
    float expected = i == 9 ? -f + 2 * f * u : f * u;
    EXPECT_FLOAT_EQ(ann->weights[i], expected) << "weight " << i;
  }
  fann_neuron *c = ann->layer_begin->neuron_begin + 5;
  EXPECT_EQ(c->first_connection, 7u);
  // The end is exclusive: indices 7, 8 and 9 are input weights, while 10 holds the output weight
  // and lies outside the neuron's own range.
  EXPECT_EQ(c->last_connection, 10u);
  fann_destroy(ann);

  // Three candidates with the same weights score the same: the lowest wins.
  ann = one_kind_candidates(3);
  fann_train_data *d = xor_data();
  fann_clear_train_arrays(ann);
  // One output epoch on cleared training arrays supplies the errors that candidates are scored
  // against.
  fann_train_outputs_epoch(ann, d);
  ASSERT_EQ(fann_initialize_candidates(ann), 0);
  fann_neuron *first = ann->layer_begin->neuron_begin;
  unsigned c0 = first[5].first_connection;
  // Four weights are copied per candidate, the three inputs plus the output weight behind them, so
  // that nothing but the position distinguishes the three.
  for (unsigned k = 1; k < 3; ++k)
    std::copy(ann->weights + c0, ann->weights + c0 + 4,
              ann->weights + first[5 + k].first_connection);
  // Because the epoch is called directly, the test provides the score array itself, one zeroed
  // slot per candidate, and has to record its length along with it.
  ann->cascade_candidate_scores = static_cast<float *>(calloc(3, sizeof(float)));
  ann->cascade_candidate_scores_count = 3;
  fann_train_candidates_epoch(ann, d);
  EXPECT_EQ(ann->cascade_candidate_scores[0], ann->cascade_candidate_scores[2]);
  EXPECT_EQ(ann->cascade_best_candidate, 5u);
  fann_destroy_train(d);
  fann_destroy(ann);
}

TEST(FannCascade, OutputTrainingRunsAtLeastTheMinimumEpochs) {
  // A change fraction no improvement can meet stagnates the output training
  // one epoch after its first improvement, within a few epochs; with a
  // minimum of 20 it still runs 20 epochs after the first, then one more.
  int epochs[2];
  for (unsigned min_epochs : {0u, 20u}) {
    // Reseeding in each pass gives both networks the same start, so the difference in epochs comes
    // from the minimum alone.
    srand(6);
    fann *ann = xor_shortcut();
    fann_train_data *d = xor_data();
    fann_set_cascade_output_change_fraction(ann, 1e6f);
    fann_set_cascade_output_stagnation_epochs(ann, 1);
    fann_set_cascade_min_out_epochs(ann, min_epochs);
    // The cap of 30 lies above both expected results, so stagnation ends the training, not the
    // cap.
    fann_set_cascade_max_out_epochs(ann, 30);
    epochs[min_epochs > 0] = fann_train_outputs(ann, d, 0.0f);
    fann_destroy_train(d);
    fann_destroy(ann);
  }
  EXPECT_LT(epochs[0], 10);
  EXPECT_EQ(epochs[1], 21);
}

}  // namespace
