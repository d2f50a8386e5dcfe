/*
 * Builds, copies, runs, re-weights and prints feed-forward neural networks held in a fann struct.
 * The neurons of a network sit in one block, layer after layer, and each neuron owns a range of
 * slots in the parallel arrays weights and connections. Construction has a strict order: layer
 * sizes first, then the neuron block, then the slot ranges and their total, then the slot arrays,
 * and the weights last. fann_run walks the layers front to back, reading values that earlier
 * layers have just written, and leaves the result in a buffer the network owns. Allocation
 * failures are mostly passed along through error_number, which the builders test after each
 * allocation step before going on.
 */
#include "math/fann/fann.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

// Indexed by the numeric activation id, so the order must follow the enum. fann_print_parameters
// guards its lookup with the literal 21, which has to change together with this size.
const char *const FANN_ACTIVATIONFUNC_NAMES[21] = {
    "FANN_LINEAR",        "FANN_THRESHOLD",
    "FANN_THRESHOLD_SYMMETRIC", "FANN_SIGMOID",
    "FANN_SIGMOID_STEPWISE", "FANN_SIGMOID_SYMMETRIC",
    "FANN_SIGMOID_SYMMETRIC_STEPWISE", "FANN_GAUSSIAN",
    "FANN_GAUSSIAN_SYMMETRIC", "FANN_GAUSSIAN_STEPWISE",
    "FANN_ELLIOT",        "FANN_ELLIOT_SYMMETRIC",
    "FANN_LINEAR_PIECE",  "FANN_LINEAR_PIECE_SYMMETRIC",
    "FANN_SIN_SYMMETRIC", "FANN_COS_SYMMETRIC",
    "FANN_SIN",           "FANN_COS",
    "FANN_SOFTMAX",       "FANN_RELU",
    "FANN_LEAKY_RELU"};
// Position is the numeric value of training_algorithm; fann_print_parameters checks for less than
// 5 before it looks a name up.
const char *const FANN_TRAIN_NAMES[5] = {"FANN_TRAIN_INCREMENTAL", "FANN_TRAIN_BATCH",
                                         "FANN_TRAIN_RPROP", "FANN_TRAIN_QUICKPROP",
                                         "FANN_TRAIN_SARPROP"};
const char *const FANN_ERRORFUNC_NAMES[2] = {"FANN_ERRORFUNC_LINEAR", "FANN_ERRORFUNC_TANH"};
const char *const FANN_STOPFUNC_NAMES[2] = {"FANN_STOPFUNC_MSE", "FANN_STOPFUNC_BIT"};
const char *const FANN_NETTYPE_NAMES[2] = {"FANN_NETTYPE_LAYER", "FANN_NETTYPE_SHORTCUT"};

// Masks to 15 bits, so the result is 0 to 32767 whatever RAND_MAX is (the C standard guarantees at
// least 32767). random_weight and random_index divide by 32768 and depend on this range.
int fann_rand() { return rand() & 0x7FFF; }

// Reseeds the rand() sequence shared by the whole process. The clock counts in seconds on common
// platforms, so two runs started within the same second draw the same weights.
void fann_seed_rand() { srand(static_cast<unsigned>(time(nullptr))); }

bool is_softmax(unsigned activation_function) { return activation_function == FANN_SOFTMAX; }

// ---------------------------------------------------------------------------
// Activation values

namespace {

// Piecewise linear curve through the six knots (v, r), with constant low and high outside them.
// With the kStepV4 and kStepR4 tables, x = 1.0 falls between 0.5493 and 1.4722 and gives 0.75 +
// 0.2 * 0.4507 / 0.9229, about 0.848. The knots in v must ascend strictly, or the division breaks.
float stepwise(const float *v, const float *r, float low, float high, float x) {
  // The outer values are not the end knots: just below v[0] the first table yields 0 while at v[0]
  // it yields 0.005, so the curve has a small jump at both ends.
  if (x < v[0]) return low;
  if (x >= v[5]) return high;
  for (int j = 0; j < 5; ++j)
    if (x < v[j + 1]) return r[j] + (r[j + 1] - r[j]) * (x - v[j]) / (v[j + 1] - v[j]);
  // Reached only when x is NaN, because each comparison above is then false; other values below
  // v[5] are caught by the loop at the latest with j = 4.
  return high;
}

// Knots on the curve 1 / (1 + exp(-2x)): at x = 0.5493 it is 0.75, at 1.4722 it is 0.95. Each V
// table belongs to the R table of the same number, entry by entry.
const float kStepV4[6] = {-2.6466525f, -1.4722195f, -0.54930615f, 0.54930615f, 1.4722193f, 2.6466529f};
const float kStepR4[6] = {0.005f, 0.05f, 0.25f, 0.75f, 0.95f, 0.995f};
// Knots on tanh(x), which equals 0.5 at 0.5493 and 0.9 at 1.4722. The outputs run from -0.99 to
// 0.99, so callers pair them with the outer values -1 and 1.
const float kStepV6[6] = {-2.6466529f, -1.4722193f, -0.54930615f, 0.54930615f, 1.4722193f, 2.6466529f};
const float kStepR6[6] = {-0.99f, -0.9f, -0.5f, 0.5f, 0.9f, 0.99f};

}  // namespace

// Applies activation f to a sum that is already multiplied by the steepness. An id without a case
// returns the argument unchanged, and fann_run passes the neuron's present value there, so such a
// neuron keeps what it had.
float fann_activation_value(unsigned f, float x, float unchanged) {
  switch (f) {
  case FANN_LINEAR: return x;
  case FANN_THRESHOLD: return x < 0 ? 0.0f : 1.0f;
  case FANN_THRESHOLD_SYMMETRIC: return x < 0 ? -1.0f : 1.0f;
  // The factor 2 in the exponent makes this the counterpart of the symmetric form below, which
  // equals tanh(x): symmetric = 2 * sigmoid - 1. At x = 0 they give 0.5 and 0.
  case FANN_SIGMOID: return 1.0f / (1.0f + expf(-2.0f * x));
  case FANN_SIGMOID_STEPWISE: return stepwise(kStepV4, kStepR4, 0.0f, 1.0f, x);
  case FANN_SIGMOID_SYMMETRIC: return 2.0f / (1.0f + expf(-2.0f * x)) - 1.0f;
  case FANN_SIGMOID_SYMMETRIC_STEPWISE: return stepwise(kStepV6, kStepR6, -1.0f, 1.0f, x);
  case FANN_GAUSSIAN: return expf(-x * x);
  case FANN_GAUSSIAN_SYMMETRIC: return 2.0f * expf(-x * x) - 1.0f;
  case FANN_GAUSSIAN_STEPWISE: return 0.0f;
  case FANN_ELLIOT: return 0.5f * x / (1.0f + fabsf(x)) + 0.5f;
  case FANN_ELLIOT_SYMMETRIC: return x / (1.0f + fabsf(x));
  case FANN_LINEAR_PIECE: return x < 0 ? 0.0f : (x > 1 ? 1.0f : x);
  case FANN_LINEAR_PIECE_SYMMETRIC: return x < -1 ? -1.0f : (x > 1 ? 1.0f : x);
  case FANN_SIN_SYMMETRIC: return sinf(x);
  case FANN_COS_SYMMETRIC: return cosf(x);
  case FANN_SIN: return sinf(x) / 2.0f + 0.5f;
  case FANN_COS: return cosf(x) / 2.0f + 0.5f;
  // Only the numerator of softmax. A single neuron cannot know its layer's total, so fann_run does
  // the division once the whole layer has been summed.
  case FANN_SOFTMAX: return expf(x);
  case FANN_RELU: return x > 0 ? x : 0.0f;
  case FANN_LEAKY_RELU: return x > 0 ? x : x / 100.0f;
  default: return unchanged;
  }
}

// ---------------------------------------------------------------------------
// Allocation

void fann_set_layer_size(struct fann_layer *layer, unsigned size) {
  // Before the neuron block exists, a layer stores its size as a number inside neuron_end, and the
  // null neuron_begin marks that state. neuron_end must not be dereferenced until
  // fann_allocate_neurons has turned both fields into real pointers.
  layer->neuron_begin = nullptr;
  layer->neuron_end = reinterpret_cast<fann_neuron *>(static_cast<uintptr_t>(size));
}

unsigned fann_layer_size(const struct fann_layer *layer) {
  // Reads the size in either state: the number stored by fann_set_layer_size, or the distance
  // between real pointers. The count covers all records of the layer, including a trailing bias
  // record where there is one.
  if (layer->neuron_begin == nullptr)
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(layer->neuron_end));
  return static_cast<unsigned>(layer->neuron_end - layer->neuron_begin);
}

// Creates the struct with default training settings and an array of empty layers, but no neurons
// or connections. Fewer than two layers yields nullptr with no error reported here; the array
// builders test for that themselves first and do report it.
struct fann *fann_allocate_structure(unsigned num_layers) {
  if (num_layers < 2) return nullptr;
  // Zeroed memory matters: fann_destroy frees each array pointer, so those not yet allocated must
  // be null when a later step fails.
  fann *ann = static_cast<fann *>(calloc(1, sizeof(fann)));
  if (ann == nullptr) {
    fann_error(nullptr, FANN_E_ALLOCATE);
    return nullptr;
  }
  fann_init_error_data(ann);
  ann->learning_rate = 0.7f;
  ann->learning_momentum = 0.0f;
  ann->network_type = FANN_NETTYPE_LAYER;
  ann->training_algorithm = FANN_TRAIN_RPROP;
  ann->bit_fail_limit = 0.35f;
  ann->train_error_function = FANN_ERRORFUNC_TANH;
  ann->train_stop_function = FANN_STOPFUNC_MSE;
  ann->cascade_output_change_fraction = 0.01f;
  ann->cascade_output_stagnation_epochs = 12;
  ann->cascade_candidate_change_fraction = 0.01f;
  ann->cascade_candidate_stagnation_epochs = 12;
  ann->cascade_candidate_limit = 1000.0f;
  ann->cascade_weight_multiplier = 0.4f;
  ann->cascade_max_out_epochs = 150;
  ann->cascade_max_cand_epochs = 150;
  ann->cascade_min_out_epochs = 50;
  ann->cascade_min_cand_epochs = 50;
  ann->cascade_num_candidate_groups = 2;
  ann->quickprop_decay = -0.0001f;
  ann->quickprop_mu = 1.75f;
  ann->rprop_increase_factor = 1.2f;
  ann->rprop_decrease_factor = 0.5f;
  ann->rprop_delta_min = 0.0f;
  ann->rprop_delta_max = 50.0f;
  ann->rprop_delta_zero = 0.1f;
  ann->sarprop_weight_decay_shift = -6.644f;
  ann->sarprop_step_error_threshold_factor = 0.1f;
  ann->sarprop_step_error_shift = 1.385f;
  ann->sarprop_temperature = 0.015f;
  ann->sarprop_epoch = 0;

  // Activation ids that index FANN_ACTIVATIONFUNC_NAMES, so the entry 3 prints as FANN_SIGMOID.
  // Both arrays go to the heap because fann_destroy and fann_copy free them.
  static const unsigned kFunctions[10] = {3, 5, 7, 8, 10, 11, 14, 15, 16, 17};
  static const float kSteepnesses[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  ann->cascade_activation_functions = static_cast<unsigned *>(malloc(sizeof kFunctions));
  ann->cascade_activation_steepnesses = static_cast<float *>(malloc(sizeof kSteepnesses));
  ann->layer_begin = static_cast<fann_layer *>(calloc(num_layers, sizeof(fann_layer)));
  if (ann->cascade_activation_functions == nullptr ||
      ann->cascade_activation_steepnesses == nullptr || ann->layer_begin == nullptr) {
    // The error goes to a null network because this one is destroyed on the next line.
    // fann_destroy copes with layer_end still being null, since the zeroed first layer has no
    // neuron block to free.
    fann_error(nullptr, FANN_E_ALLOCATE);
    fann_destroy(ann);
    return nullptr;
  }
  memcpy(ann->cascade_activation_functions, kFunctions, sizeof kFunctions);
  memcpy(ann->cascade_activation_steepnesses, kSteepnesses, sizeof kSteepnesses);
  ann->cascade_activation_functions_count = 10;
  ann->cascade_activation_steepnesses_count = 4;
  // Set only after the allocations succeeded. Loops over the layers run from layer_begin to
  // layer_end, so both must describe the same array.
  ann->layer_end = ann->layer_begin + num_layers;
  return ann;
}

// Turns the sizes stored in the layers into slices of one zeroed block. Failure is reported only
// through the error set on ann, so callers must test error_number before they touch a neuron.
void fann_allocate_neurons(struct fann *ann) {
  unsigned total = 0;
  for (fann_layer *l = ann->layer_begin; l != ann->layer_end; ++l) total += fann_layer_size(l);
  ann->total_neurons = total;
  // At least one record is requested, so a null result can only mean failure. Zeroing also gives
  // input and bias records an empty connection range, which the code elsewhere treats as having no
  // senders.
  fann_neuron *neurons =
      static_cast<fann_neuron *>(calloc(total > 0 ? total : 1, sizeof(fann_neuron)));
  if (neurons == nullptr) {
    fann_error(ann, FANN_E_ALLOCATE);
    return;
  }
  ann->total_neurons_allocated = total;
  fann_neuron *p = neurons;
  for (fann_layer *l = ann->layer_begin; l != ann->layer_end; ++l) {
    // The size has to be read before neuron_begin is overwritten, because a non-null neuron_begin
    // makes fann_layer_size subtract pointers instead.
    unsigned n = fann_layer_size(l);
    // The first layer's neuron_begin is the start of the whole block, and that is the pointer
    // fann_destroy frees. Layers stay contiguous, so a neuron's index is its distance from that
    // start.
    l->neuron_begin = p;
    p += n;
    l->neuron_end = p;
  }
  // Sized by the records of the last layer, which in a layered network is num_output + 1 because
  // of the bias record. fann_copy copies this same number of floats.
  unsigned last = fann_layer_size(ann->layer_end - 1);
  ann->output = static_cast<float *>(calloc(last > 0 ? last : 1, sizeof(float)));
  if (ann->output == nullptr) fann_error(ann, FANN_E_ALLOCATE);
}

// Needs total_connections to be final. weights[k] and connections[k] describe the same slot k, and
// the zeroed connections matter to the sparse builder, which takes a null sender to mean a free
// slot.
void fann_allocate_connections(struct fann *ann) {
  size_t n = ann->total_connections > 0 ? ann->total_connections : 1;
  ann->weights = static_cast<float *>(calloc(n, sizeof(float)));
  ann->connections = static_cast<fann_neuron **>(calloc(n, sizeof(fann_neuron *)));
  if (ann->weights == nullptr || ann->connections == nullptr) {
    fann_error(ann, FANN_E_ALLOCATE);
    return;
  }
  ann->total_connections_allocated = ann->total_connections;
}

// Gives the network eight scaling arrays with neutral contents, replacing any it had. Returns 0 on
// success; on failure it destroys ann itself and returns 1, so the caller must neither use nor
// destroy the network afterwards.
int fann_allocate_scale(struct fann *ann) {
  float **arrays[8] = {&ann->scale_mean_in,  &ann->scale_deviation_in,  &ann->scale_new_min_in,
                       &ann->scale_factor_in, &ann->scale_mean_out, &ann->scale_deviation_out,
                       &ann->scale_new_min_out, &ann->scale_factor_out};
  const float fill[4] = {0.0f, 1.0f, -1.0f, 1.0f};
  for (int a = 0; a < 8; ++a) {
    // The first four arrays are per input and the last four per output, so num_input and
    // num_output must be set before the call.
    unsigned n = a < 4 ? ann->num_input : ann->num_output;
    float *p = static_cast<float *>(malloc((n > 0 ? n : 1) * sizeof(float)));
    if (p == nullptr) {
      fann_error(nullptr, FANN_E_ALLOCATE);
      fann_destroy(ann);
      return 1;
    }
    // Both groups list their arrays in the same order, so a % 4 picks the start value: mean 0,
    // deviation 1, new minimum -1, factor 1. For instance a = 6 is scale_new_min_out and gets
    // fill[2] = -1.
    for (unsigned i = 0; i < n; ++i) p[i] = fill[a % 4];
    // The old array is released only once its replacement exists. Freeing a null pointer is a
    // no-op, so a first call takes the same path.
    free(*arrays[a]);
    *arrays[a] = p;
  }
  return 0;
}

// Releases a network in any stage of construction and accepts null. user_data and error_log are
// left alone, and a copy made by fann_copy shares both with its original.
void fann_destroy(struct fann *ann) {
  if (ann == nullptr) return;
  free(ann->weights);
  free(ann->connections);
  // While a layer still holds a stored size, its neuron_begin is null and there is no block to
  // free. This must run before layer_begin is freed, since the pointer is read from there.
  if (ann->layer_begin != nullptr && ann->layer_begin != ann->layer_end &&
      ann->layer_begin->neuron_begin != nullptr)
    free(ann->layer_begin->neuron_begin);
  free(ann->layer_begin);
  free(ann->output);
  free(ann->train_errors);
  free(ann->train_slopes);
  free(ann->previous_train_slopes);
  free(ann->previous_steps);
  free(ann->previous_weight_deltas);
  free(ann->error_string);
  free(ann->cascade_activation_functions);
  free(ann->cascade_activation_steepnesses);
  free(ann->cascade_candidate_scores);
  free(ann->scale_mean_in);
  free(ann->scale_deviation_in);
  free(ann->scale_new_min_in);
  free(ann->scale_factor_in);
  free(ann->scale_mean_out);
  free(ann->scale_deviation_out);
  free(ann->scale_new_min_out);
  free(ann->scale_factor_out);
  free(ann);
}

unsigned fann_get_num_input(struct fann *ann) { return ann->num_input; }
unsigned fann_get_num_output(struct fann *ann) { return ann->num_output; }

// ---------------------------------------------------------------------------
// Forward pass

namespace {

// Input values read from the neuron records, or from a contiguous copy.
struct NeuronValues {
  const fann_neuron *n;
  float operator()(unsigned i) const { return n[i].value; }
#if defined(__SSE2__)
  __m128 load4(unsigned i) const {
    return _mm_setr_ps(n[i].value, n[i + 1].value, n[i + 2].value, n[i + 3].value);
  }
#endif
};

// Offers the same two accessors as NeuronValues, so the templates below compile for either source.
// Its load4 is a single unaligned load, needed because groups start at n mod 4 and not at a
// multiple of four.
struct PackedValues {
  const float *v;
  float operator()(unsigned i) const { return v[i]; }
#if defined(__SSE2__)
  __m128 load4(unsigned i) const { return _mm_loadu_ps(v + i); }
#endif
};

// Weighted sum in the fixed order: the n mod 4 leading products from the last
// one down to the first, then groups of four, each summed left to right.
template <typename Values>
inline float dot_positional(const float *w, const Values &in, unsigned n) {
  // Example for n = 6: r = 2, so products 1 and 0 are added first, then the group 2 to 5 as one
  // partial sum. Float addition is not associative, so another order could change the last bits of
  // a result.
  unsigned r = n & 3u;
  float s = 0.0f;
  switch (r) {
  case 3: s += w[2] * in(2); /* fall through */
  case 2: s += w[1] * in(1); /* fall through */
  case 1: s += w[0] * in(0); /* fall through */
  default: break;
  }
  for (unsigned i = r; i < n; i += 4)
    s += w[i] * in(i) + w[i + 1] * in(i + 1) + w[i + 2] * in(i + 2) +
         w[i + 3] * in(i + 3);
  return s;
}

// Four neurons of equal input count whose weight rows follow each other;
// each sum keeps the order of dot_positional (the four sums are carried side
// by side in one vector, every operation the same as in the scalar order).
template <typename Values>
inline void dot_positional4(const float *w, const Values &in, unsigned n, float *out) {
  // The four rows are n floats apart with no gap; positional_layer verifies this before it calls.
  const float *w0 = w, *w1 = w + n, *w2 = w + 2 * n, *w3 = w + 3 * n;
  const unsigned r = n & 3u;
#if defined(__SSE2__)
  __m128 s = _mm_setzero_ps();
  // Counts k from r - 1 down to 0, the same sequence as the fall-through switch in dot_positional.
  // Lane j of s belongs to neuron j throughout.
  for (unsigned k = r; k-- > 0;) {
    __m128 col = _mm_setr_ps(w0[k], w1[k], w2[k], w3[k]);
    s = _mm_add_ps(s, _mm_mul_ps(col, _mm_set1_ps(in(k))));
  }
  for (unsigned i = r; i < n; i += 4) {
    __m128 v = in.load4(i);
    __m128 p0 = _mm_mul_ps(_mm_loadu_ps(w0 + i), v);
    __m128 p1 = _mm_mul_ps(_mm_loadu_ps(w1 + i), v);
    __m128 p2 = _mm_mul_ps(_mm_loadu_ps(w2 + i), v);
    __m128 p3 = _mm_mul_ps(_mm_loadu_ps(w3 + i), v);
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3);  // p_k now holds product k of each neuron
    // The nesting follows ((p0 + p1) + p2) + p3, added to s last, exactly as the scalar expression
    // groups it. Rearranging it into a balanced tree would alter the rounding.
    s = _mm_add_ps(s, _mm_add_ps(_mm_add_ps(_mm_add_ps(p0, p1), p2), p3));
  }
  _mm_storeu_ps(out, s);
#else
  float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
  for (unsigned k = r; k-- > 0;) {
    float v = in(k);
    s0 += w0[k] * v;
    s1 += w1[k] * v;
    s2 += w2[k] * v;
    s3 += w3[k] * v;
  }
  for (unsigned i = r; i < n; i += 4) {
    float a = in(i), b = in(i + 1), c = in(i + 2), d = in(i + 3);
    s0 += w0[i] * a + w0[i + 1] * b + w0[i + 2] * c + w0[i + 3] * d;
    s1 += w1[i] * a + w1[i + 1] * b + w1[i + 2] * c + w1[i + 3] * d;
    s2 += w2[i] * a + w2[i + 1] * b + w2[i + 2] * c + w2[i + 3] * d;
    s3 += w3[i] * a + w3[i + 1] * b + w3[i + 2] * c + w3[i + 3] * d;
  }
  out[0] = s0;
  out[1] = s1;
  out[2] = s2;
  out[3] = s3;
#endif
}

// Same summing order as dot_positional, but each weight finds its sender through a pointer,
// because in a sparse network the slot position says nothing about which neuron is read.
inline float dot_sparse(const float *w, fann_neuron *const *src, unsigned n) {
  unsigned r = n & 3u;
  float s = 0.0f;
  switch (r) {
  case 3: s += w[2] * src[2]->value; /* fall through */
  case 2: s += w[1] * src[1]->value; /* fall through */
  case 1: s += w[0] * src[0]->value; /* fall through */
  default: break;
  }
  for (unsigned i = r; i < n; i += 4)
    s += w[i] * src[i]->value + w[i + 1] * src[i + 1]->value + w[i + 2] * src[i + 2]->value +
         w[i + 3] * src[i + 3]->value;
  return s;
}

// Stores the scaled sum and, for a non-softmax neuron, its value.
inline void finish_neuron(fann_neuron *neuron, float raw, float &max_sum, bool &softmax,
                          unsigned &last_function) {
  // The sum is stored scaled but not clamped. Only the value passed to the activation is limited,
  // to a range of 150 / steepness, which for a steepness of 0.5 is -300 to 300.
  float steep = neuron->activation_steepness;
  float x = raw * steep;
  neuron->sum = x;
  unsigned f = neuron->activation_function;
  last_function = f;
  if (f == FANN_SOFTMAX) {
    // Written as a negated comparison so that a NaN sum also replaces the maximum; with x >
    // max_sum it would be passed over.
    if (!(max_sum > x)) max_sum = x;
    softmax = true;
    // The value stays stale here on purpose: softmax needs the maximum of the whole layer, and
    // fann_run fills the values in afterwards.
    return;
  }
  float bound = 150.0f / steep;
  if (x > bound)
    x = bound;
  else if (x < -bound)
    x = -bound;
  neuron->value = fann_activation_value(f, x, neuron->value);
}

}  // namespace

namespace {

// Computes one layer's sums and non-softmax values from the neurons it reads
// by position.
template <typename Values>
void positional_layer(fann_neuron *begin, fann_neuron *end, const float *weights,
                      const Values &in, float &max_sum, bool &softmax, unsigned &last_function) {
  for (fann_neuron *neuron = begin; neuron != end;) {
    unsigned fc = neuron->first_connection, n = neuron->last_connection - fc;
    // No incoming slots marks a bias, whose value is constantly 1. Returning early also keeps it
    // out of max_sum and last_function.
    if (n == 0) {
      neuron->value = 1.0f;
      ++neuron;
      continue;
    }
    // Takes four neurons together only if each has n slots and the rows follow one another in
    // weights. A layer of five neurons and a bias runs as one group of four, one single neuron and
    // the bias; with three neurons and a bias the test fails on the bias, whose count is 0.
    if (end - neuron >= 4 && neuron[1].first_connection == fc + n &&
        neuron[1].last_connection - neuron[1].first_connection == n &&
        neuron[2].first_connection == fc + 2 * n &&
        neuron[2].last_connection - neuron[2].first_connection == n &&
        neuron[3].first_connection == fc + 3 * n &&
        neuron[3].last_connection - neuron[3].first_connection == n) {
      float sums[4];
      dot_positional4(weights + fc, in, n, sums);
      for (int k = 0; k < 4; ++k) finish_neuron(neuron + k, sums[k], max_sum, softmax, last_function);
      neuron += 4;
      continue;
    }
    finish_neuron(neuron, dot_positional(weights + fc, in, n), max_sum, softmax, last_function);
    ++neuron;
  }
}

// Neurons a layer reads by position whose values are copied to the stack.
const unsigned kPackedValues = 1024;

}  // namespace

// Runs the network on num_input floats. The returned array belongs to ann, holds num_output
// values, and is overwritten by the next run and released by fann_destroy, so callers that keep
// results must copy them.
float *fann_run(struct fann *ann, const float *input) {
  fann_neuron *const first = ann->layer_begin->neuron_begin;
  const unsigned num_input = ann->num_input;
  // Inputs are written straight into the records of the first layer. Its last record is the bias,
  // which is set to 1 on each run, since the layer loop below starts at the second layer.
  for (unsigned i = 0; i < num_input; ++i) first[i].value = input[i];
  (ann->layer_begin->neuron_end - 1)->value = 1.0f;

  // For a fully connected network the connections array is not consulted: slot k of a neuron
  // belongs to record k of the range it reads. The builders lay out full networks in exactly this
  // order, and code that changes connections alone would not affect the result.
  const bool positional = ann->connection_rate >= 1.0f;
  const bool shortcut = ann->network_type == FANN_NETTYPE_SHORTCUT;
  const float *weights = ann->weights;
  fann_neuron **connections = ann->connections;
  float packed[kPackedValues];

  for (fann_layer *layer = ann->layer_begin + 1; layer != ann->layer_end; ++layer) {
    fann_neuron *begin = layer->neuron_begin, *end = layer->neuron_end;
    if (begin == end) continue;
    float max_sum = -1000.0f;
    bool softmax = false;
    unsigned last_function = FANN_SOFTMAX;

    if (positional) {
      // A shortcut neuron reads every record before its own layer, starting at the input layer; a
      // layered one reads just the preceding layer with its bias. Either range ends before begin,
      // so values written in this layer are never read back within it.
      const fann_neuron *in = shortcut ? first : (layer - 1)->neuron_begin;
      const fann_neuron *in_end = shortcut ? begin : (layer - 1)->neuron_end;
      const size_t count = static_cast<size_t>(in_end - in);
      // The values are copied once per layer, so each weight row is multiplied with adjacent
      // floats and not with fields spread over neuron records. Larger ranges read the records
      // directly, which keeps the stack buffer at a fixed 1024 floats.
      if (count <= kPackedValues) {
        for (size_t i = 0; i < count; ++i) packed[i] = in[i].value;
        positional_layer(begin, end, weights, PackedValues{packed}, max_sum, softmax,
                         last_function);
      } else {
        positional_layer(begin, end, weights, NeuronValues{in}, max_sum, softmax, last_function);
      }
    } else {
      for (fann_neuron *neuron = begin; neuron != end; ++neuron) {
        unsigned fc = neuron->first_connection, n = neuron->last_connection - fc;
        if (n == 0) {
          neuron->value = 1.0f;
          continue;
        }
        finish_neuron(neuron, dot_sparse(weights + fc, connections + fc, n), max_sum, softmax,
                      last_function);
      }
    }

    if (softmax) {
      // Subtracting the largest sum before expf keeps the exponents of the softmax neurons at or
      // below 0, which avoids overflow, and the common factor cancels in the division. Sums of
      // 1000 and 999 become 0 and -1, hence 1 and about 0.368, where expf(1000) would be infinite.
      const float m = max_sum;
      double total = 0.0;
      for (fann_neuron *neuron = begin; neuron != end; ++neuron) {
        if (neuron->activation_function != FANN_SOFTMAX) fann_error(ann, FANN_E_USE_ACTIVATION);
        float v = fann_activation_value(last_function, neuron->sum - m, neuron->value);
        neuron->value = v;
        total += v;
      }
      const double scale = 1.0 / total;
      for (fann_neuron *neuron = begin; neuron != end; ++neuron)
        neuron->value = static_cast<float>(neuron->value * scale);
    }
  }

  // The first num_output records of the last layer are the outputs; a bias record behind them in a
  // layered network is left out.
  const fann_neuron *out = (ann->layer_end - 1)->neuron_begin;
  float *output = ann->output;
  const unsigned num_output = ann->num_output;
  for (unsigned i = 0; i < num_output; ++i) output[i] = out[i].value;
  return output;
}

// ---------------------------------------------------------------------------
// Construction

namespace {

// Maps a 15-bit draw to the range from min towards max. The fraction is at most 32767 / 32768, and
// a draw of 16384 gives the midpoint, which is 0 for -0.1 and 0.1.
inline float random_weight(float min, float max) {
  return min + (max - min) * static_cast<float>(fann_rand()) / 32768.0f;
}

// A random index 0 .. n - 1 as int(0.5 + (n - 1) * r / 32768). One draw of
// 15 bits reaches every index only up to 16385 neurons; larger layers take
// a 30-bit draw, or the highest indices could never be drawn and the fill
// loops waiting for them would not end.
inline unsigned random_index(unsigned n) {
  // Requires n >= 1, as n - 1 would wrap for 0. With n = 4 the largest draw gives int(0.5 +
  // 2.9999) = 3, so the result stays in range. The first and last index come up half as often as
  // the ones between: about 1/6 against 1/3 here. At n = 16386 the top value is int(16384.99997),
  // one short of the last index.
  if (n <= 16385)
    return static_cast<unsigned>(0.5 + (n - 1) * static_cast<double>(fann_rand()) / 32768.0);
  // Two draws form a number from 0 to 2^30 - 1, which is why the divisor below is 1073741824.
  double r = static_cast<double>(fann_rand()) * 32768.0 + fann_rand();
  unsigned i = static_cast<unsigned>(0.5 + (n - 1) * r / 1073741824.0);
  return i < n ? i : n - 1;
}

// The caller must pass num_layers further arguments of type unsigned; a missing one is undefined
// behaviour, since varargs carry no count. The va_list is consumed, so each wrapper calls va_end
// right after.
std::vector<unsigned> sizes_from_va(unsigned num_layers, va_list ap) {
  std::vector<unsigned> sizes(num_layers);
  for (unsigned i = 0; i < num_layers; ++i) sizes[i] = va_arg(ap, unsigned);
  return sizes;
}

}  // namespace

struct fann *fann_create_standard(unsigned num_layers, ...) {
  va_list ap;
  va_start(ap, num_layers);
  std::vector<unsigned> sizes = sizes_from_va(num_layers, ap);
  va_end(ap);
  return fann_create_sparse_array(1.0f, num_layers, sizes.data());
}

// A connection rate of 1 selects the full layout in the sparse builder, so standard and sparse
// networks share one construction path.
struct fann *fann_create_standard_array(unsigned num_layers, const unsigned *layers) {
  return fann_create_sparse_array(1.0f, num_layers, layers);
}

struct fann *fann_create_sparse(float connection_rate, unsigned num_layers, ...) {
  va_list ap;
  va_start(ap, num_layers);
  std::vector<unsigned> sizes = sizes_from_va(num_layers, ap);
  va_end(ap);
  return fann_create_sparse_array(connection_rate, num_layers, sizes.data());
}

struct fann *fann_create_shortcut(unsigned num_layers, ...) {
  va_list ap;
  va_start(ap, num_layers);
  std::vector<unsigned> sizes = sizes_from_va(num_layers, ap);
  va_end(ap);
  return fann_create_shortcut_array(num_layers, sizes.data());
}

// Builds a layered network in which each layer, the output layer included, ends in a bias record.
// It allocates the neurons, assigns slot ranges, allocates the slots, then picks senders and
// random weights. Returns nullptr when fewer than two layers are asked for or memory runs out.
struct fann *fann_create_sparse_array(float connection_rate, unsigned num_layers,
                                      const unsigned *layers) {
  if (num_layers < 2) {
    fann_error(nullptr, FANN_E_ALLOCATE);
    return nullptr;
  }
  fann *ann = fann_allocate_structure(num_layers);
  if (ann == nullptr) return nullptr;
  // Rates above 1 are treated as 1. The stored rate decides later whether fann_run reads by
  // position, so it must match the layout built here.
  if (connection_rate > 1.0f) connection_rate = 1.0f;
  ann->connection_rate = connection_rate;
  // One record more than the caller asked for, to hold the bias. num_input and num_output below
  // keep the plain counts.
  for (unsigned l = 0; l < num_layers; ++l) fann_set_layer_size(ann->layer_begin + l, layers[l] + 1);
  ann->num_input = layers[0];
  ann->num_output = layers[num_layers - 1];
  fann_allocate_neurons(ann);
  if (ann->error_number == FANN_E_ALLOCATE) {
    fann_destroy(ann);
    return nullptr;
  }

  const bool full = connection_rate >= 1.0f;
  unsigned total = 0;
  for (unsigned l = 1; l < num_layers; ++l) {
    unsigned n_in = layers[l - 1], n_out = layers[l];
    unsigned long long c;
    if (full) {
      // Each neuron gets one slot per sender plus one for the bias. A 2-3-1 network has 3 * 3 = 9
      // slots for the hidden layer and 4 * 1 = 4 for the output, 13 in all.
      c = static_cast<unsigned long long>(n_in + 1ull) * n_out;
    } else {
      double want = 0.5 + static_cast<double>(connection_rate) * n_in * n_out;
      unsigned long long m = n_in > n_out ? n_in : n_out;
      unsigned long long r = want > 0 ? static_cast<unsigned long long>(want) : 0;
      // The rate is only a target: there are at least max(n_in, n_out) slots besides the biases,
      // so that each sender can be used and each receiver has a sender. With rate 0.5, 4 senders
      // and 3 receivers, r = 6 and m = 4, so c = 6 + 3 = 9, under the cap of 15.
      c = (m > r ? m : r) + n_out;
      // Never more slots than distinct senders (the bias and n_in neurons).
      unsigned long long cap = static_cast<unsigned long long>(n_in + 1ull) * n_out;
      if (c > cap) c = cap;
    }
    fann_layer *layer = ann->layer_begin + l;
    for (unsigned i = 0; i < n_out; ++i) {
      fann_neuron *neuron = layer->neuron_begin + i;
      // Dividing after the multiplication spreads a remainder over the layer: 10 slots for 3
      // neurons start at 0, 3 and 6 and end at 10, giving 3, 3 and 4. The next neuron's start uses
      // the same formula as this one's end, so ranges meet without gaps.
      neuron->first_connection = total + static_cast<unsigned>(c * i / n_out);
      neuron->last_connection = total + static_cast<unsigned>(c * (i + 1) / n_out);
      neuron->activation_function = FANN_SIGMOID_STEPWISE;
      neuron->activation_steepness = 0.5f;
    }
    fann_neuron *bias = layer->neuron_end - 1;
    // An empty range is what makes fann_run treat this record as a bias. Placing it at the end of
    // the layer's slots keeps the ranges in ascending order.
    bias->first_connection = bias->last_connection = total + static_cast<unsigned>(c);
    total += static_cast<unsigned>(c);
  }
  ann->total_connections = total;
  fann_allocate_connections(ann);
  if (ann->error_number == FANN_E_ALLOCATE) {
    fann_destroy(ann);
    return nullptr;
  }

  for (unsigned l = 1; l < num_layers; ++l) {
    fann_layer *layer = ann->layer_begin + l, *prev = layer - 1;
    unsigned n_in = layers[l - 1], n_out = layers[l];
    if (full) {
      for (fann_neuron *neuron = layer->neuron_begin; neuron != layer->neuron_end; ++neuron)
        for (unsigned k = neuron->first_connection; k < neuron->last_connection; ++k) {
          ann->weights[k] = random_weight(-0.1f, 0.1f);
          // The senders are the previous layer's records in order, with the bias in the last slot.
          // fann_run relies on this order when it reads by position.
          ann->connections[k] = prev->neuron_begin + (k - neuron->first_connection);
        }
      continue;
    }
    fann_neuron *prev_bias = prev->neuron_end - 1;
    for (unsigned i = 0; i < n_out; ++i) {
      fann_neuron *neuron = layer->neuron_begin + i;
      // In a sparse network the bias takes the first slot of each neuron. There is always room,
      // because c is at least n_out and so each range holds at least one slot.
      ann->weights[neuron->first_connection] = random_weight(-0.1f, 0.1f);
      ann->connections[neuron->first_connection] = prev_bias;
    }
    // First pass: each sender is attached to one randomly chosen receiver, so no sender is left
    // without an outgoing connection.
    for (unsigned j = 0; j < n_in && n_out > 0; ++j) {
      fann_neuron *target;
      // Slots fill from the front, so a non-null last slot means the receiver is full and another
      // is drawn. The loop ends because the slots left after the biases number at least n_in, and
      // random_index can reach every receiver.
      do {
        target = layer->neuron_begin + random_index(n_out);
      } while (ann->connections[target->last_connection - 1] != nullptr);
      for (unsigned k = target->first_connection; k < target->last_connection; ++k)
        if (ann->connections[k] == nullptr) {
          ann->connections[k] = prev->neuron_begin + j;
          ann->weights[k] = random_weight(-0.1f, 0.1f);
          break;
        }
    }
    // Second pass: the slots still free get random senders, so the layer ends up with exactly c
    // connections.
    for (unsigned i = 0; i < n_out; ++i) {
      fann_neuron *neuron = layer->neuron_begin + i;
      for (unsigned k = neuron->first_connection; k < neuron->last_connection; ++k) {
        if (ann->connections[k] != nullptr) continue;
        fann_neuron *src;
        bool taken;
        // Draws again until the sender is new to this neuron. A range never exceeds n_in + 1 slots
        // thanks to the cap, and one of them is the bias, so an unused sender is left whenever a
        // slot is free.
        do {
          src = prev->neuron_begin + random_index(n_in);
          taken = false;
          for (unsigned e = neuron->first_connection; e < k; ++e)
            if (ann->connections[e] == src) taken = true;
        } while (taken);
        ann->connections[k] = src;
        ann->weights[k] = random_weight(-0.1f, 0.1f);
      }
    }
  }
  return ann;
}

// Builds a network in which each neuron is connected to all neurons of all earlier layers and to a
// single bias at the end of the input layer. Failures are handled as in the sparse builder, by
// returning nullptr.
struct fann *fann_create_shortcut_array(unsigned num_layers, const unsigned *layers) {
  if (num_layers < 2) {
    fann_error(nullptr, FANN_E_ALLOCATE);
    return nullptr;
  }
  fann *ann = fann_allocate_structure(num_layers);
  if (ann == nullptr) return nullptr;
  ann->connection_rate = 1.0f;
  ann->network_type = FANN_NETTYPE_SHORTCUT;
  // Only the input layer gets the extra bias record, so in later layers the record count equals
  // the neuron count.
  for (unsigned l = 0; l < num_layers; ++l)
    fann_set_layer_size(ann->layer_begin + l, layers[l] + (l == 0 ? 1 : 0));
  ann->num_input = layers[0];
  ann->num_output = layers[num_layers - 1];
  fann_allocate_neurons(ann);
  if (ann->error_number == FANN_E_ALLOCATE) {
    fann_destroy(ann);
    return nullptr;
  }
  unsigned total = 0;
  fann_neuron *first = ann->layer_begin->neuron_begin;
  for (fann_layer *layer = ann->layer_begin + 1; layer != ann->layer_end; ++layer) {
    // The number of records in all earlier layers, bias included, is the number of slots per
    // neuron. For 2-3-1 that is 3 for each hidden neuron and 6 for the output, 9 + 6 = 15 in
    // total.
    unsigned before = static_cast<unsigned>(layer->neuron_begin - first);
    for (fann_neuron *neuron = layer->neuron_begin; neuron != layer->neuron_end; ++neuron) {
      neuron->first_connection = total;
      total += before;
      neuron->last_connection = total;
      neuron->activation_function = FANN_SIGMOID_STEPWISE;
      neuron->activation_steepness = 0.5f;
    }
  }
  ann->total_connections = total;
  fann_allocate_connections(ann);
  if (ann->error_number == FANN_E_ALLOCATE) {
    fann_destroy(ann);
    return nullptr;
  }
  for (fann_layer *layer = ann->layer_begin + 1; layer != ann->layer_end; ++layer)
    for (fann_neuron *neuron = layer->neuron_begin; neuron != layer->neuron_end; ++neuron)
      for (unsigned k = neuron->first_connection; k < neuron->last_connection; ++k) {
        ann->weights[k] = random_weight(-0.1f, 0.1f);
        // Slot order follows the record order from the first input on, matching the range fann_run
        // reads for shortcut networks.
        ann->connections[k] = first + (k - neuron->first_connection);
      }
  return ann;
}

// ---------------------------------------------------------------------------
// Copying

namespace {

// Copies an optional array: a null source leaves *dst untouched and counts as success, so false
// can only mean that memory ran out. *dst must not own memory at that point, as it is overwritten.
template <typename T>
bool copy_array(T **dst, const T *src, size_t n) {
  if (src == nullptr) return true;
  *dst = static_cast<T *>(malloc((n > 0 ? n : 1) * sizeof(T)));
  if (*dst == nullptr) return false;
  if (n > 0) memcpy(*dst, src, n * sizeof(T));
  return true;
}

}  // namespace

// Makes an independent network with its own neurons, weights and arrays, while callback, user_data
// and error_log remain shared with the original. Each failure path releases the partial copy and
// returns nullptr.
struct fann *fann_copy(struct fann *orig) {
  unsigned num_layers = static_cast<unsigned>(orig->layer_end - orig->layer_begin);
  fann *copy = fann_allocate_structure(num_layers);
  if (copy == nullptr) {
    fann_error(orig, FANN_E_ALLOCATE);
    return nullptr;
  }
  copy->error_log = orig->error_log;
  if (orig->error_string != nullptr) {
    copy->error_string = static_cast<char *>(malloc(128));
    if (copy->error_string == nullptr) {
      fann_destroy(copy);
      return nullptr;
    }
    // strncpy adds no terminator when the text fills all 127 places, so the last byte is set
    // explicitly.
    strncpy(copy->error_string, orig->error_string, 127);
    copy->error_string[127] = '\0';
  }
  copy->learning_rate = orig->learning_rate;
  copy->learning_momentum = orig->learning_momentum;
  copy->connection_rate = orig->connection_rate;
  copy->network_type = orig->network_type;
  copy->mse_count = orig->mse_count;
  copy->mse_value = orig->mse_value;
  copy->bit_fail_count = orig->bit_fail_count;
  copy->bit_fail_limit = orig->bit_fail_limit;
  copy->train_error_function = orig->train_error_function;
  copy->train_stop_function = orig->train_stop_function;
  copy->callback = orig->callback;
  copy->user_data = orig->user_data;
  copy->cascade_output_change_fraction = orig->cascade_output_change_fraction;
  copy->cascade_output_stagnation_epochs = orig->cascade_output_stagnation_epochs;
  copy->cascade_candidate_change_fraction = orig->cascade_candidate_change_fraction;
  copy->cascade_candidate_stagnation_epochs = orig->cascade_candidate_stagnation_epochs;
  copy->cascade_best_candidate = orig->cascade_best_candidate;
  copy->cascade_candidate_limit = orig->cascade_candidate_limit;
  copy->cascade_weight_multiplier = orig->cascade_weight_multiplier;
  copy->cascade_max_out_epochs = orig->cascade_max_out_epochs;
  copy->cascade_max_cand_epochs = orig->cascade_max_cand_epochs;
  copy->cascade_min_out_epochs = orig->cascade_min_out_epochs;
  copy->cascade_min_cand_epochs = orig->cascade_min_cand_epochs;
  copy->cascade_num_candidate_groups = orig->cascade_num_candidate_groups;
  copy->quickprop_decay = orig->quickprop_decay;
  copy->quickprop_mu = orig->quickprop_mu;
  copy->rprop_increase_factor = orig->rprop_increase_factor;
  copy->rprop_decrease_factor = orig->rprop_decrease_factor;
  copy->rprop_delta_min = orig->rprop_delta_min;
  copy->rprop_delta_max = orig->rprop_delta_max;
  copy->rprop_delta_zero = orig->rprop_delta_zero;

  // fann_allocate_structure has filled these two with its defaults, and the original may hold
  // another number of entries. They are freed and nulled first, as copy_array would overwrite the
  // pointers and leak the blocks.
  free(copy->cascade_activation_functions);
  free(copy->cascade_activation_steepnesses);
  copy->cascade_activation_functions = nullptr;
  copy->cascade_activation_steepnesses = nullptr;
  copy->cascade_activation_functions_count = orig->cascade_activation_functions_count;
  copy->cascade_activation_steepnesses_count = orig->cascade_activation_steepnesses_count;
  bool ok = copy_array(&copy->cascade_activation_functions, orig->cascade_activation_functions,
                       orig->cascade_activation_functions_count) &&
            copy_array(&copy->cascade_activation_steepnesses,
                       orig->cascade_activation_steepnesses,
                       orig->cascade_activation_steepnesses_count) &&
            copy_array(&copy->cascade_candidate_scores, orig->cascade_candidate_scores,
                       orig->cascade_candidate_scores_count);
  if (!ok) {
    fann_destroy(copy);
    return nullptr;
  }
  // The count is taken over only if there is an array, so that a count above 0 never goes with a
  // null pointer in the copy.
  if (copy->cascade_candidate_scores != nullptr)
    copy->cascade_candidate_scores_count = orig->cascade_candidate_scores_count;

  // Stores plain sizes in the new layers, the form fann_allocate_neurons expects; the original's
  // pointers must not be carried over.
  for (unsigned l = 0; l < num_layers; ++l)
    fann_set_layer_size(copy->layer_begin + l, fann_layer_size(orig->layer_begin + l));
  copy->num_input = orig->num_input;
  copy->num_output = orig->num_output;
  if (orig->scale_mean_in != nullptr) {
    // No fann_destroy here, because fann_allocate_scale has already released the copy when it
    // fails.
    if (fann_allocate_scale(copy) != 0) return nullptr;
    memcpy(copy->scale_mean_in, orig->scale_mean_in, orig->num_input * sizeof(float));
    memcpy(copy->scale_deviation_in, orig->scale_deviation_in, orig->num_input * sizeof(float));
    memcpy(copy->scale_new_min_in, orig->scale_new_min_in, orig->num_input * sizeof(float));
    memcpy(copy->scale_factor_in, orig->scale_factor_in, orig->num_input * sizeof(float));
    memcpy(copy->scale_mean_out, orig->scale_mean_out, orig->num_output * sizeof(float));
    memcpy(copy->scale_deviation_out, orig->scale_deviation_out, orig->num_output * sizeof(float));
    memcpy(copy->scale_new_min_out, orig->scale_new_min_out, orig->num_output * sizeof(float));
    memcpy(copy->scale_factor_out, orig->scale_factor_out, orig->num_output * sizeof(float));
  }
  fann_allocate_neurons(copy);
  if (copy->error_number == FANN_E_ALLOCATE) {
    fann_destroy(copy);
    return nullptr;
  }
  fann_neuron *src_first = orig->layer_begin->neuron_begin;
  fann_neuron *dst_first = copy->layer_begin->neuron_begin;
  // Whole records can be copied because the slot ranges in them are indexes into weights, equally
  // valid in the copy. It relies on both networks having the same layer sizes.
  memcpy(dst_first, src_first, orig->total_neurons * sizeof(fann_neuron));
  memcpy(copy->output, orig->output,
         fann_layer_size(orig->layer_end - 1) * sizeof(float));

  copy->total_connections = orig->total_connections;
  fann_allocate_connections(copy);
  if (copy->error_number == FANN_E_ALLOCATE) {
    fann_destroy(copy);
    return nullptr;
  }
  // Copied only after the allocation checks, which read this same field. An original that carries
  // FANN_E_ALLOCATE would otherwise make the checks fail and the finished copy be destroyed.
  copy->error_number = orig->error_number;
  unsigned nc = orig->total_connections;
  if (nc > 0) memcpy(copy->weights, orig->weights, nc * sizeof(float));
  // Sender pointers lead into the original's neuron block, so each is converted to an index there
  // and applied to the new block. Null entries stay null.
  for (unsigned i = 0; i < nc; ++i)
    copy->connections[i] =
        orig->connections[i] == nullptr ? nullptr : dst_first + (orig->connections[i] - src_first);

  // Training state exists only if training has allocated it, and copy_array leaves absent arrays
  // null. Each present array is read for nc entries, one per connection.
  ok = copy_array(&copy->train_slopes, orig->train_slopes, nc) &&
       copy_array(&copy->previous_steps, orig->previous_steps, nc) &&
       copy_array(&copy->previous_train_slopes, orig->previous_train_slopes, nc) &&
       copy_array(&copy->previous_weight_deltas, orig->previous_weight_deltas, nc);
  if (!ok) {
    fann_destroy(copy);
    return nullptr;
  }
  return copy;
}

// ---------------------------------------------------------------------------
// Weights

void fann_randomize_weights(struct fann *ann, float min_weight, float max_weight) {
  // Training history belongs to the weights it was gathered with, so once they are redrawn the
  // arrays are cleared, provided they were allocated.
  for (unsigned i = 0; i < ann->total_connections; ++i)
    ann->weights[i] = random_weight(min_weight, max_weight);
  if (ann->previous_train_slopes != nullptr) fann_clear_train_arrays(ann);
}

// Chooses the weight range from the network's shape and the spread of the training inputs, in the
// manner of Nguyen and Widrow: (0.7 * hidden neurons) ^ (1 / inputs) / (largest - smallest). Bias
// weights are drawn from both signs, the others from 0 upwards.
void fann_init_weights(struct fann *ann, struct fann_train_data *train_data) {
  float smallest = 0.0f, largest = 0.0f;
  bool any = false;
  for (unsigned d = 0; d < train_data->num_data; ++d)
    for (unsigned i = 0; i < train_data->num_input; ++i) {
      float v = train_data->input[d][i];
      if (!any) {
        // The first value seeds both ends. Starting from 0 instead would widen the spread for data
        // that lies wholly on one side of 0.
        smallest = largest = v;
        any = true;
      } else if (v < smallest) {
        smallest = v;
      } else if (v > largest) {
        largest = v;
      }
    }
  unsigned num_layers = static_cast<unsigned>(ann->layer_end - ann->layer_begin);
  // For a layered network this leaves the hidden neurons, as each layer has one bias: 2-3-1 has 9
  // records, and 9 - (2 + 1 + 3) = 3. With inputs from 0 to 1 the scale is then sqrt(2.1), about
  // 1.45. The arithmetic is in double so that it can go below zero without wrapping.
  double h = static_cast<double>(ann->total_neurons) -
             (static_cast<double>(ann->num_input) + ann->num_output + num_layers);
  // No spread (an empty set, or inputs that are all equal) counts as a spread
  // of 1, and a shape without hidden neurons as none: the weights never
  // become NaN or infinite.
  double spread = static_cast<double>(largest) - smallest;
  if (!(spread > 0.0)) spread = 1.0;
  double scale_wide = pow(h > 0.0 ? 0.7 * h : 0.0, 1.0 / ann->num_input) / spread;
  if (!std::isfinite(scale_wide)) scale_wide = 1.0;
  float scale = static_cast<float>(scale_wide);
  // A shortcut network has a single bias, the last record of the input layer. In a layered network
  // the bias changes with each layer, so it is looked up inside the loop.
  fann_neuron *bias = ann->network_type == FANN_NETTYPE_SHORTCUT
                          ? ann->layer_begin->neuron_end - 1
                          : nullptr;
  for (fann_layer *layer = ann->layer_begin + 1; layer != ann->layer_end; ++layer) {
    fann_neuron *layer_bias = bias != nullptr ? bias : (layer - 1)->neuron_end - 1;
    for (fann_neuron *neuron = layer->neuron_begin; neuron != layer->neuron_end; ++neuron)
      for (unsigned k = neuron->first_connection; k < neuron->last_connection; ++k)
        ann->weights[k] = ann->connections[k] == layer_bias ? random_weight(-scale, scale)
                                                            : random_weight(0.0f, scale);
  }
  if (ann->previous_train_slopes != nullptr) fann_clear_train_arrays(ann);
}

unsigned fann_get_total_neurons(struct fann *ann) {
  // Layered networks also carry a bias record after the outputs, which feeds nothing and is not
  // counted. A 2-3-1 network has 9 records and reports 8: six neurons and two biases.
  return ann->network_type == FANN_NETTYPE_LAYER ? ann->total_neurons - 1 : ann->total_neurons;
}
unsigned fann_get_total_connections(struct fann *ann) { return ann->total_connections; }
unsigned fann_get_network_type(struct fann *ann) { return ann->network_type; }
float fann_get_connection_rate(struct fann *ann) { return ann->connection_rate; }
unsigned fann_get_num_layers(struct fann *ann) {
  return static_cast<unsigned>(ann->layer_end - ann->layer_begin);
}

// Writes one entry per layer, so layers needs room for fann_get_num_layers values. Bias records
// are subtracted, which returns the sizes originally passed to the builder.
void fann_get_layer_array(struct fann *ann, unsigned *layers) {
  for (fann_layer *l = ann->layer_begin; l != ann->layer_end; ++l) {
    unsigned n = static_cast<unsigned>(l->neuron_end - l->neuron_begin);
    if (ann->network_type == FANN_NETTYPE_LAYER ||
        (ann->network_type == FANN_NETTYPE_SHORTCUT && l == ann->layer_begin))
      --n;
    *layers++ = n;
  }
}

// Also one entry per layer. The bias record behind the outputs of a layered network is reported as
// 0, in line with fann_get_total_neurons.
void fann_get_bias_array(struct fann *ann, unsigned *bias) {
  for (fann_layer *l = ann->layer_begin; l != ann->layer_end; ++l) {
    unsigned b = 0;
    if (ann->network_type == FANN_NETTYPE_LAYER)
      b = l != ann->layer_end - 1 ? 1 : 0;
    else if (ann->network_type == FANN_NETTYPE_SHORTCUT)
      b = l == ann->layer_begin ? 1 : 0;
    *bias++ = b;
  }
}

// Writes total_connections entries, grouped by target in slot order; the caller provides the
// space. Neuron numbers are positions in the block and count bias records: in a layered 2-3-1
// network the inputs are 0 and 1, their bias 2, the hidden neurons 3 to 5, their bias 6 and the
// output 7.
void fann_get_connection_array(struct fann *ann, struct connection_entry *connections) {
  fann_neuron *first = ann->layer_begin->neuron_begin;
  for (fann_layer *l = ann->layer_begin; l != ann->layer_end; ++l)
    for (fann_neuron *neuron = l->neuron_begin; neuron != l->neuron_end; ++neuron)
      for (unsigned k = neuron->first_connection; k < neuron->last_connection; ++k) {
        connections->source_neuron = static_cast<unsigned>(ann->connections[k] - first);
        connections->target_neuron = static_cast<unsigned>(neuron - first);
        connections->weight = ann->weights[k];
        ++connections;
      }
}

// Accepts entries in the numbering fann_get_connection_array produces, in any order. Each entry
// scans all neurons anew, so the cost grows with entries times neurons.
void fann_set_weight_array(struct fann *ann, struct connection_entry *connections,
                           unsigned num_connections) {
  for (unsigned i = 0; i < num_connections; ++i)
    fann_set_weight(ann, connections[i].source_neuron, connections[i].target_neuron,
                    connections[i].weight);
}

// Finds the target by its position in the block and updates the slot whose sender matches. It
// never creates a connection: a pair that is not connected leaves the network unchanged, without
// an error.
void fann_set_weight(struct fann *ann, unsigned from_neuron, unsigned to_neuron, float weight) {
  fann_neuron *first = ann->layer_begin->neuron_begin;
  for (fann_layer *l = ann->layer_begin; l != ann->layer_end; ++l)
    for (fann_neuron *neuron = l->neuron_begin; neuron != l->neuron_end; ++neuron) {
      if (static_cast<unsigned>(neuron - first) != to_neuron) continue;
      for (unsigned k = neuron->first_connection; k < neuron->last_connection; ++k)
        if (static_cast<unsigned>(ann->connections[k] - first) == from_neuron)
          ann->weights[k] = weight;
    }
}

void *fann_get_user_data(struct fann *ann) { return ann->user_data; }
void fann_set_user_data(struct fann *ann, void *user_data) { ann->user_data = user_data; }

// ---------------------------------------------------------------------------
// Printing

void fann_print_connections(struct fann *ann) {
  unsigned total = fann_get_total_neurons(ann);
  // Outputs send to nobody, so they get no column. Since they come last in the block, the
  // remaining columns are simply the indexes 0 to n - 1.
  unsigned n = total > ann->num_output ? total - ann->num_output : 0;
  char *row = static_cast<char *>(malloc(n + 1));
  if (row == nullptr) {
    fann_error(nullptr, FANN_E_ALLOCATE);
    return;
  }
  row[n] = '\0';
  printf("Layer / Neuron ");
  for (unsigned i = 0; i < n; ++i) printf("%d", static_cast<int>(i % 10));
  printf("\n");
  fann_neuron *first = ann->layer_begin->neuron_begin;
  for (fann_layer *l = ann->layer_begin + 1; l != ann->layer_end; ++l)
    for (fann_neuron *neuron = l->neuron_begin; neuron != l->neuron_end; ++neuron) {
      // The row is reset for each neuron; its terminator at index n lies outside the filled part
      // and survives.
      memset(row, '.', n);
      for (unsigned k = neuron->first_connection; k < neuron->last_connection; ++k) {
        unsigned src = static_cast<unsigned>(ann->connections[k] - first);
        if (src >= n) continue;
        float w = ann->weights[k];
        // The letter is the weight's size rounded to a whole number, lower case for negative and
        // upper case otherwise: -1.3 becomes -1.8, truncated to -1, giving 'b', and 1.3 gives 'B'.
        if (w < 0) {
          float d = w - 0.5f;
          // Limiting to 25 before the cast keeps the letter within 'a' to 'z' and avoids
          // converting a float that does not fit an int, which would be undefined.
          int v = d < -25.0f ? -25 : static_cast<int>(d);
          row[src] = static_cast<char>('a' - v);
        } else {
          float d = w + 0.5f;
          // The negated test sends NaN to 25 as well, so it prints as 'Z' and is never cast to
          // int.
          int v = !(d < 25.0f) ? 25 : static_cast<int>(d);
          row[src] = static_cast<char>('A' + v);
        }
      }
      printf("L %3d / N %4d %s\n", static_cast<int>(l - ann->layer_begin),
             static_cast<int>(neuron - first), row);
    }
  free(row);
}

void fann_print_parameters(struct fann *ann) {
  printf("Input layer                          :%4d neurons, 1 bias\n", ann->num_input);
  // Visits only the layers between input and output. Their record count includes a bias in layered
  // networks, hence the size - 1 below, but not in shortcut ones.
  for (fann_layer *l = ann->layer_begin + 1; l < ann->layer_end - 1; ++l) {
    int size = static_cast<int>(l->neuron_end - l->neuron_begin);
    if (ann->network_type == FANN_NETTYPE_SHORTCUT)
      printf("  Hidden layer                       :%4d neurons, 0 bias\n", size);
    else
      printf("  Hidden layer                       :%4d neurons, 1 bias\n", size - 1);
  }
  printf("Output layer                         :%4d neurons\n", ann->num_output);
  printf("Total neurons and biases             :%4d\n", fann_get_total_neurons(ann));
  printf("Total connections                    :%4d\n", ann->total_connections);
  printf("Connection rate                      :%8.3f\n", ann->connection_rate);
  // The enum fields are range-checked before they index a name table, so an unknown value prints
  // as empty text and does not read past the table.
  printf("Network type                         :   %s\n",
         ann->network_type < 2 ? FANN_NETTYPE_NAMES[ann->network_type] : "");
  printf("Training algorithm                   :   %s\n",
         ann->training_algorithm < 5 ? FANN_TRAIN_NAMES[ann->training_algorithm] : "");
  printf("Training error function              :   %s\n",
         ann->train_error_function < 2 ? FANN_ERRORFUNC_NAMES[ann->train_error_function] : "");
  printf("Training stop function               :   %s\n",
         ann->train_stop_function < 2 ? FANN_STOPFUNC_NAMES[ann->train_stop_function] : "");
  printf("Bit fail limit                       :%8.3f\n", ann->bit_fail_limit);
  printf("Learning rate                        :%8.3f\n", ann->learning_rate);
  printf("Learning momentum                    :%8.3f\n", ann->learning_momentum);
  printf("Quickprop decay                      :%11.6f\n", ann->quickprop_decay);
  printf("Quickprop mu                         :%8.3f\n", ann->quickprop_mu);
  printf("RPROP increase factor                :%8.3f\n", ann->rprop_increase_factor);
  printf("RPROP decrease factor                :%8.3f\n", ann->rprop_decrease_factor);
  printf("RPROP delta min                      :%8.3f\n", ann->rprop_delta_min);
  printf("RPROP delta max                      :%8.3f\n", ann->rprop_delta_max);
  printf("Cascade output change fraction       :%11.6f\n", ann->cascade_output_change_fraction);
  printf("Cascade candidate change fraction    :%11.6f\n", ann->cascade_candidate_change_fraction);
  printf("Cascade output stagnation epochs     :%4d\n", ann->cascade_output_stagnation_epochs);
  printf("Cascade candidate stagnation epochs  :%4d\n", ann->cascade_candidate_stagnation_epochs);
  printf("Cascade max output epochs            :%4d\n", ann->cascade_max_out_epochs);
  printf("Cascade min output epochs            :%4d\n", ann->cascade_min_out_epochs);
  printf("Cascade max candidate epochs         :%4d\n", ann->cascade_max_cand_epochs);
  printf("Cascade min candidate epochs         :%4d\n", ann->cascade_min_cand_epochs);
  printf("Cascade weight multiplier            :%8.3f\n", ann->cascade_weight_multiplier);
  printf("Cascade candidate limit              :%8.3f\n", ann->cascade_candidate_limit);
  for (unsigned i = 0; i < ann->cascade_activation_functions_count; ++i) {
    unsigned f = ann->cascade_activation_functions[i];
    printf("Cascade activation functions[%d]      :   %s\n", static_cast<int>(i),
           f < 21 ? FANN_ACTIVATIONFUNC_NAMES[f] : "");
  }
  for (unsigned i = 0; i < ann->cascade_activation_steepnesses_count; ++i)
    printf("Cascade activation steepnesses[%d]    :%8.3f\n", static_cast<int>(i),
           ann->cascade_activation_steepnesses[i]);
  printf("Cascade candidate groups             :%4d\n", ann->cascade_num_candidate_groups);
  printf("Cascade no. of candidates            :%4d\n", fann_get_cascade_num_candidates(ann));
}
