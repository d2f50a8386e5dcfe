// A small network with the worker's fourteen inputs and a (250, classes)
// output: the image is max-pooled over all rows and 8-column blocks, and
// each block's pen plane (channel 0) drives one class against the blank.
// Blocks with ink get `inkClass`, blocks without get the blank, each with
// the softmax of logits (blank 10, inkClass 13, others 0) or
// (blank 10, others 0).
#ifndef ZORVI_TESTS_TEXT_HTR_TEST_GRAPH_H
#define ZORVI_TESTS_TEXT_HTR_TEST_GRAPH_H

#include "infer/param_list.h"

#include <cmath>
#include <string>
#include <vector>

namespace htrtest {

inline std::string pooledGraphJson(int classes) {
  const std::string n = std::to_string(classes);
  std::string nodes =
      "{\"op\": \"null\", \"name\": \"data\", \"inputs\": []},"
      "{\"op\": \"Pooling\", \"name\": \"pool\", \"attrs\": {\"kernel\": \"(64, 8)\", \"stride\": \"(64, 8)\","
      " \"pool_type\": \"max\"}, \"inputs\": [[0, 0, 0]]},"
      "{\"op\": \"transpose\", \"name\": \"cols\", \"attrs\": {\"axes\": \"(0, 3, 1, 2)\"}, \"inputs\": [[1, 0, 0]]},"
      "{\"op\": \"Reshape\", \"name\": \"frames\", \"attrs\": {\"shape\": \"(-1, 7)\"}, \"inputs\": [[2, 0, 0]]},"
      "{\"op\": \"null\", \"name\": \"pred_weight\", \"inputs\": []},"
      "{\"op\": \"null\", \"name\": \"pred_bias\", \"inputs\": []},"
      "{\"op\": \"FullyConnected\", \"name\": \"pred\", \"attrs\": {\"num_hidden\": \"" +
      n +
      "\"}, \"inputs\": [[3, 0, 0], [4, 0, 0], [5, 0, 0]]},"
      "{\"op\": \"null\", \"name\": \"label\", \"inputs\": []},"
      "{\"op\": \"Reshape\", \"name\": \"label_flat\", \"attrs\": {\"shape\": \"(-1,)\"}, \"inputs\": [[7, 0, 0]]},"
      "{\"op\": \"WarpCTC\", \"name\": \"ctc\", \"attrs\": {\"label_length\": \"152\", \"input_length\": \"250\"},"
      " \"inputs\": [[6, 0, 0], [8, 0, 0]]}";
  std::string args = "0, 4, 5, 7";
  int id = 10;
  for (int l = 0; l < 3; ++l)
    for (const char *kind : {"c", "h"})
      for (const char *dir : {"forward", "backward"}) {
        nodes += std::string(",{\"op\": \"null\", \"name\": \"") + dir + "_l" + std::to_string(l) + "_init_" + kind +
                 "\", \"inputs\": []}";
        args += ", " + std::to_string(id++);
      }
  return "{\"nodes\": [" + nodes + "], \"arg_nodes\": [" + args +
         "], \"heads\": [[9, 0, 0]], \"attrs\": {\"mxnet_version\": [\"int\", 1000]}}";
}

inline std::string pooledGraphParams(int classes, int inkClass) {
  zorvi_infer::ParamArray w{"arg:pred_weight", {static_cast<uint32_t>(classes), 7},
                            std::vector<float>(static_cast<size_t>(classes) * 7, 0.0f)};
  zorvi_infer::ParamArray b{"arg:pred_bias", {static_cast<uint32_t>(classes)},
                            std::vector<float>(static_cast<size_t>(classes), 0.0f)};
  b.data[0] = 10.0f;
  w.data[static_cast<size_t>(inkClass) * 7] = 13.0f;
  return zorvi_infer::write_param_list({w, b});
}

// Softmax value of the winning class of an ink block and of a blank block.
inline double inkProbability(int classes) { return std::exp(13.0) / (std::exp(13.0) + std::exp(10.0) + classes - 2); }
inline double blankProbability(int classes) { return std::exp(10.0) / (std::exp(10.0) + classes - 1); }

} // namespace htrtest

#endif
