/*
 * Loads a neural network graph with its parameters, plans its execution once, and then runs that
 * plan on the CPU as a flat list of steps. Creation goes through fixed stages, each using the
 * results of the one before: read attributes, bind variables, infer shapes, group nodes into
 * units, place outputs in a shared arena, and turn places into pointers. All state lives in Impl,
 * mostly in vectors indexed by node number. A caller then sets inputs, calls forward and copies
 * outputs. The run can be repeated because kernels write only to the arena and scratch buffer,
 * never to inputs or parameters.
 */
#include "infer/predictor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <queue>
#include <set>
#include <tuple>
#include <unordered_map>

#include <cblas.h>

#include "infer/graph.h"
#include "infer/param_list.h"

namespace zorvi_infer {

namespace {

using Shape = std::vector<int64_t>;

// Bounds that keep a hostile graph from planning without limit.
const int64_t kMaxEntry = (int64_t(1) << 31) - 1;  // elements of one array
// Applied separately to three sums: all inputs, all bound parameters, and arena plus scratch. At
// four bytes a float, each may reach 4 GiB.
const size_t kMaxMemory = size_t(1) << 30;         // floats of all planned memory
// Also the length of the stack arrays that the transpose and broadcast kernels index by dimension,
// so no shape of higher rank may get past binding or shape inference.
const size_t kMaxDims = 8;

// What a node does, independent of the operator's spelling in the graph. Names map to kinds in
// op_table, except kFCGroup, which plan_memory assigns to a unit of several nodes.
enum Kind {
  kVar,
  kConv,
  kBatchNorm,
  kLeaky,
  kPool,
  kTranspose,
  kReshape,
  kSlice,
  kFC,
  kAct,
  kAdd,
  kMul,
  kBroadAdd,
  kBroadMul,
  kConcat,
  kDropout,
  kCTC,
  kCast,
  kFCGroup,  // a set of FC nodes sharing one weight, run as one product
};

// Shared by two node kinds: kLeaky nodes use kElu and kLeakyAct, and kAct nodes use the other
// four.
enum Act { kSigmoid, kTanh, kRelu, kSoftRelu, kElu, kLeakyAct };
enum PoolType { kMax, kAvg, kSum };

// One flat record for all operators, where each kind uses its own few fields. parse_op fills it
// from the attributes, and infer_node then completes it: axes become non-negative, an empty
// transpose order is written out, and global pooling gets its kernel. Planning and the kernels
// read the completed form.
struct OpInfo {
  Kind kind = kVar;
  int num_out = 1;
  // Convolution / Pooling
  int64_t kh = 0, kw = 0, sh = 1, sw = 1, ph = 0, pw = 0, dh = 1, dw = 1;
  int64_t num_filter = 0, num_group = 1;
  bool no_bias = false;
  // BatchNorm
  double eps = 1e-3;
  bool fix_gamma = true;
  int64_t axis = 1;
  // activations
  Act act = kSigmoid;
  double slope = 0.25;
  // Pooling
  PoolType pool = kMax;
  bool full = false, global = false;
  // transpose / Reshape
  Shape axes, codes;
  // SliceChannel
  bool squeeze = false;
  // FullyConnected
  int64_t num_hidden = 0;
  bool flatten = true;
  // Concat
  int64_t num_args = -1;
  // WarpCTC
  int64_t label_length = 0, input_length = 0;
  // Cast: truncate to an integer type
  bool to_int = false;
};

// Number of elements, which is 1 for an empty shape. It has no overflow check, so shapes must have
// been bounded beforehand.
int64_t count_of(const Shape &s) {
  int64_t n = 1;
  for (int64_t d : s) n *= d;
  return n;
}

std::string shape_str(const Shape &s) {
  std::string r = "(";
  for (size_t i = 0; i < s.size(); i++) r += (i ? ", " : "") + std::to_string(s[i]);
  if (s.size() == 1) r += ",";
  return r + ")";
}

// Storage of an entry: the arena, an input buffer or a parameter buffer.
enum StoreKind { kArena, kInput, kParam };
// One block of memory that entries live in. Steps refer to it by its index in Impl::storages while
// planning, because the arena has no address until its final size is known.
struct Storage {
  StoreKind kind;
  size_t index;   // arena offset, or input / parameter index
  size_t size;
};
// A place inside a storage, with the offset counted in floats. Several entries can share a
// storage: views and fused FC outputs differ only in their offset.
struct Loc {
  int storage = -1;
  size_t offset = 0;
};

// One kernel call. plan_memory fills the places, and resolve adds the matching pointers in the
// same order. For an FC group the inputs of all members follow one another, so member i has its
// data at index i * 3, or i * 2 without a bias.
struct Step {
  Kind kind;
  int node;                  // graph node (first member of a group)
  std::vector<int> members;  // FC group members, in row order
  std::vector<Loc> in_loc, out_loc;
  std::vector<const float *> in;
  std::vector<float *> out;
  bool gather = false;  // FC group: inputs copied into scratch first
};

// Arena free list with best fit, splitting and coalescing.
class Arena {
 public:
  // Returns an offset, not a pointer. Sizes are rounded up to 16 floats, so a request for 20 takes
  // 32; release rounds in the same way and must be given the same n.
  size_t alloc(size_t n) {
    n = (n + 15) & ~size_t(15);
    auto best = free_.end();
    for (auto it = free_.begin(); it != free_.end(); ++it)
      if (it->second >= n && (best == free_.end() || it->second < best->second)) best = it;
    if (best == free_.end()) {
      // Grow: extend a free block that ends the arena, if there is one.
      if (!free_.empty()) {
        // This tail block is too small, or the search would have found one. It is widened instead
        // of left as a gap: with a free block at 64 of size 16, an end of 80 and n = 32, the
        // result is 64 and the end becomes 96.
        auto last = std::prev(free_.end());
        if (last->first + last->second == end_) {
          size_t off = last->first;
          free_.erase(last);
          end_ = off + n;
          return off;
        }
      }
      size_t off = end_;
      end_ += n;
      return off;
    }
    size_t off = best->first, sz = best->second;
    free_.erase(best);
    // The unused rest of the block stays available, starting right after the part handed out.
    if (sz > n) free_[off + n] = sz - n;
    return off;
  }
  // Puts a block back and merges it with a free neighbour on either side, so no two free blocks
  // ever touch. The growth path in alloc needs that: the last map entry must cover all free space
  // at the end of the arena.
  void release(size_t off, size_t n) {
    n = (n + 15) & ~size_t(15);
    auto it = free_.emplace(off, n).first;
    auto next = std::next(it);
    if (next != free_.end() && it->first + it->second == next->first) {
      it->second += next->second;
      free_.erase(next);
    }
    if (it != free_.begin()) {
      auto prev = std::prev(it);
      if (prev->first + prev->second == it->first) {
        prev->second += it->second;
        free_.erase(it);
      }
    }
  }
  // The highest end reached so far. Releases do not lower it, so after planning it is the size the
  // arena needs.
  size_t size() const { return end_; }

 private:
  std::map<size_t, size_t> free_;
  size_t end_ = 0;
};

inline float sigmoidf(float x) { return 1.0f / (1.0f + std::exp(-x)); }
// tanh through one exp: 1 − 2/(e^2x + 1); absolute error near float rounding.
inline float fast_tanhf(float x) { return 1.0f - 2.0f / (std::exp(2.0f * x) + 1.0f); }

}  // namespace

// Everything a predictor owns. The vectors info, reached, shapes and locs run parallel to g.nodes,
// while input_keys, input_sizes and inputs follow the order of the caller's input list. Storage
// indices join the two worlds.
struct Predictor::Impl {
  Graph g;
  std::vector<OpInfo> info;
  // Marks nodes that some head depends on. The others are skipped by all stages, so an unsupported
  // operator there does no harm.
  std::vector<char> reached;
  std::vector<std::vector<Shape>> shapes;  // [node][output]
  std::vector<std::vector<Loc>> locs;      // [node][output]

  std::vector<Storage> storages;
  std::vector<std::string> input_keys;
  std::vector<size_t> input_sizes;
  std::vector<std::vector<float>> inputs;
  std::vector<std::vector<float>> params;
  // Steps keep raw pointers into these buffers, as well as into inputs and params, so none of them
  // may be resized once resolve has run.
  std::vector<float> arena, scratch;

  std::vector<Step> steps;
  size_t fused = 0;
  std::vector<std::vector<uint32_t>> out_shapes;
  std::vector<const float *> out_ptr;

  std::string err;

  // Returns false so that a stage can record its message and stop in one statement. create copies
  // err to the caller.
  bool fail(const std::string &m) {
    err = m;
    return false;
  }
  bool fail_node(int n, const std::string &m) {
    return fail("node " + g.nodes[n].name + " (" + g.nodes[n].op + "): " + m);
  }

  bool parse_ops();
  bool bind_variables(const std::vector<InputDesc> &ins, std::vector<ParamArray> *plist);
  bool infer_shapes();
  bool infer_node(int n);
  std::vector<std::vector<int>> plan_units();
  bool plan_memory(const std::vector<std::vector<int>> &units);
  void resolve();
  float *ptr(const Loc &l);
  void run(Step &s);
};

// ---------------------------------------------------------------- operators

namespace {

// A missing attribute yields the default and counts as success; one that is present but unreadable
// or out of range is an error. The limit of 2^31 - 1 either way leaves room for later int64
// products and for the int arguments of BLAS.
bool get_int(const GNode &n, const char *k, int64_t def, int64_t *v, std::string *e) {
  auto it = n.attrs.find(k);
  if (it == n.attrs.end()) {
    *v = def;
    return true;
  }
  if (!parse_attr_int(it->second, v) || *v > kMaxEntry || *v < -kMaxEntry) {
    *e = std::string("bad attribute ") + k + " \"" + it->second + "\"";
    return false;
  }
  return true;
}
bool get_float(const GNode &n, const char *k, double def, double *v, std::string *e) {
  auto it = n.attrs.find(k);
  if (it == n.attrs.end()) {
    *v = def;
    return true;
  }
  if (!parse_attr_float(it->second, v)) {
    *e = std::string("bad attribute ") + k + " \"" + it->second + "\"";
    return false;
  }
  return true;
}
bool get_bool(const GNode &n, const char *k, bool def, bool *v, std::string *e) {
  auto it = n.attrs.find(k);
  if (it == n.attrs.end()) {
    *v = def;
    return true;
  }
  if (!parse_attr_bool(it->second, v)) {
    *e = std::string("bad attribute ") + k + " \"" + it->second + "\"";
    return false;
  }
  return true;
}
// A tuple attribute; `need` > 0 asks for exactly that many values.
bool get_tuple(const GNode &n, const char *k, const Shape &def, size_t need, Shape *v,
               std::string *e) {
  auto it = n.attrs.find(k);
  if (it == n.attrs.end()) {
    *v = def;
    return true;
  }
  // The length is tested before the values, and a parsed tuple that is too long never reaches the
  // loop. With need = 0 any length up to kMaxDims will do.
  bool in_range = parse_attr_tuple(it->second, v) && v->size() <= kMaxDims;
  for (size_t i = 0; in_range && i < v->size(); i++)
    in_range = (*v)[i] <= kMaxEntry && (*v)[i] >= -kMaxEntry;
  if (!in_range || (need && v->size() != need)) {
    *e = std::string("bad attribute ") + k + " \"" + it->second + "\"";
    return false;
  }
  return true;
}
bool get_str(const GNode &n, const char *k, const char *def, std::string *v) {
  auto it = n.attrs.find(k);
  *v = it == n.attrs.end() ? def : it->second;
  return true;
}

// Spellings with equal meaning share a kind. The elementwise names lead to kAdd and kMul, which
// demand equal shapes, while the broadcast names lead to kinds that stretch dimensions of size 1.
const std::map<std::string, Kind> &op_table() {
  static const std::map<std::string, Kind> t = {
      {"null", kVar},         {"Convolution", kConv},     {"BatchNorm", kBatchNorm},
      {"LeakyReLU", kLeaky},  {"Pooling", kPool},         {"transpose", kTranspose},
      {"Reshape", kReshape},  {"SliceChannel", kSlice},   {"split", kSlice},
      {"FullyConnected", kFC}, {"Activation", kAct},      {"elemwise_add", kAdd},
      {"_Plus", kAdd},        {"_plus", kAdd},            {"_add", kAdd},
      {"broadcast_add", kBroadAdd}, {"broadcast_plus", kBroadAdd},
      {"elemwise_mul", kMul}, {"_mul", kMul},             {"_Mul", kMul},
      {"broadcast_mul", kBroadMul}, {"Concat", kConcat},  {"concat", kConcat},
      {"Dropout", kDropout},  {"WarpCTC", kCTC},          {"Cast", kCast},
  };
  return t;
}

// Fills *o from the attributes alone, before shapes are known, so it makes just the checks that
// need no shape. Options the kernels cannot honour, such as another layout or a reversed reshape,
// are errors, since ignoring them would give wrong numbers. Attributes it does not look up have no
// effect.
bool parse_op(const GNode &n, OpInfo *o, std::string *e) {
  auto it = op_table().find(n.op);
  if (it == op_table().end()) {
    *e = "unsupported operator";
    return false;
  }
  o->kind = it->second;
  Shape t;
  std::string s;
  switch (o->kind) {
    case kConv:
    case kPool: {
      bool is_pool = o->kind == kPool;
      if (is_pool) {
        if (!get_bool(n, "global_pool", false, &o->global, e)) return false;
      }
      // Global pooling needs no kernel attribute: infer_node sets the kernel to the whole image
      // once its size is known.
      if (!(is_pool && o->global)) {
        if (!n.attrs.count("kernel")) {
          *e = "kernel missing";
          return false;
        }
        if (!get_tuple(n, "kernel", {}, 2, &t, e)) return false;
        o->kh = t[0];
        o->kw = t[1];
      }
      if (!get_tuple(n, "stride", {1, 1}, 2, &t, e)) return false;
      o->sh = t[0];
      o->sw = t[1];
      if (!get_tuple(n, "pad", {0, 0}, 2, &t, e)) return false;
      o->ph = t[0];
      o->pw = t[1];
      if (!is_pool) {
        if (!get_tuple(n, "dilate", {1, 1}, 2, &t, e)) return false;
        o->dh = t[0];
        o->dw = t[1];
        if (!n.attrs.count("num_filter")) {
          *e = "num_filter missing";
          return false;
        }
        if (!get_int(n, "num_filter", 0, &o->num_filter, e) ||
            !get_int(n, "num_group", 1, &o->num_group, e) ||
            !get_bool(n, "no_bias", false, &o->no_bias, e))
          return false;
        get_str(n, "layout", "NCHW", &s);
        // "None" is taken as the default layout, so it passes along with "NCHW".
        if (s != "NCHW" && s != "None") {
          *e = "only the NCHW layout is supported";
          return false;
        }
        if (o->num_filter <= 0 || o->num_group <= 0 || o->dh <= 0 || o->dw <= 0) {
          *e = "num_filter, num_group and dilate must be positive";
          return false;
        }
      } else {
        get_str(n, "pool_type", "max", &s);
        if (s == "max") o->pool = kMax;
        else if (s == "avg") o->pool = kAvg;
        else if (s == "sum") o->pool = kSum;
        else {
          *e = "unsupported pool_type " + s;
          return false;
        }
        get_str(n, "pooling_convention", "valid", &s);
        if (s != "valid" && s != "full") {
          *e = "unsupported pooling_convention " + s;
          return false;
        }
        o->full = s == "full";
      }
      if (!(is_pool && o->global) && (o->kh <= 0 || o->kw <= 0)) {
        *e = "kernel must be positive";
        return false;
      }
      // A zero stride would divide by zero in the output size formulas of infer_node.
      if (o->sh <= 0 || o->sw <= 0 || o->ph < 0 || o->pw < 0) {
        *e = "stride must be positive and pad not negative";
        return false;
      }
      return true;
    }
    case kBatchNorm:
      if (!get_float(n, "eps", 1e-3, &o->eps, e) ||
          !get_bool(n, "fix_gamma", true, &o->fix_gamma, e) ||
          !get_int(n, "axis", 1, &o->axis, e))
        return false;
      // run takes the square root of variance plus eps, so a negative eps could turn a small
      // variance into NaN.
      if (o->eps < 0) {
        *e = "eps must not be negative";
        return false;
      }
      return true;
    case kLeaky:
      get_str(n, "act_type", "leaky", &s);
      if (s == "elu") o->act = kElu;
      else if (s == "leaky") o->act = kLeakyAct;
      else {
        *e = "unsupported act_type " + s;
        return false;
      }
      return get_float(n, "slope", 0.25, &o->slope, e);
    case kAct:
      get_str(n, "act_type", "", &s);
      if (s == "sigmoid") o->act = kSigmoid;
      else if (s == "tanh") o->act = kTanh;
      else if (s == "relu") o->act = kRelu;
      else if (s == "softrelu") o->act = kSoftRelu;
      else {
        *e = "unsupported act_type \"" + s + "\"";
        return false;
      }
      return true;
    case kTranspose:
      // An absent or empty tuple means reversing the dimensions; infer_node writes that order out
      // when it knows the rank.
      return get_tuple(n, "axes", {}, 0, &o->axes, e);
    case kReshape: {
      bool rev = false;
      if (!get_bool(n, "reverse", false, &rev, e)) return false;
      if (rev) {
        *e = "reverse reshaping is not supported";
        return false;
      }
      // If both attributes are present, "shape" wins.
      const char *key = n.attrs.count("shape") ? "shape" : "target_shape";
      if (!n.attrs.count(key)) {
        *e = "shape missing";
        return false;
      }
      return get_tuple(n, key, {}, 0, &o->codes, e);
    }
    case kSlice: {
      int64_t num;
      if (!get_int(n, "num_outputs", 0, &num, e) || !get_int(n, "axis", 1, &o->axis, e) ||
          !get_bool(n, "squeeze_axis", false, &o->squeeze, e))
        return false;
      // The upper limit bounds the shapes, places and use counts that later stages create for each
      // output.
      if (num <= 0 || num > (1 << 20)) {
        *e = "num_outputs must be positive";
        return false;
      }
      o->num_out = (int)num;
      return true;
    }
    case kFC:
      if (!n.attrs.count("num_hidden")) {
        *e = "num_hidden missing";
        return false;
      }
      if (!get_int(n, "num_hidden", 0, &o->num_hidden, e) ||
          !get_bool(n, "no_bias", false, &o->no_bias, e) ||
          !get_bool(n, "flatten", true, &o->flatten, e))
        return false;
      if (o->num_hidden <= 0) {
        *e = "num_hidden must be positive";
        return false;
      }
      return true;
    case kConcat:
      return get_int(n, "num_args", -1, &o->num_args, e) && get_int(n, "dim", 1, &o->axis, e);
    case kCTC:
      if (!get_int(n, "label_length", 0, &o->label_length, e) ||
          !get_int(n, "input_length", 0, &o->input_length, e))
        return false;
      if (o->label_length <= 0 || o->input_length <= 0) {
        *e = "label_length and input_length must be positive";
        return false;
      }
      return true;
    case kCast:
      get_str(n, "dtype", "float32", &s);
      // Values are held as float32 throughout, so a cast to any floating type changes nothing and
      // becomes a view. A cast to an integer type drops the fraction: -2.7 becomes -2.
      if (s == "float32" || s == "float64" || s == "float16") o->to_int = false;
      else if (s == "int32" || s == "uint8" || s == "int8" || s == "int64") o->to_int = true;
      else {
        *e = "unsupported dtype " + s;
        return false;
      }
      return true;
    default:
      return true;
  }
}

// Inputs a node must have, counting its weights. A convolution or FC node has data, weight and,
// unless disabled, bias; BatchNorm has data, gamma, beta, mean and variance. Concat without
// num_args accepts the number it was given.
size_t arity(const OpInfo &o, size_t given) {
  switch (o.kind) {
    case kVar: return 0;
    case kConv:
    case kFC: return o.no_bias ? 2 : 3;
    case kBatchNorm: return 5;
    case kAdd:
    case kMul:
    case kBroadAdd:
    case kBroadMul:
    case kCTC: return 2;
    case kConcat: return o.num_args >= 0 ? (size_t)o.num_args : given;
    default: return 1;
  }
}

// Maps a negative axis to its counted-from-the-end position: -1 on rank 4 becomes 3. Out-of-range
// axes return false and leave *out alone.
bool norm_axis(int64_t axis, size_t ndim, int64_t *out) {
  int64_t a = axis < 0 ? axis + (int64_t)ndim : axis;
  if (a < 0 || a >= (int64_t)ndim) return false;
  *out = a;
  return true;
}

// Rows and columns a FullyConnected node multiplies.
void fc_dims(const OpInfo &o, const Shape &x, int64_t *M, int64_t *K) {
  // Flattening keeps the first dimension as rows: (2, 3, 4) gives M = 2 and K = 12. Otherwise just
  // the last dimension is multiplied, so the same shape gives M = 6 and K = 4.
  if (o.flatten) {
    *M = x[0];
    *K = count_of(x) / x[0];
  } else {
    *K = x.back();
    *M = count_of(x) / *K;
  }
}

// Reshape codes: 0 copies, -1 infers, -2 copies the rest, -3 merges two,
// -4 splits one into the next two codes.
bool reshape_shape(const Shape &in, const Shape &codes, Shape *out) {
  // i walks the input dimensions and k the codes, at different speeds. For input (4, 3, 8) and
  // codes (0, -1), the 0 copies 4, the -1 reserves a slot, and 96 / 4 puts 24 there.
  out->clear();
  size_t i = 0;
  int infer = -1;
  for (size_t k = 0; k < codes.size(); k++) {
    int64_t c = codes[k];
    if (c > 0) {
      out->push_back(c);
      i++;
    } else if (c == 0) {
      if (i >= in.size()) return false;
      out->push_back(in[i++]);
    } else if (c == -1) {
      // Two inferred sizes would be ambiguous. The placeholder 1 pushed below keeps the later
      // product check valid until the real size is known.
      if (infer >= 0) return false;
      infer = (int)out->size();
      out->push_back(1);
      i++;
    } else if (c == -2) {
      while (i < in.size()) out->push_back(in[i++]);
    } else if (c == -3) {
      if (i + 1 >= in.size()) return false;
      out->push_back(in[i] * in[i + 1]);
      i += 2;
    } else if (c == -4) {
      if (i >= in.size() || k + 2 >= codes.size()) return false;
      // One of the two parts may be -1. Splitting 12 with the codes 3 and -1 gives a = 3 and b =
      // 12 / 3 = 4. If both are -1, neither gets computed and the test below refuses them.
      int64_t d = in[i++], a = codes[k + 1], b = codes[k + 2];
      if (a == -1 && b > 0 && d % b == 0) a = d / b;
      if (b == -1 && a > 0 && d % a == 0) b = d / a;
      if (a <= 0 || b <= 0 || a * b != d) return false;
      out->push_back(a);
      out->push_back(b);
      k += 2;
    } else {
      return false;
    }
  }
  if (out->size() > kMaxDims) return false;
  int64_t prod = 1;
  for (int64_t d : *out) {
    // Also bounds the product computed next for the inferred slot, so that one cannot overflow.
    if (d <= 0 || prod > kMaxEntry / d) return false;
    prod *= d;
  }
  int64_t total = count_of(in);
  if (infer >= 0) {
    int64_t known = 1;
    for (size_t k = 0; k < out->size(); k++)
      if ((int)k != infer) known *= (*out)[k];
    if (known <= 0 || total % known) return false;
    (*out)[infer] = total / known;
  }
  // Catches codes that leave input dimensions unused: (4, 3) with the single code 0 gives 4
  // elements, not 12.
  return count_of(*out) == total;
}

}  // namespace

// Marks what the heads need, using an explicit stack so that a deep graph cannot exhaust the call
// stack. It then parses the marked nodes and checks how they are wired.
bool Predictor::Impl::parse_ops() {
  size_t n = g.nodes.size();
  info.assign(n, OpInfo());
  reached.assign(n, 0);
  std::vector<int> stack;
  for (const GEntry &h : g.heads) stack.push_back(h.node);
  while (!stack.empty()) {
    int k = stack.back();
    stack.pop_back();
    if (reached[k]) continue;
    reached[k] = 1;
    for (const GEntry &e : g.nodes[k].inputs) stack.push_back(e.node);
  }
  // Runs in index order, and the output check below reads num_out of the input nodes. A node's
  // inputs must therefore have lower indices; infer_shapes depends on the same order.
  for (size_t k = 0; k < n; k++) {
    if (!reached[k]) continue;
    std::string e;
    if (!parse_op(g.nodes[k], &info[k], &e)) return fail_node((int)k, e);
    size_t want = arity(info[k], g.nodes[k].inputs.size());
    // After this check, later stages index a node's inputs without testing how many there are.
    // Joining nothing has no shape, hence the extra condition for Concat.
    if (g.nodes[k].inputs.size() != want || (info[k].kind == kConcat && want == 0))
      return fail_node((int)k, "expects " + std::to_string(want) + " inputs, has " +
                                   std::to_string(g.nodes[k].inputs.size()));
    for (const GEntry &in : g.nodes[k].inputs)
      if (in.index >= info[in.node].num_out)
        return fail_node((int)k, "reads output " + std::to_string(in.index) + " of " +
                                     g.nodes[in.node].name + ", which has " +
                                     std::to_string(info[in.node].num_out));
  }
  for (const GEntry &h : g.heads)
    if (h.index >= info[h.node].num_out) return fail("graph: head names a missing output");
  return true;
}

// Gives each reached variable a shape and a place, either in a caller's input or in a parameter.
// An input wins over a parameter of the same name. Parameter data is moved out of *plist, so the
// list should not be used afterwards.
bool Predictor::Impl::bind_variables(const std::vector<InputDesc> &ins,
                                     std::vector<ParamArray> *plist) {
  std::unordered_map<std::string, size_t> in_index, par_index;
  size_t inputs_total = 0;
  for (size_t i = 0; i < ins.size(); i++) {
    if (!in_index.emplace(ins[i].key, i).second) return fail("input " + ins[i].key + " given twice");
    Shape s(ins[i].shape.begin(), ins[i].shape.end());
    if (s.empty() || s.size() > kMaxDims) return fail("input " + ins[i].key + " has a bad shape");
    int64_t c = 1;
    for (int64_t d : s) {
      // Tests by division before multiplying, so c stays within kMaxEntry and cannot overflow,
      // however large the given dimensions are.
      if (d <= 0 || c > kMaxEntry / d) return fail("input " + ins[i].key + " has a bad shape");
      c *= d;
    }
    input_keys.push_back(ins[i].key);
    input_sizes.push_back((size_t)c);
    inputs_total += (size_t)c;
    if (inputs_total > kMaxMemory) return fail("inputs too large");
  }
  for (size_t i = 0; i < plist->size(); i++) par_index[(*plist)[i].name] = i;

  // A variable read as a BatchNorm moving statistic is an auxiliary state.
  std::vector<char> aux(g.nodes.size(), 0);
  for (size_t k = 0; k < g.nodes.size(); k++)
    if (reached[k] && info[k].kind == kBatchNorm)
      for (size_t j = 3; j < 5; j++) aux[g.nodes[k].inputs[j].node] = 1;

  shapes.assign(g.nodes.size(), {});
  locs.assign(g.nodes.size(), {});
  size_t total = 0;
  // Storage index of each input, or -1 while no variable has claimed it. Variables with the same
  // input name share one storage.
  std::vector<int> input_storage(ins.size(), -1);
  for (size_t k = 0; k < g.nodes.size(); k++) {
    if (!reached[k] || info[k].kind != kVar) continue;
    const std::string &name = g.nodes[k].name;
    auto ii = in_index.find(name);
    if (ii != in_index.end()) {
      const InputDesc &d = ins[ii->second];
      shapes[k] = {Shape(d.shape.begin(), d.shape.end())};
      if (input_storage[ii->second] < 0) {
        input_storage[ii->second] = (int)storages.size();
        storages.push_back({kInput, ii->second, input_sizes[ii->second]});
      }
      locs[k] = {Loc{input_storage[ii->second], 0}};
      continue;
    }
    // The prefix comes from how the variable is used, not from its name: one read as a moving mean
    // or variance is looked up under "aux:", any other under "arg:".
    std::string key = (aux[k] ? "aux:" : "arg:") + name;
    auto pi = par_index.find(key);
    if (pi == par_index.end())
      return fail("argument " + name + " has neither a parameter (" + key + ") nor an input");
    ParamArray &a = (*plist)[pi->second];
    Shape s(a.shape.begin(), a.shape.end());
    if (s.empty() || s.size() > kMaxDims || count_of(s) > kMaxEntry)
      return fail("parameter " + key + " is empty or too large");
    // Only parameters that the graph reads count towards the limit. Extra arrays in the list are
    // ignored.
    total += a.data.size();
    if (total > kMaxMemory) return fail("parameters too large");
    shapes[k] = {s};
    // The index is taken before the push further down, so it names the element about to be added
    // to params.
    storages.push_back({kParam, params.size(), a.data.size()});
    locs[k] = {Loc{(int)storages.size() - 1, 0}};
    params.push_back(std::move(a.data));
  }
  for (size_t i = 0; i < ins.size(); i++) {
    inputs.emplace_back(input_sizes[i], 0.0f);  // an input never set reads as zeros
    if (input_storage[i] < 0) {  // a key the graph does not read: still settable
      storages.push_back({kInput, i, input_sizes[i]});
    }
  }
  return true;
}

// Checks one node's input shapes and derives its output shapes, whose bounds the rest of the code
// relies on. It also finishes the node's OpInfo, so it must run before plan_units and plan_memory.
bool Predictor::Impl::infer_node(int k) {
  const GNode &n = g.nodes[k];
  OpInfo &o = info[k];
  std::vector<const Shape *> in;
  // These pointers stay valid because the outer vector keeps its size and shapes[k] is assigned
  // only at the very end.
  for (const GEntry &e : n.inputs) in.push_back(&shapes[e.node][e.index]);
  auto want = [&](size_t i, const Shape &s) {
    if (*in[i] == s) return true;
    return fail_node(k, "input " + g.nodes[n.inputs[i].node].name + " has shape " +
                            shape_str(*in[i]) + ", expected " + shape_str(s));
  };
  static const Shape kNone;
  const Shape &x = in.empty() ? kNone : *in[0];
  std::vector<Shape> out;
  switch (o.kind) {
    case kConv: {
      if (x.size() != 4) return fail_node(k, "data must be 4-D, is " + shape_str(x));
      int64_t C = x[1], H = x[2], W = x[3], G = o.num_group, F = o.num_filter;
      if (C % G || F % G) return fail_node(k, "channels and filters must divide by num_group");
      // Extent of a dilated kernel: 3 taps at dilation 2 cover 2 * 2 + 1 = 5 pixels. With height
      // 64, pad 1, stride 1 and an undilated kernel of 3, the next formula gives (64 + 2 - 3) / 1
      // + 1 = 64.
      int64_t eh = o.dh * (o.kh - 1) + 1, ew = o.dw * (o.kw - 1) + 1;
      if (H + 2 * o.ph < eh || W + 2 * o.pw < ew) return fail_node(k, "kernel larger than image");
      int64_t OH = (H + 2 * o.ph - eh) / o.sh + 1, OW = (W + 2 * o.pw - ew) / o.sw + 1;
      // Weights are stored as filters, channels per group, kernel rows, kernel columns. The matrix
      // products in run depend on this layout.
      if (!want(1, {F, C / G, o.kh, o.kw})) return false;
      if (!o.no_bias && !want(2, {F})) return false;
      out.push_back({x[0], F, OH, OW});
      break;
    }
    case kBatchNorm: {
      int64_t a;
      if (!norm_axis(o.axis, x.size(), &a)) return fail_node(k, "bad axis");
      o.axis = a;
      for (size_t i = 1; i < 5; i++)
        if (!want(i, {x[a]})) return false;
      out.push_back(x);
      break;
    }
    case kPool: {
      if (x.size() != 4) return fail_node(k, "data must be 4-D, is " + shape_str(x));
      int64_t H = x[2], W = x[3];
      // The window becomes the whole image, with no padding and one position, whatever stride and
      // pad were given.
      if (o.global) {
        o.kh = H;
        o.kw = W;
        o.sh = o.sw = 1;
        o.ph = o.pw = 0;
      }
      if (H + 2 * o.ph < o.kh || W + 2 * o.pw < o.kw)
        return fail_node(k, "kernel larger than image");
      int64_t OH, OW;
      // "full" rounds the number of windows up, "valid" rounds it down. For height 5, kernel 2,
      // stride 2 and no pad, full gives (5 - 2 + 1) / 2 + 1 = 3 and valid gives 3 / 2 + 1 = 2.
      if (o.full) {
        OH = (H + 2 * o.ph - o.kh + o.sh - 1) / o.sh + 1;
        OW = (W + 2 * o.pw - o.kw + o.sw - 1) / o.sw + 1;
      } else {
        OH = (H + 2 * o.ph - o.kh) / o.sh + 1;
        OW = (W + 2 * o.pw - o.kw) / o.sw + 1;
      }
      out.push_back({x[0], x[1], OH, OW});
      break;
    }
    case kTranspose: {
      Shape axes = o.axes;
      if (axes.empty())
        for (size_t i = 0; i < x.size(); i++) axes.push_back((int64_t)(x.size() - 1 - i));
      if (axes.size() != x.size()) return fail_node(k, "axes do not match the data");
      std::vector<char> seen(x.size(), 0);
      Shape s;
      for (int64_t a : axes) {
        // With as many axes as dimensions, range and no repeats are enough to prove a permutation.
        if (a < 0 || a >= (int64_t)x.size() || seen[a]) return fail_node(k, "axes are not a permutation");
        seen[a] = 1;
        s.push_back(x[a]);
      }
      o.axes = axes;
      out.push_back(s);
      break;
    }
    case kReshape: {
      Shape s;
      if (!reshape_shape(x, o.codes, &s) || s.empty() || s.size() > kMaxDims)
        return fail_node(k, "cannot reshape " + shape_str(x));
      out.push_back(s);
      break;
    }
    case kSlice: {
      int64_t a;
      if (!norm_axis(o.axis, x.size(), &a)) return fail_node(k, "bad axis");
      o.axis = a;
      // All outputs must be of equal size: an axis of 6 split three ways gives 2 each.
      if (x[a] % o.num_out) return fail_node(k, "axis does not divide by num_outputs");
      Shape s = x;
      s[a] = x[a] / o.num_out;
      if (o.squeeze) {
        if (s[a] != 1) return fail_node(k, "squeeze_axis needs one element per output");
        if (s.size() == 1) return fail_node(k, "cannot squeeze the only axis");
        s.erase(s.begin() + a);
      }
      out.assign(o.num_out, s);
      break;
    }
    case kFC: {
      int64_t M, K;
      fc_dims(o, x, &M, &K);
      Shape s = x;
      // With flatten the result has two dimensions. Without it the leading ones survive, so (10,
      // 4, 256) with 84 hidden units becomes (10, 4, 84).
      if (o.flatten) s = {M, o.num_hidden};
      else s.back() = o.num_hidden;
      if (!want(1, {o.num_hidden, K})) return false;
      if (!o.no_bias && !want(2, {o.num_hidden})) return false;
      out.push_back(s);
      break;
    }
    case kAdd:
    case kMul:
      if (!want(1, x)) return false;
      out.push_back(x);
      break;
    case kBroadAdd:
    case kBroadMul: {
      const Shape &y = *in[1];
      size_t nd = std::max(x.size(), y.size());
      Shape s(nd);
      for (size_t i = 0; i < nd; i++) {
        // Shapes are aligned at their last dimension and missing leading ones count as 1. For (2,
        // 3, 4) and (3, 1) the second acts as (1, 3, 1), and the result is (2, 3, 4).
        int64_t a = i < nd - x.size() ? 1 : x[i - (nd - x.size())];
        int64_t b = i < nd - y.size() ? 1 : y[i - (nd - y.size())];
        if (a != b && a != 1 && b != 1)
          return fail_node(k, "cannot broadcast " + shape_str(x) + " with " + shape_str(y));
        s[i] = std::max(a, b);
      }
      out.push_back(s);
      break;
    }
    case kConcat: {
      int64_t a;
      if (!norm_axis(o.axis, x.size(), &a)) return fail_node(k, "bad dim");
      o.axis = a;
      Shape s = x;
      for (size_t i = 1; i < in.size(); i++) {
        const Shape &y = *in[i];
        bool ok = y.size() == x.size();
        for (size_t d = 0; ok && d < x.size(); d++)
          if (d != (size_t)a && y[d] != x[d]) ok = false;
        if (!ok) return fail_node(k, "cannot join " + shape_str(x) + " with " + shape_str(y));
        s[a] += y[a];
        // Tested inside the loop, so the running sum stays small however many inputs are joined.
        if (s[a] > kMaxEntry) return fail_node(k, "too large");
      }
      out.push_back(s);
      break;
    }
    case kCTC: {
      int64_t rows = x[0];
      if (rows % o.input_length) return fail_node(k, "rows do not divide by input_length");
      // Rows hold all time steps of all sequences. With 20 rows and input_length 10 there are two
      // sequences, so label_length 5 calls for 10 labels. The label is only checked here; the
      // kernel does not read it.
      int64_t lab = o.label_length * (rows / o.input_length);
      if (count_of(*in[1]) != lab)
        return fail_node(k, "label has shape " + shape_str(*in[1]) + ", expected (" +
                                std::to_string(lab) + ",)");
      out.push_back(x);
      break;
    }
    case kLeaky:
    case kAct:
    case kDropout:
    case kCast:
      out.push_back(x);
      break;
    default:
      return fail_node(k, "unexpected operator");
  }
  // Every computed output passes here: rank 1 to 8, no zero dimension, at most 2^31 - 1 elements.
  // count_of, the fixed arrays in run and the casts to int for BLAS all lean on these bounds.
  for (const Shape &s : out) {
    if (s.empty() || s.size() > kMaxDims) return fail_node(k, "unsupported output rank");
    int64_t c = 1;
    for (int64_t d : s) {
      if (d <= 0 || c > kMaxEntry / d) return fail_node(k, "output empty or too large");
      c *= d;
    }
  }
  shapes[k] = out;
  return true;
}

bool Predictor::Impl::infer_shapes() {
  for (size_t k = 0; k < g.nodes.size(); k++)
    if (reached[k] && info[k].kind != kVar && !infer_node((int)k)) return false;
  return true;
}

// Execution units: single nodes, or FC groups that share a weight and whose
// members do not depend on one another, in a dependency order.
std::vector<std::vector<int>> Predictor::Impl::plan_units() {
  size_t n = g.nodes.size();
  // Nodes can be stacked into one product only if they agree on weight, bias, output width, flags
  // and input shape, so these form the key. Within a candidate the node numbers are ascending.
  std::map<std::tuple<int, int, int64_t, bool, bool, Shape>, std::vector<int>> cand;
  for (size_t k = 0; k < n; k++) {
    if (!reached[k] || info[k].kind != kFC) continue;
    const GNode &gn = g.nodes[k];
    int bias = info[k].no_bias ? -1 : gn.inputs[2].node;
    cand[std::make_tuple(gn.inputs[1].node, bias, info[k].num_hidden, info[k].no_bias,
                         info[k].flatten, shapes[gn.inputs[0].node][gn.inputs[0].index])]
        .push_back((int)k);
  }

  std::vector<int> group_of(n, -1);
  std::vector<std::vector<int>> groups;

  // Topological order of units under the current grouping, or empty on a cycle.
  auto order = [&](std::vector<std::vector<int>> *units_out) -> bool {
    // Variables keep -1: they are not executed, so reading one creates no dependency.
    std::vector<int> unit(n, -1);
    std::vector<std::vector<int>> units;
    std::vector<int> key;
    for (size_t k = 0; k < n; k++) {
      if (!reached[k] || info[k].kind == kVar) continue;
      if (group_of[k] >= 0) {
        int gidx = group_of[k];
        // A group is entered once, at its first member, which has the lowest number and supplies
        // the sort key for the whole group.
        if (groups[gidx][0] == (int)k) {
          for (int m : groups[gidx]) unit[m] = (int)units.size();
          units.push_back(groups[gidx]);
          key.push_back((int)k);
        }
      } else {
        unit[k] = (int)units.size();
        units.push_back({(int)k});
        key.push_back((int)k);
      }
    }
    std::vector<int> indeg(units.size(), 0);
    std::vector<std::vector<int>> next(units.size());
    for (size_t u = 0; u < units.size(); u++)
      for (int m : units[u])
        for (const GEntry &e : g.nodes[m].inputs) {
          int p = unit[e.node];
          if (p < 0) continue;
          // One member reads another directly, so they cannot run together. Indirect dependence
          // through other units shows up later as a cycle.
          if (p == (int)u) return false;
          next[p].push_back((int)u);
          // An input read twice adds two edges and two counts, so the countdown below still ends
          // at zero.
          indeg[u]++;
        }
    // Takes the ready unit with the lowest node number first, which makes the order, and so the
    // memory plan, the same each time.
    std::priority_queue<std::pair<int, int>, std::vector<std::pair<int, int>>,
                        std::greater<std::pair<int, int>>>
        ready;
    for (size_t u = 0; u < units.size(); u++)
      if (!indeg[u]) ready.push({key[u], (int)u});
    std::vector<std::vector<int>> sorted;
    while (!ready.empty()) {
      int u = ready.top().second;
      ready.pop();
      sorted.push_back(units[u]);
      for (int v : next[u])
        if (!--indeg[v]) ready.push({key[v], v});
    }
    // Units on a cycle never become ready, so a shorter list means the grouping is impossible.
    if (sorted.size() != units.size()) return false;
    if (units_out) *units_out = std::move(sorted);
    return true;
  };

  // Candidates are tried one at a time on top of those already accepted, and taken or refused
  // whole. If nodes 3, 5 and 9 share a weight and 9 needs a result computed from 3, all three stay
  // single.
  for (auto &c : cand) {
    if (c.second.size() < 2) continue;
    int gidx = (int)groups.size();
    groups.push_back(c.second);
    for (int m : c.second) group_of[m] = gidx;
    if (!order(nullptr)) {
      for (int m : c.second) group_of[m] = -1;
      // Emptied but not removed, because the numbers in group_of are positions in this vector.
      groups.back().clear();
    }
  }
  // Drop rejected groups (left empty) and renumber.
  std::vector<std::vector<int>> kept;
  std::fill(group_of.begin(), group_of.end(), -1);
  for (auto &gr : groups)
    if (!gr.empty()) {
      for (int m : gr) group_of[m] = (int)kept.size();
      kept.push_back(gr);
    }
  groups = kept;
  fused = groups.size();
  std::vector<std::vector<int>> units;
  // Cannot meet a cycle caused by grouping, since the kept groups were tested together when the
  // last of them was accepted.
  order(&units);
  return units;
}

namespace {
// True if the outputs are exactly the input's floats in the same order, so that no kernel is
// needed. Dropout passes data through here, and a 1x1 window with stride 1 and no pad picks each
// pixel itself.
bool is_view(const OpInfo &o, const Shape &x) {
  switch (o.kind) {
    case kReshape:
    case kDropout:
      return true;
    case kCast:
      return !o.to_int;
    case kPool:
      return o.kh == 1 && o.kw == 1 && o.sh == 1 && o.sw == 1 && o.ph == 0 && o.pw == 0;
    case kSlice: {
      int64_t outer = 1;
      for (int64_t d = 0; d < o.axis; d++) outer *= x[d];
      // Nothing varies before the sliced axis, so each output is one unbroken run. Shape (6, 4)
      // cut three ways on axis 0 starts at offsets 0, 8 and 16.
      return outer == 1;
    }
    default:
      return false;
  }
}
// Output rows per band of a convolution's column buffer (about 4 MB).
int64_t conv_band_rows(int64_t ck, int64_t oh, int64_t ow) {
  // A buffer row of output needs ck * ow floats. For ck = 288 and ow = 501 that is 144288, so 7
  // rows fit under the cap. At least one row is used even if it exceeds the cap. Planning and run
  // must pass equal arguments, or the scratch buffer would have the wrong size.
  const int64_t cap = int64_t(1) << 20;
  return std::max<int64_t>(1, std::min<int64_t>(oh, cap / std::max<int64_t>(1, ck * ow)));
}
// Kinds whose output element depends on the data element at the same position, which makes writing
// over the input possible. Broadcasting is left out because it can read one element many times,
// also after it would have been overwritten.
bool is_elementwise(Kind k) {
  return k == kBatchNorm || k == kLeaky || k == kAct || k == kAdd || k == kMul || k == kCast;
}
}  // namespace

// Walks the units in execution order and simulates the arena: each output gets a block, which goes
// back once its last reader has run. Counts are kept per storage, not per entry, because views and
// groups share one. Real memory is allocated at the end, when the peak is known.
bool Predictor::Impl::plan_memory(const std::vector<std::vector<int>> &units) {
  size_t n = g.nodes.size();
  // Uses of every entry by later steps; heads are pinned.
  std::vector<std::vector<int>> uses(n);
  for (size_t k = 0; k < n; k++)
    if (reached[k]) uses[k].assign(info[k].num_out, 0);
  for (const auto &u : units)
    for (int m : u)
      for (const GEntry &e : g.nodes[m].inputs) uses[e.node][e.index]++;
  // The large extra count has no matching reader, so it never runs down to zero. Head results thus
  // stay intact until the caller copies them.
  for (const GEntry &h : g.heads) uses[h.node][h.index] += 1 << 20;

  std::vector<long> refs(storages.size(), 0);
  std::vector<char> released(storages.size(), 0);
  Arena arena_plan;
  size_t scratch_need = 0;
  // Keeps refs and released in step with storages, which all three are indexed by.
  auto new_arena = [&](size_t size) {
    storages.push_back({kArena, arena_plan.alloc(size), size});
    refs.push_back(0);
    released.push_back(0);
    return (int)storages.size() - 1;
  };
  // Called for every input, so the same storage can come up repeatedly; the released flag stops a
  // second release of one block. Inputs and parameters are not in the arena and pass through
  // untouched.
  auto drop = [&](int s) {
    if (storages[s].kind != kArena || refs[s] != 0 || released[s]) return;
    released[s] = 1;
    arena_plan.release(storages[s].index, storages[s].size);
  };

  for (const auto &u : units) {
    Step st;
    int k = u[0];
    const GNode &gn = g.nodes[k];
    const OpInfo &o = info[k];
    st.node = k;
    // A group is described by its first member alone: attributes, weight, bias and input shape are
    // the same for all.
    st.kind = u.size() > 1 ? kFCGroup : o.kind;
    std::vector<int> order_members = u;
    if (st.kind == kFCGroup) {
      // Row order follows the inputs' memory, so contiguous inputs need no gather.
      std::sort(order_members.begin(), order_members.end(), [&](int a, int b) {
        const Loc &la = locs[g.nodes[a].inputs[0].node][g.nodes[a].inputs[0].index];
        const Loc &lb = locs[g.nodes[b].inputs[0].node][g.nodes[b].inputs[0].index];
        return std::make_pair(la.storage, la.offset) < std::make_pair(lb.storage, lb.offset);
      });
      st.members = order_members;
    }
    for (int m : order_members)
      for (const GEntry &e : g.nodes[m].inputs) st.in_loc.push_back(locs[e.node][e.index]);

    const Shape &x = shapes[gn.inputs[0].node][gn.inputs[0].index];
    if (st.kind == kFCGroup) {
      size_t per = (size_t)count_of(shapes[k][0]);
      size_t total = per * u.size();
      // All members write into one block, member i at i * per, because a single product produces
      // their rows one after another. The block is freed only after the last reader of any member.
      int s = new_arena(total);
      for (size_t i = 0; i < order_members.size(); i++) {
        int m = order_members[i];
        locs[m] = {Loc{s, i * per}};
        refs[s] += uses[m][0];
      }
      st.out_loc.push_back(Loc{s, 0});
      // Gather unless member inputs already lie one after another.
      size_t in_per = (size_t)count_of(x);
      const size_t stride = 3 - (info[k].no_bias ? 1 : 0);
      const Loc &first = st.in_loc[0];
      for (size_t i = 0; i < order_members.size(); i++) {
        const Loc &l = st.in_loc[i * stride];
        // Contiguous means one storage and steps of exactly in_per. With 256 values each, offsets
        // 0, 256 and 512 need no copy, while 0, 256 and 768 do.
        if (l.storage != first.storage || l.offset != first.offset + i * in_per) st.gather = true;
      }
      // Steps run one at a time and share the scratch buffer, so the largest need counts, not the
      // sum.
      if (st.gather) scratch_need = std::max(scratch_need, in_per * u.size());
    } else if (is_view(o, x)) {
      const Loc &l = st.in_loc[0];
      std::vector<Loc> outs;
      // The outputs alias the input's storage, and their readers are added to its count before
      // this node's own use is taken off. In the other order the block could be freed while still
      // needed.
      size_t per = (size_t)count_of(shapes[k][0]);
      for (int i = 0; i < o.num_out; i++) {
        outs.push_back(Loc{l.storage, l.offset + i * per});
        refs[l.storage] += uses[k][i];
      }
      locs[k] = outs;
      refs[l.storage]--;  // no kernel: only this node's own use ends here
      drop(l.storage);
      continue;
    } else {
      // In place when an input's storage is used by nobody after this step.
      int inplace = -1;
      if (is_elementwise(o.kind)) {
        size_t nin = (o.kind == kAdd || o.kind == kMul) ? 2 : 1;
        for (size_t i = 0; i < nin && inplace < 0; i++) {
          const Loc &l = st.in_loc[i];
          // Inputs and parameters must survive for the next forward call, so only arena blocks may
          // be overwritten.
          if (storages[l.storage].kind != kArena) continue;
          // Counts how many of this step's own inputs lie in the storage. For a sum of an entry
          // with itself that is 2, and if refs is also 2, nobody reads the block later.
          long mine = 0;
          bool clean = true;
          for (size_t j = 0; j < st.in_loc.size(); j++) {
            const Loc &q = st.in_loc[j];
            if (q.storage != l.storage) continue;
            mine++;
            const Shape &qs = shapes[gn.inputs[j].node][gn.inputs[j].index];
            size_t qn = (size_t)count_of(qs), ln = (size_t)count_of(shapes[k][0]);
            bool same = q.offset == l.offset;
            // Another operand in the same storage must start at the same place or lie wholly
            // outside the range written. With partial overlap, the loop would read values it had
            // already replaced.
            bool apart = q.offset + qn <= l.offset || l.offset + ln <= q.offset;
            if (!same && !apart) clean = false;
          }
          if (clean && refs[l.storage] == mine) inplace = (int)i;
        }
      }
      std::vector<Loc> outs;
      if (inplace >= 0) {
        const Loc &l = st.in_loc[inplace];
        outs.push_back(l);
        refs[l.storage] += uses[k][0];
      } else {
        // New blocks are taken before the inputs are released below, so an output can never land
        // on an input that its kernel is still reading.
        for (int i = 0; i < o.num_out; i++) {
          int s = new_arena((size_t)count_of(shapes[k][i]));
          refs[s] += uses[k][i];
          outs.push_back(Loc{s, 0});
        }
      }
      locs[k] = outs;
      st.out_loc = outs;
      if (o.kind == kConv) {
        int64_t C = x[1] / o.num_group;
        const Shape &y = shapes[k][0];
        // A 1x1 kernel with stride 1 and no pad can use the image itself as the column matrix, so
        // it needs no scratch. run tests the same condition.
        bool direct = o.kh == 1 && o.kw == 1 && o.sh == 1 && o.sw == 1 && o.ph == 0 && o.pw == 0;
        if (!direct)
          scratch_need = std::max(
              scratch_need, (size_t)(C * o.kh * o.kw * conv_band_rows(C * o.kh * o.kw, y[2], y[3]) * y[3]));
      }
    }
    for (const Loc &l : st.in_loc) {
      refs[l.storage]--;
      drop(l.storage);
    }
    // An output that nobody reads still needs memory while its step runs, but its block is free
    // from the next step on.
    for (const Loc &l : st.out_loc)
      if (refs[l.storage] == 0) drop(l.storage);
    steps.push_back(std::move(st));
    if (arena_plan.size() + scratch_need > kMaxMemory) return fail("network needs too much memory");
  }
  // Nothing was allocated up to this point, so a network refused above has cost no large buffers.
  // The offsets in storages now become meaningful.
  arena.assign(arena_plan.size(), 0.0f);
  scratch.assign(scratch_need, 0.0f);
  return true;
}

// Turns a place into an address. It needs the arena at its final size, so it must not be called
// before plan_memory succeeds.
float *Predictor::Impl::ptr(const Loc &l) {
  const Storage &s = storages[l.storage];
  switch (s.kind) {
    case kArena: return arena.data() + s.index + l.offset;
    case kInput: return inputs[s.index].data() + l.offset;
    default: return params[s.index].data() + l.offset;
  }
}

// Appends to the pointer lists and the output tables, so it runs exactly once, after planning and
// before the first forward.
void Predictor::Impl::resolve() {
  for (Step &s : steps) {
    for (const Loc &l : s.in_loc) s.in.push_back(ptr(l));
    for (const Loc &l : s.out_loc) s.out.push_back(ptr(l));
  }
  for (const GEntry &h : g.heads) {
    const Shape &s = shapes[h.node][h.index];
    out_shapes.emplace_back(s.begin(), s.end());
    out_ptr.push_back(ptr(locs[h.node][h.index]));
  }
}

// ---------------------------------------------------------------- kernels

namespace {

// Columns of output rows [oy0, oy1) for a convolution: one row per
// (channel, kernel row, kernel column), (oy1 - oy0) · OW values each.
void im2col(const float *img, int64_t C, int64_t H, int64_t W, const OpInfo &o, int64_t oy0,
            int64_t oy1, int64_t OW, float *col) {
  for (int64_t c = 0; c < C; c++)
    for (int64_t ki = 0; ki < o.kh; ki++)
      for (int64_t kj = 0; kj < o.kw; kj++) {
        // Matrix row for this channel and kernel cell, in the order the weights are stored, so
        // that a plain product sums over all three.
        float *dst = col + ((c * o.kh + ki) * o.kw + kj) * (oy1 - oy0) * OW;
        // Output column ox reads input column ox * sw + xoff, which may lie in the padding.
        int64_t xoff = kj * o.dw - o.pw;
        // Output columns whose input column lies inside the image (stride 1 fast path).
        int64_t lo = std::min<int64_t>(OW, std::max<int64_t>(0, -xoff));
        // For width 5, kernel 3 and pad 1, the first kernel column has xoff = -1, so lo = 1 and hi
        // = 5: one zero, then four copied values. The clamps keep lo <= hi when the kernel column
        // misses the image entirely.
        int64_t hi = std::max<int64_t>(lo, std::min<int64_t>(OW, W - xoff));
        for (int64_t oy = oy0; oy < oy1; oy++, dst += OW) {
          int64_t iy = oy * o.sh - o.ph + ki * o.dh;
          // Rows in the padding must be cleared explicitly, because the buffer still holds data
          // from an earlier band or step.
          if (iy < 0 || iy >= H) {
            std::memset(dst, 0, sizeof(float) * OW);
            continue;
          }
          const float *src = img + (c * H + iy) * W;
          if (o.sw == 1) {
            if (lo > 0) std::memset(dst, 0, sizeof(float) * lo);
            if (hi > lo) std::memcpy(dst + lo, src + lo + xoff, sizeof(float) * (hi - lo));
            if (OW > hi) std::memset(dst + hi, 0, sizeof(float) * (OW - hi));
          } else {
            for (int64_t ox = 0; ox < OW; ox++) {
              int64_t ix = ox * o.sw + xoff;
              dst[ox] = ix >= 0 && ix < W ? src[ix] : 0.0f;
            }
          }
        }
      }
}

// y = x·Wᵀ (+ b): M rows of K values to M rows of N.
void dense(const float *x, const float *w, const float *b, float *y, int64_t M, int64_t K,
           int64_t N) {
  // With a bias, each output row starts as a copy of it and beta = 1 adds the product on top.
  // Without one, beta = 0 makes BLAS ignore what the reused memory held.
  float beta = 0.0f;
  if (b) {
    for (int64_t r = 0; r < M; r++) std::memcpy(y + r * N, b, sizeof(float) * N);
    beta = 1.0f;
  }
  if (M == 1)
    cblas_sgemv(CblasRowMajor, CblasNoTrans, (int)N, (int)K, 1.0f, w, (int)K, x, 1, beta, y, 1);
  else
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, (int)M, (int)N, (int)K, 1.0f, x, (int)K,
                w, (int)K, beta, y, (int)N);
}


}  // namespace

// Executes one planned step on the resolved pointers. Input and output may be the same memory for
// the elementwise kinds, so those loops must read position i before writing it and never look
// back. Kinds that became views do not get here.
void Predictor::Impl::run(Step &s) {
  const GNode &gn = g.nodes[s.node];
  const OpInfo &o = info[s.node];
  const Shape &x = shapes[gn.inputs[0].node][gn.inputs[0].index];
  const Shape &y = shapes[s.node][0];
  const float *in = s.in[0];
  float *out = s.out.empty() ? nullptr : s.out[0];
  const int64_t n = count_of(y);
  switch (s.kind) {
    case kConv: {
      int64_t N = x[0], C = x[1], H = x[2], W = x[3], F = y[1], OH = y[2], OW = y[3];
      // Each group works on its own slice of Cg channels and Fg filters. CK is the number of
      // weights per filter and P the number of pixels in an output plane.
      int64_t G = o.num_group, Cg = C / G, Fg = F / G, CK = Cg * o.kh * o.kw, P = OH * OW;
      bool direct = o.kh == 1 && o.kw == 1 && o.sh == 1 && o.sw == 1 && o.ph == 0 && o.pw == 0;
      for (int64_t b = 0; b < N; b++)
        for (int64_t gi = 0; gi < G; gi++) {
          const float *img = in + (b * C + gi * Cg) * H * W;
          float *dst = out + (b * F + gi * Fg) * P;
          const float *wt = s.in[1] + gi * Fg * CK;
          if (direct) {
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, (int)Fg, (int)P, (int)CK,
                        1.0f, wt, (int)CK, img, (int)P, 0.0f, dst, (int)P);
          } else {
            // Bands of output rows keep the column buffer small.
            int64_t band = conv_band_rows(CK, OH, OW);
            // Each band writes its rows into the full output plane: the start moves by oy * OW,
            // while the row stride stays P. The results are the same as for a single product.
            for (int64_t oy = 0; oy < OH; oy += band) {
              int64_t rows = std::min(band, OH - oy), cols = rows * OW;
              im2col(img, Cg, H, W, o, oy, oy + rows, OW, scratch.data());
              cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, (int)Fg, (int)cols, (int)CK,
                          1.0f, wt, (int)CK, scratch.data(), (int)cols, 0.0f, dst + oy * OW,
                          (int)P);
            }
          }
          // Added after all products, because these write with beta = 0 and would erase a bias put
          // there first.
          if (!o.no_bias)
            for (int64_t f = 0; f < Fg; f++) {
              float bv = s.in[2][gi * Fg + f];
              float *row = dst + f * P;
              for (int64_t p = 0; p < P; p++) row[p] += bv;
            }
        }
      break;
    }
    case kBatchNorm: {
      // Any rank reduces to three loops around the channel axis. Shape (2, 3, 4, 5) with axis 1
      // gives outer 2, C 3 and inner 20.
      int64_t outer = 1, inner = 1, C = x[o.axis];
      for (int64_t d = 0; d < o.axis; d++) outer *= x[d];
      for (size_t d = (size_t)o.axis + 1; d < x.size(); d++) inner *= x[d];
      const float *gamma = s.in[1], *beta = s.in[2], *mean = s.in[3], *var = s.in[4];
      for (int64_t a = 0; a < outer; a++)
        for (int64_t c = 0; c < C; c++) {
          // With fix_gamma the stored gamma is ignored and counts as 1. The stored mean and
          // variance are used, so results do not depend on the batch.
          float scale = (o.fix_gamma ? 1.0f : gamma[c]) / std::sqrt(var[c] + (float)o.eps);
          float m = mean[c], bt = beta[c];
          const float *src = in + (a * C + c) * inner;
          float *dst = out + (a * C + c) * inner;
          for (int64_t i = 0; i < inner; i++) dst[i] = (src[i] - m) * scale + bt;
        }
      break;
    }
    case kLeaky: {
      float sl = (float)o.slope;
      if (o.act == kElu)
        for (int64_t i = 0; i < n; i++)  // exp − 1 is exact enough in absolute terms
          out[i] = in[i] > 0 ? in[i] : sl * (std::exp(in[i]) - 1.0f);
      else
        for (int64_t i = 0; i < n; i++) out[i] = in[i] > 0 ? in[i] : sl * in[i];
      break;
    }
    case kAct:
      switch (o.act) {
        case kSigmoid:
          for (int64_t i = 0; i < n; i++) out[i] = sigmoidf(in[i]);
          break;
        case kTanh:
          for (int64_t i = 0; i < n; i++) out[i] = fast_tanhf(in[i]);
          break;
        case kRelu:
          for (int64_t i = 0; i < n; i++) out[i] = in[i] > 0 ? in[i] : 0.0f;
          break;
        default:  // softrelu: log(1 + e^x), stable for large x
          // Above 20 the difference from x is about 2e-9, too small for a float to show, and
          // skipping exp avoids overflow for large x.
          for (int64_t i = 0; i < n; i++)
            out[i] = in[i] > 20.0f ? in[i] : std::log1p(std::exp(in[i]));
          break;
      }
      break;
    case kPool: {
      int64_t N = x[0], C = x[1], H = x[2], W = x[3], OH = y[2], OW = y[3];
      for (int64_t p = 0; p < N * C; p++) {
        const float *src = in + p * H * W;
        float *dst = out + p * OH * OW;
        for (int64_t oy = 0; oy < OH; oy++) {
          // With "full" rounding the last window can pass even the padded edge, so its end is cut
          // there. For height 5, kernel 2, stride 2 and no pad, window 2 runs from 4 to 5 instead
          // of 6. h0 and h1 then cut it to real pixels.
          int64_t hs = oy * o.sh - o.ph, he = std::min(hs + o.kh, H + o.ph);
          int64_t h0 = std::max<int64_t>(hs, 0), h1 = std::min(he, H);
          for (int64_t ox = 0; ox < OW; ox++) {
            int64_t ws = ox * o.sw - o.pw, we = std::min(ws + o.kw, W + o.pw);
            int64_t w0 = std::max<int64_t>(ws, 0), w1 = std::min(we, W);
            float acc = o.pool == kMax ? -INFINITY : 0.0f;
            for (int64_t iy = h0; iy < h1; iy++)
              for (int64_t ix = w0; ix < w1; ix++) {
                float v = src[iy * W + ix];
                if (o.pool == kMax) acc = v > acc ? v : acc;
                else acc += v;
              }
            // A window lying wholly in the padding saw no pixel and would otherwise output minus
            // infinity.
            if (o.pool == kMax && (h1 <= h0 || w1 <= w0)) acc = 0.0f;
            if (o.pool == kAvg) {
              // The average divides by the window's area including padding, but not the part cut
              // off beyond it.
              int64_t area = (he - hs) * (we - ws);
              acc = area > 0 ? acc / (float)area : 0.0f;
            }
            dst[oy * OW + ox] = acc;
          }
        }
      }
      break;
    }
    case kTranspose: {
      size_t nd = x.size();
      int64_t istride[kMaxDims], stride_in[kMaxDims], idx[kMaxDims] = {0};
      int64_t acc = 1;
      for (size_t d = nd; d-- > 0;) {
        stride_in[d] = acc;
        acc *= x[d];
      }
      // istride[d] is how far the input offset moves when output dimension d advances by one. For
      // (2, 3) with axes (1, 0) these are 1 and 3, so the input is read at 0, 3, 1, 4, 2, 5.
      for (size_t d = 0; d < nd; d++) istride[d] = stride_in[o.axes[d]];
      int64_t off = 0;
      for (int64_t i = 0; i < n; i++) {
        out[i] = in[off];
        // Counts like an odometer, last dimension fastest. A dimension that wraps takes back its
        // whole travel and carries into the one before it, so off needs no multiplication per
        // element.
        for (size_t d = nd; d-- > 0;) {
          off += istride[d];
          if (++idx[d] < y[d]) break;
          off -= istride[d] * y[d];
          idx[d] = 0;
        }
      }
      break;
    }
    case kSlice: {  // the non-contiguous case; contiguous slices are views
      int64_t outer = 1, inner = 1;
      for (int64_t d = 0; d < o.axis; d++) outer *= x[d];
      for (size_t d = (size_t)o.axis + 1; d < x.size(); d++) inner *= x[d];
      // Floats of one output within one outer block. Each block holds the chunks of all outputs in
      // turn, and the copies collect them per output.
      int64_t chunk = x[o.axis] / o.num_out * inner;
      for (int64_t a = 0; a < outer; a++)
        for (int i = 0; i < o.num_out; i++)
          std::memcpy(s.out[i] + a * chunk, in + (a * o.num_out + i) * chunk,
                      sizeof(float) * chunk);
      break;
    }
    case kFC: {
      int64_t M, K;
      fc_dims(o, x, &M, &K);
      dense(in, s.in[1], o.no_bias ? nullptr : s.in[2], out, M, K, o.num_hidden);
      break;
    }
    // The members' inputs are treated as one tall matrix of M * G rows, so one product replaces G
    // small ones. The outputs land where plan_memory placed each member.
    case kFCGroup: {
      int64_t M, K;
      fc_dims(o, x, &M, &K);
      size_t stride = o.no_bias ? 2 : 3, G = s.members.size();
      const float *X = in;
      // Copies the members' inputs one after another in member order, which is also the order of
      // the output rows. Otherwise they already lie like that, starting at the first member's
      // input.
      if (s.gather) {
        for (size_t i = 0; i < G; i++)
          std::memcpy(scratch.data() + i * M * K, s.in[i * stride], sizeof(float) * M * K);
        X = scratch.data();
      }
      dense(X, s.in[1], o.no_bias ? nullptr : s.in[2], out, M * (int64_t)G, K, o.num_hidden);
      break;
    }
    case kAdd: {
      const float *b = s.in[1];
      for (int64_t i = 0; i < n; i++) out[i] = in[i] + b[i];
      break;
    }
    case kMul: {
      const float *b = s.in[1];
      for (int64_t i = 0; i < n; i++) out[i] = in[i] * b[i];
      break;
    }
    case kBroadAdd:
    case kBroadMul: {
      const Shape &z = shapes[gn.inputs[1].node][gn.inputs[1].index];
      size_t nd = y.size();
      int64_t sa[kMaxDims], sb[kMaxDims], idx[kMaxDims] = {0};
      int64_t acc_a = 1, acc_b = 1;
      for (size_t d = nd; d-- > 0;) {
        size_t ia = d + x.size(), ib = d + z.size();  // right-aligned, shifted by nd
        int64_t da = ia >= nd ? x[ia - nd] : 1, db = ib >= nd ? z[ib - nd] : 1;
        // A stride of 0 makes a dimension of size 1 repeat. For (2, 3) with (3), the second
        // operand gets strides 0 and 1, so its three values are used again for the second row.
        sa[d] = da == 1 ? 0 : acc_a;
        sb[d] = db == 1 ? 0 : acc_b;
        acc_a *= da;
        acc_b *= db;
      }
      const float *b = s.in[1];
      int64_t oa = 0, ob = 0;
      bool add = s.kind == kBroadAdd;
      for (int64_t i = 0; i < n; i++) {
        out[i] = add ? in[oa] + b[ob] : in[oa] * b[ob];
        for (size_t d = nd; d-- > 0;) {
          oa += sa[d];
          ob += sb[d];
          if (++idx[d] < y[d]) break;
          oa -= sa[d] * y[d];
          ob -= sb[d] * y[d];
          idx[d] = 0;
        }
      }
      break;
    }
    case kConcat: {
      int64_t outer = 1, inner = 1;
      for (int64_t d = 0; d < o.axis; d++) outer *= y[d];
      for (size_t d = (size_t)o.axis + 1; d < y.size(); d++) inner *= y[d];
      // Each outer block of the output holds one chunk from every input side by side. off is where
      // the current input's chunk begins in it.
      int64_t total = y[o.axis] * inner;
      int64_t off = 0;
      for (size_t i = 0; i < gn.inputs.size(); i++) {
        int64_t chunk = shapes[gn.inputs[i].node][gn.inputs[i].index][o.axis] * inner;
        for (int64_t a = 0; a < outer; a++)
          std::memcpy(out + a * total + off, s.in[i] + a * chunk, sizeof(float) * chunk);
        off += chunk;
      }
      break;
    }
    case kCTC: {
      int64_t rows = x[0], cols = n / rows;
      for (int64_t r = 0; r < rows; r++) {
        const float *src = in + r * cols;
        float *dst = out + r * cols;
        // Softmax over each row. Subtracting the maximum leaves exponents at or below 0, so exp
        // cannot overflow, and the largest term is 1, which keeps the sum from being zero. For
        // scores 1000 and 1000 the result is 0.5 and 0.5.
        float mx = src[0];
        for (int64_t c = 1; c < cols; c++) mx = src[c] > mx ? src[c] : mx;
        float sum = 0.0f;
        for (int64_t c = 0; c < cols; c++) sum += dst[c] = std::exp(src[c] - mx);
        for (int64_t c = 0; c < cols; c++) dst[c] /= sum;
      }
      break;
    }
    case kCast:
      // Only casts to integer types arrive here; the others were turned into views.
      for (int64_t i = 0; i < n; i++) out[i] = std::trunc(in[i]);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- public

Predictor::Predictor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Predictor::~Predictor() = default;

// Builds a ready predictor, or returns null with *err set. The stages stop at the first failure,
// and the half-built Impl is freed on return.
std::unique_ptr<Predictor> Predictor::create(const char *json, size_t json_len, const void *params,
                                             size_t params_size,
                                             const std::vector<InputDesc> &inputs,
                                             std::string *err) {
  std::unique_ptr<Impl> p(new Impl());
  std::vector<ParamArray> plist;
  if (!parse_graph(json, json_len, &p->g, err)) return nullptr;
  if (!read_param_list(params, params_size, &plist, err)) return nullptr;
  bool ok = p->parse_ops() && p->bind_variables(inputs, &plist) && p->infer_shapes();
  if (ok) {
    std::vector<std::vector<int>> units = p->plan_units();
    ok = p->plan_memory(units);
  }
  if (!ok) {
    *err = p->err;
    return nullptr;
  }
  // The pointers stored here survive the move below, since moving the unique_ptr leaves the Impl
  // and its buffers where they are.
  p->resolve();
  return std::unique_ptr<Predictor>(new Predictor(std::move(p)));
}

// Copies the values in, so the caller's buffer is free afterwards. They stay in force for all
// later forward calls until replaced, and the size must match the declared shape exactly.
bool Predictor::set_input(const std::string &key, const float *data, size_t size,
                          std::string *err) {
  Impl &p = *impl_;
  for (size_t i = 0; i < p.input_keys.size(); i++) {
    if (p.input_keys[i] != key) continue;
    if (size != p.input_sizes[i]) {
      *err = "input " + key + " takes " + std::to_string(p.input_sizes[i]) + " values, not " +
             std::to_string(size);
      return false;
    }
    if (size) std::memcpy(p.inputs[i].data(), data, sizeof(float) * size);
    return true;
  }
  *err = "unknown input " + key;
  return false;
}

// Every product runs on the calling thread. On this graph the serial
// recurrence dominates: in our measurements on an 8-core machine with other
// work running, the BLAS threads never beat one thread and were several
// times slower under load, the usual setting of a low-priority worker.
void Predictor::forward() {
  // All steps share one arena and one scratch buffer, so calls on the same predictor must not
  // overlap in time.
  Impl &p = *impl_;
  // The thread count belongs to the BLAS library as a whole, not to this predictor, so the
  // caller's setting is put back after the run.
  const int outside = openblas_get_num_threads();
  if (outside != 1) openblas_set_num_threads(1);
  for (Step &s : p.steps) p.run(s);
  if (outside != 1) openblas_set_num_threads(outside);
}

size_t Predictor::num_outputs() const { return impl_->out_shapes.size(); }

// The index must be below num_outputs(). The reference lives as long as the predictor.
const std::vector<uint32_t> &Predictor::output_shape(size_t index) const {
  return impl_->out_shapes[index];
}

// Copies out what the last forward left, as often as wanted. Before the first run, a head computed
// in the arena reads as zeros, since the arena starts cleared.
bool Predictor::get_output(size_t index, float *data, size_t size, std::string *err) const {
  const Impl &p = *impl_;
  if (index >= p.out_shapes.size()) {
    *err = "no output " + std::to_string(index);
    return false;
  }
  size_t n = 1;
  for (uint32_t d : p.out_shapes[index]) n *= d;
  if (size != n) {
    *err = "output " + std::to_string(index) + " has " + std::to_string(n) + " values, not " +
           std::to_string(size);
    return false;
  }
  std::memcpy(data, p.out_ptr[index], sizeof(float) * n);
  return true;
}

// Views count in no figure, because they create neither a step nor memory. The arena size includes
// the rounding to 16 floats.
PlanStats Predictor::stats() const {
  PlanStats s;
  s.steps = impl_->steps.size();
  s.fused_groups = impl_->fused;
  s.arena_floats = impl_->arena.size();
  s.scratch_floats = impl_->scratch.size();
  return s;
}

}  // namespace zorvi_infer
