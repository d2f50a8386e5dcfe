// Multilayer feed-forward network runtime: the network record, the forward
// pass and construction, copying and inspection of networks. Loading and
// saving are in fann_io.h, training in fann_train.h, cascade training in
// fann_cascade.h and training data in fann_train_data.h; this header brings
// them all in.
#ifndef ZORVI_FANN_H
#define ZORVI_FANN_H

#include <cstdio>

#include "math/fann/fann_error.h"

// Describes a network as flat arrays tied together by ranges: layers mark runs in one neuron
// array, and each neuron marks a range of entries in the weight and connection arrays. Running,
// training and cascade growth all work on this one record, so counts, ranges and arrays have to
// change together. A network comes from a create, copy or load call, is used through its pointer
// and ends in fann_destroy. The module headers are included last because their functions take the
// types declared here.
enum fann_activationfunc_enum {
  FANN_LINEAR = 0,
  FANN_THRESHOLD,
  FANN_THRESHOLD_SYMMETRIC,
  FANN_SIGMOID,
  FANN_SIGMOID_STEPWISE,
  FANN_SIGMOID_SYMMETRIC,
  FANN_SIGMOID_SYMMETRIC_STEPWISE,
  FANN_GAUSSIAN,
  FANN_GAUSSIAN_SYMMETRIC,
  FANN_GAUSSIAN_STEPWISE,
  FANN_ELLIOT,
  FANN_ELLIOT_SYMMETRIC,
  FANN_LINEAR_PIECE,
  FANN_LINEAR_PIECE_SYMMETRIC,
  FANN_SIN_SYMMETRIC,
  FANN_COS_SYMMETRIC,
  FANN_SIN,
  FANN_COS,
  FANN_SOFTMAX,
  FANN_RELU,
  FANN_LEAKY_RELU
};
// Indexed by activation id, so the order and the 21 entries must follow the enum. Ids are stored
// as plain unsigned, hence test for below 21 before indexing.
extern const char *const FANN_ACTIVATIONFUNC_NAMES[21];

// Cascade growth works with RPROP, quickprop and SARPROP; the other two values end in
// FANN_E_TRAIN_ALGORITHM there.
enum fann_train_enum {
  FANN_TRAIN_INCREMENTAL = 0,
  FANN_TRAIN_BATCH,
  FANN_TRAIN_RPROP,
  FANN_TRAIN_QUICKPROP,
  FANN_TRAIN_SARPROP
};
extern const char *const FANN_TRAIN_NAMES[5];

enum fann_errorfunc_enum { FANN_ERRORFUNC_LINEAR = 0, FANN_ERRORFUNC_TANH };
extern const char *const FANN_ERRORFUNC_NAMES[2];

enum fann_stopfunc_enum { FANN_STOPFUNC_MSE = 0, FANN_STOPFUNC_BIT };
extern const char *const FANN_STOPFUNC_NAMES[2];

// Cascade training demands the shortcut type, where the position of a connection in a neuron's
// range is also the index of its source neuron.
enum fann_nettype_enum { FANN_NETTYPE_LAYER = 0, FANN_NETTYPE_SHORTCUT };
extern const char *const FANN_NETTYPE_NAMES[2];

// Incoming connections are the half-open range first_connection .. last_connection: 3 and 7 mean
// entries 3, 4, 5 and 6.
struct fann_neuron {
  unsigned first_connection;
  unsigned last_connection;
  // Kept beside value because the derivative is computed from both.
  float sum;
  float value;
  float activation_steepness;
  unsigned activation_function;
};

// Half-open run inside the shared neuron array; equal pointers mean an empty layer. If the array
// moves, these pointers must be rebuilt, as fann_reallocate_neurons does.
struct fann_layer {
  struct fann_neuron *neuron_begin;
  struct fann_neuron *neuron_end;
};

struct fann;
struct fann_train_data;

// In cascade growth this replaces the printed report, and a return of -1 ends the growth. There
// max_epochs carries the neuron limit and epochs_between_reports the number of neurons between
// reports.
typedef int (*fann_callback_type)(struct fann *ann, struct fann_train_data *train,
                                  unsigned max_epochs, unsigned epochs_between_reports,
                                  float desired_error, unsigned epochs);

// The error record is the base, so the network itself can be handed to fann_error.
struct fann : fann_error {
  float learning_rate;
  float learning_momentum;
  float connection_rate;
  unsigned network_type;
  // The first layer is the input layer and layer_end - 1 the output layer; layer_end itself is one
  // past the last.
  struct fann_layer *layer_begin;
  struct fann_layer *layer_end;
  // Neurons in use, bias included. Cascade candidates sit beyond this count and are not part of
  // it.
  unsigned total_neurons;
  unsigned num_input;
  unsigned num_output;
  // Parallel to connections: entry i of each belongs to the same connection. Candidate weights lie
  // past total_connections.
  float *weights;
  struct fann_neuron **connections;
  // One entry per neuron, by neuron index; null until something allocates it.
  float *train_errors;
  unsigned training_algorithm;
  unsigned total_connections;
  float *output;
  unsigned mse_count;
  // Summed error, not the mean. Candidate scores start from it.
  float mse_value;
  unsigned bit_fail_count;
  float bit_fail_limit;
  unsigned train_error_function;
  unsigned train_stop_function;
  fann_callback_type callback;
  void *user_data;
  float cascade_output_change_fraction;
  unsigned cascade_output_stagnation_epochs;
  float cascade_candidate_change_fraction;
  unsigned cascade_candidate_stagnation_epochs;
  // A neuron index, not a candidate number: with 4 neurons in use and candidate 2 best it is 4 + 1
  // + 2 = 7.
  unsigned cascade_best_candidate;
  // Candidate training ends early once best score / mse_value exceeds this.
  float cascade_candidate_limit;
  // Applied to the candidate's output weights on installation: 0.5 turns 1.2 into 0.6.
  float cascade_weight_multiplier;
  unsigned cascade_max_out_epochs;
  unsigned cascade_max_cand_epochs;
  unsigned cascade_min_out_epochs;
  unsigned cascade_min_cand_epochs;
  unsigned *cascade_activation_functions;
  unsigned cascade_activation_functions_count;
  float *cascade_activation_steepnesses;
  unsigned cascade_activation_steepnesses_count;
  unsigned cascade_num_candidate_groups;
  float *cascade_candidate_scores;
  // Capacity of the neuron array and of train_errors if present, candidates included.
  unsigned total_neurons_allocated;
  // Capacity shared by the weights, connections and per-connection training arrays.
  unsigned total_connections_allocated;
  float quickprop_decay;
  float quickprop_mu;
  float rprop_increase_factor;
  float rprop_decrease_factor;
  float rprop_delta_min;
  float rprop_delta_max;
  float rprop_delta_zero;
  float sarprop_weight_decay_shift;
  float sarprop_step_error_threshold_factor;
  float sarprop_step_error_shift;
  float sarprop_temperature;
  unsigned sarprop_epoch;
  // Summed over a pass through the data, one entry per connection.
  float *train_slopes;
  float *previous_steps;
  float *previous_train_slopes;
  float *previous_weight_deltas;
  float *scale_mean_in;
  float *scale_deviation_in;
  float *scale_new_min_in;
  float *scale_factor_in;
  float *scale_mean_out;
  float *scale_deviation_out;
  float *scale_new_min_out;
  float *scale_factor_out;
  // Length of cascade_candidate_scores as last allocated.
  unsigned cascade_candidate_scores_count;
};

// One connection as the weight access operations see it; neuron indices count
// all neurons of the network from 0, bias neurons included.
struct connection_entry {
  unsigned source_neuron;
  unsigned target_neuron;
  float weight;
};

// --- Running ---------------------------------------------------------------

// Runs the network on num_input values; returns the network's own output
// array (num_output values), valid until the next run or fann_destroy.
float *fann_run(struct fann *ann, const float *input);
void fann_destroy(struct fann *ann);
unsigned fann_get_num_input(struct fann *ann);
unsigned fann_get_num_output(struct fann *ann);

// --- Allocation (loader and builders) --------------------------------------

struct fann *fann_allocate_structure(unsigned num_layers);
void fann_allocate_neurons(struct fann *ann);
void fann_allocate_connections(struct fann *ann);
int fann_allocate_scale(struct fann *ann);
// Before fann_allocate_neurons a layer holds only its size.
void fann_set_layer_size(struct fann_layer *layer, unsigned size);
unsigned fann_layer_size(const struct fann_layer *layer);

// Value of one activation id at an already scaled and clamped input; an id
// above 20 gives `unchanged`.
float fann_activation_value(unsigned activation_function, float x, float unchanged);

// Process random generator: values 0 .. 32767.
int fann_rand();

// --- Construction, copying and inspection ----------------------------------

struct fann *fann_create_standard(unsigned num_layers, ...);
struct fann *fann_create_standard_array(unsigned num_layers, const unsigned *layers);
struct fann *fann_create_sparse(float connection_rate, unsigned num_layers, ...);
struct fann *fann_create_sparse_array(float connection_rate, unsigned num_layers,
                                      const unsigned *layers);
struct fann *fann_create_shortcut(unsigned num_layers, ...);
struct fann *fann_create_shortcut_array(unsigned num_layers, const unsigned *layers);
struct fann *fann_copy(struct fann *orig);
void fann_randomize_weights(struct fann *ann, float min_weight, float max_weight);
void fann_init_weights(struct fann *ann, struct fann_train_data *train_data);
void fann_print_connections(struct fann *ann);
void fann_print_parameters(struct fann *ann);
unsigned fann_get_total_neurons(struct fann *ann);
unsigned fann_get_total_connections(struct fann *ann);
unsigned fann_get_network_type(struct fann *ann);
float fann_get_connection_rate(struct fann *ann);
unsigned fann_get_num_layers(struct fann *ann);
void fann_get_layer_array(struct fann *ann, unsigned *layers);
void fann_get_bias_array(struct fann *ann, unsigned *bias);
void fann_get_connection_array(struct fann *ann, struct connection_entry *connections);
void fann_set_weight_array(struct fann *ann, struct connection_entry *connections,
                           unsigned num_connections);
void fann_set_weight(struct fann *ann, unsigned from_neuron, unsigned to_neuron, float weight);
void *fann_get_user_data(struct fann *ann);
void fann_set_user_data(struct fann *ann, void *user_data);
void fann_seed_rand();
bool is_softmax(unsigned activation_function);

#include "math/fann/fann_io.h"
#include "math/fann/fann_train.h"
#include "math/fann/fann_train_data.h"
#include "math/fann/fann_cascade.h"

#endif
