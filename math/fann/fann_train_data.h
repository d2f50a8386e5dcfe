// Training-data sets (creation, text file, shuffling, rescaling, merging,
// subsets) and the network's input and output scaling parameters.
#ifndef ZORVI_FANN_TRAIN_DATA_H
#define ZORVI_FANN_TRAIN_DATA_H

#include <cstdio>

#include "math/fann/fann.h"

// For i below num_data, input[i] points at num_input floats and output[i] at num_output floats. A
// set made with 4, 2, 1 thus has four input rows of two values and four output rows of one.
struct fann_train_data : fann_error {
  unsigned num_data;
  unsigned num_input;
  unsigned num_output;
  float **input;
  float **output;
};

struct fann_train_data *fann_create_train(unsigned num_data, unsigned num_input,
                                          unsigned num_output);
// The callback delivers a sample by writing through input and output; it gets both widths along
// with the sample number so that it can stay within them.
struct fann_train_data *fann_create_train_from_callback(
    unsigned num_data, unsigned num_input, unsigned num_output,
    void (*user_function)(unsigned num, unsigned num_input, unsigned num_output, float *input,
                          float *output));
struct fann_train_data *fann_read_train_from_file(const char *filename);
struct fann_train_data *fann_read_train_from_fd(FILE *file, const char *filename);
int fann_save_train(struct fann_train_data *data, const char *filename);
int fann_save_train_to_fixed(struct fann_train_data *data, const char *filename,
                             unsigned decimal_point);
int fann_save_train_internal(struct fann_train_data *data, const char *filename,
                             unsigned save_as_fixed, unsigned decimal_point);
int fann_save_train_internal_fd(struct fann_train_data *data, FILE *file, const char *filename,
                                unsigned save_as_fixed, unsigned decimal_point);
void fann_destroy_train(struct fann_train_data *data);
void fann_shuffle_train_data(struct fann_train_data *data);
// These take no network, so the mapping they apply is not kept in one. To treat later vectors the
// same way, use the scaling parameters below, which belong to a struct fann.
void fann_scale_input_train_data(struct fann_train_data *data, float new_min, float new_max);
void fann_scale_output_train_data(struct fann_train_data *data, float new_min, float new_max);
void fann_scale_train_data(struct fann_train_data *data, float new_min, float new_max);
void fann_scale_data(float **data, unsigned num_data, unsigned num_elem, float new_min,
                     float new_max);
struct fann_train_data *fann_merge_train_data(struct fann_train_data *data1,
                                              struct fann_train_data *data2);
struct fann_train_data *fann_duplicate_train_data(struct fann_train_data *data);
// pos and length count samples, not floats, so pos + length must stay within num_data.
struct fann_train_data *fann_subset_train_data(struct fann_train_data *data, unsigned pos,
                                               unsigned length);
unsigned fann_length_train_data(struct fann_train_data *data);
unsigned fann_num_input_train_data(struct fann_train_data *data);
unsigned fann_num_output_train_data(struct fann_train_data *data);
int fann_check_input_output_sizes(struct fann *ann, struct fann_train_data *data);

// The set is const: it is read to derive the parameters, which go into ann. This has to come
// before the scale and descale calls, which take no ranges and depend on what ann holds.
int fann_set_input_scaling_params(struct fann *ann, const struct fann_train_data *data,
                                  float new_input_min, float new_input_max);
int fann_set_output_scaling_params(struct fann *ann, const struct fann_train_data *data,
                                   float new_output_min, float new_output_max);
int fann_set_scaling_params(struct fann *ann, const struct fann_train_data *data,
                            float new_input_min, float new_input_max, float new_output_min,
                            float new_output_max);
int fann_clear_scaling_params(struct fann *ann);
// No length is passed: the vector must have as many floats as the network has inputs, or outputs
// for the output versions, and is changed in place.
void fann_scale_input(struct fann *ann, float *input_vector);
void fann_scale_output(struct fann *ann, float *output_vector);
void fann_descale_input(struct fann *ann, float *input_vector);
void fann_descale_output(struct fann *ann, float *output_vector);
void fann_scale_train(struct fann *ann, struct fann_train_data *data);
void fann_descale_train(struct fann *ann, struct fann_train_data *data);

#endif
