/*
 * Builds, loads, saves and transforms sets of training samples, and keeps the per-column scaling
 * parameters of a network. Sets made here come from allocate_train, which puts the inputs in one
 * contiguous block and the outputs in another, with row pointers into them; copying and
 * destruction depend on that layout. Reading gathers the values first and creates the set
 * afterwards, while merging, duplicating and taking a subset copy rows into a new set that the
 * caller must destroy. Scaling comes in two kinds: fann_scale_data stretches a set once and
 * remembers nothing, whereas the network-based functions first store parameters in the network and
 * can then scale and descale vectors or whole sets. Those parameters must be set or cleared before
 * a vector is scaled.
 */
#include "math/fann/fann_train_data.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A set with its rows pointing into two blocks; null after error 11 (no set
// given when source is null, else reported on source).
fann_train_data *allocate_train(unsigned num_data, unsigned num_input, unsigned num_output,
                                struct fann_error *source) {
  // Zeroed memory makes the row tables null from the start, so the failure path below can free
  // them even when the overflow test skipped their allocation.
  fann_train_data *data = static_cast<fann_train_data *>(calloc(1, sizeof(fann_train_data)));
  if (data == nullptr) {
    fann_error(source, FANN_E_ALLOCATE);
    return nullptr;
  }
  fann_init_error_data(data);
  // Assigned after fann_init_error_data so that the source's log is the value that remains in the
  // new set.
  if (source != nullptr) data->error_log = source->error_log;
  data->num_data = num_data;
  data->num_input = num_input;
  data->num_output = num_output;
  // An empty set still gets one row slot, because fann_destroy_train finds the blocks through row
  // 0.
  size_t rows = num_data > 0 ? num_data : 1;
  size_t in_count = static_cast<size_t>(num_data) * num_input;
  size_t out_count = static_cast<size_t>(num_data) * num_output;
  // Dividing the product back exposes a wrapped size_t. With a 32-bit size_t, 65536 samples of
  // 65536 inputs wrap to 0, and 0 / 65536 differs from 65536.
  bool overflow = num_input != 0 && in_count / num_input != num_data;
  overflow = overflow || (num_output != 0 && out_count / num_output != num_data);
  float *in_block = nullptr, *out_block = nullptr;
  if (!overflow) {
    data->input = static_cast<float **>(calloc(rows, sizeof(float *)));
    data->output = static_cast<float **>(calloc(rows, sizeof(float *)));
    // At least one element is requested, so a null result means failure and not merely a block of
    // size zero.
    in_block = static_cast<float *>(calloc(in_count > 0 ? in_count : 1, sizeof(float)));
    out_block = static_cast<float *>(calloc(out_count > 0 ? out_count : 1, sizeof(float)));
  }
  if (overflow || data->input == nullptr || data->output == nullptr || in_block == nullptr ||
      out_block == nullptr) {
    free(in_block);
    free(out_block);
    free(data->input);
    free(data->output);
    free(data);
    // Reported on the source, since the new set has already been freed.
    fann_error(source, FANN_E_ALLOCATE);
    return nullptr;
  }
  for (unsigned i = 0; i < num_data; ++i) {
    // Rows lie back to back: with 3 inputs, row 2 starts at element 6 of the block.
    data->input[i] = in_block + static_cast<size_t>(i) * num_input;
    data->output[i] = out_block + static_cast<size_t>(i) * num_output;
  }
  // The loop above did not run, so the blocks are hung on row 0 here; otherwise nothing would
  // point to them and they could not be freed.
  if (num_data == 0) {
    data->input[0] = in_block;
    data->output[0] = out_block;
  }
  return data;
}

// Copies samples [first, first + count) of src to rows [at, at + count) of dst.
void copy_rows(fann_train_data *dst, unsigned at, const fann_train_data *src, unsigned first,
               unsigned count) {
  // Must come before the row tables are indexed: when an empty set is merged in as the second one,
  // at equals the row count of dst and lies past the end of its table.
  if (count == 0) return;
  // One copy covers all count rows because they are adjacent in the block. This holds only while
  // row pointers keep their original order.
  if (src->num_input > 0)
    memcpy(dst->input[at], src->input[first],
           static_cast<size_t>(count) * src->num_input * sizeof(float));
  if (src->num_output > 0)
    memcpy(dst->output[at], src->output[first],
           static_cast<size_t>(count) * src->num_output * sizeof(float));
}

// Converts to fixed point by multiplying by 2^decimal_point: 0.75 with 13 becomes 6144. Results
// outside int are clamped first, because casting such a double is undefined.
int fixed_value(float v, unsigned decimal_point) {
  double x = static_cast<double>(v) * ldexp(1.0, static_cast<int>(decimal_point < 62 ? decimal_point : 62));
  // Written as a negated comparison so that NaN, for which every ordered comparison is false, also
  // ends here as INT_MIN.
  if (!(x > INT_MIN)) return INT_MIN;
  if (x > INT_MAX) return INT_MAX;
  return static_cast<int>(x);  // truncated toward zero
}

// Writes one number and a trailing space. In float mode a value that equals a whole number at six
// decimals is written without a fraction: 3.0 gives "3", while 0.5 gives "0.500000". Digits beyond
// the sixth decimal are not kept.
void write_value(FILE *file, float v, bool fixed, unsigned decimal_point) {
  if (fixed) {
    fprintf(file, "%d ", fixed_value(v, decimal_point));
    return;
  }
  double d = v;
  // The bound keeps the value times 1000000 below 2^31. NaN and infinities fail the test and go to
  // the %f output.
  if (fabs(d) < 2147.48) {
    long long n = static_cast<long long>(floor(d + 0.5));
    // Compares in millionths. For 0.5, n is 1 and 500000 differs from 1000000, so it is not whole;
    // for 0.0000001 both sides are 0 and "0" is written.
    if (llround(d * 1000000.0) == n * 1000000LL) {
      fprintf(file, "%d ", static_cast<int>(n));
      return;
    }
  }
  fprintf(file, "%f ", d);
}

}  // namespace

// The new set starts with all values zero and belongs to the caller, who releases it with
// fann_destroy_train.
struct fann_train_data *fann_create_train(unsigned num_data, unsigned num_input,
                                          unsigned num_output) {
  return allocate_train(num_data, num_input, num_output, nullptr);
}

// Calls user_function once per sample in ascending order to fill that sample's rows. The function
// must stay within the given widths, because writing past a row lands in the next sample.
struct fann_train_data *fann_create_train_from_callback(
    unsigned num_data, unsigned num_input, unsigned num_output,
    void (*user_function)(unsigned, unsigned, unsigned, float *, float *)) {
  fann_train_data *data = fann_create_train(num_data, num_input, num_output);
  if (data == nullptr) return nullptr;
  for (unsigned i = 0; i < num_data; ++i)
    user_function(i, num_input, num_output, data->input[i], data->output[i]);
  return data;
}

void fann_destroy_train(struct fann_train_data *data) {
  if (data == nullptr) return;
  // Row 0 points to the start of the block, so this frees the values of all rows at once; input[0]
  // must therefore never be redirected. The error log is left alone because derived sets share it
  // with their source.
  if (data->input != nullptr) free(data->input[0]);
  if (data->output != nullptr) free(data->output[0]);
  free(data->input);
  free(data->output);
  free(data->error_string);
  free(data);
}

struct fann_train_data *fann_read_train_from_file(const char *filename) {
  FILE *file = fopen(filename, "r");
  if (file == nullptr) {
    fann_error(nullptr, FANN_E_OPEN_CONFIG_READ, filename);
    return nullptr;
  }
  fann_train_data *data = fann_read_train_from_fd(file, filename);
  fclose(file);
  return data;
}

// Reads from the current position and leaves the stream open for the caller. Errors are reported
// on no set, since none exists yet, and carry the line number computed from the expected layout.
struct fann_train_data *fann_read_train_from_fd(FILE *file, const char *filename) {
  unsigned num_data, num_input, num_output;
  if (fscanf(file, "%u %u %u", &num_data, &num_input, &num_output) != 3) {
    fann_error(nullptr, FANN_E_READ_TRAIN, filename, 1);
    return nullptr;
  }
  // The set is built only from what the file actually holds, so a header
  // alone commits no memory: the values are gathered as they are read, and
  // samples without values must still have their two lines each.
  const unsigned long long width = static_cast<unsigned long long>(num_input) + num_output;
  std::vector<float> values;
  if (width == 0) {
    // The header's own line feed is still unread, so n samples need 1 + 2n feeds, less the
    // optional last one: 3 samples need 6.
    const unsigned long long needed = 2ull * num_data;  // the last line may lack its line feed
    unsigned long long feeds = 0;
    int c;
    // The count is tested before getc, so nothing is consumed beyond the last feed needed. A
    // character that is not white space ends the loop early and makes the read fail.
    while (feeds < needed && (c = getc(file)) != EOF && isspace(c))
      if (c == '\n') ++feeds;
    if (feeds < needed) {
      fann_error(nullptr, FANN_E_READ_TRAIN, filename, static_cast<int>(feeds + 2));
      return nullptr;
    }
  } else {
    const unsigned long long total = width * num_data;
    values.reserve(static_cast<size_t>(total < 65536 ? total : 65536));
    for (unsigned long long k = 0; k < total; ++k) {
      float v;
      // The trailing space in the format skips line feeds as well, so values may be broken across
      // lines in any way; only their order and number matter.
      if (fscanf(file, "%f ", &v) != 1) {
        unsigned long long sample = k / width;
        bool input = k % width < num_input;
        fann_error(nullptr, FANN_E_READ_TRAIN, filename,
                   static_cast<int>((input ? 2 : 3) + 2 * sample));
        return nullptr;
      }
      values.push_back(v);
    }
  }
  fann_train_data *data = fann_create_train(num_data, num_input, num_output);
  if (data == nullptr) return nullptr;
  // Values are taken in the order they were gathered, inputs before outputs for each sample. When
  // there are none, the pointer is never dereferenced.
  const float *v = values.data();
  for (unsigned i = 0; i < num_data; ++i) {
    for (unsigned j = 0; j < num_input; ++j) data->input[i][j] = *v++;
    for (unsigned j = 0; j < num_output; ++j) data->output[i][j] = *v++;
  }
  return data;
}

int fann_save_train(struct fann_train_data *data, const char *filename) {
  return fann_save_train_internal(data, filename, 0, 0);
}

// Stores each value times 2^decimal_point as an integer, so 0.5 with 8 is written as 128. The
// header holds only the three counts, so whoever reads the file must know decimal_point from
// elsewhere.
int fann_save_train_to_fixed(struct fann_train_data *data, const char *filename,
                             unsigned decimal_point) {
  return fann_save_train_internal(data, filename, 1, decimal_point);
}

int fann_save_train_internal(struct fann_train_data *data, const char *filename,
                             unsigned save_as_fixed, unsigned decimal_point) {
  // Opening for writing empties an existing file at once, so its old contents are gone even if the
  // save then fails.
  FILE *file = fopen(filename, "w");
  if (file == nullptr) {
    fann_error(data, FANN_E_OPEN_TRAIN_WRITE, filename);
    return -1;
  }
  int result = fann_save_train_internal_fd(data, file, filename, save_as_fixed, decimal_point);
  // Closing writes what is still buffered: its failure is a failed save too.
  if (fclose(file) != 0 && result != -1) {
    // Reached only when the writing itself succeeded, so a failed save is not reported twice.
    fann_error(data, FANN_E_OPEN_TRAIN_WRITE, filename);
    return -1;
  }
  return result;
}

// Writes the header and two lines per sample, and leaves the stream open for the caller.
int fann_save_train_internal_fd(struct fann_train_data *data, FILE *file, const char *filename,
                                unsigned save_as_fixed, unsigned decimal_point) {
  fprintf(file, "%u %u %u\n", data->num_data, data->num_input, data->num_output);
  for (unsigned i = 0; i < data->num_data; ++i) {
    for (unsigned j = 0; j < data->num_input; ++j)
      write_value(file, data->input[i][j], save_as_fixed != 0, decimal_point);
    // Written even when the row has no values, because the reader counts these lines for samples
    // of zero width.
    fprintf(file, "\n");
    for (unsigned j = 0; j < data->num_output; ++j)
      write_value(file, data->output[i][j], save_as_fixed != 0, decimal_point);
    fprintf(file, "\n");
  }
  // The individual prints are not checked: the stream's error flag stays set after a failure, and
  // flushing brings out errors that buffering had hidden.
  if (fflush(file) != 0 || ferror(file)) {
    fann_error(data, FANN_E_OPEN_TRAIN_WRITE, filename);
    return -1;
  }
  return 0;
}

// Swaps each sample with a randomly chosen one, inputs and outputs together so that pairs stay
// matched. Values are exchanged rather than row pointers, which keeps the blocks in row order for
// copy_rows and fann_destroy_train.
void fann_shuffle_train_data(struct fann_train_data *data) {
  for (unsigned i = 0; i < data->num_data; ++i) {
    // The unsigned cast keeps the remainder from being negative. An empty set never gets here, so
    // there is no division by zero.
    unsigned j = static_cast<unsigned>(fann_rand()) % data->num_data;
    if (j == i) continue;
    for (unsigned k = 0; k < data->num_input; ++k) {
      float t = data->input[i][k];
      data->input[i][k] = data->input[j][k];
      data->input[j][k] = t;
    }
    for (unsigned k = 0; k < data->num_output; ++k) {
      float t = data->output[i][k];
      data->output[i][k] = data->output[j][k];
      data->output[j][k] = t;
    }
  }
}

// Maps the values linearly using one minimum and maximum for the whole table, not one per column.
// Scaling 0, 5 and 10 to -1..1 gives a factor of 0.2 and the results -1, 0 and 1. new_min must not
// exceed new_max.
void fann_scale_data(float **data, unsigned num_data, unsigned num_elem, float new_min,
                     float new_max) {
  if (num_data == 0 || num_elem == 0) return;
  float old_min = data[0][0], old_max = data[0][0];
  for (unsigned i = 0; i < num_data; ++i)
    for (unsigned j = 0; j < num_elem; ++j) {
      float v = data[i][j];
      if (v < old_min)
        old_min = v;
      else if (v > old_max)
        old_max = v;
    }
  // All values equal: there is no range to stretch, every value becomes new_min.
  float factor = old_max > old_min ? (new_max - new_min) / (old_max - old_min) : 0.0f;
  for (unsigned i = 0; i < num_data; ++i)
    for (unsigned j = 0; j < num_elem; ++j) {
      float v = (data[i][j] - old_min) * factor + new_min;
      // Rounding can carry an extreme value slightly past the range, so the result is clamped.
      if (v < new_min)
        v = new_min;
      else if (v > new_max)
        v = new_max;
      data[i][j] = v;
    }
}

void fann_scale_input_train_data(struct fann_train_data *data, float new_min, float new_max) {
  fann_scale_data(data->input, data->num_data, data->num_input, new_min, new_max);
}

void fann_scale_output_train_data(struct fann_train_data *data, float new_min, float new_max) {
  fann_scale_data(data->output, data->num_data, data->num_output, new_min, new_max);
}

// Inputs and outputs are stretched from their own separate ranges. The old ranges are not stored,
// so fann_descale_train cannot undo this.
void fann_scale_train_data(struct fann_train_data *data, float new_min, float new_max) {
  fann_scale_input_train_data(data, new_min, new_max);
  fann_scale_output_train_data(data, new_min, new_max);
}

// Returns a new set with the samples of data1 followed by those of data2; both sources stay
// unchanged and the result inherits the error log of data1.
struct fann_train_data *fann_merge_train_data(struct fann_train_data *data1,
                                              struct fann_train_data *data2) {
  if (data1->num_input != data2->num_input || data1->num_output != data2->num_output) {
    fann_error(data1, FANN_E_TRAIN_DATA_MISMATCH);
    return nullptr;
  }
  // Tests the sum by subtraction, since adding the counts first could wrap to a small number and
  // yield a set too short for the copies.
  if (data1->num_data > UINT_MAX - data2->num_data) {
    fann_error(data1, FANN_E_ALLOCATE);
    return nullptr;
  }
  fann_train_data *dest = allocate_train(data1->num_data + data2->num_data, data1->num_input,
                                         data1->num_output, data1);
  if (dest == nullptr) return nullptr;
  copy_rows(dest, 0, data1, 0, data1->num_data);
  copy_rows(dest, data1->num_data, data2, 0, data2->num_data);
  return dest;
}

struct fann_train_data *fann_duplicate_train_data(struct fann_train_data *data) {
  return fann_subset_train_data(data, 0, data->num_data);
}

struct fann_train_data *fann_subset_train_data(struct fann_train_data *data, unsigned pos,
                                               unsigned length) {
  // pos is checked first so that num_data - pos cannot wrap. Of 10 samples, pos 8 with length 3 is
  // refused because only 2 remain, while pos 10 with length 0 gives an empty set.
  if (pos > data->num_data || length > data->num_data - pos) {
    fann_error(data, FANN_E_TRAIN_DATA_SUBSET, static_cast<int>(pos), static_cast<int>(length),
               static_cast<int>(data->num_data));
    return nullptr;
  }
  fann_train_data *dest = allocate_train(length, data->num_input, data->num_output, data);
  if (dest == nullptr) return nullptr;
  copy_rows(dest, 0, data, pos, length);
  return dest;
}

unsigned fann_length_train_data(struct fann_train_data *data) { return data->num_data; }
unsigned fann_num_input_train_data(struct fann_train_data *data) { return data->num_input; }
unsigned fann_num_output_train_data(struct fann_train_data *data) { return data->num_output; }

// Returns 0 on a match and -1 otherwise. Inputs are compared first, so a set that differs in both
// widths reports only the inputs.
int fann_check_input_output_sizes(struct fann *ann, struct fann_train_data *data) {
  if (ann->num_input != data->num_input) {
    fann_error(ann, FANN_E_INPUT_NO_MATCH, static_cast<int>(ann->num_input),
               static_cast<int>(data->num_input));
    return -1;
  }
  if (ann->num_output != data->num_output) {
    fann_error(ann, FANN_E_OUTPUT_NO_MATCH, static_cast<int>(ann->num_output),
               static_cast<int>(data->num_output));
    return -1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Scaling parameters

namespace {

// Derives mean and deviation for each column so that mean - deviation maps to new_min and mean +
// deviation to new_max. Values 1 and 3 give mean 2 and deviation 1; for the range -1..1 the factor
// is 1, and 3 scales to (1 + 1) * 1 - 1 = 1. Both widths must match even though only one side is
// set.
int set_params(fann *ann, const fann_train_data *data, float new_min, float new_max, bool input) {
  if (ann->num_input != data->num_input || ann->num_output != data->num_output) {
    fann_error(ann, FANN_E_TRAIN_DATA_MISMATCH);
    return -1;
  }
  // Allocates only once, so setting the output side later keeps the input parameters already
  // stored.
  if (ann->scale_mean_in == nullptr && fann_allocate_scale(ann) != 0) return -1;
  unsigned n = input ? ann->num_input : ann->num_output;
  float *mean = input ? ann->scale_mean_in : ann->scale_mean_out;
  float *dev = input ? ann->scale_deviation_in : ann->scale_deviation_out;
  float *nmin = input ? ann->scale_new_min_in : ann->scale_new_min_out;
  float *factor = input ? ann->scale_factor_in : ann->scale_factor_out;
  float **rows = input ? data->input : data->output;
  for (unsigned i = 0; i < n; ++i) {
    // Without samples the column gets parameters that leave values unchanged, and the requested
    // range is ignored.
    if (data->num_data == 0) {
      mean[i] = 0.0f;
      dev[i] = 1.0f;
      nmin[i] = -1.0f;
      factor[i] = 1.0f;
      continue;
    }
    float sum = 0.0f;
    for (unsigned d = 0; d < data->num_data; ++d) sum += rows[d][i];
    mean[i] = sum / static_cast<float>(data->num_data);
    float sq = 0.0f;
    for (unsigned d = 0; d < data->num_data; ++d) {
      float diff = rows[d][i] - mean[i];
      sq += diff * diff;
    }
    // Divides by the full count, so a single sample yields a deviation of 0, which the test below
    // replaces.
    dev[i] = sqrtf(sq / static_cast<float>(data->num_data));
    // A column without spread scales by 1: dividing by 0 would write NaN
    // (or infinities) into every set scaled with these parameters.
    if (!(dev[i] > 0.0f)) dev[i] = 1.0f;
    // Half the width, because the span from one deviation below the mean to one above is 2 units.
    // Equal bounds would make this 0, and descaling divides by it.
    factor[i] = (new_max - new_min) / 2.0f;
    nmin[i] = new_min;
  }
  return 0;
}

// Not a silent query: a network without parameters gets an error recorded on it.
bool has_scale(fann *ann) {
  if (ann->scale_mean_in != nullptr) return true;
  fann_error(ann, FANN_E_SCALE_NOT_PRESENT);
  return false;
}

// Works in place and does not clamp: a value more than one deviation from the mean lands outside
// the requested range.
void scale_vector(float *v, unsigned n, const float *mean, const float *dev, const float *nmin,
                  const float *factor) {
  for (unsigned i = 0; i < n; ++i) v[i] = ((v[i] - mean[i]) / dev[i] + 1.0f) * factor[i] + nmin[i];
}

// Undoes scale_vector by applying the inverse steps in reverse order, exact up to float rounding.
void descale_vector(float *v, unsigned n, const float *mean, const float *dev, const float *nmin,
                    const float *factor) {
  for (unsigned i = 0; i < n; ++i) v[i] = ((v[i] - nmin[i]) / factor[i] - 1.0f) * dev[i] + mean[i];
}

bool scale_train_ready(fann *ann, fann_train_data *data) {
  if (!has_scale(ann)) return false;
  return fann_check_input_output_sizes(ann, data) == 0;
}

}  // namespace

// Only records parameters in the network; the samples themselves stay as they are until
// fann_scale_train is called.
int fann_set_input_scaling_params(struct fann *ann, const struct fann_train_data *data,
                                  float new_input_min, float new_input_max) {
  return set_params(ann, data, new_input_min, new_input_max, true);
}

int fann_set_output_scaling_params(struct fann *ann, const struct fann_train_data *data,
                                   float new_output_min, float new_output_max) {
  return set_params(ann, data, new_output_min, new_output_max, false);
}

// Stops if the input side fails, leaving the output parameters untouched.
int fann_set_scaling_params(struct fann *ann, const struct fann_train_data *data,
                            float new_input_min, float new_input_max, float new_output_min,
                            float new_output_max) {
  if (fann_set_input_scaling_params(ann, data, new_input_min, new_input_max) == -1) return -1;
  return fann_set_output_scaling_params(ann, data, new_output_min, new_output_max);
}

// Resets to parameters that change nothing, since ((v - 0) / 1 + 1) * 1 - 1 = v, and allocates the
// arrays if needed. They stay present, so later scaling calls pass has_scale and do not report an
// error.
int fann_clear_scaling_params(struct fann *ann) {
  if (ann->scale_mean_out == nullptr && fann_allocate_scale(ann) != 0) return -1;
  for (unsigned i = 0; i < ann->num_input; ++i) {
    ann->scale_mean_in[i] = 0.0f;
    ann->scale_deviation_in[i] = 1.0f;
    ann->scale_new_min_in[i] = -1.0f;
    ann->scale_factor_in[i] = 1.0f;
  }
  for (unsigned i = 0; i < ann->num_output; ++i) {
    ann->scale_mean_out[i] = 0.0f;
    ann->scale_deviation_out[i] = 1.0f;
    ann->scale_new_min_out[i] = -1.0f;
    ann->scale_factor_out[i] = 1.0f;
  }
  return 0;
}

// Overwrites the vector, which must hold ann->num_input floats. Without parameters it is left
// unchanged and an error is recorded.
void fann_scale_input(struct fann *ann, float *input_vector) {
  if (!has_scale(ann)) return;
  scale_vector(input_vector, ann->num_input, ann->scale_mean_in, ann->scale_deviation_in,
               ann->scale_new_min_in, ann->scale_factor_in);
}

void fann_scale_output(struct fann *ann, float *output_vector) {
  if (!has_scale(ann)) return;
  scale_vector(output_vector, ann->num_output, ann->scale_mean_out, ann->scale_deviation_out,
               ann->scale_new_min_out, ann->scale_factor_out);
}

void fann_descale_input(struct fann *ann, float *input_vector) {
  if (!has_scale(ann)) return;
  descale_vector(input_vector, ann->num_input, ann->scale_mean_in, ann->scale_deviation_in,
                 ann->scale_new_min_in, ann->scale_factor_in);
}

// Turns network outputs back into the units of the original data, given the parameters the
// training outputs were scaled with.
void fann_descale_output(struct fann *ann, float *output_vector) {
  if (!has_scale(ann)) return;
  descale_vector(output_vector, ann->num_output, ann->scale_mean_out, ann->scale_deviation_out,
                 ann->scale_new_min_out, ann->scale_factor_out);
}

void fann_scale_train(struct fann *ann, struct fann_train_data *data) {
  // Checked before the first row, so a mismatch leaves the whole set unchanged. The widths matter
  // because the vector functions take their lengths from the network, not from the set.
  if (!scale_train_ready(ann, data)) return;
  for (unsigned i = 0; i < data->num_data; ++i) {
    // Rows are replaced in place, so a second call would scale the already scaled values again.
    fann_scale_input(ann, data->input[i]);
    fann_scale_output(ann, data->output[i]);
  }
}

// Reverses fann_scale_train only while the network still holds the same parameters.
void fann_descale_train(struct fann *ann, struct fann_train_data *data) {
  if (!scale_train_ready(ann, data)) return;
  for (unsigned i = 0; i < data->num_data; ++i) {
    fann_descale_input(ann, data->input[i]);
    fann_descale_output(ann, data->output[i]);
  }
}
