// The text-line network: its graph JSON, parameter names and shapes, and
// parameter lists from given or seeded random values (conventions: GRAPH.md).
#ifndef ZORVI_INFER_HTR_NETWORK_H
#define ZORVI_INFER_HTR_NETWORK_H

#include <cstdint>
#include <string>
#include <vector>

#include "infer/param_list.h"

namespace zorvi_infer {

struct HtrNetConfig {
  int channels = 7;
  int height = 64;
  int width = 2007;
  std::vector<int> filters = {12, 32, 64, 96};
  std::vector<int> pools = {2, 2, 1, 2};  // square kernel = stride per block
  int hidden = 256;
  int layers = 3;
  int classes = 84;
  int label_length = 152;
  float bn_eps = 1e-5f;
};

// Checks the sizes (positive, one pool per filter, at least one time step).
bool htr_config_valid(const HtrNetConfig &cfg, std::string *err);

int htr_time_steps(const HtrNetConfig &cfg);     // output columns of the last pooling
int htr_feature_rows(const HtrNetConfig &cfg);   // rows left after the last pooling

std::string htr_graph_json(const HtrNetConfig &cfg);

struct ParamShape {
  std::string name;  // "arg:..." or "aux:..."
  std::vector<uint32_t> shape;
};
std::vector<ParamShape> htr_param_shapes(const HtrNetConfig &cfg);

// The 14-style input list the worker passes: keys, shape index list, shape values.
struct InputList {
  std::vector<std::string> keys;
  std::vector<uint32_t> indptr;
  std::vector<uint32_t> shapes;
};
InputList htr_inputs(const HtrNetConfig &cfg);

// Seeded random values for every parameter, in htr_param_shapes order (same
// seed, same numbers on every platform). Moving variances are positive.
std::vector<ParamArray> htr_random_params(const HtrNetConfig &cfg, uint64_t seed);

// A parameter list of the given arrays (names and shapes must follow
// htr_param_shapes; checked, *err on mismatch).
bool htr_write_params(const HtrNetConfig &cfg, const std::vector<ParamArray> &arrays,
                      std::string *bytes, std::string *err);

}  // namespace zorvi_infer

#endif
