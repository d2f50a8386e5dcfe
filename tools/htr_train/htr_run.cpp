// Runs the text-line network through the inference layer on raw images, so
// the training scripts can compare its outputs with their own.
//   htr_run GRAPH.json PARAMS IMAGES.f32 OUT.f32 [--width N --height N --channels N
//           --hidden N --layers N]
// IMAGES.f32 holds images of channels x height x width float32 values one
// after the other; OUT.f32 receives each image's output (frames x classes).
// The state inputs are zero, as in the worker.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "infer/c_predict_api.h"

static bool read_file(const char *path, std::string *out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

int main(int argc, char **argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: htr_run GRAPH PARAMS IMAGES OUT [--width N --height N --channels N --hidden N --layers N]\n");
    return 2;
  }
  // These sizes describe the inputs to the predictor and also cut the image file into images, so
  // they have to fit both the graph and the file.
  unsigned width = 2007, height = 64, channels = 7, hidden = 256, layers = 3;
  for (int i = 5; i + 1 < argc; i += 2) {
    unsigned v = (unsigned)std::strtoul(argv[i + 1], nullptr, 10);
    if (!std::strcmp(argv[i], "--width")) width = v;
    else if (!std::strcmp(argv[i], "--height")) height = v;
    else if (!std::strcmp(argv[i], "--channels")) channels = v;
    else if (!std::strcmp(argv[i], "--hidden")) hidden = v;
    else if (!std::strcmp(argv[i], "--layers")) layers = v;
    else {
      std::fprintf(stderr, "htr_run: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  std::string json, params, images;
  if (!read_file(argv[1], &json) || !read_file(argv[2], &params) || !read_file(argv[3], &images)) {
    std::fprintf(stderr, "htr_run: cannot read an input file\n");
    return 1;
  }
  std::vector<std::string> keys = {"data", "label"};
  // The shapes lie end to end, and input i owns shapes[indptr[i]] up to but not including
  // shapes[indptr[i + 1]]: 0 to 4 is the data shape, 4 to 6 the label shape. The list is always
  // one entry longer than keys.
  std::vector<mx_uint> indptr = {0, 4, 6};
  std::vector<mx_uint> shapes = {1, channels, height, width, 1, 152};
  // Adds four state inputs of 1 x hidden per layer, named like "forward_l0_init_c". Three layers
  // give 12 of them, so 14 keys in all, and indptr ends at 6 + 24 = 30.
  for (unsigned k = 0; k < layers; k++)
    for (const char *what : {"c", "h"})
      for (const char *dir : {"forward", "backward"}) {
        keys.push_back(std::string(dir) + "_l" + std::to_string(k) + "_init_" + what);
        shapes.push_back(1);
        shapes.push_back(hidden);
        indptr.push_back((mx_uint)shapes.size());
      }
  // Taken only once keys is complete, because a growing vector moves its strings and would leave
  // these pointers dangling.
  std::vector<const char *> key_ptrs;
  for (auto &k : keys) key_ptrs.push_back(k.c_str());
  PredictorHandle h = nullptr;
  if (MXPredCreate(json.c_str(), params.data(), (int)params.size(), 1, 0, (mx_uint)keys.size(),
                   key_ptrs.data(), indptr.data(), shapes.data(), &h) != 0) {
    std::fprintf(stderr, "htr_run: %s\n", MXGetLastError());
    return 1;
  }
  size_t per = (size_t)channels * height * width;
  // With the default sizes an image is 7 x 64 x 2007 = 899136 floats, or 3596544 bytes. An empty
  // file passes as zero images and gives an empty output.
  if (images.size() % (per * sizeof(float)) != 0) {
    std::fprintf(stderr, "htr_run: image file size is not a multiple of one image\n");
    return 1;
  }
  size_t count = images.size() / (per * sizeof(float));
  std::vector<float> zero(hidden, 0.0f), img(per);
  // Opened only after the predictor exists and the image size fits, so those errors do not
  // truncate an earlier output file.
  FILE *out = std::fopen(argv[4], "wb");
  if (!out) {
    std::fprintf(stderr, "htr_run: cannot write %s\n", argv[4]);
    return 1;
  }
  for (size_t n = 0; n < count; n++) {
    // Copied into a float vector because the string's bytes need not be aligned for floats.
    std::memcpy(img.data(), images.data() + n * per * sizeof(float), per * sizeof(float));
    // Starts at 2 to skip "data", which is set below, and "label", which gets a shape but no
    // values. One zero vector serves all states, since each holds hidden values.
    for (size_t k = 2; k < keys.size(); k++) MXPredSetInput(h, keys[k].c_str(), zero.data(), hidden);
    mx_uint *shape = nullptr, ndim = 0;
    if (MXPredSetInput(h, "data", img.data(), (mx_uint)per) != 0 || MXPredForward(h) != 0 ||
        MXPredGetOutputShape(h, 0, &shape, &ndim) != 0) {
      std::fprintf(stderr, "htr_run: %s\n", MXGetLastError());
      return 1;
    }
    // The output's dimensions are multiplied into a flat count, which sizes the buffer and is
    // passed along with it.
    size_t size = 1;
    for (mx_uint d = 0; d < ndim; d++) size *= shape[d];
    std::vector<float> o(size);
    if (MXPredGetOutput(h, 0, o.data(), (mx_uint)size) != 0) {
      std::fprintf(stderr, "htr_run: %s\n", MXGetLastError());
      return 1;
    }
    // Results follow one another without a header, so the reader must know the output shape to
    // separate the images.
    std::fwrite(o.data(), sizeof(float), size, out);
  }
  std::fclose(out);
  MXPredFree(h);
  return 0;
}
