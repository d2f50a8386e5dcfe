// Supervised training of a network on a training-data set: incremental and
// batch back-propagation, iRPROP-, Quickprop and SARPROP; the error measure,
// activation derivatives, testing and the training parameter accessors.
#ifndef ZORVI_FANN_TRAIN_H
#define ZORVI_FANN_TRAIN_H

#include "math/fann/fann.h"

// No lengths are passed, so input must hold ann->num_input floats and desired_output
// ann->num_output floats. Nothing is returned either: the resulting error is read through
// fann_get_MSE.
void fann_train(struct fann *ann, const float *input, const float *desired_output);
// The set's row widths must equal the network's num_input and num_output, which is the condition
// fann_check_input_output_sizes tests.
float fann_train_epoch(struct fann *ann, struct fann_train_data *data);
float fann_train_epoch_incremental(struct fann *ann, struct fann_train_data *data);
float fann_train_epoch_batch(struct fann *ann, struct fann_train_data *data);
float fann_train_epoch_irpropm(struct fann *ann, struct fann_train_data *data);
float fann_train_epoch_quickprop(struct fann *ann, struct fann_train_data *data);
float fann_train_epoch_sarprop(struct fann *ann, struct fann_train_data *data);
// Returns no status, so a caller learns how far training got from fann_get_MSE and
// fann_get_bit_fail afterwards.
void fann_train_on_data(struct fann *ann, struct fann_train_data *data, unsigned max_epochs,
                        unsigned epochs_between_reports, float desired_error);
// The file uses the text layout that fann_read_train_from_file parses: three counts, then for each
// sample its inputs followed by its outputs.
void fann_train_on_file(struct fann *ann, const char *filename, unsigned max_epochs,
                        unsigned epochs_between_reports, float desired_error);
// The returned array belongs to the network, so the caller must not free it and should copy values
// it wants to keep past the next run.
float *fann_test(struct fann *ann, const float *input, const float *desired_output);
float fann_test_data(struct fann *ann, struct fann_train_data *data);
float fann_get_MSE(struct fann *ann);
// The error measure accumulates over samples, so it must be reset before a measurement that is to
// stand on its own.
void fann_reset_MSE(struct fann *ann);
unsigned fann_get_bit_fail(struct fann *ann);
// Follows the FANN convention of 0 for reached and -1 for not reached, so a plain truth test reads
// backwards.
int fann_desired_error_reached(struct fann *ann, float desired_error);
void fann_clear_train_arrays(struct fann *ann);

// The steps for one sample depend on each other: a forward run supplies the outputs, this call
// turns them into output errors, fann_backpropagate_MSE carries those back through the layers, and
// only then can weights or slopes be updated.
void fann_compute_MSE(struct fann *ann, const float *desired_output);
float fann_update_MSE(struct fann *ann, struct fann_neuron *neuron, float neuron_diff);
void fann_backpropagate_MSE(struct fann *ann);
void fann_update_weights(struct fann *ann);
void fann_update_slopes_batch(struct fann *ann, struct fann_layer *layer_begin,
                              struct fann_layer *layer_end);
// The weights handled are first_weight up to but not including past_end. The slopes are sums over
// a whole epoch, so num_data is needed to keep the step size independent of the size of the set.
void fann_update_weights_batch(struct fann *ann, unsigned num_data, unsigned first_weight,
                               unsigned past_end);
// Needs no num_data because the method uses only the sign of a slope, and dividing by a positive
// count would not change it.
void fann_update_weights_irpropm(struct fann *ann, unsigned first_weight, unsigned past_end);
void fann_update_weights_quickprop(struct fann *ann, unsigned num_data, unsigned first_weight,
                                   unsigned past_end);
// Takes the epoch because the method anneals: its noise and weight decay fade as the epoch number
// grows.
void fann_update_weights_sarprop(struct fann *ann, unsigned epoch, unsigned first_weight,
                                 unsigned past_end);
float fann_activation(struct fann *ann, unsigned activation_function, float steepness,
                      float value);
// Takes both the neuron's output and its input sum, because some derivatives follow from the
// output alone (a logistic curve's is proportional to value * (1 - value)) while others need the
// sum.
float fann_activation_derived(unsigned activation_function, float steepness, float value,
                              float sum);
// True for the activations whose output difference is halved in the error measure.
bool fann_is_symmetric_activation(unsigned activation_function);

struct fann_layer *fann_get_layer(struct fann *ann, int layer);
struct fann_neuron *fann_get_neuron_layer(struct fann *ann, struct fann_layer *layer, int neuron);
struct fann_neuron *fann_get_neuron(struct fann *ann, unsigned layer, int neuron);
int fann_get_activation_function(struct fann *ann, int layer, int neuron);
float fann_get_activation_steepness(struct fann *ann, int layer, int neuron);
void fann_set_activation_function(struct fann *ann, unsigned activation_function, int layer,
                                  int neuron);
void fann_set_activation_steepness(struct fann *ann, float steepness, int layer, int neuron);
void fann_set_activation_function_layer(struct fann *ann, unsigned activation_function,
                                        int layer);
void fann_set_activation_steepness_layer(struct fann *ann, float steepness, int layer);
void fann_set_activation_function_hidden(struct fann *ann, unsigned activation_function);
void fann_set_activation_steepness_hidden(struct fann *ann, float steepness);
void fann_set_activation_function_output(struct fann *ann, unsigned activation_function);
void fann_set_activation_steepness_output(struct fann *ann, float steepness);

unsigned fann_get_training_algorithm(struct fann *ann);
void fann_set_training_algorithm(struct fann *ann, unsigned training_algorithm);
float fann_get_learning_rate(struct fann *ann);
void fann_set_learning_rate(struct fann *ann, float learning_rate);
float fann_get_learning_momentum(struct fann *ann);
void fann_set_learning_momentum(struct fann *ann, float learning_momentum);
unsigned fann_get_train_error_function(struct fann *ann);
void fann_set_train_error_function(struct fann *ann, unsigned train_error_function);
unsigned fann_get_train_stop_function(struct fann *ann);
void fann_set_train_stop_function(struct fann *ann, unsigned train_stop_function);
float fann_get_bit_fail_limit(struct fann *ann);
void fann_set_bit_fail_limit(struct fann *ann, float bit_fail_limit);
float fann_get_quickprop_decay(struct fann *ann);
void fann_set_quickprop_decay(struct fann *ann, float quickprop_decay);
float fann_get_quickprop_mu(struct fann *ann);
void fann_set_quickprop_mu(struct fann *ann, float quickprop_mu);
// In RPROP a weight's step grows by this factor while its slope keeps its sign and shrinks by the
// decrease factor when the sign flips, so the first belongs above 1 and the second between 0 and
// 1.
float fann_get_rprop_increase_factor(struct fann *ann);
void fann_set_rprop_increase_factor(struct fann *ann, float rprop_increase_factor);
float fann_get_rprop_decrease_factor(struct fann *ann);
void fann_set_rprop_decrease_factor(struct fann *ann, float rprop_decrease_factor);
// The minimum and maximum bound the step of each weight, so the minimum must not exceed the
// maximum.
float fann_get_rprop_delta_min(struct fann *ann);
void fann_set_rprop_delta_min(struct fann *ann, float rprop_delta_min);
float fann_get_rprop_delta_max(struct fann *ann);
void fann_set_rprop_delta_max(struct fann *ann, float rprop_delta_max);
float fann_get_rprop_delta_zero(struct fann *ann);
void fann_set_rprop_delta_zero(struct fann *ann, float rprop_delta_zero);
float fann_get_sarprop_weight_decay_shift(struct fann *ann);
void fann_set_sarprop_weight_decay_shift(struct fann *ann, float shift);
float fann_get_sarprop_step_error_threshold_factor(struct fann *ann);
void fann_set_sarprop_step_error_threshold_factor(struct fann *ann, float factor);
float fann_get_sarprop_step_error_shift(struct fann *ann);
void fann_set_sarprop_step_error_shift(struct fann *ann, float shift);
float fann_get_sarprop_temperature(struct fann *ann);
void fann_set_sarprop_temperature(struct fann *ann, float temperature);
fann_callback_type fann_get_callback(struct fann *ann);
void fann_set_callback(struct fann *ann, fann_callback_type callback);

#endif
