// Binary parameter list: read from outside bytes (bounded, checked) and write.
#ifndef ZORVI_INFER_PARAM_LIST_H
#define ZORVI_INFER_PARAM_LIST_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zorvi_infer {

struct ParamArray {
  std::string name;              // with its "arg:" or "aux:" prefix; empty in an unnamed list
  std::vector<uint32_t> shape;   // empty: an empty array
  std::vector<float> data;       // row-major, prod(shape) values
};

// Reads a whole list. On failure returns false and sets *err.
bool read_param_list(const void *bytes, size_t size, std::vector<ParamArray> *out,
                     std::string *err);

// Writes a named float32 list. Every array's data must hold prod(shape) values.
std::string write_param_list(const std::vector<ParamArray> &arrays);

}  // namespace zorvi_infer

#endif
