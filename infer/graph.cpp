/*
 * Turns graph JSON into a Graph and reads attribute strings as integers, floats, booleans or
 * tuples. parse_graph walks the nodes in list order, accepts as inputs just the nodes before the
 * current one, and checks the heads once all nodes are known. Attributes stay strings in GNode;
 * the parse_attr functions interpret such strings separately. A refusal returns false, and
 * parse_graph also sets err and may leave the graph partly filled.
 */
#include "infer/graph.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>

#include <picojson.h>

namespace zorvi_infer {

namespace {

std::string trim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\n' || s[b] == '\r')) b++;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\n' || s[e - 1] == '\r')) e--;
  return s.substr(b, e - b);
}

// JSON numbers arrive as doubles, so 2.5 must be refused as an index. The negated range test also
// rejects NaN, and it precedes the cast because converting an out-of-range double is undefined.
bool json_index(const picojson::value &v, int64_t lo, int64_t hi, int64_t *out) {
  if (!v.is<double>()) return false;
  double d = v.get<double>();
  if (!(d >= (double)lo && d <= (double)hi) || d != std::floor(d)) return false;
  *out = (int64_t)d;
  return true;
}

// [3, 0] and [3, 0, 7] read alike: a third element is allowed but not looked at. Whether the node
// has an output of that index is not tested here.
bool read_entry(const picojson::value &v, int64_t max_node, GEntry *e) {
  if (!v.is<picojson::array>()) return false;
  const picojson::array &a = v.get<picojson::array>();
  if (a.size() != 2 && a.size() != 3) return false;
  int64_t node, index;
  if (!json_index(a[0], 0, max_node, &node) || !json_index(a[1], 0, 1 << 30, &index)) return false;
  e->node = (int)node;
  e->index = (int)index;
  return true;
}

}  // namespace

bool parse_attr_int(const std::string &s0, int64_t *v) {
  std::string s = trim(s0);
  if (s.empty()) return false;
  // strtoll reports overflow through errno and does not reset it, so it is cleared first.
  // Requiring the end of the string refuses "3x" and "3.0".
  errno = 0;
  char *end;
  long long x = std::strtoll(s.c_str(), &end, 10);
  if (*end || errno) return false;
  *v = x;
  return true;
}

bool parse_attr_float(const std::string &s0, double *v) {
  std::string s = trim(s0);
  if (s.empty()) return false;
  char *end;
  double x = std::strtod(s.c_str(), &end);
  // The finite test refuses "inf" and "nan" as well as "1e999", which overflows to infinity.
  if (*end || !std::isfinite(x)) return false;
  *v = x;
  return true;
}

bool parse_attr_bool(const std::string &s0, bool *v) {
  std::string s = trim(s0);
  if (s == "True" || s == "true" || s == "1") {
    *v = true;
    return true;
  }
  if (s == "False" || s == "false" || s == "0") {
    *v = false;
    return true;
  }
  return false;
}

bool parse_attr_tuple(const std::string &s0, std::vector<int64_t> *v) {
  std::string s = trim(s0);
  v->clear();
  if (s.empty()) return false;
  if (s[0] != '(' && s[0] != '[') {
    int64_t x;
    if (!parse_attr_int(s, &x)) return false;
    v->push_back(x);
    return true;
  }
  char close = s[0] == '(' ? ')' : ']';
  // A lone "(" fails here, as its last character is not ")", so size() - 2 below cannot wrap.
  if (s.back() != close) return false;
  std::string body = trim(s.substr(1, s.size() - 2));
  if (body.empty()) return true;
  std::vector<std::string> items;
  size_t pos = 0;
  while (true) {
    size_t comma = body.find(',', pos);
    items.push_back(trim(body.substr(pos, comma == std::string::npos ? std::string::npos
                                                                      : comma - pos)));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  // For "(-1,)" the items are "-1" and "", and the empty last one ends the loop. "(,)" fails
  // because its first item is empty, and "(1,,2)" because of the gap.
  for (size_t k = 0; k < items.size(); k++) {
    if (items[k].empty()) {
      if (k + 1 == items.size() && k > 0) break;  // trailing comma: "(-1,)"
      return false;
    }
    int64_t x;
    if (!parse_attr_int(items[k], &x)) return false;
    v->push_back(x);
  }
  return true;
}

bool parse_graph(const char *text, size_t len, Graph *g, std::string *err) {
  g->nodes.clear();
  g->heads.clear();
  picojson::value root;
  std::string perr;
  picojson::parse(root, text, text + len, &perr);
  if (!perr.empty()) {
    *err = "graph: malformed JSON: " + perr;
    return false;
  }
  if (!root.is<picojson::object>()) {
    *err = "graph: not a JSON object";
    return false;
  }
  const picojson::object &obj = root.get<picojson::object>();
  auto nodes_it = obj.find("nodes");
  auto heads_it = obj.find("heads");
  if (nodes_it == obj.end() || !nodes_it->second.is<picojson::array>()) {
    *err = "graph: no node list";
    return false;
  }
  if (heads_it == obj.end() || !heads_it->second.is<picojson::array>()) {
    *err = "graph: no head list";
    return false;
  }
  const picojson::array &nodes = nodes_it->second.get<picojson::array>();
  std::set<std::string> names;
  g->nodes.resize(nodes.size());
  for (size_t i = 0; i < nodes.size(); i++) {
    std::string where = "graph: node " + std::to_string(i);
    if (!nodes[i].is<picojson::object>()) {
      *err = where + " is not an object";
      return false;
    }
    const picojson::object &n = nodes[i].get<picojson::object>();
    GNode &gn = g->nodes[i];
    auto op = n.find("op"), name = n.find("name"), inputs = n.find("inputs");
    if (op == n.end() || !op->second.is<std::string>() || name == n.end() ||
        !name->second.is<std::string>()) {
      *err = where + " lacks op or name";
      return false;
    }
    gn.op = op->second.get<std::string>();
    gn.name = name->second.get<std::string>();
    if (!names.insert(gn.name).second) {
      *err = "graph: duplicate node name " + gn.name;
      return false;
    }
    // The three keys are merged in this order, so on a clash "param" overrides "attr", which
    // overrides "attrs".
    for (const char *key : {"attrs", "attr", "param"}) {
      auto a = n.find(key);
      if (a == n.end()) continue;
      if (!a->second.is<picojson::object>()) {
        *err = where + " (" + gn.name + "): attributes are not an object";
        return false;
      }
      for (const auto &kv : a->second.get<picojson::object>()) {
        // Bare numbers and booleans are stored as text too, so that the parse_attr functions see a
        // single form: true turns into "true".
        if (kv.second.is<std::string>())
          gn.attrs[kv.first] = kv.second.get<std::string>();
        else if (kv.second.is<double>() || kv.second.is<bool>())
          gn.attrs[kv.first] = kv.second.to_str();
        else {
          *err = where + " (" + gn.name + "): attribute " + kv.first + " is not a value";
          return false;
        }
      }
    }
    if (inputs != n.end()) {
      if (!inputs->second.is<picojson::array>()) {
        *err = where + " (" + gn.name + "): inputs are not a list";
        return false;
      }
      for (const picojson::value &e : inputs->second.get<picojson::array>()) {
        GEntry ge;
        // Limiting inputs to index i - 1 rules out cycles and forward references: node 2 can read
        // nodes 0 and 1 only. Node 0 can have no inputs.
        if (i == 0 || !read_entry(e, (int64_t)i - 1, &ge)) {
          *err = where + " (" + gn.name + "): bad input entry (inputs must name earlier nodes)";
          return false;
        }
        gn.inputs.push_back(ge);
      }
    }
  }
  for (const picojson::value &h : heads_it->second.get<picojson::array>()) {
    GEntry ge;
    if (nodes.empty() || !read_entry(h, (int64_t)nodes.size() - 1, &ge)) {
      *err = "graph: bad head entry";
      return false;
    }
    g->heads.push_back(ge);
  }
  if (g->heads.empty()) {
    *err = "graph: no outputs";
    return false;
  }
  return true;
}

}  // namespace zorvi_infer
