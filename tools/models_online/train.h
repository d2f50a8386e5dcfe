// Training of one softmax network with the project's training library, its
// text, and the check that the text reloads into the same answers.
#ifndef ZORVI_MODELS_ONLINE_TRAIN_H
#define ZORVI_MODELS_ONLINE_TRAIN_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/data/synth.h"

struct fann;
struct fann_train_data;

namespace modelsonline {

struct TrainSettings {
  int epochs = 40;
  int hidden = 150;
  // Networks trained from other seeds and joined into one.
  int members = 1;
  uint64_t seed = 1;
  // Segmentation networks: symmetric sigmoid hidden layer, RPROP over the
  // whole set. Otherwise: ReLU hidden layer, shuffled per-sample updates
  // with a decaying rate.
  bool segmentation = false;
  std::string name;  // for progress lines
  // Rows whose top-1 share the progress line of each epoch shows (held-out
  // writers' symbols, for choosing the epochs); null: none.
  fann_train_data* check = nullptr;
};

// Per-sample updates in a shuffled order drawn from rnd, momentum 0.9, the
// rate decaying along a cosine from rate0 to a tenth of it; one progress
// line per epoch, headed by name, with the top-1 share of check's rows
// when check is given.
void sgd_epochs(fann* ann, fann_train_data* data, int epochs, double rate0,
                tooldata::SynthRandom& rnd, const char* name,
                fann_train_data* check = nullptr);

// Trains a network inputs-hidden-outputs with softmax outputs on the data
// and returns its text; "" with *error when the text does not reload into a
// network that answers as the trained one did.
std::string train_softmax_net(fann_train_data* data, const TrainSettings& settings,
                              std::string* error);

// One network that answers the softmax of the mean of the members' output
// sums: their hidden layers side by side, each output weight divided by the
// number of members; the activations are the first member's. Null unless
// every member is a fully connected inputs-hidden-outputs network of the
// same sizes.
fann* join_members(const std::vector<fann*>& members);

// The network's text as fann_save writes it; "" on failure.
std::string network_text(fann* ann);

// Whether the network built from text answers every one of the first rows
// of data as ann does (largest difference 1e-5).
bool reloads_same(fann* ann, const std::string& text, fann_train_data* data, unsigned rows,
                  std::string* error);

}  // namespace modelsonline

#endif
