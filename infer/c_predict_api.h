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

// Parses the graph, loads "arg:" parameters into arguments and "aux:" ones
// into auxiliary states, takes the input shapes from the keys, infers every
// shape and plans memory once. Fails (with a reason) on a malformed graph or
// parameter list, a shape that disagrees, an argument with neither a
// parameter nor an input, or a device other than the CPU (1). An input never
// set reads as zeros; a key the graph does not read is accepted and unused.
int MXPredCreate(const char *symbol_json_str, const void *param_bytes, int param_size,
                 int dev_type, int dev_id, mx_uint num_input_nodes, const char **input_keys,
                 const mx_uint *input_shape_indptr, const mx_uint *input_shape_data,
                 PredictorHandle *out);
// Fails on an unknown key or a size other than the input's element count.
int MXPredSetInput(PredictorHandle handle, const char *key, const mx_float *data, mx_uint size);
// Runs the network in prediction mode, without allocating.
int MXPredForward(PredictorHandle handle);
// The shape array belongs to the predictor and stays valid until MXPredFree.
int MXPredGetOutputShape(PredictorHandle handle, mx_uint index, mx_uint **shape_data,
                         mx_uint *shape_ndim);
// Fails unless size is the output's element count.
int MXPredGetOutput(PredictorHandle handle, mx_uint index, mx_float *data, mx_uint size);
int MXPredFree(PredictorHandle handle);

#ifdef __cplusplus
}
#endif

#endif
