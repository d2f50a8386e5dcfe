// Helpers shared by the network runtime tests.
#ifndef ZORVI_TESTS_FANN_UTIL_H
#define ZORVI_TESTS_FANN_UTIL_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "math/fann/fann.h"

// A file name in the test's temporary folder, unique to this process.
inline std::string temp_path(const char *name) {
  return std::string(testing::TempDir()) + name + std::to_string(getpid());
}

inline std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The network's text as the writer produces it.
inline std::string save_to_string(fann *ann, unsigned fixed = 0) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  fann_save_internal_fd(ann, f, "memory", fixed);
  fclose(f);
  std::string s(buf, len);
  free(buf);
  return s;
}

// Replaces the first occurrence of `from`; the test fails loudly if absent.
inline std::string replace_once(std::string s, const std::string &from, const std::string &to) {
  size_t p = s.find(from);
  if (p == std::string::npos) return "<" + from + " not found>";
  return s.replace(p, from.size(), to);
}

// XOR on -1/1 values with one output.
inline fann_train_data *xor_data() {
  fann_train_data *d = fann_create_train(4, 2, 1);
  const float x[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
  const float y[4] = {-1, 1, 1, -1};
  for (int i = 0; i < 4; ++i) {
    d->input[i][0] = x[i][0];
    d->input[i][1] = x[i][1];
    d->output[i][0] = y[i];
  }
  return d;
}

// Three well separated classes in 4 dimensions with one-hot targets; a
// deterministic generator so that every run sees the same set.
inline fann_train_data *cluster_data(unsigned per_class, unsigned seed, float lo, float hi) {
  const unsigned classes = 3, dims = 4;
  fann_train_data *d = fann_create_train(per_class * classes, dims, classes);
  unsigned state = seed;
  auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    return static_cast<float>((state >> 8) & 0xFFFF) / 65535.0f;
  };
  for (unsigned i = 0; i < per_class * classes; ++i) {
    unsigned c = i % classes;
    for (unsigned k = 0; k < dims; ++k) {
      float centre = (k % classes == c) ? 1.0f : -1.0f;
      d->input[i][k] = centre + (next() - 0.5f) * 0.8f;
    }
    for (unsigned k = 0; k < classes; ++k) d->output[i][k] = k == c ? hi : lo;
  }
  return d;
}

inline unsigned argmax(const float *v, unsigned n) {
  unsigned best = 0;
  for (unsigned i = 1; i < n; ++i)
    if (v[i] > v[best]) best = i;
  return best;
}

// Share of samples whose largest output is the largest target.
inline float accuracy(fann *ann, fann_train_data *d) {
  unsigned right = 0;
  for (unsigned i = 0; i < d->num_data; ++i) {
    float *out = fann_run(ann, d->input[i]);
    if (argmax(out, d->num_output) == argmax(d->output[i], d->num_output)) ++right;
  }
  return static_cast<float>(right) / static_cast<float>(d->num_data);
}

#endif
