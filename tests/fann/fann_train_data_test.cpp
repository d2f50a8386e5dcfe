/*
 * Checks training sets through their whole life: creating, saving, reading back, cutting, merging,
 * shuffling and scaling. File tests compare the exact text written and the exact error line
 * printed, so a change in number format or line counting shows up here. Scaling comes in two
 * kinds: min-max rescaling works on the set alone, while mean and deviation scaling first stores
 * parameters in a network and then applies them to sets or single vectors. Errors are recorded on
 * the set or network handed to the call, and each set is destroyed separately from those it was
 * made from.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "math/fann/fann.h"
#include "tests/fann/fann_test_util.h"

namespace {

// Counts upward through each sample's inputs and then its outputs, so a value tells where it came
// from. numbered(2, 2, 1, 0) holds inputs 0 1 with output 2, then inputs 3 4 with output 5.
fann_train_data *numbered(unsigned n, unsigned ni, unsigned no, float start) {
  fann_train_data *d = fann_create_train(n, ni, no);
  float v = start;
  for (unsigned i = 0; i < n; ++i) {
    for (unsigned k = 0; k < ni; ++k) d->input[i][k] = v++;
    for (unsigned k = 0; k < no; ++k) d->output[i][k] = v++;
  }
  return d;
}

TEST(FannTrainData, FloatAndFixedFilesWriteAndReadBack) {
  fann_train_data *d = fann_create_train(2, 3, 1);
  const float in[2][3] = {{2.9999996f, 3.0f, 0.5f}, {-1.5f, 1.0f / 3.0f, 1.5f}};
  const float out[2] = {-2.0f, 0.25f};
  for (int i = 0; i < 2; ++i) {
    for (int k = 0; k < 3; ++k) d->input[i][k] = in[i][k];
    d->output[i][0] = out[i];
  }
  std::string path = temp_path("set.data");
  ASSERT_EQ(fann_save_train(d, path.c_str()), 0);
  // Values within rounding distance of a whole number are written without decimals, so 2.9999996
  // becomes 3; others get six decimals. That loss is why the values read back are compared with a
  // tolerance.
  EXPECT_EQ(read_file(path), "2 3 1\n3 3 0.500000 \n-2 \n-1.500000 0.333333 1.500000 \n0.250000 \n");
  fann_train_data *back = fann_read_train_from_file(path.c_str());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->num_data, 2u);
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back->input[i][k], in[i][k], 1e-6);

  // Four fractional bits multiply by 16 and the fraction is dropped: 2.9999996 gives 47 rather
  // than 48, and 1/3 gives 5.
  ASSERT_EQ(fann_save_train_to_fixed(d, path.c_str(), 4), 0);
  EXPECT_EQ(read_file(path), "2 3 1\n47 48 8 \n-32 \n-24 5 24 \n4 \n");
  fann_destroy_train(back);
  fann_destroy_train(d);
  remove(path.c_str());
}

TEST(FannTrainData, ReadErrorsNameTheLine) {
  struct Case {
    const char *text;
    std::string message;
  };
  const Case cases[] = {
      {"2 x 1\n", "FANN Error 10: Error reading info from train data file \"f\", line: 1.\n"},
      {"2 2 1\n1 2\n3\n4 y\n5\n",
       "FANN Error 10: Error reading info from train data file \"f\", line: 4.\n"},
      {"2 2 1\n1 2\n3\n4 5\n", "FANN Error 10: Error reading info from train data file \"f\", line: 5.\n"},
  };
  for (const Case &c : cases) {
    FILE *f = tmpfile();
    fputs(c.text, f);
    // The stream stands at its end after fputs, so without this the reader would find no header.
    rewind(f);
    testing::internal::CaptureStderr();
    EXPECT_EQ(fann_read_train_from_fd(f, "f"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    fclose(f);
  }
}

TEST(FannTrainData, ReaderBuildsOnlyWhatTheFileHolds) {
  // A header alone never makes a set: the values (or, for samples without
  // values, their two lines each) must be in the file.
  struct Case {
    const char *what;
    std::string text;
    unsigned samples;  // 0: refused, with the line below
    int line;
  };
  // The huge counts make a reader that sized its storage from the header alone ask for far too
  // much memory. A set of 3 samples without values needs 7 line feeds: one for the header and two
  // per sample.
  const Case cases[] = {
      {"empty samples without lines", "100000000 0 0", 0, 2},
      {"empty samples, too few lines", "1000000000 0 0\n\n\n", 0, 5},
      {"values missing", "1000000000 1 1\n1 \n2 \n", 0, 4},
      {"empty samples as the writer writes them", "3 0 0\n\n\n\n\n\n\n", 3, 0},
      {"last line without its line feed", "2 1 1\n1\n2\n3\n4", 2, 0},
  };
  for (const Case &c : cases) {
    FILE *f = tmpfile();
    fputs(c.text.c_str(), f);
    rewind(f);
    testing::internal::CaptureStderr();
    fann_train_data *d = fann_read_train_from_fd(f, "f");
    std::string printed = testing::internal::GetCapturedStderr();
    fclose(f);
    if (c.samples == 0) {
      EXPECT_EQ(d, nullptr) << c.what;
      EXPECT_EQ(printed, "FANN Error 10: Error reading info from train data file \"f\", line: " +
                             std::to_string(c.line) + ".\n")
          << c.what;
    } else {
      ASSERT_NE(d, nullptr) << c.what << printed;
      EXPECT_EQ(d->num_data, c.samples) << c.what;
      // Among the accepted cases this picks the one with values, where the final 4 ends at the end
      // of the file instead of at a line feed.
      if (d->num_input == 1) {
        EXPECT_EQ(d->output[1][0], 4.0f) << c.what;
      }
    }
    // d is null for the refused cases, which fann_destroy_train accepts.
    fann_destroy_train(d);
  }
  // The writer's text of a set without values reads back.
  fann_train_data *empty = fann_create_train(2, 0, 0);
  std::string path = temp_path("empty.data");
  ASSERT_EQ(fann_save_train(empty, path.c_str()), 0);
  fann_train_data *back = fann_read_train_from_file(path.c_str());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->num_data, 2u);
  fann_destroy_train(back);
  fann_destroy_train(empty);
  remove(path.c_str());
}

TEST(FannTrainData, SaveToAFullDeviceReportsError8) {
  // Writes to /dev/full fail as if the disk had no space left; systems without the device skip the
  // test.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  fann_train_data *d = numbered(200, 5, 2, 0.5f);
  fann_set_error_log(d, nullptr);
  EXPECT_EQ(fann_save_train(d, "/dev/full"), -1);
  EXPECT_EQ(fann_get_errno(d), 8u);
  // Cleared so that the second check sees an error set by the fixed-point save and not the one
  // left from the first.
  d->error_number = 0;
  EXPECT_EQ(fann_save_train_to_fixed(d, "/dev/full", 4), -1);
  EXPECT_EQ(fann_get_errno(d), 8u);
  fann_destroy_train(d);
}

TEST(FannTrainData, EmptySetSavesHeaderOnlyAndReadsBack) {
  fann_train_data *d = fann_create_train(0, 3, 2);
  ASSERT_NE(d, nullptr);
  std::string path = temp_path("empty.data");
  ASSERT_EQ(fann_save_train(d, path.c_str()), 0);
  // The widths 3 and 2 survive without samples because they are stored in the header.
  EXPECT_EQ(read_file(path), "0 3 2\n");
  fann_train_data *back = fann_read_train_from_file(path.c_str());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(fann_length_train_data(back), 0u);
  EXPECT_EQ(fann_num_input_train_data(back), 3u);
  EXPECT_EQ(fann_num_output_train_data(back), 2u);
  fann_destroy_train(back);
  fann_destroy_train(d);
  remove(path.c_str());
}

TEST(FannTrainData, SubsetMergeDuplicateShuffle) {
  fann_train_data *a = numbered(3, 2, 1, 0.0f);
  fann_train_data *b = numbered(2, 2, 1, 100.0f);
  fann_set_error_log(a, nullptr);

  // Arguments are start and length: samples 1 and 2 of a are 3 4 | 5 and 6 7 | 8.
  fann_train_data *tail = fann_subset_train_data(a, 1, 2);
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(tail->input[0][0], 3.0f);
  EXPECT_EQ(tail->output[1][0], 8.0f);
  EXPECT_EQ(fann_subset_train_data(a, 1, 3), nullptr);
  EXPECT_EQ(fann_get_errno(a), 16u);
  EXPECT_STREQ(a->error_string, "Subset from 1 of length 3 not valid in training set of length 3.\n");
  // In 32 bits 4 + 0xFFFFFFFF wraps to 3, the size of the set, so a plain check of start plus
  // length would let this through.
  EXPECT_EQ(fann_subset_train_data(a, 4, 0xFFFFFFFFu), nullptr);

  fann_train_data *merged = fann_merge_train_data(a, b);
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->num_data, 5u);
  EXPECT_EQ(merged->input[2][1], 7.0f);
  EXPECT_EQ(merged->input[3][0], 100.0f);
  fann_train_data *other = numbered(1, 3, 1, 0.0f);
  // Three inputs against two cannot be merged; the error lands on the first argument.
  EXPECT_EQ(fann_merge_train_data(a, other), nullptr);
  EXPECT_EQ(fann_get_errno(a), 14u);

  fann_train_data *dup = fann_duplicate_train_data(merged);
  ASSERT_NE(dup, nullptr);
  // Changing the source after the copy shows that the duplicate has its own storage.
  merged->input[4][1] = -1.0f;
  EXPECT_EQ(dup->input[4][1], 104.0f);

  fann_train_data *one = numbered(1, 2, 1, 5.0f);
  // A single sample has nothing to swap with and must come through unchanged.
  fann_shuffle_train_data(one);
  EXPECT_EQ(one->input[0][0], 5.0f);
  fann_shuffle_train_data(dup);
  float sum = 0;
  for (unsigned i = 0; i < 5; ++i) sum += dup->input[i][0] + dup->input[i][1] + dup->output[i][0];
  // Shuffling may change the order but must not lose or repeat a value; the total stays 36 + 615 =
  // 651.
  EXPECT_EQ(sum, 0 + 1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 100 + 101 + 102 + 103 + 104 + 105);

  for (fann_train_data *d : {a, b, tail, merged, other, dup, one}) fann_destroy_train(d);
}

TEST(FannTrainData, MinMaxRescaling) {
  fann_train_data *d = numbered(2, 2, 1, 0.0f);  // inputs 0 1 3 4, outputs 2 5
  fann_scale_train_data(d, -1.0f, 1.0f);
  EXPECT_FLOAT_EQ(d->input[0][0], -1.0f);
  // One range covers all input columns: 1 in 0..4 becomes 0.25 * 2 - 1 = -0.5. Scaling per column
  // would give -1 here, as 1 is the smallest value of its column. Outputs use their own range,
  // 2..5.
  EXPECT_FLOAT_EQ(d->input[0][1], -0.5f);
  EXPECT_FLOAT_EQ(d->input[1][1], 1.0f);
  EXPECT_FLOAT_EQ(d->output[0][0], -1.0f);
  EXPECT_FLOAT_EQ(d->output[1][0], 1.0f);
  fann_destroy_train(d);

  fann_train_data *flat = fann_create_train(2, 1, 1);
  // With equal inputs the old range is 0, and dividing by it would give NaN.
  fann_scale_input_train_data(flat, 0.0f, 1.0f);
  EXPECT_EQ(flat->input[0][0], 0.0f);
  EXPECT_EQ(flat->input[1][0], 0.0f);
  fann_destroy_train(flat);
}

TEST(FannTrainData, ConstantColumnScalesWithoutNaN) {
  // Input column 1 and the output are constant: their deviation counts as 1,
  // so scaling moves them by the mean only and descaling restores them.
  fann *ann = fann_create_standard(2, 2, 1);
  fann_train_data *d = numbered(3, 2, 1, 0.0f);
  for (unsigned i = 0; i < 3; ++i) {
    d->input[i][1] = 4.0f;
    d->output[i][0] = -2.0f;
  }
  ASSERT_EQ(fann_set_scaling_params(ann, d, -1, 1, 0, 1), 0);
  EXPECT_EQ(ann->scale_deviation_in[1], 1.0f);
  EXPECT_EQ(ann->scale_deviation_out[0], 1.0f);
  fann_scale_train(ann, d);
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(d->input[i][1], 0.0f) << i;   // ((4 - 4) / 1 + 1) * 1 - 1
    EXPECT_FLOAT_EQ(d->output[i][0], 0.5f) << i;  // ((-2 + 2) / 1 + 1) * 0.5 + 0
  }
  // Runs the formula backwards: an output of 0.5 gives (0.5 / 0.5 - 1) * 1 - 2 = -2.
  fann_descale_train(ann, d);
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(d->input[i][1], 4.0f) << i;
    EXPECT_FLOAT_EQ(d->output[i][0], -2.0f) << i;
  }
  fann_destroy_train(d);
  fann_destroy(ann);
}

TEST(FannTrainData, ScalingParametersFromASet) {
  fann *ann = fann_create_standard(2, 2, 1);
  fann_set_error_log(ann, nullptr);
  fann_train_data *d = fann_create_train(2, 2, 1);
  d->input[0][0] = 1.0f;
  d->input[1][0] = 3.0f;
  d->output[0][0] = 10.0f;
  d->output[1][0] = 10.0f;

  // No scaling parameters are stored yet, so this reports error 18 and leaves the data as it was.
  fann_scale_train(ann, d);
  EXPECT_EQ(fann_get_errno(ann), 18u);
  EXPECT_EQ(d->input[0][0], 1.0f);

  ASSERT_EQ(fann_set_input_scaling_params(ann, d, -1.0f, 1.0f), 0);
  EXPECT_FLOAT_EQ(ann->scale_mean_in[0], 2.0f);
  // The inputs 1 and 3 each lie 1 from the mean 2, and the squares are divided by the sample
  // count: sqrt(2 / 2) = 1.
  EXPECT_FLOAT_EQ(ann->scale_deviation_in[0], 1.0f);
  float v[2] = {1.0f, 0.0f};
  fann_scale_input(ann, v);
  EXPECT_FLOAT_EQ(v[0], -1.0f);
  fann_descale_input(ann, v);
  EXPECT_FLOAT_EQ(v[0], 1.0f);

  fann_train_data *empty = fann_create_train(0, 2, 1);
  // A set without samples yields mean 0, and with the range -1..1 scaling then changes nothing:
  // (0.7 + 1) * 1 - 1 = 0.7.
  ASSERT_EQ(fann_set_scaling_params(ann, empty, -1, 1, -1, 1), 0);
  EXPECT_EQ(ann->scale_mean_in[0], 0.0f);
  float w[2] = {0.7f, -3.0f};
  fann_scale_input(ann, w);
  EXPECT_FLOAT_EQ(w[0], 0.7f);
  EXPECT_FLOAT_EQ(w[1], -3.0f);

  fann_train_data *wrong = fann_create_train(1, 3, 1);
  // The set has 3 inputs and the network 2. Setting parameters reports this as error 14, scaling
  // as error 19.
  EXPECT_EQ(fann_set_input_scaling_params(ann, wrong, -1, 1), -1);
  EXPECT_EQ(fann_get_errno(ann), 14u);
  fann_scale_train(ann, wrong);
  EXPECT_EQ(fann_get_errno(ann), 19u);
  for (fann_train_data *s : {d, empty, wrong}) fann_destroy_train(s);
  fann_destroy(ann);
}

// Encodes the sample index in the values, so sample 2 has inputs 20 and 21 and output -2, and a
// callback given the wrong index or buffer is noticed.
void fill(unsigned i, unsigned ni, unsigned no, float *in, float *out) {
  for (unsigned k = 0; k < ni; ++k) in[k] = static_cast<float>(i * 10 + k);
  for (unsigned k = 0; k < no; ++k) out[k] = -static_cast<float>(i);
}

TEST(FannTrainData, CreateFromCallbackFillsEverySample) {
  fann_train_data *d = fann_create_train_from_callback(3, 2, 1, fill);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->input[2][1], 21.0f);
  EXPECT_EQ(d->output[1][0], -1.0f);
  fann_destroy_train(d);
}

}  // namespace
