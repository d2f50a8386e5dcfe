// A network created from a graph JSON and a parameter list, planned once
// (execution order, memory) and run without allocation.
#ifndef ZORVI_INFER_PREDICTOR_H
#define ZORVI_INFER_PREDICTOR_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zorvi_infer {

struct InputDesc {
  std::string key;
  std::vector<uint32_t> shape;
};

struct PlanStats {
  size_t steps = 0;         // kernels run per forward pass
  size_t fused_groups = 0;  // sets of products with one weight run as one matrix product
  size_t arena_floats = 0;  // planned activation memory
  size_t scratch_floats = 0;
};

class Predictor {
 public:
  // nullptr with *err set when the graph, the parameters or the shapes do not fit.
  static std::unique_ptr<Predictor> create(const char *json, size_t json_len, const void *params,
                                           size_t params_size,
                                           const std::vector<InputDesc> &inputs, std::string *err);
  ~Predictor();

  bool set_input(const std::string &key, const float *data, size_t size, std::string *err);
  void forward();
  size_t num_outputs() const;
  const std::vector<uint32_t> &output_shape(size_t index) const;
  bool get_output(size_t index, float *data, size_t size, std::string *err) const;
  PlanStats stats() const;

  struct Impl;

 private:
  explicit Predictor(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvi_infer

#endif
