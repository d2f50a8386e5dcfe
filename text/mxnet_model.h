// The text-line network run through the predict calls of the inference
// layer: path-signature image in, CTC best-path text and score out.
#ifndef ZORVI_TEXT_MXNET_MODEL_H
#define ZORVI_TEXT_MXNET_MODEL_H

#include "infer/c_predict_api.h"
#include "text/htr_sample.h"

#include <string>
#include <vector>

// CTC best-path decoding of `frames` rows of dictionary.size() values each
// (row after row in out; rows beyond out's size are not read). A frame's
// class is the first index of its largest positive value; a class that
// differs from the previous frame's and is not the blank (0) appends its
// label. A frame with no positive value has no class: it emits nothing and
// separates repeats. Returns the geometric mean of the emitting frames'
// values (1 when nothing is emitted); text is cleared first.
float ctc_best_path(const std::vector<float> &out, int frames, const std::vector<std::string> &dictionary,
                    std::string *text);

class MXNetModel {
public:
  PredictorHandle predictor;
  int width;     // image columns
  int height;    // image rows
  int channels;  // image planes
  int order;     // path-signature order
  int delta;     // path-signature window
  int stateSize; // length of each recurrent-state input
  float *zeroState;
  float *image;
  std::vector<std::string> dictionary; // entry 0: the blank
  std::vector<float> output;           // frames x classes of the last pass

  // Builds the predictor from a graph JSON (NUL-terminated) and paramsSize
  // bytes of parameter list, and the label list from dictLen bytes of text
  // (one label a line). A predictor that cannot be created or a list without
  // labels writes a line on standard error and ends the process with -1.
  MXNetModel(const char *json, const char *params, int paramsSize, const char *dict, int dictLen);
  ~MXNetModel();
  MXNetModel(const MXNetModel &) = delete;
  MXNetModel &operator=(const MXNetModel &) = delete;

  // Rebuilds the dictionary: the blank, then every non-empty line (line
  // feeds end lines, carriage returns are ignored).
  void load_dictionary(const char *text, int length);

  // Renders the sample, runs the network and decodes. Output that is not
  // frames x dictionary-size, or a failing library call, ends the process
  // with -1 after a line on standard error.
  void classify(HTRsample *sample, std::string *text, float *score);

  float framewise_decoding(std::vector<float> *out, int frames, std::string *text);
};

#endif
