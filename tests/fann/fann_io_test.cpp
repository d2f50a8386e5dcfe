/*
 * Checks the text format of networks in both directions: what the writer produces, and what the
 * string reader and the file reader accept or refuse. Most tests save a small network, replace one
 * spot in its text and load the result, comparing the exact error message. Failed loads leave no
 * network to ask, so errors are picked up from stderr or from a redirected default log. Successful
 * loads are judged by saving again, since equal text means equal values in all that the format
 * stores.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <unistd.h>

#include "math/fann/fann.h"
#include "tests/fann/fann_net_text.h"
#include "tests/fann/fann_test_util.h"

namespace {

// Loads a text, returning the network and what the loader printed.
fann *load_capturing(const std::string &text, std::string *printed) {
  // Captures stderr because a failed load returns no network whose error record could be read.
  testing::internal::CaptureStderr();
  fann *ann = fann_create_from_file(text.c_str());
  *printed = testing::internal::GetCapturedStderr();
  return ann;
}

// A small fully connected 2-2-1 network as the writer produces it.
std::string small_text() {
  // The fixed seed makes the text the same on each call, so tests can replace known pieces of it.
  srand(3);
  fann *ann = fann_create_standard(3, 2, 2, 1);
  std::string text = save_to_string(ann);
  fann_destroy(ann);
  return text;
}

// Compares the saved texts before and after loading. The caller keeps ownership of its network,
// and only the loaded one is destroyed here. A failed load ends this helper, not the test that
// called it.
void expect_round_trip(fann *ann, const std::string &what) {
  std::string first = save_to_string(ann);
  fann *loaded = fann_create_from_file(first.c_str());
  ASSERT_NE(loaded, nullptr) << what;
  EXPECT_EQ(save_to_string(loaded), first) << what;
  fann_destroy(loaded);
}

TEST(FannIo, SaveLoadSaveGivesIdenticalBytes) {
  srand(11);
  for (unsigned f = 0; f <= FANN_LEAKY_RELU; ++f) {
    fann *ann = fann_create_standard(3, 3, 5, 2);
    fann_set_activation_function_hidden(ann, f);
    // The offset gives the output another function than the hidden layer and wraps within 0 to 20:
    // 0 goes with 7, 14 with 0. A reader that mixed up the layers would be noticed.
    fann_set_activation_function_output(ann, (f + 7) % 21);
    fann_set_activation_steepness_output(ann, 0.123456789f);
    fann_randomize_weights(ann, -3.0f, 3.0f);
    expect_round_trip(ann, std::string("activation ") + FANN_ACTIVATIONFUNC_NAMES[f]);
    fann_destroy(ann);
  }

  struct Layout {
    const char *name;
    fann *ann;
  };
  // These layouts differ in how connections are arranged, which decides what the connection list
  // in the text looks like. The changed parameters below keep default values from hiding a field
  // that was not read.
  Layout layouts[] = {
      {"two layers", fann_create_standard(2, 4, 3)},
      {"four layers", fann_create_standard(4, 3, 6, 4, 2)},
      {"sparse", fann_create_sparse(0.5f, 3, 4, 4, 2)},
      {"shortcut", fann_create_shortcut(3, 2, 3, 1)},
  };
  for (Layout &l : layouts) {
    ASSERT_NE(l.ann, nullptr) << l.name;
    fann_set_learning_rate(l.ann, 0.0001f);
    fann_set_training_algorithm(l.ann, FANN_TRAIN_QUICKPROP);
    fann_set_bit_fail_limit(l.ann, 0.123456f);
    expect_round_trip(l.ann, l.name);
    fann_destroy(l.ann);
  }
}

TEST(FannIo, ExtremeWeightsRoundTripAndSubnormalsAreWrittenAsZero) {
  fann *ann = fann_create_standard(2, 2, 2);
  // A 2-2 network has (2 + 1) x 2 = 6 weights. The smallest normal float is about 1.18e-38, so
  // -1.5e-38 must survive, while 1e-40 and the smallest subnormal lie below it.
  const float weights[6] = {std::numeric_limits<float>::max(), -1.5e-38f, 1e-40f, -0.0f,
                            std::numeric_limits<float>::denorm_min(), 1.0f / 3.0f};
  for (int i = 0; i < 6; ++i) ann->weights[i] = weights[i];
  std::string text = save_to_string(ann);
  // These are weights 2, 3 and 4, crossing from the first output to the second, where the source
  // index starts again at 0. The negative zero keeps its sign in the text.
  EXPECT_NE(text.find("(2, 0.00000000000000000000e+00) (0, -0.00000000000000000000e+00) "
                      "(1, 0.00000000000000000000e+00) "),
            std::string::npos)
      << text;
  expect_round_trip(ann, "extreme weights");
  fann *loaded = fann_create_from_file(text.c_str());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->weights[0], weights[0]);
  EXPECT_EQ(loaded->weights[1], weights[1]);
  EXPECT_EQ(loaded->weights[2], 0.0f);
  EXPECT_EQ(loaded->weights[4], 0.0f);
  // One third has no exact decimal or binary form, so it only comes back equal if enough digits
  // were written.
  EXPECT_EQ(loaded->weights[5], weights[5]);
  fann_destroy(loaded);
  fann_destroy(ann);
}

TEST(FannIo, NetworkWithNonFiniteWeightIsNotWritten) {
  const float bad[] = {std::nanf(""), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  for (float w : bad) {
    fann *ann = fann_create_standard(2, 2, 1);
    ann->weights[1] = w;
    std::string path = temp_path("nonfinite.net");
    testing::internal::CaptureStderr();
    EXPECT_EQ(fann_save(ann, path.c_str()), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fann_get_errno(ann), static_cast<unsigned>(FANN_E_WEIGHT_NOT_FINITE));
    EXPECT_NE(err.find("FANN Error 21: "), std::string::npos);
    // The weights have to be checked before the file is opened. A check made while writing would
    // leave a partial file behind or destroy one that already existed.
    EXPECT_EQ(access(path.c_str(), F_OK), -1) << "no file is created";
    fann_destroy(ann);
  }
}

TEST(FannIo, LoaderFailuresHaveTheirMessages) {
  const std::string base = small_text();
  // The two halves surround the key at which reading stopped. The string reader has no file name
  // and calls its source "resource".
  const std::string e4 = "FANN Error 4: Error reading \"";
  const std::string tail = "\" from configuration file \"resource\".\n";
  struct Case {
    const char *what;
    std::string text;
    std::string message;
  };
  std::string crlf = base;
  // Each step moves 2 past the replaced position, beyond the inserted pair. Moving by less would
  // find the same line end again and never finish.
  for (size_t p = 0; (p = crlf.find('\n', p)) != std::string::npos; p += 2) crlf.replace(p, 1, "\r\n");
  // The key in a message is where reading stopped, which can be one after the altered spot. A
  // blank after network_type only shows when learning_momentum is not found, and a count of 12
  // functions for 10 values runs on into the next key. With 3 + 3 + 2 neurons the indices end at
  // 7, so a sender of 8 is the first one outside. A single layer is refused without a message.
  const Case cases[] = {
      {"version 1.1", replace_once(base, "FANN_FLO_2.1", "FANN_FLO_1.1"),
       "Error: Version 1.1 not supported\n"},
      {"fixed-point text", replace_once(base, "FANN_FLO_2.1", "FANN_FIX_2.0"),
       "FANN Error 3: Wrong version of configuration file, aborting read of configuration file "
       "\"resource\".\n"},
      {"carriage returns", crlf,
       "FANN Error 3: Wrong version of configuration file, aborting read of configuration file "
       "\"resource\".\n"},
      {"empty text", "",
       "FANN Error 3: Wrong version of configuration file, aborting read of configuration file "
       "\"resource\".\n"},
      {"layer count", replace_once(base, "num_layers=3", "num_layers=x"), e4 + "num_layers" + tail},
      {"one layer", replace_once(base, "num_layers=3", "num_layers=1"), ""},
      {"learning rate", replace_once(base, "learning_rate=0.700000", "learning_rate=abc"),
       e4 + "learning_rate" + tail},
      {"key one longer", replace_once(base, "learning_rate=", "learning_rates="),
       e4 + "learning_rate" + tail},
      {"blank after value", replace_once(base, "network_type=0\n", "network_type=0 \n"),
       e4 + "learning_momentum" + tail},
      {"text ends early", base.substr(0, base.find("rprop_increase_factor")),
       e4 + "rprop_increase_factor" + tail},
      {"broken cascade list", replace_once(base, "functions_count=10", "functions_count=12"),
       e4 + "cascade_activation_steepnesses_count" + tail},
      {"layer size", replace_once(base, "layer_sizes=3 3 2", "layer_sizes=3 x 2"),
       e4 + "layer_sizes" + tail},
      {"layer of no neurons", replace_once(base, "layer_sizes=3 3 2", "layer_sizes=3 0 2"),
       e4 + "layer_sizes" + tail},
      {"scale flag", replace_once(base, "scale_included=0", "scale_included=?"),
       e4 + "scale_included" + tail},
      {"scaling included", replace_once(base, "scale_included=0", "scale_included=1"),
       "Error: scale_included not supported\n"},
      {"neuron entry", replace_once(base, "(3, 4, 5.0", "(3, x, 5.0"),
       "FANN Error 5: Error reading neuron info from configuration file \"resource\".\n"},
      {"more inputs than the previous layer", replace_once(base, "(3, 4, 5.0", "(4, 4, 5.0"),
       "FANN Error 5: Error reading neuron info from configuration file \"resource\".\n"},
      {"input neuron with inputs", replace_once(base, "=(0, 0, 0.0", "=(1, 0, 0.0"),
       "FANN Error 5: Error reading neuron info from configuration file \"resource\".\n"},
      {"missing connections", base.substr(0, base.rfind("(")),
       "FANN Error 6: Error reading connections from configuration file \"resource\".\n"},
      {"sender beyond the network", replace_once(base, "weight)=(0, ", "weight)=(8, "),
       "FANN Error 6: Error reading connections from configuration file \"resource\".\n"},
  };
  for (const Case &c : cases) {
    std::string printed;
    fann *ann = load_capturing(c.text, &printed);
    EXPECT_EQ(ann, nullptr) << c.what;
    EXPECT_EQ(printed, c.message) << c.what;
    fann_destroy(ann);
  }
}

// Reads a text through the file reader, returning the network and the first
// line it reported.
fann *load_file_capturing(const std::string &text, const std::string &path,
                          std::string *printed) {
  // The temporary stream is closed at the end of this statement, so the text is completely on disk
  // before the file is opened for reading.
  std::ofstream(path, std::ios::binary) << text;
  FILE *f = fopen(path.c_str(), "r");
  FILE *log = tmpfile();
  // Redirects the default log, since no network exists yet that could carry its own. It is set
  // back before the temporary file closes, so that later errors have a valid stream.
  fann_set_error_log(nullptr, log);
  fann *ann = fann_create_from_fd(f, path.c_str());
  fann_set_error_log(nullptr, FANN_ERRORLOG_STDERR);
  fclose(f);
  rewind(log);
  char line[256] = {0};
  *printed = fgets(line, sizeof line, log) != nullptr ? line : "";
  fclose(log);
  remove(path.c_str());
  return ann;
}

TEST(FannIo, BothReadersRefuseCountsTheTextCannotHold) {
  // Each text states counts that its few hundred bytes cannot carry, or a
  // candidate count (functions x steepnesses x groups) beyond 32 bits; both
  // readers refuse them before allocating for them.
  const std::string base = small_text();
  const std::string path = temp_path("counts.net");
  struct Case {
    const char *what;
    std::string text;
    std::string key;  // named by the error 4 message; empty: error 6
  };
  // Some counts are chosen so that 32-bit arithmetic would make them look small. 1073741825
  // entries of 4 bytes come to 2^32 + 4, which wraps to 4, and 10 x 4 x 2147483648 candidates wrap
  // to 0. A layer count of 4294967295 plus one wraps to 0 as well, and -1 read as unsigned gives
  // the same number. The last case lowers the connection rate, so its excessive input count is
  // reported as a connection error instead of a neuron error.
  const Case cases[] = {
      {"steepness count", replace_once(base, "steepnesses_count=4", "steepnesses_count=1000000000"),
       "cascade_activation_steepnesses_count"},
      {"function count",
       replace_once(base, "functions_count=10", "functions_count=1073741825"),
       "cascade_activation_functions_count"},
      {"candidate count beyond 32 bits",
       replace_once(base, "cascade_num_candidate_groups=2", "cascade_num_candidate_groups=2147483648"),
       "cascade_activation_steepnesses_count"},
      {"layer count", replace_once(base, "num_layers=3", "num_layers=100000"), "num_layers"},
      {"negative layer count", replace_once(base, "num_layers=3", "num_layers=-1"), "num_layers"},
      {"layer count ending the text", "FANN_FLO_2.1\nnum_layers=4294967295", "num_layers"},
      {"large layer with scaling",
       replace_once(replace_once(base, "layer_sizes=3 3 2", "layer_sizes=100000001 3 2"),
                    "scale_included=0", "scale_included=1"),
       "layer_sizes"},
      {"sparse neuron with more inputs than connections",
       replace_once(replace_once(base, "connection_rate=1.000000", "connection_rate=0.500000"),
                    "(3, 4, 5.0", "(4000000000, 4, 5.0"),
       ""},
  };
  for (const Case &c : cases) {
    // The placeholder stands for the source, since the two readers name it differently: the fixed
    // word "resource" or the path of the file.
    const std::string message =
        c.key.empty() ? "FANN Error 6: Error reading connections from configuration file \"%s\".\n"
                      : "FANN Error 4: Error reading \"" + c.key +
                            "\" from configuration file \"%s\".\n";
    std::string printed;
    fann *ann = load_capturing(c.text, &printed);
    EXPECT_EQ(ann, nullptr) << c.what;
    EXPECT_EQ(printed, replace_once(message, "%s", "resource")) << c.what;
    fann_destroy(ann);
    ann = load_file_capturing(c.text, path, &printed);
    EXPECT_EQ(ann, nullptr) << c.what;
    EXPECT_EQ(printed, replace_once(message, "%s", path)) << c.what;
    fann_destroy(ann);
  }

  // The file reader also needs the values its list counts announce.
  std::string printed;
  // The string reader reports the same text at the following steepness count, while this one stops
  // at the list that is too short.
  EXPECT_EQ(load_file_capturing(replace_once(base, "functions_count=10", "functions_count=12"),
                                path, &printed),
            nullptr);
  EXPECT_EQ(printed, "FANN Error 4: Error reading \"cascade_activation_functions\" from "
                     "configuration file \"" + path + "\".\n");
  // The texts the writer produces still load through both.
  fann *ann = load_file_capturing(base, path, &printed);
  ASSERT_NE(ann, nullptr) << printed;
  EXPECT_EQ(save_to_string(ann), base);
  fann_destroy(ann);
}

TEST(FannIo, PositionalReaderSkipsKeysByLength) {
  const std::string base = small_text();
  struct Case {
    const char *what;
    std::string text;
  };
  // Only the length of a key matters, so lEarning_rbte= passes for learning_rate=, both 14
  // characters long. In the last case the text stops right after the digits of the last weight.
  const Case cases[] = {
      {"misspelled keys of the same length",
       replace_once(replace_once(base, "learning_rate=", "lEarning_rbte="), "layer_sizes=",
                    "layer_sizez=")},
      {"older header", replace_once(base, "FANN_FLO_2.1", "FANN_FLO_2.0")},
      {"no line end after the last weight", base.substr(0, base.rfind(')'))},
  };
  for (const Case &c : cases) {
    fann *ann = fann_create_from_file(c.text.c_str());
    ASSERT_NE(ann, nullptr) << c.what;
    // Saving writes the regular keys and header again, so the result equals the base text whatever
    // the altered input looked like.
    EXPECT_EQ(save_to_string(ann), base) << c.what;
    fann_destroy(ann);
  }
  // The reader skips 14 characters for the key, but this one has 13, so the leading 0 of the value
  // goes with it. What remains is .000100, which still reads as 0.0001. A key one character too
  // long would leave an equals sign in front of the number and fail.
  fann *shorter = fann_create_from_file(
      replace_once(base, "learning_rate=0.700000", "learning_rat=0.000100").c_str());
  ASSERT_NE(shorter, nullptr);
  EXPECT_FLOAT_EQ(shorter->learning_rate, 0.0001f);
  fann_destroy(shorter);
}

TEST(FannIo, LayerSizesGiveCounts) {
  fann *built = fann_create_standard(3, 9, 10, 2);
  fann *ann = fann_create_from_file(save_to_string(built).c_str());
  ASSERT_NE(ann, nullptr);
  EXPECT_EQ(ann->num_input, 9u);
  EXPECT_EQ(ann->num_output, 2u);
  // Sizes in the text include the bias, so 10, 11 and 3 are stored and add up to 24. The input and
  // output counts have to be reduced by one again.
  EXPECT_EQ(ann->total_neurons, 24u);
  // Ten hidden neurons read 9 inputs and a bias, and two outputs read 10 hidden neurons and a
  // bias: 10 x 10 + 2 x 11 = 122.
  EXPECT_EQ(ann->total_connections, 122u);
  fann_destroy(ann);
  fann_destroy(built);
}

TEST(FannIo, FileAndTextLoadTheSameNetwork) {
  srand(5);
  fann *ann = fann_create_standard(3, 3, 4, 2);
  fann_randomize_weights(ann, -1, 1);
  // Sets up the scaling arrays, without which the network has none to write and the text would say
  // scale_included=0. Changing one mean to 0.25 gives a value to recognise after loading, and it
  // fits six decimals exactly.
  ASSERT_EQ(fann_clear_scaling_params(ann), 0);
  ann->scale_mean_in[1] = 0.25f;
  std::string path = temp_path("net.txt");
  ASSERT_EQ(fann_save(ann, path.c_str()), 0);
  std::string text = read_file(path);
  EXPECT_NE(text.find("scale_included=1\nscale_mean_in=0.000000 0.250000 0.000000 \n"),
            std::string::npos);

  // The string reader refuses scaling; the file reader keeps it.
  std::string printed;
  EXPECT_EQ(load_capturing(text, &printed), nullptr);
  FILE *f = fopen(path.c_str(), "r");
  fann *from_file = fann_create_from_fd(f, path.c_str());
  fclose(f);
  ASSERT_NE(from_file, nullptr);
  EXPECT_FLOAT_EQ(from_file->scale_mean_in[1], 0.25f);
  // Comparing the whole text also covers the scaling values that are not checked one by one.
  EXPECT_EQ(save_to_string(from_file), text);

  float x[3] = {0.1f, -0.7f, 0.4f};
  float *a = fann_run(ann, x);
  float a0 = a[0], a1 = a[1];
  float *b = fann_run(from_file, x);
  EXPECT_EQ(b[0], a0);
  EXPECT_EQ(b[1], a1);
  fann_destroy(from_file);
  fann_destroy(ann);
  remove(path.c_str());
}

TEST(FannIo, FileReaderRefusesBrokenStructure) {
  const std::string base = small_text();
  const char *name = "broken.net";
  struct Case {
    std::string text;
    unsigned error;
  };
  // Each text fails in a later section than the one before: header, layer sizes, neurons,
  // connections. The neuron asks for 9 inputs where the layer before has 3, and sender 99 lies
  // beyond the 8 neurons.
  const Case cases[] = {
      {replace_once(base, "FANN_FLO_2.1", "FANN_FIX_2.0"), FANN_E_CONFIG_VERSION},
      {replace_once(base, "layer_sizes=3 3 2", "layer_sizes=3 0 2"), FANN_E_READ_CONFIG},
      {replace_once(base, "(3, 4, 5.0", "(9, 4, 5.0"), FANN_E_READ_NEURON},
      {replace_once(base, "weight)=(0, ", "weight)=(99, "), FANN_E_READ_CONNECTIONS},
  };
  for (const Case &c : cases) {
    std::string line;
    fann *ann = load_file_capturing(c.text, temp_path(name), &line);
    EXPECT_EQ(ann, nullptr);
    ASSERT_FALSE(line.empty());
    // Compares only the start of the line, including the colon, so that error 3 could not pass for
    // a number like 30. The rest of the message contains a path that varies.
    EXPECT_EQ(line.rfind("FANN Error " + std::to_string(c.error) + ":", 0), 0u) << line;
  }
}

TEST(FannIo, OlderTextIsReadByTheFileReader) {
  std::string path = temp_path("old.net");
  std::ofstream(path, std::ios::binary)
      << "FANN_FLO_1.1\n3 0.5 1.0 0 5 3 0.25 0.75\n2 2 2 \n0 0 2 0 2 0 \n"
         "(0 1.5) (1 0.5) (0 -1.0) (1 2.0) \n";
  FILE *f = fopen(path.c_str(), "r");
  fann *ann = fann_create_from_fd(f, path.c_str());
  fclose(f);
  ASSERT_NE(ann, nullptr);
  EXPECT_FLOAT_EQ(ann->learning_rate, 0.5f);
  // Older texts state one function for all hidden layers and one for the output, here 5 and 3,
  // followed by their steepnesses 0.25 and 0.75. The reader has to spread them over the neurons.
  EXPECT_EQ(fann_get_activation_function(ann, 1, 0), FANN_SIGMOID_SYMMETRIC);
  EXPECT_EQ(fann_get_activation_function(ann, 2, 0), FANN_SIGMOID);
  EXPECT_FLOAT_EQ(fann_get_activation_steepness(ann, 2, 0), 0.75f);
  float x = 1.0f;
  // For x = 1 the hidden sum is 1.5 + 0.5 = 2, and the symmetric sigmoid turns it into about
  // 0.462. The output sum is then -0.462 + 2 = 1.538, which gives about 0.909.
  float hidden = 2.0f / (1.0f + std::exp(-2.0f * 0.25f * 2.0f)) - 1.0f;
  float expected = 1.0f / (1.0f + std::exp(-2.0f * 0.75f * (-hidden + 2.0f)));
  EXPECT_NEAR(fann_run(ann, &x)[0], expected, 1e-6);
  fann_destroy(ann);
  remove(path.c_str());
}

TEST(FannIo, FixedPointTextScalesByTheLargestWeightSum) {
  fann *ann = fann_create_standard(2, 1, 1);
  ann->weights[0] = 0.5f;
  ann->weights[1] = -0.25f;
  std::string text = save_to_string(ann, 1);
  EXPECT_EQ(text.rfind("FANN_FIX_2.0\ndecimal_point=15\nnum_layers=2\n", 0), 0u);
  // Decimal point 15 means values are multiplied by 2^15 = 32768 and rounded. The limit of 0.35
  // becomes 11469, the steepness of 0.5 becomes 16384 and the weight of -0.25 becomes -8192.
  EXPECT_NE(text.find("bit_fail_limit=11469\n"), std::string::npos);
  EXPECT_NE(text.find("(2, 4, 16384)"), std::string::npos);
  EXPECT_NE(text.find("(0, 16384) (1, -8192) \n"), std::string::npos);
  EXPECT_EQ(text.find("scale_included"), std::string::npos);
  ann->weights[0] = 3.0f;  // sum 3.25: two halvings, decimal point 14
  EXPECT_NE(save_to_string(ann, 1).find("decimal_point=14\n"), std::string::npos);
  std::string path = temp_path("fixed.net");
  // On success the return value is the decimal point that was chosen, not 0, so callers can scale
  // their inputs to match.
  EXPECT_EQ(fann_save_to_fixed(ann, path.c_str()), 14);
  remove(path.c_str());
  fann_destroy(ann);
}

TEST(FannIo, SaveToAFullDeviceReportsError2) {
  // This device opens normally but fails when data is written to it, which an unwritable path
  // can't simulate. Systems without it skip the test.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  fann *ann = fann_create_standard(3, 20, 30, 5);
  fann_set_error_log(ann, nullptr);
  for (unsigned fixed : {0u, 1u}) {
    // Cleared before each pass, otherwise the number left by the first save would satisfy the
    // check for the second.
    ann->error_number = 0;
    EXPECT_EQ(fann_save_internal(ann, "/dev/full", fixed), -1) << fixed;
    EXPECT_EQ(fann_get_errno(ann), 2u) << fixed;
  }
  fann_destroy(ann);
}

TEST(FannIo, SaveToUnwritablePathReportsError2) {
  fann *ann = fann_create_standard(2, 1, 1);
  fann_set_error_log(ann, nullptr);
  EXPECT_EQ(fann_save(ann, "/nonexistent-dir/x.net"), -1);
  EXPECT_EQ(fann_get_errno(ann), 2u);
  // The message stays in the network's record even though its log is off, and it names the path
  // that could not be opened.
  EXPECT_STREQ(ann->error_string,
               "Unable to open configuration file \"/nonexistent-dir/x.net\" for writing.\n");
  fann_destroy(ann);
}

}  // namespace
