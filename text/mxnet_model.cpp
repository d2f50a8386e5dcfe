/*
 * Turns one handwriting sample into text and a score with a recurrent network. The constructor
 * declares the input shapes, creates the predictor, loads the labels and allocates buffers that
 * later passes reuse. Each classify call draws the sample into the shared image, sets the inputs,
 * runs the network and decodes the output rows through ctc_best_path. Since image, output and
 * predictor are shared, calls on one object must not overlap.
 */
#include "text/mxnet_model.h"

#include "platform/platform.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

// The order must match the shapes built in the constructor: two leading inputs, then the kStates
// states, which classify addresses as kInputKeys[2 + i].
const char *const kInputKeys[] = {"data",
                                  "label",
                                  "forward_l0_init_c",
                                  "backward_l0_init_c",
                                  "forward_l0_init_h",
                                  "backward_l0_init_h",
                                  "forward_l1_init_c",
                                  "backward_l1_init_c",
                                  "forward_l1_init_h",
                                  "backward_l1_init_h",
                                  "forward_l2_init_c",
                                  "backward_l2_init_c",
                                  "forward_l2_init_h",
                                  "backward_l2_init_h"};
const int kInputs = 14;
const int kStates = 12;
const int kLabelLength = 152;

[[noreturn]] void fatal(const char *message) {
  std::fputs(message, stderr);
  std::fflush(stderr);
  platform::exit_now(-1);
}

[[noreturn]] void fatalLibrary(const char *what) {
  std::fprintf(stderr, "Error: %s failed: %s\n", what, MXGetLastError());
  std::fflush(stderr);
  platform::exit_now(-1);
}

} // namespace

float ctc_best_path(const std::vector<float> &out, int frames, const std::vector<std::string> &dictionary,
                    std::string *text) {
  text->clear();
  const size_t k = dictionary.size();
  float product = 1.0f;
  int emitted = 0;
  int previous = -1;
  if (k == 0 || frames <= 0) return 1.0f;
  // Integer division drops an incomplete last row, and the early return above keeps k from being
  // zero here.
  const size_t rows = std::min(static_cast<size_t>(frames), out.size() / k);
  for (size_t t = 0; t < rows; ++t) {
    const float *row = &out[t * k];
    // Starting at 0 with a strict comparison keeps the first of equal values and passes over NaN.
    float best = 0.0f;
    int cls = -1;
    for (size_t c = 0; c < k; ++c) {
      if (row[c] > best) {
        best = row[c];
        cls = static_cast<int>(c);
      }
    }
    if (cls > 0 && cls != previous) {
      text->append(dictionary[cls]);
      product *= best;
      ++emitted;
    }
    // Updated for blanks and class-less frames too: classes 1, 1, 0, 1 append label 1 twice, and
    // only the first frame of each run enters the product.
    previous = cls;
  }
  if (emitted == 0) return 1.0f;
  // Emitting values 0.9 and 0.4 give the square root of 0.36, a score of 0.6, so long texts are
  // not penalised for their length.
  return static_cast<float>(std::pow(static_cast<double>(product), 1.0 / emitted));
}

MXNetModel::MXNetModel(const char *json, const char *params, int paramsSize, const char *dict, int dictLen)
    : predictor(nullptr), width(2007), height(64), channels(7), order(2), delta(5), stateSize(256),
      zeroState(nullptr), image(nullptr) {
  mx_uint indptr[kInputs + 1];
  std::vector<mx_uint> shapes = {1, static_cast<mx_uint>(channels), static_cast<mx_uint>(height),
                                 static_cast<mx_uint>(width), 1, kLabelLength};
  // Input i owns shapes[indptr[i]] up to, but excluding, shapes[indptr[i + 1]]: the image takes 0
  // to 3, the label 4 and 5, the first state 6 and 7, and the last entry is 30, the total.
  indptr[0] = 0;
  indptr[1] = 4;
  indptr[2] = 6;
  for (int i = 0; i < kStates; ++i) {
    shapes.push_back(1);
    shapes.push_back(static_cast<mx_uint>(stateSize));
    indptr[3 + i] = indptr[2 + i] + 2;
  }
  const char *keys[kInputs];
  for (int i = 0; i < kInputs; ++i) keys[i] = kInputKeys[i];
  if (MXPredCreate(json, params, paramsSize, 1, 0, kInputs, keys, indptr, shapes.data(), &predictor) != 0)
    fatal("Error creating model\n");

  load_dictionary(dict, dictLen);

  // The parentheses zero the array, which serves all the state inputs. The image needs no clearing
  // because path_signature fills it with zeros before drawing.
  zeroState = new float[stateSize]();
  image = new float[static_cast<size_t>(channels) * height * width];
}

MXNetModel::~MXNetModel() {
  MXPredFree(predictor);
  delete[] zeroState;
  delete[] image;
  output.clear();
  dictionary.clear();
}

void MXNetModel::load_dictionary(const char *text, int length) {
  dictionary.clear();
  dictionary.push_back(std::string());
  std::string label;
  for (int i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '\n') {
      // Empty lines take no class number: "a", an empty line and "b" become classes 1 and 2 after
      // the blank.
      if (!label.empty()) dictionary.push_back(label);
      label.clear();
    } else if (c != '\r') {
      label.push_back(c);
    }
  }
  // Keeps a last label that has no line feed after it.
  if (!label.empty()) dictionary.push_back(label);
  if (dictionary.size() < 2) fatal("Error loading dictionary\n");
}

void MXNetModel::classify(HTRsample *sample, std::string *text, float *score) {
  text->clear();
  // ink lower than the image draws as if it were as high, in any units
  sample->path_signature(image, order, delta, width, height, height);
  // Zero states are set before every pass, so each line starts from the same state.
  for (int i = 0; i < kStates; ++i)
    if (MXPredSetInput(predictor, kInputKeys[2 + i], zeroState, static_cast<mx_uint>(stateSize)) != 0)
      fatalLibrary("setting a state input");
  if (MXPredSetInput(predictor, "data", image, static_cast<mx_uint>(channels * width * height)) != 0)
    fatalLibrary("setting the image input");
  if (MXPredForward(predictor) != 0) fatalLibrary("the forward pass");

  mx_uint *shape = nullptr;
  mx_uint ndim = 0;
  if (MXPredGetOutputShape(predictor, 0, &shape, &ndim) != 0) fatalLibrary("reading the output shape");
  // The decoder uses the dictionary size as row length and the class as dictionary index, so the
  // column count must match exactly.
  if (ndim != 2 || shape[1] != dictionary.size()) fatal("Error: unexpected output dimensions\n");
  const unsigned long long size = static_cast<unsigned long long>(shape[0]) * shape[1];
  // The frame count is later cast to int and the size to mx_uint; both must fit.
  if (shape[0] > static_cast<mx_uint>(INT32_MAX) || size > UINT32_MAX)
    fatal("Error: unexpected output dimensions\n");
  output.resize(static_cast<size_t>(size));
  if (MXPredGetOutput(predictor, 0, output.data(), static_cast<mx_uint>(size)) != 0)
    fatalLibrary("reading the output");
  *score = framewise_decoding(&output, static_cast<int>(shape[0]), text);
}

float MXNetModel::framewise_decoding(std::vector<float> *out, int frames, std::string *text) {
  return ctc_best_path(*out, frames, dictionary, text);
}
