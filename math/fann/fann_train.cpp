/*
 * Trains and tests a network by gradient methods. For each sample fann_run leaves values and sums
 * in the neurons, fann_compute_MSE turns the output differences into per-neuron errors, and
 * fann_backpropagate_MSE spreads these down to the first hidden layer. Errors are desired minus
 * actual, so slopes point towards lower error and are added to weights. Incremental training
 * changes weights after each sample, while the other algorithms sum slopes over an epoch and then
 * take one step. The error counters and training arrays live in the network, so resets and
 * allocation must come before the steps that read them.
 */
#include "math/fann/fann_train.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace {

// For these outputs fann_update_MSE adds a logarithmic error instead of a squared one, and
// fann_compute_MSE leaves out the tanh stretching.
bool is_cross_entropy(unsigned f) {
  return f == FANN_SIGMOID || f == FANN_SIGMOID_STEPWISE || f == FANN_SOFTMAX;
}

// y[k] += a * x[k]; each element gets the same single product and sum as the
// plain loop, four at a time.
inline void add_scaled(float *__restrict y, float a, const float *__restrict x, unsigned n) {
  // k carries on from the vector loop into the plain one: with n = 10 the first handles 0 to 7 and
  // the second 8 and 9. Without SSE2 the plain loop does all the work.
  unsigned k = 0;
#if defined(__SSE2__)
  const __m128 va = _mm_set1_ps(a);
  // The unaligned load and store are needed because callers pass pointers offset by a neuron's
  // first connection, which can fall on any float.
  for (; k + 4 <= n; k += 4)
    _mm_storeu_ps(y + k, _mm_add_ps(_mm_loadu_ps(y + k), _mm_mul_ps(va, _mm_loadu_ps(x + k))));
#endif
  for (; k < n; ++k) y[k] += a * x[k];
}

inline float clip(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Allocates a zero-filled array of n floats when *array is null; false on failure.
bool ensure_array(fann *ann, float **array, unsigned n) {
  // An existing array is kept with its contents and its size is not checked, so callers that need
  // zeros must clear it themselves.
  if (*array != nullptr) return true;
  *array = static_cast<float *>(calloc(n > 0 ? n : 1, sizeof(float)));
  if (*array == nullptr) {
    fann_error(ann, FANN_E_ALLOCATE);
    return false;
  }
  return true;
}

// The neurons a neuron's inputs come from when they are taken by position.
inline fann_neuron *positional_sources(fann *ann, fann_layer *layer) {
  // Shortcut networks number their inputs from the very first neuron, others from the start of the
  // layer before. The layer must not be the first one, since there is none before it.
  return ann->network_type == FANN_NETTYPE_SHORTCUT ? ann->layer_begin->neuron_begin
                                                    : (layer - 1)->neuron_begin;
}

// Values of the neurons a layer reads, gathered contiguously for the inner loops.
const float *gather_values(fann *ann, fann_layer *layer, std::vector<float> &buffer) {
  fann_neuron *src = positional_sources(ann, layer);
  // In a shortcut network this counts every neuron ahead of the layer, which relies on the neurons
  // of all layers lying in one contiguous array. For other networks the count is replaced by the
  // size of the previous layer.
  size_t n = static_cast<size_t>(layer->neuron_begin - src);
  if (ann->network_type != FANN_NETTYPE_SHORTCUT)
    n = static_cast<size_t>((layer - 1)->neuron_end - src);
  // The buffer only grows, so it may be longer than the layer needs. The returned pointer holds
  // until the buffer is next resized or refilled.
  if (buffer.size() < n) buffer.resize(n);
  for (size_t i = 0; i < n; ++i) buffer[i] = src[i].value;
  return buffer.data();
}

}  // namespace

// ---------------------------------------------------------------------------
// Activation and derivative

bool fann_is_symmetric_activation(unsigned f) {
  // Outputs of these functions span -1 to 1, twice the width of the 0 to 1 kind, which is why
  // fann_update_MSE halves their differences.
  switch (f) {
  case FANN_THRESHOLD_SYMMETRIC:
  case FANN_SIGMOID_SYMMETRIC:
  case FANN_SIGMOID_SYMMETRIC_STEPWISE:
  case FANN_GAUSSIAN_SYMMETRIC:
  case FANN_ELLIOT_SYMMETRIC:
  case FANN_LINEAR_PIECE_SYMMETRIC:
  case FANN_SIN_SYMMETRIC:
  case FANN_COS_SYMMETRIC: return true;
  default: return false;
  }
}

float fann_activation(struct fann *ann, unsigned activation_function, float steepness,
                      float value) {
  float x = steepness * value;
  switch (activation_function) {
  // Softmax needs the sum over the whole layer, which one neuron cannot supply, so the error is
  // reported and the bare exponential is returned without normalising.
  case FANN_SOFTMAX:
    fann_error(ann, FANN_E_USE_ACTIVATION);
    return expf(x);
  case FANN_GAUSSIAN_STEPWISE: return 0.0f;
  default:
    // The comparison depends on the order of the ids: anything above FANN_LEAKY_RELU is treated as
    // linear.
    if (activation_function == FANN_LINEAR || activation_function > FANN_LEAKY_RELU) return x;
    return fann_activation_value(activation_function, x, x);
  }
}

// The slope is worked out from what the forward pass stored: value is the neuron's output and sum
// its input. The sigmoid kinds need only the output, the periodic ones only the sum, and the
// gaussians both.
float fann_activation_derived(unsigned activation_function, float steepness, float value,
                              float sum) {
  switch (activation_function) {
  case FANN_LINEAR:
  case FANN_LINEAR_PIECE:
  case FANN_LINEAR_PIECE_SYMMETRIC:
  case FANN_SOFTMAX: return steepness;
  case FANN_THRESHOLD: fann_error(nullptr, FANN_E_TRAIN_ACTIVATION); return 0.0f;
  case FANN_RELU: return sum > 0.0f ? steepness : 0.0f;
  case FANN_LEAKY_RELU: return sum > 0.0f ? steepness : steepness / 100.0f;
  case FANN_SIGMOID:
  case FANN_SIGMOID_STEPWISE: {
    // Clipping keeps a saturated neuron learning. At an output of 1 the slope would be 0, but with
    // v held at 0.99 and steepness 1 it is 2 * 0.99 * 0.01 = 0.0198.
    float v = clip(value, 0.01f, 0.99f);
    return 2.0f * steepness * v * (1.0f - v);
  }
  case FANN_SIGMOID_SYMMETRIC:
  case FANN_SIGMOID_SYMMETRIC_STEPWISE: {
    // The same floor for the -1 to 1 range: at the limit the slope is 1 - 0.9604 = 0.0396 times
    // the steepness.
    float v = clip(value, -0.98f, 0.98f);
    return steepness * (1.0f - v * v);
  }
  case FANN_GAUSSIAN: return -2.0f * sum * value * steepness * steepness;
  // The symmetric form is the plain gaussian doubled and lowered by 1, so value + 1 recovers twice
  // the exponential.
  case FANN_GAUSSIAN_SYMMETRIC: return -2.0f * sum * (value + 1.0f) * steepness * steepness;
  case FANN_ELLIOT: {
    float d = 1.0f + fabsf(sum);
    return steepness / (2.0f * d * d);
  }
  case FANN_ELLIOT_SYMMETRIC: {
    float d = 1.0f + fabsf(sum);
    return steepness / (d * d);
  }
  case FANN_SIN_SYMMETRIC: return steepness * cosf(steepness * sum);
  case FANN_COS_SYMMETRIC: return -steepness * sinf(steepness * sum);
  case FANN_SIN: return steepness * cosf(steepness * sum) / 2.0f;
  case FANN_COS: return -steepness * sinf(steepness * sum) / 2.0f;
  default: return 0.0f;  // threshold symmetric, gaussian stepwise, unknown ids
  }
}

// ---------------------------------------------------------------------------
// Error measure

float fann_update_MSE(struct fann *ann, struct fann_neuron *neuron, float neuron_diff) {
  unsigned f = neuron->activation_function;
  // A desired 1 against an actual -1 differs by 2 and is counted as 1, so one bit_fail_limit
  // serves both output ranges. The halved difference is also what the caller gets back.
  if (fann_is_symmetric_activation(f)) neuron_diff /= 2.0f;
  if (is_cross_entropy(f)) {
    // Adding the difference back recovers the desired output. This works because no cross-entropy
    // function is in the symmetric list, so the difference has not been halved here.
    float t = neuron->value + neuron_diff;
    // an output that underflowed to zero counts as the smallest float, so
    // the error stays finite
    float v = std::max(neuron->value, FLT_MIN);
    // The term is 0 when the output equals the target; a target of 1 with an output of 0.5 adds
    // about 0.693. A target of 0 is skipped, as its logarithm term tends to 0 and the division
    // could not be done.
    if (t > 0.0f) ann->mse_value -= t * logf(v / t);
  } else {
    ann->mse_value += neuron_diff * neuron_diff;
  }
  if (fabsf(neuron_diff) >= ann->bit_fail_limit) ann->bit_fail_count++;
  return neuron_diff;
}

// Starts the error pass for one sample. It adds to the running error counters without resetting
// them, and it needs the values and sums of a preceding fann_run on the same sample.
void fann_compute_MSE(struct fann *ann, const float *desired_output) {
  unsigned n = ann->total_neurons_allocated > ann->total_neurons ? ann->total_neurons_allocated
                                                                 : ann->total_neurons;
  if (ann->train_errors == nullptr) {
    if (!ensure_array(ann, &ann->train_errors, n)) return;
  } else {
    // Errors of the sample before must go, because fann_backpropagate_MSE adds into the hidden
    // entries. A newly allocated array is already zero.
    memset(ann->train_errors, 0, n * sizeof(float));
  }
  fann_neuron *first = ann->layer_begin->neuron_begin;
  fann_neuron *out = (ann->layer_end - 1)->neuron_begin;
  for (unsigned i = 0; i < ann->num_output; ++i) {
    fann_neuron *neuron = out + i;
    float d = fann_update_MSE(ann, neuron, desired_output[i] - neuron->value);
    if (ann->train_error_function == FANN_ERRORFUNC_TANH &&
        !is_cross_entropy(neuron->activation_function)) {
      // Stretches large differences: 0.5 becomes log(1.5 / 0.5), about 1.1. Near 1 or -1 the
      // logarithm runs off to infinity, so it is replaced by 17, close to the 16.8 reached at the
      // cut-off.
      double dd = d;
      if (dd < -0.9999999)
        d = -17.0f;
      else if (dd > 0.9999999)
        d = 17.0f;
      else
        d = static_cast<float>(log((1.0 + dd) / (1.0 - dd)));
    }
    ann->train_errors[neuron - first] =
        fann_activation_derived(neuron->activation_function, neuron->activation_steepness,
                                neuron->value, neuron->sum) *
        d;
    // Counted per output and not per sample, so the mean is taken over outputs times samples.
    ann->mse_count++;
  }
}

// Expects the output errors from fann_compute_MSE, already multiplied by their slopes. Going from
// the last layer downwards means a layer has received every contribution, shortcut ones included,
// before it passes its own error on.
void fann_backpropagate_MSE(struct fann *ann) {
  fann_neuron *first = ann->layer_begin->neuron_begin;
  float *errors = ann->train_errors;
  const bool positional = ann->connection_rate >= 1.0f;
  // The loop ends with the second layer after the input, whose pass completes the errors of the
  // first hidden layer. Input neurons have no weights to train, so nothing is finished for them.
  for (fann_layer *layer = ann->layer_end - 1; layer > ann->layer_begin + 1; --layer) {
    fann_neuron *src = positional_sources(ann, layer);
    float *src_errors = errors + (src - first);
    for (fann_neuron *neuron = layer->neuron_begin; neuron != layer->neuron_end; ++neuron) {
      float e = errors[neuron - first];
      if (e == 0.0f) continue;
      unsigned fc = neuron->first_connection, n = neuron->last_connection - fc;
      const float *w = ann->weights + fc;
      // In a fully connected network the weights lie in the same order as the source neurons, so
      // they pair up by position. A sparse network has to look up each source through its
      // connection pointer.
      if (positional) {
        add_scaled(src_errors, e, w, n);
      } else {
        fann_neuron **c = ann->connections + fc;
        for (unsigned k = 0; k < n; ++k) errors[c[k] - first] += e * w[k];
      }
    }
    fann_layer *prev = layer - 1;
    // The slope is applied once, after the whole layer above has added its share. Doing it earlier
    // would leave later additions unscaled.
    for (fann_neuron *neuron = prev->neuron_begin; neuron != prev->neuron_end; ++neuron)
      errors[neuron - first] *= fann_activation_derived(
          neuron->activation_function, neuron->activation_steepness, neuron->value, neuron->sum);
  }
}

// ---------------------------------------------------------------------------
// Weight updates

void fann_update_weights(struct fann *ann) {
  // The array remembers the last change of each weight for the momentum term. It starts at zero,
  // so the first update is plain gradient descent.
  if (!ensure_array(ann, &ann->previous_weight_deltas, ann->total_connections_allocated)) return;
  fann_neuron *first = ann->layer_begin->neuron_begin;
  const bool positional = ann->connection_rate >= 1.0f;
  const float rate = ann->learning_rate, momentum = ann->learning_momentum;
  float *deltas = ann->previous_weight_deltas;
  for (fann_layer *layer = ann->layer_begin + 1; layer != ann->layer_end; ++layer) {
    fann_neuron *src = positional_sources(ann, layer);
    for (fann_neuron *neuron = layer->neuron_begin; neuron != layer->neuron_end; ++neuron) {
      float e = rate * ann->train_errors[neuron - first];
      unsigned fc = neuron->first_connection, n = neuron->last_connection - fc;
      float *w = ann->weights + fc, *prev = deltas + fc;
      for (unsigned k = 0; k < n; ++k) {
        float u = positional ? src[k].value : ann->connections[fc + k]->value;
        // With rate 0.5, error 0.1, input 1, momentum 0.1 and a previous change of 0.02, the
        // change is 0.05 + 0.002 = 0.052.
        float delta = e * u + momentum * prev[k];
        w[k] += delta;
        prev[k] = delta;
      }
    }
  }
}

// Adds the current sample's error times input to each connection's slope. Slopes keep summing over
// samples until a weight update clears them. Both layer bounds are inclusive, and null stands for
// the first layer after the input or the last layer.
void fann_update_slopes_batch(struct fann *ann, struct fann_layer *layer_begin,
                              struct fann_layer *layer_end) {
  if (layer_begin == nullptr) layer_begin = ann->layer_begin + 1;
  if (layer_end == nullptr) layer_end = ann->layer_end - 1;
  if (!ensure_array(ann, &ann->train_slopes, ann->total_connections_allocated)) return;
  fann_neuron *first = ann->layer_begin->neuron_begin;
  const bool positional = ann->connection_rate >= 1.0f;
  // Kept between calls to avoid allocating for each sample, and separate per thread so that
  // networks trained in parallel do not share it.
  static thread_local std::vector<float> values;
  for (fann_layer *layer = layer_begin; layer <= layer_end; ++layer) {
    // All neurons of a fully connected layer read the same inputs, so one gathering serves the
    // entire layer.
    const float *src = positional ? gather_values(ann, layer, values) : nullptr;
    for (fann_neuron *neuron = layer->neuron_begin; neuron != layer->neuron_end; ++neuron) {
      float e = ann->train_errors[neuron - first];
      if (e == 0.0f) continue;  // adds nothing (a ReLU neuron below 0, a bias neuron)
      unsigned fc = neuron->first_connection, n = neuron->last_connection - fc;
      float *slopes = ann->train_slopes + fc;
      if (positional) {
        add_scaled(slopes, e, src, n);
      } else {
        fann_neuron **c = ann->connections + fc;
        for (unsigned k = 0; k < n; ++k) slopes[k] += e * c[k]->value;
      }
    }
  }
}

// Moves weights by the mean slope, so the learning rate keeps its meaning whatever the size of the
// set. The range is half open, and each slope is zeroed for the next epoch.
void fann_update_weights_batch(struct fann *ann, unsigned num_data, unsigned first_weight,
                               unsigned past_end) {
  // No samples: no step.
  const float epsilon = num_data > 0 ? ann->learning_rate / static_cast<float>(num_data) : 0.0f;
  float *w = ann->weights, *slopes = ann->train_slopes;
  for (unsigned i = first_weight; i < past_end; ++i) {
    w[i] += slopes[i] * epsilon;
    slopes[i] = 0.0f;
  }
}

// Uses only the sign of a slope; the distance comes from a step kept per weight. The step and
// slope arrays must exist already, which fann_clear_train_arrays sees to.
void fann_update_weights_irpropm(struct fann *ann, unsigned first_weight, unsigned past_end) {
  float *w = ann->weights, *slopes = ann->train_slopes, *prev_steps = ann->previous_steps,
        *prev_slopes = ann->previous_train_slopes;
  const float inc = ann->rprop_increase_factor, dec = ann->rprop_decrease_factor;
  const float delta_min = ann->rprop_delta_min, delta_max = ann->rprop_delta_max;
  for (unsigned i = first_weight; i < past_end; ++i) {
    // The floor lets a step that starts at zero grow, since multiplying zero by the increase
    // factor would stay zero.
    float p = prev_steps[i] > 0.0001f ? prev_steps[i] : 0.0001f;
    float slope = slopes[i];
    float step;
    if (slope == 0.0f) {
      // Nothing measured: neither the weight nor its step moves, so a step
      // cannot build up over epochs without a slope.
      prev_slopes[i] = 0.0f;
      continue;
    }
    // An unchanged direction lengthens the step, for example 0.1 * 1.2 = 0.12; a reversal means a
    // minimum was passed and shortens it, as in 0.1 * 0.5 = 0.05. A stored slope of 0 counts as
    // unchanged.
    if (slope * prev_slopes[i] >= 0.0f) {
      step = p * inc;
      if (step > delta_max) step = delta_max;
    } else {
      step = p * dec;
      if (step < delta_min) step = delta_min;
      slope = 0.0f;
    }
    // A weight whose slope was reset after a sign change stays where it is.
    if (slope < 0.0f) {
      w[i] -= step;
      if (w[i] < -1500.0f) w[i] = -1500.0f;
    } else if (slope > 0.0f) {
      w[i] += step;
      if (w[i] > 1500.0f) w[i] = 1500.0f;
    }
    prev_steps[i] = step;
    // After a reversal this stores 0, so the next epoch cannot see a second reversal and the
    // weight moves again.
    prev_slopes[i] = slope;
    slopes[i] = 0.0f;
  }
}

void fann_update_weights_quickprop(struct fann *ann, unsigned num_data, unsigned first_weight,
                                   unsigned past_end) {
  float *w = ann->weights, *slopes = ann->train_slopes, *prev_steps = ann->previous_steps,
        *prev_slopes = ann->previous_train_slopes;
  const float epsilon = num_data > 0 ? ann->learning_rate / static_cast<float>(num_data) : 0.0f;
  const float decay = ann->quickprop_decay, mu = ann->quickprop_mu;
  // At slope = shrink * prev_slope the parabola formula gives exactly mu times the previous step,
  // so the two branches meet there. With mu = 1.75, shrink is 0.636 and 0.636 / 0.364 = 1.75.
  const float shrink = mu / (1.0f + mu);
  for (unsigned i = first_weight; i < past_end; ++i) {
    float weight = w[i];
    float prev_step = prev_steps[i], prev_slope = prev_slopes[i];
    // The decay joins the slope in proportion to the weight; a negative quickprop_decay pulls the
    // weight towards 0.
    float slope = slopes[i] + decay * weight;
    float step = 0.0f;
    // Jumps to the estimated minimum of a parabola through the last two slopes. For a previous
    // step of 0.3 and slopes falling from 0.4 to 0.1, that part is 0.3 * 0.1 / 0.3 = 0.1, with a
    // gradient share on top while the slope keeps its direction.
    if (prev_step > 0.001f) {
      if (slope > 0.0f) step += epsilon * slope;
      if (slope > shrink * prev_slope)
        step += mu * prev_step;
      else
        step += prev_step * slope / (prev_slope - slope);
    } else if (prev_step < -0.001f) {
      if (slope < 0.0f) step += epsilon * slope;
      if (slope < shrink * prev_slope)
        step += mu * prev_step;
      else
        step += prev_step * slope / (prev_slope - slope);
    } else {
      // The last step is too small to extrapolate from, as in the first epoch, so a plain gradient
      // step gets the weight moving.
      step += epsilon * slope;
    }
    weight += step;
    if (weight > 1500.0f) weight = 1500.0f;
    if (weight < -1500.0f) weight = -1500.0f;
    w[i] = weight;
    prev_steps[i] = step;
    prev_slopes[i] = slope;
    slopes[i] = 0.0f;
  }
}

void fann_update_weights_sarprop(struct fann *ann, unsigned epoch, unsigned first_weight,
                                 unsigned past_end) {
  float *w = ann->weights, *slopes = ann->train_slopes, *prev_steps = ann->previous_steps,
        *prev_slopes = ann->previous_train_slopes;
  // Read from the counters of the epoch just run, so they must not be reset between the samples
  // and this call.
  const float mse = fann_get_MSE(ann);
  const float rmse = sqrtf(mse);
  const double t = ann->sarprop_temperature;
  // exp(x * log 2) is 2 to the power x. With temperature 0.5 and shift -3 the factor is 1/8 at
  // epoch 0 and 1/16 at epoch 2, so a positive temperature fades the decay out over time.
  const float decay_factor = static_cast<float>(
      exp((-t * epoch + ann->sarprop_weight_decay_shift) * log(2.0)));
  const float error_factor =
      static_cast<float>(exp((-t * epoch + ann->sarprop_step_error_shift) * log(2.0)));
  const float inc = ann->rprop_increase_factor, dec = ann->rprop_decrease_factor;
  const float delta_max = ann->rprop_delta_max;
  const float threshold = ann->sarprop_step_error_threshold_factor * mse;
  for (unsigned i = first_weight; i < past_end; ++i) {
    float p = prev_steps[i] > 0.000001f ? prev_steps[i] : 0.000001f;
    // The decay term pulls the weight towards 0 (g is the gradient plus the
    // decay's own gradient); with the opposite sign a saturated network's
    // weights grow without bound.
    float g = -slopes[i] + w[i] * decay_factor;
    float step;
    // g points uphill, unlike the stored slopes, so below a negative g raises the weight and a
    // positive one lowers it.
    float sign = g * prev_slopes[i];
    if (sign > 0.0f) {
      step = p * inc;
      if (step > delta_max) step = delta_max;
      if (g < 0.0f)
        w[i] += step;
      else
        w[i] -= step;
    } else if (sign < 0.0f) {
      // After a reversal a step that is small relative to the error gets a random addition, which
      // can carry the weight out of a local minimum. The addition shrinks with the error. Larger
      // steps are only shortened.
      if (p < threshold) {
        float r = static_cast<float>(fann_rand()) / 32767.0f;
        step = p * dec + r * rmse * error_factor;
      } else {
        step = p * dec;
        if (step < 0.000001f) step = 0.000001f;
      }
      // The weight itself stays put in this epoch, and the stored 0 sends the next one to the
      // neutral branch, which moves by the unchanged step.
      g = 0.0f;
    } else {
      step = p;
      if (g < 0.0f)
        w[i] += p;
      else
        w[i] -= p;
    }
    prev_steps[i] = step;
    prev_slopes[i] = g;
    slopes[i] = 0.0f;
  }
}

// Allocates the slope, step and previous slope arrays where needed and resets them, so training
// forgets its history. If an allocation fails, the remaining arrays are left as they were.
void fann_clear_train_arrays(struct fann *ann) {
  unsigned n = ann->total_connections_allocated;
  size_t bytes = (n > 0 ? n : 1) * sizeof(float);
  if (!ensure_array(ann, &ann->train_slopes, n)) return;
  memset(ann->train_slopes, 0, bytes);
  if (!ensure_array(ann, &ann->previous_steps, n)) return;
  // The choice follows the network's own setting. Calling fann_train_epoch_irpropm under another
  // setting starts from zero steps, which the update lifts to 0.0001.
  if (ann->training_algorithm == FANN_TRAIN_RPROP) {
    for (unsigned i = 0; i < n; ++i) ann->previous_steps[i] = ann->rprop_delta_zero;
  } else {
    memset(ann->previous_steps, 0, bytes);
  }
  if (!ensure_array(ann, &ann->previous_train_slopes, n)) return;
  memset(ann->previous_train_slopes, 0, bytes);
}

// ---------------------------------------------------------------------------
// Training and testing

void fann_train(struct fann *ann, const float *input, const float *desired_output) {
  // The order is fixed: errors need the outputs of this run, and the weights may change only after
  // the errors have been carried back through them.
  fann_run(ann, input);
  fann_compute_MSE(ann, desired_output);
  fann_backpropagate_MSE(ann);
  fann_update_weights(ann);
}

// Measures one sample without training. The counters keep adding up, so a caller who wants the
// error of one set resets them first.
float *fann_test(struct fann *ann, const float *input, const float *desired_output) {
  float *output = fann_run(ann, input);
  fann_neuron *out = (ann->layer_end - 1)->neuron_begin;
  for (unsigned i = 0; i < ann->num_output; ++i) {
    fann_update_MSE(ann, out + i, desired_output[i] - out[i].value);
    ann->mse_count++;
  }
  return output;
}

float fann_get_MSE(struct fann *ann) {
  // Before anything is measured the error is 0 and not a division by zero.
  return ann->mse_count > 0 ? ann->mse_value / static_cast<float>(ann->mse_count) : 0.0f;
}

void fann_reset_MSE(struct fann *ann) {
  ann->mse_count = 0;
  ann->mse_value = 0.0f;
  ann->bit_fail_count = 0;
}

unsigned fann_get_bit_fail(struct fann *ann) { return ann->bit_fail_count; }

// Returns 0 when the goal is met and -1 otherwise, so the result must not be used as a plain truth
// value.
int fann_desired_error_reached(struct fann *ann, float desired_error) {
  switch (ann->train_stop_function) {
  case FANN_STOPFUNC_MSE: return fann_get_MSE(ann) <= desired_error ? 0 : -1;
  case FANN_STOPFUNC_BIT: {
    // Converting a float outside the unsigned range is undefined, so large values are capped
    // first, and values below 1, negatives and NaN leave the limit at 0. A desired error of 2.7
    // allows 2 failing bits.
    unsigned limit = 0;
    if (desired_error >= 4294967295.0f)
      limit = 0xFFFFFFFFu;
    else if (desired_error >= 1.0f)
      limit = static_cast<unsigned>(desired_error);
    return ann->bit_fail_count <= limit ? 0 : -1;
  }
  default: return -1;
  }
}

namespace {

// Size and emptiness check before training or testing on a set; false after
// reporting the error.
bool check_training_set(fann *ann, fann_train_data *data, bool allow_empty) {
  if (fann_check_input_output_sizes(ann, data) == -1) return false;
  if (!allow_empty && data->num_data == 0) {
    fann_error(ann, FANN_E_TRAIN_DATA_EMPTY);
    return false;
  }
  return true;
}

// Runs one full epoch: slopes are summed over all samples with unchanged weights, then the chosen
// algorithm updates the weights once.
float gradient_epoch(fann *ann, fann_train_data *data, unsigned algorithm) {
  // The previous slopes are the last array fann_clear_train_arrays allocates, so their presence
  // implies the others it made. They are not cleared on later epochs, because the step sizes carry
  // over.
  if (algorithm != FANN_TRAIN_BATCH && ann->previous_train_slopes == nullptr)
    fann_clear_train_arrays(ann);
  fann_reset_MSE(ann);
  for (unsigned i = 0; i < data->num_data; ++i) {
    fann_run(ann, data->input[i]);
    fann_compute_MSE(ann, data->output[i]);
    fann_backpropagate_MSE(ann);
    fann_update_slopes_batch(ann, ann->layer_begin + 1, ann->layer_end - 1);
  }
  // With no samples nothing has allocated the slopes yet, and the updates below would read through
  // a null pointer.
  if (ann->train_slopes == nullptr && !ensure_array(ann, &ann->train_slopes,
                                                    ann->total_connections_allocated))
    return fann_get_MSE(ann);
  switch (algorithm) {
  case FANN_TRAIN_BATCH:
    fann_update_weights_batch(ann, data->num_data, 0, ann->total_connections);
    break;
  case FANN_TRAIN_RPROP: fann_update_weights_irpropm(ann, 0, ann->total_connections); break;
  case FANN_TRAIN_QUICKPROP:
    fann_update_weights_quickprop(ann, data->num_data, 0, ann->total_connections);
    break;
  case FANN_TRAIN_SARPROP:
    fann_update_weights_sarprop(ann, ann->sarprop_epoch, 0, ann->total_connections);
    // The epoch number is kept in the network, so cooling continues over separate training calls.
    ann->sarprop_epoch++;
    break;
  default: break;
  }
  // This is the error of the weights before the update just made; the new weights are first
  // measured in the next epoch.
  return fann_get_MSE(ann);
}

}  // namespace

// Each sample is measured before its own update but after those of the samples ahead of it, so the
// mean mixes many states of the weights.
float fann_train_epoch_incremental(struct fann *ann, struct fann_train_data *data) {
  fann_reset_MSE(ann);
  for (unsigned i = 0; i < data->num_data; ++i) fann_train(ann, data->input[i], data->output[i]);
  return fann_get_MSE(ann);
}

float fann_train_epoch_batch(struct fann *ann, struct fann_train_data *data) {
  return gradient_epoch(ann, data, FANN_TRAIN_BATCH);
}

float fann_train_epoch_irpropm(struct fann *ann, struct fann_train_data *data) {
  return gradient_epoch(ann, data, FANN_TRAIN_RPROP);
}

float fann_train_epoch_quickprop(struct fann *ann, struct fann_train_data *data) {
  return gradient_epoch(ann, data, FANN_TRAIN_QUICKPROP);
}

float fann_train_epoch_sarprop(struct fann *ann, struct fann_train_data *data) {
  return gradient_epoch(ann, data, FANN_TRAIN_SARPROP);
}

float fann_train_epoch(struct fann *ann, struct fann_train_data *data) {
  // A refused set also yields 0, so the return value alone does not tell it from a perfect fit.
  if (!check_training_set(ann, data, false)) return 0.0f;
  switch (ann->training_algorithm) {
  case FANN_TRAIN_INCREMENTAL: return fann_train_epoch_incremental(ann, data);
  case FANN_TRAIN_BATCH: return fann_train_epoch_batch(ann, data);
  case FANN_TRAIN_RPROP: return fann_train_epoch_irpropm(ann, data);
  case FANN_TRAIN_QUICKPROP: return fann_train_epoch_quickprop(ann, data);
  case FANN_TRAIN_SARPROP: return fann_train_epoch_sarprop(ann, data);
  default: return 0.0f;
  }
}

void fann_train_on_data(struct fann *ann, struct fann_train_data *data, unsigned max_epochs,
                        unsigned epochs_between_reports, float desired_error) {
  // A set the network cannot train on ends training before any epoch, so the
  // measure left from earlier never counts as the goal.
  if (!check_training_set(ann, data, false)) return;
  if (epochs_between_reports > 0 && ann->callback == nullptr)
    printf("Max epochs %8d. Desired error: %.10f.\n", static_cast<int>(max_epochs),
           static_cast<double>(desired_error));
  for (unsigned i = 1; i <= max_epochs; ++i) {
    float error = fann_train_epoch(ann, data);
    // Judged on the counters this epoch left, before a callback gets the chance to change them.
    bool reached = fann_desired_error_reached(ann, desired_error) == 0;
    // With 100 epochs and a report interval of 30, reports come at 1, 30, 60, 90 and 100, and also
    // when the goal is reached. An interval of 0 silences them and the callback too.
    if (epochs_between_reports > 0 &&
        (i % epochs_between_reports == 0 || i == max_epochs || i == 1 || reached)) {
      // A callback replaces the printed line, and its return of -1 ends training early.
      if (ann->callback == nullptr) {
        printf("Epochs     %8d. Current error: %.10f. Bit fail %d.\n", static_cast<int>(i),
               static_cast<double>(error), static_cast<int>(ann->bit_fail_count));
      } else if (ann->callback(ann, data, max_epochs, epochs_between_reports, desired_error, i) ==
                 -1) {
        break;
      }
    }
    if (reached) break;
  }
}

void fann_train_on_file(struct fann *ann, const char *filename, unsigned max_epochs,
                        unsigned epochs_between_reports, float desired_error) {
  // The set belongs to this function and is released after training; a file that gives no set
  // leaves the network untouched.
  fann_train_data *data = fann_read_train_from_file(filename);
  if (data == nullptr) return;
  fann_train_on_data(ann, data, max_epochs, epochs_between_reports, desired_error);
  fann_destroy_train(data);
}

float fann_test_data(struct fann *ann, struct fann_train_data *data) {
  // An empty set is accepted here and gives 0. A size mismatch returns before the reset, so the
  // earlier counters survive.
  if (!check_training_set(ann, data, true)) return 0.0f;
  fann_reset_MSE(ann);
  for (unsigned i = 0; i < data->num_data; ++i) fann_test(ann, data->input[i], data->output[i]);
  return fann_get_MSE(ann);
}

// ---------------------------------------------------------------------------
// Neuron access

struct fann_layer *fann_get_layer(struct fann *ann, int layer) {
  // Layer 0 is refused along with negative numbers, so the input layer cannot be reached through
  // these accessors.
  if (layer <= 0 || layer >= static_cast<int>(ann->layer_end - ann->layer_begin)) {
    fann_error(ann, FANN_E_INDEX_OUT_OF_BOUND, layer);
    return nullptr;
  }
  return ann->layer_begin + layer;
}

struct fann_neuron *fann_get_neuron_layer(struct fann *ann, struct fann_layer *layer, int neuron) {
  if (neuron < 0 || neuron >= static_cast<int>(layer->neuron_end - layer->neuron_begin)) {
    fann_error(ann, FANN_E_INDEX_OUT_OF_BOUND, neuron);
    return nullptr;
  }
  return layer->neuron_begin + neuron;
}

struct fann_neuron *fann_get_neuron(struct fann *ann, unsigned layer, int neuron) {
  // A negative layer passed as unsigned turns negative again in this cast and is then rejected by
  // the range check.
  fann_layer *l = fann_get_layer(ann, static_cast<int>(layer));
  if (l == nullptr) return nullptr;
  return fann_get_neuron_layer(ann, l, neuron);
}

int fann_get_activation_function(struct fann *ann, int layer, int neuron) {
  fann_neuron *n = fann_get_neuron(ann, static_cast<unsigned>(layer), neuron);
  return n == nullptr ? -1 : static_cast<int>(n->activation_function);
}

float fann_get_activation_steepness(struct fann *ann, int layer, int neuron) {
  fann_neuron *n = fann_get_neuron(ann, static_cast<unsigned>(layer), neuron);
  return n == nullptr ? -1.0f : n->activation_steepness;
}

void fann_set_activation_function(struct fann *ann, unsigned activation_function, int layer,
                                  int neuron) {
  fann_neuron *n = fann_get_neuron(ann, static_cast<unsigned>(layer), neuron);
  // A bad position has already been reported by the lookup, and the setter then changes nothing.
  if (n != nullptr) n->activation_function = activation_function;
}

void fann_set_activation_steepness(struct fann *ann, float steepness, int layer, int neuron) {
  fann_neuron *n = fann_get_neuron(ann, static_cast<unsigned>(layer), neuron);
  if (n != nullptr) n->activation_steepness = steepness;
}

namespace {

// Covers the layers from begin up to but not including end; an empty range changes nothing, as for
// the hidden setters on a network without hidden layers.
void set_function_range(fann_layer *begin, fann_layer *end, unsigned f) {
  for (fann_layer *l = begin; l < end; ++l)
    for (fann_neuron *n = l->neuron_begin; n != l->neuron_end; ++n) n->activation_function = f;
}

void set_steepness_range(fann_layer *begin, fann_layer *end, float s) {
  for (fann_layer *l = begin; l < end; ++l)
    for (fann_neuron *n = l->neuron_begin; n != l->neuron_end; ++n) n->activation_steepness = s;
}

}  // namespace

void fann_set_activation_function_layer(struct fann *ann, unsigned activation_function,
                                        int layer) {
  fann_layer *l = fann_get_layer(ann, layer);
  if (l != nullptr) set_function_range(l, l + 1, activation_function);
}

void fann_set_activation_steepness_layer(struct fann *ann, float steepness, int layer) {
  fann_layer *l = fann_get_layer(ann, layer);
  if (l != nullptr) set_steepness_range(l, l + 1, steepness);
}

void fann_set_activation_function_hidden(struct fann *ann, unsigned activation_function) {
  set_function_range(ann->layer_begin + 1, ann->layer_end - 1, activation_function);
}

void fann_set_activation_steepness_hidden(struct fann *ann, float steepness) {
  set_steepness_range(ann->layer_begin + 1, ann->layer_end - 1, steepness);
}

void fann_set_activation_function_output(struct fann *ann, unsigned activation_function) {
  set_function_range(ann->layer_end - 1, ann->layer_end, activation_function);
}

void fann_set_activation_steepness_output(struct fann *ann, float steepness) {
  set_steepness_range(ann->layer_end - 1, ann->layer_end, steepness);
}

// ---------------------------------------------------------------------------
// Parameter accessors

#define FANN_ACCESSORS(type, field)                                                   \
  type fann_get_##field(struct fann *ann) { return ann->field; }                      \
  void fann_set_##field(struct fann *ann, type value) { ann->field = value; }

// Each line makes a getter and a setter that stores the value unchecked. A new training_algorithm
// or rprop_delta_zero does not reset steps already stored; that takes a call to
// fann_clear_train_arrays.
FANN_ACCESSORS(unsigned, training_algorithm)
FANN_ACCESSORS(float, learning_rate)
FANN_ACCESSORS(float, learning_momentum)
FANN_ACCESSORS(unsigned, train_error_function)
FANN_ACCESSORS(unsigned, train_stop_function)
FANN_ACCESSORS(float, bit_fail_limit)
FANN_ACCESSORS(float, quickprop_decay)
FANN_ACCESSORS(float, quickprop_mu)
FANN_ACCESSORS(float, rprop_increase_factor)
FANN_ACCESSORS(float, rprop_decrease_factor)
FANN_ACCESSORS(float, rprop_delta_min)
FANN_ACCESSORS(float, rprop_delta_max)
FANN_ACCESSORS(float, rprop_delta_zero)
FANN_ACCESSORS(float, sarprop_weight_decay_shift)
FANN_ACCESSORS(float, sarprop_step_error_threshold_factor)
FANN_ACCESSORS(float, sarprop_step_error_shift)
FANN_ACCESSORS(float, sarprop_temperature)
FANN_ACCESSORS(fann_callback_type, callback)

#undef FANN_ACCESSORS
