/*
 * Packs float arrays with names and shapes into one block of bytes and reads such blocks back.
 * Reading is a single forward pass with a bounds-checked cursor: header, then arrays, then names,
 * each stage starting where the last one stopped. Every supported number type is converted to
 * float32 on the way in, so callers handle one type. Results are built aside and handed over once
 * the whole list has parsed. The writer emits the plainest of the three array layouts the reader
 * accepts.
 */
#include "infer/param_list.h"

#include <cstring>
#include <set>

namespace zorvi_infer {

namespace {

const uint64_t kListMagic = 0x112;
// The first word of an array is either one of these two marks or, in the unmarked layout, the
// dimension count itself. The two cannot be confused because a count above kMaxDims is refused.
const uint32_t kArrayMagicV1 = 0xF993FAC8;
const uint32_t kArrayMagicV2 = 0xF993FAC9;
const uint32_t kMaxDims = 32;

// Cursor over memory it does not own. The invariant is pos_ <= n_, which keeps the unsigned n_ -
// pos_ from wrapping. A read that fails moves nothing and leaves its target untouched.
class Reader {
 public:
  Reader(const unsigned char *p, size_t n) : p_(p), n_(n) {}
  bool bytes(void *dst, size_t k) {
    // Compared by subtraction because pos_ + k could overflow for a huge k.
    if (k > n_ - pos_) return false;
    if (k) std::memcpy(dst, p_ + pos_, k);
    pos_ += k;
    return true;
  }
  bool u32(uint32_t *v) { return bytes(v, 4); }
  bool i32(int32_t *v) { return bytes(v, 4); }
  bool u64(uint64_t *v) { return bytes(v, 8); }
  size_t left() const { return n_ - pos_; }
  const unsigned char *here() const { return p_ + pos_; }
  // Does no check of its own: callers compare k with left() first.
  void skip(size_t k) { pos_ += k; }

 private:
  const unsigned char *p_;
  size_t n_;
  size_t pos_ = 0;
};

// Bytes per element in the list, or 0 for an unknown flag, which read_array reports as an error.
size_t type_size(int32_t flag) {
  switch (flag) {
    case 0: return 4;  // float32
    case 1: return 8;  // float64
    case 2: return 2;  // float16
    case 3: return 1;  // uint8
    case 4: return 4;  // int32
    default: return 0;
  }
}

// Rebiases the exponent from 15 to 127 and widens the mantissa from 10 to 23 bits. For 0x3c00 the
// exponent 15 becomes 127 and the mantissa is 0, giving 1.0.
float half_to_float(uint16_t h) {
  uint32_t sign = (uint32_t)(h >> 15) << 31;
  uint32_t exp = (h >> 10) & 0x1f;
  uint32_t man = h & 0x3ff;
  uint32_t bits;
  if (exp == 0) {
    if (man == 0) {
      bits = sign;
    } else {  // subnormal: renormalise
      // Shifts until the implicit leading bit appears, lowering the exponent each time. For h = 1
      // that takes ten shifts, 113 drops to 103, and the result is 2^-24.
      exp = 127 - 15 + 1;
      while (!(man & 0x400)) {
        man <<= 1;
        exp--;
      }
      man &= 0x3ff;
      bits = sign | (exp << 23) | (man << 13);
    }
  } else if (exp == 31) {
    bits = sign | 0x7f800000u | (man << 13);
  } else {
    bits = sign | ((exp - 15 + 127) << 23) | (man << 13);
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Reads one array at the cursor and leaves its name alone, since names come after all arrays. On
// failure the cursor may stand in the middle of the array, so the caller has to give up on the
// list.
bool read_array(Reader *r, size_t index, ParamArray *a, std::string *err) {
  std::string where = "array " + std::to_string(index) + ": ";
  uint32_t first;
  if (!r->u32(&first)) {
    *err = where + "truncated";
    return false;
  }
  bool dims64 = false;
  uint32_t ndim = first;
  if (first == kArrayMagicV1 || first == kArrayMagicV2) {
    dims64 = true;
    if (first == kArrayMagicV2) {
      int32_t stype;
      if (!r->i32(&stype)) {
        *err = where + "truncated";
        return false;
      }
      if (stype != 0 && stype != -1) {  // only dense storage
        *err = where + "unsupported storage type " + std::to_string(stype);
        return false;
      }
    }
    if (!r->u32(&ndim)) {
      *err = where + "truncated";
      return false;
    }
  }
  if (ndim > kMaxDims) {
    *err = where + "too many dimensions (" + std::to_string(ndim) + ")";
    return false;
  }
  a->shape.clear();
  a->data.clear();
  // A record with no dimensions ends here: no device, type or data words follow it.
  // write_param_list relies on the same rule.
  if (ndim == 0) return true;
  uint64_t count = 1;
  for (uint32_t d = 0; d < ndim; d++) {
    uint64_t dim;
    if (dims64) {
      int64_t v;
      if (!r->bytes(&v, 8)) {
        *err = where + "truncated";
        return false;
      }
      if (v < 0 || v > 0xffffffffLL) {
        *err = where + "bad dimension";
        return false;
      }
      dim = (uint64_t)v;
    } else {
      uint32_t v;
      if (!r->u32(&v)) {
        *err = where + "truncated";
        return false;
      }
      dim = v;
    }
    a->shape.push_back((uint32_t)dim);
    // Dividing the limit keeps the product from overflowing and holds count to 2^40. A zero
    // dimension skips the division and makes the count 0.
    if (dim != 0 && count > (uint64_t(1) << 40) / dim) {
      *err = where + "element count too large";
      return false;
    }
    count *= dim;
  }
  int32_t dev_type, dev_id, type_flag;
  if (!r->i32(&dev_type) || !r->i32(&dev_id) || !r->i32(&type_flag)) {
    *err = where + "truncated";
    return false;
  }
  size_t ts = type_size(type_flag);
  if (ts == 0) {
    *err = where + "unknown type " + std::to_string(type_flag);
    return false;
  }
  // Checked before the resize, so the memory asked for is bounded by the bytes really present.
  if (count > r->left() / ts) {
    *err = where + "truncated data";
    return false;
  }
  const unsigned char *src = r->here();
  a->data.resize((size_t)count);
  for (size_t i = 0; i < count; i++) {
    const unsigned char *q = src + i * ts;
    switch (type_flag) {
      case 0: std::memcpy(&a->data[i], q, 4); break;
      case 1: {
        double v;
        std::memcpy(&v, q, 8);
        a->data[i] = (float)v;
        break;
      }
      case 2: {
        uint16_t v;
        std::memcpy(&v, q, 2);
        a->data[i] = half_to_float(v);
        break;
      }
      case 3: a->data[i] = (float)q[0]; break;
      case 4: {
        int32_t v;
        std::memcpy(&v, q, 4);
        a->data[i] = (float)v;
        break;
      }
    }
  }
  r->skip((size_t)count * ts);
  return true;
}

}  // namespace

bool read_param_list(const void *bytes, size_t size, std::vector<ParamArray> *out,
                     std::string *err) {
  out->clear();
  if (!bytes && size) {
    *err = "parameter list: no data";
    return false;
  }
  Reader r(static_cast<const unsigned char *>(bytes), size);
  uint64_t magic, reserved, n;
  if (!r.u64(&magic)) {
    *err = "parameter list: truncated header";
    return false;
  }
  if (magic != kListMagic) {
    *err = "parameter list: wrong magic";
    return false;
  }
  if (!r.u64(&reserved) || !r.u64(&n)) {
    *err = "parameter list: truncated header";
    return false;
  }
  // Every array takes at least 4 bytes, so a count above that is a lie.
  if (n > r.left() / 4) {
    *err = "parameter list: array count exceeds the data";
    return false;
  }
  std::vector<ParamArray> arrays((size_t)n);
  for (size_t i = 0; i < n; i++) {
    if (!read_array(&r, i, &arrays[i], err)) {
      *err = "parameter list: " + *err;
      return false;
    }
  }
  uint64_t m;
  if (!r.u64(&m)) {
    *err = "parameter list: truncated name count";
    return false;
  }
  // A name count of zero is accepted and leaves every name empty.
  if (m != 0 && m != n) {
    *err = "parameter list: name count " + std::to_string(m) + " differs from array count " +
           std::to_string(n);
    return false;
  }
  std::set<std::string> seen;
  for (size_t i = 0; i < m; i++) {
    uint64_t len;
    if (!r.u64(&len) || len > r.left()) {
      *err = "parameter list: truncated name " + std::to_string(i);
      return false;
    }
    std::string name(reinterpret_cast<const char *>(r.here()), (size_t)len);
    r.skip((size_t)len);
    if (!seen.insert(name).second) {
      *err = "parameter list: duplicate name " + name;
      return false;
    }
    arrays[i].name = name;
  }
  *out = std::move(arrays);
  return true;
}

namespace {
void put(std::string *s, const void *p, size_t n) { s->append(static_cast<const char *>(p), n); }
void put64(std::string *s, uint64_t v) { put(s, &v, 8); }
void put32(std::string *s, uint32_t v) { put(s, &v, 4); }
}  // namespace

// Inverse of read_param_list for named lists. The data length is taken as given, so a wrong one
// would shift everything the reader finds after it.
std::string write_param_list(const std::vector<ParamArray> &arrays) {
  std::string s;
  put64(&s, kListMagic);
  put64(&s, 0);
  put64(&s, arrays.size());
  for (const ParamArray &a : arrays) {
    put32(&s, (uint32_t)a.shape.size());
    if (a.shape.empty()) continue;
    for (uint32_t d : a.shape) put32(&s, d);
    put32(&s, 1);  // CPU
    put32(&s, 0);  // device 0
    put32(&s, 0);  // float32
    put(&s, a.data.data(), a.data.size() * sizeof(float));
  }
  put64(&s, arrays.size());
  for (const ParamArray &a : arrays) {
    put64(&s, a.name.size());
    put(&s, a.name.data(), a.name.size());
  }
  return s;
}

}  // namespace zorvi_infer
