/*
 * Puts a C interface over Predictor: the handle is the Predictor itself, passed as an untyped
 * pointer. MXPredCreate checks its arguments and makes the predictor, the set, forward and get
 * calls cast the handle back and delegate, and MXPredFree ends it. A refused call goes through
 * failure(), which keeps the reason for MXGetLastError() and yields -1.
 */
#include "infer/c_predict_api.h"

#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "infer/predictor.h"

using zorvi_infer::InputDesc;
using zorvi_infer::Predictor;

namespace {

// One message per thread, so threads do not overwrite each other's reason. A successful call does
// not clear it.
thread_local std::string last_error;

int failure(const std::string &m) {
  last_error = m;
  return -1;
}

const size_t kMaxInputDims = 8;

}  // namespace

// The pointer refers to last_error's own buffer, so the next failure on the same thread can
// invalidate it.
const char *MXGetLastError() { return last_error.c_str(); }

int MXPredCreate(const char *symbol_json_str, const void *param_bytes, int param_size,
                 int dev_type, int dev_id, mx_uint num_input_nodes, const char **input_keys,
                 const mx_uint *input_shape_indptr, const mx_uint *input_shape_data,
                 PredictorHandle *out) {
  if (!out) return failure("no place for the predictor handle");
  *out = nullptr;
  if (!symbol_json_str) return failure("no graph");
  // A negative size is refused here because the later cast to size_t would turn it into a huge
  // length.
  if (param_size < 0 || (!param_bytes && param_size > 0)) return failure("bad parameter bytes");
  if (dev_type != 1 || dev_id < 0) return failure("only the CPU device is supported");
  if (num_input_nodes && (!input_keys || !input_shape_indptr || !input_shape_data))
    return failure("input keys or shapes missing");
  try {
    std::vector<InputDesc> inputs(num_input_nodes);
    for (mx_uint i = 0; i < num_input_nodes; i++) {
      if (!input_keys[i]) return failure("input key " + std::to_string(i) + " missing");
      // The index array holds one entry more than there are inputs: {0, 4, 6} gives input 0 four
      // dimensions and input 1 the next two. The order test comes first because the unsigned e - b
      // would wrap.
      mx_uint b = input_shape_indptr[i], e = input_shape_indptr[i + 1];
      if (e < b || e - b > kMaxInputDims)
        return failure(std::string("bad shape index for input ") + input_keys[i]);
      inputs[i].key = input_keys[i];
      inputs[i].shape.assign(input_shape_data + b, input_shape_data + e);
    }
    std::string err;
    std::unique_ptr<Predictor> p =
        Predictor::create(symbol_json_str, std::strlen(symbol_json_str), param_bytes,
                          (size_t)param_size, inputs, &err);
    if (!p) return failure(err);
    *out = p.release();
    return 0;
  } catch (const std::bad_alloc &) {
    return failure("out of memory while creating the predictor");
  } catch (const std::exception &ex) {
    return failure(std::string("predictor creation failed: ") + ex.what());
  }
}

int MXPredSetInput(PredictorHandle handle, const char *key, const mx_float *data, mx_uint size) {
  if (!handle || !key || (!data && size)) return failure("bad arguments");
  std::string err;
  if (!static_cast<Predictor *>(handle)->set_input(key, data, size, &err)) return failure(err);
  return 0;
}

int MXPredForward(PredictorHandle handle) {
  if (!handle) return failure("bad arguments");
  static_cast<Predictor *>(handle)->forward();
  return 0;
}

int MXPredGetOutputShape(PredictorHandle handle, mx_uint index, mx_uint **shape_data,
                         mx_uint *shape_ndim) {
  if (!handle || !shape_data || !shape_ndim) return failure("bad arguments");
  Predictor *p = static_cast<Predictor *>(handle);
  if (index >= p->num_outputs()) return failure("no output " + std::to_string(index));
  const std::vector<uint32_t> &s = p->output_shape(index);
  *shape_data = const_cast<mx_uint *>(s.data());
  *shape_ndim = (mx_uint)s.size();
  return 0;
}

int MXPredGetOutput(PredictorHandle handle, mx_uint index, mx_float *data, mx_uint size) {
  if (!handle || (!data && size)) return failure("bad arguments");
  std::string err;
  if (!static_cast<Predictor *>(handle)->get_output(index, data, size, &err)) return failure(err);
  return 0;
}

// Deleting null does nothing, so the null handle left by a failed MXPredCreate may be passed.
int MXPredFree(PredictorHandle handle) {
  delete static_cast<Predictor *>(handle);
  return 0;
}
