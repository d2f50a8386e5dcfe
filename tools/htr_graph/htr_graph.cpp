// Writes the text-line network's graph JSON and, optionally, a parameter list
// of seeded random values.
//   htr_graph --json OUT [--params OUT --seed N] [--hidden N] [--layers N]
//             [--channels N] [--height N] [--width N] [--filters a,b,..]
//             [--pools a,b,..] [--classes N] [--label-length N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "infer/htr_network.h"

using namespace zorvi_infer;

namespace {

bool parse_int(const char *s, int *v) {
  char *end;
  long x = std::strtol(s, &end, 10);
  if (end == s || *end || x <= 0 || x > 1000000) return false;
  *v = (int)x;
  return true;
}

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
  return std::fclose(f) == 0 && ok;
}

int usage() {
  std::fprintf(stderr,
               "usage: htr_graph --json OUT [--params OUT [--seed N]] [--hidden N] [--layers N]\n"
               "       [--channels N] [--height N] [--width N] [--filters a,b,..] [--pools a,b,..]\n"
               "       [--classes N] [--label-length N]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  HtrNetConfig cfg;
  std::string json_path, params_path;
  unsigned long long seed = 1;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    const char *v = argv[++i];
    bool ok = true;
    if (a == "--json") json_path = v;
    else if (a == "--params") params_path = v;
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
  if (json_path.empty()) return usage();
  std::string err;
  if (!htr_config_valid(cfg, &err)) {
    std::fprintf(stderr, "htr_graph: %s\n", err.c_str());
    return 2;
  }
  if (!write_file(json_path, htr_graph_json(cfg))) {
    std::fprintf(stderr, "htr_graph: cannot write %s\n", json_path.c_str());
    return 1;
  }
  if (!params_path.empty() &&
      !write_file(params_path, write_param_list(htr_random_params(cfg, seed)))) {
    std::fprintf(stderr, "htr_graph: cannot write %s\n", params_path.c_str());
    return 1;
  }
  return 0;
}
