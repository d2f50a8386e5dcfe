/*
 * Trains a softmax classifier with one hidden layer and returns it as text. One network is trained
 * directly, or several are trained in parallel from different seeds and merged into a single wider
 * one. The text is handed out only after a network loaded from it gives the same answers as the
 * one in memory. Training rows are shared between the threads, so shuffling works on a private
 * index list and leaves the rows in place.
 */
#include "tools/models_online/train.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "math/fann/fann.h"
#include "math/fann/fann_io.h"
#include "math/fann/fann_train.h"
#include "math/fann/fann_train_data.h"
#include "tools/data/synth.h"

namespace modelsonline {

// The writer needs a FILE, so the text passes through a temporary file and is read back from its
// start. An empty result means failure.
std::string network_text(fann* ann) {
  FILE* f = tmpfile();
  if (!f) return "";
  std::string text;
  if (fann_save_internal_fd(ann, f, "network", 0) == 0) {
    rewind(f);
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  }
  fclose(f);
  return text;
}

bool reloads_same(fann* ann, const std::string& text, fann_train_data* data, unsigned rows,
                  std::string* error) {
  fann* back = fann_create_from_file(text.c_str());
  if (!back) {
    *error = "the written text does not load";
    return false;
  }
  // Sizes are compared first because the loop feeds both networks the same rows and reads nout
  // values from each.
  bool same = fann_get_num_input(back) == fann_get_num_input(ann) &&
              fann_get_num_output(back) == fann_get_num_output(ann);
  unsigned nout = fann_get_num_output(ann);
  std::vector<float> a(nout);
  for (unsigned i = 0; same && i < std::min(rows, data->num_data); i++) {
    float* o = fann_run(ann, data->input[i]);
    std::copy(o, o + nout, a.begin());
    float* b = fann_run(back, data->input[i]);
    // The negated <= makes a NaN on either side count as a difference, which a plain > would let
    // through.
    for (unsigned k = 0; k < nout; k++)
      if (!(std::fabs(a[k] - b[k]) <= 1e-5f)) same = false;
  }
  fann_destroy(back);
  if (!same) *error = "the reloaded network answers differently";
  return same;
}

namespace {

// Share of rows whose largest output is the one their target marks.
double top1_share(fann* ann, fann_train_data* rows) {
  unsigned nout = fann_get_num_output(ann), right = 0;
  for (unsigned i = 0; i < rows->num_data; i++) {
    float* o = fann_run(ann, rows->input[i]);
    unsigned best = (unsigned)(std::max_element(o, o + nout) - o);
    right += rows->output[i][best] > 0.5f;
  }
  return rows->num_data ? (double)right / rows->num_data : 0;
}

}  // namespace

// Weights change after each sample, so the row order affects the result and comes from rnd to be
// repeatable for a given seed.
void sgd_epochs(fann* ann, fann_train_data* data, int epochs, double rate0,
                tooldata::SynthRandom& rnd, const char* name, fann_train_data* check) {
  fann_set_training_algorithm(ann, FANN_TRAIN_INCREMENTAL);
  fann_set_learning_momentum(ann, 0.9f);
  std::vector<unsigned> order(data->num_data);
  for (unsigned i = 0; i < order.size(); i++) order[i] = i;
  for (int e = 0; e < epochs; e++) {
    // Cosine decay to a tenth of the first rate.
    double t = epochs > 1 ? (double)e / (epochs - 1) : 1.0;
    // With rate0 0.002 the rate starts at 0.002, is 0.0011 halfway (0.1 + 0.45 = 0.55) and ends at
    // 0.0002. A single epoch has t = 1 and so runs at the lowest rate.
    fann_set_learning_rate(ann, (float)(rate0 * (0.1 + 0.9 * 0.5 * (1 + std::cos(M_PI * t)))));
    // Fisher-Yates shuffle: slot i - 1 swaps with one of slots 0 to i - 1. Each epoch shuffles the
    // order left by the previous one.
    for (size_t i = order.size(); i > 1; i--) std::swap(order[i - 1], order[rnd.next() % i]);
    // Without the reset the printed error would also average in earlier epochs.
    fann_reset_MSE(ann);
    for (unsigned i : order) fann_train(ann, data->input[i], data->output[i]);
    if (check)
      printf("%s: epoch %d of %d, error %.6f, held-out top-1 %.2f %%\n", name, e + 1, epochs,
             (double)fann_get_MSE(ann), 100 * top1_share(ann, check));
    else
      printf("%s: epoch %d of %d, error %.6f\n", name, e + 1, epochs, (double)fann_get_MSE(ann));
    fflush(stdout);
  }
}

namespace {

// One generator supplies the start weights and then the shuffles, so adding a draw in between
// changes the trained network. The caller owns the result, which is null if creation fails.
fann* train_one(fann_train_data* data, const TrainSettings& s, uint64_t seed,
                const std::string& name) {
  unsigned nin = data->num_input, nout = data->num_output;
  fann* ann = fann_create_standard(3, nin, (unsigned)s.hidden, nout);
  if (!ann) return nullptr;
  tooldata::SynthRandom rnd(seed);
  fann_set_activation_function_output(ann, FANN_SOFTMAX);
  fann_set_activation_steepness_output(ann, s.segmentation ? 0.5f : 1.0f);
  if (s.segmentation) {
    fann_set_activation_function_hidden(ann, FANN_SIGMOID_SYMMETRIC);
    fann_set_activation_steepness_hidden(ann, 0.5f);
  } else {
    fann_set_activation_function_hidden(ann, FANN_RELU);
    fann_set_activation_steepness_hidden(ann, 1.0f);
  }
  // Seeded uniform start weights, scaled by each layer's fan-in.
  for (fann_layer* layer = ann->layer_begin + 1; layer != ann->layer_end; ++layer)
    for (fann_neuron* n = layer->neuron_begin; n != layer->neuron_end; ++n) {
      unsigned fan = n->last_connection - n->first_connection;
      // A uniform draw from -r to r has variance r * r / 3, here 1 / fan: a fan-in of 300 gives r
      // = 0.1. A neuron without inputs skips the weight loop, so its 0.1 is not used.
      double r = fan ? std::sqrt(3.0 / fan) : 0.1;
      for (unsigned k = n->first_connection; k < n->last_connection; k++)
        ann->weights[k] = (float)rnd.uniform(-r, r);
    }

  if (s.segmentation) {
    // RPROP makes one update per epoch from the gradient of the whole set, so row order needs no
    // shuffling. This branch does not use s.check.
    fann_set_training_algorithm(ann, FANN_TRAIN_RPROP);
    for (int e = 0; e < s.epochs; e++) fann_train_epoch(ann, data);
  } else {
    sgd_epochs(ann, data, s.epochs, 0.002, rnd, name.c_str(), s.check);
  }
  return ann;
}

}  // namespace

// Builds one network whose output sums, before softmax, are the mean of the members' sums. Members
// are only read and stay the caller's to destroy. Activations are taken from the first member, so
// all members must share them.
fann* join_members(const std::vector<fann*>& members) {
  if (members.empty()) return nullptr;
  const fann* a = members[0];
  // Checked before layers 1 and 2 of the first member are indexed.
  if (a->layer_end - a->layer_begin != 3) return nullptr;
  unsigned nin = a->num_input, nout = a->num_output;
  unsigned h = fann_layer_size(&a->layer_begin[1]) - 1;  // less the bias neuron
  // The weights are copied by position: every member fully connected.
  for (const fann* m : members)
    if (m->layer_end - m->layer_begin != 3 || m->num_input != nin || m->num_output != nout ||
        fann_layer_size(&m->layer_begin[1]) - 1 != h || m->connection_rate < 1.0f ||
        m->network_type != FANN_NETTYPE_LAYER)
      return nullptr;
  size_t k = members.size();
  fann* j = fann_create_standard(3, nin, (unsigned)(h * k), nout);
  if (!j) return nullptr;
  const fann_neuron* ah = a->layer_begin[1].neuron_begin;
  const fann_neuron* ao = a->layer_begin[2].neuron_begin;
  fann_set_activation_function_hidden(j, ah->activation_function);
  fann_set_activation_steepness_hidden(j, ah->activation_steepness);
  fann_set_activation_function_output(j, ao->activation_function);
  fann_set_activation_steepness_output(j, ao->activation_steepness);
  fann_neuron* jh = j->layer_begin[1].neuron_begin;
  fann_neuron* jo = j->layer_begin[2].neuron_begin;
  // Hidden neurons: member m's neuron i becomes m * h + i, weights as they were.
  for (size_t m = 0; m < k; m++) {
    const fann* mm = members[m];
    const fann_neuron* mh = mm->layer_begin[1].neuron_begin;
    for (unsigned i = 0; i < h; i++) {
      const fann_neuron& src = mh[i];
      fann_neuron& dst = jh[m * h + i];
      // Both neurons have the same inputs, nin plus the bias, so the ranges match in length.
      std::copy(mm->weights + src.first_connection, mm->weights + src.last_connection,
                j->weights + dst.first_connection);
    }
  }
  // Output neurons: each member's hidden weights divided by k, the bias the
  // members' mean.
  for (unsigned o = 0; o < nout; o++) {
    // Incoming weights lie in hidden neuron order with the bias last. With h = 3 and k = 2, member
    // 1 fills slots 3 to 5 and the shared bias goes to slot 6.
    float* dst = j->weights + jo[o].first_connection;
    float bias = 0;
    for (size_t m = 0; m < k; m++) {
      const fann* mm = members[m];
      const float* src = mm->weights + mm->layer_begin[2].neuron_begin[o].first_connection;
      for (unsigned i = 0; i < h; i++) dst[m * h + i] = src[i] / (float)k;
      // The joined layer has one bias neuron for all members, so their shares add up: biases 0.4
      // and 0.8 give 0.6.
      bias += src[h] / (float)k;
    }
    dst[h * k] = bias;
  }
  return j;
}

// Returns "" with *error set on failure. A members value of zero or less trains a single network.
std::string train_softmax_net(fann_train_data* data, const TrainSettings& s,
                              std::string* error) {
  fann* ann = nullptr;
  if (s.members <= 1) {
    ann = train_one(data, s, s.seed, s.name);
  } else {
    // The first member is the network a single run trains.
    std::vector<fann*> nets(s.members, nullptr);
    std::vector<std::thread> th;
    for (int m = 0; m < s.members; m++)
      th.emplace_back([&, m]() {
        // Each thread writes its own slot of a vector sized beforehand, so no lock is needed.
        // Seeds are 7919 apart, and member index 0 keeps s.seed.
        nets[m] = train_one(data, s, s.seed + 7919ULL * m,
                            s.name + " member " + std::to_string(m + 1));
      });
    // All threads must finish before nets is read and before the locals they capture by reference
    // go away.
    for (auto& t : th) t.join();
    // One failed member fails the whole run. The join copies the weights, so the members can be
    // destroyed right after it.
    if (std::find(nets.begin(), nets.end(), nullptr) == nets.end()) ann = join_members(nets);
    for (fann* n : nets)
      if (n) fann_destroy(n);
  }
  if (!ann) {
    *error = "cannot create the network";
    return "";
  }
  std::string text = network_text(ann);
  if (text.empty()) *error = "cannot write the network text";
  else if (!reloads_same(ann, text, data, 200, error)) text.clear();
  fann_destroy(ann);
  return text;
}

}  // namespace modelsonline
