/*
 * Turns numbered failures into text, keeps the text in the record concerned and prints it.
 * fann_error does the work: it picks a format by code, fills a 128-byte buffer and sends the
 * result to the record's stream, or to the process-wide one when there is no record. A record
 * reuses its one buffer, so it holds the latest message until it is reset or taken.
 * fann_init_error_data has to run before a record's first report, because that report tests the
 * buffer pointer.
 */
#include "math/fann/fann_error.h"

#include <cstdarg>
#include <cstdlib>

FILE *fann_default_error_log = FANN_ERRORLOG_STDERR;

namespace {

const unsigned kMessageSize = 128;

// The conversions in a format bind the callers of fann_error: FANN_E_READ_CONFIG needs two
// strings, the item and then the file name, while FANN_E_ALLOCATE needs none. A null result marks
// a code without a text.
const char *message_format(unsigned code) {
  switch (code) {
  case FANN_E_OPEN_CONFIG_READ: return "Unable to open configuration file \"%s\" for reading.\n";
  case FANN_E_OPEN_CONFIG_WRITE: return "Unable to open configuration file \"%s\" for writing.\n";
  case FANN_E_CONFIG_VERSION:
    return "Wrong version of configuration file, aborting read of configuration file \"%s\".\n";
  case FANN_E_READ_CONFIG: return "Error reading \"%s\" from configuration file \"%s\".\n";
  case FANN_E_READ_NEURON: return "Error reading neuron info from configuration file \"%s\".\n";
  case FANN_E_READ_CONNECTIONS: return "Error reading connections from configuration file \"%s\".\n";
  case FANN_E_NUM_CONNECTIONS: return "ERROR connections_so_far=%d, total_connections=%d\n";
  case FANN_E_OPEN_TRAIN_WRITE: return "Unable to open train data file \"%s\" for writing.\n";
  case FANN_E_OPEN_TRAIN_READ: return "Unable to open train data file \"%s\" for reading.\n";
  case FANN_E_READ_TRAIN: return "Error reading info from train data file \"%s\", line: %d.\n";
  case FANN_E_ALLOCATE: return "Unable to allocate memory.\n";
  case FANN_E_TRAIN_ACTIVATION: return "Unable to train with the selected activation function.\n";
  case FANN_E_USE_ACTIVATION: return "Unable to use the selected activation function.\n";
  case FANN_E_TRAIN_DATA_MISMATCH: return "Training data must be of equivalent structure.\n";
  case FANN_E_TRAIN_ALGORITHM: return "Unable to use the selected training algorithm.\n";
  case FANN_E_TRAIN_DATA_SUBSET:
    return "Subset from %d of length %d not valid in training set of length %d.\n";
  case FANN_E_INDEX_OUT_OF_BOUND: return "Index %d is out of bound.\n";
  case FANN_E_SCALE_NOT_PRESENT: return "Scaling parameters not present.\n";
  case FANN_E_INPUT_NO_MATCH:
    return "The number of input neurons in the ann (%d) and data (%d) don't match\n";
  case FANN_E_OUTPUT_NO_MATCH:
    return "The number of output neurons in the ann (%d) and data (%d) don't match\n";
  case FANN_E_WEIGHT_NOT_FINITE:
    return "Unable to save a network whose weights are not all finite, file \"%s\".\n";
  case FANN_E_TRAIN_DATA_EMPTY: return "Unable to train on an empty training data set.\n";
  default: return nullptr;
  }
}

}  // namespace

void fann_error(struct fann_error *errdat, unsigned errno_f, ...) {
  char *buf;
  if (errdat != nullptr) {
    errdat->error_number = errno_f;
    // A buffer already in the record is written over, so it must have room for kMessageSize bytes.
    buf = errdat->error_string != nullptr ? errdat->error_string
                                          : static_cast<char *>(malloc(kMessageSize));
  } else {
    buf = static_cast<char *>(malloc(kMessageSize));
  }
  // The code is already stored here, so the caller still sees the error number when no text can be
  // made.
  if (buf == nullptr) {
    fputs("Unable to allocate memory.\n", stderr);
    return;
  }

  const char *format = message_format(errno_f);
  if (format == nullptr) {
    snprintf(buf, kMessageSize, "Unknown error.\n");
  } else {
    va_list ap;
    va_start(ap, errno_f);
    vsnprintf(buf, kMessageSize, format, ap);  // cut at 127 characters
    va_end(ap);
  }

  FILE *log;
  if (errdat != nullptr) {
    errdat->error_string = buf;
    log = errdat->error_log;
  } else {
    log = fann_default_error_log;
  }
  // The all-ones value is a marker and not a stream, so it is tested before the pointer is used. A
  // null stream prints nothing, yet a record still keeps the text.
  if (log == FANN_ERRORLOG_STDERR)
    fprintf(stderr, "FANN Error %d: %s", static_cast<int>(errno_f), buf);
  else if (log != nullptr)
    fprintf(log, "FANN Error %d: %s", static_cast<int>(errno_f), buf);
  if (errdat == nullptr) free(buf);
}

// Sets the buffer pointer without freeing an old one, so it suits new records only. The default
// stream is copied: changing the default later does not reach this record.
void fann_init_error_data(struct fann_error *errdat) {
  errdat->error_string = nullptr;
  errdat->error_number = FANN_E_NO_ERROR;
  errdat->error_log = fann_default_error_log;
}

void fann_set_error_log(struct fann_error *errdat, FILE *log_file) {
  if (errdat == nullptr)
    fann_default_error_log = log_file;
  else
    errdat->error_log = log_file;
}

unsigned fann_get_errno(struct fann_error *errdat) { return errdat->error_number; }

void fann_reset_errno(struct fann_error *errdat) { errdat->error_number = FANN_E_NO_ERROR; }

// Leaves the error number as it is.
void fann_reset_errstr(struct fann_error *errdat) {
  free(errdat->error_string);
  errdat->error_string = nullptr;
}

// Returns null when no message is held. Clearing the pointer hands the buffer over, and the next
// report allocates a new one.
char *fann_get_errstr(struct fann_error *errdat) {
  char *s = errdat->error_string;
  errdat->error_string = nullptr;
  errdat->error_number = FANN_E_NO_ERROR;
  return s;
}

// Writes to standard error whatever stream the record has been given.
void fann_print_error(struct fann_error *errdat) {
  if (errdat->error_number != FANN_E_NO_ERROR && errdat->error_string != nullptr)
    fprintf(stderr, "FANN Error %d: %s", static_cast<int>(errdat->error_number),
            errdat->error_string);
}
