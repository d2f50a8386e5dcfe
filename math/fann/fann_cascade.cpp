/*
 * Grows a shortcut network one neuron at a time: train the output weights, train a pool of
 * candidate neurons against the error that remains, then move the best one in as a new layer
 * before the outputs. Candidates live in the spare tail of the network's own neuron and weight
 * arrays, so the sizes set up by fann_initialize_candidates must hold through training and
 * installation. Installation shifts weights but not the source pointers, which are rebuilt once
 * growth is over. Failures are recorded on the network and end the growth loop, after which the
 * outputs are trained a last time.
 */
#include "math/fann/fann_cascade.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Grows an array to n entries, zero-filling the new part; false on failure.
template <typename T>
bool grow(T **array, unsigned old_n, unsigned n) {
  // With a null array and old_n 100, n 200, all 200 entries must be cleared, not just the last
  // 100.
  if (*array == nullptr) old_n = 0;  // a new array is zero-filled whole
  // On failure the old block stays valid and *array still points to it. Asking for at least one
  // entry avoids realloc with size zero, which may free the block.
  T *p = static_cast<T *>(realloc(*array, (n > 0 ? n : 1) * sizeof(T)));
  if (p == nullptr) return false;
  if (n > old_n) memset(static_cast<void *>(p + old_n), 0, (n - old_n) * sizeof(T));
  *array = p;
  return true;
}

// All neurons lie in one block, so this plus an index reaches any of them, candidates included.
fann_neuron *first_neuron(fann *ann) { return ann->layer_begin->neuron_begin; }

// Candidate count without wrapping; above UINT_MAX no candidate array can be had.
unsigned long long num_candidates_wide(const fann *ann) {
  // One candidate per combination: 2 functions, 3 steepnesses and 2 groups give 12. The cast comes
  // first so that the product is formed in 64 bits.
  return static_cast<unsigned long long>(ann->cascade_activation_functions_count) *
         ann->cascade_activation_steepnesses_count * ann->cascade_num_candidate_groups;
}

// Exact only while the product fits in 32 bits; fann_initialize_candidates rejects larger pools
// before the training loops use this.
unsigned num_candidates(fann *ann) { return static_cast<unsigned>(num_candidates_wide(ann)); }

// Applies the slopes gathered over the data to weights first .. past_end - 1 by the chosen
// algorithm. Incremental and batch training have no case here: they record an error and leave the
// weights alone.
bool epoch_update(fann *ann, unsigned num_data, unsigned first, unsigned past_end,
                  bool advance_sarprop) {
  switch (ann->training_algorithm) {
  case FANN_TRAIN_RPROP: fann_update_weights_irpropm(ann, first, past_end); return true;
  case FANN_TRAIN_QUICKPROP:
    fann_update_weights_quickprop(ann, num_data, first, past_end);
    return true;
  case FANN_TRAIN_SARPROP:
    fann_update_weights_sarprop(ann, ann->sarprop_epoch, first, past_end);
    // Output training advances the epoch, candidate training does not, so one counter follows the
    // output passes alone.
    if (advance_sarprop) ann->sarprop_epoch++;
    return true;
  default: fann_error(ann, FANN_E_TRAIN_ALGORITHM); return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Growing loop

void fann_cascadetrain_on_data(struct fann *ann, struct fann_train_data *data,
                               unsigned max_neurons, unsigned neurons_between_reports,
                               float desired_error) {
  // The growth works on fully connected shortcut networks (a candidate is
  // moved in by position) and on sets of the network's shape.
  if (ann->network_type != FANN_NETTYPE_SHORTCUT || !(ann->connection_rate >= 1.0f)) {
    // The negated comparison also turns away a connection rate that is NaN.
    fann_error(ann, FANN_E_TRAIN_ALGORITHM);
    return;
  }
  // Sizes are checked before any sample is read, since the epochs index each sample by the
  // network's input and output counts.
  if (fann_check_input_output_sizes(ann, data) == -1) return;
  if (data->num_data == 0) {
    fann_error(ann, FANN_E_TRAIN_DATA_EMPTY);
    return;
  }

  // Zero turns off both the printed lines and the callback, and keeps the modulo below from
  // dividing by zero.
  const bool reports = neurons_between_reports > 0;
  if (reports && ann->callback == nullptr)
    printf("Max neurons %3d. Desired error: %.6f\n", static_cast<int>(max_neurons),
           static_cast<double>(desired_error));

  // Counts output and candidate epochs together across all rounds.
  unsigned epochs = 0;
  // Each round trains the outputs before adding a neuron, so round i judges a network with i - 1
  // added neurons. With max_neurons 0 only the final output training runs.
  for (unsigned i = 1; i <= max_neurons; ++i) {
    epochs += static_cast<unsigned>(fann_train_outputs(ann, data, desired_error));
    // These figures were gathered during the last pass, before that pass changed the weights.
    float error = fann_get_MSE(ann);
    bool reached = fann_desired_error_reached(ann, desired_error) == 0;

    // With an interval of 10 and a limit of 25, reports come in rounds 1, 10, 20 and 25, and in
    // the round that reaches the desired error.
    if (reports && (i % neurons_between_reports == 0 || i == max_neurons || i == 1 || reached)) {
      if (ann->callback == nullptr) {
        printf("Neurons     %3d. Current error: %.6f. Total error:%8.4f. Epochs %5d. Bit fail %3d",
               static_cast<int>(i - 1), static_cast<double>(error),
               static_cast<double>(ann->mse_value), static_cast<int>(epochs),
               static_cast<int>(ann->bit_fail_count));
        // The layer before the outputs holds the neuron installed last; a network with just input
        // and output layers has none to show.
        if (ann->layer_end - ann->layer_begin > 2) {
          fann_neuron *n = (ann->layer_end - 2)->neuron_begin;
          printf(". candidate steepness %.2f. function %s",
                 static_cast<double>(n->activation_steepness),
                 n->activation_function < 21 ? FANN_ACTIVATIONFUNC_NAMES[n->activation_function]
                                             : "");
        }
        printf("\n");
      } else if (ann->callback(ann, data, max_neurons, neurons_between_reports, desired_error,
                               epochs) == -1) {
        break;
      }
    }
    // Tested after the report so that the successful round is still shown.
    if (reached) break;
    if (fann_initialize_candidates(ann) == -1) break;
    epochs += static_cast<unsigned>(fann_train_candidates(ann, data));
    // Candidate training returns an epoch count, so a missing score array is how its allocation
    // failure shows.
    if (ann->cascade_candidate_scores == nullptr) break;
    unsigned layers = static_cast<unsigned>(ann->layer_end - ann->layer_begin);
    fann_install_candidate(ann);
    // Installation returns nothing; an unchanged layer count means it failed, and going on would
    // repeat the round without growth.
    if (static_cast<unsigned>(ann->layer_end - ann->layer_begin) == layers) break;
  }

  // The last installed neuron changed the outputs, so their weights are trained again. The limit
  // of 0 keeps the caller's desired error from ending this run early.
  epochs += static_cast<unsigned>(fann_train_outputs(ann, data, 0.0f));
  if (reports && ann->callback == nullptr)
    printf("Train outputs    Current error: %.6f. Epochs %6d\n",
           static_cast<double>(fann_get_MSE(ann)), static_cast<int>(epochs));
  // Must come after the last installation, because each one moves weights without moving their
  // source pointers.
  fann_set_shortcut_connections(ann);
}

void fann_cascadetrain_on_file(struct fann *ann, const char *filename, unsigned max_neurons,
                               unsigned neurons_between_reports, float desired_error) {
  // The set read here belongs to this function and is freed after training; if reading gives null,
  // the network is left as it was.
  fann_train_data *data = fann_read_train_from_file(filename);
  if (data == nullptr) return;
  fann_cascadetrain_on_data(ann, data, max_neurons, neurons_between_reports, desired_error);
  fann_destroy_train(data);
}

// ---------------------------------------------------------------------------
// Output training

int fann_train_outputs(struct fann *ann, struct fann_train_data *data, float desired_error) {
  const unsigned max_epochs = ann->cascade_max_out_epochs;
  const unsigned min_epochs = ann->cascade_min_out_epochs;
  // Installing a neuron shifts the weights but not the per-connection training state, so old
  // entries no longer match their weights.
  fann_clear_train_arrays(ann);
  // The first epoch runs outside the loop to give the baseline, which is why the returns below use
  // i + 1.
  float initial = fann_train_outputs_epoch(ann, data);
  if (fann_desired_error_reached(ann, desired_error) == 0) return 1;
  float target = 0.0f, backslide = -1e20f;
  // Starts at the limit, which i never reaches, so stagnation cannot stop training until a first
  // improvement has set a real deadline.
  unsigned stagnation = max_epochs;
  const float fraction = ann->cascade_output_change_fraction;
  for (unsigned i = 1; i < max_epochs; ++i) {
    float error = fann_train_outputs_epoch(ann, data);
    if (fann_desired_error_reached(ann, desired_error) == 0) return static_cast<int>(i + 1);
    float improvement = initial - error;
    // A value outside the band sets a new band and deadline. From 0.25 down to 0.20 the
    // improvement is 0.05; with fraction 0.01 the band is 0.0495 .. 0.0505. For a negative
    // improvement the 1 + fraction end is the lower one, so the comparisons swap.
    if ((target >= 0 && (improvement > target || improvement < backslide)) ||
        (target < 0 && (improvement < target || improvement > backslide))) {
      target = improvement * (1.0f + fraction);
      backslide = improvement * (1.0f - fraction);
      stagnation = i + ann->cascade_output_stagnation_epochs;
    }
    // Both conditions must hold: with a last change at epoch 1 and 12 stagnation epochs the
    // deadline is 13, yet a minimum of 50 keeps training going until i is 50.
    if (i >= stagnation && i >= min_epochs) return static_cast<int>(i + 1);
  }
  return static_cast<int>(max_epochs);
}

// One batch pass: slopes add up over all samples for the output layer alone, then the weights
// change once. The returned error therefore describes the weights before this update.
float fann_train_outputs_epoch(struct fann *ann, struct fann_train_data *data) {
  fann_reset_MSE(ann);
  fann_layer *out = ann->layer_end - 1;
  for (unsigned i = 0; i < data->num_data; ++i) {
    fann_run(ann, data->input[i]);
    fann_compute_MSE(ann, data->output[i]);
    fann_update_slopes_batch(ann, out, out);
  }
  // Output connections are the last ones in use, so the range from the first output neuron to
  // total_connections covers them and leaves the hidden weights frozen.
  epoch_update(ann, data->num_data, out->neuron_begin->first_connection, ann->total_connections,
               true);
  return fann_get_MSE(ann);
}

// ---------------------------------------------------------------------------
// Candidates

int fann_reallocate_neurons(struct fann *ann, unsigned total_neurons) {
  fann_neuron *old_first = first_neuron(ann);
  // Index plus one, with 0 for a null source: a connection from neuron 4 is kept as 5.
  std::vector<size_t> sources(ann->total_connections);
  for (unsigned i = 0; i < ann->total_connections; ++i)
    sources[i] = ann->connections[i] != nullptr
                     ? static_cast<size_t>(ann->connections[i] - old_first) + 1
                     : 0;
  std::vector<size_t> begins, ends;
  for (fann_layer *l = ann->layer_begin; l != ann->layer_end; ++l) {
    begins.push_back(static_cast<size_t>(l->neuron_begin - old_first));
    ends.push_back(static_cast<size_t>(l->neuron_end - old_first));
  }
  // A local pointer is passed because the real one sits in the first layer and is rewritten below
  // along with the others.
  fann_neuron *neurons = old_first;
  if (!grow(&neurons, ann->total_neurons_allocated, total_neurons)) {
    fann_error(ann, FANN_E_ALLOCATE);
    return -1;
  }
  size_t li = 0;
  for (fann_layer *l = ann->layer_begin; l != ann->layer_end; ++l, ++li) {
    l->neuron_begin = neurons + begins[li];
    l->neuron_end = neurons + ends[li];
  }
  for (unsigned i = 0; i < ann->total_connections; ++i)
    ann->connections[i] = sources[i] != 0 ? neurons + (sources[i] - 1) : nullptr;
  if (ann->train_errors != nullptr &&
      !grow(&ann->train_errors, ann->total_neurons_allocated, total_neurons)) {
    fann_error(ann, FANN_E_ALLOCATE);
    // The neurons have already moved and their pointers are repaired. The count keeps its old,
    // smaller value, which is true of both arrays, so a later call can grow them again.
    return -1;
  }
  ann->total_neurons_allocated = total_neurons;
  return 0;
}

int fann_reallocate_connections(struct fann *ann, unsigned total_connections) {
  unsigned old_n = ann->total_connections_allocated;
  // Grows the parallel arrays in turn and stops at the first failure. Arrays already grown are
  // then larger than the recorded count, which does no harm; the count rises only when all have
  // the new size. previous_weight_deltas is grown only if it exists, while the others are created
  // when null.
  bool ok = grow(&ann->connections, old_n, total_connections) &&
            grow(&ann->weights, old_n, total_connections) &&
            grow(&ann->train_slopes, old_n, total_connections) &&
            grow(&ann->previous_steps, old_n, total_connections) &&
            grow(&ann->previous_train_slopes, old_n, total_connections) &&
            (ann->previous_weight_deltas == nullptr ||
             grow(&ann->previous_weight_deltas, old_n, total_connections));
  if (!ok) {
    fann_error(ann, FANN_E_ALLOCATE);
    return -1;
  }
  ann->total_connections_allocated = total_connections;
  return 0;
}

// Fills one candidate's whole block, input weights followed by output weights. Input weights start
// in 0 .. scale_factor, and the bias weight in -scale_factor .. scale_factor.
void initialize_candidate_weights(struct fann *ann, unsigned first_con, unsigned last_con,
                                  float scale_factor) {
  // Input connection i comes from neuron i, and the bias is the last neuron of the input layer:
  // with a layer of 4 and first_con 100 its weight is 103.
  unsigned bias_weight = first_con + fann_layer_size(ann->layer_begin) - 1;
  // RPROP adapts each step by scaling the previous one, so it needs a nonzero start.
  float prev_step = ann->training_algorithm == FANN_TRAIN_RPROP ? ann->rprop_delta_zero : 0.0f;
  for (unsigned i = first_con; i < last_con; ++i) {
    // Dividing by 32768 keeps u below 1, as the generator ends at 32767.
    float u = static_cast<float>(fann_rand()) / 32768.0f;
    ann->weights[i] = i == bias_weight ? -scale_factor + 2.0f * scale_factor * u : scale_factor * u;
    ann->train_slopes[i] = 0.0f;
    ann->previous_steps[i] = prev_step;
    ann->previous_train_slopes[i] = 0.0f;
  }
}

// Lays out the candidate pool behind the live network, enlarging the arrays if needed. Returns -1
// when there is no pool to build or memory fails, and growth then ends.
int fann_initialize_candidates(struct fann *ann) {
  const unsigned long long wide = num_candidates_wide(ann);
  if (wide == 0) return -1;  // nothing to train or install
  // Sizes are counted wide: a count the arrays cannot be indexed with is a
  // memory failure, never a wrapped (too small) array.
  const unsigned long long kMax = 0xFFFFFFFFull;
  // The extra neuron slot stays empty: installation moves the outputs up by one and must not
  // overwrite the first candidate.
  const unsigned long long n = ann->total_neurons + wide + 1;
  // Each candidate owns total_neurons weights, one per input and one per output. The extra block
  // leaves room for installation, which adds exactly that many connections: 4 neurons, 3
  // connections and 2 candidates need 3 + 4 * 3 = 15.
  const unsigned long long m =
      ann->total_connections + static_cast<unsigned long long>(ann->total_neurons) * (wide + 1);
  // Growing by half, or by at least 10 neurons, avoids a reallocation in every round: 8 becomes
  // 18, 40 becomes 60.
  const unsigned long long n_grown = n + (n / 2 > 10 ? n / 2 : 10);
  const unsigned long long m_grown =
      m + (m / 2 > 10ull * ann->total_neurons ? m / 2 : 10ull * ann->total_neurons);
  // The limit matters only if an array really has to grow; a pool that fits the present capacity
  // passes.
  if ((n > ann->total_neurons_allocated && n_grown > kMax) ||
      (m > ann->total_connections_allocated && m_grown > kMax)) {
    fann_error(ann, FANN_E_ALLOCATE);
    return -1;
  }
  if (n > ann->total_neurons_allocated &&
      fann_reallocate_neurons(ann, static_cast<unsigned>(n_grown)) == -1)
    return -1;
  if (m > ann->total_connections_allocated &&
      fann_reallocate_connections(ann, static_cast<unsigned>(m_grown)) == -1)
    return -1;
  // Candidate errors use the same indices as candidate neurons, so the array is made at full
  // capacity, not for the live neurons alone.
  if (ann->train_errors == nullptr) {
    ann->train_errors =
        static_cast<float *>(calloc(ann->total_neurons_allocated, sizeof(float)));
    if (ann->train_errors == nullptr) {
      fann_error(ann, FANN_E_ALLOCATE);
      return -1;
    }
  }

  // Weight range from the network's size: 4 neurons, 2 inputs and 1 output give h = 1 and f = 2 *
  // sqrt(0.7), about 1.67.
  double h = static_cast<double>(ann->total_neurons) - ann->num_input - ann->num_output;
  double f = 2.0 * pow(0.7 * h, 1.0 / ann->num_input);
  // Written as a negation so that NaN, which pow gives for a negative base with a fractional
  // exponent, also becomes 0.5.
  if (!(f >= 0.5)) f = 0.5;
  if (f > 8.0) f = 8.0;

  // Taken only now, since the reallocation above may have moved the neurons.
  fann_neuron *first = first_neuron(ann);
  unsigned k = 0;
  for (unsigned i = 0; i < ann->cascade_activation_functions_count; ++i)
    for (unsigned j = 0; j < ann->cascade_activation_steepnesses_count; ++j)
      for (unsigned g = 0; g < ann->cascade_num_candidate_groups; ++g, ++k) {
        // The + 1 skips the empty slot. With 3 steepnesses and 2 groups, i = 1, j = 2, g = 0 is
        // candidate k = 10.
        unsigned index = ann->total_neurons + 1 + k;
        fann_neuron *c = first + index;
        c->value = 0.0f;
        c->sum = 0.0f;
        c->activation_function = ann->cascade_activation_functions[i];
        c->activation_steepness = ann->cascade_activation_steepnesses[j];
        // Skips the spare block. With 4 neurons, 1 output and 3 connections, candidate 0 takes
        // weights 7 .. 10 and candidate 1 takes 11 .. 14.
        c->first_connection = ann->total_connections + ann->total_neurons * (k + 1);
        // The range covers the inputs only; the output weights follow from last_connection on and
        // are reached by offset.
        c->last_connection = c->first_connection + ann->total_neurons - ann->num_output;
        ann->train_errors[index] = 0.0f;
        initialize_candidate_weights(ann, c->first_connection,
                                     c->first_connection + ann->total_neurons,
                                     static_cast<float>(f));
      }
  return 0;
}

// Handles one sample for each candidate, after fann_run has set the neuron values and the caller
// has stored the output errors. A candidate is trained so that its value times output weight j
// matches the error of output j.
void fann_update_candidate_slopes(struct fann *ann) {
  fann_neuron *first = first_neuron(ann);
  const unsigned candidates = num_candidates(ann);
  const float *errors = ann->train_errors + (ann->total_neurons - ann->num_output);
  for (unsigned k = 0; k < candidates; ++k) {
    fann_neuron *c = first + ann->total_neurons + 1 + k;
    const float s = c->activation_steepness;
    const unsigned fc = c->first_connection, n = c->last_connection - fc;
    const float *w = ann->weights + fc;
    float sum = 0.0f;
    for (unsigned i = 0; i < n; ++i) sum += w[i] * first[i].value;
    // Keeps steepness times sum within -150 .. 150: a steepness of 0.5 allows sums up to 300.
    const float bound = 150.0f / s;
    if (sum > bound)
      sum = bound;
    else if (sum < -bound)
      sum = -bound;
    const float value = fann_activation(ann, c->activation_function, s, sum);
    c->sum = sum;
    c->value = value;
    const float d = fann_activation_derived(c->activation_function, s, value, sum);

    float *slopes = ann->train_slopes + fc;
    const float *out_w = w + n;
    float *out_slopes = slopes + n;
    float acc = 0.0f, score = ann->cascade_candidate_scores[k];
    for (unsigned j = 0; j < ann->num_output; ++j) {
      // Value 0.5, output weight 0.4 and error 0.1 give diff 0.1: the output slope falls by 0.1,
      // the score by 0.01, and 0.04 goes into acc.
      float diff = value * out_w[j] - errors[j];
      out_slopes[j] -= 2.0f * diff * value;
      acc += diff * out_w[j];
      score -= diff * diff;
    }
    ann->cascade_candidate_scores[k] = score;
    // Chain rule: the misfit seen through the output weights times the activation's derivative,
    // shared by all input slopes.
    const float a = acc * d;
    for (unsigned i = 0; i < n; ++i) slopes[i] -= a * first[i].value;
  }
}

void fann_update_candidate_weights(struct fann *ann, unsigned num_data) {
  const unsigned candidates = num_candidates(ann);
  // Without candidates the last one would be computed as lying before the first.
  if (candidates == 0) return;
  fann_neuron *first = first_neuron(ann);
  fann_neuron *c0 = first + ann->total_neurons + 1;
  fann_neuron *cl = c0 + candidates - 1;
  // Candidate blocks are contiguous, so one range covers them all; num_output is added because
  // last_connection stops short of the output weights.
  epoch_update(ann, num_data, c0->first_connection, cl->last_connection + ann->num_output, false);
}

// One batch pass over the pool, with the live network's weights unchanged. Returns the best score
// and leaves its neuron index in cascade_best_candidate.
float fann_train_candidates_epoch(struct fann *ann, struct fann_train_data *data) {
  const unsigned candidates = num_candidates(ann);
  // The score is the summed error less what a candidate would leave: with mse_value 2.0 and
  // squared misfits of 0.5 it ends at 1.5. It restarts here because it describes a single pass.
  for (unsigned k = 0; k < candidates; ++k) ann->cascade_candidate_scores[k] = ann->mse_value;
  fann_neuron *out = (ann->layer_end - 1)->neuron_begin;
  float *errors = ann->train_errors + (out - first_neuron(ann));
  for (unsigned i = 0; i < data->num_data; ++i) {
    fann_run(ann, data->input[i]);
    for (unsigned j = 0; j < ann->num_output; ++j) {
      float e = data->output[i][j] - out[j].value;
      // Symmetric functions span -1 .. 1, twice the width of 0 .. 1, so halving puts their errors
      // on the same scale.
      if (fann_is_symmetric_activation(out[j].activation_function)) e /= 2.0f;
      errors[j] = e;
    }
    fann_update_candidate_slopes(ann);
  }
  // Scores were measured before this update, while the weights later installed already include it.
  fann_update_candidate_weights(ann, data->num_data);

  unsigned best = 0;
  // The strict comparison lets the lower index win a tie.
  for (unsigned k = 1; k < candidates; ++k)
    if (ann->cascade_candidate_scores[k] > ann->cascade_candidate_scores[best]) best = k;
  // Stored as a neuron index so that installation can address the neuron directly.
  ann->cascade_best_candidate = ann->total_neurons + 1 + best;
  return ann->cascade_candidate_scores[best];
}

// Repeats candidate epochs until the best score is good enough, stagnates or the limit is reached,
// and returns the number of epochs. The pool must already have been laid out by
// fann_initialize_candidates.
int fann_train_candidates(struct fann *ann, struct fann_train_data *data) {
  const unsigned long long wide = num_candidates_wide(ann);
  const unsigned candidates = static_cast<unsigned>(wide);
  // Sized to the current candidate count, which the setters may have changed.
  float *scores = wide > 0xFFFFFFFFull ? nullptr
                                       : static_cast<float *>(realloc(
                                             ann->cascade_candidate_scores,
                                             (candidates > 0 ? candidates : 1) * sizeof(float)));
  if (scores == nullptr) {
    fann_error(ann, FANN_E_ALLOCATE);
    // A failed realloc leaves the old block allocated, so it is freed here; the null pointer then
    // tells the growth loop to stop.
    free(ann->cascade_candidate_scores);
    ann->cascade_candidate_scores = nullptr;
    ann->cascade_candidate_scores_count = 0;
    return 0;
  }
  ann->cascade_candidate_scores = scores;
  ann->cascade_candidate_scores_count = candidates;

  const unsigned max_epochs = ann->cascade_max_cand_epochs;
  const unsigned min_epochs = ann->cascade_min_cand_epochs;
  const float fraction = ann->cascade_candidate_change_fraction;
  float target = 0.0f, backslide = -1e20f;
  unsigned stagnation = max_epochs;
  for (unsigned i = 0; i < max_epochs; ++i) {
    float best = fann_train_candidates_epoch(ann, data);
    // The ratio is the share of the error the best candidate explains: 1.5 of 2.0 is 0.75.
    if (best / ann->mse_value > ann->cascade_candidate_limit) return static_cast<int>(i + 1);
    // Same band idea as in output training, on the score itself: best 2.0 with fraction 0.01 gives
    // 1.98 .. 2.02, and leaving it renews the deadline.
    if (best > target || best < backslide) {
      target = best * (1.0f + fraction);
      backslide = best * (1.0f - fraction);
      stagnation = i + ann->cascade_candidate_stagnation_epochs;
    }
    if (i >= stagnation && i >= min_epochs) return static_cast<int>(i + 1);
  }
  return static_cast<int>(max_epochs);
}

// ---------------------------------------------------------------------------
// Installation

struct fann_layer *fann_add_layer(struct fann *ann, struct fann_layer *layer) {
  // The position is taken before realloc, since layer may point into freed memory afterwards.
  const size_t pos = static_cast<size_t>(layer - ann->layer_begin);
  const size_t count = static_cast<size_t>(ann->layer_end - ann->layer_begin);
  fann_layer *layers =
      static_cast<fann_layer *>(realloc(ann->layer_begin, (count + 1) * sizeof(fann_layer)));
  if (layers == nullptr) {
    fann_error(ann, FANN_E_ALLOCATE);
    return nullptr;
  }
  memmove(layers + pos + 1, layers + pos, (count - pos) * sizeof(fann_layer));
  // Starts and ends where the displaced layer begins, so it is empty but correctly placed among
  // the neurons.
  layers[pos].neuron_begin = layers[pos].neuron_end = layers[pos + 1].neuron_begin;
  ann->layer_begin = layers;
  ann->layer_end = layers + count + 1;
  return layers + pos;
}

// Moves the best candidate into the given empty layer, directly before the outputs, and opens gaps
// in the neuron and weight arrays for it. It relies on the spare slot and spare weight block that
// fann_initialize_candidates leaves before the pool.
void fann_add_candidate_neuron(struct fann *ann, struct fann_layer *layer) {
  fann_neuron *first = first_neuron(ann);
  const fann_neuron candidate = first[ann->cascade_best_candidate];
  const unsigned inputs = static_cast<unsigned>(layer->neuron_begin - first);
  const unsigned outputs =
      static_cast<unsigned>((ann->layer_end - 1)->neuron_end - (layer + 1)->neuron_begin);
  // Total number of connections added, one from each earlier neuron and one to each output. It is
  // also how far the end of the last output's range moves.
  unsigned shift = inputs + outputs;

  for (fann_layer *l = layer + 1; l != ann->layer_end; ++l) {
    l->neuron_begin++;
    l->neuron_end++;
  }
  layer->neuron_end++;
  fann_neuron *place = layer->neuron_end - 1;

  // Output neuron j takes the candidate's output weight j, the one trained
  // towards it.
  unsigned out_index = outputs;
  // Goes from the last output down, and within each from the highest weight, because source and
  // target ranges overlap and a forward copy would overwrite weights not yet moved.
  for (fann_neuron *n = (ann->layer_end - 1)->neuron_end - 1; n != place; --n) {
    *n = *(n - 1);
    for (unsigned i = n->last_connection; i-- > n->first_connection;)
      ann->weights[i + shift - 1] = ann->weights[i];
    // With 2 outputs and 3 inputs, ranges 0 .. 3 and 3 .. 6 become 3 .. 7 and 7 .. 11, leaving
    // weights 0 .. 2 for the new neuron.
    n->last_connection += shift;
    shift -= 1;
    n->first_connection += shift;
    --out_index;
    // The new connection goes last in each output's range, matching the new neuron's place
    // directly before the outputs.
    ann->weights[n->last_connection - 1] =
        ann->weights[candidate.last_connection + out_index] * ann->cascade_weight_multiplier;
  }

  place->value = 0.0f;
  place->sum = 0.0f;
  place->activation_function = candidate.activation_function;
  place->activation_steepness = candidate.activation_steepness;
  // Uses the gap left below the first output's shifted range; its size is exactly inputs.
  place->last_connection = (place + 1)->first_connection;
  place->first_connection = place->last_connection - inputs;
  for (unsigned i = 0; i < inputs; ++i)
    ann->weights[place->first_connection + i] = ann->weights[candidate.first_connection + i];

  // Raised last, as the moves work with the old layout. Afterwards the pool no longer lies where
  // the totals say, so it must be initialised anew for the next round.
  ann->total_neurons += 1;
  ann->total_connections += inputs + outputs;
}

void fann_install_candidate(struct fann *ann) {
  fann_layer *layer = fann_add_layer(ann, ann->layer_end - 1);
  if (layer == nullptr) return;
  fann_add_candidate_neuron(ann, layer);
}

// Connection k of a neuron comes from neuron k, which holds because each neuron reads all neurons
// of the earlier layers in order.
void fann_set_shortcut_connections(struct fann *ann) {
  fann_neuron *first = first_neuron(ann);
  for (fann_layer *l = ann->layer_begin + 1; l != ann->layer_end; ++l)
    for (fann_neuron *n = l->neuron_begin; n != l->neuron_end; ++n)
      for (unsigned i = n->first_connection; i < n->last_connection; ++i)
        ann->connections[i] = first + (i - n->first_connection);
}

// Prints the whole weight capacity; the star separates weights in use from the candidate area.
void fann_print_connections_raw(struct fann *ann) {
  for (unsigned i = 0; i < ann->total_connections_allocated; ++i) {
    if (i == ann->total_connections) printf("* ");
    printf("%f ", static_cast<double>(ann->weights[i]));
  }
  printf("\n\n");
}

unsigned fann_get_cascade_num_candidates(struct fann *ann) { return num_candidates(ann); }

// Copies the list into the network. A count of 0 makes the pool empty, so the next growth stops at
// fann_initialize_candidates.
void fann_set_cascade_activation_functions(struct fann *ann, const unsigned *functions,
                                           unsigned count) {
  if (count != ann->cascade_activation_functions_count) {
    // On failure the previous list and count both stay in force.
    unsigned *p = static_cast<unsigned *>(
        realloc(ann->cascade_activation_functions, (count > 0 ? count : 1) * sizeof(unsigned)));
    if (p == nullptr) {
      fann_error(ann, FANN_E_ALLOCATE);
      return;
    }
    ann->cascade_activation_functions = p;
    ann->cascade_activation_functions_count = count;
  }
  // memmove allows the network's own list to be passed back when the count is unchanged.
  if (count > 0) memmove(ann->cascade_activation_functions, functions, count * sizeof(unsigned));
}

// Works like the function list setter; each steepness is combined with each function, so the count
// multiplies the pool.
void fann_set_cascade_activation_steepnesses(struct fann *ann, const float *steepnesses,
                                             unsigned count) {
  if (count != ann->cascade_activation_steepnesses_count) {
    float *p = static_cast<float *>(
        realloc(ann->cascade_activation_steepnesses, (count > 0 ? count : 1) * sizeof(float)));
    if (p == nullptr) {
      fann_error(ann, FANN_E_ALLOCATE);
      return;
    }
    ann->cascade_activation_steepnesses = p;
    ann->cascade_activation_steepnesses_count = count;
  }
  if (count > 0) memmove(ann->cascade_activation_steepnesses, steepnesses, count * sizeof(float));
}

// Generates a getter and a setter per field, storing values unchecked. The pool size is computed
// afresh each round, so a group count set from the callback already applies to that round's
// candidates.
#define FANN_CASCADE_ACCESSORS(type, field)                                           \
  type fann_get_##field(struct fann *ann) { return ann->field; }                      \
  void fann_set_##field(struct fann *ann, type value) { ann->field = value; }

FANN_CASCADE_ACCESSORS(float, cascade_output_change_fraction)
FANN_CASCADE_ACCESSORS(unsigned, cascade_output_stagnation_epochs)
FANN_CASCADE_ACCESSORS(float, cascade_candidate_change_fraction)
FANN_CASCADE_ACCESSORS(unsigned, cascade_candidate_stagnation_epochs)
FANN_CASCADE_ACCESSORS(unsigned, cascade_num_candidate_groups)
FANN_CASCADE_ACCESSORS(float, cascade_weight_multiplier)
FANN_CASCADE_ACCESSORS(float, cascade_candidate_limit)
FANN_CASCADE_ACCESSORS(unsigned, cascade_max_out_epochs)
FANN_CASCADE_ACCESSORS(unsigned, cascade_max_cand_epochs)
FANN_CASCADE_ACCESSORS(unsigned, cascade_min_out_epochs)
FANN_CASCADE_ACCESSORS(unsigned, cascade_min_cand_epochs)

#undef FANN_CASCADE_ACCESSORS

unsigned fann_get_cascade_activation_functions_count(struct fann *ann) {
  return ann->cascade_activation_functions_count;
}
// Returns the network's own array, not a copy; setting a list of another length may move it.
unsigned *fann_get_cascade_activation_functions(struct fann *ann) {
  return ann->cascade_activation_functions;
}
unsigned fann_get_cascade_activation_steepnesses_count(struct fann *ann) {
  return ann->cascade_activation_steepnesses_count;
}
// Also the network's own array, with the same limit on how long the pointer stays valid.
float *fann_get_cascade_activation_steepnesses(struct fann *ann) {
  return ann->cascade_activation_steepnesses;
}
