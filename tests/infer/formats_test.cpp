// The binary parameter list (round trip, other encodings, refusals) and the
// refusal of graphs, parameters and calls that do not fit.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "infer/htr_network.h"
#include "tests/infer/infer_fixture.h"

using namespace infer_test;
using namespace zorvi_infer;

namespace {

// The bytes go in host order, the same way the tests below patch single fields into a finished
// list with memcpy.
void put64(std::string *s, uint64_t v) { s->append(reinterpret_cast<const char *>(&v), 8); }
void put32(std::string *s, uint32_t v) { s->append(reinterpret_cast<const char *>(&v), 4); }

std::vector<ParamArray> sample_arrays() {
  // The empty array is spelled out because param() would give an empty shape one value: the
  // product over no dimensions is 1. The four-dimensional weight has to stay first, since the byte
  // offsets patched in RefusesMalformedLists are worked out from its header.
  return {param("arg:w", {2, 3, 1, 2}, 1), param("arg:b", {2}, 2), {"arg:empty", {}, {}},
          param("aux:m", {1}, 3)};
}

TEST(InferParamList, RoundTrip) {
  std::vector<ParamArray> arrays = sample_arrays();
  std::string bytes = write_param_list(arrays);
  std::vector<ParamArray> back;
  std::string err;
  ASSERT_TRUE(read_param_list(bytes.data(), bytes.size(), &back, &err)) << err;
  ASSERT_EQ(back.size(), arrays.size());
  for (size_t i = 0; i < arrays.size(); i++) {
    EXPECT_EQ(back[i].name, arrays[i].name);
    EXPECT_EQ(back[i].shape, arrays[i].shape);
    EXPECT_EQ(back[i].data, arrays[i].data);
  }
  // Writing what was read gives the same bytes.
  EXPECT_EQ(write_param_list(back), bytes);
}

// Builds a list by hand in file order: two 8-byte words, the array count, the arrays, then the
// name count. Whatever the stored element type, the values must come back as float.
TEST(InferParamList, ReadsOtherElementTypesAndArrayHeaders) {
  std::string s;
  put64(&s, 0x112);
  put64(&s, 0);
  // Has to match what follows: four arrays written through head() and one with the newer header.
  put64(&s, 5);
  // Writes the header of a one-dimensional array: dimension count, length, two device words,
  // element type. The n elements must be appended straight after it, or the next header is read
  // from the wrong place.
  auto head = [&](uint32_t n, int32_t type) {
    put32(&s, 1);
    put32(&s, n);
    put32(&s, 1);
    put32(&s, 0);
    put32(&s, (uint32_t)type);
  };
  head(2, 1);  // float64
  double d[2] = {1.5, -2.25};
  s.append(reinterpret_cast<const char *>(d), sizeof d);
  head(3, 2);  // float16: 1.0, -2.0, 0.5
  // Half floats have a 5-bit exponent with bias 15. In 0xc000 the sign bit is set and the exponent
  // is 16, so the value is -2^(16-15) = -2.
  uint16_t h[3] = {0x3c00, 0xc000, 0x3800};
  s.append(reinterpret_cast<const char *>(h), sizeof h);
  head(2, 3);  // uint8
  s.push_back((char)7);
  // 200 does not fit a signed byte, where the same bits mean -56, so this value shows that the
  // type is read as unsigned.
  s.push_back((char)200);
  head(1, 4);  // int32
  put32(&s, (uint32_t)-5);
  put32(&s, 0xF993FAC9);  // newer header: storage type, then 64-bit dims
  put32(&s, 0);
  put32(&s, 1);
  // This length takes eight bytes, where head() writes four; reading it at the old width would
  // shift every field after it.
  put64(&s, 2);
  put32(&s, 1);
  put32(&s, 0);
  put32(&s, 0);
  float f[2] = {3.0f, 4.0f};
  s.append(reinterpret_cast<const char *>(f), sizeof f);
  put64(&s, 0);  // unnamed list
  std::vector<ParamArray> a;
  std::string err;
  ASSERT_TRUE(read_param_list(s.data(), s.size(), &a, &err)) << err;
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(a[0].data, (std::vector<float>{1.5f, -2.25f}));
  EXPECT_EQ(a[1].data, (std::vector<float>{1.0f, -2.0f, 0.5f}));
  EXPECT_EQ(a[2].data, (std::vector<float>{7.0f, 200.0f}));
  EXPECT_EQ(a[3].data, (std::vector<float>{-5.0f}));
  EXPECT_EQ(a[4].shape, (std::vector<uint32_t>{2}));
  EXPECT_EQ(a[4].data, (std::vector<float>{3.0f, 4.0f}));
  EXPECT_TRUE(a[0].name.empty());
}

// Each case damages one thing in an otherwise valid list and names a fragment of the expected
// error, so a list refused for some other reason still fails the test.
TEST(InferParamList, RefusesMalformedLists) {
  const std::string good = write_param_list(sample_arrays());
  struct Case {
    const char *what;
    std::string bytes;
    const char *message;
  };
  std::vector<Case> cases;
  std::string s = good;
  s[0] = 0x13;
  cases.push_back({"wrong magic", s, "magic"});
  s = good;
  uint64_t big = uint64_t(1) << 40;
  // The array count sits at byte 16, behind two 8-byte words. A count of 2^40 is far more than the
  // few bytes behind it could hold.
  std::memcpy(&s[16], &big, 8);
  cases.push_back({"array count beyond the data", s, "count"});
  // First array's header: ndim at 24, dims at 28..43, then dev, id, type.
  s = good;
  uint32_t seven = 7;
  // The offset is 28 for the first dimension, plus 16 for four 4-byte dimensions, plus 8 for the
  // two device words, which gives byte 52.
  std::memcpy(&s[28 + 16 + 8], &seven, 4);
  cases.push_back({"unknown type", s, "unknown type"});
  s = good;
  uint32_t huge = 0xFFFFFFFF;
  // Four dimensions of 2^32 - 1 multiply to nearly 2^128, which no 64-bit element count can hold,
  // so the reader must notice the overflow instead of using a wrapped product.
  for (int d = 0; d < 4; d++) std::memcpy(&s[28 + 4 * d], &huge, 4);
  cases.push_back({"element count overflow", s, "too large"});
  s = good;
  uint32_t dims = 1000;
  std::memcpy(&s[24], &dims, 4);
  cases.push_back({"too many dimensions", s, "dimensions"});
  {
    std::string t;
    put64(&t, 0x112);
    put64(&t, 0);
    put64(&t, 1);
    // A dimension count of zero ends the array at once, with no device words, type or data, so the
    // name count follows directly.
    put32(&t, 0);  // one empty array
    put64(&t, 2);  // but two names
    cases.push_back({"name count", t, "name count"});
  }
  {
    // The writer takes both arrays without complaint, which leaves the reader to find the repeated
    // name.
    std::vector<ParamArray> dup = {param("arg:a", {1}, 1), param("arg:a", {1}, 2)};
    cases.push_back({"duplicate names", write_param_list(dup), "duplicate"});
  }
  for (const Case &c : cases) {
    std::vector<ParamArray> out;
    std::string err;
    EXPECT_FALSE(read_param_list(c.bytes.data(), c.bytes.size(), &out, &err)) << c.what;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
  }
  // Every cut of a valid list is refused.
  for (size_t n = 0; n < good.size(); n++) {
    // The longest cut lacks just the final byte, which belongs to the last name, so names are
    // checked for completeness as well as array data.
    std::vector<ParamArray> out;
    std::string err;
    EXPECT_FALSE(read_param_list(good.data(), n, &out, &err)) << "cut at " << n;
  }
}

TEST(InferParamList, NetworkWriterChecksNamesAndShapes) {
  HtrNetConfig cfg;
  cfg.hidden = 3;
  cfg.layers = 1;
  cfg.height = 16;
  cfg.width = 16;
  cfg.filters = {1, 1, 1, 1};
  std::vector<ParamArray> good = htr_random_params(cfg, 5);
  std::string bytes, err;
  ASSERT_TRUE(htr_write_params(cfg, good, &bytes, &err)) << err;
  // Each copy breaks one rule: a shape that differs from the configuration, a name it does not
  // have, or one array too few. The unchanged list was accepted above, so the change itself must
  // cause the refusal.
  std::vector<ParamArray> wrong_shape = good, wrong_name = good, short_list = good;
  wrong_shape[0].shape[0] += 1;
  wrong_name[1].name = "arg:other";
  short_list.pop_back();
  for (const auto *bad : {&wrong_shape, &wrong_name, &short_list})
    EXPECT_FALSE(htr_write_params(cfg, *bad, &bytes, &err));
}

// ---------------------------------------------------------------- creation

struct Fixture {
  // Graph, parameters and inputs are kept apart so that a case can alter one and leave the others
  // valid.
  std::string json;
  std::vector<ParamArray> params;
  std::vector<Input> inputs;
};

// x (1, 2, 4, 4) → conv → bn → FC(3): small but uses every kind of variable.
Fixture small_net() {
  GraphBuilder g;
  // Creation order fixes the node numbers: x 0, w 1, b 2, conv 3, the four BatchNorm variables 4
  // to 7, bn 8, fw 9, fb 10, fc 11. RefusesWhatDoesNotFit searches the JSON for some of these
  // numbers, so adding or moving a node means adjusting its patterns.
  int x = g.var("x"), w = g.var("w"), b = g.var("b");
  // A 3 x 3 kernel with padding 1 keeps the 4 x 4 size, as 4 + 2 - 3 + 1 = 4.
  int c = g.op("Convolution", "conv", {{"kernel", "(3, 3)"}, {"pad", "(1, 1)"}, {"num_filter", "2"}},
               {{x, 0}, {w, 0}, {b, 0}});
  int gm = g.var("g"), bt = g.var("beta"), mm = g.var("mm"), mv = g.var("mv");
  int bn = g.op("BatchNorm", "bn", {{"fix_gamma", "False"}},
                {{c, 0}, {gm, 0}, {bt, 0}, {mm, 0}, {mv, 0}});
  int fw = g.var("fw"), fb = g.var("fb");
  int fc = g.op("FullyConnected", "fc", {{"num_hidden", "3"}}, {{bn, 0}, {fw, 0}, {fb, 0}});
  Fixture f;
  f.json = g.json({{fc, 0}});
  // The cases below pick entries by position, so the order matters. fw has 32 columns because the
  // layer before it yields 2 x 4 x 4 values. The variances in mv are drawn from 0.5 to 1, which
  // keeps them positive.
  f.params = {param("arg:w", {2, 2, 3, 3}, 1), param("arg:b", {2}, 2),
              param("arg:g", {2}, 3),          param("arg:beta", {2}, 4),
              param("aux:mm", {2}, 5),         param("aux:mv", {2}, 6, 0.5f, 1.0f),
              param("arg:fw", {3, 32}, 7),     param("arg:fb", {3}, 8)};
  f.inputs = {{"x", {1, 2, 4, 4}, random_values(32, 9)}};
  return f;
}

// Changes the first match only. A pattern that is not found fails the test and leaves the text as
// it was, so a case cannot quietly run on an unmodified graph.
std::string replace(std::string s, const std::string &from, const std::string &to) {
  size_t p = s.find(from);
  EXPECT_NE(p, std::string::npos) << from;
  if (p != std::string::npos) s.replace(p, from.size(), to);
  return s;
}

// The baseline for the refusal cases: the untouched fixture must load and run, otherwise their
// failures would prove nothing about the mutation.
TEST(InferCreate, SmallNetworkRuns) {
  Fixture f = small_net();
  Result r = run_graph(f.json, write_param_list(f.params), f.inputs);
  ASSERT_EQ(r.create_rc, 0) << r.error;
  EXPECT_EQ(r.shapes[0], (std::vector<uint32_t>{1, 3}));
}

// Every case starts from a fresh small_net(), applies its mutation and expects creation to fail
// with a message containing the given fragment.
TEST(InferCreate, RefusesWhatDoesNotFit) {
  struct Case {
    const char *what;
    // The bytes are written before the mutation runs, so a case that edits the fixture's
    // parameters must also write them again.
    std::function<void(Fixture *, std::string *)> mutate;  // fixture, parameter bytes
    const char *message;
  };
  const Case cases[] = {
      {"wrong parameter magic", [](Fixture *, std::string *p) { (*p)[0] = 1; }, "magic"},
      {"truncated parameters", [](Fixture *, std::string *p) { p->resize(p->size() - 3); },
       "truncated"},
      {"weight shape disagrees",
       [](Fixture *f, std::string *p) {
         // 2 x 2 x 1 x 9 is 36 values, as many as 2 x 2 x 3 x 3. The list stays well formed and
         // only a comparison of the shapes can tell them apart.
         f->params[0].shape = {2, 2, 1, 9};
         *p = write_param_list(f->params);
       },
       "shape"},
      {"FC weight shape disagrees",
       [](Fixture *f, std::string *p) {
         // The values are drawn anew to match 3 x 31, so the list itself reads correctly and the
         // mismatch shows only against the 32 features the layer receives.
         f->params[6] = param("arg:fw", {3, 31}, 7);
         *p = write_param_list(f->params);
       },
       "expected"},
      {"parameter missing",
       [](Fixture *f, std::string *p) {
         f->params.erase(f->params.begin() + 1);
         *p = write_param_list(f->params);
       },
       "neither"},
      {"auxiliary state stored as argument",
       [](Fixture *f, std::string *p) {
         f->params[4].name = "arg:mm";
         *p = write_param_list(f->params);
       },
       "aux:mm"},
      {"input shape disagrees", [](Fixture *f, std::string *) { f->inputs[0].shape = {1, 3, 4, 4}; },
       "shape"},
      {"malformed JSON", [](Fixture *f, std::string *) { f->json.resize(f->json.size() / 2); },
       "JSON"},
      {"unknown operator",
       [](Fixture *f, std::string *) { f->json = replace(f->json, "BatchNorm", "Frobnicate"); },
       "unsupported operator"},
      {"input names a later node",
       [](Fixture *f, std::string *) { f->json = replace(f->json, "[[0, 0, 0]", "[[9, 0, 0]"); },
       "earlier"},
      {"head names a missing output",
       [](Fixture *f, std::string *) { f->json = replace(f->json, "\"heads\": [[11, 0", "\"heads\": [[11, 2"); },
       "missing output"},
      {"malformed attribute",
       [](Fixture *f, std::string *) { f->json = replace(f->json, "(3, 3)", "(3, x)"); },
       "bad attribute"},
      {"attribute out of range",
       [](Fixture *f, std::string *) {
         // The number is 2^62, which still fits a signed 64-bit integer. It can therefore parse
         // correctly and has to be caught by a range check.
         f->json = replace(f->json, "\"num_filter\"", "\"dilate\": \"(4611686018427387904, 1)\", \"num_filter\"");
       },
       "bad attribute"},
      {"missing num_filter",
       [](Fixture *f, std::string *) { f->json = replace(f->json, "\"num_filter\"", "\"filters\""); },
       "num_filter"},
      {"wrong input count",
       [](Fixture *f, std::string *) { f->json = replace(f->json, ", [2, 0, 0]]", "]"); },
       "inputs"},
      {"duplicate input key",
       [](Fixture *f, std::string *) { f->inputs.push_back(f->inputs[0]); }, "twice"},
      {"zero in an input shape", [](Fixture *f, std::string *) { f->inputs[0].shape = {1, 2, 0, 4}; },
       "shape"},
  };
  for (const Case &c : cases) {
    Fixture f = small_net();
    std::string bytes = write_param_list(f.params);
    c.mutate(&f, &bytes);
    Result r = run_graph(f.json, bytes, f.inputs);
    EXPECT_EQ(r.create_rc, -1) << c.what;
    EXPECT_NE(r.error.find(c.message), std::string::npos) << c.what << ": " << r.error;
  }
}

TEST(InferCreate, CallsRefuseWrongKeysAndSizes) {
  Fixture f = small_net();
  std::string bytes = write_param_list(f.params);
  const char *keys[] = {"x"};
  // The dimensions of key i are shape[indptr[i]] up to, but not including, shape[indptr[i + 1]],
  // so the single key x owns entries 0 to 3.
  mx_uint indptr[] = {0, 4}, shape[] = {1, 2, 4, 4};
  PredictorHandle h = nullptr;
  // The fourth argument is the device type; 2 is refused, while the same call with 1 succeeds
  // below.
  EXPECT_EQ(MXPredCreate(f.json.c_str(), bytes.data(), (int)bytes.size(), 2, 0, 1, keys, indptr,
                         shape, &h),
            -1);
  EXPECT_EQ(MXPredCreate(nullptr, bytes.data(), (int)bytes.size(), 1, 0, 1, keys, indptr, shape, &h),
            -1);
  ASSERT_EQ(MXPredCreate(f.json.c_str(), bytes.data(), (int)bytes.size(), 1, 0, 1, keys, indptr,
                         shape, &h),
            0)
      << MXGetLastError();
  std::vector<float> x(32, 0.5f), out(3);
  EXPECT_EQ(MXPredSetInput(h, "y", x.data(), 32), -1);
  EXPECT_NE(std::string(MXGetLastError()).find("unknown input"), std::string::npos);
  // Sizes must match exactly: x takes 1 x 2 x 4 x 4 = 32 values. The refused calls leave the
  // handle usable, as the correct calls after them show.
  EXPECT_EQ(MXPredSetInput(h, "x", x.data(), 31), -1);
  EXPECT_EQ(MXPredSetInput(h, "x", x.data(), 32), 0);
  EXPECT_EQ(MXPredForward(h), 0);
  mx_uint *s = nullptr, nd = 0;
  EXPECT_EQ(MXPredGetOutputShape(h, 1, &s, &nd), -1);
  // The output holds three values, so asking for four is an error, not a partial copy.
  EXPECT_EQ(MXPredGetOutput(h, 0, out.data(), 4), -1);
  EXPECT_EQ(MXPredGetOutput(h, 1, out.data(), 3), -1);
  EXPECT_EQ(MXPredGetOutput(h, 0, out.data(), 3), 0);
  EXPECT_EQ(MXPredFree(h), 0);
}

// Cut or corrupted files are refused or run, but never crash.
TEST(InferCreate, CorruptedFilesNeverCrash) {
  Fixture f = small_net();
  const std::string bytes = write_param_list(f.params);
  for (size_t n = 0; n < f.json.size(); n += 5) {
    // Any proper prefix lacks at least the closing brace of the graph, so all these cuts must be
    // refused.
    Result r = run_graph(f.json.substr(0, n), bytes, f.inputs);
    EXPECT_EQ(r.create_rc, -1) << "graph cut at " << n;
  }
  // Used in pairs, the first value choosing the position and the second the change. The fixed seed
  // repeats the same 200 corruptions on every run, half in the parameters and half in the graph.
  std::vector<float> noise = random_values(400, 77, 0.0f, 1.0f);
  for (size_t k = 0; k + 1 < noise.size(); k += 2) {
    std::string p = bytes, j = f.json;
    if (k % 4 == 0) p[(size_t)(noise[k] * p.size())] ^= (char)(1 + noise[k + 1] * 254);
    else j[(size_t)(noise[k] * j.size())] = "0123456789[]{},\"x-"[(int)(noise[k + 1] * 18)];
    Result r = run_graph(j, p, f.inputs);
    // Damage may leave a loadable file, for instance when only a weight changes or a character is
    // replaced by itself. Both results are accepted, but a refusal must come with a message.
    if (r.create_rc == 0) EXPECT_EQ(r.outputs.size(), 1u);
    else EXPECT_FALSE(r.error.empty());
  }
}

}  // namespace
