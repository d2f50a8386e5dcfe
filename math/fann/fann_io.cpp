/*
 * Converts networks to and from a line-oriented text. The string reader and the file reader walk
 * through the same sequence: version, layer count, settings, two cascade lists, layer sizes,
 * scaling, neurons, connections. The order matters, because layer sizes add up to the neuron count
 * and neuron entries add up to the connection count, and each total is checked against the
 * remaining input before its array is allocated. Most failures after the network exists are
 * reported first and then destroy it, giving the caller null. The writers emit the same sequence,
 * either as floats or as fixed-point integers.
 */
#include "math/fann/fann_io.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

namespace {

const char *const kResourceName = "resource";

// Keys 2 to 28 of the text, in order; each is either real or unsigned.
struct Key {
  const char *name;
  float fann::*real;
  unsigned fann::*uint;
};

// The order is part of the format: the string reader skips each name by its length without
// comparing it, so a moved row would load values into the wrong fields. The functions count has to
// stay last, because its list follows directly and the writer leaves the last row out of its loop.
const Key kKeys[] = {
    {"learning_rate", &fann::learning_rate, nullptr},
    {"connection_rate", &fann::connection_rate, nullptr},
    {"network_type", nullptr, &fann::network_type},
    {"learning_momentum", &fann::learning_momentum, nullptr},
    {"training_algorithm", nullptr, &fann::training_algorithm},
    {"train_error_function", nullptr, &fann::train_error_function},
    {"train_stop_function", nullptr, &fann::train_stop_function},
    {"cascade_output_change_fraction", &fann::cascade_output_change_fraction, nullptr},
    {"quickprop_decay", &fann::quickprop_decay, nullptr},
    {"quickprop_mu", &fann::quickprop_mu, nullptr},
    {"rprop_increase_factor", &fann::rprop_increase_factor, nullptr},
    {"rprop_decrease_factor", &fann::rprop_decrease_factor, nullptr},
    {"rprop_delta_min", &fann::rprop_delta_min, nullptr},
    {"rprop_delta_max", &fann::rprop_delta_max, nullptr},
    {"rprop_delta_zero", &fann::rprop_delta_zero, nullptr},
    {"cascade_output_stagnation_epochs", nullptr, &fann::cascade_output_stagnation_epochs},
    {"cascade_candidate_change_fraction", &fann::cascade_candidate_change_fraction, nullptr},
    {"cascade_candidate_stagnation_epochs", nullptr, &fann::cascade_candidate_stagnation_epochs},
    {"cascade_max_out_epochs", nullptr, &fann::cascade_max_out_epochs},
    {"cascade_min_out_epochs", nullptr, &fann::cascade_min_out_epochs},
    {"cascade_max_cand_epochs", nullptr, &fann::cascade_max_cand_epochs},
    {"cascade_min_cand_epochs", nullptr, &fann::cascade_min_cand_epochs},
    {"cascade_num_candidate_groups", nullptr, &fann::cascade_num_candidate_groups},
    {"bit_fail_limit", &fann::bit_fail_limit, nullptr},
    {"cascade_candidate_limit", &fann::cascade_candidate_limit, nullptr},
    {"cascade_weight_multiplier", &fann::cascade_weight_multiplier, nullptr},
    {"cascade_activation_functions_count", nullptr, &fann::cascade_activation_functions_count},
};
const unsigned kNumKeys = sizeof kKeys / sizeof kKeys[0];

// Indexes agree with scale_array: 0 to 3 have one value per input, 4 to 7 one per output.
const char *const kScaleNames[8] = {"scale_mean_in",     "scale_deviation_in",
                                    "scale_new_min_in",  "scale_factor_in",
                                    "scale_mean_out",    "scale_deviation_out",
                                    "scale_new_min_out", "scale_factor_out"};

float **scale_array(fann *ann, int i) {
  float **arrays[8] = {&ann->scale_mean_in,  &ann->scale_deviation_in,  &ann->scale_new_min_in,
                       &ann->scale_factor_in, &ann->scale_mean_out, &ann->scale_deviation_out,
                       &ann->scale_new_min_out, &ann->scale_factor_out};
  return arrays[i];
}

template <typename T>
bool resize_array(T **array, unsigned count) {
  // At least one element is requested, since realloc with size 0 may free the block and return
  // null, which would look like a failure. The result goes to a local first, so that on failure
  // the network still owns its old array.
  T *p = static_cast<T *>(realloc(*array, (count > 0 ? count : 1) * sizeof(T)));
  if (p == nullptr) return false;
  *array = p;
  return true;
}

// Records one layer size; false for a size the network cannot have (0, or a
// neuron total beyond the counter's range).
bool add_layer_size(fann *ann, fann_layer *layer, unsigned size) {
  // Comparing with UINT_MAX - size tests the sum without letting it wrap.
  if (size == 0 || ann->total_neurons > UINT_MAX - size) return false;
  fann_set_layer_size(layer, size);
  ann->total_neurons += size;
  return true;
}

// Needs the sizes of the first and last layers. The first layer holds one neuron more than there
// are inputs, and in the layered type the last layer also holds one extra; the shortcut type has
// none there. Sizes 3, 4, 2 give 2 inputs, and 1 output when layered or 2 when shortcut. A size of
// 0 was refused earlier, so the subtractions cannot wrap.
void set_input_output_counts(fann *ann) {
  ann->num_input = fann_layer_size(ann->layer_begin) - 1;
  ann->num_output = fann_layer_size(ann->layer_end - 1);
  if (ann->network_type == FANN_NETTYPE_LAYER) ann->num_output -= 1;
}

// Fills one neuron and advances the connection count; false when the input
// count is impossible: in a fully connected network a neuron reads at most
// the previous layer (all earlier neurons for the shortcut type).
bool place_neuron(fann *ann, fann_layer *layer, fann_neuron *neuron, unsigned num_inputs,
                  unsigned activation_function, float steepness) {
  // For layers of 3, 4 and 2 neurons, a neuron in the last layer may read 4 others in the layered
  // type and 7 in the shortcut type. Neurons of the first layer may read none. Below a connection
  // rate of 1 this limit is not applied.
  if (ann->connection_rate >= 1.0f) {
    unsigned long readable = 0;
    if (layer != ann->layer_begin) {
      if (ann->network_type == FANN_NETTYPE_SHORTCUT)
        readable = static_cast<unsigned long>(layer->neuron_begin - ann->layer_begin->neuron_begin);
      else
        readable = static_cast<unsigned long>((layer - 1)->neuron_end - (layer - 1)->neuron_begin);
    }
    if (num_inputs > readable) return false;
  }
  if (ann->total_connections > UINT_MAX - num_inputs) return false;
  neuron->activation_steepness = steepness;
  neuron->activation_function = activation_function;
  // Neurons own consecutive half-open ranges of the connection arrays, so they must be placed in
  // network order. With 8 connections so far, a neuron with 3 inputs gets 8 up to but not
  // including 11, and the next one starts at 11.
  neuron->first_connection = ann->total_connections;
  ann->total_connections += num_inputs;
  neuron->last_connection = ann->total_connections;
  return true;
}

// Matches a literal the way a scan pattern does: white space in the literal
// takes any white space, every other character must match.
void scan_literal(FILE *f, const char *literal) {
  // Reports nothing on a mismatch: the characters matched so far stay consumed, the differing one
  // is put back, and the following scan has to notice the problem.
  for (const char *p = literal; *p != '\0'; ++p) {
    int c;
    if (isspace(static_cast<unsigned char>(*p))) {
      while ((c = getc(f)) != EOF && isspace(c)) {
      }
      if (c != EOF) ungetc(c, f);
      continue;
    }
    c = getc(f);
    if (c != static_cast<unsigned char>(*p)) {
      if (c != EOF) ungetc(c, f);
      return;
    }
  }
}

// Reads every connection with the given scan pattern; false at the first
// entry that cannot be read or names a neuron beyond the network.
bool scan_connections(FILE *conf, fann *ann, const char *pattern) {
  fann_neuron *first = ann->layer_begin->neuron_begin;
  for (unsigned i = 0; i < ann->total_connections; ++i) {
    unsigned source = 0;
    float weight = 0.0f;
    // fscanf counts only the two converted numbers, so a last entry without its closing bracket is
    // accepted. The index is checked before it becomes a pointer into the neuron array.
    if (fscanf(conf, pattern, &source, &weight) != 2 || source >= ann->total_neurons) return false;
    ann->weights[i] = weight;
    ann->connections[i] = first + source;
  }
  return true;
}

void skip_line(std::istream &is) { is.ignore(std::numeric_limits<std::streamsize>::max(), '\n'); }

// What is left of the input a reader works through. Both readers check every
// count they will allocate for against it before allocating: a count whose
// entries the rest of the input cannot hold is refused as unreadable, so a
// short text never commits memory in proportion to the numbers it states.
class InputLeft {
 public:
  // Positions are taken from the buffer, which tells them whatever the
  // stream's state (a stream at its end no longer does).
  explicit InputLeft(std::istream &is) : is_(&is) {
    // Finding the end moves the read position, so it is put back before the end is recorded. If a
    // step fails, end_ stays -1 and holds() no longer limits anything.
    std::streambuf *buf = is.rdbuf();
    std::streampos pos = buf->pubseekoff(0, std::ios::cur, std::ios::in);
    if (pos == std::streampos(-1)) return;
    std::streampos end = buf->pubseekoff(0, std::ios::end, std::ios::in);
    if (buf->pubseekpos(pos, std::ios::in) != pos) return;
    if (end != std::streampos(-1)) end_ = static_cast<long long>(end);
  }
  // Works like the stream version through ftell and fseek. A pipe, which cannot be positioned,
  // leaves end_ at -1.
  explicit InputLeft(FILE *file) : file_(file) {
    long pos = ftell(file);
    if (pos < 0 || fseek(file, 0, SEEK_END) != 0) return;
    long end = ftell(file);
    if (fseek(file, pos, SEEK_SET) == 0 && end >= pos) end_ = end;
  }

  // True when `count` entries of at least `min_chars` characters each can
  // still follow (always for a stream that cannot tell its length).
  bool holds(unsigned long long count, unsigned min_chars) const {
    if (end_ < 0) return true;
    long long pos = is_ != nullptr ? static_cast<long long>(is_->rdbuf()->pubseekoff(
                                         0, std::ios::cur, std::ios::in))
                                   : ftell(file_);
    // With the position unknown or past the end, only a count of zero fits.
    if (pos < 0 || pos > end_) return count == 0;
    // Dividing the remainder avoids the overflow that count times min_chars could have. With 11
    // characters left and 2 per entry, 5 entries fit and 6 do not.
    return count <= static_cast<unsigned long long>(end_ - pos) / min_chars;
  }

 private:
  std::istream *is_ = nullptr;
  FILE *file_ = nullptr;
  long long end_ = -1;
};

// Shortest entries the readers accept: a list value and its separator; a
// neuron "(0,0,0" and a connection "(0,0" (the last entry needs no closing).
const unsigned kMinListChars = 2;
const unsigned kMinNeuronChars = 6;
const unsigned kMinConnectionChars = 4;

// The candidate count (functions x steepnesses x groups) must be a count the
// runtime can hold.
bool candidate_count_fits(const fann *ann) {
  // The first factor is widened so that the product is not formed in 32 bits: 65536 functions x
  // 65536 steepnesses x 1 group gives 4294967296, one above the limit, and is refused instead of
  // wrapping to 0.
  return static_cast<unsigned long long>(ann->cascade_activation_functions_count) *
             ann->cascade_activation_steepnesses_count * ann->cascade_num_candidate_groups <=
         0xFFFFFFFFull;
}

}  // namespace

// ---------------------------------------------------------------------------
// String-stream reader

struct fann *fann_create_from_file(const char *configuration_text) {
  // Null text is treated as empty and so ends in the version error.
  std::istringstream is(configuration_text != nullptr ? std::string(configuration_text)
                                                      : std::string());
  return fann_create_from_res(is);
}

// Reads by fixed offsets: each label is skipped by its length and never compared, so the text must
// have exactly the writer's layout. Failed extractions put the stream in a state where later ones
// fail too, which lets some values go unchecked until the next tested read.
struct fann *fann_create_from_res(std::istream &is) {
  // The zeroed buffer makes a text shorter than 13 characters compare unequal to each version
  // line. No terminator is needed, as memcmp looks at exactly 13 bytes.
  char *version = static_cast<char *>(calloc(13, 1));
  if (version == nullptr) {
    fann_error(nullptr, FANN_E_ALLOCATE);
    return nullptr;
  }
  is.read(version, 13);
  if (memcmp(version, "FANN_FLO_2.1\n", 13) != 0) {
    if (memcmp(version, "FANN_FLO_1.1\n", 13) == 0) {
      free(version);
      fputs("Error: Version 1.1 not supported\n", stderr);
      return nullptr;
    }
    if (memcmp(version, "FANN_FLO_2.0\n", 13) != 0) {
      free(version);
      fann_error(nullptr, FANN_E_CONFIG_VERSION, kResourceName);
      return nullptr;
    }
  }
  free(version);

  // Taken after the version line; the end position stays valid for the whole read, while holds()
  // asks for the current position each time.
  const InputLeft left(is);
  unsigned num_layers = 0;
  is.ignore(11);
  // The 11 characters skipped are "num_layers=". Counts below 2 bypass the length check and are
  // left to fann_allocate_structure, where a null result ends the read.
  if (!(is >> num_layers) || (num_layers >= 2 && !left.holds(num_layers, kMinListChars))) {
    fann_error(nullptr, FANN_E_READ_CONFIG, "num_layers", kResourceName);
    return nullptr;
  }
  // Takes the line end, so that the next skip starts at the first character of the following
  // label. One extra character here would shift the reads after it.
  is.get();
  fann *ann = fann_allocate_structure(num_layers);
  if (ann == nullptr) return nullptr;

  for (unsigned k = 0; k < kNumKeys; ++k) {
    const Key &key = kKeys[k];
    is.ignore(static_cast<std::streamsize>(strlen(key.name) + 1));
    bool ok = key.real != nullptr ? static_cast<bool>(is >> ann->*key.real)
                                  : static_cast<bool>(is >> ann->*key.uint);
    // This count sizes the allocation right after the loop, so it is checked as soon as it is
    // known.
    if (ok && key.uint == &fann::cascade_activation_functions_count)
      ok = left.holds(ann->cascade_activation_functions_count, kMinListChars);
    if (!ok) {
      fann_error(nullptr, FANN_E_READ_CONFIG, key.name, kResourceName);
      fann_destroy(ann);
      return nullptr;
    }
    is.get();
  }

  if (!resize_array(&ann->cascade_activation_functions, ann->cascade_activation_functions_count)) {
    fann_error(ann, FANN_E_ALLOCATE);
    fann_destroy(ann);
    return nullptr;
  }
  is.ignore(29);
  // A bad value ends the loop without a report. The failed stream then turns the skips below into
  // no-ops, and the error appears at the steepness count, the next tested read. The steepness list
  // works the same way, with its error appearing at the layer sizes.
  for (unsigned i = 0; i < ann->cascade_activation_functions_count && is; ++i)
    is >> ann->cascade_activation_functions[i];
  skip_line(is);

  is.ignore(37);
  // The candidate product can be tested only now, when functions, groups and steepnesses are all
  // known.
  if (!(is >> ann->cascade_activation_steepnesses_count) ||
      !left.holds(ann->cascade_activation_steepnesses_count, kMinListChars) ||
      !candidate_count_fits(ann)) {
    fann_error(nullptr, FANN_E_READ_CONFIG, "cascade_activation_steepnesses_count", kResourceName);
    fann_destroy(ann);
    return nullptr;
  }
  is.get();
  if (!resize_array(&ann->cascade_activation_steepnesses,
                    ann->cascade_activation_steepnesses_count)) {
    fann_error(ann, FANN_E_ALLOCATE);
    fann_destroy(ann);
    return nullptr;
  }
  is.ignore(31);
  for (unsigned i = 0; i < ann->cascade_activation_steepnesses_count && is; ++i)
    is >> ann->cascade_activation_steepnesses[i];
  skip_line(is);

  is.ignore(12);
  for (fann_layer *layer = ann->layer_begin; layer != ann->layer_end; ++layer) {
    unsigned size = 0;
    // The neuron total is complete only at the last layer, so the length check waits until then.
    // It comes before fann_allocate_neurons, which needs that total.
    if (!(is >> size) || !add_layer_size(ann, layer, size) ||
        (layer + 1 == ann->layer_end && !left.holds(ann->total_neurons, kMinNeuronChars))) {
      fann_error(ann, FANN_E_READ_CONFIG, "layer_sizes", kResourceName);
      fann_destroy(ann);
      return nullptr;
    }
  }
  skip_line(is);
  set_input_output_counts(ann);

  unsigned scale_included = 0;
  is.ignore(15);
  if (!(is >> scale_included)) {
    fann_error(nullptr, FANN_E_READ_CONFIG, "scale_included", kResourceName);
    fann_destroy(ann);
    return nullptr;
  }
  is.get();
  // This reader takes no scaling arrays and refuses a text that has them; the file reader loads
  // them.
  if (scale_included != 0) {
    fputs("Error: scale_included not supported\n", stderr);
    fann_destroy(ann);
    return nullptr;
  }

  fann_allocate_neurons(ann);
  // Allocation failure is read from the network's error record, not from a return value.
  if (ann->error_number == FANN_E_ALLOCATE) {
    fann_destroy(ann);
    return nullptr;
  }

  is.ignore(64);
  for (fann_layer *layer = ann->layer_begin; layer != ann->layer_end; ++layer)
    for (fann_neuron *neuron = layer->neuron_begin; neuron != layer->neuron_end; ++neuron) {
      unsigned num_inputs = 0, activation_function = 0;
      float steepness = 0.0f;
      // An entry such as "(3, 5, 1.0e+00) " is taken as one bracket, a number, two characters, a
      // number, two characters, a number, and the closing bracket with its blank. Only the last
      // number is tested, because a failure in an earlier one makes it fail as well.
      is.get();
      is >> num_inputs;
      is.ignore(2);
      is >> activation_function;
      is.ignore(2);
      if (!(is >> steepness) ||
          !place_neuron(ann, layer, neuron, num_inputs, activation_function, steepness)) {
        fann_error(ann, FANN_E_READ_NEURON, kResourceName);
        fann_destroy(ann);
        return nullptr;
      }
      is.ignore(2);
    }

  // The total is the sum of the input counts just read, so this check has to follow the neuron
  // loop and precede the allocation.
  if (!left.holds(ann->total_connections, kMinConnectionChars)) {
    fann_error(ann, FANN_E_READ_CONNECTIONS, kResourceName);
    fann_destroy(ann);
    return nullptr;
  }
  fann_allocate_connections(ann);
  if (ann->error_number == FANN_E_ALLOCATE) {
    fann_destroy(ann);
    return nullptr;
  }
  skip_line(is);
  is.ignore(42);
  fann_neuron *first = ann->layer_begin->neuron_begin;
  // Entries have no neuron number: their position alone assigns them, through the ranges set by
  // place_neuron. The stored source is an index, turned into a pointer by adding it to the first
  // neuron.
  for (unsigned i = 0; i < ann->total_connections; ++i) {
    unsigned source = 0;
    float weight = 0.0f;
    is.get();
    is >> source;
    is.ignore(2);
    if (!(is >> weight) || source >= ann->total_neurons) {
      fann_error(ann, FANN_E_READ_CONNECTIONS, kResourceName);
      fann_destroy(ann);
      return nullptr;
    }
    ann->weights[i] = weight;
    ann->connections[i] = first + source;
    is.ignore(2);
  }
  return ann;
}

// ---------------------------------------------------------------------------
// File-stream readers

struct fann *fann_create_from_fd(FILE *conf, const char *configuration_file) {
  char *version = static_cast<char *>(calloc(13, 1));
  if (version == nullptr) {
    fann_error(nullptr, FANN_E_ALLOCATE);
    return nullptr;
  }
  size_t got = fread(version, 1, 13, conf);
  (void)got;
  // A short file leaves zero bytes in the buffer and so fails the comparisons.
  if (memcmp(version, "FANN_FLO_1.1\n", 13) == 0) {
    free(version);
    return fann_create_from_fd_1_1(conf, configuration_file);
  }
  if (memcmp(version, "FANN_FLO_2.1\n", 13) != 0 && memcmp(version, "FANN_FLO_2.0\n", 13) != 0) {
    free(version);
    fann_error(nullptr, FANN_E_CONFIG_VERSION, configuration_file);
    return nullptr;
  }
  free(version);

  const InputLeft left(conf);
  unsigned num_layers = 0;
  if (fscanf(conf, "num_layers=%u\n", &num_layers) != 1 ||
      (num_layers >= 2 && !left.holds(num_layers, kMinListChars))) {
    fann_error(nullptr, FANN_E_READ_CONFIG, "num_layers", configuration_file);
    return nullptr;
  }
  fann *ann = fann_allocate_structure(num_layers);
  if (ann == nullptr) return nullptr;

  for (unsigned k = 0; k < kNumKeys; ++k) {
    // The line end in the pattern takes any white space, which puts the next label at the current
    // position. The result is not tested, so a setting that does not match keeps the value it had
    // after fann_allocate_structure.
    std::string pattern = std::string(kKeys[k].name) + (kKeys[k].real ? "=%f\n" : "=%u\n");
    int r = kKeys[k].real != nullptr ? fscanf(conf, pattern.c_str(), &(ann->*kKeys[k].real))
                                     : fscanf(conf, pattern.c_str(), &(ann->*kKeys[k].uint));
    (void)r;
  }

  // The two lists must hold the values their counts announce.
  if (!left.holds(ann->cascade_activation_functions_count, kMinListChars)) {
    fann_error(nullptr, FANN_E_READ_CONFIG, "cascade_activation_functions_count",
               configuration_file);
    fann_destroy(ann);
    return nullptr;
  }
  if (!resize_array(&ann->cascade_activation_functions, ann->cascade_activation_functions_count)) {
    fann_error(ann, FANN_E_ALLOCATE);
    fann_destroy(ann);
    return nullptr;
  }
  scan_literal(conf, "cascade_activation_functions=");
  // The blank after the conversion takes the separator and, after the last value, the line end, so
  // that the next label matches from its first character.
  for (unsigned i = 0; i < ann->cascade_activation_functions_count; ++i)
    if (fscanf(conf, "%u ", &ann->cascade_activation_functions[i]) != 1) {
      fann_error(nullptr, FANN_E_READ_CONFIG, "cascade_activation_functions", configuration_file);
      fann_destroy(ann);
      return nullptr;
    }
  if (fscanf(conf, "cascade_activation_steepnesses_count=%u\n",
             &ann->cascade_activation_steepnesses_count) != 1 ||
      !left.holds(ann->cascade_activation_steepnesses_count, kMinListChars) ||
      !candidate_count_fits(ann)) {
    fann_error(nullptr, FANN_E_READ_CONFIG, "cascade_activation_steepnesses_count",
               configuration_file);
    fann_destroy(ann);
    return nullptr;
  }
  if (!resize_array(&ann->cascade_activation_steepnesses,
                    ann->cascade_activation_steepnesses_count)) {
    fann_error(ann, FANN_E_ALLOCATE);
    fann_destroy(ann);
    return nullptr;
  }
  scan_literal(conf, "cascade_activation_steepnesses=");
  for (unsigned i = 0; i < ann->cascade_activation_steepnesses_count; ++i)
    if (fscanf(conf, "%f ", &ann->cascade_activation_steepnesses[i]) != 1) {
      fann_error(nullptr, FANN_E_READ_CONFIG, "cascade_activation_steepnesses",
                 configuration_file);
      fann_destroy(ann);
      return nullptr;
    }

  scan_literal(conf, "layer_sizes=");
  for (fann_layer *layer = ann->layer_begin; layer != ann->layer_end; ++layer) {
    unsigned size = 0;
    if (fscanf(conf, "%u ", &size) != 1 || !add_layer_size(ann, layer, size) ||
        (layer + 1 == ann->layer_end && !left.holds(ann->total_neurons, kMinNeuronChars))) {
      fann_error(ann, FANN_E_READ_CONFIG, "layer_sizes", configuration_file);
      fann_destroy(ann);
      return nullptr;
    }
  }
  set_input_output_counts(ann);

  unsigned scale_included = 0;
  // A text without this line still reads on: the first letter of "neurons" differs from the
  // pattern and is put back, so the neuron label below matches in full. Arrays are loaded only for
  // the value 1.
  if (fscanf(conf, "scale_included=%u\n", &scale_included) == 1 && scale_included == 1) {
    if (fann_allocate_scale(ann) != 0) return nullptr;
    for (int a = 0; a < 8; ++a) {
      std::string head = std::string(kScaleNames[a]) + "=";
      scan_literal(conf, head.c_str());
      // The input and output counts set just above give the array lengths, which is why scaling
      // comes after the layer sizes.
      unsigned n = a < 4 ? ann->num_input : ann->num_output;
      float *values = *scale_array(ann, a);
      for (unsigned i = 0; i < n; ++i)
        if (fscanf(conf, "%f ", &values[i]) != 1) {
          fann_error(ann, FANN_E_READ_CONFIG, kScaleNames[a], configuration_file);
          fann_destroy(ann);
          return nullptr;
        }
    }
  }

  fann_allocate_neurons(ann);
  if (ann->error_number == FANN_E_ALLOCATE) {
    fann_destroy(ann);
    return nullptr;
  }
  scan_literal(conf, "neurons (num_inputs, activation_function, activation_steepness)=");
  for (fann_layer *layer = ann->layer_begin; layer != ann->layer_end; ++layer)
    for (fann_neuron *neuron = layer->neuron_begin; neuron != layer->neuron_end; ++neuron) {
      unsigned num_inputs = 0, activation_function = 0;
      float steepness = 0.0f;
      // The blanks in the pattern also match nothing, so "(0,0,0" is enough for a neuron, in line
      // with kMinNeuronChars.
      if (fscanf(conf, "(%u, %u, %f) ", &num_inputs, &activation_function, &steepness) != 3 ||
          !place_neuron(ann, layer, neuron, num_inputs, activation_function, steepness)) {
        fann_error(ann, FANN_E_READ_NEURON, configuration_file);
        fann_destroy(ann);
        return nullptr;
      }
    }

  if (!left.holds(ann->total_connections, kMinConnectionChars)) {
    fann_error(ann, FANN_E_READ_CONNECTIONS, configuration_file);
    fann_destroy(ann);
    return nullptr;
  }
  fann_allocate_connections(ann);
  if (ann->error_number == FANN_E_ALLOCATE) {
    fann_destroy(ann);
    return nullptr;
  }
  scan_literal(conf, "connections (connected_to_neuron, weight)=");
  if (!scan_connections(conf, ann, "(%u, %f) ")) {
    fann_error(ann, FANN_E_READ_CONNECTIONS, configuration_file);
    fann_destroy(ann);
    return nullptr;
  }
  return ann;
}

// Expects the stream just after the version line. This older layout has no labels: one line of
// eight parameters, the layer sizes, one input count per neuron, then connections without a comma
// between the two numbers. Activation settings are given once for the hidden layers and once for
// the output.
struct fann *fann_create_from_fd_1_1(FILE *conf, const char *configuration_file) {
  unsigned num_layers, network_type, activation_hidden, activation_output;
  float learning_rate, connection_rate, steepness_hidden, steepness_output;
  if (fscanf(conf, "%u %f %f %u %u %u %f %f\n", &num_layers, &learning_rate, &connection_rate,
             &network_type, &activation_hidden, &activation_output, &steepness_hidden,
             &steepness_output) != 8) {
    fann_error(nullptr, FANN_E_READ_CONFIG, "parameters", configuration_file);
    return nullptr;
  }
  const InputLeft left(conf);
  if (num_layers >= 2 && !left.holds(num_layers, kMinListChars)) {
    fann_error(nullptr, FANN_E_READ_CONFIG, "parameters", configuration_file);
    return nullptr;
  }
  fann *ann = fann_allocate_structure(num_layers);
  if (ann == nullptr) return nullptr;
  // Must be set before the loops below: set_input_output_counts reads the network type, and
  // place_neuron reads both the type and the connection rate.
  ann->learning_rate = learning_rate;
  ann->connection_rate = connection_rate;
  ann->network_type = network_type;

  for (fann_layer *layer = ann->layer_begin; layer != ann->layer_end; ++layer) {
    unsigned size = 0;
    // A neuron is a bare input count here, so the list minimum of 2 characters applies instead of
    // the bracketed 6.
    if (fscanf(conf, "%u ", &size) != 1 || !add_layer_size(ann, layer, size) ||
        (layer + 1 == ann->layer_end && !left.holds(ann->total_neurons, kMinListChars))) {
      fann_error(ann, FANN_E_READ_NEURON, configuration_file);
      fann_destroy(ann);
      return nullptr;
    }
  }
  set_input_output_counts(ann);
  fann_allocate_neurons(ann);
  if (ann->error_number == FANN_E_ALLOCATE) {
    fann_destroy(ann);
    return nullptr;
  }
  for (fann_layer *layer = ann->layer_begin; layer != ann->layer_end; ++layer)
    for (fann_neuron *neuron = layer->neuron_begin; neuron != layer->neuron_end; ++neuron) {
      unsigned num_inputs = 0;
      // The 0 and 0.0f are placeholders, since this layout has no activation values per neuron;
      // the header's values are applied once the network is complete.
      if (fscanf(conf, "%u ", &num_inputs) != 1 ||
          !place_neuron(ann, layer, neuron, num_inputs, 0, 0.0f)) {
        fann_error(ann, FANN_E_READ_NEURON, configuration_file);
        fann_destroy(ann);
        return nullptr;
      }
    }
  if (!left.holds(ann->total_connections, kMinConnectionChars)) {
    fann_error(ann, FANN_E_READ_CONNECTIONS, configuration_file);
    fann_destroy(ann);
    return nullptr;
  }
  fann_allocate_connections(ann);
  if (ann->error_number == FANN_E_ALLOCATE) {
    fann_destroy(ann);
    return nullptr;
  }
  if (!scan_connections(conf, ann, "(%u %f) ")) {
    fann_error(ann, FANN_E_READ_CONNECTIONS, configuration_file);
    fann_destroy(ann);
    return nullptr;
  }
  fann_set_activation_steepness_hidden(ann, steepness_hidden);
  fann_set_activation_steepness_output(ann, steepness_output);
  fann_set_activation_function_hidden(ann, activation_hidden);
  fann_set_activation_function_output(ann, activation_output);
  return ann;
}

// ---------------------------------------------------------------------------
// Writers

namespace {

// Saving depends on this check: an infinite weight would keep decimal_point_for halving forever.
bool weights_finite(const fann *ann) {
  for (unsigned i = 0; i < ann->total_connections; ++i)
    if (!std::isfinite(ann->weights[i])) return false;
  return true;
}

// Subnormal values do not survive a read back; they are written as 0.
double writable(float v) { return std::fpclassify(v) == FP_SUBNORMAL ? 0.0 : static_cast<double>(v); }

long long fixed_value(float v, double multiplier) {
  double x = floor(static_cast<double>(v) * multiplier + 0.5);
  if (!(x > -9.0e18)) return -9000000000000000000LL;
  if (x > 9.0e18) return 9000000000000000000LL;
  return static_cast<long long>(x);
}

// Weights are signed, so values beyond the int range stop at its ends instead of wrapping.
int fixed_int(float v, double multiplier) {
  long long x = fixed_value(v, multiplier);
  if (x > INT_MAX) return INT_MAX;
  if (x < INT_MIN) return INT_MIN;
  return static_cast<int>(x);
}

// Keeps the low 32 bits, so a scaled value of -1 comes out as 4294967295.
unsigned fixed_uint(float v, double multiplier) {
  return static_cast<unsigned>(static_cast<unsigned long long>(fixed_value(v, multiplier)));
}

// Chooses how many fraction bits a fixed-point save uses, from the largest sum of absolute input
// weights of a neuron. A sum of 5.0 takes three halvings (2.5, 1.25, 0.625) to fall below 1, which
// gives (30 - 3) / 2 = 13 bits. Without weights the result is 15, and very large sums end at 0.
// The first layer is passed over, since its neurons come before the weighted ones.
unsigned decimal_point_for(const fann *ann) {
  double largest = 0.0;
  for (fann_layer *layer = ann->layer_begin + 1; layer < ann->layer_end; ++layer)
    for (fann_neuron *neuron = layer->neuron_begin; neuron != layer->neuron_end; ++neuron) {
      double sum = 0.0;
      for (unsigned k = neuron->first_connection; k < neuron->last_connection; ++k)
        sum += fabs(static_cast<double>(ann->weights[k]));
      if (sum > largest) largest = sum;
    }
  int halvings = 0;
  while (largest >= 1.0) {
    largest /= 2.0;
    ++halvings;
  }
  int point = (30 - halvings) / 2;
  return point > 0 ? static_cast<unsigned>(point) : 0u;
}

}  // namespace

int fann_save(struct fann *ann, const char *configuration_file) {
  return fann_save_internal(ann, configuration_file, 0);
}

// Returns the number of fraction bits, needed to interpret the integers, or -1. The readers above
// accept only the float versions, so they refuse this output with the version error.
int fann_save_to_fixed(struct fann *ann, const char *configuration_file) {
  return fann_save_internal(ann, configuration_file, 1);
}

int fann_save_internal(struct fann *ann, const char *configuration_file, unsigned save_as_fixed) {
  // Checked before opening, because "w+" empties an existing file; a refused save leaves the
  // previous one intact.
  if (!weights_finite(ann)) {
    fann_error(ann, FANN_E_WEIGHT_NOT_FINITE, configuration_file);
    return -1;
  }
  FILE *conf = fopen(configuration_file, "w+");
  if (conf == nullptr) {
    fann_error(ann, FANN_E_OPEN_CONFIG_WRITE, configuration_file);
    return -1;
  }
  int result = fann_save_internal_fd(ann, conf, configuration_file, save_as_fixed);
  // Closing writes what is still buffered: its failure is a failed save too.
  if (fclose(conf) != 0 && result != -1) {
    fann_error(ann, FANN_E_OPEN_CONFIG_WRITE, configuration_file);
    return -1;
  }
  return result;
}

int fann_save_internal_fd(struct fann *ann, FILE *conf, const char *configuration_file,
                          unsigned save_as_fixed) {
  // Repeated for callers that bring their own stream, and placed before the first output so that a
  // refusal writes nothing.
  if (!weights_finite(ann)) {
    fann_error(ann, FANN_E_WEIGHT_NOT_FINITE, configuration_file);
    return -1;
  }
  unsigned decimal_point = 0;
  double multiplier = 1.0;
  if (save_as_fixed) {
    decimal_point = decimal_point_for(ann);
    // With 13 fraction bits the multiplier is 8192, so a setting of 0.35 is written as 2867.
    multiplier = ldexp(1.0, static_cast<int>(decimal_point));
    fprintf(conf, "FANN_FIX_2.0\n");
    fprintf(conf, "decimal_point=%u\n", decimal_point);
  } else {
    fprintf(conf, "FANN_FLO_2.1\n");
  }

  fprintf(conf, "num_layers=%u\n", static_cast<unsigned>(ann->layer_end - ann->layer_begin));
  // Stops one short of the table, because the functions count is written separately next to its
  // list.
  for (unsigned k = 0; k + 1 < kNumKeys; ++k) {
    const Key &key = kKeys[k];
    // Only these three settings are scaled; the other real ones stay decimal numbers with six
    // places even in fixed-point text.
    bool scaled = save_as_fixed && (key.real == &fann::bit_fail_limit ||
                                    key.real == &fann::cascade_candidate_limit ||
                                    key.real == &fann::cascade_weight_multiplier);
    if (scaled)
      fprintf(conf, "%s=%u\n", key.name, fixed_uint(ann->*key.real, multiplier));
    else if (key.real != nullptr)
      fprintf(conf, "%s=%f\n", key.name, static_cast<double>(ann->*key.real));
    else
      fprintf(conf, "%s=%u\n", key.name, ann->*key.uint);
  }

  fprintf(conf, "cascade_activation_functions_count=%u\n", ann->cascade_activation_functions_count);
  fprintf(conf, "cascade_activation_functions=");
  for (unsigned i = 0; i < ann->cascade_activation_functions_count; ++i)
    fprintf(conf, "%u ", ann->cascade_activation_functions[i]);
  fprintf(conf, "\n");
  fprintf(conf, "cascade_activation_steepnesses_count=%u\n",
          ann->cascade_activation_steepnesses_count);
  fprintf(conf, "cascade_activation_steepnesses=");
  for (unsigned i = 0; i < ann->cascade_activation_steepnesses_count; ++i) {
    // Twenty decimals in exponent form are more than the nine significant digits a float needs to
    // come back unchanged, unlike the six places used for the settings.
    if (save_as_fixed)
      fprintf(conf, "%u ", fixed_uint(ann->cascade_activation_steepnesses[i], multiplier));
    else
      fprintf(conf, "%.20e ", writable(ann->cascade_activation_steepnesses[i]));
  }
  fprintf(conf, "\n");

  fprintf(conf, "layer_sizes=");
  for (fann_layer *layer = ann->layer_begin; layer != ann->layer_end; ++layer)
    fprintf(conf, "%u ", static_cast<unsigned>(layer->neuron_end - layer->neuron_begin));
  fprintf(conf, "\n");

  if (!save_as_fixed) {
    // The one pointer stands for all eight arrays, so they have to exist together. The fixed-point
    // text has no scaling line at all.
    if (ann->scale_mean_in != nullptr) {
      fprintf(conf, "scale_included=1\n");
      for (int a = 0; a < 8; ++a) {
        unsigned n = a < 4 ? ann->num_input : ann->num_output;
        const float *values = *scale_array(ann, a);
        fprintf(conf, "%s=", kScaleNames[a]);
        for (unsigned i = 0; i < n; ++i) fprintf(conf, "%f ", static_cast<double>(values[i]));
        fprintf(conf, "\n");
      }
    } else {
      fprintf(conf, "scale_included=0\n");
    }
  }

  fprintf(conf, "neurons (num_inputs, activation_function, activation_steepness)=");
  for (fann_layer *layer = ann->layer_begin; layer != ann->layer_end; ++layer)
    for (fann_neuron *neuron = layer->neuron_begin; neuron != layer->neuron_end; ++neuron) {
      // Only the width of the range is stored; the readers rebuild the start by adding up the
      // widths in the same neuron order.
      unsigned inputs = neuron->last_connection - neuron->first_connection;
      if (save_as_fixed)
        fprintf(conf, "(%u, %u, %u) ", inputs, neuron->activation_function,
                fixed_uint(neuron->activation_steepness, multiplier));
      else
        fprintf(conf, "(%u, %u, %.20e) ", inputs, neuron->activation_function,
                writable(neuron->activation_steepness));
    }
  fprintf(conf, "\n");

  fann_neuron *first = ann->layer_begin->neuron_begin;
  fprintf(conf, "connections (connected_to_neuron, weight)=");
  for (unsigned i = 0; i < ann->total_connections; ++i) {
    // Pointers mean nothing in a file, so the source is stored as its distance from the first
    // neuron. This needs the neurons of all layers in one contiguous array.
    unsigned source = static_cast<unsigned>(ann->connections[i] - first);
    if (save_as_fixed)
      fprintf(conf, "(%u, %d) ", source, fixed_int(ann->weights[i], multiplier));
    else
      fprintf(conf, "(%u, %.20e) ", source, writable(ann->weights[i]));
  }
  fprintf(conf, "\n");
  // The print calls above are not tested one by one: ferror remembers an earlier failure, and the
  // flush brings out errors still hidden in the buffer. The stream stays open for the caller.
  if (fflush(conf) != 0 || ferror(conf)) {
    fann_error(ann, FANN_E_OPEN_CONFIG_WRITE, configuration_file);
    return -1;
  }
  // A float save returns 0, which means success here and not an empty result.
  return static_cast<int>(decimal_point);
}
