// Numbered error reporting of the network runtime: every failure is recorded
// in the record concerned (a network or a training-data set) and printed as
// "FANN Error %d: %s".
#ifndef ZORVI_FANN_ERROR_H
#define ZORVI_FANN_ERROR_H

#include <cstdio>

// The all-ones stream value: messages go to standard error.
#define FANN_ERRORLOG_STDERR (reinterpret_cast<FILE *>(~static_cast<unsigned long>(0)))

enum fann_errno_enum {
  FANN_E_NO_ERROR = 0,
  FANN_E_OPEN_CONFIG_READ = 1,
  FANN_E_OPEN_CONFIG_WRITE = 2,
  FANN_E_CONFIG_VERSION = 3,
  FANN_E_READ_CONFIG = 4,
  FANN_E_READ_NEURON = 5,
  FANN_E_READ_CONNECTIONS = 6,
  FANN_E_NUM_CONNECTIONS = 7,
  FANN_E_OPEN_TRAIN_WRITE = 8,
  FANN_E_OPEN_TRAIN_READ = 9,
  FANN_E_READ_TRAIN = 10,
  FANN_E_ALLOCATE = 11,
  FANN_E_TRAIN_ACTIVATION = 12,
  FANN_E_USE_ACTIVATION = 13,
  FANN_E_TRAIN_DATA_MISMATCH = 14,
  FANN_E_TRAIN_ALGORITHM = 15,
  FANN_E_TRAIN_DATA_SUBSET = 16,
  FANN_E_INDEX_OUT_OF_BOUND = 17,
  FANN_E_SCALE_NOT_PRESENT = 18,
  FANN_E_INPUT_NO_MATCH = 19,
  FANN_E_OUTPUT_NO_MATCH = 20,
  FANN_E_WEIGHT_NOT_FINITE = 21,
  FANN_E_TRAIN_DATA_EMPTY = 22
};

// Header shared by the network and the training-data records.
struct fann_error {
  unsigned error_number;
  FILE *error_log;
  char *error_string;
};

// Process-wide stream for records created later and for reports without a record.
extern FILE *fann_default_error_log;

// Records the code (with a header) and prints its message; the variadic
// arguments fill the code's message.
void fann_error(struct fann_error *errdat, unsigned errno_f, ...);
void fann_init_error_data(struct fann_error *errdat);
void fann_set_error_log(struct fann_error *errdat, FILE *log_file);
unsigned fann_get_errno(struct fann_error *errdat);
void fann_reset_errno(struct fann_error *errdat);
void fann_reset_errstr(struct fann_error *errdat);
// The caller takes over the returned buffer (release with free()).
char *fann_get_errstr(struct fann_error *errdat);
void fann_print_error(struct fann_error *errdat);

#endif
