// Writes the text-line network's graph JSON and, optionally, its parameter
// list: seeded random values, or the values of a raw file (every parameter's
// float32 values, little-endian, one after the other in the order --list
// prints). --list prints one line per parameter: name and dimensions.
//   htr_graph [--json OUT] [--params OUT [--seed N | --arrays RAW]] [--list]
//             [--hidden N] [--layers N] [--channels N] [--height N] [--width N]
//             [--filters a,b,..] [--pools a,b,..] [--classes N] [--label-length N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fstream>
#include <iterator>

#include "infer/htr_network.h"

using namespace zorvi_infer;

namespace {

// Accepts a whole decimal number from 1 to 1000000 and nothing after it. *v is written only on
// success, so a rejected option leaves the configuration's value as it was.
bool parse_int(const char *s, int *v) {
  char *end;
  long x = std::strtol(s, &end, 10);
  if (end == s || *end || x <= 0 || x > 1000000) return false;
  *v = (int)x;
  return true;
}

// The terminating zero closes the last item just as a comma does, so "64,128" stores 64 at the
// comma and 128 at the end. Empty items reach parse_int as "" and fail, which rules out "3,,4", a
// trailing comma and an empty list. On failure *v keeps the items read so far.
bool parse_list(const char *s, std::vector<int> *v) {
  v->clear();
  std::string cur;
  for (const char *p = s;; p++) {
    if (*p == ',' || !*p) {
      int x;
      if (!parse_int(cur.c_str(), &x)) return false;
      v->push_back(x);
      cur.clear();
      if (!*p) break;
    } else {
      cur.push_back(*p);
    }
  }
  return true;
}

bool write_file(const std::string &path, const std::string &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first so that the file is closed even after a short write; its result counts
  // because buffered bytes may fail only when they are flushed.
  return std::fclose(f) == 0 && ok;
}

// Returns the exit status, so main can print the text and leave in one statement.
int usage() {
  std::fprintf(stderr,
               "usage: htr_graph [--json OUT] [--params OUT [--seed N | --arrays RAW]] [--list]\n"
               "       [--hidden N] [--layers N] [--channels N] [--height N] [--width N]\n"
               "       [--filters a,b,..] [--pools a,b,..] [--classes N] [--label-length N]\n");
  return 2;
}

// Parameter arrays from a raw file of float32 values in htr_param_shapes order.
bool read_arrays(const std::string &path, const HtrNetConfig &cfg, std::vector<ParamArray> *out,
                 std::string *err) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    *err = "cannot read " + path;
    return false;
  }
  std::string raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t pos = 0;
  // The file has no names or dimensions, so the configuration alone decides where one array ends
  // and the next starts. A 2 x 3 parameter takes 6 values, or 24 bytes.
  for (const ParamShape &s : htr_param_shapes(cfg)) {
    size_t n = 1;
    for (uint32_t d : s.shape) n *= d;
    // pos never passes raw.size(), because this test precedes each advance; the unsigned
    // subtraction therefore cannot wrap.
    if (raw.size() - pos < n * sizeof(float)) {
      *err = path + " ends before " + s.name;
      return false;
    }
    ParamArray a{s.name, s.shape, std::vector<float>(n)};
    // The bytes are copied unchanged, so the file's byte order has to be that of the machine.
    std::memcpy(a.data.data(), raw.data() + pos, n * sizeof(float));
    pos += n * sizeof(float);
    out->push_back(std::move(a));
  }
  // Leftover bytes mean that the file and the configuration disagree, so they are an error even
  // though all arrays were filled.
  if (pos != raw.size()) {
    *err = path + " holds more values than the network has parameters";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  HtrNetConfig cfg;
  std::string json_path, params_path, arrays_path;
  unsigned long long seed = 1;
  bool list = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // The only option without a value, so it is handled before the code below takes the next
    // argument as one.
    if (a == "--list") {
      list = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    const char *v = argv[++i];
    // Stays true for the path options, which take their text as it is; only the numeric and list
    // options can clear it.
    bool ok = true;
    if (a == "--json") json_path = v;
    else if (a == "--params") params_path = v;
    else if (a == "--arrays") arrays_path = v;
    else if (a == "--seed") {
      char *end;
      seed = std::strtoull(v, &end, 10);
      ok = end != v && !*end;
    } else if (a == "--hidden") ok = parse_int(v, &cfg.hidden);
    else if (a == "--layers") ok = parse_int(v, &cfg.layers);
    else if (a == "--channels") ok = parse_int(v, &cfg.channels);
    else if (a == "--height") ok = parse_int(v, &cfg.height);
    else if (a == "--width") ok = parse_int(v, &cfg.width);
    else if (a == "--classes") ok = parse_int(v, &cfg.classes);
    else if (a == "--label-length") ok = parse_int(v, &cfg.label_length);
    else if (a == "--filters") ok = parse_list(v, &cfg.filters);
    else if (a == "--pools") ok = parse_list(v, &cfg.pools);
    else return usage();
    if (!ok) {
      std::fprintf(stderr, "htr_graph: bad value for %s: %s\n", a.c_str(), v);
      return 2;
    }
  }
  if (json_path.empty() && params_path.empty() && !list) return usage();
  // Raw arrays are only used to fill the parameter file, so without --params they would have no
  // effect.
  if (!arrays_path.empty() && params_path.empty()) return usage();
  std::string err;
  // Checked after all options are read, since they may come in any order, and before any output is
  // written.
  if (!htr_config_valid(cfg, &err)) {
    std::fprintf(stderr, "htr_graph: %s\n", err.c_str());
    return 2;
  }
  if (list)
    for (const ParamShape &s : htr_param_shapes(cfg)) {
      std::printf("%s", s.name.c_str());
      for (uint32_t d : s.shape) std::printf(" %u", d);
      std::printf("\n");
    }
  // The graph is written before the parameters, so a failure further down leaves the new JSON file
  // in place.
  if (!json_path.empty() && !write_file(json_path, htr_graph_json(cfg))) {
    std::fprintf(stderr, "htr_graph: cannot write %s\n", json_path.c_str());
    return 1;
  }
  if (!params_path.empty()) {
    std::vector<ParamArray> arrays;
    // --arrays takes precedence: when both are given, the seed is not used.
    if (arrays_path.empty()) {
      arrays = htr_random_params(cfg, seed);
    } else if (!read_arrays(arrays_path, cfg, &arrays, &err)) {
      std::fprintf(stderr, "htr_graph: %s\n", err.c_str());
      return 1;
    }
    std::string bytes;
    if (!htr_write_params(cfg, arrays, &bytes, &err) || !write_file(params_path, bytes)) {
      std::fprintf(stderr, "htr_graph: cannot write %s %s\n", params_path.c_str(), err.c_str());
      return 1;
    }
  }
  return 0;
}
