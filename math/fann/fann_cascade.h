// Cascade-correlation training: a shortcut network grows one hidden neuron
// at a time.
#ifndef ZORVI_FANN_CASCADE_H
#define ZORVI_FANN_CASCADE_H

#include "math/fann/fann.h"

// Splits the work into whole-run calls, an output phase, a candidate phase and helpers that resize
// the network, with the struct fann passed to each call as their shared state. The settings behind
// the accessors further down belong to that network too: the text readers and writers carry them
// under the same names. The whole-run calls return nothing, so by the convention of fann_error.h a
// caller looks for failures in the network's error record.
void fann_cascadetrain_on_data(struct fann *ann, struct fann_train_data *data,
                               unsigned max_neurons, unsigned neurons_between_reports,
                               float desired_error);
void fann_cascadetrain_on_file(struct fann *ann, const char *filename, unsigned max_neurons,
                               unsigned neurons_between_reports, float desired_error);
int fann_train_outputs(struct fann *ann, struct fann_train_data *data, float desired_error);
float fann_train_outputs_epoch(struct fann *ann, struct fann_train_data *data);
int fann_train_candidates(struct fann *ann, struct fann_train_data *data);
float fann_train_candidates_epoch(struct fann *ann, struct fann_train_data *data);
int fann_initialize_candidates(struct fann *ann);
void initialize_candidate_weights(struct fann *ann, unsigned first_con, unsigned last_con,
                                  float scale_factor);
void fann_update_candidate_slopes(struct fann *ann);
void fann_update_candidate_weights(struct fann *ann, unsigned num_data);
void fann_install_candidate(struct fann *ann);
struct fann_layer *fann_add_layer(struct fann *ann, struct fann_layer *layer);
void fann_add_candidate_neuron(struct fann *ann, struct fann_layer *layer);
void fann_set_shortcut_connections(struct fann *ann);
int fann_reallocate_neurons(struct fann *ann, unsigned total_neurons);
int fann_reallocate_connections(struct fann *ann, unsigned total_connections);
void fann_print_connections_raw(struct fann *ann);
// Has no matching setter because the count is a product: activation functions x steepnesses x
// groups. With 2 functions, 4 steepnesses and 2 groups it is 16.
unsigned fann_get_cascade_num_candidates(struct fann *ann);
// The pointer carries no length, so count must match the number of readable entries; the steepness
// list below follows the same rule.
void fann_set_cascade_activation_functions(struct fann *ann, const unsigned *functions,
                                           unsigned count);
void fann_set_cascade_activation_steepnesses(struct fann *ann, const float *steepnesses,
                                             unsigned count);

// A saved network stores this fraction with six decimals, so 0.0000004 is written as 0.000000 and
// comes back as 0.
float fann_get_cascade_output_change_fraction(struct fann *ann);
void fann_set_cascade_output_change_fraction(struct fann *ann, float v);
unsigned fann_get_cascade_output_stagnation_epochs(struct fann *ann);
void fann_set_cascade_output_stagnation_epochs(struct fann *ann, unsigned v);
float fann_get_cascade_candidate_change_fraction(struct fann *ann);
void fann_set_cascade_candidate_change_fraction(struct fann *ann, float v);
unsigned fann_get_cascade_candidate_stagnation_epochs(struct fann *ann);
void fann_set_cascade_candidate_stagnation_epochs(struct fann *ann, unsigned v);
unsigned fann_get_cascade_num_candidate_groups(struct fann *ann);
void fann_set_cascade_num_candidate_groups(struct fann *ann, unsigned v);
// A fixed-point save multiplies this value and the candidate limit by a power of two and rounds
// them, instead of printing decimals.
float fann_get_cascade_weight_multiplier(struct fann *ann);
void fann_set_cascade_weight_multiplier(struct fann *ann, float v);
float fann_get_cascade_candidate_limit(struct fann *ann);
void fann_set_cascade_candidate_limit(struct fann *ann, float v);
unsigned fann_get_cascade_max_out_epochs(struct fann *ann);
void fann_set_cascade_max_out_epochs(struct fann *ann, unsigned v);
unsigned fann_get_cascade_max_cand_epochs(struct fann *ann);
void fann_set_cascade_max_cand_epochs(struct fann *ann, unsigned v);
unsigned fann_get_cascade_min_out_epochs(struct fann *ann);
void fann_set_cascade_min_out_epochs(struct fann *ann, unsigned v);
unsigned fann_get_cascade_min_cand_epochs(struct fann *ann);
void fann_set_cascade_min_cand_epochs(struct fann *ann, unsigned v);
unsigned fann_get_cascade_activation_functions_count(struct fann *ann);
// The list has no end marker; its length comes from the matching count call.
unsigned *fann_get_cascade_activation_functions(struct fann *ann);
unsigned fann_get_cascade_activation_steepnesses_count(struct fann *ann);
float *fann_get_cascade_activation_steepnesses(struct fann *ann);

#endif
