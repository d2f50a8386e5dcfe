// Predict calls of the inference layer: create a predictor from a graph JSON
// and a binary parameter list, set inputs, run forward, read outputs.
// Every call returns 0 on success and -1 on failure; MXGetLastError() then
// gives the reason.
#ifndef ZORVI_INFER_C_PREDICT_API_H
#define ZORVI_INFER_C_PREDICT_API_H

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int mx_uint;
typedef float mx_float;
typedef void *PredictorHandle;

const char *MXGetLastError();

int MXPredCreate(const char *symbol_json_str, const void *param_bytes, int param_size,
                 int dev_type, int dev_id, mx_uint num_input_nodes, const char **input_keys,
                 const mx_uint *input_shape_indptr, const mx_uint *input_shape_data,
                 PredictorHandle *out);
int MXPredSetInput(PredictorHandle handle, const char *key, const mx_float *data, mx_uint size);
int MXPredForward(PredictorHandle handle);
// The shape array belongs to the predictor and stays valid until MXPredFree.
int MXPredGetOutputShape(PredictorHandle handle, mx_uint index, mx_uint **shape_data,
                         mx_uint *shape_ndim);
int MXPredGetOutput(PredictorHandle handle, mx_uint index, mx_float *data, mx_uint size);
int MXPredFree(PredictorHandle handle);

#ifdef __cplusplus
}
#endif

#endif
